#pragma once

#include <QString>
#include <QStringList>
#include <span>

#include "foundation/frm_querylist.h"
#include "foundation/widgets/hx_formutils.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class THxMemo;

/// The list editor: a memo with one entry a line and OK / Cancel. Main
/// thread only.
class TQueryListFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TQueryListFrm(QWidget* parent = nullptr);

  THxMemo* Memo1;
  QPushButton* btOK;
  QPushButton* btCancel;
  QStringList* FList = nullptr;  // the lines being edited; not owned
};

/// Shows the lines in the editor under caption; true and the memo's lines
/// on OK (a final line break adds no empty line).
bool EditListDialog(const QString& caption, QStringList& lines);

/// Edits a list file: loaded sorted, shown under caption ("Genre list",
/// "Language list"), and on OK saved sorted, each line once ignoring case.
/// Any error: "Unable to edit list: <error>" (caption "Error"); the file
/// stays as it was.
void EditListFile(const QString& caption, const QString& fileName);

/// Fills an editable drop-down with the list file's lines, sorted, keeping
/// the text being edited and selecting no item. A file that cannot be read
/// leaves the list empty (logged).
void LoadListCombo(QComboBox* combo, const QString& listFile);

/// Shows the editors of the custom fields named in customfields.lst, each
/// with its name as label, and hides the rest; panel is shown when any is.
/// Returns how many are in use.
int ShowCustomFieldEditors(std::span<QLabel* const> labels, std::span<QLineEdit* const> editors, QWidget* panel);
