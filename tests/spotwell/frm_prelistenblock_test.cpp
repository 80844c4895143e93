/*
 * Tests the prelisten-block window against a capture device that runs on a test clock. Each test
 * builds the window and queues its body on a zero-delay timer, so the body runs inside the loop
 * that exec() starts. The body advances the device in 10 ms steps, pumping sound and main-thread
 * work after each step. It then checks what the list showed, how the window closed, whether output
 * 2 was freed and what reached the capture file. SetUp writes the two WAV files and creates the
 * capture output before the audio manager, and TearDown releases them in reverse order.
 */
#include "frm_prelistenblock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio_main.h"
#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_playlist.h"
#include "audio/audio_trackinfo_io.h"
#include "foundation/com_bootstrap.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "support/engine_classes_guard.h"
#include "support/msgbox_recorder.h"
#include "support/fake_trackinfo.h"
#include "support/modal_driver.h"
#include "support/preview_capture.h"
#include "support/render_png.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

using namespace Qt::StringLiterals;

namespace frm_prelistenblock_test {

// Sample rate of the capture device; Play advances it by kRate / 100 = 441 frames for each 10 ms
// step.
constexpr int kRate = 44100;

/// Output 2 on a test-clocked capture device; two tones of different
/// loudness to tell their order by, longer than the player's 2 s mix, so
/// that the second starts only once the first has played a while.
class PrelistenBlockTest : public ::testing::Test {
protected:
  void SetUp() override {
    // No track store here: what a read of a file gives is its name and length.
    SetTrackInfoIO(FakeTrackInfoIO(4000));
    // The same 440 tone at amplitudes 0.5 and 0.2, a ratio of 2.5, which leaves room above the 1.8
    // that the first test asks of the first peaks over the last.
    TTestAudio loud, quiet;
    loud.Tone(4.0, 440, 0.5);
    quiet.Tone(4.0, 440, 0.2);
    WriteWavFile(Dir.File(u"loud.wav"_s), loud);
    WriteWavFile(Dir.File(u"quiet.wav"_s), quiet);
    // A static counter gives each test's capture device its own name, because the fixture is built
    // anew for every test.
    static int serial = 0;
    // No other output shares output 2's device, so closing frees it.
    Output = std::make_unique<TPreviewCapture>(u"Block prelisten capture %1"_s.arg(++serial), Dir.File(u"heard.wav"_s),
                                               kRate);
    // Texts that the manager reports are collected in Reports instead of being shown.
    Manager = std::make_unique<TAudio>(&SystemIni(), [this](const QString& t) { Reports << t; });
    Audio = Manager.get();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the track-info reader is cleared, then the manager goes before the
    // capture output that it plays to.
    SetTrackInfoIO({});
    Audio = nullptr;
    Manager.reset();
    Output.reset();
  }

  // Waits for the sound layer to go idle, then up to 5 s for queued main-thread events, runs
  // pending synchronized calls and gives the event loop 5 ms. The waits' results are dropped, so a
  // stall shows up in the later checks instead.
  static void Pump() {
    (void)SoundSyncWaitIdle();
    (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
    CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  /// Plays the device for ms in 10 ms steps while the window's loop runs.
  void Play(int ms) {
    // A failed Advance ends only Play, through ASSERT_TRUE's return, and the caller carries on;
    // Play(200) means 20 steps.
    for (int done = 0; done < ms; done += 10) {
      ASSERT_TRUE(Output->Device().Advance(kRate / 100));
      Pump();
      // The short sleep gives threads other than the main one time to act on the advanced clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Declared first, so it is destroyed after every other member.
  TEngineClassesGuard Classes;  // outlives the manager and its engines
  TTestDir Dir;
  std::unique_ptr<TPreviewCapture> Output;
  std::unique_ptr<TAudio> Manager;
  QStringList Reports;
  // Every message box is recorded and answered with OK, so no box can hold up the modal loop.
  TMsgBoxRecorder Boxes{IDOK};
};

TEST_F(PrelistenBlockTest, PlaysTheFilesInOrderOnOutput2AndClosesWhenTheyEnd) {
  bool closedByItself = false;
  int boldRowWhilePlaying = -1;
  {
    TPrelistenBlockFrm frm;
    frm.Tracks = {Dir.File(u"loud.wav"_s), Dir.File(u"quiet.wav"_s)};
    EXPECT_NE(Manager->Outputs()[2].Handle, 0u) << "output 2 opens with the window";
    // Queued with zero delay, so it runs only once exec has shown the window modally.
    QTimer::singleShot(0, &frm, [&] {
      EXPECT_EQ(frm.windowTitle(), u"Prelisten"_s);
      Play(200);
      auto* lv = frm.findChild<QTreeView*>(u"LV"_s);
      ASSERT_EQ(lv->model()->rowCount(), 2);
      EXPECT_EQ(lv->model()->index(0, 0).data().toString(), u"loud"_s);
      for (int r = 0; r < 2; ++r)
        if (lv->model()->index(r, 0).data(Qt::FontRole).value<QFont>().bold()) boldRowWhilePlaying = r;
      const QDeadlineTimer deadline(20000);
      while (frm.isVisible() && !deadline.hasExpired()) Play(20);
      closedByItself = !frm.isVisible();
      if (frm.isVisible()) frm.reject();
    });
    frm.exec();
  }
  EXPECT_TRUE(closedByItself) << "the end of playback closes the window";
  EXPECT_EQ(boldRowWhilePlaying, 0);
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u) << "output 2 is freed with the window";
  EXPECT_TRUE(Boxes.Boxes.isEmpty());

  // The loud file was heard first, then the quiet one.
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File(u"heard.wav"_s));
  std::vector<float> peaks;  // per 50 ms with sound
  // Cuts the capture into windows of 4410 samples and keeps a window's peak only when it is above
  // 0.02, so silence before, between and after the tracks never counts as first or last.
  for (size_t at = 0; at + 4410 <= heard.size(); at += 4410) {
    float peak = 0;
    for (size_t i = at; i < at + 4410; ++i) peak = std::max(peak, std::abs(heard[i]));
    if (peak > 0.02f) peaks.push_back(peak);
  }
  ASSERT_GE(peaks.size(), 100u) << "about six seconds of sound: the two files, mixed over 2 s";
  // The loudest of the first four windows against the loudest of the last four: with amplitudes
  // 0.5 and 0.2 the ratio is near 2.5 if the order was kept and near 0.4 if it was reversed.
  const float first = *std::max_element(peaks.begin(), peaks.begin() + 4);
  const float last = *std::max_element(peaks.end() - 4, peaks.end());
  EXPECT_GT(first, last * 1.8f) << first << " then " << last;
}

TEST_F(PrelistenBlockTest, StopEndsPlaybackAndFreesOutput2) {
  {
    TPrelistenBlockFrm frm;
    frm.Tracks = {Dir.File(u"loud.wav"_s)};
    QTimer::singleShot(0, &frm, [&] {
      Play(100);
      EXPECT_EQ(frm.Playback()->PlaybackState(), TPlaybackState::psPlay);
      // Stop must end exec with Rejected; output 2 is checked only after the window is destroyed
      // at the end of the block.
      frm.findChild<QPushButton*>(u"Stop"_s)->click();
    });
    EXPECT_EQ(frm.exec(), QDialog::Rejected);
  }
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u);
}

TEST_F(PrelistenBlockTest, ABlockWithoutFilesClosesWithinTwoTicks) {
  TPrelistenBlockFrm frm;
  const QDeadlineTimer deadline(3000);
  // The guard fires at 800 ms, two 300 ms ticks plus 200 ms slack, and ends a window that is still
  // open with 99, a result the check below refuses.
  QTimer::singleShot(2 * 300 + 200, &frm, [&] {
    if (frm.isVisible()) frm.done(99);  // not closed in time
  });
  EXPECT_NE(frm.exec(), 99);
  // The 3 s deadline also catches an exec that took too long to return on its own.
  EXPECT_FALSE(deadline.hasExpired());
}

TEST_F(PrelistenBlockTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  TPrelistenBlockFrm frm;
  frm.Tracks = {Dir.File(u"loud.wav"_s), Dir.File(u"quiet.wav"_s)};
  QTimer::singleShot(0, &frm, [&] {
    // Plays 100 ms first, so the list is filled and a row is playing when the picture is taken.
    Play(100);
    RenderToPng(&frm, u"spotwell_prelistenblock"_s);
    frm.reject();
  });
  frm.exec();
}

}  // namespace frm_prelistenblock_test
