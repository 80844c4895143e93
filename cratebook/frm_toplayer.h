#pragma once

// The "Send to playlist" dialog: where the host puts the tracks sent to
// its playlist. Main thread.

#include "foundation/widgets/hx_formutils.h"

class QPushButton;
class QRadioButton;

class TToPlayerFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TToPlayerFrm(QWidget* parent = nullptr);

  /// 1 end of the playlist, 2 after the playing track, 3 after the
  /// selection, 4 replace the playlist; 0 with no button checked.
  [[nodiscard]] int InsertPosition() const;
  /// Checks the matching button; any other value checks the first.
  void SetInsertPosition(int position);

  QRadioButton* rbPosition[4] = {};
  QPushButton* btSend = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool FTranslated = false;
};
