#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sound/sound_channel.h"

/// The layer thread ("SoundSyncs") hands syncs to their callbacks in the
/// order they were rendered; a sync of a channel that plays on a device
/// waits until the device has played its frame. Rendering threads only
/// queue a record into a fixed-size queue: they never run callbacks.

/// Waits until every sync queued so far that is due (its frame heard, or
/// not tied to a device) has been delivered, at most timeoutMs. True when
/// the queue ran dry in time. For tests and shutdown.
bool SoundSyncWaitIdle(int timeoutMs = 5000);

/// Where the layer's log lines go (one line each, without time); the
/// default writes them with qInfo. Any thread; the handler runs on the
/// layer thread or the caller's.
void SoundSetLogHandler(std::function<void(const QString&)> handler);

// ---------------------------------------------------------------------------
// Inside the layer.

struct TSyncRecord {
  TSoundSyncProc Proc = nullptr;
  void* User = nullptr;
  THSound Sync = 0;
  THSound Channel = 0;
  uint32_t Data = 0;
  uint32_t Output = 0;  // output clock that must reach Frame first; 0 none
  int64_t Frame = 0;
  int64_t QueuedNs = 0;  // steady clock when queued
};

/// On the layer thread inside a callback: the record being delivered (for
/// measurements); null elsewhere.
[[nodiscard]] const TSyncRecord* CurrentSyncRecord() noexcept;

/// Queues a record; never allocates or blocks for long. A full queue drops
/// the record and counts it (logged once): false then.
bool QueueSync(const TSyncRecord& record);

/// Output clocks: the frames a device has played, read by the layer thread.
[[nodiscard]] uint32_t AcquireOutputClock();
void ReleaseOutputClock(uint32_t id);
/// From the device callback: takes no lock; once the frame a held record
/// waits for has been played it wakes the layer thread (a futex wake, which
/// never blocks), so delivery follows the device rather than a poll.
void AdvanceOutputClock(uint32_t id, int64_t playedFrames);
/// Drops what was rendered ahead of frame: the records already queued past
/// it still wait for that frame of the new timeline.
void NotifyOutputClock();

/// Hands an object to the layer thread to be released there, so rendering
/// threads never run a destructor that frees memory. Never blocks for long.
void ReleaseLater(std::shared_ptr<TSoundObject> object);
