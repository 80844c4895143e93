#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVInputFormat;

/// Where a decode stream's demuxer reads from, opened and with its header
/// read. A decode stream owns one and calls it under its decoder lock only.
/// The local file below is one; another source (a buffer filled from the
/// network) can stand in with an AVIOContext of its own.
class ISoundMediaInput {
public:
  virtual ~ISoundMediaInput() = default;
  virtual AVFormatContext* Format() const noexcept = 0;
  /// The input is a window that ends before its file: no container figure fits it.
  virtual bool WindowCutsFile() const noexcept = 0;
  /// True once a read failed (not at the end): decoding stops.
  virtual bool ReadFailed() const noexcept = 0;
  /// Reads up to size bytes at pos beside the demuxer; 0 where the input
  /// cannot read at random.
  virtual int64_t ReadAt(int64_t pos, void* buffer, int64_t size) const = 0;
  /// Bytes of the ID3v2 tags at the start (0 for none or not known).
  virtual int64_t LeadingId3Bytes() const noexcept = 0;
  /// The header and stream analysis are over: reads are no longer bounded.
  virtual void EndProbe() noexcept {}
  /// The analysis reached its read bound before it was over, so what it
  /// found cannot be trusted.
  virtual bool ProbeCut() const noexcept { return false; }
};

/// A demuxer opened over a local regular file through our own I/O context.
/// FFmpeg never sees a name it could open: every nested open (playlists,
/// segments, external references) is refused, so a name from a playlist or
/// a tag can never reach the network, a pipe or another protocol.
/// One owner, one thread at a time.
class TLocalMediaInput final : public ISoundMediaInput {
public:
  TLocalMediaInput() = default;
  TLocalMediaInput(const TLocalMediaInput&) = delete;
  TLocalMediaInput& operator=(const TLocalMediaInput&) = delete;
  ~TLocalMediaInput() override;

  /// Opens fileName (a path; no URL form is understood) and reads the
  /// container header. offset and length select a window of the file in
  /// bytes (length 0 = to the end). Returns seOK, seFileOpen when the file is
  /// missing, unreadable or no regular file, seFileFormat when the content is
  /// no container FFmpeg knows, seParam for a window outside the file.
  /// Until EndProbe the demuxer may read kProbeReadBytes past the ID3v2
  /// tags: FFmpeg's stream analysis has no bound of its own over a file
  /// without frames (it read and buffered all of a 2 GB file of zeros).
  [[nodiscard]] int32_t Open(const QString& fileName, int64_t offset, int64_t length);

  AVFormatContext* Format() const noexcept override { return FFormat; }
  /// Bytes of the window, and whether the window ends before the file does.
  int64_t WindowBytes() const noexcept { return FWindowLength; }
  bool WindowCutsFile() const noexcept override { return FWindowCutsFile; }
  /// True once a read of the file failed (not at its end): decoding stops.
  bool ReadFailed() const noexcept override { return FReadFailed; }
  /// Reads up to size bytes at pos of the window, beside the demuxer (its
  /// position stays). Returns the bytes read; 0 past the end or on an error.
  int64_t ReadAt(int64_t pos, void* buffer, int64_t size) const override;
  /// Bytes of the ID3v2 tags at the window's start (0 for none).
  int64_t LeadingId3Bytes() const noexcept override { return FLeadingId3Bytes; }
  void EndProbe() noexcept override { FProbeLeft = -1; }
  bool ProbeCut() const noexcept override { return FProbeCut; }

  /// Reads allowed while the header and the streams are analysed.
  static constexpr int64_t kProbeReadBytes = 16LL * 1024 * 1024;

private:
  /// The demuxer the first n bytes of the audio (past the ID3v2 tags) name,
  /// for the common formats; null for others (FFmpeg probes then).
  static const AVInputFormat* SniffFormat(const uint8_t* bytes, int64_t n);
  /// avformat_open_input on FIo, with format or by probing; an FFmpeg code.
  int OpenFormat(const QByteArray& path, const AVInputFormat* format);
  static int ReadPacket(void* opaque, uint8_t* buf, int bufSize);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  int FFd = -1;                     // the file, opened read-only by us
  int64_t FWindowStart = 0;         // bytes, file offset of the window
  int64_t FWindowLength = 0;        // bytes
  int64_t FPos = 0;                 // bytes, read position within the window
  bool FWindowCutsFile = false;
  bool FReadFailed = false;
  int64_t FLeadingId3Bytes = 0;
  int64_t FProbeLeft = -1;          // bytes the analysis may still read; -1 no bound
  bool FProbeCut = false;
  AVIOContext* FIo = nullptr;
  AVFormatContext* FFormat = nullptr;
};

/// Turns FFmpeg's log down once per process: the layer reports through its
/// error codes, not through stderr.
void SoundInitFFmpegLogging();
/// Counts a file the layer opened without a decode stream (SoundFilesOpened).
void CountSoundFileOpened() noexcept;
