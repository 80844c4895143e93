#include "ad_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <vector>

#include "ad_context.h"
#include "ad_settings.h"
#include "ads_list.h"
#include "foundation/com_paths.h"
#include "frm_main.h"
#include "ad_instance.h"
#include "support/modal_driver.h"
#include "platform/msgbox.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// The windowed start ("spotwell -player=123") on a user folder whose
/// default profile holds two ads, with the main window driven by the test
/// once it is up and every message box answered OK.
class WindowStartTest : public ::testing::Test {
protected:
  void SetUp() override {
    CloseProcessExportLog();
    InitAdSettings(FDir.Path());  // as at program start: defaults, not read
    SetDataFolder(FDir.Path());
    SetCurrentProfile(QString());
    TAdServices services;
    services.MediaDuration = [](const QString&) { return int64_t(15000); };
    SetProcessAdServices(services);
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
  }
  void TearDown() override {
    CloseProcessExportLog();
    SetProcessAdServices({});
    SetMessageBoxHandler(FOldBox);
    SetHostWindow(0);
    SetCurrentProfile(QString());
  }

  QString Work() const { return FDir.File(QStringLiteral("work/")); }

  void SaveProfile() {
    TSpotwellIni s;
    s.FVersion = 1;
    s.FFirstRun = false;
    s.FWorkFolder = Work();
    s.SetUpdateEventPeriod(60);
    s.SetHours(8, true);
    s.SetMinutes(0, true);
    for (const char* name : {"Garage", "Bakery"}) {
      TAdTrackPar& ad = s.FAdTracks.Add().Value();
      ad.FDisplayName = QString::fromLatin1(name);
      ad.FPriorityUpdated = true;  // as any file this program saved
      ad.FAltTracks.Add(QStringLiteral("/ads/%1.mp3").arg(QLatin1String(name)));
      TMarkItem& m = ad.FMarks.Add();
      m.FHour = 8;
      m.FMinute = 0;
      m.FDay = 2;
    }
    ASSERT_TRUE(s.Save(GetDefaultSettingsPath()));
  }

  /// Runs the program's start; drive gets the main window once it is up.
  int Start(std::function<void(TAdsMainFrm&)> drive) {
    QTimer poll;
    bool driven = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (driven || QApplication::activeModalWidget()) return;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<TAdsMainFrm*>(w);
        if (!window || !window->isVisible() || !window->InitDone()) continue;
        driven = true;
        drive(*window);
        return;
      }
    });
    poll.start(10);
    TSpotwellStart start;
    start.Display = true;
    const int exitCode = RunSpotwell({QStringLiteral("spotwell"), QStringLiteral("-player=123")}, start);
    EXPECT_TRUE(driven);
    return exitCode;
  }

  TTestDir FDir;
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOldBox;
};

/// Two ways a user leaves the main window: closing it, or running the
/// export dialog from it first.
struct TWay {
  const char* Name;
  std::function<void(TAdsMainFrm&)> Close;
};
const TWay kWays[] = {
    {"Close", [](TAdsMainFrm& w) { w.close(); }},
    {"Run",
     [](TAdsMainFrm& w) {
       WhenModal([](QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("Button1"))->click(); });
       w.findChild<QPushButton*>(QStringLiteral("bts_listedit"))->click();
       w.close();
     }},
};

TEST_F(WindowStartTest, TheMainWindowKeepsTheProfilesAdsEitherWay) {
  SaveProfile();
  const QString file = GetDefaultSettingsPath();
  for (const TWay& way : kWays) {
    SCOPED_TRACE(way.Name);
    InitAdSettings(FDir.Path());
    FBoxes.clear();
    EXPECT_EQ(Start(way.Close), 0);
    TSpotwellIni saved;
    saved.Read(file);
    EXPECT_EQ(saved.FAdTracks.Count(), 2);
    EXPECT_EQ(saved.FWorkFolder, Work());
    EXPECT_EQ(TTestDir::Read(file + QStringLiteral(".bak")), TTestDir::Read(file));
  }
  // The run exported the profile's ads, not an empty default profile.
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Operation completed. 1 playlists were saved to ") + Work()))
      << FBoxes[0].Text.toStdString();
  const QString playlist = QString::fromUtf8(TTestDir::Read(Work() + QStringLiteral("1 Mon_08-00.m3u8")));
  EXPECT_TRUE(playlist.contains(QStringLiteral("/ads/Garage.mp3")) && playlist.contains(QStringLiteral("/ads/Bakery.mp3")))
      << playlist.toStdString();
}

TEST_F(WindowStartTest, ADroppedAdKeepsItsPriorityInTheExportAndAfterARestart) {
  SaveProfile();
  const QString file = GetDefaultSettingsPath();
  {
    // Both saved ads rank after a new ad's 49.
    TSpotwellIni s;
    s.Read(file);
    s.FAdTracks[0].Value().FPriority = 60;
    s.FAdTracks[1].Value().FPriority = 70;
    ASSERT_TRUE(s.Save(file));
  }
  int shownPriority = -1;
  EXPECT_EQ(Start([&](TAdsMainFrm& w) {
              w.Ads()->AddDroppedFiles({QStringLiteral("/ads/Jingle.mp3")});
              TAdTrackPar& dropped = AdSettings().FAdTracks[2].Value();
              shownPriority = dropped.FPriority;
              dropped.FMarks.AddMark(8, 0, 2);  // as a click in the grid marks it
              w.close();
            }),
            0);
  EXPECT_EQ(shownPriority, 49);

  // After a restart the ad has the priority the window showed.
  TSpotwellIni saved;
  saved.Read(file);
  ASSERT_EQ(saved.FAdTracks.Count(), 3);
  EXPECT_EQ(saved.FAdTracks[2].Value().FPriority, 49);

  // The hidden export puts it first, as the window's block preview does.
  EXPECT_EQ(RunSpotwell({QStringLiteral("spotwell"), QStringLiteral("-player=0"), QStringLiteral("-hidden"),
                         QStringLiteral("-skipevents")},
                        TSpotwellStart()),
            0);
  const QString playlist = QString::fromUtf8(TTestDir::Read(Work() + QStringLiteral("1 Mon_08-00.m3u8")));
  const qsizetype jingle = playlist.indexOf(QStringLiteral("/ads/Jingle.mp3"));
  const qsizetype garage = playlist.indexOf(QStringLiteral("/ads/Garage.mp3"));
  const qsizetype bakery = playlist.indexOf(QStringLiteral("/ads/Bakery.mp3"));
  ASSERT_GE(jingle, 0) << playlist.toStdString();
  EXPECT_LT(jingle, garage) << playlist.toStdString();
  EXPECT_LT(garage, bakery) << playlist.toStdString();
}

TEST_F(WindowStartTest, ADamagedProfileIsKeptAsItWasAndTheDefaultsServe) {
  const QByteArray garbled = "object TSpotwellIni\r\n  RemotePort = 9100\r\n  AdTracks = <\r\n    item";
  FDir.Write(QStringLiteral("spotwell.ini"), garbled);
  int port = 0;
  Start([&](TAdsMainFrm& w) {
    port = AdSettings().FRemotePort;
    w.Changed();
    w.close();
  });
  EXPECT_EQ(port, 9000);  // the defaults, not half a file
  EXPECT_EQ(TTestDir::Read(GetDefaultSettingsPath()), garbled);
  EXPECT_EQ(TTestDir::Read(GetDefaultSettingsPath() + QStringLiteral(".broken")), garbled);
  EXPECT_FALSE(QFileInfo::exists(GetDefaultSettingsPath() + QStringLiteral(".bak")));
}

TEST_F(WindowStartTest, AProfileThatCannotBeReadIsNeitherReplacedNorExported) {
  const QString file = GetDefaultSettingsPath();
  ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
  for (const TWay& way : kWays) {
    SCOPED_TRACE(way.Name);
    InitAdSettings(FDir.Path());
    FBoxes.clear();
    Start(way.Close);
    auto shown = [this](const QString& text) {
      return std::any_of(FBoxes.begin(), FBoxes.end(), [&](const TMessageBoxRequest& b) { return b.Text.contains(text); });
    };
    // The user is told the file cannot be read, and a run exports nothing for it.
    EXPECT_TRUE(shown(QStringLiteral("Not a regular file")));
    EXPECT_EQ(shown(QStringLiteral("The export failed for: (Default).")), QByteArray(way.Name) == "Run");
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".bak")));
  }
}

TEST_F(WindowStartTest, ASecondCopysMessageBringsAMinimizedWindowBack) {
  SaveProfile();
  bool restored = false;
  Start([&](TAdsMainFrm& w) {
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    // What a second copy sends through the single-instance server.
    QLocalSocket peer;
    peer.connectToServer(InstanceSocketPath(UserFolder()));
    ASSERT_TRUE(peer.waitForConnected(2000));
    const char record[12] = {char(0xC4), char(0x82), 0, 0};
    ASSERT_EQ(peer.write(record, sizeof record), qint64(sizeof record));
    ASSERT_TRUE(peer.waitForBytesWritten(2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isMinimized(); }, 5000));
    restored = w.isVisible();
    w.close();
  });
  EXPECT_TRUE(restored);
}

}  // namespace
