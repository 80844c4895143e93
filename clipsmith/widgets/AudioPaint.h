#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "clipsmith/AudioPaint_calc.h"
#include "clipsmith/peak_read.h"
#include "platform/sys_colors.h"

/// A labelled marker line of the waveform painter. Owned by the painter's
/// Labels list.
class TAPLabel {
public:
  QString Caption;       // drawn in the label box
  int64_t Pos = -1;      // ms from the start of the file; -1 = not set: not drawn, not draggable
  int32_t YPos = 0;      // top of the label box, px
  TColor BackColor = 0;  // colour of the marker line and of the label box (0x00BBGGRR)
};

/// One audio file as a waveform overview: the peak polygon mirrored around a
/// centre line, the play cursor, labelled marker lines, optional 0 dBFS guide
/// lines and an optional fade envelope with four draggable handles. It reads
/// no audio: the owner hands it the peaks and the stream geometry. Clipsmith
/// drags the labels (AllowLabelDrag on), Blendry the handles (off). Zoom is
/// the owner changing the width. Main thread only.
///
/// The owner's protocol for new data: clear FileData, DataReady false,
/// SetCursorPos(0), NeedRepaint(), repaint; once the peaks have arrived fill
/// FileData, FileLen, BytesInSecond and MaxFileData, DataReady true,
/// NeedRepaint() and repaint. Labels and envelope positions may change at any
/// time; the owner calls update() afterwards (their writers do not).
///
/// Rendering is split from painting: the column peaks are scanned only when
/// the data or the width changed, the off-screen image is drawn only after a
/// redraw was asked for (and then only where it is exposed), and every other
/// paint copies the image and draws a few vector shapes on it.
class TAudioPaint : public QWidget {
  Q_OBJECT
public:
  explicit TAudioPaint(QWidget* parent = nullptr);
  ~TAudioPaint() override;

  // Data given by the owner.
  TFileData FileData;          // peaks, 16384 = full scale
  bool DataReady = false;      // until true only the background and the centre line are drawn, clicks ignored
  int64_t FileLen = 0;         // bytes of the decoded float stream
  float MaxFileData = 0;       // largest |sample| of the file, 1.0 = full scale
  int32_t BytesInSecond = 0;   // bytes per second of the decoded float stream
  std::vector<std::unique_ptr<TAPLabel>> Labels;  // marker labels, drawn in list order

  /// Asks for the waveform to be rendered again at the next paint and
  /// invalidates the control. Call after changing the data, the width or the
  /// colours. A size change alone does not render again.
  void NeedRepaint();
  /// Renders the off-screen image if a redraw was asked for; paint does it
  /// first thing. Public so that a caller can render ahead of a paint.
  void RenderBuffer();

  /// The play cursor in bytes of the decoded stream; repaints where it was
  /// and where it is, only when it changed.
  void SetCursorPos(int64_t bytes);
  int64_t CursorPos() const noexcept { return FCursorPos; }
  /// The cursor's pixel; 0 while FileLen is 0.
  int64_t GetCursorPosPx() const noexcept;
  /// Milliseconds at pixel x; -1 when WidthF or BytesInSecond is 0.
  int64_t PxToMs(int32_t x) const noexcept;
  /// Pixel of ms; -1 when FileLen is 0.
  int32_t MsToPx(int64_t ms) const noexcept;

  TColor ColorBack() const noexcept { return FColorBack; }
  void SetColorBack(TColor v) { FColorBack = v; }
  TColor ColorLine() const noexcept { return FColorLine; }
  void SetColorLine(TColor v) { FColorLine = v; }
  TColor ColorCursor() const noexcept { return FColorCursor; }
  void SetColorCursor(TColor v) { FColorCursor = v; }
  TColor ColorFade() const noexcept { return FColorFade; }
  void SetColorFade(TColor v) { FColorFade = v; }
  TColor ColorHighLevel() const noexcept { return FColorHighLevel; }
  void SetColorHighLevel(TColor v) { FColorHighLevel = v; }
  bool ShowCursor() const noexcept { return FShowCursor; }
  void SetShowCursor(bool v) { FShowCursor = v; }
  /// Turns the fade envelope on.
  bool ShowIntro() const noexcept { return FShowIntro; }
  void SetShowIntro(bool v) { FShowIntro = v; }
  bool ShowZeroLevel() const noexcept { return FShowZeroLevel; }
  void SetShowZeroLevel(bool v);
  /// Envelope positions in bytes, -1 = not set; the writers do not repaint.
  int64_t PosStart() const noexcept { return FPosStart; }
  void SetPosStart(int64_t v) { FPosStart = v; }
  int64_t PosFadeIn() const noexcept { return FPosFadeIn; }
  void SetPosFadeIn(int64_t v) { FPosFadeIn = v; }
  int64_t PosFadeOut() const noexcept { return FPosFadeOut; }
  void SetPosFadeOut(int64_t v) { FPosFadeOut = v; }
  int64_t PosEnd() const noexcept { return FPosEnd; }
  void SetPosEnd(int64_t v) { FPosEnd = v; }
  /// Level change in dB the waveform is drawn with; re-renders without
  /// scanning the peaks again.
  double LevelChange() const noexcept { return FLevelChange; }
  void SetLevelChange(double db);
  bool AllowLabelDrag() const noexcept { return FAllowLabelDrag; }
  void SetAllowLabelDrag(bool v) { FAllowLabelDrag = v; }
  /// The width and left the conversions use. Writing rounds (halves to
  /// even) into the control's geometry; reading gives the geometry as it is,
  /// so a change made elsewhere (layout, the owner's zoom) counts too.
  double WidthF() const noexcept { return width(); }
  void SetWidthF(double v);
  double LeftF() const noexcept { return x(); }
  void SetLeftF(double v);

  /// Index of the hovered label or handle, -1 none; for the owners' drags.
  int HoverLabel() const noexcept { return FHoverLabel; }
  int HoverPoint() const noexcept { return FHoverPoint; }
  bool Dragging() const noexcept { return FDragging; }
  /// Top-left corners of the four handles (start, fade-in, fade-out, end)
  /// as last painted; the hit test uses them.
  const std::array<QPointF, 4>& HandlePoints() const noexcept { return FPoints; }

signals:
  /// After the control's own handling of the press (the cursor has moved).
  void OnMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  /// After the control's own handling (a dragged label has its new Pos).
  void OnMouseMove(Qt::KeyboardModifiers shift, int x, int y);
  /// Before the drag ends, so Dragging() is still true for a drag.
  void OnMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void OnClick();
  void OnDblClick();
  void OnKeyDown(int key, Qt::KeyboardModifiers shift);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  TWaveGeometry Geometry() const noexcept { return {FileLen, BytesInSecond, WidthF()}; }
  /// n pixels at the screen's DPI.
  int Px(int n) const;
  void RequestRedraw();
  void RasterTile(int tile);
  void PaintFades(class QPainter& p);
  void PaintLabels(class QPainter& p);
  void UpdateHover(int x, int y);

  int64_t FCursorPos = 0;                 // bytes
  TColor FColorLine = 0x800000;
  TColor FColorBack = 0xFFFFFF;
  QImage FBufferBmp;                      // the rendered waveform, FBufferBmp.size() as rendered
  bool FRedrawRequired = true;
  int FHoverLabel = -1;                   // index into Labels
  bool FShowCursor = true;
  bool FShowIntro = false;
  int64_t FPosStart = -1, FPosFadeIn = -1, FPosEnd = -1, FPosFadeOut = -1;  // bytes
  TColor FColorFade = 0;
  std::array<QPointF, 4> FPoints{};       // handle squares' top-left corners
  int FHoverPoint = -1;                   // 0..3
  bool FShowZeroLevel = false;
  double FLevelChange = 0;                // dB
  TColor FColorHighLevel = 0x0000E6;
  TColor FColorCursor = 0;
  bool FAllowLabelDrag = true;
  const float FVisualMaxFD = kVisualMaxFD;
  bool FDragging = false;

  // The render cache. The column peaks stay valid while the data, its
  // readiness and the width are those they were scanned for, so a level
  // change only maps them to heights again. Tiles of the image are drawn
  // when first exposed after a render.
  std::vector<int32_t> FColumnPeaks;      // largest |peak| per column
  bool FColumnsValid = false;
  const int16_t* FColumnsData = nullptr;  // FileData.data() they were scanned from
  size_t FColumnsLength = 0;
  std::vector<int32_t> FTops;             // top of the upper half per column, px; empty without data
  std::vector<bool> FTileDirty;           // per kTilePx columns of FBufferBmp
  QRgb FRenderBack = 0, FRenderLine = 0, FRenderCentre = 0;  // colours the tiles are drawn with
};

/// The owner's first step of a new read: no peaks, not ready, cursor 0,
/// rendered again and repainted (an empty background while data is read).
void ResetForRead(TAudioPaint& paint);
/// The owner's last step: the read's peaks and geometry, ready, rendered
/// again and repainted. The peaks are moved, not copied.
void SetPeakData(TAudioPaint& paint, TPeakReadResult&& result);
