// The track lock between processes, between threads of one process and
// within one thread, and what a writer's take clears away.
#include "platform/track_lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/file_replace.h"
#include "support/temp_dir.h"

namespace track_lock_test {

namespace {

using namespace Qt::StringLiterals;

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

char ReadByte(int fd) {
  char c = 0;
  return Readable(fd, 30000) && ::read(fd, &c, 1) == 1 ? c : '?';
}

/// Another process that takes path in kind (without waiting), tells what it
/// got and keeps it until Release or the end of the object.
class THolder {
public:
  THolder(const std::string& path, TTrackLockKind kind) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      TTrackLock lock;
      const char got = char('0' + lock.Take(path, kind, 0));
      (void)!::write(from[1], &got, 1);
      char c = 0;
      (void)!::read(to[0], &c, 1);  // a byte or the parent's end
      lock.Release();
      (void)!::write(from[1], "r", 1);
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    FTo = to[1];
    FFrom = from[0];
    FGot = ReadByte(FFrom);
  }
  ~THolder() {
    Release();
    ::close(FFrom);
    int status = 0;
    if (FPid > 0) ::waitpid(FPid, &status, 0);
  }
  TTrackLockResult Got() const { return TTrackLockResult(FGot - '0'); }
  /// Lets go, and returns once the process has.
  void Release() {
    if (FTo < 0) return;
    (void)!::write(FTo, "g", 1);
    ::close(FTo);
    FTo = -1;
    EXPECT_EQ(ReadByte(FFrom), 'r');
  }
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
  int FTo = -1;
  int FFrom = -1;
  char FGot = '?';
};

int64_t Ns(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

const char* Name(TTrackLockKind k) { return k == lkShared ? "shared" : "exclusive"; }

int GWaitPipe = -1;
void TellWaiting() { (void)!::write(GWaitPipe, "w", 1); }

class TrackLock : public ::testing::Test {
protected:
  void SetUp() override { FPath = QFile::encodeName(FDir.Write(u"track.mp3"_s, "bytes")).toStdString(); }

  TTestDir FDir;
  std::string FPath;
};

}  // namespace

TEST_F(TrackLock, ReadersShareAndAWriterExcludesEveryOneElse) {
  struct TCase {
    TTrackLockKind Held, Wanted;
    TTrackLockResult Result;
  };
  const TCase cases[] = {{lkShared, lkShared, lrTaken},
                         {lkShared, lkExclusive, lrBusy},
                         {lkExclusive, lkShared, lrBusy},
                         {lkExclusive, lkExclusive, lrBusy}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(Name(c.Held)) + " held, " + Name(c.Wanted) + " wanted");
    THolder other(FPath, c.Held);
    ASSERT_EQ(other.Got(), lrTaken);
    TTrackLock lock;
    EXPECT_EQ(lock.Take(FPath, c.Wanted, 0), c.Result);
  }
}

TEST_F(TrackLock, AThreadTakesWhatItHoldsAgainAndAReaderBecomesAWriter) {
  {
    SCOPED_TRACE("a writer that reads");
    TTrackLock write, read;
    ASSERT_EQ(write.Take(FPath, lkExclusive, 0), lrTaken);
    EXPECT_EQ(read.Take(FPath, lkShared, 0), lrWasHeld);
    EXPECT_EQ(read.Take(FPath, lkExclusive, 0), lrWasHeld);
    read.Release();
    THolder other(FPath, lkShared);
    EXPECT_EQ(other.Got(), lrBusy) << "the inner release let go of the outer hold";
  }
  {
    SCOPED_TRACE("a reader that writes");
    TTrackLock read, write;
    ASSERT_EQ(read.Take(FPath, lkShared, 0), lrTaken);
    EXPECT_EQ(write.Take(FPath, lkExclusive, 0), lrTaken);
    THolder other(FPath, lkShared);
    EXPECT_EQ(other.Got(), lrBusy) << "the turned hold is not exclusive";
  }
  {
    SCOPED_TRACE("a reader that cannot write while another reads");
    TTrackLock read, write;
    ASSERT_EQ(read.Take(FPath, lkShared, 0), lrTaken);
    THolder reader(FPath, lkShared);
    ASSERT_EQ(reader.Got(), lrTaken);
    EXPECT_EQ(write.Take(FPath, lkExclusive, 0), lrBusy);
    reader.Release();
    THolder writer(FPath, lkExclusive);
    EXPECT_EQ(writer.Got(), lrBusy) << "the reader lost its shared hold";
  }
  THolder after(FPath, lkExclusive);
  EXPECT_EQ(after.Got(), lrTaken) << "something was kept";
}

// A reader under the hold reads the held file through the hold's own open;
// a write of the holder that renames a new file over the name leaves the
// next take and read to the new file, while another hand's rename is seen
// only by the take that looks where the name leads.
TEST_F(TrackLock, AReadUnderTheHoldReadsTheFileTheNameLeadsTo) {
  const auto readAll = [](const std::string& path) {
    struct stat st {};
    const int fd = OpenRegularFileForOffsetReads(path.c_str(), &st);
    std::string bytes(size_t(std::max<off_t>(0, st.st_size)), '\0');
    const bool read = fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    if (fd >= 0) ::close(fd);
    return read ? bytes : std::string("?");
  };
  TTrackLock write;
  ASSERT_EQ(write.Take(FPath, lkExclusive, 0), lrTaken);
  EXPECT_EQ(readAll(FPath), "bytes");
  const char next[] = "new bytes";
  std::string error;
  ASSERT_EQ(ReplaceFileContent(FPath, {TFilePiece{0, 9, next}}, &error), 0) << error;
  {
    TTrackLock read;
    EXPECT_EQ(read.Take(FPath, lkShared, 0), lrTaken) << "the new file was taken for the old one";
    EXPECT_EQ(readAll(FPath), "new bytes");
  }
  const QString other = FDir.Write(u"other.mp3"_s, "other");
  ASSERT_EQ(::rename(QFile::encodeName(other).constData(), FPath.c_str()), 0);
  TTrackLock follow;
  EXPECT_EQ(follow.TakeWhereTheNameLeads(FPath, lkExclusive, 0), lrTaken);
  EXPECT_EQ(readAll(FPath), "other");
}

TEST_F(TrackLock, AnotherThreadOfTheProcessWaitsLikeAnotherProcess) {
  TTrackLock own;
  ASSERT_EQ(own.Take(FPath, lkExclusive, 0), lrTaken);
  TTrackLockResult got = lrTaken;
  std::thread([&] {
    TTrackLock lock;
    got = lock.Take(FPath, lkShared, 0);
  }).join();
  EXPECT_EQ(got, lrBusy);
}

TEST_F(TrackLock, AWaiterSaysItWaitsAndGetsTheTrackWhenTheHolderLetsGo) {
  THolder other(FPath, lkExclusive);
  ASSERT_EQ(other.Got(), lrTaken);
  int waiting[2];
  ASSERT_EQ(::pipe(waiting), 0);
  GWaitPipe = waiting[1];
  SetTrackLockWaitHook(&TellWaiting);
  std::thread letGo([&] {
    if (Readable(waiting[0], 30000)) other.Release();
  });
  TTrackLock lock;
  bool waited = false;
  EXPECT_EQ(lock.Take(FPath, lkExclusive, 30000, &waited), lrTaken);
  letGo.join();
  SetTrackLockWaitHook(nullptr);
  EXPECT_TRUE(waited);
  char c = 0;
  EXPECT_EQ(::read(waiting[0], &c, 1), 1);
  EXPECT_FALSE(Readable(waiting[0], 0)) << "the hook is for the first wait only";
  ::close(waiting[0]);
  ::close(waiting[1]);
}

TEST_F(TrackLock, WhatIsNoRegularFileHasNoLock) {
  const std::string fifo = QFile::encodeName(FDir.File(u"fifo.mp3"_s)).toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = QFile::encodeName(FDir.Path()).toStdString();
  for (const std::string& path : {fifo, folder, std::string("/dev/null"), folder + "/missing.mp3"}) {
    TTrackLock lock;
    EXPECT_EQ(lock.Take(path, lkExclusive, 0), lrNone) << path;
  }
}

TEST_F(TrackLock, TheTagHelperTakesWhatItsRequesterHolds) {
  THolder other(FPath, lkExclusive);
  ASSERT_EQ(other.Got(), lrTaken);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetTrackLocksHeldByRequester();
    TTrackLock lock;
    ::_exit(lock.Take(FPath, lkExclusive, 0) == lrWasHeld ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A write killed on the new-file path leaves its copy; the next writer's
// take removes it when the process its name carries no longer runs here,
// and leaves young copies of a running process and of the old single name.
TEST_F(TrackLock, AWritersTakeRemovesTheCopiesOfDeadWritersAtOnce) {
  const auto copyOf = [&](pid_t pid) { return u".track.mp3.kvnew.%1.0123456789abcdef"_s.arg(pid); };
  const pid_t reaped = ::fork();
  ASSERT_GE(reaped, 0);
  if (reaped == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(reaped, &status, 0), reaped);
  // A killed writer its parent has not yet waited for.
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT), 0);

  struct TCase {
    QString Name;
    bool Goes;
  };
  const TCase cases[] = {{copyOf(reaped), true},
                         {copyOf(zombie), true},
                         {copyOf(::getpid()), false},
                         {u".track.mp3.kvnew"_s, false},
                         {u".other.mp3.kvnew.%1.0123456789abcdef"_s.arg(reaped), false}};
  for (const TCase& c : cases) FDir.Write(c.Name, "copy");
  {
    TTrackLock read;
    ASSERT_EQ(read.Take(FPath, lkShared, 0), lrTaken);
    EXPECT_TRUE(QFile::exists(FDir.File(copyOf(reaped)))) << "a reader removed a copy";
  }
  TTrackLock write;
  ASSERT_EQ(write.Take(FPath, lkExclusive, 0), lrTaken);
  for (const TCase& c : cases) EXPECT_EQ(!QFile::exists(FDir.File(c.Name)), c.Goes) << c.Name.toStdString();
  ASSERT_EQ(::waitpid(zombie, &status, 0), zombie);
}

// A folder whose last listing found no copy is not listed again while its
// times stand; a copy that comes later changes them and goes at the next
// write, also where the folder's times were old and the listing clean.
TEST_F(TrackLock, ACopyThatComesAfterACleanListingGoesAtTheNextWrite) {
  const pid_t reaped = ::fork();
  ASSERT_GE(reaped, 0);
  if (reaped == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(reaped, &status, 0), reaped);
  const std::string folder = QFile::encodeName(FDir.Path()).toStdString();
  // Times of a moment ago are not trusted (they are stamped coarsely).
  const auto settle = [&] {
    struct stat st {};
    timespec now {};
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      ::clock_gettime(CLOCK_REALTIME, &now);
    } while (Ns(now) - std::max(Ns(st.st_mtim), Ns(st.st_ctim)) < 300'000'000);
  };
  for (const QString& name : {u".track.mp3.kvnew.%1.0123456789abcdef"_s.arg(reaped),
                              u".track.mp3.kvnew.%1.fedcba9876543210"_s.arg(reaped)}) {
    SCOPED_TRACE(name.toStdString());
    settle();
    {
      TTrackLock clean;
      ASSERT_EQ(clean.Take(FPath, lkExclusive, 0), lrTaken);
    }
    FDir.Write(name, "copy");
    TTrackLock write;
    ASSERT_EQ(write.Take(FPath, lkExclusive, 0), lrTaken);
    EXPECT_FALSE(QFile::exists(FDir.File(name)));
  }
}

TEST(TrackLockWords, NameTheTrackAndTheWait) {
  EXPECT_EQ(TrackBusyWriteText("/m/a.mp3", 5000),
            "Cannot write \"/m/a.mp3\": another program has been writing it for 5 s; nothing was changed.");
  EXPECT_EQ(TrackBusyReadText("/m/a.mp3", 2500),
            "Cannot read \"/m/a.mp3\": another program has been writing it for 2.5 s; the track is busy.");
}

}  // namespace track_lock_test
