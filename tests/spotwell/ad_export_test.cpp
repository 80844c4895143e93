/*
 * Tests the ad export engine without a device or database. ExportTest hands each run a TAdContext
 * whose clock, random source, durations, silence scans, folder listings, track lists, log and
 * error sink are fakes that the test fills and reads. Unit tests check single steps on TExport,
 * TPlaylistCreator and the free helpers: ad activity windows, the block grid and ad assignment,
 * type-conflict ordering, the sweeper combination search, template formatting and the guarded
 * clearing of the work folder. ExportRunTest then runs RunExport end to end on a fixed profile and
 * compares the written playlists, Events.sdl and log. The last tests check that the process-wide
 * active-ads cache follows its settings object and that durations and listings are read once per
 * run.
 */
#include "ad_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <array>
#include <map>
#include <set>

#include "ad_settings.h"
#include "ad_export_events.h"
#include "foundation/com_paths.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_errors.h"
#include "platform/msgbox.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace {

using TMark = std::array<int, 3>;  // day, hour, minute

// The world of a run without device or database: durations, folder
// listings, track lists, the clock and the sinks are all in the test's hand.
class ExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fixed locale keeps day abbreviations such as "Mon" in file names independent of the
    // machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The active-ads cache is process-wide, so freeing it here and in TearDown keeps one test's
    // ads out of the next.
    FreeAdCache();
    Ini = std::make_shared<TSpotwellIni>();
    Ini->FWorkFolder = Dir.File(u"out"_s);
    Now = EncodeDate(2024, 5, 6) + EncodeTime(12, 0, 0, 0);  // a Monday
  }
  void TearDown() override { FreeAdCache(); }

  TAdContext Context(uint64_t seed = 7) {
    TAdContext c;
    c.Settings = Ini;
    c.Now = [this] { return Now; };
    c.Random = std::make_shared<TAdRandom>(seed);
    // Calls are counted so that DurationsAndFoldersAreReadOncePerRun can prove the caching; any
    // unlisted file lasts 1000 ms.
    c.MediaDuration = [this](const QString& f) {
      ++DurationCalls;
      return Durations.value(f, 1000);
    };
    c.SilenceScan = [this](const TAdSilenceScanRequest& r) {
      Scans.push_back(r);
      // A fixed result, from which GapKillerMeasuresWithoutTrailingSilence expects 8.5 s minus
      // 1.2345 s.
      return TAdSilenceScanResult{8.5, 1.2345};
    };
    // GapKillerMeasuresWithoutTrailingSilence sees these values as a scan from 0.5 s to 9.0 s at
    // -3.0, so the first two are milliseconds.
    c.TrackInfo = [](const QString&) { return TAdTrackInfo{500, 9000, -3.0}; };
    c.LoadTrackList = [this](const QString& ref, QStringList& target) { target += TrackLists.value(ref); };
    c.ListFiles = [this](const QString& folder, QStringList& target) {
      // Counted per folder to show that each folder is listed once.
      ++Listings[folder];
      target += Folders.value(folder);
    };
    c.Log = [this](const QString& line) { Log << line; };
    c.Error = [this](const QString& text, const QString& caption, unsigned flags) {
      Errors << text;
      ErrorCaption = caption;
      ErrorFlags = flags;
    };
    return c;
  }

  TAdTrackPar& AddAd(const QString& type, int priority, const QStringList& files, const std::vector<TMark>& marks) {
    // Marks are given as day, hour, minute, while AddMark takes hour, minute, day. Days count from
    // Sunday as 1, so day 2 is Monday.
    TAdTrackPar& ad = Ini->FAdTracks.Add().Value();
    ad.FAType = type;
    ad.FPriority = priority;
    for (const QString& f : files) ad.FAltTracks.Add(f);
    for (const TMark& m : marks) ad.FMarks.AddMark(m[1], m[2], m[0]);
    return ad;
  }

  void EnableSlots(std::initializer_list<int> hours, std::initializer_list<int> minutes) {
    for (int h : hours) Ini->SetHours(h, true);
    for (int m : minutes) Ini->SetMinutes(m, true);
  }

  QString Out(const QString& name) const { return Dir.File(u"out/"_s + name); }
  static QString Text(const QString& path) { return QString::fromUtf8(TTestDir::Read(path)); }

  TTestDir Dir;
  std::shared_ptr<TSpotwellIni> Ini;
  TDateTime Now = 0;
  QHash<QString, int64_t> Durations;  // ms; 1000 for any other file
  QHash<QString, QStringList> Folders;
  QHash<QString, QStringList> TrackLists;
  std::map<QString, int> Listings;
  std::vector<TAdSilenceScanRequest> Scans;
  int DurationCalls = 0;
  QStringList Log;
  QStringList Errors;
  QString ErrorCaption;
  unsigned ErrorFlags = 0;
};

QStringList Types(const std::vector<TAdTrackPar*>& ads) {
  QStringList t;
  for (const TAdTrackPar* a : ads) t << a->FAType;
  return t;
}

// ---- Activity ----

TEST_F(ExportTest, ActivityAtTheHourBoundaries) {
  // Start and end hold the day as a whole date number, with the hour kept in a separate field.
  const int64_t day = int64_t(EncodeDate(2024, 5, 6));
  struct TCase {
    const char* Name;
    bool IsStart, IsEnd;
    int Hour, Minute, Second;
    bool Active;
  };
  // Start day D hour 6, end day D hour 14 (inclusive to 14:59:59).
  const TCase cases[] = {
      {"before start", true, false, 5, 59, 30, false}, {"at start", true, false, 6, 0, 0, true},
      {"last end second", false, true, 14, 59, 59, true}, {"inside end hour", false, true, 14, 59, 30, true},
      {"after end", false, true, 15, 0, 0, false},       {"no window", false, false, 23, 0, 0, true},
  };
  // Each case adds a fresh ad, and clearing FActive makes even an ad inside its window inactive.
  for (const TCase& c : cases) {
    TAdTrackPar& ad = AddAd(u"x"_s, 49, {}, {});
    ad.FIsStart = c.IsStart;
    ad.FStart = day;
    ad.FStartH = 6;
    ad.FIsEnd = c.IsEnd;
    ad.FEnd2 = day;
    ad.FEndH = 14;
    Now = EncodeDate(2024, 5, 6) + EncodeTime(c.Hour, c.Minute, c.Second, 0);
    const TAdContext context = Context();
    TExport run(context, true);
    EXPECT_EQ(run.IsAdActiveNow(ad), c.Active) << c.Name;
    ad.FActive = false;
    EXPECT_FALSE(run.IsAdActiveNow(ad)) << c.Name;
  }
}

// ---- Blocks and assignment ----

TEST_F(ExportTest, BlocksRunHourThenMinuteThenDayAndTakeOnlyMatchingActiveAds) {
  // Two hours and two minutes on seven days give 28 blocks, ordered by hour, then minute, then
  // day: index 0 is Sunday 07:00, index 7 is Sunday 07:30 and index 14 is Sunday 09:00.
  EnableSlots({9, 7}, {30, 0});
  TAdTrackPar& a = AddAd(u"a"_s, 20, {u"a.mp3"_s}, {{2, 7, 30}, {1, 9, 0}});
  TAdTrackPar& b = AddAd(u"b"_s, 10, {u"b.mp3"_s}, {{2, 7, 30}});
  AddAd(u"none"_s, 10, {u"n.mp3"_s}, {});                      // no marks
  AddAd(u"off"_s, 10, {u"o.mp3"_s}, {{2, 7, 30}}).FActive = false;
  AddAd(u"min"_s, 10, {u"m.mp3"_s}, {{2, 7, 15}});             // minute not enabled
  const TAdContext context = Context();
  TExport run(context, false);
  run.LoadAds();
  run.CreateBlocks();
  ASSERT_EQ(run.BL.size(), 28u);
  const auto slot = [&](size_t i) { return TMark{run.BL[i]->FDay, run.BL[i]->FHour, run.BL[i]->FMinute}; };
  EXPECT_EQ(slot(0), (TMark{1, 7, 0}));
  EXPECT_EQ(slot(6), (TMark{7, 7, 0}));
  EXPECT_EQ(slot(7), (TMark{1, 7, 30}));
  EXPECT_EQ(slot(14), (TMark{1, 9, 0}));
  EXPECT_EQ(run.AL.size(), 3u);  // a, b, min: active and marked
  run.AssignTracks();
  // Within a block a lower FPriority comes first, so b (10) precedes a (20).
  EXPECT_EQ(run.BL[8]->FAds, (std::vector<TAdTrackPar*>{&b, &a}));  // Monday 07:30, by priority
  EXPECT_EQ(run.BL[14]->FAds, (std::vector<TAdTrackPar*>{&a}));
  // The "min" ad is loaded, but its 07:15 mark has no block, so only a's two placements and b's
  // one count.
  size_t placed = 0;
  for (const auto& block : run.BL) placed += block->FAds.size();
  EXPECT_EQ(placed, 3u);
  EXPECT_TRUE(Log.contains(u"Loaded 3 ads"_s));
  EXPECT_TRUE(Log.contains(u"Prepared 28 blocks"_s));
  EXPECT_TRUE(Log.contains(u"Blocks initialized"_s));
}

// Eight equal-priority ads share Monday 07:00, and with EvShuffle on their order must follow
// FOrder. CreateBlockTester takes hour, minute and day, and day 3 has no marks.
TEST_F(ExportTest, EqualPrioritiesFollowTheShuffleKeyOnlyWithEvShuffle) {
  Ini->FResolveTypeConflicts = false;
  EnableSlots({7}, {0});
  for (int i = 0; i < 8; ++i) AddAd(QString::number(i), 49, {u"f.mp3"_s}, {{2, 7, 0}});
  Ini->FEvShuffle = true;
  std::vector<TAdTrackPar*> ads;
  CreateBlockTester(Context(), 7, 0, 2)->GetAds(ads);
  ASSERT_EQ(ads.size(), 8u);
  for (size_t i = 1; i < ads.size(); ++i) EXPECT_LE(ads[i - 1]->FOrder, ads[i]->FOrder);
  EXPECT_EQ(CreateBlockTester(Context(), 7, 0, 2)->GetTrackCount(), 8);
  EXPECT_EQ(CreateBlockTester(Context(), 7, 0, 3)->GetTrackCount(), 0);
}

// ---- Type conflicts ----

class TypeConflictTest : public ::testing::Test {
protected:
  // Rebuilds the shared block from (type, priority) pairs; the display names A, B, C and so on
  // record the original positions, so Names shows how the ads moved.
  TBlock& Block(const std::vector<std::pair<QString, int>>& ads) {
    Ads.clear();
    Block_.FAds.clear();
    for (const auto& [type, priority] : ads) {
      Ads.push_back(std::make_unique<TAdTrackPar>());
      Ads.back()->FAType = type;
      Ads.back()->FPriority = priority;
      Ads.back()->FDisplayName = QString(QChar(u'A' + int(Block_.FAds.size())));
      Block_.FAds.push_back(Ads.back().get());
    }
    return Block_;
  }
  QString Names() const {
    QString s;
    for (const TAdTrackPar* a : Block_.FAds) s += a->FDisplayName;
    return s;
  }

  std::vector<std::unique_ptr<TAdTrackPar>> Ads;
  TBlock Block_{2, 7, 0};
};

TEST_F(TypeConflictTest, LocalSearchSeparatesTypesWithinEqualPriorities) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    TAdRandom random(seed);
    // Execute(0) is the local search: for every seed the two x ads end up split by the y.
    TResolveTypeConflict(Block({{u"x"_s, 5}, {u"x"_s, 5}, {u"y"_s, 5}}), random).Execute(0);
    EXPECT_EQ(Types(Block_.FAds), (QStringList{u"x"_s, u"y"_s, u"x"_s})) << "seed " << seed;
  }
  TAdRandom random(3);
  TResolveTypeConflict(Block({{u"x"_s, 1}, {u"x"_s, 2}, {u"y"_s, 3}}), random).Execute(0);
  EXPECT_EQ(Names(), u"ABC"_s);  // no two priorities are equal: nothing may move
  TResolveTypeConflict(Block({{u"x"_s, 5}, {u"x"_s, 5}}), random).Execute(0);
  EXPECT_EQ(Names(), u"AB"_s);
  // Types are compared with case, and two empty types are one type.
  TResolveTypeConflict(Block({{u"X"_s, 5}, {u"x"_s, 5}, {u""_s, 5}, {u""_s, 5}}), random).Execute(0);
  // Neither "CD" nor "DC" occurring (-1 + -1 = -2) means the two empty-type ads are not adjacent,
  // while X and x count as different types.
  EXPECT_EQ(Names().indexOf(u"CD"_s) + Names().indexOf(u"DC"_s), -2) << Names().toStdString();
}

TEST_F(TypeConflictTest, GreedyOrderIsFixed) {
  TAdRandom random(1);
  // Execute(1) is greedy and gives the same result every time: x x y y comes out as y x y x, that
  // is C A D B.
  TResolveTypeConflict(Block({{u"x"_s, 1}, {u"x"_s, 1}, {u"y"_s, 1}, {u"y"_s, 1}}), random).Execute(1);
  EXPECT_EQ(Names(), u"CADB"_s);
  // A later priority never moves before an earlier one.
  TResolveTypeConflict(Block({{u"x"_s, 1}, {u"x"_s, 1}, {u"y"_s, 2}}), random).Execute(1);
  EXPECT_EQ(Names(), u"ABC"_s);
}

TEST_F(TypeConflictTest, EveryResultIsAPermutationInPriorityOrder) {
  TAdRandom gen(99);
  // 300 random blocks of 3 to 14 ads, with types a to c and priorities 1 to 3, sorted by priority.
  // Each algorithm must return the same ads, each once, in non-decreasing priority.
  for (int round = 0; round < 300; ++round) {
    const int n = gen.Range(3, 14);
    std::vector<std::pair<QString, int>> ads;
    for (int i = 0; i < n; ++i) ads.push_back({QString(QChar(u'a' + gen.Next(3))), gen.Range(1, 3)});
    std::sort(ads.begin(), ads.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (int algo : {0, 1}) {
      Block(ads);
      const std::vector<TAdTrackPar*> before = Block_.FAds;
      TResolveTypeConflict(Block_, gen).Execute(algo);
      std::multiset<TAdTrackPar*> a(before.begin(), before.end()), b(Block_.FAds.begin(), Block_.FAds.end());
      ASSERT_EQ(a, b) << "round " << round << " algo " << algo;
      for (size_t i = 1; i < Block_.FAds.size(); ++i)
        ASSERT_LE(Block_.FAds[i - 1]->FPriority, Block_.FAds[i]->FPriority) << "round " << round;
    }
  }
}

// ---- Sweeper search ----

std::set<std::vector<int64_t>> Combinations(const std::vector<int64_t>& len, int max, int64_t margin,
                                            int64_t target) {
  // Collects each reported combination as the lengths at the reported indices, in the order they
  // are reported; the EXPECT catches a combination reported twice.
  std::set<std::vector<int64_t>> found;
  TSweeperSearch(len, max, margin).FindCombinations(target, [&](const int* idx, int count) {
    std::vector<int64_t> c;
    for (int k = 0; k < count; ++k) c.push_back(len[size_t(idx[k])]);
    EXPECT_TRUE(found.insert(c).second) << "found twice";
  });
  return found;
}

TEST(SweeperSearchTest, CombinationTable) {
  using TSet = std::set<std::vector<int64_t>>;
  const std::vector<int64_t> three{3000, 5000, 8000};
  // Amount 10000 + (2 x 2000) div 4 gives the target 11000, window [11000, 13000].
  EXPECT_EQ(Combinations(three, 2, 2000, 11000), (TSet{{8000, 3000}, {8000, 5000}}));
  // With at most one file nothing reaches 11000, since 8000 alone is below it.
  EXPECT_EQ(Combinations(three, 1, 2000, 11000), TSet{});
  // Target 7000 admits 8000, which lies inside [7000, 9000].
  EXPECT_EQ(Combinations(three, 1, 2000, 7000), (TSet{{8000}}));
  // With no margin only the exact sum 3000 + 5000 + 8000 fits.
  EXPECT_EQ(Combinations(three, 3, 0, 16000), (TSet{{8000, 5000, 3000}}));
  // The whole set sums to 16000, far below 40000.
  EXPECT_EQ(Combinations(three, 5, 2000, 40000), TSet{});
  const std::vector<int64_t> five{1000, 2000, 3000, 4000, 5000};
  EXPECT_EQ(Combinations(five, 5, 0, 15000), (TSet{{5000, 4000, 3000, 2000, 1000}}));
  // 15000 needs all five files, one more than max allows.
  EXPECT_EQ(Combinations(five, 4, 0, 15000), TSet{});
}

// The search records a combination whose every shorter start stays below
// the target; check that rule against all index sequences.
TEST(SweeperSearchTest, FindsExactlyTheCombinationsOfTheRule) {
  TAdRandom gen(5);
  for (int round = 0; round < 60; ++round) {
    std::vector<int64_t> len;
    for (int i = gen.Range(1, 9); i > 0; --i) len.push_back(int64_t(gen.Range(1, 12)) * 500);
    std::sort(len.begin(), len.end());
    const int max = gen.Range(1, 5);
    const int64_t margin = int64_t(gen.Range(0, 4)) * 500, target = int64_t(gen.Range(1, 30)) * 500;
    std::set<std::vector<int>> expected;
    std::vector<int> seq;
    // Walks index sequences as the search must: each later index is below the one before it. A sum
    // inside [target, target + margin] is recorded and ends that branch, a sum under the target is
    // extended while fewer than max indices are taken, and a sum above the window is dropped.
    std::function<void(int, int64_t)> walk = [&](int below, int64_t sum) {
      for (int i = below - 1; i >= 0; --i) {
        seq.push_back(i);
        const int64_t s = sum + len[size_t(i)];
        if (s >= target && s <= target + margin)
          expected.insert(seq);
        else if (s < target && int(seq.size()) < max)
          walk(i, s);
        seq.pop_back();
      }
    };
    for (int i = 0; i < int(len.size()); ++i) {  // first pick: any, later ones below it
      seq = {i};
      if (len[size_t(i)] >= target && len[size_t(i)] <= target + margin)
        expected.insert(seq);
      else if (len[size_t(i)] < target && max > 1)
        walk(i, len[size_t(i)]);
    }
    std::set<std::vector<int>> got;
    TSweeperSearch(len, max, margin).FindCombinations(target, [&](const int* idx, int count) {
      got.insert(std::vector<int>(idx, idx + count));
    });
    // The sets hold raw index sequences, so the search must also report the indices in the same
    // descending order.
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

TEST(SweeperSearchTest, ChoiceIsUniformAmongCombinations) {
  const std::vector<int64_t> len{3000, 5000, 8000};
  // These are the table's lengths, so target 11000 has exactly two combinations, the indices {2,0}
  // and {2,1}.
  const TSweeperSearch search(len, 2, 2000);
  TAdRandom random(11);
  std::map<std::set<int>, int> hits;
  for (int i = 0; i < 2000; ++i) {
    int64_t count = 0;
    // count receives the number of combinations the choice was made from.
    const std::vector<int> c = search.Choose(11000, random, &count);
    ASSERT_EQ(count, 2);
    hits[std::set<int>(c.begin(), c.end())]++;
  }
  ASSERT_EQ(hits.size(), 2u);
  // Over 2000 draws each combination expects about 1000 hits; 850 leaves room for chance but not
  // for a strong bias.
  EXPECT_GT((hits[std::set<int>{2, 0}]), 850);
  EXPECT_GT((hits[std::set<int>{2, 1}]), 850);
  // No combination reaches 50000, so Choose returns an empty list.
  EXPECT_TRUE(search.Choose(50000, random).empty());
}

// ---- File names ----

TEST(FormatTemplateTest, Table) {
  // Argument 0 is the number 7, argument 1 the text Mon and argument 2 the number 255.
  std::vector<TFormatArg> args(3);
  args[0].Number = 7;
  args[1].IsText = true;
  args[1].Text = u"Mon"_s;
  args[2].Number = 255;
  const std::pair<const char*, const char*> good[] = {
      {"%0:d %1:s", "7 Mon"}, {"%%", "%"},        {"%5d|", "    7|"}, {"%-5d|", "7    |"}, {"%.3d", "007"},
      {"%2:x", "FF"},         {"%2:.4X", "00FF"}, {"%0:u", "7"},       {"%1:.2s", "Mo"},    {"%0:d%s", "7Mon"},
      {"%1:6s", "   Mon"},    {"plain", "plain"},
  };
  // A specifier without an index takes the argument after the last one used, so "%0:d%s" prints 7
  // then Mon. Both x and X print upper-case hex, and precision pads numbers with zeros but cuts
  // text short.
  for (const auto& [in, out] : good) EXPECT_EQ(FormatTemplate(QString::fromLatin1(in), args), QLatin1String(out)) << in;
  // Each of these throws EConvertError: an unknown type, a type that does not match its argument,
  // an index past the arguments, a template ending inside a specifier, a * width, or a precision
  // with no digits.
  for (const char* bad : {"%q", "%1:d", "%0:s", "%9:d", "%", "%5", "%*d", "%.d", "%n"})
    EXPECT_THROW((void)FormatTemplate(QString::fromLatin1(bad), args), EConvertError) << bad;
}

TEST_F(ExportTest, PlaylistFileNamesFromTheTemplate) {
  Ini->FWorkFolder = Dir.Path() + u"/out/"_s;
  const TAdContext context = Context();
  TExport run(context, false);
  // TBlock takes day, hour and minute: day 2 (Monday) becomes "1 Mon" and day 1 (Sunday) becomes
  // "7 Sun", so file names count from Monday.
  const TBlock monday(2, 7, 30), sunday(1, 23, 5);
  EXPECT_EQ(run.GetPlaylistFileName(monday), Out(u"1 Mon_07-30.m3u8"_s));
  EXPECT_EQ(run.GetPlaylistFileName(sunday), Out(u"7 Sun_23-05.m3u8"_s));
  Ini->FPlaylistFormat = 0;
  // Both kinds of slash start subfolders, which get created, "%%" is a literal percent sign, and
  // format 0 gives the .m3u extension.
  Ini->FFileNameTemplate = u"%d\\%h/%m 100%%"_s;
  EXPECT_EQ(run.GetPlaylistFileName(monday), Out(u"Mon/07/30 100%.m3u"_s));
  EXPECT_TRUE(QDir(Out(u"Mon/07"_s)).exists());
  // A template that climbs out with "..", or that uses an unknown placeholder, throws.
  for (const QString& t : {u"..\\%h"_s, u"%h/../../x"_s, u"%y"_s}) {
    Ini->FFileNameTemplate = t;
    EXPECT_THROW((void)run.GetPlaylistFileName(monday), Exception) << t.toStdString();
  }
  // Nothing was written above the work folder.
  EXPECT_FALSE(QFile::exists(Dir.File(u"07.m3u"_s)));
}

// ---- Working folder ----

TEST_F(ExportTest, ClearWorkFolderDeletesOnlyTopLevelPlaylistsAndEvents) {
  const QString out = Dir.File(u"out"_s);
  // Files at the top of the work folder plus one in a subfolder; extensions are matched ignoring
  // case.
  for (const QString& f : {u"a.m3u8"_s, u"b.M3U"_s, u"Events.sdl"_s, u"keep.txt"_s, u"keep.mp3"_s, u"sub/old.m3u8"_s}) {
    QDir().mkpath(QFileInfo(out + u'/' + f).path());
    QFile file(out + u'/' + f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ClearWorkFolder(out + u'/');
  QStringList left = QDir(out).entryList(QDir::Files);
  left.sort();
  EXPECT_EQ(left, (QStringList{u"keep.mp3"_s, u"keep.txt"_s}));
  EXPECT_TRUE(QFile::exists(out + u"/sub/old.m3u8"_s));
  // Folders that are empty, blank, the root, home, the current folder or "." are refused outright.
  for (const QString& refused : {u""_s, u"  "_s, u"/"_s, QDir::homePath(), QDir::currentPath(), u"."_s})
    EXPECT_THROW(ClearWorkFolder(refused), Exception) << refused.toStdString();
}

TEST_F(ExportTest, ClearWorkFolderRefusesTheDataAndUserFoldersAndWhatLiesAbove) {
  // The data and user folders are process-wide and are restored at the end.
  const QString oldData = DataFolder(), oldUser = UserFolder();
  SetDataFolder(Dir.File(u"a/data"_s));
  SetUserFolder(Dir.File(u"b/user"_s));
  QDir().mkpath(Dir.File(u"a/data"_s));
  QDir().mkpath(Dir.File(u"b/user/AdPlaylists"_s));
  QDir().mkpath(Dir.File(u"c"_s));
  // c/link points at the data folder, so links are resolved before the folder is compared.
  ASSERT_TRUE(QFile::link(Dir.File(u"a/data"_s), Dir.File(u"c/link"_s)));
  const QString playlist = Dir.Write(u"a/data/keep.m3u8"_s, "x");
  struct TCase {
    QString Folder;
    bool Refused;
  };
  // Refused: the data and user folders, every folder above them, a path whose ".." leads back into
  // the user folder, and a link to the data folder. Allowed: a folder inside the user folder, and
  // a folder that merely contains the link.
  const TCase cases[] = {
      {Dir.File(u"a/data"_s), true},         {Dir.File(u"a/data/"_s), true},
      {Dir.File(u"a"_s), true},              {Dir.Path(), true},
      {Dir.File(u"b/user"_s), true},         {Dir.File(u"b"_s), true},
      {Dir.File(u"b/user/AdPlaylists/.."_s), true},  // the profile named ".." made this one
      {Dir.File(u"c/link"_s), true},         // the data folder through a link
      {Dir.File(u"b/user/AdPlaylists"_s), false}, {Dir.File(u"c"_s), false},
  };
  for (const TCase& c : cases) {
    if (c.Refused)
      EXPECT_THROW(ClearWorkFolder(c.Folder), Exception) << c.Folder.toStdString();
    else
      EXPECT_NO_THROW(ClearWorkFolder(c.Folder)) << c.Folder.toStdString();
  }
  // The playlist in the data folder survives every one of these calls.
  EXPECT_TRUE(QFile::exists(playlist));
  SetDataFolder(oldData);
  SetUserFolder(oldUser);
}

TEST_F(ExportTest, ARelativeWorkingFolderGivesFullPathsToTheHost) {
  EnableSlots({7}, {0});
  AddAd(u"x"_s, 49, {u"/ad/a.mp3"_s}, {{2, 7, 0}});
  const QString oldCurrent = QDir::currentPath();
  // Relative to a known current folder, which is restored before any assertion can return early.
  ASSERT_TRUE(QDir::setCurrent(Dir.Path()));
  Ini->FWorkFolder = u"rel/work"_s;
  const int written = RunExport(Context(), true, false, false);
  QDir::setCurrent(oldCurrent);
  ASSERT_EQ(written, 1) << Errors.join(u' ').toStdString();
  const QString work = QDir(Dir.Path()).absoluteFilePath(u"rel/work/"_s);
  // The run writes the absolute path, with a trailing slash, back into the settings.
  EXPECT_EQ(Ini->FWorkFolder, work);
  EXPECT_EQ(GetEventsFilePath(*Ini), work + u"Events.sdl"_s);
  const QString events = Text(work + u"Events.sdl"_s);
  // Events.sdl names each playlist by its full path.
  EXPECT_TRUE(events.contains(u"\r\nFileName="_s + work + u"1 Mon_07-00.m3u8\r\n"_s)) << events.toStdString();
}

TEST_F(ExportTest, TheEncodingAlwaysFollowsTheExtension) {
  EnableSlots({7}, {0});
  AddAd(u"x"_s, 49, {u"/ad/Caf\u00e9.mp3"_s}, {{2, 7, 0}});
  struct TCase {
    int Format;       // as a settings file may hold it
    const char* Name;
    QByteArray Bytes;
  };
  // Only 0 gives .m3u in a single-byte encoding, with é as E9 and no BOM; 1, 2 and -1 all give
  // .m3u8 in UTF-8 with a BOM.
  const TCase cases[] = {
      {0, "1 Mon_07-00.m3u", "#EXTM3U\r\n/ad/Caf\xE9.mp3\r\n"},
      {1, "1 Mon_07-00.m3u8", "\xEF\xBB\xBF#EXTM3U\r\n/ad/Caf\xC3\xA9.mp3\r\n"},
      {2, "1 Mon_07-00.m3u8", "\xEF\xBB\xBF#EXTM3U\r\n/ad/Caf\xC3\xA9.mp3\r\n"},
      {-1, "1 Mon_07-00.m3u8", "\xEF\xBB\xBF#EXTM3U\r\n/ad/Caf\xC3\xA9.mp3\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format);
    // Set both ways: read from a file, and straight into the field.
    TSpotwellIni fromFile;
    const QString path = Dir.Write(u"format.ini"_s, "object TSpotwellIni\r\n  PlaylistFormat = " +
                                                        QByteArray::number(c.Format) + "\r\nend\r\n");
    ASSERT_TRUE(fromFile.Read(path).Loaded);
    // Read from a file, every value except 0 is reported as 1.
    EXPECT_EQ(fromFile.PlaylistFormat(), c.Format == 0 ? 0 : 1);
    Ini->FPlaylistFormat = c.Format;
    ASSERT_EQ(RunExport(Context(), true, false, false), 1);
    EXPECT_EQ(TTestDir::Read(Out(QString::fromLatin1(c.Name))), c.Bytes);
  }
}

// ---- Building playlists ----

TEST_F(ExportTest, AdFilesRotateWithoutRepeatWithinARun) {
  EnableSlots({7}, {0});
  AddAd(u"x"_s, 49, {u"/a/1.mp3"_s, u"/a/2.mp3"_s, u"/a/3.mp3"_s}, {{2, 7, 0}, {3, 7, 0}, {4, 7, 0}});
  // Three marks make three blocks, and each block gets one ad line.
  ASSERT_EQ(RunExport(Context(), true, false, false), 3);
  QStringList used;
  for (const QString& name : {u"1 Mon_07-00.m3u8"_s, u"2 Tue_07-00.m3u8"_s, u"3 Wed_07-00.m3u8"_s}) {
    const QStringList lines = Text(Out(name)).split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), 3) << name.toStdString();  // header, the ad, the end
    used << lines[1];
  }
  // Sorted because which file lands in which block is random; only that each file is used once is
  // fixed.
  used.sort();
  EXPECT_EQ(used, (QStringList{u"/a/1.mp3"_s, u"/a/2.mp3"_s, u"/a/3.mp3"_s}));
}

TEST_F(ExportTest, SeparatorsAtProbabilityZeroAndHundred) {
  EnableSlots({7}, {0, 30});
  Ini->FUseSeparators = true;
  Ini->FSeparatorsFolder = u"/sep"_s;
  Folders[u"/sep"_s] = {u"/sep/s1.mp3"_s, u"/sep/s2.mp3"_s};
  for (const QString& a : {u"/ad/a.mp3"_s, u"/ad/b.mp3"_s, u"/ad/c.mp3"_s})
    AddAd(a, 49, {a}, {{2, 7, 0}, {2, 7, 30}});
  for (int probability : {0, 100}) {
    Ini->FSeparatorProbability = probability;
    Listings.clear();
    ASSERT_EQ(RunExport(Context(probability + 1), true, false, false), 2);
    for (const QString& name : {u"1 Mon_07-00.m3u8"_s, u"1 Mon_07-30.m3u8"_s}) {
      const QStringList lines = Text(Out(name)).split(u"\r\n"_s, Qt::SkipEmptyParts);
      if (probability == 0) {
        // At probability 0 a playlist holds the header and the three ads only.
        EXPECT_EQ(lines.size(), 4);
        continue;
      }
      ASSERT_EQ(lines.size(), 6) << name.toStdString();
      EXPECT_TRUE(lines[1].startsWith(u"/ad/"_s));
      EXPECT_TRUE(lines[2].startsWith(u"/sep/"_s));
      EXPECT_TRUE(lines[4].startsWith(u"/sep/"_s));
      EXPECT_NE(lines[2], lines[4]);  // taken out of the block's pool
      EXPECT_TRUE(lines[5].startsWith(u"/ad/"_s));  // none after the last ad
    }
    // The separator folder is listed at most once per run, not once per block.
    EXPECT_LE(Listings[u"/sep"_s], 1);
  }
}

// Ads b, d and e have no files. With type conflicts off the order stays a to e by priority, and
// the result is a, one separator, c, with nothing after c even though d and e follow it.
TEST_F(ExportTest, NoSeparatorEndsABlockWhoseLastAdsHaveNoFiles) {
  EnableSlots({7}, {0});
  Ini->FUseSeparators = true;
  Ini->FSeparatorsFolder = u"/sep"_s;
  Folders[u"/sep"_s] = {u"/sep/s1.mp3"_s, u"/sep/s2.mp3"_s};
  AddAd(u"a"_s, 10, {u"/ad/a.mp3"_s}, {{2, 7, 0}});
  AddAd(u"b"_s, 20, {}, {{2, 7, 0}});
  AddAd(u"c"_s, 30, {u"/ad/c.mp3"_s}, {{2, 7, 0}});
  AddAd(u"d"_s, 40, {}, {{2, 7, 0}});
  AddAd(u"e"_s, 50, {}, {{2, 7, 0}});
  Ini->FResolveTypeConflicts = false;
  ASSERT_EQ(RunExport(Context(), true, false, false), 1);
  const QStringList lines = Text(Out(u"1 Mon_07-00.m3u8"_s)).split(u"\r\n"_s, Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << lines.join(u' ').toStdString();
  EXPECT_EQ(lines[1], u"/ad/a.mp3"_s);
  EXPECT_TRUE(lines[2].startsWith(u"/sep/"_s));  // the file-less ad between adds none of its own
  EXPECT_EQ(lines[3], u"/ad/c.mp3"_s);
}

TEST_F(ExportTest, SweepersFillTheBlockTowardsItsLength) {
  EnableSlots({7}, {0});
  Ini->FUseSweepers = true;
  Ini->FSweeperFolder = u"/sw"_s;
  Folders[u"/sw"_s] = {u"/sw/8.mp3"_s, u"/sw/3.mp3"_s, u"/sw/5.mp3"_s};
  Durations = {{u"/sw/3.mp3"_s, 3000}, {u"/sw/5.mp3"_s, 5000}, {u"/sw/8.mp3"_s, 8000}, {u"/ad/a.mp3"_s, 20000}};
  AddAd(u"x"_s, 49, {u"/ad/a.mp3"_s}, {{2, 7, 0}});
  Ini->FBlockOutro = u"/o/outro.mp3"_s;
  struct TCase {
    int DesiredSec, Selection;
    int Lines;  // header, ad, outro, sweepers
  };
  // 30 s with selection 0 adds two sweepers, 21 s and 0 s add none, selection 1 adds one and
  // selection 2 adds none.
  for (const TCase c : {TCase{30, 0, 5}, TCase{21, 0, 3}, TCase{0, 0, 3}, TCase{30, 1, 4}, TCase{30, 2, 3}}) {
    Ini->FDesiredBlockLength = c.DesiredSec;
    Ini->FSweeperSelection = c.Selection;
    Log.clear();
    ASSERT_EQ(RunExport(Context(), true, false, false), 1);
    const QStringList lines = Text(Out(u"1 Mon_07-00.m3u8"_s)).split(u"\r\n"_s, Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), c.Lines) << c.DesiredSec << "/" << c.Selection;
    EXPECT_EQ(lines[2], u"/o/outro.mp3"_s);  // sweepers come after the outro
    if (c.DesiredSec == 30 && c.Selection == 0) {
      // Amount 10000, target 11000: 8000 with 3000 or with 5000.
      EXPECT_EQ(QSet<QString>(lines.begin() + 3, lines.end()).contains(u"/sw/8.mp3"_s), true);
      EXPECT_TRUE(Log.contains(u"Added 11000 ms of sweepers"_s) || Log.contains(u"Added 13000 ms of sweepers"_s));
      EXPECT_TRUE(Log.contains(u"Sweep amount 10000 ms"_s));
      EXPECT_TRUE(Log.contains(u"Loaded 3 sweepers"_s));
    }
    if (c.Selection == 1) {
      EXPECT_TRUE(Log.contains(u"Added 1 sweeper (random)"_s));
    }
  }
  Folders.clear();
  Log.clear();
  ASSERT_EQ(RunExport(Context(), true, false, false), 1);
  // An empty sweeper folder is logged, and the block is still written.
  EXPECT_TRUE(Log.contains(u"Sweeper source is empty"_s));
}

TEST_F(ExportTest, GapKillerMeasuresWithoutTrailingSilence) {
  const TAdContext context = Context();
  TExport run(context, false);
  const TBlock block(2, 7, 0);
  TPlaylistCreator creator(run, block);
  EXPECT_EQ(creator.GapKillerLength(u"/sw/a.mp3"_s), 7265);  // (8.5 - 1.2345) s, truncated
  ASSERT_EQ(Scans.size(), 1u);
  EXPECT_EQ(Scans[0].FileName, u"/sw/a.mp3"_s);
  // The scan window is TrackInfo's 500 and 9000 ms given in seconds, and its level is TrackInfo's
  // -3.0.
  EXPECT_DOUBLE_EQ(Scans[0].StartSec, 0.5);
  EXPECT_DOUBLE_EQ(Scans[0].EndSec, 9.0);
  EXPECT_DOUBLE_EQ(Scans[0].LevelDb, -3.0);
}

TEST_F(ExportTest, IntroAndOutroSources) {
  const QString list = Dir.Write(u"outro.m3u8"_s, "#EXTM3U\r\n/o/1.mp3\r\n/o/2.mp3\r\n");
  TrackLists[u"/jingles*1"_s] = {u"/j/a.mp3"_s, u"/j/b.mp3"_s};
  const TAdContext context = Context();
  TExport run(context, false);
  const TBlock block(2, 7, 0);
  TPlaylistCreator creator(run, block);
  QStringList queue;
  // A blank source adds nothing.
  EXPECT_EQ(creator.AddIntroOutro(u"  "_s, queue, true), 0);
  EXPECT_EQ(creator.AddIntroOutro(u"/i/intro.mp3"_s, queue, true), 1);
  // A playlist file is expanded into its two tracks.
  EXPECT_EQ(creator.AddIntroOutro(list, queue, false), 2);
  EXPECT_EQ(creator.AddIntroOutro(u"/jingles*1"_s, queue, false), 1);  // left for the host
  // Resolved now, "/jingles*1" yields one of the list's two tracks and leaves the other queued.
  EXPECT_EQ(creator.AddIntroOutro(u"/jingles*1"_s, queue, true), 1);
  EXPECT_EQ(queue.size(), 1);
  // This draw takes the track left in the queue, so the two picks are a and b in some order.
  EXPECT_EQ(creator.AddIntroOutro(u"/jingles*1"_s, queue, true), 1);
  // An empty list adds nothing.
  EXPECT_EQ(creator.AddIntroOutro(u"/none*0"_s, queue, true), 0);
  const QStringList tracks = creator.Tracks();
  ASSERT_EQ(tracks.size(), 6);
  EXPECT_EQ(tracks.mid(0, 3), (QStringList{u"/i/intro.mp3"_s, u"/o/1.mp3"_s, u"/o/2.mp3"_s}));
  EXPECT_EQ(tracks[3], u"/jingles*1"_s);
  EXPECT_EQ(QSet<QString>(tracks.begin() + 4, tracks.end()), (QSet<QString>{u"/j/a.mp3"_s, u"/j/b.mp3"_s}));
}

// ---- End to end ----

class ExportRunTest : public ExportTest {
protected:
  void SetUp() override {
    ExportTest::SetUp();
    // 1 hour x 2 minutes x 7 days gives 14 blocks; x (priority 10) is in Monday 07:00 and 07:30,
    // while y (priority 20) is only in 07:00.
    EnableSlots({7}, {0, 30});
    Ini->FResolveTypeConflicts = false;
    // Events start 5 seconds into their minute, as the DateTime lines below show.
    Ini->SetSecond(5);
    Ini->FBlockIntro = u"/i/intro.mp3"_s;
    AddAd(u"x"_s, 10, {u"/ad/Café.mp3"_s}, {{2, 7, 0}, {2, 7, 30}});
    AddAd(u"y"_s, 20, {u"/ad/b.mp3"_s}, {{2, 7, 0}});
  }
};

TEST_F(ExportRunTest, GoldenPlaylistsAndEvents) {
  ASSERT_EQ(RunExport(Context(), true, false, false), 2) << Errors.join(u'\n').toStdString();
  EXPECT_TRUE(Errors.isEmpty());
  EXPECT_EQ(TTestDir::Read(Out(u"1 Mon_07-00.m3u8"_s)),
            "\xEF\xBB\xBF#EXTM3U\r\n/i/intro.mp3\r\n/ad/Caf\xC3\xA9.mp3\r\n/ad/b.mp3\r\n");
  EXPECT_EQ(TTestDir::Read(Out(u"1 Mon_07-30.m3u8"_s)), "\xEF\xBB\xBF#EXTM3U\r\n/i/intro.mp3\r\n/ad/Caf\xC3\xA9.mp3\r\n");
  QStringList files = QDir(Dir.File(u"out"_s)).entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{u"1 Mon_07-00.m3u8"_s, u"1 Mon_07-30.m3u8"_s, u"Events.sdl"_s}));

  // Blocks 0..13 run Sunday 07:00 .. Saturday 07:30; only Monday's two are
  // written, as sections event1 and event8.
  const QString work = Dir.File(u"out/"_s);
  // The fixed text of one event section, in which only the index, the path and the time vary.
  const auto section = [&](int index, const QString& file, const QString& time) {
    return u"[event%1]\r\nFileName=%2\r\nDateTime=1899-12-30 %3\r\nUseDate=0\r\nUseDaysOfWeek=1\r\n"
           "Days=0100000\r\nTaskName=[Spotwell]\r\nEnqueue=0\r\nImmediately=0\r\nDelPrev=0\r\n"
           "AddToPlaylistEnd=0\r\nClearPlaylist=0\r\nDoNotMarkAsScheduled=0\r\nAbove=0\r\nStartEarlier=0\r\n"
           "OverrideRelay=0\r\nPausePlaylist=0\r\nMuteLev=0\r\nFontColor=-16777208\r\nBackColor=-16777211\r\n"
           "GroupName=\r\nDoNotRunIfStopped=0\r\nUseFillers=0\r\nFillersRecurse=1\r\nFillersSource=\r\n"
           "FillerMaxAmount=120\r\nFillerAllowMax=0\r\nDTMFOn=0\r\nDTMFString=\r\nDTMFExitOn=0\r\n"
           "DTMFExitString=\r\nDTMFOnly=0\r\nMaxTimeWaitOn=0\r\nMaxTimeWaitSec=0\r\nWaitAction=0\r\n"_s
        .arg(index)
        .arg(work + file, time);
  };
  const QByteArray expected = "\xEF\xBB\xBF" + (section(1, u"1 Mon_07-00.m3u8"_s, u"07:00:05"_s) + u"\r\n"_s +
                                                section(8, u"1 Mon_07-30.m3u8"_s, u"07:30:05"_s))
                                                   .toUtf8();
  const QByteArray events = TTestDir::Read(Out(u"Events.sdl"_s));
  // On a mismatch the actual file is copied next to the test's files for inspection.
  if (events != expected) QFile::copy(Out(u"Events.sdl"_s), Dir.File(u"Events.sdl.actual"_s));
  EXPECT_EQ(events, expected);

  // The ads' files exist only for the fake duration function: each is named.
  const QStringList expectedLog = {u"================== Export start =================="_s, u"Loaded 2 ads"_s,
                                   u"Ad number 1: the file /ad/Caf\u00e9.mp3 does not exist"_s,
                                   u"Ad number 2: the file /ad/b.mp3 does not exist"_s,
                                   u"Prepared 14 blocks"_s, u"Blocks initialized"_s,
                                   u"Creating playlists and events"_s, u"Block 1 7 0"_s};
  // The log opens with exactly these eight lines in this order.
  EXPECT_EQ(Log.mid(0, 8), expectedLog);
  EXPECT_TRUE(Log.contains(u"Block 2 7 30"_s));
  EXPECT_TRUE(Log.contains(u"Added 1 intro tracks"_s));
  EXPECT_TRUE(Log.contains(u"Added 2 ads"_s));
  EXPECT_EQ(Log.mid(Log.size() - 2), (QStringList{u"Done creating playlists and events"_s, u"Done"_s}));
}

TEST_F(ExportRunTest, AnsiFormatContainerModeAndUpdateEvent) {
  Ini->FPlaylistFormat = 0;
  Ini->FCreateUpdateEvent = true;
  ASSERT_EQ(RunExport(Context(), true, false, false), 2);
  // Format 0 writes .m3u with é as a single byte and no BOM, and the update event gets its own
  // section.
  EXPECT_EQ(TTestDir::Read(Out(u"1 Mon_07-30.m3u"_s)), "#EXTM3U\r\n/i/intro.mp3\r\n/ad/Caf\xE9.mp3\r\n");
  EXPECT_TRUE(Text(Out(u"Events.sdl"_s)).contains(u"[event_ads_update]"_s));

  Ini->FPlaylistFormat = 1;
  Ini->FPackIntoContainer = true;
  Ini->FContainerName = u"Ads"_s;
  ASSERT_EQ(RunExport(Context(), true, true, false), 2);
  EXPECT_FALSE(QFile::exists(Out(u"1 Mon_07-30.m3u"_s)));  // the old run's playlists are cleared
  const QStringList lines = Text(Out(u"1 Mon_07-00.m3u8"_s)).split(u"\r\n"_s, Qt::SkipEmptyParts);
  // In container mode the whole block is one container= line after the header, with its paths
  // URL-encoded and joined by |.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(TTestDir::Read(Out(u"1 Mon_07-00.m3u8"_s)).startsWith("\xEF\xBB\xBF#EXTM3U\r\n"));
  EXPECT_TRUE(lines[1].startsWith(u"container="_s));
  EXPECT_TRUE(lines[1].contains(u"%2Fi%2Fintro.mp3|%2Fad%2FCaf%C3%A9.mp3|%2Fad%2Fb.mp3"_s)) << lines[1].toStdString();
  EXPECT_FALSE(Text(Out(u"Events.sdl"_s)).contains(u"event_ads_update"_s));  // NoUpdateEvent
}

TEST_F(ExportRunTest, EmptyBlocksOnlyWithGenerateEmpty) {
  Ini->FBlockOutro = u"/o/outro.mp3"_s;
  Ini->FGenerateEmpty = true;
  Ini->FEmptyOutro = true;  // the intro's Empty flag stays off
  // All 14 blocks are written, and empty ones hold only the outro because FEmptyOutro is on.
  ASSERT_EQ(RunExport(Context(), true, false, false), 14);
  EXPECT_EQ(TTestDir::Read(Out(u"7 Sun_07-00.m3u8"_s)), "\xEF\xBB\xBF#EXTM3U\r\n/o/outro.mp3\r\n");
  EXPECT_EQ(Text(Out(u"Events.sdl"_s)).count(u"[event"_s), 14);
}

TEST_F(ExportRunTest, FailuresReportOnceAndReturnMinusOne) {
  // "%n %y" fails on the unknown %y, and the message shows the translated template, with %n as
  // %0:d and the extension as %4:s. "../%n" fails for leaving the work folder, and its wording is
  // not checked.
  const std::pair<QString, QString> cases[] = {
      {u"%n %y"_s, u"Export error: Format '%0:d %y.%4:s' invalid or incompatible with argument"_s},
      {u"../%n"_s, u""_s},
  };
  for (const auto& [pattern, text] : cases) {
    Ini->FFileNameTemplate = pattern;
    Errors.clear();
    EXPECT_EQ(RunExport(Context(), true, false, false), -1) << pattern.toStdString();
    ASSERT_EQ(Errors.size(), 1);
    if (!text.isEmpty()) {
      EXPECT_EQ(Errors[0], text);
    }
    // Every failure is reported once, with this prefix, the caption Spotwell and the error icon.
    EXPECT_TRUE(Errors[0].startsWith(u"Export error: "_s));
    EXPECT_EQ(ErrorCaption, u"Spotwell"_s);
    EXPECT_EQ(ErrorFlags, MB_ICONERROR);
  }
  EXPECT_FALSE(QFile::exists(Out(u"Events.sdl"_s)));  // a failed run hands on no events

  Ini->FFileNameTemplate = u"%n %d_%h-%m"_s;
  // A blank work folder also ends the run with a single error.
  Ini->FWorkFolder = u" "_s;
  Errors.clear();
  EXPECT_EQ(RunExport(Context(), true, false, false), -1);
  EXPECT_EQ(Errors.size(), 1);
}

// ---- The active-ads cache ----

TEST_F(ExportTest, AdCacheFollowsItsSettingsObjectAndChanges) {
  EnableSlots({7}, {0});
  AddAd(u"x"_s, 49, {u"a.mp3"_s}, {{2, 7, 0}});
  // The first call fills the cache from the current ads.
  EXPECT_EQ(CreateBlockTester(Context(), 7, 0, 2)->GetTrackCount(), 1);

  TAdTrackPar& second = AddAd(u"y"_s, 49, {u"b.mp3"_s}, {{2, 7, 0}});
  // MarkAdsChanged makes the next tester rebuild the cache, which then holds both ads.
  MarkAdsChanged();
  std::vector<TAdTrackPar*> ads;
  CreateBlockTester(Context(), 7, 0, 2)->GetAds(ads);
  ASSERT_EQ(ads.size(), 2u);
  EXPECT_TRUE(ads[0] == &second || ads[1] == &second);

  // Another settings object never sees the first one's ads, and the old
  // object can go away while the cache still existed.
  Ini = std::make_shared<TSpotwellIni>();
  Ini->FWorkFolder = Dir.File(u"out"_s);
  EnableSlots({7}, {0});
  // A new settings object starts with no ads, even though the cache was built from the old one.
  EXPECT_EQ(CreateBlockTester(Context(), 7, 0, 2)->GetTrackCount(), 0);

  // Replacing the process-wide settings frees the cache too.
  AddAd(u"x"_s, 49, {u"a.mp3"_s}, {{2, 7, 0}});
  MarkAdsChanged();
  EXPECT_EQ(CreateBlockTester(Context(), 7, 0, 2)->GetTrackCount(), 1);
  // Deleted without MarkAdsChanged, so only the ReplaceAdSettings round trip below makes the
  // deletion visible.
  Ini->FAdTracks.Delete(0);
  const std::shared_ptr<TSpotwellIni> previous = ReplaceAdSettings(std::make_shared<TSpotwellIni>());
  ReplaceAdSettings(previous);
  EXPECT_EQ(CreateBlockTester(Context(), 7, 0, 2)->GetTrackCount(), 0);

  // A run leaves no cache behind.
  AddAd(u"x"_s, 49, {u"a.mp3"_s}, {{2, 7, 0}});
  ASSERT_EQ(RunExport(Context(), true, false, false), 1);
  Ini->FAdTracks.Delete(0);
  // After RunExport the deletion shows at once, so the run left no cache behind.
  EXPECT_EQ(CreateBlockTester(Context(), 7, 0, 2)->GetTrackCount(), 0);
}

TEST_F(ExportTest, DurationsAndFoldersAreReadOncePerRun) {
  EnableSlots({7}, {0, 15, 30, 45});
  Ini->FUseSeparators = true;
  Ini->FSeparatorsFolder = u"/sep"_s;
  Ini->FUseSweepers = true;
  Ini->FSweeperFolder = u"/sw"_s;
  Ini->FDesiredBlockLength = 30;
  Folders[u"/sep"_s] = {u"/sep/1.mp3"_s};
  Folders[u"/sw"_s] = {u"/sw/1.mp3"_s, u"/sw/2.mp3"_s};
  std::vector<TMark> all;
  for (int d = 1; d <= 7; ++d)
    for (int m : {0, 15, 30, 45}) all.push_back({d, 7, m});
  AddAd(u"x"_s, 49, {u"/ad/a.mp3"_s}, all);
  AddAd(u"y"_s, 49, {u"/ad/b.mp3"_s}, all);
  // 4 minutes x 7 days gives 28 blocks, each holding both ads.
  ASSERT_EQ(RunExport(Context(), true, false, false), 28);
  // Each folder is listed once for the whole run.
  EXPECT_EQ(Listings[u"/sep"_s], 1);
  EXPECT_EQ(Listings[u"/sw"_s], 1);
  EXPECT_EQ(DurationCalls, 5);  // two ads, one separator, two sweepers
}

}  // namespace
