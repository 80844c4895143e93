#pragma once

#include <cstddef>

/// Comparisons on UTF-8 text that ignore case and diacritics, in the user's
/// collation order, on ICU.
///
/// They serve the track database's SQLite collation and its replacement
/// `like`, which SQLite calls with UTF-8 buffers millions of times per query:
/// the collators are opened once per process (locale taken at the first
/// call), ASCII and Latin letters are compared from precomputed primary
/// weight tables without decoding to UTF-16, and the common path allocates
/// nothing. Any thread may call them at any time. Invalid UTF-8 is handed to
/// ICU, which treats bad bytes as U+FFFD.

/// Order of a and b with case and diacritics ignored and runs of digits
/// compared as numbers ("Track 2" < "Track 10", "é" equals "E"). -1, 0 or 1.
[[nodiscard]] int AccentNumericCompare(const char* a, std::ptrdiff_t aLen, const char* b,
                                       std::ptrdiff_t bLen) noexcept;

/// How the needle must sit in the text for AccentMatch.
enum class TAccentMatch : int { Equal, StartsWith, EndsWith, Contains };

/// True when needle equals text, or starts, ends or lies within it, with case
/// and diacritics ignored (digits are plain characters here). An empty needle
/// is found in every text; Equal then needs an empty text.
[[nodiscard]] bool AccentMatch(const char* text, std::ptrdiff_t textLen, const char* needle,
                               std::ptrdiff_t needleLen, TAccentMatch mode) noexcept;
