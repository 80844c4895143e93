#pragma once

// The library window TLibraryFrm, Cratebook's main window: its creation,
// first show with the one-time initialization, close and destruction, its
// window endpoint for the host and the track editor, and the menus from
// which the other functions start. One per process, on the main thread.
//
// Order: construct (reads base.ini), show (the database check and, once per
// process, the initialization), close (saves base.ini and the layout),
// destroy.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QVector>
#include <functional>
#include <memory>

#include "audio/widgets/frm_prelisten.h"
#include "cb_settings.h"
#include "foundation/BaseType.h"
#include "foundation/kv_taglist.h"
#include "library_rows.h"
#include "store/db_sqlite.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeView;
class TBaseIni;
class TCratebookAudio;
class TPlayback;
class THxPosSave;
class TLibraryDelegate;
class TProfileStd;
class TTagsList;
class TWinMsgEndpoint;

/// Opens the prelisten window on a file with the list as its track
/// enumeration. Unset until that window exists in the program; the prelisten
/// entries stay disabled meanwhile.
using TPrelistenOpener = std::function<void(const QString& fileName, IPrelistenTrackEnum* tracks)>;
void SetPrelistenOpener(TPrelistenOpener opener);
/// The installed opener; empty while there is none.
[[nodiscard]] const TPrelistenOpener& PrelistenOpener();

class TLibraryFrm : public QMainWindow, private INavigationRows, public IPrelistenTrackEnum {
  Q_OBJECT
public:
  /// The window creation: no library, base.ini read.
  explicit TLibraryFrm(QWidget* parent = nullptr);
  ~TLibraryFrm() override;
  TLibraryFrm(const TLibraryFrm&) = delete;
  TLibraryFrm& operator=(const TLibraryFrm&) = delete;

  /// The window's handle: the host and the editor address it.
  [[nodiscard]] HWND Handle() const;

  [[nodiscard]] TBaseIni& BaseIni() { return *FBaseIni; }
  /// The profile in effect; null before the initialization.
  [[nodiscard]] TProfileStd* Profile() { return FProfile.get(); }
  [[nodiscard]] bool InitDone() const { return FInitDone; }
  /// The process's playback controller, which the prelisten window plays
  /// through; null before the first show and after the close.
  [[nodiscard]] TPlayback* Playback() const;
  /// Reloads the profile, keeping the prelisten volume (the track
  /// properties editor does this before it opens).
  void ReloadProfile();

  [[nodiscard]] TLibraryRows& Rows() { return *FRows; }
  [[nodiscard]] QTreeView* List() const { return FLV; }
  [[nodiscard]] const TLibraryListItem& CurrentLibrary() const { return FCurLibrary; }
  /// Opens the library of that identifier (-1: none) as the current one.
  void OpenLibrary(int id);
  [[nodiscard]] const QVector<TLibraryListItem>& LibraryList() const { return FLibraryList; }

  // ---- operations the other windows use ----

  /// True with a library open; otherwise offers to create one.
  bool RequireLibrary();
  /// True with some row selected; otherwise says so.
  bool RequireSelection();
  /// Runs the query of the filter and rebuilds the rows, all unloaded.
  void RefreshList();
  /// After the library's members changed: totals, rows and status.
  void LibraryChanged();
  /// The row's track information, read when missing.
  const TPlaylistEntry& RowEntry(int row);
  /// Forgets the row's information (after an edit) so it is read again.
  void DropRowEntry(int row);
  /// The rows selected, in list order.
  [[nodiscard]] QVector<int> SelectedRows() const;

  // ---- library operations (menus) ----

  void NewLibraryClick();
  void RenameLibraryClick();
  /// Deletes the library at that index of LibraryList.
  void DeleteLibraryClick(int listIndex);
  void ClearLibraryClick();

  // ---- the list ----

  [[nodiscard]] const TLibrarySort& Sort() const { return FSort; }
  /// A left click on that column's header.
  void HeaderClick(int column);
  [[nodiscard]] const QString& SelectQuery() const { return FSelectQuery; }
  [[nodiscard]] uint32_t TotalTracks() const { return FTotalTracks; }
  /// The play length of the listed rows in ms; 0 while TotalPending.
  [[nodiscard]] int64_t TotalDuration() const { return FTotalDuration; }
  /// True from a refresh, or from a row that reads its changed track again,
  /// until the total play length arrives.
  [[nodiscard]] bool TotalPending() const { return FTotalPending; }
  /// Counts the refreshes; a total carries the one it was computed for.
  [[nodiscard]] uint64_t TotalGeneration() const { return FTotalGeneration; }
  /// Shows the total play length computed for that refresh (incomplete: some
  /// rows have no known length); a total of an older refresh is dropped.
  /// Main thread.
  void TotalArrived(uint64_t generation, int64_t totalMs, bool incomplete = false);
  [[nodiscard]] bool Filtered() const { return FFiltered; }
  [[nodiscard]] const TLibraryBuildQueryParams& QueryParams() const { return FQueryParams; }
  /// The status-bar text as shown.
  [[nodiscard]] QString StatusText() const;
  /// Keeps the last adding run's count ("Added: n unable to add: m") in the
  /// status bar, beside the track count, until the next run. Main thread.
  void ShowAddResult(const QString& text);
  [[nodiscard]] QString AddResultText() const;
  /// Computes the selection totals now (the timer does it 50 ms after a change).
  void UpdateSelectedTotals();
  /// Empties the eight filter edits with a single refresh.
  void ResetFilter();
  /// The hint of a cell; empty: none.
  [[nodiscard]] QString CellHint(int row, int column) const;
  /// How often the list was refreshed (a test and benchmark probe).
  [[nodiscard]] int RefreshCount() const { return FRefreshCount; }
  /// Starts the prelisten of the focused row; false when it cannot.
  bool PrelistenFocused();

  // IPrelistenTrackEnum
  int PrelistenGetInitialIndex() override;
  QString PrelistenGetNextTrack(int& index, bool up) override;

  /// The status-bar texts "Tracks", "Duration", "Selected" and the tag
  /// editor's "(clear)", as translated (index 0..3).
  [[nodiscard]] QString WindowString(int index) const { return FWindowStrings.value(index); }
  [[nodiscard]] const TTagColors& TagColors() const { return FTagColors; }
  [[nodiscard]] const QStringList& TagNames() const { return FTagNames; }
  /// Reads the tag colours again from the user's tag list.
  void LoadTagColors();

  /// The mute state Cratebook reports to the host for its own prelisten.
  [[nodiscard]] bool PrelistenMute() const { return FPrelistenMute; }
  void SetPrelistenMute(bool mute) { FPrelistenMute = mute; }
  /// Inverts it and tells a ready host.
  void TogglePrelistenMute();
  /// What the prelisten window gets: with the player setting
  /// MutePlaybackOnPrelistenSecondary the playlist pair, else nothing.
  [[nodiscard]] const TPrelistenMuteHandlers& PrelistenMuteHandlers() const { return FMuteHandlers; }

  /// "Process music tracks..." of the Tools menu: the batch analyses over
  /// all rows or the selected ones.
  void ProcessTracksClick();
  /// "Clipsmith..." of the list menu: the editor for the focused row.
  void ClipsmithClick();
  /// Posts MSG_APPLY_STYLE to the window itself.
  void PostApplyStyle();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // INavigationRows
  int RowCount() const override;
  int FirstSelectedRow() const override;
  QString RowFileName(int row) const override;
  void LoadRowEntry(int row) override { (void)RowEntry(row); }
  void SelectOnlyRow(int row) override;

  void CreateMenus();
  void CreateFilterPanel();
  void Initialize();
  void Translate();
  void BuildLibraryMenus();
  void FilterChanged();
  /// The refresh itself; keepLoaded: rows of tracks already read keep their
  /// entries (filter and sort changes).
  void Refresh(bool keepLoaded);
  void BuildQuery();
  /// The deferred step of a refresh: sums the play lengths of its rows.
  void ComputeTotal();
  /// A row's entry was dropped to be read again: the totals are summed anew.
  void RowChanged();
  void UpdateStatus();
  void ShowHeaderMenu(const QPoint& globalPos);
  void ShowListMenu(const QPoint& globalPos);
  /// The row height and the grey of derived tags from base.ini; layOut: lay
  /// the rows out again at once (a refresh resets them anyway).
  void ApplyRowHeight(bool layOut = true);
  void ApplyTextContext();
  void UpdatePrelistenActions();
  void ApplyListColor();
  void ApplyConfiguredStyle();
  void StyleClick(const QString& name);
  void HandleMessage(TMessage& m);
  void ToolExited(const QString& entry);
  void FreeAudio();

  std::unique_ptr<TBaseIni> FBaseIni;
  std::unique_ptr<TProfileStd> FProfile;
  std::unique_ptr<TCratebookAudio> FAudio;  // reads FProfile: freed before it
  std::unique_ptr<TWinMsgEndpoint> FEndpoint;
  THxPosSave* FPosSave = nullptr;
  TLibraryRows* FRows = nullptr;
  QTreeView* FLV = nullptr;
  TTagsList* FTagsList = nullptr;
  QWidget* FFilterPanel = nullptr;
  QLabel* FStatusText = nullptr;
  QLabel* FAddResultText = nullptr;  // the last adding run's count; hidden before the first
  QMenu* FStyleMenu = nullptr;
  QMenu* FListMenu = nullptr;
  QMenu* FHeaderMenu = nullptr;
  QMenu* FSortMenu = nullptr;
  QMenu* FOpenMenu = nullptr;
  QMenu* FDeleteMenu = nullptr;
  QMenu* FImportMenu = nullptr;
  QMenu* FDropDownMenu = nullptr;
  QMenu* FMoveToMenu = nullptr;
  QMenu* FCopyToMenu = nullptr;
  QAction* FDatabaseTools = nullptr;
  QAction* FRenameAction = nullptr;
  QList<QAction*> FPrelistenActions;  // enabled only once a prelisten window exists
  QLineEdit* FFilterEdits[8] = {};    // Artist, Title, Album, Year, Genre, Comment, Duration, File name
  QCheckBox* FEnabledBox = nullptr;
  QTimer* FSelTimer = nullptr;        // one shot: the selection totals
  QTimer* FTotalTimer = nullptr;      // one shot: ComputeTotal after the list's paint
  TLibraryDelegate* FDelegate = nullptr;

  // The list and its filter.
  TLibraryBuildQueryParams FQueryParams;
  QString FSelectQuery;
  QString FTotalQuery;  // the same rows with their play lengths; empty: FSelectQuery has them
  uint32_t FTotalTracks = 0;
  int64_t FTotalDuration = 0;  // ms
  bool FTotalIncomplete = false;  // some rows of the total have no known length
  bool FTotalPending = false;
  uint64_t FTotalGeneration = 0;
  QString FSelectedTotals;
  TLibrarySort FSort;
  bool FChangingSearch = false;
  bool FFiltered = false;
  QElapsedTimer FHeaderDoubleClick;  // since the last double click on the header
  int FRefreshCount = 0;

  TLibraryListItem FCurLibrary{-1, {}};
  QVector<TLibraryListItem> FLibraryList;
  QStringList FWindowStrings;
  TTagColors FTagColors;
  QStringList FTagNames;  // the user's tag list in file order: the chips' order
  TPrelistenMuteHandlers FMuteHandlers;
  bool FInitDone = false;
  bool FPrelistenMute = false;
  bool FNoCreatePrompt = false;
};

/// The window shown by the program, or null. Main thread.
[[nodiscard]] TLibraryFrm* LibraryFrm();
