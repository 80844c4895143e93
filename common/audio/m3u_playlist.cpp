#include "audio/m3u_playlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"

namespace {

// The programs read playlists without a mark as ANSI; UTF-8 only when built
// with this switch.
constexpr bool kReadPlaylistsAsUtf8 = false;

const QString kExtInf = QStringLiteral("#EXTINF:");

/// TStringList's line splitting: CR LF, LF or CR; no line after a final break.
QStringList SplitLines(const QString& text) {
  QStringList lines;
  const qsizetype n = text.size();
  const QChar* p = text.constData();
  qsizetype start = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i].unicode();
    if (c != u'\r' && c != u'\n') continue;
    lines << text.mid(start, i - start);
    if (c == u'\r' && i + 1 < n && p[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines << text.mid(start);
  return lines;
}

bool IsUrlLine(const QString& s) {
  for (const char* prefix : {"http://", "ftp://", "mms://", "https://"})
    if (s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
  return false;
}

/// The extension as ExtractFileExt gives it: from the last "." of the file name.
QString FileExt(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  for (qsizetype i = dot + 1; i < path.size(); ++i)
    if (path[i] == QLatin1Char('\\') || path[i] == QLatin1Char('/') || path[i] == QLatin1Char(':')) return {};
  return path.mid(dot);
}

/// Leading-blank-tolerant whole number, 0 when it is none.
int ToIntDef0(QStringView s) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  return ok ? v : 0;
}

/// A host path relative to the playlist file: "\" is a separator there.
QString ResolveAgainst(const QString& path, const QString& playlistFolder) {
  QString rest = path;
  QString base = playlistFolder;
  if (path.size() >= 2 && (path[0] == QLatin1Char('\\') || path[0] == QLatin1Char('/'))) {
    rest = path.mid(1);
    base = QString();  // the playlist's drive: the root here
  }
  rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return base + QLatin1Char('/') + rest;
}

bool KeepsItsPath(const QString& path) {
  const QString ext = FileExt(path);
  // Compared as written: the host writes these extensions in lower case.
  return ext == QLatin1String(".command") || ext == QLatin1String(".comment") ||
         ext == QLatin1String(".hourmarker") || IsSpecialEntry(path) || IsTrackListItem(path);
}

int32_t SecondsToMs(int seconds) {
  const int64_t ms = int64_t(seconds) * 1000;
  return int32_t(std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

int ReadPlaylistLines(const QString& fileName, TTextEncoding encoding, QStringList& lines) {
  lines.clear();
  const QFileInfo info(fileName);
  if (!info.exists()) return prNotFound;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return prReadError;
  if (file.size() > kPlaylistMaxFileBytes) return prTooLarge;
  // Read in pieces: a buffer of the limit's size for every small playlist
  // would cost more than the parse.
  QByteArray bytes;
  bytes.reserve(file.size());
  for (;;) {
    const QByteArray piece = file.read(std::min<qint64>(1 << 20, kPlaylistMaxFileBytes + 1 - bytes.size()));
    if (file.error() != QFileDevice::NoError) return prReadError;
    if (piece.isEmpty()) break;
    bytes += piece;
    if (bytes.size() > kPlaylistMaxFileBytes) return prTooLarge;  // it grew while we read
  }
  if (info.suffix().compare(QLatin1String("m3u8"), Qt::CaseInsensitive) == 0) encoding = teUtf8;
  QString text = DecodeText(bytes, encoding);
  text.replace(QChar(0), QChar(0x14));
  lines = SplitLines(text);
  return prOK;
}

int ParsePlaylist(const QString& source, TPlaylistEntryArr& entries, bool isText) {
  QStringList lines;
  QString folder;
  if (isText) {
    lines = SplitLines(source);
  } else {
    const int rc = ReadPlaylistLines(source, kReadPlaylistsAsUtf8 ? teUtf8 : teAnsi, lines);
    if (rc != prOK) return rc;
    folder = QFileInfo(source).absolutePath();
    if (folder == QLatin1String("/")) folder.clear();  // no "//" for a playlist in the root
  }

  TPlaylistEntryArr result;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line.trimmed() == QLatin1String("#EXTM3U")) continue;
    TPlaylistEntry e;
    int seconds = 0;
    QString path;
    const qsizetype tag = line.indexOf(kExtInf);
    if (tag >= 0) {
      const QStringView rest = QStringView(line).mid(tag + kExtInf.size());
      const qsizetype comma = rest.indexOf(QLatin1Char(','));
      if (comma >= 0) {
        seconds = ToIntDef0(rest.left(comma));
        e.Title = rest.mid(comma + 1).toString();
      } else {
        e.Title = rest.toString();
      }
      // The path is the next line; comments and directives between them
      // (#EXTGRP, #EXTVLCOPT ...) belong to no track.
      qsizetype next = i + 1;
      while (next < lines.size() && lines[next].startsWith(QLatin1Char('#')) && !lines[next].contains(kExtInf))
        ++next;
      if (next < lines.size()) path = lines[next];
      i = next;
    } else if (line.startsWith(QLatin1Char('#'))) {
      // A comment or directive line, never a track: no host item starts with "#".
      continue;
    } else {
      SplitArtistTitle(line, e.Artist, e.Title);
      path = line;
    }
    if (!isText && path.size() >= 2 && IsRelativePlaylistPath(path) && !KeepsItsPath(path))
      path = ResolveAgainst(path, folder);
    e.Duration = SecondsToMs(seconds);
    e.Filename = path;
    e.TrackId = -1;
    result.push_back(std::move(e));
  }
  entries = std::move(result);
  return prOK;
}

int LoadPlaylistFile(const QString& fileName, TPlaylistEntryArr& entries) {
  return ParsePlaylist(fileName, entries, false);
}

int GetPlaylistDuration(const QString& fileName) {
  QStringList lines;
  if (ReadPlaylistLines(fileName, kReadPlaylistsAsUtf8 ? teUtf8 : teAnsi, lines) != prOK) return 0;
  if (lines.isEmpty() || lines[0].trimmed() != QLatin1String("#EXTM3U")) return 0;
  int64_t total = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype tag = lines[i].indexOf(kExtInf);
    if (tag < 0) continue;
    const QStringView rest = QStringView(lines[i]).mid(tag + kExtInf.size());
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    if (comma >= 0) total += ToIntDef0(rest.left(comma));
    ++i;  // the entry's path
  }
  return int(std::clamp<int64_t>(total, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int ListFolderTracks(const QString& folder, TPlaylistEntryArr& entries) {
  QStringList names =
      QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  // readdir order is arbitrary; the host's file system lists by name
  // ignoring case. Names that differ only in case keep a fixed order.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  entries.clear();
  for (const QString& name : names) {
    const QString path = prefix + name;
    if (!IsPlayableFile(path)) continue;
    TPlaylistEntry e;
    e.Filename = path;
    e.Title = QFileInfo(name).completeBaseName();
    entries.push_back(std::move(e));
  }
  entries.squeeze();
  return int(entries.size());
}

bool IsRelativePlaylistPath(const QString& s) {
  if (IsUrlLine(s)) return false;
  if (s.size() < 2) return true;
  return s[1] != QLatin1Char(':') && !s.startsWith(QLatin1String("\\\\"));
}

bool IsSpecialEntry(const QString& s) {
  for (const char* prefix : {"tts=", "saytime=", "dtmf=", "teaser=", "pause #", "container=", "beep."})
    if (s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
  return false;
}
