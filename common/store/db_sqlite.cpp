#include "store/db_sqlite.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <chrono>
#include <thread>

#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_thread.h"
#include "platform/accent_compare.h"
#include "platform/sql_mariadb.h"
#include "platform/sql_sqlite.h"
#include "store/db_keyguard.h"

namespace {

using namespace Qt::StringLiterals;

std::atomic<unsigned> gMySQLPort{0};
constexpr unsigned kMySQLPort = 3306;

// A reconnect is bounded by the 5-s connect, read and write time-outs of
// its statements; this is the most the destructor waits for it.
constexpr int kReconnectJoinMs = 20000;

// Table names.
const QString kVersion = u"version"_s;
const QString kTracks2 = u"tracks2"_s;
const QString kTagInfo = u"taginfo"_s;
const QString kLibraries = u"libraries"_s;
const QString kTracks = u"tracks"_s;  // legacy
const QString kCache2 = u"cache2"_s;  // legacy

/// Legacy columns copied from tracks into tracks2 by step 6, in that order;
/// each lands in the column of the same name.
const QStringList kLegacyCopyColumns = {
    u"fn"_s,        u"bpm"_s,         u"rating"_s,      u"gender"_s,     u"language"_s,
    u"lastplayed"_s, u"playcount"_s,  u"intro"_s,       u"outro"_s,      u"cuein"_s,
    u"cueout"_s,    u"fadein"_s,      u"fadeout"_s,     u"mixpoint"_s,   u"hookin"_s,
    u"hookout"_s,   u"level"_s,       u"identifier"_s,  u"disablesong"_s, u"startdate"_s,
    u"enddate"_s,   u"field1"_s,      u"field2"_s,      u"field3"_s,     u"field4"_s,
    u"field5"_s,    u"voiceins"_s,    u"voiceinsparams"_s, u"dateadded"_s, u"tagslist"_s};

/// Step-10 columns of taginfo, added in this order.
const QStringList kTagInfoStep10Columns = {u"publisher"_s, u"albumartist"_s, u"composer"_s,
                                           u"copyright"_s, u"tracknumber"_s, u"lyrics"_s};

QString MySQLQuoted(const QString& name) {
  QString quoted = name;
  quoted.replace(u'`', u"``"_s);
  return u'`' + quoted + u'`';
}

// The SQLite services.

int NoCaseAccCollation(void*, int aLen, const void* a, int bLen, const void* b) {
  return AccentNumericCompare(static_cast<const char*>(a), aLen, static_cast<const char*>(b), bLen);
}

/// like(pattern, text) without an ESCAPE clause: a leading and a trailing
/// "%" choose ends-with, starts-with or contains; everything else in the
/// pattern, "_" and inner "%" included, is a plain character.
void AccentLikeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_int(context, 1);
    return;
  }
  // As the engine's own like: NULL in, NULL out (NOT LIKE then drops the row).
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int patternLen = sqlite3_value_bytes(argv[0]);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const int textLen = sqlite3_value_bytes(argv[1]);
  if (!pattern || !text) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const bool leading = patternLen > 0 && pattern[0] == '%';
  if (leading) {
    ++pattern;
    --patternLen;
  }
  const bool trailing = patternLen > 0 && pattern[patternLen - 1] == '%';
  if (trailing) --patternLen;
  const TAccentMatch mode = leading && trailing ? TAccentMatch::Contains
                            : trailing          ? TAccentMatch::StartsWith
                            : leading           ? TAccentMatch::EndsWith
                                                : TAccentMatch::Equal;
  sqlite3_result_int(context, AccentMatch(text, textLen, pattern, patternLen, mode) ? 1 : 0);
}

QString ExceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const ESqlError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return u"Unknown exception"_s;
  }
}

}  // namespace

/// What the module and its reconnect thread share. CS guards every field
/// except the atomics; ReportLock guards Sender and OnError.
struct TdmSQLite::TCore {
  std::recursive_mutex CS;
  std::unique_ptr<TSqlConnection> Conn;
  TSqlBackend Backend = TSqlBackend::SQLite;  // of the last connect
  QString DBPath;                             // SQLite file of the last SQLite connect; empty for MySQL
  QString DBName;                             // database of the last MySQL connect
  TMariaDbOptions MySql;                      // server settings of the last MySQL connect
  bool IgnoreAccents = false;                 // install the replacement like on SQLite opens
  TBatch* Batch = nullptr;                    // the outermost batch running, under CS

  std::atomic<int> ConnectId{0};
  std::atomic<bool> ShuttingDown{false};

  std::recursive_mutex ReportLock;  // re-entrant: a handler may report again
  TdmSQLite* Sender = nullptr;      // null once the module is gone
  TErrorNotificationEvent OnError;

  void Report(const QString& text, TErrorNotificationEventType type) {
    std::lock_guard lock(ReportLock);
    if (Sender && OnError) OnError(Sender, text, type);
  }
  void Notice(const char* format) {
    Report(QString::fromLatin1(format).arg(ConnectId.load()), ntInfo);
  }

  void HandleDatabaseError(const QString& label, const std::exception_ptr& error) {
    QString text;
    try {
      std::rethrow_exception(error);
    } catch (const ESqlError& e) {
      text = DatabaseErrorText(e, label);
    } catch (...) {
      text = ExceptionText(error);
    }
    Report(ScrubPassword(text, MySql.Password), ntError);
  }

  bool IsOpen() const { return Conn && Conn->IsOpen(); }
  bool IsMySQL() const { return Backend == TSqlBackend::MariaDB; }

  /// Opens the main connection to the target of the last connect. Throws.
  void OpenMain() {
    Notice("Connecting [cid=%1]");
    if (Backend == TSqlBackend::SQLite) {
      auto c = std::make_unique<TSqliteConnection>();
      c->AddCollation("NOCASEACC", &NoCaseAccCollation);
      if (IgnoreAccents) c->AddFunction("like", 2, &AccentLikeFunction);
      TSqliteOptions o;
      o.BusyTimeoutMs = 10000;
      o.PageSize = 4096;
      o.JournalMode = u"WAL"_s;
      o.Synchronous = u"NORMAL"_s;
      o.LockingMode = u"NORMAL"_s;
      // A commit that ran the log's checkpoint would wait on two disk syncs.
      o.BackgroundCheckpoint = true;
      c->Open(DBPath, o);
      // The connection reopens by itself when another program deleted its
      // log (see TSqliteConnection); the log shows it as a new connect.
      c->SetOnReopened([this] {
        Notice("Lost [cid=%1]");
        ++ConnectId;
        Notice("Connected [cid=%1]");
      });
      OpenIgnoreAccents = IgnoreAccents;
      Conn = std::move(c);
    } else {
      auto c = std::make_unique<TMariaDbConnection>();
      c->Open(MySql);
      c->ExecDirect(u"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"_s);
      OpenMySql = MySql;
      Conn = std::move(c);
    }
    Conn->SetOnLost([this] { Notice("Lost [cid=%1]"); });
    ++ConnectId;
    Notice("Connected [cid=%1]");
  }

  void CloseMain() {
    if (!IsOpen()) return;
    Notice("Disconnect [cid=%1]");
    Conn->Close();
    Notice("Disconnected [cid=%1]");
  }

  /// Whether the open main connection already points where the last
  /// connect asked.
  bool OpenOnTarget() const {
    if (!IsOpen() || Conn->Backend() != Backend) return false;
    if (Backend == TSqlBackend::SQLite)
      return static_cast<TSqliteConnection&>(*Conn).Path() == DBPath && OpenIgnoreAccents == IgnoreAccents;
    return OpenMySql.Host == MySql.Host && OpenMySql.Port == MySql.Port && OpenMySql.User == MySql.User &&
           OpenMySql.Password == MySql.Password;
  }
  TMariaDbOptions OpenMySql;  // settings the open MySQL connection was made with
  bool OpenIgnoreAccents = false;  // the open SQLite connection has the replacement like

  void CreateMySQLDatabase(const QString& name) {
    const QString quoted = MySQLQuoted(name);
    Conn->ExecDirect(u"CREATE DATABASE IF NOT EXISTS "_s + quoted +
                     u" CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"_s);
    Conn->ExecDirect(u"USE "_s + quoted);
  }

  bool TableExists(const QString& name) {
    TSqlQuery q(*Conn);
    if (IsMySQL()) {
      // Not SHOW TABLES LIKE: "_" in "library_1" would be a wildcard there.
      q.Prepare(u"SELECT count(*) FROM information_schema.tables "
                u"WHERE table_schema = DATABASE() AND table_name = :name"_s);
    } else {
      q.Prepare(u"SELECT count(*) FROM sqlite_master WHERE type='table' AND name=:name"_s);
    }
    q.SetParam(u"name"_s, name);
    return q.ExecScalar().toLongLong() >= 1;
  }

  /// The lower-cased column names of table (empty when it does not exist).
  QSet<QString> Columns(const QString& table) {
    TSqlQuery q(*Conn);
    if (IsMySQL())
      q.Prepare(u"SELECT column_name FROM information_schema.columns "
                u"WHERE table_schema = DATABASE() AND table_name = :t"_s);
    else
      q.Prepare(u"SELECT name FROM pragma_table_info(:t)"_s);
    q.SetParam(u"t"_s, table);
    q.Exec();
    QSet<QString> names;
    while (q.Next()) names.insert(q.Value(0).toString().toLower());
    return names;
  }

  /// ADD only when the column is missing: MySQL commits each ALTER at once,
  /// so a step that failed half-way must be able to run again.
  void AddColumn(const QString& table, const QString& column, const QString& type) {
    if (Columns(table).contains(column)) return;
    Conn->ExecDirect(u"ALTER TABLE "_s + table + u" ADD "_s + column + u' ' + type);
  }

  void WriteVersion(int version) {
    TSqlQuery q(*Conn, u"DELETE FROM version; INSERT INTO version (ver) VALUES (:v)"_s);
    q.SetParam(u"v"_s, version);
    q.Exec();
  }

  void CheckDatabaseVersion() {
    Conn->ExecDirect(u"CREATE TABLE IF NOT EXISTS version (ver INT)"_s);
    TSqlQuery q(*Conn, u"SELECT ver FROM version"_s);
    q.Exec();
    const bool found = q.Next();
    const int version = found ? q.Value(0).toInt() : 0;
    q.Close();
    if (!found) WriteVersion(0);
    if (version <= 10) UpgradeDatabase(version);
  }

  // The schema ladder. Each step runs in its own transaction that ends by
  // writing the new version, so a failed step is retried at the next start.

  void Step1() { AddColumn(kTracks, u"dateadded"_s, u"TEXT"_s); }

  void Step2() {
    if (!IsMySQL()) return;
    Conn->ExecDirect(u"ALTER TABLE cache2 MODIFY fn VARCHAR(768);"_s);
    Conn->ExecDirect(u"ALTER TABLE tracks MODIFY fn VARCHAR(768);"_s);
    Conn->ExecDirect(u"alter table cache2 convert to character set utf8mb4 collate utf8mb4_unicode_ci"_s);
    Conn->ExecDirect(u"alter table tracks convert to character set utf8mb4 collate utf8mb4_unicode_ci"_s);
  }

  void Step3() {
    AddColumn(kCache2, u"replaygain_t"_s, u"TEXT"_s);
    AddColumn(kCache2, u"replaygain_a"_s, u"TEXT"_s);
  }

  void Step4() { AddColumn(kCache2, u"modified_len"_s, u"DOUBLE"_s); }

  void Step5() { AddColumn(kTracks, u"tagslist"_s, u"TEXT"_s); }

  void Step6() {
    const bool my = IsMySQL();
    Conn->ExecDirect(u"DROP TABLE IF EXISTS cache"_s);
    Conn->ExecDirect(u"DROP TABLE IF EXISTS cache2"_s);
    Conn->ExecDirect(
        u"CREATE TABLE IF NOT EXISTS taginfo (track_id INTEGER PRIMARY KEY, modified_tag DOUBLE, "
        u"title TEXT, artist TEXT, album TEXT, year TEXT, comment TEXT, genre TEXT, "
        u"replaygain_t TEXT, replaygain_a TEXT, modified_len DOUBLE, length INT)"_s +
        (my ? QString() : u" WITHOUT ROWID"_s));
    if (my)
      Conn->ExecDirect(u"ALTER TABLE taginfo convert to character set utf8mb4 collate utf8mb4_unicode_ci"_s);
    Conn->ExecDirect(
        u"CREATE TABLE IF NOT EXISTS tracks2 (track_id INTEGER PRIMARY KEY"_s +
        (my ? u" AUTO_INCREMENT"_s : QString()) + u", fn "_s + (my ? u"VARCHAR(768)"_s : u"TEXT"_s) +
        u" UNIQUE NOT NULL, valid INT, bpm TEXT, rating INT, gender INT, language TEXT, "
        u"lastplayed TEXT, playcount INT, intro INT, outro INT, cuein INT, cueout INT, fadein INT, "
        u"fadeout INT, mixpoint INT, level DOUBLE, identifier TEXT, disablesong INT, startdate TEXT, "
        u"enddate TEXT, hookin TEXT, hookout TEXT, voiceins TEXT, voiceinsparams TEXT, field1 TEXT, "
        u"field2 TEXT, field3 TEXT, field4 TEXT, field5 TEXT, dateadded TEXT, tagslist TEXT)"_s);
    if (my)
      Conn->ExecDirect(u"ALTER TABLE tracks2 convert to character set utf8mb4 collate utf8mb4_unicode_ci"_s);
    if (TableExists(kTracks)) {
      Conn->ExecDirect(u"DELETE FROM tracks2"_s);
      Conn->ExecDirect(u"DELETE FROM taginfo"_s);
      // Databases older than the version table lack the later legacy
      // columns; copying only those present keeps them migratable.
      const QSet<QString> present = Columns(kTracks);
      QStringList columns;
      for (const QString& c : kLegacyCopyColumns)
        if (present.contains(c)) columns << c;
      const QString list = columns.join(u", "_s);
      Conn->ExecDirect(u"INSERT INTO tracks2 ("_s + list + u") SELECT "_s + list +
                       u" FROM tracks WHERE playcount IS NOT NULL"_s);
      Conn->ExecDirect(u"UPDATE tracks2 SET valid=1"_s);
    }
    Conn->ExecDirect(u"CREATE TABLE IF NOT EXISTS libraries (id INTEGER PRIMARY KEY"_s +
                     (my ? u" AUTO_INCREMENT"_s : QString()) + u", name "_s +
                     (my ? u"VARCHAR(255)"_s : u"TEXT"_s) + u" UNIQUE NOT NULL)"_s);
  }

  void Step7() { AddColumn(kTracks2, u"lastplayedhistory"_s, u"TEXT"_s); }

  void Step8() { AddColumn(kTracks2, u"mixstart"_s, u"INT"_s); }

  void Step10() {
    Conn->ExecDirect(u"UPDATE taginfo SET modified_tag = 0"_s);  // every cached tag set becomes stale
    for (const QString& c : kTagInfoStep10Columns) AddColumn(kTagInfo, c, u"TEXT"_s);
  }

  void UpgradeDatabase(int version) {
    struct TStep {
      int From;  // stored version the step starts from
      int To;    // version written when it has succeeded
      const char* Description;
      void (TCore::*Run)();
    };
    static constexpr TStep kSteps[] = {
        {1, 2, "tracks: dateadded", &TCore::Step1},
        {2, 3, "MySQL: file names VARCHAR(768), legacy tables utf8mb4", &TCore::Step2},
        {3, 4, "cache2: replay gain", &TCore::Step3},
        {4, 5, "cache2: modified_len", &TCore::Step4},
        {5, 6, "tracks: tagslist", &TCore::Step5},
        {6, 7, "taginfo, tracks2 and libraries; legacy rows copied", &TCore::Step6},
        {7, 8, "tracks2: lastplayedhistory", &TCore::Step7},
        {8, 10, "tracks2: mixstart (also from 9, which is never written)", &TCore::Step8},
        {10, 11, "taginfo: stale tags; publisher ... lyrics", &TCore::Step10},
    };
    if (version < 0) return;
    const int start = version == 0 ? 6 : version == 9 ? 8 : version;
    for (const TStep& step : kSteps) {
      if (step.From < start) continue;
      TSqlTransaction tx(*Conn);
      (this->*step.Run)();
      WriteVersion(step.To);
      tx.Commit();
    }
  }

  /// The reconnect, on its own thread. Reports its own errors.
  void ConnectDatabase() {
    try {
      std::lock_guard lock(CS);
      if (ShuttingDown) return;
      CloseMain();
      OpenMain();
      if (!IsOpen()) throw Exception(u"Database not connected(3)"_s);
      if (ShuttingDown) return;
      if (IsMySQL()) CreateMySQLDatabase(DBName);
      CheckDatabaseVersion();
    } catch (...) {
      HandleDatabaseError(u"ConnectDatabase"_s, std::current_exception());
    }
  }
};

/// The reconnect worker; holds the core, so it may outlive the module.
class TdmSQLite::TReconnectThread : public THxThread {
public:
  explicit TReconnectThread(std::shared_ptr<TCore> core)
      : THxThread(true, u"dmSQLite reconnect"_s), FCore(std::move(core)) {}
  ~TReconnectThread() override { TerminateAndWait(); }

protected:
  void Execute() override { FCore->ConnectDatabase(); }

private:
  std::shared_ptr<TCore> FCore;
};

TdmSQLite::TdmSQLite(QObject* owner)
    : QObject(owner),
      FCore(std::make_shared<TCore>()),
      FConnectId(FCore->ConnectId),
      FKeyGuard(std::make_unique<TTrackKeyGuard>()) {
  setObjectName(u"dmSQLite"_s);
  FCore->Sender = this;
  FPingTimer.setInterval(kPingIntervalMs);
  QObject::connect(&FPingTimer, &QTimer::timeout, this, [this] { PingTick(); });
}

TdmSQLite::~TdmSQLite() {
  FPingTimer.stop();
  {
    std::lock_guard lock(FCore->ReportLock);
    FCore->Sender = nullptr;
    FCore->OnError = nullptr;
  }
  FCore->ShuttingDown = true;
  if (FReconnect && !WaitForReconnect(kReconnectJoinMs)) {
    // Still inside a network call past every time-out: it holds the core
    // alive by itself, so let a terminator free it whenever it returns.
    TerminateThreadInBackground(FReconnect.release(), 0);
    return;
  }
  std::lock_guard lock(FCore->CS);
  if (FCore->Conn) FCore->Conn->Close();
}

void TdmSQLite::Connect(const TTrackDbParams& params) {
  if (params.Kind == aiMySQL)
    Connect(params.Host, params.User, params.Pass, params.DBName);
  else
    Connect(params.DBPath);
}

void TdmSQLite::Connect(const QString& dbPath) {
  SetPingTimerEnabled(false);
  try {
    std::lock_guard lock(FCore->CS);
    FCore->Backend = TSqlBackend::SQLite;
    FCore->DBPath = dbPath;
    FCore->DBName.clear();
    FCore->IgnoreAccents = FSQLiteIgnoreAccents;
    // Always the file asked for: a connection elsewhere is closed first.
    if (!FCore->OpenOnTarget()) {
      FCore->CloseMain();
      FCore->OpenMain();
    }
    if (!FCore->IsOpen()) throw Exception(u"Database not connected(1)"_s);
    FCore->CheckDatabaseVersion();
    FPingResult = true;
    SetPingLastError(QString());
  } catch (...) {
    FPingResult = false;
    HandleDatabaseError(u"Connect"_s);
  }
}

void TdmSQLite::Connect(const QString& host, const QString& user, const QString& pass, const QString& dbName) {
  SetPingTimerEnabled(true);
  try {
    std::lock_guard lock(FCore->CS);
    FCore->Backend = TSqlBackend::MariaDB;
    FCore->DBName = dbName;
    FCore->DBPath.clear();
    TMariaDbOptions& o = FCore->MySql;
    o = TMariaDbOptions{};
    o.Host = host;
    o.Port = gMySQLPort.load() ? gMySQLPort.load() : kMySQLPort;
    o.User = user;
    o.Password = pass;
    // utf8mb4, not utf8: the tables are utf8mb4, and a 3-byte connection
    // turns emoji and rare CJK in names and tags into "?" or errors.
    o.Charset = u"utf8mb4"_s;
    if (!FCore->OpenOnTarget()) {
      FCore->CloseMain();
      FCore->OpenMain();
    }
    if (!FCore->IsOpen()) throw Exception(u"Database not connected(2)"_s);
    FCore->CreateMySQLDatabase(dbName);
    FCore->CheckDatabaseVersion();
    FPingResult = true;
    SetPingLastError(QString());
  } catch (...) {
    FPingResult = false;
    HandleDatabaseError(u"Connect"_s);
  }
}

void TdmSQLite::Disconnect() {
  std::lock_guard lock(FCore->CS);
  FCore->CloseMain();
}

bool TdmSQLite::TestConnect(const QString& host, const QString& user, const QString& pass, const QString&,
                            QString& err) {
  err.clear();
  try {
    TMariaDbOptions o;
    o.Host = host;
    o.Port = gMySQLPort.load() ? gMySQLPort.load() : kMySQLPort;
    o.User = user;
    o.Password = pass;
    o.Charset = u"utf8mb4"_s;
    TMariaDbConnection test;
    test.Open(o);
    test.Close();
    return true;
  } catch (...) {
    err = ScrubPassword(ExceptionText(std::current_exception()), pass);
    return false;
  }
}

bool TdmSQLite::DatabaseCheck(QString* report) {
  std::lock_guard lock(FCore->CS);
  if (FCore->Backend != TSqlBackend::SQLite || FCore->DBPath.isEmpty()) return false;
  FCore->CloseMain();
  try {
    TSqliteConnection validator;
    TSqliteOptions o;
    o.BusyTimeoutMs = 10000;
    validator.Open(FCore->DBPath, o);
    validator.ExecDirect(u"VACUUM"_s);
    validator.ExecDirect(u"ANALYZE"_s);
    TSqlQuery q(validator, u"PRAGMA integrity_check"_s);
    q.Exec();
    // A sound file gives the single row "ok"; a damaged one lists problems.
    QStringList lines;
    while (q.Next()) lines << q.Value(0).toString();
    const bool ok = lines == QStringList{u"ok"_s};
    if (!ok && report) *report = lines.join(u'\n');
    return ok;
  } catch (const ESqlError& e) {
    if (report) *report = e.Message();
    MyMessageBox(u"Unable to optimize database. Please ensure that all programs using the database are "
                 u"closed. Error: %1 (%2)"_s.arg(e.Message(), ESqlError::ClassName()),
                 u"Error"_s, MB_ICONWARNING);
    return false;
  }
}

bool TdmSQLite::DatabaseBackup(const QString& destFilename) {
  std::lock_guard lock(FCore->CS);
  if (!FCore->IsOpen() || FCore->Conn->Backend() != TSqlBackend::SQLite) return false;
  try {
    TSqliteConnection dest;
    dest.Open(destFilename);
    TSqliteConnection::Backup(static_cast<TSqliteConnection&>(*FCore->Conn), dest);
    return true;
  } catch (const ESqlError&) {
    return false;
  }
}

bool TdmSQLite::DatabaseRestore(const QString& srcFilename) {
  std::lock_guard lock(FCore->CS);
  if (!FCore->IsOpen() || FCore->Conn->Backend() != TSqlBackend::SQLite) return false;
  try {
    TSqliteConnection src;
    TSqliteOptions o;
    // Read-only, so a missing file fails instead of becoming an empty
    // database that would be copied over the user's.
    o.ReadOnly = true;
    src.Open(srcFilename, o);
    TSqliteConnection::Backup(src, static_cast<TSqliteConnection&>(*FCore->Conn));
    return true;
  } catch (const ESqlError&) {
    return false;
  }
}

QString TdmSQLite::CheckDBParams() {
  static const std::pair<const char*, const char*> kPragmas[] = {
      {"read_uncommitted=", "read_uncommitted"}, {"synchronous=", "synchronous"},
      {"locking_mode=", "locking_mode"},         {"journal=", "journal_mode"},
      {"page_size=", "page_size"},               {"encoding=", "encoding"},
      {"auto_vacuum=", "auto_vacuum"},           {"busy_timeout=", "busy_timeout"}};
  QString lines;
  std::lock_guard lock(FCore->CS);
  if (!FCore->IsOpen()) return lines;
  try {
    for (const auto& [key, pragma] : kPragmas) {
      TSqlQuery q(*FCore->Conn, u"PRAGMA "_s + QLatin1String(pragma));
      lines += QLatin1String(key) + q.ExecScalar().toString() + u'\n';
    }
  } catch (...) {
    HandleDatabaseError(u"CheckDBParams"_s);
  }
  return lines;
}

QString TdmSQLite::GetSQLiteVersion() {
  std::lock_guard lock(FCore->CS);
  if (!FCore->IsOpen()) return QString();
  try {
    TSqlQuery q(*FCore->Conn, u"SELECT sqlite_version() as V;"_s);
    q.Exec();
    return q.Next() ? q.Value(u"V"_s).toString() : QString();
  } catch (...) {
    HandleDatabaseError(u"GetSQLiteVersion"_s);
    return QString();
  }
}

TErrorNotificationEvent TdmSQLite::OnError() const {
  std::lock_guard lock(FCore->ReportLock);
  return FCore->OnError;
}

void TdmSQLite::SetOnError(TErrorNotificationEvent handler) {
  std::lock_guard lock(FCore->ReportLock);
  FCore->OnError = std::move(handler);
}

QString TdmSQLite::PingLastError() const {
  std::lock_guard lock(FFieldsLock);
  return FPingLastError;
}

void TdmSQLite::SetPingLastError(const QString& text) {
  std::lock_guard lock(FFieldsLock);
  FPingLastError = text;
}

QString TdmSQLite::UserDir() const {
  std::lock_guard lock(FFieldsLock);
  return FUserDir;
}

void TdmSQLite::SetUserDir(const QString& dir) {
  std::lock_guard lock(FFieldsLock);
  FUserDir = dir;
}

bool TdmSQLite::Exec(const TExecBody& body, const QString& label, TSqlTxKind kind) {
  if (!FPingResult) return false;
  std::lock_guard lock(FCore->CS);
  if (!FCore->IsOpen()) return false;
  try {
    TSqlTransaction tx(*FCore->Conn, kind);
    body(*FCore->Conn);
    tx.Commit();
    return true;
  } catch (const ESqlError&) {
    HandleDatabaseError(u"Exec/"_s + label);
    return false;
  }
}

TdmSQLite::TBatch::TBatch(TdmSQLite* db, const QString& label, bool tryOnly) : FLabel(label) {
  if (!db || !db->PingResult()) return;
  FLock = tryOnly ? std::unique_lock(db->FCore->CS, std::try_to_lock) : std::unique_lock(db->FCore->CS);
  if (!FLock.owns_lock()) return;
  if (!db->FCore->IsOpen()) {
    FLock.unlock();
    return;
  }
  try {
    // A write transaction from the start: a read one could not take the
    // write lock later without failing when another connection wrote.
    FTx = std::make_unique<TSqlTransaction>(*db->FCore->Conn, TSqlTxKind::Write);
    FDb = db;
    if (!db->FCore->Batch) db->FCore->Batch = this;
  } catch (const ESqlError&) {
    db->HandleDatabaseError(u"Exec/"_s + label);
    FLock.unlock();
  }
}

TdmSQLite::TBatch::~TBatch() { Commit(); }

bool TdmSQLite::TBatch::Commit() {
  if (FDb && FDb->FCore->Batch == this) FDb->FCore->Batch = nullptr;
  if (!FTx) return true;
  bool committed = false;
  try {
    // A connection lost inside has dropped the transaction with it.
    if (FDb->FCore->IsOpen() && FDb->FCore->Conn->TransactionDepth() > 0) {
      FTx->Commit();
      committed = true;
    }
  } catch (const ESqlError&) {
    FDb->HandleDatabaseError(u"Exec/"_s + FLabel);
  }
  FTx.reset();  // rolls back what did not commit
  FLock.unlock();
  return committed;
}

void TdmSQLite::TBatch::CommitSoFar() {
  FTx->Commit();
  FTx.reset();
  FTx = std::make_unique<TSqlTransaction>(*FDb->FCore->Conn, TSqlTxKind::Write);
}

bool TdmSQLite::CommitBatchSoFar() {
  TBatch* batch = FCore->Batch;
  if (!batch || !batch->FTx) return true;
  // Only the batch's own transaction may be open: a savepoint of an
  // operation in progress cannot be committed on its own.
  if (FCore->Conn->TransactionDepth() != 1) return false;
  batch->CommitSoFar();
  return true;
}

bool TdmSQLite::IsMySQL() {
  std::lock_guard lock(FCore->CS);
  return FCore->IsMySQL();
}

bool TdmSQLite::TableExists(const QString& name) {
  std::lock_guard lock(FCore->CS);
  if (!FCore->IsOpen()) throw ESqlError({{u"Database not connected"_s, 0}});
  return FCore->TableExists(name);
}

void TdmSQLite::HandleDatabaseError(const QString& label) {
  FCore->HandleDatabaseError(label, std::current_exception());
}

QString TdmSQLite::DatabaseErrorText(const ESqlError& error, const QString& label) {
  QString text;
  for (const TSqlErrorItem& e : error.Errors())
    text += e.Message + u" ("_s + QString::number(e.NativeCode) + u'/' + label + u')';
  return text;
}

std::recursive_mutex& TdmSQLite::CS() { return FCore->CS; }

TSqlConnection* TdmSQLite::Connection() { return FCore->Conn.get(); }

void TdmSQLite::PingTick() {
  if (FInPingTimer) return;
  FInPingTimer = true;
  const auto done = qScopeGuard([this] { FInPingTimer = false; });
  // The reconnect holds CS for up to the connect time-out: never wait for
  // it on the main thread; the next tick looks again.
  if (ReconnectRunning()) return;
  std::unique_lock lock(FCore->CS, std::try_to_lock);
  if (!lock.owns_lock()) return;
  bool alive = false;
  try {
    if (FCore->IsOpen()) {
      TSqlQuery q(*FCore->Conn, u"SELECT ver FROM version"_s);
      q.Exec();
      if (q.Next()) (void)q.Value(0);
      alive = FCore->IsOpen();
    }
  } catch (const ESqlError& e) {
    SetPingLastError(e.Message());
  }
  lock.unlock();
  if (alive) {
    FPingResult = true;
    return;
  }
  try {
    FCore->Notice("Ping failed; reconnecting [cid=%1]");
    StartReconnect();
    FPingResult = false;
  } catch (...) {
    FPingResult = false;
    SetPingLastError(ExceptionText(std::current_exception()));
  }
}

bool TdmSQLite::ReconnectRunning() const { return FReconnect && !FReconnect->Finished(); }

bool TdmSQLite::WaitForReconnect(int timeoutMs) {
  if (!FReconnect) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!FReconnect->Finished()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FReconnect.reset();  // joins a finished thread
  return true;
}

void TdmSQLite::StartReconnect() {
  if (ReconnectRunning()) return;
  FReconnect.reset();
  auto thread = std::make_unique<TReconnectThread>(FCore);
  thread->Start();
  FReconnect = std::move(thread);
}

void TdmSQLite::SetPingTimerEnabled(bool enabled) {
  // A connect may come from a worker; a QTimer only runs on its own thread.
  auto apply = [this, enabled] {
    if (enabled)
      FPingTimer.start();
    else
      FPingTimer.stop();
  };
  if (QThread::currentThread() == FPingTimer.thread())
    apply();
  else
    QMetaObject::invokeMethod(&FPingTimer, apply, Qt::QueuedConnection);
}

void TdmSQLite::SetMySQLPortForTest(unsigned port) { gMySQLPort = port; }
