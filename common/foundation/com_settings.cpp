/*
 * Saves settings objects as indented text and loads them back, with the ".bak" backup and restore
 * logic around the files. Each class lists its properties in a TClassInfo table. TTextWriter walks
 * that table to write the text, and TApplier walks it again to assign a tree that settings_tree
 * parsed from text or binary. ComponentToText and LoadComponentFromText carry that data, and
 * SaveSettings, ReadSettings and ReadHostSettingsFile add the file handling and the backups.
 * FMayReplaceFile is shared between ReadSettings and SaveSettings: a save only replaces a file
 * that holds settings once a read or an earlier save has shown what the file held.
 */
#include "foundation/com_settings.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "foundation/com_settings_tree.h"
#include "foundation/hx_assert.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_regularfile.h"

using namespace settings_tree;

// ------------------------------------------------------------ identifiers

namespace {

// The writer spells a colour with the first entry whose value matches, and a colour with no entry
// is written as a plain number. Names are read back ignoring case.
constexpr TIntIdent kColorIdents[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"},
};

// The applier knows a property is a character set only by this table's address
// (CharsetIdents().data()), and it limits such values to one byte, 0..255.
constexpr TIntIdent kCharsetIdents[] = {
    {ANSI_CHARSET, "ANSI_CHARSET"},
    {DEFAULT_CHARSET, "DEFAULT_CHARSET"},
    {SYMBOL_CHARSET, "SYMBOL_CHARSET"},
    {MAC_CHARSET, "MAC_CHARSET"},
    {SHIFTJIS_CHARSET, "SHIFTJIS_CHARSET"},
    {HANGEUL_CHARSET, "HANGEUL_CHARSET"},
    {JOHAB_CHARSET, "JOHAB_CHARSET"},
    {GB2312_CHARSET, "GB2312_CHARSET"},
    {CHINESEBIG5_CHARSET, "CHINESEBIG5_CHARSET"},
    {GREEK_CHARSET, "GREEK_CHARSET"},
    {TURKISH_CHARSET, "TURKISH_CHARSET"},
    {VIETNAMESE_CHARSET, "VIETNAMESE_CHARSET"},
    {HEBREW_CHARSET, "HEBREW_CHARSET"},
    {ARABIC_CHARSET, "ARABIC_CHARSET"},
    {BALTIC_CHARSET, "BALTIC_CHARSET"},
    {RUSSIAN_CHARSET, "RUSSIAN_CHARSET"},
    {THAI_CHARSET, "THAI_CHARSET"},
    {EASTEUROPE_CHARSET, "EASTEUROPE_CHARSET"},
    {OEM_CHARSET, "OEM_CHARSET"},
};

// An enum is stored by its position in these arrays, so the position is the value a file stands
// for; reordering them changes what existing files mean.
constexpr const char* kFontPitchIdents[] = {"fpDefault", "fpVariable", "fpFixed"};
constexpr const char* kFontQualityIdents[] = {"fqDefault",        "fqDraft",        "fqProof",
                                              "fqNonAntialiased", "fqAntialiased", "fqClearType",
                                              "fqClearTypeNatural"};
// Entry i names bit i of the Style set.
constexpr const char* kFontStyleIdents[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

// Linear search; nullptr when no entry has value, so the caller writes the number instead.
const char* IntToIdent(std::span<const TIntIdent> idents, int64_t value) {
  for (const TIntIdent& i : idents)
    if (i.Value == value) return i.Name;
  return nullptr;
}

// Matches ignoring case; value is left untouched on a miss.
bool IdentToInt(std::span<const TIntIdent> idents, const QString& ident, int64_t& value) {
  for (const TIntIdent& i : idents) {
    if (ident.compare(QLatin1StringView(i.Name), Qt::CaseInsensitive) == 0) {
      value = i.Value;
      return true;
    }
  }
  return false;
}

// Position of ident ignoring case, -1 when absent; each entry is decoded from UTF-8 on every call.
int NameIndex(std::span<const char* const> names, const QString& ident) {
  for (size_t i = 0; i < names.size(); ++i)
    if (ident.compare(QString::fromUtf8(names[i]), Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

// The span returned by CharsetIdents must keep pointing at kCharsetIdents, because the applier
// compares addresses.
std::span<const TIntIdent> ColorIdents() { return kColorIdents; }
std::span<const TIntIdent> CharsetIdents() { return kCharsetIdents; }

// An empty QString for a colour with no name.
QString ColorToIdent(TColor color) {
  const char* name = IntToIdent(kColorIdents, color);
  return name ? QString::fromLatin1(name) : QString();
}

// color keeps its old value when ident is not in the table.
bool IdentToColor(const QString& ident, TColor& color) {
  int64_t v = 0;
  if (!IdentToInt(kColorIdents, ident, v)) return false;
  color = static_cast<TColor>(v);
  return true;
}

// ------------------------------------------------------------ class tables

TClassInfo::TClassInfo(QString className, const TClassInfo* parent)
    : FClassName(std::move(className)) {
  // A derived class starts with a copy of its parent's properties and index, so inherited
  // properties come first in table order, which is also the order the writer uses; the builder's
  // Add calls then append the class's own properties.
  if (parent) {
    FProps = parent->FProps;
    FIndex = parent->FIndex;
  }
}

// Looks names up case-insensitively through the lower-cased key. The pointer it returns points
// into FProps and stays valid only until a later Add makes the vector grow.
const TPropInfo* TClassInfo::Find(const QString& name) const {
  const auto it = FIndex.constFind(name.toLower());
  return it == FIndex.constEnd() ? nullptr : &FProps[static_cast<size_t>(*it)];
}

// The key is the lower-cased name, and the index maps it to the entry's position. The returned
// reference lets the builder chain modifiers such as NoDefault onto the entry just added.
TPropInfo& TClassInfo::Add(TPropInfo prop) {
  prop.Key = prop.Name.toLower();
  VERIFY_OR_DEBUG_ASSERT(!FIndex.contains(prop.Key)) {}
  FIndex.insert(prop.Key, static_cast<int>(FProps.size()));
  FProps.push_back(std::move(prop));
  return FProps.back();
}

// The root tables hold no properties; their names are the class names written after "object" for
// objects that add none.
const TClassInfo& TPersistent::StaticClassInfo() {
  static const TClassInfo info(QStringLiteral("TPersistent"), nullptr);
  return info;
}

// A TSettingsComponent is named "TComponent" in files.
const TClassInfo& TSettingsComponent::StaticClassInfo() {
  static const TClassInfo info(QStringLiteral("TComponent"), nullptr);
  return info;
}

const TClassInfo& TCollectionItem::StaticClassInfo() {
  static const TClassInfo info(QStringLiteral("TCollectionItem"), nullptr);
  return info;
}

// Built once, on first use, as a function-local static. The order of the b calls is the order the
// properties are written in, and a property given a default here (Orientation, Pitch, Quality) is
// left out of the file while it holds that value.
const TClassInfo& TFontData::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TFontData, TPersistent>("TFont", [](auto& b) {
    b.Charset("Charset", &TFontData::Charset);
    b.Color("Color", &TFontData::Color);
    b.Int("Height", &TFontData::Height);
    b.String("Name", &TFontData::Name).NoDefault();  // made "Segoe UI": an empty name is written
    b.Int("Orientation", &TFontData::Orientation, 0);
    b.Enum("Pitch", &TFontData::Pitch, kFontPitchIdents, fpDefault);
    b.Set("Style", &TFontData::Style, kFontStyleIdents);
    b.Enum("Quality", &TFontData::Quality, kFontQualityIdents, fqDefault);
  });
  return info;
}

// ------------------------------------------------------------ collections

int TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

// Range-checked: an index outside 0..Count()-1 throws EListError.
TCollectionItem& TCollection::ItemAt(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  return *FItems[static_cast<size_t>(index)];
}

// Appends by inserting at Count().
TCollectionItem& TCollection::AddItem() { return InsertItem(Count()); }

// Count() itself is a valid index, meaning append. The owner is set before Added() runs, so the
// item's Index() already works inside Added.
TCollectionItem& TCollection::InsertItem(int index) {
  if (index < 0 || index > Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  std::unique_ptr<TCollectionItem> item = CreateItem();
  item->FCollection = this;
  TCollectionItem& ref = *item;
  FItems.insert(FItems.begin() + index, std::move(item));
  ref.Added();
  return ref;
}

// Erasing the unique_ptr destroys the item.
void TCollection::Delete(int index) {
  if (index < 0 || index >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  FItems.erase(FItems.begin() + index);
}

// Both indices must name existing items. Example: Move(0, 2) on [a, b, c] erases a, giving [b, c],
// then inserts it at 2, giving [b, c, a]. The error message names curIndex when it is the bad one,
// else newIndex.
void TCollection::Move(int curIndex, int newIndex) {
  if (curIndex < 0 || curIndex >= Count() || newIndex < 0 || newIndex >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(curIndex < 0 || curIndex >= Count() ? curIndex : newIndex));
  if (curIndex == newIndex) return;
  std::unique_ptr<TCollectionItem> item = std::move(FItems[size_t(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
}

// Compares pointers only, so an item of another collection gives -1; it is linear, which makes
// Index() linear too.
int TCollection::IndexOf(const TCollectionItem* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

// ------------------------------------------------------------ string lists

TStringList::TStringList(bool sorted, TDuplicates duplicates, bool caseSensitive)
    : FSorted(sorted), FDuplicates(duplicates), FCaseSensitive(caseSensitive) {}

TStringList::TStringList(const QStringList& items) : FItems(items) {}

// Find, IndexOf and SetSorted all use this one comparison, so the sort order and the searches
// always agree.
int TStringList::Compare(const QString& a, const QString& b) const {
  return a.compare(b, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

// Binary search over a list already ordered by Compare; index ends as the lower bound. Example: in
// [a, b, b, c], searching for b: mid 1 is equal, so hi becomes 0 and found is set; mid 0 is less,
// so lo becomes 1; the result is index 1, the first b. On a miss, index is the insertion point.
bool TStringList::Find(const QString& s, int& index) const {
  int lo = 0;
  int hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(FItems[mid], s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;  // keep going left: the first equal string
    }
  }
  index = lo;
  return found;
}

// An unsorted list appends every string, duplicates included. A sorted list returns -1 for a
// duplicate under dupIgnore and throws under dupError. Any other setting inserts the new string
// before the first equal one.
int TStringList::Add(const QString& s) {
  if (!FSorted) {
    FItems.append(s);
    return Count() - 1;
  }
  int index = 0;
  if (Find(s, index)) {
    if (FDuplicates == dupIgnore) return -1;
    if (FDuplicates == dupError) throw EListError(QStringLiteral("String list does not allow duplicates"));
  }
  FItems.insert(index, s);
  return index;
}

// Refused on a sorted list, since an arbitrary position would break the order that Find relies on.
void TStringList::Insert(int index, const QString& s) {
  if (FSorted) throw EListError(QStringLiteral("Operation not allowed on sorted list"));
  if (index < 0 || index > Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  FItems.insert(index, s);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
  FItems.removeAt(index);
}

// The first match: binary search when sorted, else a linear scan with the same comparison.
int TStringList::IndexOf(const QString& s) const {
  if (FSorted) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(FItems[i], s) == 0) return i;
  return -1;
}

// The sort is stable, so strings that compare equal keep their relative order. Turning sorting off
// leaves the items where they are.
void TStringList::SetSorted(bool sorted) {
  if (sorted && !FSorted) {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const QString& a, const QString& b) { return Compare(a, b) < 0; });
  }
  FSorted = sorted;
}

// The list is sorted again because an order that is valid without case may not be valid with it.
// Example: [b, B] is sorted case-insensitively, but case-sensitively 'B' (66) comes before 'b'
// (98).
void TStringList::SetCaseSensitive(bool caseSensitive) {
  FCaseSensitive = caseSensitive;
  if (FSorted) {
    FSorted = false;
    SetSorted(true);
  }
}

// ------------------------------------------------------------ text writer

namespace {

/// The decimal digits of |v| rounded to `digits` significant digits, and the
/// power of ten of the first one.
struct TDecimal {
  // Set when the value was below zero; the sign is not among the digits.
  bool Negative = false;
  // Exactly the requested number of digits, with no decimal point.
  QByteArray Digits;
  // The power of ten of the first digit: -1 for 0.3, 2 for 123.45.
  int Exponent = 0;
};

// The C library does the rounding through "%.*e". Example: 0.3 with 16 digits prints
// "3.000000000000000e-01", which gives Digits "3000000000000000" and Exponent -1.
TDecimal ToDecimal(double v, int digits) {
  TDecimal d;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
  const char* p = buf;
  if (*p == '-') {
    d.Negative = true;
    ++p;
  }
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') d.Digits.append(*p);
  // atoi reads the exponent's sign as well, so "e-01" gives -1.
  if (*p == 'e') d.Exponent = std::atoi(p + 1);
  return d;
}

/// The digit at power of ten `place`, '0' outside the significant digits.
char DigitAt(const TDecimal& d, int place) {
  // Example for 123.45: Exponent 2, so place 2 reads index 0 ('1') and place -1 reads index 3
  // ('4').
  const int i = d.Exponent - place;
  return i >= 0 && i < d.Digits.size() ? d.Digits[i] : '0';
}

// Trailing zeros are dropped and the exponent is written with no plus sign or padding: Digits
// "123000", Exponent 20 gives "1.23E20".
QByteArray Scientific(const TDecimal& d) {
  QByteArray digits = d.Digits;
  while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);
  QByteArray out = d.Negative ? "-" : "";
  out += digits.left(1);
  if (digits.size() > 1) out += '.' + digits.mid(1);
  out += 'E' + QByteArray::number(d.Exponent);
  return out;
}

// The host's general notation (its FloatToStr): at most `precision`
// significant digits, no trailing zeros, exponent form below 0.00001 or when
// the integer part has more digits than the precision.
QByteArray FormatGeneral(double v, int precision) {
  // Zero is handled apart, -0 included since it compares equal to 0.
  if (v == 0) return "0";
  const TDecimal d = ToDecimal(v, precision);
  // With precision 15: 1e15 has Exponent 15 and becomes "1E15"; 0.000001 has Exponent -6 and
  // becomes "1E-6"; 0.00001 has Exponent -5 and stays "0.00001".
  if (d.Exponent >= precision || d.Exponent < -5) return Scientific(d);
  QByteArray out = d.Negative ? "-" : "";
  // Integer part from the highest place down to the units. A value below 1 starts at place 0 and
  // gives "0".
  for (int place = std::max(d.Exponent, 0); place >= 0; --place) out += DigitAt(d, place);
  QByteArray frac;
  // The fraction runs down to the place of the last significant digit. Example: 123.45 at
  // precision 15 has Exponent 2, so the last place is 2-15+1 = -12; the fraction "450000000000" is
  // trimmed to "45", giving "123.45".
  for (int place = -1; place >= d.Exponent - static_cast<int>(d.Digits.size()) + 1; --place)
    frac += DigitAt(d, place);
  while (frac.endsWith('0')) frac.chop(1);
  if (!frac.isEmpty()) out += '.' + frac;
  return out;
}

// 64-bit floats: fixed notation with 18 decimals after rounding to 16
// significant digits, so 0.3 is written 0.300000000000000000 and not with
// the binary value's tail (...989).
QByteArray FormatFixed18(double v) {
  constexpr int kPrecision = 16;
  constexpr int kDecimals = 18;
  TDecimal d = ToDecimal(v, kPrecision);
  // Values of 1e16 and more have no fixed form here: 1e16 is written "1E16".
  if (d.Exponent >= kPrecision) return Scientific(d);
  // Digits below the 18th decimal are rounded off, not cut.
  const int keep = d.Exponent + 1 + kDecimals;
  // Every significant digit lies below the 18th decimal. Example: 1e-20 has Exponent -20 and keep
  // -1, so the value is written as 0.000000000000000000.
  if (keep <= 0) {
    d.Digits.clear();
  } else if (keep < kPrecision) {
    d = ToDecimal(v, keep);
  }
  QByteArray out = d.Negative ? "-" : "";
  for (int place = std::max(d.Exponent, 0); place >= 0; --place) out += DigitAt(d, place);
  out += '.';
  // Always exactly 18 decimals, filled with '0' past the last digit: 0.3 gives
  // 0.300000000000000000.
  for (int place = -1; place >= -kDecimals; --place) out += DigitAt(d, place);
  return out;
}

// Builds the whole text in one buffer: "object" and the class name, the stored properties indented
// two spaces per level, and "end", with CRLF line endings. Nested objects are flattened into
// dotted names, collections are written as <item ... end> blocks, and string lists as
// "Name.Strings = (...)".
class TTextWriter {
public:
  QByteArray Write(const TPersistent& component) {
    FOut.reserve(1 << 16);
    FOut = "object ";
    Ident(component.ClassInfo().ClassName());
    Put("\r\n");
    // Level 1, so top-level properties are indented by two spaces.
    FLevel = 1;
    Props(const_cast<TPersistent&>(component));
    Put("end\r\n");
    // The byte-order mark can only be decided once every identifier has been written, so it is put
    // in front at the end.
    if (FNeedsBom) FOut.prepend("\xEF\xBB\xBF");
    return FOut;
  }

private:
  // QByteArray::append(n, c) goes through a general insert; this is the
  // hot path of every line.
  void Indent() {
    static constexpr char kBlanks[] = "                                                                ";
    constexpr qsizetype kMax = sizeof kBlanks - 1;
    // Writes the 2*FLevel spaces in chunks of up to 64, so any depth works: level 40 gives 64
    // spaces and then 16.
    for (qsizetype n = FLevel * 2; n > 0; n -= kMax) Raw(kBlanks, std::min(n, kMax));
  }

  void NewLine() {
    Put("\r\n");
    Indent();
  }

  // Qt 6.4 sends append(const char*) through the general insert.
  void Raw(const char* s, qsizetype n) {
    const qsizetype at = FOut.size();
    FOut.resize(at + n);
    std::memcpy(FOut.data() + at, s, static_cast<size_t>(n));
  }
  template <size_t N>
  void Put(const char (&s)[N]) { Raw(s, N - 1); }

  void Number(int64_t v) {
    char buf[24];
    // 24 bytes holds any int64 in decimal: at most 19 digits and a sign.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    Raw(buf, r.ptr - buf);
  }

  // Identifiers go out as UTF-8; one that needs more than ASCII makes the
  // file start with the byte-order mark so readers know the encoding.
  void Ident(QStringView s) {
    // Copies UTF-16 units straight in as bytes while they stay ASCII. At the first unit of 0x80 or
    // more, everything this call wrote is cut off and the whole identifier goes through toUtf8.
    const qsizetype at = FOut.size();
    FOut.resize(at + s.size());
    char* out = FOut.data() + at;
    for (qsizetype i = 0; i < s.size(); ++i) {
      const char16_t c = s[i].unicode();
      if (c >= 0x80) {  // rare: the whole identifier through the UTF-8 encoder
        FOut.truncate(at);
        const QByteArray u = s.toUtf8();
        FNeedsBom = FNeedsBom || HasHighByte(u);
        FOut += u;
        return;
      }
      out[i] = static_cast<char>(c);
    }
  }
  void Ident(const char* s) {
    const QByteArrayView bytes(s);
    if (HasHighByte(bytes)) Ident(QString::fromUtf8(s));  // the encoder's view of the bytes decides
    else Raw(bytes.data(), bytes.size());
  }
  static bool HasHighByte(QByteArrayView u) {
    return std::any_of(u.begin(), u.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  }

  // FPrefix holds the dotted path of the nested object being written.
  void PropStart(const TPropInfo& p, const char* suffix = nullptr) {
    // Example line: "  MainFont.Height = " for a TFontData property MainFont at level 1, with the
    // value following.
    Indent();
    Raw(FPrefix.constData(), FPrefix.size());
    // The prefix's need for the mark is recorded when the prefix is built but only acted on here,
    // so a nested object with no stored properties never forces it.
    if (FPrefixNonAscii) FNeedsBom = true;
    Ident(p.Name);
    if (suffix) Raw(suffix, static_cast<qsizetype>(std::strlen(suffix)));
    Put(" = ");
  }

  // Table order, so inherited properties come before the class's own.
  void Props(TPersistent& obj) {
    for (const TPropInfo& p : obj.ClassInfo().Props()) Prop(obj, p);
  }

  void Prop(TPersistent& obj, const TPropInfo& p) {
    const settings_detail::TAccessor& a = *p.Access;
    switch (p.Kind) {
      // A nested object writes no line of its own. Its properties are written at the same level
      // with "Name." in front, and truncating the prefix afterwards keeps that part away from the
      // siblings that follow; deeper nesting gives "A.B.Prop".
      case pkObject: {
        const qsizetype outerSize = FPrefix.size();
        const bool outerNonAscii = FPrefixNonAscii;
        const QByteArray u = p.Name.toUtf8();
        FPrefixNonAscii = FPrefixNonAscii || HasHighByte(u);
        FPrefix += u;
        FPrefix += '.';
        Props(*a.Object(obj));
        FPrefix.truncate(outerSize);
        FPrefixNonAscii = outerNonAscii;
        return;
      }
      case pkStrings: {
        const TStringList& list = *a.Strings(obj);
        // An empty list writes nothing, so a later load leaves that list as the object's
        // constructor made it.
        if (list.Count() == 0) return;
        PropStart(p, ".Strings");
        FOut += '(';
        ++FLevel;
        for (const QString& s : list.Items()) {
          NewLine();
          String(s);
        }
        --FLevel;
        Put(")\r\n");
        return;
      }
      // A collection is written even when empty, as "Name = <>". Each item is "item", its
      // properties one level deeper, then "end"; the closing '>' follows the last "end" on the
      // same line.
      case pkCollection: {
        const TCollection& c = *a.Collection(obj);
        PropStart(p);
        FOut += '<';
        ++FLevel;
        for (int i = 0; i < c.Count(); ++i) {
          NewLine();
          Put("item\r\n");
          ++FLevel;
          // Item properties start a new path; the owner's prefix comes back after.
          QByteArray outerPrefix;
          // An item's property names start a fresh path, so an enclosing object's "Name." is not
          // put in front of them.
          std::swap(outerPrefix, FPrefix);
          const bool outerNonAscii = std::exchange(FPrefixNonAscii, false);
          Props(c.ItemAt(i));
          FPrefix = std::move(outerPrefix);
          FPrefixNonAscii = outerNonAscii;
          --FLevel;
          Indent();
          Put("end");
        }
        --FLevel;
        Put(">\r\n");
        return;
      }
      default:
        break;
    }
    if (!Stored(obj, p)) return;
    PropStart(p);
    Value(obj, p);
    Put("\r\n");
  }

  // Decides whether a simple property is written at all. Ordinal kinds are left out while they
  // equal their declared default, int64 and currency values at zero, strings and binary when
  // empty, and floats at zero. NoDefault forces the line, except for non-finite floats.
  static bool Stored(const TPersistent& obj, const TPropInfo& p) {
    const settings_detail::TAccessor& a = *p.Access;
    switch (p.Kind) {
      case pkInteger:
      case pkCardinal:
      case pkBool:
      case pkEnum:
      case pkSet:
      case pkIdentInt:
        return p.NoDefault || !p.HasDefault || a.GetOrd(obj) != p.Default;
      case pkInt64:
      case pkCurrency:
        return p.NoDefault || a.GetOrd(obj) != 0;
      case pkString:
        return p.NoDefault || !a.GetStr(obj).isEmpty();
      case pkDouble:
      case pkSingle:
      case pkDateTime: {
        // A NaN or infinity has no text the reader accepts everywhere; leaving
        // it out keeps the rest of the file readable.
        const double v = a.GetFloat(obj);
        return (p.NoDefault || v != 0) && std::isfinite(v);
      }
      case pkBinary:
        return p.NoDefault || !a.GetBytes(obj).isEmpty();
      // Any other kind gets no plain "Name = value" line.
      default:
        return false;
    }
  }

  void Value(const TPersistent& obj, const TPropInfo& p) {
    const settings_detail::TAccessor& a = *p.Access;
    switch (p.Kind) {
      case pkInteger:
      case pkCardinal:
      case pkInt64:
        Number(a.GetOrd(obj));
        break;
      case pkBool:
        // Booleans are written as the identifiers True and False.
        if (a.GetOrd(obj)) Put("True");
        else Put("False");
        break;
      case pkEnum: {
        const int64_t v = a.GetOrd(obj);
        // This block is the fallback for an ordinal with no name: the number is written instead of
        // reading past Names.
        VERIFY_OR_DEBUG_ASSERT(v >= 0 && v < static_cast<int64_t>(p.Names.size())) {
          Number(v);
          break;
        }
        Ident(p.Names[static_cast<size_t>(v)]);
        break;
      }
      case pkSet: {
        // Bit i is written as name i, and only the first 64 names count. Example: Style bits 0b101
        // give [fsBold, fsUnderline]; no bits give [].
        const auto bits = static_cast<uint64_t>(a.GetOrd(obj));
        FOut += '[';
        bool first = true;
        for (size_t i = 0; i < p.Names.size() && i < 64; ++i) {
          if (!(bits >> i & 1)) continue;
          if (!first) Put(", ");
          first = false;
          Ident(p.Names[i]);
        }
        FOut += ']';
        break;
      }
      case pkIdentInt: {
        const int64_t v = a.GetOrd(obj);
        // The table name when the value has one, else the decimal number, for example a colour
        // that is not in kColorIdents.
        if (const char* name = IntToIdent(p.Idents, v)) Ident(name);
        else Number(v);
        break;
      }
      case pkString:
        String(a.GetStr(obj));
        break;
      case pkDouble:
        // Doubles are written with 18 fixed decimals; see FormatFixed18.
        FOut += FormatFixed18(a.GetFloat(obj));
        break;
      case pkSingle:
        // Widened exactly, so 0.3f shows its float value 0.300000011920929.
        FOut += FormatGeneral(a.GetFloat(obj), 15) + 's';
        break;
      case pkDateTime:
        // Dates are written as a general number with a 'd' suffix.
        FOut += FormatGeneral(a.GetFloat(obj), 15) + 'd';
        break;
      case pkCurrency:
        // Currency is held as an int64 scaled by 10000: 12345 is written "1.2345c".
        FOut += FormatGeneral(static_cast<double>(a.GetOrd(obj)) / 10000.0, 15) + 'c';
        break;
      case pkBinary:
        // See Binary.
        Binary(a.GetBytes(obj));
        break;
      default:
        break;
    }
  }

  // Printable ASCII other than the apostrophe goes in quoted runs, every other
  // code unit as #n. A string over 64 characters starts on a new line one
  // level deeper and is cut into lines of 64 characters joined by " +".
  void String(const QString& s) {
    // Example: It's becomes 'It'#39's'. A character of 128 or more is written as #n with its
    // UTF-16 code unit, so a surrogate pair becomes two #n.
    constexpr qsizetype kLineLength = 64;
    const qsizetype len = s.size();
    if (len == 0) {
      Put("''");
      return;
    }
    // Raised for the whole string, so continuation lines are indented one level deeper than the
    // property line.
    ++FLevel;
    // Only strings longer than 64 characters start on a line of their own; one of exactly 64 stays
    // on the property line.
    if (len > kLineLength) NewLine();
    qsizetype i = 0;
    qsizetype lineStart = 0;
    while (i < len) {
      bool lineBreak = false;
      const char16_t c = s[i].unicode();
      if (c >= ' ' && c != '\'' && c <= 127) {
        const qsizetype j = i;
        do {
          ++i;
        } while (i < len && s[i].unicode() >= ' ' && s[i].unicode() != '\'' && s[i].unicode() <= 127 &&
                 i - lineStart < kLineLength);
        // A break is only written when more text follows (i < len), so the last chunk never ends
        // in " +".
        if (i - lineStart >= kLineLength) lineBreak = true;
        FOut += '\'';
        const qsizetype at = FOut.size();
        FOut.resize(at + (i - j));
        char* out = FOut.data() + at;
        for (qsizetype k = j; k < i; ++k) *out++ = static_cast<char>(s[k].unicode());
        FOut += '\'';
      } else {
        FOut += '#';
        Number(c);
        ++i;
        // A #n entry counts as one character toward the 64, whatever the length of its digits.
        if (i - lineStart >= kLineLength) lineBreak = true;
      }
      if (lineBreak && i < len) {
        Put(" +");
        NewLine();
        lineStart = i;
      }
    }
    --FLevel;
  }

  // Upper-case hex, 32 bytes (64 digits) per line. Up to 31 bytes stay on the property line, as in
  // {0A1B}; 32 or more put every chunk on its own line one level deeper, and the '}' follows the
  // last chunk.
  void Binary(const QByteArray& bytes) {
    constexpr qsizetype kBytesPerLine = 32;
    FOut += '{';
    ++FLevel;
    const bool ownLines = bytes.size() > kBytesPerLine - 1;
    for (qsizetype i = 0; i < bytes.size(); i += kBytesPerLine) {
      if (ownLines) NewLine();
      FOut += bytes.mid(i, kBytesPerLine).toHex().toUpper();
    }
    --FLevel;
    FOut += '}';
  }

  QByteArray FOut;
  // Indentation depth, at two spaces per level.
  int FLevel = 0;
  // Set by any identifier or prefix that needs more than ASCII; read once, at the end of Write.
  bool FNeedsBom = false;
  QByteArray FPrefix;            // UTF-8 "Name." of each enclosing nested object
  bool FPrefixNonAscii = false;  // FPrefix needs the byte-order mark once written
};

// ------------------------------------------------------------ apply step

/// A value as the file spelled it, near enough for a message that names
/// what was skipped; long values are cut.
QString ValueText(const TValue& v) {
  // Example: a value whose text runs to 100 characters keeps its first 79 and gets "…", 80 in all.
  constexpr qsizetype kMaxLength = 80;
  // Set and list members are rendered recursively and joined with ", ".
  const auto joined = [](const std::vector<TValue>& list) {
    QStringList parts;
    for (const TValue& item : list) parts << ValueText(item);
    return parts.join(QStringLiteral(", "));
  };
  QString text;
  switch (v.Type) {
    case vaInt:
      text = QString::number(v.Int);
      break;
    case vaCurrency:
      text = QString::fromLatin1(FormatGeneral(static_cast<double>(v.Int) / 10000.0, 15)) + u'c';
      break;
    case vaExtended:
      text = QString::fromLatin1(FormatGeneral(v.Float, 15));
      break;
    case vaSingle:
      text = QString::fromLatin1(FormatGeneral(v.Float, 15)) + u's';
      break;
    case vaDate:
      text = QString::fromLatin1(FormatGeneral(v.Float, 15)) + u'd';
      break;
    case vaString:
      // Apostrophes inside are doubled, as in quoted text; other characters are not turned into
      // #n.
      text = u'\'' + QString(v.Str).replace(QStringLiteral("'"), QStringLiteral("''")) + u'\'';
      break;
    case vaIdent:
      text = v.Str;
      break;
    case vaFalse:
      text = QStringLiteral("False");
      break;
    case vaTrue:
      text = QStringLiteral("True");
      break;
    case vaSet:
      text = u'[' + joined(v.List) + u']';
      break;
    case vaList:
      text = u'(' + joined(v.List) + u')';
      break;
    // Collections and binary values show only their size.
    case vaCollection:
      text = QStringLiteral("<%1 items>").arg(v.Items.size());
      break;
    case vaBinary:
      text = QStringLiteral("{%1 bytes}").arg(v.Bytes.size());
      break;
    case vaNil:
      text = QStringLiteral("nil");
      break;
    // vaNull leaves the text empty.
    case vaNull:
      break;
  }
  // Line breaks and other control characters would break the message's line.
  for (QChar& c : text)
    if (c.unicode() < 0x20) c = u' ';
  if (text.size() > kMaxLength) text = text.left(kMaxLength - 1) + QChar(0x2026);
  return text;
}

// Assigns parsed property nodes to an object through its class table. A property that fails goes
// to the handler; if the handler sets handled, that property is skipped, and otherwise EReadError
// ends the load. Properties applied before the failure stay as they are.
class TApplier {
public:
  explicit TApplier(const TReaderErrorEvent& onError) : FOnError(onError) {}

  void Props(TPersistent& obj, const std::vector<TPropNode>& props) {
    // One search hint for each object or item; it is shared by that object's top-level names.
    size_t hint = 0;
    for (const TPropNode& p : props) {
      try {
        Prop(obj, p.Name, p.Value, hint);
      } catch (const Exception& e) {
        bool handled = false;
        const QString where = p.Line > 0 ? QStringLiteral(" on line %1").arg(p.Line) : QString();
        // Example message: "Error reading TProfile.MainFont.Pitch (value fpWide): Invalid property
        // value"; the class named is always the object passed to Props, even for a dotted name.
        const QString message = QStringLiteral("Error reading %1.%2%3 (value %4): %5")
                                    .arg(obj.ClassInfo().ClassName(), p.Name, where, ValueText(p.Value), e.Message());
        if (FOnError) FOnError(message, handled);
        if (!handled) throw EReadError(message);
      }
    }
  }

private:
  [[noreturn]] static void InvalidValue() { throw EReadError(QStringLiteral("Invalid property value")); }

  // True when name (ASCII) equals key ignoring ASCII case. A key is
  // lower-cased already; a non-ASCII key never matches here.
  static bool AsciiKeyEquals(QStringView name, const QString& key) {
    // Only ASCII capitals are folded. The caller passes only ASCII names, so a key with a
    // non-ASCII unit can never match.
    if (name.size() != key.size()) return false;
    const QChar* k = key.constData();
    for (qsizetype i = 0; i < name.size(); ++i) {
      char16_t c = name[i].unicode();
      if (c >= 'A' && c <= 'Z') c |= 0x20;
      if (c != k[i].unicode()) return false;
    }
    return true;
  }

  // TClassInfo::Find without its lower-cased copy. Files list properties in
  // table order, so the search starts where the last one was found (hint).
  // Names beyond ASCII, and misses, go to Find for its exact case rules.
  static const TPropInfo* Lookup(const TClassInfo& info, QStringView name, size_t& hint) {
    // The search starts at the hint and wraps around, so names out of table order are still found.
    // Example: with properties A, B, C, D and a file listing B then C, B is found at 1 and the
    // search for C starts there. A miss, or a name beyond ASCII, goes to Find, whose toLower folds
    // case beyond ASCII too.
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
      const std::vector<TPropInfo>& props = info.Props();
      const size_t n = props.size();
      for (size_t k = 0; k < n; ++k) {
        const size_t i = (hint + k) % n;
        if (AsciiKeyEquals(name, props[i].Key)) {
          hint = i;
          return &props[i];
        }
      }
    }
    return info.Find(name.toString());
  }

  // Walks the dotted name. Example: "MainFont.Height" descends into the TFontData behind MainFont
  // and assigns Height; "QuickAccessFolders.Strings" replaces that list.
  void Prop(TPersistent& root, const QString& path, const TValue& v, size_t& rootHint) {
    TPersistent* obj = &root;
    // The dotted parts, as QString::split would give them, without the list.
    const QStringView whole(path);
    qsizetype begin = 0;
    size_t innerHint = 0;
    for (;;) {
      const qsizetype dot = whole.indexOf(QLatin1Char('.'), begin);
      const bool last = dot < 0;
      const QStringView part = whole.sliced(begin, (last ? whole.size() : dot) - begin);
      // The first part uses the object's shared hint; deeper parts use innerHint, which restarts
      // at each level.
      const TPropInfo* p = Lookup(obj->ClassInfo(), part, begin == 0 ? rootHint : innerHint);
      if (!p) throw EReadError(QStringLiteral("Property %1 does not exist").arg(part));
      // Only descends while parts remain; a nested object named as the last part goes on to
      // Assign, which rejects it.
      if (p->Kind == pkObject && !last) {
        obj = p->Access->Object(*obj);
        begin = dot + 1;
        innerHint = 0;
        continue;
      }
      // A string list takes exactly one more part, "Strings" in any case.
      if (p->Kind == pkStrings && !last && whole.indexOf(QLatin1Char('.'), dot + 1) < 0 &&
          whole.sliced(dot + 1).compare(QLatin1StringView("Strings"), Qt::CaseInsensitive) == 0) {
        Strings(*p->Access->Strings(*obj), v);
        return;
      }
      // Any other property followed by more parts is reported with the full dotted name.
      if (!last) throw EReadError(QStringLiteral("Property %1 does not exist").arg(path));
      Assign(*obj, *p, v);
      return;
    }
  }

  // Every member is checked before Clear, so a bad list keeps its old contents. Add keeps the
  // list's own rules: a sorted dupIgnore list sorts the strings and drops duplicates.
  static void Strings(TStringList& list, const TValue& v) {
    if (v.Type != vaList) InvalidValue();
    for (const TValue& s : v.List)
      if (s.Type != vaString) InvalidValue();
    list.Clear();
    for (const TValue& s : v.List) list.Add(s.Str);
  }

  // The range is checked before the setter runs, so a value out of range changes nothing.
  static void Ord(TPersistent& obj, const TPropInfo& p, int64_t value, int64_t min, int64_t max) {
    if (value < min || value > max) throw EReadError(QStringLiteral("Property value out of range"));
    p.Access->SetOrd(obj, value);
  }

  // Any numeric kind can fill a float property: an integer 5 gives 5.0, and currency is divided by
  // 10000.
  static double Float(const TValue& v) {
    switch (v.Type) {
      case vaExtended:
      case vaSingle:
      case vaDate:
        return v.Float;
      case vaCurrency:
        return static_cast<double>(v.Int) / 10000.0;
      case vaInt:
        return static_cast<double>(v.Int);
      default:
        InvalidValue();
    }
  }

  void Assign(TPersistent& obj, const TPropInfo& p, const TValue& v) {
    const settings_detail::TAccessor& a = *p.Access;
    constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    switch (p.Kind) {
      // Integers must be whole numbers within the 32-bit range.
      case pkInteger:
        if (v.Type != vaInt) InvalidValue();
        Ord(obj, p, v.Int, kInt32Min, kInt32Max);
        break;
      // Cardinals must lie within 0..4294967295.
      case pkCardinal:
        if (v.Type != vaInt) InvalidValue();
        Ord(obj, p, v.Int, 0, std::numeric_limits<uint32_t>::max());
        break;
      // The value already is an int64, so no range check applies.
      case pkInt64:
        if (v.Type != vaInt) InvalidValue();
        a.SetOrd(obj, v.Int);
        break;
      case pkBool:
        if (v.Type != vaFalse && v.Type != vaTrue) InvalidValue();
        a.SetOrd(obj, v.Type == vaTrue ? 1 : 0);
        break;
      // Enums are matched only by name, ignoring case; a number is rejected.
      case pkEnum: {
        if (v.Type != vaIdent) InvalidValue();
        const int index = NameIndex(p.Names, v.Str);
        if (index < 0) InvalidValue();
        a.SetOrd(obj, index);
        break;
      }
      // Members may be names, ordinals or one-character strings (their code), and one bad member
      // rejects the whole set. Example: [fsBold, fsStrikeOut] gives 1|8 = 9.
      case pkSet: {
        if (v.Type != vaSet) InvalidValue();
        uint64_t bits = 0;
        const int64_t members = static_cast<int64_t>(std::min<size_t>(p.Names.size(), 64));
        for (const TValue& m : v.List) {
          int64_t index = -1;
          if (m.Type == vaIdent) index = NameIndex(p.Names, m.Str);
          else if (m.Type == vaInt) index = m.Int;
          else if (m.Type == vaString && m.Str.size() == 1) index = m.Str[0].unicode();
          if (index < 0 || index >= members) InvalidValue();
          bits |= uint64_t{1} << index;
        }
        a.SetOrd(obj, static_cast<int64_t>(bits));
        break;
      }
      case pkIdentInt: {
        // The table tells the field's width: character sets are one byte.
        const bool isByte = p.Idents.data() == CharsetIdents().data();
        int64_t value = 0;
        if (v.Type == vaIdent) {
          // A name must be in the property's table; a plain number is taken as it stands and
          // range-checked below.
          if (!IdentToInt(p.Idents, v.Str, value)) InvalidValue();
        } else if (v.Type == vaInt) {
          value = v.Int;
        } else {
          InvalidValue();
        }
        if (isByte) Ord(obj, p, value, 0, 255);
        else Ord(obj, p, value, kInt32Min, kInt32Max);
        break;
      }
      case pkString:
        if (v.Type != vaString) InvalidValue();
        a.SetStr(obj, v.Str);
        break;
      // No range check; NaN and infinities pass through.
      case pkDouble:
      case pkDateTime:
        a.SetFloat(obj, Float(v));
        break;
      case pkSingle: {
        const double f = Float(v);
        // Only finite values beyond the float range are rejected; an infinity or NaN is still
        // stored.
        if (std::isfinite(f) && std::fabs(f) > FLT_MAX)
          throw EReadError(QStringLiteral("Property value out of range"));
        a.SetFloat(obj, f);
        break;
      }
      case pkCurrency: {
        if (v.Type == vaCurrency) {
          a.SetOrd(obj, v.Int);
          break;
        }
        // Other numbers are scaled and rounded to the nearest unit: 1.23456 gives 12345.6, which
        // becomes 12346. The bound stays below the int64 limit, and NaN fails the negated test
        // too.
        const double units = std::nearbyint(Float(v) * 10000.0);
        if (!(std::fabs(units) < 9.2e18)) throw EReadError(QStringLiteral("Property value out of range"));
        a.SetOrd(obj, static_cast<int64_t>(units));
        break;
      }
      case pkBinary:
        if (v.Type != vaBinary) InvalidValue();
        a.SetBytes(obj, v.Bytes);
        break;
      case pkCollection: {
        if (v.Type != vaCollection) InvalidValue();
        // An empty collection in the file keeps the items the constructor made.
        if (v.Items.empty()) break;
        // A non-empty collection replaces every item. Each new item gets its properties through
        // Props, so its errors reach the same handler.
        TCollection& c = *a.Collection(obj);
        c.Clear();
        for (const TItemNode& item : v.Items) Props(c.AddItem(), item.Props);
        break;
      }
      case pkStrings:
      case pkObject:
        // A string list or nested object can only be set through a dotted name.
        InvalidValue();
    }
  }

  // Held by reference: the applier must not outlive the handler given to it, which is why each
  // load builds a temporary one.
  const TReaderErrorEvent& FOnError;
};

}  // namespace

// A new writer for each call, so nothing carries over between components.
QByteArray ComponentToText(const TPersistent& component) { return TTextWriter().Write(component); }

// A handler that skips every bad property.
void TTemp::ReaderError(const QString& /*message*/, bool& handled) { handled = true; }

void LoadComponentFromText(TPersistent& component, const QByteArray& text,
                           const TReaderErrorEvent& onError) {
  const TObjectNode root = ParseText(text);  // the whole text first: a syntax error changes nothing
  // With no handler set, the first bad property throws EReadError, and the ones before it stay
  // applied.
  TApplier(onError).Props(component, root.Props);
}

void LoadComponentFromBinary(TPersistent& component, const QByteArray& data,
                             const TReaderErrorEvent& onError) {
  // Binary data reaches the same applier through ParseBinary.
  const TObjectNode root = ParseBinary(data);
  TApplier(onError).Props(component, root.Props);
}

// ------------------------------------------------------------ files

namespace {

QString NativeName(const QString& fileName) { return QFileInfo(fileName).filePath(); }

/// Copies source over target (replacing it). 0 on success, else an error number.
int CopyFileReplacing(const QString& source, const QString& target) {
  // The whole source is read into memory, then written over the target by ReplaceRegularFile.
  QByteArray bytes;
  if (const int err = ReadRegularFile(source, bytes)) return err;
  TReplaceStage stage;
  return ReplaceRegularFile(target, bytes, stage);
}

[[noreturn]] void ThrowOpenError(const QString& fileName, int err) {
  throw EFOpenError(
      QStringLiteral("Cannot open file \"%1\". %2").arg(NativeName(fileName), FileErrorText(err)));
}

QByteArray ReadSettingsBytes(const QString& fileName) {
  QByteArray bytes;
  // EIO becomes a stream read error; every other error number is reported as a failure to open the
  // file.
  if (const int err = ReadRegularFile(fileName, bytes)) {
    if (err == EIO) throw EReadError(QStringLiteral("Stream read error"));
    ThrowOpenError(fileName, err);
  }
  return bytes;
}

void SaveText(const QByteArray& text, const QString& fileName, QByteArray* folder) {
  TReplaceStage stage;
  // The stage tells a failed write apart from a failure to create the file. folder receives the
  // folder that the caller syncs afterwards.
  if (const int err = ReplaceRegularFile(fileName, text, stage, folder)) {
    if (stage == rsWrite)
      throw EWriteError(QStringLiteral("Stream write error (%1)").arg(FileErrorText(err)));
    throw EFCreateError(
        QStringLiteral("Cannot create file \"%1\". %2").arg(NativeName(fileName), FileErrorText(err)));
  }
}

void ReportCopyFailed(const QString& backup, int err) {
  // The failure is only shown in a message box; no error is returned or thrown here.
  MyMessageBox(QStringLiteral("Copy failed: %1 (%2)").arg(NativeName(backup), FileErrorText(err)),
               QString(), MB_OK | MB_ICONERROR);
}

/// A regular file with at least one byte: settings a save could lose.
bool HoldsSettings(const QString& fileName) {
  struct stat st{};
  // stat follows symbolic links; a missing or empty file gives false.
  return ::stat(QFile::encodeName(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

void SaveComponentToTextFile(const TPersistent& component, const QString& fileName) {
  SaveText(ComponentToText(component), fileName, nullptr);
}

void LoadComponentFromTextFile(TPersistent& component, const QString& fileName) {
  LoadComponentFromText(component, ReadSettingsBytes(fileName));
}

void LoadComponentFromFile(TPersistent& component, const QString& fileName) {
  LoadComponentFromBinary(component, ReadSettingsBytes(fileName));
}

void BackupSettingsFile(const QString& fileName) {
  const QString backup = fileName + QStringLiteral(".bak");
  // A failed copy is shown in a message box, not returned.
  if (const int err = CopyFileReplacing(fileName, backup)) ReportCopyFailed(backup, err);
}

// Brings the backup back only when fileName is missing, or is an empty regular file, or cannot be
// opened; a file with content, or a file that is not regular, stays as it is.
void RestoreSettingsFile(const QString& fileName, bool silent) {
  {
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st{};
    if (::stat(path.constData(), &st) == 0) {
      // Only an empty regular file counts as empty: a folder, device, FIFO
      // or socket stays as it is, and the read that follows reports it.
      if (!S_ISREG(st.st_mode)) return;
      // O_NONBLOCK keeps the open from hanging if a FIFO took the file's place after stat. The
      // fstat that follows checks the file that was actually opened.
      const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        const bool present = ::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0);
        ::close(fd);
        if (present) return;
      }
    }
  }
  const QString backup = fileName + QStringLiteral(".bak");
  if (!QFileInfo::exists(backup)) return;
  const int err = CopyFileReplacing(backup, fileName);
  // These errors end the restore quietly, and the read that follows reports the state of the file.
  switch (err) {
    case 0:
    case EIO:
    case ENOENT:
    case ENOTDIR:
    case EINVAL:
    case ENAMETOOLONG:
      return;
    default:
      break;
  }
  // Any other error throws when silent; otherwise a message box says the defaults are loaded and
  // the caller goes on.
  if (silent) throw EOSError(FileErrorText(err), err);
  MyMessageBox(QStringLiteral("Unable to load file %1 (%2). Failed to restore file from backup. "
                              "Loading default settings.")
                   .arg(NativeName(fileName), FileErrorText(err)),
               QStringLiteral("Error"), MB_OK | MB_ICONERROR);
}

// ------------------------------------------------------------ read / save pattern

TSettingsComponent::TReadResult TSettingsComponent::ReadSettings(const QString& fileName, bool silent,
                                                                 bool keepBroken) {
  FMayReplaceFile = false;  // until this read shows what the file held
  RestoreSettingsFile(fileName, silent);
  TReadResult r;
  // Example: on a first run with no ".bak", saves are allowed. A ".bak" with content whose restore
  // failed sets FMayReplaceFile to false, and SaveSettings then refuses.
  if (!QFileInfo::exists(fileName)) {
    // A first run. A backup that could not be brought back is still the
    // user's: the defaults may not replace it.
    FMayReplaceFile = !HoldsSettings(fileName + QStringLiteral(".bak"));
    return r;
  }
  // Each skipped property loses only itself, but the caller may have to
  // tell someone (a scheduled run must not hide a lost flag).
  const TReaderErrorEvent skip = [&r](const QString& message, bool& handled) {
    r.Skipped << message;
    handled = true;
  };
  QByteArray bytes;
  // A stream error returns at once, without trying the backup; only a parser error goes on to the
  // steps below.
  try {
    bytes = ReadSettingsBytes(fileName);
    LoadComponentFromText(*this, bytes, skip);
    r.Loaded = true;
    FMayReplaceFile = true;
    return r;
  } catch (const EStreamError& e) {
    r.StreamError = true;
    r.ErrorText = e.Message();
    return r;
  } catch (const EParserError& e) {
    r.ParserError = true;
    r.ErrorText = e.Message();
  }
  // Keep what did not parse before any save replaces it, then try the copy
  // of the last good save instead of falling back to the defaults. Once the
  // text is kept, a save of the edited defaults loses nothing.
  if (keepBroken && !bytes.isEmpty()) {
    TReplaceStage stage;
    // Saves may replace the file only when the ".broken" copy was actually written.
    FMayReplaceFile = ReplaceRegularFile(fileName + QStringLiteral(".broken"), bytes, stage) == 0;
  }
  try {
    // The text is parsed in full before anything is applied, so a backup that fails leaves the
    // defaults, with Loaded false.
    LoadComponentFromText(*this, ReadSettingsBytes(fileName + QStringLiteral(".bak")), skip);
    r.Loaded = true;
    r.FromBackup = true;
    FMayReplaceFile = true;
  } catch (const EStreamError&) {
  } catch (const EParserError&) {
  }
  return r;
}

bool TSettingsComponent::SaveSettings(const QString& fileName) const {
  // The backup gets the bytes just written rather than a read of the file,
  // and each folder is synced once, after both renames. Both files are
  // synced before their rename, so an interrupted save leaves either file
  // old or new, never cut short.
  QByteArray text;
  QByteArray fileFolder;
  const QString backup = fileName + QStringLiteral(".bak");
  try {
    // Example: after ReadSettings hit a stream error, FMayReplaceFile is false and the file still
    // holds bytes, so the save stops with EFCreateError.
    if (!FMayReplaceFile && (HoldsSettings(fileName) || HoldsSettings(backup)))
      throw EFCreateError(QStringLiteral("Cannot replace file \"%1\": the settings in it were not read, "
                                         "so saving would lose them")
                              .arg(NativeName(fileName)));
    text = ComponentToText(*this);  // a getter may throw: reported as a failed save
    SaveText(text, fileName, &fileFolder);
  } catch (const Exception& e) {
    // In the base class, ReportSaveError rethrows, so the error leaves this method instead of
    // returning false.
    ReportSaveError(e);
    return false;
  }
  FMayReplaceFile = true;  // the file now holds this object's values
  QByteArray backupFolder;  // written only after a save that succeeded
  TReplaceStage stage;
  // A failed backup is only reported, and the save still counts as done.
  const int err = ReplaceRegularFile(backup, text, stage, &backupFolder);
  SyncFolder(fileFolder);
  // The backup's folder is synced only when it was written and differs from the file's folder.
  if (!err && backupFolder != fileFolder) SyncFolder(backupFolder);
  if (err) ReportCopyFailed(backup, err);
  return true;
}

// Only called from inside a catch block, where throw; rethrows the exception being handled.
void TSettingsComponent::ReportSaveError(const Exception& /*error*/) const { throw; }

// Restores and loads with no FMayReplaceFile bookkeeping, no handler for bad properties, no
// fallback to the backup and no ".broken" copy.
TSettingsComponent::TReadResult ReadHostSettingsFile(TPersistent& component, const QString& fileName,
                                                     bool silent) {
  TSettingsComponent::TReadResult result;
  RestoreSettingsFile(fileName, silent);
  if (!QFileInfo::exists(fileName)) return result;
  try {
    LoadComponentFromTextFile(component, fileName);
    result.Loaded = true;
  } catch (const EStreamError& e) {
    result.StreamError = true;
    result.ErrorText = e.Message();
  } catch (const EParserError& e) {
    // Nothing was applied; the defaults serve.
    result.ParserError = true;
    result.ErrorText = e.Message();
  }
  return result;
}
