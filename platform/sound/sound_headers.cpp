#include "platform/sound/sound_headers.h"

#include "platform/sound/sound_localio.h"

#include <algorithm>
#include <array>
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
/// tag says the decoder drops, as the demuxer reads them, where the
/// frame's byte count is the file's; without such a frame, its plain chain
/// of frames counted.
TSoundHeaderLength Mp3Length(const TRawFile& f, int64_t first, int64_t& frames, int& rate) {
  uint8_t b[256] = {};
  if (!f.Exactly(first, b, sizeof b)) return hlDecoder;
  const uint32_t h = Be32(b);
  if (MpegLayer3FrameBytes(h) == 0) return hlDecoder;
  const bool lsf = ((h >> 19) & 3) != 3;
  const bool mono = ((h >> 6) & 3) == 3;
  const int64_t frameSamples = lsf ? 576 : 1152;
  rate = MpegRate(h);
  if (std::memcmp(b + 36, "VBRI", 4) == 0) return hlDecoder;
  size_t p = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));  // past the side information
  const int64_t end = MpegAudioEnd(f.Reader(), f.Size(), first);
  if (std::memcmp(b + p, "Xing", 4) != 0 && std::memcmp(b + p, "Info", 4) != 0) {
    std::vector<int64_t> starts;
    if (end <= first || !WalkMpegLayer3(f.Reader(), first, end, starts)) return hlDecoder;
    frames = int64_t(starts.size()) * frameSamples;
    return hlExact;
  }
  const uint32_t flags = Be32(b + p + 4);
  p += 8;
  const int64_t count = (flags & 1) ? Be32(b + p) : 0;
  if (flags & 1) p += 4;
  // The frame counts the audio it was written with: a file joined to
  // another, grown or cut since has other frames than it says, and no
  // figure from the frame holds. Encoders count the bytes with or without
  // the ID3v1 tag.
  if (!(flags & 2)) return hlCount;
  const int64_t bytes = Be32(b + p);
  if (bytes != f.Size() - first && (end <= first || bytes != end - first)) return hlCount;
  p += 4;
  if (flags & 4) p += 100;  // table of contents
  if (flags & 8) p += 4;    // quality
  // Only these encoders' tags give the delays the demuxer takes off.
  if (count <= 0 || (std::memcmp(b + p, "LAME", 4) != 0 && std::memcmp(b + p, "Lavf", 4) != 0 &&
                     std::memcmp(b + p, "Lavc", 4) != 0))
    return hlDecoder;
  p += 21;  // encoder, revision, low-pass, peak, two gains, flags, bitrate
  const uint32_t pads = uint32_t(b[p]) << 16 | uint32_t(b[p + 1]) << 8 | b[p + 2];
  constexpr int64_t kDecoderDelay = 529;
  const int64_t startPad = pads >> 12, endPad = pads & 0xfff;
  frames = count * frameSamples - (startPad + kDecoderDelay) - std::max<int64_t>(0, endPad - kDecoderDelay);
  return frames > 0 ? hlExact : hlDecoder;
}

uint8_t FlacCrc8(const uint8_t* b, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint16_t FlacCrc16(const uint8_t* b, size_t n) {
  static const auto kTable = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 8;
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
      t[i] = uint16_t(c);
    }
    return t;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = uint16_t(crc << 8) ^ kTable[(crc >> 8) ^ b[i]];
  return crc;
}

/// The FLAC frame header at h (n bytes readable): its coded number (frame
/// or sample) and block size; false where it is none (its CRC included).
bool FlacFrameHeader(const uint8_t* h, size_t n, uint64_t& number, uint32_t& blockSize) {
  if (n < 6 || h[0] != 0xff || (h[1] & 0xfe) != 0xf8) return false;
  const uint32_t bsCode = h[2] >> 4, srCode = h[2] & 15, chans = h[3] >> 4, bits = (h[3] >> 1) & 7;
  if (bsCode == 0 || srCode == 15 || chans > 10 || bits == 3 || (h[3] & 1)) return false;
  size_t p = 4;
  // The number is coded as UTF-8 is, extended to 36 bits.
  int more = 0;
  if (h[p] < 0x80) {
    number = h[p];
  } else {
    const uint8_t lead = h[p];
    more = lead >= 0xfe   ? 6
           : lead >= 0xfc ? 5
           : lead >= 0xf8 ? 4
           : lead >= 0xf0 ? 3
           : lead >= 0xe0 ? 2
           : lead >= 0xc0 ? 1
                          : -1;
    if (more < 0) return false;
    number = more == 6 ? 0 : h[p] & (0x3f >> more);
  }
  ++p;
  for (int i = 0; i < more; ++i, ++p) {
    if (p >= n || (h[p] & 0xc0) != 0x80) return false;
    number = number << 6 | (h[p] & 0x3f);
  }
  if (bsCode == 1) {
    blockSize = 192;
  } else if (bsCode <= 5) {
    blockSize = 576u << (bsCode - 2);
  } else if (bsCode == 6) {
    if (p + 1 > n) return false;
    blockSize = h[p++] + 1u;
  } else if (bsCode == 7) {
    if (p + 2 > n) return false;
    blockSize = (uint32_t(h[p]) << 8 | h[p + 1]) + 1u;
    p += 2;
  } else {
    blockSize = 256u << (bsCode - 8);
  }
  p += srCode == 12 ? 1 : (srCode == 13 || srCode == 14) ? 2 : 0;
  return p < n && FlacCrc8(h, p) == h[p];
}

/// A FLAC's total samples, where its last frame is whole, ends the file
/// and ends at that total: a file cut, joined or given a wrong total by
/// its writer is counted.
TSoundHeaderLength FlacLength(const TRawFile& f, int64_t at, int64_t& frames, int& rate) {
  uint8_t b[4 + 4 + 34];
  // STREAMINFO is the first metadata block.
  if (!f.Exactly(at, b, sizeof b) || std::memcmp(b, "fLaC", 4) != 0 || (b[4] & 0x7f) != 0) return hlDecoder;
  const uint8_t* si = b + 8;
  const uint32_t minBlock = uint32_t(si[0]) << 8 | si[1], maxBlock = uint32_t(si[2]) << 8 | si[3];
  const uint32_t maxFrame = uint32_t(si[7]) << 16 | uint32_t(si[8]) << 8 | si[9];
  rate = int(uint32_t(si[10]) << 12 | uint32_t(si[11]) << 4 | si[12] >> 4);
  const int64_t total = int64_t(si[13] & 0x0f) << 32 | Be32(si + 14);
  if (rate <= 0 || total <= 0) return hlDecoder;  // 0: the writer did not know
  int64_t audio = at + 4;
  uint8_t m[4];
  for (int i = 0;; ++i) {
    if (i == 1024 || !f.Exactly(audio, m, 4)) return hlCount;
    audio += 4 + (int64_t(m[1]) << 16 | int64_t(m[2]) << 8 | m[3]);
    if (m[0] & 0x80) break;
  }
  if (audio >= f.Size()) return hlCount;
  // The last frame is found from the end: its header's CRC and then the
  // whole frame's, which a cut frame fails.
  constexpr int64_t kMaxTail = 1 << 20;
  // STREAMINFO's largest frame bounds the last one (0: not known).
  const int64_t want = maxFrame > 0 ? std::min<int64_t>(int64_t(maxFrame) + 64, kMaxTail) : int64_t(1) << 16;
  const int64_t from = std::max(audio, f.Size() - want);
  std::vector<uint8_t> tail(size_t(f.Size() - from));
  if (!f.Exactly(from, tail.data(), int64_t(tail.size()))) return hlCount;
  for (size_t i = tail.size() - std::min<size_t>(tail.size(), 6); i-- > 0;) {
    uint64_t number = 0;
    uint32_t blockSize = 0;
    if (tail[i] != 0xff || !FlacFrameHeader(tail.data() + i, tail.size() - i, number, blockSize) ||
        FlacCrc16(tail.data() + i, tail.size() - i) != 0)
      continue;
    const bool variable = tail[i + 1] & 1;
    // A fixed-size stream numbers its frames; all but the last hold maxBlock.
    if (!variable && minBlock != maxBlock) return hlCount;
    const uint64_t firstSample = variable ? number : number * maxBlock;
    if (firstSample + blockSize != uint64_t(total)) return hlCount;
    frames = total;
    return hlExact;
  }
  return hlCount;
}

/// A PCM WAV: the first `fmt ` chunk and the last `data` chunk, as the
/// demuxer takes them, in a format the decoder opens.
TSoundHeaderLength WavLength(const TRawFile& f, int64_t& frames, int& rate) {
  constexpr int kMaxChunks = 64;  // a header is a few chunks; a corrupt one must not walk the file
  uint8_t b[40];
  if (!f.Exactly(0, b, 12) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return hlDecoder;
  int64_t pos = 12;
  int blockAlign = 0;
  int64_t dataBytes = -1;
  bool fmt = false;
  for (int i = 0; pos + 8 <= f.Size(); ++i) {
    if (i == kMaxChunks || !f.Exactly(pos, b, 8)) return hlDecoder;
    const int64_t size = Le32(b + 4);
    if (std::memcmp(b, "fmt ", 4) == 0 && !fmt) {
      fmt = true;
      if (size < 16 || !f.Exactly(pos + 8, b, 16)) return hlDecoder;
      const uint32_t tag = Le16(b), chans = Le16(b + 2), bits = Le16(b + 14);
      rate = int(Le32(b + 4));
      blockAlign = int(Le16(b + 12));
      // Plain integer or float PCM of the widths the decoder has, whose
      // frames the chunk's bytes count.
      const bool decodes = tag == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64)
                                    : tag == 3 && (bits == 32 || bits == 64);
      if (!decodes || chans == 0 || rate <= 0 || uint32_t(blockAlign) != chans * bits / 8) return hlDecoder;
    } else if (std::memcmp(b, "data", 4) == 0) {
      // A chunk running past the end leaves the decoder only an estimate.
      if (size == 0 || size == 0xffffffffLL || pos + 8 + size > f.Size()) return hlDecoder;
      dataBytes = size;
    }
    pos += 8 + size + (size & 1);
  }
  if (blockAlign <= 0 || dataBytes < 0) return hlDecoder;
  frames = dataBytes / blockAlign;
  return hlExact;
}

/// An Ogg page header read from the file: where it is and what it says.
struct TOggPage {
  int64_t Pos = 0;        // bytes from the file's start
  int64_t Granule = -1;   // -1: no packet ends on the page
  uint32_t Serial = 0;
  uint8_t Flags = 0;      // 1 continued packet, 2 first page, 4 last page
  int Segments = 0;
  uint8_t Lacing[255] = {};
  int64_t BodyBytes = 0;
};

/// Reads the page headers of an Ogg file front to back through one
/// buffer: a walk reads every page's header, and a read each costs more
/// than the bytes between them.
class TOggPageReader {
public:
  explicit TOggPageReader(const TRawFile& f) : FFile(f), FBuf(size_t(std::min<int64_t>(f.Size(), kBuffer))) {}

  /// The page at pos, whole within the file; false where there is none.
  bool Read(int64_t pos, TOggPage& page) {
    constexpr int64_t kMaxHeader = 27 + 255;
    if (pos < FBufPos || pos + kMaxHeader > FBufPos + FBufLen) {
      FBufPos = pos;
      FBufLen = FFile.ReadAt(pos, FBuf.data(), int64_t(FBuf.size()));
    }
    const uint8_t* h = FBuf.data() + (pos - FBufPos);
    const int64_t got = FBufPos + FBufLen - pos;
    if (got < 27 || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0 || got < 27 + h[26]) return false;
    page.Pos = pos;
    page.Flags = h[5];
    page.Granule = int64_t(Le64(h + 6));
    page.Serial = Le32(h + 14);
    page.Segments = h[26];
    std::memcpy(page.Lacing, h + 27, size_t(page.Segments));
    page.BodyBytes = 0;
    for (int i = 0; i < page.Segments; ++i) page.BodyBytes += page.Lacing[i];
    return pos + 27 + page.Segments + page.BodyBytes <= FFile.Size();
  }

private:
  static constexpr int64_t kBuffer = 1 << 16;
  const TRawFile& FFile;
  std::vector<uint8_t> FBuf;
  int64_t FBufPos = 0;
  int64_t FBufLen = 0;
};

/// Which Vorbis modes use the long block, read from the end of the setup
/// header backwards (its codebooks have no size to skip them by): the
/// modes are the run of 41-bit entries before the framing bit whose count
/// the 6 bits before it state. Empty where no such run is found.
std::vector<bool> VorbisModeBlockFlags(const std::vector<uint8_t>& setup) {
  const auto bit = [&setup](int64_t i) { return (setup[size_t(i >> 3)] >> (i & 7)) & 1; };
  const auto back = [&bit](int64_t& p, int width) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) v = v << 1 | uint32_t(bit(--p));
    return v;
  };
  int64_t p = int64_t(setup.size()) * 8;
  while (p > 0 && !bit(p - 1)) --p;
  if (p-- == 0) return {};  // the framing bit
  constexpr int64_t kHeaderBits = 7 * 8;
  std::vector<bool> fromLast;
  size_t modes = 0;
  while (p - 41 - 6 >= kHeaderBits && fromLast.size() < 64) {
    int64_t q = p;
    const uint32_t mapping = back(q, 8), transform = back(q, 16), window = back(q, 16);
    if (mapping > 63 || transform != 0 || window != 0) break;
    fromLast.push_back(back(q, 1) != 0);
    p = q;
    int64_t c = p;
    if (back(c, 6) + 1 == fromLast.size()) modes = fromLast.size();
  }
  std::vector<bool> flags(modes);
  for (size_t i = 0; i < modes; ++i) flags[i] = fromLast[modes - 1 - i];
  return flags;
}

/// The samples an Opus packet holds, from its table of contents; 0 for a
/// packet without one.
int64_t OpusPacketSamples(const uint8_t* p, int64_t n) {
  if (n < 1) return 0;
  const uint32_t config = p[0] >> 3;
  // At 48 kHz: SILK 10, 20, 40, 60 ms; hybrid 10, 20 ms; CELT 2.5, 5, 10, 20 ms.
  static constexpr int64_t kSilk[4] = {480, 960, 1920, 2880}, kHybrid[2] = {480, 960}, kCelt[4] = {120, 240, 480, 960};
  const int64_t frame = config < 12 ? kSilk[config & 3] : config < 16 ? kHybrid[config & 1] : kCelt[config & 3];
  const uint32_t code = p[0] & 3;
  if (code == 3 && n < 2) return 0;
  const int64_t count = code == 0 ? 1 : code < 3 ? 2 : p[1] & 0x3f;
  return frame * count;
}

/// One Ogg link of Vorbis or Opus: its last granule, less the Opus
/// pre-skip, where its first audio page starts at 0. Every page header is
/// read, since a link can start anywhere: a second link, a page out of
/// place, granules that fall back or a first page past 0 (a stream
/// recorded from its middle) mean the file is counted; a second stream
/// beside this one is left to the decoder.
TSoundHeaderLength OggLength(const TRawFile& f, int64_t& frames, int& rate) {
  TOggPageReader pages(f);
  TOggPage page;
  // The first page holds the identification header alone.
  uint8_t id[30] = {};
  if (!pages.Read(0, page) || page.Flags != 0x02 || page.Segments != 1 || page.Lacing[0] < 19 ||
      !f.Exactly(27 + 1, id, std::min<int64_t>(page.Lacing[0], sizeof id)))
    return hlDecoder;
  const bool vorbis = page.Lacing[0] == 30 && std::memcmp(id, "\x01vorbis", 7) == 0;
  const bool opus = std::memcmp(id, "OpusHead", 8) == 0 && (id[8] >> 4) == 0;
  if (!vorbis && !opus) return hlDecoder;
  const uint32_t serial = page.Serial;
  // Opus decodes at 48 kHz whatever rate its header names.
  rate = vorbis ? int(Le32(id + 12)) : 48000;
  const int64_t preSkip = opus ? Le16(id + 10) : 0;
  const int64_t shortBlock = int64_t(1) << (id[28] & 15), longBlock = int64_t(1) << (id[28] >> 4);
  if (rate <= 0) return hlDecoder;
  const int headers = vorbis ? 3 : 2;
  // The comment (and Vorbis setup) headers follow; only the setup's bytes are kept.
  constexpr int64_t kMaxSetup = 1 << 20;
  std::vector<uint8_t> setup;
  int packet = 1;  // the header packet being read; `headers` once they are all read
  int64_t pos = 27 + 1 + page.Lacing[0];
  int64_t last = -1;
  bool started = false;  // the first audio page starts at 0
  bool ended = false;
  for (; pos < f.Size(); pos += 27 + page.Segments + page.BodyBytes) {
    if (!pages.Read(pos, page)) return hlCount;
    if (page.Serial != serial) return page.Flags & 0x02 && packet < headers ? hlDecoder : hlCount;
    if ((page.Flags & 0x02) || ended) return hlCount;  // a chained link
    ended = page.Flags & 0x04;
    if (page.Granule != -1) {
      if (page.Granule < last) return hlCount;
      last = page.Granule;
    }
    if (packet == headers && started) continue;
    if (packet == headers) {
      // The first audio page: the decoder starts at its granule less the
      // samples of the packets that end on it (a Vorbis stream's first
      // gives none).
      if ((page.Flags & 0x01) || page.Granule < 0) return hlCount;
      const std::vector<bool> modes = vorbis ? VorbisModeBlockFlags(setup) : std::vector<bool>{};
      if (vorbis && modes.empty()) return hlCount;
      int modeBits = 0;
      while ((size_t(1) << modeBits) < modes.size()) ++modeBits;
      int64_t at = pos + 27 + page.Segments, samples = 0, prev = 0, packetBytes = 0;
      for (int i = 0; i < page.Segments; ++i) {
        packetBytes += page.Lacing[i];
        if (page.Lacing[i] == 255) continue;
        uint8_t head[2] = {};
        if (packetBytes == 0 || !f.Exactly(at, head, std::min<int64_t>(packetBytes, 2))) return hlCount;
        if (opus) {
          const int64_t n = OpusPacketSamples(head, packetBytes);
          if (n == 0) return hlCount;
          samples += n;
        } else {
          const uint32_t mode = (head[0] >> 1) & ((1u << modeBits) - 1);
          if ((head[0] & 1) || mode >= modes.size()) return hlCount;
          const int64_t block = modes[mode] ? longBlock : shortBlock;
          if (prev) samples += prev / 4 + block / 4;
          prev = block;
        }
        at += packetBytes;
        packetBytes = 0;
      }
      // A link cut from a longer stream starts past 0; the decoder's own
      // count of it is exact. (A first page short of its packets' samples
      // starts at 0, the rest dropped as priming.)
      if (page.Granule > samples) return hlCount;
      started = true;
      continue;
    }
    int64_t at = pos + 27 + page.Segments;
    for (int i = 0; i < page.Segments && packet < headers; ++i) {
      if (vorbis && packet == 2) {
        if (int64_t(setup.size()) + page.Lacing[i] > kMaxSetup) return hlDecoder;
        const size_t from = setup.size();
        setup.resize(from + page.Lacing[i]);
        if (!f.Exactly(at, setup.data() + from, page.Lacing[i])) return hlCount;
      }
      at += page.Lacing[i];
      if (page.Lacing[i] < 255) ++packet;
      // Audio on a header page is not how encoders lay a stream out.
      if (packet == headers && i + 1 < page.Segments) return hlCount;
    }
  }
  if (!ended || !started || last - preSkip <= 0) return hlDecoder;
  frames = last - preSkip;
  return hlExact;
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

/// The samples of a track's sample table: their count and the media time
/// they cover; false where the table is not whole (no codec, no samples,
/// counts that disagree, a chunk past the end of the file).
bool Mp4Samples(const TBox& stbl, int64_t fileSize, uint64_t& mediaFrames) {
  const std::vector<TBox> in = Boxes(stbl.Body, stbl.Size);
  const TBox* stsd = Child(in, "stsd");
  const TBox* stsz = Child(in, "stsz");
  const TBox* stts = Child(in, "stts");
  const TBox* stco = Child(in, "stco");
  const TBox* co64 = Child(in, "co64");
  // One sample description, of a codec whose priming the edit list
  // describes as the demuxer applies it.
  if (!stsd || stsd->Size < 16 || Be32(stsd->Body + 4) != 1 ||
      (std::memcmp(stsd->Body + 12, "mp4a", 4) != 0 && std::memcmp(stsd->Body + 12, "alac", 4) != 0))
    return false;
  if (!stsz || stsz->Size < 12 || !stts || stts->Size < 8 || (!stco == !co64)) return false;
  const uint64_t samples = Be32(stsz->Body + 8);
  if (samples == 0 || (Be32(stsz->Body + 4) == 0 && (stsz->Size - 12) / 4 < samples)) return false;
  const uint64_t entries = Be32(stts->Body + 4);
  if ((stts->Size - 8) / 8 < entries) return false;
  uint64_t counted = 0, time = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t count = Be32(stts->Body + 8 + 8 * i), delta = Be32(stts->Body + 12 + 8 * i);
    // No length comes near 2^53 frames; a table that says so is damaged.
    if (delta != 0 && count > ((uint64_t(1) << 53) - time) / delta) return false;
    counted += count;
    time += count * delta;
  }
  if (counted != samples || time == 0) return false;
  const TBox* chunks = stco ? stco : co64;
  const size_t wide = co64 ? 8 : 4;
  if (chunks->Size < 8) return false;
  const uint64_t n = Be32(chunks->Body + 4);
  if (n == 0 || (chunks->Size - 8) / wide < n) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = chunks->Body + 8 + wide * i;
    const uint64_t at = co64 ? uint64_t(Be32(e)) << 32 | Be32(e + 4) : Be32(e);
    if (at >= uint64_t(fileSize)) return false;
  }
  mediaFrames = time;
  return true;
}

/// An MP4 of one sound track whose edit list plays one stretch of it: the
/// stretch, as the demuxer times the track (its priming samples are
/// outside). Files without an edit list, or with more in them, are left to
/// the decoder; one whose boxes run past its end (cut short) is counted.
TSoundHeaderLength Mp4Length(const TRawFile& f, int64_t& frames, int& rate) {
  constexpr int kMaxBoxes = 1024;
  std::vector<uint8_t> moov;
  uint8_t h[16];
  int64_t pos = 0;
  for (int i = 0; pos + 8 <= f.Size(); ++i) {
    if (i == kMaxBoxes || !f.Exactly(pos, h, 8)) return hlDecoder;
    uint64_t size = Be32(h);
    int64_t head = 8;
    if (size == 1) {
      if (!f.Exactly(pos + 8, h + 8, 8)) return hlCount;
      size = uint64_t(Be32(h + 8)) << 32 | Be32(h + 12);
      head = 16;
    } else if (size == 0) {
      size = uint64_t(f.Size() - pos);
    }
    if (size < uint64_t(head)) return hlDecoder;
    if (size > uint64_t(f.Size() - pos)) return hlCount;
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      constexpr uint64_t kMaxMoov = 64u << 20;
      if (!moov.empty() || size - uint64_t(head) > kMaxMoov) return hlDecoder;
      moov.resize(size_t(size) - size_t(head));
      if (!f.Exactly(pos + head, moov.data(), int64_t(moov.size()))) return hlDecoder;
    }
    pos += int64_t(size);
  }
  const std::vector<TBox> top = Boxes(moov.data(), moov.size());
  const TBox* mvhd = Child(top, "mvhd");
  if (!mvhd || mvhd->Size < 24) return hlDecoder;
  const uint32_t movieScale =
      mvhd->Body[0] == 1 ? (mvhd->Size >= 32 ? Be32(mvhd->Body + 20) : 0) : Be32(mvhd->Body + 12);
  const TBox* trak = nullptr;
  for (const TBox& b : top)
    if (std::memcmp(b.Type, "trak", 4) == 0) {
      if (trak) return hlDecoder;  // the demuxer picks among several
      trak = &b;
    }
  if (!trak || movieScale == 0) return hlDecoder;
  const std::vector<TBox> inTrak = Boxes(trak->Body, trak->Size);
  const TBox* mdia = Child(inTrak, "mdia");
  const TBox* edts = Child(inTrak, "edts");
  if (!mdia || !edts) return hlDecoder;
  const std::vector<TBox> inMdia = Boxes(mdia->Body, mdia->Size);
  const TBox* hdlr = Child(inMdia, "hdlr");
  const TBox* mdhd = Child(inMdia, "mdhd");
  const TBox* minf = Child(inMdia, "minf");
  if (!hdlr || hdlr->Size < 12 || std::memcmp(hdlr->Body + 8, "soun", 4) != 0 || !mdhd || mdhd->Size < 24 || !minf)
    return hlDecoder;
  const bool wideMdhd = mdhd->Body[0] == 1;
  if (wideMdhd && mdhd->Size < 32) return hlDecoder;
  const uint32_t trackScale = wideMdhd ? Be32(mdhd->Body + 20) : Be32(mdhd->Body + 12);
  const std::vector<TBox> inMinf = Boxes(minf->Body, minf->Size);
  const TBox* stbl = Child(inMinf, "stbl");
  uint64_t mediaFrames = 0;
  if (!stbl || !Mp4Samples(*stbl, f.Size(), mediaFrames)) return hlDecoder;
  const std::vector<TBox> inEdts = Boxes(edts->Body, edts->Size);
  const TBox* elst = Child(inEdts, "elst");
  if (!elst || elst->Size < 8 || Be32(elst->Body + 4) != 1) return hlDecoder;
  const bool wide = elst->Body[0] == 1;
  if (elst->Size < (wide ? 28u : 20u)) return hlDecoder;
  const uint8_t* e = elst->Body + 8;
  const uint64_t edit = wide ? uint64_t(Be32(e)) << 32 | Be32(e + 4) : Be32(e);
  const int64_t mediaTime = wide ? int64_t(uint64_t(Be32(e + 8)) << 32 | Be32(e + 12)) : int32_t(Be32(e + 4));
  const uint32_t editRate = Be32(e + (wide ? 16 : 8));
  if (trackScale == 0 || mediaTime < 0 || editRate != 0x10000u || edit == 0) return hlDecoder;
  // Rounded to the nearest, as the demuxer scales the edit.
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(edit) * trackScale + movieScale / 2) / movieScale;
  // The stretch lies within the samples the table has (mediaFrames is at
  // most 2^53), but for the edit's rounding to the movie's coarser ticks.
  const uint64_t tick = (uint64_t(trackScale) + movieScale - 1) / movieScale;
  if (scaled == 0 || uint64_t(mediaTime) > mediaFrames || scaled > mediaFrames - uint64_t(mediaTime) + tick)
    return hlDecoder;
  frames = int64_t(scaled);
  rate = int(std::min<uint32_t>(trackScale, INT32_MAX));
  return hlExact;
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
  // A tag states its own size; larger ones are not worth reading for a length.
  constexpr int64_t kMaxApeTag = 16 << 20;
  int64_t end = size;
  uint8_t b[32] = {};
  if (end - first >= 128 && read(end - 128, b, 3) == 3 && std::memcmp(b, "TAG", 3) == 0) end -= 128;
  if (end - first >= 32 && read(end - 32, b, 32) == 32 && std::memcmp(b, "APETAGEX", 8) == 0) {
    // The parser drops a last piece that starts with the APE preamble, so
    // a tag without its header would be counted as a frame.
    const int64_t tagBytes = Le32(b + 12);
    if ((Le32(b + 20) & 0x80000000u) == 0 || tagBytes < 32 || tagBytes > kMaxApeTag || end - first < tagBytes + 32)
      return -1;
    end -= tagBytes + 32;
  }
  // The tags are read in pieces that overlap by a byte, so no pair of
  // bytes is missed.
  constexpr int64_t kPiece = 1 << 16;
  std::vector<uint8_t> piece(size_t(std::min(size - end, kPiece + 1)));
  for (int64_t pos = end; pos + 1 < size; pos += kPiece) {
    const int64_t n = std::min(size - pos, kPiece + 1);
    if (read(pos, piece.data(), n) != n) return -1;
    for (int64_t i = 0; i + 1 < n; ++i)
      if (piece[size_t(i)] == 0xff && (piece[size_t(i) + 1] & 0xe0) == 0xe0) return -1;
  }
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

TSoundHeaderLength SoundHeaderLength(const QString& fileName, int64_t& frames, int& rate) {
  int64_t gotFrames = 0;
  int gotRate = 0;
  const TSoundHeaderLength verdict = [&] {
    const TRawFile f(fileName);
    if (!f.Open() || f.Size() < 4) return hlDecoder;
    uint8_t b[4];
    if (!f.Exactly(0, b, 4)) return hlDecoder;
    if (std::memcmp(b, "RIFF", 4) == 0) return WavLength(f, gotFrames, gotRate);
    if (std::memcmp(b, "OggS", 4) == 0) return OggLength(f, gotFrames, gotRate);
    uint8_t type[4];
    if (f.Exactly(4, type, 4) && std::memcmp(type, "ftyp", 4) == 0) return Mp4Length(f, gotFrames, gotRate);
    const int64_t first = LeadingId3Bytes(f);
    if (!f.Exactly(first, b, 4)) return hlDecoder;
    if (std::memcmp(b, "fLaC", 4) == 0) return FlacLength(f, first, gotFrames, gotRate);
    return Mp3Length(f, first, gotFrames, gotRate);
  }();
  const bool exact = verdict == hlExact && gotFrames > 0 && gotRate > 0;
  frames = exact ? gotFrames : 0;
  rate = exact ? gotRate : 0;
  return exact || verdict != hlExact ? verdict : hlDecoder;
}
