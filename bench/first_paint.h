#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

/// Shows window and turns the event loop until viewport has painted once;
/// returns the milliseconds since t started, so a start-up benchmark ends at
/// the first frame a user would see.
inline double WaitForFirstPaint(QWidget* window, QWidget* viewport, const QElapsedTimer& t) {
  class TPaintWatch : public QObject {
  public:
    bool Painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) Painted = true;
      return false;
    }
  };
  TPaintWatch watch;
  viewport->installEventFilter(&watch);
  window->show();
  while (!watch.Painted) QApplication::processEvents();
  viewport->removeEventFilter(&watch);
  return double(t.nsecsElapsed()) / 1e6;
}
