#include "store/TagEdit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <algorithm>
#include <optional>

#include "foundation/hx_msgbox.h"
#include "foundation/hx_regularfile.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"
#include "platform/file_replace.h"
#include "platform/track_lock.h"
#include "store/APETag.h"
#include "store/ID3v1.h"
#include "store/db_sqlite.h"
#include "store/tag_artwork.h"

// The read and write workers: the one door through which every program
// reads and writes a file's tags and per-track information. Both run under
// TagEditLock(); the tag library and the database take their own locks
// below it.

namespace {

using namespace Qt::StringLiterals;

/// How a file's tags are read and written, by its lower-case extension.
enum class TFileKind { None, TagLib, Ogg, APE, LineIn };

TFileKind FileKindOf(const QString& FN) {
  if (IsLineIn(FN)) return TFileKind::LineIn;
  static const QStringList kTagLib = {u"mp3"_s,  u"tta"_s, u"wav"_s, u"wave"_s, u"wma"_s,
                                      u"flac"_s, u"m4a"_s, u"m4b"_s, u"m4p"_s,  u"mp4"_s,
                                      u"dff"_s,  u"dsf"_s, u"opus"_s};
  static const QStringList kAPE = {u"ape"_s, u"mpc"_s, u"mp+"_s, u"mpp"_s};
  const QString ext = QFileInfo(FN).suffix().toLower();
  if (ext.isEmpty()) return TFileKind::None;
  if (kTagLib.contains(ext)) return TFileKind::TagLib;
  if (ext == u"ogg"_s) return TFileKind::Ogg;
  if (kAPE.contains(ext)) return TFileKind::APE;
  return TFileKind::None;
}

/// The "line.in", "line2.in" or "line3.in" file in FN's folder that holds
/// the display tags of a line-input item.
QString LineInTagFile(const QString& FN) {
  static const char16_t* const kNames[] = {u"line.in", u"line2.in", u"line3.in"};
  const int index = GetLineInIndex(FN);
  // The same separators as the item-kind test that found the line input.
  const qsizetype slash = std::max(FN.lastIndexOf(u'/'), FN.lastIndexOf(u'\\'));
  return FN.left(slash + 1) + QString::fromUtf16(kNames[index > 0 ? index - 1 : 0]);
}

/// The file whose lock stands for FN's: a line input's tags live in its folder's file.
std::string TrackLockName(const QString& FN, TFileKind kind) {
  return QFile::encodeName(kind == TFileKind::LineIn ? LineInTagFile(FN) : FN).toStdString();
}

std::optional<timespec> FileModifiedTime(const QString& FN) {
  struct stat st;
  if (::stat(QFile::encodeName(FN).constData(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

void SetFileModifiedTime(const QString& FN, const timespec& mtime) {
  // Exact to the nanosecond: the tag cache compares file times, and a
  // rounded time would make the cache look stale or the file look new.
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ::utimensat(AT_FDCWD, QFile::encodeName(FN).constData(), times, 0);
}

/// Whether FN is still the file before described, bytes and time alike as
/// far as its status tells.
bool SameFile(const QString& FN, const std::optional<struct stat>& before) {
  struct stat st;
  if (!before || ::stat(QFile::encodeName(FN).constData(), &st) != 0) return false;
  return st.st_dev == before->st_dev && st.st_ino == before->st_ino && st.st_size == before->st_size &&
         st.st_mtim.tv_sec == before->st_mtim.tv_sec && st.st_mtim.tv_nsec == before->st_mtim.tv_nsec;
}

std::optional<struct stat> FileStatus(const QString& FN) {
  struct stat st;
  if (::stat(QFile::encodeName(FN).constData(), &st) != 0) return std::nullopt;
  return st;
}

/// A folder, FIFO, device or socket in the track's place, links followed.
bool IsNotRegularFile(const QString& FN) {
  const int e = CheckRegularOrMissing(FN);
  return e == EISDIR || e == kErrNotRegularFile;
}

/// Whether read holds the tags TTagManager::WriteTags writes of written.
bool SameWrittenTags(const TPlaylistEntry& read, const TPlaylistEntry& written) {
  // The reads trim what the writes keep.
  const auto same = [](const QString& a, const QString& b) { return a.trimmed() == b.trimmed(); };
  const TPlaylistEntryExt& r = read.Ext();
  const TPlaylistEntryExt& w = written.Ext();
  return same(read.Title, written.Title) && same(read.Artist, written.Artist) && same(read.Album, written.Album) &&
         same(read.Genre, written.Genre) && same(read.Comment, written.Comment) && same(read.Year, written.Year) &&
         same(r.TrackNumber, w.TrackNumber) && same(r.Publisher, w.Publisher) &&
         same(r.AlbumArtist, w.AlbumArtist) && same(r.Composer, w.Composer) && same(r.Copyright, w.Copyright);
}

void LogArtwork(QIODevice* Stream) {
  if (!TagLoggingEnabled()) return;
  TagLog(QString::asprintf("Artwork PS: %p SZ: %d", static_cast<void*>(Stream), int(Stream->size())));
}

/// The length the tag library tells from the headers of the file its last
/// read opened (so no second open); 0 when it cannot tell.
int32_t TagLibLengthMs(const QString& FN) {
  int length = 0, bitrate = 0, sampleRate = 0, channels = 0;
  return TagLibReadAudioProperties(FN, length, bitrate, sampleRate, channels) == 0 ? std::max(0, length) : 0;
}

/// Appends bytes to the end of Stream, whatever its position.
void AppendToStream(QIODevice& Stream, const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxArtworkBytes) return;
  if (!Stream.isSequential()) Stream.seek(Stream.size());
  Stream.write(bytes);
}

TTagEditResult ReadWorker(const QString& FN, TPlaylistEntry& Entry, QIODevice* Stream, uint8_t Flags,
                          int64_t TrackId) {
  CheckAdditionalInfoStorage();
  std::lock_guard lock(TagEditLock());
  TTagEditResult result;
  if (!(Flags & kReadKeepEntry)) Entry.Reset();
  Entry.Filename = FN;

  const TFileKind kind = FileKindOf(FN);
  // No write of ours is half done while the file is read; a read that
  // could not wait for one shows and caches nothing. Taken before the
  // transaction: a writer holding the track may be waiting for the database.
  TTrackLock trackLock;
  struct stat held {};
  const TTrackLockResult taken = trackLock.Take(TrackLockName(FN, kind), lkShared, kTrackReadLockWaitMs, nullptr, &held);
  if (taken == lrBusy) {
    const QString text = QString::fromStdString(TrackBusyReadText(FN.toStdString(), kTrackReadLockWaitMs));
    TagLog(text);
    qWarning("%s", qUtf8Printable(text));
    return result | trBusy;
  }
  // One stat serves the file test and both cache calls.
  std::optional<TDateTime> fileTime;
  if (!SkipCacheValidation() && kind != TFileKind::LineIn) {
    TDateTime writeTime = 0;
    bool isFile = false;
    if (taken == lrTaken) {
      // The take looked at the file once it held it.
      writeTime = FileWriteTimeOf(held.st_mtim);
      isFile = true;
    } else if (!GetFileWriteTime(FN, writeTime, isFile)) {
      return result;
    }
    if (!isFile) return result;
    fileTime = writeTime;
  }

  TdmSQLite* db = dmSQLite.load();
  // One transaction for the id, cache and information calls below. With a
  // known id and no information to read only the cache ops would run, and
  // those never wait for the lock.
  const bool readsInfo = Flags & (kReadTagsAndInfo | kReadInfoOnly);
  TdmSQLite::TBatch batch(db, u"ReadTrackInfo"_s, TrackId != -1 && !readsInfo);
  TTagManager& manager = TagManager();
  // A row this read made has no cache row and holds no information yet.
  bool fresh = false;
  Entry.TrackId = TrackId != -1 ? TrackId : manager.LookupTrackId(FN, fresh);

  if (!(Flags & kReadInfoOnly)) {
    bool fromCache = false;
    if (db && !Stream && !fresh) {
      // Only the kinds whose tags the cache stands in for take cached tags;
      // for the others a cached length is all that counts.
      const bool cachedKind = kind == TFileKind::TagLib || kind == TFileKind::Ogg || kind == TFileKind::APE;
      TPlaylistEntry scratch;
      TPlaylistEntry& target = cachedKind ? Entry : scratch;
      const TCacheItem cached = db->CacheGet(FN, Entry.TrackId, target, fileTime);
      fromCache = cachedKind && cached.testFlag(crTag);
      if (cached.testFlag(crLength)) {
        Entry.Duration = target.Duration;
        result |= trLength;
      }
    }
    bool good = false;
    switch (kind) {
      case TFileKind::TagLib:
      case TFileKind::Ogg:
        good = fromCache || manager.ReadTags(&TTagLibTagger::Create, Entry, Stream);
        break;
      case TFileKind::APE:
        good = fromCache || ReadAPETags(FN, Entry, Stream);
        break;
      case TFileKind::LineIn: {
        TID3v1Tag tag;
        good = ReadID3v1(LineInTagFile(FN), tag);
        if (good) ID3v1ToEntry(tag, Entry);
        break;
      }
      case TFileKind::None:
        break;
    }
    if (good) result |= trTag;
    if (db && good && !fromCache) {
      // The tag library's read has the headers at hand: the length it
      // tells goes into the same cache write, so measuring the file later
      // finds it there. Video files are timed by the media helper.
      const bool timed = (kind == TFileKind::TagLib || kind == TFileKind::Ogg) && !result.testFlag(trLength) &&
                         !IsVideoFile(FN);
      const int32_t length = timed ? TagLibLengthMs(FN) : 0;
      if (length > 0) {
        db->CacheSetTagsAndLength(FN, Entry.TrackId, Entry, length, fileTime);
        if (Flags & kReadTakeLength) {
          Entry.Duration = length;
          result |= trLength;
        }
      } else
        db->CacheSet(FN, Entry.TrackId, Entry, crTag, fileTime);
    }
  }

  if (readsInfo) {
    const TAddInfoStorageType storage = AddInfoStorage();
    const bool fromDatabase = (Flags & kReadInfoFromDatabase) || storage == aiSQLite || storage == aiMySQL;
    // A new row holds no information: the database read would find none
    // and still count as done.
    if (fresh && fromDatabase && !IsLineIn(FN))
      result |= trAdd;
    else if (manager.ReadAddInfo(FN, Entry, Flags & kReadInfoFromDatabase, Entry.TrackId))
      result |= trAdd;
  }
  // An id made inside a transaction that did not commit exists nowhere.
  if (!batch.Commit() && TrackId == -1) Entry.TrackId = -1;

  // After the commit: a folder's pictures are files too, and the database
  // need not wait for them.
  if (Stream) {
    LogArtwork(Stream);
    if (Stream->size() == 0 && !IsURL(FN)) {
      const TTagEditorParams params = TagEditorParams();
      TArtworkSource source;
      source.NoCoverFN = params.NoCoverFN;
      source.ReadCoverFromFolder = params.ReadCoverFromFolder;
      if (TagLoggingEnabled()) source.Log = TagLog;
      LoadArtworkFromFolder(FN, *Stream, source);
    }
  }
  return result;
}

// The last write's reason on each thread: a write runs on its caller's.
thread_local QString gLastTagWriteError;

TTagEditResult WriteWorker(const QString& FN, const TPlaylistEntry& Entry, uint8_t Flags, int64_t TrackId) {
  gLastTagWriteError.clear();
  CheckAdditionalInfoStorage();
  TTagEditResult result;
  bool supported = false;
  bool saved = false;
  QString saveError;
  {
    std::lock_guard lock(TagEditLock());
    const TFileKind kind = FileKindOf(FN);
    supported = CanWriteTags(FN);
    // Before anything of the file is read: another program's write of the
    // same track ends, rows and all, before this one starts.
    const QString place = kind == TFileKind::LineIn ? LineInTagFile(FN) : FN;
    const TTrackWriteLock trackLock(place);
    if (!trackLock.Ok() || IsNotRegularFile(place)) {
      saveError = trackLock.Ok() ? u"Cannot write \"%1\": not a regular file"_s.arg(place) : trackLock.Error();
      TagLog(saveError);
      qWarning("%s", qUtf8Printable(saveError));
      if (Flags & (kWriteTagsAndInfo | kWriteInfoOnly | kWriteRemoveInfo))
        TagManager().ReportAddInfoError(FN, saveError);
    } else {
      const bool keepTime = TagEditorParams().KeepModifiedTime;
      const std::optional<timespec> mtime = keepTime ? FileModifiedTime(FN) : std::nullopt;
      TTagManager& manager = TagManager();
      const int64_t trackId = TrackId != -1 ? TrackId : manager.LookupTrackId(FN);
      bool overtaken = false;
      TPlaylistEntry stored;  // what the cache row takes
      bool haveStored = false;

      if (!(Flags & (kWriteInfoOnly | kWriteRemoveInfo))) {
        if (kind == TFileKind::TagLib || kind == TFileKind::Ogg) {
          // Before the file changes: the library may replace it, and a crash
          // before the new tags are cached must not leave the old ones
          // current (the host reads the same table). No mark, no write.
          TdmSQLite* db = dmSQLite.load();
          TCacheTagsMark mark;
          const std::optional<struct stat> before = FileStatus(FN);
          if (!db || db->CacheMarkTagsStale(FN, trackId, &mark))
            saved = manager.WriteTags(FN, &TTagLibTagger::Create, Entry, &saveError);
          else
            saveError = u"The tag cache of the track database cannot be updated, so the file was not written."_s;
          if (saved) {
            const TTrackWriteLock::TFollow follow = TTrackWriteLock::Follow(FN);
            overtaken = follow == TTrackWriteLock::TFollow::Overtaken;
            // In a new file another writer may have been and gone before it
            // was held here: the row takes the tags the file holds.
            if (follow != TTrackWriteLock::TFollow::Same) {
              stored.Filename = FN;
              haveStored = manager.ReadTags(&TTagLibTagger::Create, stored, nullptr);
            } else {
              stored = Entry;
              haveStored = true;
            }
          } else if (db && SameFile(FN, before)) {
            // Not written and the file as it was: the row gets its tags
            // back, which the host shows meanwhile.
            db->CacheRestoreTags(mark);
          } else if (!SameFile(FN, before)) {
            // A write that failed after the file changed (its sync, and then
            // its undo, refused): the next open keeps whichever tags the
            // file holds whole, and the words and the row say which.
            TPlaylistEntry now;
            now.Filename = FN;
            if (manager.ReadTags(&TTagLibTagger::Create, now, nullptr)) {
              const bool isNew = SameWrittenTags(now, Entry);
              saveError += isNew ? u"; the file holds the new tags"_s : u"; the file holds its old tags"_s;
              if (db && FileStep("cache") == 0) db->CacheSet(FN, trackId, now, crTag);
            }
          }
        } else if (kind == TFileKind::LineIn) {
          TID3v1Tag tag;
          EntryToID3v1(tag, Entry);
          saved = WriteID3v1(LineInTagFile(FN), tag, &saveError);
          stored = Entry;
          haveStored = saved;
        }
        if (saved) {
          // Without tags to store the row stays marked, and the next read fills it.
          if (TdmSQLite* db = dmSQLite.load(); db && haveStored && FileStep("cache") == 0)
            db->CacheSet(FN, trackId, stored, crTag);
          result |= trTag;
        }
      }

      bool done = false;
      if (Flags & kWriteRemoveInfo)
        manager.DeleteAddInfo(FN, done);
      else if (Flags & (kWriteTagsAndInfo | kWriteInfoOnly))
        manager.WriteAddInfo(FN, Entry, done, trackId, &overtaken);
      if (done) result |= trAdd;

      // The time of a file another program has written since is its own.
      if (mtime && !overtaken && (mtime->tv_sec != 0 || mtime->tv_nsec != 0) &&
          (saved || (result.testFlag(trAdd) && AddInfoStorage() == aiAPE)))
        SetFileModifiedTime(FN, *mtime);
    }
  }
  if (!saved && !(Flags & (kWriteInfoOnly | kWriteRemoveInfo))) gLastTagWriteError = saveError;
  // Shown after the lock is released: a box waits for the user, and every
  // loader thread would wait with it.
  if (Flags & kWriteShowError) {
    if (!supported)
      ShowErrorMessage(QStringLiteral("Saving tags for this type of file is not supported."));
    else if (!saved)
      ShowErrorMessage(QStringLiteral("An error occured while saving tag information.") +
                       (saveError.isEmpty() ? QString() : u'\n' + saveError));
  }
  return result;
}

}  // namespace

TTagEditResult ReadTrackInfo(const QString& FN, TPlaylistEntry& Entry, uint8_t Flags, QIODevice* Stream) {
  if (IsSpecialItem(FN) && !IsLineIn(FN)) {
    if (!(Flags & kReadKeepEntry)) Entry.Reset();
    Entry.Filename = FN;
    return {};
  }
  return ReadWorker(FN, Entry, Stream, Flags, -1);
}

TTagEditResult ReadEntryInfo(TPlaylistEntry& Entry, uint8_t Flags, QIODevice* Stream, int64_t TrackId) {
  const QString FN = Entry.Filename;  // the reset empties it
  return ReadWorker(FN, Entry, Stream, Flags, TrackId);
}

TTagEditResult WriteTrackInfo(const QString& FN, const TPlaylistEntry& Entry, uint8_t Flags) {
  return WriteWorker(FN, Entry, Flags, -1);
}

QString LastTagWriteError() { return gLastTagWriteError; }

TTagEditResult WriteEntryInfo(const TPlaylistEntry& Entry, uint8_t Flags, int64_t TrackId) {
  return WriteWorker(Entry.Filename, Entry, Flags, TrackId);
}

struct TTagReadRun::TState {
  std::unique_lock<std::recursive_mutex> TagLock{TagEditLock()};
  TdmSQLite::TBatch Batch{dmSQLite.load(), u"ReadTrackInfo"_s, true};
};

TTagReadRun::TTagReadRun() : F(std::make_unique<TState>()) {}

TTagReadRun::~TTagReadRun() { (void)End(); }

bool TTagReadRun::End() {
  if (!F) return true;
  const bool kept = F->Batch.Commit();
  F.reset();  // the batch's lock goes before the tag lock
  return kept;
}

bool CanWriteTags(const QString& FN) {
  const TFileKind kind = FileKindOf(FN);
  return kind == TFileKind::TagLib || kind == TFileKind::Ogg || kind == TFileKind::LineIn;
}

bool ReadAPETags(const QString& FN, TPlaylistEntry& Entry, QIODevice* Stream) {
  TAPETag tag;
  const bool ok = tag.ReadFromFile(FN);
  if (!tag.Exists()) return ok;
  auto text = [&tag](const char* name) { return QString::fromUtf8(tag.SeekField(name)); };
  Entry.Title = text("Title");
  Entry.Artist = text("Artist");
  Entry.Album = text("Album");
  Entry.Year = text("Year");
  Entry.Comment = text("Comment");
  Entry.Genre = text("Genre");
  TPlaylistEntryExt ext = Entry.Ext();
  ext.ReplayGain_T = text("REPLAYGAIN_TRACK_GAIN");
  ext.ReplayGain_A = text("REPLAYGAIN_ALBUM_GAIN");
  Entry.SetExt(std::move(ext));
  if (Stream) {
    // The value starts with a description ended by a zero byte; without
    // one the value is not a picture.
    const QByteArray cover = tag.SeekField("Cover Art (Front)");
    const qsizetype zero = cover.indexOf('\0');
    if (zero >= 0 && zero + 1 < cover.size()) {
      Stream->seek(0);
      Stream->write(cover.constData() + zero + 1, cover.size() - zero - 1);
    }
  }
  return ok;
}

// ---- TTagManager: tags ----

bool TTagManager::ReadTags(TTaggerClass taggerClass, TPlaylistEntry& Entry, QIODevice* Stream) {
  const std::unique_ptr<TTagger> tagger = taggerClass();
  tagger->NeedPicture = Stream != nullptr;
  const bool ok = tagger->ReadFromFile(Entry.Filename);
  if (!tagger->Exists()) return ok;
  Entry.Title = tagger->Title.trimmed();
  Entry.Artist = tagger->Artist.trimmed();
  Entry.Album = tagger->Album.trimmed();
  Entry.Year = tagger->Year.trimmed();
  Entry.Genre = tagger->Genre.trimmed();
  // As stored: a comment's closing line break is part of it, and a write of
  // the entry puts it back. Lists trim it for showing.
  Entry.Comment = tagger->Comment;
  TPlaylistEntryExt ext = Entry.Ext();
  ext.TrackNumber = tagger->TrackNumber;
  ext.Publisher = tagger->Publisher;
  ext.AlbumArtist = tagger->AlbumArtist;
  ext.Lyrics = tagger->Lyrics;
  ext.Composer = tagger->Composer;
  ext.Copyright = tagger->Copyright;
  ext.BPM_Tag = tagger->BPM;
  ext.ReplayGain_T = tagger->ReplayGain_T;
  ext.ReplayGain_A = tagger->ReplayGain_A;
  Entry.SetExt(std::move(ext));
  if (Stream && tagger->Picture()) AppendToStream(*Stream, tagger->Picture()->data());
  return ok;
}

bool TTagManager::WriteTags(const QString& FN, TTaggerClass taggerClass, const TPlaylistEntry& Entry,
                            QString* error) {
  const std::unique_ptr<TTagger> tagger = taggerClass();
  // Lyrics, BPM, replay gain and pictures have writers of their own.
  tagger->Title = Entry.Title;
  tagger->Artist = Entry.Artist;
  tagger->Genre = Entry.Genre;
  tagger->Comment = Entry.Comment;
  tagger->Album = Entry.Album;
  tagger->Year = Entry.Year;
  tagger->TrackNumber = Entry.Ext().TrackNumber;
  tagger->Publisher = Entry.Ext().Publisher;
  tagger->AlbumArtist = Entry.Ext().AlbumArtist;
  tagger->Composer = Entry.Ext().Composer;
  tagger->Copyright = Entry.Ext().Copyright;
  const bool saved = tagger->SaveToFile(FN);
  if (error) *error = tagger->SaveError;
  return saved;
}

int64_t TTagManager::LookupTrackId(const QString& FN) {
  bool created = false;
  return LookupTrackId(FN, created);
}

int64_t TTagManager::LookupTrackId(const QString& FN, bool& created) {
  created = false;
  TdmSQLite* db = dmSQLite.load();
  return db ? db->GetTrackId(FN, true, created) : -1;
}
