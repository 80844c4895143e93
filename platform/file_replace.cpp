#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

TFileStepHook GStepHook = nullptr;

int Step(const char* step) { return FileStep(step); }

int Fail(int err, const char* what, const std::string& name, std::string* error) {
  if (error) *error = std::string(what) + " \"" + name + "\": " + std::strerror(err);
  return err;
}

int WriteAll(int fd, int64_t pos, const char* data, int64_t len) {
  while (len > 0) {
    if (const int e = Step("write")) return e;
    const ssize_t n = ::pwrite(fd, data, size_t(std::min<int64_t>(len, SSIZE_MAX)), off_t(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    pos += n;
    len -= n;
  }
  return 0;
}

int ReadAll(int fd, int64_t pos, char* out, int64_t len) {
  while (len > 0) {
    const ssize_t n = ::pread(fd, out, size_t(std::min<int64_t>(len, SSIZE_MAX)), off_t(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    out += n;
    pos += n;
    len -= n;
  }
  return 0;
}

int SyncData(int fd) {
  if (const int e = Step("sync")) return e;
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// Copies len bytes of in from inPos to out at outPos.
int CopyBytes(int in, int64_t inPos, int out, int64_t outPos, int64_t len, std::vector<char>& buffer) {
  constexpr int64_t kCopyBytes = 1 << 20;
  buffer.resize(size_t(std::min(kCopyBytes, std::max<int64_t>(len, 1))));
  for (int64_t done = 0; done < len;) {
    const ssize_t n =
        ::pread(in, buffer.data(), size_t(std::min<int64_t>(len - done, int64_t(buffer.size()))), off_t(inPos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the old file is shorter than the pieces say
    if (const int e = WriteAll(out, outPos + done, buffer.data(), n)) return e;
    done += n;
  }
  return 0;
}

/// Copies the pieces into out, a new empty file: bytes of the old file are
/// read from in. The old file's holes stay holes, so that a sparse file
/// costs its data and not its size.
int CopyPieces(int in, int out, const std::vector<TFilePiece>& content) {
  std::vector<char> buffer;
  struct stat inSt {};
  if (::fstat(in, &inSt) != 0) return errno;
  int64_t at = 0;
  for (const TFilePiece& p : content) {
    if (p.Data) {
      if (const int e = WriteAll(out, at, p.Data, p.Len)) return e;
      at += p.Len;
      continue;
    }
    const int64_t end = p.From + p.Len;
    if (end > inSt.st_size) return EIO;  // the old file is shorter than the pieces say
    for (int64_t pos = p.From; pos < end;) {
      const off_t data = ::lseek(in, off_t(pos), SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // a hole to the end of the file
      // A file system that tells no holes: all of it is data.
      const off_t hole = data < 0 ? off_t(end) : ::lseek(in, data, SEEK_HOLE);
      const int64_t from = data < 0 ? pos : std::max<int64_t>(pos, data);
      const int64_t to = hole < 0 ? end : std::min<int64_t>(end, hole);
      if (from >= end) break;
      if (const int e = CopyBytes(in, from, out, at + (from - p.From), to - from, buffer)) return e;
      pos = to;
    }
    at += p.Len;
  }
  // A hole at the end is the file's size and nothing else.
  struct stat st {};
  if (::fstat(out, &st) != 0) return errno;
  if (st.st_size < at) {
    if (const int e = Step("truncate")) return e;
    if (::ftruncate(out, off_t(at)) != 0) return errno;
  }
  return 0;
}

/// The old file's extended attributes onto the new one. The per-track
/// information lives in user attributes, so those must all arrive; the
/// system's own (security labels) are copied where the system lets us.
int CopyXattrs(int in, int out) {
  ssize_t size = ::flistxattr(in, nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : errno;
  std::vector<char> names(size_t(size) + 1);
  size = ::flistxattr(in, names.data(), names.size());
  if (size < 0) return errno;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    const bool mustCopy = std::strncmp(name, "user.", 5) == 0;
    const ssize_t need = ::fgetxattr(in, name, nullptr, 0);
    if (need < 0) {
      if (mustCopy) return errno;
      continue;
    }
    value.resize(size_t(need) + 1);
    const ssize_t got = ::fgetxattr(in, name, value.data(), value.size());
    if (got < 0) {
      if (mustCopy) return errno;
      continue;
    }
    if (const int e = Step("xattr")) return e;
    if (::fsetxattr(out, name, value.data(), size_t(got), 0) != 0 && mustCopy) return errno;
  }
  return 0;
}

// ---- Undo records ----
//
// A record is a header and the old bytes of the file from From to OldSize.
// It is written whole and synced, folder included, before the file changes,
// and held under an exclusive flock for as long as its write runs: a
// process that gets the lock knows the writer is gone.

constexpr char kUndoMagic[8] = {'K', 'V', 'U', 'N', 'D', 'O', '0', '1'};
constexpr char kUndoSuffix[] = ".kvundo";

struct TUndoHeader {
  char Magic[8];
  uint64_t Dev;
  uint64_t Ino;
  uint32_t Mode;        // the file's mode bits before the write
  uint32_t HeadLen;     // a short change before From (0: none), whose offset and old bytes lead the data
  int64_t OldSize;
  int64_t From;         // first byte the write changes
  int64_t NewSize;
  uint64_t PrefixHash;  // of the bytes just before From, which the write keeps
  uint64_t NewHash;     // of the new bytes (the short change, then from From): a finished write is kept
  uint64_t DataHash;    // of all that follows the header
  uint64_t HeaderHash;  // of the fields above
};
constexpr int64_t kUndoHeaderBytes = int64_t(sizeof(TUndoHeader));
// A change of this many bytes or fewer, of the same length, before the tail
// (a size field in a header) is kept in the record with the tail, so that a
// file's size field and its last chunk do not cost the whole file.
constexpr int64_t kHeadPatchBytes = 4096;

/// Starts the header of a record of the file st describes.
void StartHeader(TUndoHeader& h, const struct stat& st) {
  std::memcpy(h.Magic, kUndoMagic, 8);
  h.Dev = uint64_t(st.st_dev);
  h.Ino = uint64_t(st.st_ino);
  h.Mode = uint32_t(st.st_mode & 07777);
}

/// Where the old bytes from From on start in the record.
int64_t DataAt(const TUndoHeader& h) { return kUndoHeaderBytes + (h.HeadLen ? 8 + int64_t(h.HeadLen) : 0); }

constexpr uint64_t kHashSeed = 14695981039346656037ULL;

uint64_t Hash(uint64_t h, const char* data, int64_t len) {
  for (int64_t i = 0; i < len; ++i) h = (h ^ uint8_t(data[i])) * 1099511628211ULL;
  return h;
}

uint64_t HeaderHash(const TUndoHeader& h) {
  return Hash(kHashSeed, reinterpret_cast<const char*>(&h), int64_t(offsetof(TUndoHeader, HeaderHash)));
}

constexpr int64_t kPrefixBytes = 4096;

/// The bytes before from stay as they were while a write runs: a file whose
/// bytes there differ is not the one the record was made for (another
/// writer's, or a new file on a reused inode).
int PrefixHash(int fd, int64_t lo, int64_t from, uint64_t& hash) {
  const int64_t len = std::min(from - lo, kPrefixBytes);
  std::vector<char> bytes(size_t(std::max<int64_t>(len, 1)));
  if (const int e = ReadAll(fd, from - len, bytes.data(), len)) return e;
  hash = Hash(kHashSeed, bytes.data(), len);
  return 0;
}

/// Where a write of path puts its record: beside the link's target.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string BesideRecordName(const std::string& path) {
  const std::string folder = FolderOf(path);
  return (folder == "/" ? folder : folder + "/") + "." + BaseOf(path) + kUndoSuffix;
}

std::string JournalRecordName(const struct stat& st) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx%s", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), kUndoSuffix);
  return UndoFolder() + name;
}

int MakeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

/// Makes a folder's entries durable (a new or removed record).
int SyncFolder(const std::string& folder) {
  if (const int e = Step("sync")) return e;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int e = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  // Some file systems cannot sync a folder at all: their entries are as
  // durable as they get.
  return e == EINVAL || e == EROFS ? 0 : e;
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool MayChangeMode(const struct stat& st) { return ::geteuid() == 0 || ::geteuid() == st.st_uid; }

/// Opens the file for writing; a read-only file its user owns gets its
/// owner's write bit only for the open, which the caller's record covers.
int OpenForWriting(const std::string& path, const struct stat& st, int& wfd) {
  wfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (wfd < 0 && errno == EACCES && (st.st_mode & S_IWUSR) == 0 && MayChangeMode(st)) {
    if (const int e = Step("mode")) return e;
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return errno;
    wfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const int openErr = errno;
    int e = Step("mode");
    if (e == 0 && ::chmod(path.c_str(), st.st_mode & 07777) != 0) e = errno;
    if (wfd < 0) return openErr;
    if (e != 0) return e;
  }
  if (wfd < 0) return errno;
  struct stat now {};
  if (::fstat(wfd, &now) != 0) return errno;
  if (!SameInode(now, st)) {
    // Replaced by a rename meanwhile: nothing may be written or put back there.
    ::close(wfd);
    wfd = -1;
    return ESTALE;
  }
  const int fl = ::fcntl(wfd, F_GETFL);
  if (fl >= 0) (void)::fcntl(wfd, F_SETFL, fl & ~O_NONBLOCK);
  return 0;
}

/// Copies len bytes from in at inPos to out at outPos.
int CopyRange(int in, int64_t inPos, int out, int64_t outPos, int64_t len, std::vector<char>& buffer,
              uint64_t* hash = nullptr) {
  constexpr int64_t kCopyBytes = 1 << 20;
  buffer.resize(size_t(std::min(kCopyBytes, std::max<int64_t>(len, 1))));
  while (len > 0) {
    const int64_t n = std::min<int64_t>(len, int64_t(buffer.size()));
    if (const int e = ReadAll(in, inPos, buffer.data(), n)) return e;
    if (hash) *hash = Hash(*hash, buffer.data(), n);
    if (out >= 0)
      if (const int e = WriteAll(out, outPos, buffer.data(), n)) return e;
    inPos += n;
    outPos += n;
    len -= n;
  }
  return 0;
}

/// One held record: its open, locked file and where it is.
struct TUndoRecord {
  int Fd = -1;
  std::string Path;
  TUndoHeader Header{};
  int64_t HeadAt = 0;  // offset of the short change, when Header.HeadLen

  TUndoRecord() = default;
  TUndoRecord(const TUndoRecord&) = delete;
  TUndoRecord& operator=(const TUndoRecord&) = delete;
  ~TUndoRecord() {
    if (Fd >= 0) ::close(Fd);  // the lock goes with it
  }
  /// Removes the record once the file is whole again. A removal that does
  /// not reach the disk is harmless: a record that comes back finds either
  /// the new bytes it names, which it keeps, or the old ones it holds.
  void Remove() {
    if (Step("remove") == 0 && ::unlink(Path.c_str()) == 0) (void)SyncFolder(FolderOf(Path));
  }
};

/// Creates and locks a record at name (O_EXCL: a record already there
/// belongs to another write, finished or not).
int CreateRecordAt(const std::string& name, const struct stat& st, TUndoRecord& rec) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (const int e = Step("create")) return e;
    const mode_t mode = mode_t(0600 | (st.st_mode & 0044));
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return errno;
    // Whoever may read the file must be able to read its record to put it
    // right, whatever this process's umask keeps to itself.
    (void)::fchmod(fd, mode);
    // A replay may have taken the lock of this fresh, empty record and
    // removed it before we got it: then we start again.
    struct stat own {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &own) != 0) {
      const int e = errno;
      ::close(fd);
      return e;
    }
    if (own.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    rec.Fd = fd;
    rec.Path = name;
    return 0;
  }
  return EBUSY;
}

int CreateRecord(const std::string& path, const struct stat& st, TUndoRecord& rec, std::string& failedName) {
  int e = EMLINK;
  // Beside the file, where every user of a shared folder finds it; a file
  // with other names goes to the user's folder, which finds it by inode
  // whatever name the next open uses.
  if (st.st_nlink == 1) {
    failedName = BesideRecordName(path);
    e = CreateRecordAt(failedName, st, rec);
    if (e == EEXIST && ReplayUndoRecord(path, st)) e = CreateRecordAt(failedName, st, rec);
    if (e == 0 || e == EEXIST || (e != EACCES && e != EPERM && e != ENAMETOOLONG && e != EROFS)) return e;
  }
  failedName = JournalRecordName(st);
  if (const int made = MakeFolders(UndoFolder())) return made;
  e = CreateRecordAt(failedName, st, rec);
  if (e == EEXIST && ReplayUndoRecord(path, st)) e = CreateRecordAt(failedName, st, rec);
  return e;
}

int RecordRefused(int e, const std::string& name, std::string* error) {
  // A record that stays after its replay was tried belongs to a write
  // still running in another process.
  if (e == EEXIST) return Fail(EBUSY, "Another write of the file holds its undo record", name, error);
  return Fail(e, "Cannot create the undo record", name, error);
}

/// Reads and checks a record's header and data against the file st.
bool ValidRecord(int fd, const struct stat& st, TUndoHeader& h, int64_t& headAt) {
  struct stat rs {};
  if (::fstat(fd, &rs) != 0 || rs.st_size < kUndoHeaderBytes) return false;
  if (ReadAll(fd, 0, reinterpret_cast<char*>(&h), kUndoHeaderBytes) != 0) return false;
  if (std::memcmp(h.Magic, kUndoMagic, 8) != 0 || h.HeaderHash != HeaderHash(h)) return false;
  if (h.Dev != uint64_t(st.st_dev) || h.Ino != uint64_t(st.st_ino)) return false;
  if (h.From < 0 || h.From > h.OldSize || h.NewSize < h.From || h.HeadLen > kHeadPatchBytes) return false;
  headAt = 0;
  if (h.HeadLen && (ReadAll(fd, kUndoHeaderBytes, reinterpret_cast<char*>(&headAt), 8) != 0 || headAt < 0 ||
                    headAt + int64_t(h.HeadLen) > h.From))
    return false;
  if (rs.st_size != DataAt(h) + h.OldSize - h.From) return false;
  uint64_t data = kHashSeed;
  std::vector<char> buffer;
  if (CopyRange(fd, kUndoHeaderBytes, -1, 0, rs.st_size - kUndoHeaderBytes, buffer, &data) != 0) return false;
  return data == h.DataHash;
}

/// Puts the old bytes, size and mode of the record back into wfd.
int RestoreFromRecord(int recFd, const TUndoHeader& h, int64_t headAt, int wfd) {
  std::vector<char> buffer;
  if (const int e = CopyRange(recFd, DataAt(h), wfd, h.From, h.OldSize - h.From, buffer)) return e;
  if (h.HeadLen)
    if (const int e = CopyRange(recFd, kUndoHeaderBytes + 8, wfd, headAt, h.HeadLen, buffer)) return e;
  struct stat now {};
  if (::fstat(wfd, &now) != 0) return errno;
  if (now.st_size != h.OldSize) {
    if (const int e = Step("truncate")) return e;
    if (::ftruncate(wfd, off_t(h.OldSize)) != 0) return errno;
  }
  if ((now.st_mode & 07777) != h.Mode) {
    if (const int e = Step("mode")) return e;
    if (::fchmod(wfd, mode_t(h.Mode)) != 0) return errno;
  }
  return SyncData(wfd);
}

/// The new bytes of content in [lo, hi) into wfd, or only their hash.
/// Old bytes the write overwrites (the short change, the tail) come from the
/// record, the others from fd, which they stay in.
int EmitRange(int fd, int wfd, const TUndoRecord& rec, const std::vector<TFilePiece>& content, int64_t lo,
              int64_t hi, uint64_t* hashOnly, std::vector<char>& buffer) {
  const TUndoHeader& h = rec.Header;
  const int64_t headEnd = rec.HeadAt + int64_t(h.HeadLen);
  int64_t at = 0;
  for (const TFilePiece& p : content) {
    const int64_t pieceAt = at;
    at += p.Len;
    const int64_t b = std::max(lo, pieceAt), e = std::min(hi, at);
    if (b >= e) continue;
    const int64_t skip = b - pieceAt;
    int64_t n = e - b, dst = b;
    if (p.Data) {
      if (hashOnly)
        *hashOnly = Hash(*hashOnly, p.Data + skip, n);
      else if (const int err = WriteAll(wfd, dst, p.Data + skip, n))
        return err;
      continue;
    }
    int64_t src = p.From + skip;
    if (src + n > h.OldSize) return EIO;  // past the old file's end
    while (n > 0) {
      int srcFd = fd;
      int64_t srcPos = src, len = n;
      if (!hashOnly && src >= h.From) {
        srcFd = rec.Fd;
        srcPos = DataAt(h) + (src - h.From);
      } else if (!hashOnly && h.HeadLen && src >= rec.HeadAt && src < headEnd) {
        srcFd = rec.Fd;
        srcPos = kUndoHeaderBytes + 8 + (src - rec.HeadAt);
        len = std::min(n, headEnd - src);
      } else if (!hashOnly) {
        len = std::min(n, (h.HeadLen && src < rec.HeadAt ? rec.HeadAt : h.From) - src);
      }
      if (const int err = CopyRange(srcFd, srcPos, hashOnly ? -1 : wfd, dst, len, buffer, hashOnly)) return err;
      src += len;
      dst += len;
      n -= len;
    }
  }
  return 0;
}

/// What the write puts in place: the short change, then the tail.
int WriteNewContent(int fd, int wfd, const TUndoRecord& rec, const std::vector<TFilePiece>& content,
                    uint64_t* hashOnly) {
  std::vector<char> buffer;
  const TUndoHeader& h = rec.Header;
  if (h.HeadLen)
    if (const int e = EmitRange(fd, wfd, rec, content, rec.HeadAt, rec.HeadAt + h.HeadLen, hashOnly, buffer))
      return e;
  return EmitRange(fd, wfd, rec, content, h.From, h.NewSize, hashOnly, buffer);
}

struct TInPlacePlan {
  int64_t NewSize = 0;
  int64_t From = 0;     // first byte of the tail
  int64_t HeadAt = 0;   // the short change before it, if HeadLen
  int64_t HeadLen = 0;
};

/// The bytes that stay where they are need not be written or kept: those
/// before the tail, bar one short change of the same length.
TInPlacePlan PlanInPlace(const std::vector<TFilePiece>& content, int64_t oldSize) {
  TInPlacePlan plan;
  for (const TFilePiece& p : content) plan.NewSize += p.Len;
  const auto kept = [](const TFilePiece& p, int64_t at) { return !p.Data && p.From == at; };
  size_t i = 0;
  int64_t at = 0;
  while (i < content.size() && kept(content[i], at)) at += content[i++].Len;
  size_t j = i;
  int64_t end = at;
  while (j < content.size() && !kept(content[j], end) && end - at <= kHeadPatchBytes) end += content[j++].Len;
  if (i < content.size() && j < content.size() && end > at && end - at <= kHeadPatchBytes && kept(content[j], end)) {
    plan.HeadAt = at;
    plan.HeadLen = end - at;
    at = end;
    i = j;
    while (i < content.size() && kept(content[i], at)) at += content[i++].Len;
  }
  plan.From = std::min(at, oldSize);
  return plan;
}

}  // namespace

int OpenRegularFile(const char* path, int flags, struct stat* st) {
  // O_NONBLOCK: opening a FIFO must not wait for its other end.
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat own {};
  struct stat& s = st ? *st : own;
  const int e = ::fstat(fd, &s) != 0 ? errno : S_ISREG(s.st_mode) ? 0 : S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
  if (e != 0) {
    ::close(fd);
    s = {};
    errno = e;
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (ReplayUndoRecord(path, s)) (void)::fstat(fd, &s);
  return fd;
}

std::string UndoFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = ::getpwuid(::geteuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.local/state";
  }
  return base + "/Norvane/undo";
}

namespace {

/// Where records of the file at path (st) may be; how many names.
int RecordNames(const std::string& path, const struct stat& st, std::string (&names)[2]) {
  int count = 0;
  // Writers put the record beside the link's target.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) names[count++] = BesideRecordName(resolved);
  } else {
    names[count++] = BesideRecordName(path);
  }
  names[count++] = JournalRecordName(st);
  return count;
}

}  // namespace

bool ReplayUndoRecord(const std::string& path, const struct stat& st) {
  std::string names[2];
  const int count = RecordNames(path, st, names);
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    const int recFd = ::open(names[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (recFd < 0) continue;
    struct stat rs {};
    // A record whose lock is held belongs to a write still running.
    if (::flock(recFd, LOCK_EX | LOCK_NB) != 0 || ::fstat(recFd, &rs) != 0 || rs.st_nlink == 0 ||
        !S_ISREG(rs.st_mode)) {
      ::close(recFd);
      continue;
    }
    TUndoRecord rec;
    rec.Fd = recFd;
    rec.Path = names[i];
    TUndoHeader& h = rec.Header;
    if (!ValidRecord(recFd, st, h, rec.HeadAt)) {
      // Cut short before the write began (the file is untouched), or a
      // record of an inode no longer at this name.
      rec.Remove();
      continue;
    }
    const int64_t size = st.st_size;
    if (size < std::min(h.OldSize, h.NewSize) || size > std::max(h.OldSize, h.NewSize)) {
      // Another writer changed the file since: its bytes are not ours to undo.
      rec.Remove();
      continue;
    }
    int wfd = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    uint64_t prefix = 0;
    const int64_t kept = h.HeadLen ? rec.HeadAt + int64_t(h.HeadLen) : 0;
    if (fd >= 0 && (PrefixHash(fd, kept, h.From, prefix) != 0 || prefix != h.PrefixHash)) {
      ::close(fd);
      rec.Remove();
      continue;
    }
    bool finished = false;
    if (fd >= 0 && size == h.NewSize) {
      uint64_t now = kHashSeed;
      std::vector<char> buffer;
      finished = CopyRange(fd, rec.HeadAt, -1, 0, h.HeadLen, buffer, &now) == 0 &&
                 CopyRange(fd, h.From, -1, 0, h.NewSize - h.From, buffer, &now) == 0 && now == h.NewHash;
    }
    if (fd >= 0) ::close(fd);
    if (finished && (st.st_mode & 07777) == h.Mode) {
      rec.Remove();
      continue;
    }
    struct stat old = st;
    old.st_mode = (st.st_mode & ~mode_t(07777)) | mode_t(h.Mode);
    int e = OpenForWriting(path, old, wfd);
    if (e == 0) {
      if (finished) {
        e = Step("mode");
        if (e == 0 && ::fchmod(wfd, mode_t(h.Mode)) != 0) e = errno;
      } else {
        e = RestoreFromRecord(recFd, h, rec.HeadAt, wfd);
      }
    }
    if (wfd >= 0) ::close(wfd);
    // Not put back (a user who may not write the file): the record stays
    // for one who may.
    if (e != 0) continue;
    rec.Remove();
    changed = true;
  }
  return changed;
}

bool SettleUndoRecords(const std::string& path, int waitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    (void)ReplayUndoRecord(path, st);
    std::string names[2];
    const int count = RecordNames(path, st, names);
    bool held = false;
    for (int i = 0; i < count && !held; ++i) {
      const int fd = ::open(names[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) continue;
      held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
    }
    if (!held) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int ReplaceInPlace(const std::string& name, int fd, const std::vector<TFilePiece>& content, std::string* error) {
  const std::string& path = name;
  const std::string target = Resolved(name);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(errno, "Write error on", path, error);
  const int64_t oldSize = st.st_size;
  const TInPlacePlan plan = PlanInPlace(content, oldSize);
  const int64_t newSize = plan.NewSize, from = plan.From;
  if (from == oldSize && newSize == oldSize && plan.HeadLen == 0) return 0;

  TUndoRecord rec;
  std::string recName;
  if (const int e = CreateRecord(target, st, rec, recName)) return RecordRefused(e, recName, error);
  TUndoHeader& h = rec.Header;
  StartHeader(h, st);
  h.HeadLen = uint32_t(plan.HeadLen);
  rec.HeadAt = plan.HeadAt;
  if (const int e = PrefixHash(fd, plan.HeadAt + plan.HeadLen, from, h.PrefixHash)) {
    rec.Remove();
    return Fail(e, "Read error on", path, error);
  }
  h.OldSize = oldSize;
  h.From = from;
  h.NewSize = newSize;
  h.NewHash = kHashSeed;
  h.DataHash = kHashSeed;
  std::vector<char> buffer;
  int e = WriteNewContent(fd, -1, rec, content, &h.NewHash);
  if (e != 0) {
    rec.Remove();
    return Fail(e, "Read error on", path, error);
  }
  // The old bytes first, the header last: a header that checks out names
  // data that is all there.
  if (plan.HeadLen) {
    e = WriteAll(rec.Fd, kUndoHeaderBytes, reinterpret_cast<const char*>(&plan.HeadAt), 8);
    h.DataHash = Hash(h.DataHash, reinterpret_cast<const char*>(&plan.HeadAt), 8);
    if (e == 0) e = CopyRange(fd, plan.HeadAt, rec.Fd, kUndoHeaderBytes + 8, plan.HeadLen, buffer, &h.DataHash);
  }
  if (e == 0) e = CopyRange(fd, from, rec.Fd, DataAt(h), oldSize - from, buffer, &h.DataHash);
  h.HeaderHash = HeaderHash(h);
  if (e == 0) e = WriteAll(rec.Fd, 0, reinterpret_cast<const char*>(&h), kUndoHeaderBytes);
  if (e == 0) e = SyncData(rec.Fd);
  if (e == 0) e = SyncFolder(FolderOf(rec.Path));
  if (e != 0) {
    rec.Remove();
    return Fail(e, "Cannot write the undo record", rec.Path, error);
  }

  const int acc = ::fcntl(fd, F_GETFL);
  int wfd = acc >= 0 && (acc & O_ACCMODE) == O_RDWR ? fd : -1;
  if (wfd < 0) e = OpenForWriting(target, st, wfd);
  if (e == 0) e = WriteNewContent(fd, wfd, rec, content, nullptr);
  if (e == 0 && newSize < oldSize) {
    e = Step("truncate");
    if (e == 0 && ::ftruncate(wfd, off_t(newSize)) != 0) e = errno;
  }
  if (e == 0) e = SyncData(wfd);
  if (e == 0) {
    if (wfd != fd) ::close(wfd);
    rec.Remove();
    return 0;
  }
  // Put back at once, so that a write reported as failed leaves nothing of
  // itself; what cannot be put back now the next open of the file puts back.
  int undo = wfd >= 0 ? RestoreFromRecord(rec.Fd, h, rec.HeadAt, wfd) : 0;
  if (wfd < 0) {
    // Never opened for writing: only the owner's write bit may have changed.
    struct stat now {};
    if (::stat(target.c_str(), &now) == 0 && (now.st_mode & 07777) != h.Mode) {
      undo = Step("mode");
      if (undo == 0 && ::chmod(target.c_str(), mode_t(h.Mode)) != 0) undo = errno;
    }
  }
  if (wfd >= 0 && wfd != fd) ::close(wfd);
  Fail(e, "Write error on", path, error);
  if (undo == 0) {
    rec.Remove();
    if (error) *error += "; the file was left as it was";
  } else if (error) {
    *error += "; part of the new bytes may be in the file until its next open puts the old ones back";
  }
  return e;
}

int64_t InPlaceTailBytes(const std::vector<TFilePiece>& content, int64_t oldSize) {
  return oldSize - PlanInPlace(content, oldSize).From;
}

void SetFileStepHook(TFileStepHook hook) { GStepHook = hook; }

int FileStep(const char* step) { return GStepHook ? GStepHook(step) : 0; }

std::string ReplacementFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
    // Only unlikeness is needed, not secrecy: the create refuses a taken name.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    random ^= uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(now.tv_sec) ^ uint64_t(uintptr_t(&now));
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, ".kvnew.%ld.%016llx", long(::getpid()), static_cast<unsigned long long>(random));
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base + tail;
}

bool IsReplacementFileOf(const std::string& name, const std::string& base) {
  const std::string prefix = "." + base + ".kvnew";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  if (rest.empty()) return true;
  // ".<pid>.<16 hex digits>", nothing more: a longer name may be another
  // file's new file, or a file of the user's.
  size_t i = 1;
  if (rest[0] != '.') return false;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  if (i == 1 || i >= rest.size() || rest[i] != '.' || rest.size() - i - 1 != 16) return false;
  for (++i; i < rest.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(rest[i])) || std::isupper(static_cast<unsigned char>(rest[i])))
      return false;
  return true;
}

namespace {

/// Whether the process the new file's name carries runs on this machine; a
/// name without one (the old single name) may be anyone's.
bool WriterMayRun(const std::string& name, const std::string& base) {
  const size_t at = base.size() + 8;  // "." + base + ".kvnew."
  if (name.size() <= at) return true;
  const long pid = std::strtol(name.c_str() + at, nullptr, 10);
  if (pid <= 0) return true;
  // EPERM: it runs, as another user.
  if (::kill(pid_t(pid), 0) != 0) return errno != ESRCH;
  // A killed writer whose parent has not yet waited for it is still there.
  char statPath[48];
  std::snprintf(statPath, sizeof statPath, "/proc/%ld/stat", pid);
  FILE* f = std::fopen(statPath, "re");
  if (!f) return true;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // "pid (name) state ...": the name may hold anything, so the state follows its last ')'.
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return !close || !(close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

}  // namespace

int RemoveLeftoverNewFiles(const std::string& path, int64_t maxAgeSeconds, bool deadAtOnce) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = FolderOf(path);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const time_t now = ::time(nullptr);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsReplacementFileOf(name, base)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool dead = deadAtOnce && !WriterMayRun(name, base);
    if (!dead && int64_t(now) - int64_t(st.st_mtim.tv_sec) < maxAgeSeconds) continue;
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

int WriteInPlace(int fd, int64_t pos, const char* data, int64_t len, const std::string& name, std::string* error) {
  // The bytes the write covers, put back when it fails: a write reported as
  // failed must not leave its new bytes in the file for the next read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(errno, "Write error on", name, error);
  const int64_t oldSize = st.st_size;
  std::vector<char> old(size_t(std::clamp<int64_t>(oldSize - pos, 0, len)));
  if (const int e = ReadAll(fd, pos, old.data(), int64_t(old.size())); e != 0)
    return Fail(e, "Read error on", name, error);
  int e = WriteAll(fd, pos, data, len);
  if (e == 0) e = SyncData(fd);
  if (e == 0) return 0;
  int undo = WriteAll(fd, pos, old.data(), int64_t(old.size()));
  if (undo == 0 && pos + len > oldSize && ::ftruncate(fd, off_t(oldSize)) != 0) undo = errno;
  const int undoSync = undo == 0 ? SyncData(fd) : 0;
  Fail(e, "Write error on", name, error);
  if (error) {
    if (undo != 0)
      *error += "; part of the new bytes may be in the file";
    else if (undoSync != 0)
      *error += "; the old bytes were put back but could not be synced: " + std::string(std::strerror(undoSync));
    else
      *error += "; the file was left as it was";
  }
  return e;
}

int TruncateInPlace(int fd, int64_t size, const std::string& name, std::string* error) {
  int e = Step("truncate");
  if (e == 0 && ::ftruncate(fd, off_t(size)) != 0) e = errno;
  if (e == 0) e = SyncData(fd);
  return e == 0 ? 0 : Fail(e, "Cannot truncate", name, error);
}

int ReplaceFileContent(const std::string& path, const std::vector<TFilePiece>& content, std::string* error,
                       bool* newFileRefused) {
  if (newFileRefused) *newFileRefused = false;
  // A link stays a link: the new file goes beside its target.
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return Fail(errno, "Cannot open file", path, error);
  const std::string target = resolved;
  struct stat st {};
  const int in = OpenRegularFile(target.c_str(), O_RDONLY, &st);
  if (in < 0) return Fail(errno, "Cannot open file", path, error);
  // A new file would leave the other names with the old bytes, or belong to
  // us rather than to the file's owner.
  if (st.st_nlink > 1 || (::geteuid() != 0 && st.st_uid != ::geteuid())) {
    const int e = ReplaceInPlace(target, in, content, error);
    ::close(in);
    return e;
  }

  // The listing costs little beside the copy of the whole file that follows.
  (void)RemoveLeftoverNewFiles(target, kLeftoverNewFileSeconds);
  std::string temp;
  int e = Step("create");
  int out = -1;
  // Another writer's new file is never touched: a taken name (a clash of
  // random parts) only makes another.
  for (int attempt = 0; e == 0 && out < 0 && attempt < 8; ++attempt) {
    temp = ReplacementFileName(target);
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) e = errno;
  }
  if (e == 0 && out < 0) e = EEXIST;
  const char* failed = "Write error on";
  if (e == 0) {
    failed = "Write error on";
    e = CopyPieces(in, out, content);
  }
  if (e == 0) {
    struct stat made {};
    if (::fstat(out, &made) != 0) {
      e = errno;
    } else if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
      failed = "Cannot keep the owner of";
      e = Step("owner");
      if (e == 0 && ::fchown(out, made.st_uid != st.st_uid ? st.st_uid : uid_t(-1),
                             made.st_gid != st.st_gid ? st.st_gid : gid_t(-1)) != 0)
        e = errno;
    }
  }
  if (e == 0) {
    failed = "Cannot keep the mode of";
    e = Step("mode");
    if (e == 0 && ::fchmod(out, st.st_mode & 07777) != 0) e = errno;
  }
  if (e == 0) {
    failed = "Cannot keep the extended attributes of";
    e = CopyXattrs(in, out);
  }
  if (e == 0) {
    failed = "Write error on";
    e = Step("sync");
    if (e == 0 && ::fsync(out) != 0) e = errno;
  }
  if (out >= 0 && ::close(out) != 0 && e == 0) e = errno;
  ::close(in);
  if (e == 0) {
    failed = "Cannot replace file";
    e = Step("rename");
    if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
  }
  const bool refused = (out < 0 && (e == EACCES || e == EPERM || e == ENAMETOOLONG)) ||
                       (out >= 0 && e == EPERM && std::strcmp(failed, "Cannot keep the owner of") == 0);
  if (e != 0 && refused) {
    // The folder takes no new file, or the group cannot be kept: the
    // file itself may still be written.
    if (out >= 0) ::unlink(temp.c_str());
    const int fd = OpenRegularFile(target.c_str(), O_RDONLY, &st);
    if (fd < 0) return Fail(errno, "Cannot open file", path, error);
    e = ReplaceInPlace(target, fd, content, error);
    ::close(fd);
    return e;
  }
  if (e != 0) {
    if (out >= 0) ::unlink(temp.c_str());
    if (out < 0) {
      // The file itself may be writable: the reason is its folder's.
      if (newFileRefused) *newFileRefused = true;
      return Fail(e, "Cannot create the new file", temp, error);
    }
    return Fail(e, failed, path, error);
  }
  // The rename is done and every read sees the new file: a folder sync that
  // fails cannot take that back, and a crash then leaves old or new whole.
  if (const int syncErr = SyncFolder(FolderOf(target)); syncErr != 0 && error)
    *error = "The folder of \"" + path + "\" could not be synced: " + std::strerror(syncErr);
  return 0;
}

int TOwnerWriteLift::Lift(const std::string& name, std::string* error) {
  Restore();
  const std::string path = Resolved(name);
  struct stat st {};
  const int fd = OpenRegularFile(path.c_str(), O_RDONLY, &st);
  if (fd < 0) return Fail(errno, "Cannot open file", name, error);
  uint64_t prefix = 0;
  const int read = PrefixHash(fd, 0, st.st_size, prefix);
  ::close(fd);
  if (read != 0) return Fail(read, "Read error on", name, error);
  TUndoRecord rec;
  std::string recName;
  if (const int e = CreateRecord(path, st, rec, recName)) return RecordRefused(e, recName, error);
  TUndoHeader& h = rec.Header;
  StartHeader(h, st);
  h.OldSize = h.From = h.NewSize = st.st_size;
  h.PrefixHash = prefix;
  h.NewHash = h.DataHash = kHashSeed;
  h.HeaderHash = HeaderHash(h);
  int e = WriteAll(rec.Fd, 0, reinterpret_cast<const char*>(&h), kUndoHeaderBytes);
  if (e == 0) e = SyncData(rec.Fd);
  if (e == 0) e = SyncFolder(FolderOf(rec.Path));
  if (e != 0) {
    rec.Remove();
    return Fail(e, "Cannot write the undo record", rec.Path, error);
  }
  e = Step("mode");
  if (e == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) e = errno;
  if (e != 0) {
    rec.Remove();
    return Fail(e, "Cannot make writable", name, error);
  }
  FPath = path;
  FRecordPath = rec.Path;
  FRecordFd = rec.Fd;
  FMode = h.Mode;
  rec.Fd = -1;
  return 0;
}

void TOwnerWriteLift::Restore() {
  if (FRecordFd < 0) return;
  // Not put back now: the record stays, and the next open puts it back.
  if (Step("mode") == 0 && ::chmod(FPath.c_str(), mode_t(FMode)) == 0 && Step("remove") == 0 &&
      ::unlink(FRecordPath.c_str()) == 0)
    (void)SyncFolder(FolderOf(FRecordPath));
  ::close(FRecordFd);
  FRecordFd = -1;
}
