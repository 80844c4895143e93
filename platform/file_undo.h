#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_replace.h"

// In-place writes of a user's audio file under an undo record, and the
// replay of a record that a killed write left behind. The record's format,
// who may apply it and what the next open does after a kill at each step
// are documented at the top of file_undo.cpp. Plain POSIX and the standard
// library only: the outside tag library compiles this unit too.
//
// Every call may come from any thread. Results are 0 or the errno of the
// step that failed; *error (when given) then holds a sentence naming the
// file, and the file is as it was.

/// Makes the file at path (open as fd, for reading or for writing) hold
/// content, writing in place the runs that change: each run that keeps its
/// length where it is, and the tail from the first byte that changes its
/// length or position on. The old bytes of those runs, the old size and the
/// mode go into an undo record first, synced, so that a kill at any point
/// leaves old or new after the next open. The record lives beside the file
/// (".<name>.kvundo") when the folder takes it, the file has one name and
/// nobody else's leftover holds that name; else in the user's undo folder
/// (UndoFolder()) under the file's device and inode. A read-only file the
/// user owns is made writable only while the record covers it. Costs the
/// changed runs' bytes twice (InPlaceTailBytes).
[[nodiscard]] int ReplaceInPlace(const std::string& path, int fd, const std::vector<TFilePiece>& content,
                                 std::string* error);

/// The old bytes ReplaceInPlace would keep and rewrite for content: those
/// of every changed run, the tail's included.
[[nodiscard]] int64_t InPlaceTailBytes(const std::vector<TFilePiece>& content, int64_t oldSize);

/// Puts back a write of ReplaceInPlace that did not finish (killed, or its
/// own undo failed), when a record of it names this file (st from fstat of
/// it) and its owner could have written the file anyway: a finished write
/// is kept, a file that holds old bytes, new bytes or a mix of both at their
/// places gets the old bytes back, and anything else (another program's
/// file) is left alone and the record dropped. A write still running in
/// another process is left alone, and a record nobody may trust is ignored
/// and logged. target tells that path is known not to be a symbolic link
/// (the opener has seen to that). The opens of OpenRegularFile call it; true
/// when the file was changed.
bool ReplayUndoRecord(const std::string& path, const struct stat& st, bool target = false);

/// For a writer that holds the file against other writers: waits up to
/// waitMs while another process puts a write back (ReplayUndoRecord holds
/// the record meanwhile, and the file is neither old nor new), then puts
/// right what is left. False when a record is still held at the end.
[[nodiscard]] bool SettleUndoRecords(const std::string& path, int waitMs);

/// The user's undo folder: $XDG_STATE_HOME (~/.local/state) + "/Norvane/undo".
/// Records go there only while it is the user's own and nobody else may
/// write it.
std::string UndoFolder();

/// Gives a read-only file its owner's write bit for a change made outside
/// this unit (an extended attribute), under an undo record of the mode that
/// the next open of the file replays after a kill. Restore (or the
/// destructor) puts the mode back and drops the record. One object serves
/// one lift on one thread.
class TOwnerWriteLift {
public:
  TOwnerWriteLift() = default;
  ~TOwnerWriteLift() { Restore(); }
  TOwnerWriteLift(const TOwnerWriteLift&) = delete;
  TOwnerWriteLift& operator=(const TOwnerWriteLift&) = delete;

  /// 0, or the errno with *error naming the path that refused.
  [[nodiscard]] int Lift(const std::string& path, std::string* error);
  void Restore();

private:
  std::string FPath;
  std::string FRecordPath;
  int FRecordFd = -1;   // open and locked while lifted
  unsigned FMode = 0;   // the file's mode bits before the lift
};

/// Where a replay, an ignored record and a dropped record are told: one
/// line naming the file, the record and its owner. Without a hook the line
/// goes to standard error (the outside tag library, inside another
/// program). Null puts that back. Not thread-safe: set it before the
/// writes start; the hook itself may be called from any thread.
using TUndoLogHook = void (*)(const char* line);
void SetUndoLogHook(TUndoLogHook hook);

/// Whole-range file I/O that file_replace.cpp shares. Writes and syncs ask
/// the step hook (FileStep) first; results are 0 or the errno.
namespace file_io {
[[nodiscard]] int WriteAll(int fd, int64_t pos, const char* data, int64_t len);
/// EIO when the file ends first.
[[nodiscard]] int ReadAll(int fd, int64_t pos, char* out, int64_t len);
[[nodiscard]] int SyncData(int fd);
/// Makes a folder's entries durable (a new or removed file); a file system
/// that cannot sync a folder counts as done.
[[nodiscard]] int SyncFolder(const std::string& folder);
/// The folder part of path: "." for a bare name, "/" for the root.
std::string FolderOf(const std::string& path);
}  // namespace file_io
