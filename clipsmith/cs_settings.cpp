/*
 * Holds Clipsmith's settings in one TClipsmithIni, described to the settings layer field by field
 * with defaults, read from clipsmith.ini in the data folder and written back at shutdown.
 * InitClipsmithUnits registers the class and then creates and reads the object; ClipsmithIni hands
 * it out; DoneClipsmithUnits saves and frees it.
 */
#include "clipsmith/cs_settings.h"

#include <memory>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_msgbox.h"

namespace cs_settings {

// Stands for a target of 0 in the file: the writer leaves out doubles of 0.
constexpr double kZeroTarget = 0.0000000005;

std::unique_ptr<TClipsmithIni> gClipsmithIni;

}  // namespace cs_settings

const TClassInfo& TClipsmithIni::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TClipsmithIni, TSettingsComponent>("TClipsmithIni", [](auto& b) {
    using T = TClipsmithIni;
    b.Int("CSVolume", &T::CSVolume, 100);
    b.String("Style", &T::Style);
    b.Int("LeftSize", &T::LeftSize, 219);
    b.Double("NormalizeTarget", &T::NormalizeTarget);
    b.Bool("NormalizeNoAsk", &T::NormalizeNoAsk, false);
  });
  return info;
}

QString TClipsmithIni::FileName() { return DataFolder() + QStringLiteral("clipsmith.ini"); }

void TClipsmithIni::Read() { (void)ReadSettings(FileName(), true); }

bool TClipsmithIni::Save() {
  // A target of 0 is written as kZeroTarget so that the value reaches the file; the field keeps
  // that value after the save.
  if (NormalizeTarget == 0) NormalizeTarget = cs_settings::kZeroTarget;
  return SaveSettings(FileName());
}

void TClipsmithIni::ReportSaveError(const Exception& error) const {
  MyMessageBox(QStringLiteral("Error saving file (clipsmith.ini): %1.").arg(error.Message()), QStringLiteral("Error"),
               MB_OK | MB_ICONERROR);
}

TClipsmithIni& ClipsmithIni() {
  // Called before InitClipsmithUnits or after DoneClipsmithUnits, this makes a fresh object on
  // which Read is not called here.
  if (!cs_settings::gClipsmithIni) cs_settings::gClipsmithIni = std::make_unique<TClipsmithIni>();
  return *cs_settings::gClipsmithIni;
}

void InitClipsmithUnits() {
  RegisterSettingsClass(TClipsmithIni::StaticClassInfo());
  cs_settings::gClipsmithIni = std::make_unique<TClipsmithIni>();
  cs_settings::gClipsmithIni->Read();
}

void DoneClipsmithUnits() {
  if (!cs_settings::gClipsmithIni) return;
  (void)cs_settings::gClipsmithIni->Save();
  cs_settings::gClipsmithIni.reset();
}
