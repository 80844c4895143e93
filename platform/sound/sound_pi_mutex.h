#pragma once

// Inside the sound layer: the locks a rendering thread may wait on.

#include <pthread.h>

/// A mutex with priority inheritance. The rendering threads run ahead of
/// ordinary ones where the system allows it; a caller's thread that holds
/// a lock they need is lifted to their priority until it lets go, so busy
/// threads on a loaded machine cannot hold up the render through it (a
/// plain mutex leaves the holder waiting for a core behind them).
/// Recursive when kRecursive. Meets Lockable, so std::lock_guard and
/// std::condition_variable_any take it.
template <bool kRecursive>
class TPiMutexOf {
public:
  TPiMutexOf() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, kRecursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&FMutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~TPiMutexOf() { pthread_mutex_destroy(&FMutex); }
  TPiMutexOf(const TPiMutexOf&) = delete;
  TPiMutexOf& operator=(const TPiMutexOf&) = delete;

  void lock() noexcept { pthread_mutex_lock(&FMutex); }
  bool try_lock() noexcept { return pthread_mutex_trylock(&FMutex) == 0; }
  void unlock() noexcept { pthread_mutex_unlock(&FMutex); }

private:
  pthread_mutex_t FMutex;
};

using TPiMutex = TPiMutexOf<false>;
using TPiRecursiveMutex = TPiMutexOf<true>;
