// Fixtures encoded in the test's own process with FFmpeg's libraries: no
// child process, so the suites run under ThreadSanitizer, which cannot
// follow a fork of a threaded program.
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "support/wav_writer.h"

namespace {

// Throws a runtime_error for the test to report. A negative rc appends FFmpeg's text for that
// code.
[[noreturn]] void Fail(const std::string& what, int rc = 0) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (rc < 0) av_strerror(rc, text, sizeof text);
  throw std::runtime_error("encoding a fixture: " + what + (rc < 0 ? std::string(": ") + text : std::string()));
}

// FFmpeg returns negative values for errors, so only those throw; zero and positive counts pass.
void Check(int rc, const std::string& what) {
  if (rc < 0) Fail(what, rc);
}

// Deleters for the unique_ptr aliases below, each calling the FFmpeg function that frees that kind
// of object.
struct TFormatFree {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct TOutputFree {
  void operator()(AVFormatContext* f) const {
    // Closes the I/O context only for formats that have a file; it is avformat_free_context that
    // frees the context itself.
    if (f && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
struct TCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TSwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct TFifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using TOutput = std::unique_ptr<AVFormatContext, TOutputFree>;
using TCodec = std::unique_ptr<AVCodecContext, TCodecFree>;
using TFrame = std::unique_ptr<AVFrame, TFrameFree>;
using TPacket = std::unique_ptr<AVPacket, TPacketFree>;

/// What the ffmpeg tool's options ask of the encoder and the muxer.
struct TEncodeArgs {
  std::string Codec;
  int64_t BitRate = 0;
  // -1 means no -q:a was given, because 0 is a valid quality.
  int Quality = -1;  // -q:a
  int Channels = 0;
  int Rate = 0;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  AVDictionary* Metadata = nullptr;
  AVDictionary* MuxerOptions = nullptr;
  // The dictionaries are owned here, so they are freed even when parsing or encoding throws part
  // way.
  ~TEncodeArgs() {
    av_dict_free(&Metadata);
    av_dict_free(&MuxerOptions);
  }
};

// Options come in key and value pairs, so an odd count fails on the last key. Any key not handled
// here also fails.
void ParseArgs(const QStringList& args, TEncodeArgs& out) {
  for (qsizetype i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) Fail("option without a value: " + args[i].toStdString());
    const QString& key = args[i];
    const QByteArray value = args[i + 1].toUtf8();
    if (key == QLatin1String("-c:a")) {
      out.Codec = value.toStdString();
    } else if (key == QLatin1String("-b:a")) {
      // A trailing 'k' multiplies by 1000, so "128k" gives 128000.
      out.BitRate = value.endsWith('k') ? value.chopped(1).toLongLong() * 1000 : value.toLongLong();
    } else if (key == QLatin1String("-q:a")) {
      out.Quality = value.toInt();
    } else if (key == QLatin1String("-ac")) {
      out.Channels = value.toInt();
    } else if (key == QLatin1String("-ar")) {
      out.Rate = value.toInt();
    } else if (key == QLatin1String("-sample_fmt")) {
      out.SampleFormat = av_get_sample_fmt(value.constData());
      if (out.SampleFormat == AV_SAMPLE_FMT_NONE) Fail("unknown sample format " + value.toStdString());
    } else if (key == QLatin1String("-metadata")) {
      const qsizetype eq = value.indexOf('=');
      // eq <= 0 rejects both a missing '=' (-1) and an empty key such as "=x" (0).
      if (eq <= 0) Fail("metadata without a key: " + value.toStdString());
      av_dict_set(&out.Metadata, value.left(eq).constData(), value.mid(eq + 1).constData(), 0);
    } else if (key == QLatin1String("-write_xing") || key == QLatin1String("-movflags")) {
      // The leading dash is dropped to form the muxer option name, so "-movflags" becomes
      // "movflags".
      av_dict_set(&out.MuxerOptions, key.mid(1).toLatin1().constData(), value.constData(), 0);
    } else {
      Fail("option not made in process: " + key.toStdString());
    }
  }
}

/// The muxer for target, by its name as the ffmpeg tool guesses it.
TOutput OpenOutput(const QString& target) {
  // The container is chosen from the target's file name, and the file is opened for writing.
  AVFormatContext* oc = nullptr;
  Check(avformat_alloc_output_context2(&oc, nullptr, nullptr, QFile::encodeName(target).constData()),
        "no container for " + target.toStdString());
  TOutput out(oc);
  Check(avio_open(&oc->pb, QFile::encodeName(target).constData(), AVIO_FLAG_WRITE), "open " + target.toStdString());
  return out;
}

/// The codec the container takes by default, as the ffmpeg tool picks it.
const AVCodec* EncoderFor(const AVFormatContext* oc, const std::string& name, AVMediaType type) {
  // Without a codec name, the encoder is the container's default for the media type, guessed from
  // its format and URL.
  const AVCodec* c = name.empty() ? avcodec_find_encoder(av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type))
                                  : avcodec_find_encoder_by_name(name.c_str());
  if (!c) Fail("no encoder " + (name.empty() ? std::string("for the container") : name));
  return c;
}

// A null frame flushes the encoder. Packets are drained until it wants more input (EAGAIN) or is
// finished (EOF). Timestamps move from the encoder's time base to the stream's before each packet
// is written.
void WritePackets(AVCodecContext* enc, AVFormatContext* oc, AVStream* st, const AVFrame* frame) {
  Check(avcodec_send_frame(enc, frame), "encode");
  TPacket pkt(av_packet_alloc());
  for (;;) {
    const int rc = avcodec_receive_packet(enc, pkt.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    Check(rc, "encode");
    av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    Check(av_interleaved_write_frame(oc, pkt.get()), "write");
  }
}

/// The source's audio, decoded to float planar frames.
struct TDecoded {
  int Rate = 0;
  AVChannelLayout Layout{};
  AVSampleFormat Format = AV_SAMPLE_FMT_NONE;  // the source's own, for the encoder's choice
  std::vector<std::vector<float>> Planes;
  ~TDecoded() { av_channel_layout_uninit(&Layout); }
};

// Decodes the best audio stream of source into one float vector per channel at the source's own
// rate, and keeps the source's sample format for PickFormat.
void Decode(const QString& source, TDecoded& out) {
  AVFormatContext* raw = nullptr;
  Check(avformat_open_input(&raw, QFile::encodeName(source).constData(), nullptr, nullptr),
        "open " + source.toStdString());
  std::unique_ptr<AVFormatContext, TFormatFree> fmt(raw);
  Check(avformat_find_stream_info(raw, nullptr), "read " + source.toStdString());
  const AVCodec* codec = nullptr;
  const int si = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  Check(si, "no audio in " + source.toStdString());
  TCodec dec(avcodec_alloc_context3(codec));
  Check(avcodec_parameters_to_context(dec.get(), raw->streams[si]->codecpar), "decoder");
  Check(avcodec_open2(dec.get(), codec, nullptr), "decoder");
  out.Rate = dec->sample_rate;
  out.Format = dec->sample_fmt;
  Check(av_channel_layout_copy(&out.Layout, &dec->ch_layout), "layout");
  // A layout with unspecified order gets the default layout for its channel count, so the
  // converters below have a usable layout.
  if (out.Layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&out.Layout, out.Layout.nb_channels);
  const int chans = out.Layout.nb_channels;
  out.Planes.assign(static_cast<size_t>(chans), {});
  SwrContext* s = nullptr;
  // Same layout and rate on both sides, so this converter only changes the sample format to float
  // planar.
  Check(swr_alloc_set_opts2(&s, &out.Layout, AV_SAMPLE_FMT_FLTP, out.Rate, &out.Layout, dec->sample_fmt, out.Rate, 0,
                            nullptr),
        "converter");
  std::unique_ptr<SwrContext, TSwrFree> swr(s);
  Check(swr_init(s), "converter");
  TPacket pkt(av_packet_alloc());
  TFrame frame(av_frame_alloc());
  std::vector<float> tmp;
  // Each plane grows by n samples, the converter writes straight into that new tail, and the tail
  // is then cut by n - got. For n = 1152 and got = 1150 each plane keeps 1150 new samples.
  auto take = [&] {
    for (;;) {
      const int rc = avcodec_receive_frame(dec.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      Check(rc, "decode " + source.toStdString());
      const int n = frame->nb_samples;
      std::vector<uint8_t*> planes(static_cast<size_t>(chans));
      for (int c = 0; c < chans; ++c) {
        auto& p = out.Planes[static_cast<size_t>(c)];
        p.resize(p.size() + static_cast<size_t>(n));
        planes[static_cast<size_t>(c)] = reinterpret_cast<uint8_t*>(p.data() + p.size() - n);
      }
      const int got = swr_convert(s, planes.data(), n, const_cast<const uint8_t**>(frame->extended_data), n);
      Check(got, "convert");
      for (auto& p : out.Planes) p.resize(p.size() - static_cast<size_t>(n - got));
    }
  };
  // Packets from other streams are skipped, but frames are still drained after every packet.
  while (av_read_frame(raw, pkt.get()) >= 0) {
    if (pkt->stream_index == si) Check(avcodec_send_packet(dec.get(), pkt.get()), "decode " + source.toStdString());
    av_packet_unref(pkt.get());
    take();
  }
  // A null packet tells the decoder no more input comes, and the last take() collects the frames
  // it still held.
  Check(avcodec_send_packet(dec.get(), nullptr), "decode");
  take();
}

// An encoder that lists no formats gets the wanted one, or float planar. A requested format the
// encoder lacks fails. Otherwise the source's format is tried as is, then packed, then planar; for
// a source in S16P that is S16P, S16, S16P. If none fits, the encoder's first format is used.
AVSampleFormat PickFormat(const AVCodec* codec, AVSampleFormat wanted, AVSampleFormat source) {
  if (!codec->sample_fmts) return wanted != AV_SAMPLE_FMT_NONE ? wanted : AV_SAMPLE_FMT_FLTP;
  auto supported = [&](AVSampleFormat f) {
    for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
      if (*p == f) return true;
    return false;
  };
  if (wanted != AV_SAMPLE_FMT_NONE) {
    if (!supported(wanted)) Fail(std::string("the encoder takes no ") + av_get_sample_fmt_name(wanted));
    return wanted;
  }
  // The source's own format, packed or planar, where the encoder takes it.
  for (const AVSampleFormat f : {source, av_get_packed_sample_fmt(source), av_get_planar_sample_fmt(source)})
    if (supported(f)) return f;
  return codec->sample_fmts[0];
}

/// Opens the encoder and gives the file its stream.
AVStream* AddStream(AVFormatContext* oc, AVCodecContext* enc, const AVCodec* codec) {
  // Containers that need global headers get them from the encoder, which must be known before the
  // encoder is opened.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(enc, codec, nullptr), "open encoder " + std::string(codec->name));
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) Fail("stream");
  // The encoder's time base is given to the stream as a starting value; the muxer may change it
  // when the header is written, so packets are rescaled.
  st->time_base = enc->time_base;
  Check(avcodec_parameters_from_context(st->codecpar, enc), "stream");
  return st;
}

}  // namespace

void ConvertWithFfmpeg(const QString& source, const QString& target, const QStringList& codecArgs) {
  TEncodeArgs args;
  ParseArgs(codecArgs, args);
  TDecoded in;
  Decode(source, in);
  TOutput oc = OpenOutput(target);
  const AVCodec* codec = EncoderFor(oc.get(), args.Codec, AVMEDIA_TYPE_AUDIO);
  TCodec enc(avcodec_alloc_context3(codec));
  // An explicit -ar or -ac wins; otherwise the decoded rate and layout are kept.
  enc->sample_rate = args.Rate > 0 ? args.Rate : in.Rate;
  if (args.Channels > 0)
    av_channel_layout_default(&enc->ch_layout, args.Channels);
  else
    Check(av_channel_layout_copy(&enc->ch_layout, &in.Layout), "layout");
  enc->sample_fmt = PickFormat(codec, args.SampleFormat, in.Format);
  // A time base of one over the sample rate makes pts a running count of samples.
  enc->time_base = AVRational{1, enc->sample_rate};
  if (args.BitRate > 0) enc->bit_rate = args.BitRate;
  if (args.Quality >= 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // -q:a n becomes a fixed quality scale of n times FF_QP2LAMBDA.
    enc->global_quality = FF_QP2LAMBDA * args.Quality;
  }
  AVStream* st = AddStream(oc.get(), enc.get(), codec);
  // The tool writes -metadata on the file; Ogg keeps comments per stream.
  av_dict_copy(&oc->metadata, args.Metadata, 0);
  av_dict_copy(&st->metadata, args.Metadata, 0);
  // The muxer takes the options it knows out of the dictionary; any that are left stay in it and
  // are freed with args.
  Check(avformat_write_header(oc.get(), &args.MuxerOptions), "write header of " + target.toStdString());

  SwrContext* s = nullptr;
  // Converts the decoded float planar audio to the encoder's layout, format and rate.
  Check(swr_alloc_set_opts2(&s, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &in.Layout, AV_SAMPLE_FMT_FLTP,
                            in.Rate, 0, nullptr),
        "converter");
  std::unique_ptr<SwrContext, TSwrFree> swr(s);
  Check(swr_init(s), "converter");
  // Encoders with a fixed frame size get exactly that many samples per frame; others get runs of
  // 4096.
  const int frameSize =
      enc->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? enc->frame_size : 4096;
  std::unique_ptr<AVAudioFifo, TFifoFree> fifo(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, frameSize));
  TFrame frame(av_frame_alloc());
  int64_t pts = 0;
  // Feeds the encoder full frames from the FIFO. With last set, a final shorter frame takes what
  // is left, and pts advances by each frame's sample count.
  auto encodeFrames = [&](bool last) {
    while (av_audio_fifo_size(fifo.get()) >= frameSize || (last && av_audio_fifo_size(fifo.get()) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
      av_frame_unref(frame.get());
      frame->nb_samples = n;
      frame->format = enc->sample_fmt;
      frame->sample_rate = enc->sample_rate;
      Check(av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), "layout");
      Check(av_frame_get_buffer(frame.get(), 0), "frame");
      Check(av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n), "fifo");
      frame->pts = pts;
      pts += n;
      WritePackets(enc.get(), oc.get(), st, frame.get());
    }
  };
  // Samples per channel; every plane has the same length because Decode grows them together.
  const int64_t frames = in.Planes.empty() ? 0 : static_cast<int64_t>(in.Planes[0].size());
  constexpr int kRun = 4096;
  std::vector<const uint8_t*> inPlanes(in.Planes.size());
  uint8_t** outPlanes = nullptr;
  int outCap = 0;
  // The output buffer is reallocated only when swr_get_out_samples needs more room than it has.
  // Converted samples go into the FIFO rather than straight to the encoder, so frames can be cut
  // to frameSize.
  auto put = [&](const uint8_t** src, int n) {
    const int cap = swr_get_out_samples(s, n);
    if (cap > outCap) {
      if (outPlanes) av_freep(&outPlanes[0]);
      av_freep(&outPlanes);
      Check(av_samples_alloc_array_and_samples(&outPlanes, nullptr, enc->ch_layout.nb_channels, cap, enc->sample_fmt, 0),
            "buffer");
      outCap = cap;
    }
    const int got = swr_convert(s, outPlanes, outCap, src, n);
    Check(got, "convert");
    Check(av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(outPlanes), got), "fifo");
  };
  // Input goes in runs of 4096 samples; a 10000-sample source runs as 4096, 4096 and 1808.
  for (int64_t at = 0; at < frames; at += kRun) {
    const int n = static_cast<int>(std::min<int64_t>(kRun, frames - at));
    for (size_t c = 0; c < in.Planes.size(); ++c) inPlanes[c] = reinterpret_cast<const uint8_t*>(in.Planes[c].data() + at);
    put(inPlanes.data(), n);
    encodeFrames(false);
  }
  // A null input with zero samples drains what the resampler still buffers; after that the last
  // partial frame is encoded.
  put(nullptr, 0);
  encodeFrames(true);
  if (outPlanes) av_freep(&outPlanes[0]);
  av_freep(&outPlanes);
  // Flushes the encoder before the trailer, so its delayed packets are written.
  WritePackets(enc.get(), oc.get(), st, nullptr);
  Check(av_write_trailer(oc.get()), "write trailer of " + target.toStdString());
}

// The audio is written as a 32-bit float WAV next to the target and converted from there. The WAV
// is removed once the conversion returns.
void EncodeTestAudio(const QString& target, const TTestAudio& audio, const QStringList& codecArgs) {
  const QString wav = target + QStringLiteral(".source.wav");
  WriteWavFile(wav, audio, weFloat32);
  ConvertWithFfmpeg(wav, target, codecArgs);
  QFile::remove(wav);
}

// Writes a file with only a 32 by 32 video stream at 5 frames per second, using the container's
// default video encoder, and frames pts 0 to frames - 1.
void WriteVideoOnlyFile(const QString& target, int frames) {
  TOutput oc = OpenOutput(target);
  const AVCodec* codec = EncoderFor(oc.get(), std::string(), AVMEDIA_TYPE_VIDEO);
  TCodec enc(avcodec_alloc_context3(codec));
  enc->width = enc->height = 32;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, 5};
  enc->framerate = AVRational{5, 1};
  AVStream* st = AddStream(oc.get(), enc.get(), codec);
  Check(avformat_write_header(oc.get(), nullptr), "write header of " + target.toStdString());
  TFrame frame(av_frame_alloc());
  frame->format = enc->pix_fmt;
  frame->width = enc->width;
  frame->height = enc->height;
  Check(av_frame_get_buffer(frame.get(), 0), "frame");
  for (int i = 0; i < frames; ++i) {
    Check(av_frame_make_writable(frame.get()), "frame");
    // A moving ramp, so that each frame is a picture of its own.
    for (int p = 0; p < 3; ++p) {
      // In YUV 4:2:0 the two chroma planes are half size, so plane 0 is 32 by 32 and planes 1 and
      // 2 are 16 by 16.
      const int h = p == 0 ? enc->height : enc->height / 2, w = p == 0 ? enc->width : enc->width / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 4 + y + i * 8);
    }
    frame->pts = i;
    WritePackets(enc.get(), oc.get(), st, frame.get());
  }
  // The null frame flushes the encoder's delayed packets before the trailer.
  WritePackets(enc.get(), oc.get(), st, nullptr);
  Check(av_write_trailer(oc.get()), "write trailer of " + target.toStdString());
}
