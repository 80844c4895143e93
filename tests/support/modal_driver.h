#pragma once

// Drives a modal dialog from inside its own event loop: once a modal widget
// is up, the action runs on it (keys, clicks, checks). If none comes up
// within two seconds the action is never run, and the test sees that.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

/// Runs action on the first modal widget of type T once one is up: another
/// one up before it (a progress window while the work runs) is left alone.
template <class T>
void WhenModalOf(std::function<void(T*)> action, int triesLeft = 200) {
  QTimer::singleShot(10, [action = std::move(action), triesLeft]() mutable {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      action(w);
      return;
    }
    if (triesLeft > 0) WhenModalOf<T>(std::move(action), triesLeft - 1);
  });
}

inline void WhenModal(std::function<void(QWidget*)> action, int triesLeft = 200) {
  WhenModalOf<QWidget>(std::move(action), triesLeft);
}
