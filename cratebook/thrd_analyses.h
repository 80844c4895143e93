#pragma once

// The five batch analysis threads: each measures one property of every
// file of its slice and stores it in the file's per-track information, or
// resets it in a remove run. Windowless; created by the batch frames (and
// usable by any caller that sets the parameters itself).

#include "thrd_process.h"

struct TPlaylistEntry;

/// The step every analysis shares, per file: read the per-track
/// information ("read error" when it cannot be read), then either reset the
/// value (a remove run), leave a file whose value is set alone (with the
/// skip box), or measure and store it; a write that fails is "write
/// error". Nothing is written for a file whose measurement failed or was
/// stopped. The write re-reads the information under a lock that every
/// analysis of the process takes and changes only its own value in it, so
/// analyses running at once over the same files never undo each other.
class TAnalysisThread : public TScanThreadBase {
public:
  using TScanThreadBase::TScanThreadBase;

  static constexpr const char* kReadError = "read error";
  static constexpr const char* kWriteError = "write error";

protected:
  void ProcessFile(int index) final;

  /// The value is already set (a file to skip with the skip box).
  [[nodiscard]] virtual bool IsSet(const TPlaylistEntry& entry) const = 0;
  /// The value of a remove run.
  virtual void Reset(TPlaylistEntry& entry) const = 0;
  /// Copies this analysis's value (measured or reset) from one entry to another.
  virtual void Take(const TPlaylistEntry& from, TPlaylistEntry& to) const = 0;
  /// What a measurement ended with.
  enum TMeasured : int {
    mdStore = 0,       // entry holds the new value: write it
    mdReadError = 1,   // the file could not be decoded
    mdWriteError = 2,  // no value could be measured: reported as "write error"
    mdStopped = 3,     // told to terminate: nothing written, nothing reported
    mdKeep = 4,        // nothing new to store: nothing written, nothing reported
  };
  /// Measures fileName and stores the result in entry.
  virtual TMeasured Measure(const QString& fileName, TPlaylistEntry& entry) = 0;
};

/// Normalization gain toward Target, stored as Level (dB). Level 0 is "not
/// set". A gain that cannot be measured (undecodable file, silence) is a
/// "write error", nothing written.
class TNormalizeThread final : public TAnalysisThread {
public:
  struct TParams {
    double Target = -14.0;         // LUFS for loudness, dBFS for peak
    uint8_t Type = 0;              // TNormalizeType: NormalizeType of the system settings
    bool PreventClipping = false;  // NormalizePreventClipping of the system settings
  };
  TNormalizeThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                   std::shared_ptr<TScanErrorSink> onError);

protected:
  bool IsSet(const TPlaylistEntry& entry) const override;
  void Reset(TPlaylistEntry& entry) const override;
  void Take(const TPlaylistEntry& from, TPlaylistEntry& to) const override;
  TMeasured Measure(const QString& fileName, TPlaylistEntry& entry) override;

private:
  const TParams FParams;
};

/// Leading and trailing silence, stored as CueIn and CueOut (ms).
class TSilenceThread final : public TAnalysisThread {
public:
  struct TParams {
    double ThresholdStart = 0;  // amplitude: Threshold of the player settings
    double ThresholdEnd = 0;    // amplitude: ThresholdEnd of the player settings
  };
  TSilenceThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                 std::shared_ptr<TScanErrorSink> onError);

protected:
  bool IsSet(const TPlaylistEntry& entry) const override;
  void Reset(TPlaylistEntry& entry) const override;
  void Take(const TPlaylistEntry& from, TPlaylistEntry& to) const override;
  TMeasured Measure(const QString& fileName, TPlaylistEntry& entry) override;

private:
  const TParams FParams;
};

/// The mix point (ms back from the end), from the last loud sample and the
/// profile's music mix time.
class TMixPointThread final : public TAnalysisThread {
public:
  struct TParams {
    double ThresholdDb = -14.0;  // dB
    int32_t MixPointMs = 0;      // ms: the music file type's mix time when its mix option is on, else 0
  };
  TMixPointThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                  std::shared_ptr<TScanErrorSink> onError);

protected:
  bool IsSet(const TPlaylistEntry& entry) const override;
  void Reset(TPlaylistEntry& entry) const override;
  void Take(const TPlaylistEntry& from, TPlaylistEntry& to) const override;
  TMeasured Measure(const QString& fileName, TPlaylistEntry& entry) override;

private:
  const TParams FParams;
};

/// The tempo, stored as BPM text; a file whose tempo cannot be detected
/// gets kBPMFailed, which counts as set, and a remove run leaves a single
/// blank, which does not.
class TBPMThread final : public TAnalysisThread {
public:
  static constexpr const char* kBPMFailed = "-1";

  TBPMThread(QStringList files, bool skipAlready, bool remove, std::shared_ptr<TScanErrorSink> onError);

protected:
  bool IsSet(const TPlaylistEntry& entry) const override;
  void Reset(TPlaylistEntry& entry) const override;
  void Take(const TPlaylistEntry& from, TPlaylistEntry& to) const override;
  TMeasured Measure(const QString& fileName, TPlaylistEntry& entry) override;
};

/// The mix start point (ms from the start): the first sample above the
/// threshold.
class TMixStartThread final : public TAnalysisThread {
public:
  struct TParams {
    double ThresholdDb = -14.0;  // dB
  };
  TMixStartThread(QStringList files, bool skipAlready, bool remove, const TParams& params,
                  std::shared_ptr<TScanErrorSink> onError);

protected:
  bool IsSet(const TPlaylistEntry& entry) const override;
  void Reset(TPlaylistEntry& entry) const override;
  void Take(const TPlaylistEntry& from, TPlaylistEntry& to) const override;
  TMeasured Measure(const QString& fileName, TPlaylistEntry& entry) override;

private:
  const TParams FParams;
};
