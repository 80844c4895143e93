#include "platform/trash.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>

int MoveToTrash(const QString& path) {
  struct stat st;
  // lstat: a dangling link is still something to trash.
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return errno != 0 ? errno : ENOENT;
  errno = 0;
  if (QFile::moveToTrash(path)) return 0;
  // Qt reports only a bool; the last failing system call left errno behind.
  return errno != 0 ? errno : EIO;
}
