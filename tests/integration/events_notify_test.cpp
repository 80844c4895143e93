// An export's events file reaches the substitute host the way the host
// relies on: one COPYDATA_EVENTS_FILE record per profile, the first of a run
// replacing, the later ones adding.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <thread>
#include <unistd.h>

#include "ad_context.h"
#include "ad_export_events.h"
#include "ad_settings.h"
#include "foundation/hx_inifile.h"
#include "support/hostsim_client.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

/// The host window set for the test and put back afterwards.
class EventsNotifyTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FHost.Start());
    FOldHost = HostWindow();
    SetHostWindow(FHost.Handle());
  }
  void TearDown() override { SetHostWindow(FOldHost); }

  /// Writes one profile's events file in folder and returns its path.
  QString WriteProfileEvents(const QString& folder, int day) {
    QDir().mkpath(folder);
    TSpotwellIni settings;
    settings.FWorkFolder = folder;
    settings.SetUpdateEventPeriod(1440);
    TMemIniFile f(GetEventsFilePath(settings), teUtf8);
    CreateEventFromBlock(settings, 0, day, 7, 0, folder + u"/pl.m3u8"_s, f, TAdContext{});
    f.UpdateFile();
    WriteUpdateEvent(settings);
    return GetEventsFilePath(settings);
  }

  THostSimClient FHost;
  uint32_t FOldHost = 0;
  TTestDir FDir;
};

TEST_F(EventsNotifyTest, FirstProfileReplacesAndLaterOnesAdd) {
  const QString first = WriteProfileEvents(FDir.File(u"default"_s), 1);
  const QString second = WriteProfileEvents(FDir.File(u"night"_s), 2);
  EXPECT_TRUE(NotifyHost(first, true));
  EXPECT_TRUE(NotifyHost(second, false));

  const auto got = FHost.Received();
  ASSERT_EQ(got.size(), 2);
  const QString paths[] = {first, second};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject& e = got[i];
    EXPECT_EQ(e["msg"].toInteger(), WM_COPYDATA);
    EXPECT_TRUE(e["send"].toBool());
    EXPECT_EQ(e["dwData"].toInteger(), 0x8089);
    EXPECT_EQ(e["cbData"].toInteger(), 2052);
    EXPECT_NE(e["sender"].toInteger(), 0);
    EXPECT_EQ(e["senderPid"].toInteger(), getpid());
    EXPECT_EQ(e["replace"].toInt(), i == 0 ? 1 : 0);
    EXPECT_EQ(e["file"].toString(), paths[i]);
    // The host read the finished file, block and update sections both.
    const QByteArray content = THostSimClient::FileContent(e);
    EXPECT_EQ(content, TTestDir::Read(paths[i]));
    EXPECT_TRUE(content.startsWith("\xEF\xBB\xBF[event0]\r\n"));
    EXPECT_TRUE(content.contains("\r\n\r\n[event_ads_update]\r\n"));
    EXPECT_EQ(THostSimClient::Data(e), BuildEventsFileData(paths[i], i == 0));
  }
}

TEST_F(EventsNotifyTest, LongestPathArrivesWholeAndALongerOneIsNotSent) {
  QString path = FDir.Path() + u"/"_s;
  path += QString(kEventsFileMaxPathChars - path.size() - 11, u'x') + u"/Events.sdl"_s;
  ASSERT_EQ(path.size(), 1024);
  EXPECT_TRUE(NotifyHost(path, false));
  EXPECT_THROW(NotifyHost(path + u"x"_s, true), EEventsNotifyError);

  const auto got = FHost.Received();
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0]["file"].toString(), path);
  const QByteArray data = THostSimClient::Data(got[0]);
  ASSERT_EQ(data.size(), 2052);
  EXPECT_EQ(data.mid(2048), QByteArray(4, '\0'));  // terminator, flag 0, reserved
}

TEST_F(EventsNotifyTest, ExportThreadCanNotify) {
  const QString path = WriteProfileEvents(FDir.File(u"w"_s), 3);
  bool delivered = false;
  std::thread worker([&] { delivered = NotifyHost(path, true); });
  worker.join();
  EXPECT_TRUE(delivered);
  const auto got = FHost.Received();
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0]["file"].toString(), path);
  EXPECT_NE(got[0]["sender"].toInteger(), 0);
}

/// The reason NotifyHost gives for a notification the host did not take;
/// empty when it took it.
QString FailureOf(const QString& path, uint32_t timeoutMs) {
  try {
    return NotifyHost(path, true, timeoutMs) ? QString() : u"nothing sent"_s;
  } catch (const EEventsNotifyError& e) {
    return e.Message();
  }
}

TEST_F(EventsNotifyTest, AHostThatIsGoneOrBusyPastTheTimeOutIsAFailureWithItsReason) {
  const QString path = WriteProfileEvents(FDir.File(u"w"_s), 1);
  THostSimClient busy(QJsonObject{{u"busyMs"_s, 1500}, {u"busyCount"_s, 1}});
  ASSERT_TRUE(busy.Start());
  SetHostWindow(busy.Handle());
  QString why = FailureOf(path, 300);
  EXPECT_TRUE(why.contains(u"did not answer within 0.3 s"_s)) << why.toStdString();
  EXPECT_TRUE(why.contains(path)) << why.toStdString();
  // Free again, it takes the next one.
  EXPECT_EQ(FailureOf(path, 5000), QString());

  SetHostWindow(FHost.Handle());
  FHost.Stop();
  why = FailureOf(path, 300);
  EXPECT_TRUE(why.contains(u"does not exist"_s)) << why.toStdString();
}

}  // namespace
