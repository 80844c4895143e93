/*
 * Builds the modal dialog in which the user picks tags to delete. The constructor fills one row
 * per given tag and stores each tag's colour in the row data that the shared chip delegate paints
 * from, with check images turned off. exec wraps the modal run in the form callback and in
 * restoring and saving the window position. SelectedTags is read after exec returns.
 */
#include "store/widgets/frm_tagdelete.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "store/widgets/frm_taglist.h"
#include "foundation/widgets/hx_formutils.h"

TTagDeleteFrm::TTagDeleteFrm(const QStringList& tags, const TTagColors* colors, QWidget* parent)
    : TFormEx(QStringLiteral("TagDeleteFrm"), parent), FTags(tags), FTagColors(colors) {
  setWindowTitle(QStringLiteral("Delete tags"));
  setMinimumSize(200, 150);
  LV = new QListWidget(this);
  LV->setObjectName(QStringLiteral("LV"));
  LV->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LV->setMouseTracking(true);
  auto* delegate = new TTagRowDelegate(LV);
  delegate->ShowChecks = false;
  LV->setItemDelegate(delegate);
  for (const QString& tag : FTags) {
    auto* item = new QListWidgetItem(tag, LV);
    // Qt::UserRole + 1 is the role TTagRowDelegate paints the chip colour from. Without a colour
    // table every row takes kDefaultTagColor.
    item->setData(Qt::UserRole + 1, int(FTagColors ? FTagColors->Value(tag, kDefaultTagColor) : kDefaultTagColor));
  }
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // A double-click clicks OK, so it takes the same accept path as the button.
  connect(LV, &QListWidget::itemDoubleClicked, btOK, &QPushButton::click);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LV, 1);
  layout->addWidget(buttons);
  resize(260, 240);
}

int TTagDeleteFrm::exec() {
  TKVTags::CallInitFormCallback(this);
  // The position is read before the modal run and written after it whatever the result, so Cancel
  // also keeps the size.
  TKVTags::ReadFormPos(this, QStringLiteral("Tags.Delete"));
  const int result = TFormEx::exec();
  TKVTags::WriteFormPos(this, QStringLiteral("Tags.Delete"));
  return result;
}

QStringList TTagDeleteFrm::SelectedTags() const {
  QStringList out;
  // Rows are in the order of the given tags, so the result keeps that order.
  for (int i = 0; i < LV->count(); ++i)
    if (LV->item(i)->isSelected()) out << LV->item(i)->text();
  return out;
}
