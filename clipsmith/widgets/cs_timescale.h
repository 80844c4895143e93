#pragma once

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
