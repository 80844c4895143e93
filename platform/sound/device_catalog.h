#pragma once

// The sound devices the audio engine can open, as lists that follow the
// index rules the host's settings files rely on. The engine fills the
// process-wide catalog once it has enumerated its back ends; until then (and
// on machines without sound) the catalog is empty apart from the two fixed
// entries of the output list.

#include <QString>
#include <memory>
#include <vector>

/// One entry of the own output or record list, or of the ASIO driver list.
struct TSoundDeviceEntry {
  QString Name;    // the device's display name
  QString Driver;  // driver or identifier text, as the settings' DeviceID stores it
};

/// One entry of the WASAPI-like list, which holds inputs and outputs, enabled
/// or not, and loopback devices, in one numbering.
struct TWasapiDeviceEntry {
  QString Name;
  QString Driver;         // the endpoint identifier
  bool Enabled = true;    // present and not disabled by the user
  bool Loopback = false;  // records what an output plays
  bool Input = false;     // a capture device (else an output)
};

/// The device lists. The position in each returned list is the device number
/// the engine takes:
///  - OutputDevices: 0 is "no sound" (decode only), 1 the default output, the
///    real outputs follow from 2;
///  - RecordDevices: the inputs from 0;
///  - WasapiDevices: every endpoint of that back end, filtered by the caller;
///  - AsioDrivers: the drivers from 0.
/// May be called from any thread; implementations make their own copies.
class IDeviceCatalog {
public:
  virtual ~IDeviceCatalog() = default;
  virtual std::vector<TSoundDeviceEntry> OutputDevices() const = 0;
  virtual std::vector<TSoundDeviceEntry> RecordDevices() const = 0;
  virtual std::vector<TWasapiDeviceEntry> WasapiDevices() const = 0;
  virtual std::vector<TSoundDeviceEntry> AsioDrivers() const = 0;
};

/// The catalog the audio engine installed; never null (a catalog with only
/// the "no sound" and default outputs until one is installed).
std::shared_ptr<const IDeviceCatalog> CurrentDeviceCatalog();
/// Installs catalog (null restores the empty one). Any thread; callers that
/// hold the previous catalog keep it alive until they drop it.
void SetCurrentDeviceCatalog(std::shared_ptr<const IDeviceCatalog> catalog);
