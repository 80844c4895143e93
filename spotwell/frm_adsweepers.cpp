/*
 * Shows the sweeper settings as a form and copies them back only when OK is pressed. The
 * constructor builds the controls and layout. The first time the dialog is shown it prepares the
 * captions and loads the settings into the controls. The OK handler stores the controls into the
 * settings before it accepts the dialog. The settings object is held by reference, so what is
 * stored goes straight into the caller's settings.
 */
#include "frm_adsweepers.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "ad_settings.h"
#include "frm_tracklist.h"

TSweepersFrm::TSweepersFrm(TSpotwellIni& settings, QWidget* parent)
    : TFormEx(QStringLiteral("SweepersFrm"), parent), FSettings(settings) {
  setWindowTitle(QStringLiteral("Sweepers"));
  // Each spin box gets its object name and range here, so values loaded from the settings are
  // clamped to that range, for example a margin above 10000 ms shows as 10000.
  const auto spin = [this](const char* name, int min, int max) {
    auto* s = new QSpinBox(this);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(min, max);
    return s;
  };
  const auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  uMinutes = spin("uMinutes", 0, 59);
  uSeconds = spin("uSeconds", 0, 59);
  Edit3 = new QLineEdit(this);
  Edit3->setObjectName(QStringLiteral("Edit3"));
  Edit3->setMinimumWidth(ScaleDPI(280));
  btBrowse = SmallButton(this, "btBrowse", QStringLiteral("..."));
  chUseSweepers = new QCheckBox(QStringLiteral("Use sweepers"), this);
  chUseSweepers->setObjectName(QStringLiteral("chUseSweepers"));
  rbBestMatch = new QRadioButton(QStringLiteral("Find best matching"), this);
  rbBestMatch->setObjectName(QStringLiteral("rbBestMatch"));
  rbRandom = new QRadioButton(QStringLiteral("Use random sweeper"), this);
  rbRandom->setObjectName(QStringLiteral("rbRandom"));
  uMaxSweepers = spin("uMaxSweepers", 1, 5);
  uMargin = spin("uMargin", 0, 10000);
  uMargin->setSingleStep(100);
  chGapKiller = new QCheckBox(QStringLiteral("Calculate precise sweeper duration "), this);
  chGapKiller->setObjectName(QStringLiteral("chGapKiller"));

  auto* root = new QVBoxLayout(this);
  root->addWidget(chUseSweepers);
  auto* form = new QFormLayout;
  auto* length = new QHBoxLayout;
  length->addWidget(uMinutes);
  length->addWidget(label("lbMin", QStringLiteral("min")));
  length->addWidget(uSeconds);
  length->addWidget(label("lbSec", QStringLiteral("sec")));
  length->addStretch();
  form->addRow(label("lbLength", QStringLiteral("Desired block length")), length);
  auto* folder = new QHBoxLayout;
  folder->addWidget(Edit3, 1);
  folder->addWidget(btBrowse);
  form->addRow(label("lbFolder", QStringLiteral("Sweeper folder")), folder);
  root->addLayout(form);
  root->addWidget(rbBestMatch);
  root->addWidget(rbRandom);
  auto* numbers = new QFormLayout;
  auto* count = new QHBoxLayout;
  count->addWidget(uMaxSweepers);
  count->addStretch();
  numbers->addRow(label("lbMaxSweepers", QStringLiteral("Max. sweepers to insert")), count);
  auto* margin = new QHBoxLayout;
  margin->addWidget(uMargin);
  margin->addWidget(label("lbMs", QStringLiteral("ms")));
  margin->addStretch();
  numbers->addRow(label("lbMargin", QStringLiteral("Sweeper duration error margin")), margin);
  root->addLayout(numbers);
  root->addWidget(chGapKiller);
  QDialogButtonBox* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  root->addWidget(buttons);
  // StoreControls runs before accept so the settings already hold the new values when the dialog's
  // modal result is seen; no other handler here writes the settings.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    StoreControls();
    accept();
  });
  // The chosen folder lands in Edit3 and reaches the settings only through StoreControls on OK.
  connect(btBrowse, &QPushButton::clicked, this, [this] { PickFolderInto(Edit3); });
}

void TSweepersFrm::showEvent(QShowEvent* event) {
  // The controls are loaded on the first show only, so showing the dialog again keeps whatever the
  // controls hold instead of reloading the settings.
  if (!FShown) {
    FShown = true;
    PrepareRuleDialog(this, QStringLiteral("Ads.Sweepers.Captions"));
    LoadControls();
  }
  TFormEx::showEvent(event);
}

void TSweepersFrm::LoadControls() {
  // The minutes stop at 59: an hour-long target shows, and stores, 59:00.
  const int length = std::max(0, FSettings.FDesiredBlockLength);
  uMinutes->setValue(length / 60);
  uSeconds->setValue(length % 60);
  Edit3->setText(FSettings.FSweeperFolder);
  chUseSweepers->setChecked(FSettings.FUseSweepers);
  (FSettings.FSweeperSelection == 1 ? rbRandom : rbBestMatch)->setChecked(true);
  // A count outside 1..5 is clamped by the spin box, so storing can change it.
  uMaxSweepers->setValue(FSettings.MaxSweepers());
  uMargin->setValue(FSettings.FSweeperMargin);
  chGapKiller->setChecked(FSettings.FSweeperUseGapKiller);
}

void TSweepersFrm::StoreControls() {
  // The length is rebuilt from both spin boxes, for example 2 min 30 s gives 150.
  FSettings.FDesiredBlockLength = uMinutes->value() * 60 + uSeconds->value();
  FSettings.FSweeperFolder = Edit3->text();
  FSettings.FUseSweepers = chUseSweepers->isChecked();
  FSettings.FSweeperSelection = rbRandom->isChecked() ? 1 : 0;
  FSettings.SetMaxSweepers(uMaxSweepers->value());
  FSettings.FSweeperMargin = uMargin->value();
  FSettings.FSweeperUseGapKiller = chGapKiller->isChecked();
}
