#pragma once

// The tree list of Spotwell's windows: a QTreeView that
//  - scrolls only up and down while something is dragged over it, never
//    sideways;
//  - clears the selection on a left click below or beside the rows, unless
//    Alt or Ctrl is held;
//  - can let the user reorder rows by moving the mouse with the left button
//    held (the internal drag), without a drag-and-drop operation: the owner
//    moves the rows in its events, and a timer of the tree scrolls while the
//    mouse is near the top or bottom edge.
// Owned by its parent widget. Main thread only.

#include <QPersistentModelIndex>
#include <QPoint>
#include <QTreeView>
#include <functional>

class QTimer;

class THxVirtualTree : public QTreeView {
  Q_OBJECT
public:
  explicit THxVirtualTree(QWidget* parent = nullptr);

  /// Asked when an internal drag could start; allow starts false. Without a
  /// handler no internal drag starts.
  using TIntDragAllowEvent = std::function<void(THxVirtualTree* sender, bool& allow)>;
  /// The dragged row passed over another row: the owner exchanges or moves
  /// the rows. to becomes the dragged row afterwards.
  using TIntDraggingEvent = std::function<void(THxVirtualTree* sender, const QModelIndex& from, const QModelIndex& to)>;
  using TNotifyEvent = std::function<void(THxVirtualTree* sender)>;

  bool InternalDrag = false;        // an internal drag is possible
  TIntDragAllowEvent OnIntDragAllow;
  TIntDraggingEvent OnIntDragging;  // required once a drag moves: "Internal drag error 1"
  TNotifyEvent OnIntDragDone;       // after each OnIntDragging; required: "Internal drag error 2"
  TNotifyEvent OnIntDragEnd;        // the button went up after at least one OnIntDragging

  /// The internal drag's scroll timer interval, ms (100 by default).
  [[nodiscard]] int IntDragAutoScrollInterval() const;
  void SetIntDragAutoScrollInterval(int ms);

  [[nodiscard]] bool IntDragging() const noexcept { return FIntDragging; }
  [[nodiscard]] QModelIndex IntDragRow() const { return FIntDragRow; }
  [[nodiscard]] bool IntDragScrollTimerActive() const;

  /// The height of the edge zone in which the internal drag scrolls, for a
  /// client height in pixels: a quarter of it, 50 above 203, DPI-scaled.
  [[nodiscard]] static int IntDragScrollZone(int clientHeight);
  /// One tick of the scroll timer with the mouse at pos (viewport
  /// coordinates): a line up inside the top zone (or above it), a line down
  /// inside the bottom zone (or below), nothing in between or when the mouse
  /// is left or right of the client area.
  void IntDragScrollTick(const QPoint& pos);

  /// The line steps a drag over the tree at pos asks for: -1 up, 1 down, 0
  /// none. Sideways never: only the top and bottom margins count.
  [[nodiscard]] static int DragScrollStep(const QSize& viewport, const QPoint& pos, int margin);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;

private:
  void StopIntDrag();
  /// The drag passed onto the row at pos; throws Exception for a missing
  /// handler.
  void IntDragMove(const QPoint& pos);
  void DragScrollTick();

  QTimer* FIntDragTimer;         // child; created stopped
  QTimer* FDragScrollTimer;      // child; runs while a drag-and-drop is over the tree
  bool FIntDragging = false;     // an internal drag is in progress
  bool FIntDragMoved = false;    // OnIntDragging fired in it
  QPersistentModelIndex FIntDragRow;  // the row being dragged
  QPoint FLastMousePos;          // viewport coordinates of the last press or move
  QPoint FDragPos;               // viewport coordinates of the last drag move
};
