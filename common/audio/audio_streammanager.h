#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/BaseType.h"
#include "platform/sound/sound_handles.h"

/// The controller's live playback engines, the level components of one
/// engine and the background bed an engine carries.
///
/// Thread map: the engine list and the engines' fields belong to the main
/// thread. TPreampValues is written on the main thread and read by the audio
/// layer's mixing threads (GetSampleMultiplier, GetLevelForMixed).

/// The level components of one engine, turned into one sample multiplier.
///
/// Locking: FLock guards FValues and FMute; writers hold it only to store a
/// value and publish the two results the audio path reads. Those results are
/// atomics, so the mixing thread never waits for the main thread (no lock,
/// no priority inversion on the audio path).
class TPreampValues {
public:
  /// Indexes of the components. All are dB except Volume (percent).
  enum TIndex : int {
    piGain = 0,        // controller's stream gain
    piMic = 1,         // microphone attenuation
    piFileType = 2,    // the file type's amplification
    piReplayGain = 3,  // replay gain of the scan data
    piTagLevel = 4,    // the entry's normalization level
    piSegueLevel = 5,  // the playlist item's level
    piVolume = 6,      // controller's stream volume, 0..100 percent
    piGain2 = 7,       // music under voice tracks
    piCount = 8,
  };

  TPreampValues();
  TPreampValues(const TPreampValues&) = delete;
  TPreampValues& operator=(const TPreampValues&) = delete;

  /// 0 outside 0..7.
  [[nodiscard]] double Get(int index) const;
  /// Stores value (nothing outside 0..7), then fires OnChange outside the lock.
  void Set(int index, double value);
  [[nodiscard]] bool Mute() const;
  /// No OnChange.
  void SetMute(bool value);

  double Gain() const { return Get(piGain); }
  void SetGain(double v) { Set(piGain, v); }
  double Mic() const { return Get(piMic); }
  void SetMic(double v) { Set(piMic, v); }
  double FileType() const { return Get(piFileType); }
  void SetFileType(double v) { Set(piFileType, v); }
  double ReplayGain() const { return Get(piReplayGain); }
  void SetReplayGain(double v) { Set(piReplayGain, v); }
  double TagLevel() const { return Get(piTagLevel); }
  void SetTagLevel(double v) { Set(piTagLevel, v); }
  double SegueLevel() const { return Get(piSegueLevel); }
  void SetSegueLevel(double v) { Set(piSegueLevel, v); }
  double Volume() const { return Get(piVolume); }
  void SetVolume(double v) { Set(piVolume, v); }
  double Gain2() const { return Get(piGain2); }
  void SetGain2(double v) { Set(piGain2, v); }

  /// dB: the sum of every component but Volume.
  [[nodiscard]] double GetLevel() const;
  /// dB: -(ReplayGain + TagLevel + SegueLevel), which undoes the item's own
  /// corrections. Any thread, lock-free.
  [[nodiscard]] double GetLevelForMixed() const noexcept { return FLevelForMixed.load(std::memory_order_acquire); }
  /// Volume / 100 x 10^(L/20), L the level clamped to -60..50 dB; 0 when Mic
  /// <= -50, Gain <= -31 or muted. Any thread, lock-free: once per audio block.
  [[nodiscard]] double GetSampleMultiplier() const noexcept { return FMultiplier.load(std::memory_order_acquire); }
  /// "G%.0f/M%.0f/F%.0f/R%.0f/T%.0f/S%.0f/g%.0f/V%.0f".
  [[nodiscard]] QString GetLevelStr() const;

  /// Runs on the writer's thread after the lock is released.
  std::function<void(TPreampValues*)> OnChange;

private:
  void PublishLocked();

  mutable std::mutex FLock;
  std::array<double, piCount> FValues{};  // guarded by FLock
  bool FMute = false;                      // guarded by FLock
  std::atomic<double> FMultiplier{1.0};
  std::atomic<double> FLevelForMixed{0.0};
  static_assert(std::atomic<double>::is_always_lock_free, "the audio path must not lock");
};

/// Slides a channel's volume attribute to target (0..1) over ms. Without
/// one installed the sound layer's own volume slide does it; tests install
/// one to watch the fades.
using TChannelVolumeSlide = std::function<void(THSound channel, float target, uint32_t ms)>;
void SetChannelVolumeSlide(TChannelVolumeSlide slide);

/// The background bed an engine plays under its item.
struct TPlaybackBed {
  bool Enabled = false;
  QString FN;
  double Level = 0;      // dB
  bool IsVTBed = false;  // the bed under a voice track
  bool IsMuted = false;
  THSound Chan = 0;      // the bed's channel, made by the engine; 0 = none

  /// Slides the bed channel's volume to 1 over ms.
  void FadeIn(uint32_t ms) const;
  /// Slides it to 0 over ms.
  void FadeOut(uint32_t ms) const;
};

class IStreamOwner;

/// What the stream manager needs of a playback engine. The engines
/// implement it; the manager sets these fields and reads the state.
class IStreamEngine {
public:
  virtual ~IStreamEngine() = default;
  /// Opens the stream of the item; called once, before the engine plays.
  virtual void InitPlayback() = 0;
  /// ms.
  virtual int GetPlaybackLen() = 0;
  /// Sets the cue-out mark (ms).
  virtual void SetCueOut(int ms) = 0;
  /// The engine has ended (its state is psEnd).
  virtual bool Ended() const = 0;
  /// psPlay or psPause.
  virtual bool PlayingOrPaused() const = 0;
  virtual TPreampValues& Preamp() = 0;
  virtual void SetPlayback(IStreamOwner* owner) = 0;
  virtual void SetWnd(uint32_t wnd) = 0;
  virtual int ItemId() const = 0;
  virtual void SetItemId(int id) = 0;
  virtual void SetTimeStretchPercent(double percent) = 0;
  virtual void SetIsSimpleStream(bool value) = 0;
};

/// An engine class: the virtual constructor of one kind of engine.
struct TPlaybackEngineClass {
  const char* Name;
  std::function<std::unique_ptr<IStreamEngine>(const QString& fn, THSound mixer)> Create;
};

/// The four engine classes an item can get. The engine unit installs them;
/// a null class cannot make engines.
struct TStreamEngineClasses {
  const TPlaybackEngineClass* Pause = nullptr;
  const TPlaybackEngineClass* DTMF = nullptr;
  const TPlaybackEngineClass* URL = nullptr;
  const TPlaybackEngineClass* File = nullptr;
  bool NetworkPlayback = true;  // URL items get the URL engine; on from start-up
};
void SetStreamEngineClasses(const TStreamEngineClasses& classes);
[[nodiscard]] TStreamEngineClasses StreamEngineClasses();

/// What the stream manager reads from its controller. Main thread.
class IStreamOwner {
public:
  virtual ~IStreamOwner() = default;
  virtual double StreamGain() const = 0;    // dB
  virtual double StreamVolume() const = 0;  // percent
  virtual double StreamMicAtt() const = 0;  // dB
  virtual double StreamGainVT() const = 0;  // dB
  virtual bool StreamMute() const = 0;
  /// ItemId of the current playlist's current track; -1 without one.
  virtual int CurrentTrackItemId() const = 0;
  /// The host's microphone object; may be null.
  virtual TMicrophoneBase* Microphone() const = 0;
};

/// The controller's list of live engines: engine 0 is the main, newest one;
/// older ones play on until they end. Main thread only.
class TStreamManager : public QObject {
public:
  using TEngines = std::vector<std::unique_ptr<IStreamEngine>>;
  /// (fn, class): may replace the class chosen for fn.
  using TGetStreamTypeEvent = std::function<void(const QString& fn, const TPlaybackEngineClass*& cls)>;

  /// Engines play into mixer, or into mixerNoDSP (0: none) when asked.
  TStreamManager(IStreamOwner* owner, THSound mixer, THSound mixerNoDSP);
  /// Drops a queued clean-up and frees the engines.
  ~TStreamManager() override;

  /// Engine 0; null when there is none.
  IStreamEngine* MainStream() const { return FList.empty() ? nullptr : FList.front().get(); }
  /// EListError outside the list.
  IStreamEngine* Stream(int index) const;
  int Count() const { return static_cast<int>(FList.size()); }
  const TEngines& List() const { return FList; }

  /// Creates the engine of the controller's current track and makes it
  /// engine 0. Returns it (owned by the list).
  IStreamEngine* NewStream(const QString& fn, bool noDSP, double timeStretch);
  /// A stand-alone engine for fn on mixer (the manager's when 0), owned by
  /// the caller, with none of the controller's levels; its cue-out is its
  /// length.
  std::unique_ptr<IStreamEngine> NewSimpleStream(const QString& fn, THSound mixer, uint32_t wnd);
  /// Makes engine (one CreateEngine made ahead, a preloaded one) engine 0.
  IStreamEngine* InsertMainStream(std::unique_ptr<IStreamEngine> engine);
  /// Queues the removal of ended engines to the main thread, also when
  /// called there, so that an engine is never freed inside its own notice.
  void CleanupStreams();
  /// Frees ended engines, then the oldest while more than kMaxEngines remain.
  void RemoveEndedStreams();
  static constexpr int kMaxEngines = 10;

  /// Some engine plays or is paused.
  bool IsMusic() const;
  /// Tells the controller's microphone whether music plays.
  void UpdateMicBed();

  /// An engine for fn, not yet in the list, with the controller's levels.
  /// EAudioException when no engine class is installed for fn.
  std::unique_ptr<IStreamEngine> CreateEngine(const QString& fn, bool noDSP);
  const TPlaybackEngineClass* GetEngineClass(const QString& fn) const;
  /// Gain, Volume, Mic, Gain2 and Mute from the controller.
  void InitEnginePreamp(IStreamEngine& engine) const;

  TGetStreamTypeEvent OnGetStreamType;

private:
  std::unique_ptr<IStreamEngine> MakeEngine(const QString& fn, THSound mixer) const;

  IStreamOwner* FPlayback;  // not owned; may be null
  const THSound FMixer;
  const THSound FMixerNoDSP;
  TEngines FList;
  bool FCleanupQueued = false;
};
