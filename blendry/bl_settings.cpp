/*
 * Keeps Blendry's three settings in one process-wide component. InitBlendryUnits registers the
 * streamed fields and reads the file, the window writes zoom and volume into it when it closes,
 * and DoneBlendryUnits saves and frees it. BlendryIni creates the object on demand if it is asked
 * for before InitBlendryUnits, so the reference it returns always points to a live object.
 */
#include "blendry/bl_settings.h"

#include <memory>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_msgbox.h"

const TClassInfo& TBlendryIni::StaticClassInfo() {
  // No defaults: every value is written, so none reads back as a different
  // constructor value.
  static const TClassInfo info = MakeClassInfo<TBlendryIni, TSettingsComponent>("TBlendryIni", [](auto& b) {
    using T = TBlendryIni;
    b.Int("ZoomValue", &T::ZoomValue);
    b.Bool("ForCurrentPlaylist", &T::ForCurrentPlaylist);
    b.Int("Volume", &T::Volume);
  });
  return info;
}

QString TBlendryIni::FileName() { return DataFolder() + QStringLiteral("blendry.ini"); }

void TBlendryIni::Read() { (void)ReadSettings(FileName(), true); }

bool TBlendryIni::Save() { return SaveSettings(FileName()); }

void TBlendryIni::SetOnClose(int32_t zoom, int32_t volume) {
  ZoomValue = zoom > 14 ? 15 : zoom;
  ForCurrentPlaylist = true;
  Volume = volume;
}

bool TBlendryIni::StoreOnClose(int32_t zoom) {
  // Passes the current Volume back in, so only the zoom and ForCurrentPlaylist change before the
  // save.
  SetOnClose(zoom, Volume);
  return Save();
}

void TBlendryIni::ReportSaveError(const Exception& error) const {
  MyMessageBox(QStringLiteral("Error saving file (blendry.ini): %1.").arg(error.Message()), QStringLiteral("Error"),
               MB_OK | MB_ICONERROR);
}

namespace {
std::unique_ptr<TBlendryIni> gBlendryIni;
}

TBlendryIni& BlendryIni() {
  if (!gBlendryIni) gBlendryIni = std::make_unique<TBlendryIni>();
  return *gBlendryIni;
}

void InitBlendryUnits() {
  RegisterSettingsClass(TBlendryIni::StaticClassInfo());
  // Replaces any object BlendryIni created earlier, so values set before init are dropped and the
  // file's values win.
  gBlendryIni = std::make_unique<TBlendryIni>();
  gBlendryIni->Read();
}

void DoneBlendryUnits() {
  // A second call, or a call without init, finds no object and saves nothing.
  if (!gBlendryIni) return;
  (void)gBlendryIni->Save();
  gBlendryIni.reset();
}
