#pragma once

#include <QToolButton>
#include <QWidget>
#include <functional>

class QScrollArea;
class TAudioPaint;

/// The time scale under Clipsmith's waveform: ticks, times and the cursor's
/// mark, scrolled with the waveform's scroll box. Reads the waveform's
/// geometry and the window's zoom at each paint. Owned by the window; main thread.
class TTimeScale : public QWidget {
  Q_OBJECT
public:
  /// zoom gives the window's zoom, px per second.
  TTimeScale(TAudioPaint* wave, QScrollArea* box, std::function<double()> zoom, QWidget* parent = nullptr);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TAudioPaint* FWave;               // the waveform it measures
  QScrollArea* FBox;                // the waveform's scroll box
  std::function<double()> FZoom;    // px per second
};

/// A zoom button of the waveform: a magnifier with a plus (in) or a minus
/// (out), drawn in the button's text colour so that it follows the style
/// and stays sharp at any scale.
class TZoomButton : public QToolButton {
  Q_OBJECT
public:
  explicit TZoomButton(bool zoomIn, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  [[nodiscard]] bool ZoomIn() const noexcept { return FZoomIn; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const bool FZoomIn;
};
