#pragma once

// Clipsmith's own settings ("clipsmith.ini" in the data folder, with its
// backup copy): the preview volume, the style, the tag panel's width and the
// level measurement's target. Main thread only.

#include <QString>
#include <cstdint>

#include "foundation/com_settings.h"

class TClipsmithIni : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  static QString FileName();

  /// A missing or empty file is first restored from its backup; stream and
  /// parse errors leave the defaults.
  void Read();
  /// On a failure shows "Error saving file (clipsmith.ini): %s." and
  /// returns false. A NormalizeTarget of exactly 0 is first made 5e-10: the
  /// writer leaves out a double of 0, which would read back as -9.
  bool Save();

  // The published values, in the file's order.
  int32_t CSVolume = 100;         // preview volume, percent
  QString Style;                  // the chosen style; empty: the system look
  int32_t LeftSize = 219;         // width of the tag panel, px at 96 DPI
  double NormalizeTarget = -9.0;  // target of the level measurement, LUFS (or dBFS for peaks)
  bool NormalizeNoAsk = false;    // measure without asking for the target

protected:
  void ReportSaveError(const Exception& error) const override;
};

/// The process-wide settings: registered for streaming and read by
/// InitClipsmithUnits, saved by DoneClipsmithUnits (call it after the event
/// loop ended and before the application object goes, so that the error box
/// can show).
TClipsmithIni& ClipsmithIni();
void InitClipsmithUnits();
void DoneClipsmithUnits();
