/*
 * Checks the ad reports against exact expected output: the duration text, the week grid of slots,
 * the overview page with its per-column trees and warnings, the media plan page of one ad over a
 * date range, the profile name shown on that page, and writing a page to disk. The overview tests
 * drive BuildOverviewReport through TOverviewSources callbacks. OverviewTest serves hand-made ads
 * per slot and a table of durations, while one test builds the sources from a TAdContext so that
 * the block tester decides which ads a slot gets and in what order. The media plan tests mark one
 * fixture ad on chosen weekdays and compare the table rows that BuildMediaPlanReport produces.
 */
#include "ad_reports.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <array>
#include <map>
#include <memory>

#include "ad_export.h"
#include "ad_grid.h"
#include "ad_settings.h"
#include "foundation/hx_datetime.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace ad_reports_test {

// The exact head the overview HTML must start with, including the warn and nowarn classes that
// mark each block total.
const QString kOverviewHead =
    uR"(<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Spotwell</title><style>body {font-family: tahoma; font-size:9pt;} table, th, td {border:1px solid #aaa; border-collapse: collapse;}th, td {padding: 5px; font-size:9pt; text-align: left; } .warn { color: red; } .nowarn {}</style></head><body>)"_s;
// The media plan head differs from the overview's: it has no warn classes and no left text
// alignment, so each report is compared against its own head.
const QString kMediaPlanHead =
    uR"(<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Spotwell</title><style>body {font-family: tahoma; font-size:9pt;} table, th, td {border:1px solid #aaa; border-collapse: collapse;} th, td {padding: 5px; font-size:9pt;}</style></head><body>)"_s;

/// Ads made by the test, handed out per slot as a block tester would.
class OverviewTest : public ::testing::Test {
protected:
  // Ads are held through unique_ptr, so references returned earlier stay valid while FAds grows
  // and reallocates.
  TAdTrackPar& Ad(const QStringList& files) {
    FAds.push_back(std::make_unique<TAdTrackPar>());
    for (const QString& f : files) FAds.back()->FAltTracks.Add(f);
    return *FAds.back();
  }
  void Put(int hour, int minute, int day, std::vector<TAdTrackPar*> ads) { FSlots[{day, hour, minute}] = ads; }

  TOverviewSources Sources() {
    TOverviewSources s;
    s.SlotAds = [this](const TGridSlot& slot) {
      // Looks up by day, hour and minute, the same order Put stores them in. A slot that was never
      // put yields no ads, as the 12:00 slot in the first overview test relies on.
      const auto it = FSlots.find({slot.D, slot.H, slot.M});
      return it == FSlots.end() ? std::vector<TAdTrackPar*>{} : it->second;
    };
    // Files missing from Durations count as 0 ms, which the reports show as dashes.
    s.Duration = [this](const QString& f) { return Durations.value(f, 0); };
    s.Locale = QLocale::c();
    return s;
  }

  QHash<QString, int64_t> Durations;  // ms; 0 for any other file

private:
  std::vector<std::unique_ptr<TAdTrackPar>> FAds;
  std::map<std::array<int, 3>, std::vector<TAdTrackPar*>> FSlots;  // day, hour, minute
};

TEST(FormatAdDurationTest, DashesHoursAndCutSeconds) {
  const std::pair<int64_t, const char*> cases[] = {
      {-1, "\u2013\u2013:\u2013\u2013"}, {0, "\u2013\u2013:\u2013\u2013"}, {1, "00:00"}, {59999, "00:59"},
      {65000, "01:05"},  {3599999, "59:59"}, {3600000, "1:00:00"},  {3725000, "1:02:05"}, {36000000, "10:00:00"},
  };
  // Zero and negative lengths give dashes. Seconds are cut, not rounded, so 59999 ms is 00:59.
  // From one hour on, an unpadded hour field appears: 3725000 ms is 1 h 2 min 5 s, shown as
  // 1:02:05.
  for (const auto& [ms, text] : cases) EXPECT_EQ(FormatAdDuration(ms), QString::fromUtf8(text)) << ms;
}

TEST(WeekGridSlotsTest, EnabledHoursTimesMinutesInEveryDayColumn) {
  SetUserFolder(TTestDir().Path());
  TSpotwellIni settings;
  // Hours and minutes are enabled out of order to show that the slots come back sorted: 8:00,
  // 8:30, 12:00, 12:30.
  for (int h : {12, 8}) settings.SetHours(h, true);
  for (int m : {30, 0}) settings.SetMinutes(m, true);
  for (const bool monday : {false, true}) {
    SCOPED_TRACE(monday);
    const std::vector<TGridColumn> columns = WeekGridSlots(settings, monday);
    ASSERT_EQ(columns.size(), 7u);
    QStringList rows;
    for (const TGridSlot& s : columns[0]) rows << u"%1:%2"_s.arg(s.H).arg(s.M);
    EXPECT_EQ(rows, QStringList({u"8:0"_s, u"8:30"_s, u"12:0"_s, u"12:30"_s}));
    // Days are numbered 1 for Sunday to 7 for Saturday. With monday set, the week starts at day 2
    // and its last column is Sunday, day 1.
    EXPECT_EQ(columns[0][0].D, monday ? 2 : 1);
    EXPECT_EQ(columns[6][3].D, monday ? 1 : 7);
  }
  TSpotwellIni empty;
  // Settings with no enabled hours or minutes give only empty columns.
  for (const TGridColumn& column : WeekGridSlots(empty, false)) EXPECT_TRUE(column.empty());
}

TEST_F(OverviewTest, TheExactPageWithTreesTotalsAndWarnings) {
  TAdTrackPar& jingle = Ad({u"/ads/Jingle One.mp3"_s, u"/ads/other.mp3"_s});
  TAdTrackPar& spot = Ad({u"/ads/spot.two.mp3"_s});
  TAdTrackPar& noFile = Ad({});
  Durations[u"/ads/Jingle One.mp3"_s] = 30000;
  Durations[u"/ads/spot.two.mp3"_s] = 35500;
  Put(8, 0, 2, {&jingle, &spot});           // Monday 08:00: two ads, 01:05
  Put(8, 30, 2, {&noFile});                  // only an ad without files
  Put(8, 0, 3, {&jingle, &noFile, &noFile, &noFile});  // four ads: over WarnAdsCnt 3
  TOverviewSources s = Sources();
  s.WarnAdsCnt = 3;
  // Column 0 holds Monday 08:00, 08:30 and 12:00, and column 1 holds Tuesday 08:00. The 12:00 slot
  // was never put and so has no ads.
  const std::vector<TGridColumn> columns = {{{8, 0, 2}, {8, 30, 2}, {12, 0, 2}}, {{8, 0, 3}}};
  const TOverviewReport r = BuildOverviewReport(columns, s);

  ASSERT_EQ(r.Trees.size(), 2u);
  // The slot without files and the empty slot have no root.
  ASSERT_EQ(r.Trees[0].size(), 1u);
  EXPECT_EQ(r.Trees[0][0].Title, u"Mon 08:00"_s);
  ASSERT_EQ(r.Trees[0][0].Children.size(), 3u);
  // An ad's name is its first file's name without folder and last extension, so spot.two.mp3 shows
  // as spot.two.
  EXPECT_EQ(r.Trees[0][0].Children[0].Text, u"Jingle One (00:30)"_s);
  EXPECT_EQ(r.Trees[0][0].Children[1].Text, u"spot.two (00:35)"_s);
  // 30000 + 35500 = 65500 ms, cut to 01:05. Data 1 marks a total with no warning, and Data 2 marks
  // a warned one.
  EXPECT_EQ(r.Trees[0][0].Children[2].Text, u"Total: 01:05"_s);
  EXPECT_EQ(r.Trees[0][0].Children[2].Data, 1);
  ASSERT_EQ(r.Trees[1].size(), 1u);
  EXPECT_EQ(r.Trees[1][0].Children.back().Text, u"Total: 00:30"_s);
  // Tuesday warns because four ads exceed WarnAdsCnt 3, even though the three ads without files
  // add no rows.
  EXPECT_EQ(r.Trees[1][0].Children.back().Data, 2);

  // The page still shows the 08:30 block, with a dashed total, although its tree was left out. The
  // 12:00 slot, which was never filled, has no table at all.
  const QString expected =
      kOverviewHead +
      u"<table style=\"width:400px;\">\r\n"
      u"<tr><th colspan=\"2\">Mon 08:00</th></tr>\r\n"
      u"<tr><td>Jingle One</td><td style=\"width:60px;\">00:30</td></tr>\r\n"
      u"<tr><td>spot.two</td><td style=\"width:60px;\">00:35</td></tr>\r\n"
      u"<tr><td colspan=\"2\"><span class=\"nowarn\"><b>Total:</b> 01:05</span></td></tr>\r\n"
      u"</table><br />\r\n"
      u"<table style=\"width:400px;\">\r\n"
      u"<tr><th colspan=\"2\">Mon 08:30</th></tr>\r\n"
      u"<tr><td colspan=\"2\"><span class=\"nowarn\"><b>Total:</b> \u2013\u2013:\u2013\u2013</span></td></tr>\r\n"
      u"</table><br />\r\n"
      u"<table style=\"width:400px;\">\r\n"
      u"<tr><th colspan=\"2\">Tue 08:00</th></tr>\r\n"
      u"<tr><td>Jingle One</td><td style=\"width:60px;\">00:30</td></tr>\r\n"
      u"<tr><td colspan=\"2\"><span class=\"warn\"><b>Total:</b> 00:30</span></td></tr>\r\n"
      u"</table><br />\r\n"
      u"</body></html>"_s;
  EXPECT_EQ(r.Html, expected);
}

TEST_F(OverviewTest, TheBlockLengthWarnsOnlyAboveItsLimit) {
  TAdTrackPar& ad = Ad({u"a.mp3"_s});
  Durations[u"a.mp3"_s] = 30000;
  Put(7, 0, 1, {&ad});
  // A limit of 0 gives no warning. A 30000 ms block against a 30 s limit is not above it, while
  // against 29 s it is, so only that case warns with Data 2.
  for (const auto& [limitSec, warning] : {std::pair{0, 1}, {30, 1}, {29, 2}}) {
    TOverviewSources s = Sources();
    s.WarnBlockSec = limitSec;
    const TOverviewReport r = BuildOverviewReport({{{7, 0, 1}}}, s);
    ASSERT_EQ(r.Trees[0].size(), 1u);
    EXPECT_EQ(r.Trees[0][0].Children.back().Data, warning) << limitSec;
    EXPECT_EQ(r.Html.contains(u"class=\"warn\""_s), warning == 2) << limitSec;
  }
}

TEST_F(OverviewTest, NamesAreEscapedInThePageAndKeptInTheTrees) {
  TAdTrackPar& ad = Ad({u"/ads/R&B <Mix>.mp3"_s});
  Put(9, 0, 1, {&ad});
  TOverviewSources s = Sources();
  s.ProfileName = u"Night & <Day>"_s;
  // Escaping applies to the page only: the tree text keeps the raw characters, and the missing
  // duration shows as dashes.
  const TOverviewReport r = BuildOverviewReport({{{9, 0, 1}}}, s);
  // A profile line follows the head when ProfileName is set; the first overview test sets none and
  // has no such line.
  EXPECT_TRUE(r.Html.startsWith(kOverviewHead + u"<b>Profile: Night &amp; &lt;Day&gt;</b><br /><br />\r\n"_s))
      << r.Html.toStdString();
  EXPECT_TRUE(r.Html.contains(u"<tr><td>R&amp;B &lt;Mix&gt;</td>"_s)) << r.Html.toStdString();
  EXPECT_FALSE(r.Html.contains(u"<Mix>"_s));
  EXPECT_EQ(r.Trees[0][0].Children[0].Text, u"R&B <Mix> (\u2013\u2013:\u2013\u2013)"_s);
}

// The slots' ads come from the block tester: priorities order them as an
// export would, and ads not marked for the slot stay out.
TEST(OverviewFromContextTest, TheBlockTesterGivesTheExportOrder) {
  TTestDir dir;
  SetUserFolder(dir.Path());
  // Freeing the ad cache on both sides keeps this test's ads apart from cached state left by or
  // for other tests.
  FreeAdCache();
  auto ini = std::make_shared<TSpotwellIni>();
  // Shuffling is off, so the order depends only on priority.
  ini->FEvShuffle = false;
  ini->FWarnAdsCnt = 1;
  const auto add = [&](const QString& file, int priority, int day) {
    TAdTrackPar& ad = ini->FAdTracks.Add().Value();
    ad.FPriority = priority;
    ad.FAltTracks.Add(file);
    TMarkItem& m = ad.FMarks.Add();
    m.FDay = day;
    m.FHour = 8;
    m.FMinute = 0;
  };
  // The ads are added in reverse of the expected order, yet priority 10 must still come first.
  // sunday.mp3 is marked for day 1 and must stay out of the day 2 slot.
  add(u"late.mp3"_s, 90, 2);
  add(u"early.mp3"_s, 10, 2);
  add(u"sunday.mp3"_s, 10, 1);
  TAdContext c;
  c.Settings = ini;
  // A fixed date, a Monday, and a seeded random source make the block tester's choice repeatable.
  c.Now = [] { return EncodeDate(2024, 5, 6); };
  c.Random = std::make_shared<TAdRandom>(1);
  c.MediaDuration = [](const QString&) { return int64_t(20000); };
  const TOverviewReport r = BuildOverviewReport({{{8, 0, 2}}}, TOverviewSources::FromContext(c, QString()));
  FreeAdCache();
  ASSERT_EQ(r.Trees[0].size(), 1u);
  const std::vector<TOverviewNode>& nodes = r.Trees[0][0].Children;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].Text, u"early (00:20)"_s);
  EXPECT_EQ(nodes[1].Text, u"late (00:20)"_s);
  EXPECT_EQ(nodes[2].Text, u"Total: 00:40"_s);
  EXPECT_EQ(nodes[2].Data, 2);  // two ads, one allowed
}

// ---- The media plan ----

class MediaPlanTest : public ::testing::Test {
protected:
  // Every test starts from one ad whose only file gives it the name Summer Sale.
  void SetUp() override { Ad.FAltTracks.Add(u"/ads/Summer Sale.mp3"_s); }
  void Mark(int day, int hour, int minute) {
    TMarkItem& m = Ad.FMarks.Add();
    m.FDay = day;
    m.FHour = hour;
    m.FMinute = minute;
  }
  // Each impression lasts lengthMs, 20000 by default, so n impressions show as n × 20 s.
  QString Report(const QDate& start, const QDate& end, int64_t lengthMs = 20000) const {
    return BuildMediaPlanReport(Ad, start, end, lengthMs, u"(Default)"_s, TMediaPlanTexts(), QLocale::c());
  }
  // Keeps only the data rows; the header row starts with <tr><th> and is dropped.
  static QStringList Rows(const QString& html) {
    QStringList rows;
    for (const QString& line : html.split(u"\r\n"_s))
      if (line.startsWith(u"<tr><td>"_s)) rows << line;
    return rows;
  }
  static int64_t Day(int y, int m, int d) { return int64_t(EncodeDate(y, m, d)); }

  TAdTrackPar Ad;
};

TEST_F(MediaPlanTest, TheExactPageOfTwoMondayMarks) {
  // The marks are added out of time order, yet each day's breaks are listed sorted, 06:15 before
  // 07:30.
  Mark(2, 7, 30);
  Mark(2, 6, 15);
  Mark(4, 9, 0);  // a Wednesday
  const QString html = Report(QDate(2024, 5, 5), QDate(2024, 5, 13));  // Sunday to the next Monday
  // Sunday 5 May has no marks and gets no row. Five impressions of 20 s total 100 s, shown as
  // 01:40.
  const QString expected =
      kMediaPlanHead + u"\r\n"
      u"<b>Profile: (Default)</b><br /><br />\r\n"
      u"<b>Summer Sale</b> (00:20)<br /><br />\r\n"
      u"Date range: Sunday, 5 May 2024 - Monday, 13 May 2024<br /><br />\r\n"
      u"<table>\r\n"
      u"<tr><th>Date</th><th>Week day</th><th>Impressions</th><th>Duration</th><th>Ad breaks</th></tr>\r\n"
      u"<tr><td>6 May 2024</td><td>Monday</td><td>2</td><td>00:40</td><td>06:15 07:30</td>\r\n"
      u"<tr><td>8 May 2024</td><td>Wednesday</td><td>1</td><td>00:20</td><td>09:00</td>\r\n"
      u"<tr><td>13 May 2024</td><td>Monday</td><td>2</td><td>00:40</td><td>06:15 07:30</td>\r\n"
      u"</table><br />\r\n"
      u"<b>Total</b>: 5 (01:40)\r\n"
      u"</body></html>\r\n"_s;
  EXPECT_EQ(html, expected);
}

TEST_F(MediaPlanTest, WhatCountsWithinTheRangeAndTheAdsDates) {
  Mark(6, 8, 45);  // Friday
  Mark(6, 9, 0);
  Mark(6, 7, 0);
  struct TCase {
    const char* Name;
    bool Active, IsStart, IsEnd;
    int StartH, EndH;
    QDate From, To;
    QStringList Rows;
    int Total;
  };
  const QDate fri(2024, 5, 10);
  // Start and end hours take in the whole hour: end hour 8 keeps 08:45, start hour 8 drops 07:00,
  // and start and end hour 9 keep only 09:00.
  const TCase cases[] = {
      {"no dates", true, false, false, 0, 23, fri, fri,
       {u"<tr><td>10 May 2024</td><td>Friday</td><td>3</td><td>01:00</td><td>07:00 08:45 09:00</td>"_s}, 3},
      {"end on Friday hour 8", true, false, true, 0, 8, fri, fri,
       {u"<tr><td>10 May 2024</td><td>Friday</td><td>2</td><td>00:40</td><td>07:00 08:45</td>"_s}, 2},
      {"start on Friday hour 8", true, true, false, 8, 23, fri, fri,
       {u"<tr><td>10 May 2024</td><td>Friday</td><td>2</td><td>00:40</td><td>08:45 09:00</td>"_s}, 2},
      {"start hour 9 is 09:00 itself", true, true, true, 9, 9, fri, fri,
       {u"<tr><td>10 May 2024</td><td>Friday</td><td>1</td><td>00:20</td><td>09:00</td>"_s}, 1},
      {"inactive", false, false, false, 0, 23, fri, fri, {}, 0},
      {"end before the start", true, false, false, 0, 23, fri, fri.addDays(-1), {}, 0},
      {"a week without Friday", true, false, false, 0, 23, fri.addDays(1), fri.addDays(6), {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ad.FActive = c.Active;
    Ad.FIsStart = c.IsStart;
    Ad.FIsEnd = c.IsEnd;
    // Both the start and the end date are the Friday itself, so only the flags and hours change
    // from case to case.
    Ad.FStart = Day(2024, 5, 10);
    Ad.FStartH = c.StartH;
    Ad.FEnd2 = Day(2024, 5, 10);
    Ad.FEndH = c.EndH;
    const QString html = Report(c.From, c.To);
    EXPECT_EQ(Rows(html), c.Rows);
    EXPECT_TRUE(html.contains(u"<b>Total</b>: %1 ("_s.arg(c.Total))) << html.toStdString();
  }
}

TEST_F(MediaPlanTest, DaysOutsideTheAdsDatesDoNotCount) {
  Mark(2, 10, 0);
  Ad.FIsStart = Ad.FIsEnd = true;
  Ad.FStart = Day(2024, 5, 13);
  Ad.FEnd2 = Day(2024, 5, 20);
  // May 2024 has Mondays on the 6th, 13th, 20th and 27th. Only the 13th and 20th fall within the
  // ad's dates, so both end dates count.
  const QStringList rows = Rows(Report(QDate(2024, 5, 1), QDate(2024, 5, 31)));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[0].startsWith(u"<tr><td>13 May 2024</td>"_s));
  EXPECT_TRUE(rows[1].startsWith(u"<tr><td>20 May 2024</td>"_s));
}

// A grid preset edited by hand can carry any hour; the page sorts it after
// the day's real marks instead of wrapping it round to the front.
TEST_F(MediaPlanTest, ADamagedPresetsHourSortsAfterTheDaysOtherMarks) {
  Mark(2, 7, 30);
  Mark(2, 6, 15);
  TTestDir dir;
  QString file;
  ASSERT_EQ(SaveGridPreset(&Ad, u"Mornings"_s, dir.Path(), &file), gpSaved);
  QByteArray text = TTestDir::Read(file);
  // The saved preset uses CRLF line ends, which the replace below depends on.
  ASSERT_TRUE(text.contains("Hour = 7\r\n")) << text.toStdString();
  // Times 60 this passes 2^31.
  dir.Write(QFileInfo(file).fileName(), text.replace("Hour = 7\r\n", "Hour = 35791395\r\n"));
  ASSERT_TRUE(LoadGridPreset(&Ad, file));
  // The row still counts two impressions and prints the stored hour unchanged.
  EXPECT_EQ(Rows(Report(QDate(2024, 5, 6), QDate(2024, 5, 6))),
            QStringList{u"<tr><td>6 May 2024</td><td>Monday</td><td>2</td><td>00:40</td><td>06:15 35791395:30</td>"_s});
}

TEST_F(MediaPlanTest, TextsAndNamesAreEscapedAndAnAdWithoutFilesHasNoName) {
  TAdTrackPar ad;
  ad.FAltTracks.Add(u"/ads/R&B <Mix>.mp3"_s);
  TMediaPlanTexts texts;
  // A custom Total label is escaped the same way names are.
  texts.Total = u"<Summe>"_s;
  const QString html =
      BuildMediaPlanReport(ad, QDate(2024, 5, 1), QDate(2024, 5, 1), 0, u"A&B"_s, texts, QLocale::c());
  EXPECT_TRUE(html.contains(u"<b>Profile: A&amp;B</b>"_s));
  EXPECT_TRUE(html.contains(u"<b>R&amp;B &lt;Mix&gt;</b> (\u2013\u2013:\u2013\u2013)"_s));
  EXPECT_TRUE(html.contains(u"<b>&lt;Summe&gt;</b>: 0 ("_s));
  EXPECT_FALSE(html.contains(u"<Mix>"_s) || html.contains(u"<Summe>"_s));

  const QString none = BuildMediaPlanReport(TAdTrackPar(), QDate(2024, 5, 1), QDate(2024, 5, 1), 0, u"x"_s,
                                            TMediaPlanTexts(), QLocale::c());
  // An ad with no files gets an empty name between the bold tags, and a zero length shows as
  // dashes.
  EXPECT_TRUE(none.contains(u"\r\n<b></b> (\u2013\u2013:\u2013\u2013)<br /><br />\r\n"_s));
}

TEST(MediaPlanProfileNameTest, DefaultReportNameOrTheFilesName) {
  // With the first argument true, the given report name is used, or (Default) when it is empty.
  // With false, the profile file's base name is used.
  EXPECT_EQ(MediaPlanProfileName(true, QString(), u"/u/spotwell.ini"_s), u"(Default)"_s);
  EXPECT_EQ(MediaPlanProfileName(true, u"Radio One"_s, u"/u/spotwell.ini"_s), u"Radio One"_s);
  EXPECT_EQ(MediaPlanProfileName(false, u"Radio One"_s, u"/u/Profile/Spotwell/Evening.adsprofile"_s), u"Evening"_s);
}

TEST(WriteReportPageTest, MakesTheFolderAndReportsWhatFailed) {
  TTestDir dir;
  const QString page = dir.File(u"Temp/sub/ads1.htm"_s);
  QString error;
  // The missing folders Temp/sub are created, and the page is written as UTF-8, so é becomes the
  // bytes C3 A9.
  ASSERT_TRUE(WriteReportPage(page, u"<p>\u00e9</p>"_s, error)) << error.toStdString();
  EXPECT_EQ(TTestDir::Read(page), QByteArray("<p>\xc3\xa9</p>"));

  // A file where the folder should be: the folder cannot be made.
  const QString blocked = dir.Write(u"Blocked"_s, "x") + u"/page.htm"_s;
  // On failure the call returns false and fills error with a message.
  EXPECT_FALSE(WriteReportPage(blocked, u"y"_s, error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace ad_reports_test
