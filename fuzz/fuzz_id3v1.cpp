// ID3v1 reader and the conversion to a track record over arbitrary bytes.
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

#include "foundation/BaseType.h"
#include "store/ID3v1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The temporary path is made once per process with mkstemp and reused for every input; its
  // descriptor is closed at once because QFile reopens the file by path.
  static const QString path = [] {
    QByteArray templ = QDir::tempPath().toLocal8Bit() + "/fuzz_id3v1_XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd >= 0) ::close(fd);
    return QString::fromLocal8Bit(templ);
  }();
  QFile f(path);
  // Truncate drops the previous input's bytes, so a shorter input never reads leftovers.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
  f.write(reinterpret_cast<const char*>(data), qint64(size));
  f.close();
  TID3v1Tag tag;
  TPlaylistEntry entry;
  ReadID3v1(path, tag);
  ID3v1ToEntry(tag, entry);
  TID3v1Tag again;
  EntryToID3v1(again, entry);
  // Whatever the bytes parsed to, writing the entry back must yield a tag starting with "TAG";
  // otherwise the run traps.
  if (again[0] != 'T' || again[1] != 'A' || again[2] != 'G') __builtin_trap();
  return 0;
}
