#pragma once

// Clipsmith's track preview: one engine at a time playing the file from a
// marker, with the marker's fade or stop applied, and the partner window
// told when a preview starts and stops so that it can mute its own output.
// The rules live here, apart from the audio layer and the window: the
// engine and the window are interfaces. Main thread only.
//
// Call order: construct with the window side and the engine factory;
// PlayPreview, StopPreview, Tick (every 50 ms while HasEngine) and
// CursorPressed in any order; destroy (frees a running engine, tells no one).

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "clipsmith/cs_markers.h"

/// The marker index that previews from the cursor (the main play button).
constexpr int kPreviewFromCursor = 20;
/// PlayPreview's start positions besides a byte position.
constexpr int64_t kPreviewAtCursor = -2;
constexpr int64_t kPreviewNoSeek = -1;

/// The preview's engine: the file decoded into the preview output.
class IPreviewEngine {
public:
  virtual ~IPreviewEngine() = default;
  /// ms of the stream; negative when unknown.
  [[nodiscard]] virtual int64_t PositionMs() = 0;
  [[nodiscard]] virtual int64_t LengthMs() = 0;
  [[nodiscard]] virtual bool Playing() = 0;
  virtual void SeekMs(int64_t ms) = 0;
  /// The channel's volume, 0..1, at once.
  virtual void SetVolume(float volume) = 0;
  /// Volume 0, then a slide to 1 over ms.
  virtual void FadeIn(uint32_t ms) = 0;
  /// Volume 1, then a slide to 0 over ms.
  virtual void FadeOut(uint32_t ms) = 0;
  /// Starts it; throws Exception with the audio error's text.
  virtual void Play() = 0;
};

/// What the engine's item carries besides the file.
struct TPreviewItem {
  int32_t VoiceIns = -1;   // ms, -1 without a voice-insert point
  QString VoiceInsParams;  // text form
};

/// Makes the engine of fn; throws Exception with the audio error's text.
using TPreviewEngineFactory = std::function<std::unique_ptr<IPreviewEngine>(const QString& fn, const TPreviewItem& item)>;

/// The window as the preview needs it.
class IPreviewWindow {
public:
  virtual ~IPreviewWindow() = default;
  /// The waveform's cursor, bytes of the decoded stream.
  [[nodiscard]] virtual int64_t CursorBytes() const = 0;
  virtual void SetCursorBytes(int64_t bytes) = 0;
  /// Of the waveform; 0 while it has no geometry.
  [[nodiscard]] virtual int32_t BytesInSecond() const = 0;
  virtual void ShowTime(const QString& text) = 0;
  /// An error box: text and caption.
  virtual void ShowError(const QString& text, const QString& caption) = 0;
  /// The preview output names no device (see TPreviewOutput::DeviceUsable).
  [[nodiscard]] virtual bool DeviceUsable() const = 0;
  /// The box that says so, with Help.
  virtual void ShowDeviceUnusable() = 0;
  /// Drops what the preview output holds, so that what follows is heard at once.
  virtual void ResetOutputBuffer() = 0;
  /// MSG_PRELISTEN_STATE to the partner: 0 started, 1 stopped.
  virtual void TellPartner(int state) = 0;
  /// The engine was freed: the window shows its own time text again.
  virtual void PreviewStopped() = 0;
};

class TCuePreview {
public:
  /// cue is the window's marker set; it outlives the preview.
  TCuePreview(IPreviewWindow& window, const TCueMarkers& cue, TPreviewEngineFactory factory);
  ~TCuePreview();
  TCuePreview(const TCuePreview&) = delete;
  TCuePreview& operator=(const TCuePreview&) = delete;

  /// Previews fn for marker index (0..10, or kPreviewFromCursor) from
  /// startBytes (kPreviewAtCursor, kPreviewNoSeek or a byte position of
  /// the waveform). Any running preview is stopped first.
  void PlayPreview(int index, int64_t startBytes, const QString& fn, const TPreviewItem& item);
  /// Frees the engine; tells the partner when it was told of a start and
  /// not yet of the preview's end.
  void StopPreview();
  /// The progress timer: the cursor follows, the fade-out starts at Fade
  /// Out, the preview stops at End or Hook Out, and a preview that ended by
  /// itself tells the partner once.
  void Tick();
  /// A press in the waveform moved the cursor: a playing preview seeks
  /// there; every press sets the volume back to 1.
  void CursorPressed();

  [[nodiscard]] bool HasEngine() const noexcept { return FEngine != nullptr; }
  [[nodiscard]] bool Playing() const { return FEngine && FEngine->Playing(); }
  /// The play position as waveform bytes; the cursor without a playing preview.
  [[nodiscard]] int64_t PlayPositionBytes() const;
  /// The length the engine of the last preview of fn gave, kept after it stopped;
  /// -1 when fn was not the last file previewed or its length was unknown.
  [[nodiscard]] int64_t PreviewLengthMs(const QString& fn) const {
    return fn == FLengthFile ? FLengthMs : -1;
  }

  [[nodiscard]] bool FadedOut() const noexcept { return FFadedOut; }
  [[nodiscard]] bool PlayUntilHookout() const noexcept { return FPlayUntilHookout; }

private:
  [[nodiscard]] int64_t BytesToMs(int64_t bytes) const;
  [[nodiscard]] int64_t MsToBytes(int64_t ms) const;
  void StartFadeOut();
  void UpdatePlayAfterEnd();
  void ShowPosition();

  IPreviewWindow& FWindow;
  const TCueMarkers& FCue;
  TPreviewEngineFactory FFactory;
  std::unique_ptr<IPreviewEngine> FEngine;
  QString FLengthFile;   // the file FLengthMs belongs to
  int64_t FLengthMs = -1;
  bool FFadedOut = false;
  bool FPlayAfterEnd = false;
  bool FPlayUntilHookout = false;
  bool FPartnerMuted = false;  // "started" told, "stopped" not yet
};
