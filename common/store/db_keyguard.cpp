#include "store/db_keyguard.h"

#include <QDir>
#include <QFile>
#include <dirent.h>
#include <sys/stat.h>

namespace {

using namespace Qt::StringLiterals;

bool FolderMTime(const QString& folder, int64_t& mtimeNs) {
  struct stat st;
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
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

bool TTrackKeyGuard::Shared(const QString& fn) {
  // A bare stat instead of a file-info object: this runs on every id lookup.
  struct stat st;
  if (fn.isEmpty() || ::stat(QFile::encodeName(fn).constData(), &st) != 0) return false;
  const QString path = QDir::cleanPath(fn.startsWith(u'/') ? fn : JoinPath(QDir::currentPath(), fn));
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  std::lock_guard lock(FLock);
  QString folder = u"/"_s;
  for (const QString& part : parts) {
    int64_t mtime = 0;
    if (!FolderMTime(folder, mtime)) return false;
    auto it = FFolders.find(folder);
    if (it == FFolders.end() || it->MTimeNs != mtime) {
      if (FFolders.size() >= kMaxFolders) FFolders.clear();
      TFolderNames names;
      if (!ListFolderNames(folder, names, true)) return false;
      it = FFolders.insert(folder, std::move(names));
    }
    if (it->AnyShared) {
      const auto same = it->ByLower.constFind(part.toLower());
      if (same != it->ByLower.cend() && same->size() > 1) return true;
    }
    folder = JoinPath(folder, part);
  }
  return false;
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
