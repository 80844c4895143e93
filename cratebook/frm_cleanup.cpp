/*
 * Runs one of two cleanup threads for a library and shows its progress. StartClick prepares the
 * run: for tag cleanup it loads the tag list and asks before using an empty list. It then hands
 * any earlier thread off, creates the thread for FCleanupType, and starts it together with a 200
 * ms timer. TimerTick copies the thread's progress into the label and bar and, once it reaches
 * 100, stops the run and shows the result box. StopClick is the one path that ends a run, reached
 * from Stop, done, the destructor and completion. It hands the thread to the background terminator
 * and clears FThread, so Running turns false.
 */
#include "frm_cleanup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "foundation/com_lang.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "platform/msgbox.h"
#include "store/TagEdit.h"
#include "thrd_maintenance.h"

using namespace Qt::StringLiterals;

namespace {
constexpr int kTimerMs = 200;
}  // namespace

TCleanupFrm::TCleanupFrm(int libraryId, TCleanupType cleanupType, QWidget* parent)
    : QDialog(parent), FLibraryId(libraryId), FCleanupType(cleanupType) {
  setObjectName(u"CleanupFrm"_s);
  setWindowTitle(u"Cleanup"_s);
  setModal(true);

  lbDescription = new QLabel(cleanupType == ctMissingEntries
                                 ? u"Delete entries for non-existent files from the cache database"_s
                                 : u"Cleanup tags that no longer exist from the music files"_s,
                             this);
  lbDescription->setObjectName(cleanupType == ctMissingEntries ? u"lbDescription0"_s : u"lbDescription1"_s);
  lbDescription->setWordWrap(true);
  lbProgress = new QLabel(this);
  lbProgress->setObjectName(u"lbProgress"_s);
  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName(u"pbProgress"_s);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);

  btStart = new QPushButton(u"Start"_s, this);
  btStart->setObjectName(u"btStart"_s);
  btStop = new QPushButton(u"Stop"_s, this);
  btStop->setObjectName(u"btStop"_s);
  btStop->setEnabled(false);
  btClose = new QPushButton(u"Close"_s, this);
  btClose->setObjectName(u"btClose"_s);
  // With autoDefault off, Enter does not click whichever button has focus.
  for (QPushButton* b : {btStart, btStop, btClose}) b->setAutoDefault(false);
  connect(btStart, &QPushButton::clicked, this, &TCleanupFrm::StartClick);
  connect(btStop, &QPushButton::clicked, this, &TCleanupFrm::StopClick);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {btStart, btStop, btClose}) buttons->addWidget(b);
  auto* main = new QVBoxLayout(this);
  main->addWidget(lbDescription);
  main->addSpacing(8);
  main->addWidget(lbProgress);
  main->addWidget(pbProgress);
  main->addStretch();
  main->addLayout(buttons);

  FTimer = new QTimer(this);
  FTimer->setInterval(kTimerMs);
  connect(FTimer, &QTimer::timeout, this, &TCleanupFrm::TimerTick);
  resize(440, 170);
}

// Destroying the dialog during a run still hands the thread to the terminator.
TCleanupFrm::~TCleanupFrm() { StopClick(); }

void TCleanupFrm::showEvent(QShowEvent* event) {
  // Only shows the program triggers set the font and translate, not window-system ones such as
  // restoring a minimized window.
  if (!event->spontaneous()) {
    SetDefaultFormFont(this);
    try {
      TranslateForm(this, u"RemoveNonExistent.Captions"_s, false);
    } catch (const std::exception&) {
      // The built-in captions stay.
    }
  }
  QDialog::showEvent(event);
}

void TCleanupFrm::done(int result) {
  // done covers Close, Escape and closing the window, so no thread keeps running after the
  // dialog's exec returns.
  StopClick();
  QDialog::done(result);
}

void TCleanupFrm::StartClick() {
  QStringList tags;
  if (FCleanupType == ctUnknownTags) {
    // Without a list every tag counts as unknown and would be removed.
    QString error;
    // A failed load ends the click before any thread is created; the box shows the loader's error
    // text.
    if (!LoadTagsListNames(tags, error)) {
      MyMessageBox(error, u"Error"_s, MB_ICONERROR);
      return;
    }
    if (tags.isEmpty() &&
        MyMessageBox(u"The tags list is empty: every tag will be removed from every track of the library. "
                     u"Continue?"_s,
                     u"Tags cleanup"_s, MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
  }
  // The previous run's thread is handed off first, so the dialog holds at most one thread.
  StopClick();
  btStop->setEnabled(true);
  btStart->setEnabled(false);
  if (FCleanupType == ctMissingEntries)
    FThread = new TCleanupThread(FLibraryId);
  else
    FThread = new TCleanupTagsThread(FLibraryId, tags);
  FThread->Start();
  FTimer->start();
}

void TCleanupFrm::StopClick() {
  btStart->setEnabled(true);
  btStop->setEnabled(false);
  FTimer->stop();
  if (FThread) {
    TerminateThreadInBackground(FThread, 0);
    FThread = nullptr;
  }
}

void TCleanupFrm::TimerTick() {
  // A tick without a thread counts as 100 and goes straight to the completion box.
  const float progress = FThread ? FThread->Progress() : 100.0f;
  // Only the display is clamped; completion uses the raw value, so 99.96 shows "100.0%" and a full
  // bar but keeps running.
  const float shown = std::clamp(progress, 0.0f, 100.0f);
  lbProgress->setText(QString::asprintf("%.1f%%", double(shown)));
  pbProgress->setValue(int(std::lround(shown)));
  if (progress < 100.0f) return;
  StopClick();
  // The bar is emptied for a following run.
  pbProgress->setValue(0);
  if (FCleanupType == ctUnknownTags) {
    // Tag cleanup reports no count.
    MyMessageBox(u"Complete."_s, u"Done"_s, MB_ICONINFORMATION);
  } else if (LastCleanupRemoved() < 0) {
    // A rolled-back removal is no success with nothing removed.
    MyMessageBox(u"Unable to remove the entries: %1"_s.arg(GetLastDatabaseError()), u"Done"_s, MB_ICONERROR);
  } else {
    // The count comes from LastCleanupRemoved, which was negative in the rolled-back case above.
    MyMessageBox(QString::asprintf("Complete. %d records removed.", LastCleanupRemoved()), u"Done"_s,
                 MB_ICONINFORMATION);
  }
}

void ShowCleanupDialog(QWidget* parent, int libraryId, TCleanupType cleanupType) {
  TCleanupFrm frm(libraryId, cleanupType, parent);
  // exec blocks until the dialog closes; the destructor's StopClick then runs.
  frm.exec();
}
