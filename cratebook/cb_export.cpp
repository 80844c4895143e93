/*
 * Writes a library's tracks out as an M3U8 or CSV file, as the temporary playlist handed to the
 * host window, and as an HTML print page. SaveAsPlaylist walks either the list's selected rows or
 * the database's rows of one library, and BuildPrintPage walks the database rows. Both ask a
 * TStepGate before each track, so the caller's step can stop the run. Tracks go into a
 * TPlaylistFileWriter, which buffers UTF-8 lines and writes them with raw system calls, or into a
 * TPrintPageBuilder, which splits its template at two markers and repeats the item part for each
 * track. A stopped export removes its file, and a stopped print page writes nothing.
 */
#include "cb_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringConverter>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/com_paths.h"
#include "foundation/kv_itemkinds.h"
#include "library_rows.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/db_sqlite.h"

using namespace Qt::StringLiterals;

namespace {

// The UTF-8 byte order mark, written first in every export file and in every print page.
constexpr char kBom[] = "\xEF\xBB\xBF";
// Larger than the stream buffer the format asks for: fewer system calls,
// the same bytes.
constexpr qsizetype kFlushAt = 64 * 1024;

// True for any character at or below the space (tab, CR and LF included), a quote or a comma. For
// example, "Smith, J" needs quotes and "Smith" does not.
bool NeedsQuotes(QStringView v) {
  for (const QChar c : v)
    if (c.unicode() <= u' ' || c == u'"' || c == u',') return true;
  return false;
}

// A leading "-" counts as well, which is why numbers the writer formats itself go through
// AppendPlain instead.
bool LooksLikeFormula(QStringView v) {
  if (v.isEmpty()) return false;
  const QChar c = v.front();
  return c == u'=' || c == u'+' || c == u'-' || c == u'@';
}

// Inner quotes are doubled, so a"b becomes "a""b".
void AppendQuoted(QString& out, QStringView v) {
  out += u'"';
  for (const QChar c : v) {
    if (c == u'"') out += u'"';
    out += c;
  }
  out += u'"';
}

/// A text field from tags or the database; numbers the writer formats
/// itself go through AppendPlain, so a negative level stays a number.
void AppendText(QString& out, QStringView v) {
  // A formula-like field is always quoted, with an apostrophe right after the opening quote,
  // whether or not NeedsQuotes would have asked for quotes. For example, =SUM(A1) becomes
  // "'=SUM(A1)".
  if (LooksLikeFormula(v)) {
    out += u"\"'"_s;
    for (const QChar c : v) {
      if (c == u'"') out += u'"';
      out += c;
    }
    out += u'"';
  } else if (NeedsQuotes(v)) {
    AppendQuoted(out, v);
  } else {
    out += v;
  }
}

// Has no formula guard, so "-6.0" stays -6.0 and a spreadsheet reads it as a number.
void AppendPlain(QString& out, QStringView v) {
  if (NeedsQuotes(v)) AppendQuoted(out, v);
  else out += v;
}

// Uses one decimal and the current locale's decimal point. For example, -6 gives "-6.0", or "-6,0"
// in a comma locale; AppendPlain then quotes "-6,0" because it holds a comma.
QString LevelText(double level) {
  QString s = QString::asprintf("%.1f", level);
  const QString point = QLocale().decimalPoint();
  if (point != u"."_s) s.replace(u'.', point);
  return s;
}

// The strerror text is read in the local 8-bit encoding.
QString ErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

/// A run's step: asked before each track and once more at the end. The
/// first no stops the run, and the step is not asked again.
class TStepGate {
public:
  // Holds a reference, so the step must outlive the gate. Each gate here lives inside the call
  // that received the step.
  explicit TStepGate(const TExportStep& step) : FStep(step) {}
  /// Asks the step with done unless it already said no; false once it has.
  bool Going(int done) {
    // An empty step never stops the run. Once the step has said no, it is not called again.
    if (!FStopped && FStep && !FStep(done)) FStopped = true;
    return !FStopped;
  }
  [[nodiscard]] bool Stopped() const { return FStopped; }

private:
  const TExportStep& FStep;
  bool FStopped = false;
};

}  // namespace

TExportKind ExportKindOf(const QString& fileName) {
  // "list.CSV" gives ekCSV, while "list.txt" or a name with no extension gives ekM3U8.
  return fileName.endsWith(u".csv"_s, Qt::CaseInsensitive) ? ekCSV : ekM3U8;
}

QString CsvField(const QString& value) {
  QString out;
  AppendText(out, value);
  return out;
}

QString CsvHeaderLine() {
  return u"artist,title,album,year,comment,genre,filename,duration,bitrate,BPM,gender,language,playcount,tags,"
         u"rating,dateadded,lastplayed,level,albumartist,composer,copyright,tracknumber"_s;
}

QString ExportDurationText(int32_t ms) {
  if (ms <= 0) return u"\u2013\u2013:\u2013\u2013"_s;
  return LibraryTimeText(ms);
}

// The field order must match CsvHeaderLine column for column. Every field except the last is
// followed by a comma, so the line holds 22 fields and 21 commas.
QString CsvTrackLine(const TPlaylistEntry& e) {
  const TPlaylistEntryExt& x = e.Ext();
  QString out;
  out.reserve(256);
  const auto text = [&out](QStringView v) {
    AppendText(out, v);
    out += u',';
  };
  const auto plain = [&out](QStringView v) {
    AppendPlain(out, v);
    out += u',';
  };
  text(e.Artist);
  text(e.Title);
  text(e.Album);
  text(e.Year);
  text(e.Comment.trimmed());  // as the list shows it
  text(e.Genre);
  text(e.Filename);
  plain(ExportDurationText(e.Duration));
  // Nothing measures the bitrate for the list: an unknown one stays empty, not 0.
  plain(e.Bitrate > 0 ? QString::number(e.Bitrate) : QString());
  text(x.BPM);
  // Gender, play count and rating are numbers the writer formats, so they skip the formula guard.
  plain(QString::number(e.Gender));
  text(x.Language);
  plain(QString::number(e.PlayCount));
  text(x.TagsList);
  plain(QString::number(e.Rating));
  text(x.DateAdded);
  text(x.DateLastPlayed);
  plain(LevelText(e.Level));
  text(x.AlbumArtist);
  text(x.Composer);
  text(x.Copyright);
  // The last field gets no trailing comma.
  AppendText(out, x.TrackNumber);
  return out;
}

// Rejects C0 controls, DEL, C1 controls and the Unicode line and paragraph separators. Ordinary
// non-ASCII names such as "Café.mp3" pass.
bool IsPlaylistSafeName(const QString& fileName) {
  for (const QChar c : fileName) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029) return false;
  }
  return true;
}

// ---- TPlaylistFileWriter ----

TPlaylistFileWriter::~TPlaylistFileWriter() {
  // Close sets FFd to -1, so a closed writer is not closed again. A writer destroyed without Close
  // drops whatever is still in its buffer.
  if (FFd >= 0) ::close(FFd);
}

// The per-file state is reset first, so ErrorText, Skipped and Written describe only this file.
bool TPlaylistFileWriter::Open(const QString& fileName, TExportKind kind) {
  FKind = kind;
  FFileName = fileName;
  FError.clear();
  FSkipped.clear();
  FWritten = 0;
  // O_TRUNC replaces an existing file, the 0644 mode is narrowed by the process umask, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  FFd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (FFd < 0) {
    FError = u"Cannot create file \"%1\". %2 [EFCreateError]"_s.arg(QDir::toNativeSeparators(fileName),
                                                                     ErrnoText(errno));
    return false;
  }
  // Reserves room for the flush threshold plus about one more line, so the buffer seldom grows
  // before it is flushed.
  FBuffer.reserve(kFlushAt + 4096);
  FBuffer.append(kBom);
  // No line break follows the header: each Add puts CR LF before its own line, which is why the
  // file ends without one.
  FBuffer.append(kind == ekCSV ? CsvHeaderLine().toUtf8() : QByteArray("#EXTM3U"));
  return true;
}

void TPlaylistFileWriter::Add(const TPlaylistEntry& e) {
  // Nothing is written before a successful Open or after the first failed write.
  if (FFd < 0 || !FError.isEmpty()) return;
  if (FKind == ekM3U8) {
    // A skipped name does not count in Written().
    if (!IsPlaylistSafeName(e.Filename)) {
      FSkipped << e.Filename;
      return;
    }
    FBuffer.append("\r\n");
    FBuffer.append(e.Filename.toUtf8());
  } else {
    FBuffer.append("\r\n");
    FBuffer.append(CsvTrackLine(e).toUtf8());
  }
  ++FWritten;
  // Flushing at 64 KiB keeps memory flat even for a whole library.
  if (FBuffer.size() >= kFlushAt) Flush();
}

// Loops because a write may take only part of the buffer, and EINTR retries the same bytes. On a
// failure the message is kept and the rest of the buffer is dropped.
void TPlaylistFileWriter::Flush() {
  const char* p = FBuffer.constData();
  qsizetype left = FBuffer.size();
  while (left > 0 && FError.isEmpty()) {
    const ssize_t n = ::write(FFd, p, size_t(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      FError = u"Error writing file \"%1\". %2 [EWriteError]"_s.arg(QDir::toNativeSeparators(FFileName),
                                                                    ErrnoText(errno));
      break;
    }
    p += n;
    left -= n;
  }
  FBuffer.clear();
}

// Returns false with no error text when the file was never opened. The result of close is checked
// too, because close can report a write error that surfaced late.
bool TPlaylistFileWriter::Close() {
  if (FFd < 0) return false;
  if (FError.isEmpty()) Flush();
  if (::close(FFd) != 0 && FError.isEmpty())
    FError = u"Error writing file \"%1\". %2 [EWriteError]"_s.arg(QDir::toNativeSeparators(FFileName),
                                                                  ErrnoText(errno));
  FFd = -1;
  return FError.isEmpty();
}

QString ExportCancelledText() { return u"Cancelled"_s; }

bool SaveAsPlaylist(const TExportSource& source, const QString& fileName, QString& error, bool selectedOnly,
                    QStringList* skipped, const TExportStep& step) {
  error.clear();
  TPlaylistFileWriter writer;
  if (!writer.Open(fileName, ExportKindOf(fileName))) {
    error = writer.ErrorText();
    return false;
  }
  // done counts tracks offered, including selected rows that no longer exist and M3U8 names that
  // are later skipped, so it can exceed Written().
  int done = 0;
  // A stopped export reads no further rows; the whole library's query runs
  // out without them.
  TStepGate gate(step);
  if (selectedOnly) {
    if (source.Rows) {
      for (const int row : source.SelectedRows) {
        if (!gate.Going(done)) break;
        ++done;
        // Row indices beyond the list are passed over but still counted.
        if (row < 0 || row >= source.Rows->rowCount()) continue;
        const TPlaylistEntry& e = source.Rows->LoadEntry(row);
        // The row's file name wins over the loaded entry's. The entry is copied only when the two
        // differ.
        if (e.Filename == source.Rows->Row(row).FileName) {
          writer.Add(e);
        } else {
          TPlaylistEntry named = e;
          named.Filename = source.Rows->Row(row).FileName;
          writer.Add(named);
        }
      }
    }
  } else if (TdmSQLite* db = dmSQLite.load(); db && source.LibraryId >= 0) {
    (void)db->LibrarySelect(source.LibraryId, [&](const TPlaylistEntry& e) {
      if (!gate.Going(done)) return;
      ++done;
      writer.Add(e);
    });
  }
  (void)gate.Going(done);
  const bool ok = writer.Close();
  // The writer is closed before the remove, so the descriptor is released first.
  if (gate.Stopped()) {
    // Half a playlist would pass for the whole one.
    (void)QFile::remove(fileName);
    error = ExportCancelledText();
    return false;
  }
  if (!ok) error = writer.ErrorText();
  // skipped is filled only when the run was not stopped.
  if (skipped) *skipped = writer.Skipped();
  return ok;
}

// ---- The host's playlist ----

QString TempPlaylistFile() { return DataFolder() + u"Temp/CBTemp.m3u8"_s; }

// 0, 5 or -1 give 1, and 3 stays 3.
int ValidInsertPosition(int position) { return position >= 1 && position <= 4 ? position : 1; }

TSendResult SendSelectionToHost(const TExportSource& source, HWND host, int position, QString& error,
                                QStringList* skipped) {
  const QString file = TempPlaylistFile();
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
    error = u"Cannot create folder \"%1\". [EFCreateError]"_s.arg(
        QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
    return srNotSaved;
  }
  // Only the selection is written. A failed write returns before the host is asked anything.
  if (!SaveAsPlaylist(source, file, error, true, skipped)) return srNotSaved;
  LRESULT answer = 0;
  // No host, a host that is hung or takes longer than 5 seconds, or any answer other than
  // READY_ANSWER gives srNotReady, with the file already on disk.
  if (host == 0 ||
      !SendMessageTimeout(host, MSG_QUERY_READY, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) ||
      answer != READY_ANSWER)
    return srNotReady;
  (void)SendMessage(host, MSG_LOAD_TEMP_PLAYLIST, 1, position);
  return srSent;
}

// ---- The print page ----

QString PrintTemplateFile() { return DataFolder() + u"Templates/PrintCratebook.htm"_s; }
QString PrintPageFile() { return DataFolder() + u"Temp/Library.htm"_s; }

// The end marker is searched only after the start marker, so an end marker that comes first is not
// used. For example, "H<start>I<end>F" gives the header "H", the item "I" and the footer "F".
bool TPrintPageBuilder::SetTemplate(const QString& text, QString& error) {
  const QString start = QString::fromLatin1(kPrintItemStart), end = QString::fromLatin1(kPrintItemEnd);
  const qsizetype s = text.indexOf(start);
  const qsizetype e = s < 0 ? -1 : text.indexOf(end, s + start.size());
  if (s < 0 || e < 0) {
    error = u"The template lacks the markers %1 and %2 in this order."_s.arg(start, end);
    return false;
  }
  FHeader = text.left(s);
  FItem = text.mid(s + start.size(), e - s - start.size());
  FFooter = text.mid(e + end.size());
  // The page restarts from the header and the count from zero, so each SetTemplate begins a new
  // page.
  FPage = FHeader;
  FCount = 0;
  return true;
}

void TPrintPageBuilder::Add(const TPlaylistEntry& e) {
  ++FCount;
  // The number goes in before the macros, so a tag holding "%index" stays
  // as it is.
  QString item = FItem;
  item.replace(u"%index"_s, QString::number(FCount));
  FPage += u"\r\n"_s;
  FPage += ExpandTrackMacros(item, e, tmHtmlEscape).trimmed();
}

QByteArray TPrintPageBuilder::Finish() {
  // CR LF separates the last item (or the header, on a page with no tracks) from the footer.
  FPage += u"\r\n"_s;
  FPage += FFooter;
  QByteArray out(kBom);
  out += FPage.toUtf8();
  FPage.clear();
  return out;
}

bool ReadPrintTemplate(const QString& fileName, QString& text, QString& error) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) {
    error = f.errorString();
    return false;
  }
  const QByteArray bytes = f.readAll();
  QStringDecoder decoder(QStringConverter::Utf8);
  // encodingForData recognises a byte order mark. With none, the decoder stays UTF-8.
  if (auto encoding = QStringConverter::encodingForData(bytes)) decoder = QStringDecoder(*encoding);
  text = decoder.decode(bytes);
  // Any U+FEFF left at the start is dropped so it does not reach the page header.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return true;
}

TPrintResult BuildPrintPage(int libraryId, const QSet<int64_t>* ids, QString& error, const TExportStep& step) {
  const QString templateFile = PrintTemplateFile();
  // A missing template gives prNoTemplate before anything is read or written.
  if (!QFileInfo(templateFile).isFile()) return prNoTemplate;
  QString text;
  TPrintPageBuilder builder;
  if (!ReadPrintTemplate(templateFile, text, error) || !builder.SetTemplate(text, error)) return prError;
  if (TdmSQLite* db = dmSQLite.load(); db && libraryId >= 0) {
    TStepGate gate(step);
    (void)db->LibrarySelect(libraryId, [&](const TPlaylistEntry& e) {
      // Tracks outside ids are passed over without asking the step, so the step counts only tracks
      // put on the page. After a stop, the rest of the query's rows are ignored.
      if (gate.Stopped() || (ids && !ids->contains(e.TrackId))) return;
      if (gate.Going(builder.Count())) builder.Add(e);
    });
    // With no database or no library, the page still gets its header and footer.
    if (!gate.Going(builder.Count())) return prCancelled;
  }
  const QString out = PrintPageFile();
  if (!QDir().mkpath(QFileInfo(out).absolutePath())) {
    error = u"Cannot create folder \"%1\"."_s.arg(QDir::toNativeSeparators(QFileInfo(out).absolutePath()));
    return prError;
  }
  QFile f(out);
  // The builder is emptied even when the open or the write then fails.
  const QByteArray page = builder.Finish();
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(page) != page.size() || !f.flush()) {
    error = f.errorString();
    return prError;
  }
  return prOk;
}
