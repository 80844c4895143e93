#include "clipsmith/peak_read.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "blendry/thrd_trackread.h"
#include "clipsmith/TrackReadThrd.h"
#include "platform/sound/sound_stream.h"
#include "support/awkward_audio.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace peak_read_test {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PeakReduce, GroupsOfEightFromTheBlockStart) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    int64_t bins;
    std::vector<int16_t> peaks;  // the bins after the block
    int64_t filled;
    float max;
    bool goesOn;
  };
  auto rep = [](std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> v;
    for (auto [n, x] : runs) v.insert(v.end(), size_t(n), x);
    return v;
  };
  // Thirteen groups, so that every road of the reduction gets some: group
  // k has NaN at float k % 8 and +-(k + 1) / 16 at (k + 3) % 8; groups 9
  // and 10 go past full scale.
  std::vector<float> mixed(13 * 8, 0.0f);
  std::vector<int16_t> mixedPeaks;
  for (int k = 0; k < 13; ++k) {
    mixed[size_t(8 * k + k % 8)] = kNaN;
    mixed[size_t(8 * k + (k + 3) % 8)] = (k % 2 ? -1.0f : 1.0f) * float(k + 1) / 16;
    mixedPeaks.push_back(int16_t((k + 1) * 1024));
  }
  mixed[8 * 9 + 1] = 2.0f;
  mixed[8 * 10 + 6] = -kInf;
  mixedPeaks[9] = mixedPeaks[10] = 32767;
  const Case cases[] = {
      {"every road at once", mixed, 13, mixedPeaks, 13, kInf, true},
      {"two groups", rep({{8, 0.5f}, {8, -0.25f}}), 4, {8192, 4096, 0, 0}, 2, 0.5f, true},
      {"a short tail feeds the maximum only", rep({{8, 0.25f}, {7, 0.9f}}), 4, {4096, 0, 0, 0}, 1, 0.9f, true},
      {"a group closing with the bins full ends the read", rep({{8, 0.1f}, {8, 0.2f}, {8, 0.7f}}), 2,
       {1638, 3276}, 2, 0.7f, false},
      {"the 16-bit range, infinity and NaN", {2.f, 0, 0, 0, 0, 0, 0, 0, -kInf, 0, 0, 0, 0, 0, 0, 0,
                                              kNaN, 0.25f, 0, 0, 0, 0, 0, 0},
       3, {32767, 32767, 4096}, 3, kInf, true},
      // Runs of four groups take another road than single groups.
      {"four groups at a time, NaN in either half",
       {0.25f, 0, 0, kNaN, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.5f, 0, kNaN, 2.f, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, -kInf, 0.125f, 0, 0, 0, 0, 0, 0, 0},
       5, {4096, 8192, 32767, 32767, 2048}, 5, kInf, true},
      {"the bins fill after four groups", rep({{8, 0.1f}, {8, 0.2f}, {8, 0.3f}, {8, 0.4f}, {8, 0.5f}, {8, 0.6f}, {8, 0.9f}}),
       5, {1638, 3276, 4915, 6553, 8192}, 5, 0.6f, false},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> out(size_t(c.bins), 0);
    TPeakSink sink{out.data(), c.bins};
    EXPECT_EQ(ReducePeakBlock(c.samples.data(), int64_t(c.samples.size()), sink), c.goesOn) << c.name;
    EXPECT_EQ(out, c.peaks) << c.name;
    EXPECT_EQ(sink.Filled, c.filled) << c.name;
    EXPECT_EQ(sink.Max, c.max) << c.name;
  }
}

// Stereo 44.1 kHz float: a square wave of amplitude a, so that every group of
// 8 floats peaks at exactly a.
TTestAudio Square(int64_t frames, float a) {
  TTestAudio audio;
  audio.Samples.resize(size_t(frames) * 2);
  for (int64_t f = 0; f < frames; ++f) {
    const float v = (f / 50) % 2 ? -a : a;
    audio.Samples[size_t(2 * f)] = v;
    audio.Samples[size_t(2 * f + 1)] = v;
  }
  return audio;
}

class PeakReadTest : public ::testing::Test {
protected:
  // Readers of a cancelled read end in the background; none may outlive the test.
  void TearDown() override { EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(10))); }

  TTestDir dir;
  QString Wav(const QString& name, const TTestAudio& audio) {
    const QString path = dir.File(name);
    WriteWavFile(path, audio, weFloat32);
    return path;
  }

  // One Clipsmith read to its join.
  TPeakReadResult ReadClipsmith(const QString& file) {
    clipsmith::TTrackReads reads;
    int joins = 0;
    TPeakReadResult got;
    reads.OnPeaksReady = [&](TPeakReadResult&& r) {
      ++joins;
      got = std::move(r);
    };
    reads.StartWaveformRead(file);
    EXPECT_TRUE(QTest::qWaitFor([&] { return joins > 0; }, 20000));
    EXPECT_EQ(joins, 1);
    return got;
  }
  std::vector<TPeakReadResult> ReadBlendry(const QStringList& files) {
    blendry::TLaneReads reads;
    int joins = 0;
    std::vector<TPeakReadResult> got;
    reads.OnLanesReady = [&](std::vector<TPeakReadResult>&& r) {
      ++joins;
      got = std::move(r);
    };
    reads.StartRead(files);
    EXPECT_TRUE(QTest::qWaitFor([&] { return joins > 0; }, 20000));
    EXPECT_EQ(joins, 1);
    return got;
  }
};


// The shared array is not zero-filled when it is made: what a reader did
// not write must come back 0 even from memory that held other peaks.
TEST(PeakReadSet, WhatNoReaderWroteComesBackZero) {
  constexpr int64_t kBins = 3000;
  for (int round = 0; round < 3; ++round) {
    {
      // Freed just before the set's array of the same size is made, so
      // that the allocator hands its bytes out again.
      const TFileData stale(size_t(4 * kBins), int16_t(0x5555));
      ASSERT_EQ(stale[0], 0x5555);
    }
    TPeakReadSet set(1, 4, nullptr, [](uint64_t) {});
    int64_t bins = 0;
    int16_t* s0 = set.SharedSlice(0, kBins, bins);
    ASSERT_NE(s0, nullptr);
    ASSERT_EQ(bins, kBins);
    std::fill(s0, s0 + kBins, int16_t(7));  // a reader that wrote its whole part
    set.SliceSettled(0);
    // A reader that ended after three peaks, as a reader ends.
    TPeakSink sink{set.SharedSlice(1, kBins + 5, bins), 0};
    ASSERT_EQ(bins, kBins) << "the first reader's bins";
    sink.Bins = bins;
    std::fill(sink.Out, sink.Out + 3, int16_t(9));
    sink.Filled = 3;
    ZeroUnfilledPeaks(sink);
    set.SliceSettled(1);
    // Parts 2 and 3 never asked (their readers could not open the file).
    const TFileData got = set.TakeShared();
    ASSERT_EQ(got.size(), size_t(4 * kBins));
    for (int64_t i = 0; i < 4 * kBins; ++i) {
      const int16_t want = i < kBins ? 7 : i < kBins + 3 ? 9 : 0;
      ASSERT_EQ(got[size_t(i)], want) << "round " << round << ", peak " << i;
    }
  }
}
// Both ways of splitting the file give the same peaks of a square wave.
TEST_F(PeakReadTest, SquareWaveGivesHalfScalePeaksBothWays) {
  constexpr int64_t kFrames = 352752;  // 8 s; len / 128 = 22047
  const QString file = Wav(QStringLiteral("square.wav"), Square(kFrames, 0.5f));
  const int64_t len = kFrames * 8;

  const TPeakReadResult c = ReadClipsmith(file);
  EXPECT_EQ(c.FileLen, len);
  EXPECT_EQ(c.BytesInSecond, 352800);
  EXPECT_EQ(c.MaxFileData, 0.5f);
  ASSERT_EQ(c.FileData.size(), size_t(4 * (len / 128 + 1)));
  // Each part reads one bin past its end; the last part has nothing left.
  for (size_t i = 0; i + 1 < c.FileData.size(); ++i) ASSERT_EQ(c.FileData[i], 8192) << i;
  EXPECT_EQ(c.FileData.back(), 0);

  const std::vector<TPeakReadResult> b = ReadBlendry({file, dir.File(QStringLiteral("missing.wav"))});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].FileLen, len);
  EXPECT_EQ(b[0].BytesInSecond, 352800);
  EXPECT_EQ(b[0].MaxFileData, 0.5f);
  ASSERT_EQ(b[0].FileData.size(), size_t(len / 32 + 1));
  for (size_t i = 0; i + 1 < b[0].FileData.size(); ++i) ASSERT_EQ(b[0].FileData[i], 8192) << i;
  EXPECT_EQ(b[0].FileData.back(), 0);
  EXPECT_TRUE(b[1].FileData.empty()) << "a lane that does not open";
  EXPECT_EQ(b[1].FileLen, 0);
  EXPECT_EQ(b[1].BytesInSecond, 0);
}

TEST_F(PeakReadTest, BurstInTheThirdQuarterLandsAtItsPeak) {
  constexpr int64_t kFrames = 352752;
  TTestAudio audio = Square(kFrames, 0.25f);
  // 8 frames of 0.9 at frame 250000 (the third quarter starts at 176376).
  constexpr int64_t kBurst = 250000;
  for (int64_t f = kBurst; f < kBurst + 8; ++f) audio.Samples[size_t(2 * f)] = audio.Samples[size_t(2 * f + 1)] = 0.9f;
  const QString file = Wav(QStringLiteral("burst.wav"), audio);
  const TPeakReadResult r = ReadClipsmith(file);
  const int64_t n = r.FileData.size() / 4;
  // The part starts at Round(len x 0.5) bytes, float kFrames; 8 floats a peak.
  const int64_t at = 2 * n + (2 * kBurst - kFrames) / 8;
  ASSERT_LT(at + 2, int64_t(r.FileData.size()));
  EXPECT_EQ(r.FileData[size_t(at - 1)], 4096);
  EXPECT_EQ(r.FileData[size_t(at)], 14745);
  EXPECT_EQ(r.FileData[size_t(at + 1)], 14745);
  EXPECT_EQ(r.FileData[size_t(at + 2)], 4096);
  EXPECT_EQ(r.MaxFileData, 0.9f);

  // An MP3 copy: the loudest peak within the pre-roll of where it belongs.
  const QString mp3 = dir.File(QStringLiteral("burst.mp3"));
  ConvertWithFfmpeg(file, mp3, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                QStringLiteral("192k")});
  const TPeakReadResult m = ReadClipsmith(mp3);
  ASSERT_FALSE(m.FileData.empty());
  const int64_t loudest = std::max_element(m.FileData.begin(), m.FileData.end()) - m.FileData.begin();
  const int64_t mn = m.FileData.size() / 4;
  const int64_t expected = 2 * mn + (2 * kBurst - kFrames) / 8;
  EXPECT_NEAR(double(loudest), double(expected), 0.1 * 44100 * 2 / 8) << "peaks per 0.1 s";
}

TEST_F(PeakReadTest, EmptyAndUnopenableFiles) {
  const QString empty = Wav(QStringLiteral("empty.wav"), TTestAudio{});
  const QString broken = dir.Write(QStringLiteral("broken.wav"), QByteArray());

  const TPeakReadResult c = ReadClipsmith(empty);
  EXPECT_EQ(c.FileData, TFileData(4, 0)) << "one bin of 0 per part";
  EXPECT_EQ(c.FileLen, 1);
  EXPECT_EQ(c.MaxFileData, 1);

  const TPeakReadResult u = ReadClipsmith(broken);
  EXPECT_TRUE(u.FileData.empty());
  EXPECT_EQ(u.FileLen, 0);
  EXPECT_EQ(u.BytesInSecond, 0);

  const std::vector<TPeakReadResult> b = ReadBlendry({empty});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].FileData, TFileData(1, 0));
  EXPECT_EQ(b[0].FileLen, 1);
  EXPECT_EQ(b[0].MaxFileData, 1);
}

TEST_F(PeakReadTest, BinsRoundHalvesToEven) {
  // len / 128 is 100.5 and 101.5: half to even gives 100 and 102 bins + 1.
  struct Case {
    int64_t frames;
    size_t peaks;
  };
  for (const Case& c : {Case{1608, 4 * 101}, Case{1624, 4 * 103}}) {
    const TPeakReadResult r = ReadClipsmith(Wav(QStringLiteral("r%1.wav").arg(c.frames), Square(c.frames, 0.5f)));
    EXPECT_EQ(r.FileData.size(), c.peaks) << c.frames;
  }
}

TEST_F(PeakReadTest, OnlyTheCurrentReadIsJoined) {
  const QString longFile = Wav(QStringLiteral("long.wav"), Square(352752, 0.5f));
  const QString shortFile = Wav(QStringLiteral("short.wav"), Square(1608, 0.25f));

  clipsmith::TTrackReads reads;
  std::vector<TPeakReadResult> joined;
  reads.OnPeaksReady = [&](TPeakReadResult&& r) { joined.push_back(std::move(r)); };
  reads.StartWaveformRead(longFile);
  reads.Stop();
  EXPECT_TRUE(reads.WaitForReaders(10000));
  QTest::qWait(50);
  EXPECT_TRUE(joined.empty()) << "a terminated read sends nothing";

  reads.StartWaveformRead(longFile);
  reads.StartWaveformRead(shortFile);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !joined.empty(); }, 20000));
  EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(10)));
  QTest::qWait(50);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].FileData.size(), 404u) << "the second file's peaks";
  EXPECT_EQ(joined[0].MaxFileData, 0.25f);

  blendry::TLaneReads lanes;
  std::vector<std::vector<TPeakReadResult>> sets;
  lanes.OnLanesReady = [&](std::vector<TPeakReadResult>&& r) { sets.push_back(std::move(r)); };
  lanes.StartRead({longFile});
  lanes.StartRead({shortFile, shortFile});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sets.empty(); }, 20000));
  EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(10)));
  QTest::qWait(50);
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].size(), 2u) << "the second set's lanes";
  EXPECT_EQ(sets[0][1].MaxFileData, 0.25f);
}

// Uniform noise, so that any shift of a group boundary changes the peaks.
TTestAudio Noise(int channels, int64_t frames) {
  TTestAudio audio;
  audio.Channels = channels;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  audio.Samples.resize(size_t(frames * channels));
  for (float& v : audio.Samples) v = value(random);
  return audio;
}

struct TRefPeaks {
  TFileData Peaks;
  float Max = 0;
};

// The peaks worked out the long way, one read of a whole block at a time:
// blocks of blockFloats from float `from`, each grouped from its own start,
// until the bins are full, the samples end or more than limitBytes are read.
TRefPeaks RefRead(const std::vector<float>& s, int64_t from, int64_t blockFloats, int64_t bins,
                  double limitBytes = 1e18) {
  TRefPeaks r;
  r.Peaks.assign(size_t(bins), 0);
  int64_t filled = 0;
  double total = 0;
  for (int64_t pos = from; pos < int64_t(s.size()) && total <= limitBytes;) {
    const int64_t n = std::min<int64_t>(blockFloats, int64_t(s.size()) - pos);
    int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
      float peak = 0;
      for (int j = 0; j < 8; ++j) peak = std::max(peak, std::fabs(s[size_t(pos + k + j)]));
      r.Max = std::max(r.Max, peak);
      if (filled == bins) return r;
      r.Peaks[size_t(filled++)] = int16_t(std::min(32767.0, std::trunc(double(peak) * 16384)));
    }
    for (; k < n; ++k) r.Max = std::max(r.Max, std::fabs(s[size_t(pos + k)]));
    pos += n;
    total += double(n) * 4;
  }
  return r;
}

// A block larger than the buffer is read in pieces; its peaks stay those of
// one read of the whole block, tail and all.
TEST_F(PeakReadTest, BlocksReadInPiecesGiveTheBlocksPeaks) {
  struct Case {
    int channels;
    int64_t blockBytes;
    int64_t bufferFloats;
    int64_t bins;  // 0: as many as the file has groups, and one more
  };
  const Case cases[] = {
      {2, 1000, 20, 0},     // 250 floats a block: pieces of 16, a tail of 2
      {1, 4004, 100, 0},    // 1001 floats: pieces of 96, a tail of 1
      {6, 1000, 60, 0},     // 41 frames, 246 floats; pieces of 8 frames
      {2, 1000, 65536, 0},  // the buffer holds the block
      {2, 1000, 3, 0},      // a buffer smaller than a group still reads a group
      {2, 3000, 44, 371},   // the bins fill in the middle of a piece
  };
  constexpr int64_t kFrames = 3001;
  for (const Case& c : cases) {
    const TTestAudio audio = Noise(c.channels, kFrames);
    const QString file = Wav(QStringLiteral("noise%1.wav").arg(c.channels), audio);
    const int64_t floats = kFrames * c.channels;
    const int64_t bins = c.bins > 0 ? c.bins : floats / 8 + 1;
    const int64_t blockFloats = std::max<int64_t>(c.blockBytes / 4, 8) / c.channels * c.channels;
    const TRefPeaks want = RefRead(audio.Samples, 0, blockFloats, bins);

    TPeakStream stream;
    int64_t len = -1;
    stream.H = OpenPeakStream(file, len);
    ASSERT_NE(stream.H, 0u);
    ASSERT_EQ(len, floats * 4);
    TFileData got(size_t(bins), 0);
    TPeakSink sink{got.data(), bins};
    TPeakBlockReader reader(stream.H, c.blockBytes, uint32_t(c.channels), c.bufferFloats);
    int64_t read = 0, blocks = 0;
    for (bool full = false; !full;) {
      const int64_t n = reader.ReadBlock(sink, full, [] { return false; });
      if (n <= 0) break;
      read += n;
      ++blocks;
    }
    const std::string name = std::to_string(c.channels) + " channels, buffer " + std::to_string(c.bufferFloats);
    EXPECT_EQ(got, want.Peaks) << name;
    EXPECT_EQ(sink.Max, want.Max) << name;
    if (c.bins == 0) {
      EXPECT_EQ(read, floats * 4) << name;
      EXPECT_EQ(blocks, (floats + blockFloats - 1) / blockFloats) << name;
    }
  }
}

// Both readers on noise, whose peaks show every block and part boundary:
// the four parts start on their exact frames after the pre-roll and each
// reads whole blocks past its end.
TEST_F(PeakReadTest, NoiseGivesTheBlockwisePeaksBothWays) {
  constexpr int64_t kFrames = 3 * 44100 + 123;  // a quarter of len is no whole frame
  const TTestAudio audio = Noise(2, kFrames);
  const QString file = Wav(QStringLiteral("noise.wav"), audio);
  const int64_t len = kFrames * 8;

  const TPeakReadResult c = ReadClipsmith(file);
  const int64_t bins = int64_t(std::nearbyint(double(len) / 4 * 0.25 / 8)) + 1;
  ASSERT_EQ(c.FileData.size(), size_t(4 * bins));
  // The block is bins bytes, in whole frames.
  const int64_t blockFloats = bins / 4 / 2 * 2;
  ASSERT_NE(blockFloats % 8, 0) << "the blocks end in a tail";
  float max = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t start = int64_t(std::nearbyint(double(len) * i / 4));
    const int64_t pre = std::min<int64_t>(4410 * 8, start);
    const int64_t from = ((start - pre) / 8 * 8 + pre) / 4;
    const TRefPeaks part = RefRead(audio.Samples, from, blockFloats, bins, double(len) * 0.25);
    const TFileData got(c.FileData.begin() + i * bins, c.FileData.begin() + (i + 1) * bins);
    EXPECT_EQ(got, part.Peaks) << "part " << i;
    max = std::max(max, part.Max);
  }
  EXPECT_EQ(c.MaxFileData, max);

  const std::vector<TPeakReadResult> b = ReadBlendry({file});
  ASSERT_EQ(b.size(), 1u);
  const TRefPeaks lane = RefRead(audio.Samples, 0, len / 4, int64_t(std::nearbyint(double(len) / 32)) + 1);
  EXPECT_EQ(b[0].FileData, lane.Peaks);
  EXPECT_EQ(b[0].MaxFileData, lane.Max);
}

// A VBR MP3 without a Xing frame estimates its length seconds short; both
// readers count it, so the lanes reach its end: the length and every peak,
// the last seconds' included, are those of a full decode.
TEST_F(PeakReadTest, BothReadersCountALengthTheFileOnlyEstimates) {
  const QString file = EstimatedLengthMp3();
  std::vector<float> all;
  {
    TPeakStream s;
    s.H = SoundStreamCreateFile(file, 0, 0, kPeakReadStreamFlags);
    ASSERT_NE(s.H, 0u);
    all = ReadAllSamples(s.H);
  }
  const int64_t len = kEstimatedLengthMp3Bytes;
  ASSERT_EQ(int64_t(all.size()) * 4, len);
  // The last 5 s are the quiet tone, 0.3 x 16384 at its crests: their
  // peaks average 2/pi of that.
  const auto tailIsHeard = [](const TFileData& peaks, int64_t lastBins) {
    double sum = 0;
    for (auto p = peaks.end() - lastBins; p != peaks.end() - 1; ++p) sum += *p;
    return sum / double(lastBins - 1) > 2500;
  };
  constexpr int64_t kTailBins = 5 * 44100 * 2 / 8;

  const std::vector<TPeakReadResult> b = ReadBlendry({file});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].FileLen, len);
  EXPECT_TRUE(b[0].LengthCounted);
  const TRefPeaks lane = RefRead(all, 0, kPeakReadMaxBlock / 4, int64_t(std::nearbyint(double(len) / 32)) + 1);
  EXPECT_EQ(b[0].FileData, lane.Peaks);
  EXPECT_TRUE(tailIsHeard(b[0].FileData, kTailBins));

  const TPeakReadResult c = ReadClipsmith(file);
  EXPECT_EQ(c.FileLen, len);
  EXPECT_TRUE(c.LengthCounted);
  const int64_t bins = int64_t(std::nearbyint(double(len) / 4 * 0.25 / 8)) + 1;
  ASSERT_EQ(c.FileData.size(), size_t(4 * bins));
  const int64_t start = int64_t(std::nearbyint(double(len) * 0.75));
  const int64_t pre = std::min<int64_t>(4410 * 8, start);
  const int64_t from = ((start - pre) / 8 * 8 + pre) / 4;
  const TRefPeaks part = RefRead(all, from, bins / 4 / 2 * 2, bins, double(len) * 0.25);
  const TFileData last(c.FileData.end() - bins, c.FileData.end());
  EXPECT_EQ(last, part.Peaks) << "the last part";
  EXPECT_TRUE(tailIsHeard(c.FileData, kTailBins / 2));

  // A file that states its length is not counted.
  const QString wav = Wav(QStringLiteral("stated.wav"), Square(4410, 0.5f));
  EXPECT_FALSE(ReadBlendry({wav})[0].LengthCounted);
  EXPECT_FALSE(ReadClipsmith(wav).LengthCounted);
}

// Blendry's lanes are as long as the audio that decodes, whatever the
// file's headers state; a file no decoder opens gives a lane without one.
TEST_F(PeakReadTest, BlendrysLanesFollowTheDecodedAudio) {
  QStringList files;
  for (const TAwkwardFile& file : AwkwardSoundFiles()) files << file.Path;
  const std::vector<TPeakReadResult> lanes = ReadBlendry(files);
  ASSERT_EQ(lanes.size(), AwkwardSoundFiles().size());
  for (size_t i = 0; i < lanes.size(); ++i) {
    const TAwkwardFile& file = AwkwardSoundFiles()[i];
    SCOPED_TRACE(file.Name.toStdString());
    if (!file.Opens) {
      EXPECT_EQ(lanes[i].FileLen, 0);
      continue;
    }
    ASSERT_GT(lanes[i].BytesInSecond, 0);
    EXPECT_NEAR(double(lanes[i].FileLen) * 1000 / lanes[i].BytesInSecond, double(DecodedMs(file.Path)), 150);
    // The peaks cover the lane: one per 8 floats.
    EXPECT_NEAR(double(lanes[i].FileData.size()), double(lanes[i].FileLen) / 32, 2);
  }
}

// A cut MP3 whose Info frame still counts the whole file: the join ends
// where the audio does, whichever part that falls in, and keeps the
// header's figure beside it. Files that decode what they state, or
// nearly (Opus and WMA fall a few ms short), are left as they are.
TEST_F(PeakReadTest, ADamagedMp3EndsWhereItsAudioDoes) {
  const QString full = dir.File(QStringLiteral("full.mp3"));
  EncodeTestAudio(full, TTestAudio().Tone(20, 440, 0.5),
                  {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")});
  const QByteArray bytes = TTestDir::Read(full);
  const int64_t stated = ReadClipsmith(full).FileLen;
  ASSERT_NEAR(double(stated), 20.0 * 352800, 352800 * 0.1);
  for (const double cut : {0.1, 0.4, 0.7, 0.9}) {
    SCOPED_TRACE(cut);
    const QString fn = dir.Write(QStringLiteral("cut%1.mp3").arg(cut), bytes.left(qsizetype(double(bytes.size()) * cut)));
    int64_t decoded = 0;
    {
      TPeakStream s;
      s.H = SoundStreamCreateFile(fn, 0, 0, kPeakReadStreamFlags);
      ASSERT_NE(s.H, 0u);
      ASSERT_EQ(SoundChannelGetLength(s.H), stated) << "the header still states the whole";
      decoded = int64_t(ReadAllSamples(s.H).size()) * 4;
    }
    ASSERT_LT(decoded, stated - 352800);
    const TPeakReadResult c = ReadClipsmith(fn);
    EXPECT_EQ(c.FileLen, decoded);
    EXPECT_EQ(c.StatedLen, stated);
    // Each block's last floats short of a group make no peak.
    EXPECT_NEAR(double(c.FileData.size()), double(decoded) / 32, double(decoded) / 32 / 1000);
    // The tone runs to the cut: 0.5 x 16384 at its crests, 2 / pi of that on average.
    ASSERT_GT(c.FileData.size(), 1000u);
    double sum = 0;
    for (auto p = c.FileData.end() - 1000; p != c.FileData.end(); ++p) sum += *p;
    EXPECT_GT(sum / 1000, 4500);
  }

  const QString wav = Wav(QStringLiteral("whole.wav"), Square(44100 * 5, 0.5f));
  for (const auto& [name, args] : std::initializer_list<std::pair<const char*, QStringList>>{
           {"whole.mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
           {"vbr.mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("4")}},
           {"whole.ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
           {"whole.flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
           {"whole.m4a", {QStringLiteral("-c:a"), QStringLiteral("aac")}},
           {"whole.opus", {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-ar"), QStringLiteral("48000")}},
           {"whole.wma", {QStringLiteral("-c:a"), QStringLiteral("wmav2")}},
           {"whole.mp2", {QStringLiteral("-c:a"), QStringLiteral("mp2")}},
           {"whole.ac3", {QStringLiteral("-c:a"), QStringLiteral("ac3")}},
           {"whole.aiff", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}},
           {"alac.m4a", {QStringLiteral("-c:a"), QStringLiteral("alac")}},
           {"whole.wv", {QStringLiteral("-c:a"), QStringLiteral("wavpack")}}}) {
    const QString fn = dir.File(QString::fromLatin1(name));
    ConvertWithFfmpeg(wav, fn, args);
    const TPeakReadResult c = ReadClipsmith(fn);
    EXPECT_EQ(c.StatedLen, 0) << name << ": " << c.FileLen;
    EXPECT_GT(c.FileLen, 352800 * 4) << name;
  }
  EXPECT_EQ(ReadClipsmith(wav).StatedLen, 0);
}

}  // namespace peak_read_test
