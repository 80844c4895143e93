#include "store/db_keyguard.h"

#include <QDir>
#include <QFile>
#include <dirent.h>
#include <cstring>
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

bool TTrackKeyGuard::TChain::FolderShared() const {
  for (const TLink& link : Links)
    if (link.Twin) return true;
  return false;
}

const TTrackKeyGuard::TChain* TTrackKeyGuard::Chain(const QString& folder) {
  auto it = FChains.find(folder);
  if (it == FChains.end()) {
    TChain chain;
    QString at = u"/"_s;
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i <= parts.size(); ++i) {
      TChain::TLink link;
      link.Path = QFile::encodeName(at);
      link.MTimeNs = -1;  // looked at below
      if (i < parts.size()) link.Child = parts[i].toLower();
      chain.Links.push_back(std::move(link));
      if (i < parts.size()) at = JoinPath(at, parts[i]);
    }
    if (FChains.size() >= kMaxFolders) FChains.clear();
    it = FChains.insert(folder, std::move(chain));
  }
  // Files of one folder come in runs: a stat per folder on the path tells
  // that the chain still holds.
  for (TChain::TLink& link : it->Links) {
    struct stat st;
    if (::stat(link.Path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      FChains.erase(it);
      return nullptr;
    }
    const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (mtime == link.MTimeNs) continue;
    // The time is taken before the look: a change during it is seen next time.
    bool readable = false;
    if (!link.Child.isEmpty()) {
      link.Twin = HasTwin(link.Path, link.Child, readable);
    } else {
      TFolderNames names;
      readable = ListFolderNames(QFile::decodeName(link.Path), names, true);
      it->Siblings = std::move(names.ByLower);
    }
    if (!readable) {
      FChains.erase(it);
      return nullptr;
    }
    link.MTimeNs = mtime;
  }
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
