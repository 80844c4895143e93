/*
 * Builds the repeat-protection test dialog: a folder, artist and track repeat windows in minutes,
 * and how many tracks to pick. RunTest copies these settings into the shared TRepeatTest instance.
 * It then runs RunRepeatTest on a worker through RunWhileAnswering while the window keeps
 * answering, and output lines and progress come back as queued calls. SetRunning disables Test and
 * Close during a run, and closeEvent and done then refuse to close the window. The last folder is
 * read from the ini on first show and written back when the dialog ends.
 */
#include "frm_repeatprotection.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/com_baseini.h"
#include "foundation/com_lang.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "frm_progress.h"
#include "kv_trackselectortest.h"

namespace {

// Gives w its object name and returns it, so a widget is created and named in one expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

struct TPreset {
  const char* Caption;
  int Minutes;
};
// Menu captions with their length in minutes, e.g. "1 week" is 7 × 24 × 60 = 10080.
constexpr TPreset kPresets[] = {
    {"1 hour", 60},    {"3 hours", 180}, {"6 hours", 360}, {"12 hours", 720}, {"24 hours", 1440},
    {"36 hours", 2160}, {"2 days", 2880}, {"3 days", 4320}, {"5 days", 7200}, {"1 week", 10080},
};

// Both repeat windows share the range 0 .. kRepeatTestMaxWindow.
QSpinBox* WindowBox(QWidget* parent, const char* name) {
  auto* box = Named(new QSpinBox(parent), name);
  box->setRange(0, kRepeatTestMaxWindow);
  return box;
}

}  // namespace

// Built once, on the first call, from kPresets in menu order, so entry i holds the minutes of menu
// action i.
const QList<int>& TRepeatTestFrm::PresetMinutes() {
  static const QList<int> minutes = [] {
    QList<int> m;
    for (const TPreset& p : kPresets) m << p.Minutes;
    return m;
  }();
  return minutes;
}

TRepeatTestFrm::TRepeatTestFrm(TBaseIni& ini, QWidget* parent)
    : TFormEx(QStringLiteral("RepeatTestFrm"), parent), FIni(ini) {
  setWindowTitle(QStringLiteral("Repeat Protection Test"));
  auto* root = new QVBoxLayout(this);
  auto* grid = new QGridLayout;

  auto* lbFolder = Named(new QLabel(QStringLiteral("Folder:"), this), "lbFolder");
  edFolder = Named(new THxEdit(this), "edFolder");
  edFolder->SetAssociateLabel(lbFolder);
  btFolder = Named(new QToolButton(this), "btFolder");
  btFolder->setText(QStringLiteral("..."));
  btFolder->setToolTip(QStringLiteral("Select folder"));
  grid->addWidget(lbFolder, 0, 0);
  grid->addWidget(edFolder, 0, 1, 1, 3);
  grid->addWidget(btFolder, 0, 4);

  auto* lbArtist = Named(new QLabel(QStringLiteral("Do not repeat artist"), this), "lbArtist");
  udArtist = WindowBox(this, "udArtist");
  udArtist->setSuffix(QStringLiteral(" min"));
  lbArtist->setBuddy(udArtist);
  btArtistPresets = PresetButton(udArtist, "btArtistPresets", mnuArtistPresets);
  lbArtistDuration = Named(new QLabel(this), "lbArtistDuration");
  grid->addWidget(lbArtist, 1, 0);
  grid->addWidget(udArtist, 1, 1);
  grid->addWidget(btArtistPresets, 1, 2);
  grid->addWidget(lbArtistDuration, 1, 3, 1, 2);

  auto* lbTrack = Named(new QLabel(QStringLiteral("Do not repeat track"), this), "lbTrack");
  udTrack = WindowBox(this, "udTrack");
  udTrack->setSuffix(QStringLiteral(" min"));
  lbTrack->setBuddy(udTrack);
  btTrackPresets = PresetButton(udTrack, "btTrackPresets", mnuTrackPresets);
  lbTrackDuration = Named(new QLabel(this), "lbTrackDuration");
  grid->addWidget(lbTrack, 2, 0);
  grid->addWidget(udTrack, 2, 1);
  grid->addWidget(btTrackPresets, 2, 2);
  grid->addWidget(lbTrackDuration, 2, 3, 1, 2);

  auto* lbCount = Named(new QLabel(QStringLiteral("Number of tracks to select"), this), "lbCount");
  udCount = Named(new QSpinBox(this), "udCount");
  udCount->setRange(1, kRepeatTestMaxPicks);
  // QSpinBox clamps this to udCount's range 1 .. kRepeatTestMaxPicks if that range does not reach
  // 10000.
  udCount->setValue(10000);
  lbCount->setBuddy(udCount);
  grid->addWidget(lbCount, 3, 0);
  grid->addWidget(udCount, 3, 1);
  grid->setColumnStretch(3, 1);
  root->addLayout(grid);

  mmResults = Named(new QPlainTextEdit(this), "mmResults");
  mmResults->setReadOnly(true);
  mmResults->setLineWrapMode(QPlainTextEdit::NoWrap);
  root->addWidget(mmResults, 1);

  auto* bottom = new QHBoxLayout;
  lbProgress = Named(new QLabel(this), "lbProgress");
  bottom->addWidget(lbProgress, 1);
  btTest = Named(new QPushButton(QStringLiteral("Test"), this), "btTest");
  btStop = Named(new QPushButton(QStringLiteral("Stop"), this), "btStop");
  btClose = Named(new QPushButton(QStringLiteral("Close"), this), "btClose");
  btTest->setDefault(true);
  btStop->setEnabled(false);
  bottom->addWidget(btTest);
  bottom->addWidget(btStop);
  bottom->addWidget(btClose);
  root->addLayout(bottom);

  connect(udArtist, &QSpinBox::valueChanged, this, [this] { UpdateDurationLabel(udArtist, lbArtistDuration); });
  connect(udTrack, &QSpinBox::valueChanged, this, [this] { UpdateDurationLabel(udTrack, lbTrackDuration); });
  connect(btFolder, &QToolButton::clicked, this, [this] {
    QString folder = edFolder->text();
    if (SelectFolderDialog(folder)) edFolder->setText(folder);
  });
  connect(btTest, &QPushButton::clicked, this, &TRepeatTestFrm::RunTest);
  connect(btStop, &QPushButton::clicked, this, &TRepeatTestFrm::StopTest);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  resize(ScaleDPI(560), ScaleDPI(480));
}

// Hands the menu back through menu. Each action sets target to its preset, e.g. "6 hours" sets
// 360, and the spin box's valueChanged then refreshes the duration label.
QToolButton* TRepeatTestFrm::PresetButton(QSpinBox* target, const char* name, QMenu*& menu) {
  auto* button = Named(new QToolButton(this), name);
  button->setArrowType(Qt::DownArrow);
  button->setToolTip(QStringLiteral("Intervals"));
  menu = new QMenu(button);
  for (const TPreset& p : kPresets) {
    QAction* a = menu->addAction(QString::fromLatin1(p.Caption));
    connect(a, &QAction::triggered, target, [target, m = p.Minutes] { target->setValue(m); });
  }
  // Opened by hand so that the button draws no second arrow.
  connect(button, &QToolButton::clicked, menu,
          [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
  return button;
}

// Setup runs only on the first show. The shared lang.ini section is applied before the form's own
// section, so the form's captions replace the shared ones wherever both name a widget.
void TRepeatTestFrm::showEvent(QShowEvent* event) {
  if (!FShown) {
    FShown = true;
    ApplyDefaultFormFont(this);
    const TLangStrings& msg = LangStrings();
    SetDurationUnitNames(msg[51], msg[52], msg[53]);
    try {
      const TMemIniFile shared(GetLangFilePath(QStringLiteral("lang.ini")));
      TranslateComponent(this, shared, QStringLiteral("TrackListRepeat.Captions"), false, QStringLiteral("Caption"));
      TranslateForm(this, QStringLiteral("RepeatTest.Captions"), false);
    } catch (const Exception&) {
      // An unreadable language file leaves the built-in captions.
    }
    // The duration labels are filled here, after SetDurationUnitNames, so they use the translated
    // units. No valueChanged has fired yet for the spin boxes' initial values.
    edFolder->setText(FIni.LastRptTestFolder);
    UpdateDurationLabel(udArtist, lbArtistDuration);
    UpdateDurationLabel(udTrack, lbTrackDuration);
  }
  TFormEx::showEvent(event);
}

void TRepeatTestFrm::closeEvent(QCloseEvent* event) {
  // Close is disabled exactly while a test runs (see SetRunning), so its state decides whether the
  // window may close.
  if (!btClose->isEnabled()) {
    event->ignore();
    return;
  }
  TFormEx::closeEvent(event);
}

void TRepeatTestFrm::done(int result) {
  // Esc reaches done() without a close event.
  if (!btClose->isEnabled()) return;
  // Saved whenever the dialog ends and no test runs, whether it was accepted or cancelled.
  FIni.LastRptTestFolder = edFolder->text();
  TFormEx::done(result);
}

void TRepeatTestFrm::SetRunning(bool running) {
  FRunning = running;
  btTest->setEnabled(!running);
  btClose->setEnabled(!running);
  btStop->setEnabled(running);
}

// Only sets the shared flag, from the main thread. RunTest clears it again at the next start.
void TRepeatTestFrm::StopTest() { TRepeatTest::Instance().Stop = true; }

void TRepeatTestFrm::RunTest() {
  const QString folder = edFolder->text();
  if (folder.isEmpty()) {
    MyMessageBox(QStringLiteral("Folder is empty"), QStringLiteral("Error"), MB_ICONWARNING);
    return;
  }
  TRepeatTest& test = TRepeatTest::Instance();
  // Stop is cleared first, so a Stop left over from the last run does not end this one at once.
  test.Stop = false;
  test.ArtistMinutes = udArtist->value();
  test.TrackMinutes = udTrack->value();
  SetRunning(true);
  mmResults->clear();
  // The test runs on a worker: reading the tags of a large folder and the
  // picks take seconds, and the window (Stop above all) answers meanwhile.
  // Its lines come through the event queue, in the order written.
  TRepeatTestSink sink;
  // The sink's callbacks run on the worker, so they only queue calls to this window. Calls queued
  // to one object arrive in the order they were posted, which keeps the lines in order.
  sink.WriteLine = [this](const QString& line) {
    QMetaObject::invokeMethod(this, [this, line] { mmResults->appendPlainText(line); }, Qt::QueuedConnection);
  };
  sink.Progress = [this](int n) {
    QMetaObject::invokeMethod(
        this, [this, n] { lbProgress->setText(QStringLiteral("Selected %1 tracks").arg(n)); }, Qt::QueuedConnection);
  };
  const int count = udCount->value();
  QString error;
  // Returns when the test ends, while this thread's events go on. Exceptions are caught inside the
  // work and kept as text, so nothing is rethrown here and the error line can follow the queued
  // output.
  RunWhileAnswering([&] {
    try {
      RunRepeatTest(test, folder, count, sink);
    } catch (const Exception& e) {
      error = e.Message();
    } catch (const std::exception& e) {
      error = QString::fromLocal8Bit(e.what());
    }
  });
  // Delivers the lines the worker still has queued before the error line, so the error comes last
  // in the output.
  QApplication::processEvents();
  if (!error.isEmpty()) mmResults->appendPlainText(QStringLiteral("ERROR! ") + error);
  QApplication::processEvents();
  lbProgress->clear();
  // Enables Test and Close again, so the window may be closed once more.
  SetRunning(false);
}
