/*
 * A one-line input dialog whose font, translation, height and placement are set the first time it
 * is shown. ShowRenameDialog builds the dialog, fills and selects the edit text, and copies the
 * text back only on OK.
 */
#include "foundation/widgets/frm_myinputquery.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "foundation/hx_errors.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_formutils.h"

TRenameFrm::TRenameFrm(QWidget* parent) : TFormEx(QStringLiteral("RenameFrm"), parent) {
  setWindowTitle(QStringLiteral("Rename"));
  edString = new THxEdit(this);
  edString->setObjectName(QStringLiteral("edString"));
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edString);
  layout->addWidget(buttons);
  setMinimumWidth(200);
  resize(360, sizeHint().height());
}

void TRenameFrm::showEvent(QShowEvent* event) {
  // Only the first show does the setup, so a dialog that is hidden and shown again keeps its size
  // and place.
  if (!FShown) {
    FShown = true;
    ApplyDefaultFormFont(this);
    // The caller's caption stands: the section translates the controls.
    const QString caption = windowTitle();
    try {
      TranslateForm(this, QStringLiteral("RenameForm.Captions"), false);
    } catch (const Exception&) {
      // An unreadable language file leaves the built-in captions.
    }
    setWindowTitle(caption);
    // Only the width can change: the designed height is kept.
    setFixedHeight(sizeHint().height());
    // The dialog is centred on the active window when there is one other than itself, and
    // otherwise on the primary screen's available area.
    if (QWidget* main = QApplication::activeWindow(); main && main != this) {
      move(main->frameGeometry().center() - rect().center());
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
      move(s->availableGeometry().center() - rect().center());
    }
  }
  // The base handler runs on every show, after the one-time setup.
  TFormEx::showEvent(event);
}

bool ShowRenameDialog(const QString& caption, QString& value) {
  TRenameFrm form;
  form.setWindowTitle(caption);
  form.edString->setText(value);
  // The text is selected so that typing replaces the old value.
  form.edString->selectAll();
  if (form.exec() != QDialog::Accepted) return false;
  value = form.edString->text();
  return true;
}
