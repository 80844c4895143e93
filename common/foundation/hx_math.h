#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// The host's arithmetic: its Round rounds half to even, its Trunc cuts toward
// zero. A float becomes an integer only through these, so NaN and values out
// of range saturate instead of reaching an undefined plain cast.

template <typename TInt>
[[nodiscard]] constexpr TInt SaturateToInt(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<TInt>::min()))
    return std::numeric_limits<TInt>::min();
  if (v >= static_cast<double>(std::numeric_limits<TInt>::max()))
    return std::numeric_limits<TInt>::max();
  return static_cast<TInt>(v);
}

/// Round half to even, saturating.
[[nodiscard]] inline int64_t DelphiRound(double v) noexcept {
  return SaturateToInt<int64_t>(std::nearbyint(v));  // default rounding mode: to nearest even
}

[[nodiscard]] inline int32_t DelphiRound32(double v) noexcept {
  return SaturateToInt<int32_t>(std::nearbyint(v));
}

/// Cut toward zero, saturating.
[[nodiscard]] inline int64_t DelphiTrunc(double v) noexcept {
  return SaturateToInt<int64_t>(std::trunc(v));
}

[[nodiscard]] inline int32_t DelphiTrunc32(double v) noexcept {
  return SaturateToInt<int32_t>(std::trunc(v));
}

/// Converts a level in dB to a linear factor.
[[nodiscard]] inline double DbToFactor(double db) noexcept { return std::pow(10.0, db / 20.0); }
