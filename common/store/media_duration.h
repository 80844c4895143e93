#pragma once

#include <QString>
#include <cstdint>
#include <functional>

/// The duration of any playlist item in milliseconds: audio files through a
/// decode stream, video files through libVLC when it is installed in the
/// plug-in folder (else the container's own figure), and stream, line-input
/// and pause items from their text. The track database installs a lookup
/// and a store callback at start-up and so acts as the cache.
///
/// Callable from any thread; a video file may block up to 4 s, so callers
/// keep it off the main thread.

/// Asks the cache; true with the duration (ms) when it knows the file.
using TDurationCacheLookup = std::function<bool(const QString& fileName, int64_t& durationMs, int64_t trackId)>;
/// Tells the cache a measured duration (ms, never 0).
using TDurationCacheStore = std::function<void(const QString& fileName, int64_t durationMs, int64_t trackId)>;

/// Installs both callbacks, process-wide; either may be empty.
void SetDurationCacheCallbacks(TDurationCacheLookup lookup, TDurationCacheStore store);

/// Duration of FN in ms, 0 when unknown. trackId is the database's id of the
/// file, -1 when unknown; it is handed to the callbacks. A cache hit opens no
/// file. A missing or undecodable file gives 0 and is not stored, so it is
/// measured again next time.
[[nodiscard]] int64_t GetMediaDuration(const QString& FN, int64_t trackId = -1);

/// Duration in ms of the file's first stream as its container states it
/// (header only, where the format has it); 0 when unknown.
[[nodiscard]] int64_t GetMediaDetDuration(const QString& FN);
