#include "audio/audio_dtmfgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"
#include "support/sound_samples.h"

namespace audio_dtmfgen_test {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRows[4] = {697, 770, 852, 941};
constexpr double kCols[4] = {1209, 1336, 1477, 1633};
// The tone part of a slot: 20 ms rise, then 80 ms at full level.
constexpr int kRiseSamples = 882;
constexpr int kHoldSamples = 3528;

/// Goertzel power of hz over samples [from, from + n), normalised by n^2.
double Goertzel(const std::vector<float>& x, size_t from, size_t n, double hz) {
  const double w = 2 * kPi * hz / kDTMFRate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[from + i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double(n) * n);
}

/// Every sample of an item's tone stream, decoded by the sound layer.
std::vector<float> Rendered(const QString& item) {
  const THSound s = CreateDTMFStream(item, kSoundStreamDecode);
  EXPECT_NE(s, 0u) << SoundErrorGetCode();
  if (s == 0) return {};
  TSoundChannelInfo info;
  EXPECT_TRUE(SoundChannelGetInfo(s, info));
  EXPECT_EQ(info.Freq, kDTMFRate);
  EXPECT_EQ(info.Chans, 1u);
  std::vector<float> samples = ReadAllSamples(s, 4000);
  SoundChannelFree(s);
  return samples;
}

/// The power a sine of the generator's amplitude has in the hold window,
/// computed from the formula rather than taken from the generator.
double ReferencePower(double hz) {
  std::vector<float> ref(kHoldSamples);
  for (int i = 0; i < kHoldSamples; ++i) ref[size_t(i)] = float(kDTMFAmplitude / 32768.0 * std::sin(2 * kPi * hz * i / kDTMFRate));
  return Goertzel(ref, 0, kHoldSamples, hz);
}

TEST(DTMFTone, EveryKeyCarriesItsRowAndColumnOnly) {
  const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const char key = kKeys[r][c];
      SCOPED_TRACE(std::string(1, key));
      const std::vector<float> x = Rendered(QStringLiteral("dtmf=") + QLatin1Char(key));
      ASSERT_EQ(x.size(), size_t(2 * kDTMFSlotSamples));
      for (int k = 0; k < 4; ++k) {
        const double row = Goertzel(x, kRiseSamples, kHoldSamples, kRows[k]);
        const double col = Goertzel(x, kRiseSamples, kHoldSamples, kCols[k]);
        if (k == r)
          EXPECT_NEAR(row / ReferencePower(kRows[k]), 1.0, 0.03) << kRows[k];
        else
          EXPECT_LT(row, 0.01 * ReferencePower(kRows[r])) << kRows[k];
        if (k == c)
          EXPECT_NEAR(col / ReferencePower(kCols[k]), 1.0, 0.03) << kCols[k];
        else
          EXPECT_LT(col, 0.01 * ReferencePower(kCols[c])) << kCols[k];
      }
    }
}

TEST(DTMFTone, OneKeySoundsFor120msAndEndsAfter320ms) {
  const std::vector<float> x = Rendered(QStringLiteral("dtmf=1"));
  ASSERT_EQ(x.size(), size_t(14112));  // 320 ms at 44100 Hz
  size_t last = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0) last = i;
  // Rise, tone and fall end at 120 ms = 5292 samples; the rest is silence.
  EXPECT_GT(last, size_t(5200));
  EXPECT_LT(last, size_t(5292));
  // The rise: small at its start, full (two tones up to 24000/32768) by its end.
  double early = 0, full = 0;
  for (int i = 0; i < 40; ++i) early = std::max(early, double(std::fabs(x[size_t(i)])));
  for (int i = kRiseSamples; i < kRiseSamples + kHoldSamples; ++i) full = std::max(full, double(std::fabs(x[size_t(i)])));
  EXPECT_LT(early, 0.05);
  EXPECT_GT(full, 0.65);
  EXPECT_LE(full, 24000 / 32768.0);
}

TEST(DTMFTone, KeysAreReadAsTheHostGivesThem) {
  // Lower-case a-d play as A-D.
  EXPECT_EQ(Rendered(QStringLiteral("dtmf=abcd")), Rendered(QStringLiteral("dtmf=ABCD")));

  // A character that is no key is a silent slot between its neighbours.
  const std::vector<float> x = Rendered(QStringLiteral("dtmf=1x9"));
  ASSERT_EQ(x.size(), size_t(4 * kDTMFSlotSamples));
  for (size_t i = kDTMFSlotSamples; i < size_t(2 * kDTMFSlotSamples); ++i) ASSERT_EQ(x[i], 0.0f) << i;
  const size_t nine = 2 * kDTMFSlotSamples + kRiseSamples;
  EXPECT_NEAR(Goertzel(x, nine, kHoldSamples, 852) / ReferencePower(852), 1.0, 0.03);
  EXPECT_NEAR(Goertzel(x, nine, kHoldSamples, 1477) / ReferencePower(1477), 1.0, 0.03);

  // 200 keys: only the first 128 play, then the closing silent slot.
  TDTMFGenerator gen(QString(200, QLatin1Char('5')));
  EXPECT_EQ(gen.Keys().size(), kDTMFMaxKeys);
  std::vector<int16_t> buf(50000);
  int64_t total = 0;
  for (uint32_t got; (got = gen.Render(buf.data(), uint32_t(buf.size()))) > 0;) total += got;
  EXPECT_TRUE(gen.Ended());
  EXPECT_EQ(total, int64_t(129) * kDTMFSlotSamples);
  EXPECT_EQ(total, gen.TotalSamples());
  EXPECT_EQ(gen.Render(buf.data(), 10), 0u);
}

TEST(DTMFTone, TheLastSamplesComeWithTheEnd) {
  // A buffer that spans the end gets its samples and the end together.
  TDTMFGenerator gen(QStringLiteral("7"));
  std::vector<int16_t> buf(size_t(3 * kDTMFSlotSamples), int16_t(-1));
  EXPECT_EQ(gen.Render(buf.data(), uint32_t(buf.size())), uint32_t(2 * kDTMFSlotSamples));
  EXPECT_TRUE(gen.Ended());
  EXPECT_EQ(buf[size_t(2 * kDTMFSlotSamples - 1)], 0);
  EXPECT_EQ(buf[size_t(2 * kDTMFSlotSamples)], -1) << "nothing written past the end";
}

}  // namespace

}  // namespace audio_dtmfgen_test
