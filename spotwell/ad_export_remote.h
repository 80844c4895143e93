#pragma once

// Uploads a profile's export to a host on another machine: one HTTP POST
// whose body is the password (a 7-bit-group length, then UTF-16LE), the
// format number 1 (32-bit little-endian) and a ZIP archive holding the
// events file, the block playlists and, on request, their audio files.

#include <QString>
#include <QStringList>

class QIODevice;
class TSpotwellIni;

/// What one upload needs, read from a profile's settings on the main thread.
struct TRemoteExportOptions {
  QString Password;     // never logged
  QString Address;      // a host name, or "http://host" / "https://host"
  int Port = 9000;
  bool ExportAudio = true;
  QString UserFolder;   // with a trailing "/"; the temporary files go to its "Temp/"
  QString EventsFile;   // the profile's Events.sdl
  int ReadTimeoutMs = 0;  // ms without progress before the upload fails; 0 = the shared client's
};

/// The options of settings together with UserFolder(). Main thread (or the
/// thread that owns settings).
[[nodiscard]] TRemoteExportOptions RemoteExportOptions(const TSpotwellIni& settings);

/// The URL posted to: an address that names its scheme ("http://" or
/// "https://") keeps it, anything else becomes "http://%s:%d".
[[nodiscard]] QString RemoteExportUrl(const QString& address, int port);

/// Uploads the export of the current profile (AdSettings()), whose options
/// are read on the main thread. Replace marks the first upload of a run: the
/// remote host then drops the events it had. On failure err holds the text
/// to show and false is returned; nothing is raised. Any thread.
bool RemoteExport(QString& err, bool replace);
/// The same with options already read; any thread.
bool RemoteExport(const TRemoteExportOptions& options, QString& err, bool replace);

/// Appends the archive to target. On failure err holds the reason and
/// nothing useful was written. The first form reads the options of the
/// current profile on the main thread.
void BuildRemoteZip(QIODevice& target, bool replace, QString& err);
void BuildRemoteZip(const TRemoteExportOptions& options, QIODevice& target, bool replace, QString& err);

/// Empty, or the text that lists every path whose file name (ignoring case)
/// is shared with a path in another folder.
[[nodiscard]] QString CheckDuplicateFileNames(const QStringList& paths);
