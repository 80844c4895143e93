#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/types.h>

#include "foundation/hx_thread.h"

/// The records of the tag helper's protocol: a little-endian 32-bit byte
/// length, then that many bytes (UTF-16LE text without terminator, or raw
/// picture bytes). Requests and replies are plain sequences of records.

/// Largest reply taken from the helper (a picture of up to 64 MiB and the
/// texts); a longer one is an error for its request.
inline constexpr qsizetype kMaxReplyBytes = 72 * 1024 * 1024;
/// Largest single record.
inline constexpr qsizetype kMaxRecordBytes = 64 * 1024 * 1024;

/// Appends one record holding bytes.
void AppendRecord(QByteArray& out, const QByteArray& bytes);
/// Appends one record holding text as UTF-16LE.
void AppendTextRecord(QByteArray& out, const QString& text);

/// Splits data into its records. False when data is longer than
/// kMaxReplyBytes, a length runs past the end or over kMaxRecordBytes, or
/// bytes are left over; records is then untouched.
[[nodiscard]] bool SplitRecords(const QByteArray& data, QList<QByteArray>& records);

/// The text of a record; false for an odd byte count.
[[nodiscard]] bool RecordText(const QByteArray& record, QString& text);

/// The name of the pipe the program serves for its hidden window.
[[nodiscard]] QString HelperPipeName(uint32_t wnd);

/// The program's end of the helper's reply pipe: a local socket named
/// after the pipe in the private socket folder, served by its own thread
/// ("TLExteralRead").
///
/// The pipe takes exactly one reply per arming: StartReceive() arms it,
/// WaitForData() waits for the reply and disarms it. A connection that
/// arrives while the pipe is not armed (a reply to a request that was
/// given up), or that comes from any process but the expected one, is
/// dropped unread, so a late reply can never be taken for the next one.
/// StartReceive, WaitForData and Data are called by one requesting thread
/// at a time (the helper-request lock); construction and destruction on
/// the owner's thread.
class TPipeServer : public THxThread {
public:
  /// Creates the thread; the pipe is created by the thread itself.
  explicit TPipeServer(const QString& pipeName);
  /// Terminates the thread and waits for it; the socket is removed.
  ~TPipeServer() override;

  /// Only connections from this process are read (0: none).
  void SetPeerPid(pid_t pid);
  /// Test seam: the waits of StartReceive and WaitForData in ms.
  void SetTimeouts(unsigned connectMs, unsigned dataMs);

  /// Arms for one reply; true when the pipe waits for the helper within
  /// the connect time-out (350 ms).
  [[nodiscard]] bool StartReceive();
  /// Waits up to the data time-out (500 ms) for the armed reply; true when
  /// it arrived whole. The pipe is disarmed either way.
  [[nodiscard]] bool WaitForData();
  /// Disarms without waiting (the request was not sent).
  void CancelReceive();
  /// The bytes of the last reply; empty when it was over kMaxReplyBytes.
  [[nodiscard]] QByteArray Data() const;

  [[nodiscard]] const QString& PipeName() const { return FPipeName; }

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  void Wake();
  /// Accepts and reads the reply of arming gen; false when the thread must stop.
  bool Serve(int listenFd, uint64_t gen);
  bool StillArmed(uint64_t gen);

  const QString FPipeName;
  int FWakeFd = -1;  // eventfd; ends the thread's waits

  // FLock guards everything below and pairs with FChanged.
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  pid_t FPeerPid = 0;
  unsigned FConnectMs = 350;
  unsigned FDataMs = 500;
  uint64_t FArmGen = 0;       // arming number, raised by StartReceive
  bool FArmed = false;        // a requester waits for reply FArmGen
  uint64_t FConnectGen = 0;   // the thread waits for the helper of this arming
  uint64_t FDataGen = 0;      // FData is the reply of this arming
  bool FThreadEnded = false;  // the pipe could not be created or the thread stopped
  QByteArray FData;
};
