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
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace bl_preview_test {

using namespace blendry;

constexpr int kRate = 44100;
constexpr int kWaitMs = 20000;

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
                                                FData.File(QStringLiteral("heard.wav")), kRate);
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

  QPushButton* Button(const char* name) const { return FForm->findChild<QPushButton*>(QLatin1String(name)); }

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
  EXPECT_EQ(FPreview->LatencyMs(), SystemIni().OutputDevice[2].BufSize);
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

}  // namespace bl_preview_test
