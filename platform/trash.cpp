#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

int MoveToTrash(const QString& path) {
  struct stat st;
  // lstat: a dangling link is still something to trash.
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return errno != 0 ? errno : ENOENT;
  // Qt (6.4) puts the "trash" into the current folder when the data home is
  // missing, and reports success; the freedesktop rules say to create it.
  const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!dataHome.isEmpty() && !QFileInfo(dataHome).isDir()) QDir().mkpath(dataHome);
  errno = 0;
  QString inTrash;
  if (QFile::moveToTrash(path, &inTrash)) {
    if (QFileInfo(inTrash).isAbsolute()) return 0;
    // Not a trash folder after all: put the file back and fail.
    std::rename(QFile::encodeName(inTrash).constData(), QFile::encodeName(path).constData());
    return EIO;
  }
  // Qt reports only a bool; the last failing system call left errno behind.
  return errno != 0 ? errno : EIO;
}
