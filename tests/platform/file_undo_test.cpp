// Undo records between the users of a shared music folder: whose record is
// applied, what a replay may put back, where a write goes when the record's
// name is taken, who may read a record, and the record's bytes on disk.
// The cases with several users fork children that take other user ids, so
// they need root (as the CI runs them).
#include "platform/file_undo.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstring>
#include <functional>
#include <string>

#include "platform/file_replace.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace file_undo_test {

constexpr uid_t kOwner = 62001;     // owns the tracks
constexpr uid_t kMember = 62002;    // writes them through the group
constexpr uid_t kStranger = 62003;  // may create files in the folder, nothing more
constexpr gid_t kGroup = 62000;     // the tracks' group
constexpr gid_t kOwnGroup = 62004;  // the owner's and the stranger's own group
constexpr int kKilledExit = 77;

QByteArray Native(const QString& fn) { return QFile::encodeName(fn); }

struct stat StatOf(const QString& fn) {
  struct stat st {};
  (void)::lstat(Native(fn).constData(), &st);
  return st;
}

QString Beside(const QString& fn) {
  const int slash = fn.lastIndexOf(QLatin1Char('/'));
  return fn.left(slash + 1) + QLatin1Char('.') + fn.mid(slash + 1) + QStringLiteral(".kvundo");
}

bool Exists(const QString& fn) {
  struct stat st {};
  return ::lstat(Native(fn).constData(), &st) == 0;
}

/// Bytes that differ at every offset from those of another seed.
QByteArray Bytes(int size, char seed) {
  QByteArray b(size, '\0');
  for (int i = 0; i < size; ++i) b[i] = char(seed + (i * 7 + i / 251) % 61);
  return b;
}

// ---- The step hook: a kill at the n-th step of one name ----

const char* GKillStep = nullptr;
int GKillAt = 0, GSeen = 0;

int KillingHook(const char* step) {
  if (GKillStep && std::strcmp(step, GKillStep) == 0 && ++GSeen == GKillAt) ::_exit(kKilledExit);
  return 0;
}

/// A write of path to content, made in this (forked) process and killed at
/// the n-th step named step.
int WriteKilledAt(const QString& fn, const std::vector<TFilePiece>& content, const char* step, int n) {
  GKillStep = step;
  GKillAt = n;
  GSeen = 0;
  SetFileStepHook(&KillingHook);
  const int fd = OpenRegularFile(Native(fn).constData(), O_RDWR);
  if (fd < 0) return errno;
  std::string error;
  const int e = ReplaceInPlace(Native(fn).toStdString(), fd, content, &error);
  ::close(fd);
  SetFileStepHook(nullptr);
  return e;
}

/// The content that keeps keep bytes of the file and puts tail after them.
std::vector<TFilePiece> WithTail(int64_t keep, const QByteArray& tail) {
  return {{0, keep, nullptr}, {0, tail.size(), tail.constData()}};
}

/// A write of a 20,000-byte file: a run of span's length at 1000 and the
/// tail from 15,000 on. Its "write" steps: the run's old bytes, the tail's,
/// the record's head, then the run in the file (4), then the tail (5); a
/// kill at kMidWrite leaves the run new and the tail old.
std::vector<TFilePiece> SpanAndTail(const QByteArray& span, const QByteArray& tail) {
  return {{0, 1000, nullptr},
          {0, span.size(), span.constData()},
          {1000 + span.size(), 14000 - span.size(), nullptr},
          {0, tail.size(), tail.constData()}};
}
constexpr int kMidWrite = 5;
/// Only the run of SpanAndTail.
std::vector<TFilePiece> SpanOnly(const QByteArray& span) {
  return {{0, 1000, nullptr}, {0, span.size(), span.constData()}, {1000 + span.size(), 19000 - span.size(), nullptr}};
}

bool Killed(const QString& out) { return out.startsWith(QStringLiteral("killed")); }

/// Makes the file at fn hold content, as the user's program would.
QString WriteContent(const QString& fn, const std::vector<TFilePiece>& content) {
  const int t = OpenRegularFile(QFile::encodeName(fn).constData(), O_RDWR);
  std::string error;
  if (ReplaceInPlace(QFile::encodeName(fn).toStdString(), t, content, &error) != 0)
    return QStringLiteral("error: ") + QString::fromStdString(error);
  ::close(t);
  return QString();
}

bool HasUserXattrs(const QString& fn) {
  return ::setxattr(QFile::encodeName(fn).constData(), "user.probe", "1", 1, 0) == 0 &&
         ::removexattr(QFile::encodeName(fn).constData(), "user.probe") == 0;
}

// ---- Users ----

struct TUser {
  uid_t Uid;
  gid_t Gid;
  std::vector<gid_t> Groups;
};
const TUser kOwnerUser{kOwner, kOwnGroup, {kOwnGroup, kGroup}};
const TUser kMemberUser{kMember, kGroup, {kGroup}};
const TUser kStrangerUser{kStranger, kOwnGroup + 1, {kOwnGroup + 1}};

int GLogFd = -1;
void LogToPipe(const char* line) {
  const std::string text = std::string("log: ") + line + "\n";
  (void)!::write(GLogFd, text.data(), text.size());
}

/// Runs body in a child as user, its undo folder under state; what the
/// child wrote (and the undo records' log lines, "log: ..."), or why it
/// could not run.
QString AsUser(const TUser& user, const QString& state, const std::function<void(int fd)>& body) {
  const auto [status, out] = RunForked([&](int fd) {
    if (::setgroups(user.Groups.size(), user.Groups.data()) != 0 || ::setgid(user.Gid) != 0 ||
        ::setuid(user.Uid) != 0) {
      WriteLine(fd, QStringLiteral("cannot change user"));
      return;
    }
    ::setenv("XDG_STATE_HOME", Native(state).constData(), 1);
    GLogFd = fd;
    SetUndoLogHook(&LogToPipe);
    body(fd);
  });
  if (!WIFEXITED(status)) return QStringLiteral("status %1").arg(status);
  if (WEXITSTATUS(status) == kKilledExit) return QStringLiteral("killed") + QString::fromUtf8(out);
  return QString::fromUtf8(out);
}

/// The lines of out that are not the log's.
QString WithoutLog(const QString& out) {
  QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  lines.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("log: ")); });
  return lines.join(QLatin1Char('\n'));
}

/// The user's write of content to fn: empty, or its error.
QString WriteAs(const TUser& user, const QString& state, const QString& fn, const std::vector<TFilePiece>& content) {
  return WithoutLog(AsUser(user, state, [&](int fd) { WriteLine(fd, WriteContent(fn, content)); }));
}

/// What the next program of the user does first with the file.
QString OpenAs(const TUser& user, const QString& state, const QString& fn) {
  return AsUser(user, state, [&](int) {
    const int fd = OpenRegularFile(Native(fn).constData(), O_RDONLY);
    if (fd >= 0) ::close(fd);
  });
}

/// The next program's open of fn, as this user: the log's lines.
QString OpenInChild(const QString& fn) {
  return QString::fromUtf8(RunForked([&](int fd) {
                             GLogFd = fd;
                             SetUndoLogHook(&LogToPipe);
                             const int t = OpenRegularFile(Native(fn).constData(), O_RDONLY);
                             if (t >= 0) ::close(t);
                           }).second);
}

/// A shared folder with a track: the folder (its owner root, group and mode
/// given), a state folder of each user, and the track of kOwner.
struct TShared {
  TTestDir Root;
  QString Folder, Track, OwnerState, MemberState, StrangerState;

  TShared(mode_t folderMode, mode_t trackMode, const QByteArray& bytes) {
    ::chmod(Native(Root.Path()).constData(), 0755);
    Folder = Root.File(QStringLiteral("music"));
    QDir().mkdir(Folder);
    ::chown(Native(Folder).constData(), 0, kGroup);
    ::chmod(Native(Folder).constData(), folderMode);
    Track = Folder + QStringLiteral("/a.mp3");
    QFile f(Track);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    ::chown(Native(Track).constData(), kOwner, kGroup);
    ::chmod(Native(Track).constData(), trackMode);
    OwnerState = State("owner", kOwner);
    MemberState = State("member", kMember);
    StrangerState = State("stranger", kStranger);
  }
  QString State(const char* name, uid_t uid) const {
    const QString s = Root.File(QString::fromLatin1(name));
    QDir().mkdir(s);
    ::chown(Native(s).constData(), uid, 0);
    ::chmod(Native(s).constData(), 0700);
    return s;
  }
  QString UndoFolderOf(const QString& state) const { return state + QStringLiteral("/Norvane/undo"); }
  bool UndoFolderEmpty(const QString& state) const {
    return QDir(UndoFolderOf(state)).isEmpty(QDir::Files | QDir::Hidden | QDir::System);
  }
};

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "other users need root to set up"

// ---- A record written by hand, as the format documents it ----

uint64_t Fnv(uint64_t h, const QByteArray& b) {
  for (const char c : b) h = (h ^ uint8_t(c)) * 1099511628211ULL;
  return h;
}
constexpr uint64_t kFnvBasis = 14695981039346656037ULL;

void Put(QByteArray& b, int at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = char(v >> (8 * i));
}
uint64_t Get(const QByteArray& b, int at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}

/// A record whose write (no spans) changed file st from oldTail at tail on
/// to newBytes (the file's bytes as they are), in the documented layout;
/// magic as given.
QByteArray MakeRecord(const struct stat& st, const QByteArray& newBytes, int64_t tail, const QByteArray& oldTail,
                      uint32_t mode, const char* magic = "KVUNDO02") {
  QByteArray hashes;
  for (int64_t b = tail; b < newBytes.size();) {
    const int64_t e = std::min<int64_t>(newBytes.size(), (b / 4096 + 1) * 4096);
    QByteArray h(8, '\0');
    Put(h, 0, Fnv(kFnvBasis, newBytes.mid(int(b), int(e - b))), 8);
    hashes += h;
    b = e;
  }
  const QByteArray data = hashes + oldTail;
  QByteArray head(128, '\0');
  head.replace(0, 8, magic);
  Put(head, 8, uint64_t(st.st_dev), 8);
  Put(head, 16, uint64_t(st.st_ino), 8);
  Put(head, 24, mode, 4);
  Put(head, 32, uint64_t(tail + oldTail.size()), 8);
  Put(head, 40, uint64_t(newBytes.size()), 8);
  Put(head, 48, uint64_t(tail), 8);
  const int64_t first = tail, lo = std::max<int64_t>(0, first - 4096);
  Put(head, 56, Fnv(kFnvBasis, newBytes.mid(int(lo), int(first - lo))), 8);
  Put(head, 64, 0x1234, 8);
  Put(head, 72, 4096, 4);
  Put(head, 80, uint64_t(data.size()), 8);
  Put(head, 88, Fnv(kFnvBasis, data), 8);
  Put(head, 120, Fnv(kFnvBasis, head.left(120)), 8);
  return head + data;
}

/// Writes bytes at path as user (a new file of theirs, mode 0644).
QString PlantAs(const TUser& user, const QString& state, const QString& path, const QByteArray& bytes) {
  return AsUser(user, state, [&](int fd) {
    const int out = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0 || ::write(out, bytes.constData(), size_t(bytes.size())) != bytes.size())
      WriteLine(fd, QStringLiteral("cannot plant: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (out >= 0) ::close(out);
  });
}

// A record that would turn the owner's 100,000-byte track into a 28-byte
// script of mode 4777 is applied only when its owner could have written the
// track anyway: the owner's own is (which shows the record is well made);
// one made up by another user, or the owner's genuine record of an earlier
// killed write copied by another user and put back after the owner wrote
// the track again, changes neither the bytes nor the mode, stays, and is
// logged with its owner.
TEST(UndoRecordOwners, AnotherUsersRecordNeverChangesTheOwnersTrack) {
  SKIP_UNLESS_ROOT();
  const QByteArray script = "#!/bin/sh\nid > /tmp/owned1\n\n";
  ASSERT_EQ(script.size(), 28);
  for (const bool byOwner : {true, false}) {
    SCOPED_TRACE(byOwner ? "made up by the owner" : "made up by a stranger");
    // 25 blocks; the record claims a 26th block of new bytes not yet
    // written, so the file is a mix of its write's old and new bytes.
    TShared s(01777, 0644, Bytes(25 * 4096, 'a'));
    const QByteArray before = TTestDir::Read(s.Track);
    const QByteArray record = MakeRecord(StatOf(s.Track), before + Bytes(4096, 'z'), 0, script, 04777);
    const TUser& maker = byOwner ? kOwnerUser : kStrangerUser;
    ASSERT_EQ(PlantAs(maker, byOwner ? s.OwnerState : s.StrangerState, Beside(s.Track), record), QString());
    const QString log = OpenAs(kOwnerUser, s.OwnerState, s.Track);
    const struct stat st = StatOf(s.Track);
    if (byOwner) {
      EXPECT_EQ(TTestDir::Read(s.Track), script) << "the well-made record was not applied";
      EXPECT_EQ(st.st_mode & 07777, 0644u) << "the replay added mode bits";
      EXPECT_FALSE(Exists(Beside(s.Track)));
      EXPECT_TRUE(log.contains(QStringLiteral("Put back the old bytes"))) << log.toStdString();
    } else {
      EXPECT_EQ(TTestDir::Read(s.Track), before);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_TRUE(Exists(Beside(s.Track))) << "another user's record was removed";
      EXPECT_TRUE(log.contains(QStringLiteral("Ignored the undo record")) &&
                  log.contains(QStringLiteral("uid %1").arg(kStranger)))
          << log.toStdString();
    }
  }

  // The owner's genuine record of a killed write, copied and put back.
  TShared s(01777, 0644, Bytes(20000, 'a'));
  const QByteArray span = Bytes(5000, 's'), tail = Bytes(9000, 'n');
  EXPECT_TRUE(Killed(AsUser(kOwnerUser, s.OwnerState, [&](int) {
    (void)WriteKilledAt(s.Track, SpanAndTail(span, tail), "write", kMidWrite);
  })));
  ASSERT_TRUE(Exists(Beside(s.Track)));
  const QString copy = s.StrangerState + QStringLiteral("/copy");
  EXPECT_EQ(AsUser(kStrangerUser, s.StrangerState,
                   [&](int fd) {
                     if (!QFile::copy(Beside(s.Track), copy)) WriteLine(fd, QStringLiteral("cannot copy"));
                   }),
            QString());
  EXPECT_TRUE(OpenAs(kOwnerUser, s.OwnerState, s.Track).contains(QStringLiteral("Put back")));
  const QByteArray original = TTestDir::Read(s.Track);
  EXPECT_EQ(original, Bytes(20000, 'a'));
  // The owner's later write of the run alone, which leaves the file a mix
  // of the copied record's old and new bytes: the copy would undo it.
  EXPECT_EQ(WriteAs(kOwnerUser, s.OwnerState, s.Track, SpanOnly(span)), QString());
  const QByteArray later = TTestDir::Read(s.Track);
  EXPECT_EQ(AsUser(kStrangerUser, s.StrangerState,
                   [&](int fd) {
                     if (!QFile::copy(copy, Beside(s.Track))) WriteLine(fd, QStringLiteral("cannot put back"));
                   }),
            QString());
  const QString log = OpenAs(kOwnerUser, s.OwnerState, s.Track);
  EXPECT_EQ(TTestDir::Read(s.Track), later);
  EXPECT_EQ(StatOf(s.Track).st_mode & 07777, 0644u);
  EXPECT_TRUE(log.contains(QStringLiteral("Ignored"))) << log.toStdString();
}

// A group member's write killed part-way in a sticky group folder: the
// owner's next open puts the old bytes back but may not remove the record.
// The owner's later writes go through (their record goes elsewhere), and
// the record, already put back, is never applied over them.
TEST(UndoRecordOwners, AKilledMembersRecordInAStickyFolderLeavesTheOwnersWritesWorking) {
  SKIP_UNLESS_ROOT();
  TShared s(01775, 0664, Bytes(20000, 'a'));
  const QByteArray before = TTestDir::Read(s.Track);
  const QByteArray span = Bytes(5000, 's'), tail = Bytes(9000, 't');
  EXPECT_TRUE(Killed(AsUser(kMemberUser, s.MemberState, [&](int) {
    ::umask(077);
    (void)WriteKilledAt(s.Track, SpanAndTail(span, tail), "write", kMidWrite);
  })));
  ASSERT_TRUE(Exists(Beside(s.Track)));
  ASSERT_NE(TTestDir::Read(s.Track), before) << "the kill came before the track changed";
  const QString log = OpenAs(kOwnerUser, s.OwnerState, s.Track);
  EXPECT_EQ(TTestDir::Read(s.Track), before);
  EXPECT_TRUE(log.contains(QStringLiteral("Put back the old bytes")) && log.contains(QStringLiteral("uid %1").arg(kMember)))
      << log.toStdString();
  EXPECT_TRUE(Exists(Beside(s.Track))) << "the sticky folder let the owner remove it";

  // The owner then writes the run the member meant to write: the file is a
  // mix of the member's write's old and new bytes, which the record, were it
  // applied again, would undo. Then a change of its length over pages.
  const QByteArray mine = Bytes(9000, 'o');
  QByteArray expected = before;
  expected.replace(1000, span.size(), span);
  EXPECT_EQ(WriteAs(kOwnerUser, s.OwnerState, s.Track, SpanOnly(span)), QString());
  EXPECT_EQ(TTestDir::Read(s.Track), expected);
  const QString out = AsUser(kOwnerUser, s.OwnerState, [&](int fd) {
    const int t = OpenRegularFile(Native(s.Track).constData(), O_RDWR);
    std::string error;
    if (WriteInPlace(t, 12000, mine.constData(), mine.size(), Native(s.Track).toStdString(), &error) != 0)
      WriteLine(fd, QString::fromStdString(error));
    ::close(t);
  });
  EXPECT_EQ(out, QString());
  expected.replace(12000, mine.size(), mine);
  EXPECT_EQ(TTestDir::Read(s.Track), expected);
  EXPECT_TRUE(s.UndoFolderEmpty(s.OwnerState));
  if (!HasUserXattrs(s.Track)) GTEST_SKIP() << "no user attributes to mark a record put back";
  (void)OpenAs(kOwnerUser, s.OwnerState, s.Track);
  (void)OpenAs(kMemberUser, s.MemberState, s.Track);
  EXPECT_EQ(TTestDir::Read(s.Track), expected) << "the record was applied again";
}

// After a kill once the record is synced, another program that knows
// nothing of records rewrites the track (same inode, same first bytes):
// the next open keeps that program's bytes and drops the record.
TEST(UndoRecordReplay, AFileRewrittenByAnotherProgramKeepsItsBytes) {
  // The tail from 1,000,000 on grows by 50 bytes, in two writes: to the
  // 1 MiB mark, then on.
  const QByteArray old = Bytes(1100000, 'a'), tail = Bytes(100050, 'n');
  struct TCase {
    const char* Name;
    int KillAtWrite;  // 3: before the file changed; 4: its first part written
    std::function<QByteArray(const QByteArray&)> Rewrite;
  };
  const TCase cases[] = {
      {"a new tail within the record's sizes", 3, [](const QByteArray& b) { return b.left(1000000) + Bytes(100030, 'x'); }},
      {"one block changed, the size kept", 4,
       [](const QByteArray& b) { return QByteArray(b).replace(1060000, 100, Bytes(100, 'y')); }},
      {"rewritten at the old size", 4, [](const QByteArray& b) { return b.left(1000000) + Bytes(100000, 'z'); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDir dir;
    const QString fn = dir.Write(QStringLiteral("a.wav"), old);
    const auto [status, out] = RunForked([&](int) {
      (void)WriteKilledAt(fn, WithTail(1000000, tail), "write", c.KillAtWrite);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilledExit);
    ASSERT_TRUE(Exists(Beside(fn)));
    const QByteArray other = c.Rewrite(TTestDir::Read(fn));
    {
      // As cp does it: the same inode, cut and written again.
      QFile f(fn);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
      f.write(other);
    }
    const QString lines = OpenInChild(fn);
    EXPECT_EQ(TTestDir::Read(fn), other);
    EXPECT_FALSE(Exists(Beside(fn)));
    EXPECT_TRUE(lines.contains(QStringLiteral("Dropped the undo record"))) << lines.toStdString();
  }
}

// A kill at every step of writes that keep the length, that grow and that
// shrink the file, with runs apart from the tail: after the next open the
// file is old or new, whole, and no record stays.
TEST(UndoRecordReplay, AKillAtAnyStepLeavesOldOrNew) {
  const QByteArray old = Bytes(3 * 1024 * 1024 + 777, 'a');
  const QByteArray a = Bytes(9000, 'p'), b = Bytes(100, 'q'), grown = Bytes(1500000, 'r');
  struct TCase {
    const char* Name;
    std::vector<TFilePiece> Content;
    bool ViaWriteInPlace;
  };
  const int64_t size = old.size();
  const TCase cases[] = {
      {"a change of its length over three pages", {}, true},
      {"two runs and a grown tail",
       {{0, 4000, nullptr}, {0, a.size(), a.constData()}, {13000, 2000000 - 13000, nullptr},
        {0, b.size(), b.constData()}, {2000100, 100000, nullptr}, {0, grown.size(), grown.constData()}},
       false},
      {"a tail cut short", {{0, size - 5000, nullptr}, {0, b.size(), b.constData()}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDir ref;
    const QString refFile = ref.Write(QStringLiteral("a.flac"), old);
    const auto write = [&](const QString& fn) {
      const int fd = OpenRegularFile(Native(fn).constData(), O_RDWR);
      std::string error;
      const int e = c.ViaWriteInPlace ? WriteInPlace(fd, 1000, a.constData(), a.size(), Native(fn).toStdString(), &error)
                                      : ReplaceInPlace(Native(fn).toStdString(), fd, c.Content, &error);
      ::close(fd);
      return e;
    };
    ASSERT_EQ(write(refFile), 0);
    const QByteArray now = TTestDir::Read(refFile);
    ASSERT_NE(now, old);
    bool finished = false;
    for (int n = 1; n < 100 && !finished; ++n) {
      TTestDir dir;
      const QString fn = dir.Write(QStringLiteral("a.flac"), old);
      const auto [status, out] = RunForked([&](int) {
        static int seen, killAt;
        seen = 0;
        killAt = n;
        SetFileStepHook([](const char*) {
          if (++seen == killAt) ::_exit(kKilledExit);
          return 0;
        });
        ::_exit(write(fn) == 0 ? 0 : 1);
      });
      ASSERT_TRUE(WIFEXITED(status));
      finished = WEXITSTATUS(status) == 0;
      const int fd = OpenRegularFile(Native(fn).constData(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ::close(fd);
      const QByteArray after = TTestDir::Read(fn);
      EXPECT_TRUE(after == old || after == now) << "killed at step " << n;
      if (finished) {
        EXPECT_EQ(after, now);
      }
      EXPECT_FALSE(Exists(Beside(fn))) << "killed at step " << n;
    }
    EXPECT_TRUE(finished);
  }
}

// ---- Where the record goes, and who may read it ----

// Nothing anyone leaves at the record's name stops the owner's writes: a
// FIFO, a folder, a link, another user's file. The write goes to the
// owner's undo folder, which a kill leaves for the next open; where that
// folder is not the owner's own either, the write is refused and says what
// stands at the name.
TEST(UndoRecordNames, WhateverStandsAtTheRecordsNameTheOwnersWritesGoThrough) {
  SKIP_UNLESS_ROOT();
  struct TJunk {
    const char* Name;
    const char* Words;
    std::function<bool(const QString& at)> Make;
  };
  const TJunk junk[] = {
      {"a FIFO", "is a FIFO, not an undo record", [](const QString& at) { return ::mkfifo(Native(at).constData(), 0666) == 0; }},
      {"a folder", "is a folder, not an undo record", [](const QString& at) { return QDir().mkdir(at); }},
      {"a link", "is a symbolic link, not an undo record",
       [](const QString& at) { return ::symlink("/dev/null", Native(at).constData()) == 0; }},
      {"another user's file", "undo record", [](const QString& at) { return QFile(at).open(QIODevice::WriteOnly); }},
  };
  for (const TJunk& j : junk) {
    SCOPED_TRACE(j.Name);
    TShared s(01777, 0644, Bytes(20000, 'a'));
    const QString at = Beside(s.Track);
    ASSERT_TRUE(j.Make(at));
    ::lchown(Native(at).constData(), kStranger, kOwnGroup + 1);
    const QByteArray tail = Bytes(7000, 'n');
    EXPECT_EQ(WriteAs(kOwnerUser, s.OwnerState, s.Track, WithTail(15000, tail)), QString());
    EXPECT_EQ(TTestDir::Read(s.Track), Bytes(20000, 'a').left(15000) + tail);
    EXPECT_TRUE(Exists(at));
    EXPECT_TRUE(s.UndoFolderEmpty(s.OwnerState));

    // Killed there, the next open (a new program) finds the record in the undo folder.
    const QByteArray done = TTestDir::Read(s.Track);
    EXPECT_TRUE(Killed(AsUser(kOwnerUser, s.OwnerState, [&](int) {
      (void)WriteKilledAt(s.Track, SpanAndTail(Bytes(5000, 's'), Bytes(9000, 'k')), "write", kMidWrite);
    })));
    EXPECT_FALSE(s.UndoFolderEmpty(s.OwnerState));
    ASSERT_NE(TTestDir::Read(s.Track), done);
    (void)OpenAs(kOwnerUser, s.OwnerState, s.Track);
    EXPECT_EQ(TTestDir::Read(s.Track), done);
    EXPECT_TRUE(s.UndoFolderEmpty(s.OwnerState));

    // An undo folder others may write is no place for it.
    ::chmod(Native(s.OwnerState).constData(), 0777);
    ::chmod(Native(s.UndoFolderOf(s.OwnerState)).constData(), 0777);
    const QString refused = WriteAs(kOwnerUser, s.OwnerState, s.Track, WithTail(15000, tail));
    EXPECT_TRUE(refused.contains(QString::fromLatin1(j.Words)) && refused.contains(QStringLiteral("not the user's own")))
        << refused.toStdString();
    EXPECT_TRUE(s.UndoFolderEmpty(s.OwnerState));
  }
}

// The undo folder holds records only while it is the user's own and nobody
// else may write it: a record there is not applied while others may write
// the folder.
TEST(UndoRecordNames, ARecordInAnUndoFolderOthersMayWriteIsNotApplied) {
  SKIP_UNLESS_ROOT();
  TShared s(0755, 0644, Bytes(20000, 'a'));
  // Two names: the record goes to the undo folder.
  ASSERT_EQ(::link(Native(s.Track).constData(), Native(s.Folder + QStringLiteral("/b.mp3")).constData()), 0);
  const QByteArray before = TTestDir::Read(s.Track);
  EXPECT_TRUE(Killed(AsUser(kOwnerUser, s.OwnerState, [&](int) {
    (void)WriteKilledAt(s.Track, SpanAndTail(Bytes(5000, 's'), Bytes(9000, 'k')), "write", kMidWrite);
  })));
  ASSERT_FALSE(s.UndoFolderEmpty(s.OwnerState));
  const QByteArray torn = TTestDir::Read(s.Track);
  ASSERT_NE(torn, before);
  for (const mode_t mode : {0777, 0700}) {
    SCOPED_TRACE(mode == 0777 ? "writable by all" : "the owner's own");
    ::chmod(Native(s.UndoFolderOf(s.OwnerState)).constData(), mode);
    (void)OpenAs(kOwnerUser, s.OwnerState, s.Folder + QStringLiteral("/b.mp3"));
    EXPECT_EQ(TTestDir::Read(s.Track), mode == 0777 ? torn : before);
  }
}

// A record holds the old bytes: readable by the track's readers alone,
// whatever the writer's own group and umask.
TEST(UndoRecordNames, ARecordIsNeverReadableByMoreUsersThanTheTrack) {
  SKIP_UNLESS_ROOT();
  for (const mode_t trackMode : {0640, 0600, 0644, 0604, 0664}) {
    SCOPED_TRACE(trackMode);
    TShared s(0775, trackMode, Bytes(20000, 'a'));
    ::chown(Native(s.Track).constData(), kOwner, kGroup);
    EXPECT_TRUE(Killed(AsUser(kOwnerUser, s.OwnerState, [&](int) {
      ::umask(0);
      (void)WriteKilledAt(s.Track, SpanAndTail(Bytes(5000, 's'), Bytes(9000, 'k')), "write", kMidWrite);
    })));
    const struct stat rs = StatOf(Beside(s.Track));
    ASSERT_TRUE(S_ISREG(rs.st_mode));
    EXPECT_EQ(rs.st_mode & 0077 & ~(trackMode & 0077), 0u) << std::oct << (rs.st_mode & 07777);
    if (rs.st_mode & 0070) {
      EXPECT_EQ(rs.st_gid, kGroup) << "group bits of another group";
    }
    // Whoever may read the track may read the record, to put it right.
    EXPECT_EQ(rs.st_mode & 0044, trackMode & 0044);
  }
}

// ---- The record on disk ----

// The fields lie where the format says, in little-endian order; a record
// of the older format is left alone and logged, and a crafted record whose
// sizes would overflow is dropped without touching the file.
TEST(UndoRecordFormat, FieldsLieAtTheirDocumentedOffsets) {
  TTestDir dir;
  const QByteArray old = Bytes(10000, 'a'), tail = Bytes(6000, 'n');
  const QString fn = dir.Write(QStringLiteral("a.mp3"), old);
  const auto [status, out] = RunForked([&](int) { (void)WriteKilledAt(fn, WithTail(8000, tail), "write", 3); });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilledExit);
  const QByteArray r = TTestDir::Read(Beside(fn));
  const struct stat st = StatOf(fn);
  ASSERT_GE(r.size(), 128);
  EXPECT_EQ(r.left(8), "KVUNDO02");
  EXPECT_EQ(Get(r, 8, 8), uint64_t(st.st_dev));
  EXPECT_EQ(Get(r, 16, 8), uint64_t(st.st_ino));
  EXPECT_EQ(Get(r, 24, 4), uint64_t(st.st_mode & 07777));
  EXPECT_EQ(Get(r, 28, 4), 0u) << "spans";
  EXPECT_EQ(Get(r, 32, 8), 10000u);
  EXPECT_EQ(Get(r, 40, 8), 14000u);
  EXPECT_EQ(Get(r, 48, 8), 8000u);
  EXPECT_EQ(Get(r, 72, 4), 4096u);
  EXPECT_EQ(Get(r, 120, 8), Fnv(kFnvBasis, r.left(120)));
  EXPECT_EQ(Get(r, 88, 8), Fnv(kFnvBasis, r.mid(128)));
  EXPECT_EQ(uint64_t(r.size()), 128 + Get(r, 80, 8));
  // Hashes of the new blocks [8000, 8192), [8192, 12288), [12288, 14000), then the old tail.
  const QByteArray now = old.left(8000) + tail;
  EXPECT_EQ(Get(r, 128, 8), Fnv(kFnvBasis, now.mid(8000, 192)));
  EXPECT_EQ(Get(r, 144, 8), Fnv(kFnvBasis, now.mid(12288, 1712)));
  EXPECT_EQ(r.mid(152), old.mid(8000));
  // What a hand-made record of the same write says is what the writer wrote, id apart.
  QByteArray mine = MakeRecord(st, now, 8000, old.mid(8000), uint32_t(st.st_mode & 07777));
  EXPECT_EQ(mine.mid(128), r.mid(128));

  struct TCrafted {
    const char* Name;
    std::function<QByteArray()> Make;
    bool Stays;
  };
  const TCrafted crafted[] = {
      {"the older format", [&] { return MakeRecord(st, old, 8000, old.mid(8000), 0644, "KVUNDO01"); }, true},
      {"sizes that overflow",
       [&] {
         QByteArray b = MakeRecord(st, old, 8000, old.mid(8000), 0644);
         Put(b, 32, uint64_t(INT64_MAX), 8);
         Put(b, 48, uint64_t(INT64_MAX) - 10, 8);
         Put(b, 80, uint64_t(INT64_MAX) - 200, 8);
         Put(b, 120, Fnv(kFnvBasis, b.left(120)), 8);
         return b;
       },
       false},
  };
  for (const TCrafted& c : crafted) {
    SCOPED_TRACE(c.Name);
    TTestDir d;
    const QString f = d.Write(QStringLiteral("a.mp3"), old);
    QFile rec(Beside(f));
    ASSERT_TRUE(rec.open(QIODevice::WriteOnly));
    rec.write([&] {
      QByteArray b = c.Make();
      const struct stat fs = StatOf(f);
      Put(b, 8, uint64_t(fs.st_dev), 8);
      Put(b, 16, uint64_t(fs.st_ino), 8);
      Put(b, 120, Fnv(kFnvBasis, b.left(120)), 8);
      return b;
    }());
    rec.close();
    const QString lines = OpenInChild(f);
    EXPECT_EQ(TTestDir::Read(f), old);
    EXPECT_EQ(Exists(Beside(f)), c.Stays);
    if (c.Stays) {
      EXPECT_TRUE(lines.contains(QStringLiteral("older version"))) << lines.toStdString();
    }
  }
}

}  // namespace file_undo_test
