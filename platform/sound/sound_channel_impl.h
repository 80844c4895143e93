#pragma once

// Inside the sound layer only: the channel base every audio object derives
// from, and the render clock that places syncs on an output's timeline.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_pi_mutex.h"
#include "platform/sound/sound_stream.h"

class ISoundMediaInput;
class TSoundEffect;
class TSoundMixer;
struct TSplitBuffer;

/// Largest block one render call handles; work buffers are sized for it
/// once, so rendering never allocates.
constexpr int64_t kSoundMaxBlock = 4096;

/// Where the frames now being rendered will be heard: the output and its
/// frame at the start of the current read, and output frames per frame of
/// the channel being read. Set per thread by whoever renders.
struct TRenderClock {
  uint32_t Output = 0;  // 0: nobody listens; syncs are delivered at once
  int64_t Frame = 0;
  double Scale = 1.0;
  /// The device pulls only when a test says so: no time is lost waiting, so
  /// what the decoders have not read ahead yet is read now, not left silent.
  bool TestClock = false;
};
TRenderClock& CurrentRenderClock() noexcept;

/// Sets the clock for a nested read and puts the old one back.
class TRenderClockScope {
public:
  TRenderClockScope(int64_t offsetFrames, double scale) : FSaved(CurrentRenderClock()) {
    TRenderClock& c = CurrentRenderClock();
    c.Frame = FSaved.Frame + static_cast<int64_t>(static_cast<double>(offsetFrames) * FSaved.Scale);
    c.Scale = FSaved.Scale * scale;
  }
  ~TRenderClockScope() { CurrentRenderClock() = FSaved; }
  TRenderClockScope(const TRenderClockScope&) = delete;
  TRenderClockScope& operator=(const TRenderClockScope&) = delete;

private:
  TRenderClock FSaved;
};

/// One attribute slide, advanced by the consumer's rendered time.
struct TSoundSlide {
  bool Active = false;
  float From = 0, To = 0;
  int64_t Total = 0;  // frames at Rate
  int64_t Done = 0;
  uint32_t Rate = 0;  // the consumer's, taken on the first step
  uint32_t TimeMs = 0;
};

class TSoundChannel : public TSoundObject, public std::enable_shared_from_this<TSoundChannel> {
public:
  TSoundChannel(uint32_t freq, uint32_t chans, uint32_t flags);
  ~TSoundChannel() override;

  /// Guards everything below and the derived state; held while rendering.
  /// Lock order: a mixer before its sources, a split before its source.
  TPiRecursiveMutex Lock;

  THSound Handle = 0;  // set once the channel is in the handle table
  uint32_t Freq;       // Hz of the channel's output
  uint32_t Chans;
  uint32_t Flags;

  // --- the source, implemented by each kind (called under Lock)
  /// Writes up to frames frames; fewer only when the channel ended or stalls.
  virtual int64_t ReadSource(float* out, int64_t frames) = 0;
  /// No more data will come.
  virtual bool Ended() const = 0;
  /// The failure that ended the channel, seOK when none.
  virtual int32_t FailCode() const { return seOK; }
  virtual int64_t LengthFrames() const { return -1; }
  /// Frames the file itself says it holds; -1 when its length is only an estimate.
  virtual int64_t StatedLengthFrames() const { return -1; }
  virtual int32_t SetPositionFrames(int64_t frames);
  /// A seek that keeps the reader going: PrepareSeek, called without Lock,
  /// makes the new position ready (decodes there) while the reader goes on
  /// where it is; FinishSeek, under Lock, switches to it, which is short.
  /// handled false: the channel cannot, and SetPositionFrames runs under Lock.
  virtual int32_t PrepareSeek(int64_t, bool& handled) {
    handled = false;
    return seOK;
  }
  virtual void FinishSeek() {}
  virtual void FillInfo(TSoundChannelInfo& info) const;
  virtual QStringList Tags() const { return {}; }
  /// The handle is gone: drop links to other objects. Called without Lock.
  virtual void Detach() {}

  /// ReadSource, then position syncs and the end sync, the DSP and effect
  /// chain. Returns frames, or -1 with err when the channel failed and gave
  /// nothing. Under Lock.
  int64_t Render(float* out, int64_t frames, int32_t& err);
  /// Runs the chain over buf (a dummy stream's GetData). Under Lock.
  void RunChain(float* buf, int64_t frames);
  int64_t PositionFrames() const noexcept { return FPos; }
  /// After a seek: the position and the syncs restart there.
  void SetRenderedPosition(int64_t frames) noexcept { FPos = frames; FEndFired = false; }
  /// The end syncs fired for this pass (a seek back starts a new one). Under Lock.
  [[nodiscard]] bool EndFired() const noexcept { return FEndFired; }
  void SetEndFired() noexcept { FEndFired = true; }
  /// The position after a read of got frames from start (a looping
  /// stream wraps), and after a seek to frames.
  virtual int64_t PositionAfterRead(int64_t start, int64_t got);
  virtual int64_t PositionAfterSeek(int64_t frames) { return frames; }
  /// Hz of the frames ReadSource gives. A decode stream read by a mixer may
  /// deliver them at the mixer's rate while its positions, length and syncs
  /// stay at its own (Freq).
  virtual uint32_t DeliveryRate() const { return PlayFreq > 0 ? static_cast<uint32_t>(PlayFreq) : Freq; }
  /// The position in delivered frames, given the one in Freq frames; and the
  /// first delivered frame at or after a frame at Freq.
  virtual int64_t DeliveredPosition(int64_t frames) const { return frames; }
  virtual int64_t ToDelivered(int64_t frames) const { return frames; }
  /// The channel has become a source of a mixer of readerRate Hz, of a
  /// split or of a tempo stream (readerRate 0). Under Lock, on a caller's
  /// thread (never a rendering one): may allocate and decode ahead.
  virtual void PrepareForReader(uint32_t) {}
  /// The chain, attFreq or the mixer membership changed. Under Lock, on a
  /// caller's thread.
  virtual void ReaderSettingsChanged() {}
  /// The chain changed: as ReaderSettingsChanged, but what it would decode
  /// under Lock may be left to FinishChainChange. Under Lock.
  virtual void ChainChanged() { ReaderSettingsChanged(); }
  /// After ChainChanged, once Lock is released: any thread but a rendering one.
  virtual void FinishChainChange() {}
  /// At the start of every Render, under Lock.
  virtual void BeforeRead() {}
  /// saPlaying/saStopped for decode channels, the play state otherwise.
  virtual TSoundActive Activity() const;
  TSoundActive PlayState = saStopped;  // channels playing on a device

  // --- attributes (under Lock)
  float Volume = 1.0f;
  float Pan = 0.0f;
  float PlayFreq = 0.0f;  // attFreq; 0 = Freq
  TSoundSlide VolSlide, PanSlide, FreqSlide;
  bool StopAtSlideEnd = false;  // the volume slide was to kSoundSlideStop
  virtual bool SetAttribute(uint32_t attrib, float value);
  /// Whether SetAttribute would take value, changing nothing.
  virtual bool AcceptsAttribute(uint32_t attrib, float value) const;
  virtual bool GetAttribute(uint32_t attrib, float& value) const;
  virtual TSoundSlide* Slide(uint32_t attrib);
  /// Advances the slides by frames at rate; fills gains[i] with the volume
  /// at each frame when gains is given. Returns true when a stop slide ended.
  bool AdvanceSlides(int64_t frames, uint32_t rate, float* gains);
  /// Slides of attributes a kind adds (tempo).
  virtual void AdvanceOwnSlides(int64_t, uint32_t) {}

  // --- membership (under Lock)
  std::weak_ptr<TSoundMixer> Mixer;  // the mixer this channel is a source of
  int PlayDevice = -1;               // device a playing channel belongs to
  bool Freed = false;                // the handle was freed
  std::shared_ptr<TSplitBuffer> Splits;  // set once split streams read this channel
  std::weak_ptr<TSoundChannel> Tempo;    // the time-stretch stream reading this channel

  // --- syncs and chain
  struct TSync {
    THSound Handle;
    uint32_t Type;
    int64_t Param;  // frames for position syncs
    TSoundSyncProc Proc;
    void* User;
    bool Done = false;
  };
  struct TChainEntry {
    THSound Handle = 0;
    int32_t Priority = 0;
    uint64_t Order = 0;
    TSoundDSPProc Proc = nullptr;
    void* User = nullptr;
    std::unique_ptr<TSoundEffect> Fx;
    bool Removed = false;
  };
  THSound AddSync(uint32_t type, int64_t param, TSoundSyncProc proc, void* user);
  bool RemoveSync(THSound sync);
  THSound AddChain(TChainEntry entry);
  bool RemoveChain(THSound handle);
  TSoundEffect* Effect(THSound fx);
  /// Queues the syncs of the type (end, free, slide, stall, meta) at the
  /// given frame of the current read.
  void FireSyncs(uint32_t type, uint32_t data, int64_t offsetFrames);
  /// The free syncs, queued when the handle is freed.
  void FireFreeSyncs();
  /// Frees the handles of the syncs, DSPs and effects.
  void DropParts();

  // --- levels: the last frames as heard (after volume, written by the consumer)
  void RecordHeard(const float* frames, int64_t count, uint32_t chans, uint32_t rate);
  uint32_t HeardChans() const noexcept { return Chans; }
  bool HasHeard() const noexcept { return !FHeard.empty(); }
  bool HasChain() const noexcept { return !FChain.empty() || !FChainAdds.empty(); }
  /// Makes the history ring (on the first level query: it costs memory).
  void WantHeard(uint32_t chans);
  int64_t CopyHeard(float* out, int64_t frames) const;
  bool Level(float* levels, float lengthSec, uint32_t flags);

protected:
  int64_t FPos = 0;  // frames produced by ReadSource so far (or sought to)
  bool FEndFired = false;

protected:
  /// An entry added now waits in FChainAdds until ReleaseChainAdds: the
  /// frames before it are not the ones it is meant for. Under Lock.
  virtual bool ChainAddWaits() { return false; }
  /// The waiting entries join the chain (without allocating). Under Lock.
  void ReleaseChainAdds();
  bool FHoldAdds = false;
  bool StepSlide(TSoundSlide& s, uint32_t attrib, int64_t frames, uint32_t rate, float& value, float* gains);

private:
  void QueueSyncAt(TSync& s, uint32_t data, int64_t offsetFrames);
  void CompactChain();

  std::vector<TSync> FSyncs;
  std::vector<TChainEntry> FChain;  // by priority, highest first
  std::vector<TChainEntry> FChainAdds;
  bool FInChain = false;
  uint64_t FOrder = 0;
  std::vector<float> FHeard;  // ring of heard frames, made on the first level query
  uint32_t FHeardChans = 0;
  int64_t FHeardPos = 0;      // frames written into the ring in total
  uint32_t FHeardRate = 0;
};

/// The channel of a handle, or null (seHandle set) when the handle is no
/// live channel.
std::shared_ptr<TSoundChannel> LookUpChannel(THSound handle);
/// A decode stream over an input whose header has been read (a network
/// buffer); name is its file name in the info. 0 with err on failure (the
/// input is freed then).
THSound CreateDecodeStreamOverInput(std::unique_ptr<ISoundMediaInput> input, const QString& name, uint32_t flags,
                                    uint32_t freq, int32_t& err);
/// Adds a new channel to the handle table; 0 with seUnknown when full.
THSound RegisterChannel(const std::shared_ptr<TSoundChannel>& channel);
/// Frees a channel's handle from any thread (the rendering threads too):
/// it leaves its mixer and device, its free syncs fire and the object is
/// released off the rendering thread.
void FreeChannelHandle(THSound handle);

/// Layer-wide log line (the upper layers install where it goes).
void SoundLog(const QString& text);

/// The channel holding an effect handle, or null with seHandle.
std::shared_ptr<TSoundChannel> LockEffectOwner(THSound fx);
