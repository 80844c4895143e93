/*
 * Checks the accessibility layer of the program's own edit, memo, number box, combo box and track
 * bar. Each reports a name, description, role and value through QAccessibleInterface with no child
 * objects, while Qt's own text and value interfaces keep working on it. A control's AccessibleName
 * and AccessibleDescription fields feed the Name and Description texts. An associated label, set
 * with SetAssociateLabel, takes over the name until it is cleared or destroyed. The track bar
 * passes its value text through OnGetAccessibleValue, and the focus, editable and screen-rectangle
 * states follow the live widget.
 */
#include "foundation/widgets/HxAccessibleControls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleValueInterface>
#include <QApplication>

#include "support/test_printers.h"

namespace hxaccessiblecontrols_test {

namespace {

// Asks Qt for the widget's accessible interface; every check reads through this, so the tests see
// what an assistive reader would see.
QAccessibleInterface* Face(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

/// A form with one control of each kind, each holding a value.
struct TControlForm {
  // Parent of all five controls, so Qt frees them when the struct goes out of scope.
  QWidget Form;
  THxEdit* Edit = new THxEdit(&Form);
  THxMemo* Memo = new THxMemo(&Form);
  THxNumberBox* Number = new THxNumberBox(&Form);
  THxComboBox* Combo = new THxComboBox(&Form);
  THxTrackBar* Bar = new THxTrackBar(&Form);
  // Puts a known value in each control, and the expected Value texts below come from these: the
  // combo's index 1 reads as "Exclude", and the bar's 75 within 0..200 reads as "75".
  TControlForm() {
    Edit->setText(QStringLiteral("Abba"));
    Memo->setPlainText(QStringLiteral("two\nlines"));
    Number->setRange(0, 99);
    Number->setValue(12);
    Combo->addItems({"Include", "Exclude"});
    Combo->setCurrentIndex(1);
    Bar->setRange(0, 200);
    Bar->setValue(75);
  }
};

TEST(AccessibleControls, EachControlReportsNameRoleValueAndNoChildren) {
  TControlForm f;
  auto* label = new QLabel(QStringLiteral("Artist"), &f.Form);
  THxEdit* edit = f.Edit;
  THxMemo* memo = f.Memo;
  THxNumberBox* number = f.Number;
  THxComboBox* combo = f.Combo;
  THxTrackBar* bar = f.Bar;

  // Control and Info point at the same object through two bases, so one case can set the info
  // fields and also query the widget.
  struct TCase {
    QWidget* Control;
    THxAccessibleInfo* Info;
    QAccessible::Role Role;
    int RoleNumber;
    const char* Value;
  };
  const TCase cases[] = {
      {edit, edit, QAccessible::EditableText, 42, "Abba"},
      {memo, memo, QAccessible::EditableText, 42, "two\nlines"},
      {number, number, QAccessible::EditableText, 42, "12"},
      {combo, combo, QAccessible::ComboBox, 46, "Exclude"},
      {bar, bar, QAccessible::Slider, 51, "75"},
  };
  for (const TCase& c : cases) {
    const char* cls = c.Control->metaObject()->className();
    c.Info->AccessibleName = QStringLiteral("Own name");
    c.Info->AccessibleDescription = QStringLiteral("What it does");
    QAccessibleInterface* a = Face(c.Control);
    ASSERT_NE(a, nullptr) << cls;
    EXPECT_EQ(a->role(), c.Role) << cls;
    // The numeric check pins the role's integer value as well as its enum name.
    EXPECT_EQ(int(a->role()), c.RoleNumber) << cls;
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Own name")) << cls;
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("What it does")) << cls;
    EXPECT_EQ(a->text(QAccessible::Value), QString::fromUtf8(c.Value)) << cls;
    // The combo box has a popup list inside, yet the interface reports no children, so index 0 and
    // index 1 both give nullptr.
    EXPECT_EQ(a->childCount(), 0) << cls;
    EXPECT_EQ(a->child(0), nullptr) << cls;
    EXPECT_EQ(a->child(1), nullptr) << cls;
    EXPECT_EQ(a->focusChild(), nullptr) << cls;
    EXPECT_TRUE(a->text(QAccessible::Help).isEmpty()) << cls;
    // The label beside it names it, over the own name.
    c.Info->SetAssociateLabel(label);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Artist")) << cls;
    // The label is shared by all cases, so it is detached before the next control takes it.
    c.Info->SetAssociateLabel(nullptr);
  }
}

// A reader reviews a control's text through Qt's own text interface: it
// stays beside the name and role the control reports.
TEST(AccessibleControls, QtsOwnTextAndValueInterfacesStay) {
  TControlForm f;
  THxEdit* edit = f.Edit;
  // A two-word text and a caret at offset 4, between "Abba" and the space, give the caret and word
  // checks below known answers.
  edit->setText(QStringLiteral("Abba Gold"));
  edit->setCursorPosition(4);
  THxMemo* memo = f.Memo;
  THxNumberBox* number = f.Number;
  THxComboBox* combo = f.Combo;
  // An editable combo holds an inner line edit, yet the text interface still answers for the combo
  // itself with the current item "Exclude".
  combo->setEditable(true);

  struct TCase {
    QWidget* Control;
    THxAccessibleInfo* Info;
    QString Text;
  };
  const TCase cases[] = {{edit, edit, QStringLiteral("Abba Gold")},
                         {memo, memo, QStringLiteral("two\nlines")},
                         {number, number, QStringLiteral("12")},
                         {combo, combo, QStringLiteral("Exclude")}};
  for (const TCase& c : cases) {
    const char* cls = c.Control->metaObject()->className();
    c.Info->AccessibleName = QStringLiteral("Own name");
    QAccessibleInterface* a = Face(c.Control);
    ASSERT_NE(a, nullptr) << cls;
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Own name")) << cls;
    QAccessibleTextInterface* text = a->textInterface();
    ASSERT_NE(text, nullptr) << cls;
    // characterCount must match QString::size, so the memo's "two\nlines" gives 9.
    EXPECT_EQ(text->characterCount(), c.Text.size()) << cls;
    EXPECT_EQ(text->text(0, text->characterCount()), c.Text) << cls;
    EXPECT_EQ(a->childCount(), 0) << cls;  // the combo's list and edit stay hidden
  }
  // The caret and a word, as a reader reviews them.
  QAccessibleTextInterface* text = Face(edit)->textInterface();
  EXPECT_EQ(text->cursorPosition(), 4);
  int start = -1, end = -1;
  // Offset 6 lies inside "Gold", which spans offsets 5 to 8 of "Abba Gold", so the word boundary
  // returns that word.
  EXPECT_EQ(text->textAtOffset(6, QAccessible::WordBoundary, &start, &end), QStringLiteral("Gold"));
  EXPECT_NE(Face(edit)->editableTextInterface(), nullptr);

  // The slider keeps Qt's value interface.
  QAccessibleValueInterface* value = Face(f.Bar)->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toInt(), 75);
  EXPECT_EQ(value->maximumValue().toInt(), 200);
  EXPECT_EQ(Face(f.Bar)->role(), QAccessible::Slider);
}

TEST(AccessibleControls, TrackBarValueGoesThroughItsEvent) {
  THxTrackBar bar;
  bar.setRange(0, 100);
  bar.setValue(75);
  QAccessibleInterface* a = Face(&bar);
  // Before any handler is set, the value is the plain position.
  EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("75"));
  // The event receives the default text, here "75", in its value argument and may change it in
  // place; this handler appends a unit and checks that the sender is the bar itself.
  bar.OnGetAccessibleValue = [&bar](QObject* sender, QString& value) {
    EXPECT_EQ(sender, &bar);
    value = value + QStringLiteral(" percent");
  };
  EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("75 percent"));
}

TEST(AccessibleControls, AnAssociatedLabelThatGoesAwayLeavesTheOwnName) {
  THxComboBox combo;
  combo.AccessibleName = QStringLiteral("Mode");
  // No parent, so the test owns the label and deletes it while the combo still refers to it.
  auto* label = new QLabel(QStringLiteral("Filter"));
  combo.SetAssociateLabel(label);
  EXPECT_EQ(Face(&combo)->text(QAccessible::Name), QStringLiteral("Filter"));
  delete label;
  // Once the label is deleted, the control falls back to its own AccessibleName.
  EXPECT_EQ(Face(&combo)->text(QAccessible::Name), QStringLiteral("Mode"));
}

TEST(AccessibleControls, FocusIsReportedOnlyWhileTheControlHasIt) {
  QWidget form;
  auto* a = new THxEdit(&form);
  auto* b = new THxEdit(&form);
  // The form must be shown and active for focus to land, and processEvents delivers the focus
  // change before the states are read.
  form.show();
  QApplication::setActiveWindow(&form);
  a->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(a->hasFocus());
  EXPECT_TRUE(Face(a)->state().focused);
  EXPECT_FALSE(Face(b)->state().focused);
  EXPECT_TRUE(Face(b)->state().focusable);
  EXPECT_TRUE(Face(b)->state().editable);
  // A read-only edit stays focusable but loses the editable state.
  b->setReadOnly(true);
  EXPECT_FALSE(Face(b)->state().editable);
  // The location is the control's place on the screen.
  EXPECT_EQ(Face(b)->rect().size(), b->size());
  // rect() is in global screen coordinates, so its corner matches the widget's origin mapped to
  // the screen.
  EXPECT_EQ(Face(b)->rect().topLeft(), b->mapToGlobal(QPoint(0, 0)));
}

}  // namespace

}  // namespace hxaccessiblecontrols_test
