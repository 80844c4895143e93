/*
 * Converts the additional info of a given track list from one storage kind to another on a
 * TConvertThread. Both lists show the storage kinds, with row i standing for kind i + kFirstKind.
 * StartClick checks both choices and asks for confirmation. It then resets the shared progress
 * record to two steps per file and starts the thread, after an optional hook, together with a 300
 * ms timer. TimerTick shows the percentage. When the count reaches the total or the thread has
 * finished, it waits for the thread, copies out its error and failed files, destroys it and
 * reports the result. StopClick and done destroy the thread through the unique_ptr, and SetIdle
 * restores the buttons.
 */
#include "frm_convertaddinfo.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "platform/msgbox.h"
#include "store/TagEdit.h"

using namespace Qt::StringLiterals;

namespace {
constexpr int kTimerMs = 300;
// List row i is storage kind i + 1 (aiAPE is 1).
constexpr int kFirstKind = aiAPE;

QListWidget* MakeKindList(QWidget* parent, const char* name) {
  auto* l = new QListWidget(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->addItems(StorageKindCaptions());
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  return l;
}

TAddInfoStorageType KindOf(const QListWidget* list) {
  const int row = list->currentRow();
  // A kind counts only while its row is selected; no current row or an unselected one gives
  // aiNotSet. Row 2 selected gives kind 3, since aiAPE is 1.
  return row < 0 || !list->currentItem()->isSelected() ? aiNotSet : TAddInfoStorageType(row + kFirstKind);
}
}  // namespace

QStringList StorageKindCaptions() {
  QStringList captions{u"Tag (APEv2)"_s, u"Database (SQLite)"_s, u"Database (MySQL)"_s, u"File"_s,
                       u"File (subfolder)"_s};
  try {
    // Each caption is read from Settings.Other under keys ai0 to ai4; a missing key keeps its
    // built-in text, and an exception keeps them all.
    const THxMemIniFile ini(GetLangFilePath(u"lang.ini"_s));
    for (int i = 0; i < captions.size(); ++i)
      captions[i] = ini.ReadString(u"Settings.Other"_s, u"ai%1"_s.arg(i), captions[i]);
  } catch (const std::exception&) {
    // The built-in captions stay.
  }
  return captions;
}

TConvertAddInfoFrm::TConvertAddInfoFrm(QStringList tracks, QWidget* parent)
    : QDialog(parent), FTracks(std::move(tracks)) {
  setObjectName(u"ConvertAddInfoFrm"_s);
  setWindowTitle(u"Convert Additional Info"_s);
  setModal(true);

  auto* lbFromCaption = new QLabel(u"From"_s, this);
  lbFromCaption->setObjectName(u"lbFrom"_s);
  auto* lbToCaption = new QLabel(u"To"_s, this);
  lbToCaption->setObjectName(u"lbTo"_s);
  lbFrom = MakeKindList(this, "lbxFrom");
  lbTo = MakeKindList(this, "lbxTo");
  // The configured storage is preselected as the source; a setting without a matching row leaves
  // nothing selected.
  const int configured = int(SystemIni().AdditionalInfoStorage) - kFirstKind;
  if (configured >= 0 && configured < lbFrom->count()) lbFrom->setCurrentRow(configured);

  lbProgress = new QLabel(this);
  lbProgress->setObjectName(u"lbProgress"_s);
  lbProgress->setVisible(false);
  btStart = new QPushButton(u"Start"_s, this);
  btStart->setObjectName(u"btStart"_s);
  btStop = new QPushButton(u"Stop"_s, this);
  btStop->setObjectName(u"btStop"_s);
  btStop->setEnabled(false);
  btClose = new QPushButton(u"Close"_s, this);
  btClose->setObjectName(u"btClose"_s);
  for (QPushButton* b : {btStart, btStop, btClose}) b->setAutoDefault(false);
  connect(btStart, &QPushButton::clicked, this, &TConvertAddInfoFrm::StartClick);
  connect(btStop, &QPushButton::clicked, this, &TConvertAddInfoFrm::StopClick);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  grid->addWidget(lbFromCaption, 0, 0);
  grid->addWidget(lbToCaption, 0, 1);
  grid->addWidget(lbFrom, 1, 0);
  grid->addWidget(lbTo, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lbProgress);
  buttons->addStretch();
  for (QPushButton* b : {btStart, btStop, btClose}) buttons->addWidget(b);
  auto* main = new QVBoxLayout(this);
  main->addLayout(grid, 1);
  main->addLayout(buttons);

  FTimer = new QTimer(this);
  FTimer->setInterval(kTimerMs);
  connect(FTimer, &QTimer::timeout, this, &TConvertAddInfoFrm::TimerTick);
  resize(440, 220);
}

TConvertAddInfoFrm::~TConvertAddInfoFrm() { StopClick(); }

void TConvertAddInfoFrm::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    SetDefaultFormFont(this);
    try {
      TranslateForm(this, u"Convertinfo.Captions"_s, false);
    } catch (const std::exception&) {
      // The built-in captions stay.
    }
  }
  QDialog::showEvent(event);
}

void TConvertAddInfoFrm::done(int result) {
  StopClick();
  QDialog::done(result);
}

void TConvertAddInfoFrm::SetIdle() {
  btStart->setEnabled(true);
  btStop->setEnabled(false);
  lbProgress->setVisible(false);
  lbProgress->clear();
  FTimer->stop();
}

void TConvertAddInfoFrm::StartClick() {
  const TAddInfoStorageType source = KindOf(lbFrom);
  const TAddInfoStorageType target = KindOf(lbTo);
  if (source == aiNotSet || target == aiNotSet) {
    MyMessageBox(u"No source or destination selected."_s, u"Error"_s, MB_ICONERROR);
    return;
  }
  // The conversion starts only after Yes in the confirmation box.
  if (MyMessageBox(LangStrings()[31], u"Convert"_s, MB_YESNO | MB_ICONWARNING) != IDYES) return;
  // Any previous thread is released before FProgress is reset and passed to the new one.
  FThread.reset();
  FProgress.Counter = 0;
  // Two steps per file: 50 tracks give a total of 100, so 25 counted steps show 25%.
  FProgress.Total = int(FTracks.size()) * 2;
  FProgress.FileCount = int(FTracks.size());
  btStart->setEnabled(false);
  btStop->setEnabled(true);
  lbProgress->setVisible(true);
  FThread = std::make_unique<TConvertThread>(FTracks, source, target, FProgress);
  // The hook, when set, gets the thread before it starts.
  if (FThreadHook) FThreadHook(*FThread);
  FThread->Start();
  FTimer->start();
  // The first tick shows 0% at once; with no tracks the total is 0, so it shows 100% and ends the
  // run immediately.
  TimerTick();
}

void TConvertAddInfoFrm::StopClick() {
  // The thread restores the configured storage before it ends.
  FThread.reset();
  SetIdle();
}

void TConvertAddInfoFrm::TimerTick() {
  if (!FThread) return;
  const int counter = FProgress.Counter.load();
  const int total = FProgress.Total;
  lbProgress->setText(
      QString::asprintf("Working... (%d%%)", total > 0 ? int(std::lround(double(counter) * 100.0 / total)) : 100));
  // A thread that ended early (an error) never reaches the total; it is
  // finished once it has restored the storage.
  if (counter < total && !FThread->Finished()) return;
  if (!FThread->Finished()) FThread->WaitFor();  // the last write is counted before the restore
  // Error and failed files are copied out before reset destroys the thread.
  const QString error = FThread->Error();
  const QStringList failed = FThread->Failed();
  FThread.reset();
  // The dialog goes idle before the boxes, so the buttons are usable again once they close.
  SetIdle();
  if (!error.isEmpty()) {
    MyMessageBox(u"The conversion stopped: %1"_s.arg(error), u"Error"_s, MB_ICONERROR);
    return;
  }
  // FileCount is the number of tracks given, failed ones included; those are listed in the next
  // box.
  MyMessageBox(QString::asprintf("Operation completed. %d files processed.", FProgress.FileCount), u"Finished"_s,
               MB_ICONINFORMATION);
  if (!failed.isEmpty())
    MyMessageBox(u"The information of these files could not be converted; it stays where it was:\n"_s +
                     failed.join(u'\n'),
                 u"Finished"_s, MB_ICONWARNING);
}

void ShowConvertAddInfoDialog(QWidget* parent, const QStringList& tracks) {
  TConvertAddInfoFrm frm(tracks, parent);
  // exec blocks until the dialog closes; the destructor then stops any thread still running.
  frm.exec();
}
