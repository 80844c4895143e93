#include "audio/audio_main.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/hx_mainthread.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_userstream.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;

/// Every frame holds its own number, so where the heard sound came from shows.
uint32_t CountingProc(THSound, void* buffer, uint32_t length, void* user) {
  auto* next = static_cast<float*>(user);
  float* f = static_cast<float*>(buffer);
  for (uint32_t i = 0; i < length / 8; ++i) {
    f[2 * i] = f[2 * i + 1] = *next;
    *next += 1;
  }
  return length;
}

/// Device names are unique per process: the device list only grows.
std::shared_ptr<TVirtualSoundBackend> MakeDevice(const QString& name, const QString& capture) {
  static int serial = 0;
  TVirtualSoundBackend::TOptions o;
  o.Name = QStringLiteral("%1 %2").arg(name).arg(++serial);
  o.TestClock = true;
  o.CaptureFile = capture;
  return std::make_shared<TVirtualSoundBackend>(o);
}

class AudioMainTest : public ::testing::Test {
protected:
  void SetUp() override {
    Default = MakeDevice(QStringLiteral("Default capture"), Dir.File("default.wav"));
    SoundSetDefaultDevice(Default);
    Reports.clear();
    Manager = std::make_unique<TAudio>(&Ini, [this](const QString& t) { Reports << t; });
    Audio = Manager.get();
    Mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    ASSERT_NE(Mixer, 0u);
  }
  void TearDown() override {
    SoundChannelFree(Mixer);
    Manager.reset();
    EXPECT_EQ(Audio, nullptr);
    SoundSetDefaultDevice(nullptr);
    SoundSyncWaitIdle();
  }
  TOutputDevice& Out2() { return Ini.OutputDevice[2]; }
  /// Names output 2's device the way a settings file does.
  void UseDevice(const std::shared_ptr<TVirtualSoundBackend>& d) {
    Out2().Method = kDevMethodOwn;
    Out2().DeviceID = d->Driver();
    Out2().DeviceName2 = d->Name();
  }
  bool DeviceInit(int index) {
    TSoundDeviceInfo info;
    return SoundGetDeviceInfo(index, info) && (info.Flags & kSoundDeviceInit);
  }
  void PumpMainThread() {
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
  static float next = 0;
  next = 0;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &CountingProc, &next);
  ASSERT_TRUE(SoundMixerStreamAddChannel(Mixer, s, kSoundStreamAutoFree));
  Manager->InitOutput(2, Mixer);
  TSplitterArray outs = Manager->Outputs();
  ASSERT_EQ(outs.size(), static_cast<size_t>(Ini.OutputDevice.Count()));
  EXPECT_EQ(outs[2].InitResult, 0);
  EXPECT_NE(outs[2].Handle, 0u);
  EXPECT_EQ(Out2().PrevDeviceIdx, 1);  // ":default"
  ASSERT_TRUE(Default->Advance(4800));
  Manager->FreeOutput(2);
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u);
  EXPECT_FALSE(DeviceInit(1));
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("default.wav"));
  ASSERT_EQ(heard.size(), 4800u * 2);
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
  const TCase cases[] = {
      {kDevMethodNone, odRegular, "", false, false},         // not used: nothing opens
      {kDevMethodOwn, odRegular, ":decode", false, false},   // device 0: no sound
      {kDevMethodWasapi, odRegular, ":default", true, false},
      {kDevMethodOwn, odMixer, ":default", true, false},
      // A Windows identifier from the host's file: reported, then the default plays.
      {kDevMethodOwn, odRegular, "{0.0.0.00000000}.{5e6b1f2a-0001}", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DeviceID);
    Reports.clear();
    Out2().Method = c.Method;
    Out2().DevType = c.DevType;
    Out2().DeviceID = QString::fromLatin1(c.DeviceID);
    Out2().DeviceName2 = c.Reported ? QStringLiteral("Speakers (Realtek(R) Audio)") : QString();
    Manager->InitOutput(2, Mixer);
    const TSplitter out = Manager->Outputs()[2];
    EXPECT_EQ(out.InitResult, 0);
    EXPECT_EQ(out.Handle != 0, c.Handle);
    ASSERT_EQ(Reports.size(), c.Reported ? 1 : 0);
    if (c.Reported) {
      EXPECT_EQ(Reports[0], QStringLiteral("'Prelisten' Playback device not found (Speakers (Realtek(R) Audio)), "
                                           "using the default device."));
    }
    Manager->FreeOutput(2);
  }
}

TEST_F(AudioMainTest, AFailingDeviceGivesItsCodeAsInitResult) {
  auto fake = MakeDevice(QStringLiteral("Fake failing"), QString());
  SoundAddDevice(fake);
  fake->FailOpen(seBusy);
  UseDevice(fake);
  Manager->InitOutput(2, Mixer);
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
  EXPECT_EQ(SoundChannelIsActive(first), saStopped);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);  // the old split is gone
  EXPECT_EQ(SoundChannelIsActive(second), saPlaying);
  // The settings change under an open output; closing closes device A.
  UseDevice(b);
  Manager->FreeOutput(2);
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
  ASSERT_TRUE(Default->Advance(960));
  // Let the update thread render its 75 ms ahead, then "seek" the source.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  next = 1000000;
  Manager->ResetDeviceBuffer(2);
  ASSERT_TRUE(Default->Advance(960));
  Manager->FreeOutput(2);
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("default.wav"));
  ASSERT_EQ(heard.size(), 1920u * 2);
  EXPECT_EQ(heard[2 * 959], 959.0f);
  EXPECT_GE(heard[2 * 960], 1000000.0f);  // nothing rendered before the seek is heard
  // Out of range and closed outputs are ignored.
  Manager->ResetDeviceBuffer(99);
  Manager->FreeOutput(99);
  Manager->InitOutput(99, Mixer);
}

TEST(AudioMainNames, OutputNames) {
  EXPECT_EQ(GetOutputName(0), QStringLiteral("Main"));
  EXPECT_EQ(GetOutputName(2), QStringLiteral("Prelisten"));
  EXPECT_EQ(GetOutputName(6), QStringLiteral("AUX2"));
  EXPECT_EQ(GetOutputName(7), QStringLiteral("Device 7"));
}

TEST(AudioMainNames, CheckBassErrorIgnoresAlreadyInitialised) {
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
  SoundSetError(seOK);
}

}  // namespace
