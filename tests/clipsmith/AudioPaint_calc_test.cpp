#include "clipsmith/AudioPaint_calc.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Ten seconds of 44.1 kHz stereo float on a painter 1000 px wide.
constexpr TWaveGeometry kTenSeconds{3528000, 352800, 1000.0};

TEST(AudioPaintConversions, FormulasAndTheirGuards) {
  enum Kind { kCursorPx, kPxToMs, kMsToPx };
  struct Case {
    const char* name;
    Kind kind;
    TWaveGeometry g;
    int64_t in;
    int64_t expected;
  };
  const Case cases[] = {
      {"cursor at half", kCursorPx, kTenSeconds, 1764000, 500},
      {"cursor truncates", kCursorPx, {3528000, 352800, 997.0}, 1764000, 498},
      {"cursor just before the end", kCursorPx, {3528000, 352800, 997.0}, 3527999, 996},
      {"cursor without a length", kCursorPx, {0, 0, 997.0}, 1000, 0},
      {"px to ms", kPxToMs, kTenSeconds, 500, 5000},
      // x / bytes x 1000 x length / width is 29.999..., another order gives 30
      {"px to ms keeps the order of operations", kPxToMs, kTenSeconds, 3, 29},
      {"px to ms without a width", kPxToMs, {3528000, 352800, 0.0}, 500, -1},
      {"px to ms without bytes per second", kPxToMs, {3528000, 0, 1000.0}, 500, -1},
      {"ms to px", kMsToPx, kTenSeconds, 5000, 500},
      {"ms to px truncates", kMsToPx, {3528000, 176400, 997.0}, 5000, 249},
      {"ms to px without a length", kMsToPx, {0, 352800, 1000.0}, 5000, -1},
      {"ms to px of a huge stored value saturates", kMsToPx, kTenSeconds,
       std::numeric_limits<int64_t>::max() / 2, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    int64_t got = 0;
    switch (c.kind) {
      case kCursorPx: got = CursorPosToPx(c.in, c.g); break;
      case kPxToMs: got = PxToMsCalc(int32_t(c.in), c.g); break;
      case kMsToPx: got = MsToPxCalc(c.in, c.g); break;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  EXPECT_EQ(FileLenMs({3528001, 352800, 10}), 10000) << "integer division";
  EXPECT_EQ(FileLenMs({3528000, 0, 10}), 0) << "no division by zero";
}

// Column c's range is [first, last): an ascending ramp shows last - 1 as the
// column's peak, a descending one shows first.
struct Ranges {
  std::vector<int64_t> first, last;
};
Ranges ColumnRanges(int64_t n, int width) {
  std::vector<int16_t> up(static_cast<size_t>(n)), down(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    up[size_t(k)] = int16_t(k);
    down[size_t(k)] = int16_t(n - k);
  }
  const std::vector<int32_t> u = ColumnPeaks(up.data(), n, width);
  const std::vector<int32_t> d = ColumnPeaks(down.data(), n, width);
  Ranges r;
  for (int x = 0; x < width; ++x) {
    r.last.push_back(u[size_t(x)] + 1);
    r.first.push_back(n - d[size_t(x)]);
  }
  return r;
}

TEST(AudioPaintColumns, RampJoinsAcrossTheChunkBorder) {
  constexpr int kWidth = 8193;  // two pieces: 8192 columns and one
  constexpr int64_t kPeaks = 20000;
  const Ranges r = ColumnRanges(kPeaks, kWidth);
  EXPECT_EQ(r.first[0], 0);
  for (int x = 1; x < kWidth; ++x) {
    ASSERT_EQ(r.first[size_t(x)], r.last[size_t(x) - 1]) << "no gap and no overlap before column " << x;
    ASSERT_GT(r.last[size_t(x)], r.first[size_t(x)]) << "column " << x << " is not empty";
  }
  // The second piece starts from where the first ended (Trunc(8192 x step) =
  // 19997) and adds Trunc(1 x step) = 2, not Trunc(8193 x step) = 20000.
  EXPECT_EQ(r.first[8192], 19997);
  EXPECT_EQ(r.last[8192], 19999);
}

TEST(AudioPaintColumns, EdgeCasesOfTheData) {
  EXPECT_EQ(ColumnPeaks(nullptr, 0, 5), std::vector<int32_t>(5, 0)) << "empty data is a flat line";
  const std::vector<int16_t> one{-32768};
  EXPECT_EQ(ColumnPeaks(one.data(), 1, 1), std::vector<int32_t>{32768}) << "the largest magnitude";
  EXPECT_TRUE(ColumnPeaks(one.data(), 1, 0).empty());
  // Fewer peaks than columns: a column whose range is empty is 0.
  const std::vector<int16_t> two{100, 200};
  EXPECT_EQ(ColumnPeaks(two.data(), 2, 4), (std::vector<int32_t>{0, 100, 0, 200}));
  const std::vector<int16_t> three{5, 6, 7};
  EXPECT_EQ(ColumnPeaks(three.data(), 3, 2), (std::vector<int32_t>{5, 7}));
}

TEST(AudioPaintLevels, FullScaleReachesTheZeroDbLines) {
  for (int h : {1, 2, 99, 200, 201, 4000}) {
    EXPECT_EQ(PeakHeightPx(16384, 1.0, h), ZeroLevelOffsetPx(h)) << "height " << h;
  }
  EXPECT_EQ(ZeroLevelOffsetPx(200), 86);  // Trunc(100 / 1.15f)
  EXPECT_EQ(PeakHeightPx(8192, 1.0, 200), 43);
  EXPECT_EQ(PeakHeightPx(8192, 2.0, 200), 86);
  EXPECT_EQ(PeakHeightPx(32767, 1e9, 200), 200) << "limited to the height";
  EXPECT_EQ(PeakHeightPx(32767, std::numeric_limits<double>::quiet_NaN(), 200), 0);
  EXPECT_TRUE(LevelChangeClips(6, 0.6f));
  EXPECT_FALSE(LevelChangeClips(6, 0.5f));
  EXPECT_FALSE(LevelChangeClips(0, 1.0f)) << "full scale itself does not clip";
}

TEST(AudioPaintColors, ArgbAndTheBrightenedLine) {
  EXPECT_EQ(ColorToARGB(0x0000E6, 255), 0xFFE60000u);
  EXPECT_EQ(ColorToARGB(0x123456, 140), 0x8C563412u);
  EXPECT_EQ(BrightenColor(0x800000), 0x9A0000u);  // 128 x 1.2 = 153.6
  EXPECT_EQ(BrightenColor(0xFFD80A), 0xFFFF0Cu) << "limited to 255";
}

TEST(AudioPaintLabels, BoxFlipsLeftAndStaysAboveTheBottom) {
  // 40 px caption on a 300 x 100 painter, 2 px spare.
  EXPECT_EQ(LabelBoxRect(100, 10, 40, 12, 300, 100, 2), (TLabelBox{100, 10, 42, 12}));
  EXPECT_EQ(LabelBoxRect(258, 10, 40, 12, 300, 100, 2), (TLabelBox{258, 10, 42, 12})) << "just fits";
  EXPECT_EQ(LabelBoxRect(259, 10, 40, 12, 300, 100, 2), (TLabelBox{217, 10, 42, 12})) << "left of the line";
  EXPECT_EQ(LabelBoxRect(100, 90, 40, 12, 300, 100, 2), (TLabelBox{100, 85, 42, 12})) << "at most height - 15";
}

TEST(AudioPaintDrags, HandlesAndLabelsStayInTheFile) {
  constexpr int64_t kLen = 1000000;
  const TFadePositions p{100000, 200000, 800000, 900000};
  // Fade-in dragged left of the start becomes the start.
  EXPECT_EQ(DragHandle(p, 1, 5, 100, kLen), (TFadePositions{100000, 100000, 800000, 900000}));
  // The end dragged past the right edge stops at the length.
  EXPECT_EQ(DragHandle(p, 3, 150, 100, kLen), (TFadePositions{100000, 200000, 800000, kLen}));
  // The end dragged off the left edge stops at 0 (and takes fade-out along),
  // never at -1, "not set".
  EXPECT_EQ(DragHandle(p, 3, -20, 100, kLen), (TFadePositions{100000, 200000, 0, 0}));
  EXPECT_EQ(DragHandle(p, 0, -20, 100, kLen), (TFadePositions{0, 200000, 800000, 900000}));
  // Start is not held against end, nor fade-in against fade-out.
  EXPECT_EQ(DragHandle(p, 0, 95, 100, kLen), (TFadePositions{950000, 950000, 800000, 900000}));
  EXPECT_EQ(DragHandle(p, 2, 50, 0, kLen), p) << "no width, no move";

  EXPECT_EQ(DragLabelMs(1500, kTenSeconds), 10000) << "past the right end: the length in ms";
  EXPECT_EQ(DragLabelMs(-5, kTenSeconds), 0);
  EXPECT_EQ(DragLabelMs(250, kTenSeconds), 2500);
}

}  // namespace
