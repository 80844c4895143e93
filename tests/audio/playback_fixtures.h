#pragma once

// Fakes for the playback controller and the track-information loader: a
// scripted engine installed through the controller's stream-type event, and
// track-information calls that record, block or fail.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_playback_ctl.h"
#include "audio/audio_trackinfo_io.h"
#include "foundation/hx_mainthread.h"

/// An engine whose length, error and state the test decides; it only
/// records the calls it gets. The test fires its events.
class TFakeEngine : public TPlaybackEngine {
public:
  TFakeEngine(const QString& fn, THSound mixer) : TPlaybackEngine(fn, mixer) {}

  int64_t AJBeforeStart() const override { return 0; }
  int64_t AJRemain() const override { return 0; }
  void UpdateSyncs() override {}
  void InitPlayback() override {
    ++Inits;
    FErrorCode = ScriptedError;
    if (FErrorCode != 0) SetPlaybackState(psEnd);
  }
  void Play() override {
    Calls << QStringLiteral("Play");
    SetPlaybackState(psPlay);
  }
  void Stop() override {
    Calls << QStringLiteral("Stop");
    SetPlaybackState(psEnd);
  }
  void FadeIn() override {}
  void FadeOut() override { Calls << QStringLiteral("FadeOut %1").arg(GetTimeMark(tmFadeOutDuration)); }
  void Pause(int ms) override {
    Calls << QStringLiteral("Pause %1").arg(ms);
    SetPlaybackState(psPause);
  }
  void Unpause(int ms) override {
    Calls << QStringLiteral("Unpause %1").arg(ms);
    SetPlaybackState(psPlay);
  }
  int GetPlaybackPos() override { return 0; }
  void SetPlaybackPos(int) override {}
  int GetPlaybackLen() override { return ScriptedLen; }
  double GetVolume() override { return -1; }
  void ProcessTimeMarks() override {}
  void SetDurationLimit(int eventId, int) override { FDurationLimitEventId = eventId; }

  /// Ends as a real engine does: state, then the end notice.
  void End() {
    SetPlaybackState(psEnd);
    if (OnEndEvent) OnEndEvent(this);
  }

  /// As the engine does while it plays its leading silence.
  void SetSilenceNow(bool value) { FSilenceNow = value; }

  int ScriptedLen = 10000;  // ms
  int ScriptedError = 0;
  int Inits = 0;
  QStringList Calls;
};

/// A network-stream engine whose stream texts the test sets.
class TFakeNetEngine : public TFakeEngine, public INetStreamInfo {
public:
  using TFakeEngine::TFakeEngine;
  TPlayerKind Kind() const override { return pkNetworkStream; }
  QString NSStatus() const override { return Status; }
  QString NSSongTitle() const override { return SongTitle; }
  QString NSStreamName() const override { return StreamName; }
  int NSErrCode() const override { return ErrCode; }
  void StartChecker() override { Calls << QStringLiteral("StartChecker"); }
  void FadeIn() override { Calls << QStringLiteral("FadeIn"); }

  QString Status, SongTitle, StreamName;
  int ErrCode = 0;
};

/// The engines the fake class made, in order; the script gives the next
/// engine for a file its length and error.
struct TFakeEngineFactory {
  std::vector<TFakeEngine*> Made;  // owned by the stream manager or the preload record
  QHash<QString, int> Errors;      // file -> error code
  QHash<QString, int> Lengths;     // file -> ms
  TPlaybackEngineClass Class{"Fake", [this](const QString& fn, THSound mixer) {
                               // Stream addresses get the network-stream fake.
                               auto e = fn.contains(QStringLiteral("://")) ? std::make_unique<TFakeNetEngine>(fn, mixer)
                                                                           : std::make_unique<TFakeEngine>(fn, mixer);
                               e->ScriptedError = Errors.value(fn, 0);
                               e->ScriptedLen = Lengths.value(fn, 10000);
                               Made.push_back(e.get());
                               return std::unique_ptr<IStreamEngine>(std::move(e));
                             }};

  void Install(TPlayback& p) {
    p.SetOnGetStreamType([this](const QString&, const TPlaybackEngineClass*& cls) { cls = &Class; });
  }
};

/// Track-information calls that answer from a table and count what they
/// did. Reads may be held at a latch.
struct TFakeTrackInfo {
  std::mutex Lock;  // guards everything below
  std::condition_variable Cond;
  QHash<QString, TPlaylistEntry> Entries;  // file -> what a read gives
  TTagEditResult Result = TTagEditResult(trTag) | trAdd;
  int Reads = 0;
  int Durations = 0;
  std::vector<std::pair<QString, TPlaylistEntry>> Writes;
  int HoldAfter = -1;  // reads past this many wait for Release(); -1 never
  bool Released = false;
  // Runs of reads (BeginReadRun): the first FailRuns of them end rolled
  // back. Every read gives the entry the next track id, so an id of a read
  // whose run was rolled back can be told from the others.
  int FailRuns = 0;
  int Runs = 0;
  std::vector<std::pair<int64_t, int64_t>> RolledBack;  // first and last id of each failed run

  void Release() {
    {
      std::lock_guard g(Lock);
      Released = true;
    }
    Cond.notify_all();
  }
  int ReadCount() {
    std::lock_guard g(Lock);
    return Reads;
  }

  void Install() {
    TTrackInfoIO io;
    io.ReadTrackInfo = [this](const QString& fn, TPlaylistEntry& e, uint8_t, QIODevice*) {
      std::unique_lock g(Lock);
      ++Reads;
      if (HoldAfter >= 0 && Reads > HoldAfter) Cond.wait(g, [this] { return Released; });
      const auto it = Entries.constFind(fn);
      e = it != Entries.constEnd() ? *it : TPlaylistEntry();
      e.Filename = fn;
      e.TrackId = Reads;
      return it != Entries.constEnd() ? Result : TTagEditResult();
    };
    io.BeginReadRun = [this]() -> std::function<bool()> {
      std::lock_guard g(Lock);
      const bool fails = Runs++ < FailRuns;
      const int64_t first = Reads + 1;
      return [this, fails, first] {
        std::lock_guard g(Lock);
        if (fails) RolledBack.emplace_back(first, Reads);
        return !fails;
      };
    };
    io.WriteTrackInfo = [this](const QString& fn, const TPlaylistEntry& e, uint8_t) {
      std::lock_guard g(Lock);
      Writes.emplace_back(fn, e);
      return TTagEditResult(trAdd);
    };
    io.GetMediaDuration = [this](const QString&, int64_t) -> int64_t {
      std::lock_guard g(Lock);
      ++Durations;
      return 4321;
    };
    io.GetPlaylistDuration = [](const QString&) { return 12; };
    SetTrackInfoIO(io);
  }
  ~TFakeTrackInfo() {
    Release();
    SetTrackInfoIO({});
  }
};

/// Runs the event loop and the main-thread queue until done() or the time
/// runs out.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    CheckSynchronize();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

/// Runs the event loop for ms.
inline void PumpFor(int ms) {
  (void)PumpUntil([] { return false; }, ms);
}
