// Time from connecting a network stream to its first decoded block, against
// a bare in-process loop (libcurl writing into a buffer that FFmpeg's custom
// I/O reads, decoding the first block and nothing else), both on the same
// loopback MP3 stream in the same run. Goal: the sound layer's figure at
// most 1.2 times the bare loop's. Also, for information, the whole network
// stream's connection (status texts, buffering to 90 %, station name) until
// it plays into its mixer. Run by hand: build/default/bench/bench_netstream.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "audio/audio_netstream.h"
#include "audio/audio_nettransfer.h"
#include "foundation/hx_mainthread.h"
#include "loopback_server.h"
#include "platform/sound/sound_netstream.h"
#include "platform/sound/sound_stream.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int64_t kFirstBlockFrames = 2048;  // what the stream's decoder delivers first

QByteArray StreamBytes() {
  static QByteArray bytes = [] {
    QTemporaryDir dir;
    const QString mp3 = dir.filePath("tone.mp3");
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=30", "-ac",
                                       "2", "-c:a", "libmp3lame", "-b:a", "128k", mp3});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) throw std::runtime_error("ffmpeg failed");
    QFile f(mp3);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no fixture");
    return f.readAll();
  }();
  return bytes;
}

/// The loopback server, with the stream made before any timing starts.
TLoopbackServer& Server() {
  (void)StreamBytes();
  static TLoopbackServer server([](const TLoopbackRequest&, TLoopbackConnection& c) {
    const QByteArray body = StreamBytes();
    if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Bench FM\r\n\r\n")) return;
    for (qsizetype at = 0; at < body.size() && !c.Stopping(); at += 16384)
      if (!c.Send(body.mid(at, 16384))) return;
  });
  return server;
}

// ---- the bare loop

struct TPipe {
  std::mutex Lock;
  std::condition_variable Cv;
  QByteArray Data;
  qsizetype ReadPos = 0;
  bool Done = false;
  bool Stop = false;
};

size_t PipeWrite(char* d, size_t s, size_t n, void* user) {
  auto* p = static_cast<TPipe*>(user);
  std::lock_guard l(p->Lock);
  if (p->Stop) return 0;
  p->Data.append(d, qsizetype(s * n));
  p->Cv.notify_one();
  return s * n;
}

int PipeRead(void* opaque, uint8_t* buf, int size) {
  auto* p = static_cast<TPipe*>(opaque);
  std::unique_lock l(p->Lock);
  p->Cv.wait(l, [&] { return p->Done || p->Data.size() > p->ReadPos; });
  const qsizetype n = std::min<qsizetype>(size, p->Data.size() - p->ReadPos);
  if (n == 0) return AVERROR_EOF;
  memcpy(buf, p->Data.constData() + p->ReadPos, size_t(n));
  p->ReadPos += n;
  return int(n);
}

/// Connects with libcurl, opens the demuxer over the bytes and decodes
/// until the first block of float frames exists.
int64_t BareFirstBlock(const QByteArray& url) {
  TPipe pipe;
  std::thread transfer([&] {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &PipeWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &pipe);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    std::lock_guard l(pipe.Lock);
    pipe.Done = true;
    pipe.Cv.notify_all();
  });
  auto* iobuf = static_cast<unsigned char*>(av_malloc(16384));
  AVIOContext* io = avio_alloc_context(iobuf, 16384, 0, &pipe, &PipeRead, nullptr, nullptr);
  AVFormatContext* fmt = avformat_alloc_context();
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  int64_t frames = 0;
  if (avformat_open_input(&fmt, "", av_find_input_format("mp3"), nullptr) == 0) {
    avformat_find_stream_info(fmt, nullptr);
    const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    SwrContext* swr = nullptr;
    AVChannelLayout layout;
    av_channel_layout_copy(&layout, &ctx->ch_layout);
    swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, ctx->sample_rate, &ctx->ch_layout, ctx->sample_fmt,
                        ctx->sample_rate, 0, nullptr);
    swr_init(swr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<float> out(size_t(kFirstBlockFrames + 4096) * 2);
    while (frames < kFirstBlockFrames && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == si && avcodec_send_packet(ctx, pkt) == 0) {
        while (avcodec_receive_frame(ctx, frame) == 0) {
          uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
          frames += swr_convert(swr, &dst, 4096, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
          av_frame_unref(frame);
        }
      }
      av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    av_channel_layout_uninit(&layout);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  } else {
    avformat_free_context(fmt);
  }
  {
    std::lock_guard l(pipe.Lock);
    pipe.Stop = true;
  }
  transfer.join();
  av_freep(&io->buffer);
  avio_context_free(&io);
  return frames;
}

void BM_BareCurlFfmpegFirstBlock(benchmark::State& state) {
  const QByteArray url = Server().Url("/bare").toUtf8();
  for (auto _ : state) {
    const auto start = TClock::now();
    const int64_t frames = BareFirstBlock(url);
    state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
    if (frames < kFirstBlockFrames) state.SkipWithError("no block decoded");
  }
}

// ---- the sound layer's network source

void BM_NetSourceFirstBlock(benchmark::State& state) {
  TNetSourceParams p;
  p.Url = Server().Url("/ours");
  p.BufferMs = 5000;
  p.Flags = kSoundStreamDecode | kSoundSampleFloat;
  for (auto _ : state) {
    const auto start = TClock::now();
    int32_t err = 0;
    std::unique_ptr<TNetSource> source = TNetSource::Open(p, err);
    if (!source) {
      state.SkipWithError("not connected");
      break;
    }
    while (SoundNetStreamState(source->Channel()).DecodedAheadFrames < kFirstBlockFrames)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
    source.reset();
    WaitForNetTransfers(5000);
  }
}

// ---- the whole network stream, for information

void BM_NetworkStreamPlaying(benchmark::State& state) {
  const QString url = Server().Url("/stream");
  for (auto _ : state) {
    const auto start = TClock::now();
    {
      TNetworkStream s(url, 10000, 5000, 0, 1);
      s.StreamCreate(kSoundStreamDecode | kSoundSampleFloat, 1, 0, 100);
      while (s.Chan() == 0 && s.ErrCode() == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        CheckSynchronize();
      }
      state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
      if (s.ErrCode() != 0) state.SkipWithError("failed");
      (void)SoundChannelFree(s.Mixer());
    }
    WaitForNetTransfers(5000);
  }
}

}  // namespace

// With --benchmark_enable_random_interleaving=true the repetitions of the
// loops alternate, so both meet the same machine state.
BENCHMARK(BM_BareCurlFfmpegFirstBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_NetSourceFirstBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_NetworkStreamPlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
