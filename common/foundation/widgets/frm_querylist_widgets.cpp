#include "foundation/widgets/frm_querylist_widgets.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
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
  form.FList = &lines;
  return form.exec() == QDialog::Accepted;
}

void EditListFile(const QString& caption, const QString& fileName) {
  try {
    QStringList lines;
    if (QFileInfo::exists(fileName)) {
      QFile probe(fileName);
      if (!probe.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, probe.errorString()));
      lines = SortedUniqueLines(ReadListFile(fileName));
    }
    if (!EditListDialog(caption, lines)) return;
    SaveListFile(fileName, SortedUniqueLines(lines));
  } catch (const Exception& e) {
    MyMessageBox(QStringLiteral("Unable to edit list: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
  }
}
