#pragma once

// "Convert additional info": moves the per-track information of the
// selected tracks from one storage kind to another with a TConvertThread.
// Modal, main thread: while the thread runs the storage of the whole
// process is switched, so nothing else of the window may start.

#include <QDialog>
#include <QStringList>
#include <memory>

#include "thrd_maintenance.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

class TConvertAddInfoFrm : public QDialog {
  Q_OBJECT
public:
  explicit TConvertAddInfoFrm(QStringList tracks, QWidget* parent = nullptr);
  ~TConvertAddInfoFrm() override;

  void StartClick();
  /// Tells the thread to stop and waits for it; the dialog is idle again.
  void StopClick();
  /// One tick of the 300 ms timer; tests call it directly.
  void TimerTick();
  [[nodiscard]] bool Running() const { return FThread != nullptr; }
  [[nodiscard]] QListWidget* FromList() const { return lbFrom; }
  [[nodiscard]] QListWidget* ToList() const { return lbTo; }
  /// Test seam: the thread before it starts.
  void SetThreadHookForTest(std::function<void(TConvertThread&)> hook) { FThreadHook = std::move(hook); }

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void SetIdle();

  const QStringList FTracks;
  QListWidget* lbFrom = nullptr;
  QListWidget* lbTo = nullptr;
  QLabel* lbProgress = nullptr;
  QPushButton* btStart = nullptr;
  QPushButton* btStop = nullptr;
  QPushButton* btClose = nullptr;
  QTimer* FTimer = nullptr;
  std::unique_ptr<TConvertThread> FThread;
  TConvertProgress FProgress;
  std::function<void(TConvertThread&)> FThreadHook;
};

/// The storage kinds in list order, aiAPE .. aiFileSubdir, with their
/// captions from the shared language file ("Settings.Other", ai0..ai4).
[[nodiscard]] QStringList StorageKindCaptions();

/// Opens the dialog modally for the files of the selected rows.
void ShowConvertAddInfoDialog(QWidget* parent, const QStringList& tracks);
