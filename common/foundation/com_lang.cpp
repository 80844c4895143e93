/*
 * Keeps one process-wide message table that starts as a copy of the built-in English texts and is
 * overwritten row by row from the [Strings] section of the language folder's lang.ini. The
 * language folder name comes from an installed source function or, failing that, from setup.ini.
 * That name is resolved on first use and cached until SetLangDirSource resets it. Every path
 * helper joins ProgramFolder(), "Lang/", LangDir() and a file name, so the program folder has to
 * be set before any of them runs.
 */
#include "foundation/com_lang.h"

#include <QFileInfo>

#include "foundation/com_paths.h"
#include "foundation/hx_inifile.h"
#include "foundation/kv_systemsettings.h"

namespace {

// The built-in texts. Where the host's built-in text is not English we carry
// our own English wording of the same message.
const TLangStrings& DefaultTexts() {
  // The lambda runs once, on the first call, and C++ makes that first initialisation thread-safe.
  // Rows it never assigns stay empty QStrings. LoadLangStrings uses a row's current text as the
  // fallback for a missing key, so an unassigned row stays empty unless lang.ini supplies it.
  static const TLangStrings texts = [] {
    TLangStrings t;
    t[0] = QStringLiteral("Error: the playlist generator is not running.");
    t[1] = QStringLiteral("Save the current playlist?");
    t[2] = QStringLiteral("Error: the database is not running. Search in the database is unavailable.");
    t[3] = QStringLiteral("tracks");
    t[4] = QStringLiteral("Nothing more was found.");
    t[5] = QStringLiteral("Silence detector");
    t[6] = QStringLiteral("Priority");
    t[7] = QStringLiteral("On");
    t[8] = QStringLiteral("Off");
    t[9] = QStringLiteral("The settings will take effect after the program is restarted.");
    t[10] = QStringLiteral("Warning: the files will be deleted from disk. Continue?");
    t[12] = QStringLiteral("Error: no file name or command entered.");
    t[13] = QStringLiteral("Error: a playlist cannot be started over the on-air playlist.");
    t[18] = QStringLiteral("Male");
    t[19] = QStringLiteral("Female");
    t[20] = QStringLiteral("Group");
    t[21] = QStringLiteral("Last repeat: ");
    t[22] = QStringLiteral("Playing time left:");
    t[23] = QStringLiteral("Male Group");
    t[24] = QStringLiteral("Female Group");
    t[25] = QStringLiteral("Duet");
    t[26] = QStringLiteral("(All)");
    t[28] = QStringLiteral("You don't have permission to perform this action.");
    t[29] = QStringLiteral(
        "Error playing file (code %d: \"%s\"). Please check \"Prelisten\" device settings. Do you want "
        "to open Settings window now?");
    t[30] = QStringLiteral("Not found.");
    t[31] = QStringLiteral("Are you sure?");
    t[32] = QStringLiteral(
        "Warning: expiration date is in the past. The event will not be removed. Proceed?");
    t[33] = QStringLiteral("The settings will take effect after a restart. Restart now?");
    t[34] = QStringLiteral("S|M|T|W|T|F|S");
    t[35] = QStringLiteral(
        "Unable to initialize playback device for preview (PFL). Please click the Help button for "
        "more information. ");
    t[36] = QStringLiteral("Please save the library before using this feature.");
    t[37] = QStringLiteral("Please save preset before using this feature.");
    t[38] = QStringLiteral("File already exists. Overwrite?");
    t[39] = QStringLiteral("Current");
    t[40] = QStringLiteral("Peak");
    t[41] = QStringLiteral(
        "Sorry, events in the list cannot be dragged when one or more groups are currently minimized "
        "or if the filter is active.");
    t[42] = QStringLiteral("Est. duration");
    t[43] = QStringLiteral("Virtual sound cards installed: %d");
    t[44] = QStringLiteral("Please wait...");
    t[45] = QStringLiteral(
        "Main sound card cannot be initialized. Please check the sound card configuration.\r\n"
        "Click \"Yes\" to use the default sound card, \"No\" to open the settings window, or "
        "\"Cancel\" to do nothing.");
    t[46] = QStringLiteral("> right-click: seek \r\n> middle-click: switch mode");
    t[47] = QStringLiteral(
        "Encoder settings have been changed. Reconnection required for the changes to take effect. "
        "Reconnect now?");
    t[48] = QStringLiteral("File type identifier can not be empty.");
    t[49] = QStringLiteral("Ads were changed but playlists and events were not updated. Update now?");
    t[50] = QStringLiteral("Rule condition value can not be empty.");
    t[51] = QStringLiteral("d");
    t[52] = QStringLiteral("h");
    t[53] = QStringLiteral("m");
    t[55] = QStringLiteral("The minutes string is incorrect.");
    t[56] = QStringLiteral("Save profile");
    t[57] = QStringLiteral("Profile name:");
    t[58] = QStringLiteral("Screen reader mode");
    t[59] = QStringLiteral("enabled");
    t[60] = QStringLiteral("disabled");
    t[61] = QStringLiteral("Please restart Kestrova.");
    t[62] = QStringLiteral("Kestrova needs to be closed in order to install an update. Proceed?");
    t[63] = QStringLiteral("Are you sure you want to turn off broadcasting?");
    t[64] = QStringLiteral("Range condition is not correctly defined.");
    t[65] = QStringLiteral("Add default file types to the list?");
    t[66] = QStringLiteral("s");
    t[67] = QStringLiteral("Playcount");
    t[68] = QStringLiteral("Played");
    t[69] = QStringLiteral("Played at");
    t[70] = QStringLiteral("Folder:");
    t[71] = QStringLiteral("Select...");
    t[72] = QStringLiteral("Recording");
    t[73] = QStringLiteral("Listeners");
    t[74] = QStringLiteral("Volume");
    t[75] = QStringLiteral("Total");
    t[76] = QStringLiteral("days ago");
    t[77] = QStringLiteral("Ends at");
    t[78] = QStringLiteral("hours ago");
    t[79] = QStringLiteral("minutes ago");
    return t;
  }();
  return texts;
}

// Table starts as a copy of DefaultTexts(), so loading a language file overwrites this copy while
// BuiltInLangStrings() keeps the original wording. DefaultDir holding "/" means not yet resolved;
// LangDir() replaces it with the folder name on first use.
struct TLangState {
  TLangStrings Table = DefaultTexts();
  std::function<QString()> Source;  // empty: DefaultDir below
  QString DefaultDir = QStringLiteral("/");
};

// A function-local static, built on first use. Its Table initialiser calls DefaultTexts(), which
// is itself built on demand, so the order in which static objects of other units are constructed
// does not matter.
TLangState& State() {
  static TLangState state;
  return state;
}

// Gender index n (1..6) reads row kGenderRows[n - 1]. Index 4 gives row 23, the slot whose
// built-in text is the fourth English name.
constexpr int kGenderRows[] = {18, 19, 20, 23, 24, 25};

// Queries LangDir() on each call, so a changed source takes effect at once. With program folder
// "/opt/app/" and language "De" the result is "/opt/app/Lang/De/".
QString LangFolder() {
  return ProgramFolder() + QStringLiteral("Lang/") + LangDir() + QLatin1Char('/');
}

}  // namespace

TLangStrings& LangStrings() { return State().Table; }

const TLangStrings& BuiltInLangStrings() { return DefaultTexts(); }

QString ResolveLangDir(const QString& programFolder) {
  // TIniFile reads never raise: a missing or damaged setup.ini gives the default.
  const QString language = TIniFile(programFolder + QStringLiteral("setup.ini"))
                               .ReadString(QStringLiteral("Setup"), QStringLiteral("Language"),
                                           QStringLiteral("En"));
  // Example: Language=Fr gives "Fr" only when programFolder holds a Lang/Fr folder. Without that
  // folder, or without a Language key (read as "En"), the answer is "En".
  if (QFileInfo(programFolder + QStringLiteral("Lang/") + language).isDir()) return language;
  return QStringLiteral("En");
}

// An installed source is asked on every call and is never cached. Without one, the first call
// replaces the "/" marker with ResolveLangDir's answer, and later calls return that cached name
// without reading setup.ini again.
QString LangDir() {
  TLangState& s = State();
  if (s.Source) return s.Source();
  if (s.DefaultDir == QLatin1String("/")) s.DefaultDir = ResolveLangDir(ProgramFolder());
  return s.DefaultDir;
}

// Putting DefaultDir back to "/" drops any cached answer. After an empty function is installed,
// the next LangDir() reads setup.ini afresh instead of returning a name resolved earlier.
void SetLangDirSource(std::function<QString()> source) {
  TLangState& s = State();
  s.Source = std::move(source);
  s.DefaultDir = QStringLiteral("/");
}

// The lambda looks up ProgramFolder() when the system settings call it, not when it is installed,
// so the program folder only has to be set before the setting is first resolved.
void InstallLangDirResolver() {
  TSystemIniBase::SetLangDirResolver([] { return ResolveLangDir(ProgramFolder()); });
}

QString GetLangFilePath(const QString& fileName) {
  return LangFolder() + (fileName.isEmpty() ? LanguageFileName() : fileName);
}

QString GetHelpFile() { return LangFolder() + QStringLiteral("help.chm"); }

// Fills the live table returned by LangStrings(), so each call layers the file over whatever the
// rows hold at that moment.
void LoadLangStrings() {
  TLangStrings& table = LangStrings();
  try {
    const THxMemIniFile ini(GetLangFilePath(QStringLiteral("lang.ini")));
    LoadLangStrings(ini, table);
  } catch (const EStreamError&) {
    // This runs in the bootstrap, outside any handler: a lang.ini that
    // exists but cannot be read must not stop the program from starting.
    // The built-in texts serve, as for a missing file.
    LoadLangStrings(THxMemIniFile(QString()), table);
  }
}

// Each row's current text is the fallback, so a key missing from the file keeps that text; row 7
// is key "s7". The TAB replacement also runs on kept texts. Example: a value "Stop now?\tAll
// tracks end." becomes two lines joined by CR LF.
void LoadLangStrings(const TMemIniFile& langFile, TLangStrings& table) {
  const QString section = QStringLiteral("Strings");
  for (int i = 0; i < kLangStringCount; ++i) {
    QString text = langFile.ReadString(section, QStringLiteral("s%1").arg(i), table[i]);
    // Language files keep a message on one line; a TAB marks its line breaks.
    text.replace(QLatin1Char('\t'), QStringLiteral("\r\n"));
    table[i] = std::move(text);
  }
}

// The range test comes before any array index, so 0, 7 or a negative value gives an empty string
// instead of reading past kEnglish or kGenderRows. The English names ignore the loaded language
// file.
QString GetGenderName(int index, bool english) {
  static const char* const kEnglish[] = {"Male", "Female", "Group", "Male Group", "Female Group", "Duet"};
  if (index < 1 || index > 6) return QString();
  if (english) return QLatin1String(kEnglish[index - 1]);
  return LangStrings()[kGenderRows[index - 1]];
}

QStringList LoadTranslationStrings(const TMemIniFile& langFile) {
  return langFile.ReadSectionValues(QStringLiteral("TranslationStrings"));
}

// Needs at least two characters with an apostrophe at both ends. "'" alone and "'abc" come back
// unchanged, while "''" gives an empty string.
QString DequoteCaption(const QString& value) {
  const QChar q = QLatin1Char('\'');
  if (value.size() < 2 || value.front() != q || value.back() != q) return value;
  QString inner = value.mid(1, value.size() - 2);
  inner.replace(QStringLiteral("''"), QStringLiteral("'"));
  return inner;
}
