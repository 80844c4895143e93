/*
 * Builds Cratebook's audio device manager and playback controller, and takes them down in an order
 * that cannot hang. The constructor publishes the device manager as the process's Audio and
 * installs the engine classes before it makes the controller on that manager's music mixer. The
 * destructor reverses this: it stops playlist loading, drops the controller, waits at most
 * kShutdownWaitMs for network transfers and again for background terminators, and only then frees
 * the device manager.
 */
#include "cb_audio.h"

#include <chrono>

#include "audio/audio_main.h"
#include "audio/audio_nettransfer.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_thread.h"
#include "foundation/kv_playersettings.h"

TCratebookAudio::TCratebookAudio(TProfileStd* profile) {
  FAudio = std::make_unique<TAudio>(&SystemIni(), [](const QString& text) { ReportError(text); });
  Audio = FAudio.get();
  InstallPlaybackEngineClasses();
  FPlayback = std::make_unique<TPlayback>(FAudio->MusicMixer(), nullptr, [] { return NowWithTimeZone(); });
  FPlayback->Name = QStringLiteral("Cratebook");
  FPlayback->PlayerSettings = &PlayerIni();
  FPlayback->ProfileSettings = profile;
  FPlayback->InputManager = FAudio.get();
}

TCratebookAudio::~TCratebookAudio() {
  // Shutdown runs before the reset, so nothing is still loading into the controller as it is
  // freed.
  TPlayback::Shutdown();
  FPlayback.reset();
  // A stream still connecting ends on its own once cancelled; a server that
  // never answers must not keep the program from closing.
  if (!WaitForNetTransfers(kShutdownWaitMs)) qWarning("Cratebook: network transfers still running at exit");
  if (!FinishBackgroundTerminators(std::chrono::milliseconds(kShutdownWaitMs)))
    qWarning("Cratebook: threads still ending at exit");
  FAudio.reset();
}
