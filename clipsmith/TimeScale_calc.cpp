#include "clipsmith/TimeScale_calc.h"

#include <algorithm>

#include "foundation/hx_math.h"

std::vector<TScaleText> LayoutScaleTexts(double zoom, int width, int offsetPx,
                                         const std::function<QString(int64_t tick)>& text,
                                         const std::function<int(const QString&)>& textWidth, TScaleBox box) {
  std::vector<TScaleText> texts;
  if (!(zoom > 0) || width <= 0) return texts;
  const int64_t last = DelphiTrunc(width / zoom);
  // Each label depends on the one before it, so they are laid out from the start.
  int64_t prevEnd = INT64_MIN / 2;
  for (int64_t n = 10; n <= last; n += 10) {
    const int64_t x = DelphiTrunc(n * zoom) + offsetPx;
    if (x <= prevEnd + kScaleTextGapPx) continue;
    QString t = text(n);
    const int w = textWidth(t);
    if (x + w > width) break;
    prevEnd = x + w;
    texts.push_back({int(x), w, std::move(t)});
  }
  if (box.Right >= box.Left) {
    // As far from the box as from a label: more than the gap between them.
    std::erase_if(texts, [&box](const TScaleText& t) {
      return t.X <= box.Right + 1 + kScaleTextGapPx && t.X + t.Width + kScaleTextGapPx >= box.Left;
    });
  }
  return texts;
}
