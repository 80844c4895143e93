/*
 * Collects the files under a folder tree whose extension is in a list, using raw POSIX directory
 * calls so that names which are not valid UTF-8 are reported as skipped instead of being mangled.
 * Each folder is read completely, sorted in logical order and then visited: subfolders recursively
 * without following links, other entries by extension. TSearchDirThrd runs the walk on a worker
 * thread. It reports to its owner through notices queued to the main thread, which hold a shared
 * block that can outlive the thread object. One flag silences the notices once the owner is gone,
 * and another keeps at most one folder notice queued.
 */
#include "thrd_addfolder.h"

#include <QByteArrayView>
#include <QFile>
#include <QMutex>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "foundation/hx_mainthread.h"
#include "platform/text_compare.h"

using namespace Qt::StringLiterals;

namespace {

QString PathText(const QByteArray& path) { return QString::fromUtf8(path); }

// The extension is whatever follows the last dot, so "track.mp3" gives "mp3" and "noext" or
// "name." match nothing. An ASCII extension of up to 32 characters is widened into a stack buffer
// with no allocation; a longer one or one with non-ASCII bytes is converted through UTF-8.
bool ExtensionMatches(const char* name, size_t length, const TExtList& exts) {
  const void* dot = memrchr(name, '.', length);
  if (!dot) return false;
  const char* ext = static_cast<const char*>(dot) + 1;
  const size_t extLength = name + length - ext;
  char16_t buf[32];
  if (extLength == 0) return false;
  if (extLength > std::size(buf)) return exts.Contains(QString::fromUtf8(ext, qsizetype(extLength)));
  for (size_t i = 0; i < extLength; ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (c >= 0x80) return exts.Contains(QString::fromUtf8(ext, qsizetype(extLength)));
    buf[i] = c;
  }
  return exts.Contains(QStringView(buf, qsizetype(extLength)));
}

// Holds only references, so the caller's lists and callbacks must outlive the walk.
struct TWalk {
  const TExtList& Exts;
  TFolderScanResult& Out;
  const std::function<bool()>& Stop;
  const std::function<void(const QString&)>& OnFolder;

  /// Walks the open folder fd (taken over) at path; pathValid: every part
  /// of path is valid UTF-8.
  void Folder(int fd, QByteArray& path, bool pathValid) {
    // The fd is closed on every path, either by closedir or directly when fdopendir fails.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      qWarning("Cratebook: folder %s cannot be read: %s", qUtf8Printable(PathText(path)), strerror(errno));
      return;
    }
    if (OnFolder) OnFolder(PathText(path));
    // path is extended for each child and cut back to this length afterwards, so one buffer serves
    // the whole recursion.
    const qsizetype base = path.size();
    // Names in the shell's logical order, not the file system's (hash order
    // on ext4): an album's tracks are added, listed and exported as numbered.
    struct TEntry {
      QByteArray Name;
      QString Key;         // the name as text, for the order
      unsigned char Type;  // DT_DIR, DT_LNK, DT_REG, ...
    };
    std::vector<TEntry> entries;
    while (!Stop()) {
      // readdir returns null both at the end and on error, so errno is cleared first to tell the
      // two apart.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0)
          qWarning("Cratebook: folder %s cannot be read: %s", qUtf8Printable(PathText(path)), strerror(errno));
        break;
      }
      const char* name = e->d_name;
      // Skips only "." and ".."; hidden files are kept.
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = e->d_type;
      // Some file systems leave d_type unset. The entry is then inspected without following links,
      // so a link stays a link, and anything that is neither a folder nor a link counts as a
      // regular file. An entry that cannot be inspected is skipped.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      const QByteArray bytes(name);
      // Invalid bytes become replacement characters in Key, which is used only for sorting; Name
      // keeps the raw bytes for opening.
      entries.push_back({bytes, QString::fromUtf8(bytes), type});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
      const int c = LogicalCompare(a.Key, b.Key);
      // When the logical order ties, for example two names whose invalid bytes turn into the same
      // replacement text, the raw bytes decide, so the order stays fixed.
      return c != 0 ? c < 0 : a.Name < b.Name;
    });
    for (const TEntry& e : entries) {
      if (Stop()) break;
      const char* name = e.Name.constData();
      const size_t length = size_t(e.Name.size());
      if (e.Type == DT_DIR) {
        // O_NOFOLLOW as well: a folder swapped for a link meanwhile is not entered.
        const int sub = ::openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The name is appended before the open result is checked, so the warning names the
        // subfolder.
        path.append('/').append(name, qsizetype(length));
        if (sub < 0)
          qWarning("Cratebook: folder %s cannot be opened: %s", qUtf8Printable(PathText(path)), strerror(errno));
        else
          Folder(sub, path, pathValid && QByteArrayView(name, qsizetype(length)).isValidUtf8());
        path.truncate(base);
        continue;
      }
      // Files, links (a link to a folder is never entered; the add refuses
      // what is not a regular file) and anything else with the extension.
      if (!ExtensionMatches(name, length, Exts)) continue;
      path.append('/').append(name, qsizetype(length));
      // A file whose path has invalid UTF-8 anywhere goes to Skipped with a reason instead of
      // Files.
      if (pathValid && QByteArrayView(name, qsizetype(length)).isValidUtf8())
        Out.Files.append(PathText(path));
      else
        Out.Skipped.append({PathText(path), u"the name is not valid UTF-8"_s});
      path.truncate(base);
    }
    ::closedir(dir);
  }
};

}  // namespace

// Removes trailing slashes but keeps a lone root: "/music//" becomes "/music", and "/" stays "/".
QString FolderWithoutTrailingSeparator(const QString& folder) {
  QString f = folder;
  while (f.size() > 1 && f.endsWith(u'/')) f.chop(1);
  return f;
}

void ScanFolderTree(const QString& folder, const TExtList& exts, TFolderScanResult& out,
                    const std::function<bool()>& stop, const std::function<void(const QString&)>& onFolder) {
  QByteArray path = QFile::encodeName(FolderWithoutTrailingSeparator(folder));
  // The folder chosen may itself be a link; only the ones met inside are not followed.
  const int fd = ::open(path.isEmpty() ? "." : path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    qWarning("Cratebook: folder %s cannot be opened: %s", qUtf8Printable(folder), strerror(errno));
    return;
  }
  // Without this step the children of the root would get paths like "//name".
  if (path == "/") path.clear();  // children are "/" + name
  const std::function<bool()> never = [] { return false; };
  TWalk walk{exts, out, stop ? stop : never, onFolder};
  // The chosen folder's own path is taken as valid; only the names met below it are checked.
  walk.Folder(fd, path, true);
}

// ---- TSearchDirThrd ----

struct TSearchDirThrd::TShared {
  // The queued lambdas hold their own copies of this block, so they can still run safely after the
  // thread object is destroyed.
  TNotices Notices;
  std::atomic<bool> Alive{true};          // false once the owner is gone
  std::atomic<bool> FolderPending{false};  // a folder notice is queued
  mutable QMutex Lock;                     // guards Current
  QString Current;
};

TSearchDirThrd::TSearchDirThrd(const QString& folder, TNotices notices)
    : THxThread(true, u"SearchDir"_s),
      FFolder(FolderWithoutTrailingSeparator(folder)),
      FExts(PlayableExtList().Items()),
      FShared(std::make_shared<TShared>()) {
  FShared->Notices = std::move(notices);
}

TSearchDirThrd::~TSearchDirThrd() {
  // Cleared before the wait, so notices still queued on the main thread find Alive false and do
  // nothing.
  FShared->Alive = false;
  TerminateAndWait();
}

QString TSearchDirThrd::CurrentFolder() const {
  QMutexLocker lock(&FShared->Lock);
  return FShared->Current;
}

TFolderScanResult TSearchDirThrd::TakeResult() {
  // The result can only be taken before the start or after the end; a running thread gets an empty
  // result and a debug assertion.
  VERIFY_OR_DEBUG_ASSERT(!Started() || Finished()) { return {}; }
  // The result is moved out, so a second call gets an empty result.
  return std::move(FResult);
}

void TSearchDirThrd::Execute() {
  const std::shared_ptr<TShared> shared = FShared;
  const auto onFolder = [shared](const QString& folder) {
    {
      QMutexLocker lock(&shared->Lock);
      shared->Current = folder;
    }
    // If a notice is already queued, only Current is updated; that notice reads the newest folder
    // when it runs. During a fast walk the owner therefore sees the latest folder, not every
    // folder.
    if (shared->FolderPending.exchange(true)) return;
    Queue([shared] {
      // The flag is cleared before Current is read, so a folder set after this point queues a
      // notice of its own.
      shared->FolderPending = false;
      if (!shared->Alive || !shared->Notices.OnFolder) return;
      QString current;
      {
        QMutexLocker lock(&shared->Lock);
        current = shared->Current;
      }
      shared->Notices.OnFolder(current);
    });
  };
  ScanFolderTree(FFolder, FExts, FResult, [this] { return Terminated(); }, onFolder);
  // A terminated walk sends no OnDone, so the owner must not wait for it after stopping the
  // thread.
  if (Terminated()) return;
  Queue([shared] {
    if (shared->Alive && shared->Notices.OnDone) shared->Notices.OnDone();
  });
}
