// Round trips through the real tag library, loaded the way the programs
// load it, over small files that ffmpeg makes in the set-up.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <chrono>
#include <future>

#include "foundation/BaseType.h"
#include "platform/msgbox.h"
#include "store/APETag.h"
#include "store/ID3v1.h"
#include "store/Tagger.h"
#include "support/io_counter.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace kestrova_taglib_test {

namespace {

// One format under test: the file extension and the ffmpeg encoder that makes a sample file.
struct TFormat {
  const char* Ext;
  const char* Codec;  // ffmpeg encoder; null: the test builds the file itself
};
// Makes gtest print a parameter as its extension.
void PrintTo(const TFormat& f, std::ostream* os) { *os << f.Ext; }

// Nine formats. mp3, flac and wav sit at indices 0, 1 and 4, where TagLibFiles picks them. The
// first seven are made by ffmpeg and the last two are built here.
const TFormat kFormats[] = {{"mp3", "libmp3lame"}, {"flac", "flac"}, {"ogg", "libvorbis"}, {"m4a", "aac"},
                            {"wav", "pcm_s16le"},   {"opus", "libopus"}, {"wma", "wmav2"},  {"dsf", nullptr},
                            {"dff", nullptr}};

// The lowest `bytes` bytes of v, least significant first.
QByteArray Le(uint64_t v, int bytes) {
  QByteArray b(bytes, '\0');
  for (int i = 0; i < bytes; ++i) b[i] = char(v >> (8 * i));
  return b;
}
// The same bytes in most-significant-first order.
QByteArray Be(uint64_t v, int bytes) {
  QByteArray b(bytes, '\0');
  for (int i = 0; i < bytes; ++i) b[bytes - 1 - i] = char(v >> (8 * i));
  return b;
}

/// A stereo DSF file of 4096 bytes per channel at 2.8224 MHz, without tag.
QByteArray MakeDsf() {
  // 8192 bytes of audio, which is 4096 per channel for the two channels.
  const QByteArray data(8192, '\x69');
  // Each DSF chunk's size counts its own 12-byte id and size. fmt is 12 + 40 = 52, and the header
  // chunk written below is 28.
  QByteArray fmt = QByteArray("fmt ") + Le(52, 8) + Le(1, 4) + Le(0, 4) + Le(2, 4) + Le(2, 4) + Le(2822400, 4) +
                   Le(1, 4) + Le(32768, 8) + Le(4096, 4) + Le(0, 4);
  QByteArray body = fmt + QByteArray("data") + Le(12 + data.size(), 8) + data;
  // The second size is the whole file, 28 + body. The file starts without any tag.
  return QByteArray("DSD ") + Le(28, 8) + Le(28 + body.size(), 8) + Le(0, 8) + body;
}

/// A stereo DSDIFF file with the same audio, without tag.
QByteArray MakeDff() {
  // DSDIFF writes sizes big-endian and leaves the 12-byte chunk header out of them. FS has 4 bytes
  // of content, and CHNL has 2 + 8 = 10.
  const QByteArray data(8192, '\x69');
  const QByteArray fs = QByteArray("FS  ") + Be(4, 8) + Be(2822400, 4);
  const QByteArray chnl = QByteArray("CHNL") + Be(10, 8) + Be(2, 2) + "SLFTSRGT";
  // PROP's size covers its 4-byte type followed by the FS and CHNL chunks.
  const QByteArray prop = QByteArray("PROP") + Be(4 + fs.size() + chnl.size(), 8) + "SND " + fs + chnl;
  const QByteArray body = QByteArray("DSD ") + QByteArray("FVER") + Be(4, 8) + Be(0x01050000, 4) + prop +
                          QByteArray("DSD ") + Be(data.size(), 8) + data;
  // The FRM8 size covers everything after its own header.
  return QByteArray("FRM8") + Be(body.size(), 8) + body;
}

// A complete PNG file, used as artwork.
const QByteArray kPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360f8cf00"
    "00000301010018dd8db40000000049454e44ae426082");

// Runs every test once for each format in kFormats, each in a temporary folder of its own.
class TagLibRoundTrip : public ::testing::TestWithParam<TFormat> {
protected:
  // Runs once per suite. The library is loaded from the build's folder, and multiple artists are
  // joined with "; ", which the Artist round trip uses.
  static void SetUpTestSuite() {
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    SetMultipleArtistSeparator(QStringLiteral("; "));
    InitTagLibLoader();
  }
  // Frees the loader and sets the folder and the separator back.
  static void TearDownTestSuite() {
    FreeTagLibLoader();
    SetTagLibFolder(QString());
    SetMultipleArtistSeparator(QStringLiteral(", "));
  }

  /// A fresh file of the format, or empty with a skip reason.
  QString MakeFile(const TFormat& f, const QString& name = QStringLiteral("track")) {
    const QString fn = FDir.File(name + QLatin1Char('.') + QLatin1String(f.Ext));
    // Formats without an encoder are written from the bytes built above, so they never skip.
    if (!f.Codec) {
      FDir.Write(QFileInfo(fn).fileName(), QLatin1String(f.Ext) == QLatin1String("dsf") ? MakeDsf() : MakeDff());
      return fn;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // Without ffmpeg the test is skipped with the reason in FSkip, not failed.
    if (ffmpeg.isEmpty()) {
      FSkip = "ffmpeg is not installed (scripts/install-deps installs it)";
      return {};
    }
    QProcess p;
    // Half a second of a 440 Hz stereo tone at 48000 Hz; AudioProperties expects about 500 ms and
    // 48000 Hz from it.
    p.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:duration=0.5:sample_rate=48000"), QStringLiteral("-ac"),
                     QStringLiteral("2"), QStringLiteral("-c:a"), QLatin1String(f.Codec), QStringLiteral("-y"), fn});
    // Waits up to 30 s. A timeout or a non-zero exit skips the format, with ffmpeg's stderr in the
    // reason, since a build may lack an encoder.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
      FSkip = std::string("ffmpeg cannot make .") + f.Ext + ": " + p.readAllStandardError().toStdString();
      return {};
    }
    return fn;
  }

  TTestDir FDir;
  std::string FSkip;
};

/// Sets values behind the library's back, through TagLib itself.
void SetRawProperty(const QString& fn, const char* key, const char* value) {
  // Goes through TagLib's generic property map, so the key is written in the format's own spelling
  // without TTagLibTagger. replace drops any earlier values of the key.
  TagLib::FileRef f(QFile::encodeName(fn).constData());
  ASSERT_FALSE(f.isNull());
  TagLib::PropertyMap map = f.file()->properties();
  map.replace(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
  f.file()->setProperties(map);
  ASSERT_TRUE(f.save());
}

// Returns the first value of key as UTF-8, or empty when the key is missing. A file TagLib cannot
// open gives <unreadable>, so a mismatch shows in the failure.
std::string RawProperty(const QString& fn, const char* key) {
  TagLib::FileRef f(QFile::encodeName(fn).constData());
  if (f.isNull()) return "<unreadable>";
  const TagLib::PropertyMap map = f.file()->properties();
  const auto it = map.find(key);
  return it == map.end() || it->second.isEmpty() ? std::string() : it->second.front().to8Bit(true);
}

}  // namespace

TEST_P(TagLibRoundTrip, WrittenFieldsAndPictureReadBack) {
  const QString fn = MakeFile(GetParam());
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  {
    TTagLibTagger fresh;
    ASSERT_TRUE(fresh.ReadFromFile(fn)) << "an untagged file reads as empty tags";
    EXPECT_TRUE(fresh.Title.isEmpty());
  }
  TTagLibTagger w;
  // The artist is written with the suite's separator and must read back as the same single string.
  w.Artist = QStringLiteral("One; Two");
  w.Album = QStringLiteral("Album ä");
  w.Title = QStringLiteral("Tïtle ☃");
  w.Genre = QStringLiteral("Jazz");
  w.Comment = QStringLiteral("Comment");
  w.Year = QStringLiteral("2001");
  w.TrackNumber = QStringLiteral("3");
  w.Publisher = QStringLiteral("Label");
  w.AlbumArtist = QStringLiteral("Various");
  w.Composer = QStringLiteral("Composer");
  w.Copyright = QStringLiteral("(c) 2001");
  // Text fields are saved first and the picture in a separate SaveArtwork call. The read below
  // shows that neither write lost the other's data.
  ASSERT_TRUE(w.SaveToFile(fn));
  QBuffer png;
  png.setData(kPng);
  w.SetPicture(&png);
  ASSERT_TRUE(w.SaveArtwork(fn));

  TTagLibTagger r;
  // NeedPicture makes the read load the picture as well.
  r.NeedPicture = true;
  ASSERT_TRUE(r.ReadFromFile(fn));
  EXPECT_TRUE(r.Exists());
  const std::pair<const QString*, const QString*> fields[] = {
      {&r.Artist, &w.Artist}, {&r.Album, &w.Album},         {&r.Title, &w.Title},
      {&r.Genre, &w.Genre},   {&r.Comment, &w.Comment},     {&r.Year, &w.Year},
      {&r.TrackNumber, &w.TrackNumber}, {&r.Publisher, &w.Publisher}, {&r.AlbumArtist, &w.AlbumArtist},
      {&r.Composer, &w.Composer}, {&r.Copyright, &w.Copyright}};
  // Every written field must read back exactly.
  for (const auto& [got, want] : fields) EXPECT_EQ(*got, *want);
  ASSERT_NE(r.Picture(), nullptr);
  EXPECT_EQ(r.Picture()->data(), kPng);

  // Clearing a field removes it; untouched ones stay.
  TTagLibTagger c;
  ASSERT_TRUE(c.ReadFromFile(fn));
  c.Comment.clear();
  ASSERT_TRUE(c.SaveToFile(fn));
  TTagLibTagger r2;
  ASSERT_TRUE(r2.ReadFromFile(fn));
  EXPECT_TRUE(r2.Comment.isEmpty());
  EXPECT_EQ(r2.Title, w.Title);
}

// A new picture replaces the old one, and an empty one removes it; Ogg
// files freed their pictures twice on the second write.
TEST_P(TagLibRoundTrip, PictureReplacedAndCleared) {
  const QString fn = MakeFile(GetParam());
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(32, 'j') + QByteArray("\xFF\xD9", 2);
  // PNG and then JPEG, each through its own tagger, so the second write must replace the first
  // picture, not add to it.
  for (const QByteArray& bytes : {kPng, jpeg}) {
    QBuffer source;
    source.setData(bytes);
    TTagLibTagger w;
    w.SetPicture(&source);
    ASSERT_TRUE(w.SaveArtwork(fn));
  }
  TTagLibTagger r;
  r.NeedPicture = true;
  ASSERT_TRUE(r.ReadFromFile(fn));
  ASSERT_NE(r.Picture(), nullptr);
  EXPECT_EQ(r.Picture()->data(), jpeg);

  // ClearArtwork runs on a fresh tagger: no fields are needed to remove the picture.
  ASSERT_TRUE(TTagLibTagger().ClearArtwork(fn));
  TTagLibTagger cleared;
  cleared.NeedPicture = true;
  ASSERT_TRUE(cleared.ReadFromFile(fn));
  // Cleared means no picture or an empty one.
  EXPECT_TRUE(!cleared.Picture() || cleared.Picture()->data().isEmpty());
}

/// Formats whose dates TagLib itself can plant behind the library's back.
class TagLibDates : public TagLibRoundTrip {};

TEST_P(TagLibDates, SameYearAndTrackKeepFullDateAndTotal) {
  const QString fn = MakeFile(GetParam());
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  // A full date and a track with its total are planted through TagLib, holding more than the
  // tagger's fields do.
  SetRawProperty(fn, "DATE", "2001-05-03");
  SetRawProperty(fn, "TRACKNUMBER", "3/12");
  TTagLibTagger t;
  ASSERT_TRUE(t.ReadFromFile(fn));
  // They read back as the year and the track number only.
  EXPECT_EQ(t.Year, QStringLiteral("2001"));
  EXPECT_EQ(t.TrackNumber, QStringLiteral("3"));
  // Changing only the title must not overwrite DATE and TRACKNUMBER with their shortened forms.
  t.Title = QStringLiteral("Changed");
  ASSERT_TRUE(t.SaveToFile(fn));
  EXPECT_EQ(RawProperty(fn, "DATE"), "2001-05-03");
  EXPECT_EQ(RawProperty(fn, "TRACKNUMBER"), "3/12");
  // New values replace the originals. Only the first character of TRACKNUMBER is checked, so a
  // kept or a dropped total both pass.
  t.Year = QStringLiteral("2002");
  t.TrackNumber = QStringLiteral("4");
  ASSERT_TRUE(t.SaveToFile(fn));
  EXPECT_EQ(RawProperty(fn, "DATE"), "2002");
  EXPECT_EQ(RawProperty(fn, "TRACKNUMBER").substr(0, 1), "4");
}

TEST_P(TagLibRoundTrip, AudioProperties) {
  const QString fn = MakeFile(GetParam());
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  int length = 0, bitrate = 0, rate = 0, channels = 0;
  // A return of 0 means the properties were read.
  ASSERT_EQ(TagLibReadAudioProperties(fn, length, bitrate, rate, channels), 0);
  EXPECT_EQ(channels, 2);
  if (GetParam().Codec) {
    // Within 60 ms of the 500 ms tone.
    EXPECT_NEAR(length, 500, 60);
    EXPECT_EQ(rate, 48000);
  } else {
    // The built files hold 4096 one-bit bytes per channel, 32768 samples at 2822400 Hz, which is
    // 11.6 ms truncated to 11. Two channels give 2822400 * 2 / 1000 = 5644 kbps.
    EXPECT_EQ(rate, 2822400);
    EXPECT_EQ(bitrate, 5644);
    EXPECT_EQ(length, 11);
  }
  EXPECT_GT(bitrate, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, TagLibRoundTrip, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TFormat>& i) { return std::string(i.param.Ext); });

// Only the first seven formats, the ones ffmpeg makes, so DSF and DFF are left out.
INSTANTIATE_TEST_SUITE_P(Formats, TagLibDates, ::testing::ValuesIn(kFormats, kFormats + 7),
                         [](const ::testing::TestParamInfo<TFormat>& i) { return std::string(i.param.Ext); });

// Not parameterised: each test picks the formats it needs and shares the fixture's MakeFile.
class TagLibFiles : public TagLibRoundTrip {};

// A WAV keeps its fields in a RIFF INFO list and, once we have written it,
// in an ID3v2 tag as well: a write of other fields leaves the track total
// and the ID3v2 keys the write does not name in both.
TEST_F(TagLibFiles, WavWriteKeepsTrackTotalsAndUnnamedKeys) {
  const QString fn = MakeFile(kFormats[4]);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  const QByteArray name = QFile::encodeName(fn);
  {
    // Only the INFO list is saved, so the file starts with no ID3v2 tag.
    TagLib::RIFF::WAV::File f(name.constData());
    f.InfoTag()->setFieldText("INAM", "Song");
    f.InfoTag()->setFieldText("IPRT", "3/12");
    f.InfoTag()->setFieldText("ISFT", "Recorder 1.0");
    ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone));
  }
  TTagLibTagger t;
  ASSERT_TRUE(t.ReadFromFile(fn));
  EXPECT_EQ(t.Title, QStringLiteral("Song")) << "the INFO list alone is read";
  // IPRT "3/12" reads as track 3.
  EXPECT_EQ(t.TrackNumber, QStringLiteral("3"));
  t.Album = QStringLiteral("Album");
  ASSERT_TRUE(t.SaveToFile(fn));
  {
    TagLib::RIFF::WAV::File f(name.constData());
    // After the tagger's write, INFO keeps the total and the field the tagger does not handle, and
    // the album is stored in IPRD. An ID3v2 tag now exists with the same track text.
    EXPECT_EQ(f.InfoTag()->fieldText("IPRT").to8Bit(true), "3/12");
    EXPECT_EQ(f.InfoTag()->fieldText("ISFT").to8Bit(true), "Recorder 1.0");
    EXPECT_EQ(f.InfoTag()->fieldText("IPRD").to8Bit(true), "Album");
    ASSERT_TRUE(f.hasID3v2Tag());
    EXPECT_EQ(f.ID3v2Tag()->properties()["TRACKNUMBER"].toString().to8Bit(true), "3/12");
    // Keys the tagger never writes are added to the ID3v2 tag directly.
    TagLib::PropertyMap map = f.ID3v2Tag()->properties();
    map.replace("LYRICS", TagLib::StringList("La la"));
    map.replace("BPM", TagLib::StringList("120"));
    f.ID3v2Tag()->setProperties(map);
    ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone));
  }
  // A second write must keep those keys beside the changed title.
  t.Title = QStringLiteral("Changed");
  ASSERT_TRUE(t.SaveToFile(fn));
  TagLib::RIFF::WAV::File f(name.constData());
  const TagLib::PropertyMap map = f.ID3v2Tag()->properties();
  EXPECT_EQ(map["TITLE"].toString().to8Bit(true), "Changed");
  EXPECT_EQ(map["TRACKNUMBER"].toString().to8Bit(true), "3/12");
  EXPECT_EQ(map["LYRICS"].toString().to8Bit(true), "La la") << "a key the write does not name stays";
  EXPECT_EQ(map["BPM"].toString().to8Bit(true), "120");
  EXPECT_EQ(f.InfoTag()->fieldText("INAM").to8Bit(true), "Changed");
  EXPECT_EQ(f.InfoTag()->fieldText("IPRT").to8Bit(true), "3/12");

  // A changed track number replaces the total in both tags.
  t.TrackNumber = QStringLiteral("4");
  ASSERT_TRUE(t.SaveToFile(fn));
  TagLib::RIFF::WAV::File g(name.constData());
  EXPECT_EQ(g.InfoTag()->fieldText("IPRT").to8Bit(true), "4") << "a new track number is written";
  EXPECT_EQ(g.ID3v2Tag()->properties()["TRACKNUMBER"].toString().to8Bit(true), "4");
}

TEST_F(TagLibFiles, Mp3SaveLeavesTheApeInfoTagAlone) {
  const QString fn = MakeFile(kFormats[0]);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  // An APE tag with a 3000-byte field, then an ID3v1 tag written after it.
  TAPETag info;
  info.EditField("PlayCount", 12);
  info.EditField("LastPlayedHistory", QByteArray(3000, 'h'));
  ASSERT_TRUE(info.WriteToFile(fn));
  TID3v1Tag v1;
  TPlaylistEntry e;
  e.Title = QStringLiteral("Old title");
  EntryToID3v1(v1, e);
  ASSERT_TRUE(WriteID3v1(fn, v1));
  const QByteArray before = TTestDir::Read(fn);
  // Takes the span from the first APETAGEX up to the final 128 bytes, which are the ID3v1 tag: the
  // APE tag's bytes as written.
  const QByteArray apeBefore = before.mid(before.indexOf("APETAGEX"), before.size() - 128 - before.indexOf("APETAGEX"));

  // Two saves, so that a write over the tagger's own earlier output is checked too.
  for (int i = 0; i < 2; ++i) {
    TTagLibTagger t;
    t.Title = QStringLiteral("New title %1").arg(i);
    t.Artist = QStringLiteral("Artist");
    ASSERT_TRUE(t.SaveToFile(fn));
  }
  const QByteArray after = TTestDir::Read(fn);
  // The APE bytes must sit, unchanged, just before the final 128-byte ID3v1 tag.
  const qsizetype apeAt = after.size() - 128 - apeBefore.size();
  ASSERT_GE(apeAt, 0);
  EXPECT_EQ(after.mid(apeAt, apeBefore.size()), apeBefore) << "APE tag changed";
  TAPETag back;
  ASSERT_TRUE(back.ReadFromFile(fn));
  EXPECT_EQ(back.SeekField("PlayCount"), QByteArray("12"));
  ASSERT_TRUE(ReadID3v1(fn, v1));
  TPlaylistEntry e2;
  ID3v1ToEntry(v1, e2);
  EXPECT_EQ(e2.Title, QStringLiteral("New title 1")) << "an ID3v1 tag already there is kept up to date";
  TTagLibTagger r;
  ASSERT_TRUE(r.ReadFromFile(fn));
  EXPECT_EQ(r.Title, QStringLiteral("New title 1"));
}

TEST_F(TagLibFiles, ParserFollowsContentNotExtension) {
  const QString wav = MakeFile({"wav", "pcm_s16le"});
  if (wav.isEmpty()) GTEST_SKIP() << FSkip;
  // A WAV file under an .mp3 name.
  const QString disguised = FDir.File(QStringLiteral("really-a-wav.mp3"));
  ASSERT_TRUE(QFile::copy(wav, disguised));
  TTagLibTagger w;
  w.Title = QStringLiteral("Disguised");
  ASSERT_TRUE(w.SaveToFile(disguised));
  TTagLibTagger r;
  ASSERT_TRUE(r.ReadFromFile(disguised));
  EXPECT_EQ(r.Title, QStringLiteral("Disguised"));
  int length = 0, bitrate = 0, rate = 0, channels = 0;
  ASSERT_EQ(TagLibReadAudioProperties(disguised, length, bitrate, rate, channels), 0);
  // 48000 Hz can only come from the WAV content, not from reading the file as MP3.
  EXPECT_EQ(rate, 48000);
}

// The properties a tag read remembers answer only for the same unchanged
// file: one replaced under the same name, or written since, is opened again.
TEST_F(TagLibFiles, RememberedPropertiesFollowTheFile) {
  const QString fn = MakeFile({"flac", "flac"});
  const QString wav = MakeFile({"wav", "pcm_s16le"}, QStringLiteral("other"));
  if (fn.isEmpty() || wav.isEmpty()) GTEST_SKIP() << FSkip;
  int length = 0, bitrate = 0, rate = 0, channels = 0;
  TTagLibTagger r;
  ASSERT_TRUE(r.ReadFromFile(fn));
  // Properties of the file just read: 500 ms at 48000 Hz.
  ASSERT_EQ(TagLibReadAudioProperties(fn, length, bitrate, rate, channels), 0);
  EXPECT_EQ(length, 500);
  EXPECT_EQ(rate, 48000);

  // Replaced by a file of another format and rate after the read.
  ASSERT_TRUE(r.ReadFromFile(fn));
  QByteArray mono(44 + 8000 * 2 * 3, '\0');  // 3 s of 8 kHz mono silence
  const auto le = [&](int at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) mono[at + k] = char(v >> (8 * k));
  };
  // The file was read again just before this, so the tagger remembers it when it is replaced.
  mono.replace(0, 4, "RIFF");
  le(4, uint32_t(mono.size() - 8), 4);
  mono.replace(8, 8, "WAVEfmt ");
  // A 44-byte header: fmt size 16, PCM, one channel, 8000 Hz, 16000 bytes per second, 2-byte
  // blocks, 16 bits. The 48000 data bytes / 16000 give 3 s.
  le(16, 16, 4), le(20, 1, 2), le(22, 1, 2), le(24, 8000, 4), le(28, 16000, 4), le(32, 2, 2), le(34, 16, 2);
  mono.replace(36, 4, "data");
  le(40, uint32_t(mono.size() - 44), 4);
  ASSERT_TRUE(QFile::remove(fn));
  FDir.Write(QFileInfo(fn).fileName(), mono);
  // Same name, new content: the remembered 48 kHz stereo values must not be reused.
  ASSERT_EQ(TagLibReadAudioProperties(fn, length, bitrate, rate, channels), 0);
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(length, 3000);

  // Another file read in between takes the memory; the first is opened again.
  ASSERT_TRUE(r.ReadFromFile(wav));
  // The replaced file still reads as 3000 ms, and the WAV read in between answers with its own
  // values.
  ASSERT_EQ(TagLibReadAudioProperties(fn, length, bitrate, rate, channels), 0);
  EXPECT_EQ(length, 3000);
  ASSERT_EQ(TagLibReadAudioProperties(wav, length, bitrate, rate, channels), 0);
  EXPECT_EQ(length, 500);
  EXPECT_EQ(rate, 48000);
}

TEST_F(TagLibFiles, ALargeFileWithoutFramesIsReadWithinABound) {
  // 512 MB of zeros named .mp3 with an ID3v1 tag at its end: the search
  // for a first frame once read the file whole three times.
  const QString fn = FDir.File(QStringLiteral("zeros.mp3"));
  // 512 << 20 = 536870912 bytes.
  constexpr long long kSize = 512LL << 20;
  // Sparse, so the disk holds little although the file reads as zeros.
  ASSERT_TRUE(MakeSparseFile(fn, kSize));
  {
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray tag("TAG");
    // "TAG", a 30-byte title, then 95 more bytes: 3 + 30 + 95 = 128.
    tag += QByteArray("Zeros").leftJustified(30, '\0') + QByteArray(95, '\0');
    ASSERT_TRUE(f.seek(kSize - 128));
    ASSERT_EQ(f.write(tag), 128);
  }
  const long long before = ProcessBytesRead();
  if (before < 0) GTEST_SKIP() << "the kernel does not count the bytes read";
  TTagLibTagger t;
  ASSERT_TRUE(t.ReadFromFile(fn));
  EXPECT_EQ(t.Title, QStringLiteral("Zeros")) << "the tag at the end is still read";
  int length = -1, bitrate = 0, rate = 0, channels = 0;
  // Properties are optional here, but if they are read, a file without frames has length 0.
  if (TagLibReadAudioProperties(fn, length, bitrate, rate, channels) == 0) {
    EXPECT_EQ(length, 0);
  }
  // Less than 100 MB read in all, under a fifth of the file.
  EXPECT_LT(ProcessBytesRead() - before, 100LL << 20);
}

// A FIFO named like an audio file (on Clipsmith's command line, or in a
// partner's record): every call is refused at once, never waiting for a
// writer at its other end.
TEST_F(TagLibFiles, AFifoIsRefusedWithoutWaitingForItsOtherEnd) {
  const QString fifo = FDir.File(QStringLiteral("pipe.mp3"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The three calls run on another thread, so this thread can watch them and unblock them if
  // needed.
  auto calls = std::async(std::launch::async, [&] {
    TTagLibTagger read;
    const bool wasRead = read.ReadFromFile(fifo);
    TTagLibTagger write;
    write.Title = QStringLiteral("x");
    const bool saved = write.SaveToFile(fifo);
    int length = 0, bitrate = 0, rate = 0, channels = 0;
    const int properties = TagLibReadAudioProperties(fifo, length, bitrate, rate, channels);
    return !wasRead && !saved && properties != 0;
  });
  // The first wait is 20 s, then up to 59 more waits of 1 s. Each round that finds the calls still
  // running opens and closes the FIFO read-write without blocking, which lets a blocked open on
  // either side go on.
  bool waited = false;
  // A call that waits is let go by a writer coming and going, so that the
  // test ends either way.
  for (int i = 0; i < 60 && calls.wait_for(std::chrono::seconds(i == 0 ? 20 : 1)) != std::future_status::ready; ++i) {
    waited = true;
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  // By now the calls must have ended.
  ASSERT_EQ(calls.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(waited) << "a call waited for the FIFO's other end";
  EXPECT_TRUE(calls.get()) << "every call refuses it";
}

TEST_F(TagLibFiles, BrokenAndMissingFilesAreErrors) {
  // An empty file, plus short files that start like FLAC, Ogg, ID3v2, WAV, DSF and DSDIFF and go
  // on with filler or sizes that overrun the file.
  const QByteArray junk[] = {QByteArray(), QByteArray("fLaC\x00\x00\x00\x22", 8) + QByteArray(30, '\xFF'),
                             QByteArray("OggS") + QByteArray(60, '\x01'), QByteArray("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10),
                             QByteArray("RIFF\xff\xff\xff\xffWAVEfmt ", 16), QByteArray("DSD ") + QByteArray(40, '\xFF'),
                             QByteArray("FRM8") + QByteArray(8, '\xFF') + "DSD " + "ID3 " + QByteArray(8, '\x7F')};
  int i = 0;
  for (const QByteArray& bytes : junk) {
    // All are named .mp3, so the parser is chosen by content.
    const QString fn = FDir.Write(QStringLiteral("junk%1.mp3").arg(i++), bytes);
    TTagLibTagger t;
    t.NeedPicture = true;
    const bool ok = t.ReadFromFile(fn);  // a result either way, never a crash
    if (ok) {
      // When a read succeeds, it must not invent a title.
      EXPECT_TRUE(t.Title.isEmpty()) << i;
    }
  }
  TTagLibTagger t;
  EXPECT_FALSE(t.ReadFromFile(FDir.File(QStringLiteral("missing.mp3"))));
  EXPECT_FALSE(t.SaveToFile(FDir.File(QStringLiteral("missing.mp3"))));
  // A file that no parser accepts cannot be saved.
  EXPECT_FALSE(t.SaveToFile(FDir.Write(QStringLiteral("text.txt"), "plain text")));
}

// An MP3's ID3v2 tag wins; its ID3v1 tag fills only the fields the other
// lacks. Formats with free keys give the first of each field's spellings.
TEST_F(TagLibFiles, FieldsComeFromTheFirstTagAndKeyThatHasThem) {
  const QString mp3 = MakeFile(kFormats[0]);
  const QString flac = MakeFile(kFormats[1]);
  if (mp3.isEmpty() || flac.isEmpty()) GTEST_SKIP() << FSkip;
  // The ID3v2 tag gets a title only.
  SetRawProperty(mp3, "TITLE", "New");
  QByteArray v1 = QByteArray("TAG");
  // The ID3v1 fields follow "TAG", 30 bytes each: title "Old", an empty artist and album "Old
  // Album". The year comes after them.
  for (const QByteArray& field : {QByteArray("Old"), QByteArray(), QByteArray("Old Album")}) {
    QByteArray f = field;
    f.resize(30, '\0');
    v1 += f;
  }
  v1 += "1999";
  v1.resize(128, '\0');
  // The genre byte is set to 255.
  v1[127] = char(255);
  TID3v1Tag tag;
  std::memcpy(tag.data(), v1.constData(), 128);
  ASSERT_TRUE(WriteID3v1(mp3, tag));
  TTagLibTagger r;
  ASSERT_TRUE(r.ReadFromFile(mp3));
  // The ID3v2 title wins, the album and year come from ID3v1, and the artist is empty in both.
  EXPECT_EQ(r.Title, QStringLiteral("New"));
  EXPECT_EQ(r.Album, QStringLiteral("Old Album"));
  EXPECT_EQ(r.Year, QStringLiteral("1999"));
  EXPECT_EQ(r.Artist, QString());

  // These are alternative spellings for comment, album artist, publisher, lyrics and year.
  for (const auto& [key, value] : {std::pair{"DESCRIPTION", "Desc"}, {"ALBUM ARTIST", "Spaced"}, {"ORGANIZATION", "Org"},
                                   {"LABEL", "Label"}, {"UNSYNCEDLYRICS", "La"}, {"YEAR", "2001"}})
    SetRawProperty(flac, key, value);
  TTagLibTagger x;
  ASSERT_TRUE(x.ReadFromFile(flac));
  EXPECT_EQ(x.Comment, QStringLiteral("Desc"));
  EXPECT_EQ(x.AlbumArtist, QStringLiteral("Spaced"));
  EXPECT_EQ(x.Publisher, QStringLiteral("Label")) << "LABEL comes before ORGANIZATION";
  EXPECT_EQ(x.Lyrics, QStringLiteral("La"));
  EXPECT_EQ(x.Year, QStringLiteral("2001"));
  // When COMMENT exists, it is taken before DESCRIPTION.
  SetRawProperty(flac, "COMMENT", "Comment");
  TTagLibTagger y;
  ASSERT_TRUE(y.ReadFromFile(flac));
  EXPECT_EQ(y.Comment, QStringLiteral("Comment"));
}

TEST_F(TagLibFiles, CodePageDecodesId3v1) {
  const QString fn = MakeFile(kFormats[0]);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  QByteArray v1 = QByteArray("TAG") + "\xC0\xE1\xE2";  // "Абв" in Windows-1251
  v1.resize(128, '\0');
  v1[127] = char(255);
  TID3v1Tag tag;
  std::memcpy(tag.data(), v1.constData(), 128);
  ASSERT_TRUE(WriteID3v1(fn, tag));
  // The loader's code page decodes ID3v1 text. Here it is set to 1251 for one read only.
  TTagLibLoaderBase& loader = GetTagLibLoader();
  ASSERT_NE(loader.SetCodePage, nullptr);
  // It is reset with 0 before the assert, so a failed read does not leave the code page set for
  // later tests.
  loader.SetCodePage(1251);
  TTagLibTagger r;
  const bool ok = r.ReadFromFile(fn);
  loader.SetCodePage(0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.Title, QStringLiteral("Абв"));
  // With the code page reset, the same bytes decode as Latin-1.
  TTagLibTagger latin;
  ASSERT_TRUE(latin.ReadFromFile(fn));
  EXPECT_EQ(latin.Title, QStringLiteral("Àáâ"));
}

}  // namespace kestrova_taglib_test
