#pragma once

// "Remove entries for non-existent tracks" and "Tags cleanup...": one
// dialog that runs a cleanup thread of its type for the open library and
// shows its progress. Modal, main thread; the library window refreshes its
// list afterwards.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TCleanupThread;

/// FCleanupType values.
enum TCleanupType : int {
  ctMissingEntries = 0,  // entries of files that no longer exist
  ctUnknownTags = 1,     // tags that are not in the user's tag list
};

class TCleanupFrm : public QDialog {
  Q_OBJECT
public:
  TCleanupFrm(int libraryId, TCleanupType cleanupType, QWidget* parent = nullptr);
  ~TCleanupFrm() override;

  void StartClick();
  /// Stops the timer and hands the thread to the background terminator.
  void StopClick();
  /// One tick of the 200 ms timer; tests call it directly.
  void TimerTick();
  [[nodiscard]] bool Running() const { return FThread != nullptr; }

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  const int FLibraryId;
  const TCleanupType FCleanupType;

  QLabel* lbDescription = nullptr;
  QLabel* lbProgress = nullptr;
  QProgressBar* pbProgress = nullptr;
  QPushButton* btStart = nullptr;
  QPushButton* btStop = nullptr;
  QPushButton* btClose = nullptr;
  QTimer* FTimer = nullptr;
  TCleanupThread* FThread = nullptr;  // owned until handed to the terminator
};

/// Opens the dialog modally; returns when it closes.
void ShowCleanupDialog(QWidget* parent, int libraryId, TCleanupType cleanupType);
