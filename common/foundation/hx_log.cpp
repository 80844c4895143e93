#include "foundation/hx_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

#include "foundation/hx_thread.h"

namespace {

using namespace std::chrono_literals;

constexpr qint64 kMiB = 1048576;
constexpr std::chrono::milliseconds kCyclePause = 100ms;  // lines queued meanwhile go out in one append
std::atomic<std::chrono::milliseconds::rep> gCyclePauseMs{kCyclePause.count()};  // tests may lengthen it

/// The separator that follows the hours in the locale's short time format;
/// ":" when the format has none we can use (such as "HH 'h' mm").
QString LocaleTimeSeparator() {
  const QString fmt = QLocale().timeFormat(QLocale::ShortFormat);
  auto isHour = [](QChar c) { return c == QLatin1Char('h') || c == QLatin1Char('H'); };
  qsizetype i = 0;
  while (i < fmt.size() && !isHour(fmt[i])) ++i;
  while (i < fmt.size() && isHour(fmt[i])) ++i;
  if (i < fmt.size()) {
    const QChar c = fmt[i];
    if (!c.isLetterOrNumber() && !c.isSpace() && c != QLatin1Char('\'')) return QString(c);
  }
  return QStringLiteral(":");
}

/// "yyyy-mm-dd hh:nn:ss" of the current local time. Formatted once per second
/// and thread, so Log() costs a clock read and a compare in the common case.
const QString& TimeStamp(const QString& separator) {
  thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
  thread_local QString cachedSeparator;
  thread_local QString cachedText;
  const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  if (now != cachedSecond || cachedSeparator != separator) {
    const auto t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    cachedText = QStringLiteral("%1-%2-%3 ").arg(tm.tm_year + 1900, 4, 10, QLatin1Char('0'))
                     .arg(two(tm.tm_mon + 1), two(tm.tm_mday)) +
                 two(tm.tm_hour) + separator + two(tm.tm_min) + separator + two(tm.tm_sec);
    cachedSecond = now;
    cachedSeparator = separator;
  }
  return cachedText;
}

/// Every writer's queue lock, held by the thread that forks across the
/// fork: a child (the tests' forked writers) then never inherits a lock
/// that a writer thread, which does not exist there, held at that moment.
struct TForkGuard {
  std::mutex Lock;
  std::vector<std::mutex*> Queues;

  TForkGuard() {
    ::pthread_atfork([] { Get().Prepare(); }, [] { Get().Release(); }, [] { Get().Release(); });
  }
  // Never destroyed: writers may end after the statics, in exit handlers.
  static TForkGuard& Get() {
    static TForkGuard* const guard = new TForkGuard;
    return *guard;
  }
  void Add(std::mutex* queue) {
    std::lock_guard g(Lock);
    Queues.push_back(queue);
  }
  void Remove(std::mutex* queue) {
    std::lock_guard g(Lock);
    std::erase(Queues, queue);
  }
  void Prepare() {
    Lock.lock();
    for (std::mutex* q : Queues) q->lock();
  }
  void Release() {
    for (auto q = Queues.rbegin(); q != Queues.rend(); ++q) (*q)->unlock();
    Lock.unlock();
  }
};

}  // namespace

/// The writer thread of one TLog; after the TLog is gone it belongs to the
/// background terminator, which deletes it once the queue is written out.
///
/// FLock guards FQueue, FSignalled (the auto-reset event, with FEvent) and
/// FWaiting; it is held only to append or to swap the queue, never across file
/// I/O. FPause ends the pause between cycles early on termination only.
class TLog::TLogWriter final : public THxThread {
public:
  TLogWriter(const QString& fileName, int maxSizeMiB, TTextEncoding encoding)
      : THxThread(true, QStringLiteral("LogWriter")),
        FFileName(fileName), FFolder(QFileInfo(fileName).absolutePath()), FMaxSize(maxSizeMiB),
        FEncoding(encoding), FFolderSeen(QFileInfo(FFolder).isDir()) {
    TForkGuard::Get().Add(&FLock);
  }
  ~TLogWriter() override {
    TerminateAndWait();
    TForkGuard::Get().Remove(&FLock);
  }

  /// Any thread.
  void Add(QString&& line) {
    bool wake;
    {
      std::lock_guard<std::mutex> g(FLock);
      FQueue.push_back(std::move(line));
      FSignalled = true;
      wake = FWaiting;
    }
    // Only a writer asleep on the event needs the system call; while it writes
    // or pauses it finds the lines on its own.
    if (wake) FEvent.notify_one();
  }

  /// The owner's thread, as the TLog goes.
  void OwnerGone() { FOwnerGone = true; }

  /// Any thread: sets the event.
  void Signal() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FSignalled = true;
    }
    FEvent.notify_one();
  }

protected:
  void Execute() override {
    for (;;) {
      {
        std::unique_lock<std::mutex> g(FLock);
        if (!Terminated()) {
          FWaiting = true;
          FEvent.wait(g, [this] { return FSignalled || Terminated(); });
          FWaiting = false;
        }
        FSignalled = false;
        // The drained vector comes back empty with its capacity, so producers
        // append without allocating in the steady state.
        FBatch.swap(FQueue);
      }
      if (!FBatch.empty()) {
        WriteBatch();
        FBatch.clear();
      }
      if (FMaxSize > 0) RotateLogFile(FFileName, FMaxSize);
      {
        // The pause only gathers lines; termination cuts it short.
        std::unique_lock<std::mutex> g(FLock);
        FPause.wait_for(g, std::chrono::milliseconds(gCyclePauseMs.load()), [this] { return Terminated(); });
        if (Terminated() && FQueue.empty()) break;
      }
    }
  }

  void TerminatedSet() override {
    Signal();
    std::lock_guard<std::mutex> g(FLock);  // pairs with the pause's predicate check
    FPause.notify_one();
  }

private:
  void WriteBatch() {
    static const QString kCrLf = QStringLiteral("\r\n");
    qsizetype size = 0;
    for (const QString& line : FBatch) size += line.size() + 2;
    QString text;
    text.reserve(size);
    for (const QString& line : FBatch) {
      text += line;
      text += kCrLf;
    }
    QByteArray bytes = EncodeText(text, FEncoding);

    // Every failure here loses this cycle's lines, by design: a log must never
    // stop its callers. The next cycle tries again.
    // An open log makes its folder again when it went missing. A closed one
    // makes it only when it never had one: a folder removed after it was
    // there went with its owner's data, and stays gone.
    if (!FOwnerGone || !FFolderSeen) QDir().mkpath(FFolder);
    QFile f(FFileName);
    if (!f.open(QIODevice::Append)) return;
    FFolderSeen = true;
    if (f.size() == 0) bytes.prepend(TextEncodingBom(FEncoding));  // a new file
    f.write(bytes);
    f.close();
  }

  // Const after construction.
  const QString FFileName;
  const QString FFolder;
  const int FMaxSize;  // MiB; 0 or less: no limit
  const TTextEncoding FEncoding;

  std::atomic<bool> FOwnerGone{false};  // set once by ~TLog, read by the writer

  // Guarded by FLock.
  std::mutex FLock;
  std::condition_variable FEvent;
  std::condition_variable FPause;
  bool FSignalled = false;
  bool FWaiting = false;  // the writer is asleep on FEvent
  std::vector<QString> FQueue;

  // Writer thread only (after construction).
  std::vector<QString> FBatch;
  bool FFolderSeen;  // the folder existed at creation, or a write opened the file
};

TLog::TLog(const QString& fileName, int maxSizeMiB, TTextEncoding encoding)
    : FFileName(fileName), FTimeSeparator(LocaleTimeSeparator()) {
  auto writer = std::make_unique<TLogWriter>(fileName, maxSizeMiB, encoding);
  writer->Start();
  FWriter = writer.release();
}

TLog::~TLog() {
  TLogWriter* writer = std::exchange(FWriter, nullptr);
  if (writer == nullptr) return;
  writer->OwnerGone();
  writer->Terminate();
  writer->Signal();
  try {
    TerminateThreadInBackground(writer, 10000);
  } catch (...) {
    // No terminator thread: the writer was finished and freed here instead.
  }
}

void TLog::Log(const QString& s, bool appendDateTime) {
  if (FWriter == nullptr) throw Exception(QStringLiteral("Log writer not initialized."));
  if (!appendDateTime) {
    FWriter->Add(QString(s));  // shares s, no copy of the text
    return;
  }
  const QString& stamp = TimeStamp(FTimeSeparator);
  QString line;
  line.reserve(stamp.size() + 3 + s.size());
  line += QLatin1Char('[');
  line += stamp;
  line += QLatin1String("] ");
  line += s;
  FWriter->Add(std::move(line));
}

void TLog::SetCyclePauseForTest(std::chrono::milliseconds pause) {
  gCyclePauseMs = pause.count() > 0 ? pause.count() : kCyclePause.count();
}

qint64 GetLogFileSize(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return f.size();
}

QString GetPreviousLogName(const QString& fileName) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot > slash) return fileName.left(dot) + QLatin1String("_prv") + fileName.mid(dot);
  return fileName + QLatin1String("_prv");
}

void RotateLogFile(const QString& fileName, int limitMiB) {
  // No limit, as for the writer; it also keeps the previous generation from
  // being thrown away for a missing file.
  if (limitMiB <= 0) return;
  // In 64 bits: the limit in bytes passes 32 bits from 2048 MiB.
  if (GetLogFileSize(fileName) <= static_cast<qint64>(limitMiB) * kMiB) return;
  // rename() replaces the old previous generation in one step. A failure is
  // ignored: the file keeps growing until a later rotation succeeds.
  const QByteArray from = QFile::encodeName(fileName);
  const QByteArray to = QFile::encodeName(GetPreviousLogName(fileName));
  (void)std::rename(from.constData(), to.constData());
}
