#pragma once

// What the process has read so far and a file that reads as zeros without
// taking disk space: a large file read whole shows in the first, however
// fast the disk.

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

/// Bytes the process read through read(2) and its kin ("rchar"), -1 when
/// the kernel does not tell.
inline long long ProcessBytesRead() {
  std::ifstream f("/proc/self/io");
  std::string key;
  long long value = 0;
  while (f >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

/// Makes path a sparse file of bytes zeros; false when it cannot.
inline bool MakeSparseFile(const QString& path, long long bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, off_t(bytes)) == 0;
  ::close(fd);
  return ok;
}
