// The tag-list dialogs and the tag chip control, driven by keys and clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include "foundation/kv_taglist.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "store/widgets/HxTagsList.h"
#include "store/widgets/frm_tagdelete.h"
#include "store/widgets/frm_taglist.h"
#include "store/widgets/frm_taglist_edit.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace frm_taglist_test {

namespace {

// Three tags in the order Rock, Jazz, Chill Out. Each is a bracketed section with a Color key and
// CRLF line ends, and every fixture writes it as the list file.
const QByteArray kList = "[Rock]\r\nColor=255\r\n[Jazz]\r\nColor=16711680\r\n[Chill Out]\r\nColor=65280\r\n";

// Tag names in list order, so a whole tag list can be compared in one expectation.
QStringList Names(const TKVTrackTags& tags) {
  QStringList out;
  for (const TKVTrackTag& t : tags) out << t.Name;
  return out;
}

// Item texts in row order. With checkedOnly, only rows whose state is exactly Qt::Checked are
// kept, so partially checked rows are left out.
QStringList Rows(const QListWidget* lv, bool checkedOnly = false) {
  QStringList out;
  for (int i = 0; i < lv->count(); ++i)
    if (!checkedOnly || lv->item(i)->checkState() == Qt::Checked) out << lv->item(i)->text();
  return out;
}

// Each test gets a fresh copy of kList on disk, an editor form pointed at it, and a clock that the
// test moves by hand through FNow.
class TagListEditor : public ::testing::Test {
protected:
  void SetUp() override {
    FFile = FDir.Write(QStringLiteral("tagslist.lst"), kList);
    FForm.TagsFN = FFile;
    // The form reads its time from FNow rather than a real clock, so a test can put an exact gap
    // between a tick and a double-click.
    FForm.TickSource = [this] { return FNow; };
  }
  // The tag dialog that btAdd or btEdit opens gets name (typed) and then OK.
  void AnswerTagDialog(const QString& name, bool clear = true) {
    // The answer is set up before the click that opens the tag dialog, because that click returns
    // only once the dialog has closed.
    WhenModal([name, clear](QWidget* w) {
      auto* ed = w->findChild<QLineEdit*>(QStringLiteral("edName"));
      // With clear false, the typed name is added to whatever text the dialog already shows.
      if (clear) ed->clear();
      QTest::keyClicks(ed, name);
      QTest::keyClick(ed, Qt::Key_Return);
      // A refused name keeps the dialog open: close it.
      if (w->isVisible()) QTest::keyClick(w, Qt::Key_Escape);
    });
  }
  TTestDir FDir;
  QString FFile;
  TTagListEditFrm FForm;
  // The form's starting time; the double-click test adds 150 and then 100 to it.
  uint64_t FNow = 10000;
};

TEST_F(TagListEditor, AddingCleansTheNameAndRefusesEmptyOrTakenNames) {
  TMsgBoxRecorder boxes;
  FForm.PrepareShow();
  FForm.show();
  // The brackets that mark a section in the list file are stripped, so the tag is stored as New
  // Wave.
  AnswerTagDialog(QStringLiteral("[New Wave]"));
  QTest::mouseClick(FForm.btAdd, Qt::LeftButton);
  EXPECT_EQ(Names(FForm.Tags()), (QStringList{"Rock", "Jazz", "Chill Out", "New Wave"}));
  EXPECT_EQ(FForm.Tags().back().Color, 0xFF0000) << "a new tag starts blue";
  EXPECT_TRUE(boxes.Boxes.isEmpty());

  // [] cleans to an empty name, and JAZZ matches Jazz in another case. Each refusal shows one box
  // and adds nothing.
  AnswerTagDialog(QStringLiteral("[]"));
  QTest::mouseClick(FForm.btAdd, Qt::LeftButton);
  AnswerTagDialog(QStringLiteral("JAZZ"));
  QTest::mouseClick(FForm.btAdd, Qt::LeftButton);
  ASSERT_EQ(boxes.Boxes.size(), 2);
  EXPECT_EQ(boxes.Boxes[0].Text, QStringLiteral("Tag name can not be empty."));
  EXPECT_EQ(boxes.Boxes[1].Text, QStringLiteral("A tag with this name already exists."));
  EXPECT_EQ(boxes.Boxes[1].Caption, QStringLiteral("Add tag"));
  // Only the icon bits are compared, so the rest of the flags, such as the button set, may differ.
  EXPECT_EQ(boxes.Boxes[1].Flags & MB_ICONMASK, MB_ICONWARNING);
  EXPECT_EQ(FForm.Tags().size(), 4u) << "refused names add nothing";

  // A pasted TAB or line break would split a track's tags string.
  TKVTrackTags tags = FForm.Tags();
  // Built directly over a copy of the tags, without btAdd, so that TagName can be checked on its
  // own.
  TEditTagFrm edit(&tags, -1);
  edit.edName->setText(QStringLiteral("Drum\tand\nBass"));
  // TAB and the line break are removed, not replaced by spaces.
  EXPECT_EQ(edit.TagName(), QStringLiteral("DrumandBass"));
}

TEST_F(TagListEditor, RenamingInOtherCaseIsAcceptedAndCancelStillSaves) {
  TMsgBoxRecorder boxes;
  // exec runs the editor modally, so the whole session is driven from inside this callback.
  WhenModal([this](QWidget* editor) {
    auto* lv = editor->findChild<QListWidget*>(QStringLiteral("LV"));
    // Row 1 is Jazz. Renaming it to JAZZ only changes the case of the tag's own name, so it is not
    // counted as a duplicate and no box appears.
    lv->setCurrentRow(1);
    // This answer is for the tag dialog that btEdit opens from inside the editor.
    AnswerTagDialog(QStringLiteral("JAZZ"));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("btEdit")), Qt::LeftButton);
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("btCancel")), Qt::LeftButton);
  });
  // Cancel makes exec return Rejected, yet the file below shows that the rename was written
  // anyway.
  EXPECT_EQ(FForm.exec(), int(QDialog::Rejected));
  EXPECT_TRUE(boxes.Boxes.isEmpty());
  // Unlike kList, the saved file starts with a UTF-8 byte order mark, and a blank line follows
  // each section.
  EXPECT_EQ(TTestDir::Read(FFile),
            QByteArray("\xEF\xBB\xBF[Rock]\r\nColor=255\r\n\r\n[JAZZ]\r\nColor=16711680\r\n\r\n[Chill Out]\r\nColor=65280\r\n"))
      << "Cancel keeps the edit, written in UTF-8 with a mark";
}

TEST_F(TagListEditor, ChecksSurviveTheFilterButHiddenRowsAreNotChosen) {
  // Matching ignores surrounding spaces and case, so " rock " checks Rock. Gone is not in the list
  // and checks nothing.
  FForm.SelectedTags = QStringLiteral(" rock \tGone");
  FForm.PrepareShow();
  FForm.show();
  EXPECT_EQ(Rows(FForm.LV, true), QStringList{"Rock"});
  FForm.LV->item(2)->setCheckState(Qt::Checked);  // Chill Out, ticked by the user
  // The filter "o" keeps rows containing o in any case, which are Rock and Chill Out; Jazz goes.
  QTest::keyClicks(FForm.edFilter, QStringLiteral("o"));
  EXPECT_EQ(Rows(FForm.LV), (QStringList{"Rock", "Chill Out"}));
  EXPECT_EQ(Rows(FForm.LV, true), (QStringList{"Rock", "Chill Out"})) << "the tick survives the refill";
  // Extended to "ou", the filter leaves only Chill Out.
  QTest::keyClicks(FForm.edFilter, QStringLiteral("u"));
  EXPECT_EQ(Rows(FForm.LV), QStringList{"Chill Out"});
  // OK returns only the checked rows that are still shown, joined by TAB.
  QTest::mouseClick(FForm.btOK, Qt::LeftButton);
  EXPECT_EQ(FForm.result(), int(QDialog::Accepted));
  EXPECT_EQ(FForm.SelectedTags, QStringLiteral("Chill Out")) << "Rock is hidden by the filter";
}

TEST_F(TagListEditor, DoubleClickRightAfterATickDoesNotClose) {
  FForm.PrepareShow();
  FForm.show();
  // Row 1 is Jazz, the row the double-click lands on.
  FForm.LV->setCurrentRow(1);
  // The tick is made at FNow = 10000.
  FForm.LV->item(0)->setCheckState(Qt::Checked);
  // This double-click comes 150 after the tick and is ignored. Any guard window must therefore be
  // longer than 150 and no longer than 250.
  FNow += 150;
  const QRect r = FForm.LV->visualItemRect(FForm.LV->item(1));
  QTest::mouseDClick(FForm.LV->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  EXPECT_TRUE(FForm.isVisible());
  FNow += 100;
  // At 250 after the tick, the double-click closes the form with OK. Both the ticked Rock and the
  // double-clicked Jazz end up chosen.
  QTest::mouseDClick(FForm.LV->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  EXPECT_FALSE(FForm.isVisible());
  EXPECT_EQ(FForm.result(), int(QDialog::Accepted));
  EXPECT_EQ(FForm.SelectedTags, QStringLiteral("Rock\tJazz"));
}

TEST_F(TagListEditor, CheckAllDeleteAndReorder) {
  // Every box is answered IDNO until SetAnswer changes the answer.
  TMsgBoxRecorder boxes(IDNO);
  FForm.PrepareShow();
  FForm.show();
  // With nothing checked, the button checks all three rows.
  QTest::mouseClick(FForm.btCheckAll, Qt::LeftButton);
  EXPECT_EQ(Rows(FForm.LV, true).size(), 3);
  QTest::mouseClick(FForm.btCheckAll, Qt::LeftButton);
  EXPECT_TRUE(Rows(FForm.LV, true).isEmpty()) << "all checked: unchecks all";

  // Row 0 is Rock, the tag the two deletes below act on.
  FForm.LV->setCurrentRow(0);
  QTest::mouseClick(FForm.btDelete, Qt::LeftButton);
  EXPECT_EQ(FForm.Tags().size(), 3u) << "No keeps the tag";
  boxes.SetAnswer(IDYES);
  QTest::mouseClick(FForm.btDelete, Qt::LeftButton);
  ASSERT_EQ(boxes.Boxes.size(), 2);
  EXPECT_EQ(boxes.Boxes[1].Text, QStringLiteral("Are you sure?"));
  EXPECT_EQ(boxes.Boxes[1].Caption, QStringLiteral("Delete tag"));
  // The flags are compared exactly: Yes and No buttons with the warning icon, and nothing else.
  EXPECT_EQ(boxes.Boxes[1].Flags, MB_YESNO | MB_ICONWARNING);
  EXPECT_EQ(Names(FForm.Tags()), (QStringList{"Jazz", "Chill Out"}));

  // MoveRow(from, to) moves Chill Out from row 1 to the top. The current row follows the moved
  // tag.
  FForm.MoveRow(1, 0);
  EXPECT_EQ(Names(FForm.Tags()), (QStringList{"Chill Out", "Jazz"}));
  EXPECT_EQ(FForm.LV->currentRow(), 0);
  // A target of -1 puts row 0 after the last row, so Chill Out, Jazz becomes Jazz, Chill Out
  // again.
  FForm.MoveRow(0, -1);  // dropped below the last row
  EXPECT_EQ(Names(FForm.Tags()), (QStringList{"Jazz", "Chill Out"}));
  // A drop that did not start in the list (another control) moves nothing.
  QMimeData mime;
  mime.setText(QStringLiteral("Jazz"));
  // The drop lands on row 1 while row 0 is current, so a drop taken as a move inside the list
  // would swap the rows. The unchanged order shows it was ignored.
  QDropEvent drop(QPointF(FForm.LV->visualItemRect(FForm.LV->item(1)).center()), Qt::MoveAction, &mime,
                  Qt::LeftButton, Qt::NoModifier);
  FForm.LV->setCurrentRow(0);
  QApplication::sendEvent(FForm.LV->viewport(), &drop);
  EXPECT_EQ(Names(FForm.Tags()), (QStringList{"Jazz", "Chill Out"}));
  // FinishClose writes the list. Reading the file back shows that the delete and the moves were
  // saved.
  FForm.FinishClose();
  EXPECT_EQ(Names(TKVTags::LoadKVTrackTags(FFile)), (QStringList{"Jazz", "Chill Out"}));
}

TEST_F(TagListEditor, IncludeExcludeAndAMissingSource) {
  // Checked after PrepareShow through pnlTop, which must then be visible.
  FForm.ShowIncludeExclude = true;
  // This index is set before PrepareShow and must survive the refill of the combo's texts.
  FForm.cbType->setCurrentIndex(1);
  // The start-up's hook translates the dialog; the hidden labels carry the
  // combo's texts.
  QWidget* translated = nullptr;
  // The hook receives the form during PrepareShow. The texts of the hidden labels s0 and s1 become
  // the combo's items, so translating the labels translates the combo.
  TKVTags::SetInitFormCallback([&translated](QWidget* f) {
    translated = f;
    f->findChild<QLabel*>(QStringLiteral("s0"))->setText(QStringLiteral("Mit"));
    f->findChild<QLabel*>(QStringLiteral("s1"))->setText(QStringLiteral("Ohne"));
  });
  FForm.PrepareShow();
  // The hook is reset so that forms made later in the process are not touched by it.
  TKVTags::SetInitFormCallback({});
  EXPECT_EQ(translated, &FForm);
  EXPECT_FALSE(FForm.pnlTop->isHidden());
  EXPECT_EQ(FForm.cbType->currentIndex(), 1);
  EXPECT_EQ(FForm.cbType->itemText(0), QStringLiteral("Mit"));
  EXPECT_EQ(FForm.cbType->itemText(1), QStringLiteral("Ohne"));

  // With no TagsFN set, exec throws ETagListError.
  TTagListEditFrm bare;
  try {
    bare.exec();
    FAIL() << "no exception";
  } catch (const ETagListError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Tag list source not set"));
  }
}

TEST(TagDeleteDialog, PicksSeveralTagsAndADoubleClickIsOk) {
  TTagColors colors;
  colors.Insert(QStringLiteral("Rock"), 255);
  // Only Rock has a colour, which tests the default colour for the other tags.
  TTagDeleteFrm form({"Rock", "Jazz", "Pop"}, &colors);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Delete tags"));
  // Each item keeps its tag's colour at Qt::UserRole + 1.
  EXPECT_EQ(form.LV->item(0)->data(Qt::UserRole + 1).toInt(), 255);
  EXPECT_EQ(form.LV->item(1)->data(Qt::UserRole + 1).toInt(), 0xFFFFFF) << "no colour: white";
  int selectedBefore = 0;
  WhenModal([&selectedBefore](QWidget* w) {
    auto* lv = w->findChild<QListWidget*>(QStringLiteral("LV"));
    // A plain click selects Rock, and a Ctrl-click adds Pop, leaving Jazz out.
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, Qt::NoModifier, lv->visualItemRect(lv->item(0)).center());
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, Qt::ControlModifier, lv->visualItemRect(lv->item(2)).center());
    selectedBefore = int(lv->selectedItems().size());
    QTest::keyClick(lv, Qt::Key_Return);  // OK is the default button
  });
  EXPECT_EQ(form.exec(), int(QDialog::Accepted));
  EXPECT_EQ(selectedBefore, 2);
  // The chosen tags come back in list order.
  EXPECT_EQ(form.SelectedTags(), (QStringList{"Rock", "Pop"}));

  WhenModal([](QWidget* w) {
    auto* lv = w->findChild<QListWidget*>(QStringLiteral("LV"));
    const QPoint at = lv->visualItemRect(lv->item(1)).center();
    // A click followed by a double-click on Jazz accepts the dialog at once with that tag alone.
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(lv->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  });
  TTagDeleteFrm again({"Rock", "Jazz", "Pop"}, &colors);
  EXPECT_EQ(again.exec(), int(QDialog::Accepted)) << "a double-click is OK";
  EXPECT_EQ(again.SelectedTags(), QStringList{"Jazz"});
}

class TagsListControl : public ::testing::Test {
protected:
  void SetUp() override {
    FFile = FDir.Write(QStringLiteral("tagslist.lst"), kList);
    // 21 pixels high; at 300 wide all three chips fit, while at 90 wide in ButtonsAndChipLayout
    // they do not.
    FControl.resize(300, 21);
    FControl.SetTagsFN(FFile);
    // Counts OnTagsChanged calls, so a test can tell whether the tags really changed.
    FControl.OnTagsChanged = [this](QObject*) { ++FChanged; };
  }
  TTestDir FDir;
  QString FFile;
  TTagsList FControl;
  int FChanged = 0;
};

TEST_F(TagsListControl, ShowsKnownTagsInListOrder) {
  // Names match case-insensitively and come back in the file's spelling and order, so chill out
  // becomes Chill Out after Rock. Unknown is not in the list and is dropped.
  FControl.SetTagsString(QStringLiteral("chill out\tUnknown\tRock"));
  EXPECT_EQ(FControl.Tags(), (QStringList{"Rock", "Chill Out"}));
  EXPECT_EQ(FControl.TagsString(), QStringLiteral("Rock\tChill Out"));
  // The accessible name joins tags with spaces, where the tags string uses TAB.
  EXPECT_EQ(FControl.accessibleName(), QStringLiteral("Rock Chill Out"));
  EXPECT_EQ(FControl.toolTip(), FControl.accessibleName());
  FControl.SetTagsString(QStringLiteral("Unknown"));
  EXPECT_TRUE(FControl.Tags().isEmpty()) << "tags outside the list show nothing";

  // The file changed behind the control: it is read again.
  QThread::msleep(20);
  // The 20 ms sleep and a modification time set 5 s ahead make the file's time differ from the one
  // the control saw on its last read.
  FDir.Write(QStringLiteral("tagslist.lst"), kList + "[Unknown]\r\n");
  QFile f(FFile);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
  f.close();
  // The next SetTagsString finds the newer time and reads the list again, so Unknown now shows.
  FControl.SetTagsString(QStringLiteral("Unknown"));
  EXPECT_EQ(FControl.Tags(), QStringList{"Unknown"});

  try {
    // An empty file name is refused at once with ETagsListError.
    TTagsList bare;
    bare.SetTagsFN(QString());
    FAIL() << "no exception";
  } catch (const ETagsListError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Tags list source is not set"));
  }
}

TEST_F(TagsListControl, AddButtonUnitesTheChoiceWithTheTags) {
  FControl.SetTagsString(QStringLiteral("Rock"));
  int added = 0;
  FControl.OnAddButtonClick = [&added](QObject*) { ++added; };
  QString given;
  WhenModal([&given](QWidget* w) {
    auto* editor = qobject_cast<TTagListEditFrm*>(w);
    // The editor opens with the control's current tags as its SelectedTags.
    given = editor->SelectedTags;
    // Index 1 makes the control's Exclude true after OK.
    editor->cbType->setCurrentIndex(1);
    auto* lv = editor->LV;
    lv->item(1)->setCheckState(Qt::Checked);  // Jazz; Rock is checked already
    QTest::mouseClick(editor->btOK, Qt::LeftButton);
  });
  QTest::mouseClick(FControl.btAdd, Qt::LeftButton);
  EXPECT_EQ(given, QStringLiteral("Rock"));
  EXPECT_EQ(FControl.Tags(), (QStringList{"Rock", "Jazz"})) << "Rock once, though chosen and shown";
  EXPECT_TRUE(FControl.Exclude);
  // The accepted choice fires OnTagsChanged exactly once.
  EXPECT_EQ(FChanged, 1);
  EXPECT_EQ(added, 1);

  // Escape cancels the editor.
  WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  QTest::mouseClick(FControl.btAdd, Qt::LeftButton);
  EXPECT_EQ(FChanged, 1) << "Cancel changes no tags";
  EXPECT_EQ(added, 2) << "the add event comes whatever the result";

  // With ReplaceOnSelect set, the choice replaces the tags instead of being joined with them.
  FControl.ReplaceOnSelect = true;
  WhenModal([](QWidget* w) {
    auto* editor = qobject_cast<TTagListEditFrm*>(w);
    // Every row is unchecked, then only row 2, Chill Out, is checked.
    for (int i = 0; i < editor->LV->count(); ++i) editor->LV->item(i)->setCheckState(Qt::Unchecked);
    editor->LV->item(2)->setCheckState(Qt::Checked);
    QTest::mouseClick(editor->btOK, Qt::LeftButton);
  });
  QTest::mouseClick(FControl.btAdd, Qt::LeftButton);
  EXPECT_EQ(FControl.Tags(), QStringList{"Chill Out"});
}

TEST_F(TagsListControl, AListThatCannotBeSavedIsReportedAndTheChoiceStands) {
  TMsgBoxRecorder boxes;
  WhenModal([this](QWidget* w) {
    // The list goes away while the dialog is open, and a folder takes its name.
    QFile::remove(FFile);
    // A folder at the list's path makes the save fail instead of simply creating the file again.
    QDir().mkpath(FFile + QStringLiteral("/inside"));
    auto* editor = qobject_cast<TTagListEditFrm*>(w);
    editor->LV->item(1)->setCheckState(Qt::Checked);
    QTest::mouseClick(editor->btOK, Qt::LeftButton);
  });
  QTest::mouseClick(FControl.btAdd, Qt::LeftButton);
  // The save's error, then the control's own when it reads the list again.
  ASSERT_GE(boxes.Boxes.size(), 1);
  // The message starts with the path, so the failure can be traced to the list file.
  EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QStringLiteral("Cannot create file \"") + FFile))
      << boxes.Boxes[0].Text.toStdString();
  // The choice still counts as a change although the list could not be saved.
  EXPECT_EQ(FChanged, 1);
}

TEST_F(TagsListControl, RemoveButtonDropsTheSelectedTags) {
  FControl.SetTagsString(QStringLiteral("Rock\tJazz\tChill Out"));
  WhenModal([](QWidget* w) {
    auto* lv = w->findChild<QListWidget*>(QStringLiteral("LV"));
    // The delete dialog lists the control's tags; rows 0 and 2 are Rock and Chill Out.
    lv->item(0)->setSelected(true);
    lv->item(2)->setSelected(true);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
  });
  QTest::mouseClick(FControl.btDel, Qt::LeftButton);
  EXPECT_EQ(FControl.Tags(), QStringList{"Jazz"});
  EXPECT_EQ(FChanged, 1);

  int custom = 0;
  // Once OnDelButtonClick is set, the click calls it instead of opening the dialog, and the tags
  // stay as they were.
  FControl.OnDelButtonClick = [&custom](QObject*) { ++custom; };
  QTest::mouseClick(FControl.btDel, Qt::LeftButton);  // no dialog comes up
  EXPECT_EQ(custom, 1);
  EXPECT_EQ(FControl.Tags(), QStringList{"Jazz"});
}

TEST_F(TagsListControl, ButtonsAndChipLayout) {
  FControl.ShowButtons(false);
  EXPECT_TRUE(FControl.btAdd->isHidden());
  // A click inside the control at (10, 10) shows the buttons again.
  QTest::mouseClick(&FControl, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_FALSE(FControl.btAdd->isHidden()) << "a click shows the buttons";
  EXPECT_FALSE(FControl.btDel->isHidden());
  // Each button is 22 pixels wide.
  EXPECT_EQ(FControl.btAdd->width(), 22);
  // For the delete button, HideDelButton wins over ShowButtons(true).
  FControl.SetHideDelButton(true);
  FControl.ShowButtons(true);
  EXPECT_TRUE(FControl.btDel->isHidden());
  // Disabling the control disables its buttons as well.
  FControl.setEnabled(false);
  EXPECT_FALSE(FControl.btAdd->isEnabled());
  FControl.setEnabled(true);

  FControl.SetTagsString(QStringLiteral("Rock\tJazz\tChill Out"));
  bool ellipsis = true;
  // ellipsis comes back true only when some tags do not fit.
  auto chips = FControl.ChipLayout(&ellipsis);
  EXPECT_FALSE(ellipsis);
  ASSERT_EQ(chips.size(), 3u);
  // The first chip starts 3 pixels in. Each following chip starts 5 pixels after the previous
  // right edge; right() is inclusive, hence the +1.
  EXPECT_EQ(chips[0].Rect.left(), 3);
  EXPECT_EQ(chips[1].Rect.left(), chips[0].Rect.right() + 1 + 5);
  // Each chip's colour comes from the list, where Rock has 255.
  EXPECT_EQ(chips[0].Color, 255);
  // All chips end before the add button begins.
  EXPECT_LE(chips[2].Rect.right(), FControl.btAdd->geometry().left());
  // At 90 pixels wide not all tags fit, so the last entry becomes " ... " and fewer than three
  // chips remain.
  FControl.resize(90, 21);
  chips = FControl.ChipLayout(&ellipsis);
  EXPECT_TRUE(ellipsis);
  EXPECT_EQ(chips.back().Text, QStringLiteral(" ... "));
  EXPECT_LT(chips.size(), 3u);
}

}  // namespace

}  // namespace frm_taglist_test
