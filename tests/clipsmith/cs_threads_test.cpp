#include "clipsmith/cs_threads.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <optional>

#include "support/test_printers.h"

namespace cs_threads_test {

// A detection that waits until the test lets it finish (or is stopped).
struct TGate {
  std::atomic<bool> Open{false};
  std::atomic<bool> SawStop{false};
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
      if (c.Found) bpm = 128;
      return c.Found;
    });
    std::optional<double> got;
    m.OnBPMReady = [&](double bpm) { got = bpm; };
    m.StartBPM(QStringLiteral("/a.mp3"));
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
      EXPECT_EQ(LevelSliderPosition(got->second), c.Slider) << "+3.46 dB shows as 3.5 dB";
    }
    EXPECT_EQ(seenTarget, -14.0);
    EXPECT_EQ(seenType, ntPeak);
    EXPECT_TRUE(PreventClipping()) << "the system setting reaches the measurement";
    SetPreventClipping(false);
  }
}

TEST(TrackMeasures, AResultForAFileNoLongerShownIsDropped) {
  TGate gate;
  TTrackMeasures m([&](const QString&, int32_t& bpm, TMeasureStopProc stop, void* arg) {
    bpm = 90;
    return gate.Wait(stop, arg);
  });
  bool applied = false, dropped = false;
  m.OnBPMReady = [&](double) { applied = true; };
  m.OnBPMDropped = [&] { dropped = true; };
  m.StartBPM(QStringLiteral("/first.mp3"));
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
  m.Stop();
  EXPECT_TRUE(bpmGate.SawStop);
  EXPECT_TRUE(gainGate.SawStop);
  QTest::qWait(20);
  EXPECT_EQ(calls, 0);
}

}  // namespace cs_threads_test
