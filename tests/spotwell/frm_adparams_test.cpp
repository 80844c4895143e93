/*
 * Tests the ad parameters dialog, TAdParamsFrm, on the second of two ads in a profile, with
 * "today" fixed to 2024-05-06. Each test opens the dialog on the ad, changes widgets or calls
 * slots, and calls accept() to write the values back; it then checks the ad's fields or opens the
 * dialog again to see the stored values. Before acting, tests replace the dialog's hook members
 * (AskGroupName, OpenFiles, Trash, Prelisten) with lambdas, so no real prompt, trash or player
 * runs and each call can be inspected. Message boxes are answered and recorded by TMsgBoxRecorder.
 * Render writes screenshots only when rendering is requested.
 */
#include "frm_adparams.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <cerrno>

#include "ad_settings.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/kv_styles.h"
#include "support/db_locks.h"
#include "support/dialog_settle.h"
#include "support/file_drag.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace frm_adparams_test {

/// One ad in a profile, the dialog's "today" fixed.
class AdParamsTest : public ::testing::Test {
protected:
  // A "news" ad is added first so the edited ad is the profile's second entry; the colour test
  // reads it back as FAdTracks[1], and the type list holds both types.
  void SetUp() override {
    Ini.FAdTracks.Add().Value().FAType = u"news"_s;
    Ad = &Ini.FAdTracks.Add().Value();
    Ad->FAType = u"Car"_s;
  }
  // Each call builds a new dialog on the same ad, so a second Open shows what the last accept
  // stored. The groups are passed unsorted and the dialog lists them as "", "Alpha", "zoo", "...".
  std::unique_ptr<TAdParamsFrm> Open() {
    return std::make_unique<TAdParamsFrm>(*Ad, QStringList{u"zoo"_s, u"Alpha"_s}, Ini, Today);
  }

  TSpotwellIni Ini;
  TAdTrackPar* Ad = nullptr;
  // A fixed day lets date defaults be compared with a known value instead of the clock.
  const TDateTime Today = EncodeDate(2024, 5, 6);
};

// In the nine-level cases the entry is the tens digit capped at 8: 89 gives 8, 49 gives 4, and 95
// also gives 8. In the extended range a value is its own entry up to the cap of 98, so 120 shows
// on 98.
TEST(PriorityEntryOf, ShowsEveryStoredPriorityOnAnEntry) {
  struct Case {
    int Priority;
    bool Extended;
    int Entry;
  } cases[] = {{89, false, 8}, {95, false, 8}, {49, false, 4}, {0, false, 0}, {95, true, 95}, {120, true, 98}};
  for (const Case& c : cases)
    EXPECT_EQ(PriorityEntryOf(c.Priority, c.Extended), c.Entry) << c.Priority << " extended " << c.Extended;
}

// Entry 8 stores 89 and sets FPriorityUpdated; on reopening, 89 maps back to entry 8.
TEST_F(AdParamsTest, TheLastOfNineLevelsStores89AndReopensOnIt) {
  auto frm = Open();
  frm->cbPriority->setCurrentIndex(8);
  frm->accept();
  EXPECT_EQ(Ad->FPriority, 89);
  EXPECT_TRUE(Ad->FPriorityUpdated);
  EXPECT_EQ(Open()->cbPriority->currentIndex(), 8);
}

// A value of 95 has no entry of its own and only shows on 8. Accepting without touching the box
// must keep 95 rather than rewrite it as 89.
TEST_F(AdParamsTest, APriorityWithoutAnEntryIsKeptUntilAnotherIsChosen) {
  Ad->FPriority = 95;  // set under the 99-level range
  auto frm = Open();
  EXPECT_EQ(frm->cbPriority->currentIndex(), 8);
  frm->accept();
  EXPECT_EQ(Ad->FPriority, 95) << "OK untouched must not move the ad";

  auto again = Open();
  // Choosing entry 2 stores 2*10+9 = 29, the same rule that stores 89 for entry 8.
  again->cbPriority->setCurrentIndex(2);
  again->accept();
  EXPECT_EQ(Ad->FPriority, 29);
}

// With the start unset and its date 0, the start date shows today and is disabled. The end is set,
// so it shows its stored day and hour.
TEST_F(AdParamsTest, DatesWithoutADayShowTodayDisabledAndOkWritesEveryField) {
  Ad->FIsEnd = true;
  Ad->FEnd2 = int64_t(EncodeDate(2024, 12, 24));
  Ad->FEndH = 18;
  Ad->FDisplayGroup = u"ALPHA"_s;
  auto frm = Open();
  EXPECT_EQ(frm->dtStart->date(), QDate(2024, 5, 6)) << "IsStart false and Start 0: today";
  EXPECT_FALSE(frm->dtStart->isEnabled());
  EXPECT_FALSE(frm->cbHStart->isEnabled());
  EXPECT_EQ(frm->cbHStart->currentIndex(), 0);
  EXPECT_EQ(frm->dtEnd->date(), QDate(2024, 12, 24));
  EXPECT_TRUE(frm->dtEnd->isEnabled());
  EXPECT_EQ(frm->cbHEnd->currentText(), u"18"_s);
  EXPECT_EQ(frm->cbGroup->currentText(), u"Alpha"_s) << "found without regard to case";
  // The empty entry comes first and the "..." entry last, with the given groups sorted between
  // them.
  const QStringList groups = {u""_s, u"Alpha"_s, u"zoo"_s, u"..."_s};
  for (int i = 0; i < groups.size(); ++i) EXPECT_EQ(frm->cbGroup->itemText(i), groups[i]);
  EXPECT_EQ(frm->cbType->currentText(), u"Car"_s);
  // One entry for each distinct type in the profile: "news" and "Car".
  EXPECT_EQ(frm->cbType->count(), 2);

  // Ticking the start box enables its date. Accept then stores the date that was shown, today,
  // with hour index 6.
  frm->chStart->setChecked(true);
  EXPECT_TRUE(frm->dtStart->isEnabled());
  frm->cbHStart->setCurrentIndex(6);
  frm->chActive->setChecked(false);
  frm->edName->setText(u"Bakery"_s);
  frm->cbType->setEditText(u"Food"_s);
  frm->mComment->setPlainText(u"two lines\nof comment"_s);
  // The reset button sets the colour back to clWindow, which accept stores.
  frm->btColorRst->click();
  frm->accept();
  EXPECT_FALSE(Ad->FActive);
  EXPECT_TRUE(Ad->FIsStart);
  EXPECT_EQ(Ad->FStart, int64_t(Today));
  EXPECT_EQ(Ad->FStartH, 6);
  EXPECT_EQ(Ad->FEnd2, int64_t(EncodeDate(2024, 12, 24)));
  EXPECT_EQ(Ad->FEndH, 18);
  EXPECT_EQ(Ad->FDisplayName, u"Bakery"_s);
  EXPECT_EQ(Ad->FAType, u"Food"_s);
  EXPECT_EQ(Ad->FDisplayGroup, u"Alpha"_s);
  EXPECT_EQ(Ad->FComment, u"two lines\nof comment"_s);
  EXPECT_EQ(Ad->FBgColor, clWindow);
}

// Choosing the trailing "..." entry asks for a name through AskGroupName. The new name is inserted
// before the dots and selected. processEvents lets any queued handling finish before the checks.
TEST_F(AdParamsTest, ANewGroupGoesBeforeTheDotsAndACancelKeepsTheOldGroup) {
  auto frm = Open();
  frm->AskGroupName = [](QString& name, const QString& prompt) {
    EXPECT_EQ(prompt, u"Enter group name"_s);
    name = u"Morning"_s;
    return true;
  };
  // The "..." entry is always the last item.
  const int dots = frm->cbGroup->count() - 1;
  frm->cbGroup->setCurrentIndex(dots);
  emit frm->cbGroup->activated(dots);
  QCoreApplication::processEvents();
  EXPECT_EQ(frm->cbGroup->currentText(), u"Morning"_s);
  EXPECT_EQ(frm->cbGroup->itemText(frm->cbGroup->count() - 1), u"..."_s);

  // A cancelled prompt returns false. The box must fall back to the previous group so that accept
  // never stores "...".
  frm->AskGroupName = [](QString&, const QString&) { return false; };
  frm->cbGroup->setCurrentIndex(frm->cbGroup->count() - 1);
  emit frm->cbGroup->activated(frm->cbGroup->count() - 1);
  QCoreApplication::processEvents();
  frm->accept();
  EXPECT_EQ(Ad->FDisplayGroup, u"Morning"_s) << "never the \"...\" entry";
}

// On an unnamed ad, the first chosen file names the ad. Only the last suffix is dropped: "Spring
// Sale.v2.mp3" gives "Spring Sale.v2".
TEST_F(AdParamsTest, AddedFilesNameAnUnnamedAdAfterTheFirst) {
  auto frm = Open();
  QString filter;
  frm->OpenFiles = [&](QWidget*, const QString& f) {
    filter = f;
    return QStringList{u"/music/Spring Sale.v2.mp3"_s, u"/music/b.wav"_s};
  };
  frm->btAddTrack->click();
  EXPECT_FALSE(filter.isEmpty());
  EXPECT_EQ(frm->edName->text(), u"Spring Sale.v2"_s);
  frm->edName->setText(u"Named"_s);
  // The second click adds the same two paths again, so four tracks are stored in the order they
  // were added.
  frm->btAddTrack->click();
  EXPECT_EQ(frm->edName->text(), u"Named"_s) << "a name is never replaced";
  frm->accept();
  EXPECT_EQ(Ad->FAltTracks.Count(), 4);
  EXPECT_EQ(Ad->FAltTracks[1], u"/music/b.wav"_s);
}

// A track database is opened in the temporary folder and holds two locks. The real file dialog is
// opened on that folder to check that listing it leaves the count at 2.
TEST_F(AdParamsTest, TheAddDialogOnTheTrackDatabasesFolderLeavesItsLocks) {
  TTestDir dir;
  const TOpenTrackDb db(dir.Path());
  ASSERT_EQ(db.LocksAtOpen(), 2);
  const QString working = QDir::currentPath();
  // The dialog opens on the current folder, so it is switched here and restored after the click.
  QDir::setCurrent(dir.Path());  // where the dialog starts
  auto frm = Open();
  int during = -1;
  // The lambda runs once the file dialog becomes modal. It waits for the listing to settle,
  // samples the locks, and rejects the dialog so the click returns.
  WhenModalOf<QFileDialog>([&](QFileDialog* d) {
    EXPECT_TRUE(SettleFileDialog(*d));
    during = db.Locks();
    d->reject();
  });
  frm->btAddTrack->click();
  QDir::setCurrent(working);
  EXPECT_EQ(during, 2);
}

// A dropped folder is searched at every depth for playable files. Text files and paths that do not
// exist are skipped.
TEST_F(AdParamsTest, ADroppedFolderAddsThePlayableFilesOfEveryLevel) {
  TTestDir dir;
  QDir(dir.Path()).mkpath(u"sub/deeper"_s);
  const QString top = dir.Write(u"a.mp3"_s, "x");
  const QString mid = dir.Write(u"sub/b.wav"_s, "x");
  const QString deep = dir.Write(u"sub/deeper/c.mp3"_s, "x");
  (void)dir.Write(u"sub/notes.txt"_s, "x");
  const QString loose = dir.Write(u"loose.mp3"_s, "x");
  auto frm = Open();
  frm->AddDroppedFiles({dir.File(u"sub"_s), loose, dir.File(u"readme.txt"_s)});
  // Dropping sub gives b.wav and c.mp3, then loose.mp3, in that order.
  EXPECT_EQ(frm->Files(), (QStringList{mid, deep, loose}));
  frm->AddDroppedFiles({dir.Path()});
  EXPECT_TRUE(frm->Files().contains(top));
  // Dropping the top folder adds all four playable files again, duplicates included: 3 + 4 = 7.
  EXPECT_EQ(frm->Files().size(), 7);
}

// For each offered set of actions the file manager proposes Move. The dialog answers with a copy
// or a link, or ignores the drop. The source file stays on disk, and it is listed only when the
// drop was taken.
TEST_F(AdParamsTest, FilesDraggedOntoTheDialogAreTakenAsACopyOrALinkAndTheSourceKeepsThem) {
  TTestDir dir;
  for (const TFileDragCase& c : kFileDragCases) {
    SCOPED_TRACE(c.Name);
    const QString file = dir.Write(u"spot %1.mp3"_s.arg(QString::fromLatin1(c.Name)), "x");
    auto frm = Open();
    const TFileDragResult drag = DragFilesFromAFileManager(frm->lTracks->viewport(), {file}, c.Offered);
    EXPECT_EQ(drag.Proposed, Qt::MoveAction);
    EXPECT_EQ(drag.Action, c.Answer);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(frm->Files().contains(file), c.Answer != Qt::IgnoreAction);
  }
}

// Trash returns an errno-style code. EACCES leaves the line in place and adds a second box that
// starts with "Unable to delete file." and gives the system's text for the error.
TEST_F(AdParamsTest, DeleteFromDiskKeepsTheLineWhenTheTrashFails) {
  TTestDir dir;
  const QString file = dir.Write(u"spot.mp3"_s, "x");
  Ad->FAltTracks = TStringList(QStringList{file, u"/gone/missing.mp3"_s});
  auto frm = Open();
  int error = EACCES;
  QStringList trashed;
  frm->Trash = [&](const QString& path) {
    trashed << path;
    return error;
  };
  frm->lTracks->setCurrentRow(0);
  // Every box is answered with the recorder's current answer. The first box asks for confirmation.
  TMsgBoxRecorder boxes(IDYES);
  frm->DeleteFromDiskClick();
  EXPECT_EQ(trashed, QStringList{file});
  ASSERT_EQ(boxes.Boxes.size(), 2);
  EXPECT_EQ(boxes.Boxes[0].Caption, u"Delete file"_s);
  EXPECT_TRUE(boxes.Boxes[1].Text.startsWith(u"Unable to delete file."_s)) << boxes.Boxes[1].Text.toStdString();
  EXPECT_TRUE(boxes.Boxes[1].Text.contains(qt_error_string(EACCES))) << "says why";
  EXPECT_EQ(frm->Files().size(), 2);

  // Answering No must not call Trash. A later Yes with error 0 removes the selected first line.
  boxes.SetAnswer(IDNO);
  error = 0;
  frm->DeleteFromDiskClick();
  EXPECT_EQ(trashed.size(), 1) << "No asks nothing of the trash";
  boxes.SetAnswer(IDYES);
  frm->DeleteFromDiskClick();
  EXPECT_EQ(frm->Files(), QStringList{u"/gone/missing.mp3"_s});
}

// The first menu action is enabled only while a line is selected. PrelistenGetInitialIndex starts
// at the current row. PrelistenGetNextTrack returns the path at the given index and selects that
// row, or an empty string past the last line.
TEST_F(AdParamsTest, ThePrelistenStepsThroughTheLines) {
  Ad->FAltTracks = TStringList(QStringList{u"/a.mp3"_s, u"/b.mp3"_s});
  auto frm = Open();
  QString played;
  frm->Prelisten = [&](const QString& path, IPrelistenTrackEnum*) { played = path; };
  EXPECT_FALSE(frm->pmTracks->actions().front()->isEnabled()) << "no line selected";
  frm->lTracks->setCurrentRow(1);
  EXPECT_TRUE(frm->pmTracks->actions().front()->isEnabled());
  frm->PrelistenClick();
  EXPECT_EQ(played, u"/b.mp3"_s);
  EXPECT_EQ(frm->PrelistenGetInitialIndex(), 1);
  int index = 0;
  EXPECT_EQ(frm->PrelistenGetNextTrack(index, true), u"/a.mp3"_s);
  EXPECT_EQ(frm->lTracks->currentRow(), 0);
  index = 2;
  EXPECT_EQ(frm->PrelistenGetNextTrack(index, false), QString());

  // The dialog is shown so the list has geometry for the mouse events.
  frm->show();
  QWidget* viewport = frm->lTracks->viewport();
  const QPoint first = frm->lTracks->visualItemRect(frm->lTracks->item(0)).center();
  const QPoint second = frm->lTracks->visualItemRect(frm->lTracks->item(1)).center();
  played.clear();
  // A real double-click: a press and release, then the second press.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, first);
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, first);
  EXPECT_EQ(played, u"/a.mp3"_s) << "a double-click plays";
  played.clear();
  // The 600 ms delay keeps this click from pairing with the earlier double-click.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, second, 600);
  EXPECT_EQ(played, QString()) << "a plain click only selects";
  EXPECT_EQ(frm->lTracks->currentRow(), 1);
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::AltModifier, first, 600);
  EXPECT_EQ(played, u"/a.mp3"_s) << "Alt+click plays the line under the mouse";
}

// A system colour is offered as the style shows it, stored as the system
// colour's number, written to the profile by its name and chosen again on
// the next opening.
TEST_F(AdParamsTest, ASystemColourIsStoredAsItselfAndReopensOnItsEntry) {
  auto frm = Open();
  const int at = frm->edBgColor->findText(u"BtnFace"_s);
  ASSERT_GE(at, 0);
  EXPECT_GE(frm->edBgColor->findText(u"InfoBk"_s), 0);
  // The entry's icon is painted in the current palette's colour, so its centre pixel matches the
  // Button role.
  EXPECT_EQ(frm->edBgColor->itemIcon(at).pixmap(16, 16).toImage().pixelColor(8, 8),
            frm->palette().color(QPalette::Button));
  frm->edBgColor->setCurrentIndex(at);
  emit frm->edBgColor->activated(at);
  frm->accept();
  EXPECT_EQ(Ad->FBgColor, clBtnFace);

  TTestDir dir;
  const QString file = dir.File(u"profile.ini"_s);
  // The profile writes the colour by its system name. It is then read back and reopened to check
  // that the same entry is chosen.
  ASSERT_TRUE(Ini.Save(file));
  EXPECT_TRUE(TTestDir::Read(file).contains("BgColor = clBtnFace")) << TTestDir::Read(file).toStdString();
  TSpotwellIni read;
  ASSERT_TRUE(read.Read(file).Loaded);
  ASSERT_EQ(read.FAdTracks.Count(), 2);
  TAdTrackPar& stored = read.FAdTracks[1].Value();
  EXPECT_EQ(stored.FBgColor, clBtnFace);
  // An empty group list is enough here; only the colour entry is checked.
  TAdParamsFrm again(stored, {}, read, Today);
  EXPECT_EQ(again.edBgColor->currentText(), u"BtnFace"_s);
  again.accept();
  EXPECT_EQ(stored.FBgColor, clBtnFace);
}

// A null ad makes ShowAdDialog return 0 without showing anything.
TEST_F(AdParamsTest, ShowAdDialogWithoutAnAdShowsNothing) { EXPECT_EQ(ShowAdDialog(nullptr, {}), 0); }

// Renders the filled dialog in the default style and in the dark "Carbon" style, then the opened
// colour list. At the end it switches back to the "Windows" style.
TEST_F(AdParamsTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  TTestDir dir;
  const QString file = dir.Write(u"Spring sale 30s.mp3"_s, "x");
  Ad->FDisplayName = u"Spring sale"_s;
  Ad->FDisplayGroup = u"zoo"_s;
  Ad->FIsStart = true;
  Ad->FStart = int64_t(Today);
  Ad->FBgColor = TColor(0xC0DCC0);
  Ad->FComment = u"Runs until the end of May."_s;
  Ad->FAltTracks = TStringList(QStringList{file, u"/ads/missing/Spring sale 15s.mp3"_s});
  auto frm = Open();
  RenderToPng(frm.get(), u"spotwell_adparams"_s);
  QString dark = u"Carbon"_s;
  ASSERT_TRUE(ApplyStyle(dark));
  RenderToPng(frm.get(), u"spotwell_adparams_dark"_s);
  // The colour list with the system colours, in the dark style's colours.
  auto colours = Open();
  colours->show();
  colours->edBgColor->setCurrentIndex(colours->edBgColor->findText(u"BtnFace"_s));
  colours->edBgColor->showPopup();
  // The popup window is resized so the whole list of system colours fits in the picture.
  colours->edBgColor->view()->window()->resize(ScaleDPI(220), ScaleDPI(700));
  RenderToPng(colours->edBgColor->view()->window(), u"spotwell_adparams_colours_dark"_s);
  colours->edBgColor->hidePopup();
  QString system = u"Windows"_s;
  (void)ApplyStyle(system);
}

}  // namespace frm_adparams_test
