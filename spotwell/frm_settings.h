#pragma once

// TSettingsFrm, the settings of the current profile on four pages (the
// export, the scheduler-event options, the block hours and rules, the
// warnings and grid colours), and the pieces of it that need no window:
// the insert position's four flags, the colour dialog's custom colours as
// the settings keep them, and the test for profiles sharing a working
// folder. Main thread only.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "foundation/widgets/hx_formutils.h"
#include "platform/sys_colors.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TSpotwellIni;
class TTBar;

// ---- Insert position ----

/// The item of "Insert position" the event flags stand for: the first set
/// flag in the order EvClearMainPlaylist (1), EvDelPrev (2), EvQueue (3),
/// EvAddToPlaylistEnd (4); 0 ("Queue after the playing track") when none.
[[nodiscard]] int InsertPositionItem(const TSpotwellIni& settings);
/// Sets the flag of item (1..4) and clears the other three; 0 or any other
/// item clears all four.
void SetInsertPositionItem(TSpotwellIni& settings, int item);

// ---- Custom colours ----

/// The colour dialog's custom colours.
constexpr int kCustomColorCount = 16;
using TCustomColors = std::array<QColor, kCustomColorCount>;

/// The slots as the settings keep them: lines "ColorA=BBGGRR" to
/// "ColorP=..." (hexadecimal host colour numbers). A slot without a line,
/// or whose value is not a plain colour (the dialog's "FFFFFFFF" for an
/// unused slot), is white, as the colour dialog starts it.
[[nodiscard]] TCustomColors CustomColorsFromText(const QString& text);
/// text with the slots that differ from what text holds written as
/// "ColorX=BBGGRR", in place of their line or appended; every other line
/// is kept as it stands. Trimmed.
[[nodiscard]] QString CustomColorsToText(const QString& text, const TCustomColors& colors);

// ---- Working folders ----

/// The working folder of the default profile and of every profile file,
/// each read from its file. Main thread.
[[nodiscard]] QStringList ProfileWorkFolders();
/// Whether two of folders name the same folder: equal ignoring case once
/// each ends with a delimiter, or equal ignoring case once links and ".."
/// are resolved (through the deepest part that exists). An empty folder
/// counts only in the first comparison.
[[nodiscard]] bool WorkFoldersConflict(const QStringList& folders);

// ---- The dialog ----

/// "Settings". Loads settings when shown. OK stores every field, saves
/// (OnSave) and then checks the working folders of all profiles; on a clash
/// it warns and stays open, the settings saved. Cancel stores nothing; what
/// the block rule dialogs stored on their own OK stays.
class TSettingsFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TSettingsFrm(TSpotwellIni& settings, QWidget* parent = nullptr);

  /// Writes the stored settings; by default to GetSettingsPath().
  std::function<void()> OnSave;
  /// The colour dialog: color in and out, the custom colours in and out;
  /// false when cancelled. Tests replace it.
  std::function<bool(QColor& color, TCustomColors& custom)> OnSelectColor;

  /// Whether OK stored and saved the settings at least once, whichever
  /// button then closed the dialog.
  [[nodiscard]] bool Saved() const noexcept { return FSaved; }
  /// OK's work: false when the dialog stays open (a working-folder clash).
  bool OkClick();
  /// The colour menu's entries for one of the three panels.
  void ChangePanelColor(QLabel* panel, bool font);
  void ResetPanelColor(QLabel* panel);
  /// The colours a panel shows: font and background, host colour numbers.
  [[nodiscard]] TColor PanelFont(const QLabel* panel) const;
  [[nodiscard]] TColor PanelBack(const QLabel* panel) const;

  QTabWidget* PageControl;

  // Page 0 "Settings".
  QLineEdit* Edit1;             // working directory
  QPushButton* btWorkFolder;
  QLineEdit* edFilenameTmplt;
  QGroupBox* rgPlaylistFormat;
  QRadioButton* rbFormatM3u;
  QRadioButton* rbFormatM3u8;
  QCheckBox* chGenerateEmpty;
  QCheckBox* chEmptyIntro;
  QCheckBox* chEmptyOutro;
  QCheckBox* chEmptySweeper;
  QCheckBox* chContainer;
  QLineEdit* edContainerName;
  QPushButton* btContainerHelp;
  QLabel* lbProfileName;
  QLineEdit* edProfileName;
  QLineEdit* edInstanceName;
  QCheckBox* cbResolveTypeConflicts;

  // Page 1 "Event properties".
  QComboBox* cbInsertPosition;
  QComboBox* cbInsertType;
  QCheckBox* chImm;
  QCheckBox* chOverlay;
  QLabel* lbGain;
  TTBar* tbgain;                // 0..100
  QLabel* lbGainValue;
  QCheckBox* chPause;
  QCheckBox* chOverrideRelay;
  QCheckBox* chStartEarlier;
  QCheckBox* cbShuffle;
  QCheckBox* chDTMF;
  QLineEdit* edDTMF;
  QCheckBox* chEndDTMF;
  QLineEdit* edEndDTMF;
  QCheckBox* chDTMFOnly;
  QLabel* Panel1;               // the event colours, "Abcd"
  QLineEdit* edGroup;
  QCheckBox* chDoNotActionWhenStop;
  QCheckBox* chMaxTimeWaitOn;
  QSpinBox* uMaxTimeWaitMin;    // 0..1440
  QSpinBox* uMaxTimeWaitSec;    // 0..60
  QComboBox* cbWaitAction;
  QCheckBox* chFillers;
  QPushButton* btFillers;

  // Page 2 "Ad blocks".
  QListWidget* clHours;         // "0" .. "23"
  QListWidget* clMinutes;       // "0" .. "59"
  QLabel* lbHoursSelected;
  QLabel* lbMinutesSelected;
  QSpinBox* uSecond;            // 0..59
  QPushButton* btIntro;         // tag 0
  QPushButton* btOutro;         // tag 1
  QPushButton* btSweepers;
  QPushButton* btSeparators;

  // Page 3 "Other".
  QSpinBox* uWarnMin;           // 0..1440
  QSpinBox* uWarnSec;           // 0..59
  QSpinBox* uWarnAds;           // 0..1000
  QLabel* pnColorChecked;
  QLabel* pnColorUnchecked;
  QCheckBox* chExtendedPriority;
  QCheckBox* chShowAdCount;

  QMenu* pmColor;               // "Change font color...", "Change background color...", "Reset to default"
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct TPanelColors {
    QLabel* Panel = nullptr;
    TColor Font = 0;
    TColor Back = 0;
    TColor DefaultFont = 0;     // "Reset to default"
  };

  void CreateSettingsPage();
  void CreateEventPage();
  void CreateBlocksPage();
  void CreateOtherPage();
  void Translate();
  void LoadControls();
  void StoreControls();
  void UpdateEnabled();
  void UpdateSelectedLabels();
  void BlockSourceClick(int tag);
  void FillersClick();
  void ShowPanel(const TPanelColors& p);
  [[nodiscard]] TPanelColors* PanelOf(const QLabel* panel);
  [[nodiscard]] const TPanelColors* PanelOf(const QLabel* panel) const;

  TSpotwellIni& FSettings;
  std::array<TPanelColors, 3> FPanels;  // Panel1, pnColorChecked, pnColorUnchecked
  QLabel* FMenuPanel = nullptr;          // the panel pmColor was opened for
  QString FCustomColors;                 // stored on OK
  QString FDefaultName;                  // "(Default)" in edProfileName
  bool FShown = false;
  bool FSaved = false;

  // Hidden labels: texts only the translation reaches.
  QLabel* lbSelected;
  QLabel* lbDelete;
  QLabel* lbPlay;
  QLabel* lbConflict;
  QLabel* lbConflictCaption;
};

/// The main window's settings opener: the dialog on page (0 "Settings",
/// 2 "Ad blocks") for AdSettings(), saved through the main window when
/// owner is one (so a profile that could not be read is never written
/// over). True when the dialog saved, whichever button closed it.
bool ShowSpotwellSettings(QWidget* owner, int page);
