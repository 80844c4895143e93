/*
 * Opens the print dialog directly, and again through the print preview's Print action, and checks
 * that both list files by name only. A handler registered for the next modal dialog inspects it.
 * Its file-system completer models, and the dialog its browse button opens, must use the shared
 * name-only icon provider. The browse dialog must be Qt's own, not the native one. Every dialog is
 * rejected, so nothing is printed.
 */
#include "foundation/widgets/hx_printpage.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QTextDocument>

#include "platform/widgets/qt_filedialog.h"
#include "support/modal_driver.h"

namespace hx_printpage_test {

namespace {

using namespace Qt::StringLiterals;

/// What the print dialog lists files with: the completer's model and the
/// dialog its "..." button opens. Cancels both.
struct TFileViews {
  bool Checked = false;
  bool ModelNamesOnly = false;
  bool BrowseNamesOnly = false;
};

void CheckPrintDialog(QPrintDialog* d, TFileViews& seen) {
  seen.Checked = true;
  // Starts true so the result is an and over every file-system completer; with none found it stays
  // true.
  seen.ModelNamesOnly = true;
  for (QCompleter* c : d->findChildren<QCompleter*>())
    if (auto* m = qobject_cast<QFileSystemModel*>(c->model()))
      seen.ModelNamesOnly = seen.ModelNamesOnly && m->iconProvider() == TNameOnlyIconProvider::Instance();
  if (auto* browse = d->findChild<QAbstractButton*>(u"fileBrowser"_s)) {
    // Registered before the click because the browse dialog runs modally inside click(), so the
    // handler must already be waiting.
    WhenModalOf<QFileDialog>([&seen](QFileDialog* f) {
      seen.BrowseNamesOnly = f->iconProvider() == TNameOnlyIconProvider::Instance() &&
                             f->testOption(QFileDialog::DontUseNativeDialog);
      f->reject();
    });
    browse->click();
  }
  d->reject();
}

TEST(PrintDialogs, ListTheOutputFolderByNamesOnly) {
  QTextDocument page(u"A page"_s);
  TFileViews direct;
  WhenModalOf<QPrintDialog>([&](QPrintDialog* d) { CheckPrintDialog(d, direct); });
  // The dialog is rejected by the check, so PrintWithDialog returns false.
  EXPECT_FALSE(PrintWithDialog(page, nullptr));
  EXPECT_TRUE(direct.Checked);
  EXPECT_TRUE(direct.ModelNamesOnly);
  EXPECT_TRUE(direct.BrowseNamesOnly);

  // The preview's Print button brings its own print dialog.
  TFileViews fromPreview;
  WhenModalOf<QPrintPreviewDialog>([&](QPrintPreviewDialog* preview) {
    // The Print action is matched by its translated text, so the lookup holds under whatever
    // translation is loaded.
    const QString printText = QCoreApplication::translate("QPrintPreviewDialog", "Print");
    WhenModalOf<QPrintDialog>([&](QPrintDialog* d) { CheckPrintDialog(d, fromPreview); });
    for (QAction* a : preview->findChildren<QAction*>())
      if (a->text() == printText) a->trigger();
    preview->reject();
  });
  ShowPrintPreview(page, nullptr);
  EXPECT_TRUE(fromPreview.Checked);
  EXPECT_TRUE(fromPreview.ModelNamesOnly);
  EXPECT_TRUE(fromPreview.BrowseNamesOnly);
}

}  // namespace

}  // namespace hx_printpage_test
