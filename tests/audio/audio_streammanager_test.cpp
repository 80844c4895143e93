/*
 * Tests the preamp level arithmetic and its reads across threads, along with the stream manager's
 * choice of engine class, its stream creation, its clean-up, the microphone bed and the bed fades.
 * SetUp installs a table of fake engine classes and TearDown clears it. Every stream the manager
 * creates is therefore a TFakeEngine, whose public fields let tests set the playback state and
 * read back what the manager set. TFakeStreamOwner supplies fixed levels, a mute flag, a current
 * item id and an optional microphone.
 */
#include "audio/audio_streammanager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_userstream.h"
#include "support/test_printers.h"

namespace audio_streammanager_test {

namespace {

// Turns a UTF-8 literal into a QString.
QString S(const char* s) { return QString::fromUtf8(s); }

/// A scripted engine: the test sets its state and length.
class TFakeEngine : public IStreamEngine {
public:
  TFakeEngine(QString fn, THSound mixer, const char* kind) : FN(std::move(fn)), Mixer(mixer), Kind(kind) {}
  // Freed counts destructions across all instances, so a test can see exactly when the manager
  // frees an engine.
  ~TFakeEngine() override { ++Freed; }

  void InitPlayback() override { ++Inits; }
  int GetPlaybackLen() override { return Len; }
  void SetCueOut(int ms) override { CueOut = ms; }
  // The State letter drives both queries: 'e' counts as ended, and 'p' or 'z' counts as playing or
  // paused.
  bool Ended() const override { return State == 'e'; }
  bool PlayingOrPaused() const override { return State == 'p' || State == 'z'; }
  TPreampValues& Preamp() override { return Pre; }
  void SetPlayback(IStreamOwner* owner) override { Owner = owner; }
  void SetWnd(uint32_t wnd) override { Wnd = wnd; }
  int ItemId() const override { return Id; }
  void SetItemId(int id) override { Id = id; }
  void SetTimeStretchPercent(double p) override { Stretch = p; }
  void SetIsSimpleStream(bool v) override { Simple = v; }

  QString FN;
  THSound Mixer;
  const char* Kind;
  char State = 'n';  // n none, p play, z pause, e end
  int Len = 4000;
  int CueOut = -1;
  int Inits = 0;
  IStreamOwner* Owner = nullptr;
  uint32_t Wnd = 0;
  // Starts at -7, so a test can tell that SetItemId was called with the owner's id.
  int Id = -7;
  double Stretch = 0;
  bool Simple = false;
  TPreampValues Pre;
  static inline int Freed = 0;
};

// The kind text is a template argument, so each engine class gets its own factory function that
// stamps that text into the engine it creates.
template <const char* K>
std::unique_ptr<IStreamEngine> Make(const QString& fn, THSound mixer) {
  return std::make_unique<TFakeEngine>(fn, mixer, K);
}
constexpr char kPause[] = "pause", kDTMF[] = "dtmf", kURL[] = "url", kFile[] = "file", kOther[] = "other";
// gOther is not put in the class table; tests reach it only through the OnGetStreamType hook.
const TPlaybackEngineClass gPause{"pause", Make<kPause>};
const TPlaybackEngineClass gDTMF{"dtmf", Make<kDTMF>};
const TPlaybackEngineClass gURL{"url", Make<kURL>};
const TPlaybackEngineClass gFile{"file", Make<kFile>};
const TPlaybackEngineClass gOther{"other", Make<kOther>};

class TFakeMic : public TMicrophoneBase {
public:
  // Records each bed state the manager pushes, in call order.
  void UpdateBedState(bool music) override { Calls.push_back(music); }
  std::vector<bool> Calls;
};

class TFakeStreamOwner : public IStreamOwner {
public:
  // Fixed, distinct levels let a test check that NewStream copies each one into the right preamp
  // field.
  double StreamGain() const override { return -3; }
  double StreamVolume() const override { return 80; }
  double StreamMicAtt() const override { return -6; }
  double StreamGainVT() const override { return -4; }
  bool StreamMute() const override { return Muted; }
  int CurrentTrackItemId() const override { return CurrentId; }
  TMicrophoneBase* Microphone() const override { return Mic; }
  bool Muted = false;
  int CurrentId = 42;
  TMicrophoneBase* Mic = nullptr;
};

class StreamManager : public ::testing::Test {
protected:
  void SetUp() override {
    TStreamEngineClasses c;
    c.Pause = &gPause;
    c.DTMF = &gDTMF;
    c.URL = &gURL;
    c.File = &gFile;
    SetStreamEngineClasses(c);
  }
  void TearDown() override { SetStreamEngineClasses({}); }
  static TFakeEngine& Fake(IStreamEngine* e) { return *static_cast<TFakeEngine*>(e); }

  TFakeStreamOwner Owner;
  // Mixer 11 is used for ordinary streams and mixer 22 when NewStream's second argument is true.
  TStreamManager M{&Owner, 11, 22};
};

TEST(PreampValues, SampleMultiplier) {
  struct TCase {
    const char* Name;
    // The components in index order for Set(i): G, M, F, R, T, S, V, g.
    std::array<double, 8> Values;  // G M F R T S V g
    bool Mute;
    double Expected;
  } cases[] = {
      {"unity", {0, 0, 0, 0, 0, 0, 100, 0}, false, 1.0},
      {"+70 dB clamps to +50", {20, 0, 10, 10, 10, 10, 100, 10}, false, std::pow(10.0, 2.5)},
      {"-80 dB clamps to -60", {0, 0, -80, 0, 0, 0, 100, 0}, false, 0.001},
      {"mic -50 silences", {0, -50, 0, 0, 0, 0, 100, 0}, false, 0},
      {"mic -49 does not", {0, -49, 49, 0, 0, 0, 100, 0}, false, 1.0},
      {"gain -31 silences", {-31, 0, 0, 0, 0, 0, 100, 0}, false, 0},
      {"volume 50", {0, 0, 0, 0, 0, 0, 50, 0}, false, 0.5},
      {"+6 dB at volume 50", {0, 0, 0, 0, 0, 6, 50, 0}, false, 0.5 * std::pow(10.0, 0.3)},
      {"muted", {0, 0, 0, 0, 0, 0, 100, 0}, true, 0},
  };
  for (const TCase& c : cases) {
    TPreampValues p;
    for (int i = 0; i < 8; ++i) p.Set(i, c.Values[static_cast<size_t>(i)]);
    p.SetMute(c.Mute);
    EXPECT_NEAR(p.GetSampleMultiplier(), c.Expected, 1e-9) << c.Name;
  }
}

// Every setter fires OnChange once, and Set with an unknown index stores nothing but still fires;
// reading GetLevel inside the callback shows the lock is already released.
TEST(PreampValues, ComponentsLevelsAndText) {
  TPreampValues p;
  EXPECT_EQ(p.Volume(), 100);
  EXPECT_EQ(p.GetSampleMultiplier(), 1.0);
  int changes = 0;
  p.OnChange = [&](TPreampValues* s) {
    EXPECT_EQ(s, &p);
    EXPECT_EQ(s->GetLevel(), s->GetLevel()) << "the lock is free again";
    ++changes;
  };
  p.SetGain(1);
  p.SetMic(-2);
  p.SetFileType(3);
  p.SetReplayGain(-4);
  p.SetTagLevel(5);
  p.SetSegueLevel(-6.4);
  p.SetVolume(75);
  p.SetGain2(7);
  EXPECT_EQ(changes, 8);
  p.Set(8, 99);
  p.Set(-1, 99);
  EXPECT_EQ(changes, 10) << "an unknown index stores nothing but still notifies";
  EXPECT_EQ(p.Get(8), 0);
  EXPECT_EQ(p.Get(-1), 0);
  // GetLevel sums all seven dB components without V: 1-2+3-4+5-6.4+7 = 3.6.
  EXPECT_DOUBLE_EQ(p.GetLevel(), 1 - 2 + 3 - 4 + 5 - 6.4 + 7);
  // GetLevelForMixed is minus the sum of R, T and S: -(-4+5-6.4) = 5.4.
  EXPECT_DOUBLE_EQ(p.GetLevelForMixed(), -(-4 + 5 - 6.4));
  // The text rounds S from -6.4 to -6 and puts V last.
  EXPECT_EQ(p.GetLevelStr(), S("G1/M-2/F3/R-4/T5/S-6/g7/V75"));
  p.SetMute(true);
  EXPECT_EQ(changes, 10) << "mute fires no change";
  EXPECT_TRUE(p.Mute());
  EXPECT_EQ(p.GetSampleMultiplier(), 0);
}

TEST(PreampValues, AudioThreadReadsWhileTheMainThreadWrites) {
  TPreampValues p;
  std::atomic<bool> stop{false};
  std::atomic<bool> bad{false};
  // The reader seeing any value other than 1.0 or 0.5 would mean it caught a half-written update.
  std::thread reader([&] {
    while (!stop) {
      // Only the two values written below may ever be seen.
      const double m = p.GetSampleMultiplier();
      if (std::abs(m - 1.0) > 1e-12 && std::abs(m - 0.5) > 1e-12) bad = true;
    }
  });
  for (int i = 0; i < 20000; ++i) p.SetVolume(i % 2 ? 50 : 100);
  stop = true;
  reader.join();
  EXPECT_FALSE(bad);
}

// File names choose the class: "pause …", "dtmf=…", and http or https URLs (even with a " #60"
// suffix) get their own classes, and everything else falls to the file class.
TEST_F(StreamManager, EngineClassPerItem) {
  const std::pair<const char*, const char*> cases[] = {
      {"/music/a.mp3", "file"},       {"pause #10", "pause"},
      {"dtmf=123", "dtmf"},           {"http://host/live", "url"},
      {"https://host/live #60", "url"},
  };
  for (const auto& [fn, kind] : cases)
    EXPECT_STREQ(M.GetEngineClass(S(fn))->Name, kind) << fn;

  // The hook replaces cls only for names starting with "http"; other names keep the default
  // choice.
  M.OnGetStreamType = [](const QString& fn, const TPlaybackEngineClass*& cls) {
    if (fn.startsWith(S("http"))) cls = &gOther;
  };
  EXPECT_STREQ(M.GetEngineClass(S("http://host/live"))->Name, "other");
  EXPECT_STREQ(M.GetEngineClass(S("/a.mp3"))->Name, "file");
  M.OnGetStreamType = nullptr;

  TStreamEngineClasses c = StreamEngineClasses();
  // With network playback off, a URL goes to the file class.
  c.NetworkPlayback = false;
  SetStreamEngineClasses(c);
  EXPECT_STREQ(M.GetEngineClass(S("http://host/live"))->Name, "file");
  SetStreamEngineClasses({});
  // With an empty class table, creating an engine throws EAudioException.
  EXPECT_THROW(M.CreateEngine(S("/a.mp3"), false), EAudioException);
}

// NewStream runs InitPlayback once and sets the owner, the stretch and the owner's current item id
// (42); it copies the owner's gain, volume, mic, VT gain and mute into the preamp.
TEST_F(StreamManager, NewStreamsTakeTheControllersLevels) {
  IStreamEngine* a = M.NewStream(S("/a.mp3"), false, 5);
  EXPECT_EQ(M.MainStream(), a);
  TFakeEngine& fa = Fake(a);
  EXPECT_EQ(fa.Mixer, 11u);
  EXPECT_EQ(fa.Inits, 1);
  EXPECT_EQ(fa.Id, 42);
  EXPECT_EQ(fa.Stretch, 5);
  EXPECT_EQ(fa.Owner, &Owner);
  EXPECT_EQ(fa.Pre.Gain(), -3);
  EXPECT_EQ(fa.Pre.Volume(), 80);
  EXPECT_EQ(fa.Pre.Mic(), -6);
  EXPECT_EQ(fa.Pre.Gain2(), -4);
  EXPECT_FALSE(fa.Pre.Mute());

  Owner.Muted = true;
  IStreamEngine* b = M.NewStream(S("/b.mp3"), true, 0);
  // Each new stream goes to the front, so the older one moves to index 1 and index 2 is out of
  // range with two streams.
  EXPECT_EQ(M.MainStream(), b) << "the newest is engine 0";
  EXPECT_EQ(M.Stream(1), a);
  EXPECT_EQ(Fake(b).Mixer, 22u) << "the mixer without effects";
  EXPECT_TRUE(Fake(b).Pre.Mute());
  EXPECT_THROW(M.Stream(2), EListError);

  // With no effects-free mixer given (0), even a stream that asks for it gets mixer 11.
  TStreamManager noDSP(&Owner, 11, 0);
  EXPECT_EQ(Fake(noDSP.NewStream(S("/c.mp3"), true, 0)).Mixer, 11u);

  // A simple stream takes its mixer from the second argument (0 falls back to 11) and its window
  // from the third; its cue-out is set to the playback length of 4000 and its preamp stays at
  // defaults; it is returned to the caller and never added to the manager's list.
  auto simple = M.NewSimpleStream(S("/d.mp3"), 0, 77);
  TFakeEngine& fs = Fake(simple.get());
  EXPECT_EQ(fs.Mixer, 11u);
  EXPECT_EQ(fs.Wnd, 77u);
  EXPECT_EQ(fs.CueOut, 4000);
  EXPECT_TRUE(fs.Simple);
  EXPECT_EQ(fs.Pre.Volume(), 100) << "none of the controller's levels";
  EXPECT_EQ(fs.Pre.Gain(), 0);
  EXPECT_FALSE(fs.Pre.Mute());
  EXPECT_EQ(M.Count(), 2) << "not in the list";
  EXPECT_EQ(Fake(M.NewSimpleStream(S("/e.mp3"), 33, 0).get()).Mixer, 33u);
}

// CleanupStreams only queues the work, and processEvents runs it: ended engines go first, then the
// oldest above kMaxEngines.
TEST_F(StreamManager, CleanupFreesEndedThenOldestAboveTen) {
  struct TCase {
    const char* States;  // engine 0 first
    const char* Left;
  } cases[] = {
      {"ppppppppeeep", "ppppppppp"},      // 12 with 3 ended: 9 remain
      {"pppppppppppz", "pppppppppp"},     // 12 running: the two oldest go
      {"eee", ""},
      {"pzn", "pzn"},
  };
  for (const TCase& c : cases) {
    TStreamManager m(&Owner, 1, 0);
    const int n = static_cast<int>(strlen(c.States));
    // Creating the engines from the last index down puts States[0] at engine 0, because each new
    // stream goes to the front.
    for (int i = n - 1; i >= 0; --i) {
      IStreamEngine* e = m.NewStream(S("/x.mp3"), false, 0);
      Fake(e).State = c.States[i];
      Fake(e).Id = i;
    }
    // NewStream queued the clean-up; it has not run yet.
    EXPECT_EQ(m.Count(), n);
    m.CleanupStreams();
    QCoreApplication::processEvents();
    QString left;
    std::vector<int> ids, expectedIds;
    for (int i = 0; i < m.Count(); ++i) {
      left += QChar(Fake(m.Stream(i)).State);
      ids.push_back(Fake(m.Stream(i)).Id);
    }
    // The expected survivors are the non-ended indexes from the newest on, cut off at kMaxEngines.
    for (int k = 0; k < n && static_cast<int>(expectedIds.size()) < TStreamManager::kMaxEngines; ++k)
      if (c.States[k] != 'e') expectedIds.push_back(k);
    EXPECT_EQ(ids, expectedIds) << c.States << ": the newest stay, in order";
    EXPECT_EQ(left, S(c.Left)) << c.States;
  }

  // A clean-up never runs inside the call that asks for it (which may be an
  // engine's own notice), and one the manager did not live to run is dropped
  // with it.
  {
    auto m = std::make_unique<TStreamManager>(&Owner, 1, 0);
    Fake(m->NewStream(S("/x.mp3"), false, 0)).State = 'e';
    const int freed = TFakeEngine::Freed;
    m->CleanupStreams();
    // The clean-up has not run yet, so the ended engine is still alive.
    EXPECT_EQ(TFakeEngine::Freed, freed);
    m.reset();
    // Destroying the manager frees its engine, so the processEvents that follows has no clean-up
    // left to run on it.
    EXPECT_EQ(TFakeEngine::Freed, freed + 1);
    QCoreApplication::processEvents();
  }
}

// UpdateMicBed pushes IsMusic to the owner's microphone; 'z' counts as music while 'n' and 'e' do
// not, and with no microphone nothing is called.
TEST_F(StreamManager, MusicAndMicrophoneBed) {
  TFakeMic mic;
  Owner.Mic = &mic;
  M.UpdateMicBed();
  IStreamEngine* e = M.NewStream(S("/a.mp3"), false, 0);
  EXPECT_FALSE(M.IsMusic());
  Fake(e).State = 'z';
  EXPECT_TRUE(M.IsMusic());
  M.UpdateMicBed();
  Fake(e).State = 'e';
  M.UpdateMicBed();
  EXPECT_EQ(mic.Calls, (std::vector<bool>{false, true, false}));
  Owner.Mic = nullptr;
  M.UpdateMicBed();
  EXPECT_EQ(mic.Calls.size(), 3u);
}

// FadeIn slides the bed channel to 1.0 and FadeOut slides it to 0.0 through the hook. The first
// FadeIn runs while Chan is 0 and records nothing; the last FadeOut runs after the hook is cleared
// and is not recorded either.
TEST(PlaybackBed, FadesSlideTheBedChannel) {
  std::vector<std::tuple<THSound, float, uint32_t>> slides;
  SetChannelVolumeSlide([&](THSound c, float t, uint32_t ms) { slides.emplace_back(c, t, ms); });
  TPlaybackBed bed;
  bed.FadeIn(1000);  // no channel yet
  bed.Chan = 9;
  bed.FadeIn(1000);
  bed.FadeOut(600);
  SetChannelVolumeSlide({});
  bed.FadeOut(5);
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0], std::make_tuple(THSound(9), 1.0f, 1000u));
  EXPECT_EQ(slides[1], std::make_tuple(THSound(9), 0.0f, 600u));
}

// With no hook installed, FadeOut starts a volume slide on the channel itself, which a dummy
// stream makes visible.
TEST(PlaybackBed, WithoutAHookTheSoundLayerSlidesTheVolume) {
  SetChannelVolumeSlide({});
  TPlaybackBed bed;
  bed.Chan = SoundStreamCreateDummy(44100, 2, 0);
  ASSERT_NE(bed.Chan, 0u);
  bed.FadeOut(500);
  EXPECT_TRUE(SoundChannelIsSliding(bed.Chan, attVol));
  SoundStreamFree(bed.Chan);
}

}  // namespace

}  // namespace audio_streammanager_test
