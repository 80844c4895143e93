#pragma once

// The track list of a legacy XML database, for Import.

#include <QString>
#include <atomic>

#include "foundation/BaseType.h"

/// Appends one entry per element "Track" of the file, whose Filename is the
/// element's "filename" attribute (empty when it has none); other elements
/// are ignored. Only for a file whose lower-cased extension is ".xml". A
/// file that cannot be loaded (missing, not well-formed, or holding a
/// document type declaration, which is never processed, so no entity of it
/// is expanded) leaves entries empty and returns false with the error text.
/// A file larger than kMaxLegacyXmlBytes is refused unread, with the error
/// of LegacyXmlTooLargeText: an empty "Track" element costs a whole entry, so
/// 40 MB of them took 2 GB. stop, when given, is looked at as the file is
/// read; once set the read ends with false and no error text: the caller's
/// flag already says why.
bool LoadLegacyXmlDatabase(const QString& fileName, TPlaylistEntryArr& entries, QString& error,
                           const std::atomic<bool>* stop = nullptr);

inline constexpr qint64 kMaxLegacyXmlBytes = 16LL * 1024 * 1024;
/// "The file "fileName" is larger than 16 MB, ...": the refusal of a file
/// over the bound, for a size the caller already has.
[[nodiscard]] QString LegacyXmlTooLargeText(const QString& fileName);
/// LegacyXmlTooLargeText for a file over the bound; empty otherwise (also
/// when it cannot be found).
[[nodiscard]] QString LegacyXmlSizeError(const QString& fileName);
