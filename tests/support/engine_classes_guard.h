#pragma once

// Installs the playback engine classes and their hooks (tone generator,
// network streams, automatic gain) while it lives. Programs install them
// once for good; a test that needs them must not leave them to the tests
// that run after it, some of which check what happens without them.
#include "audio/audio_playback.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_streammanager.h"

class TEngineClassesGuard {
public:
  TEngineClassesGuard() : FOld(StreamEngineClasses()) { InstallPlaybackEngineClasses(); }
  ~TEngineClassesGuard() {
    // Installed before (an outer guard): keep everything as it was.
    if (FOld.DTMF != nullptr) return;
    SetDTMFStreamCreator(nullptr);
    SetNetworkStreamFactory(nullptr);
    SetEngineAutoAmpFactory(nullptr);
    SetStreamEngineClasses(FOld);
  }
  TEngineClassesGuard(const TEngineClassesGuard&) = delete;
  TEngineClassesGuard& operator=(const TEngineClassesGuard&) = delete;

private:
  TStreamEngineClasses FOld;
};
