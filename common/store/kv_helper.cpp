/*
 * Runs the tag helper as a child process. It puts the hidden window's handle into the helper's
 * command line, learns the helper's window by searching or from the helper's announce message,
 * pings the window, and kills and restarts the helper with a minimum gap between starts. The
 * atomics FHelperWnd and FHelperPid are shared with the main thread, where announces arrive.
 * CheckProcess always calls Terminate before it spawns again.
 */
#include "store/kv_helper.h"

#include <signal.h>
#include <thread>
#include <time.h>

int64_t HelperTickMs() {
  timespec ts{};
  // CLOCK_BOOTTIME keeps counting through suspend and ignores changes to the wall clock.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

THelperProcess::THelperProcess(const QStringList& cmdLine, bool waitForWindow, THelperTimings timings)
    : FWaitForWindow(waitForWindow), FTimings(std::move(timings)) {
  FHiddenWnd = std::make_unique<TWinMsgEndpoint>(QStringLiteral("THelperProcessWnd"),
                                                 [this](TMessage& m) { HiddenWndProc(m); });
  const QString wnd = QString::number(FHiddenWnd->Handle());
  // Each argument is a copy, so cmdLine stays unchanged; every placeholder in an argument is
  // replaced.
  for (QString arg : cmdLine) FCmdLine.append(arg.replace(QLatin1String(kHelperWndPlaceholder), wnd));
}

THelperProcess::~THelperProcess() {
  // The hidden window goes first: the helper sees its owner gone and ends.
  FHiddenWnd.reset();
  FHelperProcess.Close();
}

HWND THelperProcess::Wnd() const { return FHiddenWnd->Handle(); }

void THelperProcess::HiddenWndProc(TMessage& m) {
  if (m.Msg == WM_COPYDATA) {
    if (CopyDataCallback) CopyDataCallback(m);
    // Answers 1 whether or not a callback is set.
    m.Result = 1;
  } else if (m.Msg == kHelperAnnounce) {
    // Only the helper we started may name its window, and only its own.
    const pid_t helper = FHelperPid.load();
    // A wParam outside the positive 32-bit range becomes 0, which then fails the owner check.
    const HWND wnd = m.WParam > 0 && m.WParam <= 0x7FFFFFFF ? HWND(m.WParam) : 0;
    if (helper == 0 || m.SenderPid != helper || GetWindowProcessId(wnd) != helper) return;
    FHelperWnd = wnd;
    if (InitCallback) InitCallback(this);
  }
}

void THelperProcess::Terminate() {
  // Clearing the pid first makes HiddenWndProc ignore announces from the dying helper.
  FHelperWnd = 0;
  FHelperPid = 0;
  if (FHelperProcess.IsValid()) {
    kill(FHelperProcess.Pid(), SIGKILL);
    // Waiting reaps the killed child before its handle is dropped.
    FHelperProcess.WaitForExit();
    FHelperProcess = TProcessHandle();
  }
}

bool THelperProcess::FindHelperWindow(pid_t pid) {
  // "Idle" here: the started helper has registered a window at all.
  const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimings.IdleWaitMs);
  bool idle = false;
  for (;;) {
    for (const TWindowInfo& w : EnumWindows())
      if (w.Pid == pid) idle = true;
    if (idle || std::chrono::steady_clock::now() >= idleUntil) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!idle) return false;
  // Up to LookTries searches LookGapMs apart, 11 x 100 ms by default.
  for (int i = 0; i < FTimings.LookTries; ++i) {
    const QList<TWindowInfo> found = FindWindowsOfClass(QLatin1String(kHelperWindowClass), pid);
    if (!found.isEmpty()) {
      FHelperWnd = found.first().Handle;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.LookGapMs));
  }
  return false;
}

bool THelperProcess::CheckProcess() {
  if (const HWND wnd = FHelperWnd.load()) {
    LRESULT answer = 0;
    if (SendMessageTimeout(wnd, kHelperPing, 0, 0, SMTO_BLOCK | SMTO_ERRORONEXIT, FTimings.PingMs, &answer) &&
        answer == kHelperAlive)
      return true;
  }
  const int64_t now = FTimings.Tick ? FTimings.Tick() : HelperTickMs();
  // FHelperLaunched starts at 0, so at an uptime of 3000 ms with a gap of 5000 the first call
  // starts nothing.
  if (now - FHelperLaunched <= FTimings.RestartGapMs) return false;

  Terminate();
  bool result = false;
  TProcessHandle process;
  if (SpawnProcess(FCmdLine, process) == 0) {
    FHelperPid = process.Pid();
    FHelperProcess = std::move(process);
    // Without FWaitForWindow the result stays false, and the window is learned from the announce.
    if (FWaitForWindow) result = FindHelperWindow(FHelperProcess.Pid());
  }
  // Set even when the spawn fails, so a failed start is retried only after the gap too.
  FHelperLaunched = now;
  return result;
}
