/*
 * Implements the player settings classes: the property tables that tie each field to its key in
 * the host's settings file, the random draws behind UID and EncoderID, the process-wide broadcast
 * lock, the defaults that must be computed at run time, and the read of the file. Each
 * StaticClassInfo builds its table once with MakeClassInfo, naming its base class as the second
 * template argument, so TPlayerIni's table sits on top of TPlayerSettings, TBroadcastSettings and
 * TSettingsComponent. Read passes the whole object to ReadHostSettingsFile and keeps only whether
 * a stream error happened and its text. Every random draw goes through one mutex-guarded mt19937,
 * which SeedPlayerSettingsRandom can reseed for repeatable runs.
 */
#include "foundation/kv_playersettings.h"

#include <QFileInfo>
#include <mutex>
#include <random>

namespace {

// Each list spells the enumerators of its type in the form passed to b.Enum or b.Set in the tables
// below, so a renamed entry changes the text the table matches against.
constexpr const char* kCrossfadeCurveNames[] = {"csLine", "csParabolaDown", "csParabolaUp"};
constexpr const char* kNPVisModeNames[] = {"visNone", "visWave", "visSpectrum"};
constexpr const char* kNPVisSourceNames[] = {"vsAudioMix", "vsInput1", "vsInput2", "vsInput3"};
constexpr const char* kEmailServiceNames[] = {"esNRV", "esSMTP"};
// Index i names bit i of TRemoteUserPermissions, as RemoteUserPermissionBit computes it, so this
// order must stay the order of TRemoteUserPermission: upAdmin is bit 0 (value 1), upPlaybackInfo
// bit 3 (value 8).
constexpr const char* kRemoteUserPermissionNames[] = {"upAdmin", "upPlaylist", "upRemoteAds",
                                                      "upPlaybackInfo"};

// Four letters out of 26 give 26^4 = 456976 possible IDs, so the redraw loop in Added almost
// always ends on its first pass.
constexpr int kEncoderIDLength = 4;

// The broadcast lock. A function-local static so that it exists before any
// other unit's start-up code can reach it.
std::recursive_mutex& BroadcastLock() {
  // Recursive, so a thread that already holds the lock through EnterCS can still call
  // UpdateEncoderStatus, which takes it again, without deadlocking.
  static std::recursive_mutex lock;
  return lock;
}

// The generator behind UID and EncoderID. Function-local, so that a settings
// object built during another unit's static start-up finds it ready.
struct TSettingsRandom {
  // Every draw and every reseed takes this mutex, so two threads never advance Engine at the same
  // moment.
  std::mutex Lock;  // guards Engine
  // Seeded once from std::random_device when SharedRandom first runs; SeedPlayerSettingsRandom
  // later replaces this state.
  std::mt19937 Engine{std::random_device{}()};
};

TSettingsRandom& SharedRandom() {
  static TSettingsRandom random;
  return random;
}

// A number from 0 to range - 1.
int SettingsRandom(int range) {
  // range must be at least 1, because the distribution runs from 0 to range - 1. The callers in
  // this file pass 26, so 0..25 turns into 'A'..'Z', and 100000, giving 0..99999.
  TSettingsRandom& r = SharedRandom();
  std::lock_guard lock(r.Lock);
  return std::uniform_int_distribution<int>(0, range - 1)(r.Engine);
}

}  // namespace

void SeedPlayerSettingsRandom(uint32_t seed) {
  TSettingsRandom& r = SharedRandom();
  // The same mutex that SettingsRandom holds, so a reseed never lands in the middle of a draw on
  // another thread.
  std::lock_guard lock(r.Lock);
  r.Engine.seed(seed);
}

// ---------------------------------------------------------------------------
// TBroadcastOutput

TBroadcastOutput::TBroadcastOutput() { ListenerHistory.SetSize(kListenerHistorySize); }

// Draws four capital letters and draws again while any other item of the owning collection already
// has that ID. The result overwrites whatever EncoderID the item held before it was added.
void TBroadcastOutput::Added() {
  const TCollection* owner = Collection();
  // Captures owner by reference. It is called only after the null test in the while condition, so
  // a null owner is never dereferenced.
  auto taken = [&](const QString& id) {
    for (int i = 0; i < owner->Count(); ++i) {
      const auto& other = static_cast<const TBroadcastOutput&>(owner->ItemAt(i));
      // The address test skips this item itself, so its own earlier EncoderID never forces a
      // redraw.
      if (&other != this && other.EncoderID == id) return true;
    }
    return false;
  };
  QString id;
  do {
    // Cleared on each pass so that a rejected draw does not make the next ID longer than four
    // letters.
    id.clear();
    for (int i = 0; i < kEncoderIDLength; ++i)
      id += QChar(u'A' + SettingsRandom(26));
  } while (owner != nullptr && taken(id));
  // With no collection (owner null) the first draw is taken unchecked, because the while condition
  // fails before taken runs.
  EncoderID = id;
}

// Case-sensitive and a prefix test: "WMA..." matches, "wma..." does not.
bool TBroadcastOutput::IsWMA() const { return sServer.startsWith(QLatin1String("WMA")); }

// Lower-cases first, so "[HLS]" and "[Hls]" match. Nothing is trimmed, so " [hls]" does not match.
bool TBroadcastOutput::IsHLS() const { return sServer.toLower() == QLatin1String("[hls]"); }

// Same rule as IsHLS: a whole, case-insensitive match with no trimming.
bool TBroadcastOutput::IsRTMP() const { return sServer.toLower() == QLatin1String("[rtmp]"); }

// Trims first, so a server of only spaces, e.g. "  ", also counts as statistics only.
bool TBroadcastOutput::IsStatsOnly() const { return sServer.trimmed().isEmpty(); }

const TClassInfo& TBroadcastOutput::StaticClassInfo() {
  // A function-local static, so the table is built on the first call only, and C++ makes that
  // first build happen once even under concurrent calls. The string keys are what the file is
  // matched against, so renaming one stops an existing value from loading.
  static const TClassInfo info =
      MakeClassInfo<TBroadcastOutput, TCollectionItem>("TBroadcastOutput", [](auto& b) {
        using T = TBroadcastOutput;
        b.Bool("bEnabled", &T::bEnabled);
        b.Bool("bPublic", &T::bPublic);
        b.Bool("bTLS", &T::bTLS);
        b.Bool("OverrideInfo", &T::OverrideInfo);
        b.Bool("bDoNotSendMetadata", &T::bDoNotSendMetadata);
        b.Bool("bUseCustomTitleFormat", &T::bUseCustomTitleFormat);
        b.Bool("bUseRelay", &T::bUseRelay);
        b.Bool("bRelaySSL", &T::bRelaySSL);
        b.Int("iFormat", &T::iFormat);
        b.Int("iBitrate", &T::iBitrate);
        b.Int("iEncoding", &T::iEncoding);
        b.Int("iSampleRate", &T::iSampleRate);
        b.Int("iChannels", &T::iChannels);
        b.Int("ReconnectMS", &T::ReconnectMS);
        b.Int("iRelayType", &T::iRelayType);
        b.String("sServer", &T::sServer);
        b.String("sPassword", &T::sPassword);
        b.String("sAdminPassword", &T::sAdminPassword);
        b.String("sStreamTitle", &T::sStreamTitle);
        b.String("sStreamUrl", &T::sStreamUrl);
        b.String("sStreamGenre", &T::sStreamGenre);
        b.String("sStreamDescription", &T::sStreamDescription);
        b.String("sBroadcastICQ", &T::sBroadcastICQ);
        b.String("sBroadcastAIM", &T::sBroadcastAIM);
        b.String("sBroadcastIRC", &T::sBroadcastIRC);
        b.String("sDisplayName", &T::sDisplayName);
        b.String("sCustomTitleFormat", &T::sCustomTitleFormat);
        b.String("sRelayAddress", &T::sRelayAddress);
        b.String("sRelayMount", &T::sRelayMount);
        b.String("EncoderID", &T::EncoderID);
      });
  return info;
}

// ---------------------------------------------------------------------------
// TCustomEncoder, THTTPRequest, TRemoteUser

void TCustomEncoder::Assign(const TCustomEncoder& source) {
  // Copies only the three persisted strings. Whatever else TCollectionItem holds stays with this
  // item.
  Name = source.Name;
  CommandLine = source.CommandLine;
  ContentType = source.ContentType;
}

const TClassInfo& TCustomEncoder::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TCustomEncoder, TCollectionItem>("TCustomEncoder", [](auto& b) {
        b.String("Name", &TCustomEncoder::Name);
        b.String("CommandLine", &TCustomEncoder::CommandLine);
        b.String("ContentType", &TCustomEncoder::ContentType);
      });
  return info;
}

const TClassInfo& THTTPRequest::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<THTTPRequest, TCollectionItem>("THTTPRequest", [](auto& b) {
        using T = THTTPRequest;
        b.String("Name", &T::Name);
        b.String("URL", &T::URL);
        b.String("RequestType", &T::RequestType);
        // Enabled is the only property of this table that passes a third argument; it matches the
        // field's initial value in the header.
        b.Bool("Enabled", &T::Enabled, true);
        b.Bool("NotifyPlayback", &T::NotifyPlayback);
        b.Bool("NotifyServer", &T::NotifyServer);
        b.Bool("NotifySilence", &T::NotifySilence);
        b.Bool("NotifyErrors", &T::NotifyErrors);
      });
  return info;
}

const TClassInfo& TRemoteUser::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TRemoteUser, TCollectionItem>("TRemoteUser", [](auto& b) {
        b.String("Username", &TRemoteUser::Username);
        b.String("Password", &TRemoteUser::Password);
        // Permissions is a bit set, so the file entry is matched by member names from
        // kRemoteUserPermissionNames, not by a plain integer.
        b.Set("Permissions", &TRemoteUser::Permissions, kRemoteUserPermissionNames);
      });
  return info;
}

// ---------------------------------------------------------------------------
// TBroadcastSettings

void TBroadcastSettings::EnterCS() { BroadcastLock().lock(); }

// Must run on the thread that called EnterCS, once for each EnterCS, because a recursive mutex is
// released only after as many unlocks as locks.
void TBroadcastSettings::LeaveCS() { BroadcastLock().unlock(); }

void TBroadcastSettings::UpdateEncoderStatus() {
  // Goes through the recursive lock, so a caller already inside EnterCS/LeaveCS can call this
  // method too.
  std::lock_guard lock(BroadcastLock());
  for (int i = 0; i < BOutputs.Count(); ++i) {
    TBroadcastOutput& out = BOutputs[i];
    // The disabled test comes first, so an output whose reader is still running shows "off" once
    // it or broadcasting as a whole is switched off.
    if (!out.bEnabled || !bEnableBroadcast) {
      out.StatusText = QStringLiteral("off");
    } else if ((out.EncoderReader != nullptr && !out.EncoderReader->Finished()) ||
               out.IsStatsOnly()) {
      // With EncoderReader null, an enabled output is "active" only when sServer is blank
      // (IsStatsOnly); any other server gives "idle".
      out.StatusText = QStringLiteral("active");
    } else {
      out.StatusText = QStringLiteral("idle");
    }
  }
}

const TClassInfo& TBroadcastSettings::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TBroadcastSettings, TSettingsComponent>("TBroadcastSettings", [](auto& b) {
        using T = TBroadcastSettings;
        b.Bool("bEnableBroadcast", &T::bEnableBroadcast);
        b.Bool("SendTrackArtwork", &T::SendTrackArtwork);
        b.Bool("PlayIntro", &T::PlayIntro);
        b.Bool("ReconnectImmediatelyFirstTime", &T::ReconnectImmediatelyFirstTime);
        b.String("sStreamTitle", &T::sStreamTitle);
        b.String("sStreamUrl", &T::sStreamUrl);
        b.String("sStreamGenre", &T::sStreamGenre);
        b.String("sStreamDescription", &T::sStreamDescription);
        b.String("sBroadcastICQ", &T::sBroadcastICQ);
        b.String("sBroadcastAIM", &T::sBroadcastAIM);
        b.String("sBroadcastIRC", &T::sBroadcastIRC);
        b.String("StationLogo", &T::StationLogo);
        b.String("IntroFile", &T::IntroFile);
        b.String("EncLame", &T::EncLame);
        b.String("EncAacp", &T::EncAacp);
        b.Int("InternalServerBufferSizeMs", &T::InternalServerBufferSizeMs);
        b.Int("StatsCheckInterval", &T::StatsCheckInterval);
        // Each output's run-time fields (Listeners, StatusText, EncoderReader and the rest) have
        // no entry in these tables and stay out of the file.
        b.Collection("BOutputs", &T::BOutputs);
        b.Collection("CustomEncoders", &T::CustomEncoders);
      });
  return info;
}

// ---------------------------------------------------------------------------
// TPlayerSettings

TPlayerSettings::TPlayerSettings(const QString& dataFolder) {
  // Drawn from the shared generator, so SeedPlayerSettingsRandom makes the value repeatable. A UID
  // read from the file replaces it.
  UID = SettingsRandom(100000);

  QString root = dataFolder;
  // A separator is added only when one is missing: "/data" and "/data/" both give "/data/Stream
  // Archive/%y%m%d_%t". An empty folder leaves the relative path "Stream Archive/%y%m%d_%t".
  if (!root.isEmpty() && !root.endsWith(u'/')) root += u'/';
  SAPath = root + QStringLiteral("Stream Archive/%y%m%d_%t");

  // Fills the ten default artist separators in this order, matching the list in the header
  // comment.
  for (const char* s : {"ft", "ft.", "feat", "feat.", "vs", "vs.", "&", "and", "with", ","})
    ArtistSeparator.Add(QString::fromLatin1(s));

  // Each item is filled completely before the next Add call, so no reference from Add is used
  // after a later Add.
  TDSPItemC& eq = DSPList.Add();
  eq.T = dspIntegrated;
  eq.IntDSPKind = dspEqualizer;
  eq.DispName = QStringLiteral("Equalizer");
  TDSPItemC& comp = DSPList.Add();
  comp.T = dspIntegrated;
  comp.IntDSPKind = dspCompressor;
  comp.DispName = QStringLiteral("Compressor");
}

void TPlayerSettings::SetTrackListSelectTimeout(int32_t valueMs) {
  // Out-of-range values are not clamped symmetrically. -5 becomes 750, not 0; 45000 becomes 30000;
  // 0 and 30000 are kept unchanged.
  if (valueMs < 0) valueMs = 750;
  else if (valueMs > 30000) valueMs = 30000;
  FTrackListSelectTimeout = valueMs;
}

const TClassInfo& TPlayerSettings::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TPlayerSettings, TBroadcastSettings>("TPlayerSettings", [](auto& b) {
        using T = TPlayerSettings;
        b.Int("NetBuffer", &T::NetBuffer);
        b.Int("NetReadTimeout", &T::NetReadTimeout);
        b.Int("StreamRestartAttempts", &T::StreamRestartAttempts);
        b.Int("StreamRestartTimeoutMS", &T::StreamRestartTimeoutMS);
        b.Int("StreamStallTimeout", &T::StreamStallTimeout);
        b.Int("PreloadTime", &T::PreloadTime);
        b.Int("MusicAttForVT", &T::MusicAttForVT);
        b.Int("MusicAttForVTFade", &T::MusicAttForVTFade);
        b.Int("MusicAttForVTFadeIn", &T::MusicAttForVTFadeIn);
        b.Int("DefaultIntro", &T::DefaultIntro);
        b.Int("DefaultOutro", &T::DefaultOutro);
        b.Int("MusicAttForAutoIntro", &T::MusicAttForAutoIntro);
        b.Int("MusicAttForAutoIntoFade", &T::MusicAttForAutoIntoFade);
        b.Int("AutoIntroFadeIn", &T::AutoIntroFadeIn);
        b.Int("AutoIntroFadeOut", &T::AutoIntroFadeOut);
        b.Int("VTMargin", &T::VTMargin);
        b.Int("VTBedLevel", &T::VTBedLevel);
        b.Int("VTBedFadeIn", &T::VTBedFadeIn);
        b.Int("VTBedFadeOut", &T::VTBedFadeOut);
        b.Int("ReplayGainType", &T::ReplayGainType);
        b.Int("ReplayGainPreampRG", &T::ReplayGainPreampRG);
        b.Int("ReplayGainPreampNoRG", &T::ReplayGainPreampNoRG);
        b.Int("VOMinTrackRating", &T::VOMinTrackRating);
        b.Int("CountStartTimeFor", &T::CountStartTimeFor);
        b.Int("ArtworkSize", &T::ArtworkSize, 350);
        b.Int("PauseFadeOut", &T::PauseFadeOut);
        b.Int("ResampleQuality", &T::ResampleQuality);
        b.Int("StartupDelay", &T::StartupDelay);
        b.Int("ReportAPITimeout", &T::ReportAPITimeout);
        b.Int("SearchDelay", &T::SearchDelay);
        b.Int("SearchMaxResults", &T::SearchMaxResults);
        b.Int("IntroCountdownFont", &T::IntroCountdownFont);
        b.Int("RelayMaxWaitSong", &T::RelayMaxWaitSong);
        b.Int("RelayPlaylistFadeout", &T::RelayPlaylistFadeout);
        b.Int("RelayPlaylistFadeIn", &T::RelayPlaylistFadeIn);
        b.Int("RelayFadeIn", &T::RelayFadeIn);
        b.Int("RelayFadeOut", &T::RelayFadeOut);
        b.Int("RelayVolumeOnOverlayEventOverride", &T::RelayVolumeOnOverlayEventOverride);
        b.Int("RelaySilenceDuration", &T::RelaySilenceDuration);
        b.Int("RelayPlaylistVolume", &T::RelayPlaylistVolume);
        // Bound to the getter/setter pair instead of a field, because FTrackListSelectTimeout is
        // private. A loaded value goes through the clamp in SetTrackListSelectTimeout.
        b.Int("TrackListSelectTimeout",
              {&T::TrackListSelectTimeout, &T::SetTrackListSelectTimeout});
        b.Int("DoNotRepeatArtistTime", &T::DoNotRepeatArtistTime);
        b.Int("DoNotRepeatTrackTime", &T::DoNotRepeatTrackTime);
        b.Int("DoNotRepeatAlbumTime", &T::DoNotRepeatAlbumTime);
        b.Int("DoNotRepeatTrackTitleTime", &T::DoNotRepeatTrackTitleTime);
        b.Int("SwDoNotRepeatArtistTime", &T::SwDoNotRepeatArtistTime);
        b.Int("SwDoNotRepeatTrackTime", &T::SwDoNotRepeatTrackTime);
        b.Int("BroadcastSource", &T::BroadcastSource);
        b.Int("BroadcastTitleUpdateType", &T::BroadcastTitleUpdateType);
        b.Int("BroadcastTitleUpdatePeriod", &T::BroadcastTitleUpdatePeriod);
        b.Int("iExportFormat", &T::iExportFormat);
        b.Int("ExportFormat", &T::ExportFormat);
        b.Int("ExportEncoding", &T::ExportEncoding);
        b.Int("iVideoMonitorNum", &T::iVideoMonitorNum);
        // Persisted, so after a read the file's UID replaces the one drawn in the constructor.
        b.Int("UID", &T::UID);
        b.Int("iFTPPort", &T::iFTPPort);
        b.Int("FTPUseTLS", &T::FTPUseTLS);
        b.Int("SASampleRate", &T::SASampleRate);
        b.Int("SASplitInterval", &T::SASplitInterval);
        b.Int("SASource", &T::SASource);
        b.Int("HttpEncoding", &T::HttpEncoding);
        b.Int("GenerationTimeout", &T::GenerationTimeout);
        b.Int("ProfileAutosave", &T::ProfileAutosave);
        b.Int("LPFCutOffFreq", &T::LPFCutOffFreq);
        b.Int("HPFCutOffFreq", &T::HPFCutOffFreq);
        b.Int("DTMFSource", &T::DTMFSource);
        b.Int("DTMFPeriod", &T::DTMFPeriod);
        b.Int("DTMFPeriodAfter", &T::DTMFPeriodAfter);
        b.Int("DTMFChannelMode", &T::DTMFChannelMode);
        b.Int("RemotePort", &T::RemotePort);
        b.Int("EmailPort", &T::EmailPort);
        b.Int("VOFadeIn", &T::VOFadeIn);
        b.Int("VOMix", &T::VOMix);
        b.Int("VOFadeOut", &T::VOFadeOut);
        b.Int("VOExcludeShort", &T::VOExcludeShort);
        b.Int("VOExcludeLong", &T::VOExcludeLong);
        b.Int("MaxHookDuration", &T::MaxHookDuration);
        b.Int("TeaserMaxFindTrackAttempts", &T::TeaserMaxFindTrackAttempts);
        b.Int("SweeperDelta", &T::SweeperDelta);
        b.Int("SweeperMinTime", &T::SweeperMinTime);
        b.Int("WeatherDataSource", &T::WeatherDataSource);
        b.Int("WeatherValidPeriod", &T::WeatherValidPeriod);

        b.Bool("DisableTitleSync", &T::DisableTitleSync);
        b.Bool("Preload", &T::Preload);
        b.Bool("PreloadNetworkOnly", &T::PreloadNetworkOnly);
        b.Bool("LimitMixToNextTrackIntro", &T::LimitMixToNextTrackIntro);
        b.Bool("VTIgnoreOutro", &T::VTIgnoreOutro);
        b.Bool("VOExFileTypes", &T::VOExFileTypes);
        b.Bool("PrescanMP3", &T::PrescanMP3);
        b.Bool("ArtworkExport", &T::ArtworkExport);
        b.Bool("ArtworkExportRecent", &T::ArtworkExportRecent);
        b.Bool("SmoothSeek", &T::SmoothSeek);
        b.Bool("VolumeSliderMainOnly", &T::VolumeSliderMainOnly);
        b.Bool("RestartJingleOnButtonPress", &T::RestartJingleOnButtonPress);
        b.Bool("AskOnExit", &T::AskOnExit);
        b.Bool("StoreScheduledTracks", &T::StoreScheduledTracks);
        b.Bool("StartMinimized", &T::StartMinimized);
        b.Bool("EventDirFromFilename", &T::EventDirFromFilename);
        b.Bool("DoNotActionWhenStoppedLegacy", &T::DoNotActionWhenStoppedLegacy);
        b.Bool("DeleteEventShowName", &T::DeleteEventShowName);
        b.Bool("ProcessJingles", &T::ProcessJingles);
        b.Bool("ProcessOverlayEvents", &T::ProcessOverlayEvents);
        b.Bool("NotifyFilterEncoderErrors", &T::NotifyFilterEncoderErrors);
        b.Bool("VideoLog", &T::VideoLog);
        b.Bool("AdditionalZoneOnTaskbar", &T::AdditionalZoneOnTaskbar);
        b.Bool("AdditionalZoneAlwaysOnTop", &T::AdditionalZoneAlwaysOnTop);
        b.Bool("UseEdgeBrowser", &T::UseEdgeBrowser, true);
        b.Bool("BroadcastOnConfirm", &T::BroadcastOnConfirm);
        b.Bool("BroadcastOffConfirm", &T::BroadcastOffConfirm);
        b.Bool("KeepBroadcastStateOnRestart", &T::KeepBroadcastStateOnRestart);
        b.Bool("MarkPlayedFiles", &T::MarkPlayedFiles);
        b.Bool("PlaybackDebugLog", &T::PlaybackDebugLog);
        b.Bool("MainPlayerDebugLog", &T::MainPlayerDebugLog);
        b.Bool("SweeperDebugLog", &T::SweeperDebugLog);
        b.Bool("UseExplorerTree", &T::UseExplorerTree);
        b.Bool("AutostartCommandsEnabled", &T::AutostartCommandsEnabled);
        b.Bool("ShowIntroCountdown", &T::ShowIntroCountdown);
        b.Bool("HideLogo", &T::HideLogo);
        b.Bool("RelayWaitSongToFinish", &T::RelayWaitSongToFinish);
        b.Bool("RelayNextSongOnEnd", &T::RelayNextSongOnEnd);
        b.Bool("RelayStreamCheckSilence", &T::RelayStreamCheckSilence);
        b.Bool("DragNDropSort", &T::DragNDropSort);
        b.Bool("GetFileDeleteToRecycleBin", &T::GetFileDeleteToRecycleBin);
        b.Bool("MutePlaybackOnPrelisten", &T::MutePlaybackOnPrelisten);
        b.Bool("MuteMonitorOnPrelisten", &T::MuteMonitorOnPrelisten);
        b.Bool("MutePlaybackOnPrelistenSecondary", &T::MutePlaybackOnPrelistenSecondary);
        b.Bool("OpenPlaylistChangeTabFilename", &T::OpenPlaylistChangeTabFilename);
        b.Bool("DoNotSendEmptyTitleWhenStopped", &T::DoNotSendEmptyTitleWhenStopped);
        b.Bool("SmoothLevelGraph", &T::SmoothLevelGraph);
        b.Bool("ConfirmPlaylistDeleteAll", &T::ConfirmPlaylistDeleteAll);
        b.Bool("SearchAlwaysVisible", &T::SearchAlwaysVisible);
        b.Bool("ShowNowplayingInTitle", &T::ShowNowplayingInTitle);
        b.Bool("DoNotRepeatArtist", &T::DoNotRepeatArtist);
        b.Bool("DoNotRepeatTrack", &T::DoNotRepeatTrack);
        b.Bool("DoNotRepeatAlbum", &T::DoNotRepeatAlbum);
        b.Bool("DoNotRepeatTrackTitle", &T::DoNotRepeatTrackTitle);
        b.Bool("SeparateArtists", &T::SeparateArtists);
        b.Bool("TrackListCheckLastPlayed", &T::TrackListCheckLastPlayed);
        b.Bool("TrackListSelectTrackOnTrackInfo", &T::TrackListSelectTrackOnTrackInfo);
        b.Bool("SwDoNotRepeatArtist", &T::SwDoNotRepeatArtist);
        b.Bool("SwDoNotRepeatTrack", &T::SwDoNotRepeatTrack);
        b.Bool("ShowOnAir", &T::ShowOnAir);
        b.Bool("StartPlaybackOnConnect", &T::StartPlaybackOnConnect);
        b.Bool("MakeReport", &T::MakeReport);
        b.Bool("bEnableExport", &T::bEnableExport);
        b.Bool("IncludeNextTrack", &T::IncludeNextTrack);
        b.Bool("ShowTrackNumberInReport", &T::ShowTrackNumberInReport);
        b.Bool("StoreTrackInfoInReport", &T::StoreTrackInfoInReport);
        b.Bool("NetworkStreamTitlesInReport", &T::NetworkStreamTitlesInReport);
        b.Bool("bShowVideoWindow", &T::bShowVideoWindow);
        b.Bool("bVideoGoFullscreen", &T::bVideoGoFullscreen);
        b.Bool("bVideoWindowAlwaysTop", &T::bVideoWindowAlwaysTop);
        b.Bool("HideVideoWindowOnAudioTrack", &T::HideVideoWindowOnAudioTrack);
        b.Bool("VideoShowImageNoVideo", &T::VideoShowImageNoVideo);
        b.Bool("bFTPOn", &T::bFTPOn);
        b.Bool("bFTPPasv", &T::bFTPPasv);
        b.Bool("StreamArchiveOn", &T::StreamArchiveOn);
        b.Bool("SAKeepState", &T::SAKeepState);
        b.Bool("StreamArchiveMicOnly", &T::StreamArchiveMicOnly);
        b.Bool("StreamArchiveNoDSP", &T::StreamArchiveNoDSP);
        b.Bool("SASplitOn", &T::SASplitOn);
        b.Bool("SACreateCue", &T::SACreateCue);
        b.Bool("SACueFileUseCastTitle", &T::SACueFileUseCastTitle);
        b.Bool("HTTPReqForRelay", &T::HTTPReqForRelay);
        b.Bool("bHTTPOn", &T::bHTTPOn);
        b.Bool("UseLPF", &T::UseLPF);
        b.Bool("UseHPF", &T::UseHPF);
        b.Bool("DTMFSkipExitFT", &T::DTMFSkipExitFT);
        b.Bool("RemoteEnable", &T::RemoteEnable);
        b.Bool("RemoteLocalhostOnly", &T::RemoteLocalhostOnly);
        b.Bool("EmailUseTLS", &T::EmailUseTLS);
        b.Bool("AutoIntroSkipWhenCustomCrossfade", &T::AutoIntroSkipWhenCustomCrossfade);
        b.Bool("TeaserLog", &T::TeaserLog);

        b.String("VTBed", &T::VTBed);
        b.String("StrStreamHideURL", &T::StrStreamHideURL);
        b.String("StrHourMarker", &T::StrHourMarker);
        b.String("VoiceTracksFolder", &T::VoiceTracksFolder);
        b.String("TimeZoneS", &T::TimeZoneS);
        b.String("UserTrayText", &T::UserTrayText);
        b.String("RelayTitleFormat", &T::RelayTitleFormat);
        b.String("BroadcastTitleFormat", &T::BroadcastTitleFormat);
        b.String("sReportFolder", &T::sReportFolder);
        b.String("XMLExportFileName", &T::XMLExportFileName);
        b.String("ArtworkExportFileName", &T::ArtworkExportFileName);
        b.String("ArtworkExportFileNameNext", &T::ArtworkExportFileNameNext);
        b.String("ArtworkExportFileNameRecent", &T::ArtworkExportFileNameRecent);
        b.String("VideoShowImageNoVideoPath", &T::VideoShowImageNoVideoPath);
        b.String("sFTPServer", &T::sFTPServer);
        b.String("sFTPUser", &T::sFTPUser);
        b.String("sFTPPassword", &T::sFTPPassword);
        b.String("sFTPDir", &T::sFTPDir);
        b.String("SAEncoderCmdLine", &T::SAEncoderCmdLine);
        b.String("SAPath", &T::SAPath);
        b.String("HTTPRequestUserAgent", &T::HTTPRequestUserAgent);
        b.String("sHTTPURL", &T::sHTTPURL);
        b.String("DTMFUrl", &T::DTMFUrl);
        b.String("DTMFSkipExitFTSelected", &T::DTMFSkipExitFTSelected);
        b.String("RemotePassword", &T::RemotePassword);
        b.String("EmailHost", &T::EmailHost);
        b.String("EmailUser", &T::EmailUser);
        b.String("EmailPassword", &T::EmailPassword);
        b.String("EmailSubject", &T::EmailSubject);
        b.String("EmailFrom", &T::EmailFrom);
        b.String("EmailServiceKey", &T::EmailServiceKey);
        b.String("StrTimeAnnouncement", &T::StrTimeAnnouncement);
        b.String("StrPlaylist", &T::StrPlaylist);
        b.String("StrTrackList", &T::StrTrackList);
        // StringNoDefault rather than String for StrNowPlayingEmpty, the field the header marks as
        // always written even when empty.
        b.StringNoDefault("StrNowPlayingEmpty", &T::StrNowPlayingEmpty);
        b.String("StrTeaser", &T::StrTeaser);
        b.String("OpenWeatherMapApiKey", &T::OpenWeatherMapApiKey);
        b.String("AccuWeatherApiKey", &T::AccuWeatherApiKey);

        // Threshold and ThresholdEnd hold linear amplitude factors, not decibels: 10^(-35/20) ≈
        // 0.0178.
        b.Double("Threshold", &T::Threshold);
        b.Double("ThresholdEnd", &T::ThresholdEnd);
        b.Double("MicPrebuffer", &T::MicPrebuffer);
        b.Double("RelaySilenceThreshold", &T::RelaySilenceThreshold);
        b.Double("DTMFThreshold", &T::DTMFThreshold);
        b.Double("DTMFDelay", &T::DTMFDelay);

        // These take the name lists from the top of the file, so the entry in the file is matched
        // by enumerator name.
        b.Enum("CrossfadeCurve", &T::CrossfadeCurve, kCrossfadeCurveNames);
        b.Enum("NowPlayingVis", &T::NowPlayingVis, kNPVisModeNames);
        b.Enum("VisSource", &T::VisSource, kNPVisSourceNames);
        b.Enum("EmailService", &T::EmailService, kEmailServiceNames);

        // String-list properties: the constructor's ten ArtistSeparator entries are the default.
        b.Strings("AutostartCommands", &T::AutostartCommands);
        b.Strings("ArtistSeparator", &T::ArtistSeparator);

        b.Collection("HTTPReq", &T::HTTPReq);
        // DSPList starts with the constructor's two integrated items; MicDSPList starts empty.
        b.Collection("DSPList", &T::DSPList);
        b.Collection("MicDSPList", &T::MicDSPList);
        b.Collection("RemoteUsers", &T::RemoteUsers);
      });
  return info;
}

// ---------------------------------------------------------------------------
// TPlayerIni

const TClassInfo& TPlayerIni::StaticClassInfo() {
  // The empty builder adds no properties, so TPlayerIni persists exactly what TPlayerSettings
  // does. ReadSuccessful and ReadErrorText never reach the file.
  static const TClassInfo info =
      MakeClassInfo<TPlayerIni, TPlayerSettings>("TPlayerIni", [](auto&) {});
  return info;
}

void TPlayerIni::Read(const QString& fileName) {
  // Passes silent=false. Only the stream-error part of the result is kept here.
  const TReadResult r = ReadHostSettingsFile(*this, fileName, /*silent=*/false);
  // Only a stream error counts as failure, so a file that opens but does not parse still leaves
  // ReadSuccessful true.
  ReadSuccessful = !r.StreamError;
  // Cleared on success, so the text from an earlier failed Read does not linger after a later read
  // that works.
  ReadErrorText = r.StreamError ? r.ErrorText : QString();
}
