// Preloaded (LD_PRELOAD) into the real track editor by the end-to-end tests,
// it plays the user: once the window shows its file it writes the file-name
// field to CLIPSMITH_DRIVER_REPORT, types CLIPSMITH_DRIVER_TITLE over the
// title and presses OK; when the window stays open after that, Cancel. With
// CLIPSMITH_DRIVER_BOXES set, it answers every message box with its default
// button and adds "caption: text" lines for them to that file. A process
// still running after a minute ends with 3, so a box nobody answers never
// outlives the test.
#include <QApplication>
#include <QKeyEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace clipsmith_driver {

constexpr int kPollMs = 50;
constexpr auto kGiveUp = std::chrono::seconds(60);

QWidget* EditorWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("Form2") && w->isVisible()) return w;
  return nullptr;
}

void Report(const QString& text) {
  QSaveFile out(qEnvironmentVariable("CLIPSMITH_DRIVER_REPORT"));
  if (!out.open(QIODevice::WriteOnly)) return;
  out.write(text.toUtf8());
  (void)out.commit();
}

bool gOkDone = false;  // OK was pressed and its save has returned

/// Answers a message box on show; true when there was one.
bool AnswerBox() {
  const QString boxes = qEnvironmentVariable("CLIPSMITH_DRIVER_BOXES");
  if (boxes.isEmpty()) return false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !box->isVisible()) continue;
    QFile out(boxes);
    if (out.open(QIODevice::Append)) out.write((box->windowTitle() + QStringLiteral(": ") + box->text() + u'\n').toUtf8());
    out.close();
    if (QAbstractButton* answer = box->defaultButton() ? box->defaultButton() : box->buttons().value(0))
      answer->click();
    return true;
  }
  return false;
}

/// One look at the window; true once OK was pressed.
bool Step() {
  QWidget* form = EditorWindow();
  auto* file = form ? form->findChild<QLineEdit*>(QStringLiteral("edFileName")) : nullptr;
  auto* title = form ? form->findChild<QLineEdit*>(QStringLiteral("Edit1")) : nullptr;
  auto* ok = form ? form->findChild<QPushButton*>(QStringLiteral("Button2")) : nullptr;
  if (!file || !title || !ok || file->text().isEmpty()) return false;
  Report(file->text());
  title->selectAll();
  // Typed, as a user would: only typing counts as a tag edit.
  for (const QChar c : qEnvironmentVariable("CLIPSMITH_DRIVER_TITLE")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(title, &press);
  }
  // Queued: a box the save shows runs its own loop, and this poll's timer
  // does not fire again inside its own slot.
  QMetaObject::invokeMethod(ok, [ok] {
    ok->click();
    gOkDone = true;
  }, Qt::QueuedConnection);
  return true;
}

void Start() {
  std::thread([] {
    std::this_thread::sleep_for(kGiveUp);
    _exit(3);
  }).detach();
  // The application is still being built here: the polling starts with its loop.
  QMetaObject::invokeMethod(qApp, [] {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [] {
      static bool okPressed = false;
      if (AnswerBox()) return;
      if (!okPressed) {
        okPressed = Step();
      } else if (QWidget* form = gOkDone ? EditorWindow() : nullptr) {
        // OK did not close the window: the save was refused.
        if (auto* cancel = form->findChild<QPushButton*>(QStringLiteral("Button3"))) cancel->click();
      }
    });
    timer->start(kPollMs);
  }, Qt::QueuedConnection);
}

Q_COREAPP_STARTUP_FUNCTION(Start)

}  // namespace clipsmith_driver
