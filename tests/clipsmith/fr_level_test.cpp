/*
 * Tests the level frame against fake measuring functions. SetLevel loads a gain into the slider,
 * which counts tenths of a dB, and into the label and the waveform without counting as an edit. A
 * slider move marks the level edited and reports a change through OnInfoChanged unless
 * ChangesSuppressed says otherwise. Normalize and tempo detection run in the background: their
 * buttons stay disabled until the result arrives, so each test waits for the button to come back.
 */
#include "clipsmith/widgets/fr_level.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <optional>

#include "clipsmith/cs_settings.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "foundation/widgets/hx_formutils.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/test_printers.h"

namespace fr_level_test {

// The frame with its window's BPM field and waveform, measuring by fakes.
struct TLevelFixture {
  // The frame takes the BPM field, the waveform and the settings; these are declared above frame,
  // so they are built before it.
  explicit TLevelFixture(TDetectBPMFunc detect = {}, TMeasureGainFunc measure = {})
      : frame(&bpm, &wave, ini, nullptr, std::move(detect), std::move(measure)) {
    // The fake measurements compare their file name against this path.
    frame.FileName = [] { return QStringLiteral("/music/a.mp3"); };
    // Counts every change the frame reports, so the tests can check how many edits a sequence
    // made.
    frame.OnInfoChanged = [this] { ++changes; };
  }
  TClipsmithIni ini;
  QLineEdit bpm;
  TAudioPaint wave;
  TLevelFrame frame;
  int changes = 0;
};

// -2.0 dB loads as -20 on the slider, which counts tenths of a dB; a later value of 45 reads back
// as 4.5 dB on both the label and the waveform.
TEST(LevelFrame, TheSliderSetsTheLevelTextAndWaveform) {
  TLevelFixture f;
  f.frame.SetLevel(-2.0);
  EXPECT_EQ(f.frame.tbLevel->value(), -20);
  EXPECT_EQ(f.frame.lbcmgain->text(), QStringLiteral("-2.0 dB"));
  EXPECT_EQ(f.changes, 0) << "loading is no edit";
  EXPECT_FALSE(f.frame.LevelEdited());
  f.frame.tbLevel->setValue(45);
  EXPECT_TRUE(f.frame.LevelEdited());
  EXPECT_EQ(f.frame.lbcmgain->text(), QStringLiteral("4.5 dB"));
  EXPECT_DOUBLE_EQ(f.wave.LevelChange(), 4.5);
  EXPECT_EQ(f.changes, 1);
  // A right click puts the slider back to 0 and counts as the second change.
  QTest::mouseClick(f.frame.tbLevel, Qt::RightButton);
  EXPECT_EQ(f.frame.tbLevel->value(), 0);
  bool suppressed = true;
  // While changes are suppressed, moving the slider to 10 reports nothing, so the count stays at
  // 2.
  f.frame.ChangesSuppressed = [&] { return suppressed; };
  f.frame.tbLevel->setValue(10);
  EXPECT_EQ(f.changes, 2) << "only the right click counted";
}

TEST(LevelFrame, NoAskMeasuresAtOnceWithTheStoredTarget) {
  std::optional<double> target;
  // The fake checks the file name, records the target it was given and reports a gain of 3.46 dB.
  TLevelFixture f({}, [&](const QString& fn, uint8_t, double& gain, TMeasureStopProc, void*, double t) {
    EXPECT_EQ(fn, QStringLiteral("/music/a.mp3"));
    target = t;
    gain = 3.46;
    return true;
  });
  f.ini.NormalizeNoAsk = true;
  f.ini.NormalizeTarget = -16.0;
  f.frame.ChangesSuppressed = [] { return true; };  // a file without labels: the result still counts
  f.frame.NormalizeClick();  // no dialog: a modal one would block here
  EXPECT_FALSE(f.frame.btNormalize->isEnabled());
  // The button is disabled while the measurement runs and comes back once the result has been
  // applied; waits at most 5 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.btNormalize->isEnabled(); }, 5000));
  EXPECT_EQ(target, -16.0);
  EXPECT_EQ(f.frame.tbLevel->value(), 35) << "+3.46 dB shows as 3.5 dB";
  EXPECT_EQ(f.frame.lbcmgain->text(), QStringLiteral("3.5 dB"));
  EXPECT_TRUE(f.frame.LevelEdited()) << "a save takes the measured level";
  EXPECT_DOUBLE_EQ(f.wave.LevelChange(), 3.5);
  EXPECT_EQ(f.changes, 1);
}

// The modal ask dialog is rejected as soon as it shows, so the button is enabled again at once;
// after 20 ms of events the fake has still not been called.
TEST(LevelFrame, AskingFirstAndCancelMeasuresNothing) {
  bool measured = false;
  TLevelFixture f({}, [&](const QString&, uint8_t, double&, TMeasureStopProc, void*, double) {
    measured = true;
    return false;
  });
  WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  f.frame.NormalizeClick();
  EXPECT_TRUE(f.frame.btNormalize->isEnabled());
  QTest::qWait(20);
  EXPECT_FALSE(measured);
}

// A failed measurement shows exactly one message box; the slider keeps the -10 that SetLevel(-1.0)
// loaded, and no change is counted.
TEST(LevelFrame, AFailedMeasurementSaysSoAndChangesNothing) {
  TMsgBoxRecorder boxes;
  TLevelFixture f({}, [](const QString&, uint8_t, double&, TMeasureStopProc, void*, double) { return false; });
  f.ini.NormalizeNoAsk = true;
  f.frame.SetLevel(-1.0);
  f.frame.NormalizeClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.btNormalize->isEnabled(); }, 5000));
  EXPECT_EQ(boxes.Boxes.size(), 1);
  EXPECT_EQ(f.frame.tbLevel->value(), -10);
  EXPECT_EQ(f.changes, 0);
}

// Each outcome runs once: the fake always writes 124 but returns found, so a failure shows -1 in
// the field. Both outcomes count one change.
TEST(LevelFrame, TheTempoFillsTheBPMFieldAndAFailureShowsMinusOne) {
  for (const bool found : {true, false}) {
    TLevelFixture f([&](const QString&, int32_t& bpm, TMeasureStopProc, void*) {
      bpm = 124;
      return found;
    });
    f.frame.DetectClick();
    EXPECT_FALSE(f.frame.Button1->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.Button1->isEnabled(); }, 5000));
    EXPECT_EQ(f.bpm.text(), found ? QStringLiteral("124") : QStringLiteral("-1"));
    EXPECT_EQ(f.changes, 1);
  }
}

// Renders only when a render folder is requested; the frame is widened to 480 scaled pixels at its
// natural height.
TEST(LevelFrame, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  TLevelFixture f;
  f.frame.SetLevel(-3.5);
  f.frame.resize(ScaleDPI(480), f.frame.sizeHint().height());
  RenderToPng(&f.frame, QStringLiteral("fr_level"));
}

}  // namespace fr_level_test
