#include "foundation/hx_datetime.h"

#include <cmath>

#include "foundation/hx_math.h"

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}  // namespace

TDateTime DateTimeFromQt(const QDateTime& dt) {
  const QDateTime local = dt.toLocalTime();
  const double days = static_cast<double>(kEpoch.daysTo(local.date()));
  const double frac = local.time().msecsSinceStartOfDay() / kMsPerDay;
  return days >= 0 ? days + frac : days - frac;
}

QDateTime DateTimeToQt(TDateTime value) {
  const double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  int64_t ms = DelphiRound(frac * kMsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  if (ms >= static_cast<int64_t>(kMsPerDay)) {  // rounding reached the next midnight
    ms -= static_cast<int64_t>(kMsPerDay);
    days += value >= 0 ? 1 : -1;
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
