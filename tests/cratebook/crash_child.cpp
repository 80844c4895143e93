// Crashes on purpose with Cratebook's crash report installed:
//   cratebook_crash_child <segv | abort | terminate | freeze> <data folder>
// "freeze" blocks its event loop for a while under a short watchdog and
// then ends normally.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "cb_settings.h"
#include "foundation/com_paths.h"
#include "platform/crash_report.h"

// Outside any anonymous namespace, so that the report can name them.
volatile int* gNowhere = nullptr;
[[gnu::noinline]] void CrashOnPurpose();
[[gnu::noinline]] void ThrowOnPurpose();
[[gnu::noinline]] void ThrowThroughNoexcept() noexcept;
[[gnu::noinline]] void BlockOnPurpose();

void CrashOnPurpose() { *gNowhere = 1; }
void ThrowOnPurpose() { throw std::runtime_error("thrown on purpose"); }
void ThrowThroughNoexcept() noexcept { ThrowOnPurpose(); }
void BlockOnPurpose() {
  QThread::msleep(1500);
  gNowhere = nullptr;  // no tail call: the frame stays on the stack
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QCoreApplication app(argc, argv);
  const QByteArray mode = argv[1];
  SetDataFolder(QString::fromLocal8Bit(argv[2]));
  InstallBugReportHandler();
  if (mode == "segv") CrashOnPurpose();
  if (mode == "abort") std::abort();
  if (mode == "terminate") ThrowThroughNoexcept();
  if (mode == "freeze") {
    StartFreezeWatchdog(200);
    QTimer::singleShot(0, [] {
      BlockOnPurpose();
      QCoreApplication::quit();
    });
    const int rc = QCoreApplication::exec();
    StopFreezeWatchdog();
    UninstallCrashReporter();
    return rc;
  }
  return 3;
}
