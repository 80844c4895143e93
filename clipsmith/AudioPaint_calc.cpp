#include "clipsmith/AudioPaint_calc.h"

#include <algorithm>
#include <cmath>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "foundation/hx_math.h"

void AdviseHugePages(void* p, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  if (bytes < 2 * kHugePage) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// The formulas keep the host's order of operations: the results are pinned
// to the pixel and the millisecond, and a different order rounds differently.

int64_t CursorPosToPx(int64_t cursorBytes, const TWaveGeometry& g) noexcept {
  if (g.FileLen <= 0) return 0;
  return DelphiTrunc(double(cursorBytes) / double(g.FileLen) * g.WidthF);
}

int64_t PxToMsCalc(int32_t x, const TWaveGeometry& g) noexcept {
  if (g.WidthF <= 0 || g.BytesInSecond <= 0) return -1;
  return DelphiTrunc(double(x) / double(g.BytesInSecond) * 1000.0 * double(g.FileLen) / g.WidthF);
}

int32_t MsToPxCalc(int64_t ms, const TWaveGeometry& g) noexcept {
  if (g.FileLen <= 0) return -1;
  return DelphiTrunc32(double(ms) * double(g.BytesInSecond) / 1000.0 / double(g.FileLen) * g.WidthF);
}

int64_t PxToBytes(double x, const TWaveGeometry& g) noexcept {
  if (g.WidthF <= 0) return 0;
  return DelphiTrunc(double(g.FileLen) * x / g.WidthF);
}

int64_t FileLenMs(const TWaveGeometry& g) noexcept {
  if (!g.Valid()) return 0;
  // 64-bit integer division, as the host does it; FileLen x 1000 stays far
  // below the 64-bit range for any real file.
  return g.FileLen * 1000 / g.BytesInSecond;
}

namespace {

// The largest |v| over [first, last). Maximum and minimum are kept apart so
// that the loop stays in 16 bits (and vectorises); -32768 still gives 32768.
int32_t RangePeak(const int16_t* data, int64_t first, int64_t last) noexcept {
  int16_t hi = 0;
  int16_t lo = 0;
  for (int64_t k = first; k < last; ++k) {
    const int16_t v = data[k];
    hi = v > hi ? v : hi;
    lo = v < lo ? v : lo;
  }
  return std::max<int32_t>(hi, -int32_t(lo));
}

}  // namespace

std::vector<int32_t> ColumnPeaks(const int16_t* data, int64_t length, int width) {
  if (width <= 0) return {};
  std::vector<int32_t> out(static_cast<size_t>(width), 0);
  // Without peaks every column is flat; the clamps below would have an upper
  // bound under their lower one.
  if (length <= 0 || data == nullptr) return out;
  const double step = double(length) / double(width);
  int64_t prev = 0;
  int64_t base = 0;
  for (int x0 = 0; x0 < width; x0 += kRenderChunkPx) {
    const int chunkW = std::min(kRenderChunkPx, width - x0);
    for (int i = 1; i <= chunkW; ++i) {
      const int64_t first = std::clamp<int64_t>(prev, 0, length - 1);
      const int64_t last = std::clamp<int64_t>(DelphiTrunc(double(i) * step) + base, 0, length);
      out[static_cast<size_t>(x0 + i - 1)] = RangePeak(data, first, last);
      prev = last;
    }
    base = prev;
  }
  return out;
}

int32_t PeakHeightPx(int32_t peak, double gain, int height) noexcept {
  int32_t h = 0;
  PeakHeightsPx(&peak, 1, gain, height, &h);
  return h;
}

void PeakHeightsPx(const int32_t* peaks, size_t count, double gain, int height, int32_t* out) noexcept {
  const double top = double(std::max(height, 0));
  for (size_t i = 0; i < count; ++i) {
    double h = double(peaks[i]) * gain / kPeakFullScale / double(kVisualMaxFD) * double(height) / 2.0;
    // Limited before the cut, so the conversion stays defined (NaN gives 0)
    // and the loop vectorises.
    h = h > 0 ? h : 0;
    h = h < top ? h : top;
    out[i] = static_cast<int32_t>(h);
  }
}

int32_t ZeroLevelOffsetPx(int height) noexcept {
  return DelphiTrunc32(1.0 / double(kVisualMaxFD) * double(height) / 2.0);
}

bool LevelChangeClips(double levelChangeDb, float maxFileData) noexcept {
  return DbToFactor(levelChangeDb) * double(maxFileData) > 1.0;
}

uint32_t ColorToARGB(uint32_t bgr, uint8_t alpha) noexcept {
  const uint32_t r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
  return (uint32_t(alpha) << 24) + (r << 16) + (g << 8) + b;
}

uint32_t BrightenColor(uint32_t bgr) noexcept {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double c = double((bgr >> shift) & 0xFF);
    const int64_t v = std::clamp<int64_t>(DelphiRound(c + c * 0.2), 0, 255);
    out |= uint32_t(v) << shift;
  }
  return out;
}

TLabelBox LabelBoxRect(int32_t lineX, int32_t yPos, int32_t textW, int32_t textH, int32_t clientW, int32_t clientH,
                       int32_t spare) noexcept {
  TLabelBox box;
  box.X = lineX;
  if (clientW < lineX + textW + spare) box.X = lineX - textW - spare;
  box.Y = std::min(yPos, clientH - 15);
  box.W = textW + spare;
  box.H = textH;
  return box;
}

TFadePositions DragHandle(TFadePositions p, int handle, double x, double width, int64_t fileLen) noexcept {
  if (width <= 0) return p;
  const int64_t v = DelphiTrunc(x / width * double(fileLen));
  switch (handle) {
    case 0: p.Start = v; break;
    case 1: p.FadeIn = v; break;
    case 2: p.FadeOut = v; break;
    case 3: p.End = v; break;
    default: return p;
  }
  if (p.FadeIn < p.Start) p.FadeIn = p.Start;
  if (p.FadeOut > p.End) p.FadeOut = p.End;
  // Every handle stays within the file: an end or fade-out dragged off the
  // left edge would otherwise reach -1, which the host reads as "not set".
  const int64_t hi = std::max<int64_t>(fileLen, 0);
  p.Start = std::clamp<int64_t>(p.Start, 0, hi);
  p.FadeIn = std::clamp<int64_t>(p.FadeIn, 0, hi);
  p.FadeOut = std::clamp<int64_t>(p.FadeOut, 0, hi);
  p.End = std::clamp<int64_t>(p.End, 0, hi);
  return p;
}

int64_t DragLabelMs(int32_t x, const TWaveGeometry& g) noexcept {
  return std::clamp<int64_t>(PxToMsCalc(x, g), 0, FileLenMs(g));
}
