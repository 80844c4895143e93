#pragma once

#include <QIcon>
#include <QListWidget>
#include <QSet>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/hx_errors.h"
#include "foundation/kv_taglist.h"
#include "foundation/widgets/hx_formutils.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

/// A tag list file that was not given.
HX_DECLARE_ERROR(ETagListError, Exception);

/// Check images of the tag lists, 14 x 14: index 0 checked, 1 unchecked;
/// dark: for a dark list.
std::vector<QIcon> MakeTagCheckImages(bool dark);

/// Paints tag rows as chips (TKVTags::LVCustomDrawItemProc), 18 pixels high
/// scaled. A row's colour is its Qt::UserRole + 1 data.
class TTagRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit TTagRowDelegate(QListWidget* list);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool ShowChecks = true;  // false: no check images

private:
  QListWidget* FList;
  std::vector<QIcon> FLight, FDark;
};

/// The tag list view: rows move only by drags that start inside it.
class TTagListView : public QListWidget {
  Q_OBJECT
public:
  explicit TTagListView(QWidget* parent = nullptr);
  /// A drop of the row from onto the row to (the last row without one).
  std::function<void(int from, int to)> OnMoveRow;

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

/// The tag list editor: the user's tags with their colours, a name filter,
/// check boxes and an optional Include / Exclude choice. The caller sets
/// TagsFN, SelectedTags and, as needed, ShowIncludeExclude, Checkboxes and
/// cbType, then calls exec(); on OK it reads SelectedTags and cbType. The
/// tag list file is saved whenever the dialog closes, Cancel included.
/// Main thread only.
class TTagListEditFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TTagListEditFrm(QWidget* parent = nullptr);

  QString TagsFN;        // the tag list file; required
  QString SelectedTags;  // in: the tags shown checked; out: those picked (TAB-separated)
  bool ShowIncludeExclude = false;
  void SetCheckboxes(bool value);
  bool Checkboxes() const { return FCheckboxes; }

  /// Prepares the dialog (translation, tag list), shows it modally, then
  /// saves the list and the dialog's size. Throws ETagListError "Tag list
  /// source not set" without TagsFN; a failed save propagates.
  int exec() override;
  /// The preparation alone (also run by exec).
  void PrepareShow();
  /// The closing work alone (also run by exec): saves the list and the size.
  void FinishClose();

  /// The working copy of the list, in order.
  const TKVTrackTags& Tags() const { return FTags; }
  /// Moves the tag of row from to the place of the tag of row to (a drop).
  void MoveRow(int from, int to);
  /// Where the double-click guard takes its time (tests); empty: the system's.
  std::function<uint64_t()> TickSource;

  QWidget* pnlTop;
  QComboBox* cbType;
  QLabel* s0;
  QLabel* s1;
  QLineEdit* edFilter;
  TTagListView* LV;
  QPushButton* btAdd;
  QPushButton* btEdit;
  QPushButton* btDelete;
  QPushButton* btCheckAll;
  QPushButton* btOK;
  QPushButton* btCancel;

private:
  void FillList();
  void CollectChoice();
  void AddOrEdit(bool edit);
  void DeleteTag();
  void CheckAll();
  void DoubleClicked();
  uint64_t Now() const;

  bool FCheckboxes = true;
  bool FFilling = false;       // rows are being added: check changes are not the user's
  TKVTrackTags FTags;          // the working copy of the tag list
  QSet<QString> FChecked;      // case-folded names ticked, kept across refills
  uint64_t FLastCheck = 0;     // tick (ms) of the last check-box change
  TTagRowDelegate* FDelegate;
};
