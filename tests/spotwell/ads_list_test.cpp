/*
 * Drives the real ads main window through its ads list, buttons, drops and block preview, with
 * dialogs and message boxes replaced by recorders and callbacks. Each test calls Open, which
 * writes a profile into a temporary data folder and loads it. Open then builds TAdsMainFrm and
 * gives the list a fixed 20 s track length and, unless asked otherwise, a fixed Monday 8:00 block.
 * Select and Row turn AdTracks indexes into proxy rows, and Names reads the stored ads back as
 * "name:group" so each action can be checked against the stored order. TearDown answers No to the
 * export question, so closing the window opens no dialog.
 */
#include "ads_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <memory>

#include "HxVirtualTrees.h"
#include "ad_grid_view.h"
#include "ad_export.h"
#include "ad_settings.h"
#include "ads_list_model.h"
#include "foundation/com_paths.h"
#include "frm_adparams.h"
#include "frm_main.h"
#include "support/file_drag.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace ads_list_test {

/// The main window on a profile whose ads are named "0", "1", ... (or as
/// the test names them), with the block 8:00 on Mondays selected and every
/// track 20 s long.
class AdsListTest : public ::testing::Test {
protected:
  // Settings and data paths point into FDir, and the empty profile name selects the default
  // profile.
  void SetUp() override {
    InitAdSettings(FDir.Path());
    SetDataFolder(FDir.Path());
    SetCurrentProfile(QString());
  }
  void TearDown() override {
    FBoxes.SetAnswer(IDNO);  // the export question at the close: no export dialog
    if (W) W->close();
    W.reset();
    SetCurrentProfile(QString());
    // The ad cache outlives the window and is freed here, before the next test.
    FreeAdCache();
  }

  struct TAd {
    QString Name, Group;
    QStringList Files;
    bool InBlock = false;  // marked Monday 8:00
  };
  /// realGrid: the preview follows the window's own week grid rather than
  /// a fixed block.
  void Open(const std::vector<TAd>& ads, bool realGrid = false) {
    TSpotwellIni s;
    s.FVersion = 1;
    s.FFirstRun = false;
    // Only hour 8 and minute 0 are switched on, which gives the block that the marks below point
    // at.
    s.SetHours(8, true);
    s.SetMinutes(0, true);
    for (const TAd& a : ads) {
      TAdTrackPar& ad = s.FAdTracks.Add().Value();
      ad.FDisplayName = a.Name;
      ad.FDisplayGroup = a.Group;
      for (const QString& f : a.Files) ad.FAltTracks.Add(f);
      if (a.InBlock) {
        TMarkItem& m = ad.FMarks.Add();
        // Day 2, hour 8, minute 0 is the same cell that the fixed block source returns as Monday
        // 08:00.
        m.FDay = 2;
        m.FHour = 8;
        m.FMinute = 0;
      }
    }
    // Lets Save overwrite the file left by an earlier Open in the same test, as the looping tests
    // reopen the window.
    s.AllowReplacingFile();
    ASSERT_TRUE(s.Save(GetDefaultSettingsPath()));
    (void)ReadCurrentProfile();
    W = std::make_unique<TAdsMainFrm>();
    L = W->Ads();
    // Each context keeps the process's settings but reports 20000 ms for any track, so three ads
    // in one block total 01:00.
    L->SetContextSource([] {
      TAdContext c = ProcessAdContext();
      c.MediaDuration = [](const QString&) { return int64_t(20000); };
      return c;
    });
    // With realGrid the preview follows the window's grid selection, which the preview test sets
    // itself.
    if (!realGrid)
      L->SetBlockCellSource([](TBlockCell& cell) {
        cell = {2, 8, 0, u"Monday 08:00"_s};
        return true;
      });
    W->show();
    QApplication::processEvents();
  }
  static std::vector<TAd> Numbered(int n) {
    std::vector<TAd> ads;
    // Each numbered ad plays /t.mp3, has no group and has no mark.
    for (int i = 0; i < n; ++i) ads.push_back({QString::number(i), QString(), {u"/t.mp3"_s}, false});
    return ads;
  }
  QStringList Names() const {
    QStringList names;
    const TAdTracks& t = AdSettings().FAdTracks;
    // AdSettings shows what the actions stored, in collection order rather than the list's display
    // order.
    for (int i = 0; i < t.Count(); ++i) names << t[i].Value().FDisplayName + u':' + t[i].Value().FDisplayGroup;
    return names;
  }
  /// Selects the rows of these AdTracks indexes (and group rows by name).
  void Select(const QList<int>& indexes, const QStringList& groups = {}) {
    THxVirtualTree* tree = W->AdsList();
    tree->clearSelection();
    // Indexes are mapped through the proxy because the tree shows the proxy, whose order can
    // differ after sorting.
    for (int i : indexes)
      tree->selectionModel()->select(L->Proxy()->mapFromSource(L->Model()->IndexOfAd(i)),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (const QModelIndex& g : L->Model()->GroupRows())
      if (groups.contains(L->Model()->GroupAt(g)))
        tree->selectionModel()->select(L->Proxy()->mapFromSource(g),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QModelIndex Row(int adIndex) const { return L->Proxy()->mapFromSource(L->Model()->IndexOfAd(adIndex)); }
  QModelIndex GroupRow(const QString& name) const {
    for (const QModelIndex& g : L->Model()->GroupRows())
      if (L->Model()->GroupAt(g) == name) return L->Proxy()->mapFromSource(g);
    return {};
  }
  // BLV is the block preview's view, and its row count is the number of ads it lists.
  int PreviewRows() const { return W->findChild<QTreeView*>(u"BLV"_s)->model()->rowCount(); }

  TTestDir FDir;
  // Every message box is recorded and answered Yes until a test calls SetAnswer.
  TMsgBoxRecorder FBoxes{IDYES};
  std::unique_ptr<TAdsMainFrm> W;
  TAdsList* L = nullptr;
};

TEST_F(AdsListTest, DeletingTwoApartRemovesExactlyThoseAndSelectsTheFollowingAd) {
  Open(Numbered(5));
  EXPECT_FALSE(W->ChangeFlag());
  // Ads 1 and 3 are not adjacent, so the delete must remove two separate rows.
  Select({1, 3});
  EXPECT_EQ(SelectedAd(), nullptr) << "two rows select no single ad";
  QTest::keyClick(W->AdsList(), Qt::Key_Delete);
  // The delete asks once, under the caption Delete, and goes ahead on the recorded Yes.
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Delete"_s);
  EXPECT_EQ(Names(), (QStringList{u"0:"_s, u"2:"_s, u"4:"_s}));
  EXPECT_TRUE(W->ChangeFlag());
  ASSERT_NE(SelectedAd(), nullptr);
  EXPECT_EQ(SelectedAd()->FDisplayName, u"2"_s) << "the ad now at the first removed index";

  // With No, the second Delete on the single selected ad 2 leaves all three ads.
  FBoxes.SetAnswer(IDNO);
  QTest::keyClick(W->AdsList(), Qt::Key_Delete);
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 3) << "No keeps the ads";
}

TEST_F(AdsListTest, TheBulkEditorGetsTheSelectedAdsInTreeOrderAndItsOkMarksTheProfileChanged) {
  QStringList got;
  // Stands in for the bulk dialog: it records the order it receives, turns each ad off and reports
  // OK.
  SetAdBulkEditOpener([&](QWidget*, const std::vector<TAdTrackPar*>& ads) {
    for (TAdTrackPar* ad : ads) {
      got << ad->FDisplayName;
      ad->FActive = false;
    }
    return true;
  });
  Open(Numbered(4));
  W->AdsList()->header()->setSortIndicatorShown(true);
  // Sorting descending by name shows 3 above 1, so tree order and index order differ.
  W->AdsList()->sortByColumn(acName, Qt::DescendingOrder);
  Select({1, 3});
  auto* edit = W->findChild<QPushButton*>(u"btEdit"_s);
  ASSERT_TRUE(edit->isEnabled());
  edit->click();
  // The opener is reset so later tests get the real dialog.
  SetAdBulkEditOpener({});
  EXPECT_EQ(got, (QStringList{u"3"_s, u"1"_s})) << "top to bottom as the list shows them";
  EXPECT_TRUE(W->ChangeFlag()) << "the active-ads cache is freed and closing offers the export";
  EXPECT_FALSE(AdSettings().FAdTracks[3].Value().FActive);
}

TEST_F(AdsListTest, AddOpensTheAdDialogAndItsOkAppendsTheNewAd) {
  InstallAdDialog();
  Open(Numbered(1));
  auto* add = W->findChild<QPushButton*>(u"Button3"_s);
  ASSERT_TRUE(add->isEnabled());
  bool shown = false;
  // WhenModal runs the callback on the next modal window, which must be the ad dialog; accept
  // stands for pressing OK.
  WhenModal([&](QWidget* modal) {
    auto* frm = qobject_cast<TAdParamsFrm*>(modal);
    ASSERT_NE(frm, nullptr);
    shown = true;
    frm->edName->setText(u"Fresh"_s);
    frm->accept();
  });
  add->click();
  // The edit opener is reset for later tests.
  SetAdEditOpener({});
  ASSERT_TRUE(shown);
  ASSERT_EQ(AdSettings().FAdTracks.Count(), 2);
  const TAdTrackPar& ad = AdSettings().FAdTracks[1].Value();
  EXPECT_EQ(ad.FDisplayName, u"Fresh"_s);
  EXPECT_EQ(ad.FPriority, 49) << "the default entry";
  EXPECT_TRUE(W->ChangeFlag());
}

TEST_F(AdsListTest, DraggedRowsTakeTheTargetsGroupAndPlace) {
  struct TCase {
    const char* Name;
    QList<int> Dragged;
    int TargetAd;         // -1: the group row "G"
    QStringList Expected; // AdTracks afterwards
  };
  // Ads 1 and 2 are in G. A drop onto a group row changes only the group. A drop onto an ad also
  // moves the rows to that ad's index, and two rows dropped together end up reversed, with 4
  // before 3.
  const TCase cases[] = {
      {"onto a group row: the group, same place", {3}, -1, {u"0:"_s, u"1:G"_s, u"2:G"_s, u"3:G"_s, u"4:"_s}},
      {"onto an ungrouped ad: no group, its place", {1}, 4, {u"0:"_s, u"2:G"_s, u"3:"_s, u"4:"_s, u"1:"_s}},
      {"two rows upwards, one after the other", {3, 4}, 0, {u"4:"_s, u"3:"_s, u"0:"_s, u"1:G"_s, u"2:G"_s}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TAd> ads = Numbered(5);
    ads[1].Group = ads[2].Group = u"G"_s;
    Open(ads);
    Select(c.Dragged);
    // The target is a proxy index, found by group name or by AdTracks index.
    L->DropSelectionOn(c.TargetAd < 0 ? GroupRow(u"G"_s) : Row(c.TargetAd));
    EXPECT_EQ(Names(), c.Expected);
    // The list follows once the drag has ended.
    QApplication::processEvents();
    EXPECT_EQ(L->Model()->AdAt(L->Model()->IndexOfAd(0))->FDisplayName, c.Expected[0].section(u':', 0, 0));
    // Closing with No skips the export dialog, and the next round's Open writes a fresh profile.
    FBoxes.SetAnswer(IDNO);
    W->close();
    FBoxes.SetAnswer(IDYES);
  }
}

TEST_F(AdsListTest, ADragOfMoreThan500RowsDoesNothing) {
  std::vector<TAd> ads = Numbered(502);
  ads[0].Group = u"G"_s;
  Open(ads);
  QList<int> rows;
  // Ads 1 to 501 make 501 rows, one over the limit; ad 0 stays out of the selection as the member
  // of G.
  for (int i = 1; i <= 501; ++i) rows << i;
  Select(rows);
  L->DropSelectionOn(GroupRow(u"G"_s));
  EXPECT_EQ(AdSettings().FAdTracks[1].Value().FDisplayGroup, QString());
  // Rows 2 to 501, 500 in all, do move.
  Select(rows.mid(1));
  L->DropSelectionOn(GroupRow(u"G"_s));
  EXPECT_EQ(AdSettings().FAdTracks[2].Value().FDisplayGroup, u"G"_s) << "500 still move";
}

TEST_F(AdsListTest, DroppedFoldersFilesAndAddressesBecomeAdsAndOthersAreIgnored) {
  Open({});
  const QString folder = FDir.Path() + u"/Spots"_s;
  ASSERT_TRUE(QDir().mkpath(folder));
  // Only the text file is ignored; the folder, the .mp3, the playlist with an upper-case extension
  // and the web address each become one ad.
  L->AddDroppedFiles({FDir.Path() + u"/notes.txt"_s, folder, FDir.Path() + u"/Jingle one.mp3"_s,
                      FDir.Path() + u"/list.M3U8"_s, u"http://radio.example/live"_s});
  // Names drop the file extension, while the address is kept whole as the name.
  EXPECT_EQ(Names(), (QStringList{u"Spots:"_s, u"Jingle one:"_s, u"list:"_s, u"http://radio.example/live:"_s}));
  EXPECT_EQ(AdSettings().FAdTracks[0].Value().FAltTracks.Items(), QStringList{folder});
  EXPECT_TRUE(W->ChangeFlag());
  const int count = AdSettings().FAdTracks.Count();
  L->AddDroppedFiles({FDir.Path() + u"/readme.txt"_s});
  // A drop of only unsupported files adds nothing.
  EXPECT_EQ(AdSettings().FAdTracks.Count(), count);
}

// A drop never answers "moved": the file manager would then delete or
// forget the original that the new ad plays.
TEST_F(AdsListTest, FilesDraggedOntoTheListAreTakenAsACopyOrALinkAndTheSourceKeepsThem) {
  Open({});
  for (const TFileDragCase& c : kFileDragCases) {
    SCOPED_TRACE(c.Name);
    const QString file = FDir.Write(u"Jingle %1.mp3"_s.arg(QString::fromLatin1(c.Name)), "ID3");
    // An ignored drop adds no ad, and any other drop adds exactly one.
    const int expected = AdSettings().FAdTracks.Count() + (c.Answer == Qt::IgnoreAction ? 0 : 1);
    const TFileDragResult drag = DragFilesFromAFileManager(W->AdsList()->viewport(), {file}, c.Offered);
    // The simulated file manager proposes a move in each case; the list's answer is compared with
    // the case's.
    EXPECT_EQ(drag.Proposed, Qt::MoveAction);
    EXPECT_EQ(drag.Action, c.Answer);
    EXPECT_TRUE(QFile::exists(file));
    // The new ad may arrive after the drag returns, so the count is polled for up to 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return AdSettings().FAdTracks.Count() == expected; }, 5000));
    QCoreApplication::processEvents();
    ASSERT_EQ(AdSettings().FAdTracks.Count(), expected);
    if (c.Answer != Qt::IgnoreAction) {
      // The new ad is appended last and plays the dropped file itself.
      EXPECT_EQ(AdSettings().FAdTracks[expected - 1].Value().FAltTracks.Items(), QStringList{file});
    }
  }
}

TEST_F(AdsListTest, DisableAllOfAGroupEmptiesItsBlockAndMarksTheProfileChanged) {
  // Cars and cars form one group, and all three ads are marked for the Monday 8:00 block.
  Open({{u"a"_s, u"Cars"_s, {u"/a.mp3"_s}, true},
        {u"b"_s, u"cars"_s, {u"/b.mp3"_s}, true},
        {u"c"_s, QString(), {u"/c.mp3"_s}, true}});
  L->RefreshBlockDisplay();
  EXPECT_EQ(PreviewRows(), 3);
  // Three ads at 20 s each make 60 s, shown as 01:00.
  EXPECT_EQ(W->findChild<QLabel*>(u"Label1"_s)->text(), u"Total: 01:00"_s);

  // The group name matches regardless of case, so both group members are turned off.
  L->EnableGroup(u"CARS"_s, false);
  EXPECT_TRUE(W->ChangeFlag()) << "closing offers the export";
  ASSERT_TRUE(QTest::qWaitFor([&] { return PreviewRows() == 1; }, 5000)) << "the preview follows on its timer";
  // b, at index 1, belongs to the group, while c stays outside it and stays active.
  EXPECT_FALSE(AdSettings().FAdTracks[1].Value().FActive);
  EXPECT_TRUE(AdSettings().FAdTracks[2].Value().FActive);
  L->EnableGroup(u"Cars"_s, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PreviewRows() == 3; }, 5000));
}

TEST_F(AdsListTest, APaintOfTheListLooksAtNoFile) {
  std::vector<TAd> ads = Numbered(40);
  // Each ad points at its own file, and none of these files is written, so each row counts as
  // missing.
  for (int i = 0; i < 40; ++i) ads[size_t(i)].Files = {FDir.Path() + u"/f%1.mp3"_s.arg(i)};
  Open(ads);
  L->RebuildList();
  // The count after the rebuild is the baseline, and the grabs that repaint the window must not
  // add to it.
  const int lookups = L->Model()->ExistsCache().Lookups();
  EXPECT_GE(lookups, 40) << "each file looked at by the rebuild";
  for (int i = 0; i < 3; ++i) (void)W->grab();
  EXPECT_EQ(L->Model()->ExistsCache().Lookups(), lookups);
  EXPECT_EQ(Row(0).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0)) << "missing: red";
}

TEST_F(AdsListTest, TestAllBlocksCountsTheWarnedBlocks) {
  std::vector<TAd> ads = Numbered(3);
  for (TAd& a : ads) a.InBlock = true;
  Open(ads);
  // With a limit of 2, the one block holding three ads gets a warning.
  AdSettings().FWarnAdsCnt = 2;
  W->findChild<QPushButton*>(u"Button6"_s)->click();
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Test"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"1 blocks have warnings. The blocks are marked with \"!\" in the grid."_s);
  EXPECT_TRUE(L->ShowWarnings());
  // The warnings list has seven entries, and entry 1 carries the count warning.
  ASSERT_EQ(L->BlockWarnings().size(), 7u);
  EXPECT_EQ(L->BlockWarnings()[1].Warnings, awCount);
  EXPECT_TRUE(W->WeekGrid()->ShowWarnings()) << "the grid draws its \"!\" marks";

  // Selecting one ad clears the marks, in the list and in the grid.
  Select({0});
  ASSERT_NE(SelectedAd(), nullptr);
  EXPECT_FALSE(L->ShowWarnings());
  EXPECT_FALSE(W->WeekGrid()->ShowWarnings());
}

TEST_F(AdsListTest, APreviewWithoutItsBlockHoldsNoAdAndPrelistensNothing) {
  QDir().mkpath(GetProfileFolder());
  // Empty has the same block hours and no ads, so switching to it leaves the selected block empty.
  const QString empty = GetProfilePath(u"Empty"_s);
  struct TCase {
    const char* Name;
    std::function<void()> Act;
  };
  // Each case removes both ads from the selected block in its own way; the second case first saves
  // settings through a stubbed dialog and then deletes.
  const TCase cases[] = {
      {"a switch to a profile without ads", [&] { W->OnLoadProfile(empty); }},
      {"a settings save, then the ads deleted",
       [&] {
         SetAdsSettingsOpener([](QWidget*, int) { return true; });
         W->ShowSettings(0);
         SetAdsSettingsOpener({});
         Select({0, 1});
         // BitBtn9 deletes the selected ads, confirmed by the recorded Yes.
         W->findChild<QPushButton*>(u"BitBtn9"_s)->click();
       }},
      {"the ads deleted", [&] {
         Select({0, 1});
         W->findChild<QPushButton*>(u"BitBtn9"_s)->click();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      // Written again each round before Open, so every case starts from the same profile files.
      TSpotwellIni s;  // Empty: the same block hours, no ads
      s.FFirstRun = false;
      s.SetHours(8, true);
      s.SetMinutes(0, true);
      s.AllowReplacingFile();
      ASSERT_TRUE(s.Save(empty));
    }
    // The default profile becomes current again, so Open writes and loads it rather than Empty.
    SetCurrentProfile(QString());
    Open({{u"a"_s, QString(), {u"/a.mp3"_s}, true}, {u"b"_s, QString(), {u"/b.mp3"_s}, true}}, true);
    int played = 0;
    // The prelisten opener only counts calls, so any playback request shows in played.
    L->SetPrelistenOpener([&](const QStringList&) { ++played; });
    TWeekGridView* grid = W->WeekGrid();
    int monday = -1;
    // Column 0 is skipped, and Monday is the column whose row-1 cell has day 2.
    for (int col = 1; col < grid->Grid().ColCount(); ++col)
      if (grid->Grid().Cell(col, 1).D == 2) monday = col;
    ASSERT_GT(monday, 0);
    grid->setCurrentIndex(grid->IndexOf(monday, 1));
    auto* prelisten = W->findChild<QPushButton*>(u"btPrelistenBlock"_s);
    // With both ads in that block, the preview shows two rows and prelisten turns on once the
    // refresh has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PreviewRows() == 2 && prelisten->isEnabled(); }, 5000));

    c.Act();
    // At once, before any timer: the rows are gone with their ads.
    EXPECT_EQ(PreviewRows(), 0);
    EXPECT_FALSE(prelisten->isEnabled());
    EXPECT_TRUE(L->BlockPreview().Rows.empty());
    // The click must not start playback from rows that belonged to the removed ads.
    prelisten->click();
    EXPECT_EQ(played, 0);
    QTest::qWait(50);  // the coalesced refresh has run
    EXPECT_EQ(PreviewRows(), 0);
    EXPECT_FALSE(prelisten->isEnabled());
    FBoxes.SetAnswer(IDNO);  // the export question at the close
    W->close();
    W.reset();
    FBoxes.SetAnswer(IDYES);
  }
  SetCurrentProfile(QString());
}

TEST_F(AdsListTest, SetGroupMovesAdsIntoAGroupWhoseNameHoldsAnAmpersand) {
  // R&B holds an ampersand, the character that Qt menu texts treat as a mnemonic marker.
  Open({{u"a"_s, u"R&B"_s, {u"/a.mp3"_s}, false}, {u"b"_s, QString(), {u"/b.mp3"_s}, false}});
  Select({1});
  QString caption;
  bool chosen = false;
  // A timer polls every 10 ms, with up to 200 more tries, for the popup. When it finds the menu it
  // picks the last entry of the Set group submenu and then closes the menu.
  std::function<void(int)> choose = [&](int triesLeft) {
    QTimer::singleShot(10, [&, triesLeft] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) {
        if (triesLeft > 0) choose(triesLeft - 1);
        return;
      }
      if (auto* setGroup = menu->findChild<QMenu*>(u"SetGroup1"_s)) {
        QAction* entry = setGroup->actions().last();  // the groups follow the separator
        caption = entry->text();
        entry->trigger();
        chosen = true;
      }
      menu->close();
    });
  };
  // The poll is started before the request, since the checks right after it expect the entry
  // already chosen.
  choose(200);
  emit W->AdsList()->customContextMenuRequested(QPoint(5, 5));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(caption, u"R&&B"_s) << "shown as \"R&B\", not with B as its mnemonic";
  EXPECT_EQ(Names(), (QStringList{u"a:R&B"_s, u"b:R&B"_s}));
}

TEST_F(AdsListTest, Render) {
  // Runs only when a render folder is requested.
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  std::vector<TAd> ads;
  const char* names[] = {"Car wash", "Bakery", "Garden centre", "Shoe shop", "Cinema", "Pizza"};
  // The first three ads are in Local, and all six are in the block. Ad 4 plays /gone.mp3, which is
  // never written, while the others get real files.
  for (int i = 0; i < 6; ++i)
    ads.push_back({QString::fromLatin1(names[i]), i < 3 ? u"Local"_s : QString(),
                   {i == 4 ? u"/gone.mp3"_s : FDir.Write(u"a%1.mp3"_s.arg(i), "x")}, true});
  Open(ads);
  // Ad 5 is turned off and three ads share the type food, so one image shows inactive, missing and
  // typed rows together.
  AdSettings().FAdTracks[5].Value().FActive = false;
  AdSettings().FAdTracks[1].Value().FAType = u"food"_s;
  AdSettings().FAdTracks[5].Value().FAType = u"food"_s;
  AdSettings().FAdTracks[3].Value().FAType = u"food"_s;
  AdSettings().FWarnBlockSec = 60;
  // The list and the preview are rebuilt so they show the edits made directly to AdSettings above.
  L->RebuildList();
  L->RefreshBlockDisplay();
  W->resize(1180, 560);
  RenderToPng(W.get(), u"spotwell_ads_list"_s);
  // Carbon gives the dark image, and the Windows style is set again after it.
  W->SetStyle(u"Carbon"_s);
  QApplication::processEvents();
  RenderToPng(W.get(), u"spotwell_ads_list_dark"_s);
  W->SetStyle(u"Windows"_s);
  QApplication::processEvents();
}

}  // namespace ads_list_test
