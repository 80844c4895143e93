/*
 * Tests the audio manager (TAudio) against virtual sound devices: opening and freeing outputs for
 * a mixer stream, choosing the path by method and device type, reports for missing, lost or
 * refused devices, reopening, sharing one device between two outputs, per-output buffer sizes,
 * volume, input lists and a few helpers. The fixture installs a default virtual device that
 * captures to a WAV file and creates a manager whose report callback collects texts. It also
 * creates a nonstop float mixer at 48 kHz stereo. Tests feed mixers from user streams that write
 * known values, advance the device clock by a frame count, then read the capture and check exact
 * samples. Reports and reopens arrive through queued main-thread work, so several tests pump the
 * main thread until the expected effect appears.
 */
#include "audio/audio_main.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/HxInput.h"
#include "foundation/com_bootstrap.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_utils.h"
#include "platform/sound/sound_effects.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_userstream.h"
#include "support/msgbox_recorder.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"

namespace audio_main_test {

namespace {

// Float decoding throughout: the user procs write floats and the captured WAV is compared value
// for value.
constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;

/// Every frame holds its own number, so where the heard sound came from
/// shows. A test may move the count while the update thread renders.
uint32_t CountingProc(THSound, void* buffer, uint32_t length, void* user) {
  // atomic_ref lets a test store a new count while the update thread is inside this proc;
  // fetch_add hands out the value before the increment, so frames read 0, 1, 2 and so on.
  std::atomic_ref<float> next(*static_cast<float*>(user));
  float* f = static_cast<float*>(buffer);
  // length is in bytes and a stereo float frame is 8 bytes: 80 bytes gives frames 0 to 9, each
  // number written to both channels.
  for (uint32_t i = 0; i < length / 8; ++i) f[2 * i] = f[2 * i + 1] = next.fetch_add(1.0f);
  return length;
}

/// A constant on both channels; user points at the value.
uint32_t ConstantProc(THSound, void* buffer, uint32_t length, void* user) {
  const float v = *static_cast<const float*>(user);
  float* f = static_cast<float*>(buffer);
  // length / 4 floats, so every interleaved sample of both channels gets v.
  for (uint32_t i = 0; i < length / 4; ++i) f[i] = v;
  return length;
}

/// Device names are unique per process: the device list only grows.
std::shared_ptr<TVirtualSoundBackend> MakeDevice(const QString& name, const QString& capture,
                                                 const QString& hostApi = QString(), bool refuseExclusive = false) {
  // Each call increments serial, so a second "Fake A" device gets another number than the first.
  static int serial = 0;
  TVirtualSoundBackend::TOptions o;
  o.Name = QStringLiteral("%1 %2").arg(name).arg(++serial);
  // With TestClock, playback moves only through Advance, and the capture then holds exactly the
  // advanced frames, as the size checks below expect.
  o.TestClock = true;
  o.CaptureFile = capture;
  o.HostApi = hostApi;
  o.RefuseExclusive = refuseExclusive;
  return std::make_shared<TVirtualSoundBackend>(o);
}

// Fixture shared by the TAudio tests; Ini is the settings object the manager reads its outputs
// from.
class AudioMainTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The default device must be in place before the manager is built, so that ":default" resolves
    // to it.
    Default = MakeDevice(QStringLiteral("Default capture"), Dir.File("default.wav"));
    SoundSetDefaultDevice(Default);
    Reports.clear();
    // Every report text the manager gives lands in Reports, which tests count and compare.
    Manager = std::make_unique<TAudio>(&Ini, [this](const QString& t) { Reports << t; });
    Audio = Manager.get();
    Mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    ASSERT_NE(Mixer, 0u);
  }
  // The mixer is freed before the manager; destroying the manager is expected to clear the global
  // Audio pointer that SetUp filled.
  void TearDown() override {
    SoundChannelFree(Mixer);
    Manager.reset();
    EXPECT_EQ(Audio, nullptr);
    SoundSetDefaultDevice(nullptr);
    // Waits for pending sound-sync work so none of it runs into the next test.
    SoundSyncWaitIdle();
  }
  // Output 2 is the one named "Prelisten" (see OutputNames), which appears in the report texts.
  TOutputDevice& Out2() { return Ini.OutputDevice[2]; }
  /// Names output 2's device the way a settings file does.
  void UseDevice(const std::shared_ptr<TVirtualSoundBackend>& d) {
    Out2().Method = kDevMethodOwn;
    Out2().DeviceID = d->Driver();
    Out2().DeviceName2 = d->Name();
  }
  bool DeviceInit(int index) {
    TSoundDeviceInfo info;
    // A device counts as open while its info carries kSoundDeviceInit; tests use this to check
    // that freeing an output closed its device.
    return SoundGetDeviceInfo(index, info) && (info.Flags & kSoundDeviceInit);
  }
  /// Runs queued main-thread work until done() (at most about 2 s).
  bool PumpUntil(const std::function<bool()>& done) {
    // At most 400 rounds of at least 5 ms; each round drains sync work, runs queued main-thread
    // calls and Qt events.
    for (int i = 0; i < 400 && !done(); ++i) {
      SoundSyncWaitIdle();
      CheckSynchronize();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // done() is checked once more so that success reached in the last round still counts.
    return done();
  }
  /// Lets late work arrive: pumps for about 200 ms.
  void Settle() {
    for (int i = 0; i < 40; ++i) {
      SoundSyncWaitIdle();
      CheckSynchronize();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void PumpMainThread() {
    // Stops at the first report, after at most about 1 s.
    for (int i = 0; i < 200 && Reports.isEmpty(); ++i) {
      SoundSyncWaitIdle();
      CheckSynchronize();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  TTestDir Dir;
  TSystemIni Ini;
  QStringList Reports;
  std::shared_ptr<TVirtualSoundBackend> Default;
  std::unique_ptr<TAudio> Manager;
  THSound Mixer = 0;
};

TEST_F(AudioMainTest, Output2PlaysTheProgramsMixerOnTheDefaultDevice) {
  // Static so the pointer given to the user stream stays valid; reset because a previous run may
  // have counted it up.
  static float next = 0;
  next = 0;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &CountingProc, &next);
  ASSERT_TRUE(SoundMixerStreamAddChannel(Mixer, s, kSoundStreamAutoFree));
  Manager->InitOutput(2, Mixer);
  TSplitterArray outs = Manager->Outputs();
  ASSERT_EQ(outs.size(), static_cast<size_t>(Ini.OutputDevice.Count()));
  EXPECT_EQ(outs[2].InitResult, 0);
  EXPECT_NE(outs[2].Handle, 0u);
  // The default device sits at index 1.
  EXPECT_EQ(Out2().PrevDeviceIdx, 1);  // ":default"
  // 4800 frames are 100 ms at 48 kHz.
  ASSERT_TRUE(Default->Advance(4800));
  Manager->FreeOutput(2);
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u);
  EXPECT_FALSE(DeviceInit(1));
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("default.wav"));
  ASSERT_EQ(heard.size(), 4800u * 2);
  // Each left sample equals its frame index: the device heard the mixer from its first frame, with
  // nothing skipped or repeated.
  for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(heard[2 * i], static_cast<float>(i));
  EXPECT_TRUE(Reports.isEmpty());
}

TEST_F(AudioMainTest, PathChoiceByMethodAndDevice) {
  struct TCase {
    int32_t Method;
    TOutputDevType DevType;
    const char* DeviceID;
    bool Handle;
    bool Reported;
  };
  // Each row gives method, device type and ID, and whether a handle opens and whether a not-found
  // report is given.
  const TCase cases[] = {
      {kDevMethodNone, odRegular, "", false, false},         // not used: nothing opens
      {kDevMethodOwn, odRegular, ":decode", false, false},   // device 0: no sound
      {kDevMethodWasapi, odRegular, ":default", true, false},
      {kDevMethodOwn, odMixer, ":default", true, false},
      // A Windows identifier from the host's file: reported, then the default plays.
      {kDevMethodOwn, odRegular, "{0.0.0.00000000}.{5e6b1f2a-0001}", true, true},
  };
  // Clears the once-only not-found memory, so the last row's report shows even if an earlier test
  // already gave one.
  ResetDeviceNotFoundReport();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DeviceID);
    Reports.clear();
    Out2().Method = c.Method;
    Out2().DevType = c.DevType;
    Out2().DeviceID = QString::fromLatin1(c.DeviceID);
    Out2().DeviceName2 = c.Reported ? QStringLiteral("Speakers (Realtek(R) Audio)") : QString();
    Manager->InitOutput(2, Mixer);
    const TSplitter out = Manager->Outputs()[2];
    // InitResult is 0 in every row, including the rows that open no handle.
    EXPECT_EQ(out.InitResult, 0);
    EXPECT_EQ(out.Handle != 0, c.Handle);
    ASSERT_EQ(Reports.size(), c.Reported ? 1 : 0);
    if (c.Reported) {
      EXPECT_EQ(Reports[0], QStringLiteral("'Prelisten' Playback device not found (Speakers (Realtek(R) Audio)), "
                                           "using the default device."));
    }
    Manager->FreeOutput(2);
  }
  // Every prelisten opens the output again: the report is not repeated.
  Reports.clear();
  // Out2 still names the unknown device of the last row.
  Manager->InitOutput(2, Mixer);
  EXPECT_NE(Manager->Outputs()[2].Handle, 0u);
  EXPECT_TRUE(Reports.isEmpty());
  Manager->FreeOutput(2);
}

TEST_F(AudioMainTest, AFailingDeviceGivesItsCodeAsInitResult) {
  auto fake = MakeDevice(QStringLiteral("Fake failing"), QString());
  SoundAddDevice(fake);
  // Opening fails with seBusy until FailOpen(0) clears it.
  fake->FailOpen(seBusy);
  UseDevice(fake);
  Manager->InitOutput(2, Mixer);
  // The device's error code becomes the output's InitResult and no handle is kept.
  EXPECT_EQ(Manager->Outputs()[2].InitResult, seBusy);
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u);
  fake->FailOpen(0);
  Manager->InitOutput(2, Mixer);
  EXPECT_EQ(Manager->Outputs()[2].InitResult, 0);
  EXPECT_NE(Manager->Outputs()[2].Handle, 0u);
}

TEST_F(AudioMainTest, ReopeningFreesTheOldSplitAndClosingUsesWhatWasOpened) {
  auto a = MakeDevice(QStringLiteral("Fake A"), QString());
  auto b = MakeDevice(QStringLiteral("Fake B"), QString());
  const int ia = SoundAddDevice(a), ib = SoundAddDevice(b);
  UseDevice(a);
  Manager->InitOutput(2, Mixer);
  const THSound first = Manager->Outputs()[2].Handle;
  ASSERT_NE(first, 0u);
  Manager->InitOutput(2, Mixer);
  const THSound second = Manager->Outputs()[2].Handle;
  ASSERT_NE(second, 0u);
  // The first handle was freed by the reopening: asking about it gives saStopped and sets
  // seHandle.
  EXPECT_EQ(SoundChannelIsActive(first), saStopped);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);  // the old split is gone
  EXPECT_EQ(SoundChannelIsActive(second), saPlaying);
  // The settings change under an open output; closing closes device A.
  UseDevice(b);
  Manager->FreeOutput(2);
  // A was opened and is closed; B was never opened, so its open count stays 0.
  EXPECT_FALSE(DeviceInit(ia));
  EXPECT_FALSE(DeviceInit(ib));
  EXPECT_EQ(b->OpenCount(), 0);
  EXPECT_EQ(SoundChannelIsActive(second), saStopped);
}

TEST_F(AudioMainTest, ALostDeviceIsReportedAndAReopenResumesTheMixer) {
  auto fake = MakeDevice(QStringLiteral("Fake lost"), Dir.File("lost.wav"));
  SoundAddDevice(fake);
  UseDevice(fake);
  static float next = 0;
  next = 0;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &CountingProc, &next);
  ASSERT_TRUE(SoundMixerStreamAddChannel(Mixer, s, kSoundStreamAutoFree));
  Manager->InitOutput(2, Mixer);
  ASSERT_TRUE(fake->Advance(2400));
  // Lose simulates a disconnection; the report comes through main-thread work, hence the pumping.
  fake->Lose();
  PumpMainThread();
  ASSERT_EQ(Reports.size(), 1);
  EXPECT_EQ(Reports[0], QStringLiteral("Playback device disconnected (Prelisten). Sound processing stopped. "));
  Manager->InitOutput(2, Mixer);
  ASSERT_EQ(Manager->Outputs()[2].InitResult, 0);
  ASSERT_TRUE(fake->Advance(2400));
  Manager->FreeOutput(2);
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("lost.wav"));
  ASSERT_EQ(heard.size(), 2400u * 2);
  // The mixer went on from where it was: nothing of it was lost but what
  // the old device had rendered ahead.
  EXPECT_GE(heard[0], 2400.0f);
  for (size_t i = 1; i < 2400; ++i) ASSERT_EQ(heard[2 * i], heard[0] + static_cast<float>(i));
}

TEST_F(AudioMainTest, ResetDeviceBufferMakesASeekHeardAtOnce) {
  static float next = 0;
  next = 0;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &CountingProc, &next);
  ASSERT_TRUE(SoundMixerStreamAddChannel(Mixer, s, kSoundStreamAutoFree));
  Manager->InitOutput(2, Mixer);
  // 960 frames are 20 ms.
  ASSERT_TRUE(Default->Advance(960));
  // Let the update thread render its 75 ms ahead, then "seek" the source.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stored through atomic_ref because the update thread may be inside CountingProc at this moment.
  std::atomic_ref<float>(next).store(1000000);
  // Drops what the device had rendered ahead, so the next frames come from the new count.
  Manager->ResetDeviceBuffer(2);
  ASSERT_TRUE(Default->Advance(960));
  Manager->FreeOutput(2);
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("default.wav"));
  ASSERT_EQ(heard.size(), 1920u * 2);
  // Frame 959 is the last one advanced before the reset and still carries the old count.
  EXPECT_EQ(heard[2 * 959], 959.0f);
  EXPECT_GE(heard[2 * 960], 1000000.0f);  // nothing rendered before the seek is heard
  // Out of range and closed outputs are ignored.
  Manager->ResetDeviceBuffer(99);
  Manager->FreeOutput(99);
  Manager->InitOutput(99, Mixer);
}

// The three routes: the library's own method, the WASAPI mixer method and ASIO.
enum TMode { mLibrary, mMixer, mAsio };

/// Names d as the output's device on the given path.
void Route(TOutputDevice& o, const std::shared_ptr<TVirtualSoundBackend>& d, TMode mode) {
  o.DevType = odMixer;
  o.Method = mode == mLibrary ? kDevMethodOwn : mode == mMixer ? kDevMethodWasapi : kDevMethodAsio;
  o.DeviceID = d->Driver();
  o.DeviceName2 = d->Name();
  // 40 ms buffer (BufSize is in ms, as the 120 ms check below shows), on channels 0 and 1.
  o.BufSize = 40;
  o.Chan1 = 0;
  o.Chan2 = 1;
}

// value must outlive the stream, so callers pass statics.
THSound ConstantSource(THSound mixer, float* value) {
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, value);
  EXPECT_TRUE(SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree));
  return s;
}

TEST_F(AudioMainTest, TwoOutputsShareOneDeviceInEachSplitMode) {
  struct TCase {
    const char* Name;
    TMode Mode;
    bool Splitter, VolFX;
  };
  // Only the mixer route uses a splitter and only the ASIO route a volume effect; the library
  // route uses neither.
  const TCase cases[] = {{"library", mLibrary, false, false}, {"mixer", mMixer, true, false}, {"asio", mAsio, false, true}};
  static float a = 0.25f, b = 0.5f;
  // Every route runs once with the linear and once with the logarithmic volume curve.
  for (const bool lg : {false, true})
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (lg ? " Lg" : ""));
    Ini.Lg = lg;  // the logarithmic curve puts half volume at -50 dB on every path
    // Linear half volume is 0.5; logarithmic is 10^(-50/20), about 0.00316.
    const float half = lg ? std::pow(10.0f, -50.0f / 20.0f) : 0.5f;
    const QString wav = Dir.File(QStringLiteral("split-%1-%2.wav").arg(QLatin1String(c.Name)).arg(lg));
    // A device on the ASIO route must report the ASIO host API.
    auto dev = MakeDevice(QStringLiteral("Fake shared"), wav, c.Mode == mAsio ? kSoundAsioHostApi : QString());
    const int index = SoundAddDevice(dev);
    const THSound ma = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    const THSound mb = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    ConstantSource(ma, &a);
    ConstantSource(mb, &b);
    Route(Ini.OutputDevice[0], dev, c.Mode);
    Route(Ini.OutputDevice[1], dev, c.Mode);
    Manager->InitOutput(0, ma);
    Manager->InitOutput(1, mb);
    const TSplitterArray outs = Manager->Outputs();
    for (int i : {0, 1}) {
      EXPECT_EQ(outs[i].InitResult, 0);
      EXPECT_NE(outs[i].Handle, 0u);
      EXPECT_EQ(outs[i].Splitter != 0, c.Splitter);
      EXPECT_EQ(outs[i].VolFX != 0, c.VolFX);
    }
    // Half volume on output 1 only; output 0 stays at full level.
    Manager->SetVolume(1, 50);
    ASSERT_TRUE(dev->Advance(9600));  // well past what was rendered before both played
    Manager->FreeOutput(0);
    EXPECT_TRUE(DeviceInit(index));  // output 1 still plays on it
    ASSERT_TRUE(dev->Advance(9600));
    Manager->FreeOutput(1);
    EXPECT_FALSE(DeviceInit(index));
    const std::vector<float> heard = ReadFloatWavSamples(wav);
    ASSERT_EQ(heard.size(), 19200u * 2);
    // With linear volume this is 0.25 + 0.25 = 0.5.
    EXPECT_FLOAT_EQ(heard[2 * 9000], 0.25f + 0.5f * half);  // 0.25 beside 0.5 at half volume
    // Frame 19000 falls in the second advance, after output 0 was freed; index + 1 checks the
    // right channel.
    EXPECT_FLOAT_EQ(heard[2 * 19000 + 1], 0.5f * half);    // output 1 alone
    SoundChannelFree(ma);
    SoundChannelFree(mb);
  }
  EXPECT_TRUE(Reports.isEmpty());
}

// Each output renders its own buffer setting ahead: from its device's first
// opening (not the 500 ms the layer starts with), and still after another
// output with another setting opened, when a seek restarts its stream.
TEST_F(AudioMainTest, EachOutputRendersItsOwnBufferAhead) {
  // The layer-wide buffer setting is saved and set to 500 ms, and restored after the loop.
  const uint32_t old = SoundGetConfig(kSoundConfigBuffer);
  ASSERT_TRUE(SoundSetConfig(kSoundConfigBuffer, 500));
  static float level = 0.25f;
  // Selects the device by index and reads the buffer length it was opened with.
  const auto bufferOf = [](int index) {
    TSoundInfo info;
    EXPECT_TRUE(SoundSetDevice(index));
    EXPECT_TRUE(SoundGetInfo(info));
    return info.BufferMs;
  };
  for (const TMode mode : {mLibrary, mMixer}) {
    SCOPED_TRACE(int(mode));
    auto dev = MakeDevice(QStringLiteral("Fake buffer"), QString());
    auto other = MakeDevice(QStringLiteral("Fake other buffer"), QString());
    const int index = SoundAddDevice(dev);
    const int otherIndex = SoundAddDevice(other);
    const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    ConstantSource(mixer, &level);
    Route(Out2(), dev, mode);
    // 120 ms replaces the 40 ms that Route set.
    Out2().BufSize = 120;
    Manager->InitOutput(2, mixer);
    EXPECT_EQ(Manager->Outputs()[2].InitResult, 0);
    EXPECT_EQ(bufferOf(index), 120u);
    ASSERT_TRUE(dev->Advance(960));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the update thread renders ahead again
    // 120 ms at 48 kHz is 5760 frames; the margin of 1024 frames allows for one render block.
    EXPECT_NEAR(double(dev->Ahead()), 5760.0, 1024.0);  // 120 ms at 48 kHz, within one render block

    // A second output with 300 ms on another device; resetting output 2 afterwards must give back
    // 120 ms, not 300 or 500.
    Route(Ini.OutputDevice[0], other, mode);
    Ini.OutputDevice[0].BufSize = 300;
    Manager->InitOutput(0, mixer);
    EXPECT_EQ(bufferOf(otherIndex), 300u);
    Manager->ResetDeviceBuffer(2);
    EXPECT_EQ(bufferOf(index), 120u);
    Manager->FreeOutput(0);
    Manager->FreeOutput(2);
    EXPECT_FALSE(DeviceInit(index));
    SoundChannelFree(mixer);
  }
  (void)SoundSetConfig(kSoundConfigBuffer, old);
}

TEST_F(AudioMainTest, ARateChangeOfAnAsioDeviceIsShownAsAWarning) {
  // Collects the message boxes shown while it lives.
  TMsgBoxRecorder boxes;
  auto asio = MakeDevice(QStringLiteral("Fake asio"), QString(), kSoundAsioHostApi);
  auto plain = MakeDevice(QStringLiteral("Fake plain"), QString());
  SoundAddDevice(asio);
  SoundAddDevice(plain);
  Route(Ini.OutputDevice[0], plain, mLibrary);
  Route(Ini.OutputDevice[3], asio, mAsio);
  Manager->InitOutput(0, Mixer);
  Manager->InitOutput(3, Mixer);
  // The index of the device actually opened, which the warning text names.
  const int asioIdx = Ini.OutputDevice[3].PrevDeviceIdx;
  ASSERT_GE(asioIdx, 0);
  plain->ChangeRate();  // plays on at whatever rate: nothing to say
  asio->ChangeRate();
  // The warning comes through main-thread work; Settle afterwards lets a second, unwanted box
  // arrive if there were one.
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Boxes.isEmpty(); }));
  Settle();
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_EQ(boxes.Boxes[0].Text, QStringLiteral("ASIO Device sample rate changed. Device: %1").arg(asioIdx));
  EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Asio"));
  EXPECT_EQ(boxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
  EXPECT_TRUE(Reports.isEmpty());
}

TEST_F(AudioMainTest, ARefusedExclusiveOpeningFallsBackToSharedOnce) {
  // The last argument makes this device refuse exclusive opening.
  auto dev = MakeDevice(QStringLiteral("Fake exclusive"), QString(), QString(), true);
  SoundAddDevice(dev);
  Route(Out2(), dev, mMixer);
  Out2().Exclusive = true;
  Manager->InitOutput(2, Mixer);
  EXPECT_EQ(Manager->Outputs()[2].InitResult, 0);
  EXPECT_NE(Manager->Outputs()[2].Handle, 0u);
  // A single counted opening and exactly one report, so the shared fallback is tried once.
  EXPECT_EQ(dev->OpenCount(), 1);
  EXPECT_EQ(Reports, QStringList{QStringLiteral("'Prelisten' Unable to init device in exclusive mode, using shared.")});
}

TEST_F(AudioMainTest, AFailedMainDeviceIsReopenedWithTheVolumeSetMeanwhile) {
  auto dev = MakeDevice(QStringLiteral("Fake main"), Dir.File("main.wav"));
  SoundAddDevice(dev);
  Route(Ini.OutputDevice[0], dev, mLibrary);
  // InitMixer builds the music and microphone mixers that InitMainOutputs routes to the main
  // output.
  Manager->InitMixer();
  static float next = 0;
  next = 0;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &CountingProc, &next);
  ASSERT_TRUE(SoundMixerStreamAddChannel(Manager->MusicMixer(), s, kSoundStreamAutoFree));
  Manager->InitMainOutputs(0);
  ASSERT_EQ(Manager->Outputs()[0].InitResult, 0);
  ASSERT_TRUE(dev->Advance(2400));
  dev->Lose();
  ASSERT_TRUE(PumpUntil([&] { return !Reports.isEmpty(); }));
  EXPECT_EQ(Reports[0], QStringLiteral("Playback device disconnected (Main). Sound processing stopped. "
                                       "Attempt to reinit device (%1).").arg(dev->Name()));
  // The lost output has no handle until the reinit opens it again.
  EXPECT_EQ(Manager->Outputs()[0].Handle, 0u);
  Manager->SetVolume(0, 50);  // closed: only kept
  // The reinit opens the device a second time.
  ASSERT_TRUE(PumpUntil([&] { return dev->OpenCount() == 2; }));
  // Waits until the volume set while closed reaches the reopened output.
  ASSERT_TRUE(PumpUntil([&] { return Manager->Outputs()[0].Volume == 50 && Manager->Outputs()[0].Handle != 0; }));
  EXPECT_EQ(Manager->Outputs()[0].InitResult, 0);
  ASSERT_TRUE(dev->Advance(9600));
  Manager->FreeOutput(0);
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("main.wav"));
  ASSERT_EQ(heard.size(), 9600u * 2);
  // The music went on from where it was, at half volume once the volume reached it.
  const float base = heard[2 * 9599] / 0.5f - 9599.0f;
  // 2400 frames played before the loss, so the music went on from there or later.
  EXPECT_GE(base, 2400.0f);
  // Only frames from 4800 on are checked, where the half volume is expected to apply to every
  // frame.
  for (size_t i = 4800; i < 9600; ++i) ASSERT_EQ(heard[2 * i], 0.5f * (base + static_cast<float>(i))) << i;
  EXPECT_EQ(Reports.size(), 1);
}

TEST_F(AudioMainTest, AReopeningThatFailsIsReported) {
  auto dev = MakeDevice(QStringLiteral("Fake monitor"), QString());
  SoundAddDevice(dev);
  Route(Ini.OutputDevice[1], dev, mMixer);
  Manager->InitMixer();
  Manager->InitMainOutputs(1);
  ASSERT_EQ(Manager->Outputs()[1].InitResult, 0);
  // Failing the next opening before the loss makes the reinit fail: a disconnection report, then a
  // reinit failure report.
  dev->FailOpen(seBusy);
  dev->Lose();
  ASSERT_TRUE(PumpUntil([&] { return Reports.size() == 2; }));
  EXPECT_TRUE(Reports[0].startsWith(QStringLiteral("Playback device disconnected (Monitor).")));
  EXPECT_EQ(Reports[1], QStringLiteral("Unable to reinit device: ") + GetAudioErrorText(seBusy, true));
  EXPECT_EQ(Manager->Outputs()[1].InitResult, seBusy);
}

TEST_F(AudioMainTest, ADisabledDeviceWaitsAndAFreedManagerReopensNothing) {
  auto dev = MakeDevice(QStringLiteral("Fake disabled"), QString());
  SoundAddDevice(dev);
  Route(Ini.OutputDevice[0], dev, mLibrary);
  Manager->InitMixer();
  Manager->InitMainOutputs(0);
  dev->Disable();
  ASSERT_TRUE(PumpUntil([&] { return !Reports.isEmpty(); }));
  EXPECT_EQ(Reports[0], QStringLiteral("Playback device disconnected (Main). Sound processing stopped. "
                                       "Attempt to reinit device (%1).").arg(dev->Name()));
  // The reinit thread waits 5 s for a switched-off device; the program closes first.
  Manager.reset();
  EXPECT_EQ(Audio, nullptr);
  // About 200 ms of pumping: no reopening and no further report follow the manager's destruction.
  Settle();
  EXPECT_EQ(dev->OpenCount(), 1);
  EXPECT_EQ(Reports.size(), 1);
}

TEST_F(AudioMainTest, TheMainMixRunsTheMusicThroughTheDSPChannelAndAddsTheMicrophone) {
  auto dev = MakeDevice(QStringLiteral("Fake mix"), Dir.File("mix.wav"));
  SoundAddDevice(dev);
  Route(Ini.OutputDevice[0], dev, mLibrary);
  Manager->InitMixer();
  static float music = 0.5f, mic = 0.125f;
  ConstantSource(Manager->MusicMixer(), &music);
  ConstantSource(Manager->MicMixer(), &mic);
  // A volume effect at 0.5 on the main mixer's DSP channel.
  const THSound fx = SoundChannelSetFX(Manager->MainMixerDSPChan(), fxVolume, 0);
  TSoundVolumeParams half;
  half.Volume = 0.5f;
  ASSERT_TRUE(SoundFXSetParameters(fx, half));
  Manager->InitMainOutputs(-1);  // output 1 is not used, the others are no mixer outputs
  const TSplitterArray outs = Manager->Outputs();
  EXPECT_NE(outs[0].Handle, 0u);
  for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i].Handle, 0u) << i;
  // 9600 frames are 200 ms.
  ASSERT_TRUE(dev->Advance(9600));
  Manager->FreeOutput(0);
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("mix.wav"));
  ASSERT_EQ(heard.size(), 9600u * 2);
  EXPECT_FLOAT_EQ(heard[2 * 9599], 0.5f * 0.5f + 0.125f);  // separate DSP: the microphone is not halved
}

TEST_F(AudioMainTest, SetVolumeKeepsTheValueOfAClosedOutputAndIgnoresOthers) {
  // Setting a volume before any opening still sizes the outputs to the settings' count;
  // out-of-range indexes are ignored.
  Manager->SetVolume(3, 40);  // before any opening sized the outputs
  Manager->SetVolume(99, 10);
  Manager->SetVolume(-1, 10);
  const TSplitterArray outs = Manager->Outputs();
  ASSERT_EQ(outs.size(), static_cast<size_t>(Ini.OutputDevice.Count()));
  EXPECT_EQ(outs[3].Volume, 40);
  EXPECT_EQ(outs[3].Handle, 0u);
}

TEST_F(AudioMainTest, InputListsGrowToTheirIndexes) {
  // Asking for mic 1 grows the list to two entries, leaving entry 0 empty.
  Manager->InitMic(1, 0);
  EXPECT_EQ(Manager->GetMic(0), nullptr);  // an empty entry
  ASSERT_NE(Manager->GetMic(1), nullptr);
  EXPECT_EQ(Manager->GetMic(5), nullptr);
  EXPECT_EQ(Manager->GetMicInput(1), Manager->GetMic(1));
  Manager->InitInputs();
  ASSERT_NE(Manager->GetMic(0), nullptr);
  ASSERT_NE(Manager->GetLine(2), nullptr);
  EXPECT_EQ(Manager->GetLine(2)->InputIdx(), 3);
  EXPECT_EQ(Manager->GetLine(3), nullptr);
  EXPECT_EQ(Manager->GetLineInput(0), Manager->GetLine(0));
  // Freeing empties the entry; index 7 lies outside the list and is ignored.
  Manager->FreeMic(1);
  EXPECT_EQ(Manager->GetMic(1), nullptr);
  Manager->FreeMic(7);
}

TEST(AudioMainNames, TheAddOnListNamesWhatIsDecoded) {
  // Even with a plugin folder that does not exist, the list names built-in decoders such as flac
  // and pcm_s16le; passing false empties it.
  LoadBassPlugins(QStringLiteral("/nonexistent/plugins"), true);
  const QStringList list = LoadedBassPlugins();
  EXPECT_TRUE(list.contains(QStringLiteral("flac")));
  EXPECT_TRUE(list.contains(QStringLiteral("pcm_s16le")));
  LoadBassPlugins(QStringLiteral("/nonexistent/plugins"), false);
  EXPECT_TRUE(LoadedBassPlugins().isEmpty());
}

TEST(AudioMainNames, OutputNames) {
  // Known indexes have fixed names; others fall back to "Device" and the index.
  EXPECT_EQ(GetOutputName(0), QStringLiteral("Main"));
  EXPECT_EQ(GetOutputName(2), QStringLiteral("Prelisten"));
  EXPECT_EQ(GetOutputName(6), QStringLiteral("AUX2"));
  EXPECT_EQ(GetOutputName(7), QStringLiteral("Device 7"));
}

TEST(AudioMainNames, CheckBassErrorIgnoresAlreadyInitialised) {
  // seAlready is no error for CheckBassError; any other code throws with that code and a message
  // that joins the error number and the context text.
  SoundSetError(seAlready);
  EXPECT_NO_THROW(CheckBassError(QStringLiteral("Init")));
  SoundSetError(seBusy);
  try {
    CheckBassError(QStringLiteral("Init"));
    FAIL() << "no exception";
  } catch (const EAudioException& e) {
    EXPECT_EQ(e.ErrCode(), seBusy);
    EXPECT_EQ(e.Message(), QStringLiteral("46 Init"));
  }
  // Clears the error state so later tests start from seOK.
  SoundSetError(seOK);
}

}  // namespace

}  // namespace audio_main_test
