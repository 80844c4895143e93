/*
 * Checks where the program keeps its data and how paths inside it are built. ResolveDataFolder
 * reads uid.ini from the program folder. Without that file the data folder is the program folder.
 * With it, the data folder is a numbered folder under the common or per-user data root, filled
 * from the program folder on first start and partly refreshed later. Other tests cover
 * data-relative path expansion, time-zone offsets, the last profile name and the bootstrap's
 * ordered steps, after which the settings singletons are shared across threads.
 */
#include "foundation/com_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <latch>
#include <thread>
#include <vector>

#include "foundation/com_bootstrap.h"
#include "foundation/kv_taglist.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_config.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// A program folder and the two application-data roots, all temporary.
class PathsTest : public ::testing::Test {
protected:
  // Points both data roots at the temporary tree through environment variables, so the tests never
  // touch the real ones; the program folder ends with a slash.
  void SetUp() override {
    FProgram = FRoot.File(QStringLiteral("prog/"));
    FCommon = FRoot.File(QStringLiteral("common"));
    FUser = FRoot.File(QStringLiteral("user"));
    QDir().mkpath(FProgram);
    qputenv("KESTROVA_COMMON_DATA", FCommon.toUtf8());
    qputenv("XDG_DATA_HOME", FUser.toUtf8());
    SetProgramFolder(FProgram);
  }
  // The variables are removed so they do not leak into later tests.
  void TearDown() override {
    qunsetenv("KESTROVA_COMMON_DATA");
    qunsetenv("XDG_DATA_HOME");
  }
  // Writes bytes at a path under the program folder, creating its folders first.
  void Put(const QString& rel, const QByteArray& bytes) {
    const QString path = FProgram + rel;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Lists every file and folder below the given folder as sorted relative paths, so whole trees
  // can be compared.
  static QStringList Listing(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
  }
  static QByteArray Read(const QString& path) { return TTestDir::Read(path); }

  TTestDir FRoot;
  QString FProgram, FCommon, FUser;
};

TEST_F(PathsTest, WithoutUidTheDataFolderIsTheProgramFolder) {
  ResolveDataFolder(QString());
  EXPECT_EQ(DataFolder(), FProgram);
  EXPECT_TRUE(InstallationUID().isEmpty());
  // Neither data root is created when uid.ini is absent.
  EXPECT_FALSE(QFileInfo::exists(FCommon));
  EXPECT_FALSE(QFileInfo::exists(FUser));
}

TEST_F(PathsTest, FirstStartCopiesEverythingLaterStartsRefreshOnly) {
  // With UID 7 and Allusers=A, the data folder lands under the common root in a folder ending in
  // _7.
  Put(QStringLiteral("uid.ini"), "[Settings]\r\nUID=\"7\"\r\nAllusers=A\r\n");
  Put(QStringLiteral("Presets/a.preset"), "p1");
  Put(QStringLiteral("line.in"), "L1");
  Put(QStringLiteral("Style/Dark.kvstyle"), "dark-v1");
  Put(QStringLiteral("Style/Custom.kvstyle"), "custom-v1");
  Put(QStringLiteral("Templates/t.html"), "t1");

  ResolveDataFolder(QString());
  const QString data = FCommon + QStringLiteral("/Norvane/Kestrova_7/");
  ASSERT_EQ(DataFolder(), data);
  // First start copies presets, .in files, styles and templates, and creates the empty Log,
  // Profile and Voicetracks folders.
  EXPECT_EQ(Listing(data),
            (QStringList{"Log", "Presets", "Presets/a.preset", "Profile", "Style",
                         "Style/Custom.kvstyle", "Style/Dark.kvstyle", "Templates",
                         "Templates/t.html", "Voicetracks", "line.in"}));

  // The program is updated; the user changed some files in the data folder.
  Put(QStringLiteral("Presets/b.preset"), "p2");
  Put(QStringLiteral("line2.in"), "L2");
  Put(QStringLiteral("Style/Dark.kvstyle"), "dark-v2");
  Put(QStringLiteral("Style/Custom.kvstyle"), "custom-v2");
  Put(QStringLiteral("Templates/u.html"), "u1");
  Put(QStringLiteral("textconversion-example.txt"), "x");
  QFile::remove(data + QStringLiteral("line.in"));

  // A later start does not recopy presets, but it restores a deleted .in file, adds new .in files
  // and templates, and replaces Dark.kvstyle while keeping the user's Custom.kvstyle.
  ResolveDataFolder(QString());
  EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("Presets/b.preset"))) << "presets only at first start";
  EXPECT_EQ(Read(data + QStringLiteral("line.in")), "L1");
  EXPECT_EQ(Read(data + QStringLiteral("line2.in")), "L2");
  EXPECT_EQ(Read(data + QStringLiteral("Style/Dark.kvstyle")), "dark-v2") << "named styles always";
  EXPECT_EQ(Read(data + QStringLiteral("Style/Custom.kvstyle")), "custom-v1") << "others only when new";
  EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("Templates/u.html")));
  EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("textconversion-example.txt")));
}

TEST_F(PathsTest, PerUserAndQuillrunFolders) {
  // Lower-case section and key names are accepted, and the unquoted 12 gives the folder suffix.
  Put(QStringLiteral("uid.ini"), "[settings]\r\nuid=12\r\n");
  Put(QStringLiteral("Presets/a.preset"), "p1");
  // This argument switches to the per-user root and another folder name, and nothing is copied
  // there.
  ResolveDataFolder(QStringLiteral("-quillrun"));
  const QString data = FUser + QStringLiteral("/Norvane/Quillrun_12/");
  EXPECT_EQ(DataFolder(), data);
  EXPECT_TRUE(QFileInfo(data).isDir());
  EXPECT_TRUE(Listing(data).isEmpty()) << "no first-run copy for Quillrun";
}

TEST_F(PathsTest, ExpandDataPath) {
  SetDataFolder(QStringLiteral("/data/Kestrova_7/"));
  // A leading backslash makes the path relative to the data folder, with backslashes turned into
  // slashes and the trailing separator dropped. UNC and drive paths stay as they are, and a bare
  // separator or an empty string is returned unchanged.
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"\\VoiceTracks\\", "/data/Kestrova_7/VoiceTracks"},
      {"\\a\\b.mp3", "/data/Kestrova_7/a/b.mp3"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"C:\\x", "C:\\x"},
      {"/music/", "/music"},
      {"\\", "\\"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandDataPath(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}

TEST_F(PathsTest, NamedPathsAndCustomFields) {
  SetDataFolder(FRoot.File(QStringLiteral("D/Kestrova_7")));
  // With true, the database sits one level up, beside the data folder instead of in it.
  EXPECT_EQ(GetTracksDBPath(false), FRoot.File(QStringLiteral("D/Kestrova_7/tracks.db")));
  EXPECT_EQ(GetTracksDBPath(true), FRoot.File(QStringLiteral("D/tracks.db")));
  EXPECT_TRUE(LoadCustomFieldNames().isEmpty());
  QDir().mkpath(DataFolder());
  QFile f(GetCustomFieldsFile());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The blank line is skipped and a bare LF also ends a line; six names are given but only the
  // first five come back.
  f.write("A\r\n  \r\nB\r\nC\nD\r\nE\r\nF\r\n");
  f.close();
  EXPECT_EQ(LoadCustomFieldNames(), (QStringList{"A", "B", "C", "D", "E"}));
  // Building the temp playlist path also creates the Temp folder.
  const QString temp = GetLibraryTempPlaylist();
  EXPECT_EQ(temp, DataFolder() + QStringLiteral("Temp/CBTemp.m3u8"));
  EXPECT_TRUE(QFileInfo(DataFolder() + QStringLiteral("Temp")).isDir());
}

TEST_F(PathsTest, LastProfileNameKeepsTheNamePartAndRestoresFromBackup) {
  SetDataFolder(FRoot.File(QStringLiteral("D")));
  QDir().mkpath(DataFolder() + QStringLiteral("Profile"));
  const QString ini = DataFolder() + QStringLiteral("Profile/lastprofile.ini");
  SetLastProfileIniFile(ini);
  // With no lastprofile.ini yet, the current profile is Default.prf in Profile.
  LoadLastProfileName();
  EXPECT_EQ(CurrentProfileFile(), DataFolder() + QStringLiteral("Profile/Default.prf"));

  QFile(ini).open(QIODevice::WriteOnly);  // zero length: restored from the backup
  QFile bak(ini + QStringLiteral(".bak"));
  ASSERT_TRUE(bak.open(QIODevice::WriteOnly));
  // The backup holds a full Windows path; only the file name is kept, placed in the data folder's
  // Profile.
  bak.write("[LastProfile]\r\nLastProfileName=C:\\Old\\Morning.prf\r\n");
  bak.close();
  LoadLastProfileName();
  EXPECT_EQ(CurrentProfileFile(), DataFolder() + QStringLiteral("Profile/Morning.prf"));
}

TEST(TimeZone, OffsetForms) {
  // Offsets are fractions of a day: +01:30:15 is 3600 + 1800 + 15 = 5415 seconds, so 5415 / 86400.
  // Text that does not parse gives 0, and an unreadable hour part counts as 0, so +xx:30 keeps
  // only the 30 minutes.
  const struct {
    const char* In;
    double Days;
  } cases[] = {
      {"0", 0},
      {"+05:30", 5.5 / 24},
      {"-03:00", -3.0 / 24},
      {"-03:30", -3.5 / 24},
      {"+5:30", 5.5 / 24},
      {"+05:45", 5.75 / 24},
      {"+01:30:15", 5415.0 / 86400},
      {"-01:30:15", -5415.0 / 86400},
      {"abc", 0},
      {"+xx:30", 0.5 / 24},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ParseTimeZoneOffset(QString::fromUtf8(c.In)), c.Days) << c.In;
  // DetectTimeZoneOffset takes the offset from the player setting, and NowWithTimeZone adds it to
  // the current time.
  PlayerIni().TimeZoneS = QStringLiteral("+02:00");
  DetectTimeZoneOffset();
  EXPECT_DOUBLE_EQ(TimeZoneOffset(), 2.0 / 24);
  EXPECT_NEAR(NowWithTimeZone() - NowDateTime(), 2.0 / 24, 1e-6);
  PlayerIni().TimeZoneS = QStringLiteral("0");
  DetectTimeZoneOffset();
  EXPECT_EQ(TimeZoneOffset(), 0.0);
}

TEST(Bootstrap, RunsItsStepsInOrderAndReadsTheHostSettings) {
  TTestDir prog;
  // The data folder is the program folder without uid.ini.
  prog.Write(QStringLiteral("player.ini"),
             "object TPlayerIni\r\n  VoiceTracksFolder = '\\VT\\'\r\nend\r\n");
  prog.Write(QStringLiteral("system.ini"), "object TSystemIni\r\n  StreamUserAgent = 'TestAgent/1.0'\r\nend\r\n");
  int argc = 1;
  char arg0[] = "prog";
  char* argv[] = {arg0, nullptr};
  const TBootstrapReport r = RunSettingsBootstrap(argc, argv, prog.Path());
  // The report lists each step in the order it ran.
  EXPECT_EQ(r.Steps, (QStringList{"ProgramFolder", "RegisterClasses", "DataFolder", "LastProfilePath",
                                  "PlayerSettings", "SystemSettings", "MessageTable", "FirstDayOfWeek",
                                  "TagList", "StreamUserAgent", "BroadcastStats"}));
  EXPECT_EQ(ProgramFolder(), prog.Path() + QLatin1Char('/'));
  EXPECT_EQ(DataFolder(), ProgramFolder());
  EXPECT_EQ(LastProfileIniFile(), DataFolder() + QStringLiteral("Profile/lastprofile.ini"));
  EXPECT_TRUE(PlayerIni().ReadSuccessful);
  // The stored '\VT\' starts with a backslash, so it expands under the data folder.
  EXPECT_EQ(GetVoiceTracksFolder(), DataFolder() + QStringLiteral("VT"));
  EXPECT_EQ(SystemIni().OutputDevice.Count(), TSystemIni::kMinOutputs) << "a system.ini without outputs is completed";
  // Class lookup ignores case.
  EXPECT_EQ(FindSettingsClass(QStringLiteral("tplayerini")), &TPlayerIni::StaticClassInfo());
  EXPECT_EQ(NetworkUserAgent(), QByteArrayLiteral("TestAgent/1.0"));
  EXPECT_EQ(TKVTags::WindowPosFile(), DataFolder() + QStringLiteral("windowpos.ini"));
  RunSettingsShutdown();
  // Shutdown clears the window-position file path.
  EXPECT_TRUE(TKVTags::WindowPosFile().isEmpty());

  // Without a bootstrap the defaults are made by the first caller, which may
  // be a reader thread beside the main thread: all get one instance, which
  // stays.
  constexpr int kThreads = 8;
  std::array<TPlayerIni*, kThreads> players{};
  std::array<TSystemIni*, kThreads> systems{};
  // The latch releases all threads at once so they race to be the first caller.
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      players[size_t(i)] = &PlayerIni();
      systems[size_t(i)] = &SystemIni();
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Each thread got the same instance that the main thread sees afterwards.
    EXPECT_EQ(players[size_t(i)], &PlayerIni()) << i;
    EXPECT_EQ(systems[size_t(i)], &SystemIni()) << i;
  }
}

}  // namespace
