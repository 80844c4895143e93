#include "foundation/hx_msgbox.h"

#include "foundation/hx_errors.h"
#include "foundation/hx_mainthread.h"

int MyMessageBox(const QString& text, const QString& caption, unsigned flags) {
  // Copies, so the caller may change its strings as soon as we return.
  TMessageBoxRequest request{text, caption, flags, true};
  if (IsMainThread()) return ShowPlatformMessageBox(request);
  Queue([request] { ShowPlatformMessageBox(request); });
  return -1;
}

void ShowErrorMessage(const QString& text) {
  MyMessageBox(text, QStringLiteral("Error"), MB_ICONERROR);
}

void ReportPlayback(const QString& text, int type) {
  if (type != 0) throw Exception(QStringLiteral("Report window handle is not valid."));
  const TMessageBoxRequest request{text, QStringLiteral("Error"), MB_ICONERROR, false};
  // Widgets exist only on the main thread; a worker waits for the box there.
  Synchronize([&request] { ShowPlatformMessageBox(request); });
}

void ReportError(const QString& text) { ReportPlayback(text, 0); }

void SyncMainThread(const std::function<void()>& proc) { Synchronize(proc); }

void QueueMainThread(std::function<void()> proc) { Queue(std::move(proc)); }
