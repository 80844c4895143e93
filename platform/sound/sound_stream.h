#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_handles.h"

/// Decode-only streams over local audio files: the calls the scanners, the
/// loudness and tempo measurements, the waveform readers and the duration
/// probe make. Samples come out as interleaved 32-bit floats; positions and
/// lengths are bytes of that float stream (frames x channels x 4).
///
/// Call order: SoundStreamCreateFile, then any of the channel calls, then
/// SoundStreamFree (or SoundChannelFree). Every call sets the calling
/// thread's last error (SoundErrorGetCode), seOK on success. A freed or
/// unknown handle fails with seHandle. Calls on one stream may come from any
/// thread; they are serialised per stream.
///
/// Only local regular files are opened. A name is a path, never a URL: a
/// "http://", "file:" or "pipe:" name is looked up as a file of that name
/// and fails with seFileOpen when there is none.

/// Creation flags. The numbers are those the callers pass as literals.
constexpr uint32_t kSoundSampleLoop = 0x4;           // a decode read wraps to the start at the end
constexpr uint32_t kSoundSampleFloat = 0x100;        // 32-bit float samples (the only format made)
constexpr uint32_t kSoundStreamPrescan = 0x20000;    // exact length: demux every packet once
constexpr uint32_t kSoundStreamAutoFree = 0x40000;   // for mixer sources; no effect on decode reads
constexpr uint32_t kSoundStreamDecode = 0x200000;    // decode only, never played by a device
constexpr uint32_t kSoundAsyncFile = 0x40000000;     // accepted; file reads are ours anyway
constexpr uint32_t kSoundUnicode = 0x80000000;       // accepted; names are QString

/// What kind of coded audio a stream holds (callers tell MPEG layers apart
/// for their pre-roll, and WMA). The numbers are internal.
enum TSoundChannelType : uint32_t {
  ctUnknown = 0,
  ctStreamWAV = 1,
  ctStreamMP1 = 2,
  ctStreamMP2 = 3,
  ctStreamMP3 = 4,
  ctStreamOGG = 5,   // Vorbis
  ctStreamFLAC = 6,
  ctStreamAAC = 7,   // AAC or ALAC, raw or in MP4
  ctStreamWMA = 8,
  ctStreamOpus = 9,
  ctStreamOther = 10,
};

/// Activity of a channel.
enum TSoundActive : int32_t {
  saStopped = 0,  // a decode stream that reached its end or failed
  saPlaying = 1,  // a decode stream with data still to read
  saStalled = 2,
  saPaused = 3,
};

struct TSoundChannelInfo {
  uint32_t Freq = 0;          // Hz of the decoded output
  uint32_t Chans = 0;         // channels of the decoded output
  uint32_t Flags = 0;         // creation flags
  uint32_t CType = ctUnknown; // TSoundChannelType
  uint32_t OrigRes = 0;       // bits per sample of the source, 0 when not told (lossy)
  QString FileName;
};

/// Tag forms SoundChannelGetTags can give.
enum TSoundTagType : int32_t {
  ttMeta = 0,  // the container's and audio stream's metadata as "key=value" texts
};

/// Opens fileName as a decode stream. offset and length pick a window of
/// the file in bytes (length 0 = to its end); only the window is ever read
/// and a window shorter than the file is measured exactly, as with
/// kSoundStreamPrescan. freq 0 keeps the file's rate, otherwise the stream is
/// resampled to freq Hz. Flags must include kSoundStreamDecode and
/// kSoundSampleFloat. Returns the handle, or 0 with the error: seFileOpen
/// (missing, unreadable or no regular file), seFileFormat (content not
/// recognised, or an empty file), seNoAudio, seCodec, seFormat (float
/// output not asked for), seParam, seFreq.
[[nodiscard]] THSound SoundStreamCreateFile(const QString& fileName, int64_t offset, int64_t length,
                                            uint32_t flags, uint32_t freq = 0);
/// Opens the whole of fileName as SoundStreamCreateFile does, with a length
/// that is exact also where the file only estimates its own
/// (SoundChannelGetStatedLength -1), or whose headers the file contradicts
/// (SoundHeaderLength hlCount: cut, joined, chained): such a file is opened
/// again with kSoundStreamPrescan, which counts it. counted, when given, tells whether
/// it was. A count demuxes the whole file (later ones of the same unchanged
/// file reuse it), so callers that can run it off the main thread do.
[[nodiscard]] THSound SoundStreamCreateFileExact(const QString& fileName, uint32_t flags, bool* counted = nullptr);
/// Frees a stream; false with seHandle when the handle is not a live stream.
bool SoundStreamFree(THSound handle);
/// Frees any object of the layer.
bool SoundChannelFree(THSound handle);

/// Length in bytes; -1 with seNotAvail when the file does not tell it.
/// Without a pre-scan it is the container's or header's figure.
[[nodiscard]] int64_t SoundChannelGetLength(THSound handle);
/// Length in bytes as the file states it: a header's frame count (a WAV's
/// data chunk, even one that runs past the end of a cut file), the
/// container's figure, or the pre-scan's count. -1 with seNotAvail where
/// the length is only FFmpeg's estimate from the bitrate (an MP3 without a
/// Xing or Info frame) or not told at all.
[[nodiscard]] int64_t SoundChannelGetStatedLength(THSound handle);
/// Bytes delivered so far (or the position set); -1 on error.
[[nodiscard]] int64_t SoundChannelGetPosition(THSound handle);
/// Sets the read position to the exact frame of posBytes (rounded down to a
/// whole frame). Fails with seParam past the known length or below 0. The
/// next read returns exactly the frames a read from the start would have
/// returned there.
bool SoundChannelSetPosition(THSound handle, int64_t posBytes);
/// Decodes up to lengthBytes into buffer, in whole frames, and returns the
/// bytes written: less than asked only at the end of the stream, 0 once it
/// has ended, -1 on error (seHandle, or the code of the failure that ended
/// the stream: seFileOpen for a read error, seFileFormat for undecodable
/// data). A failure ends the stream: SoundChannelIsActive gives saStopped.
[[nodiscard]] int32_t SoundChannelGetData(THSound handle, void* buffer, uint32_t lengthBytes);
/// saPlaying while a decode stream has data left, saStopped after its end.
[[nodiscard]] TSoundActive SoundChannelIsActive(THSound handle);
bool SoundChannelGetInfo(THSound handle, TSoundChannelInfo& info);
/// Seconds of bytes of the stream's float output; -1 on error.
[[nodiscard]] double SoundChannelBytes2Seconds(THSound handle, int64_t bytes);
/// Bytes of seconds, rounded down to a whole frame; -1 on error.
[[nodiscard]] int64_t SoundChannelSeconds2Bytes(THSound handle, double seconds);
/// Files the layer has opened in this process so far (decode streams and
/// container probes); for diagnostics and tests.
[[nodiscard]] uint64_t SoundFilesOpened() noexcept;
/// Pre-scans (kSoundStreamPrescan) answered from an earlier scan of the
/// same unchanged file, over the process; for diagnostics and tests.
[[nodiscard]] uint64_t SoundPrescansReused() noexcept;

/// Reads a device's rendering made of a stream before its frames were
/// decoded (silence was mixed in their place), over the process; each such
/// stream is logged once. For diagnostics and tests.
[[nodiscard]] uint64_t SoundReadAheadLateReads() noexcept;
/// Holds the read-ahead thread (true) or lets it go on; for tests that
/// need a decoder that falls behind.
void SoundReadAheadPause(bool pause);

/// The stream's tags in the given form; empty with seNotAvail when it has none.
[[nodiscard]] QStringList SoundChannelGetTags(THSound handle, TSoundTagType type);
