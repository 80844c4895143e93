#include "platform/sound/sound_headers.h"

#include "platform/sound/sound_localio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t Be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
uint32_t Le32(const uint8_t* b) { return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]; }
uint32_t Le16(const uint8_t* b) { return uint32_t(b[1]) << 8 | b[0]; }
uint64_t Le64(const uint8_t* b) { return uint64_t(Le32(b + 4)) << 32 | Le32(b); }

/// A local regular file read with pread, closed at the end of its scope.
class TRawFile {
public:
  explicit TRawFile(const QString& fileName) {
    const QByteArray path = fileName.toLocal8Bit();
    if (path.isEmpty() || path.contains('\0')) return;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    FFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (FFd >= 0) CountSoundFileOpened();
    struct stat st {};
    if (FFd >= 0 && (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode))) Close();
    if (FFd >= 0) FSize = st.st_size;
  }
  ~TRawFile() { Close(); }
  TRawFile(const TRawFile&) = delete;
  TRawFile& operator=(const TRawFile&) = delete;

  bool Open() const noexcept { return FFd >= 0; }
  int64_t Size() const noexcept { return FSize; }
  int64_t ReadAt(int64_t pos, void* buffer, int64_t size) const {
    int64_t done = 0;
    while (FFd >= 0 && pos >= 0 && done < size) {
      const ssize_t n = ::pread(FFd, static_cast<char*>(buffer) + done, size_t(size - done), pos + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  bool Exactly(int64_t pos, void* buffer, int64_t size) const { return ReadAt(pos, buffer, size) == size; }
  TSoundReadAt Reader() const {
    return [this](int64_t pos, void* buffer, int64_t size) { return ReadAt(pos, buffer, size); };
  }

private:
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int FFd = -1;
  int64_t FSize = 0;
};

/// Bytes of the ID3v2 tags in front of the audio, as the decode streams skip them.
int64_t LeadingId3Bytes(const TRawFile& f) {
  int64_t at = 0;
  uint8_t id3[10];
  for (int i = 0; i < 8 && f.Exactly(at, id3, 10); ++i) {
    if (std::memcmp(id3, "ID3", 3) != 0 || id3[3] == 0xff || id3[4] == 0xff ||
        ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80) != 0)
      break;
    const int64_t size = (int64_t(id3[6]) << 21) | (int64_t(id3[7]) << 14) | (int64_t(id3[8]) << 7) | id3[9];
    at += 10 + size + ((id3[5] & 0x10) ? 10 : 0);
  }
  return at;
}

int MpegRate(uint32_t h) {
  static constexpr int kHz[3] = {44100, 48000, 32000};
  const uint32_t version = (h >> 19) & 3;
  return kHz[(h >> 10) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
}

/// An MP3: the frames of its Info (or Xing) frame less what its encoder
/// tag says the decoder drops, as the demuxer reads them; without such a
/// frame, its plain chain of frames counted.
bool Mp3Length(const TRawFile& f, int64_t first, int64_t& frames, int& rate) {
  uint8_t b[256] = {};
  if (!f.Exactly(first, b, sizeof b)) return false;
  const uint32_t h = Be32(b);
  if (MpegLayer3FrameBytes(h) == 0) return false;
  const bool lsf = ((h >> 19) & 3) != 3;
  const bool mono = ((h >> 6) & 3) == 3;
  const int64_t frameSamples = lsf ? 576 : 1152;
  rate = MpegRate(h);
  if (std::memcmp(b + 36, "VBRI", 4) == 0) return false;
  size_t p = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));  // past the side information
  if (std::memcmp(b + p, "Xing", 4) != 0 && std::memcmp(b + p, "Info", 4) != 0) {
    std::vector<int64_t> starts;
    const int64_t end = MpegAudioEnd(f.Reader(), f.Size(), first);
    if (end <= first || !WalkMpegLayer3(f.Reader(), first, end, starts)) return false;
    frames = int64_t(starts.size()) * frameSamples;
    return true;
  }
  const uint32_t flags = Be32(b + p + 4);
  p += 8;
  if (!(flags & 1)) return false;
  const int64_t count = Be32(b + p);
  p += 4;
  if (flags & 2) p += 4;    // byte count
  if (flags & 4) p += 100;  // table of contents
  if (flags & 8) p += 4;    // quality
  // Only these encoders' tags give the delays the demuxer takes off.
  if (count <= 0 || (std::memcmp(b + p, "LAME", 4) != 0 && std::memcmp(b + p, "Lavf", 4) != 0 &&
                     std::memcmp(b + p, "Lavc", 4) != 0))
    return false;
  p += 21;  // encoder, revision, low-pass, peak, two gains, flags, bitrate
  const uint32_t pads = uint32_t(b[p]) << 16 | uint32_t(b[p + 1]) << 8 | b[p + 2];
  constexpr int64_t kDecoderDelay = 529;
  const int64_t startPad = pads >> 12, endPad = pads & 0xfff;
  frames = count * frameSamples - (startPad + kDecoderDelay) - std::max<int64_t>(0, endPad - kDecoderDelay);
  return frames > 0;
}

bool FlacLength(const TRawFile& f, int64_t at, int64_t& frames, int& rate) {
  uint8_t b[4 + 4 + 18];
  // STREAMINFO is the first metadata block.
  if (!f.Exactly(at, b, sizeof b) || std::memcmp(b, "fLaC", 4) != 0 || (b[4] & 0x7f) != 0) return false;
  const uint8_t* si = b + 8;
  rate = int(uint32_t(si[10]) << 12 | uint32_t(si[11]) << 4 | si[12] >> 4);
  frames = int64_t(si[13] & 0x0f) << 32 | Be32(si + 14);
  return rate > 0 && frames > 0;
}

bool WavLength(const TRawFile& f, int64_t& frames, int& rate) {
  uint8_t b[40];
  if (!f.Exactly(0, b, 12) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return false;
  int64_t pos = 12;
  int blockAlign = 0;
  for (int i = 0; i < 64 && f.Exactly(pos, b, 8); ++i) {
    const int64_t size = Le32(b + 4);
    if (std::memcmp(b, "fmt ", 4) == 0) {
      if (size < 16 || !f.Exactly(pos + 8, b, 16)) return false;
      const uint32_t tag = Le16(b), chans = Le16(b + 2), bits = Le16(b + 14);
      rate = int(Le32(b + 4));
      blockAlign = int(Le16(b + 12));
      // Plain integer or float PCM, whose frames the chunk's bytes count.
      if ((tag != 1 && tag != 3) || chans == 0 || rate <= 0 || bits % 8 != 0 || bits == 0 ||
          uint32_t(blockAlign) != chans * bits / 8)
        return false;
    } else if (std::memcmp(b, "data", 4) == 0) {
      // A chunk running past the end leaves the decoder only an estimate.
      if (blockAlign <= 0 || size == 0 || size == 0xffffffffLL || pos + 8 + size > f.Size()) return false;
      frames = size / blockAlign;
      return true;
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

bool VorbisLength(const TRawFile& f, int64_t& frames, int& rate) {
  uint8_t b[58];
  // The first page holds the identification header alone.
  if (!f.Exactly(0, b, sizeof b) || std::memcmp(b, "OggS", 4) != 0 || b[5] != 0x02 || b[26] != 1 ||
      std::memcmp(b + 28, "\x01vorbis", 7) != 0)
    return false;
  const uint32_t serial = Le32(b + 14);
  rate = int(Le32(b + 28 + 12));
  if (rate <= 0) return false;
  constexpr int64_t kTail = 65536 + 282;  // more than the largest page
  const int64_t from = std::max<int64_t>(0, f.Size() - kTail);
  std::vector<uint8_t> tail(size_t(f.Size() - from));
  if (!f.Exactly(from, tail.data(), int64_t(tail.size()))) return false;
  int64_t granule = -1;
  bool ended = false;
  for (size_t i = 0; i + 27 <= tail.size(); ++i) {
    if (std::memcmp(tail.data() + i, "OggS", 4) != 0 || tail[i + 4] != 0) continue;
    // A second stream, or a chained one, is left to the decoder.
    if (Le32(tail.data() + i + 14) != serial || ((tail[i + 5] & 0x02) && from + int64_t(i) != 0)) return false;
    const int64_t g = int64_t(Le64(tail.data() + i + 6));
    if (g >= 0) granule = g;
    ended = (tail[i + 5] & 0x04) != 0;
  }
  if (!ended || granule <= 0) return false;
  frames = granule;
  return true;
}

/// One box of an MP4 file held in memory: its type and body.
struct TBox {
  const uint8_t* Body = nullptr;
  size_t Size = 0;
  char Type[4] = {};
};

/// The boxes in [b, b + n), until one does not fit.
std::vector<TBox> Boxes(const uint8_t* b, size_t n) {
  std::vector<TBox> out;
  for (size_t p = 0; p + 8 <= n;) {
    uint64_t size = Be32(b + p);
    size_t head = 8;
    if (size == 1) {
      if (p + 16 > n) break;
      size = uint64_t(Be32(b + p + 8)) << 32 | Be32(b + p + 12);
      head = 16;
    } else if (size == 0) {
      size = n - p;
    }
    if (size < head || size > n - p) break;
    TBox box;
    std::memcpy(box.Type, b + p + 4, 4);
    box.Body = b + p + head;
    box.Size = size_t(size) - head;
    out.push_back(box);
    p += size_t(size);
  }
  return out;
}

const TBox* Child(const std::vector<TBox>& boxes, const char* type) {
  for (const TBox& b : boxes)
    if (std::memcmp(b.Type, type, 4) == 0) return &b;
  return nullptr;
}

/// An MP4 of one sound track whose edit list plays one stretch of it: the
/// stretch, as the demuxer times the track (its priming samples are
/// outside). Files without an edit list, or with more in them, are left to
/// the decoder.
bool Mp4Length(const TRawFile& f, int64_t& frames, int& rate) {
  std::vector<uint8_t> moov;
  uint8_t h[16];
  for (int64_t pos = 0; moov.empty() && f.Exactly(pos, h, 8);) {
    uint64_t size = Be32(h);
    int64_t head = 8;
    if (size == 1) {
      if (!f.Exactly(pos + 8, h + 8, 8)) return false;
      size = uint64_t(Be32(h + 8)) << 32 | Be32(h + 12);
      head = 16;
    } else if (size == 0) {
      size = uint64_t(f.Size() - pos);
    }
    if (size < uint64_t(head) || size > uint64_t(f.Size() - pos)) return false;
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      constexpr uint64_t kMaxMoov = 64u << 20;
      if (size - uint64_t(head) > kMaxMoov) return false;
      moov.resize(size_t(size) - size_t(head));
      if (!f.Exactly(pos + head, moov.data(), int64_t(moov.size()))) return false;
    }
    pos += int64_t(size);
  }
  const std::vector<TBox> top = Boxes(moov.data(), moov.size());
  const TBox* mvhd = Child(top, "mvhd");
  if (!mvhd || mvhd->Size < 24) return false;
  const uint32_t movieScale =
      mvhd->Body[0] == 1 ? (mvhd->Size >= 32 ? Be32(mvhd->Body + 20) : 0) : Be32(mvhd->Body + 12);
  const TBox* trak = nullptr;
  for (const TBox& b : top)
    if (std::memcmp(b.Type, "trak", 4) == 0) {
      if (trak) return false;  // the demuxer picks among several
      trak = &b;
    }
  if (!trak || movieScale == 0) return false;
  const std::vector<TBox> inTrak = Boxes(trak->Body, trak->Size);
  const TBox* mdia = Child(inTrak, "mdia");
  const TBox* edts = Child(inTrak, "edts");
  if (!mdia || !edts) return false;
  const std::vector<TBox> inMdia = Boxes(mdia->Body, mdia->Size);
  const TBox* hdlr = Child(inMdia, "hdlr");
  const TBox* mdhd = Child(inMdia, "mdhd");
  if (!hdlr || hdlr->Size < 12 || std::memcmp(hdlr->Body + 8, "soun", 4) != 0 || !mdhd || mdhd->Size < 24) return false;
  const bool wideMdhd = mdhd->Body[0] == 1;
  if (wideMdhd && mdhd->Size < 32) return false;
  const uint32_t trackScale = wideMdhd ? Be32(mdhd->Body + 20) : Be32(mdhd->Body + 12);
  const uint64_t mediaFrames =
      wideMdhd ? uint64_t(Be32(mdhd->Body + 24)) << 32 | Be32(mdhd->Body + 28) : Be32(mdhd->Body + 16);
  const std::vector<TBox> inEdts = Boxes(edts->Body, edts->Size);
  const TBox* elst = Child(inEdts, "elst");
  if (!elst || elst->Size < 8 || Be32(elst->Body + 4) != 1) return false;
  const bool wide = elst->Body[0] == 1;
  if (elst->Size < (wide ? 28u : 20u)) return false;
  const uint8_t* e = elst->Body + 8;
  const uint64_t edit = wide ? uint64_t(Be32(e)) << 32 | Be32(e + 4) : Be32(e);
  const int64_t mediaTime = wide ? int64_t(uint64_t(Be32(e + 8)) << 32 | Be32(e + 12)) : int32_t(Be32(e + 4));
  const uint32_t editRate = Be32(e + (wide ? 16 : 8));
  if (trackScale == 0 || mediaTime < 0 || editRate != 0x10000u || edit == 0) return false;
  // Rounded to the nearest, as the demuxer scales the edit.
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(edit) * trackScale + movieScale / 2) / movieScale;
  if (scaled == 0 || scaled + uint64_t(mediaTime) > mediaFrames) return false;
  frames = int64_t(scaled);
  rate = int(trackScale);
  return rate > 0;
}

}  // namespace

int MpegLayer3FrameBytes(uint32_t h) noexcept {
  static constexpr int kKbps[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  const uint32_t version = (h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  if ((h & 0xffe00000u) != 0xffe00000u || version == 1 || ((h >> 17) & 3) != 1 || ((h >> 10) & 3) == 3) return 0;
  const bool lsf = version != 3;
  const int kbps = kKbps[lsf ? 1 : 0][(h >> 12) & 15];
  if (kbps == 0) return 0;
  return (lsf ? 72000 : 144000) * kbps / MpegRate(h) + int((h >> 9) & 1);
}

int64_t MpegAudioEnd(const TSoundReadAt& read, int64_t size, int64_t first) {
  int64_t end = size;
  uint8_t b[32] = {};
  if (end - first >= 128 && read(end - 128, b, 3) == 3 && std::memcmp(b, "TAG", 3) == 0) end -= 128;
  if (end - first >= 32 && read(end - 32, b, 32) == 32 && std::memcmp(b, "APETAGEX", 8) == 0) {
    // The parser drops a last piece that starts with the APE preamble, so
    // a tag without its header would be counted as a frame.
    const int64_t tagBytes = Le32(b + 12);
    if ((Le32(b + 20) & 0x80000000u) == 0 || tagBytes < 32 || end - first < tagBytes + 32) return -1;
    end -= tagBytes + 32;
  }
  if (end == size) return end;
  std::vector<uint8_t> tail(size_t(size - end));
  if (read(end, tail.data(), int64_t(tail.size())) != int64_t(tail.size())) return -1;
  for (size_t i = 0; i + 1 < tail.size(); ++i)
    if (tail[i] == 0xff && (tail[i + 1] & 0xe0) == 0xe0) return -1;
  return end;
}

bool WalkMpegLayer3(const TSoundReadAt& read, int64_t first, int64_t end, std::vector<int64_t>& starts) {
  constexpr int64_t kChunk = 1 << 20;
  // The demuxer's parser sees a new stream where these bits change.
  constexpr uint32_t kSameStream = 0xffe00000u | (3u << 19) | (3u << 17) | (3u << 10);
  std::vector<uint8_t> buf(size_t(std::min(kChunk, std::max<int64_t>(end - first, 4))));
  int64_t bufPos = 0, bufLen = 0;
  uint32_t stream = 0;
  starts.clear();
  for (int64_t pos = first; pos < end;) {
    if (pos + 4 > end) return false;
    if (pos < bufPos || pos + 4 > bufPos + bufLen) {
      bufPos = pos;
      bufLen = read(pos, buf.data(), std::min(int64_t(buf.size()), end - pos));
      if (bufLen < 4) return false;
    }
    const uint32_t h = Be32(buf.data() + (pos - bufPos));
    const int bytes = MpegLayer3FrameBytes(h);
    if (bytes < 4 || (stream != 0 && (h & kSameStream) != stream) || pos + bytes > end) return false;
    stream = h & kSameStream;
    starts.push_back(pos);
    pos += bytes;
  }
  return !starts.empty();
}

bool SoundHeaderLength(const QString& fileName, int64_t& frames, int& rate) {
  frames = 0;
  rate = 0;
  const TRawFile f(fileName);
  if (!f.Open() || f.Size() < 4) return false;
  uint8_t b[4];
  if (!f.Exactly(0, b, 4)) return false;
  if (std::memcmp(b, "RIFF", 4) == 0) return WavLength(f, frames, rate);
  if (std::memcmp(b, "OggS", 4) == 0) return VorbisLength(f, frames, rate);
  uint8_t type[4];
  if (f.Exactly(4, type, 4) && std::memcmp(type, "ftyp", 4) == 0) return Mp4Length(f, frames, rate);
  const int64_t first = LeadingId3Bytes(f);
  if (!f.Exactly(first, b, 4)) return false;
  if (std::memcmp(b, "fLaC", 4) == 0) return FlacLength(f, first, frames, rate);
  return Mp3Length(f, first, frames, rate);
}
