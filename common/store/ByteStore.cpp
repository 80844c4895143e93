#include "store/ByteStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "foundation/hx_errors.h"

namespace {

QByteArray NativePath(const QString& path) { return QFile::encodeName(path); }

QString ErrnoText(const QString& what, const QString& name, int err) {
  return QStringLiteral("%1 \"%2\": %3").arg(what, name, SysErrorMessage(err));
}

bool ModeIsReadOnly(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

bool AddOwnerWrite(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  return ::chmod(path.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace

void TByteStore::ReadExact(int64_t pos, char* buffer, int64_t len) {
  if (ReadAt(pos, buffer, len) != len)
    throw EReadError(QStringLiteral("Read error on \"%1\": unexpected end").arg(Name()));
}

// ---- TFileByteStore ----

TFileByteStore::TFileByteStore(const QString& path) : FPath(path) {}

TFileByteStore::~TFileByteStore() {
  if (FFd >= 0) ::close(FFd);  // pending bytes are dropped: Close() reports write errors
}

bool TFileByteStore::IsStreamOrSidecar() const {
  return FPath.endsWith(QLatin1String(kInfoSidecarExt), Qt::CaseInsensitive);
}

bool TFileByteStore::Exists() const {
  struct stat st {};
  return ::stat(NativePath(FPath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void TFileByteStore::Create() {
  const int fd = ::open(NativePath(FPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError(ErrnoText(QStringLiteral("Cannot create file"), FPath, errno));
  ::close(fd);
}

bool TFileByteStore::IsReadOnly() const { return ModeIsReadOnly(NativePath(FPath)); }

bool TFileByteStore::RemoveReadOnly() { return AddOwnerWrite(NativePath(FPath)); }

void TFileByteStore::Open(bool forWriting) {
  Close();
  const int fd = ::open(NativePath(FPath).constData(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(ErrnoText(QStringLiteral("Cannot open file"), FPath, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw EFOpenError(ErrnoText(QStringLiteral("Cannot open file"), FPath, err));
  }
  FFd = fd;
  FFileSize = st.st_size;
  FPending.clear();
}

void TFileByteStore::Close() {
  if (FFd < 0) return;
  try {
    Flush();
  } catch (...) {
    ::close(FFd);
    FFd = -1;
    throw;
  }
  ::close(FFd);
  FFd = -1;
}

int64_t TFileByteStore::Size() const { return FFileSize + FPending.size(); }

int64_t TFileByteStore::ReadAt(int64_t pos, char* buffer, int64_t len) {
  if (FFd < 0 || pos < 0 || len < 0) throw EReadError(QStringLiteral("Read error on \"%1\"").arg(FPath));
  Flush();
  int64_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(FFd, buffer + done, size_t(len - done), off_t(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError(ErrnoText(QStringLiteral("Read error on"), FPath, errno));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TFileByteStore::WriteAll(int64_t pos, const char* data, int64_t len) {
  int64_t done = 0;
  while (done < len) {
    const ssize_t n = ::pwrite(FFd, data + done, size_t(len - done), off_t(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(ErrnoText(QStringLiteral("Write error on"), FPath, errno));
    }
    done += n;
  }
}

void TFileByteStore::Truncate(int64_t size) {
  Flush();
  if (FFd < 0 || size < 0 || size > FFileSize)
    throw EWriteError(QStringLiteral("Cannot truncate \"%1\"").arg(FPath));
  if (::ftruncate(FFd, off_t(size)) != 0)
    throw EWriteError(ErrnoText(QStringLiteral("Cannot truncate"), FPath, errno));
  FFileSize = size;
}

void TFileByteStore::Append(const char* data, int64_t len) {
  if (FFd < 0) throw EWriteError(QStringLiteral("Write error on \"%1\"").arg(FPath));
  FPending.append(data, qsizetype(len));
  if (FPending.size() >= kWriteBufferBytes) Flush();
}

void TFileByteStore::WriteAt(int64_t pos, const char* data, int64_t len) {
  Flush();
  if (FFd < 0 || pos < 0 || len < 0 || pos + len > FFileSize)
    throw EWriteError(QStringLiteral("Write error on \"%1\"").arg(FPath));
  WriteAll(pos, data, len);
}

void TFileByteStore::Flush() {
  if (FFd < 0 || FPending.isEmpty()) return;
  WriteAll(FFileSize, FPending.constData(), FPending.size());
  FFileSize += FPending.size();
  FPending.clear();
}

// ---- TXattrByteStore ----

TXattrByteStore::TXattrByteStore(const QString& path, const QString& streamName, int chunkBytes)
    : FPath(path), FStream(streamName), FChunkBytes(std::max(1, chunkBytes)) {}

QString TXattrByteStore::Name() const { return FPath + QLatin1Char(':') + FStream; }

bool TXattrByteStore::IsStreamOrSidecar() const {
  return FStream == QLatin1String(kInfoStreamName);
}

QByteArray TXattrByteStore::AttrName(int index) const {
  QByteArray name = "user." + FStream.toUtf8();
  if (index > 0) name += '.' + QByteArray::number(index);
  return name;
}

bool TXattrByteStore::Load(QByteArray& value) const {
  value.clear();
  const QByteArray path = NativePath(FPath);
  for (int i = 0; i < kMaxChunks; ++i) {
    const QByteArray attr = AttrName(i);
    for (;;) {
      const ssize_t need = ::getxattr(path.constData(), attr.constData(), nullptr, 0);
      if (need < 0) {
        if (errno == ENODATA || errno == ENOTSUP || errno == ENOENT) {
          if (i == 0) return false;
          return true;
        }
        throw EReadError(ErrnoText(QStringLiteral("Read error on"), Name(), errno));
      }
      const qsizetype at = value.size();
      value.resize(at + need);
      const ssize_t got = ::getxattr(path.constData(), attr.constData(), value.data() + at, size_t(need));
      if (got < 0 && errno == ERANGE) {  // grew between the two calls
        value.resize(at);
        continue;
      }
      if (got < 0) throw EReadError(ErrnoText(QStringLiteral("Read error on"), Name(), errno));
      value.resize(at + got);
      break;
    }
  }
  throw EReadError(QStringLiteral("Read error on \"%1\": too many parts").arg(Name()));
}

bool TXattrByteStore::Exists() const {
  const QByteArray path = NativePath(FPath);
  return ::getxattr(path.constData(), AttrName(0).constData(), nullptr, 0) >= 0;
}

void TXattrByteStore::Create() {
  const QByteArray path = NativePath(FPath);
  // As with an alternate stream, naming a stream of a missing file creates the file.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError(ErrnoText(QStringLiteral("Cannot create file"), Name(), errno));
  ::close(fd);
  if (::setxattr(path.constData(), AttrName(0).constData(), "", 0, XATTR_CREATE) != 0 && errno != EEXIST)
    throw EFCreateError(ErrnoText(QStringLiteral("Cannot create stream"), Name(), errno));
}

bool TXattrByteStore::IsReadOnly() const { return ModeIsReadOnly(NativePath(FPath)); }

bool TXattrByteStore::RemoveReadOnly() { return AddOwnerWrite(NativePath(FPath)); }

void TXattrByteStore::Open(bool forWriting) {
  FOpen = false;
  struct stat st {};
  if (::stat(NativePath(FPath).constData(), &st) != 0)
    throw EFOpenError(ErrnoText(QStringLiteral("Cannot open file"), Name(), errno));
  try {
    FOnDiskExists = Load(FOnDisk);
  } catch (const EReadError& e) {
    throw EFOpenError(e.Message());
  }
  if (forWriting && !FOnDiskExists)
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\": %2").arg(Name(), SysErrorMessage(ENOENT)));
  FData = FOnDisk;
  FOpen = true;
  FWritable = forWriting;
  FDirty = false;
}

void TXattrByteStore::Close() {
  if (!FOpen) return;
  try {
    Flush();
  } catch (...) {
    FOpen = false;
    throw;
  }
  FOpen = false;
  FData.clear();
  FOnDisk.clear();
}

int64_t TXattrByteStore::ReadAt(int64_t pos, char* buffer, int64_t len) {
  if (!FOpen || pos < 0 || len < 0) throw EReadError(QStringLiteral("Read error on \"%1\"").arg(Name()));
  if (pos >= FData.size()) return 0;
  const int64_t n = std::min<int64_t>(len, FData.size() - pos);
  std::copy_n(FData.constData() + pos, n, buffer);
  return n;
}

void TXattrByteStore::Truncate(int64_t size) {
  if (!FWritable || size < 0 || size > FData.size())
    throw EWriteError(QStringLiteral("Cannot truncate \"%1\"").arg(Name()));
  FData.truncate(qsizetype(size));
  FDirty = true;
}

void TXattrByteStore::Append(const char* data, int64_t len) {
  if (!FWritable) throw EWriteError(QStringLiteral("Write error on \"%1\"").arg(Name()));
  FData.append(data, qsizetype(len));
  FDirty = true;
}

void TXattrByteStore::WriteAt(int64_t pos, const char* data, int64_t len) {
  if (!FWritable || pos < 0 || len < 0 || pos + len > FData.size())
    throw EWriteError(QStringLiteral("Write error on \"%1\"").arg(Name()));
  std::copy_n(data, len, FData.data() + pos);
  FDirty = true;
}

void TXattrByteStore::Store(const QByteArray& value) {
  const QByteArray path = NativePath(FPath);
  const int chunks = std::max<int>(1, int((value.size() + FChunkBytes - 1) / FChunkBytes));
  if (chunks > kMaxChunks) throw EWriteError(QStringLiteral("Write error on \"%1\": value too large").arg(Name()));
  for (int i = 0; i < chunks; ++i) {
    const qsizetype at = qsizetype(i) * FChunkBytes;
    const qsizetype n = std::min<qsizetype>(FChunkBytes, value.size() - at);
    if (::setxattr(path.constData(), AttrName(i).constData(), value.constData() + at, size_t(std::max<qsizetype>(0, n)), 0) != 0)
      throw EWriteError(ErrnoText(QStringLiteral("Write error on"), Name(), errno));
  }
  // Parts left over from a longer value would otherwise be read back.
  for (int i = chunks; i < kMaxChunks; ++i) {
    if (::removexattr(path.constData(), AttrName(i).constData()) != 0) break;
  }
}

bool TXattrByteStore::Remove() {
  const QByteArray path = NativePath(FPath);
  for (int i = 0; i < kMaxChunks; ++i) {
    if (::removexattr(path.constData(), AttrName(i).constData()) != 0) return errno == ENODATA || errno == ENOTSUP;
  }
  return true;
}

void TXattrByteStore::Flush() {
  if (!FOpen || !FDirty) return;
  try {
    Store(FData);
  } catch (...) {
    // A value the file system refused must not leave half a new value behind.
    try {
      if (FOnDiskExists) Store(FOnDisk);
    } catch (...) {
    }
    throw;
  }
  FOnDisk = FData;
  FDirty = false;
}
