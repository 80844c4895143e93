#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

class QAbstractScrollArea;
class QDialogButtonBox;
class QDropEvent;
class QPushButton;
class QLabel;
class QLineEdit;
class QMenu;
class QScreen;
class QSpinBox;
class QTimer;
class TFontData;

/// Form-level services every window shares: the base of the shared dialogs,
/// DPI scaling, placement on the monitors, duration labels and small control
/// helpers. Main thread only.
///
/// DPI: Qt 6 lays widgets out in device-independent pixels, so "the current
/// DPI" is the monitor's logical DPI (96 at 1x). Sizes stored by the host
/// at 120 or 144 DPI still scale through these helpers.

/// The base of the shared dialogs. Its objectName is the component name
/// (translation and tests find the form by it); each control a form creates
/// gets its member name as objectName the same way.
class TFormEx : public QDialog {
  Q_OBJECT
public:
  /// componentName: the form's component name, e.g. "frmTagEdit".
  TFormEx(const QString& componentName, QWidget* parent = nullptr);

  /// ScaleDPI(v) times the form's scale factor, halves rounded to even.
  [[nodiscard]] int DPISize(int v) const;
  /// 1.0 unless the form is scaled on top of the DPI (secondary windows).
  double ScaleFactor() const noexcept { return FScaleFactor; }
  void SetScaleFactor(double factor) { FScaleFactor = factor; }

private:
  double FScaleFactor = 1.0;  // Qt has no per-form scale of its own
};

// ---- DPI ----

/// Where GetCurrentDPI gets its facts; tests replace them.
struct TDpiSources {
  std::function<int(QScreen*)> MonitorDPI;  // empty: the screen's logical DPI
  std::function<int64_t()> TickMs;          // empty: a monotonic clock, ms
  std::function<QWidget*()> MainForm;       // empty: the application's first top-level window
};
/// Installs the sources and empties the cache.
void SetDpiSources(TDpiSources sources);

/// The DPI of the main form's monitor (else the primary one), cached per
/// monitor for 30000 ms. Without any monitor 96.
[[nodiscard]] int GetCurrentDPI();
/// value x current DPI / 96, rounded.
[[nodiscard]] int ScaleDPI(int value);
/// ScaleDPI(value) x factor, halves rounded to even.
[[nodiscard]] int64_t ScaleDPIFactor(int value, double factor);
/// Each font's height from storedDPI to the current DPI, when they differ. A
/// stored DPI of 0 or less (a damaged file) counts as 96.
void RescaleFonts(const QList<TFontData*>& fonts, int storedDPI);

// ---- Placement ----

/// A form whose frame lies on no monitor is centred on the primary screen.
void EnsureFormOnScreen(QWidget* form);
/// A form that is not maximized is made to fit the available area of the
/// screen it is mostly on (the primary one when none), frame included: made
/// smaller where it is larger (never below its minimum size), then moved
/// inside. Before the window manager has framed the window the frame is not
/// known: a title bar's height is kept free for it, and the form is fitted
/// again once its real frame is known (WatchForFrame).
void FitFormOnScreen(QWidget* form);
/// Calls FitFormOnScreen again when the form's frame is first known; once per
/// form until then.
void WatchForFrame(QWidget* form);
/// Centres form on monitor; without one, in the primary screen's available
/// area, never left of or above it.
void CenterFormOnMonitor(QWidget* form, QScreen* monitor);

// ---- Duration labels ----

/// The words of FormatMinutesLabel (the programs pass their translations).
void SetDurationUnitNames(const QString& days, const QString& hours, const QString& minutes);
/// "(1 d 1 h)" style text for minutes of one hour and more, label shown;
/// below one hour the label is hidden and emptied.
void FormatMinutesLabel(int minutes, QLabel* label);
/// FormatMinutesLabel with the spin box's value.
void UpdateDurationLabel(const QSpinBox* upDown, QLabel* label);

// ---- Controls ----

/// Buttons of form without text but with a tool tip take the tool tip as text.
void SetButtonCaptionsFromHints(QWidget* form);
void SetControlsEnabled(const QList<QWidget*>& controls, bool value);
void SetControlsVisible(const QList<QWidget*>& controls, bool value);
void SetControlsWidth(const QList<QWidget*>& controls, int value);
void SetControlsLeft(const QList<QWidget*>& controls, int value);
/// The first control moves to newLeft; the others keep their distance to the
/// one before them.
void MoveControlsGroup(const QList<QWidget*>& controls, int newLeft);
/// The label's left plus its text's width plus ScaleDPI(gap).
[[nodiscard]] int GetLabelRight(const QLabel* label, int gap);
/// Shows menu below the edit's bottom-left corner; a call within 100 ms of
/// the previous one is ignored (the click that closes the menu must not open
/// it again). True when the menu was shown.
bool PopupMenuBelowEdit(QLineEdit* edit, QMenu* menu);
/// A dialog's OK and Cancel buttons, named "btOK" and "btCancel" for the
/// translation; Cancel rejects. The caller connects the box's accepted().
QDialogButtonBox* CreateOkCancelButtons(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel,
                                        bool okIsDefault = true);
/// The folder picker starting at folder; true and the chosen folder on OK.
bool SelectFolderDialog(QString& folder);
/// An open-dialog filter in the host's form "a|*.x;*.y|b|*.z" as Qt's
/// "a (*.x *.y);;b (*.z)".
[[nodiscard]] QString QtFileFilter(const QString& pipeFilter);
/// An open dialog for one existing file; filter in the host's form. The
/// chosen file, or empty when cancelled.
[[nodiscard]] QString OpenExistingFileDialog(QWidget* parent, const QString& filter, const QString& defaultExt);

// ---- Drops ----

/// Takes a drag or a drop of files (enter, move and drop events alike) as a
/// copy, or as a link when the source offers no copy; never as a move, which
/// tells a file manager it may delete or forget the original. False, and
/// the event refused, when the source offers neither.
bool AcceptFileDrop(QDropEvent* event);
