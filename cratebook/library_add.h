#pragma once

// Adding tracks to the open library from the library window: Add file, Add
// folder, dropped files and folders, and Import from a playlist, a legacy
// XML database or another library. Main thread; each run shows a progress
// window and ends with the window's library-changed step.

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "foundation/BaseType.h"
#include "thrd_addfolder.h"

class QWidget;
class TLibraryFrm;

/// The dialogs the adding asks through; an empty member uses the standard
/// one. Filters are in the "text|patterns|text|patterns" form.
struct TAddDialogs {
  /// Existing files, several at once; empty: cancelled.
  std::function<QStringList(QWidget* parent, const QString& filter)> OpenFiles;
  /// Folders, several at once, starting in startDir; empty: cancelled.
  std::function<QStringList(QWidget* parent, const QString& startDir)> PickFolders;
  /// One existing file; empty: cancelled.
  std::function<QString(QWidget* parent, const QString& filter, const QString& defaultExt)> OpenImport;
};
/// Replaces the dialogs (tests script them); returns the previous ones.
TAddDialogs SetAddDialogs(TAddDialogs dialogs);

/// What one adding run did, as its progress window last showed it.
struct TAddRun {
  int Added = 0;
  int Failed = 0;         // "unable to add"
  int Count = 0;          // files or entries the run was given
  bool Cancelled = false; // Esc or the window closed before the end
  QString Title;          // the progress title at the end
  QVector<TScanSkip> Refused;  // the failed files with their reasons, in run order
};
/// Told of every run as it ends (tests; empty: nobody).
void SetAddRunObserver(std::function<void(const TAddRun& run)> observer);

/// Adds the files in order; skipped are files a folder scan found but could
/// not name, counted as failed. Does not ask for a library: with none open
/// every file fails. At the end the window's status line keeps the run's
/// count, and the refused files are listed with their reasons in a window
/// of their own (modeless, "RefusedFrm"), whose text can be copied.
TAddRun AddFiles(TLibraryFrm& frm, const QStringList& files, const QVector<TScanSkip>& skipped = {});
/// Scans the folder (a trailing "*" is dropped) and adds what it found;
/// needs a library. Errors are shown.
void AddFolder(TLibraryFrm& frm, const QString& folder);
/// Adds each entry's file by name, counting "Processed: k of n".
TAddRun ImportEntries(TLibraryFrm& frm, const QStringList& fileNames);

/// The menu and tool-bar commands.
void AddFileClick(TLibraryFrm& frm);
void AddFolderClick(TLibraryFrm& frm);
void ImportClick(TLibraryFrm& frm);
/// Import from the library at that index of the window's library list.
void ImportFromLibraryClick(TLibraryFrm& frm, int listIndex);

/// Names dropped on the window, in drop order, taken whole: each folder is
/// added at once, the other names together at the end.
void DropOnLibrary(TLibraryFrm& frm, const QStringList& names);

