#include "hx_printpage.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "foundation/com_paths.h"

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

bool PrintWithDialog(QTextDocument& document, QWidget* owner) {
  QPrinter printer;
  QPrintDialog dialog(&printer, owner);
  if (dialog.exec() != QDialog::Accepted) return false;
  PrintOnPages(document, printer);
  return true;
}

void ShowPrintPreview(QTextDocument& document, QWidget* owner) {
  QPrinter printer;
  QPrintPreviewDialog preview(&printer, owner);
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [&document](QPrinter* p) { PrintOnPages(document, *p); });
  preview.exec();
}
