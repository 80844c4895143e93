#pragma once

// Track information without a track store, for tests that play files
// through the playback controller. Header only: it needs the audio area,
// which the shared support library does not link.

#include <cstdint>

#include "audio/audio_trackinfo_io.h"

/// A read gives the file's name and durationMs, with tags and length read.
inline TTrackInfoIO FakeTrackInfoIO(int32_t durationMs) {
  TTrackInfoIO io;
  io.ReadTrackInfo = [durationMs](const QString& fn, TPlaylistEntry& e, uint8_t, QIODevice*) {
    e = TPlaylistEntry();
    e.Filename = fn;
    e.Duration = durationMs;
    return TTagEditResult(trTag) | trLength;
  };
  io.GetMediaDuration = [durationMs](const QString&, int64_t) { return int64_t(durationMs); };
  return io;
}
