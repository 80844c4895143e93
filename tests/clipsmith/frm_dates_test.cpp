/*
 * Tests the dates dialog, which takes start and end dates as "2000-MM-DD" text. Its month lists
 * hold a leading "none" entry and twelve months. A day list has a leading entry plus one per day
 * of the chosen month. Changing the month keeps the day where the month has it and otherwise moves
 * it to the month's last day. Reset followed by OK stores 2000-00-00 for both dates, and Cancel
 * rejects.
 */
#include "clipsmith/widgets/frm_dates.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "clipsmith/cs_dates.h"
#include "support/modal_driver.h"
#include "dialog_render.h"
#include "support/test_printers.h"

namespace frm_dates_test {

// Each case loads a start date, picks a month by index and checks the text that StartDate gives
// back.
TEST(DatesFrm, MonthChangesKeepOrLimitTheDay) {
  struct TCase {
    const char* Loaded;
    int NewMonth;      // the month then chosen
    const char* Stored;  // what OK gives
  } cases[] = {
      {"2000-02-29", 2, "2000-02-29"},  // opens on February 29
      {"2000-02-29", 4, "2000-04-29"},  // April has a 29th
      {"2000-01-31", 4, "2000-04-30"},  // but no 31st: its last day, never "-1"
      {"2000-03-31", 2, "2000-02-29"},
      {"2000-13-10", 0, "2000-00-10"},  // a stored month past December opens as none
  };
  for (const TCase& c : cases) {
    TDatesFrm form(QString::fromLatin1(c.Loaded), QStringLiteral("2000-12-24"));
    // 13 entries: index 0 is "none", then January to December.
    ASSERT_EQ(form.cbStartMonth->count(), 13);
    form.cbStartMonth->setCurrentIndex(c.NewMonth);
    EXPECT_EQ(form.StartDate(), QString::fromLatin1(c.Stored)) << c.Loaded;
    // For example, February 2000 gives 1 + 29 = 30 day entries.
    EXPECT_EQ(form.cbStartDay->count(), 1 + DaysInMonth2000(c.NewMonth)) << c.Loaded;
    EXPECT_EQ(form.EndDate(), QStringLiteral("2000-12-24")) << "the end date is its own";
  }
}

TEST(DatesFrm, ResetThenOkStoresNoDates) {
  TDatesFrm form(QStringLiteral("2000-02-29"), QStringLiteral("2000-11-05"));
  // Index 29 is the 29th, because index 0 is the empty day entry.
  EXPECT_EQ(form.cbStartDay->currentIndex(), 29);
  EXPECT_EQ(form.cbEndMonth->currentText(), QLocale().standaloneMonthName(11, QLocale::LongFormat));
  // Runs once exec has shown the dialog.
  WhenModal([&](QWidget* w) {
    auto* dialog = static_cast<TDatesFrm*>(w);
    QTest::mouseClick(dialog->btReset, Qt::LeftButton);
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
  });
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_EQ(form.StartDate(), QStringLiteral("2000-00-00"));
  EXPECT_EQ(form.EndDate(), QStringLiteral("2000-00-00"));
}

TEST(DatesFrm, CancelRejects) {
  TDatesFrm form(QStringLiteral("2000-02-29"), QString());
  WhenModal([](QWidget* w) { QTest::mouseClick(static_cast<TDatesFrm*>(w)->btCancel, Qt::LeftButton); });
  EXPECT_EQ(form.exec(), QDialog::Rejected);
}

TEST(DatesFrm, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  TDatesFrm form(QStringLiteral("2000-09-30"), QStringLiteral("2000-12-31"));
  // Fails if the dark style could not be applied, although the plain render is still written.
  EXPECT_TRUE(RenderInBothStyles(&form, QStringLiteral("frm_dates")));
}

}  // namespace frm_dates_test
