/*
 * Checks the profile, style and collection-item classes: the defaults a constructor builds from a
 * given environment (DPI, screen size, first run), reading text profiles (padding short lists,
 * rescaling fonts, restoring from a backup, ignoring damaged files), save/load round trips, the
 * copy rules of the Assign methods, and applying a style to a profile. The fixture points the data
 * folder at a fresh temporary directory for each test and restores the old folder afterwards.
 * Files must be written with Put before a profile or style is constructed or read, because
 * constructors and Read look them up under the current data folder.
 */
#include "foundation/com_profile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <cmath>

#include "foundation/com_paths.h"
#include "support/settings_walk.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// A temporary data folder for profiles and styles; the old one comes back.
class ProfileTest : public ::testing::Test {
protected:
  // Saves the previous folder before redirecting it, so TearDown can restore it. DataFolder() is
  // joined to relative paths by plain concatenation, so it is expected to end with a separator,
  // like the "/data/" passed to GetFN further down. Style and Profile are created because the
  // tests read from and write to both.
  void SetUp() override {
    FOldData = DataFolder();
    SetDataFolder(FDir.Path());
    QDir().mkpath(DataFolder() + QStringLiteral("Style"));
    QDir().mkpath(DataFolder() + QStringLiteral("Profile"));
  }
  void TearDown() override { SetDataFolder(FOldData); }
  // Returns the full path of the written file, which the tests pass straight to Read.
  QString Put(const QString& rel, const QByteArray& text) const { return FDir.Write(rel, text); }
  // While a test runs this is a path under the temporary directory, so Put and Data address the
  // same tree. The file need not exist.
  QString Data(const QString& rel) const { return DataFolder() + rel; }

  // Owns the temporary directory for the fixture's lifetime. Its path becomes the data folder in
  // SetUp.
  TTestDir FDir;
  QString FOldData;
};

// Fields not set here, such as the screen size, keep their defaults. With no screen size the
// constructor falls back to the minimum window size checked in NewProfileDefaults.
TProfileEnvironment Env(int dpi, bool firstRun = false) {
  TProfileEnvironment e;
  e.CurrentDPI = dpi;
  e.FirstRun = firstRun;
  return e;
}

// Flattens the Value of each item into a plain list, so whole hot-key arrays compare in one
// assertion.
QList<int32_t> HotKeyValues(const TIntegerArr& keys) {
  QList<int32_t> out;
  for (int i = 0; i < keys.Count(); ++i) out << keys[i].Value;
  return out;
}

// Eighteen entries, the length every HotKeys array is padded to. ReadPadsHotKeysAndFileTypes
// expects the last eight, from 188 on, to fill in after a file that holds only ten.
const QList<int32_t> kDefaultKeys = {0,  80,  83,  78, 66, 82,  77,  84, 32,
                                     13, 188, 190, 1,  1,  119, 117, 88, -68};

// The eleven built-in types must come in this order. AddDefaultFileTypes and the padding in Read
// rely on their indices.
TEST_F(ProfileTest, NewProfileHasTheBuiltInFileTypes) {
  const TProfileStd p(Env(96));
  struct TRow {
    const char* Name;
    const char* Id;
    TColor Color, BackColor;
    bool Mixing;
    float Mix, FadeOut, FadeIn;
    bool Detect;
  };
  // Mixing stands for all three of IsMix, IsFadeOut and IsFadeIn, and Detect for both
  // MixPointDetect and StartFadeoutOnMix, so each pair is expected to move together.
  const TRow rows[] = {
      {"Reserve", "", clNone, clNone, false, 0, 0, 0, false},
      {"General", "", clNone, clNone, true, 2.5f, 2.5f, 2.5f, true},
      {"Commercial", "commercial", 592290, clNone, true, 0, 0, 0, false},
      {"Station ID", "stationid", 8388608, clNone, true, 0.5f, 0.3f, 0.3f, false},
      {"Time Announcement", "saytime", 4227072, clNone, true, 0.5f, 0.3f, 0.3f, false},
      {"Network Stream", "://", clNone, clNone, false, 0, 0, 0, false},
      {"Command", ".command", 16711935, clNone, false, 0, 0, 0, false},
      {"Text to Speech", "tts=", clNone, clNone, false, 0, 0, 0, false},
      {"Teaser", "teaser=", clNone, clNone, false, 0, 0, 0, false},
      {"Comment", ".comment", 0, 14544639, false, 0, 0, 0, false},
      {"Hour Marker", ".hourmarker", 0, 13750783, false, 0, 0, 0, false},
  };
  ASSERT_EQ(p.FileTypes.Count(), 11);
  for (int i = 0; i < 11; ++i) {
    const TPlFileType& t = p.FileTypes[i];
    const TRow& r = rows[i];
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(t.Name, QLatin1String(r.Name));
    EXPECT_EQ(t.Id, QLatin1String(r.Id));
    EXPECT_EQ(t.Color, r.Color);
    EXPECT_EQ(t.BackColor, r.BackColor);
    EXPECT_EQ(t.IsMix, r.Mixing);
    EXPECT_EQ(t.IsFadeOut, r.Mixing);
    EXPECT_EQ(t.IsFadeIn, r.Mixing);
    EXPECT_EQ(t.Mix, r.Mix);
    EXPECT_EQ(t.FadeOut, r.FadeOut);
    EXPECT_EQ(t.FadeIn, r.FadeIn);
    EXPECT_EQ(t.MixPointDetect, r.Detect);
    EXPECT_EQ(t.StartFadeoutOnMix, r.Detect);
    EXPECT_TRUE(t.IncludeInReport);
  }
  EXPECT_EQ(p.FileTypes[1].Mix, 2.5f);

  // A default-constructed type differs from the built-ins. Its mixing is off, and its threshold is
  // the amplitude for -14 dB: 10^(-14/20) ≈ 0.1995.
  const TPlFileType fresh;
  EXPECT_DOUBLE_EQ(fresh.MixPointThreshold, std::pow(10.0, -14.0 / 20.0));
  EXPECT_TRUE(fresh.IncludeInReport);
  EXPECT_EQ(fresh.Color, clNone);
  EXPECT_EQ(fresh.BackColor, clNone);
  EXPECT_FALSE(fresh.IsMix);
}

TEST_F(ProfileTest, NewProfileDefaults) {
  const TProfileStd p(Env(96));
  EXPECT_EQ(HotKeyValues(p.HotKeys), kDefaultKeys);
  // The global set has the same length as HotKeys, but every entry is zero.
  EXPECT_EQ(HotKeyValues(p.HotKeysGlobal), QList<int32_t>(18, 0));
  ASSERT_EQ(p.PlaylistTabs.Count(), 2);
  EXPECT_EQ(p.PlaylistTabs[0].Caption, QStringLiteral("Playlist 1"));
  EXPECT_EQ(p.PlaylistTabs[1].Caption, QStringLiteral("Playlist 2"));
  EXPECT_EQ(p.PlaylistTabs[1].TabType, 0);
  EXPECT_EQ(p.Zone2Tabs.Count(), 0);
  EXPECT_EQ(p.Jingles.Count(), 10);
  EXPECT_EQ(p.JinglVolume, 100);
  EXPECT_EQ(p.JVol, 25);
  EXPECT_EQ(p.TimeStretchMin, -4);
  EXPECT_EQ(p.TimeStretchMax, 4);
  EXPECT_EQ(p.ShortTrackDuration, 45);
  EXPECT_TRUE(p.CutSilence);
  EXPECT_TRUE(p.HideStreamURL);
  EXPECT_EQ(p.SavedDPI, 96);
  // -70 dB as an amplitude: 10^(-3.5) ≈ 0.000316.
  EXPECT_DOUBLE_EQ(p.QThreshold, std::pow(10.0, -70.0 / 20.0));
  EXPECT_EQ(p.HourFontColor, clTeal);
  EXPECT_EQ(p.ListsColor, clWindow);
  EXPECT_EQ(p.PlayingBg, clNone);
  EXPECT_EQ(p.TitleFormat, QStringLiteral("%artist - %title"));
  EXPECT_EQ(p.CrossfadeLastPreset, QStringLiteral("Default"));
  // Built from the data folder at construction time, so it points into the temporary directory set
  // up by the fixture.
  EXPECT_EQ(p.enc_outdir, Data(QStringLiteral("Temp/Encoder")));
  EXPECT_TRUE(p.CurrentStyleName.isEmpty());
  // No screen: the minimum window size.
  EXPECT_EQ(p.FormWidth, 800);
  EXPECT_EQ(p.FormHeight, 700);
  EXPECT_EQ(p.Sz_Height, 420);
  EXPECT_EQ(p.Sz_Width, 440);
  EXPECT_EQ(p.WorkZone2Size, 300);
  EXPECT_EQ(p.WorkZone3Size, 200);

  // Heights are negative throughout the profile, and rescaling keeps that sign (see FontRescale).
  EXPECT_EQ(p.MainFont.Name, QStringLiteral("Segoe UI"));
  EXPECT_EQ(p.MainFont.Height, -12);
  EXPECT_EQ(p.MainFont.Color, clBlack);
  EXPECT_EQ(p.MainFont.Style, 0);
  EXPECT_EQ(p.NotesFont, p.MainFont);
  EXPECT_EQ(p.CartWallFont, p.MainFont);
  EXPECT_EQ(p.CountersFont.Height, -13);
  EXPECT_EQ(p.CountersFont.Style, FontStyleBit(fsBold));
  EXPECT_EQ(p.PlayingFont.Height, -12);
  EXPECT_EQ(p.PlayingFont.Style, FontStyleBit(fsBold));
  for (const TFontData* f : {&p.PrevTrackFont, &p.CurTrackFont, &p.NextTrackFont}) {
    EXPECT_EQ(f->Height, -13);
    EXPECT_EQ(f->Style, FontStyleBit(fsBold));
    EXPECT_EQ(f->Color, clBlack);
  }
  // The host's 247 published properties, those of TProfileSettings included.
  EXPECT_EQ(TProfile::StaticClassInfo().Props().size(), 247u);
  EXPECT_EQ(TPlFileType::StaticClassInfo().Props().size(), 36u);
  EXPECT_EQ(TPlaylistTab::StaticClassInfo().Props().size(), 34u);
  EXPECT_EQ(TAutoJingle::StaticClassInfo().Props().size(), 30u);
}

// At 144 DPI the scale factor is 144/96 = 1.5. FormWidth is 1920 × 0.8 = 1536 and FormHeight is
// 1081 × 0.8 = 864.8, truncated to 864. Sz_Height is 864 × 0.6 = 518.4, giving 518. Sz_Width and
// the two work zones are the no-screen values times 1.5: 440 → 660, 300 → 450, 200 → 300.
TEST_F(ProfileTest, ScreenAndDpiShapeTheSizes) {
  TProfileEnvironment e = Env(144);
  e.ScreenWidth = 1920;
  e.ScreenHeight = 1081;
  const TProfile p(e);
  EXPECT_EQ(p.FormWidth, 1536);
  EXPECT_EQ(p.FormHeight, 864);  // 864.8 truncated
  EXPECT_EQ(p.Sz_Height, 518);   // 518.4 truncated
  EXPECT_EQ(p.Sz_Width, 660);
  EXPECT_EQ(p.WorkZone2Size, 450);
  EXPECT_EQ(p.WorkZone3Size, 300);
  // The constructor scales the fonts from 96 DPI but keeps SavedDPI.
  EXPECT_EQ(p.MainFont.Height, -18);
  EXPECT_EQ(p.NextTrackFont.Height, -20);  // -19.5, away from zero
  EXPECT_EQ(p.SavedDPI, 96);
}

// The result is Height × To / From, rounded half away from zero. For example, -13 × 120/96 =
// -16.25 gives -16, and ±9 × 144/96 = ±13.5 gives ±14. A From of zero or less is treated as 96, so
// -12 from 0 or -5 to 144 gives -18. A height of 0 stays 0.
TEST(FontRescale, MultiplyDivideRoundsAndSurvivesADamagedDpi) {
  struct TCase {
    int32_t Height, From, To, Expected;
  };
  const TCase cases[] = {
      {-18, 144, 96, -12}, {-12, 96, 144, -18}, {-12, 96, 96, -12}, {-13, 96, 120, -16},
      {-9, 96, 144, -14},  {9, 96, 144, 14},    {-12, 0, 96, -12},  {-12, 0, 144, -18},
      {-12, -5, 144, -18}, {0, 144, 96, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RescaleFontHeight(c.Height, c.From, c.To), c.Expected)
        << c.Height << " at " << c.From << " to " << c.To;
}

// Only the built-ins from "Time Announcement" (index 4) on are candidates, seven in all. With
// true, a candidate is skipped when a non-reserved item already has its Id, compared without case.
// Case p: after the deletions, item 2's Id "SAYTIME" matches "saytime", and "commercial" at index
// 2 is not a candidate, so only ".hourmarker" is appended, 9 → 10. Case q: ".command" sits in
// reserved item 1 and does not count, so six are appended and only "saytime" is skipped. Case r:
// false appends all seven without checking, 11 → 18.
TEST_F(ProfileTest, AddDefaultFileTypesSkipsUserTypesWithTheSameId) {
  TProfile p(Env(96));
  p.FileTypes.Delete(10);
  p.FileTypes.Delete(4);  // leaves 9 types, "saytime" gone
  p.FileTypes[2].Id = QStringLiteral("SAYTIME");
  p.AddDefaultFileTypes(true);
  ASSERT_EQ(p.FileTypes.Count(), 10);  // only ".hourmarker" was missing
  EXPECT_EQ(p.FileTypes[9].Id, QStringLiteral(".hourmarker"));

  TProfile q(Env(96));
  while (q.FileTypes.Count() > 2) q.FileTypes.Delete(2);
  q.FileTypes.Add().Id = QStringLiteral("SAYTIME");
  q.FileTypes[1].Id = QStringLiteral(".command");  // reserved items do not count
  q.AddDefaultFileTypes(true);
  ASSERT_EQ(q.FileTypes.Count(), 3 + 6);
  EXPECT_EQ(q.FileTypes[3].Name, QStringLiteral("Network Stream"));
  EXPECT_EQ(q.FileTypes[8].Name, QStringLiteral("Hour Marker"));
  EXPECT_EQ(q.FileTypes[8].BackColor, 13750783);

  TProfile r(Env(96));
  r.AddDefaultFileTypes(false);
  ASSERT_EQ(r.FileTypes.Count(), 18);
  EXPECT_EQ(r.FileTypes[11].Name, QStringLiteral("Time Announcement"));
  EXPECT_EQ(r.FileTypes[11].Mix, 0.5f);
}

// HotKeys in the file replace the first ten defaults, and the remaining eight keep their default
// values. A file with a single file type is padded with a default-constructed type, so at least
// two are present after reading.
TEST_F(ProfileTest, ReadPadsHotKeysAndFileTypes) {
  QByteArray text = "object TProfileStd\r\n  HotKeys = <";
  for (int i = 0; i < 10; ++i) text += "\r\n    item\r\n      Value = " + QByteArray::number(500 + i) + "\r\n    end";
  text += ">\r\n  FileTypes = <\r\n    item\r\n      Name = 'Only'\r\n      Id = ''\r\n    end>\r\nend\r\n";
  const QString file = Put(QStringLiteral("Profile/ten.prf"), text);
  TProfileStd p(Env(96));
  p.Read(file);
  ASSERT_EQ(p.HotKeys.Count(), 18);
  QList<int32_t> expected;
  for (int i = 0; i < 10; ++i) expected << 500 + i;
  expected << 188 << 190 << 1 << 1 << 119 << 117 << 88 << -68;
  EXPECT_EQ(HotKeyValues(p.HotKeys), expected);
  ASSERT_EQ(p.FileTypes.Count(), 2);
  EXPECT_EQ(p.FileTypes[0].Name, QStringLiteral("Only"));
  EXPECT_TRUE(p.FileTypes[1].Name.isEmpty());
  EXPECT_TRUE(p.FileTypes[1].IncludeInReport);
}

// Read rescales the font heights from the file's SavedDPI to the current DPI, then sets SavedDPI
// to the current DPI. A missing, zero or negative SavedDPI counts as 96. For example, "absent" at
// 144 gives -18 × 144/96 = -27, and "zero" at 96 gives -18 × 96/96 = -18.
TEST_F(ProfileTest, ReadRescalesFontsFromTheStoredDpi) {
  struct TCase {
    const char* Name;
    const char* SavedDPI;  // nullptr: not in the file
    int CurrentDPI;
    int32_t Expected;  // MainFont.Height after reading -18
  };
  const TCase cases[] = {
      {"144 to 96", "144", 96, -12},
      {"equal", "144", 144, -18},
      {"absent means 96", nullptr, 144, -27},
      {"zero counts as 96", "0", 96, -18},
      {"negative counts as 96", "-1", 144, -27},
  };
  for (const TCase& c : cases) {
    QByteArray text = "object TProfileStd\r\n  MainFont.Height = -18\r\n  CountersFont.Height = -18\r\n";
    if (c.SavedDPI) text += QByteArray("  SavedDPI = ") + c.SavedDPI + "\r\n";
    text += "end\r\n";
    const QString file = Put(QStringLiteral("Profile/dpi.prf"), text);
    TProfileStd p(Env(c.CurrentDPI));
    p.Read(file);
    EXPECT_EQ(p.MainFont.Height, c.Expected) << c.Name;
    EXPECT_EQ(p.CountersFont.Height, c.Expected) << c.Name;
    EXPECT_EQ(p.SavedDPI, c.CurrentDPI) << c.Name;
  }
}

// The damaged file ends inside a quoted string with no closing "end". Nothing from it is applied,
// not even the partly read FileTypes, so the result equals a missing file: every default stays in
// place.
TEST_F(ProfileTest, DamagedOrMissingProfileKeepsTheDefaults) {
  const QString damaged = Put(QStringLiteral("Profile/damaged.prf"),
                              "object TProfileStd\r\n  HotKeys = <>\r\n  FileTypes = <\r\n    item\r\n"
                              "      Name = 'cut off\r\n");
  for (const QString& file : {damaged, Data(QStringLiteral("Profile/missing.prf"))}) {
    TProfileStd p(Env(96));
    p.Read(file);
    EXPECT_EQ(p.FileTypes.Count(), 11) << file.toStdString();
    EXPECT_EQ(HotKeyValues(p.HotKeys), kDefaultKeys) << file.toStdString();
    EXPECT_EQ(p.PlaylistTabs.Count(), 2) << file.toStdString();
  }
  // Read leaves no renamed copy of the damaged file beside it.
  EXPECT_FALSE(QFileInfo::exists(damaged + QStringLiteral(".broken")));
}

// An empty profile file is replaced by the contents of the ".bak" file next to it, so Volume comes
// from the backup.
TEST_F(ProfileTest, ReadRestoresAnEmptyProfileFromItsBackup) {
  const QString file = Put(QStringLiteral("Profile/p.prf"), QByteArray());
  Put(QStringLiteral("Profile/p.prf.bak"), "object TProfileStd\r\n  Volume = 321\r\nend\r\n");
  TProfileStd p(Env(96));
  p.Read(file);
  EXPECT_EQ(p.Volume, 321);
}

// A profile as the host writes it: property names in any case, escaped
// strings split over lines, nested fonts, string lists, collections within
// collections, enumeration identifiers, a property we do not know, and
// lists the constructor fills that the file replaces or leaves alone.
constexpr char kHostProfile[] =
    "object TProfileStd\r\n"
    "  CutSilence = False\r\n"
    "  ShortTrackDuration = 30\r\n"
    "  QOn = True\r\n"
    "  btnShuffle = False\r\n"
    "  ScheduleShowFilters = True\r\n"
    "  Volume = 850\r\n"
    "  FormWidth = 1600\r\n"
    "  FormTop = 20\r\n"
    "  MuteLevel = -24\r\n"
    "  SavedDPI = 96\r\n"
    "  ExplorerPath = 'D:\\Music\\'\r\n"
    "  TitleFormat = '%artist '#8211' %title'\r\n"
    "  CartWallSaveDir = 'D:\\Carts'\r\n"
    "  UrlHistory = \r\n"
    "    'http://stream.example.com/one|http://stream.example.com/two|http://str' +\r\n"
    "    'eam.example.com/three'\r\n"
    "  NoLongerKnownByUs = 7\r\n"
    "  mainfont.Charset = DEFAULT_CHARSET\r\n"
    "  MainFont.Color = clBlack\r\n"
    "  MainFont.Height = -14\r\n"
    "  MainFont.Name = 'Tahoma'\r\n"
    "  MainFont.Style = [fsBold, fsItalic]\r\n"
    "  PlayingBg = clNone\r\n"
    "  PlaylistBg = 15790320\r\n"
    "  SelectionColor = clHighlight\r\n"
    "  QThreshold = 0.000100000000000000\r\n"
    "  NPPanelProp0 = 0.450000000000000000\r\n"
    "  ScheduleMinGroups.Strings = (\r\n"
    "    'news'\r\n"
    "    'Ads'\r\n"
    "    'ads')\r\n"
    "  PlaylistTabs = <\r\n"
    "    item\r\n"
    "      Caption = 'Morning'\r\n"
    "      FileName = 'D:\\Lists\\morning.m3u8'\r\n"
    "      TabType = 2\r\n"
    "      AuxBreak = False\r\n"
    "      Cols = <\r\n"
    "        item\r\n"
    "          Width = 120\r\n"
    "          Pos = 1\r\n"
    "          Visible = True\r\n"
    "        end\r\n"
    "        item\r\n"
    "          Width = 80\r\n"
    "          Pos = 0\r\n"
    "          Visible = False\r\n"
    "        end>\r\n"
    "      Color = clYellow\r\n"
    "    end>\r\n"
    "  Zone2Tabs = <>\r\n"
    "  HotKeysGlobal = <>\r\n"
    "  CartPanelSet = <\r\n"
    "    item\r\n"
    "      CartItems = <\r\n"
    "        item\r\n"
    "          Color = 255\r\n"
    "          FN = 'D:\\Carts\\horn.wav'\r\n"
    "          Title = 'Horn'\r\n"
    "          Len = 2500\r\n"
    "          Loop = True\r\n"
    "        end>\r\n"
    "      Caption = 'Panel 1'\r\n"
    "      Cols = 4\r\n"
    "      Rows = 3\r\n"
    "    end>\r\n"
    "  FileTypes = <\r\n"
    "    item\r\n"
    "      Name = 'Reserve'\r\n"
    "      Id = ''\r\n"
    "      Color = clNone\r\n"
    "      BackColor = clNone\r\n"
    "    end\r\n"
    "    item\r\n"
    "      Name = 'General'\r\n"
    "      Id = ''\r\n"
    "      IsMix = True\r\n"
    "      Mix = 3.5s\r\n"
    "      MixPointThreshold = 0.125000000000000000\r\n"
    "    end\r\n"
    "    item\r\n"
    "      Name = 'Jingle'\r\n"
    "      Id = 'jingle'\r\n"
    "      Color = 4227327\r\n"
    "      SkipFTList.Strings = (\r\n"
    "        'commercial')\r\n"
    "      IdentSearch = 1\r\n"
    "    end>\r\n"
    "  AutoJingles = <\r\n"
    "    item\r\n"
    "      Enabled = False\r\n"
    "      Name = 'Sweeper'\r\n"
    "      Probability = 50\r\n"
    "      CondField = cfGenre\r\n"
    "      CondRule = crContains\r\n"
    "      PosType = ptStartAt\r\n"
    "      PosSpecial = psIntro\r\n"
    "    end>\r\n"
    "  Jingles = <\r\n"
    "    item\r\n"
    "      Value = 'D:\\Jingles\\one.mp3'\r\n"
    "    end>\r\n"
    "  JVol = 40\r\n"
    "end\r\n";

// Property names match without regard to case ("mainfont.Charset"). The #8211 character code joins
// the quoted pieces around it, giving an en dash. Lines ending in "+" are concatenated. The
// unknown property is skipped without failing the read. The set [fsBold, fsItalic] becomes the OR
// of both style bits.
TEST_F(ProfileTest, ReadsAProfileAsTheHostWritesIt) {
  const QString file = Put(QStringLiteral("Profile/Default.prf"), kHostProfile);
  TProfileStd p(Env(96));
  p.Read(file);
  EXPECT_FALSE(p.CutSilence);
  EXPECT_EQ(p.ShortTrackDuration, 30);
  EXPECT_TRUE(p.QOn);
  EXPECT_FALSE(p.btnShuffle);
  EXPECT_TRUE(p.ScheduleShowFilters);
  EXPECT_EQ(p.Volume, 850);
  EXPECT_EQ(p.FormWidth, 1600);
  EXPECT_EQ(p.FormTop, 20);
  EXPECT_EQ(p.MuteLevel, -24);
  EXPECT_EQ(p.ExplorerPath, QStringLiteral("D:\\Music\\"));
  EXPECT_EQ(p.TitleFormat, QStringLiteral("%artist \u2013 %title"));
  EXPECT_EQ(p.CartWallSaveDir(), QStringLiteral("D:\\Carts"));
  EXPECT_EQ(p.UrlHistory, QStringLiteral("http://stream.example.com/one|http://stream.example.com/two|"
                                         "http://stream.example.com/three"));
  EXPECT_EQ(p.MainFont.Name, QStringLiteral("Tahoma"));
  EXPECT_EQ(p.MainFont.Height, -14);
  EXPECT_EQ(p.MainFont.Style, FontStyleBit(fsBold) | FontStyleBit(fsItalic));
  EXPECT_EQ(p.PlaylistBg, 15790320);
  EXPECT_EQ(p.SelectionColor, clHighlight);
  EXPECT_DOUBLE_EQ(p.QThreshold, 0.0001);
  EXPECT_DOUBLE_EQ(p.NPPanelProp0, 0.45);
  // Of 'Ads' and 'ads', the one listed first is kept.
  EXPECT_EQ(p.ScheduleMinGroups.Items(), (QStringList{"Ads", "news"}));  // sorted, case-blind duplicates dropped

  // The file's single tab replaces both constructor tabs. Its fields missing from the file keep
  // the item defaults, such as ScheduleShowGroups, AuxVolume and FontColor.
  ASSERT_EQ(p.PlaylistTabs.Count(), 1);
  const TPlaylistTab& tab = p.PlaylistTabs[0];
  EXPECT_EQ(tab.Caption, QStringLiteral("Morning"));
  EXPECT_EQ(tab.TabType, 2);
  EXPECT_FALSE(tab.AuxBreak);
  EXPECT_TRUE(tab.ScheduleShowGroups);
  EXPECT_EQ(tab.AuxVolume, 1000);
  EXPECT_EQ(tab.Color, clYellow);
  EXPECT_EQ(tab.FontColor, clNone);
  // Column 0 has Pos 1 and column 1 has Pos 0, giving {1, 0}. The widths stay in file order.
  EXPECT_EQ(tab.Cols.GetOrderArray(), (TIntArr{1, 0}));
  EXPECT_EQ(tab.Cols.GetWidthArray(), (TIntArr{120, 80}));
  EXPECT_FALSE(tab.Cols[1].Visible);
  // An empty list in the file keeps what the constructor made.
  EXPECT_EQ(HotKeyValues(p.HotKeysGlobal), QList<int32_t>(18, 0));

  ASSERT_EQ(p.CartPanelSet.Count(), 1);
  ASSERT_EQ(p.CartPanelSet[0].CartItems.Count(), 1);
  const TCartItem& cart = p.CartPanelSet[0].CartItems[0];
  EXPECT_EQ(cart.Title, QStringLiteral("Horn"));
  EXPECT_EQ(cart.Color, 255);
  // Volume and PlaylistVol are missing from the file and keep the item default of 100.
  EXPECT_EQ(cart.Volume, 100);
  EXPECT_EQ(cart.PlaylistVol, 100);
  EXPECT_TRUE(cart.Loop);
  EXPECT_EQ(p.CartPanelSet[0].Rows, 3);

  // The file's three types replace the eleven built-ins, and Read adds no defaults back. Item 2
  // has no MixPointThreshold in the file and keeps the -14 dB default.
  ASSERT_EQ(p.FileTypes.Count(), 3);
  EXPECT_EQ(p.FileTypes[1].Mix, 3.5f);
  EXPECT_DOUBLE_EQ(p.FileTypes[1].MixPointThreshold, 0.125);
  EXPECT_DOUBLE_EQ(p.FileTypes[2].MixPointThreshold, std::pow(10.0, -14.0 / 20.0));
  EXPECT_EQ(p.FileTypes[2].SkipFTList.Items(), QStringList{"commercial"});
  EXPECT_EQ(p.FileTypes[2].IdentSearch, 1);

  ASSERT_EQ(p.AutoJingles.Count(), 1);
  const TAutoJingle& aj = p.AutoJingles[0];
  EXPECT_FALSE(aj.Enabled);
  EXPECT_EQ(aj.Probability, 50);
  EXPECT_EQ(aj.CondField, cfGenre);
  EXPECT_EQ(aj.CondRule, crContains);
  EXPECT_EQ(aj.PosType, ptStartAt);
  EXPECT_EQ(aj.PosSpecial, psIntro);

  // One jingle from the file replaces the constructor's ten. HotKeys is missing from the file and
  // keeps all eighteen defaults.
  ASSERT_EQ(p.Jingles.Count(), 1);
  EXPECT_EQ(p.Jingles[0].Value, QStringLiteral("D:\\Jingles\\one.mp3"));
  EXPECT_EQ(p.JVol, 40);
  EXPECT_EQ(p.HotKeys.Count(), 18);
}

// SetEveryProperty returns the dump lines for the values it set. The first assertion checks they
// all took effect before saving, so any mismatch after loading comes from the save/load path. The
// style part repeats this for TKVStyle through its own file name.
TEST_F(ProfileTest, EveryPropertySurvivesSaveAndLoad) {
  const QString file = Data(QStringLiteral("Profile/all.prf"));
  TProfileStd written(Env(96));
  const QStringList set = SetEveryProperty(written);
  ASSERT_EQ(DumpProperties(written), set);
  SaveComponentToTextFile(written, file);
  TProfileStd read(Env(96));
  LoadComponentFromTextFile(read, file);
  EXPECT_EQ(DumpProperties(read), set);

  const QString styleFile = TKVStyle::GetFN(DataFolder(), QStringLiteral("All"));
  TKVStyle style(96);
  const QStringList styleSet = SetEveryProperty(style);
  SaveComponentToTextFile(style, styleFile);
  TKVStyle styleRead(96);
  LoadComponentFromTextFile(styleRead, styleFile);
  EXPECT_EQ(DumpProperties(styleRead), styleSet);
}

// The lines of b that differ from a, as "path = value" of b.
QStringList Changed(const QStringList& a, const QStringList& b) {
  QStringList out;
  for (qsizetype i = 0; i < b.size(); ++i)
    if (i >= a.size() || a[i] != b[i]) out << b[i];
  return out;
}

// Changed only reports values that differ from the other side, so each block shows exactly which
// properties a copy carries over.
TEST(CollectionItems, CopyRules) {
  TAutoJingle source;
  SetEveryProperty(source);
  {
    TAutoJingle copy;
    // Assign copies every property except two: Name gets " (copy)" appended, and Cooldown is reset
    // to 0.
    copy.Assign(source);
    const QStringList diff = Changed(DumpProperties(source), DumpProperties(copy));
    EXPECT_EQ(diff, (QStringList{QStringLiteral("Name = '%1 (copy)'").arg(source.Name),
                                 QStringLiteral("Cooldown = 0")}));
  }
  {
    TAutoJingle copy;
    const QStringList before = DumpProperties(copy);
    // CopyFilterValues transfers exactly five properties, all named IntroFilter..., and nothing
    // else.
    copy.CopyFilterValues(source);
    const QStringList diff = Changed(before, DumpProperties(copy));
    ASSERT_EQ(diff.size(), 5) << diff.join(u'\n').toStdString();
    for (const QString& line : diff) EXPECT_TRUE(line.startsWith(QStringLiteral("IntroFilter"))) << line.toStdString();
  }
  {
    TPlaylistTab tabSource;
    SetEveryProperty(tabSource);
    TPlaylistTab tab;
    const QStringList before = DumpProperties(tab);
    // Assign on a tab carries over only Caption, FileName and TabType. Every other field keeps the
    // new tab's defaults.
    tab.Assign(tabSource);
    const QStringList diff = Changed(before, DumpProperties(tab));
    EXPECT_EQ(diff, (QStringList{QStringLiteral("Caption = '%1'").arg(tabSource.Caption),
                                 QStringLiteral("FileName = '%1'").arg(tabSource.FileName),
                                 QStringLiteral("TabType = %1").arg(tabSource.TabType)}));
  }
  {
    TCartItem cartSource;
    SetEveryProperty(cartSource);
    TCartItem cart;
    // A cart item's Assign copies every property.
    cart.Assign(cartSource);
    EXPECT_EQ(DumpProperties(cart), DumpProperties(cartSource));
  }
}

TEST(CollectionItems, NewItemsAndArrays) {
  const TPlaylistTab tab;
  EXPECT_EQ(tab.SearchSortDir, 1);
  EXPECT_EQ(tab.AuxOutput, 1);
  EXPECT_EQ(tab.ScheduleSortColumn, -1);
  EXPECT_EQ(tab.LogFileType, -1);
  EXPECT_TRUE(tab.AuxBreak);
  EXPECT_TRUE(tab.ScheduleShowGroups);
  EXPECT_EQ(tab.Color, clNone);
  // A new tab writes nothing but what has no declared default.
  const TAutoJingle aj;
  EXPECT_TRUE(aj.Enabled);
  EXPECT_EQ(aj.Probability, 100);
  EXPECT_EQ(aj.PosType, ptEndAt);
  EXPECT_EQ(aj.PosSpecial, psFadeIn);
  const TCartItem cart;
  EXPECT_EQ(cart.Color, 12639424);
  EXPECT_EQ(cart.Volume, 100);
  EXPECT_EQ(cart.PlaylistVol, 100);
  EXPECT_EQ(TMyColumn().Pos, -1);

  // Insert takes the index first and the value second. [1,3] becomes [1,2,3] and then [0,1,2,3].
  TIntegerArr keys;
  keys.Add(1);
  keys.Add(3);
  keys.Insert(1, 2);
  keys.Insert(0, 0);
  EXPECT_EQ(HotKeyValues(keys), (QList<int32_t>{0, 1, 2, 3}));
  TMyColumns cols;
  EXPECT_TRUE(cols.GetOrderArray().isEmpty());
}

// A style saved at 144 DPI. Each color has a distinct number from 1 to 11, so ApplyStyle's mapping
// of style colors to profile fields can be told apart.
constexpr char kStyle144[] =
    "object TKVStyle\r\n"
    "  PlaylistBg = 1\r\n"
    "  PlaylistSelectionColor = 2\r\n"
    "  PlayingBackground = 3\r\n"
    "  PlayedBackground = 4\r\n"
    "  WindowColor = 5\r\n"
    "  SplitterColor = 6\r\n"
    "  TabsColor = 7\r\n"
    "  TabsActivePlaylistColor = 8\r\n"
    "  ListsColor = 9\r\n"
    "  FrameColor = 10\r\n"
    "  PrevTrackColor = 11\r\n"
    "  MainFont.Height = -18\r\n"
    "  MainFont.Name = 'Style Sans'\r\n"
    "  PlayingFont.Height = -18\r\n"
    "  PlayedFont.Height = -18\r\n"
    "  WindowFont.Height = -18\r\n"
    "  AuxFont.Height = -18\r\n"
    "  CountersFont.Height = -18\r\n"
    "  CartWallFont.Height = -18\r\n"
    "  PrevTrackFont.Height = -18\r\n"
    "  CurTrackFont.Height = -18\r\n"
    "  NextTrackFont.Height = -18\r\n"
    "  TabSize = 40\r\n"
    "  IconSetIdx = 3\r\n"
    "  PlaylistIconSet = 2\r\n"
    "  SecondaryFormScalePercent = 125\r\n"
    "  SavedDPI = 144\r\n"
    "  PlaybackButtonStyle = 'Round'\r\n"
    "  WindowStyle = 'Carbon'\r\n"
    "end\r\n";

// Read takes a style name and opens Style/<name>.kvstyle under the data folder. Seven fonts are
// rescaled from 144 to 96 DPI: -18 × 96/144 = -12. The three track fonts keep -18, and SavedDPI
// ends at the constructor's 96.
TEST_F(ProfileTest, StyleReadRescalesSevenFonts) {
  Put(QStringLiteral("Style/Big.kvstyle"), kStyle144);
  TKVStyle s(96);
  ASSERT_TRUE(s.Read(QStringLiteral("Big")));
  for (const TFontData* f : {&s.MainFont, &s.AuxFont, &s.CountersFont, &s.WindowFont, &s.PlayingFont,
                             &s.PlayedFont, &s.CartWallFont})
    EXPECT_EQ(f->Height, -12);
  for (const TFontData* f : {&s.PrevTrackFont, &s.CurTrackFont, &s.NextTrackFont}) EXPECT_EQ(f->Height, -18);
  EXPECT_EQ(s.SavedDPI, 96);
  EXPECT_EQ(TKVStyle::GetFN(QStringLiteral("/data/"), QStringLiteral("Flat")),
            QStringLiteral("/data/Style/Flat.kvstyle"));

  TKVStyle fresh(96);
  EXPECT_EQ(fresh.PlayingFont.Style, FontStyleBit(fsBold));
  EXPECT_EQ(fresh.CurTrackFont.Height, -13);
  EXPECT_EQ(fresh.MainFont.Color, clBlack);
  EXPECT_EQ(fresh.PlaylistSelectionColor, 16767660);
}

TEST_F(ProfileTest, StyleReadFailsOnAMissingOrDamagedFile) {
  TKVStyle s(96);
  EXPECT_FALSE(s.Read(QStringLiteral("Missing")));
  // "TabSize =" has no value and the file has no closing "end". Read returns false, and TabSize
  // keeps its default of 27.
  Put(QStringLiteral("Style/Bad.kvstyle"), "object TKVStyle\r\n  TabSize = \r\n");
  EXPECT_FALSE(s.Read(QStringLiteral("Bad")));
  EXPECT_EQ(s.TabSize, 27);
  // A lost file comes back from its copy.
  Put(QStringLiteral("Style/Lost.kvstyle.bak"), "object TKVStyle\r\n  TabSize = 33\r\nend\r\n");
  EXPECT_TRUE(s.Read(QStringLiteral("Lost")));
  EXPECT_EQ(s.TabSize, 33);
}

TEST_F(ProfileTest, StyleDeleteRemovesFileAndCopy) {
  const QString file = Put(QStringLiteral("Style/Old.kvstyle"), kStyle144);
  Put(QStringLiteral("Style/Old.kvstyle.bak"), kStyle144);
  const QString other = Put(QStringLiteral("Style/Keep.kvstyle"), kStyle144);
  // Delete takes a style name, not a path. It removes both the file and its ".bak", and leaves
  // other styles alone.
  TKVStyle::Delete(QStringLiteral("Old"));
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".bak")));
  EXPECT_TRUE(QFileInfo::exists(other));
}

// ApplyStyle copies a fixed list of fields. Some of them land under different names:
// PlayingBackground becomes PlayingBg and PlayedBackground becomes PlayedBg. The six listed fonts
// arrive rescaled to the profile's 96 DPI. WindowStyle becomes "Windows" rather than the file's
// 'Carbon'.
TEST_F(ProfileTest, ApplyStyleTakesItsListOnly) {
  Put(QStringLiteral("Style/Big.kvstyle"), kStyle144);
  TProfile p(Env(96));
  const TProfile untouched(Env(96));
  ASSERT_TRUE(p.ApplyStyle(QStringLiteral("Big")));
  EXPECT_EQ(p.MainFont.Name, QStringLiteral("Style Sans"));
  for (const TFontData* f : {&p.MainFont, &p.AuxFont, &p.CountersFont, &p.PlayingFont, &p.PlayedFont,
                             &p.WindowFont})
    EXPECT_EQ(f->Height, -12);
  EXPECT_EQ(p.PlaylistBg, 1);
  EXPECT_EQ(p.PlayingBg, 3);
  EXPECT_EQ(p.PlayedBg, 4);
  EXPECT_EQ(p.WindowColor, 5);
  EXPECT_EQ(p.SplitterColor, 6);
  EXPECT_EQ(p.TabsColor, 7);
  EXPECT_EQ(p.ListsColor, 9);
  EXPECT_EQ(p.FrameColor, 10);
  EXPECT_EQ(p.PlaybackButtonStyle, QStringLiteral("Round"));
  EXPECT_EQ(p.IconSetIdx, 3);
  EXPECT_EQ(p.PlaylistIconSet, 2);
  EXPECT_EQ(p.SavedDPI, 96);
  EXPECT_EQ(p.WindowStyle, QStringLiteral("Windows"));
  // Not in the list.
  EXPECT_EQ(p.SelectionColor, untouched.SelectionColor);
  EXPECT_EQ(p.TabsActivePlaylistColor, untouched.TabsActivePlaylistColor);
  EXPECT_EQ(p.PrevTrackColor, untouched.PrevTrackColor);
  EXPECT_EQ(p.NotesFont, untouched.NotesFont);
  EXPECT_EQ(p.CartWallFont, untouched.CartWallFont);
  EXPECT_EQ(p.CurTrackFont, untouched.CurTrackFont);
  EXPECT_EQ(p.TabSize, untouched.TabSize);
  EXPECT_EQ(p.SecondaryFormScalePercent, untouched.SecondaryFormScalePercent);

  TProfile q(Env(96));
  // A missing style returns false and changes nothing, so WindowStyle stays empty.
  EXPECT_FALSE(q.ApplyStyle(QStringLiteral("Missing")));
  EXPECT_TRUE(q.WindowStyle.isEmpty());
}

// On first run the constructor names the "Flat" style whether or not its file exists. It applies
// the style only when Style/Flat.kvstyle is already present at construction time.
TEST_F(ProfileTest, FirstRunTakesTheFlatStyle) {
  {
    const TProfile p(Env(96, true));
    EXPECT_EQ(p.CurrentStyleName, QStringLiteral("Flat"));
    EXPECT_TRUE(p.WindowStyle.isEmpty());  // no style file: nothing taken
  }
  Put(QStringLiteral("Style/Flat.kvstyle"), kStyle144);
  const TProfile p(Env(96, true));
  EXPECT_EQ(p.CurrentStyleName, QStringLiteral("Flat"));
  EXPECT_EQ(p.WindowStyle, QStringLiteral("Windows"));
  EXPECT_EQ(p.MainFont.Name, QStringLiteral("Style Sans"));
  EXPECT_EQ(p.MainFont.Height, -12);
  const TProfile later(Env(96, false));
  EXPECT_TRUE(later.CurrentStyleName.isEmpty());
}

// The getter creates Data/Presets/Cart on demand and returns it when no folder is stored. Only a
// folder set through SetCartWallSaveDir appears in the saved text.
TEST_F(ProfileTest, CartWallSaveDirFallsBackToTheDataFolder) {
  TProfile p(Env(96));
  const QString folder = Data(QStringLiteral("Presets/Cart"));
  ASSERT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(p.CartWallSaveDir(), folder);
  EXPECT_TRUE(QFileInfo(folder).isDir());
  p.SetCartWallSaveDir(QStringLiteral("/srv/carts"));
  EXPECT_EQ(p.CartWallSaveDir(), QStringLiteral("/srv/carts"));
  // Only a stored folder is written.
  EXPECT_FALSE(ComponentToText(TProfile(Env(96))).contains("CartWallSaveDir"));
  EXPECT_TRUE(ComponentToText(p).contains("CartWallSaveDir = '/srv/carts'"));
}

// The default constructor takes its environment from this global source. At 120 DPI, Sz_Width is
// 440 × 120/96 = 550. Resetting to an empty function restores the 96 DPI default. EXPECT does not
// abort the test, so the reset still runs after a failure.
TEST_F(ProfileTest, TheEnvironmentSourceFeedsNewProfiles) {
  SetProfileEnvironmentSource([] { return Env(120); });
  const TProfile p;
  EXPECT_EQ(p.CurrentDPI(), 120);
  EXPECT_EQ(p.Sz_Width, 550);
  SetProfileEnvironmentSource({});
  EXPECT_EQ(ProfileEnvironment().CurrentDPI, 96);
}

}  // namespace
