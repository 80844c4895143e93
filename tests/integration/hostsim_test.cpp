// The substitute host answers each message of the host interface as the
// programs rely on, and its log shows what it got.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <unistd.h>

#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_messages.h"
#include "support/hostsim_client.h"
#include "support/test_printers.h"

namespace {

/// A program's window talking to the host, recording the host's answers.
struct TProgramWnd {
  // Every message reaching the endpoint is appended to Got, and any copy data it carries is also
  // appended to Data, so a test can check the host's answers after they arrive.
  TProgramWnd()
      : Ep(QStringLiteral("TProgramWnd"), [this](TMessage& m) {
          Got.push_back(m);
          if (m.CopyData) Data.push_back(*m.CopyData);
        }) {}
  TWinMsgEndpoint Ep;
  std::vector<TMessage> Got;
  std::vector<TCopyData> Data;
};

// mkpath creates missing parent folders such as "Temp/" first. The QFile closes when it leaves
// scope, so the bytes are on disk before the function returns. Returning the bytes lets a caller
// write the file and keep the expected content in one step.
QByteArray WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return bytes;
}

}  // namespace

TEST(HostSim, AnswersReadyWithItsScriptedResult) {
  // With an empty script the test expects the host to answer 10000. With {"ready": 0} it expects
  // the scripted 0, so both the default and the scripted path are checked.
  for (int ready : {10000, 0}) {
    SCOPED_TRACE(ready);
    THostSimClient host(ready == 10000 ? QJsonObject() : QJsonObject{{"ready", ready}});
    ASSERT_TRUE(host.Start());
    // Preset to -1 so that a result left unwritten cannot pass for the scripted 0.
    LRESULT result = -1;
    ASSERT_TRUE(SendMessageTimeout(host.Handle(), MSG_QUERY_READY, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
    EXPECT_EQ(result, ready);
    const auto got = host.Received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]["name"].toString(), QStringLiteral("MSG_QUERY_READY"));
    // The host logs the sending process, which here is the test process itself.
    EXPECT_EQ(got[0]["senderPid"].toInteger(), getpid());
    EXPECT_TRUE(got[0]["send"].toBool());
  }
}

TEST(HostSim, ReadsTheTemporaryPlaylistWhenTold) {
  QTemporaryDir data;
  THostSimClient host({}, data.path());
  ASSERT_TRUE(host.Start());
  const QString playlist = data.filePath(QStringLiteral("Temp/CBTemp.m3u8"));
  // The byte-order mark and CRLF line ends are kept in the expected bytes, so FileContent must
  // match the file byte for byte.
  const QByteArray first = WriteFile(playlist, "\xEF\xBB\xBF#EXTM3U\r\n/music/a.mp3\r\n");
  SendMessage(host.Handle(), MSG_LOAD_TEMP_PLAYLIST, 1, 3);
  // Read at the moment of the message, not when the test looks.
  WriteFile(playlist, "changed");
  QFile::remove(playlist);
  // This message comes after the file was overwritten and removed, so its log entry must report
  // that the file does not exist, while entry 0 still holds the first content.
  SendMessage(host.Handle(), MSG_LOAD_TEMP_PLAYLIST, 1, 1);

  const auto got = host.Received();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0]["lParam"].toInteger(), 3);
  EXPECT_EQ(got[0]["file"].toString(), playlist);
  EXPECT_EQ(THostSimClient::FileContent(got[0]), first);
  EXPECT_FALSE(got[1]["fileExists"].toBool());
}

TEST(HostSim, RecordsPrelistenStatesInOrder) {
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  SendMessage(host.Handle(), MSG_PRELISTEN_STATE, 0, 0);
  // PostMessage returns without waiting, so WaitForEntries(2) is needed before reading the log.
  // The posted entry is logged with "send" false.
  PostMessage(host.Handle(), MSG_PRELISTEN_STATE, 1, 0);
  ASSERT_TRUE(host.WaitForEntries(2));
  const auto got = host.Received();
  EXPECT_EQ(got[0]["wParam"].toInteger(), 0);
  EXPECT_EQ(got[1]["wParam"].toInteger(), 1);
  EXPECT_FALSE(got[1]["send"].toBool());
}

TEST(HostSim, AddsAWholeScheduleEventOnly) {
  TProgramWnd dialog;
  TScheduleEventData ev{};
  // Seven day flags are copied without a terminator into the fixed field.
  std::memcpy(ev.Days, "1000001", 7);
  ev.Time = 0.75;
  PutWideField(ev.Command, u"cratebook -update \"Morning\"");
  const QByteArray record = RecordBytes(ev);
  struct TCase {
    const char* Name;
    QJsonObject Script;
    QByteArray Bytes;
    LRESULT Expected;
  } cases[] = {
      {"added", {}, record, 1},
      {"rejected by the host", {{"scheduleResult", 0}}, record, 0},
      {"short record", {}, record.left(4000), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THostSimClient host(c.Script);
    ASSERT_TRUE(host.Start());
    // The dialog's endpoint handle is passed as the sender, and the host must log that same
    // handle.
    EXPECT_EQ(SendCopyData(host.Handle(), dialog.Ep.Handle(), {COPYDATA_SCHEDULE_EVENT, c.Bytes}), c.Expected);
    const auto got = host.Received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]["name"].toString(), QStringLiteral("COPYDATA_SCHEDULE_EVENT"));
    EXPECT_EQ(THostSimClient::Data(got[0]), c.Bytes);
    EXPECT_EQ(got[0]["sender"].toInteger(), dialog.Ep.Handle());
    if (c.Expected == 1) {
      EXPECT_EQ(got[0]["days"].toString(), QStringLiteral("1000001"));
      EXPECT_EQ(got[0]["time"].toDouble(), 0.75);
      EXPECT_EQ(got[0]["command"].toString(), QStringLiteral("cratebook -update \"Morning\""));
    }
  }
}

TEST(HostSim, ReadsTheEventsFileItIsPointedTo) {
  QTemporaryDir work;
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  TWinMsgEndpoint sender(QStringLiteral("TWindowMessages"));
  const QString path = work.filePath(QStringLiteral("Events.sdl"));
  const QByteArray content = WriteFile(path, "\xEF\xBB\xBF[event0]\r\nFileName=/work/0700.m3u8\r\n");
  TEventsFileData r{};
  PutWideField(r.Path, path);
  r.Replace = 1;
  SendCopyData(host.Handle(), sender.Handle(), {COPYDATA_EVENTS_FILE, RecordBytes(r)});
  // The file is removed right after SendCopyData returns its answer, so the logged content proves
  // the host read it during the send.
  QFile::remove(path);

  const auto got = host.Received();
  ASSERT_EQ(got.size(), 1);
  // 2052 is the whole record's byte count the test expects the host to log, not the length of the
  // path.
  EXPECT_EQ(got[0]["cbData"].toInteger(), 2052);
  EXPECT_EQ(got[0]["file"].toString(), path);
  EXPECT_EQ(got[0]["replace"].toInt(), 1);
  EXPECT_EQ(THostSimClient::FileContent(got[0]), content);
}

TEST(HostSim, KeepsTheCrossfadeResult) {
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  TProgramWnd blendry;
  TCrossfadeResultData r{};
  r.TrackCount = 2;
  r.CueIn[0] = 120;
  r.MixPoint[0] = 4500;
  // The negative values check that signed fields survive the host's decoding.
  r.FadeOut[1] = -1;
  r.Level[1] = -1.5f;
  PutWideField(r.FileName[0], u"/music/a.mp3");
  PutWideField(r.FileName[1], u"/music/b.mp3");
  SendCopyData(host.Handle(), blendry.Ep.Handle(), {COPYDATA_CROSSFADE_RESULT, RecordBytes(r)});
  const auto got = host.Received();
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(THostSimClient::Data(got[0]), RecordBytes(r));
  EXPECT_EQ(got[0]["trackCount"].toInt(), 2);
  EXPECT_EQ(got[0]["mixPoint"].toArray()[0].toInt(), 4500);
  EXPECT_EQ(got[0]["level"].toArray()[1].toDouble(), -1.5);
  EXPECT_EQ(got[0]["files"].toArray()[1].toString(), QStringLiteral("/music/b.mp3"));
}

TEST(HostSim, AnswersTrackNavigationFromItsScript) {
  // Each MSG_TRACK_NAVIGATE takes the next script entry. The first entry is a name with a
  // non-ASCII letter, the second is null, and after that the script is used up.
  THostSimClient host({{"track", QJsonArray{QStringLiteral("/music/n\u00e4chste.mp3"), QJsonValue()}}});
  ASSERT_TRUE(host.Start());
  TProgramWnd editor;
  // lParam carries the window the host must answer.
  const LPARAM me = LPARAM(editor.Ep.Handle());

  ASSERT_TRUE(PostMessage(host.Handle(), MSG_TRACK_NAVIGATE, 1, me));
  // The host answers by sending to the editor's endpoint, so the test polls for up to 5 s until
  // that message lands.
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor.Got.size() == 1; }, 5000));
  ASSERT_EQ(editor.Got[0].Msg, WM_COPYDATA);
  EXPECT_EQ(editor.Got[0].Sender, host.Handle());
  ASSERT_EQ(editor.Data[0].DwData, COPYDATA_TOOL_OPEN);
  // 2050 is the record size the test expects for COPYDATA_TOOL_OPEN.
  ASSERT_EQ(editor.Data[0].CbData(), 2050u);
  EXPECT_EQ(GetWideField(RecordFromCopyData<TOpenTrackData>(editor.Data[0]).FileName),
            QStringLiteral("/music/n\u00e4chste.mp3"));

  // null in the script, then a used-up script: no track follows.
  for (WPARAM dir : {WPARAM(-1), WPARAM(1)}) {
    // The count is taken before each post, so exactly one new answer is awaited per direction.
    const size_t before = editor.Got.size();
    ASSERT_TRUE(PostMessage(host.Handle(), MSG_TRACK_NAVIGATE, dir, me));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.Got.size() == before + 1; }, 5000));
    EXPECT_EQ(editor.Got.back().Msg, MSG_TRACK_NONE);
  }
  // Six entries are awaited: the three navigation messages and the three answers the host logged
  // for them.
  ASSERT_TRUE(host.WaitForEntries(6));
  const auto answers = host.Answers();
  ASSERT_EQ(answers.size(), 3);
  EXPECT_EQ(answers[0]["answer"].toString(), QStringLiteral("COPYDATA_TOOL_OPEN"));
  EXPECT_TRUE(answers[0]["delivered"].toBool());
  EXPECT_EQ(answers[2]["answer"].toString(), QStringLiteral("MSG_TRACK_NONE"));
}

TEST(HostSim, AnswersCrossfadeNavigationWithTheNextTracks) {
  const QJsonObject next{{"files", QJsonArray{"/m/1.mp3", "/m/2.mp3", ""}}, {"options", "-fi0=100 -handle=1"}};
  THostSimClient host({{"crossfade", QJsonArray{next}}});
  ASSERT_TRUE(host.Start());
  TProgramWnd blendry;
  // 2 * 65536 + 1 = 131073 puts 2 in the high word and 1 in the low word. The host must log it
  // unchanged.
  ASSERT_TRUE(PostMessage(host.Handle(), MSG_CROSSFADE_NAVIGATE, 2 * 65536 + 1, LPARAM(blendry.Ep.Handle())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return blendry.Data.size() == 1; }, 5000));
  ASSERT_EQ(blendry.Data[0].CbData(), 2412u);
  const auto r = RecordFromCopyData<TCrossfadeOpenData>(blendry.Data[0]);
  EXPECT_EQ(GetWideField(r.File0), QStringLiteral("/m/1.mp3"));
  EXPECT_EQ(GetWideField(r.File1), QStringLiteral("/m/2.mp3"));
  // An empty string in the script must give an empty file field.
  EXPECT_EQ(GetWideField(r.File2), QString());
  EXPECT_EQ(GetWideField(r.Options), QStringLiteral("-fi0=100 -handle=1"));
  const auto got = host.Received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0]["wParam"].toInteger(), 2 * 65536 + 1);
}

TEST(HostSim, AnswersOnlyAWindowOfTheSender) {
  THostSimClient host({{"track", QJsonArray{"/music/x.mp3"}}});
  ASSERT_TRUE(host.Start());
  // lParam names the host's own window, which is no window of ours.
  ASSERT_TRUE(PostMessage(host.Handle(), MSG_TRACK_NAVIGATE, 1, LPARAM(host.Handle())));
  // Two entries are expected: the posted message and the host's "refused" answer.
  ASSERT_TRUE(host.WaitForEntries(2));
  const auto answers = host.Answers();
  ASSERT_EQ(answers.size(), 1);
  EXPECT_EQ(answers[0]["answer"].toString(), QStringLiteral("refused"));
}
