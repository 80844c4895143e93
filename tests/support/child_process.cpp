#include "support/child_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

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

QString BuiltProgramFolder() { return QStringLiteral(SUITE_PROGRAM_FOLDER "/"); }

bool LinkProgramFolder(const QString& folder, QString* error) {
  const QDir built(BuiltProgramFolder());
  const QStringList entries = built.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!built.exists(QStringLiteral("cratebook"))) return fail(QStringLiteral("no program folder at ") + built.path());
  if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot make ") + folder);
  for (const QString& name : entries)
    if (!QFile::link(built.filePath(name), QDir(folder).filePath(name)))
      return fail(QStringLiteral("cannot link ") + name + QStringLiteral(" into ") + folder);
  return true;
}
