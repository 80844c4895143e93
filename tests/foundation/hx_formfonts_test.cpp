/*
 * Checks the form font, label and drag-scroll helpers with real Qt widgets. SetFormFont moves a
 * form or frame to a new font while each control keeps its size offset and extra styles.
 * ApplySecondaryFormSettings takes its font and scale from a profile. MakeLabelsAccessible adds
 * focusable copies of labels, and TAutoScrollTimer scrolls a list while a drag lasts. Each form
 * lives on the stack and owns its child widgets, so Qt deletes them with it.
 */
#include "foundation/widgets/hx_formfonts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "support/test_printers.h"

namespace {

// Sizes are set in pixels rather than points, so the expected sizes compare as exact integers
// whatever the screen DPI.
QFont Pixels(const QString& family, int px, bool bold = false) {
  QFont f(family);
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

TEST(FormFont, ControlsKeepTheirDifferenceAndExtraStyles) {
  QDialog form;
  form.setFont(Pixels(QStringLiteral("Arial"), 12));
  auto* title = new QLabel(QStringLiteral("Title"), &form);
  title->setFont(Pixels(QStringLiteral("Arial"), 16, true));  // +4 px, bold beyond the form
  auto* code = new QLabel(QStringLiteral("x"), &form);
  code->setFont(Pixels(QStringLiteral("Courier"), 10));  // another family
  auto* plain = new QPushButton(QStringLiteral("OK"), &form);  // follows the form

  // Not forced, so only controls in the form's family take the new family. The title keeps its +4
  // offset (16 against 12) and its bold, giving 14 + 4 = 18. The Courier label keeps its family.
  SetFormFont(&form, Pixels(QStringLiteral("Verdana"), 14), false);
  EXPECT_EQ(form.font().family(), QStringLiteral("Verdana"));
  EXPECT_EQ(title->font().family(), QStringLiteral("Verdana"));
  EXPECT_EQ(title->font().pixelSize(), 18);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(code->font().family(), QStringLiteral("Courier")) << "other families need force";
  EXPECT_EQ(plain->font().pixelSize(), 14);

  // With force on, other families follow too. The offset is taken against the form's font at the
  // time of the call, so the code label's 10 against 14 gives -4, and 12 - 4 = 8.
  SetFormFont(&form, Pixels(QStringLiteral("Tahoma"), 12), true);
  EXPECT_EQ(code->font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(code->font().pixelSize(), 8);  // 10 against the form's 14 before
}

TEST(FormFont, OnlyFormsAndFramesTakeAFont) {
  QDialog form;
  auto* button = new QPushButton(&form);
  try {
    // A push button is neither a form nor a frame, so the call must throw before touching any
    // font.
    SetFormFont(button, QFont(), false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("SetFormFont: component type is not valid"));
  }
  auto* frame = new TFrameBase(&form);
  EXPECT_NO_THROW(SetFormFont(frame, Pixels(QStringLiteral("Arial"), 11), false));
}

// The aux font's height magnitude 10 and the form's 200x100 size are both scaled by 150 percent,
// giving 15 px and 300x150. The form's own Segoe UI family is replaced.
TEST(FormFont, SecondaryFormTakesTheAuxFontAndScale) {
  TProfile profile;
  profile.AuxFont.Name = QStringLiteral("Verdana");
  profile.AuxFont.Height = -10;
  profile.SecondaryFormScalePercent = 150;
  QDialog form;
  form.resize(200, 100);
  form.setFont(Pixels(QStringLiteral("Segoe UI"), 12));
  ApplySecondaryFormSettings(&form, &profile);
  EXPECT_EQ(form.font().family(), QStringLiteral("Verdana"));
  EXPECT_EQ(form.font().pixelSize(), 15);
  EXPECT_EQ(form.size(), QSize(300, 150));
  ApplySecondaryFormSettings(&form, nullptr);  // no profile: nothing changes
  EXPECT_EQ(form.font().pixelSize(), 15);
}

// The copy is named after the original with "_st" appended and keeps its text and geometry. It can
// take focus, while the original is hidden. Two labels in all show that the second pass made no
// copy of the copy.
TEST(AccessibleLabels, EachLabelGetsAFocusableCopy) {
  QDialog form;
  auto* label = new QLabel(QStringLiteral("Name:"), &form);
  label->setObjectName(QStringLiteral("lbName"));
  label->setGeometry(5, 6, 70, 20);
  MakeLabelsAccessible(&form);
  MakeLabelsAccessible(&form);  // a second pass copies nothing twice
  const QList<QLabel*> labels = form.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  QLabel* copy = form.findChild<QLabel*>(QStringLiteral("lbName_st"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QStringLiteral("Name:"));
  EXPECT_EQ(copy->geometry(), QRect(5, 6, 70, 20));
  EXPECT_NE(copy->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(label->isHidden());
}

// The timer reads the drag state and the global pointer position through the two callbacks, and
// Tick is called by hand instead of waiting for a timer.
TEST(AutoScroll, ScrollsNearTheEdgesWhileDraggingAndEndsAfter) {
  QListWidget list;
  for (int i = 0; i < 200; ++i) list.addItem(QString::number(i));
  list.resize(200, 300);
  list.show();
  bool dragging = true;
  QPoint pointer;
  auto* timer = new TAutoScrollTimer(&list, {[&] { return dragging; }, [&] { return pointer; }});
  QScrollBar* bar = list.verticalScrollBar();
  bar->setValue(50);
  const QWidget* view = list.viewport();
  // Five pixels above the viewport's bottom edge counts as near the edge, so the list scrolls
  // down.
  pointer = view->mapToGlobal(QPoint(10, view->height() - 5));
  timer->Tick();
  EXPECT_GT(bar->value(), 50);
  const int down = bar->value();
  pointer = view->mapToGlobal(QPoint(10, 5));
  timer->Tick();
  EXPECT_LT(bar->value(), down);
  const int up = bar->value();
  pointer = view->mapToGlobal(QPoint(10, view->height() / 2));
  timer->Tick();
  EXPECT_EQ(bar->value(), up) << "the middle does not scroll";

  // Once the drag ends, Tick schedules the timer for deferred deletion. Sending the posted
  // DeferredDelete events runs that deletion now, and the QPointer turns null when it happens.
  QPointer<TAutoScrollTimer> guard(timer);
  dragging = false;
  timer->Tick();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

}  // namespace
