#include "legacy_database.h"

#include <QFile>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

bool LoadLegacyXmlDatabase(const QString& fileName, TPlaylistEntryArr& entries, QString& error) {
  entries.clear();
  error.clear();
  if (!fileName.toLower().endsWith(u".xml"_s)) {
    error = u"Not an XML file: %1"_s.arg(fileName);
    return false;
  }
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return false;
  }
  TPlaylistEntryArr read;
  QXmlStreamReader xml(&file);
  // Entities of a document type declaration could expand without bound;
  // the format needs none, so the declaration alone refuses the file.
  xml.setEntityExpansionLimit(0);
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::DTD:
        xml.raiseError(u"Document type declarations are not supported"_s);
        break;
      case QXmlStreamReader::StartElement:
        if (xml.name() == u"Track"_s) {
          TPlaylistEntry e;
          e.Filename = xml.attributes().value(u"filename"_s).toString();
          read.append(std::move(e));
        }
        break;
      default:
        break;
    }
  }
  if (xml.hasError()) {
    error = u"%1 (line %2, column %3)"_s.arg(xml.errorString()).arg(xml.lineNumber()).arg(xml.columnNumber());
    return false;
  }
  entries = std::move(read);
  return true;
}
