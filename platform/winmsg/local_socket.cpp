/*
 * Low-level helpers over Unix-domain stream sockets in a per-user folder. CheckFolder vets or
 * creates the folder, and FillAddress turns a path into a socket address or rejects it.
 * ListenLocal, AcceptLocal and ConnectLocal open non-blocking, close-on-exec descriptors, and the
 * connecting side checks the peer's kernel credentials before handing its descriptor over.
 * WriteAll and WaitReadable loop on poll with a steady-clock deadline, which PollMs converts into
 * each poll's timeout.
 */
#include "platform/winmsg/local_socket.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The path must be non-empty and shorter than sun_path, so the zeroed buffer keeps a terminating
// NUL; on Linux, with 108 bytes, a 108-byte path is rejected.
bool FillAddress(const QString& path, sockaddr_un& addr) {
  const QByteArray encoded = QFile::encodeName(path);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
  return true;
}

// -1 makes poll wait without limit, and 0 means the deadline has passed. The cap of one day keeps
// the value in an int.
int PollMs(TDeadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Round up so a wait never ends a fraction of a millisecond early.
  return int(std::min<long long>(left.count() + 1, 24LL * 3600 * 1000));
}

/// Makes sure folder is a private folder of ours, creating it when missing.
bool CheckFolder(const QByteArray& folder, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = QString::fromLocal8Bit(folder) + QStringLiteral(": ") + why;
    return false;
  };
  // EEXIST is accepted so that an existing folder can be checked below.
  if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
  struct stat st{};
  // lstat does not follow links, so a symbolic link fails the S_ISDIR test.
  if (lstat(folder.constData(), &st) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(QStringLiteral("not a folder"));
  if (st.st_uid != geteuid()) return fail(QStringLiteral("owned by another user"));
  // Any group or other permission bit rejects the folder.
  if ((st.st_mode & 077) != 0) return fail(QStringLiteral("open to other users"));
  return true;
}

}  // namespace

TDeadline DeadlineAfterMs(unsigned timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

QString PrivateSocketFolder(QString* error) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  QByteArray folder;
  if (!runtime.isEmpty())
    folder = runtime + "/kestrova-winmsg";
  else
    folder = QFile::encodeName(QDir::tempPath()) + "/kestrova-winmsg-" + QByteArray::number(geteuid());
  if (!CheckFolder(folder, error)) return {};
  return QFile::decodeName(folder);
}

QString PrivateSocketPath(const QString& name) {
  const QString folder = PrivateSocketFolder();
  // A name containing '/' is refused so the socket stays directly in the private folder.
  if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) return {};
  const QString path = folder + QLatin1Char('/') + name;
  sockaddr_un addr;
  // FillAddress only tests here that the full path fits a socket address.
  return FillAddress(path, addr) ? path : QString();
}

bool ReadPeerCred(int fd, TPeerCred& cred) {
  ucred raw{};
  socklen_t len = sizeof raw;
  // A short or oversized answer is treated as failure.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &raw, &len) != 0 || len != sizeof raw) return false;
  cred.Pid = raw.pid;
  cred.Uid = raw.uid;
  cred.Gid = raw.gid;
  return true;
}

bool IsPeerAllowed(const TPeerCred& cred, uid_t ourUid, pid_t expectedPid) {
  // A pid of 0 or less means no credentials were recorded, and is refused.
  if (cred.Pid <= 0 || cred.Uid != ourUid) return false;
  return expectedPid == 0 || cred.Pid == expectedPid;
}

int ListenLocal(const QString& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Removes whatever file is at the path so bind does not fail with EADDRINUSE.
  unlink(addr.sun_path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(addr.sun_path, 0600) != 0 ||
      listen(fd, 64) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int AcceptLocal(int listenFd) { return accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

int ConnectLocal(const QString& path, TDeadline deadline, pid_t expectedPid) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Each try opens a fresh socket and closes the failed one.
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      TPeerCred cred;
      // A peer of another user or another pid is refused even though the connection succeeded.
      if (!ReadPeerCred(fd, cred) || !IsPeerAllowed(cred, geteuid(), expectedPid)) {
        close(fd);
        errno = EPERM;
        return -1;
      }
      return fd;
    }
    const int err = errno;
    close(fd);
    // A non-blocking local connect reports a full backlog as EAGAIN.
    if (err != EAGAIN || PollMs(deadline) == 0) {
      errno = err == EAGAIN ? ETIMEDOUT : err;
      return -1;
    }
    // A 1 ms pause between tries keeps the retry loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WriteAll(int fd, const char* data, size_t n, TDeadline deadline) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    const ssize_t done = send(fd, data, n, MSG_NOSIGNAL);
    if (done > 0) {
      data += done;
      n -= size_t(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    // A send of 0 bytes or EAGAIN falls through to waiting for the socket to become writable.
    if (done < 0 && errno != EAGAIN) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ms = PollMs(deadline);
    if (ms == 0) return false;
    const int r = poll(&p, 1, ms);
    // A poll time-out loops back, and the next PollMs returns 0, which ends the write.
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

int WaitReadable(int fd, int wakeFd, TDeadline deadline) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ms = PollMs(deadline);
    if (ms == 0) return 0;
    // With no wake descriptor, only fd is polled.
    const int r = poll(p, wakeFd >= 0 ? 2 : 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      // A time-out that comes before the deadline, for example from the one-day cap, waits again.
      if (PollMs(deadline) == 0) return 0;
      continue;
    }
    // A wake takes priority when both descriptors are ready at once.
    if (wakeFd >= 0 && p[1].revents) return 2;
    return 1;
  }
}
