// Asks, from a process of its own, which of a track database's two standing
// locks process <pid> holds: the shared lock on the database file and the
// lock on the shared-memory index that tells SQLite another connection is
// open. Prints their number (0 to 2). A second process must ask: a process
// never sees its own POSIX locks as conflicts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// SQLite's unix lock bytes: the shared range above the pending byte of the
// database file, and the byte after the eight index locks of "-shm".
constexpr off_t kSharedFirst = 0x40000000 + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kShmDeadMansSwitch = 120 + 8;

bool HeldBy(const std::string& file, off_t start, off_t length, pid_t pid) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid == pid;
  ::close(fd);
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const pid_t pid = pid_t(std::atol(argv[1]));
  const std::string db = argv[2];
  const int held = int(HeldBy(db, kSharedFirst, kSharedSize, pid)) +
                   int(HeldBy(db + "-shm", kShmDeadMansSwitch, 1, pid));
  std::printf("%d\n", held);
  return 0;
}
