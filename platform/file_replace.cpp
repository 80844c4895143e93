#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/file_undo.h"
#include "platform/track_lock.h"

namespace {

TFileStepHook GStepHook = nullptr;

int Step(const char* step) { return FileStep(step); }

int Fail(int err, const char* what, const std::string& name, std::string* error) {
  if (error) *error = std::string(what) + " \"" + name + "\": " + std::strerror(err);
  return err;
}

using file_io::FolderOf;
using file_io::ReadAll;
using file_io::SyncData;
using file_io::SyncFolder;
using file_io::WriteAll;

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

enum TChange : int { chNone, chOnePage, chPages };

/// Where writing len bytes of data at pos changes the file's old bytes
/// there (old, up to its size). For chPages, content gets the new file as
/// pieces of the old one and of data: the runs that change apart, the
/// bytes between them kept.
TChange ChangedRuns(const std::vector<char>& old, int64_t pos, const char* data, int64_t len, int64_t oldSize,
                    std::vector<TFilePiece>& content) {
  // Runs this close together are one: a kept piece costs more than the bytes.
  constexpr int64_t kJoinBytes = 64;
  std::vector<std::pair<int64_t, int64_t>> changed;  // [from, to) offsets of the write
  for (int64_t i = 0; i < len; ++i) {
    if (i < int64_t(old.size()) && old[size_t(i)] == data[i]) continue;
    if (!changed.empty() && i - changed.back().second <= kJoinBytes)
      changed.back().second = i + 1;
    else
      changed.push_back({i, i + 1});
  }
  if (changed.empty()) return chNone;
  if ((pos + changed.front().first) / kPageBytes == (pos + changed.back().second - 1) / kPageBytes)
    return chOnePage;
  int64_t at = 0;
  for (const auto& [from, to] : changed) {
    if (pos + from > at) content.push_back({at, pos + from - at, nullptr});
    content.push_back({0, to - from, data + from});
    at = pos + to;
  }
  if (at < oldSize) content.push_back({at, oldSize - at, nullptr});
  return chPages;
}

}  // namespace

int OpenRegularFile(const char* path, int flags, struct stat* st) {
  // O_NONBLOCK: opening a FIFO must not wait for its other end. O_NOFOLLOW
  // first: a path that is no link names the file whose record lies beside
  // it, which saves the replay a look at the path.
  constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  bool link = false;
  int fd = ::open(path, flags | kOpenFlags | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ELOOP) {
    link = true;
    fd = ::open(path, flags | kOpenFlags, 0666);
  }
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
  // The status flags are the caller's, less O_NONBLOCK: no F_GETFL needed.
  (void)::fcntl(fd, F_SETFL, flags & (O_APPEND | O_ASYNC | O_DIRECT | O_NOATIME));
  if (ReplayUndoRecord(path, s, !link)) (void)::fstat(fd, &s);
  return fd;
}

int OpenRegularFileForOffsetReads(const char* path, struct stat* st) {
  struct stat own {};
  struct stat& s = st ? *st : own;
  bool link = false;
  const int fd = DuplicateHeldTrack(path, s, link);
  if (fd < 0) return OpenRegularFile(path, O_RDONLY, st);
  if (ReplayUndoRecord(path, s, !link)) (void)::fstat(fd, &s);
  return fd;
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

/// The folders whose last listing found no new file of any track, with
/// the status they had before it. A new file changes its folder's times, so
/// an unchanged folder needs no listing: a write in a folder of thousands
/// of tracks would list it all each time. Trusted only on a file system of
/// this machine (another's changes reach a network one's times late), and
/// only where the times lie clearly before the listing: the system stamps
/// them coarsely, and a file made in the same tick leaves them as they were.
class TCleanFolders {
public:
  bool Clean(const std::string& folder, const struct stat& st) {
    std::lock_guard lock(FMutex);
    const auto it = FFolders.find(folder);
    return it != FFolders.end() && Same(it->second, st);
  }
  void Note(const std::string& folder, const struct stat& st, bool clean, int dirFd) {
    std::lock_guard lock(FMutex);
    if (!clean || !Trusted(st, dirFd)) {
      FFolders.erase(folder);
      return;
    }
    if (FFolders.size() >= kMaxFolders) FFolders.clear();
    FFolders[folder] = st;
  }

private:
  static constexpr size_t kMaxFolders = 4096;
  static bool Same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
  static bool Trusted(const struct stat& st, int dirFd) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    constexpr int64_t kMarginNs = 100'000'000;
    if (ns(now) - std::max(ns(st.st_mtim), ns(st.st_ctim)) < kMarginNs) return false;
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // xfs
      case 0x9123683E:  // btrfs
      case 0x01021994:  // tmpfs
      case 0xF2F52010:  // f2fs
      case 0x794C7630:  // overlayfs
        return true;
      default:
        return false;
    }
  }
  std::mutex FMutex;
  std::unordered_map<std::string, struct stat> FFolders;
};

// Freed with the statics (the tag library that holds a copy may be
// unloaded), after which writers in exit handlers list every time.
std::atomic<bool> GCleanFoldersGone{false};

struct TCleanFoldersHolder {
  TCleanFolders Folders;
  ~TCleanFoldersHolder() { GCleanFoldersGone.store(true); }
};

TCleanFolders* CleanFolders() {
  if (GCleanFoldersGone.load()) return nullptr;
  static TCleanFoldersHolder holder;
  return &holder.Folders;
}

}  // namespace

int RemoveLeftoverNewFiles(const std::string& path, int64_t maxAgeSeconds, bool deadAtOnce) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = FolderOf(path);
  struct stat before {};
  const bool looked = ::stat(folder.c_str(), &before) == 0;
  TCleanFolders* const cleanFolders = CleanFolders();
  if (looked && cleanFolders && cleanFolders->Clean(folder, before)) return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const time_t now = ::time(nullptr);
  int removed = 0;
  bool clean = looked;  // no new file of any track is left
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsReplacementFileOf(name, base)) {
      clean = clean && (name[0] != '.' || name.find(".kvnew") == std::string::npos);
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      clean = false;
      continue;
    }
    const bool dead = deadAtOnce && !WriterMayRun(name, base);
    if ((!dead && int64_t(now) - int64_t(st.st_mtim.tv_sec) < maxAgeSeconds) ||
        ::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
      clean = false;
      continue;
    }
    ++removed;
  }
  // Its own removals changed the folder: the next write lists it once more.
  if (cleanFolders) cleanFolders->Note(folder, before, clean && removed == 0, ::dirfd(dir));
  ::closedir(dir);
  return removed;
}

int WriteInPlace(int fd, int64_t pos, const char* data, int64_t len, const std::string& name, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(errno, "Write error on", name, error);
  const int64_t oldSize = st.st_size;
  // The bytes the write covers, put back when it fails: a write reported as
  // failed must not leave its new bytes in the file for the next read.
  std::vector<char> old(size_t(std::clamp<int64_t>(oldSize - pos, 0, len)));
  if (const int e = ReadAll(fd, pos, old.data(), int64_t(old.size())); e != 0)
    return Fail(e, "Read error on", name, error);
  // A kill is checked for between the pages of one write, and a power cut
  // tears it page by page: bytes that change in more than one page go under
  // an undo record, which keeps the runs that change alone.
  std::vector<TFilePiece> runs;
  const TChange change = ChangedRuns(old, pos, data, len, oldSize, runs);
  if (change == chNone) return 0;
  if (change == chPages) return ReplaceInPlace(name, fd, runs, error);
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
    if (e == 0) TrackLockNamesMoved(st);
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
