/*
 * Builds the modal dates dialog: two rows, each with a month list and a day list whose item 0 is
 * empty for "no date". The constructor sets each pair from the stored date, then keeps the day
 * list fitting the month through FillDays on every month change. StartDate and EndDate format the
 * two selected indices back into the stored form, and Reset selects every empty item. The dialog's
 * placement setup runs only on its first show.
 */
#include "clipsmith/widgets/frm_dates.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "clipsmith/cs_dates.h"
#include "clipsmith/widgets/cs_dialogs.h"

namespace frm_dates {

QComboBox* NewList(QWidget* parent, const QString& name) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  // Sixteen rows at once; a day list holds at most 32 items, the empty one included.
  list->setMaxVisibleItems(16);
  return list;
}

void FillMonths(QComboBox* months) {
  // Standalone names: the list shows a month on its own, not inside a date.
  const QLocale locale;
  // Item 0 is the empty month, so index m is month m.
  months->addItem(QString());
  for (int m = 1; m <= 12; ++m) months->addItem(locale.standaloneMonthName(m, QLocale::LongFormat));
}

}  // namespace frm_dates

TDatesFrm::TDatesFrm(const QString& startDate, const QString& endDate, QWidget* parent)
    : TFormEx(QStringLiteral("DatesFrm"), parent) {
  setWindowTitle(QStringLiteral("Edit start and end dates"));
  cbStartMonth = frm_dates::NewList(this, QStringLiteral("cbStartMonth"));
  cbStartDay = frm_dates::NewList(this, QStringLiteral("cbStartDay"));
  cbEndMonth = frm_dates::NewList(this, QStringLiteral("cbEndMonth"));
  cbEndDay = frm_dates::NewList(this, QStringLiteral("cbEndDay"));

  auto* grid = new QGridLayout;
  auto* lbStart = new QLabel(QStringLiteral("Start date"), this);
  lbStart->setObjectName(QStringLiteral("lbStart"));
  auto* lbEnd = new QLabel(QStringLiteral("End date"), this);
  lbEnd->setObjectName(QStringLiteral("lbEnd"));
  grid->addWidget(lbStart, 0, 0);
  grid->addWidget(cbStartMonth, 0, 1);
  grid->addWidget(cbStartDay, 0, 2);
  grid->addWidget(lbEnd, 1, 0);
  grid->addWidget(cbEndMonth, 1, 1);
  grid->addWidget(cbEndDay, 1, 2);
  grid->setColumnStretch(1, 1);

  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  btReset = buttons->addButton(QStringLiteral("Reset"), QDialogButtonBox::ResetRole);
  btReset->setObjectName(QStringLiteral("btReset"));
  btReset->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(btReset, &QPushButton::clicked, this, &TDatesFrm::ResetClick);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addWidget(buttons);

  const auto setUp = [](QComboBox* months, QComboBox* days, const QString& date) {
    frm_dates::FillMonths(months);
    // The month is set before the days are filled, because the day list's length depends on it.
    months->setCurrentIndex(StoredDateMonthIndex(date));
    FillDays(days, months->currentIndex());
    days->setCurrentIndex(StoredDateDayIndex(date));
    // Connected only after the initial fill, so setting the stored indices above does not refill
    // the days a second time.
    connect(months, &QComboBox::currentIndexChanged, days, [days](int month) { FillDays(days, month); });
  };
  setUp(cbStartMonth, cbStartDay, startDate);
  setUp(cbEndMonth, cbEndDay, endDate);
}

void TDatesFrm::FillDays(QComboBox* days, int monthIndex) {
  // Taken before any clear, which would lose the current index; e.g. day 31 with a 30-day month
  // keeps the month's last day.
  const int keep = DayIndexInMonth(days->currentIndex(), monthIndex);
  const int count = DaysInMonth2000(monthIndex);
  // count + 1 counts the empty item; a month of the same length keeps the list as it is, and only
  // the selection is set.
  if (days->count() != count + 1) {
    days->clear();
    days->addItem(QString());
    for (int d = 1; d <= count; ++d) days->addItem(QString::number(d));
  }
  days->setCurrentIndex(keep);
}

QString TDatesFrm::StartDate() const {
  return FormatStoredDate(cbStartMonth->currentIndex(), cbStartDay->currentIndex());
}

QString TDatesFrm::EndDate() const {
  return FormatStoredDate(cbEndMonth->currentIndex(), cbEndDay->currentIndex());
}

void TDatesFrm::ResetClick() {
  // Each month reset refills its day list through the connection before the day list in turn
  // selects its empty item.
  for (QComboBox* list : {cbStartMonth, cbStartDay, cbEndMonth, cbEndDay}) list->setCurrentIndex(0);
}

void TDatesFrm::showEvent(QShowEvent* event) {
  // PrepareClipsmithDialog runs on the first show only.
  if (!FShown) {
    FShown = true;
    PrepareClipsmithDialog(this, QStringLiteral("Clipsmith.Dates"));
  }
  TFormEx::showEvent(event);
}
