#pragma once

// TBulkEditFrm, "Editor": the properties to change on every selected ad at
// once. Grey (undetermined) boxes, no priority entry and a type that is no
// entry of the list leave a property as it is. The dialog only gathers;
// ApplyBulkEdit writes. Modal; main thread.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "foundation/hx_datetime.h"

class QCheckBox;
class QComboBox;
class QDate;
class QDateEdit;
class QDialogButtonBox;
class QLabel;
class TAdTrackPar;
class TSpotwellIni;

/// The ad dialogs' priority list: 99 entries with the extended range, else
/// 9; the first reads "1 (<min>)", the last "<N> (<max>)".
[[nodiscard]] QStringList GetPriorityList(bool extended, const QString& minText, const QString& maxText);
/// The priority an entry index stands for: the index itself with the
/// extended range, else index × 10 + 9.
[[nodiscard]] int PriorityOfEntry(int index, bool extended);
/// The distinct types of all ads, sorted without regard to case, the empty
/// type once.
[[nodiscard]] QStringList AdsTypeList(const TSpotwellIni& settings);

/// The ad dialogs' hour list "0" to "23", with hour chosen.
[[nodiscard]] QComboBox* NewHourCombo(const char* name, int hour);
/// A date field with its calendar, at day.
[[nodiscard]] QDateEdit* NewDateEdit(const char* name, const QDate& day);
/// The editable type combo; typing adds no entry.
[[nodiscard]] QComboBox* NewTypeCombo();
/// OK ("btOK") and Cancel ("btCancel") wired to dialog's accept and reject.
[[nodiscard]] QDialogButtonBox* NewOkCancel(QDialog* dialog);
/// A hidden label of owner that carries a translatable text.
QLabel* NewHiddenLabel(QWidget* owner, const char* name, const QString& text);

/// What the bulk editor asks to change.
struct TBulkEdit {
  Qt::CheckState Active = Qt::PartiallyChecked;  // partially: unchanged
  Qt::CheckState Start = Qt::PartiallyChecked;
  Qt::CheckState End = Qt::PartiallyChecked;
  int64_t StartDay = 0;  // days since 1899-12-30
  int64_t EndDay = 0;
  int StartHour = 0;     // 0..23
  int EndHour = 23;      // 0..23
  int PriorityEntry = -1;  // -1: unchanged
  bool TypeChosen = false; // an entry of the type list is chosen
  QString Type;
};
/// Writes what edit sets into every ad; nothing else of them changes.
void ApplyBulkEdit(const TBulkEdit& edit, const std::vector<TAdTrackPar*>& ads, bool extendedPriority);

class TBulkEditFrm : public QDialog {
  Q_OBJECT
public:
  /// today: the date both date fields start at (host time zone).
  TBulkEditFrm(const TSpotwellIni& settings, TDateTime today, QWidget* parent = nullptr);

  [[nodiscard]] TBulkEdit Edit() const;

  QCheckBox* chActive;
  QCheckBox* chStart;
  QCheckBox* chEnd;
  QDateEdit* dtStart;
  QDateEdit* dtEnd;
  QComboBox* cbHStart;
  QComboBox* cbHEnd;
  QComboBox* cbPriority;
  QComboBox* cbType;

private:
  void UpdateEnabled();
};

/// Makes the bulk editor the ad list's: shown for the selected ads and, on
/// OK, applied to them.
void InstallBulkEditor();
