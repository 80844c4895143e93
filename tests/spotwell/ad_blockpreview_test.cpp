/*
 * Checks the block preview built from a profile's ads: the rows of one block in order with their
 * lengths, the bold marking of neighbours of one type, the total and its warnings, the scan of
 * every block for warnings, and the random choice of one file per ad for listening. The fixture
 * gives each test a profile with block hours 8 and 9 at minute 0, a fixed clock and a seeded
 * generator. Its duration lookup answers from a table and counts its calls. The ad cache is freed
 * around each test and before the recount at the end of the warning scan, so no earlier build
 * carries over.
 */
#include "ad_blockpreview.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "ad_export.h"
#include "ad_settings.h"
#include "foundation/hx_datetime.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace ad_blockpreview_test {

using TMark = std::array<int, 3>;  // day, hour, minute

/// A profile with the block hours 8 and 9 at minute 0 and fake lengths:
/// the preview and the test see only what the engine hands them.
class BlockPreviewTest : public ::testing::Test {
protected:
  void SetUp() override {
    FreeAdCache();
    Ini = std::make_shared<TSpotwellIni>();
    Ini->SetHours(8, true);
    Ini->SetHours(9, true);
    Ini->SetMinutes(0, true);
  }
  void TearDown() override { FreeAdCache(); }

  // The duration lookup answers 0 for any file not in Lengths and counts each call, which the
  // warning scan uses to show that no file was measured.
  TAdContext Context() {
    TAdContext c;
    c.Settings = Ini;
    c.Now = [] { return EncodeDate(2024, 5, 6) + EncodeTime(12, 0, 0, 0); };
    c.Random = std::make_shared<TAdRandom>(3);
    c.MediaDuration = [this](const QString& f) {
      ++DurationCalls;
      return Lengths.value(f, 0);
    };
    return c;
  }
  // A mark is written here as {day, hour, minute} but AddMark takes hour, minute and day, so the
  // array's elements are passed in that order.
  TAdTrackPar& AddAd(const QString& name, const QString& type, int priority, const QStringList& files,
                     const std::vector<TMark>& marks) {
    TAdTrackPar& ad = Ini->FAdTracks.Add().Value();
    ad.FDisplayName = name;
    ad.FAType = type;
    ad.FPriority = priority;
    for (const QString& f : files) ad.FAltTracks.Add(f);
    for (const TMark& m : marks) ad.FMarks.AddMark(m[1], m[2], m[0]);
    return ad;
  }

  std::shared_ptr<TSpotwellIni> Ini;
  QHash<QString, int64_t> Lengths;  // ms; 0 (unknown) for any other file
  int DurationCalls = 0;
};

TEST_F(BlockPreviewTest, RowsFollowTheExportOrderWithLengthsBoldNeighboursAndTheTotal) {
  Ini->FResolveTypeConflicts = false;  // the priorities alone give the order
  Lengths[u"/a.mp3"_s] = 20000;
  Lengths[u"/b1.mp3"_s] = 30500;
  Lengths[u"/c.mp3"_s] = 10000;
  AddAd(u"Late"_s, u"car"_s, 90, {u"/c.mp3"_s}, {{2, 8, 0}});
  AddAd(u"Early"_s, u"car"_s, 10, {u"/a.mp3"_s}, {{2, 8, 0}});
  AddAd(u"Middle"_s, u"car"_s, 50, {u"/b1.mp3"_s, u"/b2.mp3"_s}, {{2, 8, 0}});
  AddAd(u"Silent"_s, QString(), 60, {}, {{2, 8, 0}});
  AddAd(u"Elsewhere"_s, u"car"_s, 50, {u"/a.mp3"_s}, {{3, 8, 0}});

  // Day 2, hour 8, minute 0 holds four ads; Elsewhere is marked for day 3 and is left out.
  const TBlockPreview p = BuildBlockPreview(Context(), 2, 8, 0);
  ASSERT_EQ(p.Rows.size(), 4u);
  QStringList names;
  for (const TBlockPreviewRow& r : p.Rows) names << r.Caption;
  // The rows follow the priorities 10, 50, 60 and 90.
  EXPECT_EQ(names, (QStringList{u"Early"_s, u"Middle"_s, u"Silent"_s, u"Late"_s}));
  EXPECT_EQ(p.Rows[0].Index, 1);
  EXPECT_EQ(p.Rows[1].LengthMs, 30500) << "the first track's length";
  EXPECT_EQ(p.Rows[2].LengthMs, 0);
  // Early and Middle are adjacent ads of type car, so both are bold; Late is also car but its
  // neighbour is Silent, so it is not.
  EXPECT_TRUE(p.Rows[0].Bold);
  EXPECT_TRUE(p.Rows[1].Bold);
  EXPECT_FALSE(p.Rows[2].Bold) << "an empty type is no type";
  EXPECT_FALSE(p.Rows[3].Bold);
  EXPECT_TRUE(p.SameType);
  // 20000 + 30500 + 0 + 10000 = 60500 ms, which the label shows as 01:00 because the half second
  // is dropped.
  EXPECT_EQ(p.TotalMs, 60500);
  EXPECT_EQ(p.TotalLabel(u"Total"_s), u"Total: 01:00"_s);
  EXPECT_EQ(p.WarningHint(u"large"_s, u"same"_s), u"same"_s);

  const TBlockPreview empty = BuildBlockPreview(Context(), 5, 9, 0);
  EXPECT_TRUE(empty.Rows.empty());
  EXPECT_EQ(empty.TotalLabel(u"Total?"_s), u"Total0: 00:00"_s) << "every ? becomes 0";
  EXPECT_FALSE(empty.Warning());
}

TEST_F(BlockPreviewTest, TheDurationWarningStartsOneSecondPastTheLimit) {
  Ini->FWarnBlockSec = 30;
  Lengths[u"/a.mp3"_s] = 20000;
  AddAd(u"A"_s, u"x"_s, 10, {u"/a.mp3"_s}, {{2, 8, 0}});
  AddAd(u"B"_s, u"y"_s, 20, {u"/b.mp3"_s}, {{2, 8, 0}});
  // The limit is 30 s and ad A is 20 s. B at 10999 ms makes 30999 ms with no warning, while 11000
  // ms makes 31000 ms, one second past the limit.
  const std::pair<int64_t, bool> cases[] = {{10000, false}, {10999, false}, {11000, true}};
  for (const auto& [length, warned] : cases) {
    Lengths[u"/b.mp3"_s] = length;
    const TBlockPreview p = BuildBlockPreview(Context(), 2, 8, 0);
    EXPECT_EQ(p.TooLarge, warned) << length;
    EXPECT_EQ(p.Warning(), warned) << length;
    EXPECT_EQ(p.WarningHint(u"large"_s, u"same"_s), warned ? u"large"_s : QString()) << length;
  }
}

TEST_F(BlockPreviewTest, TestAllBlocksFindsEachKindOfWarningInItsOwnBlock) {
  Ini->FWarnBlockSec = 60;
  Ini->FWarnAdsCnt = 2;
  Lengths[u"/long.mp3"_s] = 50000;
  // Monday 8:00: over its length (100 s).
  AddAd(u"L1"_s, u"a"_s, 10, {u"/long.mp3"_s}, {{2, 8, 0}});
  AddAd(u"L2"_s, u"b"_s, 20, {u"/long.mp3"_s}, {{2, 8, 0}});
  // Tuesday 9:00: three ads with tracks, over the count; a fourth without
  // tracks does not count.
  for (const char* n : {"C1", "C2", "C3"})
    AddAd(QString::fromLatin1(n), QString::fromLatin1(n), 30, {u"/c.mp3"_s}, {{3, 9, 0}});
  AddAd(u"C4"_s, u"c4"_s, 40, {}, {{3, 9, 0}});
  // Saturday 8:00: two neighbours of one type, whatever their tracks.
  AddAd(u"T1"_s, u"news"_s, 10, {}, {{7, 8, 0}});
  AddAd(u"T2"_s, u"news"_s, 20, {u"/c.mp3"_s}, {{7, 8, 0}});
  // Sunday 9:00: one short ad, no warning.
  AddAd(u"Ok"_s, u"ok"_s, 10, {u"/c.mp3"_s}, {{1, 9, 0}});

  // Day 2 at 8:00 totals 100 s against a 60 s limit. Day 3 at 9:00 has three ads with tracks
  // against a count limit of 2. Day 7 at 8:00 has two adjacent news ads. Day 1 at 9:00 has one ad
  // of unknown length.
  const std::vector<TBlockWarning> blocks = TestAllBlocks(Context());
  ASSERT_EQ(blocks.size(), 14u) << "two hours, one minute, seven days";
  std::map<std::array<int, 3>, TAdWarnings> found;
  for (const TBlockWarning& b : blocks) found[{b.Day, b.Hour, b.Minute}] = b.Warnings;
  EXPECT_EQ(found.at({2, 8, 0}), awDuration);
  EXPECT_EQ(found.at({3, 9, 0}), awCount);
  EXPECT_EQ(found.at({7, 8, 0}), awSameType);
  EXPECT_EQ(found.at({1, 9, 0}), 0);
  // Three of the fourteen blocks carry a warning.
  EXPECT_EQ(CountWarnedBlocks(blocks), 3);

  // Without a length limit no file is measured.
  Ini->FWarnBlockSec = 0;
  DurationCalls = 0;
  FreeAdCache();
  // With the length check off only the count block and the same-type block are left, and the zero
  // call count shows no duration was asked for.
  EXPECT_EQ(CountWarnedBlocks(TestAllBlocks(Context())), 2);
  EXPECT_EQ(DurationCalls, 0);
}

TEST_F(BlockPreviewTest, ThePrelistenTakesOneFileOfEveryAdWithTracksInBlockOrder) {
  AddAd(u"Two"_s, u"a"_s, 10, {u"/x1.mp3"_s, u"/x2.mp3"_s}, {{2, 8, 0}});
  AddAd(u"None"_s, u"b"_s, 20, {}, {{2, 8, 0}});
  AddAd(u"One"_s, u"c"_s, 30, {u"/y.mp3"_s}, {{2, 8, 0}});
  const TBlockPreview p = BuildBlockPreview(Context(), 2, 8, 0);
  TAdRandom random(11);
  QSet<QString> firsts;
  for (int i = 0; i < 40; ++i) {
    // The ad None has no tracks and gives no file, so each pick holds one of Two's two files
    // followed by /y.mp3.
    const QStringList files = PickBlockFiles(p, random);
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0] == u"/x1.mp3"_s || files[0] == u"/x2.mp3"_s) << files[0].toStdString();
    EXPECT_EQ(files[1], u"/y.mp3"_s);
    firsts.insert(files[0]);
  }
  // Over 40 picks from seed 11, both files of Two must turn up at least once.
  EXPECT_EQ(firsts.size(), 2) << "either file of the first ad is chosen";
}

}  // namespace ad_blockpreview_test
