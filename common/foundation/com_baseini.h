#pragma once

// Cratebook's own settings (base.ini in the data folder): the track list's
// look, the add and copy options, the scheduled library update and the batch
// analyses. The library window reads it when it is created and saves it when
// it closes; it is the only shared settings file these programs write. Main
// thread only.

#include <QString>
#include <cstdint>

#include "foundation/com_profile.h"
#include "foundation/com_settings.h"

class TBaseIni : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  /// The defaults, with the list font scaled from SavedDPI (96) to
  /// currentDPI at once.
  explicit TBaseIni(int32_t currentDPI = ProfileEnvironment().CurrentDPI);

  /// data folder + "base.ini".
  static QString FileName();

  /// Restores base.ini from its backup when it is missing or empty, loads it
  /// and scales the list font to the current DPI. A file that is missing or
  /// cannot be read or parsed leaves the defaults.
  void Read(bool silent);
  /// Scales the list font to the current DPI (SavedDPI becomes it), writes
  /// base.ini and then its backup. A failure shows "Error saving file
  /// (base.ini): <reason>." and leaves the file and its backup as they were;
  /// false then.
  bool Save();

  int32_t CurrentDPI() const noexcept { return FCurrentDPI; }

  // The published values, in the file's order.
  TFontData ListViewFont;
  TColor ListColor = clWindow;
  TMyColumns ListColumns;
  int32_t ItemSpacing = 0;  // px at 96 DPI; a row is 6 more
  bool OverwriteCopy = false;
  int32_t LastVolume = 100;
  int32_t LastBaseId = -1;  // the last opened library, -1 none
  QString LastDir;
  bool IncludeAudio = true;
  bool IncludeVideo = false;
  int32_t SPPos = 1;  // insert position when sending tracks to the host
  int32_t FnPlaylistColType = 0;  // unused; kept for the file
  bool MarkEmptyTags = true;
  QString LastRptTestFolder;
  int32_t FilenameColumn = 0;  // index of the file-name display choice
  bool TitleSortArtist = true;
  QString AUFolders;
  TDateTime AUTime = 0.125;  // time of day of the scheduled update (03:00)
  QString AUDays;            // "1" or "0" per day
  bool AUNormalize = false;
  bool AUSilence = false;
  bool AUMix = false;
  bool AUBPM = false;
  bool AUMixStart = false;
  bool AUAddTags = false;
  bool AUAddTagsOnlyNew = false;
  QString AUTags;
  double MixThreshold = -14.0;       // dB
  bool MixSkipNonZero = true;
  double MixStartThreshold = -4.0;   // dB
  bool MixStartSkipNonZero = false;
  double TargetLufs = -9.0;          // LUFS
  bool NormalizeSkipNonZero = true;
  bool BpmSkip = false;
  bool SilenceSkipNonZero = true;
  QString BatchProcessChecked = QStringLiteral("11101");  // "1" or "0" per batch analysis
  bool BatchProcessSelectedOnly = false;
  int32_t BatchPageIndex = 0;
  QString Style;
  int32_t SavedDPI = 96;  // the DPI ListViewFont was saved at

protected:
  void ReportSaveError(const Exception& error) const override;

private:
  void RescaleListFont();

  int32_t FCurrentDPI;
};
