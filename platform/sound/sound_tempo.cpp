#include "platform/sound/sound_tempo.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_output_impl.h"

namespace {

constexpr int64_t kPut = kSoundMaxBlock / 4;  // source frames per put
constexpr float kMinTempo = -95, kMaxTempo = 5000;

/// Grows SoundTouch's sample buffers to what reads of ours need at the
/// slowest tempo (the most output per put) and the fastest (the most input
/// held), then empties them: later reads at any tempo allocate nothing, so
/// a rendering thread never does. Emptied, it renders as a fresh one.
void PresizeTouch(soundtouch::SoundTouch& touch, uint32_t chans) {
  std::vector<float> in(static_cast<size_t>(kPut) * chans, 0.0f), out(static_cast<size_t>(kSoundMaxBlock) * chans);
  for (const float tempo : {kMinTempo, kMaxTempo}) {
    touch.setTempoChange(tempo);
    const int64_t sequence = touch.getSetting(SETTING_NOMINAL_INPUT_SEQUENCE) +
                             2 * int64_t{touch.getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE)};
    for (int64_t put = 0; put < 2 * sequence + 4 * kPut; put += kPut) {
      touch.putSamples(in.data(), static_cast<unsigned>(kPut));
      while (touch.receiveSamples(out.data(), static_cast<unsigned>(kSoundMaxBlock)) > 0) {
      }
    }
  }
  touch.clear();
  touch.setTempoChange(0);
}

class TTempoStream final : public TSoundChannel {
public:
  TTempoStream(std::shared_ptr<TSoundChannel> source, uint32_t flags)
      : TSoundChannel(source->Freq, source->Chans, flags), FSource(std::move(source)),
        FIn(static_cast<size_t>(kSoundMaxBlock * Chans)) {
    FTouch.setSampleRate(Freq);
    FTouch.setChannels(Chans);
    FSrcFreq = static_cast<float>(Freq);
    PresizeTouch(FTouch, Chans);
  }
  TSoundObjectKind Kind() const noexcept override { return okTempo; }

  int64_t ReadSource(float* out, int64_t frames) override {
    if (!FSource) return 0;
    std::lock_guard sl(FSource->Lock);
    int64_t done = 0;
    int guard = 0;
    while (done < frames && guard++ < 4096) {
      done += FTouch.receiveSamples(out + done * Chans, static_cast<unsigned>(frames - done));
      if (done >= frames) break;
      if (FFlushed) break;
      int32_t err = seOK;
      const int64_t n = FSource->Render(FIn.data(), kPut, err);
      if (n > 0) FTouch.putSamples(FIn.data(), static_cast<unsigned>(n));
      if (n < kPut) {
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
      FFlushed = false;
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
    FFlushed = false;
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
    switch (attrib) {
      case attTempo:
        if (!(value >= kMinTempo && value <= kMaxTempo)) return false;
        FTempo = value;
        TempoSlide.Active = false;
        FTouch.setTempoChange(value);
        return true;
      case attTempoPitch:
        if (!(value >= -60 && value <= 60)) return false;
        FPitch = value;
        PitchSlide.Active = false;
        FTouch.setPitchSemiTones(value);
        return true;
      case attTempoFreq:
        if (!(value >= 100 && value <= 384000)) return false;
        FSrcFreq = value;
        FTouch.setRateChange((value / Freq - 1.0) * 100.0);
        return true;
      default:
        return TSoundChannel::SetAttribute(attrib, value);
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
    if (TempoSlide.Active) {
      StepSlide(TempoSlide, attTempo, frames, rate, FTempo, nullptr);
      FTouch.setTempoChange(FTempo);
    }
    if (PitchSlide.Active) {
      StepSlide(PitchSlide, attTempoPitch, frames, rate, FPitch, nullptr);
      FTouch.setPitchSemiTones(FPitch);
    }
    if (SrcFreqSlide.Active) {
      StepSlide(SrcFreqSlide, attTempoFreq, frames, rate, FSrcFreq, nullptr);
      FTouch.setRateChange((FSrcFreq / Freq - 1.0) * 100.0);
    }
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
  float FTempo = 0, FPitch = 0, FSrcFreq = 0;
  TSoundSlide TempoSlide, PitchSlide, SrcFreqSlide;
};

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
