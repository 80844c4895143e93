/*
 * Tests the track database module TdmSQLite on both SQLite and MariaDB: building and upgrading its
 * schema to version 11, carrying legacy tables over, reporting and rolling back failures in Exec,
 * looking up tables, following new connection arguments and reconnecting after a lost ping. The
 * parameterised TrackDb fixture supplies FDb, Connect, Run, Scalar, Columns, StoredVersion, Errors
 * and Notices, and the TEST_P cases run once per back end listed in its instantiation. Further
 * fixtures open their own module on a temporary file to cover SQLite-only features: the
 * accent-folding LIKE, the NOCASEACC collation, backup, restore and checks, a log deleted by
 * another process, and checkpoints run on a background thread.
 */
#include "store/db_sqlite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/msgbox.h"
#include "platform/sql_mariadb.h"
#include "platform/sql_sqlite.h"
#include "support/db_locks.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "track_db_fixture.h"

namespace {

using namespace Qt::StringLiterals;

// The full column set of tracks2 at version 11; Columns returns a set, so the order here does not
// matter.
const QStringList kTracks2Columns = {
    u"track_id"_s,  u"fn"_s,      u"valid"_s,      u"bpm"_s,        u"rating"_s,         u"gender"_s,
    u"language"_s,  u"lastplayed"_s, u"playcount"_s, u"intro"_s,    u"outro"_s,          u"cuein"_s,
    u"cueout"_s,    u"fadein"_s,  u"fadeout"_s,    u"mixpoint"_s,   u"level"_s,          u"identifier"_s,
    u"disablesong"_s, u"startdate"_s, u"enddate"_s, u"hookin"_s,    u"hookout"_s,        u"voiceins"_s,
    u"voiceinsparams"_s, u"field1"_s, u"field2"_s, u"field3"_s,     u"field4"_s,         u"field5"_s,
    u"dateadded"_s, u"tagslist"_s, u"lastplayedhistory"_s, u"mixstart"_s};
// The full column set of taginfo at version 11, compared as a set in the same way.
const QStringList kTagInfoColumns = {
    u"track_id"_s, u"modified_tag"_s, u"title"_s,     u"artist"_s,    u"album"_s,       u"year"_s,
    u"comment"_s,  u"genre"_s,        u"replaygain_t"_s, u"replaygain_a"_s, u"modified_len"_s, u"length"_s,
    u"publisher"_s, u"albumartist"_s, u"composer"_s,  u"copyright"_s, u"tracknumber"_s, u"lyrics"_s};

// A first Connect on an empty database builds every table. A second module opening the same
// database must find nothing to upgrade, which the statement trace checks.
TEST_P(TrackDb, FreshDatabaseEndsAtVersion11AndReopensWithoutSteps) {
  Connect(*FDb);
  EXPECT_EQ(Errors(), QStringList());
  EXPECT_TRUE(FDb->PingResult());
  // The connect id is 0 while connecting and 1 once connected, as the two notices show.
  EXPECT_EQ(FDb->ConnectId(), 1);
  EXPECT_EQ(Notices(), (QStringList{u"Connecting [cid=0]"_s, u"Connected [cid=1]"_s}));
  EXPECT_EQ(FDb->IsMySQL(), IsMy());
  // The ping timer runs only on the MySQL back end.
  EXPECT_EQ(FDb->PingTimer().isActive(), IsMy());
  EXPECT_EQ(StoredVersion(), 11);
  // One row in version, so upgrading does not leave a row for each step.
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM version"_s).toInt(), 1);
  EXPECT_EQ(Columns(u"tracks2"_s), QSet<QString>(kTracks2Columns.begin(), kTracks2Columns.end()));
  EXPECT_EQ(Columns(u"taginfo"_s), QSet<QString>(kTagInfoColumns.begin(), kTagInfoColumns.end()));
  EXPECT_EQ(Columns(u"libraries"_s), (QSet<QString>{u"id"_s, u"name"_s}));
  // MySQL must store text as utf8mb4; on SQLite, taginfo must be declared WITHOUT ROWID.
  if (IsMy()) {
    EXPECT_EQ(Scalar(u"SELECT table_collation FROM information_schema.tables WHERE table_schema = DATABASE() "
                     u"AND table_name = 'tracks2'"_s).toString(), u"utf8mb4_unicode_ci"_s);
    EXPECT_EQ(Scalar(u"SELECT @@character_set_database"_s).toString(), u"utf8mb4"_s);
  } else {
    EXPECT_TRUE(Scalar(u"SELECT sql FROM sqlite_master WHERE name = 'taginfo'"_s)
                    .toString().contains(u"WITHOUT ROWID"_s));
  }

  // Every statement the second module sends is captured until the trace is cleared again.
  QStringList statements;
  SetSqlTraceForTest([&](const QString& s) { statements << s; });
  auto again = NewModule();
  Connect(*again);
  SetSqlTraceForTest(nullptr);
  EXPECT_TRUE(again->PingResult());
  // Any ALTER or insert into version would mean an upgrade step ran on a database that was already
  // current.
  for (const QString& s : statements) {
    EXPECT_FALSE(s.contains(u"ALTER"_s, Qt::CaseInsensitive)) << s.toStdString();
    EXPECT_FALSE(s.startsWith(u"INSERT INTO version"_s)) << s.toStdString();
  }
  EXPECT_EQ(StoredVersion(), 11);
}

// A version 9 database with only part of its columns must be brought to version 11 in a single
// Connect, gaining mixstart and lyrics.
TEST_P(TrackDb, Version9AddsMixstartThenRunsStep10) {
  Run(u"CREATE TABLE version (ver INT); INSERT INTO version VALUES (9)"_s);
  Run(u"CREATE TABLE tracks2 (track_id INTEGER PRIMARY KEY, fn "_s + FnType() +
      u" UNIQUE NOT NULL, valid INT, lastplayedhistory TEXT)"_s);
  Run(u"CREATE TABLE taginfo (track_id INTEGER PRIMARY KEY, modified_tag DOUBLE, title TEXT); "
      u"INSERT INTO taginfo VALUES (1, 45000.5, 'x')"_s);
  QStringList statements;
  SetSqlTraceForTest([&](const QString& s) { statements << s; });
  Connect(*FDb);
  SetSqlTraceForTest(nullptr);
  EXPECT_EQ(Errors(), QStringList());
  EXPECT_EQ(StoredVersion(), 11);
  EXPECT_TRUE(Columns(u"tracks2"_s).contains(u"mixstart"_s));
  EXPECT_TRUE(Columns(u"taginfo"_s).contains(u"lyrics"_s));
  // The stored modified_tag of 45000.5 must come back as 0.
  EXPECT_EQ(Scalar(u"SELECT modified_tag FROM taginfo"_s).toDouble(), 0.0);  // stale
  // lastplayedhistory already exists, so no statement may add it again as a TEXT column.
  EXPECT_FALSE(statements.join(u'\n').contains(u"lastplayedhistory"_s + u" TEXT"_s));
  // Fails only when the version insert ran and a row holding 9 is still there, so an old version
  // row must not survive next to the new one.
  EXPECT_FALSE(statements.contains(u"INSERT INTO version (ver) VALUES (?)"_s) &&
               Scalar(u"SELECT count(*) FROM version WHERE ver = 9"_s).toInt() > 0);
}

// A version above 11 is one the module does not know: Connect still succeeds, keeps 12 and creates
// no tables, so tracks2 has no columns.
TEST_P(TrackDb, NewerVersionIsLeftAlone) {
  Run(u"CREATE TABLE version (ver INT); INSERT INTO version VALUES (12)"_s);
  Connect(*FDb);
  EXPECT_EQ(Errors(), QStringList());
  EXPECT_TRUE(FDb->PingResult());
  EXPECT_EQ(StoredVersion(), 12);
  // An empty set means tracks2 was never created.
  EXPECT_TRUE(Columns(u"tracks2"_s).isEmpty());
}

// Three legacy starting points: no version table at all, version 1, and version 5, where tracks
// also has dateadded and tagslist. Each must end at version 11 with only the played rows carried
// into tracks2.
TEST_P(TrackDb, LegacyDatabasesMigrateTheirPlayedRows) {
  struct TCase {
    const char* Name;
    std::optional<int> Version;  // none: older than the version table
    bool LaterColumns;           // tracks has dateadded and tagslist
  };
  const TCase cases[] = {{"no version table", std::nullopt, false}, {"version 1", 1, false}, {"version 5", 5, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every table is dropped first, so each case starts from an empty database and not from the
    // result of the case before.
    for (const char* t : {"version", "tracks", "tracks2", "taginfo", "libraries", "cache", "cache2"})
      Run(u"DROP TABLE IF EXISTS "_s + QLatin1String(t));
    FReports.clear();
    // With no version, the version table is left out entirely.
    if (c.Version) Run(u"CREATE TABLE version (ver INT); INSERT INTO version VALUES (%1)"_s.arg(*c.Version));
    Run(u"CREATE TABLE tracks (fn "_s + FnType() +
        u" UNIQUE NOT NULL, bpm TEXT, rating INT, gender INT, language TEXT, lastplayed TEXT, playcount INT, "
        u"intro INT, outro INT, cuein INT, cueout INT, fadein INT, fadeout INT, mixpoint INT, tracklen INT, "
        u"level DOUBLE, identifier TEXT, disablesong INT, startdate TEXT, enddate TEXT, rgtrack TEXT, "
        u"rgalbum TEXT, hookin TEXT, hookout TEXT, voiceins INT, voiceinsparams TEXT, field1 TEXT, "
        u"field2 TEXT, field3 TEXT, field4 TEXT, field5 TEXT"_s +
        (c.LaterColumns ? u", dateadded TEXT, tagslist TEXT)"_s : u")"_s));
    Run(u"CREATE TABLE cache2 (fn "_s + FnType() +
        u" UNIQUE NOT NULL, modified DOUBLE NOT NULL, title TEXT, artist TEXT, album TEXT, year TEXT, "
        u"comment TEXT, genre TEXT, length INT)"_s);
    Run(u"CREATE TABLE cache (fn TEXT)"_s);
    // The three rows have playcounts 3, 0 and NULL, and they differ in cuein, level and field5, so
    // the tests below can tell which values were copied.
    Run(u"INSERT INTO tracks (fn, bpm, playcount, cuein, level, field5) VALUES "
        u"('/m/a.mp3', '120', 3, 500, -1.5, 'five'), ('/m/b.mp3', '90', 0, -1, 0, NULL), "
        u"('/m/never.mp3', '80', NULL, 1, 0, NULL)"_s);
    // A cached title in cache2 must not reach taginfo.
    Run(u"INSERT INTO cache2 (fn, modified, title) VALUES ('/m/a.mp3', 1, 'gone')"_s);
    if (c.LaterColumns) Run(u"UPDATE tracks SET tagslist = 'rock\tpop', dateadded = '2020-01-02' WHERE bpm = '120'"_s);

    auto db = NewModule();
    Connect(*db);
    EXPECT_EQ(Errors(), QStringList());
    EXPECT_TRUE(db->PingResult());
    EXPECT_EQ(StoredVersion(), 11);
    // Two of the three rows arrive. Only '/m/never.mp3', the one with a NULL playcount, is left
    // behind, while a playcount of 0 is still carried over.
    EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2"_s).toInt(), 2);
    EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2 WHERE valid = 1"_s).toInt(), 2);
    EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks2 WHERE fn = '/m/never.mp3'"_s).toInt(), 0);
    EXPECT_EQ(Scalar(u"SELECT cuein FROM tracks2 WHERE fn = '/m/a.mp3'"_s).toInt(), 500);
    EXPECT_EQ(Scalar(u"SELECT level FROM tracks2 WHERE fn = '/m/a.mp3'"_s).toDouble(), -1.5);
    EXPECT_EQ(Scalar(u"SELECT field5 FROM tracks2 WHERE fn = '/m/a.mp3'"_s).toString(), u"five"_s);
    // tagslist is copied only when the legacy table had the column; otherwise it stays NULL and
    // reads back as an empty string.
    EXPECT_EQ(Scalar(u"SELECT tagslist FROM tracks2 WHERE fn = '/m/a.mp3'"_s).toString(),
              c.LaterColumns ? u"rock\tpop"_s : QString());
    // taginfo stays empty, and cache2 and cache are gone, as their empty column sets show.
    EXPECT_EQ(Scalar(u"SELECT count(*) FROM taginfo"_s).toInt(), 0);
    EXPECT_EQ(Columns(u"cache2"_s), QSet<QString>());
    EXPECT_EQ(Columns(u"cache"_s), QSet<QString>());
    EXPECT_EQ(Scalar(u"SELECT count(*) FROM tracks"_s).toInt(), 3);  // the legacy table stays
  }
}

// Makes the statement containing "ADD lyrics" fail with code 9999. That step of the upgrade fails,
// and Connect reports it with the "Connect" context.
TEST_P(TrackDb, FailedStepRollsBackAndIsResumedNextTime) {
  SetSqlFaultForTest(u"ADD lyrics"_s, 9999);
  Connect(*FDb);
  SetSqlFaultForTest(QString());
  EXPECT_FALSE(FDb->PingResult());
  EXPECT_EQ(Errors(), QStringList{u"Injected fault (9999/Connect)"_s});
  EXPECT_EQ(StoredVersion(), 10);  // steps 6, 7 and 8 committed
  // SQLite rolled the step's columns back; MySQL kept those it had added.
  EXPECT_EQ(Columns(u"taginfo"_s).contains(u"publisher"_s), IsMy());

  // Nothing runs while the database is unusable, though the connection is open.
  ASSERT_NE(FDb->Connection(), nullptr);
  // After a failed upgrade the module keeps the connection open but refuses work. Exec returns
  // false without calling its body, and the unchanged statement count shows that no SQL was sent
  // either.
  EXPECT_TRUE(FDb->Connection()->IsOpen());
  const int64_t before = FDb->Connection()->StatementCount();
  bool ran = false;
  EXPECT_FALSE(FDb->Exec([&](TSqlConnection&) { ran = true; }, u"Probe"_s));
  EXPECT_FALSE(ran);
  EXPECT_EQ(FDb->Connection()->StatementCount(), before);

  // A new module starts again from the stored version 10 and completes the step that failed.
  auto again = NewModule();
  Connect(*again);
  EXPECT_TRUE(again->PingResult());
  EXPECT_EQ(StoredVersion(), 11);
  EXPECT_TRUE(Columns(u"taginfo"_s).contains(u"lyrics"_s));
}

// A database error inside Exec rolls back the whole body: the first insert into libraries
// disappears, and exactly one error is reported.
TEST_P(TrackDb, ExecReportsDatabaseErrorsAndRollsBack) {
  Connect(*FDb);
  FReports.clear();
  const bool done = FDb->Exec(
      [](TSqlConnection& c) {
        c.ExecDirect(u"INSERT INTO libraries (name) VALUES ('kept?')"_s);
        c.ExecDirect(u"INSERT INTO no_such_table VALUES (1)"_s);
      },
      u"Probe"_s);
  EXPECT_FALSE(done);
  ASSERT_EQ(Errors().size(), 1);
  // The error text follows DatabaseErrorText, "message (code/context)", and the context here is
  // "Exec/" followed by the name passed to Exec.
  EXPECT_TRUE(Errors()[0].endsWith(u"/Exec/Probe)"_s)) << Errors()[0].toStdString();
  EXPECT_TRUE(Errors()[0].contains(u"no_such_table"_s));
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM libraries"_s).toInt(), 0);

  // Other exceptions reach the caller, after the rollback.
  EXPECT_THROW(FDb->Exec(
                   [](TSqlConnection& c) {
                     c.ExecDirect(u"INSERT INTO libraries (name) VALUES ('x')"_s);
                     throw std::runtime_error("not a database error");
                   },
                   u"Probe"_s),
               std::runtime_error);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM libraries"_s).toInt(), 0);
  EXPECT_EQ(FDb->Connection()->TransactionDepth(), 0);

  // A successful body commits; file names with 4-byte characters survive.
  const QString fn = u"/music/🎵 Beyoncé — 東京.mp3"_s;
  EXPECT_TRUE(FDb->Exec(
      [&](TSqlConnection& c) {
        // Parameters are named ":p0" in the SQL and set without the colon.
        TSqlQuery q(c, u"INSERT INTO tracks2 (fn) VALUES (:p0)"_s);
        q.SetParam(u"p0"_s, fn);
        q.Exec();
      },
      u"Probe"_s));
  EXPECT_EQ(Scalar(u"SELECT fn FROM tracks2"_s).toString(), fn);
}

// TableExists is called under the lock returned by CS(). It matches a name exactly and never as a
// pattern.
TEST_P(TrackDb, TableExistsBindsTheNameAndTakesNoWildcards) {
  Connect(*FDb);
  Run(u"CREATE TABLE libraryx1 (id INT)"_s);
  std::lock_guard lock(FDb->CS());
  EXPECT_TRUE(FDb->TableExists(u"tracks2"_s));
  EXPECT_TRUE(FDb->TableExists(u"libraryx1"_s));
  EXPECT_FALSE(FDb->TableExists(u"library_1"_s));  // "_" would match "x" as a LIKE pattern
  // A name carrying quotes finds nothing, because it is bound as a value and never pasted into the
  // SQL.
  EXPECT_FALSE(FDb->TableExists(u"x' OR '1'='1"_s));
}

// Calling Connect again with other arguments moves the module to another database. On MySQL the
// server stays connected; on SQLite the new file opens as a new connection.
TEST_P(TrackDb, ConnectFollowsItsArguments) {
  Connect(*FDb);
  if (IsMy()) {
    // Another database on the same server: created, and the module uses it.
    const QString other = FDbName + u"_b`q"_s;  // a back-quote cannot break out of the name
    FDb->Connect(FServer->Host, FServer->User, FServer->Password, other);
    EXPECT_EQ(Errors(), QStringList());
    TSqlQuery q(*FDb->Connection(), u"SELECT DATABASE()"_s);
    EXPECT_EQ(q.ExecScalar().toString(), other);
    // Doubling each back-quote inside a back-quoted identifier keeps it part of the name, so the
    // same name is dropped.
    FSide->ExecDirect(u"DROP DATABASE `"_s + QString(other).replace(u"`"_s, u"``"_s) + u'`');
  } else {
    const QString other = FDir.File(u"second.db"_s);
    FDb->Connect(other);
    EXPECT_EQ(Errors(), QStringList());
    // The new file is created and upgraded, so a separate connection reads version 11 from it.
    EXPECT_EQ(static_cast<TSqliteConnection*>(FDb->Connection())->Path(), other);
    TSqliteConnection check;
    check.Open(other);
    TSqlQuery q(check, u"SELECT ver FROM version"_s);
    EXPECT_EQ(q.ExecScalar().toInt(), 11);
  }
  EXPECT_EQ(FDb->ConnectId(), IsMy() ? 1 : 2);  // the same server stays connected
}

/// The cases of the MySQL back end alone: the ping and the test connection.
class TrackDbMySql : public TrackDb {};

// Kills the module's server-side session, so the next ping fails and a reconnect starts on another
// thread. The connect id moves from 1 to 2.
TEST_P(TrackDbMySql, PingLossReconnectsOnAWorker) {
  Connect(*FDb);
  ASSERT_TRUE(FDb->PingResult());
  FDb->PingTick();
  EXPECT_TRUE(FDb->PingResult());
  FReports.clear();

  // ThreadId is the server's id for this session, the value KILL takes.
  const auto id = static_cast<TMariaDbConnection*>(FDb->Connection())->ThreadId();
  Run(u"KILL %1"_s.arg(id));
  FDb->PingTick();
  EXPECT_FALSE(FDb->PingResult());
  EXPECT_FALSE(FDb->PingLastError().isEmpty());
  // While the reconnect runs, operations issue no SQL.
  bool ran = false;
  EXPECT_FALSE(FDb->Exec([&](TSqlConnection&) { ran = true; }, u"Probe"_s));
  EXPECT_FALSE(ran);
  // Waits up to 30000 ms for the background reconnect to finish.
  ASSERT_TRUE(FDb->WaitForReconnect(30000));
  EXPECT_EQ(Errors(), QStringList());
  // The notice order is: loss detected, reconnect started, connecting still under cid 1, connected
  // under cid 2.
  EXPECT_EQ(Notices(), (QStringList{u"Lost [cid=1]"_s, u"Ping failed; reconnecting [cid=1]"_s,
                                    u"Connecting [cid=1]"_s, u"Connected [cid=2]"_s}));
  EXPECT_FALSE(FDb->PingResult());  // only the next good tick says so
  FDb->PingTick();
  EXPECT_TRUE(FDb->PingResult());
  EXPECT_EQ(FDb->ConnectId(), 2);
}

// A reconnect to a server that cannot be reached must run off the ping tick, and no error text may
// contain the password.
TEST_P(TrackDbMySql, PingAgainstADeadServerNeverBlocksTheTick) {
  Connect(*FDb);
  FReports.clear();
  // The server refuses the reconnect: a port nobody listens on.
  TdmSQLite::SetMySQLPortForTest(1);
  FDb->Connect(FServer->Host, FServer->User, FServer->Password, FDbName);
  EXPECT_FALSE(FDb->PingResult());
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors()[0].endsWith(u"/Connect)"_s)) << Errors()[0].toStdString();
  EXPECT_FALSE(Errors()[0].contains(FServer->Password));
  FDb->PingTick();  // starts one reconnect
  // Whether the first attempt is still running or has already failed, the tick must return at
  // once.
  FDb->PingTick();  // skipped while it runs, or starts the next after it failed
  ASSERT_TRUE(FDb->WaitForReconnect(30000));
  EXPECT_FALSE(FDb->PingResult());
  for (const QString& e : Errors()) EXPECT_FALSE(e.contains(FServer->Password));
  // At least the first Connect error and one from a reconnect attempt, the last of which carries
  // the "ConnectDatabase" context.
  EXPECT_GE(Errors().size(), 2);
  EXPECT_TRUE(Errors().last().endsWith(u"/ConnectDatabase)"_s)) << Errors().last().toStdString();
}

// TestConnect only reports, through its bool result and err. A wrong password must fail without
// the password appearing in the message.
TEST_P(TrackDbMySql, TestConnectReportsWithoutThePassword) {
  QString err;
  EXPECT_TRUE(FDb->TestConnect(FServer->Host, FServer->User, FServer->Password, FDbName, err));
  EXPECT_EQ(err, QString());
  const QString wrong = FServer->Password + u"-wrong"_s;
  EXPECT_FALSE(FDb->TestConnect(FServer->Host, FServer->User, wrong, FDbName, err));
  EXPECT_FALSE(err.isEmpty());
  EXPECT_FALSE(err.contains(wrong));
}

// Runs every TrackDb case once on SQLite and once on MariaDB, named after the back end in the test
// output.
INSTANTIATE_TEST_SUITE_P(Backends, TrackDb, ::testing::Values(TSqlBackend::SQLite, TSqlBackend::MariaDB),
                         [](const auto& info) {
                           return info.param == TSqlBackend::SQLite ? std::string("SQLite")
                                                                    : std::string("MariaDB");
                         });

// The MySQL-only cases run on MariaDB alone.
INSTANTIATE_TEST_SUITE_P(Backends, TrackDbMySql, ::testing::Values(TSqlBackend::MariaDB),
                         [](const auto&) { return std::string("MariaDB"); });

// Each error entry becomes "text (code/context)" and the parts are joined with nothing between
// them. For example, {"first", 19} with "Exec/GetTrackId" gives "first (19/Exec/GetTrackId)", and
// the second part follows directly.
TEST(TrackDbErrors, EveryEntryBecomesOnePartWithoutSeparator) {
  const ESqlError error({{u"first"_s, 19}, {u"second"_s, 1062}});
  EXPECT_EQ(TdmSQLite::DatabaseErrorText(error, u"Exec/GetTrackId"_s),
            u"first (19/Exec/GetTrackId)second (1062/Exec/GetTrackId)"_s);
}

// 8192 bytes of 'x' are not a database. Connect reports one error, and the module then behaves as
// a no-op instead of failing on use.
TEST(TrackDbErrors, AFailedConnectLeavesTheModuleUsableAsANoOp) {
  TTestDir dir;
  const QString path = dir.Write(u"garbage.db"_s, QByteArray(8192, 'x'));
  TdmSQLite db;
  QStringList errors;
  db.SetOnError([&](void*, const QString& t, TErrorNotificationEventType type) {
    if (type == ntError) errors << t;
  });
  // Before any Connect, the module reports no successful ping.
  EXPECT_FALSE(db.PingResult());
  db.Connect(path);
  EXPECT_FALSE(db.PingResult());
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].endsWith(u"/Connect)"_s)) << errors[0].toStdString();
  bool ran = false;
  EXPECT_FALSE(db.Exec([&](TSqlConnection&) { ran = true; }, u"Probe"_s));
  EXPECT_FALSE(ran);
}

/// A track database whose locks code elsewhere in the process dropped (a
/// file dialog that opened and closed its files), after which another
/// program, taking itself for the last one, deleted the log as it closed,
/// and a third saved a BPM.
class TrackDbSharedFile : public ::testing::Test {
protected:
  // Connects to a fresh file and stores two tracks, both with BPM 77. The first is the row another
  // program will change; the second is written later by this module.
  void SetUp() override {
    FDb.SetOnError([&](void*, const QString& t, TErrorNotificationEventType type) {
      FReports << (type == ntError ? u"error: "_s : QString()) + t;
    });
    FDb.Connect(FPath);
    ASSERT_TRUE(FDb.PingResult());
    FInfo.ExtW().BPM = u"77"_s;
    FEdited = FDb.GetTrackId(FDir.File(u"edited.mp3"_s), true);
    FRated = FDb.GetTrackId(FDir.File(u"rated.mp3"_s), true);
    ASSERT_TRUE(FDb.SetTrackParams(FEdited, FInfo) && FDb.SetTrackParams(FRated, FInfo));
  }
  /// openBefore: the program that deletes the log had the file open before
  /// the locks were dropped (the host), instead of opening it afterwards.
  void LoseLogAndSaveElsewhere(bool openBefore, int bpm = 66) {
    // Plays the program that already had the file open before this process lost its locks.
    THeldDatabasePeer held;
    if (openBefore) {
      ASSERT_TRUE(held.Start(FPath, {u"SELECT count(*) FROM tracks2"_s}));
    }
    // POSIX locks belong to the process and file, so closing any descriptor on these files drops
    // every lock this process held on them, just as the dialog described above does.
    for (const QString& f : {FPath, FPath + u"-wal"_s, FPath + u"-shm"_s})
      ::close(::open(QFile::encodeName(f).constData(), O_RDONLY | O_CLOEXEC));
    // Confirms that the process now holds none of the database's locks.
    ASSERT_EQ(DatabaseLocksHeld(::getpid(), FPath), 0);
    if (openBefore) {
      ASSERT_EQ(held.Close(), 0);
    } else {
      // This program opens after the locks were lost. Because it sees no other users, it removes
      // the log when it closes.
      RunDatabasePeer(FPath, {u"SELECT count(*) FROM tracks2"_s});
    }
    ASSERT_FALSE(QFile::exists(FPath + u"-wal"_s));
    int code = -1;
    // The third program saves a new BPM into the first track; code receives its exit status.
    RunDatabasePeer(FPath, {u"UPDATE tracks2 SET bpm = '%1' WHERE track_id = %2"_s.arg(bpm).arg(FEdited)}, &code);
    ASSERT_EQ(code, 0);
    // The reports are cleared so each test sees only what follows the loss.
    FReports.clear();
  }
  // Reads one column of tracks2 through a separate process, so the value is what is on disk and
  // not what this module has cached; the output is trimmed.
  QByteArray Stored(const QString& column, int64_t id) {
    return RunDatabasePeer(FPath, {u"SELECT %1 FROM tracks2 WHERE track_id = %2"_s.arg(column).arg(id)}).trimmed();
  }

  TTestDir FDir;
  const QString FPath = FDir.File(u"tracks.db"_s);
  TdmSQLite FDb;
  QStringList FReports;
  TPlaylistEntry FInfo;
  int64_t FEdited = -1;
  int64_t FRated = -1;
};

// The next write finds that the log is gone. It reopens the connection under cid 2 before saving,
// so the other program's BPM of 66 and the new rating of 5 both end up on disk.
TEST_F(TrackDbSharedFile, AWriteAfterAnotherProgramDeletedTheLogIsMadeOnAReopenedConnection) {
  ASSERT_NO_FATAL_FAILURE(LoseLogAndSaveElsewhere(false));
  FInfo.Rating = 5;
  EXPECT_TRUE(FDb.SetTrackParams(FRated, FInfo));
  EXPECT_EQ(FReports, (QStringList{u"Lost [cid=1]"_s, u"Connected [cid=2]"_s}));
  // The reopened connection holds its locks again: two, as counted by DatabaseLocksHeld.
  EXPECT_EQ(DatabaseLocksHeld(::getpid(), FPath), 2);
  FDb.Disconnect();
  EXPECT_EQ(Stored(u"bpm"_s, FEdited), "66");
  EXPECT_EQ(Stored(u"rating"_s, FRated), "5");
}

// The editor must see the other program's BPM. Writing a whole row back after changing only the
// rating must keep that BPM, whether the deleting program opened before or after the locks were
// lost.
TEST_F(TrackDbSharedFile, TheTrackEditorReadsTheOtherProgramsSaveAndKeepsItWhenItSaves) {
  const struct {
    const char* Name;
    bool OpenBefore;
    int Bpm;
    int Rating;
  } kCases[] = {{"deleted by a program opened after", false, 66, 3}, {"deleted by a program open before", true, 88, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The second case starts from the state the first one left behind.
    ASSERT_NO_FATAL_FAILURE(LoseLogAndSaveElsewhere(c.OpenBefore, c.Bpm));
    // What the track editor does: read the row, change one value, write it.
    TPlaylistEntry t;
    bool valid = false;
    ASSERT_TRUE(FDb.GetTrackParams(FEdited, t, valid));
    ASSERT_TRUE(valid);
    EXPECT_EQ(t.Ext().BPM, QString::number(c.Bpm));
    t.Rating = c.Rating;
    EXPECT_TRUE(FDb.SetTrackParams(FEdited, t));
    EXPECT_EQ(Stored(u"bpm"_s, FEdited), QByteArray::number(c.Bpm));
    EXPECT_EQ(Stored(u"rating"_s, FEdited), QByteArray::number(c.Rating));
  }
}

/// SQLite extras on a connected module.
class TrackDbSqlite : public ::testing::Test {
protected:
  // Creates a new module each time. The accent setting is applied before Connect, so the
  // connection is opened with it.
  void ConnectModule(bool ignoreAccents) {
    FDb = std::make_unique<TdmSQLite>();
    FDb->SetOnError([this](void*, const QString& t, TErrorNotificationEventType type) {
      if (type == ntError) FErrors << t;
    });
    FDb->SetSQLiteIgnoreAccents(ignoreAccents);
    FDb->Connect(FPath);
    ASSERT_TRUE(FDb->PingResult()) << FErrors.join(u'\n').toStdString();
  }
  // Runs sql inside Exec, binding params in order as :p0, :p1 and so on, and returns the first
  // column of the first row. A refused Exec fails the test and prints the errors collected.
  QVariant Query(const QString& sql, const QVariantList& params = {}) {
    QVariant result;
    EXPECT_TRUE(FDb->Exec(
        [&](TSqlConnection& c) {
          TSqlQuery q(c, sql);
          for (int i = 0; i < params.size(); ++i) q.SetParam(u"p%1"_s.arg(i), params[i]);
          result = q.ExecScalar();
        },
        u"Query"_s))
        << FErrors.join(u'\n').toStdString();
    return result;
  }

  TTestDir FDir;
  QString FPath = FDir.File(u"tracks.db"_s);
  std::unique_ptr<TdmSQLite> FDb;
  QStringList FErrors;
};

// With accents ignored, LIKE folds case and accents, treats "%" as a wildcard and "_" as a
// literal, and matches the whole text.
TEST_F(TrackDbSqlite, ReplacementLikeIgnoresCaseAndAccents) {
  ConnectModule(true);
  struct TCase {
    const char* Text;
    const char* Pattern;
    bool Match;
  };
  // "_" is literal, so "a_c" and "abc" never match each other. "%" still matches any run of
  // characters, so "500" matches "50%". Matching is anchored at the start, so "xabc" fails "ab%".
  const TCase cases[] = {
      {"Cafe", "%café%", true},  {"Abc", "ab%", true},     {"xabc", "ab%", false}, {"xabc", "%BC", true},
      {"a_c", "abc", false},     {"abc", "a_c", false},    {"ÉCOLE", "ecole", true}, {"50%", "50%", true},
      {"500", "50%", true},      {"a%b", "%a%b%", true},   {"axb", "%a%b%", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Query(u"SELECT :p0 LIKE :p1"_s, {QString::fromUtf8(c.Text), QString::fromUtf8(c.Pattern)}).toInt(),
              c.Match ? 1 : 0)
        << c.Text << " LIKE " << c.Pattern;
  // A NULL operand gives NULL and not 0.
  EXPECT_TRUE(Query(u"SELECT NULL LIKE 'a'"_s).isNull());
  // With an ESCAPE clause the engine's own like decides: "_" is a wildcard there.
  EXPECT_EQ(Query(u"SELECT 'abc' LIKE 'a_c' ESCAPE '|'"_s).toInt(), 1);
}

// Without the setting, SQLite's own LIKE applies: "é" does not fold to "e", and "_" matches one
// character.
TEST_F(TrackDbSqlite, EngineLikeStaysWithoutTheSetting) {
  ConnectModule(false);
  EXPECT_EQ(Query(u"SELECT 'Cafe' LIKE '%café%'"_s).toInt(), 0);
  EXPECT_EQ(Query(u"SELECT 'abc' LIKE 'a_c'"_s).toInt(), 1);
}

// NOCASEACC ignores case and accents and compares runs of digits by their value, so "track 2"
// comes before "Track 9", which comes before "Track 10". The second key, name, orders rows that
// the collation calls equal.
TEST_F(TrackDbSqlite, CollationSortsLinguisticallyWithNumbers) {
  ConnectModule(false);
  EXPECT_TRUE(FDb->Exec(
      [](TSqlConnection& c) {
        TSqlQuery q(c, u"INSERT INTO libraries (name) VALUES (:p0)"_s);
        for (const QString& n : {u"Track 10"_s, u"track 2"_s, u"Éclair"_s, u"eclair b"_s, u"Zoë"_s, u"apple"_s,
                                 u"Track 9"_s, u"Ábc"_s})
          q.SetParam(u"p0"_s, n).Exec();
      },
      u"Fill"_s));
  QStringList sorted;
  EXPECT_TRUE(FDb->Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT name FROM libraries ORDER BY name COLLATE NOCASEACC, name"_s);
        q.Exec();
        while (q.Next()) sorted << q.Value(0).toString();
      },
      u"Sort"_s));
  EXPECT_EQ(sorted, (QStringList{u"Ábc"_s, u"apple"_s, u"Éclair"_s, u"eclair b"_s, u"track 2"_s, u"Track 9"_s,
                                 u"Track 10"_s, u"Zoë"_s}));
  // Case and accents both fold, so "CAFÉ" equals "cafe".
  EXPECT_EQ(Query(u"SELECT 'CAFÉ' = 'cafe' COLLATE NOCASEACC"_s).toInt(), 1);
}

// A backup must be a complete copy that passes integrity_check, and restoring it must bring
// deleted rows back.
TEST_F(TrackDbSqlite, BackupAndRestoreRoundTrip) {
  ConnectModule(false);
  Query(u"INSERT INTO libraries (name) VALUES ('before')"_s);
  const QString copy = FDir.File(u"backup.db"_s);
  ASSERT_TRUE(FDb->DatabaseBackup(copy));
  {
    TSqliteConnection c;
    c.Open(copy);
    TSqlQuery check(c, u"PRAGMA integrity_check"_s);
    EXPECT_EQ(check.ExecScalar().toString(), u"ok"_s);
    TSqlQuery q(c, u"SELECT name FROM libraries"_s);
    EXPECT_EQ(q.ExecScalar().toString(), u"before"_s);
  }
  Query(u"DELETE FROM libraries"_s);
  ASSERT_TRUE(FDb->DatabaseRestore(copy));
  EXPECT_EQ(Query(u"SELECT name FROM libraries"_s).toString(), u"before"_s);
  // A missing source must not be taken for an empty database.
  EXPECT_FALSE(FDb->DatabaseRestore(FDir.File(u"missing.db"_s)));
  EXPECT_FALSE(QFile::exists(FDir.File(u"missing.db"_s)));
  EXPECT_EQ(Query(u"SELECT count(*) FROM libraries"_s).toInt(), 1);
  // A target in a folder that does not exist fails.
  EXPECT_FALSE(FDb->DatabaseBackup(FDir.File(u"no/such/folder/x.db"_s)));
  // None of the failures above are reported as errors through the callback; they show only in the
  // return values.
  EXPECT_EQ(FErrors, QStringList());
}

TEST_F(TrackDbSqlite, ParamsVersionAndCheck) {
  ConnectModule(false);
  EXPECT_EQ(FDb->CheckDBParams(), u"read_uncommitted=0\nsynchronous=1\nlocking_mode=normal\njournal=wal\n"
                                  u"page_size=4096\nencoding=UTF-8\nauto_vacuum=0\nbusy_timeout=10000\n"_s);
  // The version reported is the linked SQLite library's own.
  EXPECT_EQ(FDb->GetSQLiteVersion(), QString::fromLatin1(sqlite3_libversion()));
  EXPECT_TRUE(FDb->DatabaseCheck());
  EXPECT_FALSE(FDb->Connection()->IsOpen());  // the caller asks for a restart
  bool ran = false;
  EXPECT_FALSE(FDb->Exec([&](TSqlConnection&) { ran = true; }, u"Probe"_s));
  EXPECT_FALSE(ran);
  EXPECT_EQ(FErrors, QStringList());
}

// Overwrites 8192 bytes from offset 100, just past SQLite's 100-byte file header, leaving the
// start of the file intact while damaging its pages. The check must then fail and show one warning
// box.
TEST_F(TrackDbSqlite, CheckOfADamagedFileWarnsAndFails) {
  ConnectModule(false);
  FDb->Disconnect();
  {
    QFile f(FPath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(100);
    f.write(QByteArray(4096 * 2, '\x5a'));
  }
  std::vector<TMessageBoxRequest> boxes;
  // Records each box and answers OK. The previous handler is restored after the check.
  auto previous = SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
    boxes.push_back(r);
    return IDOK;
  });
  EXPECT_FALSE(FDb->DatabaseCheck());
  SetMessageBoxHandler(previous);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].Text.startsWith(u"Unable to optimize database. Please ensure that all programs using the "
                                        u"database are closed. Error: "_s));
  // The message ends with the type name of the exception, in parentheses.
  EXPECT_TRUE(boxes[0].Text.endsWith(u" (ESqlError)"_s)) << boxes[0].Text.toStdString();
  EXPECT_EQ(boxes[0].Caption, u"Error"_s);
  // The box must use the warning icon.
  EXPECT_EQ(boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
}

/// The store's journal settings on a bare connection, with the log
/// checkpointed in the background, and commits of a few pages each.
class SqliteBackgroundCheckpoint : public ::testing::Test {
protected:
  // Matches the page size the store uses.
  static constexpr int kPageSize = 4096;
  // A quarter over what the connection lets the log grow to before a
  // commit waits; every run below writes well over twice this in all.
  static constexpr qint64 kLogBound = 20000 * (kPageSize + 24);

  // Busy timeout, page size, WAL, synchronous NORMAL and normal locking, as CheckDBParams reports
  // them for the store, plus checkpoints run on a separate thread.
  static TSqliteOptions Options() {
    TSqliteOptions o;
    o.BusyTimeoutMs = 10000;
    o.PageSize = kPageSize;
    o.JournalMode = u"WAL"_s;
    o.Synchronous = u"NORMAL"_s;
    o.LockingMode = u"NORMAL"_s;
    o.BackgroundCheckpoint = true;
    return o;
  }
  // Creates the table only if it is missing, so the same helper serves a new file and an existing
  // one.
  void Open(TSqliteConnection& c, const TSqliteOptions& o) {
    c.Open(FPath, o);
    c.ExecDirect(u"CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, b BLOB)"_s);
  }
  /// count commits of one 12-kB row (four pages), watching the log's size.
  void Commit(TSqliteConnection& c, int count) {
    // Reuses one query. Each row is committed in its own transaction, and the log's size is
    // sampled after every commit to record its peak in FMaxLog.
    TSqlQuery q(c, u"INSERT INTO t (b) VALUES (zeroblob(12000))"_s);
    for (int i = 0; i < count; ++i) {
      TSqlTransaction tx(c);
      q.Exec();
      tx.Commit();
      FMaxLog = std::max(FMaxLog, QFileInfo(FPath + u"-wal"_s).size());
    }
  }

  TTestDir FDir;
  QString FPath = FDir.File(u"tracks.db"_s);
  qint64 FMaxLog = 0;
};

// With the thread working, every checkpoint is done in the background: commits never checkpoint
// themselves, there is no fallback, and the log's peak stays under kLogBound.
TEST_F(SqliteBackgroundCheckpoint, ManyCommitsKeepTheLogBoundedAndNoneCheckpoints) {
  TSqliteConnection c;
  Open(c, Options());
  Commit(c, 12000);  // about 60,000 pages
  const TSqliteCheckpointStats stats = c.CheckpointStats();
  EXPECT_GT(stats.BackgroundPasses, 0);
  EXPECT_EQ(stats.CommitPasses, 0);
  EXPECT_FALSE(stats.FellBack);
  EXPECT_GT(FMaxLog, 0);
  EXPECT_LT(FMaxLog, kLogBound);
  EXPECT_EQ(TSqlQuery(c, u"SELECT count(*) FROM t"_s).ExecScalar().toInt(), 12000);
  c.Close();
  // The last connection's close checkpoints what is left and removes the log.
  EXPECT_FALSE(QFileInfo::exists(FPath + u"-wal"_s));
  // A plain connection reopened after the close must still see all 12000 rows.
  TSqliteConnection again;
  again.Open(FPath);
  EXPECT_EQ(TSqlQuery(again, u"SELECT count(*) FROM t"_s).ExecScalar().toInt(), 12000);
}

// Warnings captured by RecordWarning while its handler is installed.
QStringList gWarnings;
// Keeps only warnings; other message types are dropped.
void RecordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) gWarnings << text;
}

// When the background thread cannot checkpoint, commits must do it themselves so the log stays
// under kLogBound. The change must be announced by exactly one "Background checkpoint" warning.
TEST_F(SqliteBackgroundCheckpoint, CommitsCheckpointAgainWhenTheThreadCannotWork) {
  struct TCase {
    const char* Name;
    bool RemoveFile;       // the second open finds no file
    const char* Locking;   // EXCLUSIVE: every pass of the second connection is refused
  };
  const TCase cases[] = {{"file gone", true, "NORMAL"}, {"file locked", false, "EXCLUSIVE"}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // Removes the file left by the previous case, so each case starts on a new database.
    QFile::remove(FPath);
    FMaxLog = 0;
    gWarnings.clear();
    // Installed before the connection opens and restored only after its scope closes, so any
    // warning given on close is captured too.
    const QtMessageHandler previous = qInstallMessageHandler(&RecordWarning);
    {
      TSqliteConnection c;
      TSqliteOptions o = Options();
      o.LockingMode = QString::fromLatin1(t.Locking);
      Open(c, o);
      if (t.RemoveFile) {
        // The open connection keeps working on the removed file, but a new open of that path finds
        // nothing.
        EXPECT_TRUE(QFile::remove(FPath));
      }
      Commit(c, 12000);
      const TSqliteCheckpointStats stats = c.CheckpointStats();
      // Set once the connection has switched to checkpointing on commit.
      EXPECT_TRUE(stats.FellBack);
      EXPECT_GT(stats.CommitPasses, 0);
      EXPECT_EQ(TSqlQuery(c, u"SELECT count(*) FROM t"_s).ExecScalar().toInt(), 12000);
    }
    qInstallMessageHandler(previous);
    EXPECT_LT(FMaxLog, kLogBound);
    const QStringList said = gWarnings.filter(u"Background checkpoint"_s);
    // One warning for the switch, not one for each of the thousands of commits after it.
    EXPECT_EQ(said.size(), 1) << gWarnings.join(u'\n').toStdString();
  }
}

// The store is disconnected, checked and reconnected repeatedly while its checkpoint thread works,
// and finally destroyed mid-work. The file must stay intact and hold every last write.
TEST_F(SqliteBackgroundCheckpoint, StoreClosesAndReopensWhileCheckpointsRun) {
  auto db = std::make_unique<TdmSQLite>();
  QStringList errors;
  db->SetOnError([&](void*, const QString& text, TErrorNotificationEventType type) {
    if (type == ntError) errors << text;
  });
  db->Connect(FPath);
  ASSERT_TRUE(db->PingResult()) << errors.join(u'\n').toStdString();
  ASSERT_TRUE(db->Exec([](TSqlConnection& c) {
    c.ExecDirect(u"CREATE TABLE t (id INTEGER PRIMARY KEY, round INT, b BLOB)"_s);
    // Fills ids 1 to 100, each with round 0 and a 4000-byte blob.
    c.ExecDirect(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                 u"INSERT INTO t SELECT i, 0, zeroblob(4000) FROM n"_s);
  }, u"Create"_s));
  // Rewrites a row a commit, with new bytes (a page the same as before is not
  // written at all): past the point where the thread is woken, twice over.
  auto burst = [&](int round) {
    // 2500 commits cycle through ids 1 to 100, so each row is rewritten 25 times in a burst.
    for (int i = 0; i < 2500; ++i) {
      ASSERT_TRUE(db->Exec([&](TSqlConnection& c) {
        TSqlQuery q(c, u"UPDATE t SET round = :r, b = randomblob(3000) WHERE id = :id"_s);
        q.SetParam(u"r"_s, round);
        q.SetParam(u"id"_s, i % 100 + 1);
        q.Exec();
      }, u"Burst"_s));
    }
  };
  burst(1);
  auto* conn = static_cast<TSqliteConnection*>(db->Connection());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 5 ms, for up to 10 seconds, until the thread has made at least one pass.
  while (conn->CheckpointStats().BackgroundPasses == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(conn->CheckpointStats().BackgroundPasses, 0);
  EXPECT_EQ(conn->CheckpointStats().CommitPasses, 0);

  // Rounds 3, 6 and 9 close the store through DatabaseCheck; the others use Disconnect. Either
  // way, the next Connect must succeed.
  for (int round = 2; round <= 10; ++round) {
    burst(round);
    if (round % 3 == 0) {
      EXPECT_TRUE(db->DatabaseCheck());  // closes the main connection first
    } else {
      db->Disconnect();
    }
    db->Connect(FPath);
    ASSERT_TRUE(db->PingResult()) << errors.join(u'\n').toStdString();
  }
  burst(11);
  db.reset();  // the module goes while the thread may be in a pass
  EXPECT_EQ(errors, QStringList());

  // Opened only after the store is gone, to check what is on disk.
  TSqliteConnection check;
  check.Open(FPath);
  EXPECT_EQ(TSqlQuery(check, u"PRAGMA integrity_check"_s).ExecScalar().toString(), u"ok"_s);
  // The last burst rewrote every id, so all 100 rows must show round 11.
  EXPECT_EQ(TSqlQuery(check, u"SELECT count(*) FROM t WHERE round = 11"_s).ExecScalar().toInt(), 100);
}

}  // namespace
