#include "blendry/bl_fileset.h"

#include "audio/audio_trackscan.h"
#include "foundation/com_bootstrap.h"
#include "foundation/kv_playersettings.h"
#include "foundation/hx_math.h"
#include "store/TagEdit.h"

namespace blendry {

TTrackInfoThrd::TTrackInfoThrd(const QString& fileName, int track, TReadOptions options,
                               std::shared_ptr<TTrackInfoSet> set)
    : THxThread(true, QStringLiteral("TrackInfo%1").arg(track)), FN(fileName), FTrack(track),
      FOptions(std::move(options)), FSet(std::move(set)) {}

void TTrackInfoThrd::Execute() {
  TTrack& track = FSet->Track(FTrack);
  TPlaylistEntry& t = track.T;
  try {
    (void)ReadTrackInfo(FN, t, kReadTagsAndInfo);
  } catch (const std::exception& e) {
    // The host's values and the options still make a lane of it.
    qWarning("Blendry: %s: %s", qUtf8Printable(FN), e.what());
  }
  t.Filename = FN;
  track.ST = t;
  ApplyTrackOptions(t, FTrack, FOptions);
  try {
    ScanSilence(t);
  } catch (...) {
    // Out of memory in the scan: the cue points stay as the host sent them.
  }
  // Every reader counts itself done exactly once, or the set never completes.
  FSet->ReaderDone(false);
}

void TTrackInfoThrd::ScanSilence(TPlaylistEntry& t) {
  if (!Terminated() && (t.CueIn < 0 || t.CueOut < 0)) {
    const TPlayerIni& player = PlayerIni();
    TTrackScanner scanner(player.Threshold, player.ThresholdEnd, 0, 0, true, 0, 0);
    const TTrackScanData scan = scanner.Scan(FN, {stSilence});
    // A file that did not open keeps what the host sent: its lane is
    // empty and gives back the received values.
    if (scan.Opened()) {
      if (t.CueIn < 0) t.CueIn = DelphiTrunc32(scan.start_sec * 1000.0);
      if (t.CueOut < 0) t.CueOut = DelphiTrunc32(scan.length_sec * 1000.0 - scan.end_sec * 1000.0);
    }
  }
}

TFileSetRead::TFileSetRead(QObject* parent) : QObject(parent), FLaneReads(this) {
  FLaneReads.OnLanesReady = [this](std::vector<TPeakReadResult>&& lanes) { PeaksDone(std::move(lanes)); };
}

TFileSetRead::~TFileSetRead() { Stop(); }

void TFileSetRead::Stop() {
  if (FInfo) FInfo->Cancel();
  FInfo.reset();
  // A scan cannot be interrupted: its thread ends in the background, and its
  // set, no longer current, posts nothing.
  for (TTrackInfoThrd* r : FInfoReaders) TerminateThreadInBackground(r, 0);
  FInfoReaders.clear();
  FLaneReads.StopTrackReadThreads();
  FPeaks.clear();
  FInfoDone = FPeaksDone = false;
}

uint64_t TFileSetRead::Start(const std::array<QString, kMaxTracks>& files, int count, const TReadOptions& options) {
  Stop();
  const uint64_t generation = ++FGeneration;
  FCount = std::clamp(count, 0, kMaxTracks);
  if (FCount == 0) return generation;
  FInfo = std::make_shared<TTrackInfoSet>(generation, FCount, this, [this](uint64_t g) { InfoDone(g); });
  QStringList laneFiles;
  for (int i = 0; i < FCount; ++i) {
    laneFiles << files[size_t(i)];
    FInfoReaders.push_back(new TTrackInfoThrd(files[size_t(i)], i, options, FInfo));
  }
  for (TTrackInfoThrd* r : FInfoReaders) r->Start();
  FLaneGeneration = FLaneReads.StartRead(laneFiles);
  return generation;
}

void TFileSetRead::InfoDone(uint64_t generation) {
  if (!FInfo || generation != FInfo->Generation()) return;
  FInfoDone = true;
  DeliverWhenComplete();
}

void TFileSetRead::PeaksDone(std::vector<TPeakReadResult>&& lanes) {
  if (!FInfo) return;
  FPeaks = std::move(lanes);
  FPeaksDone = true;
  DeliverWhenComplete();
}

void TFileSetRead::DeliverWhenComplete() {
  if (!FInfoDone || !FPeaksDone) return;
  TFileSetResult r;
  r.Generation = FInfo->Generation();
  r.Count = FCount;
  for (int i = 0; i < FCount; ++i) r.Tracks[size_t(i)] = std::move(FInfo->Track(i));
  r.Lanes = std::move(FPeaks);
  // Every reader has finished: handing them over waits for nothing.
  for (TTrackInfoThrd* t : FInfoReaders) TerminateThreadInBackground(t, 0);
  FInfoReaders.clear();
  FInfo.reset();
  FPeaks.clear();
  FInfoDone = FPeaksDone = false;
  if (OnReady) OnReady(std::move(r));
}

}  // namespace blendry
