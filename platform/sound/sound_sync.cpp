#include "platform/sound/sound_sync.h"

#include <QtGlobal>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_pi_mutex.h"

namespace {

constexpr size_t kQueueSize = 16384;   // records; a render block fires a handful
constexpr size_t kHeldSize = 4096;     // records waiting for one device's frame
constexpr size_t kGraveSize = 4096;    // objects waiting to be released
constexpr uint32_t kMaxOutputs = 64;

thread_local const TSyncRecord* tDelivering = nullptr;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kNoWake = INT64_MAX;

struct TOutputClock {
  std::atomic<bool> Used{false};
  std::atomic<int64_t> Played{0};
  // The frame the layer thread waits to be heard; the device wakes it once
  // it has played past it.
  std::atomic<int64_t> WakeAt{kNoWake};
};

/// A futex word: any thread may wake the layer thread without a lock, the
/// device callback included (a wake never blocks).
class TWakeWord {
public:
  void Signal() {
    FEpoch.fetch_add(1);
    if (FSleepers.load() > 0) Futex(FUTEX_WAKE_PRIVATE, 1);
  }
  [[nodiscard]] uint32_t Epoch() const { return FEpoch.load(); }
  /// Sleeps unless a Signal came after epoch was read.
  void Wait(uint32_t epoch) {
    FSleepers.fetch_add(1);
    while (FEpoch.load() == epoch) Futex(FUTEX_WAIT_PRIVATE, epoch);
    FSleepers.fetch_sub(1);
  }

private:
  void Futex(int op, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&FEpoch), op, value, nullptr, nullptr, 0);
  }
  std::atomic<uint32_t> FEpoch{0};
  std::atomic<int> FSleepers{0};
};

class TSyncThread {
public:
  static TSyncThread& Instance() {
    static TSyncThread* thread = new TSyncThread;  // lives to the end: rendering may run at exit
    return *thread;
  }

  bool Queue(const TSyncRecord& r) {
    {
      std::lock_guard lock(FLock);
      TRing* held = r.Output >= 1 && r.Output <= kMaxOutputs ? FHeld[r.Output - 1].get() : nullptr;
      TRing& q = held ? *held : FNow;
      if (!q.Push(r, ++FSeq)) {
        ++FDropped;
        return false;
      }
    }
    Wake.Signal();
    return true;
  }

  void Release(std::shared_ptr<TSoundObject> object) {
    {
      std::lock_guard lock(FLock);
      if (FGraveCount == kGraveSize) {
        // Full: keep the object in the caller's hands rather than block.
        FOverflow = std::move(object);
        return;
      }
      FGrave[FGraveCount++] = std::move(object);
    }
    Wake.Signal();
  }

  bool WaitIdle(int timeoutMs) {
    std::unique_lock lock(FLock);
    Wake.Signal();
    return FIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return FNow.Count == 0 && !FirstDueHeld() && !FDelivering; });
  }

  /// Gives a device's clock its own queue of held records, once; on the
  /// thread that opens the device, never a rendering one.
  void MakeHeldQueue(uint32_t id) {
    if (id == 0 || id > kMaxOutputs) return;
    std::lock_guard lock(FLock);
    if (!FHeld[id - 1]) FHeld[id - 1] = std::make_unique<TRing>(kHeldSize);
  }

  TOutputClock Clocks[kMaxOutputs];
  TWakeWord Wake;

  void SetLog(std::function<void(const QString&)> handler) {
    std::lock_guard lock(FLogLock);
    FLog = std::move(handler);
  }
  void Log(const QString& text) {
    std::function<void(const QString&)> log;
    {
      std::lock_guard lock(FLogLock);
      log = FLog;
    }
    if (log)
      log(text);
    else
      qInfo("%s", qPrintable(text));
  }

private:
  /// Records in queued order; Seq keeps the order across both rings.
  struct TRing {
    explicit TRing(size_t size) : Items(size), Seqs(size) {}
    std::vector<TSyncRecord> Items;
    std::vector<uint64_t> Seqs;
    size_t First = 0, Count = 0;
    bool Push(const TSyncRecord& r, uint64_t seq) {
      if (Count == Items.size()) return false;
      const size_t at = (First + Count) % Items.size();
      Items[at] = r;
      Seqs[at] = seq;
      ++Count;
      return true;
    }
    const TSyncRecord& Head() const { return Items[First]; }
    uint64_t HeadSeq() const { return Seqs[First]; }
    TSyncRecord Pop() {
      const TSyncRecord r = Items[First];
      First = (First + 1) % Items.size();
      --Count;
      return r;
    }
  };

  TSyncThread() : FNow(kQueueSize), FGrave(kGraveSize) {
    FThread = std::thread([this] { Run(); });
    FThread.detach();
  }

  /// The held queue whose head is due and was queued first; null for none.
  /// Under FLock.
  TRing* FirstDueHeld() {
    TRing* first = nullptr;
    for (auto& q : FHeld)
      if (q && q->Count > 0 && Due(q->Head()) && (!first || q->HeadSeq() < first->HeadSeq())) first = q.get();
    return first;
  }

  bool Due(const TSyncRecord& r) const {
    if (r.Output == 0 || r.Output > kMaxOutputs) return true;
    const TOutputClock& c = Clocks[r.Output - 1];
    return !c.Used.load(std::memory_order_acquire) || c.Played.load(std::memory_order_acquire) > r.Frame;
  }

  void Run() {
    pthread_setname_np(pthread_self(), "SoundSyncs");
    // Callbacks only queue work; ahead of ordinary threads where allowed, so
    // a busy machine does not delay them.
    sched_param param{};
    param.sched_priority = 1;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    std::vector<std::shared_ptr<TSoundObject>> dead;
    dead.reserve(kGraveSize);
    std::unique_lock lock(FLock);
    for (;;) {
      while (FGraveCount > 0) dead.push_back(std::move(FGrave[--FGraveCount]));
      if (FOverflow) dead.push_back(std::move(FOverflow));
      if (!dead.empty()) {
        lock.unlock();
        dead.clear();
        lock.lock();
        continue;
      }
      if (FDropped > 0 && !FDropLogged) {
        FDropLogged = true;
        lock.unlock();
        Log(QStringLiteral("Sound layer: the sync queue overflowed; syncs were dropped."));
        lock.lock();
      }
      // The earliest queued of the heads that may go; a record waiting to be
      // heard does not hold back one that is due now, nor one of another
      // device, whose clock may run on while this one's stands or is lost.
      TRing* heldDue = FirstDueHeld();
      TRing* from = nullptr;
      if (FNow.Count > 0 && (!heldDue || FNow.HeadSeq() < heldDue->HeadSeq()))
        from = &FNow;
      else if (heldDue)
        from = heldDue;
      if (from) {
        const TSyncRecord r = from->Pop();
        FDelivering = true;
        lock.unlock();
        tDelivering = &r;
        if (r.Proc) r.Proc(r.Sync, r.Channel, r.Data, r.User);
        tDelivering = nullptr;
        lock.lock();
        FDelivering = false;
        continue;
      }
      FIdle.notify_all();
      // Read before the lock goes: whatever is queued after it signals anew.
      const uint32_t epoch = Wake.Epoch();
      std::array<int64_t, kMaxOutputs> waitFor;
      waitFor.fill(kNoWake);
      for (uint32_t i = 0; i < kMaxOutputs; ++i)
        if (FHeld[i] && FHeld[i]->Count > 0) waitFor[i] = FHeld[i]->Head().Frame;
      lock.unlock();
      // Each held head waits for its device: the device wakes us once it has
      // played past the frame. Asked again after the wish is published, so a
      // frame heard in between is not slept through.
      bool dueNow = false;
      for (uint32_t i = 0; i < kMaxOutputs; ++i) {
        if (waitFor[i] == kNoWake) continue;
        TOutputClock& clock = Clocks[i];
        clock.WakeAt.store(waitFor[i]);
        dueNow = dueNow || !clock.Used.load() || clock.Played.load() > waitFor[i];
      }
      if (!dueNow) Wake.Wait(epoch);
      lock.lock();
    }
  }

  TPiMutex FLock;  // guards the ring, the grave and the counters
  std::condition_variable_any FIdle;
  TRing FNow;   // not tied to a device
  // Per device clock: waiting for their frame to be heard, in frame order.
  std::array<std::unique_ptr<TRing>, kMaxOutputs> FHeld;
  uint64_t FSeq = 0;
  uint64_t FDropped = 0;
  bool FDropLogged = false;
  bool FDelivering = false;
  std::vector<std::shared_ptr<TSoundObject>> FGrave;
  size_t FGraveCount = 0;
  std::shared_ptr<TSoundObject> FOverflow;
  std::thread FThread;

  std::mutex FLogLock;  // guards FLog
  std::function<void(const QString&)> FLog;
};

}  // namespace

const TSyncRecord* CurrentSyncRecord() noexcept { return tDelivering; }

bool SoundSyncWaitIdle(int timeoutMs) { return TSyncThread::Instance().WaitIdle(timeoutMs); }

void SoundSetLogHandler(std::function<void(const QString&)> handler) {
  TSyncThread::Instance().SetLog(std::move(handler));
}

void SoundLog(const QString& text) { TSyncThread::Instance().Log(text); }

bool QueueSync(const TSyncRecord& record) {
  TSyncRecord r = record;
  r.QueuedNs = NowNs();
  return TSyncThread::Instance().Queue(r);
}

uint32_t AcquireOutputClock() {
  auto& t = TSyncThread::Instance();
  for (uint32_t i = 0; i < kMaxOutputs; ++i) {
    bool expected = false;
    if (t.Clocks[i].Used.compare_exchange_strong(expected, true)) {
      t.MakeHeldQueue(i + 1);
      t.Clocks[i].Played.store(0);
      t.Clocks[i].WakeAt.store(kNoWake);
      return i + 1;
    }
  }
  return 0;
}

void ReleaseOutputClock(uint32_t id) {
  if (id == 0 || id > kMaxOutputs) return;
  auto& t = TSyncThread::Instance();
  t.Clocks[id - 1].Used.store(false);
  t.Clocks[id - 1].WakeAt.store(kNoWake);
  t.Wake.Signal();
}

void AdvanceOutputClock(uint32_t id, int64_t playedFrames) {
  if (id == 0 || id > kMaxOutputs) return;
  auto& t = TSyncThread::Instance();
  TOutputClock& c = t.Clocks[id - 1];
  c.Played.store(playedFrames);
  // One wake per awaited frame, not one per pull.
  int64_t at = c.WakeAt.load();
  if (playedFrames > at && c.WakeAt.compare_exchange_strong(at, kNoWake)) t.Wake.Signal();
}

void NotifyOutputClock() { TSyncThread::Instance().Wake.Signal(); }

void ReleaseLater(std::shared_ptr<TSoundObject> object) { TSyncThread::Instance().Release(std::move(object)); }
