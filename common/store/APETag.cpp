#include "store/APETag.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/hx_errors.h"
#include "platform/codepage.h"
#include "store/ByteStore.h"
#include "store/tag_codepage.h"

namespace {

constexpr int kFooterBytes = 32;
constexpr int kId3v1Bytes = 128;
constexpr char kMagic[] = "APETAGEX";

/// Where the tag of a store is, as found at its end. The store stays open
/// when Present is true.
struct TApeLocation {
  bool Present = false;   // the store exists (a missing stream or sidecar does not)
  int64_t Size = 0;       // bytes
  int64_t Id3Size = 0;    // 128 when an ID3v1 tag ends the file, else 0
  bool HasFooter = false; // the 32 bytes before the ID3v1 tag start with the magic
  uint32_t TagSize = 0;   // items plus footer, as the footer claims
  uint32_t ItemCount = 0;
  uint32_t Flags = 0;

  int64_t FooterEnd() const { return Size - Id3Size; }
  /// The claimed size fits the file: only then may anything be cut.
  bool TagSizePlausible() const {
    return HasFooter && TagSize >= uint32_t(kFooterBytes) && int64_t(TagSize) <= FooterEnd();
  }
};

uint32_t Le32(const char* p) { return qFromLittleEndian<uint32_t>(p); }

void PutLe32(QByteArray& out, uint32_t v) {
  char b[4];
  qToLittleEndian(v, b);
  out.append(b, 4);
}

bool StartsWithMagic(const char* p) { return std::memcmp(p, kMagic, 8) == 0; }

/// Steps 1 to 4 of every operation: open the store and look at its end.
TApeLocation LocateFooter(TByteStore& store, bool createIfMissing, bool forWriting) {
  TApeLocation loc;
  if (store.IsStreamOrSidecar() && !store.Exists()) {
    if (!createIfMissing) return loc;
    store.Create();
  }
  store.Open(forWriting);
  loc.Present = true;
  loc.Size = store.Size();
  if (loc.Size > kId3v1Bytes) {
    char tag[3];
    store.ReadExact(loc.Size - kId3v1Bytes, tag, 3);
    if (std::memcmp(tag, "TAG", 3) == 0) loc.Id3Size = kId3v1Bytes;
  }
  if (loc.Size - loc.Id3Size > kFooterBytes) {
    char footer[kFooterBytes];
    store.ReadExact(loc.FooterEnd() - kFooterBytes, footer, kFooterBytes);
    loc.HasFooter = StartsWithMagic(footer);
    loc.TagSize = Le32(footer + 12);
    loc.ItemCount = Le32(footer + 16);
    loc.Flags = Le32(footer + 20);
  }
  return loc;
}

QByteArray ReadId3v1(TByteStore& store, const TApeLocation& loc) {
  QByteArray id3;
  if (loc.Id3Size == 0) return id3;
  id3.resize(kId3v1Bytes);
  store.ReadExact(loc.Size - kId3v1Bytes, id3.data(), kId3v1Bytes);
  return id3;
}

/// Delphi's Trim: blanks and control characters at both ends.
QString TrimControls(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.mid(b, e - b);
}

/// Walks the items of a located tag (a footer with at most kMaxItems),
/// appending them to fields when given. False when the tag is damaged: its
/// claimed size does not fit the file, or an item lies outside the limits
/// or past the footer before the claimed count was reached. The items before
/// the damage are kept.
bool ReadItems(TByteStore& store, const TApeLocation& loc, QList<TField>* fields) {
  if (!loc.TagSizePlausible()) return false;
  const int64_t itemsEnd = loc.FooterEnd() - kFooterBytes;
  int64_t pos = loc.FooterEnd() - int64_t(loc.TagSize);
  const int codePage = TagSystemCodePage();
  char keyBuf[TAPETag::kMaxKeyBytes + 1];
  for (uint32_t i = 0; i < loc.ItemCount; ++i) {
    if (itemsEnd - pos < 9) return false;
    char head[8];
    store.ReadExact(pos, head, 8);
    const uint32_t valueLen = Le32(head);
    pos += 8;
    const int64_t keyRoom = std::min<int64_t>(TAPETag::kMaxKeyBytes + 1, itemsEnd - pos);
    store.ReadExact(pos, keyBuf, keyRoom);
    const void* nul = std::memchr(keyBuf, 0, size_t(keyRoom));
    if (!nul) return false;  // key longer than 512 bytes, or cut by the footer
    const int64_t keyLen = static_cast<const char*>(nul) - keyBuf;
    pos += keyLen + 1;
    if (valueLen > TAPETag::kMaxValueBytes || int64_t(valueLen) > itemsEnd - pos) return false;
    if (fields) {
      TField field;
      const QString keyText = CodePageToUnicode(QByteArrayView(keyBuf, keyLen), codePage)
                                  .value_or(QString::fromLatin1(keyBuf, keyLen));
      field.Name = TrimControls(keyText).toUtf8();
      field.Value.resize(qsizetype(valueLen));
      store.ReadExact(pos, field.Value.data(), valueLen);
      fields->append(std::move(field));
    }
    pos += valueLen;
  }
  return true;
}

/// A tag that did not read cleanly is never rewritten or cut: the items
/// behind the damage would be lost, and a wrong size could cut audio.
bool IsDamaged(TByteStore& store, const TApeLocation& loc) {
  return loc.HasFooter && loc.ItemCount <= TAPETag::kMaxItems && !ReadItems(store, loc, nullptr);
}

QString DamagedMessage() { return QStringLiteral("the file's APE tag is damaged"); }

bool SameName(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && qstrnicmp(a.constData(), b.constData(), a.size()) == 0;
}

}  // namespace

QByteArray APEFloatToText(double value) {
  if (!std::isfinite(value)) return QByteArrayLiteral("0");
  if (value == 0) return QByteArrayLiteral("0");
  // 15 significant digits, rounded once; then laid out as fixed or
  // scientific the way the host's general float format does.
  const QByteArray e = QByteArray::number(value, 'e', 14);  // [-]d.dddddddddddddde[+-]xx
  const bool negative = e.startsWith('-');
  const qsizetype ePos = e.indexOf('e');
  QByteArray digits = e.mid(negative ? 1 : 0, ePos - (negative ? 1 : 0));
  digits.remove(1, 1);  // the dot
  const int exponent = e.mid(ePos + 1).toInt();
  while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);
  QByteArray out = negative ? QByteArrayLiteral("-") : QByteArray();
  if (exponent < -5 || exponent >= 15) {
    out += digits.left(1);
    if (digits.size() > 1) out += '.' + digits.mid(1);
    out += 'E' + QByteArray::number(exponent);
  } else if (exponent < 0) {
    out += "0." + QByteArray(-exponent - 1, '0') + digits;
  } else if (digits.size() <= exponent + 1) {
    out += digits + QByteArray(exponent + 1 - digits.size(), '0');
  } else {
    out += digits.left(exponent + 1) + '.' + digits.mid(exponent + 1);
  }
  return out;
}

bool TAPETag::ReadFromFile(const QString& FN) {
  TFileByteStore store(FN);
  return ReadFromStore(store);
}

bool TAPETag::WriteToFile(const QString& FN) {
  TFileByteStore store(FN);
  return WriteToStore(store);
}

bool TAPETag::RemoveTagFromFile(const QString& sFile) {
  TFileByteStore store(sFile);
  return RemoveTagFromStore(store);
}

bool TAPETag::ReadFromStore(TByteStore& store) {
  FFields.clear();
  FExists = false;
  FLastError.clear();
  try {
    const TApeLocation loc = LocateFooter(store, false, false);
    if (!loc.Present) return true;
    if (!loc.HasFooter || loc.ItemCount > kMaxItems) {
      store.Close();
      return true;
    }
    FExists = true;
    const bool clean = ReadItems(store, loc, &FFields);
    store.Close();
    if (!clean) FLastError = DamagedMessage();
    return clean;
  } catch (const EStreamError& e) {
    FLastError = e.Message();
    return false;
  }
}

bool TAPETag::WriteToStore(TByteStore& store) {
  FLastError.clear();
  try {
    // Checked before anything changes, the file's mode included.
    const bool damaged = IsDamaged(store, LocateFooter(store, true, false));
    store.Close();
    if (damaged) {
      FLastError = DamagedMessage();
      return false;
    }
    const TWritableForOneWrite writable(store);
    if (!writable.Ok()) {
      FLastError = QStringLiteral("Can not remove read only attribute.");
      return false;
    }

    // Everything is built before the file changes, so a refused tag
    // (too large) leaves the file as it was.
    int64_t tagSize = kFooterBytes;
    for (const TField& f : FFields) tagSize += 9 + f.Name.size() + f.Value.size();
    if (tagSize > kMaxTagBytes) {
      FLastError = QStringLiteral("APE tag size too large.");
      return false;
    }

    store.Open(true);
    const TApeLocation loc = LocateFooter(store, false, true);
    if (IsDamaged(store, loc)) {
      store.Close();
      FLastError = DamagedMessage();
      return false;
    }
    const QByteArray id3 = ReadId3v1(store, loc);
    int64_t cutAt = loc.FooterEnd();
    if (loc.TagSizePlausible()) {
      cutAt -= loc.TagSize;
      if (cutAt >= kFooterBytes) {
        char header[8];
        store.ReadExact(cutAt - kFooterBytes, header, 8);
        if (StartsWithMagic(header)) cutAt -= kFooterBytes;
      }
    }
    // Only a footer claiming 500 items or more can have a size that does not
    // fit: it is no tag, and the new one goes after it.

    QByteArray block;
    block.reserve(qsizetype(tagSize + kFooterBytes + id3.size() + 1));
    if (store.Name().endsWith(QLatin1String(".wma"), Qt::CaseInsensitive) && cutAt > 0) {
      char last = 1;
      store.ReadExact(cutAt - 1, &last, 1);
      // The host pads such files so the tag does not follow a zero byte.
      if (last == 0) block.append('\x1E');
    }
    auto putHeaderOrFooter = [&](uint32_t flags) {
      block.append(kMagic, 8);
      PutLe32(block, kVersion);
      PutLe32(block, uint32_t(tagSize));
      PutLe32(block, uint32_t(FFields.size()));
      PutLe32(block, flags);
      block.append(8, '\0');
    };
    putHeaderOrFooter(kHeaderFlags);
    for (const TField& f : FFields) {
      PutLe32(block, uint32_t(f.Value.size()));
      PutLe32(block, 0);
      block.append(f.Name);
      block.append('\0');
      block.append(f.Value);
    }
    putHeaderOrFooter(kFooterFlags);
    block.append(id3);
    // The old tag is replaced whole or not at all (see ReplaceTail).
    store.ReplaceTail(cutAt, block);
    store.Close();
    return true;
  } catch (const Exception& e) {
    FLastError = e.Message();
    try {
      store.Close();
    } catch (...) {
    }
    return false;
  }
}

bool TAPETag::RemoveTagFromStore(TByteStore& store) {
  FLastError.clear();
  try {
    TApeLocation loc = LocateFooter(store, false, false);
    if (!loc.Present) return true;
    store.Close();
    if (!loc.HasFooter) return true;
    store.Open(true);
    loc = LocateFooter(store, false, true);
    if (IsDamaged(store, loc) || !loc.TagSizePlausible()) {
      store.Close();
      FLastError = DamagedMessage();
      return false;
    }
    const QByteArray id3 = ReadId3v1(store, loc);
    int64_t start = loc.FooterEnd() - int64_t(loc.TagSize);
    if ((loc.Flags & kFlagHasHeader) != 0 && start >= kFooterBytes) {
      char header[8];
      store.ReadExact(start - kFooterBytes, header, 8);
      // Only a header that is really there is removed with the tag.
      if (StartsWithMagic(header)) start -= kFooterBytes;
    }
    store.ReplaceTail(start, id3);
    store.Close();
    return true;
  } catch (const Exception& e) {
    FLastError = e.Message();
    try {
      store.Close();
    } catch (...) {
    }
    return false;
  }
}

int TAPETag::IndexOf(const QByteArray& name) const {
  for (int i = 0; i < FFields.size(); ++i)
    if (SameName(FFields[i].Name, name)) return i;
  return -1;
}

QByteArray TAPETag::SeekField(const QByteArray& Field) const {
  const int i = IndexOf(Field);
  return i < 0 ? QByteArray() : FFields[i].Value;
}

double TAPETag::SeekFieldD(const QByteArray& Field) const {
  bool ok = false;
  const double v = SeekField(Field).trimmed().toDouble(&ok);  // C locale: "." always
  return ok && std::isfinite(v) ? v : 0.0;
}

void TAPETag::EditField(const QByteArray& name, const QByteArray& value) {
  if (name.isEmpty()) return;
  if (value.isEmpty()) {
    DeleteField(name);
    return;
  }
  const int i = IndexOf(name);
  if (i >= 0) {
    FFields[i].Name = name;
    FFields[i].Value = value;
  } else {
    FFields.append(TField{name, value});
  }
}

void TAPETag::EditField(const QByteArray& name, int value) { EditField(name, QByteArray::number(value)); }

void TAPETag::EditField(const QByteArray& name, double value) { EditField(name, APEFloatToText(value)); }

void TAPETag::DeleteField(const QByteArray& name) {
  const int i = IndexOf(name);
  if (i >= 0) FFields.removeAt(i);
}
