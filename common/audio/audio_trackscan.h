#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/sound/sound_handles.h"

/// What a scan looks for.
enum TTrackScanKind : uint8_t {
  stMix = 0,       // the mix point: the last loud sample within 60 s of the end
  stSilence = 1,   // leading and trailing silence (cue in, cue out)
  stMixStart = 2,  // the mix start: the first loud sample, at most 60 s in
};

/// A set of TTrackScanKind.
class TTrackScanType {
public:
  constexpr TTrackScanType() = default;
  constexpr TTrackScanType(std::initializer_list<TTrackScanKind> kinds) {
    for (TTrackScanKind k : kinds) FBits = static_cast<uint8_t>(FBits | (1u << k));
  }
  constexpr bool Contains(TTrackScanKind k) const { return (FBits & (1u << k)) != 0; }

private:
  uint8_t FBits = 0;
};

/// The result of TTrackScanner::Scan. Byte figures are bytes of the decoded
/// float stream (frames x channels x 4).
///
/// A file that could not be opened has length_bytes 0 and OpenError set;
/// its start_sec is the given start (or 0) and its end_sec 0, since a given
/// end cannot become a distance from an unknown end.
struct TTrackScanData {
  double start_sec = 0;          // s from the file start where the audio begins; 0 when not found or not asked
  double end_sec = 0;            // s counted back from the file end where the audio ends; 0 when not found or not asked
  int64_t start_bytes = 0;       // start_sec in bytes; -1 when start_sec was given, not scanned
  int64_t end_bytes = 0;         // end_sec in bytes; -1 when end_sec was given, not scanned
  int64_t length_bytes = 0;      // decoded length; 0 when the file was not opened
  double length_sec = 0;         // decoded length in s
  int64_t PrescannedLength = 0;  // length_bytes when the file was opened with a pre-scan, else -1
  int64_t DetectedMixPoint = 0;  // ms counted back from the file end; -1 when not scanned
  int64_t DetectedMixStartPoint = 0;  // ms from the start, 0..60000; 0 when not scanned
  int32_t OpenError = 0;         // sound layer error of the open (seFileOpen for a missing file); 0 when opened

  /// A given end: end_sec := value, end_bytes := -1.
  void SetEndSec(float value) {
    end_sec = value;
    end_bytes = -1;
  }
  bool Opened() const noexcept { return OpenError == 0; }
};

/// Decodes an audio file without playing it and finds, by comparing sample
/// amplitudes with thresholds, the silence at its start and end, its mix
/// point and its mix start point. Only the parts a scan needs are decoded:
/// the end searches read backwards block by block from the end and stop at
/// the first find.
///
/// Owned by its user, for one or more scans; Scan is synchronous and runs on
/// the caller's thread (a worker thread in the programs). Not shared between
/// threads.
class TTrackScanner {
public:
  /// Thresholds are linear sample amplitudes (1.0 = full scale). Every
  /// sample is multiplied by the gain of replayGainDb + playbackLevelDb
  /// (clamped to -50..50 dB) before it is compared. prescan asks for an
  /// exact length on every file (small files always get one).
  TTrackScanner(double silenceThresholdStart, double silenceThresholdEnd, double replayGainDb,
                double mixThreshold, bool prescan, double playbackLevelDb, double mixStartThreshold);
  ~TTrackScanner();
  TTrackScanner(const TTrackScanner&) = delete;
  TTrackScanner& operator=(const TTrackScanner&) = delete;

  /// Multiplies the gain by that of dB.
  void SetLevel(double dB);
  /// A given start (s from the file start, -1 = scan for it).
  double StartSec() const { return FStartSec; }
  void SetStartSec(double seconds) { FStartSec = seconds; }
  /// A given end as a position (s from the file start, such as the cue
  /// out; -1 = scan for it). The result gives it as a distance from the end.
  double EndSec() const { return FEndSec; }
  void SetEndSec(double seconds) { FEndSec = seconds; }
  /// Scans an open decode float stream of the caller's instead of opening
  /// the file; the scanner never frees it.
  void SetChannel(THSound channel);
  /// Asked before every block read; once it answers true the scan ends
  /// without reading further, and its result means nothing.
  void SetStopTest(std::function<bool()> stop) { FStop = std::move(stop); }

  /// Scans the file for the kinds asked. Never throws: a missing or
  /// undecodable file gives the record described at TTrackScanData.
  TTrackScanData Scan(const QString& fileName, TTrackScanType scanType);

  /// Files up to this size are always pre-scanned.
  static constexpr int64_t kPrescanMaxFileBytes = 2097152;
  /// Samples per read block.
  static constexpr uint32_t kBlockFloats = 65536;

private:
  void ScanSilence();
  void ScanMixPoint();
  void ScanMixStart();
  /// Searches backwards from endBytes down to lowBytes for the last sample
  /// above threshold; returns the byte offset just after it, or the rules'
  /// fall-backs (lowBytes when none, the file end on a read error).
  int64_t FindLastLoud(int64_t endBytes, int64_t lowBytes, double threshold);
  int32_t ReadBlock(uint32_t bytes);

  THSound FChan = 0;               // decode channel of the scan in progress (or the caller's)
  bool FSkipDeinit = false;        // FChan is the caller's: never freed
  QString FFN;
  int64_t FLen = 0;                // bytes of the decoded stream
  int64_t FFrameBytes = 4;         // bytes of one frame of FChan
  TTrackScanData FScanData;
  double FMixThreshold;
  double FMixStartThreshold;
  double FSilenceThresholdStart;
  double FSilenceThresholdEnd;
  double FAmp;                     // linear gain applied before every comparison
  double FStartSec = -1;
  double FEndSec = -1;
  bool FPrescan;
  int64_t FStartPoint = 0;         // bytes: where the start search found the audio (0 when not scanned)
  std::vector<float> FBuffer;      // kBlockFloats samples during a scan, empty between scans
  std::function<bool()> FStop;     // none: the scan runs to its end
};
