#pragma once

// Showing and printing the HTML pages the programs write for the user
// (Cratebook's print page, Spotwell's reports): a browser view that loads
// nothing from outside one folder, and the print dialog and print preview
// over its document. Main thread only.

#include <QString>
#include <QTextBrowser>
#include <memory>

class QPagedPaintDevice;
class QTextDocument;
class QUrl;
class QWidget;

/// A browser view that loads nothing from outside RootFolder (the data
/// folder while it is empty): no network, no file elsewhere, so a page can
/// never reach what its text names.
class TPrintBrowser : public QTextBrowser {
  Q_OBJECT
public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int type, const QUrl& name) override;

  QString RootFolder;  // the folder pages and their resources must lie in
};

/// document on printer's pages: across the printable area's full width
/// (the printer's own margins, 1 cm at least), words never split over two
/// lines, the page number at the foot of each page.
void PrintOnPages(const QTextDocument& document, QPagedPaintDevice& printer);
/// The copy of document that PrintOnPages prints, laid out on printer's pages.
[[nodiscard]] std::unique_ptr<QTextDocument> LayOutForPrinting(const QTextDocument& document,
                                                               QPagedPaintDevice& printer);
/// The system's print dialog, then the document on the chosen printer.
/// False when the dialog was cancelled.
bool PrintWithDialog(QTextDocument& document, QWidget* owner);
/// The print preview of document; its print button asks for the printer
/// before printing.
void ShowPrintPreview(QTextDocument& document, QWidget* owner);
