#pragma once

#include <QString>
#include <functional>

/// Message boxes with the platform's flag and result numbers, behind one
/// replaceable handler. Programs with windows install the Qt handler of
/// platform_widgets at start-up; without one (tests, the command-line export)
/// the headless handler writes the text to standard error and to the log sink
/// and answers with the default button.

// Buttons (low nibble of the flags).
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_TYPEMASK = 0xF;
// Icons.
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;
// Default button.
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFMASK = 0xF00;
constexpr unsigned MB_HELP = 0x4000;
constexpr unsigned MB_SETFOREGROUND = 0x10000;  // the box comes to the front
constexpr unsigned MB_TOPMOST = 0x40000;        // and stays above other windows

// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

/// One box to show. Owned is false for boxes shown without an owner window.
struct TMessageBoxRequest {
  QString Text;
  QString Caption;
  unsigned Flags = MB_OK;
  bool Owned = true;
};

/// Shows the box and returns the pressed button's result number.
using TMessageBoxHandler = std::function<int(const TMessageBoxRequest&)>;

/// Installs handler (an empty one restores the headless handler) and returns
/// the previous one. Call on the main thread.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

/// Shows a box through the current handler. Main thread only.
int ShowPlatformMessageBox(const TMessageBoxRequest& request);

/// The result number of the default button of flags (MB_DEFBUTTONn among the
/// buttons of the MB_ type).
[[nodiscard]] int DefaultButtonResult(unsigned flags);

/// Where the headless handler copies its texts besides standard error (the
/// program's log, once there is one). Empty: standard error only.
void SetHeadlessMessageSink(std::function<void(const QString& line)> sink);
