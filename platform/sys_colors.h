#pragma once

#include <cstdint>

/// The host's colour numbers: 0x00BBGGRR for a plain colour; 0xFF0000xx
/// (negative as a signed number) names the system colour xx (COLOR_ index).
using TColor = int32_t;

/// The RGB value (0x00BBGGRR) of color: plain colours unchanged, system
/// colours from a fixed table of their usual values on the host's platform
/// (an index outside the table gives black). Any thread.
[[nodiscard]] uint32_t ColorToRgb(TColor color) noexcept;

/// The usual RGB value of system colour index (0 .. 30), 0 outside.
[[nodiscard]] uint32_t SysColorRgb(int index) noexcept;
