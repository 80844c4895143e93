#pragma once

// TAdsOverviewFrm, the "Ads Overview" window: every block of the week grid
// with the ads an export would put there, as seven trees side by side (one
// per weekday column) and as an HTML page on the "Print" tab that can be
// saved and printed. Opened modally from the main window; main thread.
//
// Also the pieces both report windows share: the temporary page shown in
// the browser and the Save dialog of a report.

#include <QString>
#include <functional>
#include <vector>

#include "ad_context.h"
#include "ad_reports.h"
#include "foundation/widgets/hx_formutils.h"

class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class THxPosSave;
class TPrintBrowser;

/// Asks for the file a report is saved to; true and the name on OK.
using TReportSavePicker = std::function<bool(QString& fileName)>;

/// Writes html to page (its folder made first) and shows page in browser.
/// When the page cannot be written, "Unable to save temp file. Error: "
/// and the reason are shown (caption "Error") and the browser shows html
/// itself, never an older page left in that file.
void ShowReportPage(TPrintBrowser& browser, const QString& page, const QString& html);

/// "Save": asks for a file (picker, else a save dialog with the name filter
/// "HTML (*.<suffix>)" and suffix as the default extension) and writes html
/// there as UTF-8; a failure is shown (caption "Error").
void SaveReportAs(QWidget* owner, const QString& html, const QString& suffix, const TReportSavePicker& picker);

/// UserFolder() + "Temp/ads2_tmp.htm", the page the "Print" tab shows.
[[nodiscard]] QString OverviewTempPage();

class TAdsOverviewFrm : public TFormEx {
  Q_OBJECT
public:
  /// columns: the week grid's weekday columns, each with its block starts;
  /// context: the world the block tester and the durations come from.
  TAdsOverviewFrm(TAdContext context, std::vector<TGridColumn> columns, QWidget* parent = nullptr);

  /// Builds the report into the trees and HtmlReport.
  void BuildReport();
  void SaveClick();
  void PrintClick();

  QString HtmlReport;               // the complete page; empty until built
  TReportSavePicker SavePicker;     // replaces the save dialog (tests)

  QTabWidget* PageControl1 = nullptr;
  QWidget* GP = nullptr;            // the seven trees in equal columns
  std::vector<QTreeWidget*> Trees;  // made at the first show
  TPrintBrowser* WB = nullptr;
  QPushButton* btSave = nullptr;
  QPushButton* btPrint = nullptr;
  QPushButton* btClose = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  void FormShow();
  void CreateTrees();
  void PageChange(int index);

  const TAdContext FContext;
  const std::vector<TGridColumn> FColumns;
  THxPosSave* HxPosSave1 = nullptr;
  bool FShown = false;  // the first-show set-up has run
};

/// Shows the overview of the current profile's week grid modally over
/// owner, with the process's world.
void ShowAdsOverview(QWidget* owner, const std::vector<TGridColumn>& columns);
