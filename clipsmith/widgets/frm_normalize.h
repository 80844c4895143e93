#pragma once

#include "foundation/widgets/hx_formutils.h"

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;
class TClipsmithIni;

/// The modal dialog for the level measurement's target and its "Do not ask
/// again" box, on the settings it is given. Main thread only.
class TNormalizeFrm : public TFormEx {
  Q_OBJECT
public:
  /// Shows the settings' target and NoAsk; OK writes them back, Cancel
  /// leaves them alone. ini must outlive the dialog.
  explicit TNormalizeFrm(TClipsmithIni& ini, QWidget* parent = nullptr);

  QDoubleSpinBox* uTarget;  // dB: LUFS for loudness, dBFS for peaks
  QCheckBox* chNoAsk;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void OkClick();

  TClipsmithIni& FIni;
  bool FShown = false;
};

/// Runs the dialog on ini; true when it was closed with OK.
bool EditNormalizeTarget(TClipsmithIni& ini, QWidget* parent);
