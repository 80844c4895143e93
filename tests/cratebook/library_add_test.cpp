/*
 * Exercises every way tracks reach a library window: folder scans, explicit file lists, drag and
 * drop, and imports from playlists, legacy XML databases and other libraries, along with the
 * progress window they share. The fixture extends TagEditFixture with a profile folder, two
 * libraries named Main and Other, and an observer that appends every finished add run to FRuns.
 * Each test drives the window, then compares FRuns, the library's stored file names from Members,
 * and the recorded message boxes. Modal steps are driven either by WhenModal callbacks or by
 * timers that post Escape while the call under test runs its own event loop. TearDown clears the
 * observer and dialog hooks and resets the style so the next test starts from defaults.
 */
#include "library_add.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QSet>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <unistd.h>

#include "cb_addtracks.h"
#include "foundation/com_baseini.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "frm_progress.h"
#include "legacy_database.h"
#include "library_main.h"
#include "platform/widgets/style_manager.h"
#include "support/lang_fixture.h"
#include "support/file_drag.h"
#include "support/io_counter.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "tagedit_fixture.h"

namespace library_add_test {

namespace {

using namespace Qt::StringLiterals;

// Pumps events in slices of at most 20 ms until done returns true, so a test can assert on the
// result instead of hanging. The condition is checked before the deadline, so a condition that
// already holds returns true at once even with a zero timeout.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Sends only a key press, synchronously and straight to the widget, so delivery does not depend on
// which widget has focus.
void SendEsc(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// Timers need this lookup because the progress window is created inside the call under test and
// the test holds no pointer to it; hidden progress windows are skipped.
TProgressFrm* ShownProgress() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<TProgressFrm*>(w); p && p->isVisible()) return p;
  return nullptr;
}

class LibraryAddTest : public TagEditFixture {
protected:
  // The profile folder is created before the last-profile ini path points into it; both libraries
  // must exist or the test stops here.
  void SetUp() override {
    TagEditFixture::SetUp();
    QDir().mkpath(FDir.File(u"Profile"_s));
    SetLastProfileIniFile(FDir.File(u"Profile/lastprofile.ini"_s));
    SetCratebookArgs({});
    // FLib and FOther receive the new ids; every test adds into FLib unless it opens another
    // library.
    ASSERT_TRUE(Db().LibraryCreate(u"Main"_s, FLib));
    ASSERT_TRUE(Db().LibraryCreate(u"Other"_s, FOther));
    SetAddRunObserver([this](const TAddRun& run) { FRuns.append(run); });
  }
  // Hooks are cleared before the base teardown, so no observer lambda capturing this fixture
  // outlives it.
  void TearDown() override {
    SetAddRunObserver({});
    SetAddDialogs({});
    TStyleManager::SetSystemStyle();
    TagEditFixture::TearDown();
  }
  static TdmSQLite& Db() { return *dmSQLite.load(); }

  // The window is shown before the library opens; passing false leaves it with no library, whose
  // id a test expects to be -1.
  std::unique_ptr<TLibraryFrm> Window(bool openLibrary = true) {
    auto w = std::make_unique<TLibraryFrm>();
    w->show();
    if (openLibrary) w->OpenLibrary(FLib);
    return w;
  }
  // A failed select records a non-fatal failure and still returns the names gathered so far, so
  // later expectations report the mismatch too.
  QSet<QString> Members(int library) {
    QVector<TLibraryTrack> tracks;
    EXPECT_TRUE(Db().LibrarySelect(library, tracks));
    QSet<QString> names;
    for (const TLibraryTrack& t : tracks) names.insert(t.FN);
    return names;
  }
  /// An untagged copy of the fixture's file of that format at relative.
  QString Audio(const QString& relative, const QString& format = u"mp3"_s) {
    // Parent folders are created first; the copy fails if the target already exists, so each
    // relative path can be used only once per test.
    const QString fn = FDir.File(relative);
    QDir().mkpath(QFileInfo(fn).path());
    EXPECT_TRUE(QFile::copy(TagEditFixtureDir() + u"/base."_s + format, fn)) << fn.toStdString();
    return fn;
  }

  TLangFolder FLang;
  // Both stay -1 until SetUp has created the libraries.
  int FLib = -1;
  int FOther = -1;
  // Runs in the order they finished, one entry per observer call.
  QVector<TAddRun> FRuns;
};

// The tree holds three playable files with mixed-case extensions, a 9000-byte file of text bytes,
// a text file and a symlink back up the tree. Added 3 and Failed 1 show that the text file is not
// counted and that the loop adds no file twice.
TEST_F(LibraryAddTest, AddFolderScansTheTreeAndAddsWhatItFound) {
  const QSet<QString> good = {Audio(u"tree/a/one.mp3"_s), Audio(u"tree/a/b/Two.MP3"_s),
                              Audio(u"tree/c/three.FLAC"_s, u"flac"_s)};
  FDir.Write(u"tree/broken.mp3"_s, QByteArray(9000, 'z'));
  FDir.Write(u"tree/notes.txt"_s, "x");
  ASSERT_EQ(::symlink("..", QFile::encodeName(FDir.File(u"tree/a/b/loop"_s)).constData()), 0);
  auto w = Window();

  AddFolder(*w, FDir.File(u"tree*"_s));
  ASSERT_EQ(FRuns.size(), 1);
  EXPECT_EQ(FRuns[0].Added, 3);
  EXPECT_EQ(FRuns[0].Failed, 1);
  EXPECT_EQ(FRuns[0].Title, u"Added: 3 unable to add: 1"_s);
  EXPECT_EQ(Members(FLib), good);
  EXPECT_EQ(w->TotalTracks(), 3u);  // the list was refreshed
  // LastDir becomes the folder the scanned tree sits in, with a trailing slash.
  EXPECT_EQ(w->BaseIni().LastDir, FDir.Path() + u'/');
  EXPECT_TRUE(w->isEnabled());
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  EXPECT_EQ(w->AddResultText(), u"Added: 3 unable to add: 1"_s);
  // The refused file stays listed with its reason, for the librarian to copy.
  auto* refused = w->findChild<QDialog*>(u"RefusedFrm"_s);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->isVisible());
  auto* memo = refused->findChild<QPlainTextEdit*>(u"Memo1"_s);
  ASSERT_TRUE(memo);
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->toPlainText(), FDir.File(u"tree/broken.mp3"_s) + u"\tno audio could be read from the file"_s);
  if (RenderingRequested()) {
    RenderToPng(refused, u"add-refused"_s);
    ASSERT_TRUE(TStyleManager::TrySetStyle(u"Windows10 Dark"_s));
    RenderToPng(refused, u"add-refused-dark"_s);
    RenderToPng(w.get(), u"add-refused-status-dark"_s);
    TStyleManager::SetSystemStyle();
  }
  // Closed so the error box below is the only new window.
  refused->close();

  // A folder that is not there is an error shown, not a run.
  AddFolder(*w, FDir.File(u"nowhere"_s));
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_TRUE(FBoxes.Boxes[0].Text.startsWith(u"An error has occurred: "_s));
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Error"_s);
  EXPECT_EQ(FRuns.size(), 1);
}

// A long path pushed the reason off the box's right edge: the lines wrap,
// and the whole reason of each file is inside the box's width.
TEST_F(LibraryAddTest, TheRefusedFilesWrapSoEveryReasonIsSeen) {
  QString deep = u"tree"_s;
  // Six long segments make the path far wider than the refused-files box.
  for (int i = 0; i < 6; ++i) deep += u"/a folder of a station's music archive, number %1"_s.arg(i);
  ASSERT_TRUE(QDir().mkpath(FDir.File(deep)));
  const QString broken = FDir.Write(deep + u"/broken.mp3"_s, QByteArray(9000, 'z'));
  // Never created, so its reason differs from the broken file's.
  const QString gone = FDir.File(u"tree/gone.mp3"_s);
  auto w = Window();
  (void)AddFiles(*w, {broken, gone});
  auto* refused = w->findChild<QDialog*>(u"RefusedFrm"_s);
  ASSERT_TRUE(refused);
  auto* memo = refused->findChild<QPlainTextEdit*>(u"Memo1"_s);
  ASSERT_TRUE(memo);
  // A few passes let the dialog lay out and wrap its text before the geometry is measured.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(memo->toPlainText(), broken + u"\tno audio could be read from the file\n"_s + gone +
                                     u"\tthe file does not exist"_s)
      << "the text copied stays one file a line";
  // A zero maximum means the text never needs horizontal scrolling, so every line wrapped within
  // the viewport.
  EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
  for (const QString& reason : {u"no audio could be read from the file"_s, u"the file does not exist"_s}) {
    QTextCursor at = memo->document()->find(reason);
    ASSERT_FALSE(at.isNull()) << reason.toStdString();
    // The cursor returned by find sits at the end of the match, so its right edge bounds the whole
    // reason.
    EXPECT_LE(memo->cursorRect(at).right(), memo->viewport()->width()) << reason.toStdString();
  }
  if (RenderingRequested()) {
    RenderToPng(refused, u"add-refused-long"_s);
    ASSERT_TRUE(TStyleManager::TrySetStyle(u"Windows10 Dark"_s));
    RenderToPng(refused, u"add-refused-long-dark"_s);
    TStyleManager::SetSystemStyle();
  }
  refused->close();
}

// The track key ignores case, as the host's does: of two files whose names
// differ only in case the first added has the row; the second is refused
// with a reason that says so, also when it comes again later.
TEST_F(LibraryAddTest, OfTwoNamesDifferingOnlyInCaseTheFirstIsAddedAndTheSecondSaysWhy) {
  // Both names can exist side by side on a case-sensitive file system, yet only the first may take
  // the row.
  const QString first = Audio(u"case/Song.mp3"_s), second = Audio(u"case/song.mp3"_s);
  auto w = Window();
  (void)AddFiles(*w, {first, second});
  ASSERT_EQ(FRuns.size(), 1);
  EXPECT_EQ(FRuns[0].Added, 1);
  EXPECT_EQ(Members(FLib), QSet<QString>{first});
  auto* refused = w->findChild<QDialog*>(u"RefusedFrm"_s);
  ASSERT_TRUE(refused);
  const QString why = second +
                      u"\tanother file whose name differs only in case already has this track's row: "_s + first;
  EXPECT_EQ(refused->findChild<QPlainTextEdit*>(u"Memo1"_s)->toPlainText(), why);
  refused->close();
  // Deleted so the next findChild finds the dialog of the second run rather than this one.
  delete refused;
  // In another library too; the first joins it.
  w->OpenLibrary(FOther);
  (void)AddFiles(*w, {second, first});
  EXPECT_EQ(Members(FOther), QSet<QString>{first});
  refused = w->findChild<QDialog*>(u"RefusedFrm"_s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->findChild<QPlainTextEdit*>(u"Memo1"_s)->toPlainText(), why);
}

TEST_F(LibraryAddTest, EscStopsTheFolderScanAndNothingIsAdded) {
  Audio(u"tree/one.mp3"_s);
  auto w = Window();
  bool handedOn = false;
  bool openAfterStop = false;
  {
    TProgressFrm scan(w.get());
    // The callback would set handedOn; a scan that is stopped must never call it.
    scan.SetSearch(FDir.File(u"tree"_s), [&](TFolderScanResult&&) { handedOn = true; });
    SendEsc(&scan);  // before the walk starts, so it surely meets the stop
    // Runs while RunSearch holds the window modal: it waits for the scan thread to finish, lets
    // queued events arrive, then checks that the stopped window stays open until Escape closes it.
    WhenModal([&](QWidget* modal) {
      ASSERT_TRUE(WaitUntil([&] { return scan.SearchThread()->Finished(); }));
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      openAfterStop = modal->isVisible();
      SendEsc(modal);  // a stopped scan: Esc closes the window
    });
    scan.RunSearch();
  }
  EXPECT_TRUE(openAfterStop);
  EXPECT_FALSE(handedOn);
  EXPECT_TRUE(FRuns.isEmpty());

  // Closing the window mid-scan returns: the scan thread never waits on it.
  for (int i = 0; i < 300; ++i) QDir().mkpath(FDir.File(u"wide/%1/%2"_s.arg(i % 30).arg(i)));
  {
    TProgressFrm scan(w.get());
    scan.SetSearch(FDir.File(u"wide"_s), [](TFolderScanResult&&) {});
    // Bound to the window: it dies with it should the scan end first.
    QTimer::singleShot(0, &scan, [&scan] { scan.close(); });
    scan.RunSearch();
  }
  // Closing mid-scan must also give input back to the main window and add nothing.
  EXPECT_TRUE(w->isEnabled());
  EXPECT_TRUE(Members(FLib).isEmpty());
}

TEST_F(LibraryAddTest, EscStopsAddFilesWithinAFileAndKeepsWhatWasAdded) {
  QStringList files;
  // Thirty files ensure the run is still busy when the zero-delay timer fires inside AddFiles.
  for (int i = 0; i < 30; ++i) files << Audio(u"many/%1.mp3"_s.arg(i));
  auto w = Window();
  QTimer::singleShot(0, [] {
    if (TProgressFrm* p = ShownProgress()) SendEsc(p);
  });
  const TAddRun run = AddFiles(*w, files);
  EXPECT_TRUE(run.Cancelled);
  EXPECT_GE(run.Added, 1);
  // Escape takes effect within a file, so at most three files are touched before the run stops and
  // at least one is already kept.
  EXPECT_LE(run.Added + run.Failed, 3);
  EXPECT_EQ(Members(FLib).size(), run.Added);
  EXPECT_TRUE(w->isEnabled());
}

TEST_F(LibraryAddTest, TheWindowAnswersWhileOneLargeFileIsRead) {
  // A file of zeros takes the tag and length reads their whole bound; a
  // timer that sends Esc on its third tick can only do so meanwhile.
  const QString zeros = FDir.File(u"big/zeros.mp3"_s);
  QDir().mkpath(QFileInfo(zeros).path());
  // 512LL << 20 is 536,870,912 bytes; a sparse file of that size costs no disk yet is slow to read
  // in full.
  ASSERT_TRUE(MakeSparseFile(zeros, 512LL << 20));
  const QString good = Audio(u"big/good.mp3"_s);
  auto w = Window();
  // The window's own first total reads the database, which a file's read
  // holds: it comes first, as it does long before anyone adds a folder.
  ASSERT_TRUE(WaitUntil([&] { return w->StatusText().contains(u"Duration"_s); })) << w->StatusText().toStdString();
  int ticks = 0;
  QTimer timer;
  // With a 5 ms interval, the third tick comes about 15 ms after the start, well inside the long
  // read of the zero file.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3)
      if (TProgressFrm* p = ShownProgress()) SendEsc(p);
  });
  timer.start(5);
  const TAddRun run = AddFiles(*w, {zeros, good});
  timer.stop();
  EXPECT_TRUE(run.Cancelled) << ticks << " ticks";
  EXPECT_EQ(run.Added, 0);
  // Only the zero file is refused; the good file after it is never reached once the run is
  // cancelled.
  ASSERT_EQ(run.Refused.size(), 1);
  EXPECT_EQ(run.Refused[0].Path, zeros);
  EXPECT_TRUE(Members(FLib).isEmpty());
  // The refused files' window belongs to the run.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == u"RefusedFrm"_s) top->close();
}

TEST_F(LibraryAddTest, ImportRefusesALegacyDatabasePastItsBoundUnread) {
  const QString one = Audio(u"imp/one.mp3"_s);
  const QString xml = FDir.File(u"imp/huge.xml"_s);
  // One byte past the bound; writing the header below leaves the size unchanged, so the file stays
  // over the limit.
  ASSERT_TRUE(MakeSparseFile(xml, kMaxLegacyXmlBytes + 1));
  {
    QFile f(xml);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write((u"<Database><Track filename=\""_s + one + u"\"/>"_s).toUtf8());
  }
  // Only the third dialog hook, the import file picker, is set; it always answers with the
  // oversized file.
  SetAddDialogs({{}, {}, [&](QWidget*, const QString&, const QString&) { return xml; }});
  auto w = Window();
  TMsgBoxRecorder boxes;
  w->findChild<QAction*>(u"mnuImport"_s)->trigger();
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_TRUE(boxes.Boxes[0].Text.contains(u"larger than 16 MB"_s)) << boxes.Boxes[0].Text.toStdString();
  EXPECT_TRUE(FRuns.isEmpty());
  EXPECT_TRUE(Members(FLib).isEmpty());

  // The reader itself refuses it too, and reads one just within the bound.
  QStringList entries;
  QString error;
  EXPECT_FALSE(LoadImportFile(xml, entries, error));
  EXPECT_TRUE(error.contains(u"16 MB"_s));
  QByteArray within = (u"<Database><Track filename=\""_s + one + u"\"/>"_s).toUtf8();
  const QByteArray tail("</Database>");
  // The padding makes the file exactly kMaxLegacyXmlBytes long: a head of N bytes plus the 11-byte
  // tail leaves bound − N − 11 spaces.
  within += QByteArray(kMaxLegacyXmlBytes - within.size() - tail.size(), ' ') + tail;
  FDir.Write(u"imp/huge.xml"_s, within);
  EXPECT_TRUE(LoadImportFile(xml, entries, error)) << error.toStdString();
  EXPECT_EQ(entries.size(), 1);
}

TEST_F(LibraryAddTest, ADropScansFoldersInOrderThenAddsTheFilesInOneRun) {
  const QString a = QFileInfo(Audio(u"drop/A/1.mp3"_s)).path();
  Audio(u"drop/A/2.mp3"_s);
  const QString b = QFileInfo(Audio(u"drop/B/3.mp3"_s)).path();
  const QString f1 = Audio(u"drop/f1.mp3"_s);
  // Longer than the 260 characters the old shell interface held.
  const QString f2 = Audio(u"drop/"_s + QString(150, u'x') + u'/' + QString(150, u'y') + u"/f2.mp3"_s);
  // Checks that the path really exceeds the old limit, so the drop handles long paths.
  ASSERT_GT(f2.size(), 300);
  const QString f3 = Audio(u"drop/f3.flac"_s, u"flac"_s);
  auto w = Window();

  QMimeData mime;
  QList<QUrl> urls;
  // Folders and files are interleaved so the expected runs show that folders are scanned in drop
  // order and the loose files are gathered after them.
  for (const QString& n : {a, f1, b, f2, f3}) urls << QUrl::fromLocalFile(n);
  mime.setUrls(urls);
  // Qt hands a drop to the widget that took the drag's entry.
  QDragEnterEvent enter(QPoint(20, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  // Dropped items are processed after the drop event returns, so the test waits for the third run.
  ASSERT_TRUE(WaitUntil([&] { return FRuns.size() >= 3; })) << FRuns.size();
  EXPECT_EQ(FRuns[0].Count, 2);  // folder A
  EXPECT_EQ(FRuns[1].Count, 1);  // folder B
  EXPECT_EQ(FRuns[2].Count, 3);  // the three files together
  EXPECT_EQ(FRuns[2].Added, 3);
  EXPECT_TRUE(Members(FLib).contains(f2));
  // Two files from A, one from B and the three loose files make six.
  EXPECT_EQ(Members(FLib).size(), 6);
}

// A drop never answers "moved": the file manager would then delete or
// forget the original that the library now lists.
TEST_F(LibraryAddTest, FilesDraggedOntoTheWindowAreTakenAsACopyOrALinkAndTheSourceKeepsThem) {
  auto w = Window();
  qsizetype members = Members(FLib).size();
  // Each case offers a set of actions; the window must answer copy or link, or ignore the drag,
  // and never move.
  for (const TFileDragCase& c : kFileDragCases) {
    SCOPED_TRACE(c.Name);
    const QString file = Audio(u"dragged/%1.mp3"_s.arg(QString::fromLatin1(c.Name)));
    const TFileDragResult drag = DragFilesFromAFileManager(w.get(), {file}, c.Offered);
    EXPECT_EQ(drag.Proposed, Qt::MoveAction);
    EXPECT_EQ(drag.Action, c.Answer);
    EXPECT_TRUE(QFile::exists(file));
    // An ignored drag must add nothing; one pass of the event loop gives a wrong add the chance to
    // show.
    if (c.Answer == Qt::IgnoreAction) {
      QCoreApplication::processEvents();
      EXPECT_FALSE(Members(FLib).contains(file));
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return Members(FLib).contains(file); }));
    // Each accepted drag adds exactly one track.
    EXPECT_EQ(Members(FLib).size(), ++members);
  }
}

TEST_F(LibraryAddTest, ImportAddsPlaylistAndXmlEntriesThatArePlayableFiles) {
  const QString one = Audio(u"imp/one.mp3"_s);
  const QString two = Audio(u"imp/two.flac"_s, u"flac"_s);
  // Counting every line that is not a comment gives six entries: the playable file twice, the
  // three non-file lines, and a missing file; only the one real file joins the library.
  const QString m3u = FDir.Write(
      u"imp/list.m3u8"_s,
      (u"#EXTM3U\n#EXTINF:1,One\n"_s + one + u"\ntts=good morning\npause #5\ncontainer=x\n"_s + FDir.File(u"imp/gone.mp3"_s) +
       u'\n' + one + u'\n')
          .toUtf8());
  const QString xml = FDir.Write(
      u"imp/old.XML"_s, (u"<Database><Track filename=\""_s + two + u"\"/><Track/><Track filename=\"\"/></Database>"_s).toUtf8());
  QStringList answers = {m3u, xml};
  QString filter, defaultExt;
  SetAddDialogs({{}, {}, [&](QWidget*, const QString& f, const QString& ext) {
                   filter = f;
                   defaultExt = ext;
                   // Each trigger takes the next answer, so the first import reads the playlist
                   // and the second reads the XML file.
                   return answers.takeFirst();
                 }});
  auto w = Window();
  auto* import = w->findChild<QAction*>(u"mnuImport"_s);
  ASSERT_NE(import, nullptr);
  import->trigger();
  // The filter uses the pipe-separated form of description and pattern pairs.
  EXPECT_EQ(filter, u"M3U Playlist|*.m3u;*.m3u8|Legacy XML Database|*.xml"_s);
  EXPECT_EQ(defaultExt, u"m3u"_s);
  ASSERT_EQ(FRuns.size(), 1);
  EXPECT_EQ(FRuns[0].Count, 6);
  EXPECT_EQ(FRuns[0].Title, u"Processed: 6 of 6"_s);
  EXPECT_EQ(Members(FLib), QSet<QString>{one});

  import->trigger();
  ASSERT_EQ(FRuns.size(), 2);
  EXPECT_EQ(FRuns[1].Count, 3);
  EXPECT_EQ(FRuns[1].Added, 1);  // the entries without a name add nothing
  EXPECT_EQ(Members(FLib), (QSet<QString>{one, two}));
}

TEST_F(LibraryAddTest, ImportFromAnotherLibraryAsksFirst) {
  const QString one = Audio(u"lib/one.mp3"_s);
  const QString two = Audio(u"lib/two.mp3"_s);
  // Both tracks go into Other and one also into Main, so the import must not duplicate the shared
  // track.
  for (const QString& fn : {one, two}) ASSERT_TRUE(AddTrackFile(fn, -1, FOther, {}).Added);
  ASSERT_TRUE(AddTrackFile(one, -1, FLib, {}).Added);
  auto w = Window();
  auto* menu = w->findChild<QMenu*>(u"mnuImportFromLibrary"_s);
  ASSERT_NE(menu, nullptr);
  QAction* other = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == u"Other"_s) other = a;
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->isEnabled());

  // Refusing the question must start no run.
  FBoxes.SetAnswer(IDNO);
  other->trigger();
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Add tracks from music library \"Other\"?"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Import"_s);
  EXPECT_TRUE(FRuns.isEmpty());

  FBoxes.SetAnswer(IDYES);
  other->trigger();
  ASSERT_EQ(FRuns.size(), 1);
  EXPECT_EQ(FRuns[0].Title, u"Processed: 2 of 2"_s);
  EXPECT_EQ(Members(FLib), (QSet<QString>{one, two}));  // the one already there stays once
  EXPECT_EQ(w->TotalTracks(), 2u);
}

TEST_F(LibraryAddTest, WithNoLibraryOpenFilesFailAndTheMenusAsk) {
  const QStringList files = {Audio(u"none/a.mp3"_s), Audio(u"none/b.mp3"_s)};
  auto w = Window(false);
  // Window(false) leaves no library open, so every file is refused with the same reason.
  ASSERT_EQ(w->CurrentLibrary().Id, -1);
  const TAddRun run = AddFiles(*w, files);
  EXPECT_EQ(run.Added, 0);
  EXPECT_EQ(run.Title, u"Added: 0 unable to add: 2"_s);
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());  // Add files does not ask
  ASSERT_EQ(run.Refused.size(), 2);
  EXPECT_EQ(run.Refused[1].Path, files[1]);
  EXPECT_EQ(run.Refused[1].Reason, u"no library is open"_s);

  bool picked = false;
  // The file picker hook records whether it was reached; answering no to the offer to create a
  // library must stop before the picker is shown.
  SetAddDialogs({[&](QWidget*, const QString&) {
                   picked = true;
                   return files;
                 },
                 {}, {}});
  FBoxes.SetAnswer(IDNO);
  w->findChild<QAction*>(u"mnuAddFile"_s)->trigger();
  EXPECT_EQ(FBoxes.Boxes.size(), 1);  // the offer to create a library
  EXPECT_FALSE(picked);
  EXPECT_TRUE(Members(FLib).isEmpty());
}

TEST_F(LibraryAddTest, TheToolBarAndMenuCommandsAskForFilesAndFolders) {
  const QString file = Audio(u"cmd/file.mp3"_s);
  const QString f1 = QFileInfo(Audio(u"cmd/one/a.mp3"_s)).path();
  const QString f2 = QFileInfo(Audio(u"cmd/two/b.mp3"_s)).path();
  QString filter, startDir;
  // The file picker returns one file; the folder picker returns two folders, each scanned as its
  // own run.
  SetAddDialogs({[&](QWidget*, const QString& f) {
                   filter = f;
                   return QStringList{file};
                 },
                 [&](QWidget*, const QString& dir) {
                   startDir = dir;
                   return QStringList{f1, f2};
                 },
                 {}});
  auto w = Window();
  w->BaseIni().LastDir = u"/start/"_s;
  w->findChild<QAction*>(u"tbAddFile"_s)->trigger();
  EXPECT_TRUE(filter.contains(u"*.mp3"_s));
  w->findChild<QAction*>(u"tbAddFolder"_s)->trigger();
  EXPECT_EQ(startDir, u"/start/"_s);
  ASSERT_EQ(FRuns.size(), 3);  // the file, then each folder
  EXPECT_EQ(Members(FLib).size(), 3);
  // LastDir follows the folders' common parent, overwriting the start value.
  EXPECT_EQ(w->BaseIni().LastDir, FDir.File(u"cmd/"_s));
}

TEST(ProgressTexts, ElapsedTimeAndShortenedPaths) {
  // FormatElapsed takes milliseconds and truncates: 61999 ms is 61 s, shown as 01:01; an hour or
  // more gains an hour field.
  EXPECT_EQ(FormatElapsed(0), u"00:00"_s);
  EXPECT_EQ(FormatElapsed(61999), u"01:01"_s);
  EXPECT_EQ(FormatElapsed(3599000), u"59:59"_s);
  EXPECT_EQ(FormatElapsed(3600000), u"1:00:00"_s);
  EXPECT_EQ(FormatElapsed(37230000), u"10:20:30"_s);

  // Counting characters as width makes the expected lengths exact; the path is 31 characters long.
  const auto chars = [](const QString& s) { return int(s.size()); };
  const QString path = u"/music/rock/live/1999/track.mp3"_s;
  EXPECT_EQ(ShortenPath(path, 100, chars), path);
  // At 26 the widest fit is 24 characters: the leading folders are replaced by "..." and the root
  // slash is kept.
  EXPECT_EQ(ShortenPath(path, 26, chars), u"/.../live/1999/track.mp3"_s);
  EXPECT_EQ(ShortenPath(path, 20, chars), u"/.../1999/track.mp3"_s);
  EXPECT_EQ(ShortenPath(path, 15, chars), u"/.../track.mp3"_s);
  // At 13 even the root slash is dropped, leaving ".../track.mp3", exactly 13.
  EXPECT_EQ(ShortenPath(path, 13, chars), u".../track.mp3"_s);
  // Below the file name's width, the end of the name is kept behind "...": 3 + 5 = 8.
  EXPECT_EQ(ShortenPath(path, 8, chars), u"...k.mp3"_s);
  EXPECT_EQ(ShortenPath(u"plain-name.mp3"_s, 10, chars), u"...ame.mp3"_s);
}

TEST_F(LibraryAddTest, TheProgressWindowShowsShortPathsAndTheElapsedTime) {
  // The translated captions prove the progress window reads the language file, both the elapsed
  // label and the subtitle.
  FLang.PutLangFile(u"lang_b.ini"_s, "[Progress.Captions]\r\nlbElapsed=Verstrichen:\r\nlbSubTitle=ESC bricht ab\r\n");
  SetLanguageFileName(u"lang_b.ini"_s);
  auto w = Window();
  const QString longPath = u"/srv/station/music/library/archive/2019/rock/live recordings/"_s
                           u"Blue Quarter - Late Set (extended live version).mp3"_s;
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    if (style == u"Windows"_s)
      TStyleManager::SetSystemStyle();
    else
      ASSERT_TRUE(TStyleManager::TrySetStyle(style));
    TProgressFrm p(w.get());
    p.Start();
    EXPECT_EQ(p.ShownSubTitle(), u"ESC bricht ab"_s);
    // A started progress window disables its parent but stays usable itself, so Escape still
    // reaches it.
    EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(p.isEnabled());
    p.SetTitle(AddedTitle(120, 3));
    p.SetSubTitle(longPath);
    p.SetMaximum(200);
    p.SetPosition(123);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const auto* label = p.findChild<QLabel*>(u"lbSubTitle"_s);
    ASSERT_NE(label, nullptr);
    // SubTitle keeps the full path while ShownSubTitle holds the elided text that fits the label.
    EXPECT_EQ(p.SubTitle(), longPath);
    EXPECT_TRUE(p.ShownSubTitle().contains(u"..."_s));
    EXPECT_TRUE(p.ShownSubTitle().endsWith(u"version).mp3"_s));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(p.ShownSubTitle()), label->contentsRect().width());
    EXPECT_TRUE(p.ElapsedText().startsWith(u"Verstrichen: 00:0"_s)) << p.ElapsedText().toStdString();
    RenderToPng(&p, style == u"Windows"_s ? u"progress"_s : u"progress_dark"_s);
    // Finish gives the parent its input back; the test also expects Cancelled to report true
    // afterwards.
    p.Finish();
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(p.Cancelled());
  }
}

}  // namespace

}  // namespace library_add_test
