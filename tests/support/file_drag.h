#pragma once

// A file manager's drag of files onto a widget, as Qt delivers a drag from
// another program: enter, move and drop sent to the widget under the mouse,
// which hands them on to the first parent that takes drops. Then the source
// does what the answer tells it: after a move it deletes its originals.
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QWidget>

struct TFileDragResult {
  bool Accepted = false;
  Qt::DropAction Action = Qt::IgnoreAction;  // the action the drop was answered with
  Qt::DropAction Proposed = Qt::IgnoreAction;
};

/// What a file manager may offer, with the one answer a drop of files may
/// get: a copy where offered, else a link; a move only is refused.
struct TFileDragCase {
  const char* Name;
  Qt::DropActions Offered;
  Qt::DropAction Answer;  // IgnoreAction: refused
};
inline constexpr TFileDragCase kFileDragCases[] = {
    {"copy, move or link", Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction},
    {"move or link", Qt::MoveAction | Qt::LinkAction, Qt::LinkAction},
    {"move only", Qt::MoveAction, Qt::IgnoreAction},
};

/// Drags files onto target offering offered; holding Shift proposes a move
/// wherever the source offers one.
inline TFileDragResult DragFilesFromAFileManager(QWidget* target, const QStringList& files,
                                                 Qt::DropActions offered) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& f : files) urls << QUrl::fromLocalFile(f);
  data.setUrls(urls);
  const QPointF at = QRectF(target->rect()).center();
  TFileDragResult result;
  QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  result.Proposed = enter.proposedAction();
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return result;
  QDragMoveEvent move(at.toPoint(), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  // The platform carries the last answer into the next move.
  move.setDropAction(enter.dropAction());
  move.accept();
  QCoreApplication::sendEvent(target, &move);
  if (!move.isAccepted()) return result;
  QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  QCoreApplication::sendEvent(target, &drop);
  result.Accepted = drop.isAccepted();
  result.Action = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
  if (result.Action == Qt::MoveAction)
    for (const QString& f : files) QFile::remove(f);
  return result;
}
