#pragma once

// TSeparatorsFrm, the separators put between the ads of a block. Main thread.

#include "foundation/widgets/hx_formutils.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;
class TSpotwellIni;

/// "Separators". Loads settings when shown and stores into them on OK only.
class TSeparatorsFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TSeparatorsFrm(TSpotwellIni& settings, QWidget* parent = nullptr);

  QCheckBox* chUseSeparators;
  QLineEdit* edFolder;
  QPushButton* btBrowse;
  QSpinBox* uProbability;  // %, 0..100
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  TSpotwellIni& FSettings;
  bool FShown = false;
};
