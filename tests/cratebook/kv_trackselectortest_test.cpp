/*
 * Tests TRepeatTest, which simulates picking tracks under an artist window and a track window,
 * both in minutes. Tracks come either from SetTestTracks or from a folder read with
 * LoadTestTracks. SetClockMs and AddPlayedTrack build a history, and CheckTrack judges one
 * candidate against it, using either the fast check or, with UseHistoryWalk, a walk over the
 * history; the cases require both modes to agree. RunRepeatTestOnTracks and RunRepeatTest run a
 * whole simulation and report through the WriteLine and Progress callbacks of a TRepeatTestSink.
 * Each run is seeded with MTSeed first, so its picks can be compared exactly.
 */
#include "kv_trackselectortest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>

#include "foundation/com_paths.h"
#include "store/MT19937.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace kv_trackselectortest_test {

namespace {

using namespace Qt::StringLiterals;

// The default duration of 180000 ms is three minutes.
TPlaylistEntry Track(const QString& artist, const QString& file, int durationMs = 180000) {
  TPlaylistEntry e;
  e.Artist = artist;
  e.Title = u"t"_s;
  e.Filename = file;
  e.Duration = durationMs;
  return e;
}

constexpr int64_t kMin = 60000;

// Both checks, which must agree on every case.
void ExpectCheck(TRepeatTest& test, int index, bool expected) {
  // The walk flag is put back to false at the end, so later calls default to the fast check.
  test.UseHistoryWalk = false;
  EXPECT_EQ(test.CheckTrack(index), expected) << "fast check";
  test.UseHistoryWalk = true;
  EXPECT_EQ(test.CheckTrack(index), expected) << "history walk";
  test.UseHistoryWalk = false;
}

TEST(RepeatTestCheck, ArtistAndTrackRules) {
  TRepeatTest test;
  test.SetTestTracks({Track(u"Café"_s, u"/m/a.mp3"_s), Track(u" CAFE "_s, u"/m/b.mp3"_s),
                      Track(u""_s, u"/m/c.mp3"_s), Track(u"Other"_s, u"/m/A.MP3"_s), Track(u"Other"_s, u"/m/d.mp3"_s)},
                     true);
  // Only Café /m/a.mp3 at clock 0 is in the history, so the artist rule rejects until 60 minutes
  // and the track rule until 120 minutes, both bounds included.
  test.ArtistMinutes = 60;
  test.TrackMinutes = 120;
  test.AddPlayedTrack(0, 0);  // Café, /m/a.mp3 at 0

  struct TCase {
    const char* Name;
    int64_t Clock;
    int Index;
    bool Accepted;
  } cases[] = {
      {"same artist ignoring case, blanks and accents, inside the window", 30 * kMin, 1, false},
      {"a pick exactly one window ago is still inside", 60 * kMin, 1, false},
      {"one millisecond past the window", 60 * kMin + 1, 1, true},
      {"a blank artist skips the artist rule", 1, 2, true},
      {"the same file in another case, inside the track window", 90 * kMin, 3, false},
      {"the same file past the track window", 120 * kMin + 1, 3, true},
      {"another artist and file", 1, 4, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test.SetClockMs(c.Clock);
    ExpectCheck(test, c.Index, c.Accepted);
  }

  SCOPED_TRACE("windows of 0 switch the rules off");
  test.ArtistMinutes = test.TrackMinutes = 0;
  test.SetClockMs(1);
  ExpectCheck(test, 1, true);
  ExpectCheck(test, 3, true);
}

// The history holds A at 0, B at 5 minutes and A again at 8 minutes, so the artist rule measures
// from 8 minutes.
TEST(RepeatTestCheck, OnlyTheNewestPickCounts) {
  TRepeatTest test;
  test.SetTestTracks({Track(u"A"_s, u"/m/1"_s), Track(u"A"_s, u"/m/2"_s), Track(u"B"_s, u"/m/3"_s)}, true);
  test.ArtistMinutes = 10;
  test.AddPlayedTrack(0, 0);
  test.AddPlayedTrack(2, 5 * kMin);
  test.AddPlayedTrack(1, 8 * kMin);
  test.SetClockMs(17 * kMin);  // A last played 9 minutes ago
  ExpectCheck(test, 0, false);
  // 18 minutes plus 1 ms is 10 minutes and 1 ms after the last A, just past the window.
  test.SetClockMs(18 * kMin + 1);
  ExpectCheck(test, 0, true);
  ASSERT_EQ(test.History().size(), 3u);
  EXPECT_EQ(test.History().front().T.Filename, u"/m/2"_s);
  // The front of the history is the newest pick, and its time is in days: 8 minutes / 1440 minutes
  // per day.
  EXPECT_DOUBLE_EQ(test.History().front().TS, 8.0 / 1440);
}

std::vector<QString> Lines(TRepeatTest& test, int count, const std::function<void(int)>& progress = {}) {
  std::vector<QString> lines;
  TRepeatTestSink sink;
  sink.WriteLine = [&](const QString& l) { lines.push_back(l); };
  sink.Progress = progress;
  RunRepeatTestOnTracks(test, count, sink);
  return lines;
}

bool Has(const std::vector<QString>& lines, const QString& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Artists repeat every artists tracks. The duration is 120000 + (7919 * i) % 120000 ms, because *
// and % bind left to right before +; for i = 1 this gives 127919 ms, so every duration falls
// within 2 to 4 minutes.
std::vector<TPlaylistEntry> Library(int tracks, int artists) {
  std::vector<TPlaylistEntry> v;
  for (int i = 0; i < tracks; ++i)
    v.push_back(Track(QStringLiteral("Artist %1").arg(i % artists), QStringLiteral("/m/%1.mp3").arg(i),
                      120000 + 7919 * i % 120000));
  return v;
}

TEST(RepeatTestRun, FastCheckPicksExactlyAsTheHistoryWalk) {
  struct TCase {
    const char* Name;
    int Tracks, Artists, ArtistMinutes, TrackMinutes;
  } cases[] = {
      // Tracks last 2 to 4 minutes.
      {"12 artists of about 3 minutes: always one free", 60, 12, 25, 120},
      {"windows shorter than a track: released before the next pick", 60, 12, 1, 1},
      {"the artist rule alone", 40, 10, 20, 0},
      {"the track rule alone", 40, 40, 0, 90},
      {"an artist window the folder barely fills: the every-track fallback now and then", 12, 4, 8, 30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::vector<QString>> picks;
    std::vector<int> warnings;
    // Both check modes run from the same seed over 3000 picks; equal pick orders and equal warning
    // counts show that they choose identically.
    for (bool walk : {false, true}) {
      TRepeatTest test;
      test.SetTestTracks(Library(c.Tracks, c.Artists), true);
      test.ArtistMinutes = c.ArtistMinutes;
      test.TrackMinutes = c.TrackMinutes;
      test.UseHistoryWalk = walk;
      MTSeed(20261216);
      const auto lines = Lines(test, 3000);
      warnings.push_back(int(
          std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(u"WARNING!"_s); })));
      std::vector<QString> order;
      for (const TPlayedTrack& p : test.History()) order.push_back(p.T.Filename);
      picks.push_back(order);
    }
    EXPECT_GE(picks[0].size(), 11u);
    EXPECT_EQ(picks[0], picks[1]);
    EXPECT_EQ(warnings[0], warnings[1]);
  }
}

TEST(RepeatTestRun, NoRulesSpreadsThePicks) {
  TRepeatTest test;
  test.SetTestTracks(Library(20, 20), true);
  MTSeed(7);
  const auto lines = Lines(test, 2000);
  EXPECT_TRUE(Has(lines, u"Tracks total: 20"_s));
  EXPECT_TRUE(Has(lines, u"Tracks selected: 2000"_s));
  // With no windows, 2000 picks over 20 tracks average 100, and the most and least played tracks
  // differ by at most 3.
  EXPECT_TRUE(Has(lines, u"Average playcount: 100"_s));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(u"WARNING!"_s); }));
  const auto [lo, hi] = std::minmax_element(test.Tracks().begin(), test.Tracks().end(),
                                            [](auto& a, auto& b) { return a.PlayCount < b.PlayCount; });
  EXPECT_LE(hi->PlayCount - lo->PlayCount, 3);
  EXPECT_EQ(lines.back(), u"Done."_s);
}

TEST(RepeatTestRun, AnArtistWindowLongerThanTheFolderAborts) {
  TRepeatTest test;
  test.SetTestTracks(Library(4, 2), true);  // 2 artists, a few minutes each
  // A week-long artist window cannot be filled by 2 artists, so the run warns 11 times, aborts,
  // and still prints its closing lines.
  test.ArtistMinutes = 7 * 24 * 60;
  MTSeed(3);
  const auto lines = Lines(test, 1000);
  EXPECT_TRUE(Has(lines, u" > Too many errors; aborting."_s));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(u"WARNING! "_s); }),
            11);
  EXPECT_TRUE(Has(lines, u"Done."_s));
}

TEST(RepeatTestRun, StopEndsAfterTheCurrentPickWithStatistics) {
  TRepeatTest test;
  test.SetTestTracks(Library(30, 30), true);
  MTSeed(11);
  const auto lines = Lines(test, 10000, [&](int n) {
    // Setting Stop at progress 500 lets the current pick finish, which gives 501 picks; 501 / 30
    // is about 16.7, and it is reported as 16.
    if (n == 500) test.Stop = true;
  });
  EXPECT_TRUE(Has(lines, u"Tracks selected: 501"_s));
  EXPECT_TRUE(Has(lines, u"Average playcount: 16"_s));  // 501 picks over 30 tracks
  EXPECT_EQ(lines.back(), u"Done."_s);
}

TEST(RepeatTestRun, FolderWithoutPlayableFiles) {
  TTestDir dir;
  QFile(dir.File(u"notes.txt"_s)).open(QIODevice::WriteOnly);
  TRepeatTest test;
  std::vector<QString> lines;
  TRepeatTestSink sink;
  sink.WriteLine = [&](const QString& l) { lines.push_back(l); };
  RunRepeatTest(test, dir.Path(), 100, sink);
  EXPECT_EQ(lines.front(), u"Reading folder. Please wait..."_s);
  // A folder with only a text file yields no tracks: 11 errors, a total of 0, and no average line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"ERROR! No track selected!"_s), 11);
  EXPECT_TRUE(Has(lines, u"Tracks total: 0"_s));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(u"Average"_s); }));
}

TEST(RepeatTestRun, ReadsTheFolderTracksOnFirstUse) {
  TTestDir dir;
  // The store is set up with SQLite additional info, so that loading can read each file's tags and
  // duration.
  SetDataFolder(dir.Path() + u'/');
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams p;
  p.Init();
  p.DBPath = dir.File(u"tracks.db"_s);
  p.UsrDir = DataFolder();
  InitAdditionalInfoStorage(aiSQLite, p);
  SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, false));
  QDir().mkpath(dir.File(u"sub"_s));
  WriteWavFile(dir.File(u"Alpha - One.wav"_s), TTestAudio().Tone(2.0, 440));
  WriteWavFile(dir.File(u"sub/Beta - Two.wav"_s), TTestAudio().Tone(3.0, 440));
  // A linked folder pointing back up is not walked.
  ASSERT_TRUE(QFile::link(dir.Path(), dir.File(u"sub/loop"_s)));
  TRepeatTest test;
  test.LoadTestTracks(dir.Path());
  ASSERT_EQ(test.Tracks().size(), 2u);
  test.SetClockMs(0);
  // Track 1 is the file in the subfolder, so the walk found it, and the loop link did not add
  // further copies. Its artist and title come from "Beta - Two".
  EXPECT_TRUE(test.CheckTrack(1));
  const TPlaylistEntry& t = test.Tracks()[1];
  EXPECT_EQ(t.Artist, u"Beta"_s);
  EXPECT_EQ(t.Title, u"Two"_s);
  EXPECT_NEAR(t.Duration, 3000, 30);
  DoneStoreUnits();
  SetTagLibFolder(QString());
}

}  // namespace

}  // namespace kv_trackselectortest_test
