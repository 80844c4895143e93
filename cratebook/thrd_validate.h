#pragma once

// The checks of "Check music tracks": whether each file of the library list
// exists, decodes, has no long silence, decodes to nearly its full length
// and has an artist and a title. Windowless; the dialog TValidateFrm runs
// the workers and lists what they find.

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/hx_thread.h"

/// The five problem texts, s0..s4 of the language file's "Validate.Captions".
struct TValidateTexts {
  std::array<QString, 5> S = {QStringLiteral("File does not exist"), QStringLiteral("Not playable (%d)"),
                              QStringLiteral("More than 5 seconds of silence."), QStringLiteral("Corrupted."),
                              QStringLiteral("Incomplete or missing tag.")};
};

/// A sample below this magnitude counts as silence (-45 dB).
inline constexpr float kValidateSilenceLevel = 0.005623f;
/// Each read asks for this many bytes (8192 float samples).
inline constexpr int kValidateReadBytes = 32768;
/// A file that decodes to less than this share of its length is corrupted.
inline constexpr double kValidateMinDecodedShare = 0.9;
/// The workers' nice value: the lowest normal priority.
inline constexpr int kValidateNice = 19;

class TSliceHandout;

/// 4 workers, or 1 when there are fewer than 20 files.
[[nodiscard]] int ValidateThreadCount(int files);

/// Checks one file and returns its problem texts, each followed by a blank
/// (empty: no problem). A missing file gives s0 alone. silenceSeconds is the
/// longest run of silence allowed (all channels' samples counted). stopped
/// is asked between reads; a stopped check returns what it found so far,
/// which the caller drops. Any thread; tags go through the serialised tag
/// layer.
[[nodiscard]] QString CheckTrackFile(const QString& fileName, double silenceSeconds, const TValidateTexts& texts,
                                     const std::function<bool()>& stopped = {});

/// Whether workers lower themselves to nice 19 (the default). Tests and
/// benchmarks on a busy machine switch it off.
void SetValidateLowPriority(bool low);

/// Progress of one validation run, shared by its workers and read by the
/// dialog's timer.
struct TValidateProgress {
  std::atomic<int> Checked{0};  // files done, with or without a problem
  int Total = 0;                // files of the run; set before the workers start
};

/// One worker of a run: checks its files in order and hands each problem
/// to OnProblem on the worker thread (the dialog queues it to the main
/// thread). Created suspended; freed by the dialog, which terminates and
/// waits for it. Runs at nice 19 so that playback on the same machine
/// keeps its share.
class TValidateThread : public THxThread {
public:
  using TProblemHandler = std::function<void(const QString& fileName, const QString& problem)>;

  TValidateThread(QStringList files, int silenceSeconds, TValidateTexts texts,
                  std::shared_ptr<TValidateProgress> progress, TProblemHandler onProblem);
  ~TValidateThread() override;

  /// Before Start: the worker takes its files from handout, beginning with
  /// slice, instead of going through its list itself; the list is then the
  /// whole run's, which the handout's indexes point into.
  void ShareSlices(std::shared_ptr<TSliceHandout> handout, int slice);

protected:
  void Execute() override;

private:
  // Const after construction.
  const QStringList L;
  const int FSilenceDuration;  // seconds, ValidationMinSilenceAmt
  const TValidateTexts FTexts;
  const std::shared_ptr<TValidateProgress> FProgress;
  const TProblemHandler FOnProblem;
  std::shared_ptr<TSliceHandout> FHandout;  // null: L in order
  int FSlice = 0;
};

/// The validation workers of the process, whichever window started them:
/// one list for the program's life, so that none outlives the program.
/// Main thread.
class TValidateThreads {
public:
  TValidateThreads() = default;
  ~TValidateThreads() { FreeAll(); }
  TValidateThreads(const TValidateThreads&) = delete;
  TValidateThreads& operator=(const TValidateThreads&) = delete;

  void Add(std::unique_ptr<TValidateThread> thread) { FThreads.push_back(std::move(thread)); }
  void StartAll();
  /// Tells every worker to terminate, then waits for each and frees it.
  void FreeAll();
  [[nodiscard]] bool Empty() const { return FThreads.empty(); }
  [[nodiscard]] size_t Count() const { return FThreads.size(); }

private:
  std::vector<std::unique_ptr<TValidateThread>> FThreads;
};

/// The process's list of running validation workers.
[[nodiscard]] TValidateThreads& ValidateThreads();

/// The workers of one run over files, created suspended:
/// ValidateThreadCount of them, each beginning on its slice of SliceFiles
/// (the batch's slicing) and, once that is done, taking files left in the
/// others, so that a slice of long files does not hold up the run.
[[nodiscard]] std::vector<std::unique_ptr<TValidateThread>> MakeValidateThreads(
    const QStringList& files, int silenceSeconds, const TValidateTexts& texts,
    const std::shared_ptr<TValidateProgress>& progress, const TValidateThread::TProblemHandler& onProblem);
