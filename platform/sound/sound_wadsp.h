#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/sound/sound_handles.h"

/// Host of Winamp DSP plug-ins for the effect chains. Such plug-ins are
/// Windows libraries: the host in place here loads none of them and says
/// so in the log, so chain items of that kind stay inactive. Another host
/// (a test's, or one for native plug-ins) can be installed; it is only
/// ever given absolute paths.
///
/// Main thread; the installed host must outlive every call.
class TWinampDspHost {
public:
  virtual ~TWinampDspHost() = default;

  /// Starts the host; window is the handle the plug-ins' windows belong to.
  virtual bool Init(uintptr_t window) = 0;
  /// Unloads every plug-in and stops the host.
  virtual void Free() = 0;
  /// Loads the plug-in at an absolute path; 0 when it cannot be loaded.
  virtual uint32_t Load(const QString& absolutePath, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  /// The plug-in's own name.
  virtual QString GetName(uint32_t plugin) = 0;
  virtual bool Start(uint32_t plugin) = 0;
  virtual bool Stop(uint32_t plugin) = 0;
  /// Puts the plug-in's processing into the channel's chain at priority.
  virtual bool ChannelSetDSP(uint32_t plugin, THSound channel, int32_t priority) = 0;
  virtual bool ChannelRemoveDSP(uint32_t plugin) = 0;
  /// 8-bit texts, as the plug-ins take them.
  virtual bool SetSongTitle(uint32_t plugin, const QByteArray& title) = 0;
  virtual bool SetFileName(uint32_t plugin, const QByteArray& fileName) = 0;
};

/// The host in use: the one installed, else the one that loads nothing.
[[nodiscard]] TWinampDspHost& WinampDspHost();
/// Installs a host (null: back to the one that loads nothing). Not owned.
void SetWinampDspHost(TWinampDspHost* host);
