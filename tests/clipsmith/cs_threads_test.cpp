/*
 * Checks two background workers of the Clipsmith window. TTrackMeasures runs a BPM detection and a
 * loudness measurement given to it as functions and reports through OnBPMReady and
 * OnLoudnessReady, or through the Dropped callbacks when SetLoaded was called while a run was
 * going. TPointDetection runs a scan function and reports start, end and mix suggestions through
 * OnPointsReady, dropping a result once TrackLoaded has been called again. TGate and TGatedScan
 * hold a run until the test opens them or the worker raises its stop, which lets the tests check
 * what arrives and that Stop waits for the thread before returning.
 */
#include "clipsmith/cs_threads.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <optional>

#include "foundation/com_bootstrap.h"
#include "foundation/kv_playersettings.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "framed_wav.h"

namespace cs_threads_test {

// A detection that waits until the test lets it finish (or is stopped).
struct TGate {
  std::atomic<bool> Open{false};
  std::atomic<bool> SawStop{false};
  // Polls every millisecond, asking stop before each sleep: a raised stop ends the wait with false
  // and sets SawStop, an opened gate ends it with true.
  bool Wait(TMeasureStopProc stop, void* arg) {
    while (!Open) {
      if (stop(arg)) {
        SawStop = true;
        return false;
      }
      QThread::msleep(1);
    }
    return true;
  }
};

TEST(TrackMeasures, ResultsReachTheWindow) {
  struct TCase {
    bool Found;
    double Expected;
  } cases[] = {{true, 128}, {false, -1}};  // "-1": the host's reading of a failed detection
  for (const TCase& c : cases) {
    TTrackMeasures m([&](const QString& fn, int32_t& bpm, TMeasureStopProc, void*) {
      EXPECT_EQ(fn, QStringLiteral("/a.mp3"));
      // bpm is only set when found; for the failed case the window receives -1, as the table
      // gives.
      if (c.Found) bpm = 128;
      return c.Found;
    });
    std::optional<double> got;
    m.OnBPMReady = [&](double bpm) { got = bpm; };
    m.StartBPM(QStringLiteral("/a.mp3"));
    // Running from StartBPM until the result has been delivered, as the check after the wait
    // shows.
    EXPECT_TRUE(m.BPMRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(*got, c.Expected);
    EXPECT_FALSE(m.BPMRunning());
  }
}

TEST(TrackMeasures, TheLevelIsTheNegatedGainAndAFailureSaysSo) {
  struct TCase {
    bool Measured;
    int32_t Error;
    int Slider;
  } cases[] = {{true, 0, 35}, {false, 1, 0}};
  for (const TCase& c : cases) {
    double seenTarget = 0;
    uint8_t seenType = 99;
    TTrackMeasures m({}, [&](const QString&, uint8_t type, double& gain, TMeasureStopProc, void*, double target) {
      seenTarget = target;
      seenType = type;
      if (c.Measured) gain = 3.46;
      return c.Measured;
    });
    std::optional<std::pair<int32_t, double>> got;
    m.OnLoudnessReady = [&](int32_t error, double result) { got = {error, result}; };
    m.StartLoudness(QStringLiteral("/a.mp3"), -14.0, ntPeak, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(got->first, c.Error);
    if (c.Measured) {
      // The gain of 3.46 is expected at slider position 35, the 3.5 dB step it rounds to.
      EXPECT_EQ(LevelSliderPosition(got->second), c.Slider) << "+3.46 dB shows as 3.5 dB";
    }
    EXPECT_EQ(seenTarget, -14.0);
    EXPECT_EQ(seenType, ntPeak);
    // After a start with true, PreventClipping() reads true; it is reset to false so each case,
    // and the tests after this one, begin from the same setting.
    EXPECT_TRUE(PreventClipping()) << "the system setting reaches the measurement";
    SetPreventClipping(false);
  }
}

TEST(TrackMeasures, AResultForAFileNoLongerShownIsDropped) {
  TGate gate;
  TTrackMeasures m([&](const QString&, int32_t& bpm, TMeasureStopProc stop, void* arg) {
    bpm = 90;
    // bpm is set before the wait, so a result exists and only the SetLoaded call below can keep it
    // from the window.
    return gate.Wait(stop, arg);
  });
  bool applied = false, dropped = false;
  m.OnBPMReady = [&](double) { applied = true; };
  m.OnBPMDropped = [&] { dropped = true; };
  m.StartBPM(QStringLiteral("/first.mp3"));
  // SetLoaded comes before the gate opens, so the result for /first.mp3 arrives late and must go
  // to OnBPMDropped, not OnBPMReady.
  m.SetLoaded();  // Next: another file is shown
  gate.Open = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return dropped; }, 5000));
  EXPECT_FALSE(applied);
  EXPECT_FALSE(m.BPMRunning()) << "the button can be used again";
}

TEST(TrackMeasures, StopJoinsTheWorkersAndNothingArrivesAfterIt) {
  TGate bpmGate, gainGate;
  TTrackMeasures m(
      [&](const QString&, int32_t&, TMeasureStopProc stop, void* arg) { return bpmGate.Wait(stop, arg); },
      [&](const QString&, uint8_t, double&, TMeasureStopProc stop, void* arg, double) {
        return gainGate.Wait(stop, arg);
      });
  int calls = 0;
  m.OnBPMReady = [&](double) { ++calls; };
  m.OnLoudnessReady = [&](int32_t, double) { ++calls; };
  m.OnBPMDropped = m.OnLoudnessDropped = [&] { ++calls; };
  m.StartBPM(QStringLiteral("/a.mp3"));
  m.StartLoudness(QStringLiteral("/a.mp3"), -9.0, ntLoudness, false);
  // Both gates stay closed, so each run can only end through its stop function; SawStop being true
  // right after shows Stop raised it and waited for both workers.
  m.Stop();
  EXPECT_TRUE(bpmGate.SawStop);
  EXPECT_TRUE(gainGate.SawStop);
  // A short wait gives any result posted late the chance to arrive; none of the four callbacks may
  // fire.
  QTest::qWait(20);
  EXPECT_EQ(calls, 0);
}

/// A scan that waits for its gate and then finds a start of startMs.
struct TGatedScan {
  TGate Gate;
  // False makes the scan ignore stop and wait only for the gate, like a scan that cannot be
  // interrupted.
  bool HonourStop = true;
  std::atomic<bool> Returned{false};
  TScanPointsFunc Func(int startMs) {
    return [this, startMs](const QString&, const TPointScanParams&, std::function<bool()> stop) {
      while (!Gate.Open && !(HonourStop && stop())) QThread::msleep(1);
      // Records whether stop was raised by the time the scan returns, not only while it waited.
      Gate.SawStop = stop();
      TTrackScanData d;
      d.length_bytes = 1000;
      d.length_sec = 10;
      // startMs 2000 gives start_sec 2.0, which OnlyTheFileShownGetsSuggestions reads back as
      // StartMs 2000.
      d.start_sec = startMs / 1000.0;
      d.DetectedMixPoint = -1;
      Returned = true;
      return d;
    };
  }
};

TEST(PointDetection, SuggestsTheEdgesOfTheToneInASilenceToneSilenceFile) {
  TTestDir dir;
  TPointDetection d;
  std::optional<TPointSuggestions> got;
  d.OnPointsReady = [&](const TPointSuggestions& p) { got = p; };
  d.TrackLoaded();
  d.Start(framed_wav::SilenceToneSilence(dir.Path()), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
  ASSERT_TRUE(got->StartMs && got->EndMs && got->MixMs);
  EXPECT_NEAR(*got->StartMs, 975, 2) << "25 ms before the tone rises";
  EXPECT_NEAR(*got->EndMs, 9000, 2) << "from the start, where the tone ends";
  EXPECT_NEAR(*got->MixMs, 1500, 2) << "before the end, where the tone ends";
  EXPECT_FALSE(d.Running());
}

TEST(PointDetection, ScansWithThePlayersThresholdsAndTheFilesLevel) {
  const double oldStart = PlayerIni().Threshold, oldEnd = PlayerIni().ThresholdEnd;
  // The thresholds are global player settings: the old ones are kept and put back once the scan
  // has finished.
  PlayerIni().Threshold = 0.02;
  PlayerIni().ThresholdEnd = 0.005;
  std::optional<TPointScanParams> seen;
  TPointDetection d([&](const QString&, const TPointScanParams& p, std::function<bool()>) {
    seen = p;
    return TTrackScanData();
  });
  // -4.5 is the file's level, expected to arrive as LevelDb in the scan's parameters.
  d.Start(QStringLiteral("/a.wav"), -4.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.Running(); }, 5000));
  PlayerIni().Threshold = oldStart;
  PlayerIni().ThresholdEnd = oldEnd;
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->ThresholdStart, 0.02);
  EXPECT_EQ(seen->ThresholdEnd, 0.005);
  EXPECT_EQ(seen->LevelDb, -4.5);
}

TEST(PointDetection, AFileTheScannerCannotOpenSuggestsNothing) {
  TTrackScanData failed;
  // A nonzero OpenError marks the scan failed; Start and End must then stay empty rather than
  // become 0.
  failed.OpenError = 2;
  failed.DetectedMixPoint = -1;
  const TPointSuggestions p = PointSuggestions(failed);
  EXPECT_FALSE(p.StartMs || p.EndMs || p.MixMs) << "not a Start and End of 0";
}

TEST(PointDetection, OnlyTheFileShownGetsSuggestions) {
  // The first scan ignores the stop and ends after the second file was
  // loaded: its result must not land on the second file.
  TGatedScan first, second;
  first.HonourStop = false;
  second.Gate.Open = true;
  TScanPointsFunc scan = [&](const QString& fn, const TPointScanParams& p, std::function<bool()> stop) {
    return (fn == QStringLiteral("/first.wav") ? first.Func(1000) : second.Func(2000))(fn, p, std::move(stop));
  };
  TPointDetection d(scan);
  QList<int32_t> starts;
  d.OnPointsReady = [&](const TPointSuggestions& p) { starts << p.StartMs.value_or(-1); };
  d.TrackLoaded();
  d.Start(QStringLiteral("/first.wav"), 0);
  // The second TrackLoaded makes the first scan's result stale while it is still held at its gate.
  d.TrackLoaded();  // Next: another file is shown
  first.Gate.Open = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.Returned.load(); }, 5000));
  // After the first scan returns, 20 ms let any result it posts reach the window before the second
  // file starts.
  QTest::qWait(20);
  d.Start(QStringLiteral("/second.wav"), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.Running(); }, 5000));
  QTest::qWait(20);
  // Only 2000 from /second.wav: the 1000 of the first scan must have been dropped.
  EXPECT_EQ(starts, QList<int32_t>{2000});
}

TEST(PointDetection, StopWaitsForTheScanAndNothingArrivesAfterIt) {
  TGatedScan scan;
  TPointDetection d(scan.Func(1000));
  int calls = 0;
  d.OnPointsReady = [&](const TPointSuggestions&) { ++calls; };
  d.Start(QStringLiteral("/a.wav"), 0);
  ASSERT_TRUE(d.Running());
  // The gate stays closed and HonourStop is true, so the scan can only return because Stop raised
  // stop and waited for it.
  d.Stop();
  EXPECT_TRUE(scan.Returned) << "joined, not left running";
  EXPECT_TRUE(scan.Gate.SawStop);
  EXPECT_FALSE(d.Running());
  QTest::qWait(20);
  EXPECT_EQ(calls, 0);
}

}  // namespace cs_threads_test
