#pragma once

// Reading and replacing settings files, which must only ever be regular
// files. A device, FIFO or socket at the path (directly or through a link) is
// refused before anything is opened for its data: a FIFO would block a read
// for ever, and a replacing save would turn a device node into a plain file.

#include <QByteArray>
#include <QString>

/// The error number of a path that exists but is neither a regular file nor a
/// folder. No system error number says this; FileErrorText has its text.
constexpr int kErrNotRegularFile = -2;

/// The text of an error number these functions return.
QString FileErrorText(int err);

/// 0 when fileName (links followed) is missing or a regular file; EISDIR for
/// a folder, kErrNotRegularFile for anything else, or the errno of the check.
int CheckRegularOrMissing(const QString& fileName);

/// Empty when fileName (links followed) is a regular file this process may
/// read; else why not, as the suite words it to the user: "the file does
/// not exist", "not a regular file" (a folder, device, FIFO or socket) or
/// "the file cannot be opened: " and the system's reason. Never blocks on a
/// FIFO.
[[nodiscard]] QString CheckReadableFile(const QString& fileName);

/// Reads the whole regular file fileName into out; 0 on success, else an
/// error number (EISDIR for a folder, kErrNotRegularFile for a device, FIFO
/// or socket). Never blocks on what is not a regular file.
int ReadRegularFile(const QString& fileName, QByteArray& out);

/// What failed in ReplaceRegularFile: creating the file or writing it.
enum TReplaceStage { rsCreate, rsWrite };

/// Replaces fileName (what a link points to, not the link) with bytes through
/// a hidden temporary file in the same folder that is synced and renamed over
/// it, so the old content stays whole until the new one is on disk. A target
/// that is not a regular file, or has no write permission, is refused and
/// left as it is. After the rename, temporary files that earlier saves of the
/// same file left behind when they were interrupted are removed. 0 on
/// success, else an error number with stage set. With folder given, the
/// folder is not synced but named there for the caller to sync once after
/// several replacements.
int ReplaceRegularFile(const QString& fileName, const QByteArray& bytes, TReplaceStage& stage,
                       QByteArray* folder = nullptr);

/// fsync of a folder, so that renames inside it reach the disk.
void SyncFolder(const QByteArray& folder);
