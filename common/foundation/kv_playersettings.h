#pragma once

// The host's player settings (player.ini in the data folder). Every program
// creates one TPlayerIni during the settings bootstrap, reads it on the main
// thread and then only reads its fields; these programs never write the
// file. The properties are carried whole so that the host's file loads
// completely, although each program uses only a few of them.
//
// Secrets: the fields marked "secret" hold passwords and keys that the host
// stores in the clear. Keep them in memory only: never log, show, or copy
// them into a file of ours.

#include <QString>
#include <cstdint>

#include "foundation/BaseType.h"
#include "foundation/com_settings.h"
#include "foundation/hx_thread.h"
#include "foundation/kv_dspitems.h"

/// One stream output of the broadcast settings. The run-time part belongs to
/// the broadcast code of the host, which these programs do not run; it is
/// kept so that status and listener statistics have their place.
///
/// Thread safety: StatusText is written and read under the broadcast lock
/// (TBroadcastSettings::EnterCS). Everything else is main thread only.
class TBroadcastOutput : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  static constexpr int kListenerHistorySize = 60;  // samples, one a minute

  TBroadcastOutput();

  bool bEnabled = false;
  bool bPublic = false;
  bool bTLS = false;
  bool OverrideInfo = false;  // the output's own stream title, URL, genre, ...
  bool bDoNotSendMetadata = false;
  bool bUseCustomTitleFormat = false;
  bool bUseRelay = false;
  bool bRelaySSL = false;
  int32_t iFormat = 0;
  int32_t iBitrate = 128;  // kbit/s
  int32_t iEncoding = 0;
  int32_t iSampleRate = 44100;  // Hz
  int32_t iChannels = 2;
  int32_t ReconnectMS = 5000;  // ms
  int32_t iRelayType = 0;
  QString sServer;  // server address, or "WMA...", "[hls]", "[rtmp]"; empty: statistics only
  QString sPassword;       // secret
  QString sAdminPassword;  // secret
  QString sStreamTitle;
  QString sStreamUrl;
  QString sStreamGenre;
  QString sStreamDescription;
  QString sBroadcastICQ;
  QString sBroadcastAIM;
  QString sBroadcastIRC;
  QString sDisplayName;
  QString sCustomTitleFormat;
  QString sRelayAddress;
  QString sRelayMount;
  QString EncoderID;  // four capital letters, unique within the collection

  /// sServer begins with "WMA" (case-sensitive, as the host writes it).
  bool IsWMA() const;
  /// sServer is "[hls]", ignoring case.
  bool IsHLS() const;
  /// sServer is "[rtmp]", ignoring case.
  bool IsRTMP() const;
  /// An output without a server only collects statistics.
  bool IsStatsOnly() const;

  // Run-time state, not persisted.
  int32_t Listeners = 0;
  int32_t PeakListeners = 0;
  QString StatusText;  // "off", "idle" or "active"; guarded by the broadcast lock
  THxQueue<TBOListeners> ListenerHistory;  // kListenerHistorySize samples
  int32_t LastSampleMinute = -1;  // minute of the last history sample, -1 before the first
  /// The encoder reader thread of the host's broadcast code; not owned, and
  /// always null in these programs.
  THxThread* EncoderReader = nullptr;

protected:
  /// Draws EncoderID once the item stands in its collection.
  void Added() override;
};

/// A command-line encoder the broadcast outputs may use.
class TCustomEncoder : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  QString Name;
  QString CommandLine;
  QString ContentType;  // MIME type of the encoder's output

  /// Copies all three fields (the item's place in its collection stays).
  void Assign(const TCustomEncoder& source);
};

/// An HTTP request the host sends on playback, server, silence or error events.
class THTTPRequest : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  QString Name;
  QString URL;
  QString RequestType = QStringLiteral("GET");
  bool Enabled = true;
  bool NotifyPlayback = true;
  bool NotifyServer = false;
  bool NotifySilence = false;
  bool NotifyErrors = false;
};

/// Members of TRemoteUserPermissions: bit i = member i.
enum TRemoteUserPermission : int { upAdmin, upPlaylist, upRemoteAds, upPlaybackInfo };
using TRemoteUserPermissions = uint8_t;
constexpr TRemoteUserPermissions RemoteUserPermissionBit(TRemoteUserPermission p) {
  return static_cast<TRemoteUserPermissions>(1u << p);
}

/// A user of the host's remote-control interface.
class TRemoteUser : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  QString Username;
  QString Password;  // secret
  TRemoteUserPermissions Permissions = 0;
};

/// The broadcast part of the player settings.
///
/// Thread safety: one process-wide broadcast lock (EnterCS / LeaveCS, a
/// recursive mutex) guards the outputs' StatusText against the broadcast
/// code's threads. It is taken alone, never while waiting for anything.
class TBroadcastSettings : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  bool bEnableBroadcast = false;
  bool SendTrackArtwork = false;
  bool PlayIntro = false;
  bool ReconnectImmediatelyFirstTime = true;
  QString sStreamTitle = QStringLiteral("Kestrova Stream");
  QString sStreamUrl = QStringLiteral("https://www.example.com/");
  QString sStreamGenre = QStringLiteral("Other");
  QString sStreamDescription;
  QString sBroadcastICQ;
  QString sBroadcastAIM;
  QString sBroadcastIRC;
  QString StationLogo;
  QString IntroFile;
  QString EncLame = QStringLiteral("--cbr --flush -h");  // encoder options
  QString EncAacp = QStringLiteral("--he");
  int32_t InternalServerBufferSizeMs = 2000;  // ms
  int32_t StatsCheckInterval = 10000;         // ms
  TTypedCollection<TBroadcastOutput> BOutputs;
  TTypedCollection<TCustomEncoder> CustomEncoders;

  static void EnterCS();
  static void LeaveCS();

  /// Under the broadcast lock, sets each output's StatusText: "off" when the
  /// output or broadcasting is disabled, else "active" when it has a running
  /// encoder reader or only collects statistics, else "idle". Any thread.
  void UpdateEncoderStatus();
};

/// The player settings of the host.
class TPlayerSettings : public TBroadcastSettings {
  SETTINGS_CLASS_INFO()
public:
  /// dataFolder (with or without a trailing separator) roots the default of
  /// SAPath; the other data-relative defaults keep the host's "\..." form.
  explicit TPlayerSettings(const QString& dataFolder = QString());

  // 32-bit integers.
  int32_t NetBuffer = 5000;               // ms
  int32_t NetReadTimeout = 10000;         // ms
  int32_t StreamRestartAttempts = 2;
  int32_t StreamRestartTimeoutMS = 2500;  // ms
  int32_t StreamStallTimeout = 10000;     // ms
  int32_t PreloadTime = 5000;             // ms
  int32_t MusicAttForVT = -4;             // dB, music under a voice track
  int32_t MusicAttForVTFade = 600;        // ms
  int32_t MusicAttForVTFadeIn = 600;      // ms
  int32_t DefaultIntro = 0;
  int32_t DefaultOutro = 0;
  int32_t MusicAttForAutoIntro = -6;      // dB
  int32_t MusicAttForAutoIntoFade = 600;  // ms
  int32_t AutoIntroFadeIn = 150;          // ms
  int32_t AutoIntroFadeOut = 200;         // ms
  int32_t VTMargin = 0;
  int32_t VTBedLevel = -10;     // dB
  int32_t VTBedFadeIn = 1000;   // ms
  int32_t VTBedFadeOut = 1000;  // ms
  int32_t ReplayGainType = 1;
  int32_t ReplayGainPreampRG = 6;  // dB
  int32_t ReplayGainPreampNoRG = 0;
  int32_t VOMinTrackRating = 0;
  int32_t CountStartTimeFor = 450;
  int32_t ArtworkSize = 350;  // pixels
  int32_t PauseFadeOut = 150;  // ms
  int32_t ResampleQuality = 2;
  int32_t StartupDelay = 0;
  int32_t ReportAPITimeout = 30;
  int32_t SearchDelay = 300;  // ms
  int32_t SearchMaxResults = 1000;
  int32_t IntroCountdownFont = 22;  // font size
  int32_t RelayMaxWaitSong = 180000;  // ms
  int32_t RelayPlaylistFadeout = 1000;  // ms
  int32_t RelayPlaylistFadeIn = 1000;   // ms
  int32_t RelayFadeIn = 400;            // ms
  int32_t RelayFadeOut = 400;           // ms
  int32_t RelayVolumeOnOverlayEventOverride = 0;
  int32_t RelaySilenceDuration = 5000;  // ms
  int32_t RelayPlaylistVolume = 0;
  int32_t DoNotRepeatArtistTime = 0;
  int32_t DoNotRepeatTrackTime = 0;
  int32_t DoNotRepeatAlbumTime = 0;
  int32_t DoNotRepeatTrackTitleTime = 0;
  int32_t SwDoNotRepeatArtistTime = 0;
  int32_t SwDoNotRepeatTrackTime = 360;
  int32_t BroadcastSource = 0;
  int32_t BroadcastTitleUpdateType = 0;
  int32_t BroadcastTitleUpdatePeriod = 30;
  int32_t iExportFormat = 2;
  int32_t ExportFormat = 0;
  int32_t ExportEncoding = 0;
  int32_t iVideoMonitorNum = 0;
  int32_t UID = 0;  // random 0..99999 drawn at construction; the file's value replaces it
  int32_t iFTPPort = 21;
  int32_t FTPUseTLS = 0;
  int32_t SASampleRate = 44100;  // Hz
  int32_t SASplitInterval = 60;
  int32_t SASource = 0;
  int32_t HttpEncoding = 0;
  int32_t GenerationTimeout = 1800;
  int32_t ProfileAutosave = 0;
  int32_t LPFCutOffFreq = 15000;  // Hz
  int32_t HPFCutOffFreq = 0;      // Hz
  int32_t DTMFSource = 0;
  int32_t DTMFPeriod = 5;
  int32_t DTMFPeriodAfter = 5;
  int32_t DTMFChannelMode = 0;
  int32_t RemotePort = 9000;
  int32_t EmailPort = 25;
  int32_t VOFadeIn = 400;   // ms
  int32_t VOMix = 500;      // ms
  int32_t VOFadeOut = 300;  // ms
  int32_t VOExcludeShort = 50000;   // ms
  int32_t VOExcludeLong = 1200000;  // ms
  int32_t MaxHookDuration = 21000;  // ms
  int32_t TeaserMaxFindTrackAttempts = 120;
  int32_t SweeperDelta = 30000;  // ms
  int32_t SweeperMinTime = 0;
  int32_t WeatherDataSource = 1;
  int32_t WeatherValidPeriod = 12;

  /// Track-list selection time-out in ms, 0..30000 (see the setter).
  int32_t TrackListSelectTimeout() const { return FTrackListSelectTimeout; }
  /// A negative value is stored as 750, one above 30000 as 30000.
  void SetTrackListSelectTimeout(int32_t valueMs);

  // Booleans.
  bool DisableTitleSync = false;
  bool Preload = true;
  bool PreloadNetworkOnly = false;
  bool LimitMixToNextTrackIntro = false;
  bool VTIgnoreOutro = false;
  bool VOExFileTypes = true;
  bool PrescanMP3 = false;
  bool ArtworkExport = true;
  bool ArtworkExportRecent = false;
  bool SmoothSeek = true;
  bool VolumeSliderMainOnly = false;
  bool RestartJingleOnButtonPress = false;
  bool AskOnExit = true;
  bool StoreScheduledTracks = true;
  bool StartMinimized = false;
  bool EventDirFromFilename = true;
  bool DoNotActionWhenStoppedLegacy = false;
  bool DeleteEventShowName = false;
  bool ProcessJingles = true;
  bool ProcessOverlayEvents = true;
  bool NotifyFilterEncoderErrors = true;
  bool VideoLog = false;
  bool AdditionalZoneOnTaskbar = true;
  bool AdditionalZoneAlwaysOnTop = false;
  bool UseEdgeBrowser = true;
  bool BroadcastOnConfirm = false;
  bool BroadcastOffConfirm = true;
  bool KeepBroadcastStateOnRestart = true;
  bool MarkPlayedFiles = true;
  bool PlaybackDebugLog = false;
  bool MainPlayerDebugLog = false;
  bool SweeperDebugLog = false;
  bool UseExplorerTree = false;
  bool AutostartCommandsEnabled = false;
  bool ShowIntroCountdown = true;
  bool HideLogo = false;
  bool RelayWaitSongToFinish = false;
  bool RelayNextSongOnEnd = false;
  bool RelayStreamCheckSilence = false;
  bool DragNDropSort = true;
  bool GetFileDeleteToRecycleBin = true;
  bool MutePlaybackOnPrelisten = false;
  bool MuteMonitorOnPrelisten = false;
  bool MutePlaybackOnPrelistenSecondary = false;
  bool OpenPlaylistChangeTabFilename = true;
  bool DoNotSendEmptyTitleWhenStopped = false;
  bool SmoothLevelGraph = false;
  bool ConfirmPlaylistDeleteAll = false;
  bool SearchAlwaysVisible = false;
  bool ShowNowplayingInTitle = false;
  bool DoNotRepeatArtist = false;
  bool DoNotRepeatTrack = false;
  bool DoNotRepeatAlbum = false;
  bool DoNotRepeatTrackTitle = false;
  bool SeparateArtists = false;
  bool TrackListCheckLastPlayed = false;
  bool TrackListSelectTrackOnTrackInfo = true;
  bool SwDoNotRepeatArtist = false;
  bool SwDoNotRepeatTrack = true;
  bool ShowOnAir = false;
  bool StartPlaybackOnConnect = false;
  bool MakeReport = true;
  bool bEnableExport = true;
  bool IncludeNextTrack = false;
  bool ShowTrackNumberInReport = false;
  bool StoreTrackInfoInReport = true;
  bool NetworkStreamTitlesInReport = false;
  bool bShowVideoWindow = true;
  bool bVideoGoFullscreen = false;
  bool bVideoWindowAlwaysTop = false;
  bool HideVideoWindowOnAudioTrack = false;
  bool VideoShowImageNoVideo = false;
  bool bFTPOn = false;
  bool bFTPPasv = true;
  bool StreamArchiveOn = false;
  bool SAKeepState = true;
  bool StreamArchiveMicOnly = false;
  bool StreamArchiveNoDSP = false;
  bool SASplitOn = true;
  bool SACreateCue = true;
  bool SACueFileUseCastTitle = true;
  bool HTTPReqForRelay = false;
  bool bHTTPOn = false;
  bool UseLPF = false;
  bool UseHPF = false;
  bool DTMFSkipExitFT = false;
  bool RemoteEnable = false;
  bool RemoteLocalhostOnly = false;
  bool EmailUseTLS = false;
  bool AutoIntroSkipWhenCustomCrossfade = false;
  bool TeaserLog = false;

  // Strings. Those beginning with a single "\" are relative to the data folder.
  QString VTBed;
  QString StrStreamHideURL = QStringLiteral("Network Stream");
  QString StrHourMarker = QStringLiteral("Hour Marker");
  QString VoiceTracksFolder = QStringLiteral("\\VoiceTracks\\");
  QString TimeZoneS = QStringLiteral("0");
  QString UserTrayText;
  QString RelayTitleFormat = QStringLiteral("%relaytitle");
  QString BroadcastTitleFormat = QStringLiteral("%artist - %title");
  QString sReportFolder = QStringLiteral("\\Report\\");
  QString XMLExportFileName = QStringLiteral("\\nowplaying.txt");
  QString ArtworkExportFileName = QStringLiteral("\\artwork.jpg");
  QString ArtworkExportFileNameNext = QStringLiteral("\\artwork_next.jpg");
  QString ArtworkExportFileNameRecent = QStringLiteral("\\Temp\\artwork_recent_%N.jpg");
  QString VideoShowImageNoVideoPath;
  QString sFTPServer;
  QString sFTPUser;
  QString sFTPPassword;  // secret
  QString sFTPDir;
  QString SAEncoderCmdLine = QStringLiteral("lame.exe -r -x -s %SR -b 160 -a -m s - ::s");
  QString SAPath;  // constructor: data folder + "Stream Archive/%y%m%d_%t"
  QString HTTPRequestUserAgent =
      QStringLiteral("Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)");
  QString sHTTPURL;
  QString DTMFUrl;
  QString DTMFSkipExitFTSelected;
  QString RemotePassword;  // secret
  QString EmailHost;
  QString EmailUser;
  QString EmailPassword;  // secret
  QString EmailSubject = QStringLiteral("Notification");
  QString EmailFrom;
  QString EmailServiceKey;  // secret
  QString StrTimeAnnouncement = QStringLiteral("(Time Announcement)");
  QString StrPlaylist = QStringLiteral("(Playlist)");
  QString StrTrackList = QStringLiteral("(TrackList)");
  QString StrNowPlayingEmpty;  // always written, even when empty
  QString StrTeaser = QStringLiteral("(Teaser)");
  QString OpenWeatherMapApiKey;  // secret
  QString AccuWeatherApiKey;     // secret

  // 64-bit floats.
  double Threshold = 0.0177827941;         // amplitude factor (-35 dB)
  double ThresholdEnd = 0.0070794578438;   // amplitude factor (-43 dB)
  double MicPrebuffer = 0.09;              // s
  double RelaySilenceThreshold = -65.0;    // dB
  double DTMFThreshold = 0.05;
  double DTMFDelay = 0.0;

  // Enumerations.
  TCrossfadeCurveShape CrossfadeCurve = csParabolaDown;
  TNPVisMode NowPlayingVis = visSpectrum;
  TNPVisSource VisSource = vsAudioMix;
  TEmailServiceType EmailService = esNRV;

  // String lists.
  TStringList AutostartCommands;
  TStringList ArtistSeparator;  // ft, ft., feat, feat., vs, vs., &, and, with, ","

  // Collections.
  TTypedCollection<THTTPRequest> HTTPReq;
  TDSPItemsC DSPList;  // constructor: an "Equalizer" and a "Compressor" item
  TDSPItemsC MicDSPList;
  TTypedCollection<TRemoteUser> RemoteUsers;

private:
  int32_t FTrackListSelectTimeout = 3000;  // ms
};

/// The process-wide player settings object of a program.
class TPlayerIni : public TPlayerSettings {
  SETTINGS_CLASS_INFO()
public:
  using TPlayerSettings::TPlayerSettings;

  /// Reads fileName (the data folder's "player.ini") on the main thread:
  /// restores it from its ".bak" copy when missing or empty, then loads it
  /// when present. A file that cannot be opened or read sets ReadSuccessful
  /// false and ReadErrorText to the reason; a file that does not parse is
  /// ignored, and the defaults stay (not the ".bak" copy), with
  /// ReadSuccessful true. Nothing is written beside the file: it is the
  /// host's. Errors of other kinds propagate.
  void Read(const QString& fileName);

  // Run-time, not persisted.
  bool ReadSuccessful = false;
  QString ReadErrorText;  // the stream error of the last Read, for display
};

/// Replaces the generator that draws UID and EncoderID with one seeded by
/// seed, so tests get the same draws on every run. Any thread.
void SeedPlayerSettingsRandom(uint32_t seed);
