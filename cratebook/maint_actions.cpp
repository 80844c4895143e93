/*
 * Runs the library window's maintenance commands and hooks them to its menu: rebuilding the tag
 * cache behind a progress window that can be canceled, validating and backing up the track
 * database, and deleting orphaned .kvdata sidecars. Menu actions are found by object name, so an
 * action the window lacks is skipped instead of failing. Commands tied to a library go through
 * WithLibrary, which does nothing when no library is open and reopens the library afterwards so
 * the list shows what the dialog changed. The picker parameters let a caller replace the file and
 * folder dialogs.
 */
#include "maint_actions.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>
#include <algorithm>

#include "foundation/com_lang.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/hx_formutils.h"
#include "frm_cleanup.h"
#include "frm_convertaddinfo.h"
#include "frm_validate.h"
#include "library_main.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_filedialog.h"
#include "platform/widgets/qt_progress.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "thrd_maintenance.h"

using namespace Qt::StringLiterals;

void RebuildTagCacheClick(QWidget* parent) {
  if (MyMessageBox(LangStrings()[31], u"Rebuild cache"_s, MB_YESNO | MB_ICONWARNING) != IDYES) return;
  // Without a loaded SQLite store there is nothing to rebuild, so the command stops quietly after
  // the user agreed.
  if (!dmSQLite.load()) return;
  TProgressBox progress(parent);
  progress.setObjectName(u"RebuildProgress"_s);
  progress.setWindowTitle(u"Rebuild cache"_s);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  // With auto reset and auto close off, the window stays up at its last value when done reaches
  // the maximum, so it is closed explicitly once the rebuild returns.
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  progress.setMinimumWidth(360);
  progress.show();
  (void)RebuildTagCache([&progress](int done, int total) {
    // A total of 0 would give a 0..0 range; the floor of 1 keeps the range usable, so total 0
    // gives maximum 1 and value 0.
    progress.setMaximum(std::max(1, total));
    progress.setValue(done);
    // For example, 3 of 4 shows "Processed: 3 of 4 (75.0%)", and a total of 0 shows 100.0%.
    progress.setLabelText(QString::asprintf("Processed: %d of %d (%.1f%%)", done, total,
                                            total > 0 ? double(done) * 100.0 / total : 100.0));
    // The rebuild runs on this thread, so events are pumped here for the Cancel button to be seen;
    // returning false once it is canceled tells RebuildTagCache to stop.
    QApplication::processEvents();
    return !progress.wasCanceled();
  });
  progress.close();
}

void DatabaseCheckClick() {
  const QString caption = u"Database Validation"_s;
  // The answer to this box is ignored; the check runs right after it in every case.
  MyMessageBox(u"In order to validate database, please close Kestrova and all its modules (Clipsmith, Orrelby etc), "
               u"then press the \"OK\" button to continue."_s,
               caption, MB_ICONINFORMATION);
  QString report;
  // CheckTrackDatabase fills report; on failure the report is appended after a blank line, but
  // only when it has text.
  if (CheckTrackDatabase(report)) {
    MyMessageBox(u"Validation completed. Please close and restart Cratebook."_s, caption, MB_ICONINFORMATION);
  } else {
    QString text = u"Errors or warnings were found in a database."_s;
    if (!report.isEmpty()) text += u"\n\n"_s + report;
    MyMessageBox(text, caption, MB_ICONWARNING);
  }
}

void BackupDatabaseClick(QWidget* parent, const TPathPicker& picker) {
  QString target;
  // A given picker replaces the dialog completely; otherwise the lambda runs at once and shows a
  // save dialog that adds ".db" when the name has no suffix.
  const bool chosen = picker ? picker(target) : [&] {
    TFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(u"Database Files (*.db)"_s);
    dialog.setDefaultSuffix(u"db"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    target = dialog.selectedFiles().first();
    return true;
  }();
  // A canceled dialog, or a picker that returns an empty path, ends the command without any
  // message.
  if (!chosen || target.isEmpty()) return;
  const QString caption = u"Database backup"_s;
  QString error;
  if (BackupTrackDatabase(target, error))
    MyMessageBox(u"Backup created successfully."_s, caption, MB_ICONINFORMATION);
  else
    MyMessageBox(u"Unable to create backup."_s + (error.isEmpty() ? QString() : u"\n\n"_s + error), caption,
                 MB_ICONERROR);
}

void CleanupMetadataClick(const TPathPicker& picker) {
  const QString caption = u"Cleanup"_s;
  if (MyMessageBox(u"This operation will delete dangling .kvdata files (metadata files for which there's no "
                   u"corresponding music file). Click OK to select directory for cleanup."_s,
                   caption, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
    return;
  QString folder;
  // The folder comes from the picker when one is given, otherwise from the standard folder dialog;
  // a cancel ends the command.
  if (!(picker ? picker(folder) : SelectFolderDialog(folder))) return;
  CleanupMetadataFiles(folder);
  MyMessageBox(u"Operation completed."_s, caption, MB_ICONINFORMATION);
}

namespace {

// Returns null when the window has no action with that object name.
QAction* Item(TLibraryFrm& w, const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }

// The rows of the list in view order, or only the selected ones.
QVector<int> ListRows(TLibraryFrm& w, bool selectedOnly) {
  QVector<int> rows;
  if (selectedOnly) {
    // selectedRows() follows the order of selection, so the rows are sorted into ascending order.
    for (const QModelIndex& i : w.List()->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
  } else {
    for (int r = 0; r < w.Rows().rowCount(); ++r) rows << r;
  }
  return rows;
}

// Connects the item when it exists; the window's menus may change apart
// from this unit.
template <class F>
void Connect(TLibraryFrm& w, const char* name, F&& handler) {
  if (QAction* a = Item(w, name)) {
    // The window is the connection's context, so the handler is disconnected when the window is
    // destroyed; this is what allows the handlers to hold the window by reference.
    QObject::connect(a, &QAction::triggered, &w, std::forward<F>(handler));
    a->setEnabled(true);
  }
}

// A library must be open; the list is reloaded afterwards.
template <class F>
auto WithLibrary(TLibraryFrm& w, F body) {
  // The id is read when the action fires, not when it is connected, so the command uses the
  // library that is open at that moment.
  return [&w, body] {
    const int id = w.CurrentLibrary().Id;
    if (id < 0) return;
    body(id);
    // The library is reopened even if the dialog changed nothing.
    w.OpenLibrary(id);
  };
}

}  // namespace

void ConnectMaintenanceMenu(TLibraryFrm& w) {
  Connect(w, "mnuCheckTracks", WithLibrary(w, [&w](int id) {
            QVector<TLibraryTrack> tracks;
            // Takes every row of the list, not only the selected ones.
            for (int r : ListRows(w, false)) tracks.append({w.Rows().Row(r).TrackId, w.Rows().Row(r).FileName});
            ShowValidateDialog(&w, tracks, id);
          }));
  Connect(w, "mnuRemoveNonExistent",
          WithLibrary(w, [&w](int id) { ShowCleanupDialog(&w, id, ctMissingEntries); }));
  Connect(w, "mnuTagsCleanup", WithLibrary(w, [&w](int id) { ShowCleanupDialog(&w, id, ctUnknownTags); }));
  Connect(w, "mnuRebuildTagCache", [&w] { RebuildTagCacheClick(&w); });
  Connect(w, "mnuConvertAddInfo", WithLibrary(w, [&w](int) {
            const QVector<int> rows = ListRows(w, true);
            QStringList files;
            for (int r : rows) files << w.Rows().Row(r).FileName;
            // Rows painted meanwhile would load against a switched storage.
            w.List()->setUpdatesEnabled(false);
            ShowConvertAddInfoDialog(&w, files);
            // DropEntry runs for each converted row while painting is still off; WithLibrary then
            // reopens the library.
            for (int r : rows) w.Rows().DropEntry(r);
            w.List()->setUpdatesEnabled(true);
          }));
  Connect(w, "mnuCleanupMetadata", [] { CleanupMetadataClick(); });

  // The database tools open a submenu of their own; the window decides
  // when SQLite makes them available.
  if (QAction* tools = Item(w, "mnuDatabaseTools")) {
    // The enabled state is saved before the submenu is attached and set again afterwards. Connect
    // is not used here, so this item is not forced on.
    const bool enabled = tools->isEnabled();
    // The window owns the submenu as its parent and deletes it with itself.
    auto* menu = new QMenu(&w);
    menu->setObjectName(u"mnuDatabaseToolsMenu"_s);
    QAction* check = menu->addAction(u"Analyze and optimize database"_s, &w, [] { DatabaseCheckClick(); });
    check->setObjectName(u"mnuAnalyzeDatabase"_s);
    QAction* backup = menu->addAction(u"Backup database..."_s, &w, [&w] { BackupDatabaseClick(&w); });
    backup->setObjectName(u"mnuBackupDatabase"_s);
    tools->setMenu(menu);
    tools->setEnabled(enabled);
  }
}
