#include "blendry/bl_preview_calc.h"

#include <cmath>

namespace blendry {

bool PreviewPossible(const std::array<TLane, kMaxTracks>& lanes, int count) noexcept {
  if (count < 2 || count > kMaxTracks) return false;
  for (int i = 0; i < count; ++i) {
    const TLane& l = lanes[size_t(i)];
    if (!l.Valid() || !(l.WidthF > 0)) return false;
  }
  return true;
}

int64_t CursorMsInLane(const TLane& lane, double cursorPx) noexcept {
  const double x = cursorPx - lane.LeftF;
  const auto bytes = static_cast<int64_t>(std::llround(x / lane.WidthF * double(lane.FileLen)));
  // Integer division truncates toward zero, as the time left of the lane must.
  return bytes * 1000 / lane.BytesInSecond;
}

TPreviewPlan PlanPreview(const std::array<TLane, kMaxTracks>& lanes, const std::array<TTrack, kMaxTracks>& tracks,
                         int count, double cursorPx, const std::array<int32_t, kMaxTracks>& endPosMs) {
  TPreviewPlan plan;
  for (int i = 0; i < count; ++i) {
    const TPlaylistEntry& st = tracks[size_t(i)].ST;
    const int64_t c = CursorMsInLane(lanes[size_t(i)], cursorPx);
    if (plan.Current < 0) {
      const int64_t d = i == 0 ? c : c - st.CueIn;
      if (d >= 0 && d < endPosMs[size_t(i)]) plan.Current = i;
    }
    // A later track counts as under the cursor only past its cue in: before
    // it, it enters at its cue in where its lane puts it. Past it, the raise
    // makes the mix before it due at once, so it starts from the cursor.
    const bool fromCursor = c > 0 && (i == 0 || c > st.CueIn);
    if (i > 0 && plan.Current != i && fromCursor) plan.Items[size_t(i - 1)].Mix += int32_t(c);
    TPreviewItemMarks& m = plan.Items[size_t(i)];
    m.CueIn = fromCursor ? int32_t(c) : st.CueIn;
    m.CueOut = st.CueOut;
    m.Level = st.Level;
    m.Mix = st.MixPoint;
    m.FadeIn = st.FadeIn;
    m.FadeOut = st.FadeOut;
  }
  return plan;
}

int32_t PreviewLatencyMs(int64_t reportedMs) noexcept {
  return reportedMs < 0 || reportedMs > 10000 ? 100 : int32_t(reportedMs);
}

int32_t PlayCursorPx(int64_t mixerBytesSinceStart, int64_t mixerBytesPerSec, int32_t latencyMs, int32_t zoom,
                     double cursorPx) noexcept {
  const double elapsedSec = double(mixerBytesSinceStart) / double(mixerBytesPerSec);
  return int32_t(std::trunc((elapsedSec - latencyMs / 1000.0) * zoom + cursorPx));
}

}  // namespace blendry
