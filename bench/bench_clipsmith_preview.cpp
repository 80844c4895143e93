// Clipsmith's preview from a Test press to the first sample the preview
// mixer renders, against the bare work it cannot avoid, in the same run on
// the same file (a bench program; each figure is one whole press).
//
//   bench_clipsmith_preview <hour.mp3>
//
// Ours: the window shows the file with Start at its middle; the press of
// Start's Test button until the mixer of output 2 (on the null device's own
// clock) first renders a sample that is not silent. The first press is the
// first open of the file by the process; the second press is the best of
// three later ones. Bare: libav opens the file, seeks to the same position
// and decodes its first frame (the best of three before and three after). Goal: the second press
// at most 1.5 times the bare figure.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/audio_preview.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "clipsmith/widgets/csmain.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_output.h"

namespace bench_clipsmith_preview {

using Clock = std::chrono::steady_clock;

constexpr double kMarkerS = 1800.0;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/// Open, seek to seconds and decode the first frame there.
double Bare(const QByteArray& file, double seconds) {
  const auto t0 = Clock::now();
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.constData(), nullptr, nullptr) < 0) return -1;
  const AVCodec* codec = nullptr;
  AVCodecContext* cc = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  bool got = false;
  const int si = avformat_find_stream_info(fmt, nullptr) >= 0
                     ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                     : -1;
  if (si >= 0 && (cc = avcodec_alloc_context3(codec)) != nullptr &&
      avcodec_parameters_to_context(cc, fmt->streams[si]->codecpar) >= 0) {
    cc->pkt_timebase = fmt->streams[si]->time_base;
    cc->thread_count = 1;
    const AVRational tb = fmt->streams[si]->time_base;
    const int64_t ts = int64_t(seconds * tb.den / tb.num);
    if (avcodec_open2(cc, codec, nullptr) >= 0 && av_seek_frame(fmt, si, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
      while (!got && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == si && avcodec_send_packet(cc, pkt) >= 0) got = avcodec_receive_frame(cc, fr) == 0;
        av_packet_unref(pkt);
      }
    }
  }
  const double ms = Ms(Clock::now() - t0);
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&cc);
  avformat_close_input(&fmt);
  return got ? ms : -1;
}

std::atomic<int64_t> gFirstSound{0};  // steady_clock ticks; 0 until the mixer renders sound

void WatchMixer(THSound, THSound, float* buffer, uint32_t lengthBytes, void*) {
  if (gFirstSound.load(std::memory_order_relaxed) != 0) return;
  for (uint32_t i = 0; i < lengthBytes / 4; ++i)
    if (buffer[i] != 0.0f) {
      gFirstSound.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      return;
    }
}

/// One press of Start's Test until the mixer renders sound; -1 after 30 s.
double Press(TForm2& window) {
  window.StopPreview();
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  gFirstSound = 0;
  const auto t0 = Clock::now();
  window.btTestMarker[miStart]->click();
  while (gFirstSound.load() == 0) {
    if (Clock::now() - t0 > std::chrono::seconds(30)) return -1;
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return Ms(Clock::duration(gFirstSound.load()) - t0.time_since_epoch());
}

}  // namespace bench_clipsmith_preview

int main(int argc, char** argv) {
  using namespace bench_clipsmith_preview;
  QApplication app(argc, argv);
  MarkMainThread();
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_clipsmith_preview <hour.mp3>\n");
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir dir;
  SetDataFolder(dir.path());
  // The null device on its own clock plays output 2; nothing else plays.
  SoundSetDefaultDevice(std::make_shared<TVirtualSoundBackend>(TVirtualSoundBackend::TOptions{}));
  TOutputDevice& out2 = SystemIni().OutputDevice[2];
  out2.Method = kDevMethodOwn;
  out2.DeviceID = QStringLiteral(":default");
  out2.SampleFreq = 44100;
  for (int i = 0; i < SystemIni().OutputDevice.Count(); ++i)
    if (i != 2) SystemIni().OutputDevice[i].DevType = odNotUsed;

  double bare = 1e300;
  for (int i = 0; i < 3; ++i) bare = std::min(bare, Bare(QFile::encodeName(file), kMarkerS));

  TTrackIO io;
  io.Read = [](const QString&, TPlaylistEntry& e, uint8_t) {
    e.Reset();
    return TTagEditResult(trTag | trAdd);
  };
  io.Write = [](const QString&, const TPlaylistEntry&, uint8_t) { return TTagEditResult(trTag | trAdd); };
  io.AddToList = [](const QString&, const QString&) {};
  TClipsmithArgs args;
  args.FileName = file;
  TForm2 window(args, io);
  window.resize(1200, 700);
  window.show();
  while (!window.AudioPaint1->DataReady) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  (void)SoundChannelSetDSP(window.Preview().Mixer(), WatchMixer, nullptr, -100);
  window.AudioPaint1->SetCursorPos(int64_t(kMarkerS * window.AudioPaint1->BytesInSecond));
  window.btSetMarker[miStart]->click();

  const double first = Press(window);
  double second = 1e300;
  for (int i = 0; i < 3; ++i) second = std::min(second, Press(window));
  window.StopPreview();
  for (int i = 0; i < 3; ++i) bare = std::min(bare, Bare(QFile::encodeName(file), kMarkerS));
  std::printf("Test press to first rendered sample at %.0f s: first %.1f ms, second %.1f ms; bare open+seek+frame "
              "%.1f ms; second/bare %.2f (goal at most 1.5)\n",
              kMarkerS, first, second, bare, second / bare);
  window.close();
  return 0;
}
