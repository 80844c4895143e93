#pragma once

// The two HTML reports of Spotwell, built without widgets: the weekly
// overview (every block of the week grid with the ads an export would put
// there, their lengths, the total and the warnings) and the media plan (on
// which days of a date range one ad plays, how often, when and how long).
// The windows show, save and print what these functions return
// (frm_overview, frm_mediaplan); the tests call them directly.
//
// Every text that comes from a file, a profile or a translation is HTML
// escaped, so a file named "R&B <Mix>.mp3" shows as it is and a saved
// report carries no markup from a name.
//
// Main thread, like the block tester the overview asks.

#include <QDate>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "ad_context.h"

class TAdTrackPar;
class TSpotwellIni;

/// A length as the reports show it: "––:––" (two en dashes) for 0 ms or
/// less, else "mm:ss", or "h:mm:ss" from one hour on; seconds cut, not
/// rounded.
[[nodiscard]] QString FormatAdDuration(int64_t ms);

/// "Sunday" = 1 .. "Saturday" = 7, the days of marks and slots, as Qt's
/// Monday = 1 .. Sunday = 7, and back.
[[nodiscard]] constexpr int QtDayOfWeek(int adDay) { return (adDay + 5) % 7 + 1; }
[[nodiscard]] constexpr int AdDayOfWeek(int qtDay) { return qtDay % 7 + 1; }

/// One cell of the week grid: a block start on a weekday.
struct TGridSlot {
  int H = -1;  // hour, 0..23
  int M = -1;  // minute, 0..59
  int D = -1;  // 1 = Sunday .. 7 = Saturday
};
/// One weekday column of the grid, its block starts from the top.
using TGridColumn = std::vector<TGridSlot>;

/// The week grid's seven day columns for settings: each the enabled hours
/// combined with the enabled minutes, both ascending; the first column is
/// Monday when weekStartsMonday, else Sunday.
[[nodiscard]] std::vector<TGridColumn> WeekGridSlots(TSpotwellIni& settings, bool weekStartsMonday);

/// A node of an overview tree under its block's root.
struct TOverviewNode {
  QString Text;
  int Data = 0;  // 0 an ad; on the total: 1 no warning (grey), 2 warning (red)
};
/// A block of one tree: the root's title and its children.
struct TOverviewBlock {
  QString Title;  // short weekday name, hour and minute
  std::vector<TOverviewNode> Children;  // ads with files, then the total
};

struct TOverviewReport {
  std::vector<std::vector<TOverviewBlock>> Trees;  // one per grid column; blocks without ads left out
  QString Html;                                    // the complete page
};

/// Where the overview gets its facts. Tests give fakes; FromContext takes
/// them from a run's world.
struct TOverviewSources {
  /// The slot's ads in export order (CreateBlockTester / GetAds).
  std::function<std::vector<TAdTrackPar*>(const TGridSlot& slot)> SlotAds;
  TAdDurationFn Duration;  // ms, 0 when unknown
  int WarnBlockSec = 0;    // s, 0 = off
  int WarnAdsCnt = 0;      // 0 = off
  QString ProfileName;     // empty for the default profile
  QLocale Locale;          // the weekday names

  /// The block tester and the media duration of context, the warnings of
  /// its settings; profileName as above.
  [[nodiscard]] static TOverviewSources FromContext(const TAdContext& context, const QString& profileName);
};

/// The overview of the grid's columns. Throws what the sources throw (the
/// block tester on a failed type search).
[[nodiscard]] TOverviewReport BuildOverviewReport(const std::vector<TGridColumn>& columns,
                                                  const TOverviewSources& sources);

/// The media plan's translatable texts (hidden labels of its window).
struct TMediaPlanTexts {
  QString DateRange = QStringLiteral("Date range");
  QString Date = QStringLiteral("Date");
  QString WeekDay = QStringLiteral("Week day");
  QString Impressions = QStringLiteral("Impressions");
  QString Total = QStringLiteral("Total");
  QString Duration = QStringLiteral("Duration");
};

/// The name the media plan gives a profile: for the default profile its
/// ProfileReportName, or "(Default)" when that is empty; otherwise the
/// profile file's name without folder and extension.
[[nodiscard]] QString MediaPlanProfileName(bool isDefaultProfile, const QString& reportName,
                                           const QString& settingsPath);

/// The media plan of ad from start to end (both days included; an end
/// before the start gives no rows), lengthMs being the length of its first
/// file. Only rows of days on which the ad plays; each of its marks counts
/// on its weekday within the ad's start and end (the end hour counted to
/// its :59:59), whether or not the mark's hour is a block hour now.
[[nodiscard]] QString BuildMediaPlanReport(const TAdTrackPar& ad, const QDate& start, const QDate& end,
                                           int64_t lengthMs, const QString& profileName,
                                           const TMediaPlanTexts& texts, const QLocale& locale);

/// Writes html as UTF-8 to fileName, making its folder first. False with
/// the reason in error when the folder or the file could not be written;
/// a file that was there before is then left as it was.
bool WriteReportPage(const QString& fileName, const QString& html, QString& error);
