/*
 * Reads the file names out of a legacy XML database. The two size helpers refuse a file over
 * kMaxLegacyXmlBytes before it is read. The loader streams the XML and collects the filename
 * attribute of each Track element into a local list. That list reaches the caller only when the
 * whole read ends without error or stop.
 */
#include "legacy_database.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

QString LegacyXmlTooLargeText(const QString& fileName) {
  // kMaxLegacyXmlBytes is whole megabytes, so the integer division gives the bound exactly: 16 for
  // 16 * 1024 * 1024 bytes.
  return u"The file \"%1\" is larger than %2 MB, the most a legacy database import reads."_s.arg(
      fileName, QString::number(kMaxLegacyXmlBytes / (1024 * 1024)));
}

QString LegacyXmlSizeError(const QString& fileName) {
  const QFileInfo info(fileName);
  // A missing path or a folder gives an empty text: the size rule has nothing to say of it.
  if (!info.isFile() || info.size() <= kMaxLegacyXmlBytes) return QString();
  return LegacyXmlTooLargeText(fileName);
}

bool LoadLegacyXmlDatabase(const QString& fileName, QStringList& fileNames, QString& error,
                           const std::atomic<bool>* stop) {
  fileNames.clear();
  error.clear();
  // Lower-casing makes the test case-insensitive: "A.XML" passes, "a.xml.bak" does not.
  if (!fileName.toLower().endsWith(u".xml"_s)) {
    error = u"Not an XML file: %1"_s.arg(fileName);
    return false;
  }
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return false;
  }
  // The size of the open file: a name swapped after a check cannot slip by.
  if (file.size() > kMaxLegacyXmlBytes) {
    error = LegacyXmlTooLargeText(fileName);
    return false;
  }
  // A read that fails or stops returns before the move below, so fileNames stays as the clear
  // above left it: empty.
  QStringList read;
  QXmlStreamReader xml(&file);
  // Entities of a document type declaration could expand without bound;
  // the format needs none, so the declaration alone refuses the file.
  xml.setEntityExpansionLimit(0);
  while (!xml.atEnd()) {
    // The flag is looked at once per token, so a stop ends the read at the next token, with error
    // still empty.
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    switch (xml.readNext()) {
      case QXmlStreamReader::DTD:
        // raiseError makes atEnd true, so the loop ends and hasError below turns the message into
        // the error text.
        xml.raiseError(u"Document type declarations are not supported"_s);
        break;
      case QXmlStreamReader::StartElement:
        if (xml.name() == u"Track"_s) read.append(xml.attributes().value(u"filename"_s).toString());
        break;
      default:
        break;
    }
  }
  if (xml.hasError()) {
    error = u"%1 (line %2, column %3)"_s.arg(xml.errorString()).arg(xml.lineNumber()).arg(xml.columnNumber());
    return false;
  }
  fileNames = std::move(read);
  return true;
}
