#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_headers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/awkward_audio.h"
#include "support/io_counter.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace sound_stream_test {

namespace {

constexpr uint32_t kDecodeFloat = kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat;
constexpr int kRate = 44100;
constexpr double kSeconds = 3.3;
const int64_t kFrames = std::llround(kSeconds * kRate);  // 145530
constexpr int kFrameBytes = 2 * 4;                       // stereo float

/// Closes a stream handle at the end of a scope.
struct TStream {
  explicit TStream(THSound h) : H(h) {}
  ~TStream() {
    if (H) (void)SoundStreamFree(H);
  }
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  THSound H;
};

/// One set of fixtures for the whole suite: a stereo tone sweep with
/// silence in it (so a wrong offset shows), written once and converted by
/// ffmpeg into each format under test.
class SoundStreamTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new TTestDir();
    TTestAudio audio;
    audio.Rate = kRate;
    audio.Tone(1.0, 440).Silence(0.3).Tone(1.0, 1234.5, 0.7).Clicks(1.0, 120);
    // Different content per channel, so a swapped or mixed channel shows.
    for (size_t i = 0; i < audio.Samples.size(); i += 2) audio.Samples[i + 1] *= -0.5f;
    Audio = new TTestAudio(audio);
    Fixtures = new QString(SharedFixtureDir("sound_stream", "4", [&audio](const QString& dir) {
      auto path = [&dir](const char* name) { return dir + '/' + name; };
      WriteWavFile(path("t16.wav"), audio, wePcm16);
      WriteWavFile(path("tf.wav"), audio, weFloat32);
      WriteWavFile(path("t8.wav"), audio, weUInt8);
      const QString src = path("t16.wav");
      ConvertWithFfmpeg(src, path("t.flac"), {});
      ConvertWithFfmpeg(src, path("cbr.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"});
      ConvertWithFfmpeg(src, path("vbr.mp3"), {"-c:a", "libmp3lame", "-q:a", "4"});
      // MPEG-2 mono (another Info frame layout), two ID3v2 tags in front, no Info frame.
      ConvertWithFfmpeg(src, path("mono22k.mp3"), {"-c:a", "libmp3lame", "-ac", "1", "-ar", "22050", "-b:a", "32k"});
      ConvertWithFfmpeg(src, path("tagged.mp3"), {"-c:a", "libmp3lame", "-b:a", "320k", "-metadata", "title=Morning"});
      QFile tagged(path("tagged.mp3"));
      if (!tagged.open(QIODevice::ReadOnly)) throw std::runtime_error("tagged.mp3");
      const QByteArray body = tagged.readAll();
      tagged.close();
      // A padding-only ID3v2.3 tag of 100 bytes before the file's own.
      QByteArray extra("ID3\x03\x00\x00\x00\x00\x00\x64", 10);
      extra.append(QByteArray(100, '\0'));
      if (!tagged.open(QIODevice::WriteOnly) || tagged.write(extra + body) != extra.size() + body.size())
        throw std::runtime_error("tagged.mp3");
      ConvertWithFfmpeg(src, path("noinfo.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
      ConvertWithFfmpeg(src, path("t.ogg"), {"-c:a", "libvorbis", "-q:a", "3"});
      ConvertWithFfmpeg(src, path("t.m4a"), {"-c:a", "aac", "-b:a", "128k"});
      ConvertWithFfmpeg(src, path("t.opus"), {"-c:a", "libopus", "-ar", "48000"});
      ConvertWithFfmpeg(src, path("tagged.ogg"),
                        {"-c:a", "libvorbis", "-metadata", "title=Morning Show", "-metadata", "artist=A=B"});
      WriteVideoOnlyFile(path("video_only.webm"));
    }));
  }
  static void TearDownTestSuite() {
    delete Dir;
    delete Audio;
    delete Fixtures;
    Dir = nullptr;
    Audio = nullptr;
    Fixtures = nullptr;
  }
  /// A shared fixture, or a file in the test's own folder when there is none.
  static QString Path(const QString& name) {
    const QString shared = *Fixtures + '/' + name;
    return QFileInfo::exists(shared) ? shared : Dir->File(name);
  }

  static TTestDir* Dir;          // this process's own files
  static TTestAudio* Audio;      // the source of every fixture
  static QString* Fixtures;      // the shared fixture folder
};

TTestDir* SoundStreamTest::Dir = nullptr;
TTestAudio* SoundStreamTest::Audio = nullptr;
QString* SoundStreamTest::Fixtures = nullptr;

struct TFormatCase {
  const char* File;
  TSoundChannelType Type;
};

const TFormatCase kFormats[] = {
    {"t16.wav", ctStreamWAV}, {"tf.wav", ctStreamWAV},   {"t8.wav", ctStreamWAV},   {"t.flac", ctStreamFLAC},
    {"cbr.mp3", ctStreamMP3}, {"vbr.mp3", ctStreamMP3}, {"t.ogg", ctStreamOGG}, {"t.m4a", ctStreamAAC},
};

TEST_F(SoundStreamTest, DecodesEveryFormatToItsExactLength) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.File);
    TStream s(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat | kSoundStreamPrescan));
    ASSERT_NE(s.H, 0u) << SoundErrorGetCode();
    EXPECT_EQ(SoundErrorGetCode(), seOK);
    TSoundChannelInfo info;
    ASSERT_TRUE(SoundChannelGetInfo(s.H, info));
    EXPECT_EQ(info.Freq, uint32_t(kRate));
    EXPECT_EQ(info.Chans, 2u);
    EXPECT_EQ(info.CType, uint32_t(c.Type));
    EXPECT_EQ(SoundChannelGetLength(s.H), kFrames * kFrameBytes);
    EXPECT_EQ(SoundChannelIsActive(s.H), saPlaying);
    const auto all = ReadAllSamples(s.H);
    EXPECT_EQ(int64_t(all.size()), kFrames * 2);
    EXPECT_EQ(SoundChannelGetPosition(s.H), kFrames * kFrameBytes);
    EXPECT_EQ(SoundChannelIsActive(s.H), saStopped);
    // At the end: 0 bytes and no error, as the read loops expect.
    float tail[8];
    EXPECT_EQ(SoundChannelGetData(s.H, tail, sizeof tail), 0);
    EXPECT_EQ(SoundErrorGetCode(), seOK);

    TStream plain(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat));
    ASSERT_NE(plain.H, 0u);
    // The header's length, the encoder's padding of an MP3's Info frame taken off.
    EXPECT_EQ(SoundChannelGetLength(plain.H), kFrames * kFrameBytes);
    EXPECT_EQ(int64_t(ReadAllSamples(plain.H).size()), kFrames * 2) << "the padding is cut without a pre-scan too";
  }
}

// The stated length is the file's own figure: none for an estimate from
// the bitrate, the data chunk's for a WAV cut short.
TEST_F(SoundStreamTest, TheStatedLengthIsTheFilesOwnFigureAndNeverAnEstimate) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.File);
    TStream s(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat));
    ASSERT_NE(s.H, 0u);
    EXPECT_EQ(SoundChannelGetStatedLength(s.H), kFrames * kFrameBytes);
  }
  TStream estimated(SoundStreamCreateFile(Path("noinfo.mp3"), 0, 0, kDecodeFloat));
  ASSERT_NE(estimated.H, 0u);
  EXPECT_GT(SoundChannelGetLength(estimated.H), 0);
  EXPECT_EQ(SoundChannelGetStatedLength(estimated.H), -1);
  EXPECT_EQ(SoundErrorGetCode(), seNotAvail);
  TStream counted(SoundStreamCreateFile(Path("noinfo.mp3"), 0, 0, kDecodeFloat | kSoundStreamPrescan));
  ASSERT_NE(counted.H, 0u);
  EXPECT_EQ(SoundChannelGetStatedLength(counted.H), SoundChannelGetLength(counted.H));

  const QString cut = Dir->File("cut.wav");
  ASSERT_TRUE(QFile::copy(Path("t16.wav"), cut));
  {
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
  }
  TStream half(SoundStreamCreateFile(cut, 0, 0, kDecodeFloat));
  ASSERT_NE(half.H, 0u);
  EXPECT_EQ(SoundChannelGetStatedLength(half.H), kFrames * kFrameBytes);
  EXPECT_LT(int64_t(ReadAllSamples(half.H).size()) * 4, kFrames * kFrameBytes * 6 / 10);
}

// A file that only estimates its length is counted, so the length is the
// decoded one: a CBR and a VBR MP3 without a Xing or Info frame (the VBR
// estimate is seconds short); files that state theirs are opened once.
TEST_F(SoundStreamTest, TheExactOpenCountsOnlyAnEstimatedLength) {
  struct {
    QString File;
    bool Counted;
  } cases[] = {{Path("noinfo.mp3"), true}, {EstimatedLengthMp3(), true}, {Path("vbr.mp3"), false},
               {Path("t16.wav"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    bool counted = !c.Counted;
    TStream s(SoundStreamCreateFileExact(c.File, kDecodeFloat, &counted));
    ASSERT_NE(s.H, 0u);
    EXPECT_EQ(counted, c.Counted);
    const int64_t len = SoundChannelGetLength(s.H);
    EXPECT_EQ(len, int64_t(ReadAllSamples(s.H).size()) * 4);
    EXPECT_EQ(SoundChannelGetStatedLength(s.H), len);
  }
  TStream plain(SoundStreamCreateFile(EstimatedLengthMp3(), 0, 0, kDecodeFloat));
  EXPECT_LT(SoundChannelGetLength(plain.H), kEstimatedLengthMp3Bytes - 4 * 44100 * kFrameBytes)
      << "the fixture's estimate is off by seconds";
  bool counted = true;
  EXPECT_EQ(SoundStreamCreateFileExact(Dir->File("none.mp3"), kDecodeFloat, &counted), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seFileOpen);
  EXPECT_FALSE(counted);
}

/// An APEv2 tag of one item, with its header when asked, as taggers append it.
QByteArray ApeTag(bool withHeader, const QByteArray& value) {
  QByteArray item;
  const auto le32 = [](QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
  };
  le32(item, uint32_t(value.size()));
  le32(item, 0);
  item.append("Cover Art (Front)", 18);
  item.append(value);
  const auto frame = [&](uint32_t flags) {
    QByteArray b("APETAGEX", 8);
    le32(b, 2000);
    le32(b, uint32_t(item.size() + 32));
    le32(b, 1);
    le32(b, flags);
    b.append(QByteArray(8, '\0'));
    return b;
  };
  const uint32_t hasHeader = withHeader ? 0x80000000u : 0;
  return (withHeader ? frame(hasHeader | 0x20000000u) : QByteArray()) + item + frame(hasHeader);
}

QByteArray Id3v1Tag() {
  QByteArray b("TAG", 3);
  b.append(QByteArray(124, ' '));
  b.append(char(0xff));  // genre: none
  return b;
}

// Whatever tags follow an MP3's frames, its pre-scan's length is the
// decoded one, and a position set on it gives the samples a read from the
// start gives there.
TEST_F(SoundStreamTest, APrescannedMp3HasItsDecodedLengthWhateverTagsFollowItsFrames) {
  const QString vbr = Dir->File("plain_vbr.mp3"), lsf = Dir->File("lsf.mp3"), lsf8 = Dir->File("mpeg25.mp3");
  if (!QFileInfo::exists(vbr)) {
    ConvertWithFfmpeg(Path("t16.wav"), vbr, {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"});
    ConvertWithFfmpeg(Path("t16.wav"), lsf, {"-c:a", "libmp3lame", "-ac", "1", "-ar", "22050", "-write_xing", "0"});
    ConvertWithFfmpeg(Path("t16.wav"), lsf8, {"-c:a", "libmp3lame", "-ar", "8000", "-write_xing", "0"});
  }
  QFile in(vbr);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray body = in.readAll();
  struct {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      {"id3v1.mp3", body + Id3v1Tag()},
      {"ape.mp3", body + ApeTag(true, "picture")},
      {"ape_id3v1.mp3", body + ApeTag(true, "picture") + Id3v1Tag()},
  };
  QStringList files{vbr, lsf, lsf8, Path("noinfo.mp3")};
  for (const auto& c : cases) {
    QFile f(Dir->File(c.Name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(c.Bytes), c.Bytes.size());
    files << f.fileName();
  }
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    TStream plain(SoundStreamCreateFile(file, 0, 0, kDecodeFloat));
    ASSERT_NE(plain.H, 0u);
    const std::vector<float> all = ReadAllSamples(plain.H);
    TStream counted(SoundStreamCreateFile(file, 0, 0, kDecodeFloat | kSoundStreamPrescan));
    ASSERT_NE(counted.H, 0u);
    EXPECT_EQ(SoundChannelGetLength(counted.H), int64_t(all.size()) * 4);
    TSoundChannelInfo info;
    ASSERT_TRUE(SoundChannelGetInfo(counted.H, info));
    const int64_t frameBytes = int64_t(info.Chans) * 4;
    // (An MPEG-2.5 file does not give a read's samples at every position.)
    if (file == lsf8) continue;
    for (const double at : {0.77, 0.31, 0.93}) {
      const int64_t pos = int64_t(double(all.size()) * 4 * at) / frameBytes * frameBytes;
      ASSERT_TRUE(SoundChannelSetPosition(counted.H, pos));
      std::vector<float> got(1024);
      ASSERT_EQ(SoundChannelGetData(counted.H, got.data(), uint32_t(got.size() * 4)), int32_t(got.size() * 4));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + pos / 4)) << "at " << at;
    }
  }
}

// Where the headers state the decoded length they tell exactly the length
// a stream of the file has; the files that only estimate theirs, or that
// need a decoder to tell, are left to it.
TEST_F(SoundStreamTest, HeaderLengthsAreTheDecodedOnesOrNone) {
  const QString cutWav = Dir->File("cut_header.wav");
  {
    QFile in(Path("t16.wav")), out(cutWav);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    out.write(in.readAll().chopped(1000));
  }
  const QString mislabelled = Dir->File("vorbis_as.mp3");
  QFile::remove(mislabelled);
  ASSERT_TRUE(QFile::copy(Path("t.ogg"), mislabelled));
  struct {
    QString File;
    bool FromHeader;
  } cases[] = {{Path("t16.wav"), true},     {Path("tf.wav"), true},       {Path("t8.wav"), true},
               {Path("t.flac"), true},      {Path("cbr.mp3"), true},      {Path("vbr.mp3"), true},
               {Path("mono22k.mp3"), true}, {Path("tagged.mp3"), true},   {Path("noinfo.mp3"), true},
               {EstimatedLengthMp3(), true}, {Path("t.ogg"), true},       {Path("tagged.ogg"), true},
               {mislabelled, true},         {Path("t.m4a"), true},       {Path("t.opus"), true},
               {cutWav, false},
               {Path("video_only.webm"), false}, {Dir->File("none.wav"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    int64_t frames = -1;
    int rate = 0;
    ASSERT_EQ(SoundHeaderLength(c.File, frames, rate) == hlExact, c.FromHeader);
    if (!c.FromHeader) continue;
    TStream s(SoundStreamCreateFileExact(c.File, kDecodeFloat));
    ASSERT_NE(s.H, 0u);
    TSoundChannelInfo info;
    ASSERT_TRUE(SoundChannelGetInfo(s.H, info));
    // The same seconds, whatever rate the header counts them at.
    const int64_t frameBytes = int64_t(info.Chans) * 4;
    // FFmpeg's figure for Opus keeps the pre-skip in, which never decodes.
    if (!c.File.endsWith(u".opus")) {
      EXPECT_EQ(frames * int64_t(info.Freq) * frameBytes, SoundChannelGetLength(s.H) * rate);
    }
    EXPECT_EQ(frames * int64_t(info.Freq) * frameBytes, int64_t(ReadAllSamples(s.H).size()) * 4 * rate);
  }
}

// A file cut, joined, chained or given a wrong total has headers that
// state other than its audio: they give no length, and the exact stream
// counts it. The decoder's choice of two WAV chunks of a kind is the
// header's too, and a WAV no decoder opens gets no length.
TEST_F(SoundStreamTest, HeadersTheFileContradictsGiveNoLength) {
  for (const TAwkwardFile& file : AwkwardSoundFiles()) {
    SCOPED_TRACE(file.Name.toStdString());
    const bool chunks = file.Name.startsWith(u"wav_two_");
    const TSoundHeaderLength expected = !file.Opens ? hlDecoder : chunks ? hlExact : hlCount;
    int64_t frames = -1;
    int rate = 0;
    EXPECT_EQ(SoundHeaderLength(file.Path, frames, rate), expected);
    const int64_t decodedMs = DecodedMs(file.Path);
    bool counted = false;
    TStream s(SoundStreamCreateFileExact(file.Path, kDecodeFloat, &counted));
    if (!file.Opens) {
      EXPECT_EQ(s.H, 0u);
      EXPECT_EQ(decodedMs, -1);
      continue;
    }
    ASSERT_NE(s.H, 0u);
    ASSERT_GT(decodedMs, 0);
    if (expected == hlExact) {
      EXPECT_EQ(frames * 1000 / rate, decodedMs);
    }
    EXPECT_EQ(counted, expected == hlCount);
    const double lengthMs = SoundChannelBytes2Seconds(s.H, SoundChannelGetLength(s.H)) * 1000;
    EXPECT_NEAR(lengthMs, double(decodedMs), 150);
  }
}

// Boxes of an MP4 that say its track has no codec or no samples, or an
// edit past them, give no length.
TEST_F(SoundStreamTest, AnMp4LengthNeedsACodecSamplesAndAnEditWithinThem) {
  const QByteArray m4a = TTestDir::Read(Path("t.m4a"));
  const auto body = [&m4a](const char* type) {
    const qsizetype at = m4a.indexOf(type);
    EXPECT_GT(at, 4) << type;
    return at + 4;
  };
  const auto patched = [&m4a](qsizetype at, uint32_t value) {
    QByteArray b = m4a;
    qToBigEndian(value, b.data() + at);
    return b;
  };
  struct {
    const char* Name;
    QByteArray Bytes;
    TSoundHeaderLength Expected;
  } cases[] = {
      {"whole", m4a, hlExact},
      {"no samples", patched(body("stsz") + 8, 0), hlDecoder},
      {"no codec", patched(body("stsd") + 12, 0), hlDecoder},
      // The media header's duration is not what bounds the edit: the samples are.
      {"a media header longer than its samples", patched(body("mdhd") + 16, 0xffffffffu), hlExact},
      {"an edit past the samples",
       patched(body("elst") + 8, 0xffffffffu).replace(body("mdhd") + 16, 4, QByteArray(4, '\xff')), hlDecoder},
      {"a chunk past the end", patched(body("stco") + 8, uint32_t(m4a.size())), hlDecoder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Dir->Write(QStringLiteral("patched.m4a"), c.Bytes);
    int64_t frames = -1;
    int rate = 0;
    EXPECT_EQ(SoundHeaderLength(file, frames, rate), c.Expected);
    if (c.Expected == hlExact) {
      EXPECT_EQ(frames * kRate / rate, kFrames);
    }
  }
}

// An APEv2 footer states its tag's size: a huge one is not read for a
// length, a large one is read in pieces.
TEST(MpegAudioEnd, ReadsATagInPiecesAndNeverAHugeOne) {
  constexpr int64_t kSize = int64_t(1500) << 20;
  for (const int64_t tagBytes : {int64_t(1) << 20, kSize - 4096}) {
    SCOPED_TRACE(tagBytes);
    uint8_t footer[32] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    qToLittleEndian(uint32_t(2000), footer + 8);
    qToLittleEndian(uint32_t(tagBytes), footer + 12);
    qToLittleEndian(0x80000000u, footer + 20);  // a header in front
    int64_t largest = 0, total = 0;
    const TSoundReadAt read = [&](int64_t pos, void* buffer, int64_t size) {
      largest = std::max(largest, size);
      total += size;
      std::memset(buffer, 0, size_t(size));
      for (int64_t i = std::max(pos, kSize - 32); i < pos + size; ++i)
        static_cast<uint8_t*>(buffer)[i - pos] = footer[i - (kSize - 32)];
      return size;
    };
    const int64_t end = MpegAudioEnd(read, kSize, 0);
    if (tagBytes > (int64_t(16) << 20)) {
      EXPECT_EQ(end, -1);
      EXPECT_LT(total, 1024);
    } else {
      EXPECT_EQ(end, kSize - tagBytes - 32);
      EXPECT_LE(largest, 65537);
      EXPECT_LT(total, tagBytes + 65536);
    }
  }
}

// Readers that open one file at once count it once: the others wait for
// that count and take it.
TEST_F(SoundStreamTest, ConcurrentExactOpensCountAFileOnce) {
  const QString file = Dir->File("concurrent.mp3");  // a file no earlier test counted
  ASSERT_TRUE(QFile::copy(EstimatedLengthMp3(), file));
  constexpr int kReaders = 4;
  const uint64_t reusedBefore = SoundPrescansReused();
  std::vector<int64_t> lengths(kReaders, -1);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&file, &lengths, i] {
      TStream s(SoundStreamCreateFileExact(file, kDecodeFloat));
      lengths[size_t(i)] = SoundChannelGetLength(s.H);
    });
  for (std::thread& t : readers) t.join();
  for (int64_t len : lengths) EXPECT_EQ(len, kEstimatedLengthMp3Bytes);
  EXPECT_EQ(SoundPrescansReused() - reusedBefore, uint64_t(kReaders - 1));
}

// Without a pre-scan an MP3's length comes from its Info frame: the frame
// count less the encoder's delay and padding it records.
TEST_F(SoundStreamTest, Mp3LengthWithoutPrescanTakesTheInfoFramesPadding) {
  struct {
    const char* File;
    bool Exact;
  } cases[] = {{"mono22k.mp3", true}, {"tagged.mp3", true}, {"noinfo.mp3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TStream ref(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat | kSoundStreamPrescan));
    ASSERT_NE(ref.H, 0u);
    TSoundChannelInfo info;
    ASSERT_TRUE(SoundChannelGetInfo(ref.H, info));
    const int64_t frameBytes = int64_t(info.Chans) * 4;
    const int64_t decoded = int64_t(ReadAllSamples(ref.H).size()) * 4;
    EXPECT_EQ(SoundChannelGetLength(ref.H), decoded);
    TStream plain(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat));
    ASSERT_NE(plain.H, 0u);
    if (c.Exact) {
      EXPECT_NEAR(double(decoded / frameBytes), kSeconds * info.Freq, 1);
      EXPECT_EQ(SoundChannelGetLength(plain.H), decoded);
    } else {  // only the bit rate tells a length, and the delay and padding stay in
      EXPECT_NEAR(double(SoundChannelGetLength(plain.H)), double(decoded), 0.1 * info.Freq * frameBytes);
    }
    EXPECT_EQ(int64_t(ReadAllSamples(plain.H).size()) * 4, decoded);
  }
}

// The content names the format, not the extension.
TEST_F(SoundStreamTest, MislabelledFilesOpenAsWhatTheyAre) {
  struct {
    const char* From;
    const char* As;
    TSoundChannelType Type;
  } cases[] = {{"t.ogg", "ogg_as.mp3", ctStreamOGG},
               {"t16.wav", "wav_as.flac", ctStreamWAV},
               {"t.m4a", "m4a_as.ogg", ctStreamAAC},
               {"cbr.mp3", "mp3_as.wav", ctStreamMP3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.As);
    const QString path = Dir->File(c.As);
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(Path(c.From), path));
    TStream s(SoundStreamCreateFile(path, 0, 0, kDecodeFloat));
    ASSERT_NE(s.H, 0u) << SoundErrorGetCode();
    TSoundChannelInfo info;
    ASSERT_TRUE(SoundChannelGetInfo(s.H, info));
    EXPECT_EQ(info.CType, uint32_t(c.Type));
    EXPECT_EQ(SoundChannelGetLength(s.H), kFrames * kFrameBytes);
    EXPECT_EQ(int64_t(ReadAllSamples(s.H).size()), kFrames * 2);
  }
}

TEST_F(SoundStreamTest, DecodedSamplesMatchTheSource) {
  struct {
    const char* File;
    double Tolerance;
  } cases[] = {{"tf.wav", 0.0}, {"t16.wav", 2.0 / 32767}, {"t8.wav", 2.0 / 127}, {"t.flac", 2.0 / 32767}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TStream s(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat));
    ASSERT_NE(s.H, 0u);
    const auto all = ReadAllSamples(s.H, 1000 * kFrameBytes + 3);  // odd block: whole frames only
    ASSERT_EQ(all.size(), Audio->Samples.size());
    double worst = 0;
    for (size_t i = 0; i < all.size(); ++i) worst = std::max(worst, double(std::fabs(all[i] - Audio->Samples[i])));
    EXPECT_LE(worst, c.Tolerance + 1e-6);
  }
}

// Frames decoded straight into a large read's buffer and frames held back
// for the next read must join up: reads of changing sizes give exactly the
// samples of reads of one small size, resampled or not.
TEST_F(SoundStreamTest, ReadSizesDoNotChangeTheSamples) {
  const uint32_t sizes[] = {1 << 20, 13 * kFrameBytes, 100003 * kFrameBytes, 7 * kFrameBytes, 4096 * kFrameBytes};
  for (const uint32_t freq : {0u, 48000u}) {
    for (const auto& c : kFormats) {
      SCOPED_TRACE(std::string(c.File) + " at " + std::to_string(freq));
      TStream ref(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat, freq));
      ASSERT_NE(ref.H, 0u);
      const auto want = ReadAllSamples(ref.H, 333 * kFrameBytes);
      ASSERT_GT(want.size(), size_t(kRate));
      TStream s(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat, freq));
      ASSERT_NE(s.H, 0u);
      std::vector<float> got;
      std::vector<float> buf((1 << 20) / 4);
      for (size_t k = 0;; ++k) {
        const int32_t n = SoundChannelGetData(s.H, buf.data(), sizes[k % std::size(sizes)]);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + n / 4);
        EXPECT_EQ(SoundChannelGetPosition(s.H), int64_t(got.size()) * 4);
      }
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

TEST_F(SoundStreamTest, ReadsReturnWholeFrames) {
  TStream s(SoundStreamCreateFile(Path("t16.wav"), 0, 0, kDecodeFloat));
  ASSERT_NE(s.H, 0u);
  float buf[16];
  EXPECT_EQ(SoundChannelGetData(s.H, buf, 7), 0);   // less than a frame
  EXPECT_EQ(SoundChannelGetData(s.H, buf, 13), 8);  // one frame of 13 bytes asked
  EXPECT_EQ(SoundChannelGetPosition(s.H), 8);
}

// Reading after a seek gives the very frames a read from the start gives
// there: for each format, over targets before, inside and after the
// decoder's buffers, forward and backward.
TEST_F(SoundStreamTest, SeekIsSampleExact) {
  const int64_t targets[] = {kFrames / 2 + 1, 1, 0, 44100 * 2 + 577, 1153, kFrames - 100, 2000, 2300, kFrames};
  constexpr int64_t kCompare = 4096;  // frames compared after each seek
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.File);
    TStream ref(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat | kSoundStreamPrescan));
    ASSERT_NE(ref.H, 0u);
    const auto all = ReadAllSamples(ref.H);
    ASSERT_EQ(int64_t(all.size()), kFrames * 2);
    TStream s(SoundStreamCreateFile(Path(c.File), 0, 0, kDecodeFloat | kSoundStreamPrescan));
    ASSERT_NE(s.H, 0u);
    std::vector<float> got(kCompare * 2);
    for (int64_t t : targets) {
      SCOPED_TRACE(t);
      ASSERT_TRUE(SoundChannelSetPosition(s.H, t * kFrameBytes + 5)) << SoundErrorGetCode();  // rounds down
      EXPECT_EQ(SoundChannelGetPosition(s.H), t * kFrameBytes);
      const int32_t n = SoundChannelGetData(s.H, got.data(), uint32_t(got.size() * 4));
      const int64_t expect = std::min(kCompare, kFrames - t);
      ASSERT_EQ(n, expect * kFrameBytes);
      int64_t firstDiff = -1;
      for (int64_t i = 0; i < expect * 2 && firstDiff < 0; ++i)
        if (got[size_t(i)] != all[size_t(t * 2 + i)]) firstDiff = i / 2;
      EXPECT_EQ(firstDiff, -1) << "first differing frame after the seek";
    }
  }
}

// A second pre-scan of an unchanged file takes the first one's length and
// seek index; a file changed since is scanned anew.
TEST_F(SoundStreamTest, APrescanOfAnUnchangedFileIsReused) {
  for (const char* file : {"cbr.mp3", "vbr.mp3", "t.flac"}) {
    SCOPED_TRACE(file);
    const QString copy = Dir->File(QStringLiteral("reuse-") + QLatin1StringView(file));
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(Path(file), copy));
    const uint64_t reused = SoundPrescansReused();
    std::vector<float> all;
    {
      TStream first(SoundStreamCreateFile(copy, 0, 0, kDecodeFloat | kSoundStreamPrescan));
      ASSERT_NE(first.H, 0u);
      EXPECT_EQ(SoundPrescansReused(), reused);
      all = ReadAllSamples(first.H);
      ASSERT_EQ(int64_t(all.size()), kFrames * 2);
    }
    TStream again(SoundStreamCreateFile(copy, 0, 0, kDecodeFloat | kSoundStreamPrescan));
    ASSERT_NE(again.H, 0u);
    EXPECT_EQ(SoundPrescansReused(), reused + 1);
    EXPECT_EQ(SoundChannelGetLength(again.H), kFrames * kFrameBytes);
    const int64_t target = kFrames / 2 + 77;
    ASSERT_TRUE(SoundChannelSetPosition(again.H, target * kFrameBytes));
    std::vector<float> got(2048 * 2);
    ASSERT_EQ(SoundChannelGetData(again.H, got.data(), uint32_t(got.size() * 4)), int32_t(got.size() * 4));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + target * 2)) << "sample-exact after the seek";

    {
      QFile f(copy);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.resize(f.size() / 2));
    }
    TStream changed(SoundStreamCreateFile(copy, 0, 0, kDecodeFloat | kSoundStreamPrescan));
    ASSERT_NE(changed.H, 0u);
    EXPECT_EQ(SoundPrescansReused(), reused + 1) << "a changed file is scanned";
    EXPECT_LT(SoundChannelGetLength(changed.H), kFrames * kFrameBytes * 6 / 10);
  }
}

TEST_F(SoundStreamTest, PositionPastTheEndFails) {
  TStream s(SoundStreamCreateFile(Path("t16.wav"), 0, 0, kDecodeFloat));
  ASSERT_NE(s.H, 0u);
  EXPECT_FALSE(SoundChannelSetPosition(s.H, (kFrames + 1) * kFrameBytes));
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  EXPECT_FALSE(SoundChannelSetPosition(s.H, -8));
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  ASSERT_TRUE(SoundChannelSetPosition(s.H, kFrames * kFrameBytes));
  float buf[8];
  EXPECT_EQ(SoundChannelGetData(s.H, buf, sizeof buf), 0);
}

TEST_F(SoundStreamTest, ConvertsBetweenBytesAndSeconds) {
  TStream s(SoundStreamCreateFile(Path("t16.wav"), 0, 0, kDecodeFloat));
  ASSERT_NE(s.H, 0u);
  EXPECT_EQ(SoundChannelSeconds2Bytes(s.H, 1.0), 352800);
  EXPECT_EQ(SoundChannelSeconds2Bytes(s.H, 0.025), 1102 * kFrameBytes);  // 1102.5 frames: down
  EXPECT_DOUBLE_EQ(SoundChannelBytes2Seconds(s.H, 352800), 1.0);
  EXPECT_DOUBLE_EQ(SoundChannelBytes2Seconds(s.H, 8), 1.0 / kRate);
  EXPECT_EQ(SoundChannelSeconds2Bytes(s.H, std::nan("")), -1);
  EXPECT_EQ(SoundErrorGetCode(), seParam);
}

// The automatic-gain pre-scan opens only the first bytes of a file.
TEST_F(SoundStreamTest, ReadsOnlyTheFirstBytesWhenAsked) {
  const int64_t window = 44 + 44100 * 2 * 2;  // header and one second of 16-bit stereo
  TStream s(SoundStreamCreateFile(Path("t16.wav"), 0, window, kDecodeFloat));
  ASSERT_NE(s.H, 0u) << SoundErrorGetCode();
  EXPECT_EQ(SoundChannelGetLength(s.H), 44100 * kFrameBytes);
  EXPECT_EQ(int64_t(ReadAllSamples(s.H).size()), 44100 * 2);
  EXPECT_FALSE(SoundChannelSetPosition(s.H, 2 * 44100 * kFrameBytes));

  const int64_t mp3Size = QFile(Path("cbr.mp3")).size();
  TStream m(SoundStreamCreateFile(Path("cbr.mp3"), 0, mp3Size / 3, kDecodeFloat));
  ASSERT_NE(m.H, 0u);
  const int64_t len = SoundChannelGetLength(m.H);
  EXPECT_NEAR(double(len), double(kFrames * kFrameBytes) / 3, 0.1 * kRate * kFrameBytes);
  EXPECT_NEAR(double(ReadAllSamples(m.H).size() * 4), double(len), 1152.0 * kFrameBytes);
}

// A seek in a WAV reads near its target: the demuxer's codec probe, started
// again by every seek, once read megabytes ahead before the first packet
// came, which made the scanner's and the mixer's reads cost ten times a
// whole decode.
TEST_F(SoundStreamTest, ASeekInAWavReadsNearItsTarget) {
  TTestAudio audio;
  audio.Tone(20.0, 440);
  const QString file = Dir->File("long16.wav");
  WriteWavFile(file, audio, wePcm16);
  TStream s(SoundStreamCreateFile(file, 0, 0, kDecodeFloat));
  ASSERT_NE(s.H, 0u);
  std::vector<float> got(4096 * 2);
  for (const int64_t target : {int64_t{0}, int64_t{kRate}, int64_t{15 * kRate}, int64_t{2 * kRate}}) {
    SCOPED_TRACE(target);
    const int64_t before = ProcessBytesRead();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(SoundChannelSetPosition(s.H, target * kFrameBytes));
    ASSERT_EQ(SoundChannelGetData(s.H, got.data(), uint32_t(got.size() * 4)), int32_t(got.size() * 4));
    EXPECT_LT(ProcessBytesRead() - before, 512 * 1024);
    EXPECT_NEAR(got[0], 0.5 * std::sin(2 * std::numbers::pi * 440 * double(target) / kRate), 1e-3);
  }
}

// Lossy decoders give planar floats that the stream interleaves itself; the
// right channel of the source is the left one times -0.5.
TEST_F(SoundStreamTest, PlanarDecodesKeepTheirChannelsApart) {
  for (const char* name : {"cbr.mp3", "t.ogg", "t.m4a"}) {
    SCOPED_TRACE(name);
    TStream s(SoundStreamCreateFile(Path(name), 0, 0, kDecodeFloat));
    ASSERT_NE(s.H, 0u);
    const auto all = ReadAllSamples(s.H, 1000 * kFrameBytes + 3);
    ASSERT_GT(all.size(), size_t(kRate));
    double lr = 0, ll = 0;
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
      lr += double(all[i]) * all[i + 1];
      ll += double(all[i]) * all[i];
    }
    ASSERT_GT(ll, 0);
    EXPECT_NEAR(lr / ll, -0.5, 0.05) << "-2 would be swapped channels, near 0 mixed-up samples";
  }
}

TEST_F(SoundStreamTest, ResamplesToARequestedRate) {
  TStream s(SoundStreamCreateFile(Path("t16.wav"), 0, 0, kDecodeFloat, 48000));
  ASSERT_NE(s.H, 0u);
  TSoundChannelInfo info;
  ASSERT_TRUE(SoundChannelGetInfo(s.H, info));
  EXPECT_EQ(info.Freq, 48000u);
  const int64_t frames48 = std::llround(kSeconds * 48000);
  EXPECT_EQ(SoundChannelGetLength(s.H), frames48 * kFrameBytes);
  const auto all = ReadAllSamples(s.H);
  EXPECT_EQ(int64_t(all.size()), frames48 * 2);
  // The 440 Hz second still has 880 zero crossings a second on the left channel.
  int crossings = 0;
  for (int64_t i = 4800; i < 4800 + 24000; ++i)
    if ((all[size_t(i * 2)] < 0) != (all[size_t(i * 2 + 2)] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 440, 2);
  // A seek lands where the straight read is.
  const int64_t t = 100003;
  ASSERT_TRUE(SoundChannelSetPosition(s.H, t * kFrameBytes));
  std::vector<float> got(2000);
  ASSERT_EQ(SoundChannelGetData(s.H, got.data(), uint32_t(got.size() * 4)), 1000 * kFrameBytes);
  double worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, double(std::fabs(got[i] - all[size_t(t * 2) + i])));
  EXPECT_LT(worst, 1e-4);
}

TEST_F(SoundStreamTest, LoopingStreamStartsAgainAtTheEnd) {
  TStream s(SoundStreamCreateFile(Path("t.flac"), 0, 0, kDecodeFloat | kSoundSampleLoop));
  ASSERT_NE(s.H, 0u);
  std::vector<float> first(size_t(kFrames) * 2);
  ASSERT_EQ(SoundChannelGetData(s.H, first.data(), uint32_t(first.size() * 4)), kFrames * kFrameBytes);
  std::vector<float> again(2000);
  ASSERT_EQ(SoundChannelGetData(s.H, again.data(), uint32_t(again.size() * 4)), 1000 * kFrameBytes);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin()));
  EXPECT_EQ(SoundChannelIsActive(s.H), saPlaying);
}

TEST_F(SoundStreamTest, TruncatedFilesEndCleanly) {
  for (const char* name : {"cbr.mp3", "t.flac", "t16.wav", "t.ogg", "t.m4a"}) {
    SCOPED_TRACE(name);
    QByteArray bytes = TTestDir::Read(Path(name));
    const QString cut = Dir->Write(QStringLiteral("cut_") + name, bytes.left(bytes.size() / 2 + 77));
    TStream s(SoundStreamCreateFile(cut, 0, 0, kDecodeFloat));
    if (s.H == 0) {  // MP4 keeps its index at the end: the cut file has none
      EXPECT_EQ(SoundErrorGetCode(), seFileFormat);
      continue;
    }
    const auto all = ReadAllSamples(s.H);
    EXPECT_GT(all.size(), size_t(kFrames) / 3);
    EXPECT_LT(all.size(), size_t(kFrames) * 2 * 6 / 10);
    EXPECT_EQ(SoundChannelIsActive(s.H), saStopped);
    EXPECT_EQ(SoundChannelGetPosition(s.H), int64_t(all.size()) * 4);
  }
}

// Damage inside a file: the stream skips what it cannot decode, ends, and
// reports itself stopped, so read-while-active loops finish.
TEST_F(SoundStreamTest, DamagedFilesStillEnd) {
  for (const char* name : {"cbr.mp3", "t.flac", "t.ogg", "t.m4a"}) {
    SCOPED_TRACE(name);
    QByteArray bytes = TTestDir::Read(Path(name));
    const qsizetype from = bytes.size() * 6 / 10;
    for (qsizetype i = from; i < from + 2048; ++i) bytes[i] = char((i * 7919) % 251);
    const QString damaged = Dir->Write(QStringLiteral("damaged_") + name, bytes);
    TStream s(SoundStreamCreateFile(damaged, 0, 0, kDecodeFloat));
    ASSERT_NE(s.H, 0u);
    std::vector<float> buf(16384);
    int64_t total = 0;
    int reads = 0;
    while (SoundChannelIsActive(s.H) == saPlaying && reads < 10000) {
      const int32_t n = SoundChannelGetData(s.H, buf.data(), uint32_t(buf.size() * 4));
      ++reads;
      if (n < 0) break;
      total += n;
    }
    EXPECT_EQ(SoundChannelIsActive(s.H), saStopped);
    EXPECT_LE(total, kFrames * kFrameBytes);
  }
}

TEST_F(SoundStreamTest, AnEmptyWavHasLengthZero) {
  TTestAudio none;
  const QString wav = Dir->File("none.wav");
  WriteWavFile(wav, none);
  TStream s(SoundStreamCreateFile(wav, 0, 0, kDecodeFloat | kSoundStreamPrescan));
  ASSERT_NE(s.H, 0u) << SoundErrorGetCode();
  EXPECT_EQ(SoundChannelGetLength(s.H), 0);
  float buf[8];
  EXPECT_EQ(SoundChannelGetData(s.H, buf, sizeof buf), 0);
  EXPECT_EQ(SoundChannelIsActive(s.H), saStopped);
}

TEST_F(SoundStreamTest, RefusesWhatIsNoLocalAudioFile) {
  const QString wav = Path("t16.wav");
  const QString fifo = Path("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  QByteArray noise(5000, '\0');
  for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) % 251);
  struct {
    QString Name;
    int32_t Code;
  } cases[] = {
      {Path("missing.wav"), seFileOpen},
      {Dir->Write("empty.mp3", {}), seFileFormat},
      {Dir->Write("noise.mp3", noise), seFileFormat},
      {Dir->Write("riff_noise.wav", QByteArray("RIFF\x10\0\0\0WAVE", 12) + noise), seFileFormat},
      {Dir->Path(), seFileOpen},                    // a folder
      {fifo, seFileOpen},                           // must not wait for a writer
      {"file:" + wav, seFileOpen},                  // a protocol prefix is no path
      {"file://" + wav, seFileOpen},
      {"pipe:0", seFileOpen},
      {"http://127.0.0.1:9/x.mp3", seFileOpen},
      {"concat:" + wav + "|" + wav, seFileOpen},
      {Path("video_only.webm"), seNoAudio},
      {QString(), seFileOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    EXPECT_EQ(SoundStreamCreateFile(c.Name, 0, 0, kDecodeFloat), 0u);
    EXPECT_EQ(SoundErrorGetCode(), c.Code);
  }
  EXPECT_EQ(SoundStreamCreateFile(wav, 0, 0, kSoundStreamDecode), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seFormat);
}

// A playlist of local files must not make the demuxer open the names in it.
TEST_F(SoundStreamTest, NeverOpensNamesFoundInsideAFile) {
  const QString list = Dir->Write("list.ffconcat", "ffconcat version 1.0\nfile '" + Path("t16.wav").toUtf8() + "'\n");
  const QString hls = Dir->Write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3.3,\n" +
                                                  Path("t16.wav").toUtf8() + "\n#EXT-X-ENDLIST\n");
  for (const QString& name : {list, hls}) {
    SCOPED_TRACE(name.toStdString());
    TStream s(SoundStreamCreateFile(name, 0, 0, kDecodeFloat));
    if (s.H) EXPECT_TRUE(ReadAllSamples(s.H).empty());
    else EXPECT_NE(SoundErrorGetCode(), seOK);
  }
}

TEST_F(SoundStreamTest, FreedHandlesFailAndStayFailing) {
  const THSound a = SoundStreamCreateFile(Path("t16.wav"), 0, 0, kDecodeFloat);
  ASSERT_NE(a, 0u);
  EXPECT_TRUE(SoundStreamFree(a));
  EXPECT_EQ(SoundErrorGetCode(), seOK);
  TStream b(SoundStreamCreateFile(Path("t16.wav"), 0, 0, kDecodeFloat));
  ASSERT_NE(b.H, 0u);
  EXPECT_NE(b.H, a);
  float buf[8];
  EXPECT_EQ(SoundChannelGetData(a, buf, sizeof buf), -1);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  EXPECT_EQ(SoundChannelGetLength(a), -1);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  EXPECT_FALSE(SoundStreamFree(a));
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  EXPECT_EQ(SoundChannelIsActive(0), saStopped);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  // b still works.
  EXPECT_EQ(SoundChannelGetData(b.H, buf, sizeof buf), 32);
}

TEST_F(SoundStreamTest, LastErrorIsPerThread) {
  float buf[2];
  (void)SoundChannelGetData(12345, buf, sizeof buf);
  ASSERT_EQ(SoundErrorGetCode(), seHandle);
  int32_t other = -2;
  std::thread t([&] {
    TStream s(SoundStreamCreateFile(Path("t16.wav"), 0, 0, kDecodeFloat));
    other = SoundErrorGetCode();
  });
  t.join();
  EXPECT_EQ(other, seOK);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
}

TEST_F(SoundStreamTest, GivesTheFilesTags) {
  TStream s(SoundStreamCreateFile(Path("tagged.ogg"), 0, 0, kDecodeFloat));
  ASSERT_NE(s.H, 0u);
  const QStringList tags = SoundChannelGetTags(s.H, ttMeta);
  EXPECT_TRUE(tags.contains(QStringLiteral("title=Morning Show"), Qt::CaseInsensitive)) << tags.join('|').toStdString();
  EXPECT_TRUE(tags.contains(QStringLiteral("artist=A=B"), Qt::CaseInsensitive));
}

}  // namespace

}  // namespace sound_stream_test
