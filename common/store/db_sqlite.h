#pragma once

#include <optional>

#include <QFlags>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/BaseType.h"
#include "platform/sql_connection.h"

class ESqlError;
class TTrackKeyGuard;

/// Where the track database lives: an SQLite file or a MySQL server. The
/// start-up fills it from the host's system settings.
struct TTrackDbParams {
  TAddInfoStorageType Kind = aiSQLite;  // aiSQLite or aiMySQL
  QString DBPath;                       // SQLite: the file
  QString Host;                         // MySQL: server name or address
  QString User;
  QString Pass;                         // kept in memory only, never reported
  QString DBName;                       // created when missing
};

/// Which parts of a tag-cache row an operation reads or writes.
enum TCacheItemPart : int { crTag = 1, crLength = 2 };
Q_DECLARE_FLAGS(TCacheItem, TCacheItemPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCacheItem)

/// The tag columns of a cache row as a stale mark found them, so that the
/// row can be put back when the tag write it was made for is not made.
struct TCacheTagsMark {
  int64_t TrackId = -1;   // the row marked; -1: none
  QVariant Title;         // as stored, NULL included
  QVariant ModifiedTag;
  double Stamp = 0;       // the mark's own modified_tag, below every file time
};

/// The search filter of the library window. An empty text sets no filter.
struct TLibraryBuildQueryParams {
  int LibraryId = -1;          // -1: the temporary table TempTableName; -2: all libraries
  QString TempTableName;       // plain identifier, chosen by the program
  QString Artist;              // substrings, from here to Comment
  QString Title;
  QString ArtistTitle;         // in title or artist
  QString ArtistTitleFilename; // in title, artist or file name
  QString Album;
  QString Genre;
  QString Year;
  QString Comment;
  QString Duration;            // "m:ss" or seconds: length within that second
  QString Filename;            // substring of the file name
  QString TagsString;          // TAB-separated tags that must all be present
  QString ExcludeTagsString;   // TAB-separated tags that must all be absent
  QString Intro;               // "m:ss" or seconds: intro within that second
  QString BPM;                 // exact, as an integer
  QString Language;            // substring
  bool Enabled = false;        // only tracks that are not disabled
};

/// Sort keys of the library list, one per sortable column. Callers pick a
/// key; the SQL text of each lives in the module, so no caller text ever
/// reaches ORDER BY.
enum TLibrarySortKey : int {
  lskNone, lskArtist, lskTitle, lskAlbum, lskYear, lskGenre, lskComment, lskLen2,
  lskFilename, lskDateAdded, lskLastPlayed, lskPlayCount, lskStartDate, lskEndDate, lskTagsList, lskLevel,
  lskDisableSong, lskIntro, lskOutro, lskHookIn, lskHookOut, lskVoiceIns, lskRating, lskField1, lskField2,
  lskField3, lskField4, lskField5, lskBPM, lskGender, lskLanguage, lskPublisher, lskAlbumArtist, lskComposer,
  lskCopyright, lskTrackNumber, lskLyrics
};

/// The conditions LibraryGetDuration can sum under. A fixed set instead of
/// SQL text, so that nothing typed by a user can reach the statement.
enum TLibraryDurationFilter : int { ldfAll };

using TLibrarySelectCallback = std::function<void(const TPlaylistEntry& entry)>;
/// Progress of TracksCleanup in percent (0 to 75 while scanning, 101 at the
/// end); called on the cleanup's thread.
using TCleanupCallback = std::function<void(float percent)>;

/// The track database module: one per process (objectName "dmSQLite"),
/// shared at the same time with the host program, on an SQLite file or a
/// MySQL server. It owns the main connection, keeps its schema at version 11
/// and reports failures through OnError instead of throwing. A connect that
/// fails leaves PingResult false; every operation is then a no-op.
///
/// Threads: created and destroyed on the main thread, where the ping timer
/// runs; every other public call may come from any thread. All database work
/// is serialised by CS (re-entrant: an operation may call another). The
/// reconnect of the MySQL back end runs on a worker thread of its own, one at
/// a time; the destructor waits for it for a bounded time.
///
/// Locks: CS guards the main connection and the connection settings; the
/// report lock (inside) guards OnError and is taken after CS, never before.
/// PingResult and ConnectId are atomics; PingLastError has a small lock.
class TdmSQLite : public QObject {
public:
  /// The body of one operation, run by Exec inside a transaction.
  using TExecBody = std::function<void(TSqlConnection& connection)>;

  static constexpr int kPingIntervalMs = 15000;
  static constexpr int kSchemaVersion = 11;

  explicit TdmSQLite(QObject* owner = nullptr);
  ~TdmSQLite() override;

  /// Connects as params.Kind says (aiSQLite or aiMySQL).
  void Connect(const TTrackDbParams& params);
  /// Connects to the SQLite file, creating and migrating it. A connection to
  /// anything else is closed first. Failures are reported, not thrown.
  void Connect(const QString& dbPath);
  /// Connects to the MySQL server, creating the database and migrating it.
  void Connect(const QString& host, const QString& user, const QString& pass, const QString& dbName);
  /// Closes the main connection; nothing else changes.
  void Disconnect();

  /// Opens and closes a separate connection to the server; false with the
  /// error text (never holding the password) in err. dbName is not used: the
  /// main connect creates the database.
  bool TestConnect(const QString& host, const QString& user, const QString& pass, const QString& dbName,
                   QString& err);
  /// SQLite only: closes the main connection, then VACUUM, ANALYZE and a full
  /// integrity check on the file; true when the file is sound. An error shows
  /// a warning box. The main connection stays closed: the caller asks the
  /// user to restart. report, when given, gets SQLite's own words for what
  /// is wrong (the check's lines, or the error that stopped it).
  bool DatabaseCheck(QString* report = nullptr);
  /// Online backup of the open SQLite file to destFilename; false when no
  /// SQLite file is open or on a database error (not reported).
  bool DatabaseBackup(const QString& destFilename);
  /// Online backup from srcFilename onto the open SQLite file; false as
  /// above, also when srcFilename does not exist.
  bool DatabaseRestore(const QString& srcFilename);
  /// Lines "read_uncommitted=", "synchronous=", "locking_mode=", "journal=",
  /// "page_size=", "encoding=", "auto_vacuum=", "busy_timeout=" with the
  /// values of those pragmas, each line ending with "\n".
  QString CheckDBParams();
  QString GetSQLiteVersion();

  int ConnectId() const noexcept { return FConnectId.load(); }
  TErrorNotificationEvent OnError() const;
  void SetOnError(TErrorNotificationEvent handler);
  bool PingResult() const noexcept { return FPingResult.load(); }
  QString PingLastError() const;
  QString UserDir() const;
  /// The data folder, ending with a separator.
  void SetUserDir(const QString& dir);
  bool SkipCacheValidation() const noexcept { return FSkipCacheValidation.load(); }
  void SetSkipCacheValidation(bool value) { FSkipCacheValidation = value; }
  bool SQLiteIgnoreAccents() const noexcept { return FSQLiteIgnoreAccents.load(); }
  /// Takes effect at the next SQLite connect.
  void SetSQLiteIgnoreAccents(bool value) { FSQLiteIgnoreAccents = value; }

  // ---- Per-track information and the tag cache ----
  //
  // A file's key is its full name lower-cased (QString::toLower), as the
  // host stores it; nothing goes from a key back to the disk. Two existing
  // files whose names differ only in case would share one key: for such a
  // name the lookups give no id (-1), so neither file's information, tags
  // or length lands on the other's row, and the clash is logged once
  // (ntInfo). The same holds on MySQL for names that the server's
  // accent-insensitive collation takes for one another.

  /// The track id of fn (-1 when none); with create the tracks2 row is made
  /// when missing. Errors are reported as "Exec/GetTrackId".
  int64_t GetTrackId(const QString& fn, bool createIfNotExists);
  /// As above; created tells whether this call made the row. Such a row
  /// holds no information and has no tag-cache row yet, so a reader may
  /// skip asking for them.
  int64_t GetTrackId(const QString& fn, bool createIfNotExists, bool& created);
  /// For a file that GetTrackId gives no id because another existing file's
  /// name differs from its own only in case: the key's id (the row made
  /// when missing) for the first of them to join a library. -1, and holder
  /// set to the member's name, when a library holds another file of the
  /// key already; -1 with holder empty on a database error.
  int64_t SharedKeyTrackId(const QString& fn, QString& holder);
  /// The stored (lower-cased) name of the id; empty when none.
  QString GetTrackFN(int64_t id);
  /// Fills t from the id's row when it holds information (valid is then
  /// true); t stays untouched otherwise. True when the query ran, also when
  /// the row holds no information.
  bool GetTrackParams(int64_t trackId, TPlaylistEntry& t, bool& valid);
  /// Writes t's per-track fields into the existing row of trackId; true when
  /// exactly that row was updated. Never inserts.
  bool SetTrackParams(int64_t trackId, const TPlaylistEntry& t);
  /// Marks fn's information removed; the row and its id stay. True when the
  /// statement ran.
  bool DelTrackParams(const QString& fn);
  /// Gives fn's id the name newFn in tracks2 (lower-cased) and in every
  /// library (as given). Nothing happens when fn has no id. False when the
  /// rename did not reach the database (not connected, a statement failed).
  bool RenameTrack(const QString& fn, const QString& newFn);
  /// Removes the id's rows from tracks2, the tag cache and every library:
  /// for a name whose file is gone, before another file takes the name.
  bool DeleteTrack(int64_t trackId);
  /// Copies fn's per-track information into newFn's row (created when
  /// missing); nothing when fn has none. False when the database failed.
  /// createdRow, when given, tells whether this call made newFn's row.
  bool CopyTrack(const QString& fn, const QString& newFn, bool* createdRow = nullptr);

  /// The cached parts of fn (or of trackId when it is not -1) that are still
  /// current, copied into t. Only tries the lock: returns an empty set at
  /// once while another thread holds it.
  /// fileTime: fn's write time when the caller has just read it (saves a
  /// stat); otherwise it is read here.
  TCacheItem CacheGet(const QString& fn, int64_t trackId, TPlaylistEntry& t,
                      std::optional<TDateTime> fileTime = std::nullopt);
  /// The cached length alone, as CacheGet finds it (current and above 0);
  /// false when there is none or the lock is taken.
  bool CacheGetLength(const QString& fn, int64_t trackId, int32_t& lengthMs);
  /// Stores exactly one part (item crTag or crLength) of t for fn, stamped
  /// with the file's current write time; any other item, and a length of 0
  /// or less, store nothing. Only tries the lock, as CacheGet.
  /// fileTime as for CacheGet; a time read before the tags were makes a
  /// file changed meanwhile look stale, never current.
  void CacheSet(const QString& fn, int64_t trackId, const TPlaylistEntry& t, TCacheItem item,
                std::optional<TDateTime> fileTime = std::nullopt);
  /// Stores both parts of a row in one write, the tags of t and lengthMs
  /// (ignored unless above 0, and then nothing is stored), both stamped with
  /// the file's write time: what a tag read learns when the same open also
  /// timed the file. Only tries the lock, as CacheSet; fileTime as there.
  void CacheSetTagsAndLength(const QString& fn, int64_t trackId, const TPlaylistEntry& t, int32_t lengthMs,
                             std::optional<TDateTime> fileTime = std::nullopt);
  /// Marks the tags of fn's cache row (of trackId when it is not -1) as not
  /// current, and commits that, ending the part of a running batch that
  /// came before: for a tag write, before it changes the file, so that a
  /// crash before the new tags are cached leaves no old ones in their place.
  /// Waits for the lock, as the information writes do. True when the mark
  /// is committed (also when there is no row). mark (when given) gets what
  /// the mark replaced, also when the mark is made but not committed.
  [[nodiscard]] bool CacheMarkTagsStale(const QString& fn, int64_t trackId, TCacheTagsMark* mark = nullptr);
  /// Puts back the row a mark replaced, for a tag write that was then not
  /// made, unless the row was written since; a batch commits it with the
  /// rest. Nothing when the mark marked no row.
  void CacheRestoreTags(const TCacheTagsMark& mark);
  /// Empties the tag cache.
  void CachePurge();

  // ---- Libraries ----
  //
  // A library is a row of libraries and a table "library_<id>" of track ids
  // and file names as added (real case). Table names are built from integer
  // ids or from plain identifiers the program chose; every value is bound.

  /// Creates the library; id is -1 unless the result is true. An empty or
  /// existing name fails.
  bool LibraryCreate(const QString& name, int& id);
  bool LibraryRename(int id, const QString& newName);
  bool LibraryDelete(int id);
  bool LibraryClear(int libraryId);
  /// The libraries in name order (list is cleared first).
  void LibraryGetList(QVector<TLibraryListItem>& list);
  /// The first library whose name equals name ignoring case; -1 when none.
  int LibraryGetIdByName(const QString& name);
  /// Adds the track; true also when it was there already. A track id of -1
  /// (no id) is refused.
  bool LibraryAddTrack(int libraryId, int64_t trackId, const QString& fn);
  /// As LibraryAddTrack, and writes info's per-track information to the
  /// track's row in the same run, as SetTrackParams stores it: for adding
  /// a track whose information was just filled in. False when either
  /// failed, and then neither is kept.
  bool LibraryAddTrack(int libraryId, int64_t trackId, const QString& fn, const TPlaylistEntry& info);
  bool LibraryDeleteTrack(int libraryId, int64_t trackId);
  /// Removes all the ids in one statement through the temporary table
  /// delete_temp_ids.
  bool LibraryDeleteTracks(int libraryId, const QVector<int64_t>& tracks);
  /// The members of the library (list is cleared first).
  bool LibrarySelect(int libraryId, QVector<TLibraryTrack>& list);
  /// Runs a query from LibraryBuildQuery (plus a sort clause) with the
  /// values of params bound; list gets the rows, totalLen the sum of their
  /// play lengths in ms. False for an empty query.
  bool LibrarySelect(const QString& query, QVector<TLibraryTrack>& list, const TLibraryBuildQueryParams& params,
                     int64_t& totalLen);
  /// The same for a query without the play length: only the rows.
  bool LibrarySelect(const QString& query, QVector<TLibraryTrack>& list, const TLibraryBuildQueryParams& params);
  /// Runs a query with the play length as LibrarySelect does and gives only
  /// the sum of its rows' play lengths in ms (0 and false when it failed or
  /// is empty).
  bool LibrarySelectTotal(const QString& query, const TLibraryBuildQueryParams& params, int64_t& totalLen);
  /// LibrarySelect and LibrarySelectTotal that also count the rows without a
  /// known play length (no cached length): those add nothing to totalLen.
  bool LibrarySelect(const QString& query, QVector<TLibraryTrack>& list, const TLibraryBuildQueryParams& params,
                     int64_t& totalLen, int64_t& withoutLength);
  bool LibrarySelectTotal(const QString& query, const TLibraryBuildQueryParams& params, int64_t& totalLen,
                          int64_t& withoutLength);
  /// Calls callback with the full record of every member, in database order.
  bool LibrarySelect(int libraryId, const TLibrarySelectCallback& callback);
  /// Every track id with its stored (lower-cased) name.
  QVector<TLibraryTrack> LibrarySelectAllTracks();
  /// The summed length in ms of the library's cached tracks; -1 for library
  /// -1 or when the query did not run.
  int64_t LibraryGetDuration(int libraryId, TLibraryDurationFilter filter = ldfAll);
  /// The search query for params, without ORDER BY (see LibraryOrderBy).
  /// For library -2 it covers every library table that exists; with none it
  /// selects nothing.
  /// playLength false leaves out the third column, len2 (the play length in
  /// ms); a sort on len2 then cannot be added.
  QString LibraryBuildQuery(const TLibraryBuildQueryParams& params, bool playLength = true);
  /// "ORDER BY <key> [COLLATE NOCASEACC ]ASC|DESC" for the key; empty for
  /// lskNone. titleSortArtist makes the title key sort by artist first.
  QString LibraryOrderBy(TLibrarySortKey key, bool descending, bool titleSortArtist = false);
  /// The same clause for a storage kind: the collation on the SQLite kinds
  /// (aiAPE, aiSQLite, aiFile, aiFileSubdir), MySQL's cast on aiMySQL.
  static QString LibraryOrderByFor(TAddInfoStorageType storage, TLibrarySortKey key, bool descending,
                                   bool titleSortArtist);
  /// Creates (per connection) and empties the temporary id table name, a
  /// plain identifier.
  bool LibraryCreateTempTable(const QString& name);
  bool LibraryTempTableInsert(const QString& table, const QVector<TLibraryTrack>& values);
  /// How many ids of the temporary table have a tag-cache row; -1 when the
  /// query did not run.
  int LibraryCheckCache(const QString& table);
  /// Value of [Modified] in "Temp/library.tmp" under UserDir: 0 when the
  /// file or key is missing, -1 when the file cannot be read.
  int64_t LibraryGetLastModified();
  /// Removes the tracks whose files are gone from tracks2, taginfo and the
  /// library. Existence is tested on the real names (library tables keep
  /// them; other rows are resolved on disk ignoring case), outside the
  /// lock; rows whose folder is missing (unmounted media) are kept. Returns
  /// the rows removed, or -1 when the removal failed and was rolled back.
  /// callback gets 0..75 during the scan and 101 at the end, also after an
  /// error. Runs on a worker thread.
  int TracksCleanup(const TCleanupCallback& callback, int libraryId);

  /// Runs the operations that its owner calls next in one transaction (each
  /// operation keeps its own savepoint), holding CS until it ends: one
  /// commit for a whole tag read instead of one per call. Inactive, and the
  /// operations run as usual, when db is null, not connected, or tryOnly is
  /// set and another thread holds CS. A failed commit is reported with
  /// "Exec/" + label.
  class TBatch {
  public:
    TBatch(TdmSQLite* db, const QString& label, bool tryOnly);
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;
    ~TBatch();
    /// Ends the batch; false when its transaction did not commit (its writes
    /// are gone), true when it did or the batch was inactive.
    bool Commit();

  private:
    friend class TdmSQLite;
    /// Commits what the batch holds and goes on in a new transaction.
    /// Throws ESqlError.
    void CommitSoFar();

    TdmSQLite* FDb = nullptr;
    QString FLabel;
    std::unique_lock<std::recursive_mutex> FLock;
    std::unique_ptr<TSqlTransaction> FTx;
  };

  // The steps that the module's operations are built from.

  /// Runs body inside a transaction under CS and returns true when it
  /// committed. Skipped (false, no SQL) while PingResult is false or the
  /// connection is closed. A database error rolls back and is reported with
  /// "Exec/" + label; any other exception rolls back and propagates.
  bool Exec(const TExecBody& body, const QString& label, TSqlTxKind kind = TSqlTxKind::Write);
  /// True when the main connection is the MySQL one (under CS).
  bool IsMySQL();
  /// Whether the table exists, by a bound name (call under CS, connected).
  /// Throws ESqlError.
  bool TableExists(const QString& name);
  /// Reports the exception being handled: call only inside a catch block.
  void HandleDatabaseError(const QString& label);
  /// The text HandleDatabaseError reports for a database error: "%s (%d/%s)"
  /// for each entry (message, native code, label), with no separator.
  static QString DatabaseErrorText(const ESqlError& error, const QString& label);
  std::recursive_mutex& CS();
  /// The main connection; use only under CS. Null before the first connect.
  TSqlConnection* Connection();

  /// One tick of the keep-alive ping (MySQL); the ping timer calls it, tests
  /// call it directly. Main thread.
  void PingTick();
  const QTimer& PingTimer() const { return FPingTimer; }
  /// Whether a reconnect started by the ping is still running.
  bool ReconnectRunning() const;
  /// Waits up to timeoutMs for a running reconnect; true when none runs.
  bool WaitForReconnect(int timeoutMs);

  /// Test seam: the MySQL port (0 restores the server's standard 3306).
  static void SetMySQLPortForTest(unsigned port);

private:
  struct TCore;
  class TReconnectThread;

  /// The id lookup by lower-cased key, with the dialect's insert-ignore
  /// when create is set. Under CS, connected; throws ESqlError.
  int64_t LookupTrackId(TSqlConnection& c, const QString& key, bool create, bool* created = nullptr);
  /// The body of CacheGet and CacheGetLength: runs select (its track id
  /// bound to :p0) on fn's cache row in a read transaction and hands the
  /// row to read. Only tries CS, as a busy lock is a cache miss. False when
  /// there is no row, no lock or an error.
  bool ReadCacheRow(const QString& fn, int64_t trackId, const QString& select,
                    const std::function<void(TSqlQuery&)>& read);
  /// The body of CacheSet and CacheSetTagsAndLength: the tags when tags is
  /// set, the length when lengthMs is above 0.
  void CacheWrite(const QString& fn, int64_t trackId, const TPlaylistEntry& t, bool tags, int32_t lengthMs,
                  std::optional<TDateTime> knownTime);
  /// Commits the outermost running batch so far (see TBatch); true when
  /// none runs. False when an operation's transaction is open inside it.
  /// Under CS; throws ESqlError.
  bool CommitBatchSoFar();
  /// Whether fn may not use its key (see above); logs a clash once. Any
  /// thread, without CS.
  bool KeyIsShared(const QString& fn);
  /// The library tables that exist, in name order of their libraries.
  /// Under CS, connected; throws ESqlError.
  QVector<TLibraryListItem> ExistingLibraries(TSqlConnection& c);
  /// The body of the LibrarySelect calls on a search query: list (when set)
  /// gets the rows, totalLen (when set) the sum of column 2, withoutLength
  /// (when set) the rows whose column 2 is not a positive number.
  bool RunLibraryQuery(const QString& query, const TLibraryBuildQueryParams& params, QVector<TLibraryTrack>* list,
                       int64_t* totalLen, const QString& operation, int64_t* withoutLength = nullptr);

  void SetPingTimerEnabled(bool enabled);
  void SetPingLastError(const QString& text);
  void StartReconnect();

  // Shared with the reconnect thread, which may outlive a bounded wait.
  std::shared_ptr<TCore> FCore;

  // Atomics: any thread.
  std::atomic<int>& FConnectId;
  std::atomic<bool> FPingResult{false};
  std::atomic<bool> FSkipCacheValidation{false};
  std::atomic<bool> FSQLiteIgnoreAccents{false};

  // Main thread only.
  QTimer FPingTimer;
  bool FInPingTimer = false;  // a tick is running
  std::unique_ptr<TReconnectThread> FReconnect;

  std::unique_ptr<TTrackKeyGuard> FKeyGuard;  // own lock inside; any thread

  mutable std::mutex FFieldsLock;  // guards FPingLastError and FUserDir
  QString FPingLastError;
  QString FUserDir;
};

/// The process's module, set by the start-up that creates it; null before.
extern std::atomic<TdmSQLite*> dmSQLite;

/// Length lookup for the media-duration helper: the cached length of fn
/// (or trackId) in ms when current and above 0.
bool DurationCacheGet(const QString& fn, int64_t& duration, int64_t trackId);
/// Length store for the media-duration helper; a duration of 0 stores
/// nothing.
void DurationCacheSet(const QString& fn, int64_t duration, int64_t trackId);
