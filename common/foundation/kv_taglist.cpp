/*
 * Keeps the list of known tags as an INI-style file of section names, each with a Color value, and
 * offers tests, ordering, splitting and joining for a track's TAB-separated tags string.
 * SplitTagsString and JoinTagsString round-trip names containing quotes, TABs or NULs by quoting
 * them. Process-wide state for the tags dialog is held in one static record: the window position
 * file, the form initialisation callback, the widget-side translator and a DPI source.
 * InitTagListUnit and DoneTagListUnit set and clear that state. LayoutTagsCell turns a tags string
 * into positioned coloured chips for one cell.
 */
#include "foundation/kv_taglist.h"

#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"

namespace {

const QString kColorKey = QStringLiteral("Color");

// Shared by every TKVTags static and the unit's init and done functions.
struct TTagListState {
  QString WindowPosFile;  // empty: dialog sizes are not kept
  TInitTagFormCallback InitForm;
  TInitTagFormCallback Translator;  // installed by the widget side
  std::function<int()> Dpi;
};

TTagListState& State() {
  static TTagListState state;
  return state;
}

// A track's tags string split at every TAB; an empty string has no names.
QStringList TrackNames(const QString& track) {
  // Without this, split would turn an empty string into one empty name, and that empty name could
  // match an empty search entry.
  if (track.isEmpty()) return {};
  return track.split(QLatin1Char('\t'));
}

}  // namespace

TKVTrackTags TKVTags::LoadKVTrackTags(const QString& FN) {
  TKVTrackTags tags;
  // A missing list is not an error: it yields an empty list with no message.
  if (!QFileInfo::exists(FN)) return tags;
  try {
    // Byte-order mark or, without one, the ANSI code page.
    const TMemIniFile ini(FN);
    for (const QString& section : ini.ReadSections())
      tags.push_back({section, ini.ReadInteger(section, kColorKey, kDefaultTagColor)});
  } catch (const EStreamError& e) {
    // The error is shown and swallowed, and any tags read before it are still returned.
    MyMessageBox(QStringLiteral("Unable to load list of tags: ") + e.Message(), QStringLiteral("Error"),
                 MB_ICONERROR);
  }
  return tags;
}

TTagColors TKVTags::GetTagColors(const QString& FN) {
  TTagColors colors;
  // When a name appears twice, its first colour is kept.
  for (const TKVTrackTag& tag : LoadKVTrackTags(FN))
    if (!colors.Contains(tag.Name)) colors.Insert(tag.Name, tag.Color);
  return colors;
}

void TKVTags::SaveKVTrackTags(const QString& FN, const TKVTrackTags& tags) {
  // Built in memory with no file name and UTF-8 encoding, then written out in one go below.
  TMemIniFile ini(QString(), teUtf8);
  for (const TKVTrackTag& tag : tags) {
    const QString name = CleanTagName(tag.Name);
    // A name that cleans to nothing cannot be a section; it is dropped.
    if (name.isEmpty()) continue;
    ini.WriteInteger(name, kColorKey, tag.Color);
  }
  // Written to a temporary file beside the list and renamed over it, so a
  // failed save leaves the old list whole.
  QSaveFile f(FN);
  if (!f.open(QIODevice::WriteOnly))
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(FN, f.errorString()));
  f.write(ini.SaveToBytes());
  if (!f.commit())
    throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(FN, f.errorString()));
}

// Removes the square brackets that delimit sections, control characters and line and paragraph
// separators, then trims the result. Example: " [Rock]\n " becomes "Rock".
QString TKVTags::CleanTagName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (const QChar c : name) {
    if (c == QLatin1Char('[') || c == QLatin1Char(']')) continue;
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      continue;
    out += c;
  }
  return out.trimmed();
}

bool TKVTags::ContainsAllTags(const QStringList& ASearch, const QString& ATrack) {
  // An empty search matches every track. Names are compared exactly, case included.
  if (ASearch.isEmpty()) return true;
  const QStringList names = TrackNames(ATrack);
  for (const QString& s : ASearch)
    if (!names.contains(s, Qt::CaseSensitive)) return false;
  return true;
}

bool TKVTags::ContainsAnyTags(const QStringList& ASearch, const QString& ATrack) {
  if (ASearch.isEmpty()) return true;
  const QStringList names = TrackNames(ATrack);
  for (const QString& s : ASearch)
    if (names.contains(s, Qt::CaseSensitive)) return true;
  return false;
}

bool TKVTags::ContainsNoneOfTags(const QStringList& ASearch, const QString& ATrack) {
  // An empty or whitespace-only track has no names, so it never contains a searched tag.
  if (ASearch.isEmpty() || ATrack.trimmed().isEmpty()) return true;
  const QStringList names = TrackNames(ATrack);
  for (const QString& s : ASearch)
    if (names.contains(s, Qt::CaseSensitive)) return false;
  return true;
}

TColor TKVTags::GetTrackTagFontColor(TColor ABackColor) {
  const uint32_t rgb = ColorToRgb(ABackColor);
  // Red is taken from the low byte and blue from the third byte.
  const int r = int(rgb & 0xFF), g = int((rgb >> 8) & 0xFF), b = int((rgb >> 16) & 0xFF);
  // 0.2126 R + 0.7152 G + 0.0722 B < 150, in integers so that a grey of
  // exactly 150 is not pushed below the threshold by rounding.
  return 2126 * r + 7152 * g + 722 * b < 1500000 ? 0xFFFFFF : 0;
}

void TKVTags::SortTagsStringList(QStringList& ATags, const QStringList& ATagsList) {
  QMap<QString, bool> present;
  // Case-folded keys make the presence test ignore case.
  for (const QString& t : ATags) present.insert(t.toCaseFolded(), true);
  ATags.clear();
  // The result follows ATagsList's order and spelling, and names missing from ATagsList are
  // dropped. Example: ["rock","Jazz"] against ["Jazz","Pop","Rock"] gives ["Jazz","Rock"].
  for (const QString& name : ATagsList)
    if (present.contains(name.toCaseFolded())) ATags.append(name);
}

QStringList TKVTags::SplitTagsString(const QString& tags) {
  QStringList out;
  const QChar quote = QLatin1Char('"');
  const QChar tab = QLatin1Char('\t');
  qsizetype p = 0;
  const qsizetype n = tags.size();
  // An empty string gives no names. Example: a, TAB, "b""c", TAB gives ["a", b"c, ""].
  while (p < n) {
    QString item;
    if (tags[p] == quote) {
      // A quoted name: doubled quotes inside stand for one; the text runs to
      // the closing quote (or the end).
      ++p;
      while (p < n) {
        if (tags[p] == quote) {
          if (p + 1 < n && tags[p + 1] == quote) {
            item += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += tags[p++];
      }
    } else {
      const qsizetype start = p;
      while (p < n && tags[p] != tab) ++p;
      item = tags.mid(start, p - start);
    }
    out.append(item);
    // Text that follows a closing quote without a TAB starts the next name, so "a"b splits into a
    // and b.
    if (p < n && tags[p] == tab) {
      ++p;
      if (p == n) out.append(QString());  // a TAB at the end leaves an empty name
    }
  }
  return out;
}

QString TKVTags::JoinTagsString(const QStringList& tags) {
  const QChar quote = QLatin1Char('"');
  // A lone empty name must be quoted, because an empty string would split into no names at all.
  if (tags.size() == 1 && tags.first().isEmpty()) return QStringLiteral("\"\"");
  QStringList parts;
  parts.reserve(tags.size());
  for (const QString& t : tags) {
    // Only names holding a quote, TAB or NUL are quoted, and their quotes are doubled so that
    // SplitTagsString reads them back whole.
    if (t.contains(quote) || t.contains(QLatin1Char('\t')) || t.contains(QChar(0))) {
      QString q = t;
      q.replace(quote, QStringLiteral("\"\""));
      parts.append(quote + q + quote);
    } else {
      parts.append(t);
    }
  }
  return parts.join(QLatin1Char('\t'));
}

void TKVTags::SetWindowPosFile(const QString& fileName) { State().WindowPosFile = fileName; }
QString TKVTags::WindowPosFile() { return State().WindowPosFile; }

void TKVTags::SetInitFormCallback(TInitTagFormCallback ACallback) {
  State().InitForm = std::move(ACallback);
}

void TKVTags::CallInitFormCallback(QWidget* AForm) {
  if (State().InitForm) State().InitForm(AForm);
}

void TKVTags::SetDpiSource(std::function<int()> source) { State().Dpi = std::move(source); }

int TKVTags::ScaledPixels(int value) {
  // Without a source, 96 DPI is assumed, which leaves values unscaled.
  const int dpi = State().Dpi ? State().Dpi() : 96;
  // Integer scaling truncates. For example, 10 at 144 DPI gives 15, and 5 at 120 DPI gives 6.
  return value * dpi / 96;
}

void SetTagsListFormTranslator(TInitTagFormCallback translator) {
  State().Translator = std::move(translator);
}
const TInitTagFormCallback& TagsListFormTranslator() { return State().Translator; }

void InitTagListUnit(const QString& dataFolder) {
  // The file name is appended directly, so dataFolder must already end with a separator.
  TKVTags::SetWindowPosFile(dataFolder + QStringLiteral("windowpos.ini"));
  // The translator is copied as it stands now, so one installed later takes effect only after
  // another InitTagListUnit.
  TKVTags::SetInitFormCallback(State().Translator);
}

void DoneTagListUnit() {
  TKVTags::SetWindowPosFile(QString());
  // The translator itself is left installed for a later InitTagListUnit.
  TKVTags::SetInitFormCallback({});
}

TTagCellLayout LayoutTagsCell(int cellWidth, int cellHeight, int textHeight, int gap, int one,
                              const std::function<int(const QString&)>& textWidth,
                              const QString& tags, const QStringList& tagsList,
                              const TTagColors& colors) {
  TTagCellLayout layout;
  // After sorting, only names found in tagsList are drawn, in its order.
  QStringList names = TKVTags::SplitTagsString(tags);
  TKVTags::SortTagsStringList(names, tagsList);
  int x = gap;
  // Centres the text vertically in the cell.
  layout.TextY = (cellHeight - textHeight) / 2;
  for (const QString& name : names) {
    TTagChip chip;
    chip.Text = QLatin1Char(' ') + name + QLatin1Char(' ');
    chip.Width = textWidth(chip.Text);
    // Drawing stops at the first chip that does not fit, and the rest are replaced by an ellipsis.
    // Example: cell width 100, gap 2, chips 40 wide: chips go at x 2 and 44, the third would end
    // at 126, so the ellipsis goes at 86 + one − 2.
    if (cellWidth < x + chip.Width) {
      layout.Ellipsis = true;
      layout.EllipsisX = x + one - gap;
      break;
    }
    chip.X = x;
    // A name with no stored colour gets kDefaultTagColor.
    chip.Color = colors.Value(name, kDefaultTagColor);
    layout.Chips.push_back(chip);
    x += chip.Width + gap;
  }
  return layout;
}
