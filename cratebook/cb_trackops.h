#pragma once

// The file and tag operations on tracks of a library, without widgets: a
// track's file moved, copied or sent to the trash with its per-track
// information (in the file, its sidecar or the database) and its library
// rows following, and user tags added or removed. Main thread.

#include <QString>
#include <QStringList>
#include <cstdint>

/// Moves the file fn to newFn, never replacing a file there (EEXIST); its
/// sidecar goes with it and the database gives its id the new name in
/// tracks2 and in every library. 0 or an errno value (EIO when the
/// database did not take the new name); on failure nothing changed.
[[nodiscard]] int MoveTrackFile(const QString& fn, const QString& newFn);

/// Copies the file fn to newFn, replacing a file there only with overwrite
/// (a failed copy keeps the old one); the copy gets fn's per-track
/// information. 0 or an errno value: EIO when the information could not
/// be copied (a copy that replaced nothing is then removed again; one that
/// replaced a file stays, without information).
[[nodiscard]] int CopyTrackFile(const QString& fn, const QString& newFn, bool overwrite);

/// Sends the file fn (and its sidecar) to the trash; only then the track
/// leaves every library and its per-track information is deleted. 0 or an
/// errno value; on failure the rows stay.
[[nodiscard]] int RecycleTrackFile(int64_t trackId, const QString& fn);

/// tagsList (TAB-separated) with tags added (blank entries dropped) or
/// removed; sorted, case ignored, each name once.
[[nodiscard]] QString EditTagsList(const QString& tagsList, const QStringList& tags, bool add);

/// Reads the per-track information of fn, edits its tags as EditTagsList
/// and writes it back. False, with nothing written, when it could not be
/// read, and when it could not be written.
bool EditTrackTags(const QString& fn, int64_t trackId, const QStringList& tags, bool add);

/// Lyrics as the viewer shows them: every line break CR LF.
[[nodiscard]] QString LyricsWithCrLf(const QString& lyrics);

/// "Processed: %d of %d (%.1f%%)".
[[nodiscard]] QString ProcessedText(int done, int count);
