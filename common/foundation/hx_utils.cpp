/*
 * Gathers helpers shared across the suite: texts for audio error codes, duration formatting,
 * parsing and showing stored date-times, string and buffer conversions, file listing, copying and
 * timestamps, launching programs and help pages, and colour arithmetic. Stored date-times are
 * TDateTime day counts from kEpoch. TryParseStoredDateTime reads the "yyyy-mm-dd hh:nn:ss" text
 * that DateTimeToStoredString writes, and SplitDateTime turns a value back into a date and time of
 * day for display. Moving a file to the trash and starting a program each run on a worker thread:
 * the first is waited for, the second frees itself. CopyDirectory throws only when raiseErrors is
 * set, and CopyToMemoryStream throws on a read error.
 */
#include "foundation/hx_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "foundation/hx_math.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_regularfile.h"
#include "platform/help_viewer.h"
#include "platform/show_in_folder.h"
#include "platform/sound/sound_errors.h"
#include "platform/text_compare.h"
#include "platform/trash.h"

namespace {

// Day 0 of TDateTime; SplitDateTime adds the day count to it, so the value 1.5 is 1899-12-31 at
// 12:00.
const QDate kEpoch(1899, 12, 30);
constexpr int64_t kMsPerDay = 86400000;

// One row of kAudioErrors; GetAudioErrorText scans the rows in order and takes the first row whose
// Code matches.
struct TAudioError {
  int Code;
  const char* Text;
};

// The numbers below 900 are the audio layer's error codes; the engine must
// keep producing exactly these.
constexpr TAudioError kAudioErrors[] = {
    {2, "unable to open the file/invalid server address"},
    {3, "unable to find a free sound driver"},
    {5, "invalid handle"},
    {6, "unsupported sample format"},
    {10, "SSL support is not available"},
    {17, "no audio track present"},
    {19, "illegal type"},
    {20, "illegal parameter, please check settings"},
    {23, "wrong device selected, please check settings"},
    {25, "illegal sample rate"},
    {27, "the stream is not a file stream"},
    {37, "data not available"},
    {39, "a sufficient DirectX version is not installed"},
    {40, "network timeout"},
    {41, "unsupported file format"},
    {42, "unavailable speaker"},
    {44, "codec is not available/supported"},
    {46, "the device is busy"},
    {48, "unsupported protocol"},
    {49, "access is denied"},
    {900, "teaser error"},
    {901, "teaser syntax invalid"},
    {902, "too few upcoming tracks"},
    {1002, "invalid user name/password"},
    {2100, "invalid password"},
    {2101, "missing or invalid SSL certificate"},
    {3002, "hour file not found"},
    {3003, "minute file not found"},
    {4001, "unable to load video playback plugin"},
    {4002, "unable to initialize video playback"},
    {4003, "unable to initialize video media"},
    {4004, "unable to initialize video player"},
};

/// The host's Trim: blanks and control characters at both ends.
QStringView TrimControls(QStringView s) {
  // Any code unit up to U+0020 counts as blank, so tabs, line breaks and NUL are trimmed alike.
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  return s.mid(b, e - b);
}

/// Reads 1 to maxDigits decimal digits at pos.
bool ReadNumber(QStringView s, qsizetype& pos, int minDigits, int maxDigits, int& value) {
  // Reading stops after maxDigits even when more digits follow, leaving pos on the next one. In
  // "123:00" with a limit of 2 it reads 12, and the caller's check for ':' then fails on '3'.
  int digits = 0;
  value = 0;
  while (pos < s.size() && digits < maxDigits && s[pos] >= u'0' && s[pos] <= u'9') {
    value = value * 10 + (s[pos].unicode() - u'0');
    ++pos;
    ++digits;
  }
  return digits >= minDigits;
}

bool Expect(QStringView s, qsizetype& pos, char16_t c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

/// "hh:nn" or "hh:nn:ss" at pos, to the end of s.
bool ReadTime(QStringView s, qsizetype& pos, TDateTime& time) {
  // Seconds are optional and default to 0; each part takes one or two digits, so "7:5" reads as
  // 07:05.
  int h = 0, n = 0, sec = 0;
  if (!ReadNumber(s, pos, 1, 2, h) || !Expect(s, pos, u':') || !ReadNumber(s, pos, 1, 2, n)) return false;
  if (pos < s.size() && (!Expect(s, pos, u':') || !ReadNumber(s, pos, 1, 2, sec))) return false;
  // Anything left after the time, such as a fraction or a zone, rejects the whole text.
  if (pos != s.size() || h > 23 || n > 59 || sec > 59) return false;
  time = EncodeTime(h, n, sec, 0);
  return true;
}

/// The calendar date and time of day of value, to the millisecond, without a
/// detour through a local QDateTime (which would move times in a DST gap).
void SplitDateTime(TDateTime value, QDate& date, QTime& time) {
  // The day count and the time of day are split by magnitude. For -1.25, whole is -1 and the
  // fraction 0.25 gives 06:00, so the result is 1899-12-29 at 06:00, matching how
  // TryParseStoredDateTime builds negative values.
  const double whole = std::trunc(value);
  int64_t ms = DelphiRound(std::fabs(value - whole) * double(kMsPerDay));
  int64_t days = DelphiTrunc(whole);
  // Rounding the fraction can reach a whole day: 1.9999999999 rounds to 86400000 ms. That carries
  // one day away from zero and leaves midnight.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value >= 0 ? 1 : -1;
  }
  date = kEpoch.addDays(days);
  time = QTime::fromMSecsSinceStartOfDay(int(ms));
}

/// The locale's long time format without the time zone, which the host's
/// long time never shows.
QString LongTimeFormatWithoutZone(const QLocale& locale) {
  const QString fmt = locale.timeFormat(QLocale::LongFormat);
  QString out;
  bool quoted = false;
  // An apostrophe toggles quoting, so a quoted 't' is kept and only the unquoted zone letter is
  // dropped. simplified() then removes the blank left behind, so "HH:mm:ss t" becomes "HH:mm:ss".
  for (QChar c : fmt) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out.append(c);
  }
  return out.simplified();
}

QString DirCopyMessage(int code, const QString& source, const QString& target) {
  return QStringLiteral("Code %1. Cannot copy \"%2\" to \"%3\"").arg(code).arg(source, target);
}

QString WithDelimiter(const QString& path) { return path.endsWith(u'/') ? path : path + u'/'; }

// Lists the files of folder, hidden ones included, sorted by name, then descends into its
// subfolders; folders reached through links are skipped. An empty filter accepts every file.
void ListFilesIn(const QString& folder, bool recursive, const TFileFilter& filter, QStringList& list) {
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    const QString path = dir.filePath(name);
    if (!filter || filter(path)) list << path;
  }
  if (!recursive) return;
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
    ListFilesIn(dir.filePath(name), true, filter, list);
}

}  // namespace

// ---- Texts ----

QString GetAudioErrorText(int code, bool appendCode) {
  // Unknown codes keep this text; with appendCode, code 41 gives "unsupported file format (41)".
  QString text = QStringLiteral("No description");
  for (const TAudioError& e : kAudioErrors)
    if (e.Code == code) {
      text = QString::fromLatin1(e.Text);
      break;
    }
  if (appendCode) text += QStringLiteral(" (%1)").arg(code);
  return text;
}

QString GetAudioFileErrorText(const QString& fileName, int code, bool appendCode) {
  // For a failed open, a missing, non-regular or unreadable file returns CheckReadableFile's
  // reason without the code. Only a readable file falls back to the table.
  if (code == seFileOpen)
    if (const QString why = CheckReadableFile(fileName); !why.isEmpty()) return why;
  return GetAudioErrorText(code, appendCode);
}

QString FormatDurationMs(const QString& daysSuffix, bool forceHours, int64_t ms) {
  // Hours wrap at 24 once days are shown: 90061000 ms is one day and 1:01:01, giving "1" +
  // daysSuffix + " 1:01:01".
  if (ms < 0) return QStringLiteral("error");
  const int64_t s = ms / 1000;
  const int64_t days = s / 86400;
  const int hours = int(s / 3600 % 24), minutes = int(s / 60 % 60), seconds = int(s % 60);
  if (days > 0)
    return QString::number(days) + daysSuffix +
           QString::asprintf(" %d:%.2d:%.2d", hours, minutes, seconds);
  if (hours > 0 || forceHours) return QString::asprintf("%d:%.2d:%.2d", hours, minutes, seconds);
  return QString::asprintf("%.2d:%.2d", minutes, seconds);
}

QString FormatDurationTenths(int64_t ms) {
  if (ms == 0) return QStringLiteral("00:00.0");
  const int64_t s = ms / 1000;
  // Tenths are cut, not rounded, and hours never wrap into days: 3723450 ms gives "1:02:03.4".
  const int tenths = int(ms % 1000 / 100);
  const int64_t hours = s / 3600;
  const int minutes = int(s / 60 % 60), seconds = int(s % 60);
  if (hours > 0) return QString::asprintf("%lld:%.2d:%.2d.%0d", static_cast<long long>(hours), minutes, seconds, tenths);
  return QString::asprintf("%.2d:%.2d.%0d", minutes, seconds, tenths);
}

bool TryParseStoredDateTime(const QString& text, TDateTime& value) {
  const QStringView s = TrimControls(text);
  if (s.isEmpty()) return false;
  qsizetype pos = 0;
  // The '-' decides the form: without one the text must be a time alone, read as a fraction of day
  // 0.
  if (s.indexOf(u'-') < 0) {  // a time alone
    TDateTime t = 0;
    if (!ReadTime(s, pos, t)) return false;
    value = t;
    return true;
  }
  // The year takes exactly four digits and month and day one or two; QDate::isValid rejects a date
  // such as 2023-02-30.
  int y = 0, m = 0, d = 0;
  if (!ReadNumber(s, pos, 4, 4, y) || !Expect(s, pos, u'-') || !ReadNumber(s, pos, 1, 2, m) ||
      !Expect(s, pos, u'-') || !ReadNumber(s, pos, 1, 2, d) || !QDate::isValid(y, m, d))
    return false;
  const TDateTime date = EncodeDate(y, m, d);
  TDateTime time = 0;
  // After the day, only one or more spaces followed by a time are accepted.
  if (pos < s.size()) {
    if (s[pos] != u' ') return false;
    while (pos < s.size() && s[pos] == u' ') ++pos;
    if (!ReadTime(s, pos, time)) return false;
  }
  // Before the epoch the time of day still counts forward from midnight.
  value = date >= 0 ? date + time : date - time;
  return true;
}

QString StoredDateTimeToDisplay(const QString& text) {
  TDateTime v = 0;
  if (!TryParseStoredDateTime(text, v)) return {};
  QDate date;
  QTime time;
  SplitDateTime(v, date, time);
  const QLocale locale;
  return locale.toString(date, QLocale::ShortFormat) + u' ' +
         locale.toString(time, LongTimeFormatWithoutZone(locale));
}

QString StoredDateToMonthDay(const QString& text) {
  TDateTime v = 0;
  if (!TryParseStoredDateTime(text, v)) return {};
  QDate date;
  QTime time;
  SplitDateTime(v, date, time);
  const QLocale locale;
  // Gives a short month name and the day with two digits, so day 5 becomes "05"; the year and the
  // time are dropped.
  return locale.monthName(date.month(), QLocale::ShortFormat) + u' ' +
         QString::asprintf("%.2d", date.day());
}

QString DateTimeToStoredString(TDateTime value) {
  QDate date;
  QTime time;
  SplitDateTime(value, date, time);
  // Milliseconds are dropped; with a four-digit year the result parses back through
  // TryParseStoredDateTime.
  return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", date.year(), date.month(), date.day(),
                           time.hour(), time.minute(), time.second());
}

QString StripAmpersands(const QString& text) {
  QString s = text;
  s.remove(u'&');
  return s;
}

int CompareTextLinguistic(const QString& a, const QString& b) { return LinguisticCompare(a, b); }

int CompareTextLogical(const QString& a, const QString& b) { return LogicalCompare(a, b); }

QString RemoveInvalidFileNameChars(const QString& text) {
  // std::size counts the terminating NUL, so size - 1 keeps find from matching NUL characters in
  // text, which are kept.
  static constexpr char16_t kInvalid[] = u"\"*/:<>?\\|";
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (!std::char_traits<char16_t>::find(kInvalid, std::size(kInvalid) - 1, c.unicode())) out.append(c);
  return out;
}

void RemoveEmptyLines(QStringList& list) {
  // Lines made only of blanks or control characters are removed, as well as empty ones.
  list.removeIf([](const QString& s) { return TrimControls(s).isEmpty(); });
}

void ShuffleStrings(QStringList& list) {
  // Each position from the end swaps with a random one at or before it, so every order has the
  // same chance.
  for (qsizetype i = list.size() - 1; i >= 1; --i)
    list.swapItemsAt(i, qsizetype(QRandomGenerator::global()->bounded(quint64(i) + 1)));
}

// The position is 1-based. lastIndexOf gives -1 when sub is absent, so that case returns 0, the
// same as an empty sub.
int LastPos(const QString& sub, const QString& text) {
  if (sub.isEmpty()) return 0;
  return int(text.lastIndexOf(sub) + 1);
}

void StrToAnsiBuf(const QString& text, char* buffer, int max, int codePage) {
  VERIFY_OR_DEBUG_ASSERT(buffer != nullptr && max >= 0) { return; }
  // The buffer must hold max + 1 bytes. The terminator is written only when the text leaves room,
  // so a full field has none.
  const qsizetype field = qsizetype(max) + 1;
  auto encoder = std::make_unique<TCodePageEncoder>(codePage);
  if (!encoder->IsValid()) encoder = std::make_unique<TCodePageEncoder>(kDefaultAnsiCodePage);
  qsizetype written = 0;
  QByteArray piece;
  // Whole characters only: a character that does not fit ends the field
  // rather than being cut, so a multi-byte code page cannot overrun it.
  for (qsizetype pos = 0; pos < text.size() && written < field;) {
    piece.clear();
    const qsizetype used = encoder->EncodeChar(text, pos, piece);
    // With max 3 the field is 4 bytes: three one-byte characters take 3, a following two-byte
    // character would need 5, so copying stops and buffer[3] gets the terminator. A used count of
    // 0 also stops.
    if (used == 0 || written + piece.size() > field) break;
    std::memcpy(buffer + written, piece.constData(), size_t(piece.size()));
    written += piece.size();
    pos += used;
  }
  if (written < field) buffer[written] = '\0';
}

void StrToWideBuf(const QString& text, char16_t* buffer, int max) {
  VERIFY_OR_DEBUG_ASSERT(buffer != nullptr && max >= 0) { return; }
  // Copies at most max + 1 UTF-16 units and, as in StrToAnsiBuf, adds a terminator only when fewer
  // were copied.
  const qsizetype field = qsizetype(max) + 1;
  const qsizetype n = std::min(text.size(), field);
  std::memcpy(buffer, text.utf16(), size_t(n) * sizeof(char16_t));
  if (n < field) buffer[n] = u'\0';
}

// ---- Files, folders, processes ----

std::unique_ptr<QBuffer> CopyToMemoryStream(QIODevice* stream) {
  if (!stream) return nullptr;
  auto result = std::make_unique<QBuffer>();
  result->open(QIODevice::ReadWrite);
  // A seekable stream is rewound, so the copy holds all of it whatever its position; a sequential
  // one is read from where it stands.
  if (!stream->isSequential() && !stream->seek(0)) throw EReadError(QStringLiteral("Stream read error"));
  // Reads in 1 MiB blocks until read returns 0; a negative count throws.
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = stream->read(block.data(), block.size());
    if (n < 0) throw EReadError(QStringLiteral("Stream read error"));
    if (n == 0) break;
    result->write(block.constData(), n);
  }
  result->seek(0);
  return result;
}

int64_t FileSizeOf(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives 0, the same as an empty one.
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return f.size();
}

namespace {

/// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so February's leap day falls at its end and doy needs no leap
  // test; an era is 400 years of 146097 days. For 1970-01-01: y is 1969, era 4, yoe 369, doy 306,
  // doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

/// A file time as the host keeps it (local time, days since 1899-12-30, to
/// the millisecond), from the C library's local time: the tag cache asks
/// for one per file, and a QDateTime conversion costs more than the stat.
TDateTime LocalFileTime(const timespec& t) {
  const qint64 ms = qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  tm local{};
  const time_t sec = t.tv_sec;
  // Times before 1970, a failed conversion and a leap second (tm_sec of 60) take the slower
  // QDateTime path.
  if (t.tv_sec < 0 || !localtime_r(&sec, &local) || local.tm_sec > 59)
    return DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(ms));
  // kEpochDays is -25569, so a file time on 1970-01-01 gives day 25569.
  static const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
  const double days = double(DaysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday)) -
                             kEpochDays);
  // The local wall-clock time plus the milliseconds of tv_nsec; ms above is used only on the
  // fallback path.
  const int64_t msOfDay = (int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 + t.tv_nsec / 1000000;
  return days + double(msOfDay) / 86400000.0;
}

}  // namespace

TDateTime FileWriteTimeOf(const timespec& mtime) { return LocalFileTime(mtime); }

bool GetFileWriteTime(const QString& path, TDateTime& writeTime, bool& isFile) {
  struct stat st;
  writeTime = 0;
  isFile = false;
  // stat follows links, so isFile describes the target. An empty path or a failed stat returns
  // false with writeTime 0 and isFile false.
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  writeTime = LocalFileTime(st.st_mtim);
  isFile = S_ISREG(st.st_mode);
  return true;
}

TDateTime GetFileWriteTime(const QString& path) {
  TDateTime writeTime = 0;
  bool isFile = false;
  (void)GetFileWriteTime(path, writeTime, isFile);
  return writeTime;
}

void ListFiles(const QString& folder, bool recursive, const TFileFilter& filter, QStringList& list) {
  // The list is cleared first, so a missing or non-folder path leaves it empty.
  list.clear();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  ListFilesIn(folder, recursive, filter, list);
}

bool SamePath(const QString& a, const QString& b) {
  // The paths are compared as text after both are made absolute and cleaned of . and ..; links are
  // not resolved and case counts.
  return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

QString GetSpecialFolderPath(int folderId) { return ShellFolderPath(folderId); }

bool CopyDirectory(const QString& source, const QString& target, bool overwrite, bool raiseErrors) {
  const QString src = WithDelimiter(source), dst = WithDelimiter(target);
  // A source that is not a folder counts as success, with nothing copied.
  if (!QFileInfo(src).isDir()) return true;
  // errno is cleared so that only an error set by mkpath itself is reported; if mkpath sets none,
  // EACCES is used.
  errno = 0;
  if (!QDir().mkpath(dst)) {
    // The target folder missing is a failure too, not an empty success.
    const int code = errno != 0 ? errno : EACCES;
    if (raiseErrors) throw EDirCopyException(DirCopyMessage(code, src, dst));
    return false;
  }
  bool result = true;
  const QFileInfoList entries =
      QDir(src).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (entry.isDir()) {
      if (entry.isSymLink()) continue;  // never followed: it may loop or lead out of the tree
      // A failed subfolder has raised already when errors are raised.
      if (!CopyDirectory(src + name, dst + name, overwrite, raiseErrors)) result = false;
      continue;
    }
    const QString from = src + name, to = dst + name;
    struct stat st;
    // lstat sees any entry at the target, even a dangling link, so without overwrite that entry is
    // left alone.
    if (!overwrite && ::lstat(QFile::encodeName(to).constData(), &st) == 0) continue;
    // Replacing renames a fresh copy over the target, so a read-only target
    // needs no attribute change first.
    const int code = CopyFileReplacing(from, to);
    // Without raiseErrors the loop goes on after a failure, so every entry is still tried.
    if (code != 0) {
      if (raiseErrors) throw EDirCopyException(DirCopyMessage(code, from, to));
      result = false;  // one failed entry fails the whole copy
    }
  }
  return result;
}

TDeleteFileToRecycleBinThrd::TDeleteFileToRecycleBinThrd(const QString& path)
    : THxThread(true, QStringLiteral("DeleteWorkerThread")), FPath(path) {
  // Stays a failure if Execute() ends by an exception.
  SetReturnValue(EIO);
}

// Waits for Execute, which reads FPath, before the members go, as THxThread requires of derived
// classes.
TDeleteFileToRecycleBinThrd::~TDeleteFileToRecycleBinThrd() { TerminateAndWait(); }

void TDeleteFileToRecycleBinThrd::Execute() { SetReturnValue(MoveToTrash(FPath)); }

// Blocks until the worker ends and returns its value, which stays EIO if Execute threw.
int DeleteFileToRecycleBin(const QString& path) {
  TDeleteFileToRecycleBinThrd thread(path);
  thread.Start();
  return thread.WaitFor();
}

int ShellMoveFiles(const QString& source, const QString& target, QObject* owner, int operation) {
  return RunFileOperation(operation, source, target, owner, QStringLiteral("Moving..."));
}

bool OpenFolderAndSelectFile(const QString& path) { return ShowInFolder(path); }

void ShowFileInExplorer(QObject* /*owner*/, const QString& path) { ShowInFolder(path); }

void StartProcess(const QString& commandLine, TProcessHandle* process, QString& errorText) {
  // A blank command line returns at once, leaving errorText as the caller passed it.
  if (TrimControls(commandLine).isEmpty()) return;
  errorText.clear();
  TProcessHandle child;
  const int code = SpawnProcess(SplitWindowsCommandLine(commandLine), child);
  if (code == 0) {
    if (process) *process = std::move(child);
    return;  // otherwise child's handle is closed here and the child reaped later
  }
  errorText = QStringLiteral("System Error.  Code: ") + QString::number(code) + QStringLiteral(".\n") +
              SysErrorMessage(code);
}

void StartProgramThrd(const QString& commandLine) {
  THxThread* thread = THxThread::CreateAnonymousThread(
      [commandLine] {
        QString ignored;
        StartProcess(commandLine, nullptr, ignored);
      },
      QStringLiteral("StartProgramThread"));
  try {
    thread->Start();
  } catch (...) {
    delete thread;  // never ran, so it cannot free itself
    throw;
  }
}

uint64_t TickCount64() {
  struct timespec ts;
  // CLOCK_BOOTTIME keeps counting while the system is suspended, so the milliseconds since boot
  // never go backwards.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void ShowHelpTopic(const QString& helpFileAndTopic) {
  // The argument is "file::topic#fragment": "docs/app.hlp::\intro\start.htm#top" opens
  // intro/start.htm in an "app" folder beside app.hlp, at fragment "top".
  const qsizetype sep = helpFileAndTopic.indexOf(QStringLiteral("::"));
  const QString file = sep < 0 ? helpFileAndTopic : helpFileAndTopic.left(sep);
  QString topic = sep < 0 ? QString() : helpFileAndTopic.mid(sep + 2);
  topic.replace(u'\\', u'/');
  QString fragment;
  if (const qsizetype hash = topic.indexOf(u'#'); hash >= 0) {
    fragment = topic.mid(hash + 1);
    topic.truncate(hash);
  }
  while (topic.startsWith(u'/')) topic.remove(0, 1);
  // Because leading slashes are stripped, the topic stays under that folder; with no topic,
  // index.htm is opened.
  if (topic.isEmpty()) topic = QStringLiteral("index.htm");
  const QFileInfo help(file);
  const QString page = help.absolutePath() + u'/' + help.completeBaseName() + u'/' + topic;
  // A missing page is reported in a message box, and nothing is opened.
  if (!QFileInfo(page).isFile()) {
    MyMessageBox(QStringLiteral("The help page \"%1\" was not found.").arg(page), QStringLiteral("Help"),
                 MB_ICONINFORMATION);
    return;
  }
  QUrl url = QUrl::fromLocalFile(page);
  if (!fragment.isEmpty()) url.setFragment(fragment);
  ShowHelpPage(url);
}

// ---- Numbers and colours ----

float DBToAmplitude(float db) { return float(DbToFactor(db)); }

float ColorLuminance(TColor color) {
  const uint32_t rgb = ColorToRgb(color);
  // Weights the low byte 0.2126, the middle 0.7152 and the high 0.0722, so the result runs from 0
  // to 255.
  return 0.2126f * float(rgb & 0xFF) + 0.7152f * float((rgb >> 8) & 0xFF) + 0.0722f * float((rgb >> 16) & 0xFF);
}

TColor ScaleColorBrightness(TColor color, double factor) {
  const uint32_t rgb = ColorToRgb(color);
  uint32_t out = 0;
  // Each of the three low bytes becomes c + c * factor, rounded and clamped: with factor 0.5, 100
  // gives 150 and 200 gives 255, and factor -1 gives 0. Any higher bits are dropped.
  for (int shift = 0; shift <= 16; shift += 8) {
    const double c = double((rgb >> shift) & 0xFF);
    const int64_t scaled = std::clamp<int64_t>(DelphiRound(c + c * factor), 0, 255);
    out |= uint32_t(scaled) << shift;
  }
  return TColor(out);
}
