/*
 * Checks a list of library tracks for problem files and lists them. StartClick splits the file
 * names over worker threads from MakeValidateThreads; each problem a worker finds is posted to the
 * dialog as a queued AddProblem call tagged with the run's generation number. A 250 ms timer polls
 * the shared progress counter, shows the percentage and ends the run once every file has been
 * counted. FreeThreads stops and waits for the workers and raises the generation, so rows still
 * queued from an old run are dropped. The checked rows can then be removed from the library,
 * trashed, moved or copied, and each track handled leaves both the list and FTracks.
 */
#include "frm_validate.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "cb_settings.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_formutils.h"
#include "platform/file_operation.h"
#include "platform/msgbox.h"
#include "platform/show_in_folder.h"
#include "platform/trash.h"
#include "store/db_sqlite.h"

using namespace Qt::StringLiterals;

namespace {

// Column indices into the list; colPath holds the full file name and is the key every action
// matches tracks by.
enum TColumn : int { colFile, colLocation, colReason, colPath };
constexpr int kTimerMs = 250;

// Rows compare by the user's locale, ignoring case.
class TProblemItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Sorts by whatever column the tree currently sorts on, falling back to column 0 for an item not
  // yet in a tree; the collator is built once per thread.
  bool operator<(const QTreeWidgetItem& other) const override {
    static thread_local const QCollator collator = [] {
      QCollator c;
      c.setCaseSensitivity(Qt::CaseInsensitive);
      return c;
    }();
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return collator.compare(text(column), other.text(column)) < 0;
  }
};

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  // Auto-default is off, so none of these buttons becomes the dialog's default button when it
  // takes focus.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

TValidateFrm::TValidateFrm(QVector<TLibraryTrack> tracks, int libraryId, QWidget* parent)
    : QDialog(parent),
      FTracks(std::move(tracks)),
      FLibraryId(libraryId),
      FColumnCaptions{u"File"_s, u"Location"_s, u"Reason"_s, u"Path"_s},
      FFolderPicker(SelectFolderDialog) {
  setObjectName(u"ValidateFrm"_s);
  setWindowTitle(u"Check music tracks"_s);
  setModal(true);

  LV = new QTreeWidget(this);
  LV->setObjectName(u"LV"_s);
  LV->setColumnCount(4);
  LV->setHeaderLabels(FColumnCaptions);
  LV->setRootIsDecorated(false);
  LV->setUniformRowHeights(true);
  LV->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LV->setSelectionBehavior(QAbstractItemView::SelectRows);
  LV->setContextMenuPolicy(Qt::CustomContextMenu);
  LV->header()->setSortIndicatorShown(true);
  LV->header()->setSectionsClickable(true);
  LV->setColumnWidth(colFile, 220);
  LV->setColumnWidth(colLocation, 220);
  LV->setColumnWidth(colReason, 240);
  LV->installEventFilter(this);
  connect(LV->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    // Clicking the column that is already sorted ascending sorts it descending; any other click
    // sorts that column ascending.
    const Qt::SortOrder order = LV->sortColumn() == column && LV->header()->sortIndicatorOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    LV->sortItems(column, order);
  });

  btStart = MakeButton(this, "btStart", u"Start"_s);
  btStop = MakeButton(this, "btStop", u"Stop"_s);
  btClose = MakeButton(this, "btClose", u"Close"_s);
  // Stop is enabled only while a run is in progress; StartClick and SetIdle switch the pair over.
  btStop->setEnabled(false);
  connect(btStart, &QPushButton::clicked, this, &TValidateFrm::StartClick);
  connect(btStop, &QPushButton::clicked, this, &TValidateFrm::StopClick);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

  auto* gbChecked = new QGroupBox(u"With checked:"_s, this);
  gbChecked->setObjectName(u"gbChecked"_s);
  btDeleteFromLibrary = MakeButton(gbChecked, "btDeleteFromLibrary", u"Delete from library"_s);
  btDeleteFromDisk = MakeButton(gbChecked, "btDeleteFromDisk", u"Delete from disk"_s);
  btMoveTo = MakeButton(gbChecked, "btMoveTo", u"Move to..."_s);
  btCopyTo = MakeButton(gbChecked, "btCopyTo", u"Copy to..."_s);
  connect(btDeleteFromLibrary, &QPushButton::clicked, this, &TValidateFrm::DeleteFromLibraryClick);
  connect(btDeleteFromDisk, &QPushButton::clicked, this, &TValidateFrm::DeleteFromDiskClick);
  connect(btMoveTo, &QPushButton::clicked, this, &TValidateFrm::MoveToClick);
  connect(btCopyTo, &QPushButton::clicked, this, &TValidateFrm::CopyToClick);
  auto* actions = new QHBoxLayout(gbChecked);
  for (QPushButton* b : {btDeleteFromLibrary, btDeleteFromDisk, btMoveTo, btCopyTo}) actions->addWidget(b);
  actions->addStretch();

  auto* lbCountCaption = new QLabel(u"Problem files found:"_s, this);
  lbCountCaption->setObjectName(u"lbCountCaption"_s);
  lbCount = new QLabel(u"n/a"_s, this);
  lbCount->setObjectName(u"lbCount"_s);
  lbStatus = new QLabel(u"Starting..."_s, this);
  lbStatus->setObjectName(u"lbStatus"_s);
  lbStatus->setVisible(false);

  pmList = new QMenu(this);
  pmList->setObjectName(u"pmList"_s);
  QAction* open = pmList->addAction(u"Open file location"_s, this, &TValidateFrm::OpenFileLocationClick);
  open->setObjectName(u"pmOpenFileLocation"_s);
  QAction* editor = pmList->addAction(u"Clipsmith..."_s, this, &TValidateFrm::ClipsmithClick);
  editor->setObjectName(u"pmClipsmith"_s);
  // The action is also added to the dialog itself with a widget-with-children context, so Alt+1
  // works wherever the focus is in the dialog, without the menu being open.
  editor->setShortcut(QKeySequence(Qt::ALT | Qt::Key_1));
  editor->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(editor);
  QAction* check = pmList->addAction(u"Check/uncheck (Space)"_s, this, &TValidateFrm::ToggleChecks);
  check->setObjectName(u"pmCheck"_s);
  connect(LV, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmList->popup(LV->viewport()->mapToGlobal(pos)); });

  auto* countRow = new QHBoxLayout;
  countRow->setSpacing(4);  // the count stands 4 pixels right of its caption
  countRow->addWidget(lbCountCaption);
  countRow->addWidget(lbCount);
  countRow->addSpacing(16);
  countRow->addWidget(lbStatus, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(gbChecked, 1);
  auto* runButtons = new QVBoxLayout;
  runButtons->addStretch();
  auto* runRow = new QHBoxLayout;
  for (QPushButton* b : {btStart, btStop, btClose}) runRow->addWidget(b);
  runButtons->addLayout(runRow);
  bottom->addLayout(runButtons);

  auto* main = new QVBoxLayout(this);
  main->addWidget(LV, 1);
  main->addLayout(countRow);
  main->addLayout(bottom);

  // Polls the run's progress; StartClick starts it and SetIdle stops it.
  FTimer = new QTimer(this);
  FTimer->setInterval(kTimerMs);
  connect(FTimer, &QTimer::timeout, this, &TValidateFrm::TimerTick);
  resize(860, 480);
}

// Waits for any running workers before the dialog and its list go away.
TValidateFrm::~TValidateFrm() { FreeThreads(); }

void TValidateFrm::showEvent(QShowEvent* event) {
  // Only non-spontaneous show events, those raised by the program showing the dialog, apply the
  // font and translation; the window system's own show events skip them.
  if (!event->spontaneous()) {
    SetDefaultFormFont(this);
    Translate();
  }
  QDialog::showEvent(event);
}

void TValidateFrm::Translate() {
  const QString section = u"Validate.Captions"_s;
  try {
    TranslateForm(this, section, false);
    // Column captions are read from the keys c0 to c3 and the worker texts from s0 to s4, each
    // with its current value as the default.
    const THxMemIniFile ini(GetLangFilePath(QString()));
    for (int c = 0; c < 4; ++c)
      FColumnCaptions[c] = ini.ReadString(section, u"c%1"_s.arg(c), FColumnCaptions[c]);
    for (int s = 0; s < 5; ++s) FTexts.S[size_t(s)] = ini.ReadString(section, u"s%1"_s.arg(s), FTexts.S[size_t(s)]);
  } catch (const std::exception&) {
    // An unreadable language file leaves the built-in texts.
  }
  // Runs even after a failed read, so the headers always match FColumnCaptions.
  LV->setHeaderLabels(FColumnCaptions);
}

void TValidateFrm::done(int result) {
  // Every way of closing (Close, Escape, accept) passes through done, so the run is always stopped
  // and its workers waited for before the dialog closes.
  StopClick();
  QDialog::done(result);
}

void TValidateFrm::FreeThreads() {
  // Rows reach the list through queued calls, never by waiting for the
  // main thread, so waiting here cannot deadlock.
  ValidateThreads().FreeAll();
  // Raising the generation after the workers are gone makes AddProblem drop every row they had
  // already queued.
  ++FGeneration;
}

void TValidateFrm::SetIdle() {
  btStart->setEnabled(true);
  btStop->setEnabled(false);
  lbStatus->setVisible(false);
  FTimer->stop();
}

void TValidateFrm::StartClick() {
  // The old workers are freed first, which raises the generation, so the number captured below
  // belongs to this run alone.
  FreeThreads();
  LV->clear();
  lbStatus->setText(u"Starting..."_s);
  lbStatus->setVisible(true);
  lbCount->setText(u"n/a"_s);
  btStart->setEnabled(false);
  btStop->setEnabled(true);

  QStringList files;
  files.reserve(FTracks.size());
  for (const TLibraryTrack& t : FTracks) files << t.FN;
  // Each run gets a fresh progress object shared with its workers; Total is set before any thread
  // starts.
  FProgress = std::make_shared<TValidateProgress>();
  FProgress->Total = int(files.size());
  const int generation = FGeneration;
  const int silence = SystemIni().ValidationMinSilenceAmt;
  for (auto& t : MakeValidateThreads(files, silence, FTexts, FProgress,
                                     [this, generation](const QString& fn, const QString& problem) {
                                       // Queued with the dialog as context: dropped if it is gone.
                                       QMetaObject::invokeMethod(
                                           this,
                                           [this, generation, fn, problem] { AddProblem(generation, fn, problem); },
                                           Qt::QueuedConnection);
                                     }))
    ValidateThreads().Add(std::move(t));
  ValidateThreads().StartAll();
  FTimer->start();
  // An immediate tick puts the status text up without waiting for the first 250 ms.
  TimerTick();
}

void TValidateFrm::StopClick() {
  FreeThreads();
  SetIdle();
}

void TValidateFrm::TimerTick() {
  // Does nothing when no run exists, which also covers ticks arriving after the run was stopped.
  if (!FProgress || ValidateThreads().Empty()) return;
  const int checked = FProgress->Checked.load();
  const int total = FProgress->Total;
  if (total > 0)
    lbStatus->setText(QString::asprintf("Testing file %d of %d (%d%%)", checked, total,
                                        int(std::lround(double(checked) * 100.0 / total))));
  if (checked < total) return;
  // Rows queued before the last file was counted are delivered first.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  // This FreeAll does not raise the generation; the rows it could have dropped were just delivered
  // by sendPostedEvents.
  ValidateThreads().FreeAll();
  SetIdle();
  // The final count replaces "n/a" even when no problem was found, showing 0.
  lbCount->setText(QString::number(LV->topLevelItemCount()));
}

void TValidateFrm::AddProblem(int generation, const QString& fileName, const QString& problem) {
  // Rows from a run that has since been stopped or restarted carry an older number and are
  // discarded.
  if (generation != FGeneration) return;
  const QFileInfo info(fileName);
  // The location column is the folder with a trailing separator: "/music/a.mp3" gives "a.mp3" and
  // "/music/" in native form.
  auto* item = new TProblemItem(QStringList{info.fileName(), QDir::toNativeSeparators(info.path() + u'/'), problem,
                                            fileName});
  // The check box sits in the file column; ToggleChecks and ProcessChecked read it from there.
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(colFile, Qt::Unchecked);
  LV->addTopLevelItem(item);
  // Not "n/a" beside rows already listed.
  lbCount->setText(QString::number(LV->topLevelItemCount()));
}

bool TValidateFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LV && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    ToggleChecks();
    // The space key is consumed so the tree's own handling of it does not run as well.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TValidateFrm::ToggleChecks() {
  QList<QTreeWidgetItem*> selected = LV->selectedItems();
  if (selected.isEmpty()) return;
  // The first selected row in list order gives the state.
  std::sort(selected.begin(), selected.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return LV->indexOfTopLevelItem(a) < LV->indexOfTopLevelItem(b);
  });
  // For example, if the topmost selected row is checked, every selected row becomes unchecked,
  // whatever state the others had.
  const Qt::CheckState state = selected.first()->checkState(colFile) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
  for (QTreeWidgetItem* item : selected) item->setCheckState(colFile, state);
}

void TValidateFrm::OpenFileLocationClick() {
  // The result of ShowInFolder is ignored; a failure shows nothing.
  if (QTreeWidgetItem* item = LV->currentItem()) (void)ShowInFolder(item->text(colPath));
}

void TValidateFrm::ClipsmithClick() {
  QTreeWidgetItem* item = LV->currentItem();
  if (!item) return;
  // Window 0: the editor has no partner to report back to, and no list
  // entry needs reloading.
  if (!StartClipsmith(item->text(colPath), QString(), 0))
    ShowErrorMessage(u"Unable to start Clipsmith."_s);
}

void TValidateFrm::DeleteFromLibraryClick() { ProcessChecked(vaLibrary); }
void TValidateFrm::DeleteFromDiskClick() { ProcessChecked(vaDisk); }
void TValidateFrm::MoveToClick() { ProcessChecked(vaMove); }
void TValidateFrm::CopyToClick() { ProcessChecked(vaCopy); }

void TValidateFrm::ProcessChecked(TAction action) {
  QString folder;
  if (action == vaMove || action == vaCopy) {
    // Move and copy ask for the folder before anything else; a cancelled or absent picker ends the
    // action with nothing done.
    if (!FFolderPicker || !FFolderPicker(folder)) return;
  }
  QSet<QString> checked;
  for (int i = 0; i < LV->topLevelItemCount(); ++i)
    if (LV->topLevelItem(i)->checkState(colFile) == Qt::Checked)
      checked.insert(LV->topLevelItem(i)->text(colPath).toCaseFolded());
  if (checked.isEmpty()) return;

  // With no database open, every action other than copy fails for each track and leaves it listed.
  TdmSQLite* db = dmSQLite.load();
  const QString title = action == vaMove ? btMoveTo->text() : btCopyTo->text();
  int count = 0;
  QStringList failed;
  QVector<TLibraryTrack> remaining;
  // The walk is over FTracks rather than the list, so every track whose path is checked is
  // handled, including several tracks sharing one file.
  for (const TLibraryTrack& t : std::as_const(FTracks)) {
    const QString key = t.FN.toCaseFolded();
    if (!checked.contains(key)) {
      remaining.append(t);
      continue;
    }
    bool ok = true;
    switch (action) {
      case vaDisk:
        // MoveToTrash and RunFileOperation report success as 0.
        ok = MoveToTrash(t.FN) == 0;
        break;
      case vaMove:
        // Never over a file of the same name already there.
        ok = !QFileInfo::exists(QDir(folder).filePath(QFileInfo(t.FN).fileName())) &&
             RunFileOperation(foMove, t.FN, folder, this, title) == 0;
        break;
      case vaCopy:
        ok = RunFileOperation(foCopy, t.FN, folder, this, title) == 0;
        break;
      case vaLibrary:
        break;
    }
    // The track leaves the library only once its file went where asked.
    if (ok && action != vaCopy) ok = db && db->LibraryDeleteTrack(FLibraryId, t.TrackId);
    // A failed track stays both in FTracks and in the list, and is named in the error message.
    if (!ok) {
      failed << t.FN;
      remaining.append(t);
      continue;
    }
    // A copied file stays in the library, so its track is kept in FTracks, while its rows still
    // leave the list.
    if (action == vaCopy) remaining.append(t);
    // Walks backwards so removing a row does not shift the indices still to visit; every row with
    // that path goes.
    for (int i = LV->topLevelItemCount() - 1; i >= 0; --i)
      if (LV->topLevelItem(i)->text(colPath).toCaseFolded() == key) delete LV->takeTopLevelItem(i);
    ++count;
  }
  FTracks = std::move(remaining);
  // The count keeps showing "n/a" if it showed that before the action.
  if (lbCount->text() != u"n/a"_s) lbCount->setText(QString::number(LV->topLevelItemCount()));
  MyMessageBox(QString::asprintf("Completed. %d items processed.", count), u"Completed"_s, MB_ICONINFORMATION);
  if (!failed.isEmpty())
    MyMessageBox(u"These files could not be processed and stay in the list:\n"_s + failed.join(u'\n'), u"Error"_s,
                 MB_ICONERROR);
}

void ShowValidateDialog(QWidget* parent, const QVector<TLibraryTrack>& tracks, int libraryId) {
  // Lives on the stack: exec blocks until the dialog closes and the destructor then waits for any
  // workers.
  TValidateFrm frm(tracks, libraryId, parent);
  frm.exec();
}
