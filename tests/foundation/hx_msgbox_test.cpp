/*
 * Drives the message-box layer through a swappable handler: each fixture installs one that records
 * every request and answers with a chosen button, then restores the previous one. A box raised on
 * the main thread returns the handler's answer at once. Boxes raised from a worker return -1 and
 * reach the handler only when the main thread processes its queue, in the order they were raised.
 * Error reports from a worker block that worker until the box has been shown. With no handler set,
 * a box answers its default button and copies its text to a sink.
 */
#include "foundation/hx_msgbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <vector>

#include "foundation/hx_errors.h"
#include "foundation/hx_mainthread.h"
#include "support/test_printers.h"

namespace {

/// Records every box and answers with a chosen button.
class MsgBoxTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The previous handler is kept so TearDown can put it back; the lambda captures this, so the
    // fixture has to outlive every box it may still receive.
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FShown.push_back(r);
      return FAnswer;
    });
  }
  void TearDown() override {
    // Called before the handler is swapped back, so main-thread work still queued by a worker is
    // handled while the recording handler is set and does not leak into the next test.
    CheckSynchronize();
    SetMessageBoxHandler(FOld);
  }

  std::vector<TMessageBoxRequest> FShown;
  // The button every recorded box answers with; a test that needs another one sets it before
  // raising the box.
  int FAnswer = IDOK;
  TMessageBoxHandler FOld;
};

TEST_F(MsgBoxTest, MainThreadReturnsPressedButton) {
  FAnswer = IDNO;
  EXPECT_EQ(MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete"),
                         MB_YESNO | MB_ICONQUESTION),
            IDNO);
  ASSERT_EQ(FShown.size(), 1u);
  EXPECT_EQ(FShown[0].Caption, QStringLiteral("Delete"));
  EXPECT_EQ(FShown[0].Flags, MB_YESNO | MB_ICONQUESTION);
}

TEST_F(MsgBoxTest, WorkerBoxesAreQueuedInOrderAndReturnMinusOne) {
  std::vector<int> results;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) results.push_back(MyMessageBox(QString::number(i), QString(), MB_OK));
  });
  worker.join();
  // Each of the worker's three calls gets -1 instead of a pressed button, because its box was only
  // queued.
  EXPECT_EQ(results, (std::vector<int>{-1, -1, -1}));
  EXPECT_TRUE(FShown.empty()) << "shown before the main thread ran its queue";
  // Running the queue shows the boxes with texts 0, 1 and 2 in the order the worker raised them.
  QCoreApplication::processEvents();
  ASSERT_EQ(FShown.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FShown[size_t(i)].Text, QString::number(i));
}

TEST_F(MsgBoxTest, ShowErrorMessageUsesErrorCaptionAndIcon) {
  ShowErrorMessage(QStringLiteral("boom"));
  ASSERT_EQ(FShown.size(), 1u);
  EXPECT_EQ(FShown[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(FShown[0].Flags & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(MsgBoxTest, ReportPlaybackTypeZeroShowsOwnerlessBox) {
  ReportError(QStringLiteral("device lost"));
  ASSERT_EQ(FShown.size(), 1u);
  // The reported error box has no owner window and the caption Error; ReportPlayback with type 1
  // raises an exception instead of showing anything.
  EXPECT_FALSE(FShown[0].Owned);
  EXPECT_EQ(FShown[0].Caption, QStringLiteral("Error"));
  try {
    ReportPlayback(QStringLiteral("x"), 1);
    FAIL() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Report window handle is not valid."));
  }
}

TEST_F(MsgBoxTest, ReportFromWorkerWaitsUntilShown) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ReportError(QStringLiteral("from worker"));
    returned = true;
  });
  // The worker is blocked until the main thread runs its queue.
  EXPECT_TRUE(WaitForMainThreadWork([&] { return returned.load(); }, std::chrono::seconds(10)));
  worker.join();
  ASSERT_EQ(FShown.size(), 1u);
  EXPECT_EQ(FShown[0].Text, QStringLiteral("from worker"));
}

TEST(MainThreadDispatch, QueueOnMainThreadRunsBeforeReturning) {
  bool ran = false;
  // On the main thread the work runs inline, so ran is already true when QueueMainThread returns.
  QueueMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainThreadDispatch, SyncFromWorkerRethrowsAndNeverDeadlocksAWaitingMain) {
  std::atomic<bool> done{false};
  QString caught;
  std::thread worker([&] {
    try {
      // The exception thrown by the work on the main thread reaches the worker with its type and
      // message, and the worker's catch records it.
      SyncMainThread([] { throw EConvertError(QStringLiteral("bad")); });
    } catch (const EConvertError& e) {
      caught = e.Message();
    }
    done = true;
  });
  // The main thread waits for the worker while the worker waits for it.
  ASSERT_TRUE(WaitForMainThreadWork([&] { return done.load(); }, std::chrono::seconds(10)));
  worker.join();
  EXPECT_EQ(caught, QStringLiteral("bad"));
}

TEST(HeadlessMessageBox, AnswersDefaultButtonAndCopiesToSink) {
  // Clearing the handler selects the headless path; the old handler is kept and restored before
  // the checks.
  const TMessageBoxHandler old = SetMessageBoxHandler({});
  QStringList lines;
  SetHeadlessMessageSink([&](const QString& l) { lines << l; });
  // MB_DEFBUTTON2 makes the second button, No, the answer, and the sink line is the caption, a
  // colon and a space, then the text.
  EXPECT_EQ(MyMessageBox(QStringLiteral("Export?"), QStringLiteral("Spotwell"),
                         MB_YESNOCANCEL | MB_DEFBUTTON2),
            IDNO);
  // Without a default-button flag the first button, OK, is the answer; with an empty caption the
  // sink line is the bare text.
  EXPECT_EQ(MyMessageBox(QStringLiteral("x"), QString(), MB_OKCANCEL), IDOK);
  SetHeadlessMessageSink({});
  SetMessageBoxHandler(old);
  EXPECT_EQ(lines, (QStringList{QStringLiteral("Spotwell: Export?"), QStringLiteral("x")}));
}

}  // namespace
