// The validation and maintenance dialogs driven headless on a real store.
#include "frm_validate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/kv_taglist.h"
#include "frm_cleanup.h"
#include "frm_convertaddinfo.h"
#include "library_main.h"
#include "maint_actions.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "support/lang_fixture.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"
#include "platform/widgets/style_manager.h"
#include "thrd_maintenance.h"

namespace frm_validate_test {

namespace {

using namespace Qt::StringLiterals;

// Pumps the event loop in slices of at most 20 ms until the predicate holds, and returns false
// once the deadline (20 s by default) has passed. Signals queued from worker threads are only
// delivered while events are processed, so the tests poll through this loop rather than sleeping.
// The predicate is tested before the deadline, so a condition that already holds returns true at
// once.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

/// A data folder with the track database on SQLite and a library "Main"
/// of generated files, every box recorded.
class ToolsFrmTest : public ::testing::Test {
protected:
  // The order matters: XDG_DATA_HOME and the data folder point into the temporary folder, and the
  // two system settings are saved and then overridden, all before InitStoreUnits reads them. The
  // track database therefore starts on a dedicated SQLite path, with additional info also kept in
  // SQLite. The library is created last, and its id lands in FLibrary.
  void SetUp() override {
    qputenv("XDG_DATA_HOME", FDir.File(u"xdg"_s).toUtf8());
    SetDataFolder(FDir.Path());
    QDir().mkpath(FDir.File(u"Music"_s));
    QDir().mkpath(FDir.File(u"Elsewhere"_s));
    FOldDedicated = SystemIni().SQLitePathDedicated;
    FOldStorage = SystemIni().AdditionalInfoStorage;
    SystemIni().SQLitePathDedicated = true;
    SystemIni().AdditionalInfoStorage = aiSQLite;
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    SetValidateLowPriority(false);  // the suite shares the machine with other work
    InitStoreUnits();
    InitTagEditing(2, false);
    // An assertion failing here skips the test body, so no test runs without a reachable database
    // and a library.
    ASSERT_TRUE(Db()->PingResult());
    ASSERT_TRUE(Db()->LibraryCreate(u"Main"_s, FLibrary));
  }
  // The store is shut down first, and every global that SetUp or a test changed is then put back,
  // including the style, which the rendering branch switches to a dark theme.
  void TearDown() override {
    DoneStoreUnits();
    SetValidateLowPriority(true);
    TStyleManager::SetSystemStyle();
    SetTagLibFolder(QString());
    SystemIni().SQLitePathDedicated = FOldDedicated;
    SystemIni().AdditionalInfoStorage = FOldStorage;
    qunsetenv("XDG_DATA_HOME");
  }
  // Reads the atomic instance pointer on each call, so the helper always returns whatever instance
  // InitStoreUnits installed.
  static TdmSQLite* Db() { return dmSQLite.load(); }

  /// A library track: a tagged tone, or with gap seconds of silence, or a
  /// name with no file.
  TLibraryTrack Add(const QString& name, double gap = 0, bool create = true) {
    const QString fn = FDir.File(u"Music/"_s + name);
    // With create false no file is written, yet the track is still given an id and added to the
    // library; this is how the tests produce missing-file rows.
    if (create) {
      TTestAudio a;
      a.Tone(1, 440);
      // With a gap of 6 this writes 1 s of tone, 6 s of silence and another 1 s of tone, which the
      // validation reports as "More than 5 seconds of silence."
      if (gap > 0) a.Silence(gap).Tone(1, 440);
      WriteWavFile(fn, a);
      TPlaylistEntry e;
      e.Artist = u"Artist"_s;
      e.Title = name;
      // EXPECT rather than ASSERT lets the test go on with an untagged file while still failing
      // it.
      EXPECT_TRUE(WriteTrackInfo(fn, e, kWriteTags).testFlag(trTag));
    }
    const int64_t id = Db()->GetTrackId(fn, true);
    EXPECT_TRUE(Db()->LibraryAddTrack(FLibrary, id, fn));
    return {id, fn};
  }
  // Returns the library's members as sorted bare file names, so the comparisons depend neither on
  // the order of the select nor on the folder.
  QStringList Members() {
    QVector<TLibraryTrack> list;
    EXPECT_TRUE(Db()->LibrarySelect(FLibrary, list));
    QStringList names;
    for (const TLibraryTrack& t : list) names << QFileInfo(t.FN).fileName();
    names.sort();
    return names;
  }
  // Reads the rows in their current display order, which is why callers sort the list before
  // comparing.
  static QStringList Column(QTreeWidget* lv, int column) {
    QStringList l;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) l << lv->topLevelItem(i)->text(column);
    return l;
  }
  // A timeout fails the test, but because the assertion sits inside a void helper, it only returns
  // from Run.
  static void Run(TValidateFrm& frm) {
    frm.StartClick();
    ASSERT_TRUE(WaitUntil([&] { return !frm.Running(); }));
  }
  // The form's copy, move and delete actions work on checked rows, so this selects every listed
  // problem.
  void CheckAll(QTreeWidget* lv) {
    for (int i = 0; i < lv->topLevelItemCount(); ++i) lv->topLevelItem(i)->setCheckState(0, Qt::Checked);
  }

  TTestDir FDir;
  TLangFolder FLang;
  // Records each message box instead of showing it, and answers them with whatever SetAnswer last
  // set.
  TMsgBoxRecorder FBoxes;
  bool FOldDedicated = false;
  TAddInfoStorageType FOldStorage = aiSQLite;
  // Stays -1 until LibraryCreate in SetUp fills it in.
  int FLibrary = -1;
};

TEST_F(ToolsFrmTest, ARunListsEachProblemFileWithItsReasonAndCount) {
  // The language file replaces only caption c2 and string s0. The column 2 header and the
  // missing-file reason are therefore translated, while the silence reason stays in English.
  FLang.PutLangFile(u"lang_b.ini"_s, "\xEF\xBB\xBF[Validate.Captions]\r\nc2=Grund\r\ns0=Datei fehlt\r\n");
  SetLanguageFileName(u"lang_b.ini"_s);
  // Of the four tracks, only the missing file and the one with a 6 s gap are expected as rows.
  QVector<TLibraryTrack> tracks{Add(u"Good.wav"_s), Add(u"gone.wav"_s, 0, false), Add(u"Gap.wav"_s, 6),
                                Add(u"Also good.wav"_s)};
  TValidateFrm frm(tracks, FLibrary);
  frm.show();
  auto* count = frm.findChild<QLabel*>(u"lbCount"_s);
  // The count label shows "n/a" until a run has finished.
  EXPECT_EQ(count->text(), u"n/a"_s);
  Run(frm);
  QTreeWidget* lv = frm.List();
  EXPECT_EQ(lv->headerItem()->text(2), u"Grund"_s);
  lv->sortItems(0, Qt::AscendingOrder);
  EXPECT_EQ(Column(lv, 0), (QStringList{u"Gap.wav"_s, u"gone.wav"_s}));  // case ignored in the sort
  EXPECT_EQ(Column(lv, 2), (QStringList{u"More than 5 seconds of silence. "_s, u"Datei fehlt"_s}));
  // Column 1 holds the folder with native separators and a trailing slash, and column 3 holds the
  // full path as the library stores it.
  EXPECT_EQ(Column(lv, 1).value(0), QDir::toNativeSeparators(FDir.File(u"Music"_s)) + u'/');
  EXPECT_EQ(Column(lv, 3).value(1), tracks[1].FN);
  EXPECT_EQ(count->text(), u"2"_s);
  EXPECT_FALSE(frm.findChild<QLabel*>(u"lbStatus"_s)->isVisible());
  EXPECT_TRUE(frm.findChild<QPushButton*>(u"btStart"_s)->isEnabled());
  EXPECT_FALSE(frm.findChild<QPushButton*>(u"btStop"_s)->isEnabled());

  // Only when screenshots are requested: a checked row and a status line are faked so the image
  // shows a run in progress. The validation, cleanup and convert dialogs are then rendered in the
  // dark style, and cleanup and convert again in the system style.
  if (RenderingRequested()) {
    lv->topLevelItem(0)->setCheckState(0, Qt::Checked);
    frm.findChild<QLabel*>(u"lbStatus"_s)->setText(u"Testing file 3 of 4 (75%)"_s);
    frm.findChild<QLabel*>(u"lbStatus"_s)->setVisible(true);
    RenderToPng(&frm, u"validate"_s);
    ASSERT_TRUE(TStyleManager::TrySetStyle(u"Windows10 Dark"_s));
    RenderToPng(&frm, u"validate-dark"_s);
    TCleanupFrm cleanup(FLibrary, ctUnknownTags);
    cleanup.findChild<QLabel*>(u"lbProgress"_s)->setText(u"50.0%"_s);
    cleanup.findChild<QProgressBar*>(u"pbProgress"_s)->setValue(50);
    RenderToPng(&cleanup, u"cleanup-dark"_s);
    TConvertAddInfoFrm convert({});
    RenderToPng(&convert, u"convert-dark"_s);
    TStyleManager::SetSystemStyle();
    RenderToPng(&cleanup, u"cleanup"_s);
    RenderToPng(&convert, u"convert"_s);
  }
}

TEST_F(ToolsFrmTest, TheCountShowsTheRowsAsSoonAsProblemsAreListed) {
  // Twelve good tracks and one missing file give exactly one row.
  QVector<TLibraryTrack> tracks{Add(u"gone.wav"_s, 0, false)};
  for (int i = 0; i < 12; ++i) tracks << Add(u"t%1.wav"_s.arg(i));
  TValidateFrm frm(tracks, FLibrary);
  QLabel* count = frm.findChild<QLabel*>(u"lbCount"_s);
  frm.StartClick();
  // The first row comes long before the 250 ms tick that ends the run.
  ASSERT_TRUE(WaitUntil([&] { return frm.List()->topLevelItemCount() > 0; }));
  // The label already counts the listed rows before the run ends, and it keeps that number after
  // the run, since good tracks add no rows.
  EXPECT_EQ(count->text(), u"1"_s);
  ASSERT_TRUE(WaitUntil([&] { return !frm.Running(); }));
  EXPECT_EQ(count->text(), u"1"_s);
}

TEST_F(ToolsFrmTest, StopEndsTheRunAtOnceAndNoLateRowsArrive) {
  QVector<TLibraryTrack> tracks;
  // All 40 tracks lack a file, so a complete run lists 40 rows.
  for (int i = 0; i < 40; ++i) tracks << Add(u"t%1.wav"_s.arg(i), 0, false);
  TValidateFrm frm(tracks, FLibrary);
  QLabel* count = frm.findChild<QLabel*>(u"lbCount"_s);
  frm.StartClick();
  // On a fast machine the workers can finish before the first tick returns;
  // then the run is complete and there is nothing left to stop.
  const bool finishedAtStart = count->text() != u"n/a"_s;
  // StopClick returns with Running already false; it does not wait for the next tick.
  frm.StopClick();
  EXPECT_FALSE(frm.Running());
  const int rows = frm.List()->topLevelItemCount();
  // Two passes of the event loop deliver any row signals still queued; the unchanged row count
  // shows that none were added after the stop.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(frm.List()->topLevelItemCount(), rows);
  if (!finishedAtStart) {
    EXPECT_EQ(count->text(), u"n/a"_s);
  }
  // A new run starts from an empty list.
  Run(frm);
  // Exactly 40 rows, not 40 added on top of the rows left from the stopped run.
  EXPECT_EQ(frm.List()->topLevelItemCount(), 40);
}

TEST_F(ToolsFrmTest, SpaceGivesTheFirstSelectedRowsInvertedStateToAllSelected) {
  QVector<TLibraryTrack> tracks;
  for (int i = 0; i < 3; ++i) tracks << Add(u"t%1.wav"_s.arg(i), 0, false);
  TValidateFrm frm(tracks, FLibrary);
  Run(frm);
  QTreeWidget* lv = frm.List();
  lv->sortItems(0, Qt::AscendingOrder);
  // Rows 0 and 2 stay unchecked and row 1 is checked, so the first selected row is row 0, with
  // state unchecked.
  lv->topLevelItem(1)->setCheckState(0, Qt::Checked);
  for (int i = 0; i < 3; ++i) lv->topLevelItem(i)->setSelected(true);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s);
  // Row 0 inverts to checked and every selected row takes that state. The second press sees row 0
  // checked, so all three become unchecked, whatever row 1 was before.
  QApplication::sendEvent(lv, &space);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lv->topLevelItem(i)->checkState(0), Qt::Checked) << i;
  QApplication::sendEvent(lv, &space);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lv->topLevelItem(i)->checkState(0), Qt::Unchecked) << i;
}

TEST_F(ToolsFrmTest, CopyKeepsTracksMoveAndDiskDeleteRemoveThemOnlyWhenTheFileWent) {
  // a, b and c carry a 6 s gap and are listed; ok.wav passes and is never touched.
  QVector<TLibraryTrack> tracks{Add(u"a.wav"_s, 6), Add(u"b.wav"_s, 6), Add(u"c.wav"_s, 6), Add(u"ok.wav"_s)};
  // b.wav cannot be moved: a file of that name is there already.
  FDir.Write(u"Elsewhere/b.wav"_s, "someone else's");
  TValidateFrm frm(tracks, FLibrary);
  int asked = 0;
  // The picker is called once for the whole batch and not once per file, as asked counts.
  frm.SetFolderPicker([&](QString& folder) {
    ++asked;
    folder = FDir.File(u"Elsewhere"_s);
    return true;
  });
  Run(frm);
  ASSERT_EQ(frm.List()->topLevelItemCount(), 3);

  CheckAll(frm.List());
  frm.CopyToClick();
  EXPECT_EQ(asked, 1);
  // Copying clears the rows but keeps every library member and every source file.
  EXPECT_EQ(frm.List()->topLevelItemCount(), 0);
  EXPECT_EQ(Members(), (QStringList{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s, u"ok.wav"_s}));
  EXPECT_TRUE(QFileInfo::exists(FDir.File(u"Elsewhere/a.wav"_s)));
  EXPECT_TRUE(QFileInfo::exists(FDir.File(u"Music/a.wav"_s)));
  ASSERT_FALSE(FBoxes.Boxes.isEmpty());
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"Completed. 3 items processed."_s);
  EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Completed"_s);

  // Copies of a and c are removed so that their moves can succeed, and b's target is written again
  // so that b's move collides.
  for (const char* name : {"a.wav", "c.wav"}) QFile::remove(FDir.File(u"Elsewhere/"_s + QLatin1String(name)));
  FDir.Write(u"Elsewhere/b.wav"_s, "someone else's");
  Run(frm);
  CheckAll(frm.List());
  FBoxes.Boxes.clear();
  // Moving removes a and c from the library. b keeps its source file and its row, and the target
  // keeps its content. The completion box comes first and then a box naming b's source path.
  frm.MoveToClick();
  EXPECT_EQ(Members(), (QStringList{u"b.wav"_s, u"ok.wav"_s}));
  EXPECT_EQ(TTestDir::Read(FDir.File(u"Elsewhere/b.wav"_s)), "someone else's");
  EXPECT_TRUE(QFileInfo::exists(FDir.File(u"Music/b.wav"_s)));
  EXPECT_EQ(Column(frm.List(), 0), QStringList{u"b.wav"_s});  // the failed row stays
  ASSERT_EQ(FBoxes.Boxes.size(), 2);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Completed. 2 items processed."_s);
  EXPECT_TRUE(FBoxes.Boxes[1].Text.contains(FDir.File(u"Music/b.wav"_s)));

  frm.DeleteFromDiskClick();  // b.wav is still checked
  EXPECT_EQ(Members(), QStringList{u"ok.wav"_s});
  EXPECT_FALSE(QFileInfo::exists(FDir.File(u"Music/b.wav"_s)));
  // The form's own track list drops the tracks removed from the library: 4, then 2 after the move,
  // then 1 after this delete.
  EXPECT_EQ(frm.Tracks().size(), 1);
}

TEST_F(ToolsFrmTest, DeleteFromLibraryLeavesTheFiles) {
  QVector<TLibraryTrack> tracks{Add(u"a.wav"_s, 6), Add(u"ok.wav"_s)};
  TValidateFrm frm(tracks, FLibrary);
  // The picker fails the test if it is called, because removing tracks from the library needs no
  // folder.
  frm.SetFolderPicker([](QString&) {
    ADD_FAILURE() << "no folder is needed";
    return false;
  });
  Run(frm);
  CheckAll(frm.List());
  frm.DeleteFromLibraryClick();
  EXPECT_EQ(Members(), QStringList{u"ok.wav"_s});
  EXPECT_TRUE(QFileInfo::exists(tracks[0].FN));
}

TEST_F(ToolsFrmTest, CleanupDialogReportsItsTypesOutcome) {
  Add(u"keep.wav"_s);
  const TLibraryTrack gone = Add(u"gone.wav"_s);
  QFile::remove(gone.FN);
  {
    TCleanupFrm frm(FLibrary, ctMissingEntries);
    // While the run lasts the start button is disabled.
    frm.StartClick();
    EXPECT_FALSE(frm.findChild<QPushButton*>(u"btStart"_s)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] {
      // The test calls the dialog's tick handler itself on every pass, instead of relying on a
      // timer firing inside the short event-loop slices.
      frm.TimerTick();
      return !frm.Running();
    }));
    // At the end the label reads 100.0% while the bar is back at 0.
    EXPECT_EQ(frm.findChild<QLabel*>(u"lbProgress"_s)->text(), u"100.0%"_s);
    EXPECT_EQ(frm.findChild<QProgressBar*>(u"pbProgress"_s)->value(), 0);
    ASSERT_EQ(FBoxes.Boxes.size(), 1);
    EXPECT_EQ(FBoxes.Boxes[0].Text, u"Complete. 1 records removed."_s);
    EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Done"_s);
  }
  // Tags: without a list nothing starts; an empty list asks first.
  FBoxes.Boxes.clear();
  TCleanupFrm tags(FLibrary, ctUnknownTags);
  tags.StartClick();
  EXPECT_FALSE(tags.Running());
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_TRUE(FBoxes.Boxes[0].Text.startsWith(u"Unable to load list of tags"_s));
  // An empty tags list file makes the dialog ask first; answering IDNO keeps it from starting.
  FDir.Write(u"tagslist.lst"_s, QByteArray());
  FBoxes.SetAnswer(IDNO);
  tags.StartClick();
  EXPECT_FALSE(tags.Running());
  EXPECT_EQ(FBoxes.Boxes.size(), 2);
  // Once the list holds one tag, an IDOK answer lets the run reach "Complete.".
  TKVTags::SaveKVTrackTags(GetTagsListFile(), {{u"Rock"_s, 0xFF}});
  FBoxes.SetAnswer(IDOK);
  tags.StartClick();
  ASSERT_TRUE(WaitUntil([&] {
    tags.TimerTick();
    return !tags.Running();
  }));
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"Complete."_s);
}

TEST_F(ToolsFrmTest, ConversionDialogAsksRunsAndReportsTheEnd) {
  const TLibraryTrack a = Add(u"a.wav"_s);
  const TLibraryTrack b = Add(u"b.wav"_s);
  TConvertAddInfoFrm frm({a.FN, b.FN});
  EXPECT_EQ(frm.FromList()->currentRow(), 1);  // the configured kind: SQLite
  frm.FromList()->setCurrentRow(3);             // File
  // No destination row is selected yet, so starting only shows a message.
  frm.StartClick();
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"No source or destination selected."_s);

  frm.ToList()->setCurrentRow(1);  // SQLite
  // The confirmation answered with IDNO leaves the dialog idle; its text comes from the loaded
  // language strings, under the "Convert" caption.
  FBoxes.SetAnswer(IDNO);
  frm.StartClick();
  EXPECT_FALSE(frm.Running());
  EXPECT_EQ(FBoxes.Boxes[1].Text, LangStrings()[31]);
  EXPECT_EQ(FBoxes.Boxes[1].Caption, u"Convert"_s);

  FBoxes.SetAnswer(IDYES);
  frm.StartClick();
  ASSERT_TRUE(WaitUntil([&] {
    frm.TimerTick();
    return !frm.Running();
  }));
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"Operation completed. 2 files processed."_s);
  EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Finished"_s);
  // With SQLite as the destination, the configured storage is still SQLite afterwards.
  EXPECT_EQ(AddInfoStorage(), aiSQLite);

  // A thread that fails midway ends the wait and says why.
  frm.SetThreadHookForTest([](TConvertThread& t) {
    t.SetStepHookForTest([](TConvertThread&, int phase, int) {
      if (phase == 2) throw Exception(u"disk full"_s);
    });
  });
  frm.StartClick();
  ASSERT_TRUE(WaitUntil([&] {
    frm.TimerTick();
    return !frm.Running();
  }));
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"The conversion stopped: disk full"_s);
  EXPECT_EQ(AddInfoStorage(), aiSQLite);
}

TEST_F(ToolsFrmTest, MenuActionsAskFirstAndReportTheirEnd) {
  // Cancelling the sidecar message opens no folder picker.
  FBoxes.SetAnswer(IDCANCEL);
  // This picker fails the test if it opens, proving that the cancelled message stops the action
  // before any folder is asked for.
  CleanupMetadataClick([](QString&) {
    ADD_FAILURE() << "picker opened";
    return false;
  });
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Cleanup"_s);

  // A sidecar whose track is gone is removed; the others stay.
  FBoxes.SetAnswer(IDOK);
  const TLibraryTrack kept = Add(u"kept.wav"_s);
  TPlaylistEntry e;
  e.Intro = 1200;
  // Additional info is switched to files and the database is re-initialised, so that writing info
  // only creates sidecar files next to the tracks.
  SystemIni().AdditionalInfoStorage = aiFile;
  InitTrackDatabase();
  ASSERT_TRUE(WriteTrackInfo(kept.FN, e, kWriteInfoOnly).testFlag(trAdd));
  const TLibraryTrack lost = Add(u"lost.wav"_s);
  ASSERT_TRUE(WriteTrackInfo(lost.FN, e, kWriteInfoOnly).testFlag(trAdd));
  const QString keptSidecar = TTagManager::GetSidecarFileName(kept.FN);
  const QString lostSidecar = TTagManager::GetSidecarFileName(lost.FN);
  ASSERT_TRUE(QFileInfo::exists(lostSidecar));
  // The audio file is removed while its sidecar stays, which makes that sidecar an orphan.
  QFile::remove(lost.FN);
  CleanupMetadataClick([&](QString& folder) {
    folder = FDir.File(u"Music"_s);
    return true;
  });
  EXPECT_TRUE(QFileInfo::exists(keptSidecar));
  EXPECT_FALSE(QFileInfo::exists(lostSidecar));
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"Operation completed."_s);
  // SQLite storage is restored and re-initialised so that the backup calls below work on the
  // SQLite database.
  SystemIni().AdditionalInfoStorage = aiSQLite;
  InitTrackDatabase();

  FBoxes.Boxes.clear();
  BackupDatabaseClick(nullptr, [&](QString& path) {
    path = FDir.File(u"backup.db"_s);
    return true;
  });
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Backup created successfully."_s);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Database backup"_s);
  // Backing up to tracks.db in the data folder fails, and the box carries the error icon; masking
  // with MB_ICONMASK compares only the icon bits of the flags.
  BackupDatabaseClick(nullptr, [&](QString& path) {
    path = FDir.File(u"tracks.db"_s);
    return true;
  });
  EXPECT_TRUE(FBoxes.Boxes.last().Text.startsWith(u"Unable to create backup."_s));
  EXPECT_EQ(FBoxes.Boxes.last().Flags & MB_ICONMASK, MB_ICONERROR);

  FBoxes.Boxes.clear();
  FBoxes.SetAnswer(IDNO);
  // Answering IDNO means the rebuild only asks and does nothing more.
  RebuildTagCacheClick(nullptr);
  EXPECT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Rebuild cache"_s);

  FBoxes.Boxes.clear();
  FBoxes.SetAnswer(IDOK);
  // Two boxes appear: the question answered with IDOK, then the completion notice.
  DatabaseCheckClick();
  ASSERT_EQ(FBoxes.Boxes.size(), 2);
  EXPECT_EQ(FBoxes.Boxes[1].Text, u"Validation completed. Please close and restart Cratebook."_s);
  EXPECT_EQ(FBoxes.Boxes[1].Caption, u"Database Validation"_s);
}

TEST_F(ToolsFrmTest, TheLibraryWindowsToolsMenuReachesTheseTools) {
  // The profile ini points into the temporary folder before the window is built.
  SetLastProfileIniFile(FDir.File(u"Profile/lastprofile.ini"_s));
  TLibraryFrm w;
  for (const char* name : {"mnuCheckTracks", "mnuRemoveNonExistent", "mnuTagsCleanup", "mnuRebuildTagCache",
                           "mnuConvertAddInfo", "mnuCleanupMetadata"}) {
    auto* a = w.findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(a, nullptr) << name;
    EXPECT_TRUE(a->isEnabled()) << name;
  }
  auto* tools = w.findChild<QAction*>(u"mnuDatabaseTools"_s);
  ASSERT_NE(tools, nullptr);
  ASSERT_NE(tools->menu(), nullptr);
  QStringList items;
  for (QAction* a : tools->menu()->actions()) items << a->text();
  // The Database tools submenu holds exactly these two entries, in this order.
  EXPECT_EQ(items, (QStringList{u"Analyze and optimize database"_s, u"Backup database..."_s}));
}

}  // namespace

}  // namespace frm_validate_test
