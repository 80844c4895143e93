#include "platform/text_compare.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unicode/ucol.h>
#include <unicode/uset.h>

namespace {

constexpr uint8_t kIgnorable = 0;  // weightless at every level: skipped
constexpr uint8_t kUnsafe = 0xFF;  // part of a contraction or expansion: ICU decides

/// One opened collator with the primary-weight ranks of the ASCII characters.
/// Built once, then only read, so any thread may use it.
struct TCollation {
  UCollator* Coll = nullptr;
  std::array<uint8_t, 128> Rank{};  // dense rank of each ASCII char, or kIgnorable / kUnsafe
  bool Fast = false;                // ASCII tables usable for this locale
  bool Numeric = false;             // digit runs compare as numbers
};

struct TCollations {
  std::string Locale;
  TCollation Linguistic;
  TCollation Logical;
};

[[noreturn]] void CollatorFailed(const char* what, UErrorCode status) {
  std::fprintf(stderr, "Assertion failed: ICU %s (%s)\n", what, u_errorName(status));
  std::abort();
}

std::string UserCollationLocale() {
  QString name = QLocale::system().collation().name();
  // ICU reads C/POSIX as en_US_POSIX, a code-point order that keeps case
  // apart; the root order is what the user expects from "no locale".
  if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")) return {};
  return name.toStdString();
}

void BuildAsciiRanks(TCollation& c) {
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(c.Coll, contractions, expansions, true, &status);
  if (U_FAILURE(status)) CollatorFailed("contractions", status);

  std::array<bool, 128> unsafe{};
  for (UChar32 ch = 0; ch < 128; ++ch) unsafe[size_t(ch)] = uset_contains(expansions, ch);
  // Any ASCII char inside a contraction or context string may combine with
  // its neighbours, so a single-char weight would be wrong for it.
  const int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    UChar buf[64];
    status = U_ZERO_ERROR;
    const int32_t len = uset_getItem(contractions, i, &start, &end, buf, 64, &status);
    if (U_FAILURE(status) || len == 0) {
      for (UChar32 ch = start; ch <= end && ch < 128; ++ch) unsafe[size_t(ch)] = true;
      continue;
    }
    for (int32_t k = 0; k < len; ++k)
      if (buf[k] < 128) unsafe[buf[k]] = true;
  }
  uset_close(contractions);
  uset_close(expansions);

  // Rank the characters by the collator itself, so the table can never
  // disagree with the slow path.
  std::array<UChar, 128> order{};
  for (int i = 0; i < 128; ++i) order[size_t(i)] = UChar(i);
  auto cmp = [&](UChar x, UChar y) { return ucol_strcoll(c.Coll, &x, 1, &y, 1); };
  std::stable_sort(order.begin(), order.end(), [&](UChar x, UChar y) { return cmp(x, y) < 0; });
  uint8_t rank = 0;
  const UChar none[1] = {0};  // ICU treats a null text as equal to everything
  for (size_t i = 0; i < order.size(); ++i) {
    const UChar ch = order[i];
    if (ucol_strcoll(c.Coll, &ch, 1, none, 0) == UCOL_EQUAL) {
      c.Rank[ch] = kIgnorable;
      continue;
    }
    if (i == 0 || rank == 0 || cmp(order[i - 1], ch) != UCOL_EQUAL) ++rank;
    c.Rank[ch] = rank;
  }
  for (size_t ch = 0; ch < 128; ++ch)
    if (unsafe[ch]) c.Rank[ch] = kUnsafe;

  // French accent order compares the secondary level from the end, and a case
  // level splits case at the primary level; prefix shortcuts fail for both.
  status = U_ZERO_ERROR;
  const bool backwards = ucol_getAttribute(c.Coll, UCOL_FRENCH_COLLATION, &status) == UCOL_ON;
  const bool caseLevel = ucol_getAttribute(c.Coll, UCOL_CASE_LEVEL, &status) == UCOL_ON;
  c.Fast = U_SUCCESS(status) && !backwards && !caseLevel;
}

void OpenCollation(TCollation& c, const std::string& locale, UCollationStrength strength, bool numeric) {
  UErrorCode status = U_ZERO_ERROR;
  c.Coll = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    c.Coll = ucol_open("", &status);
  }
  if (U_FAILURE(status)) CollatorFailed("ucol_open", status);
  ucol_setStrength(c.Coll, strength);
  c.Numeric = numeric;
  if (numeric) ucol_setAttribute(c.Coll, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  if (U_FAILURE(status)) CollatorFailed("ucol_setAttribute", status);
  BuildAsciiRanks(c);
}

const TCollations& Collations() {
  static const TCollations* collations = [] {
    auto* c = new TCollations;  // lives for the process: the database may compare during exit
    c->Locale = UserCollationLocale();
    OpenCollation(c->Linguistic, c->Locale, UCOL_PRIMARY, false);
    OpenCollation(c->Logical, c->Locale, UCOL_SECONDARY, true);
    return c;
  }();
  return *collations;
}

int Sign(int v) noexcept { return (v > 0) - (v < 0); }

int Slow(const TCollation& c, const char16_t* a, std::ptrdiff_t aLen, const char16_t* b,
         std::ptrdiff_t bLen) noexcept {
  return Sign(ucol_strcoll(c.Coll, reinterpret_cast<const UChar*>(a), int32_t(aLen),
                           reinterpret_cast<const UChar*>(b), int32_t(bLen)));
}

bool IsDigit(char16_t ch) noexcept { return ch >= u'0' && ch <= u'9'; }

// ICU splits longer digit runs into several numbers; leave those to it.
constexpr std::ptrdiff_t kMaxFastDigits = 254;

/// Compares a and b from the ASCII tables as long as the outcome is certain,
/// and hands the rest from the last safe boundary to ICU. Every skipped or
/// matched prefix has equal weights on both sides at every level compared,
/// so the remainders decide the order exactly as the whole strings would.
int Compare(const TCollation& c, const char16_t* a, std::ptrdiff_t aLen, const char16_t* b,
            std::ptrdiff_t bLen) noexcept {
  // ICU takes 32-bit lengths; no text of the suite comes near that.
  aLen = std::min<std::ptrdiff_t>(aLen, INT32_MAX);
  bLen = std::min<std::ptrdiff_t>(bLen, INT32_MAX);
  if (!c.Fast) return Slow(c, a, aLen, b, bLen);
  std::ptrdiff_t i = 0, j = 0;
  auto rank = [&](char16_t ch) { return ch < 128 ? c.Rank[ch] : kUnsafe; };
  for (;;) {
    while (i < aLen && a[i] < 128 && c.Rank[a[i]] == kIgnorable) ++i;
    while (j < bLen && b[j] < 128 && c.Rank[b[j]] == kIgnorable) ++j;
    const bool aEnd = i == aLen, bEnd = j == bLen;
    if (aEnd && bEnd) return 0;
    // A remainder of marks would be weightless at the primary level, but not
    // at the secondary one; only a real ASCII weight settles the length.
    if (aEnd) return rank(b[j]) != kUnsafe ? -1 : Slow(c, a + i, 0, b + j, bLen - j);
    if (bEnd) return rank(a[i]) != kUnsafe ? 1 : Slow(c, a + i, aLen - i, b + j, 0);
    const char16_t ca = a[i], cb = b[j];
    const uint8_t ra = rank(ca), rb = rank(cb);
    if (ra == kUnsafe || rb == kUnsafe) return Slow(c, a + i, aLen - i, b + j, bLen - j);
    if (c.Numeric && IsDigit(ca) && IsDigit(cb)) {
      std::ptrdiff_t ei = i, ej = j;
      while (ei < aLen && IsDigit(a[ei])) ++ei;
      while (ej < bLen && IsDigit(b[ej])) ++ej;
      // A non-ASCII digit may continue the number.
      if ((ei < aLen && a[ei] >= 128) || (ej < bLen && b[ej] >= 128) || ei - i > kMaxFastDigits ||
          ej - j > kMaxFastDigits)
        return Slow(c, a + i, aLen - i, b + j, bLen - j);
      std::ptrdiff_t si = i, sj = j;
      while (si < ei && a[si] == u'0') ++si;  // leading zeros carry no weight
      while (sj < ej && b[sj] == u'0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (; si < ei; ++si, ++sj)
        if (a[si] != b[sj]) return a[si] < b[sj] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    // Digits of a number rank as any single digit against other characters.
    if (ra != rb) return ra < rb ? -1 : 1;
    ++i;
    ++j;
  }
}

}  // namespace

int LinguisticCompare(const char16_t* a, std::ptrdiff_t aLen, const char16_t* b,
                      std::ptrdiff_t bLen) noexcept {
  return Compare(Collations().Linguistic, a, aLen, b, bLen);
}

int LogicalCompare(const char16_t* a, std::ptrdiff_t aLen, const char16_t* b,
                   std::ptrdiff_t bLen) noexcept {
  return Compare(Collations().Logical, a, aLen, b, bLen);
}

const char* TextCompareLocale() noexcept { return Collations().Locale.c_str(); }
