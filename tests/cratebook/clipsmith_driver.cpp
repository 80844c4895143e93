// Preloaded (LD_PRELOAD) into the real track editor by the end-to-end test,
// it plays the user: once the window shows its file it writes the file-name
// field to CLIPSMITH_DRIVER_REPORT, types CLIPSMITH_DRIVER_TITLE over the
// title and presses OK. A process still running after a minute ends with 3,
// so a box nobody answers never outlives the test.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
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
  ok->click();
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
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
      if (Step()) timer->stop();
    });
    timer->start(kPollMs);
  }, Qt::QueuedConnection);
}

Q_COREAPP_STARTUP_FUNCTION(Start)

}  // namespace clipsmith_driver
