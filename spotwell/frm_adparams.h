#pragma once

// TAdParamsFrm, "Ad Properties": one ad with its files. The ad is changed
// in place on OK only. Modal; main thread.

#include <QStringList>
#include <functional>

#include "foundation/BaseType.h"
#include "foundation/com_settings.h"
#include "foundation/hx_datetime.h"
#include "foundation/widgets/hx_formutils.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class TAdTrackPar;
class TSpotwellIni;

/// The priority entry that shows priority: the index itself with the
/// extended range, else priority div 10; clamped to the list, so 90-98
/// under 9 levels shows the last entry.
[[nodiscard]] int PriorityEntryOf(int priority, bool extended);

class TAdParamsFrm : public TFormEx, public IPrelistenTrackEnum {
  Q_OBJECT
public:
  /// groups: the ads list's groups, any order. today: the date a date field
  /// shows while the ad has none (host time zone).
  TAdParamsFrm(TAdTrackPar& ad, const QStringList& groups, const TSpotwellIni& settings, TDateTime today,
               QWidget* parent = nullptr);
  /// Closes a prelisten window that still steps through this list.
  ~TAdParamsFrm() override;

  /// Appends the playable files among paths; a folder adds the playable
  /// files of it and all its subfolders (unreadable ones are skipped).
  void AddDroppedFiles(const QStringList& paths);
  /// The lines of the file list.
  [[nodiscard]] QStringList Files() const;

  int PrelistenGetInitialIndex() override;
  QString PrelistenGetNextTrack(int& index, bool up) override;

  /// What the dialog asks the desktop; tests replace them.
  std::function<QStringList(QWidget* parent, const QString& filter)> OpenFiles;  // empty: cancelled
  std::function<int(const QString& path)> Trash;                  // 0 or an errno value
  std::function<bool(QString& name, const QString& prompt)> AskGroupName;  // false: cancelled
  std::function<void(const QString& path, IPrelistenTrackEnum* tracks)> Prelisten;

  QLineEdit* edName;
  QComboBox* cbType;
  QComboBox* cbPriority;
  QCheckBox* chActive;
  QCheckBox* chStart;
  QDateEdit* dtStart;
  QComboBox* cbHStart;
  QCheckBox* chEnd;
  QDateEdit* dtEnd;
  QComboBox* cbHEnd;
  QComboBox* cbGroup;
  QPlainTextEdit* mComment;
  QComboBox* edBgColor;
  QPushButton* btColorRst;
  QListWidget* lTracks;
  QPushButton* btAddTrack;
  QPushButton* btRemoveTrack;
  QMenu* pmTracks;

  void AddTrackClick();
  void RemoveTrackClick();
  void DeleteFromDiskClick();
  void OpenInFolderClick();
  void PrelistenClick();

  /// OK: writes every field into the ad.
  void accept() override;

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void AppendFiles(const QStringList& files);
  void GroupChosen(int index);
  void SelectColor(TColor color);
  void ColorChosen(int index);
  void UpdateEnabled();

  TAdTrackPar& A;                 // not owned
  const bool FExtended;           // 99 priority levels
  int FShownPriority = -1;        // the entry shown at opening
  bool FPriorityClamped = false;  // the stored priority has no entry of its own
  int FPrevGroup = 0;             // the group entry before "..." was chosen
  int FPrevColor = 0;             // the colour entry before "Custom..." was chosen
  QString FTempGroup;             // the new group's name being entered
  bool FPrelistening = false;     // a prelisten window may step through lTracks
  QLabel* str4;
};

/// Shows the ad dialog for ad with the group list (sorted here without
/// regard to case); the dialog's modal result, 0 for a missing ad.
int ShowAdDialog(TAdTrackPar* ad, const QStringList& groups, QWidget* owner = nullptr);

/// Makes the ad dialog the ad list's opener for "Add..." and "Edit".
void InstallAdDialog();
