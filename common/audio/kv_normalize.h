#pragma once

#include <QString>
#include <cstdint>

/// Whole-file measurements of the normalization gain (EBU R128 integrated
/// loudness or sample peak) and of the tempo, decoded through the sound
/// layer as float streams and never played. Every call is synchronous and
/// runs on the caller's thread (a worker in the programs); calls on
/// different files may run on several threads at once.

/// The caller's stop test, asked after every decoded block with the
/// caller's argument (the programs pass their thread's terminated test and
/// the thread). Null never stops.
using TMeasureStopProc = bool (*)(void* arg);

/// What a measurement ended with; the Boolean results only say moOK or not.
enum TMeasureOutcome : int {
  moOK = 0,
  moFailed = 1,   // the file could not be opened or decoded, the type was unknown, or the analysis failed
  moStopped = 2,  // the stop test asked to stop: nothing was measured
  moNoGain = 3,   // digital silence (or audio under the loudness gate): no finite gain exists
  moTooShort = 4, // tempo only: less than 60 s of audio
};

/// The kinds of MeasureNormalizeGain, as the system setting NormalizeType stores them.
enum TNormalizeType : uint8_t {
  ntLoudness = 0,  // EBU R128 integrated loudness, target in LUFS
  ntPeak = 1,      // sample peak, target in dBFS
};

/// Sets the process-wide prevent-clipping switch (default off): a loudness
/// gain is then limited so that the gained sample peak stays at full scale.
/// Callers set it from NormalizePreventClipping before each measurement.
void SetPreventClipping(bool value);
[[nodiscard]] bool PreventClipping();

/// The gain in dB (positive = make louder) that brings FN to Target, by
/// AType (TNormalizeType). True when a gain was computed; Gain is left
/// unchanged otherwise (an unknown AType, a file that does not open or
/// decode, a stop, digital silence). outcome, when given, tells which.
bool MeasureNormalizeGain(const QString& FN, uint8_t AType, double& Gain, TMeasureStopProc AStop, void* AStopArg,
                          double Target, TMeasureOutcome* outcome = nullptr);
/// Target - integrated loudness (LUFS), limited when prevent-clipping is on.
bool MeasureLoudnessGain(const QString& FN, double& Gain, TMeasureStopProc AStop, void* AStopArg, double Target,
                         TMeasureOutcome* outcome = nullptr);
/// Target - the sample peak in dBFS.
bool MeasurePeakGain(const QString& FN, double& Gain, TMeasureStopProc AStop, void* AStopArg, double Target,
                     TMeasureOutcome* outcome = nullptr);

/// Both results of one file from a single decode, for callers that want the
/// gain and the tempo. Each part carries its own outcome; the gain part is
/// exactly what MeasureNormalizeGain gives and the tempo part what
/// DetectBPM gives for the same file.
struct TGainAndBPM {
  double Gain = 0;                    // dB, valid when GainOutcome is moOK
  int32_t BPM = 0;                    // beats per minute, valid when BPMOutcome is moOK
  TMeasureOutcome GainOutcome = moFailed;
  TMeasureOutcome BPMOutcome = moFailed;
};
/// True when at least one part succeeded. A stop leaves both parts moStopped.
bool MeasureNormalizeGainAndBPM(const QString& FN, uint8_t AType, double Target, TGainAndBPM& result,
                                TMeasureStopProc AStop, void* AStopArg);
