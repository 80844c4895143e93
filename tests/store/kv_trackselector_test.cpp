#include "store/kv_trackselector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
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

TEST(TrackSelector, AllAtOnceCheckKeepsFlagsAndSaysWhenAllMustBeSet) {
  MTSeed(21);
  TTrackSelector s(stExclude);
  s.SetTrackCount(6);
  std::vector<bool> fresh;
  std::set<int> allow = {2, 4};  // set on fresh calls only; other calls set nothing
  s.OnCheckAllTracks = [&](TTrackSelector*, TTrackSelector::TUseTracks& tracks) {
    fresh.push_back(tracks.Fresh());
    if (tracks.Fresh())
      for (int i = 0; i < tracks.Count(); ++i) tracks.Set(i, allow.count(i) > 0);
    return false;
  };
  (void)s.SelectTrack(0);  // random: no call
  std::set<int> cycle = {s.SelectTrack(0), s.SelectTrack(0)};
  EXPECT_EQ(cycle, allow) << "the flags of the first call still rule the second";
  EXPECT_EQ(fresh, (std::vector<bool>{true, false}));

  allow.clear();  // nothing allowed on the next fresh call
  TTrackSelector clone(stExclude);
  s.CloneTo(clone);
  clone.OnCheckAllTracks = s.OnCheckAllTracks;
  (void)clone.SelectTrack(0);
  EXPECT_EQ(clone.LastSelectedWarning(), kNoneSuitable);
  (void)clone.SelectTrack(0);
  EXPECT_EQ(fresh, (std::vector<bool>{true, false, true, true})) << "a clone, then the every-track fallback";

  (void)s.SelectTrack(0);
  EXPECT_TRUE(s.LastSelected() == 2 || s.LastSelected() == 4) << "the source kept its own flags: " << s.LastSelected();
  EXPECT_TRUE(s.LastSelectedWarning().isEmpty());
  s.SetTrackCount(6);
  (void)s.SelectTrack(0);
  (void)s.SelectTrack(0);
  EXPECT_EQ(fresh.back(), true) << "a new count";
  EXPECT_EQ(fresh.size(), 6u);
}

namespace {

// The selection rules written out plainly, one pass over every track per
// step: the reference any faster bookkeeping in the selector must match
// pick for pick, weight for weight.
struct TPlainSelector {
  struct TTrack {
    int64_t Weight = 0;
    bool UseTrack = false;
    int N = 0;
  };

  explicit TPlainSelector(TTrackSelectorAlgo algo) : Algo(algo) {}

  void SetCount(int count) {
    Tracks.assign(size_t(count), TTrack{});
    Base = 0;
    First = true;
  }

  int Select() {
    Warning.clear();
    const int count = int(Tracks.size());
    if (count == 0) return -1;
    if (First || Algo == stRandom) {
      First = false;
      return SelectRandom();
    }
    bool aborted = false;
    if (CheckAll) {
      for (int i = 0; i < count; ++i) Tracks[size_t(i)].UseTrack = Check(i);
      aborted = Terminate(-1);
    } else {
      for (int i = 0; i < count && !aborted; ++i) {
        Tracks[size_t(i)].UseTrack = Check(i);
        aborted = Terminate(i);
      }
    }
    if (aborted) return SelectRandom();
    int64_t sum = Sum();
    if (sum <= 0) {
      if (Base == 0) Base = std::max(4 * count, 1000);
      for (TTrack& t : Tracks) {
        int64_t w = 1;
        if (Algo == stWeighted) {
          w = Base;
          if (t.N >= 1) {
            w = Base / 200;
            for (int k = 1; k < t.N; ++k) w /= 10;
          }
        }
        t.Weight = w == 0 ? 1 : w;
      }
      sum = Sum();
      if (sum <= 0) {
        Warning = kNoneSuitable;
        for (TTrack& t : Tracks) t.UseTrack = true;
        sum = Sum();
      }
    }
    int64_t r = SelectorRandom(sum);
    int index = 0;
    while (index < count - 1 && (!Tracks[size_t(index)].UseTrack || (r -= Tracks[size_t(index)].Weight) >= 0)) ++index;
    Mark(index);
    TTrack& t = Tracks[size_t(index)];
    if (Algo == stWeighted)
      t.Weight = t.Weight < Base / 2 ? t.Weight / 10 : t.Weight / 200;
    else
      t.Weight = 0;
    return index;
  }

  int SelectRandom() {
    const int count = int(Tracks.size());
    int index = int(SelectorRandom(count));
    bool ok = Check(index);
    for (int draws = 1; !ok && draws < std::max(count, 500); ++draws) {
      index = int(SelectorRandom(count));
      ok = Check(index);
    }
    if (!ok) Warning = kNoneSuitableFirst;
    Mark(index);
    return index;
  }

  int64_t Sum() const {
    int64_t s = 0;
    for (const TTrack& t : Tracks) s += t.UseTrack ? t.Weight : 0;
    return s;
  }

  void Mark(int index) {
    Tracks[size_t(index)].N += 1;
    int least = Tracks[0].N;
    for (const TTrack& t : Tracks) least = std::min(least, t.N);
    for (TTrack& t : Tracks) t.N -= least;
  }

  TTrackSelectorAlgo Algo;
  std::vector<TTrack> Tracks;
  int64_t Base = 0;
  bool First = true;
  bool CheckAll = false;
  QString Warning;
  std::function<bool(int)> Check = [](int) { return true; };
  std::function<bool(int)> Terminate = [](int) { return false; };  // index checked last, -1: all at once
};

enum TSequenceRule : int {
  srNone,       // no check installed
  srRepeat,     // the last picks and a moving pattern forbidden
  srSparse,     // few allowed, now and then none
  srTerminate,  // srRepeat, and some check loops stopped part way
};

struct TSequenceCase {
  TTrackSelectorAlgo Algo;
  int Count;
  TSequenceRule Rule;
  bool AllAtOnce;  // OnCheckAllTracks instead of OnCheckTrack for the check loop
  uint32_t Seed;
  int Picks;
};

std::string CaseName(const TSequenceCase& c) {
  return "algo " + std::to_string(c.Algo) + " count " + std::to_string(c.Count) + " rule " + std::to_string(c.Rule) +
         (c.AllAtOnce ? " all-at-once" : " per-track") + " seed " + std::to_string(c.Seed);
}

// The rules see only the pick number and the picks so far, so the reference
// and the selector are asked the same questions while they agree.
struct TSequenceRules {
  explicit TSequenceRules(const TSequenceCase& c) : Case(c), PickedAt(size_t(c.Count), -1000000) {}
  void Add(int pick) {
    if (pick >= 0) PickedAt[size_t(pick)] = Pick;
  }
  TSequenceCase Case;
  int Pick = 0;
  std::vector<int> PickedAt;  // per index, the pick number it was last picked at
  int LastChecked = -1;

  bool Allowed(int index) const {
    switch (Case.Rule) {
      case srNone:
        return true;
      case srSparse:
        if (Pick % 13 == 4) return false;
        return (index + Pick) % 4 == 0;
      case srRepeat:
      case srTerminate: {
        if ((index * 31 + Pick) % 11 == 0) return false;
        return Pick - PickedAt[size_t(index)] > std::max(1, Case.Count / 3);
      }
    }
    return true;
  }
  bool Terminate(int checkedLast) const {
    if (Case.Rule != srTerminate || Pick % 5 != 0) return false;
    return checkedLast == -1 || checkedLast == (Pick * 7) % Case.Count;
  }
};

void InstallRules(TTrackSelector& s, TSequenceRules& rules) {
  if (rules.Case.Rule == srNone) return;
  s.OnCheckTrack = [&rules](TTrackSelector*, int index, bool& result) { result = rules.Allowed(index); };
  if (rules.Case.AllAtOnce) {
    // Only the answers that differ from the flags kept since the last
    // selection are set, unless the selector asks for all of them.
    s.OnCheckAllTracks = [&rules](TTrackSelector*, TTrackSelector::TUseTracks& tracks) {
      for (int i = 0; i < tracks.Count(); ++i)
        if (const bool use = rules.Allowed(i); tracks.Fresh() || tracks.Get(i) != use) tracks.Set(i, use);
      return rules.Terminate(-1);
    };
  } else {
    s.OnCheckTerminate = [&rules](TTrackSelector*, bool& terminate) {
      // The selector asks after each index in order, so the last index
      // checked is the one OnCheckTrack saw last.
      terminate = rules.Terminate(rules.LastChecked);
    };
    s.OnCheckTrack = [&rules](TTrackSelector*, int index, bool& result) {
      rules.LastChecked = index;
      result = rules.Allowed(index);
    };
  }
  s.TickSource = [] { return int64_t(0); };
}

struct TSequence {
  std::vector<int> Picks;
  std::vector<bool> Warned;
  uint64_t Digest = 1469598103934665603ull;  // FNV-1a over picks and warnings
};

void Record(TSequence& seq, int pick, bool warned) {
  seq.Picks.push_back(pick);
  seq.Warned.push_back(warned);
  for (int64_t v : {int64_t(pick), int64_t(warned)}) {
    seq.Digest ^= uint64_t(v);
    seq.Digest *= 1099511628211ull;
  }
}

// The selector's run: halfway it is cloned and the clone goes on, three
// quarters in the count is set again (all history gone). after sees the
// selector after each pick.
TSequence RunSelector(const TSequenceCase& c,
                      const std::function<void(int pickNo, const TTrackSelector& s)>& after = {}) {
  MTSeed(c.Seed);
  TSequenceRules rules(c);
  TTrackSelector first(c.Algo);
  TTrackSelector second(stRandom);
  TTrackSelector* s = &first;
  InstallRules(first, rules);
  InstallRules(second, rules);
  first.SetTrackCount(c.Count);
  TSequence seq;
  for (rules.Pick = 0; rules.Pick < c.Picks; ++rules.Pick) {
    if (rules.Pick == c.Picks / 2) {
      first.CloneTo(second);
      s = &second;
    }
    if (rules.Pick == c.Picks * 3 / 4) s->SetTrackCount(c.Count);
    const int pick = s->SelectTrack(0);
    rules.Add(pick);
    Record(seq, pick, !s->LastSelectedWarning().isEmpty());
    if (after) after(rules.Pick, *s);
    if (::testing::Test::HasFatalFailure()) break;
  }
  return seq;
}

}  // namespace

// The same cases through the reference, comparing the state of every track
// after every pick, so a drift shows where it starts.
TEST(TrackSelectorSequence, MatchesThePlainRulesPickForPick) {
  for (TTrackSelectorAlgo algo : {stRandom, stWeighted, stExclude})
    for (TSequenceRule rule : {srNone, srRepeat, srSparse, srTerminate})
      for (bool allAtOnce : {false, true})
        for (int count : {1, 2, 3, 10, 257})
          for (uint32_t seed : {1u, 2u}) {
            if (rule == srNone && allAtOnce) continue;
            const TSequenceCase c{algo, count, rule, allAtOnce, seed, 400};
            SCOPED_TRACE(CaseName(c));

            MTSeed(c.Seed);
            TSequenceRules modelRules(c);
            TPlainSelector model(algo);
            model.CheckAll = allAtOnce;
            model.Check = [&modelRules](int i) { return modelRules.Allowed(i); };
            model.Terminate = [&modelRules](int last) { return modelRules.Terminate(last); };
            model.SetCount(count);
            std::vector<int> expected;
            std::vector<std::vector<TPlainSelector::TTrack>> states;
            QStringList warnings;
            for (modelRules.Pick = 0; modelRules.Pick < c.Picks; ++modelRules.Pick) {
              if (modelRules.Pick == c.Picks * 3 / 4) model.SetCount(count);
              const int pick = model.Select();
              modelRules.Add(pick);
              expected.push_back(pick);
              states.push_back(model.Tracks);
              warnings << model.Warning;
            }

            // Again with the selector, stopping at the first pick that differs.
            (void)RunSelector(c, [&](int pickNo, const TTrackSelector& s) {
              ASSERT_EQ(s.LastSelected(), expected[size_t(pickNo)]) << "pick " << pickNo;
              ASSERT_EQ(s.LastSelectedWarning(), warnings[pickNo]) << "pick " << pickNo;
              const auto& want = states[size_t(pickNo)];
              for (int i = 0; i < count; ++i) {
                const TTrackSelector::TTrack t = s.Track(i);
                ASSERT_EQ(t.Weight, want[size_t(i)].Weight) << "pick " << pickNo << " track " << i;
                ASSERT_EQ(t.N, want[size_t(i)].N) << "pick " << pickNo << " track " << i;
                ASSERT_EQ(t.UseTrack, want[size_t(i)].UseTrack) << "pick " << pickNo << " track " << i;
              }
            });
            if (HasFatalFailure()) return;
          }
}

// Pick sequences recorded from the one-pass selector before its bookkeeping
// was made incremental: any change to the draws, the walk or the weights
// shows here even where the reference above would change with it.
TEST(TrackSelectorSequence, RecordedSequencesStay) {
  struct TRecorded {
    TSequenceCase Case;
    uint64_t Digest;
  };
  const TRecorded recorded[] = {
      {{stWeighted, 5000, srRepeat, true, 20261216, 3000}, 7253398230598477152ull},
      {{stWeighted, 5000, srTerminate, false, 3, 1500}, 15289805267357045056ull},
      {{stExclude, 5000, srRepeat, true, 4, 3000}, 4305027106687366976ull},
      {{stWeighted, 257, srSparse, false, 5, 2000}, 9697132825780162245ull},
      {{stExclude, 257, srSparse, true, 6, 2000}, 90321923154970529ull},
      {{stRandom, 257, srRepeat, false, 7, 2000}, 14209149590156960399ull},
      {{stWeighted, 3, srNone, false, 8, 500}, 17901289799927430873ull},
      {{stExclude, 10, srTerminate, true, 9, 500}, 9716326312514681310ull},
      {{stWeighted, 300, srRepeat, true, 10, 8000}, 10279105206189636614ull},
      {{stExclude, 5000, srNone, false, 11, 12000}, 8790355963879166219ull},
  };
  for (const TRecorded& r : recorded) {
    const TSequence seq = RunSelector(r.Case);
    EXPECT_EQ(seq.Digest, r.Digest) << CaseName(r.Case);
  }
}
