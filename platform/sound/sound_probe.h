#pragma once

#include <QString>

/// Duration of a local media file's first stream (stream 0, audio or
/// video), read from the container without decoding where the container
/// states it. Only local regular files are opened, through the same
/// file-only input as the decode streams. Returns seconds, or -1 when the
/// file cannot be opened or states no duration. Any thread.
[[nodiscard]] double SoundProbeMediaDuration(const QString& fileName);
