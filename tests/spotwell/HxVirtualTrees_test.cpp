/*
 * Tests for THxVirtualTree's mouse handling on a real, shown tree: clicks beside the rows, the
 * size of the drag scroll zone, scrolling by the timer tick and by a drag, and the internal drag
 * with its handlers. The TreeTest fixture builds a one-column model and the tree on it, and each
 * test picks its positions from the laid-out rows. TDragLog puts every internal-drag handler on
 * the tree and writes each call down as text, so a test can compare the whole order of events
 * against one expected list.
 */
#include "HxVirtualTrees.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QtTest/QTest>
#include <utility>
#include <vector>

#include "support/msgbox_recorder.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

/// A shown tree of rows "0".."n-1" whose viewport is about 300 x height.
class TreeTest : public ::testing::Test {
protected:
  // Events are processed after show() so that the layout is done and visualRect gives real row
  // positions.
  void Make(int rows, int height) {
    FModel = std::make_unique<QStandardItemModel>(rows, 1);
    for (int r = 0; r < rows; ++r) FModel->setItem(r, new QStandardItem(QString::number(r)));
    FTree = std::make_unique<THxVirtualTree>();
    FTree->setModel(FModel.get());
    FTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FTree->setHeaderHidden(true);
    FTree->resize(300, height);
    FTree->show();
    QApplication::processEvents();
  }
  QWidget* View() const { return FTree->viewport(); }
  QPoint RowPos(int row) const { return FTree->visualRect(FModel->index(row, 0)).center(); }
  // Three pixels above the viewport's bottom edge, used as the place with no row; this holds only
  // while the few rows Make builds end above it.
  QPoint BelowRows() const { return {50, View()->height() - 3}; }

  std::unique_ptr<QStandardItemModel> FModel;
  std::unique_ptr<THxVirtualTree> FTree;
};

TEST_F(TreeTest, AClickBesideTheRowsClearsTheSelectionUnlessAltOrCtrlIsHeld) {
  Make(3, 200);
  // Shift counts as no modifier and still clears; only Ctrl and Alt keep the selection.
  const std::pair<Qt::KeyboardModifiers, bool> cases[] = {
      {Qt::NoModifier, true}, {Qt::ControlModifier, false}, {Qt::AltModifier, false}, {Qt::ShiftModifier, true}};
  for (const auto& [mods, clears] : cases) {
    SCOPED_TRACE(int(mods));
    FTree->selectAll();
    ASSERT_EQ(FTree->selectionModel()->selectedRows().size(), 3);
    QTest::mouseClick(View(), Qt::LeftButton, mods, BelowRows());
    EXPECT_EQ(FTree->selectionModel()->selectedRows().isEmpty(), clears);
  }
  // A click on a row selects it as always.
  QTest::mouseClick(View(), Qt::LeftButton, Qt::NoModifier, RowPos(1));
  ASSERT_EQ(FTree->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(FTree->selectionModel()->selectedRows()[0].row(), 1);
}

TEST_F(TreeTest, TheInternalDragScrollZoneIsAQuarterOfTheHeightUpTo50) {
  // The zone is height / 4 capped at 50: 100 gives 25 and 40 gives 10, while 204 would give 51 and
  // is cut to 50; 0 gives 0.
  const std::pair<int, int> cases[] = {{400, 50}, {204, 50}, {203, 50}, {200, 50}, {100, 25}, {40, 10}, {0, 0}};
  for (const auto& [height, zone] : cases) EXPECT_EQ(THxVirtualTree::IntDragScrollZone(height), zone) << height;
}

TEST_F(TreeTest, TheScrollTimerScrollsNearTheTopAndBottomOnlyWithinTheTreesWidth) {
  Make(200, 400);
  QScrollBar* bar = FTree->verticalScrollBar();
  const int h = View()->height();
  const int w = View()->width();
  const int zone = THxVirtualTree::IntDragScrollZone(h);
  struct TCase {
    QPoint Pos;
    int Step;
  };
  // One pixel inside the zone scrolls and one pixel past it does not; points above or below the
  // viewport still scroll. x of -1 or w + 1 is outside the tree and stops scrolling, while 0 and w
  // still count as inside.
  const TCase cases[] = {
      {{w / 2, zone - 1}, -1}, {{w / 2, -20}, -1},       {{w / 2, zone + 1}, 0},      {{w / 2, h / 2}, 0},
      {{w / 2, h - zone + 1}, 1}, {{w / 2, h + 30}, 1},  {{-1, 2}, 0},               {{w + 1, h - 2}, 0},
      {{0, 2}, -1},            {{w, h - 2}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Pos.x() << "," << c.Pos.y());
    // Starting in the middle of the range lets a tick move either way, so each step can be read as
    // a multiple of singleStep.
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    FTree->IntDragScrollTick(c.Pos);
    EXPECT_EQ(bar->value() - before, c.Step * bar->singleStep());
  }
}

TEST_F(TreeTest, ADragOverTheTreeScrollsUpAndDownButNeverSideways) {
  const QSize view(300, 200);
  const int margin = 16;
  // With a 16 pixel margin, y of 2 lies in the top band and gives -1, and 198 lies in the bottom
  // 16 of 200 and gives +1. Points near the left and right edges give 0, because the step never
  // goes sideways.
  const std::pair<QPoint, int> cases[] = {
      {{2, 100}, 0}, {{298, 100}, 0}, {{150, 2}, -1}, {{2, 2}, -1}, {{150, 198}, 1}, {{298, 198}, 1}, {{150, 100}, 0}};
  for (const auto& [pos, step] : cases)
    EXPECT_EQ(THxVirtualTree::DragScrollStep(view, pos, margin), step) << pos.x() << "," << pos.y();
}

/// Records the internal drag's events as text.
struct TDragLog {
  std::vector<QString> Events;
  // The handlers capture this, so the log must outlive every drag on the tree.
  void Install(THxVirtualTree& tree, bool allow) {
    tree.InternalDrag = true;
    tree.OnIntDragAllow = [allow](THxVirtualTree*, bool& a) { a = allow; };
    tree.OnIntDragging = [this](THxVirtualTree*, const QModelIndex& from, const QModelIndex& to) {
      Events.push_back(QStringLiteral("drag %1>%2").arg(from.row()).arg(to.row()));
    };
    tree.OnIntDragDone = [this](THxVirtualTree*) { Events.push_back(QStringLiteral("done")); };
    tree.OnIntDragEnd = [this](THxVirtualTree*) { Events.push_back(QStringLiteral("end")); };
  }
};

TEST_F(TreeTest, AnInternalDragReportsEachRowPassedAndEndsOnRelease) {
  Make(5, 300);
  TDragLog log;
  log.Install(*FTree, true);
  QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, RowPos(0));
  EXPECT_TRUE(FTree->IntDragging());
  EXPECT_TRUE(FTree->IntDragScrollTimerActive());
  QTest::mouseMove(View(), RowPos(0));  // the same row: nothing
  QTest::mouseMove(View(), RowPos(1));
  QTest::mouseMove(View(), RowPos(3));
  QTest::mouseMove(View(), BelowRows());  // no row: nothing
  QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, RowPos(3));
  // Each change of row gives "drag from>to" followed by "done"; a move to the same row or off the
  // rows gives nothing, and the release adds "end".
  const std::vector<QString> expected = {u"drag 0>1"_s, u"done"_s, u"drag 1>3"_s, u"done"_s, u"end"_s};
  EXPECT_EQ(log.Events, expected);
  EXPECT_FALSE(FTree->IntDragging());
  EXPECT_FALSE(FTree->IntDragScrollTimerActive());

  // A press and release that moved nothing has no end.
  log.Events.clear();
  // A press and release that never changed rows logs nothing at all, not even "end".
  QTest::mouseClick(View(), Qt::LeftButton, Qt::NoModifier, RowPos(2));
  EXPECT_TRUE(log.Events.empty());
}

TEST_F(TreeTest, NoInternalDragStartsWithoutLeaveOrBesideTheRows) {
  Make(5, 300);
  struct TCase {
    const char* Name;
    bool HasAllow;
    bool Allow;
    bool OnRow;
  };
  const TCase cases[] = {
      {"no allow handler", false, false, true}, {"not allowed", true, false, true}, {"no row", true, true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDragLog log;
    log.Install(*FTree, c.Allow);
    // The allow handler is removed after Install set it, so no drag can start.
    if (!c.HasAllow) FTree->OnIntDragAllow = nullptr;
    QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, c.OnRow ? RowPos(0) : BelowRows());
    EXPECT_FALSE(FTree->IntDragging());
    QTest::mouseMove(View(), RowPos(2));
    QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, RowPos(2));
    EXPECT_TRUE(log.Events.empty());
  }
}

TEST_F(TreeTest, LeavingTheTreeEndsTheInternalDragWithoutItsEndEvent) {
  Make(5, 300);
  TDragLog log;
  log.Install(*FTree, true);
  QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, RowPos(0));
  QTest::mouseMove(View(), RowPos(1));
  // The Leave event is sent straight to the viewport, with no real pointer movement.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(View(), &leave);
  EXPECT_FALSE(FTree->IntDragging());
  EXPECT_FALSE(FTree->IntDragScrollTimerActive());
  QTest::mouseMove(View(), RowPos(2));
  QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, RowPos(2));
  // The move and release after the leave add nothing, and "end" never comes.
  const std::vector<QString> expected = {u"drag 0>1"_s, u"done"_s};
  EXPECT_EQ(log.Events, expected);
}

TEST_F(TreeTest, AMissingDragHandlerIsReportedOnceAndStopsTheDrag) {
  Make(5, 300);
  for (const bool missingDone : {false, true}) {
    SCOPED_TRACE(missingDone ? "no done handler" : "no dragging handler");
    TDragLog log;
    log.Install(*FTree, true);
    if (missingDone)
      FTree->OnIntDragDone = nullptr;
    else
      FTree->OnIntDragging = nullptr;
    TMsgBoxRecorder boxes;
    QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, RowPos(0));
    QTest::mouseMove(View(), RowPos(1));
    QTest::mouseMove(View(), RowPos(2));
    QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, RowPos(2));
    // Only one box appears even though there are two moves, because the first error already
    // stopped the drag.
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Text, missingDone ? u"Internal drag error 2"_s : u"Internal drag error 1"_s);
    EXPECT_FALSE(FTree->IntDragging());
    // The dragging handler ran before the missing done handler was found.
    const std::vector<QString> expected =
        missingDone ? std::vector<QString>{u"drag 0>1"_s} : std::vector<QString>{};
    EXPECT_EQ(log.Events, expected);
  }
}

}  // namespace
