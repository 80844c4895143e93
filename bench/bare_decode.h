/*
 * DecodeBare decodes the best audio stream of a file on one decoder thread and converts every
 * frame to interleaved float with the same layout and rate, counting the converted frames. Each
 * setup step must succeed before the next one runs, and every path ends in the same cleanup. The
 * caller's buffer only grows, so it can be reused across calls.
 */
#pragma once

// The bare libav decode loop the decode benchmarks compare our sound layer
// with: demux, decode and the same conversion to interleaved float.
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "bench_corpus.h"

/// The bare libav loop over the same file, converting every frame to
/// interleaved float with libswresample as the stream does.
inline int64_t DecodeBare(const TCorpusFile& f, std::vector<float>& buf) {
  AVFormatContext* fmt = nullptr;
  // A failed open returns 0 before anything is allocated.
  if (avformat_open_input(&fmt, f.Name.constData(), nullptr, nullptr) < 0) return 0;
  int64_t frames = 0;
  AVCodecContext* cc = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  const AVCodec* codec = nullptr;
  int si = -1;
  // The && chain stops at the first failing step, and the frames count stays 0 for the cleanup
  // below.
  if (avformat_find_stream_info(fmt, nullptr) >= 0 &&
      (si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 &&
      (cc = avcodec_alloc_context3(codec)) != nullptr &&
      avcodec_parameters_to_context(cc, fmt->streams[si]->codecpar) >= 0) {
    cc->pkt_timebase = fmt->streams[si]->time_base;
    cc->thread_count = 1;
    if (avcodec_open2(cc, codec, nullptr) >= 0 &&
        swr_alloc_set_opts2(&swr, &cc->ch_layout, AV_SAMPLE_FMT_FLT, cc->sample_rate, &cc->ch_layout,
                            cc->sample_fmt, cc->sample_rate, 0, nullptr) >= 0 &&
        swr_init(swr) >= 0) {
      const int chans = cc->ch_layout.nb_channels;
      for (bool eof = false; !eof;) {
        const int rc = av_read_frame(fmt, pkt);
        if (rc < 0) {
          eof = true;
          // A null packet starts draining, and the receive loop then pulls the frames still held
          // in the decoder before the outer loop ends.
          avcodec_send_packet(cc, nullptr);
        } else if (pkt->stream_index != si) {
          av_packet_unref(pkt);
          // Packets of other streams are dropped; continue skips the receive loop because nothing
          // new was sent.
          continue;
        } else {
          avcodec_send_packet(cc, pkt);
          av_packet_unref(pkt);
        }
        while (avcodec_receive_frame(cc, fr) == 0) {
          // Upper bound on the output frames for this input plus what swr still buffers: 1152
          // stereo frames need at least 2304 floats.
          const int cap = swr_get_out_samples(swr, fr->nb_samples);
          if (size_t(cap) * size_t(chans) > buf.size()) buf.resize(size_t(cap) * size_t(chans));
          uint8_t* out = reinterpret_cast<uint8_t*>(buf.data());
          const int n = swr_convert(swr, &out, cap, const_cast<const uint8_t**>(fr->extended_data), fr->nb_samples);
          // n counts frames per channel, and a negative result adds nothing.
          if (n > 0) frames += n;
          av_frame_unref(fr);
        }
      }
    }
  }
  swr_free(&swr);
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&cc);
  avformat_close_input(&fmt);
  return frames;
}

