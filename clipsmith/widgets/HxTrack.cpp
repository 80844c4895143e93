/*
 * Draws a slider from a groove picture and a knob picture. Presses, drags and wheel turns all
 * become positions through SetPosition, which limits them to 0 .. 999, fires OnPosChange and
 * repaints.
 */
#include "clipsmith/widgets/HxTrack.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "foundation/hx_math.h"

namespace HxTrack {

constexpr int kMaxPosition = 999;
constexpr int kWheelStep = 50;

}  // namespace HxTrack

THxTrack::THxTrack(QWidget* parent) : QWidget(parent) { resize(100, 16); }

void THxTrack::SetPosition(int value) {
  // Compared before the limit: setting 1000 twice fires twice.
  if (value == FPos) return;
  FPos = std::clamp(value, 0, HxTrack::kMaxPosition);
  if (OnPosChange) OnPosChange(this);
  update();
}

void THxTrack::SetImgBack(const QImage& image) {
  FImgBack = image;
  update();
}

void THxTrack::SetImgSlider(const QImage& image) {
  FImgSlider = image;
  update();
}

void THxTrack::SetBgSideMargin(int px) {
  FBgSideMargin = px;
  update();
}

void THxTrack::LoadPictures() {
  // A static library's resources are only linked in when named.
  Q_INIT_RESOURCE(clipsmith);
  SetImgBack(QImage(QStringLiteral(":/clipsmith/volume_back.png")));
  SetImgSlider(QImage(QStringLiteral(":/clipsmith/volume_slider.png")));
}

void THxTrack::PositionAt(int x) {
  const int knob = FImgSlider.width();
  // A knob as wide as the control leaves no way to slide.
  if (width() - knob <= 0) return;
  // The knob's centre follows the pointer: with width 100 and a 16 px knob, x = 58 gives (58 - 8)
  // / 84 * 1000 = 595.2, truncated to 595; results below 0 or above 999 are limited by
  // SetPosition.
  SetPosition(int(DelphiTrunc(double(x - knob / 2) / (width() - knob) * 1000.0)));
}

void THxTrack::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  FDown = true;
  PositionAt(int(event->position().x()));
}

void THxTrack::mouseMoveEvent(QMouseEvent* event) {
  if (FDown) PositionAt(int(event->position().x()));
  QWidget::mouseMoveEvent(event);
}

void THxTrack::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  FDown = false;
}

void THxTrack::wheelEvent(QWheelEvent* event) {
  // A zero or downward turn steps 50 down and an upward one 50 up; 980 + 50 = 1030 is limited to
  // 999.
  SetPosition(FPos + (event->angleDelta().y() < 1 ? -HxTrack::kWheelStep : HxTrack::kWheelStep));
  event->accept();
}

void THxTrack::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (FImgBack.isNull() || FImgSlider.isNull()) {
    p.fillRect(rect(), QColor(0, 0, 255));
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(rect(), palette().color(QPalette::Window));
  const int h = height();
  // The groove fills 25% to 74% of the height: h = 16 gives top 4 and bottom round(11.84) = 12, so
  // rows 4 to 11.
  const int top = int(DelphiRound(h * 25 / 100.0)), bottom = int(DelphiRound(h * 74 / 100.0));
  p.drawImage(QRect(QPoint(FBgSideMargin, top), QPoint(width() - FBgSideMargin - 1, bottom - 1)), FImgBack);
  // The knob is an (h - 2) px square; with width 100 and h = 16, position 999 puts it at round(999
  // * 86 / 1000) = 86.
  const int x = int(DelphiRound(double(FPos) * (width() - h + 2) / 1000.0));
  p.drawImage(QRect(QPoint(x, 1), QPoint(x + h - 2 - 1, h - 1 - 1)), FImgSlider);
}
