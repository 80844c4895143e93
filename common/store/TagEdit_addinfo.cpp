// TTagManager: where the host's per-track information lives (APE tag in the
// file or its information stream, sidecar files, the tracks2 row) and the
// cleanup of orphaned sidecars. Callers hold TagEditLock().
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <memory>
#include <optional>

#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"
#include "platform/file_replace.h"
#include "store/APETag.h"
#include "store/ByteStore.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"

namespace {

using TTextField = QString TPlaylistEntryExt::*;
using TIntField = int32_t TPlaylistEntry::*;

struct TTextKey {
  const char* Key;
  TTextField Field;
};
struct TIntKey {
  const char* Key;
  TIntField Field;
  int32_t Default;  // when absent or not a number
};

// The key table of the information tag. The names are the host's.
const TTextKey kTextKeys[] = {
    {"BPM", &TPlaylistEntryExt::BPM},
    {"Language", &TPlaylistEntryExt::Language},
    {"KVLastPlayed", &TPlaylistEntryExt::DateLastPlayed},
    {"KVLastPlayedHistory", &TPlaylistEntryExt::LastPlayedHistory},
    {"KVDateAdded", &TPlaylistEntryExt::DateAdded},
    {"VoiceInsParams", &TPlaylistEntryExt::VoiceInsParams},
    {"KVIdentifier", &TPlaylistEntryExt::Identifier},
    {"StartDate", &TPlaylistEntryExt::StartDate},
    {"EndDate", &TPlaylistEntryExt::EndDate},
    {"TagsList", &TPlaylistEntryExt::TagsList},
};
const TIntKey kIntKeys[] = {
    {"Rating", &TPlaylistEntry::Rating, 0},
    {"Gender", &TPlaylistEntry::Gender, 0},
    {"PlayCount", &TPlaylistEntry::PlayCount, 0},
    {"Intro", &TPlaylistEntry::Intro, kCueNotSet},
    {"Outro", &TPlaylistEntry::Outro, kCueNotSet},
    {"CueIn", &TPlaylistEntry::CueIn, kCueNotSet},
    {"CueOut", &TPlaylistEntry::CueOut, kCueNotSet},
    {"FadeIn", &TPlaylistEntry::FadeIn, kCueNotSet},
    {"FadeOut", &TPlaylistEntry::FadeOut, kCueNotSet},
    {"MixPoint", &TPlaylistEntry::MixPoint, kCueNotSet},
    {"HookIn", &TPlaylistEntry::HookIn, kCueNotSet},
    {"HookOut", &TPlaylistEntry::HookOut, kCueNotSet},
    {"VoiceIns", &TPlaylistEntry::VoiceIns, kCueNotSet},
    {"MixStart", &TPlaylistEntry::MixStart, kCueNotSet},
};
constexpr char kLevelKey[] = "PlaybackLevel";
constexpr char kDisableSongKey[] = "DisableSong";
constexpr char kReplayGainTrackKey[] = "REPLAYGAIN_TRACK_GAIN";
constexpr char kReplayGainAlbumKey[] = "REPLAYGAIN_ALBUM_GAIN";
constexpr char kBaseNameKey[] = "BASEFN";
constexpr char kLegacyLengthKey[] = "TrackLen";
constexpr int kKVFieldCount = 5;

QByteArray KVFieldKey(int index1) { return "KVField" + QByteArray::number(index1); }

QString StreamSuffix() { return u':' + QLatin1String(kInfoStreamName); }

bool IsStreamName(const QString& name) { return name.endsWith(StreamSuffix()); }

/// The byte store of a name as the storage builds them: an information
/// stream name goes to the audio file's attribute, anything else is a file.
std::unique_ptr<TByteStore> InfoStore(const QString& name) {
  if (IsStreamName(name))
    return std::make_unique<TXattrByteStore>(name.chopped(StreamSuffix().size()), QLatin1String(kInfoStreamName));
  return std::make_unique<TFileByteStore>(name);
}

QString LowerExt(const QString& fn) { return QFileInfo(fn).suffix().toLower(); }

void ReadFields(const TAPETag& tag, TPlaylistEntry& e) {
  TPlaylistEntryExt ext = e.Ext();
  for (const TTextKey& k : kTextKeys) ext.*k.Field = QString::fromUtf8(tag.SeekField(k.Key));
  for (const TIntKey& k : kIntKeys) {
    bool ok = false;
    const int32_t v = tag.SeekField(k.Key).trimmed().toInt(&ok);
    e.*k.Field = ok ? v : k.Default;
  }
  e.Level = tag.SeekFieldD(kLevelKey);
  e.DisableSong = tag.SeekField(kDisableSongKey) == "1";
  for (int i = 1; i <= kKVFieldCount; ++i) ext.KVField[i] = QString::fromUtf8(tag.SeekField(KVFieldKey(i)));
  if (ext.ReplayGain_T.isEmpty()) ext.ReplayGain_T = QString::fromUtf8(tag.SeekField(kReplayGainTrackKey));
  if (ext.ReplayGain_A.isEmpty()) ext.ReplayGain_A = QString::fromUtf8(tag.SeekField(kReplayGainAlbumKey));
  e.SetExt(std::move(ext));
}

/// Whether the tag holds any information key (not only replay gain or "BASEFN").
bool HasInfoFields(const TAPETag& tag) {
  const auto has = [&tag](const QByteArray& key) { return !tag.SeekField(key).isEmpty(); };
  for (const TTextKey& k : kTextKeys)
    if (has(k.Key)) return true;
  for (const TIntKey& k : kIntKeys)
    if (has(k.Key)) return true;
  for (int i = 1; i <= kKVFieldCount; ++i)
    if (has(KVFieldKey(i))) return true;
  return has(kLevelKey) || has(kDisableSongKey);
}

/// The lower-cased names of the plain files in folder, listed once per walk.
class TFolderNames {
public:
  bool Contains(const QString& folder, const QString& lowerName) {
    auto it = FNames.find(folder);
    if (it == FNames.end()) {
      QSet<QString> names;
      const QStringList list = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
      for (const QString& n : list) names.insert(n.toLower());
      it = FNames.insert(folder, names);
    }
    return it->contains(lowerName);
  }

private:
  QHash<QString, QSet<QString>> FNames;
};

void CleanupFolder(const QString& folder, TFolderNames& names) {
  const QFileInfoList entries = QDir(folder).entryInfoList(
      QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& fi : entries) {
    if (fi.isDir()) {
      if (!fi.isSymLink()) CleanupFolder(fi.filePath(), names);
      continue;
    }
    if (!fi.fileName().endsWith(QLatin1String(kInfoSidecarExt))) continue;
    TAPETag tag;
    if (!tag.ReadFromFile(fi.filePath())) continue;
    const QString base = QString::fromUtf8(tag.SeekField(kBaseNameKey)).trimmed();
    // The name comes from the file's own content: only a plain file name is
    // looked for, never a path that would reach another folder.
    if (base.isEmpty() || base == u"." || base == u".." || base.contains(u'/') || base.contains(u'\\')) continue;
    // The writer lower-cases the name while the disk keeps the real case, so
    // the listing is compared ignoring case.
    const QString key = base.toLower();
    const QString here = fi.absolutePath();
    const QString parent = QFileInfo(here).absolutePath();
    if (names.Contains(here, key) || names.Contains(parent, key)) continue;
    (void)DeleteFileToRecycleBin(fi.filePath());
  }
}

}  // namespace

QString TTagManager::GetAddInfoStreamName(const QString& FN) {
  const QString ext = LowerExt(FN);
  const bool stream = ext == u"wav" || ext == u"wave" || ext == u"dff" || ext == u"dsf" ||
                      (ext == u"flac" && !TagEditorParams().ApeForFlac);
  return stream ? FN + StreamSuffix() : FN;
}

QString TTagManager::GetSidecarFileName(const QString& FN) {
  if (AddInfoStorage() == aiFileSubdir) {
    const QFileInfo fi(FN);
    return fi.path() + u'/' + QLatin1String(kInfoSidecarExt) + u'/' + fi.fileName() + QLatin1String(kInfoSidecarExt);
  }
  return FN + QLatin1String(kInfoSidecarExt);
}

void TTagManager::PutAddInfoFields(TAPETag& tag, const TPlaylistEntry& e) {
  for (const TTextKey& k : kTextKeys) tag.EditField(k.Key, (e.Ext().*k.Field).toUtf8());
  for (const TIntKey& k : kIntKeys) tag.EditField(k.Key, int(e.*k.Field));
  tag.EditField(kLevelKey, e.Level);
  tag.EditField(kDisableSongKey, e.DisableSong ? 1 : 0);
  for (int i = 1; i <= kKVFieldCount; ++i) tag.EditField(KVFieldKey(i), e.Ext().KVField[i].toUtf8());
}

void TTagManager::DeleteAddInfoFields(TAPETag& tag) {
  for (const TTextKey& k : kTextKeys) tag.DeleteField(k.Key);
  for (const TIntKey& k : kIntKeys) tag.DeleteField(k.Key);
  tag.DeleteField(kLevelKey);
  tag.DeleteField(kDisableSongKey);
  for (int i = 1; i <= kKVFieldCount; ++i) tag.DeleteField(KVFieldKey(i));
  tag.DeleteField(kLegacyLengthKey);
}

bool TTagManager::FlacMovePending(const QString& FN, const QString& streamRuleName) {
  return LowerExt(FN) == u"flac" && IsStreamName(streamRuleName) &&
         !TXattrByteStore(FN, QLatin1String(kInfoStreamName)).Exists();
}

void TTagManager::LogAddInfoReadError(const QString& fileName, const QString& errorText) {
  const QString line =
      QStringLiteral("Unable to read additional track information. Error: %1 File name: %2").arg(errorText, fileName);
  qWarning("%s", qUtf8Printable(line));
  TagLog(line);
}

void TTagManager::ReportAddInfoError(const QString& fileName, const QString& errorText) {
  if (FAddInfoErrorFlag.exchange(true)) return;
  ReportError(QStringLiteral("Unable to store additional track information. Error: %1 File name: %2")
                  .arg(errorText, fileName));
}

bool TTagManager::ReadAddInfoAPE(const QString& fileName, TPlaylistEntry& Entry) {
  bool found = false;
  return ReadAddInfoAPE(fileName, Entry, found);
}

bool TTagManager::ReadAddInfoAPE(const QString& fileName, TPlaylistEntry& Entry, bool& found) {
  found = false;
  const QString target = GetAddInfoStreamName(fileName);
  TAPETag tag;
  bool moving = false;
  // The move writes the file: another program's write must not come
  // between its read of the tag and its cut. A read does not wait for it:
  // held, the move is left to a later read.
  std::optional<TTrackWriteLock> moveLock;
  if (FlacMovePending(fileName, target)) {
    moveLock.emplace(fileName, 0);
    TFileByteStore file(fileName);
    if (!tag.ReadFromStore(file)) {
      // Nothing is moved out of a tag that did not read cleanly.
      LogAddInfoReadError(fileName, tag.LastError());
      return false;
    }
    moving = tag.Exists();
  }
  if (!moving && !tag.ReadFromStore(*InfoStore(target))) {
    LogAddInfoReadError(target, tag.LastError());
    return false;
  }
  ReadFields(tag, Entry);
  found = HasInfoFields(tag);
  if (!moving || !moveLock->Ok()) return true;

  TAPETag streamTag;
  PutAddInfoFields(streamTag, Entry);
  TXattrByteStore stream(fileName, QLatin1String(kInfoStreamName));
  if (!streamTag.WriteToStore(stream)) {
    // The in-file tag stays the only copy; an empty stream left behind
    // would hide it from the next read.
    (void)stream.Remove();
    LogAddInfoReadError(target, streamTag.LastError());
    return false;
  }
  TFileByteStore file(fileName);
  (void)TAPETag().RemoveTagFromStore(file);
  return true;
}

bool TTagManager::WriteAddInfoAPE(const QString& fileName, const TPlaylistEntry& Entry, bool WithBaseName) {
  TAPETag tag;
  std::unique_ptr<TByteStore> store = InfoStore(fileName);
  // The other items of an existing tag must survive, so nothing is written
  // over a tag that could not be read.
  if (!tag.ReadFromStore(*store)) {
    ReportAddInfoError(fileName, tag.LastError().isEmpty() ? QStringLiteral("The existing tag cannot be read.")
                                                           : tag.LastError());
    return false;
  }
  PutAddInfoFields(tag, Entry);
  if (WithBaseName) {
    const QString sidecar = QFileInfo(fileName).fileName();
    tag.EditField(kBaseNameKey, sidecar.chopped(qsizetype(qstrlen(kInfoSidecarExt))).toLower().toUtf8());
  }
  if (tag.WriteToStore(*store)) return true;
  ReportAddInfoError(fileName, tag.LastError());
  return false;
}

bool TTagManager::ReadAddInfo(const QString& FN, TPlaylistEntry& Entry, bool ForceDatabase, int64_t TrackId) {
  if (IsLineIn(FN)) return false;
  TdmSQLite* db = dmSQLite.load();
  const TAddInfoStorageType kind = AddInfoStorage();
  if (ForceDatabase || kind == aiSQLite || kind == aiMySQL) {
    bool valid = false;
    return db && db->GetTrackParams(TrackId, Entry, valid);
  }
  bool ok = false;
  bool found = false;
  if (kind == aiAPE) {
    if (IsVideoFile(FN)) return false;
    ok = ReadAddInfoAPE(FN, Entry, found);
  } else if (kind == aiFile || kind == aiFileSubdir) {
    ok = ReadAddInfoAPE(GetSidecarFileName(FN), Entry, found);
  }
  if (!ok || !db) return ok;
  if (!found) {
    // A file without information whose row holds some lost it (a write cut
    // short, a copy without the stream, a sidecar gone): the row is the one
    // copy left, so it is read instead of being overwritten with defaults.
    bool valid = false;
    TPlaylistEntry stored = Entry;
    if (db->GetTrackParams(TrackId, stored, valid) && valid) {
      Entry = std::move(stored);
      return true;
    }
  }
  (void)db->SetTrackParams(TrackId, Entry);
  return true;
}

void TTagManager::WriteAddInfo(const QString& FN, const TPlaylistEntry& Entry, bool& Written, int64_t TrackId,
                               bool* overtaken) {
  Written = false;
  if (IsLineIn(FN) || !QFileInfo(FN).isFile()) return;
  const TAddInfoStorageType kind = AddInfoStorage();
  bool fileOk = true;
  QString place;
  if (kind == aiAPE && !IsVideoFile(FN)) {
    place = FN;
    fileOk = WriteAddInfoAPE(GetAddInfoStreamName(FN), Entry, false);
  } else if (kind == aiFile || kind == aiFileSubdir) {
    const QString sidecar = GetSidecarFileName(FN);
    if (kind == aiFileSubdir) QDir().mkpath(QFileInfo(sidecar).path());  // a failure shows at the write
    place = sidecar;
    fileOk = WriteAddInfoAPE(sidecar, Entry, true);
  }
  // The database copy follows the file: a copy of values the file never
  // took would be taken for them, and put back over the file's by the next
  // write of the row.
  if (!fileOk) return;
  TdmSQLite* db = dmSQLite.load();
  using TFollow = TTrackWriteLock::TFollow;
  const TFollow follow = place.isEmpty() ? TFollow::Same : TTrackWriteLock::Follow(FN);
  if (overtaken && follow == TFollow::Overtaken) *overtaken = true;
  if (follow != TFollow::Same) {
    // In a new file another writer may have been and gone before it was
    // held here: the row takes the information the file holds.
    TPlaylistEntry now = Entry;
    Written = ReadAddInfoAPE(place, now) && db && FileStep("cache") == 0 && db->SetTrackParams(TrackId, now);
    return;
  }
  Written = db && FileStep("cache") == 0 && db->SetTrackParams(TrackId, Entry);
}

void TTagManager::DeleteAddInfo(const QString& FN, bool& Deleted) {
  Deleted = false;
  if (IsLineIn(FN)) return;
  TdmSQLite* db = dmSQLite.load();
  switch (AddInfoStorage()) {
    case aiAPE:
      if (!IsVideoFile(FN)) {
        const QString streamRule = GetAddInfoStreamName(FN);
        // Information still in a FLAC file's own tag is removed there: the
        // next read would move it into the stream again.
        const QString target = FlacMovePending(FN, streamRule) ? FN : streamRule;
        std::unique_ptr<TByteStore> store = InfoStore(target);
        TAPETag tag;
        if (tag.ReadFromStore(*store)) {
          const qsizetype before = tag.Fields().size();
          DeleteAddInfoFields(tag);
          // Untouched tags are not rewritten: a file without information
          // would otherwise gain an empty tag.
          Deleted = tag.Fields().size() == before || tag.WriteToStore(*store);
          if (!Deleted) ReportAddInfoError(target, tag.LastError());
        } else if (QFileInfo(FN).isFile()) {
          ReportAddInfoError(target, tag.LastError());
        }
      }
      if (db) (void)db->DelTrackParams(FN);
      break;
    case aiSQLite:
    case aiMySQL:
      Deleted = db && db->DelTrackParams(FN);
      break;
    case aiFile:
    case aiFileSubdir:
      QFile::remove(GetSidecarFileName(FN));
      if (db) (void)db->DelTrackParams(FN);
      break;
    case aiNotSet:
      break;
  }
}

void CleanupMetadataFiles(const QString& folder) {
  TFolderNames names;
  CleanupFolder(folder, names);
}
