// The small shared dialogs and controls, driven by keys and clicks.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "foundation/com_paths.h"
#include "foundation/hx_inifile.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/HxConfirmCheckBox.h"
#include "foundation/widgets/TBar.h"
#include "foundation/widgets/frm_columns.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "foundation/widgets/frm_querylist_widgets.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// Builds the exact bytes expected of a saved list: the UTF-16LE byte order mark followed by the
// text encoded as UTF-16LE.
QByteArray Utf16File(const QString& text) {
  return TextEncodingBom(teUtf16LE) + EncodeText(text, teUtf16LE);
}

TEST(RenameDialog, OkReturnsTheTypedTextAndCancelLeavesTheValue) {
  TLangFolder lang;
  // The language file translates only the Cancel button, so the test can also check that the title
  // comes from the caller and not from the file.
  lang.PutLangFile(QStringLiteral("lang_test.ini"), "[RenameForm.Captions]\r\nbtCancel='Abbrechen'\r\n");
  SetLanguageFileName(QStringLiteral("lang_test.ini"));
  QString value = QStringLiteral("old.mp3");
  QString title, cancelText;
  int height = 0, minWidth = 0;
  WhenModal([&](QWidget* w) {
    // The dialog's caption, button text and sizes are captured inside the handler, before Return
    // closes it.
    title = w->windowTitle();
    cancelText = w->findChild<QPushButton*>(QStringLiteral("btCancel"))->text();
    height = w->height();
    minWidth = w->minimumWidth();
    auto* ed = w->findChild<QLineEdit*>(QStringLiteral("edString"));
    QTest::keyClicks(ed, QStringLiteral("new.mp3"));  // replaces the selected text
    QTest::keyClick(ed, Qt::Key_Return);
  });
  EXPECT_TRUE(ShowRenameDialog(QStringLiteral("New Profile"), value));
  EXPECT_EQ(value, QStringLiteral("new.mp3"));
  EXPECT_EQ(title, QStringLiteral("New Profile")) << "the caller's caption stands";
  EXPECT_EQ(cancelText, QStringLiteral("Abbrechen")) << "translated from RenameForm.Captions";
  EXPECT_EQ(minWidth, 200);
  EXPECT_GT(height, 0);

  // Second run: the text is typed but Escape is pressed, so the value must stay "new.mp3" from the
  // first run and the call must return false.
  WhenModal([](QWidget* w) {
    auto* ed = w->findChild<QLineEdit*>(QStringLiteral("edString"));
    QTest::keyClicks(ed, QStringLiteral("other"));
    QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_FALSE(ShowRenameDialog(QStringLiteral("Rename"), value));
  EXPECT_EQ(value, QStringLiteral("new.mp3"));
  // Clears the language setting so later tests see untranslated captions.
  SetLanguageFileName(QString());
}

TEST(ColumnsDialog, OkShowsTheCheckedColumnsOnly) {
  QStandardItemModel model(0, 3);
  model.setHorizontalHeaderLabels({"Artist", "Title", "Album"});
  QTreeView tree;
  tree.setModel(&model);
  // Hiding Title before the dialog opens makes the expected check states {true, false, true} show
  // that the list mirrors current column visibility.
  tree.header()->setSectionHidden(1, true);
  QStringList rows;
  QList<bool> checked;
  WhenModal([&](QWidget* w) {
    auto* lv = w->findChild<QListWidget*>(QStringLiteral("ListView1"));
    for (int i = 0; i < lv->count(); ++i) {
      rows << lv->item(i)->text();
      checked << (lv->item(i)->checkState() == Qt::Checked);
    }
    // Unchecking Artist and checking Title should, after OK, hide section 0 and show sections 1
    // and 2.
    lv->item(0)->setCheckState(Qt::Unchecked);
    lv->item(1)->setCheckState(Qt::Checked);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
  });
  TColumnsFrm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Select columns"));
  EXPECT_EQ(form.ShowForm(&tree), int(QDialog::Accepted));
  EXPECT_EQ(rows, (QStringList{"Artist", "Title", "Album"}));
  EXPECT_EQ(checked, (QList<bool>{true, false, true}));
  EXPECT_TRUE(tree.header()->isSectionHidden(0));
  EXPECT_FALSE(tree.header()->isSectionHidden(1));
  EXPECT_FALSE(tree.header()->isSectionHidden(2));

  // Unchecking Album and then pressing Cancel must leave section 2 visible.
  WhenModal([](QWidget* w) {
    w->findChild<QListWidget*>(QStringLiteral("ListView1"))->item(2)->setCheckState(Qt::Unchecked);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btCancel")), Qt::LeftButton);
  });
  EXPECT_EQ(form.ShowForm(&tree), int(QDialog::Rejected));
  EXPECT_FALSE(tree.header()->isSectionHidden(2)) << "Cancel changes nothing";
}

TEST(ListFiles, EditingSortsDropsCaseTwinsAndWritesUtf16) {
  TTestDir dir;
  // Saved in ANSI by another program.
  const QString fn = dir.Write(QStringLiteral("genre.lst"), "Rock\r\npop\r\nCaf\xE9\r\n");
  QString shown, title;
  WhenModal([&](QWidget* w) {
    title = w->windowTitle();
    auto* memo = w->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    shown = memo->toPlainText();
    memo->moveCursor(QTextCursor::End);
    // Each line follows a Return so it starts a new line. "POP" matches the existing "pop" when
    // case is ignored, and the expected file keeps only the lowercase one.
    for (const char* line : {"Jazz", "POP", "blues"}) {
      QTest::keyClick(memo, Qt::Key_Return);
      QTest::keyClicks(memo, QString::fromLatin1(line));
    }
    // The final Return leaves an empty last line, which does not appear in the saved file.
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
  });
  TMsgBoxRecorder boxes;
  EditListFile(QStringLiteral("Genre list"), fn);
  EXPECT_TRUE(boxes.Boxes.isEmpty());
  EXPECT_EQ(title, QStringLiteral("Genre list"));
  // The memo shows the lines sorted without regard to case and joined with plain line feeds.
  EXPECT_EQ(shown, QString::fromUtf8("Caf\xC3\xA9\npop\nRock"));
  // On save the list is sorted, every line ends in CRLF and the file is rewritten as UTF-16LE with
  // a byte order mark, although it was read as ANSI.
  EXPECT_EQ(TTestDir::Read(fn), Utf16File(QString::fromUtf8("blues\r\nCaf\xC3\xA9\r\nJazz\r\npop\r\nRock\r\n")));

  // Cancel: the file stays as it was.
  const QByteArray before = TTestDir::Read(fn);
  // The memo is cleared before Escape, so an unchanged file shows that Cancel does not save.
  WhenModal([](QWidget* w) {
    w->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->setPlainText(QString());
    QTest::keyClick(w, Qt::Key_Escape);
  });
  EditListFile(QStringLiteral("Genre list"), fn);
  EXPECT_EQ(TTestDir::Read(fn), before);
}

TEST(ListFiles, AddingAndLoading) {
  TTestDir dir;
  const QString fn = dir.Write(QStringLiteral("language.lst"), "English\r\ngerman\r\n");
  TMsgBoxRecorder boxes;
  const struct {
    const char* Text;
    bool Writes;
  } cases[] = {{"", false}, {"GERMAN", false}, {"French", true}};
  for (const auto& c : cases) {
    const QByteArray before = TTestDir::Read(fn);
    AddToListFile(fn, QString::fromUtf8(c.Text));
    EXPECT_EQ(TTestDir::Read(fn) != before, c.Writes) << c.Text;
  }
  // "French" is appended at the end rather than sorted in, and the whole file is now UTF-16LE.
  EXPECT_EQ(TTestDir::Read(fn), Utf16File(QStringLiteral("English\r\ngerman\r\nFrench\r\n")));
  QString text = QStringLiteral("stale");
  // The stale text is replaced by the sorted lines joined with CRLF, with no line break after the
  // last one.
  LoadSortedListText(fn, text);
  EXPECT_EQ(text, QStringLiteral("English\r\nFrench\r\ngerman"));
  // A missing file yields empty text and no message box.
  LoadSortedListText(dir.File(QStringLiteral("missing.lst")), text);
  EXPECT_TRUE(text.isEmpty());
  EXPECT_TRUE(boxes.Boxes.isEmpty());

  // A list that cannot be read or written: reported, nothing changed.
  const QString folder = dir.File(QStringLiteral("folder.lst"));
  // A directory with the list's name can be neither read nor written as a file, which forces both
  // error paths.
  QDir().mkpath(folder);
  LoadSortedListText(folder, text);
  AddToListFile(folder, QStringLiteral("x"));
  // The parent folders do not exist; the check below confirms they are not created.
  AddToListFile(dir.File(QStringLiteral("no/such/list.lst")), QStringLiteral("x"));
  // Each of the three failures shows exactly one box, in call order.
  ASSERT_EQ(boxes.Boxes.size(), 3);
  EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QStringLiteral("Unable to read list: ")));
  EXPECT_TRUE(boxes.Boxes[1].Text.startsWith(QStringLiteral("Unable to add to list: ")));
  EXPECT_TRUE(boxes.Boxes[2].Text.startsWith(QStringLiteral("Unable to add to list: ")));
  EXPECT_EQ(boxes.Boxes[2].Caption, QStringLiteral("Error"));
  EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("no/such/list.lst"))));
}

TEST(ConfirmCheckBox, AsksBeforeAClickChangesIt) {
  QWidget parent;
  THxConfirmCheckBox box(QStringLiteral("Disabled"), &parent);
  parent.show();
  QTest::mouseClick(&box, Qt::LeftButton);
  // With no OnBeforeChange handler, a click toggles the box from unchecked to checked.
  EXPECT_TRUE(box.isChecked()) << "without a handler it toggles";
  int asked = 0;
  bool allow = false;
  box.OnBeforeChange = [&](QObject* sender, bool& a) {
    EXPECT_EQ(sender, &box);
    ++asked;
    a = allow;
  };
  // A mouse click, the Space key and Toggle() each consult the handler, giving three asks; each is
  // denied, so the box stays checked.
  QTest::mouseClick(&box, Qt::LeftButton);
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_Space);
  box.Toggle();
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(box.isChecked()) << "denied each time";
  allow = true;
  box.Toggle();
  EXPECT_FALSE(box.isChecked());
}

TEST(PositionBar, ReportsRawMouseActionsWithoutModifiers) {
  QWidget parent;
  TTBar bar(&parent);
  bar.setRange(0, 200);
  bar.setValue(100);
  bar.resize(200, 24);
  parent.show();
  QStringList log;
  // Buttons and modifiers are logged as ints. The expected log shows modifiers 0 although Shift
  // and Control were held, and the left button as 1.
  bar.OnMouseDown = [&](QObject*, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
    log << QStringLiteral("down %1 %2 %3,%4").arg(int(b)).arg(int(m)).arg(x).arg(y);
  };
  bar.OnMouseUp = [&](QObject*, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
    log << QStringLiteral("up %1 %2 %3,%4").arg(int(b)).arg(int(m)).arg(x).arg(y);
  };
  bar.OnMouseRight = [&](QObject*) { log << QStringLiteral("right"); };
  QTest::mousePress(&bar, Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 10));
  QTest::mouseRelease(&bar, Qt::LeftButton, Qt::ControlModifier, QPoint(31, 11));
  // Per the expected log, a right press calls only OnMouseRight, not OnMouseDown.
  QTest::mousePress(&bar, Qt::RightButton, Qt::NoModifier, QPoint(50, 10));
  EXPECT_EQ(log, (QStringList{"down 1 0 30,10", "up 1 0 31,11", "right"}));

  QStringList moves;
  bar.OnMouseMove = [&](QObject*, Qt::KeyboardModifiers m, int x, int y) {
    moves << QStringLiteral("%1 %2,%3").arg(int(m)).arg(x).arg(y);
  };
  // A move with no button held still reaches OnMouseMove with the widget-local position.
  QTest::mouseMove(&bar, QPoint(60, 12));
  EXPECT_EQ(moves, QStringList{"0 60,12"});
}

}  // namespace
