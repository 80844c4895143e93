/*
 * Turns a track-list reference into file names for Spotwell and publishes one process-wide
 * instance as the context's LoadTrackList service. The reference is split into a source and flags;
 * the source is read either as a library from the track database, as a folder listing, or as a
 * playlist file, and only playable files are kept. The other base operations either throw
 * ENotImplemented or give fixed answers. Diagnostic lines go to a log created lazily under a lock,
 * and only when the marker file existed when the source was created.
 */
#include "TrackListBase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>

#include "ad_context.h"
#include "audio/m3u_playlist.h"
#include "foundation/com_paths.h"
#include "foundation/hx_log.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"
#include "store/db_sqlite.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kLogLimitMiB = 1;
// Bit of the reference's flags that makes a folder source list its subfolders too.
constexpr int kFlagRecurse = 4;
// The host's reference grammar: the prefix is matched exactly, so
// "Library:x" is a folder or playlist name, not a library.
const QString kLibraryPrefix = u"library:"_s;

// gSource owns the instance; gSourcePtr is the copy other threads read without touching the
// unique_ptr.
std::unique_ptr<TTrackListCommon> gSource;
std::atomic<TTrackListCommon*> gSourcePtr{nullptr};

bool IsPlaylistName(const QString& path) {
  return path.endsWith(u".m3u"_s, Qt::CaseInsensitive) || path.endsWith(u".m3u8"_s, Qt::CaseInsensitive);
}

// Adds nothing when there is no track database or no library of that name (id below 0).
void AppendLibrary(const QString& name, QStringList& target) {
  TdmSQLite* db = dmSQLite.load();
  if (!db) return;
  // The name is matched in memory against the library list, never put
  // into a statement.
  const int id = db->LibraryGetIdByName(name);
  if (id < 0) return;
  QVector<TLibraryTrack> tracks;
  db->LibrarySelect(id, tracks);
  for (const TLibraryTrack& t : tracks)
    if (IsPlayableFile(t.FN)) target.append(t.FN);
}

}  // namespace

TTrackListCommon::TTrackListCommon() : FLogEnabled(QFile::exists(DataFolder() + u"tracklistlog"_s)) {}

TTrackListCommon::~TTrackListCommon() = default;

// The lock covers only the lazy creation of FLog; the line itself is written after the lock is
// released.
void TTrackListCommon::LogLine(const QString& line) {
  if (!FLogEnabled) return;
  TLog* log = nullptr;
  {
    std::lock_guard<std::mutex> g(FLogLock);
    if (!FLog) {
      const QString folder = DataFolder() + u"Log/"_s;
      QDir().mkpath(folder);
      FLog = std::make_unique<TLog>(folder + u"tracklistlog.txt"_s, kLogLimitMiB, teUtf8);
    }
    log = FLog.get();
  }
  log->Log(line);
}

void TTrackListCommon::LoadTrackList(const QString& reference, QStringList& target) {
  LogLine(u"LoadTL-in [%1]"_s.arg(reference));
  if (reference.isEmpty()) return;
  const QString source = GetTrackListSource(reference);
  const int flags = GetTrackListFlags(reference);

  // The library prefix is tested first, so a source starting with "library:" is never treated as a
  // folder or playlist even if one of that name exists.
  if (source.startsWith(kLibraryPrefix)) {
    AppendLibrary(source.mid(kLibraryPrefix.size()), target);
  } else if (QFileInfo(source).isDir()) {
    QStringList files;
    ListFiles(source, (flags & kFlagRecurse) != 0, {}, files);
    LogLine(u"LoadTL [%1] srcsize(dir): %2"_s.arg(reference).arg(files.size()));
    for (const QString& f : files)
      if (IsPlayableFile(f)) target.append(f);
    // This sorts all of target, entries that were there before the call included, in logical
    // order, so "t2" comes before "t10".
    std::stable_sort(target.begin(), target.end(),
                     [](const QString& a, const QString& b) { return CompareTextLogical(a, b) < 0; });
  } else if (IsPlaylistName(source)) {
    // Unlike the other two branches, a playlist replaces what target held. A source that matches
    // none of the three branches leaves target as it was.
    target.clear();
    TPlaylistEntryArr entries;
    LoadPlaylistFile(source, entries);  // a missing or unreadable playlist leaves no entries
    LogLine(u"LoadTL [%1] srcsize(pl): %2"_s.arg(reference).arg(entries.size()));
    for (const TPlaylistEntry& e : entries)
      if (IsPlayableFile(e.Filename)) target.append(e.Filename);
  }
  LogLine(u"LoadTL-out [%1] items: %2"_s.arg(reference).arg(target.size()));
}

QString TTrackListCommon::GetNextTrack(const QString&, bool, bool) { throw ENotImplemented(u"GetNextTrack"_s); }

QString TTrackListCommon::PeekNextTrack(const QString&) { throw ENotImplemented(u"PeekNextTrack"_s); }

bool TTrackListCommon::TrackSelected(const QString&) { return false; }

void TTrackListCommon::InvalidateTL(const QString& fn) { LogLine(u"InvalidateTL [%1]"_s.arg(fn)); }

QString TTrackListCommon::GetAnyTrack(const QString&) { throw ENotImplemented(u"GetAnyTrack"_s); }

void TTrackListCommon::GetNextTrackThrd(uint32_t, const QString&, bool, bool) {
  throw ENotImplemented(u"GetNextTrackThrd"_s);
}

// With no callback set, the answer is 0.
int TTrackListCommon::GetSerialNumber() { return FSerialCB ? FSerialCB() : 0; }

int TTrackListCommon::GetTLSerialNumber(const QString&) { return 0; }

TTrackListCommon* TrackListSource() { return gSourcePtr.load(); }

namespace {

// The services other units registered stay as they are.
TAdServices CurrentServices() {
  const TAdContext c = ProcessAdContext();
  return {c.MediaDuration, c.SilenceScan, c.TrackInfo, c.LoadTrackList};
}

}  // namespace

// A second call keeps the existing instance and only registers the service again. The lambda looks
// up the source on every call, so once DoneTrackListSource has run it adds nothing.
void InitTrackListSource() {
  if (!gSource) {
    gSource = std::make_unique<TTrackListCommon>();
    gSourcePtr.store(gSource.get());
  }
  TAdServices s = CurrentServices();
  s.LoadTrackList = [](const QString& reference, QStringList& target) {
    if (TTrackListCommon* source = TrackListSource()) source->LoadTrackList(reference, target);
  };
  SetProcessAdServices(std::move(s));
}

// The service is removed before the pointer is cleared and the instance freed.
void DoneTrackListSource() {
  TAdServices s = CurrentServices();
  s.LoadTrackList = nullptr;
  SetProcessAdServices(std::move(s));
  gSourcePtr.store(nullptr);
  gSource.reset();
}
