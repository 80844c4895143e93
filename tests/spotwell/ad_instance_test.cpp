#include "ad_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <vector>

#include "ad_settings.h"
#include "platform/msgbox.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

const QString kHelper = QStringLiteral(SPOTWELL_INSTANCE_HELPER);

/// Each test gets its own user folder, so its lock and socket are its own.
class InstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    FOldUserFolder = UserFolder();
    SetUserFolder(FDir.Path());
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
  }
  void TearDown() override {
    ReleaseSingleInstance();
    SetInstanceMessageHandler({});
    SetMessageBoxHandler(FOldBox);
    SetUserFolder(FOldUserFolder);
  }

  /// Starts a helper copy; for "first" waits until it holds the guard.
  void Start(QProcess& p, const char* mode) {
    p.start(kHelper, {FDir.Path(), QString::fromLatin1(mode)});
    ASSERT_TRUE(p.waitForStarted(5000));
    if (std::string(mode) == "first") {
      ASSERT_TRUE(WaitForLine(p)) << "the first copy did not report";
      EXPECT_EQ(FLine, QByteArray("ends=0"));
    }
  }

  bool WaitForLine(QProcess& p) {
    const QDeadlineTimer deadline(10000);
    while (!p.canReadLine()) {
      if (deadline.hasExpired() || (p.state() == QProcess::NotRunning && !p.canReadLine())) return false;
      p.waitForReadyRead(100);
    }
    FLine = p.readLine().trimmed();
    return true;
  }

  /// Runs a second copy to its end while this process keeps serving events.
  QByteArray RunSecond(QByteArray* errors = nullptr) {
    QProcess p;
    p.start(kHelper, {FDir.Path(), QStringLiteral("second")});
    EXPECT_TRUE(p.waitForStarted(5000));
    const QDeadlineTimer deadline(15000);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      p.waitForFinished(20);
    }
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    if (errors) *errors = p.readAllStandardError();
    return p.readAllStandardOutput().trimmed();
  }

  TTestDir FDir;
  QString FOldUserFolder;
  TMessageBoxHandler FOldBox;
  std::vector<TMessageBoxRequest> FBoxes;
  QByteArray FLine;
};

TEST_F(InstanceTest, SecondCopyTellsTheFirstAndEnds) {
  QProcess first;
  Start(first, "first");
  EXPECT_EQ(RunSecond(), QByteArray("ends=1"));
  ASSERT_TRUE(WaitForLine(first));
  EXPECT_EQ(FLine, QByteArray("message=33476,0,0")) << "MSG_ACTIVATE_INSTANCE with both parameters 0";
  first.waitForFinished(5000);
}

TEST_F(InstanceTest, LockOfAKilledCopyDoesNotBlock) {
  QProcess first;
  Start(first, "first");
  first.kill();  // SIGKILL: no chance to release anything
  ASSERT_TRUE(first.waitForFinished(5000));
  EXPECT_EQ(RunSecond(), QByteArray("ends=0"));
}

// This test program is another program file than the helper: the helper
// must find the lock, refuse to talk to us and say it could not activate.
TEST_F(InstanceTest, AnotherProgramHoldingTheLockIsNotTold) {
  std::vector<uint32_t> got;
  SetInstanceMessageHandler([&](uint32_t msg, uint32_t, uint32_t) { got.push_back(msg); });
  ASSERT_FALSE(AcquireSingleInstance());

  QByteArray errors;
  EXPECT_EQ(RunSecond(&errors), QByteArray("ends=1"));
  EXPECT_TRUE(errors.contains("Unable to activate the previous instance. If the problem continues, "
                              "please reboot your PC."))
      << errors.toStdString();
  QCoreApplication::processEvents();
  EXPECT_TRUE(got.empty());

  ReleaseSingleInstance();
  EXPECT_EQ(RunSecond(), QByteArray("ends=0")) << "the lock goes with ReleaseSingleInstance";
}

TEST_F(InstanceTest, NoLockFileMeansRunningWithoutTheGuard) {
  SetUserFolder(FDir.File(QStringLiteral("missing/folder")));
  EXPECT_FALSE(AcquireSingleInstance());
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Unable to create the temp file."));
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Spotwell"));
  EXPECT_EQ(FBoxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
}

}  // namespace
