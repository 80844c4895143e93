// Start-up and global state of the tag units: the store's unit
// initialization, InitTagEditing, the track database connection and the two
// logs of the store.
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <memory>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_log.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_systemsettings.h"
#include "platform/codepage.h"
#include "platform/file_undo.h"
#include "store/ID3v1.h"
#include "store/MT19937.h"
#include "store/TagEdit.h"
#include "store/TaggerExternal.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"
#include "store/tag_codepage.h"

namespace {

// Size limits in MiB handed to each TLog: databaselog.txt gets 3 and taglog.txt gets 1.
constexpr int kDatabaseLogLimitMiB = 3;
constexpr int kTagLogLimitMiB = 1;

// GStateLock guards every field below except the atomics. Never held while
// calling into the database module or a log, so OnError may come from any
// thread, also one that holds the module's lock.
std::mutex GStateLock;
// These three are atomics, so AddInfoStorage, SkipCacheValidation and TagLoggingEnabled read them
// without taking GStateLock.
std::atomic<TAddInfoStorageType> GStorage{aiNotSet};
std::atomic<bool> GSkipCacheValidation{false};
std::atomic<bool> GTagLogging{false};
QString GDataFolder;
TTagEditorParams GEditorParams;
QString GLastDatabaseError;
// Held as shared_ptr so WriteLog can keep its own reference while writing outside the lock, even
// if DoneStoreUnits moves the slot out at the same time.
std::shared_ptr<TLog> GDatabaseLog;  // created on first use
std::shared_ptr<TLog> GTagLog;       // created on first use
std::unique_ptr<TTagManager> GManager;
// Owned here, while dmSQLite only points at it; the pointer is cleared before this object is
// destroyed.
std::unique_ptr<TdmSQLite> GModule;  // the object dmSQLite points at

/// The log under the data folder's "Log" folder, created on first use.
std::shared_ptr<TLog> UseLog(std::shared_ptr<TLog>& slot, const char* name, int limitMiB) {
  // Creation happens under the lock, so two threads logging for the first time cannot both build a
  // TLog for the same slot.
  std::lock_guard<std::mutex> lock(GStateLock);
  if (!slot) {
    const QString folder = GDataFolder + QStringLiteral("Log");
    QDir().mkpath(folder);
    try {
      // If the TLog constructor throws, the slot stays empty and the next call tries to create it
      // again.
      slot = std::make_shared<TLog>(folder + u'/' + QLatin1String(name), limitMiB, teUtf8);
    } catch (const Exception&) {
      return nullptr;  // no log writer: the line is lost, nothing else fails
    }
  }
  return slot;
}

void WriteLog(std::shared_ptr<TLog>& slot, const char* name, int limitMiB, const QString& text) {
  // UseLog returns a copy of the pointer, so the write itself runs after GStateLock is released,
  // as the lock rule above requires.
  if (std::shared_ptr<TLog> log = UseLog(slot, name, limitMiB)) {
    try {
      log->Log(text);
    } catch (const Exception&) {
    }
  }
}

/// A replayed, ignored or dropped undo record: always logged, since a
/// replay rewrites a user's file.
void UndoRecordLine(const char* line) {
  {
    std::lock_guard<std::mutex> lock(GStateLock);
    // Before InitAdditionalInfoStorage sets the data folder there is nowhere to log, so the record
    // goes to stderr. Unlike TagLog, this path ignores GTagLogging.
    if (GDataFolder.isEmpty()) {
      std::fprintf(stderr, "%s\n", line);
      return;
    }
  }
  WriteLog(GTagLog, "taglog.txt", kTagLogLimitMiB, QString::fromLocal8Bit(line));
}

void DatabaseErrorHandler(void*, const QString& text, TErrorNotificationEventType type) {
  // Only error notifications are kept for GetLastDatabaseError, but every notification type is
  // written to the database log.
  if (type == ntError) {
    std::lock_guard<std::mutex> lock(GStateLock);
    GLastDatabaseError = text;
  }
  WriteLog(GDatabaseLog, "databaselog.txt", kDatabaseLogLimitMiB, text);
}

}  // namespace

// Clears only the connection strings and the path; flags such as SQLiteIgnoreAccents keep whatever
// value they had.
void TDatabaseParams::Init() {
  Host.clear();
  User.clear();
  Pass.clear();
  Database.clear();
  DBPath.clear();
}

TTagEditorParams TTagEditorParams::Create(const QString& ANoCoverFN, bool AApeForFlac, bool AReadCoverFromFolder,
                                          bool AKeepModifiedTime) {
  TTagEditorParams p;
  p.NoCoverFN = ANoCoverFN;
  p.ApeForFlac = AApeForFlac;
  p.ReadCoverFromFolder = AReadCoverFromFolder;
  p.KeepModifiedTime = AKeepModifiedTime;
  return p;
}

// Throws until InitStoreUnits creates the manager. The returned reference stays valid only until
// DoneStoreUnits moves the manager out.
TTagManager& TagManager() {
  std::lock_guard<std::mutex> lock(GStateLock);
  if (!GManager) throw Exception(QStringLiteral("Tag manager not initialized."));
  return *GManager;
}

std::recursive_mutex& TagEditLock() {
  // A function-local static, so it is built on first call even if that comes before
  // InitStoreUnits.
  static std::recursive_mutex lock;
  return lock;
}

void InitStoreUnits() {
  // The helper-request and tag-library locks are function statics, ready
  // before the first use; the order of the remaining steps is the units'.
  (void)HelperRequestLock();
  SetTagHelperFlag(false);
  SetArtistTitleSplitter(SplitArtistTitle);
  InitTagLibLoader();
  (void)TagLibLock();
  {
    std::lock_guard<std::mutex> lock(GStateLock);
    GManager = std::make_unique<TTagManager>();
  }
  (void)TagEditLock();
  // Until a data folder is configured, undo records reach stderr through UndoRecordLine.
  SetUndoLogHook(&UndoRecordLine);
  (void)ID3v1GenreName(0);
  MTRandomize();
}

void DoneStoreUnits() {
  // Callbacks are unhooked and dmSQLite is nulled first, so no caller reaches the module or logs
  // while they are torn down.
  SetUndoLogHook(nullptr);
  if (TdmSQLite* db = GModule.get()) db->SetOnError({});
  dmSQLite.store(nullptr);
  SetDurationCacheCallbacks({}, {});
  std::unique_ptr<TdmSQLite> module;
  std::shared_ptr<TLog> dbLog, tagLog;
  std::unique_ptr<TTagManager> manager;
  {
    std::lock_guard<std::mutex> lock(GStateLock);
    // Owners are moved out under the lock, then destroyed after it is released, so no destructor
    // runs while GStateLock is held.
    module = std::move(GModule);
    dbLog = std::move(GDatabaseLog);
    tagLog = std::move(GTagLog);
    manager = std::move(GManager);
    GLastDatabaseError.clear();
    GEditorParams = TTagEditorParams();
    GDataFolder.clear();
  }
  GStorage = aiNotSet;
  GTagLogging = false;
  GSkipCacheValidation = false;
  module.reset();
  FreeTagLibLoader();
}

// AMode 0 does both parts, 1 only the tag library, and 2 only the database and editor parameters;
// any other value does nothing.
void InitTagEditing(int AMode, bool AUseHelper) {
  const TSystemIni& ini = SystemIni();
  if (AMode == 0 || AMode == 1) {
    if (AUseHelper) SetTagHelperFlag(ini.TagReadHelper);
    RegisterTagLibExternal();
    InitTagLibLoader();
    TTagLibLoaderBase& loader = GetTagLibLoader();
    if (loader.SetCodePage) loader.SetCodePage(ini.AnsiCodePage);
    // Our own codecs need a real page where the setting says "the system's".
    SetTagSystemCodePage(ini.AnsiCodePage ? int(ini.AnsiCodePage) : kDefaultAnsiCodePage);
    // With tags disabled, the loader's read is replaced, so tag information comes from the file
    // name only.
    if (ini.DisableTags) loader.ReadTag = ReadTagFromFileName;
    SetMultipleArtistSeparator(ini.MultipleArtistSeparator);
  }
  if (AMode == 0 || AMode == 2) {
    InitTrackDatabase();
    SetDurationCacheCallbacks(DurationCacheGet, DurationCacheSet);
    SetTagEditorParams(TTagEditorParams::Create(DataFolder() + QStringLiteral("nocover.png"), ini.UseAPEv2TagForFlac,
                                                ini.ReadCoverArtFromFolder, ini.TagEditKeepModifiedTime));
  }
}

TDatabaseParams ConfiguredDatabaseParams() {
  const TSystemIni& ini = SystemIni();
  TDatabaseParams p;
  p.Init();
  // The shared location is asked for when the ini does not request a dedicated SQLite path.
  p.DBPath = GetTracksDBPath(!ini.SQLitePathDedicated);
  p.SQLiteIgnoreAccents = ini.SQLiteIgnoreAccents;
  p.SkipCacheValidation = ini.SkipCacheValidation;
  p.Host = ini.MySqlHost;
  p.User = ini.MySqlUser;
  p.Pass = ini.MySqlPass;
  p.Database = ini.MySqlDatabase;
  p.UsrDir = DataFolder();
  return p;
}

// Reads SystemIni on each call, so calling it again applies the current settings.
void InitTrackDatabase() { InitAdditionalInfoStorage(SystemIni().AdditionalInfoStorage, ConfiguredDatabaseParams()); }

void InitAdditionalInfoStorage(TAddInfoStorageType AStorage, const TDatabaseParams& AParams) {
  TdmSQLite* db = nullptr;
  {
    std::lock_guard<std::mutex> lock(GStateLock);
    GDataFolder = AParams.UsrDir;
    // For example, "/data" becomes "/data/", while an empty folder stays empty, so later names are
    // simply appended.
    if (!GDataFolder.isEmpty() && !GDataFolder.endsWith(u'/')) GDataFolder += u'/';
    // The module is created once and reused on re-initialization. It is configured after the lock
    // is dropped because its calls may raise OnError, which takes GStateLock.
    if (!GModule) GModule = std::make_unique<TdmSQLite>();
    db = GModule.get();
  }
  GStorage = AStorage;
  GSkipCacheValidation = AParams.SkipCacheValidation;
  db->setObjectName(QStringLiteral("dmSQLite"));
  db->SetOnError(DatabaseErrorHandler);
  db->SetUserDir(TagDataFolder());
  db->SetSkipCacheValidation(AParams.SkipCacheValidation);
  db->SetSQLiteIgnoreAccents(AParams.SQLiteIgnoreAccents);
  // The error handler and settings are in place before the module is published to other code.
  dmSQLite.store(db);
  switch (AStorage) {
    case aiAPE:
    case aiSQLite:
    case aiFile:
    case aiFileSubdir:
      db->Connect(AParams.DBPath);
      break;
    case aiMySQL:
      db->Connect(AParams.Host, AParams.User, AParams.Pass, AParams.Database);
      break;
    // No connection is made; CheckAdditionalInfoStorage throws while the storage stays unset.
    case aiNotSet:
      break;
  }
  // Tag logging is on only while a plain file named "taglog" exists in the data folder, checked
  // once per initialization.
  GTagLogging = QFileInfo(TagDataFolder() + QStringLiteral("taglog")).isFile();
}

void CheckAdditionalInfoStorage() {
  if (GStorage.load() == aiNotSet) throw Exception(QStringLiteral("AdditionalInfoStorage is not set."));
}

void SetTagEditorParams(const TTagEditorParams& AParams) {
  std::lock_guard<std::mutex> lock(GStateLock);
  GEditorParams = AParams;
}

QString GetLastDatabaseError() {
  std::lock_guard<std::mutex> lock(GStateLock);
  return GLastDatabaseError;
}

void TagLog(const QString& text) {
  if (!GTagLogging.load()) return;
  WriteLog(GTagLog, "taglog.txt", kTagLogLimitMiB, text);
}

TAddInfoStorageType AddInfoStorage() { return GStorage.load(); }

// Returns the folder normalized to end in '/', or an empty string before initialization and after
// DoneStoreUnits.
QString TagDataFolder() {
  std::lock_guard<std::mutex> lock(GStateLock);
  return GDataFolder;
}

bool SkipCacheValidation() { return GSkipCacheValidation.load(); }

TTagEditorParams TagEditorParams() {
  std::lock_guard<std::mutex> lock(GStateLock);
  return GEditorParams;
}

bool TagLoggingEnabled() { return GTagLogging.load(); }
