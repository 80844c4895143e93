/*
 * Frames data as records, each a 4-byte little-endian length followed by that many bytes, and runs
 * a listening thread that takes at most one reply per arming. A requester calls StartReceive,
 * which raises FArmGen and waits until Execute has dropped stale connections and published
 * FConnectGen; WaitForData then waits for Serve to publish FDataGen and disarms. All shared fields
 * sit under FLock and changes are signalled on FChanged, while the eventfd FWakeFd breaks the
 * thread out of its socket waits whenever arming, disarming or termination changes. Generation
 * numbers let the thread discard a reply whose arming has since been replaced.
 */
#include "store/kv_pipes.h"

#include <QFile>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/winmsg/local_socket.h"

void AppendRecord(QByteArray& out, const QByteArray& bytes) {
  char len[4];
  // The length counts payload bytes only; a 3-byte payload is prefixed 03 00 00 00.
  qToLittleEndian(uint32_t(bytes.size()), len);
  out.append(len, 4);
  out.append(bytes);
}

void AppendTextRecord(QByteArray& out, const QString& text) {
  // Raw UTF-16 code units in host byte order, as RecordText copies them back; "ab" gives length 4
  // followed by 4 bytes.
  AppendRecord(out, QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
}

bool SplitRecords(const QByteArray& data, QList<QByteArray>& records) {
  // The whole-reply limit is checked before any length is parsed.
  if (data.size() > kMaxReplyBytes) return false;
  QList<QByteArray> out;
  qsizetype pos = 0;
  while (pos < data.size()) {
    // Fewer than 4 bytes cannot hold a length, so trailing bytes fail the whole split.
    if (data.size() - pos < 4) return false;
    const uint32_t len = qFromLittleEndian<uint32_t>(data.constData() + pos);
    pos += 4;
    // Compared as qsizetype so a huge length cannot wrap; a length of 10 with 6 bytes left fails.
    if (qsizetype(len) > kMaxRecordBytes || qsizetype(len) > data.size() - pos) return false;
    out.append(data.mid(pos, qsizetype(len)));
    pos += qsizetype(len);
  }
  // Assigned only on success, so a failed split leaves the caller's list as it was.
  records = std::move(out);
  return true;
}

bool RecordText(const QByteArray& record, QString& text) {
  // An odd count cannot be whole UTF-16 units.
  if (record.size() % 2 != 0) return false;
  // The buffer is left uninitialized and filled byte for byte; the units are not validated.
  text = QString(record.size() / 2, Qt::Uninitialized);
  memcpy(text.data(), record.constData(), size_t(record.size()));
  return true;
}

QString HelperPipeName(uint32_t wnd) { return QStringLiteral("kestrova_pipe_%1").arg(wnd); }

// ---- TPipeServer ----

TPipeServer::TPipeServer(const QString& pipeName)
    : THxThread(true, QStringLiteral("TLExteralRead")), FPipeName(pipeName) {
  // If eventfd fails, FWakeFd stays negative and Execute skips listening and marks the thread
  // ended.
  FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  Start();
}

TPipeServer::~TPipeServer() {
  // The thread is stopped before the fd it waits on is closed.
  TerminateAndWait();
  if (FWakeFd >= 0) close(FWakeFd);
}

void TPipeServer::SetPeerPid(pid_t pid) {
  std::lock_guard<std::mutex> l(FLock);
  FPeerPid = pid;
}

void TPipeServer::SetTimeouts(unsigned connectMs, unsigned dataMs) {
  std::lock_guard<std::mutex> l(FLock);
  FConnectMs = connectMs;
  FDataMs = dataMs;
}

void TPipeServer::Wake() {
  const uint64_t one = 1;
  // Adds 1 to the counter; a failed write is ignored, since any nonzero counter already wakes the
  // thread.
  [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
}

void TPipeServer::TerminatedSet() {
  {
    // Taking and releasing FLock orders the notify after any waiter that tested Terminated() under
    // the lock, so the wake-up is not lost.
    std::lock_guard<std::mutex> l(FLock);
  }
  FChanged.notify_all();
  Wake();
}

bool TPipeServer::StartReceive() {
  std::unique_lock<std::mutex> l(FLock);
  if (FThreadEnded) return false;
  // A reply accepted for an older arming then fails every generation check.
  const uint64_t gen = ++FArmGen;
  FArmed = true;
  FChanged.notify_all();
  Wake();
  // True only when the thread acknowledged this very arming; on a time-out FArmed stays set until
  // WaitForData or CancelReceive clears it.
  return FChanged.wait_for(l, std::chrono::milliseconds(FConnectMs),
                           [&] { return FConnectGen == gen || FThreadEnded; }) &&
         FConnectGen == gen;
}

bool TPipeServer::WaitForData() {
  std::unique_lock<std::mutex> l(FLock);
  // FArmGen is not raised here: this waits for the reply of the arming StartReceive made.
  const uint64_t gen = FArmGen;
  const bool ok = FChanged.wait_for(l, std::chrono::milliseconds(FDataMs),
                                    [&] { return FDataGen == gen || FThreadEnded; }) &&
                  FDataGen == gen;
  FArmed = false;
  l.unlock();
  Wake();  // a reply still being read is abandoned
  return ok;
}

void TPipeServer::CancelReceive() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FArmed = false;
  }
  Wake();
}

QByteArray TPipeServer::Data() const {
  std::lock_guard<std::mutex> l(FLock);
  return FData;
}

bool TPipeServer::StillArmed(uint64_t gen) {
  std::lock_guard<std::mutex> l(FLock);
  return FArmed && FArmGen == gen && !Terminated();
}

void TPipeServer::Execute() {
  const QString path = PrivateSocketPath(FPipeName);
  // With no socket path or no wake fd, -1 is used and nothing is served.
  const int listenFd = path.isEmpty() || FWakeFd < 0 ? -1 : ListenLocal(path);
  if (listenFd < 0)
    std::fprintf(stderr, "%s: cannot serve the pipe %s: %s\n", qPrintable(Name()), qPrintable(FPipeName),
                 path.isEmpty() ? "no private socket folder" : std::strerror(errno));
  if (listenFd >= 0) {
    uint64_t handled = 0;
    for (;;) {
      uint64_t gen;
      {
        std::unique_lock<std::mutex> l(FLock);
        // handled holds the last generation served, so one arming is never served twice.
        FChanged.wait(l, [&] { return Terminated() || (FArmed && FArmGen != handled); });
        if (Terminated()) break;
        gen = handled = FArmGen;
      }
      // Whatever connected while nobody waited belongs to an earlier
      // request: drop it unread.
      for (int fd; (fd = AcceptLocal(listenFd)) >= 0;) close(fd);
      {
        std::lock_guard<std::mutex> l(FLock);
        // Publishing FConnectGen releases StartReceive.
        FConnectGen = gen;
      }
      FChanged.notify_all();
      if (!Serve(listenFd, gen)) break;
    }
    close(listenFd);
    QFile::remove(path);
  }
  {
    std::lock_guard<std::mutex> l(FLock);
    // Set on every exit, including a failed listen, so requesters stop waiting.
    FThreadEnded = true;
  }
  FChanged.notify_all();
}

bool TPipeServer::Serve(int listenFd, uint64_t gen) {
  for (;;) {
    // Here 2 is taken as the wake fd being readable, 1 as a pending connection and a negative
    // value as an error.
    const int w = WaitReadable(listenFd, FWakeFd, kNoDeadline);
    if (w == 2) {
      uint64_t n;
      // Draining the counter lets the next wait block again.
      [[maybe_unused]] const ssize_t r = read(FWakeFd, &n, sizeof n);
    }
    if (Terminated()) return false;
    if (w < 0) return false;  // an unexpected pipe error ends the thread
    // Disarmed or re-armed: back to Execute to wait for the next arming.
    if (!StillArmed(gen)) return true;
    if (w != 1) continue;
    const int fd = AcceptLocal(listenFd);
    if (fd < 0) continue;
    TPeerCred cred;
    pid_t expected;
    {
      std::lock_guard<std::mutex> l(FLock);
      expected = FPeerPid;
    }
    // A peer pid of 0 rejects every connection; otherwise the credentials must match the effective
    // uid and the expected pid.
    if (expected == 0 || !ReadPeerCred(fd, cred) || !IsPeerAllowed(cred, geteuid(), expected)) {
      close(fd);
      continue;
    }
    // Read until the helper closes its end.
    QByteArray data;
    bool overflow = false, complete = false;
    char buf[65536];
    while (!complete) {
      const int r = WaitReadable(fd, FWakeFd, kNoDeadline);
      if (r == 2) {
        uint64_t n;
        [[maybe_unused]] const ssize_t rr = read(FWakeFd, &n, sizeof n);
        // A wake during a read aborts it only when this arming is gone.
        if (!StillArmed(gen)) break;
        continue;
      }
      if (r < 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0) {
        complete = true;
      } else if (n < 0) {
        // EAGAIN and EINTR are retried; any other error drops the connection.
        if (errno != EAGAIN && errno != EINTR) break;
      } else if (data.size() + n > kMaxReplyBytes) {
        // A reply over the limit counts as arrived, but FData is left empty.
        overflow = true;
        complete = true;
      } else {
        data.append(buf, n);
      }
    }
    close(fd);
    if (Terminated()) return false;
    if (!complete) return true;  // disarmed meanwhile, or the helper broke off
    {
      std::lock_guard<std::mutex> l(FLock);
      // Rechecked under the lock: an arming dropped between the read and here discards the data.
      if (!FArmed || FArmGen != gen) return true;
      FData = overflow ? QByteArray() : std::move(data);
      FDataGen = gen;
    }
    FChanged.notify_all();
    return true;
  }
}
