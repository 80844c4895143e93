/*
 * Defines the streamed settings classes of a host profile: collection items for file types,
 * columns, tabs, auto jingles and carts, the style file TKVStyle, and the chain TProfileSettings,
 * TProfile, TProfileStd. Each StaticClassInfo builds, once, the table of property names and
 * members through which those objects are read and written. Font heights are pixels at the DPI
 * kept in SavedDPI; reading a style or profile rescales them to the current DPI with MulDiv
 * rounding, then records that DPI. The TProfile constructor takes defaults from a
 * TProfileEnvironment and the built-in tables, and reads DataFolder(), which must already be set.
 */
#include "foundation/com_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "foundation/com_paths.h"
#include "foundation/hx_math.h"

namespace {

// Empty until SetProfileEnvironmentSource installs a function; the static lives for the whole
// process.
std::function<TProfileEnvironment()>& EnvironmentSource() {
  static std::function<TProfileEnvironment()> source;
  return source;
}

// The platform's multiply-divide: a 64-bit product, rounded to the nearest
// integer (halves away from zero).
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  // Rounds halves away from zero. MulDiv(5, 3, 2) adds 1 to 15 and gives 8; MulDiv(-5, 3, 2)
  // subtracts 1 from -15 and gives -8. For a font, -13 going from 96 to 120 DPI is -1560, and
  // (-1560 - 48) / 96 truncates to -16, the nearest integer to -16.25. The 64-bit product keeps
  // size times DPI from overflowing before the division. The denominator must not be 0.
  const int64_t product = static_cast<int64_t>(number) * numerator;
  const int64_t half = denominator / 2;
  const int64_t q = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int32_t>(q);
}

// One default per hot-key function, in function order; kHotKeyCount has to equal its length. The
// TProfile constructor, the padding in Read and DefaultHotKey all index this table, so inserting a
// row shifts the default of every later function.
constexpr int32_t kDefaultHotKeys[18] = {0,   80,  83, 78, 66,  82,  77, 84, 32,
                                         13, 188, 190, 1,  1,   119, 117, 88, -68};
constexpr int kHotKeyCount = 18;

// Passed to b.Enum for TAutoJingle's condition, position and special fields. The builder gets each
// table together with its field, so moving an identifier changes which value it stands for.
const char* const kConditionFieldIdents[] = {"cfArtist", "cfGenre",  "cfComment",   "cfPath",
                                             "cfYear",   "cfBpm",    "cfRating",    "cfDuration",
                                             "cfDateAdded", "cfIntro", "cfFullPath"};
const char* const kConditionRuleIdents[] = {"crStarts",    "crEnds",    "crContains",
                                            "crNotContains", "crEquals", "crNotEquals",
                                            "crRange",     "crLessThan", "crMoreThan"};
const char* const kPosTypeIdents[] = {"ptStartAt", "ptEndAt"};
const char* const kPosSpecialIdents[] = {"psNone", "psIntro", "psFadeIn"};

// One row of the built-in file-type list.
struct TBuiltInType {
  const char* Name;
  const char* Id;
  TColor Color;
  TColor BackColor;
  bool Mixing;  // IsMix, IsFadeOut and IsFadeIn
  float Mix, FadeOut, FadeIn;  // s
  bool Detect;  // MixPointDetect and StartFadeoutOnMix
};

// Order matters. The constructor adds all eleven rows in order, so rows 0 and 1 become file types
// 0 and 1, which Read makes sure exist. AddDefaultFileTypes picks rows 4 to 10 by index, and its
// duplicate test starts at file type 2, past those first two.
constexpr TBuiltInType kBuiltInTypes[] = {
    {"Reserve", "", clNone, clNone, false, 0, 0, 0, false},
    {"General", "", clNone, clNone, true, 2.5f, 2.5f, 2.5f, true},
    {"Commercial", "commercial", 592290, clNone, true, 0, 0, 0, false},
    {"Station ID", "stationid", clNavy, clNone, true, 0.5f, 0.3f, 0.3f, false},
    {"Time Announcement", "saytime", 4227072, clNone, true, 0.5f, 0.3f, 0.3f, false},
    {"Network Stream", "://", clNone, clNone, false, 0, 0, 0, false},
    {"Command", ".command", clFuchsia, clNone, false, 0, 0, 0, false},
    {"Text to Speech", "tts=", clNone, clNone, false, 0, 0, 0, false},
    {"Teaser", "teaser=", clNone, clNone, false, 0, 0, 0, false},
    {"Comment", ".comment", clBlack, 14544639, false, 0, 0, 0, false},
    {"Hour Marker", ".hourmarker", clBlack, 13750783, false, 0, 0, 0, false},
};

// Appends a new item and copies the row into it. Fields the row lacks, such as Amp or
// MixPointThreshold, keep the values of a freshly added TPlFileType.
void AddBuiltInType(TFileTypesArray& types, const TBuiltInType& row) {
  TPlFileType& t = types.Add();
  t.Name = QLatin1String(row.Name);
  t.Id = QLatin1String(row.Id);
  t.Color = row.Color;
  t.BackColor = row.BackColor;
  t.IsMix = t.IsFadeOut = t.IsFadeIn = row.Mixing;
  t.Mix = row.Mix;
  t.FadeOut = row.FadeOut;
  t.FadeIn = row.FadeIn;
  t.MixPointDetect = t.StartFadeoutOnMix = row.Detect;
}

// Clears before adding, so from must be a different list; with both the same, the list ends up
// empty.
void CopyStrings(TStringList& to, const TStringList& from) {
  to.Clear();
  for (const QString& s : from.Items()) to.Add(s);
}

// A font of the given height and style, black, otherwise the class default.
TFontData MakeFont(int32_t height, TFontStyles style) {
  TFontData f;
  f.Color = clBlack;
  f.Height = height;
  f.Style = style;
  return f;
}

}  // namespace

// Without an installed source, every caller gets a default-constructed TProfileEnvironment.
TProfileEnvironment ProfileEnvironment() {
  const auto& source = EnvironmentSource();
  return source ? source() : TProfileEnvironment();
}

void SetProfileEnvironmentSource(std::function<TProfileEnvironment()> source) {
  EnvironmentSource() = std::move(source);
}

// Example: -12 saved at 96 DPI and shown at 144 DPI gives MulDiv(-12, 144, 96) = -18. Equal DPIs
// return the height untouched, with no rounding step.
int32_t RescaleFontHeight(int32_t height, int32_t fromDPI, int32_t toDPI) {
  // A damaged file can hold 0 here; the host would divide by it.
  if (fromDPI <= 0) fromDPI = 96;
  if (fromDPI == toDPI) return height;
  return MulDiv(height, toDPI, fromDPI);
}

// Scales a size given for 96 DPI: ScaleForDPI(440, 120) is 550 and ScaleForDPI(200, 144) is 300.
// At 96 the size comes back unchanged.
int32_t ScaleForDPI(int32_t size, int32_t dpi) { return dpi == 96 ? size : MulDiv(size, dpi, 96); }

// Indexes outside 0..17 give 0 instead of reading past the table.
int32_t DefaultHotKey(int index) {
  return index >= 0 && index < kHotKeyCount ? kDefaultHotKeys[index] : 0;
}

// ------------------------------------------------------------ collection items

TPlFileType::TPlFileType() : MixPointThreshold(DbToFactor(-14.0)) {}

// The function-local static is built on the first call and reused afterwards; C++ makes that first
// build thread-safe. The strings are the names each member is streamed under.
const TClassInfo& TPlFileType::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TPlFileType, TCollectionItem>("TPlFileType", [](auto& b) {
    using T = TPlFileType;
    b.String("Name", &T::Name);
    b.StringNoDefault("Id", &T::Id);
    b.Color("Color", &T::Color);
    b.Color("BackColor", &T::BackColor);
    b.Int("Amp", &T::Amp);
    b.Single("Mix", &T::Mix);
    b.Single("FadeOut", &T::FadeOut);
    b.Single("FadeIn", &T::FadeIn);
    b.Bool("IsMix", &T::IsMix);
    b.Bool("IsFadeOut", &T::IsFadeOut);
    b.Bool("IsFadeIn", &T::IsFadeIn);
    b.Bool("DoNotSendTitle", &T::DoNotSendTitle);
    b.Bool("IncludeInReport", &T::IncludeInReport);
    b.Bool("MixPointDetect", &T::MixPointDetect);
    b.Double("MixPointThreshold", &T::MixPointThreshold);
    b.Bool("StartFadeoutOnMix", &T::StartFadeoutOnMix);
    b.Bool("DoNotMix", &T::DoNotMix);
    b.Single("OverrideMix", &T::OverrideMix);
    b.Bool("CustomTitleFormat", &T::CustomTitleFormat);
    b.String("CustomTitleFormatStr", &T::CustomTitleFormatStr);
    b.Bool("VoiceTrack", &T::VoiceTrack);
    b.Bool("MusicTrack", &T::MusicTrack);
    b.Bool("UseBed", &T::UseBed);
    b.String("BedFilename", &T::BedFilename);
    b.Int("BedLevel", &T::BedLevel);
    b.Bool("SkipAfterScheduled", &T::SkipAfterScheduled);
    b.Bool("SkipAfterFileTypes", &T::SkipAfterFileTypes);
    b.Strings("SkipFTList", &T::SkipFTList);
    b.Bool("SkipBeforeFileTypes", &T::SkipBeforeFileTypes);
    b.Strings("SkipBeforeFTList", &T::SkipBeforeFTList);
    b.Bool("DoNotUpdatePlaycount", &T::DoNotUpdatePlaycount);
    b.Int("IdentSearch", &T::IdentSearch);
    b.String("FileTypeFolders", &T::FileTypeFolders);
    b.Bool("NoDSP", &T::NoDSP);
    b.Bool("SetArtwork", &T::SetArtwork);
    b.String("SetArtworkFN", &T::SetArtworkFN);
  });
  return info;
}

// Three integers per column. TMyColumns reads Pos and Width back out as arrays.
const TClassInfo& TMyColumn::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TMyColumn, TCollectionItem>("TMyColumn", [](auto& b) {
    b.Int("Width", &TMyColumn::Width);
    b.Int("Pos", &TMyColumn::Pos);
    b.Bool("Visible", &TMyColumn::Visible);
  });
  return info;
}

// Entry i is the Pos of column i, in collection order, so the array maps each column to its stored
// position. An empty collection gives an empty array.
TIntArr TMyColumns::GetOrderArray() const {
  TIntArr out;
  for (int i = 0; i < Count(); ++i) out.append((*this)[i].Pos);
  return out;
}

// Entry i is the Width of column i, in the same order as GetOrderArray.
TIntArr TMyColumns::GetWidthArray() const {
  TIntArr out;
  for (int i = 0; i < Count(); ++i) out.append((*this)[i].Width);
  return out;
}

const TClassInfo& TIntegerItem::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TIntegerItem, TCollectionItem>(
      "TIntegerItem", [](auto& b) { b.Int("Value", &TIntegerItem::Value); });
  return info;
}

// Creates the item through the parameterless Add, then sets its value. It returns the new item so
// a caller can keep editing it.
TIntegerItem& TIntegerArr::Add(int32_t value) {
  TIntegerItem& item = Add();
  item.Value = value;
  return item;
}

// Works like Add(value), but places the new item at index through Insert(index).
TIntegerItem& TIntegerArr::Insert(int index, int32_t value) {
  TIntegerItem& item = Insert(index);
  item.Value = value;
  return item;
}

const TClassInfo& TStringItem::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TStringItem, TCollectionItem>(
      "TStringItem", [](auto& b) { b.String("Value", &TStringItem::Value); });
  return info;
}

// Adds an item through the parameterless Add and stores value in it.
TStringItem& TStringArr::Add(const QString& value) {
  TStringItem& item = Add();
  item.Value = value;
  return item;
}

// Each tab carries its own column set in Cols, streamed as a nested collection inside the tab
// item.
const TClassInfo& TPlaylistTab::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TPlaylistTab, TCollectionItem>("TPlaylistTab", [](auto& b) {
    using T = TPlaylistTab;
    b.String("Caption", &T::Caption);
    b.String("FileName", &T::FileName);
    b.String("PlaylistContents", &T::PlaylistContents);
    b.String("NotepadContents", &T::NotepadContents);
    b.String("Folder", &T::Folder);
    b.String("ScheduleFilterDays", &T::ScheduleFilterDays);
    b.Int("TabType", &T::TabType);
    b.Int("SearchIdx", &T::SearchIdx, 0);
    b.Int("SearchSortDir", &T::SearchSortDir, 1);
    b.Int("LibraryId", &T::LibraryId);
    b.Int("AuxOutput", &T::AuxOutput, 1);
    b.Int("AuxVolume", &T::AuxVolume, 1000);
    b.Int("AuxAttMainPlaylistLevel", &T::AuxAttMainPlaylistLevel, 0);
    b.Int("StatPeriodIndex", &T::StatPeriodIndex, 0);
    b.Int("ScheduleSortColumn", &T::ScheduleSortColumn, -1);
    b.Int("ScheduleSortDirection", &T::ScheduleSortDirection, 0);
    b.Int("LogFilter", &T::LogFilter, 0);
    b.Int("LogFileType", &T::LogFileType, -1);
    b.Bool("ShowQuickAccessFolders", &T::ShowQuickAccessFolders, false);
    b.Bool("NonPlayable", &T::NonPlayable, false);
    b.Bool("AuxRepeat", &T::AuxRepeat, false);
    b.Bool("AuxBreak", &T::AuxBreak, true);
    b.Bool("AuxAttMainPlaylist", &T::AuxAttMainPlaylist, false);
    b.Bool("QueueMode", &T::QueueMode, false);
    b.Bool("HourMarkers", &T::HourMarkers, false);
    b.Bool("ScheduleShowGroups", &T::ScheduleShowGroups, true);
    b.Bool("ScheduleShowFilters", &T::ScheduleShowFilters, false);
    b.Bool("ScheduleFilterEnabledEvents", &T::ScheduleFilterEnabledEvents, false);
    b.Bool("NoUAC", &T::NoUAC, false);
    b.Strings("QuickAccessFolders", &T::QuickAccessFolders);
    b.Strings("ScheduleMinGroups", &T::ScheduleMinGroups);
    b.Collection("Cols", &T::Cols);
    b.Color("Color", &T::Color, clNone);
    b.Color("FontColor", &T::FontColor, clNone);
  });
  return info;
}

// Copies only the caption, tab type and file name. The target keeps its own columns, colours,
// search state and schedule state.
void TPlaylistTab::Assign(const TPlaylistTab& source) {
  Caption = source.Caption;
  TabType = source.TabType;
  FileName = source.FileName;
}

// Enum fields go through the identifier tables at the top of the unit; SkipFTList streams as a
// string list.
const TClassInfo& TAutoJingle::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TAutoJingle, TCollectionItem>("TAutoJingle", [](auto& b) {
    using T = TAutoJingle;
    b.Bool("Enabled", &T::Enabled);
    b.Bool("Condition", &T::Condition);
    b.Bool("Condition2", &T::Condition2);
    b.Bool("IntroFilterMinDuration", &T::IntroFilterMinDuration);
    b.Bool("IntroFilterMaxDuration", &T::IntroFilterMaxDuration);
    b.Bool("IntroFilterFitMusic", &T::IntroFilterFitMusic);
    b.Bool("TagsFilter", &T::TagsFilter);
    b.Bool("NotTagsFilter", &T::NotTagsFilter);
    b.Bool("SkipFileTypes", &T::SkipFileTypes);
    b.Bool("SkipAfterFileTypes", &T::SkipAfterFileTypes);
    b.String("Name", &T::Name);
    b.String("Path", &T::Path);
    b.String("CondText", &T::CondText);
    b.String("CondText2", &T::CondText2);
    b.String("TagsList", &T::TagsList);
    b.String("NotTagsList", &T::NotTagsList);
    b.Int("Probability", &T::Probability);
    b.Int("Cooldown", &T::Cooldown);
    b.Int("IntroFilterMinDurationValue", &T::IntroFilterMinDurationValue);
    b.Int("IntroFilterMaxDurationValue", &T::IntroFilterMaxDurationValue);
    b.Int("TagsType", &T::TagsType);
    b.Int("NotTagsType", &T::NotTagsType);
    b.Int("PosValue", &T::PosValue);
    b.Enum("CondField", &T::CondField, kConditionFieldIdents);
    b.Enum("CondField2", &T::CondField2, kConditionFieldIdents);
    b.Enum("CondRule", &T::CondRule, kConditionRuleIdents);
    b.Enum("CondRule2", &T::CondRule2, kConditionRuleIdents);
    b.Enum("PosType", &T::PosType, kPosTypeIdents);
    b.Enum("PosSpecial", &T::PosSpecial, kPosSpecialIdents);
    b.Strings("SkipFTList", &T::SkipFTList);
  });
  return info;
}

// Copies the source's settings but appends " (copy)" to the name: "News intro" becomes "News intro
// (copy)", and assigning that result again adds a second suffix. The skip list goes through
// CopyStrings and the intro duration filter through CopyFilterValues.
void TAutoJingle::Assign(const TAutoJingle& source) {
  Enabled = source.Enabled;
  Condition = source.Condition;
  Condition2 = source.Condition2;
  TagsFilter = source.TagsFilter;
  NotTagsFilter = source.NotTagsFilter;
  SkipFileTypes = source.SkipFileTypes;
  SkipAfterFileTypes = source.SkipAfterFileTypes;
  Name = source.Name + QStringLiteral(" (copy)");
  Path = source.Path;
  CondText = source.CondText;
  CondText2 = source.CondText2;
  TagsList = source.TagsList;
  NotTagsList = source.NotTagsList;
  Probability = source.Probability;
  TagsType = source.TagsType;
  NotTagsType = source.NotTagsType;
  PosValue = source.PosValue;
  CondField = source.CondField;
  CondField2 = source.CondField2;
  CondRule = source.CondRule;
  CondRule2 = source.CondRule2;
  PosType = source.PosType;
  PosSpecial = source.PosSpecial;
  CopyStrings(SkipFTList, source.SkipFTList);
  CopyFilterValues(source);
}

// Copies only the five intro-duration filter fields: the three switches and the two limit values.
// Assign calls it last.
void TAutoJingle::CopyFilterValues(const TAutoJingle& source) {
  IntroFilterMinDuration = source.IntroFilterMinDuration;
  IntroFilterMaxDuration = source.IntroFilterMaxDuration;
  IntroFilterFitMusic = source.IntroFilterFitMusic;
  IntroFilterMinDurationValue = source.IntroFilterMinDurationValue;
  IntroFilterMaxDurationValue = source.IntroFilterMaxDurationValue;
}

// One cart slot, streamed with nine properties. Assign below copies the same nine.
const TClassInfo& TCartItem::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TCartItem, TCollectionItem>("TCartItem", [](auto& b) {
    using T = TCartItem;
    b.Color("Color", &T::Color, 12639424);
    b.Color("FontColor", &T::FontColor, 0);
    b.String("FN", &T::FN);
    b.String("Title", &T::Title);
    b.Int("Len", &T::Len);
    b.Bool("Loop", &T::Loop);
    b.Int("Volume", &T::Volume, 100);
    b.Bool("OverridePlaylistVol", &T::OverridePlaylistVol);
    b.Int("PlaylistVol", &T::PlaylistVol);
  });
  return info;
}

void TCartItem::Assign(const TCartItem& source) {
  Color = source.Color;
  FontColor = source.FontColor;
  FN = source.FN;
  Title = source.Title;
  Len = source.Len;
  Loop = source.Loop;
  Volume = source.Volume;
  OverridePlaylistVol = source.OverridePlaylistVol;
  PlaylistVol = source.PlaylistVol;
}

// A named page of cart slots. CartItems streams as a nested collection inside each set, and Cols
// and Rows give the grid size.
const TClassInfo& TCartPanelSetItem::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TCartPanelSetItem, TCollectionItem>("TCartPanelSetItem", [](auto& b) {
        using T = TCartPanelSetItem;
        b.Collection("CartItems", &T::CartItems);
        b.String("Caption", &T::Caption);
        b.Int("Cols", &T::Cols);
        b.Int("Rows", &T::Rows);
        b.Int("HotKeyBase", &T::HotKeyBase, 0);
        b.Bool("OneAtATime", &T::OneAtATime);
      });
  return info;
}

// ------------------------------------------------------------ style files

TKVStyle::TKVStyle(int32_t currentDPI) : FCurrentDPI(currentDPI) {
  // All ten fonts start black; everything else in each font keeps the TFontData defaults.
  for (TFontData* f : {&MainFont, &PlayingFont, &PlayedFont, &WindowFont, &AuxFont, &CountersFont,
                       &CartWallFont, &PrevTrackFont, &CurTrackFont, &NextTrackFont})
    f->Color = clBlack;
  PlayingFont.Style = FontStyleBit(fsBold);
  // One point above the window font's 9 points, in pixels at 96 DPI.
  for (TFontData* f : {&PrevTrackFont, &CurTrackFont, &NextTrackFont}) {
    f->Style = FontStyleBit(fsBold);
    f->Height = -13;
  }
}

// The style file stores colours, flags, ten fonts as nested objects, and SavedDPI, the DPI at
// which those font heights were written.
const TClassInfo& TKVStyle::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TKVStyle, TSettingsComponent>("TKVStyle", [](auto& b) {
    using T = TKVStyle;
    b.Color("PlaylistBg", &T::PlaylistBg);
    b.Color("PlaylistSelectionColor", &T::PlaylistSelectionColor);
    b.Color("SelectionColorLists", &T::SelectionColorLists);
    b.Color("PlayingBackground", &T::PlayingBackground);
    b.Color("PlayedBackground", &T::PlayedBackground);
    b.Color("WindowColor", &T::WindowColor);
    b.Color("SplitterColor", &T::SplitterColor);
    b.Color("TabsColor", &T::TabsColor);
    b.Color("TabsActivePlaylistColor", &T::TabsActivePlaylistColor);
    b.Color("ListsColor", &T::ListsColor);
    b.Color("FrameColor", &T::FrameColor);
    b.Color("PrevTrackColor", &T::PrevTrackColor);
    b.Color("CurTrackColor", &T::CurTrackColor);
    b.Color("NextTrackColor", &T::NextTrackColor);
    b.Color("NPWFColor", &T::NPWFColor);
    b.Color("NPSpectrumColor", &T::NPSpectrumColor);
    b.Color("NPPlayedFillColor", &T::NPPlayedFillColor);
    b.Color("NPPlayedPosColor", &T::NPPlayedPosColor);
    b.Bool("SelectionSystem", &T::SelectionSystem);
    b.Bool("SelectionSystemLists", &T::SelectionSystemLists);
    b.Bool("PlayedPriorityFT", &T::PlayedPriorityFT);
    b.Bool("NPHidePlayedFill", &T::NPHidePlayedFill);
    b.Bool("NPTitleOnTop", &T::NPTitleOnTop);
    b.Object("MainFont", &T::MainFont);
    b.Object("PlayingFont", &T::PlayingFont);
    b.Object("PlayedFont", &T::PlayedFont);
    b.Object("WindowFont", &T::WindowFont);
    b.Object("AuxFont", &T::AuxFont);
    b.Object("CountersFont", &T::CountersFont);
    b.Object("CartWallFont", &T::CartWallFont);
    b.Object("PrevTrackFont", &T::PrevTrackFont);
    b.Object("CurTrackFont", &T::CurTrackFont);
    b.Object("NextTrackFont", &T::NextTrackFont);
    b.Int("SecondaryFormScalePercent", &T::SecondaryFormScalePercent);
    b.Int("TabSize", &T::TabSize);
    b.Int("IconSetIdx", &T::IconSetIdx);
    b.Int("PlaylistIconSet", &T::PlaylistIconSet);
    b.Int("SavedDPI", &T::SavedDPI);
    b.String("PlaybackButtonStyle", &T::PlaybackButtonStyle);
    b.String("WindowStyle", &T::WindowStyle);
  });
  return info;
}

// GetFN("/home/u/data/", "Dark") gives "/home/u/data/Style/Dark.kvstyle", so usrDir must carry its
// trailing "/".
QString TKVStyle::GetFN(const QString& usrDir, const QString& style) {
  return usrDir + QStringLiteral("Style/") + style + QStringLiteral(".kvstyle");
}

// Reads from the data folder's Style subfolder. A style that loads nothing returns false before
// any rescaling. The seven listed fonts are rescaled from the file's SavedDPI to the DPI given at
// construction.
bool TKVStyle::Read(const QString& style) {
  const QString fileName = GetFN(DataFolder(), style);
  if (!ReadHostSettingsFile(*this, fileName, /*silent=*/true).Loaded) return false;
  for (TFontData* f :
       {&MainFont, &AuxFont, &CountersFont, &WindowFont, &PlayingFont, &PlayedFont, &CartWallFont})
    f->Height = RescaleFontHeight(f->Height, SavedDPI, FCurrentDPI);
  // After the rescale the heights are at the current DPI, so SavedDPI must say so. ApplyStyle
  // copies this value into the profile; keeping the old DPI would rescale the same fonts a second
  // time.
  SavedDPI = FCurrentDPI;
  return true;
}

// Removes the style file and its .bak copy. QFile::remove returns false for a file that is not
// there, and both results are ignored.
void TKVStyle::Delete(const QString& style) {
  const QString fileName = GetFN(DataFolder(), style);
  QFile::remove(fileName);
  QFile::remove(fileName + QStringLiteral(".bak"));
}

// ------------------------------------------------------------ profiles

const TClassInfo& TProfileSettings::StaticClassInfo() {
  // The seven properties shared by every profile class; TProfile's class info is built on top of
  // this one.
  static const TClassInfo info =
      MakeClassInfo<TProfileSettings, TSettingsComponent>("TProfileSettings", [](auto& b) {
        using T = TProfileSettings;
        b.Bool("DoNotCrossfadeShortTracks", &T::DoNotCrossfadeShortTracks);
        b.Bool("CutSilence", &T::CutSilence);
        b.Bool("HideStreamURL", &T::HideStreamURL);
        b.Bool("IncludeStreamNameInTitle", &T::IncludeStreamNameInTitle);
        b.Bool("AutoRemoveStop", &T::AutoRemoveStop);
        b.Bool("Break1", &T::Break1);
        b.Int("ShortTrackDuration", &T::ShortTrackDuration);
      });
  return info;
}

// Order matters. Sizes and fonts are set first, then the default hot keys, tabs and file types.
// After that a first run may overlay a style, and the final RescaleFonts converts the font heights
// from SavedDPI to the current DPI.
TProfile::TProfile(const TProfileEnvironment& env) : FCurrentDPI(env.CurrentDPI) {
  const int dpi = env.CurrentDPI;
  // Four fifths of the screen, never below 800 by 700. A 1920 by 1080 screen gives 1536 by 864,
  // and then Sz_Height is 864 * 6 / 10 = 518. A 900-pixel-wide screen gives 720, which is raised
  // to 800.
  FormWidth = std::max(800, env.ScreenWidth * 4 / 5);
  FormHeight = std::max(700, env.ScreenHeight * 4 / 5);
  Sz_Width = ScaleForDPI(440, dpi);
  Sz_Height = FormHeight * 6 / 10;
  WorkZone2Size = ScaleForDPI(300, dpi);
  WorkZone3Size = ScaleForDPI(200, dpi);
  // Reads DataFolder() at this point, so the profile must be built after the data folder is
  // resolved. With an empty data folder the path is the relative "Temp/Encoder".
  enc_outdir = DataFolder() + QStringLiteral("Temp/Encoder");

  // MainFont, a regular black font of height -12, is the template. WindowFont, AuxFont, PlayedFont
  // and NotesFont copy it, and the cart wall copies WindowFont. The counters and playing fonts are
  // bold, and the three track fonts are bold copies at -13.
  MainFont = MakeFont(-12, 0);
  NotesFont = WindowFont = AuxFont = PlayedFont = MainFont;
  CountersFont = MakeFont(-13, FontStyleBit(fsBold));
  PlayingFont = MakeFont(-12, FontStyleBit(fsBold));
  CartWallFont = WindowFont;
  for (TFontData* f : {&PrevTrackFont, &CurTrackFont, &NextTrackFont}) {
    *f = WindowFont;
    f->Style = FontStyleBit(fsBold);
    f->Height = -13;
  }

  // Both lists get one entry per function: the defaults from kDefaultHotKeys for HotKeys, and 0
  // for every global key.
  for (int i = 0; i < kHotKeyCount; ++i) {
    HotKeys.Add(kDefaultHotKeys[i]);
    HotKeysGlobal.Add(0);
  }
  // A new profile opens with two playlist tabs. Add() returns the new item, so its caption is set
  // in place.
  PlaylistTabs.Add().Caption = QStringLiteral("Playlist 1");
  PlaylistTabs.Add().Caption = QStringLiteral("Playlist 2");
  // Adds all eleven built-in rows, Reserve and General first, so the guarantee of at least two
  // file types that Read keeps already holds from construction.
  for (const TBuiltInType& row : kBuiltInTypes) AddBuiltInType(FileTypes, row);

  // When env.FirstRun is set, the Flat style is overlaid if Style/Flat.kvstyle exists and loads.
  // CurrentStyleName becomes "Flat" even when ApplyStyle returned false.
  if (env.FirstRun) {
    ApplyStyle(QStringLiteral("Flat"));
    CurrentStyleName = QStringLiteral("Flat");
  }
  // After a successful ApplyStyle, SavedDPI equals the current DPI, so this step leaves the
  // heights unchanged. Otherwise it converts the built-in heights from whatever SavedDPI holds,
  // with a value of 0 or less counting as 96.
  RescaleFonts(SavedDPI);
}

// Converts all eleven font heights from fromDPI to the DPI the profile was built for. It does not
// touch SavedDPI; the callers update it.
void TProfile::RescaleFonts(int32_t fromDPI) {
  for (TFontData* f : {&MainFont, &PlayingFont, &PlayedFont, &NotesFont, &WindowFont, &CountersFont,
                       &AuxFont, &PrevTrackFont, &CurTrackFont, &NextTrackFont, &CartWallFont})
    f->Height = RescaleFontHeight(f->Height, fromDPI, FCurrentDPI);
}

void TProfile::Read(const QString& fileName) {
  // Nothing applied (missing, unreadable, unparsable): the defaults stand.
  if (!ReadHostSettingsFile(*this, fileName, /*silent=*/false).Loaded) return;
  // Heights in the file are at its SavedDPI. Rescaling them and then setting SavedDPI to the
  // current DPI means a later save records the DPI the heights are really at. If the read leaves
  // 12 hot keys, entries 12 to 17 are filled from kDefaultHotKeys. Missing file types are added
  // default-constructed, not as built-in rows.
  RescaleFonts(SavedDPI);
  SavedDPI = FCurrentDPI;
  // Callers index the hot keys by function and the file types 0 and 1
  // without checks.
  while (HotKeys.Count() < kHotKeyCount) HotKeys.Add(kDefaultHotKeys[HotKeys.Count()]);
  while (FileTypes.Count() < 2) FileTypes.Add();
}

// Appends rows 4 to 10 of kBuiltInTypes after the existing types. With checkExists, a row is
// skipped when any type from index 2 on already has its Id, compared without case, so an existing
// type "TTS=" keeps the "tts=" row out. Without checkExists, all seven rows are appended,
// duplicates included.
void TProfile::AddDefaultFileTypes(bool checkExists) {
  for (int row = 4; row <= 10; ++row) {
    const QString id = QLatin1String(kBuiltInTypes[row].Id);
    bool exists = false;
    if (checkExists)
      for (int i = 2; i < FileTypes.Count() && !exists; ++i)
        exists = FileTypes[i].Id.compare(id, Qt::CaseInsensitive) == 0;
    if (!exists) AddBuiltInType(FileTypes, kBuiltInTypes[row]);
  }
}

// Checks that the file exists before building a TKVStyle; Read still fails for a file that loads
// nothing. Only the fields assigned here move into the profile; everything else keeps its current
// value.
bool TProfile::ApplyStyle(const QString& style) {
  if (!QFileInfo::exists(TKVStyle::GetFN(DataFolder(), style))) return false;
  TKVStyle s(FCurrentDPI);
  if (!s.Read(style)) return false;
  MainFont = s.MainFont;
  AuxFont = s.AuxFont;
  CountersFont = s.CountersFont;
  PlayingFont = s.PlayingFont;
  PlayedFont = s.PlayedFont;
  WindowFont = s.WindowFont;
  PlayingBg = s.PlayingBackground;
  PlayedBg = s.PlayedBackground;
  PlaylistBg = s.PlaylistBg;
  WindowColor = s.WindowColor;
  SplitterColor = s.SplitterColor;
  TabsColor = s.TabsColor;
  ListsColor = s.ListsColor;
  FrameColor = s.FrameColor;
  PlaybackButtonStyle = s.PlaybackButtonStyle;
  IconSetIdx = s.IconSetIdx;
  PlaylistIconSet = s.PlaylistIconSet;
  // Read rescaled the style's fonts to FCurrentDPI and set the style's SavedDPI to it, so the
  // profile now records that its font heights are current.
  SavedDPI = s.SavedDPI;
  // Set to "Windows" whatever the style file holds in its own WindowStyle.
  WindowStyle = QStringLiteral("Windows");
  return true;
}

// A stored folder is returned as is. Otherwise the data folder's Presets/Cart is created when
// missing and returned without a trailing "/", even from this const method.
QString TProfile::CartWallSaveDir() const {
  if (!FCartWallSaveDir.isEmpty()) return FCartWallSaveDir;
  const QString folder = DataFolder() + QStringLiteral("Presets/Cart");
  QDir().mkpath(folder);
  return folder;
}

// Declared with TProfileSettings as its base, so the seven shared properties are not repeated
// here. CartWallSaveDir streams the member FCartWallSaveDir, so the fallback folder that
// CartWallSaveDir() builds is never written back.
const TClassInfo& TProfile::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TProfile, TProfileSettings>("TProfile", [](auto& b) {
    using T = TProfile;
    b.Bool("ShowQuickAccessFolders", &T::ShowQuickAccessFolders);
    b.Bool("PlayedPriorityFT", &T::PlayedPriorityFT);
    b.Bool("QOn", &T::QOn);
    b.Bool("QLoadAuxWhenEmpty", &T::QLoadAuxWhenEmpty);
    b.Bool("QShuffleAux", &T::QShuffleAux);
    b.Bool("Taskbar_btn", &T::Taskbar_btn);
    b.Bool("AutoAmpUsePrescan", &T::AutoAmpUsePrescan);
    b.Bool("VisOn", &T::VisOn);
    b.Bool("CenterList", &T::CenterList);
    b.Bool("ShowCurrentTrackInTI", &T::ShowCurrentTrackInTI);
    b.Bool("SelectionFollowsPlayback", &T::SelectionFollowsPlayback);
    b.Bool("NotesReadTag", &T::NotesReadTag);
    b.Bool("DisableRptOnNext", &T::DisableRptOnNext);
    b.Bool("AllowSort", &T::AllowSort);
    b.Bool("AllowScheduleSort", &T::AllowScheduleSort);
    b.Bool("CanChangeTrackPos", &T::CanChangeTrackPos);
    b.Bool("btnShuffle", &T::btnShuffle);
    b.Bool("btnRepeat", &T::btnRepeat);
    b.Bool("btnBreak", &T::btnBreak);
    b.Bool("btnRepeatList", &T::btnRepeatList);
    b.Bool("btnManual", &T::btnManual);
    b.Bool("btnSchedulerOn", &T::btnSchedulerOn);
    b.Bool("AllowPrelistenMutePlaylist", &T::AllowPrelistenMutePlaylist);
    b.Bool("ctrVolume", &T::ctrVolume);
    b.Bool("AutoSavePrf", &T::AutoSavePrf);
    b.Bool("MutePressed", &T::MutePressed);
    b.Bool("FormFullScreen", &T::FormFullScreen);
    b.Bool("btRepeat", &T::btRepeat);
    b.Bool("btBreak", &T::btBreak);
    b.Bool("btShuffle", &T::btShuffle);
    b.Bool("btRepeatList", &T::btRepeatList);
    b.Bool("ForceClock24h", &T::ForceClock24h);
    b.Bool("SearchReadAddInfo", &T::SearchReadAddInfo);
    b.Bool("ShowLeftTab", &T::ShowLeftTab);
    b.Bool("ShowCenterPanel", &T::ShowCenterPanel);
    b.Bool("ShowInformation", &T::ShowInformation);
    b.Bool("MicPushToTalk", &T::MicPushToTalk);
    b.Bool("RememberPlaylistFilenames", &T::RememberPlaylistFilenames);
    b.Bool("LevelMeterRMS", &T::LevelMeterRMS);
    b.Bool("PlaylistGrid", &T::PlaylistGrid);
    b.Bool("PlaylistGridHorz", &T::PlaylistGridHorz);
    b.Bool("ContinuousStartTime", &T::ContinuousStartTime);
    b.Bool("NextTrackAfterMicOff", &T::NextTrackAfterMicOff);
    b.Bool("EncoderStatsIndividualEncodersChart", &T::EncoderStatsIndividualEncodersChart);
    b.Bool("VUMeterNearPlaylist", &T::VUMeterNearPlaylist);
    b.Bool("EOIsFilterName", &T::EOIsFilterName);
    b.Bool("EOIsFilterAction", &T::EOIsFilterAction);
    b.Bool("MixdownCuesheet", &T::MixdownCuesheet);
    b.Bool("MixdownCuesheetExcludeFT", &T::MixdownCuesheetExcludeFT);
    b.Bool("enc_showparamwnd", &T::enc_showparamwnd);
    b.Bool("ScheduleState", &T::ScheduleState);
    b.Bool("SchedulerSuspended", &T::SchedulerSuspended);
    b.Bool("SchedulerManual", &T::SchedulerManual);
    b.Bool("ShowStatusBar", &T::ShowStatusBar);
    b.Bool("ShowToolBar", &T::ShowToolBar);
    b.Bool("ToolbarJingleButtons", &T::ToolbarJingleButtons);
    b.Bool("ToolbarModuleButtons", &T::ToolbarModuleButtons);
    b.Bool("ToolbarZoneButtons", &T::ToolbarZoneButtons);
    b.Bool("ToolbarClipboardButtons", &T::ToolbarClipboardButtons);
    b.Bool("ToolbarTrackInsButtons", &T::ToolbarTrackInsButtons);
    b.Bool("WorkZoneD", &T::WorkZoneD);
    b.Bool("ExplorerSearchBar", &T::ExplorerSearchBar);
    b.Bool("NPHidePlayedFill", &T::NPHidePlayedFill);
    b.Bool("NPTitleOnTop", &T::NPTitleOnTop);
    b.Bool("AutoJinglesEnabled", &T::AutoJinglesEnabled);
    b.Bool("DoNotCrossfadeInManual", &T::DoNotCrossfadeInManual);
    b.Bool("CPGapKiller", &T::CPGapKiller);
    b.Bool("DoNotStartEventsWhenMicOn", &T::DoNotStartEventsWhenMicOn);
    b.Bool("SendOverlayEventsTitlesWhenPaused", &T::SendOverlayEventsTitlesWhenPaused);
    b.Bool("MuteMonitorWhenMicOn", &T::MuteMonitorWhenMicOn);
    b.Bool("SkipNextRunChecked", &T::SkipNextRunChecked);
    b.Bool("BeepBeforeTrackEnd", &T::BeepBeforeTrackEnd);
    b.Bool("SelectionSystem", &T::SelectionSystem);
    b.Bool("SelectionSystemLists", &T::SelectionSystemLists);
    b.Bool("DonotStartEventsWhenPaused", &T::DonotStartEventsWhenPaused);
    b.Bool("DoNotStartEventsWhenPlaylistStopped", &T::DoNotStartEventsWhenPlaylistStopped);
    b.Bool("ShowDuplicates", &T::ShowDuplicates);
    b.Bool("ShowNonexistent", &T::ShowNonexistent);
    b.Bool("ShowSchedulerGroups", &T::ShowSchedulerGroups);
    b.Bool("ScheduleShowFilters", &T::ScheduleShowFilters, false);
    b.Bool("ScheduleFilterEnabledEvents", &T::ScheduleFilterEnabledEvents, false);
    b.Bool("AutoCheckUpdates", &T::AutoCheckUpdates);
    b.Bool("SyncManualWithBreak", &T::SyncManualWithBreak);
    b.Int("Gain", &T::Gain);
    b.Int("QInterval", &T::QInterval);
    b.Int("QAction", &T::QAction);
    b.Int("LastPlaylistTabIndex", &T::LastPlaylistTabIndex);
    b.Int("Zone2TabIndex", &T::Zone2TabIndex);
    b.Int("Zone3TabIndex", &T::Zone3TabIndex);
    b.Int("ZoneDTabIndex", &T::ZoneDTabIndex);
    b.Int("MuteLevel", &T::MuteLevel);
    b.Int("CloseBtn", &T::CloseBtn);
    b.Int("ScheduleSortColumn", &T::ScheduleSortColumn);
    b.Int("ScheduleSortDirection", &T::ScheduleSortDirection);
    b.Int("RearVolume", &T::RearVolume);
    b.Int("RearNextSec", &T::RearNextSec);
    b.Int("Volume", &T::Volume);
    b.Int("FormWidth", &T::FormWidth);
    b.Int("FormHeight", &T::FormHeight);
    b.Int("FormTop", &T::FormTop);
    b.Int("FormLeft", &T::FormLeft);
    b.Int("ScheduleFadeTime", &T::ScheduleFadeTime);
    b.Int("OverlayFadeIn", &T::OverlayFadeIn);
    b.Int("OverlayFadeOut", &T::OverlayFadeOut);
    b.Int("MuteFadeTime", &T::MuteFadeTime);
    b.Int("MainWindowInfo", &T::MainWindowInfo);
    b.Int("WeatherUnit", &T::WeatherUnit);
    b.Int("LastSearchIndex", &T::LastSearchIndex);
    b.Int("LastSearchDirection", &T::LastSearchDirection);
    b.Int("LastSearchBaseId", &T::LastSearchBaseId);
    b.Int("ScheduleAnnounceTime", &T::ScheduleAnnounceTime);
    b.Int("ScheduleFlashInterval", &T::ScheduleFlashInterval);
    b.Int("PanningPos", &T::PanningPos);
    b.Int("PlaylistItemSpacing", &T::PlaylistItemSpacing);
    b.Int("SchedulerItemSpacing", &T::SchedulerItemSpacing);
    b.Int("SearchItemSpacing", &T::SearchItemSpacing);
    b.Int("LeftTabIdx", &T::LeftTabIdx);
    b.Int("LevelMeterMax", &T::LevelMeterMax);
    b.Int("IconScalePercent", &T::IconScalePercent);
    b.Int("PlaylistIconScalePercent", &T::PlaylistIconScalePercent);
    b.Int("NowPlayingBarTrackTitle", &T::NowPlayingBarTrackTitle);
    b.Int("EOFilterGroupsType", &T::EOFilterGroupsType);
    b.Int("SecondaryFormScalePercent", &T::SecondaryFormScalePercent);
    b.Int("MainLogFilter", &T::MainLogFilter);
    b.Int("MainLogFileType", &T::MainLogFileType);
    b.Int("enc_prsindex", &T::enc_prsindex);
    b.Int("Sz_Width", &T::Sz_Width);
    b.Int("Sz_Height", &T::Sz_Height);
    b.Int("Sz_HeightM", &T::Sz_HeightM);
    b.Int("FnPlaylistColType", &T::FnPlaylistColType);
    b.Int("PlayButtonFunction", &T::PlayButtonFunction);
    b.Int("PlaylistDoubleClickFunction", &T::PlaylistDoubleClickFunction);
    b.Int("OtherListsDoubleClickFunction", &T::OtherListsDoubleClickFunction);
    b.Int("WorkZones", &T::WorkZones);
    b.Int("WorkZone2Size", &T::WorkZone2Size);
    b.Int("WorkZone3Size", &T::WorkZone3Size);
    b.Int("TabSize", &T::TabSize);
    b.Int("IconSetIdx", &T::IconSetIdx);
    b.Int("PlaylistIconSet", &T::PlaylistIconSet);
    b.Int("NowPlayingViewStyle", &T::NowPlayingViewStyle);
    b.Int("AutoJingleCheckOrder", &T::AutoJingleCheckOrder);
    b.Int("StopFadeDuration", &T::StopFadeDuration);
    b.Int("NextTrackFadeOut", &T::NextTrackFadeOut);
    b.Int("CPPlaylistFadeOut", &T::CPPlaylistFadeOut);
    b.Int("CPPlaylistFadeIn", &T::CPPlaylistFadeIn);
    b.Int("CPFadeOut", &T::CPFadeOut);
    b.Int("CPFadeIn", &T::CPFadeIn);
    b.Int("CPPlaylistVol", &T::CPPlaylistVol);
    b.Int("CPDelayStart", &T::CPDelayStart);
    b.Int("FlashFinishingTrackMs", &T::FlashFinishingTrackMs);
    b.Int("FlashFinishingExcludeMs", &T::FlashFinishingExcludeMs);
    b.Int("BeepVolume", &T::BeepVolume);
    b.Int("StatPeriodIndex", &T::StatPeriodIndex);
    b.Int("SavedDPI", &T::SavedDPI);
    b.String("ExplorerPath", &T::ExplorerPath);
    b.String("CrossfadeLastPreset", &T::CrossfadeLastPreset);
    b.String("AdditionalFX", &T::AdditionalFX);
    b.String("QList", &T::QList);
    b.String("BrowserHistory", &T::BrowserHistory);
    b.String("SearchFolder", &T::SearchFolder);
    b.String("LastTimeFolder", &T::LastTimeFolder);
    b.String("PlaybackButtonStyle", &T::PlaybackButtonStyle);
    b.String("WindowStyle", &T::WindowStyle);
    b.String("CartWallSaveDir", &T::FCartWallSaveDir);  // the stored value: empty is not written
    b.String("EOFilterName", &T::EOFilterName);
    b.String("EOFilterAction", &T::EOFilterAction);
    b.String("EOFilterGroups", &T::EOFilterGroups);
    b.String("MixdownCuesheetExcludeFTList", &T::MixdownCuesheetExcludeFTList);
    b.String("enc_command", &T::enc_command);
    b.String("enc_outdir", &T::enc_outdir);
    b.String("enc_ext", &T::enc_ext);
    b.String("enc_prsname", &T::enc_prsname);
    b.String("UrlHistory", &T::UrlHistory);
    b.String("TitleHistory", &T::TitleHistory);
    b.String("CustomLogoPath", &T::CustomLogoPath);
    b.String("PlaylistSavePath", &T::PlaylistSavePath);
    b.String("SettingsBackupPath", &T::SettingsBackupPath);
    b.String("TitleFormat", &T::TitleFormat);
    b.String("CurrentStyleName", &T::CurrentStyleName);
    b.String("CartCustomColors", &T::CartCustomColors);
    b.String("TeaserLast", &T::TeaserLast);
    b.String("ScheduleFilterDays", &T::ScheduleFilterDays);
    b.Object("MainFont", &T::MainFont);
    b.Object("PlayingFont", &T::PlayingFont);
    b.Object("PlayedFont", &T::PlayedFont);
    b.Object("NotesFont", &T::NotesFont);
    b.Object("WindowFont", &T::WindowFont);
    b.Object("CountersFont", &T::CountersFont);
    b.Object("AuxFont", &T::AuxFont);
    b.Object("PrevTrackFont", &T::PrevTrackFont);
    b.Object("CurTrackFont", &T::CurTrackFont);
    b.Object("NextTrackFont", &T::NextTrackFont);
    b.Object("CartWallFont", &T::CartWallFont);
    b.Color("PlayingBg", &T::PlayingBg);
    b.Color("PlayedBg", &T::PlayedBg);
    b.Color("PlaylistBg", &T::PlaylistBg);
    b.Color("ClockFontColor", &T::ClockFontColor);
    b.Color("HourFontColor", &T::HourFontColor);
    b.Color("WindowColor", &T::WindowColor);
    b.Color("SplitterColor", &T::SplitterColor);
    b.Color("FrameColor", &T::FrameColor);
    b.Color("PrevTrackColor", &T::PrevTrackColor);
    b.Color("CurTrackColor", &T::CurTrackColor);
    b.Color("NextTrackColor", &T::NextTrackColor);
    b.Color("TabsColor", &T::TabsColor);
    b.Color("TabsActivePlaylistColor", &T::TabsActivePlaylistColor);
    b.Color("ListsColor", &T::ListsColor);
    b.Color("NPWFColor", &T::NPWFColor);
    b.Color("NPSpectrumColor", &T::NPSpectrumColor);
    b.Color("NPPlayedFillColor", &T::NPPlayedFillColor);
    b.Color("NPPlayedPosColor", &T::NPPlayedPosColor);
    b.Color("SelectionColor", &T::SelectionColor);
    b.Color("SelectionColorLists", &T::SelectionColorLists);
    b.Double("QThreshold", &T::QThreshold);
    b.Double("NPPanelProp0", &T::NPPanelProp0);
    b.Double("NPPanelProp1", &T::NPPanelProp1);
    b.Strings("QuickAccessFolders", &T::QuickAccessFolders);
    b.Strings("AuxPlaylistHistory", &T::AuxPlaylistHistory);
    b.Strings("PlaylistHistory", &T::PlaylistHistory);
    b.Strings("ScheduleMinGroups", &T::ScheduleMinGroups);
    b.Strings("CustomColors", &T::CustomColors);
    b.Collection("CartPanelSet", &T::CartPanelSet);
    b.Collection("CartPanelSetZ2", &T::CartPanelSetZ2);
    b.Collection("CartPanelSetZ3", &T::CartPanelSetZ3);
    b.Collection("CartPanelSetZD", &T::CartPanelSetZD);
    b.Collection("CartPanelSetZL", &T::CartPanelSetZL);
    b.Collection("Col_Master", &T::Col_Master);
    b.Collection("Col_Schedule", &T::Col_Schedule);
    b.Collection("Col_FindResult", &T::Col_FindResult);
    b.Collection("Col_Explorer", &T::Col_Explorer);
    b.Collection("Col_Report", &T::Col_Report);
    b.Collection("PlaylistTabs", &T::PlaylistTabs);
    b.Collection("Zone2Tabs", &T::Zone2Tabs);
    b.Collection("Zone3Tabs", &T::Zone3Tabs);
    b.Collection("ZoneDTabs", &T::ZoneDTabs);
    b.Collection("ZoneLTabs", &T::ZoneLTabs);
    b.Collection("HotKeys", &T::HotKeys);
    b.Collection("HotKeysGlobal", &T::HotKeysGlobal);
    b.Collection("FileTypes", &T::FileTypes);
    b.Collection("AutoJingles", &T::AutoJingles);
  });
  return info;
}

// Ten default jingle slots are added after the whole TProfile default set-up has run.
TProfileStd::TProfileStd(const TProfileEnvironment& env) : TProfile(env) {
  for (int i = 0; i < 10; ++i) Jingles.Add();
}

// Adds the jingle collection and the jingle and time-stretch settings on top of TProfile's class
// info.
const TClassInfo& TProfileStd::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TProfileStd, TProfile>("TProfileStd", [](auto& b) {
    using T = TProfileStd;
    b.Collection("Jingles", &T::Jingles);
    b.Int("JinglVolume", &T::JinglVolume);
    b.Int("JVol", &T::JVol);
    b.Int("JingleFadeIn", &T::JingleFadeIn);
    b.Int("JingleFadeOut", &T::JingleFadeOut);
    b.Int("TimeStretchMin", &T::TimeStretchMin);
    b.Int("TimeStretchMax", &T::TimeStretchMax);
    b.Bool("JingleOnlyOne", &T::JingleOnlyOne);
    b.Bool("TimeStretch", &T::TimeStretch);
  });
  return info;
}
