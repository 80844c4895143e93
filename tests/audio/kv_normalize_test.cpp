#include "audio/kv_normalize.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "audio/kv_bpm.h"
#include "measure_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace kv_normalize_test {

namespace {

/// Counts the stop test's calls and asks to stop at call StopAt (0 = never).
struct TStopCounter {
  int Calls = 0;
  int StopAt = 0;
  static bool Test(void* arg) {
    auto* s = static_cast<TStopCounter*>(arg);
    return ++s->Calls == s->StopAt;
  }
};

/// A stereo sine at the peak amplitude, 48 kHz.
TTestAudio Tone(double seconds, double amplitude, double hz = 997) {
  TTestAudio a;
  a.Rate = 48000;
  a.Tone(seconds, hz, amplitude);
  return a;
}

class LoudnessTest : public ::testing::Test {
protected:
  void TearDown() override { SetPreventClipping(false); }
  QString Wav(const QString& name, const TTestAudio& a, TWavEncoding enc = weFloat32) {
    const QString f = FDir.File(name);
    WriteWavFile(f, a, enc);
    return f;
  }
  TTestDir FDir;
};

TEST_F(LoudnessTest, TonesAndPinkNoiseReadTheirKnownLoudness) {
  struct TCase {
    const char* Name;
    TTestAudio Audio;
    double Known;  // LUFS
  };
  // A stereo sine near 1 kHz reads its peak level in LUFS; pink noise reads
  // what the K-weighting written out in the test gives.
  const TTestAudio pink = PinkNoise(20, 48000, -24);
  const TCase cases[] = {
      {"tone -20", Tone(10, 0.1), -20.0},
      {"tone -6", Tone(10, std::pow(10.0, -6.0 / 20)), -6.0},
      {"tone -40", Tone(10, 0.01), -40.0},
      {"pink", pink, KWeightedLoudness(pink)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString wav = Wav(QString::fromLatin1(c.Name) + ".wav", c.Audio);
    const QString flac = FDir.File(QString::fromLatin1(c.Name) + ".flac");
    ConvertWithFfmpeg(wav, flac, {"-c:a", "flac", "-sample_fmt", "s32"});
    for (const QString& f : {wav, flac}) {
      SCOPED_TRACE(f.toStdString());
      double gain = 99;
      TMeasureOutcome outcome = moFailed;
      ASSERT_TRUE(MeasureLoudnessGain(f, gain, nullptr, nullptr, -23, &outcome));
      EXPECT_EQ(outcome, moOK);
      const double lufs = -23 - gain;
      EXPECT_NEAR(lufs, c.Known, 0.1);
      if (kFfmpegToolRuns) {
        EXPECT_NEAR(lufs, FfmpegIntegratedLoudness(f), 0.1) << "ffmpeg's ebur128 filter";
      }
    }
  }
}

TEST_F(LoudnessTest, GainAimsAtTheTargetAndPreventClippingLimitsIt) {
  // -20 LUFS with one sample at 0.9: +6 dB toward -14 would clip it.
  TTestAudio a = Tone(10, 0.1);
  a.Samples[1001] = 0.9f;
  const QString f = Wav("spike.wav", a);
  double gain = 0;
  ASSERT_TRUE(MeasureNormalizeGain(f, ntLoudness, gain, nullptr, nullptr, -14));
  EXPECT_NEAR(gain, 6.0, 0.1);
  SetPreventClipping(true);
  ASSERT_TRUE(MeasureNormalizeGain(f, ntLoudness, gain, nullptr, nullptr, -14));
  EXPECT_NEAR(gain, 0.915, 0.001);
  // The spike lies in the first block: the peak is kept over the whole file.
  EXPECT_LT(std::pow(10.0, gain / 20) * 0.9, 1.0 + 1e-6);
  // A gain that does not clip stays as it is.
  ASSERT_TRUE(MeasureNormalizeGain(f, ntLoudness, gain, nullptr, nullptr, -23));
  EXPECT_NEAR(gain, -3.0, 0.1);
}

TEST_F(LoudnessTest, PeakGainAndUnknownType) {
  TTestAudio a;
  a.Tone(5, 441, 0.5);  // 441 Hz at 44.1 kHz has a sample on the crest
  const QString f = Wav("half.wav", a);
  double gain = 0;
  ASSERT_TRUE(MeasureNormalizeGain(f, ntPeak, gain, nullptr, nullptr, -1));
  EXPECT_NEAR(gain, 5.0206, 0.0001);
  gain = 42;
  TMeasureOutcome outcome = moOK;
  EXPECT_FALSE(MeasureNormalizeGain(f, 2, gain, nullptr, nullptr, -1, &outcome));
  EXPECT_EQ(outcome, moFailed);
  EXPECT_EQ(gain, 42);
}

TEST_F(LoudnessTest, SilenceGivesNoGainNotAnInfiniteOne) {
  TTestAudio silence;
  silence.Silence(5);
  TTestAudio belowGate = Tone(5, 0.0001);  // -80 LUFS, under the absolute gate
  const QString files[] = {Wav("silence.wav", silence, wePcm16), Wav("quiet.wav", belowGate)};
  for (const QString& f : files) {
    SCOPED_TRACE(f.toStdString());
    double gain = 42;
    TMeasureOutcome outcome = moOK;
    EXPECT_FALSE(MeasureNormalizeGain(f, ntLoudness, gain, nullptr, nullptr, -23, &outcome));
    EXPECT_EQ(outcome, moNoGain);
    EXPECT_EQ(gain, 42);
  }
  double gain = 42;
  TMeasureOutcome outcome = moOK;
  EXPECT_FALSE(MeasurePeakGain(files[0], gain, nullptr, nullptr, -1, &outcome));
  EXPECT_EQ(outcome, moNoGain);
  EXPECT_EQ(gain, 42);
  // The quiet tone still has a peak.
  EXPECT_TRUE(MeasurePeakGain(files[1], gain, nullptr, nullptr, -1));
  EXPECT_NEAR(gain, 79, 0.01);
}

TEST_F(LoudnessTest, TheStopTestIsAskedAfterEveryBlockAndAStopIsNoResult) {
  // 10 s of stereo 48 kHz: 480000 frames in blocks of 16384, 30 blocks.
  const QString f = Wav("tone.wav", Tone(10, 0.1));
  for (uint8_t type : {uint8_t(ntLoudness), uint8_t(ntPeak)}) {
    SCOPED_TRACE(int(type));
    TStopCounter never;
    double gain = 0;
    EXPECT_TRUE(MeasureNormalizeGain(f, type, gain, &TStopCounter::Test, &never, -23));
    EXPECT_EQ(never.Calls, 30);
    for (int at : {1, 15, 30}) {
      TStopCounter stop{0, at};
      gain = 42;
      TMeasureOutcome outcome = moOK;
      EXPECT_FALSE(MeasureNormalizeGain(f, type, gain, &TStopCounter::Test, &stop, -23, &outcome)) << at;
      EXPECT_EQ(outcome, moStopped);
      EXPECT_EQ(stop.Calls, at);
      EXPECT_EQ(gain, 42);
    }
  }
}

TEST_F(LoudnessTest, MissingDamagedAndTruncatedFiles) {
  double gain = 42;
  TMeasureOutcome outcome = moOK;
  EXPECT_FALSE(MeasureLoudnessGain(FDir.File("missing.wav"), gain, nullptr, nullptr, -23, &outcome));
  EXPECT_EQ(outcome, moFailed);
  EXPECT_FALSE(MeasureLoudnessGain(FDir.Write("text.mp3", QByteArray(5000, 'x')), gain, nullptr, nullptr, -23));
  EXPECT_EQ(gain, 42);

  // A file cut short measures what decodes of it: the same tone, the same loudness.
  const QString wav = Wav("long.wav", Tone(30, 0.1), wePcm16);
  for (const char* ext : {"mp3", "flac"}) {
    SCOPED_TRACE(ext);
    const QString full = FDir.File(QStringLiteral("long.") + ext);
    ConvertWithFfmpeg(wav, full, QStringLiteral("mp3") == QLatin1String(ext) ? QStringList{"-c:a", "libmp3lame", "-b:a", "192k"}
                                                                              : QStringList{"-c:a", "flac"});
    double fullGain = 0;
    ASSERT_TRUE(MeasureLoudnessGain(full, fullGain, nullptr, nullptr, -23));
    QFile file(full);
    ASSERT_TRUE(file.resize(file.size() * 4 / 10));
    ASSERT_TRUE(MeasureLoudnessGain(full, gain, nullptr, nullptr, -23, &outcome));
    EXPECT_NEAR(gain, fullGain, 0.05);
    // A file cut inside its header has nothing to measure.
    ASSERT_TRUE(file.resize(40));
    EXPECT_FALSE(MeasureLoudnessGain(full, gain, nullptr, nullptr, -23, &outcome));
    EXPECT_EQ(outcome, moFailed);
  }
}

}  // namespace

}  // namespace kv_normalize_test
