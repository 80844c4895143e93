#include "thrd_analyses.h"

#include <cmath>
#include <mutex>

#include "audio/audio_trackscan.h"
#include "audio/kv_bpm.h"
#include "audio/kv_normalize.h"
#include "foundation/BaseType.h"
#include "foundation/hx_math.h"
#include "foundation/kv_utils.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"

namespace {

/// Whole milliseconds of seconds, cut toward zero.
int32_t TruncMs(double seconds) { return static_cast<int32_t>(std::trunc(seconds * 1000.0)); }

/// Held from the re-read of a file's information to its write.
std::mutex GInfoUpdateLock;

}  // namespace

// ------------------------------------------------------------ the shared step

void TAnalysisThread::ProcessFile(int index) {
  const QString& fn = FL[index];
  TPlaylistEntry entry;
  if (!(ReadTrackInfo(fn, entry, kReadInfoOnly) & trAdd)) {
    ReportError(false, fn, QLatin1String(kReadError));
    return;
  }
  if (FRemove) {
    Reset(entry);
  } else {
    if (FSkipAlready && IsSet(entry)) return;
    switch (Measure(fn, entry)) {
      case mdStore:
        break;
      case mdReadError:
        ReportError(false, fn, QLatin1String(kReadError));
        return;
      case mdWriteError:
        ReportError(false, fn, QLatin1String(kWriteError));
        return;
      case mdStopped:
      case mdKeep:
        return;
    }
    // A value measured up to a stop is complete, but the run was ended:
    // keep the file as it was, as for a stop in the middle of it.
    if (Terminated()) return;
  }
  // Another analysis may have stored its value while this one measured.
  const std::lock_guard<std::mutex> guard(GInfoUpdateLock);
  TPlaylistEntry now;
  if (!(ReadTrackInfo(fn, now, kReadInfoOnly) & trAdd)) {
    ReportError(false, fn, QLatin1String(kReadError));
    return;
  }
  Take(entry, now);
  const bool written = (WriteTrackInfo(fn, now, kWriteInfoOnly) & trAdd) != 0;
  ReportError(written, fn, QLatin1String(kWriteError));
}

// ------------------------------------------------------------ normalize

TNormalizeThread::TNormalizeThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                                   std::shared_ptr<TScanErrorSink> onError)
    : TAnalysisThread(QStringLiteral("TScanThread-NR"), std::move(files), skipAlready, remove, std::move(onError)),
      FParams(params) {}

bool TNormalizeThread::IsSet(const TPlaylistEntry& entry) const { return entry.Level != 0; }
void TNormalizeThread::Reset(TPlaylistEntry& entry) const { entry.Level = 0; }
void TNormalizeThread::Take(const TPlaylistEntry& from, TPlaylistEntry& to) const { to.Level = from.Level; }

TAnalysisThread::TMeasured TNormalizeThread::Measure(const QString& fileName, TPlaylistEntry& entry) {
  // A process-wide switch: every Normalize thread sets it from the same setting.
  SetPreventClipping(FParams.PreventClipping);
  double gain = 0;
  TMeasureOutcome outcome = moFailed;
  const bool ok = MeasureNormalizeGain(fileName, FParams.Type, gain, &StopTest, this, FParams.Target, &outcome);
  if (outcome == moStopped) return mdStopped;
  // Silence has no finite gain; it must never reach the stored level.
  if (!ok || !std::isfinite(gain)) return mdWriteError;
  entry.Level = gain;
  return mdStore;
}

// ------------------------------------------------------------ silence

TSilenceThread::TSilenceThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                               std::shared_ptr<TScanErrorSink> onError)
    : TAnalysisThread(QStringLiteral("TScanThread-GK"), std::move(files), skipAlready, remove, std::move(onError)),
      FParams(params) {}

bool TSilenceThread::IsSet(const TPlaylistEntry& entry) const { return entry.CueIn >= 0 || entry.CueOut >= 0; }
void TSilenceThread::Reset(TPlaylistEntry& entry) const {
  entry.CueIn = kCueNotSet;
  entry.CueOut = kCueNotSet;
}
void TSilenceThread::Take(const TPlaylistEntry& from, TPlaylistEntry& to) const {
  to.CueIn = from.CueIn;
  to.CueOut = from.CueOut;
}

TAnalysisThread::TMeasured TSilenceThread::Measure(const QString& fileName, TPlaylistEntry& entry) {
  TTrackScanner scanner(FParams.ThresholdStart, FParams.ThresholdEnd, 0, 0, true, entry.Level, 0);
  const TTrackScanData d = scanner.Scan(fileName, {stSilence});
  // The scanner answers an unreadable file with zeros; stored, they would
  // make a track that plays nothing.
  if (!d.Opened() || d.length_bytes <= 0) return mdReadError;
  entry.CueIn = TruncMs(d.start_sec);
  entry.CueOut = TruncMs(d.length_sec - d.end_sec);
  return mdStore;
}

// ------------------------------------------------------------ mix point

TMixPointThread::TMixPointThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                                 std::shared_ptr<TScanErrorSink> onError)
    : TAnalysisThread(QStringLiteral("TScanThread-TM"), std::move(files), skipAlready, remove, std::move(onError)),
      FParams(params) {}

bool TMixPointThread::IsSet(const TPlaylistEntry& entry) const { return entry.MixPoint >= 0; }
void TMixPointThread::Reset(TPlaylistEntry& entry) const { entry.MixPoint = kCueNotSet; }
void TMixPointThread::Take(const TPlaylistEntry& from, TPlaylistEntry& to) const { to.MixPoint = from.MixPoint; }

TAnalysisThread::TMeasured TMixPointThread::Measure(const QString& fileName, TPlaylistEntry& entry) {
  TTrackScanner scanner(0, 0, 0, DbToFactor(FParams.ThresholdDb), true, entry.Level, 0);
  const TTrackScanData d = scanner.Scan(fileName, {stMix});
  if (!d.Opened() || d.length_bytes <= 0) return mdReadError;
  const int64_t detected = std::clamp<int64_t>(d.DetectedMixPoint, INT32_MIN, INT32_MAX);
  entry.MixPoint =
      CalcMixPoint(FParams.MixPointMs, static_cast<int32_t>(detected), TruncMs(d.length_sec), entry.CueOut);
  return mdStore;
}

// ------------------------------------------------------------ BPM

TBPMThread::TBPMThread(QStringList files, bool skipAlready, bool remove, std::shared_ptr<TScanErrorSink> onError)
    : TAnalysisThread(QStringLiteral("TScanThread-BPM"), std::move(files), skipAlready, remove,
                      std::move(onError)) {}

bool TBPMThread::IsSet(const TPlaylistEntry& entry) const { return !entry.Ext().BPM.trimmed().isEmpty(); }
// A blank, not an empty text: the stored value must change, and a blank
// reads as not set.
void TBPMThread::Reset(TPlaylistEntry& entry) const { entry.ExtW().BPM = QStringLiteral(" "); }
void TBPMThread::Take(const TPlaylistEntry& from, TPlaylistEntry& to) const { to.ExtW().BPM = from.Ext().BPM; }

TAnalysisThread::TMeasured TBPMThread::Measure(const QString& fileName, TPlaylistEntry& entry) {
  int32_t bpm = 0;
  TMeasureOutcome outcome = moFailed;
  const bool ok = DetectBPM(fileName, bpm, &StopTest, this, &outcome);
  if (outcome == moStopped) return mdStopped;
  if (!ok) {
    // "-1" tells the host and the skip box that no tempo was found. A file
    // whose own tag gives one is not that file: its stored BPM stays.
    // Read from the file: the tag cache does not keep the BPM tag.
    const std::unique_ptr<TTagger> tagger = TTagLibTagger::Create();
    if (tagger->ReadFromFile(fileName) && tagger->Exists() && !tagger->BPM.trimmed().isEmpty()) return mdKeep;
  }
  // A failed detection is stored too, so that the skip box passes the file
  // over next time.
  entry.ExtW().BPM = ok ? QString::number(bpm) : QLatin1String(kBPMFailed);
  return mdStore;
}

// ------------------------------------------------------------ mix start

TMixStartThread::TMixStartThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                                 std::shared_ptr<TScanErrorSink> onError)
    : TAnalysisThread(QStringLiteral("TScanThread-SM"), std::move(files), skipAlready, remove, std::move(onError)),
      FParams(params) {}

bool TMixStartThread::IsSet(const TPlaylistEntry& entry) const { return entry.MixStart >= 0; }
void TMixStartThread::Reset(TPlaylistEntry& entry) const { entry.MixStart = kCueNotSet; }
void TMixStartThread::Take(const TPlaylistEntry& from, TPlaylistEntry& to) const { to.MixStart = from.MixStart; }

TAnalysisThread::TMeasured TMixStartThread::Measure(const QString& fileName, TPlaylistEntry& entry) {
  TTrackScanner scanner(0, 0, 0, 0, true, entry.Level, DbToFactor(FParams.ThresholdDb));
  const TTrackScanData d = scanner.Scan(fileName, {stMixStart});
  if (!d.Opened() || d.length_bytes <= 0) return mdReadError;
  entry.MixStart = static_cast<int32_t>(std::clamp<int64_t>(d.DetectedMixStartPoint, 0, INT32_MAX));
  return mdStore;
}
