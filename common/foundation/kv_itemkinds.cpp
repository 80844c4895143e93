/*
 * Classifies playlist item texts (streams, line inputs, track-list references and generated items
 * such as TTS or teasers), splits file names into artist and title, matches items to the user's
 * file types and expands the "%name" templates shown for items. SetItemKindsSources builds a
 * TFileTypeMatcher from the profile and stores it with the sources in one global state; that state
 * is replaced whole under a lock and read by copy. Callers on any thread therefore see either the
 * old or the new state. The row-painting paths (ExpandNames, AppendNumber, ReadClock, Now) avoid
 * locale and time-zone look-ups and needless allocations. Until SetItemKindsSources runs, the
 * matcher is a default-constructed one.
 */
#include "foundation/kv_itemkinds.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>
#include <QVarLengthArray>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "foundation/broadcast_stats.h"
#include "foundation/com_paths.h"
#include "foundation/hx_math.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"

namespace {

// ---- Views ----

/// The part after the last path delimiter ("/", or the host's backslash).
QStringView FileNamePart(QStringView path) {
  // lastIndexOf gives -1 when neither delimiter occurs, so mid(0) returns the whole path; in
  // "C:\a/b.mp3" the later "/" wins and "b.mp3" results.
  const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(slash + 1);
}

/// The file name's extension with its dot; empty when it has none.
QStringView ExtensionPart(QStringView path) {
  const QStringView name = FileNamePart(path);
  // Only the file name part is searched, so a dot in a folder name ("a.b/c") yields no extension;
  // "x.tar.gz" gives ".gz", and ".ini" is all extension.
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QStringView() : name.mid(dot);
}

/// The path without the extension of its file name.
QStringView WithoutExtension(QStringView path) {
  return path.left(path.size() - ExtensionPart(path).size());
}

bool StartsCI(QStringView text, QStringView prefix) {
  return text.startsWith(prefix, Qt::CaseInsensitive);
}

bool ExtIs(QStringView path, QStringView ext) {
  return ExtensionPart(path).compare(ext, Qt::CaseInsensitive) == 0;
}

/// The text up to its first U+0000 with characters up to blank trimmed at
/// both ends: fixed-width tag fields arrive padded with zeros.
QStringView CutTrim(QStringView s) {
  // Example: "  Rock\0xx" gives "Rock"; everything after the first zero is dropped, even when it
  // is not blank.
  const qsizetype nul = s.indexOf(QChar(0));
  if (nul >= 0) s = s.left(nul);
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  return s.mid(b, e - b);
}

bool IsUrlView(QStringView t) {
  return StartsCI(t, u"http://") || StartsCI(t, u"ftp://") || StartsCI(t, u"mms://") ||
         StartsCI(t, u"https://");
}

// Only the file name is tested, so "/in/line2.in.mp3" is input 2; "line.in" cannot match
// "line2.in" because their fifth characters differ.
int LineInIndexView(QStringView t) {
  const QStringView name = FileNamePart(t);
  if (StartsCI(name, u"line.in")) return 1;
  if (StartsCI(name, u"line2.in")) return 2;
  if (StartsCI(name, u"line3.in")) return 3;
  return 0;
}

/// Per code unit, the same for the types' identifiers and an item's texts.
using TLowerBuffer = QVarLengthArray<char16_t, 512>;

// QChar::toLower maps one UTF-16 unit to one, so the result has the same length and positions as
// s; surrogate halves pass unchanged.
QString LowerUnits(QStringView s) {
  QString out(s.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < s.size(); ++i) out[i] = s[i].toLower();
  return out;
}

// The returned view points into buffer (on the stack up to 512 units, on the heap beyond), so it
// is valid only while buffer lives and is not resized.
QStringView LowerInto(QStringView s, TLowerBuffer& buffer) {
  buffer.resize(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) buffer[i] = s[i].toLower().unicode();
  return QStringView(buffer.constData(), buffer.size());
}

// Lower-case hex digits are rejected, so "*0a" is no track-list reference.
bool IsUpperHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

/// The "*XX" part of a track-list reference with its options dropped; empty
/// when the text is none.
QStringView TrackListTail(QStringView t) {
  // The last "*" starts the tail and options after the last "|" are cut: "a.txt*1F|x" gives "*1F",
  // while "*" alone, "*1234" or "*G1" give empty.
  const qsizetype star = t.lastIndexOf(u'*');
  if (star < 0) return {};
  QStringView tail = t.mid(star);
  const qsizetype bar = tail.lastIndexOf(u'|');
  if (bar >= 0) tail = tail.left(bar);
  if (tail.size() < 2 || tail.size() > 3) return {};
  for (qsizetype i = 1; i < tail.size(); ++i)
    if (!IsUpperHexDigit(tail[i])) return {};
  return tail;
}

// ---- Numbers without allocation (list rows call these) ----

void AppendNumber(QString& out, int64_t value, int minDigits = 1) {
  // Digits are collected least significant first and appended in reverse; minDigits pads with
  // leading zeros, e.g. (7, 2) appends "07" and (-5, 3) appends "-005".
  char16_t buf[24];
  int n = 0;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN usable: its magnitude 9223372036854775808 does
  // not fit in int64_t.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    buf[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < minDigits) buf[n++] = u'0';
  if (negative) out += u'-';
  while (n > 0) out += QChar(buf[--n]);
}

// ---- Artist and title ----

/// "%20" and "_" as blanks, then double blanks halved twice (the host
/// replaces "  " by " " two times, so a run of n blanks keeps
/// ceil(ceil(n/2)/2)), then trimmed.
QString CleanNamePart(QStringView s) {
  QString out;
  out.reserve(s.size());
  qsizetype blanks = 0;
  const auto flush = [&] {
    // Two integer halvings: 5 blanks give (5+1)/2 = 3, then (3+1)/2 = 2 blanks; 1 to 4 blanks all
    // become 1.
    const qsizetype once = (blanks + 1) / 2;
    for (qsizetype k = (once + 1) / 2; k > 0; --k) out += u' ';
    blanks = 0;
  };
  for (qsizetype i = 0; i < s.size(); ++i) {
    QChar c = s[i];
    // The check i + 2 < size leaves a "%2" at the very end as it stands; a full "%20" becomes one
    // blank and its two further units are skipped.
    if (c == u'%' && i + 2 < s.size() && s[i + 1] == u'2' && s[i + 2] == u'0') {
      c = u' ';
      i += 2;
    } else if (c == u'_') {
      c = u' ';
    }
    if (c == u' ') {
      ++blanks;
      continue;
    }
    if (blanks > 0) flush();
    out += c;
  }
  if (blanks > 0) flush();
  // trimmed() drops the blanks flushed at either end and also other white space, such as tabs, at
  // the ends.
  return std::move(out).trimmed();
}

// In the order they are tried; the last four with the en dash.
constexpr std::array<QStringView, 11> kArtistTitleSeparators = {
    u" - ", u"_-_", u"-", u" _ ", u"_ ", u" _", u"_", u" \u2013 ", u" \u2013", u"\u2013 ", u"\u2013"};

// The first separator of the list that occurs anywhere wins, not the earliest position: "A_B - C"
// splits at " - " into "A B" and "C", and "Jay-Z" splits into "Jay" and "Z". Without any separator
// the whole name is the artist and the title is cleared.
void SplitName(QStringView name, QString& artist, QString& title) {
  for (const QStringView sep : kArtistTitleSeparators) {
    const qsizetype p = name.indexOf(sep);
    if (p < 0) continue;
    artist = CleanNamePart(name.left(p));
    title = CleanNamePart(name.mid(p + sep.size()));
    return;
  }
  artist = CleanNamePart(name);
  title.clear();
}

// ---- Sources ----

struct TSourcesState {
  TItemKindsSources Sources;
  // Even the initial state has a matcher, and SetItemKindsSources keeps one in place too, so
  // readers dereference Matcher without a null check.
  std::shared_ptr<const TFileTypeMatcher> Matcher = std::make_shared<TFileTypeMatcher>();
};

std::shared_mutex gSourcesLock;  // guards gSources (swapped whole, read by copy)
TSourcesState gSources;

// The copy is taken under the shared lock and holds its own reference to the matcher, which
// therefore stays alive for the caller even if SetItemKindsSources swaps the state meanwhile.
TSourcesState CurrentSources() {
  std::shared_lock lock(gSourcesLock);
  return gSources;
}

TDateTime Now(const TItemKindsSources& s) {
  // A Now callback in the sources replaces the clock entirely and is called on every read, without
  // the 20 ms reuse.
  if (s.Now) return s.Now();
  // The local clock costs a time-zone file check per read, more than a whole
  // row's text; rows painted within the same 20 ms share one reading.
  constexpr auto kReuse = std::chrono::milliseconds(20);
  // thread_local: each painting thread keeps its own reading without a lock; value 0 marks a
  // thread that has not read yet.
  thread_local std::chrono::steady_clock::time_point readAt{};
  thread_local TDateTime value = 0;
  const auto tick = std::chrono::steady_clock::now();
  if (value == 0 || tick - readAt >= kReuse) {
    value = NowWithTimeZone();
    readAt = tick;
  }
  return value;
}

// ---- Templates ----

// The names ExpandWeatherMacros knows, longer names first as it tries them.
constexpr std::array<QStringView, 16> kWeatherNames = {
    u"wind_speed_tom_km", u"wind_speed_tom_m", u"wind_speed_km", u"wind_speed_m",
    u"wind_name_tom",     u"wind_speed_tom",   u"temp_tom_f",    u"temp_f",
    u"temp_tom",          u"temp",             u"wind_name",     u"wind_speed",
    u"humidity_tom",      u"humidity",         u"weather_text_tom", u"weather_text"};

enum TTrackMacro : int {
  mArtist, mTitle, mAlbumArtist, mAlbum, mYear, mLen, mComment, mGenre, mLyrics, mComposer,
  mPublisher, mCopyright, mRating, mFileNameExt, mFileName, mSeconds, mPlayCount, mBPM,
  mListeners, mPath, mShowName, mUser1, mUser2, mUser3, mUser4, mUser5
};

struct TMacroName {
  QStringView Name;
  int Id;
};

// The host's replacement order, which is also the precedence where one name
// begins another: "albumartist" before "album", "filename_ext" before
// "filename".
constexpr std::array<TMacroName, 26> kTrackMacros = {{
    {u"artist", mArtist},       {u"title", mTitle},         {u"albumartist", mAlbumArtist},
    {u"album", mAlbum},         {u"year", mYear},           {u"len", mLen},
    {u"comment", mComment},     {u"genre", mGenre},         {u"lyrics", mLyrics},
    {u"composer", mComposer},   {u"publisher", mPublisher}, {u"copyright", mCopyright},
    {u"rating", mRating},       {u"filename_ext", mFileNameExt}, {u"filename", mFileName},
    {u"seconds", mSeconds},     {u"playcount", mPlayCount}, {u"bpm", mBPM},
    {u"listeners", mListeners}, {u"path", mPath},           {u"showname", mShowName},
    {u"user1", mUser1},         {u"user2", mUser2},         {u"user3", mUser3},
    {u"user4", mUser4},         {u"user5", mUser5},
}};

enum TClockMacro : int { cYYYY, cYY, cMM, cM, cDD, cD, cHH, cHP, cH, cNN, cSS, cAmPm };

// Longer names before the ones they begin with, as the host replaces them.
constexpr std::array<TMacroName, 12> kClockMacros = {{
    {u"yyyy", cYYYY}, {u"yy", cYY}, {u"mm", cMM}, {u"m", cM}, {u"dd", cDD}, {u"d", cD},
    {u"hh", cHH}, {u"hp", cHP}, {u"h", cH}, {u"nn", cNN}, {u"ss", cSS}, {u"ampm", cAmPm},
}};

struct TClock {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Hour12 = 0, Minute = 0, Second = 0;
  bool Pm = false;
};

// The same split as DateTimeToQt, without building a local QDateTime (its
// time-zone look-up cost more than the rest of a row's text).
TClock ReadClock(TDateTime t) {
  // Days count from 1899-12-30 and the fraction's absolute value is the time of day, also before
  // that day: -1.25 gives 1899-12-29 06:00.
  constexpr int64_t kMsPerDay = 86400000;
  const double whole = std::trunc(t);
  int64_t ms = DelphiRound(std::fabs(t - whole) * static_cast<double>(kMsPerDay));
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a whole day: a fraction of 0.99999999999 rounds to 86400000 ms and becomes
  // 00:00:00 of the next day, or of the day before for negative values.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += t >= 0 ? 1 : -1;
  }
  static const QDate kEpoch(1899, 12, 30);
  const QDate date = kEpoch.addDays(days);
  TClock c;
  c.Year = date.year();
  c.Month = date.month();
  c.Day = date.day();
  const int64_t secs = ms / 1000;
  c.Hour = static_cast<int>(secs / 3600);
  c.Minute = static_cast<int>(secs / 60 % 60);
  c.Second = static_cast<int>(secs % 60);
  // 0 and 12 become 12, 13 becomes 1; Pm holds from 12:00 on.
  c.Hour12 = c.Hour % 12 == 0 ? 12 : c.Hour % 12;
  c.Pm = c.Hour >= 12;
  return c;
}

/// Appends a value, percent-encoded when asked.
class TOut {
public:
  // URL encoding takes precedence when both flags are set; only Text is encoded or escaped, and
  // numbers are appended unchanged.
  TOut(QString& out, uint32_t flags)
      : FOut(out), FUrlEncode((flags & tmUrlEncode) != 0), FHtmlEscape((flags & tmHtmlEscape) != 0) {}
  void Text(QStringView v) {
    // QUrl::toPercentEncoding encodes the UTF-8 bytes of all but the unreserved characters, so a
    // blank becomes "%20" and "é" becomes "%C3%A9".
    if (FUrlEncode) FOut += QString::fromLatin1(QUrl::toPercentEncoding(v.toString()));
    else if (FHtmlEscape) AppendHtmlEscaped(v);
    else FOut += v;
  }
  void Number(int64_t v, int minDigits = 1) {
    // Digits and "-" are the same percent-encoded.
    AppendNumber(FOut, v, minDigits);
  }

private:
  void AppendHtmlEscaped(QStringView v) {
    for (const QChar c : v) {
      switch (c.unicode()) {
        case u'&': FOut += u"&amp;"; break;
        case u'<': FOut += u"&lt;"; break;
        case u'>': FOut += u"&gt;"; break;
        case u'"': FOut += u"&quot;"; break;
        case u'\'': FOut += u"&#39;"; break;
        default: FOut += c;
      }
    }
  }

  QString& FOut;
  bool FUrlEncode;
  bool FHtmlEscape;
};

// Zero or negative gives the en-dash placeholder. Otherwise 3725000 ms gives "1:02:05" and 65000
// ms "01:05": hours are unpadded, and minutes take two digits.
void AppendDuration(TOut& out, int32_t durationMs) {
  if (durationMs <= 0) {
    out.Text(u"\u2013\u2013:\u2013\u2013");
    return;
  }
  const int64_t s = durationMs / 1000;
  if (s >= 3600) {
    out.Number(s / 3600);
    out.Text(u":");
    out.Number(s / 60 % 60, 2);
  } else {
    out.Number(s / 60, 2);
  }
  out.Text(u":");
  out.Number(s % 60, 2);
}

void AppendTrackMacro(TOut& out, int id, const TPlaylistEntry& e, QStringView artist,
                      QStringView title) {
  switch (id) {
    case mArtist: out.Text(artist); break;
    case mTitle: out.Text(title); break;
    case mAlbumArtist: out.Text(e.Ext().AlbumArtist); break;
    // Album and year may arrive from zero-padded tag fields and are cut at their first zero;
    // comment is only trimmed, and genre is used as it stands.
    case mAlbum: out.Text(CutTrim(e.Album)); break;
    case mYear: out.Text(CutTrim(e.Year)); break;
    case mLen: AppendDuration(out, e.Duration); break;
    case mComment: out.Text(e.Comment.trimmed()); break;
    case mGenre: out.Text(e.Genre); break;
    case mLyrics: out.Text(e.Ext().Lyrics); break;
    case mComposer: out.Text(e.Ext().Composer); break;
    case mPublisher: out.Text(e.Ext().Publisher); break;
    case mCopyright: out.Text(e.Ext().Copyright); break;
    case mRating: out.Number(e.Rating); break;
    case mFileNameExt: out.Text(FileNamePart(e.Filename)); break;
    case mFileName: out.Text(WithoutExtension(FileNamePart(e.Filename))); break;
    // Whole seconds, truncated: 65999 ms gives 65.
    case mSeconds: out.Number(e.Duration / 1000); break;
    case mPlayCount: out.Number(e.PlayCount); break;
    case mBPM: out.Text(e.Ext().BPM); break;
    case mListeners: out.Number(GetListenerCount()); break;
    case mPath: out.Text(e.Filename); break;
    case mShowName: out.Text(GetShowName()); break;
    // Only mUser1..mUser5 reach here: mUser1 reads KVField[1], up to mUser5 reading KVField[5].
    default: out.Text(e.Ext().KVField[id - mUser1 + 1]); break;
  }
}

void AppendClockMacro(TOut& out, int id, const TClock& c, bool twelveHour) {
  // twelveHour is set when the template holds "%ampm" and then turns %hh and %h to 1..12; %hp is
  // 12-hour in either case.
  const int hour = twelveHour ? c.Hour12 : c.Hour;
  switch (id) {
    case cYYYY: out.Number(c.Year, 4); break;
    case cYY: out.Number(c.Year % 100, 2); break;
    case cMM: out.Number(c.Month, 2); break;
    case cM: out.Number(c.Month); break;
    case cDD: out.Number(c.Day, 2); break;
    case cD: out.Number(c.Day); break;
    case cHH: out.Number(hour, 2); break;
    case cHP: out.Number(c.Hour12); break;
    case cH: out.Number(hour); break;
    case cNN: out.Number(c.Minute, 2); break;
    case cSS: out.Number(c.Second, 2); break;
    default: if (twelveHour) out.Text(c.Pm ? u"PM" : u"AM"); break;
  }
}

/// One pass over the template: at each "%" the first track macro name of
/// the host's order, else (with weather) a weather name, else a clock macro;
/// inserted values are never scanned again, so tag texts such as "100%hits"
/// or "%title" show as they stand.
QString ExpandNames(QStringView templ, const TPlaylistEntry& e, QStringView artist,
                    QStringView title, uint32_t flags, const TItemKindsSources& sources) {
  QString result;
  result.reserve(templ.size() + 64);
  TOut out(result, flags);
  // Decided once for the whole template, so "%ampm" anywhere changes every hour macro, including
  // those before it.
  const bool twelveHour = templ.contains(u"%ampm");
  bool haveClock = false;
  TClock clock;
  qsizetype i = 0;
  const qsizetype n = templ.size();
  while (i < n) {
    const qsizetype pct = templ.indexOf(u'%', i);
    if (pct < 0) {
      result += templ.mid(i);
      break;
    }
    // Text between macros goes straight into result, not through TOut, so only inserted values are
    // percent-encoded or escaped.
    result += templ.mid(i, pct - i);
    const QStringView rest = templ.mid(pct + 1);
    i = pct + 1;
    bool done = false;
    // Track names are case-sensitive and the first listed prefix wins: "%albumartist" is the album
    // artist, while "%albumx" gives the album followed by "x".
    for (const TMacroName& m : kTrackMacros) {
      if (!rest.startsWith(m.Name)) continue;
      AppendTrackMacro(out, m.Id, e, artist, title);
      i += m.Name.size();
      done = true;
      break;
    }
    if (!done && (flags & tmWeather)) {
      for (const QStringView name : kWeatherNames) {
        // Weather names alone match in any case; rest.left keeps the template's own case for
        // ExpandWeatherMacros.
        if (!rest.startsWith(name, Qt::CaseInsensitive)) continue;
        // Without a readable weather.ini the macro stays text, and the clock
        // macros may still read it ("%humidity" as "%h"), as the host has it.
        QString macro(u'%');
        macro += rest.left(name.size());
        // ExpandWeatherMacros gets only this one macro; an unchanged result means no value, and
        // the scan goes on to the clock macros from the same position.
        const QString value = ExpandWeatherMacros(macro, u'%');
        if (value != macro) {
          out.Text(value);
          i += name.size();
          done = true;
        }
        // Only the first matching weather name is tried, so a failed longer name is not retried as
        // a shorter one.
        break;
      }
    }
    if (!done) {
      for (const TMacroName& m : kClockMacros) {
        if (!rest.startsWith(m.Name)) continue;
        // The clock is read at most once per template, so all clock macros of one text agree, and
        // a template without them never reads the clock.
        if (!haveClock) {
          clock = ReadClock(Now(sources));
          haveClock = true;
        }
        AppendClockMacro(out, m.Id, clock, twelveHour);
        i += m.Name.size();
        done = true;
        break;
      }
    }
    // An unknown name keeps its "%" and the scan resumes right after it, so "100%" stays as
    // written; one-letter clock names match any word they begin, so "%dance" gives the day
    // followed by "ance".
    if (!done) result += u'%';
  }
  return result;
}

/// ExpandTrackMacros with artist and title given (already cut and trimmed).
QString ExpandWith(QStringView templ, const TPlaylistEntry& e, QStringView artist,
                   QStringView title, uint32_t flags, const TItemKindsSources& sources) {
  // The file name is split only when both tag names are empty; tmNoFileNameSplit lets a caller
  // pass empty names that must stay empty.
  if (artist.isEmpty() && title.isEmpty() && !(flags & tmNoFileNameSplit)) {
    QString splitArtist, splitTitle;
    SplitArtistTitle(e.Filename, splitArtist, splitTitle);
    return ExpandNames(templ, e, splitArtist, splitTitle, flags, sources);
  }
  return ExpandNames(templ, e, artist, title, flags, sources);
}

// Blanks and hyphens are cut at both ends, so "%artist - %title" with an empty artist, " - Title",
// shows as "Title".
QStringView TrimBlanksAndDashes(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'-')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'-')) --e;
  return s.mid(b, e - b);
}

QString Trimmed(const QString& s) {
  const QStringView v = TrimBlanksAndDashes(s);
  // When nothing was cut, s is returned and shares its data instead of building a new string.
  return v.size() == s.size() ? s : v.toString();
}

}  // namespace

// ------------------------------------------------------------- item kinds

bool IsURL(const QString& text) { return IsUrlView(text); }
int GetLineInIndex(const QString& text) { return LineInIndexView(text); }
bool IsLineIn(const QString& text) { return LineInIndexView(text) != 0; }
bool IsPlaylistFile(const QString& text) { return ExtIs(text, u".m3u") || ExtIs(text, u".m3u8"); }
bool IsBeepItem(const QString& text) { return StartsCI(text, u"beep."); }

// Either the whole text or its file name part must begin with "pause " including the blank.
bool IsPauseItem(const QString& text) {
  constexpr QStringView kPause = u"pause ";
  return StartsCI(text, kPause) || StartsCI(FileNamePart(text), kPause);
}

bool IsCDTrack(const QString& text) { return ExtIs(text, u".cda"); }
bool IsTeaserItem(const QString& text) { return StartsCI(text, u"teaser="); }
bool IsContainerItem(const QString& text) { return StartsCI(text, u"container="); }
// Suffix tests: a text ending in ".comment" counts whatever folder or prefix it has.
bool IsCommentItem(const QString& text) { return text.endsWith(u".comment", Qt::CaseInsensitive); }
bool IsHourMarkerItem(const QString& text) {
  return text.endsWith(u".hourmarker", Qt::CaseInsensitive);
}
bool IsTrackListItem(const QString& text) { return !TrackListTail(text).isEmpty(); }
bool IsDTMFItem(const QString& text) { return StartsCI(text, u"dtmf="); }
bool IsTTSItem(const QString& text) { return StartsCI(text, u"tts="); }
bool IsSayTimeItem(const QString& text) { return StartsCI(text, u"saytime="); }

bool IsSpecialItem(const QString& text) {
  // The cheap prefix tests first; the command tests unquote and lower-case.
  return IsURL(text) || IsTrackListItem(text) || IsSayTimeItem(text) || IsLineIn(text) ||
         IsPauseItem(text) || IsTTSItem(text) || IsDTMFItem(text) || IsTeaserItem(text) ||
         IsCommentItem(text) || IsHourMarkerItem(text) || IsContainerItem(text) ||
         IsBeepItem(text) || IsCommandFile(text) || IsCommand(text);
}

// Options after the last "|" are dropped first, then the "*" part: "C:\list.txt*1F|opt" gives
// "C:\list.txt". Whether the text is a reference is not checked; without "*" the text comes back
// whole, less any options.
QString GetTrackListSource(const QString& text) {
  QStringView t = text;
  const qsizetype bar = t.lastIndexOf(u'|');
  if (bar >= 0) t = t.left(bar);
  const qsizetype star = t.lastIndexOf(u'*');
  return (star >= 0 ? t.left(star) : t).toString();
}

// The hex digits after "*" are read most significant first: "*1F" gives 31 and "*A" gives 10; 0
// when the text is no reference.
int GetTrackListFlags(const QString& text) {
  const QStringView tail = TrackListTail(text);
  if (tail.isEmpty()) return 0;
  int flags = 0;
  for (qsizetype i = 1; i < tail.size(); ++i) {
    const char16_t c = tail[i].unicode();
    flags = flags * 16 + (c <= u'9' ? c - u'0' : c - u'A' + 10);
  }
  return flags;
}

// ----------------------------------------------------------- text helpers

QString GetDTMFSequence(const QString& text) {
  // The prefix is skipped by length without checking it; the rest is upper-cased, so "dtmf=12ab"
  // gives "12AB".
  constexpr qsizetype kPrefix = 5;  // "dtmf="
  return text.mid(kPrefix).toUpper();
}

// With a ";" the prefix runs through the first one, else it is the first 4 units: "tts=x;Hello"
// gives "tts=x;". A ";" in the spoken text itself also ends the prefix.
QString GetTTSPrefix(const QString& text) {
  const qsizetype semi = text.indexOf(u';');
  return semi >= 0 ? text.left(semi + 1) : text.left(4);
}

QString GetTTSText(const QString& text, bool expandMacros, TDateTime dateTime) {
  QString s = text.mid(GetTTSPrefix(text).size());
  if (expandMacros) ExpandDateMacros(s, dateTime);
  return s;
}

void ExpandDateMacros(QString& text, TDateTime dateTime) {
  if (!text.contains(u'%')) return;
  // The item text is the station's own, and no inserted value holds "%":
  // the host's sequential replacement is kept as it is.
  const QDateTime dt = DateTimeToQt(dateTime);
  const QLocale locale;
  const int hour = dt.time().hour();
  // Month and day names come from the default QLocale in long form; numbers are unpadded, so 9:05
  // gives "9" for %h and "5" for %m.
  text.replace(QStringLiteral("%M"), locale.monthName(dt.date().month(), QLocale::LongFormat));
  text.replace(QStringLiteral("%D"), QString::number(dt.date().day()));
  text.replace(QStringLiteral("%dw"), locale.dayName(dt.date().dayOfWeek(), QLocale::LongFormat));
  // "%hp" must be replaced before "%h", or "%hp" would become the hour followed by "p"; the
  // replacements are case-sensitive, so "%M" and "%m" stay apart.
  text.replace(QStringLiteral("%hp"), QString::number(hour % 12 == 0 ? 12 : hour % 12));
  text.replace(QStringLiteral("%h"), QString::number(hour));
  text.replace(QStringLiteral("%m"), QString::number(dt.time().minute()));
  text.replace(QStringLiteral("%s"), QString::number(dt.time().second()));
}

// The last blank-separated word gives minutes, or seconds with a leading "#": "x.mp3 3" gives
// 180000 and "pause #30" gives 30000. A text without a blank, or whose last word is no whole
// number, gives 0.
int64_t GetItemDurationSuffix(const QString& text) {
  const qsizetype blank = text.lastIndexOf(u' ');
  if (blank < 0) return 0;
  QStringView word = QStringView(text).mid(blank + 1);
  const bool seconds = word.startsWith(u'#');
  if (seconds) word = word.mid(1);
  bool ok = false;
  const int64_t n = word.toLongLong(&ok);
  const int64_t scale = seconds ? 1000 : 60000;
  // A length below zero or past what the milliseconds can hold is none.
  if (!ok || n < 0 || n > std::numeric_limits<int64_t>::max() / scale) return 0;
  return n * scale;
}

QString GetDisplayURL(const QString& text, bool hideCredentials) {
  const qsizetype blank = text.lastIndexOf(u' ');
  // Everything from the last blank on is dropped before trimming, along with any suffix such as a
  // length.
  QString s = (blank >= 0 ? QStringView(text).left(blank) : QStringView(text)).trimmed().toString();
  if (!hideCredentials) return s;
  const QUrl url(s);
  if (!url.isValid() || url.scheme().isEmpty() || url.userInfo().isEmpty()) return s;
  return url.toString(QUrl::RemoveUserInfo);
}

bool IsPodcastURL(const QString& text) {
  const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
  return words.size() >= 2 &&
         words[words.size() - 2].compare(u"podcast", Qt::CaseInsensitive) == 0;
}

QString GetFileNameNoExt(const QString& path, bool keepFolder) {
  // URLs come back unchanged, so a dot in a host name is not taken for an extension.
  if (IsURL(path)) return path;
  const QStringView p = WithoutExtension(path);
  return (keepFolder ? p : FileNamePart(p)).toString();
}

// --------------------------------------------------------- artist, title

void SplitArtistTitle(const QString& text, QString& artist, QString& title) {
  // A URL gives no artist and its credential-free address as the title.
  if (IsURL(text)) {
    artist.clear();
    title = GetDisplayURL(text, true);
    return;
  }
  SplitName(WithoutExtension(FileNamePart(text)), artist, title);
}

void GetArtistTitleForItem(QString& itemText, QString& artist, QString& title,
                           const QString& streamCaption, bool hideURL, const QString& streamTitle) {
  if (!IsURL(itemText)) {
    SplitArtistTitle(itemText, artist, title);
    return;
  }
  // A stream title from the stream is split like a file name; without one the title is the caption
  // or the address. With hideURL, itemText itself becomes the caption, so the caller's text
  // changes too.
  if (!streamTitle.isEmpty()) {
    SplitArtistTitle(streamTitle, artist, title);
  } else {
    artist.clear();
    title = hideURL ? streamCaption : GetDisplayURL(itemText, true);
  }
  if (hideURL) itemText = streamCaption;
}

// ------------------------------------------------------------ file types

TFileTypeMatcher::TFileTypeMatcher(const TFileTypesArray& types) {
  // Types below kFirstUserType are skipped; FTypes[k] is therefore type index k + kFirstUserType,
  // which IsMusicTrack, IsVoiceTrack and Match rely on.
  for (int i = kFirstUserType; i < types.Count(); ++i) {
    const TPlFileType& t = types[i];
    TType m;
    m.Id = LowerUnits(t.Id);
    const QString folder = t.FileTypeFolders.trimmed();
    // A type's folder counts only as an absolute path; "\\" and "X:" are the
    // host's forms, "/" ours.
    if (folder.size() >= 3 &&
        (folder.startsWith(u"\\\\") || folder[1] == u':' || folder.startsWith(u'/')))
      m.Folder = folder;
    // An IdentSearch of 1 keeps the type out of matches by title, that is, for items without an
    // identifier.
    m.SkipByTitle = t.IdentSearch == 1;
    m.MusicTrack = t.MusicTrack;
    m.VoiceTrack = t.VoiceTrack;
    FAnyFolder = FAnyFolder || !m.Folder.isEmpty();
    FAnyVoiceTrack = FAnyVoiceTrack || m.VoiceTrack;
    FTypes.push_back(std::move(m));
  }
}

bool TFileTypeMatcher::IsMusicTrack(int index) const {
  return index >= kFirstUserType && index < Count() && FTypes[index - kFirstUserType].MusicTrack;
}

bool TFileTypeMatcher::IsVoiceTrack(int index) const {
  return index >= kFirstUserType && index < Count() && FTypes[index - kFirstUserType].VoiceTrack;
}

int TFileTypeMatcher::Match(const QString& pathText, const QString& titleText,
                            const QString& identifier, int defaultType) const {
  if (FTypes.empty()) return defaultType;
  QStringView path = pathText;
  QStringView title = titleText;
  // A container is matched by the literal "container=" as both path and title, and a teaser by
  // "teaser=" as path, so a type's identifier can select them.
  if (IsContainerItem(pathText)) {
    path = title = u"container=";
  } else if (IsTeaserItem(pathText)) {
    path = u"teaser=";
  }

  // The key is the trimmed identifier, or the title when there is none; .command, .comment and
  // .hourmarker items use their path as the key whatever identifier they carry.
  QStringView key = QStringView(identifier).trimmed();
  const bool byTitle = key.isEmpty();
  if (byTitle) key = title;
  if (ExtIs(path, u".command") || ExtIs(path, u".comment") || ExtIs(path, u".hourmarker"))
    key = path;

  const bool isUrl = IsUrlView(path);
  // Streams and generated items carry their identifier in the text itself.
  const bool searchPath = isUrl || StartsCI(path, u"tts=") || StartsCI(path, u"saytime=") ||
                          StartsCI(path, u"teaser=") || StartsCI(path, u"dtmf=") ||
                          LineInIndexView(path) != 0;

  QString folder;
  if (FAnyFolder) {
    // A non-reference item's folder is its path up to and including the last "/"; an item without
    // "/" has no folder and cannot match by folder.
    if (!TrackListTail(path).isEmpty()) {
      folder = path.toString();  // the folder of reference + "/dummy"
    } else {
      const qsizetype slash = path.lastIndexOf(u'/');
      if (slash >= 0) folder = path.left(slash + 1).toString();
    }
  }

  // Lower-cased once into stack buffers, so that each type is a plain search.
  TLowerBuffer keyBuffer, pathBuffer;
  // A URL's key is never searched, so a stream matches only through its own text.
  const QStringView lowerKey = isUrl ? QStringView() : LowerInto(key, keyBuffer);
  const QStringView lowerPath = searchPath ? LowerInto(path, pathBuffer) : QStringView();

  int best = defaultType;
  qsizetype bestLength = 0;
  for (size_t k = 0; k < FTypes.size(); ++k) {
    const TType& t = FTypes[k];
    const int index = static_cast<int>(k) + kFirstUserType;
    // A folder match returns at once, ahead of any identifier match, and the first such type in
    // order wins.
    if (!t.Folder.isEmpty() && !folder.isEmpty() && SamePath(t.Folder, folder)) return index;
    if (t.Id.isEmpty() || (byTitle && t.SkipByTitle)) continue;
    // Matching is a substring search on lower-cased texts, and the longest identifier wins, with
    // ties keeping the earlier type: with "rock" and "hardrock", the title "Hardrock Hour" picks
    // "hardrock".
    const bool found = (!isUrl && lowerKey.contains(t.Id)) || (searchPath && lowerPath.contains(t.Id));
    if (found && t.Id.size() > bestLength) {
      best = index;
      bestLength = t.Id.size();
    }
  }
  return best;
}

void SetItemKindsSources(const TItemKindsSources& sources) {
  TSourcesState state;
  state.Sources = sources;
  // The matcher is built outside the lock and swapped in with the state in one assignment, so
  // readers never see it half-built; without a profile the default matcher returns.
  if (sources.Profile) state.Matcher = std::make_shared<TFileTypeMatcher>(sources.Profile->FileTypes);
  std::unique_lock lock(gSourcesLock);
  gSources = std::move(state);
}

int GetItemFileType(const QString& path, const QString& title, const QString& identifier,
                    int defaultType) {
  return CurrentSources().Matcher->Match(path, title, identifier, defaultType);
}

bool IsNonMusicFileType(int index) {
  const TSourcesState s = CurrentSources();
  return index >= TFileTypeMatcher::kFirstUserType && index < s.Matcher->Count() &&
         !s.Matcher->IsMusicTrack(index);
}

bool IsVoiceTrackItem(const QString& path, const TPlaylistEntry& item) {
  const TSourcesState s = CurrentSources();
  const QString voiceFolder = s.Sources.PlayerSettings
                                  ? ExpandDataPath(s.Sources.PlayerSettings->VoiceTracksFolder)
                                  : GetVoiceTracksFolder();
  const qsizetype slash = path.lastIndexOf(u'/');
  // The folder is the text before the last "/": "/x.mp3" gives "/" and a name without "/" gives
  // empty, which never equals a non-empty voice folder.
  const QStringView folder = slash > 0 ? QStringView(path).left(slash) : QStringView(path).left(slash + 1);
  if (!voiceFolder.isEmpty() && folder.compare(voiceFolder, Qt::CaseInsensitive) == 0) return true;
  // The type check needs a profile, a main-window check that reports a window and at least one
  // voice-track type; otherwise only the folder test counts.
  if (!s.Sources.Profile || !s.Sources.MainWindowExists || !s.Sources.MainWindowExists() ||
      !s.Matcher->AnyVoiceTrack())
    return false;
  const int index = s.Matcher->Match(item.Filename, item.Title, item.Ext().Identifier, 1);
  return s.Matcher->IsVoiceTrack(index);
}

// -------------------------------------------------------------- templates

QString ExpandTrackMacros(const QString& templ, const TPlaylistEntry& entry, uint32_t flags) {
  const TSourcesState s = CurrentSources();
  // CutTrim drops the zero padding and blanks of fixed-width tag fields before the names are
  // inserted.
  return ExpandWith(templ, entry, CutTrim(entry.Artist), CutTrim(entry.Title), flags, s.Sources);
}

QString GetItemDisplayText(const TPlaylistEntry& entry, const QString& templ, bool plain) {
  const TSourcesState s = CurrentSources();
  const TProfile* profile = s.Sources.Profile;
  const TPlayerSettings* player = s.Sources.PlayerSettings;
  static const QString kDefaultTitleFormat = QStringLiteral("%artist - %title");
  const QString& defaultTemplate = profile ? profile->TitleFormat : kDefaultTitleFormat;
  const QString& t = templ.isEmpty() ? defaultTemplate : templ;
  const QString& fn = entry.Filename;
  // Plain output expands weather macros as well; row text does not.
  const uint32_t flags = plain ? tmWeather : 0u;

  // Time announcements and teasers show the player's caption only under the default template and
  // outside plain mode; otherwise they expand like any other item.
  if (t == defaultTemplate && !plain) {
    if (IsSayTimeItem(fn))
      return Trimmed(player ? player->StrTimeAnnouncement : QStringLiteral("(Time Announcement)"));
    if (IsTeaserItem(fn)) return Trimmed(player ? player->StrTeaser : QStringLiteral("(Teaser)"));
  }
  const QStringView artist = CutTrim(entry.Artist);
  const QStringView title = CutTrim(entry.Title);
  // Tag artist or title, when either is present, wins over anything derived from the item text.
  if (!artist.isEmpty() || !title.isEmpty())
    return Trimmed(ExpandNames(t, entry, artist, title, flags, s.Sources));

  // In plain mode a URL goes on to GetArtistTitleForItem, which puts the caption in its place when
  // HideStreamURL is set, and always without a profile.
  if (IsURL(fn) && !plain) return Trimmed(GetDisplayURL(fn, true));
  if (IsCommentItem(fn) || IsHourMarkerItem(fn)) return Trimmed(GetFileNameNoExt(fn, true));
  // The container caption is returned as it stands, without Trimmed.
  if (IsContainerItem(fn)) return QStringLiteral("(Container)");
  if (IsTTSItem(fn)) return Trimmed(QStringLiteral("(TTS) ") + GetTTSText(fn, true, Now(s.Sources)));

  QString itemText = fn;
  QString itemArtist, itemTitle;
  const QString caption = player ? player->StrStreamHideURL : QStringLiteral("(Network stream)");
  const bool hideURL = profile ? profile->HideStreamURL : true;
  GetArtistTitleForItem(itemText, itemArtist, itemTitle, caption, hideURL, QString());
  // Artist and title are the item's already: splitting the file name again
  // would show a stream's address where an empty caption hides it.
  return Trimmed(ExpandWith(t, entry, CutTrim(itemArtist), CutTrim(itemTitle),
                            flags | tmNoFileNameSplit, s.Sources));
}
