#pragma once

#include <QDateTime>

/// The host's date-time: days since 1899-12-30 00:00 local time, the time of
/// day as the fraction. For days before the epoch the fraction still counts
/// forward from midnight (-1.25 is 1899-12-29 06:00), as the host stores it.
using TDateTime = double;


[[nodiscard]] TDateTime DateTimeFromQt(const QDateTime& dt);
/// Invalid (no date) for a value outside 0001-01-01 to 9999-12-31.
[[nodiscard]] QDateTime DateTimeToQt(TDateTime value);
[[nodiscard]] TDateTime NowDateTime();
/// Only the date part (the time of day cut off).
[[nodiscard]] TDateTime DateOf(TDateTime value);
[[nodiscard]] TDateTime EncodeDate(int year, int month, int day);
[[nodiscard]] TDateTime EncodeTime(int hour, int minute, int second, int msec);
