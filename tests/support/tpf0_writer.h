#pragma once

// Builds binary component streams ("TPF0") byte by byte for reader tests and
// fuzz seeds. Only what the tests need; no validation.
#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstring>

class TTpf0Writer {
public:
  TTpf0Writer& Signature() { return Raw("TPF0"); }
  TTpf0Writer& Raw(const QByteArray& bytes) { FData += bytes; return *this; }
  TTpf0Writer& Byte(uint8_t b) { FData += static_cast<char>(b); return *this; }
  TTpf0Writer& Little(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  /// A short string: one length byte, then the UTF-8 bytes.
  TTpf0Writer& Short(const QString& s) {
    const QByteArray u = s.toUtf8();
    Byte(static_cast<uint8_t>(u.size()));
    return Raw(u);
  }
  /// Object header: class name and (empty) object name.
  TTpf0Writer& Object(const QString& className, const QString& name = QString()) {
    return Short(className).Short(name);
  }
  TTpf0Writer& End() { return Byte(0); }
  TTpf0Writer& Name(const QString& prop) { return Short(prop); }

  TTpf0Writer& Int8(int8_t v) { return Byte(2).Little(static_cast<uint8_t>(v), 1); }
  TTpf0Writer& Int16(int16_t v) { return Byte(3).Little(static_cast<uint16_t>(v), 2); }
  TTpf0Writer& Int32(int32_t v) { return Byte(4).Little(static_cast<uint32_t>(v), 4); }
  TTpf0Writer& Int64(int64_t v) { return Byte(19).Little(static_cast<uint64_t>(v), 8); }
  TTpf0Writer& False() { return Byte(8); }
  TTpf0Writer& True() { return Byte(9); }
  TTpf0Writer& Ident(const QString& s) { return Byte(7).Short(s); }
  TTpf0Writer& AnsiShort(const QByteArray& s) {
    return Byte(6).Byte(static_cast<uint8_t>(s.size())).Raw(s);
  }
  TTpf0Writer& LongString(const QByteArray& s) { return Byte(12).Little(s.size(), 4).Raw(s); }
  TTpf0Writer& WString(const QString& s) {
    Byte(18).Little(static_cast<uint64_t>(s.size()), 4);
    for (QChar c : s) Little(c.unicode(), 2);
    return *this;
  }
  TTpf0Writer& Utf8(const QString& s) {
    const QByteArray u = s.toUtf8();
    return Byte(20).Little(static_cast<uint64_t>(u.size()), 4).Raw(u);
  }
  TTpf0Writer& Binary(const QByteArray& b) { return Byte(10).Little(static_cast<uint64_t>(b.size()), 4).Raw(b); }
  TTpf0Writer& Single(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return Byte(15).Little(bits, 4);
  }
  TTpf0Writer& Double(double d) { return Byte(21).Little(Bits(d), 8); }
  TTpf0Writer& Date(double d) { return Byte(17).Little(Bits(d), 8); }
  TTpf0Writer& Currency(int64_t units) { return Byte(16).Little(static_cast<uint64_t>(units), 8); }
  /// The 80-bit extended float, encoded from a finite double.
  TTpf0Writer& Extended(double v) {
    Byte(5);
    uint64_t mantissa = 0;
    uint16_t signExp = 0;
    if (v != 0) {
      int e = 0;
      const double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
      mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
      signExp = static_cast<uint16_t>(e - 1 + 16383);
    }
    if (std::signbit(v)) signExp |= 0x8000;
    return Little(mantissa, 8).Little(signExp, 2);
  }
  /// A set: its members, then the empty name.
  TTpf0Writer& Set(std::initializer_list<const char*> members) {
    Byte(11);
    for (const char* m : members) Short(QString::fromUtf8(m));
    return Byte(0);
  }
  TTpf0Writer& ListBegin() { return Byte(1); }
  TTpf0Writer& CollectionBegin() { return Byte(14); }
  /// An item of a collection; its properties follow, then End().
  TTpf0Writer& Item() { return Byte(1); }

  const QByteArray& Data() const { return FData; }

private:
  static uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
  }
  QByteArray FData;
};
