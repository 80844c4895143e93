#include "platform/accent_compare.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include "platform/text_compare.h"

namespace {

constexpr uint16_t kIgnorable = 0;   // weightless at the primary level: skipped
constexpr uint16_t kUnsafe = 0xFFFF; // expansion, contraction, number sign or outside the table
// ASCII, Latin-1 and Latin Extended-A and -B: the letters of nearly every
// title and artist in a Western library, all two bytes or less in UTF-8.
constexpr uint32_t kTableSize = 0x250;

/// One opened collator at primary strength with a dense rank of each table
/// character's primary weight. Built once, then only read.
struct TAccentCollation {
  UCollator* Coll = nullptr;
  std::array<uint16_t, kTableSize> Rank{};
  // Characters that may begin a contraction or be the context of the next
  // character: safe alone, but not next to a character the tables lack.
  std::array<bool, kTableSize> Starter{};
  bool Fast = false;     // tables usable for this locale
  bool Numeric = false;  // digit runs compare as numbers
};

struct TAccentCollations {
  TAccentCollation Sort;   // numeric: the collation
  TAccentCollation Match;  // plain: the like tests
};

[[noreturn]] void CollatorFailed(const char* what, UErrorCode status) {
  std::fprintf(stderr, "Assertion failed: ICU %s (%s)\n", what, u_errorName(status));
  std::abort();
}

/// Number of non-zero primary weights ICU gives the single character ch.
int PrimaryCount(UCollator* coll, UChar ch) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationElements* it = ucol_openElements(coll, &ch, 1, &status);
  if (U_FAILURE(status)) CollatorFailed("ucol_openElements", status);
  int count = 0;
  for (int32_t order; (order = ucol_next(it, &status)) != UCOL_NULLORDER && U_SUCCESS(status);)
    if (ucol_primaryOrder(order) != 0) ++count;
  ucol_closeElements(it);
  return U_SUCCESS(status) ? count : 2;
}

void BuildRanks(TAccentCollation& c) {
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(c.Coll, contractions, expansions, true, &status);
  if (U_FAILURE(status)) CollatorFailed("contractions", status);

  std::array<bool, kTableSize> unsafe{};
  for (UChar32 ch = 0; ch < 128; ++ch) unsafe[size_t(ch)] = uset_contains(expansions, ch);
  // The characters of a contraction or context string combine with what
  // precedes them; the first one only starts it.
  const int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    UChar buf[64];
    status = U_ZERO_ERROR;
    const int32_t len = uset_getItem(contractions, i, &start, &end, buf, 64, &status);
    if (U_FAILURE(status)) {
      for (UChar32 ch = start; ch <= end && ch < UChar32(kTableSize); ++ch) unsafe[size_t(ch)] = true;
      continue;
    }
    if (len == 0) {
      for (UChar32 ch = start; ch <= end && ch < UChar32(kTableSize); ++ch) c.Starter[size_t(ch)] = true;
      continue;
    }
    // Only the second character needs the slow path: reaching it falls back
    // from the starter, and later ones follow it there. A starter outside
    // the tables is slow already (ICU's own index contractions are such).
    if (buf[0] >= kTableSize) continue;
    c.Starter[buf[0]] = true;
    if (len > 1 && buf[1] < kTableSize) unsafe[buf[1]] = true;
  }
  uset_close(contractions);
  uset_close(expansions);

  const UChar none[1] = {0};  // ICU treats a null text as equal to everything
  auto cmp = [&](UChar x, UChar y) { return ucol_strcoll(c.Coll, &x, 1, &y, 1); };
  std::vector<UChar> order;
  for (uint32_t ch = 0; ch < kTableSize; ++ch) {
    const UChar u = UChar(ch);
    if (unsafe[ch]) {
      c.Rank[ch] = kUnsafe;
      continue;
    }
    if (ucol_strcoll(c.Coll, &u, 1, none, 0) == UCOL_EQUAL) {
      c.Rank[ch] = kIgnorable;
      continue;
    }
    if (ch >= 128) {
      // Precomposed letters are one primary weight plus marks; anything with
      // two (ß, æ in some orders) or a numeric value (², ½) is left to ICU.
      const int8_t type = u_charType(UChar32(ch));
      if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER ||
          PrimaryCount(c.Coll, u) != 1) {
        c.Rank[ch] = kUnsafe;
        continue;
      }
    }
    order.push_back(u);
  }
  // Rank by the collator itself, so the tables can never disagree with ICU.
  std::stable_sort(order.begin(), order.end(), [&](UChar x, UChar y) { return cmp(x, y) < 0; });
  uint16_t rank = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || cmp(order[i - 1], order[i]) != UCOL_EQUAL) ++rank;
    c.Rank[order[i]] = rank;
  }

  status = U_ZERO_ERROR;
  const bool backwards = ucol_getAttribute(c.Coll, UCOL_FRENCH_COLLATION, &status) == UCOL_ON;
  const bool caseLevel = ucol_getAttribute(c.Coll, UCOL_CASE_LEVEL, &status) == UCOL_ON;
  c.Fast = U_SUCCESS(status) && !backwards && !caseLevel;
}

void OpenCollation(TAccentCollation& c, const char* locale, bool numeric) {
  UErrorCode status = U_ZERO_ERROR;
  c.Coll = ucol_open(locale, &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    c.Coll = ucol_open("", &status);
  }
  if (U_FAILURE(status)) CollatorFailed("ucol_open", status);
  ucol_setStrength(c.Coll, UCOL_PRIMARY);
  c.Numeric = numeric;
  if (numeric) ucol_setAttribute(c.Coll, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  if (U_FAILURE(status)) CollatorFailed("ucol_setAttribute", status);
  BuildRanks(c);
}

const TAccentCollations& Collations() {
  static const TAccentCollations* collations = [] {
    auto* c = new TAccentCollations;  // lives for the process: SQLite may compare during exit
    // The same locale as the other comparisons of the suite.
    const std::string locale = TextCompareLocale();
    OpenCollation(c->Sort, locale.c_str(), true);
    OpenCollation(c->Match, locale.c_str(), false);
    return c;
  }();
  return *collations;
}

int Sign(int v) noexcept { return (v > 0) - (v < 0); }

int32_t Len32(std::ptrdiff_t len) noexcept { return int32_t(std::min<std::ptrdiff_t>(len, INT32_MAX)); }

/// Rank of the character at s[pos] (pos < len) and its length in bytes.
/// Bytes outside the table, and any broken sequence, are kUnsafe.
inline uint16_t RankAt(const TAccentCollation& c, const unsigned char* s, std::ptrdiff_t len,
                       std::ptrdiff_t pos, int& bytes) noexcept {
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    bytes = 1;
    return c.Rank[b0];
  }
  bytes = 1;
  // Two-byte sequences up to U+024F have lead bytes C2 to C9.
  if (b0 >= 0xC2 && b0 <= 0xC9 && pos + 1 < len && (s[pos + 1] & 0xC0) == 0x80) {
    const uint32_t cp = (uint32_t(b0 & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    if (cp < kTableSize) {
      bytes = 2;
      return c.Rank[cp];
    }
  }
  return kUnsafe;
}

bool IsDigit(unsigned char ch) noexcept { return ch >= '0' && ch <= '9'; }

/// Whether the table character of bytes bytes at s[pos] is a starter.
inline bool IsStarter(const TAccentCollation& c, const unsigned char* s, std::ptrdiff_t pos, int bytes) noexcept {
  const uint32_t cp = bytes == 1 ? s[pos] : (uint32_t(s[pos] & 0x1F) << 6) | (s[pos + 1] & 0x3F);
  return c.Starter[cp];
}

// ICU splits longer digit runs into several numbers; leave those to it.
constexpr std::ptrdiff_t kMaxFastDigits = 254;

int SlowCompare(const TAccentCollation& c, const char* a, std::ptrdiff_t aLen, const char* b,
                std::ptrdiff_t bLen) noexcept {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(c.Coll, a, Len32(aLen), b, Len32(bLen), &status);
  return U_SUCCESS(status) ? Sign(r) : 0;
}

/// Compares from the tables as long as the outcome is certain and hands the
/// rest from the current character to ICU. Every matched prefix has equal
/// primary weights on both sides, so the remainders decide the order exactly
/// as the whole strings would.
int Compare(const TAccentCollation& c, const char* a8, std::ptrdiff_t aLen, const char* b8,
            std::ptrdiff_t bLen) noexcept {
  if (!c.Fast) return SlowCompare(c, a8, aLen, b8, bLen);
  const auto* a = reinterpret_cast<const unsigned char*>(a8);
  const auto* b = reinterpret_cast<const unsigned char*>(b8);
  // Sorting compares neighbours that share long prefixes: skip identical
  // table characters first, then step back over a digit run, so the number
  // is compared whole.
  std::ptrdiff_t same = 0, last = -1;
  const std::ptrdiff_t shorter = std::min(aLen, bLen);
  while (same < shorter) {
    int n = 0;
    if (a[same] != b[same] || RankAt(c, a, aLen, same, n) == kUnsafe) break;
    if (n == 2 && (same + 1 >= shorter || a[same + 1] != b[same + 1])) break;
    last = same;
    same += n;
  }
  if (same > 0 && IsDigit(a[same - 1])) {
    while (same > 0 && IsDigit(a[same - 1])) --same;
    last = -1;
  }
  std::ptrdiff_t i = same, j = same;
  // Where the last matched character of each side began, when either may
  // start a contraction with what follows; -1 otherwise.
  std::ptrdiff_t starterA = -1, starterB = -1;
  if (last >= 0 && IsStarter(c, a, last, same - last)) starterA = starterB = last;
  auto slow = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    // Hand the starter over too, so ICU sees it together with what follows.
    if (starterA >= 0) {
      from = starterA;
      to = starterB;
    }
    return SlowCompare(c, a8 + from, aLen - from, b8 + to, bLen - to);
  };
  for (;;) {
    uint16_t ra = kIgnorable, rb = kIgnorable;
    int na = 0, nb = 0;
    while (i < aLen && (ra = RankAt(c, a, aLen, i, na)) == kIgnorable) i += na;
    while (j < bLen && (rb = RankAt(c, b, bLen, j, nb)) == kIgnorable) j += nb;
    const bool aEnd = i == aLen, bEnd = j == bLen;
    if (aEnd && bEnd) return 0;
    // What ICU would weigh in an unknown remainder may still be nothing.
    if (aEnd) return rb != kUnsafe ? -1 : slow(i, j);
    if (bEnd) return ra != kUnsafe ? 1 : slow(i, j);
    if (ra == kUnsafe || rb == kUnsafe) return slow(i, j);
    if (c.Numeric && IsDigit(a[i]) && IsDigit(b[j])) {
      std::ptrdiff_t ei = i, ej = j;
      while (ei < aLen && IsDigit(a[ei])) ++ei;
      while (ej < bLen && IsDigit(b[ej])) ++ej;
      int skip = 0;
      // A character the tables do not know may be a digit that continues the number.
      if ((ei < aLen && RankAt(c, a, aLen, ei, skip) == kUnsafe) ||
          (ej < bLen && RankAt(c, b, bLen, ej, skip) == kUnsafe) || ei - i > kMaxFastDigits ||
          ej - j > kMaxFastDigits)
        return SlowCompare(c, a8 + i, aLen - i, b8 + j, bLen - j);
      std::ptrdiff_t si = i, sj = j;
      while (si < ei && a[si] == '0') ++si;  // leading zeros carry no weight
      while (sj < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (; si < ei; ++si, ++sj)
        if (a[si] != b[sj]) return a[si] < b[sj] ? -1 : 1;
      i = ei;
      j = ej;
      starterA = starterB = -1;
      continue;
    }
    // Digits of a number rank as any single digit against other characters.
    if (ra != rb) return ra < rb ? -1 : 1;
    const bool starter = IsStarter(c, a, i, na) || IsStarter(c, b, j, nb);
    starterA = starter ? i : -1;
    starterB = starter ? j : -1;
    i += na;
    j += nb;
  }
}

template <class T>
bool MatchSeq(const T* text, size_t textLen, const T* needle, size_t needleLen, TAccentMatch mode) {
  switch (mode) {
    case TAccentMatch::Equal:
      return textLen == needleLen && std::equal(needle, needle + needleLen, text);
    case TAccentMatch::StartsWith:
      return textLen >= needleLen && std::equal(needle, needle + needleLen, text);
    case TAccentMatch::EndsWith:
      return textLen >= needleLen && std::equal(needle, needle + needleLen, text + (textLen - needleLen));
    case TAccentMatch::Contains:
      return std::search(text, text + textLen, needle, needle + needleLen) != text + textLen ||
             needleLen == 0;
  }
  return false;
}

constexpr size_t kFastMatchChars = 256;  // longer texts take the ICU path

/// The primary ranks of s without its ignorables; false when a character is
/// not in the tables or s is too long for the buffer.
bool TableRanks(const TAccentCollation& c, const char* s8, std::ptrdiff_t len,
                std::array<uint16_t, kFastMatchChars>& out, size_t& count) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(s8);
  count = 0;
  for (std::ptrdiff_t i = 0; i < len;) {
    int n = 0;
    const uint16_t r = RankAt(c, s, len, i, n);
    if (r == kUnsafe) return false;
    if (r != kIgnorable) {
      if (count == out.size()) return false;
      out[count++] = r;
    }
    i += n;
  }
  return true;
}

/// Per-thread buffers of the ICU path, so repeated calls allocate nothing.
struct TMatchScratch {
  UCollationElements* Elements = nullptr;
  std::u16string Text;
  std::vector<uint32_t> Primaries[2];
  ~TMatchScratch() {
    if (Elements) ucol_closeElements(Elements);
  }
};

bool Primaries(const TAccentCollation& c, TMatchScratch& s, const char* utf8, std::ptrdiff_t len,
               std::vector<uint32_t>& out) {
  out.clear();
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  s.Text.resize(size_t(len) + 1);  // UTF-16 never needs more units than UTF-8 has bytes
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(s.Text.data()), int32_t(s.Text.size()), &units,
                       utf8, Len32(len), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  if (!s.Elements) {
    s.Elements = ucol_openElements(c.Coll, nullptr, 0, &status);
    if (U_FAILURE(status)) {
      s.Elements = nullptr;
      return false;
    }
  }
  ucol_setText(s.Elements, reinterpret_cast<const UChar*>(s.Text.data()), units, &status);
  for (int32_t order; U_SUCCESS(status) && (order = ucol_next(s.Elements, &status)) != UCOL_NULLORDER;)
    if (const uint32_t p = uint32_t(order) & 0xFFFF0000u; p != 0) out.push_back(p);
  return U_SUCCESS(status);
}

}  // namespace

int AccentNumericCompare(const char* a, std::ptrdiff_t aLen, const char* b, std::ptrdiff_t bLen) noexcept {
  return Compare(Collations().Sort, a, aLen, b, bLen);
}

bool AccentMatch(const char* text, std::ptrdiff_t textLen, const char* needle, std::ptrdiff_t needleLen,
                 TAccentMatch mode) noexcept {
  const TAccentCollation& c = Collations().Match;
  if (c.Fast) {
    std::array<uint16_t, kFastMatchChars> t, n;
    size_t tn = 0, nn = 0;
    if (TableRanks(c, text, textLen, t, tn) && TableRanks(c, needle, needleLen, n, nn))
      return MatchSeq(t.data(), tn, n.data(), nn, mode);
  }
  try {
    thread_local TMatchScratch scratch;
    auto& tp = scratch.Primaries[0];
    auto& np = scratch.Primaries[1];
    if (!Primaries(c, scratch, text, textLen, tp) || !Primaries(c, scratch, needle, needleLen, np))
      return false;
    return MatchSeq(tp.data(), tp.size(), np.data(), np.size(), mode);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
