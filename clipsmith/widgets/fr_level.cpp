/*
 * Builds the playback-level row and runs its two measurements: a slider in tenths of a dB with its
 * dB text, a loudness measurement button with a target menu, and a tempo Detect button. A slider
 * move goes through LevelChanged to ApplyLevel, which updates the text and the waveform's level
 * and calls OnInfoChanged. SetLevel fills the slider without counting as an edit. Both
 * measurements run in FMeasures. Each click sets a wait cursor and disables its button, and the
 * result or drop callbacks wired in the constructor give both back through MeasureEnded.
 * FBusyCursors counts the cursors this frame pushed, so Stop and the destructor pop exactly those.
 */
#include "clipsmith/widgets/fr_level.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "clipsmith/cs_settings.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "clipsmith/widgets/frm_normalize.h"
#include "foundation/com_bootstrap.h"
#include "foundation/hx_math.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/hx_formutils.h"

TLevelFrame::TLevelFrame(QLineEdit* bpmEdit, TAudioPaint* wave, TClipsmithIni& ini, QWidget* parent,
                         TDetectBPMFunc detect, TMeasureGainFunc measure)
    : QWidget(parent), Edit5(bpmEdit), FWave(wave), FIni(ini), FMeasures(std::move(detect), std::move(measure)) {
  setObjectName(QStringLiteral("frLevel"));
  tbLevel = new QSlider(Qt::Horizontal, this);
  tbLevel->setObjectName(QStringLiteral("tbLevel"));
  // The range -300..300 is -30.0..+30.0 dB, and a page step of 10 is 1 dB.
  tbLevel->setRange(-300, 300);
  tbLevel->setPageStep(10);
  tbLevel->setMinimumWidth(ScaleDPI(120));
  tbLevel->setMaximumWidth(ScaleDPI(300));
  // The filter catches right-clicks on the slider to reset the level (see eventFilter).
  tbLevel->installEventFilter(this);
  lbcmgain = new QLabel(this);
  lbcmgain->setObjectName(QStringLiteral("lbcmgain"));
  lbcmgain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Sized for "-30.0 dB", the widest text, so the row does not shift as the value changes.
  lbcmgain->setMinimumWidth(lbcmgain->fontMetrics().horizontalAdvance(QStringLiteral("-30.0 dB")) + ScaleDPI(4));
  lbcmgain->setText(QStringLiteral("0.0 dB"));
  // The measure button reads as the tempo row's: both measure the file.
  btNormalize = new QPushButton(QStringLiteral("Detect"), this);
  btNormalize->setObjectName(QStringLiteral("btNormalize"));
  btNormalizeMenu = new QToolButton(this);
  btNormalizeMenu->setObjectName(QStringLiteral("btNormalizeMenu"));
  btNormalizeMenu->setArrowType(Qt::DownArrow);
  pmLevel = new QMenu(this);
  pmLevel->setObjectName(QStringLiteral("pmLevel"));
  QAction* target = pmLevel->addAction(QStringLiteral("Target level..."));
  target->setObjectName(QStringLiteral("miTargetLevel"));
  Button1 = new QPushButton(QStringLiteral("Detect"), this);
  Button1->setObjectName(QStringLiteral("Button1"));

  auto* lbLevel = new QLabel(QStringLiteral("Level"), this);
  lbLevel->setObjectName(QStringLiteral("lbLevel"));
  lbLevel->setBuddy(tbLevel);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(lbLevel);
  row->addWidget(tbLevel, 1);
  row->addWidget(lbcmgain);
  row->addWidget(btNormalize);
  row->addWidget(btNormalizeMenu);
  row->addWidget(Button1);
  row->addStretch();

  connect(tbLevel, &QSlider::valueChanged, this, &TLevelFrame::LevelChanged);
  connect(btNormalize, &QPushButton::clicked, this, &TLevelFrame::NormalizeClick);
  connect(btNormalizeMenu, &QToolButton::clicked, this, &TLevelFrame::NormalizeMenuClick);
  connect(target, &QAction::triggered, this, &TLevelFrame::TargetLevelClick);
  connect(Button1, &QPushButton::clicked, this, &TLevelFrame::DetectClick);
  // Each result or drop ends its own measurement through MeasureEnded, which enables its button
  // again and pops one wait cursor.
  FMeasures.OnBPMReady = [this](double bpm) { BPMReady(bpm); };
  FMeasures.OnLoudnessReady = [this](int32_t error, double result) { LoudnessReady(error, result); };
  FMeasures.OnBPMDropped = [this] { MeasureEnded(Button1); };
  FMeasures.OnLoudnessDropped = [this] { MeasureEnded(btNormalize); };
}

TLevelFrame::~TLevelFrame() {
  // The window may already have taken Button1 into its own row and freed it.
  FMeasures.Stop();
  // A measurement stopped before its callback still holds its wait cursor, so each remaining one
  // is popped to leave the application's cursor stack as it was.
  for (; FBusyCursors > 0; --FBusyCursors) QApplication::restoreOverrideCursor();
}

void TLevelFrame::SetLevel(double db) {
  // Blocked so the fill never reaches LevelChanged, and the level counts as loaded, not edited;
  // e.g. db -3.46 becomes round(-34.6) = -35 tenths.
  const QSignalBlocker block(tbLevel);
  FLevelEdited = false;
  tbLevel->setValue(DelphiRound32(db * 10));
  // The text comes from Level(), the slider's rounded value, not from db: -35 tenths shows "-3.5
  // dB".
  lbcmgain->setText(QString::asprintf("%.1f dB", Level()));
}

double TLevelFrame::Level() const { return tbLevel->value() / 10.0; }

void TLevelFrame::TrackLoaded() { FMeasures.SetLoaded(); }

void TLevelFrame::Stop() {
  FMeasures.Stop();
  for (; FBusyCursors > 0; --FBusyCursors) QApplication::restoreOverrideCursor();
  // Both buttons come back enabled whatever was running, since no result arrives after
  // FMeasures.Stop to enable them.
  btNormalize->setEnabled(true);
  Button1->setEnabled(true);
}

void TLevelFrame::LevelChanged(int tenths) {
  // While the window fills its controls, slider moves neither mark the level edited nor touch the
  // waveform.
  if (ChangesSuppressed && ChangesSuppressed()) return;
  ApplyLevel(tenths);
}

void TLevelFrame::ApplyLevel(int tenths) {
  const double level = tenths / 10.0;
  // LevelEdited then reports true, so a save takes the slider's level.
  FLevelEdited = true;
  lbcmgain->setText(QString::asprintf("%.1f dB", level));
  if (FWave) FWave->SetLevelChange(level);
  InfoChanged();
}

bool TLevelFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tbLevel && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    // setValue emits valueChanged, so the reset goes through LevelChanged like a drag; returning
    // true keeps the slider from handling the press itself.
    tbLevel->setValue(0);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TLevelFrame::NormalizeClick() {
  // Without NormalizeNoAsk the target dialog comes first, and a false return from it starts
  // nothing.
  if (!FIni.NormalizeNoAsk && !EditNormalizeTarget(FIni, window())) return;
  const TSystemIni& sys = SystemIni();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++FBusyCursors;
  btNormalize->setEnabled(false);
  // An unset FileName gives an empty name; the target comes from the ini, the type and the
  // clipping choice from the system settings.
  FMeasures.StartLoudness(FileName ? FileName() : QString(), FIni.NormalizeTarget, uint8_t(sys.NormalizeType),
                          sys.NormalizePreventClipping);
}

void TLevelFrame::NormalizeMenuClick() {
  // The click that closes the menu must not open it again.
  const int64_t now = int64_t(TickCount64());
  // A click 60 ms after the last popup is ignored, while one 150 ms after opens the menu; the
  // initial -1000 lets the first click through.
  if (now - FLastPopupMs < 100) return;
  FLastPopupMs = now;
  pmLevel->popup(btNormalizeMenu->mapToGlobal(btNormalizeMenu->rect().bottomLeft()));
}

void TLevelFrame::TargetLevelClick() { (void)EditNormalizeTarget(FIni, window()); }

void TLevelFrame::DetectClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++FBusyCursors;
  Button1->setEnabled(false);
  FMeasures.StartBPM(FileName ? FileName() : QString());
}

// "%.0f" writes a whole number, e.g. 127.6 becomes "128".
void TLevelFrame::BPMReady(double bpm) {
  // "-1" stays as the host and the batch read it: detection failed.
  Edit5->setText(QString::asprintf("%.0f", bpm));
  InfoChanged();
  MeasureEnded(Button1);
}

void TLevelFrame::LoudnessReady(int32_t error, double result) {
  // The button and the cursor come back before any error box, so a failed measurement does not
  // leave the wait cursor over the message.
  MeasureEnded(btNormalize);
  if (error != 0) {
    ShowErrorMessage(QStringLiteral("The level of this file could not be measured."));
    return;
  }
  // A measurement counts even while slider moves are the window's own.
  const QSignalBlocker block(tbLevel);
  tbLevel->setValue(LevelSliderPosition(result));
  // ApplyLevel reads the slider back, so the level kept is the position as the slider holds it,
  // clamped to its range, and it always counts as edited.
  ApplyLevel(tbLevel->value());
}

void TLevelFrame::MeasureEnded(QPushButton* button) {
  button->setEnabled(true);
  // A cursor that Stop already popped is not popped again, so the count never goes below zero.
  if (FBusyCursors > 0) {
    --FBusyCursors;
    QApplication::restoreOverrideCursor();
  }
}

void TLevelFrame::InfoChanged() {
  if (OnInfoChanged) OnInfoChanged();
}
