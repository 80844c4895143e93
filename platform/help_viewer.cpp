/*
 * Keeps one replaceable page handler behind a mutex; ShowHelpPage copies it under the lock and
 * calls it outside, so a handler may replace itself.
 */
#include "platform/help_viewer.h"

#include <mutex>

namespace {
std::mutex gLock;  // guards gHandler
THelpPageHandler gHandler;
}  // namespace

THelpPageHandler SetHelpPageHandler(THelpPageHandler handler) {
  std::lock_guard<std::mutex> g(gLock);
  THelpPageHandler old = std::move(gHandler);
  gHandler = std::move(handler);
  return old;
}

bool ShowHelpPage(const QUrl& page) {
  THelpPageHandler handler;
  {
    std::lock_guard<std::mutex> g(gLock);
    handler = gHandler;
  }
  if (!handler) return false;
  handler(page);
  return true;
}
