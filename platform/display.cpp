/*
 * Decides from environment variables alone whether windows could appear on a visible display.
 */
#include "platform/display.h"

#include <QByteArray>
#include <QtGlobal>

bool HasDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  // The offscreen and minimal platforms count as having no display.
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return false;
  if (!platform.isEmpty()) return true;
  // Without a platform name, a set X or Wayland display variable counts.
  return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}
