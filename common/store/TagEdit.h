#pragma once

#include <QFlags>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/BaseType.h"
#include "store/Tagger.h"

class QIODevice;
class TAPETag;

// ---- Start-up parameters ----

/// Where the track database is and how the store treats it; filled by
/// InitTrackDatabase from the system settings. Passed by value.
struct TDatabaseParams {
  QString Host;       // MySQL server
  QString User;
  QString Pass;       // kept in memory only, never logged
  QString Database;   // MySQL database name
  QString DBPath;     // SQLite file (tracks.db)
  QString UsrDir;     // the data folder, ending with a separator
  bool SkipCacheValidation = false;
  bool SQLiteIgnoreAccents = false;

  /// Empties Host, User, Pass, Database and DBPath.
  void Init();
};

/// How the tag editing treats artwork, FLAC files and file times.
struct TTagEditorParams {
  QString NoCoverFN;               // picture used when a track has none
  bool ApeForFlac = false;         // per-track information inside .flac files, not in their stream
  bool ReadCoverFromFolder = false;
  bool KeepModifiedTime = false;   // tag writes keep the file's modification time

  static TTagEditorParams Create(const QString& ANoCoverFN, bool AApeForFlac, bool AReadCoverFromFolder,
                                 bool AKeepModifiedTime);
};

// ---- Results and flags of the track reads and writes ----

enum TTagEditResultPart : int {
  trTag = 1,     // tags read or written
  trAdd = 2,     // per-track information read or written
  trLength = 4,  // the length is in Duration: from the cache, or (kReadTakeLength) from the read
  trBusy = 8,    // another program kept writing the track past the read's wait: nothing read or cached
};
Q_DECLARE_FLAGS(TTagEditResult, TTagEditResultPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(TTagEditResult)

/// Read flags, combined by addition.
inline constexpr uint8_t kReadTags = 0;              // tags only
inline constexpr uint8_t kReadTagsAndInfo = 1;       // tags and per-track information
inline constexpr uint8_t kReadInfoOnly = 2;          // per-track information, no tags
inline constexpr uint8_t kReadKeepEntry = 4;         // do not reset the entry first
inline constexpr uint8_t kReadInfoFromDatabase = 32; // information from the database whatever the kind
/// Also hands over the length a tag read of a new or changed file measured
/// (and cached): a caller that would look the length up next need not.
inline constexpr uint8_t kReadTakeLength = 64;

/// Write flags, combined by addition.
inline constexpr uint8_t kWriteTags = 0;             // tags only
inline constexpr uint8_t kWriteTagsAndInfo = 1;      // tags and per-track information
inline constexpr uint8_t kWriteInfoOnly = 2;         // per-track information only
inline constexpr uint8_t kWriteRemoveInfo = 8;       // remove the per-track information, no tags
inline constexpr uint8_t kWriteShowError = 16;       // message box when the tags could not be saved

/// Reads the tags and/or per-track information of FN into Entry. Stream,
/// when given, receives the artwork (and bypasses the tag cache). Any
/// thread; raises "AdditionalInfoStorage is not set." before start-up.
TTagEditResult ReadTrackInfo(const QString& FN, TPlaylistEntry& Entry, uint8_t Flags, QIODevice* Stream = nullptr);
/// ReadTrackInfo of Entry.Filename with a known TrackId (-1 to look it up).
TTagEditResult ReadEntryInfo(TPlaylistEntry& Entry, uint8_t Flags, QIODevice* Stream, int64_t TrackId);
TTagEditResult WriteTrackInfo(const QString& FN, const TPlaylistEntry& Entry, uint8_t Flags);
/// WriteTrackInfo of Entry.Filename with a known TrackId (-1 to look it up).
TTagEditResult WriteEntryInfo(const TPlaylistEntry& Entry, uint8_t Flags, int64_t TrackId);
/// Why the calling thread's last write left the tags unwritten: another
/// program held the track, the tag library's reason, or the tag cache's;
/// empty when the tags were written or none were asked for. A caller that
/// shows its own box gives this reason with it: the store reports an
/// information failure only once a process.
[[nodiscard]] QString LastTagWriteError();

/// A run of reads on one thread that share one database transaction: a
/// loader reading many new files in a row pays one commit for the run
/// instead of one a file. Holds the tag lock, and the database lock when it
/// was free, from construction to End: keep runs short. End tells whether
/// what the run's reads stored was kept; false: it was rolled back (ids
/// made in the run are gone), and those files are to be read again, each
/// on its own.
class TTagReadRun {
public:
  TTagReadRun();
  TTagReadRun(const TTagReadRun&) = delete;
  TTagReadRun& operator=(const TTagReadRun&) = delete;
  ~TTagReadRun();
  bool End();

private:
  struct TState;  // the tag lock (taken first, as every read takes it) and the batch
  std::unique_ptr<TState> F;
};
/// Whether WriteTrackInfo can write FN's tags (by its kind, not its state).
[[nodiscard]] bool CanWriteTags(const QString& FN);
/// The read-only APEv2 tags of an APE-family file; true also without a tag.
bool ReadAPETags(const QString& FN, TPlaylistEntry& Entry, QIODevice* Stream);

// ---- The tag manager ----

/// The storage of tags and per-track information of one process. One
/// instance (TagManager()) is created by the store start-up; every call runs
/// under TagEditLock(), taken by the read and write workers. Its only state
/// is the once-per-process error flag of the information storage.
class TTagManager {
public:
  TTagManager() = default;
  TTagManager(const TTagManager&) = delete;
  TTagManager& operator=(const TTagManager&) = delete;

  // Tags.

  /// Reads Entry.Filename's tags through a tagger of taggerClass; with a
  /// Stream the picture is appended to it. The tagger's read result.
  bool ReadTags(TTaggerClass taggerClass, TPlaylistEntry& Entry, QIODevice* Stream);
  /// error, when given, gets the tagger's reason for a failed save.
  bool WriteTags(const QString& FN, TTaggerClass taggerClass, const TPlaylistEntry& Entry,
                 QString* error = nullptr);
  /// -1 when no database module exists; else FN's id (the row is created).
  int64_t LookupTrackId(const QString& FN);
  /// As above; created tells whether this call made the row.
  int64_t LookupTrackId(const QString& FN, bool& created);

  // Per-track information, where AddInfoStorage() says.

  /// False for line-input items, video files in aiAPE, unreadable files and
  /// an unusable database (database kinds or ForceDatabase). A file-based
  /// kind whose file holds no information gives the database copy when the
  /// row holds some, and then writes nothing.
  bool ReadAddInfo(const QString& FN, TPlaylistEntry& Entry, bool ForceDatabase, int64_t TrackId);
  /// Only for an existing file that is not a line-input item. Written is
  /// true when the database copy was stored and the file copy (for the
  /// file-based kinds) was written too; when the file copy fails the
  /// database copy is not written. overtaken, when given, is set when
  /// another process wrote the file right after this write (the row then
  /// takes what the file holds).
  void WriteAddInfo(const QString& FN, const TPlaylistEntry& Entry, bool& Written, int64_t TrackId,
                    bool* overtaken = nullptr);
  /// Deleted is true when information was removed from a stream/in-file
  /// tag (aiAPE) or the database row (database kinds); false for sidecars.
  void DeleteAddInfo(const QString& FN, bool& Deleted);
  /// Reads the information keys of the APE tag of fileName (an audio file,
  /// through the stream rule, or a sidecar); moves an old in-file FLAC tag
  /// into the stream, removing it from the file only once the stream holds
  /// it. False when the file cannot be read, its tag is damaged or the move
  /// failed; such failures are logged, not shown (the report is for writes).
  bool ReadAddInfoAPE(const QString& fileName, TPlaylistEntry& Entry);
  /// Writes the information keys into fileName's APE tag, keeping its other
  /// items. False, reported once through ReportAddInfoError, when the
  /// existing tag cannot be read or the write fails.
  bool WriteAddInfoAPE(const QString& fileName, const TPlaylistEntry& Entry, bool WithBaseName);
  static void PutAddInfoFields(TAPETag& tag, const TPlaylistEntry& Entry);
  /// Removes every information key (not the replay gains or "BASEFN"), and "TrackLen".
  static void DeleteAddInfoFields(TAPETag& tag);
  /// The APE tag's place for aiAPE: FN + ":kestrovainfo" for stream types, else FN.
  static QString GetAddInfoStreamName(const QString& FN);
  /// The sidecar of FN for aiFile or aiFileSubdir (by AddInfoStorage()).
  static QString GetSidecarFileName(const QString& FN);
  /// The first call shows the error report; later calls are silent.
  void ReportAddInfoError(const QString& fileName, const QString& errorText);

private:
  /// A FLAC file whose information belongs in the stream, which does not
  /// exist yet: its own tag still holds the information.
  static bool FlacMovePending(const QString& FN, const QString& streamRuleName);
  /// ReadAddInfoAPE that also tells whether the tag held any information key.
  bool ReadAddInfoAPE(const QString& fileName, TPlaylistEntry& Entry, bool& found);
  static void LogAddInfoReadError(const QString& fileName, const QString& errorText);

  std::atomic<bool> FAddInfoErrorFlag{false};  // the error report was shown
};

/// The process's manager; exists between InitStoreUnits and DoneStoreUnits.
[[nodiscard]] TTagManager& TagManager();

/// Sends the sidecars under folder whose track ("BASEFN") is gone from both
/// the sidecar's folder and its parent folder to the recycle bin.
void CleanupMetadataFiles(const QString& folder);

// ---- Start-up ----
//
// Order: RunSettingsBootstrap (foundation), InitStoreUnits, then, once the
// main window exists, InitTagEditing; DoneStoreUnits at exit. All on the
// main thread before any store worker runs.

/// The store's unit initialization: helper lock, in-process tag library
/// loader (its load error is shown here), tag unit state and manager, the
/// ID3v1 genre table, the random generators of track selection.
void InitStoreUnits();
/// Frees the manager, both logs, the loader and the global state.
void DoneStoreUnits();

/// AMode 0: tag library and storage; 1: tag library only; 2: storage only.
/// With AUseHelper the system setting TagReadHelper picks the helper loader.
void InitTagEditing(int AMode, bool AUseHelper);
/// The database parameters of the system settings (the data folder's
/// database file, the MySQL server).
[[nodiscard]] TDatabaseParams ConfiguredDatabaseParams();
/// Calls InitAdditionalInfoStorage with the configured kind and parameters.
void InitTrackDatabase();
/// Keeps the storage kind and parameters, creates dmSQLite when missing and
/// connects it as the kind needs (aiNotSet connects nothing). Failures end
/// up in the database log, never thrown.
void InitAdditionalInfoStorage(TAddInfoStorageType AStorage, const TDatabaseParams& AParams);
/// Throws Exception "AdditionalInfoStorage is not set." while the kind is aiNotSet.
void CheckAdditionalInfoStorage();
void SetTagEditorParams(const TTagEditorParams& AParams);
/// The text of the last ntError report of the database module.
[[nodiscard]] QString GetLastDatabaseError();
/// Appends the text to "Log/taglog.txt" when tag logging is on.
void TagLog(const QString& text);

// ---- Global state, set by the start-up ----

[[nodiscard]] TAddInfoStorageType AddInfoStorage();
/// The data folder given to InitAdditionalInfoStorage, ending with a separator.
[[nodiscard]] QString TagDataFolder();
[[nodiscard]] bool SkipCacheValidation();
[[nodiscard]] TTagEditorParams TagEditorParams();
/// Whether "taglog" existed in the data folder at InitAdditionalInfoStorage.
[[nodiscard]] bool TagLoggingEnabled();

/// Serialises every tag and information read and write of all threads.
/// Taken before the tag library lock and the database lock.
[[nodiscard]] std::recursive_mutex& TagEditLock();

/// Holds a track against the writes of other processes (the programs and
/// the batches of this suite share tracks): an exclusive flock on the file
/// the name leads to, from before the old bytes are read until the
/// database rows are stored. Taken under TagEditLock, which it holds too;
/// nested holders of one process share what the outermost one took, which
/// is let go when it ends. A second writer waits up to TrackWriteLockWaitMs
/// and then fails with Error(). A file that cannot be opened, or a file
/// system that has no locks, is written without one.
///
/// Every read of ours holds the track shared meanwhile (the track reads, the
/// tag library's, the scan), and the tag library's writes take the same
/// lock; in this process they find it held.
class TTrackWriteLock {
public:
  /// waitMs: -1 for TrackWriteLockWaitMs.
  explicit TTrackWriteLock(const QString& FN, int waitMs = -1);
  ~TTrackWriteLock();
  TTrackWriteLock(const TTrackWriteLock&) = delete;
  TTrackWriteLock& operator=(const TTrackWriteLock&) = delete;
  /// False when another process kept the track past the wait.
  [[nodiscard]] bool Ok() const { return FError.isEmpty(); }
  /// Names the file and the reason; empty when Ok.
  [[nodiscard]] const QString& Error() const { return FError; }
  /// What a write finds in FN's place when it is about to store its rows.
  enum class TFollow {
    Same,       // the file held since before the write: it holds what the write left
    Replaced,   // a new file, held now; another process may have written it in between
    Overtaken,  // a new file another process was writing (this waited for it)
  };
  /// After a write that may have put a new file in FN's place: holds that
  /// one too before the rows are stored, so that no other process starts on
  /// it before they are. Same without a holder in this process, or when no
  /// lock can be had. Unless Same, the rows are to be taken from the file.
  static TFollow Follow(const QString& FN);

private:
  std::unique_lock<std::recursive_mutex> FTagLock;
  QString FError;
};
/// The bounded wait of TTrackWriteLock (5000 ms unless changed; for tests).
[[nodiscard]] int TrackWriteLockWaitMs();
void SetTrackWriteLockWaitMs(int ms);
