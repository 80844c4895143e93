#pragma once

// The track list of a legacy XML database, for Import.

#include <QString>
#include <QStringList>
#include <atomic>

/// Gives one file name per element "Track" of the file, its "filename"
/// attribute (empty when it has none); other elements are ignored. Only for
/// a file whose lower-cased extension is ".xml". A file that cannot be
/// loaded (missing, not well-formed, or holding a document type
/// declaration, which is never processed, so no entity of it is expanded)
/// leaves fileNames empty and returns false with the error text. A file
/// larger than kMaxLegacyXmlBytes is refused unread, with the error of
/// LegacyXmlTooLargeText. Only the names are kept, a few bytes more than
/// the file holds of them: an empty "Track" element costs a list slot, not
/// a track record. stop, when given, is looked at as the file is read; once
/// set the read ends with false and no error text: the caller's flag
/// already says why.
bool LoadLegacyXmlDatabase(const QString& fileName, QStringList& fileNames, QString& error,
                           const std::atomic<bool>* stop = nullptr);

inline constexpr qint64 kMaxLegacyXmlBytes = 16LL * 1024 * 1024;
/// "The file "fileName" is larger than 16 MB, ...": the refusal of a file
/// over the bound, for a size the caller already has.
[[nodiscard]] QString LegacyXmlTooLargeText(const QString& fileName);
/// LegacyXmlTooLargeText for a file over the bound; empty otherwise (also
/// when it cannot be found).
[[nodiscard]] QString LegacyXmlSizeError(const QString& fileName);
