#include "audio/audio_autoamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_userstream.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace audio_autoamp_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

AUTOAMPSTUFF State(float target, float quiet, float rate, int32_t windowBytes, float multiplier = 1) {
  AUTOAMPSTUFF s;
  s.target_lev = target;
  s.quiet_lev = quiet;
  s.rate = rate;
  s.delay_b = windowBytes;
  s.multiplier = multiplier;
  return s;
}

AUTOAMPSTUFF Quiet(AUTOAMPSTUFF s) {
  s.quiet = 100000;
  return s;
}

std::vector<float> Sine(size_t n, double amplitude, double hz = 1000, double rate = 48000) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::sin(2 * kPi * hz * double(i) / rate));
  return x;
}

float Peak(const float* x, size_t n) {
  float p = 0;
  for (size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

TEST(AutoAmpDSP, QuietToneRisesWindowByWindowThenIsHeldAtTheTarget) {
  // -20 dBFS, target 0.5, windows of 960 samples (20 ms at 48 kHz).
  AUTOAMPSTUFF s = State(0.5f, 0.001f, 0.1f, 960 * 4);
  const size_t window = 960;
  std::vector<float> x = Sine(window, 0.1);
  float before = s.multiplier;
  int raised = 0;
  for (int w = 0; w < 40 && s.multiplier * 0.1f < 0.5f; ++w) {
    std::vector<float> y = x;
    AutoAmpProcess(s, y.data(), uint32_t(window));
    // Each window ends with multiplier += target * rate / high, high being the gained peak.
    EXPECT_NEAR(s.multiplier, before + 0.5f * 0.1f / (0.1f * before), 0.002f) << w;
    EXPECT_NEAR(Peak(y.data(), window), 0.1f * before, 0.001f);
    before = s.multiplier;
    ++raised;
  }
  EXPECT_GE(raised, 3);
  // At the target every sample that meets it pulls the gain down.
  std::vector<float> y = Sine(48000, 0.1);
  AutoAmpProcess(s, y.data(), 48000);
  const float held = Peak(y.data() + 24000, 24000);
  EXPECT_GT(held, 0.4f);
  EXPECT_LT(held, 0.6f);
}

TEST(AutoAmpDSP, WindowEndsAndLimits) {
  struct TCase {
    const char* Name;
    AUTOAMPSTUFF S;
    std::vector<float> In;
    float Multiplier;  // expected after the samples
    float LastOut;
  };
  std::vector<float> tone = Sine(1001, 0.1);
  const TCase cases[] = {
      // 0.9 x 3 would be 2.7: clipped to 1, gain lowered by 2 x rate x 2.7 / target.
      {"clip", State(0.5f, 0.01f, 0.05f, 4000, 3.0f), {0.9f}, 3.0f - 2 * 0.05f * 2.7f / 0.5f, 1.0f},
      {"clip negative", State(0.5f, 0.01f, 0.05f, 4000, 3.0f), {-0.9f}, 3.0f - 2 * 0.05f * 2.7f / 0.5f, -1.0f},
      // Deep in a quiet stretch (more quiet samples than delay_b): the window
      // end moves 10 x rate of the way to 1.
      {"silence", Quiet(State(0.5f, 0.01f, 0.01f, 400, 3.0f)), std::vector<float>(100, 0.005f),
       3.0f + 0.1f * (1 - 3.0f), 0.015f},
      // Silence not yet long enough counts as a window without a peak: back to 1.
      {"no peak", State(0.5f, 0.01f, 0.01f, 4000, 3.0f), std::vector<float>(1000, 0.0f), 1.0f, 0},
      // A negative gain counts as 0.
      {"negative", State(0.5f, 0.01f, 0.1f, 4000, -2.0f), {0.3f}, 0.0f, 0.0f},
      // A window of 4002 bytes is not a whole number of samples: it ends after 1001.
      {"odd window", State(0.5f, 0.0f, 0.1f, 4002, 1.0f), tone, 1.0f + 0.5f * 0.1f / Peak(tone.data(), 1001),
       tone.back()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AUTOAMPSTUFF s = c.S;
    std::vector<float> y = c.In;
    AutoAmpProcess(s, y.data(), uint32_t(y.size()));
    EXPECT_NEAR(s.multiplier, c.Multiplier, 1e-5f);
    EXPECT_NEAR(y.back(), c.LastOut, 1e-6f);
  }
}

/// A float user stream that plays a prepared buffer once.
struct TBufferSource {
  std::vector<float> Samples;
  size_t Pos = 0;
  static uint32_t Proc(THSound, void* buffer, uint32_t lengthBytes, void* user) {
    auto* b = static_cast<TBufferSource*>(user);
    const size_t n = std::min<size_t>(lengthBytes / 4, b->Samples.size() - b->Pos);
    std::copy_n(b->Samples.data() + b->Pos, n, static_cast<float*>(buffer));
    b->Pos += n;
    return uint32_t(n * 4) | (b->Pos == b->Samples.size() ? kSoundStreamProcEnd : 0);
  }
};

class AutoAmpTest : public ::testing::Test {
protected:
  void SetUp() override {
    // 4 s at 0.05 (-26 dBFS), then 4 s at 0.8 (-2 dBFS): a step of 24 dB.
    FSource.Samples = Sine(4 * 48000, 0.05);
    const std::vector<float> loud = Sine(4 * 48000, 0.8);
    FSource.Samples.insert(FSource.Samples.end(), loud.begin(), loud.end());
    FStream = SoundStreamCreateUser(48000, 1, kSoundStreamDecode | kSoundSampleFloat, &TBufferSource::Proc, &FSource);
    ASSERT_NE(FStream, 0u);
  }
  void TearDown() override { SoundChannelFree(FStream); }
  TBufferSource FSource;
  THSound FStream = 0;
};

TEST_F(AutoAmpTest, LevelsASteppedSignal) {
  TAutoAmp amp(TAutoAmpEngine{[this] { return FStream; }, [] { return false; }});
  amp.Preset = {0.3f, 0.0035f, 0.1f, 0.1f};
  amp.Update();
  amp.Add();
  ASSERT_TRUE(amp.IsAutoAmp());
  EXPECT_EQ(amp.StateData().delay_b, 48000 * 4 / 10) << "0.1 s of the mono float stream";
  const std::vector<float> out = ReadAllSamples(FStream, 4096);
  ASSERT_EQ(out.size(), FSource.Samples.size());
  // The last second of each step: the quiet part raised and the loud part
  // pulled down, both close to the target.
  const float quietEnd = Peak(out.data() + 3 * 48000, 48000);
  const float loudEnd = Peak(out.data() + 7 * 48000, 48000);
  EXPECT_GT(quietEnd, 0.2f);
  EXPECT_LT(quietEnd, 0.36f);
  EXPECT_GT(loudEnd, 0.2f);
  EXPECT_LT(loudEnd, 0.36f);
  EXPECT_LT(std::fabs(20 * std::log10(loudEnd / quietEnd)), 3.0) << "24 dB in, under 3 dB out";
  // The loud step's first sample overshoots before the gain comes down.
  EXPECT_GT(Peak(out.data() + 4 * 48000, 480), 0.8f);

  amp.Delete();
  EXPECT_FALSE(amp.IsAutoAmp());
}

TEST_F(AutoAmpTest, ReplayGainKeepsTheStreamUntouchedAndDeleteTakesTheDSPOff) {
  TAutoAmp withRG(TAutoAmpEngine{[this] { return FStream; }, [] { return true; }});
  withRG.Preset = {0.3f, 0.0035f, 0.1f, 0.1f};
  withRG.Update();
  withRG.Add();
  EXPECT_FALSE(withRG.IsAutoAmp());

  TAutoAmp amp(TAutoAmpEngine{[this] { return FStream; }, [] { return false; }});
  amp.Preset = {0.3f, 0.0035f, 0.1f, 0.1f};
  amp.Update();
  amp.Add();
  amp.Add();  // already on: one DSP only
  amp.Delete();
  const std::vector<float> out = ReadAllSamples(FStream, 4096);
  EXPECT_EQ(out, FSource.Samples);
}

TEST(AutoAmpPrescan, GainFromThePeakAfter20Seconds) {
  TTestDir dir;
  auto wav = [&](const char* name, int rate, int chans, double seconds, double peak) {
    TTestAudio a;
    a.Rate = rate;
    a.Channels = chans;
    a.Tone(20, 440, 0.9);  // louder before 20 s: not part of the scan
    a.Tone(seconds - 20, 440, peak);
    const QString f = dir.File(QString::fromLatin1(name));
    WriteWavFile(f, a, wePcm16);
    return f;
  };
  struct TCase {
    QString File;
    float Gain;
  };
  const TCase cases[] = {
      // 40 s of 8 kHz mono fit the 2 MiB window: 1 / 0.25.
      {wav("mono8k.wav", 8000, 1, 40, 0.25), 4.0f},
      // A file shorter than 20 s cannot seek there.
      {[&] {
         TTestAudio a;
         a.Rate = 8000;
         a.Channels = 1;
         a.Tone(15, 440, 0.25);
         const QString f = dir.File(QStringLiteral("short.wav"));
         WriteWavFile(f, a, wePcm16);
         return f;
       }(),
       1.0f},
      // 2 MiB of 44.1 kHz stereo 16-bit are about 11.9 s: no 20 s in the window.
      {wav("cd.wav", 44100, 2, 40, 0.25), 1.0f},
      // Very quiet or silent audio: clamped to 14, or 1 for silence.
      {wav("quiet.wav", 8000, 1, 40, 0.01), 14.0f},
      {wav("silent.wav", 8000, 1, 40, 0.0), 1.0f},
      // A loud file lowers, within the clamp.
      {wav("loud.wav", 8000, 1, 40, 0.9), float(1 / 0.9)},
      {dir.File(QStringLiteral("missing.wav")), 1.0f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    EXPECT_NEAR(PrescanGain(c.File), c.Gain, c.Gain * 0.002f);
  }
  TAutoAmp amp(TAutoAmpEngine{});
  amp.Prescan(cases[0].File);
  EXPECT_NEAR(amp.StateData().multiplier, 4.0f, 0.01f);
}

}  // namespace

}  // namespace audio_autoamp_test
