/*
 * Exercises the TAudioPaint widget through real Qt painting and mouse events: a fixture gives it a
 * ten-second file's geometry and peaks, grabs it into an RGB32 image and checks pixels at
 * coordinates derived from that geometry. Synthetic press, move and release events then drive
 * hovering, label dragging, handle dragging and cursor placement, and signal connections check
 * what each signal sees when it is emitted. Stored colours are 0xBBGGRR, so the default line
 * colour 0x800000 appears as qRgb(0, 0, 0x80). Handle tests need a grab first, because painting
 * places the handles. The Renders test writes PNGs only when rendering is requested.
 */
#include "clipsmith/widgets/AudioPaint.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>
#include <QSignalSpy>

#include "support/render_png.h"
#include "support/test_printers.h"

namespace {

constexpr int kW = 400;
constexpr int kH = 200;
// The centre line's row, 100; waveform heights and the 0 dB lines are measured from it.
constexpr int kMid = kH / 2;

// A painter with a file of ten seconds of 44.1 kHz stereo float whose peaks
// are at half scale in the first half and silent in the second.
struct Painter {
  TAudioPaint w;
  Painter() {
    w.resize(kW, kH);
    // 3528000 bytes at 352800 per second is ten seconds, so on 400 px one pixel is 8820 bytes, or
    // 25 ms.
    w.FileLen = 3528000;
    w.BytesInSecond = 352800;
    w.MaxFileData = 0.5f;
    // 441000 peaks: the first 220500 (left half) are 8192, half of the 16384 that PeakHeightPx
    // treats as full scale; the rest are silent.
    w.FileData.assign(441000, 0);
    std::fill(w.FileData.begin(), w.FileData.begin() + 220500, int16_t(8192));
    // Without DataReady only the background and centre line are painted, as the BeforeData test
    // checks.
    w.DataReady = true;
    w.NeedRepaint();
  }
  TAPLabel* AddLabel(const QString& caption, int64_t posMs, TColor color = 0x008000) {
    w.Labels.push_back(std::make_unique<TAPLabel>());
    TAPLabel* l = w.Labels.back().get();
    l->Caption = caption;
    l->Pos = posMs;
    // The caption box's top row; pixel (203, 13) in the label test falls inside it.
    l->YPos = 10;
    l->BackColor = color;
    return l;
  }
  // Converting to RGB32 gives every pixel full alpha, so it compares equal to qRgb values.
  QImage Grab() { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

void Send(QWidget& w, QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent ev(type, QPointF(x, y), w.mapToGlobal(QPointF(x, y)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&w, &ev);
}
void Move(QWidget& w, int x, int y, bool pressed = false) {
  // A pressed move reports LeftButton in the held buttons, which is what makes it a drag rather
  // than a hover.
  Send(w, QEvent::MouseMove, x, y, Qt::NoButton, pressed ? Qt::LeftButton : Qt::NoButton);
}
void Press(QWidget& w, int x, int y) { Send(w, QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton); }
void Release(QWidget& w, int x, int y) { Send(w, QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton); }

TEST(AudioPaint, Defaults) {
  TAudioPaint w;
  EXPECT_EQ(w.ColorBack(), 0xFFFFFF);
  EXPECT_EQ(w.ColorLine(), 0x800000);
  EXPECT_EQ(w.ColorCursor(), 0);
  EXPECT_EQ(w.ColorFade(), 0);
  EXPECT_EQ(w.ColorHighLevel(), 0x0000E6);
  EXPECT_TRUE(w.ShowCursor());
  EXPECT_FALSE(w.ShowIntro());
  EXPECT_FALSE(w.ShowZeroLevel());
  EXPECT_TRUE(w.AllowLabelDrag());
  EXPECT_EQ(w.PosStart(), -1);
  EXPECT_EQ(w.PosFadeIn(), -1);
  EXPECT_EQ(w.PosFadeOut(), -1);
  EXPECT_EQ(w.PosEnd(), -1);
  EXPECT_EQ(w.LevelChange(), 0);
  EXPECT_EQ(w.HoverLabel(), -1);
  EXPECT_EQ(w.HoverPoint(), -1);
  EXPECT_FALSE(w.DataReady);
  EXPECT_TRUE(w.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(AudioPaint, WidthAndLeftRoundHalvesToEvenAndFollowTheGeometry) {
  TAudioPaint w;
  w.resize(100, 50);
  // Rounds half to even: 200.6 gives 201, 200.5 gives 200, and 12.5 below gives 12.
  w.SetWidthF(200.6);
  EXPECT_EQ(w.WidthF(), 201);
  EXPECT_EQ(w.width(), 201);
  w.SetWidthF(200.5);
  EXPECT_EQ(w.WidthF(), 200);
  EXPECT_EQ(w.width(), 200);
  w.SetLeftF(12.5);
  EXPECT_EQ(w.LeftF(), 12);
  EXPECT_EQ(w.x(), 12);
  w.resize(333, 50);  // a change made elsewhere
  // The resize event is delivered here, and WidthF follows the widget's real width.
  QApplication::processEvents();
  EXPECT_EQ(w.WidthF(), 333);
}

TEST(AudioPaint, BeforeDataOnlyBackgroundAndCentreLine) {
  TAudioPaint w;
  w.resize(kW, kH);
  w.FileData.assign(1000, 16000);  // not ready: must not be drawn
  w.FileLen = 3528000;
  w.BytesInSecond = 352800;
  w.SetCursorPos(1764000);
  const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb back = qRgb(255, 255, 255);
  // BrightenColor(0x800000) is 0x9A0000, which appears as blue 0x9A.
  const QRgb centre = qRgb(0, 0, 0x9A);  // navy brightened by 20 %
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (img.pixel(x, y) != (y == kMid ? centre : back)) ++wrong;
  EXPECT_EQ(wrong, 0);
  // A click does not move the cursor.
  Press(w, 10, 10);
  Release(w, 10, 10);
  EXPECT_EQ(w.CursorPos(), 1764000);
}

TEST(AudioPaint, WaveformCursorAndEmptyData) {
  Painter p;
  // 2646000 bytes is three quarters of the file; CursorPosToPx maps it to 2646000 x 400 / 3528000
  // = 300.
  p.w.SetCursorPos(3528000 * 3 / 4);
  const QImage img = p.Grab();
  const QRgb line = qRgb(0, 0, 0x80);
  const QRgb back = qRgb(255, 255, 255);
  // Half scale is 43 px each side of the centre in the first half.
  EXPECT_EQ(img.pixel(100, kMid - 40), line);
  EXPECT_EQ(img.pixel(100, kMid + 40), line);
  EXPECT_EQ(img.pixel(100, kMid - 44), back);
  EXPECT_EQ(img.pixel(100, kMid + 45), back);
  EXPECT_EQ(img.pixel(320, kMid - 10), back) << "silence is flat";
  EXPECT_EQ(img.pixel(320, kMid), qRgb(0, 0, 0x9A));
  EXPECT_EQ(img.pixel(299, 20), qRgb(0, 0, 0)) << "the cursor at three quarters";

  // Ready without peaks: a flat line, no cursor, nothing read out of range.
  TAudioPaint empty;
  empty.resize(kW, kH);
  empty.DataReady = true;
  const QImage flat = empty.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(flat.pixel(10, kMid - 1), back);
  EXPECT_EQ(flat.pixel(10, kMid), qRgb(0, 0, 0x9A));
  EXPECT_EQ(flat.pixel(10, kMid + 1), back);
}

TEST(AudioPaint, ZeroDbLinesTellWhenTheLevelChangeClips) {
  // ZeroLevelOffsetPx(200) is 86, the distance of each 0 dB line from the centre.
  const int d = ZeroLevelOffsetPx(kH);
  struct Case {
    float maxFileData;
    QRgb expected;
  };
  // At +6 dB a maximum of 0.6 clips, so the lines take the high-level colour 0x0000E6; at 0.5 it
  // does not, and they take a different colour.
  for (const Case& c : {Case{0.6f, qRgb(0xE6, 0, 0)}, Case{0.5f, qRgb(0x91, 0xB1, 0xFF)}}) {
    Painter p;
    p.w.MaxFileData = c.maxFileData;
    p.w.SetShowZeroLevel(true);
    p.w.SetLevelChange(6);
    const QImage img = p.Grab();
    EXPECT_EQ(img.pixel(350, kMid - d), c.expected) << c.maxFileData;
    EXPECT_EQ(img.pixel(350, kMid + d), c.expected) << c.maxFileData;
    // +6 dB doubles the half-scale peaks up to the lines.
    EXPECT_EQ(img.pixel(100, kMid - d + 2), qRgb(0, 0, 0x80));
  }
}

TEST(AudioPaint, LabelsDrawnAndDraggedWithinTheFile) {
  Painter p;
  // Pos -1 means not set: this label, index 0, is neither drawn nor hoverable, and the cue is
  // index 1.
  TAPLabel* hidden = p.AddLabel(QStringLiteral("Off"), -1);
  TAPLabel* cue = p.AddLabel(QStringLiteral("Cue"), 5000, 0x0000FF);
  const QImage img = p.Grab();
  // 5000 ms of 10000 puts the marker at x 200; its colour 0x0000FF appears as red.
  EXPECT_EQ(img.pixel(200, 150), qRgb(0xFF, 0, 0)) << "the marker line at 5 s";
  EXPECT_EQ(img.pixel(203, 13), qRgb(0xFF, 0, 0)) << "the box right of the line";

  QSignalSpy moves(&p.w, &TAudioPaint::OnMouseMove);
  Move(p.w, 202, 50);
  EXPECT_EQ(p.w.HoverLabel(), 1) << "the label with Pos -1 is not hoverable";
  int64_t posSeen = -2;
  bool draggingSeen = false;
  QObject::connect(&p.w, &TAudioPaint::OnMouseMove, [&] { posSeen = cue->Pos; });
  QObject::connect(&p.w, &TAudioPaint::OnMouseUp, [&] { draggingSeen = p.w.Dragging(); });
  Press(p.w, 202, 50);
  EXPECT_EQ(p.w.CursorPos(), 0) << "a press on a label does not move the cursor";
  // x 1000 lies past the 400 px width; DragLabelMs clamps it to the length, 10000 ms, and -30 to
  // 0, while x 100 gives 100 x 25 = 2500 ms.
  Move(p.w, 1000, 50, true);
  EXPECT_EQ(cue->Pos, 10000) << "past the right end: the length in ms";
  EXPECT_EQ(posSeen, 10000) << "OnMouseMove sees the new position";
  Move(p.w, -30, 50, true);
  EXPECT_EQ(cue->Pos, 0);
  Move(p.w, 100, 50, true);
  EXPECT_EQ(cue->Pos, 2500);
  Release(p.w, 100, 50);
  // OnMouseUp is emitted before the drag flag is cleared.
  EXPECT_TRUE(draggingSeen) << "OnMouseUp still sees the drag";
  EXPECT_FALSE(p.w.Dragging());
  EXPECT_EQ(hidden->Pos, -1);

  // A later move to empty space clears the hover, and a press moves the cursor.
  QSignalSpy downs(&p.w, &TAudioPaint::OnMouseDown);
  int64_t cursorSeen = -1;
  QObject::connect(&p.w, &TAudioPaint::OnMouseDown, [&] { cursorSeen = p.w.CursorPos(); });
  Move(p.w, 300, 50);
  EXPECT_EQ(p.w.HoverLabel(), -1);
  Press(p.w, 300, 50);
  // x 300 maps to 300 x 8820 = 2646000 bytes; OnMouseDown is emitted after the cursor moves.
  EXPECT_EQ(p.w.CursorPos(), 2646000);
  EXPECT_EQ(cursorSeen, 2646000) << "OnMouseDown sees the new cursor";
  EXPECT_EQ(downs.count(), 1);
}

TEST(AudioPaint, NoLabelHoverOrDragWithoutGeometry) {
  Painter p;
  TAPLabel* cue = p.AddLabel(QStringLiteral("Cue"), 0);
  // With zero length and rate no pixel maps to a position, so neither hover nor drag may change
  // the label.
  p.w.FileLen = 0;
  p.w.BytesInSecond = 0;
  p.w.FileData.clear();
  Move(p.w, 0, 50);
  EXPECT_EQ(p.w.HoverLabel(), -1);
  Press(p.w, 0, 50);
  Move(p.w, 200, 50, true);
  Release(p.w, 200, 50);
  EXPECT_EQ(cue->Pos, 0);
}

// Blendry's way: handles dragged, labels not.
struct Lane : Painter {
  Lane() {
    w.SetAllowLabelDrag(false);
    w.SetShowIntro(true);
    // Bytes to x: 352800 / 3528000 x 400 = 40; the other handles follow the same way.
    w.SetPosStart(352800);       // 1 s: x 40
    w.SetPosFadeIn(705600);      // 2 s: x 80
    w.SetPosFadeOut(2822400);    // 8 s: x 318.4
    w.SetPosEnd(3175200);        // 9 s: x 359.1
    w.grab();                    // places the handles
  }
  void Drag(int handle, int toX) {
    const QPointF pt = w.HandlePoints()[size_t(handle)];
    // A handle point is its top-left corner, 3 px left of and above its position, so adding 3
    // lands on the position itself.
    const int x = int(pt.x()) + 3, y = int(pt.y()) + 3;
    Move(w, x, y);
    // ASSERT_EQ here ends only this helper, not the calling test.
    ASSERT_EQ(w.HoverPoint(), handle);
    Press(w, x, y);
    Move(w, toX, y, true);
    Release(w, toX, y);
  }
};

TEST(AudioPaint, HandlesDragWithTheirClamps) {
  Lane lane;
  const auto& pts = lane.w.HandlePoints();
  EXPECT_DOUBLE_EQ(pts[0].x(), 40 - 3);
  EXPECT_DOUBLE_EQ(pts[0].y(), kMid - 3);
  // The fade-in handle sits on the top edge, unlike the start handle on the centre line.
  EXPECT_DOUBLE_EQ(pts[1].y(), 0);
  // x 10 is 88200 bytes, left of start, so DragHandle sets fade-in to start.
  lane.Drag(1, 10);
  EXPECT_EQ(lane.w.PosFadeIn(), 352800) << "fade-in left of start becomes start";
  lane.w.grab();
  lane.Drag(3, 1000);
  EXPECT_EQ(lane.w.PosEnd(), 3528000) << "end past the right edge stops at the length";
  lane.w.grab();
  // x -50 clamps the end to 0, and fade-out, which lay after it, is carried down to 0 as well.
  lane.Drag(3, -50);
  EXPECT_EQ(lane.w.PosEnd(), 0) << "end off the left edge stops at 0, never -1";
  EXPECT_EQ(lane.w.PosFadeOut(), 0);

  // With label dragging on (Clipsmith) a handle is hovered but never moves.
  Lane clip;
  // With label dragging on, hovering still finds the handle but the press neither moves it nor the
  // cursor.
  clip.w.SetAllowLabelDrag(true);
  clip.Drag(0, 200);
  EXPECT_EQ(clip.w.PosStart(), 352800);
  EXPECT_EQ(clip.w.CursorPos(), 0) << "nor does the press move the cursor";
}

TEST(AudioPaint, Renders) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  for (bool dark : {false, true}) {
    QScrollArea area;
    area.resize(900, 260);
    auto* w = new TAudioPaint;
    area.setWidget(w);
    w->resize(2400, 200);
    // A minute of tone swelling in and out, with a loud passage.
    const int n = 60 * 11025;
    w->FileData.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      const double t = double(i) / 11025;
      double a = 0.25 + 0.2 * std::sin(t * 0.7) + 0.1 * std::sin(t * 13.1) * std::sin(t * 2.3);
      // Six seconds at 1.05, above full scale, so the 0 dB lines show clipping.
      if (t > 20 && t < 26) a = 1.05;
      w->FileData[size_t(i)] = int16_t(std::clamp(a, 0.0, 1.99) * 16384);
    }
    // n x 32 = 21168000 bytes, which at 352800 per second is the same 60 s as the peaks.
    w->FileLen = int64_t(n) * 32;
    w->BytesInSecond = 352800;
    w->MaxFileData = 1.05f;
    w->DataReady = true;
    w->SetShowZeroLevel(true);
    w->SetShowIntro(true);
    w->SetAllowLabelDrag(false);
    w->SetPosStart(352800 * 2);
    w->SetPosFadeIn(352800 * 5);
    w->SetPosFadeOut(352800 * 50);
    w->SetPosEnd(352800 * 58);
    w->SetCursorPos(352800 * 12);
    const char* names[] = {"Cue in", "Intro", "Mix", "Cue out"};
    const int64_t at[] = {1000, 8000, 22000, 59800};
    for (int i = 0; i < 4; ++i) {
      w->Labels.push_back(std::make_unique<TAPLabel>());
      w->Labels.back()->Caption = QString::fromLatin1(names[i]);
      w->Labels.back()->Pos = at[i];
      // Captions are staggered 14 px apart so neighbouring boxes do not cover each other.
      w->Labels.back()->YPos = 4 + 14 * i;
      w->Labels.back()->BackColor = i % 2 ? 0x0080FF : 0x008000;
    }
    if (dark) {
      w->SetColorBack(0x302820);
      w->SetColorLine(0xE0B070);
      w->SetColorCursor(0xFFFFFF);
      w->SetColorFade(0x40C0FF);
    }
    w->NeedRepaint();
    RenderToPng(&area, dark ? QStringLiteral("audiopaint-dark") : QStringLiteral("audiopaint"));
  }
}

}  // namespace
