#pragma once

#include <QStringList>

#include "foundation/kv_taglist.h"
#include "foundation/widgets/hx_formutils.h"

class QListWidget;
class QPushButton;

/// Picks tags to remove from a control: one chip row per tag shown, several
/// may be selected; a double-click is OK. Its size is kept under
/// "Tags.Delete". Main thread only.
class TTagDeleteFrm : public TFormEx {
  Q_OBJECT
public:
  /// tags: the tags shown; colors: the owner's colours (not owned).
  TTagDeleteFrm(const QStringList& tags, const TTagColors* colors, QWidget* parent = nullptr);

  /// Translates, shows modally and keeps the size.
  int exec() override;
  /// The texts of the selected rows, in row order.
  QStringList SelectedTags() const;

  QListWidget* LV;
  QPushButton* btOK;
  QPushButton* btCancel;

private:
  QStringList FTags;
  const TTagColors* FTagColors;  // not owned
};
