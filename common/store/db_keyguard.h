#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <vector>

struct stat;

/// The names in one folder, grouped by their lower-cased form (the form the
/// track database uses as a key).
struct TFolderNames {
  int64_t MTimeNs = 0;                  // folder's modification time when listed, ns
  QHash<QString, QStringList> ByLower;  // lower-cased name -> real names in the folder
  bool AnyShared = false;               // some lower-cased name has more than one real name
};

/// Lists a folder into names; false when it cannot be read. With
/// sharedOnly, ByLower keeps only the names that share a lower-cased form
/// (AnyShared is set either way).
bool ListFolderNames(const QString& folder, TFolderNames& names, bool sharedOnly = false);

/// Finds existing files that share a track key with another file. The key
/// is the lower-cased full name because the host's database is built on
/// that; on a case-sensitive file system "A.mp3" and "a.mp3" (or folders
/// "Music" and "music") are different files with one key. What a folder's
/// path holds is kept and looked at again when one of its folders changes:
/// only that folder, and for a folder above the file's own only the one
/// name on the path. Where the kernel reports a folder's changes (local
/// file systems) it tells; elsewhere a folder's time does.
///
/// Threads: any; one lock guards the cache, the kernel's change reports
/// (descriptors and watch table) and the report set.
class TTrackKeyGuard {
public:
  TTrackKeyGuard() = default;
  ~TTrackKeyGuard();
  TTrackKeyGuard(const TTrackKeyGuard&) = delete;
  TTrackKeyGuard& operator=(const TTrackKeyGuard&) = delete;

  /// True when fn exists and some component of its path has a sibling whose
  /// name differs from it only in case.
  bool Shared(const QString& fn);
  /// True the first time it is asked for key, so a clash is logged once.
  bool FirstReport(const QString& key);
  /// Off: no folder is watched, every one is looked at by its time, as on
  /// a file system whose changes the kernel does not report. On by default;
  /// tests turn it off. Starts the cache over.
  void WatchFolders(bool on);

private:
  /// What a folder's path says, with what it was told at: a folder that
  /// changed since is looked at again, alone.
  struct TChain {
    struct TLink {
      QByteArray Path;            // encoded for stat
      int64_t MTimeNs = -1;       // folder's time when looked at, ns; -1 until looked at
      uint64_t Dev = 0, Ino = 0;  // the folder the path led to when looked at
      int8_t Reports = -1;        // its file system reports changes: 1, 0, -1 not known yet
      int Wd = -1;                // its watch; -1 when not watched (looked at by its time)
      uint64_t SeenTick = 0;      // the watch's tick when looked at
      QString Child;              // lower-cased name of the next folder on the path; empty for the last
      bool Twin = false;          // Child has a case twin here
    };
    std::vector<TLink> Links;              // "/" down to the folder itself
    QHash<QString, QStringList> Siblings;  // the folder's shared names, by lower-cased form
    bool FolderShared() const;
  };
  enum TWatching : int {
    wtUntried,   // descriptors not opened yet (again)
    wtOn,        // open: folders on file systems that report are watched
    wtOff,       // could not be opened (limits): tried again when the cache starts over
    wtDisabled,  // turned off by WatchFolders
  };

  /// The folder's chain, brought up to date; null when a folder on the
  /// path cannot be read. Under FLock.
  const TChain* Chain(const QString& folder);
  /// Looks at one link again; false when its folder cannot be read.
  bool Look(TChain& chain, size_t index, const struct stat& st);
  /// Whether changes are reported: opens the descriptors on first use.
  bool Watching();
  /// Takes the kernel's reports so far into FWatchTicks.
  void TakeReports();
  void AllChanged();
  void CloseReports();
  /// Drops the chains, the watches and the descriptors.
  void StartOver();

  static constexpr int kMaxFolders = 512;   // kept chains before the cache starts over
  static constexpr int kMaxWatches = 1024;  // kept watches before it does (a user's limit is shared)

  std::mutex FLock;
  QHash<QString, TChain> FChains;  // by folder path: the folders of the files asked for
  QString FLastFolder;             // the chain brought up to date last
  QSet<QString> FReported;         // keys already logged
  TWatching FWatching = wtUntried;
  int FNotify = -1;                  // inotify instance, non-blocking
  int FMounts = -1;                  // the mount table, polled for changes
  QHash<int, uint64_t> FWatchTicks;  // watch -> tick of its last report (or of its making)
  uint64_t FTick = 0;                // counts reports; never repeats a value
};

/// Resolves lower-cased keys to files on disk ignoring case, for one pass
/// over many keys (listings are cached for the resolver's life, never
/// re-checked). One thread.
class TCaseInsensitiveResolver {
public:
  enum TResult : int {
    rrFound,          // some file matches the key
    rrFileMissing,    // the folder exists, the file does not
    rrFolderMissing,  // the folder itself is gone (unmounted media?) or the key is no absolute path
  };
  TResult Resolve(const QString& key);

private:
  const TFolderNames* Listing(const QString& folder);
  TResult ResolveFrom(const QString& folder, const QStringList& parts, int index);

  QHash<QString, TFolderNames> FFolders;  // by folder path; a folder that cannot be read has none
  QSet<QString> FUnreadable;
};
