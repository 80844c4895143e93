#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_playback.h"
#include "foundation/hx_thread.h"
#include "platform/sound/sound_stream.h"

class QTimer;
class TEngineOverlays;

/// Messages of an engine's hidden window.
enum TEngineMessage : uint32_t {
  emMix = 0x8000,           // mix sync, ProcessTimeMarks
  emEnd = 0x8001,           // end and cue-out syncs, a fade to stop with nothing to fade
  emFadeOut = 0x8002,       // fade-out sync, ProcessTimeMarks
  emRampDone = 0x8003,      // a ramp reached its end; wParam = the ramp's id
  emVoiceOverStart = 0x8004,
  emVoiceOverEnd = 0x8005,
  emAutoIntroStart = 0x8006,
  emAutoIntroEnd = 0x8007,
  emOutro = 0x8008,
  emStartDelayEnd = 0x8009,
  emPreload = 0x800A,       // preload sync, Play
  emDurationLimit = 0x800B,
};

/// A hidden window of the engines: a handle that the message thread can
/// deliver to. Messages for a handle whose window is gone are dropped, so a
/// sync that fires after its engine was freed does nothing. Create, use and
/// free on the main thread.
class TEngineWindow {
public:
  using THandler = std::function<void(TMessage& m)>;
  explicit TEngineWindow(THandler handler);
  ~TEngineWindow();
  TEngineWindow(const TEngineWindow&) = delete;
  TEngineWindow& operator=(const TEngineWindow&) = delete;

  [[nodiscard]] HWND Handle() const noexcept { return FHandle; }

  /// Main thread: runs the window's handler; false when the window is gone.
  /// An exception of the handler goes to the engine exception handler.
  static bool Deliver(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

private:
  HWND FHandle = 0;
};

/// Where exceptions of engine message handlers go (the default logs them
/// with qCritical). Main thread.
void SetEngineExceptionHandler(std::function<void(const QString& text)> handler);

/// The one thread of the process that hands the sound layer's notices to
/// the engines' windows. Send appends to a queue (any thread, never
/// allocates once warm, never waits for the main thread); the thread
/// delivers the entries in the order they were sent, each batch it takes
/// with one blocking call on the main thread (entries sent while a batch is
/// delivered join it). A main thread that waits for this thread keeps
/// running those calls, so shutting down never deadlocks.
class TMsgThread final : public THxThread {
public:
  TMsgThread();
  ~TMsgThread() override;

  void Send(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  /// Entries queued or being delivered; read without the lock.
  [[nodiscard]] int Count() const noexcept { return FCount.load() + FCount2.load(); }

protected:
  void Execute() override;

private:
  /// Main thread, inside a batch: moves what was sent meanwhile behind it.
  void TakeMore();

  struct TMessageItem {
    HWND Wnd = 0;
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
  };
  static constexpr size_t kReserve = 4096;

  std::mutex FSync;                // guards FList and FSignaled
  std::condition_variable FEvent;  // auto-reset: FSignaled is cleared by the waiter
  bool FSignaled = false;
  std::vector<TMessageItem> FList;
  std::vector<TMessageItem> FPrivate;  // the thread's own
  std::atomic<int> FCount{0};
  std::atomic<int> FCount2{0};
};

/// The process's message thread, started on first use.
[[nodiscard]] TMsgThread& MsgThread();
/// Terminates and waits for the message thread (shut-down). Main thread.
void FinishEngineMessages();
/// True while the message thread holds or delivers messages.
[[nodiscard]] bool CheckQueuedEvents();

/// A volume ramp on one channel, run by a DSP at priority 1. The DSP keeps
/// applying the final gain after the ramp is done, until it is removed.
///
/// A ramp that takes over from a running one (follows it) lets the buffers
/// through until HandOver() is called on it; then, in the first buffer the
/// renderer runs after that, the followed ramp stops acting and this one
/// starts from the gain the other reached. The renderer keeps rendering
/// ahead, so a start value read on the main thread would be a buffer stale.
class TSliderDSPData {
public:
  /// Nothing is set up when info's frequency is 0 (Active() false).
  /// follows: the running ramp to take over from, or null; startValue is
  /// then only a guess for Value() until the take-over.
  /// elapsedFrames: frames of the channel the ramp is already into (it was
  /// due where the renderer has gone past); it goes on from there.
  /// itemStream: a ramp that waits for its point. It lets every buffer
  /// through until itemStream (of itemChans channels), which chan plays
  /// frame for frame, reaches atBytes, and begins on that frame in the
  /// renderer, whatever the main thread does. A ramp it follows, whose DSP
  /// must come before its own on chan, acts up to that frame and hands
  /// over there; HandOver() is not called on it.
  TSliderDSPData(int durationMs, TCrossfadeCurveShape curve, const TSoundChannelInfo& info, THSound chan, HWND wnd,
                 bool reverse, double startValue, const TSliderDSPData* follows = nullptr,
                 int64_t elapsedFrames = 0, THSound itemStream = 0, uint32_t itemChans = 0, int64_t atBytes = -1);
  ~TSliderDSPData();
  TSliderDSPData(const TSliderDSPData&) = delete;
  TSliderDSPData& operator=(const TSliderDSPData&) = delete;

  /// Has a channel and a DSP.
  [[nodiscard]] bool Active() const noexcept { return FChan != 0 && FDSPHandle != 0; }
  /// Removes the DSP.
  void Stop();
  /// Main thread, once this ramp's DSP is in place: the ramp it follows
  /// hands over at the next buffer, even when that one is stopped first.
  void HandOver();
  /// The gain of a curve at t (0..1 of the ramp) from the start value.
  [[nodiscard]] static double CurveValue(TCrossfadeCurveShape curve, bool reverse, double t, double startValue);

  /// Still waits for its point (set false by the renderer as it begins).
  [[nodiscard]] bool Waiting() const noexcept { return FWaitsForPoint.load(); }
  [[nodiscard]] double Value() const noexcept { return FValue.load(std::memory_order_relaxed); }
  [[nodiscard]] bool Done() const noexcept { return FDone.load(); }
  [[nodiscard]] THSound Chan() const noexcept { return FChan; }
  [[nodiscard]] int Id() const noexcept { return FId; }
  [[nodiscard]] int64_t Frames() const noexcept { return FFrames; }

  bool Reverse = false;           // fading down
  HWND Wnd = 0;                   // window told at the end; 0 none
  bool StopOnFadeOutEnd = false;  // the end of a fade down stops the item (else pauses it)

private:
  /// What a ramp shares with the one that follows it; the follower may
  /// outlive it. Gain is written and read on the rendering thread only
  /// (the channel's chain runs under the channel's lock).
  struct TLink {
    std::atomic<bool> HandedOver{false};  // set by the follower's HandOver()
    std::atomic<double> Gain{0};          // the gain the ramp would apply next
    // Frames into the next buffer where a follower waiting for its point
    // takes over; -1: none (rendering thread).
    std::atomic<int64_t> HandOverIn{-1};
  };

  static void DSPProc(THSound dsp, THSound channel, float* buffer, uint32_t lengthBytes, void* user);
  /// On the item stream of a ramp that waits for its point.
  static void PointProc(THSound dsp, THSound channel, float* buffer, uint32_t lengthBytes, void* user);
  void Process(float* buffer, uint32_t count);
  void Arm(double startValue);  // rendering thread, or before the DSP is set

  const int FId;
  double FStep = 0;
  THSound FDSPHandle = 0;
  THSound FChan = 0;
  int64_t FCurFrame = 0;          // float values done (rendering thread)
  int64_t FFrames = 0;            // float values of the ramp
  int64_t FElapsed = 0;           // float values it starts into
  double FStartValue = 0;
  TCrossfadeCurveShape FCurve = csLine;
  std::atomic<double> FValue{0};  // written by the DSP, read on the main thread
  std::atomic<bool> FDone{false};
  bool FNotified = false;         // rendering thread
  const std::shared_ptr<TLink> FLink = std::make_shared<TLink>();  // shared with a follower
  std::shared_ptr<TLink> FFollowed;  // the followed ramp's; set once at construction
  bool FWaiting = false;             // follows and has not taken over yet (rendering thread)
  bool FRetired = false;             // handed over: lets the buffers through (rendering thread)
  uint32_t FChans = 0;               // of chan

  // A ramp that waits for its point. The item stream is read inside the
  // render of chan (or is chan), so both procs run on one thread in turn.
  std::atomic<bool> FWaitsForPoint{false};
  THSound FItemStream = 0;
  THSound FPointDSP = 0;
  int64_t FPointAt = -1;         // bytes of the item stream
  int64_t FItemFrameBytes = 0;
  int64_t FItemFramesSeen = 0;   // given by the item stream since chan's last buffer (rendering thread)
  int64_t FBeginsIn = -1;        // frames into chan's next buffer; -1: not reached (rendering thread)
};

/// The duration limit of a scheduler event, counted by a DSP at priority 0.
struct TDurationLimitData {
  int Limit = 0;    // seconds
  int EventID = 0;
  HWND Wnd = 0;
  bool Done = false;  // guarded by the totals' lock
  double BytesPerSecond = 0;  // of the stream the limit counts
};

/// A network stream as the URL engine uses it. The network-stream unit
/// fills the factory.
class INetworkStream {
public:
  virtual ~INetworkStream() = default;
  /// Connects in the background into mixer; returns the mixer.
  virtual THSound StreamCreate(uint32_t flags, int attempts, THSound mixer, int attemptTimeoutMs) = 0;
  /// False when the stream must be considered lost.
  [[nodiscard]] virtual bool CheckStream() = 0;
  [[nodiscard]] virtual QString Status() const = 0;
  [[nodiscard]] virtual QString SongTitle() const = 0;
  [[nodiscard]] virtual QString StreamName() const = 0;
  [[nodiscard]] virtual int ErrCode() const = 0;
  [[nodiscard]] virtual QByteArray Artwork() const = 0;
  virtual void SetDisableTitleSync(bool value) = 0;
  virtual void SetBufferStateCheckEnabled(bool value) = 0;
  virtual void SetStallTimeout(int ms) = 0;
  /// Fired on the main thread when the connection failed.
  std::function<void(INetworkStream* sender)> OnError;
};
struct TNetworkStreamParams {
  QString Url;       // the item text
  int TimeoutMs = 0;
  int BufferMs = 0;
  HWND Wnd = 0;      // receives the notices
  int StreamId = 0;
};
/// Null: no network stream can be made; a URL engine then has no stream
/// and fails with seProtocol.
using TNetworkStreamFactory = std::function<std::unique_ptr<INetworkStream>(const TNetworkStreamParams&)>;
void SetNetworkStreamFactory(TNetworkStreamFactory factory);

/// Makes the tone stream of a DTMF item text (the DTMF generator installs
/// it); null: DTMF engines have no stream (seNotAvail).
using TDTMFStreamCreator = std::function<THSound(const QString& text, uint32_t flags)>;
void SetDTMFStreamCreator(TDTMFStreamCreator creator);

/// Switches read by the engines; off at start.
void SetEngineWatchdog(bool on);
/// Voice-overs on items with a voice-insert point; on at start.
void SetEngineVoiceInserts(bool on);
[[nodiscard]] bool EngineVoiceInserts();
/// Extra creation flags for file streams; 0 at start.
void SetEngineFileFlags(uint32_t flags);
/// Called at the end of every DoStop; none at start.
void SetEngineStopProc(std::function<void(TPlaybackEngine*)> proc);
/// The process-wide duration totals (tests).
[[nodiscard]] double DurationLimitTotal(int eventId);

/// The engines on the sound layer. Stream is the channel added to the
/// playback mixer: the private mixer once one was made, else the item's
/// stream.
class TPlaybackEngineBass : public TPlaybackEngine {
public:
  TPlaybackEngineBass(const QString& fn, THSound mixer);
  ~TPlaybackEngineBass() override;

  void SetTimeMark(TTimeMarkType index, int value) override;
  int64_t AJBeforeStart() const override;
  int64_t AJRemain() const override;
  void UpdateSyncs() override;
  void InitPlayback() override;
  void Play() override;
  void Stop() override;
  void FadeIn() override;
  void FadeOut() override;
  void Pause(int fadeLenMs) override;
  void Unpause(int fadeLenMs) override;
  int GetPlaybackPos() override;
  void SetPlaybackPos(int valueMs) override;
  int GetPlaybackLen() override { return FLength; }
  double GetVolume() override;
  void ProcessTimeMarks() override;
  void SetDurationLimit(int eventId, int durationLimitSec) override;
  [[nodiscard]] double SecondsToMix() override;

  [[nodiscard]] virtual int64_t GetPosAdjust() const { return 0; }
  virtual void ProcessEndSync();
  virtual void ProcessMixSync();
  virtual void DoStop();
  /// The item's stream; 0 with the layer's error set when it cannot be made.
  virtual THSound CreateStream() = 0;
  [[nodiscard]] virtual int GetLastError() const;
  virtual void CheckWatchdog();

  /// Moves the stream into a private mixer (once); EAudioException
  /// "Stream already uses a mixer." when it is in one.
  void ConvertToMixer();

  [[nodiscard]] THSound Stream() const noexcept { return FMixer ? FMixer : FStream; }
  [[nodiscard]] THSound ItemStream() const noexcept { return FStream; }
  [[nodiscard]] HWND IntWnd() const noexcept { return FIntWnd ? FIntWnd->Handle() : 0; }
  [[nodiscard]] const std::vector<std::unique_ptr<TSliderDSPData>>& Sliders() const { return FSliders; }
  /// The bed, voice-over, jingle and start delay of the item.
  [[nodiscard]] TEngineOverlays& Overlays() { return *FOverlays; }

  /// A pre-amp DSP on chan that multiplies by preamp's sample multiplier.
  static THSound SetPreampDSP(THSound chan, TPreampValues* preamp, int priority);
  /// A sync procedure that queues msg for wnd on the message thread, and
  /// the user value it needs.
  static void SyncToWindow(THSound sync, THSound channel, uint32_t data, void* user);
  /// As SyncToWindow, for the end of the wait for another item's mix point.
  static void SyncStartToWindow(THSound sync, THSound channel, uint32_t data, void* user);
  [[nodiscard]] static void* SyncUser(HWND wnd, uint32_t msg);

protected:
  friend class TEngineOverlays;
  /// No position syncs: a network stream without length, or FNoDuration.
  [[nodiscard]] bool HasDuration() const;
  void WndProc(TMessage& m);
  void RemoveSyncs();
  void SetSyncPos(THSound& sync, int ms, uint32_t msg, bool mixtime = false);
  void SetCueOutSync();
  void SetEndSync();
  void SetMixSyncs();
  void SetFadeOutSync();
  /// The fade-out ramp waits in the renderer for its point, so that it
  /// begins on that frame however late the main thread hears of it.
  void ArmFadeOut();
  /// Another ramp comes: a fade-out that began joins the other ramps (the
  /// new one takes over from it); one still waiting stays, unless dropped.
  void SettleFadeOut(bool dropWaiting);
  void SetOutroSync();
  void StartRamp(int durationMs, bool reverse, bool stopOnEnd, int64_t elapsedFrames = 0);
  /// fromMs: the stream position the fade began at (-1: now).
  void FadeToStop(int durationMs, int fromMs = -1);
  /// Where the mix sync sits: before the point the next item is heard at,
  /// by the time the main thread is given to start it.
  [[nodiscard]] int MixSyncPos() const;
  /// The item's stream ends at the cue-out in its mixer.
  void ApplyCueOutEnd();
  void RampDone(int id);
  [[nodiscard]] int64_t MsToBytes(int64_t ms) const;
  void SmoothSeek(int64_t targetBytes);
  void AttachPreamp();

  TSoundChannelInfo FChanInfo;
  THSound FMixSync = 0, FPreloadSync = 0, FEndSync = 0, FCueOutSync = 0, FFadeOutSync = 0, FOutroSync = 0;
  bool FEndSyncCalled = false;
  int FSyncMixPos = 0;  // ms of the stream
  int FSyncFOPos = 0;   // ms of the stream
  bool FOutroSyncCalled = false;
  bool FDurationEventCalled = false;
  bool FPreloadSyncCalled = false;
  std::unique_ptr<TEngineWindow> FIntWnd;
  std::vector<std::unique_ptr<TSliderDSPData>> FSliders;
  std::unique_ptr<TSliderDSPData> FFadeOutRamp;  // armed at the fade-out point, until settled
  bool FRegularSeek = false;
  std::unique_ptr<TDurationLimitData> FDurationLimitData;
  THSound FDurationDSP = 0;
  THSound FPreampDSP = 0;
  THSound FStream = 0;
  THSound FMixer = 0;
  int FLength = 0;  // ms
  bool FNoDuration = false;
  bool FMixWaitSilence = false;  // SilenceNow was set for the wait for a mix point
  std::unique_ptr<QTimer> FWatchdog;
  std::unique_ptr<TEngineOverlays> FOverlays;
};

/// A local audio file.
class TPlaybackEngineFile : public TPlaybackEngineBass {
public:
  using TPlaybackEngineBass::TPlaybackEngineBass;
  THSound CreateStream() override;
};

/// The tones of a DTMF item.
class TPlaybackEngineDTMF : public TPlaybackEngineBass {
public:
  using TPlaybackEngineBass::TPlaybackEngineBass;
  THSound CreateStream() override;
};

/// Engines whose stream has no own timeline: a seek moves the item's
/// position, not the stream, and the syncs move with it.
class TPlaybackEngineBassCustomSeek : public TPlaybackEngineBass {
public:
  using TPlaybackEngineBass::TPlaybackEngineBass;
  int GetPlaybackPos() override;
  void SetPlaybackPos(int valueMs) override;
  int64_t GetPosAdjust() const override { return FPosAdjust; }

protected:
  int64_t FPosAdjust = 0;  // ms
};

/// A timed pause: silence for the length its text carries.
class TPlaybackEnginePause : public TPlaybackEngineBassCustomSeek {
public:
  using TPlaybackEngineBassCustomSeek::TPlaybackEngineBassCustomSeek;
  THSound CreateStream() override;
};

/// An internet radio stream or podcast through a network stream.
class TPlaybackEngineURL : public TPlaybackEngineBassCustomSeek, public INetStreamInfo {
public:
  TPlaybackEngineURL(const QString& fn, THSound mixer);
  ~TPlaybackEngineURL() override;

  TPlayerKind Kind() const override { return pkNetworkStream; }
  void SetPlaybackPos(int valueMs) override;
  void ProcessEndSync() override;
  void ProcessMixSync() override;
  void DoStop() override;
  THSound CreateStream() override;

  bool SilenceWhileLoading() const { return FSilenceWhileLoading; }
  void SetSilenceWhileLoading(bool value) { FSilenceWhileLoading = value; }
  QString NSStatus() const override;
  QString NSSongTitle() const override;
  QString NSStreamName() const override;
  int NSErrCode() const override;
  QByteArray NSArtwork() const;
  [[nodiscard]] bool CheckStream();
  /// Called once the stream plays: watches the connection every 300 ms.
  void StartChecker() override;

private:
  bool Connect();
  void CheckTimer();
  void StopChecker();

  std::unique_ptr<INetworkStream> FNetworkStream;
  THSound FSilenceChan = 0;
  std::unique_ptr<QTimer> FCheckTimer;
  bool FSilenceWhileLoading = false;
};

/// Installs the four engine classes in the stream manager, with the tone
/// generator, the automatic gain and the network streams they use.
void InstallPlaybackEngineClasses();
