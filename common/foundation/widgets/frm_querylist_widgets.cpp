/*
 * Edits lists of lines in a memo dialog, fills combo boxes from list files, and shows custom field
 * editors under names read from a list. The dialog writes into the caller's list through FList
 * only when OK is pressed. EditListFile wraps the dialog with loading, sorting and saving, and
 * turns any error into a message.
 */
#include "foundation/widgets/frm_querylist_widgets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/hx_formutils.h"

TQueryListFrm::TQueryListFrm(QWidget* parent) : TFormEx(QStringLiteral("QueryListFrm"), parent) {
  setWindowTitle(QStringLiteral("List"));
  Memo1 = new THxMemo(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel, false);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (FList) {
      // For example, "a\nb\n" splits into "a", "b" and "", which leaves two lines once the empty
      // last one is dropped.
      QStringList lines = Memo1->toPlainText().split(QLatin1Char('\n'));
      // A memo's final line break ends the last line; it starts no new one.
      if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
      *FList = lines;
    }
    accept();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1);
  layout->addWidget(buttons);
  resize(320, 400);
}

bool EditListDialog(const QString& caption, QStringList& lines) {
  TQueryListFrm form;
  form.setWindowTitle(caption);
  form.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
  // The accepted handler writes back into lines through this pointer, which is valid only while
  // the form exists.
  form.FList = &lines;
  return form.exec() == QDialog::Accepted;
}

void EditListFile(const QString& caption, const QString& fileName) {
  try {
    QStringList lines;
    // A missing file starts as an empty list; nothing is read for it.
    if (QFileInfo::exists(fileName)) {
      // The probe turns an unreadable file into an error before the dialog is shown.
      QFile probe(fileName);
      if (!probe.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, probe.errorString()));
      // Lines are sorted and made unique both on loading and again before saving.
      lines = SortedUniqueLines(ReadListFile(fileName));
    }
    if (!EditListDialog(caption, lines)) return;
    SaveListFile(fileName, SortedUniqueLines(lines));
  } catch (const Exception& e) {
    // An Exception from the probe, the reading, the dialog or the saving ends up here as a message
    // box.
    MyMessageBox(QStringLiteral("Unable to edit list: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
  }
}

void LoadListCombo(QComboBox* combo, const QString& listFile) {
  QString text;
  try {
    // A failed load is only logged, and the combo is filled from text as it stands.
    LoadSortedListText(listFile, text);
  } catch (const Exception& e) {
    qWarning("List %s: %s", qUtf8Printable(listFile), qUtf8Printable(e.Message()));
  }
  // Empty lines are skipped first; lines that contain only whitespace are removed after trimming.
  QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
  for (QString& line : lines) line = line.trimmed();
  lines.removeAll(QString());
  // The edit text is saved because clear() empties it. The blocker keeps clear, addItems and the
  // index change from emitting signals.
  const QString edited = combo->currentText();
  const QSignalBlocker block(combo);
  combo->clear();
  combo->addItems(lines);
  // Index -1 selects no item, and then the saved text is put back.
  combo->setCurrentIndex(-1);
  combo->setEditText(edited);
}

int ShowCustomFieldEditors(std::span<QLabel* const> labels, std::span<QLineEdit* const> editors, QWidget* panel) {
  const QStringList names = LoadCustomFieldNames();
  // Only pairs present in both spans are touched. For example, 3 names and 5 pairs show and label
  // the first 3, hide the last 2, and return 3.
  const size_t fieldCount = std::min(labels.size(), editors.size());
  const int count = int(std::min(size_t(names.size()), fieldCount));
  for (size_t k = 0; k < fieldCount; ++k) {
    const bool used = int(k) < count;
    if (used) labels[k]->setText(names[qsizetype(k)]);
    labels[k]->setVisible(used);
    editors[k]->setVisible(used);
  }
  if (panel) panel->setVisible(count > 0);
  return count;
}
