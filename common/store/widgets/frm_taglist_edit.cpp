/*
 * Provides the colour combo box and the small dialog that edits one tag's name and colour for the
 * tag list editor. TColorBox lists "Custom..." first, then named colours, and each colour entry
 * holds its value as item data. Choosing "Custom..." opens the colour dialog, which either selects
 * the picked colour or goes back to the previous entry. TEditTagFrm starts from the edited tag or
 * a default colour and accepts only a cleaned name that is not empty and not used by another tag.
 */
#include "store/widgets/frm_taglist_edit.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/hx_msgbox.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "platform/widgets/qt_colors.h"
#include "foundation/widgets/hx_formutils.h"

namespace {

// The marker has its own role, apart from the colour data, so SetSelected and the activation
// handler can tell this entry from a colour.
constexpr int kCustomRole = Qt::UserRole + 2;  // marks the "Custom..." entry

QIcon Swatch(TColor color) {
  QPixmap pm(16, 12);
  pm.fill(ToQColor(color));
  QPainter p(&pm);
  p.setPen(Qt::black);
  // The frame is drawn at 15 x 11 so its 1-pixel line stays inside the 16 x 12 pixmap.
  p.drawRect(0, 0, 15, 11);
  return QIcon(pm);
}

}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  addItem(QStringLiteral("Custom..."));
  setItemData(0, true, kCustomRole);
  const std::pair<TColor, const char*> colors[] = {
      {0x000000, "Black"},  {0x000080, "Maroon"},     {0x008000, "Green"},    {0x008080, "Olive"},
      {0x800000, "Navy"},   {0x800080, "Purple"},     {0x808000, "Teal"},     {0x808080, "Gray"},
      {0xC0C0C0, "Silver"}, {0x0000FF, "Red"},        {0x00FF00, "Lime"},     {0x00FFFF, "Yellow"},
      {0xFF0000, "Blue"},   {0xFF00FF, "Fuchsia"},    {0xFFFF00, "Aqua"},     {0xFFFFFF, "White"},
      {0xC0DCC0, "Money Green"}, {0xF0CAA6, "Sky Blue"}, {0xF0FBFF, "Cream"}, {0xA4A0A0, "Medium Gray"},
  };
  for (const auto& [color, name] : colors) AddColor(color, QString::fromLatin1(name));
  // Index 1 is the first colour after "Custom...". FLast starts there, so a cancelled first custom
  // pick returns to it.
  setCurrentIndex(1);
  FLast = 1;
  connect(this, &QComboBox::activated, this, [this](int index) {
    // Only the custom entry opens the dialog. Any other choice becomes the entry to return to.
    if (itemData(index, kCustomRole).toBool())
      PickCustom();
    else
      FLast = index;
  });
}

void TColorBox::AddColor(TColor color, const QString& name, int at) {
  if (at < 0) at = count();
  insertItem(at, Swatch(color), name, int(color));
}

TColor TColorBox::Selected() const { return TColor(currentData().toInt()); }

void TColorBox::SetSelected(TColor color) {
  for (int i = 0; i < count(); ++i)
    if (!itemData(i, kCustomRole).toBool() && itemData(i).toInt() == int(color)) {
      setCurrentIndex(i);
      FLast = i;
      return;
    }
  // A colour of none of the lists stands right after "Custom...".
  AddColor(color, QStringLiteral("Custom"), 1);
  // A later call with the same colour finds this entry instead of inserting another.
  setCurrentIndex(1);
  FLast = 1;
}

void TColorBox::PickCustom() {
  // The dialog opens on FLast's colour, the entry that was chosen before "Custom...".
  const QColor c = QColorDialog::getColor(ToQColor(TColor(itemData(FLast).toInt())), this, QStringLiteral("Color"));
  if (c.isValid())
    SetSelected(FromQColor(c));
  else
    setCurrentIndex(FLast);
}

TEditTagFrm::TEditTagFrm(const TKVTrackTags* tags, int editIdx, QWidget* parent)
    : TFormEx(QStringLiteral("EditTagFrm"), parent), FTags(tags), FEditIdx(editIdx) {
  setWindowTitle(QStringLiteral("Tag"));
  edName = new THxEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  cbColor = new TColorBox(this);
  cbColor->setObjectName(QStringLiteral("cbColor"));
  auto* lbName = new QLabel(QStringLiteral("Name:"), this);
  lbName->setObjectName(QStringLiteral("lbName"));
  auto* lbColor = new QLabel(QStringLiteral("Color:"), this);
  lbColor->setObjectName(QStringLiteral("lbColor"));
  edName->SetAssociateLabel(lbName);
  cbColor->setAccessibleName(QStringLiteral("Color"));
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  // accepted goes to TryAccept rather than accept, so a bad name keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &TEditTagFrm::TryAccept);
  auto* form = new QFormLayout;
  form->addRow(lbName, edName);
  form->addRow(lbColor, cbColor);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setMinimumWidth(260);
  // An index outside the list, such as -1, means a new tag.
  if (FTags && FEditIdx >= 0 && FEditIdx < int(FTags->size())) {
    edName->setText((*FTags)[std::size_t(FEditIdx)].Name);
    cbColor->SetSelected((*FTags)[std::size_t(FEditIdx)].Color);
  } else {
    cbColor->SetSelected(0xFF0000);  // blue
  }
}

// The name is cleaned on each read, so TryAccept's checks and the caller see the same text.
QString TEditTagFrm::TagName() const { return TKVTags::CleanTagName(edName->text()); }

void TEditTagFrm::TryAccept() {
  const QString name = TagName();
  if (name.isEmpty()) {
    MyMessageBox(QStringLiteral("Tag name can not be empty."), QStringLiteral("Add tag"), MB_ICONWARNING);
    edName->setFocus();
    return;
  }
  if (FTags)
    for (std::size_t i = 0; i < FTags->size(); ++i) {
      // The edited tag itself is skipped, so renaming "rock" to "Rock" passes.
      if (int(i) == FEditIdx) continue;
      // Stored names are compared with the cleaned name, ignoring case.
      if (QString::compare((*FTags)[i].Name, name, Qt::CaseInsensitive) == 0) {
        MyMessageBox(QStringLiteral("A tag with this name already exists."), QStringLiteral("Add tag"),
                     MB_ICONWARNING);
        edName->setFocus();
        return;
      }
    }
  accept();
}
