/*
 * Builds the five analysis frames of the batch dialog from one shared frame class and five
 * constant definitions that supply their captions and number-box range. Initialize translates the
 * frame and loads its options from the settings. StartClick may ask to confirm a remove run, calls
 * PrepareRun to capture settings, and hands the base frame a factory built on MakeThread. Finish
 * stores the options back and stops any run. Each subclass maps its boxes to its own settings
 * fields and builds its own thread type, using the skip and remove boxes as they stand when
 * MakeThread is called.
 */
#include "fr_analyses.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/com_baseini.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/kv_utils.h"

namespace {

// Normalize's number box is the target loudness, ranged -60 to 100. The constructor finds this
// definition by its address, not its contents, to leave Normalize's skip box unchecked, so the
// frame must be built from this very object.
const TAnalysisFrDef kNormalizeDef{
    "NormalizeFr", "Normalize", "Normalize.Captions",
    "Determine selected tracks loudness using the EBU R128 standard and set the \"Playback level\" tag",
    "Target level (LUFS):", -60, 100, "Skip tracks with non-zero Playback level tag",
    "Set Playback level tag to zero",
    "This operation will set Playback Level to zero for all selected files. Continue?", "Reset playback level"};
// Trim silence has no number box; its start and end thresholds come from the player settings when
// a run is prepared.
const TAnalysisFrDef kSilenceDef{
    "ScanFr", "Trim silence", "Silence.Captions",
    "Scan selected music tracks and set Cue In (Start) and Cue Out (End) marks", nullptr, 0, 0,
    "Skip tracks with Start and/or End set", "Remove Start and End marks",
    "This operation will delete Start and End markers from all selected files. Continue?", "Delete"};
// The threshold boxes of Mix point and Mix Start both range from -90 to 100 dB.
const TAnalysisFrDef kMixDef{
    "ScanMixFr", "Mix point", "Mixpoint.Captions", "Scan selected music tracks and set Mix point",
    "Threshold (dB):", -90, 100, "Skip tracks with Mix set", "Remove Mix point",
    "This operation will delete Mix markers from all selected files. Continue?", "Delete"};
const TAnalysisFrDef kBPMDef{
    "BPMScanFr", "BPM", "BPM.Captions", "Scan selected music tracks and set BPM value in tags", nullptr, 0, 0,
    "Skip tracks with BPM tag set", "Remove BPM tag",
    "This operation will delete BPM tag from all selected files. Continue?", "Delete BPM"};
const TAnalysisFrDef kMixStartDef{
    "ScanMixStartFr", "Mix Start", "MixStart.Captions", "Scan music tracks and set Mix Start point",
    "Threshold (dB):", -90, 100, "Skip tracks with Mix Start set", "Remove Mix Start point",
    "This operation will delete Mix Start markers from all selected files. Continue?", "Delete"};

}  // namespace

// Item 1 of the profile's file types is read as the music type. A missing profile, or one with
// fewer than two file types, gives 0, and so does a music type whose mix option is off.
int32_t MusicMixPointMs(const TProfile* profile) {
  if (!profile || profile->FileTypes.Count() < 2) return 0;
  const TPlFileType& music = profile->FileTypes[1];
  return music.IsMix ? static_cast<int32_t>(SecondsToMs(music.Mix)) : 0;
}

// ------------------------------------------------------------ the shared frame

TAnalysisFr::TAnalysisFr(const TAnalysisFrDef& def, QWidget* parent)
    : TProcessFr(QString::fromLatin1(def.Name), parent), FDef(def) {
  // The title sits in a hidden label, so Title() returns whatever text that label holds after
  // Initialize has translated the frame.
  lbTitle = new QLabel(QString::fromLatin1(def.Title), this);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  lbTitle->hide();
  // Only the description is decoded as UTF-8; every other caption of the definition is taken as
  // Latin-1.
  lbDescription->setText(QString::fromUtf8(def.Description));
  if (def.NumberCaption) {
    lbNumber = new QLabel(QString::fromLatin1(def.NumberCaption), this);
    lbNumber->setObjectName(QStringLiteral("lbNumber"));
    edNumber = new QDoubleSpinBox(this);
    edNumber->setObjectName(QStringLiteral("edNumber"));
    edNumber->setRange(def.NumberMin, def.NumberMax);
    edNumber->setSingleStep(0.1);
    edNumber->setDecimals(1);
    // The box keeps one decimal in steps of 0.1 within the definition's range. The value -14.0 is
    // only a starting value, because the LoadOptions of every frame that has the box replaces it.
    edNumber->setValue(-14.0);
    lbNumber->setBuddy(edNumber);
    auto* row = new QHBoxLayout;
    row->addWidget(lbNumber);
    row->addWidget(edNumber);
    row->addStretch(1);
    OptionsLayout()->addLayout(row);
  }
  cbSkip = new QCheckBox(QString::fromLatin1(def.SkipCaption), this);
  cbSkip->setObjectName(QStringLiteral("cbSkip"));
  // Every skip box but Normalize's starts checked; the settings then decide.
  cbSkip->setChecked(&def != &kNormalizeDef);
  cbRemove = new QCheckBox(QString::fromLatin1(def.RemoveCaption), this);
  cbRemove->setObjectName(QStringLiteral("cbRemove"));
  OptionsLayout()->addWidget(cbSkip);
  OptionsLayout()->addWidget(cbRemove);
}

// It reads the hidden label, so it gives the translated title once Initialize has run.
QString TAnalysisFr::Title() const { return lbTitle->text(); }

// The profile is not used here; TScanMixFr reads its mix point from it. Captions are translated
// before LoadOptions sets the values of the boxes.
void TAnalysisFr::Initialize(TBaseIni& ini, const TProfile*) {
  try {
    TranslateForm(this, QString::fromLatin1(FDef.Section), false);
  } catch (const Exception&) {
    // An unreadable language file leaves the built-in captions.
  }
  LoadOptions(ini);
}

// Options are stored before StopClick, which stops any run and emits RunEnded only if a run was in
// progress.
void TAnalysisFr::Finish(TBaseIni& ini) {
  StoreOptions(ini);
  StopClick();
}

void TAnalysisFr::StartClick() {
  // A remove run is confirmed first. Any answer but Yes only marks the analysis done through
  // SetDone and starts nothing.
  if (cbRemove->isChecked() &&
      MyMessageBox(QString::fromLatin1(FDef.ConfirmText), QString::fromLatin1(FDef.ConfirmCaption),
                   MB_YESNO | MB_ICONWARNING) != IDYES) {
    SetDone();
    return;
  }
  // PrepareRun captures the settings before FrameStart. The factory captures this, so MakeThread
  // builds each thread with the skip and remove boxes as they are when the factory is called.
  PrepareRun();
  FrameStart([this](QStringList files, std::shared_ptr<TScanErrorSink> onError) {
    return MakeThread(std::move(files), std::move(onError));
  });
}

// Without a number box (Trim silence, BPM) the value is 0, and SetNumber is ignored.
double TAnalysisFr::Number() const { return edNumber ? edNumber->value() : 0; }
void TAnalysisFr::SetNumber(double value) {
  if (edNumber) edNumber->setValue(value);
}

// ------------------------------------------------------------ normalize

TNormalizeFr::TNormalizeFr(QWidget* parent) : TAnalysisFr(kNormalizeDef, parent) {}

void TNormalizeFr::LoadOptions(const TBaseIni& ini) {
  SetNumber(ini.TargetLufs);
  cbSkip->setChecked(ini.NormalizeSkipNonZero);
}
void TNormalizeFr::StoreOptions(TBaseIni& ini) const {
  ini.TargetLufs = Number();
  ini.NormalizeSkipNonZero = cbSkip->isChecked();
}
void TNormalizeFr::PrepareRun() {
  FParams.Target = Number();
  // The type and the clipping option come from the system settings, not from the frame's ini; the
  // type is narrowed to uint8_t for the thread parameters.
  FParams.Type = static_cast<uint8_t>(SystemIni().NormalizeType);
  FParams.PreventClipping = SystemIni().NormalizePreventClipping;
}
TScanThreadBase* TNormalizeFr::MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) {
  // The thread gets the parameters PrepareRun filled in StartClick, so the target is the box value
  // at the time Start was pressed.
  return new TNormalizeThread(std::move(files), cbSkip->isChecked(), cbRemove->isChecked(), FParams,
                              std::move(onError));
}

// ------------------------------------------------------------ silence

TScanFr::TScanFr(QWidget* parent) : TAnalysisFr(kSilenceDef, parent) {}

void TScanFr::Initialize(TBaseIni& ini, const TProfile* profile) {
  TAnalysisFr::Initialize(ini, profile);
  // Reads player.ini from the data folder again on each Initialize, so PrepareRun takes Threshold
  // and ThresholdEnd from the file as it is at that moment.
  PlayerIni().Read(DataFolder() + QStringLiteral("player.ini"));
}
void TScanFr::LoadOptions(const TBaseIni& ini) { cbSkip->setChecked(ini.SilenceSkipNonZero); }
void TScanFr::StoreOptions(TBaseIni& ini) const { ini.SilenceSkipNonZero = cbSkip->isChecked(); }
void TScanFr::PrepareRun() {
  FParams.ThresholdStart = PlayerIni().Threshold;
  FParams.ThresholdEnd = PlayerIni().ThresholdEnd;
}
TScanThreadBase* TScanFr::MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) {
  return new TSilenceThread(std::move(files), cbSkip->isChecked(), cbRemove->isChecked(), FParams,
                            std::move(onError));
}

// ------------------------------------------------------------ mix point

TScanMixFr::TScanMixFr(QWidget* parent) : TAnalysisFr(kMixDef, parent) {}

void TScanMixFr::Initialize(TBaseIni& ini, const TProfile* profile) {
  TAnalysisFr::Initialize(ini, profile);
  // The mix time is read once per Initialize; a later change to the profile reaches the threads
  // only after the frame is initialized again.
  FMixPoint = MusicMixPointMs(profile);
}
void TScanMixFr::LoadOptions(const TBaseIni& ini) {
  SetNumber(ini.MixThreshold);
  cbSkip->setChecked(ini.MixSkipNonZero);
}
void TScanMixFr::StoreOptions(TBaseIni& ini) const {
  ini.MixThreshold = Number();
  ini.MixSkipNonZero = cbSkip->isChecked();
}
TScanThreadBase* TScanMixFr::MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) {
  // This frame has no PrepareRun: the threshold is read from the box when the thread is made,
  // together with the mix time taken in Initialize.
  return new TMixPointThread(std::move(files), cbSkip->isChecked(), cbRemove->isChecked(), {Number(), FMixPoint},
                             std::move(onError));
}

// ------------------------------------------------------------ BPM

TBPMScanFr::TBPMScanFr(QWidget* parent) : TAnalysisFr(kBPMDef, parent) {}

void TBPMScanFr::LoadOptions(const TBaseIni& ini) { cbSkip->setChecked(ini.BpmSkip); }
void TBPMScanFr::StoreOptions(TBaseIni& ini) const { ini.BpmSkip = cbSkip->isChecked(); }
TScanThreadBase* TBPMScanFr::MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) {
  // BPM takes no number and no parameters, only the files, the two boxes and the error sink.
  return new TBPMThread(std::move(files), cbSkip->isChecked(), cbRemove->isChecked(), std::move(onError));
}

// ------------------------------------------------------------ mix start

TScanMixStartFr::TScanMixStartFr(QWidget* parent) : TAnalysisFr(kMixStartDef, parent) {}

void TScanMixStartFr::LoadOptions(const TBaseIni& ini) {
  SetNumber(ini.MixStartThreshold);
  cbSkip->setChecked(ini.MixStartSkipNonZero);
}
void TScanMixStartFr::StoreOptions(TBaseIni& ini) const {
  ini.MixStartThreshold = Number();
  ini.MixStartSkipNonZero = cbSkip->isChecked();
}
TScanThreadBase* TScanMixStartFr::MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) {
  // Mix Start passes only the threshold, read from the box when the thread is made.
  return new TMixStartThread(std::move(files), cbSkip->isChecked(), cbRemove->isChecked(), {Number()},
                             std::move(onError));
}
