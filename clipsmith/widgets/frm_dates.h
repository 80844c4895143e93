#pragma once

#include <QString>

#include "foundation/widgets/hx_formutils.h"

class QComboBox;
class QPushButton;

/// The modal dialog for a track's start and end dates ("2000-mm-dd", see
/// clipsmith/cs_dates.h): a month and a day list for each, Reset, OK and
/// Cancel. The window creates it with the dates as loaded and reads them
/// back after OK; Cancel leaves them as they were. Main thread only.
class TDatesFrm : public TFormEx {
  Q_OBJECT
public:
  TDatesFrm(const QString& startDate, const QString& endDate, QWidget* parent = nullptr);

  /// The stored forms of the selection; after OK, what the window keeps.
  [[nodiscard]] QString StartDate() const;
  [[nodiscard]] QString EndDate() const;
  /// Every list selects its empty item (no date).
  void ResetClick();

  QComboBox* cbStartMonth;
  QComboBox* cbStartDay;
  QComboBox* cbEndMonth;
  QComboBox* cbEndDay;
  QPushButton* btReset;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  /// Refills the day list for the month selected, keeping the day when the
  /// month has it and taking the month's last day otherwise.
  static void FillDays(QComboBox* days, int monthIndex);

  bool FShown = false;
};
