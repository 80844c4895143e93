#include "clipsmith/TimeScale_calc.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_printers.h"

namespace timescale_calc_test {

/// Six px per character, as a fixed-pitch font would measure.
int SixPerChar(const QString& text) { return int(text.size()) * 6; }

QString Seconds(int64_t n) {
  if (n >= 3600) return QString::asprintf("%lld:%.2lld:%.2lld", qlonglong(n / 3600), qlonglong(n / 60 % 60), qlonglong(n % 60));
  return QString::asprintf("%.2lld:%.2lld", qlonglong(n / 60), qlonglong(n % 60));
}

// Over zooms from a 60-minute file in 1000 px to a 10-second one in 32000
// px, and lengths of 10 s to 2 h: a label only at a 10th tick, never
// touching its neighbour or the cursor's box, always inside the ruler; a
// box only takes labels away; and where ten ticks are wider than a label
// and its gap, every 10th tick is labelled.
TEST(ScaleTexts, EveryLabelHasRoomAtAnyZoomAndLength) {
  const double zooms[] = {1000.0 / 3600, 0.5, 1, 2, 2.9, 3, 4, 5, 10, 40, 60.5, 3200};
  const int64_t lengths[] = {10, 60, 600, 3600, 7200};  // s
  for (const int offset : {0, 2}) {
    for (const double zoom : zooms) {
      for (const int64_t seconds : lengths) {
        const int width = int(std::min<double>(std::trunc(double(seconds) * zoom), 32000));
        const std::vector<TScaleText> free = LayoutScaleTexts(zoom, width, offset, Seconds, SixPerChar);
        const TScaleBox box{width / 3, width / 3 + 47};
        const std::vector<TScaleText> boxed = LayoutScaleTexts(zoom, width, offset, Seconds, SixPerChar, box);
        SCOPED_TRACE(testing::Message() << "zoom " << zoom << ", " << seconds << " s, offset " << offset);
        for (const std::vector<TScaleText>* texts : {&free, &boxed}) {
          for (size_t i = 0; i < texts->size(); ++i) {
            const TScaleText& t = (*texts)[i];
            const int64_t n = std::llround(double(t.X - offset) / zoom / 10) * 10;
            ASSERT_EQ(t.X, int64_t(std::trunc(double(n) * zoom)) + offset) << t.Text.toStdString();
            ASSERT_EQ(t.Text, Seconds(n));
            ASSERT_EQ(t.Width, SixPerChar(t.Text));
            ASSERT_LE(t.X + t.Width, width);
            if (i > 0) {
              ASSERT_GT(t.X, (*texts)[i - 1].X + (*texts)[i - 1].Width + kScaleTextGapPx) << i;
            }
          }
        }
        for (const TScaleText& t : boxed) {
          ASSERT_TRUE(t.X > box.Right + 1 + kScaleTextGapPx || t.X + t.Width + kScaleTextGapPx < box.Left)
              << t.X << " against the box " << box.Left << ".." << box.Right;
          ASSERT_TRUE(std::any_of(free.begin(), free.end(), [&t](const TScaleText& f) { return f.X == t.X; }))
              << "the box moved a label";
        }
        EXPECT_LE(boxed.size(), free.size());
        if (10 * zoom > SixPerChar(Seconds(seconds)) + kScaleTextGapPx + 1) {
          size_t fitting = 0;
          for (int64_t n = 10; std::trunc(n * zoom) + offset + SixPerChar(Seconds(n)) <= width; n += 10) ++fitting;
          EXPECT_EQ(free.size(), fitting) << "room for every one";
        }
      }
    }
  }
}

// At 3 px a second (three tracks in one window) labels 30 px wide, 30 px
// apart, would run into one another: every other one is drawn. The cursor's
// box takes the two it would touch.
TEST(ScaleTexts, CrowdedLabelsAndTheCursorsBox) {
  const std::vector<TScaleText> texts = LayoutScaleTexts(3, 250, 2, Seconds, SixPerChar);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].X, 32);
  EXPECT_EQ(texts[0].Text, u"00:10");
  EXPECT_EQ(texts[1].X, 92);
  EXPECT_EQ(texts[1].Text, u"00:30");
  EXPECT_EQ(texts[3].Text, u"01:10");
  // A box over 95..140 touches 00:30 (92..121); 00:50 at 152 keeps more than 5 px.
  const std::vector<TScaleText> boxed = LayoutScaleTexts(3, 250, 2, Seconds, SixPerChar, {95, 140});
  ASSERT_EQ(boxed.size(), 3u);
  EXPECT_EQ(boxed[0].X, 32);
  EXPECT_EQ(boxed[1].X, 152);
  EXPECT_EQ(LayoutScaleTexts(3, 250, 2, Seconds, SixPerChar, {95, 147}).size(), 2u) << "5 px from 00:50";
  EXPECT_TRUE(LayoutScaleTexts(0, 400, 0, Seconds, SixPerChar).empty());
  EXPECT_TRUE(LayoutScaleTexts(3, 0, 0, Seconds, SixPerChar).empty());
}

}  // namespace timescale_calc_test
