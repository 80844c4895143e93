#include "tagedit_apply.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"

namespace {

using namespace Qt::StringLiterals;

/// Multiple mode leaves a field whose text is empty.
void TakeText(const QString& value, bool multiple, QString& target) {
  if (!multiple || !value.isEmpty()) target = value;
}

bool WritePicture(const QString& fileName, const TArtworkChange& artwork) {
  const TTrackWriteLock lock(fileName);
  if (!lock.Ok()) return false;
  // The tag writes keep the file's time when asked to; the picture does too.
  struct stat before {};
  const QByteArray name = QFile::encodeName(fileName);
  const bool keepTime = TagEditorParams().KeepModifiedTime && ::stat(name.constData(), &before) == 0;
  TTagLibTagger tagger;
  bool ok = false;
  if (artwork.Bytes.isEmpty()) {
    ok = tagger.ClearArtwork(fileName);
  } else {
    QBuffer buffer;
    buffer.setData(artwork.Bytes);
    buffer.open(QIODevice::ReadOnly);
    tagger.SetPicture(&buffer);
    ok = tagger.SaveArtwork(fileName);
  }
  // The time of a file another program wrote since is its own.
  if (ok && TTrackWriteLock::Follow(fileName) != TTrackWriteLock::TFollow::Overtaken && keepTime) {
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ::utimensat(AT_FDCWD, name.constData(), times, 0);
  }
  return ok;
}

}  // namespace

void ApplyTagEditFields(const TTagEditFields& fields, bool multiple, TPlaylistEntry& target) {
  const TPlaylistEntry& e = fields.Entry;
  const TPlaylistEntryExt& x = e.Ext();
  TakeText(e.Title, multiple, target.Title);
  TakeText(e.Artist, multiple, target.Artist);
  TakeText(e.Album, multiple, target.Album);
  TakeText(e.Year, multiple, target.Year);
  TakeText(e.Comment, multiple, target.Comment);
  TakeText(e.Genre, multiple, target.Genre);
  if (fields.RatingClear)
    target.Rating = 0;
  else if (!multiple || e.Rating != 0)
    target.Rating = e.Rating;
  if (!multiple || e.Gender != 0) target.Gender = e.Gender;

  TPlaylistEntryExt ext = target.Ext();
  TakeText(x.Publisher, multiple, ext.Publisher);
  TakeText(x.AlbumArtist, multiple, ext.AlbumArtist);
  TakeText(x.Composer, multiple, ext.Composer);
  TakeText(x.Copyright, multiple, ext.Copyright);
  TakeText(x.TrackNumber, multiple, ext.TrackNumber);
  TakeText(x.Language, multiple, ext.Language);
  TakeText(x.StartDate, multiple, ext.StartDate);
  TakeText(x.EndDate, multiple, ext.EndDate);
  // Fields without an edit keep what the track holds, in both modes.
  for (int k = 1; k <= std::min(fields.CustomFieldCount, 5); ++k) TakeText(x.KVField[k], multiple, ext.KVField[k]);
  if (!fields.KeepIdentifier) ext.Identifier = x.Identifier;
  if (fields.TagsList) ext.TagsList = *fields.TagsList;
  if (fields.ClearPlayCount) {
    ext.LastPlayedHistory.clear();
    ext.DateLastPlayed.clear();
  }
  target.SetExt(std::move(ext));

  if (fields.PlayCount) target.PlayCount = *fields.PlayCount;
  if (fields.DisableSong) target.DisableSong = *fields.DisableSong;
  if (fields.ClearPlayCount) target.PlayCount = 0;
}

bool TagTextsDiffer(const TPlaylistEntry& a, const TPlaylistEntry& b) {
  const TPlaylistEntryExt& x = a.Ext();
  const TPlaylistEntryExt& y = b.Ext();
  return a.Title != b.Title || a.Artist != b.Artist || a.Album != b.Album || a.Year != b.Year ||
         a.Comment != b.Comment || a.Genre != b.Genre || x.TrackNumber != y.TrackNumber ||
         x.Publisher != y.Publisher || x.AlbumArtist != y.AlbumArtist || x.Composer != y.Composer ||
         x.Copyright != y.Copyright;
}

QString TagEditProgressTitle(int finished, int total) {
  const double percent = total > 0 ? finished * 100.0 / total : 0.0;
  return QString::asprintf("Processed: %d of %d (%.1f%%)", finished, total, percent);
}

QString DateFromCombos(int monthIndex, int dayIndex) {
  if (monthIndex == kMonthClearIndex) return u" "_s;
  if (monthIndex >= 1 && monthIndex <= 12 && dayIndex >= 1 && dayIndex <= DaysInMonth2000(monthIndex))
    return QString::asprintf("2000-%.2d-%.2d", monthIndex, dayIndex);
  return {};
}

void DateToCombos(const QString& date, int& monthIndex, int& dayIndex) {
  bool ok = false;
  monthIndex = date.mid(5, 2).toInt(&ok);
  if (!ok || monthIndex < 1 || monthIndex > 12) monthIndex = 0;
  dayIndex = date.mid(8, 2).toInt(&ok);
  if (!ok || dayIndex < 1 || dayIndex > DaysInMonth2000(monthIndex)) dayIndex = 0;
}

int DaysInMonth2000(int monthIndex) {
  return monthIndex >= 1 && monthIndex <= 12 ? QDate(2000, monthIndex, 1).daysInMonth() : 31;
}

TFileStamp FileStampOf(const QString& fileName) {
  const QFileInfo info(fileName);
  if (!info.exists()) return {};
  return {info.lastModified(), info.size()};
}

TTrackSaveResult SaveEditedTrack(const QString& fileName, const TTagEditFields& fields, bool multiple,
                                 const TArtworkChange& artwork, const std::optional<TFileStamp>& expected) {
  using enum TTrackSaveStatus;
  if (!QFileInfo(fileName).isFile()) return {Missing, u"The file does not exist."_s};
  const bool tagged = CanWriteTags(fileName);
  if (tagged || AddInfoStorage() == aiAPE) {
    // The owner's write bit is the file's read-only mark; it holds for an
    // administrator too, who could write the file anyway.
    if (!(QFileInfo(fileName).permissions() & QFileDevice::WriteOwner))
      return {NotWritable, u"The file is read-only."_s};
    // Asking the system gives the reason (permissions, a read-only mount)
    // that a failed tag write would not.
    QFile probe(fileName);
    if (!probe.open(QIODevice::ReadWrite)) return {NotWritable, probe.errorString()};
  }
  // The track's lock keeps other programs out from the check of the stamp
  // to the picture, and is had before the database is held.
  const TTrackWriteLock lock(fileName);
  if (!lock.Ok()) return {Busy, lock.Error()};
  if (expected && FileStampOf(fileName) != *expected)
    return {Changed, u"Another program changed the file after it was opened here."_s};

  {
    // One database transaction for the read and both writes: one commit a
    // track. The tag lock comes first, as every tag worker takes it.
    std::lock_guard tagLock(TagEditLock());
    TdmSQLite::TBatch batch(dmSQLite.load(), u"SaveEditedTrack"_s, false);
    TPlaylistEntry fresh;
    const TTagEditResult read = ReadTrackInfo(fileName, fresh, kReadTagsAndInfo);
    if (tagged && !read.testFlag(trTag)) return {ReadFailed, u"Its tags cannot be read."_s};
    // Without the stored information the write would put defaults over
    // every field the editor does not change. The database copy stands in
    // where the storage itself keeps none (video files in the file's tag).
    if (!read.testFlag(trAdd) &&
        !ReadTrackInfo(fileName, fresh, kReadInfoOnly | kReadInfoFromDatabase | kReadKeepEntry).testFlag(trAdd))
      return {ReadFailed, u"Its track information cannot be read."_s};

    TPlaylistEntry edited = fresh;
    ApplyTagEditFields(fields, multiple, edited);

    const bool writeTags = tagged && TagTextsDiffer(fresh, edited);
    if (writeTags && !WriteTrackInfo(fileName, edited, kWriteTags).testFlag(trTag))
      return {TagsFailed, u"Its tags could not be saved."_s};
    bool infoSaved = true;
    if (fields.RemoveInfo) {
      // Removing reports nothing for sidecar storage, so there is no failure to see.
      (void)WriteTrackInfo(fileName, edited, kWriteRemoveInfo);
    } else {
      infoSaved = WriteTrackInfo(fileName, edited, kWriteInfoOnly).testFlag(trAdd);
    }
    if (!batch.Commit()) infoSaved = false;
    if (!infoSaved) {
      if (writeTags) (void)WriteTrackInfo(fileName, fresh, kWriteTags);
      return {InfoFailed, u"Its track information could not be saved; its tags were left as they were."_s};
    }
  }
  if (artwork.Modified && tagged && !WritePicture(fileName, artwork))
    return {ArtworkFailed, u"Its picture could not be saved."_s};
  return {};
}
