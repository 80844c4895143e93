/*
 * Builds the "Process Tracks" dialog: a two-column check list of the five analyses, one tab per
 * analysis frame, an all-or-selected tracks combo and a button row. Prepare runs at the first
 * show. It translates the dialog, initializes each frame in silent mode, restores the combo, check
 * states and page from the ini, and fills FTracks through the callback. Every frame reads FTracks
 * through the pointer given by SetTracks. "Start all" resets the frames and starts frame 0. The
 * 200 ms sequencing timer then moves FItem on whenever the current analysis is done or unchecked,
 * starting the next one. After the last analysis, SetIdle re-enables everything and reports the
 * end. done stops any sequence, lets each frame Finish, and writes the check states, track choice
 * and page back to the ini.
 */
#include "frm_batch.h"

#include <algorithm>

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/com_baseini.h"
#include "foundation/com_lang.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_utils.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "fr_analyses.h"

TBatchFrm::TBatchFrm(TBaseIni& ini, const TProfile* profile, TBatchTracksCallback tracksCb, QWidget* parent,
                     TBatchRunEndedCallback runEndedCb)
    : TFormEx(QStringLiteral("BatchFrm"), parent),
      FIni(ini),
      FProfile(profile),
      FTracksCb(std::move(tracksCb)),
      FRunEndedCb(std::move(runEndedCb)) {
  setWindowTitle(QStringLiteral("Process Tracks"));

  clbItems = new QListWidget(this);
  clbItems->setObjectName(QStringLiteral("clbItems"));
  // Two columns: the items flow down and wrap into the second.
  clbItems->setFlow(QListView::TopToBottom);
  clbItems->setWrapping(true);
  // Adjust lays the items out again on each resize, so the wrap into the second column follows the
  // fixed height that Prepare sets.
  clbItems->setResizeMode(QListView::Adjust);
  // Items are switched only by their check boxes; the list's selection is never read.
  clbItems->setSelectionMode(QAbstractItemView::NoSelection);
  // A scroll bar reserved below would take the third row's room.
  clbItems->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  clbItems->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cbTracks = new QComboBox(this);
  cbTracks->setObjectName(QStringLiteral("cbTracks"));
  // The two labels are never shown; they carry the combo's texts through TranslateForm, and
  // Prepare copies them into cbTracks afterwards.
  lbAllTracks = new QLabel(QStringLiteral("Process all tracks"), this);
  lbAllTracks->setObjectName(QStringLiteral("lbAllTracks"));
  lbAllTracks->hide();
  lbSelectedTracks = new QLabel(QStringLiteral("Process selected tracks"), this);
  lbSelectedTracks->setObjectName(QStringLiteral("lbSelectedTracks"));
  lbSelectedTracks->hide();

  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  // This order fixes each analysis's index: tab i, check-list row i and character i of
  // BatchProcessChecked all mean FFrames[i], and the sequence runs them in this order.
  FFrames[0] = new TNormalizeFr(PageControl);
  FFrames[1] = new TScanFr(PageControl);
  FFrames[2] = new TScanMixFr(PageControl);
  FFrames[3] = new TBPMScanFr(PageControl);
  FFrames[4] = new TScanMixStartFr(PageControl);
  for (TProcessFr* f : FFrames) {
    // All five frames hold a pointer to this one FTracks, so when CollectFiles refills it, the
    // next run of any frame sees the new files.
    f->SetTracks(&FTracks);
    PageControl->addTab(f, f->Title());
    // A frame's own run; within "Start all" the sequence's end counts.
    connect(f, &TProcessFr::RunEnded, this, [this] {
      if (FItem < 0 && FRunEndedCb) FRunEndedCb(FTracks);
    });
  }

  btStartAll = new QPushButton(QStringLiteral("Start all"), this);
  btStartAll->setObjectName(QStringLiteral("btStartAll"));
  btStop = new QPushButton(QStringLiteral("Stop"), this);
  btStop->setObjectName(QStringLiteral("btStop"));
  btStop->setEnabled(false);
  btClose = new QPushButton(QStringLiteral("Close"), this);
  btClose->setObjectName(QStringLiteral("btClose"));
  btHelp = new QPushButton(QStringLiteral("Help"), this);
  btHelp->setObjectName(QStringLiteral("btHelp"));
  tmSequence = new QTimer(this);
  tmSequence->setObjectName(QStringLiteral("tmSequence"));
  tmSequence->setInterval(200);

  auto* top = new QHBoxLayout;
  top->addWidget(clbItems, 1);
  auto* side = new QVBoxLayout;
  side->addWidget(cbTracks);
  side->addStretch(1);
  top->addLayout(side);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btStartAll);
  buttons->addWidget(btStop);
  buttons->addStretch(1);
  buttons->addWidget(btClose);
  buttons->addWidget(btHelp);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(PageControl, 1);
  layout->addLayout(buttons);

  connect(btStartAll, &QPushButton::clicked, this, &TBatchFrm::StartAllClick);
  connect(btStop, &QPushButton::clicked, this, &TBatchFrm::StopClick);
  connect(btClose, &QPushButton::clicked, this, &TBatchFrm::CloseClick);
  connect(btHelp, &QPushButton::clicked, this, &TBatchFrm::HelpClick);
  connect(tmSequence, &QTimer::timeout, this, &TBatchFrm::SequenceTimer);
  // Switching between all and selected tracks refills the file list at once; before Prepare,
  // nothing is collected.
  connect(cbTracks, &QComboBox::currentIndexChanged, this, [this] {
    if (FPrepared) CollectFiles();
  });
  resize(560, 440);
}

TBatchFrm::~TBatchFrm() {
  // The frames stop their own threads; their settings are kept only by a close.
  tmSequence->stop();
}

bool TBatchFrm::Checked(int index) const {
  const QListWidgetItem* item = clbItems->item(index);
  // An index with no item counts as unchecked, and SequenceTimer treats an unchecked analysis as
  // finished.
  return item && item->checkState() == Qt::Checked;
}

void TBatchFrm::showEvent(QShowEvent* event) {
  // Prepare runs only at the first show, so the ini is read once and later shows keep the user's
  // changes.
  if (!FPrepared) Prepare();
  TFormEx::showEvent(event);
}

void TBatchFrm::Prepare() {
  FPrepared = true;
  try {
    TranslateForm(this, QStringLiteral("ProcessTracks.Captions"), false);
  } catch (const Exception&) {
    // An unreadable language file leaves the built-in captions.
  }
  // The combo texts are added only after translation, so they are the translated texts of the
  // hidden labels.
  cbTracks->addItem(lbAllTracks->text());
  cbTracks->addItem(lbSelectedTracks->text());
  SetDefaultFormFont(this);
  for (TProcessFr* f : FFrames) {
    f->Initialize(FIni, FProfile);
    // In silent mode, a frame's completion text goes to its status line, so a sequence ends
    // without message boxes to dismiss.
    f->SetSilent(true);
  }
  {
    // The blocker keeps the lambda connected to the combo from refilling the list here;
    // CollectFiles below fills it once.
    const QSignalBlocker block(cbTracks);
    cbTracks->setCurrentIndex(FIni.BatchProcessSelectedOnly ? 1 : 0);
  }
  CollectFiles();
  clbItems->clear();
  for (int i = 0; i < kAnalysisCount; ++i) {
    auto* item = new QListWidgetItem(FFrames[i]->Title(), clbItems);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // BatchProcessChecked holds one character per analysis; a short or empty string leaves the
    // rest unchecked, e.g. "101" checks rows 0 and 2 only.
    const bool on = i < FIni.BatchProcessChecked.size() && FIni.BatchProcessChecked[i] == u'1';
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    // Initialize has translated the frames, so the titles taken at construction are replaced on
    // the tabs as well.
    PageControl->setTabText(i, FFrames[i]->Title());
  }
  // Three rows, so the five items fill two columns of even width.
  const QFontMetrics fm(clbItems->font());
  int widest = 0;
  for (TProcessFr* f : FFrames) widest = std::max(widest, fm.horizontalAdvance(f->Title()));
  // For example, a row hint of 18 and a font height of 16 give max(18, 20) + 2 = 22 pixels per
  // row.
  const int rowHeight = std::max(clbItems->sizeHintForRow(0), fm.height() + 4) + 2;
  // A cell is the widest title plus three font heights; with a widest title of 120 and a height of
  // 16, each cell is 168 wide.
  clbItems->setGridSize(QSize(widest + fm.height() * 3, rowHeight));
  // The list is exactly three rows tall: 22 × 3 + 2 × 1 + 4 = 72 with a frame width of 1, so items
  // 4 and 5 wrap into the second column.
  clbItems->setFixedHeight(rowHeight * 3 + 2 * clbItems->frameWidth() + 4);
  btStartAll->setDefault(true);
  btStartAll->setFocus();
  const int page = FIni.BatchPageIndex;
  // A stored page outside 0..4 falls back to the first tab.
  PageControl->setCurrentIndex(page >= 0 && page < kAnalysisCount ? page : 0);
}

void TBatchFrm::CollectFiles() {
  FTracks.clear();
  if (FTracksCb) FTracksCb(FTracks, cbTracks->currentIndex() == 1);
}

void TBatchFrm::StartItem(int index) {
  if (Checked(index)) FFrames[index]->StartClick();
}

void TBatchFrm::StartAllClick() {
  for (TProcessFr* f : FFrames) f->Reset();
  FItem = 0;  // before the start: a run over no files ends within it
  StartItem(0);
  PageControl->setCurrentIndex(0);
  tmSequence->start();
  btStop->setEnabled(true);
  // Disabling the frames keeps their own Start and Stop from being used mid-sequence, which is why
  // StopClick asks isEnabledTo.
  for (TProcessFr* f : FFrames) f->setEnabled(false);
  btStartAll->setEnabled(false);
}

void TBatchFrm::SequenceTimer() {
  // A frame's StartClick may show a confirmation box whose event loop lets further ticks arrive;
  // the flag drops those nested ticks.
  if (FInTimer) return;
  FInTimer = true;
  // One tick can pass several analyses. If 0 is done and 1 and 2 are unchecked, FItem goes 0→1→2→3
  // and frame 3 starts; a run over no files is already Done and moves on too.
  for (int k = 0; k < kAnalysisCount - 1; ++k) {
    if (FItem == k && (FFrames[k]->Done() || !Checked(k))) {
      FItem = k + 1;
      StartItem(k + 1);
    }
  }
  // After the last analysis, the sequence ends; SetIdle reports the end.
  if (FItem == kAnalysisCount - 1 && (FFrames[FItem]->Done() || !Checked(FItem))) {
    FItem = -1;
    SetIdle();
  }
  if (FItem >= 0) PageControl->setCurrentIndex(FItem);
  FInTimer = false;
}

void TBatchFrm::SetIdle() {
  FItem = -1;
  for (TProcessFr* f : FFrames) f->setEnabled(true);
  btStartAll->setEnabled(true);
  btStop->setEnabled(false);
  tmSequence->stop();
  // Reached once per sequence and also by Stop, so a stopped sequence is reported as ended.
  if (FRunEndedCb) FRunEndedCb(FTracks);
}

void TBatchFrm::StopClick() {
  // The frames are disabled while sequencing, so ask their own state.
  for (TProcessFr* f : FFrames)
    if (f->btStop->isEnabledTo(f)) f->StopClick();
  SetIdle();
}

void TBatchFrm::CloseClick() {
  if (btStop->isEnabled()) StopClick();
  close();
}

void TBatchFrm::HelpClick() { ShowHelpTopic(GetHelpFile() + QStringLiteral("::/process-tracks.htm")); }

void TBatchFrm::done(int result) {
  // FClosed keeps a second done from saving again; a dialog never shown has uninitialized frames
  // and saves nothing.
  if (!FClosed && FPrepared) {
    FClosed = true;
    if (btStop->isEnabled()) StopClick();
    for (TProcessFr* f : FFrames) f->Finish(FIni);
    QString checked;
    // One character per row, '1' for checked, which is the format Prepare reads back.
    for (int i = 0; i < clbItems->count(); ++i) checked += Checked(i) ? u'1' : u'0';
    FIni.BatchProcessChecked = checked;
    FIni.BatchProcessSelectedOnly = cbTracks->currentIndex() == 1;
    FIni.BatchPageIndex = PageControl->currentIndex();
  }
  TFormEx::done(result);
}

void ShowBatchDialog(QWidget* parent, TBaseIni& ini, const TProfile* profile, TBatchTracksCallback tracksCb,
                     TBatchRunEndedCallback runEndedCb) {
  TBatchFrm dialog(ini, profile, std::move(tracksCb), parent, std::move(runEndedCb));
  // exec blocks until the dialog closes; the destructor then stops the sequencing timer.
  dialog.exec();
}
