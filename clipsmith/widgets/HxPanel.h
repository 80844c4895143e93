#pragma once

#include <QColor>
#include <QFrame>
#include <functional>

class QPainter;

/// A panel with a 1 px frame: all round, or without its top edge. Clipsmith's
/// waveform area. Main thread only.
class THxPanel : public QFrame {
  Q_OBJECT
public:
  explicit THxPanel(QWidget* parent = nullptr);

  [[nodiscard]] QColor FrameColor() const { return FFrameColor; }
  void SetFrameColor(const QColor& color);
  [[nodiscard]] bool FrameTop() const noexcept { return FFrameTop; }
  void SetFrameTop(bool value);
  /// When set, paints the panel alone: no frame is drawn.
  std::function<void(QPainter& canvas)> OnPaint;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QColor FFrameColor = Qt::black;
  bool FFrameTop = true;
};
