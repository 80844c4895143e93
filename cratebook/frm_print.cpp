/*
 * Shows the HTML page built for the library in a browser view, where the user can print it through
 * the print dialog, preview it, or copy the file elsewhere. ShowPrintPage turns a failed build
 * into an error box and otherwise opens the window modally. It sets URL before exec, so showEvent
 * has the page to load. SaveClick uses SavePicker instead of the file dialog when one is set.
 */
#include "frm_print.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "cb_export.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/hx_formfonts.h"
#include "platform/file_operation.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_filedialog.h"

using namespace Qt::StringLiterals;

TPrintFrm::TPrintFrm(QWidget* parent) : TFormEx(u"PrintFrm"_s, parent) {
  setWindowTitle(u"Print"_s);
  auto* layout = new QVBoxLayout(this);
  wbPage = new TPrintBrowser;
  wbPage->setObjectName(u"wbPage"_s);
  wbPage->setOpenLinks(false);
  layout->addWidget(wbPage, 1);
  auto* row = new QHBoxLayout;
  btPrint = new QPushButton(u"Print"_s);
  btPrint->setObjectName(u"btPrint"_s);
  btPreview = new QPushButton(u"Preview"_s);
  btPreview->setObjectName(u"btPreview"_s);
  btSave = new QPushButton(u"Save"_s);
  btSave->setObjectName(u"btSave"_s);
  row->addWidget(btPrint);
  row->addWidget(btPreview);
  row->addWidget(btSave);
  row->addStretch();
  layout->addLayout(row);
  connect(btPrint, &QPushButton::clicked, this, &TPrintFrm::PrintClick);
  connect(btPreview, &QPushButton::clicked, this, &TPrintFrm::PreviewClick);
  connect(btSave, &QPushButton::clicked, this, &TPrintFrm::SaveClick);
  resize(DPISize(800), DPISize(600));
}

void TPrintFrm::showEvent(QShowEvent* event) {
  ApplyDefaultFormFont(this);
  // Laying out a page of thousands of rows takes seconds.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // URL must be set before the window is shown, because the page is loaded from it here on each
  // show event.
  wbPage->setSource(QUrl(URL), QTextDocument::HtmlResource);
  QApplication::restoreOverrideCursor();
  TFormEx::showEvent(event);
}

void TPrintFrm::PrintClick() { (void)PrintWithDialog(*wbPage->document(), this); }

void TPrintFrm::PreviewClick() { ShowPrintPreview(*wbPage->document(), this); }

void TPrintFrm::SaveClick() {
  QString target;
  // Either path leaves the chosen name in target, and chosen tells whether the user confirmed.
  const bool chosen = SavePicker ? SavePicker(target) : [&] {
    TFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(u"HTML (*.html)"_s);
    dialog.setDefaultSuffix(u"html"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    target = dialog.selectedFiles().first();
    return true;
  }();
  if (!chosen || target.isEmpty()) return;
  const QString page = QUrl(URL).toLocalFile();
  if (CopyFileReplacing(page, target) != 0)
    MyMessageBox(u"Unable to save file."_s, u"Error"_s, MB_ICONERROR);
}

void ShowPrintPage(TPrintResult result, const QString& error, QWidget* owner) {
  switch (result) {
    case prNoTemplate:
      // The path: a data folder made before the program folder had its
      // templates has none, and the user has to know where to put one.
      MyMessageBox(u"Template file not found!\n"_s + PrintTemplateFile(), u"Error"_s, MB_ICONERROR);
      return;
    case prError:
      MyMessageBox(u"Failed to create HTML file for playlist. Error: "_s + error, u"Error"_s, MB_ICONERROR);
      return;
    case prCancelled: return;
    case prOk: break;
  }
  // Only prOk gets here: a form on the stack, freed when the modal exec returns.
  TPrintFrm form(owner);
  form.URL = QUrl::fromLocalFile(PrintPageFile()).toString();
  form.exec();
}
