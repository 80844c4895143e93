#include "platform/file_operation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <cstring>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/trash.h"

namespace {

std::mutex gLock;  // guards gFactory
TFileProgressFactory gFactory;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

struct TEntry {
  QString Source;
  QString Target;
  struct stat St;
};

/// Lists source and everything below it, folders before their content,
/// without following links.
int Collect(const QString& source, const QString& target, std::vector<TEntry>& out, int64_t& bytes) {
  TEntry e{source, target, {}};
  if (::lstat(Native(source).constData(), &e.St) != 0) return errno;
  out.push_back(e);
  if (S_ISREG(e.St.st_mode)) bytes += e.St.st_size;
  if (!S_ISDIR(e.St.st_mode)) return 0;
  const QStringList names =
      QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names)
    if (int rc = Collect(source + u'/' + name, target + u'/' + name, out, bytes)) return rc;
  return 0;
}

/// Copies the user attributes of in onto out: the per-track information
/// stream lives there and has to travel with the file. A target file system
/// without user attributes cannot take them; the copy goes on without.
int CopyUserXattrs(int in, int out) {
  const auto unsupported = [](int e) { return e == ENOTSUP || e == EOPNOTSUPP; };
  ssize_t n = ::flistxattr(in, nullptr, 0);
  if (n < 0) return unsupported(errno) ? 0 : errno;
  std::vector<char> names(size_t(n) + 1, '\0');
  n = ::flistxattr(in, names.data(), names.size() - 1);
  if (n < 0) return errno;
  std::vector<char> value;
  for (const char* p = names.data(); p < names.data() + n; p += std::strlen(p) + 1) {
    if (std::strncmp(p, "user.", 5) != 0) continue;
    const ssize_t len = ::fgetxattr(in, p, nullptr, 0);
    if (len < 0) return errno;
    value.resize(size_t(len) + 1);
    const ssize_t got = ::fgetxattr(in, p, value.data(), size_t(len));
    if (got < 0) return errno;
    if (::fsetxattr(out, p, value.data(), size_t(got), 0) != 0) return unsupported(errno) ? 0 : errno;
  }
  return 0;
}

/// renameat2 with RENAME_NOREPLACE; ENOSYS or EINVAL where the kernel or
/// the file system cannot refuse to replace.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  return errno;
#else
  return ENOSYS;
#endif
}

/// Puts the finished copy part at to unless something is there (EEXIST).
int PlaceNoReplace(const QByteArray& part, const QByteArray& to) {
  if (::link(part.constData(), to.constData()) == 0) return ::unlink(part.constData()) == 0 ? 0 : errno;
  const int rc = errno;
  if (rc != EPERM && rc != ENOTSUP && rc != EOPNOTSUPP) return rc;
  // No hard links here (FAT and some network file systems).
  const int renamed = RenameNoReplace(part, to);
  if (renamed != ENOSYS && renamed != EINVAL) return renamed;
  struct stat st;
  if (::lstat(to.constData(), &st) == 0) return EEXIST;
  return ::rename(part.constData(), to.constData()) == 0 ? 0 : errno;
}

class TCopier {
public:
  TCopier(std::unique_ptr<IFileProgress> progress, int64_t total) : FProgress(std::move(progress)) {
    if (FProgress) FProgress->SetTotal(total);
  }

  /// replace false: the finished copy is linked into place and a file
  /// already there is kept (EEXIST).
  int Copy(const TEntry& e, bool replace = true) {
    const QByteArray to = Native(e.Target);
    if (S_ISDIR(e.St.st_mode)) {
      if (::mkdir(to.constData(), (e.St.st_mode & 07777) | S_IRWXU) != 0 && errno != EEXIST) return errno;
      return 0;
    }
    if (S_ISLNK(e.St.st_mode)) {
      QByteArray link(qsizetype(e.St.st_size) + 1, '\0');
      const ssize_t n = ::readlink(Native(e.Source).constData(), link.data(), size_t(link.size()));
      if (n < 0) return errno;
      link.truncate(qsizetype(n));
      ::unlink(to.constData());
      return ::symlink(link.constData(), to.constData()) == 0 ? 0 : errno;
    }
    if (!S_ISREG(e.St.st_mode)) return ENOTSUP;
    return CopyFile(e, to, replace);
  }

private:
  int CopyFile(const TEntry& e, const QByteArray& to, bool replace) {
    const int in = ::open(Native(e.Source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // Written beside the target and renamed over it, so a failed copy never
    // destroys the file it would have replaced.
    const QByteArray part = to + ".part~";
    const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      const int rc = errno;
      ::close(in);
      return rc;
    }
    std::vector<char> buf(1 << 20);
    int rc = 0;
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        rc = errno;
        break;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n && rc == 0;) {
        const ssize_t w = ::write(out, buf.data() + off, size_t(n - off));
        if (w < 0 && errno != EINTR) rc = errno;
        if (w > 0) off += w;
      }
      if (rc) break;
      FDone += n;
      if (FProgress && !FProgress->SetDone(FDone)) {
        rc = ECANCELED;
        break;
      }
    }
    if (rc == 0) rc = CopyUserXattrs(in, out);
    ::close(in);
    // The copy keeps the source's permissions and modification time, as the
    // shell's copy keeps the last-write time.
    const struct timespec times[2] = {e.St.st_atim, e.St.st_mtim};
    if (rc == 0 && ::fchmod(out, e.St.st_mode & 07777) != 0) rc = errno;
    if (rc == 0 && ::futimens(out, times) != 0) rc = errno;
    if (::close(out) != 0 && rc == 0) rc = errno;
    if (rc == 0) {
      if (replace) {
        if (::rename(part.constData(), to.constData()) != 0) rc = errno;
      } else {
        rc = PlaceNoReplace(part, to);
      }
    }
    if (rc != 0) ::unlink(part.constData());
    return rc;
  }

  std::unique_ptr<IFileProgress> FProgress;
  int64_t FDone = 0;  // bytes copied so far
};

int RemoveTree(const std::vector<TEntry>& entries) {
  // Children were listed after their folder: remove back to front.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const QByteArray path = Native(it->Source);
    if ((S_ISDIR(it->St.st_mode) ? ::rmdir(path.constData()) : ::unlink(path.constData())) != 0) return errno;
  }
  return 0;
}

int CopyTree(const QString& source, const QString& dest, QObject* owner, const QString& title, bool removeSource) {
  std::vector<TEntry> entries;
  int64_t bytes = 0;
  if (int rc = Collect(source, dest, entries, bytes)) return rc;
  TFileProgressFactory factory;
  {
    std::lock_guard<std::mutex> g(gLock);
    factory = gFactory;
  }
  TCopier copier(factory ? factory(title, owner) : nullptr, bytes);
  for (const TEntry& e : entries)
    if (int rc = copier.Copy(e)) return rc;
  return removeSource ? RemoveTree(entries) : 0;
}

/// The destination path: into target when it is a folder.
QString Destination(const QString& source, const QString& target) {
  const QFileInfo t(target);
  if (t.isDir()) return QDir(target).filePath(QFileInfo(source).fileName());
  return target;
}

bool IsSameOrInside(const QString& inner, const QString& outer) {
  const QString a = QDir::cleanPath(QFileInfo(inner).absoluteFilePath());
  const QString b = QDir::cleanPath(QFileInfo(outer).absoluteFilePath());
  return a == b || a.startsWith(b + u'/');
}

int MoveOrCopy(bool move, const QString& source, const QString& target, QObject* owner, const QString& title) {
  struct stat st;
  if (::lstat(Native(source).constData(), &st) != 0) return errno;
  const QString dest = Destination(source, target);
  if (IsSameOrInside(dest, source)) {
    // Moving onto itself changes nothing; copying onto or into itself would
    // truncate the file or recurse forever.
    return move && QDir::cleanPath(QFileInfo(dest).absoluteFilePath()) ==
                       QDir::cleanPath(QFileInfo(source).absoluteFilePath())
               ? 0
               : EINVAL;
  }
  const QString parent = QFileInfo(dest).absolutePath();
  if (!QDir().mkpath(parent)) return errno != 0 ? errno : EACCES;
  if (move) {
    if (::rename(Native(source).constData(), Native(dest).constData()) == 0) return 0;
    if (errno != EXDEV) return errno;
  }
  return CopyTree(source, dest, owner, title, move);
}

}  // namespace

TFileProgressFactory SetFileProgressFactory(TFileProgressFactory factory) {
  std::lock_guard<std::mutex> g(gLock);
  TFileProgressFactory old = std::move(gFactory);
  gFactory = std::move(factory);
  return old;
}

int RunFileOperation(int operation, const QString& source, const QString& target, QObject* owner,
                     const QString& progressTitle) {
  if (source.isEmpty()) return ENOENT;
  switch (operation) {
    case foMove: return MoveOrCopy(true, source, target, owner, progressTitle);
    case foCopy: return MoveOrCopy(false, source, target, owner, progressTitle);
    case foDelete: return MoveToTrash(source);
    case foRename:
      if (target.isEmpty()) return EINVAL;
      return ::rename(Native(source).constData(), Native(target).constData()) == 0 ? 0 : errno;
    default: return EINVAL;
  }
}

int MoveFileNoReplace(const QString& source, const QString& target, QObject* owner, const QString& progressTitle) {
  if (source.isEmpty() || target.isEmpty()) return ENOENT;
  TEntry e{source, target, {}};
  const QByteArray from = Native(source), to = Native(target);
  if (::lstat(from.constData(), &e.St) != 0) return errno;
  if (S_ISDIR(e.St.st_mode)) return EISDIR;
  struct stat existing;
  if (::lstat(to.constData(), &existing) == 0) {
    // The same file under another spelling of its path moves nowhere.
    return existing.st_dev == e.St.st_dev && existing.st_ino == e.St.st_ino ? 0 : EEXIST;
  }
  int rc = RenameNoReplace(from, to);
  if (rc == 0 || (rc != ENOSYS && rc != EINVAL && rc != EXDEV)) return rc;
  if (rc != EXDEV) {
    // link refuses an existing target as well.
    if (::link(from.constData(), to.constData()) != 0) rc = errno;
    else return ::unlink(from.constData()) == 0 ? 0 : errno;
    if (rc != EXDEV && rc != EPERM && rc != ENOTSUP && rc != EOPNOTSUPP) return rc;
  }
  if (!S_ISREG(e.St.st_mode) && !S_ISLNK(e.St.st_mode)) return ENOTSUP;
  TFileProgressFactory factory;
  {
    std::lock_guard<std::mutex> g(gLock);
    factory = gFactory;
  }
  TCopier copier(factory ? factory(progressTitle, owner) : nullptr, S_ISREG(e.St.st_mode) ? e.St.st_size : 0);
  if (S_ISLNK(e.St.st_mode)) {
    if (::lstat(to.constData(), &existing) == 0) return EEXIST;
    if ((rc = copier.Copy(e)) != 0) return rc;
  } else if ((rc = copier.Copy(e, false)) != 0) {
    return rc;
  }
  if (::unlink(from.constData()) != 0) {
    // Two copies are better than none: the source stays, the copy goes.
    rc = errno;
    ::unlink(to.constData());
    return rc;
  }
  return 0;
}

int CopyFileNoReplace(const QString& source, const QString& target) {
  TEntry e{source, target, {}};
  if (::stat(Native(source).constData(), &e.St) != 0) return errno;
  if (S_ISDIR(e.St.st_mode)) return EISDIR;
  TCopier copier(nullptr, 0);
  return copier.Copy(e, false);
}

int CopyFileReplacing(const QString& source, const QString& target) {
  TEntry e{source, target, {}};
  if (::stat(Native(source).constData(), &e.St) != 0) return errno;
  if (S_ISDIR(e.St.st_mode)) return EISDIR;
  TCopier copier(nullptr, 0);
  return copier.Copy(e);
}
