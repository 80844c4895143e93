// Start-up of the tag units and the track database from the system settings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <vector>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/kv_systemsettings.h"
#include "platform/msgbox.h"
#include "store/TagEdit.h"
#include "store/TaggerExternal.h"
#include "store/db_sqlite.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

/// The file's text once it contains needle, waiting for the log writer.
QString WaitForText(const QString& fn, const QString& needle) {
  QString text;
  const QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QFile f(fn);
    if (f.open(QIODevice::ReadOnly)) text = QString::fromUtf8(f.readAll());
    if (text.contains(needle)) break;
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  return text;
}

/// A data folder in a temporary folder, the system settings the start-up
/// reads (restored afterwards) and the error boxes recorded.
class StartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each box is recorded and answered with IDOK, so no test waits on one; the previous handler
    // is kept in FOld for TearDown to put back.
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
    // FData keeps its trailing slash, since the tests append file names to it directly, as in
    // FData + "nocover.png".
    FData = FDir.File(u"data/"_s);
    QDir().mkpath(FData);
    FOldFolder = DataFolder();
    SetDataFolder(FData);
    SetTagLibFolder(QString::fromUtf8(STUB_FULL_DIR));
    TSystemIni& ini = SystemIni();
    // Only these five settings are changed by the tests; they are saved here and written back in
    // TearDown.
    FSaved = {ini.AdditionalInfoStorage, ini.MySqlHost, ini.MySqlPass, ini.DisableTags, ini.TagReadHelper};
  }
  void TearDown() override {
    // The store units are shut down before the settings, folders and message box handler they
    // started from are restored.
    DoneStoreUnits();
    TSystemIni& ini = SystemIni();
    ini.AdditionalInfoStorage = FSaved.Storage;
    ini.MySqlHost = FSaved.Host;
    ini.MySqlPass = FSaved.Pass;
    ini.DisableTags = FSaved.DisableTags;
    ini.TagReadHelper = FSaved.Helper;
    SetTagHelperFlag(false);
    TdmSQLite::SetMySQLPortForTest(0);
    SetTagLibFolder(QString());
    SetDataFolder(FOldFolder);
    SetMessageBoxHandler(FOld);
  }

  struct {
    TAddInfoStorageType Storage;
    QString Host, Pass;
    bool DisableTags, Helper;
  } FSaved;
  TTestDir FDir;
  QString FData, FOldFolder;
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOld;
};

}  // namespace

TEST_F(StartupTest, DefaultSettingsOpenTheSqliteFileAndTheInProcessLibrary) {
  SystemIni().TagReadHelper = true;  // ignored without AUseHelper
  InitStoreUnits();
  // Until InitTagEditing runs, the storage check throws even with default settings.
  EXPECT_THROW(CheckAdditionalInfoStorage(), Exception) << "nothing works before InitTagEditing";
  InitTagEditing(0, false);

  EXPECT_EQ(AddInfoStorage(), aiSQLite);
  ASSERT_NE(dmSQLite.load(), nullptr);
  EXPECT_TRUE(dmSQLite.load()->PingResult());
  EXPECT_EQ(dmSQLite.load()->objectName(), u"dmSQLite"_s);
  // The database file lands in FDir's root, one level above the data folder FData.
  EXPECT_TRUE(QFile::exists(FDir.File(u"tracks.db"_s))) << "not dedicated: beside the data folder";
  EXPECT_EQ(TagEditorParams().NoCoverFN, FData + u"nocover.png"_s);
  EXPECT_EQ(TagDataFolder(), FData);
  EXPECT_EQ(dynamic_cast<TTagLibExternal*>(&GetTagLibLoader()), nullptr);
  EXPECT_FALSE(TagLoggingEnabled());
  EXPECT_NO_THROW(CheckAdditionalInfoStorage());
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(StartupTest, StorageNotSetRefusesEveryTagOperation) {
  SystemIni().AdditionalInfoStorage = aiNotSet;
  InitStoreUnits();
  // With the storage not set, even a true second argument leaves the module unconnected and
  // creates no database file.
  InitTagEditing(0, true);
  try {
    CheckAdditionalInfoStorage();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"AdditionalInfoStorage is not set."_s);
  }
  ASSERT_NE(dmSQLite.load(), nullptr) << "the module exists";
  EXPECT_FALSE(dmSQLite.load()->PingResult()) << "but is never connected";
  EXPECT_FALSE(QFile::exists(FDir.File(u"tracks.db"_s)));
}

TEST_F(StartupTest, TagLogRunsOnlyWhenTheTaglogFileExists) {
  InitStoreUnits();
  // No taglog marker exists yet, so this message is dropped; re-running InitTagEditing after the
  // marker is made turns logging on.
  InitTagEditing(2, false);
  TagLog(u"not logged"_s);
  EXPECT_FALSE(TagLoggingEnabled());

  QFile marker(FData + u"taglog"_s);
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  InitTagEditing(2, false);
  EXPECT_TRUE(TagLoggingEnabled());
  TagLog(u"Artwork PS: 0x1 SZ: 10"_s);
  // The log is written by a separate writer, so the store is shut down and the file polled for up
  // to 10 s rather than read at once.
  DoneStoreUnits();
  const QString text = WaitForText(FData + u"Log/taglog.txt"_s, u"Artwork PS: 0x1 SZ: 10"_s);
  // The message is expected after a closing bracket, which ends the entry's prefix.
  EXPECT_TRUE(text.contains(u"] Artwork PS: 0x1 SZ: 10"_s)) << text.toStdString();
  EXPECT_FALSE(text.contains(u"not logged"_s));
}

TEST_F(StartupTest, UnreachableMySqlServerLeavesTheProgramStartedAndLogsTheError) {
  TSystemIni& ini = SystemIni();
  ini.AdditionalInfoStorage = aiMySQL;
  ini.MySqlHost = u"127.0.0.1"_s;
  ini.MySqlPass = u"pw-never-logged"_s;
  // Port 1 has no listener, so the connection fails while start-up must still finish without
  // throwing.
  TdmSQLite::SetMySQLPortForTest(1);  // nothing listens there
  InitStoreUnits();
  ASSERT_NO_THROW(InitTagEditing(0, true));

  EXPECT_EQ(AddInfoStorage(), aiMySQL);
  EXPECT_NO_THROW(CheckAdditionalInfoStorage());
  EXPECT_FALSE(dmSQLite.load()->PingResult());
  const QString error = GetLastDatabaseError();
  EXPECT_FALSE(error.isEmpty());
  TPlaylistEntry e;
  // Without a database the per-track information cannot be read, yet the tag reader below still
  // reads the file.
  EXPECT_FALSE(TagManager().ReadAddInfo(FData + u"a.mp3"_s, e, false, -1)) << "no database, no information";
  TTagLibTagger tagger;
  EXPECT_TRUE(tagger.ReadFromFile(FData + u"a.mp3"_s)) << "tags are still read";

  DoneStoreUnits();
  const QString log = WaitForText(FData + u"Log/databaselog.txt"_s, error);
  EXPECT_TRUE(log.contains(error)) << log.toStdString();
  // The logged error must carry the connection error but never the password.
  EXPECT_FALSE(log.contains(u"pw-never-logged"_s));
}

TEST_F(StartupTest, TagSettingsPickTheReaderAndTheLoader) {
  SystemIni().DisableTags = true;
  InitStoreUnits();
  InitTagEditing(1, false);
  TTagLibTagger tagger;
  tagger.Album = u"stale"_s;
  // With tags disabled nothing is opened: artist and title come from the "Artist - Title" file
  // name, so the path need not exist, and the stale album is cleared.
  ASSERT_TRUE(tagger.ReadFromFile(u"/music/The Band - Our Song.mp3"_s));
  EXPECT_EQ(tagger.Artist, u"The Band"_s);
  EXPECT_EQ(tagger.Title, u"Our Song"_s);
  EXPECT_EQ(tagger.Album, QString());

  SystemIni().DisableTags = false;
  SystemIni().TagReadHelper = true;
  // Tags enabled, the helper setting on and true passed: the loader becomes the external one,
  // whose helper process is not started yet.
  InitTagEditing(1, true);
  auto* external = dynamic_cast<TTagLibExternal*>(&GetTagLibLoader());
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->Helper().HelperPid(), 0) << "the helper starts at the first tag request";
  EXPECT_TRUE(FBoxes.empty());
}
