#pragma once

#include <QString>
#include <functional>

#include "platform/msgbox.h"

/// Shows a box on the main thread and returns the pressed button's result
/// (IDOK, IDYES, ...). From any other thread the box is queued to the main
/// thread and -1 is returned at once: workers use it for notices only.
int MyMessageBox(const QString& text, const QString& caption, unsigned flags);

/// MyMessageBox(text, "Error", error icon).
void ShowErrorMessage(const QString& text);

/// Report sink of playback errors and notices. Type 0 shows text in a box
/// without owner, caption "Error", error icon, and returns once it is closed
/// (from a worker the box is shown on the main thread while the worker
/// waits). Any other type throws Exception("Report window handle is not
/// valid.").
void ReportPlayback(const QString& text, int type);

/// ReportPlayback(text, 0).
void ReportError(const QString& text);

/// Run on the main thread and wait (direct call on the main thread).
void SyncMainThread(const std::function<void()>& proc);
/// The method form; a bound member function or closure.
inline void SyncMainThreadMethod(const std::function<void()>& method) { SyncMainThread(method); }
/// Run on the main thread without waiting (direct call on the main thread).
void QueueMainThread(std::function<void()> proc);
