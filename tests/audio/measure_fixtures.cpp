/*
 * Produces audio and reference loudness values for the loudness and tempo tests. PinkNoise and
 * DrumTrack build interleaved float samples from fixed random seeds, so every run gives the same
 * signal. KWeightedLoudness computes an ungated loudness by filtering each channel through two
 * cascaded biquads. FfmpegIntegratedLoudness obtains a second, independent figure by running the
 * ffmpeg tool's ebur128 filter and parsing its summary. The functions share no state.
 */
#include "measure_fixtures.h"

#include <QProcess>
#include <QRegularExpression>
#include <cmath>
#include <random>

// Always stereo. Each channel keeps its own filter state in b[c] but draws from the same seeded
// generator, so channel samples alternate draws.
TTestAudio PinkNoise(double seconds, int rate, double rmsDb) {
  TTestAudio a;
  a.Rate = rate;
  const int64_t frames = int64_t(seconds * rate);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  double b[2][7] = {};
  a.Samples.resize(size_t(frames) * 2);
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) {
      double* s = b[c];
      const double w = white(gen);
      // A bank of first-order recursive filters, all fed the same white sample, whose outputs are
      // summed with part of the white sample itself.
      s[0] = 0.99886 * s[0] + w * 0.0555179;
      s[1] = 0.99332 * s[1] + w * 0.0750759;
      s[2] = 0.96900 * s[2] + w * 0.1538520;
      s[3] = 0.86650 * s[3] + w * 0.3104856;
      s[4] = 0.55000 * s[4] + w * 0.5329522;
      s[5] = -0.7616 * s[5] - w * 0.0168980;
      const double pink = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + w * 0.5362;
      // Updated after use, so s[6] contributes the previous white sample: a one-sample delay.
      s[6] = w * 0.115926;
      a.Samples[size_t(i * 2 + c)] = float(pink);
    }
  double sum = 0;
  for (float v : a.Samples) sum += double(v) * v;
  // Scales so the RMS over all samples equals rmsDb. For example, -24 dB gives a target RMS of
  // 10^(-1.2), about 0.063.
  const double scale = std::pow(10.0, rmsDb / 20.0) / std::sqrt(sum / double(a.Samples.size()));
  for (float& v : a.Samples) v = float(v * scale);
  return a;
}

// Layers three sounds: a quiet 220 Hz sine under everything, a kick on each beat that sweeps from
// 110 Hz down to 45 Hz over 0.12 s while decaying, and a 0.03 s burst of differenced noise on each
// off-beat. At 120 bpm and 44100 Hz, a beat is 22050 frames and the hat falls 11025 frames after
// each kick. The seed is fixed at 3.
TTestAudio DrumTrack(double seconds, double bpm, int rate, int channels) {
  TTestAudio a;
  a.Rate = rate;
  a.Channels = channels;
  const int64_t frames = int64_t(seconds * rate);
  a.Samples.assign(size_t(frames) * channels, 0.0f);
  const double beat = 60.0 / bpm * rate;  // frames
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  // Writes the same value to every channel and adds rather than overwrites, so overlapping sounds
  // sum.
  auto add = [&](int64_t f, double v) {
    for (int c = 0; c < channels; ++c) a.Samples[size_t(f * channels + c)] += float(v);
  };
  for (int64_t f = 0; f < frames; ++f) add(f, 0.02 * std::sin(2 * M_PI * 220.0 * double(f) / rate));
  for (int64_t k = 0; double(k) * beat < double(frames); ++k) {
    const int64_t start = int64_t(double(k) * beat);
    double phase = 0;
    for (int64_t i = 0; i < int64_t(0.12 * rate) && start + i < frames; ++i) {
      const double t = double(i) / rate;
      // Accumulating the phase, instead of using frequency times time, keeps the sweep free of
      // jumps.
      phase += 2 * M_PI * (110.0 - 65.0 * t / 0.12) / rate;
      add(start + i, 0.6 * std::exp(-t * 30.0) * std::sin(phase));
    }
    const int64_t hat = start + int64_t(beat / 2);
    double prev = 0;
    for (int64_t i = 0; i < int64_t(0.03 * rate) && hat + i < frames; ++i) {
      const double w = white(gen);
      add(hat + i, 0.15 * std::exp(-double(i) / rate * 100.0) * (w - prev));  // a first difference: high-passed
      prev = w;
    }
  }
  return a;
}

namespace {

// Transposed direct form II, with a0 taken as 1. z1 and z2 carry state between samples, so each
// channel needs fresh filters.
struct TBiquad {
  double b0, b1, b2, a1, a2;
  double z1 = 0, z2 = 0;
  double Run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace

// Sums the per-channel mean square after the shelf and high-pass filters, with equal weight per
// channel and no gating, then converts to decibels with a -0.691 offset. Silent audio gives
// log10(0), which is negative infinity.
double KWeightedLoudness(const TTestAudio& audio) {
  double sum = 0;
  for (int c = 0; c < audio.Channels; ++c) {
    TBiquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    TBiquad highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    double energy = 0;
    for (int64_t f = 0; f < audio.Frames(); ++f) {
      const double y = highPass.Run(shelf.Run(audio.Samples[size_t(f * audio.Channels + c)]));
      energy += y * y;
    }
    sum += energy / double(audio.Frames());
  }
  return -0.691 + 10.0 * std::log10(sum);
}

double FfmpegIntegratedLoudness(const QString& file) {
  QProcess p;
  // The ffmpeg tool is found on PATH. A start failure, a run longer than 120 s, or a nonzero exit
  // all give NAN.
  p.start(QStringLiteral("ffmpeg"), {"-nostdin", "-nostats", "-i", file, "-af", "ebur128", "-f", "null", "-"});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return NAN;
  const QString out = QString::fromUtf8(p.readAllStandardError());
  // The summary comes last: "Integrated loudness:\n    I:  -20.0 LUFS".
  const int at = out.lastIndexOf(QStringLiteral("Integrated loudness:"));
  if (at < 0) return NAN;
  // Matching begins at the summary, so the per-frame "I:" values printed earlier are skipped. A
  // missing match gives NAN.
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("I:\\s+(-?[0-9.]+|-inf)")).match(out, at);
  return m.hasMatch() ? m.captured(1).toDouble() : NAN;
}
