/*
 * Tests Spotwell's settings dialog and the smaller rule dialogs it opens: track list, source,
 * sweepers, separators and fillers. It also tests the plain helpers behind them, which build
 * track-list references, choose the insert position, keep custom colours and detect clashing work
 * folders. Two longer runs go through the main window to saved and exported files. The fixture
 * points settings and data at a temp folder with the default profile current, and replaces the
 * file and folder pickers with lambdas that record the filter and answer from PickedFile and
 * PickedFolder. Dialogs run modally through Run, and a nested dialog is driven by a WhenModal call
 * made just before the click that opens it.
 */
#include "frm_settings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest/QTest>
#include <memory>

#include "ad_cmdline.h"
#include "ad_context.h"
#include "ad_export.h"
#include "ad_settings.h"
#include "ad_grid_view.h"
#include "ads_list.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/widgets/TBar.h"
#include "foundation/widgets/kv_styles.h"
#include "frm_adsweepers.h"
#include "frm_main.h"
#include "frm_selecttrack.h"
#include "frm_separator.h"
#include "frm_sweepers.h"
#include "frm_tracklist.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

using namespace Qt::StringLiterals;

namespace frm_settings_test {

// A user folder of its own with the default profile current, the program's
// language file as Spotwell sets it, every box recorded and the pickers
// answered by the test.
class SpotwellSettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitAdSettings(FDir.Path());
    SetDataFolder(FDir.Path());
    SetCurrentProfile(QString());
    SetLanguageFileName(u"lang_ads.ini"_s);
    // The original pickers are kept so that TearDown can put them back.
    FOldPickers = BlockRulePickers();
    // Answers with whatever PickedFile holds, which is empty unless the test set it.
    BlockRulePickers().OpenFile = [this](QWidget*, const QString& filter, const QString&) {
      Filters << filter;
      return PickedFile;
    };
    // An empty PickedFolder answers false, as a cancelled pick would, and leaves the folder
    // untouched.
    BlockRulePickers().PickFolder = [this](QString& folder) {
      if (PickedFolder.isEmpty()) return false;
      folder = PickedFolder;
      return true;
    };
  }
  // Clears every global that SetUp or a test set, so later tests start from the same state.
  void TearDown() override {
    BlockRulePickers() = FOldPickers;
    SetLanguageFileName(QString());
    SetCurrentProfile(QString());
    SetAdsSettingsOpener({});
    SetProcessAdServices({});
  }

  // Runs dialog modally; action works on it once it is up.
  static int Run(QDialog& dialog, std::function<void(QWidget*)> action) {
    WhenModal(std::move(action));
    return dialog.exec();
  }
  static void Click(QWidget* w, const char* name) {
    // Finds the button by its object name; the assertion ends only this helper when the button is
    // missing.
    auto* b = w->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }

  TTestDir FDir;
  TLangFolder FLang;
  TMsgBoxRecorder FBoxes{IDOK};
  TBlockRulePickers FOldPickers;
  QString PickedFile;
  QString PickedFolder;
  QStringList Filters;
};

// ---------------------------------------------------------------------------
// Block rule dialogs

TEST(TrackListReferenceTest, FlagsAreUpperCaseHexWithAtLeastOneDigit) {
  struct TCase {
    bool Random, Recurse, Ignore;
    const char* Expected;
  };
  // The cases fix the bits: random is 1, recurse is 4 and ignore is 8, so all three give D (13).
  // No flag still writes a single 0.
  const TCase cases[] = {
      {false, false, false, "/m/jingles*0"},
      {true, false, false, "/m/jingles*1"},
      {true, true, false, "/m/jingles*5"},
      {true, true, true, "/m/jingles*D"},
      {false, false, true, "/m/jingles*8"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TrackListReference(u"/m/jingles"_s, c.Random, c.Recurse, c.Ignore), QString::fromLatin1(c.Expected));
}

TEST_F(SpotwellSettingsTest, TheTrackListDialogRefusesAnEmptyPathAndBuildsTheReferenceOnOk) {
  TfrmAddTrackList frm;
  EXPECT_TRUE(frm.RadioButton1->isChecked()) << "Random by default";
  EXPECT_FALSE(frm.CheckBox1->isChecked());
  EXPECT_TRUE(frm.CheckBox2->isChecked());
  const int result = Run(frm, [&](QWidget*) {
    // The error box and the open dialog show that OK is refused while the path is empty.
    frm.btOK->click();  // nothing chosen yet: refused, still open
    EXPECT_TRUE(frm.isVisible());
    PickedFolder = u"/media/sweepers"_s;
    frm.btFolder->click();
    frm.RadioButton2->setChecked(true);
    frm.CheckBox1->setChecked(true);
    // The final state is RadioButton2 with both check boxes, 4 + 8 = C, with no random bit.
    frm.btOK->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Please select playlist/folder."_s);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Error"_s);
  // The icon bits are masked, so any other flag in the box does not affect the check.
  EXPECT_EQ(FBoxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_EQ(frm.res, u"/media/sweepers*C"_s);

  TfrmAddTrackList cancelled;
  cancelled.Edit1->setText(u"/x"_s);
  // Text typed into Edit1 does not reach res when the dialog is cancelled.
  EXPECT_EQ(Run(cancelled, [&](QWidget*) { cancelled.btCancel->click(); }), QDialog::Rejected);
  EXPECT_TRUE(cancelled.res.isEmpty()) << "the result is empty unless the dialog closed with OK";
}

TEST_F(SpotwellSettingsTest, TheSourceDialogTakesAPlaylistATrackOrATrackListAndCancelKeepsTheText) {
  TSelectTrackFrm frm;
  frm.FRes = u"/ads/intro.mp3"_s;
  const int result = Run(frm, [&](QWidget*) {
    EXPECT_EQ(frm.Edit1->text(), u"/ads/intro.mp3"_s);
    // The track-list dialog, cancelled: the text stays; it was translated
    // from the shared file while it was up.
    WhenModal([&](QWidget* inner) {
      // While the nested track-list dialog is up, the shared language file is in use; afterwards
      // Spotwell's own file is back.
      EXPECT_EQ(LanguageFileName(), u"lang.ini"_s);
      Click(inner, "btCancel");
    });
    frm.btTrackList->click();
    EXPECT_EQ(frm.Edit1->text(), u"/ads/intro.mp3"_s);
    EXPECT_EQ(LanguageFileName(), u"lang_ads.ini"_s);
    PickedFile = u"/ads/list.m3u8"_s;
    // The playlist button goes through the OpenFile picker, whose filter is checked after the run.
    frm.btPlaylist->click();
    EXPECT_EQ(frm.Edit1->text(), u"/ads/list.m3u8"_s);
    frm.btClear->click();
    EXPECT_TRUE(frm.Edit1->text().isEmpty());
    // A track list accepted replaces the text.
    WhenModal([&](QWidget* inner) {
      auto* list = static_cast<TfrmAddTrackList*>(inner);
      list->Edit1->setText(u"/ads/intros"_s);
      list->btOK->click();
    });
    frm.btTrackList->click();
    frm.chProcessTrackList->setChecked(true);
    // The process box is stored apart from FRes: the reference below carries only the track-list
    // flags.
    frm.btOK->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(frm.FRes, u"/ads/intros*9"_s) << "random, protection ignored (the dialog's defaults)";
  EXPECT_EQ(Filters.value(0), M3uPlaylistFilter());

  QString source = u"kept"_s;
  bool process = false;
  WhenModal([&](QWidget* w) {
    static_cast<TSelectTrackFrm*>(w)->Edit1->setText(u"changed"_s);
    Click(w, "btCancel");
  });
  // Cancelling the source dialog returns false and leaves the caller's text as it was, though the
  // dialog's field was edited.
  EXPECT_FALSE(EditBlockSource(nullptr, source, process));
  EXPECT_EQ(source, u"kept"_s);
}

TEST_F(SpotwellSettingsTest, TheLanguageFileComesBackAfterTheSharedFileFailed) {
  {
    // The scope restores on every way out, an exception included.
    try {
      const TLanguageFileScope lang(u"lang.ini"_s);
      throw Exception(u"boom"_s);
    } catch (const Exception&) {
    }
    EXPECT_EQ(LanguageFileName(), u"lang_ads.ini"_s);
  }
  // A shared file that exists but cannot be read: the track-list dialog
  // says so, and Spotwell's own file is in use again afterwards.
  ASSERT_TRUE(QDir().mkpath(FLang.Program() + u"Lang/En/lang.ini"_s));
  TSelectTrackFrm frm;
  Run(frm, [&](QWidget*) {
    WhenModal([&](QWidget* inner) { Click(inner, "btCancel"); });
    frm.btTrackList->click();
    frm.btCancel->click();
  });
  EXPECT_EQ(LanguageFileName(), u"lang_ads.ini"_s);
  ASSERT_FALSE(FBoxes.Boxes.isEmpty());
  // Only the last box is checked, and any earlier boxes are allowed.
  EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Error"_s);
}

TEST_F(SpotwellSettingsTest, AnHourLongBlockShowsAs59MinutesAndCancelChangesNothing) {
  TSpotwellIni& s = AdSettings();
  // 3600 s is one hour, which the minute field cannot show; it is clamped to 59.
  s.FDesiredBlockLength = 3600;
  s.SetMaxSweepers(3);
  {
    TSweepersFrm frm(s);
    Run(frm, [&](QWidget*) {
      EXPECT_EQ(frm.uMinutes->value(), 59);
      EXPECT_EQ(frm.uSeconds->value(), 0);
      frm.uMaxSweepers->setValue(5);
      // Cancel drops the sweeper change, so the maximum stays at 3.
      frm.btCancel->click();
    });
  }
  EXPECT_EQ(s.FDesiredBlockLength, 3600);
  EXPECT_EQ(s.MaxSweepers(), 3);
  {
    TSweepersFrm frm(s);
    Run(frm, [&](QWidget*) {
      PickedFolder = u"/sweepers"_s;
      frm.btBrowse->click();
      frm.rbRandom->setChecked(true);
      // OK stores what the fields show: 59 minutes and 0 seconds give 3540 s, and rbRandom is
      // selection 1.
      frm.btOK->click();
    });
  }
  EXPECT_EQ(s.FDesiredBlockLength, 3540);
  EXPECT_EQ(s.FSweeperFolder, u"/sweepers"_s);
  EXPECT_EQ(s.FSweeperSelection, 1);
  EXPECT_EQ(s.MaxSweepers(), 3);

  s.FSeparatorProbability = 40;
  TSeparatorsFrm separators(s);
  Run(separators, [&](QWidget*) {
    EXPECT_EQ(separators.uProbability->value(), 40);
    separators.uProbability->setValue(70);
    // The separators dialog likewise stores nothing on Cancel.
    separators.btCancel->click();
  });
  EXPECT_EQ(s.FSeparatorProbability, 40);
}

// ---------------------------------------------------------------------------
// Settings dialog: its pieces

TEST(InsertPositionTest, TheFirstFlagInLoadOrderWinsAndStoringSetsExactlyOne) {
  struct TCase {
    bool Clear, DelPrev, Queue, AtEnd;
    int Item;
  };
  // The order is Clear 1, DelPrev 2, Queue 3, AtEnd 4, and none gives 0. Where several flags are
  // set, the earliest wins: DelPrev with Queue gives 2, Clear with AtEnd gives 1.
  const TCase cases[] = {
      {false, false, false, false, 0}, {true, false, false, false, 1}, {false, true, false, false, 2},
      {false, false, true, false, 3},  {false, false, false, true, 4}, {false, true, true, false, 2},
      {true, false, false, true, 1},   {false, false, true, true, 3},
  };
  for (const TCase& c : cases) {
    TSpotwellIni s;
    s.FEvClearMainPlaylist = c.Clear;
    s.FEvDelPrev = c.DelPrev;
    s.FEvQueue = c.Queue;
    s.FEvAddToPlaylistEnd = c.AtEnd;
    EXPECT_EQ(InsertPositionItem(s), c.Item);
    // Storing the item back must leave exactly one flag set, or none for item 0, and read back as
    // the same item.
    SetInsertPositionItem(s, InsertPositionItem(s));
    EXPECT_EQ(int(s.FEvClearMainPlaylist) + s.FEvDelPrev + s.FEvQueue + s.FEvAddToPlaylistEnd, c.Item == 0 ? 0 : 1);
    EXPECT_EQ(InsertPositionItem(s), c.Item);
  }
}

TEST(CustomColorsTest, SlotsMapOntoTheColorLinesAndUnknownTextStays) {
  // Letters name the slots, A for slot 0 through P for slot 15, and values are BBGGRR hex. The
  // leading spaces and trailing line break are trimmed when the text is written back.
  const QString text = u"  ColorA=0000FF\r\nColorB=FFFFFFFF\r\nSomething else\r\nColorC=zz\r\n"_s;
  const TCustomColors colors = CustomColorsFromText(text);
  EXPECT_EQ(colors[0], QColor(255, 0, 0)) << "BBGGRR: 0000FF is red";
  EXPECT_EQ(colors[1], QColor(Qt::white)) << "an unused slot";
  EXPECT_EQ(colors[2], QColor(Qt::white)) << "an unreadable value";
  EXPECT_EQ(CustomColorsToText(text, colors), text.trimmed()) << "nothing changed, nothing rewritten";

  TCustomColors changed = colors;
  changed[1] = QColor(0x12, 0x34, 0x56);
  changed[15] = QColor(0, 255, 0);
  // Slot 1 is rewritten in place as 563412, the reverse byte order of 12 34 56. Slot 15 had no
  // line, so ColorP is appended. The line that is not a colour and the unreadable ColorC both
  // stay.
  EXPECT_EQ(CustomColorsToText(text, changed),
            u"ColorA=0000FF\r\nColorB=563412\r\nSomething else\r\nColorC=zz\r\nColorP=00FF00"_s);
  EXPECT_EQ(CustomColorsFromText(CustomColorsToText(text, changed)), changed);
  EXPECT_TRUE(CustomColorsToText(QString(), CustomColorsFromText(QString())).isEmpty());
}

TEST_F(SpotwellSettingsTest, WorkingFoldersThatNameOneFolderClash) {
  const QString base = FDir.Path() + u"/work"_s;
  ASSERT_TRUE(QDir().mkpath(base + u"/a/sub"_s));
  // The link makes the link cases name the same folder as a/ through a symbolic link.
  ASSERT_TRUE(QFile::link(base + u"/a"_s, base + u"/link"_s));
  struct TCase {
    const char* Name;
    QString First, Second;
    bool Clash;
  };
  const TCase cases[] = {
      {"same", base + u"/a/"_s, base + u"/a/"_s, true},
      {"letter case", base + u"/A/"_s, base + u"/a/"_s, true},
      {"trailing separator", base + u"/a"_s, base + u"/a/"_s, true},
      {"link", base + u"/link/"_s, base + u"/a/"_s, true},
      {"link to a folder not made yet", base + u"/link/new/"_s, base + u"/a/new"_s, true},
      {"dot dot", base + u"/a/sub/../"_s, base + u"/a/"_s, true},
      {"both empty", QString(), QString(), true},
      {"different", base + u"/a/"_s, base + u"/a/sub/"_s, false},
      {"one empty", QString(), base + u"/a/"_s, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The extra "/other/" entry never clashes, so each result depends only on the case's two
    // entries.
    EXPECT_EQ(WorkFoldersConflict({base + u"/other/"_s, c.First, c.Second}), c.Clash);
  }
}

// ---------------------------------------------------------------------------
// Settings dialog

TEST_F(SpotwellSettingsTest, FieldsLoadAsStoredAndOkStoresThemBack) {
  TSpotwellIni& s = AdSettings();
  s.FWorkFolder = FDir.Path() + u"/out/"_s;
  // 3725 s shows as 62 minutes and 5 seconds.
  s.FEvMaxTimeWaitSec = 3725;
  s.FEvDelPrev = true;
  s.FEvQueue = true;
  s.FEvOverlay = true;
  s.FEvMusicLev = 30;
  s.FEvPause = true;
  s.FPlaylistFormat = 0;
  // The warning field shows 61 minutes, so unlike the sweepers' minute field it goes above 59.
  s.FWarnBlockSec = 61 * 60 + 7;
  TSettingsFrm frm(s);
  int saves = 0;
  frm.OnSave = [&] { ++saves; };
  const int result = Run(frm, [&](QWidget*) {
    EXPECT_EQ(frm.uMaxTimeWaitMin->value(), 62);
    EXPECT_EQ(frm.uMaxTimeWaitSec->value(), 5);
    EXPECT_EQ(frm.cbInsertPosition->currentIndex(), 2) << "EvDelPrev comes before EvQueue";
    EXPECT_TRUE(frm.rbFormatM3u->isChecked());
    EXPECT_EQ(frm.uWarnMin->value(), 61);
    EXPECT_EQ(frm.uWarnSec->value(), 7);
    EXPECT_EQ(frm.lbGainValue->text(), u"30"_s);
    EXPECT_TRUE(frm.edProfileName->isVisibleTo(&frm)) << "the default profile is current";
    EXPECT_EQ(frm.edProfileName->text(), u"(Default)"_s);

    // Overlay off: three fields greyed, their values kept.
    frm.chOverlay->setChecked(false);
    EXPECT_FALSE(frm.tbgain->isEnabled());
    EXPECT_FALSE(frm.chPause->isEnabled());
    EXPECT_FALSE(frm.chOverrideRelay->isEnabled());
    EXPECT_FALSE(frm.btFillers->isEnabled());
    frm.chFillers->setChecked(true);
    EXPECT_TRUE(frm.btFillers->isEnabled());

    // The block hours, with the "Selected: " lines following each check.
    frm.clHours->item(8)->setCheckState(Qt::Checked);
    frm.clHours->item(17)->setCheckState(Qt::Checked);
    frm.clMinutes->item(0)->setCheckState(Qt::Checked);
    frm.clMinutes->item(30)->setCheckState(Qt::Checked);
    EXPECT_EQ(frm.lbHoursSelected->text(), u"Selected: 8, 17"_s);
    EXPECT_EQ(frm.lbMinutesSelected->text(), u"Selected: 0, 30"_s);
    frm.uSecond->setValue(15);
    // Item 4 is "add to playlist end", stored as FEvAddToPlaylistEnd alone.
    frm.cbInsertPosition->setCurrentIndex(4);
    frm.edInstanceName->setText(u"Studio 2"_s);
    frm.btOK->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  // OK calls OnSave exactly once.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(frm.Saved());
  EXPECT_EQ(s.FEvMaxTimeWaitSec, 3725);
  EXPECT_FALSE(s.FEvOverlay);
  EXPECT_EQ(s.FEvMusicLev, 30);
  EXPECT_TRUE(s.FEvPause);
  EXPECT_EQ(s.FEvAddToPlaylistEnd, true);
  EXPECT_FALSE(s.FEvDelPrev || s.FEvQueue || s.FEvClearMainPlaylist) << "exactly one flag";
  EXPECT_EQ(s.FSHours, u"000000001000000001000000"_s);
  EXPECT_TRUE(s.GetMinutes(0) && s.GetMinutes(30) && !s.GetMinutes(1));
  EXPECT_EQ(s.Second(), 15);
  EXPECT_EQ(s.FPlaylistFormat, 0);
  EXPECT_EQ(s.FWarnBlockSec, 61 * 60 + 7);
  EXPECT_TRUE(s.FProfileReportName.isEmpty()) << "the placeholder left as shown";
  EXPECT_EQ(s.FInstanceName, u"Studio 2"_s);
  EXPECT_TRUE(s.FEvUseFillers);
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(SpotwellSettingsTest, CancelStoresNothingButWhatTheRuleDialogsStored) {
  TSpotwellIni& s = AdSettings();
  s.FUseSeparators = false;
  TSettingsFrm frm(s);
  // A page chosen before exec is still the current page once the dialog is shown.
  frm.PageControl->setCurrentIndex(2);
  int saves = 0;
  frm.OnSave = [&] { ++saves; };
  Run(frm, [&](QWidget*) {
    EXPECT_EQ(frm.PageControl->currentIndex(), 2);
    frm.clHours->item(3)->setCheckState(Qt::Checked);
    frm.edInstanceName->setText(u"not kept"_s);
    // The nested dialogs store straight into the settings on their own OK, so the outer Cancel
    // cannot undo them.
    WhenModal([&](QWidget* inner) {
      static_cast<TSeparatorsFrm*>(inner)->chUseSeparators->setChecked(true);
      Click(inner, "btOK");
    });
    frm.btSeparators->click();
    WhenModal([&](QWidget* inner) {
      static_cast<TSelectTrackFrm*>(inner)->Edit1->setText(u"/ads/outro.wav"_s);
      static_cast<TSelectTrackFrm*>(inner)->chProcessTrackList->setChecked(true);
      Click(inner, "btOK");
    });
    frm.btOutro->click();
    frm.btCancel->click();
  });
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(frm.Saved());
  EXPECT_FALSE(s.GetHours(3));
  EXPECT_TRUE(s.FInstanceName.isEmpty());
  EXPECT_TRUE(s.FUseSeparators) << "the separators dialog stored on its own OK";
  EXPECT_EQ(s.FBlockOutro, u"/ads/outro.wav"_s);
  EXPECT_TRUE(s.FBlockOutroProcessTL);
  // Only the outro was set; the intro stays empty.
  EXPECT_TRUE(s.FBlockIntro.isEmpty());
}

TEST_F(SpotwellSettingsTest, TheFillersDialogIsFilledFromTheEventOptionsAndStoresOnItsOk) {
  TSpotwellIni& s = AdSettings();
  s.FEvUseFillers = true;
  s.FEvFillersSource = u"/fillers"_s;
  // The field's maximum is 1800, so the dialog shows 1800, and its OK stores that value although
  // the outer dialog is cancelled.
  s.FEvFillerMaxAmount = 5000;  // beyond the field: shown clamped
  TSettingsFrm frm(s);
  Run(frm, [&](QWidget*) {
    WhenModal([&](QWidget* inner) {
      auto* f = static_cast<TFillersFrm*>(inner);
      EXPECT_EQ(LanguageFileName(), u"lang.ini"_s);
      EXPECT_EQ(f->edFillers->text(), u"/fillers"_s);
      EXPECT_EQ(f->uMaxAmount->value(), 1800);
      EXPECT_TRUE(f->chRecurse->isChecked());
      EXPECT_FALSE(f->btRepeatProtection->isVisible());
      PickedFile = u"/fillers.m3u"_s;
      // The menu action uses the OpenFile picker, so the source becomes PickedFile.
      f->findChild<QAction*>(u"miSelectPlaylist"_s)->trigger();
      f->chAllowMax->setChecked(true);
      f->btOK->click();
    });
    frm.btFillers->click();
    EXPECT_EQ(LanguageFileName(), u"lang_ads.ini"_s);
    frm.btCancel->click();
  });
  EXPECT_EQ(s.FEvFillersSource, u"/fillers.m3u"_s);
  EXPECT_EQ(s.FEvFillerMaxAmount, 1800);
  EXPECT_TRUE(s.FEvFillerAllowMax);
}

TEST_F(SpotwellSettingsTest, TheProfileNameFieldIsOnlyThereForTheDefaultProfile) {
  ASSERT_TRUE(SetCurrentProfile(u"Evening"_s));
  TSpotwellIni& s = AdSettings();
  s.FProfileReportName = u"kept"_s;
  TSettingsFrm frm(s);
  frm.OnSave = [] {};
  Run(frm, [&](QWidget*) {
    // With a named profile current, both the field and its label are hidden.
    EXPECT_FALSE(frm.edProfileName->isVisibleTo(&frm));
    EXPECT_FALSE(frm.lbProfileName->isVisibleTo(&frm));
    frm.edProfileName->setText(u"typed anyway"_s);
    frm.btOK->click();
  });
  EXPECT_EQ(s.FProfileReportName, u"kept"_s) << "stored only for the default profile";
}

TEST_F(SpotwellSettingsTest, ColourPanelsTakeTheDialogsColourAndCustomColoursAndReset) {
  TSpotwellIni& s = AdSettings();
  // ColorQ lies beyond slot P; it is kept in the text but does not reach the dialog.
  s.FCustomColors = u"ColorA=0000FF\r\nColorQ=1"_s;
  TSettingsFrm frm(s);
  frm.OnSave = [] {};
  TCustomColors offered;
  // Replaces the colour dialog: it records the custom colours offered and answers 10 20 30 with
  // slot 1 set to blue.
  frm.OnSelectColor = [&](QColor& color, TCustomColors& custom) {
    offered = custom;
    color = QColor(0x10, 0x20, 0x30);
    custom[1] = QColor(0, 0, 255);
    return true;
  };
  Run(frm, [&](QWidget*) {
    // The flag picks font (true) or background (false): this panel's background becomes 0x302010,
    // the BBGGRR form of 10 20 30.
    frm.ChangePanelColor(frm.pnColorUnchecked, false);
    frm.ChangePanelColor(frm.Panel1, true);
    EXPECT_EQ(frm.PanelBack(frm.pnColorUnchecked), TColor(0x302010));
    // A reset gives grey text on the window colour.
    frm.ResetPanelColor(frm.pnColorUnchecked);
    EXPECT_EQ(frm.PanelFont(frm.pnColorUnchecked), clGray);
    EXPECT_EQ(frm.PanelBack(frm.pnColorUnchecked), clWindow);
    frm.ChangePanelColor(frm.pnColorChecked, true);
    frm.btOK->click();
  });
  EXPECT_EQ(offered[0], QColor(255, 0, 0));
  EXPECT_EQ(s.FEvFontColor, TColor(0x302010));
  EXPECT_EQ(s.FEvBackColor, clWindow);
  EXPECT_EQ(s.FColorFontChecked, TColor(0x302010));
  EXPECT_EQ(s.FColorUnchecked, clWindow);
  EXPECT_EQ(s.FColorFontUnchecked, clGray);
  // The changed slot 1 is appended as ColorB=FF0000 after the lines already there.
  EXPECT_EQ(s.FCustomColors, u"ColorA=0000FF\r\nColorQ=1\r\nColorB=FF0000"_s);
}

TEST_F(SpotwellSettingsTest, AClashOfWorkingFoldersWarnsKeepsTheDialogOpenAndTheSettingsSaved) {
  // Another profile's folder differs from the default one only in case.
  TSpotwellIni evening;
  // The default profile's folder set below is ".../out/", so the two differ only in case and
  // trailing separator, which still counts as a clash.
  evening.FWorkFolder = FDir.Path() + u"/Out"_s;
  evening.AllowReplacingFile();
  ASSERT_TRUE(QDir().mkpath(GetProfileFolder()));
  ASSERT_TRUE(evening.Save(GetProfilePath(u"Evening"_s)));

  auto window = std::make_unique<TAdsMainFrm>();
  SetAdsSettingsOpener(ShowSpotwellSettings);
  WhenModal([&](QWidget* w) {
    auto* frm = static_cast<TSettingsFrm*>(w);
    frm->Edit1->setText(FDir.Path() + u"/out/"_s);
    frm->edInstanceName->setText(u"Studio 2"_s);
    frm->btOK->click();
    // The warning comes after OK has saved, so the dialog stays open; Cancel then only closes it.
    EXPECT_TRUE(frm->isVisible()) << "the clash keeps the dialog open";
    frm->btCancel->click();
  });
  // The settings dialog opens through the opener registered above, and the WhenModal action drives
  // it.
  window->ShowSettings(0);
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Work folder conflict"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Text,
            u"One or more profiles use the same working folder. Please change the folder to avoid incorrect "
            "operation."_s);
  EXPECT_EQ(FBoxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
  TSpotwellIni saved;
  (void)saved.Read(GetDefaultSettingsPath());
  EXPECT_EQ(saved.FInstanceName, u"Studio 2"_s) << "saved before the check";
  EXPECT_EQ(window->windowTitle(), u"Studio 2 - Spotwell"_s) << "the window follows though Cancel closed";
}

TEST_F(SpotwellSettingsTest, BlockHoursSetInTheSettingsExportTheMarkedSlots) {
  // As a user would: block hours in the settings, an ad dropped into the
  // list, two slots marked in its grid, then the export of the saved profile.
  // The program's world, but without the sound layer and the database.
  const auto duration = [](const QString&) { return int64_t(1000); };
  const auto trackInfo = [](const QString&) { return TAdTrackInfo{}; };
  const auto silenceScan = [](const TAdSilenceScanRequest&) { return TAdSilenceScanResult{}; };
  // Length, silence scan and track info are stubbed, so no sound layer or database is needed;
  // every track is 1 s long.
  SetProcessAdServices({duration, silenceScan, trackInfo, {}});
  auto window = std::make_unique<TAdsMainFrm>();
  SetAdsSettingsOpener(ShowSpotwellSettings);
  const QString out = FDir.Path() + u"/playlists/"_s;
  WhenModal([&](QWidget* w) {
    auto* frm = static_cast<TSettingsFrm*>(w);
    EXPECT_EQ(frm->PageControl->currentIndex(), 2);
    frm->clHours->item(9)->setCheckState(Qt::Checked);
    frm->clHours->item(18)->setCheckState(Qt::Checked);
    frm->clMinutes->item(0)->setCheckState(Qt::Checked);
    frm->Edit1->setText(out);
    frm->btOK->click();
  });
  // Opens the settings on page 2, as checked inside the action.
  window->ShowSettings(2);

  // The grid follows the saved hours: a header row and 9:00 and 18:00.
  TWeekGridView* grid = window->WeekGrid();
  // One header row plus one row for each hour and minute pair: 9:00 and 18:00.
  ASSERT_EQ(grid->Grid().RowCount(), 3);
  const QString ad = FDir.Path() + u"/spot.wav"_s;
  WriteWavFile(ad, TTestAudio().Tone(1.0, 440));
  window->Ads()->AddDroppedFiles({ad});
  TSpotwellIni& settings = AdSettings();
  ASSERT_EQ(settings.FAdTracks.Count(), 1);
  window->Ads()->SelectAdByIndex(0);
  ASSERT_EQ(SelectedAd(), &settings.FAdTracks[0].Value());
  ASSERT_EQ(grid->Ad(), SelectedAd());
  // Monday's column in both rows.
  int monday = -1;
  for (int col = 1; col < grid->Grid().ColCount(); ++col)
    if (grid->Grid().Cell(col, 1).D == 2) monday = col;
  ASSERT_GT(monday, 0);
  grid->SetMark(monday, 1, 1);
  grid->SetMark(monday, 2, 1);
  EXPECT_TRUE(grid->Grid().Cell(monday, 1).C && grid->Grid().Cell(monday, 2).C);
  // The block preview follows the grid's current cell.
  grid->setCurrentIndex(grid->IndexOf(monday, 2));
  QElapsedTimer waited;
  waited.start();
  while (window->Ads()->BlockPreview().Rows.empty() && waited.elapsed() < 5000) QTest::qWait(10);
  ASSERT_EQ(window->Ads()->BlockPreview().Rows.size(), size_t(1));
  EXPECT_EQ(window->Ads()->BlockPreview().Rows[0].Ad, SelectedAd());
  window->SaveSettings(true);
  // The window is destroyed before the file is read, so nothing it still holds can change what was
  // saved.
  window.reset();

  auto stored = std::make_shared<TSpotwellIni>();
  (void)stored->Read(GetDefaultSettingsPath());
  ASSERT_TRUE(stored->GetHours(9) && stored->GetHours(18) && stored->GetMinutes(0));
  ASSERT_EQ(stored->FAdTracks.Count(), 1);
  EXPECT_EQ(stored->FAdTracks[0].Value().FMarks.Count(), 2);
  // MakeRunContext builds its own context, so the same stubs are put in again.
  TAdContext context = MakeRunContext(stored);
  context.MediaDuration = duration;
  context.TrackInfo = trackInfo;
  context.SilenceScan = silenceScan;
  QStringList log;
  context.Log = [&](const QString& line) { log << line; };
  // Two marked slots give two exports; the log is printed if the count differs.
  ASSERT_EQ(RunExport(context, false, true, false), 2) << log.join(u"\n"_s).toStdString();
  const QStringList lists = QDir(out).entryList({u"*.m3u8"_s}, QDir::Files, QDir::Name);
  ASSERT_EQ(lists.size(), 2) << lists.join(u", "_s).toStdString();
  // Each playlist must name the dropped ad's path.
  for (const QString& name : lists) {
    QFile f(out + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(ad)) << name.toStdString();
  }
}

TEST_F(SpotwellSettingsTest, RenderTheDialogs) {
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to look at the dialogs";
  // SUITE_RENDER_DARK=1 switches to the Carbon style and adds "-dark" to each picture's name.
  const bool dark = qEnvironmentVariable("SUITE_RENDER_DARK") == u"1"_s;
  QString style = dark ? u"Carbon"_s : u"Windows"_s;
  ASSERT_TRUE(ApplyStyle(style));
  const QString suffix = dark ? u"-dark"_s : QString();
  TSpotwellIni& s = AdSettings();
  for (int h : {6, 7, 8, 12, 17, 18}) s.SetHours(h, true);
  for (int m : {0, 30}) s.SetMinutes(m, true);
  s.FEvOverlay = true;
  s.FEvMusicLev = 40;
  s.FEvMaxTimeWaitSec = 3725;
  s.FEvFontColor = 0x0000C0;
  s.FEvBackColor = 0xE0FFFF;
  TSettingsFrm frm(s);
  // One picture for each of the four pages.
  for (int page = 0; page < 4; ++page) {
    frm.PageControl->setCurrentIndex(page);
    RenderToPng(&frm, u"settings-page%1%2"_s.arg(page).arg(suffix));
  }
  frm.hide();
  TSelectTrackFrm select;
  select.FRes = u"/media/intros*D"_s;
  RenderToPng(&select, u"selecttrack"_s + suffix);
  TfrmAddTrackList list;
  RenderToPng(&list, u"tracklist"_s + suffix);
  TSweepersFrm sweepers(s);
  RenderToPng(&sweepers, u"sweepers"_s + suffix);
  TSeparatorsFrm separators(s);
  RenderToPng(&separators, u"separators"_s + suffix);
  TFillersFrm fillers;
  RenderToPng(&fillers, u"fillers"_s + suffix);
  // The Windows style is applied again, so later tests do not inherit the rendered style.
  QString system = u"Windows"_s;
  (void)ApplyStyle(system);
}

}  // namespace frm_settings_test
