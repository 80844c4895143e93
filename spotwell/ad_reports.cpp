/*
 * Builds the weekly overview and the media plan as HTML strings, and writes a finished page to
 * disk. WeekGridSlots turns the settings' block hours and minutes into seven day columns.
 * BuildOverviewReport walks those slots, asks its sources for each slot's ads and their lengths,
 * and fills both the per-column trees and one HTML page. BuildMediaPlanReport instead walks a date
 * range day by day and counts the ad's marks that fall inside its start and end. FormatAdDuration
 * and the helpers in ad_reports shape every time and name the pages show, and WriteReportPage
 * saves either page through QSaveFile.
 */
#include "ad_reports.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>

#include "ad_export.h"
#include "ad_grid.h"
#include "ad_settings.h"

using namespace Qt::StringLiterals;

namespace ad_reports {

// Both pages join their lines with CRLF, so a saved report has the same line ends on every
// platform.
const QString kLineEnd = u"\r\n"_s;

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

/// The name of a file without its folder and its last extension.
QString BareName(const QString& fileName) { return QFileInfo(fileName).completeBaseName(); }

// Pads to at least two digits and never cuts: 7 gives "07", 125 gives "125".
QString TwoDigits(int64_t value) { return u"%1"_s.arg(value, 2, 10, QLatin1Char('0')); }

QString SlotTime(int hour, int minute) { return TwoDigits(hour) + u':' + TwoDigits(minute); }

// The host's day numbers (days since 1899-12-30) of the ad's start and end.
int64_t DayNumber(const QDate& date) { return QDate(1899, 12, 30).daysTo(date); }

}  // namespace ad_reports

using namespace ad_reports;

QString FormatAdDuration(int64_t ms) {
  if (ms <= 0) return u"\u2013\u2013:\u2013\u2013"_s;
  // Integer division cuts the seconds. For example, 3 725 999 ms gives 3725 s, 62 min and 1 h,
  // shown as "1:02:05"; the hours are not padded.
  const int64_t seconds = ms / 1000;
  const int64_t minutes = seconds / 60;
  const int64_t hours = minutes / 60;
  if (hours > 0) return u"%1:%2:%3"_s.arg(QString::number(hours), TwoDigits(minutes % 60), TwoDigits(seconds % 60));
  // Under an hour the minutes are taken modulo 60 as well, so 59 999 ms shows "00:59".
  return TwoDigits(minutes % 60) + u':' + TwoDigits(seconds % 60);
}

std::vector<TGridColumn> WeekGridSlots(TSpotwellIni& settings, bool weekStartsMonday) {
  const std::vector<TGridBlockTime> times = WeekGridBlockTimes(settings);
  std::vector<TGridColumn> columns;
  for (int c = 1; c <= 7; ++c) {
    TGridColumn column;
    // Every column gets the same block times; only the day number differs, taken from WeekGridDay
    // for column position c.
    const int day = WeekGridDay(c, weekStartsMonday);
    for (const TGridBlockTime& t : times) column.push_back({t.Hour, t.Minute, day});
    columns.push_back(std::move(column));
  }
  return columns;
}

TOverviewSources TOverviewSources::FromContext(const TAdContext& context, const QString& profileName) {
  TOverviewSources s;
  // The lambdas capture a copy of context, not a reference to it.
  s.SlotAds = [context](const TGridSlot& slot) {
    std::vector<TAdTrackPar*> ads;
    // A new block tester is made for every slot asked about, and GetAds fills ads with that slot's
    // ads.
    CreateBlockTester(context, slot.H, slot.M, slot.D)->GetAds(ads);
    return ads;
  };
  s.Duration = [context](const QString& fileName) { return context.DurationMs(fileName); };
  s.WarnBlockSec = context.Ini().FWarnBlockSec;
  s.WarnAdsCnt = context.Ini().FWarnAdsCnt;
  s.ProfileName = profileName;
  return s;
}

TOverviewReport BuildOverviewReport(const std::vector<TGridColumn>& columns, const TOverviewSources& sources) {
  TOverviewReport report;
  QStringList lines;
  if (!sources.ProfileName.isEmpty()) lines << u"<b>Profile: %1</b><br /><br />"_s.arg(Escaped(sources.ProfileName));
  for (const TGridColumn& column : columns) {
    // A tree is opened for every column even when none of its blocks ends up in it, so Trees stays
    // index-aligned with columns.
    std::vector<TOverviewBlock>& tree = report.Trees.emplace_back();
    for (const TGridSlot& slot : column) {
      TOverviewBlock block;
      block.Title = sources.Locale.dayName(QtDayOfWeek(slot.D), QLocale::ShortFormat) + u' ' + SlotTime(slot.H, slot.M);
      QStringList blockLines{u"<table style=\"width:400px;\">"_s,
                             u"<tr><th colspan=\"2\">%1</th></tr>"_s.arg(Escaped(block.Title))};
      const std::vector<TAdTrackPar*> ads = sources.SlotAds(slot);
      int64_t total = 0;  // ms
      for (const TAdTrackPar* ad : ads) {
        // An ad without a file gets neither a tree node nor a table row, yet it still counts in
        // ads.size() for the count warning below.
        if (ad->FAltTracks.Count() == 0) continue;
        const QString file = ad->FAltTracks[0];
        // Without a Duration function every length is 0, which shows as dashes.
        const int64_t length = sources.Duration ? sources.Duration(file) : 0;
        const QString name = BareName(file);
        const QString duration = FormatAdDuration(length);
        block.Children.push_back({u"%1 (%2)"_s.arg(name, duration), 0});
        blockLines << u"<tr><td>%1</td><td style=\"width:60px;\">%2</td></tr>"_s.arg(Escaped(name), duration);
        // A negative length adds 0, so it cannot lower the block total.
        total += std::max<int64_t>(0, length);
      }
      // The levels match TOverviewNode::Data. For example, WarnBlockSec 180 and ads totalling 181
      // 000 ms give 2; a limit of 0 skips its test. The int64_t cast keeps the seconds-to-ms
      // product from overflowing int.
      int warning = 1;
      if (sources.WarnBlockSec > 0 && total > int64_t(sources.WarnBlockSec) * 1000) warning = 2;
      if (sources.WarnAdsCnt > 0 && int64_t(ads.size()) > sources.WarnAdsCnt) warning = 2;
      block.Children.push_back({u"Total: %1"_s.arg(FormatAdDuration(total)), warning});
      // A block whose ads have no file shows no tree node, only its table.
      if (block.Children.size() >= 2) tree.push_back(std::move(block));
      blockLines << u"<tr><td colspan=\"2\"><span class=\"%1\"><b>%2:</b> %3</span></td></tr>"_s.arg(
                        warning == 2 ? u"warn"_s : u"nowarn"_s, u"Total"_s, FormatAdDuration(total))
                 << u"</table><br />"_s;
      // A slot without ads adds no table. A slot whose ads all lack files still gets a table
      // holding only its total.
      if (!ads.empty()) lines += blockLines;
    }
  }
  // The page's style colours the .warn total red; .nowarn leaves it as it is.
  QString html = uR"(<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Spotwell</title><style>body {font-family: tahoma; font-size:9pt;} table, th, td {border:1px solid #aaa; border-collapse: collapse;}th, td {padding: 5px; font-size:9pt; text-align: left; } .warn { color: red; } .nowarn {}</style></head><body>)"_s;
  for (const QString& line : lines) html += line + kLineEnd;
  html += u"</body></html>"_s;
  report.Html = html;
  return report;
}

QString MediaPlanProfileName(bool isDefaultProfile, const QString& reportName, const QString& settingsPath) {
  if (!isDefaultProfile) return BareName(settingsPath);
  return reportName.isEmpty() ? u"(Default)"_s : reportName;
}

QString BuildMediaPlanReport(const TAdTrackPar& ad, const QDate& start, const QDate& end, int64_t lengthMs,
                             const QString& profileName, const TMediaPlanTexts& texts, const QLocale& locale) {
  // An ad without files gets an empty name in the heading.
  const QString file = ad.FAltTracks.Count() > 0 ? ad.FAltTracks[0] : QString();
  QStringList lines;
  lines << uR"(<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Spotwell</title><style>body {font-family: tahoma; font-size:9pt;} table, th, td {border:1px solid #aaa; border-collapse: collapse;} th, td {padding: 5px; font-size:9pt;}</style></head><body>)"_s;
  lines << u"<b>Profile: %1</b><br /><br />"_s.arg(Escaped(profileName));
  lines << u"<b>%1</b> (%2)<br /><br />"_s.arg(Escaped(BareName(file)), FormatAdDuration(lengthMs));
  lines << u"%1: %2 - %3<br /><br />"_s.arg(Escaped(texts.DateRange), Escaped(locale.toString(start, QLocale::LongFormat)),
                                            Escaped(locale.toString(end, QLocale::LongFormat)));
  lines << u"<table>"_s;
  lines << u"<tr><th>%1</th><th>%2</th><th>%3</th><th>%4</th><th>Ad breaks</th></tr>"_s.arg(
      Escaped(texts.Date), Escaped(texts.WeekDay), Escaped(texts.Impressions), Escaped(texts.Duration));

  // Whole seconds of the host's day numbers: the Part's day fractions
  // compared exactly. The end hour counts to its :59:59.
  constexpr int64_t kDay = 86400;
  // For example, FStart 45 000 and FStartH 6 give 45 000 × 86 400 + 21 600 = 3 888 021 600 s.
  // FEndH 22 ends at 22:59:59 of the FEnd2 day.
  const int64_t first = ad.FStart * kDay + int64_t(ad.FStartH) * 3600;
  const int64_t last = ad.FEnd2 * kDay + int64_t(ad.FEndH) * 3600 + 59 * 60 + 59;
  // daysTo is negative when end is before start. days is then 0 or less, and the loop makes no
  // rows.
  const int64_t days = start.daysTo(end) + 1;
  int64_t total = 0;
  for (int64_t k = 0; k < days; ++k) {
    const QDate d = start.addDays(k);
    // Qt's weekday becomes the marks' numbering, where Sunday is 1; Qt's Monday (1) becomes 2.
    const int w = AdDayOfWeek(d.dayOfWeek());
    std::vector<std::pair<int, int>> times;  // hour, minute
    // An inactive ad still has every day walked but counts nothing, so its plan has no rows and a
    // total of 0.
    if (ad.FActive) {
      for (int i = 0; i < ad.FMarks.Count(); ++i) {
        const TMarkItem& mark = ad.FMarks[i];
        if (mark.FDay != w) continue;
        const int64_t moment = DayNumber(d) * kDay + int64_t(mark.FHour) * 3600 + int64_t(mark.FMinute) * 60;
        // The start and the end limit only when their flags are set; an ad with neither counts
        // every mark on the weekday.
        if ((!ad.FIsStart || moment >= first) && (!ad.FIsEnd || moment <= last))
          times.emplace_back(mark.FHour, mark.FMinute);
      }
    }
    const int64_t count = int64_t(times.size());
    total += count;
    if (count == 0) continue;
    // A hand-edited file can hold any hour: 60 times it overflows 32 bits.
    std::stable_sort(times.begin(), times.end(), [](const auto& a, const auto& b) {
      return int64_t(a.first) * 60 + a.second < int64_t(b.first) * 60 + b.second;
    });
    QStringList timeTexts;
    for (const auto& [h, m] : times) timeTexts << SlotTime(h, m);
    // The duration column is the impressions times the ad's length: 3 plays of 30 000 ms show
    // "01:30".
    lines << u"<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td>"_s.arg(
        Escaped(locale.toString(d, QLocale::ShortFormat)), Escaped(locale.dayName(d.dayOfWeek(), QLocale::LongFormat)),
        QString::number(count), FormatAdDuration(count * lengthMs), timeTexts.join(u' '));
  }
  lines << u"</table><br />"_s;
  lines << u"<b>%1</b>: %2 (%3)"_s.arg(Escaped(texts.Total), QString::number(total), FormatAdDuration(total * lengthMs));
  lines << u"</body></html>"_s;
  QString html;
  for (const QString& line : lines) html += line + kLineEnd;
  return html;
}

bool WriteReportPage(const QString& fileName, const QString& html, QString& error) {
  const QString folder = QFileInfo(fileName).absolutePath();
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) {
    error = u"Cannot create the folder %1."_s.arg(QDir::toNativeSeparators(folder));
    return false;
  }
  // Only commit replaces fileName. A return before it leaves the temporary to be discarded by
  // QSaveFile.
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  const QByteArray bytes = html.toUtf8();
  // A short write counts as a failure, and commit is then not tried.
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}
