#pragma once

#include <cstdint>

/// The process-wide Mersenne Twister of the track selectors (MT19937: 624
/// words, initialization multiplier 1812433253, standard tempering). One
/// sequence for the whole process; every call takes the generator's lock, so
/// any thread may draw (draws from two threads interleave but never corrupt
/// the state). Until MTSeed or MTRandomize runs, the first draw seeds it from
/// the clock.

/// The published initialization with seed. Tests seed with a fixed value to
/// make selections repeatable.
void MTSeed(uint32_t seed);
/// Seeds from the clock (the start-up step of the track-selection unit).
void MTRandomize();
/// The next tempered 32-bit output.
[[nodiscard]] uint32_t MTNextInt();
/// A uniform number in [0, 1) with 53 bits, from two consecutive outputs a
/// and b: ((a >> 5) * 67108864 + (b >> 6)) / 9007199254740992.
[[nodiscard]] double MTNextDouble();
/// The integer part of MTNextDouble() * n: 0 .. n - 1 for n > 0.
[[nodiscard]] int64_t SelectorRandom(int64_t n);
