#pragma once

// One Spotwell per user folder. The first copy holds an exclusive lock on
// UserFolder() + "~tmp_ad" for its whole life and listens on a local socket
// named after the user folder; a second copy finds the lock taken, checks
// that the listener is this user's process running this same program file,
// tells it MSG_ACTIVATE_INSTANCE and ends. The kernel drops the lock when a
// copy dies, so a crash never blocks the next start.
//
// Main thread, before any window exists (Acquire) and at the end of main
// (Release); messages reach the handler on the main thread's event loop.

#include <QString>
#include <cstdint>
#include <functional>

/// Posted to the running copy by a second one; both parameters 0.
constexpr uint32_t MSG_ACTIVATE_INSTANCE = 0x82C4;

/// Receives each message another copy sent (the main window brings itself
/// to the front on MSG_ACTIVATE_INSTANCE).
using TInstanceMessageHandler = std::function<void(uint32_t msg, uint32_t wParam, uint32_t lParam)>;
void SetInstanceMessageHandler(TInstanceMessageHandler handler);

/// True when this process must end because another copy runs (that copy
/// has been told, or "Unable to activate the previous instance. If the
/// problem continues, please reboot your PC." was shown when no copy could
/// be reached). False when this is the only copy; also when the lock file
/// cannot be made ("Unable to create the temp file." is shown and the
/// program runs without the guard). Both boxes have the caption "Spotwell".
[[nodiscard]] bool AcquireSingleInstance();

/// Stops listening and closes the lock file (the lock goes with it).
void ReleaseSingleInstance();

/// The socket the first copy listens on for userFolder, in the user's
/// private runtime folder.
[[nodiscard]] QString InstanceSocketPath(const QString& userFolder);
