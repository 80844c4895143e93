#pragma once

// The library window TLibraryFrm, Cratebook's main window: its creation,
// first show with the one-time initialization, close and destruction, its
// window endpoint for the host and the track editor, and the menus from
// which the other functions start. One per process, on the main thread.
//
// Order: construct (reads base.ini), show (the database check and, once per
// process, the initialization), close (saves base.ini and the layout),
// destroy.

#include <QAbstractTableModel>
#include <QMainWindow>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

#include "cb_settings.h"
#include "foundation/BaseType.h"
#include "foundation/kv_taglist.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTreeView;
class TBaseIni;
class THxPosSave;
class TProfileStd;
class TTagsList;
class TWinMsgEndpoint;

/// The columns of the track list.
inline constexpr int kLibraryColumnCount = 42;
inline constexpr int kFirstUserFieldColumn = 23;

/// The rows of the track list: a track id and a file name each, the track's
/// information once loaded. Main thread.
class TLibraryRows : public QAbstractTableModel {
  Q_OBJECT
public:
  struct TRow {
    int64_t TrackId = 0;
    QString FileName;
    std::optional<TPlaylistEntry> Entry;  // absent until needed
  };

  explicit TLibraryRows(QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  /// The built-in column captions.
  [[nodiscard]] static QStringList DefaultCaptions();
  [[nodiscard]] QString Caption(int column) const { return FCaptions.value(column); }
  void SetCaption(int column, const QString& caption);

  void SetRows(QVector<TRow> rows);
  [[nodiscard]] const TRow& Row(int row) const { return FRows[row]; }
  /// Fills the row's track information from its file and the database when
  /// it is not loaded yet.
  void LoadEntry(int row);
  /// Forgets the row's information so that it is read again.
  void DropEntry(int row);

private:
  QStringList FCaptions;
  QVector<TRow> FRows;
};

/// The callbacks the prelisten window gets for the host's mute state. Empty
/// functions: that mute box is hidden.
struct TPrelistenMuteHandlers {
  std::function<bool()> PlaylistMuted;
  std::function<void()> TogglePlaylistMute;
  std::function<bool()> MonitorMuted;
  std::function<void()> ToggleMonitorMute;
};

class TLibraryFrm : public QMainWindow, private INavigationRows {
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
  /// Reloads the profile, keeping the prelisten volume (the track
  /// properties editor does this before it opens).
  void ReloadProfile();

  [[nodiscard]] TLibraryRows& Rows() { return *FRows; }
  [[nodiscard]] QTreeView* List() const { return FLV; }
  [[nodiscard]] const TLibraryListItem& CurrentLibrary() const { return FCurLibrary; }
  /// Opens the library of that identifier (-1: none) as the current one.
  void OpenLibrary(int id);

  /// The status-bar texts "Tracks", "Duration", "Selected" and the tag
  /// editor's "(clear)", as translated (index 0..3).
  [[nodiscard]] QString WindowString(int index) const { return FWindowStrings.value(index); }
  [[nodiscard]] const TTagColors& TagColors() const { return FTagColors; }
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

private:
  // INavigationRows
  int RowCount() const override;
  int FirstSelectedRow() const override;
  QString RowFileName(int row) const override;
  void LoadRowEntry(int row) override;
  void SelectOnlyRow(int row) override;

  void CreateMenus();
  void CreateFilterPanel();
  void Initialize();
  void Translate();
  void BuildLibraryMenus();
  void ApplyListColor();
  void ApplyConfiguredStyle();
  void StyleClick(const QString& name);
  void HandleMessage(TMessage& m);
  void ToolExited(const QString& entry);
  void FreeAudio();

  std::unique_ptr<TBaseIni> FBaseIni;
  std::unique_ptr<TProfileStd> FProfile;
  std::unique_ptr<TWinMsgEndpoint> FEndpoint;
  THxPosSave* FPosSave = nullptr;
  TLibraryRows* FRows = nullptr;
  QTreeView* FLV = nullptr;
  TTagsList* FTagsList = nullptr;
  QWidget* FFilterPanel = nullptr;
  QLabel* FStatusText = nullptr;
  QMenu* FStyleMenu = nullptr;
  QMenu* FListMenu = nullptr;
  QList<QMenu*> FLibraryMenus;  // Open, Delete, Import from library, the tool-bar drop-down
  QAction* FDatabaseTools = nullptr;

  TLibraryListItem FCurLibrary{-1, {}};
  QVector<TLibraryListItem> FLibraryList;
  QStringList FWindowStrings;
  TTagColors FTagColors;
  TPrelistenMuteHandlers FMuteHandlers;
  bool FInitDone = false;
  bool FPrelistenMute = false;
  bool FNoCreatePrompt = false;
};

/// The window shown by the program, or null. Main thread.
[[nodiscard]] TLibraryFrm* LibraryFrm();
