/*
 * Provides the fallback Winamp DSP host, which only logs and loads nothing, and the global switch
 * between that host and an installed one.
 */
#include "platform/sound/sound_wadsp.h"

#include <QFileInfo>
#include <QtGlobal>

namespace {

/// Winamp DSP plug-ins are Windows libraries: nothing here can run them.
class TNoWinampDspHost final : public TWinampDspHost {
public:
  // Reports success so start-up goes on; only the warning tells that nothing will load.
  bool Init(uintptr_t) override {
    qWarning("Winamp DSP plug-ins: they are Windows libraries and cannot run on this system; none is loaded");
    return true;
  }
  void Free() override {}
  // Always returns 0, the "cannot load" handle; a relative path gets its own warning.
  uint32_t Load(const QString& path, int32_t, int32_t, int32_t, int32_t) override {
    if (!QFileInfo(path).isAbsolute())
      qWarning("Winamp DSP plug-ins: refused to load '%s': not an absolute path", qUtf8Printable(path));
    else
      qWarning("Winamp DSP plug-ins: '%s' is a Windows library and cannot be loaded on this system",
               qUtf8Printable(path));
    return 0;
  }
  // No handle is ever valid here, so every per-plug-in call fails or gives an empty name.
  QString GetName(uint32_t) override { return {}; }
  bool Start(uint32_t) override { return false; }
  bool Stop(uint32_t) override { return false; }
  bool ChannelSetDSP(uint32_t, THSound, int32_t) override { return false; }
  bool ChannelRemoveDSP(uint32_t) override { return false; }
  bool SetSongTitle(uint32_t, const QByteArray&) override { return false; }
  bool SetFileName(uint32_t, const QByteArray&) override { return false; }
};

TNoWinampDspHost gNoHost;
TWinampDspHost* gHost = nullptr;

}  // namespace

// With gHost null, the fallback host answers.
TWinampDspHost& WinampDspHost() { return gHost ? *gHost : gNoHost; }

void SetWinampDspHost(TWinampDspHost* host) { gHost = host; }
