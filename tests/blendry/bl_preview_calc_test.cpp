#include "blendry/bl_preview_calc.h"

#include <gtest/gtest.h>

#include "support/test_printers.h"

namespace bl_preview_calc_test {

using namespace blendry;

constexpr int32_t kStereo441 = 352800;  // bytes per second of stereo float at 44.1 kHz

/// A lane of seconds at zoom 10 px/s, its left at leftPx.
TLane Lane(int64_t seconds, double leftPx) {
  TLane l;
  l.BytesInSecond = kStereo441;
  l.FileLen = seconds * kStereo441;
  l.LeftF = leftPx;
  l.WidthF = double(seconds) * 10;
  return l;
}

TTrack Track(int32_t cueIn, int32_t fadeIn, int32_t fadeOut, int32_t cueOut, int32_t mix, double level) {
  TTrack t;
  t.ST.CueIn = cueIn;
  t.ST.FadeIn = fadeIn;
  t.ST.FadeOut = fadeOut;
  t.ST.CueOut = cueOut;
  t.ST.MixPoint = mix;
  t.ST.Level = level;
  t.T = t.ST;
  return t;
}

/// Two 20 s tracks; track 0 mixes 5 s before its end, so lane 1 starts at
/// 15 s (150 px) with its cue in at 0.
struct TTwoLanes {
  std::array<TLane, kMaxTracks> Lanes{Lane(20, 0), Lane(20, 150), TLane{}};
  std::array<TTrack, kMaxTracks> Tracks{Track(0, 1000, 4000, 20000, 5000, -2.5),
                                        Track(0, 2000, 3000, 20000, 4000, 1.5), TTrack{}};
  std::array<int32_t, kMaxTracks> EndPos{20000, 20000, 0};
};

TEST(PlanPreview, CursorTwoSecondsBeforeTheEndOfTrackZeroInsideLaneOne) {
  const TTwoLanes s;
  const TPreviewPlan p = PlanPreview(s.Lanes, s.Tracks, 2, 180, s.EndPos);
  EXPECT_EQ(p.Current, 0);
  const TPreviewItemMarks& a = p.Items[0];
  EXPECT_EQ(a.CueIn, 18000);  // 2 s before its end
  EXPECT_EQ(a.Mix, 5000 + 3000);
  EXPECT_EQ(a.CueOut, 20000);
  EXPECT_EQ(a.FadeIn, 1000);
  EXPECT_EQ(a.FadeOut, 4000);
  EXPECT_DOUBLE_EQ(a.Level, -2.5);
  const TPreviewItemMarks& b = p.Items[1];
  EXPECT_EQ(b.CueIn, 3000);  // the cursor's time in its file
  EXPECT_EQ(b.Mix, 4000);    // the last track's mix stays
  EXPECT_EQ(b.CueOut, 20000);
  EXPECT_EQ(b.FadeIn, 2000);
  EXPECT_EQ(b.FadeOut, 3000);
  EXPECT_DOUBLE_EQ(b.Level, 1.5);
}

TEST(PlanPreview, CursorLeftOfEveryLaneKeepsTheEditedCueIns) {
  TTwoLanes s;
  s.Tracks[0].ST.CueIn = 700;
  s.Tracks[1].ST.CueIn = 1200;
  for (const double x : {-40.0, 0.0}) {
    SCOPED_TRACE(x);
    const TPreviewPlan p = PlanPreview(s.Lanes, s.Tracks, 2, x, s.EndPos);
    // At 0 px track 0's d is 0: it starts, from its edited cue in.
    EXPECT_EQ(p.Current, x < 0 ? -1 : 0);
    EXPECT_EQ(p.Items[0].CueIn, 700);
    EXPECT_EQ(p.Items[1].CueIn, 1200);
    EXPECT_EQ(p.Items[0].Mix, 5000);
  }
}

TEST(PlanPreview, CurrentItemByCursor) {
  struct TCase {
    const char* Name;
    double CursorPx;
    int32_t CueIn1;
    int Current;
    int32_t Mix0;
    int32_t CueIn1Out;
  };
  const TCase cases[] = {
      {"inside track 0 before lane 1", 100, 0, 0, 5000, 0},
      {"past track 0, inside lane 1", 250, 0, 1, 5000, 10000},
      // Before its cue in the track enters where the lanes show it, from its
      // cue in; the mix before it stays.
      {"inside lane 1 before its cue in", 210, 8000, -1, 5000, 8000},
      {"inside track 0 and lane 1's head", 155, 3000, 0, 5000, 3000},
      {"inside track 0 and lane 1 past its cue in", 180, 1000, 0, 5000 + 3000, 3000},
      {"at lane 1's cue in", 230, 8000, 1, 5000, 8000},
      {"past every lane", 400, 0, -1, 5000 + 25000, 25000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTwoLanes s;
    s.Tracks[1].ST.CueIn = c.CueIn1;
    const TPreviewPlan p = PlanPreview(s.Lanes, s.Tracks, 2, c.CursorPx, s.EndPos);
    EXPECT_EQ(p.Current, c.Current);
    EXPECT_EQ(p.Items[0].Mix, c.Mix0);
    EXPECT_EQ(p.Items[1].CueIn, c.CueIn1Out);
  }
}

TEST(PlanPreview, ThreeTracksRaiseOnlyTheMixBeforeALaterCursor) {
  std::array<TLane, kMaxTracks> lanes{Lane(20, 0), Lane(20, 150), Lane(20, 300)};
  std::array<TTrack, kMaxTracks> tracks{Track(0, 0, 0, 20000, 5000, 0), Track(0, 0, 0, 20000, 5000, 0),
                                        Track(0, 0, 0, 20000, 5000, 0)};
  const TPreviewPlan p = PlanPreview(lanes, tracks, 3, 320, {20000, 20000, 20000});
  EXPECT_EQ(p.Current, 1);               // 17 s into track 1
  EXPECT_EQ(p.Items[0].Mix, 5000);       // track 1 starts itself
  EXPECT_EQ(p.Items[1].Mix, 5000 + 2000);
  EXPECT_EQ(p.Items[1].CueIn, 17000);
  EXPECT_EQ(p.Items[2].CueIn, 2000);
}

TEST(PlanPreview, FilesPastTwoToTheThirtyFirstBytesConvert) {
  TLane l = Lane(7200, 0);  // 2 h: 2,540,160,000 bytes
  ASSERT_GT(l.FileLen, int64_t(1) << 31);
  EXPECT_EQ(CursorMsInLane(l, 60000), 6000000);
  EXPECT_EQ(CursorMsInLane(l, 71999.9), 7199990);
  std::array<TLane, kMaxTracks> lanes{l, Lane(20, 71950), TLane{}};
  const TTwoLanes s;
  const TPreviewPlan p = PlanPreview(lanes, s.Tracks, 2, 71990, {7200000, 20000, 0});
  EXPECT_EQ(p.Current, 0);
  EXPECT_EQ(p.Items[0].CueIn, 7199000);
  EXPECT_EQ(p.Items[1].CueIn, 4000);
}

TEST(PlanPreview, CursorTimeTruncatesTowardZero) {
  const TLane l = Lane(20, 100);
  EXPECT_EQ(CursorMsInLane(l, 100.05), 5);
  EXPECT_EQ(CursorMsInLane(l, 99.95), -5);
  EXPECT_EQ(CursorMsInLane(l, 100), 0);
}

TEST(PreviewPossible, NeedsEveryLaneWithGeometry) {
  const TTwoLanes s;
  EXPECT_TRUE(PreviewPossible(s.Lanes, 2));
  EXPECT_FALSE(PreviewPossible(s.Lanes, 3));  // lane 2 not read
  auto undecodable = s.Lanes;
  undecodable[1].BytesInSecond = 0;
  undecodable[1].FileLen = 0;
  EXPECT_FALSE(PreviewPossible(undecodable, 2));
  auto noWidth = s.Lanes;
  noWidth[0].WidthF = 0;
  EXPECT_FALSE(PreviewPossible(noWidth, 2));
  EXPECT_FALSE(PreviewPossible(TTwoLanes{}.Lanes, 1));
}

TEST(PreviewLatency, OutsideTheBelievableRangeBecomes100) {
  const std::pair<int64_t, int32_t> cases[] = {{-1, 100}, {0, 0}, {40, 40}, {500, 500}, {10000, 10000},
                                               {10001, 100}, {20000, 100}};
  for (const auto& [reported, used] : cases) EXPECT_EQ(PreviewLatencyMs(reported), used) << reported;
}

TEST(PlayCursor, FromTheMixerBytesLessTheLatency) {
  constexpr int64_t kRate = 48000 * 8;  // stereo float
  struct TCase {
    int64_t Bytes;
    int32_t LatencyMs;
    int32_t Zoom;
    double CursorPx;
    int32_t Px;
  };
  const TCase cases[] = {
      {0, 0, 10, 50, 50},
      {kRate, 100, 10, 50, 59},          // (1 - 0.1) s at 10 px/s
      {0, 500, 10, 50, 45},              // not heard yet: behind the cursor
      {kRate / 4, 0, 10, 50.7, 53},      // 53.2 truncated
      {kRate * 3, 100, 40, 200, 316},    // (3 - 0.1) * 40 + 200
      {0, 100, 10, 0.5, 0},              // -0.5 truncated toward zero
      {kRate * 7200, 0, 10, 0, 72000},   // two hours on: no overflow
  };
  for (const TCase& c : cases)
    EXPECT_EQ(PlayCursorPx(c.Bytes, kRate, c.LatencyMs, c.Zoom, c.CursorPx), c.Px) << c.Bytes << " " << c.CursorPx;
}

}  // namespace bl_preview_calc_test
