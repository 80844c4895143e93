/*
 * Converts between byte offsets in a lane's decoded stream, milliseconds and panel pixels for up
 * to kMaxTracks lanes. SetLaneMarkers turns an entry's ms cue values into byte handles, and
 * PullEdits and PullLaneEdits run that conversion in reverse into ST. MixPointFromLanes inverts
 * LayoutLanes, so lane overlaps become mix points again. ChangeZoom chains these steps: it reads
 * edits and overlaps at the old zoom, then sizes and lays out the lanes at the new one. A lane
 * that fails Valid() is left out of every conversion and gives back the host's values.
 */
#include "blendry/Blfade_calc.h"

#include <algorithm>

#include "foundation/hx_math.h"

namespace blendry {

int64_t BytesToMs(const TLane& lane, int64_t bytes) noexcept {
  if (bytes < 0 || lane.BytesInSecond <= 0) return -1;
  // To nearest, not truncated: a truncating pair loses 1 ms on most values
  // at every round trip, and the host would store the loss.
  return DelphiRound(double(bytes) / lane.BytesInSecond * 1000.0);
}

// Truncates, while BytesToMs rounds, so a round trip keeps the ms. With 3000 bytes per second, 333
// ms becomes 999 bytes, and 999 bytes rounds back to 333 ms.
int64_t MsToBytes(const TLane& lane, int64_t ms) noexcept {
  if (ms < 0) return -1;
  return DelphiTrunc(double(ms) / 1000.0 * lane.BytesInSecond);
}

int64_t LaneLengthMs(const TLane& lane) noexcept { return lane.Valid() ? BytesToMs(lane, lane.FileLen) : 0; }

// The clamps go in order: start at 0 or more, fade-in no earlier than start, end inside the file,
// fade-in no later than end. With 1000 bytes/s, a 10000 ms length, FadeIn 8000 and FadeOut 5000,
// fo is 5000 bytes, which lies before fadeIn. So fo moves to 8250 and is clamped to end again.
void SetLaneMarkers(TLane& lane, const TPlaylistEntry& entry) {
  if (!lane.Valid()) {
    lane.Fades = {0, 0, 0, 0};
    lane.IntroMs = -1;
    lane.OutroMs = -1;
    return;
  }
  const int64_t lengthMs = LaneLengthMs(lane);
  const int64_t start = std::max<int64_t>(MsToBytes(lane, entry.CueIn), 0);
  int64_t fadeIn = std::max(MsToBytes(lane, entry.FadeIn), start);
  // A cue out that was never set (the silence scan failed) is the end of the
  // file, not its start.
  const int64_t end =
      entry.CueOut < 0 ? lane.FileLen : std::clamp<int64_t>(MsToBytes(lane, entry.CueOut), 0, lane.FileLen);
  fadeIn = std::min(fadeIn, end);
  int64_t fo = std::min(MsToBytes(lane, lengthMs - entry.FadeOut), end);
  if (fadeIn > fo) fo = fadeIn + MsToBytes(lane, kMinFadeGapMs);
  lane.Fades = {start, fadeIn, std::min(fo, end), end};
  lane.IntroMs = entry.Intro;
  // Outro is stored back from the end, so it is turned into ms from the start; -1 stays "not
  // drawn".
  lane.OutroMs = entry.Outro == -1 ? -1 : lengthMs - entry.Outro;
}

void SetAPWidth(TLane& lane, int32_t zoom) {
  if (lane.Valid()) lane.WidthF = double(lane.FileLen) / lane.BytesInSecond * zoom;
}

// Lanes are checked in turn and zoom only ever drops, so the longest file sets the cap. A 1000 s
// file at zoom 40 would be 40000 px wide, so zoom becomes 32000 / 1000 = 32.
int32_t CapZoom(const std::array<TLane, kMaxTracks>& lanes, int count, int32_t zoom) {
  for (int i = 0; i < count; ++i) {
    const TLane& l = lanes[size_t(i)];
    if (!l.Valid()) continue;
    if (DelphiTrunc(double(l.FileLen) / l.BytesInSecond * zoom) > kMaxLaneWidthPx)
      zoom = std::min(zoom, DelphiTrunc32(double(l.BytesInSecond) * kMaxLaneWidthPx / double(l.FileLen)));
  }
  // Files over 8.9 hours would give 0, and every later step divides by it.
  return std::max(zoom, 1);
}

// count must be at least 1, because lanes[0] is written without a check. The overlap is the mix
// point plus the next cue in, in ms, from T. At zoom 10, with lane 0 300 px wide, mix 5000 and cue
// in 1000, lane 1 starts at 300 - 60 = 240. right keeps the maximum because a short later lane can
// end before an earlier one.
double LayoutLanes(std::array<TLane, kMaxTracks>& lanes, const std::array<TTrack, kMaxTracks>& tracks, int count,
                   int32_t zoom) {
  lanes[0].LeftF = 0;
  double right = lanes[0].Right();
  for (int i = 0; i + 1 < count; ++i) {
    const int64_t o = std::max<int64_t>(int64_t(tracks[size_t(i)].T.MixPoint) + tracks[size_t(i) + 1].T.CueIn, 0);
    lanes[size_t(i) + 1].LeftF = lanes[size_t(i)].Right() - double(o) / 1000.0 * zoom;
    right = std::max(right, lanes[size_t(i) + 1].Right());
  }
  return right;
}

// The example from LayoutLanes: (300 - 240) / 10 * 1000 = 6000, minus the cue in 1000, gives back
// 5000.
int32_t MixPointFromLanes(const TLane& lane, const TLane& next, int32_t nextCueIn, int32_t zoom) {
  return SaturateToInt<int32_t>(DelphiRound((lane.Right() - next.LeftF) / zoom * 1000.0) - int64_t(nextCueIn));
}

void PullLaneEdits(const TLane& lane, const TPlaylistEntry& received, TPlaylistEntry& entry) {
  if (!lane.Valid()) {
    // Never "not set" over what the host sent for a file we could not decode.
    entry.CueIn = received.CueIn;
    entry.FadeIn = received.FadeIn;
    entry.FadeOut = received.FadeOut;
    entry.CueOut = received.CueOut;
    return;
  }
  const auto ms = [&lane](int64_t bytes) { return SaturateToInt<int32_t>(double(BytesToMs(lane, bytes))); };
  entry.CueIn = ms(lane.Fades.Start);
  entry.FadeIn = ms(lane.Fades.FadeIn);
  // The fade-out is stored as a distance back from the decoded length, the same length
  // SetLaneMarkers counts from.
  entry.FadeOut = SaturateToInt<int32_t>(double(LaneLengthMs(lane) - BytesToMs(lane, lane.Fades.FadeOut)));
  entry.CueOut = ms(lane.Fades.End);
}

// Two passes are needed because a mix point uses the next track's ST cue in. The first pass fills
// every ST before the second reads those cue ins.
void PullEdits(const std::array<TLane, kMaxTracks>& lanes, std::array<TTrack, kMaxTracks>& tracks, int count,
               int32_t zoom) {
  for (int i = 0; i < count; ++i) {
    TTrack& t = tracks[size_t(i)];
    PullLaneEdits(lanes[size_t(i)], t.T, t.ST);
    t.ST.Level = lanes[size_t(i)].Level;
  }
  for (int i = 0; i < count; ++i) {
    TTrack& t = tracks[size_t(i)];
    const bool overlapKnown = i + 1 < count && lanes[size_t(i)].Valid() && lanes[size_t(i) + 1].Valid();
    // The last track mixes into nothing on these lanes: its mix point is
    // the one received with its options.
    t.ST.MixPoint = overlapKnown ? MixPointFromLanes(lanes[size_t(i)], lanes[size_t(i) + 1],
                                                     tracks[size_t(i) + 1].ST.CueIn, zoom)
                                 : t.T.MixPoint;
  }
}

// m is the largest of fade out, mix point and 0 ms. With WidthF 1800, zoom 10 and m 5000, the
// cursor sits at 1800 - 80 = 1720 px.
double InitialCursorPx(const TLane& lane0, const TPlaylistEntry& t0, int32_t zoom) {
  const int32_t m = std::max({t0.FadeOut, t0.MixPoint, 0});
  return double(std::max<int64_t>(DelphiTrunc(lane0.WidthF - (m / 1000.0 + 3.0) * zoom), 0));
}

int32_t ScrollToMixPx(const TLane& lane1, const TPlaylistEntry& t0, int32_t viewWidth, int32_t zoom) {
  const int32_t m = std::max(t0.MixPoint, 0);
  return std::max(DelphiTrunc32(lane1.LeftF - viewWidth / 2 + m / 1000.0 * zoom / 2.0), 0);
}

TZoomChange ChangeZoom(std::array<TLane, kMaxTracks>& lanes, std::array<TTrack, kMaxTracks>& tracks, int count,
                       int32_t oldZoom, int32_t newZoom, int32_t scroll, double cursorPx) {
  TZoomChange r;
  r.Zoom = oldZoom;
  r.Scroll = scroll;
  r.CursorPx = cursorPx;
  newZoom = CapZoom(lanes, count, newZoom);
  // A non-positive old zoom would be divided by below. The early return gives back the unchanged
  // state with Changed false.
  if (newZoom <= 0 || newZoom >= 100 || newZoom == oldZoom || oldZoom <= 0) return r;
  PullEdits(lanes, tracks, count, oldZoom);
  // LayoutLanes reads mix points and cue ins from T, so the overlaps dragged at the old zoom are
  // written into T first. Without this, the lanes would snap back to the received mix points.
  for (int i = 0; i + 1 < count; ++i) {
    if (!lanes[size_t(i)].Valid() || !lanes[size_t(i) + 1].Valid()) continue;
    tracks[size_t(i)].T.MixPoint =
        MixPointFromLanes(lanes[size_t(i)], lanes[size_t(i) + 1], tracks[size_t(i) + 1].T.CueIn, oldZoom);
  }
  for (int i = 0; i < count; ++i) SetAPWidth(lanes[size_t(i)], newZoom);
  r.PanelWidth = LayoutLanes(lanes, tracks, count, newZoom);
  // Scroll and cursor scale with the zoom: scroll 400 at zoom 10 becomes 800 at zoom 20.
  r.Scroll = DelphiTrunc32(double(scroll) / oldZoom * newZoom);
  r.CursorPx = cursorPx / oldZoom * newZoom;
  r.Zoom = newZoom;
  r.Changed = true;
  return r;
}

bool MoveLane(std::array<TLane, kMaxTracks>& lanes, int count, int i, double x) {
  if (i < 1 || i >= count) return false;
  // A lane may not start after the end of the lane before it; x has no lower bound. The comparison
  // with LeftF happens after this cap.
  x = std::min(x, double(DelphiRound(lanes[size_t(i) - 1].Right())));
  TLane& lane = lanes[size_t(i)];
  if (x == lane.LeftF) return false;
  lane.LeftF = x;
  if (i + 1 < count) {
    TLane& next = lanes[size_t(i) + 1];
    next.LeftF = std::max(std::min(next.LeftF, lane.Right()), lane.LeftF);
  }
  return true;
}

}  // namespace blendry
