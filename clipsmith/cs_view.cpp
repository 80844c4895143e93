/*
 * Turns a file's byte length and bytes per second into the waveform view's zoom limits, width and
 * scroll position, and lays out the time scale's ticks, texts and cursor mark. Zoom is in pixels
 * per second, so each call that divides by the geometry first checks HasGeometry and returns none
 * or 0 without it. MaxZoom and FitZoom give the bounds StepZoom takes, and WaveWidth and
 * ScrollAfterZoom then follow the new zoom.
 */
#include "clipsmith/cs_view.h"

#include <algorithm>
#include <cmath>

#include "foundation/hx_math.h"

namespace cs_view {

constexpr int kMarkTextGapPx = 2;
constexpr int kMarkLinePx = 2;

double Seconds(int64_t fileLen, int32_t bytesInSecond) { return double(fileLen) / bytesInSecond; }

// Both must be positive, because Seconds divides by bytesInSecond and the zoom limits divide by
// fileLen.
bool HasGeometry(int64_t fileLen, int32_t bytesInSecond) { return fileLen > 0 && bytesInSecond > 0; }

}  // namespace cs_view

std::optional<double> MaxZoom(int64_t fileLen, int32_t bytesInSecond) {
  if (!cs_view::HasGeometry(fileLen, bytesInSecond)) return std::nullopt;
  // This is kMaxWaveWidthPx over the file's seconds: 320 s gives 32000 / 320 = 100 px per second.
  return double(kMaxWaveWidthPx) * bytesInSecond / double(fileLen);
}

std::optional<double> FitZoom(int boxWidth, int64_t fileLen, int32_t bytesInSecond) {
  if (!cs_view::HasGeometry(fileLen, bytesInSecond)) return std::nullopt;
  return boxWidth / cs_view::Seconds(fileLen, bytesInSecond);
}

double StepZoom(double zoom, bool zoomIn, bool ctrl, double fit, double max) {
  double z;
  if (zoomIn)
    z = ctrl ? max : zoom * kZoomStep;
  else
    z = ctrl ? fit : zoom / kZoomStep;
  // A file so long that even kZoomMin is wider than the maximum gets kZoomMin.
  return std::max(std::min(z, max), kZoomMin);
}

int64_t WaveWidth(int64_t fileLen, int32_t bytesInSecond, double zoom) {
  if (!cs_view::HasGeometry(fileLen, bytesInSecond)) return 0;
  return DelphiTrunc(cs_view::Seconds(fileLen, bytesInSecond) * zoom);
}

int ScrollAfterZoom(int scroll, int clientWidth, int64_t oldWidth, int64_t newWidth, int64_t oldCursorPx,
                    int64_t newCursorPx) {
  int64_t pos;
  // A visible cursor keeps its offset: scroll 100, old cursor 300 and new cursor 600 give 600 -
  // 200 = 400.
  if (oldCursorPx >= scroll && oldCursorPx <= int64_t(scroll) + clientWidth) {
    pos = newCursorPx - (oldCursorPx - scroll);
  } else {
    const int64_t oldRange = oldWidth - clientWidth;
    // Otherwise the fraction of the old range carries over: old width 1500, clientWidth 500 and
    // scroll 500 give 0.5, and a new width of 2500 then scrolls to 0.5 x 2000 = 1000.
    const double relative = oldRange > 0 ? double(scroll) / double(oldRange) : 0.0;
    pos = DelphiTrunc(relative * double(newWidth - clientWidth));
  }
  // The inner max keeps the upper limit at 0 when the waveform fits the client, so std::clamp
  // never gets a high below its low.
  return int(std::clamp<int64_t>(pos, 0, std::max<int64_t>(newWidth - clientWidth, 0)));
}

TZoomButtons ZoomButtonsEnabled(double zoom, int64_t fileLen, int32_t bytesInSecond) {
  const std::optional<double> max = MaxZoom(fileLen, bytesInSecond);
  if (!max) return {};
  return {zoom < *max, zoom > kZoomMin};
}

int TagPanelWidthAfterResize(int tagWidth, int waveWidth, int waveMin, int returnWidth, int tagMin) {
  if (waveWidth > waveMin) return tagWidth;
  const int available = tagWidth + waveWidth;
  // Tag 300, wave 150, waveMin 200, returnWidth 400 and tagMin 100 give min(400, 450 - 200) = 250.
  return std::max(std::min(returnWidth, available - waveMin), tagMin);
}

QString ScaleTimeText(int64_t seconds) {
  if (seconds < 0) return QStringLiteral(u"\u2013\u2013:\u2013\u2013");
  const int64_t hours = seconds / 3600;
  const int minutes = int(seconds / 60 % 60), secs = int(seconds % 60);
  if (hours > 0) return QString::asprintf("%lld:%.2d:%.2d", static_cast<long long>(hours), minutes, secs);
  return QString::asprintf("%.2d:%.2d", minutes, secs);
}

TTimeScaleLayout LayoutTimeScale(double zoom, int width, int left, int right,
                                 const std::function<int(const QString&)>& textWidth, TScaleBox box) {
  TTimeScaleLayout layout;
  if (!(zoom > 0) || width <= 0) return layout;
  const int64_t last = DelphiTrunc(width / zoom);
  // Ticks only where they are painted: one per zoom px over a long file is many.
  const int64_t first = std::max<int64_t>(DelphiTrunc((left - 1) / zoom), 1);
  const int64_t end = std::min<int64_t>(DelphiTrunc((right + 1) / zoom) + 1, last);
  for (int64_t n = first; n <= end; ++n) {
    const int x = int(DelphiTrunc(n * zoom));
    if (x < left - 1 || x > right + 1) continue;
    // Tick n sits at n x zoom px, one per second of the file.
    layout.Ticks.push_back({x, n % 10 == 0 ? 10 : n % 5 == 0 ? 6 : 3});
  }
  const auto text = [zoom](int64_t n) {
    const int64_t ms = DelphiTrunc(n * zoom * 1000.0 / zoom);
    return ScaleTimeText(ms < 0 ? -1 : (ms + 1) / 1000);
  };
  for (TScaleText& t : LayoutScaleTexts(zoom, width, 0, text, textWidth, box))
    if (t.X + t.Width >= left && t.X <= right) layout.Texts.push_back(std::move(t));
  return layout;
}

std::optional<TCursorMark> LayoutCursorMark(int64_t cursorBytes, int64_t fileLen, int32_t bytesInSecond,
                                            int clientWidth, double zoom, int width,
                                            const std::function<int(const QString&)>& textWidth) {
  if (!cs_view::HasGeometry(fileLen, bytesInSecond) || !(zoom > 0)) return std::nullopt;
  TCursorMark mark;
  // X is the cursor's share of the file scaled to clientWidth, and the time is read back from X at
  // zoom, so the text matches the drawn line.
  mark.X = int(DelphiTrunc(double(cursorBytes) * clientWidth / double(fileLen)));
  const int64_t ms = DelphiTrunc(mark.X * 1000.0 / zoom + 1);
  mark.Text = u' ' + ScaleTimeText(ms <= 0 ? -1 : ms / 1000) + u' ';
  const int w = textWidth(mark.Text);
  mark.TextWidth = w;
  mark.TextX = mark.X + cs_view::kMarkLinePx + cs_view::kMarkTextGapPx;
  // X 590, width 600 and a 40 px text give 594 + 40 > 600, so the text flips to 590 - 2 - 40 =
  // 548.
  if (mark.TextX + w > width) mark.TextX = mark.X - cs_view::kMarkTextGapPx - w;
  return mark;
}
