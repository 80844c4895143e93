#include "foundation/kv_utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <sys/stat.h>
#include <utime.h>

#include "foundation/com_paths.h"
#include "foundation/hx_utils.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/tpf0_writer.h"

namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}

/// Collects the unit's log lines for one test.
class TLogCapture {
public:
  TLogCapture() {
    Lines().clear();
    SetKvLogSink(&Sink);
  }
  ~TLogCapture() { SetKvLogSink(nullptr); }
  static QStringList& Lines() {
    static QStringList lines;
    return lines;
  }

private:
  static void Sink(const QString& line) { Lines() << line; }
};

/// A data folder of its own, optionally with the host's weather.ini.
class KvDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    FOldData = DataFolder();
    SetDataFolder(FDir.Path());
    QDir().mkpath(FDir.File(QStringLiteral("Temp")));
  }
  void TearDown() override {
    SetDataFolder(FOldData);
    SetPreloadSettingsSource(nullptr);
  }
  QString WriteWeather(const QByteArray& bytes) { return FDir.Write(QStringLiteral("Temp/weather.ini"), bytes); }

  TTestDir FDir;
  QString FOldData;
};

// ---------------------------------------------------------------- commands

TEST(KvCommands, EveryCommandTextAndTheOrderTraps) {
  struct TCase {
    const char* Text;
    int Code;
  };
  const TCase cases[] = {
      // one text per row of the host's table
      {"stop", 1},
      {"next", 2},
      {"profile Morning", 4},
      {"setvol 80", 5},
      {"playrequestedsong", 29},
      {"playlist x.m3u", 44},
      {"play", 6},
      {"set 1 on", 7},
      {"clr 1", 7},
      {"load list.m3u", 8},
      {"poweroff", 9},
      {"reboot", 10},
      {"clearplaylist", 12},
      {"getrandomplaylist /lists", 13},
      {"fadeout", 14},
      {"generate", 16},
      {"pause", 17},
      {"connect", 18},
      {"disconnect", 19},
      {"scheduler off", 20},
      {"run /bin/true", 21},
      {"streamarchive on", 22},
      {"makelibrary x", 23},
      {"adsupdate", 24},
      {"createbackup /b", 25},
      {"download http://x", 26},
      {"setencodersource 1", 27},
      {"silencedetector off", 28},
      {"getfile x", 30},
      {"weather city", 31},
      {"series a", 32},
      {"send x", 33},
      {"setdtmfsource 1", 34},
      {"stopoverlays", 35},
      {"enablegroup g", 36},
      {"disablegroup g", 37},
      {"enablevo", 38},
      {"disablevo", 39},
      {"autointro on", 40},
      {"relaystart 1", 41},
      {"relaystop", 42},
      {"eqpreset rock", 43},
      {"resetplayedstate", 45},
      {"adsremote", 46},
      {"enableevent 3", 47},
      {"disableevent 3", 48},
      {"prev", 49},
      {"runevent 3", 50},
      {"setcasttitle Hi", 51},
      {"dsp on", 52},
      {"songrequestclear", 53},
      {"renderplaylist x", 54},
      // order and form traps
      {"'Stop'", 1},
      {"\"STOP\"", 1},
      {"stop now", 0},             // "stop" is exact
      {"stopoverlays now", 35},    // and "stopoverlays" a prefix
      {"player", 6},               // "play" is a prefix
      {"playlistx", 6},            // "playlist " needs its blank
      {"setvolume", 0},            // neither "setvol " nor "set "
      {"setvol", 0},
      {"pause 10", 0},             // a pause item, not the command
      {"Pause", 17},
      {"pausex", 17},
      {"run", 0},                  // "run " needs its blank
      {"runeventx", 50},
      {"resetplayedstate now", 0}, // exact
      {"adsremote x", 0},          // exact
      {"disconnectall", 19},
      {"nextsong", 2},
      {"'setvol 50\"", 0},         // quotes must match to be stripped
      {"", 0},
      {"/music/song.mp3", 0},
  };
  for (const TCase& c : cases) {
    const QString text = QString::fromUtf8(c.Text);
    EXPECT_EQ(GetCommandType(text), c.Code) << c.Text;
    EXPECT_EQ(IsCommand(text), c.Code > 0) << c.Text;
  }
}

TEST(KvCommands, StripQuotesNeedsTheSameQuoteAtBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"'a b'", "a b"}, {"\"a\"", "a"}, {"''", ""}, {"'", "'"},
      {"'a\"", "'a\""}, {"a'", "a'"},   {"'a'b'", "a'b"}, {"", ""},
  };
  for (const auto& [in, out] : cases) {
    QString s = QString::fromUtf8(in);
    StripQuotes(s);
    EXPECT_EQ(s, QString::fromUtf8(out)) << in;
  }
}

TEST(KvCommands, CommandFiles) {
  EXPECT_TRUE(IsCommandFile(QStringLiteral("/cmd/Start.COMMAND")));
  EXPECT_FALSE(IsCommandFile(QStringLiteral("container=a|b.command")));
  EXPECT_FALSE(IsCommandFile(QStringLiteral("/cmd/start.command.mp3")));
  EXPECT_FALSE(IsCommandFile(QStringLiteral("/cmd.command/start")));
}

// -------------------------------------------------------------- extensions

TEST(KvExtensions, ListsInTheHostsOrder) {
  const QStringList& audio = AudioExtList().Items();
  ASSERT_EQ(audio.size(), 39);
  EXPECT_EQ(audio.front(), u"wav");
  EXPECT_EQ(audio[23], u"mp+");
  EXPECT_EQ(audio.back(), u"ts");
  EXPECT_EQ(audio.count(QStringLiteral("mp3")), 2);
  const QStringList& video = VideoExtList().Items();
  ASSERT_EQ(video.size(), 15);
  EXPECT_EQ(video.front(), u"3gp");
  EXPECT_EQ(video.back(), u"webm");

  const QStringList& playable = PlayableExtList().Items();
  ASSERT_EQ(playable.size(), 55);
  EXPECT_EQ(playable.mid(0, 39), audio);
  EXPECT_EQ(playable.mid(39, 15), video);
  EXPECT_EQ(playable.back(), u"cmd");

  const QString filter = GetPlayableFileFilterText();
  EXPECT_TRUE(filter.startsWith(u"wav/mp3/ogg/wma/")) << filter.toStdString();
  EXPECT_TRUE(filter.contains(u"/ts/3gp/")) << filter.toStdString();
  EXPECT_TRUE(filter.contains(u"webm/cmd|*.wav;*.mp3;*.ogg;")) << filter.toStdString();
  EXPECT_TRUE(filter.endsWith(u";*.webm;*.cmd")) << filter.toStdString();
}

TEST(KvExtensions, PlayableAndVideoFiles) {
  const std::pair<const char*, bool> playable[] = {
      {"/m/a.mp3", true},  {"/m/A.MP3", true},  {"/m/a.Mp+", true}, {"/m/a.cmd", true},
      {"/m/a.webm", true}, {"/m/a.tar.flac", true}, {"a.ts", true},
      {"/m/a", false},     {"/m/a.", false},    {"/m.mp3/a", false}, {"/m/a.mp33", false},
      {"/m/a.txt", false}, {"/m/.mp3x", false},
  };
  for (const auto& [path, expected] : playable)
    EXPECT_EQ(IsPlayableFile(QString::fromUtf8(path)), expected) << path;
  EXPECT_TRUE(IsVideoFile(QStringLiteral("/v/clip.MKV")));
  EXPECT_FALSE(IsVideoFile(QStringLiteral("/v/clip.mp3")));
  EXPECT_TRUE(IsExtInList(QStringLiteral("x.WMV"), AudioExtList()));

  BuildPlayableExtList(false);
  EXPECT_EQ(PlayableExtList().Items().size(), 40);
  EXPECT_FALSE(IsPlayableFile(QStringLiteral("/v/clip.mkv")));
  EXPECT_TRUE(IsPlayableFile(QStringLiteral("/v/clip.mp4")));  // also an audio extension
  EXPECT_TRUE(GetPlayableFileFilterText().endsWith(u";*.ts;*.cmd"));
  BuildPlayableExtList(true);
  EXPECT_TRUE(IsPlayableFile(QStringLiteral("/v/clip.mkv")));
}

TEST(KvExtensions, PlayableFileFilterForListFiles) {
  TTestDir dir;
  for (const char* name : {"b.mp3", "a.FLAC", "notes.txt", "c.mkv", "noext"})
    dir.Write(QString::fromUtf8(name), "x");
  QStringList list;
  ListFiles(dir.Path(), false, PlayableFileFilter, list);
  QStringList names;
  for (const QString& p : list) names << QFileInfo(p).fileName();
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("a.FLAC"), QStringLiteral("b.mp3"), QStringLiteral("c.mkv")}));
}

// ----------------------------------------------------------------- weather

TEST_F(KvDataTest, WeatherFileNames) {
  EXPECT_EQ(GetWeatherFileName(0), FDir.Path() + QStringLiteral("/Temp/weather.txt"));
  EXPECT_EQ(GetWeatherFileName(1), FDir.Path() + QStringLiteral("/Temp/weather-tomorrow.txt"));
  EXPECT_EQ(GetWeatherFileName(2), FDir.Path() + QStringLiteral("/Temp/weather.ini"));
  EXPECT_TRUE(GetWeatherFileName(3).isEmpty());
}

TEST_F(KvDataTest, WeatherMacrosLongestNameFirst) {
  WriteWeather(
      "?wind_speed=5\r\n?wind_speed_tom_km=12\r\n?wind_speed_km=8\r\n?wind_speed_tom=7\r\n"
      "?TEMP=20\r\n?temp_f=68\r\n?temp_tom=18\r\n?temp_tom_f=64\r\n?temp=99\r\n"
      "?weather_text=Sunny = warm\r\n?weather_text_tom=Rain\r\n");
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?wind_speed_tom_km|?wind_speed_km|?wind_speed_tom|?wind_speed"),
                                u'?'),
            QStringLiteral("12|8|7|5"));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?Temp_Tom_F ?temp_tom ?temp_f ?TEMP"), u'?'),
            QStringLiteral("64 18 68 20"));  // names ignore case; the first line of a name wins
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?weather_text_tom/?weather_text"), u'?'),
            QStringLiteral("Rain/Sunny = warm"));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("[?humidity_tom]"), u'?'), QStringLiteral("[]"));  // absent
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("%temp and ?temp"), u'%'), QStringLiteral("20 and ?temp"));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?tempest"), u'?'), QStringLiteral("20est"));
}

TEST_F(KvDataTest, WeatherFileMissingOrUnreadable) {
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("news ?temp"), u'?'), QStringLiteral("news ?temp"));
  ASSERT_TRUE(QDir().mkpath(GetWeatherFileName(2)));  // a folder cannot be read as the file
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("news ?temp"), u'?'), QStringLiteral("error"));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("news %temp"), u'%'), QStringLiteral("news %temp"));
}

TEST_F(KvDataTest, WeatherFileIsReadOncePerVersion) {
  const auto setTime = [](const QString& file, time_t when) {
    struct utimbuf times{when, when};
    return ::utime(QFile::encodeName(file).constData(), &times) == 0;
  };
  const QString file = WriteWeather("?temp=20\r\n");
  ASSERT_TRUE(setTime(file, 1700000000));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?temp"), u'?'), QStringLiteral("20"));
  // Rewritten in place with the same size and time: still the parsed copy,
  // which shows the file is not read on every call.
  WriteWeather("?temp=31\r\n");
  ASSERT_TRUE(setTime(file, 1700000000));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?temp"), u'?'), QStringLiteral("20"));
  // A new time is a new version.
  ASSERT_TRUE(setTime(file, 1700000060));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?temp"), u'?'), QStringLiteral("31"));
  WriteWeather("?temp=-4\r\n?humidity=80\r\n");
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?temp ?humidity"), u'?'), QStringLiteral("-4 80"));
  ASSERT_TRUE(QFile::remove(file));
  EXPECT_EQ(ExpandWeatherMacros(QStringLiteral("?temp"), u'?'), QStringLiteral("?temp"));
}

// -------------------------------------------------------------- file masks

TEST_F(KvDataTest, FileMaskDateMacros) {
  const TDateTime t = At(2024, 3, 5, 14, 7);
  EXPECT_EQ(ExpandFileMask(QStringLiteral("/news/news-?yyyy?mm?dd.mp3"), true, false, t),
            QStringLiteral("/news/news-20240305.mp3"));
  EXPECT_EQ(ExpandFileMask(QStringLiteral("?YY-?Mm-?DD ?HH:?nn"), true, false, t), QStringLiteral("24-03-05 14:07"));

  struct TCase {
    TDateTime When;
    const char* Mask;
    const char* Expected;
  };
  const TCase cases[] = {
      {At(2024, 3, 5, 0, 30), "?hp", "12"},
      {At(2024, 3, 5, 12, 0), "?hp", "12"},
      {At(2024, 3, 5, 13, 5), "?hp/?hh", "1/13"},
      {At(2024, 3, 5, 9, 0), "?hp", "9"},
      {At(2024, 12, 31), "?wk", "01"},  // ISO: the week of 2025-01-01
      {At(2021, 1, 1), "?wk", "53"},
      {At(2024, 3, 5), "?wk", "10"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ExpandFileMask(QString::fromUtf8(c.Mask), false, false, c.When), QString::fromUtf8(c.Expected))
        << c.Mask;

  // 2024-03-05 is a Tuesday; 2024-03-10 a Sunday.
  const bool monday = WeekStartsMonday();
  EXPECT_EQ(ExpandFileMask(QStringLiteral("?dw ?wd"), false, false, t), monday ? u"02 02" : u"03 03");
  EXPECT_EQ(ExpandFileMask(QStringLiteral("?dw"), false, false, At(2024, 3, 10)), monday ? u"07" : u"01");
}

TEST_F(KvDataTest, FileMaskDateOffsets) {
  struct TCase {
    TDateTime When;
    const char* Mask;
    const char* Expected;
  };
  const TCase cases[] = {
      {At(2024, 12, 31, 10), "?+1dnews-?yyyy?mm?dd.mp3", "news-20250101.mp3"},
      {At(2024, 3, 1), "news-?yyyy?mm?dd?-1d.mp3", "news-20240229.mp3"},
      {At(2024, 2, 29), "?+1y?yyyy?mm?dd", "20250228"},   // 12 months, day clamped
      {At(2024, 1, 31), "?+1m?yyyy?mm?dd", "20240229"},
      {At(2024, 1, 31), "?-13m?yyyy?mm?dd", "20221231"},
      {At(2024, 3, 5, 23), "?+2h?dd ?hh", "06 01"},       // h counts hours
      {At(2024, 3, 5, 23, 30), "?+45n?hh:?nn", "00:15"},  // n counts minutes
      {At(2024, 3, 5), "?+1d?+2d?-1m?yyyy?mm?dd", "20240208"},
      {At(2024, 3, 5), "a?+3xb?dd", "ab05"},              // another letter moves nothing
      {At(2024, 3, 5), "a?+db?dd", "a?+db05"},            // no digits: no offset
      {At(2024, 3, 5), "?-?dd", "?-05"},
      {At(2024, 3, 5), "x?+", "x?+"},
      {At(2024, 3, 5), "?dd?+12", "05"},                  // digits to the end: no unit
      {At(2024, 3, 5), "?+99999999999999999999y?yyyy", "2024"},  // out of range: moves nothing
      {At(2024, 3, 5), "?+8000y?yyyy", "2024"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ExpandFileMask(QString::fromUtf8(c.Mask), false, false, c.When), QString::fromUtf8(c.Expected))
        << c.Mask;
}

TEST_F(KvDataTest, FileMaskNoEvalKeepsEverythingLiteral) {
  const TDateTime t = At(2024, 3, 5);
  WriteWeather("?temp=20\r\n");
  EXPECT_EQ(ExpandFileMask(QStringLiteral("/x/?NoEval?yyyy-?temp?+1d.mp3"), true, false, t),
            QStringLiteral("/x/?yyyy-?temp?+1d.mp3"));
  EXPECT_EQ(ExpandFileMask(QStringLiteral("/x/?temp-?yyyy.mp3"), true, false, t), QStringLiteral("/x/20-2024.mp3"));
  // Without the permission ?noeval is just text and the rest expands.
  EXPECT_EQ(ExpandFileMask(QStringLiteral("?noeval?yyyy"), false, false, t), QStringLiteral("?noeval2024"));
}

namespace {
TPreloadSettings PreloadOn() { return {true, 90000}; }
TPreloadSettings PreloadOff() { return {false, 90000}; }
}  // namespace

TEST_F(KvDataTest, FileMaskPreloadShift) {
  const TDateTime t = At(2024, 12, 31, 23, 59);
  const QString mask = QStringLiteral("?yyyy?mm?dd-?hh?nn");
  EXPECT_EQ(ExpandFileMask(mask, false, true, t), QStringLiteral("20241231-2359"));  // no player settings
  SetPreloadSettingsSource(&PreloadOn);
  EXPECT_EQ(ExpandFileMask(mask, false, true, t), QStringLiteral("20250101-0000"));
  EXPECT_EQ(ExpandFileMask(mask, false, false, t), QStringLiteral("20241231-2359"));
  SetPreloadSettingsSource(&PreloadOff);
  EXPECT_EQ(ExpandFileMask(mask, false, true, t), QStringLiteral("20241231-2359"));
}

TEST_F(KvDataTest, FileMaskWithoutTimeUsesNow) {
  const QString before = QString::number(DateTimeToQt(NowWithTimeZone()).date().year());
  const QString got = ExpandFileMask(QStringLiteral("?yyyy"), false, false, 0);
  const QString after = QString::number(DateTimeToQt(NowWithTimeZone()).date().year());
  EXPECT_TRUE(got == before || got == after) << got.toStdString();
}

// ---------------------------------------------------------------------- ?any

class KvAnyTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"news-1000.mp3", "News-0800.mp3", "news-0900.mp3", "news-0930.MP3", "jingle.mp3",
                             ".news-0100.mp3"})
      FDir.Write(QString::fromUtf8(name), "x");
    QDir().mkpath(FDir.File(QStringLiteral("news-0000.mp3")));  // a folder never matches
    FFolder = FDir.Path() + u'/';
  }
  TTestDir FDir;
  QString FFolder;
};

TEST_F(KvAnyTest, FirstMatchByNameIgnoringCase) {
  // Sorted: News-0800, news-0900, news-0930.MP3, news-1000; the pattern is
  // case-sensitive, so "News-0800" does not match "news-".
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("news-?any.mp3")), FFolder + QStringLiteral("news-0900.mp3"));
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("News-?ANY")), FFolder + QStringLiteral("News-0800.mp3"));
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("-1?any")), FFolder + QStringLiteral("news-1000.mp3"));
  // The other characters keep their regular-expression meaning.
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("^n.ws-09[3-9]?any\\.MP3$")),
            FFolder + QStringLiteral("news-0930.MP3"));
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("weather-?any.mp3")), FFolder + QStringLiteral("weather-.mp3"));
  EXPECT_EQ(ResolveAnyFileMask(QStringLiteral("/no/such/folder/x?any")), QStringLiteral("/no/such/folder/x"));
}

TEST_F(KvAnyTest, ExpandFileMaskResolvesAnyAfterTheDate) {
  EXPECT_EQ(ExpandFileMask(FFolder + QStringLiteral("news-?hh?any.mp3"), false, false, At(2024, 3, 5, 9, 15)),
            FFolder + QStringLiteral("news-0900.mp3"));
}

TEST_F(KvAnyTest, BadOrHostilePatternsAreNoMatch) {
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("news-(?any.mp3")), FFolder + QStringLiteral("news-(.mp3"));
  // Exponential backtracking in the first branch before the second one
  // would match: the match limit stops it, and that counts as no match.
  FDir.Write(QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac"), "x");
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("^(?:(a+)+b|a+c)$?any")),
            FFolder + QStringLiteral("^(?:(a+)+b|a+c)$"));
  EXPECT_EQ(ResolveAnyFileMask(FFolder + QStringLiteral("^(?:a+c)$?any")),
            FFolder + QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac"));
}

// ----------------------------------------------------------------- numbers

TEST(KvNumbers, ParseGainDB) {
  const std::pair<QString, double> cases[] = {
      {QStringLiteral("+3.5 dB"), 3.5},     {QStringLiteral("-250dB"), -100},
      {QStringLiteral("250"), 100},         {QStringLiteral(" -6.02 DB "), -6.02},
      {QStringLiteral("+ 1.25db"), 1.25},   {QStringLiteral("10.05 dB"), 10.05},  // digit zero is no terminator
      {QStringLiteral("3,5 dB"), 0},        {QStringLiteral("loud"), 0},
      {QStringLiteral(""), 0},              {QStringLiteral("nan"), 0},
      {QStringLiteral("inf"), 0},           {QStringLiteral("1e3"), 100},
      {QString::fromUtf16(u"-4.5 dB\0\0\0garbage", 17), -4.5},
      {QString::fromUtf16(u"\0-4.5", 5), 0},
  };
  for (const auto& [text, gain] : cases) EXPECT_DOUBLE_EQ(ParseGainDB(text), gain) << text.toStdString();
}

TEST(KvNumbers, ReplayGainPicksTheKindWithFallback) {
  TPlaylistEntry e;
  double gain = 0;
  EXPECT_FALSE(GetReplayGainDB(e, 1, 2.0, gain, -7.0));
  EXPECT_DOUBLE_EQ(gain, -7.0);
  e.ExtW().ReplayGain_A = QStringLiteral("-5 dB");
  EXPECT_TRUE(GetReplayGainDB(e, 1, 2.0, gain, -7.0));
  EXPECT_DOUBLE_EQ(gain, -3.0);  // album gain stands in for the missing track gain
  e.ExtW().ReplayGain_T = QStringLiteral("-1.5 dB");
  EXPECT_TRUE(GetReplayGainDB(e, 1, 0.5, gain, 0));
  EXPECT_DOUBLE_EQ(gain, -1.0);
  EXPECT_TRUE(GetReplayGainDB(e, 2, 0.5, gain, 0));
  EXPECT_DOUBLE_EQ(gain, -4.5);
  e.ExtW().ReplayGain_A.clear();
  EXPECT_TRUE(GetReplayGainDB(e, 2, 0, gain, 0));
  EXPECT_DOUBLE_EQ(gain, -1.5);
}

TEST(KvNumbers, NormalizeBPMText) {
  const std::pair<const char*, const char*> cases[] = {
      {"127,6", "128"}, {"0", ""},       {"0,4", ""},    {"120.5", "120"}, {"121.5", "122"},
      {" 98 ", "98"},   {"tempo", ""},   {"", ""},       {"1e2", "100"},   {"-3", "-3"},
      {"128", "128"},   {"12,5,1", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeBPMText(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(KvNumbers, SecondsToMsAndMixPoint) {
  EXPECT_EQ(SecondsToMs(1.5f), 1500);
  EXPECT_EQ(SecondsToMs(-2.25f), -2250);
  EXPECT_EQ(SecondsToMs(3600.0f), 3600000);
  EXPECT_EQ(SecondsToMs(0.0025f), 2);  // 2.4999999 ms (the float lies below 2.5)

  struct TCase {
    int32_t Mix, Minimum, Length, CueOut, Expected;
  };
  const TCase cases[] = {
      {5000, 0, 200000, 180000, 25000}, {5000, 0, 200000, 0, 5000},      {5000, 30000, 200000, 180000, 30000},
      {5000, 0, 200000, 200000, 5000},  {5000, 0, 200000, 250000, 5000}, {5000, 0, 200000, -1, 5000},
      {-1, 0, 200000, 0, 0},            {INT32_MAX, 0, INT32_MAX, 1, INT32_MAX},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CalcMixPoint(c.Mix, c.Minimum, c.Length, c.CueOut), c.Expected)
        << c.Mix << " " << c.Minimum << " " << c.Length << " " << c.CueOut;
}

// ------------------------------------------------------------ voice inserts

TEST(KvVoiceInserts, ParseFieldsAndDefaults) {
  struct TCase {
    const char* Text;
    bool Ok;
    const char* Path;
    int Position, Probability;
    double Level;
    bool Expiration;
    double Expires;  // -1: the Init value (now)
  };
  const TCase cases[] = {
      {"a|1000|50", true, "a", 1000, 50, 0, false, -1},
      {"a|x|", true, "a", 0, 100, 0, false, -1},
      {"/vi|1|75|-3.5", true, "/vi", 1, 75, -3.5, false, -1},
      {"/vi|1|75|-3.5|1", true, "/vi", 1, 75, -3.5, false, -1},  // five fields: no expiration yet
      {"/vi|1|75|-3.5|1|45000.5", true, "/vi", 1, 75, -3.5, true, 45000.5},
      {"/vi|1|75|loud|yes|soon", true, "/vi", 1, 75, 0, false, 0},
      {"a|1000", false, "", 0, 0, 0, false, 0},
  };
  for (const TCase& c : cases) {
    TVIParams p;
    p.Probability = 7;  // tells "unchanged" apart from Init
    const TDateTime before = NowDateTime();
    EXPECT_EQ(ParseVIParams(QString::fromUtf8(c.Text), p), c.Ok) << c.Text;
    if (!c.Ok) {
      EXPECT_EQ(p.Probability, 7) << c.Text;
      continue;
    }
    EXPECT_EQ(p.Path, QString::fromUtf8(c.Path)) << c.Text;
    EXPECT_EQ(p.Position, c.Position) << c.Text;
    EXPECT_EQ(p.Probability, c.Probability) << c.Text;
    EXPECT_DOUBLE_EQ(p.Level, c.Level) << c.Text;
    EXPECT_EQ(p.Expiration, c.Expiration) << c.Text;
    if (c.Expires < 0) EXPECT_NEAR(p.Expires, before, 1.0 / 86400) << c.Text;
    else EXPECT_DOUBLE_EQ(p.Expires, c.Expires) << c.Text;
  }
}

TEST(KvVoiceInserts, FormatRoundTrip) {
  TVIParams p;
  p.Path = QStringLiteral("/vi/morning");
  p.Position = 1;
  p.Probability = 75;
  p.Level = -2.5;
  p.Expiration = true;
  p.Expires = 45678.12345678;
  const QString text = FormatVIParams(p);
  EXPECT_EQ(text, QStringLiteral("/vi/morning|1|75|-2.5|1|45678.12345678"));
  TVIParams back;
  ASSERT_TRUE(ParseVIParams(text, back));
  EXPECT_EQ(back, p);

  p.Level = 3.04;
  p.Expiration = false;
  p.Expires = 0;
  EXPECT_EQ(FormatVIParams(p), QStringLiteral("/vi/morning|1|75|3.0|0|0.00000000"));
}

// ------------------------------------------------------------- other texts

TEST(KvTexts, AppendTimeAgoAgainstAGivenNow) {
  const TDateTime now = At(2024, 3, 10, 12, 0);
  const QString text = QStringLiteral(
      "2024-03-07 11:00:00\r\n2024-03-08 12:00:01\r\n2024-03-10 10:00:00\r\n2024-03-10 10:30:00\r\n"
      "2024-03-10 11:59:59\r\n2024-03-10 13:00:00\r\nnot a date\r\n\r\n2024-03-01\r\n");
  EXPECT_EQ(AppendTimeAgo(text, QStringLiteral("days"), QStringLiteral("hours"), QStringLiteral("min"), now),
            QStringLiteral("2024-03-07 11:00:00 (3 days)\n"
                           "2024-03-08 12:00:01 (47 hours)\n"
                           "2024-03-10 10:00:00 (2 hours)\n"
                           "2024-03-10 10:30:00 (90 min)\n"
                           "2024-03-10 11:59:59 (0 min)\n"
                           "2024-03-10 13:00:00\n"
                           "not a date\n"
                           "\n"
                           "2024-03-01 (9 days)"));
  EXPECT_EQ(AppendTimeAgo(QString(), QStringLiteral("d"), QStringLiteral("h"), QStringLiteral("m"), now), QString());
  const QString fiveDaysAgo = DateTimeToStoredString(NowWithTimeZone() - 5.5);
  EXPECT_EQ(AppendTimeAgo(fiveDaysAgo, QStringLiteral("d"), QStringLiteral("h"), QStringLiteral("m")),
            fiveDaysAgo + QStringLiteral(" (5 d)"));
}

TEST(KvTexts, TrimAtNullShowNameAndMaskedCredentials) {
  EXPECT_EQ(TrimAtNull(QString::fromUtf16(u"  Title\0junk", 12)), QStringLiteral("Title"));
  EXPECT_EQ(TrimAtNull(QStringLiteral("\t Title 10 \r\n")), QStringLiteral("Title 10"));
  EXPECT_EQ(TrimAtNull(QString::fromUtf16(u"\0Title", 6)), QString());
  EXPECT_TRUE(GetShowName().isEmpty());

  const std::pair<const char*, const char*> urls[] = {
      {"http://user:secret@radio.example:8000/live", "http://***@radio.example:8000/live"},
      {"https://u:p@ss@host/x podcast", "https://***@host/x podcast"},
      {"a http://h/x?u=a@b and mms://me@h2", "a http://h/x?u=a@b and mms://***@h2"},
      {"/music/a@b.mp3", "/music/a@b.mp3"},
      {"ftp://host/a", "ftp://host/a"},
  };
  for (const auto& [in, out] : urls) EXPECT_EQ(MaskUrlCredentials(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// ---------------------------------------------------------- playlist state

/// The host's state stream of two items: one with every property (Level as
/// the 80-bit float the host writes), one with none.
QByteArray StateFixture() {
  TTpf0Writer w;
  w.Signature().Object(QStringLiteral("TPlaylistState")).Name(QStringLiteral("C")).CollectionBegin();
  w.Item()
      .Name(QStringLiteral("Played")).True()
      .Name(QStringLiteral("Scheduled")).False()
      .Name(QStringLiteral("CueIn")).Int16(1200)
      .Name(QStringLiteral("FadeIn")).Int8(-1)
      .Name(QStringLiteral("FadeOut")).Int32(176000)
      .Name(QStringLiteral("CueOut")).Int32(180500)
      .Name(QStringLiteral("Mix")).Int32(175250)
      .Name(QStringLiteral("Level")).Extended(-3.25)
      .End();
  w.Item().End();
  w.Item().Name(QStringLiteral("Scheduled")).True().Name(QStringLiteral("Level")).Double(1.5).End();
  w.End();          // the collection
  w.End().End();    // the properties, the children
  return w.Data();
}

TEST(KvPlaylistState, ReadsTheHostsBinaryForm) {
  TPlaylistState s;
  QString error;
  ASSERT_TRUE(s.LoadFromBytes(StateFixture(), &error)) << error.toStdString();
  ASSERT_EQ(s.FC.Count(), 3);
  const TPlaylistStateItem& a = s.FC[0];
  EXPECT_TRUE(a.FPlayed);
  EXPECT_FALSE(a.FScheduled);
  EXPECT_EQ(a.FCueIn, 1200);
  EXPECT_EQ(a.FFadeIn, -1);
  EXPECT_EQ(a.FFadeOut, 176000);
  EXPECT_EQ(a.FCueOut, 180500);
  EXPECT_EQ(a.FMix, 175250);
  EXPECT_DOUBLE_EQ(a.FLevel, -3.25);
  const TPlaylistStateItem& b = s.FC[1];
  EXPECT_FALSE(b.FPlayed);
  EXPECT_EQ(b.FCueIn, -1);
  EXPECT_EQ(b.FFadeIn, -1);
  EXPECT_EQ(b.FFadeOut, -1);
  EXPECT_EQ(b.FCueOut, -1);
  EXPECT_EQ(b.FMix, -1);
  EXPECT_DOUBLE_EQ(b.FLevel, 0);
  EXPECT_TRUE(s.FC[2].FScheduled);
  EXPECT_DOUBLE_EQ(s.FC[2].FLevel, 1.5);

  TTestDir dir;
  TLogCapture log;
  TPlaylistState fromFile;
  EXPECT_TRUE(fromFile.LoadFromFile(dir.Write(QStringLiteral("list.m3u.state"), StateFixture())));
  EXPECT_EQ(fromFile.FC.Count(), 3);
  EXPECT_FALSE(fromFile.LoadFromFile(dir.File(QStringLiteral("missing.state"))));
  EXPECT_TRUE(TLogCapture::Lines().isEmpty()) << TLogCapture::Lines().join(u'\n').toStdString();
}

TEST(KvPlaylistState, DamagedOrForeignStreamsAreIgnored) {
  const QByteArray good = StateFixture();
  QByteArray hugeString = TTpf0Writer().Signature().Object(QStringLiteral("TPlaylistState")).Data();
  hugeString += TTpf0Writer().Name(QStringLiteral("C")).Byte(12).Little(0xFFFFFFF0u, 4).Raw("abc").Data();
  TTpf0Writer foreign;
  foreign.Signature().Object(QStringLiteral("TPlayerIni")).Name(QStringLiteral("C")).CollectionBegin().Item().End();
  foreign.End().End().End();
  TTpf0Writer many;
  many.Signature().Object(QStringLiteral("TPlaylistState")).Name(QStringLiteral("C")).CollectionBegin();
  for (int i = 0; i <= TPlaylistState::kMaxItems; ++i) many.Item().End();
  many.End().End().End();

  const std::pair<const char*, QByteArray> cases[] = {
      {"truncated", good.left(good.size() - 7)},
      {"no signature", good.mid(4)},
      {"length past the end", hugeString},
      {"another class", foreign.Data()},
      {"too many items", many.Data()},
      {"too large", good + QByteArray(TPlaylistState::kMaxFileSize, '\0')},
      {"empty", QByteArray()},
  };
  for (const auto& [name, bytes] : cases) {
    TPlaylistState s;
    ASSERT_TRUE(s.LoadFromBytes(good));
    QString error;
    EXPECT_FALSE(s.LoadFromBytes(bytes, &error)) << name;
    EXPECT_EQ(s.FC.Count(), 0) << name;
    EXPECT_FALSE(error.isEmpty()) << name;
  }
}

TEST(KvPlaylistState, AnIgnoredFileLeavesOneLogLineWithoutCredentials) {
  TTestDir dir;
  // A state file whose path carries a stream URL, as one beside a stream
  // playlist would.
  QDir().mkpath(dir.File(QStringLiteral("http:/dj:hunter2@radio.example")));
  const QString file = dir.File(QStringLiteral("http://dj:hunter2@radio.example/list.state"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(StateFixture().left(20));
  }
  TLogCapture log;
  TPlaylistState s;
  EXPECT_FALSE(s.LoadFromFile(file));
  EXPECT_EQ(s.FC.Count(), 0);
  ASSERT_EQ(TLogCapture::Lines().size(), 1);
  const QString line = TLogCapture::Lines().front();
  EXPECT_TRUE(line.contains(u"http://***@radio.example/list.state")) << line.toStdString();
  EXPECT_FALSE(line.contains(u"hunter2")) << line.toStdString();
}

}  // namespace
