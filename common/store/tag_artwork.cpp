#include "store/tag_artwork.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/file_replace.h"

namespace {

constexpr size_t kCachedFolders = 16;

// The stream addresses of the playlist (no folder to search).
bool IsStreamAddress(const QString& FN) {
  static const char* const kSchemes[] = {"http://", "ftp://", "mms://", "https://"};
  for (const char* scheme : kSchemes)
    if (FN.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) return true;
  return false;
}

// The extension from the last dot, dot included; empty without a dot.
QString ExtensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

QString WithoutExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

// What one listing of a folder says, whatever track asks.
struct TFolderArtwork {
  QString Folder;
  QDateTime Modified;               // of the folder when it was listed
  QHash<QString, QString> ByName;   // case-folded name -> first entry of that name
  QString Best;                     // best cover by priority, empty when none
};

int CoverPriority(const QString& name, const QString& folderName) {
  static const QString kExtensions = QStringLiteral(".jpg .png .gif");
  if (name.compare(QLatin1String("albumartsmall.jpg"), Qt::CaseInsensitive) == 0) return 6;
  if (!folderName.isEmpty() && name.compare(folderName, Qt::CaseInsensitive) == 0) return 5;
  if (name.compare(QLatin1String("folder.jpg"), Qt::CaseInsensitive) == 0) return 4;
  const QString lower = name.toLower();
  if (lower.contains(QLatin1String("cover")) || lower.contains(QLatin1String("front"))) {
    // Any part of the list text counts, as the host matches it.
    const QString ext = ExtensionOf(lower);
    if (!ext.isEmpty() && kExtensions.contains(ext)) return 3;
  }
  return 0;
}

TFolderArtwork ListFolder(const QString& folder, const QDateTime& modified) {
  TFolderArtwork result;
  result.Folder = folder;
  result.Modified = modified;
  const QString folderName = QFileInfo(folder).fileName();
  // Names are compared ignoring case by listing the folder, never by
  // building a name and testing it: this file system tells case apart.
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::Name | QDir::IgnoreCase);
  int bestPriority = 0;
  for (const QString& name : names) {
    // The first entry of each folded name wins, as in a walk that stops there.
    const QString folded = name.toCaseFolded();
    if (!result.ByName.contains(folded)) result.ByName.insert(folded, name);
    const int priority = CoverPriority(name, folderName);
    if (priority > bestPriority) {  // ties keep the first found
      bestPriority = priority;
      result.Best = name;
    }
  }
  return result;
}

class TFolderCache {
public:
  // The chosen file name in folder for a track named trackBase, or empty.
  QString Choose(const QString& folder, const QString& trackBase) {
    const QDateTime modified = QFileInfo(folder).lastModified();
    std::lock_guard lock(FLock);
    const TFolderArtwork& entry = Lookup(folder, modified);
    const auto own = entry.ByName.constFind((trackBase + QStringLiteral(".jpg")).toCaseFolded());
    if (own != entry.ByName.constEnd()) return *own;
    return entry.Best;
  }

  void Clear() {
    std::lock_guard lock(FLock);
    FEntries.clear();
  }

private:
  // Caller holds FLock. The used entry moves to the front; the last one
  // falls out when the cache is full.
  const TFolderArtwork& Lookup(const QString& folder, const QDateTime& modified) {
    for (size_t i = 0; i < FEntries.size(); ++i) {
      if (FEntries[i].Folder != folder) continue;
      if (FEntries[i].Modified != modified) FEntries[i] = ListFolder(folder, modified);
      std::rotate(FEntries.begin(), FEntries.begin() + std::ptrdiff_t(i), FEntries.begin() + std::ptrdiff_t(i) + 1);
      return FEntries.front();
    }
    if (FEntries.size() >= kCachedFolders) FEntries.pop_back();
    FEntries.insert(FEntries.begin(), ListFolder(folder, modified));
    return FEntries.front();
  }

  std::mutex FLock;                     // guards FEntries
  std::vector<TFolderArtwork> FEntries;  // most recently used first
};

TFolderCache& FolderCache() {
  static TFolderCache cache;
  return cache;
}

// The whole file, or nothing when it cannot be read or is too large.
bool ReadPictureFile(const QString& path, QByteArray& bytes) {
  // A FIFO among the folder's pictures must not hang the read.
  const int fd = OpenRegularFile(QFile::encodeName(path).constData(), O_RDONLY);
  if (fd < 0) return false;
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  if (file.size() > kMaxArtworkBytes) return false;
  bytes = file.read(kMaxArtworkBytes + 1);
  return file.error() == QFileDevice::NoError && bytes.size() <= kMaxArtworkBytes;
}

void Log(const TArtworkSource& params, const QString& text) {
  if (params.Log) params.Log(text);
}

}  // namespace

void LoadArtworkFromFolder(const QString& FN, QIODevice& Stream, const TArtworkSource& Params) {
  Log(Params, QStringLiteral("Loading artwork from folder"));

  QString chosen;
  if (Params.ReadCoverFromFolder && !IsStreamAddress(FN)) {
    const QFileInfo track(FN);
    const QString folder = track.absolutePath();
    const QString name = FolderCache().Choose(folder, WithoutExtension(track.fileName()));
    if (!name.isEmpty()) chosen = QDir(folder).filePath(name);
  }
  if (chosen.isEmpty() && !Params.NoCoverFN.isEmpty() && QFileInfo(Params.NoCoverFN).isFile())
    chosen = Params.NoCoverFN;

  Log(Params, QStringLiteral("Artwork fn: %1").arg(chosen));
  if (chosen.isEmpty()) return;

  QByteArray bytes;
  if (!ReadPictureFile(chosen, bytes)) return;
  if (!Stream.seek(0) || Stream.write(bytes) != bytes.size()) return;
  Log(Params, QStringLiteral("Artwork sz: %1").arg(Stream.size()));
}

std::unique_ptr<QBuffer> LoadNoCoverPicture(const QString& NoCoverFN) {
  if (NoCoverFN.isEmpty()) return nullptr;
  QByteArray bytes;
  if (!ReadPictureFile(NoCoverFN, bytes)) return nullptr;
  auto stream = std::make_unique<QBuffer>();
  stream->setData(bytes);
  stream->open(QIODevice::ReadWrite);
  return stream;
}

void ClearArtworkFolderCache() { FolderCache().Clear(); }
