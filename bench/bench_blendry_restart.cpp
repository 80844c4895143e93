// Blendry's preview restart on a lane drag (a bench program: each figure is
// one restart).
//
//   bench_blendry_restart
//
// Two 6-second WAV files in a temporary folder: track 0 is silent but for a
// 30 ms tone at 1 s, where the edit cursor lies, so the first sound the
// preview mixer renders after a restart is the first new sample. On the
// real-time null device, in the same run:
// - a lane drag while the preview plays: from the mouse move to the first
//   new sample the mixer renders (stop, plan, new engines, play);
// - the controller's own start of the same plan: from its Play to the first
//   sample rendered.
// Median and best of 20 each. Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_playlist.h"
#include "audio/audio_preview.h"
#include "blendry/widgets/Blfade.h"
#include "blendry/widgets/bl_preview.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_output.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"

namespace bench_blendry_restart {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

void WriteWav(const QString& path, double seconds, double burstAt) {
  const int64_t frames = std::llround(seconds * kRate);
  QByteArray data;
  data.reserve(int(frames * 4));
  for (int64_t f = 0; f < frames; ++f) {
    const double t = double(f) / kRate;
    const bool burst = burstAt >= 0 && t >= burstAt && t < burstAt + 0.03;
    const auto v = int16_t(burst ? std::lround(16000 * std::sin(2 * std::numbers::pi * 440 * t)) : 0);
    for (int c = 0; c < 2; ++c) data.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
  }
  auto u32 = [](QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [](QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
  QByteArray h("RIFF");
  u32(h, uint32_t(36 + data.size()));
  h.append("WAVEfmt ");
  u32(h, 16);
  u16(h, 1);
  u16(h, 2);
  u32(h, kRate);
  u32(h, kRate * 4);
  u16(h, 4);
  u16(h, 16);
  h.append("data");
  u32(h, uint32_t(data.size()));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(h + data);
}

// Set by the mixer's DSP on the render thread: when the first sound came
// after the bench armed it.
std::atomic<bool> gArmed{false};
std::atomic<int64_t> gHeardNs{0};

void Detect(THSound, THSound, float* buffer, uint32_t lengthBytes, void*) {
  if (!gArmed.load(std::memory_order_acquire)) return;
  for (uint32_t i = 0; i < lengthBytes / sizeof(float); ++i) {
    if (std::abs(buffer[i]) > 1e-4f) {
      gHeardNs.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      gArmed.store(false, std::memory_order_release);
      return;
    }
  }
}

void Turn(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

/// Arms the detector, runs act and waits for the first sound; the ms from
/// act's start to it, or -1.
double Measure(const std::function<void()>& act) {
  gHeardNs.store(0);
  gArmed.store(true, std::memory_order_release);
  const Clock::time_point t0 = Clock::now();
  act();
  const auto deadline = t0 + std::chrono::seconds(3);
  while (gHeardNs.load(std::memory_order_acquire) == 0 && Clock::now() < deadline) {
    CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  gArmed.store(false);
  const int64_t heard = gHeardNs.load();
  if (heard == 0) return -1;
  return double(heard - t0.time_since_epoch().count()) / 1e6;
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s median %7.2f ms  best %7.2f ms  (n=%zu)\n", what, ms[ms.size() / 2], ms.front(), ms.size());
}

}  // namespace bench_blendry_restart

int main(int argc, char** argv) {
  using namespace bench_blendry_restart;
  QApplication app(argc, argv);
  MarkMainThread();
  QTemporaryDir dir;
  SetDataFolder(dir.path() + u'/');
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  const QString f0 = dir.filePath(QStringLiteral("track0.wav")), f1 = dir.filePath(QStringLiteral("track1.wav"));
  WriteWav(f0, 6, 1.0);
  WriteWav(f1, 6, -1);

  TVirtualSoundBackend::TOptions o;
  o.Name = QStringLiteral("Bench null");
  SoundSetDefaultDevice(std::make_shared<TVirtualSoundBackend>(o));
  TOutputDevice& out2 = SystemIni().OutputDevice[2];
  out2.Method = kDevMethodOwn;
  out2.DeviceID = QStringLiteral(":default");
  out2.SampleFreq = kRate;
  for (int i = 0; i < SystemIni().OutputDevice.Count(); ++i)
    if (i != 2) SystemIni().OutputDevice[i].DevType = odNotUsed;

  TWinMsgEndpoint host(QStringLiteral("TKestrovaHost"), [](TMessage& m) { m.Result = 1; });
  blendry::TForm4 form({QStringLiteral("blendry"), QStringLiteral("-fn0=") + f0, QStringLiteral("-fn1=") + f1,
                        QStringLiteral("-handle=%1").arg(host.Handle()), QStringLiteral("-mx0=2000"),
                        QStringLiteral("-ci0=0"), QStringLiteral("-co0=6000"), QStringLiteral("-ci1=0"),
                        QStringLiteral("-co1=6000")});
  blendry::TBlendryPreview* preview = nullptr;
  form.PreviewFactory = [&preview](blendry::TForm4& f) {
    auto p = std::make_unique<blendry::TBlendryPreview>(f);
    preview = p.get();
    return p;
  };
  form.show();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline &&
         !(form.LanesReady() && preview && preview->Playlist()->Count() == 2 &&
           preview->Playlist()->Items(0).InfoLoaded && preview->Playlist()->Items(1).InfoLoaded))
    Turn(20);
  if (!preview || !preview->Usable() || !form.LanesReady()) {
    std::fprintf(stderr, "the preview did not get ready\n");
    return 2;
  }
  if (SoundChannelSetDSP(preview->Output().Mixer(), &Detect, nullptr, -1000) == 0) {
    std::fprintf(stderr, "no DSP on the preview mixer\n");
    return 2;
  }
  form.SetCursorPos(10);  // 1 s into track 0: the tone
  preview->Play();
  Turn(300);

  TAudioPaint* lane1 = form.Paint(1);
  const int y = lane1->height() / 3;
  std::vector<double> drag, own;
  for (int run = 0; run < 20; ++run) {
    // A lane move while playing, once the tone of the last start has passed
    // and a timer tick has gone by.
    Turn(300);
    const int x = 20 + (run % 2);
    QTest::mousePress(lane1, Qt::LeftButton, {}, QPoint(20, y));
    const double d = Measure([&] { QTest::mouseMove(lane1, QPoint(run % 2 ? 19 : 21, y)); });
    QTest::mouseRelease(lane1, Qt::LeftButton, {}, QPoint(x, y));
    if (d >= 0) drag.push_back(d);

    // The controller starts the same plan from its own Play.
    Turn(300);
    TPlayback& pb = *preview->Playback();
    TPlaylist& pl = *preview->Playlist();
    pb.Stop(0);
    Turn(300);
    pl.SetCurrentTrack(&pl.Items(0));
    const double c = Measure([&] {
      pb.Play(0, true);
      for (const auto& e : pb.StreamManager().List())
        if (auto* engine = dynamic_cast<TPlaybackEngine*>(e.get())) engine->ProcessTimeMarks();
    });
    if (c >= 0) own.push_back(c);
  }
  if (drag.empty() || own.empty()) {
    std::fprintf(stderr, "no sound came after a restart\n");
    return 2;
  }
  Report("lane drag: move to first new sample", drag);
  Report("controller's own Play of the same plan", own);
  preview->Stop();
  return 0;
}
