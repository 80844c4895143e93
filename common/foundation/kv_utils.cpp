/*
 * Helpers for playlist items: number and date-time reading that follows the host's own rules,
 * extension lists for playable files, command-text classification, and expansion of file masks
 * (weather values, date offsets and macros, then a "?any" file search). ExpandFileMask is the main
 * path: weather macros first, then the time base (now or the given time, moved by the preload
 * source), date offsets, date macros, and finally ResolveAnyFileMask. TDateTime arithmetic goes
 * through whole milliseconds (ToMs/FromMs) and is kept inside the host's range. Process-wide state
 * is the preload source and log sink (atomics), the weather cache (mutex), the show name (mutex)
 * and the playable-list choice (atomic flag).
 */
#include "foundation/kv_utils.h"

// Must come before the include so that pcre2.h maps its generic names to the 16-bit functions,
// which take QString's UTF-16 data as it is.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/com_paths.h"
#include "foundation/com_settings_tree.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_math.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"

namespace {

// Day 0 of TDateTime: the whole part counts days from here and the fraction is the time of day.
const QDate kEpoch(1899, 12, 30);
constexpr int64_t kMsPerDay = 86400000;

// ---------------------------------------------------------------- seams

std::atomic<TPreloadSettingsSource> gPreloadSource{nullptr};
// Atomic so that a sink may be set from any thread while other threads log.
std::atomic<TKvLogSink> gLogSink{nullptr};

// Credentials are masked before the text reaches either the sink or qWarning.
void KvLog(const QString& line) {
  const QString safe = MaskUrlCredentials(line);
  if (const TKvLogSink sink = gLogSink.load()) sink(safe);
  else qWarning("%s", qUtf8Printable(safe));
}

// --------------------------------------------------------------- numbers

bool IsBlank(QChar c) { return c == u' '; }

/// The host's invariant float reading: blanks around, an optional sign,
/// digits with an optional "." part (at least one digit), an optional
/// exponent. No "inf" or "nan", no hexadecimal, nothing out of range.
bool ParseInvariantFloat(QStringView s, double& value) {
  // Only spaces count as blanks here, so a TAB around the number makes it fail.
  qsizetype b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  // The sign stays out of the buffer because std::from_chars rejects a leading '+'; it is applied
  // at the end. For example, "-2.5e1" parses "2.5e1" as 25 and returns -25.
  std::string ascii;
  ascii.reserve(static_cast<size_t>(e - b));
  qsizetype i = b;
  bool negative = false;
  if (i < e && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int digits = 0;
  while (i < e && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++].unicode()), ++digits;
  if (i < e && s[i] == u'.') {
    ascii += '.';
    ++i;
    while (i < e && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++].unicode()), ++digits;
  }
  // Rejects ".", "+" and "e5", which have no mantissa digit.
  if (digits == 0) return false;
  if (i < e && (s[i] == u'e' || s[i] == u'E')) {
    ascii += 'e';
    ++i;
    if (i < e && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++].unicode());
    int expDigits = 0;
    while (i < e && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++].unicode()), ++expDigits;
    // "1e" or "1e+" has no exponent digits and fails.
    if (expDigits == 0) return false;
  }
  // Anything left over, such as "1.5x" or "1,5", fails.
  if (i != e) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  // "1e400" overflows, so from_chars reports out of range and the whole reading fails.
  if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(v)) return false;
  value = negative ? -v : v;
  return true;
}

// def is returned for any text that ParseInvariantFloat rejects, including empty text.
double StrToFloatDef(QStringView s, double def) {
  double v = 0;
  return ParseInvariantFloat(s, v) ? v : def;
}

/// The host's integer reading: leading blanks, a sign, decimal digits or
/// hexadecimal after "$" or "0x"; the whole text, within 32 bits.
int32_t StrToIntDef(QStringView s, int32_t def) {
  // Only leading blanks are skipped; a trailing blank reaches the digit loop and gives def.
  qsizetype i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with nothing after it, such as "-" or "0x", gives def.
  if (i >= s.size()) return def;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return def;
    v = v * base + d;
    // Stops as soon as the value passes 2^32, so the int64 never overflows however long the digit
    // string is.
    if (v > int64_t{1} << 32) return def;
  }
  if (negative) v = -v;
  // Hexadecimal may spell the full 32-bit pattern, as the host's reader allows.
  if (base == 16 && !negative && v <= 0xFFFFFFFF) return static_cast<int32_t>(static_cast<uint32_t>(v));
  // Examples: "$FF" gives 255, "0xFFFFFFFF" gives -1 via the line above, "-0x10" gives -16, and
  // "4294967296" gives def.
  if (v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int32_t>(v);
}

// ------------------------------------------------------------ date-time

/// A date-time as the host's time stamp in ms: the whole days, then the
/// fraction (counted forward from midnight also before the epoch) rounded
/// to ms.
int64_t ToMs(TDateTime t) {
  // Example: t = -1.25 has whole part -1 and fraction 0.25, so the result is -86400000 + 21600000
  // = -64800000.
  const double whole = std::trunc(t);
  return SaturateToInt<int64_t>(whole) * kMsPerDay + DelphiRound(std::fabs(t - whole) * kMsPerDay);
}

TDateTime FromMs(int64_t ms) {
  // C++ division truncates toward zero, so a negative remainder is moved into 0..kMsPerDay by
  // borrowing a day. -64800000 gives days -1 and rest 21600000, so the result is -1 - 0.25 =
  // -1.25, the inverse of ToMs.
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  const double frac = static_cast<double>(rest) / kMsPerDay;
  // Before the epoch the fraction is subtracted, because the whole part is negative while the time
  // of day counts forward.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// The host's date-time range: 0001-01-01 to 9999-12-31 23:59:59.999.
const int64_t kMinMs = kEpoch.daysTo(QDate(1, 1, 1)) * kMsPerDay;
// The last millisecond of the final day: the start of the next day minus 1.
const int64_t kMaxMs = (kEpoch.daysTo(QDate(9999, 12, 31)) + 1) * kMsPerDay - 1;

/// Moves t by deltaMs; false (t unchanged) when it would leave the range.
bool ShiftMs(TDateTime& t, int64_t deltaMs) {
  const int64_t base = ToMs(t);
  int64_t moved = 0;
  // ShiftMs and ShiftMonths leave t as it was when they return false.
  if (__builtin_add_overflow(base, deltaMs, &moved) || moved < kMinMs || moved > kMaxMs) return false;
  t = FromMs(moved);
  return true;
}

/// The host's IncMonth: the day clamped to the new month's length, the time
/// of day kept. False (t unchanged) outside the range.
bool ShiftMonths(TDateTime& t, int64_t months) {
  // Ten thousand years already spans the whole range; the bound also keeps the cast to int below
  // exact.
  if (months > 12 * 10000 || months < -12 * 10000) return false;
  const int64_t ms = ToMs(t);
  int64_t days = ms / kMsPerDay, rest = ms % kMsPerDay;
  if (rest < 0) rest += kMsPerDay, --days;
  // Qt's addMonths clamps the day to the target month's length, so the 31st plus one month lands
  // on that month's last day.
  const QDate moved = kEpoch.addDays(days).addMonths(static_cast<int>(months));
  if (!moved.isValid() || moved.year() < 1 || moved.year() > 9999) return false;
  // rest carries the time of day over to the moved date.
  t = FromMs(kEpoch.daysTo(moved) * kMsPerDay + rest);
  return true;
}

struct TDecoded {
  QDate Date;
  int Hour = 0;
  int Minute = 0;
};

// Uses the same borrow as FromMs, so a negative time still gets its time of day counted forward
// from midnight.
TDecoded Decode(TDateTime t) {
  const int64_t ms = ToMs(t);
  int64_t days = ms / kMsPerDay, rest = ms % kMsPerDay;
  if (rest < 0) rest += kMsPerDay, --days;
  TDecoded d;
  d.Date = kEpoch.addDays(days);
  d.Hour = static_cast<int>(rest / 3600000);
  d.Minute = static_cast<int>(rest / 60000 % 60);
  return d;
}

// Pads to at least two digits: 5 gives "05", and 123 stays "123".
QString TwoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// ------------------------------------------------------------ the lists

// The host's order; mp3 occurs twice, wmv and mp4 stand in both lists.
constexpr const char16_t* kAudioExts[] = {
    u"wav", u"mp3", u"ogg", u"wma", u"wmv", u"cda", u"spx", u"aac", u"mp4", u"ac3",
    u"alac", u"mpc", u"ofr", u"tta", u"wv", u"mp2", u"m4a", u"m4b", u"m4r", u"flac",
    u"mp3", u"ape", u"mac", u"mp+", u"mpp", u"ofs", u"fla", u"oga", u"midi", u"mid",
    u"rmi", u"kar", u"opus", u"aif", u"aiff", u"aifc", u"dff", u"dsf", u"ts"};
constexpr const char16_t* kVideoExts[] = {u"3gp", u"avi", u"divx", u"flv", u"mkv",
                                          u"mov", u"mpeg", u"mpg", u"vob", u"wmv",
                                          u"mp4", u"m2ts", u"m2v", u"ogm", u"webm"};

template <size_t N>
QStringList ToList(const char16_t* const (&exts)[N]) {
  QStringList list;
  for (const char16_t* e : exts) list << QString::fromUtf16(e);
  return list;
}

// "cmd" is always last. Items keeps the duplicates (mp3, and with video wmv and mp4), while the
// lookup set holds each once.
QStringList PlayableItems(bool includeVideo) {
  QStringList list = ToList(kAudioExts);
  if (includeVideo) list << ToList(kVideoExts);
  list << QStringLiteral("cmd");
  return list;
}

// Both lists are built on first use; function-local statics make that first build thread-safe.
const TExtList& PlayableWithVideo() {
  static const TExtList list(PlayableItems(true));
  return list;
}

const TExtList& PlayableWithoutVideo() {
  static const TExtList list(PlayableItems(false));
  return list;
}

// Only selects one of the two prebuilt lists, so switching it rebuilds nothing.
std::atomic<bool> gPlayableWithVideo{true};  // the unit's initial choice

/// The extension of the path's file name without dot; empty when none.
QStringView ExtensionOf(const QString& path) {
  // Scans back from the end and stops at '/'. "a.b/file" gives empty, "x.MP3" gives "MP3", and
  // "file." gives an empty view.
  for (qsizetype i = path.size() - 1; i >= 0; --i) {
    const QChar c = path[i];
    if (c == u'.') return QStringView(path).mid(i + 1);
    if (c == u'/') break;
  }
  return {};
}

// ------------------------------------------------------------ weather

// Longer names first, so that no name is replaced inside a longer one.
constexpr const char16_t* kWeatherMacros[] = {
    u"wind_speed_tom_km", u"wind_speed_tom_m", u"wind_speed_km", u"wind_speed_m",
    u"wind_name_tom",     u"wind_speed_tom",   u"temp_tom_f",    u"temp_f",
    u"temp_tom",          u"temp",             u"wind_name",     u"wind_speed",
    u"humidity_tom",      u"humidity",         u"weather_text_tom", u"weather_text"};

/// weather.ini parsed once per version of the file. The host rewrites it a
/// few times an hour while every playlist item's mask is expanded.
class TWeatherCache {
public:
  // wsMissing and wsUnreadable are kept apart because ExpandWeatherMacros treats them differently.
  enum TState { wsMissing, wsUnreadable, wsLoaded };

  /// The values of fileName ("?name" lower-cased -> value) when it was read.
  TState Get(const QString& fileName, QHash<QString, QString>& values) {
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st{};
    // stat runs before the lock, so a missing file costs no locking. ENOTDIR covers a path whose
    // folder part is a file.
    if (::stat(path.constData(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? wsMissing : wsUnreadable;
    std::lock_guard lock(FLock);
    // A cached parse is reused only for the same name and the same file version.
    if (FValid && FFileName == fileName && SameVersion(st)) {
      values = FValues;
      return wsLoaded;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? wsMissing : wsUnreadable;
    QByteArray bytes;
    // ReadAll calls fstat on the opened descriptor, so the version recorded is the one actually
    // read, even if the file was replaced between stat and open.
    const bool ok = ReadAll(fd, st, bytes);
    ::close(fd);
    if (!ok) return wsUnreadable;
    // On a failed read the old values stay; the next call sees a different version and tries
    // again.
    FValues = Parse(bytes);
    FFileName = fileName;
    FDev = st.st_dev;
    FIno = st.st_ino;
    FSize = st.st_size;
    FMTime = st.st_mtim;
    FValid = true;
    // The copy is made under the lock, so the caller never shares FValues with a concurrent
    // reload.
    values = FValues;
    return wsLoaded;
  }

private:
  // Device and inode change when the file is replaced by a new one; size and modification time
  // change when it is rewritten in place.
  bool SameVersion(const struct stat& st) const {
    return st.st_dev == FDev && st.st_ino == FIno && st.st_size == FSize &&
           st.st_mtim.tv_sec == FMTime.tv_sec && st.st_mtim.tv_nsec == FMTime.tv_nsec;
  }

  /// Reads the open file; st receives the version that was read.
  static bool ReadAll(int fd, struct stat& st, QByteArray& out) {
    // A directory or other non-regular file counts as unreadable.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A read cut short by a signal is retried instead of being reported as an error.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      out.append(buf, n);
    }
  }

  /// name=value lines; the first line of a name wins, names ignore case.
  static QHash<QString, QString> Parse(const QByteArray& bytes) {
    QHash<QString, QString> values;
    const QString text = DecodeText(bytes, teAnsi);
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
      qsizetype end = start;
      while (end < n && text[end] != u'\r' && text[end] != u'\n') ++end;
      const QStringView line = QStringView(text).mid(start, end - start);
      const qsizetype eq = line.indexOf(u'=');
      // Lines with no '=' or with an empty name (starting with '=') are skipped.
      if (eq > 0) {
        const QString key = line.left(eq).toString().toCaseFolded();
        if (!values.contains(key)) values.insert(key, line.mid(eq + 1).toString());
      }
      // "\r\n" counts as one break and a lone '\r' or '\n' as one; the empty lines this gives are
      // skipped at the '=' test.
      if (end < n && text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ++end;
      start = end + 1;
    }
    return values;
  }

  std::mutex FLock;  // guards every field below
  bool FValid = false;
  QString FFileName;
  dev_t FDev = 0;
  ino_t FIno = 0;
  off_t FSize = 0;      // bytes
  timespec FMTime{};    // last modification
  QHash<QString, QString> FValues;
};

TWeatherCache& WeatherCache() {
  static TWeatherCache cache;
  return cache;
}

// --------------------------------------------------------------- ?any

/// A file-name pattern from a playlist, compiled with bounded matching: a
/// pattern built to backtrack catastrophically stops at the limits and counts
/// as no match instead of hanging a playback or scan thread.
class TAnyPattern {
public:
  // When any of these limits is hit, pcre2_match returns an error, and Matches treats that as no
  // match.
  static constexpr uint32_t kMatchLimit = 200000;  // backtracking steps per name
  static constexpr uint32_t kDepthLimit = 5000;    // nested backtracking points
  static constexpr uint32_t kHeapLimit = 4096;     // KiB of backtracking memory

  explicit TAnyPattern(const QString& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The pattern goes in as UTF-16 code units with an explicit length. PCRE2_MATCH_INVALID_UTF
    // lets names with ill-formed UTF-16 be searched instead of failing.
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()),
                          static_cast<PCRE2_SIZE>(pattern.size()), PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
                          &error, &offset, nullptr);
    // A pattern that does not compile leaves everything null, and Valid() is then false.
    if (!FCode) return;
    FData = pcre2_match_data_create_from_pattern(FCode, nullptr);
    FContext = pcre2_match_context_create(nullptr);
    if (FContext) {
      pcre2_set_match_limit(FContext, kMatchLimit);
      pcre2_set_depth_limit(FContext, kDepthLimit);
      pcre2_set_heap_limit(FContext, kHeapLimit);
    }
  }
  ~TAnyPattern() {
    pcre2_match_context_free(FContext);
    pcre2_match_data_free(FData);
    pcre2_code_free(FCode);
  }
  TAnyPattern(const TAnyPattern&) = delete;
  TAnyPattern& operator=(const TAnyPattern&) = delete;

  // Matches may only be called when this is true.
  bool Valid() const { return FCode && FData && FContext; }

  /// A match anywhere in name. Any error, a limit included, is no match.
  bool Matches(const QString& name) const {
    // Writes into FData even though it is const, so one object must not be matched from two
    // threads at once; ResolveAnyFileMask builds its own for each call.
    const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(name.utf16()),
                               static_cast<PCRE2_SIZE>(name.size()), 0, 0, FData, FContext);
    // PCRE2 gives negative codes both for no match and for every error, limits included.
    return rc >= 0;
  }

private:
  pcre2_code* FCode = nullptr;
  pcre2_match_data* FData = nullptr;
  pcre2_match_context* FContext = nullptr;
};

// ------------------------------------------------------------ the masks

/// Applies the date offsets of mask to t and returns the mask without them.
QString ApplyDateOffsets(const QString& mask, TDateTime& t) {
  // Example: "news?-1d.mp3" moves t back one day and returns "news.mp3". Markers are handled left
  // to right, so each one moves t further from where the one before left it.
  QString out;
  out.reserve(mask.size());
  const qsizetype n = mask.size();
  qsizetype pos = 0;
  for (;;) {
    qsizetype m = pos;
    while (m + 1 < n && !(mask[m] == u'?' && (mask[m + 1] == u'-' || mask[m + 1] == u'+'))) ++m;
    if (m + 1 >= n) {
      out += QStringView(mask).mid(pos);
      break;
    }
    out += QStringView(mask).mid(pos, m - pos);
    const int64_t sign = mask[m + 1] == u'-' ? -1 : 1;
    qsizetype d = m + 2;
    int64_t count = 0;
    bool huge = false;
    while (d < n && mask[d] >= u'0' && mask[d] <= u'9') {
      // Digits beyond about a billion only set huge: every unit would then leave the range, and
      // this keeps v * kMsPerDay (under 8.64e17) inside int64.
      if (count < 1'000'000'000) count = count * 10 + (mask[d].unicode() - u'0');
      else huge = true;  // far past the range anyway: moves nothing
      ++d;
    }
    // "?-" followed by no digit, as in "?-x", stays in the output as text.
    if (d == m + 2) {
      // A marker without digits is no offset: keep it as text and go on, so
      // the scan always advances.
      out += QStringView(mask).mid(m, 2);
      pos = m + 2;
      continue;
    }
    // "?+3" at the very end is dropped together with its digits, and t does not move.
    if (d >= n) break;  // the digits run to the end: no unit, nothing moves
    // The unit is matched in lower case, so "?-1D" works. An unknown unit such as "?+5x" is
    // removed but moves nothing.
    const char16_t unit = mask[d].toLower().unicode();
    if (!huge) {
      const int64_t v = sign * count;
      switch (unit) {
        // A shift that would leave the range is refused by ShiftMonths or ShiftMs, and the marker
        // is still removed.
        case u'y': ShiftMonths(t, v * 12); break;
        case u'm': ShiftMonths(t, v); break;
        case u'd': ShiftMs(t, v * kMsPerDay); break;
        case u'h': ShiftMs(t, v * 3600000); break;
        case u'n': ShiftMs(t, v * 60000); break;
        default: break;
      }
    }
    // Skips the unit character, whatever it was.
    pos = d + 1;
  }
  return out;
}

/// Replaces the date and time macros of t in one pass. The names hold no
/// "?" and the values are digits, so occurrences never overlap and no value
/// forms a new macro: one pass that tries "?yyyy" before "?yy" at each "?"
/// gives what replacing each macro in turn gives.
QString ReplaceDateMacros(const QString& s, TDateTime t) {
  const TDecoded d = Decode(t);
  // Hour 0 becomes 12, 13 becomes 1, and 12 stays 12.
  const int hour12 = d.Hour % 12 == 0 ? 12 : d.Hour % 12;
  const int isoDay = d.Date.dayOfWeek();  // 1 = Monday
  // ISO Monday is 1 and Sunday 7. When the week does not start on Monday, Sunday maps to 1 and
  // Monday to 2.
  const int weekDay = WeekStartsMonday() ? isoDay : isoDay % 7 + 1;
  struct TMacro {
    QStringView Name;
    QString Value;
  };
  // At each '?' the table is tried in this order, so "yyyy" must come before "yy" or "?yyyy" would
  // become the two-digit year followed by "yy".
  const TMacro macros[] = {
      {u"yyyy", QStringLiteral("%1").arg(d.Date.year(), 4, 10, QLatin1Char('0'))},
      {u"yy", TwoDigits(d.Date.year() % 100)},
      {u"mm", TwoDigits(d.Date.month())},
      {u"dd", TwoDigits(d.Date.day())},
      {u"hp", QString::number(hour12)},
      {u"hh", TwoDigits(d.Hour)},
      {u"nn", TwoDigits(d.Minute)},
      {u"wk", TwoDigits(d.Date.weekNumber())},
      {u"dw", TwoDigits(weekDay)},
      {u"wd", TwoDigits(weekDay)},
  };
  QString out;
  out.reserve(s.size());
  qsizetype pos = 0;
  // After a hit q is already past the macro; after a miss it moves one character, so a '?' is
  // never read twice.
  for (qsizetype q = s.indexOf(u'?'); q >= 0; q = s.indexOf(u'?', q)) {
    const QStringView rest = QStringView(s).mid(q + 1);
    const TMacro* hit = nullptr;
    for (const TMacro& m : macros) {
      if (rest.startsWith(m.Name, Qt::CaseInsensitive)) {
        hit = &m;
        break;
      }
    }
    if (!hit) {
      ++q;
      continue;
    }
    out += QStringView(s).mid(pos, q - pos);
    out += hit->Value;
    // Example: "?HH:?nn" at 14:05 gives "14:05"; the match ignores case.
    q += 1 + hit->Name.size();
    pos = q;
  }
  out += QStringView(s).mid(pos);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- seams

void SetPreloadSettingsSource(TPreloadSettingsSource source) { gPreloadSource.store(source); }

void SetKvLogSink(TKvLogSink sink) { gLogSink.store(sink); }

QString MaskUrlCredentials(const QString& text) {
  qsizetype scheme = text.indexOf(u"://");
  if (scheme < 0) return text;
  QString out;
  qsizetype pos = 0;
  while (scheme >= 0) {
    const qsizetype start = scheme + 3;
    qsizetype end = start;
    // The authority ends at '/', '?', '#' or white space, whichever comes first.
    while (end < text.size()) {
      const QChar c = text[end];
      if (c == u'/' || c == u'?' || c == u'#' || c.isSpace()) break;
      ++end;
    }
    // The last "@" of the authority: an unencoded "@" in a password stays
    // inside the masked part.
    const qsizetype at = QStringView(text).mid(start, end - start).lastIndexOf(u'@');
    out += QStringView(text).mid(pos, start - pos);
    if (at >= 0) {
      out += QStringLiteral("***");
      // Output resumes at the '@', so the host part stays visible.
      pos = start + at;
    } else {
      pos = start;
    }
    // The next URL is searched for after this authority, so a "://" inside it is not taken as a
    // second scheme.
    scheme = text.indexOf(u"://", end);
  }
  out += QStringView(text).mid(pos);
  return out;
}

// ---------------------------------------------------------- command texts

namespace {

struct TCommandText {
  const char16_t* Text;
  // An exact row matches only the whole text; the others match any text that starts with it.
  bool Exact;  // the whole text, else its beginning (blanks included)
  int Code;
};

// Tested in this order: "playrequestedsong" and "playlist " come before
// "play", "setvol " before "set ", and "stop" is exact so that "stopoverlays"
// reaches its own row. No text gives 3, 11 or 15.
constexpr TCommandText kCommands[] = {
    {u"stop", true, 1},
    {u"next", false, 2},
    {u"profile ", false, 4},
    {u"setvol ", false, 5},
    {u"playrequestedsong", false, 29},
    {u"playlist ", false, 44},
    {u"play", false, 6},
    {u"set ", false, 7},
    {u"clr ", false, 7},
    {u"load ", false, 8},
    {u"poweroff", false, 9},
    {u"reboot", false, 10},
    {u"clearplaylist", false, 12},
    {u"getrandomplaylist ", false, 13},
    {u"fadeout", false, 14},
    {u"generate", false, 16},
    {u"pause", false, 17},  // only when the text is not a pause item ("pause 10")
    {u"connect", false, 18},
    {u"disconnect", false, 19},
    {u"scheduler ", false, 20},
    {u"run ", false, 21},
    {u"streamarchive ", false, 22},
    {u"makelibrary ", false, 23},
    {u"adsupdate", false, 24},
    {u"createbackup ", false, 25},
    {u"download ", false, 26},
    {u"setencodersource ", false, 27},
    {u"silencedetector ", false, 28},
    {u"getfile ", false, 30},
    {u"weather ", false, 31},
    {u"series ", false, 32},
    {u"send ", false, 33},
    {u"setdtmfsource ", false, 34},
    {u"stopoverlays", false, 35},
    {u"enablegroup ", false, 36},
    {u"disablegroup ", false, 37},
    {u"enablevo", false, 38},
    {u"disablevo", false, 39},
    {u"autointro ", false, 40},
    {u"relaystart ", false, 41},
    {u"relaystop", false, 42},
    {u"eqpreset ", false, 43},
    {u"resetplayedstate", true, 45},
    {u"adsremote", true, 46},
    {u"enableevent", false, 47},
    {u"disableevent", false, 48},
    {u"prev", false, 49},
    {u"runevent", false, 50},
    {u"setcasttitle", false, 51},
    {u"dsp ", false, 52},
    {u"songrequestclear", false, 53},
    {u"renderplaylist ", false, 54},
};

}  // namespace

// Quotes are stripped and the text lower-cased first. "'STOP'" gives 1, "playlist x" gives 44
// rather than 6, and "stop now" matches no row and gives 0.
int GetCommandType(const QString& text) {
  QString s = text;
  StripQuotes(s);
  s = s.toLower();
  for (const TCommandText& c : kCommands) {
    const QStringView t(c.Text);
    if (c.Exact ? s != t : !s.startsWith(t)) continue;
    // When IsPauseItem accepts the text, this row is skipped and the scan goes on to the later
    // rows.
    if (c.Code == 17 && IsPauseItem(s)) continue;
    return c.Code;
  }
  return 0;
}

// Any text that GetCommandType maps to a non-zero code counts.
bool IsCommand(const QString& text) { return GetCommandType(text) > 0; }

// The extension "command" in any case, unless IsContainerItem accepts the path.
bool IsCommandFile(const QString& path) {
  return ExtensionOf(path).compare(u"command", Qt::CaseInsensitive) == 0 && !IsContainerItem(path);
}

// Removes one matching pair of outer quotes: "'a'" gives "a" and "''" gives empty, while mixed
// quotes or a single character are left as they are.
void StripQuotes(QString& text) {
  if (text.size() < 2) return;
  const QChar first = text.front();
  if ((first == u'\'' || first == u'"') && text.back() == first) text = text.mid(1, text.size() - 2);
}

// ------------------------------------------------------ playable extensions

TExtList::TExtList(const QStringList& extensions) : FItems(extensions) {
  // FMaxLength lets Contains reject longer extensions without lowering them.
  for (const QString& e : extensions) {
    FSet.emplace(reinterpret_cast<const char16_t*>(e.utf16()), static_cast<size_t>(e.size()));
    FMaxLength = std::max(FMaxLength, e.size());
  }
}

bool TExtList::Contains(QStringView ext) const {
  // Queries are lower-cased but entries are stored as given, so an entry with capitals would never
  // match; the lists here are all lower case.
  if (ext.isEmpty() || ext.size() > FMaxLength) return false;
  // Lower-case ASCII on the stack: scans call this for every file.
  char16_t buf[32];
  // Short ASCII extensions are lowered in the stack buffer. A non-ASCII character stops the loop,
  // and the Unicode-aware toLower below handles that case.
  if (ext.size() <= static_cast<qsizetype>(std::size(buf))) {
    bool ascii = true;
    for (qsizetype i = 0; i < ext.size() && ascii; ++i) {
      const char16_t c = ext[i].unicode();
      ascii = c < 0x80;
      buf[i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    if (ascii) return FSet.find(std::u16string_view(buf, static_cast<size_t>(ext.size()))) != FSet.end();
  }
  const QString lower = ext.toString().toLower();
  return FSet.find(std::u16string_view(reinterpret_cast<const char16_t*>(lower.utf16()),
                                       static_cast<size_t>(lower.size()))) != FSet.end();
}

const TExtList& AudioExtList() {
  static const TExtList list(ToList(kAudioExts));
  return list;
}

const TExtList& VideoExtList() {
  static const TExtList list(ToList(kVideoExts));
  return list;
}

const TExtList& PlayableExtList() {
  // Relaxed ordering is enough: the flag only chooses between two lists that are already built.
  return gPlayableWithVideo.load(std::memory_order_relaxed) ? PlayableWithVideo() : PlayableWithoutVideo();
}

void BuildPlayableExtList(bool includeVideo) {
  gPlayableWithVideo.store(includeVideo, std::memory_order_relaxed);
}

bool IsExtInList(const QString& path, const TExtList& list) { return list.Contains(ExtensionOf(path)); }

bool IsPlayableFile(const QString& path) { return IsExtInList(path, PlayableExtList()); }

bool IsVideoFile(const QString& path) { return IsExtInList(path, VideoExtList()); }

bool PlayableFileFilter(const QString& path) { return IsPlayableFile(path); }

// Gives "wav/mp3/…|*.wav;*.mp3;…" in list order, duplicates included.
QString GetPlayableFileFilterText() {
  const QStringList& items = PlayableExtList().Items();
  QStringList patterns;
  patterns.reserve(items.size());
  for (const QString& e : items) patterns << QStringLiteral("*.") + e;
  return items.join(u'/') + u'|' + patterns.join(u';');
}

// ---------------------------------------------------------------- weather

QString GetWeatherFileName(int kind) {
  // Kind 2 is the name=value file that the macro expansion reads; any other kind gives an empty
  // name.
  switch (kind) {
    case 0: return DataFolder() + QStringLiteral("Temp/weather.txt");
    case 1: return DataFolder() + QStringLiteral("Temp/weather-tomorrow.txt");
    case 2: return DataFolder() + QStringLiteral("Temp/weather.ini");
    default: return {};
  }
}

QString ExpandWeatherMacros(const QString& text, QChar prefix) {
  QHash<QString, QString> values;
  switch (WeatherCache().Get(GetWeatherFileName(2), values)) {
    case TWeatherCache::wsMissing: return text;
    // With the '?' prefix an unreadable file turns the whole text into "error"; with any other
    // prefix the text is returned unchanged.
    case TWeatherCache::wsUnreadable: return prefix == u'?' ? QStringLiteral("error") : text;
    case TWeatherCache::wsLoaded: break;
  }
  QString result = text;
  // When the prefix does not occur, the text is returned without scanning for names.
  if (!result.contains(prefix)) return result;
  // Which names occur, from one pass over the prefix positions rather than a
  // search per name (this runs for every item). After a replacement the pass
  // runs again, so names formed by the replacement are found as before.
  constexpr size_t kCount = std::size(kWeatherMacros);
  bool present[kCount] = {};
  // Marks which names from index from onward follow some occurrence of the prefix. Earlier flags
  // are left alone because those names are already replaced.
  const auto findPresent = [&](size_t from) {
    std::fill(present + from, present + kCount, false);
    for (qsizetype i = result.indexOf(prefix); i >= 0; i = result.indexOf(prefix, i + 1)) {
      const QStringView rest = QStringView(result).mid(i + 1);
      for (size_t k = from; k < kCount; ++k)
        if (rest.startsWith(QStringView(kWeatherMacros[k]), Qt::CaseInsensitive)) present[k] = true;
    }
  };
  findPresent(0);
  for (size_t k = 0; k < kCount; ++k) {
    if (!present[k]) continue;
    const QString name = QString::fromUtf16(kWeatherMacros[k]);
    // The value key is always "?" plus the name, whatever the prefix, and a name missing from the
    // file is replaced by empty text. Longer names come first in the list, so "temp_f" is replaced
    // before "temp" could match inside it.
    result.replace(prefix + name, values.value((u'?' + name).toCaseFolded()), Qt::CaseInsensitive);
    // A value may hold prefixed names of its own, so the rest of the list is checked again.
    findPresent(k + 1);
  }
  return result;
}

// ----------------------------------------------------------------- masks

QString ExpandFileMask(const QString& mask, bool allowNoEval, bool usePreload, TDateTime dateTime) {
  // With "?noeval", every occurrence of it is removed (in any case) and nothing else is expanded.
  constexpr QStringView kNoEval = u"?noeval";
  if (allowNoEval && mask.contains(kNoEval, Qt::CaseInsensitive)) {
    QString literal = mask;
    literal.remove(kNoEval.toString(), Qt::CaseInsensitive);
    return literal;
  }
  QString s = ExpandWeatherMacros(mask, u'?');

  // A dateTime of 0 means the current time.
  TDateTime t = dateTime != 0 ? dateTime : NowWithTimeZone();
  if (usePreload) {
    if (const TPreloadSettingsSource source = gPreloadSource.load()) {
      const TPreloadSettings p = source();
      // A preload shift that would leave the range leaves t unchanged.
      if (p.Preload) ShiftMs(t, p.PreloadTimeMs);
    }
  }
  // Without a '?' no date offset, macro or "?any" can follow.
  if (!s.contains(u'?')) return s;
  // Offsets run first, because they move the t that the macros then print.
  s = ApplyDateOffsets(s, t);

  s = ReplaceDateMacros(s, t);

  // "?any" is resolved last, so the folder and pattern already carry their dates.
  if (s.contains(u"?any", Qt::CaseInsensitive)) s = ResolveAnyFileMask(s);
  return s;
}

// The folder is everything up to the last '/' of the mask, and the rest, with each "?any" turned
// into "(.*)", becomes the regular expression. It may match anywhere in a name of that folder.
QString ResolveAnyFileMask(const QString& mask) {
  const QString any = QStringLiteral("?any");
  QString result = mask;
  result.remove(any, Qt::CaseInsensitive);

  // With no '/', slash is -1, folder is empty and the current directory is searched.
  const qsizetype slash = mask.lastIndexOf(u'/');
  const QString folder = mask.left(slash + 1);
  QString pattern = mask.mid(slash + 1);
  pattern.replace(any, QStringLiteral("(.*)"), Qt::CaseInsensitive);
  const TAnyPattern re(pattern);
  // A pattern that does not compile gives the mask without "?any", the same result as no match.
  if (!re.Valid()) return result;

  const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
  QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
  // The directory order is arbitrary here; the host's file system lists by
  // name, so sort to give the same file every time.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    // Case-insensitive first, then case-sensitive on ties, so the order is total and the same file
    // wins each time.
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  for (const QString& name : names)
    if (re.Matches(name)) return folder + name;
  return result;
}

// --------------------------------------------------------------- numbers

QString NormalizeBPMText(const QString& text) {
  // Example: "120,4" becomes "120.4" and rounds to "120". Unreadable text or a value that rounds
  // to 0 gives an empty string.
  QString s = text;
  s.replace(u',', u'.');
  const int64_t bpm = DelphiRound(StrToFloatDef(s, 0));
  return bpm == 0 ? QString() : QString::number(bpm);
}

// Example: "+6.5 dB" loses "dB", the spaces and '+' to give 6.5. "-3,2 dB" fails to parse and
// gives 0.
double ParseGainDB(const QString& text) {
  QString s = text;
  s.remove(QStringLiteral("db"), Qt::CaseInsensitive);
  s.remove(u' ');
  s.remove(u'+');
  // Anything after a NUL character is ignored.
  const qsizetype nul = s.indexOf(QChar(0));
  if (nul >= 0) s.truncate(nul);
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  const double gain = StrToFloatDef(QStringView(s).mid(b, e - b), 0);
  // The result is kept within ±100 dB.
  return std::clamp(gain, -100.0, 100.0);
}

// Kind 1 takes ReplayGain_T, else ReplayGain_A; kind 2 the reverse. Any other kind, or two empty
// texts, gives defaultDb and false.
bool GetReplayGainDB(const TPlaylistEntry& entry, int kind, double preAmpDb, double& gainDb,
                     double defaultDb) {
  QString text;
  const TPlaylistEntryExt& ext = entry.Ext();
  if (kind == 1) text = ext.ReplayGain_T.isEmpty() ? ext.ReplayGain_A : ext.ReplayGain_T;
  else if (kind == 2) text = ext.ReplayGain_A.isEmpty() ? ext.ReplayGain_T : ext.ReplayGain_A;
  if (text.isEmpty()) {
    gainDb = defaultDb;
    return false;
  }
  // The pre-amp is added after ParseGainDB clamps, so the sum can go past ±100: "-7.2 dB" with
  // preAmpDb 3 gives -4.2.
  gainDb = ParseGainDB(text) + preAmpDb;
  return true;
}

// 1.5 s gives 1500 ms.
int64_t SecondsToMs(float seconds) { return DelphiRound(static_cast<double>(seconds) * 1000.0); }

// Example: mix 5000, minimum 2000, length 180000, cue-out 170000 adds the 10000 ms cut off the end
// and gives 15000. The result is never below minimumMs.
int32_t CalcMixPoint(int32_t mixPointMs, int32_t minimumMs, int32_t lengthMs, int32_t cueOutMs) {
  int64_t mix = mixPointMs;
  if (cueOutMs > 0 && cueOutMs < lengthMs) mix += static_cast<int64_t>(lengthMs) - cueOutMs;
  return static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(mix, minimumMs), INT32_MIN, INT32_MAX));
}

// ------------------------------------------------------- voice inserts

bool ParseVIParams(const QString& text, TVIParams& params) {
  // Fields are separated by '|': path, position, probability, then optional level, expiration flag
  // and expiry.
  const QStringList parts = text.split(u'|');
  if (parts.size() < 3) return false;
  // Init runs only after the field count is checked, so rejected text leaves params untouched.
  params.Init();
  params.Path = parts[0];
  params.Position = StrToIntDef(parts[1], 0);
  params.Probability = StrToIntDef(parts[2], 100);
  if (parts.size() > 3) params.Level = StrToFloatDef(parts[3], 0);
  // The expiration pair is read only when both fields are present; five fields leave it at Init's
  // values. Only "1" means expiring.
  if (parts.size() > 5) {
    params.Expiration = parts[4] == u"1";
    params.Expires = StrToFloatDef(parts[5], 0);
  }
  return true;
}

// Level is written with one decimal and Expires with eight, so ParseVIParams can read the text
// back.
QString FormatVIParams(const TVIParams& params) {
  // QString::number is locale-free: "." whatever the user's locale.
  return params.Path + u'|' + QString::number(params.Position) + u'|' +
         QString::number(params.Probability) + u'|' + QString::number(params.Level, 'f', 1) + u'|' +
         QString::number(params.Expiration ? 1 : 0) + u'|' + QString::number(params.Expires, 'f', 8);
}

// ----------------------------------------------------------- other texts

QString AppendTimeAgo(const QString& text, const QString& daysWord, const QString& hoursWord,
                      const QString& minutesWord) {
  // Uses the current local time; the overload below takes now explicitly.
  return AppendTimeAgo(text, daysWord, hoursWord, minutesWord, NowWithTimeZone());
}

QString AppendTimeAgo(const QString& text, const QString& daysWord, const QString& hoursWord,
                      const QString& minutesWord, TDateTime now) {
  QString work = text;
  // "\r\n" and a lone '\r' both become '\n'. The result is joined with '\n' and has no final
  // break.
  work.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  work.replace(u'\r', u'\n');
  QStringList lines = work.split(u'\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();  // a final break ends the last line
  const int64_t nowMs = ToMs(now);
  for (QString& line : lines) {
    TDateTime when = 0;
    // Lines that do not parse as a stored date-time, or that are not before now, are left
    // unchanged.
    if (!TryParseStoredDateTime(line, when) || !(when < now)) continue;
    const int64_t agoMs = nowMs - ToMs(when);
    const int64_t days = agoMs / kMsPerDay;
    const int64_t hours = agoMs / 3600000;
    // Example: 50 hours ago gives " (2 <days>)", 30 hours gives " (30 <hours>)", and 90 minutes
    // gives " (90 <minutes>)".
    if (days >= 2) line += QStringLiteral(" (%1 %2)").arg(days).arg(daysWord);
    else if (hours >= 2) line += QStringLiteral(" (%1 %2)").arg(hours).arg(hoursWord);
    else line += QStringLiteral(" (%1 %2)").arg(agoMs / 60000).arg(minutesWord);
  }
  return lines.join(u'\n');
}

namespace {

struct TShowName {
  std::mutex Lock;  // guards Name
  QString Name;
};

TShowName& ShowName() {
  static TShowName showName;
  return showName;
}

}  // namespace

// Returns a copy taken under the lock.
QString GetShowName() {
  TShowName& s = ShowName();
  std::lock_guard lock(s.Lock);
  return s.Name;
}

// Cuts at the first NUL, then trims every character at or below space from both ends: "abc\0junk"
// gives "abc".
QString TrimAtNull(const QString& text) {
  const qsizetype nul = text.indexOf(QChar(0));
  const QStringView s = nul >= 0 ? QStringView(text).left(nul) : QStringView(text);
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  return s.mid(b, e - b).toString();
}

// -------------------------------------------------------- playlist state

const TClassInfo& TPlaylistStateItem::StaticClassInfo() {
  // Registers the persisted fields under the property names that the settings reader and writer
  // use for them.
  static const TClassInfo info =
      MakeClassInfo<TPlaylistStateItem, TCollectionItem>("TPlaylistStateItem", [](auto& b) {
        b.Bool("Played", &TPlaylistStateItem::FPlayed);
        b.Bool("Scheduled", &TPlaylistStateItem::FScheduled);
        b.Int("CueIn", &TPlaylistStateItem::FCueIn);
        b.Int("FadeIn", &TPlaylistStateItem::FFadeIn);
        b.Int("FadeOut", &TPlaylistStateItem::FFadeOut);
        b.Int("CueOut", &TPlaylistStateItem::FCueOut);
        b.Int("Mix", &TPlaylistStateItem::FMix);
        b.Double("Level", &TPlaylistStateItem::FLevel);
      });
  return info;
}

const TClassInfo& TPlaylistState::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TPlaylistState, TSettingsComponent>("TPlaylistState", [](auto& b) {
        b.Collection("C", &TPlaylistState::FC);
      });
  return info;
}

// Any failure clears FC again, so a partly applied state never stays behind.
bool TPlaylistState::LoadFromBytes(const QByteArray& data, QString* error) {
  FC.Clear();
  const auto fail = [&](const QString& reason) {
    FC.Clear();
    if (error) *error = reason;
    return false;
  };
  // Size, class name and item counts are all checked before LoadComponentFromBinary applies
  // anything.
  if (data.size() > kMaxFileSize) return fail(QStringLiteral("file too large (%1 bytes)").arg(data.size()));
  try {
    // The reader bounds every length by what remains; the class and the
    // item count are checked here before anything is applied.
    const settings_tree::TObjectNode root = settings_tree::ParseBinary(data);
    // The class name is compared without regard to case and quoted only up to 64 characters in the
    // message.
    if (root.ClassName.compare(ClassInfo().ClassName(), Qt::CaseInsensitive) != 0)
      return fail(QStringLiteral("unexpected class %1").arg(root.ClassName.left(64)));
    for (const settings_tree::TPropNode& p : root.Props) {
      if (p.Value.Type == settings_tree::vaCollection && p.Value.Items.size() > static_cast<size_t>(kMaxItems))
        return fail(QStringLiteral("too many items (%1)").arg(p.Value.Items.size()));
    }
    // Parses the data a second time, now applying it to this object.
    LoadComponentFromBinary(*this, data);
  } catch (const Exception& e) {
    return fail(e.Message());
  }
  return true;
}

bool TPlaylistState::LoadFromFile(const QString& fileName) {
  FC.Clear();
  QFile file(fileName);
  // A missing file returns false without a log line; every other failure is logged.
  if (!file.exists()) return false;
  QString reason;
  if (!file.open(QIODevice::ReadOnly)) {
    reason = file.errorString();
  } else if (file.size() > kMaxFileSize) {
    reason = QStringLiteral("file too large (%1 bytes)").arg(file.size());
  } else {
    // Reading one byte past the limit lets LoadFromBytes reject a file that grew after the size
    // check, instead of loading a cut copy.
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) reason = file.errorString();
    else if (LoadFromBytes(data, &reason)) return true;
  }
  FC.Clear();
  // KvLog masks any URL credentials in the file name before writing the line.
  KvLog(QStringLiteral("Playlist state ignored: %1: %2").arg(fileName, reason));
  return false;
}
