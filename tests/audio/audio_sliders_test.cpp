#include "audio/audio_sliders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "playback_fixtures.h"

namespace {

/// A slider on a clock the test turns; every tick is one rendered block.
class VolumeSlider : public ::testing::Test {
protected:
  void SetUp() override {
    S.OnSliderUpdate = [this](TVolumeSlider& sender, double position) {
      EXPECT_EQ(&sender, &S);
      Updates.push_back(position);
    };
  }
  /// Sets the clock, lets the slider thread advance once and waits for its
  /// update; false when none came.
  bool Tick(double now, int waitMs = 2000) {
    Now = now;
    const size_t before = Updates.size();
    S.Wake();
    return PumpUntil([&] { return Updates.size() > before; }, waitMs);
  }

  std::atomic<double> Now{0};
  TVolumeSlider S{[this] { return Now.load(); }, QStringLiteral("TestSlider")};
  std::vector<double> Updates;
};

TEST_F(VolumeSlider, GlidesLinearlyWithTheClockAndPausesWithIt) {
  Now = 10;
  S.StartSlider(0, -10, 2000);
  EXPECT_TRUE(S.Active());
  ASSERT_TRUE(Tick(11));
  EXPECT_DOUBLE_EQ(Updates.back(), -5);
  EXPECT_DOUBLE_EQ(S.Position(), -5);
  // No audio processed: no tick, nothing moves.
  PumpFor(50);
  EXPECT_EQ(Updates.size(), 1u);
  EXPECT_DOUBLE_EQ(S.Position(), -5);
  ASSERT_TRUE(Tick(11.5));
  EXPECT_DOUBLE_EQ(Updates.back(), -7.5);
  // Past the end the last update carries the target.
  ASSERT_TRUE(Tick(12.2));
  EXPECT_DOUBLE_EQ(Updates.back(), -10);
  EXPECT_FALSE(S.Active());
  EXPECT_FALSE(Tick(13, 100)) << "an ended glide gives no more updates";
}

TEST_F(VolumeSlider, EqualEndsNeverStartAndNoLengthEndsAtTheNextTick) {
  S.StartSlider(5, 5, 1000);
  EXPECT_FALSE(S.Active());
  EXPECT_FALSE(Tick(1, 100));
  EXPECT_DOUBLE_EQ(S.Position(), 5);

  S.StartSlider(0, -10, 0);
  EXPECT_TRUE(S.Active());
  ASSERT_TRUE(Tick(1));
  EXPECT_DOUBLE_EQ(Updates.back(), -10);
  EXPECT_FALSE(S.Active());
}

TEST_F(VolumeSlider, AClockThatWentBackHoldsTheStartValue) {
  Now = 5;
  S.StartSlider(0, 1, 1000);
  ASSERT_TRUE(Tick(3));  // the mixer was made anew
  EXPECT_DOUBLE_EQ(Updates.back(), 0);
  EXPECT_TRUE(S.Active());
}

TEST_F(VolumeSlider, AnUpdateQueuedBeforeAStopOrANewGlideIsDropped) {
  S.StartSlider(100, 0, 1000);
  Now = 0.5;
  S.Wake();
  // The slider thread has advanced; its update waits in the main-thread
  // queue, which nobody runs here.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (S.Position() != 50 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_DOUBLE_EQ(S.Position(), 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  S.Stop();  // what writing the level does
  PumpFor(50);
  EXPECT_TRUE(Updates.empty()) << "the stale 50 must not overwrite the written level";

  // The same for a glide started anew over a queued update.
  S.StartSlider(0, 10, 1000);
  Now = 1.0;
  S.Wake();
  while (S.Position() != 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_DOUBLE_EQ(S.Position(), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  S.StartSlider(-3, -6, 1000);
  ASSERT_TRUE(Tick(1.5));
  ASSERT_EQ(Updates.size(), 1u);
  EXPECT_DOUBLE_EQ(Updates[0], -4.5);
}

}  // namespace
