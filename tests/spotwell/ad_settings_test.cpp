/*
 * Tests the ad-schedule settings layer: reading and saving the main settings object and its ad
 * collection, converting older priorities, ads and passwords, falling back to backups when a file
 * is broken, clamping and masking values, and managing named profiles beside the default one. Most
 * tests run in the fixture, which points the process-wide user folder and key file into a fresh
 * temporary folder and installs a new global settings object. It also routes every message box
 * into a list, so a test can check that a failure was shown without a dialog appearing. Tests that
 * touch profiles work through that global object, so they depend on the fixture having replaced
 * it.
 */
#include "ad_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "foundation/com_bootstrap.h"
#include "platform/msgbox.h"
#include "platform/secret_store.h"
#include "support/settings_walk.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace {

// Saved files use CRLF line ends, so literal test text is converted before it is compared with
// what Save writes. Input must not already hold "\r\n", or each such end would become "\r\r\n".
QByteArray Crlf(const char* text) {
  QByteArray b(text);
  b.replace("\n", "\r\n");
  return b;
}

/// A temporary user folder and key file for each test, every message box
/// recorded, and the process-wide state put back afterwards.
class AdSettingsTest : public ::testing::Test {
protected:
  // The order matters: the user folder is set before the fresh TSpotwellIni is built, because its
  // default WorkFolder is derived from UserFolder() (the defaults test expects UserFolder()
  // followed by "AdPlaylists/").
  void SetUp() override {
    FOldUserFolder = UserFolder();
    SetUserFolder(FDir.File(QStringLiteral("user")));
    QDir().mkpath(UserFolder());
    SetUserSecretKeyFile(FDir.File(QStringLiteral("config/secret.key")));
    // An empty current profile means the default profile, so each test starts on the default
    // settings path.
    SetCurrentProfile(QString());
    // The previous global object is kept and put back in TearDown, so tests that add ads to
    // AdSettings() leave no trace for the next test.
    FOldSettings = ReplaceAdSettings(std::make_shared<TSpotwellIni>());
    // Each box is recorded and answered with IDOK, so code that asks the user goes on as if OK was
    // pressed and the test can check Text, Caption and Flags.
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
  }
  // Undoes SetUp in reverse order, and clears the key file and current profile so a test that
  // changed them leaves no effect.
  void TearDown() override {
    SetMessageBoxHandler(FOldBox);
    ReplaceAdSettings(FOldSettings);
    SetCurrentProfile(QString());
    SetUserSecretKeyFile(QString());
    SetUserFolder(FOldUserFolder);
  }

  // Plain concatenation, so callers pass names relative to the user folder, for example
  // "ads/x.mp3".
  QString Path(const QString& name) const { return UserFolder() + name; }
  // Creates any missing parent folders first, truncates an existing file and returns the full
  // path, so a test can overwrite a saved file in place with broken or empty content.
  QString Write(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(Path(name)).absolutePath());
    QFile f(Path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return Path(name);
  }

  // Builds an ad directly in the collection. PriorityUpdated is set so a later read treats the
  // priority as already on the wide scale and does not convert it again.
  static TAdTrackPar& AddAd(TSpotwellIni& s, const QString& name, int priority,
                            std::initializer_list<std::array<int, 3>> marks) {
    TAdTrackPar& ad = s.FAdTracks.Add().Value();
    ad.FDisplayName = name;
    ad.FPriority = priority;
    ad.FPriorityUpdated = true;
    for (const auto& m : marks) {
      TMarkItem& item = ad.FMarks.Add();
      item.FHour = m[0];
      item.FMinute = m[1];
      item.FDay = m[2];
    }
    return ad;
  }

  TTestDir FDir;
  QString FOldUserFolder;
  std::shared_ptr<TSpotwellIni> FOldSettings;
  TMessageBoxHandler FOldBox;
  // Every message box shown during the test, in order; tests that expect no box check that it is
  // empty.
  std::vector<TMessageBoxRequest> FBoxes;
};

// ---------------------------------------------------------------- defaults

TEST_F(AdSettingsTest, MissingFileGivesTheDefaults) {
  // Reading a file that does not exist reports Loaded false, shows no box and leaves every
  // property at its constructor value.
  TSpotwellIni s;
  const auto r = s.Read(Path(QStringLiteral("spotwell.ini")));
  EXPECT_FALSE(r.Loaded);
  EXPECT_TRUE(FBoxes.empty());
  EXPECT_EQ(DumpProperties(s), DumpProperties(TSpotwellIni()));

  const QStringList dump = DumpProperties(s);
  const char* expected[] = {
      "Version = 0", "SortColumn = -1", "FirstRun = 1", "PlaylistFormat = 1", "Style = 'Windows'",
      "FileNameTemplate = '%n %d_%h-%m'", "SweeperMargin = 2000", "MaxSweepers = 2",
      "SeparatorProbability = 100", "RemotePort = 9000", "RemoteExportAudio = 1", "State = -1",
      "PrelistenVol = 100", "ShowAdCountInCells = 1", "ResolveTypeConflicts = 1",
      "EvFillerMaxAmount = 120", "EvFillersRecurse = 1", "ColorFontUnchecked = 8421504",
      "ColorFontChecked = -16777208", "ColorChecked = -16777211", "EvFontColor = -16777208",
      "EvBackColor = -16777211", "UpdateEventPeriod = 0", "Second = 0", "AdTracks.Count = 0",
  };
  for (const char* line : expected) EXPECT_TRUE(dump.contains(QString::fromLatin1(line))) << line;
  // WorkFolder is checked separately because its default follows whatever user folder is set.
  EXPECT_TRUE(dump.contains(QStringLiteral("WorkFolder = '%1AdPlaylists/'").arg(UserFolder())));

  // Per-ad and per-mark defaults: -1 in all three mark fields is the unset mark that CleanMarks
  // removes later in this file.
  const TAdTrackPar ad;
  EXPECT_EQ(ad.FPriority, 49);
  EXPECT_TRUE(ad.FActive);
  EXPECT_EQ(ad.FEndH, 23);
  EXPECT_EQ(ad.FBgColor, clWindow);
  const TMarkItem mark;
  EXPECT_EQ(mark.FHour, -1);
  EXPECT_EQ(mark.FMinute, -1);
  EXPECT_EQ(mark.FDay, -1);
}

// ------------------------------------------------------------- round trips

// Every descriptor at once: a wrong field, kind or name loses a value here,
// and two properties sharing a field show in the first comparison.
TEST_F(AdSettingsTest, EveryPropertySurvivesSaveAndRead) {
  // SetEveryProperty gives every property a distinct value and returns the expected dump. A
  // matching dump right away shows that no two properties write the same field.
  TSpotwellIni written;
  const QStringList set = SetEveryProperty(written);
  ASSERT_EQ(DumpProperties(written), set);
  const QString file = Path(QStringLiteral("spotwell.ini"));
  ASSERT_TRUE(written.Save(file));
  EXPECT_TRUE(FBoxes.empty());

  TSpotwellIni read;
  EXPECT_TRUE(read.Read(file).Loaded);
  EXPECT_EQ(DumpProperties(read), set);
  // The password is compared through its accessor, since the dump does not carry it in clear text.
  EXPECT_EQ(read.RemotePassword(), written.RemotePassword());

  // Saving what was read gives the same bytes: nothing drifts, not even the
  // protected password.
  const QByteArray first = TTestDir::Read(file);
  // A second save of what was read must produce identical bytes. Any value that changed on the way
  // in or out, including the stored password form, would make the files differ.
  ASSERT_TRUE(read.Save(file));
  EXPECT_EQ(TTestDir::Read(file), first);
  // The backup written next to the file is expected to hold the same bytes.
  EXPECT_EQ(TTestDir::Read(file + QStringLiteral(".bak")), first);
}

// An empty working folder, style or template, and an emptied ad, come back
// empty instead of as the constructor's values.
TEST_F(AdSettingsTest, EmptyAndZeroValuesSurviveSaveAndRead) {
  const QString file = Path(QStringLiteral("empty.ini"));
  // The shared helper runs the empty-value check on both component types, reusing one file path.
  const std::function<std::unique_ptr<TSettingsComponent>()> makers[] = {
      [] { return std::make_unique<TSpotwellIni>(); },
      [] { return std::make_unique<TAdTrackPar>(); },
  };
  for (const auto& make : makers) ExpectEmptyValuesSurvive(make, file);

  TSpotwellIni s;
  // Clearing these three strings checks that an empty saved value is read back as empty rather
  // than replaced by the constructor default.
  s.FWorkFolder.clear();
  s.FStyle.clear();
  s.FFileNameTemplate.clear();
  const QString blank = Path(QStringLiteral("blank.ini"));
  ASSERT_TRUE(s.Save(blank));
  TSpotwellIni read;
  ASSERT_TRUE(read.Read(blank).Loaded);
  EXPECT_EQ(read.FWorkFolder, QString());
  EXPECT_EQ(read.FStyle, QString());
  EXPECT_EQ(read.FFileNameTemplate, QString());
  EXPECT_TRUE(FBoxes.empty());
}

// A profile with two ads as the older program wrote it: every line comes back
// byte for byte, in the declared order (a long text over two lines, non-ASCII
// as #n, 64-bit day numbers, colour identifiers, collections in Value).
const char* const kProfileText = R"(object TSpotwellIni
  Version = 1
  ProfileReportName = 'Morning'
  SHours = '000000011000000000000000'
  SMinutes = '100000000000000000000000000000100000000000000000000000000000'
  Second = 5
  AdTracks = <
    item
      Value.Marks = <
        item
          Hour = 7
          Minute = 0
          Day = 2
        end
        item
          Hour = 8
          Minute = 30
          Day = 6
        end>
      Value.Priority = 9
      Value.PriorityUpdated = True
      Value.Active = True
      Value.IsStart = True
      Value.Start = 45658
      Value.StartH = 6
      Value.IsEnd = True
      Value.End2 = 45688
      Value.EndH = 14
      Value.AType = 'Cars'
      Value.Comment = 'Caf'#233' spot, '#8364'5'
      Value.DisplayGroup = 'Clients'
      Value.DisplayName = 
        'Garage Mueller spring campaign with a name longer than sixty-fou' +
        'r characters'
      Value.AltTracks.Strings = (
        '/media/ads/garage_a.mp3'
        '/media/ads/garage_b.mp3')
      Value.BgColor = clWindow
    end
    item
      Value.Marks = <
        item
          Hour = 7
          Minute = 0
          Day = 2
        end>
      Value.Priority = 49
      Value.PriorityUpdated = True
      Value.Active = False
      Value.IsStart = False
      Value.StartH = 0
      Value.IsEnd = False
      Value.EndH = 23
      Value.DisplayName = 'Bakery'
      Value.AltTracks.Strings = (
        '/media/ads/bakery.mp3')
      Value.BgColor = clYellow
    end>
  WorkFolder = '/srv/ads/morning/'
  FirstRun = False
  GenerateEmpty = False
  PackIntoContainer = False
  SortColumn = -1
  SortDirection = 0
  MinimizedGroups.Strings = (
    'Clients')
  ColorFontChecked = clWindowText
  ColorFontUnchecked = clGray
  ColorChecked = clWindow
  ColorUnchecked = clWindow
  EvImmediately = False
  EvQueue = False
  EvDelPrev = True
  EvClearMainPlaylist = False
  EvAddToPlaylistEnd = False
  EvShuffle = True
  EvDoNotDel = False
  EvOverlay = False
  EvOverrideRelay = False
  EvPause = False
  EvMusicLev = 0
  EvIsDTMF = False
  EvIsExitDTMF = False
  EvDTMFOnly = False
  EvFontColor = -16777208
  EvBackColor = -16777211
  EvDoNotRunIfStopped = False
  EvMaxTimeWaitOn = False
  EvMaxTimeWaitSec = 0
  EvMaxTimeWaitAction = 0
  EvUseFillers = False
  EvFillerMaxAmount = 120
  EvFillersRecurse = True
  EvFillerAllowMax = False
  EvStartEarlier = False
  WarnBlockSec = 0
  WarnAdsCnt = 0
  PlaylistFormat = 1
  Style = 'Windows'
  FileNameTemplate = '%n %d_%h-%m'
  BlockOutroProcessTL = False
  BlockIntroProcessTL = False
  EmptyIntro = False
  EmptyOutro = False
  EmptySweeper = False
  ExtendedPriorityRange = False
  ShowAdCountInCells = True
  DesiredBlockLength = 0
  UseSweepers = False
  SweeperSelection = 0
  SweeperMargin = 2000
  MaxSweepers = 2
  SweeperUseGapKiller = False
  UseSeparators = False
  SeparatorProbability = 100
  ExportEvents = False
  CreateUpdateEvent = False
  UpdateEventPeriod = 60
  Remote = False
  RemotePort = 9000
  RemoteExportAudio = True
  State = 0
  X = 10
  Y = 20
  W = 800
  H = 600
  PrelistenVol = 100
  ListCols = <
    item
      Width = 120
      Pos = 0
      Visible = True
    end>
  ResolveTypeConflicts = True
  ResolveTypeConflictAlgo = 0
end
)";

TEST_F(AdSettingsTest, ProfileWithAdsReadsAndWritesBackByteForByte) {
  // The profile text is written exactly as it is expected back, so any change in order, quoting,
  // line wrapping or CRLF ends fails the final comparison.
  const QByteArray text = Crlf(kProfileText);
  const QString file = Write(QStringLiteral("spotwell.ini"), text);
  TSpotwellIni s;
  ASSERT_TRUE(s.Read(file).Loaded);

  ASSERT_EQ(s.FAdTracks.Count(), 2);
  const TAdTrackPar& garage = s.FAdTracks[0].Value();
  // The Comment line joins quoted runs with #n character codes, and the reader must turn those
  // into the matching non-ASCII characters.
  EXPECT_EQ(garage.FComment, QStringLiteral("Caf\u00e9 spot, \u20ac5"));
  EXPECT_EQ(garage.FStart, 45658);
  EXPECT_EQ(garage.FEnd2, 45688);
  EXPECT_EQ(garage.FAltTracks.Count(), 2);
  // Marks are matched on hour, minute and day. GetMarkIdx returns the position in FMarks, or -1
  // when the day differs.
  EXPECT_TRUE(garage.HasMark(8, 30, 6));
  EXPECT_EQ(garage.GetMarkIdx(7, 0, 2), 0);
  EXPECT_EQ(garage.GetMarkIdx(7, 0, 3), -1);
  EXPECT_EQ(s.FAdTracks[1].Value().FBgColor, clYellow);
  // SHours has '1' at index 7 and SMinutes at index 30, so the masks are 0-based by hour and
  // minute.
  EXPECT_TRUE(s.GetHours(7));
  EXPECT_TRUE(s.GetMinutes(30));
  EXPECT_EQ(s.FListCols.Count(), 1);

  ASSERT_TRUE(s.Save(file));
  const QByteArray back = TTestDir::Read(file);
  if (back != text) QFile(file + QStringLiteral(".actual")).copy(FDir.File(QStringLiteral("actual.ini")));
  EXPECT_EQ(back, text);
}

// ----------------------------------------------------------- older forms

TEST_F(AdSettingsTest, OlderPrioritiesMoveToTheWideScaleOnce) {
  // Four ads: three without PriorityUpdated on the old scale, and one already flagged. The
  // expected results are 4 to 49, 9 to 98 and 0 to 9, while the flagged 30 stays unchanged.
  const QString file = Write(QStringLiteral("spotwell.ini"), Crlf(R"(object TSpotwellIni
  AdTracks = <
    item
      Value.Priority = 4
    end
    item
      Value.Priority = 9
    end
    item
      Value.Priority = 0
    end
    item
      Value.Priority = 30
      Value.PriorityUpdated = True
    end>
end
)"));
  TSpotwellIni s;
  ASSERT_TRUE(s.Read(file).Loaded);
  std::vector<int> priorities;
  for (int i = 0; i < s.FAdTracks.Count(); ++i) {
    priorities.push_back(s.FAdTracks[i].Value().FPriority);
    // Every ad comes back flagged as updated, including the converted ones, so the next read
    // leaves their values alone.
    EXPECT_TRUE(s.FAdTracks[i].Value().FPriorityUpdated);
  }
  EXPECT_EQ(priorities, (std::vector<int>{49, 98, 9, 30}));

  // Saving and reading again checks that the conversion happens only once: a second conversion
  // would turn 49 into 98.
  ASSERT_TRUE(s.Save(file));
  TSpotwellIni again;
  again.Read(file);
  EXPECT_EQ(again.FAdTracks[0].Value().FPriority, 49) << "a second read leaves 49";
}

TEST(ConvertPriorityTest, OldLevelsOnTheWideScale) {
  // The pairs fit p*10+9 limited to 0..98. For example, 4 gives 49 and 9 gives 99, which is held
  // at 98, while -1 gives -1, which is raised to 0. The INT32 extremes check that large inputs
  // still land at the limits.
  const std::pair<int, int> cases[] = {{0, 9}, {4, 49}, {8, 89}, {9, 98}, {-1, 0}, {-5, 0}, {50, 98},
                                       {INT32_MAX, 98}, {INT32_MIN, 0}};
  for (const auto& [p, expected] : cases) EXPECT_EQ(ConvertPriority(p), expected) << p;
}

TEST_F(AdSettingsTest, LegacyAdParametersAreFoundUnderEitherSpelling) {
  const QByteArray params = Crlf(R"(object TAdTrackPar
  Marks = <
    item
      Hour = 9
      Minute = 15
      Day = 1
    end>
  Priority = 3
  Comment = 'old'
end
)");
  const QString adFile = Write(QStringLiteral("ads/Jingle.MP3"), "audio");
  // The parameter file is spelled in lower case while the ad file is "Jingle.MP3", so the loader
  // must also find parameters under a spelling that differs only in case.
  Write(QStringLiteral("ads/jingle.mp3.spotwell"), params);

  auto ad = LoadLegacyAdParams(adFile);
  EXPECT_EQ(ad->FAdFileName, adFile);
  EXPECT_EQ(ad->FParFileName, Path(QStringLiteral("ads/jingle.mp3.spotwell")));
  EXPECT_EQ(ad->FComment, QStringLiteral("old"));
  // The loader leaves the priority as stored; only a settings read or ConvertLegacyAds puts it on
  // the wide scale.
  EXPECT_EQ(ad->FPriority, 3) << "the settings read converts, not the loader";
  EXPECT_TRUE(ad->HasMark(9, 15, 1));

  // The ad's own spelling wins when both exist.
  QByteArray exact = params;
  exact.replace("'old'", "'exact'");
  // With both spellings present, the one that matches the ad file name exactly is read.
  Write(QStringLiteral("ads/Jingle.MP3.spotwell"), exact);
  EXPECT_EQ(LoadLegacyAdParams(adFile)->FComment, QStringLiteral("exact"));

  // No ad file: nothing is read even when parameters lie there.
  Write(QStringLiteral("ads/gone.mp3.spotwell"), params);
  // When the ad file does not exist, an empty parameter object comes back rather than a null
  // pointer, and no stored parameters are used.
  auto gone = LoadLegacyAdParams(Path(QStringLiteral("ads/gone.mp3")));
  EXPECT_TRUE(gone->FComment.isEmpty());
  EXPECT_EQ(gone->FMarks.Count(), 0);
}

TEST_F(AdSettingsTest, OlderPerFileAdsAreConvertedOnceIntoAds) {
  // The name holds two dots, so the display name must drop only the last extension, giving
  // "Pizza.Shop".
  const QString withParams = Write(QStringLiteral("ads/Pizza.Shop.mp3"), "audio");
  Write(QStringLiteral("ads/pizza.shop.mp3.spotwell"), Crlf(R"(object TAdTrackPar
  Marks = <
    item
      Hour = 9
      Minute = 15
      Day = 1
    end>
  AltTracks.Strings = (
    '/ads/pizza2.mp3')
  Priority = 3
  Comment = 'old'
end
)"));
  const QString bare = Write(QStringLiteral("ads/garage.wav"), "audio");
  TSpotwellIni s;
  s.FAds.Add(withParams);
  s.FAds.Add(bare);
  // Conversion turns each path in FAds into one ad, sets FVersion to 1, empties FAds and returns
  // true because something changed.
  ASSERT_TRUE(ConvertLegacyAds(s));
  EXPECT_EQ(s.FVersion, 1);
  EXPECT_EQ(s.FAds.Count(), 0);
  ASSERT_EQ(s.FAdTracks.Count(), 2);
  const TAdTrackPar& a = s.FAdTracks[0].Value();
  EXPECT_EQ(a.FDisplayName, QStringLiteral("Pizza.Shop"));
  // The ad file itself comes first in AltTracks, followed by the alternates from its parameter
  // file.
  ASSERT_EQ(a.FAltTracks.Count(), 2);
  EXPECT_EQ(a.FAltTracks[0], withParams);
  EXPECT_EQ(a.FAltTracks[1], QStringLiteral("/ads/pizza2.mp3"));
  EXPECT_EQ(a.FComment, QStringLiteral("old"));
  EXPECT_TRUE(a.HasMark(9, 15, 1));
  // The stored 3 is converted as 3*10+9 = 39, the same rule ConvertPriority shows.
  EXPECT_EQ(a.FPriority, 39);
  EXPECT_TRUE(a.FParFileName.isEmpty());
  EXPECT_TRUE(a.FAdFileName.isEmpty());
  const TAdTrackPar& b = s.FAdTracks[1].Value();
  EXPECT_EQ(b.FDisplayName, QStringLiteral("garage"));
  ASSERT_EQ(b.FAltTracks.Count(), 1);
  EXPECT_EQ(b.FPriority, 49) << "the default is on the wide scale already";
  EXPECT_TRUE(b.FPriorityUpdated);

  // Converted settings, and settings that never had older ads, stay as they are.
  EXPECT_FALSE(ConvertLegacyAds(s));
  EXPECT_EQ(s.FAdTracks.Count(), 2);
  TSpotwellIni fresh;
  fresh.FVersion = 1;
  fresh.FAds.Add(bare);
  EXPECT_FALSE(ConvertLegacyAds(fresh));
  EXPECT_EQ(fresh.FAdTracks.Count(), 0);
}

TEST_F(AdSettingsTest, AdParameterFileSavesAndReportsFailures) {
  // Giving the constructor a path sets FParFileName, which is where Save writes. No test step
  // creates the Presets folder, so Save is expected to create it.
  TAdTrackPar preset(Path(QStringLiteral("Presets/Spotwell/week.preset")));
  TMarkItem& m = preset.FMarks.Add();
  m.FHour = 6;
  m.FMinute = 0;
  m.FDay = 7;
  ASSERT_TRUE(preset.Save());
  TAdTrackPar back(preset.FParFileName);
  back.Read();
  EXPECT_TRUE(back.HasMark(6, 0, 7));

  Write(QStringLiteral("blocker"), "file, not folder");
  // A plain file named "blocker" stands where a folder is needed, so creating the parameter file
  // must fail.
  TAdTrackPar bad(Path(QStringLiteral("blocker/x.spotwell")));
  bad.FAdFileName = QStringLiteral("x.mp3");
  EXPECT_FALSE(bad.Save());
  ASSERT_EQ(FBoxes.size(), 1u);
  // The message names the ad through FAdFileName and carries the error class name, and only one
  // box is shown.
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Unable to save track parameters for x.mp3 (EFCreateError: ")))
      << FBoxes[0].Text.toStdString();
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Error"));
}

// ------------------------------------------------------- broken and lost

TEST_F(AdSettingsTest, BrokenFileKeepsTheAdsOfItsBackup) {
  // Saving a good file first leaves both spotwell.ini and a .bak that the broken-file read can
  // fall back to.
  TSpotwellIni good;
  AddAd(good, QStringLiteral("Garage"), 9, {{7, 0, 2}});
  const QString file = Path(QStringLiteral("spotwell.ini"));
  ASSERT_TRUE(good.Save(file));  // spotwell.ini and its .bak
  // The file ends in the middle of a property name, so the parser fails partway through the ad
  // collection.
  const QByteArray garbage = "object TSpotwellIni\r\n  AdTracks = <\r\n    item\r\n      Value.Pri";
  Write(QStringLiteral("spotwell.ini"), garbage);

  TSpotwellIni s;
  const auto r = s.Read(file);
  // The result reports both the parse error and that the values came from the backup. No box is
  // shown, so the recovery is silent for the user.
  EXPECT_TRUE(r.ParserError);
  EXPECT_TRUE(r.FromBackup);
  ASSERT_EQ(s.FAdTracks.Count(), 1);
  EXPECT_EQ(s.FAdTracks[0].Value().FDisplayName, QStringLiteral("Garage"));
  // The broken content is kept beside the file under a ".broken" suffix.
  EXPECT_EQ(TTestDir::Read(file + QStringLiteral(".broken")), garbage) << "the broken file is kept";
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(AdSettingsTest, BrokenFileWithoutBackupGivesTheDefaults) {
  // Without a .bak the read reports Loaded false and every property stays at its constructor
  // value, not half-filled from the broken lines.
  const QString file = Write(QStringLiteral("spotwell.ini"), "object TSpotwellIni\r\n  Version = ");
  TSpotwellIni s;
  const auto r = s.Read(file);
  EXPECT_FALSE(r.Loaded);
  EXPECT_EQ(DumpProperties(s), DumpProperties(TSpotwellIni()));
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(AdSettingsTest, EmptyFileIsRestoredFromItsBackup) {
  TSpotwellIni good;
  AddAd(good, QStringLiteral("Bakery"), 49, {{8, 30, 6}});
  const QString file = Path(QStringLiteral("spotwell.ini"));
  ASSERT_TRUE(good.Save(file));
  // A zero-length file counts as lost, not as an empty settings object, so the backup is used.
  Write(QStringLiteral("spotwell.ini"), QByteArray());

  TSpotwellIni s;
  EXPECT_TRUE(s.Read(file).Loaded);
  ASSERT_EQ(s.FAdTracks.Count(), 1);
  // The restore also rewrites the main file, so afterwards the file and its backup hold the same
  // bytes.
  EXPECT_EQ(TTestDir::Read(file), TTestDir::Read(file + QStringLiteral(".bak")));
}

TEST_F(AdSettingsTest, SaveFailureIsShownNotRaised) {
  // Save fails and returns false instead of throwing; the error reaches the user only as a box.
  Write(QStringLiteral("blocker"), "file, not folder");
  TSpotwellIni s;
  EXPECT_FALSE(s.Save(Path(QStringLiteral("blocker/spotwell.ini"))));
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Error saving: "))) << FBoxes[0].Text.toStdString();
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Error"));
  // MB_ICONMASK picks out the icon bits of the flags, so the check ignores the button bits.
  EXPECT_EQ(FBoxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
}

// ------------------------------------------------------------- password

QByteArray PasswordLine(const QByteArray& text) {
  // Lines are split on '\n' only, so each still ends in '\r'; trimming removes it and the
  // two-space indent is put back, giving a line that compares the same across saves. It returns an
  // empty array when there is no password line.
  for (const QByteArray& line : text.split('\n'))
    if (line.startsWith("  RemotePassword = ")) return line.trimmed().prepend("  ");
  return {};
}

TEST_F(AdSettingsTest, PasswordIsStoredProtectedAndReadBack) {
  const QString file = Path(QStringLiteral("spotwell.ini"));
  TSpotwellIni s;
  // A non-ASCII character checks that the whole string, not just its ASCII part, survives
  // protection.
  s.SetRemotePassword(QStringLiteral("hunter2-\u00e9"));
  ASSERT_TRUE(s.Save(file));
  const QByteArray text = TTestDir::Read(file);
  EXPECT_FALSE(text.contains("hunter2"));
  // The protected form is marked with the "prot1:" prefix inside the quoted value, and neither the
  // file nor its backup holds the clear text.
  EXPECT_TRUE(text.contains("  RemotePassword = 'prot1:")) << text.toStdString();
  EXPECT_FALSE(TTestDir::Read(file + QStringLiteral(".bak")).contains("hunter2"));

  TSpotwellIni back;
  back.Read(file);
  EXPECT_EQ(back.RemotePassword(), QStringLiteral("hunter2-\u00e9"));

  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(FDir.File(QStringLiteral("config/secret.key"))).constData(), &st), 0);
  // Only the owner may read or write the key file; the check looks at the permission bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AdSettingsTest, OlderPlainPasswordIsReadAndSavedProtected) {
  const QString file = Write(QStringLiteral("spotwell.ini"),
                             Crlf("object TSpotwellIni\n  RemotePassword = 'old plain'\nend\n"));
  TSpotwellIni s;
  ASSERT_TRUE(s.Read(file).Loaded);
  EXPECT_EQ(s.RemotePassword(), QStringLiteral("old plain"));
  ASSERT_TRUE(s.Save(file));
  // Saving again writes the protected form, so the clear text is gone after one save.
  EXPECT_FALSE(TTestDir::Read(file).contains("old plain"));
  TSpotwellIni back;
  back.Read(file);
  EXPECT_EQ(back.RemotePassword(), QStringLiteral("old plain"));
}

TEST_F(AdSettingsTest, PasswordOfAnotherKeyIsKeptButNotUsed) {
  const QString file = Path(QStringLiteral("spotwell.ini"));
  TSpotwellIni s;
  s.SetRemotePassword(QStringLiteral("pw"));
  ASSERT_TRUE(s.Save(file));
  const QByteArray saved = PasswordLine(TTestDir::Read(file));
  ASSERT_TRUE(saved.startsWith("  RemotePassword = 'prot1:"));

  // With a different key file, the stored value cannot be decoded: the accessor gives an empty
  // string, yet Save writes the original protected line back so the owner of the first key can
  // still read it.
  SetUserSecretKeyFile(FDir.File(QStringLiteral("config/other.key")));  // another user's key
  TSpotwellIni other;
  other.Read(file);
  EXPECT_TRUE(other.RemotePassword().isEmpty());
  ASSERT_TRUE(other.Save(file));
  EXPECT_EQ(PasswordLine(TTestDir::Read(file)), saved) << "the unreadable value is written back unchanged";

  // Setting a new password replaces the undecodable value, and it is then protected with the
  // current key.
  other.SetRemotePassword(QStringLiteral("new"));
  ASSERT_TRUE(other.Save(file));
  TSpotwellIni again;
  again.Read(file);
  EXPECT_EQ(again.RemotePassword(), QStringLiteral("new"));
}

TEST_F(AdSettingsTest, PasswordIsNeverWrittenInTheClearWhenNoKeyCanBeHad) {
  // A file where the key folder would be makes it impossible to create a key.
  Write(QStringLiteral("nokey"), "a file where the key folder should be");
  SetUserSecretKeyFile(Path(QStringLiteral("nokey/secret.key")));
  const QString file = Path(QStringLiteral("spotwell.ini"));
  TSpotwellIni s;
  s.SetRemotePassword(QStringLiteral("hunter2"));
  // Save fails as a whole rather than falling back to clear text. The message does not contain the
  // password, and no settings file is created.
  EXPECT_FALSE(s.Save(file));
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Error saving: Cannot protect the remote password")))
      << FBoxes[0].Text.toStdString();
  EXPECT_FALSE(FBoxes[0].Text.contains(QStringLiteral("hunter2")));
  EXPECT_FALSE(QFileInfo::exists(file));
}

// ------------------------------------------------------ values and masks

TEST_F(AdSettingsTest, OutOfRangeValuesFromAFileAreClamped) {
  // Each case writes one line and checks three clamped accessors. Second is limited to 0..59 and
  // MaxSweepers to 1..5, and an UpdateEventPeriod of 0 read from a file becomes 60. When the line
  // is absent the defaults (Second 0, MaxSweepers 2, period 0) remain.
  struct TCase {
    const char* Line;
    int Second, MaxSweepers, Period;
  } cases[] = {
      {"Second = 75", 59, 2, 0},         {"Second = -3", 0, 2, 0},
      {"MaxSweepers = 0", 0, 1, 0},      {"MaxSweepers = 9", 0, 5, 0},
      {"MaxSweepers = 3", 0, 3, 0},      {"UpdateEventPeriod = 0", 0, 2, 60},
      {"UpdateEventPeriod = 1440", 0, 2, 1440}, {"UpdateEventPeriod = 60", 0, 2, 60},
  };
  for (const TCase& c : cases) {
    const QString file = Write(QStringLiteral("clamp.ini"),
                               "object TSpotwellIni\r\n  " + QByteArray(c.Line) + "\r\nend\r\n");
    TSpotwellIni s;
    ASSERT_TRUE(s.Read(file).Loaded) << c.Line;
    EXPECT_EQ(s.Second(), c.Second) << c.Line;
    EXPECT_EQ(s.MaxSweepers(), c.MaxSweepers) << c.Line;
    EXPECT_EQ(s.UpdateEventPeriod(), c.Period) << c.Line;
  }
}

TEST_F(AdSettingsTest, DaysNoDateCanHoldReadAsNoDateAndAreNamedAsSkipped) {
  struct TCase {
    const char* Lines;
    bool IsStart, IsEnd;
    int64_t Start, End;
    const char* Skipped;  // the property named; empty: none
  } cases[] = {
      {"Value.IsStart = True\r\n      Value.Start = 200000000000", false, false, 0, 0, "Start"},
      {"Value.IsEnd = True\r\n      Value.End2 = -200000000000", false, false, 0, 0, "End2"},
      {"Value.IsStart = True\r\n      Value.Start = 2958466", false, false, 0, 0, "Start"},
      {"Value.IsEnd = True\r\n      Value.End2 = -693594", false, false, 0, 0, "End2"},
      {"Value.IsStart = True\r\n      Value.Start = 2958465\r\n      Value.IsEnd = True\r\n      Value.End2 = -693593",
       true, true, 2958465, -693593, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lines);
    const QString file = Write(QStringLiteral("days.ini"), "object TSpotwellIni\r\n  AdTracks = <\r\n    item\r\n      " +
                                                              QByteArray(c.Lines) + "\r\n    end>\r\nend\r\n");
    TSpotwellIni s;
    const TSettingsComponent::TReadResult r = s.Read(file);
    ASSERT_TRUE(r.Loaded);
    ASSERT_EQ(s.FAdTracks.Count(), 1);
    const TAdTrackPar& ad = s.FAdTracks[0].Value();
    EXPECT_EQ(ad.FIsStart, c.IsStart);
    EXPECT_EQ(ad.FIsEnd, c.IsEnd);
    EXPECT_EQ(ad.FStart, c.Start);
    EXPECT_EQ(ad.FEnd2, c.End);
    // Each out-of-range day adds one Skipped entry that names the property after a dot and before
    // a space, and ProfileSkippedLines turns the result into one line.
    if (*c.Skipped) {
      ASSERT_EQ(r.Skipped.size(), 1);
      EXPECT_TRUE(r.Skipped[0].contains(QStringLiteral(".%1 ").arg(QLatin1String(c.Skipped)))) << r.Skipped[0].toStdString();
      // What the hidden export prints on standard error and the export log keeps.
      EXPECT_EQ(ProfileSkippedLines(r, file).size(), 1);
    } else {
      EXPECT_TRUE(r.Skipped.isEmpty());
    }
  }
}

TEST_F(AdSettingsTest, MasksAreNormalisedOnFirstUse) {
  TSpotwellIni s;
  EXPECT_TRUE(s.FSHours.isEmpty());
  // An empty mask is replaced by all zeros the first time it is read: 24 characters for hours, 60
  // for minutes.
  EXPECT_FALSE(s.GetHours(0));
  EXPECT_EQ(s.FSHours, QString(24, u'0'));
  EXPECT_FALSE(s.GetMinutes(59));
  EXPECT_EQ(s.FSMinutes, QString(60, u'0'));

  // A mask of the wrong length, shorter or longer, is reset to all zeros before it is used, so
  // none of its '1's count.
  s.FSHours = QString(23, u'1');  // one short: reset before use
  EXPECT_FALSE(s.GetHours(5));
  s.FSMinutes = QString(61, u'1');
  s.SetMinutes(30, true);
  // The 61-character mask was reset first, so only bit 30 is set: 30 zeros, then '1', then 29
  // zeros.
  EXPECT_EQ(s.FSMinutes, QString(30, u'0') + u'1' + QString(29, u'0'));

  s.SetHours(7, true);
  s.SetHours(23, true);
  s.SetHours(7, false);
  // Hours 7 and 23 are set, 7 is cleared again and 0 is set, so the hour list is 0 and 23. Minute
  // 30 remains from earlier and 0 is added. Both lists are numeric strings in ascending order.
  s.SetHours(0, true);
  s.SetMinutes(0, true);
  QStringList hours, minutes;
  s.GetHoursAndMinutesList(hours, minutes);
  EXPECT_EQ(hours, (QStringList{QStringLiteral("0"), QStringLiteral("23")}));
  EXPECT_EQ(minutes, (QStringList{QStringLiteral("0"), QStringLiteral("30")}));
}

// A mask that is cut back to no blocks, or holds a character that counts
// as no block, thins the schedule: the read names it with its value.
TEST_F(AdSettingsTest, AMistypedMaskIsReportedAsSkippedWithItsValue) {
  // Length errors and a stray character are reported with the full stored value. Character
  // positions are counted from 1 and hours from 0, so "character 9" is hour 8.
  const QByteArray hours(24, '0');
  const QByteArray minutes(60, '0');
  struct TCase {
    QByteArray Hours, Minutes;
    QString Skipped;  // empty: none
  } cases[] = {
      {hours, minutes, {}},
      {{}, {}, {}},  // never set: no block yet, nothing wrong
      {QByteArray(23, '1'), minutes,
       u"Error reading TSpotwellIni.SHours (value '11111111111111111111111'): a mask of block hours has 23 "
       u"characters, not 24, so no hour is a block hour"_s},
      {hours, QByteArray(61, '0'),
       u"Error reading TSpotwellIni.SMinutes (value '"_s + QString(61, u'0') +
           u"'): a mask of block minutes has 61 characters, not 60, so no minute is a block minute"_s},
      {"00000000l000000000000000", minutes,
       u"Error reading TSpotwellIni.SHours (value '00000000l000000000000000'): character 9 is \"l\", neither 0 "
       u"nor 1, so hour 8 is no block hour"_s},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hours.toStdString());
    const QString file = Write(QStringLiteral("masks.ini"), "object TSpotwellIni\r\n  SHours = '" + c.Hours +
                                                                "'\r\n  SMinutes = '" + c.Minutes + "'\r\nend\r\n");
    TSpotwellIni s;
    const auto r = s.Read(file);
    ASSERT_TRUE(r.Loaded);
    EXPECT_EQ(r.Skipped, c.Skipped.isEmpty() ? QStringList() : QStringList{c.Skipped});
    // Hour 8 is never a block hour in any case, whether the mask is all zeros, was reset for its
    // length or holds the stray character there.
    EXPECT_FALSE(s.GetHours(8));  // the reset of a wrong length stays
  }
}

TEST_F(AdSettingsTest, CleanMarksDropsMarksOutsideTheBlockRules) {
  // The marks below are not linked to any settings object, so CleanMarks can only take its block
  // hours and minutes from the process-wide settings; they are therefore set on AdSettings().
  TSpotwellIni& s = AdSettings();
  s.SetHours(7, true);
  s.SetMinutes(0, true);
  s.SetMinutes(30, true);
  TMarks marks;
  for (const auto& [h, m, d] : std::vector<std::array<int, 3>>{
           {7, 0, 1}, {8, 0, 1}, {7, 15, 2}, {7, 30, 3}, {-1, -1, -1}, {7, 0, 7}}) {
    TMarkItem& item = marks.Add();
    item.FHour = h;
    item.FMinute = m;
    item.FDay = d;
  }
  // With hour 7 and minutes 0 and 30 as blocks, the marks at hour 8, at minute 15 and the unset -1
  // mark are dropped, leaving three. Day 7 is kept.
  marks.CleanMarks();
  ASSERT_EQ(marks.Count(), 3);
  EXPECT_TRUE(marks.HasMark(7, 0, 1));
  EXPECT_TRUE(marks.HasMark(7, 30, 3));
  EXPECT_TRUE(marks.HasMark(7, 0, 7));
}

TEST_F(AdSettingsTest, AssignCopiesTheAdButNotItsExportState) {
  TSpotwellIni s;
  TAdTrackPar& src = AddAd(s, QStringLiteral("Garage"), 12, {{7, 0, 2}, {8, 30, 6}});
  src.FActive = false;
  src.FIsStart = true;
  src.FStart = 45000;
  src.FStartH = 6;
  src.FIsEnd = true;
  src.FEnd2 = 45100;
  src.FEndH = 14;
  src.FAType = QStringLiteral("Cars");
  src.FComment = QStringLiteral("c");
  src.FDisplayGroup = QStringLiteral("g");
  src.FBgColor = clYellow;
  src.FAltTracks.Add(QStringLiteral("a.mp3"));
  src.FParFileName = QStringLiteral("a.mp3.spotwell");
  src.FAdFileName = QStringLiteral("a.mp3");
  src.FQueue.Add(QStringLiteral("a.mp3"));
  src.FOrder = 77;
  src.FItemIndex = 3;

  TAdTrack& copy = s.FAdTracks.Add();
  // SetValue copies every property and both file names. It does not copy the export state: the
  // queue stays empty, the order is 0 and the item index is -1.
  copy.SetValue(src);
  const TAdTrackPar& dst = copy.Value();
  EXPECT_EQ(DumpProperties(dst), DumpProperties(src));
  EXPECT_EQ(dst.FParFileName, src.FParFileName);
  EXPECT_EQ(dst.FAdFileName, src.FAdFileName);
  EXPECT_EQ(dst.FQueue.Count(), 0);
  EXPECT_EQ(dst.FOrder, 0);
  EXPECT_EQ(dst.FItemIndex, -1);
  // Marks are compared by address to show that the copy holds its own items, not the source's.
  EXPECT_NE(&dst.FMarks[0], &src.FMarks[0]) << "marks are new items";

  // IndexOf finds an ad by its address, so an equal-looking object that is not in the collection
  // gives -1.
  EXPECT_EQ(s.FAdTracks.IndexOf(&dst), 1);
  EXPECT_EQ(s.FAdTracks.IndexOf(&src), 0);
  const TAdTrackPar stranger;
  EXPECT_EQ(s.FAdTracks.IndexOf(&stranger), -1);
}

// ------------------------------------------------------ folders and paths

TEST_F(AdSettingsTest, ProfilePaths) {
  EXPECT_EQ(ProfileExt(), QStringLiteral("adsprofile"));
  EXPECT_EQ(GetDefaultSettingsPath(), UserFolder() + QStringLiteral("spotwell.ini"));
  EXPECT_EQ(GetProfileFolder(), UserFolder() + QStringLiteral("Profile/Spotwell/"));
  EXPECT_EQ(GetProfilePath(QStringLiteral("Night")),
            UserFolder() + QStringLiteral("Profile/Spotwell/Night.adsprofile"));

  struct TCase {
    QString Current;
    bool IsDefault;
    QString SettingsPath;
  } cases[] = {
      {QString(), true, GetDefaultSettingsPath()},
      {GetDefaultSettingsPath().toUpper(), true, GetDefaultSettingsPath()},
      {QStringLiteral("Night"), false, GetProfilePath(QStringLiteral("Night"))},
  };
  for (const TCase& c : cases) {
    SetCurrentProfile(c.Current);
    EXPECT_EQ(IsDefaultProfile(), c.IsDefault) << c.Current.toStdString();
    EXPECT_EQ(GetSettingsPath(), c.SettingsPath) << c.Current.toStdString();
  }
}

TEST_F(AdSettingsTest, UserFolderFromTheInstallationId) {
  const QString data = FDir.File(QStringLiteral("xdg-data"));
  const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
  // The data folder is taken from XDG_DATA_HOME, which points into the temporary folder and is
  // restored at the end of the test.
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  const QString program = FDir.File(QStringLiteral("program/"));
  QDir().mkpath(program);

  // Without uid.ini in the program folder, the program folder itself becomes the user folder.
  InitDataFolder(program);
  EXPECT_EQ(UserFolder(), program);

  QFile uid(program + QStringLiteral("uid.ini"));
  ASSERT_TRUE(uid.open(QIODevice::WriteOnly));
  uid.write("[Settings]\r\nUID=7F3A\r\n");
  uid.close();
  InitDataFolder(program);
  // With a UID the user folder moves under the data folder, into a folder whose name ends with
  // that UID, and it is created. A newly built settings object takes its WorkFolder from the new
  // folder.
  EXPECT_EQ(UserFolder(), data + QStringLiteral("/Norvane/Kestrova_7F3A/"));
  EXPECT_TRUE(QFileInfo(UserFolder()).isDir());
  EXPECT_EQ(TSpotwellIni().FWorkFolder, UserFolder() + QStringLiteral("AdPlaylists/"));

  if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", oldXdg);
}

TEST_F(AdSettingsTest, StartUpRegistersTheClassesAndMakesDefaults) {
  const QString program = FDir.File(QStringLiteral("installed/"));
  QDir().mkpath(program);
  AdSettings().FVersion = 1;
  // The global object is set to FVersion 1 first, so a 0 afterwards shows that a new object
  // replaced it rather than the old one being kept.
  InitAdSettings(program);
  for (const char* name : {"TSpotwellIni", "TAdTrack", "TAdTrackPar", "TMarkItem", "TMyColumn"})
    EXPECT_NE(FindSettingsClass(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(UserFolder(), program);
  EXPECT_EQ(AdSettings().FVersion, 0) << "a fresh object, not read";
  EXPECT_EQ(AdSettings().FWorkFolder, program + QStringLiteral("AdPlaylists/"));
  // Start-up creates defaults without writing a settings file.
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("spotwell.ini")));
  DoneAdSettings();
}

// -------------------------------------------------------------- profiles

TEST_F(AdSettingsTest, ProfilesAreListedByNameIgnoringCase) {
  // Only regular files ending in ".adsprofile" count, so the .bak, the .txt and the folder with
  // that suffix are left out. Names are sorted ignoring case, which puts "ALPHA2" between "Alpha"
  // and "beta".
  for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"}) Write(QStringLiteral("Profile/Spotwell/%1.adsprofile").arg(QLatin1String(name)), "x");
  Write(QStringLiteral("Profile/Spotwell/beta.adsprofile.bak"), "x");
  Write(QStringLiteral("Profile/Spotwell/notes.txt"), "x");
  QDir().mkpath(Path(QStringLiteral("Profile/Spotwell/sub.adsprofile")));
  QStringList names;
  for (const QString& f : ListProfileFiles()) names << ProfileNameOf(f);
  EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("ALPHA2"), QStringLiteral("beta"),
                                QStringLiteral("gamma")}));
}

TEST_F(AdSettingsTest, NewProfileStartsFromDefaultsAndKeepsTheOldOne) {
  AddAd(AdSettings(), QStringLiteral("Garage"), 9, {{7, 0, 2}});
  QString created;
  ASSERT_EQ(CreateProfile(QStringLiteral("Rock & Roll"), QStringLiteral("/data/"), &created), pcCreated);
  // The "&" is removed from the file name while the spaces around it stay, so two spaces remain.
  // The working folder under "/data/AdPlaylists/" keeps the name as typed.
  EXPECT_EQ(created, QStringLiteral("Rock  Roll"));
  EXPECT_EQ(CurrentProfile(), created);
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 0);
  EXPECT_EQ(AdSettings().FWorkFolder, QStringLiteral("/data/AdPlaylists/Rock & Roll/"));
  ASSERT_TRUE(QFileInfo::exists(GetProfilePath(created)));

  TSpotwellIni defaults;
  // Before switching, CreateProfile saved the profile being left, so the default file holds the ad
  // added above. The new profile starts with no ads.
  defaults.Read(GetDefaultSettingsPath());
  EXPECT_EQ(defaults.FAdTracks.Count(), 1) << "the profile left was saved first";

  // Back and forth keeps each profile's own ads.
  AddAd(AdSettings(), QStringLiteral("Guitar shop"), 49, {{8, 0, 3}});
  // An empty path loads the default profile. Each switch keeps the ads of the profile it returns
  // to, so saving the current profile on leave happens in both directions.
  LoadProfile(QString());
  EXPECT_TRUE(IsDefaultProfile());
  ASSERT_EQ(AdSettings().FAdTracks.Count(), 1);
  EXPECT_EQ(AdSettings().FAdTracks[0].Value().FDisplayName, QStringLiteral("Garage"));
  LoadProfile(GetProfilePath(created));
  EXPECT_EQ(CurrentProfile(), created);
  ASSERT_EQ(AdSettings().FAdTracks.Count(), 1);
  EXPECT_EQ(AdSettings().FAdTracks[0].Value().FDisplayName, QStringLiteral("Guitar shop"));
}

TEST_F(AdSettingsTest, RefusedProfileNamesChangeNoFile) {
  AddAd(AdSettings(), QStringLiteral("Garage"), 9, {{7, 0, 2}});
  ASSERT_TRUE(AdSettings().Save(GetDefaultSettingsPath()));
  ASSERT_EQ(CreateProfile(QStringLiteral("Night"), QStringLiteral("/data/")), pcCreated);
  LoadProfile(QString());
  const QByteArray defaultBefore = TTestDir::Read(GetDefaultSettingsPath());
  const QByteArray nightBefore = TTestDir::Read(GetProfilePath(QStringLiteral("Night")));

  struct TCase {
    QString Typed;
    TProfileCreateResult Result;
  } cases[] = {
      {QString(), pcEmptyName},
      {QStringLiteral("&/:*?"), pcEmptyName},
      {QStringLiteral("   "), pcEmptyName},
      {QStringLiteral("Night"), pcExists},
      {QStringLiteral("NIGHT"), pcExists},
      {QStringLiteral("Ni&ght"), pcExists},
      // Names whose profile file or working folder would leave its folder.
      {QStringLiteral("../"), pcInvalidName},
      {QStringLiteral(".."), pcInvalidName},
      {QStringLiteral("."), pcInvalidName},
      {QStringLiteral("\\.."), pcInvalidName},
      {QStringLiteral(".&."), pcInvalidName},  // ".." once the "&" is gone
      {QStringLiteral("a\nb"), pcInvalidName},
      {QStringView(u"..\0x", 4).toString(), pcInvalidName},
  };
  // Every refused name leaves the current profile, the global ads and both files unchanged.
  // "Ni&ght" counts as existing because the "&" is removed before names are compared, ignoring
  // case.
  for (const TCase& c : cases) {
    EXPECT_EQ(CreateProfile(c.Typed, QStringLiteral("/data/")), c.Result) << c.Typed.toStdString();
    EXPECT_TRUE(IsDefaultProfile()) << c.Typed.toStdString();
    EXPECT_EQ(AdSettings().FAdTracks.Count(), 1) << c.Typed.toStdString();
  }
  EXPECT_EQ(TTestDir::Read(GetDefaultSettingsPath()), defaultBefore);
  EXPECT_EQ(TTestDir::Read(GetProfilePath(QStringLiteral("Night"))), nightBefore);
  EXPECT_EQ(ListProfileFiles().size(), 1);
}

TEST_F(AdSettingsTest, NamesThatLeaveTheProfileFolderAreRefusedWherever) {
  struct TName {
    QString Name;
    bool Valid;
  };
  const TName names[] = {
      {QStringLiteral("Night"), true},    {QStringLiteral(".hidden"), true}, {QStringLiteral("a..b"), true},
      {QString(), false},                 {QStringLiteral("."), false},      {QStringLiteral(".."), false},
      {QStringLiteral("../x"), false},    {QStringLiteral("a/b"), false},    {QStringLiteral("a\\b"), false},
      {QStringLiteral("a\tb"), false},    {QStringView(u"a\0", 2).toString(), false},
  };
  for (const TName& n : names) {
    SCOPED_TRACE(n.Name.toStdString());
    // A name is valid only if it can form a file directly in the profile folder: no separators,
    // control or null characters, and not "." or "..". A dot at the start or inside is allowed.
    // Invalid names give an empty profile path.
    EXPECT_EQ(IsValidProfileName(n.Name), n.Valid);
    EXPECT_EQ(GetProfilePath(n.Name).isEmpty(), !n.Valid);
    ASSERT_TRUE(SetCurrentProfile(QStringLiteral("Before")));
    // An empty name is accepted as the default profile even though it is not a valid name. A
    // refused name keeps "Before" as the current profile.
    EXPECT_EQ(SetCurrentProfile(n.Name), n.Valid || n.Name.isEmpty());
    EXPECT_EQ(CurrentProfile(), n.Valid || n.Name.isEmpty() ? n.Name : QStringLiteral("Before"));
  }
  EXPECT_TRUE(SetCurrentProfile(GetDefaultSettingsPath()));  // the default profile by its path
  SetCurrentProfile(QString());

  // Files the folder holds whose names could not be made here are left out.
  Write(QStringLiteral("Profile/Spotwell/...adsprofile"), "x");
  Write(QStringLiteral("Profile/Spotwell/..adsprofile"), "x");
  Write(QStringLiteral("Profile/Spotwell/Night.adsprofile"), "x");
  QStringList listed;
  for (const QString& f : ListProfileFiles()) listed << ProfileNameOf(f);
  EXPECT_EQ(listed, QStringList{QStringLiteral("Night")});

  AddAd(AdSettings(), QStringLiteral("Garage"), 9, {{7, 0, 2}});
  // Loading such a file fails before anything changes, and the current ads are not saved first.
  EXPECT_FALSE(LoadProfile(Path(QStringLiteral("Profile/Spotwell/...adsprofile"))));
  EXPECT_TRUE(IsDefaultProfile());
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 1);
  EXPECT_FALSE(QFileInfo::exists(GetDefaultSettingsPath())) << "nothing was saved";

  // Only profile files directly in the profile folder are deleted.
  const QString outside = Write(QStringLiteral("Night.adsprofile"), "keep");
  const QString notProfile = Write(QStringLiteral("Profile/Spotwell/Night.txt"), "keep");
  // A file outside the folder, one with another suffix, a path that climbs out through "../../"
  // and a file whose name could not have been created are each refused and kept.
  for (const QString& file : {outside, notProfile, GetProfileFolder() + QStringLiteral("../../Night.adsprofile"),
                              Path(QStringLiteral("Profile/Spotwell/...adsprofile"))}) {
    EXPECT_FALSE(DeleteProfile(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
  }
  EXPECT_TRUE(DeleteProfile(GetProfilePath(QStringLiteral("Night"))));
}

TEST_F(AdSettingsTest, DeletingProfiles) {
  ASSERT_EQ(CreateProfile(QStringLiteral("A"), QStringLiteral("/data/")), pcCreated);
  ASSERT_EQ(CreateProfile(QStringLiteral("B"), QStringLiteral("/data/")), pcCreated);
  AddAd(AdSettings(), QStringLiteral("only in B"), 9, {{7, 0, 2}});

  // Not the current one: B and its unsaved ad stay.
  EXPECT_TRUE(DeleteProfile(GetProfilePath(QStringLiteral("A"))));
  EXPECT_EQ(CurrentProfile(), QStringLiteral("B"));
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 1);

  // The current one: the default profile is read, B is not saved again.
  const QString b = GetProfilePath(QStringLiteral("B"));
  // Deleting the current profile switches to the default without saving the deleted profile again,
  // and removes its .bak too.
  EXPECT_TRUE(DeleteProfile(b));
  EXPECT_TRUE(IsDefaultProfile());
  EXPECT_EQ(AdSettings().FAdTracks.Count(), 0);
  EXPECT_FALSE(QFileInfo::exists(b));
  EXPECT_FALSE(QFileInfo::exists(b + QStringLiteral(".bak")));
  EXPECT_TRUE(ListProfileFiles().isEmpty());
}

}  // namespace
