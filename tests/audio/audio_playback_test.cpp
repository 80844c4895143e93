#include "audio/audio_playback_engines.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/audio_nettransfer.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_thread.h"
#include "foundation/kv_playersettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_userstream.h"
#include "engine_fake_host.h"
#include "support/engine_classes_guard.h"
#include "support/msgbox_recorder.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace audio_playback_test {

namespace {

constexpr int kRate = 44100;
constexpr int64_t Frames(int ms) { return int64_t(ms) * kRate / 1000; }

using TFakeHost = TFakeEngineHost;

/// Engines playing into a mixer on a test-clocked capture device, with
/// every event recorded with the frame the device had played by then.
class EngineTest : public ::testing::Test {
protected:
  /// What the layer renders ahead of the device.
  virtual int BufferMs() const { return 100; }
  void SetUp() override {
    FOldBuffer = SoundGetConfig(kSoundConfigBuffer);
    SoundSetConfig(kSoundConfigBuffer, uint32_t(BufferMs()));
    TVirtualSoundBackend::TOptions o;
    o.Name = QStringLiteral("EngineCapture");
    o.TestClock = true;
    o.CaptureFile = Dir.File("capture.wav");
    Dev = std::make_shared<TVirtualSoundBackend>(o);
    const int index = SoundAddDevice(Dev);
    ASSERT_TRUE(SoundInit(index, kRate));
    ASSERT_TRUE(SoundSetDevice(index));
    Mixer = SoundMixerStreamCreate(kRate, 2, kSoundSampleFloat | kSoundMixerNonstop);
    ASSERT_NE(Mixer, 0u);
    Host.Settings.PreloadTime = 300;
    Host.Settings.SmoothSeek = false;
    Host.Settings.CrossfadeCurve = csLine;
  }
  void TearDown() override {
    Engines.clear();
    Pump();
    if (Mixer) (void)SoundChannelFree(Mixer);
    (void)SoundFree();
    SoundSetConfig(kSoundConfigBuffer, FOldBuffer);
  }

  /// A WAV of a constant level, so the gain of every sample can be read back.
  QString Level(double seconds, float level = 0.5f, const char* name = "level.wav") {
    TTestAudio a;
    a.Samples.assign(size_t(seconds * kRate) * 2, level);
    const QString path = Dir.File(QString::fromUtf8(name));
    WriteWavFile(path, a);
    return path;
  }

  template <class T = TPlaybackEngineFile>
  T* Make(const QString& fn) {
    auto e = std::make_unique<T>(fn, Mixer);
    T* raw = e.get();
    e->SetPlayback(&Host);
    Wire(*e);
    Engines.push_back(std::move(e));
    return raw;
  }
  void Wire(TPlaybackEngine& e) {
    auto rec = [this](const char* name) {
      return [this, name](TPlaybackEngine*) { Events.push_back({name, Dev->Pulled()}); };
    };
    e.OnMixEvent = rec("mix");
    e.OnEndEvent = rec("end");
    e.OnFadeOutEvent = rec("fadeout");
    e.OnOutroEvent = rec("outro");
    e.OnPreloadEvent = rec("preload");
    e.OnDurationLimit = rec("limit");
  }

  static void Pump() {
    // A sync rendered just now may not have reached the layer's queue yet
    // when the first wait looks: look again after a moment.
    (void)SoundSyncWaitIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    (void)SoundSyncWaitIdle();
    (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
    CheckSynchronize();
  }
  void Start() { ASSERT_TRUE(SoundChannelPlay(Mixer, false)); }
  /// Plays up to frame, the main thread handling messages every 10 ms as
  /// a live one would, once the layer has filled its buffer again (as on
  /// an idle machine), so what comes when rendered comes on time.
  void AdvanceTo(int64_t frame) {
    while (frame > Dev->Pulled()) {
      ASSERT_TRUE(Dev->Advance(std::min<int64_t>(frame - Dev->Pulled(), kRate / 100)));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (Dev->Ahead() < Frames(BufferMs()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      Pump();
    }
    Pump();
  }
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& [e, f] : Events) n += e == name;
    return n;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [e, f] : Events) out.push_back(e);
    return out;
  }
  /// The gains heard: captured samples over the level played.
  std::vector<double> Gains(float level = 0.5f) {
    Engines.clear();
    (void)SoundChannelFree(Mixer);
    Mixer = 0;
    EXPECT_TRUE(SoundFree());
    std::vector<double> g;
    for (float s : ReadFloatWavSamples(Dir.File("capture.wav"))) g.push_back(s / level);
    return g;
  }

  TTestDir Dir;
  std::shared_ptr<TVirtualSoundBackend> Dev;
  THSound Mixer = 0;
  TFakeHost Host;
  std::vector<std::unique_ptr<TPlaybackEngine>> Engines;
  std::vector<std::pair<std::string, int64_t>> Events;  // name, frames played when it fired

private:
  uint32_t FOldBuffer = 500;
};

// ---- Marks and events ----

struct TMarkCase {
  const char* Name;
  int Mix, FadeOut, FadeOutDuration, CueOut, Outro;
  /// Events in the order they arrive, with the ms of the item whose frame
  /// brings each: heard, or (Rendered) when the layer renders it, a buffer
  /// before it is heard.
  struct TEvent {
    std::string Name;
    int Ms;
    bool Rendered;
    int Rounds = 2;  // of the main loop it may come after
  };
  std::vector<TEvent> Expected;
};

class EngineMarksTest : public EngineTest, public ::testing::WithParamInterface<TMarkCase> {};

TEST_P(EngineMarksTest, EventsComeWhenTheirFrameIsRenderedOrHeard) {
  const TMarkCase& c = GetParam();
  auto* e = Make(Level(2.0));
  e->InitPlayback();
  ASSERT_EQ(e->GetPlaybackLen(), 2000);
  e->SetTimeMark(tmMix, c.Mix);
  e->SetTimeMark(tmFadeOut, c.FadeOut);
  e->SetTimeMark(tmFadeOutDuration, c.FadeOutDuration);
  e->SetTimeMark(tmCueOut, c.CueOut);
  e->SetTimeMark(tmOutro, c.Outro);
  e->Play();
  Start();
  AdvanceTo(Frames(2300));
  std::vector<std::string> names;
  for (const auto& x : c.Expected) names.push_back(x.Name);
  ASSERT_EQ(Names(), names);
  const int64_t step = kRate / 100;  // the main thread's round here
  for (size_t k = 0; k < c.Expected.size(); ++k) {
    const auto& x = c.Expected[k];
    const int64_t want = Frames(x.Ms - (x.Rendered ? BufferMs() : 0));
    // A heard event comes in the round that plays its frame; a rendered
    // one in the round the layer renders it in, or soon after (the end of
    // a ramp is seen in the buffer after its last frame).
    EXPECT_GE(Events[k].second, want - (x.Rendered ? step : 0)) << x.Name;
    EXPECT_LE(Events[k].second, want + x.Rounds * step) << x.Name;
  }
  EXPECT_EQ(e->PlaybackState(), psEnd);
  EXPECT_EQ(e->ItemStream(), 0u);
}

// The mix notice comes 250 ms before the point where the next item is
// heard (the mix point, or the cue-out when that comes first), the preload
// a preload time (300 ms) before the notice.
INSTANTIATE_TEST_SUITE_P(
    Marks, EngineMarksTest,
    ::testing::Values(
        TMarkCase{"AllMarks", 500, 300, 100, 2000, 800,
                  {{"preload", 950, true},
                   {"mix", 1250, true},
                   {"outro", 1200, false},
                   {"fadeout", 1700, true},
                   {"end", 1800, true, 5}}},  // the end of the fade's ramp, seen a buffer on
        TMarkCase{"MixAtZeroComesBeforeTheEnd", 0, 0, 0, 1000, 0,
                  {{"preload", 450, true}, {"mix", 750, true}, {"end", 1000, false}}},
        TMarkCase{"CueOutBeforeTheMixBringsTheMix", 600, 0, 0, 900, 0,
                  {{"preload", 350, true}, {"mix", 650, true}, {"end", 900, false}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The fade and the cue-out act on the frames they are set at, however far
// the layer renders ahead of what is heard.
class EngineOnTimeTest : public EngineTest, public ::testing::WithParamInterface<int> {
protected:
  int BufferMs() const override { return GetParam(); }
};

TEST_P(EngineOnTimeTest, AFadeOutEndsOnTheCueOut) {
  auto* e = Make(Level(5.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 4000);
  e->SetTimeMark(tmFadeOut, 4000);  // from 1000 ms on
  e->SetTimeMark(tmFadeOutDuration, 3000);
  e->Play();
  Start();
  AdvanceTo(Frames(4800));
  EXPECT_EQ(Count("end"), 1);
  const std::vector<double> g = Gains();
  // Measured from the item's first sample, wherever the device put it.
  const size_t h = size_t(std::find_if(g.begin(), g.end(), [](double v) { return v != 0; }) - g.begin());
  ASSERT_GE(g.size(), h + size_t(Frames(4500)) * 2);
  auto at = [&](int ms) { return g[h + size_t(Frames(ms)) * 2]; };
  EXPECT_NEAR(at(995), 1.0, 1e-6) << "not yet fading";
  for (int ms : {1500, 2500, 3500}) EXPECT_NEAR(at(ms), (4000 - ms) / 3000.0, 2e-3) << ms << " ms";
  EXPECT_LT(at(3995), 0.003) << "down to silence at the cue-out";
  EXPECT_EQ(at(4001), 0.0);
}

TEST_P(EngineOnTimeTest, TheCueOutCutsOnItsFrame) {
  auto* e = Make(Level(3.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 1500);
  e->Play();
  Start();
  AdvanceTo(Frames(2500));
  EXPECT_EQ(Count("end"), 1);
  const std::vector<double> g = Gains();
  const auto first = std::find_if(g.begin(), g.end(), [](double v) { return v != 0; });
  const auto zero = std::find(first, g.end(), 0.0);
  EXPECT_EQ(zero - first, Frames(1500) * 2) << "the first silent sample";
  EXPECT_TRUE(std::all_of(zero, g.end(), [](double v) { return v == 0; }));
}

INSTANTIATE_TEST_SUITE_P(BufferMs, EngineOnTimeTest, ::testing::Values(100, 500));

TEST_F(EngineTest, APreloadPointAtOrBeforeTheCueInFiresAtPlay) {
  for (const int cueIn : {950, 1200}) {  // the preload point is at 950 ms
    Events.clear();
    auto* e = Make(Level(2.0));
    e->InitPlayback();
    e->SetTimeMark(tmCueOut, 2000);
    e->SetTimeMark(tmMix, 500);  // mixing at 1500 ms, its notice 250 ms before
    e->SetTimeMark(tmCueIn, cueIn);
    e->Play();
    Pump();
    EXPECT_EQ(Names(), std::vector<std::string>{"preload"}) << cueIn;
  }
}

TEST_F(EngineTest, UnpauseWithoutAFadeDuringAPauseFadeIsHeardAtOnce) {
  auto* e = Make(Level(4.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 4000);
  e->Play();
  Start();
  AdvanceTo(Frames(200));
  e->Pause(1000);
  AdvanceTo(Frames(500));  // half way down
  e->Unpause(0);
  EXPECT_EQ(e->PlaybackState(), psPlay);
  AdvanceTo(Frames(1500));
  const std::vector<double> g = Gains();
  // The unpause is rendered at once and heard a buffer later.
  const size_t back = size_t(Frames(500 + BufferMs() + 20)) * 2;
  ASSERT_GT(g.size(), back + size_t(Frames(800)) * 2);
  for (size_t i = back; i < g.size(); i += 101) ASSERT_NEAR(g[i], 1.0, 1e-6) << "at " << i / 2 * 1000 / kRate << " ms";
}

TEST_F(EngineTest, APreloadPointBeforeTheStartFiresAtPlay) {
  Host.Settings.PreloadTime = 5000;
  auto* e = Make(Level(1.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 1000);
  e->Play();
  Pump();
  EXPECT_EQ(Names(), std::vector<std::string>{"preload"});
}

TEST_F(EngineTest, ASeekPastTheMixFiresItOnceWithProcessTimeMarks) {
  auto* e = Make(Level(2.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 2000);
  e->SetTimeMark(tmMix, 500);
  e->Play();
  Start();
  AdvanceTo(Frames(100));
  e->SetPlaybackPos(1600);
  e->ProcessTimeMarks();
  Pump();
  EXPECT_EQ(Count("mix"), 1);
  AdvanceTo(Frames(1000));
  EXPECT_EQ(Count("mix"), 1);
  EXPECT_EQ(Count("end"), 1);
}

struct TCueInCase {
  const char* Name;
  bool Mp3;
  bool Bed;  // an overlay puts the item into a mixer of its own
};

class EngineCueInTest : public EngineTest, public ::testing::WithParamInterface<TCueInCase> {};

TEST_P(EngineCueInTest, PlayStartsOnTheCueInSample) {
  const TCueInCase& c = GetParam();
  TTestAudio a;
  a.Tone(6.0, 441.7, 0.6);
  const QString wav = Dir.File("tone.wav");
  WriteWavFile(wav, a);
  QString path = wav;
  if (c.Mp3) {
    path = Dir.File("tone.mp3");
    ConvertWithFfmpeg(wav, path, {"-c:a", "libmp3lame", "-b:a", "192k"});
  }
  // What a decode from the start gives at the cue-in frame.
  const THSound ref = SoundStreamCreateFile(path, 0, 0, kSoundStreamDecode | kSoundSampleFloat);
  ASSERT_NE(ref, 0u);
  const std::vector<float> whole = ReadAllSamples(ref);
  (void)SoundChannelFree(ref);
  auto* e = Make(path);
  e->InitPlayback();
  e->SetTimeMark(tmCueIn, 5000);
  e->SetTimeMark(tmCueOut, 5900);
  if (c.Bed) {
    e->Bed().Enabled = true;
    e->Bed().FN = Level(1.0, 0.0f, "silent-bed.wav");
  }
  e->Play();
  ASSERT_EQ(e->Stream() != e->ItemStream(), c.Bed);
  Start();
  AdvanceTo(Frames(100));
  const std::vector<double> g = Gains(1.0f);
  const size_t from = size_t(Frames(5000)) * 2;
  ASSERT_GE(whole.size(), from + 4000);
  for (size_t i = 0; i < 4000; ++i) ASSERT_NEAR(g[i], whole[from + i], 1e-6) << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineCueInTest,
                         ::testing::Values(TCueInCase{"Wav", false, false}, TCueInCase{"Mp3", true, false},
                                           TCueInCase{"WavWithABed", false, true},
                                           TCueInCase{"Mp3WithABed", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Fades ----

/// The gain the ramp gives float value k of a fade-in from silence over n
/// float values, as the curves are defined (t = k/n).
double FadeInGain(TCrossfadeCurveShape curve, int64_t k, int64_t n) {
  if (k == 0) return 0;
  const double t = std::min(1.0, double(k - 1) / double(n));
  switch (curve) {
    case csLine: return t;
    case csParabolaDown: return 1 - (t - 1) * (t - 1);
    case csParabolaUp: return t * t;
  }
  return -1;
}

class EngineFadeCurveTest : public EngineTest, public ::testing::WithParamInterface<TCrossfadeCurveShape> {};

TEST_P(EngineFadeCurveTest, AFadeInFollowsTheCurveSampleBySample) {
  Host.Settings.CrossfadeCurve = GetParam();
  auto* e = Make(Level(1.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 1000);
  e->SetTimeMark(tmFadeIn, 100);
  e->Play();
  Start();
  AdvanceTo(Frames(300));
  const std::vector<double> g = Gains();
  const int64_t n = Frames(100) * 2;
  ASSERT_GE(int64_t(g.size()), n + 1000);
  for (int64_t k = 0; k < n + 1000; ++k)
    ASSERT_NEAR(g[size_t(k)], FadeInGain(GetParam(), k, n), 2e-6) << "float " << k;
}

INSTANTIATE_TEST_SUITE_P(Curves, EngineFadeCurveTest, ::testing::Values(csLine, csParabolaDown, csParabolaUp));

TEST(SliderCurveTest, FadesDownFromTheStartValue) {
  struct TRow {
    TCrossfadeCurveShape Curve;
    double T, Expected;
  };
  const TRow rows[] = {
      {csParabolaDown, 0.0, 0.8}, {csParabolaDown, 0.5, 0.6}, {csParabolaDown, 1.0, 0.0},
      {csParabolaUp, 0.0, 0.8},   {csParabolaUp, 0.5, 0.2},   {csParabolaUp, 1.0, 0.0},
      {csParabolaUp, 1.5, 0.0},   {csLine, -0.4, 0.4},        {csLine, -0.9, 0.0},
  };
  for (const TRow& r : rows)
    EXPECT_NEAR(TSliderDSPData::CurveValue(r.Curve, true, r.T, 0.8), r.Expected, 1e-12) << r.Curve << " " << r.T;
}

/// Largest change of gain between neighbouring samples from index from on.
double LargestStep(const std::vector<double>& g, size_t from = 0) {
  double m = 0;
  for (size_t i = from + 1; i < g.size(); ++i) m = std::max(m, std::abs(g[i] - g[i - 1]));
  return m;
}

// The renderer works ahead of what the main thread sees: a ramp that takes
// over starts from the gain the old one reached there, however many buffers
// the old one rendered after its value was read on the main thread.
TEST_F(EngineTest, ARampTakesOverAtTheGainTheRendererLeftTheOldOneAt) {
  const THSound chan = SoundStreamCreateDummy(1000, 1, kSoundSampleFloat);
  ASSERT_NE(chan, 0u);
  TSoundChannelInfo info;
  ASSERT_TRUE(SoundChannelGetInfo(chan, info));
  std::vector<double> g;
  auto render = [&](int samples) {
    std::vector<float> buf(size_t(samples), 1.0f);
    ASSERT_EQ(SoundChannelGetData(chan, buf.data(), uint32_t(buf.size() * sizeof(float))),
              int32_t(buf.size() * sizeof(float)));
    g.insert(g.end(), buf.begin(), buf.end());
  };
  {
    TSliderDSPData down(1000, csLine, info, chan, 0, true, 1.0);  // 1/1000 a sample
    render(100);
    const double seen = down.Value();
    TSliderDSPData up(300, csLine, info, chan, 0, false, seen, &down);
    ASSERT_TRUE(up.Active());
    render(100);  // rendered ahead before the hand-over: the old ramp alone acts
    up.HandOver();
    render(100);
    down.Stop();
    render(300);
    EXPECT_LT(LargestStep(g), 2e-3);
    EXPECT_NEAR(g[199], 0.8, 2e-3);  // the lowest point: the old ramp's, not the value read
    EXPECT_NEAR(g.back(), 1.0, 1e-6);
  }
  ASSERT_TRUE(SoundChannelFree(chan));
}

TEST_F(EngineTest, AFadeOutDuringTheFadeInTakesOverWithoutAStep) {
  auto* e = Make(Level(3.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 3000);
  e->SetTimeMark(tmFadeIn, 1000);
  e->SetTimeMark(tmFadeOutDuration, 200);
  e->Play();
  Start();
  AdvanceTo(Frames(300));
  e->FadeOut();
  AdvanceTo(Frames(1500));
  EXPECT_EQ(Names(), (std::vector<std::string>{"mix", "end"}));
  const std::vector<double> g = Gains();
  ASSERT_EQ(g.size(), size_t(Frames(1500)) * 2);
  // The fade-in climbs 1/88200 per sample, the fade-out falls about 1/30000:
  // the product of two ramps would drop the gain by a quarter at once.
  EXPECT_LT(LargestStep(g), 1e-3);
  const auto peak = std::max_element(g.begin(), g.end());
  EXPECT_GT(*peak, 0.25);
  EXPECT_LT(*peak, 0.9);
  // Down to silence and silent from there on, the stream freed.
  const auto zero = std::find(peak, g.end(), 0.0);
  ASSERT_NE(zero, g.end());
  EXPECT_TRUE(std::all_of(zero, g.end(), [](double v) { return v == 0; }));
}

// The device plays on while the end handler runs: a fade to stop must
// hold the item silent until it is stopped, whatever the handler costs.
class EngineBusyEndTest : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(EngineBusyEndTest, AFadeToStopStaysSilentWhileTheEndHandlerRuns) {
  const int busyMs = GetParam();
  auto* e = Make(Level(3.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 3000);
  e->SetTimeMark(tmFadeOutDuration, 200);
  e->OnEndEvent = [this, busyMs](TPlaybackEngine*) {
    Events.push_back({"end", Dev->Pulled()});
    if (busyMs == 0) return;
    ASSERT_TRUE(Dev->Advance(Frames(busyMs)));
    // Meanwhile the layer fills its buffer again, as it does on its own clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Dev->Ahead() < Frames(BufferMs()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  e->Play();
  Start();
  AdvanceTo(Frames(300));
  e->FadeOut();
  AdvanceTo(Frames(1200));
  ASSERT_EQ(Count("end"), 1);
  EXPECT_EQ(e->ItemStream(), 0u);
  const std::vector<double> g = Gains();
  const auto zero = std::find(g.begin(), g.end(), 0.0);
  ASSERT_NE(zero, g.end()) << "faded to silence";
  EXPECT_GT(zero - g.begin(), Frames(300) * 2);
  const auto loud = std::find_if(zero, g.end(), [](double v) { return v != 0; });
  EXPECT_EQ(loud, g.end()) << "heard again " << (loud - zero) / 2 << " frames after the fade's end";
}

INSTANTIATE_TEST_SUITE_P(HandlerBusyMs, EngineBusyEndTest, ::testing::Values(0, 20, 300));

TEST_F(EngineTest, FadeOutWithNothingToFadeEndsAtOnce) {
  for (int freeIt = 0; freeIt < 2; ++freeIt) {
    Events.clear();
    auto* e = Make(Level(1.0));
    e->InitPlayback();
    e->SetTimeMark(tmCueOut, 1000);
    e->SetTimeMark(tmFadeOutDuration, 500);
    e->ConvertToMixer();
    ASSERT_NE(e->Stream(), e->ItemStream());
    if (freeIt)
      ASSERT_TRUE(SoundChannelFree(e->Stream()));
    else
      ASSERT_TRUE(SoundMixerChannelRemove(e->ItemStream()));  // the private mixer is left empty
    e->FadeOut();
    Pump();
    EXPECT_EQ(Names(), (std::vector<std::string>{"mix", "end"})) << freeIt;
    EXPECT_TRUE(e->Sliders().empty());
  }
}

TEST_F(EngineTest, APreampScalesEverySample) {
  auto* e = Make(Level(1.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 1000);
  e->Preamp().SetGain(-20 * std::log10(2.0));  // half
  e->Play();
  Start();
  AdvanceTo(Frames(200));
  const std::vector<double> g = Gains();
  ASSERT_FALSE(g.empty());
  for (double v : g) ASSERT_NEAR(v, 0.5, 1e-6);
}

// ---- Pause ----

struct TPauseCase {
  const char* Name;
  int PauseFade, UnpauseAfter, UnpauseFade;  // ms
  bool SilentPart;  // the pause ramp reaches silence before the unpause
};

class EnginePauseTest : public EngineTest, public ::testing::WithParamInterface<TPauseCase> {};

TEST_P(EnginePauseTest, PauseAndUnpauseRampWithoutAStepAndNeverEnd) {
  const TPauseCase& c = GetParam();
  auto* e = Make(Level(4.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 4000);
  e->Play();
  Start();
  AdvanceTo(Frames(200));
  e->Pause(c.PauseFade);
  EXPECT_EQ(e->PlaybackState(), psPause);
  AdvanceTo(Frames(200 + c.UnpauseAfter));
  const int posPaused = e->GetPlaybackPos();
  if (c.SilentPart) {
    AdvanceTo(Frames(200 + c.UnpauseAfter + 300));
    EXPECT_EQ(e->GetPlaybackPos(), posPaused);  // paused in the mixer, not played on at gain 0
  }
  e->Unpause(c.UnpauseFade);
  EXPECT_EQ(e->PlaybackState(), psPlay);
  AdvanceTo(Dev->Pulled() + Frames(c.UnpauseFade + 400));
  EXPECT_EQ(Count("end"), 0);
  const std::vector<double> g = Gains();
  EXPECT_LT(LargestStep(g, 2), 1e-3);
  EXPECT_NEAR(g.back(), 1.0, 1e-6);
  const auto silent = std::count(g.begin(), g.end(), 0.0);
  if (c.SilentPart)
    EXPECT_GE(silent, Frames(300) * 2);
  else
    EXPECT_EQ(silent, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pause, EnginePauseTest,
    ::testing::Values(TPauseCase{"FadedToSilence", 100, 300, 100, true},
                      TPauseCase{"UnpausedMidRamp", 1000, 150, 200, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Engines ----

TEST_F(EngineTest, APauseItemIsSilenceThatCanBeSought) {
  auto* e = Make<TPlaybackEnginePause>(QStringLiteral("pause #2"));
  e->InitPlayback();
  ASSERT_EQ(e->GetPlaybackLen(), 2000);
  e->SetTimeMark(tmCueOut, 2000);
  e->SetTimeMark(tmMix, 500);
  e->Play();
  Start();
  AdvanceTo(Frames(100));
  // Positions are those of the stream as rendered, up to the 100 ms buffer
  // ahead of what was heard.
  e->SetPlaybackPos(800);
  EXPECT_NEAR(e->GetPlaybackPos(), 800, 130);
  // Before the preload point: nothing fires at once; the marks move with
  // the new position and keep their distance exactly. The preload and
  // the mix come when rendered, 250 ms before the mix point (1500 ms),
  // the end when heard.
  e->ProcessTimeMarks();
  Pump();
  EXPECT_TRUE(Events.empty());
  AdvanceTo(Frames(1500));
  ASSERT_EQ(Names(), (std::vector<std::string>{"preload", "mix", "end"}));
  EXPECT_GE(Events[1].second, Frames(530));
  EXPECT_LE(Events[1].second, Frames(600));
  EXPECT_NEAR(Events[1].second - Events[0].second, Frames(300), kRate / 100);  // PreloadTime
  EXPECT_NEAR(Events[2].second - Events[1].second, Frames(500 + 250 + BufferMs()), kRate / 50);
  const std::vector<double> g = Gains(1.0f);
  ASSERT_EQ(g.size(), size_t(Frames(1500)) * 2);
  EXPECT_EQ(std::count(g.begin(), g.end(), 0.0), int64_t(g.size()));
}

TEST_F(EngineTest, APauseItemSoughtPastTheMixFiresItOnce) {
  auto* e = Make<TPlaybackEnginePause>(QStringLiteral("pause #2"));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 2000);
  e->SetTimeMark(tmMix, 500);
  e->Play();
  Start();
  AdvanceTo(Frames(100));
  e->SetPlaybackPos(1700);
  e->ProcessTimeMarks();
  Pump();
  EXPECT_EQ(Names(), std::vector<std::string>{"mix"});
  AdvanceTo(Frames(100 + 700));
  EXPECT_EQ(Names(), (std::vector<std::string>{"mix", "end"}));
}

TEST_F(EngineTest, ALoopRestartsAtTheStartWithoutAnEnd) {
  auto* e = Make(Level(0.5));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 500);
  e->SetLoop(true);
  e->Play();
  Start();
  AdvanceTo(Frames(1600));
  EXPECT_EQ(Count("end"), 0);
  EXPECT_EQ(e->PlaybackState(), psPlay);
  const std::vector<double> g = Gains();
  ASSERT_EQ(g.size(), size_t(Frames(1600)) * 2);
  // Sound again in the second and third pass; each restart loses what was
  // rendered ahead of the end when it was heard.
  for (int pass = 1; pass <= 2; ++pass) {
    const auto from = g.begin() + Frames(500 * pass) * 2;
    EXPECT_GT(std::count(from, from + Frames(500) * 2, 1.0), Frames(100) * 2) << pass;
  }
}

TEST_F(EngineTest, EnginesSharingAnEventIdShareOneDurationLimit) {
  auto* a = Make(Level(2.0, 0.5f, "a.wav"));
  auto* b = Make(Level(2.0, 0.5f, "b.wav"));
  // The totals are the process's: a repeated run takes an id of its own, not
  // the time the last run left on its id.
  static int eventId = 77;
  ++eventId;
  for (auto* e : {a, b}) {
    e->InitPlayback();
    e->SetTimeMark(tmCueOut, 2000);
    e->SetDurationLimit(eventId, 1);
    EXPECT_EQ(e->DurationLimitEventId(), eventId);
    e->Play();
  }
  Start();
  // Counted as rendered, up to 100 ms ahead of what was heard.
  AdvanceTo(Frames(300));
  EXPECT_EQ(Count("limit"), 0);
  AdvanceTo(Frames(600));  // past 1 s together, on one of the two
  EXPECT_EQ(Count("limit"), 1);
  // The total starts again from 0 once reached: the other engine alone is
  // far from a second.
  AdvanceTo(Frames(1000));
  EXPECT_EQ(Count("limit"), 1);
}

TEST_F(EngineTest, StreamsThatCannotBeMadeEndTheEngine) {
  // Without the classes another test of the same run may have installed.
  SetNetworkStreamFactory(nullptr);
  SetDTMFStreamCreator(nullptr);
  TMsgBoxRecorder boxes;
  struct TRow {
    const char* Name;
    std::function<TPlaybackEngineBass*()> Make;
    int32_t Code;
  };
  const TRow rows[] = {
      {"missing file", [&] { return Make(Dir.File("none.wav")); }, seFileOpen},
      {"time stretch out of range",
       [&] {
         auto* e = Make(Level(1.0));
         e->SetTimeStretchPercent(-200);
         return e;
       },
       seParam},
      {"URL without network streams", [&] { return Make<TPlaybackEngineURL>(QStringLiteral("http://x/")); },
       seProtocol},
      {"DTMF without the tone generator", [&] { return Make<TPlaybackEngineDTMF>(QStringLiteral("dtmf=12")); },
       seNotAvail},
  };
  for (const TRow& r : rows) {
    TPlaybackEngineBass* e = r.Make();
    e->InitPlayback();
    EXPECT_EQ(e->ErrorCode(), r.Code) << r.Name;
    EXPECT_EQ(e->PlaybackState(), psEnd) << r.Name;
    EXPECT_EQ(e->ItemStream(), 0u) << r.Name;
    EXPECT_THROW(e->Play(), EAudioException) << r.Name;
  }
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_EQ(boxes.Boxes[0].Text, QStringLiteral("Error applying time stretch (code %1)").arg(seParam));
}

TEST_F(EngineTest, InstalledClassesBringTheToneGeneratorAndTheAutomaticGain) {
  TEngineClassesGuard classes;
  auto* e = Make<TPlaybackEngineDTMF>(QStringLiteral("dtmf=12"));
  e->InitPlayback();
  EXPECT_EQ(e->ErrorCode(), 0);
  EXPECT_NE(e->ItemStream(), 0u);
  ASSERT_NE(e->AutoAmp(), nullptr);
  TAutoAmpPreset preset;
  e->AutoAmp()->SetPreset(preset);
  e->AutoAmp()->Update();
  e->AutoAmp()->Add();
  e->AutoAmp()->Delete();
  // And URL engines get a network stream: connecting starts, where without
  // one the item fails at once.
  auto* url = Make<TPlaybackEngineURL>(QStringLiteral("http://127.0.0.1:1/live"));
  url->InitPlayback();
  EXPECT_EQ(url->ErrorCode(), 0);
  EXPECT_NE(url->ItemStream(), 0u);
  // Nobody listens there: the stream fails and the item ends.
  url->Play();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (url->PlaybackState() != psEnd && std::chrono::steady_clock::now() < until) Pump();
  EXPECT_EQ(url->PlaybackState(), psEnd);
  SetNetworkStreamFactory(nullptr);
  // The connection's threads end before the process does.
  Engines.clear();
  EXPECT_TRUE(FinishBackgroundTerminators(std::chrono::seconds(5)));
  EXPECT_TRUE(WaitForNetTransfers(5000));
}

TEST_F(EngineTest, GuardedProperties) {
  auto* e = Make(Level(0.5));
  e->InitPlayback();
  e->SetTimeMark(tmLen, 500);
  e->SetTimeMark(tmCueOut, 400);
  EXPECT_EQ(e->GetTimeMark(tmEndSilence), 100);
  try {
    e->SetTimeMark(tmEndSilence, 1);
    ADD_FAILURE();
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), QStringLiteral("Assign to a read only property (tmEndSilence)"));
  }
  auto item = std::make_unique<TPlaylistItem>();
  const int id = item->ItemId;
  try {
    e->SetItem(std::move(item));
    ADD_FAILURE();
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), QStringLiteral("Attempt to change item for regular engine."));
  }
  e->SetIsSimpleStream(true);
  auto item2 = std::make_unique<TPlaylistItem>();
  const int id2 = item2->ItemId;
  e->SetItem(std::move(item2));
  EXPECT_NE(id, id2);
  EXPECT_EQ(e->ItemId(), id2);
}

TEST_F(EngineTest, TheStreamManagerMakesSimpleStreamsOfTheEngineClasses) {
  TEngineClassesGuard classes;
  TStreamManager manager(&Host, Mixer, 0);
  auto pause = manager.NewSimpleStream(QStringLiteral("pause #3"), 0, 0);
  auto* p = dynamic_cast<TPlaybackEnginePause*>(pause.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetTimeMark(tmCueOut), 3000);
  EXPECT_TRUE(p->IsSimpleStream());
  EXPECT_EQ(p->Playback(), &Host);
  auto file = manager.NewSimpleStream(Level(0.5), 0, 0);
  EXPECT_NE(dynamic_cast<TPlaybackEngineFile*>(file.get()), nullptr);
  EXPECT_EQ(file->GetPlaybackLen(), 500);
}

TEST_F(EngineTest, ScanTrackSetsTheCuesFromTheSilence) {
  TTestAudio a;
  a.Silence(0.5).Tone(1.0, 440).Silence(0.5);
  const QString path = Dir.File("quiet.wav");
  WriteWavFile(path, a);
  auto* e = Make(path);
  e->InitPlayback();
  TPlaylistEntry entry;
  entry.Filename = path;
  e->ScanTrack(entry, true);
  EXPECT_NEAR(e->GetTimeMark(tmCueIn), 500, 30);
  EXPECT_NEAR(e->GetTimeMark(tmCueOut), 1500, 30);
}

TEST_F(EngineTest, ATimeStretchPlaysTheItemFaster) {
  auto* e = Make(Level(1.0));
  e->SetTimeStretchPercent(100);  // twice the speed
  e->InitPlayback();
  ASSERT_EQ(e->ErrorCode(), 0);
  EXPECT_EQ(e->GetPlaybackLen(), 1000);  // marks stay in the item's own time
  e->SetTimeMark(tmCueOut, 1000);
  e->Play();
  Start();
  AdvanceTo(Frames(450));
  EXPECT_EQ(Count("end"), 0);
  AdvanceTo(Frames(600));
  EXPECT_EQ(Count("end"), 1);
}

struct TSeekCase {
  const char* Name;
  bool Smooth;
};
class EngineSeekTest : public EngineTest, public ::testing::WithParamInterface<TSeekCase> {};

TEST_P(EngineSeekTest, ASeekJumpsOrCrossfadesToTheNewPosition) {
  Host.Settings.SmoothSeek = GetParam().Smooth;
  TTestAudio a;
  a.Samples.assign(size_t(kRate) * 2, 0.25f);
  a.Samples.resize(size_t(kRate) * 4, 0.75f);
  const QString path = Dir.File("steps.wav");
  WriteWavFile(path, a);
  auto* e = Make(path);
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 2000);
  e->Play();
  Start();
  AdvanceTo(Frames(300));
  e->SetPlaybackPos(1300);
  AdvanceTo(Frames(1000));
  EXPECT_NEAR(e->GetPlaybackPos(), 2000, 120);
  EXPECT_EQ(Count("end"), 0);
  const std::vector<double> g = Gains(1.0f);
  EXPECT_NEAR(g[size_t(Frames(200)) * 2], 0.25, 1e-6);
  EXPECT_NEAR(g.back(), 0.75, 1e-4);
  // Smooth: the old level fades out while the new one fades in over half a
  // second, passing through the levels between. Plain: one jump.
  const auto between = std::count_if(g.begin(), g.end(), [](double v) { return v > 0.3 && v < 0.7; });
  if (GetParam().Smooth) {
    EXPECT_GT(between, Frames(300) * 2);
    EXPECT_LT(LargestStep(g), 0.45);
  } else {
    EXPECT_EQ(between, 0);
    EXPECT_NEAR(LargestStep(g), 0.5, 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(Seek, EngineSeekTest,
                         ::testing::Values(TSeekCase{"Plain", false}, TSeekCase{"Smooth", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

/// A network stream that plays a level into the engine's mixer and whose
/// connection the test breaks.
class TFakeNetworkStream : public INetworkStream {
public:
  explicit TFakeNetworkStream(int* made) { ++*made; }
  THSound StreamCreate(uint32_t, int, THSound mixer, int) override {
    static float level = 0.5f;
    const THSound s = SoundStreamCreateUser(
        kRate, 2, kSoundStreamDecode | kSoundSampleFloat,
        [](THSound, void* buf, uint32_t n, void* l) {
          std::fill_n(static_cast<float*>(buf), n / 4, *static_cast<float*>(l));
          return n;
        },
        &level);
    (void)SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree);
    return mixer;
  }
  bool CheckStream() override { return Alive; }
  QString Status() const override { return QStringLiteral("Playing"); }
  QString SongTitle() const override { return QStringLiteral("Song"); }
  QString StreamName() const override { return QStringLiteral("Station"); }
  int ErrCode() const override { return 0; }
  QByteArray Artwork() const override { return {}; }
  void SetDisableTitleSync(bool) override {}
  void SetBufferStateCheckEnabled(bool v) override { BufferCheck = v; }
  void SetStallTimeout(int) override {}
  bool Alive = true;
  bool BufferCheck = false;
};

class EngineURLTest : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetNetworkStreamFactory([this](const TNetworkStreamParams& p) {
      Params = p;
      auto s = std::make_unique<TFakeNetworkStream>(&Made);
      Last = s.get();
      return s;
    });
  }
  void TearDown() override {
    SetNetworkStreamFactory(nullptr);
    EngineTest::TearDown();
  }
  /// Runs the event loop (the check timer) for ms.
  static void RunEvents(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  int Made = 0;
  TFakeNetworkStream* Last = nullptr;
  TNetworkStreamParams Params;
};

TEST_F(EngineURLTest, ALostStreamWithALengthReconnectsAndWithoutOneEnds) {
  for (const char* url : {"http://radio.example/live #60", "http://radio.example/live"}) {
    const bool timed = QString::fromUtf8(url).contains('#');
    Events.clear();
    Made = 0;
    auto* e = Make<TPlaybackEngineURL>(QString::fromUtf8(url));
    e->SetItemId(41);
    e->InitPlayback();
    ASSERT_EQ(e->ErrorCode(), 0) << url;
    EXPECT_EQ(e->Kind(), pkNetworkStream);
    EXPECT_EQ(e->GetPlaybackLen(), timed ? 60000 : 0) << url;
    EXPECT_EQ(Params.StreamId, 41);
    EXPECT_EQ(e->NSStreamName(), QStringLiteral("Station"));
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->Play();
    e->StartChecker();
    EXPECT_TRUE(Last->BufferCheck);
    RunEvents(400);
    EXPECT_EQ(Made, 1) << url;
    Last->Alive = false;
    RunEvents(400);
    Pump();
    if (timed) {
      EXPECT_EQ(Made, 2) << url;
      EXPECT_EQ(Host.Reports.back(), QStringLiteral("0:Stream connection lost/unstable: reconnecting"));
      EXPECT_EQ(e->PlaybackState(), psPlay);
    } else {
      EXPECT_EQ(Made, 1) << url;
      EXPECT_EQ(Names(), (std::vector<std::string>{"mix", "end"})) << url;
    }
  }
}

TEST_F(EngineURLTest, AConnectionErrorEndsTheItem) {
  auto* e = Make<TPlaybackEngineURL>(QStringLiteral("http://radio.example/live"));
  e->InitPlayback();
  e->Play();
  Start();
  AdvanceTo(Frames(100));
  ASSERT_TRUE(Last->OnError);
  Last->OnError(Last);
  EXPECT_EQ(Names(), (std::vector<std::string>{"mix", "end"}));
  EXPECT_EQ(e->PlaybackState(), psEnd);
  EXPECT_EQ(e->NSStatus(), QString());  // the network stream went with the item
}

TEST_F(EngineTest, TheWatchdogEndsAnItemWhoseStreamStoppedUnseen) {
  SetEngineWatchdog(true);
  auto* e = Make(Level(1.0));
  SetEngineWatchdog(false);
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 1000);
  e->Play();
  Start();
  AdvanceTo(Frames(100));
  // The stream is already in a mixer: no private mixer can be made.
  try {
    e->ConvertToMixer();
    ADD_FAILURE();
  } catch (const EAudioException& x) {
    EXPECT_EQ(x.Message(), QStringLiteral("Stream already uses a mixer."));
  }
  // Gone without a sync: only the watchdog notices.
  ASSERT_TRUE(SoundChannelFree(e->ItemStream()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (Count("end") == 0 && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Names(), (std::vector<std::string>{"mix", "end"}));
  EXPECT_TRUE(Host.Log.filter(QStringLiteral("WatchdogTimer - stream end detected.")).size() == 1);
}

// ---- Messages ----

TEST(EngineMessageTest, MessagesArriveInOrderAndGoneWindowsGetNone) {
  std::vector<std::pair<int, uint32_t>> got;
  auto w1 = std::make_unique<TEngineWindow>([&](TMessage& m) { got.emplace_back(1, m.Msg); });
  TEngineWindow w2([&](TMessage& m) { got.emplace_back(2, m.Msg); });
  // Held back until the main thread runs the queue: w1 is gone by then.
  for (uint32_t i = 0; i < 200; ++i) MsgThread().Send(i % 3 ? w2.Handle() : w1->Handle(), emMix + i % 12, 0, 0);
  const HWND gone = w1->Handle();
  w1.reset();
  (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
  EXPECT_FALSE(CheckQueuedEvents());
  std::vector<std::pair<int, uint32_t>> expected;
  for (uint32_t i = 0; i < 200; ++i)
    if (i % 3) expected.emplace_back(2, emMix + i % 12);
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(TEngineWindow::Deliver(gone, emMix, 0, 0));
}

TEST_F(EngineTest, AFreedEngineGetsNoneOfItsQueuedEvents) {
  auto* e = Make(Level(1.0));
  e->InitPlayback();
  e->SetTimeMark(tmCueOut, 1000);
  e->Play();
  Start();
  // Both are queued, then the engine goes before they are delivered.
  e->ProcessTimeMarks();  // nothing due
  MsgThread().Send(e->IntWnd(), emMix, 0, 0);
  MsgThread().Send(e->IntWnd(), emEnd, 0, 0);
  Engines.clear();
  Pump();
  EXPECT_TRUE(Events.empty());
}

/// Whether the engines' message thread is among the process's threads.
bool MessageThreadRuns() {
  const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& t : tasks) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(t));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "AE_MsgThread") return true;
  }
  return false;
}

// A program that ends without shutting the engines down: by the time
// anything made before the message thread goes at exit (the main-thread
// queue it hands its batches to is made first), the thread has stopped.
TEST(EngineMessagesAtExit, TheMessageThreadStopsBeforeTheMainThreadQueueGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        NotifyMainThreadWaiters();  // the queue's state exists before the check below is registered
        std::atexit([] { _exit(MessageThreadRuns() ? 1 : 0); });
        for (int i = 0; i < 100; ++i) MsgThread().Send(0, 1, 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!MessageThreadRuns() && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!MessageThreadRuns()) _exit(2);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace audio_playback_test
