#pragma once

// The "Process Tracks" dialog: the five analyses on five pages, a check
// list of those to run, the choice of all or selected tracks, and "Start
// all", which runs the checked analyses one after the other. Modal, on
// the main thread; opened from the library window.
//
// States: idle, or sequencing (Item() names the analysis running, 0..4).

#include <functional>

#include "foundation/widgets/hx_formutils.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;
class TBaseIni;
class TProcessFr;
class TProfile;

/// Fills files with the file names of the library list's rows, in list
/// order: the selected rows only with selectedOnly. The library window
/// also drops the rows' loaded entries, so they show the new values later.
using TBatchTracksCallback = std::function<void(QStringList& files, bool selectedOnly)>;
/// Runs when a run over files has ended or was stopped: "Start all" once
/// its sequence is over, a frame's own Start once that frame is. The
/// library window reads the list anew, as Refresh does.
using TBatchRunEndedCallback = std::function<void(const QStringList& files)>;

class TBatchFrm : public TFormEx {
  Q_OBJECT
public:
  static constexpr int kAnalysisCount = 5;

  /// ini: the library window's settings, read at show and written at close;
  /// profile: the profile in effect (may be null).
  TBatchFrm(TBaseIni& ini, const TProfile* profile, TBatchTracksCallback tracksCb, QWidget* parent = nullptr,
            TBatchRunEndedCallback runEndedCb = {});
  ~TBatchFrm() override;

  [[nodiscard]] TProcessFr* Frame(int index) const { return FFrames[index]; }
  [[nodiscard]] int Item() const noexcept { return FItem; }
  [[nodiscard]] const QStringList& Tracks() const { return FTracks; }
  [[nodiscard]] bool Checked(int index) const;

  /// Fills the file list anew from the callback and hands it to the frames.
  void CollectFiles();
  void StartAllClick();
  void StopClick();
  void CloseClick();
  void HelpClick();
  /// One tick of the sequencing timer.
  void SequenceTimer();

  QListWidget* clbItems;
  QComboBox* cbTracks;
  QLabel* lbAllTracks;       // hidden: the combo's first text, translated
  QLabel* lbSelectedTracks;  // hidden: its second
  QTabWidget* PageControl;
  QPushButton* btStartAll;
  QPushButton* btStop;
  QPushButton* btClose;
  QPushButton* btHelp;
  QTimer* tmSequence;

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void Prepare();
  void SetIdle();
  void StartItem(int index);

  TBaseIni& FIni;
  const TProfile* FProfile;
  TBatchTracksCallback FTracksCb;
  TBatchRunEndedCallback FRunEndedCb;
  TProcessFr* FFrames[kAnalysisCount];
  QStringList FTracks;  // shared by the five frames
  int FItem = -1;       // the analysis running, -1 none
  bool FInTimer = false;
  bool FPrepared = false;
  bool FClosed = false;
};

/// Opens the dialog modally over parent.
void ShowBatchDialog(QWidget* parent, TBaseIni& ini, const TProfile* profile, TBatchTracksCallback tracksCb,
                     TBatchRunEndedCallback runEndedCb = {});
