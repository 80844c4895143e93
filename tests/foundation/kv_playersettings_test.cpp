/*
 * Checks the player and broadcast settings classes against the host's text format. Property tables
 * are counted per class, and every property is set, saved and read back. A fresh object's written
 * text is matched line by line against expected defaults, and hand-written host files cover
 * escapes, joined strings, string lists, sets, collections and an unknown property. Further tests
 * cover the outcome of reading missing, unreadable, truncated and empty files, the output server
 * kinds, seeded random identifiers, encoder status and the process-wide broadcast lock. Tests that
 * compare drawn values reseed with SeedPlayerSettingsRandom first, so the draws repeat from run to
 * run.
 */
#include "foundation/kv_playersettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/settings_walk.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace kv_playersettings_test {

namespace {

// Gives the number of properties a class lists beyond its base, as the difference of the two table
// sizes. For example, TPlayerSettings minus TBroadcastSettings is expected to be 227.
int OwnProps(const TClassInfo& info, const TClassInfo& base) {
  return static_cast<int>(info.Props().size() - base.Props().size());
}

// Pins how many properties each class adds. A property dropped from or added to a table fails here
// before any round trip. TPlayerIni adds none over TPlayerSettings, and the collection items are
// measured against TCollectionItem.
TEST(PlayerSettings, TablesHoldEveryPersistedProperty) {
  EXPECT_EQ(OwnProps(TBroadcastSettings::StaticClassInfo(), TSettingsComponent::StaticClassInfo()), 19);
  EXPECT_EQ(OwnProps(TPlayerSettings::StaticClassInfo(), TBroadcastSettings::StaticClassInfo()), 227);
  EXPECT_EQ(OwnProps(TPlayerIni::StaticClassInfo(), TPlayerSettings::StaticClassInfo()), 0);
  EXPECT_EQ(OwnProps(TBroadcastOutput::StaticClassInfo(), TCollectionItem::StaticClassInfo()), 30);
  EXPECT_EQ(OwnProps(TCustomEncoder::StaticClassInfo(), TCollectionItem::StaticClassInfo()), 3);
  EXPECT_EQ(OwnProps(THTTPRequest::StaticClassInfo(), TCollectionItem::StaticClassInfo()), 8);
  EXPECT_EQ(OwnProps(TRemoteUser::StaticClassInfo(), TCollectionItem::StaticClassInfo()), 3);
  EXPECT_EQ(OwnProps(TDSPItemC::StaticClassInfo(), TCollectionItem::StaticClassInfo()), 8);
}

// Every descriptor at once: a wrong field, kind or name would lose a value
// here, and two properties on one field would show in the first comparison.
TEST(PlayerSettings, EveryPropertySurvivesSaveAndRead) {
  TTestDir dir;
  const QString file = dir.File(QStringLiteral("player.ini"));
  TPlayerIni written;
  // SetEveryProperty returns the lines it expects DumpProperties to produce. The ASSERT checks
  // that setter and dumper agree before any file is involved, so a later mismatch points at saving
  // or reading.
  const QStringList set = SetEveryProperty(written);
  ASSERT_EQ(DumpProperties(written), set);
  SaveComponentToTextFile(written, file);

  TPlayerIni read;
  read.Read(file);
  // Read reports its outcome through ReadSuccessful, as the other tests show. It is checked first
  // so that a failed read shows as such rather than as a property diff.
  EXPECT_TRUE(read.ReadSuccessful);
  EXPECT_EQ(DumpProperties(read), set);
}

TEST(PlayerSettings, FreshObjectWritesTheHostDefaults) {
  // ComponentToText of a default-constructed object gives the text it would be saved as. Each
  // expected line carries its indent and its CRLF ending, so the value has to match exactly up to
  // the end of the line. Doubles appear with eighteen decimals and enumerations by their
  // identifiers.
  const QByteArray text = ComponentToText(TPlayerIni());
  const char* present[] = {
      "  sStreamTitle = 'Kestrova Stream'\r\n",
      "  sStreamGenre = 'Other'\r\n",
      "  ReconnectImmediatelyFirstTime = True\r\n",
      "  InternalServerBufferSizeMs = 2000\r\n",
      "  StatsCheckInterval = 10000\r\n",
      "  EncLame = '--cbr --flush -h'\r\n",
      "  EncAacp = '--he'\r\n",
      "  NetBuffer = 5000\r\n",
      "  NetReadTimeout = 10000\r\n",
      "  StreamRestartAttempts = 2\r\n",
      "  StreamRestartTimeoutMS = 2500\r\n",
      "  StreamStallTimeout = 10000\r\n",
      "  PreloadTime = 5000\r\n",
      "  MusicAttForVT = -4\r\n",
      "  MusicAttForVTFade = 600\r\n",
      "  MusicAttForVTFadeIn = 600\r\n",
      "  MusicAttForAutoIntro = -6\r\n",
      "  MusicAttForAutoIntoFade = 600\r\n",
      "  AutoIntroFadeIn = 150\r\n",
      "  AutoIntroFadeOut = 200\r\n",
      "  VTBedLevel = -10\r\n",
      "  VTBedFadeIn = 1000\r\n",
      "  VTBedFadeOut = 1000\r\n",
      "  ReplayGainType = 1\r\n",
      "  ReplayGainPreampRG = 6\r\n",
      "  CountStartTimeFor = 450\r\n",
      "  PauseFadeOut = 150\r\n",
      "  ResampleQuality = 2\r\n",
      "  ReportAPITimeout = 30\r\n",
      "  SearchDelay = 300\r\n",
      "  SearchMaxResults = 1000\r\n",
      "  IntroCountdownFont = 22\r\n",
      "  RelayMaxWaitSong = 180000\r\n",
      "  RelayPlaylistFadeout = 1000\r\n",
      "  RelayPlaylistFadeIn = 1000\r\n",
      "  RelayFadeIn = 400\r\n",
      "  RelayFadeOut = 400\r\n",
      "  RelaySilenceDuration = 5000\r\n",
      "  TrackListSelectTimeout = 3000\r\n",
      "  SwDoNotRepeatTrackTime = 360\r\n",
      "  BroadcastTitleUpdatePeriod = 30\r\n",
      "  iExportFormat = 2\r\n",
      "  iFTPPort = 21\r\n",
      "  SASampleRate = 44100\r\n",
      "  SASplitInterval = 60\r\n",
      "  GenerationTimeout = 1800\r\n",
      "  LPFCutOffFreq = 15000\r\n",
      "  DTMFPeriod = 5\r\n",
      "  DTMFPeriodAfter = 5\r\n",
      "  RemotePort = 9000\r\n",
      "  EmailPort = 25\r\n",
      "  VOFadeIn = 400\r\n",
      "  VOMix = 500\r\n",
      "  VOFadeOut = 300\r\n",
      "  VOExcludeShort = 50000\r\n",
      "  VOExcludeLong = 1200000\r\n",
      "  MaxHookDuration = 21000\r\n",
      "  TeaserMaxFindTrackAttempts = 120\r\n",
      "  SweeperDelta = 30000\r\n",
      "  WeatherDataSource = 1\r\n",
      "  WeatherValidPeriod = 12\r\n",
      "  Preload = True\r\n",
      "  VOExFileTypes = True\r\n",
      "  ArtworkExport = True\r\n",
      "  SmoothSeek = True\r\n",
      "  AskOnExit = True\r\n",
      "  StoreScheduledTracks = True\r\n",
      "  EventDirFromFilename = True\r\n",
      "  ProcessJingles = True\r\n",
      "  ProcessOverlayEvents = True\r\n",
      "  NotifyFilterEncoderErrors = True\r\n",
      "  AdditionalZoneOnTaskbar = True\r\n",
      "  BroadcastOffConfirm = True\r\n",
      "  KeepBroadcastStateOnRestart = True\r\n",
      "  MarkPlayedFiles = True\r\n",
      "  ShowIntroCountdown = True\r\n",
      "  DragNDropSort = True\r\n",
      "  GetFileDeleteToRecycleBin = True\r\n",
      "  OpenPlaylistChangeTabFilename = True\r\n",
      "  TrackListSelectTrackOnTrackInfo = True\r\n",
      "  SwDoNotRepeatTrack = True\r\n",
      "  MakeReport = True\r\n",
      "  bEnableExport = True\r\n",
      "  StoreTrackInfoInReport = True\r\n",
      "  bShowVideoWindow = True\r\n",
      "  bFTPPasv = True\r\n",
      "  SAKeepState = True\r\n",
      "  SASplitOn = True\r\n",
      "  SACreateCue = True\r\n",
      "  SACueFileUseCastTitle = True\r\n",
      "  StrStreamHideURL = 'Network Stream'\r\n",
      "  StrHourMarker = 'Hour Marker'\r\n",
      "  VoiceTracksFolder = '\\VoiceTracks\\'\r\n",
      "  TimeZoneS = '0'\r\n",
      "  RelayTitleFormat = '%relaytitle'\r\n",
      "  BroadcastTitleFormat = '%artist - %title'\r\n",
      "  sReportFolder = '\\Report\\'\r\n",
      "  XMLExportFileName = '\\nowplaying.txt'\r\n",
      "  ArtworkExportFileName = '\\artwork.jpg'\r\n",
      "  ArtworkExportFileNameNext = '\\artwork_next.jpg'\r\n",
      "  ArtworkExportFileNameRecent = '\\Temp\\artwork_recent_%N.jpg'\r\n",
      "  SAEncoderCmdLine = 'lame.exe -r -x -s %SR -b 160 -a -m s - ::s'\r\n",
      "  HTTPRequestUserAgent = 'Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)'\r\n",
      "  EmailSubject = 'Notification'\r\n",
      "  StrTimeAnnouncement = '(Time Announcement)'\r\n",
      "  StrPlaylist = '(Playlist)'\r\n",
      "  StrTrackList = '(TrackList)'\r\n",
      "  StrNowPlayingEmpty = ''\r\n",  // declared without a default
      "  StrTeaser = '(Teaser)'\r\n",
      "  Threshold = 0.017782794100000000\r\n",
      "  ThresholdEnd = 0.007079457843800000\r\n",
      "  MicPrebuffer = 0.090000000000000000\r\n",
      "  RelaySilenceThreshold = -65.000000000000000000\r\n",
      "  DTMFThreshold = 0.050000000000000000\r\n",
      "  CrossfadeCurve = csParabolaDown\r\n",
      "  NowPlayingVis = visSpectrum\r\n",
      "  VisSource = vsAudioMix\r\n",
      "  EmailService = esNRV\r\n",
      "  ArtistSeparator.Strings = (\r\n    'ft'\r\n    'ft.'\r\n    'feat'\r\n    'feat.'\r\n"
      "    'vs'\r\n    'vs.'\r\n    '&'\r\n    'and'\r\n    'with'\r\n    ',')\r\n",
      "  DSPList = <\r\n    item\r\n      T = dspIntegrated\r\n      DispName = 'Equalizer'\r\n"
      "      PluginType = ptDSP\r\n      State = psOff\r\n      IntDSPKind = dspEqualizer\r\n"
      "    end\r\n    item\r\n      T = dspIntegrated\r\n      DispName = 'Compressor'\r\n"
      "      PluginType = ptDSP\r\n      State = psOff\r\n      IntDSPKind = dspCompressor\r\n"
      "    end>\r\n",
      "  BOutputs = <>\r\n",
      "  MicDSPList = <>\r\n",
  };
  // Every line is searched for, so one run reports each missing default rather than stopping at
  // the first.
  for (const char* line : present)
    EXPECT_TRUE(text.contains(line)) << "missing: " << line;
  // Declared defaults keep these out while they hold them.
  for (const char* name : {"ArtworkSize", "UseEdgeBrowser", "AutostartCommands"})
    EXPECT_FALSE(text.contains(QByteArray("  ") + name + " = ")) << name;

  // These values are checked on the object because the text cannot show them. The first two are
  // left out as declared defaults, and only a prefix or suffix of the last two is fixed.
  const TPlayerIni p;
  EXPECT_EQ(p.ArtworkSize, 350);
  EXPECT_TRUE(p.UseEdgeBrowser);
  EXPECT_EQ(p.sStreamUrl.left(8), QStringLiteral("https://"));
  EXPECT_TRUE(p.SAPath.endsWith(QStringLiteral("Stream Archive/%y%m%d_%t")));
}

// Items added to a collection start from their own constructor's values, not from anything in the
// owning settings object.
TEST(PlayerSettings, ItemDefaults) {
  TPlayerIni p;
  TBroadcastOutput& out = p.BOutputs.Add();
  EXPECT_EQ(out.iBitrate, 128);
  EXPECT_EQ(out.iSampleRate, 44100);
  EXPECT_EQ(out.iChannels, 2);
  EXPECT_EQ(out.ReconnectMS, 5000);
  EXPECT_EQ(out.LastSampleMinute, -1);
  // Size is the capacity of 60 slots, and Count is the number of entries filled, which is zero on
  // a fresh output.
  EXPECT_EQ(out.ListenerHistory.Size(), 60);
  EXPECT_EQ(out.ListenerHistory.Count(), 0);

  // Adding one request and writing the whole object shows which of the item's starting values are
  // saved.
  THTTPRequest& req = p.HTTPReq.Add();
  const QByteArray text = ComponentToText(p);
  // Enabled declares True, NotifyPlayback only starts True: one is written.
  EXPECT_TRUE(text.contains("      RequestType = 'GET'\r\n"));
  EXPECT_TRUE(text.contains("      NotifyPlayback = True\r\n"));
  EXPECT_FALSE(text.contains("Enabled = True"));
  // Once Enabled differs from its declared default, it is written, as False at the item's
  // six-space indent.
  req.Enabled = false;
  EXPECT_TRUE(ComponentToText(p).contains("      Enabled = False\r\n"));
}

TEST(PlayerSettings, DataFolderRootsTheStreamArchivePath) {
  // The folder argument is joined to "Stream Archive/%y%m%d_%t" with exactly one separator.
  // "/srv/kv" and "/srv/kv/" both give "/srv/kv/Stream Archive/%y%m%d_%t".
  EXPECT_EQ(TPlayerIni(QStringLiteral("/srv/kv")).SAPath, QStringLiteral("/srv/kv/Stream Archive/%y%m%d_%t"));
  EXPECT_EQ(TPlayerIni(QStringLiteral("/srv/kv/")).SAPath, QStringLiteral("/srv/kv/Stream Archive/%y%m%d_%t"));
}

// A hand-written file in the host's own form: escapes, joined strings,
// string lists, sets, enumerations, collections and an unknown property.
constexpr char kHostPlayerIni[] =
    "object TPlayerIni\r\n"
    "  bEnableBroadcast = True\r\n"
    "  sStreamTitle = 'Radio '#228'hm'\r\n"
    "  BOutputs = <\r\n"
    "    item\r\n"
    "      bEnabled = True\r\n"
    "      iBitrate = 320\r\n"
    "      sServer = '[HLS]'\r\n"
    "      sDisplayName = 'Main'\r\n"
    "      EncoderID = 'QWER'\r\n"
    "    end\r\n"
    "    item\r\n"
    "      sServer = 'WMA:8080'\r\n"
    "    end>\r\n"
    "  CustomEncoders = <>\r\n"
    "  NetBuffer = 8000\r\n"
    "  ArtworkSize = 500\r\n"
    "  UID = 4242\r\n"
    "  TrackListSelectTimeout = 45000\r\n"
    "  NoLongerKnownOption = 12\r\n"
    "  UseEdgeBrowser = False\r\n"
    "  VoiceTracksFolder = '\\VT\\'\r\n"
    "  StrTeaser = \r\n"
    "    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +\r\n"
    "    'bbbbbb'\r\n"
    "  Threshold = 0.025000000000000000\r\n"
    "  CrossfadeCurve = csLine\r\n"
    "  NowPlayingVis = visWave\r\n"
    "  EmailService = esSMTP\r\n"
    "  AutostartCommands.Strings = (\r\n"
    "    'play'\r\n"
    "    'it'#39's')\r\n"
    "  ArtistSeparator.Strings = (\r\n"
    "    'feat.')\r\n"
    "  HTTPReq = <\r\n"
    "    item\r\n"
    "      Name = 'Hook'\r\n"
    "      URL = 'http://127.0.0.1/now'\r\n"
    "      Enabled = False\r\n"
    "      NotifyPlayback = False\r\n"
    "      NotifyErrors = True\r\n"
    "    end>\r\n"
    "  DSPList = <\r\n"
    "    item\r\n"
    "      T = dspIntegrated\r\n"
    "      Params.Strings = (\r\n"
    "        '-3.5'\r\n"
    "        '-20'\r\n"
    "        '4'\r\n"
    "        '10'\r\n"
    "        '200')\r\n"
    "      DispName = 'Compressor'\r\n"
    "      State = psActive\r\n"
    "      IntDSPKind = dspCompressor\r\n"
    "    end>\r\n"
    "  MicDSPList = <>\r\n"
    "  RemoteUsers = <\r\n"
    "    item\r\n"
    "      Username = 'desk'\r\n"
    "      Permissions = [upPlaylist, upPlaybackInfo]\r\n"
    "    end>\r\n"
    "end\r\n";

TEST(PlayerSettings, ReadsAHostFile) {
  TTestDir dir;
  TPlayerIni p;
  // dir.Write returns the path it wrote, so Read takes the new file at once.
  p.Read(dir.Write(QStringLiteral("player.ini"), kHostPlayerIni));
  // The error text is printed on failure, since every check below would fail with it.
  ASSERT_TRUE(p.ReadSuccessful) << p.ReadErrorText.toStdString();

  EXPECT_TRUE(p.bEnableBroadcast);
  EXPECT_EQ(p.sStreamTitle, QStringLiteral("Radio \u00e4hm"));
  ASSERT_EQ(p.BOutputs.Count(), 2);
  EXPECT_EQ(p.BOutputs[0].iBitrate, 320);
  EXPECT_EQ(p.BOutputs[0].EncoderID, QStringLiteral("QWER"));
  // The "[HLS]" and "WMA:8080" prefixes pick the output kinds, as the ServerKinds table spells
  // out.
  EXPECT_TRUE(p.BOutputs[0].IsHLS());
  EXPECT_TRUE(p.BOutputs[1].IsWMA());
  EXPECT_EQ(p.BOutputs[1].iBitrate, 128);  // absent: the item's default
  EXPECT_EQ(p.BOutputs[1].EncoderID.size(), 4);  // drawn, not in the file
  EXPECT_EQ(p.NetBuffer, 8000);
  EXPECT_EQ(p.NetReadTimeout, 10000);  // absent: the constructor's
  EXPECT_EQ(p.ArtworkSize, 500);
  // The UID from the file replaces the one the constructor draws.
  EXPECT_EQ(p.UID, 4242);
  // The stored 45000 reads back as 30000 because the accessor caps the value (see the clamping
  // table below).
  EXPECT_EQ(p.TrackListSelectTimeout(), 30000);
  EXPECT_FALSE(p.UseEdgeBrowser);
  EXPECT_EQ(p.VoiceTracksFolder, QStringLiteral("\\VT\\"));
  // A value continued on the next line with "+" is joined, giving 64 a's and then 6 b's, 70
  // characters in all.
  EXPECT_EQ(p.StrTeaser, QString(64, u'a') + QString(6, u'b'));
  EXPECT_DOUBLE_EQ(p.Threshold, 0.025);
  EXPECT_EQ(p.CrossfadeCurve, csLine);
  EXPECT_EQ(p.NowPlayingVis, visWave);
  EXPECT_EQ(p.EmailService, esSMTP);
  // #39 inside a quoted string gives the apostrophe, so the second entry reads it's.
  EXPECT_EQ(p.AutostartCommands.Items(), (QStringList{QStringLiteral("play"), QStringLiteral("it's")}));
  // The file's one-entry list replaces the ten default separators rather than adding to them.
  EXPECT_EQ(p.ArtistSeparator.Items(), QStringList{QStringLiteral("feat.")});
  ASSERT_EQ(p.HTTPReq.Count(), 1);
  EXPECT_FALSE(p.HTTPReq[0].Enabled);
  EXPECT_FALSE(p.HTTPReq[0].NotifyPlayback);
  EXPECT_TRUE(p.HTTPReq[0].NotifyErrors);
  // RequestType is absent from the item, so it keeps "GET" from the item's constructor.
  EXPECT_EQ(p.HTTPReq[0].RequestType, QStringLiteral("GET"));
  // A non-empty chain replaces the constructor's two items; "<>" keeps none
  // for the microphone chain, which starts empty.
  ASSERT_EQ(p.DSPList.Count(), 1);
  EXPECT_EQ(p.DSPList[0].IntDSPKind, dspCompressor);
  EXPECT_EQ(p.DSPList[0].State, psActive);
  EXPECT_EQ(p.DSPList[0].H, 0u) << "no live handle from a file";
  EXPECT_EQ(p.DSPList[0].Params.Count(), 5);
  EXPECT_EQ(p.DSPList[0].Params[0], QStringLiteral("-3.5"));
  EXPECT_EQ(p.MicDSPList.Count(), 0);
  ASSERT_EQ(p.RemoteUsers.Count(), 1);
  // Set notation [a, b] becomes the OR of one bit per named permission.
  EXPECT_EQ(p.RemoteUsers[0].Permissions,
            RemoteUserPermissionBit(upPlaylist) | RemoteUserPermissionBit(upPlaybackInfo));
}

TEST(PlayerSettings, TrackListSelectTimeoutIsClamped) {
  struct TCase {
    const char* Stored;
    int32_t Expected;
  };
  // Stored values below zero read as 750, zero stays zero, and anything above 30000 reads as
  // 30000. For example, -5 reads as 750 and 30001 as 30000.
  const TCase cases[] = {{"-5", 750}, {"-1", 750}, {"0", 0}, {"30000", 30000}, {"30001", 30000},
                         {"45000", 30000}};
  TTestDir dir;
  for (const TCase& c : cases) {
    // A fresh object for each case keeps values from carrying over. The same path is overwritten
    // each round.
    TPlayerIni p;
    p.Read(dir.Write(QStringLiteral("player.ini"),
                     QByteArray("object TPlayerIni\r\n  TrackListSelectTimeout = ") + c.Stored +
                         "\r\nend\r\n"));
    EXPECT_EQ(p.TrackListSelectTimeout(), c.Expected) << c.Stored;
  }
}

// A file that cannot be opened is reported; one that is missing or does not
// parse leaves the defaults, and so does a corrupt file beside a good copy:
// the host's file is taken as it is.
TEST(PlayerSettings, ReadOutcomes) {
  TTestDir dir;
  {
    TPlayerIni p;
    // A missing file counts as success, with an empty error text. The constructor's defaults
    // remain, including the two built-in DSP items.
    p.Read(dir.File(QStringLiteral("missing.ini")));
    EXPECT_TRUE(p.ReadSuccessful);
    EXPECT_TRUE(p.ReadErrorText.isEmpty());
    EXPECT_EQ(p.NetBuffer, 5000);
    EXPECT_EQ(p.DSPList.Count(), 2);
  }
  {
    const QString path = dir.File(QStringLiteral("folder.ini"));
    // A directory at the path makes the open fail, which is the one outcome reported:
    // ReadSuccessful is false and ReadErrorText names the file.
    ASSERT_TRUE(QDir().mkdir(path));
    TPlayerIni p;
    p.Read(path);
    EXPECT_FALSE(p.ReadSuccessful);
    EXPECT_TRUE(p.ReadErrorText.contains(QStringLiteral("folder.ini"))) << p.ReadErrorText.toStdString();
    EXPECT_EQ(p.NetBuffer, 5000);
  }
  {
    // The text stops inside a quoted string and has no end line, so it cannot parse. NetBuffer = 1
    // from its first line is not kept (5000 remains), the .bak copy holding 2 is not used, and no
    // .broken file is made.
    const QString path = dir.Write(QStringLiteral("broken.ini"),
                                   "object TPlayerIni\r\n  NetBuffer = 1\r\n  sStreamTitle = 'cut");
    dir.Write(QStringLiteral("broken.ini.bak"), "object TPlayerIni\r\n  NetBuffer = 2\r\nend\r\n");
    TPlayerIni p;
    p.Read(path);
    EXPECT_TRUE(p.ReadSuccessful);
    EXPECT_EQ(p.NetBuffer, 5000);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".broken")));
  }
  {
    // An empty file is restored from its copy before reading.
    const QString path = dir.Write(QStringLiteral("empty.ini"), QByteArray());
    dir.Write(QStringLiteral("empty.ini.bak"), "object TPlayerIni\r\n  NetBuffer = 2\r\nend\r\n");
    TPlayerIni p;
    p.Read(path);
    EXPECT_TRUE(p.ReadSuccessful);
    // The 2 can only come from the .bak copy.
    EXPECT_EQ(p.NetBuffer, 2);
  }
}

// IsWMA needs the upper-case "WMA:" prefix. IsHLS accepts "[hls]" in any case, but only at the
// very start of the string. IsRTMP matches "[RTMP]". IsStatsOnly is true for an empty or
// whitespace-only server. A plain host:port is none of these.
TEST(BroadcastOutput, ServerKinds) {
  struct TCase {
    const char* Server;
    bool WMA, HLS, RTMP, StatsOnly;
  };
  const TCase cases[] = {
      {"WMA:8080", true, false, false, false},  {"wma:8080", false, false, false, false},
      {"[hls]", false, true, false, false},     {"[HLS]", false, true, false, false},
      {" [hls]", false, false, false, false},   {"[RTMP]", false, false, true, false},
      {"", false, false, false, true},          {"  \t", false, false, false, true},
      {"icecast.local:8000", false, false, false, false},
  };
  for (const TCase& c : cases) {
    TBroadcastOutput o;
    o.sServer = QString::fromLatin1(c.Server);
    EXPECT_EQ(o.IsWMA(), c.WMA) << c.Server;
    EXPECT_EQ(o.IsHLS(), c.HLS) << c.Server;
    EXPECT_EQ(o.IsRTMP(), c.RTMP) << c.Server;
    EXPECT_EQ(o.IsStatsOnly(), c.StatsOnly) << c.Server;
  }
}

// With 2000 outputs a repeat among four letters is all but certain, so a
// missing redraw would show.
TEST(BroadcastOutput, EncoderIDsAreFourCapitalsAndUnique) {
  // A fixed seed makes the draw order repeat, so a failure reproduces.
  SeedPlayerSettingsRandom(7);
  TTypedCollection<TBroadcastOutput> outputs;
  QSet<QString> seen;
  for (int i = 0; i < 2000; ++i) {
    const QString id = outputs.Add().EncoderID;
    // An ID must be exactly four characters, each in A–Z.
    ASSERT_EQ(id.size(), 4) << id.toStdString();
    for (QChar ch : id) ASSERT_TRUE(ch >= u'A' && ch <= u'Z') << id.toStdString();
    seen.insert(id);
  }
  // There are 26^4 = 456976 possible IDs. By the birthday bound, 2000 independent draws would give
  // about 2000²/(2·456976) ≈ 4.4 repeats, so a full count of 2000 shows that collisions are drawn
  // again.
  EXPECT_EQ(seen.size(), 2000);
}

// Reseeding with the same value before each object is built gives the same UID and the same first
// EncoderID. The constructor and Add therefore take their values from the seeded source in the
// same order.
TEST(PlayerSettings, SeededDrawsRepeat) {
  SeedPlayerSettingsRandom(11);
  TPlayerIni a;
  const QString idA = a.BOutputs.Add().EncoderID;
  SeedPlayerSettingsRandom(11);
  TPlayerIni b;
  EXPECT_EQ(b.UID, a.UID);
  EXPECT_EQ(b.BOutputs.Add().EncoderID, idA);
  // The drawn UID lies within 0..99999.
  EXPECT_GE(a.UID, 0);
  EXPECT_LE(a.UID, 99999);
}

// A reader thread that runs until told to stop.
class TFakeEncoderReader : public THxThread {
public:
  // Stands in for an encoder's reader thread. Execute sleeps in 1 ms steps until termination is
  // requested, and the destructor stops the thread and waits for it, so no test leaves it running.
  TFakeEncoderReader() : THxThread(true, QStringLiteral("FakeEncoderReader")) {}
  ~TFakeEncoderReader() override { TerminateAndWait(); }

protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Four outputs cover the status rules. A disabled output gives "off". An enabled one with a server
// but no running reader gives "idle". An enabled one without a server (stats only) gives "active",
// as does an enabled one with a running reader.
TEST(BroadcastSettings, UpdateEncoderStatus) {
  TPlayerIni p;
  p.bEnableBroadcast = true;
  TBroadcastOutput& disabled = p.BOutputs.Add();
  disabled.sServer = QStringLiteral("host:8000");
  TBroadcastOutput& idle = p.BOutputs.Add();
  idle.bEnabled = true;
  idle.sServer = QStringLiteral("host:8000");
  TBroadcastOutput& stats = p.BOutputs.Add();
  stats.bEnabled = true;
  TBroadcastOutput& running = p.BOutputs.Add();
  running.bEnabled = true;
  running.sServer = QStringLiteral("host:8000");
  TFakeEncoderReader reader;
  reader.Start();
  // The reader is started before it is attached, so the first update sees it running.
  running.EncoderReader = &reader;

  p.UpdateEncoderStatus();
  EXPECT_EQ(disabled.StatusText, QStringLiteral("off"));
  EXPECT_EQ(idle.StatusText, QStringLiteral("idle"));
  EXPECT_EQ(stats.StatusText, QStringLiteral("active"));
  EXPECT_EQ(running.StatusText, QStringLiteral("active"));

  reader.TerminateAndWait();
  // Once the reader has stopped, the same output falls back to "idle".
  p.UpdateEncoderStatus();
  EXPECT_EQ(running.StatusText, QStringLiteral("idle"));

  p.bEnableBroadcast = false;
  // With broadcasting switched off, every output reads "off" whatever its own state.
  p.UpdateEncoderStatus();
  for (int i = 0; i < p.BOutputs.Count(); ++i) EXPECT_EQ(p.BOutputs[i].StatusText, QStringLiteral("off"));
}

// The broadcast lock is one lock for the process, and it may be re-entered
// by the thread that holds it.
TEST(BroadcastSettings, LockIsProcessWideAndReentrant) {
  // The main thread enters twice, and reaching the next line shows that re-entry does not block.
  TBroadcastSettings::EnterCS();
  TBroadcastSettings::EnterCS();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    TBroadcastSettings::EnterCS();
    entered = true;
    TBroadcastSettings::LeaveCS();
  });
  // The wait gives the other thread time to reach EnterCS. It must still be blocked there, because
  // the main thread holds the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  // Both entries must be left before the other thread can take the lock. After join, entered is
  // true.
  TBroadcastSettings::LeaveCS();
  TBroadcastSettings::LeaveCS();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(CustomEncoder, AssignCopiesAllThree) {
  TTypedCollection<TCustomEncoder> encoders;
  TCustomEncoder& a = encoders.Add();
  a.Name = QStringLiteral("opus");
  a.CommandLine = QStringLiteral("opusenc - -");
  a.ContentType = QStringLiteral("audio/ogg");
  TCustomEncoder& b = encoders.Add();
  // Assign copies the three fields but not the position: b stays at index 1 in its collection.
  b.Assign(a);
  EXPECT_EQ(b.Name, a.Name);
  EXPECT_EQ(b.CommandLine, a.CommandLine);
  EXPECT_EQ(b.ContentType, a.ContentType);
  EXPECT_EQ(b.Index(), 1);
}

}  // namespace

}  // namespace kv_playersettings_test
