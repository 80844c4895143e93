/*
 * Connects the library window's menu and toolbar actions for sending, exporting and printing
 * tracks, and for file and tag operations on the selected rows, and runs each one. Every handler
 * reads the window's selected rows. It asks the user through gPrompts when a prompt is installed
 * there, else through the real dialog. It then works row by row under a TProgress window whose
 * Cancel ends the loop. The whole-library export and the print page read only the database, so
 * they run on a worker through TProgress::RunOnWorker. Results go to message boxes, with long
 * lists of names cut short by JoinNames.
 */
#include "cb_listactions.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <memory>

#include "cb_export.h"
#include "cb_settings.h"
#include "cb_trackops.h"
#include "foundation/com_baseini.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "frm_lyrics.h"
#include "frm_progress.h"
#include "frm_print.h"
#include "frm_toplayer.h"
#include "library_main.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_filedialog.h"
#include "platform/widgets/qt_progress.h"
#include "store/db_sqlite.h"
#include "store/widgets/frm_taglist.h"

using namespace Qt::StringLiterals;

namespace {

// Replacement prompts installed by SetListPrompts. Each one left empty falls back to the real
// dialog.
TListPrompts gPrompts;

/// The folder chosen last for "Copy to folder...", for the rest of the run.
QString gCopyFolder;

// Actions are found by object name, and a missing one gives null.
QAction* Item(TLibraryFrm& w, const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }

template <class F>
void Connect(TLibraryFrm& w, const char* name, F&& handler) {
  // An action the window lacks is skipped. A found one is connected with the window as context, so
  // the connection ends with the window, and the action is enabled.
  if (QAction* a = Item(w, name)) {
    QObject::connect(a, &QAction::triggered, &w, std::forward<F>(handler));
    a->setEnabled(true);
  }
}

bool PickFolder(QString& folder) { return gPrompts.Folder ? gPrompts.Folder(folder) : SelectFolderDialog(folder); }

QString JoinNames(const QStringList& names) {
  // A long run of failures stays readable in a box.
  constexpr int kShown = 20;
  // Shows twenty names at most, then a count of the rest. For example, 25 failures show 20 names
  // and "... (5 more)".
  QStringList shown = names.mid(0, kShown);
  if (names.size() > kShown) shown << u"... (%1 more)"_s.arg(names.size() - kShown);
  return shown.join(u'\n');
}

void ReportSkipped(const QStringList& skipped, const QString& caption) {
  // An empty list shows no box at all.
  if (skipped.isEmpty()) return;
  MyMessageBox(u"%1 file(s) were left out because their names hold control characters:\n\n"_s.arg(skipped.size()) +
                   JoinNames(skipped),
               caption, MB_ICONWARNING);
}

/// "Processed: %d" where the count is not known.
QString ProcessedTitle(int done);

/// The progress window of a long operation; closing it stops the loop.
/// count 0: the count is not known, and the bar only shows it works.
class TProgress {
public:
  // The window is modal to its owner and shows at once. Neither auto-close nor auto-reset is on,
  // so reaching the maximum neither hides it nor rewinds it.
  TProgress(QWidget* owner, int count) : FDialog(owner), FCount(count) {
    FDialog.setObjectName(u"TrackOpProgress"_s);
    FDialog.setWindowModality(Qt::WindowModal);
    FDialog.setMinimumDuration(0);
    FDialog.setAutoClose(false);
    FDialog.setAutoReset(false);
    FDialog.setRange(0, count > 0 ? count : 0);
    FDialog.setMinimumWidth(360);
    FDialog.show();
  }
  // Closing on destruction is why callers put a TProgress in its own braces: the window is gone
  // before the result boxes show.
  ~TProgress() { FDialog.close(); }
  /// Shows done of the count; false once the window was closed.
  /// A fixed caption; the label still counts.
  void SetCaption(const QString& caption) {
    FCaption = caption;
    Show(0);
  }
  // processEvents lets the window paint and take the Cancel click from inside the caller's loop.
  bool Step(int done) {
    Show(done);
    QApplication::processEvents();
    return !FDialog.wasCanceled();
  }
  /// Runs work on a worker while the window shows how far it got and takes
  /// a cancel; work's step is told of each track and is false once
  /// cancelled. False when the step told work to stop.
  bool RunOnWorker(const std::function<void(const TExportStep& step)>& work) {
    // done and stop cross threads, so they are atomics. stopped is written only by the worker's
    // step and read after the run is over.
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    bool stopped = false;  // worker only until the run is over
    Show(0);
    QTimer poll;
    // Every 50 ms the main thread shows the worker's latest count and turns a Cancel into stop.
    // The worker sees it at its next step.
    QObject::connect(&poll, &QTimer::timeout, &FDialog, [&] {
      Show(done.load());
      if (FDialog.wasCanceled()) stop = true;
    });
    poll.start(50);
    RunWhileAnswering([&] {
      work([&](int n) {
        done = n;
        // Once stop has been seen, every later step answers false, so the work cannot resume after
        // a cancel.
        if (stop.load()) stopped = true;
        return !stopped;
      });
    });
    return !stopped;
  }

private:
  void Show(int done) {
    // A fixed caption replaces only the title; the label always shows the count.
    const QString text = FCount > 0 ? ProcessedText(done, FCount) : ProcessedTitle(done);
    FDialog.setWindowTitle(FCaption.isEmpty() ? text : FCaption);
    FDialog.setLabelText(text);
    // Clamped, so a step past the count does not go beyond the range.
    if (FCount > 0) FDialog.setValue(std::min(done, FCount));
  }

  TProgressBox FDialog;
  int FCount;
  QString FCaption;
};

QString ProcessedTitle(int done) { return u"Processed: %1"_s.arg(done); }

/// newFn given relative to the file's folder, as a name typed in the
/// rename box may be.
QString ResolveAgainst(const QString& fn, const QString& newFn) {
  // For example, fn "/music/a/x.mp3" with newFn "y.mp3" gives "/music/a/y.mp3", and "../y.mp3"
  // gives "/music/y.mp3".
  if (QFileInfo(newFn).isAbsolute()) return QDir::cleanPath(newFn);
  return QDir::cleanPath(QFileInfo(fn).absoluteDir().filePath(newFn));
}

}  // namespace

// Returns the previous set so a caller can put it back.
TListPrompts SetListPrompts(TListPrompts prompts) {
  TListPrompts old = std::move(gPrompts);
  gPrompts = std::move(prompts);
  return old;
}

// ---- Send, export and print ----

void SendToPlayerClick(TLibraryFrm& w) {
  if (!w.RequireSelection()) return;
  // The stored position is clamped into 1..4 first, so the dialog never opens on a value it cannot
  // show.
  int position = ValidInsertPosition(w.BaseIni().SPPos);
  const bool confirmed = gPrompts.InsertPosition ? gPrompts.InsertPosition(position) : [&] {
    TToPlayerFrm form(&w);
    form.SetInsertPosition(position);
    if (form.exec() != QDialog::Accepted) return false;
    position = form.InsertPosition();
    return true;
  }();
  if (!confirmed) return;
  TExportSource source{&w.Rows(), w.SelectedRows(), w.CurrentLibrary().Id};
  QString error;
  QStringList skipped;
  if (SendSelectionToHost(source, HostWindow(), position, error, &skipped) == srNotSaved)
    MyMessageBox(u"Unable to save temp playlist: "_s + error, u"Error"_s, MB_ICONERROR);
  else
    ReportSkipped(skipped, u"Send to player"_s);
  // The position is stored even when the send failed or the host was not ready, but not when the
  // dialog was cancelled.
  w.BaseIni().SPPos = position;
}

void ExportClick(TLibraryFrm& w, bool selectedOnly) {
  if (!w.RequireLibrary()) return;
  if (selectedOnly && !w.RequireSelection()) return;
  QString fileName;
  const bool chosen = gPrompts.ExportFile ? gPrompts.ExportFile(fileName) : [&] {
    TFileDialog dialog(&w);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({u"M3U Playlist (UTF-8) (*.m3u8)"_s, u"CSV (*.csv)"_s});
    dialog.setDefaultSuffix(u"m3u8"_s);
    // Switching the filter changes the suffix added to a name typed without one.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
      dialog.setDefaultSuffix(filter.contains(u"*.csv"_s) ? u"csv"_s : u"m3u8"_s);
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().first();
    return true;
  }();
  if (!chosen || fileName.isEmpty()) return;
  TExportSource source{&w.Rows(), w.SelectedRows(), w.CurrentLibrary().Id};
  QString error;
  QStringList skipped;
  bool saved = false;
  // The export stops at the first step that says no, and leaves no file.
  bool cancelled = false;
  if (selectedOnly) {
    // The selection's entries come from the list: on this thread, a step
    // now and then letting the window answer.
    TProgress progress(&w, int(source.SelectedRows.size()));
    saved = SaveAsPlaylist(source, fileName, error, true, &skipped, [&](int done) {
      // The window is asked only at every 64th track (done 0, 64, 128, and so on), which keeps
      // processEvents off the hot path. cancelled records the stop, so no error box follows it.
      cancelled = done % 64 == 0 && !progress.Step(done);
      return !cancelled;
    });
  } else {
    // The whole library comes from the database, on a worker. Unfiltered,
    // the list holds it all and gives the count.
    TProgress progress(&w, w.Filtered() ? 0 : w.Rows().rowCount());
    // A stopped run counts as cancelled; SaveAsPlaylist has already removed the file.
    cancelled = !progress.RunOnWorker([&](const TExportStep& step) {
      saved = SaveAsPlaylist(source, fileName, error, false, &skipped, step);
    });
  }
  // A cancel shows no message.
  if (cancelled) return;
  if (!saved)
    MyMessageBox(u"Save operation failed: "_s + error, u"Error"_s, MB_ICONERROR);
  else
    ReportSkipped(skipped, u"Export"_s);
}

void PrintLibrary(int libraryId, const QSet<int64_t>* ids, QWidget* owner, int count) {
  QString error;
  // result holds whatever BuildPrintPage returned, and ShowPrintPage gets it even after a cancel.
  TPrintResult result = prCancelled;
  {
    // Up while the page is built on a worker, gone before the print window
    // shows; its Cancel stops the build.
    TProgress progress(owner, count);
    // Uses the language's caption at that index when it has one, else a fixed English caption.
    progress.SetCaption(LangStrings()[44].isEmpty() ? u"Please wait..."_s : LangStrings()[44]);
    (void)progress.RunOnWorker([&](const TExportStep& step) {
      result = BuildPrintPage(libraryId, ids, error, step);
    });
  }
  ShowPrintPage(result, error, owner);
}

void PrintClick(TLibraryFrm& w) {
  if (!w.RequireLibrary()) return;
  QSet<int64_t> ids;
  // When filtered, the page gets only the ids of the rows the list shows. When not, it gets null,
  // which means every member.
  if (w.Filtered())
    for (int r = 0; r < w.Rows().rowCount(); ++r) ids.insert(w.Rows().Row(r).TrackId);
  // rowCount is the number of tracks the page will hold in both cases, so the bar gets a real
  // count.
  PrintLibrary(w.CurrentLibrary().Id, w.Filtered() ? &ids : nullptr, &w, w.Rows().rowCount());
}

void ConnectExportMenu(TLibraryFrm& w) {
  // All three entry points run the same handler.
  for (const char* name : {"mnuSendToPlayer", "pmExportToPlayer", "tbExportToPlayer"})
    Connect(w, name, [&w] { SendToPlayerClick(w); });
  Connect(w, "mnuExport", [&w] { ExportClick(w, false); });
  Connect(w, "mnuExportSelected", [&w] { ExportClick(w, true); });
  Connect(w, "mnuPrint", [&w] { PrintClick(w); });
}

// ---- Track operations ----

void DeleteClick(TLibraryFrm& w) {
  // Removes the selected tracks from the current library only; the files stay on disk. One row
  // uses the single delete and several use one batch call. Without a database or a library nothing
  // is removed, but the view still refreshes.
  TdmSQLite* db = dmSQLite.load();
  const QVector<int> rows = w.SelectedRows();
  const int library = w.CurrentLibrary().Id;
  if (db && library != -1) {
    if (rows.size() == 1) {
      (void)db->LibraryDeleteTrack(library, w.Rows().Row(rows.first()).TrackId);
    } else if (!rows.isEmpty()) {
      QVector<int64_t> ids;
      ids.reserve(rows.size());
      for (int r : rows) ids << w.Rows().Row(r).TrackId;
      (void)db->LibraryDeleteTracks(library, ids);
    }
  }
  w.LibraryChanged();
}

void DeleteFromDiskClick(TLibraryFrm& w) {
  // Only Yes goes on; nothing is touched before the answer.
  if (MyMessageBox(LangStrings()[31], u"Delete file"_s, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  QStringList failed;
  const QVector<int> rows = w.SelectedRows();
  {
    // Each file leaves the library as it goes to the trash: a cancel keeps
    // the rest, files and rows alike.
    TProgress progress(&w, int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
      if (!progress.Step(i)) break;
      const TLibraryRows::TRow& row = w.Rows().Row(rows[i]);
      // A non-zero result is a failure, and the file's name is collected for the report.
      if (RecycleTrackFile(row.TrackId, row.FileName) != 0) failed << row.FileName;
    }
  }
  // Refreshes even after a cancel, because the files already handled have left the library.
  w.LibraryChanged();
  if (!failed.isEmpty())
    MyMessageBox(u"These files could not be moved to the trash:\n\n"_s + JoinNames(failed), u"Delete file"_s,
                 MB_ICONERROR);
}

void CopyToFolderClick(TLibraryFrm& w) {
  // Starts at the folder used last, which is updated only when the pick is confirmed.
  QString folder = gCopyFolder;
  if (!PickFolder(folder)) return;
  gCopyFolder = folder;
  QStringList files;
  for (int r : w.SelectedRows()) files << w.Rows().Row(r).FileName;
  const bool overwrite = w.BaseIni().OverwriteCopy;
  TProgress progress(&w, int(files.size()));
  // A failed copy shows a box for that file, and the loop goes on with the next.
  for (int i = 0; i < files.size(); ++i) {
    if (!progress.Step(i)) break;
    // The copy keeps the file's own name inside the chosen folder.
    const QString target = QDir(folder).filePath(QFileInfo(files[i]).fileName());
    if (CopyTrackFile(files[i], target, overwrite) != 0)
      MyMessageBox(u"Cannot copy file: "_s + files[i], u"Copy error"_s,
                   MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  }
}

void MoveToFolderClick(TLibraryFrm& w) {
  // Unlike Copy, the picker starts with no remembered folder each time.
  QString folder;
  if (!PickFolder(folder)) return;
  QStringList failed;
  const QVector<int> rows = w.SelectedRows();
  bool cancelled = false;
  {
    // A row takes its file's new name as the file moves, so a cancel leaves
    // them agreeing.
    TProgress progress(&w, int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
      if (!progress.Step(i)) {
        cancelled = true;
        break;
      }
      const QString fn = w.Rows().Row(rows[i]).FileName;
      const QString target = QDir(folder).filePath(QFileInfo(fn).fileName());
      // A successful move updates the row at once. A failed one leaves the row on its old name.
      if (MoveTrackFile(fn, target) == 0) w.Rows().SetRowFileName(rows[i], target);
      else failed << fn;
    }
  }
  // Stopped by hand: the rows show what was moved.
  if (cancelled && failed.isEmpty()) return;
  if (!failed.isEmpty())
    MyMessageBox(QString::asprintf("Complete with errors. %d files were not moved.", int(failed.size())) +
                     u"\n\n"_s + JoinNames(failed),
                 u"Error"_s, MB_ICONERROR);
  else
    MyMessageBox(u"File(s) moved successfully."_s, u"Complete"_s, MB_ICONINFORMATION);
}

void RenameClick(TLibraryFrm& w) {
  const QVector<int> rows = w.SelectedRows();
  // Works only when exactly one row is selected.
  if (rows.size() != 1) return;
  const int r = rows.first();
  const QString fn = w.Rows().Row(r).FileName;
  QString name = fn;
  const bool confirmed =
      gPrompts.Rename ? gPrompts.Rename(u"Rename"_s, name) : ShowRenameDialog(u"Rename"_s, name);
  // An empty, blank or unchanged name does nothing.
  if (!confirmed || name.trimmed().isEmpty() || name == fn) return;
  const QString target = ResolveAgainst(fn, name);
  // The rename goes through MoveTrackFile, so a relative name can also move the file into another
  // folder.
  if (MoveTrackFile(fn, target) == 0) w.Rows().SetRowFileName(r, target);
  else MyMessageBox(u"Error: file can not be renamed."_s, u"Error"_s, MB_ICONERROR);
}

void MoveOrCopyToLibraryClick(TLibraryFrm& w, int listIndex, bool move) {
  TdmSQLite* db = dmSQLite.load();
  // listIndex must point into the window's library list.
  if (!db || listIndex < 0 || listIndex >= w.LibraryList().size()) return;
  const int target = w.LibraryList()[listIndex].Id;
  const int current = w.CurrentLibrary().Id;
  // Copying or moving into the library already shown does nothing.
  if (target == current) return;
  int failures = 0;
  for (int r : w.SelectedRows()) {
    const TLibraryRows::TRow& row = w.Rows().Row(r);
    // A track that cannot be added counts as a failure and stays in the current library even for a
    // move, so a failed move never loses the track.
    if (!db->LibraryAddTrack(target, row.TrackId, row.FileName)) {
      ++failures;
      continue;
    }
    if (move) (void)db->LibraryDeleteTrack(current, row.TrackId);
  }
  // A copy leaves the current library unchanged, so only a move refreshes it.
  if (move) w.LibraryChanged();
  if (failures > 0)
    MyMessageBox(QString::asprintf("Operation complete with errors (number of errors: %d)", failures), u"Error"_s,
                 MB_ICONERROR);
}

void TagsClick(TLibraryFrm& w, bool add) {
  const QString caption = add ? u"Add tags"_s : u"Remove tags"_s;
  QString chosen;
  const bool confirmed = gPrompts.Tags ? gPrompts.Tags(caption, chosen) : [&] {
    TTagListEditFrm form(&w);
    form.setWindowTitle(caption);
    form.TagsFN = GetTagsListFile();
    form.ShowIncludeExclude = false;
    // An Exception from the tag dialog is shown and treated as a cancel.
    try {
      if (form.exec() != QDialog::Accepted) return false;
    } catch (const Exception& e) {
      ShowErrorMessage(e.Message());
      return false;
    }
    chosen = form.SelectedTags;
    return true;
  }();
  if (!confirmed) return;
  // The chosen tags are tab-separated, so "rock\tlive" gives two tags.
  const QStringList tags = chosen.split(u'\t');
  w.LoadTagColors();
  const QVector<int> rows = w.SelectedRows();
  TProgress progress(&w, int(rows.size()));
  QStringList failed;
  int done = 0;
  for (int r : rows) {
    const TLibraryRows::TRow& row = w.Rows().Row(r);
    if (!EditTrackTags(row.FileName, row.TrackId, tags, add)) failed << row.FileName;
    // Runs for every row, whether or not its tags were saved.
    w.DropRowEntry(r);
    // The step comes after the row, so the count includes it, and a cancel takes effect only once
    // the row in hand is done.
    if (!progress.Step(++done)) break;
  }
  if (!failed.isEmpty())
    MyMessageBox(u"The tags of these files could not be saved:\n\n"_s + JoinNames(failed), caption, MB_ICONERROR);
}

QString RowLyrics(TLibraryFrm& w, int row) {
  // Only a row already loaded gives lyrics. An unloaded or out-of-range row gives empty text, and
  // LyricsClick then shows nothing.
  if (row < 0 || row >= w.Rows().rowCount() || !w.Rows().IsLoaded(row)) return {};
  return w.Rows().LoadEntry(row).Ext().Lyrics;
}

void LyricsClick(TLibraryFrm& w, int row) {
  const QString lyrics = RowLyrics(w, row);
  if (!lyrics.isEmpty()) ShowLyrics(lyrics, &w);
}

void ConnectTrackOperations(TLibraryFrm& w) {
  for (const char* name : {"mnuDelete", "pmDelete"}) Connect(w, name, [&w] { DeleteClick(w); });
  for (const char* name : {"mnuDeleteFromDisk", "pmDeleteFromDisk"})
    Connect(w, name, [&w] { DeleteFromDiskClick(w); });
  Connect(w, "pmCopyToFolder", [&w] { CopyToFolderClick(w); });
  Connect(w, "pmMoveToFolder", [&w] { MoveToFolderClick(w); });
  Connect(w, "pmRename", [&w] { RenameClick(w); });
  Connect(w, "pmAddTags", [&w] { TagsClick(w, true); });
  Connect(w, "pmRemoveTags", [&w] { TagsClick(w, false); });
  // Rename works on exactly one row.
  if (auto* menu = w.findChild<QMenu*>(u"pmList"_s))
    QObject::connect(menu, &QMenu::aboutToShow, &w, [&w] {
      // Recomputed each time the menu opens: enabled only for a selection of exactly one row.
      if (QAction* rename = Item(w, "pmRename")) rename->setEnabled(w.SelectedRows().size() == 1);
    });
}
