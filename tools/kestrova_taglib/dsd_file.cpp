/*
 * Parses DSF and DSDIFF files into TProperties and into the ID3v2 tag their layout points to, and
 * writes a changed tag back. An open file left without a tag gets an empty one, so save and
 * properties can use FTag. For DSF, a save overwrites from the old tag to the end and fixes the
 * header. For DSDIFF, it cuts out the old ID3 chunk, appends a new one and fixes the FRM8 size.
 */
#include "dsd_file.h"

#include <algorithm>
#include <cstdint>

using namespace TagLib;

namespace {

uint64_t Le64(const ByteVector& v, unsigned at) { return v.toLongLong(at, false); }
uint32_t Le32(const ByteVector& v, unsigned at) { return v.toUInt(at, false); }
uint64_t Be64(const ByteVector& v, unsigned at) { return v.toLongLong(at, true); }

constexpr int kMaxChunks = 4096;  // chunk walks over hostile files end here

int LengthMs(uint64_t samples, uint32_t rate) {
  if (rate == 0) return 0;
  // Dividing first keeps samples*1000 from overflowing. For example, 169,344,000 samples at
  // 2,822,400 Hz give 60*1000 + 0 = 60000 ms. Results are capped at INT_MAX.
  const uint64_t ms = samples / rate * 1000 + samples % rate * 1000 / rate;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
}

}  // namespace

TDsdFile::TDsdFile(IOStream* stream, EFormat format) : File(stream), FFormat(format) {
  if (!isOpen()) return;
  if (FFormat == EFormat::Dsf)
    ReadDsf();
  else
    ReadDff();
  if (!FTag) FTag = std::make_unique<ID3v2::Tag>();
}

TDsdFile::~TDsdFile() = default;

void TDsdFile::ReadDsf() {
  seek(0);
  // The header is a 28-byte "DSD " chunk followed by the 52-byte "fmt " chunk. Offset 20 holds the
  // tag pointer, and fmt offsets 24, 28 and 36 hold the channel count, sample rate and sample
  // count, all little-endian.
  const ByteVector head = readBlock(28 + 52);
  if (head.size() < 80 || !head.startsWith("DSD ") || head.mid(28, 4) != "fmt ") {
    setValid(false);
    return;
  }
  const uint64_t meta = Le64(head, 20);
  FProps.Channels = int(Le32(head, 28 + 24));
  FProps.SampleRate = int(Le32(head, 28 + 28));
  const uint64_t samples = Le64(head, 28 + 36);
  FProps.LengthMs = LengthMs(samples, uint32_t(FProps.SampleRate));
  // One bit per sample and channel, so 2,822,400 Hz stereo gives 5644 kbps.
  FProps.BitrateKbps = int(uint64_t(FProps.SampleRate) * uint32_t(FProps.Channels) / 1000);
  const long size = length();
  // The tag is read only when its pointer leaves room for a 10-byte ID3v2 header.
  if (meta != 0 && meta + 10 <= uint64_t(size)) {
    FTagOffset = long(meta);
    FTag = std::make_unique<ID3v2::Tag>(this, FTagOffset);
  }
}

void TDsdFile::ReadDff() {
  seek(0);
  const ByteVector head = readBlock(16);
  if (head.size() < 16 || !head.startsWith("FRM8") || head.mid(12, 4) != "DSD ") {
    setValid(false);
    return;
  }
  const long size = length();
  long pos = 16;
  uint64_t soundBytes = 0;
  // Each chunk is a 4-byte id, an 8-byte big-endian size and a body padded to even length. The
  // walk stops at kMaxChunks, at a short read or at a size past the end.
  for (int i = 0; i < kMaxChunks && pos + 12 <= size; ++i) {
    seek(pos);
    const ByteVector ck = readBlock(12);
    if (ck.size() < 12) break;
    const uint64_t ckSize = Be64(ck, 4);
    if (ckSize > uint64_t(size - pos - 12)) break;  // claims more than the file holds
    const long body = pos + 12;
    if (ck.startsWith("PROP")) {
      seek(body);
      const ByteVector prop = readBlock(unsigned(std::min<uint64_t>(ckSize, 4096)));
      for (unsigned at = 4; at + 12 <= prop.size();) {
        const uint64_t sub = Be64(prop, at + 4);
        if (sub > prop.size() - at - 12) break;
        if (prop.mid(at, 4) == "FS  " && sub >= 4) FProps.SampleRate = int(prop.toUInt(at + 12, true));
        if (prop.mid(at, 4) == "CHNL" && sub >= 2) FProps.Channels = prop.toUShort(at + 12, true);
        // Skips the header, the body and any odd pad byte, so a 5-byte sub-chunk moves at by 18.
        at += 12 + unsigned(sub) + unsigned(sub & 1);
      }
    } else if (ck.startsWith("DSD ")) {
      soundBytes = ckSize;
    } else if (ck.startsWith("ID3 ")) {
      FTagOffset = pos;
      FTagChunkBytes = long(12 + ckSize + (ckSize & 1));
      FTag = std::make_unique<ID3v2::Tag>(this, body);
    }
    pos = body + long(ckSize) + long(ckSize & 1);
  }
  if (FProps.Channels > 0) {
    // Each byte holds 8 one-bit samples, so 1,411,200 bytes in stereo give 5,644,800 samples per
    // channel, which is 2000 ms at 2,822,400 Hz.
    const uint64_t samples = soundBytes * 8 / uint32_t(FProps.Channels);
    FProps.LengthMs = LengthMs(samples, uint32_t(FProps.SampleRate));
  }
  FProps.BitrateKbps = int(uint64_t(FProps.SampleRate) * uint32_t(FProps.Channels) / 1000);
}

bool TDsdFile::save() {
  if (readOnly() || !isValid()) return false;
  const ByteVector bytes = FTag->isEmpty() ? ByteVector() : FTag->render();
  return FFormat == EFormat::Dsf ? SaveDsf(bytes) : SaveDff(bytes);
}

bool TDsdFile::SaveDsf(const ByteVector& tagBytes) {
  // Without an old tag the new one goes at the end. Either way, everything from at onward is
  // replaced by the tag.
  const long at = FTagOffset != 0 ? FTagOffset : length();
  seek(at);
  writeBlock(tagBytes);
  truncate(at + long(tagBytes.size()));
  FTagOffset = tagBytes.isEmpty() ? 0 : at;
  seek(12);
  // Header offsets 12 and 20 get the new file length and the tag pointer, each as 8 bytes
  // little-endian.
  writeBlock(ByteVector::fromLongLong(length(), false));
  writeBlock(ByteVector::fromLongLong(FTagOffset, false));
  return true;
}

bool TDsdFile::SaveDff(const ByteVector& tagBytes) {
  if (FTagOffset != 0) {
    removeBlock(FTagOffset, FTagChunkBytes);
    FTagOffset = 0;
    FTagChunkBytes = 0;
  }
  if (!tagBytes.isEmpty()) {
    ByteVector chunk("ID3 ");
    chunk.append(ByteVector::fromLongLong(tagBytes.size(), true));
    chunk.append(tagBytes);
    if (tagBytes.size() & 1) chunk.append('\0');
    FTagOffset = length();
    FTagChunkBytes = long(chunk.size());
    seek(0, End);
    writeBlock(chunk);
  }
  seek(4);
  // The FRM8 size at offset 4 counts everything after its own 12-byte header.
  writeBlock(ByteVector::fromLongLong(length() - 12, true));
  return true;
}
