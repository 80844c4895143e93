#include "hx_printpage.h"

#include <QDir>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QUrl>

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

bool PrintWithDialog(QTextDocument& document, QWidget* owner) {
  QPrinter printer;
  QPrintDialog dialog(&printer, owner);
  if (dialog.exec() != QDialog::Accepted) return false;
  document.print(&printer);
  return true;
}

void ShowPrintPreview(QTextDocument& document, QWidget* owner) {
  QPrinter printer;
  QPrintPreviewDialog preview(&printer, owner);
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [&document](QPrinter* p) { document.print(p); });
  preview.exec();
}
