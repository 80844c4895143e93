#include "platform/sound/sound_tempo.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_output_impl.h"
#include "platform/sound/sound_sync.h"

namespace {

constexpr int64_t kPut = kSoundMaxBlock / 4;  // source frames per put, at most
constexpr float kMinTempo = -95, kMaxTempo = 5000;
constexpr float kMinPitch = -60, kMaxPitch = 60;
constexpr float kMinSrcFreq = 100, kMaxSrcFreq = 384000;

struct TTouchSettings {
  float Tempo = 0, Pitch = 0, SrcFreq = 0;
};

/// Source frames for one put. SoundTouch's stretcher runs at tempo / pitch
/// and its transposer at pitch x rate; where either makes many frames of
/// one, a full put would swell every stage after it, so fewer go in.
int64_t PutFrames(double stretch, double transpose) {
  const double shrink = std::min({1.0, stretch, transpose, stretch * transpose});
  return std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(kPut) * shrink), 1, kPut);
}

int64_t PutFrames(const TTouchSettings& s, uint32_t freq) {
  const double pitch = std::exp2(s.Pitch / 12.0);
  return PutFrames((1.0 + s.Tempo / 100.0) / pitch, pitch * s.SrcFreq / freq);
}

/// Grows SoundTouch's sample buffers to what reads of ours need anywhere in
/// the ranges, then empties them: later reads allocate nothing, so a
/// rendering thread never does. The stretch covers the tempo range at any
/// pitch above, the transposer every pitch and source rate; a stretch past
/// the tempo range (a fast tempo on a lowered pitch) may still grow them.
/// The stages swap places where the transposer crosses 1, so both sides of
/// it are visited. What a change of settings brings is worked out where it
/// is made (Prime), so only steady reads are sized here. Emptied, it renders
/// as a fresh one.
void PresizeTouch(soundtouch::SoundTouch& touch, uint32_t chans, uint32_t freq) {
  std::vector<float> in(static_cast<size_t>(kPut) * chans, 0.0f), out(static_cast<size_t>(kSoundMaxBlock) * chans);
  const double tempoLo = 1.0 + kMinTempo / 100.0, tempoHi = 1.0 + kMaxTempo / 100.0;
  const double pitchLo = std::exp2(kMinPitch / 12.0), pitchHi = std::exp2(kMaxPitch / 12.0);
  const double rateLo = kMinSrcFreq / freq, rateHi = kMaxSrcFreq / freq;
  // Both sides of 1 at a plain stretch; at the stretch's ends, the
  // transposer's ends too (tempo x source rate is what the two make
  // together), which hold the most anywhere.
  std::vector<std::pair<double, double>> visits = {{1.0, 0.999}, {1.0, 1.001}};
  for (const double stretch : {tempoHi, tempoLo / pitchHi}) {
    const double transLo = std::max(pitchLo * rateLo, tempoLo * rateLo / stretch);
    const double transHi = std::min(pitchHi * rateHi, tempoHi * rateHi / stretch);
    for (const double transpose : {transLo, 0.999, 1.001, transHi}) visits.emplace_back(stretch, transpose);
  }
  touch.setPitch(1.0);
  for (const auto& [stretch, transpose] : visits) {
    touch.clear();
    touch.setTempo(stretch);
    touch.setRate(transpose);
    const int64_t put = PutFrames(stretch, transpose);
    const int64_t inSequence = touch.getSetting(SETTING_NOMINAL_INPUT_SEQUENCE);
    const int64_t outSequence = touch.getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE);
    // Filled, then batches out, so every stage has been as full as it gets.
    int64_t fed = 0, got = 0;
    for (int puts = 0; puts < (1 << 16) && (fed < inSequence + 4 * put || got <= 2 * outSequence); ++puts) {
      touch.putSamples(in.data(), static_cast<unsigned>(put));
      fed += put;
      while (const unsigned n = touch.receiveSamples(out.data(), static_cast<unsigned>(kSoundMaxBlock))) got += n;
    }
  }
  touch.clear();
  touch.setTempo(1.0);
  touch.setRate(1.0);
}

/// On the layer thread: a slide's pitch or source rate reaches SoundTouch
/// there, since new settings make it compute filters in fresh memory.
void ApplySlidTouch(THSound, THSound channel, uint32_t, void*);

class TTempoStream final : public TSoundChannel {
public:
  TTempoStream(std::shared_ptr<TSoundChannel> source, uint32_t flags)
      : TSoundChannel(source->Freq, source->Chans, flags), FSource(std::move(source)),
        FIn(static_cast<size_t>(kSoundMaxBlock * Chans)) {
    FTouch.setSampleRate(Freq);
    FTouch.setChannels(Chans);
    FSrcFreq = static_cast<float>(Freq);
    FInTouch.SrcFreq = FSrcFreq;
    PresizeTouch(FTouch, Chans, Freq);
  }
  TSoundObjectKind Kind() const noexcept override { return okTempo; }

  int64_t ReadSource(float* out, int64_t frames) override {
    if (!FSource) return 0;
    std::lock_guard sl(FSource->Lock);
    const int64_t put = PutFrames(FInTouch, Freq);
    int64_t done = 0;
    int guard = 0;
    while (done < frames && guard++ < 4096) {
      done += FTouch.receiveSamples(out + done * Chans, static_cast<unsigned>(frames - done));
      if (done >= frames) break;
      if (FFlushed) break;
      int32_t err = seOK;
      const int64_t n = FSource->Render(FIn.data(), put, err);
      if (n > 0) {
        FTouch.putSamples(FIn.data(), static_cast<unsigned>(n));
        FFed = true;
      }
      if (n < put) {
        if (FSource->Ended()) {
          FTouch.flush();
          FFlushed = true;
        } else if (n <= 0) {
          break;  // the source stalls
        }
      }
    }
    return done;
  }
  bool Ended() const override { return !FSource || (FFlushed && FTouch.numSamples() == 0); }
  int32_t FailCode() const override { return FSource ? FSource->FailCode() : seOK; }
  int64_t LengthFrames() const override { return FSource ? FSource->LengthFrames() : -1; }
  int64_t StatedLengthFrames() const override { return FSource ? FSource->StatedLengthFrames() : -1; }
  int32_t SetPositionFrames(int64_t frames) override {
    if (!FSource) return seHandle;
    std::lock_guard sl(FSource->Lock);
    const int32_t rc = FSource->SetPositionFrames(frames);
    if (rc == seOK) {
      FSource->SetRenderedPosition(FSource->PositionAfterSeek(frames));
      FTouch.clear();
      FFlushed = FFed = false;
    }
    return rc;
  }
  int32_t PrepareSeek(int64_t frames, bool& handled) override {
    std::shared_ptr<TSoundChannel> source;
    {
      std::lock_guard lock(Lock);
      source = FSource;
    }
    handled = false;
    return source ? source->PrepareSeek(frames, handled) : seOK;
  }
  void FinishSeek() override {
    if (!FSource) return;
    std::lock_guard sl(FSource->Lock);
    FSource->FinishSeek();
    FTouch.clear();
    FFlushed = FFed = false;
  }
  // The position is the source's, less what SoundTouch still holds.
  int64_t PositionAfterRead(int64_t, int64_t) override { return SourcePosition(); }
  int64_t PositionAfterSeek(int64_t frames) override { return frames; }
  void FillInfo(TSoundChannelInfo& info) const override {
    if (FSource) FSource->FillInfo(info);
    info.Flags = Flags;
  }
  QStringList Tags() const override { return FSource ? FSource->Tags() : QStringList(); }

  bool SetAttribute(uint32_t attrib, float value) override {
    if (attrib != attTempo && attrib != attTempoPitch && attrib != attTempoFreq)
      return TSoundChannel::SetAttribute(attrib, value);
    if (!AcceptsAttribute(attrib, value)) return false;
    switch (attrib) {
      case attTempo:
        FTempo = value;
        TempoSlide.Active = false;
        FInTouch.Tempo = value;
        FTouch.setTempoChange(value);
        Prime();
        return true;
      case attTempoPitch:
        FPitch = value;
        PitchSlide.Active = false;
        FInTouch.Pitch = value;
        FTouch.setPitchSemiTones(value);
        Prime();
        return true;
      default:
        FSrcFreq = value;
        SrcFreqSlide.Active = false;
        FInTouch.SrcFreq = value;
        FTouch.setRateChange((value / Freq - 1.0) * 100.0);
        Prime();
        return true;
    }
  }
  bool AcceptsAttribute(uint32_t attrib, float value) const override {
    switch (attrib) {
      case attTempo: return value >= kMinTempo && value <= kMaxTempo;
      case attTempoPitch: return value >= kMinPitch && value <= kMaxPitch;
      case attTempoFreq: return value >= kMinSrcFreq && value <= kMaxSrcFreq;
      default: return TSoundChannel::AcceptsAttribute(attrib, value);
    }
  }
  bool GetAttribute(uint32_t attrib, float& value) const override {
    switch (attrib) {
      case attTempo: value = FTempo; return true;
      case attTempoPitch: value = FPitch; return true;
      case attTempoFreq: value = FSrcFreq; return true;
      default: return TSoundChannel::GetAttribute(attrib, value);
    }
  }
  TSoundSlide* Slide(uint32_t attrib) override {
    if (attrib == attTempo) return &TempoSlide;
    if (attrib == attTempoPitch) return &PitchSlide;
    if (attrib == attTempoFreq) return &SrcFreqSlide;
    return TSoundChannel::Slide(attrib);
  }
  void AdvanceOwnSlides(int64_t frames, uint32_t rate) override {
    // A new tempo alone keeps SoundTouch's filters, so it is set here.
    if (TempoSlide.Active) {
      StepSlide(TempoSlide, attTempo, frames, rate, FTempo, nullptr);
      FInTouch.Tempo = FTempo;
      FTouch.setTempoChange(FTempo);
    }
    if (PitchSlide.Active) StepSlide(PitchSlide, attTempoPitch, frames, rate, FPitch, nullptr);
    if (SrcFreqSlide.Active) StepSlide(SrcFreqSlide, attTempoFreq, frames, rate, FSrcFreq, nullptr);
    // Asked again on later blocks while a full queue drops the request.
    if (!FApplyQueued && (FPitch != FInTouch.Pitch || FSrcFreq != FInTouch.SrcFreq)) {
      TSyncRecord r;
      r.Proc = &ApplySlidTouch;
      r.Channel = Handle;
      FApplyQueued = QueueSync(r);
    }
  }

  /// The pitch and source rate the attributes hold now, into SoundTouch;
  /// a set since the request was queued has left nothing to do.
  void ApplySlid() {
    std::lock_guard lock(Lock);
    FApplyQueued = false;
    if (FPitch != FInTouch.Pitch) FTouch.setPitchSemiTones(FInTouch.Pitch = FPitch);
    if (FSrcFreq != FInTouch.SrcFreq) FTouch.setRateChange(((FInTouch.SrcFreq = FSrcFreq) / Freq - 1.0) * 100.0);
    Prime();
  }

  void Detach() override {
    std::shared_ptr<TSoundChannel> source;
    {
      std::lock_guard lock(Lock);
      source = std::move(FSource);
    }
    if (!source) return;
    {
      std::lock_guard sl(source->Lock);
      if (source->Tempo.lock().get() == this) source->Tempo.reset();
    }
    if (Flags & kSoundFxFreeSource) FreeChannelHandle(source->Handle);
  }

  /// Puts what the next read would at the settings just made, on the
  /// thread that made them: SoundTouch works what it holds through them
  /// there (a low stretch or transposer makes many frames of a few), and
  /// the rendering thread only takes the frames. Under Lock.
  void Prime() {
    if (!FSource || FFlushed || !FFed) return;
    std::lock_guard sl(FSource->Lock);
    int32_t err = seOK;
    const int64_t n = FSource->Render(FIn.data(), PutFrames(FInTouch, Freq), err);
    if (n > 0) FTouch.putSamples(FIn.data(), static_cast<unsigned>(n));
  }

  THSound SourceHandle() const { return FSource ? FSource->Handle : 0; }

private:
  int64_t SourcePosition() const {
    const double ratio = FTouch.getInputOutputSampleRatio();
    const int64_t held = static_cast<int64_t>(std::llround(FTouch.numSamples() * ratio)) + FTouch.numUnprocessedSamples();
    return std::max<int64_t>(0, FSource ? FSource->PositionFrames() - held : 0);
  }

  std::shared_ptr<TSoundChannel> FSource;
  mutable soundtouch::SoundTouch FTouch;  // its queries are not const
  std::vector<float> FIn;
  bool FFlushed = false;
  bool FFed = false;  // SoundTouch has had frames since it was emptied
  float FTempo = 0, FPitch = 0, FSrcFreq = 0;  // as set or slid
  TTouchSettings FInTouch;                     // as SoundTouch has them
  bool FApplyQueued = false;
  TSoundSlide TempoSlide, PitchSlide, SrcFreqSlide;
};

void ApplySlidTouch(THSound, THSound channel, uint32_t, void*) {
  if (auto t = TSoundHandleTable::Instance().GetAs<TTempoStream>(channel, okTempo)) t->ApplySlid();
}

}  // namespace

THSound SoundTempoCreate(THSound source, uint32_t flags) {
  auto c = LookUpChannel(source);
  if (!c) return 0;
  int device = -1;
  if (const int32_t rc = DeviceForNewChannel(flags, device); rc != seOK) {
    SoundSetError(rc);
    return 0;
  }
  std::shared_ptr<TTempoStream> tempo;
  {
    std::lock_guard lock(c->Lock);
    if ((c->Flags & kSoundStreamDecode) == 0 || c->Kind() == okDummyStream) {
      SoundSetError(seDecode);
      return 0;
    }
    if (!c->Mixer.expired() || c->Splits) {
      SoundSetError(seAlready);
      return 0;
    }
    tempo = std::make_shared<TTempoStream>(c, flags | kSoundSampleFloat);
    c->Tempo = tempo;
    c->PrepareForReader(0);
  }
  const THSound h = RegisterChannel(tempo);
  if (!h) return 0;
  if (device >= 0) DeviceAttachChannel(device, tempo);
  SoundSetError(seOK);
  return h;
}

THSound SoundTempoGetSource(THSound tempo) {
  auto t = TSoundHandleTable::Instance().GetAs<TTempoStream>(tempo, okTempo);
  if (!t) {
    SoundSetError(seHandle);
    return 0;
  }
  std::lock_guard lock(t->Lock);
  SoundSetError(seOK);
  return t->SourceHandle();
}
