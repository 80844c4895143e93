#pragma once

// The one step every way of adding tracks ends in: decide whether a file may
// join the open library, make sure the track exists in the tracks table with
// its tags, per-track information and duration, and insert it. Main thread
// (the adding loops run there), though nothing here touches a widget.

#include <QString>
#include <atomic>
#include <cstdint>

#include "foundation/BaseType.h"

/// The two settings that decide which files may be added (base.ini).
struct TAddTrackRules {
  bool IncludeAudio = true;
  bool IncludeVideo = false;
};

/// What became of one file.
struct TAddTrackResult {
  bool Added = false;  // the library holds the track (also when it did before)
  QString Reason;      // why not, for the log; empty when added
};

/// The allow rule and the playable check: with IncludeAudio off only video
/// files pass, with IncludeVideo off no video file passes, and the extension
/// must be in the playable list (audio, video and "cmd").
[[nodiscard]] bool AddAllowed(const QString& fileName, const TAddTrackRules& rules);

/// Adds fileName to the library libraryId (-1: none open, and nothing is
/// added). trackId is the file's known id, or -1 to look it up and create
/// it. The tags and per-track information are read; an empty date added
/// becomes now and an empty BPM the tag's, written back only when one of
/// them changed; a length the read did not know is taken from the audio
/// properties, else measured, and cached. A missing or unreadable file, or
/// an audio file no length can be read from, is not added. The database
/// work of one file is one transaction. Failures are logged with their
/// reason and returned, never shown.
TAddTrackResult AddTrackFile(const QString& fileName, int64_t trackId, int libraryId, const TAddTrackRules& rules);

/// Logs a file that could not be added ("unable to add").
void LogAddFailure(const QString& fileName, const QString& reason);

/// "Added: %d %s", the second part "unable to add: %d" when any failed.
[[nodiscard]] QString AddedTitle(int added, int failed);
/// "Processed: %d of %d".
[[nodiscard]] QString ProcessedTitle(int done, int count);

/// The folder text of Add folder without a trailing "*".
[[nodiscard]] QString StripFolderWildcard(const QString& folderText);
/// Where the folder picker opens next: the text up to and including its last
/// separator, so the parent of a folder given without a trailing separator.
[[nodiscard]] QString LastDirOf(const QString& folderText);

/// The file names of an import file's entries: a legacy XML database for
/// the extension ".xml" (any case), else a playlist through the playlist
/// reader. False with error (not meant to be shown) when it could not be
/// read. stop, when given, ends the read of a legacy database early (false).
bool LoadImportFile(const QString& fileName, QStringList& fileNames, QString& error,
                    const std::atomic<bool>* stop = nullptr);
/// Why an import file is not read: a legacy XML database larger than
/// kMaxLegacyXmlBytes; empty when it may be read.
[[nodiscard]] QString ImportFileSizeError(const QString& fileName);
