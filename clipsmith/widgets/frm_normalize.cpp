/*
 * Builds a modal dialog that shows the settings' normalize target and "Do not ask again" flag, and
 * writes both back only when OK is pressed. The constructor loads the controls from the settings
 * object it keeps a reference to, OkClick commits them to that same object and closes with accept,
 * and showEvent does one-time preparation and focus on the first show. EditNormalizeTarget runs
 * this whole cycle on a dialog that lives on the stack.
 */
#include "clipsmith/widgets/frm_normalize.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "clipsmith/cs_settings.h"
#include "clipsmith/widgets/cs_dialogs.h"

TNormalizeFrm::TNormalizeFrm(TClipsmithIni& ini, QWidget* parent)
    : TFormEx(QStringLiteral("NormalizeFrm"), parent), FIni(ini) {
  setWindowTitle(QStringLiteral("Normalize"));
  uTarget = new QDoubleSpinBox(this);
  uTarget->setObjectName(QStringLiteral("uTarget"));
  uTarget->setDecimals(1);
  // The box accepts -60.0 to 100.0 in steps of 0.1, so a stored target outside that range is shown
  // clamped to it.
  uTarget->setRange(-60.0, 100.0);
  uTarget->setSingleStep(0.1);
  uTarget->setAlignment(Qt::AlignRight);
  uTarget->setValue(ini.NormalizeTarget);
  auto* lbTarget = new QLabel(QStringLiteral("Target level"), this);
  lbTarget->setObjectName(QStringLiteral("lbTarget"));
  lbTarget->setBuddy(uTarget);
  auto* lbUnit = new QLabel(QStringLiteral("LUFS"), this);
  lbUnit->setObjectName(QStringLiteral("lbUnit"));
  chNoAsk = new QCheckBox(QStringLiteral("Do not ask again"), this);
  chNoAsk->setObjectName(QStringLiteral("chNoAsk"));
  chNoAsk->setChecked(ini.NormalizeNoAsk);

  // OK is the default button, so Enter in the number box presses it.
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &TNormalizeFrm::OkClick);

  auto* row = new QHBoxLayout;
  row->addWidget(lbTarget);
  row->addWidget(uTarget, 1);
  row->addWidget(lbUnit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(chNoAsk);
  layout->addStretch();
  layout->addWidget(buttons);
  setMinimumWidth(ScaleDPI(260));
}

void TNormalizeFrm::OkClick() {
  uTarget->interpretText();  // a number typed and not yet committed counts
  FIni.NormalizeTarget = uTarget->value();
  FIni.NormalizeNoAsk = chNoAsk->isChecked();
  accept();
}

void TNormalizeFrm::showEvent(QShowEvent* event) {
  // Only the first show prepares the dialog and selects the number, so showing it again keeps the
  // user's focus and selection.
  if (!FShown) {
    FShown = true;
    PrepareClipsmithDialog(this, QString());
    uTarget->setFocus();
    uTarget->selectAll();
  }
  TFormEx::showEvent(event);
}

bool EditNormalizeTarget(TClipsmithIni& ini, QWidget* parent) {
  // The settings change only if OkClick ran before exec returned; Cancel or closing the window
  // leaves ini as it was.
  TNormalizeFrm form(ini, parent);
  return form.exec() == QDialog::Accepted;
}
