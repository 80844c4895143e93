/*
 * Builds deliberately inconsistent sound files for tests and measures how much audio a decoder
 * delivers from a file. MakeFiles renders a tone sequence to WAV and has ffmpeg encode it as MP3,
 * Vorbis, FLAC and AAC. It then cuts, joins or restamps those bytes, or assembles WAV files by
 * hand, using small helpers for ID3v2 tags, Ogg pages and their checksums, FLAC STREAMINFO and
 * RIFF chunks. AwkwardSoundFiles passes MakeFiles to SharedFixtureDir and lists each result with
 * whether it should open, building that list once per process. DecodedMs decodes a file to its end
 * and turns the sample count into milliseconds.
 */
#include "support/awkward_audio.h"

#include <QFile>
#include <QtEndian>
#include <stdexcept>

#include "platform/sound/sound_stream.h"
#include "support/sound_samples.h"
#include "support/wav_writer.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

/// The file without the ID3v2 tag in front of its frames.
QByteArray WithoutId3v2(const QByteArray& b) {
  // The tag header is 10 bytes, and bytes 6..9 hold the tag size as four 7-bit groups; the shifts
  // by 21, 14 and 7 rebuild that size. For example, 00 00 02 01 gives 2<<7|1 = 257, so the frames
  // start at offset 267. Input that does not begin with "ID3", or is shorter than 10 bytes, comes
  // back unchanged.
  if (!b.startsWith("ID3") || b.size() < 10) return b;
  const auto u = [&b](int i) { return qsizetype(uint8_t(b[i])); };
  return b.mid(10 + (u(6) << 21 | u(7) << 14 | u(8) << 7 | u(9)));
}

/// The Ogg pages of a file, whole.
std::vector<QByteArray> OggPages(const QByteArray& b) {
  std::vector<QByteArray> pages;
  // A page is a 27-byte header, then byte 26's count of lacing bytes, then a body that is their
  // sum: lacing 255, 255, 10 makes 27+3+520 = 550 bytes. Trailing bytes shorter than a header are
  // dropped, and a clipped last page comes back short.
  for (qsizetype pos = 0; pos + 27 <= b.size();) {
    if (b.mid(pos, 4) != "OggS") throw std::runtime_error("not an Ogg page");
    const int segments = uint8_t(b[pos + 26]);
    qsizetype size = 27 + segments;
    for (int i = 0; i < segments; ++i) size += uint8_t(b[pos + 27 + i]);
    pages.push_back(b.mid(pos, size));
    pos += size;
  }
  return pages;
}

/// The page with its checksum set for its bytes.
QByteArray WithOggCrc(QByteArray page) {
  // The checksum covers the whole page with its own field at offset 22 counted as zero, so that
  // field is cleared before summing.
  qToLittleEndian(uint32_t(0), page.data() + 22);
  uint32_t crc = 0;
  // MSB-first CRC-32 with polynomial 0x04c11db7, starting at 0 with no final inversion; each byte
  // is XORed into the top 8 bits and then shifted out.
  for (const char c : page) {
    crc ^= uint32_t(uint8_t(c)) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  qToLittleEndian(crc, page.data() + 22);
  return page;
}

QByteArray Le16(uint16_t v) {
  QByteArray b(2, '\0');
  qToLittleEndian(v, b.data());
  return b;
}
QByteArray Le32(uint32_t v) {
  QByteArray b(4, '\0');
  qToLittleEndian(v, b.data());
  return b;
}

// The length field excludes the pad byte that keeps chunks on even offsets; id must point at 4
// bytes.
QByteArray Chunk(const char* id, const QByteArray& body) {
  QByteArray b = QByteArray(id, 4) + Le32(uint32_t(body.size())) + body;
  if (body.size() & 1) b += '\0';
  return b;
}

// For stereo 16-bit at 44100, align is 4 and the byte rate is 176400; for 40-bit stereo, align is
// 10.
QByteArray Fmt(uint16_t tag, uint16_t chans, uint32_t rate, uint16_t bits) {
  const uint16_t align = uint16_t(chans * bits / 8);
  return Chunk("fmt ", Le16(tag) + Le16(chans) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits));
}

// The RIFF size counts "WAVE" plus the chunks, hence the 4.
QByteArray Riff(const QByteArray& chunks) { return "RIFF" + Le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

/// seconds of stereo 16-bit 44.1 kHz frames of a quiet sawtooth.
QByteArray Pcm16(double seconds) {
  // 4 bytes per frame, so 0.25 s gives 11025 frames in 44100 bytes. The ramp index counts samples
  // across both channels, so it repeats every 2000 samples (1000 frames).
  QByteArray b(qsizetype(seconds * 44100) * 4, '\0');
  for (qsizetype i = 0; i + 1 < b.size(); i += 2) qToLittleEndian(int16_t((i / 2) % 2000 - 1000), b.data() + i);
  return b;
}

void MakeFiles(const QString& dir) {
  const auto path = [&dir](const char* name) { return dir + '/' + QString::fromLatin1(name); };
  TTestAudio audio;
  // Long enough for Ogg pages to drop and links to start well before the end.
  audio.Tone(8.0, 440).Silence(1.0).Tone(6.0, 1234.5, 0.7).Clicks(5.0, 120);
  // Every encode reads this one file, so all derived files carry the same 20 s of audio.
  WriteWavFile(path("src.wav"), audio, wePcm16);
  const QString src = path("src.wav");
  ConvertWithFfmpeg(src, path("a.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"});
  ConvertWithFfmpeg(src, path("v.mp3"), {"-c:a", "libmp3lame", "-q:a", "4"});
  // Without the Xing/Info header, this copy can be appended to a.mp3 with nothing but plain frames
  // after its ID3v2 tag.
  ConvertWithFfmpeg(src, path("n.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
  ConvertWithFfmpeg(src, path("a.ogg"), {"-c:a", "libvorbis", "-q:a", "3"});
  ConvertWithFfmpeg(src, path("b.ogg"), {"-c:a", "libvorbis", "-q:a", "6"});
  ConvertWithFfmpeg(src, path("a.flac"), {});
  ConvertWithFfmpeg(src, path("a.m4a"), {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"});
  const QByteArray mp3 = ReadAll(path("a.mp3")), vbr = ReadAll(path("v.mp3")), plain = ReadAll(path("n.mp3"));
  const QByteArray ogg = ReadAll(path("a.ogg")), flac = ReadAll(path("a.flac")), m4a = ReadAll(path("a.m4a"));
  // Keeps the leading share of the bytes; 0.4 of 320000 bytes keeps 128000.
  const auto part = [](const QByteArray& b, double share) { return b.left(qsizetype(double(b.size()) * share)); };

  // A recording started in the middle of a stream: the header pages, then
  // its audio from the sixth page on.
  const std::vector<QByteArray> pages = OggPages(ogg);
  QByteArray cut;
  int headerPages = 0;
  // Pages whose granule position (bytes 6..13) is 0 are counted as header pages.
  for (const QByteArray& p : pages)
    if (qFromLittleEndian<int64_t>(p.constData() + 6) == 0) ++headerPages;
  // With 2 header pages, pages 2..6 are dropped and page 7 follows page 1.
  for (size_t i = 0; i < pages.size(); ++i)
    if (int(i) < headerPages || int(i) >= headerPages + 5) cut += pages[i];
  WriteAll(path("ogg_cut_from_stream.ogg"), cut);
  // A stream whose first audio page says it starts 400,000 samples in.
  QByteArray moved;
  for (QByteArray p : pages) {
    const int64_t granule = qFromLittleEndian<int64_t>(p.constData() + 6);
    // Only positive granules move, so pages at 0 or -1 keep theirs; every page is re-checksummed
    // because the CRC covers these bytes.
    if (granule > 0) qToLittleEndian(granule + 400000, p.data() + 6);
    moved += WithOggCrc(p);
  }
  WriteAll(path("ogg_granules_moved.ogg"), moved);
  // Links of one serial: the second starts well over 64 KiB before the end.
  WriteAll(path("ogg_chained_same_serial.ogg"), ogg + ogg + ogg);
  // Two separate encodes, each with its own header pages.
  WriteAll(path("ogg_chained.ogg"), ogg + ReadAll(path("b.ogg")));
  WriteAll(path("ogg_cut.ogg"), part(ogg, 0.6));

  WriteAll(path("mp3_joined.mp3"), mp3 + mp3);
  WriteAll(path("mp3_grown.mp3"), mp3 + WithoutId3v2(plain));
  WriteAll(path("mp3_cut.mp3"), part(mp3, 0.4));
  WriteAll(path("mp3_vbr_cut.mp3"), part(vbr, 0.7));

  // STREAMINFO's total is the low 36 bits from byte 8 + 13 on.
  const auto withTotal = [&flac](uint64_t total) {
    QByteArray b = flac;
    // The high nibble of byte 13 ends the bits-per-sample field and is kept. For example, a total
    // of 0x123456789 stores 1 in the low nibble and 0x23456789 in bytes 14..17.
    b[8 + 13] = char((uint8_t(b[8 + 13]) & 0xf0) | ((total >> 32) & 0x0f));
    qToBigEndian(uint32_t(total), b.data() + 8 + 14);
    return b;
  };
  const uint64_t total =
      uint64_t(uint8_t(flac[8 + 13]) & 0x0f) << 32 | qFromBigEndian<uint32_t>(flac.constData() + 8 + 14);
  // The frames themselves are untouched, so each header total disagrees with the audio actually
  // present.
  WriteAll(path("flac_double_total.flac"), withTotal(total * 2));
  WriteAll(path("flac_half_total.flac"), withTotal(total / 2));
  WriteAll(path("flac_total_one_short.flac"), withTotal(total - 1));
  WriteAll(path("flac_cut.flac"), part(flac, 0.6));

  // The decoder takes the first fmt chunk and the last data chunk.
  WriteAll(path("wav_two_fmt.wav"), Riff(Fmt(1, 2, 44100, 16) + Fmt(1, 1, 8000, 8) + Chunk("data", Pcm16(2.0))));
  WriteAll(path("wav_two_data.wav"),
           Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Pcm16(1.0)) + Chunk("data", Pcm16(0.25))));
  // Tag 1 is integer PCM and tag 3 is IEEE float. The zeroed body is one second of stereo frames:
  // for 40 bits, that is 441000 bytes, or 44100 frames of 10 bytes.
  for (const auto& [name, tag, bits] : {std::tuple{"wav_pcm40.wav", 1, 40}, std::tuple{"wav_pcm48.wav", 1, 48},
                                        std::tuple{"wav_pcm56.wav", 1, 56}, std::tuple{"wav_float16.wav", 3, 16},
                                        std::tuple{"wav_float24.wav", 3, 24}})
    WriteAll(path(name),
             Riff(Fmt(uint16_t(tag), 2, 44100, uint16_t(bits)) + Chunk("data", QByteArray(44100 * bits / 4, '\0'))));

  WriteAll(path("m4a_cut.m4a"), part(m4a, 0.5));
}

}  // namespace

const std::vector<TAwkwardFile>& AwkwardSoundFiles() {
  // The static is filled on first call only. The names must match what MakeFiles writes: the
  // sixteen in the first list have Opens true, the five in the second false.
  static const std::vector<TAwkwardFile> files = [] {
    const QString dir = SharedFixtureDir(QStringLiteral("awkward_audio"), QStringLiteral("3"), MakeFiles);
    std::vector<TAwkwardFile> out;
    for (const char* name :
         {"ogg_cut_from_stream.ogg", "ogg_granules_moved.ogg", "ogg_chained_same_serial.ogg", "ogg_chained.ogg",
          "ogg_cut.ogg", "mp3_joined.mp3", "mp3_grown.mp3", "mp3_cut.mp3", "mp3_vbr_cut.mp3", "flac_double_total.flac",
          "flac_half_total.flac", "flac_total_one_short.flac", "flac_cut.flac", "wav_two_fmt.wav", "wav_two_data.wav",
          "m4a_cut.m4a"})
      out.push_back({QString::fromLatin1(name), dir + '/' + QString::fromLatin1(name), true});
    for (const char* name : {"wav_pcm40.wav", "wav_pcm48.wav", "wav_pcm56.wav", "wav_float16.wav", "wav_float24.wav"})
      out.push_back({QString::fromLatin1(name), dir + '/' + QString::fromLatin1(name), false});
    return out;
  }();
  return files;
}

int64_t DecodedMs(const QString& path) {
  // Decoding to float samples. Creation failure, or info without channels or rate, gives -1, and
  // the stream is freed in every case once created. The count spans all channels, so dividing by
  // Chans gives frames before the ms conversion: 1764000 stereo samples at 44100 Hz is 882000
  // frames, or 20000 ms, truncated.
  const THSound h = SoundStreamCreateFile(path, 0, 0, kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat);
  if (h == 0) return -1;
  TSoundChannelInfo info;
  const bool known = SoundChannelGetInfo(h, info) && info.Chans > 0 && info.Freq > 0;
  const int64_t samples = int64_t(ReadAllSamples(h).size());
  (void)SoundStreamFree(h);
  return known ? samples / info.Chans * 1000 / info.Freq : -1;
}
