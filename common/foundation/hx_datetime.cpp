#include "foundation/hx_datetime.h"

#include <cmath>

#include "foundation/hx_math.h"

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
// Day numbers of 0001-01-01 and of the day after 9999-12-31: the dates a
// stored value may name.
constexpr double kFirstDay = -693593.0;
constexpr double kEndDay = 2958466.0;
}  // namespace

TDateTime DateTimeFromQt(const QDateTime& dt) {
  const QDateTime local = dt.toLocalTime();
  const double days = static_cast<double>(kEpoch.daysTo(local.date()));
  const double frac = local.time().msecsSinceStartOfDay() / kMsPerDay;
  return days >= 0 ? days + frac : days - frac;
}

QDateTime DateTimeToQt(TDateTime value) {
  // Outside the calendar (NaN and infinities too) there is no date, and the
  // day count would not fit the cast below.
  if (!(value > kFirstDay - 1 && value < kEndDay)) return QDateTime();
  const double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  int64_t ms = DelphiRound(frac * kMsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  if (ms >= static_cast<int64_t>(kMsPerDay)) {
    // Rounding reached the midnight after that day, also for a negative
    // day number (whose time of day still counts forward from its midnight).
    ms -= static_cast<int64_t>(kMsPerDay);
    ++days;
  }
  return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime NowDateTime() { return DateTimeFromQt(QDateTime::currentDateTime()); }

TDateTime DateOf(TDateTime value) { return std::trunc(value); }

TDateTime EncodeDate(int year, int month, int day) {
  return static_cast<double>(kEpoch.daysTo(QDate(year, month, day)));
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  return (((hour * 60 + minute) * 60 + second) * 1000.0 + msec) / kMsPerDay;
}
