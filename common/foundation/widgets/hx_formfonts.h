#pragma once

#include <QFont>
#include <QObject>
#include <QPoint>
#include <functional>

class QAbstractScrollArea;
class QLabel;
class QTimer;
class QWidget;
class TFontData;
class TProfile;

/// Fonts, accessibility and drag scrolling shared by every window. Main
/// thread only.

/// The settings form of a font (height in negative pixels) as a QFont.
[[nodiscard]] QFont FontFromData(const TFontData& data);

/// Gives the form (a top-level window or a frame) the new font, and with it
/// every control that shared the form's font family (all controls with
/// force), keeping each control's size difference to the form's font and
/// the styles it had beyond the form's. Controls that take their parent's
/// font follow it by themselves and are left alone. Throws Exception
/// "SetFormFont: component type is not valid" for any other widget.
void SetFormFont(QWidget* form, const QFont& font, bool force);
/// SetFormFont with "Segoe UI" at ScaleDPI(12) pixels, without force.
void SetDefaultFormFont(QWidget* form);
void ApplyDefaultFormFont(QWidget* form);
/// With a profile: its AuxFont (no force); the screen-reader mode of the
/// system settings makes the labels accessible; a SecondaryFormScalePercent
/// above 100 scales the form (its size and its fonts) by that percentage.
void ApplySecondaryFormSettings(QWidget* form, const TProfile* profile);

/// ReplaceLabelWithStaticText for every label the form owns.
void MakeLabelsAccessible(QWidget* form);
/// A focusable copy of the label (same parent, bounds, visibility, text and
/// font) that screen readers reach by the keyboard; the label is hidden.
/// Returns the copy, owned by owner.
QLabel* ReplaceLabelWithStaticText(QWidget* owner, QLabel* label);

/// Scrolls a list while something is dragged near its top or bottom edge:
/// every 150 ms, a pointer within the upper zone scrolls one line up, within
/// the lower zone one line down (the zone is a quarter of the list's height
/// below 204 pixels, else 50, DPI-scaled). Ends itself when no drag is in
/// progress. Owned by the control.
class TAutoScrollTimer : public QObject {
  Q_OBJECT
public:
  /// Tests replace where the drag state and the pointer come from.
  struct TSources {
    std::function<bool()> DragInProgress;  // empty: the left mouse button is down
    std::function<QPoint()> GlobalPointer;  // empty: the cursor position
  };

  explicit TAutoScrollTimer(QAbstractScrollArea* control, TSources sources = {});
  /// One tick; the timer calls it every 150 ms.
  void Tick();

private:
  QAbstractScrollArea* FControl;  // the owner
  TSources FSources;
  QTimer* FTimer;  // child of this object
};

TAutoScrollTimer* CreateAutoScrollTimer(QAbstractScrollArea* control);
