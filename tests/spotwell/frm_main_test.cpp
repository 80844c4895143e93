/*
 * Tests the main ads window end to end, each in a fresh temporary data folder where every message
 * box is recorded instead of shown and answered No unless a test says otherwise. A test usually
 * saves a profile first, then builds the window the way the program starts: the current profile is
 * read, and any read failure is handed to the window's constructor. The tests cover where the
 * window opens, what closing writes back to the profile, the style menu, the export question on
 * close, keeping an unreadable profile intact, the caption, the box layout arithmetic,
 * translation, file drops and optional PNG renders.
 */
#include "frm_main.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>

#include "HxVirtualTrees.h"
#include "ad_settings.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/kv_styles.h"
#include "frm_export.h"
#include "platform/widgets/style_manager.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// Boxes come from queued calls and timers; the bound only keeps a box that
// never comes from hanging the run.
constexpr int kBoxWaitMs = 30000;

using namespace Qt::StringLiterals;

/// A user folder of its own, every box recorded (answered No unless told),
/// and the windowed start's order: the profile is read, then the window made.
class AdsMainFrmTest : public ::testing::Test {
protected:
  // Settings and data both live in the test's own folder, so nothing a test saves can reach
  // another test or the real profile; an empty profile name makes the default profile current.
  void SetUp() override {
    InitAdSettings(FDir.Path());
    SetDataFolder(FDir.Path());
    SetCurrentProfile(QString());
  }
  // Resets the process-wide state a test may change: the settings-opener hook, the current profile
  // and the active style, which the style tests switch.
  void TearDown() override {
    SetAdsSettingsOpener({});
    SetCurrentProfile(QString());
    QString system = u"Windows"_s;
    (void)ApplyStyle(system);
  }

  /// Saves a default profile with what prepare sets.
  void SaveProfile(const std::function<void(TSpotwellIni&)>& prepare) {
    // FFirstRun is false so that loading the profile does not add the first-run question to the
    // recorded boxes; prepare runs afterwards and may set it back.
    TSpotwellIni s;
    s.FVersion = 1;
    s.FFirstRun = false;
    prepare(s);
    s.AllowReplacingFile();  // a new content by design
    // Being an ASSERT inside a void helper, a failed save ends only this helper, not the test that
    // called it.
    ASSERT_TRUE(s.Save(GetDefaultSettingsPath()));
  }
  /// The start's read and a window on it, not yet shown.
  std::unique_ptr<TAdsMainFrm> Make() {
    // Any failure text reaches the window, which must report it; the damaged-profile tests wait
    // for that box.
    const QString failure = ProfileReadFailure(ReadCurrentProfile(), GetSettingsPath());
    return std::make_unique<TAdsMainFrm>(failure);
  }
  // processEvents lets queued start-up work run, so the test checks a settled window.
  std::unique_ptr<TAdsMainFrm> Open() {
    auto w = Make();
    w->show();
    QApplication::processEvents();
    return w;
  }
  // The available area leaves out space the desktop reserves; first starts are centred on it,
  // while a window rescued from off-screen is centred on the full screen geometry.
  static QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  static QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }

  TTestDir FDir;
  // Every box is recorded and answered No unless SetAnswer says otherwise.
  TMsgBoxRecorder FBoxes{IDNO};
};

TEST_F(AdsMainFrmTest, AFirstStartIsCentredAndAsksTheFirstRunQuestionOnce) {
  int opened = -1;
  // The hook stands in for the settings dialog: it records the page it was opened on and reports
  // that nothing was saved.
  SetAdsSettingsOpener([&](QWidget*, int page) {
    opened = page;
    return false;
  });
  FBoxes.SetAnswer(IDYES);
  auto w = Make();
  // With the minimum size cleared the window keeps 400x300, so the centre is predictable: on a
  // 1920x1040 available area at 0,0 it lands at 760,370.
  w->setMinimumSize(0, 0);
  w->resize(400, 300);
  w->show();
  const QRect a = Available();
  EXPECT_EQ(w->pos(), QPoint(a.left() + (a.width() - 400) / 2, a.top() + (a.height() - 300) / 2));
  // The flag is cleared as soon as the window is shown, before the question box, which comes later
  // from a timer.
  EXPECT_FALSE(AdSettings().FFirstRun);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBoxes.Boxes.size() == 1; }, kBoxWaitMs));
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Spotwell"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Flags, unsigned(MB_YESNO | MB_ICONINFORMATION));
  EXPECT_EQ(opened, 0) << "Yes opens the settings on their first page";
  w->close();
  // Destroying the window saves the profile; the re-read shows the cleared flag and a
  // non-maximized state.
  w.reset();

  // The next start asks nothing.
  TSpotwellIni saved;
  saved.Read(GetDefaultSettingsPath());
  EXPECT_FALSE(saved.FFirstRun);
  EXPECT_EQ(saved.FState, 0);
  auto again = Open();
  // On the second start the first-run timer is never started.
  EXPECT_FALSE(again->findChild<QTimer*>(u"tmrFirstLaunch"_s)->isActive());
}

TEST_F(AdsMainFrmTest, TheWindowIsPlacedAsTheProfileSaysAndNeverOffEveryScreen) {
  struct TCase {
    const char* Name;
    int State, X, Y, W, H;
    QRect Expected;  // empty: maximized
  };
  const QRect s = Screen();
  const QRect a = Available();
  // The resize before show gives the fallback size of 400x300. A profile that was never saved is
  // centred like a first start. An off-screen position keeps the saved size and is centred on the
  // full screen, for example 710,365 on 1920x1080. A non-positive size keeps the saved position
  // but takes the fallback size. State 1 means maximized.
  const TCase cases[] = {
      {"never saved", -1, 0, 0, 0, 0, QRect(a.left() + (a.width() - 400) / 2, a.top() + (a.height() - 300) / 2, 400, 300)},
      {"saved", 0, 30, 40, 500, 350, QRect(30, 40, 500, 350)},
      {"off every screen", 0, -9000, 9000, 500, 350,
       QRect(s.left() + (s.width() - 500) / 2, s.top() + (s.height() - 350) / 2, 500, 350)},
      {"damaged size", 0, 30, 40, 0, -5, QRect(30, 40, 400, 300)},
      {"maximized", 1, 30, 40, 500, 350, QRect()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveProfile([&](TSpotwellIni& p) {
      p.FState = c.State;
      p.FX = c.X;
      p.FY = c.Y;
      p.FW = c.W;
      p.FH = c.H;
    });
    auto w = Make();
    w->setMinimumSize(0, 0);
    w->resize(400, 300);
    w->show();
    QApplication::processEvents();
    // An empty expected rectangle marks the maximized case, where geometry is not compared.
    if (c.Expected.isEmpty()) {
      EXPECT_TRUE(w->isMaximized());
    } else {
      EXPECT_EQ(QRect(w->pos(), w->size()), c.Expected);
    }
    w->close();
  }
}

TEST_F(AdsMainFrmTest, ClosingSavesPlacementColumnsSortAndPrelistenVolume) {
  SaveProfile([](TSpotwellIni& p) {
    p.FSortColumn = 3;
    p.FSortDirection = 1;
    p.FPrelistenVol = 70;
    TAdTrackPar& ad = p.FAdTracks.Add().Value();
    ad.FDisplayName = u"Garage"_s;
    ad.FPriorityUpdated = true;
  });
  auto w = Open();
  // Playback exists while the window is open and is gone after close.
  ASSERT_NE(w->Playback(), nullptr);
  QHeaderView* header = w->AdsList()->header();
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  // Column 7 is stored as the leftmost visual column by default.
  EXPECT_EQ(header->visualIndex(7), 0) << "\"#\" shows first";
  header->resizeSection(5, 123);
  w->setMinimumSize(0, 0);
  w->move(12, 34);
  w->resize(610, 420);
  w->close();
  EXPECT_EQ(w->Playback(), nullptr);

  TSpotwellIni saved;
  saved.Read(GetDefaultSettingsPath());
  EXPECT_EQ(saved.FState, 0);
  EXPECT_EQ(QRect(saved.FX, saved.FY, saved.FW, saved.FH), QRect(12, 34, 610, 420));
  EXPECT_EQ(saved.FSortColumn, 3);
  EXPECT_EQ(saved.FSortDirection, 1);
  EXPECT_EQ(saved.FPrelistenVol, 70);
  // Every one of the eight columns is saved, with its width and its visual position; Pos matches
  // the visual index set above.
  ASSERT_EQ(saved.FListCols.Count(), 8);
  EXPECT_EQ(saved.FListCols[5].Width, 123);
  EXPECT_EQ(saved.FListCols[7].Pos, 0);
  // The ad tracks in the profile survive the save made on close.
  EXPECT_EQ(saved.FAdTracks.Count(), 1);

  // The next window shows the columns as they were left.
  auto again = Open();
  EXPECT_EQ(again->AdsList()->header()->sectionSize(5), 123);
}

TEST_F(AdsMainFrmTest, EveryStyleEntryStoresItsNameAndOnlyMatchingCaptionsAreChecked) {
  SaveProfile([](TSpotwellIni&) {});
  auto w = Open();
  struct TCase {
    const char* Caption;
    const char* Stored;
    bool Checked;  // the entry shows checked when the File menu opens
    bool Dark;
  };
  // The two entries whose captions differ from their stored names are never shown checked.
  // Charcoal's caption differs from its stored name only in case and is still checked.
  const TCase cases[] = {
      {"Windows", "Windows", true, false},
      {"Amethyst Kamri", "Amethyst Kamri", true, false},
      {"Carbon", "Carbon", true, true},
      {"Charcoal Dark Slate", "Charcoal dark slate", true, true},
      {"Luna", "Luna", true, false},
      {"Metropolis UI Blue", "Windows10 Blue", false, true},
      {"Metropolis UI Green", "Windows10 Green", false, true},
      {"Sapphire Kamri", "Sapphire Kamri", true, false},
      {"Turquoise Gray", "Turquoise Gray", true, false},
      {"Windows10 SlateGray", "Windows10 SlateGray", true, true},
  };
  QMenu* menu = w->StyleMenu();
  // Ten styles plus the separator after the first entry.
  ASSERT_EQ(menu->actions().size(), 11);  // with the separator after "Windows"
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromLatin1(c.Caption)) entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    QApplication::processEvents();
    EXPECT_EQ(AdSettings().FStyle, QString::fromLatin1(c.Stored));
    // The active style name may differ in case from the stored one.
    EXPECT_EQ(TStyleManager::ActiveStyleName().compare(QString::fromLatin1(c.Stored), Qt::CaseInsensitive), 0);
    EXPECT_EQ(w->IsDarkTheme(), c.Dark);
    // Checks are refreshed only when the File menu is about to show, so the signal is emitted by
    // hand.
    emit w->FileMenu()->aboutToShow();
    int checked = 0;
    for (QAction* a : menu->actions()) checked += a->isChecked() ? 1 : 0;
    // At most one entry may be checked, and none when the caption does not match.
    EXPECT_EQ(checked, c.Checked ? 1 : 0);
    EXPECT_EQ(entry->isChecked(), c.Checked);
  }
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());

  // A name no style has becomes "Windows" without a word.
  w->SetStyle(u"Nonexistent"_s);
  QApplication::processEvents();
  EXPECT_EQ(AdSettings().FStyle, u"Windows"_s);
  EXPECT_TRUE(TStyleManager::IsSystemStyle());
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(AdsMainFrmTest, ClosingWithChangesAsksToExportFirst) {
  SaveProfile([](TSpotwellIni&) {});  // no first-run question among the boxes
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    FBoxes.Boxes.clear();
    FBoxes.SetAnswer(answer);
    auto w = Open();
    QSignalSpy closed(w.get(), &TAdsMainFrm::Closed);
    bool exportShown = false;
    // On Yes the export dialog opens as a modal window; the hook records that it appeared before
    // Closed was emitted and then rejects it.
    if (answer == IDYES)
      WhenModal([&](QWidget* modal) {
        exportShown = qobject_cast<TExportFrm*>(modal) != nullptr && closed.isEmpty();
        static_cast<QDialog*>(modal)->reject();
      });
    // Marking a change is what makes closing ask the export question.
    w->Changed();
    EXPECT_TRUE(w->ChangeFlag());
    w->close();
    // Exactly one box: the question itself, with no further box after a rejected export.
    ASSERT_EQ(FBoxes.Boxes.size(), 1);
    EXPECT_EQ(FBoxes.Boxes[0].Text, LangStrings()[49]);
    EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Export"_s);
    EXPECT_EQ(FBoxes.Boxes[0].Flags, unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(exportShown, answer == IDYES);
    // The window closes whether the answer was Yes or No, and whether the export dialog was
    // accepted or not.
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(w->isVisible());
  }

  // Without changes nothing is asked.
  FBoxes.Boxes.clear();
  auto w = Open();
  w->close();
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(AdsMainFrmTest, AProfileThatCouldNotBeReadIsNeverSavedOver) {
  // A profile cut off in the middle of its track list, which cannot be read.
  const QByteArray garbled = "object TSpotwellIni\r\n  RemotePort = 9100\r\n  AdTracks = <\r\n    item";
  const QString file = GetDefaultSettingsPath();
  for (const bool changes : {false, true}) {
    SCOPED_TRACE(changes ? "with changes" : "without changes");
    // Rewritten each pass, so both passes start from the same damaged file.
    FDir.Write(u"spotwell.ini"_s, garbled);
    FBoxes.Boxes.clear();
    auto w = Open();
    // The defaults it falls back on also ask the first-run question, on a
    // timer that may come before or after this box.
    const auto told = [&] {
      return std::any_of(FBoxes.Boxes.begin(), FBoxes.Boxes.end(), [](const auto& box) {
        return box.Text.contains(u"is damaged and has no usable backup"_s);
      });
    };
    ASSERT_TRUE(QTest::qWaitFor(told, kBoxWaitMs));
    if (changes) {
      w->SaveSettings(false);  // as an edit saves
      FBoxes.SetAnswer(IDNO);
    }
    w->close();
    // The damaged file is left as it was, no backup is made, and a .broken copy holds the same
    // bytes.
    EXPECT_EQ(TTestDir::Read(file), garbled);
    EXPECT_FALSE(QFileInfo::exists(file + u".bak"_s));
    EXPECT_EQ(TTestDir::Read(file + u".broken"_s), garbled);
  }
}

TEST_F(AdsMainFrmTest, TheExportDialogNeverSavesItsOptionsOverAnUnreadDefaultProfile) {
  const QByteArray garbled = "object TSpotwellIni\r\n  RemotePort = 9100\r\n  AdTracks = <\r\n    item";
  const QString file = GetDefaultSettingsPath();
  // A readable profile named Night, made current in the second pass.
  QDir().mkpath(GetProfileFolder());
  TSpotwellIni night;
  night.FFirstRun = false;
  night.AllowReplacingFile();
  ASSERT_TRUE(night.Save(GetProfilePath(u"Night"_s)));
  for (const bool defaultCurrent : {true, false}) {
    SCOPED_TRACE(defaultCurrent ? "the default profile current" : "another profile current");
    FDir.Write(u"spotwell.ini"_s, garbled);
    // Removed each pass, so the check below applies only to this pass.
    QFile::remove(file + u".bak"_s);
    SetCurrentProfile(defaultCurrent ? QString() : u"Night"_s);
    auto w = Open();
    FBoxes.SetAnswer(IDYES);  // the export question at the close
    bool shown = false;
    WhenModal([&](QWidget* modal) {
      shown = qobject_cast<TExportFrm*>(modal) != nullptr;
      static_cast<QDialog*>(modal)->reject();
    });
    // A change plus Yes to the export question opens the export dialog, which is rejected at once.
    w->Changed();
    w->close();
    EXPECT_TRUE(shown);
    // The unread default file keeps its bytes whether the default profile or Night is current.
    EXPECT_EQ(TTestDir::Read(file), garbled);
    EXPECT_FALSE(QFileInfo::exists(file + u".bak"_s));
    // Back to the fixture's default answer before the next pass.
    FBoxes.SetAnswer(IDNO);
  }
  SetCurrentProfile(QString());
}

TEST_F(AdsMainFrmTest, ASettingsSaveThatChangesTheExportAsksForItAtTheClose) {
  struct TCase {
    const char* Name;
    std::function<void(TSpotwellIni&)> Edit;
    bool Saved;    // the dialog saved
    bool Changed;  // the export question follows
  };
  // Block hours, intro and event group make the export out of date; so does toggling sweepers even
  // when the dialog is cancelled. Colours, warnings and names do not.
  const TCase cases[] = {
      {"block hours", [](TSpotwellIni& s) { s.SetHours(9, true); }, true, true},
      {"block intro", [](TSpotwellIni& s) { s.FBlockIntro = u"/jingles/in.mp3"_s; }, true, true},
      {"event group", [](TSpotwellIni& s) { s.FEvGroup = u"Ads"_s; }, true, true},
      {"a sweeper dialog, then Cancel", [](TSpotwellIni& s) { s.FUseSweepers = !s.FUseSweepers; }, false, true},
      {"grid colours and warnings", [](TSpotwellIni& s) {
         s.FColorChecked = 0x00FF00;
         s.FWarnBlockSec = 90;
         s.FShowAdCountInCells = !s.FShowAdCountInCells;
       }, true, false},
      {"instance and report names", [](TSpotwellIni& s) {
         s.FInstanceName = u"Studio 2"_s;
         s.FProfileReportName = u"Main"_s;
       }, true, false},
      {"nothing", [](TSpotwellIni&) {}, true, false},
  };
  SaveProfile([](TSpotwellIni&) {});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The hook edits the live settings, as the dialog would, and reports whether it saved.
    SetAdsSettingsOpener([&](QWidget*, int) {
      c.Edit(AdSettings());
      return c.Saved;
    });
    auto w = Open();
    w->ShowSettings(0);
    EXPECT_EQ(w->ChangeFlag(), c.Changed);
    // Cleared so that closing asks no export question.
    w->ResetChanged();
    w->close();
  }
}

TEST_F(AdsMainFrmTest, AWindowSavedLargerThanTheScreenOpensWithinIt) {
  const QRect a = Available();
  // The proportions of 1769x960 at 315,260 on a 1600x1000 screen.
  SaveProfile([&](TSpotwellIni& p) {
    p.FState = 0;
    // Scaled to the available area: on 1920x1040 at 0,0 this saves 378,270 with a size of
    // 2122x998, wider than the area itself.
    p.FX = a.left() + a.width() * 315 / 1600;
    p.FY = a.top() + a.height() * 260 / 1000;
    p.FW = a.width() * 1769 / 1600;
    p.FH = a.height() * 960 / 1000;
  });
  auto w = Make();
  w->setMinimumSize(0, 0);
  w->show();
  QApplication::processEvents();
  // The frame, title bar included, must fit inside the available area.
  EXPECT_TRUE(a.contains(w->frameGeometry())) << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
                                              << w->frameGeometry().width() << "x" << w->frameGeometry().height();
  // Button2's top-left corner must be on the available area.
  EXPECT_TRUE(a.contains(w->findChild<QPushButton*>(u"Button2"_s)->mapToGlobal(QPoint(0, 0))))
      << "Close is reachable";
  w->close();
}

TEST_F(AdsMainFrmTest, TheCaptionNamesTheInstanceAndAProfileOtherThanTheDefault) {
  struct TCase {
    const char* Instance;
    const char* Profile;
    const char* Caption;
  };
  const TCase cases[] = {{"", "", "Spotwell"},
                         {"Studio 2", "", "Studio 2 - Spotwell"},
                         {"", "Morning", "Spotwell - Morning"},
                         {"Studio 2", "Morning", "Studio 2 - Spotwell - Morning"}};
  auto w = Open();
  for (const TCase& c : cases) {
    AdSettings().FInstanceName = QString::fromUtf8(c.Instance);
    // Each case changes the instance name and profile, then the caption is rebuilt by hand.
    ASSERT_TRUE(SetCurrentProfile(QString::fromUtf8(c.Profile)));
    w->UpdateCaption();
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(c.Caption));
  }
  // Back to the default profile so the tests that follow are not affected.
  SetCurrentProfile(QString());
}

TEST(AdsMainLayoutTest, TheBlockBoxTakesThirtyPercentButNeverLessThan220) {
  struct TCase {
    int ClientWidth, GridWidth, Dpi;
    TAdsMainLayout Expected;
  };
  // w = client - grid - 2 gaps - 2 margins.
  const TCase cases[] = {
      {1180, 470, 96, {8, 462, 476, 952, 220}},     // w 682: 30 % is 204, below 220
      {1600, 470, 96, {8, 772, 786, 1262, 330}},    // w 1102: 30 % is 330
      {938, 470, 96, {8, 220, 234, 710, 220}},      // the narrowest window
      {1800, 705, 144, {12, 723, 744, 1458, 330}},  // w 1053: 30 % 315, below 220 scaled (330)
      {2400, 705, 144, {12, 1158, 1179, 1893, 495}},  // w 1653: 30 % is 495.9, truncated
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ClientWidth << " at " << c.Dpi);
    // At 96 dpi the margins are 8 and the gaps 6: 1180 - 470 - 28 leaves 682, the ads box gets 682
    // - 220 = 462, the grid starts at 8 + 462 + 6 = 476 and the block box at 476 + 470 + 6 = 952,
    // ending at 1172 = 1180 - 8. At 144 dpi the margins are 12 and the gaps 9.
    const TAdsMainLayout l = ComputeAdsMainLayout(c.ClientWidth, c.GridWidth, c.Dpi);
    EXPECT_EQ(l.AdsLeft, c.Expected.AdsLeft);
    EXPECT_EQ(l.AdsWidth, c.Expected.AdsWidth);
    EXPECT_EQ(l.GridLeft, c.Expected.GridLeft);
    EXPECT_EQ(l.BlockLeft, c.Expected.BlockLeft);
    EXPECT_EQ(l.BlockWidth, c.Expected.BlockWidth);
  }
}

TEST_F(AdsMainFrmTest, TheWindowLaysOutItsBoxesAndTopButtonsOnEveryResize) {
  auto w = Open();
  for (const int width : {1000, 1400}) {
    SCOPED_TRACE(width);
    w->resize(width, 600);
    QApplication::processEvents();
    auto* grid = w->findChild<QGroupBox*>(u"GroupBox1"_s);
    const QWidget* client = w->centralWidget();
    // The expected positions come from the same function, fed the sizes the window actually has.
    const TAdsMainLayout l = ComputeAdsMainLayout(client->width(), grid->width(), GetCurrentDPI());
    EXPECT_EQ(w->findChild<QGroupBox*>(u"GroupBox2"_s)->geometry().left(), l.AdsLeft);
    EXPECT_EQ(w->findChild<QGroupBox*>(u"GroupBox2"_s)->width(), l.AdsWidth);
    EXPECT_EQ(grid->x(), l.GridLeft);
    EXPECT_EQ(w->findChild<QGroupBox*>(u"GroupBox3"_s)->x(), l.BlockLeft);
    // The block box ends 8 pixels from the client's right edge.
    EXPECT_EQ(w->findChild<QGroupBox*>(u"GroupBox3"_s)->geometry().right() + 1, client->width() - 8);
    // Right-aligned from the right edge: export, overview, block setup.
    auto* exportButton = w->findChild<QPushButton*>(u"bts_listedit"_s);
    auto* overview = w->findChild<QPushButton*>(u"Button1"_s);
    auto* setup = w->findChild<QPushButton*>(u"Button4"_s);
    EXPECT_EQ(exportButton->geometry().right() + 1, client->width() - 8);
    // Six pixels separate neighbouring buttons.
    EXPECT_EQ(overview->geometry().right() + 1 + 6, exportButton->x());
    EXPECT_EQ(setup->geometry().right() + 1 + 6, overview->x());
    // The overview button is at least 30 pixels wider than its caption text.
    EXPECT_GE(overview->width(), overview->fontMetrics().horizontalAdvance(overview->text()) + 30);
  }
}

TEST_F(AdsMainFrmTest, TheLanguageFileTranslatesCaptionsColumnsAndWarnings) {
  TLangFolder lang;
  const QString oldName = LanguageFileName();  // a copy: the setter replaces it
  SetLanguageFileName(u"lang_ads.ini"_s);
  // Only some keys are given. Untranslated ones, such as column 1, Button3 and warnings 0 and 2,
  // keep their built-in text.
  lang.PutLangFile(u"lang_ads.ini"_s, "[Ads.Captions]\r\nGroupBox2=Werbung\r\nstr2=Erster Start?\r\n"
                                      "[AdsList.Columns]\r\nc0=Titel\r\n[Strings]\r\ns1=Zu viele\r\n");
  auto w = Open();
  // Restored after the window is open; the checks below still see the translations, so they were
  // applied while the window was built.
  SetLanguageFileName(oldName);
  EXPECT_EQ(w->findChild<QGroupBox*>(u"GroupBox2"_s)->title(), u"Werbung"_s);
  EXPECT_EQ(w->AdsList()->model()->headerData(0, Qt::Horizontal).toString(), u"Titel"_s);
  EXPECT_EQ(w->AdsList()->model()->headerData(1, Qt::Horizontal).toString(), u"Start Date"_s);
  // Only the second warning comes from the file's s1 entry.
  EXPECT_EQ(w->WarningTexts(), QStringList({u"Duration limit exceeded"_s, u"Zu viele"_s,
                                            u"Two or more consecutive ads of the same type"_s}));
  // The first-run question is the label's translated text.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBoxes.Boxes.size() == 1; }, kBoxWaitMs));
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Erster Start?"_s);
  EXPECT_EQ(w->findChild<QPushButton*>(u"Button3"_s)->text(), u"Add..."_s);
}

TEST_F(AdsMainFrmTest, OnlyLocalFilesDroppedReachTheDropHandler) {
  auto w = Open();
  // Drops are accepted even before a handler is set.
  EXPECT_TRUE(w->acceptDrops()) << "the ad list takes the dropped files";
  QStringList got;
  w->SetDropHandler([&](const QStringList& files) { got = files; });
  EXPECT_TRUE(w->acceptDrops());
  QMimeData data;
  // One remote URL between two local files.
  data.setUrls({QUrl::fromLocalFile(u"/ads/one.mp3"_s), QUrl(u"https://example.org/two.mp3"_s),
                QUrl::fromLocalFile(u"/ads/three.wav"_s)});
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window: without a drag in progress Qt delivers no drop.
  static_cast<QObject*>(w.get())->event(&drop);
  // The handler may be called later, so the test waits for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !got.isEmpty(); }, 5000));
  // The remote URL is dropped, and the local files keep their order.
  EXPECT_EQ(got, QStringList({u"/ads/one.mp3"_s, u"/ads/three.wav"_s}));
}

TEST_F(AdsMainFrmTest, RenderedWithAdsAndInTheStyles) {
  // Runs only when a render folder is set in the environment.
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to render";
  SaveProfile([](TSpotwellIni& p) {
    p.FInstanceName = u"Studio 2"_s;
    // Twelve ads, so the rendered list has rows.
    for (int i = 0; i < 12; ++i) {
      TAdTrackPar& ad = p.FAdTracks.Add().Value();
      ad.FDisplayName = u"Ad %1"_s.arg(i);
      ad.FPriorityUpdated = true;
    }
  });
  for (const char* style : {"Windows", "Carbon", "Luna"}) {
    auto w = Open();
    w->SetStyle(QString::fromLatin1(style));
    w->resize(1180, 640);
    // Spaces are removed from the style name before it becomes part of the file name.
    RenderToPng(w.get(), u"spotwell_main_%1"_s.arg(QString::fromLatin1(style).remove(u' ')));
    w->close();
  }
}

}  // namespace
