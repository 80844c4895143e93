/*
 * Plays the form's two or three tracks through the player's playback engine so the user can hear a
 * transition before sending it to the host. The constructor prepares only the sound output. The
 * playback, the profile and the playlist are built on the first RebuildPlaylist call, and until
 * then Usable is false. Play copies the form's lanes and tracks, turns them into cue, fade, level
 * and mix marks with PlanPreview, writes those marks onto the playlist items and starts playback.
 * It also records the mixer position at that moment. Tick then turns the mixer bytes played since
 * that position into the play cursor and runs at most one pending restart.
 */
#include "blendry/widgets/bl_preview.h"

#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_playlist.h"
#include "audio/audio_preview.h"
#include "audio/thrd_trackinfoload.h"
#include "blendry/bl_preview_calc.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_profile_widgets.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"

namespace blendry {

namespace bl_preview {

// InitPlayback deletes profile file types from the end until only this many remain.
constexpr int kProfileFileTypes = 2;

}  // namespace bl_preview

TBlendryPreview::TBlendryPreview(TForm4& form) : FForm(form) {
  InstallPlaybackEngineClasses();
  TTrackInfoLoader::Install();
  FOutput = std::make_unique<TPreviewOutput>(&SystemIni(), [](const QString& text) { ReportError(text); });
  // A preview starts heard at once, not after the device wakes up.
  (void)SoundSetConfig(kSoundConfigDevNonstop, 1);
  FLatency = PreviewLatencyMs(FOutput->LatencyMs());
  TSoundChannelInfo info;
  if (FOutput->Mixer() != 0 && SoundChannelGetInfo(FOutput->Mixer(), info))
    FMixerBytesPerSec = int64_t(info.Freq) * info.Chans * int64_t(sizeof(float));
  // Once set, this flag keeps Usable false for the object's whole life.
  if (!FOutput->CheckInit() || FOutput->InitResult() != 0 || !TPreviewOutput::DeviceUsable()) FUnusable = true;
}

TBlendryPreview::~TBlendryPreview() {
  FreePlayback();
}

void TBlendryPreview::InitPlayback() {
  // With no mixer nothing is built, so FPlayback stays null and Usable returns false.
  if (FPlayback || FOutput->Mixer() == 0) return;
  TPlayerIni& player = PlayerIni();
  player.Preload = true;
  player.PreloadTime = 1000;
  FProfile = std::make_unique<TProfileStd>(GuiProfileEnvironment(false));
  while (FProfile->FileTypes.Count() > bl_preview::kProfileFileTypes)
    FProfile->FileTypes.Delete(FProfile->FileTypes.Count() - 1);
  FPlayback = std::make_unique<TPlayback>(FOutput->Mixer(), nullptr, [] { return NowWithTimeZone(); });
  FPlayback->Name = QStringLiteral("BlendryPreview");
  FPlayback->PlayerSettings = &player;
  FPlayback->ProfileSettings = FProfile.get();
  FPlayback->FileTypesList = &FProfile->FileTypes;
  FPlayback->PlaycountUpdate = false;
  FPlayback->InputManager = &FOutput->Devices();
  FPlaylist = std::make_unique<TPlaylist>();
  FPlaylist->SetPlayback(FPlayback.get());
  FPlaylist->OnPlaylistChange = [] {};
  FPlayback->SetCurrentPlaylist(FPlaylist.get());
  // FPlaylist now exists, so this call fills the playlist instead of coming back here.
  RebuildPlaylist();
}

void TBlendryPreview::FreePlayback() {
  // The playlist is detached before the playback it points to is destroyed.
  if (FPlaylist) FPlaylist->SetPlayback(nullptr);
  FPlayback.reset();
  FPlaylist.reset();
  FProfile.reset();
}

bool TBlendryPreview::Usable() const {
  return !FUnusable && FPlayback != nullptr;
}

bool TBlendryPreview::Playing() const {
  return FPlayback && FPlayback->PlaybackState() == psPlay;
}

void TBlendryPreview::RebuildPlaylist() {
  // The first call only builds; InitPlayback then calls back here to fill the new playlist.
  if (!FPlaylist) {
    InitPlayback();
    return;
  }
  FPlaylist->ClearPlaylist(cfAll);
  TPlaylistAddParams params;
  params.Init();
  for (int i = 0; i < FForm.TrackCount(); ++i) {
    const QString& fn = FForm.Track(i).T.Filename;
    // Before the first set is read there are no names yet.
    if (!fn.isEmpty()) FPlaylist->AddTrack(fn, params);
  }
  FPlaylist->SetInfoLoadStateNeedUpdate(true);
  FPlaylist->LoadTrackInfo();
}

void TBlendryPreview::Play() {
  if (!Usable()) return;
  const int count = FForm.TrackCount();
  std::array<TLane, kMaxTracks> lanes;
  for (int i = 0; i < count; ++i) lanes[size_t(i)] = FForm.Lane(i);
  // Before the lanes are ready no cursor can be placed in the files.
  if (!FForm.LanesReady() || !PreviewPossible(lanes, count) || FPlaylist->Count() != count) return;
  // Playback is stopped and the current track cleared before the items' marks are rewritten.
  FPlayback->Stop(0);
  FPlaylist->SetCurrentTrack(nullptr);
  FForm.PullEdits();
  SetVolume(FForm.Volume());
  std::array<TTrack, kMaxTracks> tracks;
  std::array<int32_t, kMaxTracks> endPos{};
  for (int i = 0; i < count; ++i) {
    tracks[size_t(i)] = FForm.Track(i);
    endPos[size_t(i)] = FPlaylist->Items(i).GetTrackEndPos();
  }
  const TPreviewPlan plan = PlanPreview(lanes, tracks, count, FForm.CursorPos(), endPos);
  for (int i = 0; i < count; ++i) {
    TPlaylistItem& item = FPlaylist->Items(i);
    const TPreviewItemMarks& m = plan.Items[size_t(i)];
    item.CueIn = m.CueIn;
    item.CueOut = m.CueOut;
    item.Level = m.Level;
    item.Mix = m.Mix;
    item.FadeIn = m.FadeIn;
    item.FadeOut = m.FadeOut;
  }
  // A negative Current leaves no current track set.
  if (plan.Current >= 0) FPlaylist->SetCurrentTrack(&FPlaylist->Items(plan.Current));
  FPlayback->Play(0, true);
  for (const auto& e : FPlayback->StreamManager().List())
    if (auto* engine = dynamic_cast<TPlaybackEngine*>(e.get())) engine->ProcessTimeMarks();
  // Tick measures the play cursor from this mixer position.
  FStartMixerPos = SoundChannelGetPosition(FOutput->Mixer());
  SendState(0);
  FHostMuted = true;
  // Further Restart calls in this tick only mark a restart as pending.
  FRestartedThisTick = true;
  FRestartPending = false;
}

void TBlendryPreview::Stop() {
  if (FPlayback) FPlayback->Stop(0);
  FRestartPending = false;
  FHostMuted = false;
  SendState(1);
}

void TBlendryPreview::Restart() {
  // A drag moves the lane at every mouse move; one restart per tick keeps
  // the preview from stuttering.
  if (FRestartedThisTick) FRestartPending = true;
  else Play();
}

void TBlendryPreview::SetVolume(int v) {
  if (FPlayback) FPlayback->SetStreamVolume(v);
}

void TBlendryPreview::LaneEdited(int i) {
  // This does nothing until the playlist holds exactly the form's tracks.
  if (!FPlaylist || FPlaylist->Count() != FForm.TrackCount() || i < 0 || i >= FPlaylist->Count()) return;
  // The mix before a track follows its cue in: without it the track would
  // enter where its old cue in did.
  FForm.PullEdits();
  const TPlaylistEntry& st = FForm.Track(i).ST;
  TPlaylistItem& item = FPlaylist->Items(i);
  item.CueIn = st.CueIn;
  item.FadeIn = st.FadeIn;
  item.FadeOut = st.FadeOut;
  item.CueOut = st.CueOut;
  // The previous item's mix point moves with this track's new cue in.
  if (i > 0) FPlaylist->Items(i - 1).Mix = FForm.Track(i - 1).ST.MixPoint;
  const int current = FPlaylist->CurrentTrackIndex();
  // Only a change to the playing item or the item before it needs the running mix and fade to be
  // redone.
  if (Playing() && (current == i || current == i - 1)) FPlayback->UpdateCurrentTrackMixFade(true);
}

void TBlendryPreview::LevelChanged(int i, double dB) {
  // The level is applied live only to the track that is currently playing.
  if (!Playing() || FPlaylist->CurrentTrackIndex() != i) return;
  if (TPlaybackEngine* e = FPlayback->MainStream()) e->Preamp().SetSegueLevel(dB);
}

void TBlendryPreview::Tick() {
  FRestartedThisTick = false;
  // A pending restart runs only if the preview is still playing, and it is cleared either way.
  if (FRestartPending && Playing()) Play();
  FRestartPending = false;
  if (Playing()) {
    if (FMixerBytesPerSec > 0) {
      const int64_t bytes = SoundChannelGetPosition(FOutput->Mixer()) - FStartMixerPos;
      // The mixer bytes played since Play are converted to time, corrected by the output latency
      // and placed at zoom px per second from the edit cursor.
      FForm.SetPlayCursorPos(PlayCursorPx(bytes, FMixerBytesPerSec, FLatency, FForm.Zoom(), FForm.CursorPos()));
    }
  } else if (FHostMuted) {
    // The last item ended, or the cursor lay past every lane: the host
    // would stay muted.
    FHostMuted = false;
    SendState(1);
  }
}

// State 0 is sent when a preview starts and 1 when it stops.
void TBlendryPreview::SendState(int wParam) const { SendPrelistenState(FForm.HostWindow(), wParam); }

}  // namespace blendry
