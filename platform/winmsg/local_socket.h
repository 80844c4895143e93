#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <sys/types.h>

/// Local sockets in the user's private folder: the transport of the window
/// messages between processes and of the named pipes. Every socket of ours
/// lives in one folder that only the user can enter, and every connection's
/// peer is checked by the kernel's credentials, so only the same user's
/// processes ever talk to each other. Any thread.

/// A point in time after which a blocking call gives up; kNoDeadline waits
/// without limit.
using TDeadline = std::chrono::steady_clock::time_point;
inline constexpr TDeadline kNoDeadline = TDeadline::max();
[[nodiscard]] TDeadline DeadlineAfterMs(unsigned timeoutMs);

/// The credentials of a peer as the kernel recorded them when it connected
/// (or, for the connecting side, when the server started listening).
struct TPeerCred {
  pid_t Pid = 0;
  uid_t Uid = uid_t(-1);
  gid_t Gid = gid_t(-1);
};

/// "$XDG_RUNTIME_DIR/kestrova-winmsg", else "<temp>/kestrova-winmsg-<uid>",
/// created with mode 0700. An existing folder is used only when it is a real
/// folder (not a link) owned by this user with no rights for group or
/// others; otherwise the result is empty and error says why.
[[nodiscard]] QString PrivateSocketFolder(QString* error = nullptr);

/// The socket named name in the private folder; empty when there is no
/// usable folder or the path does not fit a socket address.
[[nodiscard]] QString PrivateSocketPath(const QString& name);

/// The kernel's credentials of the peer of a connected socket.
[[nodiscard]] bool ReadPeerCred(int fd, TPeerCred& cred);

/// The same-user rule: the peer runs under ourUid and, when expectedPid is
/// not 0, is that process.
[[nodiscard]] bool IsPeerAllowed(const TPeerCred& cred, uid_t ourUid, pid_t expectedPid = 0);

/// Binds and listens on path (a stale socket there is removed first), mode
/// 0600, non-blocking and close-on-exec. Returns the descriptor, or -1 with
/// errno set.
[[nodiscard]] int ListenLocal(const QString& path);

/// Accepts one pending connection (non-blocking, close-on-exec); -1 with
/// errno EAGAIN when none is waiting.
[[nodiscard]] int AcceptLocal(int listenFd);

/// Connects to path until deadline (a full backlog is retried). On success
/// returns a non-blocking, close-on-exec descriptor whose peer passed
/// IsPeerAllowed(cred, geteuid(), expectedPid); -1 with errno otherwise
/// (EPERM for a refused peer).
[[nodiscard]] int ConnectLocal(const QString& path, TDeadline deadline, pid_t expectedPid = 0);

/// Writes all n bytes of data to the non-blocking fd before deadline. False
/// on error, on a closed peer or when time ran out (the stream is then
/// unusable).
[[nodiscard]] bool WriteAll(int fd, const char* data, size_t n, TDeadline deadline);

/// Waits until fd is readable, wakeFd (when >= 0) is readable, or the
/// deadline passes. 1 fd readable, 2 woken, 0 time-out, -1 error.
[[nodiscard]] int WaitReadable(int fd, int wakeFd, TDeadline deadline);
