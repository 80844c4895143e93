/*
 * Collects float samples for tests, either by draining a sound channel through SoundChannelGetData
 * or by copying the bytes that follow a fixed 44-byte WAV header.
 */
#include "support/sound_samples.h"

#include <QByteArray>
#include <QFile>
#include <cstring>

#include "platform/sound/sound_stream.h"

std::vector<float> ReadAllSamples(THSound channel, uint32_t block) {
  std::vector<float> all;
  std::vector<float> buf(block / 4);
  for (;;) {
    const int32_t n = SoundChannelGetData(channel, buf.data(), block);
    if (n <= 0) break;
    // n counts bytes, so n / 4 gives the floats to keep: 32768 bytes give 8192 samples.
    all.insert(all.end(), buf.begin(), buf.begin() + n / 4);
  }
  return all;
}

std::vector<float> ReadFloatWavSamples(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = f.readAll();
  if (all.size() < 44) return {};
  std::vector<float> out(static_cast<size_t>(all.size() - 44) / 4);
  std::memcpy(out.data(), all.constData() + 44, out.size() * 4);
  return out;
}
