#pragma once

// A call that must not wait on a FIFO in a file's place, run so that a
// test fails rather than hangs when it does.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "foundation/hx_mainthread.h"

/// Runs body on a thread of its own, serving its calls to the main thread;
/// true when it ended within 20 s. A body still waiting on the FIFO then is
/// let go by opening its other end.
inline bool EndsWithoutWaitingOn(const QString& fifo, const std::function<void()>& body) {
  std::atomic<bool> finished{false};
  std::future<void> done = std::async(std::launch::async, [&] {
    body();
    finished = true;
    NotifyMainThreadWaiters();
  });
  if (WaitForMainThreadWork([&] { return finished.load(); }, std::chrono::seconds(20))) return true;
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
  (void)WaitForMainThreadWork([&] { return finished.load(); }, std::chrono::seconds(60));
  done.wait();
  if (reader >= 0) ::close(reader);
  return false;
}
