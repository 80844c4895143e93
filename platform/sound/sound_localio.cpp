#include "platform/sound/sound_localio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_stream.h"

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// Format probing past the ID3v2 tags. Files are recognised within their
// first kilobytes; without a limit a damaged header makes FFmpeg run every
// demuxer's probe over growing buffers up to 1 MiB, half a second a file.
// The usual formats are named by their first bytes, which spares even the
// smallest probe of every demuxer (most of opening a file for its length).
constexpr int64_t kProbeBytes = 16 * 1024;
constexpr int kMaxId3Tags = 8;
// PCM packets of the RIFF demuxers: its default of 4 KB makes a packet, a
// frame and their allocations per 1024 stereo frames, most of the cost of
// decoding a WAV file. Larger packets keep a packet and its floats within
// the cache.
constexpr int kWavePacketBytes = 32768;
std::atomic<uint64_t> gFilesOpened{0};

// The RIFF demuxers look for compressed data behind a 16-bit PCM tag by
// running every demuxer's probe over the packets they read first, and hold
// those packets back until it ends. Every seek starts that probe again, now
// over up to max_probe_packets (2500 by default) or 5 MB read ahead of the
// target, in a buffer grown one packet at a time: a stream that seeks before
// 32 packets were read (a mixer's first seek, the scanner's backward blocks)
// paid ten times a whole decode. The decoder is opened from the header
// anyway and would not follow a codec the probe found, so one packet ends it.
bool IsWaveDemuxer(const AVInputFormat* format) {
  return format && (std::strcmp(format->name, "wav") == 0 || std::strcmp(format->name, "w64") == 0);
}

// Nested opens (HLS and DASH segments, concat lists, image sequences, movie
// references) would reach names taken from the file's content.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

uint64_t SoundFilesOpened() noexcept { return gFilesOpened.load(); }

void CountSoundFileOpened() noexcept { ++gFilesOpened; }

void SoundInitFFmpegLogging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

TLocalMediaInput::~TLocalMediaInput() {
  if (FFormat) avformat_close_input(&FFormat);
  if (FIo) {
    av_freep(&FIo->buffer);
    avio_context_free(&FIo);
  }
  if (FFd >= 0) ::close(FFd);
}

int32_t TLocalMediaInput::Open(const QString& fileName, int64_t offset, int64_t length) {
  SoundInitFFmpegLogging();
  if (fileName.isEmpty() || offset < 0 || length < 0) return fileName.isEmpty() ? seFileOpen : seParam;
  const QByteArray path = fileName.toLocal8Bit();
  if (path.contains('\0')) return seFileOpen;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  FFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (FFd < 0) return seFileOpen;
  ++gFilesOpened;
  struct stat st {};
  if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) return seFileOpen;
  const int fl = ::fcntl(FFd, F_GETFL);
  if (fl >= 0) ::fcntl(FFd, F_SETFL, fl & ~O_NONBLOCK);

  const int64_t fileSize = st.st_size;
  if (offset > fileSize) return seParam;
  FWindowStart = offset;
  FWindowLength = fileSize - offset;
  if (length > 0 && length < FWindowLength) {
    FWindowLength = length;
    FWindowCutsFile = true;
  }

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (!buffer) return seUnknown;
  FIo = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &ReadPacket, nullptr, &Seek);
  if (!FIo) {
    av_free(buffer);
    return seUnknown;
  }
  uint8_t id3[10];
  for (int i = 0; i < kMaxId3Tags && ReadAt(FLeadingId3Bytes, id3, 10) == 10; ++i) {
    if (std::memcmp(id3, "ID3", 3) != 0 || id3[3] == 0xff || id3[4] == 0xff ||
        ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80) != 0)
      break;
    const int64_t size = (int64_t(id3[6]) << 21) | (int64_t(id3[7]) << 14) | (int64_t(id3[8]) << 7) | id3[9];
    FLeadingId3Bytes += 10 + size + ((id3[5] & 0x10) ? 10 : 0);  // header, body, footer
  }
  FProbeLeft = FLeadingId3Bytes + kProbeReadBytes;
  uint8_t head[12] = {};
  const AVInputFormat* sniffed = SniffFormat(head, ReadAt(FLeadingId3Bytes, head, sizeof head));
  int rc = OpenFormat(path, sniffed);
  if (rc < 0 && sniffed && rc != AVERROR(ENOMEM) && !FReadFailed && avio_seek(FIo, 0, SEEK_SET) == 0)
    rc = OpenFormat(path, nullptr);  // the bytes only looked like that format
  if (rc < 0) return rc == AVERROR(ENOMEM) ? seUnknown : seFileFormat;
  return seOK;
}

const AVInputFormat* TLocalMediaInput::SniffFormat(const uint8_t* b, int64_t n) {
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0)
    return av_find_input_format("wav");
  if (n >= 4 && std::memcmp(b, "fLaC", 4) == 0) return av_find_input_format("flac");
  if (n >= 4 && std::memcmp(b, "OggS", 4) == 0) return av_find_input_format("ogg");
  if (n >= 8 && std::memcmp(b + 4, "ftyp", 4) == 0) return av_find_input_format("mp4");
  // An MPEG audio frame header: layer I to III (ADTS has layer 0), a bit
  // rate and a sample rate.
  if (n >= 4 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
      (b[2] >> 4) != 0 && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3)
    return av_find_input_format("mp3");
  return nullptr;
}

int TLocalMediaInput::OpenFormat(const QByteArray& path, const AVInputFormat* format) {
  FFormat = avformat_alloc_context();
  if (!FFormat) return AVERROR(ENOMEM);
  FFormat->pb = FIo;
  FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  FFormat->io_open = &RefuseNestedOpen;
  FFormat->format_probesize = static_cast<int>(std::min<int64_t>(FLeadingId3Bytes + kProbeBytes, INT_MAX));
  AVDictionary* options = nullptr;
  // Belt and braces: even a demuxer that bypassed io_open could only use "file".
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  if (format && IsWaveDemuxer(format)) {
    av_dict_set_int(&options, "max_probe_packets", 1, 0);
    av_dict_set_int(&options, "max_size", kWavePacketBytes, 0);
  }
  // The name only lends its extension to format probing; it is never opened.
  const int rc = avformat_open_input(&FFormat, path.constData(), format, &options);
  av_dict_free(&options);
  // avformat_open_input frees the context on failure.
  if (rc < 0) {
    FFormat = nullptr;
    return rc;
  }
  // A probed RIFF variant: at least every seek ends the codec probe at once.
  if (IsWaveDemuxer(FFormat->iformat)) FFormat->max_probe_packets = 1;
  return rc;
}

int TLocalMediaInput::ReadPacket(void* opaque, uint8_t* buf, int bufSize) {
  auto* self = static_cast<TLocalMediaInput*>(opaque);
  int64_t remain = self->FWindowLength - self->FPos;
  if (remain <= 0 || bufSize <= 0) return AVERROR_EOF;
  if (self->FProbeLeft >= 0) {
    if (self->FProbeLeft == 0) {
      self->FProbeCut = true;
      return AVERROR_EOF;
    }
    remain = std::min(remain, self->FProbeLeft);
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(remain, bufSize));
  for (;;) {
    const ssize_t n = ::pread(self->FFd, buf, want, self->FWindowStart + self->FPos);
    if (n > 0) {
      self->FPos += n;
      if (self->FProbeLeft > 0) self->FProbeLeft -= n;
      return static_cast<int>(n);
    }
    if (n == 0) return AVERROR_EOF;  // the file shrank under us
    if (errno == EINTR) continue;
    self->FReadFailed = true;
    return AVERROR(EIO);
  }
}

int64_t TLocalMediaInput::ReadAt(int64_t pos, void* buffer, int64_t size) const {
  if (FFd < 0 || pos < 0 || size <= 0 || pos >= FWindowLength) return 0;
  const size_t want = static_cast<size_t>(std::min(size, FWindowLength - pos));
  for (;;) {
    const ssize_t n = ::pread(FFd, buffer, want, FWindowStart + pos);
    if (n >= 0) return n;
    if (errno != EINTR) return 0;
  }
}

int64_t TLocalMediaInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TLocalMediaInput*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return self->FWindowLength;
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->FPos + offset; break;
    case SEEK_END: target = self->FWindowLength + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  self->FPos = target;
  return target;
}
