/*
 * Implements the shared form helpers: DPI lookup and scaling, fitting and centring forms on the
 * monitors, duration-label text, small control helpers, file dialogs and drop handling.
 * GetCurrentDPI reads through the replaceable gDpiSources and keeps a per-screen cache, which
 * SetDpiSources empties. ScaleDPI, ScaleDPIFactor, TFormEx::DPISize and RescaleFonts all go
 * through it. When the window manager has not yet reported a frame, FitFormOnScreen guesses one
 * and starts a TFrameWatch, which fits the form again once the real frame shows. The file-level
 * globals hold the cache, the popup guard time and the duration words, so every call belongs on
 * the main thread.
 */
#include "foundation/widgets/hx_formutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QWindow>

#include "foundation/com_settings.h"
#include "foundation/hx_math.h"
#include "platform/widgets/qt_filedialog.h"

namespace {

// How long after the last monitor read GetCurrentDPI may still answer from the cache; past it, the
// next call reads the monitor again.
constexpr int64_t kDpiRefreshMs = 30000;
// Length of PopupMenuBelowEdit's guard window.
constexpr int64_t kPopupGuardMs = 100;

// Main thread only.
TDpiSources gDpiSources;
// Last read DPI per screen; it is valid only while gDpiRefreshed is set and gDpiRefreshedAt is
// recent.
QHash<QScreen*, int> gDpiCache;
int64_t gDpiRefreshedAt = 0;
// False until the first read and again after SetDpiSources, so a clock that starts near 0 cannot
// make the empty cache look fresh.
bool gDpiRefreshed = false;
int64_t gLastPopupAt = 0;
// Keeps the first popup from being compared with time 0.
bool gPopupShown = false;
// Default unit words until SetDurationUnitNames replaces them.
QString gDaysWord = QStringLiteral("d");
QString gHoursWord = QStringLiteral("h");
QString gMinutesWord = QStringLiteral("m");

// Without a test source, a static timer started on the first call supplies the time; only
// differences between readings are used.
int64_t TickMs() {
  if (gDpiSources.TickMs) return gDpiSources.TickMs();
  static QElapsedTimer timer;
  if (!timer.isValid()) timer.start();
  return timer.elapsed();
}

int MonitorDPI(QScreen* screen) {
  if (gDpiSources.MonitorDPI) return gDpiSources.MonitorDPI(screen);
  return qRound(screen->logicalDotsPerInch());
}

// Null when no top-level widget exists; GetCurrentDPI then uses the primary screen.
QWidget* MainForm() {
  if (gDpiSources.MainForm) return gDpiSources.MainForm();
  const QWidgetList tops = QApplication::topLevelWidgets();
  return tops.isEmpty() ? nullptr : tops.first();
}

/// Windows' MulDiv: rounded half away from zero.
int MulDiv(int value, int numerator, int denominator) {
  // A zero denominator gives -1 instead of dividing; ScaleDPI always passes 96.
  if (denominator == 0) return -1;
  // The product is taken in 64 bits so value × DPI cannot overflow before the division. Example:
  // MulDiv(1, 144, 96) = (144 + 48) / 96 = 2 (exact 1.5), and MulDiv(-1, 144, 96) = (-144 - 48) /
  // 96 = -2.
  const int64_t p = static_cast<int64_t>(value) * numerator;
  const int64_t half = denominator / 2;
  return static_cast<int>(p >= 0 ? (p + half) / denominator : (p - half) / denominator);
}

// Changes only the left edge; the top stays as it is.
void Move(QWidget* w, int left) { w->move(left, w->y()); }

}  // namespace

TFormEx::TFormEx(const QString& componentName, QWidget* parent) : QDialog(parent) {
  // Translation and tests find the form by this name.
  setObjectName(componentName);
}

// Example: at 144 DPI with factor 1.25, DPISize(10) rounds 15 × 1.25 = 18.75 to 19.
int TFormEx::DPISize(int v) const { return DelphiRound32(ScaleDPI(v) * FScaleFactor); }

// The cached values came from the old sources, so the cache is emptied and the next GetCurrentDPI
// reads again.
void SetDpiSources(TDpiSources sources) {
  gDpiSources = std::move(sources);
  gDpiCache.clear();
  gDpiRefreshed = false;
}

int GetCurrentDPI() {
  QScreen* screen = nullptr;
  if (QWidget* form = MainForm()) screen = form->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  // No screen at all: 96, and nothing is cached.
  if (!screen) return 96;
  const int64_t now = TickMs();
  // A cached value is used only for a screen already read. A read for a new screen resets
  // gDpiRefreshedAt for all of them: if screen A is read at 0 and screen B at 20000, A's value is
  // served until 50000.
  if (gDpiRefreshed && now - gDpiRefreshedAt <= kDpiRefreshMs) {
    const auto it = gDpiCache.constFind(screen);
    if (it != gDpiCache.constEnd()) return it.value();
  }
  const int dpi = MonitorDPI(screen);
  gDpiCache.insert(screen, dpi);
  gDpiRefreshedAt = now;
  gDpiRefreshed = true;
  return dpi;
}

// Example: at 120 DPI, ScaleDPI(12) = (1440 + 48) / 96 = 15.
int ScaleDPI(int value) { return MulDiv(value, GetCurrentDPI(), 96); }

// Rounds twice: once inside ScaleDPI, then again on the product with factor.
int64_t ScaleDPIFactor(int value, double factor) { return DelphiRound(ScaleDPI(value) * factor); }

void RescaleFonts(const QList<TFontData*>& fonts, int storedDPI) {
  const int current = GetCurrentDPI();
  // A damaged file's DPI of 0 would divide by zero.
  const int stored = storedDPI <= 0 ? 96 : storedDPI;
  // Equal DPIs leave the heights untouched.
  if (stored == current) return;
  // Null entries are skipped. The heights are negative pixels and MulDiv keeps their sign: -16
  // stored at 96 becomes (-2304 - 48) / 96 = -24 at 144.
  for (TFontData* f : fonts)
    if (f) f->Height = MulDiv(f->Height, current, stored);
}

void EnsureFormOnScreen(QWidget* form) {
  if (!form) return;
  const QRect frame = form->frameGeometry();
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().intersects(frame)) return;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  const QRect g = primary->geometry();
  // Centred on the primary screen's full geometry, not on its available area.
  form->move(g.left() + (g.width() - form->width()) / 2, g.top() + (g.height() - form->height()) / 2);
}

namespace hx_formutils {

/// The frame around the form's client area as the window system knows it
/// now; null while it knows none (before the window manager framed it).
QMargins FrameMargins(const QWidget* form) {
  // The window's own answer: the widget's copy follows only its next move.
  if (const QWindow* window = form->windowHandle()) return window->frameMargins();
  // Without a native window, the margins are the gaps between frame and client geometry. Example:
  // frame (0,0)-(809,629) and client (8,31)-(801,621) give 8, 31, 8, 8.
  const QRect frame = form->frameGeometry();
  const QRect client = form->geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

/// Fits its form again once the window manager has framed it: until then
/// the frame was a guess (a title bar taller than the style's would still
/// lie above the screen). Ends itself then, or when the window is activated
/// without a frame (a display that has none). Owned by the form.
class TFrameWatch final : public QObject {
public:
  // Parented to the form, so it dies with it; WatchForFrame looks it up by this object name to
  // avoid starting a second watch.
  explicit TFrameWatch(QWidget* form) : QObject(form), FForm(form) {
    setObjectName(QStringLiteral("FrameWatch"));
    form->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Only these three events on the form are examined. The filter always returns false, so the
    // form still handles every event itself.
    if (watched != FForm || (type != QEvent::UpdateRequest && type != QEvent::Move && type != QEvent::WindowActivate))
      return false;
    const bool framed = !FrameMargins(FForm).isNull();
    // Still unframed: it keeps waiting, unless the window was activated. A window activated with
    // no frame is taken as never getting one, and the watch ends without a fit.
    if (!framed && type != QEvent::WindowActivate) return false;
    // Removed before the deferred fit, so the moves that the fit causes do not come back through
    // this filter.
    FForm->removeEventFilter(this);
    // Not inside the form's own event: the fit may move and resize it.
    if (framed) QMetaObject::invokeMethod(FForm, [form = FForm] { FitFormOnScreen(form); }, Qt::QueuedConnection);
    // Deferred, because this object is still inside its own eventFilter call.
    deleteLater();
    return false;
  }

private:
  QWidget* FForm;
};

}  // namespace hx_formutils

// Only direct children are searched, which is where TFrameWatch puts itself.
void WatchForFrame(QWidget* form) {
  if (!form->findChild<QObject*>(QStringLiteral("FrameWatch"), Qt::FindDirectChildrenOnly))
    new hx_formutils::TFrameWatch(form);
}

void FitFormOnScreen(QWidget* form) {
  // Maximized and full-screen windows are left to the window manager.
  if (!form || form->isMaximized() || form->isFullScreen()) return;
  const QRect client = form->geometry();
  QMargins margins = hx_formutils::FrameMargins(form);
  const bool frameKnown = !margins.isNull();
  // Computed before any guess, so with an unknown frame it equals the client rectangle, and the
  // screen below is chosen by the client's centre.
  const QRect frame = client.marginsAdded(margins);
  if (!frameKnown) {
    const int title = form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form);
    const int border = form->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, form);
    // Guessed frame: a title bar plus a border on top, a border on the other sides.
    margins = QMargins(border, title + border, border, border);
  }
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Example: an available area of 1920×1040 with margins 8, 31, 8, 8 leaves 1904×1001 for the
  // client.
  const QSize room(area.width() - margins.left() - margins.right(), area.height() - margins.top() - margins.bottom());
  // The minimum size wins over the room, so a form whose minimum exceeds the screen stays larger
  // than the area.
  const QSize size = client.size().boundedTo(room).expandedTo(form->minimumSize());
  if (size != client.size()) form->resize(size);
  const QSize outer(size.width() + margins.left() + margins.right(), size.height() + margins.top() + margins.bottom());
  // Where the frame will be: a client area placed at the top of the area
  // would leave the title bar above it.
  const QPoint corner = client.topLeft() - QPoint(margins.left(), margins.top());
  // The frame's corner, inside the area; a form larger than the area keeps
  // its title bar on the screen.
  const int x = std::max(area.left(), std::min(corner.x(), area.right() + 1 - outer.width()));
  const int y = std::max(area.top(), std::min(corner.y(), area.bottom() + 1 - outer.height()));
  // Started whether or not the form moves, so the fit is repeated with the real frame.
  if (!frameKnown) WatchForFrame(form);
  // setGeometry takes client coordinates, so the margins are added back to the frame's corner.
  if (x != corner.x() || y != corner.y())
    form->setGeometry(x + margins.left(), y + margins.top(), size.width(), size.height());
}

void CenterFormOnMonitor(QWidget* form, QScreen* monitor) {
  if (!form) return;
  if (monitor) {
    const QRect g = monitor->geometry();
    // On a given monitor, the full geometry is used and the position may be negative.
    form->move(g.left() + (g.width() - form->width()) / 2, g.top() + (g.height() - form->height()) / 2);
    return;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  const QRect a = primary->availableGeometry();
  // Example: a form 1200 high in an area 1040 high at top 0 gives (1040 - 1200) / 2 = -80, clamped
  // to 0.
  form->move(std::max(a.left(), a.left() + (a.width() - form->width()) / 2),
             std::max(a.top(), a.top() + (a.height() - form->height()) / 2));
}

void SetDurationUnitNames(const QString& days, const QString& hours, const QString& minutes) {
  gDaysWord = days;
  gHoursWord = hours;
  gMinutesWord = minutes;
}

// Example: 1500 → "(1 d 1 h)"; 90 → "(1 h 30 m)"; 1445 → "(1 d 5 m)"; 59, 0 or a negative value →
// hidden and empty.
void FormatMinutesLabel(int minutes, QLabel* label) {
  if (!label) return;
  QString text = QStringLiteral("(");
  bool appended = false;
  int m = minutes;
  const auto add = [&](int n, const QString& word) {
    text += QStringLiteral("%1 %2 ").arg(n).arg(word);
    appended = true;
  };
  if (m >= 1440) {
    add(m / 1440, gDaysWord);
    m %= 1440;
  }
  if (m >= 60) {
    add(m / 60, gHoursWord);
    m %= 60;
  }
  // Minutes appear only after a day or an hour part, so values below 60 append nothing at all.
  if (appended && m > 0) add(m, gMinutesWord);
  label->setVisible(appended);
  // trimmed() drops the space that add leaves after the last word, before the ')' is added.
  label->setText(appended ? text.trimmed() + u')' : QString());
}

void UpdateDurationLabel(const QSpinBox* upDown, QLabel* label) {
  // A null spin box leaves the label untouched.
  if (upDown) FormatMinutesLabel(upDown->value(), label);
}

void SetButtonCaptionsFromHints(QWidget* form) {
  if (!form) return;
  // findChildren searches all descendants, not only direct children.
  for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
    if (b->text().isEmpty() && !b->toolTip().isEmpty()) b->setText(b->toolTip());
}

void SetControlsEnabled(const QList<QWidget*>& controls, bool value) {
  // Null entries in these lists are skipped.
  for (QWidget* w : controls) if (w) w->setEnabled(value);
}
void SetControlsVisible(const QList<QWidget*>& controls, bool value) {
  for (QWidget* w : controls) if (w) w->setVisible(value);
}
void SetControlsWidth(const QList<QWidget*>& controls, int value) {
  for (QWidget* w : controls) if (w) w->resize(value, w->height());
}
void SetControlsLeft(const QList<QWidget*>& controls, int value) {
  for (QWidget* w : controls) if (w) Move(w, value);
}

// Example: lefts 10, 50, 120 with newLeft 30 become 30, 70, 140. Null entries are skipped, and the
// next gap is measured from the last control that was moved. A null or missing first control moves
// nothing.
void MoveControlsGroup(const QList<QWidget*>& controls, int newLeft) {
  if (controls.isEmpty() || !controls.first()) return;
  int previousOld = controls.first()->x();
  Move(controls.first(), newLeft);
  int previousNew = newLeft;
  for (qsizetype i = 1; i < controls.size(); ++i) {
    QWidget* w = controls[i];
    if (!w) continue;
    const int oldLeft = w->x();
    previousNew += oldLeft - previousOld;
    previousOld = oldLeft;
    Move(w, previousNew);
  }
}

int GetLabelRight(const QLabel* label, int gap) {
  if (!label) return 0;
  // Uses the measured width of the text, not the label's width; only the gap is DPI-scaled. A null
  // label gives 0.
  return label->x() + label->fontMetrics().horizontalAdvance(label->text()) + ScaleDPI(gap);
}

bool PopupMenuBelowEdit(QLineEdit* edit, QMenu* menu) {
  if (!edit || !menu) return false;
  const int64_t now = TickMs();
  // Only a shown menu renews gLastPopupAt, so ignored calls do not stretch the window.
  if (gPopupShown && now - gLastPopupAt < kPopupGuardMs) return false;
  gLastPopupAt = now;
  gPopupShown = true;
  menu->popup(edit->mapToGlobal(edit->rect().bottomLeft()));
  return true;
}

bool SelectFolderDialog(QString& folder) {
  const QString chosen = TFileDialog::GetExistingDirectory(nullptr, QString(), folder);
  // On cancel the dialog gives an empty path, and folder keeps its value.
  if (chosen.isEmpty()) return false;
  folder = chosen;
  return true;
}

QString QtFileFilter(const QString& pipeFilter) {
  const QStringList parts = pipeFilter.split(u'|');
  QStringList filters;
  // Parts are taken in name/pattern pairs, and an unpaired last part is dropped. Example:
  // "Text|*.txt;*.log|All|*.*" → "Text (*.txt *.log);;All (*.*)". An empty filter gives an empty
  // string.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    filters << parts[i] + QStringLiteral(" (") + patterns + u')';
  }
  return filters.join(QStringLiteral(";;"));
}

QString OpenExistingFileDialog(QWidget* parent, const QString& filter, const QString& defaultExt) {
  TFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QtFileFilter(filter));
  dialog.setDefaultSuffix(defaultExt);
  // Empty when the dialog is rejected or nothing was selected.
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                : QString();
}

QDialogButtonBox* CreateOkCancelButtons(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel,
                                        bool okIsDefault) {
  // The box is parented to the dialog; the caller places it in a layout.
  auto* buttons = new QDialogButtonBox(dialog);
  ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("btOK"));
  ok->setDefault(okIsDefault);
  cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btCancel"));
  // Only rejected() is wired; OK does nothing until the caller connects accepted().
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

bool AcceptFileDrop(QDropEvent* event) {
  const Qt::DropActions offered = event->possibleActions();
  // Copy is preferred over link when the source offers both; a move is never chosen.
  const Qt::DropAction action = (offered & Qt::CopyAction)   ? Qt::CopyAction
                                : (offered & Qt::LinkAction) ? Qt::LinkAction
                                                             : Qt::IgnoreAction;
  if (action == Qt::IgnoreAction) {
    event->ignore();
    return false;
  }
  event->setDropAction(action);
  event->accept();
  return true;
}
