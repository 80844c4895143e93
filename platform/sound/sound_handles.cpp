/*
 * Maps handles to shared objects through one process-wide table. Add takes the oldest free slot or
 * appends one and advances its generation; Get and Remove accept a handle only when its slot is
 * filled and its generation matches.
 */
#include "platform/sound/sound_handles.h"

TSoundHandleTable& TSoundHandleTable::Instance() {
  static TSoundHandleTable table;
  return table;
}

THSound TSoundHandleTable::Add(std::shared_ptr<TSoundObject> object) {
  if (!object) return 0;
  std::lock_guard lock(FLock);
  uint32_t slot;
  if (FFreeHead < FFree.size()) {
    slot = FFree[FFreeHead++];
    // Compact the consumed front now and then so the queue does not grow.
    if (FFreeHead > 1024 && FFreeHead * 2 > FFree.size()) {
      FFree.erase(FFree.begin(), FFree.begin() + static_cast<std::ptrdiff_t>(FFreeHead));
      FFreeHead = 0;
    }
  } else {
    // Slot count stops at kSlotMask, so slot plus one fits the low 20 bits.
    if (FSlots.size() >= kSlotMask) return 0;
    slot = static_cast<uint32_t>(FSlots.size());
    FSlots.emplace_back();
  }
  TSlot& s = FSlots[slot];
  // The generation wraps within its 12 bits; slot 0 at generation 1 gives handle 0x100001.
  s.Generation = (s.Generation + 1) & kGenerationMask;
  s.Object = std::move(object);
  return (s.Generation << kSlotBits) | (slot + 1);
}

std::shared_ptr<TSoundObject> TSoundHandleTable::Get(THSound handle) const {
  const uint32_t number = handle & kSlotMask;
  // Low bits of zero name no slot, so handle 0 always fails.
  if (number == 0) return nullptr;
  std::lock_guard lock(FLock);
  if (number > FSlots.size()) return nullptr;
  const TSlot& s = FSlots[number - 1];
  if (!s.Object || s.Generation != (handle >> kSlotBits)) return nullptr;
  return s.Object;
}

std::shared_ptr<TSoundObject> TSoundHandleTable::Remove(THSound handle) {
  const uint32_t number = handle & kSlotMask;
  if (number == 0) return nullptr;
  std::shared_ptr<TSoundObject> object;
  {
    std::lock_guard lock(FLock);
    if (number > FSlots.size()) return nullptr;
    TSlot& s = FSlots[number - 1];
    if (!s.Object || s.Generation != (handle >> kSlotBits)) return nullptr;
    object = std::move(s.Object);
    s.Object.reset();
    FFree.push_back(number - 1);
  }
  return object;  // destroyed by the caller, outside the table lock
}
