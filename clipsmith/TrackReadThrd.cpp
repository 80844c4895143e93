#include "clipsmith/TrackReadThrd.h"

#include <algorithm>
#include <chrono>

#include "foundation/hx_math.h"
#include "platform/sound/sound_stream.h"

namespace clipsmith {

namespace {

/// Whether decoded bytes fall short of stated ones by more than the bounds.
bool FallsShort(int64_t stated, int64_t decoded, int32_t bytesInSecond) {
  const double shortfall = double(stated - decoded);
  return shortfall > kShortfallMinSeconds * bytesInSecond && shortfall > kShortfallMinFraction * double(stated);
}

}  // namespace

void KeepDecodedAudio(TPeakReadSet& set, TPeakReadResult& joined) {
  const int parts = set.Parts();
  if (parts <= 0 || joined.FileData.empty()) return;
  // A file counted for stating more than its audio has: the count is the
  // audio's, the header's figure comes from reader 0.
  const int64_t header = joined.LengthCounted ? set.Part(0).StatedLen : 0;
  if (FallsShort(header, joined.FileLen, joined.BytesInSecond)) joined.StatedLen = header;
  const int64_t slice = int64_t(joined.FileData.size()) / parts;
  // The last part that decoded anything tells: parts past the end of the
  // audio decode nothing, while a part that an error in the middle cut
  // short is followed by parts that decode again.
  for (int i = parts - 1; i >= 0; --i) {
    const TPeakReadResult& part = set.Part(i);
    if (part.PartBytes == 0 && part.EndedAt >= 0) continue;
    if (part.EndedAt < 0) return;
    if (!FallsShort(joined.FileLen, part.EndedAt, joined.BytesInSecond)) return;
    joined.StatedLen = std::max(joined.StatedLen, joined.FileLen);
    joined.FileLen = part.EndedAt;
    joined.FileData.resize(size_t(int64_t(i) * slice + std::min(part.PeaksFilled, slice)));
    return;
  }
}

TTrackReadThrd::TTrackReadThrd(const QString& fileName, double rs, double re, int part,
                               std::shared_ptr<TPeakReadSet> set)
    : THxThread(true, QStringLiteral("TrackRead%1").arg(part)), RS(rs), RE(re), FN(fileName), FPart(part),
      FSet(std::move(set)) {}

TTrackReadThrd::~TTrackReadThrd() { TerminateAndWait(); }

void TTrackReadThrd::Execute() {
  TPeakReadResult& result = FSet->Part(FPart);
  TPeakSink sink;  // this part's slice, once it has one
  try {
    TPeakStream stream;
    int64_t len = -1;
    stream.H = OpenPeakStream(FN, len, &result.LengthCounted, FPart == 0 ? &result.StatedLen : nullptr);
    if (stream.H != 0 && len >= 0) {
      // 4 bytes a sample, one peak per 8 samples.
      const int64_t bins = DelphiRound(double(len) / 4.0 * (RE - RS) / 8.0) + 1;
      sink.Out = FSet->SharedSlice(FPart, bins, sink.Bins);
      TSoundChannelInfo info;
      (void)SoundChannelGetInfo(stream.H, info);
      const std::function<bool()> stop = [this] { return Terminated(); };
      TPeakBlockReader reader(stream.H, std::min<int64_t>(bins, kPeakReadMaxBlock), info.Chans);

      const int64_t start = DelphiRound(double(len) * RS);
      const int64_t pre = std::min(SoundChannelSeconds2Bytes(stream.H, 0.1), start);
      if (SoundChannelSetPosition(stream.H, start - pre)) {
        reader.Skip(pre, stop);
        const double partBytes = double(len) * (RE - RS);
        int64_t total = 0;
        bool ended = false;
        while (sink.Out != nullptr && !Terminated()) {
          bool full = false;
          const int64_t n = reader.ReadBlock(sink, full, stop);
          if (n <= 0) ended = !Terminated();
          if (n <= 0 || full) break;
          total += n;
          if (double(total) > partBytes) break;
        }
        result.MaxFileData = sink.Max;
        result.PartBytes = total;
        // A damaged file may state more than decodes: where its audio ends
        // tells the join the length to show.
        if (ended) result.EndedAt = std::max(SoundChannelGetPosition(stream.H), start);
      } else {
        result.EndedAt = start;  // nothing decodes there
      }
      if (result.MaxFileData == 0) result.MaxFileData = 1;
      if (len == 0) len = 1;
      result.FileLen = len;
      result.BytesInSecond = int32_t(std::max<int64_t>(SoundChannelSeconds2Bytes(stream.H, 1.0), 0));
    }
  } catch (...) {
    // An error ends this part early; its remaining peaks stay 0.
  }
  result.PeaksFilled = sink.Filled;
  if (sink.Out != nullptr) {
    ZeroUnfilledPeaks(sink);
    FSet->SliceSettled(FPart);
  }
  FSet->ReaderDone(Terminated());
}

TTrackReads::TTrackReads(QObject* parent) : QObject(parent) {}

TTrackReads::~TTrackReads() { Release(); }

void TTrackReads::Release() {
  if (FSet) FSet->Cancel();
  FSet.reset();
  // The readers wait for nobody, so handing them over never blocks.
  for (auto& r : FReaders) TerminateThreadInBackground(r.release(), 0);
  FReaders.clear();
}

uint64_t TTrackReads::StartWaveformRead(const QString& fileName) {
  Release();
  const uint64_t generation = ++FGeneration;
  FSet = std::make_shared<TPeakReadSet>(generation, kTrackReadThreads, this,
                                        [this](uint64_t g) { Join(g); });
  for (int i = 0; i < kTrackReadThreads; ++i) {
    FReaders.push_back(std::make_unique<TTrackReadThrd>(fileName, double(i) / kTrackReadThreads,
                                                        double(i + 1) / kTrackReadThreads, i, FSet));
  }
  for (auto& r : FReaders) r->Start();
  return generation;
}

void TTrackReads::Stop() {
  if (FSet) FSet->Cancel();
  for (auto& r : FReaders) r->Terminate();
}

bool TTrackReads::WaitForReaders(int timeoutMs) {
  auto allDone = [this] {
    return std::all_of(FReaders.begin(), FReaders.end(), [](const auto& r) { return r->Finished(); });
  };
  return WaitForMainThreadWork(allDone, std::chrono::milliseconds(timeoutMs));
}

void TTrackReads::Join(uint64_t generation) {
  if (!FSet || generation != FSet->Generation() || FSet->Cancelled()) return;
  const std::shared_ptr<TPeakReadSet> set = FSet;
  TPeakReadResult joined;
  // Reader 0 gives the geometry; when it could not open the file the read
  // has no peaks, whatever the others found.
  joined.FileLen = set->Part(0).FileLen;
  joined.BytesInSecond = set->Part(0).BytesInSecond;
  joined.LengthCounted = set->Part(0).LengthCounted;
  if (joined.FileLen > 0) joined.FileData = set->TakeShared();
  for (int i = 0; i < set->Parts(); ++i) joined.MaxFileData = std::max(joined.MaxFileData, set->Part(i).MaxFileData);
  if (joined.FileLen > 0) KeepDecodedAudio(*set, joined);
  if (OnPeaksReady) OnPeaksReady(std::move(joined));
}

}  // namespace clipsmith
