/*
 * Provides the shared base of the batch dialog's frames: Start, Stop and View errors buttons, a
 * status label and a one-second poll timer around a TBatchRun, plus the error log dialog. A static
 * list of live frames enforces one run at a time. A frame counts as running while its poll timer
 * is active, and every Start button is enabled only when no frame is running. FrameStart starts
 * the timer and the run, PollTimer reports progress each second until processed equals total, and
 * both completion and StopClick emit RunEnded.
 */
#include "fr_process.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/hx_msgbox.h"

namespace {

/// Every frame alive, for the one-run-at-a-time rule. Main thread only.
QList<TProcessFr*>& LiveFrames() {
  static QList<TProcessFr*> frames;
  return frames;
}

}  // namespace

TProcessFr::TProcessFr(const QString& name, QWidget* parent) : TFrameBase(parent) {
  setObjectName(name);
  lbDescription = new QLabel(this);
  lbDescription->setObjectName(QStringLiteral("lbDescription"));
  lbDescription->setWordWrap(true);
  btStart = new QPushButton(QStringLiteral("Start"), this);
  btStart->setObjectName(QStringLiteral("btStart"));
  btStop = new QPushButton(QStringLiteral("Stop"), this);
  btStop->setObjectName(QStringLiteral("btStop"));
  btStop->setEnabled(false);
  btViewErrors = new QPushButton(QStringLiteral("View errors"), this);
  btViewErrors->setObjectName(QStringLiteral("btViewErrors"));
  btViewErrors->hide();
  lbStatus = new QLabel(QStringLiteral("Starting..."), this);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setWordWrap(true);
  lbStatus->hide();
  tmPoll = new QTimer(this);
  tmPoll->setObjectName(QStringLiteral("tmPoll"));
  tmPoll->setInterval(1000);

  FOptions = new QVBoxLayout;
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btStart);
  buttons->addWidget(btStop);
  buttons->addStretch(1);
  buttons->addWidget(btViewErrors);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbDescription);
  layout->addSpacing(6);
  layout->addLayout(FOptions);
  layout->addStretch(1);
  layout->addWidget(lbStatus);
  layout->addLayout(buttons);

  connect(btStart, &QPushButton::clicked, this, [this] { StartClick(); });
  connect(btStop, &QPushButton::clicked, this, &TProcessFr::StopClick);
  connect(btViewErrors, &QPushButton::clicked, this, &TProcessFr::ViewErrorsClick);
  connect(tmPoll, &QTimer::timeout, this, &TProcessFr::PollTimer);
  LiveFrames().append(this);
  // A frame created while another frame is running starts with its Start button disabled.
  btStart->setEnabled(!AnyRunning());
}

TProcessFr::~TProcessFr() {
  FRun.Stop();
  tmPoll->stop();
  LiveFrames().removeOne(this);
  // This runs after the frame has left the list, so the other frames' Start buttons come back if
  // this frame was the one running.
  UpdateStartButtons();
}

// The poll timer doubles as the running flag: whatever stops it also ends the run as far as the
// one-run rule is concerned.
bool TProcessFr::Running() const { return tmPoll->isActive(); }

bool TProcessFr::AnyRunning() {
  for (const TProcessFr* f : LiveFrames())
    if (f->Running()) return true;
  return false;
}

void TProcessFr::UpdateStartButtons() {
  const bool idle = !AnyRunning();
  for (TProcessFr* f : LiveFrames()) f->btStart->setEnabled(idle);
}

void TProcessFr::Reset() {
  FDone = false;
  lbStatus->clear();
  btViewErrors->hide();
}

void TProcessFr::FrameStart(const TBatchRun::TFactory& factory) {
  FRun.Stop();
  // Two runs at once would share one progress figure and one set of files.
  if (AnyRunning()) return;
  lbStatus->show();
  // Starting the timer marks this frame as running before UpdateStartButtons disables every Start
  // button, this frame's included.
  tmPoll->start();
  UpdateStartButtons();
  btStop->setEnabled(true);
  // Without a track list the run gets an empty one.
  FRun.Start(FTracks ? *FTracks : QStringList(), factory);
  // An empty list is done at once: no need to wait a second for it.
  if (TBatchRun::Done()) PollTimer();
}

void TProcessFr::StopClick() {
  // This is read before stopping, so RunEnded is emitted only when a run was actually stopped, not
  // on every Finish.
  const bool running = Running();
  FRun.Stop();
  tmPoll->stop();
  UpdateStartButtons();
  btStop->setEnabled(false);
  lbStatus->hide();
  if (running) emit RunEnded();
}

void TProcessFr::PollTimer() {
  if (!tmPoll->isActive()) return;  // stopped meanwhile
  const int32_t processed = BatchProcessed();
  const int32_t total = BatchTotal();
  // With a total of 0 the status text is left as it was, and 0 processed of 0 still counts as
  // finished.
  if (total != 0) lbStatus->setText(BatchScanningText(processed, total));
  if (processed != total) return;
  FDone = true;
  btStop->setEnabled(false);
  tmPoll->stop();
  UpdateStartButtons();
  const int errors = static_cast<int>(FRun.Errors().size());
  btViewErrors->setVisible(errors > 0);
  const QString text = BatchCompletionText(total, errors);
  // RunEnded is emitted before the completion text is shown in either form.
  emit RunEnded();
  // A silent frame leaves the completion text in the status label; otherwise the label is hidden
  // and the text appears in a message box.
  if (FSilent) {
    lbStatus->setText(text);
  } else {
    lbStatus->hide();
    MyMessageBox(text, QStringLiteral("Finished"), MB_ICONINFORMATION);
  }
}

void TProcessFr::ViewErrorsClick() {
  TErrorLogFrm log(FRun.Errors(), this);
  log.exec();
}

// ------------------------------------------------------------ error log

TErrorLogFrm::TErrorLogFrm(const QVector<TErrorItem>& errors, QWidget* parent)
    : TFormEx(QStringLiteral("ErrorLogFrm"), parent) {
  setWindowTitle(QStringLiteral("Error Log"));
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setPlainText(LogText(errors));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo);
  layout->addWidget(buttons);
  resize(560, 360);
}

// Each error becomes its file name on one line, its message on the next, then a blank line. For
// example, two errors give "a.mp3\nbad\n\nb.mp3\nworse\n\n".
QString TErrorLogFrm::LogText(const QVector<TErrorItem>& errors) {
  QString text;
  for (const TErrorItem& e : errors) text += e.FN + u'\n' + e.Err + QStringLiteral("\n\n");
  return text;
}
