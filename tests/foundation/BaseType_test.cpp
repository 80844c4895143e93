/*
 * Checks TPlaylistEntry's derived durations and its empty and reset state. Also checks the block
 * of rare texts that copies share until one side writes. The remaining tests cover the init and
 * reset values of a few small parameter records, EAudioException's message text and the fixed
 * ordinals of several enumerations.
 */
#include "foundation/BaseType.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_printers.h"

namespace {

struct TDurationCase {
  const char* Name;
  int32_t Duration, CueIn, CueOut, Intro;
  int32_t RealDuration, RealIntro;
};

class RealDurationTest : public ::testing::TestWithParam<TDurationCase> {};

TEST_P(RealDurationTest, MatchesCuePoints) {
  const TDurationCase& c = GetParam();
  TPlaylistEntry e;
  e.Duration = c.Duration;
  e.CueIn = c.CueIn;
  e.CueOut = c.CueOut;
  e.Intro = c.Intro;
  EXPECT_EQ(e.RealDuration(), c.RealDuration);
  EXPECT_EQ(e.RealIntro(), c.RealIntro);
}

// RealDuration subtracts CueIn from Duration, or from CueOut when that is set: cueInOut gives
// 150000 - 2000 = 148000, and a CueIn past the end gives 0 rather than a negative length.
// RealIntro is Intro less CueIn (9000 - 2000 = 7000), or -1 when the intro lies before the cue in
// (1500 < 2000).
INSTANTIATE_TEST_SUITE_P(
    Cases, RealDurationTest,
    ::testing::Values(TDurationCase{"empty", 0, -1, -1, -1, 0, -1},
                      TDurationCase{"cueIn", 180000, 2000, -1, -1, 178000, -1},
                      TDurationCase{"cueInOut", 180000, 2000, 150000, -1, 148000, -1},
                      TDurationCase{"cueInPastEnd", 180000, 200000, -1, -1, 0, -1},
                      TDurationCase{"introBeforeCueIn", 180000, 2000, -1, 1500, 178000, -1},
                      TDurationCase{"introZero", 180000, -1, -1, 0, 180000, 0},
                      TDurationCase{"introAfterCueIn", 180000, 2000, -1, 9000, 178000, 7000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PlaylistEntry, EmptyRecordHasUnsetCuesAndTrackId) {
  const TPlaylistEntry e;
  for (int32_t cue : {e.Intro, e.Outro, e.CueIn, e.CueOut, e.FadeIn, e.FadeOut, e.MixPoint,
                      e.HookIn, e.HookOut, e.VoiceIns, e.MixStart})
    EXPECT_EQ(cue, kCueNotSet);
  EXPECT_EQ(e.TrackId, -1);
  EXPECT_EQ(e.Level, 0.0);
  EXPECT_TRUE(e.Ext().KVField[1].isEmpty() && e.Ext().KVField[5].isEmpty());
}

TEST(PlaylistEntry, CopyIsIndependentAndResetRestoresEmpty) {
  TPlaylistEntry a;
  a.Title = QStringLiteral("Song");
  a.ExtW().KVField[3] = QStringLiteral("x");
  TPlaylistEntry b = a;
  // Writing one character of the copy's title must leave the original's title unchanged.
  b.Title[0] = QLatin1Char('L');
  b.ExtW().KVField[3] = QStringLiteral("y");
  EXPECT_EQ(a.Title, QStringLiteral("Song"));
  EXPECT_EQ(a.Ext().KVField[3], QStringLiteral("x"));
  EXPECT_NE(a, b);

  b.MixPoint = 1234;
  // Reset must also clear cue points such as MixPoint, so that b equals kEmptyPlaylistEntry again.
  b.Reset();
  EXPECT_EQ(b, kEmptyPlaylistEntry);
}

// The rare texts live in a block shared between copies: a write to one copy
// must never show in another, whichever side writes and however often.
TEST(PlaylistEntry, RareTextsAreCopiedOnWrite) {
  TPlaylistEntry a;
  a.ExtW().Lyrics = QStringLiteral("la");
  a.ExtW().KVField[2] = QStringLiteral("k");
  TPlaylistEntry b = a;
  EXPECT_EQ(a, b);
  b.ExtW().Lyrics = QStringLiteral("lo");
  EXPECT_EQ(a.Ext().Lyrics, QStringLiteral("la"));
  EXPECT_EQ(b.Ext().KVField[2], QStringLiteral("k")) << "the untouched texts come along";
  EXPECT_NE(a, b);

  // Here the copy comes from a and the original writes, which must detach a while c keeps the old
  // value; clearing c's field afterwards makes the two equal again.
  TPlaylistEntry c = a;
  a.ExtW().KVField[2].clear();  // the original writes this time
  EXPECT_EQ(c.Ext().KVField[2], QStringLiteral("k"));
  c.ExtW().KVField[2].clear();
  EXPECT_EQ(a, c);

  TPlaylistEntry d;
  d = b;  // assignment shares, then detaches the same way
  d.ExtW().Lyrics = QStringLiteral("x");
  EXPECT_EQ(b.Ext().Lyrics, QStringLiteral("lo"));

  // The moved-to record takes over the block together with its texts.
  TPlaylistEntry moved = std::move(d);
  EXPECT_EQ(moved.Ext().Lyrics, QStringLiteral("x"));
}

// A record that never set a rare text holds no block, and one whose block is
// all empty still equals it: the block is storage, not a value.
TEST(PlaylistEntry, AnEmptyBlockEqualsNoBlock) {
  TPlaylistEntry none;
  EXPECT_FALSE(none.HasExt());
  EXPECT_TRUE(none.Ext().Lyrics.isEmpty());
  EXPECT_FALSE(none.HasExt()) << "reading allocates nothing";

  TPlaylistEntry emptied;
  emptied.ExtW().Copyright = QStringLiteral("(c)");
  emptied.ExtW().Copyright.clear();
  ASSERT_TRUE(emptied.HasExt());
  // Equality is checked both ways because one side holds an all-empty block and the other holds
  // none.
  EXPECT_EQ(emptied, none);
  EXPECT_EQ(none, emptied);
  EXPECT_EQ(emptied, kEmptyPlaylistEntry);
  emptied.Title = QStringLiteral("t");
  EXPECT_NE(emptied, none) << "the inline fields still count";

  TPlaylistEntry set;
  set.SetExt(TPlaylistEntryExt{});
  EXPECT_FALSE(set.HasExt()) << "setting all-empty texts frees the block";
  TPlaylistEntryExt x;
  x.Identifier = QStringLiteral("id");
  set.SetExt(x);
  EXPECT_EQ(set.Ext().Identifier, QStringLiteral("id"));
  TPlaylistEntry shared = set;
  x.Identifier = QStringLiteral("other");
  shared.SetExt(x);
  EXPECT_EQ(set.Ext().Identifier, QStringLiteral("id")) << "SetExt detaches a shared block";
  set.Reset();
  EXPECT_FALSE(set.HasExt());
}

TEST(SmallRecords, InitAndResetValues) {
  TVIParams vi;
  vi.Path = QStringLiteral("p");
  vi.Probability = 5;
  // Init resets Path and Probability and sets Expires to now; the tolerance 1.0 / 86400 * 5 is
  // five seconds when time is counted in days.
  vi.Init();
  EXPECT_TRUE(vi.Path.isEmpty());
  EXPECT_EQ(vi.Probability, 100);
  EXPECT_FALSE(vi.Expiration);
  EXPECT_NEAR(vi.Expires, NowDateTime(), 1.0 / 86400 * 5);

  TAJParams aj;
  aj.Enabled = true;
  aj.FN = QStringLiteral("j.mp3");
  aj.T.Title = QStringLiteral("J");
  aj.SetPos(-1);
  EXPECT_EQ(aj.Pos, int64_t{-1});
  // Init clears only the file name and the position, so Enabled and the track info T survive it.
  aj.Init();
  EXPECT_TRUE(aj.Enabled);
  EXPECT_EQ(aj.T.Title, QStringLiteral("J"));
  EXPECT_TRUE(aj.FN.isEmpty());
  EXPECT_EQ(aj.Pos, 0);

  TFXParams fx;
  fx.AutoAmpOn = true;
  fx.SetAutoAmpPrs(QString(60, QLatin1Char('a')));
  // A preset name of 60 characters is cut to 50.
  EXPECT_EQ(fx.AutoAmpPrs().size(), 50);
  // Reset restores the preset's values but leaves AutoAmpOn as it was.
  fx.Reset();
  EXPECT_FLOAT_EQ(fx.AutoAmpPreset.target_lev, 1.0f);
  EXPECT_NEAR(fx.AutoAmpPreset.quiet_lev, 0.0354813, 1e-6);
  EXPECT_FLOAT_EQ(fx.AutoAmpPreset.rate, 0.1f);
  EXPECT_FLOAT_EQ(fx.AutoAmpPreset.delay, 1.0f);
  EXPECT_TRUE(fx.AutoAmpOn);
}

TEST(AudioException, CodeOnlyAndPercentSafeMessage) {
  const EAudioException plain(5);
  EXPECT_EQ(plain.ErrCode(), 5);
  EXPECT_EQ(plain.Message(), QStringLiteral("AudioException Code 5"));

  // A file name with "%" must not act as a format directive.
  const EAudioException named(2, QStringLiteral("%d 100% hits %s.mp3 %d"));
  EXPECT_EQ(named.ErrCode(), 2);
  // Only the first %d is replaced by the code, and the rest of the name, including %s and the last
  // %d, stays literal.
  EXPECT_EQ(named.Message(), QStringLiteral("2 100% hits %s.mp3 %d"));
}

// Pinning these ordinals makes any reordering of, or insertion into, these enumerations fail here.
TEST(Enumerations, OrdinalsAreFixed) {
  EXPECT_EQ(aiNotSet, 0);
  EXPECT_EQ(aiFileSubdir, 5);
  EXPECT_EQ(csParabolaUp, 2);
  EXPECT_EQ(vsInput3, 3);
  EXPECT_EQ(esSMTP, 1);
  EXPECT_EQ(ntInfo, 1);
}

}  // namespace
