#pragma once

// Language files: the choice of the language folder, the shared message
// table every program loads at start-up, and the parts of form translation
// that need no widgets (the widget side is foundation/widgets/com_lang_widgets.h).
//
// A language folder is program folder + "Lang/" + language + "/". It holds
// "lang.ini" (the message table in [Strings], the tag-list captions, the
// shared dialogs' captions, [TranslationStrings]), the program's own language
// file (LanguageFileName()) and "help.chm".
//
// Main thread only: the table and the language folder are set during the
// start-up bootstrap and only read afterwards.

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class TMemIniFile;

/// Rows of the message table; other units cite "message row N" by index.
constexpr int kLangStringCount = 81;
using TLangStrings = std::array<QString, kLangStringCount>;

/// The shared message table, loaded by LoadLangStrings. Rows 11, 14, 15, 16,
/// 27, 54 and 80 are unused here but keep their index, so that the numbering
/// of the language files stays valid.
TLangStrings& LangStrings();
/// The built-in texts every row starts with (the fallback of a missing key).
const TLangStrings& BuiltInLangStrings();

/// The language folder name for the unchosen value "/": setup.ini's
/// [Setup] Language (in programFolder) when programFolder + "Lang/" + that
/// name is a folder, else "En". A missing or unreadable setup.ini gives "En".
[[nodiscard]] QString ResolveLangDir(const QString& programFolder);

/// The language folder name in use (the system setting LangDir). Until a
/// source is installed, "/" resolved once through ResolveLangDir(ProgramFolder()),
/// as a fresh system setting would.
QString LangDir();
/// Installs where LangDir() comes from; the bootstrap points it at the
/// process-wide system settings. An empty function restores the default.
void SetLangDirSource(std::function<QString()> source);
/// Makes the system settings resolve an unchosen LangDir with ResolveLangDir
/// (called by the bootstrap before anything reads the setting).
void InstallLangDirResolver();

/// program folder + "Lang/" + LangDir() + "/" + fileName, or + the program's
/// own language file name (LanguageFileName()) when fileName is empty.
QString GetLangFilePath(const QString& fileName);
/// program folder + "Lang/" + LangDir() + "/help.chm".
QString GetHelpFile();

/// Reads the message table from the language folder's "lang.ini" (keys s0 to
/// s80 of [Strings], apostrophe-stripped as THxMemIniFile reads them); a
/// missing key keeps the row's current text. Every TAB becomes CR LF. A
/// missing or unreadable file leaves the current texts. Called once by the
/// bootstrap.
void LoadLangStrings();
/// The same on an already opened file and a given table (tests, fuzzing).
void LoadLangStrings(const TMemIniFile& langFile, TLangStrings& table);

/// Index 1..6 of TPlaylistEntry.Gender: english gives the fixed English name
/// ("Male", "Female", "Group", "Male Group", "Female Group", "Duet"), else
/// message rows 18, 19, 20, 23, 24, 25. Any other index: an empty string.
QString GetGenderName(int index, bool english);

/// Every key of [TranslationStrings] with its value as "name=value", in file
/// order: a caption text of a form and its translation.
QStringList LoadTranslationStrings(const TMemIniFile& langFile);

/// A caption value as a caption section stores it: when it is enclosed in
/// apostrophes they go and each doubled apostrophe inside becomes one
/// ('O''K' gives O'K); any other value is returned unchanged.
[[nodiscard]] QString DequoteCaption(const QString& value);
