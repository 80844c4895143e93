#pragma once

// A file whose Start, End and Mix a scan finds at known places: 1 s of
// silence, 8 s of tone, 1.5 s of silence (10.5 s).
#include <QString>

#include "support/wav_writer.h"

namespace framed_wav {

/// Writes it as framed.wav in dir and returns its name.
inline QString SilenceToneSilence(const QString& dir) {
  TTestAudio audio;
  audio.Silence(1.0).Tone(8.0, 441, 0.5).Silence(1.5);
  const QString fn = dir + QStringLiteral("/framed.wav");
  WriteWavFile(fn, audio);
  return fn;
}

}  // namespace framed_wav
