/*
 * Shows what other processes see of a track database by running two helper programs. A lock probe
 * prints how many locks a pid holds. A SQLite peer runs statements, either to completion or, with
 * --wait, holding the file open until released. TOpenTrackDb opens a WAL database in this process
 * and records the probe's count right after opening, so Locks can later be compared with it.
 */
#include "support/db_locks.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

int DatabaseLocksHeld(qint64 pid, const QString& dbFile) {
  QProcess probe;
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe.start(QStringLiteral(LOCK_PROBE), {QString::number(pid), dbFile});
  // A failed start, a run over 30 s, a nonzero exit or non-numeric output all give -1.
  if (!probe.waitForStarted(10000) || !probe.waitForFinished(30000) || probe.exitCode() != 0) return -1;
  bool ok = false;
  const int held = probe.readAllStandardOutput().trimmed().toInt(&ok);
  return ok ? held : -1;
}

QByteArray RunDatabasePeer(const QString& dbFile, const QStringList& statements, int* exitCode) {
  QProcess peer;
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(QStringLiteral(SQLITE_PEER), QStringList{dbFile} + statements);
  const bool ended = peer.waitForStarted(10000) && peer.waitForFinished(30000);
  // A crash sets -1, but whatever was printed is still returned.
  if (exitCode) *exitCode = ended && peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
  return peer.readAllStandardOutput();
}

bool THeldDatabasePeer::Start(const QString& dbFile, const QStringList& statements) {
  FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FProcess.start(QStringLiteral(SQLITE_PEER), QStringList{dbFile} + statements + QStringList{QStringLiteral("--wait")});
  if (!FProcess.waitForStarted(10000)) return false;
  QByteArray out;
  // The peer prints "waiting" after its statements; each read waits up to 30 s.
  while (!out.endsWith("waiting\n")) {
    if (!FProcess.waitForReadyRead(30000)) return false;
    out += FProcess.readAll();
  }
  return true;
}

int THeldDatabasePeer::Close() {
  // A line on stdin releases the waiting peer.
  FProcess.write("\n");
  if (!FProcess.waitForFinished(30000) || FProcess.exitStatus() != QProcess::NormalExit) return -1;
  return FProcess.exitCode();
}

TOpenTrackDb::TOpenTrackDb(const QString& folder) : FFile(QDir(folder).filePath(QStringLiteral("tracks.db"))) {
  TSqliteOptions o;
  o.JournalMode = QStringLiteral("WAL");
  o.BusyTimeoutMs = 10000;
  FConn.Open(FFile, o);
  FConn.ExecDirect(QStringLiteral("CREATE TABLE IF NOT EXISTS t (k INTEGER PRIMARY KEY)"));
  QDir(folder).mkpath(QStringLiteral("Music"));
  // Locks probes this process's own pid.
  FLocksAtOpen = Locks();
}

int TOpenTrackDb::Locks() const { return DatabaseLocksHeld(::getpid(), FFile); }
