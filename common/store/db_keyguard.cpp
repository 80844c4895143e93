#include "store/db_keyguard.h"

#include <QDir>
#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

using namespace Qt::StringLiterals;

int64_t MTimeNs(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

bool FolderMTime(const QString& folder, int64_t& mtimeNs) {
  struct stat st;
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  mtimeNs = MTimeNs(st);
  return true;
}

QString JoinPath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace

bool ListFolderNames(const QString& folder, TFolderNames& names, bool sharedOnly) {
  if (!FolderMTime(folder, names.MTimeNs)) return false;
  names.ByLower.clear();
  names.AnyShared = false;
  // readdir rather than a directory listing object: this runs whenever a
  // folder on a track's path changed, and busy folders change all the time.
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return false;
  QHash<QString, QStringList> byLower;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    const QString name = QFile::decodeName(n);
    QStringList& same = byLower[name.toLower()];
    same.append(name);
    if (same.size() > 1) names.AnyShared = true;
  }
  ::closedir(dir);
  if (sharedOnly) {
    for (auto it = byLower.cbegin(); it != byLower.cend(); ++it)
      if (it->size() > 1) names.ByLower.insert(it.key(), *it);
  } else {
    names.ByLower = std::move(byLower);
  }
  return true;
}

namespace {

/// Whether more than one name in folder has the lower-cased form lower. A
/// pass without a table of names: busy folders above music folders (the
/// home folder, /tmp) change all the time and may hold many names.
bool HasTwin(const QByteArray& folder, const QString& lower, bool& readable) {
  readable = false;
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return false;
  readable = true;
  const QByteArray lowerUtf8 = lower.toUtf8();
  bool asciiOnly = true;
  for (const char c : lowerUtf8) asciiOnly = asciiOnly && static_cast<unsigned char>(c) < 0x80;
  int same = 0;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    const size_t len = std::strlen(n);
    bool ascii = true;
    for (size_t i = 0; i < len && ascii; ++i) ascii = static_cast<unsigned char>(n[i]) < 0x80;
    bool match;
    if (ascii && asciiOnly) {
      // ASCII on both sides: lower-casing keeps the length.
      match = len == size_t(lowerUtf8.size());
      for (size_t i = 0; i < len && match; ++i)
        match = (n[i] >= 'A' && n[i] <= 'Z' ? char(n[i] + 32) : n[i]) == lowerUtf8[qsizetype(i)];
    } else {
      match = QFile::decodeName(n).toLower() == lower;
    }
    if (match && ++same > 1) break;
  }
  ::closedir(dir);
  return same > 1;
}

}  // namespace

// What the kernel reports, and why that is enough. A folder's watch gets
// its event queued before the system call that changed the folder returns,
// so a change any process of this machine made before a look is read by
// that look: no report, no change, and the folder needs no stat. Two things
// are not reported and are covered otherwise: a change made by another
// machine (a station's shared folder: such file systems are looked at by
// their folders' times, as everywhere when watches run out), and a file
// system mounted over a folder on the path (the mount table's change makes
// every folder be looked at again).
namespace {

// A symbolic link is not watched (a folder only, not followed): where it
// leads may change with folders off the path, and a stat each time tells.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

/// Whether the kernel hears of every change to the file system at path:
/// local ones only. Anything unknown is taken as not.
bool ReportsChanges(const char* path) {
  struct statfs fs;
  if (::statfs(path, &fs) != 0) return false;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

TTrackKeyGuard::~TTrackKeyGuard() { StartOver(); }

bool TTrackKeyGuard::TChain::FolderShared() const {
  for (const TLink& link : Links)
    if (link.Twin) return true;
  return false;
}

void TTrackKeyGuard::WatchFolders(bool on) {
  std::lock_guard lock(FLock);
  StartOver();
  FWatching = on ? wtUntried : wtDisabled;
}

void TTrackKeyGuard::StartOver() {
  FChains.clear();
  FLastFolder.clear();
  FWatchTicks.clear();  // closing the instance drops its watches
  CloseReports();
  // Watches may have run out for a while: try again.
  if (FWatching == wtOn || FWatching == wtOff) FWatching = wtUntried;
}

void TTrackKeyGuard::CloseReports() {
  if (FNotify >= 0) ::close(FNotify);
  if (FMounts >= 0) ::close(FMounts);
  FNotify = FMounts = -1;
}

bool TTrackKeyGuard::Watching() {
  if (FWatching == wtUntried) {
    FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    FMounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    FWatching = FNotify >= 0 && FMounts >= 0 ? wtOn : wtOff;
    if (FWatching == wtOff) CloseReports();
  }
  return FWatching == wtOn;
}

void TTrackKeyGuard::AllChanged() {
  ++FTick;
  for (uint64_t& tick : FWatchTicks) tick = FTick;
}

void TTrackKeyGuard::TakeReports() {
  // One call when nothing changed; the mount table tells of a change by a
  // priority event, once per reader.
  pollfd fds[2] = {{FNotify, POLLIN, 0}, {FMounts, POLLPRI, 0}};
  const int ready = ::poll(fds, 2, 0);
  if (ready == 0) return;
  if (ready < 0 || (fds[1].revents & (POLLPRI | POLLERR)) != 0) AllChanged();
  if (ready < 0 || (fds[0].revents & POLLIN) == 0) return;
  alignas(inotify_event) char buf[16384];
  constexpr ssize_t kLargest = sizeof(inotify_event) + NAME_MAX + 1;
  for (;;) {
    const ssize_t n = ::read(FNotify, buf, sizeof buf);
    if (n < 0 && errno != EAGAIN) AllChanged();  // reports may be lost
    if (n <= 0) return;  // EAGAIN: all taken
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        AllChanged();
      } else if ((e->mask & IN_IGNORED) != 0) {
        FWatchTicks.remove(e->wd);  // its folder went or was unmounted: its links are looked at
      } else if (const auto tick = FWatchTicks.find(e->wd); tick != FWatchTicks.end()) {
        *tick = ++FTick;
      }
    }
    // A read takes every event that fits: room for one more means none was left.
    if (n <= ssize_t(sizeof buf) - kLargest) return;
  }
}

bool TTrackKeyGuard::Look(TChain& chain, size_t index, const struct stat& st) {
  TChain::TLink& link = chain.Links[index];
  link.Wd = -1;
  if (FWatching == wtOn) {
    if (st.st_dev != link.Dev || link.Reports < 0) {
      // Folders on one device share a file system: one statfs for a run of them.
      const TChain::TLink* above = index > 0 ? &chain.Links[index - 1] : nullptr;
      link.Reports = above && above->Reports >= 0 && above->Dev == st.st_dev ? above->Reports
                                                                           : ReportsChanges(link.Path.constData());
    }
    // The watch comes before the listing: a change during it is reported.
    if (link.Reports == 1) link.Wd = ::inotify_add_watch(FNotify, link.Path.constData(), kWatchMask);
  }
  if (link.Wd >= 0) {
    auto tick = FWatchTicks.find(link.Wd);
    if (tick == FWatchTicks.end()) tick = FWatchTicks.insert(link.Wd, ++FTick);
    link.SeenTick = *tick;
  }
  // The time is taken before the look: a change during it is seen next time.
  link.MTimeNs = MTimeNs(st);
  link.Dev = st.st_dev;
  link.Ino = st.st_ino;
  bool readable = false;
  if (!link.Child.isEmpty()) {
    link.Twin = HasTwin(link.Path, link.Child, readable);
  } else {
    TFolderNames names;
    readable = ListFolderNames(QFile::decodeName(link.Path), names, true);
    chain.Siblings = std::move(names.ByLower);
  }
  return readable;
}

const TTrackKeyGuard::TChain* TTrackKeyGuard::Chain(const QString& folder) {
  if (Watching()) TakeReports();
  auto it = FChains.find(folder);
  if (it == FChains.end()) {
    TChain chain;
    QString at = u"/"_s;
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i <= parts.size(); ++i) {
      TChain::TLink link;
      link.Path = QFile::encodeName(at);
      if (i < parts.size()) link.Child = parts[i].toLower();
      chain.Links.push_back(std::move(link));
      if (i < parts.size()) at = JoinPath(at, parts[i]);
    }
    if (FChains.size() >= kMaxFolders || FWatchTicks.size() >= kMaxWatches) {
      StartOver();
      if (Watching()) TakeReports();
    }
    // Folders come in runs of neighbours: what the last chain was told about
    // the folders they share holds here too, and is brought up to date below
    // as it would be there.
    if (const auto last = FChains.constFind(FLastFolder); last != FChains.cend())
      for (size_t i = 0; i < chain.Links.size() && i < last->Links.size(); ++i) {
        const TChain::TLink& known = last->Links[i];
        if (known.Path != chain.Links[i].Path || known.Child != chain.Links[i].Child) break;
        chain.Links[i] = known;
      }
    it = FChains.insert(folder, std::move(chain));
  }
  // Files of one folder come in runs: with no report since, a watched folder
  // still holds what it held; one that is not watched is told by a stat.
  bool lookedAbove = false;  // a folder above was looked at: the path may lead elsewhere now
  for (size_t i = 0; i < it->Links.size(); ++i) {
    TChain::TLink& link = it->Links[i];
    if (link.Wd >= 0) {
      const auto tick = FWatchTicks.constFind(link.Wd);
      // One watch per folder: the same one back means the same folder.
      if (tick != FWatchTicks.cend() && *tick == link.SeenTick &&
          (!lookedAbove || ::inotify_add_watch(FNotify, link.Path.constData(), kWatchMask) == link.Wd)) {
        lookedAbove = false;
        continue;
      }
    }
    struct stat st;
    if (::stat(link.Path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      FChains.erase(it);
      return nullptr;
    }
    if (link.Wd < 0 && link.MTimeNs == MTimeNs(st) && link.Dev == uint64_t(st.st_dev) &&
        link.Ino == uint64_t(st.st_ino)) {
      lookedAbove = false;
      continue;
    }
    if (!Look(*it, i, st)) {
      FChains.erase(it);
      return nullptr;
    }
    lookedAbove = true;
  }
  FLastFolder = folder;
  return &*it;
}

bool TTrackKeyGuard::Shared(const QString& fn) {
  // A bare stat instead of a file-info object: this runs on every id lookup.
  struct stat st;
  if (fn.isEmpty() || ::stat(QFile::encodeName(fn).constData(), &st) != 0) return false;
  const bool clean = fn.startsWith(u'/') && !fn.endsWith(u'/') && !fn.contains(u"//"_s) && !fn.contains(u"/."_s);
  const QString path = clean ? fn : QDir::cleanPath(fn.startsWith(u'/') ? fn : JoinPath(QDir::currentPath(), fn));
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0 || slash == path.size() - 1) return false;  // "/" itself
  const QString folder = slash == 0 ? u"/"_s : path.left(slash);
  std::lock_guard lock(FLock);
  const TChain* chain = Chain(folder);
  if (!chain) return false;
  if (chain->FolderShared()) return true;
  if (chain->Siblings.isEmpty()) return false;
  const auto same = chain->Siblings.constFind(path.mid(slash + 1).toLower());
  return same != chain->Siblings.cend() && same->size() > 1;
}

bool TTrackKeyGuard::FirstReport(const QString& key) {
  std::lock_guard lock(FLock);
  if (FReported.contains(key)) return false;
  FReported.insert(key);
  return true;
}

const TFolderNames* TCaseInsensitiveResolver::Listing(const QString& folder) {
  if (FUnreadable.contains(folder)) return nullptr;
  auto it = FFolders.constFind(folder);
  if (it != FFolders.cend()) return &*it;
  TFolderNames names;
  if (!ListFolderNames(folder, names)) {
    FUnreadable.insert(folder);
    return nullptr;
  }
  return &*FFolders.insert(folder, std::move(names));
}

TCaseInsensitiveResolver::TResult TCaseInsensitiveResolver::ResolveFrom(const QString& folder,
                                                                         const QStringList& parts, int index) {
  const TFolderNames* names = Listing(folder);
  if (!names) return rrFolderMissing;
  const auto match = names->ByLower.constFind(parts[index]);
  if (index == parts.size() - 1) return match == names->ByLower.cend() ? rrFileMissing : rrFound;
  if (match == names->ByLower.cend()) return rrFolderMissing;
  // Folders "Music" and "music" may both exist: any of them may hold the file.
  TResult best = rrFolderMissing;
  for (const QString& real : *match) {
    const TResult r = ResolveFrom(JoinPath(folder, real), parts, index + 1);
    if (r == rrFound) return r;
    if (r == rrFileMissing) best = r;
  }
  return best;
}

TCaseInsensitiveResolver::TResult TCaseInsensitiveResolver::Resolve(const QString& key) {
  if (!key.startsWith(u'/')) return rrFolderMissing;
  const QStringList parts = QDir::cleanPath(key).split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return rrFolderMissing;
  return ResolveFrom(u"/"_s, parts, 0);
}
