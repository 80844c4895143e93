#include "foundation/hx_thread.h"

#include <cstdio>
#include <memory>

namespace {

std::atomic<int> gStartFault{0};

// Live background terminators, so shut-down can wait for them. The lock
// also guards every latch's Done, and the condition signals both.
std::mutex gTerminatorsLock;
std::condition_variable gTerminatorsDone;
int gTerminators = 0;

class TAnonymousThread final : public THxThread {
public:
  TAnonymousThread(std::function<void()> proc, const QString& name)
      : THxThread(true, name), FProc(std::move(proc)) {
    SetFreeOnTerminate(true);
  }

protected:
  void Execute() override { FProc(); }

private:
  std::function<void()> FProc;
};

/// Signals once, possibly after the waiter has given up. Done is guarded by
/// gTerminatorsLock.
struct TLatch {
  bool Done = false;
};

class TThreadTerminator final : public THxThread {
public:
  TThreadTerminator(std::unique_ptr<THxThread> thread, std::shared_ptr<TLatch> latch)
      : THxThread(true, QStringLiteral("ThreadBackgroundTerminate")),
        FThread(std::move(thread)), FLatch(std::move(latch)) {
    SetFreeOnTerminate(true);
  }
  ~TThreadTerminator() override {
    // A waiter that sees this terminator done may let the process end and
    // its static objects go: every waiter looks under gTerminatorsLock, so
    // the main thread's waiters are woken while it is held, and its release
    // is the last thing done here.
    std::lock_guard<std::mutex> g(gTerminatorsLock);
    FLatch->Done = true;
    --gTerminators;
    gTerminatorsDone.notify_all();
    NotifyMainThreadWaiters();
  }

protected:
  void Execute() override {
    if (!FThread) return;
    FThread->Terminate();
    FThread->WaitFor();
    FThread.reset();
  }

private:
  std::unique_ptr<THxThread> FThread;
  std::shared_ptr<TLatch> FLatch;
};

}  // namespace

THxThread::THxThread(bool createSuspended, const QString& name)
    : FWasCreatedSuspended(createSuspended), FName(name) {}

THxThread::~THxThread() {
  if (FStarted && !FFinished) {
    Terminate();
    WaitFor();
  }
  Join();
}

THxThread* THxThread::CreateAnonymousThread(std::function<void()> proc, const QString& name,
                                            bool /*elEnabled*/) {
  return new TAnonymousThread(std::move(proc), name);
}

void THxThread::SetStartFaultForTest(int errorNumber) { gStartFault = errorNumber; }

void THxThread::Start() {
  std::unique_lock<std::mutex> g(FLock);
  int error = 0;
  if (FStarted) {
    error = EINVAL;
  } else if (const int fault = gStartFault.load()) {
    error = fault;
  } else {
    FStarted = true;
    error = pthread_create(&FHandle, nullptr, &THxThread::Trampoline, this);
    if (error != 0) {
      FStarted = false;
      FHandle = pthread_t{};
    }
  }
  if (error == 0) return;
  throw EThread(QStringLiteral("Thread start failed (F=%1 Ex=%2 LE=%3 H=%4 SP=%5 ST=%6)")
                    .arg(int(FFinished.load()))
                    .arg(0)
                    .arg(error)
                    .arg(static_cast<qulonglong>(FHandle))
                    .arg(int(FWasCreatedSuspended))
                    .arg(int(FStarted.load())));
}

void* THxThread::Trampoline(void* self) {
  static_cast<THxThread*>(self)->Run();
  return nullptr;
}

void THxThread::Run() {
  if (!FName.isEmpty()) {
    // The system keeps at most 15 bytes of a thread name.
    QByteArray sysName = FName.toUtf8().left(15);
    pthread_setname_np(pthread_self(), sysName.constData());
  }
  try {
    Execute();
  } catch (...) {
    std::lock_guard<std::mutex> g(FLock);
    FFatal = std::current_exception();
  }
  if (FFreeOnTerminate.exchange(false)) {
    pthread_detach(pthread_self());
    {
      std::lock_guard<std::mutex> g(FLock);
      FJoined = true;
    }
    FFinished = true;
    delete this;
    return;
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FFinished = true;
  }
  FDone.notify_all();
  NotifyMainThreadWaiters();
}

void THxThread::Terminate() {
  FTerminated = true;
  TerminatedSet();
  // A worker waiting in SynchronizeUnless on its stop flag looks again.
  NotifyMainThreadWaiters();
}

int THxThread::WaitFor() {
  if (!FStarted) return FReturnValue;
  VERIFY_OR_DEBUG_ASSERT(!pthread_equal(FHandle, pthread_self())) { return FReturnValue; }
  if (IsMainThread()) {
    while (!WaitForMainThreadWork([this] { return FFinished.load(); }, std::chrono::hours(1))) {
    }
  } else {
    std::unique_lock<std::mutex> g(FLock);
    FDone.wait(g, [this] { return FFinished.load(); });
  }
  Join();
  return FReturnValue;
}

void THxThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

void THxThread::Join() {
  pthread_t handle;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FStarted || FJoined) return;
    FJoined = true;
    handle = FHandle;
  }
  pthread_join(handle, nullptr);
}

std::exception_ptr THxThread::FatalException() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFatal;
}

QString THxThread::FatalExceptionText() const {
  const std::exception_ptr e = FatalException();
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return ex.Message();
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

void TerminateThreadInBackground(THxThread* thread, int waitMs) {
  if (thread == nullptr) return;
  // Told here, not only on the terminator: once this returns, the caller may
  // free what the thread looks at in its synchronized steps, and those check
  // the flag on the caller's (main) thread.
  thread->Terminate();
  // A self-freeing thread is taken over so that only the terminator frees it.
  thread->FFreeOnTerminate = false;
  auto latch = std::make_shared<TLatch>();
  {
    std::lock_guard<std::mutex> g(gTerminatorsLock);
    ++gTerminators;
  }
  auto* terminator = new TThreadTerminator(std::unique_ptr<THxThread>(thread), latch);
  try {
    terminator->Start();
  } catch (...) {
    delete terminator;  // stops and frees the thread on this thread instead
    throw;
  }
  if (waitMs <= 0) return;
  const auto timeout = std::chrono::milliseconds(waitMs);
  auto done = [&] {
    std::lock_guard<std::mutex> g(gTerminatorsLock);
    return latch->Done;
  };
  if (IsMainThread()) {
    WaitForMainThreadWork(done, timeout);
  } else {
    std::unique_lock<std::mutex> g(gTerminatorsLock);
    gTerminatorsDone.wait_for(g, timeout, [&] { return latch->Done; });
  }
}

bool FinishBackgroundTerminators(std::chrono::milliseconds timeout) {
  auto none = [] {
    std::lock_guard<std::mutex> g(gTerminatorsLock);
    return gTerminators == 0;
  };
  if (IsMainThread()) return WaitForMainThreadWork(none, timeout);
  std::unique_lock<std::mutex> g(gTerminatorsLock);
  return gTerminatorsDone.wait_for(g, timeout, [] { return gTerminators == 0; });
}
