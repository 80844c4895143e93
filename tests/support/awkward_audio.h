#pragma once

#include <QString>
#include <cstdint>
#include <vector>

/// One file whose headers say other than its audio: cut, joined, chained,
/// given a wrong total or two chunks of a kind, or in a format no decoder
/// opens.
struct TAwkwardFile {
  QString Name;  // what was done to it, for messages
  QString Path;
  bool Opens;    // a decoder opens it
};

/// The awkward files, made once per build tree from a few seconds of
/// tones encoded as MP3, Ogg Vorbis, FLAC, MP4 and WAV.
const std::vector<TAwkwardFile>& AwkwardSoundFiles();

/// The ms of audio a decode stream of the file delivers, read to its end;
/// -1 when none opens.
int64_t DecodedMs(const QString& path);
