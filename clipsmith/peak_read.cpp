#include "clipsmith/peak_read.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

#include "foundation/hx_math.h"
#include "platform/sound/sound_stream.h"

TPeakStream::~TPeakStream() {
  if (H != 0) (void)SoundStreamFree(H);
}

uint32_t OpenPeakStream(const QString& fileName, int64_t& len) {
  len = -1;
  THSound h = SoundStreamCreateFile(fileName, 0, 0, kPeakReadStreamFlags);
  if (h == 0) return 0;
  len = SoundChannelGetLength(h);
  if (len >= 0) return h;
  (void)SoundStreamFree(h);
  h = SoundStreamCreateFile(fileName, 0, 0, kPeakReadStreamFlags | kSoundStreamPrescan);
  len = h != 0 ? SoundChannelGetLength(h) : -1;
  return h;
}

bool ReducePeakBlock(const float* samples, int64_t count, TPeakSink& sink) noexcept {
  const int64_t groups = count / 8;
  float max = sink.Max;
  for (int64_t g = 0; g < groups; ++g) {
    const float* v = samples + g * 8;
    float peak = 0;
    for (int j = 0; j < 8; ++j) {
      const float a = std::fabs(v[j]);
      peak = a > peak ? a : peak;
    }
    max = peak > max ? peak : max;
    if (sink.Filled >= sink.Bins) {
      sink.Max = max;
      return false;
    }
    sink.Out[sink.Filled++] = int16_t(std::clamp<int64_t>(DelphiTrunc(double(peak) * 16384.0), -32768, 32767));
  }
  for (int64_t k = groups * 8; k < count; ++k) {
    const float a = std::fabs(samples[k]);
    max = a > max ? a : max;
  }
  sink.Max = max;
  return true;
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
    FShareBins = bins;
    FShared.assign(size_t(bins) * FParts.size(), 0);
  }
  sliceBins = FShareBins;
  return FShared.data() + size_t(part) * size_t(FShareBins);
}

TFileData TPeakReadSet::TakeShared() {
  std::lock_guard<std::mutex> lock(FLock);
  return std::move(FShared);
}
