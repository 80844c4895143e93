/*
 * Runs one preview engine at a time for the window, converting between the waveform's byte
 * positions and the engine's ms through the window's BytesInSecond. PlayPreview builds an engine
 * through the factory, seeks, sets the fade for the marker tested, plays, and tells the partner it
 * started. Tick, driven by the window's timer, moves the cursor, starts the fade-out at the Fade
 * Out label and stops at End or Hook Out. StopPreview keeps the decoded length for PreviewLengthMs
 * and tells the partner of the stop only while FPartnerMuted records a start.
 */
#include "clipsmith/cs_preview.h"

#include <algorithm>
#include <utility>

#include "foundation/hx_errors.h"
#include "foundation/hx_math.h"
#include "foundation/hx_utils.h"

namespace cs_preview {

constexpr int64_t kEndTestLeadMs = 5000;

}  // namespace cs_preview

TCuePreview::TCuePreview(IPreviewWindow& window, const TCueMarkers& cue, TPreviewEngineFactory factory)
    : FWindow(window), FCue(cue), FFactory(std::move(factory)) {}

TCuePreview::~TCuePreview() = default;

int64_t TCuePreview::BytesToMs(int64_t bytes) const {
  const int32_t bytesInSecond = FWindow.BytesInSecond();
  if (bytesInSecond <= 0 || bytes <= 0) return 0;
  // A rate of 0 (no waveform geometry) or a non-positive position gives 0; 352800 bytes at 176400
  // per second is 2000 ms.
  return DelphiTrunc(double(bytes) / bytesInSecond * 1000.0);
}

int64_t TCuePreview::MsToBytes(int64_t ms) const {
  const int32_t bytesInSecond = FWindow.BytesInSecond();
  if (bytesInSecond <= 0 || ms <= 0) return 0;
  return DelphiTrunc(double(ms) / 1000.0 * bytesInSecond);
}

int64_t TCuePreview::PlayPositionBytes() const {
  if (!Playing()) return FWindow.CursorBytes();
  // While it plays, the engine's position wins over the window's cursor.
  return MsToBytes(FEngine->PositionMs());
}

void TCuePreview::PlayPreview(int index, int64_t startBytes, const QString& fn, const TPreviewItem& item) {
  // Stopping first sends the partner the old preview's stop before the new one's start.
  if (FEngine) StopPreview();
  try {
    FEngine = FFactory(fn, item);
  } catch (const std::exception& e) {
    FWindow.ShowError(ErrorText(e), QStringLiteral("Error"));
    return;
  }
  // A factory that returns no engine ends the call without a message.
  if (!FEngine) return;
  FLengthFile = fn;
  // The earlier length is dropped until this engine's stop reports one.
  FLengthMs = -1;
  if (startBytes == kPreviewAtCursor)
    FEngine->SeekMs(BytesToMs(FWindow.CursorBytes()));
  else if (startBytes != kPreviewNoSeek)
    FEngine->SeekMs(BytesToMs(startBytes));

  // The engine stays until the next stop; nothing plays on no device.
  if (!FWindow.DeviceUsable()) {
    FWindow.ShowDeviceUnusable();
    return;
  }
  FFadedOut = false;
  const bool marker = index >= 0 && index < kMarkerCount;
  // Marker tests other than Fade In replace the seek above with the marker's test start;
  // kPreviewFromCursor lies outside 0..10 and keeps it.
  if (marker && index != miFadeIn) FEngine->SeekMs(FCue.TestStartMs(index));
  FPlayUntilHookout = index == miHookIn;
  // Worked out after the seek: a preview that starts at or past End is not stopped there by Tick.
  UpdatePlayAfterEnd();
  if (index == miFadeOut) {
    StartFadeOut();
  } else if (index == miFadeIn) {
    const int64_t start = FCue.TestStartMs(miFadeIn);
    FEngine->SeekMs(start);
    // The fade lasts from Start's label to Fade In's; a Fade In before Start gives a 0 ms fade.
    FEngine->FadeIn(uint32_t(std::clamp<int64_t>(FCue.LabelPos(miFadeIn) - start, 0, UINT32_MAX)));
  } else {
    FEngine->SetVolume(1);
  }

  FWindow.ResetOutputBuffer();
  try {
    FEngine->Play();
  } catch (const std::exception& e) {
    FWindow.ShowError(QStringLiteral("Playback error: ") + ErrorText(e), QStringLiteral("Error"));
    // Returning here leaves FPartnerMuted unset, so this failed start is not told to the partner.
    return;
  }
  FPartnerMuted = true;
  FWindow.TellPartner(0);
}

void TCuePreview::StopPreview() {
  // Cleared before it is freed: nothing reaches a half-freed engine.
  std::unique_ptr<IPreviewEngine> engine = std::move(FEngine);
  // The length the engine decoded stays the window's time text.
  if (engine) {
    const int64_t len = engine->LengthMs();
    // A non-positive length keeps the value already held.
    if (len > 0) FLengthMs = len;
  }
  engine.reset();
  FWindow.ResetOutputBuffer();
  // Only a start this window told: a stop without one would unmute the
  // partner under a preview of its own (Cratebook passes it on to the host).
  const bool tell = std::exchange(FPartnerMuted, false);
  if (tell) FWindow.TellPartner(1);
  FWindow.PreviewStopped();
}

void TCuePreview::StartFadeOut() {
  FFadedOut = true;
  const int64_t endPos = FCue.LabelPos(miEnd);
  // With End unticked the fade runs to the file's length: a Fade Out label at 170000 in a 180000
  // ms file gives a 10000 ms fade.
  const int64_t e = endPos >= 0 ? endPos : FCue.FileLenMs();
  const int64_t from = std::max<int64_t>(FCue.LabelPos(miFadeOut), 0);
  FEngine->FadeOut(uint32_t(std::clamp<int64_t>(e - from, 0, UINT32_MAX)));
}

void TCuePreview::UpdatePlayAfterEnd() {
  const int64_t endPos = FCue.LabelPos(miEnd);
  // An End at 0, or unticked, never counts as passed.
  FPlayAfterEnd = endPos > 0 && FEngine->PositionMs() >= endPos;
}

void TCuePreview::ShowPosition() {
  const int64_t pos = std::max<int64_t>(FEngine->PositionMs(), 0);
  const int64_t len = std::max<int64_t>(FEngine->LengthMs(), 0);
  // While playing, the second figure is the time left; stopped, it is the whole length.
  const int64_t second = FEngine->Playing() ? std::max<int64_t>(len - pos, 0) : len;
  FWindow.ShowTime(QStringLiteral("%1 - %2").arg(FormatDurationTenths(pos), FormatDurationTenths(second)));
}

void TCuePreview::Tick() {
  if (!FEngine) return;
  if (!FEngine->Playing()) {
    ShowPosition();
    // Played to its end: the partner would keep its output muted.
    if (FPartnerMuted) {
      FPartnerMuted = false;
      FWindow.TellPartner(1);
    }
    return;
  }
  const int64_t pos = FEngine->PositionMs();
  FWindow.SetCursorBytes(MsToBytes(pos));
  ShowPosition();
  const int64_t fadeOut = FCue.LabelPos(miFadeOut);
  // FFadedOut starts the fade once per play; a Fade Out label at 0 never starts it.
  if (!FFadedOut && fadeOut > 0 && pos >= fadeOut) StartFadeOut();
  const int64_t end = FCue.LabelPos(miEnd);
  const int64_t hookOut = FCue.LabelPos(miHookOut);
  // The Hook Out stop applies only to a Hook In test, and End's only while the preview began
  // before End.
  if ((!FPlayAfterEnd && end > 0 && pos >= end) || (FPlayUntilHookout && hookOut > 0 && pos >= hookOut))
    StopPreview();
}

void TCuePreview::CursorPressed() {
  if (!FEngine) return;
  if (FEngine->Playing()) {
    // A seek recomputes FPlayAfterEnd, so a jump past End keeps playing and a jump before it stops
    // there again.
    FEngine->SeekMs(BytesToMs(FWindow.CursorBytes()));
    FWindow.ResetOutputBuffer();
    UpdatePlayAfterEnd();
  }
  // Cancels any fade, a running fade-out included, and lets Tick start the fade-out again.
  FEngine->SetVolume(1);
  FFadedOut = false;
}
