#include "cb_addtracks.h"

#include <QDateTime>
#include <QFileInfo>
#include <mutex>

#include "audio/m3u_playlist.h"
#include "foundation/hx_regularfile.h"
#include "foundation/hx_utils.h"
#include "legacy_database.h"
#include "foundation/kv_utils.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"

using namespace Qt::StringLiterals;

namespace {

const TExtList& CommandExtList() {
  static const TExtList list({u"cmd"_s});
  return list;
}

/// The current local time as stored; formatted once a second, as a folder
/// adds hundreds of files in one.
QString NowText() {
  thread_local qint64 second = -1;
  thread_local QString text;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  if (now != second) {
    text = DateTimeToStoredString(NowDateTime());
    second = now;
  }
  return text;
}

}  // namespace

bool AddAllowed(const QString& fileName, const TAddTrackRules& rules) {
  const bool video = IsVideoFile(fileName);
  bool allowed = true;
  if (!rules.IncludeAudio) allowed = video;
  if (!rules.IncludeVideo && video) allowed = false;
  return allowed && IsPlayableFile(fileName);
}

void LogAddFailure(const QString& fileName, const QString& reason) {
  qWarning("Cratebook: unable to add %s: %s", qUtf8Printable(fileName), qUtf8Printable(reason));
}

TAddTrackResult AddTrackFile(const QString& fileName, int64_t trackId, int libraryId, const TAddTrackRules& rules) {
  TAddTrackResult result;
  const auto fail = [&](const QString& reason) {
    result.Reason = reason;
    LogAddFailure(fileName, reason);
    return result;
  };
  if (!AddAllowed(fileName, rules))
    return fail(IsPlayableFile(fileName) ? u"the file type is excluded by the settings"_s
                                         : u"not a playable file type"_s);
  if (libraryId == -1) return fail(u"no library is open"_s);
  TdmSQLite* db = dmSQLite.load();
  if (!db) return fail(u"no track database"_s);
  // Checked before any row is made, so a file gone since it was listed
  // leaves nothing behind.
  if (const QString why = CheckReadableFile(fileName); !why.isEmpty()) return fail(why);

  // The tag lock comes before the database lock, as everywhere; the batch
  // makes the file's rows one commit.
  std::lock_guard tagLock(TagEditLock());
  TdmSQLite::TBatch batch(db, u"AddTrack"_s, false);

  // The read makes the id when none is given: it then knows the row is new
  // and has nothing to look up for it.
  TPlaylistEntry entry;
  entry.Filename = fileName;
  TTagEditResult read = ReadEntryInfo(entry, kReadTagsAndInfo, nullptr, trackId);
  // A file that went while it was read reads as no file at all: that, not
  // what the read then lacked, is why it is not added. Empty while it is there.
  const auto goneReason = [&] {
    const QString why = CheckReadableFile(fileName);
    return why.isEmpty() || QFileInfo::exists(fileName) ? why : u"the file was removed while it was read"_s;
  };
  // Asked before the shared key below makes a row for a file that is gone.
  if (entry.TrackId == -1)
    if (const QString gone = goneReason(); !gone.isEmpty()) return fail(gone);
  if (entry.TrackId == -1 && trackId == -1) {
    // The key ignores case, as the host's does: of two files whose names
    // differ only in case the first to be added has the row, the other none.
    QString holder;
    const int64_t shared = db->SharedKeyTrackId(fileName, holder);
    if (!holder.isEmpty())
      return fail(u"another file whose name differs only in case already has this track's row: %1"_s.arg(holder));
    if (shared != -1) {
      entry = TPlaylistEntry();
      entry.Filename = fileName;
      read = ReadEntryInfo(entry, kReadTagsAndInfo, nullptr, shared);
    }
  }
  const int64_t id = entry.TrackId;
  if (id == -1) {
    const QString gone = goneReason();
    return fail(gone.isEmpty() ? u"the track database gave no track id"_s : gone);
  }

  if (!read.testFlag(trLength)) {
    int64_t cached = 0;
    int lengthMs = 0, bitrate = 0, sampleRate = 0, channels = 0;
    if (DurationCacheGet(fileName, cached, id)) {
      // The tag read timed the file and cached the length.
      entry.Duration = static_cast<int32_t>(std::min<int64_t>(cached, INT32_MAX));
    } else if (TagLibReadAudioProperties(fileName, lengthMs, bitrate, sampleRate, channels) == 0 && lengthMs > 0) {
      // The tag library's header figure is enough and costs no decoder; the
      // media helper measures what it cannot tell.
      entry.Duration = lengthMs;
      DurationCacheSet(fileName, lengthMs, id);
    } else {
      entry.Duration = static_cast<int32_t>(std::min<int64_t>(GetMediaDuration(fileName, id), INT32_MAX));
    }
  }
  const bool audio = !IsVideoFile(fileName) && !IsExtInList(fileName, CommandExtList());
  if (audio && entry.Duration <= 0) {
    const QString gone = goneReason();
    return fail(gone.isEmpty() ? u"no audio could be read from the file"_s : gone);
  }

  bool changed = false;
  if (read.testFlag(trAdd)) {
    TPlaylistEntryExt& ext = entry.ExtW();
    if (ext.DateAdded.trimmed().isEmpty()) {
      ext.DateAdded = NowText();
      changed = true;
    }
    if (ext.BPM.trimmed().isEmpty() && !ext.BPM_Tag.trimmed().isEmpty()) {
      const QString bpm = NormalizeBPMText(ext.BPM_Tag);
      if (bpm != ext.BPM) {
        ext.BPM = bpm;
        changed = true;
      }
    }
  }
  // Information kept in the database goes with the library row's insert;
  // elsewhere it is written where it lives.
  const TAddInfoStorageType storage = AddInfoStorage();
  const bool infoInDatabase = storage == aiSQLite || storage == aiMySQL;
  if (changed && !infoInDatabase) (void)WriteEntryInfo(entry, kWriteInfoOnly, id);
  const bool inserted = changed && infoInDatabase ? db->LibraryAddTrack(libraryId, id, fileName, entry)
                                                  : db->LibraryAddTrack(libraryId, id, fileName);
  if (!inserted) return fail(u"the library did not take the track"_s);
  if (!batch.Commit()) return fail(u"the track database did not commit"_s);
  result.Added = true;
  return result;
}

QString AddedTitle(int added, int failed) {
  const QString text = failed > 0 ? u"unable to add: %1"_s.arg(failed) : QString();
  return u"Added: %1 %2"_s.arg(added).arg(text);
}

QString ProcessedTitle(int done, int count) { return u"Processed: %1 of %2"_s.arg(done).arg(count); }

QString StripFolderWildcard(const QString& folderText) {
  return folderText.endsWith(u'*') ? folderText.chopped(1) : folderText;
}

QString LastDirOf(const QString& folderText) {
  const qsizetype slash = folderText.lastIndexOf(u'/');
  return slash < 0 ? QString() : folderText.left(slash + 1);
}

QString ImportFileSizeError(const QString& fileName) {
  if (QFileInfo(fileName).suffix().toLower() != u"xml"_s) return QString();
  return LegacyXmlSizeError(fileName);
}

bool LoadImportFile(const QString& fileName, QStringList& fileNames, QString& error,
                    const std::atomic<bool>* stop) {
  fileNames.clear();
  error.clear();
  if (QFileInfo(fileName).suffix().toLower() == u"xml"_s)
    return LoadLegacyXmlDatabase(fileName, fileNames, error, stop);
  TPlaylistEntryArr entries;
  const int code = LoadPlaylistFile(fileName, entries);
  if (code != prOK) {
    error = u"playlist read error %1"_s.arg(code);
    return false;
  }
  fileNames.reserve(entries.size());
  for (const TPlaylistEntry& e : entries) fileNames.append(e.Filename);
  return true;
}

