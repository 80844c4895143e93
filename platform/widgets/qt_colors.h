#pragma once

#include <QColor>
#include <QPalette>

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

/// A colour as the programs show it: the system colours that a style has a
/// colour for (window, text, buttons, highlight, hints, menus, bevels) take
/// the palette's; every other colour is ToQColor's.
[[nodiscard]] inline QColor StyleShownColor(TColor color, const QPalette& palette) {
  if (color >= 0) return ToQColor(color);
  struct TRole {
    int Index;  // system colour index
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
  };
  static constexpr TRole kRoles[] = {
      {4, QPalette::Active, QPalette::Window},            {5, QPalette::Active, QPalette::Base},
      {7, QPalette::Active, QPalette::WindowText},        {8, QPalette::Active, QPalette::Text},
      {13, QPalette::Active, QPalette::Highlight},        {14, QPalette::Active, QPalette::HighlightedText},
      {15, QPalette::Active, QPalette::Button},           {16, QPalette::Active, QPalette::Dark},
      {17, QPalette::Disabled, QPalette::Text},           {18, QPalette::Active, QPalette::ButtonText},
      {20, QPalette::Active, QPalette::Light},            {21, QPalette::Active, QPalette::Shadow},
      {22, QPalette::Active, QPalette::Midlight},         {23, QPalette::Active, QPalette::ToolTipText},
      {24, QPalette::Active, QPalette::ToolTipBase},      {26, QPalette::Active, QPalette::Link},
      {29, QPalette::Active, QPalette::Highlight},        {30, QPalette::Active, QPalette::Window},
  };
  const int index = color & 0xFF;
  for (const TRole& r : kRoles)
    if (r.Index == index) return palette.color(r.Group, r.Role);
  return ToQColor(color);
}
