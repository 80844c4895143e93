#pragma once

#include <QBuffer>
#include <QIODevice>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

/// The tag unit's artwork fallbacks: when a track carries no picture, its
/// artwork stream is filled from a cover file in the track's folder or from
/// the no-cover picture. Every program reaches them through the tag read.
///
/// Any thread. A folder is listed once and the listing kept (a few folders,
/// re-listed when the folder's modification time changes), so reading the
/// artwork of every track of a large folder does not list it every time.

/// Pictures larger than this (bytes) are never copied or decoded: a cover
/// is a few MiB at most, and a damaged tag or a stray file must not make a
/// reader allocate without bound.
inline constexpr qint64 kMaxArtworkBytes = 32 * 1024 * 1024;

/// What the tag unit's settings say about artwork.
struct TArtworkSource {
  QString NoCoverFN;                           // the no-cover picture; empty: none
  bool ReadCoverFromFolder = false;            // look for cover files beside the track
  std::function<void(const QString&)> Log;     // the tag log; empty: nothing logged
};

/// Fills Stream (open for writing, positioned at 0) with the cover file
/// beside track FN, or with the no-cover picture when there is none. Cover
/// files, compared ignoring case, in this order: the track's own name +
/// ".jpg" (taken at once), "albumartsmall.jpg", a file named like the folder,
/// "folder.jpg", a name containing "cover" or "front" with extension .jpg,
/// .png or .gif. Stream addresses are never searched. Unreadable or too
/// large files leave Stream as it was; nothing is reported.
void LoadArtworkFromFolder(const QString& FN, QIODevice& Stream, const TArtworkSource& Params);

/// A new memory stream (open, at position 0) with the no-cover picture;
/// null when NoCoverFN is empty or the file cannot be read.
[[nodiscard]] std::unique_ptr<QBuffer> LoadNoCoverPicture(const QString& NoCoverFN);

/// Forgets every kept folder listing.
void ClearArtworkFolderCache();
