#pragma once

#include <QPoint>
#include <functional>

#include "foundation/widgets/HxAccessibleControls.h"

/// A position bar that reports raw mouse actions: the left button going down
/// and up, moves, and the right button going down. Each report comes after
/// the bar's own handling, with the client coordinates and an empty modifier
/// set whatever keys are held. Main thread only.
class TTBar : public THxTrackBar {
  Q_OBJECT
public:
  explicit TTBar(QWidget* parent = nullptr);

  std::function<void(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
      OnMouseDown, OnMouseUp;
  std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
  std::function<void(QObject* sender)> OnMouseRight;
  /// The wheel: set handled to keep the bar from moving.
  std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int wheelDelta, QPoint mousePos,
                     bool& handled)>
      OnMouseWheel;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};
