#pragma once

// TMediaPlanFrm, the "Impressions" window: for one ad and a date range, on
// which days it plays, how often, at which times and how much airtime that
// is, as an HTML page that can be saved and printed. Opened modally for the
// ad selected in the main window; main thread.

#include <QString>

#include "ad_context.h"
#include "frm_overview.h"

class QDateEdit;
class QLabel;
class QPushButton;
class TAdTrackPar;
class THxPosSave;
class TPrintBrowser;

/// DataFolder() + "Temp/ads1.htm", the page the window shows.
[[nodiscard]] QString MediaPlanTempPage();

class TMediaPlanFrm : public TFormEx {
  Q_OBJECT
public:
  /// ad: the ad reported on (not owned; it outlives the window).
  TMediaPlanFrm(TAdTrackPar& ad, TAdContext context, QWidget* parent = nullptr);

  /// The first and last day of the month of the host-time-zone "now".
  void ThisMonthClick();
  /// The same for the month after.
  void NextMonthClick();
  /// Builds the report for the pickers' range and shows it.
  void RunClick();
  void SaveClick();
  void PrintClick();

  TAdTrackPar* const A;
  QString FReportHtml;            // the complete page; empty until run
  TReportSavePicker SavePicker;   // replaces the save dialog (tests)

  QDateEdit* DateTimePicker1 = nullptr;  // start date
  QDateEdit* DateTimePicker2 = nullptr;  // end date
  QPushButton* btThisMonth = nullptr;
  QPushButton* btNextMonth = nullptr;
  QPushButton* btRun = nullptr;
  QPushButton* btSave = nullptr;
  QPushButton* btPrint = nullptr;
  TPrintBrowser* WB = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  void FormShow();
  void SetMonth(int monthsAhead);

  const TAdContext FContext;
  THxPosSave* HxPosSave1 = nullptr;
  bool FShown = false;  // the first-show set-up has run
  // Texts only the translation reaches.
  QLabel* sDateRange = nullptr;
  QLabel* sDate = nullptr;
  QLabel* sWeekDay = nullptr;
  QLabel* sImpressions = nullptr;
  QLabel* sTotal = nullptr;
  QLabel* sDuration = nullptr;
};

/// The media plan of ad, modal over owner, with the process's world;
/// nothing without an ad.
void ShowMediaPlan(QWidget* owner, TAdTrackPar* ad);
