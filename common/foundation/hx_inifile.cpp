/*
 * Reads and writes INI files under the host's rules. DecodeText and EncodeText turn whole files
 * into text and back, choosing the encoding from a byte-order mark. TMemIniFile splits that text
 * into a preamble and sections of entries that keep their original lines, answers reads from this
 * model, and writes it back through a temporary file. TIniFile holds only a file name: each read
 * parses a fresh TMemIniFile, and each write runs Modify, which locks the folder, reads again,
 * applies one change and replaces the file only when the bytes differ. WriteFileUnlocked must run
 * under a TFolderLock, which UpdateFile and Modify take.
 */
#include "foundation/hx_inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/hx_regularfile.h"

namespace {

// Windows-1252 at 0x80..0x9F; every other byte is its Latin-1 code point. The
// five bytes the code page leaves undefined map to the C1 controls of the same
// number, as the host's platform does, so any byte survives a round trip.
// Private until the shared iconv conversion lands; then switch to that one.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte becomes one character, so the result has exactly size characters: bytes 0x80 to 0x9F
// come from kCp1252High at index byte minus 0x80, and every other byte is taken as its Latin-1
// code point.
QString DecodeCp1252(const char* data, qsizetype size) {
  QString out(size, Qt::Uninitialized);
  QChar* dst = out.data();
  for (qsizetype i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    dst[i] = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
  }
  return out;
}

// Inverse of DecodeCp1252 for one code point: below 0x80, or from 0xA0 to 0xFF, it is its own
// byte; otherwise the table is searched and index i gives byte 0x80 + i, and a code point found
// nowhere becomes '?'.
char EncodeCp1252Char(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

// Pairs bytes into UTF-16 code units in the given byte order, without checking surrogates; bytes
// 41 00 read little-endian give U+0041, and 5 bytes give 2 units with the fifth byte ignored.
QString DecodeUtf16(const char* data, qsizetype size, bool bigEndian) {
  const qsizetype units = size / 2;  // a lone last byte is no character
  QString out(units, Qt::Uninitialized);
  QChar* dst = out.data();
  for (qsizetype i = 0; i < units; ++i) {
    const auto a = static_cast<unsigned char>(data[2 * i]);
    const auto b = static_cast<unsigned char>(data[2 * i + 1]);
    dst[i] = QChar(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  return out;
}

// The host's Trim: every character up to the blank counts as space, so a tab
// or a stray control character around a value never reaches the caller.
QString TrimIni(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && s.at(b).unicode() <= ' ') ++b;
  while (e > b && s.at(e - 1).unicode() <= ' ') --e;
  // Returns s itself when there is nothing to cut; a tab, then 'a', then a 0x01 control trims to
  // 'a'.
  return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

// Case-insensitive equality, used for every comparison of section and key names.
bool Same(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A line of only blanks and control characters counts as blank, the same way TrimIni sees it.
bool IsBlankLine(const QString& line) { return TrimIni(line).isEmpty(); }

// Either CR or LF counts, because LoadFromBytes ends a line at either one.
bool HasLineBreak(const QString& s) {
  return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

// Accepts the trimmed text as an optional sign, an optional '$' or '0x'/'0X' prefix, then at least
// one digit. Any other character, no digits, or a value beyond 32 bits returns false and leaves
// result untouched.
bool ParseInteger(const QString& text, int* result) {
  const QString s = TrimIni(text);
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
    negative = s[i] == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == QLatin1Char('0') &&
             (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  // Nothing is left after the sign and prefix: '', '-', '$' and '0x' all fail, while '0' alone
  // reads as decimal zero.
  if (i >= s.size()) return false;
  quint64 value = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value * static_cast<quint64>(base) + static_cast<quint64>(digit);
    // Checked after every digit, so value stays below 2^36 and the 64-bit accumulator cannot wrap;
    // '$100000000' fails on its ninth digit.
    if (value > 0xFFFFFFFFull) return false;
  }
  if (base == 16) {
    // Hexadecimal covers the 32 bits (colours such as $1FFFFFFF or $FFFFFFFF).
    auto bits = static_cast<quint32>(value);
    // A sign on a hexadecimal value negates the 32-bit pattern: '-$1' gives 0xFFFFFFFF, which is
    // -1, the same result as '$FFFFFFFF'.
    if (negative) bits = 0u - bits;
    *result = static_cast<int>(bits);
    return true;
  }
  // Decimal keeps the signed range: '-2147483648' passes with magnitude 0x80000000, while
  // '2147483648' fails.
  if (negative ? value > 0x80000000ull : value > 0x7FFFFFFFull) return false;
  *result = negative ? static_cast<int>(-static_cast<qint64>(value)) : static_cast<int>(value);
  return true;
}

/// Serialises INI writes between our own processes and threads. The lock is on
/// the folder, not on the file: the file is replaced by a rename, so a lock on
/// its inode would not be seen by whoever opens the new one.
class TFolderLock {
public:
  // Opens the folder read-only only to hold the lock. A second TFolderLock on the same folder
  // opens its own descriptor and so waits until the first is destroyed, even inside one process.
  explicit TFolderLock(const QString& filePath) {
    const QByteArray dir = QFile::encodeName(QFileInfo(filePath).absolutePath());
    FFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0) return;  // a missing folder: the write fails on its own
    // Waits again when a signal interrupts the wait.
    while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TFolderLock() {
    // Closing the descriptor releases the flock lock.
    if (FFd >= 0) ::close(FFd);
  }
  // Not copyable: a copy would close the same descriptor twice.
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

private:
  // Stays -1 when the folder could not be opened, and the destructor then closes nothing.
  int FFd = -1;
};

}  // namespace

// Gives the same marks DecodeText recognises; SaveToBytes puts this mark in front of the text.
QByteArray TextEncodingBom(TTextEncoding encoding) {
  switch (encoding) {
    case teUtf8: return QByteArray("\xEF\xBB\xBF", 3);
    case teUtf16LE: return QByteArray("\xFF\xFE", 2);
    case teUtf16BE: return QByteArray("\xFE\xFF", 2);
    case teAnsi: break;
  }
  return {};
}

// The UTF-16 branch writes each QString code unit in the chosen byte order, so a surrogate pair
// stays two units; 'A' gives 41 00 little-endian and 00 41 big-endian.
QByteArray EncodeText(const QString& text, TTextEncoding encoding) {
  switch (encoding) {
    case teUtf8: return text.toUtf8();
    case teUtf16LE:
    case teUtf16BE: {
      const bool big = encoding == teUtf16BE;
      QByteArray out(text.size() * 2, Qt::Uninitialized);
      char* dst = out.data();
      for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        dst[2 * i] = static_cast<char>(big ? u >> 8 : u & 0xFF);
        dst[2 * i + 1] = static_cast<char>(big ? u & 0xFF : u >> 8);
      }
      return out;
    }
    case teAnsi: break;
  }
  // teAnsi goes through toUcs4, so a character outside the Basic Multilingual Plane is one code
  // point and becomes a single '?', not two.
  QByteArray out;
  out.reserve(text.size());
  for (const char32_t c : text.toUcs4()) out.append(EncodeCp1252Char(c));
  return out;
}

// A byte-order mark wins over fallback even when the caller forced an encoding. UTF-8 is tested
// first, then the two UTF-16 marks, and the mark's bytes are skipped before decoding.
QString DecodeText(const QByteArray& bytes, TTextEncoding fallback, TTextEncoding* detected) {
  TTextEncoding enc = fallback;
  qsizetype skip = 0;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    enc = teUtf8;
    skip = 3;
  } else if (bytes.startsWith("\xFF\xFE")) {
    enc = teUtf16LE;
    skip = 2;
  } else if (bytes.startsWith("\xFE\xFF")) {
    enc = teUtf16BE;
    skip = 2;
  }
  // detected receives the encoding actually used, which is fallback when no mark was found.
  if (detected) *detected = enc;
  const char* data = bytes.constData() + skip;
  const qsizetype size = bytes.size() - skip;
  switch (enc) {
    case teUtf8: {
      // fromUtf8 would also swallow a second mark that is part of the text.
      QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
      return utf8.decode(QByteArrayView(data, size));
    }
    case teUtf16LE: return DecodeUtf16(data, size, false);
    case teUtf16BE: return DecodeUtf16(data, size, true);
    case teAnsi: break;
  }
  // With no mark and a teAnsi fallback, every byte maps to a character, so this path never fails.
  return DecodeCp1252(data, size);
}

// --- TMemIniFile -------------------------------------------------------------

TMemIniFile::TMemIniFile(const QString& fileName, TIniValueMode mode)
    : TMemIniFile(fileName, false, teAnsi, mode) {}

TMemIniFile::TMemIniFile(const QString& fileName, TTextEncoding encoding, TIniValueMode mode)
    : TMemIniFile(fileName, true, encoding, mode) {}

// Both public constructors delegate here; forced tells LoadFromBytes whether FEncoding is the
// caller's choice or must be taken from the file.
TMemIniFile::TMemIniFile(const QString& fileName, bool forced, TTextEncoding encoding,
                         TIniValueMode mode)
    : FFileName(fileName), FEncoding(encoding), FForcedEncoding(forced), FMode(mode) {
  // Loading here means an unreadable file throws during construction; Snapshot and Modify catch
  // that to choose between an empty result and a failed write.
  Load();
}

void TMemIniFile::Load() {
  // An empty name or a missing file leaves the document empty without touching the disk; Snapshot
  // passes an empty name for that reason.
  if (FFileName.isEmpty() || !QFileInfo::exists(FFileName)) return;
  // A FIFO or device in the file's place is refused, never waited on.
  QByteArray bytes;
  // ReadRegularFile returns an error number, 0 on success; EIO becomes EReadError and every other
  // error becomes EFOpenError, and both belong to EStreamError.
  if (const int err = ReadRegularFile(FFileName, bytes)) {
    if (err == EIO)
      throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(FFileName, FileErrorText(err)));
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(FFileName, FileErrorText(err)));
  }
  LoadFromBytes(bytes);
}

void TMemIniFile::LoadFromBytes(const QByteArray& bytes) {
  TTextEncoding detected = teAnsi;
  // When not forced, the fallback is teAnsi and FEncoding takes what the file held. When forced, a
  // mark in the file still decides the decoding, but FEncoding keeps the caller's value for the
  // next write.
  const QString text = DecodeText(bytes, FForcedEncoding ? FEncoding : teAnsi, &detected);
  if (!FForcedEncoding) FEncoding = detected;
  // Clear runs after decoding and also resets the cached section index, because old indices mean
  // nothing in the new document.
  Clear();

  // Classifies one raw line: the original text is always kept in Line, and only the trimmed copy t
  // is inspected.
  auto addLine = [this](const QString& line) {
    const QString t = TrimIni(line);
    if (t.startsWith(QLatin1Char('['))) {
      const qsizetype close = t.indexOf(QLatin1Char(']'));
      // A ']' anywhere after the '[' makes a section: '[ Main ] tail' is named Main and '[]' gets
      // an empty name, while '[Main' without a ']' stays an ordinary line that holds no key.
      if (close > 0) {
        FSections.push_back(TSection{TrimIni(t.mid(1, close - 1)), line, {}});
        return;
      }
    }
    TEntry e{line, {}, {}};
    // Lines before the first section, comment lines and stray '[' lines never become keys.
    if (!FSections.empty() && !t.startsWith(QLatin1Char(';')) && !t.startsWith(QLatin1Char('['))) {
      const qsizetype eq = t.indexOf(QLatin1Char('='));
      // eq > 0 means the key part is not empty, so '=x' holds no key. ' a = b ' stores key a and
      // value b, while Line keeps the spacing.
      if (eq > 0) {
        e.Key = TrimIni(t.left(eq));
        if (!e.Key.isEmpty()) e.Value = TrimIni(t.mid(eq + 1));
      }
    }
    (FSections.empty() ? FPreamble : FSections.back().Entries).push_back(std::move(e));
  };

  // CR LF, LF and a lone CR all end a line; the last line needs no end.
  qsizetype start = 0;
  const qsizetype n = text.size();
  // Each terminator ends a line, and CR LF counts as one break: 'a\r\nb\rc\n' yields a, b and c
  // with no empty fourth line, while '\n\n' yields two empty lines.
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    addLine(text.mid(start, i - start));
    if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  // Text after the last break is the last line; empty text yields no lines at all.
  if (start < n) addLine(text.mid(start));
}

// Every line ends with CR LF, the last one included, so a file read with LF or CR breaks, or
// without a final break, comes out with CR LF throughout.
QByteArray TMemIniFile::SaveToBytes() const {
  static const QString kCrLf = QStringLiteral("\r\n");
  QString text;
  for (const TEntry& e : FPreamble) text += e.Line + kCrLf;
  for (const TSection& s : FSections) {
    text += s.Line + kCrLf;
    for (const TEntry& e : s.Entries) text += e.Line + kCrLf;
  }
  return TextEncodingBom(FEncoding) + EncodeText(text, FEncoding);
}

void TMemIniFile::UpdateFile() {
  // The lock is held until the write has renamed the file over the target.
  TFolderLock lock(FFileName);
  WriteFileUnlocked();
}

// Must run under a TFolderLock. Modify calls it directly because it already holds the lock, and
// taking a second lock on the folder would wait on the first.
void TMemIniFile::WriteFileUnlocked() {
  // QSaveFile writes a temporary file beside the target, syncs it and renames
  // it over the target; the old file stays whole until that rename. It would
  // rename over a device node or FIFO as well, so those are refused first.
  if (CheckRegularOrMissing(FFileName) == kErrNotRegularFile)
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(FFileName, FileErrorText(kErrNotRegularFile)));
  // If anything throws before commit, the target stays as it was, because QSaveFile discards the
  // uncommitted temporary file.
  QSaveFile f(FFileName);
  if (!f.open(QIODevice::WriteOnly))
    throw EFCreateError(
        QStringLiteral("Cannot create file \"%1\". %2").arg(FFileName, f.errorString()));
  const QByteArray bytes = SaveToBytes();
  // A short write and a failed commit both count as a write failure.
  if (f.write(bytes) != bytes.size() || !f.commit())
    throw EWriteError(
        QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, f.errorString()));
}

// Runs on every read and never stores its result, so Value in memory keeps its quotes.
QString TMemIniFile::Unquote(const QString& value) const {
  switch (FMode) {
    case ivmProfileString:
      // The same quote must stand at both ends: 'a' and "a" lose them, while 'a" and a lone quote
      // are returned as they are.
      if (value.size() >= 2) {
        const QChar q = value.front();
        if ((q == QLatin1Char('"') || q == QLatin1Char('\'')) && value.back() == q)
          return value.mid(1, value.size() - 2);
      }
      return value;
    // The two ends are handled separately, so a lone apostrophe gives an empty string and 'abc
    // without a closing one gives abc.
    case ivmApostrophes: {
      QString v = value;
      if (v.startsWith(QLatin1Char('\''))) v.remove(0, 1);
      if (v.endsWith(QLatin1Char('\''))) v.chop(1);
      return v;
    }
    case ivmRaw: break;
  }
  return value;
}

int TMemIniFile::FindSection(const QString& section) const {
  // Checks the cache first. The bounds test guards against a stale index, and a hit still needs
  // the name to match.
  if (FLastSection >= 0 && static_cast<size_t>(FLastSection) < FSections.size() &&
      Same(FSections[static_cast<size_t>(FLastSection)].Name, section))
    return FLastSection;
  // Scans in order for the first match, whose index becomes the cache.
  for (size_t i = 0; i < FSections.size(); ++i)
    if (Same(FSections[i].Name, section)) return FLastSection = static_cast<int>(i);
  return -1;
}

int TMemIniFile::FindKey(const TSection& section, const QString& key) {
  for (size_t i = 0; i < section.Entries.size(); ++i) {
    const TEntry& e = section.Entries[i];
    // Lines without a key are skipped, so an empty key never matches a comment or blank line; the
    // first matching key wins.
    if (!e.Key.isEmpty() && Same(e.Key, key)) return static_cast<int>(i);
  }
  return -1;
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(const QString& section,
                                                  const QString& key) const {
  // The pointer returned points into FSections and is only good until the next write adds or
  // removes lines.
  const int s = FindSection(section);
  if (s < 0) return nullptr;
  const int k = FindKey(FSections[static_cast<size_t>(s)], key);
  return k < 0 ? nullptr : &FSections[static_cast<size_t>(s)].Entries[static_cast<size_t>(k)];
}

QString TMemIniFile::ReadString(const QString& section, const QString& key,
                                const QString& def) const {
  const TEntry* e = FindEntry(section, key);
  // An absent key gives def unchanged; a found value, already trimmed, is then unquoted by the
  // mode.
  return e ? Unquote(e->Value) : def;
}

int TMemIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  int value = 0;
  // The empty default makes an absent key fail to parse and give def; in ivmProfileString a stored
  // "12" with quotes reads as 12, because ReadString unquotes first.
  return ParseInteger(ReadString(section, key, QString()), &value) ? value : def;
}

bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  // def passes through as 1 or 0, so an absent key and a value such as 'true', which is no
  // integer, both give def; '2' gives true.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TMemIniFile::ReadFloat(const QString& section, const QString& key, double def) const {
  QString s = TrimIni(ReadString(section, key, QString()));
  // Files written under a locale with a decimal comma hold "0,5".
  if (!s.contains(QLatin1Char('.'))) s.replace(QLatin1Char(','), QLatin1Char('.'));
  // With no point present, commas become points: '0,5' reads 0.5, and '1,234' reads 1.234, not
  // 1234.
  QLocale c = QLocale::c();
  // With group separators rejected, '1.234,5' keeps its comma and fails, giving def.
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  const double v = c.toDouble(s, &ok);
  // Infinity and NaN are rejected, so callers get either a finite number or def.
  return ok && std::isfinite(v) ? v : def;
}

// Only the first section of that name is listed, so keys of a later duplicate section are not
// seen; each key appears once, in its first spelling.
QStringList TMemIniFile::ReadSection(const QString& section) const {
  QStringList keys;
  const int s = FindSection(section);
  if (s < 0) return keys;
  for (const TEntry& e : FSections[static_cast<size_t>(s)].Entries) {
    if (e.Key.isEmpty()) continue;
    if (std::none_of(keys.cbegin(), keys.cend(), [&](const QString& k) { return Same(k, e.Key); }))
      keys.append(e.Key);
  }
  return keys;
}

QStringList TMemIniFile::ReadSections() const {
  QStringList names;
  for (const TSection& s : FSections)
    if (std::none_of(names.cbegin(), names.cend(), [&](const QString& n) { return Same(n, s.Name); }))
      names.append(s.Name);
  return names;
}

QStringList TMemIniFile::ReadSectionValues(const QString& section) const {
  // Each key comes from ReadSection, so duplicate keys yield one line carrying the first key's
  // value.
  QStringList out;
  for (const QString& key : ReadSection(section))
    out.append(key + QLatin1Char('=') + ReadString(section, key, QString()));
  return out;
}

bool TMemIniFile::SectionExists(const QString& section) const { return FindSection(section) >= 0; }

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const {
  return FindEntry(section, key) != nullptr;
}

// Adds an empty line before a new section unless the document is empty or already ends on a blank
// line, so sections stay one blank line apart.
void TMemIniFile::AddBlankBeforeNewSection() {
  std::vector<TEntry>& last = FSections.empty() ? FPreamble : FSections.back().Entries;
  const bool documentEmpty = FSections.empty() && FPreamble.empty();
  const bool endsBlank = !last.empty() && IsBlankLine(last.back().Line);
  if (!documentEmpty && !endsBlank) last.push_back(TEntry{});
}

void TMemIniFile::WriteString(const QString& sectionName, const QString& keyName,
                              const QString& value) {
  // Names are stored as a re-read would see them, so the next lookup finds them.
  const QString section = TrimIni(sectionName);
  const QString key = TrimIni(keyName);
  // No escaping exists in this format: anything that would read back as a
  // different line is refused rather than written.
  if (HasLineBreak(section) || section.contains(QLatin1Char(']')))
    throw EIniFileException(QStringLiteral("Invalid INI section name \"%1\"").arg(section));
  // A key starting with ';' would read back as a comment, one starting with '[' as no key at all,
  // and one holding '=' would split in the wrong place.
  if (key.isEmpty() || HasLineBreak(key) || key.contains(QLatin1Char('=')) ||
      key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('[')))
    throw EIniFileException(
        QStringLiteral("Invalid INI key \"%1\" in section \"%2\"").arg(key, section));
  // The value keeps its blanks in the line, and only line breaks are refused. Every check runs
  // before anything changes, so a throw leaves the document as it was.
  if (HasLineBreak(value))
    throw EIniFileException(
        QStringLiteral("Line break in the INI value of \"%1\" in section \"%2\"").arg(key, section));

  // A new section goes to the end; the section cache stays valid, since no earlier index moves.
  int s = FindSection(section);
  if (s < 0) {
    AddBlankBeforeNewSection();
    FSections.push_back(TSection{section, QLatin1Char('[') + section + QLatin1Char(']'), {}});
    s = static_cast<int>(FSections.size()) - 1;
  }
  TSection& sec = FSections[static_cast<size_t>(s)];
  const int k = FindKey(sec, key);
  if (k >= 0) {
    TEntry& e = sec.Entries[static_cast<size_t>(k)];
    // Rebuilt from the trimmed key, so ' Name = old ; note' becomes 'Name=new', and any spacing or
    // trailing text on that line is lost.
    e.Line = e.Key + QLatin1Char('=') + value;  // the stored spelling of the key stays
    // Trimmed to match what a fresh read of the line would give.
    e.Value = TrimIni(value);
    return;
  }
  // After the last line that is not blank, so the blank line that separates
  // this section from the next stays at the end.
  auto pos = sec.Entries.end();
  while (pos != sec.Entries.begin() && IsBlankLine((pos - 1)->Line)) --pos;
  // With entries a=1, b=2, blank, blank, the new c=3 goes after b=2, and the two blanks still end
  // the section.
  sec.Entries.insert(pos, TEntry{key + QLatin1Char('=') + value, key, TrimIni(value)});
}

void TMemIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  // Plain decimal text with its sign, which ReadInteger reads back exactly.
  WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::WriteFloat(const QString& section, const QString& key, double value) {
  // 0.1 is written as 0.1, not as a long string of digits.
  WriteString(section, key, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

void TMemIniFile::EraseSection(const QString& section) {
  // Removes every section of that name; the cache is reset because later sections move to lower
  // indices.
  std::erase_if(FSections, [&](const TSection& s) { return Same(s.Name, section); });
  FLastSection = -1;
}

void TMemIniFile::DeleteKey(const QString& section, const QString& key) {
  const int s = FindSection(section);
  if (s < 0) return;
  // Removes every key of that name in the looked-up section, duplicates included, and leaves
  // comments and blanks; later sections of the same name are not touched.
  std::erase_if(FSections[static_cast<size_t>(s)].Entries,
                [&](const TEntry& e) { return !e.Key.isEmpty() && Same(e.Key, key); });
}

void TMemIniFile::Clear() {
  FPreamble.clear();
  FSections.clear();
  // The cached index must go with the sections it pointed into.
  FLastSection = -1;
}

// --- TIniFile ----------------------------------------------------------------

TMemIniFile TIniFile::Snapshot() const {
  // Each call reads the file anew. Only stream failures from opening or reading are absorbed,
  // giving an empty document, so every read then returns its default.
  try {
    return TMemIniFile(FFileName, ivmProfileString);
  } catch (const EStreamError&) {
    return TMemIniFile(QString(), ivmProfileString);  // unreadable reads as empty
  }
}

template <class F>
void TIniFile::Modify(F&& change) {
  // The lock is taken before the read, so none of our other writers can save between this read and
  // the rename.
  TFolderLock lock(FFileName);
  try {
    // Read again under the lock: another program may have saved since.
    TMemIniFile ini(FFileName, ivmProfileString);
    // Keeping the bytes from before the change means that writing a value already stored, or
    // deleting a missing key, leaves the file untouched, and a missing file is not created.
    const QByteArray before = ini.SaveToBytes();
    change(ini);
    if (ini.SaveToBytes() != before) ini.WriteFileUnlocked();  // no change, no file
  } catch (const EIniFileException&) {
    throw;
  } catch (const Exception&) {
    // Every other failure, including a file that exists but cannot be read, gets the generic
    // message, so unlike a read, a write never goes ahead on an unreadable file.
    throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FFileName));
  }
}

// Each read here parses the whole file, so two reads in a row may see different versions if
// another program saved between them.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  return Snapshot().ReadString(section, key, def);
}
int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  return Snapshot().ReadInteger(section, key, def);
}
bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  return Snapshot().ReadBool(section, key, def);
}
double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const {
  return Snapshot().ReadFloat(section, key, def);
}
QStringList TIniFile::ReadSection(const QString& section) const {
  return Snapshot().ReadSection(section);
}
QStringList TIniFile::ReadSections() const { return Snapshot().ReadSections(); }
QStringList TIniFile::ReadSectionValues(const QString& section) const {
  return Snapshot().ReadSectionValues(section);
}
bool TIniFile::SectionExists(const QString& section) const {
  return Snapshot().SectionExists(section);
}
bool TIniFile::ValueExists(const QString& section, const QString& key) const {
  return Snapshot().ValueExists(section, key);
}

// Each write is one Modify: lock, read again, make one change, replace. The lambda runs inside
// Modify before it returns.
void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  Modify([&](TMemIniFile& ini) { ini.WriteString(section, key, value); });
}
void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  Modify([&](TMemIniFile& ini) { ini.WriteInteger(section, key, value); });
}
void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  Modify([&](TMemIniFile& ini) { ini.WriteBool(section, key, value); });
}
void TIniFile::WriteFloat(const QString& section, const QString& key, double value) {
  Modify([&](TMemIniFile& ini) { ini.WriteFloat(section, key, value); });
}
void TIniFile::EraseSection(const QString& section) {
  Modify([&](TMemIniFile& ini) { ini.EraseSection(section); });
}
void TIniFile::DeleteKey(const QString& section, const QString& key) {
  Modify([&](TMemIniFile& ini) { ini.DeleteKey(section, key); });
}
