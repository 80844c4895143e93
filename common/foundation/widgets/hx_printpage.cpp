#include "hx_printpage.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "foundation/com_paths.h"
#include "platform/widgets/qt_filedialog.h"

QVariant TPrintBrowser::loadResource(int type, const QUrl& name) {
  if (!name.isLocalFile() && !name.isRelative()) return {};
  const QUrl resolved = source().resolved(name);
  if (!resolved.isLocalFile()) return {};
  const QString path = QDir::cleanPath(QFileInfo(resolved.toLocalFile()).absoluteFilePath());
  const QString root = QDir::cleanPath(QFileInfo(RootFolder.isEmpty() ? DataFolder() : RootFolder).absoluteFilePath());
  if (!path.startsWith(root + u'/')) return {};
  return QTextBrowser::loadResource(type, name);
}

std::unique_ptr<QTextDocument> LayOutForPrinting(const QTextDocument& document, QPagedPaintDevice& printer) {
  // A copy laid out for the printer, across the printable width: the
  // document's own print keeps 2 cm free on every side within the printer's
  // margins. Words move to the next line whole, never split.
  std::unique_ptr<QTextDocument> doc(document.clone());
  QTextOption option = doc->defaultTextOption();
  option.setWrapMode(QTextOption::WordWrap);
  doc->setDefaultTextOption(option);
  doc->documentLayout()->setPaintDevice(&printer);
  const QFontMetricsF metrics(doc->defaultFont(), &printer);
  QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  frame.setMargin(0);
  frame.setBottomMargin(metrics.height() * 2);  // the page number's line
  doc->rootFrame()->setFrameFormat(frame);
  doc->setPageSize(QSizeF(printer.width(), printer.height()));
  return doc;
}

void PrintOnPages(const QTextDocument& document, QPagedPaintDevice& printer) {
  // A centimetre of paper at least around the text, whatever the printer
  // says it can reach.
  const QMarginsF given = printer.pageLayout().margins(QPageLayout::Millimeter);
  const QMarginsF least(std::max(given.left(), 10.0), std::max(given.top(), 10.0), std::max(given.right(), 10.0),
                        std::max(given.bottom(), 10.0));
  if (least != given) printer.setPageMargins(least, QPageLayout::Millimeter);
  QPainter painter(&printer);
  if (!painter.isActive()) return;
  const std::unique_ptr<QTextDocument> doc = LayOutForPrinting(document, printer);
  const QSizeF page = doc->pageSize();
  const QFontMetricsF metrics(doc->defaultFont(), &printer);
  const int pages = doc->pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) printer.newPage();
    painter.save();
    painter.translate(0, -i * page.height());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, i * page.height(), page.width(), page.height());
    doc->documentLayout()->draw(&painter, context);
    painter.restore();
    painter.setFont(doc->defaultFont());
    painter.drawText(QRectF(0, page.height() - metrics.height(), page.width(), metrics.height()), Qt::AlignRight,
                     QString::number(i + 1));
  }
}

namespace {

/// Qt's print dialog lists folders for its output file through a file model
/// and a file dialog of its own, which would open the files they list (see
/// TNameOnlyIconProvider): the model gets the names-only provider, and the
/// "..." button our file dialog, doing what Qt's own handler does.
void UseNameOnlyFileViews(QPrintDialog& dialog) {
  for (QCompleter* completer : dialog.findChildren<QCompleter*>())
    if (auto* model = qobject_cast<QFileSystemModel*>(completer->model())) UseNameOnlyIcons(*model);
  // The names of Qt's own form for the dialog; another Qt keeps its button.
  auto* browse = dialog.findChild<QAbstractButton*>(QStringLiteral("fileBrowser"));
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
  auto* printers = dialog.findChild<QComboBox*>(QStringLiteral("printers"));
  if (!browse || !edit || !printers) return;
  QObject::disconnect(browse, &QAbstractButton::clicked, nullptr, nullptr);
  QObject::connect(browse, &QAbstractButton::clicked, &dialog, [&dialog, edit, printers] {
    TFileDialog files(&dialog, QPrintDialog::tr("Print To File ..."), edit->text());
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return;
    edit->setText(files.selectedFiles().first());
    printers->setCurrentIndex(printers->count() - 1);  // the PDF entry, last as in Qt's own handler
  });
}

}  // namespace

bool PrintWithDialog(QTextDocument& document, QWidget* owner) {
  QPrinter printer;
  QPrintDialog dialog(&printer, owner);
  UseNameOnlyFileViews(dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  PrintOnPages(document, printer);
  return true;
}

void ShowPrintPreview(QTextDocument& document, QWidget* owner) {
  QPrinter printer;
  QPrintPreviewDialog preview(&printer, owner);
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [&document](QPrinter* p) { PrintOnPages(document, *p); });
  // Its Print button opens a print dialog of its own: ours instead, which
  // does what Qt's handler does here.
  auto* view = preview.findChild<QPrintPreviewWidget*>();
  const QString printText = QCoreApplication::translate("QPrintPreviewDialog", "Print");
  for (QAction* action : preview.findChildren<QAction*>()) {
    if (!view || action->text() != printText) continue;
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    QObject::connect(action, &QAction::triggered, &preview, [&preview, &printer, view] {
      QPrintDialog dialog(&printer, &preview);
      UseNameOnlyFileViews(dialog);
      if (dialog.exec() != QDialog::Accepted) return;
      view->print();
      preview.accept();
    });
  }
  preview.exec();
}
