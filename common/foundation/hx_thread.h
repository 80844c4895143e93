#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "foundation/hx_assert.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_mainthread.h"

/// Base of every worker thread.
///
/// Call order: construct, Start() once (or create with Launch(), which starts
/// a thread that was not created suspended), Execute() runs on the new
/// thread, then WaitFor() or let a FreeOnTerminate thread delete itself.
/// A thread never starts from its constructor: in C++ it would run Execute()
/// before the derived object is complete.
///
/// A derived class whose Execute() touches its own fields must call
/// TerminateAndWait() in its destructor; the base destructor only does it as
/// a last resort, when the derived part is already gone.
///
/// Terminate(), Terminated() and Finished() may be called from any thread;
/// Start(), WaitFor() and the destructor from the owner's thread. WaitFor()
/// on the main thread keeps running queued main-thread calls, so a worker in
/// Synchronize() never deadlocks against it.
class THxThread {
public:
  explicit THxThread(bool createSuspended = true, const QString& name = QString());
  THxThread(const THxThread&) = delete;
  THxThread& operator=(const THxThread&) = delete;
  virtual ~THxThread();

  /// Constructs T and starts it unless it was created suspended.
  template <class T, class... Args>
  static T* Launch(Args&&... args) {
    T* t = new T(std::forward<Args>(args)...);
    if (!t->WasCreatedSuspended()) t->Start();
    return t;
  }

  /// A self-freeing thread running proc, created suspended: the caller starts
  /// it. The name is given to the system thread; elEnabled is accepted only.
  static THxThread* CreateAnonymousThread(std::function<void()> proc, const QString& name = QString(),
                                          bool elEnabled = false);

  /// Throws EThread "Thread start failed (F=.. Ex=.. LE=.. H=.. SP=.. ST=..)"
  /// when the system refuses the thread or it was started before.
  void Start();
  /// Sets the stop flag; the thread's body checks Terminated().
  void Terminate();
  /// Waits until Execute() has returned; returns ReturnValue().
  int WaitFor();
  void TerminateAndWait();

  bool Terminated() const noexcept { return FTerminated.load(); }
  bool Finished() const noexcept { return FFinished.load(); }
  bool Started() const noexcept { return FStarted.load(); }
  bool WasCreatedSuspended() const noexcept { return FWasCreatedSuspended; }
  const QString& Name() const noexcept { return FName; }
  void SetName(const QString& name) { FName = name; }
  /// Deletes the object when Execute() returns. Set before Start().
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
  bool FreeOnTerminate() const noexcept { return FFreeOnTerminate.load(); }
  int ReturnValue() const noexcept { return FReturnValue.load(); }
  /// The exception that ended Execute(), if any (empty otherwise).
  std::exception_ptr FatalException() const;
  QString FatalExceptionText() const;

  /// Test seam: when set, Start() fails as if the system returned this
  /// error number (0 = no fault).
  static void SetStartFaultForTest(int errorNumber);

protected:
  virtual void Execute() = 0;
  /// Called by Terminate() on the terminating thread.
  virtual void TerminatedSet() {}
  void SetReturnValue(int value) { FReturnValue = value; }
  static void Synchronize(TMainThreadProc proc) { ::Synchronize(std::move(proc)); }
  static void Queue(TMainThreadProc proc) { ::Queue(std::move(proc)); }
  /// Synchronize that is dropped once the thread is told to terminate or the
  /// application is going away; true when proc ran.
  bool SynchronizeCancellable(TMainThreadProc proc) {
    return ::SynchronizeUnless(std::move(proc), [this] { return Terminated(); });
  }

private:
  static void* Trampoline(void* self);
  void Run();
  void Join();

  friend void TerminateThreadInBackground(THxThread* thread, int waitMs);

  // Const after construction.
  const bool FWasCreatedSuspended;
  QString FName;  // full name; the system name is cut to 15 bytes

  // Any thread.
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int> FReturnValue{0};

  // FLock guards FFatal, FJoined and FHandle, and pairs with FDone.
  mutable std::mutex FLock;
  std::condition_variable FDone;
  std::exception_ptr FFatal;
  pthread_t FHandle{};
  bool FJoined = false;
};

/// Hands thread to a terminator thread ("ThreadBackgroundTerminate") that
/// terminates it, waits for it and deletes it; the caller must not use it
/// again. waitMs > 0 waits up to that long for the terminator. A thread that
/// would free itself is taken over, so it is deleted exactly once.
void TerminateThreadInBackground(THxThread* thread, int waitMs);

/// Waits up to timeout for every background terminator still running. Call at
/// shut-down, before static objects go away.
bool FinishBackgroundTerminators(std::chrono::milliseconds timeout);

/// Fixed-capacity ring buffer that overwrites the oldest item. No lock: the
/// owner serialises access.
template <class T>
class THxQueue {
public:
  int Size() const noexcept { return FSize; }
  /// A different capacity discards the items; the same changes nothing.
  void SetSize(int size) {
    VERIFY_OR_DEBUG_ASSERT(size >= 0) { size = 0; }
    if (size == FSize) return;
    FItems.assign(static_cast<size_t>(size), T{});
    FSize = size;
    FStart = 0;
    FPos = -1;
  }
  int Count() const noexcept { return FPos == -1 ? 0 : (FPos + FSize - FStart) % FSize + 1; }

  void Add(const T& value) {
    if (FSize == 0) throw Exception(QStringLiteral("Queue size is zero."));
    const int oldPos = FPos;
    FPos = (FPos + 1) % FSize;
    FItems[static_cast<size_t>(FPos)] = value;
    if (oldPos != -1 && FPos == FStart) FStart = (FStart + 1) % FSize;
  }

  /// i = 0 is the oldest item; i outside 0 .. Count()-1 throws EListError.
  const T& GetItem(int i) const { return FItems[Slot(i)]; }
  void SetItem(int i, const T& value) { FItems[Slot(i)] = value; }
  const T& operator[](int i) const { return GetItem(i); }

private:
  size_t Slot(int i) const {
    // Also guards a zero capacity (no division) and stale slots past Count().
    const int slot = FSize == 0 ? i : (FStart + i) % FSize;
    if (i < 0 || i >= Count() || slot < 0 || slot >= static_cast<int>(FItems.size()))
      throw EListError(QStringLiteral("Index out of range (%1 %2/%3/%4)")
                           .arg(slot).arg(i).arg(FStart).arg(FItems.size()));
    return static_cast<size_t>(slot);
  }

  int FStart = 0;   // index of the oldest item
  int FSize = 0;    // capacity
  int FPos = -1;    // index of the newest item, -1 when empty
  std::vector<T> FItems;
};
