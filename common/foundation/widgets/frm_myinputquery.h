#pragma once

#include <QString>

#include "foundation/widgets/hx_formutils.h"

class QPushButton;
class THxEdit;

/// The one-line input dialog: a caption, an edit box and OK / Cancel. Its
/// height is fixed, its width at least 200. Main thread only.
class TRenameFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TRenameFrm(QWidget* parent = nullptr);

  THxEdit* edString;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool FShown = false;
};

/// Shows the dialog with caption and value. True and the edited value on OK;
/// false and value untouched on Cancel. The dialog takes the default form
/// font and the captions of "RenameForm.Captions".
bool ShowRenameDialog(const QString& caption, QString& value);
