#include "foundation/kv_itemkinds.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "foundation/com_paths.h"
#include "foundation/kv_playersettings.h"
#include "support/test_printers.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// ---- Item kinds ----

enum TKindBit : unsigned {
  kUrl = 1u << 0, kLineIn = 1u << 1, kPlaylist = 1u << 2, kBeep = 1u << 3, kPause = 1u << 4,
  kCD = 1u << 5, kTeaser = 1u << 6, kContainer = 1u << 7, kComment = 1u << 8,
  kHourMarker = 1u << 9, kTrackList = 1u << 10, kDTMF = 1u << 11, kTTS = 1u << 12,
  kSayTime = 1u << 13, kSpecial = 1u << 14,
};

unsigned KindsOf(const QString& t) {
  const std::pair<bool, unsigned> tests[] = {
      {IsURL(t), kUrl},           {IsLineIn(t), kLineIn},         {IsPlaylistFile(t), kPlaylist},
      {IsBeepItem(t), kBeep},     {IsPauseItem(t), kPause},       {IsCDTrack(t), kCD},
      {IsTeaserItem(t), kTeaser}, {IsContainerItem(t), kContainer}, {IsCommentItem(t), kComment},
      {IsHourMarkerItem(t), kHourMarker}, {IsTrackListItem(t), kTrackList}, {IsDTMFItem(t), kDTMF},
      {IsTTSItem(t), kTTS},       {IsSayTimeItem(t), kSayTime},   {IsSpecialItem(t), kSpecial},
  };
  unsigned bits = 0;
  for (const auto& [on, bit] : tests) bits |= on ? bit : 0u;
  return bits;
}

TEST(KvItemKinds, EachTextIsExactlyItsKinds) {
  const std::pair<const char*, unsigned> cases[] = {
      {"/music/Artist - Title.mp3", 0},
      {"HTTPS://radio.example/live", kUrl | kSpecial},
      {"mms://host/x", kUrl | kSpecial},
      {"ftp://host/a.mp3", kUrl | kSpecial},
      {"httpx://host", 0},
      {"/dev/LINE.IN", kLineIn | kSpecial},
      {"line2.in", kLineIn | kSpecial},
      {"/x/line3.in.wav", kLineIn | kSpecial},
      {"/x/line4.in", 0},
      {"/lists/a.M3U", kPlaylist},
      {"/lists/a.m3u8", kPlaylist},
      {"/lists/a.m3u.bak", 0},
      {"Beep.1000", kBeep | kSpecial},
      {"pause 10", kPause | kSpecial},
      {"/items/PAUSE 5", kPause | kSpecial},
      {"pause10", kSpecial},  // not a pause item, but the host's pause command
      {"/cd/Track01.cda", kCD},
      {"teaser=/a.mp3", kTeaser | kSpecial},
      {"container=a|b", kContainer | kSpecial},
      {"/notes/Hello.Comment", kComment | kSpecial},
      {"12.hourmarker", kHourMarker | kSpecial},
      {"DTMF=123", kDTMF | kSpecial},
      {"tts=Hello", kTTS | kSpecial},
      {"saytime=x", kSayTime | kSpecial},
      {"Folder*1F", kTrackList | kSpecial},
      {"Folder*1F|x", kTrackList | kSpecial},
      {"/a/b*c*7", kTrackList | kSpecial},
      {"Folder*1G", 0},
      {"Folder*123", 0},
      {"Folder*1f", 0},
      {"Folder*", 0},
      {"Folder*1F|x|y", 0},
      {"", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(KindsOf(S(text)), expected) << text;

  EXPECT_EQ(GetLineInIndex(S("/dev/line.in")), 1);
  EXPECT_EQ(GetLineInIndex(S("Line2.in")), 2);
  EXPECT_EQ(GetLineInIndex(S("line3.in")), 3);
  EXPECT_EQ(GetLineInIndex(S("line.inx.mp3")), 1);
  EXPECT_EQ(GetLineInIndex(S("/a/b.mp3")), 0);
}

TEST(KvItemKinds, TrackListReferenceSourceAndFlags) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"Folder*1F", "Folder", 0x1F},
      {"Folder*1F|opts", "Folder", 0x1F},
      {"/lists/rock*A", "/lists/rock", 10},
      {"a*b*03|x", "a*b", 3},
      {"Folder*123", "Folder", 0},  // more than two digits
  };
  for (const auto& [text, source, flags] : cases) {
    EXPECT_EQ(GetTrackListSource(S(text)), S(source)) << text;
    EXPECT_EQ(GetTrackListFlags(S(text)), flags) << text;
  }
}

TEST(KvItemKinds, SpecialItemTexts) {
  EXPECT_EQ(GetDTMFSequence(S("dtmf=12ab#")), S("12AB#"));
  EXPECT_EQ(GetTTSPrefix(S("tts=en;Hello")), S("tts=en;"));
  EXPECT_EQ(GetTTSPrefix(S("tts=Hello")), S("tts="));
  EXPECT_EQ(GetTTSText(S("tts=de;Guten Tag"), false, 0), S("Guten Tag"));

  const std::pair<const char*, int64_t> durations[] = {
      {"pause #90", 90000}, {"pause 3", 180000}, {"pause", 0}, {"pause x", 0}, {"pause #", 0},
      {"a b #5", 5000},
      // Past what the milliseconds hold, or below zero: no duration.
      {"pause 999999999999999999", 0}, {"pause #9223372036854775807", 0}, {"pause 153722867280913", 0},
      {"pause 153722867280912", 153722867280912LL * 60000}, {"pause #9223372036854775", 9223372036854775000LL},
      {"pause -5", 0}, {"pause #-1", 0},
  };
  for (const auto& [text, ms] : durations) EXPECT_EQ(GetItemDurationSuffix(S(text)), ms) << text;

  EXPECT_EQ(GetDisplayURL(S("http://user:secret@radio.example:8000/live podcast"), true),
            S("http://radio.example:8000/live"));
  EXPECT_EQ(GetDisplayURL(S("http://user:secret@radio.example/live podcast"), false),
            S("http://user:secret@radio.example/live"));
  EXPECT_EQ(GetDisplayURL(S("http://radio.example/live"), true), S("http://radio.example/live"));
  EXPECT_EQ(GetDisplayURL(S("no url here x"), true), S("no url here"));
  EXPECT_TRUE(IsPodcastURL(S("http://feed.example/rss Podcast 3")));
  EXPECT_FALSE(IsPodcastURL(S("http://feed.example/rss podcast")));

  EXPECT_EQ(GetFileNameNoExt(S("/m/a.b/Song.mp3"), true), S("/m/a.b/Song"));
  EXPECT_EQ(GetFileNameNoExt(S("/m/a.b/Song.mp3"), false), S("Song"));
  EXPECT_EQ(GetFileNameNoExt(S("/m/a.b/Song"), false), S("Song"));
  EXPECT_EQ(GetFileNameNoExt(S("http://h/a.mp3"), false), S("http://h/a.mp3"));
}

TEST(KvItemKinds, DateMacrosOfTextToSpeech) {
  const TDateTime t = EncodeDate(2024, 3, 7) + EncodeTime(15, 5, 9, 0);  // a Thursday
  QString s = S("%dw %D %M %hp:%m:%s %h");
  ExpandDateMacros(s, t);
  const QLocale locale;
  EXPECT_EQ(s, locale.dayName(4, QLocale::LongFormat) + S(" 7 ") +
                   locale.monthName(3, QLocale::LongFormat) + S(" 3:5:9 15"));
  EXPECT_EQ(GetTTSText(S("tts=At %h:%m"), true, t), S("At 15:5"));
}

// ---- Artist and title ----

TEST(KvItemKinds, SplitArtistTitleTriesTheSeparatorsInOrder) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/Music/Artist - Title.mp3", "Artist", "Title"},
      {"Artist_-_Some_Title.mp3", "Artist", "Some Title"},
      {"Intro.mp3", "Intro", ""},
      {"A-B - C.mp3", "A-B", "C"},
      {"A-B.mp3", "A", "B"},
      {"The%20Band_Song%20Name.mp3", "The Band", "Song Name"},
      {"A _ B.mp3", "A", "B"},  // "-" absent: " _ " before "_"
      {"Artist \u2013 Title.flac", "Artist", "Title"},
      {"Artist\u2013Title.flac", "Artist", "Title"},
      {"a     b - c.mp3", "a  b", "c"},  // double blanks halved twice only
      {"/dir.with - dash/NoSep.mp3", "NoSep", ""},
  };
  for (const auto& [text, artist, title] : cases) {
    QString a, t;
    SplitArtistTitle(S(text), a, t);
    EXPECT_EQ(a, S(artist)) << text;
    EXPECT_EQ(t, S(title)) << text;
  }
  QString a = S("x"), t;
  SplitArtistTitle(S("http://u:p@radio.example/live 0"), a, t);
  EXPECT_EQ(a, QString());
  EXPECT_EQ(t, S("http://radio.example/live"));
}

TEST(KvItemKinds, ArtistTitleOfStreamsHidesTheAddress) {
  const QString url = S("http://u:p@radio.example/live");
  QString item = url, a, t;
  GetArtistTitleForItem(item, a, t, S("Our Stream"), true, QString());
  EXPECT_EQ(a, QString());
  EXPECT_EQ(t, S("Our Stream"));
  EXPECT_EQ(item, S("Our Stream"));

  item = url;
  GetArtistTitleForItem(item, a, t, S("Our Stream"), false, QString());
  EXPECT_EQ(t, S("http://radio.example/live"));
  EXPECT_EQ(item, url);

  item = url;
  GetArtistTitleForItem(item, a, t, S("Our Stream"), true, S("Band - Hit"));
  EXPECT_EQ(a, S("Band"));
  EXPECT_EQ(t, S("Hit"));
  EXPECT_EQ(item, S("Our Stream"));

  item = S("/m/Band - Song.mp3");
  GetArtistTitleForItem(item, a, t, S("cap"), true, S("Other - Thing"));
  EXPECT_EQ(a, S("Band"));
  EXPECT_EQ(t, S("Song"));
}

// ---- File types ----

struct TTypeSpec {
  const char* Id;
  int IdentSearch;
  const char* Folder;
  bool Music;
  bool Voice;
};

void FillTypes(TFileTypesArray& types, std::initializer_list<TTypeSpec> specs) {
  types.Add().Name = S("Reserve");
  types.Add().Name = S("General");
  for (const TTypeSpec& s : specs) {
    TPlFileType& t = types.Add();
    t.Id = S(s.Id);
    t.IdentSearch = s.IdentSearch;
    t.FileTypeFolders = S(s.Folder);
    t.MusicTrack = s.Music;
    t.VoiceTrack = s.Voice;
  }
}

TEST(KvItemKinds, FileTypeMatching) {
  TFileTypesArray types;
  FillTypes(types, {
                       {"Jingle", 0, "", false, false},       // 2
                       {"jingle_long", 0, "", false, false},  // 3
                       {"news", 1, "", false, false},         // 4: never by title
                       {"", 0, " /radio/ads/ ", false, false},  // 5: by folder
                       {"stream", 0, "", false, false},       // 6
                       {"weather", 0, "rel/dir", true, false},  // 7: folder not absolute
                       {"rock", 0, "", true, true},           // 8
                   });
  const TFileTypeMatcher m(types);
  EXPECT_EQ(m.Count(), 9);
  const std::tuple<const char*, const char*, const char*, int> cases[] = {
      // path, title, identifier, expected (default 1)
      {"/a.mp3", "", "x JINGLE_LONG y", 3},  // the longer identifier wins
      {"/a.mp3", "", "jingle", 2},
      {"/a.mp3", "Station Jingle", "", 2},      // by title
      {"/a.mp3", "Evening News", "", 1},        // IdentSearch 1 skips the title
      {"/a.mp3", "", "  news  ", 4},            // trimmed identifier
      {"/radio/ads/spot.mp3", "", "jingle", 5},  // the folder wins at once
      {"/radio/ads/sub/spot.mp3", "", "", 1},
      {"http://host/stream", "", "", 6},        // streams match on their address
      {"http://host/x", "", "stream", 1},       // and never on the identifier
      {"tts=jingle now", "", "", 2},
      {"container=a|b", "whatever jingle", "", 1},  // counts as "container="
      {"/notes/rock.comment", "", "news", 8},   // the path is the key
      {"rel/dir/weather.mp3", "", "", 1},  // a relative folder is none
      {"/b.mp3", "", "", 1},
  };
  for (const auto& [path, title, id, expected] : cases)
    EXPECT_EQ(m.Match(S(path), S(title), S(id), 1), expected) << path << " / " << title << " / " << id;

  EXPECT_EQ(TFileTypeMatcher().Match(S("/a.mp3"), S("jingle"), S("jingle"), 7), 7);

  TFileTypesArray folderTypes;
  FillTypes(folderTypes, {{"", 0, "/lists/Folder*1F", false, false}});
  EXPECT_EQ(TFileTypeMatcher(folderTypes).Match(S("/lists/Folder*1F"), {}, {}, 1), 2);
}

// ---- Installed sources: profile, player settings, clock ----

TDateTime gNow = 0;
bool gMainWindow = true;

class KvItemKindsSources : public ::testing::Test {
protected:
  void SetUp() override {
    SetDataFolder(FDir.path());
    gNow = EncodeDate(2024, 3, 7) + EncodeTime(15, 5, 9, 0);
    gMainWindow = true;
    FProfile.FileTypes.Clear();
    FillTypes(FProfile.FileTypes, {{"music", 0, "", true, false}, {"voice", 0, "", false, true}});
    Install(true);
  }
  void TearDown() override { SetItemKindsSources({}); }

  void Install(bool withSettings) {
    TItemKindsSources s;
    if (withSettings) {
      s.Profile = &FProfile;
      s.PlayerSettings = &FPlayer;
    }
    s.MainWindowExists = [] { return gMainWindow; };
    s.Now = [] { return gNow; };
    SetItemKindsSources(s);
  }

  static TPlaylistEntry Entry(const char* file, const char* artist = "", const char* title = "") {
    TPlaylistEntry e;
    e.Filename = S(file);
    e.Artist = S(artist);
    e.Title = S(title);
    return e;
  }

  QTemporaryDir FDir;
  TProfile FProfile{TProfileEnvironment{}};
  TPlayerSettings FPlayer;
};

TEST_F(KvItemKindsSources, TrackMacros) {
  TPlaylistEntry e = Entry("/m/File Name.mp3", "", " Title ");
  e.Artist = S("Artist") + QChar(0) + S("junk");
  e.Album = S("Album");
  e.ExtW().AlbumArtist = S("Various");
  e.Year = S(" 1999");
  e.Duration = 3725000;
  e.Rating = 4;
  e.PlayCount = 12;
  e.ExtW().BPM = S("128");
  e.ExtW().KVField[1] = S("one");
  e.ExtW().KVField[5] = S("five");
  const std::pair<const char*, const char*> cases[] = {
      {"%artist - %title", "Artist - Title"},
      {"%albumartist/%album (%year)", "Various/Album (1999)"},
      {"%filename_ext|%filename|%path", "File Name.mp3|File Name|/m/File Name.mp3"},
      {"%len %seconds %rating %playcount %bpm", "1:02:05 3725 4 12 128"},
      {"%user1 %user5 %listeners", "one five 0"},
      {"100% %x %%title", "100% %x %Title"},
      {"%Artist", "%Artist"},  // names are case-sensitive
  };
  for (const auto& [templ, expected] : cases)
    EXPECT_EQ(ExpandTrackMacros(S(templ), e, 0), S(expected)) << templ;

  e.Duration = 65000;
  EXPECT_EQ(ExpandTrackMacros(S("%len"), e, 0), S("01:05"));
  e.Duration = 0;
  EXPECT_EQ(ExpandTrackMacros(S("%len"), e, 0), S("\u2013\u2013:\u2013\u2013"));
  e.Duration = -5;
  EXPECT_EQ(ExpandTrackMacros(S("%len"), e, 0), S("\u2013\u2013:\u2013\u2013"));
}

TEST_F(KvItemKindsSources, InsertedValuesAreNeverExpandedAgain) {
  TPlaylistEntry e = Entry("/m/x.mp3", "%title", "100%hits");
  e.Album = S("%yyyy %temp %artist");
  EXPECT_EQ(ExpandTrackMacros(S("%artist - %title [%album] %yyyy"), e, tmWeather),
            S("%title - 100%hits [%yyyy %temp %artist] 2024"));
  EXPECT_EQ(GetItemDisplayText(e, QString(), false), S("%title - 100%hits"));
}

TEST_F(KvItemKindsSources, ClockMacros) {
  const TPlaylistEntry e = Entry("/m/x.mp3", "A", "T");
  EXPECT_EQ(ExpandTrackMacros(S("%yyyy-%mm-%dd %yy/%m/%d %hh:%nn:%ss %h %hp"), e, 0),
            S("2024-03-07 24/3/7 15:05:09 15 3"));
  EXPECT_EQ(ExpandTrackMacros(S("%h %hh %ampm"), e, 0), S("3 03 PM"));
  gNow = EncodeDate(2024, 3, 7) + EncodeTime(0, 7, 0, 0);
  EXPECT_EQ(ExpandTrackMacros(S("%h:%nn %ampm|%hp"), e, 0), S("12:07 AM|12"));
  EXPECT_EQ(ExpandTrackMacros(S("%h:%nn"), e, 0), S("0:07"));
}

TEST_F(KvItemKindsSources, FileNameGivesArtistAndTitleUnlessSkipped) {
  const TPlaylistEntry e = Entry("/m/Artist - Title.mp3");
  EXPECT_EQ(ExpandTrackMacros(S("%artist - %title"), e, 0), S("Artist - Title"));
  EXPECT_EQ(ExpandTrackMacros(S("[%artist|%title]"), e, tmNoFileNameSplit), S("[|]"));
  EXPECT_EQ(ExpandTrackMacros(S("%title"), Entry("http://u:p@h.example/live"), 0),
            S("http://h.example/live"));
}

TEST_F(KvItemKindsSources, UrlEncodingOfInsertedValues) {
  const TPlaylistEntry e = Entry("/m/x.mp3", "AC/DC", "Back in Black & more");
  EXPECT_EQ(ExpandTrackMacros(S("a=%artist&t=%title&y=%yyyy"), e, tmUrlEncode),
            S("a=AC%2FDC&t=Back%20in%20Black%20%26%20more&y=2024"));
}

TEST_F(KvItemKindsSources, WeatherMacrosOnlyWhenAsked) {
  QDir(FDir.path()).mkpath(S("Temp"));
  QFile f(FDir.filePath(S("Temp/weather.ini")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("?temp=21\r\n?humidity=40%hh\r\n");
  f.close();
  const TPlaylistEntry e = Entry("/m/x.mp3", "A", "T");
  EXPECT_EQ(ExpandTrackMacros(S("%TEMP %humidity"), e, tmWeather), S("21 40%hh"));
  EXPECT_EQ(ExpandTrackMacros(S("%temp %humidity"), e, 0), S("%temp 15umidity"));
}

TEST_F(KvItemKindsSources, DisplayTextsOfSpecialItems) {
  FPlayer.StrTimeAnnouncement = S("Time!");
  FPlayer.StrTeaser = S("-Teaser-");
  FPlayer.StrStreamHideURL = S("Live");
  FProfile.TitleFormat = S("%artist - %title");
  Install(true);
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"tts=Hello", false, "(TTS) Hello"},
      {"tts=en;It is %h", true, "(TTS) It is 15"},
      {"container=a|b", false, "(Container)"},
      {"/notes/Call the desk.comment", false, "/notes/Call the desk"},
      {"saytime=x", false, "Time!"},
      {"saytime=x", true, "saytime=x"},  // plain: no special text
      {"teaser=/a.mp3", false, "Teaser"},
      {"http://u:p@radio.example/live 0", false, "http://radio.example/live"},
      {"http://u:p@radio.example/live 0", true, "Live"},
      {"/m/- Intro -.mp3", false, "Intro"},
  };
  for (const auto& [file, plain, expected] : cases)
    EXPECT_EQ(GetItemDisplayText(Entry(file), QString(), plain), S(expected)) << file << plain;

  EXPECT_EQ(GetItemDisplayText(Entry("saytime=x"), S("%filename"), false), S("saytime=x"));
  EXPECT_EQ(GetItemDisplayText(Entry("/m/a.mp3", "Band", "Song"), S("%title by %artist"), false),
            S("Song by Band"));
  FProfile.TitleFormat = S("%title (%artist)");
  Install(true);
  EXPECT_EQ(GetItemDisplayText(Entry("/m/a.mp3", "Band", "Song"), QString(), false), S("Song (Band)"));
}

TEST_F(KvItemKindsSources, DisplayTextsWithoutSettings) {
  Install(false);
  EXPECT_EQ(GetItemDisplayText(Entry("http://u:p@radio.example/live"), QString(), true),
            S("(Network stream)"));
  EXPECT_EQ(GetItemDisplayText(Entry("saytime=x"), QString(), false), S("(Time Announcement)"));
  EXPECT_EQ(GetItemDisplayText(Entry("/m/Band - Song.mp3"), QString(), false), S("Band - Song"));
  EXPECT_EQ(GetItemFileType(S("/a.mp3"), S("music"), QString(), 1), 1);
}

TEST_F(KvItemKindsSources, MusicAndVoiceTrackTypes) {
  EXPECT_EQ(GetItemFileType(S("/a.mp3"), QString(), S("my voice"), 1), 3);
  EXPECT_FALSE(IsNonMusicFileType(1));
  EXPECT_FALSE(IsNonMusicFileType(2));
  EXPECT_TRUE(IsNonMusicFileType(3));
  EXPECT_FALSE(IsNonMusicFileType(4));

  TPlaylistEntry vt = Entry("/m/x.mp3");
  vt.ExtW().Identifier = S("voice");
  EXPECT_TRUE(IsVoiceTrackItem(vt.Filename, vt));
  EXPECT_FALSE(IsVoiceTrackItem(S("/m/y.mp3"), Entry("/m/y.mp3", "music", "")));
  gMainWindow = false;
  EXPECT_FALSE(IsVoiceTrackItem(vt.Filename, vt));
  // The voice-tracks folder counts whatever the type, ignoring case.
  FPlayer.VoiceTracksFolder = S("\\VoiceTracks\\");
  const QString inFolder = DataFolder() + S("voicetracks/take1.wav");
  EXPECT_TRUE(IsVoiceTrackItem(inFolder, Entry("/other.wav")));
  EXPECT_FALSE(IsVoiceTrackItem(DataFolder() + S("voicetracks/sub/take1.wav"), Entry("/other.wav")));
}

}  // namespace
