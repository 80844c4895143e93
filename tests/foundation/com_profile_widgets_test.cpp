/*
 * Tests that LoadTreeColumns and SaveTreeColumns carry a tree header's column order, widths and
 * hidden state to and from a TMyColumns list, and that GuiProfileEnvironment and TProfile size a
 * new profile for the primary screen. Each tree test builds a fresh TTree whose three sections
 * start 50, 60 and 70 wide, fills the list through Store, calls the function under test and
 * compares the header's visual indices and section sizes. Where a stored layout cannot be applied,
 * the tests expect -1 and the header left as it was. Otherwise they expect the index of the
 * lowest-numbered visible column, or 0 when every column is hidden.
 */
#include "foundation/widgets/com_profile_widgets.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>

#include "support/test_printers.h"

namespace {

// A tree with three columns of known widths.
struct TTree {
  // Zero rows and three columns give the header three sections without needing any data.
  QStandardItemModel Model{0, 3};
  QTreeView View;
  TTree() {
    View.setModel(&Model);
    // A stretched last section would be resized to fill the view, so section 2 would not stay at
    // its set width.
    View.header()->setStretchLastSection(false);
    // Sections 0, 1 and 2 get widths 50, 60 and 70; the tests read these back to show that nothing
    // was changed.
    for (int i = 0; i < 3; ++i) View.header()->resizeSection(i, 50 + 10 * i);
  }
  QHeaderView& Header() { return *View.header(); }
  QList<int> Visual() {
    QList<int> out;
    // Entry i is the visual position of logical section i, so {1, 0, 2} means sections 0 and 1
    // have traded places.
    for (int i = 0; i < Header().count(); ++i) out << Header().visualIndex(i);
    return out;
  }
};

// The list is cleared first, so one list can be reused; entry i describes logical column i, with
// each tuple read as position, width, visible.
void Store(TMyColumns& cols, std::initializer_list<std::tuple<int, int, bool>> items) {
  cols.Clear();
  for (const auto& [pos, width, visible] : items) {
    TMyColumn& c = cols.Add();
    c.Pos = pos;
    c.Width = width;
    c.Visible = visible;
  }
}

TEST(TreeColumns, InvalidPositionsChangeNothing) {
  // The three sets are positions with a duplicate, a negative position and a position past the
  // last column; none is an ordering of 0 to 2.
  const std::initializer_list<std::tuple<int, int, bool>> bad[] = {
      {{0, 100, true}, {2, 100, false}, {2, 100, true}},  // 0, 2, 2: no permutation
      {{0, 100, true}, {-1, 100, true}, {1, 100, true}},
      {{0, 100, true}, {1, 100, true}, {3, 100, true}},
  };
  for (const auto& items : bad) {
    TTree t;
    TMyColumns cols;
    Store(cols, items);
    // A rejected layout must return -1 and leave order, width and visibility as set up by TTree.
    EXPECT_EQ(LoadTreeColumns(t.Header(), cols), -1);
    EXPECT_EQ(t.Visual(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(t.Header().sectionSize(0), 50);
    EXPECT_FALSE(t.Header().isSectionHidden(1));
  }
}

TEST(TreeColumns, PermutationMovesHidesAndSizes) {
  TTree t;
  TMyColumns cols;
  // Column 0 goes to position 1 and column 1 to position 0; column 2 is hidden but has a stored
  // width of 130.
  Store(cols, {{1, 110, true}, {0, 120, true}, {2, 130, false}});
  EXPECT_EQ(LoadTreeColumns(t.Header(), cols), 0);
  EXPECT_EQ(t.Visual(), (QList<int>{1, 0, 2}));  // the first two swapped
  EXPECT_EQ(t.Header().sectionSize(0), 110);
  EXPECT_EQ(t.Header().sectionSize(1), 120);
  EXPECT_TRUE(t.Header().isSectionHidden(2));
  t.Header().showSection(2);
  // A hidden section keeps the size it was given, so showing it again gives 130 rather than its
  // starting 70.
  EXPECT_EQ(t.Header().sectionSize(2), 130);  // kept for when it is shown

  // Every ordering of three, including ones where a move shifts placed columns.
  QList<int> order = {0, 1, 2};
  // Starting from the sorted order, next_permutation visits all six orderings of three columns
  // before it returns false.
  do {
    TTree u;
    Store(cols, {{order[0], 60, true}, {order[1], 60, true}, {order[2], 60, true}});
    ASSERT_EQ(LoadTreeColumns(u.Header(), cols), 0);
    EXPECT_EQ(u.Visual(), order);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(TreeColumns, MainColumnIsTheFirstVisibleOne) {
  TTree t;
  TMyColumns cols;
  Store(cols, {{0, 60, false}, {1, 60, true}, {2, 60, true}});
  // Column 0 is hidden, so the main column is 1; with all three hidden the result falls back to 0.
  EXPECT_EQ(LoadTreeColumns(t.Header(), cols), 1);
  Store(cols, {{0, 60, false}, {1, 60, false}, {2, 60, false}});
  EXPECT_EQ(LoadTreeColumns(t.Header(), cols), 0);
}

TEST(TreeColumns, ExtraTreeColumnsAreAppendedAndFewerDoNothing) {
  TTree t;
  // Section 2 is hidden on the tree while the list describes only two columns.
  t.Header().hideSection(2);
  TMyColumns cols;
  Store(cols, {{1, 90, true}, {0, 80, true}});
  EXPECT_EQ(LoadTreeColumns(t.Header(), cols), 0);
  // The missing third column is appended to the list with its position and hidden state taken from
  // the header.
  ASSERT_EQ(cols.Count(), 3);
  EXPECT_EQ(cols[2].Pos, 2);
  EXPECT_FALSE(cols[2].Visible);
  EXPECT_EQ(t.Visual(), (QList<int>{1, 0, 2}));

  TTree small;
  small.Model.setColumnCount(2);
  // Three stored columns against a tree with two: the load must refuse, leave the header alone and
  // not shrink the list.
  Store(cols, {{2, 60, true}, {1, 60, true}, {0, 60, true}});
  EXPECT_EQ(LoadTreeColumns(small.Header(), cols), -1);
  EXPECT_EQ(small.Visual(), (QList<int>{0, 1}));
  EXPECT_EQ(cols.Count(), 3);
}

TEST(TreeColumns, SaveThenLoadRebuildsTheLayout) {
  TTree t;
  // Moving section 2 to the front gives positions 1, 2, 0 for columns 0, 1, 2.
  t.Header().moveSection(2, 0);
  t.Header().resizeSection(1, 77);
  t.Header().resizeSection(0, 66);
  t.Header().hideSection(0);
  TMyColumns cols;
  Store(cols, {{0, 66, true}});  // the width a hidden column had when last shown
  // Column 0 is hidden when saved; its expected width 66 equals both the stored entry and the size
  // set before hiding.
  SaveTreeColumns(t.Header(), cols);
  ASSERT_EQ(cols.Count(), 3);
  // The order array holds each column's position: column 0 at 1, column 1 at 2, column 2 at 0.
  EXPECT_EQ(cols.GetOrderArray(), (TIntArr{1, 2, 0}));
  EXPECT_EQ(cols[0].Width, 66);
  EXPECT_FALSE(cols[0].Visible);
  EXPECT_EQ(cols[1].Width, 77);

  TTree fresh;
  // The visually first column is 2, yet the result is 1: the main column is the lowest visible
  // logical index, since column 0 is hidden.
  EXPECT_EQ(LoadTreeColumns(fresh.Header(), cols), 1);
  EXPECT_EQ(fresh.Visual(), t.Visual());
  EXPECT_TRUE(fresh.Header().isSectionHidden(0));
  EXPECT_EQ(fresh.Header().sectionSize(1), 77);
  // Section 2 was never resized, so the saved and reloaded width is its starting 70.
  EXPECT_EQ(fresh.Header().sectionSize(2), 70);
}

TEST(GuiEnvironment, NewProfileIsSizedForThePrimaryScreen) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The environment comes from the primary screen's size, with FirstRun set from the argument and
  // a DPI of 96.
  const TProfileEnvironment env = GuiProfileEnvironment(true);
  EXPECT_EQ(env.ScreenWidth, screen->size().width());
  EXPECT_EQ(env.ScreenHeight, screen->size().height());
  EXPECT_TRUE(env.FirstRun);
  EXPECT_EQ(env.CurrentDPI, 96);
  TProfileEnvironment noStyle = env;
  // The profile is built from a copy with FirstRun cleared.
  noStyle.FirstRun = false;
  const TProfile p(noStyle);
  // The form is four fifths of the screen but at least 800 by 700; a 1920 by 1080 screen gives
  // 1536 by 864.
  EXPECT_EQ(p.FormWidth, std::max(800, env.ScreenWidth * 4 / 5));
  EXPECT_EQ(p.FormHeight, std::max(700, env.ScreenHeight * 4 / 5));
}

}  // namespace
