#include "platform/crash_report.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr size_t kReportBytes = 64 * 1024;

std::atomic<TCrashReportWriter> gWriter{nullptr};
std::atomic<bool> gInHandler{false};
char gProgramName[128] = "Program";
long gUtcOffsetSec = 0;
struct sigaction gOldActions[std::size(kFatalSignals)];
bool gInstalled = false;
// The alternate stack lets a stack overflow still be reported.
alignas(16) char gAltStack[64 * 1024];
char gCrashText[kReportBytes];
char gFreezeText[kReportBytes];

/// Appends to a fixed buffer without allocating; what does not fit is cut.
class TTextBuf {
public:
  explicit TTextBuf(char* data) : FData(data) {}
  void Add(const char* s) {
    while (*s && FLen < kReportBytes - 1) FData[FLen++] = *s++;
  }
  void AddDec(long long v, int width = 0) {
    char tmp[24];
    int n = 0;
    const bool negative = v < 0;
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      tmp[n++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    while (n < width) tmp[n++] = '0';
    if (negative) Add("-");
    while (n) AddChar(tmp[--n]);
  }
  void AddHex(uintptr_t v) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    Add("0x");
    while (n) AddChar(tmp[--n]);
  }
  void AddChar(char c) {
    if (FLen < kReportBytes - 1) FData[FLen++] = c;
  }
  [[nodiscard]] size_t Length() const { return FLen; }

private:
  char* FData;
  size_t FLen = 0;
};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void AddTime(TTextBuf& b) {
  const TCrashTime t = CrashLocalTime();
  b.AddDec(t.Year, 4);
  b.AddChar('-');
  b.AddDec(t.Month, 2);
  b.AddChar('-');
  b.AddDec(t.Day, 2);
  b.AddChar(' ');
  b.AddDec(t.Hour, 2);
  b.AddChar(':');
  b.AddDec(t.Minute, 2);
  b.AddChar(':');
  b.AddDec(t.Second, 2);
}

void AddHeader(TTextBuf& b, const char* reason) {
  b.Add(gProgramName);
  b.Add(" report\nTime: ");
  AddTime(b);
  b.Add("\nProcess: ");
  b.AddDec(getpid());
  b.Add("\nReason: ");
  b.Add(reason);
}

// dladdr is not on the list of async-signal-safe calls, but it only reads
// the loader's tables; a report with names is worth that small risk.
void AddFrames(TTextBuf& b, void* const* frames, int count) {
  b.Add("\n\nBacktrace:\n");
  for (int i = 0; i < count; ++i) {
    b.Add(" #");
    b.AddDec(i, 2);
    b.AddChar(' ');
    b.AddHex(reinterpret_cast<uintptr_t>(frames[i]));
    Dl_info info;
    // A caller's frame holds a return address, which lies past the end of
    // a function whose last instruction calls something that never returns;
    // look up the call instead.
    const auto* lookup = static_cast<const char*>(frames[i]) - (i > 0 ? 1 : 0);
    if (dladdr(lookup, &info) && info.dli_fname) {
      b.AddChar(' ');
      b.Add(info.dli_fname);
      b.AddChar('(');
      if (info.dli_sname) {
        b.Add(info.dli_sname);
        b.Add("+");
        b.AddHex(reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_saddr));
      } else {
        b.Add("+");
        b.AddHex(reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_fbase));
      }
      b.AddChar(')');
    }
    b.AddChar('\n');
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const TCrashReportWriter writer = gWriter.load();
  if (writer && !gInHandler.exchange(true)) {
    TTextBuf b(gCrashText);
    AddHeader(b, "fatal signal ");
    b.AddDec(sig);
    b.Add(" (");
    b.Add(SignalName(sig));
    b.Add(")");
    if (info && info->si_code <= 0) {
      // Sent, not raised by a fault: the address means nothing.
      if (info->si_pid != getpid()) {
        b.Add(", sent by process ");
        b.AddDec(info->si_pid);
      }
    } else if (sig != SIGABRT && info) {
      b.Add(", address ");
      b.AddHex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    void* frames[kMaxFrames];
    AddFrames(b, frames, backtrace(frames, kMaxFrames));
    writer(gCrashText, b.Length());
  }
  // Die of the same signal, with the default action.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// ---- the freeze watchdog ----

std::mutex gWatchLock;  // guards the thread's start and stop
std::condition_variable gWatchWake;
bool gWatchStop = false;
std::thread gWatchThread;
QTimer* gBeatTimer = nullptr;  // main thread
pthread_t gWatchedThread;
std::atomic<int64_t> gLastBeatMs{0};
// The watched thread's frames, taken in its own signal handler.
void* gSampleFrames[kMaxFrames];
std::atomic<int> gSampleCount{-1};

int SampleSignal() { return SIGRTMIN + 4; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void OnSample(int) { gSampleCount.store(backtrace(gSampleFrames, kMaxFrames)); }

void ReportFreeze(int64_t stalledMs) {
  const TCrashReportWriter writer = gWriter.load();
  if (!writer) return;
  gSampleCount.store(-1);
  int count = -1;
  if (pthread_kill(gWatchedThread, SampleSignal()) == 0) {
    for (int i = 0; i < 100 && (count = gSampleCount.load()) < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TTextBuf b(gFreezeText);
  AddHeader(b, "main thread not responding for ");
  b.AddDec(stalledMs);
  b.Add(" ms");
  if (count >= 0) {
    AddFrames(b, gSampleFrames, count);
  } else {
    b.Add("\n\nBacktrace: not available\n");
  }
  writer(gFreezeText, b.Length());
}

void WatchLoop(int timeoutMs) {
  const auto step = std::chrono::milliseconds(std::max(10, timeoutMs / 4));
  bool reported = false;
  std::unique_lock<std::mutex> lock(gWatchLock);
  while (!gWatchWake.wait_for(lock, step, [] { return gWatchStop; })) {
    const int64_t stalled = NowMs() - gLastBeatMs.load();
    if (stalled < timeoutMs) {
      reported = false;
    } else if (!reported) {
      reported = true;
      lock.unlock();
      ReportFreeze(stalled);
      lock.lock();
    }
  }
}

}  // namespace

TCrashTime CrashLocalTime() {
  const long long local = static_cast<long long>(time(nullptr)) + gUtcOffsetSec;
  long long days = local / 86400;
  long long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  TCrashTime t;
  t.Day = int(doy - (153 * mp + 2) / 5 + 1);
  t.Month = int(mp < 10 ? mp + 3 : mp - 9);
  t.Year = int(yoe + era * 400 + (t.Month <= 2 ? 1 : 0));
  t.Hour = int(secs / 3600);
  t.Minute = int(secs / 60 % 60);
  t.Second = int(secs % 60);
  return t;
}

void InstallCrashReporter(TCrashReportWriter writer, const char* programName) {
  std::strncpy(gProgramName, programName ? programName : "Program", sizeof gProgramName - 1);
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) gUtcOffsetSec = local.tm_gmtoff;
  // The first backtrace loads the unwinder; the handler must not be the first.
  void* frames[4];
  (void)backtrace(frames, 4);
  gWriter.store(writer);
  gInHandler.store(false);
  if (gInstalled) return;
  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &sa, &gOldActions[i]);
  gInstalled = true;
}

void UninstallCrashReporter() {
  gWriter.store(nullptr);
  if (!gInstalled) return;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &gOldActions[i], nullptr);
  gInstalled = false;
}

void StartFreezeWatchdog(int timeoutMs) {
  StopFreezeWatchdog();
  gWatchedThread = pthread_self();
  struct sigaction sa{};
  sa.sa_handler = OnSample;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SampleSignal(), &sa, nullptr);
  gLastBeatMs.store(NowMs());
  gBeatTimer = new QTimer;
  gBeatTimer->setInterval(std::max(10, timeoutMs / 4));
  QObject::connect(gBeatTimer, &QTimer::timeout, [] { gLastBeatMs.store(NowMs()); });
  gBeatTimer->start();
  std::lock_guard<std::mutex> g(gWatchLock);
  gWatchStop = false;
  gWatchThread = std::thread(WatchLoop, timeoutMs);
}

void StopFreezeWatchdog() {
  {
    std::lock_guard<std::mutex> g(gWatchLock);
    gWatchStop = true;
  }
  gWatchWake.notify_all();
  if (gWatchThread.joinable()) gWatchThread.join();
  delete gBeatTimer;
  gBeatTimer = nullptr;
}
