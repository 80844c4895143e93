/*
 * Checks the crossfade editor's lane arithmetic with no window: conversion between bytes and
 * milliseconds, where a track's markers land on its lane, how lanes are laid out and moved, and
 * how zoom, scroll and cursor follow. Each test builds lanes the way the window does. MakeLane
 * sets the byte rate and length, SetAPWidth sizes the lane by zoom, SetLaneMarkers places the
 * markers from the entry, and LayoutLanes positions the lanes. PullEdits then reads the markers
 * back into ST, and a lane nobody touched must give back exactly the values it received.
 */
#include "blendry/Blfade_calc.h"

#include <gtest/gtest.h>

#include "support/test_printers.h"

namespace blendry_lanes_test {

using namespace blendry;

// 44100 samples × 2 channels × 4 bytes per float sample = 352800.
constexpr int32_t kStereo441 = 352800;  // bytes per second of stereo float at 44.1 kHz

// FileLen is whole seconds at that byte rate. Zoom is pixels per second, so MakeLane(60) at the
// default 10 gives a lane 600 px wide, the width the cursor test relies on.
TLane MakeLane(int64_t seconds, int32_t bytesInSecond = kStereo441, int32_t zoom = 10) {
  TLane l;
  l.BytesInSecond = bytesInSecond;
  l.FileLen = seconds * bytesInSecond;
  SetAPWidth(l, zoom);
  return l;
}

TPlaylistEntry Entry(int32_t cueIn, int32_t fadeIn, int32_t fadeOut, int32_t cueOut, int32_t mix, double level = 0) {
  TPlaylistEntry e;
  e.CueIn = cueIn;
  e.FadeIn = fadeIn;
  e.FadeOut = fadeOut;
  e.CueOut = cueOut;
  e.MixPoint = mix;
  e.Level = level;
  return e;
}

/// Three lanes ready as the window makes them: markers from T, laid out.
struct TThreeLanes {
  std::array<TLane, kMaxTracks> Lanes;
  std::array<TTrack, kMaxTracks> Tracks;
  int Count = 3;
  int32_t Zoom = 10;

  // T and ST both start as the received entry, so what PullEdits writes into ST can be compared
  // with the input.
  TThreeLanes(const std::array<TPlaylistEntry, 3>& entries, const std::array<int64_t, 3>& seconds, int count = 3,
              int32_t zoom = 10)
      : Count(count), Zoom(zoom) {
    for (int i = 0; i < Count; ++i) {
      Tracks[size_t(i)].T = entries[size_t(i)];
      Tracks[size_t(i)].ST = entries[size_t(i)];
      Lanes[size_t(i)] = MakeLane(seconds[size_t(i)], kStereo441, zoom);
      SetLaneMarkers(Lanes[size_t(i)], entries[size_t(i)]);
      // The lane's Level is copied by hand after its markers are set. LayoutLanes runs only once
      // every lane has its width and markers, because each lane's left comes from the lane before
      // it.
      Lanes[size_t(i)].Level = entries[size_t(i)].Level;
    }
    LayoutLanes(Lanes, Tracks, Count, Zoom);
  }
};

TEST(BlendryLanes, ConversionsRoundTripEveryMillisecond) {
  // Truncating both ways loses 1 ms on most values; the host would store it.
  for (const int32_t bps : {kStereo441, 384000, 176400, 88200, 8000}) {
    // Every millisecond from 0 to 10 s must survive the trip to bytes and back, even at 8000 bytes
    // per second, where one millisecond is only 8 bytes.
    const TLane lane = MakeLane(10, bps);
    int lost = 0;
    for (int64_t ms = 0; ms <= 10000; ++ms)
      if (BytesToMs(lane, MsToBytes(lane, ms)) != ms) ++lost;
    EXPECT_EQ(lost, 0) << bps << " bytes per second";
  }
  // A default lane has no byte rate, and negative bytes or milliseconds are invalid; all three
  // give -1.
  TLane empty;
  EXPECT_EQ(BytesToMs(empty, 1000), -1);
  EXPECT_EQ(BytesToMs(MakeLane(1), -1), -1);
  EXPECT_EQ(MsToBytes(MakeLane(1), -5), -1);
}

TEST(BlendryLanes, UntouchedValuesComeBackUnchanged) {
  const std::array<TPlaylistEntry, 3> entries = {Entry(1234, 2001, 7777, 178321, 4321, -1.23),
                                                 Entry(517, 3119, 9001, 201999, 6013, 2.5),
                                                 Entry(0, 1501, 3333, 99871, 12345, 0)};
  // Odd marker values at several zooms catch any rounding through pixel positions in layout or in
  // PullEdits.
  for (const int32_t zoom : {2, 7, 10, 40}) {
    TThreeLanes s(entries, {180, 205, 100}, 3, zoom);
    PullEdits(s.Lanes, s.Tracks, s.Count, s.Zoom);
    for (int i = 0; i < 3; ++i) {
      const TPlaylistEntry& st = s.Tracks[size_t(i)].ST;
      const TPlaylistEntry& e = entries[size_t(i)];
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << ", track " << i);
      EXPECT_EQ(st.CueIn, e.CueIn);
      EXPECT_EQ(st.FadeIn, e.FadeIn);
      EXPECT_EQ(st.FadeOut, e.FadeOut);
      EXPECT_EQ(st.CueOut, e.CueOut);
      EXPECT_EQ(st.MixPoint, e.MixPoint);
      EXPECT_DOUBLE_EQ(st.Level, e.Level);
    }
  }
}

TEST(BlendryLanes, FadeOutFromTheDecodedLengthNotTheTagDuration) {
  // Duration 0 (the tag read gave no length) must not move the fade-out.
  TPlaylistEntry e = Entry(0, 1000, 5000, 60000, 0);
  e.Duration = 0;
  TLane lane = MakeLane(60);
  // The 60 s lane ends at 60000 ms, so a 5000 ms fade-out starts at 55000 ms even though Duration
  // is 0.
  SetLaneMarkers(lane, e);
  EXPECT_EQ(lane.Fades.FadeOut, MsToBytes(lane, 55000));
}

TEST(BlendryLanes, FadeOutBeforeTheFadeInEndLands250MsAfterIt) {
  TLane lane = MakeLane(60);
  SetLaneMarkers(lane, Entry(0, 20000, 50000, 60000, 0));  // fade-out would start at 10 s
  EXPECT_EQ(lane.Fades.FadeIn, MsToBytes(lane, 20000));
  // The fade-in ends at 20 s, so the fade-out lands at 20000 + 250 ms.
  EXPECT_EQ(lane.Fades.FadeOut, lane.Fades.FadeIn + MsToBytes(lane, 250));
}

TEST(BlendryLanes, MarkersStayWithinTheCueOut) {
  TLane lane = MakeLane(60);
  // Fade-in 70000 and cue out 90000 both lie past the 60 s file, so both clamp to FileLen. A
  // fade-out of 0 counts nothing back from that end.
  SetLaneMarkers(lane, Entry(-1, 70000, 0, 90000, 0));
  EXPECT_EQ(lane.Fades.Start, 0) << "a cue in not set starts at 0";
  EXPECT_EQ(lane.Fades.End, lane.FileLen) << "a cue out past the end is the end";
  EXPECT_EQ(lane.Fades.FadeIn, lane.FileLen);
  EXPECT_EQ(lane.Fades.FadeOut, lane.FileLen);
  SetLaneMarkers(lane, Entry(0, 0, 0, -1, 0));
  EXPECT_EQ(lane.Fades.End, lane.FileLen) << "a cue out not set is the end, not the start";
}

TEST(BlendryLanes, AnUndecodableLaneGivesBackWhatWasReceived) {
  const std::array<TPlaylistEntry, 3> entries = {Entry(100, 200, 300, 50000, 4000), Entry(10, 20, 30, 40, 50), {}};
  TThreeLanes s(entries, {60, 0, 0}, 2);
  s.Lanes[1] = TLane{};  // the file did not decode
  s.Lanes[1].WidthF = 400;  // its design width
  SetAPWidth(s.Lanes[1], 20);
  EXPECT_EQ(s.Lanes[1].WidthF, 400) << "keeps its design width";
  SetLaneMarkers(s.Lanes[1], entries[1]);
  // With no length, every marker stays 0, so nothing from this lane may overwrite what the host
  // sent.
  EXPECT_EQ(s.Lanes[1].Fades, (TFadePositions{0, 0, 0, 0}));
  PullEdits(s.Lanes, s.Tracks, 2, 10);
  const TPlaylistEntry& st = s.Tracks[1].ST;
  EXPECT_EQ(st.CueIn, 10);
  EXPECT_EQ(st.FadeIn, 20);
  EXPECT_EQ(st.FadeOut, 30);
  EXPECT_EQ(st.CueOut, 40);
  EXPECT_EQ(st.MixPoint, 50);
  EXPECT_EQ(s.Tracks[0].ST.MixPoint, 4000) << "no overlap to measure against an empty lane";
}

TEST(BlendryLanes, LayoutStartsEachLaneWhereTheTrackBeforeMixes) {
  const std::array<TPlaylistEntry, 3> entries = {Entry(0, 0, 0, 60000, 5000), Entry(1000, 1000, 0, 60000, 3000),
                                                 Entry(0, 0, 0, 30000, 0)};
  TThreeLanes s(entries, {60, 60, 30});
  EXPECT_EQ(s.Lanes[0].LeftF, 0);
  EXPECT_DOUBLE_EQ(s.Lanes[1].LeftF, 600 - 60);  // (5 s + 1 s) at 10 px/s
  // Track 1 mixes at 3000 ms and track 2 has no cue in, a 30 px overlap with lane 1's right edge
  // at 1140.
  EXPECT_DOUBLE_EQ(s.Lanes[2].LeftF, 540 + 600 - 30);
  const double right = LayoutLanes(s.Lanes, s.Tracks, 3, 10);
  // The return value is the right edge of the last lane: its left at 1110 plus 30 s at 10 px/s.
  EXPECT_DOUBLE_EQ(right, 1110 + 300);
}

TEST(BlendryLanes, ZoomKeepsOverlapsAndScalesScrollAndCursor) {
  const std::array<TPlaylistEntry, 3> entries = {Entry(0, 0, 0, 60000, 5000), Entry(1000, 1000, 0, 60000, 3210),
                                                 Entry(250, 0, 0, 30000, 0)};
  TThreeLanes s(entries, {60, 60, 30});
  // Overlaps are measured in pixels before the zoom. Doubling the zoom must double them, which
  // keeps the mix points that PullEdits reads back afterwards.
  const double overlap01 = s.Lanes[0].Right() - s.Lanes[1].LeftF;
  const double overlap12 = s.Lanes[1].Right() - s.Lanes[2].LeftF;
  // Going from 10 to 20 px/s doubles scroll 333 and cursor 512.5, and the 60 s lane grows to 1200
  // px.
  const TZoomChange z = ChangeZoom(s.Lanes, s.Tracks, 3, 10, 20, 333, 512.5);
  ASSERT_TRUE(z.Changed);
  EXPECT_EQ(z.Zoom, 20);
  EXPECT_EQ(z.Scroll, 666);
  EXPECT_DOUBLE_EQ(z.CursorPx, 1025);
  EXPECT_DOUBLE_EQ(s.Lanes[0].WidthF, 1200);
  PullEdits(s.Lanes, s.Tracks, 3, 20);
  EXPECT_EQ(s.Tracks[0].ST.MixPoint, 5000);
  EXPECT_EQ(s.Tracks[1].ST.MixPoint, 3210);
  EXPECT_DOUBLE_EQ(s.Lanes[0].Right() - s.Lanes[1].LeftF, overlap01 * 2);
  EXPECT_DOUBLE_EQ(s.Lanes[1].Right() - s.Lanes[2].LeftF, overlap12 * 2);

  // The old and new zoom are the same, so nothing is done and the result reports no change.
  const TZoomChange same = ChangeZoom(s.Lanes, s.Tracks, 3, 20, 20, 10, 10);
  EXPECT_FALSE(same.Changed);
  EXPECT_EQ(same.Zoom, 20);
}

TEST(BlendryLanes, ZoomIsCappedAt32000PxAndNeverZero) {
  std::array<TLane, kMaxTracks> lanes{MakeLane(2 * 3600), MakeLane(60), {}};
  // Only the first two lanes count. The longest is 7200 s, and 40 px/s is cut to 4, the largest
  // whole zoom under the 32000 px cap: 4 gives 28800 px, while 5 would give 36000.
  const int32_t z = CapZoom(lanes, 2, 40);
  EXPECT_EQ(z, 4);  // 7200 s at 40 px/s is 288000 px
  EXPECT_LE(double(lanes[0].FileLen) / lanes[0].BytesInSecond * z, kMaxLaneWidthPx);
  lanes[0] = MakeLane(10 * 3600);
  // 36000 s exceeds the cap even at 1 px/s, yet the zoom goes no lower than 1. A requested zoom of
  // 0 also becomes 1.
  EXPECT_EQ(CapZoom(lanes, 2, 40), 1) << "files over 8.9 hours";
  EXPECT_EQ(CapZoom(lanes, 1, 0), 1);
}

TEST(BlendryLanes, LaneMovesStopAtTheLaneBefore) {
  const std::array<TPlaylistEntry, 3> entries = {Entry(0, 0, 0, 60000, 5000), Entry(0, 0, 0, 60000, 5000),
                                                 Entry(0, 0, 0, 30000, 0)};
  TThreeLanes s(entries, {60, 60, 30});
  // Lane 1 can move left without limit but no further right than lane 0's right edge at 600 px.
  // Lane 2 is kept between lane 1's left and right.
  EXPECT_FALSE(MoveLane(s.Lanes, 3, 0, 100)) << "lane 0 cannot be moved";
  ASSERT_TRUE(MoveLane(s.Lanes, 3, 1, 5000));
  EXPECT_EQ(s.Lanes[1].LeftF, 600) << "past lane 0's end stops there";
  EXPECT_GE(s.Lanes[2].LeftF, s.Lanes[1].LeftF) << "the lane after keeps its left at least at this lane's left";
  EXPECT_FALSE(MoveLane(s.Lanes, 3, 1, 600)) << "no change";
  ASSERT_TRUE(MoveLane(s.Lanes, 3, 1, -200));
  EXPECT_EQ(s.Lanes[1].LeftF, -200) << "no lower limit";
  EXPECT_LE(s.Lanes[2].LeftF, s.Lanes[1].Right()) << "the lane after starts at most at this lane's end";
  EXPECT_FALSE(MoveLane(s.Lanes, 2, 2, 10)) << "no lane 2 with two tracks";
}

TEST(BlendryLanes, CursorAndScrollForTheFirstMix) {
  const TLane lane0 = MakeLane(60);  // 600 px
  EXPECT_EQ(InitialCursorPx(lane0, Entry(0, 0, 4000, 60000, 5000), 10), 600 - 80);
  EXPECT_EQ(InitialCursorPx(lane0, Entry(0, 0, -1, 60000, -1), 10), 570);
  EXPECT_EQ(InitialCursorPx(MakeLane(1), Entry(0, 0, 0, 0, 0), 10), 0) << "not below 0";
  TLane lane1 = MakeLane(60);
  // Lane 1 is placed at 550 px, so the expected scroll of 425 depends on its left.
  lane1.LeftF = 550;
  EXPECT_EQ(ScrollToMixPx(lane1, Entry(0, 0, 0, 0, 5000), 300, 10), 550 - 150 + 25);
  EXPECT_EQ(ScrollToMixPx(lane1, Entry(0, 0, 0, 0, 0), 2000, 10), 0);
}

}  // namespace blendry_lanes_test
