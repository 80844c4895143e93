#include "platform/sound/sound_netstream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_localio.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_readahead.h"

#include <pthread.h>

using TClock = std::chrono::steady_clock;

// ---------------------------------------------------------------- buffer

TSoundNetBuffer::TSoundNetBuffer(int64_t capacityBytes)
    : FData(static_cast<size_t>(std::max<int64_t>(capacityBytes, 4096))), FLimit(Capacity()) {}

bool TSoundNetBuffer::Write(const void* data, int64_t size) {
  const auto* src = static_cast<const uint8_t*>(data);
  std::unique_lock lock(FLock);
  while (size > 0) {
    FCanWrite.wait(lock, [&] { return FAborted || FFinished || FWritten - FRead < FLimit; });
    if (FAborted || FFinished) return false;
    const int64_t cap = Capacity();
    const int64_t room = FLimit - (FWritten - FRead);
    const int64_t slot = FWritten % cap;
    const int64_t n = std::min({size, room, cap - slot});
    std::memcpy(FData.data() + slot, src, static_cast<size_t>(n));
    FWritten += n;
    src += n;
    size -= n;
    FCanRead.notify_one();
  }
  return true;
}

void TSoundNetBuffer::Finish(int32_t code) {
  std::lock_guard lock(FLock);
  if (FFinished) return;
  FFinished = true;
  FFinishCode = code;
  FCanRead.notify_all();
  FCanWrite.notify_all();
}

int64_t TSoundNetBuffer::Read(void* data, int64_t size, int timeoutMs) {
  std::unique_lock lock(FLock);
  const bool ready = FCanRead.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                       [&] { return FAborted || FFinished || FWritten > FRead; });
  if (FAborted) return -2;
  if (!ready) return -1;
  const int64_t cap = Capacity();
  int64_t done = 0;
  auto* dst = static_cast<uint8_t*>(data);
  while (done < size && FWritten > FRead) {
    const int64_t slot = FRead % cap;
    const int64_t n = std::min({size - done, FWritten - FRead, cap - slot});
    std::memcpy(dst + done, FData.data() + slot, static_cast<size_t>(n));
    FRead += n;
    done += n;
  }
  if (done > 0) FCanWrite.notify_one();
  return done;  // 0 only once finished and empty
}

void TSoundNetBuffer::Abort() {
  std::lock_guard lock(FLock);
  FAborted = true;
  FCanRead.notify_all();
  FCanWrite.notify_all();
}

int64_t TSoundNetBuffer::Downloaded() const {
  std::lock_guard lock(FLock);
  return FWritten;
}
int64_t TSoundNetBuffer::Consumed() const {
  std::lock_guard lock(FLock);
  return FRead;
}
int64_t TSoundNetBuffer::Buffered() const {
  std::lock_guard lock(FLock);
  return FWritten - FRead;
}
int64_t TSoundNetBuffer::Limit() const {
  std::lock_guard lock(FLock);
  return FLimit;
}
void TSoundNetBuffer::SetLimit(int64_t bytes) {
  std::lock_guard lock(FLock);
  FLimit = std::clamp<int64_t>(bytes, 1, Capacity());
  FCanWrite.notify_all();
}
bool TSoundNetBuffer::Connected() const {
  std::lock_guard lock(FLock);
  return !FFinished && !FAborted;
}
int32_t TSoundNetBuffer::FinishCode() const {
  std::lock_guard lock(FLock);
  return FFinishCode;
}
bool TSoundNetBuffer::Aborted() const {
  std::lock_guard lock(FLock);
  return FAborted;
}

// ---------------------------------------------------------------- input

namespace {

constexpr int kNetIoBufferBytes = 16 * 1024;
constexpr int kNetReadSliceMs = 100;       // a blocked read looks at the clock this often
constexpr int64_t kPumpBlockFrames = 2048; // decoded per read of the decoder thread
constexpr int kDefaultAheadSlackMs = 1000;
constexpr int64_t kAssumedBitRate = 128000;  // bits per second of a stream that tells none

// Decoder threads still running; gDecodersLock guards the count.
std::mutex gDecodersLock;
std::condition_variable gDecodersDone;
int gDecoders = 0;

int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

/// The demuxer's view of a network buffer: read only, forward only.
/// Reads wait for the network; until the header has been read they give
/// up at a deadline, afterwards only when the buffer is aborted.
class TNetMediaInput final : public ISoundMediaInput {
public:
  explicit TNetMediaInput(std::shared_ptr<TSoundNetBuffer> buffer) : FBuffer(std::move(buffer)) {}
  ~TNetMediaInput() override {
    if (FFormat) avformat_close_input(&FFormat);
    if (FIo) {
      av_freep(&FIo->buffer);
      avio_context_free(&FIo);
    }
  }

  int32_t Open(const QString& formatHint, int timeoutMs) {
    SoundInitFFmpegLogging();
    FDeadline = TClock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    FUseDeadline = true;
    auto* buf = static_cast<unsigned char*>(av_malloc(kNetIoBufferBytes));
    if (!buf) return seUnknown;
    FIo = avio_alloc_context(buf, kNetIoBufferBytes, 0, this, &ReadPacket, nullptr, nullptr);
    if (!FIo) {
      av_free(buf);
      return seUnknown;
    }
    FIo->seekable = 0;
    FFormat = avformat_alloc_context();
    if (!FFormat) return seUnknown;
    FFormat->pb = FIo;
    FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    FFormat->io_open = &RefuseNestedOpen;
    // A live stream is recognised within its first kilobytes; every byte
    // probed is audio the listener waits for.
    FFormat->probesize = 64 * 1024;
    FFormat->format_probesize = 16 * 1024;
    FFormat->max_analyze_duration = 500000;  // µs
    const AVInputFormat* format = nullptr;
    if (!formatHint.isEmpty()) format = av_find_input_format(formatHint.toLatin1().constData());
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int rc = avformat_open_input(&FFormat, "", format, &options);
    av_dict_free(&options);
    if (rc < 0) {
      FFormat = nullptr;
      if (FTimedOut) return seTimeout;
      return rc == AVERROR(ENOMEM) ? seUnknown : seFileFormat;
    }
    return seOK;
  }
  /// The header has been read: from now on reads wait as long as the network does.
  void EndOpening() { FUseDeadline = false; }
  bool TimedOut() const noexcept { return FTimedOut; }

  AVFormatContext* Format() const noexcept override { return FFormat; }
  bool WindowCutsFile() const noexcept override { return false; }
  bool ReadFailed() const noexcept override { return FFailed; }
  int64_t ReadAt(int64_t, void*, int64_t) const override { return 0; }
  int64_t LeadingId3Bytes() const noexcept override { return 0; }

private:
  static int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<TNetMediaInput*>(opaque);
    for (;;) {
      const int64_t n = self->FBuffer->Read(buf, size, kNetReadSliceMs);
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (n == -2) {
        self->FFailed = true;
        return AVERROR_EXIT;
      }
      if (self->FUseDeadline && TClock::now() >= self->FDeadline) {
        self->FTimedOut = true;
        self->FFailed = true;
        return AVERROR(ETIMEDOUT);
      }
    }
  }

  std::shared_ptr<TSoundNetBuffer> FBuffer;
  AVIOContext* FIo = nullptr;
  AVFormatContext* FFormat = nullptr;
  TClock::time_point FDeadline{};
  bool FUseDeadline = false;
  bool FTimedOut = false;
  bool FFailed = false;
};

QStringList ContainerTags(const AVFormatContext* fmt, int streamIndex) {
  QStringList tags;
  auto add = [&tags](const AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
      tags << QString::fromUtf8(e->key) + QLatin1Char('=') + QString::fromUtf8(e->value);
  };
  add(fmt->metadata);
  if (streamIndex >= 0 && streamIndex < static_cast<int>(fmt->nb_streams)) add(fmt->streams[streamIndex]->metadata);
  return tags;
}

/// What the decoder thread and the channel share. The ring is the only
/// path of the frames (single producer, single consumer, no lock); FLock
/// guards FTags and pairs with FWake.
struct TNetDecoder {
  std::shared_ptr<TSoundNetBuffer> Buffer;
  THSound Decode = 0;               // the decode stream over Input; the thread frees it
  TNetMediaInput* Input = nullptr;  // owned by the decode stream
  int StreamIndex = -1;
  std::unique_ptr<TReadAheadRing> Ring;
  int Chans = 0;
  std::function<void()> OnTagsChanged;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Ended{false};

  std::mutex FLock;
  std::condition_variable FWake;
  QStringList FTags;

  std::vector<float> Block;         // the decoder thread's (and, before it starts, the creator's)
  bool Primed = true;               // the first block was decoded and the stream goes on

  void Run();
  /// Decodes one block into the ring; false once decoding has ended.
  bool Step();
  void Shutdown() {
    Stop = true;
    Buffer->Abort();
    std::lock_guard lock(FLock);
    FWake.notify_all();
  }
  QStringList Tags() {
    std::lock_guard lock(FLock);
    return FTags;
  }
};

void TNetDecoder::Run() {
  pthread_setname_np(pthread_self(), "NSDecode");
  while (Primed && !Stop.load()) {
    if (Ring->Room() < kPumpBlockFrames) {
      std::unique_lock lock(FLock);
      FWake.wait_for(lock, std::chrono::milliseconds(10), [&] { return Stop.load(); });
      continue;
    }
    if (!Step()) break;
  }
  Ended = true;
  (void)SoundChannelFree(Decode);
  Decode = 0;
}

bool TNetDecoder::Step() {
  const int32_t got = SoundChannelGetData(Decode, Block.data(), static_cast<uint32_t>(Block.size() * sizeof(float)));
  bool tagsChanged = false;
  if (AVFormatContext* fmt = Input->Format()) {
    if (fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) {
      fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
      tagsChanged = true;
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      if (fmt->streams[i]->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) {
        fmt->streams[i]->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        tagsChanged = tagsChanged || static_cast<int>(i) == StreamIndex;
      }
    }
    if (tagsChanged) {
      std::lock_guard lock(FLock);
      FTags = ContainerTags(fmt, StreamIndex);
    }
  }
  if (tagsChanged && OnTagsChanged && !Stop.load()) OnTagsChanged();
  if (got > 0) {
    int64_t frames = got / (Chans * static_cast<int64_t>(sizeof(float)));
    const float* src = Block.data();
    while (frames > 0) {
      float* dst = nullptr;
      const int64_t n = std::min(frames, Ring->WriteSpan(dst));
      if (n <= 0) break;  // cannot happen: room was checked
      std::memcpy(dst, src, static_cast<size_t>(n * Chans) * sizeof(float));
      Ring->Commit(n);
      src += n * Chans;
      frames -= n;
    }
  }
  if (got <= 0 || SoundChannelIsActive(Decode) == saStopped) {
    Ring->Finish(got < 0 ? SoundErrorGetCode() : seOK);
    return false;
  }
  return true;
}

/// The channel a mixer reads: frames from the decoder thread's ring.
class TNetStreamChannel final : public TSoundChannel {
public:
  TNetStreamChannel(uint32_t freq, uint32_t chans, uint32_t flags, std::shared_ptr<TNetDecoder> decoder,
                    QString name, uint32_t ctype)
      : TSoundChannel(freq, chans, flags), FDecoder(std::move(decoder)), FName(std::move(name)), FCType(ctype) {}
  // The decoder thread ends on its own once told; the release of a channel
  // (on the layer's sync thread) never waits for it.
  ~TNetStreamChannel() override { FDecoder->Shutdown(); }

  void Start() {
    {
      std::lock_guard lock(gDecodersLock);
      ++gDecoders;
    }
    std::thread([d = FDecoder]() mutable {
      d->Run();
      d.reset();  // before the count drops, so a waiter finds nothing of it left
      std::lock_guard lock(gDecodersLock);
      --gDecoders;
      gDecodersDone.notify_all();
    }).detach();
  }

  TSoundObjectKind Kind() const noexcept override { return okNetStream; }
  int64_t ReadSource(float* out, int64_t frames) override {
    int64_t pos = 0;
    return FDecoder->Ring->Take(out, frames, pos);
  }
  bool Ended() const override { return FDecoder->Ring->Drained(); }
  int32_t FailCode() const override { return Ended() ? FDecoder->Ring->FailCode() : seOK; }
  TSoundActive Activity() const override {
    if (Ended()) return saStopped;
    if (FDecoder->Ring->Empty()) return saStalled;
    return (Flags & kSoundStreamDecode) ? saPlaying : PlayState;
  }
  void FillInfo(TSoundChannelInfo& info) const override {
    info.Freq = Freq;
    info.Chans = Chans;
    info.Flags = Flags;
    info.CType = FCType;
    info.FileName = FName;
  }
  QStringList Tags() const override { return FDecoder->Tags(); }
  // Called without the lock, possibly on a rendering thread: only signals.
  void Detach() override { FDecoder->Shutdown(); }

  TSoundNetStreamState State() const {
    TSoundNetStreamState s;
    s.Live = true;
    s.DecoderEnded = FDecoder->Ended.load();
    s.DecodedAheadFrames = FDecoder->Ring->Empty() ? 0 : FDecoder->Ring->Capacity() - FDecoder->Ring->Room();
    return s;
  }

private:
  std::shared_ptr<TNetDecoder> FDecoder;
  QString FName;
  uint32_t FCType;
};

}  // namespace

THSound SoundStreamCreateNet(std::shared_ptr<TSoundNetBuffer> buffer, const TSoundNetStreamParams& params) {
  if (!buffer) {
    SoundSetError(seParam);
    return 0;
  }
  auto fail = [&buffer](int32_t code) -> THSound {
    buffer->Abort();
    SoundSetError(code);
    return 0;
  };
  if ((params.Flags & kSoundSampleFloat) == 0) return fail(seFormat);
  if ((params.Flags & kSoundStreamDecode) == 0) return fail(seParam);
  auto input = std::make_unique<TNetMediaInput>(buffer);
  if (const int32_t rc = input->Open(params.FormatHint, params.OpenTimeoutMs); rc != seOK) return fail(rc);
  TNetMediaInput* raw = input.get();
  int32_t rc = seOK;
  const THSound decode = CreateDecodeStreamOverInput(std::move(input), params.Name,
                                                     kSoundStreamDecode | kSoundSampleFloat, 0, rc);
  if (decode == 0) return fail(rc);
  // A failed decode stream took the input with it: raw is valid only from here on.
  raw->EndOpening();
  TSoundChannelInfo info;
  (void)SoundChannelGetInfo(decode, info);

  auto d = std::make_shared<TNetDecoder>();
  d->Buffer = buffer;
  d->Decode = decode;
  d->Input = raw;
  d->Chans = static_cast<int>(info.Chans);
  d->OnTagsChanged = params.OnTagsChanged;
  AVFormatContext* fmt = raw->Format();
  d->StreamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  d->FTags = ContainerTags(fmt, d->StreamIndex);
  if (params.BufferMs > 0) {
    int64_t bitRate = 0;
    if (d->StreamIndex >= 0) bitRate = fmt->streams[d->StreamIndex]->codecpar->bit_rate;
    if (bitRate <= 0) bitRate = fmt->bit_rate;
    if (bitRate <= 0) bitRate = params.BitRateHint;
    if (bitRate <= 0) bitRate = kAssumedBitRate;
    buffer->SetLimit(bitRate / 8 * params.BufferMs / 1000);
  }
  const int aheadMs = params.DecodeAheadMs > 0
                          ? params.DecodeAheadMs
                          : static_cast<int>(SoundGetConfig(kSoundConfigBuffer)) + kDefaultAheadSlackMs;
  const int64_t ringFrames =
      std::max<int64_t>(int64_t{info.Freq} * aheadMs / 1000, 2 * kPumpBlockFrames);
  d->Ring = std::make_unique<TReadAheadRing>(ringFrames, d->Chans);
  d->Block.resize(static_cast<size_t>(kPumpBlockFrames * d->Chans));
  // The first block is decoded here, so a stream comes back ready to be
  // read: its listener does not wait for the decoder thread to start.
  d->Primed = d->Step();

  const uint32_t keep = params.Flags & (kSoundStreamDecode | kSoundSampleFloat | kSoundStreamAutoFree);
  auto channel = std::make_shared<TNetStreamChannel>(info.Freq, info.Chans, keep, d, params.Name, info.CType);
  const THSound handle = RegisterChannel(channel);
  if (handle == 0) {
    (void)SoundChannelFree(decode);
    return fail(seUnknown);
  }
  channel->Start();
  SoundSetError(seOK);
  return handle;
}

TSoundNetStreamState SoundNetStreamState(THSound handle) {
  auto c = TSoundHandleTable::Instance().GetAs<TNetStreamChannel>(handle, okNetStream);
  if (!c) return {};
  return c->State();
}

bool SoundNetStreamsWait(int timeoutMs) {
  std::unique_lock lock(gDecodersLock);
  return gDecodersDone.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)), [] { return gDecoders == 0; });
}
