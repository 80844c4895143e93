#pragma once

// Generated audio for the loudness and tempo tests, and ffmpeg's own
// loudness figure for comparison.

#include <QString>

#include "support/wav_writer.h"

/// Stereo pink noise (Kellet's filter over a fixed-seed generator) scaled to rmsDb.
TTestAudio PinkNoise(double seconds, int rate, double rmsDb);
/// A drum-like loop: a kick (a falling sine, 120 ms) on every beat and a
/// hi-hat (high-passed noise, 30 ms) half way between, over a quiet pad.
TTestAudio DrumTrack(double seconds, double bpm, int rate = 44100, int channels = 2);
/// Integrated loudness by the BS.1770 K-weighting written out here (48 kHz
/// coefficients, no gating: for steady signals gating changes nothing).
double KWeightedLoudness(const TTestAudio& audio);
/// ffmpeg's ebur128 filter's integrated loudness of a file; NaN when it fails.
/// It runs the ffmpeg tool, which a build under ThreadSanitizer cannot start.
double FfmpegIntegratedLoudness(const QString& file);
#if defined(__SANITIZE_THREAD__)
constexpr bool kFfmpegToolRuns = false;
#elif defined(__has_feature)
constexpr bool kFfmpegToolRuns = !__has_feature(thread_sanitizer);
#else
constexpr bool kFfmpegToolRuns = true;
#endif
