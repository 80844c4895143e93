/*
 * Builds and tears down the preview output: the device manager, a stereo float decode mixer at the
 * rate set for logical output 2, and output 2 opened on that mixer. Construction order is manager,
 * mixer, output, and the destructor undoes it in reverse. Failures are recorded instead of raised:
 * InitResult gives the mixer's error code or output 2's init result, and CheckInit turns a nonzero
 * code into a warning box when a device is configured. LatencyMs briefly switches the sound
 * layer's per-thread current device to read latency, then switches back.
 */
#include "audio/audio_preview.h"

#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/hx_msgbox.h"
#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/winmsg/winmsg_messages.h"

namespace audio_preview {

// Null when the settings list no entry at index 2 (for example, only two outputs are configured),
// so callers fall back to defaults.
const TOutputDevice* PreviewItem() {
  const TSystemIni& ini = SystemIni();
  return TPreviewOutput::kPreviewOutput < ini.OutputDevice.Count() ? &ini.OutputDevice[TPreviewOutput::kPreviewOutput]
                                                                   : nullptr;
}

}  // namespace audio_preview

TPreviewOutput::TPreviewOutput(TSystemIni* systemIni, TErrorReportCallback reportError) {
  FAudio = std::make_unique<TAudio>(systemIni, std::move(reportError));
  Audio = FAudio.get();
  const TOutputDevice* out2 = audio_preview::PreviewItem();
  // Without an entry, the 500 ms default from the header stays.
  if (out2) FBufferMs = out2->BufSize;
  // The mixer is a decode channel: it needs no device of its own.
  (void)SoundSetDevice(0);
  // An entry with SampleFreq 44100 gives a 44100 Hz mixer; with no entry the mixer runs at 48000
  // Hz.
  FMixer = SoundMixerStreamCreate(uint32_t(out2 ? out2->SampleFreq : 48000), 2, kSoundStreamDecode | kSoundSampleFloat);
  if (FMixer == 0) {
    // The layer's code is kept for InitResult; output 2 is left unopened, and the destructor skips
    // both frees.
    FMixerError = SoundErrorGetCode();
    return;
  }
  // Mixer 0 would put the main mix on output 2.
  FAudio->InitOutput(kPreviewOutput, FMixer);
}

TPreviewOutput::~TPreviewOutput() {
  if (FMixer != 0) {
    // Output 2 is closed before the mixer it plays from is freed.
    FAudio->FreeOutput(kPreviewOutput);
    (void)SoundStreamFree(FMixer);
  }
  FAudio.reset();
}

int64_t TPreviewOutput::LatencyMs() const {
  const int device = FAudio->OutputDevice(kPreviewOutput);
  if (FMixer == 0 || device < 0 || InitResult() != 0) return -1;
  // The layer answers for the current device, which is per thread.
  const int current = SoundGetDevice();
  TSoundInfo info;
  const bool ok = SoundSetDevice(device) && SoundGetInfo(info);
  // The previous device is restored even when the query failed; a negative value means no device
  // was current, so nothing is restored.
  if (current >= 0) (void)SoundSetDevice(current);
  return ok ? int64_t(info.LatencyMs) : -1;
}

bool TPreviewOutput::DeviceUsable() {
  const TOutputDevice* out2 = audio_preview::PreviewItem();
  // A negative method means none is set; method 0 with device index 0 is the "no device" entry.
  return out2 && out2->Method >= 0 && !(out2->Method == 0 && out2->DeviceIdx() == 0);
}

int32_t TPreviewOutput::InitResult() const {
  // A failed mixer with no layer code still gives -1, so a missing mixer never reads as success.
  if (FMixer == 0) return FMixerError != 0 ? FMixerError : -1;
  const TSplitterArray outs = FAudio->Outputs();
  // With fewer than three outputs there is nothing to report, and 0 is returned.
  return kPreviewOutput < int(outs.size()) ? outs[kPreviewOutput].InitResult : 0;
}

bool TPreviewOutput::CheckInit() const {
  const int32_t code = InitResult();
  // A preview with no device configured counts as fine, so it shows no warning.
  if (code == 0 || !DeviceUsable()) return true;
  MyMessageBox(LangStrings()[35] + QStringLiteral(" Code: ") + QString::number(code), QStringLiteral("Preview device"),
               MB_ICONWARNING | MB_HELP);
  return false;
}

void TPreviewOutput::BufferReset() const {
  const TSplitterArray outs = FAudio->Outputs();
  if (kPreviewOutput < int(outs.size())) outs[kPreviewOutput].BufferReset();
}

void SendPrelistenState(HWND partner, int state) {
  // SendMessageTimeout blocks this thread until the partner handles the message or 5000 ms pass;
  // the outcome is ignored.
  constexpr uint32_t kTimeoutMs = 5000;
  if (partner == 0) return;
  LRESULT result = 0;
  (void)SendMessageTimeout(partner, MSG_PRELISTEN_STATE, WPARAM(state), 0, SMTO_NORMAL, kTimeoutMs, &result);
}
