// Two processes writing one track through the store's own writes: the
// information and tag writes in every pairing, the first one held or killed
// part-way while the second comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QFileInfo>
#include <chrono>
#include <functional>
#include <cstring>
#include <thread>

#include "platform/file_replace.h"
#include "platform/bstr.h"
#include "platform/msgbox.h"
#include "platform/track_lock.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/TaggerAbi.h"
#include "store/db_sqlite.h"
#include "support/temp_dir.h"

namespace TagEdit_twowriters_test {

namespace {

using namespace Qt::StringLiterals;

/// One short MP3 made by ffmpeg for the whole program; empty when it cannot be.
const QString& BaseMp3(std::string& skip) {
  static QTemporaryDir dir;
  static std::string why;
  static const QString fn = [] {
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty()) {
      why = "ffmpeg is not installed (scripts/install-deps installs it)";
      return QString();
    }
    const QString out = dir.filePath(u"base.mp3"_s);
    QProcess p;
    p.start(ffmpeg, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                     u"sine=frequency=440:duration=0.5"_s, u"-c:a"_s, u"libmp3lame"_s, u"-y"_s, out});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
      why = "ffmpeg cannot make an MP3: " + p.readAllStandardError().toStdString();
      return QString();
    }
    return out;
  }();
  skip = why;
  return fn;
}

/// The audio frames of an MP3: everything after its ID3v2 tag.
QByteArray AudioFrames(const QByteArray& file) {
  if (file.size() < 10 || !file.startsWith("ID3")) return file;
  const auto b = [&](int i) { return int(uint8_t(file[i])); };
  const int size = (b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
  return file.mid(10 + size + ((b(5) & 0x10) ? 10 : 0));
}

QString RawTitle(const QString& fn) {
  TagLib::FileRef f(QFile::encodeName(fn).constData());
  if (f.isNull()) return u"<unreadable>"_s;
  const TagLib::PropertyMap map = f.file()->properties();
  const auto it = map.find("TITLE");
  return it == map.end() || it->second.isEmpty() ? QString() : QString::fromStdString(it->second.front().to8Bit(true));
}

enum class TKind { Info, Tags };
enum class TMode {
  Loser,   // the second writer gives up while the first is held
  Waiter,  // the second writer waits for the first to end
  Killed,  // the first is killed while the second waits
};

/// What both writes touch: the title for tags, the intro for information.
struct TState {
  QString Title;
  int Intro = -1;
  bool operator==(const TState&) const = default;
};

void PrintTo(const TState& s, std::ostream* os) { *os << "title \"" << s.Title.toStdString() << "\", intro " << s.Intro; }

std::string Show(const TState& s) { return "title \"" + s.Title.toStdString() + "\", intro " + std::to_string(s.Intro); }

/// Writer who's values: long enough that every write outgrows the room the
/// one before left, so the file is built anew and renamed over the track.
TPlaylistEntry Values(const TState& base, TKind kind, int who) {
  TPlaylistEntry e;
  e.Title = base.Title;
  e.Intro = base.Intro;
  if (kind == TKind::Tags) {
    e.Title = u"Title %1"_s.arg(who);
    e.Comment = QString(3000 * who, u'c');
  } else {
    e.Intro = 1000 * who;
    e.ExtW().TagsList = QString(2000 * who, u't');
  }
  return e;
}

TState Apply(TState s, TKind kind, int who) {
  const TPlaylistEntry e = Values(s, kind, who);
  return {e.Title, e.Intro};
}

uint8_t Flags(TKind kind) { return kind == TKind::Info ? kWriteInfoOnly : kWriteTags | kWriteShowError; }

TTagEditResultPart Part(TKind kind) { return kind == TKind::Info ? trAdd : trTag; }

// The child's hold: at the nth step of the name given, tell the parent and
// wait until it answers (or goes).
const char* GHoldStep = nullptr;
int GHoldAt = 1;
int GToParent = -1;
int GFromParent = -1;

int HoldHook(const char* step) {
  if (GHoldAt <= 0 || std::strcmp(step, GHoldStep) != 0 || --GHoldAt > 0) return 0;
  (void)!::write(GToParent, "h", 1);
  char c = 0;
  while (::read(GFromParent, &c, 1) < 0 && errno == EINTR) {
  }
  return 0;
}

/// Whether fd has a byte within ms.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// A take of the track lock that finds it held says so here ('w') before
// it waits.
int GWaitPipe = -1;

void TellWaiting() { (void)!::write(GWaitPipe, "w", 1); }


/// A process that, when told, takes the track's lock (waiting up to
/// waitMs), answers 'y' or 'n' and keeps what it got for holdMs. Started
/// before this process holds anything, so that nothing held crosses the fork.
struct TLocker {
  pid_t Pid = -1;
  int To = -1;
  int From = -1;

  TLocker(const QString& fn, int waitMs, int holdMs) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      char c = 0;
      if (::read(to[0], &c, 1) != 1) ::_exit(2);
      GWaitPipe = from[1];
      SetTrackLockWaitHook(&TellWaiting);
      {
        const TTrackWriteLock lock(fn, waitMs);
        (void)!::write(from[1], lock.Ok() ? "y" : "n", 1);
        if (lock.Ok()) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      }
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    To = to[1];
    From = from[0];
  }
  ~TLocker() {
    ::close(To);
    ::close(From);
    int status = 0;
    if (Pid > 0) ::waitpid(Pid, &status, 0);
  }
  void Go() const { (void)!::write(To, "g", 1); }
  /// Waits until the process has found the track held and waits for it.
  bool Waiting() const { return Next() == 'w'; }
  /// 'y' or 'n'.
  char Answer() const {
    char c = Next();
    while (c == 'w') c = Next();
    return c;
  }

private:
  char Next() const {
    char c = 0;
    return Readable(From, 30000) && ::read(From, &c, 1) == 1 ? c : '?';
  }
};

BSTR Bstr(const QString& s) {
  return SysAllocStringLen(reinterpret_cast<const char16_t*>(s.utf16()), uint32_t(s.size()));
}

/// A host's write through the tag library's own entry point: the title, and
/// the comment when given.
int32_t HostWrite(const QString& fn, const QString& title, const QString& comment = QString()) {
  BSTR name = Bstr(fn), t = Bstr(title), c = comment.isNull() ? nullptr : Bstr(comment);
  TTaggerData d{};
  d.title = &t;
  if (c) d.comment = &c;
  const int32_t rc = GetTagLibLoader().WriteTag(name, d);
  for (BSTR b : {name, t, c}) SysFreeString(b);
  return rc;
}

/// A host's read of the title through the tag library's own entry point.
int32_t HostReadTitle(const QString& fn, QString& title) {
  BSTR name = Bstr(fn), t = nullptr;
  TTaggerData d{};
  d.title = &t;
  const int32_t rc = GetTagLibLoader().ReadTag(name, d);
  title = t ? QString::fromUtf16(t, qsizetype(SysStringByteLen(t) / 2)) : QString();
  SysFreeString(name);
  SysFreeString(t);
  return rc;
}

QString RawComment(const QString& fn) {
  TagLib::FileRef f(QFile::encodeName(fn).constData());
  if (f.isNull()) return u"<unreadable>"_s;
  return QString::fromStdString(f.tag()->comment().to8Bit(true));
}

QStringList NewFilesIn(const QString& folder) {
  return QDir(folder).entryList({u".*.kvnew*"_s}, QDir::Files | QDir::Hidden);
}

class TwoWriters : public ::testing::Test {
protected:
  void SetUp() override {
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r.Text);
      return IDOK;
    });
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    InitStoreUnits();
    FParams.Init();
    FParams.DBPath = FDir.File(u"tracks.db"_s);
    FParams.UsrDir = FDir.Path() + u'/';
    InitAdditionalInfoStorage(aiAPE, FParams);
  }
  void TearDown() override {
    SetTrackWriteLockWaitMs(5000);
    DoneStoreUnits();
    SetTagLibFolder(QString());
    SetMessageBoxHandler(FOldBox);
  }

  /// A fresh copy of the base MP3 at fn, writable by its owner only.
  void CopyBase(const QString& fn) {
    ASSERT_TRUE(QFile::copy(BaseMp3(FSkip), fn));
    QFile(fn).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  TState FileState(const QString& fn) {
    TPlaylistEntry e;
    const bool info = TagManager().ReadAddInfoAPE(fn, e);
    return {RawTitle(fn), info ? e.Intro : -99};
  }

  /// One case: the child writes first and is held at holdStep, then the
  /// parent writes; every check on the track, the rows and the next read.
  /// landed: a kill at the hold leaves the first write's change in the file.
  void Run(TKind first, const char* holdStep, int holdAt, bool landed, TKind second, TMode mode) {
    const QString folder = FDir.File(u"case%1"_s.arg(++FCase));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fn = folder + u"/track.mp3"_s;
    CopyBase(fn);
    if (HasFatalFailure()) return;
    const QByteArray audio = AudioFrames(TTestDir::Read(fn));
    TPlaylistEntry start;
    start.Title = u"Start"_s;
    start.Intro = 500;
    ASSERT_EQ(WriteTrackInfo(fn, start, kWriteTagsAndInfo), trTag | trAdd);
    const TState s0{u"Start"_s, 500};
    ASSERT_EQ(FileState(fn), s0);

    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    dmSQLite.load()->Disconnect();  // no connection crosses a fork
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      GFromParent = toChild[0];
      GToParent = toParent[1];
      GHoldStep = holdStep;
      GHoldAt = holdAt;
      InitAdditionalInfoStorage(aiAPE, FParams);
      SetFileStepHook(&HoldHook);
      const TTagEditResult r = WriteTrackInfo(fn, Values(s0, first, 1), Flags(first));
      ::_exit(r.testFlag(Part(first)) ? 0 : 1);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    InitAdditionalInfoStorage(aiAPE, FParams);
    ASSERT_TRUE(dmSQLite.load()->PingResult());
    char signal = 0;
    const bool held = Readable(toParent[0], 30000) && ::read(toParent[0], &signal, 1) == 1 && signal == 'h';
    EXPECT_TRUE(held) << "the first writer never reached \"" << holdStep << "\"";

    const TPlaylistEntry mine = Values(s0, second, 2);
    TTagEditResult result;
    std::thread other;
    const QByteArray whileHeld = TTestDir::Read(fn);
    FBoxes.clear();
    if (mode == TMode::Loser) {
      SetTrackWriteLockWaitMs(300);
      result = WriteTrackInfo(fn, mine, Flags(second));
    } else {
      SetTrackWriteLockWaitMs(30000);
      int waiting[2];
      ASSERT_EQ(::pipe(waiting), 0);
      GWaitPipe = waiting[1];
      SetTrackLockWaitHook(&TellWaiting);
      // The first writer goes (or is killed) once the second waits for it.
      other = std::thread([&] {
        if (!Readable(waiting[0], 30000)) ADD_FAILURE() << "the second writer never waited for the first";
        if (mode == TMode::Killed)
          ::kill(child, SIGKILL);
        else
          (void)!::write(toChild[1], "g", 1);
      });
      result = WriteTrackInfo(fn, mine, Flags(second));
      other.join();
      SetTrackLockWaitHook(nullptr);
      ::close(waiting[0]);
      ::close(waiting[1]);
    }
    if (mode == TMode::Loser) {
      EXPECT_EQ(result, TTagEditResult()) << "the second write reported success while the first was held";
      EXPECT_EQ(TTestDir::Read(fn), whileHeld) << "the refused write changed the file";
      if (second == TKind::Tags) {
        EXPECT_TRUE(FBoxes.size() == 1 && FBoxes[0].contains(u"another program"_s))
            << "told: " << FBoxes.join(u" | "_s).toStdString();
      }
      (void)!::write(toChild[1], "g", 1);
    } else {
      EXPECT_EQ(result, TTagEditResult(Part(second))) << "the second write, which waited";
    }
    ::close(toChild[1]);
    ::close(toParent[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (mode == TMode::Killed)
      EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first write failed: status " << status;

    const bool firstLanded = mode != TMode::Killed || landed;
    TState expected = firstLanded ? Apply(s0, first, 1) : s0;
    if (mode != TMode::Loser) expected = Apply(expected, second, 2);

    EXPECT_TRUE(TTestDir::Read(fn).contains(audio)) << "the audio is gone";
    const TState inFile = FileState(fn);
    EXPECT_EQ(inFile, expected) << Show(inFile) << " in the file, not " << Show(expected);
    TPlaylistEntry cached;
    if (dmSQLite.load()->CacheGet(fn, -1, cached).testFlag(crTag)) {
      EXPECT_EQ(cached.Title, inFile.Title) << "the tag cache holds other tags than the file, as current";
    }
    // A killed writer leaves the row behind its file; the next read mends it.
    if (mode != TMode::Killed) {
      TPlaylistEntry row;
      bool valid = false;
      dmSQLite.load()->GetTrackParams(dmSQLite.load()->GetTrackId(fn, false), row, valid);
      EXPECT_EQ(valid ? row.Intro : -99, inFile.Intro) << "the database row";
    }
    TPlaylistEntry next;
    EXPECT_EQ(ReadTrackInfo(fn, next, kReadTagsAndInfo), trTag | trAdd);
    EXPECT_EQ((TState{next.Title, next.Intro}), inFile) << "the next read: " << Show({next.Title, next.Intro});
    TPlaylistEntry row;
    bool valid = false;
    ASSERT_TRUE(dmSQLite.load()->GetTrackParams(dmSQLite.load()->GetTrackId(fn, false), row, valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(row.Intro, inFile.Intro) << "the database row after the next read";
    cached = TPlaylistEntry();
    EXPECT_TRUE(dmSQLite.load()->CacheGet(fn, -1, cached).testFlag(crTag));
    EXPECT_EQ(cached.Title, inFile.Title) << "the tag cache after the next read";
    // A killed writer's new file goes with the write after it.
    const QStringList left = NewFilesIn(folder);
    EXPECT_TRUE(left.isEmpty()) << left.join(u", "_s).toStdString();
  }

  TTestDir FDir;
  TDatabaseParams FParams;
  std::string FSkip;
  int FCase = 0;
  QStringList FBoxes;
  TMessageBoxHandler FOldBox;
};

int KillAtTruncate(const char* step) {
  if (std::strcmp(step, "truncate") == 0) ::_exit(77);
  return 0;
}

}  // namespace

// A write killed part-way leaves its undo record; a program that opens the
// track next starts putting the old bytes back, and while it does the track
// is neither old nor new. A writer that takes the track meanwhile waits for
// that to end before it reads a byte.
TEST_F(TwoWriters, AWriterWaitsForAnotherProgramPuttingBackAKilledWrite) {
  QByteArray old(10000, '\0');
  for (int i = 0; i < old.size(); ++i) old[i] = char('a' + i % 23);
  const QString fn = FDir.Write(u"track.mp3"_s, old);
  const std::string path = QFile::encodeName(fn).toStdString();
  dmSQLite.load()->Disconnect();  // no connection crosses a fork
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    SetFileStepHook(&KillAtTruncate);
    const int fd = OpenRegularFile(path.c_str(), O_RDWR);
    std::string error;
    (void)ReplaceInPlace(path, fd, {{0, 5000, nullptr}, {0, 7, "NEWTAIL"}}, &error);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "the write was not cut short";
  ASSERT_NE(TTestDir::Read(fn), old) << "the cut write left nothing to put back";

  int toReader[2], fromReader[2], fromWriter[2];
  ASSERT_EQ(::pipe(toReader), 0);
  ASSERT_EQ(::pipe(fromReader), 0);
  ASSERT_EQ(::pipe(fromWriter), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    GFromParent = toReader[0];
    GToParent = fromReader[1];
    GHoldStep = "write";
    GHoldAt = 1;
    SetFileStepHook(&HoldHook);
    const int fd = OpenRegularFile(path.c_str(), O_RDONLY);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  char c = 0;
  ASSERT_TRUE(Readable(fromReader[0], 30000) && ::read(fromReader[0], &c, 1) == 1) << "the reader never put back";

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const TTrackWriteLock lock(fn, 30000);
    const char seen = !lock.Ok() ? 'n' : TTestDir::Read(fn) == old ? 'o' : 't';
    (void)!::write(fromWriter[1], &seen, 1);
    ::_exit(0);
  }
  // The writer either reads at once, or waits for the reader let go here.
  char seen = 0;
  const bool early = Readable(fromWriter[0], 1500) && ::read(fromWriter[0], &seen, 1) == 1;
  ASSERT_EQ(::write(toReader[1], "g", 1), 1);
  if (!early) {
    ASSERT_TRUE(Readable(fromWriter[0], 30000) && ::read(fromWriter[0], &seen, 1) == 1);
  }
  for (const pid_t pid : {reader, writer}) {
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(seen, 'o') << (seen == 't' ? "the writer read the track while its old bytes were going back" : "no lock");
  EXPECT_EQ(TTestDir::Read(fn), old);
  for (const int fd : {toReader[0], toReader[1], fromReader[0], fromReader[1], fromWriter[0], fromWriter[1]})
    ::close(fd);
  InitAdditionalInfoStorage(aiAPE, FParams);
}

// The first writer is held while its undo record or the track is half
// written (an information write), or after its file is done and before its
// rows ("sync" and "cache"); the second writes the same track or its other
// part: it gives up, waits for the first, or waits while the first is
// killed, whose write a kill before its end leaves undone.
TEST_F(TwoWriters, EveryPairingHeldOrKilledLeavesOneWholeTrackThatTheRowsAndTheNextReadAgreeWith) {
  if (BaseMp3(FSkip).isEmpty()) GTEST_SKIP() << FSkip;
  struct TFirst {
    TKind Kind;
    const char* Hold;
    int At;            // the nth step of that name
    bool Landed;       // a kill there leaves the first write's change
  };
  // An information write: its undo record (write 1), the track itself in
  // place (write 3), the folder's sync once the record is gone (sync 4).
  const TFirst firsts[] = {{TKind::Info, "write", 1, false}, {TKind::Info, "write", 3, false},
                           {TKind::Info, "sync", 4, true},   {TKind::Info, "cache", 1, true},
                           {TKind::Tags, "cache", 1, true}};
  const std::pair<TMode, const char*> modes[] = {
      {TMode::Loser, "second gives up"}, {TMode::Waiter, "second waits"}, {TMode::Killed, "first killed"}};
  for (const TFirst& f : firsts)
    for (const TKind second : {TKind::Info, TKind::Tags})
      for (const auto& [mode, modeName] : modes) {
        SCOPED_TRACE(std::string(f.Kind == TKind::Info ? "information" : "tags") + " held at \"" + f.Hold + "\" " +
                     std::to_string(f.At) + ", then " + (second == TKind::Info ? "information" : "tags") + ", " +
                     modeName);
        Run(f.Kind, f.Hold, f.At, f.Landed, second, mode);
        if (HasFatalFailure()) return;
      }
}

// The lock as the writes use it: a file renamed over the track is locked
// before the rows are stored; a waiter that got the old file tries again on
// the new one; a writer that got to the new file first is noticed.
TEST_F(TwoWriters, TheLockFollowsTheTrackToTheFileRenamedOverIt) {
  const QString fn = FDir.Write(u"track.mp3"_s, "old");
  const auto replace = [&](const char* bytes) {
    const QString next = FDir.Write(u"next.mp3"_s, bytes);
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(fn).constData()), 0);
  };
  {
    SCOPED_TRACE("followed");
    const TLocker other(fn, 300, 0);
    const TTrackWriteLock own(fn);
    ASSERT_TRUE(own.Ok());
    replace("new");
    EXPECT_EQ(TTrackWriteLock::Follow(fn), TTrackWriteLock::TFollow::Replaced);
    EXPECT_EQ(TTrackWriteLock::Follow(fn), TTrackWriteLock::TFollow::Same);
    other.Go();
    EXPECT_EQ(other.Answer(), 'n') << "another process took the new file before the rows";
  }
  {
    SCOPED_TRACE("a waiter on the old file");
    const TLocker other(fn, 20000, 2000);
    {
      const TTrackWriteLock own(fn);
      ASSERT_TRUE(own.Ok());
      other.Go();
      ASSERT_TRUE(other.Waiting());
      replace("newer");
      EXPECT_EQ(TTrackWriteLock::Follow(fn), TTrackWriteLock::TFollow::Replaced);
    }
    ASSERT_EQ(other.Answer(), 'y');
    const TTrackWriteLock probe(fn, 0);
    EXPECT_FALSE(probe.Ok()) << "the waiter holds the file that is gone, not the track";
    EXPECT_TRUE(probe.Error().contains(fn)) << probe.Error().toStdString();
  }
  {
    SCOPED_TRACE("overtaken");
    const TLocker other(fn, 0, 500);
    const TTrackWriteLock own(fn);
    ASSERT_TRUE(own.Ok());
    replace("newest");
    other.Go();
    ASSERT_EQ(other.Answer(), 'y');
    EXPECT_EQ(TTrackWriteLock::Follow(fn), TTrackWriteLock::TFollow::Overtaken)
        << "the writer that came between went unnoticed";
  }
}

// Two processes writing one track at once: each write of one starts while
// the other's is part-way (its file written, its rows not yet), so that
// every write meets another one; every write goes through in its turn, and the track, its
// rows and the next read end up agreeing on the last values of each part.
TEST_F(TwoWriters, TwoProcessesWritingAtOnceAllGetThroughAndTheRowsAgreeWithTheFile) {
  if (BaseMp3(FSkip).isEmpty()) GTEST_SKIP() << FSkip;
  const QString fn = FDir.File(u"both.mp3"_s);
  CopyBase(fn);
  if (HasFatalFailure()) return;
  const QByteArray audio = AudioFrames(TTestDir::Read(fn));
  SetTrackWriteLockWaitMs(30000);
  constexpr int kWrites = 20;
  // Writer who's ith write: tags on even i, information on odd, sizes
  // changing every time so that most writes build a new file.
  const auto write = [&](int who, int i) {
    TPlaylistEntry e;
    TPlaylistEntry now;
    ReadTrackInfo(fn, now, kReadTagsAndInfo);
    e = now;
    if (i % 2 == 0) {
      e.Title = u"T%1-%2"_s.arg(who).arg(i);
      e.Comment = QString(500 + 97 * i + 1000 * who, u'c');
      return WriteTrackInfo(fn, e, kWriteTags).testFlag(trTag);
    }
    e.Intro = 1000 * who + i;
    e.ExtW().TagsList = QString(300 + 89 * i + 700 * who, u't');
    return WriteTrackInfo(fn, e, kWriteInfoOnly).testFlag(trAdd);
  };
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  dmSQLite.load()->Disconnect();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    InitAdditionalInfoStorage(aiAPE, FParams);
    // Once the file is written and before its rows are, the other process
    // starts a write, and this goes on once that one waits for it or is
    // done. (The tag library's own steps are out of this hook's reach.)
    GFromParent = toChild[0];
    GToParent = toParent[1];
    GHoldStep = "cache";
    SetFileStepHook(&HoldHook);
    int failed = 0;
    for (int i = 0; i < kWrites; ++i) {
      GHoldAt = 1;
      if (!write(2, i)) ++failed;
      // The next one starts once the other process's write is done.
      char c = 0;
      if (::read(toChild[0], &c, 1) != 1) ::_exit(2);
    }
    ::_exit(failed == 0 ? 0 : 1);
  }
  ::close(toChild[0]);
  ::close(toParent[1]);
  InitAdditionalInfoStorage(aiAPE, FParams);
  static int GToOther = -1;
  static bool GTold = false;
  GToOther = toChild[1];
  SetTrackLockWaitHook([] {
    if (!GTold) (void)!::write(GToOther, "w", 1);
    GTold = true;
  });
  int failed = 0, met = 0;
  char c = 0;
  for (int i = 0; Readable(toParent[0], 30000) && ::read(toParent[0], &c, 1) == 1; ++i) {
    GTold = false;
    if (!write(1, i)) ++failed;
    if (GTold)
      ++met;
    else
      (void)!::write(toChild[1], "d", 1);
    (void)!::write(toChild[1], "e", 1);
  }
  SetTrackLockWaitHook(nullptr);
  EXPECT_EQ(failed, 0) << "writes of this process failed";
  EXPECT_EQ(met, kWrites) << "writes of this process that found the other's part-way and waited for it";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writes of the other process failed: " << status;
  ::close(toChild[1]);
  ::close(toParent[0]);

  EXPECT_TRUE(TTestDir::Read(fn).contains(audio)) << "the audio is gone";
  const TState inFile = FileState(fn);
  EXPECT_TRUE(inFile.Title == u"T1-%1"_s.arg(kWrites - 2) || inFile.Title == u"T2-%1"_s.arg(kWrites - 2))
      << "the last title of neither writer: " << Show(inFile);
  EXPECT_TRUE(inFile.Intro == 1000 + kWrites - 1 || inFile.Intro == 2000 + kWrites - 1) << Show(inFile);
  TPlaylistEntry row;
  bool valid = false;
  dmSQLite.load()->GetTrackParams(dmSQLite.load()->GetTrackId(fn, false), row, valid);
  EXPECT_EQ(valid ? row.Intro : -99, inFile.Intro) << "the database row";
  TPlaylistEntry cached;
  EXPECT_TRUE(dmSQLite.load()->CacheGet(fn, -1, cached).testFlag(crTag)) << "no current tag row";
  EXPECT_EQ(cached.Title, inFile.Title) << "the tag cache holds other tags than the file";
  TPlaylistEntry next;
  const TTagEditResult read = ReadTrackInfo(fn, next, kReadTagsAndInfo);
  EXPECT_TRUE(read.testFlag(trTag) && read.testFlag(trAdd));
  EXPECT_EQ((TState{next.Title, next.Intro}), inFile) << "the next read";
  EXPECT_TRUE(NewFilesIn(FDir.Path()).isEmpty());
}

// The host writes through the tag library while the store holds the track:
// its write waits for the store's to end and starts from what it left, so
// neither is lost.
TEST_F(TwoWriters, AHostWriteThroughTheTagLibraryWaitsForAHeldTrackAndLosesNoWrite) {
  if (BaseMp3(FSkip).isEmpty()) GTEST_SKIP() << FSkip;
  const QString fn = FDir.File(u"host.mp3"_s);
  CopyBase(fn);
  if (HasFatalFailure()) return;
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  dmSQLite.load()->Disconnect();  // no connection crosses a fork
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InitAdditionalInfoStorage(aiAPE, FParams);
    const TTrackWriteLock lock(fn);
    (void)!::write(toParent[1], lock.Ok() ? "h" : "n", 1);
    char c = 0;
    if (::read(toChild[0], &c, 1) != 1) ::_exit(2);
    TPlaylistEntry e;
    e.Title = u"Store"_s;
    e.Comment = u"from the store"_s;
    ::_exit(WriteTrackInfo(fn, e, kWriteTags).testFlag(trTag) ? 0 : 1);
  }
  InitAdditionalInfoStorage(aiAPE, FParams);
  char held = 0;
  ASSERT_TRUE(Readable(toParent[0], 30000) && ::read(toParent[0], &held, 1) == 1 && held == 'h');
  int waiting[2];
  ASSERT_EQ(::pipe(waiting), 0);
  GWaitPipe = waiting[1];
  SetTrackLockWaitHook(&TellWaiting);
  std::thread letGo([&] {
    if (!Readable(waiting[0], 30000)) ADD_FAILURE() << "the host write did not wait for the store's";
    (void)!::write(toChild[1], "g", 1);
  });
  const int32_t rc = HostWrite(fn, u"Host"_s);
  letGo.join();
  SetTrackLockWaitHook(nullptr);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store's write failed: " << status;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(RawTitle(fn), u"Host"_s);
  EXPECT_EQ(RawComment(fn), u"from the store"_s) << "the host wrote over a file the store's write replaced";
  for (const int fd : {toChild[0], toChild[1], toParent[0], toParent[1], waiting[0], waiting[1]}) ::close(fd);
}

// Host reads beside host writes of titles of two lengths, each outgrowing
// the room the one before left: every read is whole, old or new.
TEST_F(TwoWriters, ReadsBesideWritesNeverSeeAHalfWrittenTag) {
  if (BaseMp3(FSkip).isEmpty()) GTEST_SKIP() << FSkip;
  const QString fn = FDir.File(u"busy.mp3"_s);
  CopyBase(fn);
  if (HasFatalFailure()) return;
  const QString longTitle(2769, u'a'), shortTitle(1718, u'b');
  ASSERT_EQ(HostWrite(fn, shortTitle), 0);
  constexpr int kWrites = 500, kReads = 1500;
  dmSQLite.load()->Disconnect();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failed = 0;
    for (int i = 0; i < kWrites; ++i)
      if (HostWrite(fn, i % 2 ? shortTitle : longTitle, QString(100 + 37 * (i % 50), u'c')) != 0) ++failed;
    ::_exit(failed == 0 ? 0 : 1);
  }
  int reads = 0, torn = 0, failed = 0, busy = 0, status = 0;
  bool writing = true;
  while (writing || reads < kReads) {
    QString title;
    const int32_t rc = HostReadTitle(fn, title);
    ++reads;
    // A read may find the track busy for its whole wait, and says so.
    if (rc == kTagLibErrBusy)
      ++busy;
    else if (rc != 0)
      ++failed;
    else if (title != longTitle && title != shortTitle)
      ++torn;
    if (writing && ::waitpid(child, &status, WNOHANG) == child) writing = false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writes failed: " << status;
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(failed, 0) << "of " << reads << " reads (" << busy << " more found the track busy)";
  InitAdditionalInfoStorage(aiAPE, FParams);
}

// A write killed while it builds the new file leaves that copy; the next
// write of the track, whatever its path, removes it.
TEST_F(TwoWriters, TheNextWriteAfterAKillLeavesNoCopyOfTheTrack) {
  if (BaseMp3(FSkip).isEmpty()) GTEST_SKIP() << FSkip;
  struct TNext {
    const char* Name;
    std::function<bool(const QString&)> Write;
  };
  const TNext nexts[] = {
      {"tags in place", [](const QString& fn) {
         TPlaylistEntry e;
         e.Title = u"Next"_s;
         return WriteTrackInfo(fn, e, kWriteTags).testFlag(trTag);
       }},
      {"information", [](const QString& fn) {
         TPlaylistEntry e;
         e.Intro = 4321;
         return WriteTrackInfo(fn, e, kWriteInfoOnly).testFlag(trAdd);
       }},
      {"the host's tags", [](const QString& fn) { return HostWrite(fn, u"Host"_s) == 0; }},
  };
  for (const char* killAt : {"write", "sync", "rename"})
    for (const TNext& next : nexts) {
      SCOPED_TRACE(std::string("killed at ") + killAt + ", then " + next.Name);
      const QString folder = FDir.File(u"kill%1"_s.arg(++FCase));
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString fn = folder + u"/track.mp3"_s;
      CopyBase(fn);
      if (HasFatalFailure()) return;
      const std::string path = QFile::encodeName(fn).toStdString();
      const int64_t size = QFileInfo(fn).size();
      dmSQLite.load()->Disconnect();
      static const char* GKillAt = nullptr;
      GKillAt = killAt;
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        SetFileStepHook([](const char* step) -> int {
          if (std::strcmp(step, GKillAt) == 0) ::_exit(77);
          return 0;
        });
        TTrackLock lock;
        (void)lock.Take(path, lkExclusive, 0);
        std::string error;
        (void)ReplaceFileContent(path, {{0, size, nullptr}, {0, 4, "junk"}}, &error);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "status " << status;
      ASSERT_EQ(NewFilesIn(folder).size(), 1) << "the killed write left no copy";
      InitAdditionalInfoStorage(aiAPE, FParams);
      EXPECT_TRUE(next.Write(fn));
      EXPECT_TRUE(NewFilesIn(folder).isEmpty()) << NewFilesIn(folder).join(u", "_s).toStdString();
    }
}

}  // namespace TagEdit_twowriters_test
