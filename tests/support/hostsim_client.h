#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

#include "platform/winmsg/winmsg.h"

/// The substitute host (tools/hostsim) as a child process of a test: it is
/// started with a script, its window handle is what a program gets as the
/// host window, and its log says what it got. Main thread of the test.
class THostSimClient {
public:
  /// script: the answers (see tools/hostsim/hostsim.cpp); dataFolder: where
  /// MSG_LOAD_TEMP_PLAYLIST finds "Temp/CBTemp.m3u8" (empty: not read).
  explicit THostSimClient(const QJsonObject& script = {}, const QString& dataFolder = {});
  ~THostSimClient();
  THostSimClient(const THostSimClient&) = delete;
  THostSimClient& operator=(const THostSimClient&) = delete;

  /// Starts the host; false when it did not come up within 10 s.
  [[nodiscard]] bool Start();
  void Stop();

  [[nodiscard]] HWND Handle() const { return FHandle; }
  [[nodiscard]] pid_t Pid() const { return pid_t(FProcess.processId()); }

  /// Every log entry so far, oldest first.
  [[nodiscard]] QList<QJsonObject> Entries() const;
  /// The entries of received messages (they have "msg").
  [[nodiscard]] QList<QJsonObject> Received() const;
  /// The entries of the host's own answers (they have "answer").
  [[nodiscard]] QList<QJsonObject> Answers() const;
  /// Runs the event loop until the log holds count entries or timeoutMs
  /// passed; true when it does.
  bool WaitForEntries(int count, int timeoutMs = 5000) const;

  /// The copy-data bytes of an entry ("data", hex).
  [[nodiscard]] static QByteArray Data(const QJsonObject& entry);
  /// The file content the host read for an entry ("fileContent", base64).
  [[nodiscard]] static QByteArray FileContent(const QJsonObject& entry);

private:
  QTemporaryDir FDir;
  QJsonObject FScript;
  QString FDataFolder;
  QProcess FProcess;
  HWND FHandle = 0;
};
