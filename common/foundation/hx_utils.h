#pragma once

#include <QBuffer>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/hx_datetime.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_thread.h"
#include "platform/codepage.h"
#include "platform/file_operation.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "platform/sys_colors.h"

class QObject;

/// Small routines every program shares: texts for error codes, durations and
/// stored dates, string helpers, file and folder operations, process start
/// and colours. Unless a function says otherwise it may be called from any
/// thread; the shell operations (move with progress, show in folder, help)
/// belong to the main thread.

// ---- Texts ----

/// The text of an audio error code (the audio layer's codes below 900, the
/// suite's own from 900); "No description" for an unknown code. With
/// appendCode the text ends in " (<code>)".
[[nodiscard]] QString GetAudioErrorText(int code, bool appendCode);
/// GetAudioErrorText for a failure to open the local file fileName. The
/// layer's code 2 also stands for a server that cannot be reached: for a
/// file that cannot be read (missing, unreadable, a folder, device or FIFO)
/// CheckReadableFile's reason is given instead, without a code.
[[nodiscard]] QString GetAudioFileErrorText(const QString& fileName, int code, bool appendCode);

/// A duration as "mm:ss", "h:mm:ss" (always with forceHours) or, from one
/// day, "<days><daysSuffix> h:mm:ss"; "error" for a negative value. No
/// locale look-ups: list rows call it while painting.
[[nodiscard]] QString FormatDurationMs(const QString& daysSuffix, bool forceHours, int64_t ms);

/// A duration with tenths: "mm:ss.t", from one hour "h:mm:ss.t"; 0 gives
/// "00:00.0".
[[nodiscard]] QString FormatDurationTenths(int64_t ms);

/// Parses the stored date-time text "yyyy-mm-dd hh:nn:ss" (fixed separators,
/// whatever the locale); the date alone, "hh:nn" in place of "hh:nn:ss" and
/// a time alone (on day 0) are accepted too. False for an empty or
/// unparsable text; value is then left alone.
[[nodiscard]] bool TryParseStoredDateTime(const QString& text, TDateTime& value);

/// The stored text in the locale's short date and long time; empty when it
/// cannot be parsed.
[[nodiscard]] QString StoredDateTimeToDisplay(const QString& text);

/// The stored text as the locale's abbreviated month name and the two-digit
/// day ("Mar 07"); empty when it cannot be parsed.
[[nodiscard]] QString StoredDateToMonthDay(const QString& text);

/// value in the stored form "yyyy-mm-dd hh:nn:ss".
[[nodiscard]] QString DateTimeToStoredString(TDateTime value);

[[nodiscard]] QString StripAmpersands(const QString& text);

/// -1, 0 or 1 in the user's collation, ignoring case and diacritics.
[[nodiscard]] int CompareTextLinguistic(const QString& a, const QString& b);

/// The shell's logical order: runs of digits compare as numbers, case is
/// ignored. -1, 0 or 1.
[[nodiscard]] int CompareTextLogical(const QString& a, const QString& b);

/// text without the characters " * / : < > ? \ |.
[[nodiscard]] QString RemoveInvalidFileNameChars(const QString& text);

/// Deletes the entries that are empty once blanks and control characters
/// are trimmed.
void RemoveEmptyLines(QStringList& list);

/// Shuffles list in place (Fisher-Yates from the last entry down).
void ShuffleStrings(QStringList& list);

/// 1-based position of the last occurrence of sub in text; 0 when absent or
/// sub is empty.
[[nodiscard]] int LastPos(const QString& sub, const QString& text);

/// Writes text in the ANSI code page into the fixed field buffer of max + 1
/// bytes: as many whole characters as fit, then a 0 byte only when fewer
/// than max + 1 bytes were written (a full field has no terminator, as
/// fixed-width tag fields want). Never writes past the field, also for code
/// pages with several bytes per character. A negative max writes nothing.
void StrToAnsiBuf(const QString& text, char* buffer, int max, int codePage = kDefaultAnsiCodePage);

/// The same with UTF-16 code units into a field of max + 1 units.
void StrToWideBuf(const QString& text, char16_t* buffer, int max);

// ---- Files, folders, processes ----

/// A new buffer (the caller owns it) with the whole content of stream, read
/// from its start in blocks of 1 MiB; null for a null stream. Throws
/// EReadError when the stream cannot be read.
[[nodiscard]] std::unique_ptr<QBuffer> CopyToMemoryStream(QIODevice* stream);

/// Size in bytes of the file; 0 when it cannot be opened for reading.
[[nodiscard]] int64_t FileSizeOf(const QString& path);

/// The file's last-write time in local time; 0 when it cannot be read.
[[nodiscard]] TDateTime GetFileWriteTime(const QString& path);
/// As GetFileWriteTime, with whether path is a regular file (links
/// followed), from one stat; false when path cannot be read.
[[nodiscard]] bool GetFileWriteTime(const QString& path, TDateTime& writeTime, bool& isFile);
/// The write time GetFileWriteTime gives, of a status already at hand.
TDateTime FileWriteTimeOf(const timespec& mtime);

/// Accepts or rejects a path found by ListFiles.
using TFileFilter = std::function<bool(const QString& path)>;

/// Fills list with the paths of the files in folder (and below it when
/// recursive) that pass filter (all when it is empty), in name order, the
/// files of a folder before its subfolders. Linked folders are not entered.
/// An empty list for a missing folder.
void ListFiles(const QString& folder, bool recursive, const TFileFilter& filter, QStringList& list);

/// True when both name the same path once made absolute and cleaned,
/// compared as the file system compares names (case-sensitive).
[[nodiscard]] bool SamePath(const QString& a, const QString& b);

/// The shell folder's path with a trailing delimiter (TShellFolderId).
[[nodiscard]] QString GetSpecialFolderPath(int folderId);

/// Copies the tree below source into target, creating target as needed.
/// Without overwrite an existing target file is kept. Linked folders are
/// not followed (a link to a parent would loop, and a link could lead the
/// copy out of the tree). Returns false when any entry failed or the target
/// folder could not be made; true when source does not exist. With
/// raiseErrors the first failure throws EDirCopyException
/// "Code <errno>. Cannot copy "<source>" to "<target>"".
bool CopyDirectory(const QString& source, const QString& target, bool overwrite, bool raiseErrors);

/// Moves path to the trash on the worker "DeleteWorkerThread" and waits for
/// it. 0 on success, else an errno value.
[[nodiscard]] int DeleteFileToRecycleBin(const QString& path);

/// The worker of DeleteFileToRecycleBin; its ReturnValue() is the result.
class TDeleteFileToRecycleBinThrd : public THxThread {
public:
  explicit TDeleteFileToRecycleBinThrd(const QString& path);
  ~TDeleteFileToRecycleBinThrd() override;

protected:
  void Execute() override;

private:
  const QString FPath;
};

/// The shell file operation (TFileOperation: move 1, copy 2, delete 3,
/// rename 4) from source to target, without confirmation, showing the
/// progress window "Moving..." owned by owner. 0 on success, else an errno
/// value. Main thread.
[[nodiscard]] int ShellMoveFiles(const QString& source, const QString& target, QObject* owner,
                                 int operation);

/// Shows the file selected in the desktop's file manager (or opens its
/// folder); false when path does not exist or nothing could show it.
bool OpenFolderAndSelectFile(const QString& path);

/// OpenFolderAndSelectFile for a window's command; the outcome is not
/// reported.
void ShowFileInExplorer(QObject* owner, const QString& path);

/// Starts the program of a Windows-style command line directly (never
/// through a shell; see SplitWindowsCommandLine). Nothing happens for a
/// blank command line. On success errorText is cleared and, when process is
/// given, it receives the child (else the child is left to run on its own).
/// On failure errorText is "System Error.  Code: <errno>." + line break + the
/// system's message.
void StartProcess(const QString& commandLine, TProcessHandle* process, QString& errorText);

/// StartProcess on an anonymous self-freeing worker; returns at once and
/// drops any error. Throws EThread when no thread can be started.
void StartProgramThrd(const QString& commandLine);

/// Milliseconds since the system started (including suspended time).
[[nodiscard]] uint64_t TickCount64();

/// Shows a help topic: helpFileAndTopic is the help file with the topic,
/// "<folder>/help.chm::/topic.htm". Help files are folders of HTML pages: the
/// page is <folder>/help/topic.htm ("index.htm" without a topic), shown in
/// the help window. A missing page gives a notice box. Main thread.
void ShowHelpTopic(const QString& helpFileAndTopic);

// ---- Numbers and colours ----

[[nodiscard]] float DBToAmplitude(float db);

/// Relative luminance 0 .. 255 of the colour's RGB value (system colours
/// resolved first).
[[nodiscard]] float ColorLuminance(TColor color);

/// Each channel c becomes c + c * factor, rounded half to even and clamped
/// to 0 .. 255. System colours are resolved first.
[[nodiscard]] TColor ScaleColorBrightness(TColor color, double factor);
