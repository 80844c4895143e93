#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/types.h>

/// Window handles, posted and sent messages and WM_COPYDATA between the
/// suite's programs, the host and the tag helper.
///
/// A "window" is a TWinMsgEndpoint: an object with a positive 32-bit handle
/// that lives on the thread that created it. Messages to an endpoint of the
/// same process are Qt events to that object, handled on its thread (a send
/// from that thread itself calls the handler directly). Messages to another
/// process travel over one local socket per pair of processes in the user's
/// private folder (platform/winmsg/local_socket.h); both ends check the
/// peer's credentials, so only the same user's processes can talk, and the
/// receiver is told who sent.
///
/// Guarantees:
/// - posts from one thread to one process arrive in the order they were made;
/// - a message for a handle that is 0, unknown or gone is dropped, and a send
///   to it returns 0 (SendMessageTimeout: false) without waiting;
/// - a send whose receiver goes away while it waits returns 0 at once;
/// - a send that timed out is never run afterwards: the receiver drops a
///   request whose sender has stopped waiting, and a late answer is thrown
///   away by the sender;
/// - a WM_COPYDATA record arrives byte for byte, and the receiver sees
///   exactly cbData bytes.
///
/// What one peer can make a process hold is bounded (see the limits below):
/// a message past them is dropped with a line on standard error, and a
/// dropped send returns 0 to its sender at once.
///
/// A thread blocked in a send does not handle messages for its own
/// endpoints meanwhile; a receiver must not send back synchronously to a
/// sender that waits for it.
///
/// Every call here may be made from any thread.

using HWND = uint32_t;  // 0: no window; handles are 1 .. 0x7FFFFFFF
/// wParam and lParam as the 64-bit platform has them; signed, so that the
/// Parts' -1 travels as it is.
using WPARAM = int64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

/// Connections other processes may hold to this one: in all, and from one
/// process (which keeps one, and a second while it reconnects).
inline constexpr int kMaxIncomingConnections = 16;
inline constexpr int kMaxConnectionsPerPeer = 2;
/// Messages from one connection that may wait for their endpoints, and the
/// bytes of their records up to kLargeRecordBytes each.
inline constexpr int kMaxQueuedPerConnection = 256;
inline constexpr int64_t kMaxQueuedBytesPerConnection = 1 << 20;
/// Records larger than this, arriving or waiting, draw on one pool of
/// kLargeRecordPoolBytes for the whole process.
inline constexpr int64_t kLargeRecordBytes = 64 * 1024;
inline constexpr int64_t kLargeRecordPoolBytes = 32 * 1024 * 1024;

inline constexpr uint32_t WM_COPYDATA = 0x004A;
/// Stands for the platform's GetWindowRect between processes: answered by an
/// endpoint that has a geometry source (see GetWindowRect).
inline constexpr uint32_t WM_QUERY_WINDOWRECT = 0x7F00;
inline constexpr uint32_t WM_APP = 0x8000;

// SendMessageTimeout flags. Every send here already fails at once when the
// receiver is gone (SMTO_ERRORONEXIT) and waits on its own thread only
// (SMTO_BLOCK); the flags are taken so callers read as the Parts do.
inline constexpr uint32_t SMTO_NORMAL = 0x0;
inline constexpr uint32_t SMTO_BLOCK = 0x1;
inline constexpr uint32_t SMTO_ABORTIFHUNG = 0x2;
inline constexpr uint32_t SMTO_ERRORONEXIT = 0x20;

/// A WM_COPYDATA record: dwData and the bytes (cbData = Data.size()).
struct TCopyData {
  uint64_t DwData = 0;
  QByteArray Data;
  [[nodiscard]] uint32_t CbData() const { return uint32_t(Data.size()); }
};

/// One message as a handler sees it.
struct TMessage {
  uint32_t Msg = 0;
  WPARAM WParam = 0;  // WM_COPYDATA: the same as Sender
  LPARAM LParam = 0;  // WM_COPYDATA: 0; the record is in CopyData
  const TCopyData* CopyData = nullptr;  // WM_COPYDATA only; valid during the call
  /// WM_COPYDATA: the sending endpoint, checked to belong to the sending
  /// process; 0 when the sender named none or one that is not its own.
  HWND Sender = 0;
  pid_t SenderPid = 0;      // verified by the kernel (this process's pid within it)
  uid_t SenderUid = 0;
  bool IsSend = false;      // a sent message: Result goes back to the sender
  LRESULT Result = 0;       // set by the handler for sent messages
};

/// A window's frame on the desktop, px.
struct TWindowRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

/// A window that can be addressed by handle, from this process and others.
/// Construction registers it (the handle is valid at once), destruction
/// unregisters it: messages still queued for it are dropped and waiting
/// senders get 0. Create, use and destroy it on one thread, which must run
/// a Qt event loop to receive messages from other threads and processes.
class TWinMsgEndpoint : public QObject {
  Q_OBJECT
public:
  using THandler = std::function<void(TMessage&)>;

  /// className is what EnumWindows lists (the window class of the Parts).
  explicit TWinMsgEndpoint(const QString& className, THandler handler = {}, QObject* parent = nullptr);
  ~TWinMsgEndpoint() override;
  TWinMsgEndpoint(const TWinMsgEndpoint&) = delete;
  TWinMsgEndpoint& operator=(const TWinMsgEndpoint&) = delete;

  [[nodiscard]] HWND Handle() const noexcept { return FHandle; }
  [[nodiscard]] const QString& ClassName() const noexcept { return FClassName; }
  /// Other processes can reach it (false when no private folder could be had).
  [[nodiscard]] bool IsPublished() const noexcept { return FPublished; }
  /// Owner thread only.
  void SetHandler(THandler handler) { FHandler = std::move(handler); }
  /// Where WM_QUERY_WINDOWRECT gets the frame; false: none to tell. Owner thread only.
  void SetGeometrySource(std::function<bool(TWindowRect&)> source) { FGeometry = std::move(source); }

protected:
  bool event(QEvent* e) override;
  /// Handles one message; the default calls the handler (Result stays 0
  /// without one). An exception is reported and the result is 0.
  virtual void WndProc(TMessage& m);

private:
  friend class TWinMsgDispatch;
  void Dispatch(TMessage& m);

  const QString FClassName;
  THandler FHandler;
  std::function<bool(TWindowRect&)> FGeometry;
  HWND FHandle = 0;
  bool FPublished = false;
};

/// Queues the message for the window; false when it cannot be delivered.
/// WM_COPYDATA cannot be posted.
bool PostMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

/// Sends and waits without time limit; the receiver's result, 0 when the
/// message could not be delivered or the receiver went away.
LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

/// Sends and waits up to timeoutMs; true with *result set when the receiver
/// handled it in time, false (result 0) otherwise.
bool SendMessageTimeout(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam, uint32_t flags, uint32_t timeoutMs,
                        LRESULT* result);

/// WM_COPYDATA to wnd with sender as wParam, waiting without time limit;
/// as SendMessage.
LRESULT SendCopyData(HWND wnd, HWND sender, const TCopyData& data);

/// WM_COPYDATA with a time-out; as SendMessageTimeout.
bool SendCopyDataTimeout(HWND wnd, HWND sender, const TCopyData& data, uint32_t flags, uint32_t timeoutMs,
                         LRESULT* result);

/// A registered window of any process of this user.
struct TWindowInfo {
  HWND Handle = 0;
  QString ClassName;
  pid_t Pid = 0;
};

/// Every live window of this user's processes, ordered by handle. Entries
/// left behind by processes that ended are removed on the way.
[[nodiscard]] QList<TWindowInfo> EnumWindows();

/// The windows of class className (compared ignoring case), of process pid
/// only when pid is not 0.
[[nodiscard]] QList<TWindowInfo> FindWindowsOfClass(const QString& className, pid_t pid = 0);

/// The frame of a window whose endpoint has a geometry source, asked with a
/// time-out. False when it has none, does not answer in time, or its frame
/// does not fit the answer (coordinates beyond 16 bits).
bool GetWindowRect(HWND wnd, TWindowRect& rect, uint32_t timeoutMs = 1000);

/// The window exists (in this process or a live one of this user).
[[nodiscard]] bool IsWindow(HWND wnd);

/// The process that owns the window; 0 when there is none.
[[nodiscard]] pid_t GetWindowProcessId(HWND wnd);
