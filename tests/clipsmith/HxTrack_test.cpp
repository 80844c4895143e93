/*
 * Drives the slider THxTrack and the framed panel THxPanel through their setters, through
 * synthetic mouse and wheel events, and through the pixels of grabbed images. The track checks
 * cover the 0..999 range and its change handler, the mapping of clicks, drags and wheel notches to
 * positions, and the blue drawing used before pictures are loaded. The panel check covers which
 * frame edges are drawn and shows that an OnPaint handler replaces the default drawing.
 */
#include "clipsmith/widgets/HxTrack.h"

#include <gtest/gtest.h>

#include <QTest>

#include "clipsmith/widgets/HxPanel.h"

namespace HxTrack_test {

TEST(HxTrack, PositionIsLimitedAfterItIsCompared) {
  THxTrack t;
  int fired = 0;
  t.OnPosChange = [&](QObject*) { ++fired; };
  // The handler fires whenever the requested value differs from the stored one, and the value is
  // limited only after that comparison. So a second 1000 fires again against the stored 999, and
  // only 999 itself stays silent.
  t.SetPosition(1000);
  EXPECT_EQ(t.Position(), 999);
  EXPECT_EQ(fired, 1);
  t.SetPosition(1000);
  EXPECT_EQ(fired, 2) << "1000 differs from the 999 stored";
  t.SetPosition(999);
  EXPECT_EQ(fired, 2);
  t.SetPosition(-5);
  EXPECT_EQ(t.Position(), 0);
}

TEST(HxTrack, MouseAndWheelMoveTheKnob) {
  THxTrack t;
  t.LoadPictures();
  ASSERT_FALSE(t.ImgSlider().isNull()) << "the program's pictures";
  // The track is made exactly 100 px wider than its knob, so the knob centre travels 100 px and
  // each pixel stands for about 10 units. A press 50 px past half the knob therefore gives 500.
  const int knob = t.ImgSlider().width();
  t.resize(100 + knob, 16);
  QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(knob / 2 + 50, 8));
  EXPECT_EQ(t.Position(), 500);
  // While the button is held, a move to 25 px past half the knob drags the position to 250. After
  // the release, a move to 90 px changes nothing.
  QTest::mouseMove(&t, QPoint(knob / 2 + 25, 8));
  EXPECT_EQ(t.Position(), 250) << "dragging";
  QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(knob / 2 + 25, 8));
  QTest::mouseMove(&t, QPoint(knob / 2 + 90, 8));
  EXPECT_EQ(t.Position(), 250) << "released";

  // One notch (angle delta 120) up adds 50, taking 250 to 300. Two notches down take off 100,
  // giving 200.
  QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(&t, &up);
  EXPECT_EQ(t.Position(), 300);
  QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(&t, &down);
  QApplication::sendEvent(&t, &down);
  EXPECT_EQ(t.Position(), 200);

  // A control no wider than its knob cannot slide, and must not divide by 0.
  t.resize(knob, 16);
  QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(3, 8));
  EXPECT_EQ(t.Position(), 200);
}

TEST(HxTrack, WithoutPicturesItIsBlue) {
  THxTrack t;
  // The image is grabbed before LoadPictures, so the widget is drawn without pictures at its
  // default size. After loading, the corner pixel is no longer pure blue.
  const QImage image = t.grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(50, 8), QColor(0, 0, 255));
  t.LoadPictures();
  EXPECT_NE(t.grab().toImage().pixelColor(2, 1), QColor(0, 0, 255));
}

TEST(HxPanel, FrameAllRoundOrWithoutItsTop) {
  THxPanel panel;
  // At 40x30 with the frame all round, the top row, the left column and the bottom row are red.
  // Turning the top off clears the top row but keeps the right column and the bottom row.
  panel.resize(40, 30);
  panel.SetFrameColor(Qt::red);
  QImage image = panel.grab().toImage();
  EXPECT_EQ(image.pixelColor(20, 0), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(0, 15), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(20, 29), QColor(Qt::red));
  panel.SetFrameTop(false);
  image = panel.grab().toImage();
  EXPECT_NE(image.pixelColor(20, 0), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(39, 15), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(20, 29), QColor(Qt::red));

  bool painted = false;
  // Once a handler is set it is called on paint, and the bottom row is no longer red, so the frame
  // is not drawn on top of the handler's painting.
  panel.OnPaint = [&](QPainter&) { painted = true; };
  image = panel.grab().toImage();
  EXPECT_TRUE(painted);
  EXPECT_NE(image.pixelColor(20, 29), QColor(Qt::red)) << "the handler paints alone";
}

}  // namespace HxTrack_test
