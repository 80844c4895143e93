/*
 * Runs end-to-end tests of the preview controls in the Clipsmith window TForm2 with real audio.
 * Each test writes a 6 s stereo float WAV whose samples rise evenly from 0 to 0.6, so the value of
 * a heard sample shows both where in the file it came from and at what gain. Playback goes to a
 * capture device that writes heard.wav, and a host simulator stands in as the partner window whose
 * received states are checked. Tests open the window, place markers through the set buttons at
 * chosen cursor positions, and start tests by buttons, menu, keys or mouse. They then wait through
 * the capture's Until and read the capture back after closing the window.
 */
#include "clipsmith/widgets/cs_previewctl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolTip>
#include <cmath>

#include "clipsmith/widgets/AudioPaint.h"
#include "clipsmith/widgets/HxTrack.h"
#include "clipsmith/widgets/csmain.h"
#include "clipsmith/widgets/fr_level.h"
#include "cratebook/tagedit_fixture.h"
#include "foundation/hx_math.h"
#include "foundation/widgets/kv_styles.h"
#include "platform/widgets/style_manager.h"
#include "support/hostsim_client.h"
#include "support/preview_capture.h"
#include "support/render_png.h"
#include "support/sound_samples.h"
#include "track_store_fake.h"

namespace cs_previewctl_test {

constexpr int kRate = 44100;
constexpr int kFileMs = 6000;
constexpr double kRampTop = 0.6;
// 44100 frames a second, times 2 channels, times 4 bytes, gives 352800 bytes a second, the unit of
// the waveform cursor.
constexpr int64_t kBytesInSecond = int64_t(kRate) * 2 * 4;

/// The value every sample of the ramp file has at ms: what is heard tells
/// where in the file it came from.
double RampAt(double ms) { return kRampTop * ms / kFileMs; }

/// The preview window on a ramp file, output 2 on a test-clocked capture
/// device, the substitute host as the partner.
class ClipsmithPreview : public TagEditFixture {
protected:
  void SetUp() override {
    TagEditFixture::SetUp();
    TTestAudio a;
    a.Rate = kRate;
    // 44100 * 6000 / 1000 = 264600 frames, each written as two equal samples, left and right.
    const int64_t frames = int64_t(kRate) * kFileMs / 1000;
    for (int64_t f = 0; f < frames; ++f) {
      const float v = float(kRampTop * double(f) / double(frames));
      a.Samples.push_back(v);
      a.Samples.push_back(v);
    }
    FFile = FDir.File(QStringLiteral("ramp.wav"));
    WriteWavFile(FFile, a, weFloat32);
    FStore.Stored.Reset();
    FStore.Stored.Title = QStringLiteral("Ramp");

    // The counter gives each capture device a name not used before in the run.
    static int serial = 0;
    FCapture = FDir.File(QStringLiteral("heard.wav"));
    FOutput = std::make_unique<TPreviewCapture>(QStringLiteral("Clipsmith preview capture %1").arg(++serial),
                                                FCapture, kRate);
  }
  void TearDown() override {
    // The window goes first so that it stops playing before its capture device is released.
    FForm.reset();
    FOutput.reset();
    TagEditFixture::TearDown();
  }

  bool OpenReady() {
    // The host simulator is started first, and false is returned if it fails to start. Its handle
    // becomes the partner, and the window is ready once the waveform reports its data, within 10
    // s.
    FHost = std::make_unique<THostSimClient>(QJsonObject{});
    if (!FHost->Start()) return false;
    TClipsmithArgs args;
    args.FileName = FFile;
    args.Partner = FHost->Handle();
    FForm = std::make_unique<TForm2>(args, FStore.IO());
    FForm->resize(1000, 700);
    FForm->show();
    return QTest::qWaitFor([this] { return FForm->AudioPaint1->DataReady; }, 10000);
  }

  /// Set of marker index with the cursor at ms.
  void SetAt(int index, int64_t ms) {
    // The ms position is turned into waveform bytes so that the set button takes the marker at
    // exactly that point.
    FForm->AudioPaint1->SetCursorPos(ms * kBytesInSecond / 1000);
    FForm->btSetMarker[index]->click();
  }

  template <class F>
  bool Until(F done, int maxMs = 10000) {
    return FOutput->Until(done, maxMs);
  }
  QList<int> States() const { return PrelistenStates(*FHost); }

  /// The left channel of everything heard, from the first sound on; the
  /// window is closed first so that the capture is complete.
  std::vector<float> HeardFromFirstSound() {
    // Closing the window ends playback, so the capture file is complete before it is read.
    FForm.reset();
    const std::vector<float> all = ReadFloatWavSamples(FCapture);
    std::vector<float> left;
    bool sound = false;
    // Samples are interleaved, so even indexes are the left channel. Everything before the first
    // nonzero left sample is dropped, so index 0 is the first sound.
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
      sound = sound || all[i] != 0.0f;
      if (sound) left.push_back(all[i]);
    }
    return left;
  }

  TClipsmithPreview& Preview() const { return FForm->PreviewControl(); }

  QString FFile, FCapture;
  track_store_fake::TFakeTrackStore FStore;
  std::unique_ptr<TPreviewCapture> FOutput;
  std::unique_ptr<THostSimClient> FHost;
  std::unique_ptr<TForm2> FForm;
};

TEST_F(ClipsmithPreview, StartTestIsHeardFromStartAtLevelAndVolumeAndStopsAtEnd) {
  ASSERT_TRUE(OpenReady());
  SetAt(miStart, 2000);
  SetAt(miEnd, 3000);
  // Slider 500 of 999 gives 50 %, and a level slider value of -60 gives -6.0 dB.
  FForm->tbVol->SetPosition(500);
  FForm->frLevel->tbLevel->setValue(-60);
  EXPECT_EQ(Preview().VolumePercent(), 50);
  EXPECT_DOUBLE_EQ(Preview().LevelDb(), -6.0);
  FForm->AudioPaint1->SetCursorPos(0);

  ASSERT_NE(FForm->btTestMarker[miStart], nullptr);
  FForm->btTestMarker[miStart]->click();
  ASSERT_TRUE(Preview().State().Playing());
  EXPECT_EQ(States(), QList<int>{0});
  ASSERT_TRUE(Until([this] { return FForm->AudioPaint1->CursorPos() > 2100 * kBytesInSecond / 1000; }))
      << "the cursor follows";
  EXPECT_TRUE(FForm->lbTime->text().contains(u" - "_qs)) << FForm->lbTime->text().toStdString();
  ASSERT_TRUE(Until([this] { return !Preview().State().HasEngine(); })) << "stops at End";
  EXPECT_TRUE(FHost->WaitForEntries(2));
  EXPECT_EQ(States(), (QList<int>{0, 1}));

  // The expected gain is 0.5 volume times 10^(-6/20), about 0.501, which makes about 0.251. The
  // first sample divided by it gives the ramp at Start, 0.2. Half a second later the ramp reads
  // 0.25 times the gain, and nothing reaches the ramp at 4000 since End is 3000.
  const double gain = 0.5 * std::pow(10.0, -6.0 / 20);
  const std::vector<float> heard = HeardFromFirstSound();
  ASSERT_GT(heard.size(), size_t(kRate / 2));
  EXPECT_NEAR(heard[0] / gain, RampAt(2000), 0.0005) << "the first sound is the file at Start";
  EXPECT_NEAR(heard[kRate / 2], RampAt(2500) * gain, 0.001);
  const float loudest = *std::max_element(heard.begin(), heard.end());
  EXPECT_LT(loudest, RampAt(4000) * gain) << "nothing long after End";
}

TEST_F(ClipsmithPreview, FadeInTestFadesFromStartOverTheFade) {
  ASSERT_TRUE(OpenReady());
  SetAt(miStart, 1000);
  SetAt(miFadeIn, 2000);
  FForm->tbVol->SetPosition(999);
  FForm->btTestMarker[miFadeIn]->click();
  ASSERT_TRUE(Until([this] { return FForm->AudioPaint1->CursorPos() > 2600 * kBytesInSecond / 1000; }));

  const std::vector<float> heard = HeardFromFirstSound();
  ASSERT_GT(heard.size(), size_t(kRate * 3 / 2));
  // A heard sample ms after the first sound is divided by the ramp at 1000 + ms, since the test
  // starts at Start. The gain rises from silence, to about half 500 ms into the 1000 ms fade, to
  // 0.99 from slider 999.
  const auto gainAt = [&](int ms) { return heard[size_t(kRate) * ms / 1000] / RampAt(1000 + ms); };
  EXPECT_NEAR(gainAt(0), 0.0, 0.02) << "from silence at Start";
  EXPECT_NEAR(gainAt(500), 0.5, 0.05);
  EXPECT_NEAR(gainAt(1500), 0.99, 0.02) << "full volume after the fade";
}

TEST_F(ClipsmithPreview, APreviewPlayedToTheEndTellsThePartnerItStopped) {
  ASSERT_TRUE(OpenReady());
  // Playing from 300 ms before the end runs to the end by itself, so the partner gets 0 and then
  // 1. The later Stop frees the engine without sending another state.
  FForm->AudioPaint1->SetCursorPos(int64_t(kFileMs - 300) * kBytesInSecond / 1000);
  FForm->btPlay->click();
  ASSERT_TRUE(Until([this] { return States().size() >= 2; }));
  EXPECT_EQ(States(), (QList<int>{0, 1}));
  EXPECT_TRUE(Preview().State().HasEngine()) << "the ended engine stays until a stop";
  FForm->btStop->click();
  EXPECT_FALSE(Preview().State().HasEngine());
  (void)Until([] { return false; }, 200);
  EXPECT_EQ(States(), (QList<int>{0, 1})) << "told once";
}

TEST_F(ClipsmithPreview, VoiceInsertMenuPlaysFromTheVoiceInsertMarker) {
  ASSERT_TRUE(OpenReady());
  SetAt(miVoiceIns, 4000);
  FForm->tbVol->SetPosition(999);
  FForm->AudioPaint1->SetCursorPos(0);
  // The first action of the Voice Insert menu must be Play.
  QAction* play = FForm->pmVoiceIns->actions().value(0);
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->text(), u"Play"_qs);
  play->trigger();
  ASSERT_TRUE(Preview().State().Playing());
  ASSERT_TRUE(Until([this] { return FForm->AudioPaint1->CursorPos() > 4100 * kBytesInSecond / 1000; }));
  const std::vector<float> heard = HeardFromFirstSound();
  ASSERT_FALSE(heard.empty());
  // Slider 999 plays at 0.99, so the first sound is the ramp at 4000 ms scaled by 0.99.
  EXPECT_NEAR(heard[0], RampAt(4000) * 0.99, 0.0005) << "the volume slider's 99 %";
}

TEST_F(ClipsmithPreview, SpaceTogglesThePreviewUnlessAnEditorHasTheFocusAndF12Stops) {
  ASSERT_TRUE(OpenReady());
  FForm->activateWindow();
  TAudioPaint* wave = FForm->AudioPaint1;
  wave->setFocus();
  QTest::keyClick(wave, Qt::Key_Space);
  EXPECT_TRUE(Preview().State().Playing());
  QTest::keyClick(wave, Qt::Key_Space);
  EXPECT_FALSE(Preview().State().HasEngine());
  // With the title editor focused, Space types into "Ramp" instead of starting a preview.
  FForm->Edit1->setFocus();
  QTest::keyClick(FForm->Edit1, Qt::Key_Space);
  EXPECT_FALSE(Preview().State().HasEngine()) << "a space in the title";
  EXPECT_EQ(FForm->Edit1->text(), u"Ramp "_qs);
  // A double click in the waveform starts a preview again, and F12 stops it. The partner sees two
  // start-stop pairs.
  QTest::mouseDClick(wave, Qt::LeftButton, {}, QPoint(wave->width() / 2, wave->height() / 2));
  EXPECT_TRUE(Preview().State().Playing()) << "a double click plays from where it was";
  QTest::keyClick(wave, Qt::Key_F12);
  EXPECT_FALSE(Preview().State().HasEngine());
  EXPECT_EQ(States(), (QList<int>{0, 1, 0, 1}));
}

TEST_F(ClipsmithPreview, VolumeSliderRightClickGivesFullVolumeAndPressShowsThePercent) {
  ASSERT_TRUE(OpenReady());
  THxTrack* vol = FForm->tbVol;
  vol->SetPosition(300);
  // A right click jumps to 999. A left press in the middle moves the knob and shows the rounded
  // percent as a tooltip, which the release hides.
  QTest::mouseClick(vol, Qt::RightButton, {}, QPoint(5, vol->height() / 2));
  EXPECT_EQ(vol->Position(), 999);
  EXPECT_EQ(Preview().VolumePercent(), 99);
  QTest::mousePress(vol, Qt::LeftButton, {}, QPoint(vol->width() / 2, vol->height() / 2));
  QApplication::processEvents();
  EXPECT_LT(vol->Position(), 999);
  EXPECT_EQ(Preview().VolumePercent(), vol->Position() / 10);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), QString::number(DelphiRound32(vol->Position() / 10.0)));
  QTest::mouseRelease(vol, Qt::LeftButton, {}, QPoint(vol->width() / 2, vol->height() / 2));
  EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(ClipsmithPreview, RendersWhilePreviewing) {
  // This runs only when rendering is asked for. For each style it opens the window, plays from 1
  // s, renders once the cursor is past 2 s, and closes the window. The system style is restored at
  // the end.
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to look at the window";
  for (const char* style : {"Windows", "Carbon"}) {
    QString name = QString::fromLatin1(style);
    ASSERT_TRUE(ApplyStyle(name));
    ASSERT_TRUE(OpenReady());
    FForm->SetStyle(name);
    SetAt(miStart, 500);
    SetAt(miFadeOut, 4500);
    FForm->AudioPaint1->SetCursorPos(kBytesInSecond);
    FForm->btPlay->click();
    ASSERT_TRUE(Until([this] { return FForm->AudioPaint1->CursorPos() > 2 * kBytesInSecond; }));
    RenderToPng(FForm.get(), QStringLiteral("clipsmith-preview-%1").arg(name));
    FForm->btStop->click();
    FForm.reset();
  }
  TStyleManager::SetSystemStyle();
}

}  // namespace cs_previewctl_test
