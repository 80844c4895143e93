#pragma once

#include <QString>
#include <array>

struct TPlaylistEntry;

/// The 128-byte ID3v1 tag at the end of a file: "TAG", title, artist and
/// album (30 bytes each), year (4), comment (30), genre index (255: none).
/// Texts are single-byte characters of the system code page, zero-padded; a
/// full field has no terminator. Only the host's line-input items use it:
/// "line.in", "line2.in" and "line3.in" carry their display tags this way.
using TID3v1Tag = std::array<char, 128>;

/// Number of names in the genre table (indexes 0 to 147).
constexpr int kID3v1GenreCount = 148;
/// The genre table: the standard genres 0 to 79, then the Winamp
/// extensions, spelled as the format has them (misspellings included).
[[nodiscard]] const QString& ID3v1GenreName(int index);

/// Fills Tag with zeros, then with the file's last 128 bytes when it has
/// that many. True when they start with "TAG".
bool ReadID3v1(const QString& FN, TID3v1Tag& Tag);

/// Writes, replaces or (for a Tag not starting with "TAG") removes the
/// file's tag. A missing or read-only file shows an error box (caption
/// "TagEdit") and gives false; a file that cannot be opened or written gives
/// false without a box, its reason in *error when given. Any thread (the
/// box is queued from workers).
bool WriteID3v1(const QString& FN, const TID3v1Tag& Tag, QString* error = nullptr);

/// Title, artist, album, year and comment from Tag (trimmed); the genre's
/// table name when its index is in the table, else Entry's genre stays.
void ID3v1ToEntry(const TID3v1Tag& Tag, TPlaylistEntry& Entry);

/// A fresh tag from Entry; the genre index of the first table name equal to
/// the trimmed genre ignoring case, 255 when none.
void EntryToID3v1(TID3v1Tag& Tag, const TPlaylistEntry& Entry);
