/*
 * Tests for adding tracks to a library and for finding them: the extension rule with its audio and
 * video choices, the folder-path text helpers, `AddTrackFile` against a SQLite library, the folder
 * scan, and loading import files. The `AddTrack` fixture builds on `TagEditFixture`: each test
 * gets a new library called "Main" and reads its members back through `LibrarySelect`.
 * `FolderTree` puts a real tree on disk with links and a file name that is not UTF-8, and both
 * `ScanFolderTree` and the `TSearchDirThrd` thread walk it. The memory test forks a child per load
 * and compares the peak resident sizes.
 */
#include "cb_addtracks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "foundation/hx_datetime.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_utils.h"
#include "legacy_database.h"
#include "platform/sql_connection.h"
#include "support/io_counter.h"
#include "tagedit_fixture.h"
#include "thrd_addfolder.h"

namespace {

using namespace Qt::StringLiterals;

TEST(AddAllowed, FollowsTheAudioAndVideoChoices) {
  struct TCase {
    const char* Name;
    bool Audio, Video;
    bool Expected;
  };
  // mp4 is in both lists and counts as video; cmd is playable; txt never is.
  const TCase cases[] = {
      {"a.mp3", true, false, true},   {"a.MP3", true, false, true},   {"a.mp4", true, false, false},
      {"a.mkv", true, false, false},  {"a.cmd", true, false, true},   {"a.txt", true, true, false},
      {"a.mp3", true, true, true},    {"a.mkv", true, true, true},    {"a.mp4", true, true, true},
      {"a.mp3", false, true, false},  {"a.mkv", false, true, true},   {"a.cmd", false, true, false},
      {"a.mp3", false, false, false}, {"a.mkv", false, false, false}, {"a.cmd", false, false, false},
      {"mp3", true, true, false},
  };
  // Each case's two choices become the rules pair {audio, video}, and the streamed text names the
  // case that failed. The last case shows that a bare "mp3" with no dot and no name is refused
  // even with both choices on.
  for (const TCase& c : cases)
    EXPECT_EQ(AddAllowed(QString::fromLatin1(c.Name), {c.Audio, c.Video}), c.Expected)
        << c.Name << " audio=" << c.Audio << " video=" << c.Video;
}

// From these results, `StripFolderWildcard` drops a trailing "*" but keeps the slash before it.
// `LastDirOf` keeps everything up to and including the last slash, so a path that ends in a slash
// comes back whole and a name with no slash gives an empty string.
TEST(AddFolderText, WildcardAndLastDir) {
  EXPECT_EQ(StripFolderWildcard(u"/music/rock/*"_s), u"/music/rock/"_s);
  EXPECT_EQ(StripFolderWildcard(u"/music/rock"_s), u"/music/rock"_s);
  EXPECT_EQ(LastDirOf(u"/music/rock"_s), u"/music/"_s);
  EXPECT_EQ(LastDirOf(u"/music/rock/"_s), u"/music/rock/"_s);
  EXPECT_EQ(LastDirOf(u"rock"_s), QString());
}

// Built once under version "1" and then shared: a 0.3 s 440 Hz WAV, and a FLAC of it whose BPM tag
// is written with a comma, "127,6". The add test expects "128" from it, so the comma is read as a
// decimal point and 127.6 is rounded.
QString AddFixtureDir() {
  return SharedFixtureDir(u"addtracks"_s, u"1"_s, [](const QString& dir) {
    const QString wav = dir + u"/base.wav"_s;
    WriteWavFile(wav, TTestAudio().Tone(0.3, 440));
    ConvertWithFfmpeg(wav, dir + u"/bpm.flac"_s, {u"-c:a"_s, u"flac"_s, u"-metadata"_s, u"BPM=127,6"_s});
  });
}

// `FLib` stays -1 until `SetUp` has made the library, and every add in these tests targets that
// id.
class AddTrack : public TagEditFixture {
protected:
  void SetUp() override {
    TagEditFixture::SetUp();
    ASSERT_TRUE(Db().LibraryCreate(u"Main"_s, FLib));
  }
  // Loads the atomic `dmSQLite` pointer on each call, so it always reaches whichever database is
  // current at that moment.
  static TdmSQLite& Db() { return *dmSQLite.load(); }
  // Members keeps `LibrarySelect`'s order and any repeats, which the duplicate test relies on.
  // `MemberSet` drops both, for tests where order does not matter.
  QStringList Members() {
    QVector<TLibraryTrack> tracks;
    EXPECT_TRUE(Db().LibrarySelect(FLib, tracks));
    QStringList names;
    for (const TLibraryTrack& t : tracks) names << t.FN;
    return names;
  }
  QSet<QString> MemberSet() {
    const QStringList names = Members();
    return QSet<QString>(names.begin(), names.end());
  }
  // The copy is set to owner read and write, whatever permissions the shared file has.
  QString BpmTrack(const QString& name) {
    const QString fn = FDir.File(name);
    EXPECT_TRUE(QFile::copy(AddFixtureDir() + u"/bpm.flac"_s, fn));
    QFile(fn).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return fn;
  }
  int FLib = -1;
};

// Three starting states: plain has no BPM tag, bpm carries 127,6, and kept already has a date and
// a BPM stored with `kWriteInfoOnly` before the add runs.
TEST_F(AddTrack, FillsDateAddedAndBpmAndCachesTheLength) {
  const QString plain = Track(u"mp3"_s, u"plain"_s);
  const QString bpm = BpmTrack(u"bpm.flac"_s);
  // Stored values are kept: only empty ones are filled in.
  const QString kept = BpmTrack(u"kept.flac"_s);
  TPlaylistEntry stored;
  stored.ExtW().DateAdded = u"2001-02-03 04:05:06"_s;
  stored.ExtW().BPM = u"99"_s;
  ASSERT_TRUE(WriteTrackInfo(kept, stored, kWriteInfoOnly).testFlag(trAdd));

  const TDateTime before = NowDateTime();
  for (const QString& fn : {plain, bpm, kept}) {
    const TAddTrackResult r = AddTrackFile(fn, -1, FLib, {});
    EXPECT_TRUE(r.Added) << fn.toStdString() << ": " << r.Reason.toStdString();
  }
  EXPECT_EQ(MemberSet(), (QSet<QString>{plain, bpm, kept}));

  TDateTime added = 0;
  ASSERT_TRUE(TryParseStoredDateTime(DbCopy(plain).Ext().DateAdded, added)) << DbCopy(plain).Ext().DateAdded.toStdString();
  // 2.0 / 86400 is two seconds when a `TDateTime` counts days. It leaves room for a stored text
  // that keeps only whole seconds.
  EXPECT_GE(added, before - 2.0 / 86400);
  EXPECT_LE(added, NowDateTime() + 2.0 / 86400);
  EXPECT_TRUE(DbCopy(plain).Ext().BPM.isEmpty());  // no BPM tag
  EXPECT_EQ(DbCopy(bpm).Ext().BPM, u"128"_s);
  EXPECT_EQ(DbCopy(kept).Ext().DateAdded, u"2001-02-03 04:05:06"_s);
  EXPECT_EQ(DbCopy(kept).Ext().BPM, u"99"_s);

  // Each length went to the duration cache: 0.3 s tones.
  TPlaylistEntry cached;
  for (const QString& fn : {plain, bpm}) {
    // Looked up with id -1, by file name alone. The `crLength` flag shows a length was cached, and
    // 300 ± 60 ms matches the 0.3 s tones.
    ASSERT_TRUE(Db().CacheGet(fn, -1, cached).testFlag(crLength)) << fn.toStdString();
    EXPECT_NEAR(cached.Duration, 300, 60) << fn.toStdString();
  }
}

// Storage is switched to sidecar files after the fixture's own setup. The sidecar must not exist
// beforehand, so finding it afterwards proves the add wrote it, and reading it back must give the
// same date as the database.
TEST_F(AddTrack, WritesTheDateAddedWhereTheInformationLives) {
  // Information kept in sidecar files: the date goes there and to the database.
  TDatabaseParams p;
  p.Init();
  p.DBPath = FDir.File(u"tracks.db"_s);
  p.UsrDir = DataFolder();
  InitAdditionalInfoStorage(aiFile, p);
  const QString fn = Track(u"mp3"_s, u"sidecar"_s);
  const QString sidecar = TTagManager::GetSidecarFileName(fn);
  ASSERT_FALSE(QFileInfo::exists(sidecar));
  const TAddTrackResult r = AddTrackFile(fn, -1, FLib, {});
  ASSERT_TRUE(r.Added) << r.Reason.toStdString();
  EXPECT_TRUE(QFileInfo::exists(sidecar));
  const QString added = DbCopy(fn).Ext().DateAdded;
  EXPECT_FALSE(added.isEmpty());
  TPlaylistEntry fromFile;
  ASSERT_TRUE(ReadTrackInfo(fn, fromFile, kReadInfoOnly).testFlag(trAdd));
  EXPECT_EQ(fromFile.Ext().DateAdded, added);
  EXPECT_EQ(Members(), QStringList{fn});
}

// The second add passes the id the first one created; it still reports Added, and the library
// lists the file only once.
TEST_F(AddTrack, ADuplicateCountsAsAddedAndAppearsOnce) {
  const QString fn = Track(u"mp3"_s, u"twice"_s, u"Twice"_s);
  EXPECT_TRUE(AddTrackFile(fn, -1, FLib, {}).Added);
  const int64_t id = Db().GetTrackId(fn, false);
  EXPECT_TRUE(AddTrackFile(fn, id, FLib, {}).Added);
  EXPECT_EQ(Members(), QStringList{fn});
}

TEST_F(AddTrack, ALargeFileWithoutFramesIsRefusedAfterABoundedRead) {
  // 512 MB of zeros: the tag read and the length probe once read it whole
  // four times and held twice its size.
  const QString fn = FDir.File(u"zeros.mp3"_s);
  // 512LL << 20 is 512 MiB. A sparse file reads back as zeros without taking that much disk.
  ASSERT_TRUE(MakeSparseFile(fn, 512LL << 20));
  const long long before = ProcessBytesRead();
  // A negative count means the kernel gives no read counter, so the bound cannot be checked.
  if (before < 0) GTEST_SKIP() << "the kernel does not count the bytes read";
  const TAddTrackResult r = AddTrackFile(fn, -1, FLib, {});
  // 128LL << 20 bytes is a quarter of the file, far below even one whole read.
  EXPECT_LT(ProcessBytesRead() - before, 128LL << 20);
  EXPECT_FALSE(r.Added);
  EXPECT_EQ(r.Reason, u"no audio could be read from the file"_s);
  EXPECT_TRUE(Members().isEmpty());
}

// Gone and notes.txt are never created, folder is a directory, and pipe is a FIFO that would block
// a plain open. Broken is 20000 bytes with no audio frames, and video is an mkv.
TEST_F(AddTrack, RefusesBadFilesAndLeavesNoRows) {
  const QString gone = FDir.File(u"gone.mp3"_s);
  const QString broken = FDir.Write(u"broken.mp3"_s, QByteArray(20000, '\x5a'));
  const QString folder = FDir.File(u"folder.mp3"_s);
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString fifo = FDir.File(u"pipe.mp3"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString unreadable = Track(u"mp3"_s, u"locked"_s);
  QFile(unreadable).setPermissions({});
  const QString good = Track(u"mp3"_s, u"good"_s);
  const QString video = FDir.Write(u"clip.mkv"_s, "x");

  struct TCase {
    QString File;
    int Library;
    TAddTrackRules Rules;
    bool NoRow;  // no tracks row may be made for it
  };
  // Library -1 means no library, and rules {false, false} allows neither audio nor video. Broken
  // is the only case allowed to leave a tracks row, since only the check that counts rows is
  // skipped for it.
  const TCase cases[] = {
      {gone, FLib, {}, true},       {folder, FLib, {}, true},   {fifo, FLib, {}, true},
      {good, -1, {}, true},         {video, FLib, {}, true},    {good, FLib, {false, false}, true},
      {broken, FLib, {}, false},    {FDir.File(u"notes.txt"_s), FLib, {}, true},
  };
  const bool root = ::geteuid() == 0;  // root reads every file
  for (const TCase& c : cases) {
    const TAddTrackResult r = AddTrackFile(c.File, -1, c.Library, c.Rules);
    EXPECT_FALSE(r.Added) << c.File.toStdString();
    EXPECT_FALSE(r.Reason.isEmpty()) << c.File.toStdString();
    if (c.NoRow) {
      EXPECT_EQ(Db().GetTrackId(c.File, false), -1) << c.File.toStdString();
    }
  }
  // With every permission removed, the file can only be refused when the test does not run as
  // root.
  if (!root) {
    EXPECT_FALSE(AddTrackFile(unreadable, -1, FLib, {}).Added);
  }
  EXPECT_TRUE(Members().isEmpty());
  // The run goes on: the next good file is added.
  EXPECT_TRUE(AddTrackFile(good, -1, FLib, {}).Added);
  EXPECT_EQ(Members(), QStringList{good});
}

// The file goes after the check that it is there, as the first statement
// of its transaction starts: the reason names that, not the missing id.
TEST_F(AddTrack, AFileRemovedWhileItIsReadIsRefusedAsRemoved) {
  const QString fn = Track(u"mp3"_s, u"vanishing"_s);
  bool removed = false;
  // The hook runs on every SQL statement, so the first statement of the add's transaction removes
  // the file. Once `removed` is true the hook does nothing more.
  SetSqlTraceForTest([&](const QString&) {
    if (!removed) removed = QFile::remove(fn);
  });
  const TAddTrackResult r = AddTrackFile(fn, -1, FLib, {});
  // Clearing the hook keeps it from firing during the checks that follow.
  SetSqlTraceForTest(nullptr);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(r.Added);
  EXPECT_EQ(r.Reason, u"the file was removed while it was read"_s);
  EXPECT_EQ(Db().GetTrackId(fn, false), -1);
  EXPECT_TRUE(Members().isEmpty());
}

TEST_F(AddTrack, AddsCommandFilesAndVeryLongPaths) {
  const QString cmd = FDir.Write(u"start.cmd"_s, "next\r\n");
  QString deep = FDir.Path();
  while (deep.size() < 3900) deep += u'/' + QString(200, u'd');
  ASSERT_TRUE(QDir().mkpath(deep));
  const QString longName = deep + u"/long.mp3"_s;
  ASSERT_TRUE(QFile::copy(TagEditFixtureDir() + u"/base.mp3"_s, longName));
  ASSERT_GT(longName.size(), 3900);
  EXPECT_TRUE(AddTrackFile(cmd, -1, FLib, {}).Added);
  EXPECT_TRUE(AddTrackFile(longName, -1, FLib, {}).Added);
  EXPECT_EQ(MemberSet(), (QSet<QString>{cmd, longName}));
}

// ---- the folder scan ----

/// A tree with nested folders, a link back to its root, a linked file,
/// mixed-case extensions, files that are not playable and a name that is
/// not UTF-8.
class FolderTree : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* f : {"a", "a/b", "a/b/c", "d"}) ASSERT_TRUE(QDir(FDir.Path()).mkpath(QString::fromLatin1(f)));
    for (const char* f : {"one.mp3", "a/Two.MP3", "a/b/three.Flac", "a/b/c/four.ogg", "d/five.wav", "a/notes.txt",
                          "a/b/cover.jpg", "d/noext"})
      FDir.Write(QString::fromLatin1(f), "x");
    // a/b/loop points back at a, and d/to-a points at a too. If the scan followed either link, a's
    // files would be found again.
    ASSERT_EQ(::symlink("..", QFile::encodeName(FDir.File(u"a/b/loop"_s)).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(FDir.File(u"a"_s)).constData(),
                        QFile::encodeName(FDir.File(u"d/to-a"_s)).constData()), 0);
    ASSERT_EQ(::symlink("five.wav", QFile::encodeName(FDir.File(u"d/linked.wav"_s)).constData()), 0);
    // The name is made from raw bytes, because a `QString` cannot hold bytes that are not UTF-8.
    const int fd = ::open(BadName().constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Qt cannot name that file to remove it.
  void TearDown() override { ::unlink(BadName().constData()); }
  QByteArray BadName() const { return QFile::encodeName(FDir.Path()) + "/d/bad-\xff\xfe.mp3"; }
  QString P(const char* relative) const { return FDir.Path() + u'/' + QString::fromLatin1(relative); }
  TTestDir FDir;
};

TEST_F(FolderTree, ScanFindsPlayableFilesWithoutFollowingLinkedFolders) {
  TFolderScanResult found;
  QStringList folders;
  // The root is passed with a trailing slash, yet the folder callback reports it as `FDir.Path()`
  // without one.
  ScanFolderTree(FDir.Path() + u'/', PlayableExtList(), found, {}, [&](const QString& f) { folders << f; });
  EXPECT_EQ(QSet<QString>(found.Files.begin(), found.Files.end()),
            (QSet<QString>{P("one.mp3"), P("a/Two.MP3"), P("a/b/three.Flac"), P("a/b/c/four.ogg"), P("d/five.wav"),
                           P("d/linked.wav")}));
  // Six files: the five ordinary ones and the linked file, which is followed. Neither linked
  // folder is entered, and the name that is not UTF-8 goes to Skipped instead.
  EXPECT_EQ(found.Files.size(), 6);  // nothing twice: the loop was not entered
  ASSERT_EQ(found.Skipped.size(), 1);
  EXPECT_TRUE(found.Skipped[0].Path.startsWith(P("d/bad-")));
  EXPECT_EQ(QSet<QString>(folders.begin(), folders.end()),
            (QSet<QString>{FDir.Path(), P("a"), P("a/b"), P("a/b/c"), P("d")}));
  // Depth first: a folder's sub-folders come right after it, before its siblings.
  const qsizetype a = folders.indexOf(P("a"));
  EXPECT_EQ(folders.value(a + 1), P("a/b"));
  EXPECT_EQ(folders.value(a + 2), P("a/b/c"));
  EXPECT_EQ(folders.first(), FDir.Path());
}

TEST(FolderOrder, EachFolderIsWalkedInLogicalNameOrder) {
  TTestDir dir;
  // Made out of order; the file system's own order is its hash order.
  for (const char* name : {"10 Ten.mp3", "Disc 10/b.mp3", "03 Three.mp3", "Disc 2/a.mp3", "12 Twelve.mp3",
                           "01 One.mp3", "4 Four.mp3", "02 two.mp3", "Disc 2/10.mp3", "Disc 2/9.mp3"}) {
    QDir().mkpath(QFileInfo(dir.File(QString::fromLatin1(name))).path());
    dir.Write(QString::fromLatin1(name), "x");
  }
  TFolderScanResult found;
  ScanFolderTree(dir.Path(), PlayableExtList(), found, {}, {});
  QStringList names;
  for (const QString& f : found.Files) names << f.mid(dir.Path().size() + 1);
  // Numbers are compared by value, so "4 Four" falls between "03" and "10", 9.mp3 comes before
  // 10.mp3, and "Disc 2" comes before "Disc 10".
  EXPECT_EQ(names, (QStringList{u"01 One.mp3"_s, u"02 two.mp3"_s, u"03 Three.mp3"_s, u"4 Four.mp3"_s,
                                u"10 Ten.mp3"_s, u"12 Twelve.mp3"_s, u"Disc 2/9.mp3"_s, u"Disc 2/10.mp3"_s,
                                u"Disc 2/a.mp3"_s, u"Disc 10/b.mp3"_s}));
}

TEST_F(FolderTree, ScanStopsWhenTold) {
  TFolderScanResult found;
  int asked = 0;
  // The stop callback answers true from its third call on. The scan must then end within one more
  // question and before it has reached all seven entries, six files and one skipped name.
  ScanFolderTree(FDir.Path(), PlayableExtList(), found, [&] { return ++asked > 2; }, {});
  EXPECT_LT(found.Files.size() + found.Skipped.size(), 7);
  EXPECT_LE(asked, 4);
}

TEST_F(FolderTree, TheScanThreadReportsAndFinishesOrStaysSilentWhenTerminated) {
  // Marks this thread as the main one, so the scan thread's reports queue here and
  // `WaitForMainThreadWork` can run them.
  MarkMainThread();
  bool done = false;
  QStringList folders;
  TSearchDirThrd scan(FDir.Path(), {[&](const QString& f) { folders << f; }, [&] { done = true; }});
  scan.Start();
  ASSERT_TRUE(WaitForMainThreadWork([&] { return done; }, std::chrono::seconds(10)));
  scan.WaitFor();
  EXPECT_EQ(scan.TakeResult().Files.size(), 6);
  EXPECT_FALSE(folders.isEmpty());

  bool stoppedDone = false;
  TSearchDirThrd stopped(FDir.Path(), {{}, [&] { stoppedDone = true; }});
  // Terminated before it starts. `CheckSynchronize` then runs any queued report, so a finish
  // callback would have set `stoppedDone` if one had been sent.
  stopped.Terminate();
  stopped.Start();
  stopped.WaitFor();
  (void)CheckSynchronize();
  EXPECT_FALSE(stoppedDone);
}

// ---- import files ----

TEST(LegacyXmlDatabase, TakesTrackElementsOnly) {
  // Track elements count at any depth, a Folder element does not, and a Track without a filename
  // gives an empty entry.
  TTestDir dir;
  const QString fn = dir.Write(u"db.xml"_s,
                               "<?xml version=\"1.0\"?><Library><Track filename=\"/m/a.mp3\"/>"
                               "<Folder filename=\"/m/x.mp3\"/><Group><Track filename=\"/m/b.mp3\">"
                               "</Track><Track title=\"none\"/></Group></Library>");
  QStringList names;
  QString error;
  ASSERT_TRUE(LoadLegacyXmlDatabase(fn, names, error)) << error.toStdString();
  EXPECT_EQ(names, (QStringList{u"/m/a.mp3"_s, u"/m/b.mp3"_s, QString()}));
}

TEST(LegacyXmlDatabase, RefusesWhatItCannotLoad) {
  TTestDir dir;
  const struct {
    const char* Name;
    const char* Text;
  } cases[] = {
      {"entities.xml",
       "<?xml version=\"1.0\"?><!DOCTYPE L [<!ENTITY a \"/m/a.mp3\">]><L><Track filename=\"&a;\"/></L>"},
      {"external.xml",
       "<?xml version=\"1.0\"?><!DOCTYPE L SYSTEM \"file:///etc/passwd\"><L><Track filename=\"/m/a.mp3\"/></L>"},
      {"broken.xml", "<L><Track filename=\"/m/a.mp3\"/>"},
      {"list.m3u", "<L><Track filename=\"/m/a.mp3\"/></L>"},
  };
  // These are refused: an internal entity, an external doctype, an element left open, and XML text
  // under an m3u name. Each failure must empty the list, which starts out holding "stale", and
  // must set an error.
  for (const auto& c : cases) {
    QStringList names{u"stale"_s};
    QString error;
    EXPECT_FALSE(LoadLegacyXmlDatabase(dir.Write(QString::fromLatin1(c.Name), c.Text), names, error)) << c.Name;
    EXPECT_TRUE(names.isEmpty()) << c.Name;
    EXPECT_FALSE(error.isEmpty()) << c.Name;
  }
  QStringList names;
  QString error;
  EXPECT_FALSE(LoadLegacyXmlDatabase(dir.File(u"missing.xml"_s), names, error));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through `__has_feature`, GCC through `__SANITIZE_ADDRESS__`.
// Either one sets `kUnderAddressSanitizer`.
#define CB_ADDTRACKS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(CB_ADDTRACKS_ASAN)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

/// The peak resident memory in KiB of a child that runs body (its exit code
/// is body's result); -1 when the child failed.
long ChildPeakKb(const std::function<bool()>& body) {
  // The child returns through `_exit`, so it skips the exit handlers it shares with the test
  // process. `wait4` collects that child's own resource use, and on Linux `ru_maxrss` is in KiB.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// A file at the size bound made of nothing but empty "Track" elements keeps a
// list slot per element, not a track record each (which took a gigabyte).
TEST(LegacyXmlDatabase, AFileAtTheBoundCostsItsNamesOnly) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory resident, so the peak says nothing of the load";
  TTestDir dir;
  const QByteArray head("<L>"), tail("</L>"), element("<Track/>");
  // (bound − 3 − 4) / 8 whole `<Track/>` elements. Any remainder under 8 bytes is left unused, so
  // the file stays within the bound.
  const qsizetype count = (kMaxLegacyXmlBytes - head.size() - tail.size()) / element.size();
  const QString fn = dir.Write(u"huge.xml"_s, head + element.repeated(count) + tail);
  // The idle child gives the footprint it inherits from the test process, and that is taken away
  // from the loaded peak.
  const long idle = ChildPeakKb([] { return true; });
  const long loaded = ChildPeakKb([&] {
    QStringList names;
    QString error;
    return LoadLegacyXmlDatabase(fn, names, error) && names.size() == count;
  });
  ASSERT_GT(idle, 0);
  ASSERT_GT(loaded, 0) << "the load failed";
  // 256 * 1024 KiB is 256 MiB.
  EXPECT_LT(loaded - idle, 256 * 1024) << count << " elements took " << (loaded - idle) / 1024 << " MiB";
}

TEST(LoadImportFile, ChoosesTheReaderByExtension) {
  TTestDir dir;
  QStringList entries;
  QString error;
  // "XML" in capitals still chooses the XML reader.
  ASSERT_TRUE(LoadImportFile(dir.Write(u"db.XML"_s, "<L><Track filename=\"/m/a.mp3\"/></L>"), entries, error));
  EXPECT_EQ(entries, QStringList{u"/m/a.mp3"_s});
  // The same list is refilled: after the m3u8 load it holds the two lines after the `#EXTM3U`
  // header, not those plus the earlier entry.
  ASSERT_TRUE(LoadImportFile(dir.Write(u"list.m3u8"_s, "#EXTM3U\n/m/b.mp3\ntts=hello\n"), entries, error));
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0], u"/m/b.mp3"_s);
  EXPECT_FALSE(LoadImportFile(dir.File(u"missing.m3u"_s), entries, error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
