/*
 * Reads, sorts, deduplicates and writes plain line-list files. Failures are thrown by SaveListFile
 * and shown in a message box by LoadSortedListText and AddToListFile, which catch Exception
 * themselves. Reading goes through ReadExisting and then ReadListFile. Writing puts CR-LF after
 * every line, encodes the text as UTF-16 little endian behind its byte-order mark, and replaces
 * the file only on commit.
 */
#include "foundation/frm_querylist.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"

namespace {

// ReadListFile with a file that exists but cannot be read reported.
QStringList ReadExisting(const QString& fileName) {
  QFile f(fileName);
  // Opening first turns an unreadable file into EFOpenError carrying Qt's reason; it is closed
  // again so ReadListFile can read it.
  if (!f.open(QIODevice::ReadOnly))
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
  f.close();
  return ReadListFile(fileName);
}

bool CaseLess(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

}  // namespace

QStringList SortedUniqueLines(const QStringList& lines) {
  QStringList out;
  for (const QString& line : lines) {
    // Kept sorted as it grows, so the first of equal lines wins.
    const auto at = std::lower_bound(out.begin(), out.end(), line, CaseLess);
    if (at != out.end() && QString::compare(*at, line, Qt::CaseInsensitive) == 0) continue;
    out.insert(at, line);
  }
  return out;
}

void SaveListFile(const QString& fileName, const QStringList& lines) {
  QString text;
  // Every line, the last included, ends in CR-LF.
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  QSaveFile f(fileName);
  if (!f.open(QIODevice::WriteOnly))
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
  f.write(TextEncodingBom(teUtf16LE) + EncodeText(text, teUtf16LE));
  if (!f.commit())
    throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
}

void LoadSortedListText(const QString& fileName, QString& text) {
  text.clear();
  try {
    // A missing file yields empty text with no message.
    if (!QFileInfo::exists(fileName)) return;
    QStringList lines = ReadExisting(fileName);
    // stable_sort keeps lines that differ only in case, in file order.
    std::stable_sort(lines.begin(), lines.end(), CaseLess);
    text = lines.join(QStringLiteral("\r\n"));
  } catch (const Exception& e) {
    text.clear();
    MyMessageBox(QStringLiteral("Unable to read list: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
  }
}

void AddToListFile(const QString& fileName, const QString& text) {
  try {
    QStringList lines;
    if (QFileInfo::exists(fileName)) lines = ReadExisting(fileName);
    // Checked after reading, so an unreadable file is reported even when text is empty.
    if (text.isEmpty()) return;
    for (const QString& line : lines)
      if (QString::compare(line, text, Qt::CaseInsensitive) == 0) return;
    lines.append(text);
    SaveListFile(fileName, lines);
  } catch (const Exception& e) {
    MyMessageBox(QStringLiteral("Unable to add to list: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
  }
}
