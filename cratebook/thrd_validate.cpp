#include "thrd_validate.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "foundation/BaseType.h"
#include "platform/sound/sound_stream.h"
#include "store/TagEdit.h"
#include "thrd_process.h"

namespace {
std::atomic<bool> GLowPriority{true};

// Made with the program, before any window could start a worker.
TValidateThreads GValidateThreads;
}  // namespace

void SetValidateLowPriority(bool low) { GLowPriority = low; }

int ValidateThreadCount(int files) { return files < 20 ? 1 : 4; }

namespace {

bool Quiet(float sample) { return std::fabs(sample) < kValidateSilenceLevel; }

// Carries the run of quiet samples through one block and tells whether it
// grew past limitSamples anywhere in it. A run inside the block cannot be
// longer than the block, so when the limit is longer only the runs that
// touch the block's ends count: loud music stops at its first loud sample
// from either end, a quiet block costs one pass.
bool RunExceeds(const float* samples, int count, int64_t limitSamples, int64_t& run) {
  if (limitSamples < count) {
    bool exceeded = false;
    for (int i = 0; i < count; ++i) {
      run = Quiet(samples[i]) ? run + 1 : 0;
      exceeded |= run > limitSamples;
    }
    return exceeded;
  }
  int lead = 0;
  while (lead < count && Quiet(samples[lead])) ++lead;
  if (lead == count) {
    run += count;
    return run > limitSamples;
  }
  const bool exceeded = run + lead > limitSamples;
  int trail = 0;
  while (Quiet(samples[count - 1 - trail])) ++trail;
  run = trail;
  return exceeded;
}

}  // namespace

QString CheckTrackFile(const QString& fileName, double silenceSeconds, const TValidateTexts& texts,
                       const std::function<bool()>& stopped) {
  auto isStopped = [&stopped] { return stopped && stopped(); };
  if (!QFileInfo(fileName).isFile()) return texts.S[0];

  QString problem;
  const THSound chan = SoundStreamCreateFile(fileName, 0, 0, kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat);
  if (chan == 0) {
    problem = texts.S[1];
    problem.replace(QLatin1String("%d"), QString::number(SoundErrorGetCode()));
    problem += u' ';
  } else {
    const int64_t limitBytes = SoundChannelSeconds2Bytes(chan, silenceSeconds);
    // An estimate from the bitrate (a VBR MP3 without a Xing frame) is no
    // measure of a cut; a WAV's data chunk is, also past a cut file's end.
    const int64_t lengthBytes = SoundChannelGetStatedLength(chan);
    std::vector<float> buffer(kValidateReadBytes / sizeof(float));
    int64_t decoded = 0;
    int64_t run = 0;
    bool silent = false;
    while (!isStopped()) {
      const int32_t got = SoundChannelGetData(chan, buffer.data(), kValidateReadBytes);
      if (got <= 0) break;
      decoded += got;
      // The run counts samples, the limit bytes of them.
      if (limitBytes >= 0 && RunExceeds(buffer.data(), int(got / sizeof(float)), limitBytes / 4, run)) silent = true;
    }
    if (silent) problem = texts.S[2] + u' ';
    if (lengthBytes > 0 && decoded < int64_t(double(lengthBytes) * kValidateMinDecodedShare))
      problem += texts.S[3] + u' ';
    SoundStreamFree(chan);
  }

  TPlaylistEntry entry;
  (void)ReadTrackInfo(fileName, entry, kReadTags);
  if (entry.Artist.trimmed().isEmpty() || entry.Title.trimmed().isEmpty()) problem += texts.S[4] + u' ';
  return problem;
}

TValidateThread::TValidateThread(QStringList files, int silenceSeconds, TValidateTexts texts,
                                 std::shared_ptr<TValidateProgress> progress, TProblemHandler onProblem)
    : THxThread(true, QStringLiteral("TValidateThread")),
      L(std::move(files)),
      FSilenceDuration(silenceSeconds),
      FTexts(std::move(texts)),
      FProgress(std::move(progress)),
      FOnProblem(std::move(onProblem)) {}

TValidateThread::~TValidateThread() { TerminateAndWait(); }

void TValidateThread::ShareSlices(std::shared_ptr<TSliceHandout> handout, int slice) {
  FHandout = std::move(handout);
  FSlice = slice;
}

void TValidateThread::Execute() {
  // This thread only: an unprivileged process could not raise a lowered
  // process priority again when the window closes. Not the idle class,
  // which gets nothing at all while other work runs.
  if (GLowPriority.load()) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kValidateNice);
  int next = 0;
  auto take = [&] { return FHandout ? FHandout->Next(FSlice) : next < L.size() ? next++ : -1; };
  for (int i; !Terminated() && (i = take()) >= 0 && i < L.size();) {
    const QString& fn = L[i];
    QString problem;
    try {
      problem = CheckTrackFile(fn, FSilenceDuration, FTexts, [this] { return Terminated(); });
    } catch (const std::exception& e) {
      // A tag layer that is not started, or a file that throws in it: the
      // file is shown with what went wrong rather than ending the run.
      problem = QString::fromUtf8(e.what()) + u' ';
    }
    if (!problem.isEmpty() && !Terminated() && FOnProblem) FOnProblem(fn, problem);
    FProgress->Checked.fetch_add(1);
  }
}

void TValidateThreads::StartAll() {
  for (auto& t : FThreads) t->Start();
}

void TValidateThreads::FreeAll() {
  // All are told first, so that they end side by side rather than in turn.
  for (auto& t : FThreads) t->Terminate();
  FThreads.clear();
}

TValidateThreads& ValidateThreads() { return GValidateThreads; }

std::vector<std::unique_ptr<TValidateThread>> MakeValidateThreads(
    const QStringList& files, int silenceSeconds, const TValidateTexts& texts,
    const std::shared_ptr<TValidateProgress>& progress, const TValidateThread::TProblemHandler& onProblem) {
  const int n = int(files.size());
  auto handout = std::make_shared<TSliceHandout>(SliceFiles(n, ValidateThreadCount(n)));
  std::vector<std::unique_ptr<TValidateThread>> threads;
  for (int k = 0; k < handout->SliceCount(); ++k) {
    threads.push_back(std::make_unique<TValidateThread>(files, silenceSeconds, texts, progress, onProblem));
    threads.back()->ShareSlices(handout, k);
  }
  return threads;
}
