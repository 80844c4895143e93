#pragma once

// The frame base of the batch analyses: the Start and Stop buttons, the
// status line polled once a second, the error list and its viewer. A
// derived frame adds its options and its thread factory. Main thread.
//
// States: idle, running (threads alive, poll timer on), done (Done(), the
// completion text shown) or stopped. Order: the dialog sets the tracks and
// silent mode, Initialize, then any number of runs, then Finish. One frame
// of the process runs at a time: the progress counters are the process's,
// so while one runs every frame's Start is disabled.

#include <QStringList>

#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formutils.h"
#include "thrd_process.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class TBaseIni;
class TProfile;

class TProcessFr : public TFrameBase {
  Q_OBJECT
public:
  /// name: the frame's component name.
  TProcessFr(const QString& name, QWidget* parent = nullptr);
  ~TProcessFr() override;

  /// The translated title (tab and check-list caption).
  [[nodiscard]] virtual QString Title() const = 0;
  /// Translates the frame and loads its options from ini; profile gives
  /// the music mix time (may be null).
  virtual void Initialize(TBaseIni& ini, const TProfile* profile) = 0;
  /// Stores its options into ini and stops its threads.
  virtual void Finish(TBaseIni& ini) = 0;

  /// The file list of the runs: the dialog's, shared by all frames.
  void SetTracks(const QStringList* tracks) { FTracks = tracks; }
  /// With silent, the completion text goes to the status line, not a box.
  void SetSilent(bool silent) { FSilent = silent; }
  [[nodiscard]] bool Done() const noexcept { return FDone; }
  [[nodiscard]] const QVector<TErrorItem>& Errors() const { return FRun.Errors(); }
  /// Started and neither done nor stopped.
  [[nodiscard]] bool Running() const;
  /// Some frame of the process is running.
  [[nodiscard]] static bool AnyRunning();

  /// Done cleared, status emptied, "View errors" hidden.
  void Reset();
  /// "Start": the derived frame's own checks, then FrameStart.
  virtual void StartClick() = 0;
  /// "Stop": the threads go to the background terminator; no completion
  /// text follows.
  void StopClick();
  /// One tick of the poll timer: the progress, and at the end the
  /// completion text.
  void PollTimer();
  /// Shows the error log window (modal).
  void ViewErrorsClick();

  QLabel* lbDescription;
  QPushButton* btStart;
  QPushButton* btStop;
  QPushButton* btViewErrors;
  QLabel* lbStatus;
  QTimer* tmPoll;

signals:
  /// A run ended: all its files were processed, or it was stopped.
  void RunEnded();

protected:
  /// Stops a run still going, then runs factory's threads over the tracks.
  void FrameStart(const TBatchRun::TFactory& factory);
  /// A run declined in its confirmation counts as done, so a sequence
  /// of analyses goes on.
  void SetDone() { FDone = true; }
  /// Where a derived frame puts its options, above the buttons.
  QVBoxLayout* OptionsLayout() const { return FOptions; }

private:
  /// Enables every frame's Start exactly when no frame runs.
  static void UpdateStartButtons();

  TBatchRun FRun;
  const QStringList* FTracks = nullptr;  // the dialog's; null: no files
  QVBoxLayout* FOptions;
  bool FDone = false;
  bool FSilent = false;
};

/// The error log window "Error Log": each failed file's name, its error
/// and an empty line.
class TErrorLogFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TErrorLogFrm(const QVector<TErrorItem>& errors, QWidget* parent = nullptr);

  /// The text shown for errors.
  [[nodiscard]] static QString LogText(const QVector<TErrorItem>& errors);

  QPlainTextEdit* Memo;
};
