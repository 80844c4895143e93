#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

// The lock every reader and writer of ours takes on a track: a shared flock
// for a read, an exclusive one for a write, on the file the name leads to.
// An flock belongs to one open of the file, so it stays while other
// descriptors of the file come and go (a POSIX record lock would be dropped
// by the first close), and it goes with the process when that is killed.
// Its limit is the inode: a write that renames a new file over the track
// leaves the lock on the old one, so a taker checks that the name still
// leads to the file it locked.
//
// A thread that holds a track already (a writer reading under its own
// lock, the store calling the tag library in its process) takes it again
// at no cost and without waiting; the table of what is held is one per
// process, shared by the programs and the tag library they load, which
// compiles this unit on its own. The tag helper's program holds the lock
// for every call it sends (SetTrackLocksHeldByRequester).
//
// Plain POSIX and the standard library only. Any thread; one TTrackLock
// object belongs to one thread.

enum TTrackLockKind : int { lkShared = 0, lkExclusive = 1 };

enum TTrackLockResult : int {
  lrTaken = 0,    // held now, by this call
  lrWasHeld = 1,  // this thread held it already (or the requester does)
  lrBusy = 2,     // another holder kept it past the wait
  lrNone = 3,     // no lock can be had: no such file, not a regular file, a file system without locks
};

/// The locks one holder took; all let go by Release or the destructor.
class TTrackLock {
public:
  TTrackLock() = default;
  ~TTrackLock() { Release(); }
  TTrackLock(const TTrackLock&) = delete;
  TTrackLock& operator=(const TTrackLock&) = delete;

  /// Holds the file path leads to, waiting up to waitMs for the holders of
  /// other processes and threads. A shared hold of this thread's own is
  /// turned exclusive; if that cannot be had in time the shared one is
  /// kept (taken again) and the result is lrBusy. waited (when given) tells
  /// whether another holder made this call wait. at (when given) gets the
  /// status of the file the name leads to, looked at once it was held (a
  /// shared take that returns lrTaken), which spares the caller a look.
  [[nodiscard]] TTrackLockResult Take(const std::string& path, TTrackLockKind kind, int waitMs,
                                      bool* waited = nullptr, struct stat* at = nullptr);
  /// As Take, but looks where the name leads now even when this thread
  /// holds a file by it: a file another hand renamed over it is taken too.
  [[nodiscard]] TTrackLockResult TakeWhereTheNameLeads(const std::string& path, TTrackLockKind kind, int waitMs,
                                                       bool* waited = nullptr);
  void Release();

private:
  TTrackLockResult TakeImpl(const std::string& path, TTrackLockKind kind, int waitMs, bool* waited, struct stat* at,
                            bool byName);
  std::vector<int> FTaken;  // ids of the table's entries whose count this raised, once per take
};

/// A descriptor of the open that holds path, for a reader that reads by
/// offset alone (it shares the hold's file offset and status flags), when
/// this thread holds the file by that very name; -1 otherwise. st gets the
/// file's status, link whether path is a symbolic link.
int DuplicateHeldTrack(const std::string& path, struct stat& st, bool& link);

/// A write of this process renamed a new file over the file st describes:
/// the holds of that file no longer stand for the names they were taken by.
void TrackLockNamesMoved(const struct stat& st);

/// The tag helper's program holds every track the helper's calls touch:
/// from this call on every Take of the process is lrWasHeld at once.
void SetTrackLocksHeldByRequester();

/// For tests: called by a Take that finds the track held, once, before it
/// waits. Null removes it.
using TTrackLockWaitHook = void (*)();
void SetTrackLockWaitHook(TTrackLockWaitHook hook);

/// The words of a write that found the track held past its wait.
std::string TrackBusyWriteText(const std::string& path, int waitMs);
/// The words of a read that found the track being written past its wait.
std::string TrackBusyReadText(const std::string& path, int waitMs);

/// The bounded wait of a read (ms): a writer holds a track for the length
/// of one tag write.
inline constexpr int kTrackReadLockWaitMs = 2000;
/// The bounded wait of a write (ms) unless the store's setting says otherwise.
inline constexpr int kTrackWriteLockWaitMs = 5000;
