#include "platform/crash_report.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <execinfo.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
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

/// "0x" and v in lower-case hexadecimal, into out (at least 19 bytes).
void FormatHex(char* out, uintptr_t v) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  *out++ = '0';
  *out++ = 'x';
  while (n) *out++ = tmp[--n];
  *out = 0;
}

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
    char tmp[24];
    FormatHex(tmp, v);
    Add(tmp);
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

// ---- naming the frames ----
//
// The frames are named from the build's debug information by addr2line,
// started for each module of the backtrace. Only calls that are safe in a
// signal handler are made for it: clone and execve, pipe, poll, read,
// waitpid, kill; the arguments are built in fixed buffers. The child runs on
// a stack of its own until it execs (as posix_spawn's does): vfork's child
// would share the crashed thread's stack, which the sanitizers' vfork
// cannot do from a signal handler.

char gSymbolizer[512];  // addr2line's path, found at install; empty: none
char gSelfExe[512];     // the program's own file (the loader names it "")
std::atomic<bool> gSymbolizing{false};

struct TFrameName {
  const char* Module = nullptr;  // the file the frame's code is in
  uintptr_t Offset = 0;          // its address as the file has it
  size_t Text = 0, Length = 0;   // its name and line in gNameText; 0: none
};
TFrameName gNames[kMaxFrames];
char gNameText[32 * 1024];
size_t gNameTextLen = 0;
char gAddrArgs[kMaxFrames][24];
char* gArgv[kMaxFrames + 9];
char gReadBuf[16 * 1024];
char gEnvLocale[] = "LC_ALL=C";
char* gEnv[] = {gEnvLocale, nullptr};
alignas(16) char gChildStack[32 * 1024];

// The symbolizer's child, in the parent's memory until execve: output to
// the pipe's end in out, errors to nowhere.
int SymbolizerChild(void* out) {
  dup2(*static_cast<int*>(out), STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDERR_FILENO);
  execve(gSymbolizer, gArgv, gEnv);
  _exit(127);
}

bool StartsWith(const char* s, size_t n, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= n || s[i] != prefix[i]) return false;
  return true;
}

int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// addr2line's answer for one module: a line "0x<address>: <name> at
// <file>:<line>" for each address, each inlined caller on a line of its
// own after it. Appends each frame's lines to gNameText.
void ReadNames(int fd, pid_t child, const int* frames, int count, int64_t deadline) {
  size_t used = 0;
  int current = -1;  // the frame whose lines are being read
  bool done = false;
  while (!done) {
    const int64_t left = deadline - MonotonicMs();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) {
      kill(child, SIGKILL);
      break;
    }
    const ssize_t got = read(fd, gReadBuf + used, sizeof gReadBuf - used);
    if (got <= 0) done = true;
    else used += size_t(got);
    // Whole lines only, the rest waits for more.
    size_t start = 0;
    for (size_t i = 0; i < used; ++i) {
      if (gReadBuf[i] != '\n' && !(done && i + 1 == used)) continue;
      const char* line = gReadBuf + start;
      size_t n = i - start + (gReadBuf[i] == '\n' ? 0 : 1);
      start = i + 1;
      if (StartsWith(line, n, "0x")) {
        if (++current >= count) {
          kill(child, SIGKILL);
          return;
        }
        const char* colon = line;
        while (colon < line + n && *colon != ':') ++colon;
        if (colon + 2 > line + n) continue;
        n -= size_t(colon + 2 - line);
        line = colon + 2;
        if (StartsWith(line, n, "??")) continue;  // nothing known: the loader's name stays
        gNames[frames[current]].Text = gNameTextLen;
      } else if (current < 0 || current >= count || gNames[frames[current]].Length == 0) {
        continue;
      }
      // A function known only from the symbol table has no file and line.
      static const char kNoLine[] = " at ??:?";
      const size_t noLine = sizeof kNoLine - 1;
      if (n >= noLine && StartsWith(line + n - noLine, noLine, kNoLine)) n -= noLine;
      TFrameName& f = gNames[frames[current]];
      if (f.Length != 0 && gNameTextLen < sizeof gNameText) gNameText[gNameTextLen++] = '\n';
      for (size_t k = 0; k < n && gNameTextLen < sizeof gNameText; ++k) gNameText[gNameTextLen++] = line[k];
      f.Length = gNameTextLen - f.Text;
    }
    for (size_t k = start; k < used; ++k) gReadBuf[k - start] = gReadBuf[k];
    used -= start;
    if (used == sizeof gReadBuf) used = 0;  // a line past any sense: dropped
  }
}

// Names every frame that addr2line can name within a few seconds in all.
void NameFrames(void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    gNames[i] = TFrameName();
    // A caller's frame holds a return address, which lies past the end of
    // a function whose last instruction calls something that never returns;
    // look up the call instead.
    const auto* lookup = static_cast<const char*>(frames[i]) - (i > 0 ? 1 : 0);
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(lookup, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) continue;
    gNames[i].Module = map->l_name && map->l_name[0] ? map->l_name : (gSelfExe[0] ? gSelfExe : nullptr);
    gNames[i].Offset = reinterpret_cast<uintptr_t>(lookup) - map->l_addr;
  }
  gNameTextLen = 0;
  if (!gSymbolizer[0] || gSymbolizing.exchange(true)) return;
  const int64_t deadline = MonotonicMs() + 8000;
  bool asked[kMaxFrames] = {};
  for (int i = 0; i < count && MonotonicMs() < deadline; ++i) {
    if (asked[i] || !gNames[i].Module) continue;
    // Every frame of this module, in one run.
    int group[kMaxFrames];
    int n = 0;
    int argc = 0;
    gArgv[argc++] = gSymbolizer;
    for (const char* flag : {"-f", "-C", "-i", "-p", "-a", "-e"}) gArgv[argc++] = const_cast<char*>(flag);
    gArgv[argc++] = const_cast<char*>(gNames[i].Module);
    for (int j = i; j < count; ++j) {
      if (asked[j] || !gNames[j].Module || std::strcmp(gNames[j].Module, gNames[i].Module) != 0) continue;
      asked[j] = true;
      FormatHex(gAddrArgs[n], gNames[j].Offset);
      gArgv[argc++] = gAddrArgs[n];
      group[n++] = j;
    }
    gArgv[argc] = nullptr;
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t child =
        clone(SymbolizerChild, gChildStack + sizeof gChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &fds[1]);
    close(fds[1]);
    if (child > 0) {
      ReadNames(fds[0], child, group, n, deadline);
      int status = 0;
      waitpid(child, &status, 0);
    }
    close(fds[0]);
  }
  gSymbolizing.store(false);
}

// dladdr is not on the list of async-signal-safe calls, but it only reads
// the loader's tables; a report with names is worth that small risk.
void AddFrames(TTextBuf& b, void* const* frames, int count) {
  NameFrames(frames, count);
  b.Add("\n\nBacktrace:\n");
  for (int i = 0; i < count; ++i) {
    b.Add(" #");
    b.AddDec(i, 2);
    b.AddChar(' ');
    b.AddHex(reinterpret_cast<uintptr_t>(frames[i]));
    const TFrameName& name = gNames[i];
    if (name.Length > 0) {
      // "function at file:line", each inlined caller on a line below.
      b.AddChar(' ');
      for (size_t k = 0; k < name.Length; ++k) {
        const char c = gNameText[name.Text + k];
        if (c == '\n') b.Add("\n    ");
        else b.AddChar(c);
      }
      b.Add(" [");
      b.Add(name.Module);
      b.AddChar(']');
      b.AddChar('\n');
      continue;
    }
    Dl_info info;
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
    const int64_t stalled = MonotonicMs() - gLastBeatMs.load();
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

// addr2line on the PATH, and the program's own file.
void FindSymbolizer() {
  gSymbolizer[0] = 0;
  const ssize_t n = readlink("/proc/self/exe", gSelfExe, sizeof gSelfExe - 1);
  gSelfExe[n > 0 ? n : 0] = 0;
  const char* path = getenv("PATH");
  if (!path || !*path) path = "/usr/bin:/bin";
  for (const char* p = path; *p;) {
    const char* end = std::strchr(p, ':');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    static const char kName[] = "/addr2line";
    if (len > 0 && len + sizeof kName < sizeof gSymbolizer) {
      std::memcpy(gSymbolizer, p, len);
      std::memcpy(gSymbolizer + len, kName, sizeof kName);
      if (access(gSymbolizer, X_OK) == 0) return;
    }
    if (!end) break;
    p = end + 1;
  }
  gSymbolizer[0] = 0;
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
  FindSymbolizer();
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
  gLastBeatMs.store(MonotonicMs());
  gBeatTimer = new QTimer;
  gBeatTimer->setInterval(std::max(10, timeoutMs / 4));
  QObject::connect(gBeatTimer, &QTimer::timeout, [] { gLastBeatMs.store(MonotonicMs()); });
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
