#pragma once

// The world of one export run, one block preview or one events file:
// everything the scheduling code would otherwise take from process-wide
// objects. A run gets its context from its caller, so
//  - a test fixes the clock, the random sequence, the durations and the
//    track lists, and every schedule it builds is the same each time;
//  - an export thread works on the settings object it was given, whatever
//    the main window does with AdSettings() meanwhile;
//  - the scheduling code builds and runs before the audio engine and the
//    track database exist (their parts stay empty until then).
//
// ProcessAdContext() fills it from the process-wide objects for the windows
// and the hidden command-line export; the process-wide AdSettings() stays a
// thin facade for the windows. A context and what it holds belong to one
// run on one thread.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "foundation/hx_datetime.h"

class TSpotwellIni;

/// The random numbers of one run: uniform integers and doubles from a seed,
/// the same sequence for the same seed. One thread at a time.
class TAdRandom {
public:
  explicit TAdRandom(uint64_t seed) : FSeed(seed), FEngine(seed) {}

  /// Uniform in 0 .. n-1, as the class library's Random(n); 0 for n <= 0.
  [[nodiscard]] int Next(int n);
  /// Uniform in lo .. hi (both included); lo when hi < lo.
  [[nodiscard]] int Range(int lo, int hi);
  /// Uniform in [0, 1).
  [[nodiscard]] double NextDouble();

  [[nodiscard]] uint64_t Seed() const noexcept { return FSeed; }

private:
  const uint64_t FSeed;
  std::mt19937_64 FEngine;
};

/// What the track information of a file says about where its audio is.
struct TAdTrackInfo {
  int64_t CueInMs = -1;   // ms from the start; -1 when not set
  int64_t CueOutMs = -1;  // ms from the start; -1 when not set
  double LevelDb = 0;     // the track's playback level, dB
};

/// One silence scan of a file, with the player's silence thresholds.
struct TAdSilenceScanRequest {
  QString FileName;
  double StartSec = -1;  // s from the start; -1: scan from the file start
  double EndSec = -1;    // s from the start; -1: scan to the file end
  double LevelDb = 0;    // gain applied before the thresholds, dB
};

struct TAdSilenceScanResult {
  double LengthSec = 0;         // decoded length, s
  double TrailingSilenceSec = 0;  // s counted back from the end (or from EndSec)
};

using TAdDurationFn = std::function<int64_t(const QString& fileName)>;  // ms, 0 when unknown
using TAdSilenceScanFn = std::function<TAdSilenceScanResult(const TAdSilenceScanRequest& request)>;
using TAdTrackInfoFn = std::function<TAdTrackInfo(const QString& fileName)>;
/// Appends the files of a track-list reference to target (a playlist source
/// clears target first); an empty reference adds nothing.
using TAdTrackListFn = std::function<void(const QString& reference, QStringList& target)>;
/// One line of the export log; the sink adds the time stamp.
using TAdLogFn = std::function<void(const QString& line)>;
/// Appends the playable files in folder and all folders below it, in the
/// order ListFiles gives them.
using TAdListFilesFn = std::function<void(const QString& folder, QStringList& target)>;
/// Reports a failure to the user (a message box, or standard error and the
/// log without a display); flags as MyMessageBox takes them.
using TAdErrorFn = std::function<void(const QString& text, const QString& caption, unsigned flags)>;

/// The world of one run. Empty functions are parts not available in this
/// process; the call helpers below raise a clear error for them.
struct TAdContext {
  std::shared_ptr<TSpotwellIni> Settings;  // the profile the run works on
  std::function<TDateTime()> Now;          // the host-time-zone "now"
  std::shared_ptr<TAdRandom> Random;
  TAdDurationFn MediaDuration;
  TAdSilenceScanFn SilenceScan;
  TAdTrackInfoFn TrackInfo;
  TAdTrackListFn LoadTrackList;
  TAdLogFn Log;
  TAdErrorFn Error;
  /// A problem the run goes on past (an ad file that does not exist); the
  /// line goes to Log as well. Empty: Log alone. The hidden export prints it.
  TAdLogFn Warning;
  TAdListFilesFn ListFiles;  // empty: the file system itself

  // Call helpers. Each throws Exception "<part> is not available" when its
  // function is empty, except Log (an empty log drops the line) and Error
  // (an empty sink writes to standard error).
  [[nodiscard]] TSpotwellIni& Ini() const;
  [[nodiscard]] TDateTime CurrentTime() const;
  [[nodiscard]] TAdRandom& Rng() const;
  [[nodiscard]] int64_t DurationMs(const QString& fileName) const;
  [[nodiscard]] TAdSilenceScanResult ScanSilence(const TAdSilenceScanRequest& request) const;
  [[nodiscard]] TAdTrackInfo ReadTrackInfo(const QString& fileName) const;
  void TrackList(const QString& reference, QStringList& target) const;
  void WriteLog(const QString& line) const;
  void Warn(const QString& line) const;
  void ReportError(const QString& text, const QString& caption, unsigned flags) const;
  void ListPlayableFiles(const QString& folder, QStringList& target) const;
};

/// The process-wide world: AdSettings(), NowWithTimeZone, a generator of its
/// own seeded from the process's generator (seeded once from the system),
/// the export log (data folder + "Log/ads_export_log.txt", UTF-8, 2 MiB,
/// time-stamped lines) and MyMessageBox. Media durations, silence scans,
/// track information and track lists stay empty until the audio engine and
/// the track store provide them (SetProcessAdServices).
[[nodiscard]] TAdContext ProcessAdContext();

/// The parts of the process-wide world that later subsystems provide; each
/// may be empty. Main thread, before the first run.
struct TAdServices {
  TAdDurationFn MediaDuration;
  TAdSilenceScanFn SilenceScan;
  TAdTrackInfoFn TrackInfo;
  TAdTrackListFn LoadTrackList;
};
void SetProcessAdServices(TAdServices services);

/// Closes the process-wide export log; every line logged before still
/// reaches the file. Main thread, at the end of main (the next line opens
/// the log again).
void CloseProcessExportLog();
