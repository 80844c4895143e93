#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/// A 32-bit handle of the sound layer; 0 is never a valid handle.
using THSound = uint32_t;

/// Kinds of objects the handle table holds. The numbers are internal.
enum TSoundObjectKind : int32_t {
  okDecodeStream = 1,
  okUserStream = 2,
  okPushStream = 3,
  okDummyStream = 4,
  okMixer = 5,
  okSplit = 6,
  okTempo = 7,
  okNetStream = 8,  // a stream fed from the network
  okSync = 20,   // a sync set on a channel
  okDSP = 21,    // a DSP procedure in a channel's chain
  okFX = 22,     // a built-in effect in a channel's chain
};

/// True for the kinds that carry audio (streams, mixers, splits).
[[nodiscard]] constexpr bool IsChannelKind(TSoundObjectKind kind) noexcept {
  return kind >= okDecodeStream && kind <= okNetStream;
}

/// Base of every object reached through a handle (streams, mixers,
/// splitters, and the syncs, DSPs and effects set on them). Objects are shared: a call that has
/// looked an object up keeps it alive while another thread frees its handle.
class TSoundObject {
public:
  TSoundObject() = default;
  TSoundObject(const TSoundObject&) = delete;
  TSoundObject& operator=(const TSoundObject&) = delete;
  virtual ~TSoundObject() = default;

  virtual TSoundObjectKind Kind() const noexcept = 0;
};

/// Process-wide table from handles to objects. A handle carries its slot and
/// a generation, so a freed handle fails and stays failing: a slot is reused
/// only after every other free slot, and then with the next generation.
/// Thread-safe; the table lock is held only to look up, add or remove.
class TSoundHandleTable {
public:
  static TSoundHandleTable& Instance();

  /// Returns the new handle, or 0 when the table is full.
  [[nodiscard]] THSound Add(std::shared_ptr<TSoundObject> object);
  /// The object, or null when the handle is not live.
  [[nodiscard]] std::shared_ptr<TSoundObject> Get(THSound handle) const;
  /// Takes the object out of the table; null when the handle was not live.
  std::shared_ptr<TSoundObject> Remove(THSound handle);

  /// The object when it is live and of the kind; null otherwise.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> GetAs(THSound handle, TSoundObjectKind kind) const {
    auto object = Get(handle);
    if (!object || object->Kind() != kind) return nullptr;
    return std::static_pointer_cast<T>(object);
  }

  static constexpr uint32_t kSlotBits = 20;  // up to about a million live objects
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
  static constexpr uint32_t kGenerationMask = (1u << (32 - kSlotBits)) - 1;

private:
  TSoundHandleTable() = default;

  struct TSlot {
    std::shared_ptr<TSoundObject> Object;
    uint32_t Generation = 0;  // of the handle now (or last) given out for the slot
  };

  // FLock guards all fields.
  mutable std::mutex FLock;
  std::vector<TSlot> FSlots;        // slot i has handle number i + 1 in the low bits
  std::vector<uint32_t> FFree;      // free slots, oldest first (a ring over FFreeHead)
  size_t FFreeHead = 0;             // index of the oldest entry in FFree
};
