#pragma once

#include <QString>
#include <QStringList>

#include "foundation/hx_datetime.h"

/// Where the programs find their own files and the host's data folder.
///
/// The process-wide values are set once by the start-up bootstrap on the main
/// thread, before any worker exists, and only read afterwards (no lock).
/// Folders always carry a trailing "/".

/// Folder of the running program file.
const QString& ProgramFolder();
/// The host's data folder: settings, logs, presets, styles, lists, caches.
const QString& DataFolder();
/// The installation identifier from uid.ini; may be empty.
const QString& InstallationUID();
/// Path of the host profile chosen by LoadLastProfileName (empty before).
const QString& CurrentProfileFile();
/// Path of Profile/lastprofile.ini (set by the bootstrap).
const QString& LastProfileIniFile();
/// The program's own language file name ("lang_b.ini", ...), set by main.
const QString& LanguageFileName();
void SetLanguageFileName(const QString& name);
/// Makes name the language file name for its own life: dialogs translated
/// from another program's file (the shared "lang.ini") switch to it while
/// shown, and the previous name comes back on every way out.
class TLanguageFileScope {
public:
  explicit TLanguageFileScope(const QString& name) : FPrevious(LanguageFileName()) { SetLanguageFileName(name); }
  ~TLanguageFileScope() { SetLanguageFileName(FPrevious); }
  TLanguageFileScope(const TLanguageFileScope&) = delete;
  TLanguageFileScope& operator=(const TLanguageFileScope&) = delete;

private:
  QString FPrevious;
};
/// True once GetFirstDayOfWeek found that weeks start on Monday.
bool WeekStartsMonday();

/// The folder of the program file (from /proc/self/exe), with a trailing "/".
QString DetectProgramFolder();
void SetProgramFolder(const QString& folder);
/// For tests and the program's own set-up; adds the trailing "/".
void SetDataFolder(const QString& folder);
void SetLastProfileIniFile(const QString& path);

/// Finds the data folder from uid.ini in the program folder and, on a normal
/// start, copies the first-run and refresh files into it. firstArgument is
/// the program's first command-line parameter ("-quillrun" selects the
/// Quillrun host folder and only creates the data folder). Copy failures are
/// ignored: a missing Presets, Style or Templates folder copies nothing.
void ResolveDataFolder(const QString& firstArgument);

/// Restores Profile/lastprofile.ini from its backup when needed and takes the
/// profile named there ("Default.prf" when none): data folder + "Profile/" +
/// its name part. Read errors leave the current profile file unchanged.
void LoadLastProfileName();

/// A stored path of at least 2 characters that begins with exactly one "\"
/// is relative to the data folder; any other path stays as it is. The
/// result never ends with a delimiter (a bare root stays a root).
QString ExpandDataPath(const QString& path);

/// ExpandDataPath of the player setting VoiceTracksFolder.
QString GetVoiceTracksFolder();
QString GetGenreListFile();
QString GetLanguageListFile();
QString GetCustomFieldsFile();
QString GetTagsListFile();
/// The lines of customfields.lst without blank ones, at most five.
QStringList LoadCustomFieldNames();
/// data folder + "tracks.db", or in the data folder's parent folder.
QString GetTracksDBPath(bool inParentFolder);
/// data folder + "Temp/CBTemp.m3u8"; creates the Temp folder when missing.
QString GetLibraryTempPlaylist();

/// The local date-time plus the configured time-zone offset.
TDateTime NowWithTimeZone();
/// The time-zone offset in days (0 unless DetectTimeZoneOffset set it).
double TimeZoneOffset();
/// Spotwell: sets the offset from the player setting TimeZoneS.
void DetectTimeZoneOffset();
/// The offset in days of a time-zone text: "0", "+h:mm", "+hh:mm", "-hh:mm"
/// or "+hh:mm:ss"; any other form gives 0, unparsable digits count as 0.
[[nodiscard]] double ParseTimeZoneOffset(const QString& timeZoneS);
/// The locale's first day of the week, 0 = Monday .. 6 = Sunday; sets
/// WeekStartsMonday() when it is 0.
int GetFirstDayOfWeek();

/// Reads a list file: a byte-order mark selects UTF-8 or UTF-16, otherwise
/// the ANSI code page. Lines are split at CR LF, LF or CR. A missing file
/// gives an empty list.
QStringList ReadListFile(const QString& fileName);
