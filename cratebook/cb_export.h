#pragma once

// Tracks out of a library: the M3U8 and CSV export files, the temporary
// playlist the host loads, and the HTML print page filled from its
// template. No widgets; main thread (the selection reads the list's rows).

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>

#include "foundation/BaseType.h"
#include "platform/winmsg/winmsg.h"

class TLibraryRows;

enum TExportKind : int { ekM3U8, ekCSV };

/// CSV when the extension is ".csv" in any case; M3U8 for any other name.
[[nodiscard]] TExportKind ExportKindOf(const QString& fileName);

/// One CSV field: quoted (inner quotes doubled) when it holds a character
/// at or below the blank, a quote or a comma. A field that a spreadsheet
/// would run as a formula ("=", "+", "-", "@" first) gets a leading "'"
/// inside quotes, so it shows as text.
[[nodiscard]] QString CsvField(const QString& value);
/// The 22 column names as one CSV line.
[[nodiscard]] QString CsvHeaderLine();
/// The 22 fields of a track as one CSV line (no line break).
[[nodiscard]] QString CsvTrackLine(const TPlaylistEntry& e);
/// A whole-file length as the CSV writes it: "h:mm:ss" from one hour on,
/// "mm:ss" below, "––:––" for 0 and less.
[[nodiscard]] QString ExportDurationText(int32_t ms);

/// A file name that can stand as a playlist line: no control character,
/// which would break the line or add one the host might run.
[[nodiscard]] bool IsPlaylistSafeName(const QString& fileName);

/// Writes an export file: UTF-8 with a byte order mark, CR LF between the
/// lines and none after the last. M3U8 lines are the file names; names that
/// are not IsPlaylistSafeName are left out and listed in Skipped().
class TPlaylistFileWriter {
public:
  TPlaylistFileWriter() = default;
  ~TPlaylistFileWriter();
  TPlaylistFileWriter(const TPlaylistFileWriter&) = delete;
  TPlaylistFileWriter& operator=(const TPlaylistFileWriter&) = delete;

  /// Creates (replaces) the file and writes the first line: "#EXTM3U", or
  /// the CSV header. False with ErrorText set when it cannot be created.
  bool Open(const QString& fileName, TExportKind kind);
  /// One track line; after a failed write the rest is ignored.
  void Add(const TPlaylistEntry& e);
  /// Flushes and closes; false with ErrorText when a write failed.
  bool Close();

  /// "message [class]" of the first failure; empty while none.
  [[nodiscard]] const QString& ErrorText() const { return FError; }
  [[nodiscard]] const QStringList& Skipped() const { return FSkipped; }
  [[nodiscard]] int Written() const { return FWritten; }

private:
  void Flush();
  int FFd = -1;
  TExportKind FKind = ekM3U8;
  QString FFileName;
  QByteArray FBuffer;
  QString FError;
  QStringList FSkipped;
  int FWritten = 0;
};

/// The list the selection comes from and the library the whole export reads.
struct TExportSource {
  TLibraryRows* Rows = nullptr;  // selection: entries loaded as needed
  QVector<int> SelectedRows;     // in list order
  int LibraryId = -1;            // whole library: every member, database order, unfiltered
};

/// Told of the tracks handled so far; false stops the work. Called on the
/// thread the work runs on.
using TExportStep = std::function<bool(int done)>;
/// The error text of an export or print page stopped by its step.
[[nodiscard]] QString ExportCancelledText();

/// Writes the selection (selectedOnly) or the whole library to fileName as
/// its extension says. False with error "message [class]" when the file
/// cannot be created or written. skipped, when given, gets the names left
/// out of an M3U8 file. step, when given, is told of every track; when it
/// stops the export, the unfinished file is removed and the result is false
/// with ExportCancelledText(). The whole library may be written on any
/// thread; the selection reads the list's rows, on the main thread.
bool SaveAsPlaylist(const TExportSource& source, const QString& fileName, QString& error, bool selectedOnly,
                    QStringList* skipped = nullptr, const TExportStep& step = {});

// ---- The host's playlist ----

/// "Temp/CBTemp.m3u8" of the data folder.
[[nodiscard]] QString TempPlaylistFile();
/// An insert position the dialog can show: 1..4, anything else 1.
[[nodiscard]] int ValidInsertPosition(int position);

enum TSendResult : int {
  srSent,       // the host was ready and got the message
  srNotReady,   // the file is written; the host did not answer ready (or none)
  srNotSaved,   // the file could not be written: error says why
};
/// Writes the selection to the temporary playlist (its folder created) and,
/// when the host answers ready, tells it to load the file at position.
TSendResult SendSelectionToHost(const TExportSource& source, HWND host, int position, QString& error,
                                QStringList* skipped = nullptr);

// ---- The print page ----

inline constexpr char kPrintItemStart[] = "<!--LIBRARYLISTITEMSTART-->";
inline constexpr char kPrintItemEnd[] = "<!--LIBRARYLISTITEMEND-->";

/// "Templates/PrintCratebook.htm" and "Temp/Library.htm" of the data folder.
[[nodiscard]] QString PrintTemplateFile();
[[nodiscard]] QString PrintPageFile();

/// Fills the template: the header, one line per track (the item filled
/// with the track's values, HTML-escaped, trimmed, "%index" the running
/// number from 1), the footer, joined by CR LF.
class TPrintPageBuilder {
public:
  /// False with error when a marker is missing or the end comes first.
  bool SetTemplate(const QString& text, QString& error);
  void Add(const TPlaylistEntry& e);
  /// The page as UTF-8 with a byte order mark; the builder is empty after.
  [[nodiscard]] QByteArray Finish();
  [[nodiscard]] int Count() const { return FCount; }

private:
  QString FHeader, FItem, FFooter;
  QString FPage;
  int FCount = 0;
};

/// Reads a template file as text: the encoding of its byte order mark,
/// else UTF-8. False with error when it cannot be read.
bool ReadPrintTemplate(const QString& fileName, QString& text, QString& error);

enum TPrintResult : int { prOk, prNoTemplate, prError, prCancelled };
/// Builds the page of the library (only the tracks whose ids are in ids,
/// when given) into PrintPageFile(), folders created. prError with error.
/// step, when given, is told of every track put on the page; when it stops
/// the build, nothing is written and the result is prCancelled. Any thread.
TPrintResult BuildPrintPage(int libraryId, const QSet<int64_t>* ids, QString& error, const TExportStep& step = {});
