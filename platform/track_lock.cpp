#include "platform/track_lock.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "platform/file_replace.h"

namespace {

struct TEntry {
  int Id;
  dev_t Dev;
  ino_t Ino;
  pid_t Process;          // a child forked while this was held holds nothing of it
  std::thread::id Owner;  // the only thread that takes or lets go of this hold
  int Fd;                 // the open that holds the flock
  bool Exclusive;
  int Count;              // takes not yet let go
  std::string Path;       // the name it was taken by; empty once a write of ours moved a new file there
  bool Link;              // that name is a symbolic link
  bool ReadOnly;          // Fd is open for reading only
};

// Thread safety: Mutex guards Entries and NextId. An entry is found only by
// its owner thread, and a list keeps it in place while others come and go.
struct TTable {
  std::mutex Mutex;
  std::list<TEntry> Entries;
  int NextId = 1;
  std::atomic<bool> ByRequester{false};
  std::atomic<TTrackLockWaitHook> WaitHook{nullptr};

  TEntry* Find(const struct stat& st, pid_t process, std::thread::id owner) {
    for (TEntry& e : Entries)
      if (e.Dev == st.st_dev && e.Ino == st.st_ino && e.Process == process && e.Owner == owner) return &e;
    return nullptr;
  }
  /// The owner's hold taken by the name path; holdsAny tells whether it has any.
  TEntry* ByName(const std::string& path, pid_t process, std::thread::id owner, bool& holdsAny) {
    holdsAny = false;
    for (TEntry& e : Entries) {
      if (e.Process != process || e.Owner != owner) continue;
      holdsAny = true;
      if (!e.Path.empty() && e.Path == path) return &e;
    }
    return nullptr;
  }
  TEntry* ById(int id) {
    for (TEntry& e : Entries)
      if (e.Id == id) return &e;
    return nullptr;
  }
};

}  // namespace

// The process's one table. Our programs export this function, so the copy
// of this unit inside the tag library they load finds theirs (dlsym below)
// and a track the store holds is held for the library too. Never freed:
// writers that end in exit handlers still let go of their locks.
extern "C" __attribute__((visibility("default"))) void* KvProcessTrackLocks() {
  static TTable* const table = new TTable;
  return table;
}

namespace {

TTable& Table() {
  static TTable* const table = [] {
    using TShared = void* (*)();
    if (auto shared = reinterpret_cast<TShared>(::dlsym(RTLD_DEFAULT, "KvProcessTrackLocks")))
      return static_cast<TTable*>(shared());
    return static_cast<TTable*>(KvProcessTrackLocks());
  }();
  return *table;
}

using TClock = std::chrono::steady_clock;

// This process's id, asked of the system once: every take needs it. A
// forked child asks again.
std::atomic<pid_t> GPid{0};

pid_t ProcessId() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { GPid.store(0); }); });
  pid_t pid = GPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    GPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

/// Sleeps a little longer each time until the deadline; false once it has passed.
class TBackoff {
public:
  /// maxPause: a reader looks often, since a writer that writes again at
  /// once leaves it a short gap; a writer a little less often, but readers
  /// that read again at once leave it short gaps too (a shared hold is
  /// granted whoever waits for an exclusive one).
  TBackoff(TClock::time_point deadline, bool* waited, std::chrono::milliseconds maxPause)
      : FDeadline(deadline), FWaited(waited), FMaxPause(maxPause) {}
  bool Wait() {
    if (!FWaitedOnce) {
      FWaitedOnce = true;
      if (const TTrackLockWaitHook hook = Table().WaitHook.load()) hook();
    }
    if (FWaited) *FWaited = true;
    const TClock::time_point now = TClock::now();
    if (now >= FDeadline) return false;
    std::this_thread::sleep_for(std::min<TClock::duration>(FPause, FDeadline - now));
    FPause = std::min(FPause * 2, FMaxPause);
    return true;
  }
  int LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now());
    return int(std::max<int64_t>(0, left.count()));
  }

private:
  TClock::time_point FDeadline;
  bool* FWaited;
  bool FWaitedOnce = false;
  std::chrono::milliseconds FMaxPause;
  std::chrono::milliseconds FPause{1};
};

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// flock of op (LOCK_SH or LOCK_EX) on fd until the backoff ends; 0,
/// EWOULDBLOCK past the wait, or the errno of a lock the system refuses.
int LockWithin(int fd, int op, TBackoff& backoff) {
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return 0;
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) return e;
    if (!backoff.Wait()) return EWOULDBLOCK;
  }
}

}  // namespace

TTrackLockResult TTrackLock::Take(const std::string& path, TTrackLockKind kind, int waitMs, bool* waited,
                                  struct stat* at) {
  return TakeImpl(path, kind, waitMs, waited, at, true);
}

TTrackLockResult TTrackLock::TakeWhereTheNameLeads(const std::string& path, TTrackLockKind kind, int waitMs,
                                                   bool* waited) {
  return TakeImpl(path, kind, waitMs, waited, nullptr, false);
}

TTrackLockResult TTrackLock::TakeImpl(const std::string& path, TTrackLockKind kind, int waitMs, bool* waited,
                                      struct stat* at, bool byName) {
  if (waited) *waited = false;
  TTable& table = Table();
  if (table.ByRequester.load(std::memory_order_relaxed)) return lrWasHeld;
  const std::thread::id self = std::this_thread::get_id();
  const pid_t process = ProcessId();
  using std::chrono::milliseconds;
  TBackoff backoff(TClock::now() + milliseconds(std::max(0, waitMs)), waited,
                   kind == lkShared ? milliseconds(1) : milliseconds(5));
  const int op = kind == lkExclusive ? LOCK_EX : LOCK_SH;
  for (;;) {
    TEntry* held = nullptr;
    bool holdsAny = false;
    {
      // Held by this name, the name still leads to the held file: no
      // writer of ours can move another there meanwhile, and our own
      // moves forget the name (TrackLockNamesMoved).
      std::lock_guard lock(table.Mutex);
      held = table.ByName(path, process, self, holdsAny);
      if (!byName) held = nullptr;
    }
    if (!held && holdsAny) {
      // The file may be one this thread holds by another name (a link):
      // only the thread itself adds or removes its entries.
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return lrNone;
      std::lock_guard lock(table.Mutex);
      held = table.Find(st, process, self);
    }
    if (held) {
      std::lock_guard lock(table.Mutex);
      if (held->Exclusive || kind == lkShared) {
        ++held->Count;
        FTaken.push_back(held->Id);
        return lrWasHeld;
      }
    }
    if (held) {
      // This thread reads the track and now writes it. The kernel lets go
      // of the shared hold before it tries the exclusive one, and keeps
      // neither when the other fails, so the shared one is taken back.
      const int e = LockWithin(held->Fd, LOCK_EX, backoff);
      if (e == 0) {
        std::lock_guard lock(table.Mutex);
        held->Exclusive = true;
        ++held->Count;
        FTaken.push_back(held->Id);
        return lrTaken;
      }
      TBackoff again(TClock::now() + milliseconds(kTrackWriteLockWaitMs), nullptr, milliseconds(1));
      (void)LockWithin(held->Fd, LOCK_SH, again);
      return lrBusy;
    }

    // Not through OpenRegularFile: no undo record is looked for before the
    // track is held, and a FIFO must not make the open wait.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    bool isLink = false;
    int fd = ::open(path.c_str(), kFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
      isLink = true;
      fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) return lrNone;
    bool readOnly = true;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return lrNone;
    }
    int e = LockWithin(fd, op, backoff);
    if (e == EBADF) {
      // A network file system may lock only a file open for writing.
      const int rw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      struct stat rwSt {};
      if (rw >= 0 && ::fstat(rw, &rwSt) == 0 && SameInode(rwSt, opened)) {
        ::close(fd);
        fd = rw;
        readOnly = false;
        e = LockWithin(fd, op, backoff);
      } else if (rw >= 0) {
        ::close(rw);
      }
    }
    if (e != 0) {
      ::close(fd);
      return e == EWOULDBLOCK ? lrBusy : lrNone;
    }
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || !SameInode(now, opened)) {
      // The writer before put a new file in its place while this waited.
      ::close(fd);
      continue;
    }
    if (at && kind == lkShared) *at = now;
    // No writer of ours holds a record of the file now; a held one is
    // another program putting a killed write back, which ends soon.
    if (kind == lkExclusive && !SettleUndoRecords(path, backoff.LeftMs())) {
      ::close(fd);
      return lrBusy;
    }
    if (kind == lkExclusive) {
      // No writer of ours runs on the track now: the new files of one that
      // was killed go at once (they sit beside a link's target).
      char resolved[PATH_MAX];
      if (!isLink || ::realpath(path.c_str(), resolved))
        (void)RemoveLeftoverNewFiles(isLink ? std::string(resolved) : path, kLeftoverNewFileSeconds, true);
    }
    std::lock_guard lock(table.Mutex);
    const int id = table.NextId++;
    table.Entries.push_back(
        {id, opened.st_dev, opened.st_ino, process, self, fd, kind == lkExclusive, 1, path, isLink, readOnly});
    FTaken.push_back(id);
    return lrTaken;
  }
}

void TTrackLock::Release() {
  if (FTaken.empty()) return;
  TTable& table = Table();
  std::lock_guard lock(table.Mutex);
  for (auto id = FTaken.rbegin(); id != FTaken.rend(); ++id) {
    TEntry* e = table.ById(*id);
    if (!e || --e->Count > 0) continue;
    ::close(e->Fd);
    table.Entries.remove_if([&](const TEntry& x) { return x.Id == *id; });
  }
  FTaken.clear();
}

int DuplicateHeldTrack(const std::string& path, struct stat& st, bool& link) {
  TTable& table = Table();
  int fd = -1;
  {
    std::lock_guard lock(table.Mutex);
    bool holdsAny = false;
    const TEntry* held = table.ByName(path, ProcessId(), std::this_thread::get_id(), holdsAny);
    if (!held || !held->ReadOnly) return -1;
    fd = ::fcntl(held->Fd, F_DUPFD_CLOEXEC, 0);
    link = held->Link;
  }
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void TrackLockNamesMoved(const struct stat& st) {
  TTable& table = Table();
  std::lock_guard lock(table.Mutex);
  for (TEntry& e : table.Entries)
    if (e.Dev == st.st_dev && e.Ino == st.st_ino) e.Path.clear();
}

void SetTrackLocksHeldByRequester() { Table().ByRequester.store(true); }

void SetTrackLockWaitHook(TTrackLockWaitHook hook) { Table().WaitHook.store(hook); }

namespace {

std::string BusyText(const char* verb, const std::string& path, int waitMs, const char* tail) {
  // Not printf's %g: its decimal point follows the user's locale.
  std::string seconds = std::to_string(waitMs / 1000);
  if (const int ms = waitMs % 1000) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", ms);
    seconds += fraction;
    while (seconds.back() == '0') seconds.pop_back();
  }
  return std::string("Cannot ") + verb + " \"" + path + "\": another program has been writing it for " + seconds +
         " s; " + tail;
}

}  // namespace

std::string TrackBusyWriteText(const std::string& path, int waitMs) {
  return BusyText("write", path, waitMs, "nothing was changed.");
}

std::string TrackBusyReadText(const std::string& path, int waitMs) {
  return BusyText("read", path, waitMs, "the track is busy.");
}
