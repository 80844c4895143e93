#pragma once

// TSweepersFrm, the sweeper fill of blocks: the length a block is filled
// towards, where sweepers come from and how they are chosen. Main thread.

#include "foundation/widgets/hx_formutils.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class TSpotwellIni;

/// "Sweepers". Loads settings when shown and stores into them on OK only.
class TSweepersFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TSweepersFrm(TSpotwellIni& settings, QWidget* parent = nullptr);

  QSpinBox* uMinutes;       // desired block length, minutes 0..59
  QSpinBox* uSeconds;       // and seconds 0..59
  QLineEdit* Edit3;         // sweeper folder
  QPushButton* btBrowse;
  QCheckBox* chUseSweepers;
  QRadioButton* rbBestMatch;
  QRadioButton* rbRandom;
  QSpinBox* uMaxSweepers;   // 1..5
  QSpinBox* uMargin;        // ms, 0..10000
  QCheckBox* chGapKiller;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void LoadControls();
  void StoreControls();

  TSpotwellIni& FSettings;
  bool FShown = false;
};
