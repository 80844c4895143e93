#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

/// Reads up to size bytes at pos into buffer; the bytes read.
using TSoundReadAt = std::function<int64_t(int64_t pos, void* buffer, int64_t size)>;

/// The size in bytes of the MPEG layer III frame whose header is h, 0 for
/// anything else (free format included, which has no size in its header).
[[nodiscard]] int MpegLayer3FrameBytes(uint32_t h) noexcept;

/// Where an MPEG file of size bytes whose frames start at first stops
/// holding frames: before an ID3v1 tag and an APEv2 tag with a header in
/// front of it. -1 where anything else follows the audio, or a tag holds
/// bytes the demuxer's parser could take for a frame header (it would
/// count them): only reading every packet tells that file.
[[nodiscard]] int64_t MpegAudioEnd(const TSoundReadAt& read, int64_t size, int64_t first);

/// Walks an MPEG layer III stream frame by frame from its headers alone,
/// from the frame at first to end: the frames' starts, or false where the
/// chain is not a plain one (a header of another stream, bytes between
/// frames, a last frame cut or running into a tag). The demuxer's parser
/// finds exactly these frames in such a chain, and reading every packet to
/// count them costs many times more.
[[nodiscard]] bool WalkMpegLayer3(const TSoundReadAt& read, int64_t first, int64_t end, std::vector<int64_t>& starts);

/// What the headers of a file tell of the length its decode stream has.
enum TSoundHeaderLength : int {
  hlExact = 0,    // frames and rate are what a decode stream of the file delivers
  hlDecoder = 1,  // the headers tell nothing exact: the decoder's own figure stands
  hlCount = 2,    // the file is not what its headers say (cut, joined, chained, a wrong total):
                  // every figure in it is wrong, only counting the decoded audio tells
};

/// The frames a local file decodes to and its sample rate, from its
/// headers alone, where they state exactly what a decode stream of the
/// file delivers (SoundChannelGetLength of SoundStreamCreateFileExact) and
/// the file agrees with them: an MP3 with an Info or Xing frame whose byte
/// count is the file's and its encoder's delay and padding, or a plain
/// chain of frames without one; a FLAC's total samples where its last
/// frame is whole and ends there; a PCM WAV's data chunk (the decoder's
/// choice of chunks) that ends within the file; one Ogg Vorbis link's last
/// granule less where its first audio page starts; the one edit of an
/// MP4's one sound track whose samples are in the file. frames and rate
/// are set for hlExact only. A few reads (an Ogg's page headers), memory
/// bounded whatever the file states. Any thread.
[[nodiscard]] TSoundHeaderLength SoundHeaderLength(const QString& fileName, int64_t& frames, int& rate);
