/*
 * Runs the library's maintenance work without windows: two cleanup threads, a tag cache rebuild,
 * SQLite file checks and backups, and a conversion of the per-track information between storage
 * kinds. The cleanup threads publish their percent through a mutex-guarded value that a reader
 * polls, and they always end at 100. The tag cleanup reads each track of a library, keeps only the
 * tags in a case-folded list, and writes back only the tracks that changed. The conversion thread
 * reads every file into a buffer under the source storage, then switches the process to the target
 * storage to write and verify each file, and finally reopens the configured storage.
 */
#include "thrd_maintenance.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/kv_taglist.h"
#include "platform/sql_connection.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "foundation/kv_utils.h"
#include "store/media_duration.h"

using namespace Qt::StringLiterals;

namespace {
// Written by the worker and read from another thread, hence atomic; stays -1 when no database
// module is loaded, since Execute starts its count at -1.
std::atomic<int> GLastCleanupRemoved{0};
}  // namespace

// ---- Cleanup ----

TCleanupThread::TCleanupThread(int libraryId, const QString& name) : THxThread(true, name), FLibraryId(libraryId) {}

// Waits for the worker, because Execute calls SetProgress on this object and must not outlive it.
TCleanupThread::~TCleanupThread() { TerminateAndWait(); }

float TCleanupThread::Progress() const {
  std::lock_guard lock(CS);
  return FProgress;
}

void TCleanupThread::SetProgress(float percent) {
  std::lock_guard lock(CS);
  FProgress = percent;
}

void TCleanupThread::Execute() {
  int removed = -1;
  try {
    if (TdmSQLite* db = dmSQLite.load())
      // 100 only once the count is stored: the dialog reads it then.
      removed = db->TracksCleanup([this](float percent) { SetProgress(std::min(percent, 99.9f)); }, FLibraryId);
  } catch (...) {
    removed = -1;
  }
  // Stored before the final SetProgress(100), so a reader that sees 100 under the lock also sees
  // this count.
  GLastCleanupRemoved = removed;
  // The dialog waits for 100; a failure must end the wait too.
  SetProgress(100);
}

int LastCleanupRemoved() { return GLastCleanupRemoved.load(); }

TCleanupTagsThread::TCleanupTagsThread(int libraryId, const QStringList& tagsList)
    : TCleanupThread(libraryId, QStringLiteral("TCleanupTagsThread")) {
  // Folded once here, so Execute only has to fold each track's tag before the set lookup.
  for (const QString& t : tagsList) FTagsList << t.toCaseFolded();
}

// Needed in the derived class too: Execute uses FTagsList and FWritten, which are destroyed before
// the base destructor could wait.
TCleanupTagsThread::~TCleanupTagsThread() { TerminateAndWait(); }

void TCleanupTagsThread::Execute() {
  try {
    TdmSQLite* db = dmSQLite.load();
    QVector<TLibraryTrack> tracks;
    if (db && db->LibrarySelect(FLibraryId, tracks)) {
      const QSet<QString> known(FTagsList.cbegin(), FTagsList.cend());
      // A stop between tracks keeps the tracks already written.
      for (int i = 0; i < tracks.size() && !Terminated(); ++i) {
        TPlaylistEntry entry;
        entry.Filename = tracks[i].FN;
        // A track whose information cannot be read is left alone but still counts toward the
        // progress.
        if (ReadEntryInfo(entry, kReadInfoOnly, nullptr, tracks[i].TrackId).testFlag(trAdd)) {
          const QStringList tags = TKVTags::SplitTagsString(entry.Ext().TagsList);
          QStringList kept;
          for (const QString& tag : tags)
            if (known.contains(tag.toCaseFolded())) kept << tag;
          // kept is a subset of tags, so the sizes differ exactly when a tag was dropped. With
          // tags [Rock, Jazz] and the list {rock}, kept is [Rock] in its own case, 2 differs from
          // 1, and the track is written.
          if (kept.size() != tags.size()) {
            entry.ExtW().TagsList = TKVTags::JoinTagsString(kept);
            if (WriteEntryInfo(entry, kWriteInfoOnly, tracks[i].TrackId).testFlag(trAdd)) FWritten.fetch_add(1);
          }
        }
        // The loop body runs only with at least one track, so this never divides by zero. With 4
        // tracks, the second one gives 2 × 100 / 4 = 50.
        SetProgress(float(double(i + 1) * 100.0 / double(tracks.size())));
        if (FTrackHook) FTrackHook(i + 1);
      }
    }
  } catch (...) {
    // Single tracks that fail are not reported; the run still ends.
  }
  // Also reached without a database, after a failed select, or after an exception, so the waiting
  // dialog always finishes.
  SetProgress(100);
}

bool LoadTagsListNames(QStringList& names, QString& error) {
  names.clear();
  const QString fn = GetTagsListFile();
  const QFileInfo info(fn);
  QFile f(fn);
  // The open only tests readability; LoadKVTrackTags then reads the file by its name.
  if (!info.isFile() || !f.open(QIODevice::ReadOnly)) {
    error = u"Unable to load list of tags: %1"_s.arg(info.isFile() ? f.errorString() : u"file not found"_s);
    return false;
  }
  f.close();
  for (const TKVTrackTag& t : TKVTags::LoadKVTrackTags(fn)) names << t.Name;
  return true;
}

// ---- Tag cache ----

int RebuildTagCache(const std::function<bool(int done, int total)>& progress) {
  TdmSQLite* db = dmSQLite.load();
  if (!db) return -1;
  // The cache is emptied first, so only what the reads below store remains.
  db->CachePurge();
  const QVector<TLibraryTrack> tracks = db->LibrarySelectAllTracks();
  // tracks2 keeps lower-cased names; the libraries keep them as added,
  // which is what a case-sensitive file system needs.
  QHash<int64_t, QString> realNames;
  QVector<TLibraryListItem> libraries;
  db->LibraryGetList(libraries);
  // A track that belongs to several libraries keeps the name of the last library read, because
  // insert replaces.
  for (const TLibraryListItem& library : libraries) {
    QVector<TLibraryTrack> members;
    if (db->LibrarySelect(library.Id, members))
      for (const TLibraryTrack& m : members) realNames.insert(m.TrackId, m.FN);
  }
  const int total = int(tracks.size());
  int done = 0;
  for (; done < total; ++done) {
    // Returning false at done = 3 of 10 returns 3, the tracks read so far.
    if (progress && !progress(done, total)) return done;
    const TLibraryTrack& t = tracks[done];
    TPlaylistEntry entry;
    // Falls back to the tracks2 name when no library holds the track.
    entry.Filename = realNames.value(t.TrackId, t.FN);
    try {
      const TTagEditResult r = ReadEntryInfo(entry, kReadTagsAndInfo, nullptr, t.TrackId);
      if (!r.testFlag(trLength) && entry.Duration <= 0) (void)GetMediaDuration(entry.Filename, t.TrackId);
    } catch (...) {
      // A track that cannot be read is skipped; the rest are rebuilt.
    }
  }
  // Reports done == total once more; its answer is ignored because nothing is left to stop.
  if (progress) (void)progress(done, total);
  return done;
}

// ---- The SQLite file ----

QString OpenDatabaseFile() {
  TdmSQLite* db = dmSQLite.load();
  QString file;
  // MySQL has no file. Rows of database_list hold seq, name and file, so column 1 is matched
  // against "main" and column 2 taken.
  if (!db || db->IsMySQL()) return file;
  (void)db->Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"PRAGMA database_list"_s);
        q.Exec();
        while (q.Next())
          if (q.Value(1).toString() == u"main"_s) file = q.Value(2).toString();
      },
      u"DatabaseList"_s, TSqlTxKind::Read);
  return file;
}

bool CheckTrackDatabase(QString& report) {
  TdmSQLite* db = dmSQLite.load();
  return db && db->DatabaseCheck(&report);
}

namespace {

// Compares device and inode, so another path or a hard link to the same file is caught; false when
// either stat fails, as for a target that does not exist yet.
bool SameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool BackupTrackDatabase(const QString& target, QString& error) {
  TdmSQLite* db = dmSQLite.load();
  const QString live = OpenDatabaseFile();
  if (!db || live.isEmpty()) {
    error = u"No SQLite database is open."_s;
    return false;
  }
  const QString absTarget = QFileInfo(target).absoluteFilePath();
  // For journal files that do not exist, SameFile is false and only the path comparison applies.
  for (const QString& suffix : {QString(), u"-wal"_s, u"-shm"_s, u"-journal"_s}) {
    const QString part = live + suffix;
    if (QFileInfo(part).absoluteFilePath() == absTarget || SameFile(part, absTarget)) {
      error = u"The backup cannot replace the database itself."_s;
      return false;
    }
  }
  // The temporary file sits in the target's directory so the later rename stays on one file
  // system; QTemporaryFile fills in the X's.
  QTemporaryFile temp(QFileInfo(absTarget).absolutePath() + u'/' + QFileInfo(absTarget).fileName() +
                      u".XXXXXX.tmp"_s);
  if (!temp.open()) {
    error = temp.errorString();
    return false;
  }
  const QString tempName = temp.fileName();
  // Closed so the backup can write by name; the object still removes the file on each failure
  // return below.
  temp.close();
  // SQLite takes an empty file for a new database.
  if (!db->DatabaseBackup(tempName)) {
    error = u"The database could not be copied."_s;
    return false;
  }
  // Journal files left beside an earlier backup would be applied to the new
  // one when it is opened.
  QFile::remove(absTarget + u"-wal"_s);
  QFile::remove(absTarget + u"-shm"_s);
  // On POSIX, rename replaces an existing target in one step.
  if (std::rename(QFile::encodeName(tempName).constData(), QFile::encodeName(absTarget).constData()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // The temporary name has been renamed away; this keeps the destructor from acting on it.
  temp.setAutoRemove(false);
  return true;
}

// ---- Conversion ----

namespace {

// An entry that equals a default one apart from its name and id holds no information.
bool HoldsInfo(const TPlaylistEntry& e) {
  TPlaylistEntry blank;
  blank.Filename = e.Filename;
  blank.TrackId = e.TrackId;
  return !(e == blank);
}

// The information fields alike; the id and name are the file's own.
bool SameInfo(TPlaylistEntry a, TPlaylistEntry b) {
  // The parameters are copies, so clearing ids and names leaves the caller's entries unchanged.
  a.TrackId = b.TrackId = -1;
  a.Filename = b.Filename;
  return a == b;
}

}  // namespace

bool ReadStoredInfo(const QString& fileName, TPlaylistEntry& entry) {
  const TAddInfoStorageType kind = AddInfoStorage();
  if (kind == aiSQLite || kind == aiMySQL) {
    return ReadTrackInfo(fileName, entry, kReadInfoOnly).testFlag(trAdd) && HoldsInfo(entry);
  }
  // The store's read of a file kind copies what it found into the database,
  // also when there was nothing: a missing sidecar would wipe the database's
  // copy. So the file copy is read directly here.
  entry = TPlaylistEntry();
  entry.Filename = fileName;
  if (!QFileInfo(fileName).isFile()) return false;
  QString place;
  // aiAPE keeps the information in the file's own tag stream, and video files are passed over; the
  // other file kind needs an existing sidecar.
  if (kind == aiAPE) {
    if (IsVideoFile(fileName)) return false;
    place = TTagManager::GetAddInfoStreamName(fileName);
  } else {
    place = TTagManager::GetSidecarFileName(fileName);
    if (!QFileInfo(place).isFile()) return false;
  }
  std::lock_guard lock(TagEditLock());
  return TagManager().ReadAddInfoAPE(place, entry) && HoldsInfo(entry);
}

TConvertThread::TConvertThread(QStringList files, TAddInfoStorageType source, TAddInfoStorageType target,
                               TConvertProgress& progress)
    : THxThread(true, QStringLiteral("TConvertThread")),
      L(std::move(files)),
      Source(source),
      Target(target),
      FProgress(progress) {
  // Target is checked first, so when both are aiNotSet the target message is thrown.
  if (target == aiNotSet) throw Exception(u"Target conversion is not set"_s);
  if (source == aiNotSet) throw Exception(u"Source conversion is not set"_s);
}

TConvertThread::~TConvertThread() { TerminateAndWait(); }

void TConvertThread::Execute() {
  try {
    Run();
  } catch (const std::exception& e) {
    FError = QString::fromUtf8(e.what());
  } catch (...) {
    FError = u"Unknown error"_s;
  }
  // The database is reopened even after a Run error; an error from the reopen is kept only when
  // Run gave none.
  try {
    if (TdmSQLite* db = dmSQLite.load()) db->Disconnect();
    InitTrackDatabase();
  } catch (const std::exception& e) {
    if (FError.isEmpty()) FError = QString::fromUtf8(e.what());
  }
}

void TConvertThread::Run() {
  // One slot per file, so the indexes of L and Buffer match; an empty Filename marks a file with
  // nothing to convert.
  Buffer.resize(L.size());
  const TDatabaseParams params = ConfiguredDatabaseParams();
  if (TdmSQLite* db = dmSQLite.load()) db->Disconnect();
  InitAdditionalInfoStorage(Source, params);

  // All reads finish before the switch, because the storage kind is process-wide and only one is
  // active at a time.
  for (int i = 0; i < L.size() && !Terminated(); ++i) {
    if (FStepHook) FStepHook(*this, 1, i);
    // Checked again because the hook may terminate the thread.
    if (Terminated()) break;
    TPlaylistEntry& e = Buffer[i];
    if (ReadStoredInfo(L[i], e))
      e.Filename = L[i];
    else
      e.Filename.clear();
    // Counted also for files without information, so with 3 files the two phases end at 6 = Total.
    FProgress.Counter.fetch_add(1);
  }

  if (TdmSQLite* db = dmSQLite.load()) db->Disconnect();
  InitAdditionalInfoStorage(Target, params);

  for (int i = 0; i < Buffer.size() && !Terminated(); ++i) {
    if (FStepHook) FStepHook(*this, 2, i);
    if (Terminated()) break;
    const TPlaylistEntry& e = Buffer[i];
    if (!e.Filename.isEmpty()) {
      const bool written = WriteTrackInfo(e.Filename, e, kWriteInfoOnly).testFlag(trAdd);
      TPlaylistEntry back;
      const bool readBack = written && ReadStoredInfo(e.Filename, back);
      // A failed write, a missing read-back, or different information puts the file in FFailed.
      if (readBack && SameInfo(back, e))
        ++FConverted;
      else
        FFailed << e.Filename;
    }
    FProgress.Counter.fetch_add(1);
  }
}
