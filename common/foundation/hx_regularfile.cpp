#include "foundation/hx_regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/hx_errors.h"

namespace {

// A temporary file younger than this may belong to a save that has just
// created it and not yet locked it.
constexpr time_t kStaleTempAge = 60;  // s

constexpr const char kTempMark[] = ".tmp";

/// The checks on a stat result: 0 for a regular file.
int RegularOrError(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : kErrNotRegularFile;
}

bool WriteAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

void LockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

/// Whether name is "." + base + ".tmp" + the hex number our saves append.
bool IsTempOf(const char* name, const QByteArray& base) {
  const QByteArray prefix = '.' + base + kTempMark;
  const size_t len = std::strlen(name);
  const auto p = static_cast<size_t>(prefix.size());
  if (len <= p || len > p + 8 || std::memcmp(name, prefix.constData(), p) != 0) return false;
  return std::all_of(name + p, name + len,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A save that is still running holds the lock on its temporary file until
// after its rename; one whose process died left it unlocked. Only regular
// files are opened, never through a link.
void RemoveStaleTemps(const QByteArray& dir, const QByteArray& base) {
  DIR* d = ::opendir(dir.constData());
  if (!d) return;
  const int dfd = ::dirfd(d);
  const time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    if (!IsTempOf(e->d_name, base)) continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < kStaleTempAge) continue;
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held{};
    struct stat named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      (void)::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

QString CheckReadableFile(const QString& fileName) {
  const QByteArray name = QFile::encodeName(fileName);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    return err == ENOENT ? QStringLiteral("the file does not exist")
                         : QStringLiteral("the file cannot be opened: %1").arg(QString::fromLocal8Bit(strerror(err)));
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? QString() : QStringLiteral("not a regular file");
}

QString FileErrorText(int err) {
  if (err == kErrNotRegularFile) return QStringLiteral("Not a regular file (a device, FIFO or socket)");
  return SysErrorMessage(err);
}

int CheckRegularOrMissing(const QString& fileName) {
  struct stat st{};
  if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
    return errno == ENOENT ? 0 : errno;
  return RegularOrError(st);
}

int ReadRegularFile(const QString& fileName, QByteArray& out) {
  out.clear();
  const QByteArray path = QFile::encodeName(fileName);
  // Checked before the open: opening a device alone can have effects.
  struct stat st{};
  if (::stat(path.constData(), &st) != 0) return errno;
  if (const int err = RegularOrError(st)) return err;
  // Non-blocking, should a FIFO take the file's place after the check; the
  // fstat below refuses it then.
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int statErr = ::fstat(fd, &st) != 0 ? errno : RegularOrError(st);
  if (statErr != 0) {
    ::close(fd);
    return statErr;
  }
  // Straight into the buffer; the size is only a guess, the file may change.
  out.resize(std::max<qsizetype>(static_cast<qsizetype>(st.st_size) + 1, 4096));
  qsizetype used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, static_cast<size_t>(out.size() - used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      out.clear();
      return err;
    }
    if (n == 0) break;
    used += n;
  }
  ::close(fd);
  out.truncate(used);
  return 0;
}

void SyncFolder(const QByteArray& folder) {
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);  // the rename itself reaches the disk
    ::close(dirFd);
  }
}

int ReplaceRegularFile(const QString& fileName, const QByteArray& bytes, TReplaceStage& stage,
                       QByteArray* folder) {
  stage = rsCreate;
  QString target = fileName;
  const QFileInfo info(fileName);
  // Replace what a link points to, not the link.
  if (info.isSymLink()) target = info.canonicalFilePath().isEmpty() ? fileName : info.canonicalFilePath();
  const QByteArray path = QFile::encodeName(target);
  struct stat st{};
  const bool exists = ::stat(path.constData(), &st) == 0;
  if (exists) {
    if (const int err = RegularOrError(st)) return err;
    // rename() would replace a read-only file, which the platform's create
    // refuses; the mode bits are checked too because root passes access().
    if ((st.st_mode & 0222) == 0 || ::access(path.constData(), W_OK) != 0) return EACCES;
  }
  const QFileInfo targetInfo(target);
  const QByteArray dir = QFile::encodeName(targetInfo.absolutePath());
  const QByteArray base = QFile::encodeName(targetInfo.fileName());
  QByteArray tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir + '/' + '.' + base + kTempMark + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  // Held until after the rename: it tells a later save's clean-up that this
  // temporary file is still in use.
  LockExclusive(fd);
  auto fail = [&] {
    const int err = errno;
    ::unlink(tmp.constData());
    ::close(fd);
    return err;
  };
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  stage = rsWrite;
  if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) return fail();
  stage = rsCreate;
  if (::rename(tmp.constData(), path.constData()) != 0) return fail();
  // The data is on disk (fsync above); a late error of close changes nothing.
  (void)::close(fd);
  RemoveStaleTemps(dir, base);
  if (folder) *folder = dir;
  else SyncFolder(dir);
  return 0;
}
