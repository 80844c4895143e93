/*
 * Gathers one set of property changes for many ads and writes them into each ad. TBulkEditFrm
 * starts every property as "unchanged": tri-state boxes are grey, no priority entry is chosen and
 * the type is empty. Edit() reads the controls into a TBulkEdit, and ApplyBulkEdit writes only the
 * parts that are set. InstallBulkEditor ties these together: it runs the dialog modally and
 * applies the result only on OK.
 */
#include "frm_bulkedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ad_settings.h"
#include "ads_list.h"
#include "foundation/com_paths.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"

namespace frm_bulkedit {

// The grey state means "leave as is", which is why every tri-state box starts there.
QCheckBox* TriState(const char* name, const QString& text) {
  auto* c = new QCheckBox(text);
  c->setObjectName(QString::fromLatin1(name));
  c->setTristate(true);
  c->setCheckState(Qt::PartiallyChecked);
  return c;
}

}  // namespace frm_bulkedit

using namespace frm_bulkedit;

QComboBox* NewHourCombo(const char* name, int hour) {
  auto* c = new QComboBox;
  c->setObjectName(QString::fromLatin1(name));
  // The entry index equals the hour, so currentIndex() gives the hour back directly.
  for (int h = 0; h < 24; ++h) c->addItem(QString::number(h));
  c->setCurrentIndex(hour);
  return c;
}

QDateEdit* NewDateEdit(const char* name, const QDate& day) {
  auto* d = new QDateEdit(day);
  d->setObjectName(QString::fromLatin1(name));
  d->setCalendarPopup(true);
  return d;
}

QComboBox* NewTypeCombo() {
  auto* c = new QComboBox;
  c->setObjectName(QStringLiteral("cbType"));
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  return c;
}

QDialogButtonBox* NewOkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btOK"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btCancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

QLabel* NewHiddenLabel(QWidget* owner, const char* name, const QString& text) {
  auto* l = new QLabel(text, owner);
  l->setObjectName(QString::fromLatin1(name));
  l->hide();
  return l;
}

QStringList GetPriorityList(bool extended, const QString& minText, const QString& maxText) {
  // With the normal range this yields "1 (min)", "2" … "8", "9 (max)", using the translated min
  // and max texts.
  const int n = extended ? 99 : 9;
  QStringList texts;
  for (int i = 1; i <= n; ++i) {
    QString t = QString::number(i);
    if (i == 1) t += QStringLiteral(" (") + minText + u')';
    if (i == n) t += QStringLiteral(" (") + maxText + u')';
    texts << t;
  }
  return texts;
}

int PriorityOfEntry(int index, bool extended) { return extended ? index : ConvertPriority(index); }

QStringList AdsTypeList(const TSpotwellIni& settings) {
  QStringList types;
  // Duplicates are found without regard to case, so the first spelling met is kept. For example
  // "Spot", "spot", "Jingle" gives "Jingle", "Spot".
  for (int i = 0; i < settings.FAdTracks.Count(); ++i) {
    const QString& t = settings.FAdTracks[i].Value().FAType;
    if (!types.contains(t, Qt::CaseInsensitive)) types << t;
  }
  std::stable_sort(types.begin(), types.end(),
                   [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
  return types;
}

void ApplyBulkEdit(const TBulkEdit& edit, const std::vector<TAdTrackPar*>& ads, bool extendedPriority) {
  for (TAdTrackPar* ad : ads) {
    if (edit.Active != Qt::PartiallyChecked) ad->FActive = edit.Active == Qt::Checked;
    // Unticking also writes the hour and the day, so both are copied whenever the box is not grey.
    if (edit.Start != Qt::PartiallyChecked) {
      ad->FIsStart = edit.Start == Qt::Checked;
      ad->FStartH = edit.StartHour;
      ad->FStart = edit.StartDay;
    }
    if (edit.End != Qt::PartiallyChecked) {
      ad->FIsEnd = edit.End == Qt::Checked;
      ad->FEndH = edit.EndHour;
      ad->FEnd2 = edit.EndDay;
    }
    // FPriorityUpdated is set along with every priority written here.
    if (edit.PriorityEntry >= 0) {
      ad->FPriority = PriorityOfEntry(edit.PriorityEntry, extendedPriority);
      ad->FPriorityUpdated = true;
    }
    if (edit.TypeChosen) ad->FAType = edit.Type;
  }
}

TBulkEditFrm::TBulkEditFrm(const TSpotwellIni& settings, TDateTime today, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("BulkEditFrm"));
  setWindowTitle(QStringLiteral("Editor"));
  // These hidden labels exist only so TranslateForm translates their texts. Their text is read
  // after translation to build the priority list.
  const QLabel* str0 = NewHiddenLabel(this, "str0", QStringLiteral("first"));
  const QLabel* str1 = NewHiddenLabel(this, "str1", QStringLiteral("last"));
  chActive = TriState("chActive", QStringLiteral("Active"));
  chStart = TriState("chStart", QStringLiteral("Start date"));
  chEnd = TriState("chEnd", QStringLiteral("End date"));
  const QDate day = DateTimeToQt(today).date();
  dtStart = NewDateEdit("dtStart", day);
  dtEnd = NewDateEdit("dtEnd", day);
  // A ticked date always has an hour: the ad dialog's 0 and 23.
  cbHStart = NewHourCombo("cbHStart", 0);
  cbHEnd = NewHourCombo("cbHEnd", 23);
  cbPriority = new QComboBox;
  cbPriority->setObjectName(QStringLiteral("cbPriority"));
  cbType = NewTypeCombo();

  auto* form = new QFormLayout;
  const auto dateRow = [&](QCheckBox* check, QDateEdit* date, QComboBox* hour, const char* label) {
    auto* row = new QHBoxLayout;
    row->addWidget(date, 1);
    auto* l = new QLabel(QStringLiteral("Hour:"));
    l->setObjectName(QString::fromLatin1(label));
    row->addWidget(l);
    row->addWidget(hour);
    form->addRow(check, row);
  };
  form->addRow(chActive);
  dateRow(chStart, dtStart, cbHStart, "Label1");
  dateRow(chEnd, dtEnd, cbHEnd, "Label2");
  auto* lPriority = new QLabel(QStringLiteral("Priority:"));
  lPriority->setObjectName(QStringLiteral("Label3"));
  form->addRow(lPriority, cbPriority);
  auto* lType = new QLabel(QStringLiteral("Type:"));
  lType->setObjectName(QStringLiteral("Label4"));
  form->addRow(lType, cbType);
  QDialogButtonBox* buttons = NewOkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);

  // Translation has to run before the priority items are added, otherwise the first and last
  // entries would carry the untranslated texts.
  TranslateForm(this, QStringLiteral("Ads.Captions"), false);
  ApplyDefaultFormFont(this);
  cbPriority->addItems(GetPriorityList(settings.FExtendedPriorityRange, str0->text(), str1->text()));
  cbPriority->setCurrentIndex(-1);  // nothing chosen: the priorities stay
  cbType->addItems(AdsTypeList(settings));
  // The edit text is cleared as well because an editable combo would otherwise show text with no
  // entry chosen, and Edit() relies on an empty, unmatched text meaning "no type".
  cbType->setCurrentIndex(-1);
  cbType->setEditText(QString());
  // Only the date boxes drive enabling; the initial call greys out both date rows because they
  // start undetermined.
  for (QCheckBox* c : {chStart, chEnd}) connect(c, &QCheckBox::stateChanged, this, &TBulkEditFrm::UpdateEnabled);
  UpdateEnabled();
}

void TBulkEditFrm::UpdateEnabled() {
  // A grey box counts as unticked.
  const bool start = chStart->checkState() == Qt::Checked;
  const bool end = chEnd->checkState() == Qt::Checked;
  dtStart->setEnabled(start);
  cbHStart->setEnabled(start);
  dtEnd->setEnabled(end);
  cbHEnd->setEnabled(end);
}

TBulkEdit TBulkEditFrm::Edit() const {
  TBulkEdit e;
  e.Active = chActive->checkState();
  e.Start = chStart->checkState();
  e.End = chEnd->checkState();
  e.StartDay = int64_t(DateTimeFromQt(dtStart->date().startOfDay()));
  e.EndDay = int64_t(DateTimeFromQt(dtEnd->date().startOfDay()));
  // An hour combo with no entry falls back to 0 for the start and 23 for the end, the same
  // defaults the combos start with.
  e.StartHour = std::max(0, cbHStart->currentIndex());
  e.EndHour = cbHEnd->currentIndex() < 0 ? 23 : cbHEnd->currentIndex();
  e.PriorityEntry = cbPriority->currentIndex();
  // Only an entry of the list counts; a typed new type changes nothing.
  const int typeIndex = cbType->findText(cbType->currentText(), Qt::MatchFixedString | Qt::MatchCaseSensitive);
  e.TypeChosen = cbType->currentIndex() >= 0 && typeIndex == cbType->currentIndex();
  e.Type = e.TypeChosen ? cbType->itemText(typeIndex) : QString();
  return e;
}

void InstallBulkEditor() {
  SetAdBulkEditOpener([](QWidget* owner, const std::vector<TAdTrackPar*>& ads) {
    TSpotwellIni& settings = AdSettings();
    TBulkEditFrm frm(settings, DateOf(NowWithTimeZone()), owner);
    // On Cancel no ad is touched and the opener returns false. On OK every ad gets the same edit,
    // with the priority range read from the current settings.
    if (frm.exec() != QDialog::Accepted) return false;
    ApplyBulkEdit(frm.Edit(), ads, settings.FExtendedPriorityRange);
    return true;
  });
}
