#pragma once

#include <QString>
#include <cstdint>

/// A play length as the lists and the prelisten window show it:
/// "%d:%.2d:%.2d" from one hour on, else "%.2d:%.2d", seconds cut; "––:––"
/// for 0 or less (no length known).
[[nodiscard]] QString FormatPlayTime(int64_t ms);
