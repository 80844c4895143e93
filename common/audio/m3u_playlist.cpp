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

/// TStringList's line splitting (CR LF, LF or CR; no line after a final
/// break), over views of the text so that walking lines copies nothing.
class TLineCursor {
public:
  explicit TLineCursor(QStringView text) : FText(text) {}

  bool Next(QStringView& line) {
    const qsizetype n = FText.size();
    if (FPos >= n) return false;
    const QChar* p = FText.data();
    qsizetype i = FPos;
    while (i < n && p[i] != QLatin1Char('\r') && p[i] != QLatin1Char('\n')) ++i;
    line = FText.mid(FPos, i - FPos);
    if (i < n && p[i] == QLatin1Char('\r') && i + 1 < n && p[i + 1] == QLatin1Char('\n')) ++i;
    FPos = i + 1;
    return true;
  }
  [[nodiscard]] bool AtEnd() const { return FPos >= FText.size(); }

private:
  QStringView FText;
  qsizetype FPos = 0;
};

QStringList SplitLines(QStringView text) {
  qsizetype count = 0;
  QStringView line;
  for (TLineCursor c(text); c.Next(line);) ++count;
  QStringList lines;
  lines.reserve(count);
  for (TLineCursor c(text); c.Next(line);) lines << line.toString();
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
  // Sized once: every entry of a long playlist keeps this string, and a
  // joined one would keep the spare room of its growth.
  QString joined;
  joined.reserve(base.size() + 1 + rest.size());
  joined += base;
  joined += QLatin1Char('/');
  joined += rest;
  return joined;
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

/// The whole text of a playlist file, decoded as ReadPlaylistLines describes.
int ReadPlaylistText(const QString& fileName, TTextEncoding encoding, QString& text) {
  text.clear();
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
  text = DecodeText(bytes, encoding);
  text.replace(QChar(0), QChar(0x14));
  return prOK;
}

/// One entry as the lines give it, before paths are resolved.
struct TRawEntry {
  bool HasExtInf = false;
  int Seconds = 0;
  QStringView Title;  // from #EXTINF only
  QStringView Path;
};

/// Calls onEntry for every entry of the text, in order. Lines that are no
/// entry (the header, comments, directives, lone empty lines) cost nothing.
template <typename F>
void WalkEntries(QStringView text, F&& onEntry) {
  TLineCursor cursor(text);
  QStringView line;
  bool pending = cursor.Next(line);
  while (pending) {
    pending = false;
    if (line.trimmed() == QLatin1String("#EXTM3U")) {
      pending = cursor.Next(line);
      continue;
    }
    TRawEntry raw;
    const qsizetype tag = line.indexOf(kExtInf);
    if (tag >= 0) {
      raw.HasExtInf = true;
      const QStringView rest = line.mid(tag + kExtInf.size());
      const qsizetype comma = rest.indexOf(QLatin1Char(','));
      if (comma >= 0) {
        raw.Seconds = ToIntDef0(rest.left(comma));
        raw.Title = rest.mid(comma + 1);
      } else {
        raw.Title = rest;
      }
      // The path is the next line; comments and directives between them
      // (#EXTGRP, #EXTVLCOPT ...) belong to no track. An empty line here is
      // the entry's (empty) path.
      QStringView next;
      bool found = false;
      while (cursor.Next(next)) {
        if (!next.startsWith(QLatin1Char('#')) || next.contains(kExtInf)) {
          found = true;
          break;
        }
      }
      if (found) raw.Path = next;
    } else if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
      // Never a track: no host item is empty or starts with "#".
      pending = cursor.Next(line);
      continue;
    } else {
      raw.Path = line;
    }
    onEntry(raw);
    pending = cursor.Next(line);
  }
}

}  // namespace

int ReadPlaylistLines(const QString& fileName, TTextEncoding encoding, QStringList& lines) {
  lines.clear();
  QString text;
  const int rc = ReadPlaylistText(fileName, encoding, text);
  if (rc == prOK) lines = SplitLines(text);
  return rc;
}

int ParsePlaylist(const QString& source, TPlaylistEntryArr& entries, bool isText) {
  QString fileText;
  QString folder;
  if (!isText) {
    const int rc = ReadPlaylistText(source, kReadPlaylistsAsUtf8 ? teUtf8 : teAnsi, fileText);
    if (rc != prOK) return rc;
    folder = QFileInfo(source).absolutePath();
    if (folder == QLatin1String("/")) folder.clear();  // no "//" for a playlist in the root
  }
  const QStringView text = isText ? QStringView(source) : QStringView(fileText);

  // Counted first, so that the array is allocated once at its final size.
  qsizetype count = 0;
  WalkEntries(text, [&count](const TRawEntry&) { ++count; });
  if (count > kPlaylistMaxEntries) return prTooLarge;

  TPlaylistEntryArr result;
  result.reserve(count);
  WalkEntries(text, [&](const TRawEntry& raw) {
    TPlaylistEntry& e = result.emplace_back();
    QString path = raw.Path.toString();
    if (raw.HasExtInf) {
      e.Title = raw.Title.toString();
    } else {
      SplitArtistTitle(path, e.Artist, e.Title);
    }
    if (!isText && path.size() >= 2 && IsRelativePlaylistPath(path) && !KeepsItsPath(path))
      path = ResolveAgainst(path, folder);
    e.Duration = SecondsToMs(raw.Seconds);
    e.Filename = std::move(path);
    e.TrackId = -1;
  });
  entries = std::move(result);
  return prOK;
}

int LoadPlaylistFile(const QString& fileName, TPlaylistEntryArr& entries) {
  return ParsePlaylist(fileName, entries, false);
}

int GetPlaylistDuration(const QString& fileName) {
  QString text;
  if (ReadPlaylistText(fileName, kReadPlaylistsAsUtf8 ? teUtf8 : teAnsi, text) != prOK) return 0;
  TLineCursor cursor(text);
  QStringView line;
  if (!cursor.Next(line) || line.trimmed() != QLatin1String("#EXTM3U")) return 0;
  int64_t total = 0;
  while (cursor.Next(line)) {
    const qsizetype tag = line.indexOf(kExtInf);
    if (tag < 0) continue;
    const QStringView rest = line.mid(tag + kExtInf.size());
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    if (comma >= 0) total += ToIntDef0(rest.left(comma));
    cursor.Next(line);  // the entry's path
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
