/*
 * Draws the File Type combo with each entry, and the closed box when the chosen type has colours
 * of its own, on that type's colours. Build fills the items and the parallel list FColors
 * together, so row n has its colours at FColors[n]. The delegate and paintEvent both read those
 * colours through ColorsOf.
 */
#include "foundation/widgets/kv_filetypecombo.h"

#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include "foundation/com_profile.h"
#include "platform/widgets/qt_colors.h"

namespace kv_filetypecombo {

/// Items of the File Type combo on their own colours; item 0 without text.
class TFileTypeDelegate : public QStyledItemDelegate {
public:
  explicit TFileTypeDelegate(TFileTypeCombo* combo) : QStyledItemDelegate(combo), FCombo(combo) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const TFileTypeCombo::TItemColors c = FCombo->ColorsOf(index.row());
    // The item's ground goes down first; a selection is laid over it at alpha 90 so the type's
    // colour still shows through.
    painter->fillRect(option.rect, c.Background);
    if (option.state & QStyle::State_Selected) {
      QColor sel = option.palette.color(QPalette::Highlight);
      sel.setAlpha(90);
      painter->fillRect(option.rect, sel);
    }
    if (index.row() == 0) return;
    painter->setPen(c.Text);
    painter->drawText(option.rect.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
  }

private:
  TFileTypeCombo* FCombo;
};

}  // namespace kv_filetypecombo

// ---- TFileTypeCombo ----

TFileTypeCombo::TFileTypeCombo(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new kv_filetypecombo::TFileTypeDelegate(this));
}

void TFileTypeCombo::Build(const TProfile* profile) {
  // Items and colours are cleared together to keep row n and FColors[n] in step.
  clear();
  FColors.clear();
  const QColor ground = profile ? ToQColor(profile->PlaylistBg) : palette().color(QPalette::Base);
  const QColor text = profile ? ToQColor(profile->MainFont.Color) : palette().color(QPalette::Text);
  addItem(QStringLiteral("Music"), QString());
  FColors.append({ground, text, false});
  if (!profile) return;
  // Profile entries 0 and 1 are never added, so profile entry i becomes combo row i - 1 after
  // "Music".
  for (int i = 2; i < profile->FileTypes.Count(); ++i) {
    const TPlFileType& type = profile->FileTypes[i];
    addItem(type.Name, type.Id);
    FColors.append({type.BackColor != clNone ? ToQColor(type.BackColor) : ground,
                    type.Color != clNone ? ToQColor(type.Color) : text,
                    type.BackColor != clNone || type.Color != clNone});
  }
}

TFileTypeCombo::TItemColors TFileTypeCombo::ColorsOf(int index) const {
  // Outside the rows, such as -1 on an empty combo, the result is the palette's colours with Own
  // false.
  if (index >= 0 && index < FColors.size()) return FColors[index];
  return {palette().color(QPalette::Base), palette().color(QPalette::Text)};
}

int TFileTypeCombo::IndexOfIdentifier(const QString& id) const {
  // Row 0 carries an empty identifier, so an empty id finds row 0; the first match wins.
  for (int i = 0; i < count(); ++i)
    if (itemData(i).toString().compare(id, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

void TFileTypeCombo::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const int index = currentIndex();
  const TItemColors c = ColorsOf(index);
  // The closed box follows the style unless the type has colours of its own:
  // the profile's list ground would stand out as a bar in a dark style.
  if (index == 0 || c.Own) option.currentText.clear();
  p.drawComplexControl(QStyle::CC_ComboBox, option);
  // The style has drawn the frame with empty text; the edit field is now repainted on the type's
  // colours and the text written over it.
  if (index > 0 && c.Own) {
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    p.fillRect(field.adjusted(1, 1, -1, -1), c.Background);
    p.setPen(isEnabled() ? c.Text : palette().color(QPalette::Disabled, QPalette::Text));
    p.drawText(field.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, currentText());
  }
  p.drawControl(QStyle::CE_ComboBoxLabel, option);
}
