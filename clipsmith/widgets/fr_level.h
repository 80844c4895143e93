#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "clipsmith/cs_threads.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;
class TAudioPaint;
class TClipsmithIni;

/// The window's playback-level row: the level slider and its text, the
/// level measurement with its target menu, and the tempo detection that
/// fills the window's BPM field. Owns both measurement workers. Order:
/// construct, set the callbacks, SetLevel and TrackLoaded on every load,
/// Stop before the window goes. Main thread only.
class TLevelFrame : public QWidget {
  Q_OBJECT
public:
  /// bpmEdit and wave belong to the window and outlive the frame; ini is
  /// the target's settings. detect and measure as TTrackMeasures takes them.
  TLevelFrame(QLineEdit* bpmEdit, TAudioPaint* wave, TClipsmithIni& ini, QWidget* parent = nullptr,
              TDetectBPMFunc detect = {}, TMeasureGainFunc measure = {});
  ~TLevelFrame() override;

  /// The file measured.
  std::function<QString()> FileName;
  /// True while the window fills its controls: slider moves then are its own.
  std::function<bool()> ChangesSuppressed;
  std::function<void()> OnInfoChanged;

  /// The loaded level, dB; marks nothing changed.
  void SetLevel(double db);
  [[nodiscard]] double Level() const;
  /// The slider moved since SetLevel: only then is its (rounded) level saved.
  [[nodiscard]] bool LevelEdited() const noexcept { return FLevelEdited; }
  /// A new file is shown: results still on their way are dropped.
  void TrackLoaded();
  /// Joins both workers; no result arrives afterwards.
  void Stop();

  void NormalizeClick();
  void NormalizeMenuClick();
  void TargetLevelClick();
  void DetectClick();

  QSlider* tbLevel;           // tenths of a dB
  QLabel* lbcmgain;
  QPushButton* btNormalize;
  QToolButton* btNormalizeMenu;
  QMenu* pmLevel;
  QPushButton* Button1;       // tempo "Detect"; a window may move it beside its BPM field

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void LevelChanged(int tenths);
  /// The level's text, waveform and changed state for a slider position.
  void ApplyLevel(int tenths);
  void BPMReady(double bpm);
  void LoudnessReady(int32_t error, double result);
  void MeasureEnded(QPushButton* button);
  void InfoChanged();

  QLineEdit* const Edit5;     // the window's BPM field
  TAudioPaint* const FWave;
  TClipsmithIni& FIni;
  TTrackMeasures FMeasures;
  int64_t FLastPopupMs = -1000;  // the menu's re-popup guard
  int FBusyCursors = 0;          // wait cursors this frame set
  bool FLevelEdited = false;
};
