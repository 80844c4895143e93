#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

/// The shell's file operations: move, copy, delete to the trash and rename,
/// without confirmation, with a progress window while bytes are copied.
/// There is no undo on this platform; deletes go to the trash so they can be
/// restored. Main thread (the progress window runs the event loop).

/// The shell's operation numbers; callers and settings pass them as numbers.
enum TFileOperation : int {
  foMove = 1,
  foCopy = 2,
  foDelete = 3,
  foRename = 4,
};

/// A progress window for one operation, made by the widgets side.
class IFileProgress {
public:
  virtual ~IFileProgress() = default;
  virtual void SetTotal(int64_t totalBytes) = 0;
  /// Returns false once the user has cancelled.
  virtual bool SetDone(int64_t doneBytes) = 0;
};

/// Makes the progress window titled title, owned by the window owner (may be
/// null). Without a factory (tests, no windows) operations run silently.
using TFileProgressFactory =
    std::function<std::unique_ptr<IFileProgress>(const QString& title, QObject* owner)>;

/// Installs factory and returns the previous one. Main thread.
TFileProgressFactory SetFileProgressFactory(TFileProgressFactory factory);

/// Runs operation on source:
/// - foMove, foCopy: into target when target is an existing folder, else to
///   the path target (missing parent folders are created). Existing files are
///   replaced. A move is a rename, or a copy and delete across file systems.
///   Folders are copied whole; symbolic links are copied as links.
/// - foRename: source gets the path target.
/// - foDelete: source goes to the trash; target is not used.
/// Returns 0 on success, else an errno value: ECANCELED when the user
/// cancelled the progress window, EINVAL for an unknown operation or a
/// folder copied into itself.
[[nodiscard]] int RunFileOperation(int operation, const QString& source, const QString& target,
                                   QObject* owner, const QString& progressTitle);

/// Copies the file source (a link is read through) to the path target,
/// replacing a file there, keeping the permissions and the modification
/// time. The copy is written beside target first, so a failed copy leaves
/// the old target as it was. Returns 0 or an errno value. Any thread.
[[nodiscard]] int CopyFileReplacing(const QString& source, const QString& target);

/// Moves the file source to the path target, never replacing anything at
/// target (EEXIST then): a rename that refuses to replace, or a hard link
/// and unlink where the file system cannot do that, or across file systems
/// a copy beside target, linked into place, and only then the source
/// removed. Whatever fails, the source stays whole and no partial target
/// is left. Folders are refused (EISDIR). The copy reports to the progress
/// factory under progressTitle. Returns 0 or an errno value.
[[nodiscard]] int MoveFileNoReplace(const QString& source, const QString& target, QObject* owner = nullptr,
                                    const QString& progressTitle = {});

/// Copies the file source to the path target as CopyFileReplacing does,
/// but fails with EEXIST when something exists at target. Any thread.
[[nodiscard]] int CopyFileNoReplace(const QString& source, const QString& target);
