/*
 * Runs Clipsmith's cue preview on the preview output. TClipsmithPreview serves TCuePreview as its
 * window: it builds one stream engine per played file through TPlayback's stream manager, moves
 * the waveform cursor and passes time, stop and error reports to the owner's callbacks. A timer
 * ticks the preview state while it holds an engine. The engine's DSPs get pointers to the
 * controller's level and volume, so the setters only store new values.
 */
#include "clipsmith/widgets/cs_previewctl.h"

#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>
#include <atomic>

#include "audio/audio_basshelper.h"
#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_playlist.h"
#include "audio/audio_preview.h"
#include "audio/audio_streammanager.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "clipsmith/widgets/HxTrack.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_math.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_playersettings.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_stream.h"

namespace cs_previewctl {

/// The file's simple-stream engine with the window's level (gain DSP,
/// priority 1, from the start) and volume (volume DSP, priority 0, once
/// it plays).
class TStreamPreviewEngine final : public IPreviewEngine {
public:
  TStreamPreviewEngine(std::unique_ptr<IStreamEngine> owned, TPlaybackEngineBass* engine, double* levelDb,
                       int32_t* volumePercent)
      : FOwned(std::move(owned)), FEngine(engine), FVolumePercent(volumePercent) {
    // Installed before any playback, so the level applies from the first block; the DSP reads
    // levelDb through the pointer for as long as it stays, so levelDb must outlive this object.
    FGainDSP = SoundChannelSetDSP(FEngine->Stream(), GainDbDSP, levelDb, 1);
  }
  // The body runs before FOwned is destroyed, so both DSPs come off a stream that still exists; a
  // handle of 0 means that DSP was never set.
  ~TStreamPreviewEngine() override {
    const THSound stream = FEngine->Stream();
    if (FVolumeDSP) (void)SoundChannelRemoveDSP(stream, FVolumeDSP);
    if (FGainDSP) (void)SoundChannelRemoveDSP(stream, FGainDSP);
  }

  int64_t PositionMs() override { return FEngine->GetPlaybackPos(); }
  int64_t LengthMs() override { return FEngine->GetPlaybackLen(); }
  bool Playing() override { return FEngine->PlaybackState() == psPlay; }
  // SetPlaybackPos takes an int, so ms is limited first: -5 becomes 0, and anything past INT32_MAX
  // becomes INT32_MAX instead of wrapping.
  void SeekMs(int64_t ms) override { FEngine->SetPlaybackPos(int(std::clamp<int64_t>(ms, 0, INT32_MAX))); }
  void SetVolume(float volume) override { (void)SoundChannelSetAttribute(FEngine->Stream(), attVol, volume); }
  void FadeIn(uint32_t ms) override { TBassHelper::FadeIn(FEngine->Stream(), ms); }
  void FadeOut(uint32_t ms) override { TBassHelper::FadeOut(FEngine->Stream(), ms); }
  void Play() override {
    FEngine->Play();
    // The volume DSP is added on the first Play only; later Play calls keep the one already
    // installed.
    if (!FVolumeDSP) FVolumeDSP = SoundChannelSetDSP(FEngine->Stream(), VolumePercentDSP, FVolumePercent, 0);
  }

private:
  std::unique_ptr<IStreamEngine> FOwned;
  TPlaybackEngineBass* FEngine;  // FOwned
  int32_t* FVolumePercent;
  THSound FGainDSP = 0;
  THSound FVolumeDSP = 0;
};

class TVolumeSliderMouse final : public QObject {
public:
  // Parented to the slider, so it is deleted with it; that parent is what owns the object created
  // in InstallVolumeSliderMouse.
  explicit TVolumeSliderMouse(THxTrack* slider) : QObject(slider), FSlider(slider) { slider->installEventFilter(this); }

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // A right press sets 1000, which the slider limits to 999; because 1000 never equals the
        // stored value, OnPosChange fires even when the slider is already at 999. Returning true
        // keeps the slider from also moving to the pointer.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
          FSlider->SetPosition(1000);  // the slider keeps 999
          return true;
        }
        FDown = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        // Queued because the filter runs before the slider's own press handler, so the hint is
        // shown only after the slider has moved and displays the new position.
        QMetaObject::invokeMethod(this, [this] { ShowHint(); }, Qt::QueuedConnection);
        break;
      case QEvent::MouseMove:
        if (FDown) QMetaObject::invokeMethod(this, [this] { ShowHint(); }, Qt::QueuedConnection);
        break;
      case QEvent::MouseButtonRelease:
        FDown = false;
        QToolTip::hideText();
        break;
      default: break;
    }
    return false;
  }

private:
  void ShowHint() {
    if (!FDown) return;
    // Position 0 .. 999 is shown as a percent: 987 / 10 = 98.7 rounds to 99.
    const QString text = QString::number(DelphiRound32(FSlider->Position() / 10.0));
    QToolTip::showText(FSlider->mapToGlobal(QPoint(0, -FSlider->height() - 4)), text, FSlider);
  }

  THxTrack* FSlider;
  bool FDown = false;
};

}  // namespace cs_previewctl

using cs_previewctl::TStreamPreviewEngine;

void InstallVolumeSliderMouse(THxTrack* slider) { new cs_previewctl::TVolumeSliderMouse(slider); }

TClipsmithPreview::TClipsmithPreview(TPreviewOutput& output, TAudioPaint* wave, const TCueMarkers& cue, QObject* parent)
    : QObject(parent), FOutput(output), FWave(wave) {
  InstallPlaybackEngineClasses();
  // The window's controller: the stream manager that makes the preview's engine.
  FPlayback = std::make_unique<TPlayback>(FOutput.Mixer(), nullptr, [] { return NowWithTimeZone(); });
  FPlayback->Name = QStringLiteral("ClipsmithPreview");
  FPlayback->PlayerSettings = &PlayerIni();
  FPlayback->PlaycountUpdate = false;
  FPlayback->InputManager = &FOutput.Devices();
  // TCuePreview's factory calls through FFactory instead of NewEngine directly, so
  // SetEngineFactory can replace the engine source after construction.
  FFactory = [this](const QString& fn, const TPreviewItem& item) { return NewEngine(fn, item); };
  FState = std::make_unique<TCuePreview>(static_cast<IPreviewWindow&>(*this), cue, [this](const QString& fn, const TPreviewItem& item) {
    return FFactory(fn, item);
  });
  FTimer = new QTimer(this);
  FTimer->setInterval(kTimerMs);
  connect(FTimer, &QTimer::timeout, this, [this] {
    FState->Tick();
    // Stops ticking once the state has dropped its engine; PlayPreview starts the timer again.
    if (!FState->HasEngine()) FTimer->stop();
  });
}

TClipsmithPreview::~TClipsmithPreview() {
  FTimer->stop();
  // The engine before the controller that made it.
  FState.reset();
  FPlayback.reset();
}

void TClipsmithPreview::SetEngineFactory(TPreviewEngineFactory factory) { FFactory = std::move(factory); }

std::unique_ptr<IPreviewEngine> TClipsmithPreview::NewEngine(const QString& fn, const TPreviewItem& item) {
  if (FOutput.Mixer() == 0) throw EAudioException(FOutput.InitResult(), GetAudioErrorText(FOutput.InitResult(), false));
  // Exact lengths: the cursor and the markers are placed on the decoded length.
  SetEngineFileFlags(kSoundStreamPrescan);
  std::unique_ptr<IStreamEngine> owned = FPlayback->StreamManager().NewSimpleStream(fn, FOutput.Mixer(), 0);
  // The preview engine needs the TPlaybackEngineBass interface for its stream, position and state,
  // so an engine of any other class, or none, is thrown as an error.
  auto* engine = dynamic_cast<TPlaybackEngineBass*>(owned.get());
  if (!engine) throw EAudioException(0, QStringLiteral("No playback engine for the file"));
  if (engine->ErrorCode() != 0)
    throw EAudioException(engine->ErrorCode(), GetAudioFileErrorText(fn, int(engine->ErrorCode()), false));
  // The engine gets its own playlist item carrying the file name and the preview item's VoiceIns
  // and VoiceInsParams; ownership moves to the engine.
  auto entry = std::make_unique<TPlaylistItem>();
  entry->FN = fn;
  entry->T.Reset();
  entry->T.Filename = fn;
  entry->T.VoiceIns = item.VoiceIns;
  entry->T.ExtW().VoiceInsParams = item.VoiceInsParams;
  engine->SetItem(std::move(entry));
  // The engine keeps pointers to FLevelDb and FVolumePercent, which is why the destructor releases
  // FState first.
  return std::make_unique<TStreamPreviewEngine>(std::move(owned), engine, &FLevelDb, &FVolumePercent);
}

void TClipsmithPreview::PlayPreview(int index, int64_t startBytes, const QString& fn, const TPreviewItem& item) {
  FState->PlayPreview(index, startBytes, fn, item);
  // Started only if the state took the engine; a failed start leaves the timer idle.
  if (FState->HasEngine()) FTimer->start();
}

void TClipsmithPreview::StopPreview() { FState->StopPreview(); }

void TClipsmithPreview::SetLevelDb(double dB) {
  std::atomic_ref<double>(FLevelDb).store(dB, std::memory_order_relaxed);
}

void TClipsmithPreview::SetVolumePercent(int percent) {
  std::atomic_ref<int32_t>(FVolumePercent).store(percent, std::memory_order_relaxed);
}

int64_t TClipsmithPreview::CursorBytes() const { return FWave->CursorPos(); }

void TClipsmithPreview::SetCursorBytes(int64_t bytes) {
  FWave->SetCursorPos(bytes);
  if (OnCursorMoved) OnCursorMoved();
}

// Returns 0 until the waveform has a file length, so callers see no rate before the peaks arrive.
int32_t TClipsmithPreview::BytesInSecond() const { return FWave->FileLen > 0 ? FWave->BytesInSecond : 0; }

void TClipsmithPreview::ShowTime(const QString& text) {
  if (OnTime) OnTime(text);
}

void TClipsmithPreview::ShowError(const QString& text, const QString& caption) {
  MyMessageBox(text, caption, MB_ICONERROR);
}

bool TClipsmithPreview::DeviceUsable() const { return TPreviewOutput::DeviceUsable(); }

void TClipsmithPreview::ShowDeviceUnusable() {
  MyMessageBox(LangStrings()[35], QStringLiteral("Preview device"), MB_ICONWARNING | MB_HELP);
}

void TClipsmithPreview::ResetOutputBuffer() { FOutput.BufferReset(); }

void TClipsmithPreview::TellPartner(int state) { SendPrelistenState(Partner ? Partner() : 0, state); }

void TClipsmithPreview::PreviewStopped() {
  FTimer->stop();
  if (OnStopped) OnStopped();
}
