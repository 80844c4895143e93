/*
 * Paints a track's waveform from a peak array into a cached image, draws the cursor, fade
 * envelope, zero-level lines and cue labels over it, and turns mouse input into cursor moves and
 * drags. NeedRepaint and RequestRedraw only flag work. RenderBuffer, run from paintEvent,
 * recomputes the column tops and colours once per flag and marks every 256 px tile dirty, and
 * paintEvent rasterizes only the dirty tiles it exposes. UpdateHover picks the label or fade
 * handle under the mouse, which a left press then drags in mouseMoveEvent. ResetForRead and
 * SetPeakData swap the data and repaint at once.
 */
#include "clipsmith/widgets/AudioPaint.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "foundation/hx_math.h"
#include "platform/widgets/qt_colors.h"

namespace {

constexpr int kTilePx = 256;  // columns of the image drawn at once when exposed

QColor Argb(TColor color, uint8_t alpha) {
  return QColor::fromRgba(ColorToARGB(ColorToRgb(color), alpha));
}

// ClampNonNegative: unset envelope positions (-1) sit at 0.
double ClampNonNegative(double v) { return v < 0 ? 0 : v; }

}  // namespace

TAudioPaint::TAudioPaint(QWidget* parent) : QWidget(parent) {
  // The control paints its whole client area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

TAudioPaint::~TAudioPaint() = default;

// Scales a length given for 96 logical DPI: at 144 DPI, Px(2) is 3.
int TAudioPaint::Px(int n) const { return n * logicalDpiX() / 96; }

// Use this for new or changed peak data, because it also drops the cached column peaks that
// RenderBuffer otherwise reuses.
void TAudioPaint::NeedRepaint() {
  FColumnsValid = false;
  RequestRedraw();
}

// Recomputes the tops and colours on the next paint but keeps the column peaks, which is enough
// for level and zero-level changes.
void TAudioPaint::RequestRedraw() {
  FRedrawRequired = true;
  update();
}

void TAudioPaint::SetShowZeroLevel(bool v) {
  FShowZeroLevel = v;
  RequestRedraw();
}

void TAudioPaint::SetLevelChange(double db) {
  FLevelChange = db;
  RequestRedraw();
}

void TAudioPaint::SetWidthF(double v) { resize(std::max(0, DelphiRound32(v)), height()); }

void TAudioPaint::SetLeftF(double v) { move(DelphiRound32(v), y()); }

void TAudioPaint::SetCursorPos(int64_t bytes) {
  if (bytes == FCursorPos) return;
  // Only the strips of the old and the new line change.
  const int64_t oldX = CursorPosToPx(FCursorPos, {FileLen, BytesInSecond, double(width())});
  FCursorPos = bytes;
  const int64_t newX = CursorPosToPx(FCursorPos, {FileLen, BytesInSecond, double(width())});
  const int pad = Px(2) + 1;
  for (int64_t x : {oldX, newX}) {
    // The pad covers the 2 px pen on both sides, and clamping keeps an x far off the widget within
    // int range before the rect is built.
    const int64_t cx = std::clamp<int64_t>(x, -pad, int64_t(width()) + pad);
    update(QRect(int(cx) - pad, 0, 2 * pad, height()));
  }
}

int64_t TAudioPaint::GetCursorPosPx() const noexcept { return CursorPosToPx(FCursorPos, Geometry()); }
int64_t TAudioPaint::PxToMs(int32_t x) const noexcept { return PxToMsCalc(x, Geometry()); }
int32_t TAudioPaint::MsToPx(int64_t ms) const noexcept { return MsToPxCalc(ms, Geometry()); }

void TAudioPaint::RenderBuffer() {
  if (!FRedrawRequired) return;
  FRedrawRequired = false;
  const int w = width();
  const int h = height();
  if (w <= 0 || h <= 0) return;  // the old image stays

  // The cache is keyed by pointer and size only, so data rewritten in place is seen only after
  // NeedRepaint.
  const bool sameData = FColumnsData == FileData.data() && FColumnsLength == FileData.size();
  if (!DataReady) {
    FTops.clear();
  } else {
    if (!FColumnsValid || !sameData || int(FColumnPeaks.size()) != w) {
      FColumnPeaks = ColumnPeaks(FileData.data(), int64_t(FileData.size()), w);
      FColumnsData = FileData.data();
      FColumnsLength = FileData.size();
      FColumnsValid = true;
    }
    const double gain = DbToFactor(FLevelChange);
    const int mid = h / 2;
    FTops.resize(size_t(w));
    PeakHeightsPx(FColumnPeaks.data(), FColumnPeaks.size(), gain, h, FTops.data());
    // Heights become the row of each column's top: h 100 (mid 50) and a height of 30 give row 20,
    // limited to 0 .. h.
    for (int32_t& t : FTops) t = std::clamp(mid - t, 0, h);
  }

  if (FBufferBmp.width() != w || FBufferBmp.height() != h) FBufferBmp = QImage(w, h, QImage::Format_RGB32);
  FRenderBack = ToQColor(FColorBack).rgb();
  FRenderLine = ToQColor(FColorLine).rgb();
  FRenderCentre = ToQColor(TColor(BrightenColor(ColorToRgb(FColorLine)))).rgb();
  // Every tile is now stale, but paintEvent rasterizes only those it exposes.
  FTileDirty.assign(size_t((w + kTilePx - 1) / kTilePx), true);
}

// Draws the columns of one tile straight into the image. The upper half is
// the polygon through the column tops down to the centre line, its sloped
// edges anti-aliased by their exact coverage; the lower half mirrors it about
// the centre row.
void TAudioPaint::RasterTile(int tile) {
  const int w = FBufferBmp.width();
  const int h = FBufferBmp.height();
  const int x0 = tile * kTilePx;
  const int x1 = std::min(w, x0 + kTilePx);
  const int mid = h / 2;
  const bool data = !FTops.empty();

  // Coverage in 1/256 steps to colour.
  QRgb ramp[257];
  // ramp[c] blends the background toward the line colour by c/256, rounded; with 257 entries, full
  // coverage 256 is a valid index.
  for (int c = 0; c <= 256; ++c) {
    auto mix = [c](int b, int l) { return (b * (256 - c) + l * c + 128) >> 8; };
    ramp[c] = qRgb(mix(qRed(FRenderBack), qRed(FRenderLine)), mix(qGreen(FRenderBack), qGreen(FRenderLine)),
                   mix(qBlue(FRenderBack), qBlue(FRenderLine)));
  }

  // Per column the coverage of an upper row ur is a * ur + b, limited to
  // 0 .. 256: 0 above the edge, 256 below it, and where the edge from this
  // column's top to the next one's crosses the row, the share of the row
  // under it. A column without a slope steps from 0 to 256 at its top.
  const int n = x1 - x0;
  std::vector<float> ca(size_t(std::max(n, 0))), cb(size_t(std::max(n, 0)));
  if (data) {
    for (int x = x0; x < x1; ++x) {
      const int a = FTops[size_t(x)];
      // The last column has no next one, so its edge is flat.
      const int b = x + 1 < w ? FTops[size_t(x) + 1] : a;
      const int lo = std::min(a, b);
      const int d = std::max(a, b) - lo;
      if (d == 0) {
        ca[size_t(x - x0)] = 256.0f;
        // The coverage is 256 x (ur - lo + 1), so row lo - 1 and the rows above it stay background
        // and rows from lo down are full.
        cb[size_t(x - x0)] = -256.0f * float(lo - 1);
      } else {
        ca[size_t(x - x0)] = 256.0f / float(d);
        // The coverage is 256 x (ur - lo + 0.5) / d: tops 10 and 14 give d 4, so row 10 is 32, row
        // 13 is 224 and row 14 is full.
        cb[size_t(x - x0)] = (128.0f - 256.0f * float(lo)) / float(d);
      }
    }
  }
  for (int r = 0; r < h; ++r) {
    QRgb* line = reinterpret_cast<QRgb*>(FBufferBmp.scanLine(r)) + x0;
    // The centre row gets the brightened line colour whether or not data is present.
    if (r == mid) {
      std::fill(line, line + n, FRenderCentre);
      continue;
    }
    const int ur = r < mid ? r : 2 * mid - r;  // the upper row a lower row mirrors
    if (!data || ur < 0) {
      std::fill(line, line + n, FRenderBack);
      continue;
    }
    const float fr = float(ur);
    for (int i = 0; i < n; ++i) {
      const float c = std::clamp(ca[size_t(i)] * fr + cb[size_t(i)], 0.0f, 256.0f);
      // c is clamped to 0 .. 256, so int(c) stays inside ramp.
      line[i] = ramp[int(c)];
    }
  }
  FTileDirty[size_t(tile)] = false;
}

void TAudioPaint::paintEvent(QPaintEvent* event) {
  RenderBuffer();
  const QRect exposed = event->rect();
  QPainter p(this);

  const QRect inImage = exposed & FBufferBmp.rect();
  if (!inImage.isEmpty()) {
    // Only the tiles the exposed columns touch are rasterized, and each only while dirty.
    const int t0 = inImage.left() / kTilePx;
    const int t1 = inImage.right() / kTilePx;
    for (int t = t0; t <= t1 && t < int(FTileDirty.size()); ++t)
      if (FTileDirty[size_t(t)]) RasterTile(t);
    p.drawImage(inImage, FBufferBmp, inImage);
  }
  // A size change without a render leaves uncovered parts: they get the background.
  const QRegion rest = QRegion(exposed) - QRegion(FBufferBmp.rect());
  for (const QRect& r : rest) p.fillRect(r, ToQColor(FColorBack));

  // The overlays need the geometry SetPeakData brings, so nothing is drawn over the image before
  // that.
  if (!DataReady) return;
  const int w = width();
  const int h = height();

  if (FShowCursor && FileLen > 0) {
    const int64_t x = CursorPosToPx(FCursorPos, {FileLen, BytesInSecond, double(w)});
    p.setPen(QPen(Argb(FColorCursor, 255), Px(2)));
    p.drawLine(QPointF(double(x), double(h)), QPointF(double(x), 0));
  }

  if (FShowIntro) PaintFades(p);

  if (FShowZeroLevel) {
    // The zero-level lines take the high-level colour when LevelChangeClips holds for the level
    // change and the file's largest sample.
    const QColor c = LevelChangeClips(FLevelChange, MaxFileData) ? Argb(FColorHighLevel, 255)
                                                                   : QColor::fromRgba(0xFF91B1FF);
    p.setPen(QPen(c, Px(1)));
    const int mid = h / 2;
    const int d = ZeroLevelOffsetPx(h);
    p.drawLine(0, mid - d, w, mid - d);
    p.drawLine(0, mid + d, w, mid + d);
  }

  PaintLabels(p);
}

void TAudioPaint::PaintLabels(QPainter& p) {
  const int w = width();
  const int h = height();
  // Marker lines first, so that every box lies on top of every line.
  for (const auto& label : Labels) {
    if (label->Pos == -1) continue;
    const int x = MsToPx(label->Pos);
    p.setPen(QPen(Argb(label->BackColor, 255), Px(2)));
    p.drawLine(x, 0, x, h);
  }
  QFont font(QStringLiteral("tahoma"));
  font.setPointSize(7);
  p.setFont(font);
  const QFontMetrics fm(font, this);
  for (const auto& label : Labels) {
    if (label->Pos == -1) continue;
    const int x = MsToPx(label->Pos);
    const QRect text = fm.boundingRect(label->Caption);
    const TLabelBox box = LabelBoxRect(x, label->YPos, fm.horizontalAdvance(label->Caption),
                                       std::max(text.height(), fm.height()), w, h, Px(2));
    const QRect r(box.X, box.Y, box.W, box.H);
    p.fillRect(r, Argb(label->BackColor, 255));
    p.setPen(Qt::white);
    p.drawText(QRect(box.X, box.Y, box.W, box.H), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label->Caption);
  }
}

void TAudioPaint::PaintFades(QPainter& p) {
  if (FileLen <= 0) return;
  const double w = width();
  const double h = height();
  const double a = Px(6);
  const double r = a / 2;
  const double len = double(FileLen);
  const double xs = ClampNonNegative(double(FPosStart) / len * w);
  const double xi = ClampNonNegative(double(FPosFadeIn) / len * w);
  const double xe = ClampNonNegative(double(FPosEnd) / len * (w - 1));
  const double xo = ClampNonNegative(double(FPosFadeOut) / len * (w - 1));

  // Veil before the start and after the end.
  const QColor veil = Argb(FColorBack, 140);
  p.fillRect(QRectF(0, 0, xs, h), veil);
  p.fillRect(QRectF(xe, 0, w, h), veil);

  const QPen pen(Argb(FColorFade, 255), Px(1));
  p.setPen(pen);
  // The flat stretches on the centre line are drawn without anti-aliasing, the sloped and top
  // stretches with it.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawLine(QPointF(0, h / 2), QPointF(xs, h / 2));
  p.setRenderHint(QPainter::Antialiasing, true);
  p.drawLine(QPointF(xs, h / 2), QPointF(xi, r));
  p.drawLine(QPointF(xi, r), QPointF(xo, r));
  p.drawLine(QPointF(xo, r), QPointF(xe, h / 2));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawLine(QPointF(xe, h / 2), QPointF(w, h / 2));

  // These are the top-left corners of the handle squares, centred on each x; the fade-in and
  // fade-out squares are centred on the line at y r. UpdateHover hit-tests these, so a handle is
  // found where it was last painted.
  FPoints = {QPointF(xs - r, h / 2 - r), QPointF(xi - r, 0), QPointF(xo - r, 0), QPointF(xe - r, h / 2 - r)};
  for (const QPointF& pt : FPoints) p.fillRect(QRectF(pt.x(), pt.y(), a, a), Argb(FColorFade, 255));
}

void TAudioPaint::UpdateHover(int x, int y) {
  // Nothing can be dragged while the file's geometry is unknown: the drags
  // divide by the length and the bytes per second.
  const bool geometry = Geometry().Valid();
  int label = -1;
  if (FAllowLabelDrag && geometry) {
    for (size_t i = 0; i < Labels.size(); ++i) {
      const TAPLabel& l = *Labels[i];
      // A label counts as hovered within Px(3) of its line, and the first match in Labels wins.
      if (l.Pos >= 0 && std::abs(int64_t(x) - MsToPx(l.Pos)) <= Px(3)) {
        label = int(i);
        break;
      }
    }
  }
  int point = -1;
  if (geometry) {
    for (int i = 0; i < 4; ++i) {
      const QPointF& pt = FPoints[size_t(i)];
      // Distances are measured from the square's top-left corner held in FPoints.
      if (std::abs(DelphiTrunc(x - pt.x())) < Px(6) && std::abs(DelphiTrunc(y - pt.y())) < Px(7)) {
        point = i;
        break;
      }
    }
  }
  // Each index is what this move found, so a label hovered a moment ago is
  // not dragged by a press on a handle.
  FHoverLabel = label;
  FHoverPoint = point;
  if (label != -1 || point != -1) setCursor(Qt::SizeHorCursor);
  else unsetCursor();
}

void TAudioPaint::mousePressEvent(QMouseEvent* event) {
  // Before data is ready, a press neither moves the cursor nor emits OnMouseDown.
  if (!DataReady) return;
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    const bool hovered = (FHoverLabel != -1 && size_t(FHoverLabel) < Labels.size()) || FHoverPoint != -1;
    // A press away from any hovered label or handle moves the cursor there; a press on one starts
    // the drag that mouseMoveEvent carries out.
    if (!hovered) SetCursorPos(PxToBytes(pos.x(), Geometry()));
    else FDragging = true;
  }
  emit OnMouseDown(event->button(), event->modifiers(), pos.x(), pos.y());
}

void TAudioPaint::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (!FDragging) {
    UpdateHover(pos.x(), pos.y());
  } else if (Geometry().Valid()) {
    if (FHoverLabel != -1 && size_t(FHoverLabel) < Labels.size()) {
      Labels[size_t(FHoverLabel)]->Pos = DragLabelMs(pos.x(), Geometry());
    }
    // Fade handles move only while label dragging is off, even when a handle was hovered.
    if (FHoverPoint != -1 && !FAllowLabelDrag) {
      const TFadePositions moved =
          DragHandle({FPosStart, FPosFadeIn, FPosFadeOut, FPosEnd}, FHoverPoint, pos.x(), WidthF(), FileLen);
      FPosStart = moved.Start;
      FPosFadeIn = moved.FadeIn;
      FPosFadeOut = moved.FadeOut;
      FPosEnd = moved.End;
    }
    update();
  }
  emit OnMouseMove(event->modifiers(), pos.x(), pos.y());
}

void TAudioPaint::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // OnClick fires only for a left release inside the widget.
  if (event->button() == Qt::LeftButton && rect().contains(pos)) emit OnClick();
  emit OnMouseUp(event->button(), event->modifiers(), pos.x(), pos.y());
  FDragging = false;
}

void TAudioPaint::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget::mouseDoubleClickEvent(event);
  emit OnDblClick();
}

void TAudioPaint::keyPressEvent(QKeyEvent* event) {
  emit OnKeyDown(event->key(), event->modifiers());
  QWidget::keyPressEvent(event);
}

void ResetForRead(TAudioPaint& paint) {
  paint.FileData = TFileData();
  paint.DataReady = false;
  paint.SetCursorPos(0);
  paint.NeedRepaint();
  // repaint() paints at once rather than queuing an update, so the cleared view shows immediately.
  paint.repaint();
}

void SetPeakData(TAudioPaint& paint, TPeakReadResult&& result) {
  paint.FileData = std::move(result.FileData);
  paint.FileLen = result.FileLen;
  paint.BytesInSecond = result.BytesInSecond;
  paint.MaxFileData = result.MaxFileData;
  paint.DataReady = true;
  paint.NeedRepaint();
  // repaint() draws the new peaks at once instead of waiting for a queued update.
  paint.repaint();
}
