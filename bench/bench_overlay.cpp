// Engines with a bed, a voice-over and a jingle over their item, rendered
// offline, against the same sources mixed by the sound layer alone in the
// same run: 10 items (44.1 kHz MP3s) into a 48 kHz mixer, each with its
// three overlays, so 40 decoders at once. A third figure renders the same
// engines without overlays.
//
// Goal: the engines with overlays within 10 % of the layer alone.
//
// Usage: bench_overlay [seconds=60]
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/audio_playback_engines.h"
#include "foundation/hx_mainthread.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"

namespace {

// Every mixer and source here is made decode-only with float samples, so the mix is only read
// through Render and never reaches an output device.
constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;
constexpr uint32_t kRate = 48000;
constexpr int kItems = 10;

// Paths made once by MakeFiles and shared by every render of every round.
struct TFiles {
  QStringList Music;
  QString Bed, Voice, Jingle;
};

// Runs ffmpeg quietly, overwriting any output. A timeout of 600 s or a nonzero exit throws, and
// nothing here catches it, so the program ends.
void Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + args);
  if (!p.waitForFinished(600000) || p.exitCode() != 0) throw std::runtime_error("ffmpeg failed");
}

QString Tone(const QString& path, int freq, double seconds) {
  Ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(freq).arg(seconds),
          "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", path});
  return path;
}

// Item i is a tone of 220 + 55 i Hz (item 9 gives 715 Hz), one second longer than the render, so
// no item runs out before Render has read its seconds. The bed is only 5 s long; LayerAlone loops
// it.
TFiles MakeFiles(const QString& dir, double seconds) {
  TFiles f;
  for (int i = 0; i < kItems; ++i)
    f.Music << Tone(QStringLiteral("%1/m%2.mp3").arg(dir).arg(i), 220 + 55 * i, seconds + 1);
  f.Bed = Tone(dir + QStringLiteral("/bed.mp3"), 110, 5);
  f.Voice = Tone(dir + QStringLiteral("/voice.mp3"), 880, seconds);
  f.Jingle = Tone(dir + QStringLiteral("/jingle.mp3"), 660, seconds);
  return f;
}

/// Reads seconds of mixer, handling the engines' messages as it goes;
/// returns the wall seconds it took.
double Render(THSound mixer, double seconds) {
  std::vector<float> buf(4096 * 2);
  // A count of bytes: frames times 2 channels times 4 bytes per float. For 60 s that is 60 * 48000
  // * 8 = 23,040,000 bytes.
  int64_t left = static_cast<int64_t>(seconds * kRate) * 2 * 4;
  const auto t0 = std::chrono::steady_clock::now();
  while (left > 0) {
    // Capped at the buffer's size in bytes, 8192 floats * 4 = 32768, so the last read asks only
    // for what is left.
    const auto want = static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size() * 4)));
    const int32_t n = SoundChannelGetData(mixer, buf.data(), want);
    // A read of zero or less means the mix ended or failed, which would make the timing cover less
    // than the asked seconds.
    if (n <= 0) throw std::runtime_error("the mix ended early");
    left -= n;
    // The engines' messages are handled after each block, as a program's main loop would, so their
    // cost is part of the wall time.
    CheckSynchronize();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint32_t gDSPTouch = 0;
// The length comes in bytes, so lengthBytes / 4 is the number of floats scaled.
void GainDSP(THSound, THSound, float* buffer, uint32_t lengthBytes, void*) {
  // What a pre-amp costs: one multiply per sample.
  for (uint32_t i = 0; i < lengthBytes / 4; ++i) buffer[i] *= 0.9f;
  ++gDSPTouch;
}

// Builds kItems engines on one 48 kHz mixer, each cued out at its full length. With overlays, each
// also gets a bed at level -10, a voice-over from the item's VoiceIns and params, and a jingle at
// position 0. The engines are cleared before their mixer is freed.
double Engines(const TFiles& f, double seconds, bool overlays) {
  const THSound mixer = SoundMixerStreamCreate(kRate, 2, kDecodeFloat);
  std::vector<std::unique_ptr<TPlaybackEngineFile>> engines;
  for (int i = 0; i < kItems; ++i) {
    auto e = std::make_unique<TPlaybackEngineFile>(f.Music[i], mixer);
    e->InitPlayback();
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->SetTimeMark(tmLen, e->GetPlaybackLen());
    if (overlays) {
      e->Bed().Enabled = true;
      e->Bed().FN = f.Bed;
      e->Bed().Level = -10;
      auto item = std::make_unique<TPlaylistItem>();
      item->T.VoiceIns = 500;
      item->T.ExtW().VoiceInsParams = f.Voice + QStringLiteral("|0|100|-3");
      e->SetIsSimpleStream(true);
      e->SetItem(std::move(item));
      TAJParams aj;
      aj.Enabled = true;
      aj.FN = f.Jingle;
      aj.Pos = 0;
      aj.StartAt = true;
      e->SetAutoIntro(aj);
    }
    e->Play();
    engines.push_back(std::move(e));
  }
  const double wall = Render(mixer, seconds);
  engines.clear();
  (void)SoundChannelFree(mixer);
  return wall;
}

// Rebuilds each item by hand as its own 44.1 kHz mixer, made with kSoundMixerEnd, holding the
// music at half volume, the bed looping for seconds + 1, the voice from 0.5 s and the jingle. A
// gain DSP goes on each of those five channels. Each channel is added with kSoundStreamAutoFree,
// and only the top mixer is freed here.
double LayerAlone(const TFiles& f, double seconds) {
  const THSound mixer = SoundMixerStreamCreate(kRate, 2, kDecodeFloat);
  for (int i = 0; i < kItems; ++i) {
    const THSound music = SoundStreamCreateFile(f.Music[i], 0, 0, kDecodeFloat);
    const THSound own = SoundMixerStreamCreate(44100, 2, kDecodeFloat | kSoundMixerEnd);
    const THSound bed = SoundStreamCreateFile(f.Bed, 0, 0, kDecodeFloat | kSoundSampleLoop);
    const THSound voice = SoundStreamCreateFile(f.Voice, 0, 0, kDecodeFloat);
    const THSound jingle = SoundStreamCreateFile(f.Jingle, 0, 0, kDecodeFloat);
    for (THSound s : {music, bed, voice, jingle}) (void)SoundChannelSetDSP(s, &GainDSP, nullptr, 2);
    (void)SoundChannelSetDSP(own, &GainDSP, nullptr, 2);
    (void)SoundMixerStreamAddChannel(own, music, kSoundStreamAutoFree);
    (void)SoundMixerStreamAddChannelEx(own, bed, kSoundStreamAutoFree, 0,
                                       SoundChannelSeconds2Bytes(own, seconds + 1));
    (void)SoundMixerStreamAddChannelEx(own, voice, kSoundStreamAutoFree, SoundChannelSeconds2Bytes(own, 0.5), 0);
    (void)SoundMixerStreamAddChannel(own, jingle, kSoundStreamAutoFree);
    // Volume envelope nodes given as byte position and level: silent at the start, rising to full
    // at 0.15 s.
    const TSoundMixerNode env[] = {{0, 0}, {SoundChannelSeconds2Bytes(own, 0.15), 1}};
    (void)SoundMixerChannelSetEnvelope(jingle, kSoundMixerEnvVol, env, 2);
    (void)SoundChannelSetAttribute(music, attVol, 0.5f);
    (void)SoundMixerStreamAddChannel(mixer, own, kSoundStreamAutoFree);
  }
  const double wall = Render(mixer, seconds);
  (void)SoundChannelFree(mixer);
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  // A non-numeric argument gives 0 seconds, so Render reads nothing.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  SoundInit(0, kRate);
  QTemporaryDir dir;
  // The files are made before any timing, so ffmpeg's time is never counted.
  const TFiles files = MakeFiles(dir.path(), seconds);
  // Alternating rounds, the best of three each, so a busy moment of the
  // machine does not fall on one side only.
  double engines = 1e9, bare = 1e9, plain = 1e9;
  for (int round = 0; round < 3; ++round) {
    engines = std::min(engines, Engines(files, seconds, true));
    bare = std::min(bare, LayerAlone(files, seconds));
    plain = std::min(plain, Engines(files, seconds, false));
  }
  std::printf("%d items with bed, voice-over and jingle, %.0f s offline at 48 kHz\n", kItems, seconds);
  std::printf("  engines with overlays  %8.1f x real time\n", seconds / engines);
  std::printf("  the layer alone        %8.1f x real time\n", seconds / bare);
  std::printf("  engines, no overlays   %8.1f x real time (10 decoders, not 40)\n", seconds / plain);
  // For example, 2.2 s for the engines against 2.0 s for the layer alone gives +10.0 %, which is
  // still met.
  const double over = (engines / bare - 1.0) * 100.0;
  std::printf("  engines over the layer alone: %+.1f %% (goal: at most +10 %%) %s\n", over,
              over <= 10.0 ? "met" : "MISSED");
  FinishEngineMessages();
  (void)SoundFree();
  return 0;
}
