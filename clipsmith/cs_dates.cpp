/*
 * Reads and writes the month and day of a track's stored "2000-mm-dd" date as list indexes, and
 * formats a start-to-end range for display. A field that does not parse falls back to 0, the empty
 * item, and a day index is clamped to its month's length in the leap year 2000.
 */
#include "clipsmith/cs_dates.h"

#include <QDate>
#include <algorithm>

#include "foundation/hx_utils.h"

namespace cs_dates {

// The number in date[from, from + 2); 0 when it is none.
int TwoDigitsAt(const QString& date, int from) {
  bool ok = false;
  const int value = date.mid(from, 2).trimmed().toInt(&ok);
  return ok && value >= 0 ? value : 0;
}

}  // namespace cs_dates

int StoredDateMonthIndex(const QString& date) {
  const int month = cs_dates::TwoDigitsAt(date, 5);
  return month <= 12 ? month : 0;
}

int StoredDateDayIndex(const QString& date) {
  // For "2000-02-31" the day 31 is clamped to 29, February's length in 2000; month 0 clamps to
  // January's 31 days.
  return DayIndexInMonth(cs_dates::TwoDigitsAt(date, 8), StoredDateMonthIndex(date));
}

int DaysInMonth2000(int monthIndex) { return QDate(2000, std::clamp(monthIndex, 1, 12), 1).daysInMonth(); }

int DayIndexInMonth(int dayIndex, int monthIndex) {
  return std::clamp(dayIndex, 0, DaysInMonth2000(monthIndex));
}

QString FormatStoredDate(int monthIndex, int dayIndex) {
  return QString::asprintf("2000-%.2d-%.2d", monthIndex, dayIndex);
}

QString DateRangeText(const QString& startDate, const QString& endDate) {
  const QString from = StoredDateToMonthDay(startDate), to = StoredDateToMonthDay(endDate);
  if (from.isEmpty() || to.isEmpty()) return {};
  return QStringLiteral("%1 -> %2").arg(from, to);
}
