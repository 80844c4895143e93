#pragma once

#include <QString>

// The rules of a track's start and end dates: a month and a day without a
// year, stored as "2000-mm-dd", where month and day 00 (or an empty text)
// mean no date. The dates dialog holds the month and day as list indexes:
// index 0 is the empty item, so an index is the month or day number itself.
// Any thread.

/// The month index of a stored date: its characters 6-7; 0 when they are no
/// number or no month (above 12), so such a date opens as no date.
[[nodiscard]] int StoredDateMonthIndex(const QString& date);
/// The day index of a stored date (characters 9-10), kept within the days of
/// its month; 0 when no number.
[[nodiscard]] int StoredDateDayIndex(const QString& date);

/// Days of the month in the year 2000 (February has 29); a month index
/// outside 1 .. 12 is limited to it.
[[nodiscard]] int DaysInMonth2000(int monthIndex);
/// The day index that stays selected when the day list is rebuilt for
/// monthIndex: the same day, or the month's last day when it has no such
/// day (a day that is gone must never store as "-1").
[[nodiscard]] int DayIndexInMonth(int dayIndex, int monthIndex);

/// "2000-%.2d-%.2d" of the two indexes.
[[nodiscard]] QString FormatStoredDate(int monthIndex, int dayIndex);

/// "mmm dd -> mmm dd" in the locale; empty when either date does not parse.
[[nodiscard]] QString DateRangeText(const QString& startDate, const QString& endDate);
