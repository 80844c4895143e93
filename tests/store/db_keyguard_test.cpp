#include "store/db_keyguard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <thread>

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

}  // namespace
