#pragma once

#include <QString>
#include <cstdint>

#include "audio/kv_normalize.h"

/// The tempo of FN by SoundTouch's BPM detector. Files of 240 s or more are
/// analysed from 30 s up to 240 s, shorter ones from the start to the end;
/// a file of less than 60 s is not read at all. True with BPM set (the
/// rounded tempo) when a tempo was found; false on any failure, a stop or
/// no tempo, BPM then unchanged. Synchronous, on the caller's thread.
bool DetectBPM(const QString& FN, int32_t& BPM, TMeasureStopProc AStop, void* AStopArg,
               TMeasureOutcome* outcome = nullptr);

/// The part of a file the tempo detection reads, in bytes of the float stream.
struct TBPMWindow {
  int64_t StartBytes = 0;  // where the reads start
  int64_t StopBytes = 0;   // reads stop once the position reached this
};
/// The window for a stream of lengthBytes (-1 unknown) with the stream's
/// frame and rate figures; false when the file is too short to measure.
[[nodiscard]] bool BPMWindowOf(int64_t lengthBytes, int64_t bytesPerSecond, TBPMWindow& window);
