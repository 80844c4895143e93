#pragma once

#include <QByteArray>

/// Process-wide options of the sound layer. Any thread; the values are
/// copied in and out under a lock.

/// The user agent the layer's network streams send (an 8-bit string, as it
/// goes into the request). Set once at start-up; empty until then.
void SetNetworkUserAgent(const QByteArray& agent);
[[nodiscard]] QByteArray NetworkUserAgent();

/// The network options the network streams read when they connect.
enum TSoundNetOption : int {
  snoPlaylist = 0,       // 1: a playlist answer (.pls, .m3u) is followed to its first address (0 at start)
  snoPrebuffer = 1,      // 1: stream creation waits for the buffer to fill (1 at start; the callers buffer themselves)
  snoBufferMs = 2,       // ms of audio a stream buffers (5000 at start)
  snoReadTimeoutMs = 3,  // ms without data that end a connection (10000 at start)
};
void SoundSetNetConfig(TSoundNetOption option, int value);
[[nodiscard]] int SoundGetNetConfig(TSoundNetOption option);
