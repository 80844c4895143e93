/*
 * Implements the run context's call helpers and the process-wide world behind ProcessAdContext.
 * One mutex-guarded static holds the seed source, the services set by SetProcessAdServices and the
 * export log. ProcessAdContext copies the services and draws one seed under that lock, so later
 * service changes never reach contexts already made. The export log is created on the first logged
 * line, and after CloseProcessExportLog the next line opens it again.
 */
#include "ad_context.h"

#include <QDir>
#include <cstdio>
#include <mutex>

#include "ad_settings.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_log.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_utils.h"

namespace {

// The export log's size in MiB, as TLog takes it.
constexpr int kExportLogLimitMiB = 2;

struct TProcessWorld {
  std::mutex Lock;             // guards every field below
  std::mt19937_64 SeedSource{std::random_device{}()};
  TAdServices Services;
  std::shared_ptr<TLog> ExportLog;  // made on the first line
};

// A function-local static is built once, thread-safely, on first use and lives until the process
// ends.
TProcessWorld& World() {
  static TProcessWorld w;
  return w;
}

[[noreturn]] void NotAvailable(const char* part) {
  throw Exception(QStringLiteral("%1 is not available").arg(QLatin1StringView(part)));
}

// Copies the log pointer under the lock and writes outside it, so a slow write never holds other
// threads off the world; the copy keeps the log alive if CloseProcessExportLog runs meanwhile.
void LogToExportLog(const QString& line) {
  std::shared_ptr<TLog> log;
  {
    TProcessWorld& w = World();
    std::lock_guard<std::mutex> g(w.Lock);
    // Empty on the first line and again after CloseProcessExportLog; the Log folder is created
    // before the file.
    if (!w.ExportLog) {
      const QString folder = DataFolder() + QStringLiteral("Log/");
      QDir().mkpath(folder);
      w.ExportLog = std::make_shared<TLog>(folder + QStringLiteral("ads_export_log.txt"),
                                           kExportLogLimitMiB, teUtf8);
    }
    log = w.ExportLog;
  }
  log->Log(line);
}

}  // namespace

// n <= 0 returns 0 without drawing, so the sequence does not advance; Next(3) draws one of 0, 1,
// 2.
int TAdRandom::Next(int n) {
  if (n <= 0) return 0;
  return std::uniform_int_distribution<int>(0, n - 1)(FEngine);
}

int TAdRandom::Range(int lo, int hi) {
  // hi < lo returns lo without drawing; Range(5, 5) still draws and gives 5.
  if (hi < lo) return lo;
  return std::uniform_int_distribution<int>(lo, hi)(FEngine);
}

double TAdRandom::NextDouble() { return std::uniform_real_distribution<double>(0.0, 1.0)(FEngine); }

TSpotwellIni& TAdContext::Ini() const {
  if (!Settings) NotAvailable("The settings object");
  return *Settings;
}

TDateTime TAdContext::CurrentTime() const {
  if (!Now) NotAvailable("The clock");
  return Now();
}

TAdRandom& TAdContext::Rng() const {
  if (!Random) NotAvailable("The random generator");
  return *Random;
}

int64_t TAdContext::DurationMs(const QString& fileName) const {
  if (!MediaDuration) NotAvailable("Media duration");
  return MediaDuration(fileName);
}

TAdSilenceScanResult TAdContext::ScanSilence(const TAdSilenceScanRequest& request) const {
  if (!SilenceScan) NotAvailable("The silence scan");
  return SilenceScan(request);
}

TAdTrackInfo TAdContext::ReadTrackInfo(const QString& fileName) const {
  if (!TrackInfo) NotAvailable("Track information");
  return TrackInfo(fileName);
}

void TAdContext::TrackList(const QString& reference, QStringList& target) const {
  if (!LoadTrackList) NotAvailable("The track-list source");
  LoadTrackList(reference, target);
}

void TAdContext::WriteLog(const QString& line) const {
  if (Log) Log(line);
}

void TAdContext::Warn(const QString& line) const {
  WriteLog(line);
  if (Warning) Warning(line);
}

void TAdContext::ReportError(const QString& text, const QString& caption, unsigned flags) const {
  if (Error) {
    Error(text, caption, flags);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

void TAdContext::ListPlayableFiles(const QString& folder, QStringList& target) const {
  if (ListFiles) {
    ListFiles(folder, target);
    return;
  }
  QStringList found;  // ListFiles replaces its list
  ::ListFiles(folder, true, PlayableFileFilter, found);
  target += found;
}

TAdContext ProcessAdContext() {
  TAdContext c;
  c.Settings = AdSettingsPtr();
  c.Now = [] { return NowWithTimeZone(); };
  {
    TProcessWorld& w = World();
    std::lock_guard<std::mutex> g(w.Lock);
    // Each context gets its own generator from one draw of the shared source, so contexts never
    // share engine state.
    c.Random = std::make_shared<TAdRandom>(w.SeedSource());
    c.MediaDuration = w.Services.MediaDuration;
    c.SilenceScan = w.Services.SilenceScan;
    c.TrackInfo = w.Services.TrackInfo;
    c.LoadTrackList = w.Services.LoadTrackList;
  }
  c.Log = LogToExportLog;
  c.Error = [](const QString& text, const QString& caption, unsigned flags) {
    MyMessageBox(text, caption, flags);
  };
  return c;
}

void SetProcessAdServices(TAdServices services) {
  TProcessWorld& w = World();
  std::lock_guard<std::mutex> g(w.Lock);
  w.Services = std::move(services);
}

// Moves the log out under the lock, so the next logged line makes a fresh one.
void CloseProcessExportLog() {
  std::shared_ptr<TLog> log;
  {
    TProcessWorld& w = World();
    std::lock_guard<std::mutex> g(w.Lock);
    log = std::move(w.ExportLog);
  }
  log.reset();  // outside the lock: the destructor waits for the writer
}
