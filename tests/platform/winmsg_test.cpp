// The window-message layer within one process: delivery on the owner's
// thread, sends with and without time-out, destroyed endpoints, copy-data
// records, the wire frames and the same-user rule.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest/QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/winmsg/local_socket.h"
#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_messages.h"
#include "platform/winmsg/winmsg_wire.h"
#include "support/test_printers.h"

namespace {

constexpr uint32_t kAdd = WM_APP + 1;    // result wParam + lParam
constexpr uint32_t kSleep = WM_APP + 2;  // sleeps lParam ms, result 1
constexpr uint32_t kSeq = WM_APP + 3;    // posted, wParam a sequence number

/// An endpoint that records what it got, on the thread that creates it.
struct TRecorder {
  explicit TRecorder(const QString& cls = QStringLiteral("TRecorderWnd"))
      : Ep(cls, [this](TMessage& m) { Handle(m); }) {}

  void Handle(TMessage& m) {
    Threads.push_back(QThread::currentThread());
    Got.push_back(m);
    if (m.CopyData) Data.push_back(*m.CopyData);
    if (m.Msg == kAdd) m.Result = m.WParam + m.LParam;
    if (m.Msg == kSleep) {
      ++Sleeps;
      std::this_thread::sleep_for(std::chrono::milliseconds(m.LParam));
      m.Result = 1;
    }
    if (m.Msg == WM_COPYDATA) m.Result = LRESULT(m.CopyData->CbData());
  }

  TWinMsgEndpoint Ep;
  std::vector<TMessage> Got;
  std::vector<TCopyData> Data;
  std::vector<QThread*> Threads;
  std::atomic<int> Sleeps{0};
};

/// A thread with an event loop and one recorder living on it. Work goes
/// over under a lock of ours, not by a blocking queued call: that one hands
/// over inside Qt, where ThreadSanitizer cannot see it.
class TLoopThread {
public:
  TLoopThread() : FThread(*this) { FThread.start(); }
  ~TLoopThread() {
    Run([this] { FRec.reset(); });
    FThread.quit();
    FThread.wait();
    std::lock_guard l(FLock);  // after the loop's last look at the slot
  }
  void Run(std::function<void()> f) {
    {
      std::lock_guard l(FLock);
      FJob = std::move(f);
    }
    FDone.acquire();
  }
  TRecorder& MakeRecorder() {
    Run([this] { FRec = std::make_unique<TRecorder>(); });
    return *FRec;
  }
  QThread* Thread() { return &FThread; }

private:
  class TLoop final : public QThread {
  public:
    explicit TLoop(TLoopThread& owner) : FOwner(owner) {}

  protected:
    void run() override {
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [this] { FOwner.RunPending(); });
      poll.start(1);
      exec();
    }

  private:
    TLoopThread& FOwner;
  };

  void RunPending() {
    std::function<void()> job;
    {
      std::lock_guard l(FLock);
      job.swap(FJob);
    }
    if (!job) return;
    job();
    job = nullptr;
    FDone.release();
  }

  std::mutex FLock;  // guards FJob
  std::function<void()> FJob;
  std::binary_semaphore FDone{0};
  std::unique_ptr<TRecorder> FRec;
  TLoop FThread;  // last: stopped before the rest goes
};

/// A raw peer on this process's own socket, writing frames as another
/// process would, so that it can misbehave.
class TRawPeer {
public:
  TRawPeer() {
    const QString path = PrivateSocketFolder() + QStringLiteral("/proc-%1.sock").arg(getpid());
    FFd = ConnectLocal(path, DeadlineAfterMs(2000), getpid());
  }
  ~TRawPeer() { Close(); }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  [[nodiscard]] bool Ok() const { return FFd >= 0; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  bool Write(const TWireFrame& f) {
    const QByteArray bytes = EncodeFrame(f);
    return WriteAll(FFd, bytes.constData(), size_t(bytes.size()), DeadlineAfterMs(10000));
  }
  bool WriteRaw(const QByteArray& bytes) {
    return WriteAll(FFd, bytes.constData(), size_t(bytes.size()), DeadlineAfterMs(10000));
  }

  /// 1: a frame came; 0: the hub closed the connection; -1: nothing in time.
  /// pump turns this thread's event loop meanwhile.
  int Read(TWireFrame& f, unsigned timeoutMs, bool pump) {
    const TDeadline deadline = DeadlineAfterMs(timeoutMs);
    for (;;) {
      qsizetype offset = 0;
      if (DecodeFrame(FIn, offset, f) == drFrame) {
        FIn.remove(0, offset);
        return 1;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      if (pump) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (WaitReadable(FFd, -1, pump ? DeadlineAfterMs(5) : deadline) != 1) continue;
      char buf[4096];
      const ssize_t n = recv(FFd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
      if (n > 0) FIn.append(buf, n);
    }
  }

  /// A send of kAdd answered while the loop turns: the hub serves us.
  bool Served(HWND wnd, uint32_t seq) {
    TWireFrame f;
    f.Kind = fkSend;
    f.Seq = seq;
    f.Target = wnd;
    f.Msg = kAdd;
    f.WParam = 2;
    f.LParam = 3;
    TWireFrame reply;
    return Write(f) && Read(reply, 5000, true) == 1 && reply.Kind == fkReply && reply.Seq == seq &&
           reply.Flags == 0 && reply.LParam == 5;
  }

private:
  int FFd = -1;
  QByteArray FIn;
};

/// Two connections the hub has taken (an earlier test's may still be closing).
bool ConnectPair(std::unique_ptr<TRawPeer> (&peers)[2], HWND wnd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool ok = true;
    for (auto& p : peers) {
      p = std::make_unique<TRawPeer>();
      ok = ok && p->Ok() && p->Served(wnd, 1);
    }
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

TEST(WinMsg, HandlesArePositiveUniqueAndListed) {
  TRecorder a(QStringLiteral("TFirstWnd")), b(QStringLiteral("TSecondWnd"));
  EXPECT_GT(a.Ep.Handle(), 0u);
  EXPECT_LE(a.Ep.Handle(), 0x7FFFFFFFu);
  EXPECT_NE(a.Ep.Handle(), b.Ep.Handle());
  EXPECT_TRUE(IsWindow(a.Ep.Handle()));
  EXPECT_EQ(GetWindowProcessId(a.Ep.Handle()), getpid());

  const QList<TWindowInfo> found = FindWindowsOfClass(QStringLiteral("tfirstwnd"), getpid());
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].Handle, a.Ep.Handle());
  EXPECT_EQ(found[0].ClassName, QStringLiteral("TFirstWnd"));
  EXPECT_TRUE(FindWindowsOfClass(QStringLiteral("TFirstWnd"), getpid() + 100000).isEmpty());
}

TEST(WinMsg, SendFromOwnerThreadCallsDirectly) {
  TRecorder r;
  EXPECT_EQ(SendMessage(r.Ep.Handle(), kAdd, 40, 2), 42);
  LRESULT result = -1;
  EXPECT_TRUE(SendMessageTimeout(r.Ep.Handle(), kAdd, -1, 0, SMTO_BLOCK, 100, &result));
  EXPECT_EQ(result, -1);
  ASSERT_EQ(r.Got.size(), 2u);
  EXPECT_TRUE(r.Got[0].IsSend);
  EXPECT_EQ(r.Got[0].SenderPid, getpid());
}

TEST(WinMsg, PostsFromAWorkerArriveInOrderOnTheOwnerThread) {
  TRecorder r;
  const HWND wnd = r.Ep.Handle();
  std::thread worker([wnd] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(PostMessage(wnd, kSeq, i, 0));
  });
  worker.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.Got.size() == 200; }, 5000));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(r.Got[size_t(i)].WParam, i);
    EXPECT_FALSE(r.Got[size_t(i)].IsSend);
    EXPECT_EQ(r.Threads[size_t(i)], QThread::currentThread());
  }
}

TEST(WinMsg, SendToAnotherThreadWaitsForItsResult) {
  TLoopThread loop;
  TRecorder& r = loop.MakeRecorder();
  EXPECT_EQ(SendMessage(r.Ep.Handle(), kAdd, 5, 7), 12);
  ASSERT_EQ(r.Threads.size(), 1u);
  EXPECT_EQ(r.Threads[0], loop.Thread());
}

TEST(WinMsg, TimedOutSendReturnsFalseAndNeverRuns) {
  TLoopThread loop;
  TRecorder& r = loop.MakeRecorder();
  const HWND wnd = r.Ep.Handle();
  // The first send keeps the owner busy; the second waits behind it and
  // gives up long before the owner gets to it.
  std::thread busy([wnd] { EXPECT_EQ(SendMessage(wnd, kSleep, 0, 300), 1); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.Sleeps.load() == 1; }, 2000));
  LRESULT result = 77;
  EXPECT_FALSE(SendMessageTimeout(wnd, kSleep, 0, 0, SMTO_BLOCK, 50, &result));
  EXPECT_EQ(result, 0);
  busy.join();
  // The owner has passed the expired message by now: a later send is
  // handled after it.
  EXPECT_EQ(SendMessage(wnd, kAdd, 1, 1), 2);
  EXPECT_EQ(r.Sleeps.load(), 1);
}

TEST(WinMsg, DestroyedEndpointDropsAndAnswersZero) {
  auto r = std::make_unique<TRecorder>();
  const HWND wnd = r->Ep.Handle();
  // A send from a worker waits in the queue of this (not yet running) thread
  // when the endpoint goes away: it is answered 0 at once, not run.
  std::atomic<LRESULT> workerResult{-1};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    workerResult = SendMessage(wnd, kAdd, 1, 2);
    workerDone = true;
  });
  // Without the answer on destruction the worker would wait for ever.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(workerDone.load());
  r.reset();
  worker.join();
  EXPECT_EQ(workerResult.load(), 0);

  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_FALSE(PostMessage(wnd, kSeq, 2, 0));
  EXPECT_EQ(SendMessage(wnd, kAdd, 1, 2), 0);
  LRESULT result = 5;
  EXPECT_FALSE(SendMessageTimeout(wnd, kAdd, 1, 2, SMTO_BLOCK, 1000, &result));
  EXPECT_EQ(result, 0);
}

TEST(WinMsg, HandleZeroAndUnknownHandlesFailAtOnce) {
  for (HWND wnd : {HWND(0), HWND(0x7FFFFFFE), HWND(0xFFFFFFFF)}) {
    SCOPED_TRACE(wnd);
    EXPECT_FALSE(PostMessage(wnd, kSeq, 0, 0));
    EXPECT_EQ(SendMessage(wnd, kAdd, 1, 1), 0);
    EXPECT_EQ(SendCopyData(wnd, 0, {1, QByteArray("x")}), 0);
  }
}

TEST(WinMsg, CopyDataArrivesByteForByteWithTheVerifiedSender) {
  TLoopThread loop;
  TRecorder& r = loop.MakeRecorder();
  TRecorder me;
  QByteArray bytes(4120, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
  EXPECT_EQ(SendCopyData(r.Ep.Handle(), me.Ep.Handle(), {COPYDATA_SCHEDULE_EVENT, bytes}), 4120);
  // A sender that is no window of this process is not passed on.
  EXPECT_EQ(SendCopyData(r.Ep.Handle(), 0x7FFFFFF0, {COPYDATA_TOOL_OPEN, QByteArray()}), 0);
  EXPECT_FALSE(PostMessage(r.Ep.Handle(), WM_COPYDATA, 0, 0));
  ASSERT_EQ(r.Data.size(), 2u);
  EXPECT_EQ(r.Data[0].DwData, COPYDATA_SCHEDULE_EVENT);
  EXPECT_EQ(r.Data[0].Data, bytes);
  EXPECT_EQ(r.Got[0].Sender, me.Ep.Handle());
  EXPECT_EQ(r.Got[0].WParam, WPARAM(me.Ep.Handle()));
  EXPECT_EQ(r.Got[1].Sender, 0u);
  EXPECT_EQ(r.Data[1].CbData(), 0u);
}

TEST(WinMsg, ExceptionInAHandlerAnswersZero) {
  TWinMsgEndpoint ep(QStringLiteral("TThrowWnd"), [](TMessage& m) {
    m.Result = 9;
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(SendMessage(ep.Handle(), kAdd, 1, 1), 0);
}

// ---- Records ----

TEST(WinMsgRecords, WideFieldsAreCutAndZeroTerminated) {
  TOpenTrackData open;
  std::memset(&open, 0x55, sizeof open);
  PutWideField(open.FileName, QString(1500, QLatin1Char('a')));
  EXPECT_EQ(GetWideField(open.FileName).size(), 1024);
  EXPECT_EQ(open.FileName[1024], 0);

  TEventsFileData events{};
  PutWideField(events.Path, u"C:/work/Events.sdl");
  events.Replace = 1;
  const QByteArray bytes = RecordBytes(events);
  ASSERT_EQ(bytes.size(), 2052);
  EXPECT_EQ(bytes[2050], 1);
  EXPECT_EQ(bytes.mid(0, 4), QByteArray("C\0:\0", 4));

  // A block shorter than the record fills only its own bytes.
  const TCopyData shortBlock{COPYDATA_TOOL_OPEN, QByteArray("a\0b\0", 4)};
  const TCrossfadeOpenData cf = RecordFromCopyData<TCrossfadeOpenData>(shortBlock);
  EXPECT_EQ(GetWideField(cf.File0), QStringLiteral("ab"));
  EXPECT_EQ(GetWideField(cf.Options), QString());
}

TEST(WinMsgRecords, WideFieldsKeepTheirCodeUnitsAsTheyAre) {
  // No byte-order-mark rule: a leading U+FEFF stays, and a leading U+FFFE
  // swaps nothing, so the name is the one the peer sent.
  const std::u16string cases[] = {u"\uFEFF/m/a.mp3", u"\uFFFE/m/a.mp3", u"/m/\uFEFFa.mp3", u"\uFEFF"};
  for (const std::u16string& c : cases) {
    TOpenTrackData open{};
    std::memcpy(open.FileName, c.data(), c.size() * 2);
    const QString got = GetWideField(open.FileName);
    EXPECT_EQ(got.size(), qsizetype(c.size()));
    EXPECT_EQ(QStringView(got), QStringView(c.data(), qsizetype(c.size())));
  }
  const BSTR b = SysAllocStringLen(u"\uFFFEab", 3);
  EXPECT_EQ(BstrText(b), QString(QChar(0xFFFE)) + QStringLiteral("ab")) << "the tag library's strings too";
  SysFreeString(b);
}

// ---- Wire frames ----

TEST(WinMsgWire, RoundTripKeepsEveryField) {
  TWireFrame f;
  f.Kind = fkSend;
  f.Seq = 0xDEADBEEF;
  f.Target = 0x7FFFFFFF;
  f.Msg = WM_COPYDATA;
  f.Flags = ffCopyData;
  f.TimeoutMs = 450;
  f.WParam = -1;
  f.LParam = INT64_MIN;
  f.DwData = 0x80D0;
  f.Data = QByteArray("\0\1\2\3", 4);
  QByteArray stream = EncodeFrame(f) + EncodeFrame(f);
  qsizetype offset = 0;
  for (int i = 0; i < 2; ++i) {
    TWireFrame g;
    ASSERT_EQ(DecodeFrame(stream, offset, g), drFrame);
    EXPECT_EQ(g.Seq, f.Seq);
    EXPECT_EQ(g.Target, f.Target);
    EXPECT_EQ(g.TimeoutMs, 450u);
    EXPECT_EQ(g.WParam, -1);
    EXPECT_EQ(g.LParam, INT64_MIN);
    EXPECT_EQ(g.DwData, 0x80D0u);
    EXPECT_EQ(g.Data, f.Data);
  }
  EXPECT_EQ(offset, stream.size());
}

TEST(WinMsgWire, BrokenStreamsAreToldFromShortOnes) {
  TWireFrame f;
  f.Kind = fkPost;
  const QByteArray good = EncodeFrame(f);
  auto with32 = [&](int at, uint32_t v) {
    QByteArray b = good;
    qToLittleEndian(v, b.data() + at);
    return b;
  };
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    TDecodeResult Expected;
  } cases[] = {
      {"empty", QByteArray(), drNeedMore},
      {"half a header", good.left(30), drNeedMore},
      {"magic and part of the length", good.left(6), drNeedMore},
      {"data still missing", with32(4, 10), drNeedMore},
      {"wrong first byte", QByteArray("X"), drMalformed},
      {"wrong magic", with32(0, 0x12345678), drMalformed},
      {"length over the bound", with32(4, kMaxCopyDataBytes + 1).left(8), drMalformed},
      {"unknown kind", with32(8, 9), drMalformed},
      {"kind zero", with32(8, 0), drMalformed},
      {"unknown flag", with32(24, 0x80), drMalformed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    qsizetype offset = 0;
    TWireFrame out;
    EXPECT_EQ(DecodeFrame(c.Bytes, offset, out), c.Expected);
    EXPECT_EQ(offset, 0);
  }
}

// ---- Same-user rule and the private folder ----

TEST(WinMsgPeer, OnlyTheSameUserAndTheExpectedProcessPass) {
  struct TCase {
    const char* Name;
    TPeerCred Cred;
    pid_t Expected;
    bool Allowed;
  } cases[] = {
      {"same user", {1234, 1000, 1000}, 0, true},
      {"same user, expected pid", {1234, 1000, 1000}, 1234, true},
      {"other user", {1234, 1001, 1000}, 0, false},
      {"root peer of a user", {1234, 0, 0}, 0, false},
      {"other pid", {1235, 1000, 1000}, 1234, false},
      {"no pid", {0, 1000, 1000}, 0, false},
      {"unknown credentials", {}, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsPeerAllowed(c.Cred, 1000, c.Expected), c.Allowed);
  }
}

TEST(WinMsgPeer, PrivateFolderMustBeOursAndClosed) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  const QString folder = runtime.path() + QStringLiteral("/kestrova-winmsg");

  EXPECT_EQ(PrivateSocketFolder(), folder);
  struct stat st{};
  ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  QString why;
  chmod(QFile::encodeName(folder).constData(), 0755);
  EXPECT_TRUE(PrivateSocketFolder(&why).isEmpty());
  EXPECT_TRUE(why.contains(QStringLiteral("other users")));
  EXPECT_TRUE(PrivateSocketPath(QStringLiteral("kestrova_pipe_1")).isEmpty());

  rmdir(QFile::encodeName(folder).constData());
  QDir().mkdir(runtime.path() + QStringLiteral("/elsewhere"));
  ASSERT_EQ(symlink("elsewhere", QFile::encodeName(folder).constData()), 0);
  EXPECT_TRUE(PrivateSocketFolder(&why).isEmpty());

  qputenv("XDG_RUNTIME_DIR", saved);
  if (saved.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
}

// A process of another user reaches our socket (the test loosens the file
// system's protection for it) and must still be turned away by the peer check.
TEST(WinMsgPeer, ConnectionFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
  TRecorder r;
  const QString socketPath = PrivateSocketFolder() + QStringLiteral("/proc-%1.sock").arg(getpid());
  const QByteArray path = QFile::encodeName(socketPath);
  ASSERT_EQ(access(path.constData(), F_OK), 0);

  TWireFrame f;
  f.Kind = fkSend;
  f.Seq = 1;
  f.Target = r.Ep.Handle();
  f.Msg = kAdd;
  const QByteArray frame = EncodeFrame(f);

  // 0: connected and closed without an answer; 1: answered; 2: no connect.
  // The child runs system calls only: it is forked from a threaded process.
  auto runAsNobody = [&]() -> int {
    const int pathFd = open(path.constData(), O_PATH | O_CLOEXEC);
    if (pathFd < 0) return -2;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray viaFd = "/proc/self/fd/" + QByteArray::number(pathFd);
    std::memcpy(addr.sun_path, viaFd.constData(), size_t(viaFd.size()));
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
      // A refused connection is closed at once: the write may fail with EPIPE.
      if (send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) < 0) _exit(0);
      char buf[256];
      _exit(read(fd, buf, sizeof buf) > 0 ? 1 : 0);
    }
    close(pathFd);
    int status = 0;
    // Keep the event loop turning, as a program would.
    pid_t done;
    while ((done = waitpid(child, &status, WNOHANG)) == 0)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done != child) return -3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
  };

  // The private folder and the socket's mode keep it out in the first place.
  EXPECT_EQ(runAsNobody(), 2);
  ASSERT_EQ(chmod(path.constData(), 0666), 0);
  EXPECT_EQ(runAsNobody(), 0);
  chmod(path.constData(), 0600);
  QCoreApplication::processEvents();
  EXPECT_TRUE(r.Got.empty());
}

// A peer that floods a busy window can queue only so much; the rest is
// dropped at once (its send answered "undelivered" without waiting for the
// window), and a second connection is still served. A third one from the
// same process is refused.
TEST(WinMsgPeer, AFloodingPeerIsCappedAndOthersAreServed) {
  TRecorder r;
  const HWND wnd = r.Ep.Handle();
  std::unique_ptr<TRawPeer> peers[2];
  ASSERT_TRUE(ConnectPair(peers, wnd));
  r.Got.clear();
  TRawPeer& flood = *peers[0];
  TRawPeer& ordinary = *peers[1];

  QByteArray posts;
  constexpr int kPosts = 3000;
  for (int i = 0; i < kPosts; ++i) {
    TWireFrame f;
    f.Kind = fkPost;
    f.Target = wnd;
    f.Msg = kSeq;
    f.WParam = i;
    posts += EncodeFrame(f);
  }
  ASSERT_TRUE(flood.WriteRaw(posts));
  TWireFrame send;
  send.Kind = fkSend;
  send.Seq = 77;
  send.Target = wnd;
  send.Msg = kAdd;
  ASSERT_TRUE(flood.Write(send));
  // The window has not run once, yet the send is answered.
  TWireFrame reply;
  ASSERT_EQ(flood.Read(reply, 5000, false), 1);
  EXPECT_EQ(reply.Seq, 77u);
  EXPECT_EQ(reply.Flags, uint32_t(ffUndelivered));
  EXPECT_TRUE(r.Got.empty());

  TRawPeer third;
  ASSERT_TRUE(third.Ok());  // the kernel accepts; the hub closes
  EXPECT_EQ(third.Read(reply, 5000, false), 0);

  EXPECT_TRUE(ordinary.Served(wnd, 2));
  QCoreApplication::processEvents();
  size_t posted = 0;
  for (const TMessage& m : r.Got) {
    if (m.Msg != kSeq) continue;
    EXPECT_EQ(m.WParam, WPARAM(posted)) << "the first ones arrive, in order";
    ++posted;
  }
  EXPECT_EQ(posted, size_t(kMaxQueuedPerConnection));
  // Handled messages free their room again.
  EXPECT_TRUE(flood.Served(wnd, 3));
}

// Large records draw on one pool for all connections: a peer that has the
// pool full and starts another loses that connection, and what was queued
// is still handled.
TEST(WinMsgPeer, LargeRecordsShareOnePool) {
  TRecorder r;
  const HWND wnd = r.Ep.Handle();
  std::unique_ptr<TRawPeer> peers[2];
  ASSERT_TRUE(ConnectPair(peers, wnd));
  r.Got.clear();
  constexpr int64_t kRecord = kLargeRecordPoolBytes / 2;
  static_assert(kRecord <= kMaxCopyDataBytes);
  TWireFrame big;
  big.Kind = fkSend;
  big.Target = wnd;
  big.Msg = WM_COPYDATA;
  big.Flags = ffCopyData;
  big.Data = QByteArray(kRecord, 'x');
  for (uint32_t seq : {10u, 11u}) {
    big.Seq = seq;
    ASSERT_TRUE(peers[0]->Write(big));
  }
  // The header alone asks for room there is none of.
  big.Seq = 12;
  QByteArray header = EncodeFrame(big).left(kFrameHeaderBytes + 100);
  ASSERT_TRUE(peers[1]->WriteRaw(header));
  TWireFrame reply;
  EXPECT_EQ(peers[1]->Read(reply, 5000, false), 0);
  EXPECT_TRUE(r.Got.empty());
  for (uint32_t seq : {10u, 11u}) {
    ASSERT_EQ(peers[0]->Read(reply, 10000, true), 1);
    EXPECT_EQ(reply.Seq, seq);
    EXPECT_EQ(reply.LParam, kRecord);
  }
}
