#include "store/ByteStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/hx_errors.h"
#include "platform/file_replace.h"

namespace {

QByteArray NativePath(const QString& path) { return QFile::encodeName(path); }

QString ErrnoText(const QString& what, const QString& name, int err) {
  return QStringLiteral("%1 \"%2\": %3").arg(what, name, SysErrorMessage(err));
}

/// Why an open through OpenRegularFile failed: its EINVAL stands for a
/// FIFO, device or socket in the file's place.
QString OpenErrorText(const QString& what, const QString& name, const QByteArray& path, int err) {
  struct stat st {};
  if (err == EINVAL && ::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return QStringLiteral("%1 \"%2\": not a regular file").arg(what, name);
  return ErrnoText(what, name, err);
}

/// Makes path when it is missing, without waiting on whatever else holds
/// its name.
void CreateRegularFile(const QByteArray& path, const QString& name) {
  const int fd = OpenRegularFile(path.constData(), O_RDWR | O_CREAT);
  if (fd < 0) throw EFCreateError(OpenErrorText(QStringLiteral("Cannot create file"), name, path, errno));
  ::close(fd);
}

bool ModeIsReadOnly(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

// The index a value of several parts keeps in the first attribute. It
// starts with a zero byte, which no tag the stream holds starts with.
constexpr char kIndexMagic[8] = {'\0', 'K', 'V', 'P', 'A', 'R', 'T', 'S'};
constexpr int kIndexBytes = 24;  // magic, generation, parts, size (32, 32, 64 bits little-endian)

QByteArray IndexValue(uint32_t generation, int parts, int64_t size) {
  QByteArray v(kIndexMagic, 8);
  char b[8];
  qToLittleEndian(generation, b);
  v.append(b, 4);
  qToLittleEndian(uint32_t(parts), b);
  v.append(b, 4);
  qToLittleEndian(quint64(size), b);
  v.append(b, 8);
  return v;
}

bool IsIndex(const QByteArray& v) { return v.size() == kIndexBytes && std::memcmp(v.constData(), kIndexMagic, 8) == 0; }

}  // namespace

void TByteStore::ReplaceTail(int64_t pos, const QByteArray& tail) {
  if (pos < Size()) Truncate(pos);
  Append(tail);
  Flush();
}

void TByteStore::ReadExact(int64_t pos, char* buffer, int64_t len) {
  if (ReadAt(pos, buffer, len) != len)
    throw EReadError(QStringLiteral("Read error on \"%1\": unexpected end").arg(Name()));
}

// ---- TFileByteStore ----

TFileByteStore::TFileByteStore(const QString& path) : FPath(path) {}

TFileByteStore::~TFileByteStore() {
  if (FFd >= 0) ::close(FFd);  // pending bytes are dropped: Close() reports write errors
  if (FKeptFd >= 0) ::close(FKeptFd);
}

bool TFileByteStore::IsStreamOrSidecar() const {
  return FPath.endsWith(QLatin1String(kInfoSidecarExt), Qt::CaseInsensitive);
}

bool TFileByteStore::Exists() const {
  struct stat st {};
  return ::stat(NativePath(FPath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void TFileByteStore::Create() { CreateRegularFile(NativePath(FPath), FPath); }

bool TFileByteStore::IsReadOnly() const { return ModeIsReadOnly(NativePath(FPath)); }

bool TFileByteStore::RemoveReadOnly() {
  // The mode changes only inside the write, while its undo record holds the
  // old one: a kill at any point leaves the file read-only.
  struct stat st {};
  if (::stat(NativePath(FPath).constData(), &st) != 0) return false;
  FLiftWrite = ::geteuid() == 0 || ::geteuid() == st.st_uid;
  return FLiftWrite;
}

void TFileByteStore::RestoreReadOnly() { FLiftWrite = false; }

void TFileByteStore::Open(bool forWriting) {
  Close();
  struct stat st {};
  // A FIFO in the file's place must not hang the open; it is refused.
  // A read-only file is opened for reading; its write reopens it.
  const bool fdWritable = forWriting && !FLiftWrite;
  int fd = -1;
  bool opensForWriting = fdWritable;
  // The kept one serves while the name still leads to the file it holds:
  // a rename over one of several names leaves the old file its others.
  if (FKeptFd >= 0 && (FKeptWritable || !fdWritable) && ::stat(NativePath(FPath).constData(), &st) == 0 &&
      st.st_dev == FKeptDev && st.st_ino == FKeptIno) {
    fd = FKeptFd;
    opensForWriting = FKeptWritable;
    FKeptFd = -1;
  } else {
    if (FKeptFd >= 0) ::close(FKeptFd);
    FKeptFd = -1;
    const QByteArray path = NativePath(FPath);
    fd = OpenRegularFile(path.constData(), fdWritable ? O_RDWR : O_RDONLY, &st);
    if (fd < 0) throw EFOpenError(OpenErrorText(QStringLiteral("Cannot open file"), FPath, path, errno));
  }
  FFd = fd;
  FKeptDev = st.st_dev;
  FKeptIno = st.st_ino;
  FWritable = forWriting;
  FFdWritable = opensForWriting;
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
  FKeptFd = FFd;
  FKeptWritable = FFdWritable;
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

void TFileByteStore::ReplaceTail(int64_t pos, const QByteArray& tail) {
  Flush();
  if (FFd < 0 || !FWritable || pos < 0 || pos > FFileSize)
    throw EWriteError(QStringLiteral("Write error on \"%1\"").arg(FPath));
  const std::string name = NativePath(FPath).toStdString();
  std::string error;
  const auto fail = [&] { throw EWriteError(QString::fromLocal8Bit(error.c_str())); };
  if (FFdWritable && tail.isEmpty()) {
    if (pos < FFileSize && TruncateInPlace(FFd, pos, name, &error) != 0) fail();
  } else if (FFdWritable && pos + tail.size() == FFileSize) {
    // The same size: one write over bytes the file already has, which needs
    // no space and passes no size limit.
    if (WriteInPlace(FFd, pos, tail.constData(), tail.size(), name, &error) != 0) fail();
  } else {
    // A shorter tail needs a cut after the write, and between the two the
    // file would end in old bytes. A longer one would overwrite the old tail
    // before the file has grown, and a full disk or a size limit stops it
    // part-way with neither left. So the old tail goes into an undo record
    // first, which a failure or the next open puts back.
    if (ReplaceInPlace(name, FFd, {TFilePiece{0, pos, nullptr}, TFilePiece{0, tail.size(), tail.constData()}},
                       &error) != 0)
      fail();
  }
  FFileSize = pos + tail.size();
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

QByteArray TXattrByteStore::PartName(uint32_t generation, int index) const {
  return "user." + FStream.toUtf8() + ".g" + QByteArray::number(generation) + '.' + QByteArray::number(index);
}

namespace {

/// One attribute's value; false when it does not exist.
bool GetAttr(const QByteArray& path, const QByteArray& attr, QByteArray& value, const QString& name) {
  for (;;) {
    const ssize_t need = ::getxattr(path.constData(), attr.constData(), nullptr, 0);
    if (need < 0) {
      if (errno == ENODATA || errno == ENOTSUP || errno == ENOENT) return false;
      throw EReadError(ErrnoText(QStringLiteral("Read error on"), name, errno));
    }
    value.resize(need);
    const ssize_t got = ::getxattr(path.constData(), attr.constData(), value.data(), size_t(need));
    if (got < 0 && errno == ERANGE) continue;  // grew between the two calls
    if (got < 0) throw EReadError(ErrnoText(QStringLiteral("Read error on"), name, errno));
    value.resize(got);
    return true;
  }
}

}  // namespace

bool TXattrByteStore::Load(QByteArray& value, TLayout& layout) const {
  value.clear();
  layout = TLayout{};
  const QByteArray path = NativePath(FPath);
  QByteArray first;
  if (!GetAttr(path, AttrName(0), first, Name())) return false;
  QByteArray part;
  if (IsIndex(first)) {
    layout.Generation = qFromLittleEndian<uint32_t>(first.constData() + 8);
    layout.Parts = int(std::min<uint32_t>(qFromLittleEndian<uint32_t>(first.constData() + 12), kMaxChunks));
    const quint64 size = qFromLittleEndian<quint64>(first.constData() + 16);
    for (int i = 0; i < layout.Parts; ++i) {
      if (!GetAttr(path, PartName(layout.Generation, i), part, Name()))
        throw EReadError(QStringLiteral("Read error on \"%1\": a part is missing").arg(Name()));
      value += part;
    }
    if (quint64(value.size()) != size)
      throw EReadError(QStringLiteral("Read error on \"%1\": the parts do not add up").arg(Name()));
    return true;
  }
  value = first;
  for (int i = 1; i < kMaxChunks; ++i) {
    if (!GetAttr(path, AttrName(i), part, Name())) return true;
    value += part;
    layout.Parts = i;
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
  CreateRegularFile(path, Name());
  if (::setxattr(path.constData(), AttrName(0).constData(), "", 0, XATTR_CREATE) != 0 && errno != EEXIST)
    throw EFCreateError(ErrnoText(QStringLiteral("Cannot create stream"), Name(), errno));
}

bool TXattrByteStore::IsReadOnly() const { return ModeIsReadOnly(NativePath(FPath)); }

bool TXattrByteStore::RemoveReadOnly() {
  // Under an undo record of the mode: a kill before RestoreReadOnly leaves
  // the file read-only once it is next opened.
  return FLift.Lift(NativePath(FPath).toStdString(), nullptr) == 0;
}

void TXattrByteStore::RestoreReadOnly() { FLift.Restore(); }

void TXattrByteStore::Open(bool forWriting) {
  FOpen = false;
  struct stat st {};
  if (::stat(NativePath(FPath).constData(), &st) != 0)
    throw EFOpenError(ErrnoText(QStringLiteral("Cannot open file"), Name(), errno));
  // A killed write of the file's information left its mode lifted.
  if (S_ISREG(st.st_mode)) (void)ReplayUndoRecord(NativePath(FPath).toStdString(), st);
  try {
    FOnDiskExists = Load(FData, FLayout);
  } catch (const EReadError& e) {
    throw EFOpenError(e.Message());
  }
  if (forWriting && !FOnDiskExists)
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\": %2").arg(Name(), SysErrorMessage(ENOENT)));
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

void TXattrByteStore::RemoveParts(const TLayout& layout, int from) const {
  const QByteArray path = NativePath(FPath);
  for (int i = std::max(from, layout.Generation == 0 ? 1 : 0); i < kMaxChunks; ++i) {
    const QByteArray part = layout.Generation == 0 ? AttrName(i) : PartName(layout.Generation, i);
    // Past the count, parts left by a killed write are removed too.
    if (::removexattr(path.constData(), part.constData()) != 0 && i >= layout.Parts) break;
  }
}

void TXattrByteStore::Store(const QByteArray& value) {
  const QByteArray path = NativePath(FPath);
  const auto set = [&](const QByteArray& attr, const char* data, qsizetype len) {
    if (const int e = FileStep("xattr")) throw EWriteError(ErrnoText(QStringLiteral("Write error on"), Name(), e));
    if (::setxattr(path.constData(), attr.constData(), data, size_t(len), 0) != 0)
      throw EWriteError(ErrnoText(QStringLiteral("Write error on"), Name(), errno));
  };
  const TLayout old = FLayout;
  // The older layout's extra parts would be read after a new first chunk,
  // so a value replacing it always goes through an index.
  if (value.size() <= FChunkBytes && !(old.Generation == 0 && old.Parts > 0)) {
    set(AttrName(0), value.constData(), value.size());  // one attribute write replaces it whole
    FLayout = TLayout{};
    RemoveParts(old);
    return;
  }
  const int parts = int((value.size() + FChunkBytes - 1) / FChunkBytes);
  if (parts > kMaxChunks) throw EWriteError(QStringLiteral("Write error on \"%1\": value too large").arg(Name()));
  const TLayout fresh{old.Generation + 1, parts};
  try {
    for (int i = 0; i < parts; ++i) {
      const qsizetype at = qsizetype(i) * FChunkBytes;
      set(PartName(fresh.Generation, i), value.constData() + at, std::min<qsizetype>(FChunkBytes, value.size() - at));
    }
    const QByteArray index = IndexValue(fresh.Generation, parts, value.size());
    set(AttrName(0), index.constData(), index.size());
  } catch (...) {
    RemoveParts(fresh);
    throw;
  }
  FLayout = fresh;
  RemoveParts(old);
  // Parts a killed write left under this generation, beyond the new count.
  RemoveParts(TLayout{fresh.Generation, 0}, parts);
}

bool TXattrByteStore::Remove() {
  const QByteArray path = NativePath(FPath);
  QByteArray value;
  TLayout layout;
  try {
    if (!Load(value, layout)) return true;
  } catch (const EReadError&) {
    // A damaged value is removed all the same, as far as it can be found.
  }
  if (::removexattr(path.constData(), AttrName(0).constData()) != 0) return errno == ENODATA || errno == ENOTSUP;
  RemoveParts(layout);
  return true;
}

void TXattrByteStore::Flush() {
  if (!FOpen || !FDirty) return;
  // Once: a store that failed is not tried again by Close, which would put
  // the new value in place after the write was reported as failed.
  FDirty = false;
  Store(FData);
}
