/*
 * Checks accent-insensitive comparison and matching on UTF-8 byte strings given with explicit
 * lengths. AccentNumericCompare is checked three ways: fixed cases in both argument orders, then a
 * sort of mixed names whose neighbours must stay in order, then where numbered names land.
 * AccentMatch is checked in each of its four modes and on a text long enough for the slower path.
 */
#include "platform/accent_compare.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstring>
#include <vector>

namespace accent_compare_test {

namespace {

// Lengths come from strlen, so these cases hold no embedded NUL bytes; non-ASCII literals reach
// the function as their UTF-8 bytes.
int Cmp(const char* a, const char* b) {
  return AccentNumericCompare(a, std::ptrdiff_t(strlen(a)), b, std::ptrdiff_t(strlen(b)));
}

// Expected is compared with EXPECT_EQ, so the function must return exactly -1, 0 or 1, not just
// any value of the right sign.
struct TCompareCase {
  const char* A;
  const char* B;
  int Expected;
};

// Both the table path (ASCII, Latin letters) and the ICU path (other
// scripts, decomposed marks, long texts) must give these.
TEST(AccentNumericCompare, IgnoresCaseAndDiacriticsAndOrdersNumbers) {
  // Digit runs compare by value: "Track 02" equals "Track 2" and "x9y" sorts before "x10y" because
  // 9 < 10, not because '9' > '1'.
  const TCompareCase cases[] = {
      {"abc", "ABC", 0},
      {"Café", "cafe", 0},
      {"Cafe\xCC\x81", "CAFÉ", 0},  // decomposed acute
      {"Éclair", "eclair", 0},
      {"Track 2", "Track 10", -1},
      {"Track 10", "track 9", 1},
      {"Track 02", "Track 2", 0},
      {"a", "b", -1},
      {"b", "á", 1},
      {"", "a", -1},
      {"", "", 0},
      {"Zoë 3", "zoe 20", -1},
      {"Ölaf", "olaf", 0},
      {"Straße", "strasse", 0},
      {"Москва", "МОСКВА", 0},
      {"Αθήνα", "αθηνα", 0},
      {"x1y", "x01y", 0},
      {"x9y", "x10y", -1},
  };
  // Swapping the arguments must negate the result, which for an expected 0 means both orders give
  // 0.
  for (const TCompareCase& c : cases) {
    EXPECT_EQ(Cmp(c.A, c.B), c.Expected) << c.A << " vs " << c.B;
    EXPECT_EQ(Cmp(c.B, c.A), -c.Expected) << c.B << " vs " << c.A;
  }
}

TEST(AccentNumericCompare, SortsLikeIcuOnMixedData) {
  // A sort with the comparison must be a strict weak order: sorting and
  // checking neighbours catches a fast path that disagrees with ICU.
  std::vector<QByteArray> names;
  const char* bases[] = {"Beyoncé", "beyonce", "Bjork", "Björk", "Track", "Ångström", "angstrom", "Øre",
                         "ore", "Ça va", "ca va", "Émile", "emile", "Zürich", "zurich", "Łódź", "lodz"};
  // 17 bases with 5 numbers each gives 85 names, pushed in the order 1, 2, 10, 100, 9 so that the
  // sort has to move them.
  for (const char* b : bases)
    for (int n : {1, 2, 10, 100, 9})
      names.push_back(QByteArray(b) + ' ' + QByteArray::number(n));
  std::sort(names.begin(), names.end(), [](const QByteArray& a, const QByteArray& b) {
    return AccentNumericCompare(a.constData(), a.size(), b.constData(), b.size()) < 0;
  });
  // Neighbours may compare equal, for example "Björk 1" and "Bjork 1", so only a positive result
  // is a failure.
  for (size_t i = 1; i < names.size(); ++i) {
    const QByteArray& a = names[i - 1];
    const QByteArray& b = names[i];
    EXPECT_LE(AccentNumericCompare(a.constData(), a.size(), b.constData(), b.size()), 0) << a.constData()
                                                                                           << " / " << b.constData();
  }
  // Numbers order within one name.
  auto pos = [&](const char* s) { return std::find(names.begin(), names.end(), QByteArray(s)) - names.begin(); };
  EXPECT_LT(pos("Track 2"), pos("Track 10"));
  EXPECT_LT(pos("Track 9"), pos("Track 10"));
}

struct TMatchCase {
  const char* Text;
  const char* Needle;
  TAccentMatch Mode;
  bool Expected;
};

TEST(AccentMatch, FindsWithCaseAndDiacriticsIgnored) {
  using M = TAccentMatch;
  // Equal needs the whole text to match, and "_" and "%" are ordinary characters, so "a_c" never
  // matches "abc". An empty needle is found by Contains in any text, but Equal accepts it only for
  // empty text.
  const TMatchCase cases[] = {
      {"Cafe", "café", M::Contains, true},
      {"Abc", "ab", M::StartsWith, true},
      {"xabc", "ab", M::StartsWith, false},
      {"xabc", "ab", M::Contains, true},
      {"xabc", "BC", M::EndsWith, true},
      {"xabc", "ab", M::EndsWith, false},
      {"a_c", "abc", M::Equal, false},
      {"abc", "a_c", M::Equal, false},
      {"a_c", "A_C", M::Equal, true},
      {"50%", "50%", M::Equal, true},
      {"Ölaf Müller", "olaf muller", M::Equal, true},
      {"Ölaf Müller", "MULL", M::Contains, true},
      {"Cafe\xCC\x81 del Mar", "CAFÉ", M::StartsWith, true},  // decomposed: the ICU path
      {"Москва", "моск", M::StartsWith, true},
      {"Москва", "ква", M::EndsWith, true},
      {"Москва", "кв", M::Equal, false},
      {"anything", "", M::Contains, true},
      {"", "", M::Equal, true},
      {"x", "", M::Equal, false},
      {"", "a", M::Contains, false},
      {"Track 02", "Track 2", M::Equal, false},  // no numeric folding in matches
  };
  for (const TMatchCase& c : cases)
    EXPECT_EQ(AccentMatch(c.Text, std::ptrdiff_t(strlen(c.Text)), c.Needle, std::ptrdiff_t(strlen(c.Needle)),
                          c.Mode),
              c.Expected)
        << c.Text << " / " << c.Needle << " mode " << int(c.Mode);
}

TEST(AccentMatch, LongTextsTakeTheIcuPath) {
  // The text is 808 bytes: 400 + 8 (the é of "Beyoncé" takes two UTF-8 bytes) + 400.
  const QByteArray text = QByteArray(400, 'x') + "Beyoncé" + QByteArray(400, 'y');
  EXPECT_TRUE(AccentMatch(text.constData(), text.size(), "BEYONCE", 7, TAccentMatch::Contains));
  // The character after "Beyoncé" in the text is 'y', so adding 'x' to the needle leaves no match
  // anywhere.
  EXPECT_FALSE(AccentMatch(text.constData(), text.size(), "beyoncex", 8, TAccentMatch::Contains));
}

}  // namespace

}  // namespace accent_compare_test
