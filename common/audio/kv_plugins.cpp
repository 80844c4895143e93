/*
 * Keeps the process-wide plug-in configuration in file-local globals and builds a catalogue of
 * Winamp DSP plug-ins on demand, loading them through the shared DSP host. ScanDspPlugins reads
 * the settings, folder and window that the setters stored, so those setters are called first.
 * FreeDspPlugins unloads through the host and drops the catalogue.
 */
#include "audio/kv_plugins.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <memory>

#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_wadsp.h"

namespace {

const TSystemIniBase* gSettings = nullptr;
QString gFolder;
uintptr_t gWindow = 0;
std::unique_ptr<QVector<TPluginItem>> gCatalogue;

}  // namespace

void SetPluginSettings(const TSystemIniBase* settings) { gSettings = settings; }
const TSystemIniBase* PluginSettings() { return gSettings; }
void SetPluginFolder(const QString& folder) { gFolder = folder; }
QString PluginFolder() { return gFolder; }
void SetPluginWindow(uintptr_t window) { gWindow = window; }

void FreeDspPlugins() {
  if (!gCatalogue) return;
  WinampDspHost().Free();
  gCatalogue.reset();
}

void ScanDspPlugins() {
  if (!gSettings || !gSettings->AllowWinampPlugins) {
    FreeDspPlugins();
    return;
  }
  // The scan runs once: later calls with plug-ins still allowed keep the existing catalogue, so a
  // new folder takes effect only after FreeDspPlugins.
  if (gCatalogue) return;
  // The catalogue is made before the host starts and before the folder check, so a rejected folder
  // still leaves an empty catalogue and FreeDspPlugins still frees the host.
  gCatalogue = std::make_unique<QVector<TPluginItem>>();
  TWinampDspHost& host = WinampDspHost();
  host.Init(gWindow);
  // Plug-ins are loaded by absolute path only, never through a search.
  if (gFolder.isEmpty() || !QFileInfo(gFolder).isAbsolute()) {
    qWarning("Winamp DSP plug-ins: the plug-in folder '%s' is not an absolute path; none is listed",
             qUtf8Printable(gFolder));
    return;
  }
  const QDir dir(gFolder);
  const QStringList files =
      dir.entryList({QStringLiteral("dsp_*.dll")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString& file : files) {
    const uint32_t h = host.Load(dir.absoluteFilePath(file), 0, 0, 10, 10);
    // A zero handle means the file did not load, and it is left out.
    if (h == 0) continue;
    gCatalogue->append(TPluginItem{QStringLiteral("(DSP) %1 [%2]").arg(host.GetName(h), file), file, ptDSP, h});
  }
}

const QVector<TPluginItem>* DspPlugins() { return gCatalogue.get(); }
