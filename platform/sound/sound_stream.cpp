#include "platform/sound/sound_stream.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_headers.h"
#include "platform/sound/sound_localio.h"
#include "platform/sound/sound_mixer_impl.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_readahead.h"
#include "platform/sound/sound_sync.h"

namespace {

constexpr uint32_t kKnownFlags = kSoundSampleLoop | kSoundSampleFloat | kSoundStreamPrescan |
                                 kSoundStreamAutoFree | kSoundStreamDecode | kSoundAsyncFile |
                                 kSoundUnicode;
constexpr uint32_t kMaxFreq = 384000;        // Hz, the highest output rate we accept
constexpr double kDecoderPrerollSec = 0.2;   // decoded and dropped before a seek target,
                                             // so lossy decoders have settled (MP3 bit reservoir)
constexpr int64_t kResamplerMarginFrames = 256;  // source frames fed before the target,
                                                 // more than the resampler's filter reaches
constexpr double kForwardSkipSec = 1.0;      // closer targets ahead are reached by decoding on
constexpr int kMaxBadPacketsInRow = 64;      // undecodable packets skipped before giving up
constexpr int64_t kAheadSlackMs = 1000;      // decoded ahead beyond what a device renders ahead
constexpr int64_t kAheadChunkFrames = 8192;  // decoded per hold of the decoder lock
constexpr int64_t kOfflineChunkFrames = 32768;  // decoded ahead by a caller's own read
constexpr int64_t kSwitchLeadMs = 250;       // a rate switch's frame lies this far ahead of the
                                             // reader, more than its first decode takes

std::atomic<uint64_t> GLateReads{0};
std::atomic<uint64_t> GPrescanReuses{0};

/// Which file, as it is now: a pre-scan learnt of it holds while none of
/// these changed.
struct TFileStamp {
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t Size = -1;
  int64_t MTimeNs = 0;
  bool operator==(const TFileStamp&) const = default;
};

std::optional<TFileStamp> StampOf(const QString& fileName) {
  struct stat st {};
  if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return TFileStamp{st.st_dev, st.st_ino, int64_t(st.st_size),
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

/// Where the frames of an MP3 counted from its headers start, timed as the
/// demuxer times them: frame k starts at Starts[k] at Ts + k x Duration.
struct TMpegFrameTable {
  int64_t Ts = 0;
  int64_t Duration = 0;
  std::vector<int64_t> Starts;
};

/// What a pre-scan of one file found: its end and the demuxer's seek index.
/// An editor previews the same file again and again; each pre-scan reads
/// every packet of it (a second and more for an hour of MP3), or all the
/// frame headers of a plain MP3.
struct TPrescanRecord {
  TFileStamp Stamp;
  int Stream = -1;
  bool Reliable = true;
  int64_t EndSrc = -1;    // source frames, when reliable
  int64_t Counted = -1;   // output frames decoded, when not
  int CountedRate = 0;    // Hz of Counted
  std::vector<AVIndexEntry> Index;
  std::shared_ptr<const TMpegFrameTable> Frames;  // instead of Index, for a counted MP3
};

/// The last few files pre-scanned, newest first. Any thread.
///
/// FLock guards FRecords and FScanning; FScanned is signalled whenever a
/// scan ends.
class TPrescanCache {
public:
  static constexpr size_t kFiles = 8;
  /// While one exists, no other thread pre-scans that stream of that file:
  /// it waits and then finds what this one found (Clipsmith's four readers
  /// open one file at once).
  class TClaim {
  public:
    TClaim(TPrescanCache& cache, const TFileStamp& stamp, int stream) : FCache(cache), FStamp(stamp), FStream(stream) {
      std::unique_lock lock(FCache.FLock);
      FCache.FScanned.wait(lock, [this] { return !FCache.Scanning(FStamp, FStream); });
      FCache.FScanning.emplace_back(FStamp, FStream);
    }
    TClaim(const TClaim&) = delete;
    TClaim& operator=(const TClaim&) = delete;
    ~TClaim() {
      {
        std::lock_guard lock(FCache.FLock);
        std::erase(FCache.FScanning, std::pair(FStamp, FStream));
      }
      FCache.FScanned.notify_all();
    }

  private:
    TPrescanCache& FCache;
    const TFileStamp FStamp;
    const int FStream;
  };
  std::optional<TPrescanRecord> Find(const TFileStamp& stamp, int stream) {
    std::lock_guard lock(FLock);
    for (auto it = FRecords.begin(); it != FRecords.end(); ++it)
      if (it->Stamp == stamp && it->Stream == stream) {
        std::rotate(FRecords.begin(), it, it + 1);
        return FRecords.front();
      }
    return std::nullopt;
  }
  void Put(TPrescanRecord record) {
    std::lock_guard lock(FLock);
    std::erase_if(FRecords, [&](const TPrescanRecord& r) { return r.Stamp == record.Stamp && r.Stream == record.Stream; });
    FRecords.insert(FRecords.begin(), std::move(record));
    if (FRecords.size() > kFiles) FRecords.pop_back();
  }

private:
  bool Scanning(const TFileStamp& stamp, int stream) const {
    return std::find(FScanning.begin(), FScanning.end(), std::pair(stamp, stream)) != FScanning.end();
  }

  std::mutex FLock;
  std::condition_variable FScanned;
  std::vector<TPrescanRecord> FRecords;
  std::vector<std::pair<TFileStamp, int>> FScanning;
};

TPrescanCache& PrescanCache() {
  static TPrescanCache cache;
  return cache;
}

void LogLateDecoder(THSound, THSound channel, uint32_t, void*) {
  TSoundChannelInfo info;
  const QString name = SoundChannelGetInfo(channel, info) ? info.FileName : QStringLiteral("#%1").arg(channel);
  SoundLog(QStringLiteral("Sound: decoding \"%1\" fell behind playback; silence was played.").arg(name));
}

TSoundChannelType ChannelTypeOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP1: return ctStreamMP1;
    case AV_CODEC_ID_MP2: return ctStreamMP2;
    case AV_CODEC_ID_MP3: return ctStreamMP3;
    case AV_CODEC_ID_VORBIS: return ctStreamOGG;
    case AV_CODEC_ID_FLAC: return ctStreamFLAC;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC: return ctStreamAAC;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAPRO:
    case AV_CODEC_ID_WMALOSSLESS:
    case AV_CODEC_ID_WMAVOICE: return ctStreamWMA;
    case AV_CODEC_ID_OPUS: return ctStreamOpus;
    default: break;
  }
  if (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) return ctStreamWAV;  // PCM family
  return ctStreamOther;
}

/// The frames an MP3's container duration holds past its decoded end: the
/// encoder padding its Info (or Xing) frame tells, beyond the decoder delay
/// the demuxer counts already. The demuxer trims that padding when it reads
/// the last packet but leaves it in the duration, so without a pre-scan the
/// length would end up to a frame late. 0 when there is no such frame, or
/// when durationTs is not the one its frame count gives.
int64_t MpegTagPaddingFrames(const ISoundMediaInput& input, int64_t durationTs, AVRational timeBase,
                             int sampleRate) {
  constexpr int64_t kDecoderDelay = 529;  // what the demuxer adds to both ends
  uint8_t b[256] = {};
  // The demuxer reads the Info frame right after the ID3v2 tags.
  const int64_t pos = input.LeadingId3Bytes();
  if (input.ReadAt(pos, b, sizeof b) != int64_t(sizeof b)) return 0;
  const uint32_t h = AV_RB32(b);
  const uint32_t version = (h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  if ((h & 0xffe00000u) != 0xffe00000u || version == 1 || ((h >> 17) & 3) != 1 || ((h >> 12) & 15) == 15 ||
      ((h >> 10) & 3) == 3)
    return 0;
  const bool lsf = version != 3;
  const bool mono = ((h >> 6) & 3) == 3;
  size_t p = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));  // past the side information
  if (std::memcmp(b + p, "Xing", 4) != 0 && std::memcmp(b + p, "Info", 4) != 0) return 0;
  const uint32_t flags = AV_RB32(b + p + 4);
  p += 8;
  int64_t frames = 0;
  if (flags & 1) {
    frames = AV_RB32(b + p);
    p += 4;
  }
  if (flags & 2) p += 4;    // byte count
  if (flags & 4) p += 100;  // table of contents
  if (flags & 8) p += 4;    // quality
  const uint8_t* encoder = b + p;
  if (std::memcmp(encoder, "LAME", 4) != 0 && std::memcmp(encoder, "Lavf", 4) != 0 &&
      std::memcmp(encoder, "Lavc", 4) != 0)
    return 0;
  p += 21;  // encoder, revision, low-pass, peak, two gains, flags, bitrate
  const int64_t endPad = AV_RB24(b + p) & 0xfff;
  const int64_t frameSamples = lsf ? 576 : 1152;
  if (frames <= 0 || sampleRate <= 0 ||
      av_rescale_q(frames, AVRational{static_cast<int>(frameSamples), sampleRate}, timeBase) != durationTs)
    return 0;
  return std::max<int64_t>(0, endPad - kDecoderDelay);
}

/// The frames a RIFF WAV's data chunk says it holds, also where the file
/// ends before the chunk does (FFmpeg then estimates the length from the
/// file's size, which hides the cut); -1 when the header tells none. The
/// chunks are the demuxer's: the first fmt chunk, the last data chunk.
int64_t WavStatedFrames(const ISoundMediaInput& input) {
  constexpr int kMaxChunks = 64;  // a header is a few chunks; a corrupt one must not walk the file
  uint8_t b[16] = {};
  if (input.ReadAt(0, b, 12) != 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return -1;
  int64_t pos = 12;
  int blockAlign = 0;
  int64_t frames = -1;
  for (int i = 0; i < kMaxChunks && input.ReadAt(pos, b, 8) == 8; ++i) {
    const uint32_t size = AV_RL32(b + 4);
    if (std::memcmp(b, "fmt ", 4) == 0 && blockAlign == 0) {
      uint8_t f[16] = {};
      if (size < 16 || input.ReadAt(pos + 8, f, 16) != 16) return -1;
      blockAlign = AV_RL16(f + 12);
      if (blockAlign <= 0) return -1;
    } else if (std::memcmp(b, "data", 4) == 0) {
      // 0 and all ones are what writers that cannot seek back leave.
      if (blockAlign <= 0 || size == 0 || size == 0xffffffffu) return -1;
      frames = size / blockAlign;
    }
    pos += 8 + int64_t(size) + (size & 1);
  }
  return frames;
}

/// Interleaved floats the converter writes into: grows without clearing
/// what it adds (every frame is written before it is read), which a
/// vector's resize would do on every decoded frame.
class TSampleBuffer {
public:
  size_t size() const noexcept { return FSize; }
  float* data() noexcept { return FData.get(); }
  const float* data() const noexcept { return FData.get(); }
  void clear() noexcept { FSize = 0; }
  void resize(size_t n) {
    if (n > FCapacity) {
      const size_t cap = std::max(n, FCapacity * 2);
      std::unique_ptr<float[]> grown(new float[cap]);
      if (FSize) std::memcpy(grown.get(), FData.get(), FSize * sizeof(float));
      FData = std::move(grown);
      FCapacity = cap;
    }
    FSize = n;
  }
  void EraseFront(size_t n) noexcept {
    if (n < FSize) std::memmove(FData.get(), FData.get() + n, (FSize - n) * sizeof(float));
    FSize -= std::min(n, FSize);
  }
  void Append(const float* src, size_t n) {
    const size_t at = FSize;
    resize(FSize + n);
    std::memcpy(FData.get() + at, src, n * sizeof(float));
  }

private:
  std::unique_ptr<float[]> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

/// One decode stream: demuxer, decoder and converter over one file.
/// Inside, positions are frames of the converter's output (FOutRate); the
/// source timeline is the audio stream's, in source frames, with 0 at the
/// stream's start time.
///
/// Read by a mixer, a split or a tempo stream, the stream decodes ahead into
/// a ring (TReadAheadRing): the read-ahead thread keeps it filled while a
/// device plays it, so the rendering thread only copies; a caller's own
/// read fills it on the spot. Read by a mixer, it delivers at the mixer's
/// rate (one converter pass from the decoder's frames), while positions,
/// length and syncs keep the stream's own rate.
///
/// A chain works on the stream's own frames, so the first entry on a mixer
/// source of another rate (and the removal of the last) changes the rate
/// the decoder delivers at. While a device plays it, the rate switches at
/// a frame P a little ahead of the reader and on both rates' grids: the
/// reader finishes the old ring up to P and goes on with one the decoder
/// fills at the new rate from P, decoded outside Lock; the new entry joins
/// the chain at P.
///
/// Locks: the channel's Lock guards the reading side (the ring's consumer,
/// the positions, the reader's rate); FDecLock guards the decoder, its
/// converter and the ring's producer side. Lock before FDecLock (or a mere
/// try of Lock under FDecLock); the read-ahead thread takes FDecLock alone
/// and a device's rendering thread never takes it.
class TDecodeStream final : public TSoundChannel, public IReadAheadSource {
public:
  TDecodeStream() : TSoundChannel(0, 0, 0) {}
  ~TDecodeStream() override;

  TSoundObjectKind Kind() const noexcept override { return okDecodeStream; }

  int32_t Open(const QString& fileName, int64_t offset, int64_t length, uint32_t flags, uint32_t freq);
  /// Open over an input whose header has been read, named name.
  int32_t OpenOver(std::unique_ptr<ISoundMediaInput> input, const QString& name, uint32_t flags, uint32_t freq) {
    if ((flags & kSoundSampleFloat) == 0) return seFormat;
    if ((flags & kSoundStreamDecode) == 0 || (flags & ~kKnownFlags) != 0) return seParam;
    if (freq > kMaxFreq) return seFreq;
    FFileName = name;
    FFlags = flags;
    const int32_t rc = OpenInput(std::move(input), flags, freq);
    if (rc == seOK) {
      Freq = static_cast<uint32_t>(FNomRate);
      Chans = static_cast<uint32_t>(FChans);
      Flags = flags;
    }
    return rc;
  }
  /// The rest of Open, over an input whose header has been read (flags checked).
  int32_t OpenInput(std::unique_ptr<ISoundMediaInput> input, uint32_t flags, uint32_t freq);

  int64_t LengthFrames() const noexcept override { return FLengthNom; }
  int64_t StatedLengthFrames() const noexcept override { return FStatedNom; }
  int FrameBytes() const noexcept { return FChans * static_cast<int>(sizeof(float)); }
  bool Active() const noexcept { return !FEnded || FOutPos < FOut.size(); }
  int32_t SetPositionFrames(int64_t target) override;
  int32_t PrepareSeek(int64_t target, bool& handled) override;
  void FinishSeek() override;
  /// Frames written, or -1 with the failure code in err. A looping stream
  /// starts again at its end when loop is set.
  int64_t Read(uint8_t* dst, int64_t frames, int32_t& err, bool loop = true);
  void FillInfo(TSoundChannelInfo& info) const override;
  QStringList Tags() const override;

  // The channel's side; every call runs under the channel's Lock.
  int64_t ReadSource(float* out, int64_t frames) override;
  bool Ended() const override;
  int32_t FailCode() const override;
  int64_t PositionAfterRead(int64_t, int64_t) override { return NominalOf(ReadPosition()); }
  int64_t PositionAfterSeek(int64_t) override { return NominalOf(ReadPosition()); }
  uint32_t DeliveryRate() const override {
    // The next read's: at the switch, the new rate.
    const int rate = FOldRing && FOldRing->Taken() >= FSwitchAt ? FSwitchRate : FReadRate;
    // attFreq is in the stream's own Hz; the converter may deliver at a mixer's.
    if (PlayFreq <= 0) return static_cast<uint32_t>(rate);
    return static_cast<uint32_t>(std::lround(static_cast<double>(PlayFreq) * rate / FNomRate));
  }
  int64_t DeliveredPosition(int64_t) const override { return ReadPosition(); }
  int64_t ToDelivered(int64_t frames) const override {
    return FReadRate == FNomRate ? frames : av_rescale_rnd(frames, FReadRate, FNomRate, AV_ROUND_UP);
  }
  void PrepareForReader(uint32_t readerRate) override;
  void ReaderSettingsChanged() override;
  void ChainChanged() override;
  void FinishChainChange() override;
  void BeforeRead() override;
  bool ChainAddWaits() override;

  // The read-ahead thread's side.
  void TopUp() override;

private:
  enum TSeekMode { smNone, smByPts, smByCount };

  /// The delivered frame the reader is at: the ring's consumer once there is one.
  int64_t ReadPosition() const noexcept { return FRing ? FConsPos : FPosFrames.load(); }
  /// A frame at the reader's rate as a nominal one.
  int64_t NominalOf(int64_t delivered) const noexcept {
    return FReadRate == FNomRate ? delivered : av_rescale_rnd(delivered, FNomRate, FReadRate, AV_ROUND_DOWN);
  }
  /// The first frame at the decoder's rate at or after a nominal one.
  int64_t DecoderFrame(int64_t nominal) const noexcept {
    return FOutRate == FNomRate ? nominal : av_rescale_rnd(nominal, FOutRate, FNomRate, AV_ROUND_UP);
  }
  /// A frame at the decoder's rate, no further than the stream's end.
  int64_t WithinLength(int64_t frame) const noexcept {
    return FLengthFrames >= 0 ? std::min(frame, FLengthFrames) : frame;
  }
  /// The rate a reader wants the frames at now.
  int WantedRate() const;
  /// The ring the reader takes from: the old one until a switch.
  TReadAheadRing& Consumer() const noexcept { return FOldRing ? *FOldRing : *FRing; }
  /// A rate switch can be made while the reader goes on. Under Lock.
  bool CanSwitch() const;
  /// Sets the decoder to deliver at rate; decoding restarts at the next seek. Under FDecLock.
  void SetDecoderRate(int rate);
  /// Picks the switch frame and hands the decoder to ring at the new rate
  /// (it restarts there at its next fill); false when the old ring holds
  /// no frame to switch at. Under Lock and FDecLock.
  bool ArmSwitch(std::unique_ptr<TReadAheadRing>& ring);
  /// The reader has reached the switch frame: on at the new rate. Under Lock.
  void TakeSwitch();
  /// Drops a switch not yet taken, and one only wanted. Under Lock and FDecLock.
  void EndSwitch();
  /// Seeks to where a switch starts decoding, when one is due. Under FDecLock.
  void ApplyRestart();
  /// Switches to the wanted rate when needed, seeks to the nominal frame
  /// and fills the ring anew. Under Lock and FDecLock.
  int32_t RestartAt(int64_t nominal);
  int32_t SeekTo(int64_t target);
  /// Decodes up to frames into q (the ring, or one a seek fills); returns
  /// the frames added. Under FDecLock.
  int64_t FillRing(TReadAheadRing& q, int64_t frames);
  int64_t FillRing(int64_t frames) { return FillRing(*FRing, frames); }
  /// A seek's ring takes the ring's place, which goes to old. Under Lock and FDecLock.
  void AdoptPending(std::unique_ptr<TReadAheadRing>& old);
  /// With the ring empty: decodes up to frames into out as the ring's
  /// producer would, the reader following. Under Lock and FDecLock.
  int64_t ReadDirect(float* out, int64_t frames);
  /// Copies up to frames from the ring and moves the reader on. Under Lock.
  int64_t CopyFromRing(float* out, int64_t frames);

  int32_t OpenDecoder();
  int32_t Prescan();
  /// A pre-scan of a plain MPEG layer III file from its frame headers: its
  /// end and a seek index, as reading every packet would find them. seOK;
  /// seNotAvail (the demuxer back at the start) where only reading every
  /// packet tells; seFileFormat when the demuxer cannot go back.
  int32_t CountMpegFrames();
  /// Takes a pre-scan of the file from the cache; false when it has none.
  bool ReusePrescan(const TFileStamp& stamp);
  void RememberPrescan(const std::optional<TFileStamp>& before);
  bool RewindDemuxer();
  /// Opens the file again with a fresh demuxer and decoder, at its start:
  /// a seek back in a chained Ogg stream keeps the last link's codec setup,
  /// and decoding from there gives the first link only. False, with
  /// nothing changed, for another input or a file that no longer opens as
  /// it did.
  bool ReopenInput();
  /// Gives the demuxer's index the counted frame at or before ts, so that
  /// a seek there lands on it.
  void AddFrameAtOrBefore(int64_t ts);
  bool DecodeMore();
  bool TakeFrame(AVFrame* frame);
  bool Convert(AVFrame* frame, int skipFrames);
  /// Where Convert writes frames output frames: the reader's buffer when
  /// nothing is pending and they fit (direct set), FOut otherwise.
  float* OutputFor(int64_t frames, bool& direct, size_t& have);
  /// Frames the reader's buffer can still take: none while FOut holds
  /// frames not yet delivered, which must come first.
  int64_t DirectRoom() const noexcept { return FDirect && FOut.size() == FOutPos ? FDirectRoom - FDirectGot : 0; }
  /// After a Convert into where: frames written, direct or not.
  void Produced(bool direct, size_t have, int64_t frames);
  bool DrainResampler();
  bool EnsureConverter(const AVFrame* frame);
  void ResetDecoding();
  void RestartByCount();
  void ApplyDrop();
  int64_t PendingFrames() const noexcept {
    return static_cast<int64_t>((FOut.size() - FOutPos) / static_cast<size_t>(FChans));
  }
  void Fail(int32_t code);
  int64_t PacketEnd(const AVPacket* pkt) const;
  int64_t ToSourceFrames(int64_t ts) const;

  // Set by Open, then constant.
  std::unique_ptr<ISoundMediaInput> FInput;
  QString FFileName;
  bool FWholeLocalFile = false;  // FInput is all of the local file FFileName: ReopenInput may open it again
  uint32_t FFlags = 0;
  AVStream* FStream = nullptr;
  int FStreamIndex = -1;
  AVRational FTimeBase{1, 1};
  int64_t FStartTs = 0;         // stream time base, where output frame 0 lies
  int FSrcRate = 0;             // Hz of the decoder
  int FNomRate = 0;             // Hz of the stream's positions, length and syncs (Freq)
  int FOutRate = 0;             // Hz the converter delivers: FNomRate, or a mixer's rate
  int FReadRate = 0;            // Hz of the frames the reader takes: FOutRate but during a switch
  int FChans = 0;               // output channels
  AVChannelLayout FOutLayout{};
  int64_t FAlignSrc = 1;        // source frames per FAlignOut output frames: seek
  int64_t FAlignOut = 1;        // starts on such a boundary keep the resampler's phase
  TSoundChannelType FType = ctUnknown;
  uint32_t FOrigRes = 0;

  // Decoding state, guarded by Lock like everything else.
  AVCodecContext* FCodec = nullptr;
  SwrContext* FSwr = nullptr;
  int FSwrInFormat = -1;        // what FSwr was set up for
  int FSwrInRate = 0;
  int FSwrInChans = 0;
  bool FSwrFed = false;         // FSwr may hold samples to drain
  AVPacket* FPacket = nullptr;
  AVFrame* FFrame = nullptr;
  std::vector<const uint8_t*> FPlanes;  // plane pointers of a frame with many channels
  TSampleBuffer FOut;           // converted frames not yet delivered (interleaved)
  float* FDirect = nullptr;     // a reader's buffer a frame may be converted straight into,
  int64_t FDirectRoom = 0;      // with room for this many frames, while FOut is empty;
  int64_t FDirectGot = 0;       // frames written there (0 outside a read)
  size_t FOutPos = 0;           // floats of FOut already delivered
  int64_t FLengthFrames = -1;   // output frames at FOutRate; -1 unknown
  int64_t FLengthNom = -1;      // the same at FNomRate
  int64_t FStatedNom = -1;      // frames at FNomRate the file states; -1 for an estimate
  int64_t FEndSrc = -1;         // source frames; the largest packet end read so far
                                // (the whole file's after a pre-scan)
  bool FEndReliable = true;     // every packet told its end: frames past FEndSrc are padding
  bool FEndFinal = false;       // FEndSrc is the whole file's (after a pre-scan); packet
                                // timing read after a seek is not always as good
  // Output frame of the next delivered frame. The decoder moves it under
  // FDecLock while a reader may ask where it is under Lock alone: atomic.
  std::atomic<int64_t> FPosFrames{0};
  int64_t FNextSrc = 0;         // source frame of the next decoded sample (while counting)
  bool FSrcKnown = false;       // FNextSrc is valid; until then the next frame's
                                // timestamp places it
  bool FDemuxEnded = false;
  bool FEnded = false;          // no more output will come
  int32_t FFailCode = seOK;     // the failure that ended the stream
  int FBadPackets = 0;          // undecodable packets in a row
  TSeekMode FSeekMode = smNone;
  int64_t FFeedSrc = 0;         // seek: first source frame fed to the converter
  int64_t FDropOut = 0;         // output frames still to drop after a seek

  // Reading ahead (see the class comment for the locks).
  mutable std::mutex FDecLock;
  std::unique_ptr<TReadAheadRing> FRing;  // made by the first reader
  // A seek's ring, filled from the decoder's new position while the reader
  // goes on with FRing; the decoder works for it until it is adopted.
  std::unique_ptr<TReadAheadRing> FPending;
  int64_t FPendingPos = 0;      // delivered frame of its first frame
  std::unique_ptr<TReadAheadRing> FRetired;  // the ring a seek replaced, freed by the next one
  int64_t FConsPos = 0;         // delivered frame of the next frame the reader takes
  // A rate switch (see the class comment). FOldRing and the fields after it
  // are the reader's (set under both locks, taken under Lock).
  bool FSwitchWanted = false;   // left by ChainChanged for FinishChainChange
  std::unique_ptr<TReadAheadRing> FOldRing;  // read up to FSwitchAt, then FRing
  int64_t FSwitchAt = 0;        // frames of FOldRing the reader takes before the switch
  int64_t FSwitchPos = 0;       // delivered frame of FRing's first frame, at FSwitchRate
  int FSwitchRate = 0;
  std::unique_ptr<TReadAheadRing> FOldDone;  // a switched-from ring, freed off the rendering thread
  int64_t FRestartTarget = -1;  // the decoder's; where its next fill seeks to first
  // A counted MP3's frames, handed to the demuxer's index one seek at a
  // time: an index entry ahead of the packets being read makes the demuxer
  // move the whole rest of its index for each packet it adds.
  std::shared_ptr<const TMpegFrameTable> FFrames;
  std::atomic<bool> FWanted{false};  // a device reads: the read-ahead thread fills
  uint64_t FLateReads = 0;      // reads a device made before the ring had the frames
};

TDecodeStream::~TDecodeStream() {
  swr_free(&FSwr);
  avcodec_free_context(&FCodec);
  av_packet_free(&FPacket);
  av_frame_free(&FFrame);
  av_channel_layout_uninit(&FOutLayout);
}

int64_t TDecodeStream::ToSourceFrames(int64_t ts) const {
  return av_rescale_q(ts, FTimeBase, AVRational{1, FSrcRate});
}

int32_t TDecodeStream::Open(const QString& fileName, int64_t offset, int64_t length, uint32_t flags,
                            uint32_t freq) {
  if ((flags & kSoundSampleFloat) == 0) return seFormat;
  if ((flags & kSoundStreamDecode) == 0 || (flags & ~kKnownFlags) != 0) return seParam;
  if (freq > kMaxFreq) return seFreq;
  FFileName = fileName;
  FFlags = flags;
  auto local = std::make_unique<TLocalMediaInput>();
  if (const int32_t rc = local->Open(fileName, offset, length); rc != seOK) return rc;
  FWholeLocalFile = offset == 0 && length == 0;
  return OpenInput(std::move(local), flags, freq);
}

int32_t TDecodeStream::OpenInput(std::unique_ptr<ISoundMediaInput> input, uint32_t flags, uint32_t freq) {
  FFlags = flags;
  FInput = std::move(input);
  AVFormatContext* fmt = FInput->Format();
  // Reading stream info decodes packets (megabytes of a WAV file); skip it
  // when the header already tells the codec, its format and the duration.
  // PCM needs no format from the header: the codec names it. (The WAV
  // demuxer's search for compressed data behind a PCM tag would otherwise
  // run every demuxer's probe over 32 packets, tens of ms a file.)
  int headerStream = -1;
  for (unsigned i = 0; i < fmt->nb_streams && headerStream < 0; ++i) {
    const AVStream* st = fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE && par->sample_rate > 0 &&
        par->ch_layout.nb_channels > 0 && (par->format >= 0 || ChannelTypeOf(par->codec_id) == ctStreamWAV) &&
        avcodec_find_decoder(par->codec_id) &&
        (st->duration != AV_NOPTS_VALUE || fmt->duration != AV_NOPTS_VALUE))
      headerStream = static_cast<int>(i);
  }
  if (headerStream >= 0 && fmt->nb_streams == 1) {
    FStreamIndex = headerStream;
  } else {
    if (avformat_find_stream_info(fmt, nullptr) < 0) return seFileFormat;
    FStreamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (FStreamIndex == AVERROR_DECODER_NOT_FOUND) return seCodec;
    if (FStreamIndex < 0) return seNoAudio;
  }
  // What an analysis cut short found is no stream to decode.
  if (FInput->ProbeCut()) return seFileFormat;
  FInput->EndProbe();
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != FStreamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;
  FStream = fmt->streams[FStreamIndex];
  FTimeBase = FStream->time_base;
  FSrcRate = FStream->codecpar->sample_rate;
  FChans = FStream->codecpar->ch_layout.nb_channels;
  if (FSrcRate <= 0 || FChans <= 0 || FTimeBase.num <= 0 || FTimeBase.den <= 0) return seFileFormat;
  FOutRate = freq ? static_cast<int>(freq) : FSrcRate;
  FNomRate = FOutRate;
  FReadRate = FOutRate;
  const int64_t g = std::gcd<int64_t, int64_t>(FSrcRate, FOutRate);
  FAlignSrc = FSrcRate / g;
  FAlignOut = FOutRate / g;
  if (FStream->codecpar->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&FOutLayout, FChans);
  else if (av_channel_layout_copy(&FOutLayout, &FStream->codecpar->ch_layout) < 0)
    return seUnknown;
  FStartTs = FStream->start_time != AV_NOPTS_VALUE ? FStream->start_time : 0;
  FType = ChannelTypeOf(FStream->codecpar->codec_id);
  FOrigRes = static_cast<uint32_t>(std::max(0, FStream->codecpar->bits_per_raw_sample));
  if (FOrigRes == 0 && FType == ctStreamWAV)
    FOrigRes = static_cast<uint32_t>(std::max(0, FStream->codecpar->bits_per_coded_sample));

  FPacket = av_packet_alloc();
  FFrame = av_frame_alloc();
  if (!FPacket || !FFrame) return seUnknown;
  if (const int32_t rc = OpenDecoder(); rc != seOK) return rc;

  // A window that cuts the file has no container figure that fits it.
  if ((flags & kSoundStreamPrescan) || FInput->WindowCutsFile()) {
    const int32_t rc = Prescan();
    FLengthNom = FLengthFrames;
    FStatedNom = FLengthNom;
    return rc;
  }
  int64_t durationSrc = -1;
  if (FStream->duration != AV_NOPTS_VALUE && FStream->duration > 0) {
    durationSrc = ToSourceFrames(FStream->duration);
    // The MPEG audio demuxer counts every coded frame from 0 and puts the
    // start time after the encoder delay, so the delay is inside the figure.
    if (FType == ctStreamMP1 || FType == ctStreamMP2 || FType == ctStreamMP3)
      durationSrc -= ToSourceFrames(FStartTs);
    if (FType == ctStreamMP3)
      durationSrc -= MpegTagPaddingFrames(*FInput, FStream->duration, FTimeBase, FSrcRate);
  } else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
    durationSrc = av_rescale(fmt->duration, FSrcRate, AV_TIME_BASE);
  }
  if (durationSrc >= 0) FLengthFrames = av_rescale(std::max<int64_t>(0, durationSrc), FOutRate, FSrcRate);
  FLengthNom = FLengthFrames;
  if (fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    FStatedNom = FLengthNom;
  } else if (FType == ctStreamWAV) {
    const int64_t stated = WavStatedFrames(*FInput);
    if (stated >= 0) FStatedNom = av_rescale(stated, FOutRate, FSrcRate);
  }
  return seOK;
}

int32_t OpenChannel(TDecodeStream& s, const QString& fileName, int64_t offset, int64_t length, uint32_t flags,
                    uint32_t freq) {
  const int32_t rc = s.Open(fileName, offset, length, flags, freq);  // sets the nominal length too
  if (rc == seOK) {
    TSoundChannelInfo info;
    s.FillInfo(info);
    s.Freq = info.Freq;
    s.Chans = info.Chans;
    s.Flags = flags;
  }
  return rc;
}

int32_t TDecodeStream::OpenDecoder() {
  const AVCodec* codec = avcodec_find_decoder(FStream->codecpar->codec_id);
  if (!codec) return seCodec;
  FCodec = avcodec_alloc_context3(codec);
  if (!FCodec) return seUnknown;
  if (avcodec_parameters_to_context(FCodec, FStream->codecpar) < 0) return seCodec;
  // The decoder trims encoder delay and padding only when it knows the time base.
  FCodec->pkt_timebase = FTimeBase;
  FCodec->thread_count = 1;
  if (avcodec_open2(FCodec, codec, nullptr) < 0) return seCodec;
  return seOK;
}

int64_t TDecodeStream::PacketEnd(const AVPacket* pkt) const {
  if (pkt->pts == AV_NOPTS_VALUE) return -1;
  int64_t end = ToSourceFrames(pkt->pts - FStartTs + pkt->duration);
  size_t size = 0;
  const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  // Fixed-size frames (MPEG audio, AAC) keep their full duration and carry
  // the padding to drop as side data; variable ones (Vorbis) are already cut.
  if (side && size >= 8 && FCodec->frame_size > 0 &&
      ToSourceFrames(pkt->duration) == FCodec->frame_size)
    end -= AV_RL32(side + 4);
  return end;
}

bool TDecodeStream::ReusePrescan(const TFileStamp& stamp) {
  const std::optional<TPrescanRecord> r = PrescanCache().Find(stamp, FStreamIndex);
  if (!r || (!r->Reliable && r->CountedRate != FOutRate)) return false;
  for (const AVIndexEntry& e : r->Index)
    (void)av_add_index_entry(FStream, e.pos, e.timestamp, e.size, e.min_distance, e.flags);
  FFrames = r->Frames;
  FEndFinal = true;
  if (r->Reliable) {
    FEndSrc = r->EndSrc;
    FLengthFrames = av_rescale(FEndSrc, FOutRate, FSrcRate);
  } else {
    FEndReliable = false;
    FLengthFrames = r->Counted;
  }
  ++GPrescanReuses;
  return true;
}

void TDecodeStream::RememberPrescan(const std::optional<TFileStamp>& before) {
  // A file written while it was read may not be what was scanned.
  if (!before || StampOf(FFileName) != before) return;
  TPrescanRecord r;
  r.Stamp = *before;
  r.Stream = FStreamIndex;
  r.Reliable = FEndReliable;
  r.EndSrc = FEndSrc;
  r.Counted = FLengthFrames;
  r.CountedRate = FOutRate;
  r.Frames = FFrames;
  const int n = FFrames ? 0 : avformat_index_get_entries_count(FStream);
  r.Index.reserve(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i)
    if (const AVIndexEntry* e = avformat_index_get_entry(FStream, i)) r.Index.push_back(*e);
  PrescanCache().Put(std::move(r));
}

int32_t TDecodeStream::Prescan() {
  AVFormatContext* fmt = FInput->Format();
  // Only a whole local file is known by its stamp.
  const std::optional<TFileStamp> stamp = FInput->WindowCutsFile() ? std::nullopt : StampOf(FFileName);
  std::optional<TPrescanCache::TClaim> claim;
  if (stamp) claim.emplace(PrescanCache(), *stamp, FStreamIndex);
  if (stamp && ReusePrescan(*stamp)) return RewindDemuxer() ? seOK : seFileFormat;
  if (stamp && FType == ctStreamMP3) {
    const int32_t rc = CountMpegFrames();
    if (rc == seOK) RememberPrescan(stamp);
    if (rc != seNotAvail) return rc;
  }
  int64_t end = -1, lastPts = AV_NOPTS_VALUE;
  bool reliable = true, lastPtsFellBack = false;
  while (av_read_frame(fmt, FPacket) >= 0) {
    if (FPacket->stream_index == FStreamIndex) {
      const int64_t e = PacketEnd(FPacket);
      // Timestamps that fall back start again (the next link of a chained
      // Ogg stream): the last packet's end is not the length.
      if (lastPts != AV_NOPTS_VALUE && FPacket->pts != AV_NOPTS_VALUE && FPacket->pts < lastPts) lastPtsFellBack = true;
      if (e < 0 || FPacket->duration <= 0 || lastPtsFellBack) reliable = false;
      if (FPacket->pts != AV_NOPTS_VALUE) lastPts = FPacket->pts;
      end = std::max(end, e);
    }
    av_packet_unref(FPacket);
  }
  if (FInput->ReadFailed()) return seFileOpen;
  const auto backToStart = [this, chained = lastPtsFellBack] { return (chained && ReopenInput()) || RewindDemuxer(); };
  if (!backToStart()) return seFileFormat;
  if (reliable) {
    FEndSrc = std::max<int64_t>(0, end);
    FEndFinal = true;
    FLengthFrames = av_rescale(FEndSrc, FOutRate, FSrcRate);
    RememberPrescan(stamp);
    return seOK;
  }
  // Packets without timing: only decoding tells the length.
  FEndReliable = false;
  FEndFinal = true;
  int64_t count = 0;
  while (DecodeMore()) {
    count += PendingFrames();
    FOutPos = FOut.size();
  }
  if (FFailCode == seFileOpen) return seFileOpen;
  ResetDecoding();
  FSrcKnown = false;
  if (!backToStart()) return seFileFormat;
  FLengthFrames = count;
  RememberPrescan(stamp);
  return seOK;
}

int32_t TDecodeStream::CountMpegFrames() {
  AVFormatContext* fmt = FInput->Format();
  // The first packet tells where the demuxer's frames begin (past tags
  // and junk) and how it times them.
  int64_t pos = -1, ts = AV_NOPTS_VALUE, duration = 0;
  bool trimmed = false;
  while (av_read_frame(fmt, FPacket) >= 0) {
    const bool ours = FPacket->stream_index == FStreamIndex;
    if (ours) {
      pos = FPacket->pos;
      ts = FPacket->pts;
      duration = FPacket->duration;
      trimmed = av_packet_get_side_data(FPacket, AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr;
    }
    av_packet_unref(FPacket);
    if (ours) break;
  }
  const auto giveUp = [this] { return RewindDemuxer() ? seNotAvail : seFileFormat; };
  if (FInput->ReadFailed() || pos < 0 || ts == AV_NOPTS_VALUE || duration <= 0 || trimmed) return giveUp();
  uint8_t h[4] = {};
  if (FInput->ReadAt(pos, h, 4) != 4 || MpegLayer3FrameBytes(AV_RB32(h)) == 0) return giveUp();
  const int64_t frameSamples = ((AV_RB32(h) >> 19) & 3) == 3 ? 1152 : 576;
  if (ToSourceFrames(duration) != frameSamples) return giveUp();
  const TSoundReadAt read = [this](int64_t at, void* buffer, int64_t size) { return FInput->ReadAt(at, buffer, size); };
  const int64_t size = avio_size(fmt->pb);
  const int64_t end = size > pos ? MpegAudioEnd(read, size, pos) : -1;
  std::vector<int64_t> starts;
  if (end <= pos || !WalkMpegLayer3(read, pos, end, starts)) return giveUp();
  const int64_t frames = static_cast<int64_t>(starts.size());
  if (!RewindDemuxer()) return seFileFormat;
  auto table = std::make_shared<TMpegFrameTable>();
  table->Ts = ts;
  table->Duration = duration;
  table->Starts = std::move(starts);
  FFrames = std::move(table);
  FEndSrc = std::max<int64_t>(0, ToSourceFrames(ts - FStartTs + frames * duration));
  FEndFinal = true;
  FLengthFrames = av_rescale(FEndSrc, FOutRate, FSrcRate);
  return seOK;
}

bool TDecodeStream::RewindDemuxer() {
  AVFormatContext* fmt = FInput->Format();
  // Aim below the start: a seek to the start time itself skips the priming
  // packets before it (AAC in MP4, Vorbis), and decoding then differs from a
  // read from the start.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (avformat_seek_file(fmt, FStreamIndex, kMin, kMin, FStartTs, 0) >= 0) return true;
  return av_seek_frame(fmt, FStreamIndex, FStartTs, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool TDecodeStream::ReopenInput() {
  if (!FWholeLocalFile) return false;
  auto local = std::make_unique<TLocalMediaInput>();
  if (local->Open(FFileName, 0, 0) != seOK) return false;
  AVFormatContext* fmt = local->Format();
  if (FStreamIndex >= static_cast<int>(fmt->nb_streams)) return false;
  AVStream* st = fmt->streams[FStreamIndex];
  const AVRational tb = st->time_base;
  if (st->codecpar->codec_id != FStream->codecpar->codec_id || st->codecpar->sample_rate != FSrcRate ||
      st->codecpar->ch_layout.nb_channels != FChans || tb.num != FTimeBase.num || tb.den != FTimeBase.den)
    return false;
  local->EndProbe();
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != FStreamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;
  FInput = std::move(local);
  FStream = st;
  ResetDecoding();
  FSrcKnown = false;
  return FFailCode == seOK;
}

void TDecodeStream::Fail(int32_t code) {
  FEnded = true;
  FFailCode = code;
}

void TDecodeStream::ResetDecoding() {
  // A new decoder, not a flushed one: flushing keeps state (the AAC
  // decoder's noise generator), and a read from the start after a seek must
  // give what a fresh open gives.
  swr_free(&FSwr);
  FSwrInFormat = -1;
  FSwrFed = false;
  FOut.clear();
  FOutPos = 0;
  FDemuxEnded = false;
  FEnded = false;
  FFailCode = seOK;
  FBadPackets = 0;
  avcodec_free_context(&FCodec);
  if (OpenDecoder() != seOK) Fail(seCodec);  // FEnded keeps the null decoder unused
}

bool TDecodeStream::EnsureConverter(const AVFrame* frame) {
  const int chans = frame->ch_layout.nb_channels;
  const bool direct = frame->format == AV_SAMPLE_FMT_FLT && frame->sample_rate == FOutRate &&
                      chans == FChans;
  if (direct && !FSwr) return true;
  if (FSwr && FSwrInFormat == frame->format && FSwrInRate == frame->sample_rate && FSwrInChans == chans)
    return true;
  swr_free(&FSwr);
  AVChannelLayout inLayout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&inLayout, chans);
  else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0)
    return false;
  const int rc = swr_alloc_set_opts2(&FSwr, &FOutLayout, AV_SAMPLE_FMT_FLT, FOutRate, &inLayout,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                     nullptr);
  av_channel_layout_uninit(&inLayout);
  if (rc < 0 || swr_init(FSwr) < 0) {
    swr_free(&FSwr);
    return false;
  }
  FSwrInFormat = frame->format;
  FSwrInRate = frame->sample_rate;
  FSwrInChans = chans;
  return true;
}

// Stereo is nearly every file: one pass with sequential stores in place of
// a strided pass per channel.
void InterleaveStereo(const float* left, const float* right, int n, float* out) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128 l = _mm_loadu_ps(left + i);
    const __m128 r = _mm_loadu_ps(right + i);
    _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(l, r));
  }
#endif
  for (; i < n; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

bool TDecodeStream::Convert(AVFrame* frame, int skipFrames) {
  const int n = frame->nb_samples - skipFrames;
  if (n <= 0) return false;
  // Planar float at the output rate and layout (MP3, AAC, Vorbis) only needs
  // interleaving: done here, it costs a fraction of a converter pass.
  if (!FSwr && frame->format == AV_SAMPLE_FMT_FLTP && frame->sample_rate == FOutRate &&
      frame->ch_layout.nb_channels == FChans &&
      (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_compare(&frame->ch_layout, &FOutLayout) == 0)) {
    auto interleave = [&](int from, int count, float* out) {
      if (FChans == 2) {
        InterleaveStereo(reinterpret_cast<const float*>(frame->extended_data[0]) + from,
                         reinterpret_cast<const float*>(frame->extended_data[1]) + from, count, out);
        return;
      }
      for (int c = 0; c < FChans; ++c) {
        const float* src = reinterpret_cast<const float*>(frame->extended_data[c]) + from;
        for (int i = 0; i < count; ++i) out[static_cast<size_t>(i) * FChans + c] = src[i];
      }
    };
    // A frame that only partly fits the reader's buffer is split: the head
    // goes there, the rest waits in FOut for the next read.
    bool direct = false;
    size_t have = 0;
    const int head = static_cast<int>(std::min<int64_t>(n, DirectRoom()));
    if (head > 0) {
      interleave(skipFrames, head, OutputFor(head, direct, have));
      Produced(direct, have, head);
    }
    if (head < n) {
      float* out = OutputFor(n - head, direct, have);
      interleave(skipFrames + head, n - head, out);
      Produced(direct, have, n - head);
    }
    return true;
  }
  if (!EnsureConverter(frame)) {
    Fail(seFormat);
    return false;
  }
  bool direct = false;
  size_t have = 0;
  if (!FSwr) {
    const float* src = reinterpret_cast<const float*>(frame->extended_data[0]) +
                       static_cast<size_t>(skipFrames) * FChans;
    std::memcpy(OutputFor(n, direct, have), src, static_cast<size_t>(n) * FChans * sizeof(float));
    Produced(direct, have, n);
    return true;
  }
  const int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
  const int inChans = frame->ch_layout.nb_channels;
  const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
  const uint8_t** inPtr = in;
  if (planar) {
    // Past the inline pointers (more than 8 channels) the planes live on the heap.
    if (inChans > AV_NUM_DATA_POINTERS) FPlanes.resize(static_cast<size_t>(inChans));
    const uint8_t** planes = inChans > AV_NUM_DATA_POINTERS ? FPlanes.data() : in;
    for (int c = 0; c < inChans; ++c) planes[c] = frame->extended_data[c] + static_cast<size_t>(skipFrames) * bps;
    inPtr = planes;
  } else {
    in[0] = frame->extended_data[0] + static_cast<size_t>(skipFrames) * bps * inChans;
  }
  const int cap = swr_get_out_samples(FSwr, n);
  if (cap < 0) {
    Fail(seFormat);
    return false;
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(OutputFor(cap, direct, have));
  const int got = swr_convert(FSwr, &out, cap, inPtr, n);
  if (got < 0) {
    Produced(direct, have, 0);
    Fail(seFormat);
    return false;
  }
  FSwrFed = true;
  Produced(direct, have, got);
  return got > 0;
}

float* TDecodeStream::OutputFor(int64_t frames, bool& direct, size_t& have) {
  // Drop what was delivered, keep what was not.
  if (FOutPos > 0) {
    FOut.EraseFront(FOutPos);
    FOutPos = 0;
  }
  have = FOut.size();
  direct = FDirect && have == 0 && frames <= FDirectRoom - FDirectGot;
  if (direct) return FDirect + static_cast<size_t>(FDirectGot) * FChans;
  FOut.resize(have + static_cast<size_t>(frames) * FChans);
  return FOut.data() + have;
}

void TDecodeStream::Produced(bool direct, size_t have, int64_t frames) {
  if (direct)
    FDirectGot += frames;
  else
    FOut.resize(have + static_cast<size_t>(frames) * FChans);
}

bool TDecodeStream::DrainResampler() {
  if (!FSwr || !FSwrFed) return false;
  FSwrFed = false;
  const int cap = swr_get_out_samples(FSwr, 0);
  if (cap <= 0) return false;
  if (FOutPos > 0) {
    FOut.EraseFront(FOutPos);
    FOutPos = 0;
  }
  const size_t have = FOut.size();
  FOut.resize(have + static_cast<size_t>(cap) * FChans);
  uint8_t* out = reinterpret_cast<uint8_t*>(FOut.data() + have);
  const int got = swr_convert(FSwr, &out, cap, nullptr, 0);
  int64_t keep = std::max(0, got);
  // The resampler's tail stops at the end the packets declare.
  if (FEndReliable && FEndSrc >= 0) {
    const int64_t endOut = av_rescale(FEndSrc, FOutRate, FSrcRate);
    const int64_t tailStart = FPosFrames - FDropOut + static_cast<int64_t>(have / static_cast<size_t>(FChans));
    keep = std::clamp<int64_t>(endOut - tailStart, 0, keep);
  }
  FOut.resize(have + static_cast<size_t>(keep) * FChans);
  return FOut.size() > FOutPos;
}

void TDecodeStream::RestartByCount() {
  ResetDecoding();
  FSeekMode = smByCount;
  FSrcKnown = false;
  if (!RewindDemuxer()) Fail(seNotAvail);
}

void TDecodeStream::ApplyDrop() {
  if (FDropOut <= 0) return;
  const int64_t drop = std::min(FDropOut, PendingFrames());
  FOutPos += static_cast<size_t>(drop) * FChans;
  FDropOut -= drop;
}

// Places a decoded frame on the source timeline, drops what lies before a
// seek target or past the end the packets declare, and converts the rest.
bool TDecodeStream::TakeFrame(AVFrame* frame) {
  const int64_t n = frame->nb_samples;
  if (n <= 0) return false;
  int64_t srcPos;
  if (FSrcKnown) {
    srcPos = FNextSrc;
  } else {
    const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                      : frame->pts;
    if (ts == AV_NOPTS_VALUE) {
      if (FSeekMode == smByPts) {
        // Without timestamps only counting from the start finds the target.
        RestartByCount();
        return false;
      }
      srcPos = 0;  // the first frame from the start
    } else {
      srcPos = ToSourceFrames(ts - FStartTs);
    }
    if (FSeekMode == smByPts && srcPos > FFeedSrc) {
      // The demuxer landed after the target.
      RestartByCount();
      return false;
    }
    FSrcKnown = true;
  }
  FNextSrc = srcPos + n;

  int64_t skip = 0;
  if (FSeekMode != smNone) {
    if (srcPos + n <= FFeedSrc) return false;
    skip = std::max<int64_t>(0, FFeedSrc - srcPos);
    FSeekMode = smNone;
  } else if (srcPos < 0) {
    skip = std::min(n, -srcPos);  // priming before the stream's start
  }
  int64_t take = n - skip;
  if (FEndReliable && FEndSrc >= 0) take = std::min(take, FEndSrc - (srcPos + skip));
  if (take <= 0) return false;
  const int cut = static_cast<int>(n - skip - take);
  frame->nb_samples -= cut;  // encoder padding past the declared end
  const bool produced = Convert(frame, static_cast<int>(skip));
  frame->nb_samples += cut;
  if (produced) ApplyDrop();
  return PendingFrames() > 0 || FDirectGot > 0;
}

bool TDecodeStream::DecodeMore() {
  AVFormatContext* fmt = FInput->Format();
  for (;;) {
    if (FEnded) return false;
    int rc = avcodec_receive_frame(FCodec, FFrame);
    if (rc == 0) {
      const bool produced = TakeFrame(FFrame);
      av_frame_unref(FFrame);
      if (produced) return true;
      continue;
    }
    if (rc == AVERROR_EOF) {
      if (DrainResampler()) {
        ApplyDrop();
        if (PendingFrames() > 0) return true;
      }
      FEnded = true;
      return false;
    }
    if (rc != AVERROR(EAGAIN)) {
      Fail(seFileFormat);
      return false;
    }
    if (FDemuxEnded) {
      FEnded = true;  // a decoder that neither drains nor ends
      return false;
    }
    rc = av_read_frame(fmt, FPacket);
    if (rc < 0) {
      if (FInput->ReadFailed()) {
        Fail(seFileOpen);
        return false;
      }
      // The end of the file, or data the demuxer cannot follow: what has
      // been decoded so far is the stream.
      FDemuxEnded = true;
      if (avcodec_send_packet(FCodec, nullptr) < 0) FEnded = true;
      continue;
    }
    if (FPacket->stream_index == FStreamIndex) {
      if (!FEndFinal) {
        const int64_t end = PacketEnd(FPacket);
        if (end < 0 || FPacket->duration <= 0) FEndReliable = false;
        FEndSrc = std::max(FEndSrc, end);
      }
      rc = avcodec_send_packet(FCodec, FPacket);
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        // A damaged packet is skipped; a run of them ends the stream.
        if (++FBadPackets > kMaxBadPacketsInRow) {
          av_packet_unref(FPacket);
          Fail(seFileFormat);
          return false;
        }
      } else {
        FBadPackets = 0;
      }
    }
    av_packet_unref(FPacket);
  }
}

void TDecodeStream::AddFrameAtOrBefore(int64_t ts) {
  if (!FFrames || FFrames->Starts.empty()) return;
  const int64_t k = std::clamp<int64_t>((ts - FFrames->Ts) / FFrames->Duration, 0,
                                        static_cast<int64_t>(FFrames->Starts.size()) - 1);
  (void)av_add_index_entry(FStream, FFrames->Starts[size_t(k)], FFrames->Ts + k * FFrames->Duration, 0, 0,
                           AVINDEX_KEYFRAME);
}

int32_t TDecodeStream::SeekTo(int64_t target) {
  if (target < 0 || (FLengthFrames >= 0 && target > FLengthFrames)) return seParam;
  // Close ahead: decode on and drop, which needs no demuxer seek.
  if (FSeekMode == smNone && FSrcKnown && FFailCode == seOK && target >= FPosFrames &&
      target - FPosFrames <= static_cast<int64_t>(kForwardSkipSec * FOutRate)) {
    const int64_t fromPending = std::min(target - FPosFrames, PendingFrames());
    FOutPos += static_cast<size_t>(fromPending) * FChans;
    FDropOut += target - FPosFrames - fromPending;
    FPosFrames = target;
    return seOK;
  }
  ResetDecoding();
  FDropOut = 0;
  // Start feeding on a frame where source and output grids meet, so the
  // resampler's phase is the one a read from the start has there.
  const int64_t margin = FSrcRate != FOutRate ? kResamplerMarginFrames : 0;
  const int64_t targetSrc = av_rescale_rnd(target, FSrcRate, FOutRate, AV_ROUND_DOWN);
  const int64_t k = std::max<int64_t>(0, targetSrc - margin) / FAlignSrc;
  FFeedSrc = k * FAlignSrc;
  FDropOut = target - k * FAlignOut;
  const int64_t preroll = std::max<int64_t>(static_cast<int64_t>(kDecoderPrerollSec * FSrcRate),
                                            FStream->codecpar->seek_preroll);
  const int64_t seekSrc = std::max<int64_t>(0, FFeedSrc - preroll);
  const int64_t ts = FStartTs + av_rescale_q(seekSrc, AVRational{1, FSrcRate}, FTimeBase);
  AVFormatContext* fmt = FInput->Format();
  FPosFrames = target;
  FSrcKnown = false;
  FSeekMode = smByPts;
  if (seekSrc == 0) {
    if (!RewindDemuxer()) Fail(seNotAvail);
    return FFailCode;
  }
  AddFrameAtOrBefore(ts);
  if (av_seek_frame(fmt, FStreamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(fmt, FStreamIndex, std::numeric_limits<int64_t>::min(), ts, ts, 0) < 0)
    RestartByCount();
  return FFailCode;
}

int64_t TDecodeStream::Read(uint8_t* dst, int64_t frames, int32_t& err, bool loop) {
  int64_t done = 0;
  while (done < frames) {
    const int64_t pending = PendingFrames();
    if (pending > 0) {
      const int64_t n = std::min(frames - done, pending);
      // The caller's buffer need not be aligned for floats.
      std::memcpy(dst + done * FrameBytes(), FOut.data() + FOutPos, static_cast<size_t>(n) * FrameBytes());
      FOutPos += static_cast<size_t>(n) * FChans;
      FPosFrames += n;
      done += n;
      continue;
    }
    // With nothing pending and no frames to drop, a frame goes straight
    // into the caller's buffer when it fits there (an aligned one).
    bool more;
    if (FDropOut == 0 && FSeekMode == smNone && reinterpret_cast<uintptr_t>(dst) % alignof(float) == 0) {
      FDirect = reinterpret_cast<float*>(dst + done * FrameBytes());
      FDirectRoom = frames - done;
      more = DecodeMore();
      FDirect = nullptr;
      FPosFrames += FDirectGot;
      done += FDirectGot;
      FDirectGot = 0;
    } else {
      more = DecodeMore();
    }
    if (more) continue;
    if (FFailCode != seOK) break;
    // A looping stream starts again; one that gave nothing from 0 stops.
    if (loop && (FFlags & kSoundSampleLoop) && FPosFrames > 0) {
      if (SeekTo(0) != seOK) break;
      continue;
    }
    break;
  }
  if (done == 0 && FFailCode != seOK) {
    err = FFailCode;
    return -1;
  }
  err = seOK;
  return done;
}

int32_t TDecodeStream::SetPositionFrames(int64_t target) {
  if (target < 0 || (FLengthNom >= 0 && target > FLengthNom)) return seParam;
  std::lock_guard dl(FDecLock);
  return RestartAt(target);
}

int32_t TDecodeStream::PrepareSeek(int64_t target, bool& handled) {
  int64_t capacity;
  {
    std::lock_guard lock(Lock);
    // A change of rate restarts the decoder under Lock; so does a stream
    // nobody reads ahead. A target out of range fails there.
    handled = FRing && WantedRate() == FOutRate && target >= 0 && (FLengthNom < 0 || target <= FLengthNom);
    if (!handled) return seOK;
    capacity = FRing->Capacity();
  }
  // The reader goes on with the ring it has while the new one is decoded.
  auto ring = std::make_unique<TReadAheadRing>(capacity, FChans);
  std::unique_ptr<TReadAheadRing> superseded, retired;
  std::lock_guard dl(FDecLock);
  retired = std::move(FRetired);
  FRestartTarget = -1;  // a switch's restart: the seek's frames come instead
  const int32_t rc = SeekTo(WithinLength(DecoderFrame(target)));
  superseded = std::move(FPending);
  FPending = std::move(ring);
  FPendingPos = FPosFrames;
  FillRing(*FPending, FPending->Capacity());
  return rc;
}

void TDecodeStream::FinishSeek() {
  std::lock_guard dl(FDecLock);
  AdoptPending(FRetired);  // may have been already, by a read in between
}

void TDecodeStream::AdoptPending(std::unique_ptr<TReadAheadRing>& old) {
  if (!FPending) return;
  EndSwitch();  // the seek's frames are at the decoder's rate already
  old = std::move(FRing);
  FRing = std::move(FPending);
  FConsPos = FPendingPos;
  FReadRate = FOutRate;
  SetRenderedPosition(NominalOf(FConsPos));
}

int TDecodeStream::WantedRate() const {
  // A chain works on the stream's own frames, which the mixer then
  // resamples; attFreq is the mixer's to follow.
  const auto mixer = Mixer.lock();
  if (mixer && !HasChain()) return static_cast<int>(mixer->Freq);
  return FNomRate;
}

void TDecodeStream::SetDecoderRate(int rate) {
  if (rate == FOutRate) return;
  FOutRate = rate;
  const int64_t g = std::gcd<int64_t, int64_t>(FSrcRate, FOutRate);
  FAlignSrc = FSrcRate / g;
  FAlignOut = FOutRate / g;
  FLengthFrames = FLengthNom < 0 ? -1 : av_rescale(FLengthNom, FOutRate, FNomRate);
  // Not a seek close ahead: that would keep the converter of the old rate.
  FSrcKnown = false;
}

int32_t TDecodeStream::RestartAt(int64_t nominal) {
  FPending.reset();  // a seek's ring from the decoder's former position
  EndSwitch();
  FRestartTarget = -1;
  const int rate = WantedRate();
  if (rate != FOutRate) {
    SetDecoderRate(rate);
    // The converter goes, and the seek below starts decoding afresh.
    ResetDecoding();
  }
  FReadRate = FOutRate;
  const int64_t target = WithinLength(DecoderFrame(nominal));
  const int32_t rc = SeekTo(target);
  if (FRing) {
    FRing->Reset();
    FConsPos = FPosFrames;
    FillRing(FRing->Capacity());
  }
  return rc;
}

bool TDecodeStream::CanSwitch() const {
  // Only while a device plays it: a caller's own read may as well wait.
  return FRing && !FOldRing && FWanted.load(std::memory_order_relaxed) && !Mixer.expired();
}

bool TDecodeStream::ChainAddWaits() {
  // Held until the switch to the stream's own rate that this entry brings.
  return FHoldAdds || (CanSwitch() && !HasChain() && WantedRate() != FNomRate);
}

void TDecodeStream::ChainChanged() {
  if (!FOldRing && WantedRate() != FReadRate && (FSwitchWanted || CanSwitch())) {
    FSwitchWanted = true;
    return;
  }
  ReaderSettingsChanged();
}

void TDecodeStream::FinishChainChange() {
  int64_t capacity;
  std::unique_ptr<TReadAheadRing> spent;
  {
    std::lock_guard lock(Lock);
    if (!FSwitchWanted) return;
    capacity = FRing->Capacity();
    spent = std::move(FOldDone);
  }
  spent.reset();
  // The mix resamples by a resampler that follows the rate, made here.
  MixerSourceRateChanging(*this);
  auto ring = std::make_unique<TReadAheadRing>(capacity, FChans);  // freed after the locks when unused
  // The read-ahead may be in a slow read under FDecLock: waiting for it
  // under Lock would hold up the mix, which renders under Lock.
  std::unique_lock lock(Lock, std::defer_lock);
  std::unique_lock dl(FDecLock, std::defer_lock);
  for (;;) {
    dl.lock();
    if (lock.try_lock()) break;
    dl.unlock();
    std::this_thread::yield();
  }
  if (!FSwitchWanted) return;  // done meanwhile, or no longer wanted
  FSwitchWanted = false;
  spent = std::move(FOldDone);
  if (!ArmSwitch(ring)) {
    RestartAt(NominalOf(ReadPosition()));
    return;
  }
  lock.unlock();
  // The reader goes on with the old ring meanwhile.
  FillRing(FRing->Capacity());
}

bool TDecodeStream::ArmSwitch(std::unique_ptr<TReadAheadRing>& ring) {
  // A seek's ring (FDecLock's alone to look at) goes first.
  if (!CanSwitch() || FPending || FRestartTarget >= 0) return false;
  TReadAheadRing& q = *FRing;
  const int oldRate = FOutRate, newRate = WantedRate(), nom = FNomRate;
  // P on both grids: a whole frame at either rate.
  const int other = oldRate == nom ? newRate : oldRate;
  const int g = std::gcd(nom, other);
  const int64_t stepOld = oldRate / g, stepNew = newRate / g;
  // Ring frame k (at or after the last loop jump) lies at delivered frame d - (w - k).
  const int64_t r = q.Taken(), w = q.Written(), d = FPosFrames;
  const int64_t first = std::max(r, q.LastMarkAt());
  if (d - (w - first) < 0) return false;
  auto gridAtOrAfter = [&](int64_t k) { return k + (stepOld - (d - (w - k)) % stepOld) % stepOld; };
  int64_t at = gridAtOrAfter(std::max(first, r + int64_t{oldRate} * kSwitchLeadMs / 1000));
  if (at > w) {
    // Less ahead than the lead: the last it has, which leaves the decoder the most time.
    at = w - d % stepOld;
    if (at < first) at = w + 1;
  }
  const bool atEnd = at > w;
  if (atEnd && !q.ProducerDone()) return false;
  FOldRing = std::move(FRing);
  FRing = std::move(ring);
  FSwitchRate = newRate;
  SetDecoderRate(newRate);
  if (atEnd) {
    // Decoded to its end already: the switch comes after the last frame.
    FSwitchAt = w;
    FSwitchPos = DecoderFrame(av_rescale_rnd(d, nom, oldRate, AV_ROUND_DOWN));
    FPosFrames = FSwitchPos;
    FRing->Finish(q.FailCode());
    return true;
  }
  const int64_t p = d - (w - at);
  FSwitchAt = at;
  FSwitchPos = p / stepOld * stepNew;
  FRestartTarget = FSwitchPos;
  return true;
}

void TDecodeStream::ApplyRestart() {
  if (FRestartTarget < 0) return;
  const int64_t target = std::exchange(FRestartTarget, -1);
  (void)SeekTo(WithinLength(target));  // a failure ends the ring
}

void TDecodeStream::BeforeRead() {
  if (FOldRing && FOldRing->Taken() >= FSwitchAt) TakeSwitch();
}

void TDecodeStream::TakeSwitch() {
  FReadRate = FSwitchRate;
  FConsPos = FSwitchPos;
  FOldDone = std::move(FOldRing);  // empty here: the switch freed the one before
  ReleaseChainAdds();
}

void TDecodeStream::EndSwitch() {
  FSwitchWanted = false;
  if (FOldRing) FOldDone = std::move(FOldRing);
  if (FHoldAdds) ReleaseChainAdds();
}

void TDecodeStream::PrepareForReader(uint32_t) {
  std::lock_guard dl(FDecLock);
  std::unique_ptr<TReadAheadRing> old;
  AdoptPending(old);
  const int64_t wantFrames =
      int64_t{std::max(FNomRate, WantedRate())} *
      (std::max<int64_t>(SoundGetConfig(kSoundConfigBuffer), 500) + kAheadSlackMs) / 1000;
  const bool fresh = !FRing || FRing->Capacity() < wantFrames;
  if (!FRing) {
    ReadAheadRegister(std::static_pointer_cast<TDecodeStream>(shared_from_this()));
    FConsPos = FPosFrames;  // the reader takes over where direct reads stopped
  }
  if (fresh) FRing = std::make_unique<TReadAheadRing>(wantFrames, FChans);
  if (fresh || WantedRate() != FOutRate) RestartAt(NominalOf(ReadPosition()));
}

void TDecodeStream::ReaderSettingsChanged() {
  const int want = WantedRate();
  if (FOldRing && want == FSwitchRate) return;  // a switch under way is left to finish
  if (!FOldRing && want == FReadRate) {
    // Back to where it was before a wanted switch was made.
    FSwitchWanted = false;
    if (FHoldAdds) ReleaseChainAdds();
    return;
  }
  std::lock_guard dl(FDecLock);
  std::unique_ptr<TReadAheadRing> old;
  AdoptPending(old);
  RestartAt(NominalOf(ReadPosition()));
}

int64_t TDecodeStream::FillRing(TReadAheadRing& q, int64_t frames) {
  ApplyRestart();
  int64_t pushed = 0;
  while (pushed < frames && !q.ProducerDone()) {
    float* dst = nullptr;
    const int64_t room = q.WriteSpan(dst);
    if (room <= 0) break;
    int32_t err = seOK;
    const int64_t n = Read(reinterpret_cast<uint8_t*>(dst), std::min(room, frames - pushed), err, false);
    if (n > 0) {
      q.Commit(n);
      pushed += n;
      continue;
    }
    if (FFailCode != seOK) {
      q.Finish(FFailCode);
      break;
    }
    if ((FFlags & kSoundSampleLoop) && FPosFrames > 0) {
      // The reader learns at which frame the stream starts again.
      if (!q.CanMark()) break;
      if (SeekTo(0) == seOK) q.Mark(0);
      continue;
    }
    q.Finish(seOK);
  }
  return pushed;
}

int64_t TDecodeStream::ReadDirect(float* out, int64_t frames) {
  ApplyRestart();
  TReadAheadRing& q = *FRing;
  int64_t done = 0;
  while (done < frames && !q.ProducerDone()) {
    int32_t err = seOK;
    const int64_t n = Read(reinterpret_cast<uint8_t*>(out + done * FChans), frames - done, err, false);
    if (n > 0) {
      done += n;
      FConsPos += n;
      continue;
    }
    if (FFailCode != seOK) {
      q.Finish(FFailCode);
      break;
    }
    if ((FFlags & kSoundSampleLoop) && FPosFrames > 0) {
      if (SeekTo(0) == seOK) FConsPos = 0;
      continue;
    }
    q.Finish(seOK);
  }
  return done;
}

int64_t TDecodeStream::CopyFromRing(float* out, int64_t frames) {
  return FRing->Take(out, frames, FConsPos);
}

int64_t TDecodeStream::ReadSource(float* out, int64_t frames) {
  if (!FRing) {
    int32_t err = seOK;
    const int64_t n = Read(reinterpret_cast<uint8_t*>(out), frames, err);
    return n < 0 ? 0 : n;
  }
  // Up to a rate switch, the old ring's frames; the next read is at the new rate.
  if (FOldRing) return FOldRing->Take(out, std::min(frames, FSwitchAt - FOldRing->Taken()), FConsPos);
  // A device's rendering thread never decodes nor waits: what the ring lacks
  // is left to the read-ahead thread, and the reader gets fewer frames. On a
  // test clock it reads them itself, as a caller's read does, unless a test
  // holds the read-ahead back to see it fall behind.
  const TRenderClock& clock = CurrentRenderClock();
  const bool device = clock.Output != 0 && !(clock.TestClock && !ReadAheadPaused());
  const bool wanted = clock.Output != 0;
  int64_t done = CopyFromRing(out, frames);
  while (done < frames && !FRing->Drained()) {
    if (device) {
      ++FLateReads;
      GLateReads.fetch_add(1, std::memory_order_relaxed);
      if (FLateReads == 1) {
        TSyncRecord r;
        r.Proc = &LogLateDecoder;
        r.Channel = Handle;
        QueueSync(r);
      }
      break;
    }
    std::lock_guard dl(FDecLock);
    std::unique_ptr<TReadAheadRing> old;
    AdoptPending(old);
    if (FRing->Empty()) {
      // Nothing decoded ahead: straight into out, not through the ring,
      // which would copy every frame twice more.
      const int64_t n = ReadDirect(out + done * FChans, frames - done);
      done += n;
      if (n == 0 && !FRing->ProducerDone()) break;
      continue;
    }
    // Decoding a long run of one stream at a time keeps its decoder in the
    // cache while a mixer reads many in turn.
    const int64_t added = FillRing(std::max(frames - done, kOfflineChunkFrames));
    const int64_t n = CopyFromRing(out + done * FChans, frames - done);
    done += n;
    if (added == 0 && n == 0) break;
  }
  if (wanted && !FWanted.load(std::memory_order_relaxed)) FWanted.store(true, std::memory_order_relaxed);
  return done;
}

bool TDecodeStream::Ended() const { return FRing ? Consumer().Drained() : !Active(); }

int32_t TDecodeStream::FailCode() const {
  if (!FRing) return FFailCode;
  return Consumer().Drained() ? Consumer().FailCode() : seOK;
}

void TDecodeStream::TopUp() {
  if (!FWanted.load(std::memory_order_relaxed)) return;
  for (;;) {
    std::unique_lock dl(FDecLock, std::try_to_lock);
    // A seek holds it or has made a ring of its own: it fills that itself.
    if (!dl || !FRing || FPending) return;
    if (FRing->ProducerDone() || FRing->Room() < FRing->Capacity() / 8) return;
    if (FillRing(kAheadChunkFrames) == 0) return;
  }
}

void TDecodeStream::FillInfo(TSoundChannelInfo& info) const {
  info.Freq = static_cast<uint32_t>(FNomRate);
  info.Chans = static_cast<uint32_t>(FChans);
  info.Flags = FFlags;
  info.CType = FType;
  info.OrigRes = FOrigRes;
  info.FileName = FFileName;
}

QStringList TDecodeStream::Tags() const {
  std::lock_guard dl(FDecLock);  // the demuxer may be reading ahead
  QStringList tags;
  auto add = [&tags](const AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
      tags << QString::fromUtf8(e->key) + QLatin1Char('=') + QString::fromUtf8(e->value);
  };
  add(FInput->Format()->metadata);
  add(FStream->metadata);
  return tags;
}

}  // namespace

THSound SoundStreamCreateFile(const QString& fileName, int64_t offset, int64_t length, uint32_t flags,
                              uint32_t freq) {
  auto stream = std::make_shared<TDecodeStream>();
  const int32_t rc = OpenChannel(*stream, fileName, offset, length, flags, freq);
  if (rc != seOK) {
    SoundSetError(rc);
    return 0;
  }
  const THSound handle = RegisterChannel(stream);
  if (handle) SoundSetError(seOK);
  return handle;
}

THSound SoundStreamCreateFileExact(const QString& fileName, uint32_t flags, bool* counted) {
  if (counted) *counted = false;
  // A file cut, joined or chained states a length its audio does not have.
  int64_t headerFrames = 0;
  int headerRate = 0;
  const bool contradicted =
      (flags & kSoundStreamPrescan) == 0 && SoundHeaderLength(fileName, headerFrames, headerRate) == hlCount;
  const THSound first = SoundStreamCreateFile(fileName, 0, 0, flags);
  if (first == 0 || (flags & kSoundStreamPrescan) || (!contradicted && SoundChannelGetStatedLength(first) >= 0)) {
    if (first != 0) SoundSetError(seOK);
    return first;
  }
  const THSound exact = SoundStreamCreateFile(fileName, 0, 0, flags | kSoundStreamPrescan);
  // A file that opened once and not again keeps its estimate.
  if (exact == 0) {
    SoundSetError(seOK);
    return first;
  }
  (void)SoundStreamFree(first);
  SoundSetError(seOK);
  if (counted) *counted = true;
  return exact;
}

THSound CreateDecodeStreamOverInput(std::unique_ptr<ISoundMediaInput> input, const QString& name, uint32_t flags,
                                    uint32_t freq, int32_t& err) {
  auto stream = std::make_shared<TDecodeStream>();
  err = stream->OpenOver(std::move(input), name, flags, freq);
  if (err != seOK) return 0;
  const THSound handle = RegisterChannel(stream);
  err = handle ? seOK : seUnknown;
  return handle;
}

uint64_t SoundReadAheadLateReads() noexcept { return GLateReads.load(std::memory_order_relaxed); }

uint64_t SoundPrescansReused() noexcept { return GPrescanReuses.load(std::memory_order_relaxed); }

bool SoundStreamFree(THSound handle) {
  auto object = TSoundHandleTable::Instance().Get(handle);
  if (!object || !IsChannelKind(object->Kind()) || object->Kind() == okMixer || object->Kind() == okSplit) {
    SoundSetError(seHandle);
    return false;
  }
  return SoundChannelFree(handle);
}
