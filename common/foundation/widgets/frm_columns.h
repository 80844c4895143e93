#pragma once

#include "foundation/widgets/hx_formutils.h"

class QListWidget;
class QPushButton;
class QTreeView;
class TProfile;

/// The column chooser of tree lists: one checked row per visible column.
/// Main thread only.
class TColumnsFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TColumnsFrm(QWidget* parent = nullptr);

  /// Lists the columns of AListView in their logical order with their header
  /// texts, checked when visible, and shows the dialog modally; on OK every
  /// checked column is shown and every other hidden. profile: the settings
  /// for secondary dialogs (none: left as designed). Returns the modal result.
  int ShowForm(QTreeView* AListView, const TProfile* profile = nullptr);

  QTreeView* List = nullptr;  // the tree whose columns are edited; not owned
  QListWidget* ListView1;
  QPushButton* btOK;
  QPushButton* btCancel;

private:
  void Fill();
  void ApplyChoice();
};
