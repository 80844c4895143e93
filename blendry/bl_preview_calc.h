#pragma once

// The arithmetic of the transition preview, free of the controller: what
// each playlist item is given when a preview starts at the edit cursor,
// where the play cursor is drawn and which device latency is believed.
// Any thread; the preview uses it on the main thread.

#include <array>
#include <cstdint>

#include "blendry/Blfade_calc.h"

namespace blendry {

/// The values one playlist item plays with; ms, Mix and FadeOut counted
/// back from the end as in the entry.
struct TPreviewItemMarks {
  int32_t CueIn = kCueNotSet;
  int32_t CueOut = kCueNotSet;
  int32_t Mix = kCueNotSet;
  int32_t FadeIn = kCueNotSet;
  int32_t FadeOut = kCueNotSet;
  double Level = 0;  // dB
};

struct TPreviewPlan {
  int Current = -1;  // the item that starts; -1: none (the cursor lies past every lane)
  std::array<TPreviewItemMarks, kMaxTracks> Items;
};

/// Every lane of the set has stream geometry and a width: only then can
/// the cursor be placed in the files.
[[nodiscard]] bool PreviewPossible(const std::array<TLane, kMaxTracks>& lanes, int count) noexcept;

/// The edit cursor (panel px) as ms in the lane's file, truncated; negative
/// left of the lane. 64-bit bytes, so files past 2^31 bytes convert too.
/// The lane must have geometry (PreviewPossible).
[[nodiscard]] int64_t CursorMsInLane(const TLane& lane, double cursorPx) noexcept;

/// The plan of a preview from the edited values (ST) of every track.
/// endPosMs[i]: the end position of item i before this plan (cue out, else
/// the entry's cue out, else its duration). The first track in order whose
/// file the cursor lies in (before its end; later tracks counted from their
/// cue in) starts; a later track that does not start but has the cursor
/// inside its file past its cue in starts at the cursor's time and the
/// track before mixes that much earlier, which makes that mix due at once.
/// Requires PreviewPossible.
[[nodiscard]] TPreviewPlan PlanPreview(const std::array<TLane, kMaxTracks>& lanes,
                                       const std::array<TTrack, kMaxTracks>& tracks, int count, double cursorPx,
                                       const std::array<int32_t, kMaxTracks>& endPosMs);

/// A device latency outside 0..10000 ms is not believed: 100 ms then.
[[nodiscard]] int32_t PreviewLatencyMs(int64_t reportedMs) noexcept;

/// The play cursor, panel px: the mixer's bytes since the preview started
/// as seconds, less the latency, at zoom px per second from the edit cursor.
/// Truncated toward zero; mixerBytesPerSec must be above 0.
[[nodiscard]] int32_t PlayCursorPx(int64_t mixerBytesSinceStart, int64_t mixerBytesPerSec, int32_t latencyMs,
                                   int32_t zoom, double cursorPx) noexcept;

}  // namespace blendry
