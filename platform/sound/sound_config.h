#pragma once

#include <QByteArray>

/// Process-wide options of the sound layer. Any thread; the values are
/// copied in and out under a lock.

/// The user agent the layer's network streams send (an 8-bit string, as it
/// goes into the request). Set once at start-up; empty until then.
void SetNetworkUserAgent(const QByteArray& agent);
[[nodiscard]] QByteArray NetworkUserAgent();
