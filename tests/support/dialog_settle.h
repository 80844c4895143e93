#pragma once

// Waits until a file dialog has listed its folder: the model takes in a
// folder's entries (hidden ones too) in one pass on this thread, asking its
// icon provider for each, so once every shown row has its type the dialog
// has done what it does to the files; then the views paint once.
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileSystemModel>

/// False when no typed row showed up within timeoutMs: give the folder a
/// subfolder, which every kind of dialog shows.
inline bool SettleFileDialog(QFileDialog& dialog, int timeoutMs = 15000) {
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (!model) return false;
  const QString folder = dialog.directory().absolutePath();
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QModelIndex root = model->index(folder);
    const int rows = model->rowCount(root);
    int typed = 0;
    for (int r = 0; r < rows; ++r)
      if (!model->type(model->index(r, 0, root)).isEmpty()) ++typed;
    if (rows > 0 && typed == rows) break;
    if (deadline.hasExpired()) return false;
  }
  (void)dialog.grab();
  for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>()) (void)view->grab();
  QCoreApplication::processEvents();
  return true;
}
