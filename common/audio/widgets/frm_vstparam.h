#pragma once

#include <QVector>
#include <QWidget>
#include <cstdint>

class QLabel;
class QSlider;

/// The parameter window of a running VST plug-in: one track bar per
/// parameter (0..1000 for the plug-in's 0..1) with the plug-in's own text
/// of the value beside it. Made for an item of an effect chain, which owns
/// it (TDSPItemC::Frm) and frees it when the plug-in stops. Main thread;
/// needs the VST binding loaded.
class TFrmVSTParam : public QWidget {
  Q_OBJECT
public:
  /// H is the plug-in's handle; caption names the plug-in.
  TFrmVSTParam(uint32_t H, const QString& caption, QWidget* parent = nullptr);

  struct TParamUI {
    QSlider* Bar = nullptr;    // its "Tag" property is the parameter index
    QLabel* Value = nullptr;   // the plug-in's display text of the value
  };
  [[nodiscard]] uint32_t H() const noexcept { return FH; }
  [[nodiscard]] const QVector<TParamUI>& UI() const noexcept { return FUI; }

private:
  void BarChanged(int position);
  void ShowValue(int index);

  uint32_t FH;
  QVector<TParamUI> FUI;
};
