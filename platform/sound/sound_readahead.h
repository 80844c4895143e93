#pragma once

// Inside the sound layer: decoding ahead of the rendering thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/// Decoded frames between one producer (whoever holds the stream's decoder
/// lock: the read-ahead thread, a seek, a caller's own read) and one
/// consumer (the stream's reader, under the channel's lock). Lock-free
/// between the two and sized once, so the consumer never allocates or
/// waits. Positions are frames counted since the last Reset.
class TReadAheadRing {
public:
  TReadAheadRing(int64_t capacityFrames, int chans);
  TReadAheadRing(const TReadAheadRing&) = delete;
  TReadAheadRing& operator=(const TReadAheadRing&) = delete;

  int64_t Capacity() const noexcept { return FCapacity; }

  // --- producer
  /// The free run at the write end: its start in dst, its length returned.
  int64_t WriteSpan(float*& dst) noexcept;
  int64_t Room() const noexcept;
  void Commit(int64_t frames) noexcept;
  /// The next frame written lies at delivered position pos (a loop restart).
  bool CanMark() const noexcept;
  void Mark(int64_t pos) noexcept;
  /// No more frames will come; failCode is the failure that ended decoding.
  void Finish(int32_t failCode) noexcept;
  bool ProducerDone() const noexcept { return FDone.load(std::memory_order_relaxed); }
  /// Frames written since the last Reset.
  int64_t Written() const noexcept { return FWrite.load(std::memory_order_relaxed); }
  /// Ring frame of the newest jump; -1 when there is none.
  int64_t LastMarkAt() const noexcept;
  /// Empties the ring. Only with both sides held (the channel's lock and
  /// the decoder lock).
  void Reset() noexcept;

  // --- consumer
  /// Copies up to frames frames into out and moves pos (the reader's
  /// delivered position) on, across loop restarts. Returns frames copied.
  int64_t Take(float* out, int64_t frames, int64_t& pos) noexcept;
  /// Frames taken since the last Reset.
  int64_t Taken() const noexcept { return FRead.load(std::memory_order_acquire); }
  /// The reader has taken every frame written so far.
  bool Empty() const noexcept;
  /// Decoding ended and the reader has taken everything.
  bool Drained() const noexcept;
  int32_t FailCode() const noexcept { return FFail.load(std::memory_order_acquire); }

private:
  struct TMark {
    int64_t At = 0;   // ring frame where the jump happens
    int64_t Pos = 0;  // delivered position of that frame
  };
  static constexpr uint32_t kMarks = 16;

  const int64_t FCapacity;  // frames
  const int FChans;
  std::unique_ptr<float[]> FData;  // not cleared: every frame is written before it is read
  std::atomic<int64_t> FWrite{0};  // frames written, producer-owned
  std::atomic<int64_t> FRead{0};   // frames taken, consumer-owned
  std::array<TMark, kMarks> FMarks{};
  std::atomic<uint32_t> FMarkWrite{0}, FMarkRead{0};
  std::atomic<bool> FDone{false};
  std::atomic<int32_t> FFail{0};
};

/// A stream the read-ahead thread keeps filled.
class IReadAheadSource {
public:
  virtual ~IReadAheadSource() = default;
  /// Decodes into the ring while it has room and a device reads it; never
  /// waits for the stream's decoder lock. Called on the read-ahead thread.
  virtual void TopUp() = 0;
};

/// Hands a stream to the read-ahead thread ("SoundReadAhead", started on
/// the first call) for as long as it lives. Any thread but a rendering one.
void ReadAheadRegister(const std::weak_ptr<IReadAheadSource>& source);
/// A test holds the read-ahead thread (SoundReadAheadPause).
bool ReadAheadPaused() noexcept;
