/*
 * Holds the process-wide sound device catalog as a shared pointer that can be swapped at any time;
 * readers get their own reference, so a catalog stays alive for whoever still uses it after a
 * swap.
 */
#include "platform/sound/device_catalog.h"

#include <mutex>

namespace {

class TEmptyDeviceCatalog final : public IDeviceCatalog {
public:
  std::vector<TSoundDeviceEntry> OutputDevices() const override {
    // The fallback lists two output entries, both with an empty second field, and nothing else.
    return {{QStringLiteral("No sound"), QString()}, {QStringLiteral("Default"), QString()}};
  }
  std::vector<TSoundDeviceEntry> RecordDevices() const override { return {}; }
  std::vector<TWasapiDeviceEntry> WasapiDevices() const override { return {}; }
  std::vector<TSoundDeviceEntry> AsioDrivers() const override { return {}; }
};

// GCatalogLock guards GCatalog; held only to copy or swap the pointer.
std::mutex GCatalogLock;
std::shared_ptr<const IDeviceCatalog> GCatalog;

std::shared_ptr<const IDeviceCatalog> EmptyCatalog() {
  static const auto empty = std::make_shared<const TEmptyDeviceCatalog>();
  return empty;
}

}  // namespace

std::shared_ptr<const IDeviceCatalog> CurrentDeviceCatalog() {
  {
    std::lock_guard lock(GCatalogLock);
    // Until a catalog is set, or after null is set, callers get the shared empty one.
    if (GCatalog) return GCatalog;
  }
  return EmptyCatalog();
}

void SetCurrentDeviceCatalog(std::shared_ptr<const IDeviceCatalog> catalog) {
  std::shared_ptr<const IDeviceCatalog> old;
  {
    std::lock_guard lock(GCatalogLock);
    old = std::move(GCatalog);
    GCatalog = std::move(catalog);
  }
  // old is released here, outside the lock.
}
