#include "clipsmith/peak_read.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/hx_math.h"
#include "platform/sound/sound_stream.h"

TPeakStream::~TPeakStream() {
  if (H != 0) (void)SoundStreamFree(H);
}

uint32_t OpenPeakStream(const QString& fileName, int64_t& len, bool* counted, int64_t* stated) {
  bool wasCounted = false;
  const THSound h = SoundStreamCreateFileExact(fileName, kPeakReadStreamFlags, &wasCounted);
  len = h != 0 ? SoundChannelGetLength(h) : -1;
  if (counted) *counted = wasCounted;
  if (stated) *stated = 0;
  if (stated && wasCounted) {
    // The count replaced the header's figure; only an open without it tells that.
    const THSound plain = SoundStreamCreateFile(fileName, 0, 0, kPeakReadStreamFlags);
    if (plain != 0) *stated = std::max<int64_t>(0, SoundChannelGetStatedLength(plain));
    if (plain != 0) (void)SoundStreamFree(plain);
  }
  return h;
}

namespace {

// NaN compares false, so it never becomes a peak.
float GroupPeak(const float* v) noexcept {
  float peak = 0;
  for (int j = 0; j < 8; ++j) {
    const float a = std::fabs(v[j]);
    peak = a > peak ? a : peak;
  }
  return peak;
}

int16_t PeakValue(float peak) noexcept {
  return int16_t(std::clamp<int64_t>(DelphiTrunc(double(peak) * 16384.0), -32768, 32767));
}

}  // namespace

bool ReducePeakBlock(const float* samples, int64_t count, TPeakSink& sink) noexcept {
  const int64_t groups = count / 8;
  const int64_t take = std::min(groups, std::max<int64_t>(sink.Bins - sink.Filled, 0));
  float max = sink.Max;
  int16_t* out = sink.Out + sink.Filled;
  int64_t g = 0;
#if defined(__SSE2__)
  // Four groups at a time. _mm_max_ps(a, b) gives b when a is NaN, so the
  // samples always come first. A peak is at most +inf and peak x 16384 is
  // exact in float, so limiting it to 32767 before the cut equals the
  // scalar double arithmetic.
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 scale = _mm_set1_ps(16384.0f);
  const __m128 top = _mm_set1_ps(32767.0f);
  __m128 vmax = _mm_set1_ps(max);
  auto half = [&](const float* v) {
    const __m128 lo = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(v), absMask), _mm_setzero_ps());
    return _mm_max_ps(_mm_and_ps(_mm_loadu_ps(v + 4), absMask), lo);
  };
  for (; g + 4 <= take; g += 4) {
    const float* v = samples + g * 8;
    const __m128 m0 = half(v), m1 = half(v + 8), m2 = half(v + 16), m3 = half(v + 24);
    // Lane k of the result: the largest of the four lanes of mk.
    const __m128 t0 = _mm_max_ps(_mm_unpacklo_ps(m0, m1), _mm_unpackhi_ps(m0, m1));
    const __m128 t1 = _mm_max_ps(_mm_unpacklo_ps(m2, m3), _mm_unpackhi_ps(m2, m3));
    const __m128 peaks = _mm_max_ps(_mm_movelh_ps(t0, t1), _mm_movehl_ps(t1, t0));
    vmax = _mm_max_ps(peaks, vmax);
    const __m128i q = _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(peaks, scale), top));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + g), _mm_packs_epi32(q, q));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, vmax);
  for (const float l : lanes) max = l > max ? l : max;
#endif
  for (; g < take; ++g) {
    const float peak = GroupPeak(samples + g * 8);
    max = peak > max ? peak : max;
    out[g] = PeakValue(peak);
  }
  sink.Filled += take;
  if (take < groups) {
    // A group closing with every bin filled still counts for the maximum.
    const float peak = GroupPeak(samples + take * 8);
    sink.Max = peak > max ? peak : max;
    return false;
  }
  for (int64_t k = groups * 8; k < count; ++k) {
    const float a = std::fabs(samples[k]);
    max = a > max ? a : max;
  }
  sink.Max = max;
  return true;
}

void ZeroUnfilledPeaks(const TPeakSink& sink) noexcept {
  if (sink.Out != nullptr && sink.Filled < sink.Bins) std::fill(sink.Out + sink.Filled, sink.Out + sink.Bins, int16_t(0));
}

TPeakBlockReader::TPeakBlockReader(uint32_t stream, int64_t blockBytes, uint32_t chans, int64_t bufferFloats)
    : FStream(stream) {
  const int64_t c = std::max<int64_t>(chans, 1);
  const int64_t blockFloats = std::max<int64_t>({blockBytes / 4, 8, c}) / c * c;
  // Pieces of whole frames that are whole groups of 8 floats: every piece
  // starts a group where the one read of the block would.
  const int64_t pieceFloats = std::max<int64_t>(bufferFloats / c / 8 * 8, 8) * c;
  const int64_t bufFloats = std::min(blockFloats, pieceFloats);
  FBlockBytes = blockFloats * 4;
  FPieceBytes = bufFloats * 4;
  FBuf.reset(new float[size_t(bufFloats)]);
}

void TPeakBlockReader::Skip(int64_t bytes, const std::function<bool()>& stop) {
  for (int64_t left = bytes; left > 0 && !stop();) {
    const int32_t n = SoundChannelGetData(FStream, FBuf.get(), uint32_t(std::min(left, FPieceBytes)));
    if (n <= 0) break;
    left -= n;
  }
}

int64_t TPeakBlockReader::ReadBlock(TPeakSink& sink, bool& full, const std::function<bool()>& stop) {
  full = false;
  int64_t got = 0;
  while (got < FBlockBytes) {
    const int64_t want = std::min(FBlockBytes - got, FPieceBytes);
    const int32_t n = SoundChannelGetData(FStream, FBuf.get(), uint32_t(want));
    if (n <= 0) return got > 0 ? got : n;
    got += n;
    if (!ReducePeakBlock(FBuf.get(), n / 4, sink)) {
      full = true;
      break;
    }
    if (n < want || stop()) break;  // the stream ended, or the reader was told to stop
  }
  return got;
}

TReadCountdown::TReadCountdown(uint64_t generation, int readers, QObject* receiver,
                               std::function<void(uint64_t)> onDone)
    : FGeneration(generation), FRunning(std::max(readers, 0)), FReceiver(receiver), FOnDone(std::move(onDone)) {}

void TReadCountdown::Cancel() {
  std::lock_guard<std::mutex> lock(FCountLock);
  FCancelled = true;
}

bool TReadCountdown::Cancelled() const {
  std::lock_guard<std::mutex> lock(FCountLock);
  return FCancelled;
}

void TReadCountdown::ReaderDone(bool terminated) {
  // The decrement publishes this reader's result to the last one, and the
  // post below publishes all of them to the receiver's thread.
  if (FRunning.fetch_sub(1, std::memory_order_acq_rel) != 1 || terminated) return;
  std::lock_guard<std::mutex> lock(FCountLock);
  if (FCancelled || !FReceiver) return;
  const uint64_t generation = FGeneration;
  auto onDone = FOnDone;
  QMetaObject::invokeMethod(
      FReceiver.data(), [onDone, generation] { onDone(generation); }, Qt::QueuedConnection);
}

TPeakReadSet::TPeakReadSet(uint64_t generation, int readers, QObject* receiver,
                           std::function<void(uint64_t)> onDone)
    : TReadCountdown(generation, readers, receiver, std::move(onDone)), FParts(size_t(std::max(readers, 0))) {}

int16_t* TPeakReadSet::SharedSlice(int part, int64_t bins, int64_t& sliceBins) {
  std::lock_guard<std::mutex> lock(FLock);
  sliceBins = 0;
  if (part < 0 || part >= Parts() || bins <= 0) return nullptr;
  if (FShareBins < 0) {
    FShared.resize(size_t(bins) * FParts.size());  // unset: each reader settles its slice
    FShareBins = bins;
    FSettled.assign(FParts.size(), false);
  }
  sliceBins = FShareBins;
  return FShared.data() + size_t(part) * size_t(FShareBins);
}

void TPeakReadSet::SliceSettled(int part) {
  std::lock_guard<std::mutex> lock(FLock);
  if (part >= 0 && size_t(part) < FSettled.size()) FSettled[size_t(part)] = true;
}

TFileData TPeakReadSet::TakeShared() {
  std::lock_guard<std::mutex> lock(FLock);
  // A reader that could not open the file, or failed before it asked for
  // its slice, never wrote there.
  for (size_t i = 0; i < FSettled.size(); ++i) {
    if (FSettled[i]) continue;
    int16_t* slice = FShared.data() + i * size_t(FShareBins);
    std::fill(slice, slice + FShareBins, int16_t(0));
  }
  FSettled.clear();
  return std::move(FShared);
}
