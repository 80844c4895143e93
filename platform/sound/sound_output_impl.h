#pragma once

// Inside the sound layer: playing channels and their devices.

#include <cstdint>
#include <memory>

class TSoundChannel;

/// For a new channel with flags: -1 for a decode channel, else the current
/// device, which must be initialised (seInit otherwise).
int32_t DeviceForNewChannel(uint32_t flags, int& device);
/// Makes channel a (stopped) playing channel of device.
void DeviceAttachChannel(int device, const std::shared_ptr<TSoundChannel>& channel);
void DeviceRemoveChannel(int device, TSoundChannel* channel);
/// Drops what the device has rendered ahead.
void DeviceFlush(int device);
/// After split was reset: renders anew from just ahead of what the device
/// plays, the other splits on it stepped back by what is rendered again, so
/// they go on without a gap. Waits (briefly) until it is done.
void DeviceRenderAnewAfterReset(int device, const TSoundChannel* split);
