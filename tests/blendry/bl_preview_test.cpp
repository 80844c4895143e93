#include "blendry/widgets/bl_preview.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playlist.h"
#include "audio/audio_preview.h"
#include "audio/audio_trackinfo_io.h"
#include "blendry/bl_settings.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "store/TagEdit.h"
#include "support/fake_trackinfo.h"
#include "support/hostsim_client.h"
#include "support/msgbox_recorder.h"
#include "support/preview_capture.h"
#include "support/temp_dir.h"
#include "support/sound_samples.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace bl_preview_test {

using namespace blendry;

constexpr int kRate = 44100;
constexpr int kWaitMs = 20000;
constexpr int kBufferMs = 100;  // output 2's buffer: how late a controller event may be heard
constexpr int kWindow = kRate / 100;  // 10 ms

/// A 4 s file with a 440 Hz tone on one channel only, at amplitudes held
/// for the given seconds; the other channel is silent. Track 0 plays on the
/// left and track 1 on the right, so each can be followed in the mix.
TTestAudio SideTone(int channel, std::initializer_list<std::pair<double, double>> parts) {
  TTestAudio a;
  for (const auto& [seconds, amplitude] : parts) {
    const int64_t from = a.Frames();
    a.Tone(seconds, 440.0, amplitude);
    for (int64_t f = from; f < a.Frames(); ++f) a.Samples[size_t(f * 2 + 1 - channel)] = 0;
  }
  return a;
}

/// The loudest sample of a channel in 10 ms from frame.
float Peak(const std::vector<float>& heard, int channel, int64_t frame) {
  float p = 0;
  for (int64_t f = std::max<int64_t>(frame, 0); f < frame + kWindow && size_t(f * 2 + 1) < heard.size(); ++f)
    p = std::max(p, std::abs(heard[size_t(f * 2 + channel)]));
  return p;
}

/// The first frame from frame on whose 10 ms peak on channel is above
/// (above true) or at most level; -1 when none.
int64_t FirstWindow(const std::vector<float>& heard, int channel, int64_t frame, float level, bool above = true) {
  for (int64_t f = frame; size_t(f * 2 + 1) < heard.size(); f += kWindow / 10)
    if ((Peak(heard, channel, f) > level) == above) return f;
  return -1;
}

/// Where track 0 (left) and track 1 (right) are first heard from frame
/// start on; -1 when never.
struct TEntries {
  int64_t Track0 = -1;
  int64_t Track1 = -1;
};
TEntries Entries(const std::vector<float>& heard, int64_t start) {
  return {FirstWindow(heard, 0, start, 0.01f), FirstWindow(heard, 1, start, 0.01f)};
}

constexpr int64_t Frames(int ms) {
  return int64_t(ms) * kRate / 1000;
}

/// Two tone files, output 2 on a test-clocked capture device, the
/// substitute host and the window with the real preview.
class BlendryPreviewTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitStoreUnits();
    FBoxes.Boxes.clear();
    SetDataFolder(FData.Path());
    // No track store here: what a read of a file gives is its name and length.
    SetTrackInfoIO(FakeTrackInfoIO(4000));
    for (int i = 0; i < 2; ++i) {
      TTestAudio a;
      a.Tone(4.0, 440.0 + 220 * i, 0.3 + 0.3 * i);
      FFiles[size_t(i)] = FData.File(QStringLiteral("track%1.wav").arg(i));
      WriteWavFile(FFiles[size_t(i)], a);
    }
    static int serial = 0;
    FOutput = std::make_unique<TPreviewCapture>(QStringLiteral("Blendry preview capture %1").arg(++serial),
                                                FData.File(QStringLiteral("heard.wav")), kRate, kBufferMs);
  }
  void TearDown() override {
    FForm.reset();
    SetTrackInfoIO({});
    FOutput.reset();
    DoneStoreUnits();
  }

  bool OpenReady(const QStringList& options) {
    FHost = std::make_unique<THostSimClient>(QJsonObject{});
    if (!FHost->Start()) return false;
    QStringList args{QStringLiteral("blendry"), QStringLiteral("-fn0=") + FFiles[0],
                     QStringLiteral("-fn1=") + FFiles[1], QStringLiteral("-handle=%1").arg(FHost->Handle())};
    args << options;
    // The times below are at 10 px per second, whatever an earlier window kept.
    BlendryIni().ZoomValue = 10;
    FForm = std::make_unique<TForm4>(args);
    FForm->PreviewFactory = [this](TForm4& f) {
      auto p = std::make_unique<TBlendryPreview>(f);
      FPreview = p.get();
      return p;
    };
    FForm->show();
    if (!FForm->LanesReady()) {
      QSignalSpy spy(FForm.get(), &TForm4::LanesReadyChanged);
      if (!spy.wait(kWaitMs)) return false;
    }
    // The playlist's track information loads in the background.
    // The playlist's own information loads in the background, on a timer.
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
      TPlaylist& l = *FPreview->Playlist();
      if (l.Count() == 2 && l.Items(0).InfoLoaded && l.Items(1).InfoLoaded) return true;
      (void)Until([] { return false; }, 50);
    }
    return false;
  }

  template <class F>
  bool Until(F done, int maxMs = 10000) {
    return FOutput->Until(done, maxMs);
  }
  QList<int> States() const { return PrelistenStates(*FHost); }

  void WriteTracks(const TTestAudio& a, const TTestAudio& b) {
    WriteWavFile(FFiles[0], a);
    WriteWavFile(FFiles[1], b);
  }

  /// Closes the window (and with it the device) and reads what it played.
  std::vector<float> Heard() {
    FForm.reset();
    FPreview = nullptr;
    SoundSyncWaitIdle();
    return ReadFloatWavSamples(FData.File(QStringLiteral("heard.wav")));
  }

  /// Plays from the edit cursor at px and returns the device frame the
  /// preview started at (heard from then on).
  int64_t PlayFrom(double px) {
    FForm->SetCursorPos(px);
    const int64_t at = FOutput->Device().Pulled() + FOutput->Device().Ahead();
    FPreview->Play();
    return at;
  }

  QPushButton* Button(const char* name) const { return FForm->findChild<QPushButton*>(QLatin1String(name)); }

  /// Drags handle `point` of track's lane dx px sideways with the mouse,
  /// after the hover has found it.
  void DragHandle(int track, int point, int dx) {
    TAudioPaint* lane = FForm->Paint(track);
    QCoreApplication::processEvents();
    const QPointF handle = lane->HandlePoints()[size_t(point)];
    // The start handle's box reaches left of the lane: grab its right part.
    const QPoint grab(std::max(1, int(handle.x()) + 1), int(handle.y()) + 1);
    QTest::mouseMove(lane, grab);
    ASSERT_EQ(lane->HoverPoint(), point);
    QTest::mousePress(lane, Qt::LeftButton, {}, grab);
    QTest::mouseMove(lane, grab + QPoint(dx, 0));
    QTest::mouseRelease(lane, Qt::LeftButton, {}, grab + QPoint(dx, 0));
  }

  TTestDir FData;
  TMsgBoxRecorder FBoxes;
  std::array<QString, 2> FFiles;
  std::unique_ptr<TPreviewCapture> FOutput;
  std::unique_ptr<THostSimClient> FHost;
  std::unique_ptr<TForm4> FForm;
  TBlendryPreview* FPreview = nullptr;  // owned by FForm
};

TEST_F(BlendryPreviewTest, PlayLevelLaneMoveAndStopWithTheHostTold) {
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=1500")}));
  EXPECT_EQ(PlayerIni().PreloadTime, 1000);
  EXPECT_TRUE(PlayerIni().Preload);
  EXPECT_EQ(FPreview->Playlist()->Count(), 2);
  EXPECT_EQ(FPreview->LatencyMs(), kBufferMs + 10) << "what the layer renders ahead and the device's 480-frame period";
  ASSERT_TRUE(Button("Button1")->isEnabled());

  FForm->SetCursorPos(5);
  QTest::mouseClick(Button("Button1"), Qt::LeftButton);
  ASSERT_TRUE(Until([this] { return FPreview->Playing(); }));
  EXPECT_EQ(FPreview->Playlist()->CurrentTrackIndex(), 0);
  EXPECT_EQ(FPreview->Playlist()->Items(0).CueIn, 500);  // 5 px at 10 px/s
  EXPECT_EQ(States(), QList<int>{0});
  ASSERT_TRUE(Until([this] { return FForm->PlayCursorPos() > 5; })) << "the play cursor follows";

  // The playing track's level bar sets its engine's segue level; another's does not.
  TPlaybackEngine* engine = FPreview->Playback()->MainStream();
  ASSERT_NE(engine, nullptr);
  FForm->SetLevelBar(1, 60);
  EXPECT_DOUBLE_EQ(engine->Preamp().SegueLevel(), 0);
  FForm->SetLevelBar(0, 35);
  EXPECT_DOUBLE_EQ(engine->Preamp().SegueLevel(), -3.5);

  // Two moves in one timer tick restart once at once and once at the tick.
  TAudioPaint* lane1 = FForm->Paint(1);
  const int y = lane1->height() / 3;
  QTest::mousePress(lane1, Qt::LeftButton, {}, QPoint(40, y));
  QTest::mouseMove(lane1, QPoint(30, y));
  QTest::mouseMove(lane1, QPoint(25, y));
  QTest::mouseRelease(lane1, Qt::LeftButton, {}, QPoint(25, y));
  EXPECT_LE(States().size(), 3);
  ASSERT_TRUE(Until([this] { return States().size() >= 3; }));
  EXPECT_EQ(States(), (QList<int>{0, 0, 0}));

  QTest::mouseClick(Button("Button2"), Qt::LeftButton);
  ASSERT_TRUE(Until([this] { return !FPreview->Playing(); }));
  EXPECT_EQ(States(), (QList<int>{0, 0, 0, 1}));
  // The 100 ms timer runs on the wall clock.
  const QDeadlineTimer deadline(2000);
  while (FForm->PlayCursorPos() >= 0 && !deadline.hasExpired()) (void)Until([] { return false; }, 20);
  EXPECT_EQ(FForm->PlayCursorPos(), -1);
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(BlendryPreviewTest, APreviewThatEndsByItselfTellsTheHostOnce) {
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=1000")}));
  // Past every lane: nothing to start.
  FForm->SetCursorPos(FForm->Lane(1).Right() + 50);
  FPreview->Play();
  ASSERT_TRUE(Until([this] { return States().size() >= 2; }));
  EXPECT_EQ(States(), (QList<int>{0, 1}));

  // Near the end of track 1: it plays out.
  FForm->SetCursorPos(FForm->Lane(1).Right() - 5);
  FPreview->Play();
  ASSERT_TRUE(Until([this] { return States().size() >= 4; }));
  (void)Until([] { return false; }, 1000);  // a further second: no second "stopped"
  EXPECT_EQ(States(), (QList<int>{0, 1, 0, 1}));
}

// A new file set while the preview plays: the preview stops before the new
// lanes come, and the host hears "stopped" once, not again when the new
// lanes are ready.
TEST_F(BlendryPreviewTest, ANewFileSetStopsThePreviewAndTellsTheHostOnce) {
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=1000")}));
  (void)PlayFrom(5);
  ASSERT_TRUE(Until([this] { return FPreview->Playing(); }));
  ASSERT_TRUE(Until([this] { return States().size() >= 1; }));
  FForm->OpenFiles({FFiles[1], FFiles[0], QString()}, QStringLiteral("-mx0=500"));
  EXPECT_FALSE(FPreview->Playing()) << "stopped before the new set replaces the lanes";
  ASSERT_TRUE(Until([this] { return States().size() >= 2; }));
  EXPECT_EQ(States(), (QList<int>{0, 1}));
  QSignalSpy ready(FForm.get(), &TForm4::LanesReadyChanged);
  ASSERT_TRUE(ready.wait(kWaitMs));
  (void)Until([] { return false; }, 500);  // the timer's ticks: no second "stopped"
  EXPECT_EQ(States(), (QList<int>{0, 1}));
  EXPECT_EQ(FForm->Track(0).T.Filename, FFiles[1]);
}

// Lane 1 starts 2.5 s before the end of track 0 (mix 1.5 s, cue in 1 s);
// track 0 fades out over its last second, track 1 fades in to 1.8 s.
TEST_F(BlendryPreviewTest, TheSecondTrackEntersAtItsLaneWithTheFadesAsSet) {
  WriteTracks(SideTone(0, {{4.0, 0.3}}), SideTone(1, {{4.0, 0.6}}));
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=1500"), QStringLiteral("-ci1=1000"), QStringLiteral("-fi1=1800"),
                         QStringLiteral("-fo0=1000")}));
  ASSERT_DOUBLE_EQ(FForm->Lane(1).LeftF, 15);
  const int64_t start = PlayFrom(10);  // 1 s into track 0
  ASSERT_TRUE(Until([this] { return FPreview->Playing(); }));
  ASSERT_TRUE(Until([this] { return !FPreview->Playing(); }, 8000));
  const std::vector<float> heard = Heard();

  const auto [s, in] = Entries(heard, start);
  ASSERT_GE(s, start);
  ASSERT_GT(in, 0);
  EXPECT_LE(s - start, Frames(kBufferMs) + kWindow) << "the preview is heard within a buffer";
  EXPECT_NEAR(Peak(heard, 0, s + Frames(500)), 0.3, 0.01) << "track 0 from 1 s";
  EXPECT_LT(Peak(heard, 1, s + Frames(500)), 0.001);
  // Track 1's cue in lies at 2.5 s: 1.5 s after the start, at silence, rising
  // to full over the 800 ms of its fade in.
  EXPECT_NEAR(double(in - s), double(Frames(1500)), double(Frames(kBufferMs)));
  float last = 0;
  for (const int ms : {100, 250, 400, 550}) {
    const float p = Peak(heard, 1, in + Frames(ms));
    EXPECT_GT(p, last + 0.02f) << "rising at " << ms << " ms";
    last = p;
  }
  EXPECT_LT(last, 0.6f - 0.02f);
  EXPECT_NEAR(Peak(heard, 1, in + Frames(850)), 0.6, 0.02);
  // Track 0 fades from 3 s to its end at 4 s: 2 s to 3 s after the start.
  EXPECT_NEAR(Peak(heard, 0, s + Frames(1900)), 0.3, 0.01);
  last = 0.3f;
  for (const int ms : {2200, 2400, 2600, 2800}) {
    const float p = Peak(heard, 0, s + Frames(ms));
    EXPECT_LT(p, last - 0.01f) << "falling at " << ms << " ms";
    last = p;
  }
  const int64_t out = FirstWindow(heard, 0, s + Frames(2000), 0.005f, false);
  ASSERT_GT(out, 0);
  EXPECT_NEAR(double(out - s), double(Frames(3000)), double(Frames(kBufferMs)));
}

TEST_F(BlendryPreviewTest, ACursorInsideBothFilesStartsBothFromIt) {
  WriteTracks(SideTone(0, {{4.0, 0.3}}), SideTone(1, {{4.0, 0.6}}));
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=1500")}));
  ASSERT_DOUBLE_EQ(FForm->Lane(1).LeftF, 25);
  // 3 s into track 0 and 0.5 s into track 1, past its cue in.
  const int64_t start = PlayFrom(30);
  ASSERT_TRUE(Until([this] { return FPreview->Playing(); }));
  (void)Until([] { return false; }, 1500);
  EXPECT_EQ(FPreview->Playlist()->Items(1).CueIn, 500);
  const std::vector<float> heard = Heard();
  const auto [s, in] = Entries(heard, start);
  ASSERT_GE(s, start);
  ASSERT_GT(in, 0);
  EXPECT_NEAR(double(in - s), 0, double(Frames(kBufferMs))) << "track 1 is under the cursor already";
  EXPECT_NEAR(Peak(heard, 0, s + Frames(500)), 0.3, 0.01) << "track 0 plays on beside it";
}

// The edit cursor in the head of track 1 that its cue in cuts off: track 1
// enters at its cue in where its lane puts it, never earlier and never
// from the cut head.
TEST_F(BlendryPreviewTest, ACursorInTheCutHeadOfTheNextTrackKeepsItsEntry) {
  WriteTracks(SideTone(0, {{4.0, 0.3}}), SideTone(1, {{1.0, 0.1}, {3.0, 0.6}}));
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=1500"), QStringLiteral("-ci1=1000")}));
  ASSERT_DOUBLE_EQ(FForm->Lane(1).LeftF, 15);
  const int64_t start = PlayFrom(17);  // 1.7 s into track 0, 0.2 s into track 1's head
  ASSERT_TRUE(Until([this] { return FPreview->Playing(); }));
  (void)Until([] { return false; }, 2000);
  const std::vector<float> heard = Heard();
  const auto [s, in] = Entries(heard, start);
  ASSERT_GE(s, start);
  ASSERT_GT(in, 0);
  EXPECT_NEAR(double(in - s), double(Frames(800)), double(Frames(kBufferMs))) << "at 2.5 s";
  EXPECT_GT(Peak(heard, 1, in + kWindow), 0.5) << "from its cue in, not from the head";
}

// The end handle of the playing track, dragged to 2 s while it plays: it
// ends there, not at its old end.
TEST_F(BlendryPreviewTest, AHandleLetGoWhilePlayingReachesThePlayingTrack) {
  WriteTracks(SideTone(0, {{4.0, 0.3}}), SideTone(1, {{4.0, 0.6}}));
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=500")}));
  const int64_t start = PlayFrom(5);
  ASSERT_TRUE(Until([this] { return FPreview->Playing(); }));
  (void)Until([] { return false; }, 200);
  const int64_t before = FPreview->Playback()->MainStream()->GetTimeMark(tmCueOut);

  ASSERT_NO_FATAL_FAILURE(DragHandle(0, 3, -20));
  const int32_t cueOut = FForm->Track(0).ST.CueOut;
  ASSERT_EQ(before, 3999);
  ASSERT_GT(cueOut, 1000);
  ASSERT_LT(cueOut, 2500);
  EXPECT_EQ(FPreview->Playlist()->Items(0).CueOut, cueOut);
  EXPECT_EQ(FPreview->Playback()->MainStream()->GetTimeMark(tmCueOut), cueOut);
  EXPECT_EQ(States(), QList<int>{0}) << "no restart";
  (void)Until([] { return false; }, 3000);

  const std::vector<float> heard = Heard();
  const int64_t s = FirstWindow(heard, 0, start, 0.01f);
  ASSERT_GE(s, start);
  const int64_t end = FirstWindow(heard, 0, s, 0.005f, false);
  ASSERT_GT(end, 0);
  EXPECT_NEAR(double(end - s), double(Frames(cueOut - 500)), double(Frames(kBufferMs)));
}

// The next track's cue in, dragged 0.5 s later while the track before it
// plays: it enters where its lane now shows it, so the mix before it moves too.
TEST_F(BlendryPreviewTest, ACueInLetGoBeforeTheMixMovesTheEntry) {
  WriteTracks(SideTone(0, {{4.0, 0.3}}), SideTone(1, {{4.0, 0.6}}));
  ASSERT_TRUE(OpenReady({QStringLiteral("-mx0=1500"), QStringLiteral("-ci1=0")}));
  ASSERT_DOUBLE_EQ(FForm->Lane(1).LeftF, 25);
  const int64_t start = PlayFrom(5);
  ASSERT_TRUE(Until([this] { return FPreview->Playing(); }));
  (void)Until([] { return false; }, 200);

  ASSERT_NO_FATAL_FAILURE(DragHandle(1, 0, 5));
  const int32_t cueIn = FForm->Track(1).ST.CueIn;
  ASSERT_GT(cueIn, 300);
  EXPECT_EQ(FPreview->Playlist()->Items(1).CueIn, cueIn);
  EXPECT_EQ(FPreview->Playlist()->Items(0).Mix, 1500 - cueIn);
  EXPECT_EQ(FForm->Lane(1).LeftF, 25) << "the lane stays";
  (void)Until([] { return false; }, 3000);

  const std::vector<float> heard = Heard();
  const auto [s, in] = Entries(heard, start);
  ASSERT_GE(s, start);
  ASSERT_GT(in, 0);
  // At 2.5 s + the cue in on the lanes, 0.5 s in from the cursor.
  EXPECT_NEAR(double(in - s), double(Frames(2000 + cueIn)), double(Frames(kBufferMs)));
}

}  // namespace bl_preview_test
