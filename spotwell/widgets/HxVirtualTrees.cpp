/*
 * Carries out the drag behaviour the header describes, through two timers and shared drag state.
 * An internal drag starts in mousePressEvent, which asks OnIntDragAllow, checks the view state and
 * records the pressed row. Each move onto another row then goes through IntDragMove to
 * OnIntDragging and OnIntDragDone. On release, OnIntDragEnd fires only if some row change
 * happened. StopIntDrag clears that state and stops the internal-drag timer; it runs on release,
 * on leaving the viewport and after a handler throws. The second timer serves drag-and-drop:
 * dragMoveEvent records the position and starts it, and dragLeaveEvent and dropEvent stop it.
 */
#include "HxVirtualTrees.h"

#include <QDragMoveEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/hx_formutils.h"

namespace {

// How often a drag-and-drop over the tree scrolls a line while it rests in
// the top or bottom margin, ms.
constexpr int kDragScrollIntervalMs = 50;

}  // namespace

THxVirtualTree::THxVirtualTree(QWidget* parent)
    : QTreeView(parent), FIntDragTimer(new QTimer(this)), FDragScrollTimer(new QTimer(this)) {
  FIntDragTimer->setInterval(100);
  // The tick reads FLastMousePos, which press and move keep current, so scrolling goes on while
  // the mouse rests in a zone without sending move events.
  connect(FIntDragTimer, &QTimer::timeout, this, [this] { IntDragScrollTick(FLastMousePos); });
  // Qt's own drag scrolling also moves sideways near the left and right
  // edges; this tree does its own, up and down only.
  setAutoScroll(false);
  FDragScrollTimer->setInterval(kDragScrollIntervalMs);
  connect(FDragScrollTimer, &QTimer::timeout, this, &THxVirtualTree::DragScrollTick);
}

int THxVirtualTree::IntDragAutoScrollInterval() const { return FIntDragTimer->interval(); }

void THxVirtualTree::SetIntDragAutoScrollInterval(int ms) { FIntDragTimer->setInterval(ms); }

bool THxVirtualTree::IntDragScrollTimerActive() const { return FIntDragTimer->isActive(); }

int THxVirtualTree::IntDragScrollZone(int clientHeight) {
  // Worked numbers before DPI scaling: a 400-pixel client gives 50, a 200-pixel one 200/4 = 50,
  // and a 100-pixel one 25; 203/4 is also 50, so the two branches meet at the limit.
  return ScaleDPI(clientHeight > 203 ? 50 : clientHeight / 4);
}

void THxVirtualTree::IntDragScrollTick(const QPoint& pos) {
  const QWidget* client = viewport();
  // Only the sideways bounds stop a tick; positions above or below the client still scroll,
  // because they fall below the top zone or past the bottom one.
  if (pos.x() < 0 || pos.x() > client->width()) return;
  const int zone = IntDragScrollZone(client->height());
  if (pos.y() < zone)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  else if (pos.y() > client->height() - zone)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

// Example with viewport height 300 and margin 16: y = 10 gives -1, y = 290 gives 1, y = 150 gives
// 0; pos.x() is never read.
int THxVirtualTree::DragScrollStep(const QSize& viewport, const QPoint& pos, int margin) {
  if (pos.y() < margin) return -1;
  if (pos.y() > viewport.height() - margin) return 1;
  return 0;
}

void THxVirtualTree::mousePressEvent(QMouseEvent* event) {
  QTreeView::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  FLastMousePos = pos;
  const QModelIndex hit = indexAt(pos);
  const Qt::KeyboardModifiers mods = event->modifiers();
  // This runs after the base handler has already handled the press; selectionCommand keeps Qt from
  // clearing the selection on an Alt click.
  if (!(mods & (Qt::AltModifier | Qt::ControlModifier)) && !hit.isValid()) clearSelection();
  if (!InternalDrag) return;
  bool allow = false;
  // allow starts false, so the drag starts only if a handler sets it.
  if (OnIntDragAllow) OnIntDragAllow(this, allow);
  // Editing, a drag-and-drop, expanding, collapsing or animating block it.
  const bool blocked = state() != NoState && state() != DragSelectingState;
  if (!allow || blocked || !hit.isValid()) return;
  FIntDragging = true;
  FIntDragMoved = false;
  FIntDragRow = hit;
  // The timer starts at the press, so holding the button still in an edge zone scrolls before any
  // move.
  FIntDragTimer->start();
}

void THxVirtualTree::mouseReleaseEvent(QMouseEvent* event) {
  QTreeView::mouseReleaseEvent(event);
  // Read before StopIntDrag, which clears both flags.
  const bool moved = FIntDragging && FIntDragMoved;
  StopIntDrag();
  if (moved && OnIntDragEnd) OnIntDragEnd(this);
}

void THxVirtualTree::mouseMoveEvent(QMouseEvent* event) {
  QTreeView::mouseMoveEvent(event);
  FLastMousePos = event->position().toPoint();
  // FIntDragRow is a persistent index, so it turns invalid if the model removes that row; the drag
  // then ignores further moves.
  if (!FIntDragging || !FIntDragRow.isValid()) return;
  try {
    IntDragMove(FLastMousePos);
  } catch (const Exception& e) {
    // One box, not one per mouse move.
    StopIntDrag();
    ShowErrorMessage(e.Message());
  }
}

void THxVirtualTree::IntDragMove(const QPoint& pos) {
  const QModelIndex over = indexAt(pos);
  // FIntDragRow becomes over before the handlers run, so the next move is compared with the row
  // just entered, where the owner is expected to have moved the dragged row.
  if (!over.isValid() || over == QModelIndex(FIntDragRow)) return;
  const QModelIndex from = FIntDragRow;
  FIntDragRow = over;
  FIntDragMoved = true;
  if (!OnIntDragging) throw Exception(QStringLiteral("Internal drag error 1"));
  OnIntDragging(this, from, over);
  if (!OnIntDragDone) throw Exception(QStringLiteral("Internal drag error 2"));
  OnIntDragDone(this);
}

bool THxVirtualTree::viewportEvent(QEvent* event) {
  const bool result = QTreeView::viewportEvent(event);
  if (event->type() == QEvent::Leave) StopIntDrag();  // no end event: the drag was abandoned
  return result;
}

void THxVirtualTree::StopIntDrag() {
  FIntDragging = false;
  FIntDragMoved = false;
  FIntDragRow = QPersistentModelIndex();
  FIntDragTimer->stop();
}

void THxVirtualTree::dragMoveEvent(QDragMoveEvent* event) {
  QTreeView::dragMoveEvent(event);
  FDragPos = event->position().toPoint();
  // Restarting a running QTimer would reset its interval, so constant drag moves would keep
  // postponing the tick; it is started only when idle.
  if (!FDragScrollTimer->isActive()) FDragScrollTimer->start();
}

void THxVirtualTree::dragLeaveEvent(QDragLeaveEvent* event) {
  FDragScrollTimer->stop();
  QTreeView::dragLeaveEvent(event);
}

void THxVirtualTree::dropEvent(QDropEvent* event) {
  FDragScrollTimer->stop();
  QTreeView::dropEvent(event);
}

void THxVirtualTree::DragScrollTick() {
  // The margin is the view's own autoScrollMargin, although Qt's auto scrolling is turned off in
  // the constructor.
  switch (DragScrollStep(viewport()->size(), FDragPos, autoScrollMargin())) {
    case -1:
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
      break;
    case 1:
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      break;
    default:
      break;
  }
}

QItemSelectionModel::SelectionFlags THxVirtualTree::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const {
  // Qt clears the selection on a click beside the rows whatever the keys;
  // with Alt (as with Ctrl) it stays.
  if (!index.isValid() && event &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) &&
      (static_cast<const QMouseEvent*>(event)->modifiers() & Qt::AltModifier))
    return QItemSelectionModel::NoUpdate;
  return QTreeView::selectionCommand(index, event);
}
