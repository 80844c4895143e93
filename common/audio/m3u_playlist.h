#pragma once

#include <QString>
#include <QStringList>

#include "foundation/BaseType.h"
#include "foundation/hx_inifile.h"

/// Reads M3U and M3U8 playlists, plain or extended, into track lists, sums
/// the durations of an extended playlist and lists the playable files of a
/// folder. Playlists written by the host hold, besides file paths, URLs and
/// the host's special items (commands, comments, hour markers, text to
/// speech, time announcements, DTMF, teasers, pauses, containers, beeps,
/// track-list references); those lines are kept as written.
///
/// Paths: the host writes Windows forms. A relative path ("music\a.mp3")
/// is resolved against the playlist's folder with "\" read as a separator;
/// one that starts with a single "\" or "/" is resolved against the root;
/// drive ("D:\...") and network ("\\server\...") paths are kept as written.
///
/// Errors are result codes; nothing is shown. Pure functions of their
/// arguments and the files: any thread.

constexpr qint64 kPlaylistMaxFileBytes = 20971520;  // 20 MiB
/// Every entry costs a whole TPlaylistEntry (about 0.3 KB) whatever its line
/// holds, so a file of tiny lines would need gigabytes. 2^19 entries is 40
/// bytes a line at the size limit, far shorter than any real path.
constexpr qsizetype kPlaylistMaxEntries = 524288;

/// Result codes of the readers.
enum TPlaylistReadResult : int {
  prOK = 0,
  prTooLarge = -1,   // larger than kPlaylistMaxFileBytes, or more than kPlaylistMaxEntries entries
  prNotFound = -2,   // the file does not exist
  prReadError = -3,  // the file cannot be opened or read
};

/// The lines of a playlist file. The file is read as encoding, except that
/// a ".m3u8" file (any case) is read as UTF-8; a byte-order mark overrides
/// both and is dropped. Bytes that do not decode become U+FFFD, so a bad
/// byte costs one character, never the playlist. Every NUL becomes U+0014.
/// Lines end at CR LF, LF or CR; a line break at the very end starts no
/// further line. Returns a TPlaylistReadResult; lines is cleared first.
int ReadPlaylistLines(const QString& fileName, TTextEncoding encoding, QStringList& lines);

/// Parses a playlist: source is a file name, or with isText the playlist
/// text itself (whose paths then stay as written: there is no folder to
/// resolve them against). Returns prOK, prTooLarge for more than
/// kPlaylistMaxEntries entries, or the code of ReadPlaylistLines; entries is
/// replaced only on success, by an array of exactly its length.
///
/// "#EXTINF:<seconds>,<title>" gives the next line its duration and title;
/// any other line is an entry whose artist and title come from its file
/// name. Other lines starting with "#" are comments and directives and are
/// skipped, and so is an empty line, unless it is the path of an #EXTINF.
/// Only entries take memory: the other lines are never copied. Every entry
/// has TrackId -1 and otherwise the empty entry's values.
int ParsePlaylist(const QString& source, TPlaylistEntryArr& entries, bool isText);
/// ParsePlaylist of a file.
int LoadPlaylistFile(const QString& fileName, TPlaylistEntryArr& entries);
/// Total seconds of the #EXTINF lines of an extended playlist; 0 when the
/// file cannot be read or its first line is not "#EXTM3U".
[[nodiscard]] int GetPlaylistDuration(const QString& fileName);
/// Entries for the playable files directly in folder, sorted by name
/// ignoring case (the order the host's file system lists them in): Filename
/// is the path, Title the file name without extension. Returns their number.
int ListFolderTracks(const QString& folder, TPlaylistEntryArr& entries);

/// True when s is shorter than 2 characters, or neither a drive path
/// ("D:...") nor a network path ("\\..."); never for a URL.
[[nodiscard]] bool IsRelativePlaylistPath(const QString& s);
/// s begins (ignoring case) "tts=", "saytime=", "dtmf=", "teaser=",
/// "pause #", "container=" or "beep.".
[[nodiscard]] bool IsSpecialEntry(const QString& s);
