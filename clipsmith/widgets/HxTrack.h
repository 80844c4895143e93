#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

/// A slider drawn from two pictures: a groove stretched across the control
/// and a knob as high as the control. Position runs 0 .. 999. Clipsmith's
/// preview volume. Main thread only.
class THxTrack : public QWidget {
  Q_OBJECT
public:
  explicit THxTrack(QWidget* parent = nullptr);

  [[nodiscard]] int Position() const noexcept { return FPos; }
  /// Ignored when equal to the current value (compared before the limit);
  /// otherwise limited to 0 .. 999, OnPosChange fires and the control repaints.
  void SetPosition(int value);

  [[nodiscard]] const QImage& ImgBack() const noexcept { return FImgBack; }
  void SetImgBack(const QImage& image);
  [[nodiscard]] const QImage& ImgSlider() const noexcept { return FImgSlider; }
  void SetImgSlider(const QImage& image);
  /// Left and right margin of the groove, px.
  [[nodiscard]] int BgSideMargin() const noexcept { return FBgSideMargin; }
  void SetBgSideMargin(int px);
  /// Loads the program's pictures "volume_back" and "volume_slider".
  void LoadPictures();

  std::function<void(QObject* sender)> OnPosChange;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void PositionAt(int x);

  int FPos = 0;            // 0 .. 999
  bool FDown = false;      // the mouse button is down
  QImage FImgBack;         // the groove
  QImage FImgSlider;       // the knob
  int FBgSideMargin = 5;   // px
};
