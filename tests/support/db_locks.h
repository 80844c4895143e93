#pragma once

// What other programs see of a track database: the POSIX locks a process
// holds on its files (from /proc/locks, the kernel's own list), and a
// second program that opens, uses and closes the database as the host does.
#include <QByteArray>
#include <QString>
#include <QStringList>

/// The POSIX locks process pid holds on file (by inode); -1 when the file
/// or the kernel's list cannot be read.
int PosixLocksHeld(qint64 pid, const QString& file);
/// The same summed over "tracks.db" style files: dbFile, its "-wal" and "-shm".
int DatabaseLocksHeld(qint64 pid, const QString& dbFile);

/// Runs the other program on dbFile with statements, waits for it (bounded)
/// and gives what it printed; exitCode gets its exit code (-1 when it did
/// not start or end).
QByteArray RunDatabasePeer(const QString& dbFile, const QStringList& statements = {}, int* exitCode = nullptr);
