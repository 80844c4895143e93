/*
 * Wraps one decode-only float stream of the sound layer and a reusable block buffer, frees the
 * handle in the destructor, and provides the peak helper that the gain meters use.
 */
#include "audio/kv_measure_stream.h"

#include <cmath>

TMeasureStream::TMeasureStream(const QString& FN)
    : FHandle(SoundStreamCreateFile(FN, 0, 0, kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat)),
      FBuffer(kBlockBytes / sizeof(float)) {
  // A failed info query zeroes FInfo, so Opened() reports false.
  if (FHandle && !SoundChannelGetInfo(FHandle, FInfo)) FInfo = {};
}

TMeasureStream::~TMeasureStream() {
  if (FHandle) (void)SoundStreamFree(FHandle);
}

int32_t TMeasureStream::Read() {
  const int32_t n = SoundChannelGetData(FHandle, FBuffer.data(), BlockBytes());
  // More than asked would be a layer fault; treat it as a failed stream.
  if (n > int32_t(BlockBytes())) return -1;
  return n;
}

float MaxAbsSample(const float* samples, size_t count) noexcept {
  float peak = 0;
  for (size_t i = 0; i < count; ++i) {
    // fabs of NaN is NaN, and NaN > peak is false, so NaN values never raise the peak.
    const float a = std::fabs(samples[i]);
    if (a > peak) peak = a;
  }
  return peak;
}
