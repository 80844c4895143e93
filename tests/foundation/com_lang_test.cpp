/*
 * Checks how the language folder is chosen and how language texts are loaded. A system setting
 * whose raw value is "/" asks the installed resolver once. The resolver reads the Language key
 * from setup.ini and keeps it only if the matching Lang folder exists, otherwise it gives "En",
 * and the result is stored in the setting. LangDir(), fed through SetLangDirSource, then builds
 * the language-file and help paths. The message table starts from built-in texts and takes s<N>
 * keys from a [Strings] section; gender names and dequoted captions draw on the same texts.
 */
#include "foundation/com_lang.h"

#include <gtest/gtest.h>

#include <QDir>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_inifile.h"
#include "foundation/kv_systemsettings.h"
#include "support/lang_fixture.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// The system setting resolves "/" through the resolver the bootstrap installs.
TEST(LangDir, UnchosenLanguageResolvesOnceFromSetupIni) {
  struct TCase {
    const char* Name;
    QByteArray SetupIni;  // empty: no setup.ini
    const char* Folder;   // language folder created, or nullptr
    const char* Expected;
  };
  const TCase cases[] = {
      {"chosen folder exists", "[Setup]\r\nLanguage=De\r\n", "De", "De"},
      {"chosen folder missing", "[Setup]\r\nLanguage=De\r\n", nullptr, "En"},
      {"another folder only", "[Setup]\r\nLanguage=De\r\n", "Fr", "En"},
      {"no setup.ini", "", "De", "En"},
      {"no Language key", "[Setup]\r\nOther=1\r\n", "De", "En"},
  };
  // The resolver is global, so it is installed before the cases and removed at the end so that
  // later tests run without it.
  InstallLangDirResolver();
  for (const TCase& c : cases) {
    TLangFolder prog;
    if (!c.SetupIni.isEmpty()) prog.Put(QStringLiteral("setup.ini"), c.SetupIni);
    if (c.Folder) QDir().mkpath(prog.Program() + QStringLiteral("Lang/") + QLatin1String(c.Folder));
    TSystemIni system;
    ASSERT_EQ(system.RawLangDir(), QStringLiteral("/"));
    EXPECT_EQ(system.LangDir(), QLatin1String(c.Expected)) << c.Name;
    // Resolved once: the answer stays when the folder appears later.
    QDir().mkpath(prog.Program() + QStringLiteral("Lang/De"));
    EXPECT_EQ(system.LangDir(), QLatin1String(c.Expected)) << c.Name;
    EXPECT_EQ(system.RawLangDir(), QLatin1String(c.Expected)) << c.Name;
  }
  TSystemIniBase::SetLangDirResolver(nullptr);
}

TEST(LangDir, ChosenValueIsUsedUncheckedAndBuildsThePaths) {
  TLangFolder prog;
  TSystemIni system;
  // The chosen value is not checked against the disk, so a missing "Fr" folder still yields "Fr"
  // paths.
  system.SetLangDir(QStringLiteral("Fr"));  // no such folder
  SetLangDirSource([&system] { return system.LangDir(); });
  SetLanguageFileName(QStringLiteral("lang_b.ini"));
  EXPECT_EQ(LangDir(), QStringLiteral("Fr"));
  EXPECT_EQ(GetLangFilePath(QStringLiteral("lang.ini")), prog.Program() + QStringLiteral("Lang/Fr/lang.ini"));
  // An empty name falls back to the file name set with SetLanguageFileName.
  EXPECT_EQ(GetLangFilePath(QString()), prog.Program() + QStringLiteral("Lang/Fr/lang_b.ini"));
  EXPECT_EQ(GetHelpFile(), prog.Program() + QStringLiteral("Lang/Fr/help.chm"));
  // The file name is global, so it is reset for later tests.
  SetLanguageFileName(QString());
}

TEST(LangDir, DefaultSourceResolvesLikeAFreshSetting) {
  TLangFolder prog;
  prog.Put(QStringLiteral("setup.ini"), "[Setup]\r\nLanguage=De\r\n");
  QDir().mkpath(prog.Program() + QStringLiteral("Lang/De"));
  // An empty source makes LangDir() resolve as a new TSystemIni would: setup.ini says De, and the
  // De folder exists.
  SetLangDirSource({});
  EXPECT_EQ(LangDir(), QStringLiteral("De"));
}

TEST(MessageTable, BuiltInTextsKeepTheirRows) {
  const TLangStrings& t = BuiltInLangStrings();
  EXPECT_EQ(t[17], QString());
  EXPECT_EQ(t[21], QStringLiteral("Last repeat: "));
  EXPECT_EQ(t[34], QStringLiteral("S|M|T|W|T|F|S"));
  EXPECT_EQ(t[45],
            QStringLiteral("Main sound card cannot be initialized. Please check the sound card "
                           "configuration.\r\nClick \"Yes\" to use the default sound card, \"No\" to "
                           "open the settings window, or \"Cancel\" to do nothing."));
  EXPECT_EQ(t[46], QStringLiteral("> right-click: seek \r\n> middle-click: switch mode"));
  EXPECT_EQ(t[79], QStringLiteral("minutes ago"));
  // Rows with no built-in text stay empty, while each listed used row must hold something.
  for (int unused : {11, 14, 15, 16, 27, 54, 80}) EXPECT_TRUE(t[unused].isEmpty()) << unused;
  for (int used : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 33, 36})
    EXPECT_FALSE(t[used].isEmpty()) << used;
}

TEST(MessageTable, LoadsKeysAndKeepsBuiltInTextsForMissingOnes) {
  TLangFolder prog(QStringLiteral("De"));
  prog.PutLangFile(QStringLiteral("lang.ini"),
                   "[Strings]\r\n"
                   "s0='Hello'\r\n"
                   "s1='It''s'\r\n"
                   "s3=Titel\r\n"
                   "s45=First line\tSecond line\r\n"
                   "s80=unused but read\r\n"
                   "s81=beyond the table\r\n"
                   "[Other]\r\n"
                   "s30=not in Strings\r\n");
  LoadLangStrings();
  const TLangStrings& t = LangStrings();
  EXPECT_EQ(t[0], QStringLiteral("Hello"));
  EXPECT_EQ(t[1], QStringLiteral("It''s"));  // only the outer apostrophes go
  EXPECT_EQ(t[3], QStringLiteral("Titel"));
  // A tab in the file becomes CR LF, so one line can hold a two-line message.
  EXPECT_EQ(t[45], QStringLiteral("First line\r\nSecond line"));
  // Row 80 has no built-in text but is still read; s81 lies past the table and is dropped, and s30
  // sits outside [Strings], so row 30 keeps its built-in text.
  EXPECT_EQ(t[80], QStringLiteral("unused but read"));
  EXPECT_EQ(t[30], QStringLiteral("Not found."));
  EXPECT_EQ(t[34], QStringLiteral("S|M|T|W|T|F|S"));
}

TEST(MessageTable, MissingOrUnreadableFileLeavesTheBuiltInTexts) {
  {
    TLangFolder prog(QStringLiteral("De"));
    LoadLangStrings();
    EXPECT_EQ(LangStrings(), BuiltInLangStrings());
  }
  {
    TLangFolder prog(QStringLiteral("De"));
    // A folder where the file should be: it exists but cannot be read.
    QDir().mkpath(prog.Program() + QStringLiteral("Lang/De/lang.ini"));
    EXPECT_NO_THROW(LoadLangStrings());
    EXPECT_EQ(LangStrings(), BuiltInLangStrings());
  }
}

TEST(MessageTable, TheBootstrapLoadsItFromTheChosenLanguage) {
  TLangFolder prog;
  prog.Put(QStringLiteral("setup.ini"), "[Setup]\r\nLanguage=De\r\n");
  prog.Put(QStringLiteral("Lang/De/lang.ini"), "[Strings]\r\ns44=Bitte warten...\r\n");
  SetLangDirSource({});
  int argc = 1;
  char arg0[] = "prog";
  char* argv[] = {arg0, nullptr};
  // The bootstrap resolves the language from setup.ini and loads row 44 from Lang/De/lang.ini.
  RunSettingsBootstrap(argc, argv, prog.Program());
  EXPECT_EQ(LangStrings()[44], QStringLiteral("Bitte warten..."));
  RunSettingsShutdown();
  // Calls shutdown and removes the resolver the bootstrap installed, since both are global.
  TSystemIniBase::SetLangDirResolver(nullptr);
}

TEST(GenderName, MapsOneToSixAndNothingElse) {
  TLangFolder prog;
  // Puts known texts in the rows used for gender names, so a non-English result shows which row
  // was read: indexes 1 to 3 map to rows 18 to 20, and 4 to 6 map to rows 23 to 25.
  for (int row : {18, 19, 20, 23, 24, 25}) LangStrings()[row] = QStringLiteral("row %1").arg(row);
  struct TCase {
    int Index;
    bool English;
    const char* Expected;
  };
  // Indexes 0, 7 and -1 give an empty name in both modes; English mode gives fixed words instead
  // of table rows.
  const TCase cases[] = {
      {0, false, ""},        {0, true, ""},           {1, false, "row 18"},
      {1, true, "Male"},     {3, false, "row 20"},    {4, false, "row 23"},
      {4, true, "Male Group"}, {5, true, "Female Group"}, {6, false, "row 25"},
      {6, true, "Duet"},     {7, true, ""},           {7, false, ""},
      {-1, false, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(GetGenderName(c.Index, c.English), QLatin1String(c.Expected))
        << c.Index << (c.English ? " english" : "");
}

TEST(Captions, DequoteOnlyEnclosedValues) {
  // Only a value enclosed in apostrophes is changed: the outer pair goes and each doubled
  // apostrophe inside becomes one, so 'a''''b' gives a''b, while a lone ' or an unclosed 'open
  // stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"'O''K'", "O'K"}, {"'Hello'", "Hello"}, {"O'K", "O'K"},   {"'", "'"},
      {"''", ""},        {"'a''''b'", "a''b"}, {"'open", "'open"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DequoteCaption(QLatin1String(in)), QLatin1String(out)) << in;
}

TEST(Captions, TranslationStringsComeRawInFileOrder) {
  TTestDir dir;
  const TMemIniFile ini(dir.Write(QStringLiteral("lang.ini"),
                                  "[TranslationStrings]\r\nCancel=Abbrechen\r\nOK='Gut'\r\n"
                                  "[Other]\r\nYes=Ja\r\n"));
  // Lines come back whole as key=value with their quotes kept, in file order, and lines of other
  // sections are left out.
  EXPECT_EQ(LoadTranslationStrings(ini), (QStringList{"Cancel=Abbrechen", "OK='Gut'"}));
}

}  // namespace
