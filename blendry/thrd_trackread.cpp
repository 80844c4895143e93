#include "blendry/thrd_trackread.h"

#include <algorithm>

#include "foundation/hx_math.h"
#include "platform/sound/sound_stream.h"

namespace blendry {

TTrackReadThrd::TTrackReadThrd(const QString& fileName, int lane, std::shared_ptr<TPeakReadSet> set)
    : THxThread(true, QStringLiteral("LaneRead%1").arg(lane)), FN(fileName), FLane(lane), FSet(std::move(set)) {}

TTrackReadThrd::~TTrackReadThrd() { TerminateAndWait(); }

void TTrackReadThrd::Execute() {
  TPeakReadResult& result = FSet->Part(FLane);
  TPeakSink sink;  // the lane's peaks, once there are some
  try {
    TPeakStream stream;
    int64_t len = -1;
    stream.H = OpenPeakStream(FN, len, &result.LengthCounted);
    if (stream.H != 0 && len >= 0) {
      const int64_t bins = DelphiRound(double(len) / 4.0 / 8.0) + 1;
      result.FileData.resize(size_t(bins));  // unset: written as read, the rest zeroed below
      sink.Out = result.FileData.data();
      sink.Bins = bins;
      TSoundChannelInfo info;
      (void)SoundChannelGetInfo(stream.H, info);
      const std::function<bool()> stop = [this] { return Terminated(); };
      TPeakBlockReader reader(stream.H, std::min<int64_t>(len, kPeakReadMaxBlock), info.Chans);
      int64_t decoded = 0;
      bool ended = false;
      while (!Terminated()) {
        bool full = false;
        const int64_t n = reader.ReadBlock(sink, full, stop);
        decoded += std::max<int64_t>(n, 0);
        ended = n == 0 && !Terminated();
        if (n >= 1 && n <= 3) continue;  // less than one float
        if (n <= 0 || full) break;
      }
      // A file that decodes less than its header states (cut, damaged) is
      // as long as its audio, as Clipsmith shows it; the lane, its fades
      // and its marks end there.
      if (ended && decoded > 0 && decoded < len) {
        len = decoded;
        const int64_t kept = std::min<int64_t>(DelphiRound(double(len) / 4.0 / 8.0) + 1, bins);
        result.FileData.resize(size_t(kept));
        sink.Bins = kept;
        sink.Filled = std::min(sink.Filled, kept);
      }
      result.BytesInSecond = int32_t(std::max<int64_t>(SoundChannelSeconds2Bytes(stream.H, 1.0), 0));
      result.MaxFileData = sink.Max == 0 ? 1 : sink.Max;
      result.FileLen = len == 0 ? 1 : len;
    }
  } catch (...) {
    // An error ends this lane early; its remaining peaks stay 0.
  }
  ZeroUnfilledPeaks(sink);
  FSet->ReaderDone(Terminated());
}

TLaneReads::TLaneReads(QObject* parent) : QObject(parent) {}

TLaneReads::~TLaneReads() {
  if (FSet) FSet->Cancel();
  for (auto& r : FReaders) TerminateThreadInBackground(r.release(), 0);
}

void TLaneReads::StopTrackReadThreads() {
  if (FSet) FSet->Cancel();
  FSet.reset();
  // Safe to wait: a reader never waits for the main thread.
  for (auto& r : FReaders) TerminateThreadInBackground(r.release(), kStopReaderWaitMs);
  FReaders.clear();
}

uint64_t TLaneReads::StartRead(const QStringList& files) {
  StopTrackReadThreads();
  const uint64_t generation = ++FGeneration;
  if (files.isEmpty()) return generation;
  FSet = std::make_shared<TPeakReadSet>(generation, int(files.size()), this, [this](uint64_t g) { Join(g); });
  for (int i = 0; i < files.size(); ++i) FReaders.push_back(std::make_unique<TTrackReadThrd>(files[i], i, FSet));
  for (auto& r : FReaders) r->Start();
  return generation;
}

void TLaneReads::Join(uint64_t generation) {
  if (!FSet || generation != FSet->Generation() || FSet->Cancelled()) return;
  std::vector<TPeakReadResult> lanes;
  lanes.reserve(size_t(FSet->Parts()));
  for (int i = 0; i < FSet->Parts(); ++i) lanes.push_back(std::move(FSet->Part(i)));
  if (OnLanesReady) OnLanesReady(std::move(lanes));
}

}  // namespace blendry
