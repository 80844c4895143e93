// The batch dialog and its frames: the run of one frame, the sequencing of
// the checked analyses, stopping, the settings, and the library window's
// menu item.
#include "frm_batch.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include "batch_fixtures.h"
#include "foundation/com_baseini.h"
#include "foundation/com_profile.h"
#include "foundation/hx_mainthread.h"
#include "fr_analyses.h"
#include "library_main.h"
#include "library_rows.h"
#include "platform/help_viewer.h"
#include "platform/widgets/style_manager.h"
#include "store/db_sqlite.h"
#include "foundation/com_paths.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/render_png.h"

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Indices of the five analyses in the check list, the tab order and Frame(). The order is the one
// the titles test asserts. For example, Check(*d, {kBPM, kMixStart}) checks items 3 and 4.
enum : int { kNormalize, kSilence, kMixPoint, kBPM, kMixStart };

// Each test builds its own batch store, ini and profile. The dialog reads its settings from FIni
// when it opens and writes them back there on close, so tests set FIni first and inspect it
// afterwards.
class BatchFrmTest : public ::testing::Test {
protected:
  // The rendering test switches to a dark style. Resetting here keeps that style from leaking into
  // the tests that follow.
  void TearDown() override { TStyleManager::SetSystemStyle(); }

  /// The dialog shown over files (the selected ones: the first two).
  std::unique_ptr<TBatchFrm> Dialog(const QStringList& files) {
    // Stands in for the host's file collection. The dialog calls it with a flag, and the flag
    // picks the list it gets back. A true flag gives only the first two entries (a, b out of a, b,
    // c); a false flag gives all of them. Each call is counted, and the last flag is kept for the
    // assertions.
    auto d = std::make_unique<TBatchFrm>(FIni, &FProfile, [this, files](QStringList& out, bool selectedOnly) {
      ++FCollects;
      FSelectedOnly = selectedOnly;
      out = selectedOnly ? files.mid(0, 2) : files;
    });
    d->show();
    return d;
  }
  /// Drives the sequencing timer until the dialog is idle again.
  static bool RunToIdle(TBatchFrm& d) {
    // Pumps the event loop until Item() returns -1, which is the dialog's idle state after a
    // sequence ends or is stopped. It returns false if the 60 s deadline passes first, so callers
    // wrap it in ASSERT_TRUE.
    return WaitForMainThreadWork(
        [&] {
          QApplication::processEvents();
          return d.Item() == -1;
        },
        60s);
  }
  // Sets every item's state, not just the listed ones, so earlier checks never survive. Passing
  // {kNormalize, kMixStart} leaves items 1 to 3 unchecked.
  void Check(TBatchFrm& d, std::initializer_list<int> items) {
    for (int i = 0; i < TBatchFrm::kAnalysisCount; ++i)
      d.clbItems->item(i)->setCheckState(std::find(items.begin(), items.end(), i) != items.end() ? Qt::Checked
                                                                                                 : Qt::Unchecked);
  }

  // FStore supplies the copied audio files and a recorder for message boxes (FBoxes). The tests
  // assert on that recorder to see whether a box came up.
  TBatchStore FStore;
  TBaseIni FIni;
  TProfile FProfile;
  // FCollects and FSelectedOnly are only written by the collector lambda in Dialog.
  int FCollects = 0;
  bool FSelectedOnly = false;
};

TEST_F(BatchFrmTest, ShowAndCloseKeepTheChoicesAndTheOptions) {
  // Each character in this string stands for one item. Here item 0 is '0' and item 1 is '1', so
  // only Trim silence starts checked. After close, the same format gives "10001" for Normalize
  // plus Mix Start.
  FIni.BatchProcessChecked = u"01"_s;  // missing characters leave items unchecked
  FIni.BatchProcessSelectedOnly = true;
  FIni.BatchPageIndex = 3;
  FIni.TargetLufs = -16.5;
  FIni.BpmSkip = true;
  const QStringList files{u"/m/a.mp3"_s, u"/m/b.mp3"_s, u"/m/c.mp3"_s};
  auto d = Dialog(files);
  EXPECT_EQ(d->windowTitle(), u"Process Tracks"_s);
  // BatchProcessSelectedOnly was true, so the dialog asked for the selected files only and
  // received the first two.
  EXPECT_EQ(d->Tracks(), files.mid(0, 2));
  EXPECT_TRUE(FSelectedOnly);
  ASSERT_EQ(d->clbItems->count(), 5);
  const QStringList titles{u"Normalize"_s, u"Trim silence"_s, u"Mix point"_s, u"BPM"_s, u"Mix Start"_s};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d->clbItems->item(i)->text(), titles[i]);
    EXPECT_EQ(d->PageControl->tabText(i), titles[i]);
    EXPECT_EQ(d->Checked(i), i == 1);
  }
  EXPECT_EQ(d->PageControl->currentIndex(), 3);
  EXPECT_EQ(static_cast<TAnalysisFr*>(d->Frame(kNormalize))->edNumber->value(), -16.5);
  auto* bpm = static_cast<TAnalysisFr*>(d->Frame(kBPM));
  EXPECT_TRUE(bpm->cbSkip->isChecked());
  // The BPM page has no number field, so its pointer stays null. The other pages that are tested
  // all have one.
  EXPECT_EQ(bpm->edNumber, nullptr);

  // Index 0 means all tracks. Changing the choice calls the collector again, this time with false,
  // so all three files come back.
  d->cbTracks->setCurrentIndex(0);
  EXPECT_EQ(d->Tracks(), files) << "a new track choice collects the files again";

  Check(*d, {kNormalize, kMixStart});
  d->PageControl->setCurrentIndex(2);
  static_cast<TAnalysisFr*>(d->Frame(kNormalize))->edNumber->setValue(-11.0);
  bpm->cbSkip->setChecked(false);
  // Closing saves the choices into FIni: the checked string, the track choice, the current tab,
  // the Normalize target and the BPM skip box.
  d->btClose->click();
  EXPECT_EQ(FIni.BatchProcessChecked, u"10001"_s);
  EXPECT_FALSE(FIni.BatchProcessSelectedOnly);
  EXPECT_EQ(FIni.BatchPageIndex, 2);
  EXPECT_EQ(FIni.TargetLufs, -11.0);
  EXPECT_FALSE(FIni.BpmSkip);
}

TEST_F(BatchFrmTest, EachPageTranslatesFromItsOwnSectionAndTheTitlesFollow) {
  TLangFolder lang;
  const QString oldLangFile = LanguageFileName();
  SetLanguageFileName(u"cratebook.ini"_s);
  // Each section name selects which form or frame a caption belongs to. The literal is split after
  // a hex escape because a hex escape would otherwise swallow the following letter, since it takes
  // every hex digit after it.
  lang.PutLangFile(u"cratebook.ini"_s,
                   "\xEF\xBB\xBF[ProcessTracks.Captions]\r\n@=Titel verarbeiten\r\nbtStartAll=Alle starten\r\n"
                   "lbSelectedTracks=Nur ausgew\xC3\xA4hlte\r\n"
                   "[BPM.Captions]\r\nlbTitle=Tempo\r\ncbSkip=Mit Tempo \xC3\xBC" "berspringen\r\n"
                   "[Normalize.Captions]\r\ncbSkip=Nicht null \xC3\xBC" "berspringen\r\n");
  auto d = Dialog({});
  EXPECT_EQ(d->windowTitle(), u"Titel verarbeiten"_s);
  EXPECT_EQ(d->btStartAll->text(), u"Alle starten"_s);
  // No key for the first track choice is given, so it keeps its built-in English text.
  EXPECT_EQ(d->cbTracks->itemText(0), u"Process all tracks"_s);
  EXPECT_EQ(d->cbTracks->itemText(1), u"Nur ausgewählte"_s);
  EXPECT_EQ(d->clbItems->item(kBPM)->text(), u"Tempo"_s);
  EXPECT_EQ(d->PageControl->tabText(kBPM), u"Tempo"_s);
  EXPECT_EQ(static_cast<TAnalysisFr*>(d->Frame(kBPM))->cbSkip->text(), u"Mit Tempo überspringen"_s);
  // Normalize and BPM both have a cbSkip. Different texts prove that each frame looks up its own
  // section rather than sharing one.
  EXPECT_EQ(static_cast<TAnalysisFr*>(d->Frame(kNormalize))->cbSkip->text(), u"Nicht null überspringen"_s)
      << "each page reads its own section";
  // The file has no Mix Start section, so the frame keeps its default caption.
  EXPECT_EQ(static_cast<TAnalysisFr*>(d->Frame(kMixStart))->cbSkip->text(), u"Skip tracks with Mix Start set"_s);
  d->close();
  // The language file name is global, so it is put back to avoid affecting later tests.
  SetLanguageFileName(oldLangFile);
}

TEST_F(BatchFrmTest, HelpOpensItsTopic) {
  TLangFolder lang;
  lang.PutLangFile(u"help/process-tracks.htm"_s, "<html></html>");
  QUrl shown;
  // The handler records the URL instead of opening a viewer. The previous handler is returned here
  // and restored after the click.
  const THelpPageHandler old = SetHelpPageHandler([&](const QUrl& page) { shown = page; });
  auto d = Dialog({});
  d->btHelp->click();
  SetHelpPageHandler(old);
  // The topic resolves inside the language folder's En help directory. The recorder stays empty,
  // which shows that no error box was raised.
  EXPECT_TRUE(shown.toLocalFile().endsWith(u"/En/help/process-tracks.htm"_s)) << shown.toString().toStdString();
  EXPECT_TRUE(FStore.FBoxes.Boxes.isEmpty());
}

TEST_F(BatchFrmTest, StartAllRunsTheCheckedAnalysesInTurnAndWritesTheirResults) {
  const QString framed = FStore.Copy("framed", u"framed.wav"_s);
  const QString drums = FStore.Copy("drums120", u"drums.wav"_s);
  auto d = Dialog({framed, drums});
  d->cbTracks->setCurrentIndex(0);
  Check(*d, {kBPM, kMixStart});
  static_cast<TAnalysisFr*>(d->Frame(kMixStart))->edNumber->setValue(-14.0);
  d->btStartAll->click();
  // Start All sets Item to 0 straight away and locks the controls. It does not start any analysis
  // until the sequencing timer fires.
  EXPECT_EQ(d->Item(), 0);
  EXPECT_FALSE(d->btStartAll->isEnabled());
  EXPECT_TRUE(d->btStop->isEnabled());
  EXPECT_FALSE(d->Frame(kBPM)->isEnabled());
  // Calls the timer slot directly, so the test does not depend on timing. A single step skips
  // items 0 to 2, which are unchecked, and starts BPM.
  d->SequenceTimer();  // past the three unchecked ones: BPM starts
  EXPECT_EQ(d->Item(), kBPM);
  EXPECT_EQ(d->PageControl->currentIndex(), kBPM);
  EXPECT_TRUE(d->Frame(kBPM)->Running());
  // Mix Start is checked but waits, because only one frame runs at a time.
  EXPECT_FALSE(d->Frame(kMixStart)->Running()) << "one analysis at a time";
  ASSERT_TRUE(RunToIdle(*d));

  EXPECT_TRUE(d->btStartAll->isEnabled());
  EXPECT_FALSE(d->btStop->isEnabled());
  EXPECT_TRUE(d->Frame(kMixStart)->isEnabled());
  for (int i : {kNormalize, kSilence, kMixPoint}) EXPECT_FALSE(d->Frame(i)->Done()) << i;
  for (int i : {kBPM, kMixStart}) {
    EXPECT_TRUE(d->Frame(i)->Done()) << i;
    // In the dialog, frames run in silent mode. The summary therefore goes to each frame's status
    // label rather than to a box, which is why FBoxes stays empty.
    EXPECT_EQ(d->Frame(i)->lbStatus->text(), u"Operation completed. 2 files processed. "_s) << "silent frames";
  }
  EXPECT_TRUE(FStore.FBoxes.Boxes.isEmpty());
  const TPlaylistEntry f = TBatchStore::Stored(framed);
  // The framed clip is too short for a tempo, so the BPM analysis stores "-1" instead of leaving
  // the field empty.
  EXPECT_EQ(f.Ext().BPM, u"-1"_s) << "10 s is too short for a tempo";
  EXPECT_NEAR(f.MixStart, 2000, 10);
  EXPECT_EQ(f.CueIn, kCueNotSet) << "Trim silence was not checked";
  EXPECT_EQ(f.Level, 0);
  EXPECT_EQ(TBatchStore::Stored(drums).Ext().BPM, u"120"_s);
}

TEST_F(BatchFrmTest, ADeclinedRemoveRunCountsAsDoneAndTheSequenceGoesOn) {
  const QString framed = FStore.Copy("framed", u"framed.wav"_s);
  TPlaylistEntry e;
  e.Level = 2.5;
  // Stores a non-zero playback level first. A reset would then be visible as 0.
  TBatchStore::Store(framed, e);
  // The recorder answers No to the confirmation that removing the levels raises.
  FStore.FBoxes.SetAnswer(IDNO);
  auto d = Dialog({framed});
  d->cbTracks->setCurrentIndex(0);
  Check(*d, {kNormalize, kMixStart});
  static_cast<TAnalysisFr*>(d->Frame(kNormalize))->cbRemove->setChecked(true);
  static_cast<TAnalysisFr*>(d->Frame(kMixStart))->edNumber->setValue(-14.0);
  d->btStartAll->click();
  // The question comes up as soon as Start All is clicked, because Normalize with removal is the
  // first checked item.
  ASSERT_EQ(FStore.FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FStore.FBoxes.Boxes[0].Text,
            u"This operation will set Playback Level to zero for all selected files. Continue?"_s);
  EXPECT_EQ(FStore.FBoxes.Boxes[0].Caption, u"Reset playback level"_s);
  EXPECT_EQ(FStore.FBoxes.Boxes[0].Flags, MB_YESNO | MB_ICONWARNING);
  // The declined run is marked Done without ever running. This lets the timer move on to Mix Start
  // instead of halting the sequence.
  EXPECT_TRUE(d->Frame(kNormalize)->Done());
  EXPECT_FALSE(d->Frame(kNormalize)->Running());
  ASSERT_TRUE(RunToIdle(*d));
  EXPECT_TRUE(d->Frame(kMixStart)->Done());
  const TPlaylistEntry after = TBatchStore::Stored(framed);
  EXPECT_EQ(after.Level, 2.5) << "nothing was reset";
  EXPECT_NEAR(after.MixStart, 2000, 10);
}

TEST_F(BatchFrmTest, TheDialogsStopStopsTheRunningAnalysis) {
  QStringList files;
  // Six copies give the Mix Start run a list to work through, so it is still busy when Stop is
  // clicked right after it starts.
  for (int i = 0; i < 6; ++i) files << FStore.Copy("framed", u"f%1.wav"_s.arg(i));
  auto d = Dialog(files);
  d->cbTracks->setCurrentIndex(0);
  Check(*d, {kMixStart});
  d->btStartAll->click();
  d->SequenceTimer();
  TProcessFr* mixStart = d->Frame(kMixStart);
  ASSERT_TRUE(mixStart->Running());
  // isEnabledTo and isVisibleTo check the state relative to the frame. The dialog disables whole
  // frames while running, so plain isEnabled() would be false even for the frame's own Stop
  // button.
  EXPECT_TRUE(mixStart->btStop->isEnabledTo(mixStart));
  EXPECT_TRUE(mixStart->lbStatus->isVisibleTo(mixStart));
  d->btStop->click();
  EXPECT_FALSE(mixStart->Running());
  EXPECT_FALSE(mixStart->btStop->isEnabledTo(mixStart));
  // The dialog's Stop both stops the frame and re-enables every frame. It also resets Item to -1.
  EXPECT_TRUE(mixStart->btStart->isEnabled()) << "the frames are enabled again";
  EXPECT_FALSE(mixStart->lbStatus->isVisibleTo(mixStart));
  EXPECT_EQ(d->Item(), -1);
  EXPECT_TRUE(d->btStartAll->isEnabled());
  // A poll after stopping must not turn the interrupted run into a completed one.
  mixStart->PollTimer();
  EXPECT_FALSE(mixStart->Done()) << "a stopped run never completes";
  EXPECT_TRUE(FStore.FBoxes.Boxes.isEmpty());
}

TEST_F(BatchFrmTest, AFrameShowsProgressErrorsAndTheErrorLog) {
  const QString good = FStore.Copy("framed", u"good.wav"_s);
  // 5000 bytes of the same value make a file that the scan cannot read. It yields the one error
  // the test counts.
  const QString broken = FStore.FData.Write(u"broken.wav"_s, QByteArray(5000, '\x33'));
  TPlaylistEntry e;
  TBatchStore::Store(broken, e);
  TScanFr frame;
  const QStringList files{good, broken};
  // The frame keeps a pointer to the list rather than a copy. Initialize is given no profile.
  frame.SetTracks(&files);
  frame.Initialize(FIni, nullptr);
  frame.show();
  EXPECT_FALSE(frame.btStop->isEnabled());
  EXPECT_FALSE(frame.lbStatus->isVisible());
  frame.btStart->click();
  EXPECT_FALSE(frame.btStart->isEnabled());
  EXPECT_TRUE(frame.btStop->isEnabled());
  // Waits for the shared background run to finish. Calling PollTimer by hand then gathers its
  // results without waiting for the poll timer to fire.
  ASSERT_TRUE(WaitForMainThreadWork([] { return TBatchRun::Done(); }, 30s));
  frame.PollTimer();
  EXPECT_TRUE(frame.Done());
  EXPECT_TRUE(frame.btStart->isEnabled());
  EXPECT_FALSE(frame.tmPoll->isActive());
  EXPECT_TRUE(frame.btViewErrors->isVisible());
  // This frame is not silent, so the summary appears in an information box with the caption
  // "Finished" and the status label stays hidden.
  EXPECT_FALSE(frame.lbStatus->isVisible()) << "not silent: the text went to a box";
  ASSERT_EQ(FStore.FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FStore.FBoxes.Boxes[0].Text, u"Operation completed. 2 files processed. 1 errors."_s);
  EXPECT_EQ(FStore.FBoxes.Boxes[0].Caption, u"Finished"_s);
  EXPECT_EQ(FStore.FBoxes.Boxes[0].Flags, MB_ICONINFORMATION);
  ASSERT_EQ(frame.Errors().size(), 1);
  // The log text is built from each error as file name, reason, then a blank line.
  EXPECT_EQ(TErrorLogFrm::LogText(frame.Errors()), broken + u"\nread error\n\n"_s);

  QString shown;
  // Runs when the error log dialog opens modally. It captures the title and the memo text, then
  // closes the dialog so the click returns.
  WhenModal([&](QWidget* w) {
    shown = w->windowTitle() + u'|' + w->findChild<QPlainTextEdit*>(u"Memo"_s)->toPlainText();
    w->close();
  });
  frame.btViewErrors->click();
  EXPECT_EQ(shown, u"Error Log|"_s + broken + u"\nread error\n\n"_s);

  // Reset clears the Done state and hides the error log button, which prepares the frame for
  // another run.
  frame.Reset();
  EXPECT_FALSE(frame.Done());
  EXPECT_FALSE(frame.btViewErrors->isVisible());
}

TEST_F(BatchFrmTest, TheMusicMixTimeOfTheProfileFeedsTheMixPoint) {
  // No profile gives 0 ms.
  EXPECT_EQ(MusicMixPointMs(nullptr), 0);
  TProfile p;
  while (p.FileTypes.Count() < 2) p.FileTypes.Add();
  // The value is read from the file type at index 1, and the loop makes sure that entry exists.
  // Its Mix counts only when IsMix is set, and then 2.5 s becomes 2500 ms.
  p.FileTypes[1].Mix = 2.5f;
  p.FileTypes[1].IsMix = false;
  EXPECT_EQ(MusicMixPointMs(&p), 0);
  p.FileTypes[1].IsMix = true;
  EXPECT_EQ(MusicMixPointMs(&p), 2500);
}

TEST_F(BatchFrmTest, RenderedAfterARun) {
  // Skipped unless rendering is requested. The pictures are meant for a person to look at, not for
  // assertions.
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to look at the window";
  const QString good = FStore.Copy("framed", u"good.wav"_s);
  const QString broken = FStore.FData.Write(u"broken.wav"_s, QByteArray(5000, '\x33'));
  // Registering the unreadable file gives the run an error, so the error log button and dialog
  // have something to show.
  TBatchStore::Store(broken, TPlaylistEntry());
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    if (style == u"Windows"_s)
      TStyleManager::SetSystemStyle();
    else
      ASSERT_TRUE(TStyleManager::TrySetStyle(style));
    auto d = Dialog({good, broken});
    d->cbTracks->setCurrentIndex(0);
    Check(*d, {kSilence, kMixPoint});
    d->btStartAll->click();
    ASSERT_TRUE(RunToIdle(*d));
    d->PageControl->setCurrentIndex(kMixPoint);
    // The dark style's files get the "_dark" suffix. That way both renders sit side by side.
    RenderToPng(d.get(), style == u"Windows"_s ? u"batch"_s : u"batch_dark"_s);
    WhenModal([&](QWidget* log) {
      RenderToPng(log, style == u"Windows"_s ? u"batch_errors"_s : u"batch_errors_dark"_s);
      log->close();
    });
    d->Frame(kMixPoint)->btViewErrors->click();
  }
}

/// The library window opens the dialog over its rows.
TEST_F(BatchFrmTest, TheLibraryMenuItemOpensTheDialogOverTheRows) {
  int lib = -1;
  // A real library is needed because OpenLibrary loads by id. The rows are then replaced by hand.
  ASSERT_TRUE(dmSQLite.load()->LibraryCreate(u"Rock"_s, lib));
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  QVector<TLibraryRows::TRow> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].TrackId = i + 1;
    rows[i].FileName = FStore.FData.File(u"track%1.mp3"_s.arg(i));
  }
  w.Rows().SetRows(rows);
  // Row 2 is selected before row 0. The test later expects the files in list order, not in the
  // order they were selected.
  w.List()->selectionModel()->select(w.Rows().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  w.List()->selectionModel()->select(w.Rows().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Loads row 0's entry now, so the test can show later that the run forced it to be read again.
  w.Rows().LoadEntry(0);
  ASSERT_TRUE(w.Rows().IsLoaded(0));
  // With the setting on, the dialog opens on the selected files. Choosing index 0 inside the modal
  // then turns the setting off on close.
  w.BaseIni().BatchProcessSelectedOnly = true;

  auto* action = w.findChild<QAction*>(u"mnuProcessTracks"_s);
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isEnabled());
  QStringList selected, all;
  bool paused = true;
  WhenModal([&](QWidget* m) {
    auto* d = qobject_cast<TBatchFrm*>(m);
    ASSERT_NE(d, nullptr);
    // Records whether the list's repainting is switched off while the modal dialog is up.
    paused = !w.List()->updatesEnabled();
    selected = d->Tracks();
    d->cbTracks->setCurrentIndex(0);
    all = d->Tracks();
    d->btClose->click();
  });
  action->trigger();
  EXPECT_TRUE(paused) << "no repaint while the dialog is open";
  EXPECT_TRUE(w.List()->updatesEnabled());
  EXPECT_EQ(selected, (QStringList{rows[0].FileName, rows[2].FileName})) << "in list order";
  EXPECT_EQ(all, (QStringList{rows[0].FileName, rows[1].FileName, rows[2].FileName}));
  // After the dialog closes, the window drops its loaded entries. Paints then read the values the
  // analyses stored.
  EXPECT_FALSE(w.Rows().IsLoaded(0)) << "the rows read their new values again";
  EXPECT_FALSE(w.BaseIni().BatchProcessSelectedOnly);
}

/// What the list shows: each row's file and text in the column, in list order.
QStringList Shown(TLibraryFrm& w, int column) {
  QStringList shown;
  for (int r = 0; r < w.Rows().rowCount(); ++r)
    shown << QFileInfo(w.Rows().Row(r).FileName).fileName() + u'=' +
                 w.Rows().data(w.Rows().index(r, column), Qt::DisplayRole).toString();
  return shown;
}

// Rows painted before the run hold the old values; once the run ends the
// list shows what the database holds, in the order and with the total a
// Refresh gives.
TEST_F(BatchFrmTest, WhenARunEndsTheListShowsTheNewValuesTheirOrderAndTotal) {
  TdmSQLite* db = dmSQLite.load();
  int lib = -1;
  ASSERT_TRUE(db->LibraryCreate(u"Rock"_s, lib));
  const QStringList files{FStore.Copy("drums120", u"drums.wav"_s), FStore.Copy("framed", u"framed.wav"_s)};
  for (const QString& fn : files) {
    const int64_t id = db->GetTrackId(fn, true);
    ASSERT_TRUE(db->LibraryAddTrack(lib, id, fn));
    TPlaylistEntry e;
    e.Filename = fn;
    // The drums clip is given 70 s and the framed clip 10 s. These cached lengths stand in for
    // what adding a folder measures, and they make up the total before any trimming.
    e.Duration = fn.endsWith(u"drums.wav"_s) ? 70000 : 10000;
    db->CacheSet(fn, id, e, crLength);  // the length Add folder measured
  }
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  // Sorts by BPM before the run. Both values are still empty, so the list starts in its loaded
  // order with blank values.
  w.HeaderClick(lcBPM);  // ascending: "-1" (too short for a tempo) before "120"
  ASSERT_EQ(Shown(w, lcBPM), (QStringList{u"drums.wav="_s, u"framed.wav="_s}));
  const int64_t totalBefore = w.TotalDuration();

  QStringList during;
  int64_t totalDuring = -1;
  WhenModal([&](QWidget* m) {
    auto* d = qobject_cast<TBatchFrm*>(m);
    ASSERT_NE(d, nullptr);
    d->cbTracks->setCurrentIndex(0);
    Check(*d, {kSilence, kBPM});
    // A paint while the run goes on reads the rows' old values.
    for (int r = 0; r < w.Rows().rowCount(); ++r) (void)w.Rows().LoadEntry(r);
    d->btStartAll->click();
    ASSERT_TRUE(RunToIdle(*d));
    // Taken while the dialog is still open, so it shows that the list picks up the run's results
    // as soon as the run ends, not only on close.
    during = Shown(w, lcBPM);
    totalDuring = w.TotalDuration();
    d->btClose->click();
  });
  w.findChild<QAction*>(u"mnuProcessTracks"_s)->trigger();

  for (const QString& fn : files)
    EXPECT_NE(TBatchStore::Stored(fn).CueIn, kCueNotSet) << "the silence run trimmed " << fn.toStdString();
  const QStringList stored{u"framed.wav="_s + TBatchStore::Stored(files[1]).Ext().BPM,
                           u"drums.wav="_s + TBatchStore::Stored(files[0]).Ext().BPM};
  // With the BPM sort still in effect, "-1" sorts before "120". That puts framed.wav first.
  ASSERT_EQ(stored, (QStringList{u"framed.wav=-1"_s, u"drums.wav=120"_s}));
  EXPECT_EQ(during, stored) << "the dialog is still open";
  EXPECT_EQ(Shown(w, lcBPM), stored);
  // The silence trim shortens the tracks, so the total measured during the run differs from the
  // one before it.
  EXPECT_NE(totalDuring, totalBefore) << "the trimmed silence is off the total";
  // A full refresh must give the same order and total as the update made at the end of the run.
  w.RefreshList();
  EXPECT_EQ(Shown(w, lcBPM), stored);
  EXPECT_EQ(w.TotalDuration(), totalDuring);
}

}  // namespace

TEST_F(BatchFrmTest, WhileOneFrameRunsNoOtherStarts) {
  QStringList files;
  // Twenty copies keep Normalize busy long enough for the refused second start to be checked while
  // it runs.
  for (int i = 0; i < 20; ++i) files << FStore.Copy("tone-6", u"t%1.wav"_s.arg(i));
  TNormalizeFr normalize;
  TBPMScanFr bpm;
  for (TProcessFr* f : std::initializer_list<TProcessFr*>{&normalize, &bpm}) {
    f->SetTracks(&files);
    // Both frames are silent, so no completion box appears and the result shows in lbStatus.
    f->SetSilent(true);
    f->Initialize(FIni, nullptr);
  }
  normalize.btStart->click();
  ASSERT_TRUE(normalize.Running());
  EXPECT_FALSE(bpm.btStart->isEnabled());
  // Calls the start slot directly, the way a sequence would. This bypasses the disabled button and
  // shows that the frame itself refuses while another run is active.
  bpm.StartClick();  // as a sequence would
  EXPECT_FALSE(bpm.Running()) << "a second run would share the progress and the files";
  ASSERT_TRUE(WaitForMainThreadWork([] { return TBatchRun::Done(); }, 60s));
  // Collects the finished run. That also re-enables the Start buttons of both frames.
  normalize.PollTimer();
  EXPECT_TRUE(normalize.Done());
  EXPECT_TRUE(normalize.lbStatus->text().startsWith(u"Operation completed. 20 files processed."_s))
      << normalize.lbStatus->text().toStdString();
  EXPECT_TRUE(bpm.btStart->isEnabled());
  EXPECT_TRUE(normalize.btStart->isEnabled());
}
