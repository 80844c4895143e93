/*
 * Checks the seeded generator of the ad engine and the context that carries its settings and
 * services. Equal seeds give equal sequences, a default context raises for each missing part, and
 * the process context takes the current settings and a fresh seed each time.
 */
#include "ad_context.h"

#include <gtest/gtest.h>

#include <vector>

#include "ad_settings.h"
#include "foundation/hx_errors.h"
#include "support/test_printers.h"

namespace {

/// 200 rounds of the three kinds of draw, range-checked.
std::vector<double> Draws(TAdRandom& r) {
  // 200 rounds of three draws give 600 values to compare between generators.
  std::vector<double> out;
  for (int i = 0; i < 200; ++i) {
    const int n = r.Next(10);
    const int range = r.Range(1, 100);
    const double d = r.NextDouble();
    EXPECT_TRUE(n >= 0 && n < 10) << n;
    EXPECT_TRUE(range >= 1 && range <= 100) << range;
    EXPECT_TRUE(d >= 0.0 && d < 1.0) << d;
    out.insert(out.end(), {double(n), double(range), d});
  }
  return out;
}

TEST(AdRandomTest, SameSeedSameSequenceAndRangesHold) {
  TAdRandom a(42), b(42), c(43);
  const std::vector<double> sa = Draws(a);
  EXPECT_EQ(sa, Draws(b));
  EXPECT_NE(sa, Draws(c));
  // An empty range gives 0, and Range(5, 4), with its upper bound below the lower, gives the lower
  // bound.
  EXPECT_EQ(a.Next(0), 0);
  EXPECT_EQ(a.Range(5, 4), 5);
}

TEST(AdContextTest, MissingPartsRaiseByName) {
  const TAdContext c;
  QStringList target;
  try {
    (void)c.DurationMs(QStringLiteral("a.mp3"));
    FAIL() << "no duration function";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Media duration is not available"));
  }
  EXPECT_THROW(c.TrackList(QStringLiteral("x*1"), target), Exception);
  EXPECT_THROW((void)c.Ini(), Exception);
  // With no log function the line is dropped without an error.
  c.WriteLog(QStringLiteral("dropped"));  // an empty log is allowed
}

TEST(AdContextTest, ProcessContextCarriesTheCurrentSettingsAndItsOwnGenerator) {
  const std::shared_ptr<TSpotwellIni> mine = std::make_shared<TSpotwellIni>();
  const std::shared_ptr<TSpotwellIni> old = ReplaceAdSettings(mine);
  SetProcessAdServices({[](const QString& f) { return int64_t(f.size() * 1000); }, {}, {}, {}});

  const TAdContext a = ProcessAdContext();
  const TAdContext b = ProcessAdContext();
  EXPECT_EQ(a.Settings, mine);
  EXPECT_EQ(a.DurationMs(QStringLiteral("abc")), 3000);
  // Each process context gets its own generator object with its own seed.
  EXPECT_NE(a.Random, b.Random);
  EXPECT_NE(a.Random->Seed(), b.Random->Seed()) << "each run draws a fresh seed";
  EXPECT_GT(a.CurrentTime(), 40000.0);  // a date after 2009

  // A run keeps its object when the windows switch profile meanwhile.
  ReplaceAdSettings(std::make_shared<TSpotwellIni>());
  // The context holds its settings by shared pointer, so replacing the current settings does not
  // change them.
  EXPECT_EQ(&a.Ini(), mine.get());

  SetProcessAdServices({});
  ReplaceAdSettings(old);
}

}  // namespace
