// Tag and information writes either complete or leave the file as it was:
// every write is failed at each of its steps in turn, and a child process is
// killed at each of them, and what is on disk afterwards must be exactly the
// old state or exactly the new one.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <fstream>
#include <functional>

#include "kestrova_taglib/edit_stream.h"
#include "kestrova_taglib/read_stream.h"
#include "platform/file_replace.h"
#include "store/APETag.h"
#include "store/ByteStore.h"
#include "support/child_process.h"
#include "support/io_counter.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace file_write_safety_test {

constexpr int kKilledExit = 77;

int GStepsTaken = 0;
int GFailAt = 0;         // the step that fails or kills; 0: none
bool GKill = false;

int CountingHook(const char*) {
  if (++GStepsTaken != GFailAt) return 0;
  if (GKill) ::_exit(kKilledExit);
  return EIO;
}

QByteArray NativeName(const QString& fn) { return QFile::encodeName(fn); }

bool HasUserXattrs(const QString& dir) {
  const QByteArray probe = NativeName(dir + QStringLiteral("/.probe"));
  QFile(QString::fromLocal8Bit(probe)).open(QIODevice::WriteOnly);
  return ::setxattr(probe.constData(), "user.probe", "1", 1, 0) == 0;
}

/// Everything a write may change, or must keep, of one file: its bytes,
/// its mode and its user extended attributes.
QByteArray FileState(const QString& fn) {
  const QByteArray path = NativeName(fn);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return "<missing>";
  QByteArray state = "mode " + QByteArray::number(st.st_mode & 07777, 8) + "\n";
  char names[4096];
  const ssize_t n = ::listxattr(path.constData(), names, sizeof names);
  QList<QByteArray> list;
  for (ssize_t i = 0; n > 0 && i < n; i += ssize_t(std::strlen(names + i)) + 1) list << QByteArray(names + i);
  std::sort(list.begin(), list.end());
  for (const QByteArray& name : list) {
    char value[4096];
    const ssize_t got = ::getxattr(path.constData(), name.constData(), value, sizeof value);
    state += name + "=" + QByteArray(value, int(std::max<ssize_t>(got, 0))).toHex() + "\n";
  }
  return state + TTestDir::Read(fn);
}

/// A write under test: Prepare makes the starting files in a folder, Write
/// changes them (true on success), State is what must be all old or all new.
struct TWriteCase {
  const char* Name;
  std::function<QString(const QString& dir)> Prepare;  // returns the file written
  std::function<bool(const QString& fn)> Write;
  bool NeedsXattrs = false;
  std::function<QByteArray(const QString& fn)> State = FileState;
};

/// No undo record may stay behind once the next open has put a write right.
bool LeavesNoUndoRecord(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("*.kvundo")}, QDir::Files | QDir::Hidden).isEmpty();
}

/// No new file or undo record may stay behind after a write that ended in
/// the open.
bool LeavesNoNewFile(const QString& dir) {
  return LeavesNoUndoRecord(dir) &&
         QDir(dir).entryList({QStringLiteral(".*.kvnew*")}, QDir::Files | QDir::Hidden).isEmpty();
}

/// What the next program to open the file does first.
void OpenOnce(const QString& fn) {
  const int fd = OpenRegularFile(NativeName(fn).constData(), O_RDONLY);
  if (fd >= 0) ::close(fd);
}

/// Runs the write with step n failing (or killing a child), for n = 1, 2, ...
/// until the write gets through, and checks the state after each.
void ExpectAllOrNothing(const TWriteCase& c, bool kill) {
  TTestDir ref;
  const QString refFile = c.Prepare(ref.Path());
  const QByteArray oldState = c.State(refFile);
  ASSERT_TRUE(c.Write(refFile)) << c.Name;
  const QByteArray newState = c.State(refFile);
  ASSERT_NE(oldState, newState) << c.Name << ": the write changes nothing";
  ASSERT_TRUE(LeavesNoNewFile(ref.Path())) << c.Name;

  for (int n = 1; n < 200; ++n) {
    TTestDir dir;
    const QString fn = c.Prepare(dir.Path());
    bool reached = false, reportedOk = false;
    if (kill) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        GStepsTaken = 0;
        GFailAt = n;
        GKill = true;
        SetFileStepHook(&CountingHook);
        ::_exit(c.Write(fn) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << c.Name;
      reached = WEXITSTATUS(status) == kKilledExit;
      reportedOk = WEXITSTATUS(status) == 0;
      OpenOnce(fn);
      EXPECT_TRUE(LeavesNoUndoRecord(dir.Path())) << c.Name << ", killed at step " << n << ", then opened";
    } else {
      GStepsTaken = 0;
      GFailAt = n;
      GKill = false;
      SetFileStepHook(&CountingHook);
      reportedOk = c.Write(fn);
      SetFileStepHook(nullptr);
      reached = GStepsTaken >= n;
      // A record whose removal failed is dropped by the next open.
      OpenOnce(fn);
      EXPECT_TRUE(LeavesNoNewFile(dir.Path())) << c.Name << ", step " << n;
    }
    const QByteArray state = c.State(fn);
    if (!reached) {
      EXPECT_TRUE(reportedOk) << c.Name;
      EXPECT_EQ(state, newState) << c.Name << ": the write without a fault";
      EXPECT_GT(n, 1) << c.Name << ": the write took no step at all";
      return;
    }
    EXPECT_TRUE(state == oldState || state == newState)
        << c.Name << (kill ? ", killed" : ", failed") << " at step " << n << ":\n"
        << state.left(400).toStdString();
    if (reportedOk) {
      EXPECT_EQ(state, newState) << c.Name << ", step " << n << " reported success";
    } else if (!kill) {
      // A write reported as failed (a sync refused, say) leaves nothing of
      // itself for the next read: the caller keeps the old tags cached.
      EXPECT_EQ(state, oldState) << c.Name << ", step " << n << " reported failure";
    }
  }
  ADD_FAILURE() << c.Name << ": the write never got through";
}

const QByteArray kAudio = QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(3000, '\x55');

QByteArray Id3v1() {
  QByteArray t = "TAGTitle";
  t.resize(128, '\0');
  t[127] = char(255);
  return t;
}

/// An audio file with an APE tag of the given value and an ID3v1 tag, mode
/// 0640 and an attribute of its own, which every write must keep.
QString ApeFile(const QString& dir, const QByteArray& value) {
  const QString fn = dir + QStringLiteral("/a.mp3");
  {
    QFile f(fn);
    f.open(QIODevice::WriteOnly);
    f.write(kAudio + Id3v1());
  }
  TAPETag tag;
  tag.EditField("PlayCount", value);
  EXPECT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
  ::setxattr(NativeName(fn).constData(), "user.keep", "me", 2, 0);
  ::chmod(NativeName(fn).constData(), 0640);
  return fn;
}

bool WriteApe(const QString& fn, const QByteArray& value) {
  TAPETag tag;
  if (!tag.ReadFromFile(fn)) return false;
  tag.EditField("PlayCount", value);
  return tag.WriteToFile(fn);
}

/// The information stream of a file, in parts of 64 bytes.
QString StreamFile(const QString& dir, const QByteArray& value) {
  const QString fn = dir + QStringLiteral("/a.wav");
  QFile f(fn);
  f.open(QIODevice::WriteOnly);
  f.write(kAudio);
  f.close();
  TAPETag tag;
  tag.EditField("History", value);
  TXattrByteStore store(fn, QLatin1String(kInfoStreamName), 64);
  EXPECT_TRUE(tag.WriteToStore(store)) << tag.LastError().toStdString();
  return fn;
}

/// The audio bytes and the stream's value as a reader sees it: parts that a
/// killed write left under a generation nobody names are not part of it.
QByteArray StreamState(const QString& fn) {
  TXattrByteStore store(fn, QLatin1String(kInfoStreamName), 64);
  QByteArray value;
  try {
    store.Open(false);
    value.resize(qsizetype(store.Size()));
    store.ReadExact(0, value.data(), value.size());
    store.Close();
  } catch (const std::exception&) {
    value = "<unreadable>";
  }
  return FileState(fn).right(kAudio.size()) + "\n" + value;
}

bool WriteStream(const QString& fn, const QByteArray& value) {
  TXattrByteStore store(fn, QLatin1String(kInfoStreamName), 64);
  TAPETag tag;
  if (!tag.ReadFromStore(store)) return false;
  tag.EditField("History", value);
  return tag.WriteToStore(store);
}

const std::vector<TWriteCase>& StoreCases() {
  static const std::vector<TWriteCase> cases = {
      {"APE tag that grows", [](const QString& d) { return ApeFile(d, "9"); },
       [](const QString& fn) { return WriteApe(fn, "10"); }},
      {"APE tag of the same size, in place", [](const QString& d) { return ApeFile(d, "9"); },
       [](const QString& fn) { return WriteApe(fn, "8"); }},
      {"APE tag that shrinks", [](const QString& d) { return ApeFile(d, "10"); },
       [](const QString& fn) { return WriteApe(fn, "9"); }, true},
      {"APE tag removed before an ID3v1 tag", [](const QString& d) { return ApeFile(d, "10"); },
       [](const QString& fn) { return TAPETag().RemoveTagFromFile(fn); }, true},
      {"sidecar that shrinks",
       [](const QString& d) {
         const QString fn = d + QStringLiteral("/a.mp3.kvdata");
         TAPETag tag;
         tag.EditField("PlayCount", QByteArray("12345"));
         EXPECT_TRUE(tag.WriteToFile(fn));
         return fn;
       },
       [](const QString& fn) { return WriteApe(fn, "1"); }},
      {"stream of several parts that grows", [](const QString& d) { return StreamFile(d, QByteArray(150, 'o')); },
       [](const QString& fn) { return WriteStream(fn, QByteArray(300, 'n')); }, true, StreamState},
      {"stream of several parts that shrinks", [](const QString& d) { return StreamFile(d, QByteArray(300, 'o')); },
       [](const QString& fn) { return WriteStream(fn, QByteArray(100, 'n')); }, true, StreamState},
      {"stream of several parts that fits one", [](const QString& d) { return StreamFile(d, QByteArray(300, 'o')); },
       [](const QString& fn) { return WriteStream(fn, "n"); }, true, StreamState},
  };
  return cases;
}

class StoreWriteSafety : public ::testing::TestWithParam<bool> {};

TEST_P(StoreWriteSafety, APEAndStreamWritesAreAllOrNothing) {
  TTestDir probe;
  const bool xattrs = HasUserXattrs(probe.Path());
  for (const TWriteCase& c : StoreCases()) {
    if (c.NeedsXattrs && !xattrs) continue;
    ExpectAllOrNothing(c, GetParam());
  }
  if (!xattrs) GTEST_SKIP() << "no user extended attributes here: the stream cases did not run";
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreWriteSafety, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Killed" : "Failed"; });

TEST(StoreWriteSafety, NewFileKeepsModeAndAttributesAndOlderStreamsStillRead) {
  TTestDir dir;
  if (!HasUserXattrs(dir.Path())) GTEST_SKIP() << "no user extended attributes here";
  const QString fn = ApeFile(dir.Path(), "12345");
  ASSERT_TRUE(WriteApe(fn, "1"));  // shorter: a new file
  const QByteArray path = NativeName(fn);
  struct stat st {};
  ASSERT_EQ(::stat(path.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  char value[8] = {};
  EXPECT_EQ(::getxattr(path.constData(), "user.keep", value, sizeof value), 2);
  EXPECT_STREQ(value, "me");

  // A stream of the older layout: the first chunk, then ".1", ".2", ...
  TAPETag tag;
  tag.EditField("History", QByteArray(150, 'h'));
  const QString wav = dir.Write(QStringLiteral("old.wav"), kAudio);
  {
    // Laid out by hand: the writer no longer makes this layout.
    const QString scratch = dir.Write(QStringLiteral("scratch.mp3.kvdata"), QByteArray());
    ASSERT_TRUE(tag.WriteToFile(scratch));
    const QByteArray bytes = TTestDir::Read(scratch);
    const QByteArray wpath = NativeName(wav);
    for (int i = 0; i * 64 < bytes.size(); ++i) {
      const QByteArray attr = i == 0 ? QByteArray("user.kestrovainfo") : "user.kestrovainfo." + QByteArray::number(i);
      const QByteArray chunk = bytes.mid(i * 64, 64);
      ASSERT_EQ(::setxattr(wpath.constData(), attr.constData(), chunk.constData(), size_t(chunk.size()), 0), 0);
    }
  }
  TXattrByteStore old(wav, QLatin1String(kInfoStreamName), 64);
  TAPETag back;
  ASSERT_TRUE(back.ReadFromStore(old));
  EXPECT_EQ(back.SeekField("History"), QByteArray(150, 'h'));
  back.EditField("History", QByteArray("x"));
  ASSERT_TRUE(back.WriteToStore(old));
  EXPECT_LT(::getxattr(NativeName(wav).constData(), "user.kestrovainfo.1", nullptr, 0), 0) << "an older part stayed";
  TAPETag again;
  ASSERT_TRUE(again.ReadFromStore(old));
  EXPECT_EQ(again.SeekField("History"), QByteArray("x"));
}

// ---- Saves of the tag library ----

struct TFormat {
  const char* Ext;
  QStringList Codec;  // ffmpeg arguments; empty: our WAV writer
};

QString Fixtures() {
  static const QString dir = SharedFixtureDir(QStringLiteral("file_write_safety"), QStringLiteral("1"), [](const QString& d) {
    TTestAudio audio;
    audio.Tone(0.4, 440);
    WriteWavFile(d + QStringLiteral("/tone.wav"), audio);
    ConvertWithFfmpeg(d + QStringLiteral("/tone.wav"), d + QStringLiteral("/tone.mp3"),
                      {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    ConvertWithFfmpeg(d + QStringLiteral("/tone.wav"), d + QStringLiteral("/tone.flac"),
                      {QStringLiteral("-c:a"), QStringLiteral("flac")});
    ConvertWithFfmpeg(d + QStringLiteral("/tone.wav"), d + QStringLiteral("/tone.ogg"),
                      {QStringLiteral("-c:a"), QStringLiteral("libvorbis")});
  });
  return dir;
}

/// Saves title into the file the way the tag library does.
bool SaveTitle(const QString& fn, const std::string& title) {
  TEditStream stream(NativeName(fn).constData());
  std::unique_ptr<TagLib::File> file;
  if (fn.endsWith(QStringLiteral(".mp3")))
    file = std::make_unique<TagLib::MPEG::File>(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  else if (fn.endsWith(QStringLiteral(".flac")))
    file = std::make_unique<TagLib::FLAC::File>(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  else if (fn.endsWith(QStringLiteral(".ogg")))
    file = std::make_unique<TagLib::Ogg::Vorbis::File>(&stream, false);
  else
    file = std::make_unique<TagLib::RIFF::WAV::File>(&stream, false);
  if (!file->isValid()) return false;
  file->tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
  if (!file->save()) return false;
  return stream.Commit(nullptr) == 0;
}

QString CopyFixture(const QString& dir, const char* ext) {
  const QString fn = dir + QStringLiteral("/tone.") + QLatin1String(ext);
  QFile::copy(Fixtures() + QStringLiteral("/tone.") + QLatin1String(ext), fn);
  QFile::setPermissions(fn, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  SaveTitle(fn, "short");
  return fn;
}

/// Decodes a file to raw samples with ffmpeg.
QByteArray Decoded(const QString& fn) {
  TTestDir out;
  const QString raw = out.File(QStringLiteral("out.raw"));
  RunFfmpeg({QStringLiteral("-i"), fn, QStringLiteral("-f"), QStringLiteral("s16le"), raw});
  return TTestDir::Read(raw);
}

class TagLibSaveSafety : public ::testing::TestWithParam<const char*> {};

TEST_P(TagLibSaveSafety, SavesThatMoveTheAudioAreAllOrNothing) {
  const char* ext = GetParam();
  TTestDir before;
  const QByteArray audio = Decoded(CopyFixture(before.Path(), ext));
  ASSERT_FALSE(audio.isEmpty());
  // Past any padding, so the tag library moves the audio behind the tag.
  const std::string longTitle(6000, 't');
  for (bool kill : {false, true}) {
    ExpectAllOrNothing({ext, [ext](const QString& d) { return CopyFixture(d, ext); },
                        [&](const QString& fn) { return SaveTitle(fn, longTitle); }},
                       kill);
  }
  TTestDir after;
  const QString fn = CopyFixture(after.Path(), ext);
  ASSERT_TRUE(SaveTitle(fn, longTitle));
  EXPECT_EQ(Decoded(fn), audio) << "the save changed the audio";
}

INSTANTIATE_TEST_SUITE_P(Formats, TagLibSaveSafety, ::testing::Values("mp3", "flac", "ogg", "wav"),
                         [](const auto& info) { return std::string(info.param); });

// A tag at the start of a file past the in-place tail that outgrows its
// padding moves the whole file: that goes through a new file, also all or
// nothing.
TEST(TagLibSaveSafety, ASaveThatMovesALargeFileGoesThroughANewFile) {
  const auto prepare = [](const QString& d) {
    const QString fn = CopyFixture(d, "mp3");
    QFile f(fn);
    EXPECT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(TEditStream::kUndoTailBytes + 4096, '\0'));
    return fn;
  };
  const std::string longTitle(6000, 't');
  TTestDir dir;
  const QString fn = prepare(dir.Path());
  struct stat before {}, after {};
  ASSERT_EQ(::stat(NativeName(fn).constData(), &before), 0);
  ASSERT_TRUE(SaveTitle(fn, longTitle));
  ASSERT_EQ(::stat(NativeName(fn).constData(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  for (bool kill : {false, true})
    ExpectAllOrNothing({"large mp3", prepare, [&](const QString& f) { return SaveTitle(f, longTitle); }}, kill);
}

/// Bytes the process wrote through write(2) and its kin, -1 when the kernel
/// does not tell.
long long BytesWritten() {
  std::ifstream f("/proc/self/io");
  std::string key;
  long long value = 0;
  while (f >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

// A WAV file's tag is its last chunk, and the file's size is a field at its
// start: a tag that grows changes both, and costs its own bytes, not the
// whole file's, all or nothing.
TEST(TagLibSaveSafety, AGrowingTagAtTheEndOfALongWavCostsItsOwnBytes) {
  const auto prepare = [](const QString& d) {
    TTestAudio audio;
    audio.Tone(12, 440);
    const QString fn = d + QStringLiteral("/long.wav");
    WriteWavFile(fn, audio);
    EXPECT_TRUE(SaveTitle(fn, "short"));
    return fn;
  };
  const std::string longTitle(3000, 'w');
  TTestDir dir;
  const QString fn = prepare(dir.Path());
  const QByteArray before = TTestDir::Read(fn);
  ASSERT_GT(before.size(), 2 * TEditStream::kUndoTailBytes);
  struct stat st {};
  ASSERT_EQ(::stat(NativeName(fn).constData(), &st), 0);
  const ino_t inode = st.st_ino;
  const long long written = BytesWritten();
  ASSERT_TRUE(SaveTitle(fn, longTitle));
  if (written >= 0) {
    EXPECT_LT(BytesWritten() - written, 64 << 10) << "the save wrote about the whole file";
  }
  ASSERT_EQ(::stat(NativeName(fn).constData(), &st), 0);
  EXPECT_EQ(st.st_ino, inode) << "the save built a new file";
  const QByteArray after = TTestDir::Read(fn);
  TagLib::RIFF::WAV::File back(NativeName(fn).constData(), false);
  EXPECT_EQ(back.tag()->title().to8Bit(true), longTitle);
  EXPECT_EQ(qFromLittleEndian<quint32>(after.constData() + 4), quint32(after.size() - 8)) << "the size field";
  EXPECT_EQ(after.mid(8, 1 << 20), before.mid(8, 1 << 20)) << "the audio moved";
  for (bool kill : {false, true})
    ExpectAllOrNothing({"long wav", prepare, [&](const QString& f) { return SaveTitle(f, longTitle); }}, kill);
}

// In place, where the write is one step of its own before the sync.
TEST(TagLibSaveSafety, AnInPlaceSaveWhoseSyncFailsLeavesTheOldTags) {
  for (bool kill : {false, true}) {
    ExpectAllOrNothing({"mp3 in place",
                        [](const QString& d) {
                          const QString fn = CopyFixture(d, "mp3");
                          EXPECT_TRUE(SaveTitle(fn, "a title of some length"));
                          return fn;
                        },
                        [](const QString& fn) { return SaveTitle(fn, "b title of some length"); }},
                       kill);
  }
}

// A save opens the file through the edit stream, and TagLib's parser then
// searches it for a first frame: 512 MB of zeros named .mp3 once read it
// whole. The search's reads share the read stream's budget.
TEST(TagLibSaveSafety, TheFrameSearchOfASaveIsBounded) {
  TTestDir dir;
  const QString fn = dir.File(QStringLiteral("zeros.mp3"));
  ASSERT_TRUE(MakeSparseFile(fn, 512LL << 20));
  const long long before = ProcessBytesRead();
  if (before < 0) GTEST_SKIP() << "the kernel does not count the bytes read";
  TEditStream stream(QFile::encodeName(fn).constData());
  ASSERT_TRUE(stream.isOpen());
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  EXPECT_LT(ProcessBytesRead() - before, 64LL << 20);
  EXPECT_TRUE(stream.ScanCut());
  EXPECT_FALSE(file.hasID3v2Tag());
}

// Neither stream opens a FIFO, so neither waits for its other end.
TEST(TagLibSaveSafety, AFifoIsNotOpened) {
  TTestDir dir;
  const QString fifo = dir.File(QStringLiteral("pipe.mp3"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  errno = 0;
  EXPECT_EQ(OpenRegularFile(QFile::encodeName(fifo).constData(), O_RDONLY), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OpenRegularFile(QFile::encodeName(dir.Path()).constData(), O_RDONLY), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(TEditStream(QFile::encodeName(fifo).constData()).isOpen());
  EXPECT_FALSE(TReadStream(QFile::encodeName(fifo).constData()).isOpen());
  TFileByteStore store(fifo);
  EXPECT_THROW(store.Open(false), EStreamError);
  const std::vector<TFilePiece> content{{0, 0, "x"}};
  EXPECT_EQ(ReplaceFileContent(QFile::encodeName(fifo).toStdString(), content, nullptr), EINVAL);
}

// A store keeps its descriptor from one open to the next only while its
// name still leads to that file: a new file renamed over one of two names
// leaves the old one alive under the other, and must not be read.
TEST(TagLibSaveSafety, AStoreReadsTheFileItsNameLeadsToAfterARenameOverIt) {
  TTestDir dir;
  const QString fn = dir.Write(QStringLiteral("track.mp3"), "old bytes");
  const QByteArray other = QFile::encodeName(dir.File(QStringLiteral("other.mp3")));
  ASSERT_EQ(::link(QFile::encodeName(fn).constData(), other.constData()), 0);
  TFileByteStore store(fn);
  store.Open(false);
  store.Close();
  const QString fresh = dir.Write(QStringLiteral("fresh.mp3"), "new bytes!");
  ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(fn).constData()), 0);
  store.Open(false);
  ASSERT_EQ(store.Size(), 10);
  char bytes[10];
  ASSERT_EQ(store.ReadAt(0, bytes, 10), 10);
  EXPECT_EQ(std::string(bytes, 10), "new bytes!");
  store.Close();
}

std::string GStepNames;
int NamingHook(const char* step) {
  GStepNames += std::string(GStepNames.empty() ? "" : " ") + step;
  return 0;
}

// A tag that fits its padding is written in place: with one write when all
// it changes lies in one page (the ID3v2 tag alone), and under an undo
// record of the changed runs alone when not (the title in the ID3v1 tag at
// the end too), since a kill may come between the pages of one write.
TEST(TagLibSaveSafety, ATagThatFitsIsWrittenInPlaceWithOneWriteWithinAPage) {
  struct TCase {
    const char* Name;
    int Tags;
    const char* Steps;
  };
  const TCase cases[] = {
      {"ID3v2 alone", TagLib::MPEG::File::ID3v2, "write sync"},
      // The two runs' old bytes, the record's head, its syncs; the runs,
      // the file's sync; the record's removal.
      {"ID3v2 and ID3v1", TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2,
       "create write write write sync sync write write sync remove sync"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDir dir;
    const QString fn = CopyFixture(dir.Path(), "mp3");
    const auto save = [&](const char* title) {
      TEditStream stream(NativeName(fn).constData());
      TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      file.tag()->setTitle(title);
      return file.save(c.Tags, TagLib::File::StripOthers) && stream.Commit(nullptr) == 0;
    };
    ASSERT_TRUE(save("a title of some length"));  // grows into the padding it left
    struct stat st {};
    ASSERT_EQ(::stat(NativeName(fn).constData(), &st), 0);
    const ino_t inode = st.st_ino;
    GStepNames.clear();
    SetFileStepHook(&NamingHook);
    const bool ok = save("b title of some length");
    SetFileStepHook(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(GStepNames, c.Steps);
    ASSERT_EQ(::stat(NativeName(fn).constData(), &st), 0);
    EXPECT_EQ(st.st_ino, inode) << "the file was replaced, not written in place";
    TagLib::MPEG::File back(NativeName(fn).constData(), false);
    EXPECT_EQ(back.tag()->title().to8Bit(true), "b title of some length");
    EXPECT_TRUE(LeavesNoNewFile(dir.Path()));
  }
}


// ---- Files shared by names, owners and folders ----

constexpr uid_t kOwner = 61001;   // owns the shared files
constexpr uid_t kWriter = 61002;  // writes them through its group
constexpr gid_t kGroup = 61000;

/// Runs write in a child as kWriter, a member of kGroup, with its undo
/// folder in state; the child reports "ok" or why not.
QString WriteAsOther(const QString& state, const std::function<bool()>& write) {
  const auto [status, out] = RunForked([&](int fd) {
    const gid_t groups[] = {kGroup};
    if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kWriter) != 0) {
      WriteLine(fd, QStringLiteral("cannot change user"));
      return;
    }
    ::setenv("XDG_STATE_HOME", NativeName(state).constData(), 1);
    WriteLine(fd, write() ? QStringLiteral("ok") : QStringLiteral("failed"));
  });
  return WIFEXITED(status) ? QString::fromUtf8(out).trimmed() : QStringLiteral("status %1").arg(status);
}

struct TShareCase {
  const char* Name;
  bool GrowApe;  // else a tag save that moves the audio
};

/// The writes that used to build a new file: a growing information tag and
/// a tag save past the padding, on a file with two names, a group-writable
/// file of another owner, and a writable file in a folder its user may not
/// write. Each is written, and names, owner and mode stay.
TEST(SharedFileWrites, LinksOwnersAndLockedFoldersAreWrittenInPlace) {
  const TShareCase writes[] = {{"information that grows", true}, {"tag save that moves the audio", false}};
  const std::string title(6000, 'n');
  const auto write = [&](const TShareCase& w, const QString& fn) {
    return w.GrowApe ? WriteApe(fn, "1000") : SaveTitle(fn, title);
  };
  const auto check = [&](const TShareCase& w, const QString& fn) {
    if (w.GrowApe) {
      TAPETag tag;
      EXPECT_TRUE(tag.ReadFromFile(fn));
      EXPECT_EQ(tag.SeekField("PlayCount"), "1000");
    } else {
      TagLib::MPEG::File back(NativeName(fn).constData(), false);
      EXPECT_EQ(back.tag()->title().to8Bit(true), title);
    }
  };
  const auto prepare = [](const TShareCase& w, const QString& dir) {
    return w.GrowApe ? ApeFile(dir, "9") : CopyFixture(dir, "mp3");
  };

  for (const TShareCase& w : writes) {
    SCOPED_TRACE(w.Name);
    // Two names in two folders: both see the new bytes.
    TTestDir dir, state;
    ::setenv("XDG_STATE_HOME", NativeName(state.Path()).constData(), 1);
    const QString fn = prepare(w, dir.Path());
    QDir().mkdir(dir.File(QStringLiteral("other")));
    const QString other = dir.File(QStringLiteral("other/b.mp3"));
    ASSERT_EQ(::link(NativeName(fn).constData(), NativeName(other).constData()), 0);
    ASSERT_TRUE(write(w, fn));
    ::unsetenv("XDG_STATE_HOME");
    struct stat st {};
    ASSERT_EQ(::stat(NativeName(fn).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "the links were split";
    EXPECT_EQ(TTestDir::Read(other), TTestDir::Read(fn));
    check(w, other);
    EXPECT_TRUE(LeavesNoNewFile(dir.Path()));
    EXPECT_TRUE(QDir(state.File(QStringLiteral("Norvane/undo"))).isEmpty(QDir::Files | QDir::Hidden));
  }

  if (::geteuid() != 0) GTEST_SKIP() << "the other owner and the locked folder need root to set up";
  for (const TShareCase& w : writes) {
    SCOPED_TRACE(w.Name);
    for (const bool lockedFolder : {false, true}) {
      SCOPED_TRACE(lockedFolder ? "file of the writer in a folder it may not write"
                                : "group-writable file of another owner");
      TTestDir dir, state;
      const QString fn = prepare(w, dir.Path());
      const QByteArray path = NativeName(fn);
      const uid_t owner = lockedFolder ? kWriter : kOwner;
      ASSERT_EQ(::chown(path.constData(), owner, kGroup), 0);
      ASSERT_EQ(::chmod(path.constData(), 0664), 0);
      // A shared library folder is the group's; a locked one is root's.
      ASSERT_EQ(::chown(NativeName(dir.Path()).constData(), 0, lockedFolder ? 0 : kGroup), 0);
      ASSERT_EQ(::chmod(NativeName(dir.Path()).constData(), lockedFolder ? 0755 : 0775), 0);
      ASSERT_EQ(::chown(NativeName(state.Path()).constData(), kWriter, kGroup), 0);
      EXPECT_EQ(WriteAsOther(state.Path(), [&] { return write(w, fn); }), QStringLiteral("ok"));
      struct stat st {};
      ASSERT_EQ(::stat(path.constData(), &st), 0);
      EXPECT_EQ(st.st_uid, owner);
      EXPECT_EQ(st.st_gid, kGroup);
      EXPECT_EQ(st.st_mode & 07777, 0664u);
      check(w, fn);
      EXPECT_TRUE(LeavesNoNewFile(dir.Path()));
      EXPECT_TRUE(QDir(state.File(QStringLiteral("Norvane/undo"))).isEmpty(QDir::Files | QDir::Hidden));
    }
  }
}

// A group member's write killed part-way on a shared track, under a umask
// that keeps its new files to itself: the owner's next open still finds the
// undo record and puts the track right, and the owner's own write then goes
// through instead of waiting on the record for good.
TEST(SharedFileWrites, AKilledWriteOfAGroupMemberIsPutRightByTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "the other owner needs root to set up";
  TTestDir dir, state, ownerState;
  const QString fn = ApeFile(dir.Path(), "9");
  const QByteArray path = NativeName(fn);
  const QByteArray before = TTestDir::Read(fn);
  ASSERT_EQ(::chown(path.constData(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(path.constData(), 0664), 0);
  ASSERT_EQ(::chown(NativeName(dir.Path()).constData(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(NativeName(dir.Path()).constData(), 0775), 0);
  ASSERT_EQ(::chown(NativeName(state.Path()).constData(), kWriter, kGroup), 0);
  ASSERT_EQ(::chown(NativeName(ownerState.Path()).constData(), kOwner, kGroup), 0);
  const QString killed = WriteAsOther(state.Path(), [&] {
    ::umask(077);
    GStepsTaken = 0;
    GFailAt = 6;  // the first write to the track itself: the record is complete
    GKill = true;
    SetFileStepHook(&CountingHook);
    return WriteApe(fn, "1000");
  });
  ASSERT_EQ(killed, QString()) << "the write was not cut short";
  ASSERT_FALSE(LeavesNoUndoRecord(dir.Path())) << "no record was left";
  const auto [status, out] = RunForked([&](int fd) {
    const gid_t groups[] = {kGroup};
    if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kOwner) != 0) {
      WriteLine(fd, QStringLiteral("cannot change user"));
      return;
    }
    ::setenv("XDG_STATE_HOME", NativeName(ownerState.Path()).constData(), 1);
    OpenOnce(fn);
    if (TTestDir::Read(fn) != before) WriteLine(fd, QStringLiteral("the open left the track changed"));
    TAPETag tag;
    if (!tag.ReadFromFile(fn)) WriteLine(fd, QStringLiteral("unreadable: ") + tag.LastError());
    tag.EditField("PlayCount", QByteArray("2000"));
    if (!tag.WriteToFile(fn)) WriteLine(fd, QStringLiteral("the owner's write: ") + tag.LastError());
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(QString::fromUtf8(out), QString());
  TAPETag tag;
  ASSERT_TRUE(tag.ReadFromFile(fn));
  EXPECT_EQ(tag.SeekField("PlayCount"), "2000");
  EXPECT_TRUE(LeavesNoNewFile(dir.Path()));
}

/// A read-only file its owner writes (the owner's write bit is lifted for
/// the write alone) stays read-only after a kill at any step, once the next
/// open has put the write right: both for the information and a tag save.
TEST(SharedFileWrites, AReadOnlyFileStaysReadOnlyAfterAKillAtAnyStep) {
  const bool root = ::geteuid() == 0;
  const std::string title(300, 'k');
  TTestDir probe;
  const bool xattrs = HasUserXattrs(probe.Path());
  const std::pair<const char*, std::function<bool(const QString&)>> writes[] = {
      {"information that grows", [](const QString& fn) { return WriteApe(fn, "1000"); }},
      {"tag save", [&](const QString& fn) { return SaveTitle(fn, title); }},
      {"information stream", [](const QString& fn) { return WriteStream(fn, QByteArray(300, 'n')); }},
  };
  for (const auto& entry : writes) {
    // A structured binding cannot be captured by the lambdas below in clang 14.
    const std::string name = entry.first;
    const std::function<bool(const QString&)>& write = entry.second;
    SCOPED_TRACE(name);
    const bool ape = name == "information that grows";
    const bool stream = name == "information stream";
    if (stream && !xattrs) continue;
    const auto stateOf = [&](const QString& fn) { return stream ? StreamState(fn) : TTestDir::Read(fn); };
    const auto prepareIn = [&](const QString& d) {
      return stream ? StreamFile(d, QByteArray(150, 'o')) : ape ? ApeFile(d, "9") : CopyFixture(d, "mp3");
    };
    TTestDir ref;
    const QString refFile = prepareIn(ref.Path());
    ASSERT_TRUE(write(refFile));
    const QByteArray after = stateOf(refFile);
    bool finished = false;
    for (int n = 1; n < 200 && !finished; ++n) {
      TTestDir dir, state;
      const QString fn = prepareIn(dir.Path());
      const QByteArray path = NativeName(fn);
      const QByteArray before = stateOf(fn);
      ASSERT_EQ(::chmod(path.constData(), 0444), 0);
      if (root) {
        // As root the bit would not matter: the write runs as the owner.
        ASSERT_EQ(::chown(path.constData(), kWriter, kGroup), 0);
        ASSERT_EQ(::chown(NativeName(dir.Path()).constData(), kWriter, kGroup), 0);
        ASSERT_EQ(::chown(NativeName(state.Path()).constData(), kWriter, kGroup), 0);
      }
      const auto asWriter = [&](const std::function<bool()>& body) {
        if (!root) {
          const auto [status, out] = RunForked([&](int fd) {
            ::setenv("XDG_STATE_HOME", NativeName(state.Path()).constData(), 1);
            WriteLine(fd, body() ? QStringLiteral("ok") : QStringLiteral("failed"));
          });
          return WIFEXITED(status) ? QString::fromUtf8(out).trimmed() : QStringLiteral("status");
        }
        return WriteAsOther(state.Path(), body);
      };
      const QString result = asWriter([&] {
        GStepsTaken = 0;
        GFailAt = n;
        GKill = true;
        SetFileStepHook(&CountingHook);
        return write(fn);
      });
      // The writer's next program opens the file.
      EXPECT_EQ(asWriter([&] {
                  OpenOnce(fn);
                  return true;
                }),
                QStringLiteral("ok"));
      struct stat st {};
      ASSERT_EQ(::stat(path.constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0444u) << "killed at step " << n;
      finished = result == QStringLiteral("ok");
      if (!finished) {
        EXPECT_TRUE(result.isEmpty()) << "killed at step " << n << ": " << result.toStdString();
        const QByteArray now = stateOf(fn);
        EXPECT_TRUE(now == before || now == after) << "killed at step " << n;
      }
      EXPECT_TRUE(LeavesNoUndoRecord(dir.Path())) << "killed at step " << n;
    }
    EXPECT_TRUE(finished) << "the write never got through";
  }
}

int GReadyFd = -1, GGoFd = -1, GSyncs = 0;
/// Holds the write before its third sync: the tail is written, the record
/// still stands.
int HoldingHook(const char* step) {
  if (std::strcmp(step, "sync") == 0 && ++GSyncs == 3) {
    char c = 1;
    (void)!::write(GReadyFd, &c, 1);
    (void)!::read(GGoFd, &c, 1);
  }
  return 0;
}

// Another program opening the file while a write runs must not take the
// write's record for one a kill left behind, and another writer is refused.
TEST(SharedFileWrites, AnOpenDuringAWriteOfAnotherProcessLeavesItsRecordAlone) {
  TTestDir dir;
  const QString fn = ApeFile(dir.Path(), "9");
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GReadyFd = ready[1];
    GGoFd = go[0];
    SetFileStepHook(&HoldingHook);
    ::_exit(WriteApe(fn, "1000") ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  OpenOnce(fn);
  EXPECT_FALSE(LeavesNoUndoRecord(dir.Path())) << "the running write's record was taken";
  // A second writer meanwhile is told, and changes nothing.
  TAPETag second;
  ASSERT_TRUE(second.ReadFromFile(fn));
  second.EditField("PlayCount", QByteArray("20000"));
  EXPECT_FALSE(second.WriteToFile(fn));
  EXPECT_TRUE(second.LastError().startsWith(QStringLiteral("Another write of the file holds its undo record")))
      << second.LastError().toStdString();
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TAPETag tag;
  ASSERT_TRUE(tag.ReadFromFile(fn));
  EXPECT_EQ(tag.SeekField("PlayCount"), "1000");
  EXPECT_TRUE(LeavesNoNewFile(dir.Path()));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// A name one short of the longest leaves no room for a new file's name
// beside it: the writes go in place. A full disk fails the write with the
// system's reason and the path, and leaves the file as it was.
TEST(SharedFileWrites, ALongNameIsWrittenAndAFullDiskSaysWhy) {
  TTestDir dir, state;
  ::setenv("XDG_STATE_HOME", NativeName(state.Path()).constData(), 1);
  const QString longName = dir.File(QString(250, QLatin1Char('n')) + QStringLiteral(".mp3"));
  ASSERT_TRUE(QFile::rename(ApeFile(dir.Path(), "9"), longName));
  EXPECT_TRUE(WriteApe(longName, "1000"));
  const QString longSave = dir.File(QString(250, QLatin1Char('s')) + QStringLiteral(".mp3"));
  ASSERT_TRUE(QFile::rename(CopyFixture(dir.Path(), "mp3"), longSave));
  EXPECT_TRUE(SaveTitle(longSave, std::string(6000, 't')));
  TagLib::MPEG::File back(NativeName(longSave).constData(), false);
  EXPECT_EQ(back.tag()->title().size(), 6000u);
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_TRUE(LeavesNoNewFile(dir.Path()));

  TTestDir full;
  const auto [status, out] = RunForked([&](int fd) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", NativeName(full.Path()).constData(), "tmpfs", 0, "size=256k") != 0) {
      WriteLine(fd, QStringLiteral("SKIP no tmpfs can be mounted here"));
      return;
    }
    const QString fn = ApeFile(full.Path(), "9");
    const QByteArray before = TTestDir::Read(fn);
    {
      QFile filler(full.File(QStringLiteral("filler")));
      filler.open(QIODevice::WriteOnly);
      const QByteArray block(4096, 'f');
      while (filler.write(block) == block.size() && filler.flush()) {
      }
    }
    TAPETag tag;
    tag.EditField("PlayCount", QByteArray(20000, '1'));
    if (tag.WriteToFile(fn)) WriteLine(fd, QStringLiteral("the write went through on a full disk"));
    const QString error = tag.LastError();
    if (!error.contains(QStringLiteral("No space left on device")) || !error.contains(full.Path()))
      WriteLine(fd, QStringLiteral("the error says: ") + error);
    if (TTestDir::Read(fn) != before) WriteLine(fd, QStringLiteral("the file changed"));
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (out.startsWith("SKIP")) GTEST_SKIP() << out.toStdString();
  EXPECT_EQ(QString::fromUtf8(out), QString());
}

int FailEverySync(const char* step) { return std::strcmp(step, "sync") == 0 ? EIO : 0; }

// When the old bytes go back but their sync fails too, the message does not
// claim the file was left as it was; an undo record that cannot be synced
// stops the write before the file changes.
TEST(SharedFileWrites, FailedSyncsAreReportedAsTheyAre) {
  TTestDir dir;
  const QString fn = dir.Write(QStringLiteral("a.mp3"), kAudio);
  const int fd = OpenRegularFile(NativeName(fn).constData(), O_RDWR);
  ASSERT_GE(fd, 0);
  SetFileStepHook(&FailEverySync);
  std::string error;
  EXPECT_NE(WriteInPlace(fd, 10, "abc", 3, "a.mp3", &error), 0);
  EXPECT_EQ(error.find("left as it was"), std::string::npos) << error;
  EXPECT_NE(error.find("could not be synced"), std::string::npos) << error;
  error.clear();
  const std::vector<TFilePiece> grown{{0, kAudio.size(), nullptr}, {0, 3, "abc"}};
  EXPECT_NE(ReplaceInPlace(NativeName(fn).toStdString(), fd, grown, &error), 0);
  SetFileStepHook(nullptr);
  ::close(fd);
  EXPECT_EQ(error.rfind("Cannot write the undo record", 0), 0u) << error;
  EXPECT_EQ(TTestDir::Read(fn), kAudio);
  EXPECT_TRUE(LeavesNoNewFile(dir.Path()));
}

// A record a kill left behind is not replayed over a file that another
// writer, who knew nothing of it, changed since.
TEST(SharedFileWrites, ARecordNeverUndoesAnotherWritersChange) {
  const std::pair<const char*, std::function<QByteArray(const QByteArray&)>> changes[] = {
      {"grown past the write", [](const QByteArray& b) { return b + QByteArray(5000, 'x'); }},
      {"rewritten before the tail", [](const QByteArray& b) { return QByteArray(b.size(), 'y'); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    TTestDir dir;
    const QString fn = ApeFile(dir.Path(), "9");
    // Killed at its first write to the file itself: the record is complete.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      GStepsTaken = 0;
      GFailAt = 6;
      GKill = true;
      SetFileStepHook(&CountingHook);
      ::_exit(WriteApe(fn, "1000") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilledExit);
    ASSERT_FALSE(LeavesNoUndoRecord(dir.Path())) << "no record was left";
    const QByteArray other = change.second(TTestDir::Read(fn));
    {
      QFile f(fn);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      f.write(other);
    }
    OpenOnce(fn);
    EXPECT_EQ(TTestDir::Read(fn), other);
    EXPECT_TRUE(LeavesNoNewFile(dir.Path()));
  }
}

// Two writers of one file each build their own new file; a write removes
// only new files of its own file that no writer has touched for the age
// rule's time, whatever name (this version's or the older single one).
TEST(StoreWriteSafety, EachWriteHasANewFileOfItsOwnAndRemovesOnlyOldLeftoversOfTheSameFile) {
  TTestDir dir;
  const QString fn = dir.Write(QStringLiteral("a.mp3"), QByteArray(100, 'o'));
  const std::string path = NativeName(fn).toStdString();
  const std::string one = ReplacementFileName(path), two = ReplacementFileName(path);
  EXPECT_NE(one, two);
  const auto bare = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  EXPECT_TRUE(IsReplacementFileOf(bare(one), "a.mp3")) << one;
  EXPECT_EQ(one.substr(0, one.rfind('/')), path.substr(0, path.rfind('/')));

  struct TName {
    const char* Name;
    bool Matches;  // a new file of a.mp3
    bool Old;      // untouched past the age rule
  };
  const TName names[] = {
      {".a.mp3.kvnew.77.0123456789abcdef", true, false},  // another writer at work
      {".a.mp3.kvnew", true, false},                      // the same, of an older version
      {".a.mp3.kvnew.78.0123456789abcdef", true, true},
      {".a.mp3.kvnew", true, true},
      {".b.mp3.kvnew.1.0123456789abcdef", false, true},   // another track's
      {".a.mp3.kvnew.1.2.kvnew.5.0123456789abcdef", false, true},  // the new file of ".a.mp3.kvnew.1.2"
      {".a.mp3.kvnew.78.0123456789ABCDEF", false, true},
      {".a.mp3.kvnew.78.0123456789abcde", false, true},
      {".a.mp3.kvnew.x.0123456789abcdef", false, true},
      {"a.mp3.kvnew", false, true},
      {".a.mp3.kvnew.bak", false, true},
  };
  for (const TName& n : names) {
    SCOPED_TRACE(std::string(n.Name) + (n.Old ? ", old" : ", young"));
    EXPECT_EQ(IsReplacementFileOf(n.Name, "a.mp3"), n.Matches);
    TTestDir round;
    const QString track = round.Write(QStringLiteral("a.mp3"), QByteArray(100, 'o'));
    const QString other = round.Write(QString::fromUtf8(n.Name), "another writer's bytes");
    if (n.Old) {
      const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - kLeftoverNewFileSeconds - 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, NativeName(other).constData(), times, 0), 0);
    }
    const std::vector<TFilePiece> content{{0, 9, "new bytes"}};
    ASSERT_EQ(ReplaceFileContent(NativeName(track).toStdString(), content, nullptr), 0);
    EXPECT_EQ(TTestDir::Read(track), "new bytes");
    const bool removed = n.Matches && n.Old;
    QStringList expected{QStringLiteral("a.mp3")};
    if (!removed) {
      EXPECT_EQ(TTestDir::Read(other), "another writer's bytes");
      expected << QString::fromUtf8(n.Name);
    }
    QStringList left = QDir(round.Path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
  }
}

// A new file made of a sparse file's bytes keeps its holes: inside and at
// the end the copy costs the data, not the size.
TEST(StoreWriteSafety, ANewFileKeepsTheHolesOfASparseFile) {
  TTestDir dir;
  const QString fn = dir.Write(QStringLiteral("sparse.mp3"), QByteArray(4096, 'a'));
  constexpr int64_t kMiB = 1 << 20;
  const int fd = ::open(NativeName(fn).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const QByteArray middle(4096, 'b');
  ASSERT_EQ(::pwrite(fd, middle.constData(), size_t(middle.size()), off_t(32 * kMiB)), middle.size());
  ASSERT_EQ(::ftruncate(fd, off_t(64 * kMiB)), 0);
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  ::close(fd);
  if (int64_t(before.st_blocks) * 512 >= kMiB) GTEST_SKIP() << "the file system keeps no holes";

  const std::vector<TFilePiece> content{{0, 3, "TAG"}, {0, 64 * kMiB, nullptr}};
  ASSERT_EQ(ReplaceFileContent(NativeName(fn).toStdString(), content, nullptr), 0);
  struct stat after {};
  ASSERT_EQ(::stat(NativeName(fn).constData(), &after), 0);
  EXPECT_EQ(after.st_size, 64 * kMiB + 3);
  EXPECT_LT(int64_t(after.st_blocks) * 512, kMiB) << "the holes were filled";
  const QByteArray bytes = TTestDir::Read(fn);
  ASSERT_EQ(bytes.size(), 64 * kMiB + 3);
  EXPECT_EQ(bytes.left(3), "TAG");
  EXPECT_EQ(bytes.mid(3, 4096), QByteArray(4096, 'a'));
  EXPECT_EQ(bytes.mid(3 + 32 * kMiB, 4096), middle);
  EXPECT_EQ(bytes.mid(3 + 4096, 4096), QByteArray(4096, '\0'));
  EXPECT_EQ(bytes.right(4096), QByteArray(4096, '\0'));
}

}  // namespace file_write_safety_test
