#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

#include "platform/process.h"
#include "platform/winmsg/winmsg.h"

/// The tag helper's messages and commands.
inline constexpr uint32_t kHelperPing = WM_APP + 106;      // 0x806A: the helper answers 1
inline constexpr uint32_t kHelperAnnounce = WM_APP + 224;  // 0x80E0: wParam the helper's window
inline constexpr LRESULT kHelperAlive = 1;
/// dwData of the WM_COPYDATA requests.
enum THelperCommand : uint64_t {
  hcReadTag = 1,         // file name; reply: 16 records, no picture
  hcWriteTag = 2,        // 12 records; reply: 1 record
  hcReadProperties = 4,  // file name; reply: 4 records
  hcReadTagPicture = 9,  // file name; reply: 16 records with the picture
};
/// The answer of the helper's window to a request it accepted.
inline constexpr LRESULT kHelperAccepted = 0;
/// The window class the helper registers.
inline constexpr char kHelperWindowClass[] = "TTagLibFrm";
/// The helper program's file name in the program folder.
inline constexpr char kHelperFileName[] = "kestrova_helper";
/// Replaced in the command line by the program's hidden window.
inline constexpr char kHelperWndPlaceholder[] = "WNDHANDLE";

/// The waits of the helper protocol, in ms, and the clock they are measured
/// on; tests shorten them.
struct THelperTimings {
  unsigned PingMs = 500;
  int64_t RestartGapMs = 5000;   // no new start within this time of the last
  unsigned IdleWaitMs = 1000;    // for the started helper to register its window
  int LookTries = 11;
  unsigned LookGapMs = 100;
  unsigned SendMs = 450;
  unsigned ConnectMs = 350;
  unsigned DataMs = 500;
  /// Milliseconds of a monotonic clock; the system's uptime by default.
  std::function<int64_t()> Tick;
};

/// The system's monotonic milliseconds (uptime).
[[nodiscard]] int64_t HelperTickMs();

/// Starts, pings and restarts the tag helper, and owns the hidden window
/// the helper addresses. Create and destroy on the main thread (the hidden
/// window lives there); CheckProcess and Terminate are called under the
/// helper-request lock from any thread.
///
/// The helper ends by itself when this object's window or process goes
/// away; destroying the object does not kill it.
class THelperProcess {
public:
  /// cmdLine: the helper's argument list; every "WNDHANDLE" in it becomes
  /// the hidden window's handle.
  THelperProcess(const QStringList& cmdLine, bool waitForWindow, THelperTimings timings = {});
  ~THelperProcess();
  THelperProcess(const THelperProcess&) = delete;
  THelperProcess& operator=(const THelperProcess&) = delete;

  /// True when the helper is there and answers: a known window answers the
  /// ping; otherwise, more than RestartGapMs after the last start, the
  /// helper is (re)started and its window looked for. Within the gap the
  /// result is false and nothing is started.
  [[nodiscard]] bool CheckProcess();
  /// Ends a helper that may still answer an abandoned request: killed and
  /// reaped, its window forgotten. The next CheckProcess restarts it under
  /// the gap rule.
  void Terminate();

  [[nodiscard]] HWND HelperWnd() const { return FHelperWnd.load(); }
  [[nodiscard]] HWND Wnd() const;
  [[nodiscard]] pid_t HelperPid() const { return FHelperPid.load(); }
  [[nodiscard]] const QStringList& CmdLine() const { return FCmdLine; }
  [[nodiscard]] const THelperTimings& Timings() const { return FTimings; }

  /// Called on the main thread when the helper announced its window.
  std::function<void(THelperProcess*)> InitCallback;
  /// Called on the main thread with a WM_COPYDATA from the helper.
  std::function<void(TMessage&)> CopyDataCallback;

private:
  void HiddenWndProc(TMessage& m);
  bool FindHelperWindow(pid_t pid);

  std::unique_ptr<TWinMsgEndpoint> FHiddenWnd;  // main thread
  QStringList FCmdLine;                         // const after construction
  const bool FWaitForWindow;
  const THelperTimings FTimings;

  // Under the helper-request lock.
  int64_t FHelperLaunched = 0;   // tick of the last start; 0: never started
  TProcessHandle FHelperProcess;

  // Read by the main thread too.
  std::atomic<HWND> FHelperWnd{0};
  std::atomic<pid_t> FHelperPid{0};
};
