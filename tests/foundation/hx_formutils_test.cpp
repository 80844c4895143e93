/*
 * Tests the DPI, scaling and small layout helpers of hx_formutils. The FormUtils fixture swaps the
 * DPI sources for closures over its own fields, so a test sets the monitor DPI, counts how often
 * it is asked and moves a fake millisecond clock by hand. The same clock drives both the DPI cache
 * and the popup debounce.
 */
#include "foundation/widgets/hx_formutils.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "foundation/com_settings.h"
#include "support/test_printers.h"

namespace {

class FormUtils : public ::testing::Test {
protected:
  void SetUp() override { Install(96); }
  // The closures capture this, so an empty TDpiSources is installed before the fixture dies.
  void TearDown() override { SetDpiSources({}); }
  void Install(int dpi) {
    FDpi = dpi;
    TDpiSources s;
    // Each query is counted in FAsked, which lets a test see whether a value came from the cache.
    s.MonitorDPI = [this](QScreen*) {
      ++FAsked;
      return FDpi;
    };
    s.TickMs = [this] { return FNow; };
    s.MainForm = [] { return nullptr; };
    SetDpiSources(s);
  }
  int FDpi = 96;
  int FAsked = 0;
  int64_t FNow = 1000;
};

// The first read sees 144, so installing sources does not keep an older cached value. At exactly
// 30000 ms the cache still holds. One millisecond later the monitor is asked again and the new 120
// is seen.
TEST_F(FormUtils, DpiIsAskedOncePerThirtySeconds) {
  Install(144);
  EXPECT_EQ(GetCurrentDPI(), 144);
  FNow += 30000;
  EXPECT_EQ(GetCurrentDPI(), 144);
  EXPECT_EQ(FAsked, 1);
  FNow += 1;
  FDpi = 120;
  EXPECT_EQ(GetCurrentDPI(), 120);
  EXPECT_EQ(FAsked, 2);
}

// At 144 DPI the factor is 1.5: -12 gives -18, and 5 gives 7.5, rounded to 8. ScaleDPIFactor
// scales first and then multiplies: ScaleDPI(10) = 15, and 15 * 1.25 = 18.75, rounded to 19.
TEST_F(FormUtils, ScalingAtTheCurrentDpi) {
  Install(144);
  EXPECT_EQ(ScaleDPI(-12), -18);
  EXPECT_EQ(ScaleDPI(5), 8);  // 7.5 rounds away from zero
  EXPECT_EQ(ScaleDPIFactor(10, 1.25), 19);  // 18.75
  EXPECT_EQ(ScaleDPIFactor(1, 1.25), 2);   // ScaleDPI(1) = 2; 2.5 rounds to even
  TFormEx form(QStringLiteral("frmTest"));
  EXPECT_EQ(form.objectName(), QStringLiteral("frmTest"));
  form.SetScaleFactor(1.25);
  // DPISize also scales first: ScaleDPI(2) = 3, and 3 * 1.25 = 3.75, rounded to 4.
  EXPECT_EQ(form.DPISize(2), 4);  // 3 * 1.25 = 3.75

  TFontData a, b;
  a.Height = -12;
  b.Height = -16;
  // Heights stored at 96 DPI move to the current 144, a factor of 1.5.
  RescaleFonts({&a, &b}, 96);
  EXPECT_EQ(a.Height, -18);
  EXPECT_EQ(b.Height, -24);
  RescaleFonts({&a}, 144);  // same DPI: unchanged
  EXPECT_EQ(a.Height, -18);
  // A stored DPI of 0 is read as 96, so -24 becomes -24 * 1.5 = -36.
  RescaleFonts({&b}, 0);  // a damaged stored DPI reads as 96
  EXPECT_EQ(b.Height, -36);
}

TEST_F(FormUtils, MinutesLabel) {
  SetDurationUnitNames(QStringLiteral("d"), QStringLiteral("h"), QStringLiteral("m"));
  // Below an hour, and at zero, the label is hidden and emptied. Otherwise zero parts are left
  // out: 1500 = 1440 + 60 gives "1 d 1 h", and 1441 = 1440 + 1 gives "1 d 1 m".
  const std::tuple<int, bool, const char*> cases[] = {
      {45, false, ""},           {61, true, "(1 h 1 m)"},  {60, true, "(1 h)"},
      {1500, true, "(1 d 1 h)"}, {1441, true, "(1 d 1 m)"}, {0, false, ""},
  };
  QWidget parent;
  QLabel label(&parent);
  // The parent is shown so that isVisible reflects only the label's own hidden state.
  parent.show();
  for (const auto& [minutes, visible, text] : cases) {
    // "old" is set before each call to prove the text is cleared even when the label is hidden.
    label.setText(QStringLiteral("old"));
    FormatMinutesLabel(minutes, &label);
    EXPECT_EQ(label.isVisible(), visible) << minutes;
    EXPECT_EQ(label.text(), QString::fromLatin1(text)) << minutes;
  }
}

// The fake clock moves by hand: a call 99 ms after the last popup is refused, and one at 100 ms is
// shown.
TEST_F(FormUtils, PopupBelowEditIgnoresASecondCallWithin100Ms) {
  QLineEdit edit;
  QMenu menu;
  menu.addAction(QStringLiteral("x"));
  edit.show();
  EXPECT_TRUE(PopupMenuBelowEdit(&edit, &menu));
  menu.hide();
  FNow += 99;
  EXPECT_FALSE(PopupMenuBelowEdit(&edit, &menu));
  FNow += 1;
  EXPECT_TRUE(PopupMenuBelowEdit(&edit, &menu));
  menu.hide();
}

TEST_F(FormUtils, ControlGroupsAndCaptions) {
  QWidget form;
  auto* a = new QWidget(&form);
  auto* b = new QWidget(&form);
  auto* c = new QWidget(&form);
  a->move(10, 5);
  b->move(30, 6);
  c->move(25, 7);
  // The leftmost control, a at x=10, moves to 100 and the others keep their offsets: b 30-10=20
  // goes to 120, and c 25-10=15 goes to 115. The y values are untouched.
  MoveControlsGroup({a, b, c}, 100);
  EXPECT_EQ(a->pos(), QPoint(100, 5));
  EXPECT_EQ(b->pos(), QPoint(120, 6));
  EXPECT_EQ(c->pos(), QPoint(115, 7));

  auto* empty = new QPushButton(&form);
  empty->setToolTip(QStringLiteral("Add"));
  auto* named = new QPushButton(QStringLiteral("Keep"), &form);
  named->setToolTip(QStringLiteral("Other"));
  // Only a button with empty text takes its tooltip as caption. A button that already has text
  // keeps it.
  SetButtonCaptionsFromHints(&form);
  EXPECT_EQ(empty->text(), QStringLiteral("Add"));
  EXPECT_EQ(named->text(), QStringLiteral("Keep"));
}

}  // namespace
