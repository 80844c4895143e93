#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

#include "foundation/kv_dspitems.h"

class TSystemIniBase;

/// The catalogue of installed Winamp DSP plug-ins and the process-wide
/// configuration both plug-in units read. The user of the units sets the
/// configuration (the plug-in settings, the plug-in folder and the window
/// the plug-ins belong to) before it runs a chain. Main thread.

/// One plug-in of the catalogue.
struct TPluginItem {
  QString DisplayName;  // "(DSP) <its own name> [<file name>]"
  QString Path;         // the file name in the plug-in folder
  TPluginType T = ptDSP;
  uint32_t H = 0;       // the loaded plug-in's handle in the Winamp DSP host
};

/// The plug-in settings (AllowWinampPlugins, AllowVstPlugins, EQBands,
/// BandsNum, Bandwidth, VSTSkipSettings); not owned. Null reads as every
/// plug-in kind off, with no equalizer bands.
void SetPluginSettings(const TSystemIniBase* settings);
[[nodiscard]] const TSystemIniBase* PluginSettings();
/// The folder the Winamp DSP plug-ins are listed from; an absolute path.
void SetPluginFolder(const QString& folder);
[[nodiscard]] QString PluginFolder();
/// The window handle given to the Winamp DSP host.
void SetPluginWindow(uintptr_t window);

/// With AllowWinampPlugins off, unloads the plug-ins and drops the
/// catalogue. Otherwise, when there is no catalogue yet, starts the Winamp
/// DSP host and loads every "dsp_*.dll" of the plug-in folder; the ones
/// that load make the catalogue.
void ScanDspPlugins();
/// The catalogue; null while there is none.
[[nodiscard]] const QVector<TPluginItem>* DspPlugins();
/// Unloads the plug-ins and drops the catalogue (program end).
void FreeDspPlugins();
