#pragma once

// The window's side of Clipsmith's track preview: the window's playback
// controller on the preview mixer, the simple-stream engine that plays
// the file, the level and volume its DSPs apply, the 50 ms progress timer
// and the message to the partner window. Main thread only; made by the
// window after its preview output, freed before it.

#include <QObject>
#include <functional>
#include <memory>

#include "clipsmith/cs_preview.h"
#include "platform/winmsg/winmsg.h"

class QTimer;
class TAudioPaint;
class THxTrack;
class TPlayback;
class TPreviewOutput;

/// The preview volume slider's mouse: a right click sets full volume, and
/// while the button is down a hint above it shows the percent.
void InstallVolumeSliderMouse(THxTrack* slider);

class TClipsmithPreview : public QObject, private IPreviewWindow {
  Q_OBJECT
public:
  static constexpr int kTimerMs = 50;

  /// output and wave belong to the window and outlive the preview.
  TClipsmithPreview(TPreviewOutput& output, TAudioPaint* wave, const TCueMarkers& cue, QObject* parent = nullptr);
  ~TClipsmithPreview() override;

  /// The partner window; 0 for none.
  std::function<HWND()> Partner;
  /// The time text while an engine exists.
  std::function<void(const QString& text)> OnTime;
  /// The cursor moved with the play position.
  std::function<void()> OnCursorMoved;
  /// The engine is gone: the window shows its own time text again.
  std::function<void()> OnStopped;
  /// Tests replace the engine; the default plays the file on the preview mixer.
  void SetEngineFactory(TPreviewEngineFactory factory);

  void PlayPreview(int index, int64_t startBytes, const QString& fn, const TPreviewItem& item);
  void StopPreview();
  /// A press in the waveform: a playing preview follows the cursor.
  void CursorPressed() { FState->CursorPressed(); }

  /// dB of the level slider, applied by the gain DSP.
  void SetLevelDb(double dB);
  /// Percent, applied by the volume DSP.
  void SetVolumePercent(int percent);
  [[nodiscard]] double LevelDb() const noexcept { return FLevelDb; }
  [[nodiscard]] int32_t VolumePercent() const noexcept { return FVolumePercent; }

  [[nodiscard]] TCuePreview& State() const noexcept { return *FState; }

private:
  // IPreviewWindow.
  int64_t CursorBytes() const override;
  void SetCursorBytes(int64_t bytes) override;
  int32_t BytesInSecond() const override;
  void ShowTime(const QString& text) override;
  void ShowError(const QString& text, const QString& caption) override;
  bool DeviceUsable() const override;
  void ShowDeviceUnusable() override;
  void ResetOutputBuffer() override;
  void TellPartner(int state) override;
  void PreviewStopped() override;

  std::unique_ptr<IPreviewEngine> NewEngine(const QString& fn, const TPreviewItem& item);

  TPreviewOutput& FOutput;
  TAudioPaint* const FWave;
  std::unique_ptr<TPlayback> FPlayback;
  // Read whole by the DSPs on the audio layer's threads; written here.
  double FLevelDb = 0;
  int32_t FVolumePercent = 100;
  TPreviewEngineFactory FFactory;
  std::unique_ptr<TCuePreview> FState;
  QTimer* FTimer;
};
