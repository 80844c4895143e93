/*
 * Implements the library window's settings file. It declares the published-value table used by the
 * generic settings reader and writer and places the file in the data folder. The list font is
 * rescaled between the DPI it was saved at and the current DPI. Construction, Read and Save each
 * rescale, so SavedDPI ends up equal to the current DPI after any of them. Save failures are
 * reported in an error message box.
 */
#include "foundation/com_baseini.h"

#include "foundation/com_paths.h"
#include "foundation/hx_msgbox.h"

// A fresh object starts with SavedDPI 96. At a current DPI of 144 the default font height is
// scaled by 144/96 at once.
TBaseIni::TBaseIni(int32_t currentDPI) : FCurrentDPI(currentDPI) { RescaleListFont(); }

const TClassInfo& TBaseIni::StaticClassInfo() {
  // Values the constructor makes non-zero or non-empty are marked NoDefault:
  // left out at 0 or empty, they would read back as the constructor's.
  static const TClassInfo info = MakeClassInfo<TBaseIni, TSettingsComponent>("TBaseIni", [](auto& b) {
    using T = TBaseIni;
    // Each entry binds a key in the file to a member; the generic reader and writer walk this
    // table.
    b.Object("ListViewFont", &T::ListViewFont);
    b.Color("ListColor", &T::ListColor);
    b.Collection("ListColumns", &T::ListColumns);
    b.Int("ItemSpacing", &T::ItemSpacing);
    b.Bool("OverwriteCopy", &T::OverwriteCopy);
    b.Int("LastVolume", &T::LastVolume);
    b.Int("LastBaseId", &T::LastBaseId);
    b.String("LastDir", &T::LastDir);
    b.Bool("IncludeAudio", &T::IncludeAudio);
    b.Bool("IncludeVideo", &T::IncludeVideo);
    b.Int("SPPos", &T::SPPos);
    b.Int("FnPlaylistColType", &T::FnPlaylistColType);
    b.Bool("MarkEmptyTags", &T::MarkEmptyTags);
    b.String("LastRptTestFolder", &T::LastRptTestFolder);
    b.Int("FilenameColumn", &T::FilenameColumn);
    b.Bool("TitleSortArtist", &T::TitleSortArtist);
    b.String("AUFolders", &T::AUFolders);
    b.DateTime("AUTime", &T::AUTime).NoDefault();
    b.String("AUDays", &T::AUDays);
    b.Bool("AUNormalize", &T::AUNormalize);
    b.Bool("AUSilence", &T::AUSilence);
    b.Bool("AUMix", &T::AUMix);
    b.Bool("AUBPM", &T::AUBPM);
    b.Bool("AUMixStart", &T::AUMixStart);
    b.Bool("AUAddTags", &T::AUAddTags);
    b.Bool("AUAddTagsOnlyNew", &T::AUAddTagsOnlyNew);
    b.String("AUTags", &T::AUTags);
    b.Double("MixThreshold", &T::MixThreshold).NoDefault();
    b.Bool("MixSkipNonZero", &T::MixSkipNonZero);
    b.Double("MixStartThreshold", &T::MixStartThreshold).NoDefault();
    b.Bool("MixStartSkipNonZero", &T::MixStartSkipNonZero);
    b.Double("TargetLufs", &T::TargetLufs).NoDefault();
    b.Bool("NormalizeSkipNonZero", &T::NormalizeSkipNonZero);
    b.Bool("BpmSkip", &T::BpmSkip);
    b.Bool("SilenceSkipNonZero", &T::SilenceSkipNonZero);
    b.String("BatchProcessChecked", &T::BatchProcessChecked).NoDefault();
    b.Bool("BatchProcessSelectedOnly", &T::BatchProcessSelectedOnly);
    b.Int("BatchPageIndex", &T::BatchPageIndex);
    b.String("Style", &T::Style);
    b.Int("SavedDPI", &T::SavedDPI);
  });
  return info;
}

QString TBaseIni::FileName() { return DataFolder() + QStringLiteral("base.ini"); }

// Rescaling only happens when the two DPIs differ. Example: a font saved at 120 DPI and read on a
// 96 DPI screen is scaled by 96/120.
void TBaseIni::RescaleListFont() {
  // RescaleFontHeight reads a damaged SavedDPI of 0 as 96.
  if (SavedDPI != FCurrentDPI)
    ListViewFont.Height = RescaleFontHeight(ListViewFont.Height, SavedDPI, FCurrentDPI);
  // Recording the current DPI makes a second call a no-op, so the font is never scaled twice.
  SavedDPI = FCurrentDPI;
}

void TBaseIni::Read(bool silent) {
  (void)ReadSettings(FileName(), silent);
  // After the read, SavedDPI holds the file's value, so a font saved at another DPI is scaled here
  // to the current one.
  RescaleListFont();
}

bool TBaseIni::Save() {
  // Run before writing so the file's SavedDPI matches the font height it is stored with.
  RescaleListFont();
  return SaveSettings(FileName());
}

// The reason text is inserted through arg rather than used as a format string.
void TBaseIni::ReportSaveError(const Exception& error) const {
  // The reason goes in as text: a "%" in a file name is no directive.
  MyMessageBox(QStringLiteral("Error saving file (base.ini): %1.").arg(error.Message()),
               QStringLiteral("Error"), MB_OK | MB_ICONERROR);
}
