/*
 * Shows the "Impressions" dialog for one ad: two date pickers with this-month and next-month
 * shortcuts, a Run button, a report browser and Save and Print buttons. On the first show it
 * restores the window's place, translates the captions and fills the pickers from the ad's start
 * and end day numbers, or with the current month when either is missing. Run reads the heading
 * labels back into TMediaPlanTexts, builds the page with BuildMediaPlanReport, keeps it in
 * FReportHtml and hands it to ShowReportPage. Save and Print both work on that kept page, and
 * ending the dialog stores the window position.
 */
#include "frm_mediaplan.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ad_settings.h"
#include "foundation/com_paths.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_possave.h"
#include "foundation/widgets/hx_printpage.h"

using namespace Qt::StringLiterals;

namespace frm_mediaplan {

QPushButton* MakeButton(const char* name, const QString& text) {
  // The button has no parent until the constructor puts it into a layout on the form.
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QDateEdit* MakePicker(const char* name) {
  auto* p = new QDateEdit;
  p->setObjectName(QString::fromLatin1(name));
  p->setCalendarPopup(true);
  // The pickers show dates in the default locale's short date format.
  p->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  return p;
}

/// The day of a host day number (days since 1899-12-30).
QDate DateOfDayNumber(int64_t day) { return QDate(1899, 12, 30).addDays(day); }

}  // namespace frm_mediaplan

using namespace frm_mediaplan;

QString MediaPlanTempPage() { return DataFolder() + u"Temp/ads1.htm"_s; }

TMediaPlanFrm::TMediaPlanFrm(TAdTrackPar& ad, TAdContext context, QWidget* parent)
    : TFormEx(u"MediaPlanFrm"_s, parent), A(&ad), FContext(std::move(context)) {
  setWindowTitle(u"Impressions"_s);
  auto* label1 = new QLabel(u"Start date"_s);
  label1->setObjectName(u"Label1"_s);
  DateTimePicker1 = MakePicker("DateTimePicker1");
  label1->setBuddy(DateTimePicker1);
  auto* label2 = new QLabel(u"End date"_s);
  label2->setObjectName(u"Label2"_s);
  DateTimePicker2 = MakePicker("DateTimePicker2");
  label2->setBuddy(DateTimePicker2);
  btThisMonth = MakeButton("btThisMonth", u"This month"_s);
  btNextMonth = MakeButton("btNextMonth", u"Next month"_s);
  btRun = MakeButton("btRun", u"Run"_s);
  btRun->setDefault(true);
  auto* top = new QHBoxLayout;
  top->addWidget(label1);
  top->addWidget(DateTimePicker1);
  top->addSpacing(ScaleDPI(8));
  top->addWidget(label2);
  top->addWidget(DateTimePicker2);
  top->addSpacing(ScaleDPI(8));
  top->addWidget(btThisMonth);
  top->addWidget(btNextMonth);
  top->addStretch();
  top->addWidget(btRun);

  WB = new TPrintBrowser;
  WB->setObjectName(u"WB"_s);
  WB->setOpenLinks(false);

  btSave = MakeButton("btSave", u"Save..."_s);
  btPrint = MakeButton("btPrint", u"Print"_s);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btSave);
  bottom->addWidget(btPrint);
  bottom->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(WB, 1);
  layout->addLayout(bottom);

  const TMediaPlanTexts texts;  // the built-in texts
  // These labels hold the report's headings; RunClick reads their current text, so a translated
  // caption reaches the report in place of the built-in one.
  sDateRange = CreateTextLabel(this, u"sDateRange"_s, texts.DateRange);
  sDate = CreateTextLabel(this, u"sDate"_s, texts.Date);
  sWeekDay = CreateTextLabel(this, u"sWeekDay"_s, texts.WeekDay);
  sImpressions = CreateTextLabel(this, u"sImpressions"_s, texts.Impressions);
  sTotal = CreateTextLabel(this, u"sTotal"_s, texts.Total);
  sDuration = CreateTextLabel(this, u"sDuration"_s, texts.Duration);

  connect(btThisMonth, &QPushButton::clicked, this, &TMediaPlanFrm::ThisMonthClick);
  connect(btNextMonth, &QPushButton::clicked, this, &TMediaPlanFrm::NextMonthClick);
  connect(btRun, &QPushButton::clicked, this, &TMediaPlanFrm::RunClick);
  connect(btSave, &QPushButton::clicked, this, &TMediaPlanFrm::SaveClick);
  connect(btPrint, &QPushButton::clicked, this, &TMediaPlanFrm::PrintClick);

  // The place is read back in FormShow and written in done, under this key in the data folder's
  // windowpos.ini.
  HxPosSave1 = new THxPosSave(this);
  HxPosSave1->IniFileName = DataFolder() + u"windowpos.ini"_s;
  HxPosSave1->Key = u"Ads.AdsMediaplan"_s;
  resize(DPISize(760), DPISize(560));
}

void TMediaPlanFrm::showEvent(QShowEvent* event) {
  TFormEx::showEvent(event);
  // The set-up runs only on the first show event, not on later ones.
  if (FShown) return;
  FShown = true;
  FormShow();
}

void TMediaPlanFrm::FormShow() {
  // The saved place is restored first so that EnsureFormOnScreen can pull it back when it lies
  // outside the screens now present.
  HxPosSave1->RestorePos();
  EnsureFormOnScreen(this);
  try {
    TranslateForm(this, u"Ads.Mediaplan.Captions"_s, false);
  } catch (const Exception& e) {
    // An unreadable language file leaves the built-in texts.
    qWarning("Spotwell: %s", qUtf8Printable(e.Message()));
  }
  ApplyDefaultFormFont(this);
  // The ad's range is used only when both ends are set; day numbers count from 1899-12-30, so day
  // 2 becomes 1900-01-01.
  if (A->FIsStart && A->FIsEnd) {
    DateTimePicker1->setDate(DateOfDayNumber(A->FStart));
    DateTimePicker2->setDate(DateOfDayNumber(A->FEnd2));
  } else {
    ThisMonthClick();
  }
}

void TMediaPlanFrm::SetMonth(int monthsAhead) {
  try {
    const QDate today = DateTimeToQt(FContext.CurrentTime()).date();
    // The month is taken from the first of the month, so no day gets clamped: today 2024-12-20 and
    // monthsAhead 1 give 2025-01-01, and the end picker gets 2025-02-01 minus one day, 2025-01-31.
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(monthsAhead);
    DateTimePicker1->setDate(first);
    DateTimePicker2->setDate(first.addMonths(1).addDays(-1));
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

void TMediaPlanFrm::ThisMonthClick() { SetMonth(0); }

void TMediaPlanFrm::NextMonthClick() { SetMonth(1); }

void TMediaPlanFrm::RunClick() {
  try {
    // Only the first alternative track gives the airtime length; an ad without one is reported
    // with length 0.
    const QString file = A->FAltTracks.Count() > 0 ? A->FAltTracks[0] : QString();
    const int64_t length = file.isEmpty() ? 0 : FContext.DurationMs(file);
    TMediaPlanTexts texts;
    texts.DateRange = sDateRange->text();
    texts.Date = sDate->text();
    texts.WeekDay = sWeekDay->text();
    texts.Impressions = sImpressions->text();
    texts.Total = sTotal->text();
    texts.Duration = sDuration->text();
    const TSpotwellIni& settings = FContext.Ini();
    const QString profile = MediaPlanProfileName(IsDefaultProfile(), settings.FProfileReportName, GetSettingsPath());
    // FReportHtml is set before the page is shown, so Save and Print have it even when the
    // temporary file cannot be written and ShowReportPage shows the html directly.
    FReportHtml = BuildMediaPlanReport(*A, DateTimePicker1->date(), DateTimePicker2->date(), length, profile, texts,
                                       QLocale());
    ShowReportPage(*WB, MediaPlanTempPage(), FReportHtml);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

void TMediaPlanFrm::SaveClick() { SaveReportAs(this, FReportHtml, u"html"_s, SavePicker); }

void TMediaPlanFrm::PrintClick() {
  // Nothing is printed before the first Run; the preview uses the browser's document, the page it
  // currently shows.
  if (FReportHtml.isEmpty()) return;
  ShowPrintPreview(*WB->document(), this);
}

void TMediaPlanFrm::done(int result) {
  // Accept, reject and close all end in done, so the position is stored here once for every way
  // out.
  HxPosSave1->SavePos();
  TFormEx::done(result);
}

void ShowMediaPlan(QWidget* owner, TAdTrackPar* ad) {
  // The form lives on the stack and exec blocks until it closes; the ad must stay alive for that
  // whole time.
  if (!ad) return;
  TMediaPlanFrm form(*ad, ProcessAdContext(), owner);
  form.exec();
}
