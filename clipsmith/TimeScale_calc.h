#pragma once

// The time labels of the rulers under the waveforms of both editors, free
// of widgets: every 10th tick is labelled where its label has room. Any
// thread; the rulers use it on the main thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

/// One label of a ruler.
struct TScaleText {
  int X;        // px, the text's left edge
  int Width;    // px
  QString Text;
};

/// A span of the ruler that no label may touch (the cursor's time box), px
/// Left .. Right inclusive; none while Right < Left.
struct TScaleBox {
  int Left = 0;
  int Right = -1;
};

/// Gap a label keeps to the label before it and to the box, px.
inline constexpr int kScaleTextGapPx = 5;

/// The labels of a ruler width px wide whose tick n (1, 2, ...) lies at
/// x = Trunc(n x zoom): tick n of every 10th gets text(n), its left edge
/// offsetPx right of the tick, where it has room: it starts more than
/// kScaleTextGapPx after the end of the last label kept and ends inside
/// the width. Then every label that comes within kScaleTextGapPx of box is
/// left out; the others stay where they are, so moving the box never moves
/// a label. Laid out from the start: the labels of a part of the ruler are
/// those of the whole. textWidth measures a text in the ruler's font.
[[nodiscard]] std::vector<TScaleText> LayoutScaleTexts(double zoom, int width, int offsetPx,
                                                       const std::function<QString(int64_t tick)>& text,
                                                       const std::function<int(const QString&)>& textWidth,
                                                       TScaleBox box = {});
