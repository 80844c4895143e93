#pragma once

// The transition window's lane arithmetic, free of widgets: where the lanes
// lie on the time axis, where their fade handles sit and what goes back to
// the host. The window keeps one TLane per track and lets its painters
// follow it, so that no value passes through whole pixels on its way back.
// Any thread; the window uses it on the main thread only.

#include <array>
#include <cstdint>

#include "clipsmith/AudioPaint_calc.h"
#include "foundation/BaseType.h"

namespace blendry {

constexpr int kMaxTracks = 3;
/// No lane is drawn wider than this many pixels.
constexpr int32_t kMaxLaneWidthPx = 32000;
/// A fade-out stored before the fade-in end is drawn this long after it, ms.
constexpr int32_t kMinFadeGapMs = 250;
/// The zoom bar's range, px per second.
constexpr int32_t kMinZoom = 2;
constexpr int32_t kMaxZoom = 40;

/// One track: as read and completed (T), and as the user sees it (ST).
struct TTrack {
  TPlaylistEntry T;   // the file's entry with the defaults, options and detected cue points
  TPlaylistEntry ST;  // the edited values; filled from the lanes before every result
};

/// One lane of the time axis: its stream geometry, its place in panel
/// pixels and its four fade handles in bytes of its stream.
struct TLane {
  int64_t FileLen = 0;        // bytes of the decoded float stream; 0 until read or when it did not decode
  int32_t BytesInSecond = 0;  // of that stream; 0 likewise
  double LeftF = 0;           // panel px
  double WidthF = 0;          // px; an undecodable lane keeps its design width
  TFadePositions Fades;       // start, fade-in end, fade-out start, end; bytes
  double Level = 0;           // dB, as the level bar shows it
  int64_t IntroMs = -1;       // INTRO label, ms from the start; -1 not drawn
  int64_t OutroMs = -1;       // OUTRO label likewise

  /// False for a lane without stream geometry: no conversion, no drag.
  [[nodiscard]] bool Valid() const noexcept { return FileLen > 0 && BytesInSecond > 0; }
  [[nodiscard]] double Right() const noexcept { return LeftF + WidthF; }
};

/// Bytes of the lane's stream as ms from the file start, rounded to
/// nearest so that MsToBytes and back gives the same ms; -1 for negative
/// bytes or a lane without bytes per second.
[[nodiscard]] int64_t BytesToMs(const TLane& lane, int64_t bytes) noexcept;
/// ms as bytes of the lane's stream (truncated); -1 for negative ms.
[[nodiscard]] int64_t MsToBytes(const TLane& lane, int64_t ms) noexcept;
/// The decoded length in ms; 0 without geometry.
[[nodiscard]] int64_t LaneLengthMs(const TLane& lane) noexcept;

/// Places the handles and labels of a lane with geometry from the entry.
/// The fade-out counts back from the decoded length, the same length
/// PullEdits reads it back against; a negative cue out stands for the end.
void SetLaneMarkers(TLane& lane, const TPlaylistEntry& entry);

/// The lane's width at zoom px per second; an undecodable lane keeps its width.
void SetAPWidth(TLane& lane, int32_t zoom);

/// zoom lowered so that no lane with geometry is wider than 32000 px, never
/// below 1.
[[nodiscard]] int32_t CapZoom(const std::array<TLane, kMaxTracks>& lanes, int count, int32_t zoom);

/// Lane 0 at 0, each next lane starting where the track before mixes into
/// it (mix point plus the next cue in, 0 when negative, before its end).
/// Returns the right end of the rightmost lane, px.
double LayoutLanes(std::array<TLane, kMaxTracks>& lanes, const std::array<TTrack, kMaxTracks>& tracks, int count,
                   int32_t zoom);

/// The overlap of lane i and i+1 as the mix point of track i, ms: the
/// inverse of LayoutLanes at that zoom.
[[nodiscard]] int32_t MixPointFromLanes(const TLane& lane, const TLane& next, int32_t nextCueIn, int32_t zoom);

/// The edited values of every track into ST, from its lane: cue in, fade
/// in, fade out (back from the end), cue out and level; the mix points of
/// all but the last track from the overlaps, the last one's as received
/// (T). A lane without geometry gives back what was received for it.
void PullEdits(const std::array<TLane, kMaxTracks>& lanes, std::array<TTrack, kMaxTracks>& tracks, int count,
               int32_t zoom);

/// The four cue values of one lane into entry, as PullEdits takes them; from
/// received when the lane has no geometry.
void PullLaneEdits(const TLane& lane, const TPlaylistEntry& received, TPlaylistEntry& entry);

/// Where the edit cursor goes once the lanes are ready: 3 s before track 0
/// starts to fade or mix, px, not below 0.
[[nodiscard]] double InitialCursorPx(const TLane& lane0, const TPlaylistEntry& t0, int32_t zoom);

/// The scroll position that shows the first mix, px, not below 0.
[[nodiscard]] int32_t ScrollToMixPx(const TLane& lane1, const TPlaylistEntry& t0, int32_t viewWidth, int32_t zoom);

/// A zoom change that keeps every overlap: the mix points in T are taken
/// from the lanes at the old zoom, the lanes are sized and laid out at the
/// new one, and scroll and cursor scale with it. Nothing changes when the
/// new zoom (capped) is the old one or outside 1..99.
struct TZoomChange {
  int32_t Zoom = 0;       // the zoom now in effect
  int32_t Scroll = 0;     // scroll position, px
  double CursorPx = 0;    // edit cursor, px
  double PanelWidth = 0;  // right end of the rightmost lane
  bool Changed = false;
};
[[nodiscard]] TZoomChange ChangeZoom(std::array<TLane, kMaxTracks>& lanes, std::array<TTrack, kMaxTracks>& tracks,
                                     int count, int32_t oldZoom, int32_t newZoom, int32_t scroll, double cursorPx);

/// Moves lane i (1 or 2) to x px, at most the end of the lane before it;
/// the lane after keeps its left within this lane's left .. end. Returns
/// false (nothing moved) for lane 0, a lane out of range or an x it already has.
bool MoveLane(std::array<TLane, kMaxTracks>& lanes, int count, int i, double x);

}  // namespace blendry
