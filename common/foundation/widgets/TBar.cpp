/*
 * Forwards the track bar's mouse actions to optional callbacks after the base class has handled
 * them. The wheel is the exception: its callback runs first and can keep the base class from
 * moving the bar.
 */
#include "foundation/widgets/TBar.h"

#include <QMouseEvent>
#include <QWheelEvent>

// With mouse tracking on, moves arrive with no button held, so OnMouseMove also reports hovering.
TTBar::TTBar(QWidget* parent) : THxTrackBar(parent) { setMouseTracking(true); }

void TTBar::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const Qt::MouseButton button = event->button();
  THxTrackBar::mousePressEvent(event);
  if (button == Qt::LeftButton && OnMouseDown) OnMouseDown(this, Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
  if (button == Qt::RightButton && OnMouseRight) OnMouseRight(this);
}

void TTBar::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const Qt::MouseButton button = event->button();
  THxTrackBar::mouseReleaseEvent(event);
  if (button == Qt::LeftButton && OnMouseUp) OnMouseUp(this, Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
}

void TTBar::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  THxTrackBar::mouseMoveEvent(event);
  if (OnMouseMove) OnMouseMove(this, Qt::NoModifier, p.x(), p.y());
}

void TTBar::wheelEvent(QWheelEvent* event) {
  bool handled = false;
  if (OnMouseWheel)
    OnMouseWheel(this, event->modifiers(), event->angleDelta().y(), event->position().toPoint(), handled);
  // Accepting and returning keeps the base class from moving the bar, and the event goes no
  // further up to the parent.
  if (handled) {
    event->accept();
    return;
  }
  THxTrackBar::wheelEvent(event);
}
