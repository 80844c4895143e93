/*
 * Tests the two ad report windows, the week overview and the media plan, as well as the main
 * window's menu that opens them and the print browser's folder rule. The fixture gives each test
 * its own user and data folders, a US English locale, and block hours 7, 8, 12 and 17 at minutes 0
 * and 30. Its context reads the clock, a random source seeded with 3 and the track lengths from
 * the fixture, so each report comes out the same on every run. Ads are added straight into the
 * shared settings object; Overview() and the media plan window then read them through Context().
 */
#include "frm_mediaplan.h"
#include "frm_overview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <memory>

#include "ad_export.h"
#include "ad_settings.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_inifile.h"
#include "foundation/widgets/hx_printpage.h"
#include "foundation/widgets/kv_styles.h"
#include "frm_main.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace frm_reports_test {

/// A user folder and a data folder of their own (the two reports keep
/// their files in different ones), a week of ads and every box recorded.
class ReportWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fixed locale keeps day names such as "Mon" and the date fields the same on any host.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    InitAdSettings(FUser.Path());
    SetDataFolder(FData.Path());
    SetCurrentProfile(QString());
    // The ad cache is emptied both before and after a test, so no test sees ads from an earlier
    // one.
    FreeAdCache();
    Ini = std::make_shared<TSpotwellIni>();
    Ini->FEvShuffle = false;
    for (int h : {7, 8, 12, 17}) Ini->SetHours(h, true);
    for (int m : {0, 30}) Ini->SetMinutes(m, true);
  }
  void TearDown() override {
    FreeAdCache();
    QString system = u"Windows"_s;
    (void)ApplyStyle(system);
  }

  // Appends an ad with one alternative track, unless the file is empty, and one mark per slot,
  // each given as hour, minute and day. The length is stored under the file name for
  // MediaDuration. Day 2 is Monday, as the first test shows: {8, 0, 2} appears as "Mon 08:00" in
  // Trees[1].
  TAdTrackPar& AddAd(const QString& file, int64_t lengthMs, int priority, std::initializer_list<TGridSlot> blocks) {
    TAdTrackPar& ad = Ini->FAdTracks.Add().Value();
    ad.FPriority = priority;
    if (!file.isEmpty()) ad.FAltTracks.Add(file);
    Durations[file] = lengthMs;
    for (const TGridSlot& s : blocks) {
      TMarkItem& m = ad.FMarks.Add();
      m.FHour = s.H;
      m.FMinute = s.M;
      m.FDay = s.D;
    }
    return ad;
  }
  /// A station's week: morning, noon and drive-time blocks on weekdays.
  void AddWeek() {
    std::vector<TGridSlot> weekdays;
    // Days 2 to 6 are Monday to Friday, four slots each, 20 in all.
    for (int d = 2; d <= 6; ++d)
      for (const auto& [h, m] : {std::pair{7, 30}, {8, 0}, {12, 0}, {17, 30}}) weekdays.push_back({h, m, d});
    const auto add = [&](const QString& name, int64_t ms, int priority, int every) {
      TAdTrackPar& ad = AddAd(u"/srv/ads/"_s + name, ms, priority, {});
      // Marks every n-th weekday slot, starting with the first: every = 1 gives 20 marks, 2 gives
      // 10, 3 gives 7 (indices 0, 3, …, 18), 4 gives 5 and 5 gives 4.
      for (size_t i = 0; i < weekdays.size(); i += every) {
        TMarkItem& mark = ad.FMarks.Add();
        mark.FHour = weekdays[i].H;
        mark.FMinute = weekdays[i].M;
        mark.FDay = weekdays[i].D;
      }
    };
    add(u"Harbour Bakery - Fresh Bread.mp3"_s, 29500, 10, 1);
    add(u"City Motors Spring Deals.mp3"_s, 31000, 20, 2);
    add(u"R&B <Mix> Night at the Docks.mp3"_s, 45000, 30, 3);
    add(u"Garden Centre 2024.wav"_s, 20000, 40, 4);
    add(u"Dentist Dr. Meyer.mp3"_s, 15000, 50, 5);
    // The only weekend ad: days 7 and 1, at 8:00 and 12:00 on day 7 and at 12:00 on day 1.
    AddAd(u"/srv/ads/Weekend Market.mp3"_s, 38000, 10, {{8, 0, 7}, {12, 0, 7}, {12, 0, 1}});
  }

  TAdContext Context() {
    TAdContext c;
    c.Settings = Ini;
    // The lambda reads Now when it is called, so changing Now later reaches contexts that were
    // made earlier.
    c.Now = [this] { return Now; };
    c.Random = std::make_shared<TAdRandom>(3);
    // Files that were never added get a length of 0.
    c.MediaDuration = [this](const QString& f) { return Durations.value(f, 0); };
    return c;
  }
  std::unique_ptr<TAdsOverviewFrm> Overview() {
    return std::make_unique<TAdsOverviewFrm>(Context(), WeekGridSlots(*Ini, false));
  }

  TTestDir FUser;
  TTestDir FData;
  TMsgBoxRecorder FBoxes;
  std::shared_ptr<TSpotwellIni> Ini;
  QHash<QString, int64_t> Durations;  // ms
  TDateTime Now = EncodeDate(2024, 5, 15) + EncodeTime(9, 0, 0, 0);
};

TEST_F(ReportWindowsTest, TheOverviewShowsTheTreesAndWritesItsPageOnThePrintTab) {
  // Two ads share Monday 8:00: R&B (priority 10) is listed before Late (priority 60), and the
  // total line adds 35 s and 30 s to 01:05.
  AddAd(u"/ads/Late.mp3"_s, 30000, 60, {{8, 0, 2}});
  AddAd(u"/ads/R&B <Mix>.mp3"_s, 35000, 10, {{8, 0, 2}, {12, 0, 2}});
  // With no file, the Tuesday 17:00 block appears in the HTML report while Trees[2] stays empty.
  AddAd(QString(), 0, 10, {{17, 0, 3}});  // no files: a table but no tree node
  auto f = Overview();
  f->show();
  QApplication::processEvents();

  ASSERT_EQ(f->Trees.size(), 7u);
  QTreeWidget* monday = f->Trees[1];
  ASSERT_EQ(monday->topLevelItemCount(), 2);
  QTreeWidgetItem* block = monday->topLevelItem(0);
  EXPECT_EQ(block->text(0), u"Mon 08:00"_s);
  EXPECT_TRUE(block->font(0).bold());
  EXPECT_TRUE(block->isExpanded());
  ASSERT_EQ(block->childCount(), 3);
  // The tree text is the file name without its folder and extension, with the ampersand and angle
  // brackets kept as they are.
  EXPECT_EQ(block->child(0)->text(0), u"R&B <Mix> (00:35)"_s);
  EXPECT_EQ(block->child(1)->text(0), u"Late (00:30)"_s);
  EXPECT_EQ(block->child(2)->text(0), u"Total: 01:05"_s);
  EXPECT_EQ(block->child(2)->foreground(0).color(), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(f->Trees[2]->topLevelItemCount(), 0);
  EXPECT_TRUE(f->HtmlReport.contains(u"Tue 17:00"_s));
  EXPECT_EQ(f->PageControl1->currentIndex(), 0);

  // A fresh user folder has no Temp folder yet.
  const QString page = OverviewTempPage();
  EXPECT_EQ(page, FUser.File(u"Temp/ads2_tmp.htm"_s));
  ASSERT_FALSE(QFileInfo::exists(FUser.File(u"Temp"_s)));
  // Selecting the print tab is what writes the temp page, and it writes the same bytes as
  // HtmlReport.
  f->PageControl1->setCurrentIndex(1);
  EXPECT_EQ(TTestDir::Read(page), f->HtmlReport.toUtf8());
  EXPECT_TRUE(f->WB->toPlainText().contains(u"R&B <Mix>"_s)) << f->WB->toPlainText().toStdString();
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());

  const QString saved = FData.File(u"out/week.htm"_s);
  // Replaces the save dialog: the picker sets the path and returns true as if the user had
  // confirmed.
  f->SavePicker = [&saved](QString& fileName) {
    fileName = saved;
    return true;
  };
  f->btSave->click();
  EXPECT_EQ(TTestDir::Read(saved), f->HtmlReport.toUtf8());

  // Its place goes to the user folder's windowpos.ini, not the data folder's.
  f->move(40, 50);
  f->btClose->click();
  // Closing the window stores its geometry under the section named here.
  const TIniFile positions(FUser.File(u"windowpos.ini"_s));
  EXPECT_EQ(positions.ReadInteger(u"Ads.AdsOverwiew"_s, u"W"_s, 0), f->width());
  EXPECT_FALSE(QFileInfo::exists(FData.File(u"windowpos.ini"_s)));
}

TEST_F(ReportWindowsTest, AnUnwritableTempPageIsReportedAndTheReportStillShows) {
  AddAd(u"/ads/Spot.mp3"_s, 30000, 10, {{8, 0, 2}});
  // A plain file named Temp stands where the folder must be made, so writing the temp page has to
  // fail.
  QFile blocker(FUser.File(u"Temp"_s));  // a file where the folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto f = Overview();
  f->show();
  f->PageControl1->setCurrentIndex(1);
  // Exactly one error box, and the report is still shown from memory.
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_TRUE(FBoxes.Boxes[0].Text.startsWith(u"Unable to save temp file. Error: "_s)) << FBoxes.Boxes[0].Text.toStdString();
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Error"_s);
  EXPECT_TRUE(f->WB->toPlainText().contains(u"Spot"_s));
}

TEST_F(ReportWindowsTest, TheMediaPlanTakesTheAdsDatesOrAMonthAndRunsWithTranslatedTexts) {
  TLangFolder lang;
  const QString oldName = LanguageFileName();
  SetLanguageFileName(u"lang_ads.ini"_s);
  // Only sTotal and btRun are translated; the window title is missing from the file and keeps its
  // English text.
  lang.PutLangFile(u"lang_ads.ini"_s, "[Ads.Mediaplan.Captions]\r\nsTotal=Gesamt\r\nbtRun=Los\r\n");
  TAdTrackPar& dated = AddAd(u"/ads/Spot.mp3"_s, 20000, 10, {{8, 0, 2}, {7, 30, 2}});
  // The start and end both fall on Mondays two weeks apart, so the range holds three Mondays. Two
  // marks on each give 6 airings of 20 s, which is the "6 (02:00)" checked below.
  dated.FIsStart = dated.FIsEnd = true;
  dated.FStart = int64_t(EncodeDate(2024, 5, 6));
  dated.FEnd2 = int64_t(EncodeDate(2024, 5, 20));

  TMediaPlanFrm f(dated, Context());
  f.show();
  QApplication::processEvents();
  // Restored once the window is up, because its texts were already read.
  SetLanguageFileName(oldName);
  EXPECT_EQ(f.windowTitle(), u"Impressions"_s);
  EXPECT_EQ(f.btRun->text(), u"Los"_s);
  EXPECT_EQ(f.DateTimePicker1->date(), QDate(2024, 5, 6));
  EXPECT_EQ(f.DateTimePicker2->date(), QDate(2024, 5, 20));
  f.btRun->click();
  const QString page = MediaPlanTempPage();
  // The media plan keeps its page in the data folder, unlike the overview.
  EXPECT_EQ(page, FData.File(u"Temp/ads1.htm"_s));
  EXPECT_EQ(TTestDir::Read(page), f.FReportHtml.toUtf8());
  EXPECT_TRUE(f.FReportHtml.contains(u"<b>Gesamt</b>: 6 (02:00)"_s)) << f.FReportHtml.toStdString();
  // The two times appear in ascending order, although the 8:00 mark was added first.
  EXPECT_TRUE(f.WB->toPlainText().contains(u"07:30 08:00"_s));

  // Moves both pickers to the first and last day of the following month.
  f.btNextMonth->click();
  EXPECT_EQ(f.DateTimePicker1->date(), QDate(2024, 6, 1));
  EXPECT_EQ(f.DateTimePicker2->date(), QDate(2024, 6, 30));
  const QString saved = FData.File(u"plan.html"_s);
  f.SavePicker = [&saved](QString& fileName) {
    fileName = saved;
    return true;
  };
  f.btSave->click();
  EXPECT_EQ(TTestDir::Read(saved), f.FReportHtml.toUtf8());
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());

  // Without both dates the window opens on this month of the host's clock.
  TAdTrackPar& open = AddAd(u"/ads/Open.mp3"_s, 20000, 10, {});
  // A February in a leap year, so the second picker showing the 29th proves the month's length is
  // worked out.
  Now = EncodeDate(2024, 2, 10);
  TMediaPlanFrm g(open, Context());
  g.show();
  EXPECT_EQ(g.DateTimePicker1->date(), QDate(2024, 2, 1));
  EXPECT_EQ(g.DateTimePicker2->date(), QDate(2024, 2, 29));
}

TEST_F(ReportWindowsTest, TheMainWindowsOverviewMenuOpensBothReports) {
  TSpotwellIni profile;
  profile.FFirstRun = false;
  profile.FVersion = 1;
  profile.AllowReplacingFile();
  // The main window below reads its profile from this default path.
  ASSERT_TRUE(profile.Save(GetDefaultSettingsPath()));
  TAdsMainFrm w(ProfileReadFailure(ReadCurrentProfile(), GetSettingsPath()));
  w.show();
  QApplication::processEvents();
  auto* button = w.findChild<QPushButton*>(u"Button1"_s);
  ASSERT_TRUE(button->isEnabled());
  auto* menu = w.findChild<QMenu*>(u"pmReports"_s);
  ASSERT_NE(menu, nullptr);
  const auto trigger = [&](const char* name) { menu->findChild<QAction*>(QString::fromLatin1(name))->trigger(); };

  trigger("Selected1");
  // Without a selected ad, Selected1 shows only an error box and opens no window.
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Please select one ad in the list."_s);
  EXPECT_EQ(FBoxes.Boxes[0].Flags, unsigned(MB_ICONERROR));

  QString opened;
  // Records which dialog came up modally, then closes it, so trigger returns.
  const auto note = [&opened](QWidget* d) {
    opened = d->objectName();
    d->close();
  };
  WhenModal(note);
  trigger("All1");
  EXPECT_EQ(opened, u"AdsOverviewFrm"_s);

  TAdTrackPar ad;
  // The selected ad lives on the stack and is cleared again before it goes out of scope.
  SetSelectedAd(&ad);
  WhenModal(note);
  trigger("Selected1");
  SetSelectedAd(nullptr);
  EXPECT_EQ(opened, u"MediaPlanFrm"_s);
  // The count is still 1: the selected ad opened the media plan without a new box.
  EXPECT_EQ(FBoxes.Boxes.size(), 1);
  w.close();
}

// The overview's page lives in the user folder, not the data folder: the
// browser reads pages there and nothing outside it.
TEST_F(ReportWindowsTest, TheReportBrowserReadsOnlyBelowItsFolder) {
  TPrintBrowser browser;
  // The trailing separator is part of the root that resolved paths are compared against.
  browser.RootFolder = FUser.Path() + u'/';
  const QString inside = FUser.Write(u"page.htm"_s, "<p>in</p>");
  const QString outside = FData.Write(u"page.htm"_s, "<p>out</p>");
  EXPECT_TRUE(browser.loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(inside)).isValid());
  EXPECT_FALSE(browser.loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(outside)).isValid());
  // Remote URLs give no resource, even with a root set.
  EXPECT_FALSE(browser.loadResource(QTextDocument::ImageResource, QUrl(u"http://example.com/a.png"_s)).isValid());
  browser.RootFolder.clear();  // the data folder
  EXPECT_TRUE(browser.loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(outside)).isValid());
}

// Pictures and a printed page of both reports over a real week, for a
// person to look at.
TEST_F(ReportWindowsTest, RenderedInTheStylesAndPrinted) {
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to render";
  AddWeek();
  // Every weekday step includes slot 0, so the first weekday block carries all five ads, 140.5 s,
  // above the 90 s set here.
  Ini->FWarnBlockSec = 90;
  // The second ad added by AddWeek, the one that takes every second weekday slot.
  TAdTrackPar& plan = Ini->FAdTracks[1].Value();
  const QString dir = qEnvironmentVariable("SUITE_RENDER_DIR");
  const auto print = [&dir](TPrintBrowser* browser, const QString& name) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(u"%1/%2.pdf"_s.arg(dir, name));
    browser->document()->print(&printer);
  };
  // Both styles are rendered and printed in turn, each with a fresh overview and media plan
  // window.
  for (const char* style : {"Windows", "Carbon"}) {
    QString name = QString::fromLatin1(style);
    ASSERT_TRUE(ApplyStyle(name));
    const QString suffix = QString::fromLatin1(style).toLower();
    auto f = Overview();
    f->resize(1100, 620);
    RenderToPng(f.get(), u"spotwell_overview_trees_"_s + suffix);
    f->PageControl1->setCurrentIndex(1);
    RenderToPng(f.get(), u"spotwell_overview_print_"_s + suffix);
    print(f->WB, u"spotwell_overview_"_s + suffix);
    f->close();
    TMediaPlanFrm m(plan, Context());
    m.show();
    m.btRun->click();
    RenderToPng(&m, u"spotwell_mediaplan_"_s + suffix);
    print(m.WB, u"spotwell_mediaplan_"_s + suffix);
    m.close();
  }
}

}  // namespace frm_reports_test
