// The lock two processes writing one track share. An flock belongs to one
// open of the file, so it stays while other descriptors of the file come
// and go (a POSIX record lock would be dropped by the first close), and it
// goes with the process when that is killed. Its limit is the inode: a
// write that renames a new file over the track leaves the lock on the old
// one, so a waiter checks that the name still leads to the file it locked,
// and the writer locks the new file before it stores the rows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/file_replace.h"
#include "store/TagEdit.h"

namespace {

struct THeld {
  dev_t Dev;
  ino_t Ino;
  int Fd;
};

// What this process holds; only touched under TagEditLock.
std::vector<THeld> GHeld;
int GDepth = 0;
std::atomic<int> GWaitMs{5000};

bool IsHeld(const struct stat& st) {
  for (const THeld& h : GHeld)
    if (h.Dev == st.st_dev && h.Ino == st.st_ino) return true;
  return false;
}

enum class TTake { WasHeld, Held, Busy, None };

/// Locks the file path leads to; waited tells whether another holder made
/// this wait. WasHeld: this process held it already. None: no lock can be
/// had (no such file, none it may open, a file system without locks).
TTake Take(const QByteArray& path, int waitMs, bool& waited) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  waited = false;
  for (;;) {
    struct stat st {};
    int fd = OpenRegularFile(path.constData(), O_RDONLY, &st);
    if (fd < 0) return TTake::None;
    if (IsHeld(st)) {
      ::close(fd);
      return TTake::WasHeld;
    }
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      const int e = errno;
      if (e == EINTR) continue;
      if (e == EWOULDBLOCK) {
        waited = true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
          ::close(fd);
          return TTake::Busy;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
        continue;
      }
      // A network file system may lock only a file open for writing.
      const int rw = e == EBADF ? OpenRegularFile(path.constData(), O_RDWR) : -1;
      struct stat rwSt {};
      if (rw >= 0 && ::fstat(rw, &rwSt) == 0 && rwSt.st_dev == st.st_dev && rwSt.st_ino == st.st_ino) {
        ::close(fd);
        fd = rw;
        continue;
      }
      if (rw >= 0) ::close(rw);
      ::close(fd);
      return TTake::None;
    }
    struct stat now {};
    if (::stat(path.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      // No writer of ours holds a record of the file now; a held one is
      // another program putting a killed write back, which ends soon.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (!SettleUndoRecords(path.toStdString(), int(std::max<int64_t>(0, left.count())))) {
        ::close(fd);
        return TTake::Busy;
      }
      GHeld.push_back({st.st_dev, st.st_ino, fd});
      return TTake::Held;
    }
    // The writer before put a new file in its place while this waited.
    ::close(fd);
  }
}

}  // namespace

int TrackWriteLockWaitMs() { return GWaitMs.load(); }

void SetTrackWriteLockWaitMs(int ms) { GWaitMs.store(std::max(0, ms)); }

TTrackWriteLock::TTrackWriteLock(const QString& FN, int waitMs) : FTagLock(TagEditLock()) {
  ++GDepth;
  bool waited = false;
  if (waitMs < 0) waitMs = GWaitMs.load();
  if (Take(QFile::encodeName(FN), waitMs, waited) == TTake::Busy)
    FError = QStringLiteral("Cannot write \"%1\": another program has been writing it for %2 s; nothing was changed.")
                 .arg(FN)
                 .arg(waitMs / 1000.0, 0, 'g', 3);
}

TTrackWriteLock::~TTrackWriteLock() {
  if (--GDepth > 0) return;
  for (const THeld& h : GHeld) ::close(h.Fd);
  GHeld.clear();
}

TTrackWriteLock::TFollow TTrackWriteLock::Follow(const QString& FN) {
  std::lock_guard lock(TagEditLock());
  if (GDepth == 0) return TFollow::Same;
  bool waited = false;
  switch (Take(QFile::encodeName(FN), GWaitMs.load(), waited)) {
    case TTake::WasHeld:
    case TTake::None:
      return TFollow::Same;
    case TTake::Held:
      return waited ? TFollow::Overtaken : TFollow::Replaced;
    case TTake::Busy:
      break;
  }
  return TFollow::Overtaken;
}
