/*
 * Tests the playlist reader against files it writes to a temporary folder. A table of byte
 * contents and expected entries is loaded one case at a time through LoadPlaylistFile, and each
 * entry's file name, title, artist and duration is compared, with "@" standing for the playlist's
 * folder. Further tests cover ParsePlaylist on text, memory use of the loaded array, the entry and
 * file-size limits with their result codes, GetPlaylistDuration, ListFolderTracks, and the path
 * and special-item predicates.
 */
#include "audio/m3u_playlist.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// One expected entry; "*" in Title or Artist leaves that field unchecked.
/// In Filename, "@" stands for the playlist's folder.
struct TExpect {
  QString Filename;
  QString Title = QStringLiteral("*");
  QString Artist = QStringLiteral("*");
  // Milliseconds. An "#EXTINF:215" line gives 215000. Unlike Title and Artist, it is always
  // checked.
  int32_t Duration = 0;
};

struct TCase {
  const char* Name;
  // The extension selects the text encoding. In any case, .m3u8 is read as UTF-8; .m3u is read as
  // Windows-1252 unless it starts with a UTF-8 byte order mark.
  const char* File;  // file name of the playlist in lists/
  QByteArray Bytes;
  std::vector<TExpect> Expected;
};

const std::vector<TCase>& Cases() {
  // Built once on first use. The rules the table encodes: text after the #EXTINF comma becomes the
  // title, with an empty artist; a bare "Artist - Title" file name is split instead. Durations
  // that are non-numeric, lack a comma, or overflow give 0, while -1 gives -1000. Relative paths
  // are joined to the folder with their backslashes turned into slashes; absolute, drive, UNC, URL
  // and special items stay as written.
  static const std::vector<TCase> cases = {
      {"extinf with a relative path",
       "x.m3u",
       "#EXTM3U\r\n#EXTINF:215,Artist - Song\r\nmusic\\a.mp3\r\n",
       {{"@/music/a.mp3", "Artist - Song", "", 215000}}},
      {"root-relative and absolute paths",
       "x.m3u",
       "\\music\\a.mp3\n/srv/music/b.mp3\nD:\\music\\c.mp3\n\\\\server\\share\\d.mp3\n",
       {{"/music/a.mp3"}, {"/srv/music/b.mp3"}, {"D:\\music\\c.mp3"}, {"\\\\server\\share\\d.mp3"}}},
      {"artist and title from the file name",
       "x.m3u",
       "Band - Tune.mp3\n",
       {{"@/Band - Tune.mp3", "Tune", "Band"}}},
      {"URL and host items stay as written",
       "x.m3u",
       "http://radio.example/live\ndtmf=123\nnews.command\nnote.comment\ntop.hourmarker\ntts=Hello\n"
       "pause #10\nRock*1A\nSAYTIME=x\n",
       {{"http://radio.example/live", "*", ""},
        {"dtmf=123"},
        {"news.command"},
        {"note.comment"},
        {"top.hourmarker"},
        {"tts=Hello"},
        {"pause #10"},
        {"Rock*1A"},
        {"SAYTIME=x"}}},
      {"extensions of host items compare as written", "x.m3u", "news.COMMAND\n", {{"@/news.COMMAND"}}},
      {"durations that are not numbers, negative or missing",
       "x.m3u",
       "#EXTINF:abc,One\none.mp3\n#EXTINF:-1,Live\nhttp://s.example/\n#EXTINF:No comma\nthree.mp3\n"
       "#EXTINF:99999999999,Huge\nfour.mp3\n",
       {{"@/one.mp3", "One", "", 0},
        {"http://s.example/", "Live", "", -1000},
        {"@/three.mp3", "No comma", "", 0},
        {"@/four.mp3", "Huge", "", 0}}},
      {"comments and directives are no tracks",
       "x.m3u",
       "#EXTM3U\n#PLAYLIST:Morning\n# a note\n#EXTINF:5,A\n#EXTGRP:Jingles\na.mp3\n#EXTVLCOPT:x\nb.mp3\n",
       {{"@/a.mp3", "A", "", 5000}, {"@/b.mp3"}}},
      {"a lone empty line is no entry; the path of an #EXTINF may be empty",
       "x.m3u",
       "a.mp3\n\n\r\n#EXTINF:7,Gap\n\nb.mp3\n\r#EXTINF:8,End\n",
       {{"@/a.mp3"}, {"", "Gap", "", 7000}, {"@/b.mp3"}, {"", "End", "", 8000}}},
      {"CR, LF and CR LF line ends; none at the end",
       "x.m3u",
       "a.mp3\rb.mp3\r\nc.mp3\nd.mp3",
       {{"@/a.mp3"}, {"@/b.mp3"}, {"@/c.mp3"}, {"@/d.mp3"}}},
      {"ANSI: Windows-1252, not Latin-1",
       "x.m3u",
       "#EXTINF:1,Caf\xe9 \x96 Bar\n\x80.mp3\n",
       {{QStringLiteral("@/\u20ac.mp3"), QStringLiteral("Caf\u00e9 \u2013 Bar"), "", 1000}}},
      {"UTF-8 without a mark in .m3u is read as ANSI",
       "x.m3u",
       "#EXTINF:1,Caf\xc3\xa9\na.mp3\n",
       {{"@/a.mp3", QStringLiteral("Caf\u00c3\u00a9"), "", 1000}}},
      {"UTF-8 with a mark in .m3u",
       "x.m3u",
       "\xef\xbb\xbf#EXTINF:1,Caf\xc3\xa9\na.mp3\n",
       {{"@/a.mp3", QStringLiteral("Caf\u00e9"), "", 1000}}},
      {".M3U8 in any case is UTF-8",
       "X.M3U8",
       "#EXTINF:1,Caf\xc3\xa9\n\xc3\xa9.mp3\n",
       {{QStringLiteral("@/\u00e9.mp3"), QStringLiteral("Caf\u00e9"), "", 1000}}},
      {"a bad byte in .m3u8 costs one character",
       "x.m3u8",
       "#EXTINF:1,Caf\xff\na.mp3\nb.mp3\n",
       {{"@/a.mp3", QStringLiteral("Caf\ufffd"), "", 1000}, {"@/b.mp3"}}},
      {"NUL arrives as U+0014",
       "x.m3u",
       QByteArray("a\0b.mp3\n", 8),
       {{QStringLiteral("@/a\u0014b.mp3")}}},
  };
  return cases;
}

// Each case writes its file afresh and removes it at the end, so cases that share "x.m3u" never
// see each other's bytes.
TEST(Playlist, ReadsTheFixtureTable) {
  TTestDir dir;
  QDir().mkpath(dir.File("lists"));
  const QString folder = dir.File("lists");
  for (const TCase& c : Cases()) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(c.File);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.Bytes);
    f.close();
    TPlaylistEntryArr entries;
    ASSERT_EQ(LoadPlaylistFile(path, entries), prOK) << c.Name;
    ASSERT_EQ(entries.size(), qsizetype(c.Expected.size())) << c.Name;
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      const TExpect& x = c.Expected[i];
      const TPlaylistEntry& e = entries[qsizetype(i)];
      QString expectedFile = x.Filename;
      // For example, "@/music/a.mp3" becomes "<temp>/lists/music/a.mp3".
      if (expectedFile.startsWith(QLatin1Char('@'))) expectedFile.replace(0, 1, folder);
      EXPECT_EQ(e.Filename, expectedFile) << c.Name << " #" << i;
      if (x.Title != QLatin1String("*")) {
        EXPECT_EQ(e.Title, x.Title) << c.Name << " #" << i;
      }
      if (x.Artist != QLatin1String("*")) {
        EXPECT_EQ(e.Artist, x.Artist) << c.Name << " #" << i;
      }
      EXPECT_EQ(e.Duration, x.Duration) << c.Name << " #" << i;
      // A playlist line never sets these fields, so they keep the defaults of an empty entry.
      EXPECT_EQ(e.TrackId, -1);
      EXPECT_EQ(e.CueIn, kEmptyPlaylistEntry.CueIn);
      EXPECT_FALSE(e.HasExt()) << c.Name << " #" << i << ": a playlist line sets no rare text";
    }
    QFile::remove(path);
  }
}

TEST(Playlist, TextSourcesKeepTheirPaths) {
  TPlaylistEntryArr entries;
  // With the last argument true, relative paths are kept exactly as written, backslashes included,
  // instead of being joined to a folder.
  ASSERT_EQ(ParsePlaylist(QStringLiteral("#EXTINF:3,T\nmusic\\a.mp3\n\\b.mp3\n"), entries, true), prOK);
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].Filename, QStringLiteral("music\\a.mp3"));
  EXPECT_EQ(entries[0].Duration, 3000);
  EXPECT_EQ(entries[1].Filename, QStringLiteral("\\b.mp3"));
}

// Lines that are no entry must cost nothing, and the array must not keep the
// slack of growing: at the size limit the spare records would cost megabytes.
TEST(Playlist, OnlyEntriesTakeMemory) {
  TTestDir dir;
  QByteArray text = "#EXTM3U\r\n";
  // Each block has 1000 LF empty lines, a group directive, 1000 CR empty lines and a comment. None
  // of these may produce an entry.
  const QByteArray filler = QByteArray(1000, '\n') + "#EXTGRP:x\r\n" + QByteArray(1000, '\r') + "# note\n";
  // 2500 blocks of about 2020 bytes each come to roughly 5 MB.
  constexpr int kBlocks = 2500;  // about 5 MB
  for (int i = 0; i < kBlocks; ++i) {
    text += filler;
    // Names of many lengths: how much a joined path keeps spare depends on it.
    if (i % 100 == 0)
      text += "#EXTINF:3,T" + QByteArray::number(i) + "\ntrack" + QByteArray::number(i) + QByteArray(i / 100, 'x') +
              ".mp3\n";
  }
  const QString path = dir.Write("empty.m3u", text);
  TPlaylistEntryArr entries;
  ASSERT_EQ(LoadPlaylistFile(path, entries), prOK);
  ASSERT_EQ(entries.size(), kBlocks / 100);
  // The array holds no spare records beyond its entries.
  EXPECT_EQ(entries.capacity(), entries.size());
  EXPECT_EQ(entries[1].Filename, dir.File("track100x.mp3"));
  EXPECT_EQ(entries[1].Title, QStringLiteral("T100"));
  // Each joined path may keep at most 8 spare characters.
  for (const TPlaylistEntry& e : entries) EXPECT_LE(e.Filename.capacity(), e.Filename.size() + 8);
  // 25 entries of 3 seconds each come to 75.
  EXPECT_EQ(GetPlaylistDuration(path), 3 * kBlocks / 100);
}

// Past kPlaylistMaxEntries the playlist is refused as too large rather than
// read into gigabytes of records.
TEST(Playlist, RefusesMoreEntriesThanTheLimit) {
  TTestDir dir;
  QByteArray text;
  // Exactly kPlaylistMaxEntries entry lines; the "b" line below makes one too many.
  for (qsizetype i = 0; i < kPlaylistMaxEntries; ++i) text += "a\n";
  // The array starts with one element, so the test can check that a failure leaves it untouched.
  TPlaylistEntryArr entries(1);
  EXPECT_EQ(LoadPlaylistFile(dir.Write("over.m3u", text + "b\n"), entries), prTooLarge);
  EXPECT_EQ(entries.size(), 1) << "left alone on failure";
  // Comments and empty lines beside them do not count.
  text.replace(0, 2, "#x\n\n");
  EXPECT_EQ(ParsePlaylist(QString::fromLatin1(text) + "b\n", entries, true), prOK);
  EXPECT_EQ(entries.size(), kPlaylistMaxEntries);
}

TEST(Playlist, ReportsFilesItCannotRead) {
  TTestDir dir;
  QFile big(dir.File("big.m3u"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // One byte over the size limit is refused; a file of exactly kPlaylistMaxFileBytes, made below,
  // is accepted.
  ASSERT_TRUE(big.resize(kPlaylistMaxFileBytes + 1));
  big.close();
  QFile limit(dir.File("limit.m3u"));
  ASSERT_TRUE(limit.open(QIODevice::WriteOnly));
  ASSERT_TRUE(limit.resize(kPlaylistMaxFileBytes));
  limit.close();
  // A folder with a playlist name gives a read error, not "not found".
  QDir().mkpath(dir.File("folder.m3u"));
  struct TRow {
    QString Path;
    int Result;
  };
  for (const TRow& r : {TRow{dir.File("missing.m3u"), prNotFound}, TRow{big.fileName(), prTooLarge},
                        TRow{limit.fileName(), prOK}, TRow{dir.File("folder.m3u"), prReadError}}) {
    TPlaylistEntryArr entries(1);
    const int rc = LoadPlaylistFile(r.Path, entries);
    EXPECT_EQ(rc, r.Result) << r.Path.toStdString();
    if (rc != prOK) {
      EXPECT_EQ(entries.size(), 1) << "left alone on failure";
    }
    QStringList lines{QStringLiteral("old")};
    // ReadPlaylistLines returns the same codes and empties its output list on failure.
    EXPECT_EQ(ReadPlaylistLines(r.Path, teAnsi, lines), r.Result);
    if (rc != prOK) {
      EXPECT_TRUE(lines.isEmpty());
    }
  }
}

TEST(Playlist, SumsTheDurationsOfAnExtendedPlaylist) {
  TTestDir dir;
  struct TRow {
    const char* Name;
    QByteArray Bytes;
    int Seconds;
  };
  // Only a file starting with "#EXTM3U" is summed, in seconds. In the second row, "#EXTINF:5,X" is
  // consumed as the path line of the 10-second entry, giving 10 + 20. In the third, "x" and a
  // missing comma count as 0, leaving 4.
  const TRow rows[] = {
      {"two entries", "#EXTM3U\r\n#EXTINF:10,A\r\na.mp3\r\n#EXTINF:20,B\r\nb.mp3\r\n", 30},
      {"a path line that looks like an entry is skipped", "#EXTM3U\n#EXTINF:10,A\n#EXTINF:5,X\n#EXTINF:20,B\nb\n", 30},
      {"no number, no comma", "#EXTM3U\n#EXTINF:x,A\na\n#EXTINF:7\nb\n#EXTINF:4,C\nc\n", 4},
      {"not extended", "#EXTINF:10,A\na.mp3\n", 0},
      {"empty", "", 0},
  };
  // Every row rewrites the same file name.
  for (const TRow& r : rows) EXPECT_EQ(GetPlaylistDuration(dir.Write("d.m3u", r.Bytes)), r.Seconds) << r.Name;
  EXPECT_EQ(GetPlaylistDuration(dir.File("missing.m3u")), 0);
}

TEST(Playlist, ListsThePlayableFilesOfAFolderByName) {
  TTestDir dir;
  // Only audio extensions count, compared case-insensitively. The text file, the file with no
  // extension and the folder named "sub.mp3" are left out; the hidden file is kept.
  for (const char* name : {"b.mp3", "A.wav", "notes.txt", "D.flac", "c.MP3", ".hidden.ogg", "noext"})
    dir.Write(QString::fromLatin1(name), "x");
  QDir().mkpath(dir.File("sub.mp3"));
  TPlaylistEntryArr entries;
  ASSERT_EQ(ListFolderTracks(dir.Path(), entries), 5);
  QStringList files, titles;
  for (const TPlaylistEntry& e : entries) {
    files << e.Filename.mid(dir.Path().size() + 1);
    titles << e.Title;
    EXPECT_EQ(e.Duration, 0);
  }
  // The order is by name, ignoring case. Titles are the file name without its extension.
  EXPECT_EQ(files, (QStringList{".hidden.ogg", "A.wav", "b.mp3", "c.MP3", "D.flac"}));
  EXPECT_EQ(titles, (QStringList{".hidden", "A", "b", "c", "D"}));
  // A missing folder gives 0 and empties the array.
  EXPECT_EQ(ListFolderTracks(dir.File("none"), entries), 0);
  EXPECT_TRUE(entries.isEmpty());
}

TEST(Playlist, PathAndItemTests) {
  struct TRow {
    const char* Text;
    bool Relative, Special;
  };
  // Empty and root-relative paths count as relative; drive letters, UNC paths and URL schemes in
  // any case do not. "pause 5" without "#" is not special, while prefixes such as "TTS=" and
  // "saytime=" match in any case.
  const TRow rows[] = {
      {"", true, false},          {"a", true, false},           {"music\\a.mp3", true, false},
      {"\\a.mp3", true, false},   {"D:\\a.mp3", false, false},  {"\\\\srv\\a.mp3", false, false},
      {"HTTPS://x/", false, false}, {"mms://x", false, false},  {"TTS=hi", true, true},
      {"Pause #5", true, true},   {"pause 5", true, false},     {"beep.wav", true, true},
      {"container=a|b", true, true}, {"teaser=x", true, true},  {"saytime=", true, true},
  };
  for (const TRow& r : rows) {
    const QString s = QString::fromLatin1(r.Text);
    EXPECT_EQ(IsRelativePlaylistPath(s), r.Relative) << r.Text;
    EXPECT_EQ(IsSpecialEntry(s), r.Special) << r.Text;
  }
}

}  // namespace
