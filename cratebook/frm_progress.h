#pragma once

// The progress window of Cratebook's long operations (adding tracks, the
// track operations of the list) and of the folder scan of Add folder. A
// small tool window on the main thread; Esc stops the work.

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "thrd_addfolder.h"

class QLabel;
class QProgressBar;

/// Receives what a folder scan found; the result is the callback's.
using TFolderScanDone = std::function<void(TFolderScanResult&& result)>;

/// The progress window. A loop uses it as: construct, Start, then per step
/// the setters and a check of Cancelled() after processing pending events,
/// then Finish; the owner frees it. The folder scan form is made and run by
/// SearchFolderFiles.
class TProgressFrm : public QDialog {
  Q_OBJECT
public:
  /// parentForm is disabled from Start until Finish (and owns the window
  /// only as Qt's parent; the caller frees it).
  explicit TProgressFrm(QWidget* parentForm);
  ~TProgressFrm() override;
  TProgressFrm(const TProgressFrm&) = delete;
  TProgressFrm& operator=(const TProgressFrm&) = delete;

  /// Shows the window modeless and disables the parent form.
  void Start();
  /// Hides the window and enables the parent form.
  void Finish();
  void SetTitle(const QString& text);
  /// Shows text shortened to the label's width (folder names become "...")
  /// and refreshes the elapsed time.
  void SetSubTitle(const QString& text);
  void SetMaximum(int maximum);
  void SetPosition(int position);
  /// The "finished" notice: hands a scan's result on and closes, or, with
  /// no scan, only hides the window. Queued, as a posted message is.
  void PostFinished();

  /// Esc was pressed, or the window was closed: the loop stops.
  [[nodiscard]] bool Cancelled() const { return isHidden(); }
  [[nodiscard]] QString Title() const;
  /// The sub-title as given, and as shown.
  [[nodiscard]] const QString& SubTitle() const { return FSubTitle; }
  [[nodiscard]] QString ShownSubTitle() const;
  [[nodiscard]] QString ElapsedText() const;
  [[nodiscard]] int Position() const;
  [[nodiscard]] int Maximum() const;

  // ---- the folder scan ----

  /// Makes this the scan window of folder: the thread is created, started
  /// by RunSearch.
  void SetSearch(const QString& folder, TFolderScanDone onDone);
  /// Starts the scan and shows the window modally; returns when it closed.
  /// The completion runs after the window closed, when the scan finished.
  void RunSearch();
  [[nodiscard]] TSearchDirThrd* SearchThread() const { return FThread.get(); }

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void HandleFinished();
  void ShowSubTitle();
  void StopSearch();

  QLabel* lbTitle = nullptr;
  QLabel* lbSubTitle = nullptr;
  QLabel* lbElapsed = nullptr;
  QProgressBar* pbProgress = nullptr;

  QWidget* FParentForm;
  QElapsedTimer FStart;       // since creation
  QString FElapsedCaption;    // "Elapsed:" as translated
  QString FSubTitle;
  bool FSubTitleSet = false;  // a sub-title was given: the translated one is not shown
  bool FTranslated = false;

  // The folder scan.
  std::unique_ptr<TSearchDirThrd> FThread;
  TFolderScanDone FOnDone;
  std::unique_ptr<TFolderScanResult> FResult;  // owned until the completion takes it
};

/// Scans folder with a modal scan window titled title, then hands what it
/// found to onDone (after the window closed; not when Esc stopped the scan).
void SearchFolderFiles(QWidget* parent, const QString& title, const QString& folder, TFolderScanDone onDone);

/// Runs work on a thread of its own while the calling (main) thread's
/// events go on, so windows repaint and a progress window takes its Esc
/// while long work runs; returns when work is done and rethrows what it
/// threw. work must not touch widgets. With progress and stop, stop is set
/// the moment the progress window is cancelled (hidden); work looks at it.
void RunWhileAnswering(const std::function<void()>& work, TProgressFrm* progress = nullptr,
                       std::atomic<bool>* stop = nullptr);

/// A worker for a loop of short steps on the main thread that must still
/// answer when one step takes long: Run hands the step over and waits a few
/// milliseconds for it; a step that takes longer runs on while this
/// thread's events go on (repaint, Esc). Between steps the main thread
/// holds nothing the worker needs, so its own database calls get through.
/// Made, used and destroyed on the main thread; the step runs on a THxThread
/// named name and must not touch widgets.
class TAnsweringWorker {
public:
  explicit TAnsweringWorker(const QString& name = QStringLiteral("AnsweringWorker"));
  ~TAnsweringWorker();
  TAnsweringWorker(const TAnsweringWorker&) = delete;
  TAnsweringWorker& operator=(const TAnsweringWorker&) = delete;

  /// Runs step on the worker and returns when it is done; rethrows what it
  /// threw. answerAtOnce lets this thread's events go on from the start,
  /// those already pending included, however short the step.
  void Run(const std::function<void()>& step, bool answerAtOnce = false);

private:
  class TThread;
  std::unique_ptr<TThread> F;
};

/// path shortened as the platform shortens file names for a width: folder
/// names after the first part replaced one by one with "...", then the
/// folders dropped altogether, then the name cut from the left. width() of
/// a text gives its width in pixels.
[[nodiscard]] QString ShortenPath(const QString& path, int maxWidth, const std::function<int(const QString&)>& width);

/// The elapsed time as "%.2d:%.2d", from one hour "%d:%.2d:%.2d".
[[nodiscard]] QString FormatElapsed(int64_t ms);
