// Cratebook's file dialogs shown on the folder of the open track database,
// as with no uid.ini on a station: the database keeps its locks, and
// another program that opens and closes it deletes nothing under Cratebook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "foundation/com_baseini.h"
#include "foundation/com_paths.h"
#include "library_main.h"
#include "platform/widgets/style_manager.h"
#include "support/db_locks.h"
#include "support/dialog_settle.h"
#include "support/modal_driver.h"
#include "support/render_png.h"
#include "tagedit_fixture.h"

namespace dialog_locks_test {

namespace {

using namespace Qt::StringLiterals;

/// Files of this process that lost their name, as /proc lists them.
QStringList DeletedOpenFiles() {
  QStringList deleted;
  const QDir fds(u"/proc/self/fd"_s);
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
    if (const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget(); target.endsWith(u" (deleted)"_s))
      deleted << target;
  return deleted;
}

class DialogLocksTest : public TagEditFixture {
protected:
  void SetUp() override {
    TagEditFixture::SetUp();
    QDir().mkpath(FDir.File(u"Profile"_s));
    SetLastProfileIniFile(FDir.File(u"Profile/lastprofile.ini"_s));
    SetCratebookArgs({});
    ASSERT_TRUE(Db().LibraryCreate(u"Main"_s, FLib));
    QDir(FDir.Path()).mkdir(u"Music"_s);  // a row every kind of dialog shows
    FDbFile = FDir.File(u"tracks.db"_s);
    FLocks = DatabaseLocksHeld(::getpid(), FDbFile);
    ASSERT_EQ(FLocks, 2);
    FWorkingFolder = QDir::currentPath();
    // Where the dialogs start without a folder of their own.
    QDir::setCurrent(FDir.Path());
  }
  void TearDown() override {
    QDir::setCurrent(FWorkingFolder);
    TagEditFixture::TearDown();
  }
  static TdmSQLite& Db() { return *dmSQLite.load(); }

  std::unique_ptr<TLibraryFrm> Window() {
    auto w = std::make_unique<TLibraryFrm>();
    w->show();
    w->OpenLibrary(FLib);
    w->BaseIni().LastDir = FDir.Path();
    return w;
  }
  /// Triggers the window's action and runs inDialog on the file dialog it
  /// shows, once that has listed the folder; then cancels it.
  bool WithDialog(TLibraryFrm& w, const char* action, const std::function<void(QFileDialog&)>& inDialog) {
    bool shown = false;
    WhenModalOf<QFileDialog>([&](QFileDialog* d) {
      shown = true;
      EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(FDir.Path()).canonicalPath());
      EXPECT_TRUE(SettleFileDialog(*d));
      inDialog(*d);
      d->reject();
    });
    QAction* a = w.findChild<QAction*>(QString::fromLatin1(action));
    if (!a) return false;
    a->trigger();
    return shown;
  }
  QByteArray Stored(const QString& column, int64_t id) {
    return RunDatabasePeer(FDbFile, {u"SELECT %1 FROM tracks2 WHERE track_id = %2"_s.arg(column).arg(id)})
        .trimmed();
  }

  int FLib = -1;
  QString FDbFile;
  int FLocks = 0;
  QString FWorkingFolder;
};

TEST_F(DialogLocksTest, AddFolderAndExportSaveAsLeaveTheDatabaseItsLocks) {
  auto w = Window();
  for (const char* action : {"mnuAddFolder", "mnuExport"}) {
    SCOPED_TRACE(action);
    int during = -1;
    EXPECT_TRUE(WithDialog(*w, action, [&](QFileDialog&) { during = DatabaseLocksHeld(::getpid(), FDbFile); }));
    EXPECT_EQ(during, FLocks);
    EXPECT_EQ(DatabaseLocksHeld(::getpid(), FDbFile), FLocks);
  }
}

TEST_F(DialogLocksTest, AnotherProgramClosingWhileAddFolderIsShownDeletesNothingAndEverySaveStays) {
  TPlaylistEntry info;
  info.ExtW().BPM = u"77"_s;
  const int64_t edited = Db().GetTrackId(FDir.File(u"edited.mp3"_s), true);
  const int64_t rated = Db().GetTrackId(FDir.File(u"rated.mp3"_s), true);
  ASSERT_TRUE(Db().SetTrackParams(edited, info));
  ASSERT_TRUE(Db().SetTrackParams(rated, info));
  auto w = Window();
  int peerCode = -1, saveCode = -1;
  bool logKept = false;
  QStringList deleted;
  EXPECT_TRUE(WithDialog(*w, "mnuAddFolder", [&](QFileDialog&) {
    // A reader comes and goes (Clipsmith opened from the list, the host).
    RunDatabasePeer(FDbFile, {u"SELECT count(*) FROM tracks2"_s}, &peerCode);
    logKept = QFile::exists(FDbFile + u"-wal"_s);
    deleted = DeletedOpenFiles();
    // A save of the track editor's.
    RunDatabasePeer(FDbFile, {u"UPDATE tracks2 SET bpm = '66' WHERE track_id = %1"_s.arg(edited)}, &saveCode);
  }));
  EXPECT_EQ(peerCode, 0);
  EXPECT_EQ(saveCode, 0);
  EXPECT_TRUE(logKept);
  EXPECT_EQ(deleted, QStringList());
  // Cratebook's own write afterwards, then Cratebook closes.
  info.Rating = 5;
  EXPECT_TRUE(Db().SetTrackParams(rated, info));
  w.reset();
  DoneStoreUnits();
  EXPECT_EQ(Stored(u"bpm"_s, edited), "66");
  EXPECT_EQ(Stored(u"rating"_s, rated), "5");
}

TEST_F(DialogLocksTest, RendersTheDialogsOnTheDatabaseFolder) {
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to look at the dialogs";
  FDir.Write(u"song.mp3"_s, QByteArray(64, 'x'));
  FDir.Write(u"Spots.m3u8"_s, "#EXTM3U\r\n");
  auto w = Window();
  // After the window's own style message, which applies the stored style.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  for (const bool dark : {false, true}) {
    if (dark)
      ASSERT_TRUE(TStyleManager::TrySetStyle(u"Windows10 Dark"_s));
    else
      TStyleManager::SetSystemStyle();
    for (const char* action : {"mnuAddFolder", "mnuExport"}) {
      EXPECT_TRUE(WithDialog(*w, action, [&](QFileDialog& d) {
        d.setViewMode(QFileDialog::Detail);
        d.resize(760, 440);
        ASSERT_TRUE(SettleFileDialog(d));
        RenderToPng(&d, QString::fromLatin1(action) + (dark ? u"_dark"_s : QString()));
      }));
    }
  }
  TStyleManager::SetSystemStyle();
}

}  // namespace

}  // namespace dialog_locks_test
