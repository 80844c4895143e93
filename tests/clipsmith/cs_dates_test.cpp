/*
 * Checks the helpers that turn stored dates of the form 2000-MM-DD into month and day list indexes
 * and back, using fixed character positions. A month or day that is not a number gives index 0,
 * and a month past 12 gives month 0. A day past the month's length in the year 2000 becomes that
 * month's last day.
 */
#include "clipsmith/cs_dates.h"

#include <gtest/gtest.h>

#include "support/test_printers.h"

namespace cs_dates_test {

TEST(StoredDates, IndexesComeFromTheFixedCharacters) {
  struct TCase {
    const char* Date;
    int Month, Day;
  } cases[] = {
      {"2000-02-29", 2, 29}, {"2000-12-31", 12, 31}, {"2000-00-00", 0, 0}, {"", 0, 0},
      {"2000-ab-07", 0, 7},  // no month number: the day list is January's
      {"2000-13-05", 0, 5},  // no such month: no date, never an index past the list
      {"2000-02-31", 2, 29}, // a day the month lacks becomes its last
      {"2000-04-xx", 4, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(StoredDateMonthIndex(QString::fromLatin1(c.Date)), c.Month) << c.Date;
    EXPECT_EQ(StoredDateDayIndex(QString::fromLatin1(c.Date)), c.Day) << c.Date;
  }
}

TEST(StoredDates, DaysOfTheYear2000AndTheDayKeptOnAMonthChange) {
  // 2000 is a leap year, so February has 29 days. DayIndexInMonth limits a day to the month's
  // length, so 31 in April becomes 30, while 0 and negative days give 0.
  EXPECT_EQ(DaysInMonth2000(2), 29);
  EXPECT_EQ(DaysInMonth2000(4), 30);
  EXPECT_EQ(DaysInMonth2000(0), 31) << "the empty month counts as January";
  EXPECT_EQ(DaysInMonth2000(13), 31) << "limited to December";
  EXPECT_EQ(DayIndexInMonth(29, 4), 29);
  EXPECT_EQ(DayIndexInMonth(31, 4), 30);
  EXPECT_EQ(DayIndexInMonth(31, 2), 29);
  EXPECT_EQ(DayIndexInMonth(0, 2), 0);
  EXPECT_EQ(DayIndexInMonth(-1, 4), 0);
}

TEST(StoredDates, FormatAndRangeText) {
  EXPECT_EQ(FormatStoredDate(4, 9), QStringLiteral("2000-04-09"));
  EXPECT_EQ(FormatStoredDate(0, 0), QStringLiteral("2000-00-00"));
  // Only the shape of the range text is fixed here: the start day 29 is followed by " -> ", and
  // the text ends with the end day 01. An unset month or an empty end date gives an empty string.
  const QString range = DateRangeText(QStringLiteral("2000-02-29"), QStringLiteral("2000-12-01"));
  EXPECT_TRUE(range.endsWith(QStringLiteral(" 01"))) << range.toStdString();
  EXPECT_TRUE(range.contains(QStringLiteral(" 29 -> "))) << range.toStdString();
  EXPECT_EQ(DateRangeText(QStringLiteral("2000-00-00"), QStringLiteral("2000-12-01")), QString());
  EXPECT_EQ(DateRangeText(QStringLiteral("2000-02-29"), QString()), QString());
}

}  // namespace cs_dates_test
