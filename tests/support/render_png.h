#pragma once

// Pictures of windows for a person to look at: with SUITE_RENDER_DIR set,
// RenderToPng shows the widget, lets it lay out and writes its image as
// <dir>/<name>@<scale>x.png (the scale is QT_SCALE_FACTOR's, 1 for 96 DPI).
#include <QApplication>
#include <QDir>
#include <QWidget>
#include <QWindow>

inline bool RenderingRequested() { return !qEnvironmentVariableIsEmpty("SUITE_RENDER_DIR"); }

inline void RenderToPng(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("SUITE_RENDER_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const double scale = w->devicePixelRatioF();
  w->grab().save(QStringLiteral("%1/%2@%3x.png").arg(dir, name, QString::number(scale)));
}
