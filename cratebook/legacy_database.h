#pragma once

// The track list of a legacy XML database, for Import.

#include <QString>

#include "foundation/BaseType.h"

/// Appends one entry per element "Track" of the file, whose Filename is the
/// element's "filename" attribute (empty when it has none); other elements
/// are ignored. Only for a file whose lower-cased extension is ".xml". A
/// file that cannot be loaded (missing, not well-formed, or holding a
/// document type declaration, which is never processed, so no entity of it
/// is expanded) leaves entries empty and returns false with the error text.
bool LoadLegacyXmlDatabase(const QString& fileName, TPlaylistEntryArr& entries, QString& error);
