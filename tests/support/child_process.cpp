#include "support/child_process.h"

#include <QDeadlineTimer>

HWND StartWithHandle(QProcess& process, const QString& program, const QStringList& args, int timeoutMs) {
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, args);
  if (!process.waitForStarted(timeoutMs)) return 0;
  QDeadlineTimer deadline(timeoutMs);
  QByteArray out;
  while (!deadline.hasExpired()) {
    if (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime()))) break;
    while (process.canReadLine()) {
      const QByteArray line = process.readLine().trimmed();
      if (line.startsWith("handle=")) return HWND(line.mid(7).toUInt());
    }
  }
  return 0;
}
