#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "clipsmith/TimeScale_calc.h"

// The geometry of Clipsmith's waveform view, without widgets: the zoom in
// pixels per second of the file, where the scroll box stands after a zoom,
// and the layout of the time scale under the waveform. Every call that
// needs the stream's geometry returns none while it is 0 (an undecodable
// file), and the view then keeps its zoom. Any thread.

inline constexpr double kZoomMin = 0.01;           // px per second
inline constexpr double kZoomStep = 1.05;          // one step in or out
inline constexpr int64_t kMaxWaveWidthPx = 32000;  // the waveform's widest

/// The zoom at which the waveform is kMaxWaveWidthPx wide.
[[nodiscard]] std::optional<double> MaxZoom(int64_t fileLen, int32_t bytesInSecond);
/// The zoom at which the whole file fills boxWidth.
[[nodiscard]] std::optional<double> FitZoom(int boxWidth, int64_t fileLen, int32_t bytesInSecond);
/// One step in (x 1.05, or max with Ctrl) or out (/ 1.05, or fit with
/// Ctrl), limited to kZoomMin .. max.
[[nodiscard]] double StepZoom(double zoom, bool zoomIn, bool ctrl, double fit, double max);
/// The waveform's width at zoom, px: Trunc(seconds x zoom).
[[nodiscard]] int64_t WaveWidth(int64_t fileLen, int32_t bytesInSecond, double zoom);

/// Where the scroll box stands after the waveform changed from oldWidth to
/// newWidth: a cursor that was visible keeps its distance from the left
/// edge, otherwise the relative scroll position stays. Limited to the
/// scroll range.
[[nodiscard]] int ScrollAfterZoom(int scroll, int clientWidth, int64_t oldWidth, int64_t newWidth,
                                  int64_t oldCursorPx, int64_t newCursorPx);

/// Which zoom buttons can change the zoom: In below the maximum, Out above
/// kZoomMin; neither without geometry.
struct TZoomButtons {
  bool In = false;
  bool Out = false;
};
[[nodiscard]] TZoomButtons ZoomButtonsEnabled(double zoom, int64_t fileLen, int32_t bytesInSecond);

/// The tag panel's width after the window was resized. Once the waveform
/// panel is left at its minimum width or narrower (the two panels no longer
/// fit side by side), the tag panel returns to returnWidth, then gives the
/// waveform panel what it still lacks of its minimum, down to tagMin.
/// Otherwise the tag panel keeps its width.
[[nodiscard]] int TagPanelWidthAfterResize(int tagWidth, int waveWidth, int waveMin, int returnWidth, int tagMin);

/// "%d:%.2d:%.2d" from an hour, else "%.2d:%.2d"; "––:––" for a negative time.
[[nodiscard]] QString ScaleTimeText(int64_t seconds);

struct TScaleTick {
  int X;        // px
  int Length;   // px from the top: 3, every 5th 6, every 10th 10
};
struct TTimeScaleLayout {
  std::vector<TScaleTick> Ticks;
  std::vector<TScaleText> Texts;
};
/// The ticks (one each zoom px, from the first at x = zoom) and texts
/// (every 10th tick where it has room, none touching box: LayoutScaleTexts)
/// of a scale width px wide, keeping those that reach into left .. right.
/// textWidth measures a text in the scale's font.
[[nodiscard]] TTimeScaleLayout LayoutTimeScale(double zoom, int width, int left, int right,
                                               const std::function<int(const QString&)>& textWidth,
                                               TScaleBox box = {});

struct TCursorMark {
  int X;        // px of the line
  int TextX;    // px, the text's left edge
  int TextWidth;  // px
  QString Text; // " mm:ss " or " h:mm:ss "
  /// The line and the text box, which no time text may touch.
  [[nodiscard]] TScaleBox Box() const noexcept {
    return {std::min(X, TextX), std::max(X + 1, TextX + TextWidth - 1)};
  }
};
/// The cursor's mark on the scale: x from the cursor's bytes and the
/// waveform's client width, the time from x and zoom, the text 2 px right
/// of the 2 px line or left of it when it would leave the scale. None
/// without geometry.
[[nodiscard]] std::optional<TCursorMark> LayoutCursorMark(int64_t cursorBytes, int64_t fileLen, int32_t bytesInSecond,
                                                          int clientWidth, double zoom, int width,
                                                          const std::function<int(const QString&)>& textWidth);
