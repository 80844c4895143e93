#include "support/db_locks.h"

#include <sys/stat.h>

#include <QFile>
#include <QProcess>

int PosixLocksHeld(qint64 pid, const QString& file) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return -1;
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return -1;
  // "1: POSIX  ADVISORY  READ 4242 08:01:1234567 128 128": the device in
  // the third field is the kernel's, which an overlay file system does not
  // report to stat, so the inode and the pid decide.
  const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
  const QByteArray owner = QByteArray::number(pid);
  int held = 0;
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() >= 6 && f[1] == "POSIX" && f[4] == owner && f[5].endsWith(inode)) ++held;
  }
  return held;
}

int DatabaseLocksHeld(qint64 pid, const QString& dbFile) {
  int held = 0;
  for (const QString& f : {dbFile, dbFile + QStringLiteral("-wal"), dbFile + QStringLiteral("-shm")})
    if (QFile::exists(f)) held += std::max(0, PosixLocksHeld(pid, f));
  return held;
}

QByteArray RunDatabasePeer(const QString& dbFile, const QStringList& statements, int* exitCode) {
  QProcess peer;
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(QStringLiteral(SQLITE_PEER), QStringList{dbFile} + statements);
  const bool ended = peer.waitForStarted(10000) && peer.waitForFinished(30000);
  if (exitCode) *exitCode = ended && peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
  return peer.readAllStandardOutput();
}
