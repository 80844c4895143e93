#include "library_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QTreeView>

#include "foundation/com_baseini.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/kv_playersettings.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "support/hostsim_client.h"
#include "support/lang_fixture.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

/// A data folder with the track database on SQLite, a program folder with
/// the Cratebook language file, and every box recorded.
class LibraryFrmTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetDataFolder(FData.Path());
    SetLastProfileIniFile(FData.File(u"Profile/lastprofile.ini"_s));
    QDir().mkpath(FData.File(u"Profile"_s));
    SetLanguageFileName(u"lang_b.ini"_s);
    SetCratebookArgs({});
    OpenDatabase(FData.File(u"tracks.db"_s));
  }
  void TearDown() override {
    SetCratebookArgs({});
    (void)TakeChangedFiles();
    TStyleManager::SetSystemStyle();
  }

  static void OpenDatabase(const QString& path) {
    TDatabaseParams p;
    p.Init();
    p.DBPath = path;
    p.UsrDir = DataFolder();
    InitAdditionalInfoStorage(aiSQLite, p);
  }

  QVector<TLibraryRows::TRow> ThreeRows() const {
    QVector<TLibraryRows::TRow> rows(3);
    for (int i = 0; i < 3; ++i) {
      rows[i].TrackId = i + 1;
      rows[i].FileName = FData.File(QStringLiteral("track%1.mp3").arg(i));
    }
    return rows;
  }

  TTestDir FData;
  TLangFolder FLang;
  TMsgBoxRecorder FBoxes;
};

TEST_F(LibraryFrmTest, FirstShowWithAFailedPingSaysSoAndEndsTheProgram) {
  OpenDatabase(u"/nonexistent-folder/for/tracks.db"_s);
  ASSERT_FALSE(dmSQLite.load()->PingResult());
  TLibraryFrm w;
  int rc = -1;
  QTimer::singleShot(0, &w, [&] { w.show(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(42); });
  rc = QApplication::exec();
  EXPECT_EQ(rc, 0);  // the loop ended by the window's quit, not the guard
  ASSERT_FALSE(FBoxes.Boxes.isEmpty());
  EXPECT_EQ(FBoxes.Boxes[0].Text,
            u"Unable to connect to the database. Please check the connection parameters in Kestrova Settings."_s);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Database error"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_TRUE(w.InitDone());  // the rest of the first show still ran
}

TEST_F(LibraryFrmTest, FirstShowTranslatesRestoresAndOpensTheLastLibrary) {
  int rock = -1;
  ASSERT_TRUE(dmSQLite.load()->LibraryCreate(u"Rock"_s, rock));
  {
    TBaseIni ini;
    ini.LastBaseId = rock;
    ini.LastVolume = 64;
    ASSERT_TRUE(ini.Save());
  }
  FLang.PutLangFile(u"lang_b.ini"_s,
                    "\xEF\xBB\xBF[Main.Menus]\r\nmnuLibrary=Bibliothek\r\nmnuExit=Beenden\r\n"
                    "[Main.ListColumns]\r\nc0=K\xc3\xbcnstler\r\nc41='Ende'\r\n"
                    "[Strings]\r\ns0=Titel\r\ns3=(leer)\r\n");
  FData.Write(u"customfields.lst"_s, "Mood\r\n\r\nTempo feel\r\n");
  ParseCommandLine({});

  TLibraryFrm w;
  EXPECT_FALSE(w.InitDone());  // nothing but base.ini before the first show
  w.show();
  ASSERT_TRUE(w.InitDone());
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  EXPECT_EQ(w.windowTitle(), u"Cratebook - Rock"_s);
  EXPECT_EQ(w.CurrentLibrary().Id, rock);
  EXPECT_EQ(w.menuBar()->actions().value(0)->text(), u"Bibliothek"_s);
  EXPECT_EQ(w.Rows().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"Künstler"_s);
  EXPECT_EQ(w.Rows().Caption(41), u"Ende"_s);
  EXPECT_EQ(w.Rows().Caption(1), u"Title"_s);
  EXPECT_EQ(w.Rows().Caption(23), u"Mood"_s);
  EXPECT_EQ(w.Rows().Caption(24), u"Tempo feel"_s);
  EXPECT_EQ(w.Rows().Caption(25), u"(user field 3)"_s);
  EXPECT_EQ(w.WindowString(0), u"Titel"_s);
  EXPECT_EQ(w.WindowString(1), u"Duration"_s);
  EXPECT_EQ(w.WindowString(3), u"(leer)"_s);
  EXPECT_TRUE(w.List()->header()->isSectionHidden(40));
  EXPECT_FALSE(w.List()->header()->isSectionHidden(38));
  ASSERT_NE(w.Profile(), nullptr);
  EXPECT_EQ(w.Profile()->RearVolume, 64);  // the prelisten volume Cratebook kept
  auto* dbTools = w.findChild<QAction*>(u"mnuDatabaseTools"_s);
  ASSERT_NE(dbTools, nullptr);
  EXPECT_TRUE(dbTools->isEnabled());  // the local SQLite database
  auto* open = w.findChild<QMenu*>(u"mnuOpenLibrary"_s);
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open->actions().size(), 1);
  EXPECT_EQ(open->actions()[0]->text(), u"Rock"_s);

  // A second show does not run the initialization again.
  w.hide();
  w.Rows().SetCaption(23, u"changed"_s);
  w.show();
  EXPECT_EQ(w.Rows().Caption(23), u"changed"_s);

  w.Profile()->RearVolume = 71;
  w.List()->header()->resizeSection(0, 222);
  w.close();
  TBaseIni saved;
  saved.Read(true);
  EXPECT_EQ(saved.LastVolume, 71);
  EXPECT_EQ(saved.LastBaseId, rock);
  ASSERT_GT(saved.ListColumns.Count(), 0);
  EXPECT_EQ(saved.ListColumns[0].Width, 222);
  EXPECT_TRUE(QFile::exists(FData.File(u"windowpos.ini"_s)));
}

TEST_F(LibraryFrmTest, AnEmptyDatabaseShowsNoneInTheLibraryMenus) {
  TLibraryFrm w;
  w.show();
  for (const char* name : {"mnuOpenLibrary", "mnuDeleteLibrary", "mnuImportFromLibrary", "pmLibraries"}) {
    auto* menu = w.findChild<QMenu*>(QLatin1String(name));
    ASSERT_NE(menu, nullptr) << name;
    ASSERT_EQ(menu->actions().size(), 1) << name;
    EXPECT_EQ(menu->actions()[0]->text(), u"(none)"_s);
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
  }
  EXPECT_EQ(w.windowTitle(), u"Cratebook"_s);
}

/// An editor in this process: posts its requests to the library window and
/// records the answers.
class TFakeEditor {
public:
  TFakeEditor()
      : FEndpoint(u"TClipsmithFrm"_s, [this](TMessage& m) {
          if (m.Msg == WM_COPYDATA)
            Opened << GetWideField(RecordFromCopyData<TOpenTrackData>(*m.CopyData).FileName);
          else if (m.Msg == MSG_TRACK_NONE)
            ++None;
        }) {}
  HWND Handle() const { return FEndpoint.Handle(); }
  void Navigate(HWND library, int step) { ASSERT_TRUE(PostMessage(library, MSG_TRACK_NAVIGATE, step, Handle())); }
  QStringList Opened;
  int None = 0;

private:
  TWinMsgEndpoint FEndpoint;
};

TEST_F(LibraryFrmTest, TheEditorStepsThroughTheRowsAndItsExitReloadsThem) {
  TLibraryFrm w;
  w.show();
  w.Rows().SetRows(ThreeRows());
  for (int i = 0; i < 3; ++i) w.Rows().LoadEntry(i);
  TFakeEditor editor;

  editor.Navigate(w.Handle(), 1);  // nothing selected
  ASSERT_TRUE(WaitUntil([&] { return editor.None == 1; }));

  w.List()->selectionModel()->setCurrentIndex(w.Rows().index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  editor.Navigate(w.Handle(), 1);
  ASSERT_TRUE(WaitUntil([&] { return editor.Opened.size() == 1; }));
  EXPECT_EQ(editor.Opened[0], w.Rows().Row(1).FileName);
  EXPECT_EQ(w.List()->currentIndex().row(), 1);
  ASSERT_EQ(w.List()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(w.List()->selectionModel()->selectedRows()[0].row(), 1);

  // The editor ends: the rows it had open read their information again;
  // the third row, never opened, keeps its.
  const QString entry = w.Rows().Row(1).FileName;
  ASSERT_TRUE(w.Rows().Row(0).Entry && w.Rows().Row(1).Entry && w.Rows().Row(2).Entry);
  const QString oldFolder = ProgramFolder();
  TTestDir bin;
  SetProgramFolder(bin.Path() + u'/');
  ASSERT_TRUE(QFile::link(QStringLiteral(CLIPSMITH_STUB), bin.File(u"clipsmith"_s)));
  qputenv("CLIPSMITH_STUB_DIR", bin.Path().toLocal8Bit());
  ASSERT_TRUE(StartClipsmith(entry, entry.toUpper(), w.Handle()));
  ASSERT_TRUE(WaitUntil([&] { return !w.Rows().Row(1).Entry.has_value(); }));
  EXPECT_FALSE(w.Rows().Row(0).Entry.has_value());  // in the changed-files list
  EXPECT_TRUE(w.Rows().Row(2).Entry.has_value());
  qunsetenv("CLIPSMITH_STUB_DIR");
  SetProgramFolder(oldFolder);
}

TEST_F(LibraryFrmTest, NavigationFromAnotherProcessForItsWindowOnlyIsObeyed) {
  TLibraryFrm w;
  w.show();
  w.Rows().SetRows(ThreeRows());
  w.List()->selectionModel()->setCurrentIndex(w.Rows().index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  THostSimClient other;
  ASSERT_TRUE(other.Start());
  // This process asks for an answer to another process's window: ignored.
  ASSERT_TRUE(PostMessage(w.Handle(), MSG_TRACK_NAVIGATE, 1, other.Handle()));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_EQ(w.List()->currentIndex().row(), 0);
  EXPECT_TRUE(TakeChangedFiles().isEmpty());
  EXPECT_TRUE(other.Received().isEmpty());
}

TEST_F(LibraryFrmTest, ThePrelistenStateOfTheEditorIsRelayedToTheHost) {
  THostSimClient host(QJsonObject{{u"ready"_s, 1}});  // the relay does not ask first
  ASSERT_TRUE(host.Start());
  ParseCommandLine({u"-playerwnd="_s + QString::number(host.Handle())});
  TLibraryFrm w;
  SendMessage(w.Handle(), MSG_PRELISTEN_STATE, 1, 77);
  ASSERT_TRUE(host.WaitForEntries(1));
  const QList<QJsonObject> got = host.Received();
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].value(u"name"_s).toString(), u"MSG_PRELISTEN_STATE"_s);
  EXPECT_EQ(got[0].value(u"wParam"_s).toInteger(), 1);
  EXPECT_EQ(got[0].value(u"lParam"_s).toInteger(), 77);
}

TEST_F(LibraryFrmTest, TheMuteHandlersFollowThePlayerSetting) {
  PlayerIni().MutePlaybackOnPrelistenSecondary = false;
  TLibraryFrm w;
  w.show();
  EXPECT_FALSE(w.PrelistenMuteHandlers().PlaylistMuted);
  EXPECT_FALSE(w.PrelistenMuteHandlers().MonitorMuted);
  w.hide();
  PlayerIni().MutePlaybackOnPrelistenSecondary = true;
  w.show();
  ASSERT_TRUE(w.PrelistenMuteHandlers().PlaylistMuted && w.PrelistenMuteHandlers().TogglePlaylistMute);
  EXPECT_FALSE(w.PrelistenMuteHandlers().MonitorMuted);
  EXPECT_FALSE(w.PrelistenMuteHandlers().PlaylistMuted());
  w.PrelistenMuteHandlers().TogglePlaylistMute();  // no host: only the state changes
  EXPECT_TRUE(w.PrelistenMuteHandlers().PlaylistMuted());
  PlayerIni().MutePlaybackOnPrelistenSecondary = false;
}

TEST_F(LibraryFrmTest, AnEditorThatCannotStartIsReported) {
  const QString oldFolder = ProgramFolder();
  TTestDir empty;
  SetProgramFolder(empty.Path() + u'/');
  TLibraryFrm w;
  w.show();
  w.Rows().SetRows(ThreeRows());
  w.List()->setCurrentIndex(w.Rows().index(2, 0));
  w.ClipsmithClick();
  SetProgramFolder(oldFolder);
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Text, u"Error starting Clipsmith."_s);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Error"_s);
}

TEST_F(LibraryFrmTest, TheStoredStyleIsAppliedAfterTheFirstShow) {
  {
    TBaseIni ini;
    ini.Style = u"Windows10 Dark"_s;
    ASSERT_TRUE(ini.Save());
  }
  TLibraryFrm w;
  w.show();
  ASSERT_TRUE(WaitUntil([] { return TStyleManager::ActiveStyleName() == u"Windows10 Dark"_s; }));
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
}

TEST_F(LibraryFrmTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  int id = -1;
  ASSERT_TRUE(dmSQLite.load()->LibraryCreate(u"Evening rotation"_s, id));
  FData.Write(u"tagslist.lst"_s, "[Rock]\r\nColor=255\r\n[Calm]\r\nColor=16744448\r\n");
  {
    TBaseIni ini;
    ini.LastBaseId = id;
    ASSERT_TRUE(ini.Save());
  }
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    QString name = style;
    TLibraryFrm w;
    w.BaseIni().Style = style;
    w.show();
    QVector<TLibraryRows::TRow> rows;
    for (int i = 0; i < 12; ++i) rows.append({i + 1, QStringLiteral("/music/Artist %1/Song number %1.mp3").arg(i), {}});
    w.Rows().SetRows(rows);
    w.BaseIni().Style = style;
    w.PostApplyStyle();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    RenderToPng(&w, style == u"Windows"_s ? u"library_main"_s : u"library_main_dark"_s);
    w.hide();
  }
}

}  // namespace
