#include "store/media_duration.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <thread>

#include "platform/sound/sound_stream.h"
#include "store/libvlc.h"
#include "support/awkward_audio.h"
#include "support/io_counter.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

/// A cache the way the track database is one: a map behind the two
/// callbacks, counting what it was asked.
struct TFakeCache {
  std::map<QString, int64_t> Durations;
  int Lookups = 0;
  std::vector<std::tuple<QString, int64_t, int64_t>> Stored;  // file, ms, track id

  void Install() {
    SetDurationCacheCallbacks(
        [this](const QString& fn, int64_t& ms, int64_t) {
          ++Lookups;
          auto it = Durations.find(fn);
          if (it == Durations.end()) return false;
          ms = it->second;
          return true;
        },
        [this](const QString& fn, int64_t ms, int64_t trackId) {
          Stored.emplace_back(fn, ms, trackId);
          Durations[fn] = ms;
        });
  }
};

class MediaDurationTest : public ::testing::Test {
protected:
  void SetUp() override {
    Cache.Install();
    SetVLCFolderForTest(Dir.File("no-vlc"));  // libVLC absent unless a test installs it
  }
  void TearDown() override {
    SetDurationCacheCallbacks(nullptr, nullptr);
    SetVLCFolderForTest(QString());
  }

  QString Wav(const QString& name, double seconds, int rate, TWavEncoding enc = wePcm16) {
    TTestAudio a;
    a.Rate = rate;
    a.Channels = 1;
    a.Tone(seconds, 200, 0.3);
    const QString path = Dir.File(name);
    WriteWavFile(path, a, enc);
    return path;
  }
  QString Video(const QString& name) {
    const QString path = Dir.File(name);
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
               "sine=duration=2", "-c:v", "libvpx", "-c:a", "libvorbis", "-shortest", path});
    return path;
  }

  TTestDir Dir;
  TFakeCache Cache;
};

TEST_F(MediaDurationTest, MeasuresAnAudioFileAndStoresIt) {
  const QString wav = Wav("long.wav", 180, 8000, weUInt8);
  EXPECT_EQ(GetMediaDuration(wav, 42), 180000);
  ASSERT_EQ(Cache.Stored.size(), 1u);
  EXPECT_EQ(Cache.Stored[0], std::make_tuple(wav, int64_t(180000), int64_t(42)));

  // Known now: the file is not measured again, it need not even exist.
  QFile::remove(wav);
  EXPECT_EQ(GetMediaDuration(wav, 42), 180000);
  EXPECT_EQ(Cache.Stored.size(), 1u);
  EXPECT_EQ(Cache.Lookups, 2);
}

TEST_F(MediaDurationTest, ACacheHitOpensNoFile) {
  const QString wav = Wav("cached.wav", 2, 8000);
  const QString webm = Video("cached.webm");
  Cache.Durations[wav] = 123456;
  Cache.Durations[webm] = 654321;
  const uint64_t opened = SoundFilesOpened();
  EXPECT_EQ(GetMediaDuration(wav), 123456);
  EXPECT_EQ(GetMediaDuration(webm), 654321);
  EXPECT_EQ(SoundFilesOpened(), opened);
  EXPECT_TRUE(Cache.Stored.empty());
  // Without the cache the same file is opened and measured.
  SetDurationCacheCallbacks(nullptr, nullptr);
  EXPECT_EQ(GetMediaDuration(wav), 2000);
  EXPECT_EQ(SoundFilesOpened(), opened + 1);
}

TEST_F(MediaDurationTest, UnknownFilesGiveZeroAndAreNotStored) {
  const QString fifo = Dir.File("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  for (const QString& fn : {Dir.File("missing.mp3"), Dir.Write("text.mp3", "not audio at all"),
                            Dir.Write("empty.wav", {}), fifo, Dir.Path(), QString("pipe:0"),
                            "file:" + Dir.File("missing.mp3"), Dir.File("missing.mkv")}) {
    SCOPED_TRACE(fn.toStdString());
    EXPECT_EQ(GetMediaDuration(fn), 0);
  }
  EXPECT_TRUE(Cache.Stored.empty());
}

// The host keeps the seconds in single precision: 3.3 s is 3299 ms.
TEST_F(MediaDurationTest, ConvertsThroughSinglePrecision) {
  EXPECT_EQ(GetMediaDuration(Wav("short.wav", 3.3, 8000)), 3299);
  EXPECT_EQ(GetMediaDuration(Wav("one.wav", 1.0, 8000)), 1000);
}

TEST_F(MediaDurationTest, MeasuresCompressedAudio) {
  const QString wav = Wav("src.wav", 180, 22050);
  struct {
    const char* Name;
    QStringList Args;
  } cases[] = {
      {"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}},
      {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "6"}},
      {"a.flac", {}},
      {"a.ogg", {"-c:a", "libvorbis"}},
      {"a.m4a", {"-c:a", "aac", "-b:a", "64k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = Dir.File(c.Name);
    ConvertWithFfmpeg(wav, path, c.Args);
    EXPECT_NEAR(double(GetMediaDuration(path)), 180000.0, 100.0);
  }
}

// Files whose headers state other than their audio (cut, joined, chained,
// a wrong total, two chunks of a kind) get the length that decodes; one no
// decoder opens gets none.
TEST_F(MediaDurationTest, FilesThatContradictTheirHeadersGetTheirDecodedLength) {
  for (const TAwkwardFile& file : AwkwardSoundFiles()) {
    SCOPED_TRACE(file.Name.toStdString());
    const int64_t ms = GetMediaDuration(file.Path);
    if (file.Opens) {
      EXPECT_NEAR(double(ms), double(DecodedMs(file.Path)), 150);
    } else {
      EXPECT_EQ(ms, 0);
    }
  }
}

TEST_F(MediaDurationTest, ALargeFileWithoutFramesHasNoLengthAndIsReadWithinABound) {
  // FFmpeg's stream analysis once read and buffered all of such a file.
  const QString fn = Dir.File("zeros.mp3");
  ASSERT_TRUE(MakeSparseFile(fn, 512LL << 20));
  const long long before = ProcessBytesRead();
  if (before < 0) GTEST_SKIP() << "the kernel does not count the bytes read";
  EXPECT_EQ(GetMediaDuration(fn, 7), 0);
  EXPECT_EQ(GetMediaDetDuration(fn), 0);
  EXPECT_LT(ProcessBytesRead() - before, 64LL << 20);
  EXPECT_TRUE(Cache.Stored.empty());
}

TEST_F(MediaDurationTest, ReadsSpecialItemsFromTheirText) {
  struct {
    const char* Text;
    int64_t Ms;
  } cases[] = {
      {"pause #30", 30000},
      {"Pause 5", 300000},
      {"pause 12:30", 0},
      {"pause", 0},
      {"pause #x", 0},
      {"C:\\Lists\\pause #2", 2000},
      {"http://127.0.0.1:9/live.mp3 #90", 90000},  // never connected to
      {"https://127.0.0.1:9/live 3", 180000},
      {"http://127.0.0.1:9/live.mp3", 0},
      {"line.in #45", 45000},
      {"/music/line2.in 2", 120000},
      {"/music/no such song 5.mp3", 0},  // not a special item
      {"pause 999999999999999999", 0},   // past the range: no duration, nothing cached
      {"pause -5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(GetMediaDuration(QString::fromUtf8(c.Text), 7), c.Ms);
  }
  // Only what was known went to the cache.
  for (const auto& [fn, ms, id] : Cache.Stored) {
    EXPECT_GT(ms, 0) << fn.toStdString();
    EXPECT_EQ(id, 7);
  }
  EXPECT_EQ(Cache.Stored.size(), 7u);
}

TEST_F(MediaDurationTest, ProbesVideoContainersWithoutLibVLC) {
  ASSERT_FALSE(IsVLCAvailable());
  const QString webm = Video("clip.webm");
  EXPECT_NEAR(double(GetMediaDuration(webm)), 2000.0, 50.0);
  EXPECT_NEAR(double(GetMediaDetDuration(webm)), 2000.0, 50.0);
  const QString mp4 = Dir.File("clip.mp4");
  RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-c:v", "libx264", mp4});
  EXPECT_NEAR(double(GetMediaDetDuration(mp4)), 3000.0, 50.0);
  EXPECT_EQ(GetMediaDetDuration(Dir.File("missing.webm")), 0);
  EXPECT_EQ(GetMediaDetDuration("file:" + webm), 0);
}

TEST_F(MediaDurationTest, VLCFolderAndAvailability) {
  SetVLCFolderForTest(QString());
  EXPECT_TRUE(GetVLCFolder().endsWith("/Plugins/vlc-video/"));
  SetVLCFolderForTest(Dir.File("vlc"));
  EXPECT_FALSE(IsVLCAvailable());
  QDir().mkpath(Dir.File("vlc"));
  Dir.Write("vlc/libvlc.so.5", "x");
  EXPECT_TRUE(IsVLCAvailable());
  // A file that is no library: not loaded, and a later real load may still work.
  EXPECT_FALSE(LoadLibVLC(Dir.File("vlc")));
  EXPECT_EQ(GetVLCDuration(Dir.File("any.webm")), 0);
}

// A library of that name without every entry point is refused, for the
// rest of the process; run apart so the mark cannot reach other tests.
TEST_F(MediaDurationTest, RefusesALibraryWithoutEveryEntryPoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString dir = Dir.File("fake");
  QDir().mkpath(dir);
  ASSERT_TRUE(QFile::copy(FAKE_LIBVLC_PATH, dir + "/libvlccore.so.9"));
  ASSERT_TRUE(QFile::copy(FAKE_LIBVLC_PATH, dir + "/libvlc.so.5"));
  EXPECT_EXIT(
      {
        const bool first = LoadLibVLC(dir);
        const bool again = LoadLibVLC(dir);
        const bool refused = !first && !again && LibVLCApi() == nullptr;
        QDir(Dir.Path()).removeRecursively();  // the child's own folder: exit skips its fixture
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

/// libVLC from the system, linked into a plug-in folder as a program would
/// ship it.
class VLCPresentTest : public MediaDurationTest {
protected:
  void SetUp() override {
    MediaDurationTest::SetUp();
    const QString sys = QStringLiteral("/usr/lib/x86_64-linux-gnu/");
    if (!QFileInfo::exists(sys + kLibVLCFile) || !QFileInfo::exists(sys + kLibVLCCoreFile))
      GTEST_SKIP() << "libVLC is not installed (scripts/install-deps installs it)";
    const QString folder = Dir.File("Plugins/vlc-video/");
    QDir().mkpath(folder);
    QFile::link(sys + kLibVLCCoreFile, folder + kLibVLCCoreFile);
    QFile::link(sys + kLibVLCFile, folder + kLibVLCFile);
    QFile::link(sys + "vlc/plugins", folder + "plugins");
    SetVLCFolderForTest(folder);
  }
};

TEST_F(VLCPresentTest, MeasuresVideoThroughLibVLCAndReleasesEachThreadsInstance) {
  ASSERT_TRUE(IsVLCAvailable());
  const QString webm = Video("clip.webm");
  const int before = LibVLCInstanceCount();
  for (int i = 0; i < 2; ++i) {
    int64_t ms = -1;
    std::thread t([&] { ms = GetMediaDuration(webm, 3); });
    t.join();
    EXPECT_NEAR(double(ms), 2000.0, 100.0);
    EXPECT_EQ(LibVLCInstanceCount(), before) << "a finished thread keeps its libVLC instance";
  }
  ASSERT_EQ(Cache.Stored.size(), 1u);  // the second thread was served by the cache
  // Another video on a fresh thread, after every earlier thread's instance
  // is gone: libVLC's plug-ins must not have been unloaded and loaded again
  // meanwhile, and what they registered in the tag library stays callable.
  const QString other = Video("other.webm");
  int64_t otherMs = -1;
  std::thread t2([&] { otherMs = GetVLCDuration(other); });
  t2.join();
  EXPECT_NEAR(double(otherMs), 2000.0, 100.0);
  EXPECT_FALSE(TagLib::FileRef(QFile::encodeName(Wav("tagged.wav", 1, 8000)).constData()).isNull());
  Cache.Durations.clear();
  int64_t missing = -1;
  std::thread t([&] { missing = GetVLCDuration(Dir.File("missing.webm")); });
  t.join();
  EXPECT_EQ(missing, 0);
}

}  // namespace
