#include "platform/sound/sound_mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/sound/sound_mixer_impl.h"
#include "platform/sound/sound_output_impl.h"
#include "platform/sound/sound_sync.h"

namespace {

constexpr uint32_t kMaxFreq = 384000;
constexpr uint32_t kMaxChans = 8;
constexpr int64_t kSplitBufferMs = 2000;
constexpr double kMaxRateRatio = 16.0;  // source rate / mixer rate the work buffers allow
constexpr int64_t kSwrRun = 1024;       // source frames per resampler call
constexpr int kCompensationSpan = 1 << 24;  // output frames a rate change is held for
constexpr int64_t kHistFrames = 128;        // more than a resampler's filter reaches back

std::shared_ptr<TSoundMixer> LookUpMixer(THSound handle) {
  auto m = TSoundHandleTable::Instance().GetAs<TSoundMixer>(handle, okMixer);
  if (!m) SoundSetError(seHandle);
  return m;
}

std::vector<float> DefaultMatrix(uint32_t mixChans, uint32_t srcChans, bool downmix) {
  std::vector<float> m(static_cast<size_t>(mixChans * srcChans), 0.0f);
  for (uint32_t o = 0; o < mixChans; ++o)
    for (uint32_t i = 0; i < srcChans; ++i) {
      float v = 0;
      if (srcChans == 1)
        v = 1;  // mono plays on every channel
      else if (srcChans > mixChans && downmix)
        v = (i % mixChans == o) ? 1.0f / static_cast<float>((srcChans + mixChans - 1 - o) / mixChans) : 0.0f;
      else
        v = i == o ? 1.0f : 0.0f;
      m[o * srcChans + i] = v;
    }
  return m;
}

// The per-frame loops of a mix, written so that they vectorise: no
// aliasing, no value carried from one frame to the next.

/// g[j] *= v + step * j, for n up to a block. The index is 32-bit: a 64-bit
/// one to float has no packed form before AVX-512, and the loop would not
/// vectorise.
void ScaleByRamp(float* __restrict g, int64_t n, float v, float step) {
  const int32_t count = static_cast<int32_t>(n);
  for (int32_t j = 0; j < count; ++j) g[j] *= v + step * static_cast<float>(j);
}

/// dst (+)= s * g * (v + step * i), stereo frames, one gain per frame: the
/// envelope's segment is applied on the way, not in a pass of its own. The
/// first source of a block stores, so the block need not be cleared first.
/// With kFlat the gain before the envelope is flat for every frame (g unused).
template <bool kStore, bool kFlat>
void MixStereoWithGain(float* __restrict dst, const float* __restrict s, const float* __restrict g, float flat,
                       int64_t n, float v, float step) {
  const int32_t count = static_cast<int32_t>(n);
  for (int32_t i = 0; i < count; ++i) {
    const float gi = (kFlat ? flat : g[i]) * (v + step * static_cast<float>(i));
    if constexpr (kStore) {
      dst[2 * i] = s[2 * i] * gi;
      dst[2 * i + 1] = s[2 * i + 1] * gi;
    } else {
      dst[2 * i] += s[2 * i] * gi;
      dst[2 * i + 1] += s[2 * i + 1] * gi;
    }
  }
}

}  // namespace

TMixerLink::~TMixerLink() {
  swr_free(&Swr);
  swr_free(&Spare);
}

TSoundMixer::TSoundMixer(uint32_t freq, uint32_t chans, uint32_t flags)
    : TSoundChannel(freq, chans, flags), FBlock(static_cast<size_t>(kSoundMaxBlock * chans)) {
  FToFree.reserve(64);
}

std::shared_ptr<TMixerLink> TSoundMixer::MakeLink(const std::shared_ptr<TSoundChannel>& source, uint32_t flags,
                                                  int64_t startFrames, int64_t lengthFrames) const {
  auto link = std::make_shared<TMixerLink>();
  link->Source = source;
  link->Flags = flags;
  link->Delay = std::max<int64_t>(0, startFrames);
  link->Remaining = lengthFrames > 0 ? lengthFrames : -1;
  const size_t sc = source->Chans;
  link->Out.resize(static_cast<size_t>(kSoundMaxBlock * 2) * sc);
  link->Gains.resize(static_cast<size_t>(kSoundMaxBlock));
  link->Matrix = DefaultMatrix(Chans, source->Chans, flags & kSoundMixerChanDownmix);
  link->Identity = source->Chans == Chans;
  // Any rate up to kMaxRateRatio times ours fits the input buffer.
  link->In.resize(static_cast<size_t>(kSoundMaxBlock * (kMaxRateRatio + 1)) * sc);
  link->Hist.resize(static_cast<size_t>(kHistFrames) * sc);
  return link;
}

namespace {

/// Runs a new resampler in on silence, so that its conversions on a
/// rendering thread allocate nothing: libswresample grows its work buffers
/// to the largest input, output and backlog a call has had, and a fresh one
/// has had none. It is fed a whole number of its rate steps of silence and
/// history (the source's last frames, when it takes over a playing one) and
/// told to drop exactly what they give: it then starts on the source's next
/// frame where a fresh one would, with them as its history.
void RunInResampler(SwrContext* swr, uint32_t chans, int inRate, uint32_t outRate, const std::vector<float>& history) {
  std::vector<float> out(static_cast<size_t>(kSoundMaxBlock * 2) * chans);
  const std::vector<float> silence(static_cast<size_t>(kSwrRun) * chans, 0.0f);
  uint8_t* outp = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* inp = reinterpret_cast<const uint8_t*>(silence.data());
  const int cap = static_cast<int>(kSoundMaxBlock * 2);
  auto convert = [&](int outFrames, int64_t inFrames) {
    return std::max(0, swr_convert(swr, &outp, outFrames, &inp, static_cast<int>(inFrames)));
  };
  int64_t fed = 0, given = convert(cap, 0);  // the output side, for a whole block
  // Twice a run that it can give out only later: the backlog of the call
  // that drops what the silence gave.
  for (int round = 0; round < 2; ++round) {
    given += convert(1, kSwrRun);
    fed += kSwrRun;
    for (int got; (got = convert(cap, 0)) > 0;) given += got;
  }
  const int64_t g = std::gcd(static_cast<int64_t>(inRate), static_cast<int64_t>(outRate));
  const int64_t step = inRate / g;
  const int64_t held = static_cast<int64_t>(history.size()) / chans;
  for (int64_t rest = (step - (fed + held) % step) % step; rest > 0;) {
    const int64_t n = std::min(rest, kSwrRun);
    given += convert(cap, n);
    rest -= n;
    fed += n;
  }
  if (held > 0) {
    // What the source gave last comes last: the resampler goes on from it.
    inp = reinterpret_cast<const uint8_t*>(history.data());
    given += convert(cap, held);
    fed += held;
  }
  (void)swr_drop_output(swr, static_cast<int>(fed / step * (outRate / g) - given));
}

/// A float resampler of chans channels from inRate to outRate; null when it cannot be made.
/// A variable one can be told another input rate while it runs (SetPlayRate).
SwrContext* NewResampler(uint32_t chans, int inRate, uint32_t outRate, bool variable = false,
                         const std::vector<float>& history = {}) {
  SwrContext* swr = nullptr;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, static_cast<int>(chans));
  if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate), &layout, AV_SAMPLE_FMT_FLT,
                          inRate, 0, nullptr) < 0 ||
      swr_init(swr) < 0)
    swr_free(&swr);
  // The first compensation forces resampling on and rebuilds the filter
  // bank for it (allocating): done here, the later ones only set the step.
  if (swr && variable && (swr_set_compensation(swr, 1, kCompensationSpan) < 0 || swr_set_compensation(swr, 0, 0) < 0))
    swr_free(&swr);
  if (swr) RunInResampler(swr, chans, inRate, outRate, history);
  return swr;
}

/// Makes a variable resampler take its input at inRate from now on.
void SetPlayRate(TMixerLink& link, int inRate) {
  // Held for kCompensationSpan output frames; set again at every block.
  const double delta = std::round(kCompensationSpan * (1.0 - static_cast<double>(inRate) / link.SwrInRate));
  const int d = static_cast<int>(delta);
  swr_set_compensation(link.Swr, d, d != 0 ? kCompensationSpan : 0);
  link.SwrPlayRate = inRate;
}

/// Keeps the last frames of n the source gave in link.Hist.
void Remember(TMixerLink& link, const float* frames, int64_t n, int64_t sc) {
  if (n <= 0) return;
  link.Given += n;
  float* h = link.Hist.data();
  if (n >= kHistFrames) {
    std::memcpy(h, frames + (n - kHistFrames) * sc, static_cast<size_t>(kHistFrames * sc) * sizeof(float));
    link.HistCount = kHistFrames;
    return;
  }
  const int64_t keep = std::min(link.HistCount, kHistFrames - n);
  std::memmove(h, h + (link.HistCount - keep) * sc, static_cast<size_t>(keep * sc) * sizeof(float));
  std::memcpy(h + keep * sc, frames, static_cast<size_t>(n * sc) * sizeof(float));
  link.HistCount = keep + n;
}

std::atomic<uint64_t> GResamplersMadeRendering{0};

/// An ended link whose source has more to give, within its length.
bool PlaysAgain(const TMixerLink& link) {
  return link.Done && !link.Source->Ended() && link.Remaining != 0 && !link.Source->Freed;
}

/// An ended link plays again; what its resampler gave before is not mixed.
void TakeUp(TMixerLink& link) {
  link.Done = link.SrcEnded = false;
  link.Drained = true;
  link.OutCount = link.Consumed = 0;
}

}  // namespace

uint64_t SoundMixerResamplersMadeRendering() { return GResamplersMadeRendering.load(); }

bool TSoundMixer::MakeResampler(TMixerLink& link, int inRate) const {
  swr_free(&link.Swr);
  link.SwrInRate = link.SwrPlayRate = 0;
  link.SwrVariable = false;
  link.Swr = NewResampler(link.Source->Chans, inRate, Freq, true);
  if (!link.Swr) return false;
  link.SwrInRate = link.SwrPlayRate = inRate;
  link.SwrVariable = true;
  return true;
}

TSoundMixer::TFresh::~TFresh() { swr_free(&Swr); }

void TSoundMixer::MakeFresh(const TSoundChannel& source, bool endedOnly, TFresh& fresh) {
  {
    std::lock_guard lock(Lock);
    const TMixerLink* link = LinkOf(&source);
    if (!link || !link->Swr || (endedOnly && !link->Done)) return;
    fresh.Rate = link->SwrInRate;
    fresh.Variable = link->SwrVariable;
  }
  fresh.Swr = NewResampler(source.Chans, fresh.Rate, Freq, fresh.Variable);
}

void TSoundMixer::Restart(TSoundChannel& source, TFresh& fresh, bool endedOnly) {
  TMixerLink* link = LinkOf(&source);
  if (!link || (endedOnly && !link->Done)) return;
  if (fresh.Swr && link->Swr && link->SwrInRate == fresh.Rate && link->SwrVariable == fresh.Variable) {
    std::swap(link->Swr, fresh.Swr);
    link->SwrPlayRate = fresh.Rate;  // the fresh one's step is set again at the next block
    link->OutCount = link->Consumed = 0;
    link->Drained = true;
    link->SrcEnded = false;
  }
  // Back from after its end: it plays again.
  if (PlaysAgain(*link)) TakeUp(*link);
}

void TSoundMixer::Sought(TSoundChannel& source) {
  TFresh fresh;  // freed after the locks: the one it replaced
  MakeFresh(source, false, fresh);
  std::lock_guard lock(Lock);
  std::lock_guard sl(source.Lock);
  Restart(source, fresh, false);
}

void TSoundMixer::RateChanging(TSoundChannel& source) {
  // The resampler goes on from the frames the source gave last, so the
  // sound goes on without a step; should the mix have read on before the
  // switch, it is made again from the newer ones.
  for (int attempt = 0;; ++attempt) {
    int rate = 0;
    int64_t given = 0;
    std::vector<float> history;
    {
      std::lock_guard lock(Lock);
      std::lock_guard sl(source.Lock);
      const TMixerLink* link = LinkOf(&source);
      if (!link || link->SwrVariable) return;
      rate = link->Swr ? link->SwrInRate : static_cast<int>(source.DeliveryRate());
      given = link->Given;
      history.assign(link->Hist.begin(), link->Hist.begin() + link->HistCount * source.Chans);
    }
    SwrContext* fresh = NewResampler(source.Chans, rate, Freq, true, history);
    if (!fresh) return;  // the mix makes a plain one when the rate changes
    bool done = true;
    {
      std::lock_guard lock(Lock);
      std::lock_guard sl(source.Lock);
      TMixerLink* link = LinkOf(&source);
      const int now = link && link->Swr ? link->SwrInRate : static_cast<int>(source.DeliveryRate());
      if (link && !link->SwrVariable && now == rate && link->Given != given && attempt < 2) {
        done = false;
      } else if (link && !link->SwrVariable && now == rate) {
        // One played at our rate loses nothing; one made anew in the mix
        // after its end had not played since.
        if (link->Swr) link->OutCount = link->Consumed = 0;
        std::swap(link->Swr, fresh);
        link->SwrInRate = link->SwrPlayRate = rate;
        link->SwrVariable = true;
        link->Drained = true;
      }
    }
    swr_free(&fresh);
    if (done) return;
  }
}

void TSoundMixer::ResetSplit(TSplitStream& split, int64_t keepFrames) {
  // The resampler is made for what the link has before the reset; should
  // that have changed by the switch, it is made again.
  for (int attempt = 0;; ++attempt) {
    int rate = 0;
    bool variable = false;
    {
      std::lock_guard lock(Lock);
      const TMixerLink* link = LinkOf(&split);
      if (link && link->Done && link->Swr) rate = link->SwrInRate, variable = link->SwrVariable;
    }
    SwrContext* fresh = rate > 0 ? NewResampler(split.Chans, rate, Freq, variable) : nullptr;
    bool reset = false;
    {
      std::lock_guard lock(Lock);
      std::lock_guard sl(split.Lock);
      TMixerLink* link = LinkOf(&split);
      const bool fits = !link || !link->Done || !link->Swr ||
                        (fresh && link->SwrInRate == rate && link->SwrVariable == variable);
      if (fits || attempt >= 2) {
        reset = true;
        if (split.Source) split.Reset(keepFrames);
        // Reset back after its end: it plays again. A resampler that does
        // not fit after all is made anew in the mix.
        if (link && PlaysAgain(*link)) {
          TakeUp(*link);
          if (fits && link->Swr) {
            std::swap(link->Swr, fresh);
            link->SwrPlayRate = rate;  // the fresh one's step is set again at the next block
          } else if (link->Swr) {
            link->SwrInRate = 0, link->SwrVariable = false;
          }
        }
      }
    }
    swr_free(&fresh);  // unused, or the one it replaced
    if (reset) return;
  }
}

void MixerSourceRateChanging(TSoundChannel& source) {
  std::shared_ptr<TSoundMixer> mixer;
  {
    std::lock_guard lock(source.Lock);
    mixer = source.Mixer.lock();
  }
  if (mixer) mixer->RateChanging(source);
}

void MixerSourceSought(TSoundChannel& source) {
  std::shared_ptr<TSoundMixer> mixer;
  {
    std::lock_guard lock(source.Lock);
    mixer = source.Mixer.lock();
  }
  if (mixer) mixer->Sought(source);
}

void TSoundMixer::Insert(std::shared_ptr<TMixerLink> link) {
  FLinks.push_back(std::move(link));
  FEnded = false;
}

int32_t TSoundMixer::Add(const std::shared_ptr<TSoundChannel>& source, uint32_t flags, int64_t startFrames,
                         int64_t lengthFrames) {
  Insert(MakeLink(source, flags, startFrames, lengthFrames));
  return seOK;
}

TMixerLink* TSoundMixer::LinkOf(const TSoundChannel* source) {
  for (auto& l : FLinks)
    if (l->Source.get() == source) return l.get();
  return nullptr;
}

void TSoundMixer::RemoveSource(TSoundChannel* source) {
  std::lock_guard lock(Lock);
  for (auto it = FLinks.begin(); it != FLinks.end(); ++it)
    if ((*it)->Source.get() == source) {
      std::shared_ptr<TMixerLink> link = std::move(*it);
      FLinks.erase(it);
      {
        std::lock_guard sl(source->Lock);
        source->Mixer.reset();
      }
      ReleaseLater(std::move(link));
      return;
    }
}

void TSoundMixer::StepBackSplits(int64_t frames, const TSoundChannel* except) {
  std::lock_guard lock(Lock);
  const int64_t from = FClock - frames;  // the first frame rendered again
  for (auto& l : FLinks) {
    TMixerLink& link = *l;
    if (link.Source.get() == except || link.StartAt < 0) continue;
    if (link.Source->Kind() == okMixer && !link.Swr) {
      StepBackMixer(link, from, except);
      continue;
    }
    if (link.Source->Kind() != okSplit) continue;
    // Only what it gave for the frames taken back, at its own rate: one that
    // ended before them stays ended.
    const int64_t mixed = (link.Done ? link.DoneAt : FClock) - std::max(from, link.StartAt);
    if (mixed <= 0) continue;
    auto& split = static_cast<TSplitStream&>(*link.Source);
    std::lock_guard sl(split.Lock);
    const int rate = !link.Swr ? static_cast<int>(Freq) : link.SwrVariable ? link.SwrPlayRate : link.SwrInRate;
    const double ratio = static_cast<double>(rate) / Freq;
    int64_t back = std::llround(static_cast<double>(mixed) * ratio);
    const bool fresh =
        link.Swr && link.Spare && link.SpareRate == link.SwrInRate && link.SpareVariable == link.SwrVariable;
    if (fresh) {
      // What the old one held was read from the split too.
      if (!link.Done) {
        const double held = static_cast<double>(link.OutCount - link.Consumed) * ratio;
        // One that took nothing since it was made holds only its run-in.
        back += (link.Drained ? 0 : swr_get_delay(link.Swr, rate)) + std::llround(held);
      }
      std::swap(link.Swr, link.Spare);
      link.SpareRate = 0;
      link.SwrPlayRate = link.SwrInRate;  // the fresh one's step is set again at the next block
      link.OutCount = link.Consumed = 0;
      link.Drained = true;
      link.SrcEnded = false;
    }
    if (link.StartAt > from) {
      // Began in them: it begins again where it did, from where it began.
      back = split.PositionFrames() - link.StartPos;
      link.Delay += link.StartAt - from;
      link.StartAt = -1;
    }
    split.StepBack(std::max<int64_t>(0, back));
    link.Played = std::max<int64_t>(0, link.Played - mixed);
    if (link.Remaining >= 0) link.Remaining += mixed;
    if (PlaysAgain(link)) {
      TakeUp(link);
      if (!fresh && link.Swr) link.SwrInRate = 0, link.SwrVariable = false;  // made anew in the mix
    }
  }
  FClock = from;
}

void TSoundMixer::StepBackMixer(TMixerLink& link, int64_t from, const TSoundChannel* except) {
  // An output's own mixer on the device, at the device's rate: it renders
  // the frames again from its splits, which step back with it.
  const int64_t mixed = (link.Done ? link.DoneAt : FClock) - std::max(from, link.StartAt);
  if (mixed <= 0) return;
  auto& mixer = static_cast<TSoundMixer&>(*link.Source);
  if (link.StartAt > from) {
    link.Delay += link.StartAt - from;
    link.StartAt = -1;
  }
  mixer.StepBackSplits(mixed, except);
  {
    std::lock_guard ml(mixer.Lock);
    mixer.SetRenderedPosition(std::max<int64_t>(0, mixer.PositionFrames() - mixed));
  }
  link.Played = std::max<int64_t>(0, link.Played - mixed);
  if (link.Remaining >= 0) link.Remaining += mixed;
  if (PlaysAgain(link)) TakeUp(link);
}

std::vector<std::shared_ptr<TSoundMixer>> TSoundMixer::MixerSources() {
  std::vector<std::shared_ptr<TSoundMixer>> out;
  std::lock_guard lock(Lock);
  for (const auto& l : FLinks)
    if (l->Source->Kind() == okMixer && !l->Swr) out.push_back(std::static_pointer_cast<TSoundMixer>(l->Source));
  return out;
}

void TSoundMixer::PrepareSpares(const TSoundChannel* except) {
  for (const auto& m : MixerSources())
    if (m.get() != except) m->PrepareSpares(except);
  struct TWanted {
    const TSoundChannel* Source;
    uint32_t Chans;
    int Rate;
    bool Variable;
    SwrContext* Swr;
  };
  std::vector<TWanted> wanted;
  {
    std::lock_guard lock(Lock);
    for (const auto& l : FLinks)
      if (l->Source.get() != except && l->Source->Kind() == okSplit && l->Swr && !l->Spare)
        wanted.push_back({l->Source.get(), l->Source->Chans, l->SwrInRate, l->SwrVariable, nullptr});
  }
  if (wanted.empty()) return;
  for (TWanted& w : wanted) w.Swr = NewResampler(w.Chans, w.Rate, Freq, w.Variable);
  {
    std::lock_guard lock(Lock);
    for (TWanted& w : wanted)
      if (TMixerLink* link = LinkOf(w.Source); link && w.Swr && !link->Spare) {
        std::swap(link->Spare, w.Swr);
        link->SpareRate = w.Rate;
        link->SpareVariable = w.Variable;
      }
  }
  for (TWanted& w : wanted) swr_free(&w.Swr);
}

void TSoundMixer::DropSpares() {
  for (const auto& m : MixerSources()) m->DropSpares();
  std::vector<SwrContext*> spares;
  {
    std::lock_guard lock(Lock);
    for (auto& l : FLinks)
      if (l->Spare) {
        spares.push_back(l->Spare);
        l->Spare = nullptr;
        l->SpareRate = 0;
      }
  }
  for (SwrContext* s : spares) swr_free(&s);
}

bool TSoundMixer::AnyPlaying() const { return AnyPlayingBut(nullptr); }

bool TSoundMixer::AnyPlayingBut(const TSoundChannel* source) const {
  for (const auto& l : FLinks)
    if (l->Source.get() != source && !(l->Flags & kSoundMixerChanPause) && !l->Done) return true;
  return false;
}

std::vector<THSound> TSoundMixer::Sources() {
  std::vector<THSound> out;
  for (auto& l : FLinks) out.push_back(l->Source->Handle);
  return out;
}

void TSoundMixer::Detach() {
  // Auto-free sources go with their mixer; the others are let go.
  std::vector<std::shared_ptr<TMixerLink>> links;
  {
    std::lock_guard lock(Lock);
    links.swap(FLinks);
  }
  for (auto& l : links) {
    bool autoFree;
    {
      std::lock_guard sl(l->Source->Lock);
      l->Source->Mixer.reset();
      autoFree = l->Flags & kSoundStreamAutoFree;
    }
    if (autoFree) FreeChannelHandle(l->Source->Handle);
  }
}

// Fills link.Out with up to frames frames at the mixer's rate.
int64_t TSoundMixer::Produce(TMixerLink& link, int64_t frames, int64_t clockOffset) {
  TSoundChannel& src = *link.Source;
  std::lock_guard sl(src.Lock);
  int inRate = static_cast<int>(src.DeliveryRate());
  const int64_t sc = src.Chans;
  int32_t err = seOK;
  if (inRate == static_cast<int>(Freq) && !link.Swr) {
    int64_t n;
    {
      TRenderClockScope scope(clockOffset, 1.0);
      n = std::max<int64_t>(0, src.Render(link.Out.data(), frames, err));
    }
    Remember(link, link.Out.data(), n, sc);
    if (n < frames && src.Ended()) link.SrcEnded = true;
    link.OutCount = 0;
    inRate = static_cast<int>(src.DeliveryRate());
    if (n == frames || link.SrcEnded || inRate == static_cast<int>(Freq)) return n;
    // The source changed its rate at the end of this read and no resampler
    // was made for it: the rest of the block comes through one made here.
    link.OutCount = n;
    link.Consumed = 0;
  }
  // A fresh resampler first drops what its run-in gave, which holds only at
  // the rate it was made for: a new rate follows its first conversion,
  // which takes no more than gives that out.
  auto rateDue = [&] { return link.SwrVariable && (inRate != link.SwrPlayRate || inRate != link.SwrInRate); };
  auto followRate = [&] {
    if (!link.Drained && rateDue()) SetPlayRate(link, inRate);
  };
  if (link.SwrVariable) {
    // Made before the rate first changed; it follows the rate from here.
    followRate();
  } else if (!link.Swr || link.SwrInRate != inRate) {
    // Made when the source was added: only what plays again without a seek
    // of its own, or a rate change no resampler was made for, comes here.
    GResamplersMadeRendering.fetch_add(1, std::memory_order_relaxed);
    if (!MakeResampler(link, inRate)) {
      link.SrcEnded = true;
      return std::exchange(link.OutCount, 0);
    }
  }
  if (link.Consumed > 0) {
    std::memmove(link.Out.data(), link.Out.data() + link.Consumed * sc,
                 static_cast<size_t>((link.OutCount - link.Consumed) * sc) * sizeof(float));
    link.OutCount -= link.Consumed;
    link.Consumed = 0;
  }
  const int64_t cap = static_cast<int64_t>(link.Out.size()) / sc;
  const int64_t inCap = static_cast<int64_t>(link.In.size()) / sc;
  int guard = 0;
  while (link.OutCount < frames && guard++ < 256) {
    // A source may change its rate between two reads (a decode stream
    // switching to its own rate for a chain): the step follows at once.
    if (const int now = static_cast<int>(src.DeliveryRate()); now != inRate && link.SwrVariable) inRate = now;
    followRate();
    const double ratio = static_cast<double>(inRate) / Freq;
    uint8_t* outp = reinterpret_cast<uint8_t*>(link.Out.data() + link.OutCount * sc);
    int got;
    if (!link.SrcEnded) {
      // Fed in short runs: libswresample is faster on them than on a whole block.
      int64_t need = std::clamp<int64_t>(static_cast<int64_t>(std::ceil((frames - link.OutCount) * ratio)) + 1, 1,
                                         std::min<int64_t>(inCap, kSwrRun));
      if (link.Drained && rateDue()) need = std::min<int64_t>(need, swr_get_delay(link.Swr, link.SwrInRate) + 2);
      int64_t n;
      {
        TRenderClockScope scope(clockOffset + link.OutCount, 1.0 / ratio);
        n = std::max<int64_t>(0, src.Render(link.In.data(), need, err));
      }
      Remember(link, link.In.data(), n, sc);
      if (n < need && src.Ended()) link.SrcEnded = true;
      if (n == 0 && !link.SrcEnded) {
        // Stalled: try again next block. Cut short by a rate change: on at the new rate.
        if (static_cast<int>(src.DeliveryRate()) == inRate) break;
        continue;
      }
      const uint8_t* inp = reinterpret_cast<const uint8_t*>(link.In.data());
      got = swr_convert(link.Swr, &outp, static_cast<int>(cap - link.OutCount), n > 0 ? &inp : nullptr,
                        static_cast<int>(n));
      link.Drained = false;
    } else if (!link.Drained) {
      got = swr_convert(link.Swr, &outp, static_cast<int>(cap - link.OutCount), nullptr, 0);
      if (got <= 0) link.Drained = true;
    } else {
      break;
    }
    if (got > 0) link.OutCount += got;
  }
  const int64_t n = std::min(frames, link.OutCount);
  link.Consumed = n;
  return n;
}

int64_t TSoundMixer::MixBlock(float* out, int64_t frames, int64_t at, bool& anyActive) {
  // Cleared only when a source adds to part of the block or nothing plays.
  bool cleared = false;
  auto clear = [&] {
    if (!cleared) std::fill(out, out + frames * Chans, 0.0f);
    cleared = true;
  };
  int64_t lastEnd = 0;
  for (size_t li = 0; li < FLinks.size(); ++li) {
    TMixerLink& link = *FLinks[li];
    TSoundChannel& src = *link.Source;
    if (link.Done) {
      // A seek, a split's reset or a step back brings a source back with a
      // fresh resampler (Sought, ResetSplit, StepBackSplits); one cut by its
      // length and given more goes on as it was. What plays again otherwise
      // has its resampler made anew in Produce.
      std::lock_guard sl(src.Lock);
      if (!PlaysAgain(link)) continue;
      if (!link.SrcEnded) {
        link.Done = false;
      } else {
        TakeUp(link);
        if (link.Swr) link.SwrInRate = 0, link.SwrVariable = false;
      }
    }
    if (link.Flags & kSoundMixerChanPause) continue;
    int64_t off = 0;
    if (link.Delay > 0) {
      off = std::min(link.Delay, frames);
      link.Delay -= off;
      if (off == frames) {
        anyActive = true;
        continue;
      }
    }
    if (link.StartAt < 0) {
      std::lock_guard sl(src.Lock);
      link.StartAt = at + off;
      link.StartPos = src.PositionFrames();
    }
    int64_t want = frames - off;
    if (link.Remaining >= 0) want = std::min(want, link.Remaining);
    const int64_t got = Produce(link, want, off);
    const int64_t sc = src.Chans;
    bool stop;
    {
      std::lock_guard sl(src.Lock);
      // Gains per frame only when something changes them.
      const bool sliding = src.VolSlide.Active;
      const bool ramp = sliding || !link.Env.empty();
      const float flat = src.Volume;
      stop = src.AdvanceSlides(got, Freq, ramp ? link.Gains.data() : nullptr);
      float* g = link.Gains.data();
      float* s = link.Out.data();
      const bool plainPan = Chans != 2 || src.Pan == 0;
      float* dst = out + off * Chans;
      // The common case in one pass: same channels, no pan, nobody reading levels.
      const bool onePass = link.Identity && plainPan && !src.HasHeard() && sc == 2 && ramp;
      const bool store = onePass && !cleared && off == 0;
      auto mix = [&](int64_t at, int64_t n, float v, float step) {
        float* d = dst + at * 2;
        const float* from = s + at * 2;
        if (store && sliding)
          MixStereoWithGain<true, false>(d, from, g + at, flat, n, v, step);
        else if (store)
          MixStereoWithGain<true, true>(d, from, g, flat, n, v, step);
        else if (sliding)
          MixStereoWithGain<false, false>(d, from, g + at, flat, n, v, step);
        else
          MixStereoWithGain<false, true>(d, from, g, flat, n, v, step);
      };
      if (onePass && !store) clear();
      if (!link.Env.empty()) {
        if (!sliding && !onePass) std::fill(g, g + got, flat);
        // Segment by segment, the value stepping linearly within each.
        const auto& env = link.Env;
        int64_t i = 0;
        while (i < got) {
          const int64_t t = link.Played + i;
          int64_t n;
          float v, step = 0;
          if (t < env.front().Pos) {
            n = env.front().Pos - t;
            v = env.front().Value;
          } else if (t >= env.back().Pos) {
            n = got - i;
            v = env.back().Value;
          } else {
            size_t k = 1;
            while (env[k].Pos <= t) ++k;
            const double span = static_cast<double>(env[k].Pos - env[k - 1].Pos);
            const double slope = (env[k].Value - env[k - 1].Value) / span;
            n = env[k].Pos - t;
            v = static_cast<float>(env[k - 1].Value + slope * static_cast<double>(t - env[k - 1].Pos));
            step = static_cast<float>(slope);
          }
          n = std::min(n, got - i);
          if (onePass)
            mix(i, n, v, step);
          else
            ScaleByRamp(g + i, n, v, step);
          i += n;
        }
      } else if (onePass) {
        mix(0, got, 1.0f, 0.0f);
      }
      if (store) {
        std::fill(out + got * Chans, out + frames * Chans, 0.0f);
        cleared = true;
      }
      if (!onePass) {
        clear();
        // Apply the gain in place, so the heard levels include it.
        if (ramp && sc == 2) {
          for (int64_t i = 0; i < got; ++i) {
            s[2 * i] *= g[i];
            s[2 * i + 1] *= g[i];
          }
        } else if (ramp) {
          for (int64_t i = 0; i < got; ++i)
            for (int64_t c = 0; c < sc; ++c) s[i * sc + c] *= g[i];
        } else if (flat != 1.0f) {
          for (int64_t i = 0; i < got * sc; ++i) s[i] *= flat;
        }
        src.RecordHeard(s, got, src.Chans, Freq);
        float panL = 1, panR = 1;
        if (Chans == 2 && src.Pan != 0) {
          panL = std::min(1.0f, 1.0f - src.Pan);
          panR = std::min(1.0f, 1.0f + src.Pan);
        }
        const float* m = link.Matrix.data();
        if (link.Identity && panL == 1 && panR == 1) {
          for (int64_t i = 0; i < got * sc; ++i) dst[i] += s[i];
        } else {
          for (int64_t i = 0; i < got; ++i)
            for (uint32_t o = 0; o < Chans; ++o) {
              float acc = 0;
              for (int64_t c = 0; c < sc; ++c) acc += m[o * sc + c] * s[i * sc + c];
              if (o == 0) acc *= panL;
              if (o == 1) acc *= panR;
              dst[i * Chans + o] += acc;
            }
        }
      }
    }
    link.Played += got;
    if (link.Remaining >= 0) link.Remaining -= got;
    if (got > 0) anyActive = true;
    const bool srcDone = got < want && link.SrcEnded && link.Drained;
    const bool limitDone = link.Remaining == 0;
    if (srcDone || limitDone || stop) {
      link.Done = true;
      link.DoneAt = at + off + got;
      lastEnd = std::max(lastEnd, off + got);
      if (limitDone || stop) {
        // Cut short by the length or a fade to stop: the source's end sync
        // fires here, also when the cut falls on its last frame.
        std::lock_guard sl(src.Lock);
        TRenderClockScope scope(off + got, 1.0);
        if (!src.EndFired()) {
          src.SetEndFired();
          src.FireSyncs(kSoundSyncEnd, 0, 0);
        }
      }
      if ((link.Flags & kSoundStreamAutoFree) || stop)
        FToFree.push_back(TEnded{src.Handle, &src, (link.Flags & kSoundStreamAutoFree) != 0});
    } else {
      lastEnd = frames;
    }
  }
  clear();
  return lastEnd;
}

void TSoundMixer::FreeEnded() {
  // Each leaves the mix now; an auto-free one rendered for a device has its
  // handle freed by the layer thread, since freeing takes the handle table's
  // lock and may grow its free list. A caller's own read frees at once, so
  // its handles are gone when the read returns.
  const bool device = CurrentRenderClock().Output != 0;
  for (const TEnded& e : FToFree) {
    RemoveSource(e.Source);
    if (!e.AutoFree) continue;
    if (!device) {
      FreeChannelHandle(e.Handle);
      continue;
    }
    TSyncRecord r;
    r.Proc = &TSoundMixer::FreeLater;
    r.Channel = e.Handle;
    QueueSync(r);
  }
  FToFree.clear();
}

void TSoundMixer::FreeLater(THSound, THSound source, uint32_t, void*) { FreeChannelHandle(source); }

int64_t TSoundMixer::ReadSource(float* out, int64_t frames) {
  int64_t done = 0;
  while (done < frames && !FEnded) {
    const int64_t n = std::min(frames - done, kSoundMaxBlock);
    bool anyActive = false;
    int64_t got;
    {
      TRenderClockScope scope(done, 1.0);
      got = MixBlock(out + done * Chans, n, FClock + done, anyActive);
    }
    FreeEnded();
    const bool allDone = std::all_of(FLinks.begin(), FLinks.end(), [](const auto& l) { return l->Done; });
    if (!anyActive) {
      if (Flags & kSoundMixerNonstop) {
        done += n;
        continue;
      }
      if ((Flags & kSoundMixerEnd) && allDone) {
        FEnded = true;
        break;
      }
      if (!FStalled) {
        FStalled = true;
        FireSyncs(kSoundSyncStall, 0, done);
      }
      break;
    }
    if (FStalled) {
      FStalled = false;
      FireSyncs(kSoundSyncStall, 1, done);
    }
    if ((Flags & kSoundMixerEnd) && allDone && !(Flags & kSoundMixerNonstop)) {
      done += got;
      FEnded = true;
      break;
    }
    done += n;
  }
  FClock += done;
  return done;
}

// ---------------------------------------------------------------------------
// Splits

TSplitStream::TSplitStream(std::shared_ptr<TSoundChannel> source, std::shared_ptr<TSplitBuffer> buffer,
                           uint32_t chans, uint32_t flags, std::vector<int32_t> chanMap)
    : TSoundChannel(source->Freq, chans, flags), Source(std::move(source)), FBuf(std::move(buffer)),
      FMap(std::move(chanMap)) {
  FReadPos = FBuf->Written;
  FResetGen = FBuf->ResetGen;
}

bool TSplitStream::Ended() const {
  return !Source || (FBuf->Ended && FReadPos >= FBuf->Written);
}

void TSplitStream::Reset(int64_t keepFrames) {
  std::lock_guard sl(Source->Lock);
  FReadPos = std::max<int64_t>(0, FBuf->Written - std::clamp<int64_t>(keepFrames, 0, FBuf->Capacity));
}

void TSplitStream::StepBack(int64_t frames) {
  std::lock_guard lock(Lock);
  if (!Source) return;
  std::lock_guard sl(Source->Lock);
  const int64_t to = std::max({int64_t{0}, FBuf->Written - FBuf->Capacity, FReadPos - frames});
  FPos = std::max<int64_t>(0, FPos - (FReadPos - to));  // its position goes back with it
  FReadPos = to;
}

int64_t TSplitStream::ReadSource(float* out, int64_t frames) {
  if (!Source) return 0;
  TSoundChannel& src = *Source;
  std::lock_guard sl(src.Lock);
  TSplitBuffer& b = *FBuf;
  const int64_t sc = src.Chans;
  if (FResetGen != b.ResetGen) {
    FResetGen = b.ResetGen;
    FReadPos = b.Written;
  }
  // Read the source on when this split is the furthest ahead.
  while (FReadPos + frames > b.Written && !b.Ended && !src.Freed) {
    const int64_t at = b.Written % b.Capacity;
    const int64_t want = std::min({FReadPos + frames - b.Written, b.Capacity - at, kSoundMaxBlock});
    int32_t err = seOK;
    int64_t n;
    {
      TRenderClockScope scope(b.Written - FReadPos, 1.0);
      n = src.Render(b.Ring.data() + at * sc, want, err);
    }
    if (n <= 0) {
      if (src.Ended() || n < 0) b.Ended = true;
      break;
    }
    b.Written += n;
    if (n < want && src.Ended()) b.Ended = true;
    if (n < want) break;
  }
  FReadPos = std::max(FReadPos, b.Written - b.Capacity);  // fell too far behind: skip
  const int64_t n = std::min(frames, b.Written - FReadPos);
  for (int64_t i = 0; i < n; ++i) {
    const float* f = b.Ring.data() + ((FReadPos + i) % b.Capacity) * sc;
    float* o = out + i * Chans;
    if (FMap.empty())
      std::memcpy(o, f, static_cast<size_t>(sc) * sizeof(float));
    else
      for (uint32_t c = 0; c < Chans; ++c) o[c] = f[FMap[c]];
  }
  FReadPos += n;
  return n;
}

void TSplitStream::Detach() {
  std::lock_guard lock(Lock);
  Source.reset();
}

std::shared_ptr<TSplitBuffer> SplitBufferOf(TSoundChannel& source, bool create) {
  if (!source.Splits && create) {
    auto b = std::make_shared<TSplitBuffer>();
    b->Capacity = std::max<int64_t>(kSoundMaxBlock * 2, source.Freq * kSplitBufferMs / 1000);
    b->Ring.assign(static_cast<size_t>(b->Capacity * source.Chans), 0.0f);
    source.Splits = b;
  }
  return source.Splits;
}

// ---------------------------------------------------------------------------
// Calls

THSound SoundMixerStreamCreate(uint32_t freq, uint32_t chans, uint32_t flags) {
  if (freq == 0 || freq > kMaxFreq) {
    SoundSetError(seFreq);
    return 0;
  }
  if (chans == 0 || chans > kMaxChans) {
    SoundSetError(seParam);
    return 0;
  }
  if ((flags & kSoundSampleFloat) == 0) {
    SoundSetError(seFormat);
    return 0;
  }
  int device = -1;
  if (const int32_t rc = DeviceForNewChannel(flags, device); rc != seOK) {
    SoundSetError(rc);
    return 0;
  }
  auto mixer = std::make_shared<TSoundMixer>(freq, chans, flags);
  const THSound h = RegisterChannel(mixer);
  if (!h) return 0;
  if (device >= 0) DeviceAttachChannel(device, mixer);
  SoundSetError(seOK);
  return h;
}

bool SoundMixerStreamAddChannel(THSound mixer, THSound channel, uint32_t flags) {
  return SoundMixerStreamAddChannelEx(mixer, channel, flags, 0, 0);
}

namespace {

/// Adds channel to mixer, to start on the mixer's frame atFrame of its
/// clock (at once when that is rendered already).
bool AddChannelAt(THSound mixer, THSound channel, uint32_t flags, int64_t atFrame, int64_t lengthBytes) {
  auto m = LookUpMixer(mixer);
  if (!m) return false;
  auto c = LookUpChannel(channel);
  if (!c) return false;
  if (c == m || atFrame < 0 || lengthBytes < 0) {
    SoundSetError(seParam);
    return false;
  }
  // The mixer renders on while the source is made ready: its buffers, its
  // first decode and its resampler come first, outside the mixer's lock,
  // and only the finished link is handed over under it. The source is not
  // mixed yet, so no rendering thread takes its lock meanwhile.
  const int64_t fb = static_cast<int64_t>(m->Chans) * 4;
  std::shared_ptr<TMixerLink> link = m->MakeLink(c, flags, 0, lengthBytes / fb);
  {
    std::lock_guard cl(c->Lock);
    if ((c->Flags & kSoundStreamDecode) == 0 || c->Kind() == okDummyStream) {
      SoundSetError(seDecode);
      return false;
    }
    if (!c->Mixer.expired() || c->Splits) {
      SoundSetError(seAlready);
      return false;
    }
    c->Mixer = m;
    c->PrepareForReader(m->Freq);
    const int rate = static_cast<int>(c->DeliveryRate());
    if (rate != static_cast<int>(m->Freq)) (void)m->MakeResampler(*link, rate);
  }
  // A mixer that had ended where it is a source plays again with this one:
  // its resampler there is made here, not by that mix.
  std::shared_ptr<TSoundMixer> outer;
  {
    std::lock_guard ml(m->Lock);
    if (m->Ended()) outer = m->Mixer.lock();
  }
  TSoundMixer::TFresh fresh;  // freed after the locks
  if (outer) outer->MakeFresh(*m, true, fresh);
  std::unique_lock<TPiRecursiveMutex> ol;
  if (outer) ol = std::unique_lock(outer->Lock);
  std::lock_guard ml(m->Lock);
  std::lock_guard cl(c->Lock);
  if (c->Freed || c->Mixer.lock() != m) {
    SoundSetError(seHandle);  // freed or taken elsewhere meanwhile
    return false;
  }
  // What the mixer rendered while the source was made ready does not push
  // its start later.
  link->Delay = std::max<int64_t>(0, atFrame - m->Clock());
  m->Insert(std::move(link));
  if (outer && m->Mixer.lock() == outer) outer->Restart(*m, fresh, true);
  SoundSetError(seOK);
  return true;
}

}  // namespace

int64_t SoundMixerStreamGetClock(THSound mixer) {
  auto m = LookUpMixer(mixer);
  if (!m) return -1;
  std::lock_guard ml(m->Lock);
  SoundSetError(seOK);
  return m->Clock() * static_cast<int64_t>(m->Chans) * 4;
}

bool SoundMixerStreamAddChannelEx(THSound mixer, THSound channel, uint32_t flags, int64_t startBytes,
                                  int64_t lengthBytes) {
  if (startBytes < 0) {
    SoundSetError(seParam);
    return false;
  }
  const int64_t now = startBytes > 0 ? SoundMixerStreamGetClock(mixer) : 0;
  if (now < 0) return false;
  return SoundMixerStreamAddChannelAt(mixer, channel, flags, now + startBytes, lengthBytes);
}

bool SoundMixerStreamAddChannelAt(THSound mixer, THSound channel, uint32_t flags, int64_t atBytes,
                                  int64_t lengthBytes) {
  auto m = LookUpMixer(mixer);
  if (!m) return false;
  if (atBytes < 0) {
    SoundSetError(seParam);
    return false;
  }
  return AddChannelAt(mixer, channel, flags, atBytes / (static_cast<int64_t>(m->Chans) * 4), lengthBytes);
}

bool SoundMixerChannelRemove(THSound channel) {
  auto c = LookUpChannel(channel);
  if (!c) return false;
  std::shared_ptr<TSoundMixer> m;
  {
    std::lock_guard cl(c->Lock);
    m = c->Mixer.lock();
  }
  if (!m) {
    SoundSetError(seHandle);
    return false;
  }
  m->RemoveSource(c.get());
  SoundSetError(seOK);
  return true;
}

THSound SoundMixerChannelGetMixer(THSound channel) {
  auto c = LookUpChannel(channel);
  if (!c) return 0;
  std::lock_guard cl(c->Lock);
  auto m = c->Mixer.lock();
  SoundSetError(m ? seOK : seHandle);
  return m ? m->Handle : 0;
}

namespace {

/// The source's mixer and link with both locked, or failure with seHandle.
template <class F>
auto WithLink(THSound channel, F&& f) -> decltype(f(std::declval<TMixerLink&>(), std::declval<TSoundMixer&>())) {
  using R = decltype(f(std::declval<TMixerLink&>(), std::declval<TSoundMixer&>()));
  auto c = LookUpChannel(channel);
  if (!c) return R{};
  std::shared_ptr<TSoundMixer> m;
  {
    std::lock_guard cl(c->Lock);
    m = c->Mixer.lock();
  }
  if (!m) {
    SoundSetError(seHandle);
    return R{};
  }
  std::lock_guard ml(m->Lock);
  TMixerLink* link = m->LinkOf(c.get());
  if (!link) {
    SoundSetError(seHandle);
    return R{};
  }
  return f(*link, *m);
}

}  // namespace

uint32_t SoundMixerChannelFlags(THSound channel, uint32_t flags, uint32_t mask) {
  auto c = LookUpChannel(channel);
  if (!c) return 0xFFFFFFFFu;
  bool found = false;
  const uint32_t result = WithLink(channel, [&](TMixerLink& link, TSoundMixer&) {
    found = true;
    link.Flags = (link.Flags & ~mask) | (flags & mask);
    return link.Flags;
  });
  if (!found) return 0xFFFFFFFFu;
  SoundSetError(seOK);
  return result;
}

bool SoundMixerChannelSetEnd(THSound channel, int64_t endBytes) {
  bool found = false;
  WithLink(channel, [&](TMixerLink& link, TSoundMixer& mixer) {
    found = true;
    TSoundChannel& src = *link.Source;
    std::lock_guard sl(src.Lock);
    if (endBytes < 0) {
      link.Remaining = -1;
      return 0;
    }
    // Counted in the mixer's frames from what it has mixed of the source:
    // the frames the resampler holds come first, then the source's own.
    const int64_t frameBytes = int64_t{4} * src.Chans;
    const int64_t left = std::max<int64_t>(
        0, src.ToDelivered(endBytes / frameBytes) - src.DeliveredPosition(src.PositionFrames()));
    const double ratio = static_cast<double>(mixer.Freq) / std::max<uint32_t>(1, src.DeliveryRate());
    const int64_t buffered = link.Swr ? link.OutCount - link.Consumed : 0;
    link.Remaining = buffered + std::llround(static_cast<double>(left) * ratio);
    return 0;
  });
  if (!found) return false;
  SoundSetError(seOK);
  return true;
}

std::vector<THSound> SoundMixerStreamGetChannels(THSound mixer) {
  auto m = LookUpMixer(mixer);
  if (!m) return {};
  std::lock_guard ml(m->Lock);
  SoundSetError(seOK);
  return m->Sources();
}

bool SoundMixerChannelSetEnvelope(THSound channel, uint32_t type, const TSoundMixerNode* nodes, uint32_t count) {
  if (type != kSoundMixerEnvVol || (count > 0 && !nodes)) {
    SoundSetError(seParam);
    return false;
  }
  for (uint32_t i = 1; i < count; ++i)
    if (nodes[i].Pos < nodes[i - 1].Pos) {
      SoundSetError(seParam);
      return false;
    }
  return WithLink(channel, [&](TMixerLink& link, TSoundMixer& m) {
    link.Env.clear();
    const int64_t fb = static_cast<int64_t>(m.Chans) * 4;
    for (uint32_t i = 0; i < count; ++i) link.Env.push_back(TSoundMixerNode{nodes[i].Pos / fb, nodes[i].Value});
    SoundSetError(seOK);
    return true;
  });
}

bool SoundMixerChannelSetMatrix(THSound channel, const float* matrix) {
  if (!matrix) {
    SoundSetError(seParam);
    return false;
  }
  return WithLink(channel, [&](TMixerLink& link, TSoundMixer& m) {
    std::copy(matrix, matrix + link.Matrix.size(), link.Matrix.begin());
    link.Identity = link.Matrix == DefaultMatrix(m.Chans, link.Source->Chans, false) && link.Source->Chans == m.Chans;
    SoundSetError(seOK);
    return true;
  });
}

THSound SoundSplitStreamCreate(THSound source, uint32_t flags, const int32_t* chanMap) {
  auto c = LookUpChannel(source);
  if (!c) return 0;
  if ((flags & kSoundSampleFloat) == 0) {
    SoundSetError(seFormat);
    return 0;
  }
  int device = -1;
  if (const int32_t rc = DeviceForNewChannel(flags, device); rc != seOK) {
    SoundSetError(rc);
    return 0;
  }
  std::shared_ptr<TSplitStream> split;
  {
    std::lock_guard cl(c->Lock);
    if ((c->Flags & kSoundStreamDecode) == 0 || c->Kind() == okDummyStream) {
      SoundSetError(seDecode);
      return 0;
    }
    if (!c->Mixer.expired()) {
      SoundSetError(seAlready);
      return 0;
    }
    std::vector<int32_t> map;
    if (chanMap) {
      for (const int32_t* p = chanMap; *p >= 0; ++p) {
        if (static_cast<uint32_t>(*p) >= c->Chans || map.size() >= kMaxChans) {
          SoundSetError(seParam);
          return 0;
        }
        map.push_back(*p);
      }
      if (map.empty()) {
        SoundSetError(seParam);
        return 0;
      }
    }
    const uint32_t chans = map.empty() ? c->Chans : static_cast<uint32_t>(map.size());
    split = std::make_shared<TSplitStream>(c, SplitBufferOf(*c, true), chans, flags, std::move(map));
    c->PrepareForReader(0);
  }
  const THSound h = RegisterChannel(split);
  if (!h) return 0;
  if (device >= 0) DeviceAttachChannel(device, split);
  SoundSetError(seOK);
  return h;
}

namespace {

bool ResetSplits(THSound handle, int64_t keepBytes) {
  auto object = TSoundHandleTable::Instance().Get(handle);
  if (!object || !IsChannelKind(object->Kind())) {
    SoundSetError(seHandle);
    return false;
  }
  if (keepBytes < 0) {
    SoundSetError(seParam);
    return false;
  }
  auto c = std::static_pointer_cast<TSoundChannel>(object);
  if (c->Kind() == okSplit) {
    auto split = std::static_pointer_cast<TSplitStream>(c);
    const int64_t keep = keepBytes / (static_cast<int64_t>(split->Chans) * 4);
    int device;
    std::shared_ptr<TSoundMixer> mixer;
    {
      std::lock_guard lock(split->Lock);
      if (!split->Source) {
        SoundSetError(seHandle);
        return false;
      }
      mixer = split->Mixer.lock();  // also its device's mix when it plays
      if (!mixer) split->Reset(keep);
      device = split->PlayDevice;
    }
    if (mixer) mixer->ResetSplit(*split, keep);
    // The device renders anew from just ahead of what it plays: the reset
    // split is heard within a pull or two, and the others on the device go
    // on where they were.
    if (device >= 0) DeviceRenderAnewAfterReset(device, split.get());
    SoundSetError(seOK);
    return true;
  }
  std::lock_guard lock(c->Lock);
  if (!c->Splits) {
    SoundSetError(seNotAvail);
    return false;
  }
  ++c->Splits->ResetGen;
  SoundSetError(seOK);
  return true;
}

}  // namespace

bool SoundSplitStreamReset(THSound handle) { return ResetSplits(handle, 0); }
bool SoundSplitStreamResetEx(THSound handle, int64_t offsetBytes) { return ResetSplits(handle, offsetBytes); }
