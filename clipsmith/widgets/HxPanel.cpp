/*
 * Paints a QFrame with a 1 px outline in FFrameColor, either closed or open at the top; the
 * setters repaint, and OnPaint, when set, replaces the whole paint.
 */
#include "clipsmith/widgets/HxPanel.h"

#include <QPainter>

THxPanel::THxPanel(QWidget* parent) : QFrame(parent) {}

void THxPanel::SetFrameColor(const QColor& color) {
  FFrameColor = color;
  update();
}

void THxPanel::SetFrameTop(bool value) {
  FFrameTop = value;
  update();
}

void THxPanel::paintEvent(QPaintEvent* event) {
  if (OnPaint) {
    QPainter p(this);
    OnPaint(p);
    return;
  }
  QFrame::paintEvent(event);
  QPainter p(this);
  p.setPen(FFrameColor);
  p.setBrush(Qt::NoBrush);
  if (FFrameTop) {
    // An outline covers its rectangle's width + 1.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  } else {
    const QRect r = rect();
    // Left side, bottom, right side; starting one row below the top leaves the top row unpainted.
    const QPoint side[] = {QPoint(r.left(), r.top() + 1), r.bottomLeft(), r.bottomRight(),
                           QPoint(r.right(), r.top() + 1)};
    p.drawPolyline(side, 4);
  }
}
