#include "frm_progress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <QPointer>
#include <QScopeGuard>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_thread.h"

using namespace Qt::StringLiterals;

QString FormatElapsed(int64_t ms) {
  const int64_t s = std::max<int64_t>(0, ms) / 1000;
  if (s < 3600) return QString::asprintf("%.2d:%.2d", int(s / 60), int(s % 60));
  return QString::asprintf("%d:%.2d:%.2d", int(s / 3600), int(s / 60 % 60), int(s % 60));
}

QString ShortenPath(const QString& path, int maxWidth, const std::function<int(const QString&)>& width) {
  if (width(path) <= maxWidth) return path;
  const QStringList parts = path.split(u'/');
  const QString name = parts.last();
  const QString ellipsis = u"..."_s;
  if (parts.size() > 2) {
    const QString& head = parts.first();  // empty for an absolute path
    for (qsizetype drop = 1; drop <= parts.size() - 2; ++drop) {
      QString candidate = head + u'/' + ellipsis;
      for (qsizetype i = 1 + drop; i < parts.size(); ++i) candidate += u'/' + parts[i];
      if (width(candidate) <= maxWidth) return candidate;
    }
  }
  if (parts.size() > 1) {
    const QString candidate = ellipsis + u'/' + name;
    if (width(candidate) <= maxWidth) return candidate;
  }
  // Even the name alone is too wide: keep its end, which tells files apart.
  for (qsizetype keep = name.size() - 1; keep > 0; --keep) {
    const QString candidate = ellipsis + name.right(keep);
    if (width(candidate) <= maxWidth) return candidate;
  }
  return ellipsis;
}

TProgressFrm::TProgressFrm(QWidget* parentForm) : QDialog(parentForm), FParentForm(parentForm) {
  FStart.start();
  setObjectName(u"ProgressFrm"_s);
  setWindowTitle(u"Progress"_s);
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

  lbTitle = new QLabel(this);
  lbTitle->setObjectName(u"lbTitle"_s);
  QFont bold = lbTitle->font();
  bold.setBold(true);
  lbTitle->setFont(bold);
  lbSubTitle = new QLabel(u"Press ESC to cancel"_s, this);
  lbSubTitle->setObjectName(u"lbSubTitle"_s);
  // The shortened text must not widen the window.
  lbSubTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lbSubTitle->setTextFormat(Qt::PlainText);
  lbTitle->setTextFormat(Qt::PlainText);
  lbElapsed = new QLabel(u"Elapsed:"_s, this);
  lbElapsed->setObjectName(u"lbElapsed"_s);
  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName(u"pbProgress"_s);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbTitle);
  layout->addWidget(lbSubTitle);
  layout->addWidget(pbProgress);
  layout->addWidget(lbElapsed);
  FSubTitle = lbSubTitle->text();
  FElapsedCaption = lbElapsed->text();
  resize(460, 130);
}

TProgressFrm::~TProgressFrm() {
  StopSearch();
  if (FParentForm) FParentForm->setEnabled(true);
}

void TProgressFrm::showEvent(QShowEvent* event) {
  if (!event->spontaneous() && !FTranslated) {
    FTranslated = true;
    SetDefaultFormFont(this);
    QFont bold = lbTitle->font();
    bold.setBold(true);
    lbTitle->setFont(bold);
    // The labels show their captions again so the translation meets them.
    lbElapsed->setText(FElapsedCaption);
    if (!FSubTitleSet) lbSubTitle->setText(FSubTitle);
    try {
      TranslateForm(this, u"Progress.Captions"_s, false);
    } catch (const Exception& e) {
      qWarning("Cratebook: %s", qUtf8Printable(e.Message()));
    }
    // The label's translated caption leads every elapsed-time text.
    FElapsedCaption = lbElapsed->text();
    if (!FSubTitleSet) FSubTitle = lbSubTitle->text();
    ShowSubTitle();
  }
  QDialog::showEvent(event);
}

void TProgressFrm::Start() {
  if (FParentForm) FParentForm->setEnabled(false);
  // A window is not disabled with its parent once enabled on its own.
  setEnabled(true);
  show();
  raise();
  activateWindow();
}

void TProgressFrm::Finish() {
  hide();
  if (FParentForm) FParentForm->setEnabled(true);
}

void TProgressFrm::SetTitle(const QString& text) { lbTitle->setText(text); }

QString TProgressFrm::Title() const { return lbTitle->text(); }

void TProgressFrm::SetSubTitle(const QString& text) {
  FSubTitle = text;
  FSubTitleSet = true;
  ShowSubTitle();
}

QString TProgressFrm::ShownSubTitle() const { return lbSubTitle->text(); }

void TProgressFrm::ShowSubTitle() {
  const QFontMetrics metrics(lbSubTitle->font());
  const int width = std::max(1, lbSubTitle->contentsRect().width());
  lbSubTitle->setText(
      ShortenPath(FSubTitle, width, [&metrics](const QString& s) { return metrics.horizontalAdvance(s); }));
  lbElapsed->setText(FElapsedCaption + u' ' + FormatElapsed(FStart.elapsed()));
}

QString TProgressFrm::ElapsedText() const { return lbElapsed->text(); }

void TProgressFrm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ShowSubTitle();
}

void TProgressFrm::SetMaximum(int maximum) { pbProgress->setMaximum(std::max(0, maximum)); }
void TProgressFrm::SetPosition(int position) { pbProgress->setValue(position); }
int TProgressFrm::Position() const { return pbProgress->value(); }
int TProgressFrm::Maximum() const { return pbProgress->maximum(); }

void TProgressFrm::PostFinished() {
  QMetaObject::invokeMethod(this, &TProgressFrm::HandleFinished, Qt::QueuedConnection);
}

void TProgressFrm::HandleFinished() {
  if (FThread && FOnDone) {
    // The worker queued this as its last act; it ends at once.
    FThread->WaitFor();
    FResult = std::make_unique<TFolderScanResult>(FThread->TakeResult());
    FThread.reset();
  }
  close();
}

void TProgressFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) {
    QDialog::keyPressEvent(event);
    return;
  }
  event->accept();
  if (FThread && !FThread->Finished()) {
    FThread->Terminate();
    return;
  }
  // A scan already stopped leaves nothing to wait for: Esc closes it.
  if (FThread) {
    close();
    return;
  }
  PostFinished();
}

void TProgressFrm::StopSearch() {
  if (!FThread) return;
  // The worker only queues its notices, so this wait always ends.
  FThread->Terminate();
  FThread->WaitFor();
  FThread.reset();
}

void TProgressFrm::done(int result) {
  StopSearch();
  if (FParentForm) FParentForm->setEnabled(true);
  QDialog::done(result);
}

void TProgressFrm::SetSearch(const QString& folder, TFolderScanDone onDone) {
  FOnDone = std::move(onDone);
  TSearchDirThrd::TNotices notices;
  QPointer<TProgressFrm> self(this);
  notices.OnFolder = [self](const QString& f) {
    if (self) self->SetSubTitle(f);
  };
  notices.OnDone = [self] {
    if (!self) return;
    self->SetSubTitle(u"Please wait..."_s);
    self->PostFinished();
  };
  FThread = std::make_unique<TSearchDirThrd>(folder, std::move(notices));
}

void TProgressFrm::RunSearch() {
  if (!FThread) return;
  setWindowModality(Qt::ApplicationModal);
  FThread->Start();
  exec();
  StopSearch();
  if (FResult && FOnDone) {
    std::unique_ptr<TFolderScanResult> result = std::move(FResult);
    FOnDone(std::move(*result));
  }
}

void SearchFolderFiles(QWidget* parent, const QString& title, const QString& folder, TFolderScanDone onDone) {
  TProgressFrm form(parent);
  form.SetTitle(title);
  form.SetSearch(folder, std::move(onDone));
  form.RunSearch();
}

namespace {

/// Sets the flag when the watched window hides: Esc, or its close.
class THideWatch : public QObject {
public:
  explicit THideWatch(std::atomic<bool>* flag) : FFlag(flag) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) FFlag->store(true);
    return QObject::eventFilter(watched, event);
  }

private:
  std::atomic<bool>* FFlag;
};

}  // namespace

// ---- TAnsweringWorker ----

/// The worker's thread, owned by its TAnsweringWorker: runs the steps
/// handed to it until it is terminated.
class TAnsweringWorker::TThread final : public THxThread {
public:
  explicit TThread(const QString& name) : THxThread(true, name) {}
  ~TThread() override { TerminateAndWait(); }

  // Lock guards Step, Finished, Looping and Thrown.
  std::mutex Lock;
  std::condition_variable Wake;                 // a step, or the end, for the worker
  std::condition_variable Done;                 // the step is done, for the main thread
  const std::function<void()>* Step = nullptr;
  bool Finished = false;
  bool Looping = false;                         // the main thread waits in an event loop
  std::exception_ptr Thrown;

  // Main thread only.
  QObject Waker;                                // the loop's quit is queued to it
  QEventLoop* Loop = nullptr;

protected:
  void Execute() override {
    std::unique_lock lock(Lock);
    for (;;) {
      Wake.wait(lock, [this] { return Terminated() || Step; });
      if (!Step) return;
      const std::function<void()>* step = Step;
      lock.unlock();
      // The thread outlives a step: what one throws goes back to its Run.
      std::exception_ptr thrown;
      try {
        (*step)();
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      Step = nullptr;
      Thrown = thrown;
      Finished = true;
      if (Looping) QMetaObject::invokeMethod(&Waker, [this] { if (Loop) Loop->quit(); }, Qt::QueuedConnection);
      Done.notify_all();
    }
  }
  void TerminatedSet() override {
    // Taken so the worker cannot miss the flag between its check and its wait.
    { std::lock_guard lock(Lock); }
    Wake.notify_all();
  }
};

TAnsweringWorker::TAnsweringWorker(const QString& name) : F(std::make_unique<TThread>(name)) { F->Start(); }

TAnsweringWorker::~TAnsweringWorker() = default;

void TAnsweringWorker::Run(const std::function<void()>& step, bool answerAtOnce) {
  // Most steps are over within this; only a longer one pays for the loop.
  constexpr auto kQuickStep = std::chrono::milliseconds(5);
  std::unique_lock lock(F->Lock);
  F->Finished = false;
  F->Thrown = nullptr;
  F->Step = &step;
  F->Wake.notify_all();
  if (answerAtOnce || !F->Done.wait_for(lock, kQuickStep, [this] { return F->Finished; })) {
    QEventLoop loop;
    F->Loop = &loop;
    F->Looping = true;
    lock.unlock();
    loop.exec();
    lock.lock();
    F->Done.wait(lock, [this] { return F->Finished; });
    F->Looping = false;
    F->Loop = nullptr;
  }
  std::exception_ptr thrown = std::exchange(F->Thrown, nullptr);
  lock.unlock();
  // A quit queued for a loop that has ended must not reach the next one.
  QCoreApplication::removePostedEvents(&F->Waker);
  if (thrown) std::rethrow_exception(thrown);
}

void RunWhileAnswering(const std::function<void()>& work, TProgressFrm* progress, std::atomic<bool>* stop) {
  TAnsweringWorker worker(u"AnswerWhileWork"_s);
  THideWatch watch(stop);
  if (progress && stop) {
    if (progress->Cancelled()) stop->store(true);
    progress->installEventFilter(&watch);
  }
  const auto unwatch = qScopeGuard([&] {
    if (progress && stop) progress->removeEventFilter(&watch);
  });
  worker.Run(work, true);
}
