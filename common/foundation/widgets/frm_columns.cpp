/*
 * A modal dialog that lists a tree view's header sections as check boxes and, on OK, hides or
 * shows each section to match. ShowForm stores the view, translates and styles the dialog, fills
 * the list, runs it, and applies the choice only when the dialog is accepted.
 */
#include "foundation/widgets/frm_columns.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "foundation/hx_errors.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_formutils.h"

TColumnsFrm::TColumnsFrm(QWidget* parent) : TFormEx(QStringLiteral("ColumnsFrm"), parent) {
  setWindowTitle(QStringLiteral("Select columns"));
  ListView1 = new QListWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ListView1);
  layout->addWidget(buttons);
  resize(280, 360);
}

int TColumnsFrm::ShowForm(QTreeView* AListView, const TProfile* profile) {
  List = AListView;
  try {
    // Frames are not included; only the dialog's own controls are translated.
    TranslateForm(this, QStringLiteral("ColumnEditor.Captions"), false);
  } catch (const Exception&) {
    // An unreadable language file leaves the built-in captions.
  }
  ApplySecondaryFormSettings(this, profile);
  Fill();
  const int result = exec();
  if (result == QDialog::Accepted) ApplyChoice();
  return result;
}

void TColumnsFrm::Fill() {
  ListView1->clear();
  // Without a model there are no header texts, so the list stays empty and OK changes nothing.
  if (!List || !List->model()) return;
  const QHeaderView* header = List->header();
  // One row per section in logical order, so row i stands for section i in ApplyChoice.
  for (int i = 0; i < header->count(); ++i) {
    auto* item = new QListWidgetItem(
        List->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), ListView1);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(header->isSectionHidden(i) ? Qt::Unchecked : Qt::Checked);
  }
}

void TColumnsFrm::ApplyChoice() {
  if (!List) return;
  QHeaderView* header = List->header();
  // Bounded by both counts, so when the list and the header differ in length only their common
  // rows are applied.
  for (int i = 0; i < ListView1->count() && i < header->count(); ++i)
    header->setSectionHidden(i, ListView1->item(i)->checkState() != Qt::Checked);
}
