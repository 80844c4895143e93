#pragma once

// The repeat-protection test window: a folder, the two repeat windows and a
// number of picks; the report of a run in its memo.

#include "foundation/widgets/hx_formutils.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class TBaseIni;
class THxEdit;

/// Main thread only. Closing is refused while a test runs.
class TRepeatTestFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TRepeatTestFrm(TBaseIni& ini, QWidget* parent = nullptr);

  /// The "Test" button: runs a whole test, serving events while it runs.
  void RunTest();
  /// The "Stop" button.
  void StopTest();
  [[nodiscard]] bool Running() const { return FRunning; }

  /// The interval presets of the windows' menus, in minutes.
  static const QList<int>& PresetMinutes();

  THxEdit* edFolder;
  QToolButton* btFolder;
  QSpinBox* udArtist;
  QToolButton* btArtistPresets;
  QMenu* mnuArtistPresets;
  QLabel* lbArtistDuration;
  QSpinBox* udTrack;
  QToolButton* btTrackPresets;
  QMenu* mnuTrackPresets;
  QLabel* lbTrackDuration;
  QSpinBox* udCount;
  QPlainTextEdit* mmResults;
  QLabel* lbProgress;
  QPushButton* btTest;
  QPushButton* btStop;
  QPushButton* btClose;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

private:
  void SetRunning(bool running);
  QToolButton* PresetButton(QSpinBox* target, const char* name, QMenu*& menu);

  TBaseIni& FIni;
  bool FRunning = false;
  bool FShown = false;
};
