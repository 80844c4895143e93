/*
 * Converts between UTF-16 text and a Windows code page through iconv. Encoding goes one character
 * at a time through TCodePageEncoder, which holds a handle from UTF-16LE to the code page; each
 * character is converted alone, so one that cannot be represented becomes "?" and the rest still
 * convert. Decoding runs the whole buffer through a scoped TIconv, writes U+FFFD for each byte
 * iconv rejects, and resumes at the next byte. CodePageCharset maps code page numbers to iconv
 * names for both directions.
 */
#include "platform/codepage.h"

#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// The byte order is fixed, so units are swapped with qToLittleEndian going in and
// qFromLittleEndian coming out, whatever the host's order.
constexpr char kUtf16[] = "UTF-16LE";

iconv_t Open(const char* to, const char* from) {
  return iconv_open(to, from);
}

// iconv_open reports failure as (iconv_t)-1, not null.
bool IsOpen(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }

/// One conversion call; iconv's in/out pointer protocol keeps its own state.
class TIconv {
public:
  TIconv(const char* to, const char* from) : FCd(Open(to, from)) {}
  ~TIconv() {
    if (IsOpen(FCd)) iconv_close(FCd);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool IsValid() const { return IsOpen(FCd); }
  iconv_t Get() const { return FCd; }

private:
  iconv_t FCd;
};

/// Runs one character (or byte sequence) through cd; false when the code page
/// cannot represent it.
bool ConvertPiece(iconv_t cd, const char* in, size_t inLen, QByteArray& out) {
  char buf[16];
  char* src = const_cast<char*>(in);
  char* dst = buf;
  size_t left = inLen, room = sizeof buf;
  // A character whose bytes overflow buf fails with E2BIG and counts as unrepresentable; left != 0
  // also rejects input that was only partly consumed.
  if (iconv(cd, &src, &left, &dst, &room) == size_t(-1) || left != 0) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    return false;
  }
  // Stateful code pages close their shift sequence per character.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, qsizetype(dst - buf));
  return true;
}

qsizetype CharUnits(QStringView text, qsizetype pos) {
  // A lone surrogate is taken as one unit; iconv rejects it, so it becomes "?".
  if (pos + 1 < text.size() && text[pos].isHighSurrogate() && text[pos + 1].isLowSurrogate()) return 2;
  return 1;
}

}  // namespace

QByteArray CodePageCharset(int codePage) {
  switch (codePage) {
    case 65001: return QByteArrayLiteral("UTF-8");
    case 20127: return QByteArrayLiteral("ASCII");
    case 28591: return QByteArrayLiteral("ISO-8859-1");
    default: return "CP" + QByteArray::number(codePage);
  }
}

TCodePageEncoder::TCodePageEncoder(int codePage) {
  // On failure FHandle stays null, so IsValid is false and EncodeChar returns 0.
  iconv_t cd = Open(CodePageCharset(codePage).constData(), kUtf16);
  if (IsOpen(cd)) FHandle = cd;
}

TCodePageEncoder::~TCodePageEncoder() {
  if (FHandle) iconv_close(static_cast<iconv_t>(FHandle));
}

qsizetype TCodePageEncoder::EncodeChar(QStringView text, qsizetype pos, QByteArray& out) {
  if (!FHandle || pos < 0 || pos >= text.size()) return 0;
  const qsizetype units = CharUnits(text, pos);
  char16_t le[2];
  for (qsizetype k = 0; k < units; ++k) le[k] = qToLittleEndian(text[pos + k].unicode());
  if (!ConvertPiece(static_cast<iconv_t>(FHandle), reinterpret_cast<const char*>(le),
                    size_t(units) * 2, out))
    out.append('?');
  return units;
}

std::optional<QByteArray> UnicodeToCodePage(QStringView text, int codePage) {
  TCodePageEncoder enc(codePage);
  if (!enc.IsValid()) return std::nullopt;
  QByteArray out;
  out.reserve(text.size());
  // With a valid encoder and pos in range, EncodeChar returns 1 or 2, so the loop always advances:
  // "a😀" steps 0→1→3.
  for (qsizetype pos = 0; pos < text.size();) pos += enc.EncodeChar(text, pos, out);
  return out;
}

std::optional<QString> CodePageToUnicode(QByteArrayView bytes, int codePage) {
  TIconv cd(kUtf16, CodePageCharset(codePage).constData());
  if (!cd.IsValid()) return std::nullopt;
  QByteArray utf16;
  utf16.resize(bytes.size() * 4 + 16);
  char* src = const_cast<char*>(bytes.data());
  size_t left = size_t(bytes.size());
  char* dst = utf16.data();
  size_t room = size_t(utf16.size());
  // Stored in little-endian byte order, so memcpy writes it as a UTF-16LE unit.
  const char16_t replacement = qToLittleEndian(char16_t(0xFFFD));
  while (left > 0) {
    // A return other than -1 means all input was consumed.
    if (iconv(cd.Get(), &src, &left, &dst, &room) != size_t(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: 4 output bytes per input byte suffice
    // An undecodable byte or a cut-off sequence: one replacement, next byte.
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    if (room < 2) break;
    std::memcpy(dst, &replacement, 2);
    dst += 2;
    room -= 2;
    ++src;
    --left;
  }
  // Flushes any closing shift sequence into the output before its length is measured.
  iconv(cd.Get(), nullptr, nullptr, &dst, &room);
  const qsizetype produced = qsizetype(dst - utf16.data()) / 2;
  QString result(produced, Qt::Uninitialized);
  const auto* units = reinterpret_cast<const char16_t*>(utf16.constData());
  for (qsizetype k = 0; k < produced; ++k) result[k] = QChar(qFromLittleEndian(units[k]));
  return result;
}
