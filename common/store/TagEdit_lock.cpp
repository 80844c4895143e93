// The store's hold of the tracks it writes, on the lock every reader and
// writer of ours shares (platform/track_lock.h). Nested holders of this
// process share one set of locks, let go when the outermost one ends.
#include <QFile>
#include <atomic>

#include "platform/track_lock.h"
#include "store/TagEdit.h"

namespace {

// What the outermost holder took; only touched under TagEditLock.
TTrackLock GHeld;
int GDepth = 0;
std::atomic<int> GWaitMs{kTrackWriteLockWaitMs};

}  // namespace

int TrackWriteLockWaitMs() { return GWaitMs.load(); }

void SetTrackWriteLockWaitMs(int ms) { GWaitMs.store(std::max(0, ms)); }

TTrackWriteLock::TTrackWriteLock(const QString& FN, int waitMs) : FTagLock(TagEditLock()) {
  ++GDepth;
  if (waitMs < 0) waitMs = GWaitMs.load();
  if (GHeld.Take(QFile::encodeName(FN).toStdString(), lkExclusive, waitMs) == lrBusy)
    FError = QString::fromStdString(TrackBusyWriteText(FN.toStdString(), waitMs));
}

TTrackWriteLock::~TTrackWriteLock() {
  if (--GDepth == 0) GHeld.Release();
}

TTrackWriteLock::TFollow TTrackWriteLock::Follow(const QString& FN) {
  std::lock_guard lock(TagEditLock());
  if (GDepth == 0) return TFollow::Same;
  bool waited = false;
  switch (GHeld.TakeWhereTheNameLeads(QFile::encodeName(FN).toStdString(), lkExclusive, GWaitMs.load(), &waited)) {
    case lrWasHeld:
    case lrNone:
      return TFollow::Same;
    case lrTaken:
      return waited ? TFollow::Overtaken : TFollow::Replaced;
    case lrBusy:
      break;
  }
  return TFollow::Overtaken;
}
