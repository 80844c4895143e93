#pragma once

// What other programs see of a track database: the POSIX locks a process
// holds on its files, and a second program that opens, uses and closes the
// database as the host does.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/sql_sqlite.h"

/// Which of the database's two standing locks (the shared lock on dbFile,
/// the open-connection lock on its "-shm" index) process pid holds, as a
/// second process finds with F_GETLK: 2 for a connection with its locks,
/// 0 for one whose locks were dropped; -1 when the probe did not run.
int DatabaseLocksHeld(qint64 pid, const QString& dbFile);

/// Runs the other program on dbFile with statements, waits for it (bounded)
/// and gives what it printed; exitCode gets its exit code (-1 when it did
/// not start or end).
QByteArray RunDatabasePeer(const QString& dbFile, const QStringList& statements = {}, int* exitCode = nullptr);

/// The other program, keeping the file open after its statements until
/// Close (the host, which had it open before and closes it later).
class THeldDatabasePeer {
public:
  /// False when it did not start or run the statements (bounded).
  bool Start(const QString& dbFile, const QStringList& statements = {});
  /// Lets it close the file and waits for it; its exit code, -1 when it did
  /// not end.
  int Close();

private:
  QProcess FProcess;
};

/// A track database open in folder as the programs open theirs (WAL), with
/// a subfolder beside it, which every kind of file dialog lists.
class TOpenTrackDb {
public:
  explicit TOpenTrackDb(const QString& folder);
  const QString& File() const { return FFile; }
  /// DatabaseLocksHeld for this process now, and when it had just opened
  /// the file (2).
  int Locks() const;
  int LocksAtOpen() const { return FLocksAtOpen; }

private:
  QString FFile;
  TSqliteConnection FConn;
  int FLocksAtOpen = 0;
};
