// The window-message layer between two processes: this test and a peer
// program (winmsg_peer.cpp).
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest/QTest>
#include <atomic>
#include <random>
#include <thread>
#include <unistd.h>

#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_messages.h"
#include "support/child_process.h"
#include "support/test_printers.h"
#include "winmsg_peer_protocol.h"

namespace {

class WinMsgProcess : public ::testing::Test {
protected:
  void SetUp() override {
    FPeerWnd = StartWithHandle(FPeer, QStringLiteral(WINMSG_PEER));
    ASSERT_NE(FPeerWnd, 0u) << "the peer did not start";
  }
  void TearDown() override {
    FPeer.kill();
    FPeer.waitForFinished(5000);
  }

  QProcess FPeer;
  HWND FPeerWnd = 0;
};

/// Our own window, recording what it receives.
struct TInbox {
  TInbox()
      : Ep(QStringLiteral("TInboxWnd"), [this](TMessage& m) {
          Got.push_back(m);
          if (m.CopyData) Data.push_back(*m.CopyData);
          m.Result = 1;
        }) {}
  TWinMsgEndpoint Ep;
  std::vector<TMessage> Got;
  std::vector<TCopyData> Data;
};

}  // namespace

TEST_F(WinMsgProcess, SendsAndPostsReachTheOtherProcessInOrder) {
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerAdd, 40, 2), 42);
  LRESULT result = 0;
  EXPECT_TRUE(SendMessageTimeout(FPeerWnd, kPeerAdd, -5, 0, SMTO_BLOCK, 1000, &result));
  EXPECT_EQ(result, -5);
  // As many as the peer may hold unhandled, with the send behind them: a
  // loaded machine may let the whole burst queue up before the peer runs.
  const int posts = kMaxQueuedPerConnection - 1;
  for (int i = 0; i < posts; ++i) ASSERT_TRUE(PostMessage(FPeerWnd, kPeerSeq, i, 0));
  // A send on the same connection is handled after the posts before it.
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerSeqState, 0, 0), posts - 1);
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerWhoSent, 0, 0), getpid());
}

TEST_F(WinMsgProcess, TheOtherProcessAnswersLaterByPost) {
  TInbox inbox;
  ASSERT_TRUE(PostMessage(FPeerWnd, kPeerPostBack, 41, LPARAM(inbox.Ep.Handle())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !inbox.Got.empty(); }, 5000));
  EXPECT_EQ(inbox.Got[0].Msg, kPeerPostBack);
  EXPECT_EQ(inbox.Got[0].WParam, 42);
  EXPECT_FALSE(inbox.Got[0].IsSend);
  EXPECT_EQ(inbox.Got[0].SenderPid, pid_t(FPeer.processId()));
}

TEST_F(WinMsgProcess, CopyDataArrivesByteForByteBothWays) {
  TInbox inbox;
  std::mt19937 rng(7);
  for (int size : {0, 1, 1024, 4120}) {
    SCOPED_TRACE(size);
    QByteArray bytes(size, '\0');
    for (char& c : bytes) c = char(rng());
    const uint64_t dwData = COPYDATA_SCHEDULE_EVENT;
    LRESULT result = 0;
    ASSERT_TRUE(SendCopyDataTimeout(FPeerWnd, inbox.Ep.Handle(), {dwData, bytes}, SMTO_BLOCK, 2000, &result));
    EXPECT_EQ(uint32_t(result), Fnv1a(dwData, bytes));
    // The peer echoes the record to the sender it was told about.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inbox.Data.empty(); }, 5000));
    EXPECT_EQ(inbox.Data[0].DwData, dwData + 1);
    EXPECT_EQ(inbox.Data[0].Data, bytes);
    EXPECT_EQ(inbox.Got[0].Sender, FPeerWnd);
    EXPECT_EQ(inbox.Got[0].WParam, WPARAM(FPeerWnd));
    EXPECT_EQ(inbox.Got[0].SenderPid, pid_t(FPeer.processId()));
    inbox.Got.clear();
    inbox.Data.clear();
  }
}

TEST_F(WinMsgProcess, ASenderHandleOfAnotherProcessIsNotPassedOn) {
  TInbox inbox;
  // Claim the peer's own window as ours: the peer must not be told so, and
  // so it has nobody to echo to.
  LRESULT result = 0;
  ASSERT_TRUE(SendCopyDataTimeout(FPeerWnd, FPeerWnd, {5, QByteArray("abc")}, SMTO_BLOCK, 2000, &result));
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerAdd, 0, 0), 0);  // let a would-be echo come first
  QTest::qWait(100);
  EXPECT_TRUE(inbox.Data.empty());
}

TEST_F(WinMsgProcess, ASendThatTimedOutNeverRunsAndItsLateAnswerIsDropped) {
  // Keep the peer busy, then send behind it until a send times out (the
  // first ones may still get in before the busy one on a loaded machine,
  // however many: one sent while it runs times out).
  std::atomic<bool> busyDone{false};
  std::thread busy([wnd = FPeerWnd, &busyDone] {
    EXPECT_EQ(SendMessage(wnd, kPeerSleep, 0, 1500), 1);
    busyDone = true;
  });
  int ran = 1;  // the busy one
  bool timedOut = false;
  const QDeadlineTimer deadline(20000);
  while (!timedOut && !busyDone && !deadline.hasExpired()) {
    LRESULT result = 9;
    timedOut = !SendMessageTimeout(FPeerWnd, kPeerSleep, 0, 0, SMTO_BLOCK, 50, &result);
    if (timedOut)
      EXPECT_EQ(result, 0);
    else
      ++ran;
  }
  busy.join();
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerSleepCount, 0, 0), ran);

  // A request that was run but answered too late: its answer (1) must not
  // be taken for the next request's.
  LRESULT result = 0;
  EXPECT_FALSE(SendMessageTimeout(FPeerWnd, kPeerSleep, 0, 500, SMTO_BLOCK, 50, &result));
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerAdd, 20, 3), 23);
  // It ran, unless it reached the peer after its sender had given up.
  const LRESULT after = SendMessage(FPeerWnd, kPeerSleepCount, 0, 0);
  EXPECT_TRUE(after == ran || after == ran + 1) << after;
}

TEST_F(WinMsgProcess, AWindowThatWentAwayTakesNoMoreMessages) {
  const QList<TWindowInfo> listed = FindWindowsOfClass(QLatin1String(kPeerClass), pid_t(FPeer.processId()));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].Handle, FPeerWnd);
  EXPECT_EQ(GetWindowProcessId(FPeerWnd), pid_t(FPeer.processId()));

  ASSERT_TRUE(PostMessage(FPeerWnd, kPeerDestroy, 0, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(FPeerWnd); }, 5000));
  // Without a time-out: a send that waited for an answer would never end.
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerAdd, 1, 2), 0);
  LRESULT result = 1;
  EXPECT_FALSE(SendMessageTimeout(FPeerWnd, kPeerAdd, 1, 2, SMTO_BLOCK, 2000, &result));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(PostMessage(FPeerWnd, kPeerSeq, 0, 0));
}

TEST_F(WinMsgProcess, ASendWithoutTimeOutEndsWhenTheReceiverDies) {
  const pid_t peer = pid_t(FPeer.processId());
  EXPECT_EQ(SendMessage(FPeerWnd, kPeerExitNow, 0, 0), 0);
  ASSERT_TRUE(FPeer.waitForFinished(5000));
  // Its window is no longer listed once the process is gone.
  EXPECT_FALSE(IsWindow(FPeerWnd));
  EXPECT_TRUE(FindWindowsOfClass(QLatin1String(kPeerClass), peer).isEmpty());
}
