/*
 * Routes message boxes to one replaceable handler, falling back to a headless one that prints the
 * text and answers with the default button. The handler and the log sink are copied under gLock
 * and called after it is released, so either may install a new handler or sink without
 * deadlocking.
 */
#include "platform/msgbox.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex gLock;  // guards gHandler and gSink
TMessageBoxHandler gHandler;
std::function<void(const QString&)> gSink;

// Maps the button-type nibble to result numbers in button order; an unknown type gets a lone OK.
std::vector<int> ButtonsOf(unsigned flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int HeadlessBox(const TMessageBoxRequest& r) {
  const QString line = r.Caption.isEmpty() ? r.Text : r.Caption + QStringLiteral(": ") + r.Text;
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::function<void(const QString&)> sink;
  {
    std::lock_guard<std::mutex> g(gLock);
    sink = gSink;
  }
  if (sink) sink(line);
  return DefaultButtonResult(r.Flags);
}

}  // namespace

int DefaultButtonResult(unsigned flags) {
  const std::vector<int> buttons = ButtonsOf(flags);
  // Example: MB_YESNO | MB_DEFBUTTON2 is 0x104, index 1 among {IDYES, IDNO}, result IDNO; an index
  // past the buttons falls back to the first.
  const size_t index = (flags & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::lock_guard<std::mutex> g(gLock);
  TMessageBoxHandler old = std::move(gHandler);
  gHandler = std::move(handler);
  return old;
}

int ShowPlatformMessageBox(const TMessageBoxRequest& request) {
  TMessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> g(gLock);
    handler = gHandler;
  }
  return handler ? handler(request) : HeadlessBox(request);
}

void SetHeadlessMessageSink(std::function<void(const QString&)> sink) {
  std::lock_guard<std::mutex> g(gLock);
  gSink = std::move(sink);
}
