/*
 * Implements the sound channel base and the handle-based calls every channel answers. A public
 * call resolves a handle with LookUpChannel, takes the channel's Lock, runs a member and records
 * the outcome through SoundSetError. Render is the read path: it pulls frames from the source,
 * queues position and end syncs against the thread's render clock, then runs the DSP and effect
 * chain with the buffer's byte positions published thread-locally. Chain entries added while a
 * chain runs, or while adds are held, wait in FChainAdds until CompactChain merges them. Attribute
 * slides, and a ring of recently heard frames for levels and GetData, are kept on the channel
 * under the same lock.
 */
#include "platform/sound/sound_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_effects.h"
#include "platform/sound/sound_mixer_impl.h"
#include "platform/sound/sound_output_impl.h"
#include "platform/sound/sound_sync.h"

namespace {

// Per-channel capacity of the heard ring in frames. Level clamps its window to it, so a one-second
// request at 96 kHz reads 65536 frames, about 0.68 s.
constexpr int64_t kHeardFrames = 65536;  // level history, over a second at 48 kHz
// Upper bound for attFreq. A value of 0 is also accepted and means the channel's own rate.
constexpr float kMaxFreq = 384000.0f;

/// A sync, DSP or effect handle: which channel holds it.
class TChannelPart final : public TSoundObject {
public:
  // The owner is held weakly, so a sync, DSP or effect handle does not keep its channel alive;
  // once the channel is gone, OwnerOf yields null.
  TChannelPart(TSoundObjectKind kind, std::weak_ptr<TSoundChannel> owner) : FKind(kind), Owner(std::move(owner)) {}
  TSoundObjectKind Kind() const noexcept override { return FKind; }
  const TSoundObjectKind FKind;
  const std::weak_ptr<TSoundChannel> Owner;
};

// Registers the part in the global handle table. A result of 0 means the table gave no handle, and
// callers then return 0 themselves.
THSound AddPart(TSoundObjectKind kind, const std::shared_ptr<TSoundChannel>& owner) {
  return TSoundHandleTable::Instance().Add(std::make_shared<TChannelPart>(kind, owner));
}

// True when the address is a multiple of alignof(float); only such caller buffers are rendered
// into as floats directly.
bool FloatAligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(float) == 0; }

}  // namespace

namespace {
/// The positions of the buffer the chain being run on this thread is given.
struct TChainBuffer {
  // Set is false outside a chain, and SoundChannelDSPBufferPos then reports nothing.
  bool Set = false;
  int64_t Start = 0, End = 0;  // bytes
};
// One per thread, so chains rendered on different threads at the same time never see each other's
// positions.
thread_local TChainBuffer tChainBuffer;
}  // namespace

// Lets a DSP callback ask where its buffer lies in the channel's output. Example: stereo, start
// frame 1000, 480 frames read gives Start 8000 and End 11840 (8 bytes per frame).
bool SoundChannelDSPBufferPos(int64_t& startBytes, int64_t& endBytes) noexcept {
  if (!tChainBuffer.Set) return false;
  startBytes = tChainBuffer.Start;
  endBytes = tChainBuffer.End;
  return true;
}

// A function-local thread_local: each thread has its own clock, which QueueSyncAt reads for the
// output, base frame and scale.
TRenderClock& CurrentRenderClock() noexcept {
  thread_local TRenderClock clock;
  return clock;
}

TSoundChannel::TSoundChannel(uint32_t freq, uint32_t chans, uint32_t flags) : Freq(freq), Chans(chans), Flags(flags) {}

TSoundChannel::~TSoundChannel() = default;

// Channels that cannot seek keep this default; seeking through SoundChannelSetPosition then fails
// with seNotFile.
int32_t TSoundChannel::SetPositionFrames(int64_t) { return seNotFile; }

void TSoundChannel::FillInfo(TSoundChannelInfo& info) const {
  info.Freq = Freq;
  info.Chans = Chans;
  info.Flags = Flags;
  info.CType = ctUnknown;
  info.OrigRes = 0;
  info.FileName.clear();
}

// Returns frames read, or -1 only when nothing was read and the source has a failure code. A
// partial read returns its count with err left at seOK.
int64_t TSoundChannel::Render(float* out, int64_t frames, int32_t& err) {
  err = seOK;
  BeforeRead();
  const int64_t start = FPos;
  const int64_t startD = DeliveredPosition(start);
  int64_t got = frames > 0 ? ReadSource(out, frames) : 0;
  // A negative source result counts as nothing read; any failure surfaces through FailCode below.
  if (got < 0) got = 0;
  const int64_t end = PositionAfterRead(start, got);
  // Syncs are compared in delivered positions; ToDelivered maps each sync's stored position the
  // same way, so both sides use one scale.
  const int64_t endD = DeliveredPosition(end);
  // Position syncs inside what was read, placed on the delivered frames; a
  // looping stream wraps to 0.
  if (!FSyncs.empty() && got > 0) {
    for (TSync& s : FSyncs) {
      if (s.Done || (s.Type & 0xFFFF) != kSoundSyncPos) continue;
      const int64_t p = ToDelivered(s.Param);
      int64_t at = -1;
      // No wrap. Example: startD 1000, endD 1480, p 1200 gives offset 200. A sync exactly at endD
      // fires here only if the stream has ended; otherwise the next read, which starts there,
      // picks it up.
      if (endD >= startD) {
        if (p >= startD && (p < endD || (p == endD && Ended()))) at = p - startD;
      } else if (p >= startD) {
        at = p - startD;
      } else if (p < endD) {
        at = got - endD + p;
      }
      // Drops offsets outside the frames actually read, including the gap between endD and startD
      // of a wrapped read.
      if (at < 0 || at > got) continue;
      QueueSyncAt(s, 0, at);
    }
  }
  FPos = end;
  // A short read on an ended stream fires End syncs once, placed just after the last frame read.
  if (got < frames && Ended() && !FEndFired) {
    FEndFired = true;
    FireSyncs(kSoundSyncEnd, 0, got);
  }
  if (got > 0) {
    // Nested chains (a mixer's sources) run inside; each sees its own.
    const TChainBuffer outer = tChainBuffer;
    // Bytes per frame of the float output, 4 bytes per sample.
    const int64_t fb = static_cast<int64_t>(Chans) * 4;
    tChainBuffer = {true, start * fb, end * fb};
    RunChain(out, got);
    tChainBuffer = outer;
  }
  // Failure is reported only when the read produced nothing, so data read before a failure is
  // still delivered.
  if (got == 0 && FailCode() != seOK) {
    err = FailCode();
    return -1;
  }
  return got;
}

int64_t TSoundChannel::PositionAfterRead(int64_t start, int64_t got) { return start + got; }

void TSoundChannel::QueueSyncAt(TSync& s, uint32_t data, int64_t offsetFrames) {
  // The sync is placed at the clock's frame plus the offset scaled by clock.Scale and rounded.
  // Example: Scale 2 and offset 300 gives Frame + 600.
  const TRenderClock& clock = CurrentRenderClock();
  TSyncRecord r;
  r.Proc = s.Proc;
  r.User = s.User;
  r.Sync = s.Handle;
  r.Channel = Handle;
  r.Data = data;
  // A mixtime sync carries output 0 rather than the clock's output.
  r.Output = (s.Type & kSoundSyncMixtime) ? 0 : clock.Output;
  r.Frame = clock.Frame + static_cast<int64_t>(std::llround(static_cast<double>(offsetFrames) * clock.Scale));
  QueueSync(r);
  // A one-time sync is marked Done, and Render and FireSyncs skip it from then on.
  if (s.Type & kSoundSyncOnetime) s.Done = true;
}

// Only the low 16 bits carry the sync type; the bits above are flags, so they are masked off
// before comparing.
void TSoundChannel::FireSyncs(uint32_t type, uint32_t data, int64_t offsetFrames) {
  for (TSync& s : FSyncs)
    if (!s.Done && (s.Type & 0xFFFF) == type) QueueSyncAt(s, data, offsetFrames);
}

// Free syncs carry no frame or data; each is queued once and then marked Done.
void TSoundChannel::FireFreeSyncs() {
  // Not tied to a device: nothing of the channel will be heard any more.
  for (TSync& s : FSyncs)
    if (!s.Done && (s.Type & 0xFFFF) == kSoundSyncFree) {
      TSyncRecord r;
      r.Proc = s.Proc;
      r.User = s.User;
      r.Sync = s.Handle;
      r.Channel = Handle;
      QueueSync(r);
      s.Done = true;
    }
}

// FInChain keeps CompactChain from changing FChain during the loop. A DSP removing an entry only
// marks it, and additions stay in FChainAdds, so the reference e stays valid.
void TSoundChannel::RunChain(float* buf, int64_t frames) {
  if (FChain.empty() || frames <= 0) return;
  FInChain = true;
  // DSP callbacks take a 32-bit byte count, clamped here; effects get the frame count instead.
  // Example: 480 stereo frames gives 3840 bytes.
  const uint32_t bytes = static_cast<uint32_t>(std::min<int64_t>(frames * Chans * 4, std::numeric_limits<uint32_t>::max()));
  // By index: a DSP may remove entries (marked) or add some (kept aside).
  for (size_t i = 0; i < FChain.size(); ++i) {
    TChainEntry& e = FChain[i];
    if (e.Removed) continue;
    if (e.Proc)
      e.Proc(e.Handle, Handle, buf, bytes, e.User);
    else if (e.Fx)
      e.Fx->Process(buf, frames, Chans, Freq);
  }
  FInChain = false;
  CompactChain();
}

// Does nothing while a chain runs; RunChain calls it again once the loop has finished.
void TSoundChannel::CompactChain() {
  if (FInChain) return;
  bool removed = false;
  for (const TChainEntry& e : FChain) removed |= e.Removed;
  if (removed) {
    std::erase_if(FChain, [](const TChainEntry& e) { return e.Removed; });
  }
  if (!FHoldAdds && !FChainAdds.empty()) {
    // By priority, highest first; a later entry after the earlier ones of
    // its priority. Inserted in place: a sort would take a buffer.
    for (TChainEntry& e : FChainAdds) {
      // Inserts before the first entry of lower priority, so equal priorities keep adding order.
      // Example: priorities [5,3] plus a new 3 gives [5,3,3]; then a new 4 gives [5,4,3,3].
      const auto at = std::find_if(FChain.begin(), FChain.end(),
                                   [&](const TChainEntry& c) { return c.Priority < e.Priority; });
      // AddChain reserved capacity for every pending add, so this insert fits in the room already
      // made.
      FChain.insert(at, std::move(e));
    }
    FChainAdds.clear();
  }
}

THSound TSoundChannel::AddSync(uint32_t type, int64_t param, TSoundSyncProc proc, void* user) {
  // shared_from_this requires the channel to be owned by a shared_ptr; the part's weak owner
  // points back to it.
  const THSound h = AddPart(okSync, shared_from_this());
  if (!h) return 0;
  FSyncs.push_back(TSync{h, type, param, proc, user});
  return h;
}

// Erases the sync and frees its handle; false when the handle is not one of this channel's syncs.
bool TSoundChannel::RemoveSync(THSound sync) {
  for (auto it = FSyncs.begin(); it != FSyncs.end(); ++it)
    if (it->Handle == sync) {
      FSyncs.erase(it);
      TSoundHandleTable::Instance().Remove(sync);
      return true;
    }
  return false;
}

// Each entry goes through FChainAdds. CompactChain merges it at once unless a chain is running or
// ChainAddWaits holds adds until ReleaseChainAdds.
THSound TSoundChannel::AddChain(TChainEntry entry) {
  entry.Handle = AddPart(entry.Fx ? okFX : okDSP, shared_from_this());
  if (!entry.Handle) return 0;
  // Order counts up across all adds on this channel.
  entry.Order = ++FOrder;
  const THSound h = entry.Handle;
  if (ChainAddWaits()) FHoldAdds = true;
  FChainAdds.push_back(std::move(entry));
  // Made room for here: the entry may join the chain on a rendering thread.
  FChain.reserve(FChain.size() + FChainAdds.size());
  CompactChain();
  return h;
}

// Lifts the hold set by AddChain and merges whatever was waiting.
void TSoundChannel::ReleaseChainAdds() {
  FHoldAdds = false;
  CompactChain();
}

// Live chain entries are marked and then compacted, which erases them at once unless a chain is
// running. Entries still pending never ran, so they are erased directly.
bool TSoundChannel::RemoveChain(THSound handle) {
  for (TChainEntry& e : FChain)
    if (e.Handle == handle && !e.Removed) {
      e.Removed = true;
      TSoundHandleTable::Instance().Remove(handle);
      CompactChain();
      return true;
    }
  for (auto it = FChainAdds.begin(); it != FChainAdds.end(); ++it)
    if (it->Handle == handle) {
      FChainAdds.erase(it);
      TSoundHandleTable::Instance().Remove(handle);
      return true;
    }
  return false;
}

// Searches the live chain and the pending adds; removed entries and DSP entries (no Fx) give null.
TSoundEffect* TSoundChannel::Effect(THSound fx) {
  for (TChainEntry& e : FChain)
    if (e.Handle == fx && !e.Removed) return e.Fx.get();
  for (TChainEntry& e : FChainAdds)
    if (e.Handle == fx) return e.Fx.get();
  return nullptr;
}

// Only frees the part handles; the lists stay as they are.
void TSoundChannel::DropParts() {
  for (const TSync& s : FSyncs) TSoundHandleTable::Instance().Remove(s.Handle);
  for (const TChainEntry& e : FChain) TSoundHandleTable::Instance().Remove(e.Handle);
  for (const TChainEntry& e : FChainAdds) TSoundHandleTable::Instance().Remove(e.Handle);
}

// --- attributes

bool TSoundChannel::AcceptsAttribute(uint32_t attrib, float value) const {
  // Volume must be non-negative with no upper bound, pan lies within -1..1, and frequency is 0 or
  // within 100..kMaxFreq.
  switch (attrib) {
    case attVol: return value >= 0.0f;
    case attPan: return value >= -1.0f && value <= 1.0f;
    case attFreq: return value == 0.0f || (value >= 100.0f && value <= kMaxFreq);
    default: return false;
  }
}

bool TSoundChannel::SetAttribute(uint32_t attrib, float value) {
  // Qualified call: only the base ranges apply here, whatever a derived class accepts.
  if (!TSoundChannel::AcceptsAttribute(attrib, value)) return false;
  switch (attrib) {
    case attVol:
      Volume = value;
      // A direct set cancels any running slide of that attribute; for volume it also cancels a
      // pending stop.
      VolSlide.Active = false;
      StopAtSlideEnd = false;
      return true;
    case attPan:
      Pan = value;
      PanSlide.Active = false;
      return true;
    case attFreq:
      PlayFreq = value;
      FreqSlide.Active = false;
      return true;
    default:
      return false;
  }
}

bool TSoundChannel::GetAttribute(uint32_t attrib, float& value) const {
  switch (attrib) {
    case attVol: value = Volume; return true;
    case attPan: value = Pan; return true;
    // A PlayFreq of 0 means the channel's own rate, so that rate is reported instead.
    case attFreq: value = PlayFreq > 0 ? PlayFreq : static_cast<float>(Freq); return true;
    default: return false;
  }
}

// Null for attributes without a slide; the public calls turn that into seType.
TSoundSlide* TSoundChannel::Slide(uint32_t attrib) {
  switch (attrib) {
    case attVol: return &VolSlide;
    case attPan: return &PanSlide;
    case attFreq: return &FreqSlide;
    default: return nullptr;
  }
}

// Advances slide s by one block and writes value for the block's end. When gains is given, it is
// filled per frame. Returns true when the slide finishes within this block.
bool TSoundChannel::StepSlide(TSoundSlide& s, uint32_t attrib, int64_t frames, uint32_t rate, float& value,
                              float* gains) {
  if (!s.Active) {
    // Not sliding: every frame gets the current value.
    if (gains) std::fill(gains, gains + frames, value);
    return false;
  }
  // The length in frames is fixed on the first step, at the rate being rendered. Example: 250 ms
  // at 48000 Hz gives Total 12000; a zero time still gives at least 1.
  if (s.Rate == 0) {
    s.Rate = rate;
    s.Total = std::max<int64_t>(1, static_cast<int64_t>(std::llround(s.TimeMs / 1000.0 * rate)));
  }
  const int64_t before = s.Done;
  const double span = static_cast<double>(s.To) - s.From;
  if (gains) {
    // Stepping, not dividing per frame; the end of the slide holds To.
    const int64_t ramp = std::clamp<int64_t>(s.Total - before, 0, frames);
    const double step = span / static_cast<double>(s.Total);
    const double first = s.From + step * static_cast<double>(before + 1);
    // A 32-bit index (a block at most) keeps the loop vectorised.
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(ramp, INT32_MAX));
    for (int32_t i = 0; i < count; ++i) gains[i] = static_cast<float>(first + step * static_cast<double>(i));
    // When the ramp ends within this block, its last gain is set to exactly To rather than the
    // stepped sum.
    if (ramp > 0) gains[ramp - 1] = before + ramp == s.Total ? s.To : gains[ramp - 1];
    std::fill(gains + ramp, gains + frames, s.To);
  }
  s.Done = before + frames;
  if (s.Done < s.Total) {
    value = static_cast<float>(s.From + span * static_cast<double>(s.Done) / static_cast<double>(s.Total));
    return false;
  }
  // Example: Total 12000, Done 11800 before, a block of 480: the ramp covers 200 frames, and the
  // Slide sync is placed at offset 200.
  s.Active = false;
  value = s.To;
  FireSyncs(kSoundSyncSlide, attrib, s.Total - before);
  return true;
}

// Only the volume slide writes per-frame gains. The return is true when a volume slide marked to
// stop at its end has just finished, and the flag is cleared then.
bool TSoundChannel::AdvanceSlides(int64_t frames, uint32_t rate, float* gains) {
  bool stop = false;
  if (VolSlide.Active && StepSlide(VolSlide, attVol, frames, rate, Volume, gains) && StopAtSlideEnd) {
    StopAtSlideEnd = false;
    stop = true;
  }
  if (PanSlide.Active) StepSlide(PanSlide, attPan, frames, rate, Pan, nullptr);
  if (FreqSlide.Active) StepSlide(FreqSlide, attFreq, frames, rate, PlayFreq, nullptr);
  AdvanceOwnSlides(frames, rate);
  return stop;
}

// --- levels

void TSoundChannel::RecordHeard(const float* frames, int64_t count, uint32_t chans, uint32_t rate) {
  // Records only after WantHeard has made the ring, and only for its channel count. FHeardPos
  // counts all frames ever written; writes wrap. Example: ring 65536, position 65500, 100 frames
  // gives 36 at the end and 64 at the start.
  if (FHeard.empty() || chans != FHeardChans) return;
  FHeardRate = rate;
  const int64_t ring = static_cast<int64_t>(FHeard.size() / chans);
  for (int64_t done = 0; done < count;) {
    const int64_t at = FHeardPos % ring;
    const int64_t n = std::min(count - done, ring - at);
    std::memcpy(FHeard.data() + at * chans, frames + done * chans, static_cast<size_t>(n * chans) * sizeof(float));
    done += n;
    FHeardPos += n;
  }
}

// The ring is made on first demand. A change of channel count discards the history.
void TSoundChannel::WantHeard(uint32_t chans) {
  if (!FHeard.empty() && FHeardChans == chans) return;
  FHeardChans = chans;
  FHeard.assign(static_cast<size_t>(kHeardFrames * chans), 0.0f);
  FHeardPos = 0;
}

// Copies the latest n frames, oldest first; n is limited by the request, the frames recorded so
// far and the ring size.
int64_t TSoundChannel::CopyHeard(float* out, int64_t frames) const {
  if (FHeard.empty()) return 0;
  const int64_t ring = static_cast<int64_t>(FHeard.size() / FHeardChans);
  const int64_t n = std::min({frames, FHeardPos, ring});
  for (int64_t i = 0; i < n; ++i) {
    const int64_t at = (FHeardPos - n + i) % ring;
    std::memcpy(out + i * FHeardChans, FHeard.data() + at * FHeardChans, FHeardChans * sizeof(float));
  }
  return n;
}

bool TSoundChannel::Level(float* levels, float lengthSec, uint32_t flags) {
  const uint32_t chans = FHeardChans;
  if (FHeard.empty() || FHeardPos == 0 || FHeardRate == 0) return false;
  const int64_t ring = static_cast<int64_t>(FHeard.size() / chans);
  // Window in frames, from 1 to the ring size. Example: 0.05 s at 48000 Hz gives 2400 frames,
  // fewer if less has been heard.
  const int64_t want = std::clamp<int64_t>(static_cast<int64_t>(lengthSec * FHeardRate), 1, ring);
  const int64_t n = std::min(want, FHeardPos);
  const bool rms = flags & kSoundLevelRMS;
  float acc[8] = {};
  // Mono sums all channels into one slot; stereo takes even channels left and odd channels right,
  // copying a mono source to both; otherwise one slot per channel, up to 8.
  const uint32_t outCount = (flags & kSoundLevelMono) ? 1 : (flags & kSoundLevelStereo) ? 2 : std::min(chans, 8u);
  for (int64_t i = 0; i < n; ++i) {
    const float* f = FHeard.data() + ((FHeardPos - n + i) % ring) * chans;
    for (uint32_t c = 0; c < chans; ++c) {
      const uint32_t slot = outCount == 1 ? 0 : outCount == 2 ? (chans == 1 ? 0 : c % 2) : std::min(c, 7u);
      const float v = rms ? f[c] * f[c] : std::fabs(f[c]);
      if (rms)
        acc[slot] += v;
      else
        acc[slot] = std::max(acc[slot], v);
      if (outCount == 2 && chans == 1) acc[1] = rms ? acc[1] + v : std::max(acc[1], v);
    }
  }
  for (uint32_t o = 0; o < outCount; ++o) {
    if (rms) {
      // For RMS each slot is divided by the samples it took. Example: 5 channels as stereo gives 3
      // for the left (0, 2, 4) and 2 for the right (1, 3).
      uint32_t perSlot = outCount == 1 ? chans : outCount == 2 ? (chans == 1 ? 1 : (chans + 1 - o) / 2) : 1;
      levels[o] = std::sqrt(acc[o] / static_cast<float>(n * std::max(1u, perSlot)));
    } else {
      levels[o] = acc[o];
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Handles

std::shared_ptr<TSoundChannel> LookUpChannel(THSound handle) {
  // Missing handles and handles of non-channel objects (syncs, DSPs, effects) both fail with
  // seHandle.
  auto object = TSoundHandleTable::Instance().Get(handle);
  if (!object || !IsChannelKind(object->Kind())) {
    SoundSetError(seHandle);
    return nullptr;
  }
  return std::static_pointer_cast<TSoundChannel>(object);
}

THSound RegisterChannel(const std::shared_ptr<TSoundChannel>& channel) {
  const THSound h = TSoundHandleTable::Instance().Add(channel);
  if (!h) {
    SoundSetError(seUnknown);
    return 0;
  }
  // Handle is written under the channel's lock, like every other read of the channel's state.
  std::lock_guard lock(channel->Lock);
  channel->Handle = h;
  return h;
}

// The handle goes first, so later lookups fail. The mixer is left outside the channel lock, then
// Free syncs are queued and part handles dropped, and the last reference is passed to ReleaseLater
// rather than released here.
void FreeChannelHandle(THSound handle) {
  auto object = TSoundHandleTable::Instance().Remove(handle);
  if (!object || !IsChannelKind(object->Kind())) return;
  auto channel = std::static_pointer_cast<TSoundChannel>(object);
  std::shared_ptr<TSoundMixer> mixer;
  {
    std::lock_guard lock(channel->Lock);
    channel->Freed = true;
    mixer = channel->Mixer.lock();  // a playing channel's is its device's mix
  }
  if (mixer) mixer->RemoveSource(channel.get());
  channel->Detach();
  {
    std::lock_guard lock(channel->Lock);
    channel->FireFreeSyncs();
    channel->DropParts();
  }
  ReleaseLater(std::move(channel));
}

// ---------------------------------------------------------------------------
// The calls every channel answers.

namespace {

template <class F>
auto WithChannel(THSound handle, F&& f) -> decltype(f(std::declval<TSoundChannel&>())) {
  // A bad handle yields the value-initialized result, such as 0 or false.
  auto c = LookUpChannel(handle);
  if (!c) return decltype(f(*c)){};
  std::lock_guard lock(c->Lock);
  return f(*c);
}

std::shared_ptr<TSoundChannel> OwnerOf(THSound part, TSoundObjectKind kind) {
  // Null when the handle is not of that kind or its channel is gone.
  auto p = TSoundHandleTable::Instance().GetAs<TChannelPart>(part, kind);
  return p ? p->Owner.lock() : nullptr;
}

}  // namespace

bool SoundChannelFree(THSound handle) {
  auto object = TSoundHandleTable::Instance().Get(handle);
  if (!object) {
    SoundSetError(seHandle);
    return false;
  }
  // Channels are freed fully; a sync or chain handle is removed from its owner; a part whose owner
  // is gone is only removed from the table.
  if (IsChannelKind(object->Kind())) {
    FreeChannelHandle(handle);
  } else if (auto owner = OwnerOf(handle, object->Kind())) {
    std::lock_guard lock(owner->Lock);
    if (object->Kind() == okSync)
      owner->RemoveSync(handle);
    else
      owner->RemoveChain(handle);
  } else {
    TSoundHandleTable::Instance().Remove(handle);
  }
  SoundSetError(seOK);
  return true;
}

namespace {

// A length in frames as bytes of the float output; -1 with seNotAvail for none.
int64_t LengthBytes(THSound handle, int64_t (TSoundChannel::*frames)() const) {
  auto c = LookUpChannel(handle);
  if (!c) return -1;
  std::lock_guard lock(c->Lock);
  // A negative count means the length is not known. Otherwise frames become bytes. Example: 1000
  // stereo frames gives 8000.
  const int64_t n = ((*c).*frames)();
  if (n < 0) {
    SoundSetError(seNotAvail);
    return -1;
  }
  SoundSetError(seOK);
  return n * c->Chans * 4;
}

}  // namespace

int64_t SoundChannelGetLength(THSound handle) { return LengthBytes(handle, &TSoundChannel::LengthFrames); }

int64_t SoundChannelGetStatedLength(THSound handle) {
  return LengthBytes(handle, &TSoundChannel::StatedLengthFrames);
}

int64_t SoundChannelGetPosition(THSound handle) {
  auto c = LookUpChannel(handle);
  if (!c) return -1;
  std::lock_guard lock(c->Lock);
  SoundSetError(seOK);
  return c->PositionFrames() * c->Chans * 4;
}

bool SoundChannelSetPosition(THSound handle, int64_t posBytes) {
  auto c = LookUpChannel(handle);
  if (!c) return false;
  if (posBytes < 0) {
    SoundSetError(seParam);
    return false;
  }
  // Bytes are rounded down to whole frames. Example: 10 bytes of stereo gives 1 frame.
  const int64_t frames = posBytes / (c->Chans * 4);
  // A time-stretch stream's source is sought through it (same frames): what
  // it holds from the old place goes, and its mixer takes it up again.
  std::shared_ptr<TSoundChannel> tempo;
  {
    std::lock_guard lock(c->Lock);
    tempo = c->Tempo.lock();
  }
  if (tempo) c = std::move(tempo);
  bool handled = false;
  // PrepareSeek runs without the channel lock; the seek is then finished, or done directly, under
  // it.
  int32_t rc = c->PrepareSeek(frames, handled);
  {
    std::lock_guard lock(c->Lock);
    if (handled)
      c->FinishSeek();
    else
      rc = c->SetPositionFrames(frames);
    if (rc == seOK) c->SetRenderedPosition(c->PositionAfterSeek(frames));
  }
  // The mixer is told after the lock is released.
  if (rc == seOK) MixerSourceSought(*c);
  SoundSetError(rc);
  return rc == seOK;
}

int32_t SoundChannelGetData(THSound handle, void* buffer, uint32_t lengthBytes) {
  auto c = LookUpChannel(handle);
  if (!c) return -1;
  if (!buffer && lengthBytes > 0) {
    SoundSetError(seParam);
    return -1;
  }
  std::lock_guard lock(c->Lock);
  const int64_t frameBytes = c->Chans * 4;
  // Capped so the byte count fits the int32 result.
  const int64_t maxBytes = std::min<int64_t>(lengthBytes, std::numeric_limits<int32_t>::max());
  const int64_t frames = maxBytes / frameBytes;
  if (c->Kind() == okDummyStream) {
    // A dummy has no data of its own: the caller's buffer runs through its chain.
    if (!FloatAligned(buffer)) {
      SoundSetError(seParam);
      return -1;
    }
    c->RunChain(static_cast<float*>(buffer), frames);
    SoundSetError(seOK);
    return static_cast<int32_t>(frames * frameBytes);
  }
  if ((c->Flags & kSoundStreamDecode) == 0) {
    // A playing channel: what it played last, without consuming anything.
    c->WantHeard(c->HeardChans());
    std::vector<float> tmp(static_cast<size_t>(frames * c->HeardChans()));
    const int64_t n = c->CopyHeard(tmp.data(), frames);
    std::memcpy(buffer, tmp.data(), static_cast<size_t>(n * c->HeardChans()) * sizeof(float));
    SoundSetError(seOK);
    return static_cast<int32_t>(n * c->HeardChans() * 4);
  }
  // A decode channel still in a mixer is refused; Mixer.expired() is true once it has left.
  if (!c->Mixer.expired()) {
    SoundSetError(seNotAvail);  // a mixer source is read by its mixer only
    return -1;
  }
  c->ReaderSettingsChanged();  // a former mixer source delivers at its own rate again
  int32_t err = seOK;
  int64_t got = 0;
  if (FloatAligned(buffer)) {
    got = c->Render(static_cast<float*>(buffer), frames, err);
  } else {
    std::vector<float> tmp(static_cast<size_t>(std::min<int64_t>(frames, kSoundMaxBlock) * c->Chans));
    // An unaligned buffer is filled through an aligned temporary, kSoundMaxBlock frames at a time.
    while (got < frames) {
      const int64_t want = std::min<int64_t>(frames - got, kSoundMaxBlock);
      const int64_t n = c->Render(tmp.data(), want, err);
      if (n < 0) {
        if (got == 0) got = -1;
        break;
      }
      std::memcpy(static_cast<uint8_t*>(buffer) + got * frameBytes, tmp.data(), static_cast<size_t>(n * frameBytes));
      got += n;
      // A short block means the source has nothing more for now, so the loop stops.
      if (n < want) break;
    }
  }
  // An error is reported only when nothing at all was delivered.
  SoundSetError(err == seOK || got > 0 ? seOK : err);
  if (got < 0) return -1;
  return static_cast<int32_t>(got * frameBytes);
}

TSoundActive SoundChannelIsActive(THSound handle) {
  auto c = LookUpChannel(handle);
  if (!c) return saStopped;
  std::lock_guard lock(c->Lock);
  SoundSetError(seOK);
  return c->Activity();
}

TSoundActive TSoundChannel::Activity() const {
  // A playing channel reports its play state. A decode channel counts as playing until its source
  // has ended.
  if ((Flags & kSoundStreamDecode) == 0) return PlayState;
  return Ended() ? saStopped : saPlaying;
}

bool SoundChannelGetInfo(THSound handle, TSoundChannelInfo& info) {
  auto c = LookUpChannel(handle);
  if (!c) return false;
  std::lock_guard lock(c->Lock);
  c->FillInfo(info);
  SoundSetError(seOK);
  return true;
}

double SoundChannelBytes2Seconds(THSound handle, int64_t bytes) {
  auto c = LookUpChannel(handle);
  if (!c) return -1;
  SoundSetError(seOK);
  // Example: 384000 bytes of 48 kHz stereo gives 1.0 s.
  return static_cast<double>(bytes) / (static_cast<double>(c->Chans) * 4.0 * c->Freq);
}

int64_t SoundChannelSeconds2Bytes(THSound handle, double seconds) {
  auto c = LookUpChannel(handle);
  if (!c) return -1;
  const double frames = std::floor(seconds * c->Freq);
  // Saturate: a NaN or a huge figure must not reach a plain cast.
  const double limit = static_cast<double>(std::numeric_limits<int64_t>::max() / 64);
  if (std::isnan(frames) || std::fabs(frames) > limit) {
    SoundSetError(seParam);
    return -1;
  }
  SoundSetError(seOK);
  return static_cast<int64_t>(frames) * c->Chans * 4;
}

QStringList SoundChannelGetTags(THSound handle, TSoundTagType type) {
  auto c = LookUpChannel(handle);
  if (!c) return {};
  if (type != ttMeta) {
    SoundSetError(seParam);
    return {};
  }
  std::lock_guard lock(c->Lock);
  QStringList tags = c->Tags();
  // Only metadata tags are served; an empty list is reported as seNotAvail.
  SoundSetError(tags.isEmpty() ? seNotAvail : seOK);
  return tags;
}

THSound SoundChannelSetSync(THSound channel, uint32_t type, int64_t param, TSoundSyncProc proc, void* user) {
  auto c = LookUpChannel(channel);
  if (!c) return 0;
  const uint32_t base = type & 0xFFFF;
  const bool known = base == kSoundSyncPos || base == kSoundSyncEnd || base == kSoundSyncMeta ||
                     base == kSoundSyncSlide || base == kSoundSyncStall || base == kSoundSyncFree;
  // Only the mixtime and one-time flags may sit above the type. A proc is required, and a position
  // sync cannot be negative.
  if (!known || (type & ~(0xFFFFu | kSoundSyncMixtime | kSoundSyncOnetime)) || !proc || (base == kSoundSyncPos && param < 0)) {
    SoundSetError(seParam);
    return 0;
  }
  std::lock_guard lock(c->Lock);
  // Position syncs are stored in frames. Example: 96000 bytes of stereo gives frame 12000.
  const THSound h = c->AddSync(type, base == kSoundSyncPos ? param / (c->Chans * 4) : param, proc, user);
  SoundSetError(h ? seOK : seUnknown);
  return h;
}

bool SoundChannelRemoveSync(THSound channel, THSound sync) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  std::lock_guard lock(c->Lock);
  const bool ok = c->RemoveSync(sync);
  SoundSetError(ok ? seOK : seHandle);
  return ok;
}

namespace {

/// Runs change on c's chain under its lock; a rate change that follows is
/// decoded after the lock.
template <class F>
auto ChangeChain(TSoundChannel& c, F&& change) {
  // Default-constructed first, so the change must return a default-constructible type such as
  // THSound or bool.
  decltype(change()) result;
  {
    std::lock_guard lock(c.Lock);
    result = change();
    c.ChainChanged();
  }
  c.FinishChainChange();
  return result;
}

}  // namespace

THSound SoundChannelSetDSP(THSound channel, TSoundDSPProc proc, void* user, int32_t priority) {
  auto c = LookUpChannel(channel);
  if (!c) return 0;
  if (!proc) {
    SoundSetError(seParam);
    return 0;
  }
  TSoundChannel::TChainEntry e;
  e.Priority = priority;
  e.Proc = proc;
  e.User = user;
  // Higher priority runs earlier in the chain; equal priorities run in adding order.
  const THSound h = ChangeChain(*c, [&] { return c->AddChain(std::move(e)); });
  SoundSetError(h ? seOK : seUnknown);
  return h;
}

bool SoundChannelRemoveDSP(THSound channel, THSound dsp) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  // Rejects handles of other channels and effect handles; only this channel's DSPs pass.
  if (OwnerOf(dsp, okDSP) != c) {
    SoundSetError(seHandle);
    return false;
  }
  const bool ok = ChangeChain(*c, [&] { return c->RemoveChain(dsp); });
  SoundSetError(ok ? seOK : seHandle);
  return ok;
}

THSound SoundChannelSetFX(THSound channel, TSoundFxType type, int32_t priority) {
  auto c = LookUpChannel(channel);
  if (!c) return 0;
  // Null means the effect type is not supported, reported as seParam.
  auto fx = MakeSoundEffect(type, c->Chans);
  if (!fx) {
    SoundSetError(seParam);
    return 0;
  }
  TSoundChannel::TChainEntry e;
  e.Priority = priority;
  e.Fx = std::move(fx);
  const THSound h = ChangeChain(*c, [&] { return c->AddChain(std::move(e)); });
  SoundSetError(h ? seOK : seUnknown);
  return h;
}

bool SoundChannelRemoveFX(THSound channel, THSound fx) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  if (OwnerOf(fx, okFX) != c) {
    SoundSetError(seHandle);
    return false;
  }
  const bool ok = ChangeChain(*c, [&] { return c->RemoveChain(fx); });
  SoundSetError(ok ? seOK : seHandle);
  return ok;
}

// Resolves an effect handle to its channel without taking the channel's Lock; sets seHandle when
// there is none.
std::shared_ptr<TSoundChannel> LockEffectOwner(THSound fx) {
  auto owner = OwnerOf(fx, okFX);
  if (!owner) SoundSetError(seHandle);
  return owner;
}

bool SoundChannelSetAttribute(THSound channel, uint32_t attrib, float value) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  if (attrib == attFreq) MixerSourceRateChanging(*c);  // before the mix sees the new rate
  std::lock_guard lock(c->Lock);
  // Attributes without a slide fail with seType; values out of range fail with seParam.
  if (!c->Slide(attrib)) {
    SoundSetError(seType);
    return false;
  }
  const bool ok = c->SetAttribute(attrib, value);
  if (ok && attrib == attFreq) c->ReaderSettingsChanged();
  SoundSetError(ok ? seOK : seParam);
  return ok;
}

bool SoundChannelGetAttribute(THSound channel, uint32_t attrib, float& value) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  std::lock_guard lock(c->Lock);
  const bool ok = c->GetAttribute(attrib, value);
  SoundSetError(ok ? seOK : seType);
  return ok;
}

bool SoundChannelSlideAttribute(THSound channel, uint32_t attrib, float value, uint32_t timeMs) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  if (attrib == attFreq) MixerSourceRateChanging(*c);
  std::lock_guard lock(c->Lock);
  TSoundSlide* s = c->Slide(attrib);
  if (!s) {
    SoundSetError(seType);
    return false;
  }
  // For volume, kSoundSlideStop slides to 0 and then stops the channel.
  const bool stop = attrib == attVol && value == kSoundSlideStop;
  const float target = stop ? 0.0f : value;
  float current = 0;
  c->GetAttribute(attrib, current);
  // Set for a moment, a tempo stream's target would reach what it holds.
  if (!c->AcceptsAttribute(attrib, target)) {
    SoundSetError(seParam);
    return false;
  }
  // A zero time sets the value at once and fires Slide syncs immediately. For a stop, a ready-made
  // volume slide is installed so the stop goes through AdvanceSlides at the next render.
  if (timeMs == 0) {
    c->SetAttribute(attrib, target);
    if (stop) c->StopAtSlideEnd = true, c->VolSlide = TSoundSlide{true, 0, 0, 1, 0, 0, 0};
    c->FireSyncs(kSoundSyncSlide, attrib, 0);
    if (attrib == attFreq) c->ReaderSettingsChanged();
    SoundSetError(seOK);
    return true;
  }
  *s = TSoundSlide{};
  s->Active = true;
  s->From = current;
  s->To = target;
  s->TimeMs = timeMs;
  if (attrib == attVol) c->StopAtSlideEnd = stop;
  if (attrib == attFreq) c->ReaderSettingsChanged();
  SoundSetError(seOK);
  return true;
}

bool SoundChannelIsSliding(THSound channel, uint32_t attrib) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  std::lock_guard lock(c->Lock);
  TSoundSlide* s = c->Slide(attrib);
  SoundSetError(s ? seOK : seType);
  return s && s->Active;
}

bool SoundChannelGetLevel(THSound channel, float* levels, float lengthSec, uint32_t flags) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  // Written as !(lengthSec > 0) so a NaN is rejected too; the window may be at most 1 s.
  if (!levels || !(lengthSec > 0.0f) || lengthSec > 1.0f) {
    SoundSetError(seParam);
    return false;
  }
  std::lock_guard lock(c->Lock);
  // The first request only creates the ring, so it reports seNotAvail until audio has been heard.
  c->WantHeard(c->HeardChans());
  const bool ok = c->Level(levels, lengthSec, flags);
  SoundSetError(ok ? seOK : seNotAvail);
  return ok;
}
