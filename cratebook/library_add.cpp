/*
 * Adds tracks to the open library from menu commands, drops and imports. Every path ends in
 * AddFiles or ImportEntries. Each passes the files one by one through AddOne on a worker while the
 * progress window stays responsive, counts added and failed, refreshes the window's list and hands
 * the finished TAddRun to the observer. The dialogs come from Dialogs(), which tests replace
 * through SetAddDialogs; an empty member falls back to the standard dialog.
 */
#include "library_add.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "cb_addtracks.h"
#include "foundation/com_baseini.h"
#include "foundation/com_lang.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/kv_utils.h"
#include "foundation/widgets/hx_formutils.h"
#include "frm_progress.h"
#include "legacy_database.h"
#include "library_main.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_filedialog.h"
#include "store/db_sqlite.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kLabelIntervalMs = 40;  // labels repaint at most this often during a run


const QString kImportFilter = u"M3U Playlist|*.m3u;*.m3u8|Legacy XML Database|*.xml"_s;

// Function-local statics are built on first use, so the dialogs and the observer exist before any
// command runs.
TAddDialogs& Dialogs() {
  static TAddDialogs dialogs;
  return dialogs;
}

std::function<void(const TAddRun&)>& RunObserver() {
  static std::function<void(const TAddRun&)> observer;
  return observer;
}

void Report(const TAddRun& run) {
  if (RunObserver()) RunObserver()(run);
}

QStringList StandardOpenFiles(QWidget* parent, const QString& filter) {
  return TFileDialog::GetOpenFileNames(parent, QString(), QString(), QtFileFilter(filter));
}

QStringList StandardPickFolders(QWidget* parent, const QString& startDir) {
  // Its views select many folders where a platform dialog takes one.
  TFileDialog dialog(parent);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setDirectory(startDir);
  // Both view kinds the dialog holds take several folders, so the selection works whichever view
  // is shown.
  for (auto* view : dialog.findChildren<QListView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (auto* view : dialog.findChildren<QTreeView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A cancelled dialog gives an empty list, which AddFolderClick then loops over zero times.
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

TAddTrackRules RulesOf(TLibraryFrm& frm) {
  return {frm.BaseIni().IncludeAudio, frm.BaseIni().IncludeVideo};
}

/// One file through the per-file add; an exception is that file's failure.
/// Empty when it was added, else why not.
QString AddOne(const QString& fileName, int libraryId, const TAddTrackRules& rules) {
  QString reason;
  try {
    const TAddTrackResult result = AddTrackFile(fileName, -1, libraryId, rules);
    if (result.Added) return QString();
    reason = result.Reason;
  } catch (const Exception& e) {
    reason = e.Message();
    // Only thrown failures are logged here; a refusal given in the result is passed on as it is.
    LogAddFailure(fileName, reason);
  } catch (const std::exception& e) {
    reason = QString::fromLocal8Bit(e.what());
    LogAddFailure(fileName, reason);
  }
  // Every refusal names its reason; an empty one must still not count as added.
  return reason.isEmpty() ? u"not added to the library"_s : reason;
}

/// The refused files, one "file<Tab>reason" a line, in a window the
/// librarian can keep open and copy from.
void ShowRefusedFiles(QWidget* parent, const TAddRun& run) {
  // WA_DeleteOnClose frees the dialog once closed, and its parent frees it with the window if it
  // is still open.
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(u"RefusedFrm"_s);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(u"Unable to add"_s);
  auto* caption = new QLabel(run.Title.trimmed(), dialog);
  caption->setObjectName(u"lbTitle"_s);
  auto* memo = new QPlainTextEdit(dialog);
  memo->setObjectName(u"Memo1"_s);
  memo->setReadOnly(true);
  // A long path would push its reason out of sight: lines wrap, inside a
  // path too; the text copied keeps one file a line.
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QStringList lines;
  // A tab splits path from reason, so a copied line divides at one known character even when the
  // path holds spaces.
  for (const TScanSkip& r : run.Refused) lines << r.Path + u'\t' + r.Reason;
  memo->setPlainText(lines.join(u'\n'));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(caption);
  layout->addWidget(memo);
  layout->addWidget(buttons);
  dialog->resize(640, 320);
  dialog->show();
}

void ShowAddError(const QString& message) {
  MyMessageBox(u"An error has occurred: "_s + message, u"Error"_s, MB_ICONERROR);
}

}  // namespace

TAddDialogs SetAddDialogs(TAddDialogs dialogs) { return std::exchange(Dialogs(), std::move(dialogs)); }

void SetAddRunObserver(std::function<void(const TAddRun&)> observer) { RunObserver() = std::move(observer); }

TAddRun AddFiles(TLibraryFrm& frm, const QStringList& files, const QVector<TScanSkip>& skipped) {
  TAddRun run;
  // Count covers given and skipped files. With 3 files and 2 skipped, Count is 5 and Failed starts
  // at 2. The skipped entries head Refused, then refusals follow in file order.
  run.Count = int(files.size() + skipped.size());
  for (const TScanSkip& s : skipped) LogAddFailure(s.Path, s.Reason);
  run.Failed = int(skipped.size());
  run.Refused = skipped;
  const TAddTrackRules rules = RulesOf(frm);
  const int libraryId = frm.CurrentLibrary().Id;

  TProgressFrm progress(&frm);
  progress.Start();
  // One file can take long (a large one, a slow share): each is added on a
  // worker, and the window answers while one takes long.
  TAnsweringWorker worker;
  QElapsedTimer labels;
  labels.start();
  for (qsizetype i = 0; i < files.size(); ++i) {
    QString why;
    // The next line reads why, so this relies on Run having finished the add when it returns.
    worker.Run([&] { why = AddOne(files[i], libraryId, rules); });
    if (why.isEmpty()) {
      ++run.Added;
    } else {
      ++run.Failed;
      run.Refused.append({files[i], why});
    }
    // Repainting the labels for every file would cost more than adding it.
    if (labels.elapsed() >= kLabelIntervalMs || i + 1 == files.size()) {
      progress.SetTitle(AddedTitle(run.Added, run.Failed));
      progress.SetSubTitle(files[i]);
      labels.restart();
    }
    // Pending events let the progress window take Esc or a close before Cancelled is read just
    // below.
    QCoreApplication::processEvents();
    if (progress.Cancelled()) {
      // A cancel taken after the last file, e.g. i = 9 of 10 files, leaves Cancelled false: the
      // run did finish.
      run.Cancelled = i + 1 < files.size();
      break;
    }
  }
  // Set once more because a cancel can break out before the throttled labels caught up with the
  // counts.
  progress.SetTitle(AddedTitle(run.Added, run.Failed));
  run.Title = progress.Title();
  progress.Finish();
  // The list is refreshed even after a cancel, since files added before it are already in the
  // library.
  frm.LibraryChanged();
  frm.ShowAddResult(run.Title.trimmed());
  if (!run.Refused.isEmpty()) ShowRefusedFiles(&frm, run);
  Report(run);
  return run;
}

void AddFolder(TLibraryFrm& frm, const QString& folderText) {
  if (!frm.RequireLibrary()) return;
  try {
    const QString folder = StripFolderWildcard(folderText);
    // LastDir is set before the folder is checked, so a folder that cannot be opened still sets
    // it.
    frm.BaseIni().LastDir = LastDirOf(folder);
    if (!QFileInfo(folder).isDir()) throw Exception(u"Cannot open folder \"%1\""_s.arg(folder));
    // Whatever the scan found, named and skipped, goes to one AddFiles run through the callback.
    SearchFolderFiles(&frm, u"Adding tracks..."_s, folder,
                      [&frm](TFolderScanResult&& found) { (void)AddFiles(frm, found.Files, found.Skipped); });
  } catch (const Exception& e) {
    ShowAddError(e.Message());
  } catch (const std::exception& e) {
    ShowAddError(QString::fromLocal8Bit(e.what()));
  }
}

// Unlike AddFiles, this keeps no Refused list, shows no refused window and leaves the status line
// alone. The bar counts entries: after 250 of 1000, position 250.
TAddRun ImportEntries(TLibraryFrm& frm, const QStringList& fileNames) {
  TAddRun run;
  run.Count = int(fileNames.size());
  const TAddTrackRules rules = RulesOf(frm);
  const int libraryId = frm.CurrentLibrary().Id;
  TProgressFrm progress(&frm);
  progress.SetMaximum(run.Count);
  progress.SetSubTitle(QString());
  progress.Start();
  TAnsweringWorker worker;
  QElapsedTimer labels;
  labels.start();
  for (qsizetype k = 0; k < fileNames.size(); ++k) {
    QString why;
    worker.Run([&] { why = AddOne(fileNames[k], libraryId, rules); });
    if (why.isEmpty())
      ++run.Added;
    else
      ++run.Failed;
    if (labels.elapsed() >= kLabelIntervalMs || k + 1 == fileNames.size()) {
      progress.SetTitle(ProcessedTitle(int(k + 1), run.Count));
      progress.SetPosition(int(k + 1));
      progress.SetSubTitle(QString());
      labels.restart();
    }
    QCoreApplication::processEvents();
    if (progress.Cancelled()) {
      run.Cancelled = k + 1 < fileNames.size();
      // Set unthrottled so a cancel shows exactly how many entries were processed, k + 1.
      progress.SetTitle(ProcessedTitle(int(k + 1), run.Count));
      break;
    }
  }
  run.Title = progress.Title();
  progress.Finish();
  frm.LibraryChanged();
  Report(run);
  return run;
}

void AddFileClick(TLibraryFrm& frm) {
  if (!frm.RequireLibrary()) return;
  // An empty std::function tests false, so an unset member falls back to the standard dialog.
  const auto open = Dialogs().OpenFiles ? Dialogs().OpenFiles : StandardOpenFiles;
  const QStringList files = open(&frm, GetPlayableFileFilterText());
  if (!files.isEmpty()) (void)AddFiles(frm, files);
}

void AddFolderClick(TLibraryFrm& frm) {
  if (!frm.RequireLibrary()) return;
  const auto pick = Dialogs().PickFolders ? Dialogs().PickFolders : StandardPickFolders;
  for (const QString& folder : pick(&frm, frm.BaseIni().LastDir)) AddFolder(frm, folder);
}

void ImportClick(TLibraryFrm& frm) {
  if (!frm.RequireLibrary()) return;
  const auto open = Dialogs().OpenImport ? Dialogs().OpenImport : OpenExistingFileDialog;
  const QString fileName = open(&frm, kImportFilter, u"m3u"_s);
  if (fileName.isEmpty()) return;
  // The size is checked before the progress window opens, so an oversized file is refused unread.
  if (const QString tooLarge = ImportFileSizeError(fileName); !tooLarge.isEmpty()) {
    MyMessageBox(tooLarge, u"Import"_s, MB_ICONERROR);
    return;
  }
  QStringList fileNames;
  QString error;
  bool loaded = false;
  {
    // Read on a worker: a large file takes a while, and the window answers.
    TProgressFrm progress(&frm);
    progress.SetTitle(LangStrings()[44].isEmpty() ? u"Please wait..."_s : LangStrings()[44]);
    progress.SetSubTitle(fileName);
    progress.Start();
    // The progress window and the read share stop; once it is set the import ends below, before
    // ImportEntries, and adds nothing.
    std::atomic<bool> stop{false};
    RunWhileAnswering([&] { loaded = LoadImportFile(fileName, fileNames, error, &stop); }, &progress, &stop);
    progress.Finish();
    if (stop.load()) return;
  }
  // The load error is not shown: the run adds nothing then.
  if (!loaded) qWarning("Cratebook: import of %s: %s", qUtf8Printable(fileName), qUtf8Printable(error));
  (void)ImportEntries(frm, fileNames);
}

void ImportFromLibraryClick(TLibraryFrm& frm, int listIndex) {
  if (!frm.RequireLibrary()) return;
  // An index outside the window's current list is ignored rather than read.
  if (listIndex < 0 || listIndex >= frm.LibraryList().size()) return;
  const TLibraryListItem source = frm.LibraryList()[listIndex];
  if (MyMessageBox(u"Add tracks from music library \"%1\"?"_s.arg(source.Name), u"Import"_s,
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  QVector<TLibraryTrack> tracks;
  // With no database, or a failed select, the list stays empty and the import runs over zero
  // entries.
  if (TdmSQLite* db = dmSQLite.load()) (void)db->LibrarySelect(source.Id, tracks);
  QStringList fileNames;
  fileNames.reserve(tracks.size());
  for (const TLibraryTrack& t : tracks) fileNames.append(t.FN);
  (void)ImportEntries(frm, fileNames);
}

// Folders are added as they come, each in its own run; loose files wait for one run at the end.
// Dropping a, folder, b adds the folder first, then a and b together.
void DropOnLibrary(TLibraryFrm& frm, const QStringList& names) {
  QStringList files;
  for (const QString& name : names) {
    if (QFileInfo(name).isDir())
      AddFolder(frm, name);
    else
      files << name;
  }
  if (!files.isEmpty()) (void)AddFiles(frm, files);
}
