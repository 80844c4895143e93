/*
 * UI tests for TWeekGridView and the main window TAdsMainFrm cover marking with the mouse and the
 * space bar, counting in idle time, the hover caption, paste and presets, Check all, rendering,
 * the profile menu, and a damaged profile. The fixture points settings and data at a temp folder.
 * It saves a default profile with blocks at 8 and 12, minutes 0 and 30, and three ads each marked
 * Wednesday 12:00, then reads it as the current profile. Tests reach that profile through the
 * global AdSettings(), so SetUp must set the folders before it saves and reads. A TMsgBoxRecorder
 * captures every box and answers IDNO unless a test changes the answer.
 */
#include "ad_grid_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <memory>

#include "ad_export.h"
#include "ad_settings.h"
#include "foundation/com_paths.h"
#include "foundation/widgets/kv_styles.h"
#include "frm_main.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace ad_grid_view_test {

// Upper bound in milliseconds for each qWaitFor poll on idle-time counting and hover signals.
constexpr int kWaitMs = 30000;

/// A user and data folder of their own, a default profile with block hours
/// 8 and 12 at minutes 0 and 30 and three ads, every box recorded.
class WeekGridViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Both folders point into the temp dir before GetDefaultSettingsPath is used, so the profile
    // is written there.
    InitAdSettings(FDir.Path());
    SetDataFolder(FDir.Path());
    SetCurrentProfile(QString());
    TSpotwellIni s;
    s.FVersion = 1;
    s.FFirstRun = false;
    for (int h = 0; h < 24; ++h) s.SetHours(h, h == 8 || h == 12);
    for (int m = 0; m < 60; ++m) s.SetMinutes(m, m == 0 || m == 30);
    for (int i = 0; i < 3; ++i) {
      TAdTrackPar& ad = s.FAdTracks.Add().Value();
      ad.FDisplayName = u"Ad %1"_s.arg(i);
      ad.FAltTracks.Add(u"/ads/%1.mp3"_s.arg(i));
      TMarkItem& m = ad.FMarks.Add();
      m.FDay = 4;  // Wednesday
      m.FHour = 12;
      m.FMinute = 0;
    }
    s.AllowReplacingFile();
    ASSERT_TRUE(s.Save(GetDefaultSettingsPath()));
    (void)ReadCurrentProfile();
    FreeAdCache();
  }
  void TearDown() override {
    SetCurrentProfile(QString());
    FreeAdCache();
  }

  // Returns a pointer into the current profile's ad list, not into the local settings object that
  // SetUp saved.
  static TAdTrackPar* AdAt(int i) { return &AdSettings().FAdTracks.GetItem(i).Value(); }
  /// The column of a weekday: the first day of the week is the locale's.
  static int ColumnOf(const TWeekGrid& grid, int day) {
    // The day is looked up in row 1, because which column holds a weekday depends on the locale's
    // first day of the week; -1 means the day was not found.
    for (int c = 1; c < grid.ColCount(); ++c)
      if (grid.Cell(c, 1).D == day) return c;
    return -1;
  }
  static QPoint Centre(TWeekGridView& grid, int col, int row) {
    // Grid coordinates map through IndexOf to a model index, and the centre of its visual rect is
    // where mouse events land.
    return grid.visualRect(grid.IndexOf(col, row)).center();
  }
  static QByteArray Bytes(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so comparing a missing file against an
    // empty snapshot still works.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  TTestDir FDir;
  TMsgBoxRecorder FBoxes{IDNO};
};

TEST_F(WeekGridViewTest, TheMouseAndTheSpaceBarMarkTheShownAd) {
  TWeekGridView grid;
  grid.resize(400, 300);
  grid.show();
  grid.BuildGrid();
  TAdTrackPar* ad = AdAt(0);
  grid.SetAd(ad);
  ASSERT_EQ(grid.Grid().RowCount(), 5);
  // Row 3 is 12:00 (rows run 08:00, 08:30, 12:00, 12:30), and SetUp marked Wednesday 12:00.
  const int wednesday = ColumnOf(grid.Grid(), 4);
  EXPECT_TRUE(grid.Grid().Cell(wednesday, 3).C) << "Wednesday 12:00 is marked";
  const int day2 = grid.Grid().Cell(2, 1).D;
  QSignalSpy edited(&grid, &TWeekGridView::MarksEdited);

  // A right click sets the cell and a left double click toggles it off again; each change emits
  // MarksEdited once, so the spy counts 2.
  QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, Centre(grid, 2, 1));
  EXPECT_TRUE(ad->HasMark(8, 0, day2));
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, Centre(grid, 2, 1));
  EXPECT_FALSE(ad->HasMark(8, 0, day2));
  EXPECT_EQ(edited.count(), 2);

  // A whole row from its caption, then the space bar twice.
  if (GridSpaceMode() != 1) ApplySpaceMarks(grid.Grid(), nullptr, AdSettings(), 1, 1, 1, 1);
  // Focus is needed for the space key presses to reach the grid.
  grid.setFocus();
  // Clicking the vertical header section selects all 7 day cells of that row. The checks on grid
  // row 2 show that section 1 is the 08:30 row.
  QTest::mouseClick(grid.verticalHeader()->viewport(), Qt::LeftButton, {},
                    QPoint(5, grid.verticalHeader()->sectionViewportPosition(1) + grid.verticalHeader()->sectionSize(1) / 2));
  EXPECT_EQ(grid.selectionModel()->selectedIndexes().size(), 7);
  // In set mode the first press checks all 7 cells; the second press toggles them back, leaving
  // only the Wednesday 12:00 mark.
  QTest::keyClick(&grid, Qt::Key_Space);
  for (int c = 1; c <= 7; ++c) EXPECT_TRUE(grid.Grid().Cell(c, 2).C) << c;
  QTest::keyClick(&grid, Qt::Key_Space);
  for (int c = 1; c <= 7; ++c) EXPECT_FALSE(grid.Grid().Cell(c, 2).C) << c;
  EXPECT_EQ(ad->FMarks.Count(), 1);

  grid.SetAd(nullptr);
  // With no ad shown, the click finds nothing to mark.
  QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, Centre(grid, 2, 1));
  EXPECT_EQ(ad->FMarks.Count(), 1) << "without an ad nothing is marked";
}

TEST_F(WeekGridViewTest, CountingFillsEveryCellInIdleTime) {
  TWeekGridView grid;
  grid.show();
  // The fatal model tester fails the test at once if the model reports inconsistent rows or
  // columns during the rebuilds below.
  QAbstractItemModelTester tester(grid.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy busy(&grid, &TWeekGridView::CountingBusy);
  grid.BuildGrid();
  // Counting runs in idle time after BuildGrid returns, so the test polls until it finishes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid.Grid().CountDone(); }, kWaitMs));
  const int wednesday = ColumnOf(grid.Grid(), 4);
  EXPECT_EQ(grid.Grid().Cell(wednesday, 3).TrackCount, 3);
  EXPECT_EQ(grid.Grid().Cell(wednesday, 4).TrackCount, 0);
  EXPECT_EQ(grid.Grid().Cell(wednesday == 1 ? 2 : 1, 3).TrackCount, 0);
  EXPECT_EQ(CellText(grid.Grid().Cell(wednesday, 3), true), u"3"_s);
  // CountingBusy fires exactly twice: true when counting starts and false when it ends.
  ASSERT_EQ(busy.count(), 2);
  EXPECT_TRUE(busy[0][0].toBool());
  EXPECT_FALSE(busy[1][0].toBool());

  // With counts hidden, BuildGrid starts no counting, CountDone is true at once, and counts stay
  // at zero.
  AdSettings().FShowAdCountInCells = false;
  grid.BuildGrid();
  EXPECT_TRUE(grid.Grid().CountDone()) << "no counting while the counts are hidden";
  EXPECT_EQ(grid.Grid().Cell(wednesday, 3).TrackCount, 0);
  // A single hour, 9, with minutes 0 and 30 gives 2 model rows, so the model has no header row of
  // its own.
  for (int h = 0; h < 24; ++h) AdSettings().SetHours(h, h == 9);
  grid.BuildGrid();
  EXPECT_EQ(grid.model()->rowCount(), 2) << "the model follows a rebuild";
}

TEST_F(WeekGridViewTest, HoverNamesTheCellUnderTheMouse) {
  TWeekGridView grid;
  grid.resize(400, 300);
  grid.show();
  grid.BuildGrid();
  QSignalSpy caption(&grid, &TWeekGridView::HoverCaptionChanged);
  QTest::mouseMove(grid.viewport(), Centre(grid, 2, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return caption.count() > 0; }, kWaitMs));
  // Column 2 is Tuesday with a Monday start and Monday with a Sunday start.
  EXPECT_EQ(caption.last()[0].toString(), grid.Grid().WeekStartsMonday() ? u"Tuesday 08:30"_s : u"Monday 08:30"_s);
  EXPECT_EQ(grid.HoverCell(), QPoint(2, 2));
}

TEST_F(WeekGridViewTest, PasteAndPresetChangeTheProfileWithoutSavingIt) {
  auto w = std::make_unique<TAdsMainFrm>();
  w->show();
  QApplication::processEvents();
  TWeekGridView* grid = w->WeekGrid();
  SetSelectedAd(AdAt(0));
  EXPECT_EQ(grid->Ad(), AdAt(0)) << "the grid follows the selected ad";
  grid->CopyGrid();
  SetSelectedAd(AdAt(1));
  AdAt(1)->FMarks.Clear();
  // Ad 1's marks were cleared directly, so the cells are refreshed before the paste.
  grid->UpdateCellMarks(-1, -1);
  // A snapshot of the file's bytes, used to show that neither the paste nor the preset load writes
  // the profile.
  const QByteArray before = Bytes(GetDefaultSettingsPath());
  // Clearing the change flag makes ChangeFlag reflect only the paste.
  w->ResetChanged();
  grid->PasteGrid();
  EXPECT_TRUE(AdAt(1)->HasMark(12, 0, 4));
  EXPECT_TRUE(w->ChangeFlag()) << "a paste is a change the close asks about";
  EXPECT_EQ(Bytes(GetDefaultSettingsPath()), before) << "and is not saved by itself";

  // A preset of ad 0's marks, loaded into ad 2 after its marks were cleared.
  SetSelectedAd(AdAt(0));
  // Registers a callback that drives the next modal dialog; it must be queued before SavePreset
  // opens the name prompt.
  WhenModal([](QWidget* dialog) {
    auto* ed = dialog->findChild<QLineEdit*>(u"edString"_s);
    QTest::keyClicks(ed, u"Noon"_s);
    QTest::keyClick(ed, Qt::Key_Return);
  });
  grid->SavePreset();
  // The preset file is the entered name plus .grid inside GridPresetFolder.
  const QString preset = GridPresetFolder() + u"Noon.grid"_s;
  ASSERT_TRUE(QFileInfo::exists(preset));
  SetSelectedAd(AdAt(2));
  AdAt(2)->FMarks.Clear();
  w->ResetChanged();
  grid->LoadPreset(preset);
  EXPECT_TRUE(AdAt(2)->HasMark(12, 0, 4));
  EXPECT_TRUE(grid->Grid().Cell(ColumnOf(grid->Grid(), 4), 3).C);
  EXPECT_TRUE(w->ChangeFlag());
  EXPECT_EQ(Bytes(GetDefaultSettingsPath()), before);

  // The menu lists the preset; deleting it asks first, and No keeps it.
  emit grid->GridMenu()->aboutToShow();
  auto* presets = grid->GridMenu()->findChild<QMenu*>(u"Preset1"_s);
  auto* deletes = grid->GridMenu()->findChild<QMenu*>(u"DeletePreset1"_s);
  ASSERT_EQ(presets->actions().size(), 1);
  EXPECT_EQ(presets->actions()[0]->text(), u"Noon"_s);
  // No answers the deletion question, so the preset file must survive.
  FBoxes.SetAnswer(IDNO);
  deletes->actions()[0]->trigger();
  EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Delete preset"_s);
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"Are you sure?"_s);
  EXPECT_TRUE(QFileInfo::exists(preset));

  // Nothing selected: the preset is refused with the error box.
  SetSelectedAd(nullptr);
  WhenModal([](QWidget* dialog) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>(u"edString"_s), u"Other"_s);
    QTest::keyClick(dialog->findChild<QLineEdit*>(u"edString"_s), Qt::Key_Return);
  });
  // The dialog accepts Other, but with no ad selected, only the error box follows and no file is
  // written.
  grid->SavePreset();
  EXPECT_FALSE(QFileInfo::exists(GridPresetFolder() + u"Other.grid"_s));
  ASSERT_FALSE(FBoxes.Boxes.isEmpty());
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"Grid can not be saved. Please select one of the files in the list."_s);
  w->close();
}

TEST_F(WeekGridViewTest, CheckAllMarksEveryCellAndSaves) {
  auto w = std::make_unique<TAdsMainFrm>();
  w->show();
  QApplication::processEvents();
  SetSelectedAd(AdAt(1));
  // Check all marks all 28 cells (7 days times 4 rows) and, unlike the paste, writes the profile
  // at once.
  w->WeekGrid()->GridMenu()->findChild<QAction*>(u"CheckAll1"_s)->trigger();
  EXPECT_EQ(AdAt(1)->FMarks.Count(), 28);
  TSpotwellIni saved;
  saved.Read(GetDefaultSettingsPath());
  EXPECT_EQ(saved.FAdTracks.GetItem(1).Value().FMarks.Count(), 28) << "Check all saves at once";
  EXPECT_TRUE(w->ChangeFlag());
  // Uncheck all clears only the selected ad; ad 0 keeps its one mark.
  w->WeekGrid()->GridMenu()->findChild<QAction*>(u"UncheckAll1"_s)->trigger();
  EXPECT_EQ(AdAt(1)->FMarks.Count(), 0);
  EXPECT_EQ(AdAt(0)->FMarks.Count(), 1) << "only the selected ad";
  w->close();
}

TEST_F(WeekGridViewTest, RenderTheGrid) {
  // Renders only when asked to through the environment, and is skipped otherwise.
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  for (const QString& style : {u"Windows"_s, u"Carbon"_s}) {
    QString name = style;
    (void)ApplyStyle(name);
    TWeekGridView grid;
    grid.resize(470, 260);
    grid.BuildGrid();
    grid.SetAd(AdAt(0));
    grid.SetMark(2, 1, 1);
    grid.SetMark(3, 2, 1);
    // The warning is set straight on a cell so that SetShowWarnings(true) has something to draw.
    grid.Grid().Cell(5, 4).Warning = awCount;
    grid.SetShowWarnings(true);
    grid.show();
    // Waits for counting so that the picture includes the counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.Grid().CountDone(); }, kWaitMs));
    grid.selectionModel()->select(grid.IndexOf(6, 2), QItemSelectionModel::Select);
    RenderToPng(&grid, u"week_grid_"_s + style);
  }
  // Sets the style back after the loop so later tests see the Windows style.
  QString system = u"Windows"_s;
  (void)ApplyStyle(system);
}

// ---------------------------------------------------------------------------
// Profiles in the main window

class ProfileMenuTest : public WeekGridViewTest {
protected:
  /// The rename dialog answers name.
  static void Answer(const QString& name) {
    // Types name into the next modal dialog's edString field and confirms it with Return.
    WhenModal([name](QWidget* dialog) {
      auto* ed = dialog->findChild<QLineEdit*>(u"edString"_s);
      QTest::keyClicks(ed, name);
      QTest::keyClick(ed, Qt::Key_Return);
    });
  }
};

TEST_F(ProfileMenuTest, NewLoadAndDeleteSwitchTheWindowsProfile) {
  auto w = std::make_unique<TAdsMainFrm>();
  w->show();
  QApplication::processEvents();
  const QString defaultFile = GetDefaultSettingsPath();

  // The ampersand is dropped from the file name, giving two spaces, while the work folder keeps
  // the name as typed.
  Answer(u"Rock & Roll"_s);
  w->NewProfileClick();
  const QString rock = GetProfilePath(u"Rock  Roll"_s);
  EXPECT_EQ(GetSettingsPath(), rock);
  EXPECT_TRUE(QFileInfo::exists(rock));
  EXPECT_EQ(AdSettings().FWorkFolder, DataFolder() + u"AdPlaylists/Rock & Roll/"_s);
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 0) << "a new profile starts from the defaults";
  EXPECT_TRUE(w->windowTitle().endsWith(u"Rock  Roll"_s));
  auto* load = w->findChild<QMenu*>(u"LoadProfile1"_s);
  ASSERT_NE(load, nullptr);
  ASSERT_GE(load->actions().size(), 3);
  // The default profile is listed first as (Default).
  EXPECT_EQ(load->actions()[0]->text(), u"(Default)"_s);

  // Deleting a profile that is not the current one leaves the current one.
  Answer(u"Night"_s);
  w->NewProfileClick();
  const QString night = GetProfilePath(u"Night"_s);
  ASSERT_EQ(GetSettingsPath(), night);
  // Yes answers the delete confirmation for every deletion below.
  FBoxes.SetAnswer(IDYES);
  auto* del = w->findChild<QMenu*>(u"DeleteProfile1"_s);
  ASSERT_EQ(del->actions().size(), 2);
  del->actions()[1]->trigger();  // "Rock  Roll", after "Night"
  EXPECT_FALSE(QFileInfo::exists(rock));
  EXPECT_EQ(GetSettingsPath(), night);
  Answer(u"Rock & Roll"_s);
  w->NewProfileClick();
  ASSERT_EQ(GetSettingsPath(), rock);

  // "(Default)" brings back spotwell.ini with its ads and its grid.
  load->actions()[0]->trigger();
  EXPECT_TRUE(IsDefaultProfile());
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 3);
  EXPECT_EQ(w->WeekGrid()->Grid().RowCount(), 5);

  // Deleting the current profile leaves no file and shows the default.
  w->OnLoadProfile(rock);
  ASSERT_EQ(GetSettingsPath(), rock);
  ASSERT_EQ(del->actions().size(), 2);
  // Deleting the current profile removes its file and falls back to the default profile and its
  // three ads.
  del->actions()[1]->trigger();
  EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Delete profile"_s);
  EXPECT_EQ(FBoxes.Boxes.last().Text, u"Are you sure?"_s);
  EXPECT_FALSE(QFileInfo::exists(rock));
  EXPECT_TRUE(IsDefaultProfile());
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 3);
  EXPECT_EQ(GetSettingsPath(), defaultFile);
  w->close();
}

TEST_F(ProfileMenuTest, EmptyAndExistingNamesAreRefusedAndTouchNoFile) {
  auto w = std::make_unique<TAdsMainFrm>();
  w->show();
  QApplication::processEvents();
  Answer(u"Night"_s);
  w->NewProfileClick();
  ASSERT_EQ(ProfileNameOf(GetSettingsPath()), u"Night"_s);
  w->OnLoadProfile(QString());
  ASSERT_TRUE(IsDefaultProfile());
  const QByteArray ini = Bytes(GetDefaultSettingsPath());
  const QByteArray night = Bytes(GetProfilePath(u"Night"_s));
  for (const QString& name : {u"???"_s, u".."_s, u"NIGHT"_s}) {
    SCOPED_TRACE(name.toStdString());
    const qsizetype boxes = FBoxes.Boxes.size();
    Answer(name);
    w->NewProfileClick();
    EXPECT_EQ(FBoxes.Boxes.size(), boxes + 1);
    EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Error"_s);
    EXPECT_TRUE(IsDefaultProfile());
    EXPECT_EQ(AdSettings().FAdTracks.Count(), 3);
    EXPECT_EQ(Bytes(GetDefaultSettingsPath()), ini) << "spotwell.ini stays byte for byte";
    EXPECT_EQ(Bytes(GetProfilePath(u"Night"_s)), night);
  }
  // Only the Night profile file is left after the refused names.
  EXPECT_EQ(ListProfileFiles().size(), 1);
  w->close();
}

TEST_F(ProfileMenuTest, ADamagedProfileIsToldOnceAndNeverSavedOverAcrossSwitchesANewProfileAndTheClose) {
  // Cut off inside the ads: the file does not parse, and neither does the
  // backup beside it, so there is nothing usable to show.
  const QByteArray garbled = "object TSpotwellIni\r\n  AdTracks = <\r\n    item\r\n      Value.Priority = 4";
  // The backup is cut off as well, so reading cannot fall back to it.
  const QByteArray garbledBak = "object TSpotwellIni\r\n  AdTracks = <\r\n    item";
  QDir().mkpath(GetProfileFolder());
  {
    TSpotwellIni night;  // a good Night for the case where spotwell.ini is damaged
    night.FFirstRun = false;
    night.FAdTracks.Add().Value().FDisplayName = u"Night ad"_s;
    night.AllowReplacingFile();
    ASSERT_TRUE(night.Save(GetProfilePath(u"Night"_s)));
  }
  struct TCase {
    const char* Name;
    QString Damaged;  // the file written garbled
  };
  // One pass damages the Night profile and the other damages the default spotwell.ini.
  const TCase cases[] = {{"a profile", GetProfilePath(u"Night"_s)}, {"spotwell.ini", GetDefaultSettingsPath()}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QByteArray good = Bytes(c.Damaged);
    const auto write = [](const QString& path, const QByteArray& bytes) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
    };
    write(c.Damaged, garbled);
    write(c.Damaged + u".bak"_s, garbledBak);
    FBoxes.Boxes.clear();
    FBoxes.SetAnswer(IDNO);  // the export question at the close: no export
    SetCurrentProfile(QString());
    // The failure text from this first read goes to the window, which shows it; later reads must
    // not show it again.
    const QString failure = ProfileReadFailure(ReadCurrentProfile(), GetSettingsPath());
    auto w = std::make_unique<TAdsMainFrm>(failure);
    w->show();
    QApplication::processEvents();

    // Two switches to Night and back, each with an edit on the way.
    for (int round = 0; round < 2; ++round) {
      w->OnLoadProfile(GetProfilePath(u"Night"_s));
      ASSERT_EQ(ProfileNameOf(GetSettingsPath()), u"Night"_s);
      w->SaveSettings(false);  // as an edit saves
      w->OnLoadProfile(QString());
      ASSERT_TRUE(IsDefaultProfile());
      w->SaveSettings(false);
    }
    // A new profile made while the damaged one is current, then back.
    w->OnLoadProfile(c.Damaged == GetDefaultSettingsPath() ? QString() : c.Damaged);
    Answer(u"Late"_s);
    w->NewProfileClick();
    ASSERT_EQ(ProfileNameOf(GetSettingsPath()), u"Late"_s);
    w->OnLoadProfile(c.Damaged == GetDefaultSettingsPath() ? QString() : c.Damaged);
    // Marks unsaved changes, so the close goes through its save path and the export question.
    w->Changed();
    w->close();
    w.reset();

    // After every switch, save and close, the damaged file and its backup are unchanged, and a
    // .broken copy holds the damaged bytes.
    EXPECT_EQ(Bytes(c.Damaged), garbled) << "the file stays byte for byte";
    EXPECT_EQ(Bytes(c.Damaged + u".bak"_s), garbledBak) << "and its backup";
    EXPECT_EQ(Bytes(c.Damaged + u".broken"_s), garbled);
    qsizetype told = 0;
    // Only boxes about the damaged file are counted. There must be exactly one, naming the path
    // with native separators, with the Spotwell caption and an error icon.
    for (const TMessageBoxRequest& box : FBoxes.Boxes) {
      if (!box.Text.contains(u"is damaged and has no usable backup"_s)) continue;
      ++told;
      EXPECT_TRUE(box.Text.contains(QDir::toNativeSeparators(c.Damaged))) << box.Text.toStdString();
      EXPECT_EQ(box.Caption, u"Spotwell"_s);
      EXPECT_EQ(box.Flags, unsigned(MB_OK | MB_ICONERROR));
    }
    EXPECT_EQ(told, 1) << "told once, however many reads";
    // Removes the Late profile and puts the good file back so the next case starts from an intact
    // state.
    QFile::remove(GetProfilePath(u"Late"_s));
    QFile::remove(GetProfilePath(u"Late"_s) + u".bak"_s);
    write(c.Damaged, good);
    QFile::remove(c.Damaged + u".bak"_s);
    QFile::remove(c.Damaged + u".broken"_s);
  }
}

}  // namespace ad_grid_view_test
