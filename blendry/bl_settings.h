#pragma once

// Blendry's own settings ("blendry.ini" in the data folder, with its backup
// copy): the zoom at start-up, the playlist option and the preview volume.
// Main thread only.

#include <QString>
#include <cstdint>

#include "foundation/com_settings.h"

class TBlendryIni : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  static QString FileName();

  /// A missing file is first restored from its backup; stream and parse
  /// errors leave the defaults.
  void Read();
  /// On a failure shows "Error saving file (blendry.ini): %s." and returns false.
  bool Save();
  /// What the window keeps when it closes: the zoom, above 14 kept as 15,
  /// ForCurrentPlaylist True and the preview volume; saved with the rest.
  void SetOnClose(int32_t zoom, int32_t volume);
  /// SetOnClose with the volume as it is, then Save.
  bool StoreOnClose(int32_t zoom);

  // The published values, in the file's order.
  int32_t ZoomValue = 10;         // px per second at start-up
  bool ForCurrentPlaylist = true;  // stored True on close; nothing reads it
  int32_t Volume = 100;           // preview volume, 0..100

protected:
  void ReportSaveError(const Exception& error) const override;
};

/// The process-wide settings: registered for streaming and read by
/// InitBlendryUnits, saved by DoneBlendryUnits (call it after the event
/// loop ended and before the application object goes, so the error box can
/// show).
TBlendryIni& BlendryIni();
void InitBlendryUnits();
void DoneBlendryUnits();
