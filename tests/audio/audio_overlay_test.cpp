#include "audio/audio_overlay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_playback_engines.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "engine_fake_host.h"
#include "support/msgbox_recorder.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace audio_overlay_test {

namespace {

constexpr int kRate = 44100;
constexpr int64_t Frames(int64_t ms) { return ms * kRate / 1000; }
// The music plays on the left channel, every overlay on the right, so the
// capture shows each on its own.
constexpr float kMusic = 0.2f;
constexpr float kVoice = 0.5f;
constexpr float kJingle = 0.5f;
constexpr float kBed = 0.1f;
constexpr int64_t kStepFrames = kRate / 100;  // the main thread looks every 10 ms

using TFakeHost = TFakeEngineHost;

/// One engine playing into a mixer on a test-clocked capture device.
class OverlayTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!FBufferSaved) FOldBuffer = SoundGetConfig(kSoundConfigBuffer);
    FBufferSaved = true;
    SoundSetConfig(kSoundConfigBuffer, 100);
    TVirtualSoundBackend::TOptions o;
    o.Name = QStringLiteral("OverlayCapture");
    o.TestClock = true;
    o.CaptureFile = Dir.File("capture.wav");
    Dev = std::make_shared<TVirtualSoundBackend>(o);
    const int index = SoundAddDevice(Dev);
    ASSERT_TRUE(SoundInit(index, kRate));
    ASSERT_TRUE(SoundSetDevice(index));
    Mixer = SoundMixerStreamCreate(kRate, 2, kSoundSampleFloat | kSoundMixerNonstop);
    ASSERT_NE(Mixer, 0u);
    TPlayerSettings& s = Host.Settings;
    s.PreloadTime = 0;
    s.SmoothSeek = false;
    s.MusicAttForVT = -4;
    s.MusicAttForVTFade = 100;
    s.MusicAttForVTFadeIn = 100;
    s.MusicAttForAutoIntro = -6;
    s.MusicAttForAutoIntoFade = 100;
    s.AutoIntroFadeIn = 150;
    s.AutoIntroFadeOut = 200;
    Host.Voicetrack = false;
    Host.Reports.clear();
    SilenceEndFrames.clear();
  }
  void TearDown() override {
    Engine.reset();
    Pump();
    if (Mixer) (void)SoundChannelFree(Mixer);
    (void)SoundFree();
    SoundSetConfig(kSoundConfigBuffer, FOldBuffer);
    SetEngineVoiceInserts(true);
  }

  /// A stereo WAV with left and right at constant levels.
  QString Wav(const QString& name, double seconds, float left, float right) {
    TTestAudio a;
    const auto frames = static_cast<size_t>(std::llround(seconds * kRate));
    a.Samples.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
      a.Samples[2 * i] = left;
      a.Samples[2 * i + 1] = right;
    }
    const QString path = name.contains(u'/') ? name : Dir.File(name);
    WriteWavFile(path, a, weFloat32);
    return path;
  }
  QString Music(double seconds = 3.0) { return Wav(QStringLiteral("music.wav"), seconds, kMusic, 0); }
  QString Voice(double seconds, const QString& name = QStringLiteral("voice.wav")) {
    return Wav(name, seconds, 0, kVoice);
  }

  /// The engine of fn with its marks for the whole file; as a simple stream
  /// it can take an item with a voice-insert point.
  TPlaybackEngineFile& Make(const QString& fn) {
    Engine = std::make_unique<TPlaybackEngineFile>(fn, Mixer);
    Engine->SetPlayback(&Host);
    Engine->InitPlayback();
    Engine->SetTimeMark(tmCueOut, Engine->GetPlaybackLen());
    Engine->SetTimeMark(tmLen, Engine->GetPlaybackLen());
    Engine->SetTimeMark(tmMix, 0);
    Engine->SetTimeMark(tmFadeOut, 0);
    Engine->OnStartSilenceEnd = [this](TPlaybackEngine*) { SilenceEndFrames.push_back(Dev->Pulled()); };
    return *Engine;
  }
  /// A voice insert of the item: "path|position|probability|level".
  void VoiceInsert(TPlaybackEngine& e, int voiceInsMs, const QString& params) {
    auto item = std::make_unique<TPlaylistItem>();
    item->T.VoiceIns = voiceInsMs;
    item->T.ExtW().VoiceInsParams = params;
    e.SetIsSimpleStream(true);
    e.SetItem(std::move(item));
  }
  void AutoIntro(TPlaybackEngine& e, const QString& fn, int64_t pos, bool startAt) {
    TAJParams aj;
    aj.Enabled = true;
    aj.FN = fn;
    aj.Pos = pos;
    aj.StartAt = startAt;
    e.SetAutoIntro(aj);
  }

  static void Pump() {
    (void)SoundSyncWaitIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    (void)SoundSyncWaitIdle();
    (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
    CheckSynchronize();
  }
  void Start() {
    Engine->Play();
    ASSERT_TRUE(SoundChannelPlay(Mixer, false));
  }
  /// Plays up to ms, the main thread handling messages every 10 ms.
  void AdvanceTo(int64_t ms) {
    const int64_t frame = Frames(ms);
    while (frame > Dev->Pulled()) {
      ASSERT_TRUE(Dev->Advance(std::min<int64_t>(frame - Dev->Pulled(), kStepFrames)));
      Pump();
    }
  }
  /// Ends the run and reads what was heard, left and right apart.
  void Finish() {
    Engine.reset();
    Pump();
    (void)SoundChannelFree(Mixer);
    Mixer = 0;
    ASSERT_TRUE(SoundFree());
    const std::vector<float> s = ReadFloatWavSamples(Dir.File("capture.wav"));
    Left.clear();
    Right.clear();
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      Left.push_back(s[i]);
      Right.push_back(s[i + 1]);
    }
  }
  /// The first frame at or after from where the channel is heard; -1 never.
  static int64_t Onset(const std::vector<float>& ch, int64_t from = 0) {
    for (auto i = static_cast<size_t>(from); i < ch.size(); ++i)
      if (std::fabs(ch[i]) > 1e-6f) return static_cast<int64_t>(i);
    return -1;
  }
  /// The largest distance from level over [fromMs, toMs).
  static double Deviation(const std::vector<float>& ch, int64_t fromMs, int64_t toMs, double level) {
    double worst = 0;
    for (int64_t i = Frames(fromMs); i < Frames(toMs) && i < static_cast<int64_t>(ch.size()); ++i)
      worst = std::max(worst, std::fabs(ch[static_cast<size_t>(i)] - level));
    return Frames(toMs) <= static_cast<int64_t>(ch.size()) ? worst : 1e9;
  }

  TTestDir Dir;
  std::shared_ptr<TVirtualSoundBackend> Dev;
  THSound Mixer = 0;
  TFakeHost Host;
  std::unique_ptr<TPlaybackEngineFile> Engine;
  std::vector<int64_t> SilenceEndFrames;
  std::vector<float> Left, Right;

private:
  uint32_t FOldBuffer = 500;
  bool FBufferSaved = false;
};

double Db(double db) { return std::pow(10.0, db / 20.0); }

// ---- What is heard, and when ----

/// A level the capture must hold over a span (ms of the capture).
struct TSpan {
  int64_t FromMs, ToMs;
  bool RightChannel;
  double Level;
  double Tol = 0.003;
};
class OverlayCaseTest;
struct TOverlayCase {
  const char* Name;
  std::function<void(OverlayCaseTest& t, TPlaybackEngine& e)> Setup;
  int64_t RunMs;
  int64_t MusicOnsetMs;    // ms of the capture where the music is first heard
  int64_t OverlayOnsetMs;  // where the right channel is first heard; -1 never
  std::vector<TSpan> Spans;
};

class OverlayCaseTest : public OverlayTest, public ::testing::WithParamInterface<TOverlayCase> {
public:
  // The table's set-ups reach the fixture's helpers.
  using OverlayTest::AutoIntro;
  using OverlayTest::Voice;
  using OverlayTest::VoiceInsert;
  using OverlayTest::Wav;
  using OverlayTest::Dir;
  using OverlayTest::Host;
};

TEST_P(OverlayCaseTest, OnsetsAndLevelsAsHeard) {
  const TOverlayCase& c = GetParam();
  TPlaybackEngineFile& e = Make(Music());
  c.Setup(*this, e);
  Start();
  AdvanceTo(c.RunMs);
  Finish();
  ASSERT_FALSE(Left.empty());
  EXPECT_EQ(Onset(Left), Frames(c.MusicOnsetMs)) << "music";
  const int64_t overlay = Onset(Right);
  if (c.OverlayOnsetMs < 0) {
    EXPECT_EQ(overlay, -1) << "no overlay is heard";
  } else {
    // To the frame, however late the main thread heard of the point; a
    // jingle's envelope starts at 0, so its first frame is silent.
    EXPECT_NEAR(overlay, Frames(c.OverlayOnsetMs), 1) << "overlay";
  }
  for (const TSpan& s : c.Spans)
    EXPECT_LT(Deviation(s.RightChannel ? Right : Left, s.FromMs, s.ToMs, s.Level), s.Tol)
        << (s.RightChannel ? "right" : "left") << " " << s.FromMs << ".." << s.ToMs << " ms at " << s.Level;
}

const double kUnderVoice = kMusic * Db(-4);
const double kUnderJingle = kMusic * Db(-6);

INSTANTIATE_TEST_SUITE_P(
    Arrangements, OverlayCaseTest,
    ::testing::Values(
        // Cue-in 400: the voice point 1200 is heard at 800 ms; the music goes
        // down over 100 ms, and back 100 ms before the voice ends.
        TOverlayCase{"VoiceAtCuePoint",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       e.SetTimeMark(tmCueIn, 400);
                       tt.VoiceInsert(e, 1200, tt.Voice(1.0) + QStringLiteral("|0|100|0"));
                     },
                     2300, 0, 800,
                     {{0, 800, false, kMusic},
                      {1000, 1700, false, kUnderVoice},
                      {850, 1800, true, kVoice},
                      {1800, 2300, true, 0},
                      {1900, 2300, false, kMusic}}},
        // Position 1 from a folder: the only audio file there ends at the
        // voice point 2000, at its level of -6 dB.
        TOverlayCase{"VoiceEndingAtPointFromFolder",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       const QString folder = tt.Dir.File("voices");
                       QDir().mkpath(folder);
                       QFile notes(folder + QStringLiteral("/notes.txt"));
                       ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
                       notes.write("not audio");
                       notes.close();
                       (void)tt.Voice(1.0, folder + QStringLiteral("/v.wav"));
                       tt.VoiceInsert(e, 2000, folder + QStringLiteral("|1|100|-6"));
                     },
                     2400, 0, 1000,
                     {{1200, 1900, false, kUnderVoice}, {1050, 2000, true, kVoice * Db(-6)}, {2000, 2400, true, 0}}},
        // A voice that begins before the cue-in starts the item; the music
        // joins it, already down, where the voice meets the cue-in.
        TOverlayCase{"VoiceBeforeCueIn",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       e.SetTimeMark(tmCueIn, 500);
                       tt.VoiceInsert(e, 200, tt.Voice(1.0) + QStringLiteral("|0|100|0"));
                     },
                     1500, 300, 0,
                     {{0, 300, false, 0}, {300, 900, false, kUnderVoice}, {0, 1000, true, kVoice},
                      {1100, 1500, false, kMusic}}},
        // The jingle ends at the intro mark 1500: it starts at 500 and the
        // music is 6 dB down under it.
        TOverlayCase{"JingleEndingAtIntro",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       tt.AutoIntro(e, tt.Wav(QStringLiteral("jingle.wav"), 1.0, 0, kJingle), 1500, false);
                     },
                     2000, 0, 500,
                     {{0, 500, false, kMusic},
                      {700, 1300, false, kUnderJingle},
                      {700, 1250, true, kJingle},
                      {1500, 2000, true, 0},
                      {1600, 2000, false, kMusic}}},
        // StartAt: Pos is where the jingle starts.
        TOverlayCase{"JingleStartingAtPos",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       tt.AutoIntro(e, tt.Wav(QStringLiteral("jingle.wav"), 1.0, 0, kJingle), 300, true);
                     },
                     1600, 0, 300, {{500, 1050, true, kJingle}, {1300, 1600, true, 0}}},
        // A 2000 ms jingle ending at 2000 on an item whose cue-in is 800
        // starts at once, and the music joins 800 ms later, 6 dB down.
        TOverlayCase{"JingleBeforeCueIn",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       e.SetTimeMark(tmCueIn, 800);
                       tt.AutoIntro(e, tt.Wav(QStringLiteral("jingle.wav"), 2.0, 0, kJingle), 2000, false);
                     },
                     2500, 800, 0,
                     {{0, 800, false, 0},
                      {800, 1800, false, kUnderJingle},
                      {74, 76, true, kJingle / 2, 0.01},  // half way up its 150 ms fade-in
                      {150, 1800, true, kJingle},
                      {1899, 1901, true, kJingle / 2, 0.01},  // half way down its 200 ms fade-out
                      {2000, 2500, true, 0},
                      {2100, 2500, false, kMusic}}},
        // With no fade-in set the jingle still rises, over 50 ms.
        TOverlayCase{"JingleWithoutFadeIn",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       tt.Host.Settings.AutoIntroFadeIn = 0;
                       e.SetTimeMark(tmCueIn, 500);
                       tt.AutoIntro(e, tt.Wav(QStringLiteral("jingle.wav"), 1.0, 0, kJingle), 1000, false);
                     },
                     600, 500, 0, {{25, 26, true, kJingle / 2, 0.015}, {50, 600, true, kJingle}}},
        // A bed at -6 dB loops under the item up to its cue-out of 1000 ms;
        // a jingle before the music holds the music back by 1000 ms, so the
        // item ends after the bed.
        TOverlayCase{"BedEndsAtCueOut",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       e.SetTimeMark(tmCueOut, 1000);
                       tt.Host.Settings.AutoIntroFadeIn = 1;
                       tt.Host.Settings.AutoIntroFadeOut = 1;
                       TPlaybackBed& bed = e.Bed();
                       bed.Enabled = true;
                       bed.FN = tt.Wav(QStringLiteral("bed.wav"), 0.3, 0, kBed);
                       bed.Level = -6;
                       // The jingle is silent: only the bed sounds on the right.
                       tt.AutoIntro(e, tt.Wav(QStringLiteral("jingle.wav"), 1.0, 0, 0), 0, false);
                     },
                     2300, 1000, 0,
                     {{0, 1000, true, kBed * Db(-6)}, {1000, 2300, true, 0}, {1200, 1900, false, kMusic}}},
        // A start delay of 500 ms: silence, then the item; a jingle that
        // begins 300 ms before the music keeps its place against it.
        TOverlayCase{"StartDelayKeepsTheJingleWithTheMusic",
                     [](OverlayCaseTest& tt, TPlaybackEngine& e) {
                       e.SetTimeMark(tmCueIn, 300);
                       e.SetStartDelay(500);
                       tt.AutoIntro(e, tt.Wav(QStringLiteral("jingle.wav"), 1.0, 0, kJingle), 1000, false);
                     },
                     1800, 800, 500,
                     {{0, 500, false, 0}, {0, 500, true, 0}, {800, 1400, false, kUnderJingle}}},
        TOverlayCase{"StartDelayAlone",
                     [](OverlayCaseTest&, TPlaybackEngine& e) { e.SetStartDelay(500); },
                     1000, 500, -1, {{0, 500, false, 0}, {500, 1000, false, kMusic}}}),
    [](const ::testing::TestParamInfo<TOverlayCase>& info) { return std::string(info.param.Name); });

// ---- Overlays that are not played ----

TEST_F(OverlayTest, OverlaysThatDoNotApplyAreLeftOut) {
  struct TRow {
    const char* Name;
    std::function<void(TPlaybackEngine& e)> Setup;
  };
  const QString voice = Voice(0.5);
  const QString jingle = Wav(QStringLiteral("jingle.wav"), 0.5, 0, kJingle);
  const QString emptyFolder = Dir.File("empty");
  QDir().mkpath(emptyFolder);
  const QString expired = QString::number(NowDateTime() - 1, 'f', 8);
  const QString future = QString::number(NowDateTime() + 1, 'f', 8);
  const TRow rows[] = {
      {"probability 0", [&](TPlaybackEngine& e) { VoiceInsert(e, 200, voice + QStringLiteral("|0|0|0")); }},
      {"expired", [&](TPlaybackEngine& e) { VoiceInsert(e, 200, voice + QStringLiteral("|0|100|0|1|") + expired); }},
      {"ending before the cue-in",
       [&](TPlaybackEngine& e) {
         e.SetTimeMark(tmCueIn, 700);
         VoiceInsert(e, 600, voice + QStringLiteral("|1|100|0"));
       }},
      {"starting and ending before the cue-in",
       [&](TPlaybackEngine& e) {
         e.SetTimeMark(tmCueIn, 700);
         VoiceInsert(e, 100, voice + QStringLiteral("|0|100|0"));
       }},
      {"folder without audio", [&](TPlaybackEngine& e) { VoiceInsert(e, 200, emptyFolder + QStringLiteral("|0|100|0")); }},
      {"no voice-insert point", [&](TPlaybackEngine& e) { VoiceInsert(e, -1, voice + QStringLiteral("|0|100|0")); }},
      {"voice inserts switched off",
       [&](TPlaybackEngine& e) {
         SetEngineVoiceInserts(false);
         VoiceInsert(e, 200, voice + QStringLiteral("|0|100|0"));
       }},
      {"a voice track plays",
       [&](TPlaybackEngine& e) {
         Host.Voicetrack = true;
         VoiceInsert(e, 200, voice + QStringLiteral("|0|100|0"));
         e.SetIsSimpleStream(false);
       }},
      {"jingle ending before the cue-in",
       [&](TPlaybackEngine& e) {
         e.SetTimeMark(tmCueIn, 700);
         AutoIntro(e, jingle, 600, false);
       }},
      {"jingle on a voice track",
       [&](TPlaybackEngine& e) {
         e.SetIsVoicetrack(true);
         AutoIntro(e, jingle, 800, false);
       }},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TearDown();
    SetUp();
    TPlaybackEngineFile& e = Make(Music(1.5));
    r.Setup(e);
    Start();
    AdvanceTo(1200);
    EXPECT_EQ(e.VOLen(), 0);
    EXPECT_EQ(e.Overlays().AJLen(), 0);
    Finish();
    EXPECT_EQ(Onset(Right), -1);
    EXPECT_GE(Onset(Left), 0);
  }
  // Not expired yet: played.
  TearDown();
  SetUp();
  TPlaybackEngineFile& e = Make(Music(1.5));
  VoiceInsert(e, 200, voice + QStringLiteral("|0|100|0|1|") + future);
  Start();
  AdvanceTo(600);
  EXPECT_EQ(e.VOLen(), 500);
  Finish();
  EXPECT_GE(Onset(Right), Frames(200));
}

TEST_F(OverlayTest, FilesThatCannotBeOpenedAreSkippedAndTheItemPlaysOn) {
  TMsgBoxRecorder boxes;
  TPlaybackEngineFile& e = Make(Music(1.0));
  VoiceInsert(e, 200, Dir.File("gone.wav") + QStringLiteral("|0|100|0"));
  AutoIntro(e, Dir.File("gone-too.wav"), 500, false);
  e.Bed().Enabled = true;
  e.Bed().FN = Dir.File("no-bed.wav");
  Start();
  // The bed's error box comes once the item plays, not before.
  EXPECT_EQ(e.PlaybackState(), psPlay);
  EXPECT_TRUE(boxes.Boxes.isEmpty());
  QCoreApplication::processEvents();
  AdvanceTo(800);
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_EQ(boxes.Boxes[0].Text, QStringLiteral("Bed playback error: %1").arg(seFileOpen));
  ASSERT_EQ(Host.Reports.size(), 2);
  EXPECT_TRUE(Host.Reports[0].startsWith(QStringLiteral("1:Voice-over skipped"))) << Host.Reports[0].toStdString();
  EXPECT_TRUE(Host.Reports[0].endsWith(QStringLiteral("gone.wav")));
  EXPECT_TRUE(Host.Reports[1].startsWith(QStringLiteral("1:Auto intro skipped"))) << Host.Reports[1].toStdString();
  EXPECT_EQ(e.Bed().Chan, 0u);
  Finish();
  EXPECT_LT(Deviation(Left, 0, 800, kMusic), 1e-6);
  EXPECT_EQ(Onset(Right), -1);
}

// ---- Seeks ----

TEST_F(OverlayTest, SeekPutsAWaitingVoiceBackToItsPoint) {
  // The music rises with the item's time, so what is heard tells where the
  // item was: 0.05 + seconds / 10.
  auto itemMsAt = [this](int64_t frame) { return (Left[static_cast<size_t>(frame)] - 0.05) * 10000.0; };
  TTestAudio ramp;
  for (int64_t i = 0; i < Frames(3000); ++i) {
    ramp.Samples.push_back(static_cast<float>(0.05 + static_cast<double>(i) / kRate / 10));
    ramp.Samples.push_back(0);
  }
  const QString music = Dir.File("ramp.wav");
  WriteWavFile(music, ramp, weFloat32);
  const QString voice = Voice(0.5);

  // Back: the voice, already in the mixer for its point at 1500, waits for
  // the music to get there again.
  TPlaybackEngineFile& e = Make(music);
  VoiceInsert(e, 1500, voice + QStringLiteral("|0|100|0"));
  Start();
  AdvanceTo(800);
  e.SetPlaybackPos(300);
  AdvanceTo(2600);
  Finish();
  const int64_t onset = Onset(Right);
  ASSERT_GT(onset, Frames(1600));
  EXPECT_NEAR(itemMsAt(onset), 1500, 0.1);

  // Past its point: left out.
  TearDown();
  SetUp();
  TPlaybackEngineFile& f = Make(music);
  VoiceInsert(f, 600, voice + QStringLiteral("|0|100|0"));
  Start();
  AdvanceTo(200);
  f.SetPlaybackPos(1000);
  AdvanceTo(1200);
  Finish();
  EXPECT_EQ(Onset(Right), -1);
}

// ---- Start delay ----

TEST_F(OverlayTest, StartDelayEndsWhenItsSilenceIsHeard) {
  TPlaybackEngineFile& e = Make(Music(1.0));
  e.SetStartDelay(400);
  Start();
  EXPECT_TRUE(e.SilenceNow());
  AdvanceTo(390);
  EXPECT_TRUE(SilenceEndFrames.empty());
  EXPECT_TRUE(e.SilenceNow());
  AdvanceTo(420);
  ASSERT_EQ(SilenceEndFrames.size(), 1u);
  EXPECT_GE(SilenceEndFrames[0], Frames(400));
  EXPECT_FALSE(e.SilenceNow());
  AdvanceTo(700);
  EXPECT_EQ(SilenceEndFrames.size(), 1u);
}

TEST_F(OverlayTest, StopDuringTheStartDelayEndsItQuietly) {
  TPlaybackEngineFile& e = Make(Music(1.0));
  e.SetStartDelay(400);
  Start();
  AdvanceTo(100);
  e.Stop();
  AdvanceTo(600);
  EXPECT_FALSE(e.SilenceNow());
  EXPECT_TRUE(SilenceEndFrames.empty());
}

// ---- Bed ----

TEST_F(OverlayTest, VoiceTrackBedStartsMutedUntilTheControllerFadesItIn) {
  TPlaybackEngineFile& e = Make(Music(1.5));
  TPlaybackBed& bed = e.Bed();
  bed.Enabled = true;
  bed.IsVTBed = true;
  bed.FN = Wav(QStringLiteral("bed.wav"), 0.25, 0, kBed);
  Start();
  EXPECT_TRUE(bed.IsMuted);
  ASSERT_NE(bed.Chan, 0u);
  AdvanceTo(500);
  bed.FadeIn(0);
  AdvanceTo(1200);
  Finish();
  EXPECT_LT(Deviation(Right, 0, 500, 0), 1e-6);
  EXPECT_LT(Deviation(Right, 700, 1200, kBed), 0.003);  // looped over its 250 ms
}

// ---- Levels of mixed sources ----

TEST_F(OverlayTest, OverlaysDoNotTakeTheItemsOwnCorrections) {
  TPlaybackEngineFile& e = Make(Music(2.0));
  e.Preamp().SetTagLevel(6);
  VoiceInsert(e, 0, Voice(1.8) + QStringLiteral("|0|100|0"));
  Start();
  AdvanceTo(700);
  e.Preamp().SetTagLevel(0);  // while it plays
  AdvanceTo(1500);
  EXPECT_DOUBLE_EQ(e.Overlays().VOPreamp().Gain2(), 0);
  Finish();
  EXPECT_LT(Deviation(Left, 200, 650, kMusic * Db(6) * Db(-4)), 0.003);
  EXPECT_LT(Deviation(Right, 0, 650, kVoice), 0.003);
  EXPECT_LT(Deviation(Left, 900, 1500, kMusic * Db(-4)), 0.003);
  EXPECT_LT(Deviation(Right, 900, 1500, kVoice), 0.003);
}

// ---- Jingle queries ----

TEST_F(OverlayTest, JingleCountdownAndRemainingTime) {
  TPlaybackEngineFile& e = Make(Music(2.5));
  AutoIntro(e, Wav(QStringLiteral("jingle.wav"), 1.0, 0, kJingle), 1600, false);
  EXPECT_EQ(e.AJBeforeStart(), -1);  // nothing arranged yet
  Start();
  EXPECT_EQ(e.AJPosStart(), 600);
  AdvanceTo(200);
  // Positions are what was mixed, up to the device's buffer ahead of what
  // was heard.
  EXPECT_NEAR(e.AJBeforeStart(), 400, 150);
  EXPECT_EQ(e.AJRemain(), -1);  // not playing yet
  AdvanceTo(1000);
  EXPECT_EQ(e.AJBeforeStart(), 0);
  EXPECT_NEAR(e.AJRemain(), 600, 150);
  AdvanceTo(1900);
  EXPECT_EQ(e.AJRemain(), -1);  // over
  EXPECT_EQ(e.AJBeforeStart(), -1);
}

}  // namespace

}  // namespace audio_overlay_test
