#include "store/MT19937.h"

#include <chrono>
#include <mutex>
#include <random>

namespace {

// The published generator: std::mt19937 is MT19937 with the reference
// initialization, so seeding it with 5489 gives 3499211612 first.
struct TMTState {
  std::mutex Lock;          // guards Engine and Seeded
  std::mt19937 Engine;
  bool Seeded = false;      // false until the first seed
};

TMTState& State() {
  static TMTState state;
  return state;
}

uint32_t ClockSeed() {
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  return uint32_t(uint64_t(ticks) ^ (uint64_t(ticks) >> 32));
}

// Caller holds the lock.
uint32_t NextLocked(TMTState& s) {
  if (!s.Seeded) {
    s.Engine.seed(ClockSeed());
    s.Seeded = true;
  }
  return uint32_t(s.Engine());
}

}  // namespace

void MTSeed(uint32_t seed) {
  TMTState& s = State();
  std::lock_guard lock(s.Lock);
  s.Engine.seed(seed);
  s.Seeded = true;
}

void MTRandomize() { MTSeed(ClockSeed()); }

uint32_t MTNextInt() {
  TMTState& s = State();
  std::lock_guard lock(s.Lock);
  return NextLocked(s);
}

double MTNextDouble() {
  TMTState& s = State();
  uint32_t a = 0;
  uint32_t b = 0;
  {
    // Both outputs under one lock, so a draw on another thread cannot split them.
    std::lock_guard lock(s.Lock);
    a = NextLocked(s);
    b = NextLocked(s);
  }
  return (double(a >> 5) * 67108864.0 + double(b >> 6)) / 9007199254740992.0;
}

int64_t SelectorRandom(int64_t n) { return int64_t(MTNextDouble() * double(n)); }
