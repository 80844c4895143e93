#pragma once

// TFillersFrm, the filler inserted before a scheduler event starts: where
// fillers come from and how much time they may fill. Main thread only.

#include "foundation/widgets/hx_formutils.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QSpinBox;

/// "Fillers". Its owner fills the controls before showing it and reads
/// them after OK. Translated from "SweeperFrm.Captions" of the current
/// language file, which the owner points at the shared "lang.ini".
class TFillersFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TFillersFrm(QWidget* parent = nullptr);

  QLineEdit* edFillers;      // a folder or a playlist
  QPushButton* btSource;     // "...": the menu below
  QMenu* pmSource;           // "Select folder...", "Select playlist..."
  QSpinBox* uMaxAmount;      // s, 0..1800
  QCheckBox* chRecurse;
  QCheckBox* chAllowMax;
  QPushButton* btRepeatProtection;  // the host's; hidden here
  QPushButton* btHelp;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool FShown = false;
};
