#include "library_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSpinBox>
#include <QStyle>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include "foundation/com_baseini.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/kv_playersettings.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "frm_settings.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "support/child_process.h"
#include "support/hostsim_client.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "tagedit_fixture.h"

namespace library_main_test {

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

/// A double click as a mouse gives it: a click, then the double click and
/// its release.
void DoubleClick(QWidget* w, QPoint pos) {
  QTest::mouseClick(w, Qt::LeftButton, {}, pos);
  QTest::mouseDClick(w, Qt::LeftButton, {}, pos);
  QTest::mouseRelease(w, Qt::LeftButton, {}, pos);
}

/// A data folder with the track database on SQLite, a program folder with
/// the Cratebook language file, and every box recorded.
class LibraryFrmTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitStoreUnits();  // the tag manager the rows read through
    FBoxes.Boxes.clear();  // the missing tag library's box: these rows need no tags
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
    DoneStoreUnits();  // its log writes into the folder: closed before the folder goes
  }

  /// skipCacheValidation: the tag cache answers for files that do not exist.
  static void OpenDatabase(const QString& path, bool skipCacheValidation = false) {
    TDatabaseParams p;
    p.Init();
    p.DBPath = path;
    p.UsrDir = DataFolder();
    p.SkipCacheValidation = skipCacheValidation;
    InitAdditionalInfoStorage(aiSQLite, p);
  }

  struct TTrackSpec {
    QString Name;  // under /music/
    QString Artist;
    QString Title;
    int LengthMs;
    QString Tags;
    bool Disabled = false;
  };
  /// A library of these tracks in the tag cache and the database's
  /// per-track information; their files do not exist.
  static int MakeLibrary(const QString& name, const QList<TTrackSpec>& tracks) {
    TdmSQLite* db = dmSQLite.load();
    int lib = -1;
    EXPECT_TRUE(db->LibraryCreate(name, lib));
    for (const TTrackSpec& t : tracks) {
      const QString fn = u"/music/"_s + t.Name;
      const int64_t id = db->GetTrackId(fn, true);
      EXPECT_TRUE(db->LibraryAddTrack(lib, id, fn));
      TPlaylistEntry e;
      e.Filename = fn;
      e.Artist = t.Artist;
      e.Title = t.Title;
      e.Duration = t.LengthMs;
      db->CacheSet(fn, id, e, crTag);
      db->CacheSet(fn, id, e, crLength);
      e.ExtW().TagsList = t.Tags;
      e.DisableSong = t.Disabled;
      EXPECT_TRUE(db->SetTrackParams(id, e));
    }
    return lib;
  }
  static QList<TTrackSpec> FourTracks() {
    return {{u"b1.mp3"_s, u"Blue Quarter"_s, u"Late Set"_s, 61000, u"Calm"_s},
            {u"a1.mp3"_s, u"Amplifiers"_s, u"Open Chord"_s, 62000, QString(), true},
            {u"b2.mp3"_s, u"Blue Quarter"_s, u"Brushes"_s, 63000, u"Calm\tRock"_s},
            {u"g1.mp3"_s, u"Granite Road"_s, u"Night Drive"_s, 64000, u"Rock"_s}};
  }
  static QStringList FileOrder(TLibraryFrm& w) {
    QStringList names;
    for (int r = 0; r < w.Rows().rowCount(); ++r) names << w.Rows().Row(r).FileName.mid(7);
    return names;
  }
  /// The play lengths of the rows as they show them, every row read.
  static int64_t RowsSum(TLibraryFrm& w) {
    int64_t sum = 0;
    for (int r = 0; r < w.Rows().rowCount(); ++r) sum += LibraryPlayLength(w.RowEntry(r));
    return sum;
  }
  static void Select(TLibraryFrm& w, const QList<int>& rows) {
    QItemSelectionModel* sel = w.List()->selectionModel();
    sel->clearSelection();
    for (int r : rows) sel->select(w.Rows().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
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
  // Bound to the window: left running, it would end the loops of later tests.
  QTimer::singleShot(5000, &w, [] { QCoreApplication::exit(42); });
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

TEST_F(LibraryFrmTest, ALibraryNameWithAnAmpersandShowsAsTypedInEveryLibraryMenu) {
  int id = -1;
  ASSERT_TRUE(dmSQLite.load()->LibraryCreate(u"Imp & Co"_s, id));
  TLibraryFrm w;
  w.show();
  for (const char* name : {"mnuOpenLibrary", "mnuDeleteLibrary", "mnuImportFromLibrary", "pmLibraries",
                           "pmMoveToLibrary", "pmCopyToLibrary"}) {
    auto* menu = w.findChild<QMenu*>(QLatin1String(name));
    ASSERT_NE(menu, nullptr) << name;
    ASSERT_EQ(menu->actions().size(), 1) << name;
    // The text a menu paints: mnemonic marks taken out.
    EXPECT_EQ(menu->actions()[0]->iconText(), u"Imp & Co"_s) << name;
  }
}

TEST_F(LibraryFrmTest, RenameSendToPlayerAndPrintNeedAnOpenLibrary) {
  int id = -1;
  ASSERT_TRUE(dmSQLite.load()->LibraryCreate(u"Main"_s, id));
  TLibraryFrm w;
  w.show();
  auto* library = w.findChild<QMenu*>(u"mnuLibrary"_s);
  ASSERT_NE(library, nullptr);
  for (const bool open : {false, true}) {
    w.OpenLibrary(open ? id : -1);
    emit library->aboutToShow();
    for (const char* name : {"mnuRenameLibrary", "mnuSendToPlayer", "mnuPrint"}) {
      auto* a = w.findChild<QAction*>(QLatin1String(name));
      ASSERT_NE(a, nullptr) << name;
      EXPECT_EQ(a->isEnabled(), open) << name;
    }
  }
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

  w.List()->setUpdatesEnabled(false);  // no paint may reload the rows meanwhile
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
  ASSERT_TRUE(WaitUntil([&] { return !w.Rows().IsLoaded(1); }));
  EXPECT_FALSE(w.Rows().IsLoaded(0));  // in the changed-files list
  EXPECT_TRUE(w.Rows().IsLoaded(2));
  qunsetenv("CLIPSMITH_STUB_DIR");
  SetProgramFolder(oldFolder);
}

TEST_F(LibraryFrmTest, EditInClipsmithRunsTheEditorOnTheRowAndItsSaveReloadsTheRow) {
  // The tag library for this process too: the file is tagged here and read back.
  struct TTagLib {
    TTagLib() { SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR)); }
    ~TTagLib() { SetTagLibFolder(QString()); }
  } tagLib;
  DoneStoreUnits();
  InitStoreUnits();
  OpenDatabase(FData.File(u"tracks.db"_s));
  SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, false));
  // A blank and a quote in the name: the editor gets it as one argument.
  const QString fn = FData.File(u"it's my song.mp3"_s);
  ASSERT_TRUE(QFile::copy(TagEditFixtureDir() + u"/base.mp3"_s, fn));
  QFile(fn).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  TPlaylistEntry tagged;
  tagged.Title = u"Before"_s;
  ASSERT_TRUE(WriteTrackInfo(fn, tagged, kWriteTags).testFlag(trTag));
  TdmSQLite& db = *dmSQLite.load();
  const int64_t id = db.GetTrackId(fn, true);
  TPlaylistEntry info;
  bool valid = false;
  ASSERT_FALSE(db.GetTrackParams(id, info, valid) && valid) << "no information stored yet";

  // The editor: the real program of the built program folder, started as
  // the list starts it, with a driver preloaded that presses its keys (and
  // ends it should the keys never come). Its data folder lies inside this
  // one, so both read the one track database of the parent folder.
  const QString editorData = FData.File(u"clipsmith"_s);
  ASSERT_TRUE(QDir().mkpath(editorData));
  TTestDir out;
  const QString shown = out.File(u"shown.txt"_s);
  const QString oldFolder = ProgramFolder();
  SetProgramFolder(BuiltProgramFolder());
  ASSERT_EQ(ClipsmithProgram(), BuiltProgramFolder() + u"clipsmith"_s);
  struct TChildEnv {
    // The editor inherits these; this process has read its own long ago.
    explicit TChildEnv(const QList<std::pair<const char*, QString>>& vars) {
      for (const auto& [name, value] : vars) {
        FOld.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value.toLocal8Bit());
      }
    }
    ~TChildEnv() {
      for (const auto& [name, value, set] : FOld) set ? (void)qputenv(name, value) : (void)qunsetenv(name);
    }
    QList<std::tuple<const char*, QByteArray, bool>> FOld;
  } childEnv({{"CLIPSMITH_DRIVER_TITLE", u"After"_s},
              {"CLIPSMITH_DRIVER_REPORT", shown},
              {"LD_PRELOAD", QStringLiteral(CLIPSMITH_DRIVER)},
              {"QT_QPA_PLATFORM", u"offscreen"_s},
              {"CLIPSMITH_ALLOW_OFFSCREEN", u"1"_s},
              {"ASAN_OPTIONS", u"verify_asan_link_order=0"_s},
              {"KESTROVA_PROGRAM_FOLDER", editorData}});

  TLibraryFrm w;
  w.show();
  QVector<TLibraryRows::TRow> rows(1);
  rows[0].TrackId = id;
  rows[0].FileName = fn;
  w.Rows().SetRows(rows);
  ASSERT_EQ(w.Rows().LoadEntry(0).Title, u"Before"_s);
  w.List()->setCurrentIndex(w.Rows().index(0, 0));
  w.List()->setUpdatesEnabled(false);  // no paint may reload the row meanwhile
  w.ClipsmithClick();
  const bool reloaded = WaitUntil([&] { return !w.Rows().IsLoaded(0); }, 60000);
  SetProgramFolder(oldFolder);
  ASSERT_TRUE(reloaded) << "the editor did not end";
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());

  QFile report(shown);
  ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << "the editor showed no window";
  EXPECT_EQ(QString::fromUtf8(report.readAll()), fn) << "it opened the row's file";
  EXPECT_EQ(w.Rows().LoadEntry(0).Title, u"After"_s) << "the row read the saved tags";
  EXPECT_TRUE(db.GetTrackParams(id, info, valid) && valid) << "the save wrote the information too";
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
  // It names what it tried to start, and why that failed.
  EXPECT_EQ(FBoxes.Boxes[0].Text,
            u"Error starting Clipsmith.\n"_s + empty.Path() + u"/clipsmith: No such file or directory"_s);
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

TEST_F(LibraryFrmTest, ThePlayIconsStandOutInTheDarkStyle) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const int lib = MakeLibrary(u"Main"_s, FourTracks());
  TLibraryFrm w;
  w.BaseIni().Style = u"Windows10 Dark"_s;
  w.show();
  w.PostApplyStyle();
  ASSERT_TRUE(WaitUntil([] { return TStyleManager::ActiveStyleName() == u"Windows10 Dark"_s; }));
  w.OpenLibrary(lib);
  w.List()->header()->showSection(lcPrelisten);
  w.List()->header()->resizeSection(lcPrelisten, 40);
  const QModelIndex cell = w.Rows().index(0, lcPrelisten);
  w.List()->scrollTo(cell);
  const QRect r = w.List()->visualRect(cell);
  const QImage image = w.List()->viewport()->grab(r).toImage();
  // The strongest difference between the icon and the cell's background.
  const int background = qGray(image.pixel(1, image.height() / 2));
  int contrast = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) contrast = std::max(contrast, std::abs(qGray(image.pixel(x, y)) - background));
  EXPECT_GE(contrast, 120) << "background " << background;
  TStyleManager::SetSystemStyle();
}

TEST_F(LibraryFrmTest, TheQuerySortsByTheHeaderAndARefreshKeepsTheSelectedPosition) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const int lib = MakeLibrary(u"Main"_s, FourTracks());
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  EXPECT_EQ(w.TotalTracks(), 4u);
  ASSERT_TRUE(WaitUntil([&] { return !w.TotalPending(); }));
  EXPECT_EQ(w.TotalDuration(), 250000);
  EXPECT_EQ(w.StatusText(), u"Tracks: 4 Duration: 04:10 "_s);
  EXPECT_FALSE(w.SelectQuery().contains(u"ORDER BY"_s));

  // Title with TitleSortArtist sorts by artist first; the direction goes
  // with the title only.
  ASSERT_TRUE(w.BaseIni().TitleSortArtist);
  w.HeaderClick(lcTitle);
  EXPECT_TRUE(w.SelectQuery().endsWith(u"ORDER BY artist, title  COLLATE NOCASEACC ASC"_s))
      << w.SelectQuery().toStdString();
  EXPECT_EQ(FileOrder(w), (QStringList{u"a1.mp3"_s, u"b2.mp3"_s, u"b1.mp3"_s, u"g1.mp3"_s}));
  w.HeaderClick(lcTitle);
  EXPECT_TRUE(w.SelectQuery().endsWith(u"DESC"_s));
  EXPECT_EQ(FileOrder(w), (QStringList{u"a1.mp3"_s, u"b1.mp3"_s, u"b2.mp3"_s, u"g1.mp3"_s}));
  w.HeaderClick(lcTitle);
  EXPECT_EQ(w.Sort().Column, -1);
  EXPECT_FALSE(w.SelectQuery().contains(u"ORDER BY"_s));

  w.HeaderClick(lcArtist);
  w.HeaderClick(lcArtist);  // descending
  EXPECT_EQ(FileOrder(w).first(), u"g1.mp3"_s);
  w.HeaderClick(lcFileType);
  EXPECT_EQ(w.Sort().Column, -1);

  // A real header click, and a double click that must not count twice.
  QHeaderView* header = w.List()->header();
  const QPoint artist(header->sectionViewportPosition(lcArtist) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, artist);
  EXPECT_EQ(w.Sort(), (TLibrarySort{lcArtist, false}));
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  DoubleClick(header->viewport(), artist);
  EXPECT_EQ(w.Sort(), (TLibrarySort{lcArtist, true}));

  Select(w, {2, 3});
  w.List()->selectionModel()->setCurrentIndex(w.Rows().index(2, 0), QItemSelectionModel::NoUpdate);
  const QString third = w.Rows().Row(2).FileName;
  w.RefreshList();
  ASSERT_EQ(w.SelectedRows(), QVector<int>{2});
  EXPECT_EQ(w.List()->currentIndex().row(), 2);
  EXPECT_EQ(w.Rows().Row(2).FileName, third);
}

TEST_F(LibraryFrmTest, EveryFilterEditRefreshesAndResetRefreshesOnce) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const int lib = MakeLibrary(u"Main"_s, FourTracks());
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  auto* artist = w.findChild<QLineEdit*>(u"edArtist"_s);
  auto* title = w.findChild<QLineEdit*>(u"edTitle"_s);
  ASSERT_TRUE(artist && title);
  const int before = w.RefreshCount();
  QTest::keyClicks(artist, u"blue"_s);
  EXPECT_EQ(w.RefreshCount(), before + 4);
  EXPECT_EQ(w.TotalTracks(), 2u);
  EXPECT_TRUE(w.Filtered());
  EXPECT_EQ(w.QueryParams().Artist, u"blue"_s);
  title->setText(u"Late"_s);
  EXPECT_EQ(FileOrder(w), QStringList{u"b1.mp3"_s});
  ASSERT_TRUE(WaitUntil([&] { return !w.TotalPending(); }));
  EXPECT_EQ(w.StatusText(), u"Tracks: 1 Duration: 01:01 "_s);

  auto* enabled = w.findChild<QCheckBox*>(u"chEnabled"_s);
  ASSERT_NE(enabled, nullptr);
  artist->clear();
  title->clear();
  enabled->setChecked(true);
  EXPECT_TRUE(w.QueryParams().Enabled);
  EXPECT_EQ(w.TotalTracks(), 3u);  // the disabled track is left out
  EXPECT_FALSE(w.Filtered());      // the box alone is no filter text

  artist->setText(u"a"_s);
  title->setText(u"o"_s);
  const int beforeReset = w.RefreshCount();
  QTest::mouseClick(w.findChild<QPushButton*>(u"btnReset"_s), Qt::LeftButton);
  EXPECT_EQ(w.RefreshCount(), beforeReset + 1);
  EXPECT_TRUE(artist->text().isEmpty() && title->text().isEmpty());
  EXPECT_TRUE(enabled->isChecked());  // Reset leaves the box alone
  EXPECT_EQ(w.TotalTracks(), 3u);
}

TEST_F(LibraryFrmTest, TheTotalPlayLengthFollowsTheRowsAndOnlyTheLastRefreshShowsIt) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const int lib = MakeLibrary(u"Main"_s, FourTracks());
  {
    // Cue points: the total is the play length, not the file's.
    TdmSQLite* db = dmSQLite.load();
    TPlaylistEntry e;
    e.Filename = u"/music/b1.mp3"_s;
    e.CueIn = 1000;
    e.CueOut = 31000;
    ASSERT_TRUE(db->SetTrackParams(db->GetTrackId(e.Filename, false), e));
  }
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  ASSERT_EQ(w.Rows().rowCount(), 4);
  ASSERT_TRUE(w.TotalPending());  // the whole library: rows first, the total after
  const uint64_t first = w.TotalGeneration();

  // A filter needs the joins anyway: its one query gives the total at once.
  auto* artist = w.findChild<QLineEdit*>(u"edArtist"_s);
  artist->setText(u"blue"_s);
  ASSERT_FALSE(w.TotalPending());
  w.TotalArrived(first, 219000);  // the first refresh's total, come late
  EXPECT_EQ(w.TotalDuration(), 30000 + 63000);
  EXPECT_EQ(w.TotalDuration(), RowsSum(w));
  EXPECT_EQ(w.StatusText(), u"Tracks: 2 Duration: 01:33 "_s);

  // Two deferred refreshes: only the second one's total is shown, and each
  // shows its own count at once, with no duration until its total comes.
  artist->clear();
  ASSERT_TRUE(w.TotalPending());
  EXPECT_EQ(w.StatusText(), u"Tracks: 4 "_s);
  const uint64_t third = w.TotalGeneration();
  {
    TdmSQLite* db = dmSQLite.load();
    ASSERT_TRUE(db->LibraryDeleteTrack(lib, db->GetTrackId(u"/music/g1.mp3"_s, false)));
  }
  w.RefreshList();
  EXPECT_EQ(w.StatusText(), u"Tracks: 3 "_s);
  w.TotalArrived(third, 1000);
  EXPECT_TRUE(w.TotalPending());
  EXPECT_EQ(w.StatusText(), u"Tracks: 3 "_s);  // the stale total is not shown
  ASSERT_TRUE(WaitUntil([&] { return !w.TotalPending(); }));
  EXPECT_EQ(w.TotalDuration(), 30000 + 62000 + 63000);
  EXPECT_EQ(w.TotalDuration(), RowsSum(w));
  EXPECT_EQ(w.StatusText(), u"Tracks: 3 Duration: 02:35 "_s);
}

// Clipsmith, run from the list, saves a new start for a row's track: when it
// ends the row reads its track again, and the total and the selection's
// total must sum what the rows now show, in the whole library (whose total
// comes apart from its rows) as in a filtered list.
TEST_F(LibraryFrmTest, TheTotalsFollowARowAnotherProgramSaved) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const int lib = MakeLibrary(u"Main"_s, FourTracks());
  const QString changed = u"/music/b1.mp3"_s;
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  auto* artist = w.findChild<QLineEdit*>(u"edArtist"_s);
  TTestDir bin;
  ASSERT_TRUE(QFile::link(QStringLiteral(CLIPSMITH_STUB), bin.File(u"clipsmith"_s)));
  const QString oldFolder = ProgramFolder();
  SetProgramFolder(bin.Path() + u'/');
  qputenv("CLIPSMITH_STUB_DIR", bin.Path().toLocal8Bit());
  const auto restore = qScopeGuard([&] {
    qunsetenv("CLIPSMITH_STUB_DIR");
    SetProgramFolder(oldFolder);
  });
  struct TCase {
    const char* Filter;
    int CueInMs;
    const char* Total;     // the status bar once the editor has ended
    const char* Selected;
  };
  // b1 is 61 s long; the filter "blue" keeps b1 and b2 (63 s).
  const TCase cases[] = {{"", 10000, "Tracks: 4 Duration: 04:00", "Selected Tracks: 4 Duration: 04:00"},
                         {"blue", 20000, "Tracks: 2 Duration: 01:44", "Selected Tracks: 2 Duration: 01:44"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    artist->setText(QString::fromLatin1(c.Filter));
    ASSERT_TRUE(WaitUntil([&] { return !w.TotalPending(); }));
    ASSERT_TRUE(FileOrder(w).contains(changed.mid(7)));
    QList<int> all;
    for (int r = 0; r < w.Rows().rowCount(); ++r) all << r;
    Select(w, all);  // one row alone has no total of its own
    (void)RowsSum(w);  // every row read
    ASSERT_TRUE(WaitUntil([&] { return w.StatusText().contains(u"Selected"_s); }));
    ASSERT_EQ(w.TotalDuration(), RowsSum(w));

    TdmSQLite* db = dmSQLite.load();
    const int64_t id = db->GetTrackId(changed, false);
    TPlaylistEntry e;
    bool valid = false;
    ASSERT_TRUE(db->GetTrackParams(id, e, valid));
    e.CueIn = c.CueInMs;
    ASSERT_TRUE(db->SetTrackParams(id, e));
    ASSERT_TRUE(StartClipsmith(changed, changed, w.Handle()));
    ASSERT_TRUE(WaitUntil([&] { return w.StatusText().startsWith(QString::fromLatin1(c.Total)); }, 10000))
        << w.StatusText().toStdString();
    EXPECT_EQ(w.TotalDuration(), RowsSum(w));
    ASSERT_TRUE(WaitUntil([&] { return w.StatusText().endsWith(QString::fromLatin1(c.Selected)); }))
        << w.StatusText().toStdString();
  }
}

TEST_F(LibraryFrmTest, ATrackWithoutTagsShowsItsFileNameGreyAndNoLength) {
  // The files do not exist, so nothing is read: no tags, no length.
  const int lib = MakeLibrary(u"Main"_s, {{u"Station - Top of the Hour.mp3"_s, QString(), QString(), 0, QString()}});
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  ASSERT_EQ(w.Rows().rowCount(), 1);
  EXPECT_FALSE(w.Rows().IsLoaded(0));
  const auto text = [&](int column) { return w.Rows().index(0, column).data().toString(); };
  EXPECT_EQ(text(lcArtist), u"Station"_s);
  EXPECT_EQ(text(lcTitle), u"Top of the Hour"_s);
  EXPECT_EQ(text(lcDuration), u"\u2013\u2013:\u2013\u2013"_s);
  EXPECT_TRUE(w.Rows().index(0, lcArtist).data(TLibraryRows::DerivedRole).toBool());
  ASSERT_TRUE(w.Rows().IsLoaded(0));
  EXPECT_EQ(w.Rows().Row(0).Entry->CueOut, -1);
  ASSERT_TRUE(WaitUntil([&] { return !w.TotalPending(); }));
  EXPECT_TRUE(w.StatusText().contains(u"Duration: 00:00+"_s)) << w.StatusText().toStdString()
      << ": a total without the track's length is marked";
}

TEST_F(LibraryFrmTest, SettingsOkShowsTheListOptionsAtOnce) {
  const int lib = MakeLibrary(u"Main"_s, {{u"a/Song.mp3"_s, u"A"_s, u"T"_s, 0, QString()}});
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  w.BaseIni().FilenameColumn = 0;
  const auto fileText = [&] { return w.Rows().index(0, lcFilename).data().toString(); };
  const auto rowHeight = [&] { return w.findChild<QTreeView*>()->sizeHintForRow(0); };
  const int before = rowHeight();
  WhenModal([](QWidget* dialog) {
    auto* form = qobject_cast<TSettingsFrm*>(dialog);
    ASSERT_TRUE(form);
    form->cbFilename->setCurrentIndex(1);
    form->edSpacing->setValue(form->edSpacing->value() + 10);
    form->btOK->click();
  });
  w.findChild<QAction*>(u"mnuSettings"_s)->trigger();
  EXPECT_EQ(fileText(), u"Song.mp3 (/music/a/)"_s);
  EXPECT_GT(rowHeight(), before);
}

TEST_F(LibraryFrmTest, SelectionTotalsSumTheLoadedRowsAndMarkTheOthers) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const int lib = MakeLibrary(u"Main"_s, FourTracks());
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  (void)w.RowEntry(0);
  (void)w.RowEntry(1);
  w.List()->setUpdatesEnabled(false);  // no paint may load the others meanwhile
  for (int r = 2; r < 4; ++r) w.DropRowEntry(r);
  Select(w, {0, 1, 2});
  w.List()->selectionModel()->setCurrentIndex(w.Rows().index(2, 0), QItemSelectionModel::NoUpdate);
  ASSERT_TRUE(WaitUntil([&] { return !w.TotalPending() && w.StatusText().contains(u"Selected"_s); }));
  EXPECT_EQ(w.StatusText(), u"Tracks: 4 Duration: 04:10 | Selected Tracks: 3 Duration: 02:03+"_s);
  (void)w.RowEntry(2);
  w.UpdateSelectedTotals();
  EXPECT_EQ(w.StatusText(), u"Tracks: 4 Duration: 04:10 | Selected Tracks: 3 Duration: 03:06"_s);
  Select(w, {1});
  w.UpdateSelectedTotals();
  EXPECT_EQ(w.StatusText(), u"Tracks: 4 Duration: 04:10 "_s);
}

TEST_F(LibraryFrmTest, LibrariesAreMadeRenamedClearedAndDeleted) {
  TLibraryFrm w;
  w.show();
  FBoxes.SetAnswer(IDNO);
  EXPECT_FALSE(w.RequireLibrary());
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_EQ(FBoxes.Boxes[0].Caption, u"Library"_s);
  EXPECT_EQ(FBoxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONQUESTION);

  const auto answer = [](const QString& text) {
    WhenModal([text](QWidget* dialog) {
      auto* edit = dialog->findChild<QLineEdit*>(u"edString"_s);
      if (!edit) return;
      edit->setText(text);
      QTest::mouseClick(dialog->findChild<QPushButton*>(u"btOK"_s), Qt::LeftButton);
    });
  };
  answer(QString());
  w.NewLibraryClick();
  ASSERT_EQ(FBoxes.Boxes.size(), 2);
  EXPECT_EQ(FBoxes.Boxes[1].Text, u"Please specify library name"_s);
  EXPECT_EQ(FBoxes.Boxes[1].Caption, u"New library"_s);

  answer(u"Evening"_s);
  w.NewLibraryClick();
  ASSERT_EQ(w.LibraryList().size(), 1);
  EXPECT_EQ(w.CurrentLibrary().Name, u"Evening"_s);
  EXPECT_EQ(w.windowTitle(), u"Cratebook - Evening"_s);
  auto* open = w.findChild<QMenu*>(u"mnuOpenLibrary"_s);
  ASSERT_EQ(open->actions().size(), 1);
  EXPECT_EQ(open->actions()[0]->text(), u"Evening"_s);
  EXPECT_TRUE(open->actions()[0]->isEnabled());

  answer(u"Evening"_s);  // the name is taken
  w.NewLibraryClick();
  ASSERT_EQ(FBoxes.Boxes.size(), 3);
  EXPECT_TRUE(FBoxes.Boxes[2].Text.startsWith(u"An error occurred while creating a music library."_s));
  EXPECT_EQ(FBoxes.Boxes[2].Caption, u"Error"_s);

  answer(u"Night"_s);
  w.RenameLibraryClick();
  EXPECT_EQ(w.windowTitle(), u"Cratebook - Night"_s);
  EXPECT_EQ(w.findChild<QMenu*>(u"pmLibraries"_s)->actions()[0]->text(), u"Night"_s);

  // Clear empties the open library after the question.
  TdmSQLite* db = dmSQLite.load();
  ASSERT_TRUE(db->LibraryAddTrack(w.CurrentLibrary().Id, db->GetTrackId(u"/music/x.mp3"_s, true), u"/music/x.mp3"_s));
  w.RefreshList();
  ASSERT_EQ(w.TotalTracks(), 1u);
  FBoxes.SetAnswer(IDYES);
  w.ClearLibraryClick();
  EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Clear library"_s);
  EXPECT_EQ(w.TotalTracks(), 0u);

  open->actions()[0]->trigger();  // still the open one
  w.DeleteLibraryClick(0);
  EXPECT_EQ(FBoxes.Boxes.last().Caption, u"Delete library"_s);
  EXPECT_EQ(w.CurrentLibrary().Id, -1);
  EXPECT_EQ(w.windowTitle(), u"Cratebook"_s);
  ASSERT_EQ(open->actions().size(), 1);
  EXPECT_EQ(open->actions()[0]->text(), u"(none)"_s);
}

TEST_F(LibraryFrmTest, PrelistenStartsOnTheFocusedRowAndStepsThroughTheList) {
  TLibraryFrm w;
  w.show();
  w.Rows().SetRows(ThreeRows());
  auto* play = w.findChild<QAction*>(u"tbPlay"_s);
  ASSERT_NE(play, nullptr);
  EXPECT_FALSE(play->isEnabled());  // no prelisten window in the program
  EXPECT_FALSE(w.PrelistenFocused());

  QStringList opened;
  IPrelistenTrackEnum* tracks = nullptr;
  SetPrelistenOpener([&](const QString& file, IPrelistenTrackEnum* e) {
    opened << file;
    tracks = e;
  });
  w.SetPrelistenMute(true);
  Select(w, {1, 2});
  w.List()->selectionModel()->setCurrentIndex(w.Rows().index(2, 0), QItemSelectionModel::NoUpdate);
  QTest::keyClick(w.List(), Qt::Key_Return);
  ASSERT_EQ(opened, QStringList{w.Rows().Row(2).FileName});
  EXPECT_FALSE(w.PrelistenMute());
  ASSERT_NE(tracks, nullptr);
  EXPECT_EQ(tracks->PrelistenGetInitialIndex(), 1);  // the first selected row, not the focused one

  int index = 0;
  EXPECT_EQ(tracks->PrelistenGetNextTrack(index, true), w.Rows().Row(0).FileName);
  EXPECT_EQ(w.SelectedRows(), QVector<int>{0});
  EXPECT_EQ(w.List()->currentIndex().row(), 0);
  index = 3;
  EXPECT_EQ(tracks->PrelistenGetNextTrack(index, false), QString());
  index = -1;
  EXPECT_EQ(tracks->PrelistenGetNextTrack(index, true), QString());
  EXPECT_EQ(w.SelectedRows(), QVector<int>{0});

  const QRect cell = w.List()->visualRect(w.Rows().index(1, lcArtist));
  DoubleClick(w.List()->viewport(), cell.center());
  EXPECT_EQ(opened.last(), w.Rows().Row(1).FileName);
  SetPrelistenOpener({});
}

TEST_F(LibraryFrmTest, HintsShowTagsAndThePlayHistory) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const int lib = MakeLibrary(u"Main"_s, FourTracks());
  TLibraryFrm w;
  w.show();
  w.OpenLibrary(lib);
  EXPECT_EQ(w.CellHint(2, lcTags), u"Calm  Rock"_s);
  EXPECT_EQ(w.CellHint(0, lcAlbum), QString());  // nothing to show
  w.List()->header()->resizeSection(lcArtist, 20);
  EXPECT_EQ(w.CellHint(0, lcArtist), u"Blue Quarter"_s);  // wider than its column
  w.List()->header()->resizeSection(lcArtist, 400);
  EXPECT_EQ(w.CellHint(0, lcArtist), QString());
  // The play history only once the row is loaded.
  w.DropRowEntry(0);
  EXPECT_FALSE(w.CellHint(0, lcLastPlayed).startsWith(u"Played at:"_s));
  ASSERT_TRUE(w.Rows().IsLoaded(0));
  EXPECT_EQ(w.CellHint(0, lcLastPlayed), u"Played at:\n"_s);
}

TEST_F(LibraryFrmTest, ASlowPaintLoadsWhatItsTimeAllowsAndQueuesTheRest) {
  TLibraryFrm w;
  w.show();
  w.resize(900, 900);  // after the first show, which fits the window to the screen
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  w.Rows().SetEntryLoader([](int64_t, const QString& fn) {
    QThread::msleep(3);  // a slow disk
    TPlaylistEntry e;
    e.Filename = fn;
    e.Artist = u"A"_s;
    return e;
  });
  QVector<TLibraryRows::TRow> rows(300);
  for (int i = 0; i < rows.size(); ++i) rows[i] = {i + 1, QStringLiteral("/m/%1.mp3").arg(i), {}, false};
  w.Rows().SetRows(rows);
  const int visible = w.List()->viewport()->height() / w.List()->sizeHintForRow(0);  // whole rows
  ASSERT_GT(visible, 20);
  w.List()->viewport()->repaint();
  EXPECT_GT(w.Rows().LoadedCount(), 0);
  EXPECT_LT(w.Rows().LoadedCount(), visible);  // the budget ran out
  ASSERT_TRUE(WaitUntil([&] { return w.Rows().IsLoaded(visible - 1); }));
  EXPECT_FALSE(w.Rows().IsLoaded(visible + 5));  // nothing out of view
}

// Every menu opens from the keyboard: each menu and each item of one has a
// letter of its own, and Alt with the letter opens the menu.
TEST_F(LibraryFrmTest, EveryMenuHasItsOwnLetterAndOpensFromTheKeyboard) {
  TLibraryFrm w;
  w.show();
  QApplication::setActiveWindow(&w);
  const auto checkLetters = [](const QList<QAction*>& actions, const QString& where) {
    QSet<QKeySequence> seen;
    for (QAction* a : actions) {
      if (a->isSeparator() || a->text().isEmpty()) continue;
      const QKeySequence key = QKeySequence::mnemonic(a->text());
      EXPECT_FALSE(key.isEmpty()) << where.toStdString() << ": " << a->text().toStdString();
      EXPECT_FALSE(seen.contains(key)) << where.toStdString() << ": " << a->text().toStdString();
      seen.insert(key);
    }
  };
  const QList<QAction*> menus = w.menuBar()->actions();
  ASSERT_EQ(menus.size(), 5);
  checkLetters(menus, u"menu bar"_s);
  for (QAction* m : menus) {
    ASSERT_NE(m->menu(), nullptr);
    checkLetters(m->menu()->actions(), m->text());
  }
  auto* tools = w.findChild<QMenu*>(u"mnuTools"_s);
  ASSERT_NE(tools, nullptr);
  QTest::keyClick(&w, Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(WaitUntil([&] { return tools->isVisible(); }, 2000));
  tools->close();
  // Alt alone reaches the menu bar in the styles the window is shown in.
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    w.BaseIni().Style = style;
    w.PostApplyStyle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.menuBar()->style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, w.menuBar()))
        << style.toStdString();
  }
}

// A window saved larger than the screen, or partly beside it, opens whole on it.
TEST_F(LibraryFrmTest, TheWindowOpensWithinTheScreen) {
  FData.Write(u"windowpos.ini"_s, "[Cratebook]\r\nX=-400\r\nY=-300\r\nW=6000\r\nH=5000\r\nS=0\r\n");
  TLibraryFrm w;
  w.show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QRect area = w.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().width() << "x" << w.frameGeometry().height();
  EXPECT_GE(w.geometry().top(), area.top());
}

// Two copies of a track (an MP3 and a FLAC) differ only at the end of their
// long paths: the file name column shows both ends, so the cells differ.
TEST_F(LibraryFrmTest, TheFileNameColumnTellsLongPathsApart) {
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  const QString shared = u"Archive of the station/Rotation of the summer season/Imported from the old studio/"_s;
  const int id = MakeLibrary(u"Copies"_s, {{shared + u"Feedback Loop.mp3"_s, u"A"_s, u"T"_s, 1000, {}},
                                           {shared + u"Feedback Loop.flac"_s, u"A"_s, u"T"_s, 1000, {}}});
  {
    TBaseIni ini;
    ini.LastBaseId = id;
    ASSERT_TRUE(ini.Save());
  }
  TLibraryFrm w;
  w.show();
  ASSERT_EQ(w.Rows().rowCount(), 2);
  QTreeView* list = w.List();
  list->header()->resizeSection(lcFilename, 220);
  list->scrollTo(w.Rows().index(0, lcFilename));
  list->selectionModel()->clear();
  list->setCurrentIndex(QModelIndex());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const auto cell = [&](int row) {
    return list->viewport()->grab(list->visualRect(w.Rows().index(row, lcFilename))).toImage();
  };
  (void)cell(0);  // the paint loads the rows
  ASSERT_TRUE(WaitUntil([&] { return w.Rows().IsLoaded(0) && w.Rows().IsLoaded(1); }));
  EXPECT_NE(cell(0), cell(1));
}

TEST_F(LibraryFrmTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  OpenDatabase(FData.File(u"tracks.db"_s), true);
  FData.Write(u"tagslist.lst"_s, "[Rock]\r\nColor=255\r\n[Calm]\r\nColor=16744448\r\n[Night]\r\nColor=3355443\r\n");
  const int id = MakeLibrary(
      u"Evening rotation"_s,
      {{u"The Amplifiers - Feedback Loop.mp3"_s, u"The Amplifiers"_s, u"Feedback Loop"_s, 246000, u"Rock"_s},
       {u"The Amplifiers - Open Chord.mp3"_s, u"The Amplifiers"_s, u"Open Chord"_s, 198000, u"Rock\tNight"_s},
       {u"Granite Road - Night Drive.mp3"_s, u"Granite Road"_s, u"Night Drive"_s, 305000, u"Night"_s, true},
       {u"Blue Quarter - Late Set.flac"_s, u"Blue Quarter"_s, u"Late Set"_s, 421000, u"Calm\tNight"_s},
       {u"Blue Quarter - Brushes.flac"_s, u"Blue Quarter"_s, u"Brushes"_s, 187000, u"Calm"_s},
       {u"Station - Top of the Hour.wav"_s, QString(), QString(), 8000, QString()},
       {u"Coastline - Harbour Lights.mp3"_s, u"Coastline"_s, u"Harbour Lights"_s, 3725000, u"Calm"_s}});
  {
    TBaseIni ini;
    ini.LastBaseId = id;
    ASSERT_TRUE(ini.Save());
  }
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    TLibraryFrm w;
    w.BaseIni().Style = style;
    w.show();
    w.BaseIni().Style = style;
    w.PostApplyStyle();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(WaitUntil([&] { return !w.TotalPending(); }));
    Select(w, {1, 3});
    w.List()->selectionModel()->setCurrentIndex(w.Rows().index(3, 0), QItemSelectionModel::NoUpdate);
    w.UpdateSelectedTotals();
    const QString name = style == u"Windows"_s ? u"library_main"_s : u"library_main_dark"_s;
    RenderToPng(&w, name);
    // The painted columns further right: tags, level, the marks, the play icon.
    for (int c = lcAlbum; c <= lcEndDate; ++c)
      if (c != lcDuration) w.List()->header()->setSectionHidden(c, true);
    RenderToPng(&w, name + u"_tags"_s);
    // The play icons of the prelisten column, beside the titles.
    for (int c = lcDuration; c < lcPrelisten; ++c) w.List()->header()->setSectionHidden(c, true);
    RenderToPng(&w, name + u"_prelisten"_s);
    w.hide();
  }
}

}  // namespace

}  // namespace library_main_test
