#pragma once

// Inside the sound layer: the mixer and split classes.

#include <memory>
#include <vector>

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_mixer.h"

struct SwrContext;
class TSplitStream;

/// A source in a mixer, with its resampler and work buffers (sized once).
/// A TSoundObject only so that it can be released off the rendering thread.
struct TMixerLink final : public TSoundObject {
  ~TMixerLink() override;
  TSoundObjectKind Kind() const noexcept override { return okMixer; }

  std::shared_ptr<TSoundChannel> Source;
  uint32_t Flags = 0;
  int64_t Delay = 0;       // mixer frames before it starts
  int64_t Remaining = -1;  // mixer frames it may still play; -1 no limit
  int64_t Played = 0;      // mixer frames played, the envelope's clock
  int64_t StartAt = -1;    // the mixer's frame it began playing at
  int64_t StartPos = 0;    // and its source's position then
  int64_t DoneAt = 0;      // the mixer's frame after its last, once Done
  bool Done = false;       // ended; mixed no more
  bool SrcEnded = false;   // the source gave its last frame
  bool Drained = true;     // the resampler holds nothing more
  SwrContext* Swr = nullptr;
  int SwrInRate = 0;         // the rate it was made for
  bool SwrVariable = false;  // follows rate changes without being made anew
  int SwrPlayRate = 0;       // the rate it now resamples from, when variable
  SwrContext* Spare = nullptr;  // made ahead of a step back, to replace Swr
  int SpareRate = 0;            // the kind it was made as; 0: only to be freed
  bool SpareVariable = false;
  std::vector<float> In;     // source frames for the resampler
  std::vector<float> Out;    // frames at the mixer's rate, source channels
  int64_t OutCount = 0;      // frames in Out
  int64_t Consumed = 0;      // of them, mixed by the last block
  std::vector<float> Gains;  // per frame of a block
  std::vector<TSoundMixerNode> Env;  // Pos in mixer frames
  std::vector<float> Matrix;         // mixer channels x source channels
  bool Identity = false;             // Matrix maps channel i to channel i
  std::vector<float> Hist;  // the last frames the source gave, for a resampler that takes over
  int64_t HistCount = 0;    // frames in Hist
  int64_t Given = 0;        // frames the source gave in all
};

class TSoundMixer final : public TSoundChannel {
public:
  TSoundMixer(uint32_t freq, uint32_t chans, uint32_t flags);
  TSoundObjectKind Kind() const noexcept override { return okMixer; }

  int64_t ReadSource(float* out, int64_t frames) override;
  bool Ended() const override { return FEnded; }
  void Detach() override;

  int32_t Add(const std::shared_ptr<TSoundChannel>& source, uint32_t flags, int64_t startFrames, int64_t lengthFrames);
  /// A source's link with its buffers, not yet mixed; any thread, no lock.
  std::shared_ptr<TMixerLink> MakeLink(const std::shared_ptr<TSoundChannel>& source, uint32_t flags,
                                       int64_t startFrames, int64_t lengthFrames) const;
  /// Gives link a resampler from inRate to ours, which follows later rate
  /// changes; false when it cannot be made.
  bool MakeResampler(TMixerLink& link, int inRate) const;
  /// Starts mixing a made link. Under Lock: only this swap waits for a render.
  void Insert(std::shared_ptr<TMixerLink> link);
  /// See MixerSourceSought.
  void Sought(TSoundChannel& source);
  /// A resampler of the kind source's link has, made without locks.
  struct TFresh {
    SwrContext* Swr = nullptr;
    int Rate = 0;
    bool Variable = false;
    TFresh() = default;
    TFresh(const TFresh&) = delete;
    TFresh& operator=(const TFresh&) = delete;
    ~TFresh();
  };
  /// Fills fresh for source's link, if it resamples (and has ended, with
  /// endedOnly). Without locks.
  void MakeFresh(const TSoundChannel& source, bool endedOnly, TFresh& fresh);
  /// Source's link drops what its resampler held, taking fresh when it still
  /// fits (fresh then holds the one it replaced), and plays again when it
  /// had ended. Under Lock and source's.
  void Restart(TSoundChannel& source, TFresh& fresh, bool endedOnly);
  /// See MixerSourceRateChanging.
  void RateChanging(TSoundChannel& source);
  /// Resets split, a source of ours, to keep keepFrames of its buffer. One
  /// that had ended plays again from a fresh resampler, made before the
  /// reset; the mixer waits only for the switch. Without locks.
  void ResetSplit(TSplitStream& split, int64_t keepFrames);
  /// Takes the source out (its resampler is released off this thread).
  void RemoveSource(TSoundChannel* source);
  TMixerLink* LinkOf(const TSoundChannel* source);
  std::vector<THSound> Sources();
  /// Frames mixed so far. Under Lock.
  int64_t Clock() const noexcept { return FClock; }
  /// A source is not paused and has not ended.
  bool AnyPlaying() const;
  /// A source but this one is not paused and has not ended.
  bool AnyPlayingBut(const TSoundChannel* source) const;
  /// Takes back the last frames the mix rendered: every split source but
  /// except reads again what it gave for them, and one that ended in them
  /// plays again. A resampled one takes its spare, if it has one, so that
  /// nothing it held from before comes first. Under no lock of ours.
  void StepBackSplits(int64_t frames, const TSoundChannel* except);
  /// Makes a spare resampler for every resampled split source but except,
  /// for StepBackSplits; DropSpares frees what it left, and what it
  /// replaced. Any thread but a rendering one, without locks.
  void PrepareSpares(const TSoundChannel* except);
  void DropSpares();

private:
  /// For StepBackSplits: a mixer source at our rate steps back its own
  /// splits. Under Lock.
  void StepBackMixer(TMixerLink& link, int64_t from, const TSoundChannel* except);
  /// The mixer sources StepBackSplits steps back with us.
  std::vector<std::shared_ptr<TSoundMixer>> MixerSources();
  int64_t MixBlock(float* out, int64_t frames, int64_t at, bool& anyActive);
  int64_t Produce(TMixerLink& link, int64_t frames, int64_t clockOffset);
  void FreeEnded();
  /// Frees an ended source's handle on the layer thread (a sync record's proc).
  static void FreeLater(THSound, THSound source, uint32_t, void*);

  /// A source that left the mix in the last block.
  struct TEnded {
    THSound Handle = 0;
    TSoundChannel* Source = nullptr;  // kept alive by its link until RemoveSource
    bool AutoFree = false;            // its handle goes too
  };

  std::vector<std::shared_ptr<TMixerLink>> FLinks;
  std::vector<TEnded> FToFree;   // auto-free or stopped sources that ended in this block
  std::vector<float> FBlock;     // one block of the mix
  bool FEnded = false;
  bool FStalled = false;
  int64_t FClock = 0;  // frames mixed so far
};

/// After a seek of source: when a mixer plays it, the frames its resampler
/// holds from before go, and a source that had ended there plays again. The
/// fresh resampler is made first; the mixer waits only for the switch. Any
/// thread but a rendering one, without locks.
void MixerSourceSought(TSoundChannel& source);

/// Before source's playback rate changes (set or slid): when a mixer plays
/// it, its resampler is made, if need be, as one that follows any later rate
/// without being made anew on the rendering thread. Any thread but a
/// rendering one, without locks.
void MixerSourceRateChanging(TSoundChannel& source);

/// Resamplers the mixers have made while rendering, since the process began.
uint64_t SoundMixerResamplersMadeRendering();

/// Data a source has given its splits, kept as a ring.
struct TSplitBuffer {
  std::vector<float> Ring;
  int64_t Capacity = 0;  // frames
  int64_t Written = 0;   // frames read from the source in total
  uint64_t ResetGen = 0; // a source-wide reset drops every split's backlog
  bool Ended = false;
};

class TSplitStream final : public TSoundChannel {
public:
  TSplitStream(std::shared_ptr<TSoundChannel> source, std::shared_ptr<TSplitBuffer> buffer, uint32_t chans,
               uint32_t flags, std::vector<int32_t> chanMap);
  TSoundObjectKind Kind() const noexcept override { return okSplit; }

  int64_t ReadSource(float* out, int64_t frames) override;
  bool Ended() const override;
  void Detach() override;
  void Reset(int64_t keepFrames);
  /// Reads frames of its buffer again, as far as the buffer reaches.
  void StepBack(int64_t frames);

  std::shared_ptr<TSoundChannel> Source;

private:
  std::shared_ptr<TSplitBuffer> FBuf;
  std::vector<int32_t> FMap;
  int64_t FReadPos = 0;
  uint64_t FResetGen = 0;
};

/// Whether a channel is a split source already, and its buffer.
std::shared_ptr<TSplitBuffer> SplitBufferOf(TSoundChannel& source, bool create);
