/*
 * Installs the widget hooks behind the shell functions. File operations report through a
 * TQtFileProgress built on a TProgressBox. Folders open through the desktop's URL handler. Help
 * pages all go to one shared QTextBrowser.
 */
#include "platform/widgets/qt_shell.h"

#include <QDesktopServices>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>
#include <cstdint>

#include "platform/file_operation.h"
#include "platform/help_viewer.h"
#include "platform/show_in_folder.h"
#include "platform/widgets/qt_progress.h"

namespace {

/// QProgressDialog counts in int; bytes are scaled to kilobytes for it.
class TQtFileProgress final : public IFileProgress {
public:
  TQtFileProgress(const QString& title, QWidget* owner) : FDialog(owner) {
    FDialog.setWindowTitle(title);
    FDialog.setLabelText(title);
    // Window-modal, so setValue runs the event loop; with auto close and reset off, the box stays
    // at its last value until this object is destroyed, and it appears only after 500 ms.
    FDialog.setWindowModality(Qt::WindowModal);
    FDialog.setAutoClose(false);
    FDialog.setAutoReset(false);
    FDialog.setMinimumDuration(500);
  }
  void SetTotal(int64_t totalBytes) override { FDialog.setRange(0, ToUnits(totalBytes)); }
  bool SetDone(int64_t doneBytes) override {
    FDialog.setValue(ToUnits(doneBytes));  // modal: keeps the events turning
    return !FDialog.wasCanceled();
  }

private:
  // Total and done use the same scale, so their ratio holds: 5,368,709,120 bytes become 5,242,880
  // units, and anything past INT32_MAX kilobytes is clamped to fit int.
  static int ToUnits(int64_t bytes) { return int(std::min<int64_t>(bytes / 1024, INT32_MAX)); }
  TProgressBox FDialog;
};

// The QPointer goes null when WA_DeleteOnClose deletes the closed window, so the next page builds
// a new one.
QPointer<QTextBrowser> gHelpWindow;

void ShowHelpWindow(const QUrl& page) {
  if (!gHelpWindow) {
    gHelpWindow = new QTextBrowser;  // no owner: it belongs to the desktop
    gHelpWindow->setObjectName(QStringLiteral("HelpBrowser"));
    gHelpWindow->setAttribute(Qt::WA_DeleteOnClose);
    gHelpWindow->setOpenExternalLinks(true);
    gHelpWindow->resize(800, 600);
  }
  gHelpWindow->setSource(page);
  // Read after setSource so the title is the new page's.
  gHelpWindow->setWindowTitle(gHelpWindow->documentTitle());
  gHelpWindow->show();
  gHelpWindow->raise();
  gHelpWindow->activateWindow();
}

}  // namespace

void InstallQtShellHandlers() {
  SetFileProgressFactory([](const QString& title, QObject* owner) -> std::unique_ptr<IFileProgress> {
    return std::make_unique<TQtFileProgress>(title, qobject_cast<QWidget*>(owner));
  });
  SetOpenFolderHandler([](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
  SetHelpPageHandler(ShowHelpWindow);
}
