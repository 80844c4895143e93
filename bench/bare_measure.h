/*
 * Decodes a file with libav into interleaved float of its own layout and rate, and feeds it either
 * to libebur128 for integrated loudness or to SoundTouch's BPMDetect for tempo. BareDecode reports
 * chans and rate and passes them to init before the first block, so each measurement creates its
 * meter there. The sink lambda then gets each converted block and stops the decode by returning
 * false. Ok is set only when loudness is finite or the BPM is above zero.
 */
#pragma once

// The bare in-process loops of the loudness and tempo measurements: FFmpeg
// decode into libebur128, and into SoundTouch's BPMDetect, nothing else.
// The benchmarks compare our measurements with these on the same files.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}
#include <ebur128.h>
#include <soundtouch/BPMDetect.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace bare {

// Stays Ok false with V NaN until a measurement succeeds.
struct TValue {
  bool Ok = false;
  double V = NAN;  // LUFS or BPM
};

/// FFmpeg decode to interleaved float of the file's own channels, handed
/// block by block to sink(samples, frames, channels, rate); sink false stops.
template <class TSink>
inline bool BareDecode(const char* path, TSink&& sink, int& chans, int& rate, const std::function<bool(int, int)>& init) {
  AVFormatContext* fmt = nullptr;
  // Returns false without calling init or the sink.
  if (avformat_open_input(&fmt, path, nullptr, nullptr) < 0) return false;
  bool ok = false;
  AVCodecContext* cc = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  std::vector<float> buf;
  const AVCodec* codec = nullptr;
  int si = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 &&
      (si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0) {
    cc = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(cc, fmt->streams[si]->codecpar);
    cc->pkt_timebase = fmt->streams[si]->time_base;
    cc->thread_count = 1;
    if (avcodec_open2(cc, codec, nullptr) >= 0) {
      chans = cc->ch_layout.nb_channels;
      rate = cc->sample_rate;
      swr_alloc_set_opts2(&swr, &cc->ch_layout, AV_SAMPLE_FMT_FLT, rate, &cc->ch_layout, cc->sample_fmt, rate, 0,
                          nullptr);
      // ok turns true once init accepts, even if no frame then decodes; a false init skips
      // decoding and returns false.
      if (swr && swr_init(swr) >= 0 && init(chans, rate)) {
        ok = true;
        bool more = true;
        // A false sink ends both loops, so frames still held in the decoder are not drained.
        for (bool eof = false; !eof && more;) {
          if (av_read_frame(fmt, pkt) < 0) {
            eof = true;
            avcodec_send_packet(cc, nullptr);
          } else if (pkt->stream_index != si) {
            av_packet_unref(pkt);
            continue;
          } else {
            avcodec_send_packet(cc, pkt);
            av_packet_unref(pkt);
          }
          while (more && avcodec_receive_frame(cc, fr) == 0) {
            const int cap = swr_get_out_samples(swr, fr->nb_samples);
            buf.resize(size_t(cap) * chans);
            auto* o = reinterpret_cast<uint8_t*>(buf.data());
            const int n = swr_convert(swr, &o, cap, const_cast<const uint8_t**>(fr->extended_data), fr->nb_samples);
            // The sink gets frames per channel; it knows the channel count through chans.
            if (n > 0) more = sink(buf.data(), n);
            av_frame_unref(fr);
          }
        }
      }
    }
  }
  swr_free(&swr);
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&cc);
  avformat_close_input(&fmt);
  return ok;
}

// The ebur128 state is made in init from the stream's channels and rate, and a failed add stops
// the decode.
inline TValue BareLoudness(const QString& file) {
  ebur128_state* st = nullptr;
  int chans = 0, rate = 0;
  const QByteArray path = file.toLocal8Bit();
  const bool ok = BareDecode(
      path.constData(),
      [&](const float* s, int frames) { return ebur128_add_frames_float(st, s, size_t(frames)) == EBUR128_SUCCESS; },
      chans, rate, [&](int c, int r) { return (st = ebur128_init(unsigned(c), unsigned(r), EBUR128_MODE_I)) != nullptr; });
  TValue v;
  // Ok needs a started decode, a state, a successful global loudness and a finite value.
  if (ok && st && ebur128_loudness_global(st, &v.V) == EBUR128_SUCCESS && std::isfinite(v.V)) v.Ok = true;
  // st stays null when init failed or never ran.
  if (st) ebur128_destroy(&st);
  return v;
}

/// The same part of the file as the measurement: from 30 s when the file
/// has 240 s, up to 240 s (the bare loop decodes what it skips).
inline TValue BareBpm(const QString& file) {
  soundtouch::BPMDetect* bd = nullptr;
  int chans = 0, rate = 0;
  int64_t pos = 0, start = 0, stop = 0;
  const QByteArray path = file.toLocal8Bit();
  double duration = 0;
  {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.constData(), nullptr, nullptr) >= 0) {
      // The duration is converted from AV_TIME_BASE units to seconds; an unknown duration stays 0.
      if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->duration > 0) duration = double(fmt->duration) / AV_TIME_BASE;
      avformat_close_input(&fmt);
    }
  }
  // Files under 60 s, or of unknown length, give no value without decoding.
  if (duration < 60) return {};
  const bool ok = BareDecode(
      path.constData(),
      [&](const float* s, int frames) {
        // At 44100 Hz with start 1,323,000, a block at pos 1,322,000 of 2,000 frames feeds its
        // last 1,000 frames from offset 1000 × chans floats.
        const int64_t from = std::max(pos, start);
        const int64_t to = pos + frames;
        if (to > from) bd->inputSamples(s + (from - pos) * chans, int(to - from));
        pos = to;
        // Once pos reaches stop (240 s × rate) the decode ends.
        return pos < stop;
      },
      chans, rate, [&](int c, int r) {
        // Files of 60 to 240 s are measured from their start.
        if (duration >= 240) start = int64_t(30) * r;
        stop = int64_t(240) * r;
        bd = new soundtouch::BPMDetect(c, r);
        return true;
      });
  TValue v;
  if (ok && bd) {
    v.V = bd->getBpm();
    // A BPM of zero or less counts as no result.
    v.Ok = v.V > 0;
  }
  delete bd;
  return v;
}

}  // namespace bare
