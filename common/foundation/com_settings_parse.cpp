// The two readers of component streams: the text form's tokeniser and
// converter, and the binary "TPF0" reader. Both take any bytes: every length
// is checked against what remains, nesting is capped, and a failure throws
// before the caller applies anything.
#include <QByteArrayView>
#include <QHash>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/com_settings_tree.h"
#include "foundation/hx_errors.h"

namespace settings_tree {

namespace {

// Windows-1252 code points of 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Turns Windows-1252 bytes into a QString; n bytes give n characters, as every byte maps to one
// UTF-16 unit.
QString FromAnsi(const char* p, qsizetype n) {
  // Only 0x80..0x9F differ from Latin-1; without them Qt's fast path serves.
  if (std::none_of(p, p + n, [](char c) { return (static_cast<uint8_t>(c) & 0xE0) == 0x80; }))
    return QString::fromLatin1(p, n);
  QString s(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    // Bytes outside 0x80..0x9F are their own code point, e.g. 0xE9 stays U+00E9; bytes inside take
    // kCp1252High[b - 0x80].
    s[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
  }
  return s;
}

bool IsIdentStart(uint8_t c) {
  // Every byte from 0x80 up may start a name, so UTF-8 or ANSI letters pass byte by byte; their
  // meaning is settled later by Decode.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
// Dots continue a name, so a dotted property like Font.Height is one symbol.
bool IsIdentChar(uint8_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// Gives -1 for any non-hex byte; the hex loops stop on it.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------- text form

class TTextParser {
public:
  // FP and FSym point into text's bytes, so text must outlive the parser.
  explicit TTextParser(const QByteArray& text)
      : FP(reinterpret_cast<const uint8_t*>(text.constData())), FEnd(FP + text.size()) {
    if (FEnd - FP >= 3 && FP[0] == 0xEF && FP[1] == 0xBB && FP[2] == 0xBF) {
      FP += 3;
      FUtf8 = true;
    } else {
      // Hand-edited files are often UTF-8 without the mark. Windows-1252
      // text almost never forms valid UTF-8 sequences throughout, so such a
      // file is taken as UTF-8; pure ASCII reads the same either way.
      const QByteArrayView all(FP, FEnd - FP);
      // Needs at least one byte of 0x80 or above, so pure ASCII keeps the ANSI path.
      FUtf8 = std::any_of(all.begin(), all.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }) &&
              all.isValidUtf8();
    }
    // Reads the first token, which Object expects to find already in FToken.
    Next();
  }

  TObjectNode Root() {
    // Tokens after the root's "end" are never examined, so trailing text is neither read nor
    // refused.
    TObjectNode root = Object(0);
    // Whatever follows the root's "end" is not part of the component.
    return root;
  }

private:
  enum TToken { tkEOF, tkSymbol, tkString, tkInteger, tkFloat, tkChar };

  [[noreturn]] void Error(const QString& what) const {
    // Reports FTokenLine, where the current token began, not FLine, which may have moved on past
    // blanks.
    throw EParserError(QStringLiteral("%1 on line %2").arg(what).arg(FTokenLine));
  }
  [[noreturn]] void ErrorInvalidValue() const { Error(QStringLiteral("Invalid property value")); }

  QString Decode(const uint8_t* p, qsizetype n) const {
    const char* c = reinterpret_cast<const char*>(p);
    return FUtf8 ? QString::fromUtf8(c, n) : FromAnsi(c, n);
  }

  // Case-insensitive test of the current symbol; the ASCII path lowercases A-Z in both strings by
  // setting bit 0x20.
  bool IsSymbol(const char* word) const {
    if (FToken != tkSymbol) return false;
    if (!FSymAscii)  // Unicode case folding can match non-ASCII letters
      return Decode(FSym, FSymLen).compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0;
    const auto n = static_cast<qsizetype>(std::strlen(word));
    if (n != FSymLen) return false;
    for (qsizetype i = 0; i < n; ++i) {
      uint8_t c = FSym[i];
      if (c >= 'A' && c <= 'Z') c |= 0x20;
      auto w = static_cast<uint8_t>(word[i]);
      if (w >= 'A' && w <= 'Z') w |= 0x20;
      if (c != w) return false;
    }
    return true;
  }

  // The symbol's text. Names repeat on every item, so each distinct spelling
  // is decoded once and later copies share its data.
  QString SymbolText() {
    // A small direct-mapped cache in front of the hash: a few names repeat
    // on every item, and hashing each one showed in profiles.
    const size_t slot =
        (static_cast<size_t>(FSymLen) * 31 + FSym[0] * 7 + FSym[FSymLen - 1]) % kRecentSlots;
    TRecent& r = FRecent[slot];
    // Different names can share a slot, so a hit needs the stored bytes to match, not just the
    // slot.
    if (r.Bytes.size() == FSymLen && std::memcmp(r.Bytes.constData(), FSym, FSymLen) == 0) return r.Text;
    // fromRawData makes a lookup key without copying; the inserted key is a deep copy.
    const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char*>(FSym), FSymLen);
    auto it = FNames.constFind(key);
    if (it == FNames.constEnd()) it = FNames.insert(QByteArray(key.constData(), key.size()), Decode(FSym, FSymLen));
    // The slot now holds this name, evicting whatever shared the slot before.
    r.Bytes = it.key();
    r.Text = *it;
    return r.Text;
  }
  bool IsChar(char c) const { return FToken == tkChar && FChar == c; }
  // Consumes the character only when it matches; otherwise throws.
  void ExpectChar(char c) {
    if (!IsChar(c)) Error(QStringLiteral("'%1' expected").arg(QLatin1Char(c)));
    Next();
  }

  void SkipBlanks() {
    // Every byte up to space, control bytes included, is a blank; only LF counts lines, so CR-LF
    // advances FLine once.
    while (FP < FEnd && *FP <= ' ') {
      if (*FP == '\n') ++FLine;
      ++FP;
    }
  }

  void Next() {
    SkipBlanks();
    FTokenLine = FLine;
    if (FP >= FEnd) {
      FToken = tkEOF;
      return;
    }
    const uint8_t c = *FP;
    // A symbol is not copied: FSym and FSymLen mark its bytes in the text until SymbolText decodes
    // them.
    if (IsIdentStart(c)) {
      const uint8_t* start = FP;
      bool ascii = true;
      while (FP < FEnd && IsIdentChar(*FP)) {
        ascii = ascii && *FP < 0x80;
        ++FP;
      }
      FSym = start;
      FSymLen = FP - start;
      FSymAscii = ascii;
      FToken = tkSymbol;
    } else if (c == '\'' || c == '#') {
      ReadString();
    } else if (c == '$') {
      ++FP;
      uint64_t v = 0;
      int digits = 0;
      for (int h; FP < FEnd && (h = HexValue(*FP)) >= 0; ++FP, ++digits) {
        // Checked before the shift: if any of the top 4 bits are set, another digit would push
        // them out. Leading zeros keep v at 0, so they never overflow.
        if (v >> 60) Error(QStringLiteral("Integer overflow"));
        v = v << 4 | static_cast<uint64_t>(h);
      }
      if (digits == 0) Error(QStringLiteral("Invalid integer"));
      // The glued text starts at the '$', one byte before the digits.
      EndOfNumber(FP - digits - 1);
      FInt = static_cast<int64_t>(v);  // $FFFFFFFFFFFFFFFF is -1, as a 64-bit pattern
      FToken = tkInteger;
    } else if (IsDigit(c) || ((c == '-' || c == '+') && FEnd - FP > 1 && IsDigit(FP[1]))) {
      ReadNumber();
    } else {
      FChar = static_cast<char>(c);
      ++FP;
      FToken = tkChar;
    }
  }

  // Adjacent quoted runs and #codes form one string, e.g. 'ab'#13#10'cd'.
  void ReadString() {
    FStr.clear();
    while (FP < FEnd && (*FP == '\'' || *FP == '#')) {
      if (*FP == '\'') {
        ++FP;
        for (;;) {
          const uint8_t* start = FP;
          while (FP < FEnd && *FP != '\'' && *FP != '\r' && *FP != '\n') ++FP;
          if (FP >= FEnd || *FP != '\'') Error(QStringLiteral("Unterminated string"));
          FStr += Decode(start, FP - start);
          ++FP;
          if (FP < FEnd && *FP == '\'') {  // '' stands for one apostrophe
            FStr += QLatin1Char('\'');
            ++FP;
            continue;
          }
          break;
        }
      } else {
        ++FP;
        uint32_t v = 0;
        int digits = 0;
        // #$41 and #65 give the same UTF-16 unit.
        if (FP < FEnd && *FP == '$') {
          ++FP;
          for (int h; FP < FEnd && (h = HexValue(*FP)) >= 0; ++FP, ++digits) {
            v = v << 4 | static_cast<uint32_t>(h);
            // Checked at every digit, so v cannot wrap, and a code above one UTF-16 unit is
            // refused.
            if (v > 0xFFFF) Error(QStringLiteral("Invalid character code"));
          }
        } else {
          for (; FP < FEnd && IsDigit(*FP); ++FP, ++digits) {
            v = v * 10 + (*FP - '0');
            if (v > 0xFFFF) Error(QStringLiteral("Invalid character code"));
          }
        }
        if (digits == 0) Error(QStringLiteral("Invalid character code"));
        FStr += QChar(static_cast<char16_t>(v));
      }
    }
    FToken = tkString;
  }

  // A number that runs into letters or digits ("4O") is a mistyped value.
  // Marked here and refused where a value is read, so the error names the
  // value, where the next token would only say that the stray letters are
  // no property.
  void EndOfNumber(const uint8_t* start) {
    FGlued.clear();
    // FGlued is cleared for each number and set only when a name character follows it directly.
    // For "4O", start is '4', end stops after 'O', and FGlued is "4O".
    if (FP >= FEnd || !IsIdentChar(*FP)) return;
    const uint8_t* end = FP;
    while (end < FEnd && IsIdentChar(*end)) ++end;
    FGlued = Decode(start, end - start);
  }
  void RefuseGlued(const QString& property) const {
    // Acts only while the current token is a number; the property name, when given, is added to
    // the message.
    if (FGlued.isEmpty() || (FToken != tkInteger && FToken != tkFloat)) return;
    if (property.isEmpty()) Error(QStringLiteral("Invalid property value %1").arg(FGlued));
    Error(QStringLiteral("Invalid property value %1 of %2").arg(FGlued, property));
  }

  void ReadNumber() {
    const uint8_t* start = FP;
    if (*FP == '-' || *FP == '+') ++FP;
    while (FP < FEnd && IsDigit(*FP)) ++FP;
    bool isFloat = false;
    if (FP < FEnd && *FP == '.') {
      isFloat = true;
      ++FP;
      while (FP < FEnd && IsDigit(*FP)) ++FP;
    }
    if (FP < FEnd && (*FP == 'e' || *FP == 'E')) {
      isFloat = true;
      ++FP;
      if (FP < FEnd && (*FP == '-' || *FP == '+')) ++FP;
      if (FP >= FEnd || !IsDigit(*FP)) Error(QStringLiteral("Invalid floating point value"));
      while (FP < FEnd && IsDigit(*FP)) ++FP;
    }
    const QByteArrayView digits(start, FP - start);
    FSuffix = 0;
    // The *FP != 0 test is needed because strchr also finds the string's terminating NUL. A suffix
    // makes even "5c" a float token.
    if (FP < FEnd && std::strchr("sScCdD", *FP) != nullptr && *FP != 0) {
      // OR 0x20 lowercases the suffix letter.
      FSuffix = static_cast<char>(*FP | 0x20);
      isFloat = true;
      ++FP;
    }
    // Called after the suffix, so "1.5sx" is flagged as glued.
    EndOfNumber(start);
    bool ok = false;
    if (isFloat) {
      FFloat = digits.toDouble(&ok);
      // An exponent out of double's range, as in 1e999, gives infinity and is refused.
      if (!ok || !std::isfinite(FFloat)) Error(QStringLiteral("Invalid floating point value"));
      FToken = tkFloat;
    } else {
      // from_chars takes no '+'; the lexer put a digit after any sign.
      const char* first = digits.data() + (*start == '+' ? 1 : 0);
      const auto r = std::from_chars(first, digits.data() + digits.size(), FInt);
      // Any from_chars failure, in practice a value beyond int64, is reported as overflow.
      if (r.ec != std::errc()) Error(QStringLiteral("Integer overflow"));
      FToken = tkInteger;
    }
  }

  // Reads "object|inherited|inline [Name:] Class [index]", then properties and child objects up to
  // "end". Without a colon, the single name is the class.
  TObjectNode Object(int depth) {
    if (depth > kMaxDepth) Error(QStringLiteral("Nesting too deep"));
    if (!IsSymbol("object") && !IsSymbol("inherited") && !IsSymbol("inline"))
      Error(QStringLiteral("'object' expected"));
    Next();
    TObjectNode node;
    if (FToken != tkSymbol) Error(QStringLiteral("Identifier expected"));
    node.ClassName = SymbolText();
    Next();
    if (IsChar(':')) {
      Next();
      if (FToken != tkSymbol) Error(QStringLiteral("Identifier expected"));
      // With a colon, the first symbol turns out to be the object's name.
      node.Name = node.ClassName;
      node.ClassName = SymbolText();
      Next();
    }
    if (IsChar('[')) OrderIndex();
    // At end of input IsSymbol fails, and Property throws "Identifier expected", so the loop
    // cannot run forever.
    while (!IsSymbol("end")) {
      if (IsSymbol("object") || IsSymbol("inherited") || IsSymbol("inline"))
        node.Children.push_back(Object(depth + 1));
      else
        Property(node.Props.emplace_back(), depth);
    }
    Next();
    return node;
  }

  // The index in brackets must be an integer; its value is discarded.
  void OrderIndex() {
    Next();
    if (FToken != tkInteger) Error(QStringLiteral("Number expected"));
    Next();
    ExpectChar(']');
  }

  // Fills p in place: the tree's nodes are built where they stay.
  void Property(TPropNode& p, int depth) {
    if (FToken != tkSymbol) Error(QStringLiteral("Identifier expected"));
    p.Name = SymbolText();
    p.Line = FTokenLine;
    Next();
    ExpectChar('=');
    // Refused here before Value, so the message names the property.
    RefuseGlued(p.Name);
    Value(p.Value, depth + 1);
  }

  // Scalars return from the switch. A punctuation token falls through to the bracket forms, and
  // end of input is refused.
  void Value(TValue& v, int depth) {
    if (depth > kMaxDepth) Error(QStringLiteral("Nesting too deep"));
    switch (FToken) {
      case tkString:
        v.Type = vaString;
        // Moving FStr is fine: the following Next overwrites it anyway.
        v.Str = std::move(FStr);
        Next();
        // '+' between strings joins them, so long texts can be split across lines.
        while (IsChar('+')) {
          Next();
          if (FToken != tkString) Error(QStringLiteral("String expected"));
          v.Str += FStr;
          Next();
        }
        return;
      case tkSymbol:
        if (IsSymbol("False")) v.Type = vaFalse;
        else if (IsSymbol("True")) v.Type = vaTrue;
        else if (IsSymbol("nil")) v.Type = vaNil;
        else if (IsSymbol("Null")) v.Type = vaNull;
        else {
          v.Type = vaIdent;
          v.Str = SymbolText();
        }
        Next();
        return;
      case tkInteger:
        // Covers numbers nested in lists, where no property name is at hand.
        RefuseGlued(QString());
        v.Type = vaInt;
        v.Int = FInt;
        Next();
        return;
      case tkFloat:
        RefuseGlued(QString());
        switch (FSuffix) {
          case 's': v.Type = vaSingle; break;
          case 'c': v.Type = vaCurrency; break;
          case 'd': v.Type = vaDate; break;
          default: v.Type = vaExtended; break;
        }
        if (v.Type == vaCurrency) {
          // Currency is stored as a count of 1/10000 units, rounded to the nearest whole unit:
          // 1.23456c gives 12345.6, stored as 12346.
          const double units = std::nearbyint(FFloat * 10000.0);
          // The bound keeps the value below int64's limit; written as !(x < bound), it refuses NaN
          // as well.
          if (!(std::fabs(units) < 9.2e18)) Error(QStringLiteral("Invalid floating point value"));
          v.Int = static_cast<int64_t>(units);
        } else {
          v.Float = FFloat;
        }
        Next();
        return;
      case tkChar:
        break;
      case tkEOF:
        ErrorInvalidValue();
    }
    if (IsChar('[')) {
      v.Type = vaSet;
      Next();
      // [] is an empty set. After a comma another member must follow, so "[a,]" is refused.
      if (!IsChar(']')) {
        for (;;) {
          TValue m;
          if (FToken == tkSymbol) {
            m.Type = vaIdent;
            m.Str = SymbolText();
          } else if (FToken == tkInteger) {
            RefuseGlued(QString());
            m.Type = vaInt;
            m.Int = FInt;
          } else if (FToken == tkString && FStr.size() == 1) {
            m.Type = vaString;
            m.Str = FStr;
          } else {
            ErrorInvalidValue();
          }
          v.List.push_back(std::move(m));
          Next();
          if (!IsChar(',')) break;
          Next();
        }
      }
      ExpectChar(']');
    } else if (IsChar('(')) {
      v.Type = vaList;
      Next();
      while (!IsChar(')')) Value(v.List.emplace_back(), depth + 1);
      Next();
    } else if (IsChar('<')) {
      v.Type = vaCollection;
      Next();
      while (!IsChar('>')) {
        // Each item is "item [index] properties end", and the collection ends at '>'.
        if (!IsSymbol("item")) Error(QStringLiteral("'item' expected"));
        Next();
        if (IsChar('[')) OrderIndex();
        // Items of one collection mostly hold the same properties: room for
        // as many as the last one had saves the vector's regrowth.
        const size_t expected = v.Items.empty() ? 0 : v.Items.back().Props.size();
        TItemNode& item = v.Items.emplace_back();
        item.Props.reserve(expected);
        while (!IsSymbol("end")) Property(item.Props.emplace_back(), depth + 1);
        Next();
      }
      Next();
    } else if (IsChar('{')) {
      v.Type = vaBinary;
      Binary(v.Bytes);
      // Binary scanned raw bytes through '}', since the '{' token left FP just past the brace;
      // Next then reads the token after it.
      Next();
    } else {
      ErrorInvalidValue();
    }
  }

  // Reads the hex pairs after "{" up to and including "}".
  void Binary(QByteArray& out) {
    // High holds a pending first hex digit, or -1. Blanks may appear between any digits, even
    // within a pair.
    int high = -1;
    for (;;) {
      SkipBlanks();
      if (FP >= FEnd) Error(QStringLiteral("Invalid binary value"));
      if (*FP == '}') {
        ++FP;
        break;
      }
      const int h = HexValue(*FP++);
      if (h < 0) Error(QStringLiteral("Invalid binary value"));
      if (high < 0) {
        high = h;
      } else {
        out.append(static_cast<char>(high << 4 | h));
        high = -1;
      }
    }
    // An odd number of hex digits is refused.
    if (high >= 0) Error(QStringLiteral("Invalid binary value"));
  }

  const uint8_t* FP;
  const uint8_t* FEnd;
  bool FUtf8 = false;  // a byte-order mark came first, or the text is valid UTF-8: else Windows-1252
  // FLine is the scanner's current line; FTokenLine is where the current token started.
  int FLine = 1;
  int FTokenLine = 1;
  QString FGlued;  // tkInteger, tkFloat: the number and the letters run into it, else empty
  TToken FToken = tkEOF;
  const uint8_t* FSym = nullptr;  // tkSymbol: its bytes in the text
  qsizetype FSymLen = 0;
  // False when the symbol has a byte of 0x80 or above, which sends IsSymbol to Unicode comparison.
  bool FSymAscii = true;
  QHash<QByteArray, QString> FNames;  // symbol bytes -> decoded text
  struct TRecent {
    QByteArray Bytes;
    QString Text;
  };
  static constexpr size_t kRecentSlots = 64;
  TRecent FRecent[kRecentSlots];  // recently used entries of FNames
  QString FStr;      // tkString
  int64_t FInt = 0;  // tkInteger
  double FFloat = 0; // tkFloat
  char FSuffix = 0;  // tkFloat: 0, 's', 'c' or 'd'
  char FChar = 0;    // tkChar
};

// -------------------------------------------------------------- binary form

class TBinaryReader {
public:
  // FP points into data, which must outlive the reader; FPos counts bytes already consumed.
  explicit TBinaryReader(const QByteArray& data)
      : FP(reinterpret_cast<const uint8_t*>(data.constData())), FSize(static_cast<size_t>(data.size())) {}

  TObjectNode Root() {
    Need(4);
    // Every stream starts with the four signature bytes; the root object follows directly.
    if (std::memcmp(FP, "TPF0", 4) != 0) Invalid();
    FPos = 4;
    return Object(0);
  }

private:
  [[noreturn]] static void Truncated() { throw EReadError(QStringLiteral("Stream read error")); }
  [[noreturn]] static void Invalid() { throw EReadError(QStringLiteral("Invalid stream format")); }

  void Need(uint64_t n) const {
    // Compared as a remainder, because FPos never exceeds FSize, so a huge n such as 0xFFFFFFFF
    // cannot overflow the way FPos + n could.
    if (n > FSize - FPos) Truncated();
  }
  uint8_t Byte() {
    Need(1);
    return FP[FPos++];
  }
  // Checks and returns the next byte without consuming it.
  uint8_t Peek() const {
    Need(1);
    return FP[FPos];
  }
  uint64_t Little(int bytes) {
    Need(static_cast<uint64_t>(bytes));
    uint64_t v = 0;
    // Little endian: bytes 34 12 give 0x1234.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(FP[FPos + i]) << (8 * i);
    FPos += static_cast<size_t>(bytes);
    return v;
  }
  // Returns a pointer into data, not a copy, after checking that n bytes remain.
  const char* Take(uint64_t n) {
    Need(n);
    const char* p = reinterpret_cast<const char*>(FP + FPos);
    FPos += static_cast<size_t>(n);
    return p;
  }
  QString ShortUtf8() {
    // A length byte, then that many UTF-8 bytes; length 0 gives the empty string that ends name
    // lists.
    const uint8_t n = Byte();
    return QString::fromUtf8(Take(n), n);
  }
  double Float64() {
    const uint64_t bits = Little(8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // The 80-bit extended float: 64-bit mantissa with an explicit integer bit,
  // 15-bit exponent biased by 16383, sign on top. Decoded by hand because
  // long double is not that format on every target.
  double Extended() {
    const uint64_t mantissa = Little(8);
    const auto signExp = static_cast<uint16_t>(Little(2));
    const bool negative = (signExp & 0x8000) != 0;
    const int exponent = signExp & 0x7FFF;
    double v;
    if (exponent == 0x7FFF) {
      // Shifting drops the explicit integer bit: a zero fraction means infinity, anything else
      // NaN.
      v = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
    } else if (exponent == 0 && mantissa == 0) {
      v = 0.0;
    } else {
      // Exponent 0 with a nonzero mantissa (denormal) uses exponent 1, as the format requires.
      const int e = (exponent == 0 ? 1 : exponent) - 16383 - 63;
      v = std::ldexp(static_cast<double>(mantissa), e);
    }
    return negative ? -v : v;
  }

  TObjectNode Object(int depth) {
    if (depth > kMaxDepth) Invalid();
    TObjectNode node;
    // A leading byte with high nibble F carries flags. Flag 2 means an order index follows; it
    // must be an integer and is discarded.
    if ((Peek() & 0xF0) == 0xF0) {
      const uint8_t flags = Byte() & 0x0F;
      if (flags & 2) {
        const TValue order = Value(depth + 1);
        if (order.Type != vaInt) Invalid();
      }
    }
    node.ClassName = ShortUtf8();
    // The class name must not be empty; the object name may be.
    if (node.ClassName.isEmpty()) Invalid();
    node.Name = ShortUtf8();
    Props(node.Props, depth);
    while (Peek() != 0) node.Children.push_back(Object(depth + 1));
    // Steps over the 0 byte that Peek found.
    ++FPos;
    return node;
  }

  // Name-value pairs until an empty name.
  void Props(std::vector<TPropNode>& props, int depth) {
    for (;;) {
      QString name = ShortUtf8();
      if (name.isEmpty()) return;  // the 0 byte ending the list
      TPropNode p;
      p.Name = std::move(name);
      p.Value = Value(depth + 1);
      props.push_back(std::move(p));
    }
  }

  TValue Value(int depth) {
    if (depth > kMaxDepth) Invalid();
    TValue v;
    const uint8_t type = Byte();
    switch (type) {
      case 0: v.Type = vaNull; break;
      case 1:
        v.Type = vaList;
        while (Peek() != 0) v.List.push_back(Value(depth + 1));
        ++FPos;
        break;
      // Each width is sign-extended, so byte FF reads as -1.
      case 2: v.Type = vaInt; v.Int = static_cast<int8_t>(Little(1)); break;
      case 3: v.Type = vaInt; v.Int = static_cast<int16_t>(Little(2)); break;
      case 4: v.Type = vaInt; v.Int = static_cast<int32_t>(Little(4)); break;
      case 5: v.Type = vaExtended; v.Float = Extended(); break;
      case 6: {
        v.Type = vaString;
        const uint8_t n = Byte();
        // Type 6 is a short ANSI string: a length byte, then at most 255 bytes.
        v.Str = FromAnsi(Take(n), n);
        break;
      }
      case 7: v.Type = vaIdent; v.Str = ShortUtf8(); break;
      case 8: v.Type = vaFalse; break;
      case 9: v.Type = vaTrue; break;
      case 10: {
        v.Type = vaBinary;
        // The 4-byte length is checked by Take before anything is copied.
        const uint64_t n = Little(4);
        const char* p = Take(n);
        v.Bytes = QByteArray(p, static_cast<qsizetype>(n));
        break;
      }
      case 11:
        v.Type = vaSet;
        for (;;) {
          TValue m;
          // Set members are names up to an empty name.
          m.Type = vaIdent;
          m.Str = ShortUtf8();
          if (m.Str.isEmpty()) break;
          v.List.push_back(std::move(m));
        }
        break;
      case 12: {
        v.Type = vaString;
        const uint64_t n = Little(4);
        const char* p = Take(n);
        v.Str = FromAnsi(p, static_cast<qsizetype>(n));
        break;
      }
      case 13: v.Type = vaNil; break;
      case 14:
        v.Type = vaCollection;
        while (Peek() != 0) {
          const uint8_t t = Peek();
          // An integer tag before an item is its order index, read and dropped; every item must
          // then begin with byte 1.
          if (t == 2 || t == 3 || t == 4 || t == 19) Value(depth + 1);  // order index, ignored
          if (Byte() != 1) Invalid();
          TItemNode item;
          Props(item.Props, depth + 1);
          v.Items.push_back(std::move(item));
        }
        ++FPos;
        break;
      case 15: {
        v.Type = vaSingle;
        const auto bits = static_cast<uint32_t>(Little(4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v.Float = f;
        break;
      }
      // Currency is the raw 64-bit count of 1/10000 units, as the text form stores it.
      case 16: v.Type = vaCurrency; v.Int = static_cast<int64_t>(Little(8)); break;
      case 17: v.Type = vaDate; v.Float = Float64(); break;
      case 18: {
        v.Type = vaString;
        const uint64_t count = Little(4);
        // count is below 2^32, so count * 2 cannot overflow, and Take checks it before resize
        // allocates.
        const char* p = Take(count * 2);
        v.Str.resize(static_cast<qsizetype>(count));
        for (uint64_t i = 0; i < count; ++i) {
          const auto lo = static_cast<uint8_t>(p[2 * i]);
          const auto hi = static_cast<uint8_t>(p[2 * i + 1]);
          // Little-endian UTF-16 units, copied as they are; surrogate pairs are not checked.
          v.Str[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(lo | hi << 8));
        }
        break;
      }
      case 19: v.Type = vaInt; v.Int = static_cast<int64_t>(Little(8)); break;
      case 20: {
        v.Type = vaString;
        const uint64_t n = Little(4);
        const char* p = Take(n);
        v.Str = QString::fromUtf8(p, static_cast<qsizetype>(n));
        break;
      }
      // Type 21, a 64-bit float, becomes vaExtended as well.
      case 21: v.Type = vaExtended; v.Float = Float64(); break;
      default: Invalid();
    }
    return v;
  }

  const uint8_t* FP;
  size_t FSize;
  size_t FPos = 0;
};

}  // namespace

// The parser is a temporary that lives only for this call; its EParserError reaches the caller,
// and only a complete tree is returned.
TObjectNode ParseText(const QByteArray& text) { return TTextParser(text).Root(); }

// The reader is a temporary that lives only for this call; its EReadError reaches the caller.
TObjectNode ParseBinary(const QByteArray& data) { return TBinaryReader(data).Root(); }

}  // namespace settings_tree
