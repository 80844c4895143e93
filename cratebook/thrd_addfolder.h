#pragma once

// The folder scan of Add folder: a worker that walks a folder tree and
// lists the files whose extension is playable, for the progress window that
// shows it and then adds what it found.

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

#include "foundation/hx_thread.h"
#include "foundation/kv_utils.h"

/// A file the scan found but cannot hand on, with the reason.
struct TScanSkip {
  QString Path;    // as far as it can be shown (bad bytes become U+FFFD)
  QString Reason;
};

/// What a scan found, in walk order.
struct TFolderScanResult {
  QStringList Files;
  QVector<TScanSkip> Skipped;  // count as files that could not be added
};

/// Walks folder depth first on the calling thread: the entries of each
/// folder in the order the file system lists them, a sub-folder walked where
/// it is met. Linked folders are never entered, so a link loop ends. Files
/// (links to files too) whose lower-cased extension is in exts go to
/// out.Files; those whose path is not valid UTF-8 cannot be named to the
/// rest of the program and go to out.Skipped. A folder that cannot be opened
/// is logged and left out. onFolder (may be empty) gets each folder's path
/// before its entries; stop is asked before every entry.
void ScanFolderTree(const QString& folder, const TExtList& exts, TFolderScanResult& out,
                    const std::function<bool()>& stop, const std::function<void(const QString&)>& onFolder);

/// The scan thread, created suspended. Its notices reach the main thread
/// as queued calls, never blocking: OnFolder (coalesced, so a fast walk does
/// not flood the main thread) and OnDone when the walk ended without being
/// terminated. A terminated walk posts nothing.
///
/// Owned by the progress window; Start, TakeResult and the destructor on
/// the main thread. The destructor terminates and waits, which never
/// deadlocks: the worker never waits for the main thread. Notices still
/// queued when it is destroyed are dropped.
class TSearchDirThrd : public THxThread {
public:
  struct TNotices {
    std::function<void(const QString& folder)> OnFolder;
    std::function<void()> OnDone;
  };

  TSearchDirThrd(const QString& folder, TNotices notices);
  ~TSearchDirThrd() override;

  /// The folder being walked (any thread).
  [[nodiscard]] QString CurrentFolder() const;
  /// The files found; call once the thread has finished (after OnDone).
  [[nodiscard]] TFolderScanResult TakeResult();

protected:
  void Execute() override;

private:
  struct TShared;

  const QString FFolder;   // without a trailing separator
  const TExtList FExts;    // own copy: the settings may rebuild the global list meanwhile
  TFolderScanResult FResult;  // worker-only until it has finished
  std::shared_ptr<TShared> FShared;  // outlives the thread in queued notices
};

/// The folder text without trailing separators (the root stays "/").
[[nodiscard]] QString FolderWithoutTrailingSeparator(const QString& folder);
