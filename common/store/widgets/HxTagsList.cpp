/*
 * A tag field widget that draws a track's tags as coloured chips, with an add button and a remove
 * button at its right edge. The tag definitions (names in their stored order and one colour per
 * name) are read from the file FTagsFN and read again whenever that file's modification time
 * changes. FTags holds the shown tags, always sorted in the definition order. The add and remove
 * buttons open dialogs that change FTags and then report through OnTagsChanged. ChipArea,
 * ChipLayout and LayoutButtons all work out the button places from the width alone, so painting
 * and layout agree.
 */
#include "store/widgets/HxTagsList.h"

#include <QComboBox>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "platform/widgets/qt_colors.h"
#include "store/widgets/frm_tagdelete.h"
#include "store/widgets/frm_taglist.h"

namespace {

constexpr int kButtonWidth = 22;

bool ContainsIgnoringCase(const QStringList& list, const QString& s) {
  return list.contains(s, Qt::CaseInsensitive);
}

}  // namespace

TTagsList::TTagsList(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TagsList"));
  // The chip fill for tags without a defined colour defaults to the palette's base colour.
  FColor = FromQColor(palette().color(QPalette::Base));
  btAdd = new QToolButton(this);
  btAdd->setObjectName(QStringLiteral("btAdd"));
  btAdd->setText(QStringLiteral("+"));
  btAdd->setAccessibleName(QStringLiteral("Add tags"));
  btDel = new QToolButton(this);
  btDel->setObjectName(QStringLiteral("btDel"));
  btDel->setText(QString::fromUtf8("\u2013"));
  btDel->setAccessibleName(QStringLiteral("Remove tags"));
  for (QToolButton* b : {btAdd, btDel}) {
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoRaise(false);
  }
  setTabOrder(btAdd, btDel);
  connect(btAdd, &QToolButton::clicked, this, [this] { AddButtonClick(); });
  connect(btDel, &QToolButton::clicked, this, [this] { DelButtonClick(); });
  // Height 21 is the floor kept by setMinimumHeight and sizeHint.
  resize(200, 21);
  setMinimumHeight(21);
  LayoutButtons();
}

// The height is the font's line height plus 6, but never under 21.
QSize TTagsList::sizeHint() const { return QSize(200, std::max(21, fontMetrics().height() + 6)); }

void TTagsList::LoadTagList() {
  // The time is recorded before reading, so a change made during the read still differs next time
  // and causes a reload.
  FTagsFileChanged = QFileInfo(FTagsFN).lastModified();
  const TKVTrackTags tags = TKVTags::LoadKVTrackTags(FTagsFN);
  FTagColors.Clear();
  FTagList.clear();
  for (const TKVTrackTag& t : tags) {
    // When a name is defined twice, its first colour wins, but FTagList keeps every occurrence in
    // file order.
    if (!FTagColors.Contains(t.Name)) FTagColors.Insert(t.Name, t.Color);
    FTagList << t.Name;
  }
}

void TTagsList::SetTagsFN(const QString& fileName) {
  if (fileName.isEmpty()) throw ETagsListError(QStringLiteral("Tags list source is not set"));
  FTagsFN = fileName;
  LoadTagList();
}

void TTagsList::SetTagsString(const QString& tags) {
  // The definitions are reloaded only when a file is set and its modification time has changed
  // since the last load.
  if (!FTagsFN.isEmpty() && QFileInfo(FTagsFN).lastModified() != FTagsFileChanged) LoadTagList();
  FTags = TKVTags::SplitTagsString(tags);
  TKVTags::SortTagsStringList(FTags, FTagList);
  // Screen readers and the hint read the tags as one line.
  QString text = FTags.join(QLatin1Char(' '));
  text.remove(QLatin1Char('\t'));
  text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  setAccessibleName(text);
  setToolTip(text);
  update();
}

QString TTagsList::TagsString() const {
  QStringList tags = FTags;
  // It sorts a copy because the method is const. Blank tags are dropped only here, while FTags may
  // still hold them.
  TKVTags::SortTagsStringList(tags, FTagList);
  tags.erase(std::remove_if(tags.begin(), tags.end(), [](const QString& t) { return t.trimmed().isEmpty(); }),
             tags.end());
  return TKVTags::JoinTagsString(tags);
}

// Merges the widget's tags into stored. A stored tag is dropped only when it is defined in
// FTagList and is not in FTags, and tags are compared ignoring case. For example, stored "a b"
// with "a" defined and FTags {b, c} gives {b, c}. When nothing changes, stored is returned as it
// was, so its spelling and separators stay.
QString TTagsList::EditedTagsString(const QString& stored) const {
  QStringList kept;
  QStringList result;
  for (const QString& t : TKVTags::SplitTagsString(stored)) {
    if (t.trimmed().isEmpty()) continue;
    kept << t;
    const bool removed = ContainsIgnoringCase(FTagList, t) && !ContainsIgnoringCase(FTags, t);
    if (!removed && !ContainsIgnoringCase(result, t)) result << t;
  }
  for (const QString& t : FTags)
    if (!t.trimmed().isEmpty() && !ContainsIgnoringCase(result, t)) result << t;
  return result == kept ? stored : TKVTags::JoinTagsString(result);
}

void TTagsList::SetHideDelButton(bool value) {
  FHideDelButton = value;
  // False does not show the button again; only ShowButtons does that.
  if (value) btDel->hide();
  LayoutButtons();
}

void TTagsList::SetAddButtonCaption(const QString& caption) { btAdd->setText(caption); }
void TTagsList::SetDelButtonCaption(const QString& caption) { btDel->setText(caption); }

void TTagsList::SetFrameColor(TColor color) {
  FFrameColor = color;
  update();
}

void TTagsList::SetColor(TColor color) {
  FColor = color;
  update();
}

void TTagsList::ShowButtons(bool AShow) {
  btAdd->setVisible(AShow);
  // The remove button stays hidden while FHideDelButton is set, even when the buttons are shown.
  btDel->setVisible(AShow && !FHideDelButton);
  LayoutButtons();
  update();
}

void TTagsList::AddButtonClick() {
  TTagListEditFrm form(window());
  form.setFont(font());
  form.TagsFN = FTagsFN;
  // The dialog starts from the current tags, sorted and without blanks.
  form.SelectedTags = TagsString();
  form.ShowIncludeExclude = ShowIncludeExclude;
  form.cbType->setCurrentIndex(Exclude ? 1 : 0);
  // An exception must not leave this slot: a list that cannot be read is
  // reported instead of shown, and one that cannot be saved after the
  // choice is reported while the choice still counts.
  try {
    form.PrepareShow();
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
    return;
  }
  // The result is kept so that FinishClose runs whether the dialog was accepted or cancelled.
  const int result = form.TFormEx::exec();
  try {
    form.FinishClose();
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
  if (result == QDialog::Accepted) {
    QStringList chosen;
    auto addOnce = [&chosen](const QString& t) {
      if (!t.trimmed().isEmpty() && !ContainsIgnoringCase(chosen, t)) chosen << t;
    };
    for (const QString& t : TKVTags::SplitTagsString(form.SelectedTags)) addOnce(t);
    // With ReplaceOnSelect off, the dialog's choice is added to the current tags rather than
    // replacing them. Duplicates that differ only in case are kept once.
    if (!ReplaceOnSelect)
      for (const QString& t : FTags) addOnce(t);
    std::sort(chosen.begin(), chosen.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    // The dialog may have edited the definitions file, so the list is reloaded before
    // SetTagsString sorts by it.
    LoadTagList();
    SetTagsString(TKVTags::JoinTagsString(chosen));
    Exclude = form.cbType->currentIndex() == 1;
    if (OnTagsChanged) OnTagsChanged(this);
  }
  // This runs after a cancelled dialog too, but not when PrepareShow failed.
  if (OnAddButtonClick) OnAddButtonClick(this);
}

void TTagsList::DelButtonClick() {
  // An installed handler replaces the built-in delete dialog entirely.
  if (OnDelButtonClick) {
    OnDelButtonClick(this);
    return;
  }
  TTagDeleteFrm form(FTags, &FTagColors, window());
  form.setFont(font());
  if (form.exec() != QDialog::Accepted) return;
  // Each selected tag removes only its first match in FTags, ignoring case.
  for (const QString& gone : form.SelectedTags())
    for (int i = 0; i < FTags.size(); ++i)
      if (QString::compare(FTags[i], gone, Qt::CaseInsensitive) == 0) {
        FTags.removeAt(i);
        break;
      }
  SetTagsString(TKVTags::JoinTagsString(FTags));
  if (OnTagsChanged) OnTagsChanged(this);
  update();
}

void TTagsList::LayoutButtons() {
  int right = width();
  // The add button stands left of the remove button; both fill the height.
  if (!btDel->isHidden()) {
    right -= kButtonWidth;
    btDel->setGeometry(right, 0, kButtonWidth, height());
  }
  if (!btAdd->isHidden()) {
    right -= kButtonWidth;
    btAdd->setGeometry(right, 0, kButtonWidth, height());
  }
}

QRect TTagsList::ChipArea() const {
  // The buttons' places follow from the width even before a resize arrives.
  int right = width();
  // The full 44 pixels are reserved whenever the add button is visible.
  if (!btAdd->isHidden()) right -= kButtonWidth + (btDel->isHidden() ? 0 : kButtonWidth);
  return QRect(0, 0, std::max(0, right), height());
}

std::vector<TTagsList::TChipPlace> TTagsList::ChipLayout(bool* ellipsis) const {
  std::vector<TChipPlace> chips;
  if (ellipsis) *ellipsis = false;
  const QFontMetrics fm(font());
  QRect area = ChipArea().adjusted(3, 2, -3, -2);
  // Room for the ellipsis is set aside up front, so the " ... " chip always fits after the last
  // chip that fits.
  area.setRight(area.right() - fm.horizontalAdvance(QStringLiteral("...")));
  const int y = area.top() + (area.height() - fm.height()) / 2;
  int x = area.left();
  for (const QString& tag : FTags) {
    const QString text = QLatin1Char(' ') + tag.trimmed() + QLatin1Char(' ');
    const int w = fm.horizontalAdvance(text);
    // A chip fits when it ends at or before area.right() + 1, which is the area's exclusive right
    // edge. The first chip that does not fit becomes the ellipsis, and the later ones are not
    // placed.
    if (x + w > area.right() + 1) {
      if (ellipsis) *ellipsis = true;
      chips.push_back({QStringLiteral(" ... "), QRect(x, y, fm.horizontalAdvance(QStringLiteral(" ... ")), fm.height()),
                       kNoTagColor});
      break;
    }
    const TColor color = FTagColors.Contains(tag) ? FTagColors.Value(tag) : FColor;
    chips.push_back({text, QRect(QPoint(x, 3), QPoint(x + w - 1, area.bottom() - 2)), color});
    // Chips are spaced 5 pixels apart.
    x += w + 5;
  }
  return chips;
}

void TTagsList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(FColor));
  const QRect area = ChipArea();
  if (FFrameColor != kNoTagColor) {
    p.setPen(QPen(ToQColor(FFrameColor), 1));
    p.drawRect(area.adjusted(0, 0, -1, -1));
  }
  const QFontMetrics fm(font());
  // The text is centred within the area minus 2 pixels at top and bottom, the same for every chip.
  const int textY = area.top() + 2 + (area.height() - 4 - fm.height()) / 2;
  for (const TChipPlace& chip : ChipLayout()) {
    // The ellipsis chip is marked by kNoTagColor and drawn as plain text with no fill. It is
    // always the last chip.
    if (chip.Color == kNoTagColor) {
      p.setPen(palette().color(QPalette::Text));
      p.drawText(QRect(chip.Rect.left(), textY, chip.Rect.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 chip.Text);
      break;
    }
    p.fillRect(chip.Rect, ToQColor(chip.Color));
    p.setPen(ToQColor(TKVTags::GetTrackTagFontColor(chip.Color)));
    p.drawText(QRect(chip.Rect.left(), textY, chip.Rect.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               chip.Text);
  }
}

void TTagsList::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release inside the widget counts, so dragging off it before releasing does
  // nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    ShowButtons(true);
    if (OnClick) OnClick(this);
  }
  QWidget::mouseReleaseEvent(event);
}

void TTagsList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutButtons();
}

void TTagsList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The button glyphs scale with the widget's height rather than with its font. A height of 21
    // gives 10-pixel text.
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(std::max(1, height() / 2));
    btAdd->setFont(f);
    btDel->setFont(f);
  } else if (event->type() == QEvent::EnabledChange) {
    btAdd->setEnabled(isEnabled());
    btDel->setEnabled(isEnabled());
  }
}
