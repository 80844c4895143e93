#include "store/db_keyguard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

using namespace Qt::StringLiterals;

TEST(TrackKeyGuard, FindsNamesThatDifferOnlyInCase) {
  TTestDir dir;
  dir.Write(u"Clash.mp3"_s, "a");
  dir.Write(u"clash.mp3"_s, "b");
  dir.Write(u"alone.mp3"_s, "c");
  QDir(dir.Path()).mkpath(u"Music/in"_s);
  QDir(dir.Path()).mkpath(u"music"_s);
  dir.Write(u"Music/in/deep.mp3"_s, "d");
  QDir(dir.Path()).mkpath(u"plain"_s);
  dir.Write(u"plain/x.mp3"_s, "e");

  TTrackKeyGuard guard;
  struct Case {
    QString Name;
    bool Shared;
  };
  const Case cases[] = {
      {u"Clash.mp3"_s, true},           {u"clash.mp3"_s, true},
      {u"alone.mp3"_s, false},          {u"Music/in/deep.mp3"_s, true},  // a folder's name clashes
      {u"plain/x.mp3"_s, false},        {u"missing.mp3"_s, false},       // only existing files
      {u"plain/../Clash.mp3"_s, true},
  };
  for (const Case& c : cases) EXPECT_EQ(guard.Shared(dir.File(c.Name)), c.Shared) << c.Name.toStdString();
  EXPECT_FALSE(guard.Shared(QString()));
}

TEST(TrackKeyGuard, RelativeNamesAreCheckedFromTheCurrentFolder) {
  TTestDir dir;
  dir.Write(u"Rel.mp3"_s, "a");
  dir.Write(u"REL.mp3"_s, "b");
  dir.Write(u"one.mp3"_s, "c");
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.Path()));
  TTrackKeyGuard guard;
  EXPECT_TRUE(guard.Shared(u"Rel.mp3"_s));
  EXPECT_FALSE(guard.Shared(u"one.mp3"_s));
  QDir::setCurrent(before);
}

TEST(TrackKeyGuard, SeesAClashThatAppearsAfterTheFolderWasListed) {
  TTestDir dir;
  const QString fn = dir.Write(u"Song.mp3"_s, "a");
  TTrackKeyGuard guard;
  EXPECT_FALSE(guard.Shared(fn));
  // The listing is re-read on a new folder time; make sure the time moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dir.Write(u"song.mp3"_s, "b");
  EXPECT_TRUE(guard.Shared(fn));
}

// What a folder's path was found to hold is kept between files; a twin that
// appears higher up, or a twin that goes, is still seen at the next file
// (also for names beyond ASCII).
TEST(TrackKeyGuard, SeesAFolderClashAppearAndGoAboveAKnownFolder) {
  TTestDir dir;
  QDir(dir.Path()).mkpath(u"Müsic/Rock"_s);
  const QString a = dir.Write(u"Müsic/Rock/a.mp3"_s, "a");
  const QString b = dir.Write(u"Müsic/Rock/b.mp3"_s, "b");
  TTrackKeyGuard guard;
  EXPECT_FALSE(guard.Shared(a));
  EXPECT_FALSE(guard.Shared(b));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(QDir(dir.Path()).mkdir(u"MÜSIC"_s));
  EXPECT_TRUE(guard.Shared(a));
  EXPECT_TRUE(guard.Shared(b));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(QDir(dir.Path()).rmdir(u"MÜSIC"_s));
  EXPECT_FALSE(guard.Shared(b));
}

// The process's open descriptors, and the watches its inotify instances hold.
int OpenDescriptors() { return int(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size()); }

int Watches() {
  int watches = 0;
  for (const QString& fd : QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System)) {
    char target[64] = {};
    const QByteArray link = QFile::encodeName(u"/proc/self/fd/"_s + fd);
    if (::readlink(link.constData(), target, sizeof target - 1) <= 0 || std::strcmp(target, "anon_inode:inotify") != 0)
      continue;
    QFile info(u"/proc/self/fdinfo/"_s + fd);
    if (!info.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : info.readAll().split('\n')) watches += line.startsWith("inotify wd:");
  }
  return watches;
}

/// Whether folder lies on a file system whose changes the kernel reports.
bool Reported(const QString& folder) {
  struct statfs fs {};
  if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0) return false;
  for (const unsigned long type : {0xEF53ul, 0x58465342ul, 0x9123683Eul, 0x01021994ul, 0xF2F52010ul, 0x794C7630ul})
    if (static_cast<unsigned long>(fs.f_type) == type) return true;
  return false;
}

/// Runs a change in folder and then sets the folder's time: with watches,
/// back to what it was, so only the kernel's report can tell; without, to a
/// time not seen before, as a clock that moved on would.
class TrackKeyGuardWatch : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (GetParam() && !Reported(dir.Path())) GTEST_SKIP() << "the test folder's file system reports no changes";
  }
  template <typename F>
  void Change(const QString& folder, F change) {
    const QByteArray path = QFile::encodeName(dir.File(folder));
    struct stat st;
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    change();
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (!GetParam()) times[1] = {1000000000 + ++FMoves, 0};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
  }

  TTestDir dir;
  int FMoves = 0;
};

// A twin in the file's folder, one level up and two levels up, appearing
// and going; and a folder on the path put elsewhere with another moved into
// its place, which only the folder above it hears of.
TEST_P(TrackKeyGuardWatch, SeesTwinsAppearAndGoAtTheNextFile) {
  QDir root(dir.Path());
  root.mkpath(u"Top/Mid/Low"_s);
  const QString fn = dir.Write(u"Top/Mid/Low/song.mp3"_s, "a");
  root.mkpath(u"Other/Mid/Low"_s);
  dir.Write(u"Other/Mid/Low/song.mp3"_s, "b");
  dir.Write(u"Other/Mid/Low/Song.mp3"_s, "c");
  TTrackKeyGuard guard;
  guard.WatchFolders(GetParam());
  ASSERT_FALSE(guard.Shared(fn));
  if (GetParam())
    ASSERT_GE(Watches(), 4) << "the folders on the path are watched (the test folder needs a local file system)";
  else
    ASSERT_EQ(Watches(), 0);

  struct Step {
    QString Folder;  // the one that changes
    bool Make;       // a twin appears, or goes
    QString Twin;
  };
  const Step steps[] = {
      {u"Top/Mid/Low"_s, true, u"SONG.mp3"_s}, {u"Top/Mid/Low"_s, false, u"SONG.mp3"_s},
      {u"Top/Mid"_s, true, u"low"_s},          {u"Top/Mid"_s, false, u"low"_s},
      {u"."_s, true, u"TOP"_s},                {u"."_s, false, u"TOP"_s},
  };
  for (const Step& s : steps) {
    const QString twin = dir.File(s.Folder + u'/' + s.Twin);
    Change(s.Folder, [&] {
      const bool isFile = s.Twin.endsWith(u".mp3"_s);
      if (s.Make && isFile) dir.Write(s.Folder + u'/' + s.Twin, "t");
      const bool done = isFile ? s.Make || QFile::remove(twin) : s.Make ? QDir().mkdir(twin) : QDir().rmdir(twin);
      ASSERT_TRUE(done);
    });
    EXPECT_EQ(guard.Shared(fn), s.Make) << (s.Folder + u'/' + s.Twin).toStdString();
  }

  Change(u"."_s, [&] {
    ASSERT_TRUE(root.rename(u"Top"_s, u"Gone"_s));
    ASSERT_TRUE(root.rename(u"Other"_s, u"Top"_s));
  });
  EXPECT_TRUE(guard.Shared(fn));
}

// A neighbour's folder asked after, and a folder reached through a symbolic
// link whose target is replaced off the path (nothing on the path hears).
TEST_P(TrackKeyGuardWatch, SeesTwinsForNeighboursAndThroughALink) {
  QDir root(dir.Path());
  root.mkpath(u"Lib/One"_s);
  root.mkpath(u"Lib/Two"_s);
  root.mkpath(u"Far/Base/Real"_s);
  const QString one = dir.Write(u"Lib/One/a.mp3"_s, "a");
  const QString two = dir.Write(u"Lib/Two/b.mp3"_s, "b");
  dir.Write(u"Far/Base/Real/c.mp3"_s, "c");
  ASSERT_TRUE(QFile::link(dir.File(u"Far/Base/Real"_s), dir.File(u"Lib/Link"_s)));
  const QString linked = dir.File(u"Lib/Link/c.mp3"_s);
  TTrackKeyGuard guard;
  guard.WatchFolders(GetParam());
  for (const QString& fn : {one, two, linked}) ASSERT_FALSE(guard.Shared(fn));

  Change(u"."_s, [&] { ASSERT_TRUE(root.mkdir(u"lib"_s)); });
  EXPECT_TRUE(guard.Shared(two));
  EXPECT_TRUE(guard.Shared(one));
  Change(u"."_s, [&] { ASSERT_TRUE(root.rmdir(u"lib"_s)); });
  EXPECT_FALSE(guard.Shared(two));

  Change(u"Far"_s, [&] {
    ASSERT_TRUE(root.rename(u"Far/Base"_s, u"Far/Old"_s));
    ASSERT_TRUE(root.mkpath(u"Far/Base/Real"_s));
  });
  dir.Write(u"Far/Base/Real/c.mp3"_s, "c");
  dir.Write(u"Far/Base/Real/C.mp3"_s, "c");
  EXPECT_TRUE(guard.Shared(linked));
}

INSTANTIATE_TEST_SUITE_P(Reports, TrackKeyGuardWatch, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Watched" : "ByFolderTimes";
                         });

// More folders than the cache keeps: the dropped chains' watches go with
// them, no descriptor stays open, and twins are still seen in a folder
// dropped from the cache and in one still in it.
TEST(TrackKeyGuard, ManyFoldersNeitherLeakNorMissATwin) {
  TTestDir dir;
  constexpr int kFolders = 600;
  QStringList files;
  for (int i = 0; i < kFolders; ++i) {
    QDir(dir.Path()).mkdir(u"f%1"_s.arg(i));
    files.append(dir.Write(u"f%1/t.mp3"_s.arg(i), "a"));
  }
  const int before = OpenDescriptors();
  {
    TTrackKeyGuard guard;
    for (const QString& fn : files) ASSERT_FALSE(guard.Shared(fn));
    if (Reported(dir.Path())) {
      EXPECT_EQ(OpenDescriptors(), before + 2);  // the instance and the mount table
      EXPECT_GT(Watches(), 0);
      EXPECT_LT(Watches(), kFolders);
    }
    dir.Write(u"f0/T.mp3"_s, "b");
    dir.Write(u"f%1/T.mp3"_s.arg(kFolders - 1), "b");
    EXPECT_TRUE(guard.Shared(files.front()));
    EXPECT_TRUE(guard.Shared(files.back()));
    EXPECT_FALSE(guard.Shared(files[kFolders / 2]));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
