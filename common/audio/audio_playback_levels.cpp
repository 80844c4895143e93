// The playback controller's level settings, its four sliders and the
// ducking of music under voice tracks.

#include <QDebug>

#include "audio/audio_playback_ctl.h"
#include "foundation/hx_assert.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"

// Four volume sliders are created here, each timed by the playback position of a mixer channel and
// each reporting its moving position through SliderUpdate. SliderUpdate routes that position to
// the stream volume, the mic attenuation, the music gain under voice tracks, or a host callback. A
// priority-0 DSP hook on the mixer wakes every slider once per processed block. The Set* methods
// stop the matching slider and then write the level, while the Apply* methods only store it and
// push it to every stream's preamp. InitSliders must run before the others, and DoneSliders
// removes the hook before it frees the sliders.
void TPlayback::InitSliders(THSound mixer, THSound mixerNoDSP) {
  static const char* const names[kSliderCount] = {"VolSliderStream", "VolSliderMic", "VolSliderVT", "VolSliderCust"};
  for (int i = 0; i < kSliderCount; ++i) {
    FSliders[size_t(i)] = std::make_unique<TVolumeSlider>([this] { return SliderClock(); },
                                                          QString::fromLatin1(names[i]));
    FSliders[size_t(i)]->OnSliderUpdate = [this](TVolumeSlider& s, double pos) { SliderUpdate(s, pos); };
  }
  // The no-DSP mixer is preferred when one is given. With neither mixer no hook is installed, and
  // SliderClock then always returns 0.
  FSliderChannel = mixerNoDSP ? mixerNoDSP : mixer;
  if (FSliderChannel) {
    // Priority 0: the clock only wakes the sliders, after the level work
    // of higher priorities on the same mixer.
    FSliderDSP = SoundChannelSetDSP(FSliderChannel, &TPlayback::SliderClockDSP, this, 0);
    if (!FSliderDSP) qWarning("Playback: no slider clock on the mixer (error %d)", SoundErrorGetCode());
  }
}

void TPlayback::DoneSliders() {
  // The DSP goes first: the mixing thread must not wake a freed slider.
  if (FSliderDSP) (void)SoundChannelRemoveDSP(FSliderChannel, FSliderDSP);
  FSliderDSP = 0;
  for (auto& s : FSliders) s.reset();
}

// This runs for each mixed block. It ignores the audio buffer and only wakes the sliders, so the
// sliders advance with the mixer's clock.
void TPlayback::SliderClockDSP(THSound, THSound, float*, uint32_t, void* user) {
  auto* self = static_cast<TPlayback*>(user);
  for (const auto& s : self->FSliders) s->Wake();
}

// The result is the number of seconds played on the slider channel. A missing channel, a negative
// byte position or a negative conversion each give 0.
double TPlayback::SliderClock() const {
  if (!FSliderChannel) return 0;
  const int64_t pos = SoundChannelGetPosition(FSliderChannel);
  if (pos < 0) return 0;
  const double s = SoundChannelBytes2Seconds(FSliderChannel, pos);
  return s < 0 ? 0 : s;
}

// The slider is identified by its address in FSliders. A slider that matches none of the four is
// ignored.
void TPlayback::SliderUpdate(TVolumeSlider& slider, double position) {
  DEBUG_ASSERT(IsMainThread());
  // The fields are written, never the properties: those stop the slider.
  if (&slider == FSliders[kSliderStream].get()) {
    ApplyStreamVolume(position);
  } else if (&slider == FSliders[kSliderMic].get()) {
    ApplyStreamMicAtt(position);
  } else if (&slider == FSliders[kSliderVT].get()) {
    // The value is stored first, so that UpdateVTLevels starts its next slide from the current
    // gain. Voicetrack engines are skipped, so only music is turned down.
    FStreamGainVT = position;
    for (const auto& s : FStreamManager->List()) {
      auto* e = dynamic_cast<TPlaybackEngine*>(s.get());
      if (e && !e->IsVoicetrack()) e->Preamp().SetGain2(position);
    }
  } else if (&slider == FSliders[kSliderCustom].get()) {
    if (OnCustomSlider) OnCustomSlider(this, position);
  }
}

void TPlayback::ApplyStreamVolume(double percent) {
  FStreamVolume = percent;
  for (const auto& e : FStreamManager->List()) e->Preamp().SetVolume(percent);
}

void TPlayback::ApplyStreamMicAtt(double dB) {
  FStreamMicAtt = dB;
  for (const auto& e : FStreamManager->List()) e->Preamp().SetMic(dB);
}

void TPlayback::SetStreamVolume(double percent) {
  FSliders[kSliderStream]->Stop();
  ApplyStreamVolume(percent);
}

void TPlayback::SetStreamMicAtt(double dB) {
  FSliders[kSliderMic]->Stop();
  ApplyStreamMicAtt(dB);
}

// Only playing or paused engines count. The last voicetrack in the list is the one handled, and
// any other engine marks music as present.
void TPlayback::UpdateVTLevels() {
  bool music = false;
  TPlaybackEngine* vt = nullptr;
  for (const auto& s : FStreamManager->List()) {
    auto* e = dynamic_cast<TPlaybackEngine*>(s.get());
    if (!e || !e->PlayingOrPaused()) continue;
    if (e->IsVoicetrack())
      vt = e;
    else
      music = true;
  }
  const TPlayerSettings& settings = EnginePlayerSettings();
  if (vt) {
    TPlaybackBed& bed = vt->Bed();
    // The bed is touched only when its muted flag differs from the music state, so repeated calls
    // don't restart a fade. Negative fade settings are clamped to 0 ms.
    if (bed.IsMuted != music) {
      if (music)
        bed.FadeOut(uint32_t(std::max(settings.VTBedFadeOut, 0)));
      else
        bed.FadeIn(uint32_t(std::max(settings.VTBedFadeIn, 0)));
      bed.IsMuted = music;
    }
  }
  TVolumeSlider& slider = *FSliders[kSliderVT];
  // With no voice track, or while it is silent, the slide goes from the current gain to 0 using
  // MusicAttForVTFadeIn. Otherwise it goes to MusicAttForVT using MusicAttForVTFade.
  if (!vt || vt->SilenceNow())
    slider.StartSlider(FStreamGainVT, 0, settings.MusicAttForVTFadeIn);
  else
    slider.StartSlider(FStreamGainVT, settings.MusicAttForVT, settings.MusicAttForVTFade);
}
