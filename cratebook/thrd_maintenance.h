#pragma once

// The maintenance work of the library window's Tools menu, without
// windows: removing entries of missing files and unknown tags, rebuilding
// the tag cache, checking and backing up the SQLite database, and moving the
// per-track information from one storage kind to another. The dialogs
// TCleanupFrm and TConvertAddInfoFrm and the menu handlers call these.

#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <mutex>

#include "foundation/BaseType.h"
#include "foundation/hx_thread.h"

// ---- Cleanup ----

/// Removes the entries of missing files (TracksCleanup of the track
/// database) for the library. Progress() goes from 0 to 100; it is 100 once
/// Execute has returned, also after a failure. Created suspended.
///
/// Locks: CS guards FProgress; the worker writes it, the dialog's timer
/// reads it.
class TCleanupThread : public THxThread {
public:
  explicit TCleanupThread(int libraryId, const QString& name = QStringLiteral("TCleanupThread"));
  ~TCleanupThread() override;

  /// Percent done, 0..100 (the database reports 101 at its end). Any thread.
  [[nodiscard]] float Progress() const;

protected:
  void Execute() override;
  void SetProgress(float percent);

  const int FLibraryId;

private:
  mutable std::mutex CS;
  float FProgress = 0;  // percent, guarded by CS
};

/// The entries the last cleanup of missing files removed; -1 when it failed
/// (its database error is GetLastDatabaseError()).
[[nodiscard]] int LastCleanupRemoved();

/// Drops from every track of the library the tags that are not in
/// tagsList (names compared without regard to case), writing a track's
/// information back only when something was dropped. The caller loads the
/// list and refuses to start without one: an empty list drops every tag.
class TCleanupTagsThread : public TCleanupThread {
public:
  TCleanupTagsThread(int libraryId, const QStringList& tagsList);
  ~TCleanupTagsThread() override;

  /// Tracks whose information was written back. Read once finished.
  [[nodiscard]] int Written() const { return FWritten.load(); }
  /// Test seam: called on the worker after each track with the tracks done.
  void SetTrackHookForTest(std::function<void(int done)> hook) { FTrackHook = std::move(hook); }

protected:
  void Execute() override;

private:
  QStringList FTagsList;  // case-folded names; const after construction
  std::atomic<int> FWritten{0};
  std::function<void(int)> FTrackHook;
};

/// The names of the user's tag list file. False, with error set, when the
/// file is missing or cannot be read; an existing empty list is true with
/// no names.
bool LoadTagsListNames(QStringList& names, QString& error);

// ---- Tag cache ----

/// Empties the tag cache and reads every track of the database again,
/// which stores its tags (and, where the length was not known, its measured
/// length) in the cache anew. progress gets the tracks done and the total
/// before each track and after the last; returning false stops early.
/// Returns the tracks read, or -1 without a database module. Main thread.
int RebuildTagCache(const std::function<bool(int done, int total)>& progress);

// ---- The SQLite file ----

/// The file of the open SQLite database; empty when none is open.
[[nodiscard]] QString OpenDatabaseFile();

/// DatabaseCheck of the track database. report gets SQLite's own words
/// when the file is not sound. The main connection stays closed.
bool CheckTrackDatabase(QString& report);

/// Online backup of the open SQLite database to target. The copy is made
/// beside target under a temporary name and renamed over it only when
/// complete, so a failed backup leaves an earlier one as it was. The live
/// database file (or its journal files) is refused as a target. False with
/// error set on failure.
bool BackupTrackDatabase(const QString& target, QString& error);

// ---- Conversion of the per-track information ----

/// Reads the per-track information of the file as the current storage kind
/// keeps it, without the store's copy into the database that a read of the
/// file kinds makes. False when there is none (for the file kinds: no
/// sidecar, or a tag without information). Any thread.
bool ReadStoredInfo(const QString& fileName, TPlaylistEntry& entry);

/// Progress of a conversion: both phases count each file once.
struct TConvertProgress {
  std::atomic<int> Counter{0};
  int Total = 0;      // 2 x files
  int FileCount = 0;
};

/// Reads the per-track information of the files with the storage switched
/// to Source, then writes it with the storage switched to Target, reading
/// each file back there to make sure it arrived. The source copy is never
/// removed, so a stopped or failed run leaves every track's information
/// readable. At the end (also after Terminate or an error) the track
/// database is opened again with the configured storage kind.
///
/// While it runs the storage of the whole process is switched: the caller
/// keeps every other tag or database work from starting (a modal dialog).
class TConvertThread : public THxThread {
public:
  /// Throws Exception "Target conversion is not set" or "Source conversion
  /// is not set" for aiNotSet.
  TConvertThread(QStringList files, TAddInfoStorageType source, TAddInfoStorageType target,
                 TConvertProgress& progress);
  ~TConvertThread() override;

  /// Files whose information could not be written to the target or did
  /// not read back the same; their source copy stays. Read once finished.
  [[nodiscard]] const QStringList& Failed() const { return FFailed; }
  /// Files whose information was written and read back.
  [[nodiscard]] int Converted() const { return FConverted; }
  /// What ended the run early (empty when it ran through). Read once
  /// finished.
  [[nodiscard]] const QString& Error() const { return FError; }

  /// Test seam: called on the worker before each file of a phase (1 or 2)
  /// with its index; may throw or terminate the thread.
  void SetStepHookForTest(std::function<void(TConvertThread& self, int phase, int index)> hook) {
    FStepHook = std::move(hook);
  }

protected:
  void Execute() override;

private:
  void Run();

  // Const after construction.
  const QStringList L;
  const TAddInfoStorageType Source;
  const TAddInfoStorageType Target;
  TConvertProgress& FProgress;

  // Worker only until finished.
  QVector<TPlaylistEntry> Buffer;
  QStringList FFailed;
  int FConverted = 0;
  QString FError;
  std::function<void(TConvertThread&, int, int)> FStepHook;
};
