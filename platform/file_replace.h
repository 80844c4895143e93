#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes to the user's audio files that leave each file either as it was or
// complete in its new form, also when the process is killed at any point.
//
// A change that touches nothing but the bytes being replaced, within one
// page, is made in place, in one write. A longer one, or a change from some
// offset to the end (a tail that grows or shrinks), is written in place
// under an undo record (file_undo.h): the old bytes, the old size and the
// file's mode are synced into the record before the file changes, and the
// next open of the file puts them back when the write did not finish. A
// change that moves the file's bytes builds the whole new file beside the
// old one and renames it over it, unless the new file would split hard
// links, lose the owner or be refused by the folder. Plain POSIX and the standard library only: the outside tag library
// compiles this unit too.
//
// Every call may come from any thread. Results are 0 or the errno of the
// step that failed; *error (when given) then holds a sentence naming the
// file, and the file is as it was.

/// The unit in which the system copies a write into a file: a kill is
/// checked for between pages.
inline constexpr int64_t kPageBytes = 4096;

/// One run of a file's new content: bytes of the old file (Data null) or
/// bytes in memory.
struct TFilePiece {
  int64_t From = 0;             // offset in the old file, used when Data is null
  int64_t Len = 0;              // bytes
  const char* Data = nullptr;   // memory bytes, or null
};

/// Writes content into a new file in path's folder, with the old file's
/// mode, owner and extended attributes, syncs it and renames it over path
/// (the target of a symbolic link). Each call's new file has a name of its
/// own, so that two writers never take each other's; new files of the same
/// file older than kLeftoverNewFileSeconds (left by a killed process) are
/// removed by the next call for that file. Where a new file would split the
/// file's hard links, could not be given its owner, or is refused by the
/// folder, the content is written in place under an undo record instead
/// (ReplaceInPlace). newFileRefused, when given, tells whether the failure
/// was the folder refusing the new file.
[[nodiscard]] int ReplaceFileContent(const std::string& path, const std::vector<TFilePiece>& content,
                                     std::string* error, bool* newFileRefused = nullptr);

/// Writes len bytes at pos of the open file fd (growing it when pos + len
/// passes its end) and syncs them. For changes that touch no other bytes.
/// A change within one page (of kPageBytes, counted from the file's start)
/// is one write, which a kill never tears; only the power cut of a disk that
/// tears its own blocks may. A change over more than one page goes under an
/// undo record (ReplaceInPlace; name is then the file's path). When the
/// write or the sync fails the old bytes (and size) are put back, and
/// *error says whether that worked.
[[nodiscard]] int WriteInPlace(int fd, int64_t pos, const char* data, int64_t len, const std::string& name,
                               std::string* error);

/// Cuts the open file fd to size bytes and syncs it.
[[nodiscard]] int TruncateInPlace(int fd, int64_t size, const std::string& name, std::string* error);

/// Opens path with flags (O_RDONLY or O_RDWR, and O_CREAT to make a
/// missing file with mode 0666 less the umask; O_CLOEXEC is added) when it
/// is a regular file, links followed; st (when given) gets its status. The
/// open never waits: a FIFO, device or socket is opened without blocking
/// and refused before anything is read or written, with errno EISDIR for a
/// folder and EINVAL for the rest. A write of ReplaceInPlace that did not
/// finish is put right first (ReplayUndoRecord). -1 with errno on failure.
[[nodiscard]] int OpenRegularFile(const char* path, int flags, struct stat* st = nullptr);
/// OpenRegularFile(path, O_RDONLY, st) for a reader that reads by offset
/// alone (pread): where this thread holds the track lock on path by that
/// name, a second descriptor of the hold's open spares the open. It shares
/// the hold's file offset and status flags.
[[nodiscard]] int OpenRegularFileForOffsetReads(const char* path, struct stat* st = nullptr);

/// A name of its own for a new file ReplaceFileContent builds beside path:
/// "." + the file name + ".kvnew." + this process's id + "." + 16 random
/// hexadecimal digits.
std::string ReplacementFileName(const std::string& path);
/// Whether name (a bare file name) is one of the new files of the file
/// named base: the pattern above, or the single name older versions used
/// (base + ".kvnew" after the dot).
[[nodiscard]] bool IsReplacementFileOf(const std::string& name, const std::string& base);
/// Removes the new files of path (the pattern above) whose last change is
/// at least maxAgeSeconds old, and with deadAtOnce, whatever their age,
/// those whose name carries a process that does not run on this machine:
/// only for a caller that holds path against every writer of ours, which
/// on a shared folder is the only thing that tells a writer of another
/// machine's with that number from a dead one. A folder of a local file
/// system whose times have not changed since a listing that found no new
/// file of any track is not listed again. How many went.
int RemoveLeftoverNewFiles(const std::string& path, int64_t maxAgeSeconds, bool deadAtOnce = false);
/// A writer's new file changes at every block it writes, and is renamed
/// within the time its sync takes: one untouched this long was left by a
/// write that will not finish.
inline constexpr int64_t kLeftoverNewFileSeconds = 3600;

/// For tests: called before every step that changes a file, its attributes
/// or its folder ("create", "write", "owner", "mode", "xattr", "sync",
/// "rename", "truncate", "remove"; the store adds "cache", before the
/// database rows of a write whose file is done); a nonzero result fails that
/// step with that errno.
/// The hook may also end the process, to stand for a crash at that point.
/// Null removes it. Not thread-safe: set it before the writes start.
using TFileStepHook = int (*)(const char* step);
void SetFileStepHook(TFileStepHook hook);
/// Asks the hook about a step taken outside this unit; 0 without a hook.
[[nodiscard]] int FileStep(const char* step);

// The in-place writes under an undo record, which the writes above use.
#include "platform/file_undo.h"
