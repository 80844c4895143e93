#pragma once

#include <QStringView>
#include <cstddef>

/// Text comparisons in the user's collation order, on ICU.
///
/// Linguistic: ignores case and diacritics ("é" equals "E"). Logical: the
/// shell's file-name order, where runs of digits compare as numbers
/// ("a2" < "a10") and case is ignored, accents are not.
///
/// Both work on raw UTF-16 buffers because the track database's collation
/// calls them millions of times while sorting: the collators are opened once
/// per process (locale taken at the first call), ASCII text is compared from
/// precomputed weight tables, and the common path allocates nothing. Any
/// thread may call them at any time.
///
/// Results are -1, 0 or 1.

[[nodiscard]] int LinguisticCompare(const char16_t* a, std::ptrdiff_t aLen, const char16_t* b,
                                    std::ptrdiff_t bLen) noexcept;
[[nodiscard]] inline int LinguisticCompare(QStringView a, QStringView b) noexcept {
  return LinguisticCompare(a.utf16(), a.size(), b.utf16(), b.size());
}

[[nodiscard]] int LogicalCompare(const char16_t* a, std::ptrdiff_t aLen, const char16_t* b,
                                 std::ptrdiff_t bLen) noexcept;
[[nodiscard]] inline int LogicalCompare(QStringView a, QStringView b) noexcept {
  return LogicalCompare(a.utf16(), a.size(), b.utf16(), b.size());
}

/// The ICU locale the collators were opened for ("" is the root order, used
/// for the C and POSIX locales).
[[nodiscard]] const char* TextCompareLocale() noexcept;
