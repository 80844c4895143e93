#pragma once

#include <QColor>

#include "platform/sys_colors.h"

/// The host's colour numbers (0x00BBGGRR, or a system colour) as Qt colours
/// and back. System colours resolve through ColorToRgb.
[[nodiscard]] inline QColor ToQColor(TColor color) {
  const uint32_t rgb = ColorToRgb(color);
  return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

[[nodiscard]] inline TColor FromQColor(const QColor& color) {
  return TColor(uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16));
}
