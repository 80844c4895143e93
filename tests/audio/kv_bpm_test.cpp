#include "audio/kv_bpm.h"

#include <gtest/gtest.h>

#include <QFile>

#include "audio/kv_normalize.h"
#include "measure_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace kv_bpm_test {

namespace {

struct TStopCounter {
  int Calls = 0;
  int StopAt = 0;
  static bool Test(void* arg) {
    auto* s = static_cast<TStopCounter*>(arg);
    return ++s->Calls == s->StopAt;
  }
};

/// 70 s drum tracks at the three tempi, as WAV, MP3 and FLAC; made once per build tree.
QString DrumFile(int bpm, const char* ext) {
  const QString dir = SharedFixtureDir(QStringLiteral("bpm"), QStringLiteral("2"), [](const QString& d) {
    for (int t : {90, 120, 128}) {
      const QString wav = d + QStringLiteral("/drums%1.wav").arg(t);
      WriteWavFile(wav, DrumTrack(70, t));
      ConvertWithFfmpeg(wav, d + QStringLiteral("/drums%1.mp3").arg(t), {"-c:a", "libmp3lame", "-b:a", "192k"});
      ConvertWithFfmpeg(wav, d + QStringLiteral("/drums%1.flac").arg(t), {"-c:a", "flac"});
    }
  });
  return dir + QStringLiteral("/drums%1.").arg(bpm) + ext;
}

TEST(DetectBPM, FindsTheTempoOfDrumTracks) {
  for (int tempo : {90, 120, 128})
    for (const char* ext : {"wav", "mp3", "flac"}) {
      SCOPED_TRACE(testing::Message() << tempo << " " << ext);
      int32_t bpm = 0;
      TMeasureOutcome outcome = moFailed;
      ASSERT_TRUE(DetectBPM(DrumFile(tempo, ext), bpm, nullptr, nullptr, &outcome));
      EXPECT_EQ(outcome, moOK);
      EXPECT_NEAR(bpm, tempo, 1);
    }
}

TEST(DetectBPM, ReadsTheWindowOfTheFileLength) {
  // Mono 22050 Hz: blocks of 32768 frames; the test counts the stop test's calls.
  TTestDir dir;
  struct TCase {
    double Seconds;
    int Asks;  // blocks read, less the one that reaches 240 s (no test after it)
  };
  const TCase cases[] = {
      {300, 141},  // 30 s to 240 s: 4630500 frames, 142 blocks
      {240, 141},  // the same window from exactly 240 s on
      {200, 135},  // the whole file: 4410000 frames, 135 blocks
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Seconds);
    const QString f = dir.File(QStringLiteral("t%1.wav").arg(c.Seconds));
    WriteWavFile(f, DrumTrack(c.Seconds, 120, 22050, 1));
    TStopCounter counter;
    int32_t bpm = 0;
    ASSERT_TRUE(DetectBPM(f, bpm, &TStopCounter::Test, &counter));
    EXPECT_EQ(counter.Calls, c.Asks);
    EXPECT_NEAR(bpm, 120, 1);
    TGainAndBPM both;
    ASSERT_TRUE(MeasureNormalizeGainAndBPM(f, ntLoudness, -23, both, nullptr, nullptr));
    EXPECT_EQ(both.BPMOutcome, moOK);
    EXPECT_EQ(both.BPM, bpm) << "one decode feeds the detector the same samples";
  }
}

TEST(DetectBPM, ShortStoppedSilentAndTruncatedFilesGiveNoTempo) {
  TTestDir dir;
  const QString short59 = dir.File("59.wav");
  WriteWavFile(short59, DrumTrack(59, 120));
  TTestAudio silence;
  silence.Silence(70);
  const QString silent = dir.File("silent.wav");
  WriteWavFile(silent, silence);
  // An MP3 cut to 28 s whose header still tells 70 s.
  const QString cut = dir.File("cut.mp3");
  QFile::copy(DrumFile(120, "mp3"), cut);
  QFile cutFile(cut);
  ASSERT_TRUE(cutFile.resize(cutFile.size() * 4 / 10));

  struct TCase {
    const char* Name;
    QString File;
    int StopAt;
    TMeasureOutcome Outcome;
    int Asks;
  };
  const TCase cases[] = {
      {"59 s, not read", short59, 0, moTooShort, 0},
      {"missing", dir.File("none.wav"), 0, moFailed, 0},
      {"stopped at the first block", DrumFile(120, "wav"), 1, moStopped, 1},
      {"stopped mid-way", DrumFile(120, "flac"), 100, moStopped, 100},
      {"silence", silent, 0, moFailed, -1},
      {"truncated", cut, 0, moTooShort, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStopCounter counter{0, c.StopAt};
    int32_t bpm = 77;
    TMeasureOutcome outcome = moOK;
    EXPECT_FALSE(DetectBPM(c.File, bpm, &TStopCounter::Test, &counter, &outcome));
    EXPECT_EQ(outcome, c.Outcome);
    EXPECT_EQ(bpm, 77);
    if (c.Asks >= 0) {
      EXPECT_EQ(counter.Calls, c.Asks);
    }
  }
}

TEST(MeasureGainAndBPM, OneDecodeGivesWhatTheTwoMeasurementsGive) {
  for (int tempo : {90, 128})
    for (uint8_t type : {uint8_t(ntLoudness), uint8_t(ntPeak)}) {
      SCOPED_TRACE(testing::Message() << tempo << " " << int(type));
      const QString f = DrumFile(tempo, "mp3");
      double gain = 0;
      int32_t bpm = 0;
      ASSERT_TRUE(MeasureNormalizeGain(f, type, gain, nullptr, nullptr, -18));
      ASSERT_TRUE(DetectBPM(f, bpm, nullptr, nullptr));
      TGainAndBPM both;
      ASSERT_TRUE(MeasureNormalizeGainAndBPM(f, type, -18, both, nullptr, nullptr));
      EXPECT_EQ(both.GainOutcome, moOK);
      EXPECT_EQ(both.BPMOutcome, moOK);
      EXPECT_DOUBLE_EQ(both.Gain, gain);
      EXPECT_EQ(both.BPM, bpm);
    }
}

TEST(MeasureGainAndBPM, EachPartFailsOnItsOwnAndAStopStopsBoth) {
  TTestDir dir;
  const QString short30 = dir.File("30.wav");
  WriteWavFile(short30, DrumTrack(30, 120));
  TGainAndBPM both;
  EXPECT_TRUE(MeasureNormalizeGainAndBPM(short30, ntLoudness, -23, both, nullptr, nullptr));
  EXPECT_EQ(both.GainOutcome, moOK);
  EXPECT_EQ(both.BPMOutcome, moTooShort);

  EXPECT_TRUE(MeasureNormalizeGainAndBPM(DrumFile(120, "wav"), 7, -23, both, nullptr, nullptr));
  EXPECT_EQ(both.GainOutcome, moFailed) << "unknown type";
  EXPECT_EQ(both.BPMOutcome, moOK);

  TStopCounter stop{0, 50};
  EXPECT_FALSE(MeasureNormalizeGainAndBPM(DrumFile(120, "wav"), ntLoudness, -23, both, &TStopCounter::Test, &stop));
  EXPECT_EQ(both.GainOutcome, moStopped);
  EXPECT_EQ(both.BPMOutcome, moStopped);
  EXPECT_EQ(stop.Calls, 50);

  EXPECT_FALSE(MeasureNormalizeGainAndBPM(dir.File("none.flac"), ntLoudness, -23, both, nullptr, nullptr));
  EXPECT_EQ(both.GainOutcome, moFailed);
  EXPECT_EQ(both.BPMOutcome, moFailed);
}

}  // namespace

}  // namespace kv_bpm_test
