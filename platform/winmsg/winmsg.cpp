#include "platform/winmsg/winmsg.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/winmsg/local_socket.h"
#include "platform/winmsg/winmsg_wire.h"

// Thread-safety: THub::FLock guards the endpoint table, the connection lists
// and the random source. A connection's FWriteLock guards writing to and
// closing its socket; its FPendingLock guards the table of sends waiting
// for an answer. Locks are never held across a wait for an answer; FLock
// may be held while taking FPendingLock or FWriteLock, never the reverse.
// The I/O thread alone reads the sockets.

class TWinMsgDispatch {
public:
  static void Dispatch(TWinMsgEndpoint* ep, TMessage& m) { ep->Dispatch(m); }
};

namespace {

constexpr HWND kMaxHandle = 0x7FFFFFFF;
constexpr unsigned kConnectTimeoutMs = 1000;
// A peer that does not read its answers for this long loses the connection.
constexpr unsigned kReplyWriteTimeoutMs = 2000;
// The I/O thread serves every connection: it never waits long for one peer.
constexpr unsigned kIoWriteTimeoutMs = 50;
// Read from one connection per round, so a flooding peer cannot hold the
// I/O thread while others wait.
constexpr qsizetype kReadSliceBytes = 256 * 1024;

/// Logs a line for the 1st, 2nd, 4th, 8th ... event counted, so a flood
/// leaves a few lines, not one per message.
void LogCounted(std::atomic<uint64_t>& counter, const char* what, pid_t pid) {
  const uint64_t n = ++counter;
  if ((n & (n - 1)) == 0)
    std::fprintf(stderr, "winmsg: %s from pid %d (%llu so far)\n", what, int(pid), (unsigned long long)n);
}

/// Bytes of large records held by the process, arriving or waiting.
std::atomic<int64_t> gLargeRecordBytes{0};

bool ReserveLargeRecord(int64_t bytes) {
  int64_t used = gLargeRecordBytes.load();
  do {
    if (used + bytes > kLargeRecordPoolBytes) return false;
  } while (!gLargeRecordBytes.compare_exchange_weak(used, used + bytes));
  return true;
}
void ReleaseLargeRecord(int64_t bytes) {
  if (bytes > 0) gLargeRecordBytes -= bytes;
}

/// The messages of one connection that wait for their endpoints. Shared
/// with the queued events, which may outlive the connection.
struct TQueueAccount {
  std::atomic<int> FMessages{0};
  std::atomic<int64_t> FBytes{0};  // records up to kLargeRecordBytes
};

QEvent::Type MessageEventType() {
  static const int type = QEvent::registerEventType();
  return QEvent::Type(type);
}

/// The start time of a process in clock ticks since boot (field 22 of its
/// stat file); 0 when the process does not exist. Tells a live process from
/// a later one that got the same pid.
unsigned long long ProcessStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  int field = 2;
  unsigned long long start = 0;
  for (const char* tok = p + 1; *tok;) {
    while (*tok == ' ') ++tok;
    ++field;
    if (field == 22) {
      start = std::strtoull(tok, nullptr, 10);
      break;
    }
    while (*tok && *tok != ' ') ++tok;
  }
  return start;
}

/// One send waiting for its answer.
struct TPendingCall {
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;   // FLock
  bool FDelivered = false;  // FLock
  LRESULT FResult = 0;      // FLock
  std::atomic<bool> FAbandoned{false};  // the sender stopped waiting

  void Complete(bool delivered, LRESULT result) {
    {
      std::lock_guard<std::mutex> l(FLock);
      if (FFinished) return;
      FFinished = true;
      FDelivered = delivered;
      FResult = result;
    }
    FDone.notify_all();
  }

  /// True with result when the receiver handled the message before deadline.
  bool Wait(TDeadline deadline, LRESULT& result) {
    std::unique_lock<std::mutex> l(FLock);
    if (deadline == kNoDeadline)
      FDone.wait(l, [this] { return FFinished; });
    else if (!FDone.wait_until(l, deadline, [this] { return FFinished; })) {
      FAbandoned = true;
      return false;
    }
    result = FDelivered ? FResult : 0;
    return FDelivered;
  }
};

/// One socket to another process: accepted (its requests come in, our
/// answers go out) or connected by us (our requests go out, answers come in).
struct TConn {
  int FFd = -1;
  bool FIncoming = false;
  TPeerCred FPeer;

  // I/O thread only.
  QByteArray FIn;
  std::unordered_map<HWND, bool> FSenderChecks;  // claimed sender handle -> belongs to the peer
  int64_t FLargeHeld = 0;  // pool bytes taken for the large record arriving now
  std::atomic<uint64_t> FDropped{0};

  const std::shared_ptr<TQueueAccount> FQueue = std::make_shared<TQueueAccount>();

  std::atomic<bool> FClosed{false};
  std::mutex FWriteLock;
  std::mutex FPendingLock;
  std::unordered_map<uint32_t, std::shared_ptr<TPendingCall>> FPending;  // FPendingLock

  bool Write(const QByteArray& bytes, TDeadline deadline) {
    std::lock_guard<std::mutex> l(FWriteLock);
    if (FClosed || FFd < 0) return false;
    if (!WriteAll(FFd, bytes.constData(), size_t(bytes.size()), deadline)) {
      // A frame cut in the middle leaves the stream unusable; the I/O
      // thread sees the hang-up and closes.
      shutdown(FFd, SHUT_RDWR);
      return false;
    }
    return true;
  }

  /// Registers a send; false when the connection is already closed.
  bool AddPending(uint32_t seq, const std::shared_ptr<TPendingCall>& call) {
    std::lock_guard<std::mutex> l(FPendingLock);
    if (FClosed) return false;
    FPending[seq] = call;
    return true;
  }
  void DropPending(uint32_t seq) {
    std::lock_guard<std::mutex> l(FPendingLock);
    FPending.erase(seq);
  }
  std::shared_ptr<TPendingCall> TakePending(uint32_t seq) {
    std::lock_guard<std::mutex> l(FPendingLock);
    auto it = FPending.find(seq);
    if (it == FPending.end()) return nullptr;
    auto call = it->second;
    FPending.erase(it);
    return call;
  }
};

/// A message on its way to an endpoint of this process.
class TMessageEvent : public QEvent {
public:
  TMessageEvent() : QEvent(MessageEventType()) {}
  ~TMessageEvent() override {
    // Dropped unhandled (the endpoint went away): the sender gets 0 now
    // instead of waiting for its time-out.
    if (!FAnswered) Answer(false, 0);
    Release();
  }

  /// No longer waiting: the sender's queue has room for it again. Before an
  /// answer, so that a sender that goes on at the answer finds the room.
  void Release() {
    if (FAccount) {
      --FAccount->FMessages;
      FAccount->FBytes -= FAccountBytes;
      FAccount.reset();
    }
    ReleaseLargeRecord(FLargeBytes);
    FLargeBytes = 0;
  }

  void Answer(bool delivered, LRESULT result) {
    FAnswered = true;
    if (FLocal) {
      FLocal->Complete(delivered, result);
    } else if (auto conn = FReplyConn.lock()) {
      TWireFrame reply;
      reply.Kind = fkReply;
      reply.Seq = FSeq;
      reply.Flags = delivered ? 0u : uint32_t(ffUndelivered);
      reply.LParam = result;
      conn->Write(EncodeFrame(reply), DeadlineAfterMs(kReplyWriteTimeoutMs));
    }
  }

  /// The sender has stopped waiting: the message must not run.
  [[nodiscard]] bool Expired() const {
    if (FLocal) return FLocal->FAbandoned.load();
    return FDeadline != kNoDeadline && std::chrono::steady_clock::now() > FDeadline;
  }

  TMessage FMsg;
  TCopyData FData;
  bool FHasCopyData = false;
  bool FAnswered = true;  // posts need no answer; sends clear it
  std::shared_ptr<TPendingCall> FLocal;  // in-process send
  std::weak_ptr<TConn> FReplyConn;       // send from another process
  uint32_t FSeq = 0;
  TDeadline FDeadline = kNoDeadline;
  std::shared_ptr<TQueueAccount> FAccount;  // from another process: its connection's queue
  int64_t FAccountBytes = 0;                // counted there
  int64_t FLargeBytes = 0;                  // taken from the large-record pool
};

/// The process's part of the message layer: the endpoint table, the
/// listening socket, the connections and the I/O thread. Created on first
/// use and never destroyed; at exit the thread stops and our files go.
class THub {
public:
  static THub& Get() {
    static THub* hub = [] {
      auto* h = new THub;
      h->Start();
      std::atexit([] { Get().Stop(); });
      return h;
    }();
    return *hub;
  }

  HWND Register(TWinMsgEndpoint* ep, const QString& className, bool& published);
  void Unregister(HWND wnd);

  bool Post(HWND wnd, uint32_t msg, WPARAM w, LPARAM l);
  bool Send(HWND wnd, uint32_t msg, WPARAM w, LPARAM l, const TCopyData* data, HWND sender, uint32_t timeoutMs,
            bool infinite, LRESULT& result);

  QList<TWindowInfo> Enum();
  pid_t ProcessOf(HWND wnd);

private:
  THub() = default;
  void Start();
  void Stop();
  void Run();
  void Wake();

  QString WindowFile(HWND wnd) const { return FFolder + QStringLiteral("/%1.wnd").arg(wnd); }
  QString ProcessSocket(pid_t pid) const { return FFolder + QStringLiteral("/proc-%1.sock").arg(pid); }
  bool ReadWindowFile(HWND wnd, TWindowInfo& info, unsigned long long& start) const;
  bool ProcessAlive(pid_t pid, unsigned long long start);
  void RemoveStaleFiles();

  std::shared_ptr<TConn> Outgoing(pid_t pid);
  void Accept();
  void ReadFrom(const std::shared_ptr<TConn>& conn);
  bool HandleFrame(const std::shared_ptr<TConn>& conn, TWireFrame& frame, int64_t largeBytes);
  void Deliver(const std::shared_ptr<TConn>& conn, TWireFrame& frame, int64_t largeBytes);
  void Close(const std::shared_ptr<TConn>& conn);
  uint32_t NextSeq() {
    uint32_t s = FSeq.fetch_add(1);
    return s == 0 ? FSeq.fetch_add(1) : s;
  }

  // Const after Start().
  QString FFolder;  // empty: other processes cannot reach us
  int FListenFd = -1;
  int FWakeFd = -1;
  pid_t FPid = 0;
  unsigned long long FStartTime = 0;

  std::atomic<bool> FStopping{false};
  std::atomic<uint32_t> FSeq{1};
  std::thread FIo;

  std::mutex FLock;
  std::unordered_map<HWND, TWinMsgEndpoint*> FLocal;             // FLock
  std::unordered_map<HWND, bool> FLocalPublished;                // FLock
  std::unordered_map<pid_t, std::shared_ptr<TConn>> FOutgoing;   // FLock
  std::vector<std::shared_ptr<TConn>> FConns;                    // FLock: every open connection
  std::mt19937 FRandom{std::random_device{}()};                  // FLock
};

void THub::Start() {
  FPid = getpid();
  FStartTime = ProcessStartTime(FPid);
  QString why;
  const QString folder = PrivateSocketFolder(&why);
  if (folder.isEmpty()) {
    std::fprintf(stderr, "winmsg: no private socket folder (%s); windows are reachable in this process only\n",
                 why.toLocal8Bit().constData());
    return;
  }
  FFolder = folder;
  FListenFd = ListenLocal(ProcessSocket(FPid));
  FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FListenFd < 0 || FWakeFd < 0) {
    std::fprintf(stderr, "winmsg: cannot listen in %s: %s\n", folder.toLocal8Bit().constData(),
                 std::strerror(errno));
    if (FListenFd >= 0) close(FListenFd);
    if (FWakeFd >= 0) close(FWakeFd);
    FListenFd = FWakeFd = -1;
    FFolder.clear();
    return;
  }
  RemoveStaleFiles();
  FIo = std::thread([this] {
    pthread_setname_np(pthread_self(), "WinMsgIO");
    Run();
  });
}

void THub::Stop() {
  if (FStopping.exchange(true) || !FIo.joinable()) return;
  Wake();
  FIo.join();
  std::lock_guard<std::mutex> l(FLock);
  for (auto& conn : FConns) {
    std::lock_guard<std::mutex> w(conn->FWriteLock);
    conn->FClosed = true;
    close(conn->FFd);
    conn->FFd = -1;
  }
  FConns.clear();
  FOutgoing.clear();
  close(FListenFd);
  FListenFd = -1;
  QFile::remove(ProcessSocket(FPid));
  for (const auto& [wnd, published] : FLocalPublished)
    if (published) QFile::remove(WindowFile(wnd));
  FLocalPublished.clear();
}

void THub::Wake() {
  if (FWakeFd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
}

bool THub::ReadWindowFile(HWND wnd, TWindowInfo& info, unsigned long long& start) const {
  if (FFolder.isEmpty()) return false;
  QFile f(WindowFile(wnd));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> lines = f.read(4096).split('\n');
  if (lines.size() < 4 || lines[0] != "KWND1") return false;
  bool ok1 = false, ok2 = false;
  info.Handle = wnd;
  info.Pid = pid_t(lines[1].toInt(&ok1));
  start = lines[2].toULongLong(&ok2);
  info.ClassName = QString::fromUtf8(lines[3]);
  return ok1 && ok2 && info.Pid > 0;
}

bool THub::ProcessAlive(pid_t pid, unsigned long long start) {
  if (pid == FPid) return true;
  return start != 0 && ProcessStartTime(pid) == start;
}

void THub::RemoveStaleFiles() {
  QDir dir(FFolder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
    if (name.endsWith(QLatin1String(".wnd"))) {
      bool ok = false;
      const HWND wnd = name.chopped(4).toUInt(&ok);
      TWindowInfo info;
      unsigned long long start = 0;
      if (ok && ReadWindowFile(wnd, info, start) && !ProcessAlive(info.Pid, start)) dir.remove(name);
    } else if (name.startsWith(QLatin1String("proc-")) && name.endsWith(QLatin1String(".sock"))) {
      bool ok = false;
      const pid_t pid = pid_t(name.mid(5).chopped(5).toInt(&ok));
      if (ok && pid != FPid && kill(pid, 0) != 0 && errno == ESRCH) dir.remove(name);
    }
  }
}

HWND THub::Register(TWinMsgEndpoint* ep, const QString& className, bool& published) {
  std::lock_guard<std::mutex> l(FLock);
  std::uniform_int_distribution<uint32_t> dist(0x10000, kMaxHandle);
  for (;;) {
    const HWND wnd = dist(FRandom);
    if (FLocal.count(wnd)) continue;
    published = false;
    if (!FFolder.isEmpty() && !FStopping) {
      // Written aside and linked into place, so a reader never sees half a
      // file and two processes can never take the same handle.
      const QString temp = FFolder + QStringLiteral("/tmp-%1-%2").arg(FPid).arg(wnd);
      QFile f(temp);
      if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write("KWND1\n" + QByteArray::number(FPid) + '\n' + QByteArray::number(FStartTime) + '\n' +
                className.toUtf8().replace('\n', ' ') + '\n');
        f.close();
        const int rc = link(QFile::encodeName(temp).constData(), QFile::encodeName(WindowFile(wnd)).constData());
        const int err = errno;
        QFile::remove(temp);
        if (rc != 0 && err == EEXIST) continue;  // taken by another process
        published = rc == 0;
      }
    }
    FLocal[wnd] = ep;
    FLocalPublished[wnd] = published;
    return wnd;
  }
}

void THub::Unregister(HWND wnd) {
  std::lock_guard<std::mutex> l(FLock);
  FLocal.erase(wnd);
  auto it = FLocalPublished.find(wnd);
  if (it != FLocalPublished.end()) {
    if (it->second) QFile::remove(WindowFile(wnd));
    FLocalPublished.erase(it);
  }
}

pid_t THub::ProcessOf(HWND wnd) {
  if (wnd == 0 || wnd > kMaxHandle) return 0;
  {
    std::lock_guard<std::mutex> l(FLock);
    if (FLocal.count(wnd)) return FPid;
  }
  TWindowInfo info;
  unsigned long long start = 0;
  if (!ReadWindowFile(wnd, info, start) || info.Pid == FPid) return 0;
  if (!ProcessAlive(info.Pid, start)) {
    QFile::remove(WindowFile(wnd));
    return 0;
  }
  return info.Pid;
}

QList<TWindowInfo> THub::Enum() {
  QList<TWindowInfo> out;
  if (FFolder.isEmpty()) {
    std::lock_guard<std::mutex> l(FLock);
    for (const auto& [wnd, ep] : FLocal) out.append({wnd, ep->ClassName(), FPid});
  } else {
    QDir dir(FFolder);
    for (const QString& name : dir.entryList({QStringLiteral("*.wnd")}, QDir::Files | QDir::System)) {
      bool ok = false;
      const HWND wnd = name.chopped(4).toUInt(&ok);
      TWindowInfo info;
      unsigned long long start = 0;
      if (!ok || !ReadWindowFile(wnd, info, start)) continue;
      if (!ProcessAlive(info.Pid, start)) {
        dir.remove(name);
        continue;
      }
      out.append(info);
    }
  }
  std::sort(out.begin(), out.end(), [](const TWindowInfo& a, const TWindowInfo& b) { return a.Handle < b.Handle; });
  return out;
}

std::shared_ptr<TConn> THub::Outgoing(pid_t pid) {
  {
    std::lock_guard<std::mutex> l(FLock);
    auto it = FOutgoing.find(pid);
    if (it != FOutgoing.end() && !it->second->FClosed) return it->second;
  }
  if (FFolder.isEmpty() || FStopping) return nullptr;
  // The listener must be the process the window file names, and ours.
  const int fd = ConnectLocal(ProcessSocket(pid), DeadlineAfterMs(kConnectTimeoutMs), pid);
  if (fd < 0) return nullptr;
  auto conn = std::make_shared<TConn>();
  conn->FFd = fd;
  conn->FIncoming = false;
  if (!ReadPeerCred(fd, conn->FPeer)) {
    close(fd);
    return nullptr;
  }
  std::lock_guard<std::mutex> l(FLock);
  auto it = FOutgoing.find(pid);
  if (it != FOutgoing.end() && !it->second->FClosed) {
    close(fd);  // another thread connected meanwhile
    return it->second;
  }
  FOutgoing[pid] = conn;
  FConns.push_back(conn);
  Wake();
  return conn;
}

bool THub::Post(HWND wnd, uint32_t msg, WPARAM w, LPARAM l) {
  if (wnd == 0 || wnd > kMaxHandle || msg == WM_COPYDATA) return false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FLocal.find(wnd);
    if (it != FLocal.end()) {
      auto* ev = new TMessageEvent;
      ev->FMsg.Msg = msg;
      ev->FMsg.WParam = w;
      ev->FMsg.LParam = l;
      ev->FMsg.SenderPid = FPid;
      ev->FMsg.SenderUid = geteuid();
      QCoreApplication::postEvent(it->second, ev);
      return true;
    }
  }
  const pid_t pid = ProcessOf(wnd);
  if (pid == 0) return false;
  auto conn = Outgoing(pid);
  if (!conn) return false;
  TWireFrame f;
  f.Kind = fkPost;
  f.Target = wnd;
  f.Msg = msg;
  f.WParam = w;
  f.LParam = l;
  return conn->Write(EncodeFrame(f), DeadlineAfterMs(kReplyWriteTimeoutMs));
}

bool THub::Send(HWND wnd, uint32_t msg, WPARAM w, LPARAM l, const TCopyData* data, HWND sender, uint32_t timeoutMs,
                bool infinite, LRESULT& result) {
  result = 0;
  if (wnd == 0 || wnd > kMaxHandle) return false;
  if (data && data->Data.size() > qsizetype(kMaxCopyDataBytes)) return false;
  const TDeadline deadline = infinite ? kNoDeadline : DeadlineAfterMs(timeoutMs);
  {
    std::unique_lock<std::mutex> lock(FLock);
    auto it = FLocal.find(wnd);
    if (it != FLocal.end()) {
      TWinMsgEndpoint* ep = it->second;
      TMessage m;
      m.Msg = msg;
      m.IsSend = true;
      m.SenderPid = FPid;
      m.SenderUid = geteuid();
      if (data) {
        m.Sender = FLocal.count(sender) ? sender : 0;
        m.WParam = m.Sender;
      } else {
        m.WParam = w;
        m.LParam = l;
      }
      if (ep->thread() == QThread::currentThread()) {
        // The owner thread sends to itself: a direct call, as the platform
        // does. Only this thread can destroy ep, so it stays valid.
        lock.unlock();
        m.CopyData = data;
        TWinMsgDispatch::Dispatch(ep, m);
        result = m.Result;
        return true;
      }
      auto call = std::make_shared<TPendingCall>();
      auto* ev = new TMessageEvent;
      ev->FMsg = m;
      if (data) {
        ev->FData = *data;
        ev->FHasCopyData = true;
      }
      ev->FAnswered = false;
      ev->FLocal = call;
      QCoreApplication::postEvent(ep, ev);
      lock.unlock();
      return call->Wait(deadline, result);
    }
  }
  const pid_t pid = ProcessOf(wnd);
  if (pid == 0) return false;
  auto conn = Outgoing(pid);
  if (!conn) return false;
  TWireFrame f;
  f.Kind = fkSend;
  f.Seq = NextSeq();
  f.Target = wnd;
  f.Msg = msg;
  f.TimeoutMs = infinite ? 0 : std::max<uint32_t>(timeoutMs, 1);
  if (data) {
    f.Flags = ffCopyData;
    f.WParam = WPARAM(sender);
    f.DwData = data->DwData;
    f.Data = data->Data;
  } else {
    f.WParam = w;
    f.LParam = l;
  }
  auto call = std::make_shared<TPendingCall>();
  if (!conn->AddPending(f.Seq, call)) return false;
  if (!conn->Write(EncodeFrame(f), infinite ? DeadlineAfterMs(kReplyWriteTimeoutMs) : deadline)) {
    conn->DropPending(f.Seq);
    return false;
  }
  const bool ok = call->Wait(deadline, result);
  // A late answer finds no entry and is thrown away.
  if (!ok) conn->DropPending(f.Seq);
  return ok;
}

void THub::Run() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<TConn>> conns;
  while (!FStopping) {
    {
      std::lock_guard<std::mutex> l(FLock);
      conns = FConns;
    }
    fds.assign({{FWakeFd, POLLIN, 0}, {FListenFd, POLLIN, 0}});
    for (const auto& c : conns) fds.push_back({c->FFd, POLLIN, 0});
    if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "winmsg: poll failed: %s\n", std::strerror(errno));
      return;
    }
    if (fds[0].revents) {
      uint64_t n;
      [[maybe_unused]] const ssize_t r = read(FWakeFd, &n, sizeof n);
    }
    if (fds[1].revents) Accept();
    for (size_t i = 0; i < conns.size(); ++i)
      if (fds[i + 2].revents) ReadFrom(conns[i]);
  }
}

void THub::Accept() {
  for (;;) {
    const int fd = AcceptLocal(FListenFd);
    if (fd < 0) return;
    TPeerCred cred;
    if (!ReadPeerCred(fd, cred) || !IsPeerAllowed(cred, geteuid())) {
      std::fprintf(stderr, "winmsg: refused a connection from pid %d uid %u\n", int(cred.Pid), unsigned(cred.Uid));
      close(fd);
      continue;
    }
    std::lock_guard<std::mutex> l(FLock);
    int incoming = 0, fromPeer = 0;
    for (const auto& c : FConns) {
      if (!c->FIncoming) continue;
      ++incoming;
      if (c->FPeer.Pid == cred.Pid) ++fromPeer;
    }
    if (incoming >= kMaxIncomingConnections || fromPeer >= kMaxConnectionsPerPeer) {
      static std::atomic<uint64_t> refused{0};
      LogCounted(refused, fromPeer >= kMaxConnectionsPerPeer ? "too many connections, one refused"
                                                             : "no room for another connection, one refused",
                 cred.Pid);
      close(fd);
      continue;
    }
    auto conn = std::make_shared<TConn>();
    conn->FFd = fd;
    conn->FIncoming = true;
    conn->FPeer = cred;
    FConns.push_back(conn);
  }
}

void THub::ReadFrom(const std::shared_ptr<TConn>& conn) {
  char buf[65536];
  for (qsizetype got = 0; got < kReadSliceBytes;) {
    const ssize_t n = recv(conn->FFd, buf, sizeof buf, 0);
    if (n > 0) {
      conn->FIn.append(buf, n);
      got += n;
      if (size_t(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    Close(conn);  // end of stream or error
    return;
  }
  qsizetype offset = 0;
  for (;;) {
    TWireFrame frame;
    const TDecodeResult r = DecodeFrame(conn->FIn, offset, frame);
    if (r == drNeedMore) {
      // A large record takes its room from the pool as soon as its header
      // is in, so that many peers cannot each half-send one.
      const qsizetype avail = conn->FIn.size() - offset;
      if (conn->FLargeHeld == 0 && avail >= kFrameHeaderBytes) {
        const int64_t len = qFromLittleEndian<uint32_t>(conn->FIn.constData() + offset + 4);
        if (len > kLargeRecordBytes) {
          if (!ReserveLargeRecord(len)) {
            LogCounted(conn->FDropped, "no room for a large record, connection dropped", conn->FPeer.Pid);
            Close(conn);
            return;
          }
          conn->FLargeHeld = len;
        }
      }
      break;
    }
    if (r == drMalformed || !HandleFrame(conn, frame, std::exchange(conn->FLargeHeld, 0))) {
      std::fprintf(stderr, "winmsg: broken stream from pid %d, connection dropped\n", int(conn->FPeer.Pid));
      Close(conn);
      return;
    }
  }
  conn->FIn.remove(0, offset);
}

bool THub::HandleFrame(const std::shared_ptr<TConn>& conn, TWireFrame& frame, int64_t largeBytes) {
  if (!conn->FIncoming || frame.Kind == fkReply) ReleaseLargeRecord(largeBytes);
  if (!conn->FIncoming) {
    if (frame.Kind != fkReply) return false;
    if (auto call = conn->TakePending(frame.Seq)) call->Complete((frame.Flags & ffUndelivered) == 0, frame.LParam);
    return true;
  }
  if (frame.Kind == fkReply) return false;
  Deliver(conn, frame, largeBytes);
  return true;
}

void THub::Deliver(const std::shared_ptr<TConn>& conn, TWireFrame& frame, int64_t largeBytes) {
  const bool isSend = frame.Kind == fkSend;
  const bool copy = (frame.Flags & ffCopyData) != 0;
  auto undeliverable = [&] {
    ReleaseLargeRecord(largeBytes);
    if (!isSend) return;
    TWireFrame reply;
    reply.Kind = fkReply;
    reply.Seq = frame.Seq;
    reply.Flags = ffUndelivered;
    conn->Write(EncodeFrame(reply), DeadlineAfterMs(kIoWriteTimeoutMs));
  };
  // A copy-data record is only ever sent, and WM_COPYDATA always has one.
  if (copy != (frame.Msg == WM_COPYDATA) || (copy && !isSend)) return undeliverable();

  // What this peer has waiting is bounded; past that its messages are lost,
  // not our memory or the other peers' turn.
  const int64_t size = frame.Data.size();
  const int64_t counted = size > kLargeRecordBytes ? 0 : size;
  if (size > kLargeRecordBytes && largeBytes == 0) {
    // The record came whole in one read: it takes its room now.
    if (!ReserveLargeRecord(size)) {
      LogCounted(conn->FDropped, "no room for a large record, message dropped", conn->FPeer.Pid);
      return undeliverable();
    }
    largeBytes = size;
  }
  TQueueAccount& queue = *conn->FQueue;
  if (queue.FMessages >= kMaxQueuedPerConnection || queue.FBytes + counted > kMaxQueuedBytesPerConnection) {
    LogCounted(conn->FDropped, "too many messages waiting, one dropped", conn->FPeer.Pid);
    return undeliverable();
  }

  auto* ev = new TMessageEvent;
  ev->FLargeBytes = largeBytes;
  ev->FMsg.Msg = frame.Msg;
  ev->FMsg.IsSend = isSend;
  ev->FMsg.SenderPid = conn->FPeer.Pid;
  ev->FMsg.SenderUid = conn->FPeer.Uid;
  if (copy) {
    // The sender's handle is only passed on when it is a window of the
    // process at the other end of this socket.
    const HWND claimed = frame.WParam > 0 && frame.WParam <= WPARAM(kMaxHandle) ? HWND(frame.WParam) : 0;
    HWND verified = 0;
    if (claimed) {
      // A peer naming ever new handles must not grow the cache without end.
      if (conn->FSenderChecks.size() >= 256) conn->FSenderChecks.clear();
      auto it = conn->FSenderChecks.find(claimed);
      bool ok;
      if (it != conn->FSenderChecks.end())
        ok = it->second;
      else
        ok = conn->FSenderChecks[claimed] = ProcessOf(claimed) == conn->FPeer.Pid;
      if (ok) verified = claimed;
    }
    ev->FMsg.Sender = verified;
    ev->FMsg.WParam = verified;
    ev->FData.DwData = frame.DwData;
    ev->FData.Data = std::move(frame.Data);
    ev->FHasCopyData = true;
  } else {
    ev->FMsg.WParam = frame.WParam;
    ev->FMsg.LParam = frame.LParam;
  }
  if (isSend) {
    ev->FAnswered = false;
    ev->FReplyConn = conn;
    ev->FSeq = frame.Seq;
    if (frame.TimeoutMs != 0) ev->FDeadline = DeadlineAfterMs(frame.TimeoutMs);
  }
  {
    std::lock_guard<std::mutex> l(FLock);
    auto it = FLocal.find(frame.Target);
    if (it != FLocal.end()) {
      ev->FAccount = conn->FQueue;
      ev->FAccountBytes = counted;
      ++queue.FMessages;
      queue.FBytes += counted;
      QCoreApplication::postEvent(it->second, ev);
      return;
    }
  }
  // No such window: answered here, outside the lock and without waiting
  // long for a peer that does not read.
  ev->FAnswered = true;
  ev->FLargeBytes = 0;
  delete ev;
  undeliverable();
}

void THub::Close(const std::shared_ptr<TConn>& conn) {
  {
    std::lock_guard<std::mutex> l(FLock);
    FConns.erase(std::remove(FConns.begin(), FConns.end(), conn), FConns.end());
    for (auto it = FOutgoing.begin(); it != FOutgoing.end(); ++it)
      if (it->second == conn) {
        FOutgoing.erase(it);
        break;
      }
  }
  conn->FClosed = true;
  ReleaseLargeRecord(std::exchange(conn->FLargeHeld, 0));
  {
    std::lock_guard<std::mutex> w(conn->FWriteLock);
    close(conn->FFd);
    conn->FFd = -1;
  }
  std::unordered_map<uint32_t, std::shared_ptr<TPendingCall>> pending;
  {
    std::lock_guard<std::mutex> p(conn->FPendingLock);
    pending.swap(conn->FPending);
  }
  for (auto& [seq, call] : pending) call->Complete(false, 0);
}

}  // namespace

// ---- TWinMsgEndpoint ----

TWinMsgEndpoint::TWinMsgEndpoint(const QString& className, THandler handler, QObject* parent)
    : QObject(parent), FClassName(className), FHandler(std::move(handler)) {
  FHandle = THub::Get().Register(this, className, FPublished);
}

TWinMsgEndpoint::~TWinMsgEndpoint() {
  // Unregistered first, so that no new message can be queued; Qt then drops
  // the queued ones, and each dropped send answers 0.
  THub::Get().Unregister(FHandle);
}

bool TWinMsgEndpoint::event(QEvent* e) {
  if (e->type() != MessageEventType()) return QObject::event(e);
  auto* ev = static_cast<TMessageEvent*>(e);
  if (ev->Expired()) {
    ev->FAnswered = true;  // nobody waits any more
    return true;
  }
  TMessage m = ev->FMsg;
  m.CopyData = ev->FHasCopyData ? &ev->FData : nullptr;
  Dispatch(m);
  ev->Release();
  if (!ev->FAnswered) ev->Answer(true, m.Result);
  return true;
}

void TWinMsgEndpoint::Dispatch(TMessage& m) {
  // The event loop cannot carry exceptions: report here, answer 0.
  try {
    WndProc(m);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "winmsg: handler of message 0x%X failed: %s\n", m.Msg, e.what());
    m.Result = 0;
  } catch (...) {
    std::fprintf(stderr, "winmsg: handler of message 0x%X failed\n", m.Msg);
    m.Result = 0;
  }
}

namespace winmsg_rect {

// The answer packs the frame into one result: left, top, width and height as
// 16-bit fields, width and height above 0, so that 0 stays "no answer".
constexpr int kFieldBits = 16;

bool Fits(const TWindowRect& r) {
  const auto signed16 = [](int32_t v) { return v >= -32768 && v <= 32767; };
  return signed16(r.Left) && signed16(r.Top) && r.Width > 0 && r.Width <= 32767 && r.Height > 0 && r.Height <= 32767;
}

LRESULT Pack(const TWindowRect& r) {
  const auto field = [](int32_t v, int i) { return uint64_t(uint16_t(int16_t(v))) << (i * kFieldBits); };
  return LRESULT(field(r.Left, 0) | field(r.Top, 1) | field(r.Width, 2) | field(r.Height, 3));
}

TWindowRect Unpack(LRESULT v) {
  const auto field = [v](int i) { return int32_t(int16_t(uint16_t(uint64_t(v) >> (i * kFieldBits)))); };
  return {field(0), field(1), field(2), field(3)};
}

}  // namespace winmsg_rect

void TWinMsgEndpoint::WndProc(TMessage& m) {
  if (m.Msg == WM_QUERY_WINDOWRECT && FGeometry) {
    TWindowRect r;
    m.Result = FGeometry(r) && winmsg_rect::Fits(r) ? winmsg_rect::Pack(r) : 0;
    return;
  }
  if (FHandler) FHandler(m);
}

bool GetWindowRect(HWND wnd, TWindowRect& rect, uint32_t timeoutMs) {
  LRESULT result = 0;
  if (!SendMessageTimeout(wnd, WM_QUERY_WINDOWRECT, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &result) || result == 0)
    return false;
  const TWindowRect r = winmsg_rect::Unpack(result);
  if (!winmsg_rect::Fits(r)) return false;
  rect = r;
  return true;
}

// ---- Calls ----

bool PostMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return THub::Get().Post(wnd, msg, wParam, lParam);
}

LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  THub::Get().Send(wnd, msg, wParam, lParam, nullptr, 0, 0, true, result);
  return result;
}

bool SendMessageTimeout(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam, uint32_t /*flags*/, uint32_t timeoutMs,
                        LRESULT* result) {
  LRESULT r = 0;
  const bool ok = msg != WM_COPYDATA && THub::Get().Send(wnd, msg, wParam, lParam, nullptr, 0, timeoutMs, false, r);
  if (result) *result = r;
  return ok;
}

LRESULT SendCopyData(HWND wnd, HWND sender, const TCopyData& data) {
  LRESULT result = 0;
  THub::Get().Send(wnd, WM_COPYDATA, 0, 0, &data, sender, 0, true, result);
  return result;
}

bool SendCopyDataTimeout(HWND wnd, HWND sender, const TCopyData& data, uint32_t /*flags*/, uint32_t timeoutMs,
                         LRESULT* result) {
  LRESULT r = 0;
  const bool ok = THub::Get().Send(wnd, WM_COPYDATA, 0, 0, &data, sender, timeoutMs, false, r);
  if (result) *result = r;
  return ok;
}

QList<TWindowInfo> EnumWindows() { return THub::Get().Enum(); }

QList<TWindowInfo> FindWindowsOfClass(const QString& className, pid_t pid) {
  QList<TWindowInfo> out;
  for (const TWindowInfo& w : EnumWindows())
    if ((pid == 0 || w.Pid == pid) && w.ClassName.compare(className, Qt::CaseInsensitive) == 0) out.append(w);
  return out;
}

bool IsWindow(HWND wnd) { return THub::Get().ProcessOf(wnd) != 0; }

pid_t GetWindowProcessId(HWND wnd) { return THub::Get().ProcessOf(wnd); }
