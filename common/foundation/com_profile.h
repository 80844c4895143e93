#pragma once

// The host's profile (Profile/<name>.prf in the data folder): its interface
// and playlist settings, above all the file types with their identifiers,
// colours and mixing values; the style files whose fonts and colours a
// profile can take over; and the small collection types profiles and other
// settings share. These programs read profiles and styles but never write
// them: every value is carried so the host's files load whole. Each program
// owns one TProfileStd on the main thread.

#include <QString>
#include <cstdint>
#include <functional>

#include "foundation/BaseType.h"
#include "foundation/com_settings.h"

/// The screen and system facts a new profile's defaults depend on.
struct TProfileEnvironment {
  int CurrentDPI = 96;    // dots per inch that stored pixel sizes are scaled to now
  int ScreenWidth = 0;    // px, the primary screen; 0 without a GUI (minimum sizes serve)
  int ScreenHeight = 0;   // px
  bool FirstRun = false;  // the system setting FirstRun: a new profile takes the "Flat" style
};

/// What new profiles and styles are built for. The default is 96 DPI, no
/// screen and no first run, until the program installs a source (the GUI
/// part: GuiProfileEnvironment in foundation/widgets/com_profile_widgets.h).
TProfileEnvironment ProfileEnvironment();
/// Installs the source of ProfileEnvironment(); an empty function restores
/// the default. Main thread, before the profile is created.
void SetProfileEnvironmentSource(std::function<TProfileEnvironment()> source);

/// A font height stored at fromDPI, for a screen of toDPI: height * toDPI /
/// fromDPI rounded to the nearest pixel. A fromDPI of 0 or less (a damaged
/// file) counts as 96.
[[nodiscard]] int32_t RescaleFontHeight(int32_t height, int32_t fromDPI, int32_t toDPI);
/// A size given for 96 DPI, at dpi.
[[nodiscard]] int32_t ScaleForDPI(int32_t size, int32_t dpi);

/// One file type of a profile. Items 0 ("Reserve", never matched) and 1
/// ("General", tracks of no particular type) are reserved; user types begin
/// at index 2.
class TPlFileType : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  QString Name;
  QString Id;  // matched in file names and titles; written even when empty
  TColor Color = clNone;
  TColor BackColor = clNone;
  int32_t Amp = 0;
  float Mix = 0;      // s
  float FadeOut = 0;  // s
  float FadeIn = 0;   // s
  bool IsMix = false;
  bool IsFadeOut = false;
  bool IsFadeIn = false;
  bool DoNotSendTitle = false;
  bool IncludeInReport = true;
  bool MixPointDetect = false;
  double MixPointThreshold;  // amplitude, -14 dB by default
  bool StartFadeoutOnMix = false;
  bool DoNotMix = false;
  float OverrideMix = 0;  // s
  bool CustomTitleFormat = false;
  QString CustomTitleFormatStr;
  bool VoiceTrack = false;
  bool MusicTrack = false;
  bool UseBed = false;
  QString BedFilename;
  int32_t BedLevel = 0;
  bool SkipAfterScheduled = false;
  bool SkipAfterFileTypes = false;
  TStringList SkipFTList;
  bool SkipBeforeFileTypes = false;
  TStringList SkipBeforeFTList;
  bool DoNotUpdatePlaycount = false;
  int32_t IdentSearch = 0;  // 1: a track without an identifier is not searched by title
  QString FileTypeFolders;  // a folder whose files belong to the type
  bool NoDSP = false;
  bool SetArtwork = false;
  QString SetArtworkFN;

  TPlFileType();
};
using TFileTypesArray = TTypedCollection<TPlFileType>;

/// One list column's stored layout.
class TMyColumn : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  int32_t Width = 0;  // px
  int32_t Pos = -1;   // visual position; -1 until stored
  bool Visible = false;
};

class TMyColumns : public TTypedCollection<TMyColumn> {
public:
  /// The Pos values in item order.
  TIntArr GetOrderArray() const;
  /// The Width values in item order.
  TIntArr GetWidthArray() const;
};

class TIntegerItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  int32_t Value = 0;
};

class TIntegerArr : public TTypedCollection<TIntegerItem> {
public:
  using TTypedCollection<TIntegerItem>::Add;
  using TTypedCollection<TIntegerItem>::Insert;
  TIntegerItem& Add(int32_t value);
  /// Inserts value at index (0..Count()).
  TIntegerItem& Insert(int index, int32_t value);
};

class TStringItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  QString Value;
};

class TStringArr : public TTypedCollection<TStringItem> {
public:
  using TTypedCollection<TStringItem>::Add;
  TStringItem& Add(const QString& value);
};

/// One playlist tab of the host window. A new tab carries the declared defaults.
class TPlaylistTab : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  QString Caption;
  QString FileName;
  QString PlaylistContents;
  QString NotepadContents;
  QString Folder;
  QString ScheduleFilterDays;
  int32_t TabType = 0;
  int32_t SearchIdx = 0;
  int32_t SearchSortDir = 1;
  int32_t LibraryId = 0;
  int32_t AuxOutput = 1;
  int32_t AuxVolume = 1000;
  int32_t AuxAttMainPlaylistLevel = 0;
  int32_t StatPeriodIndex = 0;
  int32_t ScheduleSortColumn = -1;
  int32_t ScheduleSortDirection = 0;
  int32_t LogFilter = 0;
  int32_t LogFileType = -1;
  bool ShowQuickAccessFolders = false;
  bool NonPlayable = false;
  bool AuxRepeat = false;
  bool AuxBreak = true;
  bool AuxAttMainPlaylist = false;
  bool QueueMode = false;
  bool HourMarkers = false;
  bool ScheduleShowGroups = true;
  bool ScheduleShowFilters = false;
  bool ScheduleFilterEnabledEvents = false;
  bool NoUAC = false;
  TStringList QuickAccessFolders;
  TStringList ScheduleMinGroups{true, dupIgnore};
  TMyColumns Cols;
  TColor Color = clNone;
  TColor FontColor = clNone;

  /// Copies Caption, TabType and FileName only.
  void Assign(const TPlaylistTab& source);
};
using TPlaylistTabs = TTypedCollection<TPlaylistTab>;

enum TAJConditionField : int {
  cfArtist, cfGenre, cfComment, cfPath, cfYear, cfBpm, cfRating, cfDuration, cfDateAdded, cfIntro,
  cfFullPath
};
enum TAJConditionRule : int {
  crStarts, crEnds, crContains, crNotContains, crEquals, crNotEquals, crRange, crLessThan, crMoreThan
};
enum TAJPosType : int { ptStartAt, ptEndAt };
enum TAJPosSpecial : int { psNone, psIntro, psFadeIn };

/// One automatic-jingle rule.
class TAutoJingle : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  bool Enabled = true;
  bool Condition = false;
  bool Condition2 = false;
  bool IntroFilterMinDuration = false;
  bool IntroFilterMaxDuration = false;
  bool IntroFilterFitMusic = false;
  bool TagsFilter = false;
  bool NotTagsFilter = false;
  bool SkipFileTypes = false;
  bool SkipAfterFileTypes = false;
  QString Name;
  QString Path;
  QString CondText;
  QString CondText2;
  QString TagsList;
  QString NotTagsList;
  int32_t Probability = 100;  // %
  int32_t Cooldown = 0;
  int32_t IntroFilterMinDurationValue = 0;
  int32_t IntroFilterMaxDurationValue = 0;
  int32_t TagsType = 0;
  int32_t NotTagsType = 0;
  int32_t PosValue = 0;
  TAJConditionField CondField = cfArtist;
  TAJConditionField CondField2 = cfArtist;
  TAJConditionRule CondRule = crStarts;
  TAJConditionRule CondRule2 = crStarts;
  TAJPosType PosType = ptEndAt;
  TAJPosSpecial PosSpecial = psFadeIn;
  TStringList SkipFTList;

  /// Copies every property except Cooldown; the copy is named after the
  /// source followed by " (copy)".
  void Assign(const TAutoJingle& source);
  /// Copies the five intro-filter properties alone.
  void CopyFilterValues(const TAutoJingle& source);
};
using TAutoJingles = TTypedCollection<TAutoJingle>;

/// One cart of a cart-wall panel.
class TCartItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  TColor Color = 12639424;
  TColor FontColor = 0;
  QString FN;  // the cart's file
  QString Title;
  int32_t Len = 0;
  bool Loop = false;
  int32_t Volume = 100;
  bool OverridePlaylistVol = false;
  int32_t PlaylistVol = 100;

  /// Copies all nine properties.
  void Assign(const TCartItem& source);
};
using TCartItems = TTypedCollection<TCartItem>;

/// One panel of a cart wall.
class TCartPanelSetItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  TCartItems CartItems;
  QString Caption;
  int32_t Cols = 0;
  int32_t Rows = 0;
  int32_t HotKeyBase = 0;
  bool OneAtATime = false;
};
using TCartPanelSet = TTypedCollection<TCartPanelSetItem>;

/// A style file: fonts and colours a profile can take over, stored as
/// UserDir + "Style/" + name + ".kvstyle".
class TKVStyle : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  explicit TKVStyle(int32_t currentDPI = ProfileEnvironment().CurrentDPI);

  TColor PlaylistBg = clWhite;
  TColor PlaylistSelectionColor = 16767660;
  TColor SelectionColorLists = 16767660;
  TColor PlayingBackground = clNone;
  TColor PlayedBackground = clNone;
  TColor WindowColor = 14803425;
  TColor SplitterColor = 13092807;
  TColor TabsColor = clWhite;
  TColor TabsActivePlaylistColor = clNone;
  TColor ListsColor = clWindow;
  TColor FrameColor = clGray;
  TColor PrevTrackColor = 9948159;
  TColor CurTrackColor = 11796401;
  TColor NextTrackColor = 12645871;
  TColor NPWFColor = 16760358;
  TColor NPSpectrumColor = 11809330;
  TColor NPPlayedFillColor = clWhite;
  TColor NPPlayedPosColor = 6381921;
  bool SelectionSystem = false;
  bool SelectionSystemLists = false;
  bool PlayedPriorityFT = false;
  bool NPHidePlayedFill = false;
  bool NPTitleOnTop = false;
  TFontData MainFont;
  TFontData PlayingFont;
  TFontData PlayedFont;
  TFontData WindowFont;
  TFontData AuxFont;
  TFontData CountersFont;
  TFontData CartWallFont;
  TFontData PrevTrackFont;
  TFontData CurTrackFont;
  TFontData NextTrackFont;
  int32_t SecondaryFormScalePercent = 100;
  int32_t TabSize = 27;
  int32_t IconSetIdx = 0;
  int32_t PlaylistIconSet = 1;
  int32_t SavedDPI = 96;  // the DPI the fonts were stored at
  QString PlaybackButtonStyle;
  QString WindowStyle;

  /// usrDir + "Style/" + style + ".kvstyle" (usrDir ends with "/").
  static QString GetFN(const QString& usrDir, const QString& style);
  /// Restores the data folder's style file from its backup (silently),
  /// loads it, rescales the main, aux, counters, window, playing, played and
  /// cart-wall fonts from SavedDPI to the current DPI and sets SavedDPI to
  /// it. False on a stream or parser error (nothing applied then).
  bool Read(const QString& style);
  /// Deletes the data folder's style file and its ".bak" copy.
  static void Delete(const QString& style);

private:
  int32_t FCurrentDPI;
};

/// The playback part of a profile.
class TProfileSettings : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  bool DoNotCrossfadeShortTracks = false;
  bool CutSilence = true;
  bool HideStreamURL = true;
  bool IncludeStreamNameInTitle = false;
  bool AutoRemoveStop = false;
  bool Break1 = false;
  int32_t ShortTrackDuration = 45;  // s
};

/// The host's profile.
class TProfile : public TProfileSettings {
  SETTINGS_CLASS_INFO()
public:
  /// The built-in defaults for env; with env.FirstRun the "Flat" style is
  /// applied. The fonts end up scaled to env.CurrentDPI.
  explicit TProfile(const TProfileEnvironment& env = ProfileEnvironment());

  /// Restores fileName from its backup (with a message on failure), loads it,
  /// rescales the eleven fonts from SavedDPI to the current DPI (SavedDPI
  /// becomes the current DPI), pads the hot keys to 18 with their default
  /// keys and the file types to at least 2 items. A file that cannot be read
  /// or parsed leaves the defaults (and skips the padding).
  void Read(const QString& fileName);

  /// Appends the built-in types 4 to 10 ("Time Announcement" to "Hour
  /// Marker"); with checkExists a type is skipped when a user type (index 2
  /// on) already has its Id, ignoring case.
  void AddDefaultFileTypes(bool checkExists);

  /// Takes the fonts main, aux, counters, playing, played and window, the
  /// playing, played, playlist, window, splitter, tabs, lists and frame
  /// colours, PlaybackButtonStyle, IconSetIdx, PlaylistIconSet and SavedDPI
  /// of the data folder's style file, and sets WindowStyle to "Windows".
  /// False (nothing changed) when the file is missing or does not read.
  bool ApplyStyle(const QString& style);

  /// The stored folder when not empty, else data folder + "Presets/Cart"
  /// (created when missing).
  QString CartWallSaveDir() const;
  void SetCartWallSaveDir(const QString& value) { FCartWallSaveDir = value; }

  int32_t CurrentDPI() const { return FCurrentDPI; }

  // The published values. The sizes that depend on the screen, enc_outdir,
  // the fonts and the collections get their defaults in the constructor.

  // Booleans.
  bool ShowQuickAccessFolders = false;
  bool PlayedPriorityFT = false;
  bool QOn = false;
  bool QLoadAuxWhenEmpty = true;
  bool QShuffleAux = false;
  bool Taskbar_btn = true;
  bool AutoAmpUsePrescan = true;
  bool VisOn = true;
  bool CenterList = true;
  bool ShowCurrentTrackInTI = true;
  bool SelectionFollowsPlayback = false;
  bool NotesReadTag = true;
  bool DisableRptOnNext = false;
  bool AllowSort = false;
  bool AllowScheduleSort = true;
  bool CanChangeTrackPos = true;
  bool btnShuffle = true;
  bool btnRepeat = true;
  bool btnBreak = true;
  bool btnRepeatList = true;
  bool btnManual = true;
  bool btnSchedulerOn = true;
  bool AllowPrelistenMutePlaylist = true;
  bool ctrVolume = true;
  bool AutoSavePrf = true;
  bool MutePressed = false;
  bool FormFullScreen = false;
  bool btRepeat = false;
  bool btBreak = false;
  bool btShuffle = false;
  bool btRepeatList = false;
  bool ForceClock24h = false;
  bool SearchReadAddInfo = false;
  bool ShowLeftTab = true;
  bool ShowCenterPanel = false;
  bool ShowInformation = true;
  bool MicPushToTalk = false;
  bool RememberPlaylistFilenames = false;
  bool LevelMeterRMS = false;
  bool PlaylistGrid = false;
  bool PlaylistGridHorz = false;
  bool ContinuousStartTime = false;
  bool NextTrackAfterMicOff = false;
  bool EncoderStatsIndividualEncodersChart = false;
  bool VUMeterNearPlaylist = false;
  bool EOIsFilterName = false;
  bool EOIsFilterAction = false;
  bool MixdownCuesheet = true;
  bool MixdownCuesheetExcludeFT = false;
  bool enc_showparamwnd = true;
  bool ScheduleState = true;
  bool SchedulerSuspended = false;
  bool SchedulerManual = false;
  bool ShowStatusBar = true;
  bool ShowToolBar = true;
  bool ToolbarJingleButtons = true;
  bool ToolbarModuleButtons = true;
  bool ToolbarZoneButtons = true;
  bool ToolbarClipboardButtons = true;
  bool ToolbarTrackInsButtons = true;
  bool WorkZoneD = false;
  bool ExplorerSearchBar = false;
  bool NPHidePlayedFill = false;
  bool NPTitleOnTop = false;
  bool AutoJinglesEnabled = true;
  bool DoNotCrossfadeInManual = false;
  bool CPGapKiller = false;
  bool DoNotStartEventsWhenMicOn = false;
  bool SendOverlayEventsTitlesWhenPaused = false;
  bool MuteMonitorWhenMicOn = false;
  bool SkipNextRunChecked = false;
  bool BeepBeforeTrackEnd = false;
  bool SelectionSystem = true;
  bool SelectionSystemLists = true;
  bool DonotStartEventsWhenPaused = true;
  bool DoNotStartEventsWhenPlaylistStopped = false;
  bool ShowDuplicates = false;
  bool ShowNonexistent = false;
  bool ShowSchedulerGroups = true;
  bool ScheduleShowFilters = false;
  bool ScheduleFilterEnabledEvents = false;
  bool AutoCheckUpdates = true;
  bool SyncManualWithBreak = false;

  // 32-bit integers.
  int32_t Gain = 0;
  int32_t QInterval = 120;
  int32_t QAction = 1;
  int32_t LastPlaylistTabIndex = 0;
  int32_t Zone2TabIndex = 0;
  int32_t Zone3TabIndex = 0;
  int32_t ZoneDTabIndex = 0;
  int32_t MuteLevel = -30;
  int32_t CloseBtn = 1;
  int32_t ScheduleSortColumn = -1;
  int32_t ScheduleSortDirection = 0;
  int32_t RearVolume = 100;
  int32_t RearNextSec = 10;
  int32_t Volume = 1000;
  int32_t FormWidth = 0;  // px, four fifths of the screen, at least 800
  int32_t FormHeight = 0;  // px, four fifths of the screen, at least 700
  int32_t FormTop = -1;
  int32_t FormLeft = -1;
  int32_t ScheduleFadeTime = 600;
  int32_t OverlayFadeIn = 300;
  int32_t OverlayFadeOut = 400;
  int32_t MuteFadeTime = 1000;
  int32_t MainWindowInfo = 0;
  int32_t WeatherUnit = 0;
  int32_t LastSearchIndex = 0;
  int32_t LastSearchDirection = 1;
  int32_t LastSearchBaseId = 0;
  int32_t ScheduleAnnounceTime = 10;
  int32_t ScheduleFlashInterval = 1000;
  int32_t PanningPos = 0;
  int32_t PlaylistItemSpacing = 8;
  int32_t SchedulerItemSpacing = 6;
  int32_t SearchItemSpacing = 4;
  int32_t LeftTabIdx = 0;
  int32_t LevelMeterMax = 0;
  int32_t IconScalePercent = 110;
  int32_t PlaylistIconScalePercent = 110;
  int32_t NowPlayingBarTrackTitle = 0;
  int32_t EOFilterGroupsType = 0;
  int32_t SecondaryFormScalePercent = 100;
  int32_t MainLogFilter = 0;
  int32_t MainLogFileType = -1;
  int32_t enc_prsindex = 0;
  int32_t Sz_Width = 0;  // px, 440 at 96 DPI
  int32_t Sz_Height = 0;  // px, six tenths of FormHeight
  int32_t Sz_HeightM = -1;
  int32_t FnPlaylistColType = 0;
  int32_t PlayButtonFunction = 0;
  int32_t PlaylistDoubleClickFunction = 1;
  int32_t OtherListsDoubleClickFunction = 1;
  int32_t WorkZones = 1;
  int32_t WorkZone2Size = 0;  // px, 300 at 96 DPI
  int32_t WorkZone3Size = 0;  // px, 200 at 96 DPI
  int32_t TabSize = 27;
  int32_t IconSetIdx = 0;
  int32_t PlaylistIconSet = 1;
  int32_t NowPlayingViewStyle = 0;
  int32_t AutoJingleCheckOrder = 0;
  int32_t StopFadeDuration = 1000;
  int32_t NextTrackFadeOut = 1500;
  int32_t CPPlaylistFadeOut = 100;
  int32_t CPPlaylistFadeIn = 1000;
  int32_t CPFadeOut = 400;
  int32_t CPFadeIn = 300;
  int32_t CPPlaylistVol = 25;
  int32_t CPDelayStart = 0;
  int32_t FlashFinishingTrackMs = 0;
  int32_t FlashFinishingExcludeMs = 0;
  int32_t BeepVolume = 75;
  int32_t StatPeriodIndex = 0;
  int32_t SavedDPI = 96;  // the DPI the fonts were stored at

  // Strings.
  QString ExplorerPath;
  QString CrossfadeLastPreset = QStringLiteral("Default");
  QString AdditionalFX;
  QString QList;
  QString BrowserHistory;
  QString SearchFolder;
  QString LastTimeFolder;
  QString PlaybackButtonStyle;
  QString WindowStyle;
  QString EOFilterName;
  QString EOFilterAction;
  QString EOFilterGroups;
  QString MixdownCuesheetExcludeFTList;
  QString enc_command;
  QString enc_outdir;
  QString enc_ext;
  QString enc_prsname;
  QString UrlHistory;
  QString TitleHistory;
  QString CustomLogoPath;
  QString PlaylistSavePath;
  QString SettingsBackupPath;
  QString TitleFormat = QStringLiteral("%artist - %title");
  QString CurrentStyleName;
  QString CartCustomColors;
  QString TeaserLast;
  QString ScheduleFilterDays;

  // Fonts (heights in pixels at SavedDPI).
  TFontData MainFont;
  TFontData PlayingFont;
  TFontData PlayedFont;
  TFontData NotesFont;
  TFontData WindowFont;
  TFontData CountersFont;
  TFontData AuxFont;
  TFontData PrevTrackFont;
  TFontData CurTrackFont;
  TFontData NextTrackFont;
  TFontData CartWallFont;

  // Colours.
  TColor PlayingBg = clNone;
  TColor PlayedBg = clNone;
  TColor PlaylistBg = clWhite;
  TColor ClockFontColor = clBlack;
  TColor HourFontColor = clTeal;
  TColor WindowColor = 14803425;
  TColor SplitterColor = 13092807;
  TColor FrameColor = clGray;
  TColor PrevTrackColor = 9948159;
  TColor CurTrackColor = 11796401;
  TColor NextTrackColor = 12645871;
  TColor TabsColor = clWhite;
  TColor TabsActivePlaylistColor = clNone;
  TColor ListsColor = clWindow;
  TColor NPWFColor = 16760358;
  TColor NPSpectrumColor = 11809330;
  TColor NPPlayedFillColor = clWhite;
  TColor NPPlayedPosColor = 6381921;
  TColor SelectionColor = 16767660;
  TColor SelectionColorLists = 16767660;

  // 64-bit floats.
  double QThreshold = 0.000316227766016838;  // amplitude, -70 dB
  double NPPanelProp0 = 0.3;
  double NPPanelProp1 = 0.3;

  // String lists.
  TStringList QuickAccessFolders;
  TStringList AuxPlaylistHistory;
  TStringList PlaylistHistory;
  TStringList ScheduleMinGroups{true, dupIgnore};
  TStringList CustomColors;

  // Collections.
  TCartPanelSet CartPanelSet;
  TCartPanelSet CartPanelSetZ2;
  TCartPanelSet CartPanelSetZ3;
  TCartPanelSet CartPanelSetZD;
  TCartPanelSet CartPanelSetZL;
  TMyColumns Col_Master;
  TMyColumns Col_Schedule;
  TMyColumns Col_FindResult;
  TMyColumns Col_Explorer;
  TMyColumns Col_Report;
  TPlaylistTabs PlaylistTabs;
  TPlaylistTabs Zone2Tabs;
  TPlaylistTabs Zone3Tabs;
  TPlaylistTabs ZoneDTabs;
  TPlaylistTabs ZoneLTabs;
  TIntegerArr HotKeys;
  TIntegerArr HotKeysGlobal;
  TFileTypesArray FileTypes;
  TAutoJingles AutoJingles;

private:
  void RescaleFonts(int32_t fromDPI);

  QString FCartWallSaveDir;  // as stored; empty: the default folder
  int32_t FCurrentDPI;
};

/// The profile object each program creates.
class TProfileStd : public TProfile {
  SETTINGS_CLASS_INFO()
public:
  explicit TProfileStd(const TProfileEnvironment& env = ProfileEnvironment());

  TStringArr Jingles;  // 10 slots by default
  int32_t JinglVolume = 100;
  int32_t JVol = 25;
  int32_t JingleFadeIn = 0;
  int32_t JingleFadeOut = 0;
  int32_t TimeStretchMin = -4;
  int32_t TimeStretchMax = 4;
  bool JingleOnlyOne = false;
  bool TimeStretch = false;
};

/// The default key of hot key index (0..17).
[[nodiscard]] int32_t DefaultHotKey(int index);
