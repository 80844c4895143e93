/*
 * Checks that LinguisticCompare and LogicalCompare return exactly -1, 0 or 1 for fixed pairs, in
 * both argument orders. It then checks them on random pairs against ICU collators opened for
 * TextCompareLocale(). The linguistic collator uses primary strength, so case and accents are
 * ignored. The logical collator uses secondary strength with numeric collation, so accents count
 * but case does not, and digit runs compare as numbers.
 */
#include "platform/text_compare.h"

#include <gtest/gtest.h>

#include <QString>
#include <random>
#include <unicode/ucol.h>

#include "support/test_printers.h"

namespace text_compare_test {

namespace {

// Expected is compared exactly and negated for the swapped pair, so the functions must return -1,
// 0 or 1, never other magnitudes.
struct TCompareCase {
  const char16_t* A;
  const char16_t* B;
  int Expected;
};

// Besides case and accents, these fix that ß equals SS, a combining acute equals the precomposed
// letter, and the control character U+0001 adds nothing to a comparison.
TEST(TextCompare, LinguisticIgnoresCaseAndDiacritics) {
  const TCompareCase cases[] = {
      {u"é", u"E", 0},           {u"Résumé", u"RESUME", 0}, {u"a", u"B", -1},
      {u"Zebra", u"apple", 1},   {u"", u"", 0},             {u"", u"a", -1},
      {u"abc", u"ab", 1},        {u"Straße", u"STRASSE", 0}, {u"cafe\u0301", u"CAFÉ", 0},
      {u"a\u0001b", u"ab", 0},
  };
  for (const TCompareCase& c : cases) {
    const QString a = QString::fromUtf16(c.A), b = QString::fromUtf16(c.B);
    EXPECT_EQ(LinguisticCompare(a, b), c.Expected) << a.toStdString() << " vs " << b.toStdString();
    EXPECT_EQ(LinguisticCompare(b, a), -c.Expected) << b.toStdString() << " vs " << a.toStdString();
  }
}

// Digit runs decide before what follows: "10" beats "9z" because 10 > 9, and "v1.10" beats "v1.9"
// by 10 against 9.
TEST(TextCompare, LogicalComparesDigitRunsAsNumbers) {
  const TCompareCase cases[] = {
      {u"a2", u"a10", -1},           {u"file 9.mp3", u"file 10.mp3", -1}, {u"A1", u"a1", 0},
      {u"track 100", u"track 99", 1}, {u"x", u"x1", -1},                  {u"b1", u"a2", 1},
      {u"a2b", u"a2a", 1},           {u"10", u"9z", 1},                   {u"v1.10", u"v1.9", 1},
  };
  for (const TCompareCase& c : cases) {
    const QString a = QString::fromUtf16(c.A), b = QString::fromUtf16(c.B);
    EXPECT_EQ(LogicalCompare(a, b), c.Expected) << a.toStdString() << " vs " << b.toStdString();
    EXPECT_EQ(LogicalCompare(b, a), -c.Expected) << b.toStdString() << " vs " << a.toStdString();
  }
}

/// The ASCII tables must never disagree with the collator they shortcut:
/// random near-equal pairs, ASCII mixed with marks, non-ASCII digits and
/// letters that fall back to ICU mid-string.
TEST(TextCompare, FastPathAgreesWithCollator) {
  // Both opens share one status, and ICU calls skip their work on a failing status, so this single
  // check covers both.
  UErrorCode status = U_ZERO_ERROR;
  UCollator* ling = ucol_open(TextCompareLocale(), &status);
  UCollator* logi = ucol_open(TextCompareLocale(), &status);
  ASSERT_TRUE(U_SUCCESS(status));
  ucol_setStrength(ling, UCOL_PRIMARY);
  ucol_setStrength(logi, UCOL_SECONDARY);
  ucol_setAttribute(logi, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);

  const std::u16string alphabet =
      u"aAbBzZlLnchs09 1-_.,!~\t\u0001" u"005" u"éÉß\u0301\u0303\u00B7\u0663\u00A0";
  // The fixed seed makes the 20000 pairs the same on every run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  auto pick = [&] { return alphabet[rng() % alphabet.size()]; };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (int n = 0; n < 20000; ++n) {
    std::u16string a;
    // len runs from 0 to 9, so empty strings are tested too.
    const size_t len = rng() % 10;
    for (size_t k = 0; k < len; ++k) a += pick();
    std::u16string b = a;
    // Mostly a small edit of a, so long equal prefixes are common.
    switch (rng() % 4) {
      case 0: if (!b.empty()) b[rng() % b.size()] = pick(); break;
      case 1: b.insert(b.begin() + std::ptrdiff_t(rng() % (b.size() + 1)), pick()); break;
      case 2: if (!b.empty()) b.erase(b.begin() + std::ptrdiff_t(rng() % b.size())); break;
      default: b.clear(); for (size_t k = 0; k < len; ++k) b += pick(); break;
    }
    const auto* ua = reinterpret_cast<const UChar*>(a.data());
    const auto* ub = reinterpret_cast<const UChar*>(b.data());
    const int expLing = sign(ucol_strcoll(ling, ua, int32_t(a.size()), ub, int32_t(b.size())));
    const int expLogi = sign(ucol_strcoll(logi, ua, int32_t(a.size()), ub, int32_t(b.size())));
    // ASSERT stops at the first disagreement and prints the pair.
    ASSERT_EQ(LinguisticCompare(a.data(), std::ptrdiff_t(a.size()), b.data(), std::ptrdiff_t(b.size())), expLing)
        << QString::fromStdU16String(a).toStdString() << " | " << QString::fromStdU16String(b).toStdString();
    ASSERT_EQ(LogicalCompare(a.data(), std::ptrdiff_t(a.size()), b.data(), std::ptrdiff_t(b.size())), expLogi)
        << QString::fromStdU16String(a).toStdString() << " | " << QString::fromStdU16String(b).toStdString();
  }
  ucol_close(ling);
  ucol_close(logi);
}

}  // namespace

}  // namespace text_compare_test
