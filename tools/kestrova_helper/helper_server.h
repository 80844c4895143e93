#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

#include "platform/winmsg/winmsg.h"

/// The helper's side of the tag protocol: its window (class "TTagLibFrm"),
/// the checks on who may ask, the watch on its owner and the reply over
/// the owner's pipe. Lives on the helper's main thread, which runs the Qt
/// event loop.
///
/// Requests are taken only from the owner window named on the command line,
/// verified to belong to the owner process, which must be the helper's
/// parent. The helper ends when the owner's window or process goes away:
/// a parent-death signal ends it at once when the parent dies, a timer
/// catches a window closed while the process lives on.
class THelperServer {
public:
  /// The work of one request: command and its fields (the file name, or the
  /// 12 texts of a write); the reply's bytes, nullopt to send no reply.
  using TJob = std::function<std::optional<QByteArray>(uint64_t command, const QStringList& fields)>;

  explicit THelperServer(TJob job);
  ~THelperServer();
  THelperServer(const THelperServer&) = delete;
  THelperServer& operator=(const THelperServer&) = delete;

  /// Reads "--info <handle>" from args, checks the owner, registers the
  /// window and announces it. False with a reason when the helper must not
  /// run.
  [[nodiscard]] bool Start(const QStringList& args, QString& error);

  [[nodiscard]] HWND Wnd() const;
  [[nodiscard]] HWND Owner() const { return FOwner; }

private:
  void WndProc(TMessage& m);
  /// The fields of a well-formed request; false for anything else.
  static bool ParseRequest(uint64_t command, const QByteArray& payload, QStringList& fields);
  void Reply(const QByteArray& bytes);
  void CheckOwner();

  TJob FJob;
  HWND FOwner = 0;
  pid_t FOwnerPid = 0;
  std::unique_ptr<TWinMsgEndpoint> FWnd;
  std::unique_ptr<class QTimer> FWatch;
};
