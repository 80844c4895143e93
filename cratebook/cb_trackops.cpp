#include "cb_trackops.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "foundation/hx_errors.h"
#include "platform/file_operation.h"
#include "platform/trash.h"
#include "store/TagEdit.h"
#include "store/db_keyguard.h"
#include "store/db_sqlite.h"

using namespace Qt::StringLiterals;

namespace {

bool SidecarStorage() {
  const TAddInfoStorageType kind = AddInfoStorage();
  return kind == aiFile || kind == aiFileSubdir;
}

/// fn's sidecar when the storage keeps one and it exists; else empty.
QString ExistingSidecar(const QString& fn) {
  if (!SidecarStorage()) return {};
  const QString sidecar = TTagManager::GetSidecarFileName(fn);
  return QFileInfo::exists(sidecar) ? sidecar : QString();
}

bool ReadInfo(const QString& fn, int64_t trackId, TPlaylistEntry& e) {
  e.Filename = fn;
  try {
    return ReadEntryInfo(e, kReadInfoOnly, nullptr, trackId).testFlag(trAdd);
  } catch (const Exception& ex) {
    qWarning("Cratebook: %s", qUtf8Printable(ex.Message()));
    return false;
  }
}

bool WriteInfo(const QString& fn, TPlaylistEntry e, int64_t trackId) {
  e.Filename = fn;
  try {
    return WriteEntryInfo(e, kWriteInfoOnly, trackId).testFlag(trAdd);
  } catch (const Exception& ex) {
    qWarning("Cratebook: %s", qUtf8Printable(ex.Message()));
    return false;
  }
}

/// Writes info into newFn's sidecar (its "BASEFN" names the new file) and
/// drops the old sidecar when it is still there. newTrackId is newFn's id,
/// or -1 to have the write look it up. False when the information was not
/// written.
bool RewriteSidecar(const QString& oldSidecar, const QString& newFn, const TPlaylistEntry& info, bool dropOld,
                    int64_t newTrackId = -1) {
  const QString newSidecar = TTagManager::GetSidecarFileName(newFn);
  QDir().mkpath(QFileInfo(newSidecar).absolutePath());
  if (dropOld) (void)MoveFileNoReplace(oldSidecar, newSidecar);
  const bool written = WriteInfo(newFn, info, newTrackId);
  if (dropOld && QFileInfo::exists(oldSidecar)) QFile::remove(oldSidecar);
  return written;
}

/// Some other file in newFn's folder has its name in another case.
bool HasCaseTwin(const QString& newFn) {
  const QFileInfo fi(newFn);
  TFolderNames names;
  if (!ListFolderNames(fi.absolutePath(), names)) return false;
  for (const QString& name : names.ByLower.value(fi.fileName().toLower()))
    if (name != fi.fileName()) return true;
  return false;
}

}  // namespace

int MoveTrackFile(const QString& fn, const QString& newFn) {
  if (QDir::cleanPath(QFileInfo(fn).absoluteFilePath()) == QDir::cleanPath(QFileInfo(newFn).absoluteFilePath()))
    return 0;
  TdmSQLite* db = dmSQLite.load();
  // The new name's key may still hold the row of a file that is gone; the
  // rename needs the key, and no library should list that file any more.
  // A file of the same name in another case holds the key for itself.
  int64_t stale = -1;
  if (db) {
    const int64_t id = db->GetTrackId(fn, false);
    const int64_t holder = db->GetTrackId(newFn, false);
    if (holder != -1 && holder != id) {
      if (HasCaseTwin(newFn)) return EEXIST;
      stale = holder;
    }
  }
  const QString sidecar = ExistingSidecar(fn);
  TPlaylistEntry info;
  const bool haveInfo = !sidecar.isEmpty() && ReadInfo(fn, -1, info);
  if (const int rc = MoveFileNoReplace(fn, newFn)) return rc;
  if (db) {
    if (stale != -1) (void)db->DeleteTrack(stale);
    if (!db->RenameTrack(fn, newFn)) {
      // The rows would name a file that is gone: the file goes back, and
      // the move counts as failed.
      (void)MoveFileNoReplace(newFn, fn);
      return EIO;
    }
  }
  if (haveInfo) RewriteSidecar(sidecar, newFn, info, true);
  return 0;
}

int CopyTrackFile(const QString& fn, const QString& newFn, bool overwrite) {
  // A copy onto itself (also through a linked folder) would drop the
  // information it is meant to carry.
  const QFileInfo from(fn), to(newFn);
  if (QDir::cleanPath(from.absoluteFilePath()) == QDir::cleanPath(to.absoluteFilePath()) ||
      (to.exists() && from.canonicalFilePath() == to.canonicalFilePath()))
    return EINVAL;
  const QString sidecar = ExistingSidecar(fn);
  TPlaylistEntry info;
  const bool haveInfo = !sidecar.isEmpty() && ReadInfo(fn, -1, info);
  const bool replacing = overwrite && to.exists();  // the stat of the check above
  // A failed copy that replaced nothing drops the sidecar it wrote, but not
  // one that was there before; only a copy that writes one looks first.
  const QString newSidecar = haveInfo && !replacing ? TTagManager::GetSidecarFileName(newFn) : QString();
  const bool hadSidecar = !newSidecar.isEmpty() && QFileInfo::exists(newSidecar);
  TdmSQLite* db = dmSQLite.load();
  if (const int rc = overwrite ? CopyFileReplacing(fn, newFn) : CopyFileNoReplace(fn, newFn)) return rc;
  bool copied = true;
  bool madeRow = false;  // newFn's row is this copy's
  if (db) {
    // A replaced file's information must not survive under the copy.
    if (overwrite) (void)db->DelTrackParams(newFn);
    copied = db->CopyTrack(fn, newFn, &madeRow);
  }
  if (haveInfo) {
    // The sidecar write stores the database copy too, in the row it would
    // look up itself; looked up here, it tells whether it was made now.
    bool made = false;
    const int64_t newId = TagManager().LookupTrackId(newFn, made);
    madeRow = madeRow || made;
    copied = RewriteSidecar(sidecar, newFn, info, false, newId);
  }
  if (copied) return 0;
  // A copy without its information is no copy of the track. One that
  // replaced nothing goes again, so that nothing changed.
  if (!replacing) {
    QFile::remove(newFn);
    if (!newSidecar.isEmpty() && !hadSidecar) QFile::remove(newSidecar);
    if (db && madeRow) (void)db->DeleteTrack(db->GetTrackId(newFn, false));
  }
  return EIO;
}

int RecycleTrackFile(int64_t trackId, const QString& fn) {
  const QString sidecar = ExistingSidecar(fn);
  if (const int rc = MoveToTrash(fn)) return rc;
  if (!sidecar.isEmpty()) (void)MoveToTrash(sidecar);
  if (TdmSQLite* db = dmSQLite.load()) {
    // The file is gone: no library may keep a row for it.
    QVector<TLibraryListItem> libraries;
    db->LibraryGetList(libraries);
    for (const TLibraryListItem& l : libraries) (void)db->LibraryDeleteTrack(l.Id, trackId);
    (void)db->DelTrackParams(fn);
  }
  return 0;
}

QString EditTagsList(const QString& tagsList, const QStringList& tags, bool add) {
  QStringList list;
  const auto find = [&list](const QString& tag) {
    const auto it = std::lower_bound(list.begin(), list.end(), tag, [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return std::pair{it, it != list.end() && it->compare(tag, Qt::CaseInsensitive) == 0};
  };
  const auto insert = [&](const QString& tag) {
    const auto [it, found] = find(tag);
    if (!found) list.insert(it, tag);
  };
  for (const QString& t : tagsList.split(u'\t')) insert(t);
  if (add) {
    for (const QString& t : tags) insert(t);
    list.removeIf([](const QString& t) { return t.trimmed().isEmpty(); });
  } else {
    for (const QString& t : tags) {
      const auto [it, found] = find(t);
      if (found) list.erase(it);
    }
  }
  return list.join(u'\t');
}

bool EditTrackTags(const QString& fn, int64_t trackId, const QStringList& tags, bool add) {
  TPlaylistEntry e;
  // Written back from a failed read, the defaults would replace the
  // track's information.
  if (!ReadInfo(fn, trackId, e)) return false;
  e.ExtW().TagsList = EditTagsList(e.Ext().TagsList, tags, add);
  return WriteInfo(fn, e, trackId);
}

QString LyricsWithCrLf(const QString& lyrics) {
  QString out = lyrics;
  out.replace(u"\r\n"_s, u"\n"_s);
  out.replace(u'\r', u'\n');
  out.replace(u"\n"_s, u"\r\n"_s);
  return out;
}

QString ProcessedText(int done, int count) {
  return QString::asprintf("Processed: %d of %d (%.1f%%)", done, count,
                           count > 0 ? double(done) * 100.0 / count : 0.0);
}
