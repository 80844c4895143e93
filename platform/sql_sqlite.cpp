#include "platform/sql_sqlite.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

/// Whether the log at path is no longer the file first seen there (known,
/// dev and ino note it); no log yet means nobody writes one that could be
/// lost.
bool LogLostItsName(const QByteArray& path, bool& known, dev_t& dev, ino_t& ino) {
  struct stat st {};
  const bool exists = ::stat(path.constData(), &st) == 0;
  if (!known) {
    if (!exists) return false;
    known = true;
    dev = st.st_dev;
    ino = st.st_ino;
    return false;
  }
  return !exists || st.st_dev != dev || st.st_ino != ino;
}

void InitSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Must precede sqlite3_initialize; fails harmlessly (SQLITE_MISUSE) when
    // someone else has already initialised the library.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

/// LCASE(text): the Unicode lower case, ASCII without a detour through UTF-16.
void LowerCaseFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int bytes = sqlite3_value_bytes(argv[0]);
  if (!text) {
    sqlite3_result_error_nomem(context);
    return;
  }
  thread_local std::string buffer;
  buffer.assign(text, size_t(bytes));
  bool ascii = true;
  for (char& ch : buffer) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + ('a' - 'A'));
  }
  if (!ascii) {
    const QByteArray lower = QString::fromUtf8(text, bytes).toLower().toUtf8();
    sqlite3_result_text(context, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
    return;
  }
  sqlite3_result_text(context, buffer.data(), int(buffer.size()), SQLITE_TRANSIENT);
}

class TSqliteStatement : public TSqlStatement {
public:
  TSqliteStatement(TSqliteConnection& connection, QString text) : FConnection(connection) {
    FText = std::move(text);
  }
  ~TSqliteStatement() override { sqlite3_finalize(FStmt); }

  /// Prepares the statement; throws ESqlError.
  void PrepareNow() {
    if (FStmt || FEmpty) return;
    if (!TryPrepare()) Fail();
  }
  /// Prepares the statement if the engine accepts it now.
  bool TryPrepare() {
    if (FStmt || FEmpty) return true;
    const QByteArray utf8 = FText.toUtf8();
    if (sqlite3_prepare_v2(FConnection.Handle(), utf8.constData(), int(utf8.size()), &FStmt, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(FStmt);
      FStmt = nullptr;
      return false;
    }
    FEmpty = FStmt == nullptr;  // only a comment
    if (FEmpty) return true;
    FParamNames.clear();
    FLowerNames.clear();
    const int count = sqlite3_bind_parameter_count(FStmt);
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(FStmt, i);
      QString n = name ? QString::fromUtf8(name + 1) : QString();  // without the ":"
      FParamNames << n;
      FLowerNames << n.toLower();
    }
    return true;
  }

  void Bind(const QHash<QString, QVariant>& values) override {
    PrepareNow();
    for (int i = 0; i < FLowerNames.size(); ++i) {
      const auto it = values.constFind(FLowerNames[i]);
      const int index = i + 1;
      int rc = SQLITE_OK;
      if (it == values.constEnd() || it->isNull()) {
        rc = sqlite3_bind_null(FStmt, index);
      } else {
        const QVariant& v = *it;
        switch (v.typeId()) {
          case QMetaType::Bool:
          case QMetaType::Int:
          case QMetaType::UInt:
          case QMetaType::LongLong:
          case QMetaType::Long:
          case QMetaType::Short:
          case QMetaType::UShort:
            rc = sqlite3_bind_int64(FStmt, index, v.toLongLong());
            break;
          case QMetaType::ULongLong:
          case QMetaType::ULong:
            rc = sqlite3_bind_int64(FStmt, index, sqlite3_int64(v.toULongLong()));
            break;
          case QMetaType::Double:
          case QMetaType::Float:
            rc = sqlite3_bind_double(FStmt, index, v.toDouble());
            break;
          case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(FStmt, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
          }
          default: {
            const QByteArray s = v.toString().toUtf8();
            rc = sqlite3_bind_text64(FStmt, index, s.constData(), sqlite3_uint64(s.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
          }
        }
      }
      if (rc != SQLITE_OK) Fail();
    }
  }

  bool Execute() override {
    PrepareNow();
    if (FEmpty) return false;
    const bool row = Step();
    FChanges = sqlite3_stmt_readonly(FStmt) ? 0 : sqlite3_changes64(FConnection.Handle());
    return row;
  }
  bool Fetch() override { return FStmt ? Step() : false; }
  void Reset() override {
    if (!FStmt) return;
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  int ColumnCount() const override { return FStmt ? sqlite3_column_count(FStmt) : 0; }
  QString ColumnName(int column) const override {
    return QString::fromUtf8(sqlite3_column_name(FStmt, column));
  }
  QVariant Value(int column) const override {
    switch (sqlite3_column_type(FStmt, column)) {
      case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(FStmt, column)));
      case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(FStmt, column));
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(FStmt, column)));
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(FStmt, column));
        return QVariant(QByteArray(p, sqlite3_column_bytes(FStmt, column)));
      }
      default:
        return QVariant();
    }
  }
  // The stored type decides: a value of another type goes through Value()
  // so the result is Qt's conversion, never SQLite's (which reads "12abc"
  // as 12).
  bool IsNull(int column) const override { return sqlite3_column_type(FStmt, column) == SQLITE_NULL; }
  int64_t AsInt64(int column) const override {
    switch (sqlite3_column_type(FStmt, column)) {
      case SQLITE_INTEGER:
        return sqlite3_column_int64(FStmt, column);
      case SQLITE_NULL:
        return 0;
      default:
        return Value(column).toLongLong();
    }
  }
  double AsDouble(int column) const override {
    switch (sqlite3_column_type(FStmt, column)) {
      case SQLITE_FLOAT:
        return sqlite3_column_double(FStmt, column);
      case SQLITE_INTEGER:
        return double(sqlite3_column_int64(FStmt, column));
      case SQLITE_NULL:
        return 0.0;
      default:
        return Value(column).toDouble();
    }
  }
  QString AsText(int column) const override {
    switch (sqlite3_column_type(FStmt, column)) {
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
        return QString::fromUtf8(p, sqlite3_column_bytes(FStmt, column));
      }
      case SQLITE_NULL:
        return QString();
      default:
        return Value(column).toString();
    }
  }
  QByteArray AsBlob(int column) const override {
    switch (sqlite3_column_type(FStmt, column)) {
      case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(FStmt, column));
        return QByteArray(p, sqlite3_column_bytes(FStmt, column));
      }
      case SQLITE_NULL:
        return QByteArray();
      default:
        return Value(column).toByteArray();
    }
  }
  int64_t RowsAffected() const override { return FChanges; }

private:
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail();
  }
  [[noreturn]] void Fail() {
    sqlite3* db = FConnection.Handle();
    FConnection.Fail(FText, {{QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_errcode(db)}});
  }

  TSqliteConnection& FConnection;
  sqlite3_stmt* FStmt = nullptr;  // null until prepared
  bool FEmpty = false;            // the text holds no statement
  QStringList FLowerNames;
  int64_t FChanges = 0;
};

// SQLite's own automatic checkpoint threshold, in pages.
constexpr int kCheckpointPages = 1000;
// A log can start over only after a pass with no commit during it, which a
// steady writer never leaves: the commit that crosses this waits for one
// (64 MiB with 4-KiB pages; a pass takes two disk syncs, so rarely).
constexpr int kCatchUpPages = 16 * kCheckpointPages;
// The longest a commit waits for that pass; past it, the commit goes on.
constexpr auto kCatchUpWait = std::chrono::seconds(5);
// Between two passes, so that a steady writer costs a few syncs a second.
constexpr auto kPassGap = std::chrono::milliseconds(50);
// Failed passes in a row before commits take over again.
constexpr int kMaxFailures = 3;

bool SameFile(const QByteArray& file, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::stat(file.constData(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// How many connections of this driver are open on each database file
// (device, inode). While another one is open, SQLite keeps the process's
// shared index of that file, and a reopened handle would take over the
// stale one instead of the file's current index.
std::mutex gOpenFilesLock;
std::map<std::pair<dev_t, ino_t>, int>& OpenFiles() {
  // Never freed: a connection kept in a static closes in the exit
  // handlers, after a map of static storage would have gone.
  static auto* const files = new std::map<std::pair<dev_t, ino_t>, int>;
  return *files;
}

std::mutex gPassHookLock;
std::function<void(bool)> gPassHook;
std::atomic<bool> gAnyPassHook{false};

void PassHook(bool passDone) {
  if (!gAnyPassHook.load(std::memory_order_relaxed)) return;
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(gPassHookLock);
    hook = gPassHook;
  }
  if (hook) hook(passDone);
}

}  // namespace

void SetSqliteCheckpointPassHookForTest(std::function<void(bool passDone)> hook) {
  std::lock_guard lock(gPassHookLock);
  gPassHook = std::move(hook);
  gAnyPassHook = bool(gPassHook);
}

/// The background checkpoint of one main connection: a thread with its own
/// connection to the same file. Committed runs on the writer's thread (in
/// the log hook); Stop and the destructor on the owner's.
class TSqliteCheckpointer {
public:
  /// log: the log's name; logKnown with its identity when it had one.
  TSqliteCheckpointer(QByteArray file, dev_t dev, ino_t ino, QByteArray log, bool logKnown, dev_t logDev,
                      ino_t logIno)
      : FFile(std::move(file)),
        FDev(dev),
        FIno(ino),
        FLog(std::move(log)),
        FLogKnown(logKnown),
        FLogDev(logDev),
        FLogIno(logIno),
        FThread([this] { Run(); }) {}
  ~TSqliteCheckpointer() { Stop(); }
  TSqliteCheckpointer(const TSqliteCheckpointer&) = delete;
  TSqliteCheckpointer& operator=(const TSqliteCheckpointer&) = delete;

  /// Whether the thread has given up: the commit must checkpoint itself.
  bool Failed() const noexcept { return FFailed.load(); }

  /// After each commit, with the pages now in the log.
  void Committed(int pages) {
    if (pages < kCheckpointPages) return;
    std::unique_lock lock(FLock);
    if (FStop || FFailed) return;
    const uint64_t ticket = ++FRequests;
    if (pages < kCatchUpPages) {
      // A thread that waits out the gap after a pass finds the request
      // when it wakes: waking it for every commit would cost each of them
      // a system call and two thread switches.
      if (FIdle) FWake.notify_all();
      return;
    }
    FUrgent = true;
    ++FCatchUps;
    FWake.notify_all();
    FDone.wait_for(lock, kCatchUpWait, [&] { return FStop || FFailed || FCovered >= ticket; });
  }

  /// Interrupts a running pass and joins the thread; safe to call twice.
  void Stop() noexcept {
    {
      std::lock_guard lock(FLock);
      FStop = true;
      if (FDb) sqlite3_interrupt(FDb);
      FWake.notify_all();
      FDone.notify_all();
    }
    if (FThread.joinable()) FThread.join();
  }

  TSqliteCheckpointStats Stats() const noexcept {
    TSqliteCheckpointStats s;
    s.BackgroundPasses = FPasses.load();
    s.CommitPasses = FCommitPasses.load();
    s.CatchUpWaits = FCatchUps.load();
    s.FellBack = FFailed.load();
    return s;
  }
  void CountCommitPass() noexcept { ++FCommitPasses; }

private:
  void Run() {
    pthread_setname_np(pthread_self(), "SqlCheckpoint");
    {
      // One step below normal: the syncs must not crowd out the writer.
      const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
      errno = 0;
      const int now = ::getpriority(PRIO_PROCESS, tid);
      if (now != -1 || errno == 0) (void)::setpriority(PRIO_PROCESS, tid, now + 1);
    }
    std::unique_lock lock(FLock);
    sqlite3* db = nullptr;  // opened when the first pass is due
    int failures = 0;
    bool retry = false;  // the last pass left pages behind
    int lastLog = -1, lastCopied = -1;
    auto earliest = std::chrono::steady_clock::now();
    while (!FStop) {
      const bool due = FRequests > FCovered || retry;
      if (!FUrgent && (!due || std::chrono::steady_clock::now() < earliest)) {
        if (due) {
          FWake.wait_until(lock, earliest);
        } else {
          FIdle = true;
          FWake.wait(lock);
          FIdle = false;
        }
        continue;
      }
      FUrgent = false;
      const uint64_t covers = FRequests;
      lock.unlock();
      PassHook(false);
      QString reason;
      int log = -1, copied = -1;
      int result = SQLITE_CANTOPEN;
      // A log that lost its name holds pages older than the file's, and a
      // second open now would pair its index with the new log: no pass
      // then, and the owner reopens or fails its writes.
      if (LogLostName()) {
        result = SQLITE_OK;
      } else {
        if (!db) db = OpenSecond(reason);
        if (db) {
          result = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
          if (result != SQLITE_OK) reason = QString::fromUtf8(sqlite3_errstr(result));
        }
      }
      PassHook(true);
      lock.lock();
      FCovered = covers;
      FDone.notify_all();
      earliest = std::chrono::steady_clock::now() + kPassGap;
      if (FStop) break;
      if (result != SQLITE_OK) {
        retry = true;
        if (++failures < kMaxFailures) continue;
        lock.unlock();
        Fail(reason);
        lock.lock();
        break;
      }
      failures = 0;
      const bool progressed = log != lastLog || copied != lastCopied;
      if (progressed && copied > 0) ++FPasses;
      // Pages held back by a reader stay until a commit asks again.
      retry = progressed && copied < log;
      lastLog = log;
      lastCopied = copied;
    }
    FDb = nullptr;
    lock.unlock();
    if (db) sqlite3_close_v2(db);
  }

  /// On the thread: as TSqliteConnection::LogUnlinked, on its own copy.
  bool LogLostName() { return LogLostItsName(FLog, FLogKnown, FLogDev, FLogIno); }

  /// On the thread, lock not held. Null and the reason on failure.
  sqlite3* OpenSecond(QString& reason) {
    sqlite3* db = nullptr;
    // No CREATE: a file gone since the main open must not come back empty.
    int rc = sqlite3_open_v2(FFile.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A connection learns that the file is in WAL mode only when it first
    // reads it; until then its checkpoints do nothing.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && SameFile(FFile, FDev, FIno)) {
      std::lock_guard lock(FLock);
      FDb = db;
      if (FStop) sqlite3_interrupt(db);  // Stop came while it opened
      return db;
    }
    reason = rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("the file was replaced");
    sqlite3_close_v2(db);
    return nullptr;
  }

  void Fail(const QString& reason) {
    qWarning("Background checkpoint of %s stopped (%s); commits checkpoint the log again",
             FFile.constData(), qUtf8Printable(reason));
    std::lock_guard lock(FLock);
    FFailed = true;
    FDone.notify_all();
  }

  const QByteArray FFile;  // as given to sqlite3_open_v2
  const dev_t FDev;        // identity of the main connection's file
  const ino_t FIno;
  const QByteArray FLog;  // the log's name; the identity below is the thread's own
  bool FLogKnown;
  dev_t FLogDev;
  ino_t FLogIno;

  std::mutex FLock;  // guards everything below except the atomics
  std::condition_variable FWake;  // to the thread: a request or Stop
  std::condition_variable FDone;  // to a waiting commit: a pass ended
  uint64_t FRequests = 0;  // commits that asked for a pass
  uint64_t FCovered = 0;   // requests seen before the last pass began
  bool FUrgent = false;    // a commit waits: no gap before the next pass
  bool FIdle = false;      // the thread waits for a request, not for the gap to pass
  bool FStop = false;
  sqlite3* FDb = nullptr;  // the thread's connection while open, for sqlite3_interrupt

  std::atomic<bool> FFailed{false};
  std::atomic<int64_t> FPasses{0};
  std::atomic<int64_t> FCommitPasses{0};
  std::atomic<int64_t> FCatchUps{0};

  std::thread FThread;  // last: starts once every field is ready
};

TSqliteConnection::TSqliteConnection() = default;
TSqliteConnection::~TSqliteConnection() { Close(); }

TSqliteCheckpointStats TSqliteConnection::CheckpointStats() const noexcept {
  return FCheckpointer ? FCheckpointer->Stats() : TSqliteCheckpointStats{};
}

int TSqliteConnection::WalHook(void* self, sqlite3* db, const char* dbName, int pages) {
  auto* connection = static_cast<TSqliteConnection*>(self);
  TSqliteCheckpointer* c = connection->FCheckpointer.get();
  if (c && !c->Failed()) {
    // The thread asks the log's name itself before each pass.
    c->Committed(pages);
    return SQLITE_OK;
  }
  if (pages < kCheckpointPages) return SQLITE_OK;
  // A log that lost its name holds pages older than the file's: they must
  // never be copied over it. This commit's pages are in the log already,
  // so the answer is also the one AfterWriteCommit asks for.
  const bool lost = connection->LogUnlinked();
  connection->FCommitLogLost = lost ? 1 : 0;
  if (lost) return SQLITE_OK;
  // What SQLite's automatic checkpoint does in this place.
  sqlite3_wal_checkpoint_v2(db, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (c) c->CountCommitPass();
  return SQLITE_OK;
}

void TSqliteConnection::FailHere(const QString& statement) {
  QList<TSqlErrorItem> errors{{FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("out of memory"),
                               FDb ? sqlite3_errcode(FDb) : SQLITE_NOMEM}};
  Close();
  Fail(statement, std::move(errors));
}

void TSqliteConnection::Open(const QString& path, const TSqliteOptions& options) {
  FLogReopens = 0;
  OpenFile(path, options);
}

void TSqliteConnection::OpenFile(const QString& path, const TSqliteOptions& options) {
  InitSqliteOnce();
  Close();
  FOptions = options;
  const QByteArray file = QDir::toNativeSeparators(path).toUtf8();
  // No URI flag: a stored path is always a file name, never "file:" options.
  // No mutex per connection: its callers serialise it already (see
  // sql_connection.h), and the serialised mode would lock once for every
  // column read of every row.
  const int flags = SQLITE_OPEN_NOMUTEX |
                    (options.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const int rc = sqlite3_open_v2(file.constData(), &FDb, flags, nullptr);
  FPath = path;
  if (rc != SQLITE_OK) FailHere(QStringLiteral("open %1").arg(path));
  try {
    if (options.BusyTimeoutMs > 0) sqlite3_busy_timeout(FDb, options.BusyTimeoutMs);
    // The page size goes first: WAL mode fixes it once the file is written.
    if (options.PageSize > 0) ExecDirect(QStringLiteral("PRAGMA page_size=%1").arg(options.PageSize));
    // The option texts come from the program, but are still checked.
    auto pragma = [&](const char* name, const QString& value) {
      if (value.isEmpty()) return;
      if (!SqlIsPlainIdentifier(value))
        Fail(QString(), {{QStringLiteral("Bad value for PRAGMA %1").arg(QLatin1String(name)), SQLITE_MISUSE}});
      ExecDirect(QStringLiteral("PRAGMA %1=%2").arg(QLatin1String(name), value));
    };
    pragma("journal_mode", options.JournalMode);
    pragma("synchronous", options.Synchronous);
    pragma("locking_mode", options.LockingMode);
    NoteFiles();
    if (options.BackgroundCheckpoint && !options.ReadOnly && !FLogFile.isEmpty()) {
      StartCheckpointer(file);
    } else if (!FLogFile.isEmpty()) {
      // The engine's automatic checkpoint, which would copy a log that lost
      // its name over the file, gives way to the hook that never does.
      sqlite3_wal_hook(FDb, &WalHook, this);
    }
    Install(TFunctionDef{"LCASE", 1, &LowerCaseFunction});
    for (const TCollationDef& c : FCollations) Install(c);
    for (const TFunctionDef& f : FFunctions) Install(f);
  } catch (...) {
    Close();
    throw;
  }
}

void TSqliteConnection::Close() noexcept {
  ResetTransactions();
  const bool stale = LogUnlinked();
  // Before the close: the last connection to go checkpoints and removes the
  // log. The thread's own close never does while this one holds the file.
  FCheckpointer.reset();
  FLogFile.clear();
  ForgetLog();
  if (FCounted) {
    std::lock_guard lock(gOpenFilesLock);
    const auto it = OpenFiles().find({FFileDev, FFileIno});
    if (it != OpenFiles().end() && --it->second <= 0) OpenFiles().erase(it);
    FCounted = false;
  }
  if (!FDb) return;
  sqlite3_wal_hook(FDb, nullptr, nullptr);
  if (stale) {
    qWarning("The log of %s was deleted or replaced while open here; its pages are dropped, not checkpointed",
             qUtf8Printable(FPath));
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  // Statements are finalised by their queries; v2 defers the close until
  // then, with the setting above.
  sqlite3_close_v2(FDb);
  FDb = nullptr;
}

bool TSqliteConnection::LogUnlinked() const noexcept {
  if (FLogFile.isEmpty()) return false;
  if (FLogFd >= 0) {
    // Deleted, or replaced by a rename over its name: the file held has no
    // name left (unless someone made it a second one).
    struct stat st {};
    return ::fstat(FLogFd, &st) != 0 || st.st_nlink == 0;
  }
  const bool lost = LogLostItsName(FLogFile, FLogKnown, FLogDev, FLogIno);
  if (!lost && FLogKnown) {
    FLogFd = ::open(FLogFile.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (FLogFd >= 0 && (::fstat(FLogFd, &st) != 0 || st.st_dev != FLogDev || st.st_ino != FLogIno)) {
      ::close(FLogFd);  // another log took the name since: the next check by name finds out
      FLogFd = -1;
    }
  }
  return lost;
}

void TSqliteConnection::ForgetLog() noexcept {
  if (FLogFd >= 0) ::close(FLogFd);
  FLogFd = -1;
  FLogKnown = false;
  FCommitLogLost = -1;
}

void TSqliteConnection::NoteFiles() {
  const char* name = sqlite3_db_filename(FDb, "main");
  struct stat st {};
  if (!name || !*name || ::stat(name, &st) != 0) return;  // a temporary or in-memory database
  FFileDev = st.st_dev;
  FFileIno = st.st_ino;
  {
    std::lock_guard lock(gOpenFilesLock);
    ++OpenFiles()[{FFileDev, FFileIno}];
    FCounted = true;
  }
  // The query reads the file, which opens the log in WAL mode.
  TSqlQuery q(*this, QStringLiteral("PRAGMA journal_mode"));
  if (q.ExecScalar().toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) return;
  const char* log = sqlite3_filename_wal(name);
  if (!log || !*log) return;
  FLogFile = QByteArray(log);
  ForgetLog();
  (void)LogUnlinked();  // notes the log when the file has one already
}

void TSqliteConnection::FailLogLost(const QString& statement, const QString& what) {
  Fail(statement, {{QStringLiteral("The database log %1 was deleted or replaced by another program while it was "
                                   "open here: %2")
                        .arg(QString::fromUtf8(FLogFile), what),
                    SQLITE_IOERR}});
}

void TSqliteConnection::BeforeBegin(TSqlTxKind) {
  // Only the commit of the transaction about to begin may answer for it.
  FCommitLogLost = -1;
  if (!LogUnlinked()) return;
  // The kept statements go with the handle; one still alive belongs to a
  // caller's query, which must never run on a handle it was not made for.
  ResetTransactions();
  bool alone = sqlite3_next_stmt(FDb, nullptr) == nullptr;
  if (alone && FCounted) {
    std::lock_guard lock(gOpenFilesLock);
    alone = OpenFiles()[{FFileDev, FFileIno}] == 1;
  }
  if (!alone)
    FailLogLost(QStringLiteral("BEGIN"),
                QStringLiteral("the connection cannot reopen while the file is in use elsewhere in this program"));
  const QString path = FPath;
  const TSqliteOptions options = FOptions;
  OpenFile(path, options);  // throws when the file cannot be opened; the connection is closed then
  ++FLogReopens;
  if (FOnReopened) FOnReopened();
}

void TSqliteConnection::AfterWriteCommit() {
  const bool lost = FCommitLogLost >= 0 ? FCommitLogLost == 1 : LogUnlinked();
  FCommitLogLost = -1;
  if (lost)
    FailLogLost(QStringLiteral("COMMIT"), QStringLiteral("this change went to the deleted log and no other program "
                                                         "will see it"));
}

void TSqliteConnection::StartCheckpointer(const QByteArray& file) {
  struct stat st {};
  if (::stat(file.constData(), &st) != 0) return;  // not a file on disk: the engine's own checkpoint stays
  (void)LogUnlinked();  // learns the log's identity when it has one by now
  FCheckpointer =
      std::make_unique<TSqliteCheckpointer>(file, st.st_dev, st.st_ino, FLogFile, FLogKnown, FLogDev, FLogIno);
  // Replaces the automatic checkpoint, which is itself a log hook.
  sqlite3_wal_hook(FDb, &WalHook, this);
}

void TSqliteConnection::Install(const TCollationDef& c) {
  if (sqlite3_create_collation_v2(FDb, c.Name.constData(), SQLITE_UTF8, nullptr, c.Compare, nullptr) !=
      SQLITE_OK)
    FailHere(QStringLiteral("collation %1").arg(QString::fromLatin1(c.Name)));
}

void TSqliteConnection::Install(const TFunctionDef& f) {
  if (sqlite3_create_function_v2(FDb, f.Name.constData(), f.ArgCount, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, f.Function, nullptr, nullptr, nullptr) != SQLITE_OK)
    FailHere(QStringLiteral("function %1").arg(QString::fromLatin1(f.Name)));
}

void TSqliteConnection::AddCollation(const QByteArray& name, TCollation compare) {
  TCollationDef def{name, compare};
  bool found = false;
  for (TCollationDef& c : FCollations)
    if (c.Name.compare(name, Qt::CaseInsensitive) == 0) {
      c = def;
      found = true;
    }
  if (!found) FCollations.push_back(def);
  if (FDb) Install(def);
}

void TSqliteConnection::AddFunction(const QByteArray& name, int argCount, TFunction function) {
  TFunctionDef def{name, argCount, function};
  bool found = false;
  for (TFunctionDef& f : FFunctions)
    if (f.Name.compare(name, Qt::CaseInsensitive) == 0 && f.ArgCount == argCount) {
      f = def;
      found = true;
    }
  if (!found) FFunctions.push_back(def);
  if (FDb) Install(def);
}

void TSqliteConnection::Backup(TSqliteConnection& from, TSqliteConnection& to) {
  if (!from.IsOpen() || !to.IsOpen())
    to.Fail(QStringLiteral("backup"), {{QStringLiteral("Connection is not open"), SQLITE_MISUSE}});
  // The copy reads and writes outside a transaction of the layer, so it
  // makes the same checks: both ends work on the file other programs share.
  if (from.TransactionDepth() == 0) from.BeforeBegin(TSqlTxKind::Read);
  if (to.TransactionDepth() == 0) to.BeforeBegin(TSqlTxKind::Write);
  sqlite3_backup* backup = sqlite3_backup_init(to.FDb, "main", from.FDb, "main");
  if (!backup)
    to.Fail(QStringLiteral("backup"), {{QString::fromUtf8(sqlite3_errmsg(to.FDb)), sqlite3_errcode(to.FDb)}});
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    to.Fail(QStringLiteral("backup"), {{QString::fromUtf8(sqlite3_errstr(rc)), rc}});
  to.AfterWriteCommit();
}

std::vector<std::unique_ptr<TSqlStatement>> TSqliteConnection::DoPrepare(const QString& sql) {
  // Split where the engine itself sees a complete statement (quotes,
  // comments and trigger bodies included), so that a later statement of
  // the text may use a table an earlier one creates: such a statement is
  // prepared when its turn comes.
  std::vector<std::unique_ptr<TSqlStatement>> result;
  const QByteArray utf8 = sql.toUtf8();
  qsizetype start = 0;
  auto add = [&](qsizetype end) {
    const QByteArray part = utf8.mid(start, end - start);
    start = end;
    QByteArray text = part.trimmed();
    while (text.endsWith(';')) text.chop(1);
    text = text.trimmed();
    if (text.isEmpty()) return;
    auto st = std::make_unique<TSqliteStatement>(*this, QString::fromUtf8(text));
    // The first statement (and any that can) is prepared now, so syntax
    // errors and parameter names are known before anything runs.
    if (result.empty())
      st->PrepareNow();
    else
      st->TryPrepare();
    result.push_back(std::move(st));
  };
  for (qsizetype i = utf8.indexOf(';'); i >= 0; i = utf8.indexOf(';', i + 1))
    if (sqlite3_complete(utf8.mid(start, i + 1 - start).constData())) add(i + 1);
  if (start < utf8.size()) add(utf8.size());
  return result;
}

QString TSqliteConnection::BeginStatement(TSqlTxKind kind) const {
  return kind == TSqlTxKind::Write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
}
