#include "cb_audio.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <thread>

#include "../audio/loopback_server.h"
#include "audio/audio_main.h"
#include "audio/audio_nettransfer.h"
#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_profile.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_thread.h"
#include "foundation/kv_playersettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_sync.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

constexpr int kRate = 44100;

void Pump() {
  (void)SoundSyncWaitIdle();
  (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
  QCoreApplication::processEvents();
  CheckSynchronize();
}

/// The rate of zero crossings of the left channel, in Hz of a sine.
double ToneHz(const std::vector<float>& interleaved) {
  int crossings = 0;
  size_t frames = 0;
  float prev = 0;
  for (size_t i = 0; i + 1 < interleaved.size(); i += 2, ++frames) {
    const float v = interleaved[i];
    if ((prev < 0) != (v < 0) && prev != 0) ++crossings;
    prev = v;
  }
  return frames ? crossings / 2.0 * kRate / double(frames) : 0.0;
}

double Rms(const std::vector<float>& s) {
  double sum = 0;
  for (float v : s) sum += double(v) * v;
  return s.empty() ? 0.0 : std::sqrt(sum / double(s.size()));
}

/// The samples after the first that is not silent.
std::vector<float> Heard(const std::vector<float>& all) {
  size_t first = 0;
  while (first < all.size() && std::fabs(all[first]) < 1e-4f) ++first;
  return {all.begin() + long(first & ~size_t(1)), all.end()};
}

}  // namespace

// The program's audio comes and goes with every library window: each round
// makes the objects, plays a tone through the controller's stream manager
// into the capture device, and frees them while it still plays.
TEST(CratebookAudio, StartAndExitRepeatedPlayThroughTheControllerAndLeaveNothingBehind) {
  TTestDir dir;
  TTestAudio tone;
  tone.Tone(3.0, 440);
  const QString fn = dir.File(u"tone.wav"_s);
  WriteWavFile(fn, tone);
  TProfileStd profile;

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TVirtualSoundBackend::TOptions o;
    o.Name = u"Cratebook audio %1"_s.arg(round);
    o.TestClock = true;
    o.CaptureFile = dir.File(u"capture%1.wav"_s.arg(round));
    auto device = std::make_shared<TVirtualSoundBackend>(o);
    const int index = SoundAddDevice(device);
    THSound mixer = 0;
    {
      TCratebookAudio audio(&profile);
      ASSERT_EQ(Audio, &audio.Devices());
      TPlayback& playback = audio.Playback();
      EXPECT_EQ(playback.PlayerSettings, &PlayerIni());
      EXPECT_EQ(playback.ProfileSettings, &profile);
      EXPECT_EQ(playback.InputManager, &audio.Devices());

      ASSERT_TRUE(SoundInit(index, kRate));
      ASSERT_TRUE(SoundSetDevice(index));
      mixer = SoundMixerStreamCreate(kRate, 2, kSoundSampleFloat | kSoundMixerNonstop);
      ASSERT_NE(mixer, 0u);
      std::unique_ptr<IStreamEngine> engine = playback.StreamManager().NewSimpleStream(fn, mixer, 0);
      auto* player = dynamic_cast<TPlaybackEngine*>(engine.get());
      ASSERT_NE(player, nullptr);
      ASSERT_EQ(player->ErrorCode(), 0);
      player->Play();
      // The device renders ahead from here on: the tone is in it at once.
      ASSERT_TRUE(SoundChannelPlay(mixer, false));
      for (int ms = 0; ms < 500; ms += 10) {
        ASSERT_TRUE(device->Advance(kRate / 100));
        Pump();
      }
      EXPECT_EQ(player->PlaybackState(), psPlay);
      // The preview window frees its engine before the library window
      // frees the audio.
      engine.reset();
    }
    EXPECT_EQ(Audio, nullptr);
    EXPECT_TRUE(WaitForNetTransfers(0));
    EXPECT_TRUE(FinishBackgroundTerminators(0ms));
    (void)SoundChannelFree(mixer);
    ASSERT_TRUE(SoundSetDevice(index));
    (void)SoundFree();

    const std::vector<float> heard = Heard(ReadFloatWavSamples(o.CaptureFile));
    ASSERT_GT(heard.size(), size_t(kRate / 5 * 2));
    EXPECT_GT(Rms(heard), 0.1);
    EXPECT_NEAR(ToneHz(heard), 440.0, 15.0);
  }
}

// A stream whose server accepts and then never answers is still
// connecting when the program closes: the close must not wait on it, and
// nothing of it may run on afterwards.
TEST(CratebookAudio, ExitWhileAStreamIsStillConnectingEndsItsTransfer) {
  TLoopbackServer server([](const TLoopbackRequest&, TLoopbackConnection& c) {
    while (!c.Stopping() && !c.ClientGone()) std::this_thread::sleep_for(10ms);
  });
  TProfileStd profile;
  {
    TCratebookAudio audio(&profile);
    const THSound mixer = SoundMixerStreamCreate(kRate, 2, kSoundSampleFloat | kSoundStreamDecode);
    ASSERT_NE(mixer, 0u);
    std::unique_ptr<IStreamEngine> engine =
        audio.Playback().StreamManager().NewSimpleStream(server.Url(u"/stall"_s), mixer, 0);
    auto* player = dynamic_cast<TPlaybackEngine*>(engine.get());
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->Kind(), pkNetworkStream);
    // Until the server has the request the connect thread is surely busy.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.Requests().isEmpty() && std::chrono::steady_clock::now() < until) {
      Pump();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(server.Requests().isEmpty());
    engine.reset();
    (void)SoundChannelFree(mixer);
  }
  EXPECT_EQ(Audio, nullptr);
  EXPECT_TRUE(WaitForNetTransfers(0)) << "a transfer outlived the close";
  EXPECT_TRUE(FinishBackgroundTerminators(0ms)) << "a connect thread outlived the close";
}
