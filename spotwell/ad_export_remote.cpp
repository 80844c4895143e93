/*
 * Packs one export's events file, the playlists its sections name and, when asked, the audio files
 * those playlists list into a ZIP archive, and posts it to a remote host over HTTP. RemoteExport
 * writes a password header into a temporary upload file, BuildRemoteZip builds the archive in a
 * second temporary file and appends it after the header, and the whole upload is then posted.
 * Scope guards delete both temporary files on every exit. When no options are passed, they are
 * read from the settings on the main thread through Synchronize. Failures come back as a message
 * in err, not as exceptions.
 */
#include "ad_export_remote.h"

#include <minizip/zip.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "ad_export_events.h"
#include "ad_settings.h"
#include "audio/kv_http.h"
#include "audio/m3u_playlist.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_mainthread.h"
#include "store/kv_container.h"

namespace {

// One read of 1 MiB at a time, both when copying a file into an entry and when copying the archive
// into the upload.
constexpr qint64 kCopyStep = 1024 * 1024;
// Its name differs from kUploadName because the archive and the upload sit in the same folder at
// once while the archive is copied into the upload.
const QString kTempArchiveName = QStringLiteral("AdsRemoteOut2.zip");
const QString kUploadName = QStringLiteral("AdsRemoteOut.zip");
// Written as an empty entry, the first one, and only when replace is set.
const QString kClearEventsEntry = QStringLiteral("tmp_clear_events");
const QString kEventsEntry = QStringLiteral("Events.sdl");
// The update event's FileName names no playlist, so BuildRemoteZip skips its section.
const QString kUpdateEventFile = QStringLiteral("adsupdate");
const QString kCrLf = QStringLiteral("\r\n");

// The text is appended as it is, so UserFolder must end in '/' for Temp to be a subfolder of it.
QString TempFolderOf(const TRemoteExportOptions& options) { return options.UserFolder + QStringLiteral("Temp/"); }

// Only '/' counts as a separator: "C:/a/b.m3u8" gives "b.m3u8", and a path without '/' is returned
// whole.
QString FileNameOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// "C:/a/b.m3u8" gives "C:/a"; a path without '/' gives an empty folder.
QString FolderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? QString() : path.left(slash);
}

/// The password's UTF-16LE byte count in 7-bit groups (low group first, high
/// bit = more follow), the UTF-16LE bytes, then the format number 1.
QByteArray UploadHeader(const QString& password) {
  // Example: "abc" is 6 bytes, giving 06 61 00 62 00 63 00 01 00 00 00. A 100-character password
  // is 200 bytes, so its length is written as C8 01. An empty password gives a single 00 before
  // the format number.
  QByteArray out;
  quint64 length = static_cast<quint64>(password.size()) * 2;
  do {
    quint8 b = length & 0x7F;
    length >>= 7;
    if (length != 0) b |= 0x80;
    out.append(static_cast<char>(b));
  } while (length != 0);
  for (const QChar ch : password) {
    out.append(static_cast<char>(ch.unicode() & 0xFF));
    out.append(static_cast<char>(ch.unicode() >> 8));
  }
  // The format number is written as a 32-bit little-endian 1.
  out.append("\x01\x00\x00\x00", 4);
  return out;
}

/// A ZIP archive being written to a file; an archive not closed is dropped
/// unfinished (the caller deletes the file).
class TZipWriter {
public:
  explicit TZipWriter(const QString& path) : FPath(path) {
    // APPEND_STATUS_CREATE starts a new archive at path; the name goes to minizip in the local
    // file-name encoding.
    FZip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!FZip) throw Exception(QStringLiteral("Cannot create the archive %1").arg(path));
  }
  ~TZipWriter() {
    if (FZip) zipClose(FZip, nullptr);
  }
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  void AddEmpty(const QString& entryName) {
    // Stored with deflate on but with no data, so the entry is zero bytes long.
    Open(entryName, QDateTime::currentDateTime(), true, false);
    CloseEntry(entryName);
  }

  void AddFile(const QString& entryName, const QString& sourcePath, bool deflate) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
      throw Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(sourcePath, source.errorString()));
    const QFileInfo info(sourcePath);
    // ZIP64 is chosen before any data is written, because the local header is written on open;
    // sizes of 4 GiB - 1 and up do not fit in 32-bit fields.
    Open(entryName, info.lastModified(), deflate, source.size() >= 0xFFFFFFFFLL);
    std::vector<char> buffer(static_cast<size_t>(kCopyStep));
    for (;;) {
      const qint64 n = source.read(buffer.data(), kCopyStep);
      if (n < 0) throw Exception(QStringLiteral("Cannot read file \"%1\". %2").arg(sourcePath, source.errorString()));
      if (n == 0) break;
      if (zipWriteInFileInZip(FZip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK)
        throw Exception(QStringLiteral("Cannot write the archive %1").arg(FPath));
    }
    CloseEntry(entryName);
  }

  void Close() {
    const int rc = zipClose(FZip, nullptr);
    FZip = nullptr;
    if (rc != ZIP_OK) throw Exception(QStringLiteral("Cannot write the archive %1").arg(FPath));
  }

private:
  void Open(const QString& entryName, const QDateTime& time, bool deflate, bool zip64) {
    zip_fileinfo fi{};
    const QDate d = time.date();
    const QTime t = time.time();
    // The DOS time in a ZIP cannot hold years before 1980, so these are clamped; minizip counts
    // months from 0.
    fi.tmz_date.tm_year = static_cast<uInt>(std::max(1980, d.year()));
    fi.tmz_date.tm_mon = static_cast<uInt>(d.month() - 1);
    fi.tmz_date.tm_mday = static_cast<uInt>(d.day());
    fi.tmz_date.tm_hour = static_cast<uInt>(t.hour());
    fi.tmz_date.tm_min = static_cast<uInt>(t.minute());
    fi.tmz_date.tm_sec = static_cast<uInt>(t.second());
    const QByteArray name = entryName.toUtf8();
    // General-purpose bit 11 marks the entry name as UTF-8 rather than a code page.
    constexpr uLong kUtf8NameFlag = 1u << 11;
    // A negative window size gives raw deflate data, which is what ZIP entries hold; with deflate
    // off the method is 0 (stored) and the level is 0.
    const int rc = zipOpenNewFileInZip4_64(FZip, name.constData(), &fi, nullptr, 0, nullptr, 0, nullptr,
                                           deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, 0,
                                           -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                           kUtf8NameFlag, zip64 ? 1 : 0);
    if (rc != ZIP_OK) throw Exception(QStringLiteral("Cannot add %1 to the archive %2").arg(entryName, FPath));
  }

  void CloseEntry(const QString& entryName) {
    if (zipCloseFileInZip(FZip) != ZIP_OK)
      throw Exception(QStringLiteral("Cannot add %1 to the archive %2").arg(entryName, FPath));
  }

  QString FPath;
  zipFile FZip = nullptr;
};

/// The audio paths a playlist names: file entries, and every item of a
/// container entry. Commands, URLs and other special items are no files.
void CollectAudioPaths(const QString& playlist, QStringList& paths) {
  TPlaylistEntryArr entries;
  // A playlist that does not load adds no paths and does not fail the export.
  if (LoadPlaylistFile(playlist, entries) != prOK) return;
  const auto add = [&](const QString& item) {
    if (item.isEmpty() || IsSpecialEntry(item) || item.contains(QLatin1String("://"))) return;
    paths << item;
  };
  for (const TPlaylistEntry& e : entries) {
    // The prefix is matched ignoring case; each item of the container is filtered like a plain
    // entry.
    if (e.Filename.startsWith(QLatin1String("container="), Qt::CaseInsensitive)) {
      QStringList items;
      ContainerGetItems(e.Filename, items);
      for (const QString& item : items) add(item);
    } else {
      add(e.Filename);
    }
  }
}

// A stable sort followed by unique keeps the first of each case-insensitive run in input order, so
// of "Ad.mp3" and "ad.mp3" the one listed first stays.
void SortIgnoringCaseUnique(QStringList& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
              paths.end());
}

/// Empty, or the report of playlists that would share one entry name.
QString CheckPlaylistNames(const QStringList& playlists) {
  // Archive entries are flat file names compared without case, so "X/Ad.m3u8" and "Y/ad.M3U8"
  // would end up as one entry.
  QHash<QString, QString> byName;  // case-folded file name -> first path
  QStringList clashes;
  for (const QString& path : playlists) {
    const QString key = FileNameOf(path).toCaseFolded();
    const auto it = byName.constFind(key);
    if (it == byName.cend()) {
      byName.insert(key, path);
    } else if (*it != path) {
      // The first path is reported once, however many later paths clash with it.
      if (!clashes.contains(*it)) clashes << *it;
      clashes << path;
    }
  }
  if (clashes.isEmpty()) return {};
  QString err = QStringLiteral(
                    "There are playlists with same file name but located in different folders. Remote export "
                    "keeps only one of them. Please change the playlist file name template so that every "
                    "playlist gets a name of its own. ") +
                kCrLf;
  for (const QString& path : clashes) err += path + kCrLf;
  return err;
}

TRemoteExportOptions CurrentOptions() {
  TRemoteExportOptions options;
  // The settings are read inside Synchronize, on the main thread.
  Synchronize([&] { options = RemoteExportOptions(AdSettings()); });
  return options;
}

}  // namespace

TRemoteExportOptions RemoteExportOptions(const TSpotwellIni& settings) {
  TRemoteExportOptions o;
  o.Password = settings.RemotePassword();
  o.Address = settings.FRemoteAddress;
  o.Port = settings.FRemotePort;
  o.ExportAudio = settings.FRemoteExportAudio;
  o.UserFolder = UserFolder();
  o.EventsFile = GetEventsFilePath(settings);
  return o;
}

QString RemoteExportUrl(const QString& address, int port) {
  const QString a = address.trimmed();
  if (a.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
      a.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    QUrl url(a);
    if (url.port() < 0) url.setPort(port);
    return url.toString();
  }
  return QStringLiteral("http://%1:%2").arg(address).arg(port);
}

QString CheckDuplicateFileNames(const QStringList& paths) {
  struct TItem {
    QString Full, Folder, Name;
  };
  std::vector<TItem> items;
  items.reserve(static_cast<size_t>(paths.size()));
  QHash<QString, std::vector<size_t>> byName;  // case-folded file name -> indexes, ascending
  for (const QString& p : paths) {
    // Relative paths and "." or ".." parts are resolved first, so the same file reached by two
    // spellings gets one folder.
    const QString full = QDir::cleanPath(QFileInfo(p).absoluteFilePath());
    TItem item{full, FolderOf(full).toCaseFolded(), FileNameOf(full).toCaseFolded()};
    byName[item.Name].push_back(items.size());
    items.push_back(std::move(item));
  }
  // Same list as comparing every pair (i < j) in order, without the n^2 walk.
  QStringList report;
  // Pairs come out as (earlier, later): a/x, b/x and c/x give (a,b), (a,c), (b,c). A path that
  // belongs to several pairs is listed once for each.
  for (size_t i = 0; i < items.size(); ++i) {
    for (const size_t j : byName[items[i].Name]) {
      if (j > i && items[j].Folder != items[i].Folder) report << items[i].Full << items[j].Full;
    }
  }
  if (report.isEmpty()) return {};
  QString err = QStringLiteral(
                    "There are audio tracks with same file name but located in different folders. Remote audio "
                    "export will not work properly in such case. Please consider renaming the files. ") +
                kCrLf;
  for (const QString& path : report) err += path + kCrLf;
  return err;
}

void BuildRemoteZip(QIODevice& target, bool replace, QString& err) {
  try {
    // An exception raised while reading the options also ends up in err.
    BuildRemoteZip(CurrentOptions(), target, replace, err);
  } catch (const Exception& e) {
    err = e.Message();
  }
}

void BuildRemoteZip(const TRemoteExportOptions& options, QIODevice& target, bool replace, QString& err) {
  err.clear();
  const QString folder = TempFolderOf(options);
  const QString archivePath = folder + kTempArchiveName;
  // This guard is declared before the writer, so on an early return the writer closes the file
  // first and then the file is deleted.
  const auto removeArchive = qScopeGuard([&] { QFile::remove(archivePath); });
  try {
    // A run whose events file is missing failed: nothing of it goes out.
    if (!QFileInfo(options.EventsFile).isFile())
      throw Exception(QStringLiteral("The events file %1 does not exist.").arg(options.EventsFile));
    if (!QDir().mkpath(folder)) throw Exception(QStringLiteral("Cannot create the folder %1").arg(folder));
    // A leftover archive from an earlier call is removed so that the new one starts empty.
    QFile::remove(archivePath);
    {
      TZipWriter zip(archivePath);
      QSet<QString> entryNames;  // case-folded
      if (replace) {
        zip.AddEmpty(kClearEventsEntry);
        entryNames << kClearEventsEntry.toCaseFolded();
      }
      zip.AddFile(kEventsEntry, options.EventsFile, true);
      entryNames << kEventsEntry.toCaseFolded();

      const TMemIniFile events(options.EventsFile, teUtf8);
      QStringList playlists;
      // Each playlist is listed once, compared by exact path, whatever the number of sections that
      // name it.
      for (const QString& section : events.ReadSections()) {
        const QString playlist = events.ReadString(section, QStringLiteral("FileName"), QString());
        if (playlist.isEmpty() || playlist == kUpdateEventFile || playlists.contains(playlist)) continue;
        playlists << playlist;
      }
      // The names are checked before any playlist is added. On a clash the function returns with
      // err set, the unfinished archive is deleted and target receives nothing.
      err = CheckPlaylistNames(playlists);
      if (!err.isEmpty()) return;

      QStringList audio;
      for (const QString& playlist : playlists) {
        // Audio paths are gathered from every playlist first, then sorted and checked together.
        if (options.ExportAudio) CollectAudioPaths(playlist, audio);
        const QString name = FileNameOf(playlist);
        zip.AddFile(name, playlist, true);
        entryNames << name.toCaseFolded();
      }

      if (options.ExportAudio) {
        SortIgnoringCaseUnique(audio);
        err = CheckDuplicateFileNames(audio);
        if (!err.isEmpty()) return;
        for (const QString& path : audio) {
          const QString name = FileNameOf(path);
          // Missing audio files are skipped without a report, as is audio whose name is already
          // taken by an entry such as a playlist or Events.sdl. Audio is stored without
          // compression.
          if (!QFileInfo(path).isFile() || entryNames.contains(name.toCaseFolded())) continue;
          zip.AddFile(name, path, false);
          entryNames << name.toCaseFolded();
        }
      }
      // Close reports a failure to write the central directory; only a closed archive is copied
      // into target.
      zip.Close();
    }

    // The archive is appended after whatever target already holds; in RemoteExport that is the
    // header.
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
      throw Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(archivePath, archive.errorString()));
    std::vector<char> buffer(static_cast<size_t>(kCopyStep));
    for (;;) {
      const qint64 n = archive.read(buffer.data(), kCopyStep);
      if (n < 0)
        throw Exception(QStringLiteral("Cannot read file \"%1\". %2").arg(archivePath, archive.errorString()));
      if (n == 0) break;
      if (target.write(buffer.data(), n) != n)
        throw Exception(QStringLiteral("Cannot write the upload. %1").arg(target.errorString()));
    }
  } catch (const Exception& e) {
    err = e.Message();
  }
}

bool RemoteExport(QString& err, bool replace) {
  err.clear();
  TRemoteExportOptions options;
  try {
    // Options that cannot be read fail the call before any file is made.
    options = CurrentOptions();
  } catch (const Exception& e) {
    err = e.Message();
    return false;
  }
  return RemoteExport(options, err, replace);
}

bool RemoteExport(const TRemoteExportOptions& options, QString& err, bool replace) {
  err.clear();
  const QString folder = TempFolderOf(options);
  const QString uploadPath = folder + kUploadName;
  // The upload file holds the password: it never outlives the call.
  const auto removeUpload = qScopeGuard([&] { QFile::remove(uploadPath); });
  try {
    if (!QDir().mkpath(folder)) throw Exception(QStringLiteral("Cannot create the folder %1").arg(folder));
    // The old file is removed so that open creates a new one, and the owner-only permissions apply
    // to it.
    QFile::remove(uploadPath);
    QFile upload(uploadPath);
    if (!upload.open(QIODevice::ReadWrite | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
      throw Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(uploadPath, upload.errorString()));
    const QByteArray header = UploadHeader(options.Password);
    if (upload.write(header) != header.size())
      throw Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(uploadPath, upload.errorString()));
    // On failure BuildRemoteZip has already filled err; the guard then deletes the upload.
    BuildRemoteZip(options, upload, replace, err);
    if (!err.isEmpty()) return false;
    // The write position is moved back to 0 so that PostStream sends the header and the archive
    // from the start.
    if (!upload.flush() || !upload.seek(0))
      throw Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(uploadPath, upload.errorString()));

    std::unique_ptr<THttpClient> client = NewHttpClient();
    // A redirect would carry the password to another address.
    client->HandleRedirects = false;
    // A timeout of 0 or below leaves the client's own timeout in place.
    if (options.ReadTimeoutMs > 0) client->ReadTimeoutMs = options.ReadTimeoutMs;
    const THttpResponse reply = client->PostStream(RemoteExportUrl(options.Address, options.Port), upload);
    FreeHttpClient(client);
    // A reply outside 2xx that did not raise an exception is still reported as a failure.
    if (reply.StatusCode < 200 || reply.StatusCode >= 300) {
      err = QStringLiteral("The remote host answered with HTTP status %1; the upload was not accepted.")
                .arg(reply.StatusCode);
      return false;
    }
    return true;
  } catch (const EHttpError& e) {
    if (e.Kind() == heHttpStatus) {
      const QString reply = QString::fromUtf8(e.ReplyText()).trimmed();
      // The server's reply text comes first and the client's message follows in parentheses: reply
      // "denied" with message M gives "denied (M)". An empty reply leaves just M.
      err = reply.isEmpty() ? e.Message() : reply + QStringLiteral(" (") + e.Message() + u')';
    } else {
      err = e.Message();
    }
  } catch (const Exception& e) {
    err = e.Message();
  } catch (const std::exception& e) {
    // The standard library's text is read in the local 8-bit encoding.
    err = QString::fromLocal8Bit(e.what());
  }
  return false;
}
