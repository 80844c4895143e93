#pragma once

// TAdsMainFrm, Spotwell's main window: the ads of the current profile on
// the left, the week grid of the selected ad in the middle, the preview of
// the selected block on the right, the File, Style and Help menus, and the
// state the window's other code shares (the change mark, the selected ad,
// the audio objects of the prelisten window). One per process, main thread.
//
// Order: construct (default settings, below-normal priority, the no-sound
// device, the stored style); show (once: the older-ads conversion,
// translation, placement, columns, sort, ReloadAll, the first-run question,
// the audio objects, the time-zone offset); close (the export question,
// placement, columns and settings saved, audio freed); destroy.
//
// The current profile must have been read (ReadCurrentProfile) before the
// window is made: what the window saves stands for what the file held.

#include <QMainWindow>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "foundation/com_settings.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableWidget;
class QTimer;
class QTreeView;
class TAdTrackPar;
class TAdsList;
class TAdsListModel;
class THxVirtualTree;
class TPlayback;
class TPresetManager;
class TProfileStd;
class TWeekGridView;

/// The ad of the single selected ad row; null when none (or several) is
/// selected. Main thread.
[[nodiscard]] TAdTrackPar* SelectedAd();
void SetSelectedAd(TAdTrackPar* ad);

/// Opens the settings dialog on a page (0 "Settings", 2 "Ad blocks") and
/// returns true when it saved the settings, whichever button then closed
/// it. Without one "Settings..." and "Block setup..." stay disabled.
using TAdsSettingsOpener = std::function<bool(QWidget* owner, int page)>;
void SetAdsSettingsOpener(TAdsSettingsOpener opener);

/// Where the window puts its three group boxes: the ads, the selected ad's
/// week grid (fixed width) and the block preview.
struct TAdsMainLayout {
  int AdsLeft = 0, AdsWidth = 0;      // GroupBox2
  int GridLeft = 0;                   // GroupBox1 (its width stays)
  int BlockLeft = 0, BlockWidth = 0;  // GroupBox3
};
/// The layout rule for a client width, the grid box's width and the DPI:
/// gap 6 and margin 8 (scaled); of what is left beside the grid box, the
/// block box gets 30 % (at least 220 scaled pixels) and the ads box the rest.
[[nodiscard]] TAdsMainLayout ComputeAdsMainLayout(int clientWidth, int gridBoxWidth, int dpi);

class TAdsMainFrm : public QMainWindow {
  Q_OBJECT
public:
  /// profileReadFailure: why the start's read of the current profile gave
  /// nothing usable (ProfileReadFailure); empty when it did. With a failure
  /// the window shows it once and never saves over that file.
  explicit TAdsMainFrm(const QString& profileReadFailure = QString(), QWidget* parent = nullptr);
  ~TAdsMainFrm() override;
  TAdsMainFrm(const TAdsMainFrm&) = delete;
  TAdsMainFrm& operator=(const TAdsMainFrm&) = delete;

  /// Stores name as the profile's style and applies it from the event loop.
  void SetStyle(const QString& name);
  /// Ads changed since the last export: the mark is set and the active-ads
  /// cache is freed so the next preview sees the change.
  void Changed();
  void ResetChanged() { FChangeFlag = false; }
  [[nodiscard]] bool ChangeFlag() const noexcept { return FChangeFlag; }
  /// Saves AdSettings to the current profile file; Changed first unless
  /// quiet. Nothing is written while the profile could not be read.
  void SaveSettings(bool quiet);
  /// The settings dialog on a page; whenever it saved, the grid and the
  /// caption follow (SettingsSaved), also when it was then cancelled.
  void ShowSettings(int page);
  /// The block hours, grid colours or instance name may have changed.
  void SettingsSaved();
  /// No selected ad, the grid and the list rebuilt, the caption set. At the
  /// first show and after every profile switch.
  void ReloadAll();
  void UpdateCaption();
  /// The week grid again from the settings (block hours, first weekday),
  /// showing the selected ad's marks. After the settings dialog's OK.
  void BuildGrid();
  /// A second copy was started: the window comes back restored, in front.
  void OnPrevInstance();
  /// "Create playlists and events": saves quietly, then the export dialog.
  void ExportClick();

  [[nodiscard]] bool InitDone() const noexcept { return FInitDone; }
  [[nodiscard]] bool IsDarkTheme() const noexcept { return FIsDarkTheme; }
  [[nodiscard]] THxVirtualTree* AdsList() const { return FLV; }
  /// The ad list and block preview behind FLV and BLV.
  [[nodiscard]] TAdsList* Ads() const { return FAdsList; }
  [[nodiscard]] QMenu* StyleMenu() const { return FStyleMenu; }
  [[nodiscard]] QMenu* FileMenu() const { return FFileMenu; }
  [[nodiscard]] TWeekGridView* WeekGrid() const { return SG; }
  /// "New Profile...": asks the name, then makes and opens the profile.
  void NewProfileClick();
  /// The profile menu's choice: the current profile is saved, fileName
  /// (empty: the default profile) read and shown.
  void OnLoadProfile(const QString& fileName);
  /// After the profile menu deleted fileName: the default profile is shown
  /// when it was the current one.
  void OnDeleteProfile(const QString& fileName);
  /// The grid's three warning texts ("Strings" s0 to s2 of the language file).
  [[nodiscard]] const QStringList& WarningTexts() const { return FWarningTexts; }
  /// The playback controller of the prelisten window; null before the first
  /// show and after the close.
  [[nodiscard]] TPlayback* Playback() const;
  /// Local file names dropped on the window go here; without a handler the
  /// window takes no drops.
  void SetDropHandler(std::function<void(const QStringList& files)> handler);
  /// Lays the window out again for its current size.
  void LayoutControls();

signals:
  /// The close went through (the window is hidden now).
  void Closed();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void CreateControls();
  void CreateMenus();
  void FormShow();
  void Translate();
  void PlaceWindow();
  void LayoutTopButtons();
  void FirstLaunch();
  void SaveAdsTimer();
  void OnSetStyle();
  void UpdateClock();
  void CreateAudio();
  void FreeAudio();
  void CreateProfileMenus();
  void ConnectGrid();
  /// Judges a read of the current profile as the start does: one that gave
  /// nothing usable is told (once per file) and never saved over.
  void JudgeProfileRead(const TSettingsComponent::TReadResult& read);
  void TellProfileReadFailure(const QString& file, const QString& failure);
  void ProfileSwitched();

  struct TAudioObjects;

  // The verdict on the current profile's last read; non-empty: never saved over.
  QString FProfileReadFailure;
  QSet<QString> FToldUnreadable;  // profile files whose failed read the user was told of
  bool FChangeFlag = false;    // ads changed since the last export
  bool FInitDone = false;      // the first-show set-up has run
  bool FIsDarkTheme = false;   // the ad list's ground below brightness 100
  bool FClosing = false;       // a close is being handled
  QPoint FHoverPos{-1, -1};    // grid cell under the mouse; (-1, -1): none
  QStringList FWarningTexts;
  std::function<void(const QStringList&)> FDropHandler;
  std::unique_ptr<TProfileStd> FProfile;  // built-in defaults; prelisten volume
  std::unique_ptr<TAudioObjects> FAudio;  // made at the first show

  QMenu* FFileMenu = nullptr;
  QMenu* FStyleMenu = nullptr;
  QMenu* FLoadProfileMenu = nullptr;
  QMenu* FDeleteProfileMenu = nullptr;
  TPresetManager* FPresetManager = nullptr;  // the profile menus, made at the first show
  QAction* FSettingsAction = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* tmrFirstLaunch = nullptr;
  QTimer* tmrSaveAds = nullptr;
  int FSaveAdsTag = 0;         // 1 while the delayed save runs

  QGroupBox* GroupBox2 = nullptr;  // ads
  QGroupBox* GroupBox1 = nullptr;  // selected ad properties (the week grid)
  QGroupBox* GroupBox3 = nullptr;  // block
  THxVirtualTree* FLV = nullptr;
  TAdsList* FAdsList = nullptr;
  TAdsListModel* FAdsModel = nullptr;
  TWeekGridView* SG = nullptr;
  QTableWidget* SG2 = nullptr;
  QTreeView* BLV = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* btEdit = nullptr;
  QPushButton* BitBtn9 = nullptr;
  QLineEdit* edSearch = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* bts_listedit = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* btPrelistenBlock = nullptr;
  QPushButton* Button2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Image1 = nullptr;
  QProgressBar* aiTrackCount = nullptr;
  QLabel* str2 = nullptr;
  QLabel* str3 = nullptr;
};
