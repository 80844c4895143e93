/*
 * Builds the "Separators" dialog over a TSpotwellIni held by reference: whether separators go
 * between ads, the folder they are taken from and a probability in percent. The controls are
 * loaded from the settings on the first show only and written back to the same object only when OK
 * is pressed. The settings object must outlive the dialog, since only the reference is kept.
 */
#include "frm_separator.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ad_settings.h"
#include "frm_tracklist.h"

TSeparatorsFrm::TSeparatorsFrm(TSpotwellIni& settings, QWidget* parent)
    : TFormEx(QStringLiteral("SeparatorsFrm"), parent), FSettings(settings) {
  setWindowTitle(QStringLiteral("Separators"));
  chUseSeparators = new QCheckBox(QStringLiteral("Add separators between ads"), this);
  chUseSeparators->setObjectName(QStringLiteral("chUseSeparators"));
  auto* lbFolder = new QLabel(QStringLiteral("Folder with separators"), this);
  lbFolder->setObjectName(QStringLiteral("lbFolder"));
  edFolder = new QLineEdit(this);
  edFolder->setObjectName(QStringLiteral("edFolder"));
  edFolder->setMinimumWidth(ScaleDPI(280));
  btBrowse = SmallButton(this, "btBrowse", QStringLiteral("..."));
  auto* lbProbability = new QLabel(QStringLiteral("Probability"), this);
  lbProbability->setObjectName(QStringLiteral("lbProbability"));
  uProbability = new QSpinBox(this);
  uProbability->setObjectName(QStringLiteral("uProbability"));
  // The spin box keeps 0..100, so a stored probability outside that range is clamped by QSpinBox
  // when it is loaded on show.
  uProbability->setRange(0, 100);
  uProbability->setSuffix(QStringLiteral(" %"));

  auto* root = new QVBoxLayout(this);
  root->addWidget(chUseSeparators);
  root->addWidget(lbFolder);
  auto* folder = new QHBoxLayout;
  folder->addWidget(edFolder, 1);
  folder->addWidget(btBrowse);
  root->addLayout(folder);
  auto* form = new QFormLayout;
  auto* probability = new QHBoxLayout;
  probability->addWidget(uProbability);
  probability->addStretch();
  form->addRow(lbProbability, probability);
  root->addLayout(form);
  QDialogButtonBox* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  root->addWidget(buttons);
  // The three fields are written together here and nowhere else, so Cancel or closing the window
  // leaves the settings untouched.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    FSettings.FUseSeparators = chUseSeparators->isChecked();
    FSettings.FSeparatorsFolder = edFolder->text();
    FSettings.FSeparatorProbability = uProbability->value();
    accept();
  });
  // The folder picker fills the edit box only; nothing reaches the settings until OK.
  connect(btBrowse, &QPushButton::clicked, this, [this] { PickFolderInto(edFolder); });
}

void TSeparatorsFrm::showEvent(QShowEvent* event) {
  // The first show alone translates the captions and loads the settings; a later show keeps what
  // the controls hold rather than reloading and discarding edits.
  if (!FShown) {
    FShown = true;
    PrepareRuleDialog(this, QStringLiteral("Ads.Separators.Captions"));
    chUseSeparators->setChecked(FSettings.FUseSeparators);
    edFolder->setText(FSettings.FSeparatorsFolder);
    uProbability->setValue(FSettings.FSeparatorProbability);
  }
  TFormEx::showEvent(event);
}
