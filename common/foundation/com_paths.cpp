/*
 * Holds the program's folders, the current profile path, the language file name, the time-zone
 * offset and the week-start flag in one function-local TPaths record. Setters and bootstrap steps
 * write it; accessors hand out references into it. ResolveDataFolder reads uid.ini from
 * ProgramFolder(), and LoadLastProfileName joins DataFolder() with the name read from
 * LastProfileIniFile(). The program folder must therefore be set first, then the data folder and
 * the lastprofile.ini path. The other helpers derive file paths from DataFolder(), expand
 * backslash-relative stored paths, read line lists and turn time-zone text into a fraction of a
 * day.
 */
#include "foundation/com_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "foundation/com_bootstrap.h"
#include "foundation/com_settings.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_playersettings.h"

namespace {

struct TPaths {
  QString ProgramFolder;
  QString DataFolder;
  QString UID;
  QString CurrentProfile;
  QString LastProfileIni;
  QString LanguageFile;
  double TimeZoneOffset = 0;  // days
  bool WeekStartsMonday = false;
};

TPaths& Paths() {
  static TPaths paths;
  return paths;
}

// An empty folder stays empty instead of becoming "/". "/data" gives "/data/", and "/data/" is
// returned as is.
QString WithDelimiter(const QString& folder) {
  if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder;
  return folder + QLatin1Char('/');
}

// Strips any run of trailing "/" or "\" but keeps the first character, so "/srv/data//" gives
// "/srv/data" and "/" stays "/".
QString WithoutDelimiter(const QString& path) {
  QString p = path;
  while (p.size() > 1 && (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\')))) p.chop(1);
  return p;
}

// Copies one file; overwrite replaces an existing copy. Failures are ignored
// by the callers, as the first-run copy asks.
void CopyOneFile(const QString& source, const QString& target, bool overwrite) {
  if (!QFileInfo::exists(source)) return;
  if (QFileInfo::exists(target)) {
    if (!overwrite) return;
    // QFile::copy does not replace an existing file, so an overwrite has to remove the target
    // first.
    QFile::remove(target);
  }
  QFile::copy(source, target);
}

void CopyTree(const QString& source, const QString& target) {
  try {
    CopyDirectory(source, target, false, true);
  } catch (const Exception&) {
    // A failed first-run copy must not stop the program from starting.
  }
}

// A Profile subfolder marks a data folder that is already set up; only without it are the folders
// created and Presets copied. The line.in files are copied only when missing. CopyTree runs on
// Style and Templates at every start, and the four named style files and the example text are
// always replaced by the program's copies.
void FirstRunCopy(const QString& program, const QString& data) {
  QDir dir;
  if (!QFileInfo(data + QStringLiteral("Profile")).isDir()) {
    dir.mkpath(data);
    dir.mkpath(data + QStringLiteral("Profile"));
    dir.mkpath(data + QStringLiteral("Log"));
    dir.mkpath(data + QStringLiteral("Voicetracks"));
    CopyTree(program + QStringLiteral("Presets"), data + QStringLiteral("Presets"));
  }
  for (const char* name : {"line.in", "line2.in"})
    CopyOneFile(program + QLatin1String(name), data + QLatin1String(name), false);
  CopyTree(program + QStringLiteral("Style"), data + QStringLiteral("Style"));
  for (const char* style : {"Light", "Dark", "Flat", "Black"}) {
    const QString rel = QStringLiteral("Style/%1.kvstyle").arg(QLatin1String(style));
    CopyOneFile(program + rel, data + rel, true);
  }
  CopyTree(program + QStringLiteral("Templates"), data + QStringLiteral("Templates"));
  CopyOneFile(program + QStringLiteral("textconversion-example.txt"),
              data + QStringLiteral("textconversion-example.txt"), true);
}

// Digits as the host reads them: anything unparsable counts as 0.
int DigitsOrZero(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

// The accessors return references into the single TPaths record. They stay valid for the life of
// the process and see later changes.
const QString& ProgramFolder() { return Paths().ProgramFolder; }
const QString& DataFolder() { return Paths().DataFolder; }
const QString& InstallationUID() { return Paths().UID; }
const QString& CurrentProfileFile() { return Paths().CurrentProfile; }
const QString& LastProfileIniFile() { return Paths().LastProfileIni; }
const QString& LanguageFileName() { return Paths().LanguageFile; }
void SetLanguageFileName(const QString& name) { Paths().LanguageFile = name; }
bool WeekStartsMonday() { return Paths().WeekStartsMonday; }

// /proc/self/exe is a symbolic link to the running program file, so its target's absolutePath() is
// the program folder. WithDelimiter then adds the trailing "/".
QString DetectProgramFolder() {
  const QFileInfo exe(QStringLiteral("/proc/self/exe"));
  return WithDelimiter(QFileInfo(exe.symLinkTarget()).absolutePath());
}

void SetProgramFolder(const QString& folder) { Paths().ProgramFolder = WithDelimiter(folder); }
void SetDataFolder(const QString& folder) { Paths().DataFolder = WithDelimiter(folder); }
void SetLastProfileIniFile(const QString& path) { Paths().LastProfileIni = path; }

// An empty UID, whether missing or from an unreadable uid.ini, makes the program folder the data
// folder and copies nothing. Otherwise Allusers=A picks the shared application-data folder over
// the per-user one, and the host folder and the UID are joined with "_" (UID 42 gives a folder
// ending "_42/"). When firstArgument selects the second host folder, the data folder is only
// created; every other start runs the first-run copy.
void ResolveDataFolder(const QString& firstArgument) {
  TPaths& p = Paths();
  QString uid;
  bool allUsers = false;
  try {
    const TMemIniFile ini(p.ProgramFolder + QStringLiteral("uid.ini"), ivmProfileString);
    uid = ini.ReadString(QStringLiteral("Settings"), QStringLiteral("UID"), QString());
    allUsers = ini.ReadString(QStringLiteral("Settings"), QStringLiteral("Allusers"), QString()) ==
               QLatin1String("A");
  } catch (const Exception&) {
    // An unreadable uid.ini counts as a missing one.
  }
  p.UID = uid;
  const bool quillrun = firstArgument == QLatin1String("-quillrun");
  const QString hostFolder = quillrun ? QStringLiteral("Quillrun") : QStringLiteral("Kestrova");
  if (uid.isEmpty()) {
    p.DataFolder = p.ProgramFolder;
    return;
  }
  const QString base =
      GetSpecialFolderPath(allUsers ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA);  // with trailing "/"
  p.DataFolder = base + QStringLiteral("Norvane/") + hostFolder + QLatin1Char('_') + uid +
                 QLatin1Char('/');
  if (quillrun) {
    QDir().mkpath(p.DataFolder);
    return;
  }
  FirstRunCopy(p.ProgramFolder, p.DataFolder);
}

// RestoreSettingsFile runs before the read, so a damaged lastprofile.ini can first come back from
// its backup. The name part is what follows the last "\" or "/": "D:\Prof\Evening.prf" becomes
// "Evening.prf". With neither character, the larger lastIndexOf is -1 and mid(0) keeps the whole
// name.
void LoadLastProfileName() {
  TPaths& p = Paths();
  try {
    RestoreSettingsFile(p.LastProfileIni, true);
    const TMemIniFile ini(p.LastProfileIni, ivmProfileString);
    QString name = ini.ReadString(QStringLiteral("LastProfile"), QStringLiteral("LastProfileName"),
                                  QStringLiteral("Default.prf"));
    // The host may have stored a Windows path: keep the name part only.
    name = name.mid(std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/'))) + 1);
    p.CurrentProfile = p.DataFolder + QStringLiteral("Profile/") + name;
  } catch (const Exception&) {
    // Stream and INI errors keep the profile chosen before.
  }
}

// Example: data folder "/home/u/data/" and "\Voice\Tracks\" give "/home/u/data/Voice/Tracks". The
// backslashes become "/", the data folder loses its delimiter so only one joins the parts, and the
// outer call drops the final one. "\\server\share" starts with two backslashes and is only
// trimmed.
QString ExpandDataPath(const QString& path) {
  if (path.size() >= 2 && path[0] == QLatin1Char('\\') && path[1] != QLatin1Char('\\')) {
    QString rel = path;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return WithoutDelimiter(WithoutDelimiter(DataFolder()) + rel);
  }
  return WithoutDelimiter(path);
}

QString GetVoiceTracksFolder() { return ExpandDataPath(PlayerIni().VoiceTracksFolder); }

QString GetGenreListFile() { return DataFolder() + QStringLiteral("genre.lst"); }
QString GetLanguageListFile() { return DataFolder() + QStringLiteral("language.lst"); }
QString GetCustomFieldsFile() { return DataFolder() + QStringLiteral("customfields.lst"); }
QString GetTagsListFile() { return DataFolder() + QStringLiteral("tagslist.lst"); }

// After CR LF and lone CR become LF, one trailing empty entry is dropped. "a\r\nb\r\n" gives ["a",
// "b"] and an empty file gives an empty list, while blank lines inside the file stay.
QStringList ReadListFile(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QString text = DecodeText(f.readAll(), teAnsi);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // final line end
  return lines;
}

// Lines holding only white space are removed before the cut, so the names kept are the first five
// non-blank lines in file order.
QStringList LoadCustomFieldNames() {
  QStringList lines = ReadListFile(GetCustomFieldsFile());
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const QString& l) { return l.trimmed().isEmpty(); }),
              lines.end());
  while (lines.size() > 5) lines.removeLast();
  return lines;
}

// The parent comes from the data folder with its delimiter removed: "/home/u/app/H_1/" gives
// "/home/u/app/tracks.db".
QString GetTracksDBPath(bool inParentFolder) {
  if (!inParentFolder) return DataFolder() + QStringLiteral("tracks.db");
  const QString folder = WithoutDelimiter(DataFolder());
  return WithDelimiter(QFileInfo(folder).path()) + QStringLiteral("tracks.db");
}

// mkpath runs on every call and succeeds when the folder already exists; its result is not
// checked.
QString GetLibraryTempPlaylist() {
  const QString temp = DataFolder() + QStringLiteral("Temp");
  QDir().mkpath(temp);
  return temp + QStringLiteral("/CBTemp.m3u8");
}

TDateTime NowWithTimeZone() { return NowDateTime() + Paths().TimeZoneOffset; }
double TimeZoneOffset() { return Paths().TimeZoneOffset; }

// The hour digits sit between the sign and ":mm". Length 6: "+05:45" reads "05" and "45", giving
// 5/24 + 45/1440 ≈ 0.2396 days. Length 5: "+5:45" reads a single hour digit. Length 9: "+05:30:00"
// totals 19800 s, ≈ 0.2292 days. Only a leading "-" negates, so "-03:00" gives -0.125, and any
// other length, such as "0", falls through to 0.
double ParseTimeZoneOffset(const QString& t) {
  const bool negative = t.startsWith(QLatin1Char('-'));
  double days = 0;
  if (t.size() == 5 || t.size() == 6) {
    const int hours = DigitsOrZero(t.mid(1, t.size() - 4));
    // Minutes count as written, so +05:45 is 5.75 hours.
    const int minutes = DigitsOrZero(t.right(2));
    days = hours / 24.0 + minutes / 1440.0;
  } else if (t.size() == 9) {
    const int seconds = DigitsOrZero(t.mid(1, 2)) * 3600 + DigitsOrZero(t.mid(4, 2)) * 60 +
                        DigitsOrZero(t.mid(7, 2));
    days = seconds / 86400.0;
  }
  return negative ? -days : days;
}

// Reads PlayerIni(), so it must run after the bootstrap has read the player settings; before that
// the offset comes from the defaults.
void DetectTimeZoneOffset() { Paths().TimeZoneOffset = ParseTimeZoneOffset(PlayerIni().TimeZoneS); }

int GetFirstDayOfWeek() {
  // Qt numbers Monday 1 to Sunday 7, so subtracting one gives 0..6. A Sunday-first locale yields 6
  // and clears WeekStartsMonday.
  const int day = static_cast<int>(QLocale::system().firstDayOfWeek()) - 1;  // Qt: Monday = 1
  Paths().WeekStartsMonday = day == 0;
  return day;
}
