#include "audio/audio_trackscan.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "platform/sound/sound_stream.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

// 441 Hz at 44.1 kHz has a zero crossing every 50 frames, so a tone that
// starts after a silence of a multiple of 50 frames starts at zero and the
// rise to the threshold can be pinned to the sample.
constexpr double kToneHz = 441;
constexpr double kThreshold = 0.01;    // silence, both ends
constexpr double kMixThreshold = 0.25;
constexpr int kFrameBytes = 8;         // stereo float

/// 1.0 s silence, 8.0 s tone at 0.5, 1.5 s silence: 10.5 s.
TTestAudio Framed() {
  TTestAudio a;
  a.Silence(1.0).Tone(8.0, kToneHz, 0.5).Silence(1.5);
  return a;
}

// The first loud sample is the left channel of frame 44101; the step back
// stops on the quiet sample before it, the right channel of frame 44100.
// Then 25 ms (1102 frames) of margin.
constexpr int64_t kFramedStartBytes = (44100 * 2 + 1) * 4 - 1102 * kFrameBytes;

TTrackScanner Scanner(double gainDb = 0, bool prescan = false) {
  return TTrackScanner(kThreshold, kThreshold, gainDb, kMixThreshold, prescan, 0, kMixThreshold);
}

QString FramedFile(const QString& ext) {
  const QString dir = SharedFixtureDir(QStringLiteral("trackscan"), QStringLiteral("2"), [](const QString& d) {
    const QString wav = d + QStringLiteral("/framed.wav");
    WriteWavFile(wav, Framed());
    ConvertWithFfmpeg(wav, d + QStringLiteral("/framed.flac"), {"-c:a", "flac"});
    ConvertWithFfmpeg(wav, d + QStringLiteral("/framed.mp3"), {"-c:a", "libmp3lame", "-b:a", "192k"});
  });
  return dir + QStringLiteral("/framed.") + ext;
}

TEST(TrackScanner, FindsBothSilencesToTheSampleInAWav) {
  TTrackScanner s = Scanner();
  const TTrackScanData d = s.Scan(FramedFile("wav"), {stSilence});
  EXPECT_TRUE(d.Opened());
  EXPECT_EQ(d.length_bytes, 463050 * kFrameBytes);
  EXPECT_DOUBLE_EQ(d.length_sec, 10.5);
  EXPECT_EQ(d.start_bytes, kFramedStartBytes);
  EXPECT_NEAR(d.start_sec, 0.975, 1e-4);
  // The tone's last frame (396899) is above the threshold.
  EXPECT_EQ(d.end_bytes, (463050 - 396900) * kFrameBytes);
  EXPECT_DOUBLE_EQ(d.end_sec, 1.5);
  EXPECT_EQ(d.DetectedMixPoint, -1) << "not asked";
  EXPECT_EQ(d.DetectedMixStartPoint, 0) << "not asked";
  EXPECT_EQ(d.PrescannedLength, d.length_bytes) << "a file under 2 MiB is pre-scanned";
}

TEST(TrackScanner, ScansEveryKindInOneCall) {
  // The mix start runs last, after the end searches left the stream near
  // the end: it must still count from the start.
  for (const char* ext : {"wav", "flac", "mp3"}) {
    const double tolSec = QByteArray(ext) == "mp3" ? 0.03 : 0.001;
    TTrackScanner s = Scanner();
    const TTrackScanData d = s.Scan(FramedFile(ext), {stSilence, stMix, stMixStart});
    EXPECT_NEAR(d.length_sec, 10.5, 0.06) << ext;
    EXPECT_NEAR(d.start_sec, 0.975, tolSec) << ext;
    EXPECT_NEAR(d.end_sec, 1.5 + (d.length_sec - 10.5), tolSec) << ext;
    EXPECT_NEAR(double(d.DetectedMixPoint), 1500 + (d.length_sec - 10.5) * 1000, tolSec * 1000 + 3) << ext;
    EXPECT_NEAR(double(d.DetectedMixStartPoint), 1000, tolSec * 1000 + 1) << ext;
  }
}

// Past 2 MiB there is no pre-scan: the length, and so the distance of the
// end from it, comes from the MP3's Info frame, which must count the
// encoder's padding off as a full read does.
TEST(TrackScanner, EndOfALargeMp3WithoutPrescanMatchesAFullRead) {
  const QString dir = SharedFixtureDir(QStringLiteral("trackscan_large"), QStringLiteral("2"), [](const QString& d) {
    TTestAudio a;
    a.Silence(1.0).Tone(53.0, kToneHz, 0.5).Silence(2.0);
    const QString wav = d + QStringLiteral("/large.wav");
    WriteWavFile(wav, a);
    ConvertWithFfmpeg(wav, d + QStringLiteral("/cbr320.mp3"), {"-c:a", "libmp3lame", "-b:a", "320k"});
    QFile::remove(wav);
  });
  const QString path = dir + QStringLiteral("/cbr320.mp3");
  ASSERT_GT(QFileInfo(path).size(), TTrackScanner::kPrescanMaxFileBytes);
  TTrackScanner plain = Scanner();
  const TTrackScanData d = plain.Scan(path, {stSilence, stMix});
  ASSERT_TRUE(d.Opened());
  EXPECT_EQ(d.PrescannedLength, -1);
  TTrackScanner prescanned = Scanner(0, true);
  const TTrackScanData ref = prescanned.Scan(path, {stSilence, stMix});
  EXPECT_EQ(d.length_bytes, ref.length_bytes);
  EXPECT_EQ(d.end_bytes, ref.end_bytes);
  EXPECT_EQ(d.DetectedMixPoint, ref.DetectedMixPoint);
  EXPECT_NEAR(d.length_sec, 56.0, 1.0 / 44100);
  EXPECT_NEAR(d.end_sec, 2.0, 0.001);
}

TEST(TrackScanner, GivenPointsAreKeptAndTheEndBecomesADistance) {
  TTrackScanner s = Scanner();
  s.SetStartSec(0.5);
  s.SetEndSec(5.0);  // inside the tone
  const TTrackScanData d = s.Scan(FramedFile("wav"), {stSilence, stMix});
  EXPECT_DOUBLE_EQ(d.start_sec, 0.5);
  EXPECT_EQ(d.start_bytes, -1);
  EXPECT_DOUBLE_EQ(d.end_sec, 5.5);
  EXPECT_EQ(d.end_bytes, -1);
  // The mix point is searched before the given end only: the tone is loud right up to it.
  EXPECT_NEAR(double(d.DetectedMixPoint), 5500, 3);
}

TEST(TrackScanner, EdgeFiles) {
  TTestDir dir;
  struct TCase {
    const char* Name;
    TTestAudio Audio;
    double StartSec, EndSec;  // expected
    int64_t StartBytes;       // expected, -2 = not checked
  };
  TTestAudio silence, early, shortSound;
  silence.Silence(3.0);
  early.Silence(450.0 / 44100).Tone(2.0, kToneHz, 0.5).Silence(0.5);
  // The sound lies before the last whole block counted from the end.
  shortSound.Silence(0.1).Tone(0.3, kToneHz, 0.5).Silence(2.6);
  const TCase cases[] = {
      // Pure silence: the start lies 25 ms before the end, and the end search stops there.
      {"silence", silence, 3.0 - 0.025, 0.0, -2},
      // Loud within 25 ms of the start: the margin is half the quiet part
      // (up to the right channel of frame 450).
      {"early", early, 225.25 / 44100, 0.5, (450 * 2 + 1) * 4 / 2},
      {"short sound", shortSound, ((4410 * 2 + 1) * 4 - 1102 * kFrameBytes) / (8.0 * 44100), 2.6, -2},
  };
  for (const TCase& c : cases) {
    const QString path = dir.File(QString::fromLatin1(c.Name) + ".wav");
    WriteWavFile(path, c.Audio);
    TTrackScanner s = Scanner();
    const TTrackScanData d = s.Scan(path, {stSilence});
    EXPECT_NEAR(d.start_sec, c.StartSec, 1e-4) << c.Name;
    EXPECT_NEAR(d.end_sec, c.EndSec, 1e-4) << c.Name;
    if (c.StartBytes != -2) {
      EXPECT_EQ(d.start_bytes, c.StartBytes) << c.Name;
    }
  }
}

TEST(TrackScanner, ConvertsAGivenEndWithoutScanning) {
  TTestDir dir;
  TTestAudio a;
  a.Rate = 8000;
  a.Channels = 1;
  a.Tone(180.0, 400, 0.5);
  const QString path = dir.File("long.wav");
  WriteWavFile(path, a, weUInt8);
  TTrackScanner s = Scanner();
  s.SetEndSec(170.0);
  const TTrackScanData d = s.Scan(path, {});
  EXPECT_DOUBLE_EQ(d.end_sec, 10.0);
  EXPECT_EQ(d.end_bytes, -1);
  EXPECT_DOUBLE_EQ(d.start_sec, 0.0);
}

TEST(TrackScanner, MixPointStopsAtTheSixtySecondLimit) {
  TTestDir dir;
  struct TCase {
    double Seconds;
    int64_t MixMs;
  };
  for (const TCase c : {TCase{70.0, 60000}, TCase{20.0, 20000}}) {
    TTestAudio a;
    a.Rate = 8000;
    a.Channels = 1;
    a.Tone(c.Seconds, 400, 0.5);
    const QString path = dir.File(QStringLiteral("loud%1.wav").arg(c.Seconds));
    WriteWavFile(path, a);
    // No sample reaches 0.9: the point is the limit (or the file start).
    TTrackScanner s(kThreshold, kThreshold, 0, 0.9, false, 0, 0.9);
    EXPECT_EQ(s.Scan(path, {stMix}).DetectedMixPoint, c.MixMs) << c.Seconds;
  }
}

TEST(TrackScanner, GainIsClampedToFiftyDecibels) {
  // A tone at 0.001 is above 0.5 only with more than +54 dB.
  TTestDir dir;
  TTestAudio a;
  a.Silence(0.5).Tone(2.0, kToneHz, 0.001);
  const QString path = dir.File("quiet.wav");
  WriteWavFile(path, a);
  struct TCase {
    double ReplayGain, Level, LaterLevel;
    bool Loud;
  };
  const TCase cases[] = {{40, 20, 0, false}, {40, 10, 0, false}, {40, 10, 10, true}, {0, 0, 0, false}};
  for (const TCase& c : cases) {
    TTrackScanner s(kThreshold, kThreshold, c.ReplayGain, 0.5, false, c.Level, 0.5);
    s.SetLevel(c.LaterLevel);
    const int64_t mixStart = s.Scan(path, {stMixStart}).DetectedMixStartPoint;
    const int64_t expected = c.Loud ? 500 : 2500;  // the tone's start, or nothing loud at all
    EXPECT_NEAR(double(mixStart), double(expected), 2) << c.ReplayGain << "+" << c.Level << "+" << c.LaterLevel;
  }
}

TEST(TrackScanner, PrescansFilesUpToTwoMebibytes) {
  TTestDir dir;
  // Mono 8-bit: one byte a frame, so any file size can be made.
  auto make = [&](const QString& name, int64_t fileBytes) {
    TTestAudio probe;
    probe.Rate = 8000;
    probe.Channels = 1;
    probe.Tone(0.1, 400, 0.5);
    const QString path = dir.File(name);
    WriteWavFile(path, probe, weUInt8);
    const int64_t header = QFileInfo(path).size() - probe.Frames();
    TTestAudio a = probe;
    a.Samples.clear();
    a.Tone(double(fileBytes - header) / a.Rate, 400, 0.5);
    WriteWavFile(path, a, weUInt8);
    EXPECT_EQ(QFileInfo(path).size(), fileBytes);
    return path;
  };
  const QString atLimit = make("at.wav", 2097152);
  const QString over = make("over.wav", 2097153);
  struct TCase {
    QString Path;
    bool Prescan, Expected;
  };
  for (const TCase& c : {TCase{atLimit, false, true}, TCase{over, false, false}, TCase{over, true, true}}) {
    TTrackScanner s = Scanner(0, c.Prescan);
    const TTrackScanData d = s.Scan(c.Path, {});
    EXPECT_EQ(d.PrescannedLength, c.Expected ? d.length_bytes : -1) << c.Path.toStdString() << c.Prescan;
    EXPECT_GT(d.length_bytes, 0);
  }
}

TEST(TrackScanner, ScansTheCallersChannelAndLeavesItOpen) {
  const QString path = FramedFile("wav");
  const THSound chan = SoundStreamCreateFile(path, 0, 0, kSoundStreamDecode | kSoundSampleFloat);
  ASSERT_NE(chan, 0u);
  ASSERT_TRUE(SoundChannelSetPosition(chan, 300000 * kFrameBytes));  // anywhere but the start
  TTrackScanner s = Scanner();
  s.SetChannel(chan);
  for (int round = 0; round < 2; ++round) {
    const TTrackScanData d = s.Scan(path, {stSilence, stMixStart});
    EXPECT_EQ(d.start_bytes, kFramedStartBytes) << round;
    EXPECT_DOUBLE_EQ(d.end_sec, 1.5) << round;
    EXPECT_EQ(d.DetectedMixStartPoint, 1000) << round;
  }
  EXPECT_EQ(SoundChannelGetLength(chan), 463050 * kFrameBytes);
  EXPECT_TRUE(SoundStreamFree(chan)) << "still open after the scans";
}

TEST(TrackScanner, AFileThatCannotBeOpenedSaysSo) {
  TTestDir dir;
  const QString garbage = dir.Write("noise.mp3", QByteArray(5000, '\x11'));
  struct TCase {
    QString Path;
    int32_t Error;
  };
  for (const TCase& c : {TCase{dir.File("missing.wav"), seFileOpen}, TCase{garbage, seFileFormat}}) {
    TTrackScanner s = Scanner();
    s.SetStartSec(2.0);
    s.SetEndSec(170.0);
    const TTrackScanData d = s.Scan(c.Path, {stSilence, stMix, stMixStart});
    EXPECT_FALSE(d.Opened()) << c.Path.toStdString();
    EXPECT_EQ(d.OpenError, c.Error) << c.Path.toStdString();
    EXPECT_EQ(d.length_bytes, 0);
    EXPECT_DOUBLE_EQ(d.start_sec, 2.0) << "a given start stays";
    EXPECT_DOUBLE_EQ(d.end_sec, 0.0) << "no distance from an unknown end";
    EXPECT_EQ(d.DetectedMixPoint, -1);
    EXPECT_EQ(d.DetectedMixStartPoint, 0);
  }
}

TEST(TrackScanner, AStopTestEndsEverySearchBeforeItsNextBlock) {
  TTestDir dir;
  TTestAudio a;
  a.Silence(12.0).Tone(0.5, kToneHz, 0.5);  // a long quiet start: many blocks to read
  WriteWavFile(dir.File("quiet.wav"), a);
  int asked = 0, askedAfterStop = 0;
  int stopAt = 1000000;
  TTrackScanner s = Scanner();
  s.SetStopTest([&] {
    ++asked;
    if (asked > stopAt) ++askedAfterStop;
    return asked >= stopAt;
  });
  (void)s.Scan(dir.File("quiet.wav"), {stSilence, stMix});
  const int full = asked;
  ASSERT_GT(full, 10) << "the start search reads block after block";

  asked = 0;
  stopAt = 3;
  (void)s.Scan(dir.File("quiet.wav"), {stSilence, stMix});
  EXPECT_LE(askedAfterStop, 2) << "the end and mix searches only ask once more each";
  EXPECT_LT(asked, full);
}

}  // namespace
