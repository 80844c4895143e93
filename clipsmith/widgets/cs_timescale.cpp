/*
 * Draws the ruler under the waveform and the magnifier glyph on the zoom buttons. TTimeScale holds
 * no layout state of its own: each paint reads the waveform's width, cursor, length and bytes per
 * second and the window's zoom, then hands the placing of the cursor mark, ticks and times to
 * LayoutCursorMark and LayoutTimeScale with lambdas that measure text in the fonts used to draw
 * it. It repaints whenever the waveform's scroll bar moves. TZoomButton paints over the style's
 * own button.
 */
#include "clipsmith/widgets/cs_timescale.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "clipsmith/cs_view.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "foundation/hx_math.h"
#include "foundation/widgets/hx_formutils.h"

namespace cs_timescale {

constexpr int kHeight = 22;        // px at 96 DPI
constexpr int kTextBottom = 20;    // px
constexpr int kTextPoints = 7;
constexpr int kMarkPoints = 8;
constexpr int kMarkLinePx = 2;
const QColor kMarkColor(0x00, 0x00, 0x80);  // navy

}  // namespace cs_timescale

TTimeScale::TTimeScale(TAudioPaint* wave, QScrollArea* box, std::function<double()> zoom, QWidget* parent)
    : QWidget(parent), FWave(wave), FBox(box), FZoom(std::move(zoom)) {
  // Scaled from 96 DPI and fixed, so the layout never stretches the ruler vertically.
  setFixedHeight(ScaleDPI(cs_timescale::kHeight));
  // The ruler sits outside the scroll box, so nothing else would repaint it when the waveform
  // scrolls.
  connect(FBox->horizontalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
}

QSize TTimeScale::sizeHint() const { return {100, ScaleDPI(cs_timescale::kHeight)}; }

void TTimeScale::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QColor text = palette().color(QPalette::WindowText);
  p.setPen(QPen(text, 1));
  // The scale is as wide as the waveform and scrolls with it.
  const int offset = FBox->horizontalScrollBar()->value();
  // Painting now uses waveform x coordinates: with the bar at 300 a waveform x of 310 lands 10 px
  // into the ruler.
  p.translate(-offset, 0);
  // Only the dirty part is laid out, in waveform coordinates: a dirty rect 0..99 with offset 300
  // asks for ticks from 300 to 399.
  const int left = event->rect().left() + offset, right = event->rect().right() + offset;
  const int width = FWave->width();
  const double zoom = FZoom();

  QFont bold = font();
  bold.setPointSize(cs_timescale::kMarkPoints);
  bold.setBold(true);
  const QFontMetrics bm(bold);
  // The mark is laid out first and measured in the bold font it is drawn in, because its box is an
  // input to the tick layout below.
  const auto mark = LayoutCursorMark(FWave->CursorPos(), FWave->FileLen, FWave->BytesInSecond, width, zoom, width,
                                     [&bm](const QString& s) { return bm.horizontalAdvance(s); });

  QFont small = font();
  small.setPointSize(cs_timescale::kTextPoints);
  p.setFont(small);
  const QFontMetrics fm(small);
  const auto measure = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
  // With no cursor mark an empty box is passed in.
  const TTimeScaleLayout layout = LayoutTimeScale(zoom, width, left, right, measure, mark ? mark->Box() : TScaleBox{});
  // Length - 1 makes a tick of length L cover exactly L rows from the top.
  for (const TScaleTick& t : layout.Ticks) p.drawLine(t.X, 0, t.X, t.Length - 1);
  const int bottom = ScaleDPI(cs_timescale::kTextBottom);
  // The baseline sits one descent above the text bottom, so descenders end at that row.
  for (const TScaleText& t : layout.Texts) p.drawText(t.X, bottom - fm.descent(), t.Text);

  if (!mark) return;
  p.fillRect(mark->X, 0, cs_timescale::kMarkLinePx, bottom, cs_timescale::kMarkColor);
  p.setFont(bold);
  // The white box is exactly the text's bold width and height, ending at the same bottom row as
  // the times.
  const QRect box(mark->TextX, bottom - bm.height(), bm.horizontalAdvance(mark->Text), bm.height());
  p.fillRect(box, Qt::white);
  p.setPen(Qt::black);
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, mark->Text);
}

TZoomButton::TZoomButton(bool zoomIn, QWidget* parent) : QToolButton(parent), FZoomIn(zoomIn) {
  setFocusPolicy(Qt::NoFocus);
}

QSize TZoomButton::sizeHint() const { return {ScaleDPI(26), ScaleDPI(22)}; }

void TZoomButton::paintEvent(QPaintEvent* event) {
  QToolButton::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
  // The glass in the upper left of a square in the middle, the handle towards the lower right.
  const qreal side = std::min(width(), height()) - ScaleDPI(6);
  const QPointF origin((width() - side) / 2.0, (height() - side) / 2.0);
  const QPointF centre = origin + QPointF(side * 0.42, side * 0.42);
  const qreal radius = side * 0.32;
  // side / 11 gives about 1.45 px for a 16 px square; below that the floor of 1.2 px keeps the
  // ring visible.
  const qreal pen = std::max<qreal>(1.2, side / 11.0);
  p.setPen(QPen(ink, pen));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, radius, radius);
  const qreal arm = radius * 0.55;
  p.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
  // The horizontal arm alone is the minus; zoom-in adds the vertical arm to make a plus.
  if (FZoomIn) p.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
  p.setPen(QPen(ink, pen * 1.8, Qt::SolidLine, Qt::RoundCap));
  const qreal reach = radius * 0.72;
  // The handle starts at 0.72 radius on each axis, about 1.02 radius along the diagonal, just
  // outside the ring, and ends at 95 % of the square's diagonal.
  p.drawLine(centre + QPointF(reach, reach), origin + QPointF(side * 0.95, side * 0.95));
}
