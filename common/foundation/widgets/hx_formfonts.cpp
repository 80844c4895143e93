/*
 * Changes a form's font while keeping each control's own size offset and extra styles relative to
 * the form font. It also applies the profile's font, screen-reader labels and scaling to secondary
 * dialogs, and auto-scrolls a view during a drag. SetFormFont records each control that has a font
 * of its own, measured against the old form font, before it changes the form. Each recorded
 * control is then rebuilt from the new font plus what was recorded.
 */
#include "foundation/widgets/hx_formfonts.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <vector>

#include "foundation/com_bootstrap.h"
#include "foundation/com_profile.h"
#include "foundation/com_settings.h"
#include "foundation/hx_errors.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formutils.h"

namespace {

// A font's size in its own unit: pixels when set so, else points.
double FontSize(const QFont& f) { return f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF(); }

// Sizes below 1 are raised to 1, and pixel sizes round to the nearest whole number; for example,
// 12.6 becomes 13.
void SetFontSize(QFont& f, bool inPixels, double size) {
  if (size < 1) size = 1;
  if (inPixels) f.setPixelSize(static_cast<int>(size + 0.5));
  else f.setPointSizeF(size);
}

// Used both for a font's own styles and for the styles a control adds over its form's font.
struct TStyleFlags {
  bool Bold, Italic, Underline, StrikeOut;
};

TStyleFlags StyleOf(const QFont& f) {
  return {f.bold(), f.italic(), f.underline(), f.strikeOut()};
}

}  // namespace

QFont FontFromData(const TFontData& data) {
  QFont f(data.Name);
  // A negative height is used by its magnitude, zero becomes 12 pixels, and a positive height is
  // used as is.
  f.setPixelSize(data.Height < 0 ? -data.Height : (data.Height > 0 ? data.Height : 12));
  f.setBold(data.Style & FontStyleBit(fsBold));
  f.setItalic(data.Style & FontStyleBit(fsItalic));
  f.setUnderline(data.Style & FontStyleBit(fsUnderline));
  f.setStrikeOut(data.Style & FontStyleBit(fsStrikeOut));
  return f;
}

void SetFormFont(QWidget* form, const QFont& font, bool force) {
  // Only windows and frames are accepted; a null pointer or any other widget throws.
  if (form == nullptr || !(form->isWindow() || qobject_cast<TFrameBase*>(form) != nullptr))
    throw Exception(QStringLiteral("SetFormFont: component type is not valid"));
  const QFont old = form->font();
  const double oldSize = FontSize(old);
  const TStyleFlags oldStyle = StyleOf(old);

  struct TRecord {
    QWidget* Control;
    double SizeDiff;
    TStyleFlags Extra;
  };
  std::vector<TRecord> records;
  // findChildren searches all descendants, so controls inside frames are included.
  for (QWidget* c : form->findChildren<QWidget*>()) {
    // The level graph draws its own text; a control without a font of its
    // own follows the form by itself.
    if (qstrcmp(c->metaObject()->className(), "THxLevelGraph2") == 0) continue;
    if (!c->testAttribute(Qt::WA_SetFont)) continue;
    const QFont cf = c->font();
    // Unless force is set, a control whose font family differs from the old form font keeps its
    // font unchanged.
    if (!force && cf.family() != old.family()) continue;
    const TStyleFlags s = StyleOf(cf);
    // For example, a 12 px form with a 14 px bold control on a non-bold form records a difference
    // of +2 and bold.
    records.push_back({c, FontSize(cf) - oldSize,
                       {s.Bold && !oldStyle.Bold, s.Italic && !oldStyle.Italic,
                        s.Underline && !oldStyle.Underline, s.StrikeOut && !oldStyle.StrikeOut}});
  }
  // The form is set only after the records are taken: children without a font of their own then
  // inherit the new font, while the records hold differences measured against the old one.
  form->setFont(font);
  const bool inPixels = font.pixelSize() > 0;
  for (const TRecord& r : records) {
    QFont f = font;
    // Continuing the example, a new 15 px form font gives the control 17 px in bold.
    SetFontSize(f, inPixels, FontSize(font) + r.SizeDiff);
    // A style is set when the new font has it or the control added it over the old form font.
    f.setBold(font.bold() || r.Extra.Bold);
    f.setItalic(font.italic() || r.Extra.Italic);
    f.setUnderline(font.underline() || r.Extra.Underline);
    f.setStrikeOut(font.strikeOut() || r.Extra.StrikeOut);
    // Colours live in the palette here, so a link label keeps its colour.
    r.Control->setFont(f);
  }
}

void SetDefaultFormFont(QWidget* form) {
  QFont f(QStringLiteral("Segoe UI"));
  f.setPixelSize(-ScaleDPI(-12));
  SetFormFont(form, f, false);
}

void ApplyDefaultFormFont(QWidget* form) { SetDefaultFormFont(form); }

void ApplySecondaryFormSettings(QWidget* form, const TProfile* profile) {
  // Without a profile the form is left as designed.
  if (profile == nullptr) return;
  SetFormFont(form, FontFromData(profile->AuxFont), false);
  if (SystemIni().ScreenReaderMode) MakeLabelsAccessible(form);
  const int percent = profile->SecondaryFormScalePercent;
  // At 100 percent or below, nothing is scaled, so dialogs are never shrunk.
  if (percent <= 100) return;
  // Qt does not scale a window on its own; scale its size and every font.
  const double factor = percent / 100.0;
  if (auto* f = qobject_cast<TFormEx*>(form)) f->SetScaleFactor(factor);
  // The form itself plus each child that has a font of its own; the other children follow the
  // form's font.
  std::vector<QWidget*> widgets{form};
  for (QWidget* c : form->findChildren<QWidget*>())
    if (c->testAttribute(Qt::WA_SetFont)) widgets.push_back(c);
  for (QWidget* w : widgets) {
    QFont f = w->font();
    // For example, 125 percent turns a 12 px font into 15 px.
    SetFontSize(f, f.pixelSize() > 0, FontSize(f) * factor);
    w->setFont(f);
  }
  form->resize(form->size() * factor);
}

void MakeLabelsAccessible(QWidget* form) {
  for (QLabel* label : form->findChildren<QLabel*>()) {
    // A copy, or a label already replaced, is not copied again.
    if (label->property("hxStaticText").toBool() || label->property("hxReplaced").toBool()) continue;
    ReplaceLabelWithStaticText(form, label);
  }
}

QLabel* ReplaceLabelWithStaticText(QWidget* owner, QLabel* label) {
  // The copy gets the label's parent, or owner when the label has none, and takes the label's
  // font, geometry and visibility. The original is marked and hidden, not deleted.
  auto* text = new QLabel(label->text(), label->parentWidget() ? label->parentWidget() : owner);
  text->setObjectName(label->objectName() + QStringLiteral("_st"));
  text->setProperty("hxStaticText", true);
  text->setFont(label->font());
  text->setGeometry(label->geometry());
  // Tab focus lets keyboard users, and so a screen reader, reach the text.
  text->setFocusPolicy(Qt::TabFocus);
  text->setAccessibleName(label->text());
  // isVisibleTo looks only up to the parent, so a label on a page not shown yet copies its own
  // visibility.
  text->setVisible(label->isVisibleTo(label->parentWidget() ? label->parentWidget() : owner));
  label->setProperty("hxReplaced", true);
  label->hide();
  return text;
}

// Parented to the scroll area, so it is destroyed with the area at the latest. The timer fires
// every 150 ms from construction onwards.
TAutoScrollTimer::TAutoScrollTimer(QAbstractScrollArea* control, TSources sources)
    : QObject(control), FControl(control), FSources(std::move(sources)), FTimer(new QTimer(this)) {
  connect(FTimer, &QTimer::timeout, this, &TAutoScrollTimer::Tick);
  FTimer->start(150);
}

void TAutoScrollTimer::Tick() {
  // Callbacks, when given, replace the left-button state and the cursor position.
  const bool dragging = FSources.DragInProgress
                            ? FSources.DragInProgress()
                            : (QApplication::mouseButtons() & Qt::LeftButton) != 0;
  // When the drag ends, the timer stops and the object deletes itself, so each drag needs a new
  // one.
  if (!dragging) {
    FTimer->stop();
    deleteLater();
    return;
  }
  QWidget* view = FControl->viewport();
  const int h = view->height();
  // The edge zone is a quarter of the viewport height below 204 pixels and 50 otherwise, then
  // scaled; for example, a height of 100 gives 25 before scaling.
  const int zone = ScaleDPI(h < 204 ? h / 4 : 50);
  const QPoint global = FSources.GlobalPointer ? FSources.GlobalPointer() : QCursor::pos();
  const QPoint p = view->mapFromGlobal(global);
  // Only the x range is checked, so a pointer above or below the viewport still scrolls.
  if (p.x() < 0 || p.x() >= view->width()) return;
  // One single step per tick: up near the top edge, down near the bottom edge.
  if (p.y() < zone) FControl->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  else if (p.y() > h - zone)
    FControl->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

TAutoScrollTimer* CreateAutoScrollTimer(QAbstractScrollArea* control) {
  return new TAutoScrollTimer(control);
}
