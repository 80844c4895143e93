#pragma once

// The decode loop the loudness and tempo measurements share: one float
// stream of the sound layer, one block buffer, freed on every path.

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/sound/sound_stream.h"

class TMeasureStream {
public:
  /// Reads of 131072 bytes (32768 float values), in whole frames.
  static constexpr uint32_t kBlockBytes = 131072;

  /// Opens FN as a decode-only float stream; Opened() tells whether it worked.
  explicit TMeasureStream(const QString& FN);
  ~TMeasureStream();
  TMeasureStream(const TMeasureStream&) = delete;
  TMeasureStream& operator=(const TMeasureStream&) = delete;

  bool Opened() const noexcept { return FHandle != 0 && FInfo.Chans > 0 && FInfo.Freq > 0; }
  THSound Handle() const noexcept { return FHandle; }
  uint32_t Chans() const noexcept { return FInfo.Chans; }
  uint32_t Freq() const noexcept { return FInfo.Freq; }
  int64_t BytesPerSecond() const noexcept { return int64_t(FInfo.Chans) * FInfo.Freq * 4; }
  /// Bytes of the block size that hold whole frames.
  uint32_t BlockBytes() const noexcept { return kBlockBytes / (FInfo.Chans * 4) * (FInfo.Chans * 4); }

  /// Decodes the next block: the bytes read, 0 at the end, -1 when the
  /// stream failed (a read error, or data that could not be decoded).
  int32_t Read();
  const float* Samples() const noexcept { return FBuffer.data(); }

private:
  THSound FHandle = 0;
  TSoundChannelInfo FInfo;
  std::vector<float> FBuffer;  // kBlockBytes / 4 values
};

/// The largest absolute sample value of count values (NaN ignored).
[[nodiscard]] float MaxAbsSample(const float* samples, size_t count) noexcept;
