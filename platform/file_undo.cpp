// Undo records of in-place writes.
//
// FORMAT (version 2). All numbers are unsigned little-endian unless said
// otherwise; offsets are in bytes from the record's start.
//
//   Header, 128 bytes:
//     0   8  magic "KVUNDO02"
//     8   8  st_dev of the file written
//    16   8  st_ino of the file written
//    24   4  the file's mode bits (07777) before the write
//    28   4  span count N (at most kMaxSpans): runs that keep their length
//    32   8  old size of the file
//    40   8  new size of the file
//    48   8  tail offset T: the old bytes from T to the old size and the new
//            bytes from T to the new size are the tail (T <= both sizes)
//    56   8  prefix hash: of the up to 4096 bytes before the first changed
//            byte, which the write keeps (a file whose bytes there differ is
//            another file on a reused inode, or another writer's)
//    64   8  record id: random, names this record in an "already put back"
//            mark (the file's extended attribute user.kvundo.done)
//    72   4  block bytes B (4096): the unit of the new-bytes hashes
//    76   4  zero
//    80   8  data bytes D: the record is 128 + 16 N + D bytes long
//    88   8  data hash: of the 16 N + D bytes after the header
//    96  24  zero
//   120   8  header hash: of bytes 0 to 119
//   Span table, 16 N bytes from 128: per span its offset (8) and length (8);
//     spans are sorted, do not overlap, and end at or before T.
//   Data, D bytes from 128 + 16 N:
//     the hashes (8 each) of the new bytes of each block piece: every span,
//     then the tail's new bytes from T to the new size, each cut at the
//     multiples of B of the file's offsets; then the old bytes of each span
//     in turn, then the old bytes from T to the old size.
//
//   Hashes are 64-bit FNV-1a (offset basis 14695981039346656037, prime
//   1099511628211) over the bytes as stored. They find torn and changed
//   bytes; they keep nobody out, which the rules on the record's owner do.
//
// VERSION RULE. Any change of layout or meaning takes a new number in the
// magic's last two digits. A reader applies only the version it knows; a
// record of any other "KVUNDO" version is ignored, not removed, and logged.
// Version 1 (native byte order, one short span) is such a record.
//
// WRITE ORDER.
//   1. create the record with O_EXCL beside the file, mode 0600, then its
//      group and read bits from the file's (in the user's undo folder,
//      where it goes when the name beside is out of reach or held by
//      something that is no record of ours, it stays 0600); lock it (flock
//      LOCK_EX) for as long as the write runs
//   2. write the old bytes, then the header, span table and hashes in one
//      write; fdatasync the record; fsync its folder
//   3. write the spans' and the tail's new bytes in place, in order, each
//      write ending on a multiple of B (so a kill tears the file only
//      between blocks); cut the file to the new size; fdatasync it
//   4. remove the record; fsync its folder
// A failure in 3 puts the old bytes back at once and removes the record;
// when that fails too, the record stays for the next open.
//
// RECOVERY. Any open of the file (OpenRegularFile) looks for a record
// beside it, and in the undo folder when the file has other names, the name
// beside is taken or out of reach, or the folder held records when last
// listed; it locks the record without waiting (a held lock is a write still
// running: left alone), and then, after a kill
//   before 2 ended: the header or data does not check out; the file is
//     untouched: the record is removed;
//   during 3: the file holds, block by block, the old or the new bytes (the
//     block a growing file ends in may hold part of its new ones): the old
//     bytes, size and mode go back, then the record is removed;
//   after 3: every block holds the new bytes, the size is the new one: the
//     write is kept, the record removed;
//   during 4: nothing is left, or the record finds the new bytes (kept).
// A file whose bytes fit neither (another program rewrote it since) keeps
// them, and the record is dropped. The replay never adds a mode bit: it may
// only take away the owner's write bit that the record's write added.
//
// WHO MAY APPLY OR REMOVE A RECORD. A record is applied only when it is a
// regular file with one name, opened without following a link, and its
// owner could have written those bytes into the file anyway: the file's
// owner, root, the replaying user (when that user may write the file), a
// member of the file's group when the group may write it (a member by the
// user database, or by the record's own group where no folder that anyone
// may write hands that group out), or anyone when everyone may. Others' records are ignored and logged, never removed. A
// record is removed by whoever put it right or found it done or dropped it,
// when the folder lets them; one that stays is marked as put back on the
// file and never applied again. Records in the undo folder count only while
// the folder is the user's own and writable by nobody else.
#include "platform/file_undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace file_io {

int WriteAll(int fd, int64_t pos, const char* data, int64_t len) {
  while (len > 0) {
    if (const int e = FileStep("write")) return e;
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
  if (const int e = FileStep("sync")) return e;
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// Makes a folder's entries durable (a new or removed record).
int SyncFolder(const std::string& folder) {
  if (const int e = FileStep("sync")) return e;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int e = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  // Some file systems cannot sync a folder at all: their entries are as
  // durable as they get.
  return e == EINVAL || e == EROFS ? 0 : e;
}

}  // namespace file_io

namespace {

using file_io::FolderOf;
using file_io::ReadAll;
using file_io::SyncData;
using file_io::SyncFolder;
using file_io::WriteAll;

constexpr char kMagic[8] = {'K', 'V', 'U', 'N', 'D', 'O', '0', '2'};
constexpr char kMagicFamily[6] = {'K', 'V', 'U', 'N', 'D', 'O'};
constexpr char kSuffix[] = ".kvundo";
constexpr char kDoneAttr[] = "user.kvundo.done";
constexpr int64_t kHeaderBytes = 128;
constexpr int64_t kSpanBytes = 16;
constexpr int64_t kBlockBytes = 4096;
constexpr int64_t kPrefixBytes = 4096;
constexpr uint32_t kMaxSpans = 8;
constexpr uint64_t kHashSeed = 14695981039346656037ULL;

TUndoLogHook GLogHook = nullptr;

int Step(const char* step) { return FileStep(step); }

int Fail(int err, const std::string& what, const std::string& name, std::string* error) {
  if (error) *error = what + " \"" + name + "\": " + std::strerror(err);
  return err;
}

uint64_t Hash(uint64_t h, const char* data, int64_t len) {
  for (int64_t i = 0; i < len; ++i) h = (h ^ uint8_t(data[i])) * 1099511628211ULL;
  return h;
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Little-endian fields ----

void Put64(unsigned char* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t Get64(const unsigned char* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
uint32_t Get32(const unsigned char* at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

/// The pieces of [at, at + len) cut at the multiples of kBlockBytes.
int64_t BlockPieces(int64_t at, int64_t len) {
  if (len <= 0) return 0;
  const int64_t first = at / kBlockBytes, last = (at + len - 1) / kBlockBytes;
  return last - first + 1;
}

struct TSpan {
  int64_t At = 0;
  int64_t Len = 0;
};

/// A record's header and span table, as numbers.
struct TRecordHead {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  uint32_t Mode = 0;
  int64_t OldSize = 0;
  int64_t NewSize = 0;
  int64_t Tail = 0;
  uint64_t PrefixHash = 0;
  uint64_t Id = 0;
  int64_t DataBytes = 0;
  uint64_t DataHash = 0;
  std::vector<TSpan> Spans;

  int64_t DataAt() const { return kHeaderBytes + kSpanBytes * int64_t(Spans.size()); }
  /// The new-bytes hash count: every span, then the tail's new bytes.
  int64_t HashCount() const {
    int64_t n = 0;
    for (const TSpan& s : Spans) n += BlockPieces(s.At, s.Len);
    return n + BlockPieces(Tail, NewSize - Tail);
  }
  /// Where span i's old bytes start in the record; i == Spans.size(): the tail's.
  int64_t OldAt(size_t i) const {
    int64_t at = DataAt() + 8 * HashCount();
    for (size_t k = 0; k < i && k < Spans.size(); ++k) at += Spans[k].Len;
    return at;
  }
  /// The first byte the write changes.
  int64_t FirstChange() const { return Spans.empty() ? Tail : Spans.front().At; }
};

void EncodeHeader(const TRecordHead& h, unsigned char (&out)[kHeaderBytes]) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, kMagic, 8);
  Put64(out + 8, h.Dev);
  Put64(out + 16, h.Ino);
  Put32(out + 24, h.Mode);
  Put32(out + 28, uint32_t(h.Spans.size()));
  Put64(out + 32, uint64_t(h.OldSize));
  Put64(out + 40, uint64_t(h.NewSize));
  Put64(out + 48, uint64_t(h.Tail));
  Put64(out + 56, h.PrefixHash);
  Put64(out + 64, h.Id);
  Put32(out + 72, uint32_t(kBlockBytes));
  Put64(out + 80, uint64_t(h.DataBytes));
  Put64(out + 88, h.DataHash);
  Put64(out + 120, Hash(kHashSeed, reinterpret_cast<const char*>(out), 120));
}

/// The span table into out, from kHeaderBytes on (out holds DataAt() bytes).
void EncodeSpans(const TRecordHead& h, std::vector<unsigned char>& out) {
  for (size_t i = 0; i < h.Spans.size(); ++i) {
    Put64(out.data() + kHeaderBytes + kSpanBytes * i, uint64_t(h.Spans[i].At));
    Put64(out.data() + kHeaderBytes + kSpanBytes * i + 8, uint64_t(h.Spans[i].Len));
  }
}

/// Why a record's bytes do not make a record this version may apply.
enum TParse : int { prOk, prShort, prOldVersion, prDamaged };

/// Parses and bounds-checks a record's header and span table (bytes holds
/// at least those, recordBytes is the record's size). Every sum below is
/// of numbers already checked to lie in [0, INT64_MAX / 4], so none
/// overflows.
TParse ParseHead(const unsigned char* bytes, int64_t have, int64_t recordBytes, TRecordHead& h) {
  if (have < kHeaderBytes) return prShort;
  if (std::memcmp(bytes, kMagicFamily, sizeof kMagicFamily) == 0 && std::memcmp(bytes, kMagic, 8) != 0)
    return prOldVersion;
  if (std::memcmp(bytes, kMagic, 8) != 0) return prDamaged;
  if (Get64(bytes + 120) != Hash(kHashSeed, reinterpret_cast<const char*>(bytes), 120)) return prDamaged;
  constexpr uint64_t kLimit = uint64_t(INT64_MAX) / 4;
  const uint32_t count = Get32(bytes + 28);
  const uint64_t oldSize = Get64(bytes + 32), newSize = Get64(bytes + 40), tail = Get64(bytes + 48);
  const uint64_t dataBytes = Get64(bytes + 80);
  if (count > kMaxSpans || Get32(bytes + 72) != uint32_t(kBlockBytes) || oldSize > kLimit || newSize > kLimit ||
      tail > oldSize || tail > newSize || dataBytes > kLimit)
    return prDamaged;
  h.Dev = Get64(bytes + 8);
  h.Ino = Get64(bytes + 16);
  h.Mode = Get32(bytes + 24) & 07777;
  h.OldSize = int64_t(oldSize);
  h.NewSize = int64_t(newSize);
  h.Tail = int64_t(tail);
  h.PrefixHash = Get64(bytes + 56);
  h.Id = Get64(bytes + 64);
  h.DataBytes = int64_t(dataBytes);
  h.DataHash = Get64(bytes + 88);
  if (have < kHeaderBytes + kSpanBytes * int64_t(count)) return prShort;
  h.Spans.resize(count);
  int64_t end = 0, total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = Get64(bytes + kHeaderBytes + kSpanBytes * i);
    const uint64_t len = Get64(bytes + kHeaderBytes + kSpanBytes * i + 8);
    // In order, apart, each before the tail: at + len <= tail <= kLimit.
    if (at < uint64_t(end) || len == 0 || len > tail || at > tail - len) return prDamaged;
    h.Spans[i] = {int64_t(at), int64_t(len)};
    end = int64_t(at + len);
    total += int64_t(len);
  }
  // total <= tail, old - tail <= old, hashes <= 8 (old + new + count + 1)
  const int64_t expected = total + (h.OldSize - h.Tail) + 8 * h.HashCount();
  if (h.DataBytes != expected || recordBytes != h.DataAt() + h.DataBytes) return prDamaged;
  return prOk;
}

// ---- Owners ----

std::string UserName(uid_t uid) {
  char buffer[1024];
  passwd pw {}, *found = nullptr;
  std::string name = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) name += " (" + std::string(pw.pw_name) + ")";
  return name;
}

bool UserInGroup(uid_t uid, gid_t gid) {
  char buffer[4096];
  passwd pw {}, *found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found) return false;
  if (pw.pw_gid == gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

bool SelfInGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  gid_t groups[256];
  const int n = ::getgroups(256, groups);
  return n > 0 && std::find(groups, groups + n, gid) != groups + n;
}

/// Whether this process may write the file st, its owner's lift included.
bool SelfMayWrite(const struct stat& st) {
  const uid_t me = ::geteuid();
  if (me == 0 || me == st.st_uid) return true;
  if ((st.st_mode & S_IWGRP) && SelfInGroup(st.st_gid)) return true;
  return (st.st_mode & S_IWOTH) != 0;
}

/// Whether the owner of the record rs (at name) could have written its
/// bytes into the file st anyway.
bool TrustedOwner(const struct stat& rs, const std::string& name, const struct stat& st) {
  const uid_t owner = rs.st_uid;
  if (owner == st.st_uid || owner == 0) return true;
  if (owner == ::geteuid()) return SelfMayWrite(st);
  if (st.st_mode & S_IWOTH) return true;
  if (!(st.st_mode & S_IWGRP)) return false;
  if (UserInGroup(owner, st.st_gid)) return true;
  // A user the user database does not know: a file gets a group its maker
  // belongs to, unless a set-group-id folder hands its own group to anyone
  // who may create files in it.
  if (rs.st_gid != st.st_gid) return false;
  struct stat folder {};
  if (::stat(FolderOf(name).c_str(), &folder) != 0) return false;
  return !((folder.st_mode & S_ISGID) && folder.st_gid == rs.st_gid && (folder.st_mode & S_IWOTH));
}

// ---- The log ----

/// Each line once per process for the same record, file and reason: a
/// record that stays is met at every open.
void LogOnce(const std::string& key, const std::string& line) {
  static std::mutex lock;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (told.size() > 4096) told.clear();
    if (!told.insert(key).second) return;
  }
  if (GLogHook)
    GLogHook(line.c_str());
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

void LogRecord(const char* what, const std::string& file, const std::string& record, const struct stat& rs,
               const std::string& why) {
  const std::string line = std::string(what) + " \"" + record + "\" of \"" + file + "\", owned by " +
                           UserName(rs.st_uid) + (why.empty() ? "" : ": " + why);
  LogOnce(line + "@" + std::to_string(rs.st_ino) + "." + std::to_string(rs.st_mtim.tv_sec) + "." +
              std::to_string(rs.st_mtim.tv_nsec),
          line);
}

// ---- Names ----

std::string BesideName(const std::string& path) {
  const std::string folder = FolderOf(path);
  return (folder == "/" ? folder : folder + "/") + "." + BaseOf(path) + kSuffix;
}

std::string FolderName(dev_t dev, ino_t ino) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx%s", static_cast<unsigned long long>(dev),
                static_cast<unsigned long long>(ino), kSuffix);
  return UndoFolder() + name;
}

/// Whether folder is the user's own and nobody else may write it.
bool OwnFolder(const std::string& folder) {
  struct stat fs {};
  return ::lstat(folder.c_str(), &fs) == 0 && S_ISDIR(fs.st_mode) && fs.st_uid == ::geteuid() &&
         (fs.st_mode & 022) == 0;
}

/// Makes the undo folder (0700 each new part); 0 when it is usable.
int MakeUndoFolder() {
  const std::string folder = UndoFolder();
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return OwnFolder(folder) ? 0 : EPERM;
}

// Whether the user's undo folder may hold records. A scan opens thousands
// of files and looks beside each for a record; the undo folder is looked at
// for a file only when it has other names, its own record's name is taken
// or out of reach, or the folder held records when it was last listed
// (once a second at most, at once in a new process and after our own
// writes there).
// Atomics, not a lock: a fork may come while another thread holds one.
std::atomic<bool> GFolderListed{false};
std::atomic<bool> GFolderHolds{false};
std::atomic<int64_t> GFolderListedAtMs{0};
std::atomic<uint64_t> GFolderKey{0};  // of the folder listed: the environment may name another

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ForgetFolderListing() { GFolderListed = false; }

/// A forked child lists the folder afresh: its parent's listing may be
/// older than a record made since.
void WatchForks() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetFolderListing);
  (void)registered;
}

void NoteFolderRecord() {
  WatchForks();
  const std::string folder = UndoFolder();
  GFolderKey = Hash(kHashSeed, folder.data(), int64_t(folder.size()));
  GFolderHolds = true;
  GFolderListedAtMs = SteadyMs();
  GFolderListed = true;
}

bool FolderMayHoldRecords() {
  WatchForks();
  const int64_t now = SteadyMs();
  const std::string folder = UndoFolder();
  const uint64_t key = Hash(kHashSeed, folder.data(), int64_t(folder.size()));
  if (GFolderListed && GFolderKey == key && now - GFolderListedAtMs < 1000) return GFolderHolds;
  bool holds = false;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const size_t n = std::strlen(entry->d_name);
      if (n >= sizeof kSuffix && std::strcmp(entry->d_name + n - (sizeof kSuffix - 1), kSuffix) == 0) {
        holds = true;
        break;
      }
    }
    ::closedir(dir);
  }
  GFolderHolds = holds;
  GFolderKey = key;
  GFolderListedAtMs = now;
  GFolderListed = true;
  return holds;
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// What stands at a record's name, for the words and the log.
const char* KindOf(const struct stat& s) {
  if (S_ISFIFO(s.st_mode)) return "a FIFO";
  if (S_ISDIR(s.st_mode)) return "a folder";
  if (S_ISLNK(s.st_mode)) return "a symbolic link";
  if (S_ISSOCK(s.st_mode)) return "a socket";
  if (S_ISREG(s.st_mode)) return "a file with other names";
  return "a device";
}

/// Opens what stands at a record's name without following a link or
/// waiting on a FIFO. -1 with errno when nothing is there (ENOENT); for
/// anything but a regular file with one name, -1 with errno EEXIST and
/// kind set.
int OpenRecordName(const std::string& name, int flags, struct stat& rs, const char** kind) {
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) {
      if (kind) *kind = "a symbolic link";
      errno = EEXIST;
    }
    return -1;
  }
  if (::fstat(fd, &rs) != 0 || !S_ISREG(rs.st_mode) || rs.st_nlink > 1) {
    if (kind) *kind = KindOf(rs);
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// ---- Reading a record ----

/// One record opened for replay: its parsed head and where it is.
struct TOpenRecord {
  int Fd = -1;
  std::string Path;
  struct stat Stat {};
  TRecordHead Head;

  TOpenRecord() = default;
  TOpenRecord(const TOpenRecord&) = delete;
  TOpenRecord& operator=(const TOpenRecord&) = delete;
  ~TOpenRecord() {
    if (Fd >= 0) ::close(Fd);
  }
  /// 0 when the record is gone from its folder.
  int Remove() const {
    if (const int e = Step("remove")) return e;
    if (::unlink(Path.c_str()) != 0) return errno;
    (void)SyncFolder(FolderOf(Path));
    return 0;
  }
};

/// Reads the head and checks the data hash; prOk when the record is whole.
TParse ReadRecord(TOpenRecord& rec) {
  const int64_t size = rec.Stat.st_size;
  unsigned char head[kHeaderBytes + kSpanBytes * kMaxSpans];
  const int64_t have = std::min<int64_t>(size, int64_t(sizeof head));
  if (have < kHeaderBytes || ReadAll(rec.Fd, 0, reinterpret_cast<char*>(head), have) != 0) return prShort;
  const TParse p = ParseHead(head, have, size, rec.Head);
  if (p != prOk) return p;
  uint64_t hash = kHashSeed;
  std::vector<char> buffer(size_t(std::min<int64_t>(size - kHeaderBytes, 1 << 20)) + 1);
  for (int64_t at = kHeaderBytes; at < size;) {
    const int64_t n = std::min<int64_t>(size - at, int64_t(buffer.size()));
    if (ReadAll(rec.Fd, at, buffer.data(), n) != 0) return prShort;
    hash = Hash(hash, buffer.data(), n);
    at += n;
  }
  return hash == rec.Head.DataHash ? prOk : prDamaged;
}

/// What a file holds against a record's write.
enum TFileState : int { fsOld, fsNew, fsMixed, fsForeign };

/// Compares the file (fd, size) block by block with the old bytes the
/// record keeps and the new bytes it hashes. Each block must hold all old
/// or all new bytes at its own place, bar the one a growing file ends in.
TFileState CompareFile(int fd, int64_t size, const TOpenRecord& rec) {
  const TRecordHead& h = rec.Head;
  if (size < std::min(h.OldSize, h.NewSize) || size > std::max(h.OldSize, h.NewSize)) return fsForeign;
  {
    const int64_t first = h.FirstChange(), lo = std::max<int64_t>(0, first - kPrefixBytes);
    if (first - lo > size - lo) return fsForeign;
    char prefix[kPrefixBytes];
    if (ReadAll(fd, lo, prefix, first - lo) != 0 || Hash(kHashSeed, prefix, first - lo) != h.PrefixHash)
      return fsForeign;
  }
  bool allOld = true, allNew = true;
  int64_t hashAt = h.DataAt();
  char file[kBlockBytes], old[kBlockBytes];
  // One region: [at, at + oldLen) old, [at, at + newLen) new, oldAt its old bytes.
  const auto region = [&](int64_t at, int64_t oldLen, int64_t newLen, int64_t oldAt) {
    const int64_t end = at + std::max(oldLen, newLen);
    for (int64_t b = at; b < end;) {
      const int64_t e = std::min(end, (b / kBlockBytes + 1) * kBlockBytes);
      const int64_t hasLen = std::clamp<int64_t>(size - b, 0, e - b);
      const int64_t oldN = std::clamp<int64_t>(at + oldLen - b, 0, e - b);
      const int64_t newN = std::clamp<int64_t>(at + newLen - b, 0, e - b);
      if (ReadAll(fd, b, file, hasLen) != 0 || ReadAll(rec.Fd, oldAt + (b - at), old, oldN) != 0) return false;
      const bool isOld = hasLen == oldN && std::memcmp(file, old, size_t(oldN)) == 0;
      // New bytes up to the new size; past it, until the cut, the old ones.
      bool isNew = hasLen == newN || (hasLen == oldN && oldN > newN && std::memcmp(file + newN, old + newN, size_t(oldN - newN)) == 0);
      if (newN > 0) {
        unsigned char stored[8];
        if (ReadAll(rec.Fd, hashAt, reinterpret_cast<char*>(stored), 8) != 0) return false;
        hashAt += 8;
        isNew = isNew && hasLen >= newN && Hash(kHashSeed, file, newN) == Get64(stored);
        // A file that grows ends on a page while the write runs, or where a
        // size limit or a full disk cut it: that last block's new bytes are
        // only part there, which no hash of the whole block can tell. The
        // blocks before it tell whose file it is.
        if (b < size && size < e && size > h.OldSize && size < h.NewSize) isNew = true;
      }
      if (!isOld && !isNew) return false;
      allOld = allOld && isOld;
      allNew = allNew && isNew;
      b = e;
    }
    return true;
  };
  for (size_t i = 0; i < h.Spans.size(); ++i)
    if (!region(h.Spans[i].At, h.Spans[i].Len, h.Spans[i].Len, h.OldAt(i))) return fsForeign;
  if (!region(h.Tail, h.OldSize - h.Tail, h.NewSize - h.Tail, h.OldAt(h.Spans.size()))) return fsForeign;
  if (allNew && size == h.NewSize) return fsNew;
  if (allOld && size == h.OldSize) return fsOld;
  return fsMixed;
}

/// The mode the replay leaves: the one the file has, less the owner's write
/// bit when the record's write added it (the file had it not, and has now
/// nothing else changed) and the record is the owner's or root's.
mode_t ReplayMode(const struct stat& st, const TOpenRecord& rec) {
  const mode_t now = st.st_mode & 07777, before = mode_t(rec.Head.Mode);
  const bool ownersRecord = rec.Stat.st_uid == st.st_uid || rec.Stat.st_uid == 0;
  if (ownersRecord && !(before & S_IWUSR) && now == (before | S_IWUSR)) return before;
  return now;
}

/// Opens the file for writing; a read-only file its user owns gets its
/// owner's write bit only for the open, which the caller's record covers.
int OpenForWriting(const std::string& path, const struct stat& st, int& wfd) {
  wfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (wfd < 0 && errno == EACCES && (st.st_mode & S_IWUSR) == 0 &&
      (::geteuid() == 0 || ::geteuid() == st.st_uid)) {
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
int CopyRange(int in, int64_t inPos, int out, int64_t outPos, int64_t len, std::vector<char>& buffer) {
  constexpr int64_t kCopyBytes = 1 << 20;
  buffer.resize(size_t(std::min(kCopyBytes, std::max<int64_t>(len, 1))));
  while (len > 0) {
    const int64_t n = std::min<int64_t>(len, int64_t(buffer.size()));
    if (const int e = ReadAll(in, inPos, buffer.data(), n)) return e;
    if (const int e = WriteAll(out, outPos, buffer.data(), n)) return e;
    inPos += n;
    outPos += n;
    len -= n;
  }
  return 0;
}

/// Puts the record's old bytes and size back into wfd and syncs it.
int RestoreOld(const TOpenRecord& rec, int wfd) {
  const TRecordHead& h = rec.Head;
  std::vector<char> buffer;
  for (size_t i = 0; i < h.Spans.size(); ++i)
    if (const int e = CopyRange(rec.Fd, h.OldAt(i), wfd, h.Spans[i].At, h.Spans[i].Len, buffer)) return e;
  if (const int e = CopyRange(rec.Fd, h.OldAt(h.Spans.size()), wfd, h.Tail, h.OldSize - h.Tail, buffer)) return e;
  struct stat now {};
  if (::fstat(wfd, &now) != 0) return errno;
  if (now.st_size != h.OldSize) {
    if (const int e = Step("truncate")) return e;
    if (::ftruncate(wfd, off_t(h.OldSize)) != 0) return errno;
  }
  return SyncData(wfd);
}

/// Marks the file as put back from the record, for a record its folder
/// keeps: the next open then leaves it.
void MarkDone(const std::string& path, const TOpenRecord& rec) {
  unsigned char id[8];
  Put64(id, rec.Head.Id);
  if (::setxattr(path.c_str(), kDoneAttr, id, sizeof id, 0) != 0)
    LogRecord("Cannot mark as put back the undo record", path, rec.Path, rec.Stat,
              std::string(std::strerror(errno)) + "; it may be applied again");
}

bool MarkedDone(int fd, const TRecordHead& h) {
  unsigned char id[8];
  return ::fgetxattr(fd, kDoneAttr, id, sizeof id) == ssize_t(sizeof id) && Get64(id) == h.Id;
}

/// Removes a record that is done with; one the folder keeps is marked done.
void Retire(const std::string& path, const TOpenRecord& rec) {
  const int e = rec.Remove();
  if (e == EACCES || e == EPERM) MarkDone(path, rec);
}

/// The outcome of one replay of one record name.
enum TReplay : int { rpNone, rpChanged, rpHeld, rpKept };

/// Replays the record at name for the file path (st). kind gets what stands
/// at the name when it is no record.
TReplay ReplayAt(const std::string& path, const struct stat& st, const std::string& name, const char** kind,
                 int* openErr = nullptr) {
  TOpenRecord rec;
  rec.Fd = OpenRecordName(name, O_RDONLY, rec.Stat, kind);
  if (rec.Fd < 0) {
    if (openErr) *openErr = errno;
    return kind && *kind ? rpKept : rpNone;
  }
  rec.Path = name;
  // Before the lock: a lock held by whom nobody trusts stops nobody.
  if (!TrustedOwner(rec.Stat, name, st)) {
    LogRecord("Ignored the undo record", path, name, rec.Stat, "its owner may not write the file");
    return rpKept;
  }
  // A record whose lock is held belongs to a write still running.
  if (::flock(rec.Fd, LOCK_EX | LOCK_NB) != 0) return rpHeld;
  if (::fstat(rec.Fd, &rec.Stat) != 0 || rec.Stat.st_nlink == 0) return rpNone;
  const TParse parsed = ReadRecord(rec);
  if (parsed == prOldVersion) {
    LogRecord("Ignored the undo record", path, name, rec.Stat, "an older version of the format");
    return rpKept;
  }
  if (parsed != prOk || rec.Head.Dev != uint64_t(st.st_dev) || rec.Head.Ino != uint64_t(st.st_ino)) {
    // Cut short before its write began (the file is untouched), or a record
    // of an inode no longer at this name.
    return rec.Remove() == 0 ? rpNone : rpKept;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return rpKept;
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !SameInode(now, st)) {
    ::close(fd);
    return rpKept;
  }
  if (MarkedDone(fd, rec.Head)) {
    ::close(fd);
    return rpKept;
  }
  const TFileState state = CompareFile(fd, now.st_size, rec);
  ::close(fd);
  if (state == fsForeign) {
    LogRecord("Dropped the undo record", path, name, rec.Stat,
              "the file holds bytes its write could not have left (another program changed it)");
    Retire(path, rec);
    return rpNone;
  }
  const mode_t mode = ReplayMode(now, rec);
  const bool bytes = state != fsOld && state != fsNew;
  if (!bytes && mode == (now.st_mode & 07777)) {
    Retire(path, rec);
    return rpNone;
  }
  int wfd = -1;
  int e = 0;
  if (bytes) {
    e = OpenForWriting(path, now, wfd);
    if (e == 0) e = RestoreOld(rec, wfd);
  }
  if (e == 0 && mode != (now.st_mode & 07777)) {
    e = Step("mode");
    if (e == 0 && (wfd >= 0 ? ::fchmod(wfd, mode) : ::chmod(path.c_str(), mode)) != 0) e = errno;
  }
  if (wfd >= 0) ::close(wfd);
  if (e != 0) {
    // Not put back (a user who may not write the file): the record stays
    // for one who may.
    LogRecord("Could not put back the undo record", path, name, rec.Stat, std::strerror(e));
    return rpKept;
  }
  LogRecord(bytes ? "Put back the old bytes from the undo record" : "Put back the mode from the undo record", path,
            name, rec.Stat, "");
  Retire(path, rec);
  return rpChanged;
}

/// Replays the records of the file; lookInFolder forces a look at the undo
/// folder. held (when given) tells that a running write holds one.
bool Replay(const std::string& path, const struct stat& st, bool target, bool lookInFolder, bool* held) {
  std::string resolved = path;
  if (!target) {
    // Writers put the record beside the link's target.
    struct stat link {};
    char buffer[PATH_MAX];
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::realpath(path.c_str(), buffer))
      resolved = buffer;
  }
  const char* kind = nullptr;
  int besideErr = 0;
  const TReplay beside = ReplayAt(resolved, st, BesideName(resolved), &kind, &besideErr);
  bool changed = beside == rpChanged;
  if (held && beside == rpHeld) *held = true;
  // Where a writer may have gone instead: the name was taken or out of
  // reach, or the file has other names.
  if (lookInFolder || st.st_nlink > 1 || beside == rpKept || (besideErr != 0 && besideErr != ENOENT) ||
      FolderMayHoldRecords()) {
    if (OwnFolder(UndoFolder())) {
      const TReplay own = ReplayAt(resolved, st, FolderName(st.st_dev, st.st_ino), nullptr);
      changed = changed || own == rpChanged;
      if (held && own == rpHeld) *held = true;
    }
  }
  return changed;
}

// ---- Writing a record ----

/// One record being written: its open, locked file and what it says.
struct TNewRecord {
  int Fd = -1;
  std::string Path;
  TRecordHead Head;
  bool InFolder = false;

  TNewRecord() = default;
  TNewRecord(const TNewRecord&) = delete;
  TNewRecord& operator=(const TNewRecord&) = delete;
  ~TNewRecord() {
    if (Fd >= 0) ::close(Fd);  // the lock goes with it
  }
  /// Removes the record once the file is whole again. A removal that does
  /// not reach the disk is harmless: a record that comes back finds either
  /// the new bytes it names, which it keeps, or the old ones it holds.
  void Remove() {
    if (Step("remove") == 0 && ::unlink(Path.c_str()) == 0) (void)SyncFolder(FolderOf(Path));
  }
};

/// The mode of a record of the file st: read as the file is read, by its
/// group only when the record could be given the file's group.
mode_t RecordMode(const struct stat& st, bool fileGroup) {
  return mode_t(0600 | (fileGroup ? (st.st_mode & S_IRGRP) : 0) | (st.st_mode & S_IROTH));
}

/// Creates and locks a record at name (O_EXCL: a record already there
/// belongs to another write, finished or not).
int CreateAt(const std::string& name, const struct stat& st, bool inFolder, TNewRecord& rec) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (const int e = Step("create")) return e;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
      const int e = errno;
      ::close(fd);
      return e;
    }
    if (!inFolder) {
      // Whoever may read the file must be able to read its record to put it
      // right, whatever this process's umask keeps to itself; nobody else.
      bool group = own.st_gid == st.st_gid;
      if (!group && (st.st_mode & S_IRGRP)) group = ::fchown(fd, uid_t(-1), st.st_gid) == 0;
      (void)::fchmod(fd, RecordMode(st, group));
    }
    // A replay may have taken the lock of this fresh, empty record and
    // removed it before we got it: then we start again.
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
    rec.InFolder = inFolder;
    return 0;
  }
  return EBUSY;
}

/// Creates the record of a write of path (st): beside the file unless its
/// name is out of reach or taken by something no replay clears, else in the
/// undo folder. *error names what stopped it.
int CreateRecord(const std::string& path, const struct stat& st, TNewRecord& rec, std::string* error) {
  std::string why;
  if (st.st_nlink == 1) {
    const std::string name = BesideName(path);
    int e = CreateAt(name, st, false, rec);
    if (e == EEXIST) {
      const char* kind = nullptr;
      const TReplay r = ReplayAt(path, st, name, &kind);
      if (r == rpHeld) return Fail(EBUSY, "Another write of the file holds its undo record", name, error);
      e = r == rpKept || kind ? EEXIST : CreateAt(name, st, false, rec);
      if (kind) why = "\"" + name + "\" is " + kind + ", not an undo record";
      else if (e == EEXIST) why = "\"" + name + "\" is another write's undo record";
    }
    if (e == 0) return 0;
    if (why.empty() && e != EACCES && e != EPERM && e != ENAMETOOLONG && e != EROFS && e != EEXIST)
      return Fail(e, "Cannot create the undo record", name, error);
    if (why.empty()) why = "\"" + name + "\": " + std::strerror(e);
  }
  const std::string name = FolderName(st.st_dev, st.st_ino);
  if (const int made = MakeUndoFolder()) {
    const std::string folder = UndoFolder();
    if (error)
      *error = "Cannot create the undo record of \"" + path + "\"" + (why.empty() ? "" : " (" + why + ")") +
               ": the undo folder \"" + folder + "\" " +
               (made == EPERM ? "is not the user's own or others may write it" : std::strerror(made));
    return made;
  }
  int e = CreateAt(name, st, true, rec);
  if (e == EEXIST) {
    const TReplay r = ReplayAt(path, st, name, nullptr);
    if (r == rpHeld) return Fail(EBUSY, "Another write of the file holds its undo record", name, error);
    e = CreateAt(name, st, true, rec);
  }
  if (e != 0) return Fail(e, "Cannot create the undo record", name, error);
  NoteFolderRecord();
  return 0;
}

uint64_t NewRecordId() {
  uint64_t id = 0;
  if (::getrandom(&id, sizeof id, GRND_NONBLOCK) != ssize_t(sizeof id)) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    id = (uint64_t(now.tv_sec) << 30) ^ uint64_t(now.tv_nsec) ^ (uint64_t(::getpid()) << 48);
  }
  return id;
}

/// The plan of an in-place write: the runs that keep their length, then the
/// tail from Tail on.
struct TPlan {
  int64_t NewSize = 0;
  int64_t Tail = 0;
  std::vector<TSpan> Spans;
};

/// The bytes that stay where they are need not be written or kept: a piece
/// of the old file at its own offset. Runs of other pieces followed by such
/// a piece keep their length; the last run without one is the tail. Beyond
/// kMaxSpans, the runs closest together are joined (with the kept bytes
/// between them).
TPlan Plan(const std::vector<TFilePiece>& content, int64_t oldSize) {
  TPlan plan;
  for (const TFilePiece& p : content) plan.NewSize += p.Len;
  const auto kept = [](const TFilePiece& p, int64_t at) { return !p.Data && p.From == at && p.Len > 0; };
  int64_t at = 0, runAt = -1;
  for (const TFilePiece& p : content) {
    if (kept(p, at)) {
      if (runAt >= 0 && at > runAt) plan.Spans.push_back({runAt, at - runAt});
      runAt = -1;
    } else if (runAt < 0 && p.Len > 0) {
      runAt = at;
    }
    at += p.Len;
  }
  plan.Tail = std::min(runAt >= 0 ? runAt : at, oldSize);
  while (plan.Spans.size() > kMaxSpans) {
    size_t best = 0;
    int64_t gap = INT64_MAX;
    for (size_t i = 0; i < plan.Spans.size(); ++i) {
      const int64_t next = i + 1 < plan.Spans.size() ? plan.Spans[i + 1].At : plan.Tail;
      const int64_t g = next - (plan.Spans[i].At + plan.Spans[i].Len);
      if (g < gap) {
        gap = g;
        best = i;
      }
    }
    if (best + 1 < plan.Spans.size()) {
      plan.Spans[best].Len = plan.Spans[best + 1].At + plan.Spans[best + 1].Len - plan.Spans[best].At;
      plan.Spans.erase(plan.Spans.begin() + long(best) + 1);
    } else {
      plan.Tail = plan.Spans[best].At;
      plan.Spans.pop_back();
    }
  }
  return plan;
}

/// Where an old byte of the file is once the write has begun: in the
/// record when the write overwrites it.
int ReadOld(int fd, const TNewRecord* rec, int64_t pos, char* out, int64_t len) {
  while (len > 0) {
    int64_t n = len;
    int srcFd = fd;
    int64_t srcAt = pos;
    if (rec) {
      const TRecordHead& h = rec->Head;
      if (pos >= h.Tail) {
        srcFd = rec->Fd;
        srcAt = h.OldAt(h.Spans.size()) + (pos - h.Tail);
      } else {
        n = std::min(n, h.Tail - pos);
        for (size_t i = 0; i < h.Spans.size(); ++i) {
          const TSpan& s = h.Spans[i];
          if (pos >= s.At && pos < s.At + s.Len) {
            srcFd = rec->Fd;
            srcAt = h.OldAt(i) + (pos - s.At);
            n = std::min(n, s.At + s.Len - pos);
            break;
          }
          if (pos < s.At) {
            n = std::min(n, s.At - pos);
            break;
          }
        }
      }
    }
    if (const int e = ReadAll(srcFd, srcAt, out, n)) return e;
    pos += n;
    out += n;
    len -= n;
  }
  return 0;
}

/// The new content's bytes [lo, hi) into out.
int GatherNew(int fd, const TNewRecord* rec, const std::vector<TFilePiece>& content, int64_t oldSize, int64_t lo,
              int64_t hi, char* out) {
  int64_t at = 0;
  for (const TFilePiece& p : content) {
    const int64_t pieceAt = at;
    at += p.Len;
    const int64_t b = std::max(lo, pieceAt), e = std::min(hi, at);
    if (b >= e) continue;
    const int64_t skip = b - pieceAt;
    if (p.Data) {
      std::memcpy(out + (b - lo), p.Data + skip, size_t(e - b));
      continue;
    }
    if (p.From < 0 || p.From + skip + (e - b) > oldSize) return EIO;  // past the old file's end
    if (const int err = ReadOld(fd, rec, p.From + skip, out + (b - lo), e - b)) return err;
  }
  return 0;
}

/// Walks the new bytes of every span and the tail in chunks that end on a
/// block boundary: visit(at, bytes, len) once per chunk.
template <typename F>
int EachNewChunk(int fd, const TNewRecord* rec, const std::vector<TFilePiece>& content, int64_t oldSize,
                 const TRecordHead& h, F visit) {
  constexpr int64_t kChunkBytes = 256 * kBlockBytes;
  std::vector<char> buffer;
  const auto run = [&](int64_t lo, int64_t hi) {
    for (int64_t b = lo; b < hi;) {
      const int64_t e = std::min(hi, (b / kChunkBytes + 1) * kChunkBytes);
      buffer.resize(size_t(e - b));
      if (const int err = GatherNew(fd, rec, content, oldSize, b, e, buffer.data())) return err;
      if (const int err = visit(b, buffer.data(), e - b)) return err;
      b = e;
    }
    return 0;
  };
  for (const TSpan& s : h.Spans)
    if (const int e = run(s.At, s.At + s.Len)) return e;
  return run(h.Tail, h.NewSize);
}

/// Writes the record's spans, data and hashes, then its header, and syncs
/// it and its folder. fd still holds every old byte.
int WriteRecord(int fd, const std::vector<TFilePiece>& content, TNewRecord& rec, bool& readFailed) {
  TRecordHead& h = rec.Head;
  // The header, span table and hashes go in one write, after the old bytes:
  // a header that checks out names data that is all there.
  std::vector<unsigned char> lead(size_t(h.DataAt()));
  EncodeSpans(h, lead);
  const int e0 = EachNewChunk(fd, nullptr, content, h.OldSize, h, [&](int64_t pos, const char* bytes, int64_t len) {
    for (int64_t b = pos; b < pos + len;) {
      const int64_t end = std::min(pos + len, (b / kBlockBytes + 1) * kBlockBytes);
      unsigned char stored[8];
      Put64(stored, Hash(kHashSeed, bytes + (b - pos), end - b));
      lead.insert(lead.end(), stored, stored + 8);
      b = end;
    }
    return 0;
  });
  readFailed = e0 != 0;
  if (e0 != 0) return e0;
  uint64_t dataHash =
      Hash(kHashSeed, reinterpret_cast<const char*>(lead.data()) + kHeaderBytes, int64_t(lead.size()) - kHeaderBytes);
  int64_t at = int64_t(lead.size());
  int e = 0;
  std::vector<char> buffer;
  const auto copyOld = [&](int64_t from, int64_t len) {
    buffer.resize(size_t(std::min<int64_t>(std::max<int64_t>(len, 1), 1 << 20)));
    for (int64_t done = 0; e == 0 && done < len;) {
      const int64_t n = std::min<int64_t>(len - done, int64_t(buffer.size()));
      e = ReadAll(fd, from + done, buffer.data(), n);
      readFailed = e != 0;
      if (e == 0) e = WriteAll(rec.Fd, at, buffer.data(), n);
      dataHash = Hash(dataHash, buffer.data(), n);
      done += n;
      at += n;
    }
  };
  for (const TSpan& s : h.Spans) copyOld(s.At, s.Len);
  copyOld(h.Tail, h.OldSize - h.Tail);
  h.DataBytes = at - h.DataAt();
  h.DataHash = dataHash;
  unsigned char head[kHeaderBytes];
  EncodeHeader(h, head);
  std::memcpy(lead.data(), head, sizeof head);
  if (e == 0) e = WriteAll(rec.Fd, 0, reinterpret_cast<const char*>(lead.data()), int64_t(lead.size()));
  if (e == 0) e = SyncData(rec.Fd);
  if (e == 0) e = SyncFolder(FolderOf(rec.Path));
  return e;
}

/// Starts the head of a record of the file st (open as fd): the prefix
/// hash covers the bytes before the first change.
int StartHead(int fd, const struct stat& st, TRecordHead& h) {
  h.Dev = uint64_t(st.st_dev);
  h.Ino = uint64_t(st.st_ino);
  h.Mode = uint32_t(st.st_mode & 07777);
  h.OldSize = st.st_size;
  h.Id = NewRecordId();
  const int64_t first = h.FirstChange(), lo = std::max<int64_t>(0, first - kPrefixBytes);
  char prefix[kPrefixBytes];
  if (const int e = ReadAll(fd, lo, prefix, first - lo)) return e;
  h.PrefixHash = Hash(kHashSeed, prefix, first - lo);
  return 0;
}

/// Where a write of path puts its record: beside the link's target.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

void SetUndoLogHook(TUndoLogHook hook) { GLogHook = hook; }

std::string UndoFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    std::string fromPw;
    if (!home || home[0] != '/') {
      char buffer[1024];
      passwd pw {}, *found = nullptr;
      if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found) fromPw = pw.pw_dir;
      home = fromPw.empty() ? "/tmp" : fromPw.c_str();
    }
    base = std::string(home) + "/.local/state";
  }
  return base + "/Norvane/undo";
}

bool ReplayUndoRecord(const std::string& path, const struct stat& st, bool target) {
  return Replay(path, st, target, false, nullptr);
}

bool SettleUndoRecords(const std::string& path, int waitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    bool held = false;
    (void)Replay(path, st, false, true, &held);
    if (!held) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int64_t InPlaceTailBytes(const std::vector<TFilePiece>& content, int64_t oldSize) {
  const TPlan plan = Plan(content, oldSize);
  int64_t bytes = oldSize - plan.Tail;
  for (const TSpan& s : plan.Spans) bytes += s.Len;
  return bytes;
}

int ReplaceInPlace(const std::string& name, int fd, const std::vector<TFilePiece>& content, std::string* error) {
  const std::string& path = name;
  const std::string target = Resolved(name);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(errno, "Write error on", path, error);
  const int64_t oldSize = st.st_size;
  const TPlan plan = Plan(content, oldSize);
  if (plan.Spans.empty() && plan.Tail == oldSize && plan.NewSize == oldSize) return 0;

  TNewRecord rec;
  if (const int e = CreateRecord(target, st, rec, error)) return e;
  TRecordHead& h = rec.Head;
  h.Spans = plan.Spans;
  h.Tail = plan.Tail;
  h.NewSize = plan.NewSize;
  if (const int e = StartHead(fd, st, h)) {
    rec.Remove();
    return Fail(e, "Read error on", path, error);
  }
  bool readFailed = false;
  if (const int e = WriteRecord(fd, content, rec, readFailed)) {
    rec.Remove();
    return Fail(e, readFailed ? "Read error on" : "Cannot write the undo record", readFailed ? path : rec.Path,
                error);
  }

  const int acc = ::fcntl(fd, F_GETFL);
  int wfd = acc >= 0 && (acc & O_ACCMODE) == O_RDWR ? fd : -1;
  int e = wfd < 0 ? OpenForWriting(target, st, wfd) : 0;
  if (e == 0)
    e = EachNewChunk(fd, &rec, content, oldSize, h,
                     [&](int64_t pos, const char* bytes, int64_t len) { return WriteAll(wfd, pos, bytes, len); });
  if (e == 0 && h.NewSize < oldSize) {
    e = Step("truncate");
    if (e == 0 && ::ftruncate(wfd, off_t(h.NewSize)) != 0) e = errno;
  }
  if (e == 0) e = SyncData(wfd);
  if (e == 0) {
    if (wfd != fd) ::close(wfd);
    rec.Remove();
    return 0;
  }
  // Put back at once, so that a write reported as failed leaves nothing of
  // itself; what cannot be put back now the next open of the file puts back.
  TOpenRecord back;
  back.Fd = rec.Fd;
  back.Head = h;
  int undo = wfd >= 0 ? RestoreOld(back, wfd) : 0;
  back.Fd = -1;
  struct stat now {};
  if (undo == 0 && ::stat(target.c_str(), &now) == 0 && (now.st_mode & 07777) != h.Mode) {
    // The owner's write bit, lifted for the open.
    undo = Step("mode");
    if (undo == 0 && ::chmod(target.c_str(), mode_t(h.Mode)) != 0) undo = errno;
  }
  if (wfd >= 0 && wfd != fd) ::close(wfd);
  Fail(e, "Write error on", path, error);
  if (undo == 0) {
    rec.Remove();
    if (error) *error += "; the file was left as it was";
  } else if (error) {
    *error += "; the old bytes could not be put back (" + std::string(std::strerror(undo)) +
              "): the file may hold the new bytes whole, which its next open keeps, or part of them, which its "
              "next open replaces with the old ones from the undo record \"" + rec.Path + "\"";
  }
  return e;
}

int TOwnerWriteLift::Lift(const std::string& name, std::string* error) {
  Restore();
  const std::string path = Resolved(name);
  struct stat st {};
  const int fd = OpenRegularFile(path.c_str(), O_RDONLY, &st);
  if (fd < 0) return Fail(errno, "Cannot open file", name, error);
  TNewRecord rec;
  rec.Head.Tail = rec.Head.NewSize = st.st_size;
  const int read = StartHead(fd, st, rec.Head);
  if (read != 0) {
    ::close(fd);
    return Fail(read, "Read error on", name, error);
  }
  if (const int e = CreateRecord(path, st, rec, error)) {
    ::close(fd);
    return e;
  }
  bool readFailed = false;
  int e = WriteRecord(fd, {{0, st.st_size, nullptr}}, rec, readFailed);
  ::close(fd);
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
  FMode = rec.Head.Mode;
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
