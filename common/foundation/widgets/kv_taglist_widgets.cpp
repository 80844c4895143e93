/*
 * Paints user tags as coloured chips in a table cell and in a tag list row, and keeps the tag
 * dialogs' size in the window-position file. The cell painter takes its chip positions from
 * LayoutTagsCell and only draws them; the list painter lays out one chip per row itself beside an
 * optional check box image. Both painters save and restore the painter.
 */
#include "foundation/widgets/kv_taglist_widgets.h"

#include <QFontMetrics>
#include <QIcon>
#include <QListWidget>
#include <QPainter>
#include <QWidget>

#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/kv_taglist.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "platform/widgets/qt_colors.h"

void InstallTagsListFormTranslation() { SetTagsListFormTranslator(&TranslateTagsListForm); }

void TKVTags::PaintTagsCell(QPainter& ACanvas, const QRect& ARect, const QFont& AFont,
                            const QString& ATags, const QStringList& ATagsList,
                            const TTagColors& AColors) {
  const QFontMetrics fm(AFont);
  // Sizes are scaled to the screen and widths are measured with the font used for drawing, so the
  // layout matches what gets painted.
  const TTagCellLayout layout = LayoutTagsCell(
      ARect.width(), ARect.height(), fm.height(), ScaledPixels(4), ScaledPixels(1),
      [&fm](const QString& t) { return fm.horizontalAdvance(t); }, ATags, ATagsList, AColors);
  // The painter's pen stands for the font's colour of the host's canvas.
  const QColor fontColor = ACanvas.pen().color();
  // The colour was taken before the chips change the pen; the ellipsis needs it back.
  ACanvas.save();
  ACanvas.setClipRect(ARect);
  ACanvas.setFont(AFont);
  for (const TTagChip& chip : layout.Chips) {
    const QRect r(ARect.left() + chip.X, ARect.top() + layout.TextY, chip.Width, fm.height());
    ACanvas.fillRect(r, ToQColor(chip.Color));
    ACanvas.setPen(ToQColor(GetTrackTagFontColor(chip.Color)));
    ACanvas.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.Text);
  }
  if (layout.Ellipsis) {
    ACanvas.setPen(fontColor);
    // QRect's right() is left + width - 1, hence the +1: with left 10, width 100 and EllipsisX 80,
    // the dots get width 20 and end at x 109, the cell's last column.
    const QRect r(ARect.left() + layout.EllipsisX, ARect.top() + layout.TextY,
                  ARect.right() - ARect.left() - layout.EllipsisX + 1, fm.height());
    ACanvas.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("..."));
  }
  ACanvas.restore();
}

void TKVTags::LVCustomDrawItemProc(QPainter& painter, const QListWidget& Sender,
                                   const QListWidgetItem& Item, const QRect& bounds, bool selected,
                                   bool hot, const TTagsImageParams& AParams, TColor ABgColor) {
  // The spaces on both sides widen the chip so its colour shows beyond the text.
  const QString text = QLatin1Char(' ') + Item.text() + QLatin1Char(' ');
  const QFontMetrics fm(Sender.font());
  // A row shows a check box once it has a check state.
  const bool checkable = Item.data(Qt::CheckStateRole).isValid();
  // The label starts after the check box when the row has one.
  const int labelLeft = checkable ? ScaledPixels(20) : ScaledPixels(2);
  const int labelTop = 0;

  painter.save();
  // Everything below is drawn in item coordinates, with (0, 0) at the item's top left.
  painter.translate(bounds.topLeft());
  painter.setClipRect(QRect(QPoint(0, 0), bounds.size()));
  // The list's ground is the style's list-view colour (the palette's base).
  painter.fillRect(QRect(QPoint(0, 0), bounds.size()), Sender.palette().color(QPalette::Base));
  painter.setFont(Sender.font());

  const QRect row(QPoint(ScaledPixels(1), 0),
                  QPoint(bounds.width() - ScaledPixels(2) - 1, fm.height() + ScaledPixels(2) - 1));
  // The three weights add up to 10000, so the sum is 10000 times a weighted mean of the colour's
  // bytes: 0x404040 gives 640000 and counts as dark, 0x808080 gives 1280000 and does not.
  const bool darkGround = 2126 * int(ColorToRgb(AParams.BgColor) & 0xFF) +
                              7152 * int((ColorToRgb(AParams.BgColor) >> 8) & 0xFF) +
                              722 * int((ColorToRgb(AParams.BgColor) >> 16) & 0xFF) <
                          1000000;
  if (selected)
    painter.fillRect(row, ToQColor(darkGround ? 0x2D2D2D : 0xF0F0F0));
  else if (hot)
    painter.fillRect(row, ToQColor(darkGround ? 0x2D2D2D : 0xF5F5F5));

  // kNoTagColor means no colour was passed, and the row's own colour comes from its item data.
  const TColor chipColor =
      ABgColor == kNoTagColor ? TColor(Item.data(Qt::UserRole + 1).toInt()) : ABgColor;
  const QRect chip(labelLeft, labelTop, fm.horizontalAdvance(text), row.height());
  painter.fillRect(chip, ToQColor(chipColor));
  painter.setPen(ToQColor(GetTrackTagFontColor(chipColor)));
  painter.drawText(QRect(labelLeft, labelTop + ScaledPixels(1), chip.width(), fm.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);

  if (selected) {
    painter.setPen(QPen(ToQColor(0x646464), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(row.adjusted(0, 0, -1, -1));
  }

  // The box image is drawn only when the list holds more than one image and the chosen index lies
  // within it.
  if (checkable && AParams.ImageList && AParams.ImageList->size() > 1) {
    const int pad = ScaledPixels(2);
    QRect box(pad, pad, labelLeft - 2 * pad, row.height() - 2 * pad);
    const int side = std::min(box.width(), box.height());
    // The box becomes square on its shorter side and is centred vertically in the row.
    box = QRect(box.left(), row.top() + (row.height() - side) / 2, side, side);
    const bool checked = Item.checkState() == Qt::Checked;
    const int idx = checked ? AParams.IdxChecked : AParams.IdxUnchecked;
    if (idx >= 0 && idx < int(AParams.ImageList->size()))
      (*AParams.ImageList)[std::size_t(idx)].paint(&painter, box);
  }
  painter.restore();
}

void TKVTags::ReadFormPos(QWidget* F, const QString& Section) {
  const QString file = WindowPosFile();
  if (!F || file.isEmpty()) return;
  const TIniFile ini(file);
  // The current size is the fallback for a missing key, so a first run keeps the dialog's own
  // size.
  const int w = ini.ReadInteger(Section, QStringLiteral("W"), F->width());
  const int h = ini.ReadInteger(Section, QStringLiteral("H"), F->height());
  // A damaged file must not shrink the dialog below its minimum.
  F->resize(std::max(w, F->minimumWidth()), std::max(h, F->minimumHeight()));
}

void TKVTags::WriteFormPos(QWidget* F, const QString& Section) {
  const QString file = WindowPosFile();
  if (!F || file.isEmpty()) return;
  try {
    TIniFile ini(file);
    ini.WriteInteger(Section, QStringLiteral("W"), F->width());
    ini.WriteInteger(Section, QStringLiteral("H"), F->height());
  } catch (const Exception&) {
    // A lost dialog size must not stop the dialog from closing.
  }
}
