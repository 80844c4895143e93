/*
 * Drives the library window's list actions end to end: deleting rows or files, copying and moving
 * to a folder, renaming, moving or copying to another library, editing tags, sending to a player
 * host, exporting, printing and the lyrics column. The fixture builds a data folder with an SQLite
 * database holding the libraries Main and Other, four small non-audio files whose tags live only
 * in the cache, and a base ini that opens Main. Message boxes are recorded and answered Yes unless
 * a test changes the answer. Prompts go through TListPrompts, which SetUp clears and TearDown
 * restores. Results are checked where they must agree: files on disk, library rows in the database
 * and the window's rows.
 */
#include "cb_listactions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QJsonObject>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QSet>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <functional>

#include "cb_export.h"
#include "cb_settings.h"
#include "foundation/com_baseini.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "frm_lyrics.h"
#include "frm_print.h"
#include "foundation/widgets/hx_printpage.h"
#include "frm_toplayer.h"
#include "library_main.h"
#include "platform/widgets/style_manager.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "support/child_process.h"
#include "support/hostsim_client.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"

namespace {

using namespace Qt::StringLiterals;

/// Prompts with one answer set.
template <class M, class F>
TListPrompts With(M TListPrompts::*member, F answer) {
  // Starts from default-constructed prompts, so only the chosen member answers in the prompts set
  // from it.
  TListPrompts p;
  p.*member = answer;
  return p;
}

/// The library window on an SQLite database in a temporary data folder,
/// with a library "Main" of small files under music/ and a second library
/// "Other"; every box is recorded and every prompt answered by the test.
class ListActionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitStoreUnits();
    FBoxes.Boxes.clear();  // no tag library here: the rows read the cached tags
    SetDataFolder(FData.Path() + u'/');
    SetLastProfileIniFile(FData.File(u"Profile/lastprofile.ini"_s));
    QDir().mkpath(FData.File(u"Profile"_s));
    QDir().mkpath(FData.File(u"music"_s));
    QDir().mkpath(FData.File(u"out"_s));
    // XDG_DATA_HOME points into the data folder, so the trash under share/Trash/files and any data
    // folder resolved later both stay inside the temporary directory.
    SetLanguageFileName(u"lang_b.ini"_s);
    SetCratebookArgs({});
    qputenv("XDG_DATA_HOME", FData.File(u"share"_s).toUtf8());
    TDatabaseParams p;
    p.Init();
    p.DBPath = FData.File(u"tracks.db"_s);
    p.UsrDir = DataFolder();
    p.SkipCacheValidation = true;  // the files are no audio: the rows read the cached tags
    InitAdditionalInfoStorage(aiSQLite, p);
    ASSERT_TRUE(Db()->LibraryCreate(u"Main"_s, FMain));
    ASSERT_TRUE(Db()->LibraryCreate(u"Other"_s, FOther));
    // Four tracks t0 to t3 with artists Artist 0 to 3. FFiles keeps their full paths, and the
    // tests index it as the window's rows 0 to 3.
    for (int i = 0; i < 4; ++i) FFiles << AddTrack(FMain, u"t%1.mp3"_s.arg(i), u"Artist %1"_s.arg(i));
    {
      // LastBaseId makes every new library window open Main. The ini is saved in its own scope
      // before any window reads it.
      TBaseIni ini;
      ini.LastBaseId = FMain;
      ASSERT_TRUE(ini.Save());
    }
    // Prompts start empty in each test, and the ones in force before are kept so TearDown can put
    // them back.
    FOld = SetListPrompts({});
  }
  void TearDown() override {
    SetListPrompts(FOld);
    SetCratebookArgs({});
    qunsetenv("XDG_DATA_HOME");
    // RenderThePrintWindowAndTheDialogs switches to a dark style, so the system style is restored
    // for the next test.
    TStyleManager::SetSystemStyle();
    DoneStoreUnits();  // its log writes into the folder: closed before the folder goes
  }

  static TdmSQLite* Db() { return dmSQLite.load(); }

  QString AddTrack(int library, const QString& name, const QString& artist, const QString& lyrics = {}) {
    // Each file's content names it, so the copy and move checks can tell which file ended up
    // where.
    const QString fn = FData.Write(u"music/"_s + name, "audio " + name.toUtf8());
    const int64_t id = Db()->GetTrackId(fn, true);
    EXPECT_TRUE(Db()->LibraryAddTrack(library, id, fn));
    TPlaylistEntry e;
    e.Filename = fn;
    e.Artist = artist;
    e.Title = u"Title"_s;
    e.Duration = 61000;
    e.ExtW().Lyrics = lyrics;
    // The tags and length are cached so the rows show artist, title and 61 s without reading
    // audio. The Rock tag is set only after both cache writes and is saved through SetTrackParams.
    Db()->CacheSet(fn, id, e, crTag);
    Db()->CacheSet(fn, id, e, crLength);
    e.ExtW().TagsList = u"Rock"_s;
    EXPECT_TRUE(Db()->SetTrackParams(id, e));
    return fn;
  }
  // File names of the library's members in the order LibrarySelect returns them.
  static QStringList Members(int library) {
    QVector<TLibraryTrack> list;
    EXPECT_TRUE(Db()->LibrarySelect(library, list));
    QStringList names;
    for (const TLibraryTrack& t : list) names << QFileInfo(t.FN).fileName();
    return names;
  }
  // File names of the window's rows from top to bottom.
  static QStringList Rows(TLibraryFrm& w) {
    QStringList names;
    for (int r = 0; r < w.Rows().rowCount(); ++r) names << QFileInfo(w.Rows().Row(r).FileName).fileName();
    return names;
  }
  // Clears the selection, then selects whole rows at the given indexes.
  static void Select(TLibraryFrm& w, const QList<int>& rows) {
    QItemSelectionModel* sel = w.List()->selectionModel();
    sel->clearSelection();
    for (int r : rows) sel->select(w.Rows().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Fires a window action found by object name; a missing or disabled action ends the test.
  static void Trigger(TLibraryFrm& w, const char* name) {
    QAction* a = w.findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(a, nullptr) << name;
    ASSERT_TRUE(a->isEnabled()) << name;
    a->trigger();
  }
  /// A track with lyrics, shown in w; its row, -1 when it is not listed.
  int ShowLyricsTrack(TLibraryFrm& w) {
    AddTrack(FMain, u"z.mp3"_s, u"Zed"_s, u"First line\nSecond line"_s);
    w.show();
    // indexOf gives -1 when the window's rows do not include z.mp3.
    return int(Rows(w).indexOf(u"z.mp3"_s));
  }
  // Answers every folder prompt with folder, until the prompts are set again.
  void AnswerFolder(const QString& folder) {
    TListPrompts p;
    p.Folder = [folder](QString& f) {
      f = folder;
      return true;
    };
    SetListPrompts(p);
  }

  TTestDir FData;
  TLangFolder FLang;
  // Starts answering IDYES; tests change the answer with SetAnswer.
  TMsgBoxRecorder FBoxes{IDYES};
  TListPrompts FOld;
  int FMain = -1, FOther = -1;
  QStringList FFiles;
};

// With nothing selected, Delete still refreshes the list. With a selection it removes library rows
// only, never files, and asks no question. Deleting row 1 (t1), then rows 0 and 2 of what is left
// (t0 and t3), leaves only t2.
TEST_F(ListActionsTest, DeleteRemovesTheSelectedRowsAndAlwaysRefreshes) {
  TLibraryFrm w;
  w.show();
  ASSERT_EQ(Rows(w).size(), 4);
  const int refreshes = w.RefreshCount();
  Trigger(w, "pmDelete");  // nothing selected
  EXPECT_GT(w.RefreshCount(), refreshes);
  EXPECT_EQ(Members(FMain).size(), 4);
  Select(w, {1});
  Trigger(w, "mnuDelete");
  Select(w, {0, 2});
  Trigger(w, "pmDelete");
  EXPECT_EQ(Members(FMain), QStringList{u"t2.mp3"_s});
  EXPECT_EQ(Rows(w), QStringList{u"t2.mp3"_s});
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());  // no question asked
  for (const QString& f : FFiles) EXPECT_TRUE(QFileInfo::exists(f));
}

TEST_F(ListActionsTest, DeleteFromDiskKeepsTheRowOfAFileThatCannotBeRecycled) {
  TLibraryFrm w;
  w.show();
  // t1 is removed first so it cannot go to the trash. The first box is the Yes/No question and the
  // second names t1; t1's row stays, while t0 and t2 go to the trash.
  ASSERT_TRUE(QFile::remove(FFiles[1]));
  Select(w, {0, 1, 2});
  Trigger(w, "pmDeleteFromDisk");
  ASSERT_EQ(FBoxes.Boxes.size(), 2);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Delete file"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Flags & MB_TYPEMASK, MB_YESNO);
  EXPECT_TRUE(FBoxes.Boxes[1].Text.contains(FFiles[1])) << FBoxes.Boxes[1].Text.toStdString();
  EXPECT_EQ(Members(FMain), (QStringList{u"t1.mp3"_s, u"t3.mp3"_s}));
  EXPECT_EQ(Rows(w), (QStringList{u"t1.mp3"_s, u"t3.mp3"_s}));
  EXPECT_FALSE(QFileInfo::exists(FFiles[0]));
  EXPECT_EQ(QDir(FData.File(u"share/Trash/files"_s)).entryList(QDir::Files).size(), 2);

  // No: nothing happens.
  FBoxes.SetAnswer(IDNO);
  // The rows are now t1 and t3, so row 1 is t3; answering No leaves its file in place.
  Select(w, {1});
  Trigger(w, "mnuDeleteFromDisk");
  EXPECT_TRUE(QFileInfo::exists(FFiles[3]));
}

TEST_F(ListActionsTest, CopyToFolderReportsAFileThatExistsAndCopiesTheOthers) {
  const QString out = FData.File(u"out"_s);
  // t1 already exists in out with other content. With OverwriteCopy off, its copy fails with one
  // error box (error icon, topmost, foreground), t0 and t2 are copied, and the list keeps all four
  // rows.
  FData.Write(u"out/t1.mp3"_s, "keep me");
  AnswerFolder(out);
  TLibraryFrm w;
  w.show();
  w.BaseIni().OverwriteCopy = false;
  Select(w, {0, 1, 2});
  Trigger(w, "pmCopyToFolder");
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Cannot copy file: "_s + FFiles[1]);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Copy error"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Flags & (MB_ICONMASK | MB_TOPMOST | MB_SETFOREGROUND),
            MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
  EXPECT_EQ(TTestDir::Read(FData.File(u"out/t1.mp3"_s)), QByteArray("keep me"));
  EXPECT_EQ(TTestDir::Read(FData.File(u"out/t0.mp3"_s)), QByteArray("audio t0.mp3"));
  EXPECT_EQ(TTestDir::Read(FData.File(u"out/t2.mp3"_s)), QByteArray("audio t2.mp3"));
  EXPECT_EQ(Rows(w).size(), 4);

  // With OverwriteCopy the file is replaced; the folder was remembered.
  FBoxes.Boxes.clear();
  w.BaseIni().OverwriteCopy = true;
  // The second folder prompt receives the folder chosen the first time, which shows that it was
  // remembered.
  SetListPrompts(With(&TListPrompts::Folder, [out](QString& f) {
    EXPECT_EQ(f, out);
    return true;
  }));
  Select(w, {1});
  Trigger(w, "pmCopyToFolder");
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  EXPECT_EQ(TTestDir::Read(FData.File(u"out/t1.mp3"_s)), QByteArray("audio t1.mp3"));
}

TEST_F(ListActionsTest, MoveToFolderRenamesTheRowsAndCountsTheFailures) {
  const QString out = FData.File(u"out"_s);
  // t2 already exists in out, so its move fails. One summary box counts the single failure and
  // names the file, the existing target keeps its content and t2 stays where it was. The moved
  // rows point to the new paths in the window and in the database, and the database keeps the
  // library order.
  FData.Write(u"out/t2.mp3"_s, "already here");
  AnswerFolder(out);
  TLibraryFrm w;
  w.show();
  Select(w, {0, 2, 3});
  Trigger(w, "pmMoveToFolder");
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_TRUE(FBoxes.Boxes[0].Text.startsWith(u"Complete with errors. 1 files were not moved."_s))
      << FBoxes.Boxes[0].Text.toStdString();
  EXPECT_TRUE(FBoxes.Boxes[0].Text.contains(FFiles[2]));
  EXPECT_EQ(TTestDir::Read(FData.File(u"out/t2.mp3"_s)), QByteArray("already here"));
  EXPECT_TRUE(QFileInfo::exists(FFiles[2]));
  EXPECT_EQ(w.Rows().Row(0).FileName, QDir(out).filePath(u"t0.mp3"_s));
  EXPECT_EQ(w.Rows().Row(2).FileName, FFiles[2]);
  EXPECT_EQ(w.Rows().Row(3).FileName, QDir(out).filePath(u"t3.mp3"_s));
  QVector<TLibraryTrack> members;
  ASSERT_TRUE(Db()->LibrarySelect(FMain, members));
  QStringList stored;
  for (const TLibraryTrack& t : members) stored << t.FN;
  EXPECT_EQ(stored, (QStringList{QDir(out).filePath(u"t0.mp3"_s), FFiles[1], FFiles[2], QDir(out).filePath(u"t3.mp3"_s)}));
  // Every library row points at a file that exists.
  for (const QString& fn : stored) EXPECT_TRUE(QFileInfo::exists(fn)) << fn.toStdString();

  FBoxes.Boxes.clear();
  // Row 1 is t1, still in music; moving it alone succeeds and shows the success box with its
  // caption.
  Select(w, {1});
  Trigger(w, "pmMoveToFolder");
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"File(s) moved successfully."_s);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Complete"_s);
}

/// Cancels the track operation's progress window once it shows done files;
/// beforeCancel, when given, gets the window first.
class TCancelAt {
public:
  // A zero-interval timer fires whenever the event loop runs while the action works. Each time, it
  // looks through every top-level widget for a visible TrackOpProgress dialog whose value has
  // reached done, hands it to beforeCancel and then cancels it. The timer keeps firing while this
  // object lives, so it must be created before the action starts and outlive it.
  explicit TCancelAt(int done, std::function<void(QProgressDialog*)> beforeCancel = {}) {
    QObject::connect(&FTimer, &QTimer::timeout, [done, beforeCancel = std::move(beforeCancel)] {
      for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* p : top->findChildren<QProgressDialog*>(u"TrackOpProgress"_s))
          if (p->isVisible() && p->value() >= done) {
            if (beforeCancel) beforeCancel(p);
            p->cancel();
          }
    });
    FTimer.start(0);
  }

private:
  // Owned here, so the checks stop when the object is destroyed.
  QTimer FTimer;
};

// Cancelling at two files done must leave everything consistent. For the move, exactly t0 and t1
// are in out, the database rows equal the window rows, and each points to an existing file. For
// the delete, two files reach the trash and two rows remain, each on an existing file. Neither
// cancel shows an error box.
TEST_F(ListActionsTest, ACancelledMoveOrDeleteLeavesFilesAndRowsAgreeing) {
  const QString out = FData.File(u"out"_s);
  QDir().mkpath(out);
  AnswerFolder(out);
  {
    TLibraryFrm w;
    w.show();
    Select(w, {0, 1, 2, 3});
    TCancelAt cancel(2);
    Trigger(w, "pmMoveToFolder");
    EXPECT_TRUE(FBoxes.Boxes.isEmpty()) << FBoxes.Boxes.value(0).Text.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{u"t0.mp3"_s, u"t1.mp3"_s}));
    QVector<TLibraryTrack> members;
    ASSERT_TRUE(Db()->LibrarySelect(FMain, members));
    QSet<QString> stored, listed;
    for (const TLibraryTrack& t : members) stored.insert(t.FN);
    for (int r = 0; r < w.Rows().rowCount(); ++r) listed.insert(w.Rows().Row(r).FileName);
    EXPECT_EQ(listed, stored);
    for (const QString& fn : stored) EXPECT_TRUE(QFileInfo::exists(fn)) << fn.toStdString();
  }
  {
    TLibraryFrm w;
    w.show();
    Select(w, {0, 1, 2, 3});
    TCancelAt cancel(2);
    Trigger(w, "pmDeleteFromDisk");
    ASSERT_EQ(FBoxes.Boxes.size(), 1);  // the question alone
    EXPECT_EQ(QDir(FData.File(u"share/Trash/files"_s)).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(Rows(w).size(), 2);
    EXPECT_EQ(Members(FMain).size(), 2);
    for (int r = 0; r < w.Rows().rowCount(); ++r) EXPECT_TRUE(QFileInfo::exists(w.Rows().Row(r).FileName));
  }
}

TEST_F(ListActionsTest, RenameNeverReplacesAFile) {
  TLibraryFrm w;
  w.show();
  Select(w, {0});
  // Renaming t0 to t1's full path is refused with an error box, and both files keep their
  // contents.
  SetListPrompts(With(&TListPrompts::Rename, [this](const QString& caption, QString& value) {
    EXPECT_EQ(caption, u"Rename"_s);
    EXPECT_EQ(value, FFiles[0]);
    value = FFiles[1];
    return true;
  }));
  Trigger(w, "pmRename");
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Error: file can not be renamed."_s);
  EXPECT_EQ(TTestDir::Read(FFiles[0]), QByteArray("audio t0.mp3"));
  EXPECT_EQ(TTestDir::Read(FFiles[1]), QByteArray("audio t1.mp3"));

  // A bare name stays in the file's folder.
  SetListPrompts(With(&TListPrompts::Rename, [](const QString&, QString& value) {
    value = u"renamed.mp3"_s;
    return true;
  }));
  Trigger(w, "pmRename");
  const QString renamed = FData.File(u"music/renamed.mp3"_s);
  EXPECT_EQ(TTestDir::Read(renamed), QByteArray("audio t0.mp3"));
  EXPECT_EQ(w.Rows().Row(0).FileName, renamed);
  // GetTrackFN returns the stored name lower-cased, so the comparison is against
  // renamed.toLower().
  EXPECT_EQ(Db()->GetTrackFN(w.Rows().Row(0).TrackId), renamed.toLower());
  EXPECT_EQ(w.RowEntry(0).Filename, renamed);
}

// The library index comes from the window's library list, not the database id. The last argument
// chooses move: copying row 0 adds t0 to Other and keeps all four rows in Main, while moving rows
// 1 to 3 adds them to Other and removes them from Main and from the list.
TEST_F(ListActionsTest, MoveAndCopyToAnotherLibrary) {
  TLibraryFrm w;
  w.show();
  int other = -1;
  for (int i = 0; i < w.LibraryList().size(); ++i)
    if (w.LibraryList()[i].Id == FOther) other = i;
  ASSERT_GE(other, 0);
  Select(w, {0});
  MoveOrCopyToLibraryClick(w, other, false);
  EXPECT_EQ(Members(FOther), QStringList{u"t0.mp3"_s});
  EXPECT_EQ(Rows(w).size(), 4);
  Select(w, {1, 2, 3});
  MoveOrCopyToLibraryClick(w, other, true);
  EXPECT_EQ(Members(FOther), (QStringList{u"t0.mp3"_s, u"t1.mp3"_s, u"t2.mp3"_s, u"t3.mp3"_s}));
  EXPECT_EQ(Members(FMain), QStringList{u"t0.mp3"_s});
  EXPECT_EQ(Rows(w), QStringList{u"t0.mp3"_s});
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(ListActionsTest, AddAndRemoveTagsOfTheSelection) {
  TLibraryFrm w;
  w.show();
  Select(w, {0, 2});
  (void)w.RowEntry(0);
  SetListPrompts(With(&TListPrompts::Tags, [](const QString& caption, QString& tags) {
    EXPECT_EQ(caption, u"Add tags"_s);
    tags = u"rock\tNight"_s;
    return true;
  }));
  Trigger(w, "pmAddTags");
  // The added rock matches the existing Rock regardless of case, and the result lists Night before
  // Rock. Only the selected rows 0 and 2 change; row 1 keeps Rock.
  EXPECT_EQ(w.RowEntry(0).Ext().TagsList, u"Night\tRock"_s);
  EXPECT_EQ(w.RowEntry(2).Ext().TagsList, u"Night\tRock"_s);
  EXPECT_EQ(w.RowEntry(1).Ext().TagsList, u"Rock"_s);
  SetListPrompts(With(&TListPrompts::Tags, [](const QString&, QString& tags) {
    tags = u"ROCK"_s;
    return true;
  }));
  // Removing ROCK drops Rock regardless of case. Then a declined prompt leaves the tags as they
  // are.
  Trigger(w, "pmRemoveTags");
  EXPECT_EQ(w.RowEntry(0).Ext().TagsList, u"Night"_s);
  SetListPrompts(With(&TListPrompts::Tags, [](const QString&, QString&) { return false; }));
  Trigger(w, "pmAddTags");
  EXPECT_EQ(w.RowEntry(0).Ext().TagsList, u"Night"_s);
}

TEST_F(ListActionsTest, SendToPlayerWritesTheSelectionAndKeepsThePosition) {
  THostSimClient host({}, FData.Path());
  ASSERT_TRUE(host.Start());
  TLibraryFrm w;
  w.show();
  // The window is given the host's handle only after it is shown, because showing it reads the
  // process's own arguments.
  SetCratebookArgs({host.Handle(), {}});  // the first show read the real command line
  w.BaseIni().SPPos = 7;
  Select(w, {3, 1});
  // The prompt sees 1 for a stored SPPos of 7. The answer 4 is sent to the host as lParam and
  // saved back to SPPos.
  SetListPrompts(With(&TListPrompts::InsertPosition, [](int& position) {
    EXPECT_EQ(position, 1);  // a stored 7 shows as the end of the playlist
    position = 4;
    return true;
  }));
  Trigger(w, "mnuSendToPlayer");
  ASSERT_TRUE(host.WaitForEntries(2));
  const QList<QJsonObject> got = host.Received();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[1].value(u"lParam"_s).toInteger(), 4);
  // The file lists the selected rows in row order, t1 before t3, although they were selected as
  // row 3 and then row 1.
  EXPECT_EQ(THostSimClient::FileContent(got[1]),
            "\xEF\xBB\xBF#EXTM3U\r\n" + FFiles[1].toUtf8() + "\r\n" + FFiles[3].toUtf8());
  EXPECT_EQ(w.BaseIni().SPPos, 4);
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(ListActionsTest, TheSendDialogMapsItsPositions) {
  TToPlayerFrm form;
  // A stored 7 checks the first radio button, as the end of the playlist; position 3 survives a
  // round trip.
  form.SetInsertPosition(7);
  EXPECT_TRUE(form.rbPosition[0]->isChecked());
  form.SetInsertPosition(3);
  EXPECT_EQ(form.InsertPosition(), 3);
  // WhenModal runs the callback once exec() shows the dialog. Checking the second radio button and
  // pressing Send gives position 2.
  WhenModal([](QWidget* d) {
    auto* f = qobject_cast<TToPlayerFrm*>(d);
    ASSERT_NE(f, nullptr);
    f->rbPosition[1]->setChecked(true);
    f->btSend->click();
  });
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_EQ(form.InsertPosition(), 2);
}

TEST_F(ListActionsTest, ExportOfTheWholeLibraryIgnoresTheFilter) {
  TLibraryFrm w;
  w.show();
  auto* artist = w.findChild<QLineEdit*>(u"edArtist"_s);
  ASSERT_NE(artist, nullptr);
  artist->setText(u"Artist 2"_s);
  // The filter may take effect only after events run, so the test waits up to about 500 ms for the
  // single row.
  for (int i = 0; i < 50 && w.Rows().rowCount() != 1; ++i) QTest::qWait(10);
  ASSERT_TRUE(w.Filtered());
  ASSERT_EQ(Rows(w), QStringList{u"t2.mp3"_s});
  const QString csv = FData.File(u"out/list.CSV"_s), m3u = FData.File(u"out/list.txt"_s);
  SetListPrompts(With(&TListPrompts::ExportFile, [m3u](QString& fn) {
    fn = m3u;
    return true;
  }));
  Trigger(w, "mnuExport");
  // The whole library is exported despite the filter. The .txt name gives M3U8, and the header
  // plus four tracks separated by CRLF contain four CRLFs.
  EXPECT_EQ(TTestDir::Read(m3u).count("\r\n"), 4);
  SetListPrompts(With(&TListPrompts::ExportFile, [csv](QString& fn) {
    fn = csv;
    return true;
  }));
  Select(w, {0});
  Trigger(w, "mnuExportSelected");
  EXPECT_TRUE(TTestDir::Read(csv).startsWith("\xEF\xBB\xBF" "artist,title,"));
  // The .CSV name gives CSV. The selection of one row gives the header and that row, so one CRLF.
  EXPECT_EQ(TTestDir::Read(csv).count("\r\n"), 1);
  SetListPrompts(With(&TListPrompts::ExportFile, [this](QString& fn) {
    fn = FData.File(u"no/such/folder/x.m3u8"_s);
    return true;
  }));
  // A file in a folder that does not exist gives exactly one box starting with the save failure
  // text.
  Trigger(w, "mnuExport");
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_TRUE(FBoxes.Boxes[0].Text.startsWith(u"Save operation failed: "_s));
}

TEST_F(ListActionsTest, PrintShowsThePageAndSavesACopy) {
  QDir().mkpath(FData.File(u"Templates"_s));
  QFile::copy(QStringLiteral(CRATEBOOK_TEMPLATES_DIR "/PrintCratebook.htm"), FData.File(u"Templates/PrintCratebook.htm"_s));
  TLibraryFrm w;
  w.show();
  const QString saved = FData.File(u"out/page.html"_s);
  QString shownText;
  // The modal print window gets a few event passes for its page to load before its text is read.
  // Save with the picker writes the same bytes as the page file that was built.
  WhenModalOf<TPrintFrm>([&](TPrintFrm* f) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    shownText = f->wbPage->toPlainText();
    f->SavePicker = [&saved](QString& fn) {
      fn = saved;
      return true;
    };
    f->btSave->click();
    f->reject();
  });
  Trigger(w, "mnuPrint");
  EXPECT_TRUE(shownText.contains(u"Artist 3"_s)) << shownText.toStdString();
  EXPECT_EQ(TTestDir::Read(saved), TTestDir::Read(PrintPageFile()));
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  // No PrintProgress dialog may remain after printing.
  EXPECT_EQ(w.findChild<QProgressDialog*>(u"PrintProgress"_s), nullptr);

  // A filtered list prints only what it shows.
  auto* artist = w.findChild<QLineEdit*>(u"edArtist"_s);
  ASSERT_NE(artist, nullptr);
  artist->setText(u"Artist 2"_s);
  for (int i = 0; i < 50 && w.Rows().rowCount() != 1; ++i) QTest::qWait(10);
  ASSERT_TRUE(w.Filtered());
  WhenModalOf<TPrintFrm>([&](TPrintFrm* f) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    shownText = f->wbPage->toPlainText();
    f->close();
  });
  Trigger(w, "mnuPrint");
  EXPECT_TRUE(shownText.contains(u"Artist 2"_s)) << shownText.toStdString();
  EXPECT_FALSE(shownText.contains(u"Artist 3"_s)) << shownText.toStdString();
  artist->clear();

  QFile::remove(FData.File(u"Templates/PrintCratebook.htm"_s));
  // Without the template, Print shows one box naming the missing path.
  Trigger(w, "mnuPrint");
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Template file not found!\n"_s + FData.File(u"Templates/PrintCratebook.htm"_s));
}

// The operation behind the Library menu's Print, given ids: only their tracks.
TEST_F(ListActionsTest, PrintLibraryPrintsTheTracksOfTheIdsGiven) {
  QDir().mkpath(FData.File(u"Templates"_s));
  QFile::copy(QStringLiteral(CRATEBOOK_TEMPLATES_DIR "/PrintCratebook.htm"), FData.File(u"Templates/PrintCratebook.htm"_s));
  TLibraryFrm w;
  w.show();
  const QSet<int64_t> ids{Db()->GetTrackId(FFiles[1], false)};
  QString shownText;
  WhenModalOf<TPrintFrm>([&](TPrintFrm* f) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    shownText = f->wbPage->toPlainText();
    f->reject();
  });
  // Only the id of t1 is given, so the page shows Artist 1 and not Artist 2.
  PrintLibrary(FMain, &ids, &w, 1);
  EXPECT_TRUE(shownText.contains(u"Artist 1"_s)) << shownText.toStdString();
  EXPECT_FALSE(shownText.contains(u"Artist 2"_s)) << shownText.toStdString();
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

// As a station runs it: the program folder (KESTROVA_PROGRAM_FOLDER) is the
// built one with a uid.ini, so the first run makes a new data folder and
// copies the program folder's Templates into it; Print then finds its
// template there.
TEST_F(ListActionsTest, PrintFromAFreshDataFolderFindsTheProgramFoldersTemplate) {
  TLibraryFrm w;  // on the fixture's library
  w.show();
  TTestDir program;
  QString error;
  // LinkProgramFolder makes the temporary folder act as the built program folder. uid.ini then
  // makes ResolveDataFolder choose a new data folder under XDG_DATA_HOME whose name ends in
  // _Print, and copy the Templates there.
  ASSERT_TRUE(LinkProgramFolder(program.Path(), &error)) << error.toStdString();
  program.Write(u"uid.ini"_s, "[Settings]\r\nUID=Print\r\n");
  const QString oldProgram = ProgramFolder(), oldData = DataFolder();
  SetProgramFolder(program.Path());
  ResolveDataFolder(QString());
  const QString data = DataFolder();
  // The program folder is restored at once, but the resolved data folder stays in force until
  // after Print and is restored only then.
  SetProgramFolder(oldProgram);
  ASSERT_EQ(data, FData.File(u"share/Norvane/Kestrova_Print/"_s));
  EXPECT_EQ(PrintTemplateFile(), data + u"Templates/PrintCratebook.htm"_s);

  QString shownText;
  WhenModalOf<TPrintFrm>([&](TPrintFrm* f) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    shownText = f->wbPage->toPlainText();
    f->reject();
  });
  Trigger(w, "mnuPrint");
  SetDataFolder(oldData);
  EXPECT_TRUE(FBoxes.Boxes.isEmpty()) << (FBoxes.Boxes.isEmpty() ? "" : FBoxes.Boxes[0].Text.toStdString());
  EXPECT_TRUE(shownText.contains(u"Artist 3"_s)) << shownText.toStdString();
}

// On paper the list spans the printable width and no running number or
// word is split over two lines.
TEST_F(ListActionsTest, ThePrintedListSpansThePageAndSplitsNoNumber) {
  QDir().mkpath(FData.File(u"Templates"_s));
  QFile::copy(QStringLiteral(CRATEBOOK_TEMPLATES_DIR "/PrintCratebook.htm"), FData.File(u"Templates/PrintCratebook.htm"_s));
  // 116 more tracks make 120, so the table has a header row and 120 numbered rows and needs more
  // than one page at 300 dpi.
  for (int i = 4; i < 120; ++i) AddTrack(FMain, u"t%1.mp3"_s.arg(i), u"Artist %1"_s.arg(i));
  QString error;
  ASSERT_EQ(BuildPrintPage(FMain, nullptr, error), prOk) << error.toStdString();
  TPrintBrowser page;
  page.setSource(QUrl::fromLocalFile(PrintPageFile()), QTextDocument::HtmlResource);
  QPdfWriter pdf(FData.File(u"out.pdf"_s));
  pdf.setResolution(300);
  const std::unique_ptr<QTextDocument> doc = LayOutForPrinting(*page.document(), pdf);
  QTextTable* table = nullptr;
  // Takes the first table among the root frame's child frames.
  for (QTextFrame* f : doc->rootFrame()->childFrames())
    if ((table = qobject_cast<QTextTable*>(f))) break;
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows(), 121);
  // Laid out for the PDF writer, the table must fill over 97 % of the page width, each row's
  // number in column 0 must equal its row, and neither that number nor the artist may wrap to a
  // second line.
  EXPECT_GT(doc->documentLayout()->frameBoundingRect(table).width(), 0.97 * pdf.width());
  EXPECT_GT(doc->pageCount(), 1);
  for (int row = 1; row < table->rows(); ++row) {
    const QTextBlock number = table->cellAt(row, 0).firstCursorPosition().block();
    ASSERT_EQ(number.text(), QString::number(row));
    EXPECT_EQ(number.layout()->lineCount(), 1) << row;
    const QTextBlock artist = table->cellAt(row, 1).firstCursorPosition().block();
    EXPECT_EQ(artist.layout()->lineCount(), 1) << row;
  }
}

TEST_F(ListActionsTest, TheLyricsColumnOpensAViewerWhenThereAreLyrics) {
  TLibraryFrm w;
  const int row = ShowLyricsTrack(w);
  ASSERT_GE(row, 0);
  // A click on the lyrics column does nothing until the row's entry has been loaded through
  // RowEntry, and nothing for a row without lyrics.
  LyricsClick(w, row);  // not loaded yet: nothing
  EXPECT_TRUE(w.findChildren<TLyricsFrm*>().isEmpty());
  (void)w.RowEntry(row);
  (void)w.RowEntry(0);
  LyricsClick(w, 0);  // no lyrics
  EXPECT_TRUE(w.findChildren<TLyricsFrm*>().isEmpty());
  LyricsClick(w, row);
  // Each click on a row with lyrics opens a new non-modal viewer, so two clicks give two. The text
  // keeps its line breaks once the carriage returns are removed for the comparison.
  LyricsClick(w, row);
  const QList<TLyricsFrm*> viewers = w.findChildren<TLyricsFrm*>();
  ASSERT_EQ(viewers.size(), 2);
  EXPECT_EQ(viewers[0]->mmLyrics->toPlainText().remove(u'\r'), u"First line\nSecond line"_s);
  EXPECT_FALSE(viewers[0]->isModal());
  for (TLyricsFrm* v : viewers) v->close();
}

TEST_F(ListActionsTest, ADoubleClickOnTheLyricsCellOpensOnlyTheViewer) {
  TLibraryFrm w;
  const int row = ShowLyricsTrack(w);
  ASSERT_GE(row, 0);
  (void)w.RowEntry(row);
  QStringList prelistened;
  // The opener is replaced so every prelisten request is recorded instead of played.
  SetPrelistenOpener([&](const QString& file, IPrelistenTrackEnum*) { prelistened << file; });
  QTreeView* list = w.List();
  list->header()->showSection(lcLyrics);
  // The lyrics column is shown and widened so its cell has a visible centre to click.
  list->header()->resizeSection(lcLyrics, 80);
  const QModelIndex lyrics = w.Rows().index(row, lcLyrics);
  list->scrollTo(lyrics);
  const QPoint at = list->visualRect(lyrics).center();
  ASSERT_TRUE(list->viewport()->rect().contains(at));
  // As a mouse gives it: a click, then the double click and its release.
  const auto doubleClick = [list](QPoint p) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, p);
  };
  // A double click on the lyrics cell opens exactly one viewer and asks for no prelisten.
  doubleClick(at);
  EXPECT_EQ(w.findChildren<TLyricsFrm*>().size(), 1);
  EXPECT_TRUE(prelistened.isEmpty()) << prelistened.join(u' ').toStdString();
  // Elsewhere in the row a double click still prelistens.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  const QModelIndex title = w.Rows().index(row, lcTitle);
  list->scrollTo(title);
  doubleClick(list->visualRect(title).center());
  EXPECT_EQ(prelistened.size(), 1);
  SetPrelistenOpener({});
  for (TLyricsFrm* v : w.findChildren<TLyricsFrm*>()) v->close();
}

TEST_F(ListActionsTest, RenderThePrintWindowAndTheDialogs) {
  // Skipped unless rendering is requested. For the light and the dark style it renders the print
  // window, its page preview, the send dialog, the lyrics viewer and a move's progress dialog to
  // PNG files, with a suffix for the dark style.
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  QDir().mkpath(FData.File(u"Templates"_s));
  QFile::copy(QStringLiteral(CRATEBOOK_TEMPLATES_DIR "/PrintCratebook.htm"), FData.File(u"Templates/PrintCratebook.htm"_s));
  AddTrack(FMain, u"Coastline - Harbour Lights.mp3"_s, u"Coastline & <Friends>"_s, u"Lights on the water\nHarbour at night"_s);
  QString error;
  ASSERT_EQ(BuildPrintPage(FMain, nullptr, error), prOk) << error.toStdString();
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    const QString suffix = style == u"Windows"_s ? QString() : u"_dark"_s;
    if (style == u"Windows"_s) TStyleManager::SetSystemStyle();
    else ASSERT_TRUE(TStyleManager::TrySetStyle(style));
    TPrintFrm print;
    print.URL = QUrl::fromLocalFile(PrintPageFile()).toString();
    RenderToPng(&print, u"print"_s + suffix);
    // The pages as the preview shows them.
    QPrinter printer;
    QPrintPreviewWidget preview(&printer);
    QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, &preview,
                     [&print](QPrinter* p) { PrintOnPages(*print.wbPage->document(), *p); });
    preview.resize(700, 900);
    preview.fitToWidth();
    RenderToPng(&preview, u"print_preview"_s + suffix);
    TToPlayerFrm send;
    send.SetInsertPosition(2);
    RenderToPng(&send, u"send_to_playlist"_s + suffix);
    TLyricsFrm lyrics(u"Lights on the water\nHarbour at night"_s);
    RenderToPng(&lyrics, u"lyrics"_s + suffix);
    // The progress of a move over the library window, caught at its second file.
    TLibraryFrm w;
    w.BaseIni().Style = style;  // the window applies its own style when shown
    w.show();
    w.PostApplyStyle();
    QCoreApplication::processEvents();
    Select(w, {0, 1, 2, 3});
    // Each style gets its own target folder for the move.
    const QString out = FData.File(u"out"_s + suffix);
    QDir().mkpath(out);
    AnswerFolder(out);
    // When the progress dialog shows one file done, it is rendered and then cancelled, so the move
    // stops early.
    TCancelAt shot(1, [&suffix](QProgressDialog* p) { RenderToPng(p, u"move_progress"_s + suffix); });
    Trigger(w, "pmMoveToFolder");
  }
}

}  // namespace
