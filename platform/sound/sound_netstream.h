#pragma once

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_handles.h"

/// Network streams of the sound layer: the bytes of a transfer (which the
/// layer does not make: the caller's HTTP client writes them) wait in a
/// bounded buffer, a demuxer reads them through our own I/O context, and a
/// decoder thread of the stream ("NSDecode") turns them into floats that a
/// mixer takes without ever waiting for the network.
///
/// FFmpeg never opens anything here: no protocol, no nested open (playlists,
/// segments), so the content of a stream cannot make it reach a file or
/// another address.

/// The bytes of one transfer between the transfer's thread (the writer)
/// and the stream's demuxer (the reader). Bounded: a writer that gets ahead
/// of the reader by Limit() bytes waits. The figures may be read from any
/// thread at any time.
///
/// FLock guards every field; the writer and the reader wait on their own
/// condition.
class TSoundNetBuffer {
public:
  /// capacityBytes is the most the buffer ever holds (at least 4096).
  explicit TSoundNetBuffer(int64_t capacityBytes);
  TSoundNetBuffer(const TSoundNetBuffer&) = delete;
  TSoundNetBuffer& operator=(const TSoundNetBuffer&) = delete;

  // ---- the writer (one thread)
  /// Appends all of data, waiting while the buffer holds Limit() bytes.
  /// False once the buffer was aborted or finished: the transfer should end.
  bool Write(const void* data, int64_t size);
  /// No more bytes will come: code is seOK at the transfer's regular end,
  /// else why it ended (seTimeout, seFileOpen for a dropped connection...).
  /// The first call counts.
  void Finish(int32_t code);

  // ---- the reader (one thread)
  /// Up to size bytes, waiting up to timeoutMs for the first one. Returns
  /// the bytes read, 0 once the transfer has finished and everything was
  /// read, -1 when timeoutMs passed with nothing, -2 once aborted.
  int64_t Read(void* data, int64_t size, int timeoutMs);

  /// Wakes both sides for good: writes and reads fail from now on.
  void Abort();

  // ---- figures (any thread)
  int64_t Downloaded() const;  // bytes written in all
  int64_t Consumed() const;    // bytes read in all
  int64_t Buffered() const;    // bytes written and not yet read
  int64_t Capacity() const noexcept { return static_cast<int64_t>(FData.size()); }
  /// The bytes the writer may get ahead: Capacity() until set (clamped to 1 .. Capacity()).
  int64_t Limit() const;
  void SetLimit(int64_t bytes);
  /// Finish has not been called (the transfer is still running).
  bool Connected() const;
  int32_t FinishCode() const;
  bool Aborted() const;

private:
  mutable std::mutex FLock;
  std::condition_variable FCanRead, FCanWrite;
  std::vector<uint8_t> FData;  // the ring
  int64_t FWritten = 0;        // bytes in all; FWritten % size is the write slot
  int64_t FRead = 0;           // bytes in all
  int64_t FLimit = 0;          // bytes
  bool FFinished = false;
  int32_t FFinishCode = seOK;
  bool FAborted = false;
};

/// Opening a network stream over a buffer.
struct TSoundNetStreamParams {
  QString Name;            // the channel's file name in its info (a URL shown to users)
  uint32_t Flags = 0;      // must hold kSoundStreamDecode and kSoundSampleFloat; kSoundStreamAutoFree is kept
  int OpenTimeoutMs = 10000;  // the demuxer has this long to read the format's header
  /// The demuxer to use ("mp3", "ogg", "aac", ...); empty: probe the bytes.
  QString FormatHint;
  /// The container's tags changed (a new Ogg comment block). Runs on the
  /// stream's decoder thread and must only hand the news on.
  std::function<void()> OnTagsChanged;
  /// The ms of coded audio the buffer may hold ahead of the demuxer, made
  /// bytes by the stream's bit rate (0: the buffer's capacity).
  int BufferMs = 0;
  /// Bits per second to size the buffer by when the container tells none (an ICY header's figure).
  int64_t BitRateHint = 0;
  /// The ms of audio a stream should hold decoded ahead of its reader
  /// (0: what the devices render ahead, plus a second).
  int DecodeAheadMs = 0;
};

/// What SoundNetStreamState tells about a network stream.
struct TSoundNetStreamState {
  bool Live = false;        // the handle is a network stream
  bool DecoderEnded = false;  // the decoder reached the end of the bytes, or failed
  int64_t DecodedAheadFrames = 0;  // decoded frames the reader has not taken yet
};

/// Opens a decode stream over buffer: reads the container header (waiting
/// for the bytes up to OpenTimeoutMs), opens the decoder and starts the
/// decoder thread. Returns the handle, or 0 with the error: seTimeout (no
/// header in time), seFileFormat (no format we know), seNoAudio, seCodec,
/// seParam, seFormat (flags), seUnknown. On failure the buffer is aborted.
///
/// The channel never blocks its reader: without decoded frames it gives
/// none and is stalled (SoundChannelIsActive: saStalled); it is stopped once
/// the transfer has finished and every frame was read, or decoding failed.
/// SoundChannelGetTags (ttMeta) gives the container's tags as decoded last.
/// Freeing the handle aborts the buffer and ends the decoder thread.
[[nodiscard]] THSound SoundStreamCreateNet(std::shared_ptr<TSoundNetBuffer> buffer, const TSoundNetStreamParams& params);

/// The decoder's side of a network stream; Live false for other handles.
[[nodiscard]] TSoundNetStreamState SoundNetStreamState(THSound handle);

/// Waits up to timeoutMs until the decoder threads of freed network streams
/// have ended; false when some still run. Call at shut-down (and in tests)
/// before the process's static objects go away.
bool SoundNetStreamsWait(int timeoutMs);
