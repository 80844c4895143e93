/*
 * Turns a play length in milliseconds into the text the lists show.
 */
#include "hx_timetext.h"

QString FormatPlayTime(int64_t ms) {
  if (ms <= 0) return QStringLiteral("\u2013\u2013:\u2013\u2013");
  const int64_t total = ms / 1000;
  // For example 3725000 ms gives 1:02:05, and 59999 gives 00:59.
  const int h = int(total / 3600), m = int((total / 60) % 60), s = int(total % 60);
  if (h > 0) return QString::asprintf("%d:%.2d:%.2d", h, m, s);
  return QString::asprintf("%.2d:%.2d", m, s);
}
