// Arbitrary bytes as a playlist file, read as .m3u (ANSI) and as .m3u8
// (UTF-8), and as playlist text: every reading succeeds (only more than
// kPlaylistMaxEntries entries make one fail, and no input of at most that
// many bytes holds them) and none reads past the input or crashes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "audio/m3u_playlist.h"

namespace {

QString WorkFile(const char* ext) {
  static const QString base =
      QDir::tempPath() + QStringLiteral("/m3u_playlist_fuzz_%1.").arg(QString::number(getpid()));
  return base + QLatin1String(ext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(kPlaylistMaxEntries)) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const char* ext : {"m3u", "m3u8"}) {
    const QString path = WorkFile(ext);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(bytes);
    f.close();
    TPlaylistEntryArr entries;
    if (LoadPlaylistFile(path, entries) != prOK) std::abort();
    for (const TPlaylistEntry& e : entries)
      if (e.TrackId != -1) std::abort();
    (void)GetPlaylistDuration(path);
    QFile::remove(path);
  }
  TPlaylistEntryArr entries;
  if (ParsePlaylist(QString::fromUtf8(bytes), entries, true) != prOK) std::abort();
  return 0;
}
