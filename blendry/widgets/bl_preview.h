#pragma once

// Blendry's transition preview: the edited tracks played from the edit
// cursor through a private playback controller on the preview output, with
// the host told when a preview starts and stops so that it can mute its own.
// Made by the window in its first show, before any file is read; freed with
// the window. Main thread only.
//
// Call order: construction (the output and the unusable rules), then
// InitPlayback once the first files were opened, then Play, Stop, Tick and
// the rest in any order; the destructor stops and frees the controller
// before the output.

#include <memory>

#include "blendry/widgets/Blfade.h"

class TPlayback;
class TPlaylist;
class TPreviewOutput;
class TProfileStd;

namespace blendry {

class TBlendryPreview final : public TTransitionPreview {
public:
  /// The output, the device keeps running, the latency; shows the device
  /// error box when output 2 did not open.
  explicit TBlendryPreview(TForm4& form);
  ~TBlendryPreview() override;
  TBlendryPreview(const TBlendryPreview&) = delete;
  TBlendryPreview& operator=(const TBlendryPreview&) = delete;

  /// Preload forced on (1000 ms, in memory only), the profile, controller
  /// and playlist made, then RebuildPlaylist.
  void InitPlayback();
  /// Detaches the playlist and frees controller, playlist and profile.
  void FreePlayback();

  [[nodiscard]] bool Usable() const override;
  [[nodiscard]] bool Playing() const override;
  /// From the edit cursor; nothing before the lanes of every track have
  /// geometry. Sends MSG_PRELISTEN_STATE 0 to the host.
  void Play() override;
  /// At once; sends MSG_PRELISTEN_STATE 1.
  void Stop() override;
  void Restart() override;
  void RebuildPlaylist() override;
  void SetVolume(int v) override;
  /// The item of track i takes its edited cue in, fades and cue out, the
  /// item before it its mix; the playing one has its marks made anew.
  void LaneEdited(int i) override;
  void LevelChanged(int i, double dB) override;
  void Tick() override;

  [[nodiscard]] int32_t LatencyMs() const noexcept { return FLatency; }
  [[nodiscard]] TPlayback* Playback() const noexcept { return FPlayback.get(); }
  [[nodiscard]] TPlaylist* Playlist() const noexcept { return FPlaylist.get(); }
  [[nodiscard]] TPreviewOutput& Output() const noexcept { return *FOutput; }

private:
  void SendState(int wParam) const;

  TForm4& FForm;
  std::unique_ptr<TPreviewOutput> FOutput;
  std::unique_ptr<TProfileStd> FProfile;
  std::unique_ptr<TPlaylist> FPlaylist;
  std::unique_ptr<TPlayback> FPlayback;
  bool FUnusable = false;
  int32_t FLatency = 100;       // ms the heard sound lags the mixer
  int64_t FStartMixerPos = 0;   // mixer bytes at the start of the preview
  int64_t FMixerBytesPerSec = 0;
  bool FHostMuted = false;      // "started" sent, "stopped" not yet
  bool FRestartedThisTick = false;
  bool FRestartPending = false;
};

}  // namespace blendry
