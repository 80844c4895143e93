#pragma once

// "Check music tracks": the dialog that checks every track of the library
// list with TValidateThread workers and lists the problem files, which the
// user can then remove from the library, delete, move or copy. Modal, main
// thread. The library window refreshes its list afterwards.

#include <QDialog>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/BaseType.h"
#include "thrd_validate.h"

class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;

class TValidateFrm : public QDialog {
  Q_OBJECT
public:
  /// The picker the move and copy ask with; true and the folder on OK.
  using TFolderPicker = std::function<bool(QString& folder)>;

  /// tracks: the rows of the library list in list order; libraryId: the
  /// open library, from which the actions remove tracks.
  TValidateFrm(QVector<TLibraryTrack> tracks, int libraryId, QWidget* parent = nullptr);
  ~TValidateFrm() override;

  void StartClick();
  /// Ends the run: every worker is told to stop and waited for; rows still
  /// on their way from it are dropped.
  void StopClick();
  void DeleteFromLibraryClick();
  void DeleteFromDiskClick();
  void MoveToClick();
  void CopyToClick();
  /// The first selected row's check inverted, given to every selected row.
  void ToggleChecks();
  void OpenFileLocationClick();
  void ClipsmithClick();

  [[nodiscard]] bool Running() const { return !ValidateThreads().Empty(); }
  [[nodiscard]] QTreeWidget* List() const { return LV; }
  /// The tracks of the library list that no action has taken away.
  [[nodiscard]] const QVector<TLibraryTrack>& Tracks() const { return FTracks; }
  void SetFolderPicker(TFolderPicker picker) { FFolderPicker = std::move(picker); }
  /// One tick of the 250 ms timer; tests call it directly.
  void TimerTick();

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  enum TAction : int { vaLibrary, vaDisk, vaMove, vaCopy };
  void Translate();
  void FreeThreads();
  void SetIdle();
  void AddProblem(int generation, const QString& fileName, const QString& problem);
  void ProcessChecked(TAction action);

  QVector<TLibraryTrack> FTracks;
  const int FLibraryId;
  TValidateTexts FTexts;
  QStringList FColumnCaptions;
  TFolderPicker FFolderPicker;

  QTreeWidget* LV = nullptr;
  QPushButton* btStart = nullptr;
  QPushButton* btStop = nullptr;
  QPushButton* btClose = nullptr;
  QPushButton* btDeleteFromLibrary = nullptr;
  QPushButton* btDeleteFromDisk = nullptr;
  QPushButton* btMoveTo = nullptr;
  QPushButton* btCopyTo = nullptr;
  QLabel* lbCount = nullptr;
  QLabel* lbStatus = nullptr;
  QMenu* pmList = nullptr;
  QTimer* FTimer = nullptr;

  std::shared_ptr<TValidateProgress> FProgress;
  int FGeneration = 0;  // rows of an earlier run carry an older number
};

/// Opens the dialog modally for the library list's rows; returns when it
/// closes (the caller then reloads its list).
void ShowValidateDialog(QWidget* parent, const QVector<TLibraryTrack>& tracks, int libraryId);
