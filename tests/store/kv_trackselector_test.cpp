#include "store/kv_trackselector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "foundation/hx_errors.h"
#include "store/MT19937.h"
#include "support/test_printers.h"

namespace {

const QString kNoneSuitable = QStringLiteral("Unable to find suitable track; selecting a random track");
const QString kNoneSuitableFirst = QStringLiteral("Unable to find suitable track [fts]; selecting a random track");

/// A selector over count tracks whose check allows the indexes in Allowed
/// (all of them while Allowed is empty) and records every warning.
struct TSelectorFixture {
  TSelectorFixture(TTrackSelectorAlgo algo, int count) : Selector(algo) {
    Selector.SetTrackCount(count);
    Selector.OnCheckTrack = [this](TTrackSelector*, int index, bool& result) {
      ++Checks;
      LastChecked = index;
      result = ForbidAll ? false : Allowed.empty() || Allowed.count(index) > 0;
    };
    Selector.OnWarning = [this](TTrackSelector*, const QString& message) { Warnings << message; };
  }

  TTrackSelector Selector;
  std::set<int> Allowed;
  bool ForbidAll = false;
  int Checks = 0;
  int LastChecked = -1;
  QStringList Warnings;
};

int LeastN(const TTrackSelector& s) {
  int least = s.Track(0).N;
  for (int i = 0; i < s.TrackCount(); ++i) least = std::min(least, s.Track(i).N);
  return least;
}

}  // namespace

TEST(MT19937, MatchesThePublishedGenerator) {
  MTSeed(5489);
  EXPECT_EQ(MTNextInt(), 3499211612u) << "reference output for the default seed";

  MTSeed(20240601);
  std::mt19937 reference(20240601);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(MTNextInt(), uint32_t(reference())) << i;

  // 53-bit doubles from two consecutive outputs.
  const uint32_t a = uint32_t(reference());
  const uint32_t b = uint32_t(reference());
  EXPECT_DOUBLE_EQ(MTNextDouble(), (double(a >> 5) * 67108864.0 + double(b >> 6)) / 9007199254740992.0);

  for (int i = 0; i < 10000; ++i) {
    const int64_t r = SelectorRandom(7);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 7);
  }
}

TEST(MT19937, DrawsFromTwoThreadsShareOneSequence) {
  // Each output of the one sequence is handed out exactly once; an unguarded
  // state would repeat or skip outputs (or run past its 624 words).
  constexpr int kPerThread = 50000;
  MTSeed(42);
  std::vector<uint32_t> first(kPerThread);
  std::vector<uint32_t> second(kPerThread);
  std::thread t1([&] { for (auto& v : first) v = MTNextInt(); });
  std::thread t2([&] { for (auto& v : second) v = MTNextInt(); });
  t1.join();
  t2.join();

  std::vector<uint32_t> got = first;
  got.insert(got.end(), second.begin(), second.end());
  std::mt19937 reference(42);
  std::vector<uint32_t> expected(got.size());
  for (auto& v : expected) v = uint32_t(reference());
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(TrackSelector, CountMustBeSetAndZeroGivesNoTrack) {
  TTrackSelector s(stWeighted);
  EXPECT_EQ(s.TrackCount(), -1);
  EXPECT_EQ(s.LastSelected(), -1);
  try {
    (void)s.SelectTrack(0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Track count is not initialized."));
  }
  s.SetTrackCount(0);
  EXPECT_EQ(s.SelectTrack(0), -1);
  s.SetTrackCount(-5);
  EXPECT_EQ(s.TrackCount(), -1) << "a negative count is no count";
  EXPECT_THROW((void)s.SelectTrack(0), Exception);
}

TEST(TrackSelector, BaseWeightIsFourPerTrackAtLeastAThousand) {
  const std::pair<int, int> cases[] = {{1, 1000}, {100, 1000}, {250, 1000}, {300, 1200}, {1000, 4000}};
  for (const auto& [count, base] : cases) {
    MTSeed(1);
    TSelectorFixture f(stWeighted, count);
    (void)f.Selector.SelectTrack(0);  // the first pick is random: nothing computed yet
    EXPECT_EQ(f.Selector.BaseWeight(), 0) << count;
    (void)f.Selector.SelectTrack(0);
    EXPECT_EQ(f.Selector.BaseWeight(), base) << count;
  }
}

TEST(TrackSelector, WeightedPicksShrinkTheWeight) {
  MTSeed(7);
  TSelectorFixture f(stWeighted, 100);
  const int first = f.Selector.SelectTrack(0);
  const int other = (first + 1) % 100;

  f.Allowed = {other};
  EXPECT_EQ(f.Selector.SelectTrack(0), other);
  EXPECT_EQ(f.Selector.Track(first).Weight, 5) << "picked once before: base div 200";
  EXPECT_EQ(f.Selector.Track((first + 2) % 100).Weight, 1000);
  EXPECT_EQ(f.Selector.Track(other).Weight, 5) << "1000 is not below half the base: div 200";

  EXPECT_EQ(f.Selector.SelectTrack(0), other);
  EXPECT_EQ(f.Selector.Track(other).Weight, 0) << "5 is below half the base: div 10";

  // All allowed weights are 0 now: recomputed, N = 2 gives (1000 div 200) / 10 = 0, which becomes 1.
  EXPECT_EQ(f.Selector.SelectTrack(0), other);
  EXPECT_EQ(f.Selector.Track(first).Weight, 5);
  EXPECT_EQ(f.Selector.Track(other).Weight, 0);
  EXPECT_EQ(f.Selector.LastSelected(), other);
  EXPECT_TRUE(f.Warnings.isEmpty());
}

TEST(TrackSelector, DrawsAndWalkFollowTheGenerator) {
  // The picks recomputed from the reference generator: the first pick is
  // floor(d * count), the weighted one walks the weights from index 0 until
  // r = floor(d * sum) drops below 0. Each d takes two outputs.
  constexpr int kCount = 3;
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    std::mt19937 reference(seed);
    const auto nextDouble = [&reference] {
      const uint32_t a = uint32_t(reference());
      const uint32_t b = uint32_t(reference());
      return (double(a >> 5) * 67108864.0 + double(b >> 6)) / 9007199254740992.0;
    };
    const int first = int(nextDouble() * kCount);
    std::vector<int64_t> weights(kCount, 1000);
    weights[size_t(first)] = 5;  // picked once: base div 200
    int64_t r = int64_t(nextDouble() * 2005);
    int second = 0;
    while ((r -= weights[size_t(second)]) >= 0) ++second;

    MTSeed(seed);
    TSelectorFixture f(stWeighted, kCount);
    EXPECT_EQ(f.Selector.SelectTrack(0), first) << "seed " << seed;
    EXPECT_EQ(f.Selector.SelectTrack(0), second) << "seed " << seed;
    EXPECT_EQ(f.Checks, 1 + kCount) << "one check for the random pick, then one per track";
  }
}

TEST(TrackSelector, ExcludePicksEachAllowedTrackOncePerCycle) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    MTSeed(seed);
    TSelectorFixture f(stExclude, 10);
    f.Allowed = {2, 5, 8};
    const int first = f.Selector.SelectTrack(0);
    EXPECT_TRUE(f.Allowed.count(first)) << "the random first pick asks the check too";

    std::set<int> cycle;
    for (int i = 0; i < 3; ++i) cycle.insert(f.Selector.SelectTrack(0));
    EXPECT_EQ(cycle, f.Allowed) << "seed " << seed;
    for (int i : f.Allowed) EXPECT_EQ(f.Selector.Track(i).Weight, 0) << i;

    std::set<int> next;
    for (int i = 0; i < 3; ++i) next.insert(f.Selector.SelectTrack(0));
    EXPECT_EQ(next, f.Allowed) << "a new cycle starts";
    EXPECT_EQ(LeastN(f.Selector), 0) << "the least-picked track keeps N 0";
    EXPECT_TRUE(f.Warnings.isEmpty());
  }
}

TEST(TrackSelector, RandomAlgorithmNeverWeighs) {
  MTSeed(3);
  TSelectorFixture f(stRandom, 50);
  f.Allowed = {17};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.Selector.SelectTrack(0), 17);
  EXPECT_EQ(f.Selector.BaseWeight(), 0);
  EXPECT_EQ(f.Selector.Track(17).N, 5) << "five picks more than the least-picked track";
}

TEST(TrackSelector, ForbiddenEverywhereWarnsAndPicksAmongAll) {
  MTSeed(11);
  TSelectorFixture f(stWeighted, 20);
  (void)f.Selector.SelectTrack(0);
  f.ForbidAll = true;
  const int pick = f.Selector.SelectTrack(0);
  EXPECT_GE(pick, 0);
  EXPECT_LT(pick, 20);
  EXPECT_EQ(f.Selector.LastSelectedWarning(), kNoneSuitable);
  EXPECT_EQ(f.Warnings, QStringList{kNoneSuitable});
  EXPECT_EQ(f.Selector.BaseWeight(), 1000) << "weights were recomputed first";

  f.ForbidAll = false;
  (void)f.Selector.SelectTrack(0);
  EXPECT_TRUE(f.Selector.LastSelectedWarning().isEmpty()) << "each selection clears the warning";
}

TEST(TrackSelector, FirstPickGivesUpAfterItsDrawLimit) {
  struct TCase {
    int Count;
    int TickStepMs;  // how far the clock moves per reading
    int Draws;
  };
  // At most max(count, 500) draws, and none once more than 1000 ms passed
  // since the first: readings 0, 100, ... 1000 allow draws, 1100 ends it.
  const TCase cases[] = {{10, 0, 500}, {800, 0, 800}, {10, 100, 11}, {10, 2000, 1}};
  for (const TCase& c : cases) {
    MTSeed(5);
    TSelectorFixture f(stWeighted, c.Count);
    int64_t now = 0;
    f.Selector.TickSource = [&now, &c] {
      const int64_t t = now;
      now += c.TickStepMs;
      return t;
    };
    f.ForbidAll = true;
    const int pick = f.Selector.SelectTrack(0);
    EXPECT_EQ(f.Checks, c.Draws) << c.Count << "/" << c.TickStepMs;
    EXPECT_EQ(pick, f.LastChecked) << "the last draw is kept";
    EXPECT_EQ(f.Selector.LastSelectedWarning(), kNoneSuitableFirst);
    EXPECT_EQ(f.Warnings, QStringList{kNoneSuitableFirst});
    EXPECT_EQ(f.Selector.LastSelected(), pick);
  }
}

TEST(TrackSelector, TerminatedCheckFallsBackToTheRandomPick) {
  MTSeed(9);
  TSelectorFixture f(stWeighted, 10);
  (void)f.Selector.SelectTrack(0);
  std::vector<int> checkedInLoop;
  bool inLoop = true;
  f.Selector.OnCheckTrack = [&](TTrackSelector*, int index, bool& result) {
    if (inLoop) checkedInLoop.push_back(index);
    result = index == 6;
  };
  f.Selector.OnCheckTerminate = [&](TTrackSelector*, bool& terminate) {
    if (checkedInLoop.size() == 4) {
      terminate = true;
      inLoop = false;
    }
  };
  EXPECT_EQ(f.Selector.SelectTrack(0), 6) << "the random pick asks the check";
  EXPECT_EQ(checkedInLoop, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(f.Selector.BaseWeight(), 0) << "no weights were computed";
}

TEST(TrackSelector, CloneCarriesTheStateButNotTheCallbacks) {
  MTSeed(13);
  TSelectorFixture f(stWeighted, 30);
  for (int i = 0; i < 5; ++i) (void)f.Selector.SelectTrack(1.5);

  TTrackSelector clone(stRandom);
  f.Selector.CloneTo(clone);
  EXPECT_EQ(clone.SelectionAlgo(), stWeighted);
  EXPECT_EQ(clone.TrackCount(), 30);
  EXPECT_EQ(clone.LastSelected(), f.Selector.LastSelected());
  EXPECT_EQ(clone.Timestamp(), 1.5);
  EXPECT_EQ(clone.BaseWeight(), 1000);
  EXPECT_FALSE(clone.OnCheckTrack);
  EXPECT_FALSE(clone.OnWarning);

  // The same draws give the same pick: the whole selection state was copied.
  MTSeed(99);
  const int fromClone = clone.SelectTrack(2);
  MTSeed(99);
  EXPECT_EQ(f.Selector.SelectTrack(2), fromClone);

  // And picking on the clone left the source alone.
  std::vector<int> weights;
  for (int i = 0; i < 30; ++i) weights.push_back(f.Selector.Track(i).Weight);
  TTrackSelector clone2(stWeighted);
  f.Selector.CloneTo(clone2);
  (void)clone2.SelectTrack(3);
  (void)clone2.SelectTrack(3);
  EXPECT_EQ(f.Selector.Timestamp(), 2);
  EXPECT_EQ(clone2.Timestamp(), 3);
  EXPECT_EQ(f.Selector.LastSelected(), fromClone);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(f.Selector.Track(i).Weight, weights[size_t(i)]) << i;
}

TEST(TrackSelector, NewCountAndResetSelected) {
  MTSeed(17);
  TSelectorFixture f(stExclude, 5);
  for (int i = 0; i < 3; ++i) (void)f.Selector.SelectTrack(0);
  f.Selector.ResetSelected();
  EXPECT_EQ(f.Selector.LastSelected(), -1);

  f.Selector.SetTrackCount(4);
  EXPECT_EQ(f.Selector.BaseWeight(), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.Selector.Track(i).Weight, 0);
    EXPECT_EQ(f.Selector.Track(i).N, 0);
    EXPECT_FALSE(f.Selector.Track(i).UseTrack);
  }
  f.Checks = 0;
  f.ForbidAll = true;
  f.Selector.TickSource = [] { return int64_t(0); };
  (void)f.Selector.SelectTrack(0);
  EXPECT_EQ(f.Warnings.back(), kNoneSuitableFirst) << "after a new count the next pick is a first pick";
}
