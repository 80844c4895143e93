/*
 * Checks the arithmetic behind the waveform view, apart from any widget: zoom in pixels per second
 * of audio, its steps and limits, the scroll that keeps the cursor in place, the ticks and time
 * texts of the scale, the cursor's time label, the zoom buttons' state and the tag panel's width
 * after a resize. Lengths are given in bytes of decoded audio and turned into seconds with
 * kBytesInSecond, and text widths come from SixPerChar, so every expected position can be worked
 * out by hand.
 */
#include "clipsmith/cs_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_printers.h"

namespace cs_view_test {

// 44100 frames of 2 channels of 4-byte floats: 352800 bytes per second.
constexpr int32_t kBytesInSecond = 44100 * 2 * 4;  // stereo float
constexpr int64_t kTenSeconds = int64_t(10) * kBytesInSecond;

/// Six px per character, as a fixed-pitch font would measure.
int SixPerChar(const QString& text) { return int(text.size()) * 6; }

TEST(Zoom, StepsFitAndMaximumOfATenSecondFileIn600px) {
  // 600 px for 10 s gives 60 px per second; the maximum of 3200 px per second makes the same file
  // 32000 px wide.
  const double fit = FitZoom(600, kTenSeconds, kBytesInSecond).value();
  const double max = MaxZoom(kTenSeconds, kBytesInSecond).value();
  EXPECT_DOUBLE_EQ(fit, 60.0);
  EXPECT_DOUBLE_EQ(max, 3200.0);
  EXPECT_EQ(WaveWidth(kTenSeconds, kBytesInSecond, fit), 600);
  EXPECT_EQ(WaveWidth(kTenSeconds, kBytesInSecond, max), 32000);

  struct TCase {
    const char* Name;
    double Zoom;
    bool In, Ctrl;
    double Expected;
  };
  // A plain step multiplies or divides by 1.05 (60 to 63 and back); Ctrl with in goes to the
  // maximum, Ctrl with out to the fit; at the maximum 3200 stays 3200, and zooming out from 0.0101
  // stops at kZoomMin.
  const TCase cases[] = {
      {"in", 60.0, true, false, 63.0},        {"out", 63.0, false, false, 60.0},
      {"Ctrl+in", 60.0, true, true, 3200.0},  {"Ctrl+out", 3200.0, false, true, 60.0},
      {"in at max", 3200.0, true, false, 3200.0}, {"out at min", 0.0101, false, false, kZoomMin},
  };
  for (const TCase& c : cases) EXPECT_NEAR(StepZoom(c.Zoom, c.In, c.Ctrl, fit, max), c.Expected, 1e-9) << c.Name;
}

TEST(Zoom, NoGeometryGivesNoZoom) {
  // A zero length or zero bytes per second leaves nothing to compute: no zoom value, and a width
  // of 0.
  EXPECT_FALSE(FitZoom(600, 0, kBytesInSecond));
  EXPECT_FALSE(MaxZoom(kTenSeconds, 0));
  EXPECT_EQ(WaveWidth(0, 0, 60.0), 0);
}

// First case: the cursor at 400 px with the view scrolled to 100 is 300 px in; at 420 px after the
// zoom the scroll becomes 420 - 300 = 120.
TEST(Zoom, CursorKeepsItsPlaceOnScreen) {
  // Visible 300 px from the left edge: still 300 px from it after zooming in.
  EXPECT_EQ(ScrollAfterZoom(100, 600, 3200, 3360, 400, 420), 120);
  // Not visible: halfway along stays halfway along.
  EXPECT_EQ(ScrollAfterZoom(1300, 600, 3200, 6000, 50, 94), 2700);
  // Zooming out near the start does not scroll before 0, nor past the end.
  EXPECT_EQ(ScrollAfterZoom(10, 600, 3200, 700, 400, 87), 0);
  // The view shows 2600 to 3200 and the cursor at 3100 is 500 px in; 1937 - 500 = 1437 is past the
  // last scroll of 2000 - 600 = 1400, so it is held there.
  EXPECT_EQ(ScrollAfterZoom(2600, 600, 3200, 2000, 3100, 1937), 1400);
  EXPECT_EQ(ScrollAfterZoom(0, 600, 600, 630, 700, 735), 0) << "a waveform no wider than the box";
}

TEST(TimeScale, TicksEveryZoomPixelsWithLongerFifthsAndTenths) {
  // At 60 px per second ticks fall at 60, 120 ... 600; the fifth second's tick is 6 px long, the
  // tenth's 10, the others 3.
  const TTimeScaleLayout layout = LayoutTimeScale(60.0, 600, 0, 600, SixPerChar);
  ASSERT_EQ(layout.Ticks.size(), 10u);
  EXPECT_EQ(layout.Ticks[0].X, 60);
  EXPECT_EQ(layout.Ticks[0].Length, 3);
  EXPECT_EQ(layout.Ticks[4].Length, 6);
  EXPECT_EQ(layout.Ticks[9].X, 600);
  EXPECT_EQ(layout.Ticks[9].Length, 10);
  EXPECT_TRUE(layout.Texts.empty()) << "a text that would end outside the scale is not drawn";

  // Only the ticks within 300 to 400 are laid out: 300 and 360, while 420 lies beyond.
  const TTimeScaleLayout exposed = LayoutTimeScale(60.0, 1200, 300, 400, SixPerChar);
  ASSERT_EQ(exposed.Ticks.size(), 2u);
  EXPECT_EQ(exposed.Ticks[0].X, 300);
  EXPECT_EQ(exposed.Ticks[1].X, 360);
}

TEST(TimeScale, TextsKeepAGapAndShowHoursFromAnHour) {
  // One px a second: texts every 10 px are 30 px wide, so every 4th fits.
  const TTimeScaleLayout layout = LayoutTimeScale(1.0, 4000, 0, 4000, SixPerChar);
  ASSERT_GE(layout.Texts.size(), 3u);
  EXPECT_EQ(layout.Texts[0].X, 10);
  EXPECT_EQ(layout.Texts[0].Text, u"00:10");
  EXPECT_EQ(layout.Texts[1].X, 50);
  EXPECT_EQ(layout.Texts[2].Text, u"01:30");
  const auto hour =
      std::find_if(layout.Texts.begin(), layout.Texts.end(), [](const TScaleText& t) { return t.X > 3600; });
  ASSERT_NE(hour, layout.Texts.end());
  EXPECT_EQ(hour->Text, u"1:00:10");
  EXPECT_LE(layout.Texts.back().X + layout.Texts.back().Width, 4000);

  // Laid out from the start, an exposed part shows the same texts.
  const TTimeScaleLayout part = LayoutTimeScale(1.0, 4000, 45, 100, SixPerChar);
  ASSERT_EQ(part.Texts.size(), 2u);
  EXPECT_EQ(part.Texts[0].X, 50);
  EXPECT_EQ(part.Texts[1].X, 90);
  EXPECT_EQ(ScaleTimeText(-1), u"\u2013\u2013:\u2013\u2013");
}

TEST(TimeScale, CursorMarkShowsItsTimeBesideTheLine) {
  // Half of ten seconds at 60 px per second puts the line at 300 and its text 4 px to its right.
  const auto middle = LayoutCursorMark(kTenSeconds / 2, kTenSeconds, kBytesInSecond, 600, 60.0, 600, SixPerChar);
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->X, 300);
  EXPECT_EQ(middle->Text, u" 00:05 ");
  EXPECT_EQ(middle->TextX, 304);
  const auto end = LayoutCursorMark(kTenSeconds, kTenSeconds, kBytesInSecond, 600, 60.0, 600, SixPerChar);
  ASSERT_TRUE(end);
  // At 600, the right edge, the text moves left of the line and ends at 598.
  EXPECT_EQ(end->TextX + SixPerChar(end->Text), 598) << "left of the line at the right edge";
  EXPECT_FALSE(LayoutCursorMark(0, 0, 0, 600, 60.0, 600, SixPerChar));
}

TEST(Zoom, ButtonsAreEnabledWhileTheyCanStillChangeTheZoom) {
  struct TCase {
    const char* Name;
    double Zoom;
    int64_t FileLen;
    bool In, Out;
  };
  const TCase cases[] = {
      {"fitted", 60.0, kTenSeconds, true, true},
      {"at the maximum", 3200.0, kTenSeconds, false, true},
      {"at the minimum", kZoomMin, kTenSeconds, true, false},
      {"undecodable", 60.0, 0, false, false},
  };
  for (const TCase& c : cases) {
    const TZoomButtons b = ZoomButtonsEnabled(c.Zoom, c.FileLen, kBytesInSecond);
    EXPECT_EQ(b.In, c.In) << c.Name;
    EXPECT_EQ(b.Out, c.Out) << c.Name;
  }
}

TEST(Layout, TheTagPanelReturnsTo219WhenThePanelsNoLongerFit) {
  struct TCase {
    const char* Name;
    int Tag, Wave;  // px, as the splitter left them after the resize
    int Expected;
  };
  // The waveform panel's minimum is 470 px, the tag panel's 180 px.
  const TCase cases[] = {
      {"both fit: the tag panel keeps its width", 400, 471, 400},
      {"squeezed: back to 219", 380, 470, 219},
      {"no room for 219: the waveform keeps its 470", 200, 470, 200},
      {"never below the tag panel's own minimum", 150, 400, 180},
  };
  // After the two widths come the waveform's minimum 470, the default 219 and the tag panel's
  // minimum 180; with 200 + 470 there is no room for 219 beside 470, so the tag panel keeps 200.
  for (const TCase& c : cases) EXPECT_EQ(TagPanelWidthAfterResize(c.Tag, c.Wave, 470, 219, 180), c.Expected) << c.Name;
}

}  // namespace cs_view_test
