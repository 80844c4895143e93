#pragma once

// Settings components and their persistence in the host's component file
// format: the text form ("object TName ... end") that player.ini, system.ini,
// profiles, styles and our own files use, and the binary "TPF0" form of the
// host's playlist states. Main thread only unless a caller gives an object to
// one worker for its whole life.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "foundation/hx_datetime.h"
#include "foundation/hx_errors.h"

class TPersistent;
class TClassInfo;
class TCollection;
class TStringList;

/// A colour of the host's class library: 0x00BBGGRR, or a system colour
/// 0xFF0000nn, or clNone / clDefault. Stored as the signed 32-bit number.
using TColor = int32_t;
/// A font character set number (DEFAULT_CHARSET = 1).
using TFontCharset = uint8_t;

/// A currency value: a 64-bit count of 1/10000 units, as the host stores it.
struct TCurrency {
  int64_t Units = 0;  // value x 10000
  friend bool operator==(const TCurrency&, const TCurrency&) = default;
};

/// A name for an integer value (colour and character-set identifiers).
struct TIntIdent {
  int32_t Value;
  const char* Name;
};

// The colour identifiers: the 16 standard colours, four extra named colours,
// the system colours (0xFF000000 | system colour index), clNone, clDefault.
// Where two names share a value the first is written.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;
constexpr TColor clGradientActiveCaption = clSystemColor | 27;
constexpr TColor clGradientInactiveCaption = clSystemColor | 28;
constexpr TColor clMenuHighlight = clSystemColor | 29;
constexpr TColor clMenuBar = clSystemColor | 30;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SYMBOL_CHARSET = 2;
constexpr TFontCharset MAC_CHARSET = 77;
constexpr TFontCharset SHIFTJIS_CHARSET = 128;
constexpr TFontCharset HANGEUL_CHARSET = 129;
constexpr TFontCharset JOHAB_CHARSET = 130;
constexpr TFontCharset GB2312_CHARSET = 134;
constexpr TFontCharset CHINESEBIG5_CHARSET = 136;
constexpr TFontCharset GREEK_CHARSET = 161;
constexpr TFontCharset TURKISH_CHARSET = 162;
constexpr TFontCharset VIETNAMESE_CHARSET = 163;
constexpr TFontCharset HEBREW_CHARSET = 177;
constexpr TFontCharset ARABIC_CHARSET = 178;
constexpr TFontCharset BALTIC_CHARSET = 186;
constexpr TFontCharset RUSSIAN_CHARSET = 204;
constexpr TFontCharset THAI_CHARSET = 222;
constexpr TFontCharset EASTEUROPE_CHARSET = 238;
constexpr TFontCharset OEM_CHARSET = 255;

/// The colour identifier table, in the order the writer searches it.
std::span<const TIntIdent> ColorIdents();
/// The character-set identifier table.
std::span<const TIntIdent> CharsetIdents();
/// The identifier of a colour, or an empty string when it has none.
QString ColorToIdent(TColor color);
/// Parses an identifier (ignoring case) into a colour; false when unknown.
bool IdentToColor(const QString& ident, TColor& color);

/// The kinds of persisted property. The numbers are not stored anywhere.
enum TPropKind : int {
  pkInteger,     // 32-bit signed
  pkCardinal,    // 32-bit unsigned
  pkInt64,
  pkBool,
  pkEnum,        // written as the identifier of its ordinal
  pkSet,         // bit i = member i
  pkIdentInt,    // 32-bit, written as an identifier when the table has one (colours, charsets)
  pkString,
  pkDouble,      // 64-bit float, fixed notation with 18 decimals
  pkSingle,      // 32-bit float, suffix s
  pkCurrency,    // suffix c
  pkDateTime,    // suffix d
  pkBinary,      // {hex}
  pkStrings,     // string list, written as Name.Strings = (...)
  pkCollection,  // <item ... end>
  pkObject,      // nested object, its properties written as Name.Property
};

namespace settings_detail {

/// Reads and writes one property of one object. The builder makes one per
/// property; the ones that do not fit the property's kind are never called.
class TAccessor {
public:
  virtual ~TAccessor() = default;
  virtual int64_t GetOrd(const TPersistent&) const { return 0; }
  virtual void SetOrd(TPersistent&, int64_t) const {}
  virtual double GetFloat(const TPersistent&) const { return 0; }
  virtual void SetFloat(TPersistent&, double) const {}
  virtual QString GetStr(const TPersistent&) const { return {}; }
  virtual void SetStr(TPersistent&, const QString&) const {}
  virtual QByteArray GetBytes(const TPersistent&) const { return {}; }
  virtual void SetBytes(TPersistent&, const QByteArray&) const {}
  virtual TStringList* Strings(TPersistent&) const { return nullptr; }
  virtual TCollection* Collection(TPersistent&) const { return nullptr; }
  virtual TPersistent* Object(TPersistent&) const { return nullptr; }
};

}  // namespace settings_detail

/// One persisted property of a settings class.
struct TPropInfo {
  QString Name;
  QString Key;  // Name lower-cased, for lookups that ignore case
  TPropKind Kind = pkInteger;
  bool HasDefault = false;  // a declared default; without one ordinals are always written
  int64_t Default = 0;      // the declared default of an ordinal property
  bool NoDefault = false;   // written even when empty or 0
  std::span<const char* const> Names;  // enumeration identifiers / set members by ordinal
  std::span<const TIntIdent> Idents;   // pkIdentInt identifiers
  std::shared_ptr<const settings_detail::TAccessor> Access;
};

/// The property table of one settings class: its own properties after those
/// of its base class. Built once, the first time the class is used.
class TClassInfo {
public:
  TClassInfo(QString className, const TClassInfo* parent);
  const QString& ClassName() const { return FClassName; }
  /// Every property in declaration order, base classes first.
  const std::vector<TPropInfo>& Props() const { return FProps; }
  /// The property named name (ignoring case), or nullptr.
  const TPropInfo* Find(const QString& name) const;
  /// Appends prop (its Key is filled in) and returns it.
  TPropInfo& Add(TPropInfo prop);

private:
  QString FClassName;
  std::vector<TPropInfo> FProps;
  QHash<QString, int> FIndex;  // Key -> position in FProps
};

/// Anything with a property table: components, collection items, fonts.
class TPersistent {
public:
  virtual ~TPersistent() = default;
  virtual const TClassInfo& ClassInfo() const = 0;
  /// The empty table that classes without a persisted base chain to.
  static const TClassInfo& StaticClassInfo();
};

/// Declares the two class-info functions inside a settings class body; the
/// .cpp defines StaticClassInfo() with MakeClassInfo.
#define SETTINGS_CLASS_INFO()                                                     \
public:                                                                           \
  static const TClassInfo& StaticClassInfo();                                     \
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

/// The root of a settings file (TPlayerIni, TBaseIni, TSpotwellIni, ...) and
/// of components nested in other settings. Its name is empty and never
/// written, and so is the host's Tag (0).
///
/// Declaring a settings class:
///
///   // .h
///   class TBaseIni : public TSettingsComponent {
///     SETTINGS_CLASS_INFO()
///   public:
///     TFontData FListViewFont;
///     TColor FListColor = clWindow;
///     TTypedCollection<TMyColumn> FListColumns;
///     int32_t FItemSpacing = 0;
///     QString FLastDir;
///     double FGain = 0;
///     double FMixThreshold = -14.0;
///     void Read(bool silent) { ReadSettings(FileName(), silent); }
///     void Save() { SaveSettings(FileName()); }
///   protected:
///     void ReportSaveError(const Exception& e) override {
///       MyMessageBox(QStringLiteral("Error saving file (base.ini): %1.").arg(e.Message()),
///                    QStringLiteral("Error"), MB_ICONERROR);
///     }
///   };
///
///   // .cpp: one line per property, in the file's order
///   const TClassInfo& TBaseIni::StaticClassInfo() {
///     return MakeClassInfo<TBaseIni, TSettingsComponent>("TBaseIni", [](auto& b) {
///       b.Object("ListViewFont", &TBaseIni::FListViewFont);
///       b.Color("ListColor", &TBaseIni::FListColor);
///       b.Collection("ListColumns", &TBaseIni::FListColumns);
///       b.Int("ItemSpacing", &TBaseIni::FItemSpacing);        // no default: always written
///       b.Int("Volume", &TBaseIni::FVolume, 100);             // omitted while 100
///       b.String("LastDir", &TBaseIni::FLastDir);             // omitted while empty
///       b.StringNoDefault("Id", &TBaseIni::FId);              // written as Id = ''
///       b.Double("Gain", &TBaseIni::FGain);                   // omitted while 0
///       // Made non-zero: a 0 must be written, or it reads back as -14.
///       b.Double("MixThreshold", &TBaseIni::FMixThreshold).NoDefault();
///       b.Enum("Curve", &TBaseIni::FCurve, kCurveIdents, csParabolaDown);
///       b.Int("Timeout", {&TBaseIni::GetTimeout, &TBaseIni::SetTimeout});  // through methods
///     });
///   }
class TSettingsComponent : public TPersistent {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

public:
  /// What a read of a settings file came to.
  struct TReadResult {
    bool Loaded = false;       // the file (or its backup) was read into the object
    bool StreamError = false;  // the file could not be opened or read: ErrorText says why
    bool ParserError = false;  // the file is not valid text: ErrorText says why
    bool FromBackup = false;   // the file did not parse and its ".bak" copy was loaded
    QString ErrorText;
    /// The properties the read skipped (TReaderErrorEvent's messages: the
    /// property, its line and why), in file order.
    QStringList Skipped;
  };

  /// The read every settings class does: RestoreSettingsFile(fileName,
  /// silent), then, when the file exists, LoadComponentFromTextFile. Stream
  /// and parser errors are returned, not thrown, and leave the defaults. When
  /// the file does not parse, it is first copied to fileName + ".broken" (so
  /// the next save cannot cost the user its contents) and its ".bak" copy is
  /// loaded instead when that parses. keepBroken false skips the ".broken"
  /// copy, for the host's files that these programs never write. Errors of the
  /// restore step propagate as RestoreSettingsFile says.
  TReadResult ReadSettings(const QString& fileName, bool silent, bool keepBroken = true);

  /// The save every settings class does: SaveComponentToTextFile, then the
  /// ".bak" copy of the same text (only after the save succeeded; a failed
  /// copy shows BackupSettingsFile's message). An Exception from the save is
  /// passed to ReportSaveError inside its catch block; returns false then.
  ///
  /// An object whose values did not come from a read (never read, or the
  /// read failed) refuses to replace a file or ".bak" that holds settings,
  /// and leaves both as they are: an EFCreateError naming the file goes to
  /// ReportSaveError. A read that found no file, one whose unreadable text
  /// was kept as ".broken", and an earlier save of this object each allow
  /// the save, as does AllowReplacingFile.
  bool SaveSettings(const QString& fileName) const;

  /// For an object that is a whole new content by design (a preset saved
  /// under a name the user chose): its save may replace an existing file
  /// without reading it first.
  void AllowReplacingFile() noexcept { FMayReplaceFile = true; }

protected:
  /// Reports a failed save. The default rethrows (throw;), so the error
  /// propagates; classes override it with their own box text.
  virtual void ReportSaveError(const Exception& error) const;

private:
  // The object's values may replace what the file holds. Set by a save
  // too, which is const: the file then holds exactly these values.
  mutable bool FMayReplaceFile = false;
};

/// An item of a collection. Its collection and index are known once added.
class TCollectionItem : public TPersistent {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  TCollection* Collection() const { return FCollection; }
  /// The position in the collection, -1 when not in one.
  int Index() const;

protected:
  /// Called once the item stands in its collection (for rules that look at the
  /// other items, such as unique identifiers).
  virtual void Added() {}

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

/// An ordered list of owned items of one class. Items are created by the
/// collection (CreateItem), so the reader can rebuild it from a file.
class TCollection {
public:
  TCollection() = default;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;
  virtual ~TCollection() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem& ItemAt(int index) const;
  /// Appends a new item made by CreateItem and returns it.
  TCollectionItem& AddItem();
  /// Inserts a new item at index (0..Count()).
  TCollectionItem& InsertItem(int index);
  void Delete(int index);
  /// Takes the item at curIndex out and puts it at newIndex (as the host's
  /// item Index setter does); the item itself stays where it is in memory.
  void Move(int curIndex, int newIndex);
  void Clear() { FItems.clear(); }
  int IndexOf(const TCollectionItem* item) const;

protected:
  virtual std::unique_ptr<TCollectionItem> CreateItem() const = 0;

private:
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
};

/// A collection of TItem (which derives from TCollectionItem and is default
/// constructible).
template <class TItem>
class TTypedCollection : public TCollection {
public:
  TItem& Add() { return static_cast<TItem&>(AddItem()); }
  TItem& Insert(int index) { return static_cast<TItem&>(InsertItem(index)); }
  TItem& operator[](int index) const { return static_cast<TItem&>(ItemAt(index)); }

protected:
  std::unique_ptr<TCollectionItem> CreateItem() const override { return std::make_unique<TItem>(); }
};

/// What Add does with a string that a sorted list already holds.
enum TDuplicates : int { dupIgnore, dupAccept, dupError };

/// A list of strings as the host's settings keep them. A sorted list keeps
/// its order on Add and applies Duplicates (an unsorted list accepts every
/// string); comparisons ignore case unless CaseSensitive is set.
class TStringList {
public:
  TStringList() = default;
  TStringList(bool sorted, TDuplicates duplicates, bool caseSensitive = false);
  explicit TStringList(const QStringList& items);

  int Count() const { return static_cast<int>(FItems.size()); }
  const QString& operator[](int index) const { return FItems.at(index); }
  const QStringList& Items() const { return FItems; }
  /// Adds s and returns its index; -1 when a sorted dupIgnore list already
  /// holds it. A sorted dupError list throws EListError then.
  int Add(const QString& s);
  /// Inserts at index; throws EListError on a sorted list.
  void Insert(int index, const QString& s);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  /// Index of s under the list's case rule, -1 when absent.
  int IndexOf(const QString& s) const;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates duplicates) { FDuplicates = duplicates; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool caseSensitive);

  /// Same strings in the same order (the flags are not compared).
  friend bool operator==(const TStringList& a, const TStringList& b) { return a.FItems == b.FItems; }

private:
  int Compare(const QString& a, const QString& b) const;
  /// Binary search in a sorted list: true when found; index is the place.
  bool Find(const QString& s, int& index) const;

  QStringList FItems;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
};

enum TFontPitch : int { fpDefault, fpVariable, fpFixed };
enum TFontQuality : int {
  fqDefault, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType, fqClearTypeNatural
};
enum TFontStyle : int { fsBold, fsItalic, fsUnderline, fsStrikeOut };
/// A set of TFontStyle: bit i = style i.
using TFontStyles = uint8_t;
constexpr TFontStyles FontStyleBit(TFontStyle style) { return static_cast<TFontStyles>(1u << style); }

/// A font as settings store it. Height is in negative pixels at the DPI the
/// owning settings saved with; turned into a QFont only where widgets use it.
/// Size is derived and never stored.
class TFontData : public TPersistent {
  SETTINGS_CLASS_INFO()
public:
  TFontCharset Charset = DEFAULT_CHARSET;
  TColor Color = clWindowText;
  int32_t Height = -12;  // pixels, negative: character height without internal leading
  QString Name = QStringLiteral("Segoe UI");
  int32_t Orientation = 0;  // tenths of a degree
  TFontPitch Pitch = fpDefault;
  TFontStyles Style = 0;
  TFontQuality Quality = fqDefault;

  friend bool operator==(const TFontData& a, const TFontData& b) {
    return a.Charset == b.Charset && a.Color == b.Color && a.Height == b.Height &&
           a.Name == b.Name && a.Orientation == b.Orientation && a.Pitch == b.Pitch &&
           a.Style == b.Style && a.Quality == b.Quality;
  }
};

/// How a property is reached: a data member, or a getter and a setter (for
/// properties whose write or read applies a rule). Converts implicitly from
/// &T::FField and from {&T::GetX, &T::SetX}.
template <class T, class V>
struct TAcc {
  V T::* Field = nullptr;
  V (T::*Getter)() const = nullptr;
  void (T::*Setter)(V) = nullptr;
  void (T::*RefSetter)(const V&) = nullptr;

  TAcc(V T::* field) : Field(field) {}  // NOLINT: implicit on purpose
  TAcc(V (T::*getter)() const, void (T::*setter)(V)) : Getter(getter), Setter(setter) {}
  TAcc(V (T::*getter)() const, void (T::*setter)(const V&)) : Getter(getter), RefSetter(setter) {}

  V Get(const T& o) const { return Field ? o.*Field : (o.*Getter)(); }
  void Set(T& o, const V& v) const {
    if (Field) o.*Field = v;
    else if (Setter) (o.*Setter)(v);
    else (o.*RefSetter)(v);
  }
};

/// How an owned part (string list, collection, nested object) is reached: a
/// data member, or a method returning a reference (for parts held by pointer).
template <class T, class V>
struct TRefAcc {
  V T::* Field = nullptr;
  V& (T::*Getter)() = nullptr;
  TRefAcc(V T::* field) : Field(field) {}  // NOLINT: implicit on purpose
  TRefAcc(V& (T::*getter)()) : Getter(getter) {}  // NOLINT
  V& Get(T& o) const { return Field ? o.*Field : (o.*Getter)(); }
};

namespace settings_detail {

template <class T, class V>
class TOrdAccessor final : public TAccessor {
public:
  explicit TOrdAccessor(TAcc<T, V> acc) : FAcc(acc) {}
  int64_t GetOrd(const TPersistent& o) const override {
    return static_cast<int64_t>(FAcc.Get(static_cast<const T&>(o)));
  }
  void SetOrd(TPersistent& o, int64_t v) const override {
    FAcc.Set(static_cast<T&>(o), static_cast<V>(v));
  }

private:
  TAcc<T, V> FAcc;
};

template <class T, class V>
class TFloatAccessor final : public TAccessor {
public:
  explicit TFloatAccessor(TAcc<T, V> acc) : FAcc(acc) {}
  double GetFloat(const TPersistent& o) const override {
    return static_cast<double>(FAcc.Get(static_cast<const T&>(o)));
  }
  void SetFloat(TPersistent& o, double v) const override {
    FAcc.Set(static_cast<T&>(o), static_cast<V>(v));
  }

private:
  TAcc<T, V> FAcc;
};

template <class T>
class TCurrencyAccessor final : public TAccessor {
public:
  explicit TCurrencyAccessor(TAcc<T, TCurrency> acc) : FAcc(acc) {}
  int64_t GetOrd(const TPersistent& o) const override {
    return FAcc.Get(static_cast<const T&>(o)).Units;
  }
  void SetOrd(TPersistent& o, int64_t v) const override {
    FAcc.Set(static_cast<T&>(o), TCurrency{v});
  }

private:
  TAcc<T, TCurrency> FAcc;
};

template <class T>
class TStrAccessor final : public TAccessor {
public:
  explicit TStrAccessor(TAcc<T, QString> acc) : FAcc(acc) {}
  QString GetStr(const TPersistent& o) const override { return FAcc.Get(static_cast<const T&>(o)); }
  void SetStr(TPersistent& o, const QString& v) const override {
    FAcc.Set(static_cast<T&>(o), v);
  }

private:
  TAcc<T, QString> FAcc;
};

template <class T>
class TBytesAccessor final : public TAccessor {
public:
  explicit TBytesAccessor(TAcc<T, QByteArray> acc) : FAcc(acc) {}
  QByteArray GetBytes(const TPersistent& o) const override {
    return FAcc.Get(static_cast<const T&>(o));
  }
  void SetBytes(TPersistent& o, const QByteArray& v) const override {
    FAcc.Set(static_cast<T&>(o), v);
  }

private:
  TAcc<T, QByteArray> FAcc;
};

template <class T, class V>
class TPartAccessor final : public TAccessor {
public:
  explicit TPartAccessor(TRefAcc<T, V> acc) : FAcc(acc) {}
  TStringList* Strings(TPersistent& o) const override {
    if constexpr (std::is_base_of_v<TStringList, V>) return &FAcc.Get(static_cast<T&>(o));
    else return nullptr;
  }
  TCollection* Collection(TPersistent& o) const override {
    if constexpr (std::is_base_of_v<TCollection, V>) return &FAcc.Get(static_cast<T&>(o));
    else return nullptr;
  }
  TPersistent* Object(TPersistent& o) const override {
    if constexpr (std::is_base_of_v<TPersistent, V>) return &FAcc.Get(static_cast<T&>(o));
    else return nullptr;
  }

private:
  TRefAcc<T, V> FAcc;
};

}  // namespace settings_detail

/// What a value declaration gives back, to mark the property as always
/// written: b.Double("MixThreshold", &T::FMixThreshold).NoDefault().
class TPropDecl {
public:
  explicit TPropDecl(TPropInfo& prop) : FProp(prop) {}
  /// Written even when empty or 0. For a property whose constructor value is
  /// not empty or 0: a saved empty or 0 would otherwise read back as the
  /// constructor's value.
  void NoDefault() { FProp.NoDefault = true; }

private:
  TPropInfo& FProp;
};

/// Declares the properties of class T, one call per property, in the order
/// of the file. Name texts must be string literals or otherwise outlive the
/// program; identifier tables must have static storage.
///
/// Defaults: an ordinal given a default (Int, Cardinal, Bool, Enum, Set,
/// Color, Charset) is omitted while it holds that value and is always written
/// without one. Strings are omitted while empty (StringNoDefault: always
/// written). Floats, Int64, Currency and binary data are omitted while 0 or
/// empty unless marked NoDefault(). String lists are written when they hold
/// a string; collections and nested objects always.
/// Enumerations and sets reached through methods name their type:
/// b.template Enum<TShape>("Shape", {&T::GetShape, &T::SetShape}, kShapeIdents).
template <class T>
class TClassBuilder {
public:
  explicit TClassBuilder(TClassInfo& info) : FInfo(info) {}

  void Int(const char* name, TAcc<T, int32_t> acc) { Ord(name, pkInteger, acc); }
  void Int(const char* name, TAcc<T, int32_t> acc, int32_t def) { Ord(name, pkInteger, acc, def); }
  void Cardinal(const char* name, TAcc<T, uint32_t> acc) { Ord(name, pkCardinal, acc); }
  void Cardinal(const char* name, TAcc<T, uint32_t> acc, uint32_t def) {
    Ord(name, pkCardinal, acc, def);
  }
  TPropDecl Int64(const char* name, TAcc<T, int64_t> acc) { return TPropDecl(Ord(name, pkInt64, acc)); }
  void Bool(const char* name, TAcc<T, bool> acc) { Ord(name, pkBool, acc); }
  void Bool(const char* name, TAcc<T, bool> acc, bool def) { Ord(name, pkBool, acc, def); }

  /// names[i] is the identifier of ordinal i.
  template <class E>
  void Enum(const char* name, TAcc<T, E> acc, std::span<const char* const> names) {
    Ord(name, pkEnum, acc).Names = names;
  }
  template <class E>
  void Enum(const char* name, TAcc<T, E> acc, std::span<const char* const> names, E def) {
    Ord(name, pkEnum, acc, static_cast<int64_t>(def)).Names = names;
  }
  /// A set held as an unsigned bit mask; members[i] names bit i.
  template <class S>
  void Set(const char* name, TAcc<T, S> acc, std::span<const char* const> members) {
    static_assert(std::is_unsigned_v<S>, "a set is an unsigned bit mask");
    Ord(name, pkSet, acc).Names = members;
  }
  template <class S>
  void Set(const char* name, TAcc<T, S> acc, std::span<const char* const> members, S def) {
    static_assert(std::is_unsigned_v<S>, "a set is an unsigned bit mask");
    Ord(name, pkSet, acc, static_cast<int64_t>(def)).Names = members;
  }
  void Color(const char* name, TAcc<T, TColor> acc) { Ord(name, pkIdentInt, acc).Idents = ColorIdents(); }
  void Color(const char* name, TAcc<T, TColor> acc, TColor def) {
    Ord(name, pkIdentInt, acc, def).Idents = ColorIdents();
  }
  void Charset(const char* name, TAcc<T, TFontCharset> acc) {
    Ord(name, pkIdentInt, acc).Idents = CharsetIdents();
  }
  /// A 32-bit integer written as an identifier of idents where it has one.
  void IdentInt(const char* name, TAcc<T, int32_t> acc, std::span<const TIntIdent> idents) {
    Ord(name, pkIdentInt, acc).Idents = idents;
  }

  TPropDecl String(const char* name, TAcc<T, QString> acc) {
    return TPropDecl(Add(name, pkString, std::make_shared<settings_detail::TStrAccessor<T>>(acc)));
  }
  void StringNoDefault(const char* name, TAcc<T, QString> acc) {
    Add(name, pkString, std::make_shared<settings_detail::TStrAccessor<T>>(acc)).NoDefault = true;
  }
  TPropDecl Double(const char* name, TAcc<T, double> acc) {
    return TPropDecl(Add(name, pkDouble, std::make_shared<settings_detail::TFloatAccessor<T, double>>(acc)));
  }
  TPropDecl Single(const char* name, TAcc<T, float> acc) {
    return TPropDecl(Add(name, pkSingle, std::make_shared<settings_detail::TFloatAccessor<T, float>>(acc)));
  }
  TPropDecl DateTime(const char* name, TAcc<T, TDateTime> acc) {
    return TPropDecl(
        Add(name, pkDateTime, std::make_shared<settings_detail::TFloatAccessor<T, TDateTime>>(acc)));
  }
  TPropDecl Currency(const char* name, TAcc<T, TCurrency> acc) {
    return TPropDecl(Add(name, pkCurrency, std::make_shared<settings_detail::TCurrencyAccessor<T>>(acc)));
  }
  TPropDecl Binary(const char* name, TAcc<T, QByteArray> acc) {
    return TPropDecl(Add(name, pkBinary, std::make_shared<settings_detail::TBytesAccessor<T>>(acc)));
  }
  template <class L>
  void Strings(const char* name, TRefAcc<T, L> acc) {
    static_assert(std::is_base_of_v<TStringList, L>);
    Add(name, pkStrings, std::make_shared<settings_detail::TPartAccessor<T, L>>(acc));
  }
  template <class C>
  void Collection(const char* name, TRefAcc<T, C> acc) {
    static_assert(std::is_base_of_v<TCollection, C>);
    Add(name, pkCollection, std::make_shared<settings_detail::TPartAccessor<T, C>>(acc));
  }
  /// A nested object (a font, a sub-component) written as Name.Property.
  template <class O>
  void Object(const char* name, TRefAcc<T, O> acc) {
    static_assert(std::is_base_of_v<TPersistent, O>);
    Add(name, pkObject, std::make_shared<settings_detail::TPartAccessor<T, O>>(acc));
  }

  // A member pointer does not convert to TAcc/TRefAcc while the value type
  // is still to be deduced, so these overloads deduce it (the field may sit
  // in a base class C of T).
  template <class E, class C, class = std::enable_if_t<std::is_enum_v<E>>>
  void Enum(const char* name, E C::* field, std::span<const char* const> names) {
    Enum<E>(name, TAcc<T, E>(Member<E>(field)), names);
  }
  template <class E, class C, class = std::enable_if_t<std::is_enum_v<E>>>
  void Enum(const char* name, E C::* field, std::span<const char* const> names, E def) {
    Enum<E>(name, TAcc<T, E>(Member<E>(field)), names, def);
  }
  template <class S, class C, class = std::enable_if_t<std::is_unsigned_v<S>>>
  void Set(const char* name, S C::* field, std::span<const char* const> members) {
    Set<S>(name, TAcc<T, S>(Member<S>(field)), members);
  }
  template <class S, class C, class = std::enable_if_t<std::is_unsigned_v<S>>>
  void Set(const char* name, S C::* field, std::span<const char* const> members, S def) {
    Set<S>(name, TAcc<T, S>(Member<S>(field)), members, def);
  }
  template <class L, class C, class = std::enable_if_t<std::is_base_of_v<TStringList, L>>>
  void Strings(const char* name, L C::* field) {
    Strings<L>(name, TRefAcc<T, L>(Member<L>(field)));
  }
  template <class L, class C, class = std::enable_if_t<std::is_base_of_v<TCollection, L>>>
  void Collection(const char* name, L C::* field) {
    Collection<L>(name, TRefAcc<T, L>(Member<L>(field)));
  }
  template <class O, class C, class = std::enable_if_t<std::is_base_of_v<TPersistent, O>>>
  void Object(const char* name, O C::* field) {
    Object<O>(name, TRefAcc<T, O>(Member<O>(field)));
  }
  template <class O, class C, class = std::enable_if_t<std::is_base_of_v<TPersistent, O>>>
  void Object(const char* name, O& (C::*getter)()) {
    static_assert(std::is_base_of_v<C, T>);
    Object<O>(name, TRefAcc<T, O>(static_cast<O& (T::*)()>(getter)));
  }

private:
  template <class V, class C>
  static V T::* Member(V C::* field) {
    static_assert(std::is_base_of_v<C, T>, "the field must belong to the class or a base");
    return static_cast<V T::*>(field);
  }
  TPropInfo& Add(const char* name, TPropKind kind,
                 std::shared_ptr<const settings_detail::TAccessor> access) {
    TPropInfo p;
    p.Name = QString::fromUtf8(name);
    p.Kind = kind;
    p.Access = std::move(access);
    return FInfo.Add(std::move(p));
  }
  template <class V>
  TPropInfo& Ord(const char* name, TPropKind kind, TAcc<T, V> acc) {
    return Add(name, kind, std::make_shared<settings_detail::TOrdAccessor<T, V>>(acc));
  }
  template <class V>
  TPropInfo& Ord(const char* name, TPropKind kind, TAcc<T, V> acc, int64_t def) {
    TPropInfo& p = Ord(name, kind, acc);
    p.HasDefault = true;
    p.Default = def;
    return p;
  }

  TClassInfo& FInfo;
};

/// Builds the table of T (whose base TBase has its own StaticClassInfo):
/// the base's properties first, then those declare adds.
template <class T, class TBase, class F>
TClassInfo MakeClassInfo(const char* className, F declare) {
  TClassInfo info(QString::fromUtf8(className), &TBase::StaticClassInfo());
  TClassBuilder<T> b(info);
  declare(b);
  return info;
}

/// Writes component in the text form: CR LF line ends, two blanks per level,
/// the UTF-8 byte-order mark only when an identifier needs it.
QByteArray ComponentToText(const TPersistent& component);

/// The error sink of the reader: called for each property that cannot be
/// applied (unknown name, wrong kind, unknown identifier, out of range); the
/// property is skipped when handled is set, else the read stops with
/// EReadError(message).
using TReaderErrorEvent = std::function<void(const QString& message, bool& handled)>;

/// The host's reader error handler: every error is handled.
struct TTemp {
  static void ReaderError(const QString& message, bool& handled);
};

/// Parses text (the whole of it first: a syntax error throws EParserError and
/// changes nothing), then applies it to component with each failed property
/// passed to onError.
void LoadComponentFromText(TPersistent& component, const QByteArray& text,
                           const TReaderErrorEvent& onError = TTemp::ReaderError);
/// The same for the binary "TPF0" form; a damaged stream throws EReadError
/// and changes nothing.
void LoadComponentFromBinary(TPersistent& component, const QByteArray& data,
                             const TReaderErrorEvent& onError = TTemp::ReaderError);

/// Writes component to fileName in the text form. The text goes to a
/// temporary file in the same folder that is flushed to disk and renamed over
/// fileName, so an interrupted save leaves the old file whole; temporary
/// files that interrupted saves left beside it are removed. A target without
/// write permission, or one that is not a regular file (a device, FIFO or
/// socket, also behind a link), fails as the platform's create would.
/// Throws EFCreateError / EWriteError; the old file is unchanged then.
void SaveComponentToTextFile(const TPersistent& component, const QString& fileName);
/// Reads fileName (text form) into component. EFOpenError / EReadError when
/// it cannot be read or is not a regular file (a FIFO is never waited on),
/// EParserError when it is not valid text (nothing applied then).
void LoadComponentFromTextFile(TPersistent& component, const QString& fileName);
/// Reads fileName (binary "TPF0" form) into component; EFOpenError /
/// EReadError, nothing applied on a damaged file.
void LoadComponentFromFile(TPersistent& component, const QString& fileName);

/// The read of a file that belongs to the host (player.ini, system.ini,
/// profiles, styles), which these programs never write: RestoreSettingsFile
/// (fileName, silent), then, when the file exists, LoadComponentFromTextFile.
/// A stream error is returned in the result; a file that does not parse
/// leaves the defaults (no ".bak" fallback and no ".broken" copy beside the
/// host's file). Other errors propagate.
TSettingsComponent::TReadResult ReadHostSettingsFile(TPersistent& component, const QString& fileName,
                                                     bool silent);

/// Copies fileName to fileName + ".bak" (replacing it, again through a
/// temporary file). A failure shows "Copy failed: %s (%s)" and returns; the
/// caller's save stands.
void BackupSettingsFile(const QString& fileName);
/// When fileName is missing or an empty regular file and fileName + ".bak"
/// exists, copies the backup over it (a folder, device, FIFO or socket at
/// fileName is left as it is). Copy failures of the kinds I/O error, not found, not a
/// folder, invalid path and name too long are ignored; any other throws
/// EOSError when silent, else shows "Unable to load file %s (%s). Failed to
/// restore file from backup. Loading default settings." and returns.
void RestoreSettingsFile(const QString& fileName, bool silent);
