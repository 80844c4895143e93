#pragma once

// Spotwell's schedule model and its settings file: the ads with their weekly
// marks, the block rules, the event and export options of one profile, the
// Spotwell user folder and the profile paths, and the process-wide current
// settings object. No widgets: the hidden command-line export uses all of
// this before any window exists.
//
// Files under the user folder:
//   spotwell.ini             the default profile
//   Profile/Spotwell/*.adsprofile  one file per further profile
//   AdPlaylists/             the default profile's working folder
//   ~tmp_ad                  the single-instance lock (ad_instance)
//   Temp/                    remote-export and report scratch files
//
// Stored form: the component text of foundation/com_settings. No property
// declares a default, so every number, flag and colour is always written
// and reads back as written whatever the constructor gives; strings are
// left out while empty (those the constructor fills are always written)
// and 64-bit day numbers while 0.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "foundation/com_profile.h"
#include "foundation/com_settings.h"

class TSpotwellIni;

/// One weekly block start an ad is scheduled in. All -1 when created.
class TMarkItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  int32_t FHour = -1;    // 0..23
  int32_t FMinute = -1;  // 0..59
  int32_t FDay = -1;     // 1 = Sunday .. 7 = Saturday
};

/// The weekly marks of one ad (or of a week-grid preset).
class TMarks : public TTypedCollection<TMarkItem> {
public:
  /// Index of the first mark with this hour, minute and day; -1 when none.
  [[nodiscard]] int GetMarkIdx(int hour, int minute, int day) const;
  [[nodiscard]] bool HasMark(int hour, int minute, int day) const { return GetMarkIdx(hour, minute, day) != -1; }
  /// Appends a mark (no check for one already there).
  TMarkItem& AddMark(int hour, int minute, int day);
  /// Deletes, last to first, every mark whose hour or minute is not a block
  /// hour / minute of settings (whose masks may be normalised on the way).
  void CleanMarks(TSpotwellIni& settings);
  /// CleanMarks against the current AdSettings().
  void CleanMarks();
};

/// One ad. Owned by its TAdTrack inside the settings' AdTracks; the export
/// keeps raw pointers to it for one run, so it never moves while it lives.
/// Also used on its own, with only the marks filled, for week-grid presets
/// and for the older per-ad parameter files (Read / Save on ParFileName).
/// Main thread, or the one export thread that owns the settings object.
class TAdTrackPar : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  /// parFileName: the older per-ad parameter file (may be empty).
  explicit TAdTrackPar(const QString& parFileName = QString());
  TAdTrackPar(const TAdTrackPar&) = delete;
  TAdTrackPar& operator=(const TAdTrackPar&) = delete;

  /// Copies every stored value and both legacy names; the marks come as new
  /// items. The rotation queue, FOrder and FItemIndex stay this ad's own.
  void Assign(const TAdTrackPar& source);

  /// The days a date can be: 0001-01-01 to 9999-12-31, as days since
  /// 1899-12-30.
  static constexpr int64_t kFirstDay = -693593;
  static constexpr int64_t kLastDay = 2958465;
  /// The stored first and last days. A day outside kFirstDay..kLastDay (a
  /// damaged or hand-edited file) is refused as out of range, so the read
  /// skips it and names it, and the ad has no date there (IsStart or IsEnd
  /// cleared).
  [[nodiscard]] int64_t StoredStart() const { return FStart; }
  void SetStoredStart(int64_t day);
  [[nodiscard]] int64_t StoredEnd() const { return FEnd2; }
  void SetStoredEnd(int64_t day);

  [[nodiscard]] int GetMarkIdx(int hour, int minute, int day) const { return FMarks.GetMarkIdx(hour, minute, day); }
  [[nodiscard]] bool HasMark(int hour, int minute, int day) const { return FMarks.HasMark(hour, minute, day); }

  /// Reads ParFileName when it exists; stream and parse errors are ignored
  /// (what could be read stays).
  void Read();
  /// Creates ParFileName's folder and writes the component text there. A
  /// failure shows "Unable to save track parameters for <ad file> (<error
  /// class>: <text>)" (caption "Error", error icon) and returns false.
  bool Save();

  // Stored, in file order.
  TMarks FMarks;
  int32_t FPriority = 49;         // rank in the block, 0 (first) .. 98 (last)
  bool FPriorityUpdated = false;  // FPriority already on the 0..98 scale
  bool FActive = true;
  bool FIsStart = false;          // FStart / FStartH apply
  int64_t FStart = 0;             // first day, days since 1899-12-30
  int32_t FStartH = 0;            // first hour on that day, 0..23
  bool FIsEnd = false;            // FEnd2 / FEndH apply
  int64_t FEnd2 = 0;              // last day, days since 1899-12-30
  int32_t FEndH = 23;             // last hour on that day (inclusive to its :59:59)
  QString FAType;                 // ads of equal type are kept apart in a block
  QString FComment;
  QString FDisplayGroup;
  QString FDisplayName;
  TStringList FAltTracks;         // the ad's audio files, rotated between exports
  TColor FBgColor = clWindow;

  // Not stored.
  QString FParFileName;  // older per-ad parameter file; set only by the legacy loader
  QString FAdFileName;   // older ad file name; set only by the legacy loader
  TStringList FQueue;    // files still to play before AltTracks is reshuffled (export)
  int32_t FOrder = 0;    // shuffle key among equal priorities (export)
  int32_t FItemIndex = -1;  // index in AdTracks (export)

protected:
  void ReportSaveError(const Exception& error) const override;
};

/// An item of AdTracks: owns one ad, streamed inline as "Value.*".
class TAdTrack : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  TAdTrackPar& Value() { return FValue; }
  const TAdTrackPar& Value() const { return FValue; }
  /// Copies into the owned ad (it is never replaced).
  void SetValue(const TAdTrackPar& value) { FValue.Assign(value); }

private:
  TAdTrackPar FValue;
};

/// The ads of a profile, in list order.
class TAdTracks : public TTypedCollection<TAdTrack> {
public:
  TAdTrack& GetItem(int index) const { return (*this)[index]; }
  /// Copies value's ad into the item at index.
  void SetItem(int index, const TAdTrack& value) { (*this)[index].SetValue(value.Value()); }
  using TCollection::IndexOf;
  /// Index of the item that owns ad; -1 when none.
  [[nodiscard]] int IndexOf(const TAdTrackPar* ad) const;
  /// Appends an ad the program makes (a drop, "Add...", "Duplicate"): a
  /// copy of from when given. Its priority is on the current scale, so no
  /// later read converts it as one of an older file.
  TAdTrackPar& AddNew(const TAdTrackPar* from = nullptr);
};

/// P x 10 + 9 clamped to 0..98: the older 0..9 priorities on the 0..98 scale.
[[nodiscard]] int32_t ConvertPriority(int32_t p);

/// The settings of one profile. Call order: construct (defaults; WorkFolder
/// from the current UserFolder), Read, use, Save. Main thread, or one export
/// thread that owns the object for a whole run.
class TSpotwellIni : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  TSpotwellIni();
  TSpotwellIni(const TSpotwellIni&) = delete;
  TSpotwellIni& operator=(const TSpotwellIni&) = delete;

  /// Restores fileName from its ".bak" when it is missing or empty, reads
  /// it, then puts older priorities on the 0..98 scale. Nothing is reported:
  /// an unreadable file leaves the defaults, and one that does not parse is
  /// kept as fileName + ".broken" while its ".bak" is read instead (the
  /// defaults when that fails too). Returns what the read came to.
  TReadResult Read(const QString& fileName);
  /// Writes fileName (through a temporary file), then its ".bak". A failure
  /// shows "Error saving: <text>" (caption "Error", error icon) and returns
  /// false; nothing is raised.
  bool Save(const QString& fileName) const;

  /// Whether hour (0..23) / minute (0..59) is a block hour / minute. A mask
  /// that is not exactly 24 (60) characters long is first reset to all "0".
  [[nodiscard]] bool GetHours(int idx);
  [[nodiscard]] bool GetMinutes(int idx);
  void SetHours(int idx, bool value);
  void SetMinutes(int idx, bool value);
  /// The block hours and minutes as decimal texts, ascending.
  void GetHoursAndMinutesList(QStringList& hours, QStringList& minutes);

  /// The remote-export password as the user typed it. In the file it is
  /// kept encrypted for this user (platform/secret_store); never log it.
  [[nodiscard]] const QString& RemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const QString& password);

  // Setters with the ranges of the settings dialogs; values read from a
  // file pass through them too.
  [[nodiscard]] int32_t Second() const { return FSecond; }
  void SetSecond(int32_t value);           // 0..59
  [[nodiscard]] int32_t MaxSweepers() const { return FMaxSweepers; }
  void SetMaxSweepers(int32_t value);      // 1..5
  [[nodiscard]] int32_t UpdateEventPeriod() const { return FUpdateEventPeriod; }
  void SetUpdateEventPeriod(int32_t value);  // 1440 stays; anything else becomes 60
  [[nodiscard]] int32_t PlaylistFormat() const { return FPlaylistFormat; }
  void SetPlaylistFormat(int32_t value);   // 0 stays; anything else becomes 1

  /// The stored form of the password: the marked cipher text (made once per
  /// password value), or the unreadable text of a file written under another
  /// key, kept as it was. Throws EWriteError when no key can be had.
  [[nodiscard]] QString StoredRemotePassword() const;
  /// Takes a stored value: a marked one is decrypted, anything else is an
  /// older plain password (stored protected on the next save).
  void SetStoredRemotePassword(const QString& stored);

  // Stored, in file order (Second, MaxSweepers, UpdateEventPeriod,
  // PlaylistFormat and RemotePassword sit in their places through the
  // methods above).
  int32_t FVersion = 0;           // 0: ads still in the older per-file form (Ads); 1: in AdTracks
  QString FProfileReportName;
  QString FInstanceName;
  QString FSHours;                // 24 x "0"/"1", character h+1 for hour h
  QString FSMinutes;              // 60 x "0"/"1", character m+1 for minute m
  TStringList FAds;               // older form: ad file names (migration input only)
  TAdTracks FAdTracks;
  QString FWorkFolder;            // export folder of playlists and Events.sdl
  bool FFirstRun = true;
  bool FGenerateEmpty = false;
  bool FPackIntoContainer = false;
  QString FContainerName;
  int32_t FSortColumn = -1;       // -1: unsorted
  int32_t FSortDirection = 0;
  TStringList FMinimizedGroups{true, dupIgnore};  // sorted, case ignored
  TColor FColorFontChecked = clWindowText;
  TColor FColorFontUnchecked = clGray;
  TColor FColorChecked = clWindow;
  TColor FColorUnchecked = clWindow;
  QString FCustomColors;
  bool FEvImmediately = false;
  bool FEvQueue = false;
  bool FEvDelPrev = false;
  bool FEvClearMainPlaylist = false;
  bool FEvAddToPlaylistEnd = false;
  bool FEvShuffle = false;        // also the tie-break of equal priorities
  bool FEvDoNotDel = false;
  bool FEvOverlay = false;
  bool FEvOverrideRelay = false;
  bool FEvPause = false;
  int32_t FEvMusicLev = 0;        // 0..100
  bool FEvIsDTMF = false;
  QString FEvDTMFString;
  bool FEvIsExitDTMF = false;
  bool FEvDTMFOnly = false;
  QString FEvDTMFExitString;
  int32_t FEvFontColor = clWindowText;  // stored as a plain number
  int32_t FEvBackColor = clWindow;      // stored as a plain number
  QString FEvGroup;
  bool FEvDoNotRunIfStopped = false;
  bool FEvMaxTimeWaitOn = false;
  int32_t FEvMaxTimeWaitSec = 0;  // s
  int32_t FEvMaxTimeWaitAction = 0;  // 0 delete, 1 play
  bool FEvUseFillers = false;
  QString FEvFillersSource;
  int32_t FEvFillerMaxAmount = 120;  // s
  bool FEvFillersRecurse = true;
  bool FEvFillerAllowMax = false;
  bool FEvStartEarlier = false;
  int32_t FWarnBlockSec = 0;      // s, 0 = off
  int32_t FWarnAdsCnt = 0;        // 0 = off
  int32_t FPlaylistFormat = 1;    // 0 ".m3u" (ANSI), anything else ".m3u8" (UTF-8)
  QString FStyle = QStringLiteral("Windows");
  QString FFileNameTemplate = QStringLiteral("%n %d_%h-%m");
  QString FBlockIntro;            // a file, a playlist or a track-list reference
  QString FBlockOutro;
  bool FBlockOutroProcessTL = false;
  bool FBlockIntroProcessTL = false;
  bool FEmptyIntro = false;
  bool FEmptyOutro = false;
  bool FEmptySweeper = false;
  bool FExtendedPriorityRange = false;
  bool FShowAdCountInCells = true;
  int32_t FDesiredBlockLength = 0;  // s
  QString FSweeperFolder;
  bool FUseSweepers = false;
  int32_t FSweeperSelection = 0;  // 0 best fit, 1 one random sweeper
  int32_t FSweeperMargin = 2000;  // ms
  bool FSweeperUseGapKiller = false;
  bool FUseSeparators = false;
  QString FSeparatorsFolder;
  int32_t FSeparatorProbability = 100;  // %
  bool FExportEvents = false;
  bool FCreateUpdateEvent = false;
  QString FUpdateEventGroup;
  bool FRemote = false;
  QString FRemoteAddress;
  int32_t FRemotePort = 9000;
  bool FRemoteExportAudio = true;
  int32_t FState = -1;            // -1 never saved, 0 normal, 1 maximized
  int32_t FX = 0;                 // px
  int32_t FY = 0;
  int32_t FW = 0;
  int32_t FH = 0;
  int32_t FPrelistenVol = 100;
  QString FTypeList;              // kept for the file; nothing uses it
  TMyColumns FListCols;
  bool FResolveTypeConflicts = true;
  int32_t FResolveTypeConflictAlgo = 0;  // 0 local search, 1 greedy

protected:
  void ReportSaveError(const Exception& error) const override;

private:
  int32_t FSecond = 0;            // s of every block's start time
  int32_t FMaxSweepers = 2;
  int32_t FUpdateEventPeriod = 0;  // min: 60 or 1440 once set
  QString FRemotePassword;         // plain, in memory only
  // The stored text that belongs to FRemotePassword, made on first need so
  // that saving an unchanged password writes the same bytes again.
  mutable QString FRemotePasswordStored;
};

// ---- The Spotwell user folder and the profile paths ----

/// The Spotwell user folder, with a trailing "/". Set by InitDataFolder.
[[nodiscard]] QString UserFolder();
/// Finds the user folder from uid.ini in programFolder (section "Settings",
/// key "UID"): with a UID the per-user application-data folder +
/// "Norvane/Kestrova_" + UID + "/" (created); without one programFolder,
/// unless it cannot be written (an installed program), then the per-user
/// application-data folder + "Norvane/Kestrova/" (created).
void InitDataFolder(const QString& programFolder);
/// For tests and tools: takes folder as the user folder (adds the "/").
void SetUserFolder(const QString& folder);

/// "adsprofile", the extension of profile files.
[[nodiscard]] QString ProfileExt();
/// UserFolder() + "Profile/Spotwell/".
[[nodiscard]] QString GetProfileFolder();
/// Whether name can be a profile's name: not empty, not "." or "..", no
/// "/" or "\\" and no control character, so that neither the profile file
/// nor a working folder named after it can lie outside its folder.
[[nodiscard]] bool IsValidProfileName(const QString& name);
/// GetProfileFolder() + name + "." + ProfileExt(); empty for a name that
/// IsValidProfileName refuses.
[[nodiscard]] QString GetProfilePath(const QString& name);
/// UserFolder() + "spotwell.ini".
[[nodiscard]] QString GetDefaultSettingsPath();
/// The current profile's name; empty for the default profile.
[[nodiscard]] QString CurrentProfile();
/// Makes name the current profile: empty (or GetDefaultSettingsPath()) for
/// the default profile, else a name IsValidProfileName takes. Any other
/// name is refused (false) and the current profile stays.
bool SetCurrentProfile(const QString& name);
/// CurrentProfile() is empty or equals GetDefaultSettingsPath() ignoring case.
[[nodiscard]] bool IsDefaultProfile();
/// The settings file of the current profile.
[[nodiscard]] QString GetSettingsPath();

/// A new ad for an older per-file ad: its parameter file is the first that
/// exists of adFile + ".spotwell", the same with the file name lower-cased,
/// and the lower-cased adFile + ".spotwell" (the name the older program
/// wrote, also taken when none exists); its legacy ad file is adFile. When
/// adFile exists the parameters are read. The caller owns the result.
[[nodiscard]] std::unique_ptr<TAdTrackPar> LoadLegacyAdParams(const QString& adFile);

/// The one-time conversion of settings in the older per-file form (Version
/// 0 with files in Ads): each file becomes an ad read by LoadLegacyAdParams
/// whose alternative files start with that file, named after the file
/// without folder and extension, both legacy names cleared, its priority on
/// the 0..98 scale (converted when it came from an older parameter file). Then Version is 1 and Ads is empty. False (nothing
/// changed) for settings that need no conversion.
bool ConvertLegacyAds(TSpotwellIni& settings);

// ---- Process-wide state ----

/// The current settings object. Created with the defaults by InitAdSettings
/// (or on first use). Replaced by the profile commands, the export threads
/// and the hidden export; a holder of the shared pointer keeps its object
/// alive across a replacement. Any thread; the object itself belongs to one
/// thread at a time as TSpotwellIni says.
[[nodiscard]] TSpotwellIni& AdSettings();
[[nodiscard]] std::shared_ptr<TSpotwellIni> AdSettingsPtr();
/// Makes settings the current object and returns the one it replaces.
std::shared_ptr<TSpotwellIni> ReplaceAdSettings(std::shared_ptr<TSpotwellIni> settings);

/// The host window given on the command line (a 32-bit endpoint id of the
/// message layer); 0 when none. Any thread.
[[nodiscard]] uint32_t HostWindow();
void SetHostWindow(uint32_t handle);

/// Start-up of this unit, before any window: registers the settings
/// classes, finds the user folder from programFolder (empty: the program's
/// own folder) and makes the default AdSettings (not read). Main thread.
void InitAdSettings(const QString& programFolder = QString());
/// Frees AdSettings. Main thread, at the end of main.
void DoneAdSettings();

/// Why a profile read came to nothing usable, for the user: the file could
/// not be read, or it did not parse and no ".bak" stood in. Empty when the
/// read can be used (a missing file is a profile that was never saved).
[[nodiscard]] QString ProfileReadFailure(const TSettingsComponent::TReadResult& result, const QString& fileName);

/// One line per property the read of fileName skipped (its line, name and
/// reason), for the export log; empty when none was.
[[nodiscard]] QStringList ProfileSkippedLines(const TSettingsComponent::TReadResult& result,
                                              const QString& fileName);

/// Reads the current profile's file (GetSettingsPath) into a fresh settings
/// object that becomes AdSettings. Every start that shows a window does this
/// before the window exists: whatever the window saves then stands for what
/// the file held. Main thread.
TSettingsComponent::TReadResult ReadCurrentProfile();

// ---- Profiles ----

/// The profile files directly in GetProfileFolder(), full paths, sorted by
/// name ignoring case (exact order among names that differ only in case).
/// Files whose profile name IsValidProfileName refuses are left out.
[[nodiscard]] QStringList ListProfileFiles();
/// The profile name of a profile file: its name without folder and extension.
[[nodiscard]] QString ProfileNameOf(const QString& profileFile);

/// Why a new profile was not made.
enum TProfileCreateResult : int {
  pcCreated = 0,
  pcEmptyName = 1,   // nothing left of the name once cleaned
  pcExists = 2,      // a profile of that name (ignoring case) exists
  pcSaveFailed = 3,  // the new file could not be written (reported by Save)
  pcInvalidName = 4, // the name would lead out of its folder (IsValidProfileName)
};

/// The name a typed profile name is stored under: without the characters
/// file names cannot hold and without "&".
[[nodiscard]] QString CleanProfileName(const QString& typed);

/// "New profile" without its dialog: checks the name first, and only then
/// saves the current profile, makes a settings object with the defaults
/// whose WorkFolder is dataFolder + "AdPlaylists/" + name (the "&" kept) +
/// "/", makes it current and saves it as the new profile file. A refused
/// name changes no file and keeps the current profile. createdName gets
/// the stored name. saveCurrent false leaves the current profile's file as
/// it is (one that could not be read). Main thread.
TProfileCreateResult CreateProfile(const QString& typed, const QString& dataFolder, QString* createdName = nullptr,
                                   bool saveCurrent = true);

/// Saves AdSettings to the current profile's file (unless saveCurrent is
/// false: a profile that could not be read), then makes a settings object
/// with the defaults the current one and returns it. Main thread.
std::shared_ptr<TSpotwellIni> SaveAndReset(bool saveCurrent = true);

/// Switches to the profile of profileFile (empty: the default profile):
/// SaveAndReset, then the other profile is read into the fresh object;
/// read gets what the read came to. False, with nothing changed, for a file
/// whose profile name IsValidProfileName refuses. saveCurrent as for
/// CreateProfile. Main thread.
bool LoadProfile(const QString& profileFile, bool saveCurrent = true,
                 TSettingsComponent::TReadResult* read = nullptr);

/// Deletes a profile file (and its ".bak"). When it was the current profile
/// the default profile is read into a fresh AdSettings without saving the
/// deleted one; read then gets what that read came to (untouched
/// otherwise). False when the file could not be deleted, or is not a
/// profile file directly in GetProfileFolder() (nothing changes then).
/// Main thread.
bool DeleteProfile(const QString& profileFile, TSettingsComponent::TReadResult* read = nullptr);
