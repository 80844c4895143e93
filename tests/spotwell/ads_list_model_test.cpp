/*
 * Checks the ad list's item model, its sort and search proxy and the helpers beside them, using
 * in-memory settings and no window. The fixture fills a TSpotwellIni through AddAd. Build then
 * rebuilds TAdsListModel from it and puts TAdsListProxy over the model, so Build must come after
 * the last AddAd. Shape flattens the proxy into one string that a test can compare. The free tests
 * cover the sort-state cycle, the text colour rules, the stripe colours and the file-existence
 * cache that keeps paints away from the disk.
 */
#include "ads_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLocale>

#include "ad_settings.h"
#include "foundation/hx_datetime.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace ads_list_model_test {

/// A settings object with ads named after their index, the model and the
/// proxy over it.
class AdsListModelTest : public ::testing::Test {
protected:
  // Appends a fresh entry to Ini.FAdTracks and returns it by reference, so a test can set more
  // fields before Build; the priority defaults to 49.
  TAdTrackPar& AddAd(const QString& name, const QString& group, int priority = 49) {
    TAdTrackPar& ad = Ini.FAdTracks.Add().Value();
    ad.FDisplayName = name;
    ad.FDisplayGroup = group;
    ad.FPriority = priority;
    return ad;
  }
  // Rebuild reads the ads from Ini now, yet some columns read settings live: the priority text
  // changes after FExtendedPriorityRange is set without a second Build.
  void Build() {
    Model.Rebuild(&Ini);
    Proxy.setSourceModel(&Model);
  }
  /// The proxy's rows as "name#number", children in brackets after their group.
  QString Shape() const {
    QStringList parts;
    for (int r = 0; r < Proxy.rowCount(); ++r) {
      const QModelIndex i = Proxy.index(r, acName);
      // Top-level number texts are trimmed, while the children's are compared as given. In the
      // expected strings, group rows end in "#" with an empty number, and ungrouped ads are
      // numbered by displayed position with groups counted, e.g. f#4 after a, News and Sport.
      QString s = i.data().toString() + u'#' + Proxy.index(r, acNumber).data().toString().trimmed();
      // Only group rows have children, so the bracket part follows group names alone.
      if (Proxy.rowCount(i) > 0) {
        QStringList children;
        for (int c = 0; c < Proxy.rowCount(i); ++c)
          children << Proxy.index(c, acName, i).data().toString() + u'#' + Proxy.index(c, acNumber, i).data().toString();
        s += u'[' + children.join(u',') + u']';
      }
      parts << s;
    }
    return parts.join(u' ');
  }

  TSpotwellIni Ini;
  TAdsListModel Model;
  TAdsListProxy Proxy;
};

TEST_F(AdsListModelTest, GroupsTakeTheFirstSpellingAndNumberTheirRowsFromOne) {
  AddAd(u"a"_s, QString());
  AddAd(u"b"_s, u"News"_s);
  AddAd(u"c"_s, u"news"_s);
  AddAd(QString(), u"Sport"_s);
  AddAd(u"e"_s, u"NEWS"_s);
  AddAd(u"f"_s, QString());
  Build();
  // The tester watches the proxy and aborts the test at the first breach of the item-model rules.
  QAbstractItemModelTester tester(&Proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // News, news and NEWS form one group shown with the first spelling, and its children are
  // numbered 1 to 3 on their own; the ad with an empty name shows as "(no name)".
  EXPECT_EQ(Shape(), u"a#1 News#[b#1,c#2,e#3] Sport#[(no name)#1] f#4"_s);
  // Source row 1 is the News group, because a group sits at the place of its first member, here ad
  // index 1.
  const QModelIndex news = Model.index(1, 0);
  EXPECT_TRUE(Model.IsGroupRow(news));
  EXPECT_EQ(Model.AdIndexAt(news), -1);
  // Child 2 of News is e, the sixth ad added, so its AdTracks index is 4.
  EXPECT_EQ(Model.AdIndexAt(Model.index(2, 0, news)), 4);
  EXPECT_TRUE(news.data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(Model.index(1, acPriority).data().toString(), u" "_s) << "a group row shows its name only";
  // AdGroupList gives each group once, in the order and spelling of its first appearance.
  EXPECT_EQ(AdGroupList(Ini), (QStringList{u"News"_s, u"Sport"_s}));
}

TEST_F(AdsListModelTest, ColumnTextsOfAnAdRow) {
  // A fixed locale keeps the expected short date format independent of the machine's settings.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TAdTrackPar& ad = AddAd(u"Spot"_s, QString(), 48);
  ad.FIsStart = true;
  ad.FStart = int64_t(EncodeDate(2024, 5, 6));
  ad.FEnd2 = int64_t(EncodeDate(2024, 6, 1));  // not shown: IsEnd is off
  ad.FAltTracks.Add(u"/a.mp3"_s);
  ad.FAltTracks.Add(u"/b.mp3"_s);
  ad.FAType = u"car"_s;
  Build();
  const auto text = [&](int column) { return Model.index(0, column).data().toString(); };
  EXPECT_EQ(text(acStart), QLocale().toString(QDate(2024, 5, 6), QLocale::ShortFormat));
  // An empty cell holds a single space; here FIsEnd stays false, so no end date is shown.
  EXPECT_EQ(text(acEnd), u" "_s);
  EXPECT_EQ(text(acPriority), u"4"_s) << "(48 + 1) div 10";
  Ini.FExtendedPriorityRange = true;
  // With the extended range the column shows priority plus one: 48 + 1 = 49.
  EXPECT_EQ(text(acPriority), u"49"_s);
  // The tracks column counts the FAltTracks entries.
  EXPECT_EQ(text(acTracks), u"2"_s);
  EXPECT_EQ(text(acType), u"car"_s);
  EXPECT_EQ(text(acComment), u" "_s);
  EXPECT_EQ(Model.index(0, acName).data(Qt::ToolTipRole).toString(), u"Spot"_s) << "the hint is the whole text";
  EXPECT_FALSE(Model.index(0, acComment).data(Qt::ToolTipRole).isValid()) << "no hint for an empty cell";
}

TEST_F(AdsListModelTest, TheSortCycleKeepsGroupsAfterTheAdsInNameOrder) {
  // Each step is the current state and the clicked column. A third click on the same column
  // returns to unsorted (-1), and a click on another column starts that column ascending.
  const std::pair<TAdsSortState, int> steps[] = {
      {{-1, Qt::AscendingOrder}, 3}, {{3, Qt::AscendingOrder}, 3}, {{3, Qt::DescendingOrder}, 3},
      {{3, Qt::AscendingOrder}, 0},
  };
  const TAdsSortState expected[] = {
      {3, Qt::AscendingOrder}, {3, Qt::DescendingOrder}, {-1, Qt::AscendingOrder}, {0, Qt::AscendingOrder}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const TAdsSortState next = NextAdsSortState(steps[i].first, steps[i].second);
    EXPECT_EQ(next.Column, expected[i].Column) << i;
    EXPECT_EQ(next.Order, expected[i].Order) << i;
  }

  // Collection order: b (zeta), C, a (Alpha), a, d (zeta); the two "a" ads differ only in group.
  AddAd(u"b"_s, u"zeta"_s);
  AddAd(u"C"_s, QString());
  AddAd(u"a"_s, u"Alpha"_s);
  AddAd(u"a"_s, QString());
  AddAd(u"d"_s, u"zeta"_s);
  Build();
  Proxy.sort(acName, Qt::AscendingOrder);
  // Ascending puts a before C, so name order ignores case; groups follow the ads and show no
  // number.
  EXPECT_EQ(Shape(), u"a#1 C#2 Alpha#[a#1] zeta#[b#1,d#2]"_s);
  // Even here the groups stay after the ads in ascending name order; only the ads and the children
  // inside a group reverse.
  Proxy.sort(acName, Qt::DescendingOrder);
  EXPECT_EQ(Shape(), u"C#1 a#2 Alpha#[a#1] zeta#[d#1,b#2]"_s) << "equal names keep index order, reversed";
  Proxy.sort(-1);
  // Column -1 drops sorting: each group stands at its first member's place, so zeta leads and the
  // ungrouped a keeps number 4.
  EXPECT_EQ(Shape(), u"zeta#[b#1,d#2] C#2 Alpha#[a#1] a#4"_s) << "unsorted: the collection's order";
}

TEST_F(AdsListModelTest, TheSearchHidesGroupsWithoutAShownAd) {
  AddAd(u"Morning Show"_s, u"Shows"_s);
  AddAd(u"Car wash"_s, u"Local"_s);
  AddAd(u"Evening show"_s, QString());
  Build();
  // The search ignores case. Car wash is hidden and its group Local with it, and Evening show
  // moves up to number 2.
  Proxy.SetSearch(u"SHOW"_s);
  EXPECT_EQ(Shape(), u"Shows#[Morning Show#1] Evening show#2"_s);
  Proxy.SetSearch(QString());
  EXPECT_EQ(Proxy.rowCount(), 3);
}

TEST(AdTextColor, LaterRulesWinAndInactiveWinsAll) {
  const int64_t yesterday = int64_t(EncodeDate(2024, 5, 5));
  const int64_t today = int64_t(EncodeDate(2024, 5, 6));
  // Builds a moment on today from hour, minute and second.
  const auto at = [&](int h, int m, int s) { return TDateTime(today) + EncodeTime(h, m, s, 0); };
  struct TCase {
    const char* Name;
    bool Active, IsStart, IsEnd;
    int64_t Start, End;
    int StartH, EndH;
    bool Missing;
    TDateTime Now;
    TAdTextColor Expected;
  };
  // Start and end hours count whole hours: an end hour of 23 yesterday ends at today's midnight,
  // and an end hour of 10 lasts until 10:59:59.
  const TCase cases[] = {
      {"plain", true, false, false, 0, 0, 0, 23, false, at(0, 0, 0), tcNormal},
      {"ended yesterday 23, at midnight", true, false, true, 0, yesterday, 0, 23, false, at(0, 0, 0), tcEnded},
      {"ended yesterday 23, a second before", true, false, true, 0, yesterday, 0, 23, false,
       TDateTime(yesterday) + EncodeTime(23, 59, 59, 0), tcNormal},
      {"end hour 10 at 10:59:59", true, false, true, 0, today, 0, 10, false, at(10, 59, 59), tcNormal},
      {"end hour 10 at 11:00:00", true, false, true, 0, today, 0, 10, false, at(11, 0, 0), tcEnded},
      {"starts at 14", true, true, false, today, 0, 14, 0, false, at(13, 59, 59), tcNotStarted},
      {"started at 14", true, true, false, today, 0, 14, 0, false, at(14, 0, 0), tcNormal},
      {"missing file over ended", true, false, true, 0, yesterday, 0, 23, true, at(12, 0, 0), tcMissing},
      {"inactive over missing", false, false, false, 0, 0, 0, 23, true, at(12, 0, 0), tcInactive},
  };
  for (const TCase& c : cases) {
    TAdTrackPar ad;
    ad.FActive = c.Active;
    ad.FIsStart = c.IsStart;
    ad.FStart = c.Start;
    ad.FStartH = c.StartH;
    ad.FIsEnd = c.IsEnd;
    ad.FEnd2 = c.End;
    ad.FEndH = c.EndH;
    ad.FAltTracks.Add(u"/here.mp3"_s);
    if (c.Missing) ad.FAltTracks.Add(u"/gone.mp3"_s);
    // The callback tells whether a file exists and reports only /gone.mp3 as absent, so Missing
    // adds an absent second track.
    const TAdTextColor kind = AdTextColorKind(ad, c.Now, [](const QString& f) { return f != u"/gone.mp3"_s; });
    EXPECT_EQ(kind, c.Expected) << c.Name;
  }
  TAdTrackPar none;
  // An ad with no track counts as missing.
  EXPECT_EQ(AdTextColorKind(none, at(12, 0, 0), [](const QString&) { return true; }), tcMissing) << "no tracks";

  // The third argument picks the colours for a dark list; tcNormal returns the base colour passed
  // in.
  EXPECT_EQ(AdTextColor(tcEnded, clWindowText, false), TColor(0x808080));
  EXPECT_EQ(AdTextColor(tcNotStarted, clWindowText, false), TColor(0xFF0000));
  EXPECT_EQ(AdTextColor(tcNotStarted, clWindowText, true), TColor(0xE8A200));
  EXPECT_EQ(AdTextColor(tcMissing, clWindowText, false), TColor(0x0000FF));
  EXPECT_EQ(AdTextColor(tcInactive, clWindowText, false), TColor(0xC8C8C8));
  EXPECT_EQ(AdTextColor(tcInactive, clWindowText, true), TColor(0x707070)) << "light grey is a dark list's normal text";
  EXPECT_EQ(AdTextColor(tcNormal, TColor(0x123456), true), TColor(0x123456));
}

TEST(AdStripeColor, EvenRowsLightenADarkListAndDarkenALightOne) {
  // Row 1 keeps the base colour, while rows 0 and 2 change it.
  EXPECT_EQ(AdStripeColor(TColor(0xFFFFFF), 1), TColor(0xFFFFFF));
  // 255 × 0.97 = 247.35, which is kept as 247, i.e. 0xF7.
  EXPECT_EQ(AdStripeColor(TColor(0xFFFFFF), 0), TColor(0xF7F7F7)) << "255 less 3 %";
  // 0x32 is 50, and 50 × 1.2 = 60, i.e. 0x3C.
  EXPECT_EQ(AdStripeColor(TColor(0x323232), 2), TColor(0x3C3C3C)) << "50 + 20 %";
}

TEST(FileExistsCache, LooksAtTheDiskOnlyWhenRefreshed) {
  TTestDir dir;
  const QString here = dir.Write(u"here.mp3"_s, "x");
  TSpotwellIni ini;
  TAdTrackPar& ad = ini.FAdTracks.Add().Value();
  ad.FAltTracks.Add(here);
  ad.FAltTracks.Add(dir.File(u"gone.mp3"_s));
  // The second ad plays the same existing file, so Refresh still checks only two distinct names.
  ini.FAdTracks.Add().Value().FAltTracks.Add(here);
  TFileExistsCache cache;
  cache.Refresh(ini);
  EXPECT_EQ(cache.Lookups(), 2) << "each name once";
  EXPECT_TRUE(cache.Exists(here));
  EXPECT_FALSE(cache.Exists(dir.File(u"gone.mp3"_s)));
  (void)dir.Write(u"gone.mp3"_s, "x");
  EXPECT_FALSE(cache.Exists(dir.File(u"gone.mp3"_s))) << "until the next refresh";
  EXPECT_EQ(cache.Lookups(), 2);
  // Only Refresh goes back to the disk, and this one sees the file written since.
  cache.Refresh(ini);
  EXPECT_TRUE(cache.Exists(dir.File(u"gone.mp3"_s)));
}

}  // namespace ads_list_model_test
