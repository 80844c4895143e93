#include "platform/sound/sound_mixer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel_impl.h"
#include "platform/sound/sound_localio.h"
#include "platform/sound/sound_mixer_impl.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_effects.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_tempo.h"
#include "platform/sound/sound_userstream.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace sound_mixer_test {

namespace {

constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;
constexpr double kPi = 3.14159265358979323846;

/// What the sync thread delivered, in order.
struct TSyncLog {
  struct TEntry {
    THSound Sync, Channel;
    uint32_t Data;
  };
  std::mutex Lock;
  std::vector<TEntry> Entries;

  static void Proc(THSound sync, THSound channel, uint32_t data, void* user) {
    auto* log = static_cast<TSyncLog*>(user);
    std::lock_guard lock(log->Lock);
    log->Entries.push_back({sync, channel, data});
  }
  size_t Count(THSound sync) {
    std::lock_guard lock(Lock);
    size_t n = 0;
    for (const auto& e : Entries) n += e.Sync == sync;
    return n;
  }
  std::vector<TEntry> Snapshot() {
    std::lock_guard lock(Lock);
    return Entries;
  }
};

/// The frequency of a tone in the left channel of stereo frames, from its
/// sign changes.
double ToneHz(const std::vector<float>& stereo, int rate) {
  int changes = 0;
  for (size_t i = 2; i < stereo.size(); i += 2) changes += (stereo[i] < 0) != (stereo[i - 2] < 0);
  return changes / 2.0 / (static_cast<double>(stereo.size()) / 2 / rate);
}

/// A user stream of a constant value, stereo float, for exact gain checks.
uint32_t ConstantProc(THSound, void* buffer, uint32_t length, void* user) {
  const float v = *static_cast<float*>(user);
  float* f = static_cast<float*>(buffer);
  for (uint32_t i = 0; i < length / 4; ++i) f[i] = v;
  return length;
}

}  // namespace

namespace sound_mixer_test {

/// A local file whose demuxer reads go through a hook of the test's own
/// before the file's; the opaque stays the file's, for its seeks.
class THookedInput : public ISoundMediaInput {
public:
  AVFormatContext* Format() const noexcept override { return FLocal.Format(); }
  bool WindowCutsFile() const noexcept override { return false; }
  bool ReadFailed() const noexcept override { return FLocal.ReadFailed(); }
  int64_t ReadAt(int64_t pos, void* buffer, int64_t size) const override { return FLocal.ReadAt(pos, buffer, size); }
  int64_t LeadingId3Bytes() const noexcept override { return 0; }

protected:
  bool Hook(const QString& file, int (*hook)(void*, uint8_t*, int)) {
    if (FLocal.Open(file, 0, 0) != seOK) return false;
    AVIOContext* pb = FLocal.Format()->pb;
    FRead = pb->read_packet;
    pb->read_packet = hook;
    return true;
  }
  int (*FRead)(void*, uint8_t*, int) = nullptr;

private:
  TLocalMediaInput FLocal;
};

/// A local file whose demuxer reads stop at a gate while it is shut: shows
/// what waits for a decode. One at a time.
class TGatedInput final : public THookedInput {
public:
  ~TGatedInput() override {
    Open();
    std::lock_guard lock(GLock);
    if (GGate == this) GGate = nullptr;
  }
  bool OpenFile(const QString& file) {
    if (!Hook(file, &TGatedInput::Read)) return false;
    std::lock_guard lock(GLock);
    GGate = this;
    return true;
  }
  void Shut() {
    std::lock_guard lock(GLock);
    FShut = true;
  }
  void Open() {
    std::lock_guard lock(GLock);
    FShut = false;
    GWake.notify_all();
  }
  /// True once a read waits at the shut gate.
  bool WaitForBlockedRead(int timeoutMs) {
    std::unique_lock lock(GLock);
    return GWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FBlocked; });
  }

private:
  static int Read(void* opaque, uint8_t* buf, int size) {
    int (*read)(void*, uint8_t*, int) = nullptr;
    {
      std::unique_lock lock(GLock);
      TGatedInput* self = GGate;
      if (!self) return AVERROR_EOF;
      self->FBlocked = self->FShut;
      GWake.notify_all();
      GWake.wait(lock, [self] { return !self->FShut; });
      self->FBlocked = false;
      read = self->FRead;
    }
    return read(opaque, buf, size);
  }

  static inline std::mutex GLock;  // guards the gate's state and GGate
  static inline std::condition_variable GWake;
  static inline TGatedInput* GGate = nullptr;
  bool FShut = false;
  bool FBlocked = false;
};

/// A local file whose demuxer reads each take a while: a decoder slower
/// than a test clock that renders as fast as the test asks. One at a time.
class TSlowInput final : public THookedInput {
public:
  explicit TSlowInput(int msPerRead) : FMs(msPerRead) {}
  ~TSlowInput() override {
    if (GSlow.load() == this) GSlow.store(nullptr);
  }
  bool OpenFile(const QString& file) {
    if (!Hook(file, &TSlowInput::Read)) return false;
    GSlow.store(this);
    return true;
  }

private:
  static int Read(void* opaque, uint8_t* buf, int size) {
    TSlowInput* self = GSlow.load();
    if (!self) return AVERROR_EOF;
    std::this_thread::sleep_for(std::chrono::milliseconds(self->FMs));
    return self->FRead(opaque, buf, size);
  }

  static inline std::atomic<TSlowInput*> GSlow{nullptr};
  const int FMs;
};

}  // namespace sound_mixer_test

namespace {

class SoundMixerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new TTestDir();
    TTestAudio a;
    a.Rate = 48000;
    a.Tone(1.0, 440, 0.3);
    WriteWavFile(Dir->File("a48.wav"), a, weFloat32);
    TTestAudio b;
    b.Rate = 44100;
    b.Tone(1.0, 1000, 0.3);
    WriteWavFile(Dir->File("b44.wav"), b, weFloat32);
    A48 = new TTestAudio(a);
  }
  static void TearDownTestSuite() {
    delete Dir;
    delete A48;
  }
  void TearDown() override { SoundSyncWaitIdle(); }

  static THSound Open(const char* name) { return SoundStreamCreateFile(Dir->File(name), 0, 0, kDecodeFloat); }

  static TTestDir* Dir;
  static TTestAudio* A48;
};
TTestDir* SoundMixerTest::Dir = nullptr;
TTestAudio* SoundMixerTest::A48 = nullptr;

TEST_F(SoundMixerTest, MixesSourcesAtTwoRatesAsTheReferenceMix) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
  ASSERT_NE(mixer, 0u);
  const THSound a = Open("a48.wav"), b = Open("b44.wav");
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, a, kSoundStreamAutoFree));
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, b, kSoundStreamAutoFree));
  const std::vector<float> mix = ReadAllSamples(mixer);
  ASSERT_EQ(mix.size(), 48000u * 2);  // both last one second; the mixer ends with them
  // The 44.1 kHz tone is compared away from its edges, where any resampler rings.
  double worst = 0;
  for (int64_t i = 480; i < 48000 - 480; ++i) {
    const double ref = 0.3 * std::sin(2 * kPi * 440 * i / 48000.0) + 0.3 * std::sin(2 * kPi * 1000 * i / 48000.0);
    for (int c = 0; c < 2; ++c) worst = std::max(worst, std::fabs(mix[static_cast<size_t>(i * 2 + c)] - ref));
  }
  EXPECT_LT(worst, 1e-4);
  SoundSyncWaitIdle();
  EXPECT_EQ(SoundChannelIsActive(a), saStopped);  // auto-freed at the end
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  EXPECT_TRUE(SoundChannelFree(mixer));
}

/// Records the frame each sync was queued at (offline: from the read's start).
struct TFrameLog {
  std::mutex Lock;
  std::vector<int64_t> Frames;
  static void Proc(THSound, THSound, uint32_t, void* user) {
    auto* log = static_cast<TFrameLog*>(user);
    const TSyncRecord* r = CurrentSyncRecord();
    std::lock_guard lock(log->Lock);
    log->Frames.push_back(r ? r->Frame : -1);
  }
};

TEST_F(SoundMixerTest, AResampledSourceKeepsItsOwnTimeline) {
  // The 44.1 kHz source reaches the 48 kHz mixer in one converter pass, but
  // its position, seeks and syncs stay in its own frames.
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound b = Open("b44.wav");
  TFrameLog log;
  ASSERT_NE(SoundChannelSetSync(b, kSoundSyncPos | kSoundSyncOnetime, 11025 * 8, &TFrameLog::Proc, &log), 0u);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, b, 0));
  TSoundChannelInfo info;
  ASSERT_TRUE(SoundChannelGetInfo(b, info));
  EXPECT_EQ(info.Freq, 44100u);
  EXPECT_EQ(SoundChannelGetLength(b), 44100 * 8);
  std::vector<float> buf(24000 * 2);
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), 24000 * 8), 24000 * 8);
  EXPECT_EQ(SoundChannelGetPosition(b), 22050 * 8);
  SoundSyncWaitIdle();
  {
    std::lock_guard lock(log.Lock);
    ASSERT_EQ(log.Frames.size(), 1u);
    EXPECT_EQ(log.Frames[0], 12000);  // a quarter second at either rate
  }
  // A seek while mixing: the mix goes on with the tone from there.
  ASSERT_TRUE(SoundChannelSetPosition(b, 33075 * 8));
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), 9600 * 8), 9600 * 8);
  double worst = 0;
  for (int64_t i = 480; i < 9600; ++i) {
    const double ref = 0.3 * std::sin(2 * kPi * 1000 * (0.75 + i / 48000.0));
    worst = std::max(worst, std::fabs(buf[static_cast<size_t>(i * 2)] - ref));
  }
  EXPECT_LT(worst, 1e-4);
  EXPECT_EQ(SoundChannelGetPosition(b), (33075 + 8820) * 8);
  // Out of the mixer it reads at its own rate again, from where it was.
  ASSERT_TRUE(SoundMixerChannelRemove(b));
  std::vector<float> own(100 * 2);
  ASSERT_EQ(SoundChannelGetData(b, own.data(), 100 * 8), 100 * 8);
  for (int64_t i = 0; i < 100; ++i)
    ASSERT_NEAR(own[static_cast<size_t>(i * 2)], 0.3 * std::sin(2 * kPi * 1000 * (41895 + i) / 44100.0), 1e-6) << i;
  SoundChannelFree(b);
  SoundChannelFree(mixer);
}

TEST_F(SoundMixerTest, AChainOnAResampledSourceRunsAtTheSourcesRate) {
  // A DSP that counts bytes (a duration limit does) must see the file's frames.
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound b = Open("b44.wav");
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, b, 0));
  static int64_t bytes = 0;
  bytes = 0;
  auto count = [](THSound, THSound, float*, uint32_t len, void*) { bytes += len; };
  ASSERT_NE(SoundChannelSetDSP(b, count, nullptr, 0), 0u);
  std::vector<float> buf(48000 * 2);
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), 48000 * 8), 48000 * 8);
  EXPECT_NEAR(static_cast<double>(bytes) / 8, 44100, 1100);  // the resampler reads a little ahead
  // Still the tone, with no jump where the chain came in.
  double worst = 0;
  for (int64_t i = 480; i < 48000 - 480; ++i)
    worst = std::max(worst, std::fabs(buf[static_cast<size_t>(i * 2)] - 0.3 * std::sin(2 * kPi * 1000 * i / 48000.0)));
  EXPECT_LT(worst, 1e-4);
  SoundChannelFree(b);
  SoundChannelFree(mixer);
}

TEST_F(SoundMixerTest, ALoopingSourceWrapsInsideTheMix) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound a = SoundStreamCreateFile(Dir->File("a48.wav"), 0, 0, kDecodeFloat | kSoundSampleLoop);
  TSyncLog log;
  const THSound pos = SoundChannelSetSync(a, kSoundSyncPos, 100 * 8, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, a, 0));
  std::vector<float> buf(130000 * 2);
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4)),
            static_cast<int32_t>(buf.size() * 4));
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], A48->Samples[i % A48->Samples.size()]) << i;
  EXPECT_EQ(SoundChannelGetPosition(a), (130000 - 2 * 48000) * 8);
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(pos), 3u);  // once a round
  SoundChannelFree(a);
  SoundChannelFree(mixer);
}

TEST_F(SoundMixerTest, StartOffsetAndLengthPlaceASource) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
  const THSound a = Open("a48.wav");
  const int64_t fb = 2 * 4;
  ASSERT_TRUE(SoundMixerStreamAddChannelEx(mixer, a, 0, 12000 * fb, 24000 * fb));
  const std::vector<float> mix = ReadAllSamples(mixer);
  ASSERT_EQ(mix.size(), 36000u * 2);
  for (size_t i = 0; i < 12000 * 2; ++i) ASSERT_EQ(mix[i], 0.0f) << i;
  for (size_t i = 0; i < 24000 * 2; ++i) ASSERT_EQ(mix[12000 * 2 + i], A48->Samples[i]) << i;
  // Cut short by its length: kept (no auto-free) and still positioned where it stopped.
  EXPECT_EQ(SoundChannelGetPosition(a), 24000 * fb);
  SoundChannelFree(a);
  SoundChannelFree(mixer);
}

// A start given as a frame of the mixer's clock stays there, however much
// the mixer renders between the choice of the frame and the add.
TEST_F(SoundMixerTest, ASourceAddedAtAFrameOfTheMixersClockStartsOnIt) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const int64_t fb = 2 * 4;
  EXPECT_EQ(SoundMixerStreamGetClock(mixer), 0);
  std::vector<float> buf(1000 * 2);
  const auto bytes = static_cast<uint32_t>(buf.size() * 4);
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), bytes), int32_t(bytes));
  EXPECT_EQ(SoundMixerStreamGetClock(mixer), 1000 * fb);
  static float one = 1.0f, half = 0.5f;
  const THSound a = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &one);
  const THSound b = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &half);
  ASSERT_TRUE(SoundMixerStreamAddChannelAt(mixer, a, 0, 1500 * fb, 0));
  ASSERT_TRUE(SoundMixerStreamAddChannelAt(mixer, b, 0, 200 * fb, 0));  // rendered already: at once
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), bytes), int32_t(bytes));
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], i < 500 * 2 ? 0.5f : 1.5f) << i / 2;
  EXPECT_FALSE(SoundMixerStreamAddChannelAt(mixer, a, 0, -fb, 0));
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  EXPECT_EQ(SoundMixerStreamGetClock(a), -1) << "not a mixer";
  SoundChannelFree(a);
  SoundChannelFree(b);
  SoundChannelFree(mixer);
}

// A DSP learns where in its channel each buffer lies; a source's chain,
// run inside its mixer's render, sees its own positions.
TEST_F(SoundMixerTest, ADSPIsToldThePositionsOfItsBuffer) {
  struct TSeen {
    THSound Channel;
    int64_t Start, End;
  };
  static std::vector<TSeen> seen;
  seen.clear();
  auto record = [](THSound, THSound channel, float*, uint32_t, void*) {
    int64_t start = -1, end = -1;
    if (SoundChannelDSPBufferPos(start, end)) seen.push_back({channel, start, end});
  };
  static float value = 0.25f;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &value);
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  ASSERT_NE(SoundChannelSetDSP(s, record, nullptr, 0), 0u);
  ASSERT_NE(SoundChannelSetDSP(mixer, record, nullptr, 0), 0u);
  const int64_t fb = 2 * 4;
  ASSERT_TRUE(SoundMixerStreamAddChannelEx(mixer, s, 0, 300 * fb, 0));
  std::vector<float> buf(1000 * 2);
  ASSERT_GT(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 0);
  ASSERT_GT(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 0);
  ASSERT_FALSE(seen.empty());
  int64_t sourceEnd = 0;
  std::vector<std::pair<int64_t, int64_t>> mixerBuffers;
  for (const TSeen& e : seen) {
    if (e.Channel == s) {
      EXPECT_EQ(e.Start, sourceEnd) << "the source's buffers follow one another";
      sourceEnd = e.End;
    } else {
      mixerBuffers.emplace_back(e.Start, e.End);
    }
  }
  EXPECT_EQ(sourceEnd, 1700 * fb) << "the source played from 300 frames on";
  EXPECT_EQ(mixerBuffers, (std::vector<std::pair<int64_t, int64_t>>{{0, 1000 * fb}, {1000 * fb, 2000 * fb}}));
  int64_t start = 0, end = 0;
  EXPECT_FALSE(SoundChannelDSPBufferPos(start, end)) << "outside a DSP";
  SoundChannelFree(mixer);
  SoundChannelFree(s);
}

// A resampled source cut by its end and then given more goes on from the
// cut with the resampler and the frames it held, so nothing is skipped,
// and the render thread makes no resampler for it.
TEST_F(SoundMixerTest, ASourceGivenMoreAfterItsEndCutGoesOnFromTheCut) {
  constexpr size_t kCut = 9600;  // 8820 frames of b44.wav at the mixer's rate
  constexpr size_t kFirst = 14400, kThen = 9600;
  auto read = [](THSound mixer, std::vector<float>& into, size_t frames) {
    const size_t at = into.size();
    into.resize(at + frames * 2);
    const auto bytes = static_cast<int32_t>(frames * 8);
    return SoundChannelGetData(mixer, into.data() + at, static_cast<uint32_t>(bytes)) == bytes;
  };
  std::vector<float> out[2];
  for (const bool cut : {false, true}) {
    const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    const THSound b = Open("b44.wav");
    // With a chain the stream delivers at its own rate and the mixer resamples it.
    ASSERT_NE(SoundChannelSetDSP(b, [](THSound, THSound, float*, uint32_t, void*) {}, nullptr, 0), 0u);
    ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, b, 0));
    if (cut) {
      ASSERT_TRUE(SoundMixerChannelSetEnd(b, 8820 * 8));
    }
    ASSERT_TRUE(read(mixer, out[cut], kFirst));
    const uint64_t made = SoundMixerResamplersMadeRendering();
    if (cut) {
      ASSERT_TRUE(SoundMixerChannelSetEnd(b, -1));
    }
    ASSERT_TRUE(read(mixer, out[cut], kThen));
    EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
    SoundChannelFree(b);
    SoundChannelFree(mixer);
  }
  const std::vector<float>& whole = out[0];
  const std::vector<float>& held = out[1];
  for (size_t i = 0; i < kCut * 2; ++i) ASSERT_EQ(held[i], whole[i]) << i;
  for (size_t i = kCut * 2; i < kFirst * 2; ++i) ASSERT_EQ(held[i], 0.0f) << i;
  for (size_t i = 0; i < kThen * 2; ++i) ASSERT_EQ(held[kFirst * 2 + i], whole[kCut * 2 + i]) << i;
}

// An end set by the source's own position cuts it on that frame and fires
// its end sync there, also when the cut is its last frame; a negative end
// lets it play out.
TEST_F(SoundMixerTest, AnEndCutsASourceOnItsFrame) {
  const int64_t fb = 2 * 4;
  for (const int64_t end : {int64_t{30000}, int64_t{48000}, int64_t{-1}}) {
    SCOPED_TRACE(end);
    const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
    const THSound a = Open("a48.wav");
    ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, a, 0));
    TSyncLog log;
    const THSound sync = SoundChannelSetSync(a, kSoundSyncEnd | kSoundSyncMixtime, 0, &TSyncLog::Proc, &log);
    std::vector<float> head(size_t(10000) * 2);
    ASSERT_EQ(SoundChannelGetData(mixer, head.data(), uint32_t(head.size() * 4)), int32_t(head.size() * 4));
    ASSERT_TRUE(SoundMixerChannelSetEnd(a, end < 0 ? -1 : end * fb));
    std::vector<float> mix = ReadAllSamples(mixer);
    mix.insert(mix.begin(), head.begin(), head.end());
    const size_t heard = size_t(end < 0 ? 48000 : end);
    ASSERT_EQ(mix.size(), heard * 2);
    for (size_t i = 0; i < heard * 2; i += 7) ASSERT_EQ(mix[i], A48->Samples[i]) << i;
    ASSERT_TRUE(SoundSyncWaitIdle());
    EXPECT_EQ(log.Count(sync), 1u);
    SoundChannelFree(a);
    SoundChannelFree(mixer);
  }
  const THSound alone = Open("b44.wav");
  EXPECT_FALSE(SoundMixerChannelSetEnd(alone, 0)) << "in no mixer";
  SoundChannelFree(alone);
}

// Adding a source decodes its first second and more; the mix renders on
// meanwhile, with the sources it has.
TEST_F(SoundMixerTest, TheMixRendersOnWhileAnAddedSourceDecodes) {
  static float value = 0.25f;
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &value),
                                         kSoundStreamAutoFree));
  TTestAudio audio;
  audio.Tone(3.0, 440);
  WriteWavFile(Dir->File("gated.wav"), audio, wePcm16);
  auto input = std::make_unique<sound_mixer_test::TGatedInput>();
  ASSERT_TRUE(input->OpenFile(Dir->File("gated.wav")));
  sound_mixer_test::TGatedInput* gate = input.get();
  int32_t err = seOK;
  const THSound gated = CreateDecodeStreamOverInput(std::move(input), QStringLiteral("gated.wav"), kDecodeFloat, 0, err);
  ASSERT_NE(gated, 0u) << err;
  gate->Shut();
  bool added = false;
  std::thread adder([&] { added = SoundMixerStreamAddChannel(mixer, gated, kSoundStreamAutoFree); });
  const bool blocked = gate->WaitForBlockedRead(5000);
  std::vector<float> buf(4800 * 2);
  auto mixed = std::async(std::launch::async,
                          [&] { return SoundChannelGetData(mixer, buf.data(), uint32_t(buf.size() * 4)); });
  const bool rendered = mixed.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  gate->Open();
  adder.join();
  EXPECT_TRUE(blocked) << "the add never read the file";
  EXPECT_TRUE(rendered) << "the mix waited for the added source's decode";
  EXPECT_EQ(mixed.get(), int32_t(buf.size() * 4));
  EXPECT_EQ(buf.front(), 0.25f);
  EXPECT_EQ(buf.back(), 0.25f);
  EXPECT_TRUE(added);
  SoundChannelFree(mixer);
}

// A seek of a source in the mix decodes at its new place while the mix
// renders on from the old one; the next render starts exactly there. The
// same through a time-stretching stream over the source.
TEST_F(SoundMixerTest, TheMixRendersOnWhileASourceSeeks) {
  TTestAudio audio;
  audio.Rate = 48000;
  audio.Tone(3.0, 440, 0.4);
  WriteWavFile(Dir->File("seek.wav"), audio, weFloat32);
  for (const bool stretched : {false, true}) {
    SCOPED_TRACE(stretched ? "time-stretched" : "plain");
    const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    auto input = std::make_unique<sound_mixer_test::TGatedInput>();
    ASSERT_TRUE(input->OpenFile(Dir->File("seek.wav")));
    sound_mixer_test::TGatedInput* gate = input.get();
    int32_t err = seOK;
    THSound s = CreateDecodeStreamOverInput(std::move(input), QStringLiteral("seek.wav"), kDecodeFloat, 0, err);
    ASSERT_NE(s, 0u) << err;
    if (stretched) {
      s = SoundTempoCreate(s, kDecodeFloat | kSoundFxFreeSource);
      ASSERT_TRUE(SoundChannelSetAttribute(s, attTempo, 5.0f));
    }
    ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, s, 0));
    std::vector<float> buf(4800 * 2);
    ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), uint32_t(buf.size() * 4)), int32_t(buf.size() * 4));
    gate->Shut();
    constexpr int64_t kTarget = 100000;
    bool sought = false;
    std::thread seeker([&] { sought = SoundChannelSetPosition(s, kTarget * 8); });
    const bool blocked = gate->WaitForBlockedRead(5000);
    auto mixed = std::async(std::launch::async,
                            [&] { return SoundChannelGetData(mixer, buf.data(), uint32_t(buf.size() * 4)); });
    const bool rendered = mixed.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    gate->Open();
    seeker.join();
    EXPECT_TRUE(blocked) << "the seek never read the file";
    EXPECT_TRUE(rendered) << "the mix waited for the seek's decode";
    ASSERT_EQ(mixed.get(), int32_t(buf.size() * 4));
    if (!stretched) {
      for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], audio.Samples[4800 * 2 + i]) << i;  // on from before
    }
    EXPECT_TRUE(sought);
    EXPECT_EQ(SoundChannelGetPosition(s), kTarget * 8);
    ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), uint32_t(buf.size() * 4)), int32_t(buf.size() * 4));
    if (!stretched) {
      for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], audio.Samples[kTarget * 2 + i]) << i;
    }
    SoundChannelFree(s);
    SoundChannelFree(mixer);
  }
}

// A source the mixer resamples (it runs a chain at its own rate) sought
// while it plays, and again after its end: the mix goes on with the frames
// from there, none of what the resampler held from before.
TEST_F(SoundMixerTest, AResampledSourcePlaysFromWhereItIsSought) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound b = Open("b44.wav");
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, b, 0));
  ASSERT_NE(SoundChannelSetDSP(b, [](THSound, THSound, float*, uint32_t, void*) {}, nullptr, 0), 0u);
  std::vector<float> buf(9600 * 2);
  auto toneFrom = [&](double seconds) {
    double worst = 0;
    for (int64_t i = 64; i < 9600 - 64; ++i) {
      const double ref = 0.3 * std::sin(2 * kPi * 1000 * (seconds + i / 48000.0));
      worst = std::max(worst, std::fabs(buf[static_cast<size_t>(i * 2)] - ref));
    }
    return worst;
  };
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), 9600 * 8), 9600 * 8);
  ASSERT_TRUE(SoundChannelSetPosition(b, 22050 * 8));
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), 9600 * 8), 9600 * 8);
  EXPECT_LT(toneFrom(0.5), 2e-3);
  std::vector<float> rest(48000 * 2);
  ASSERT_EQ(SoundChannelGetData(mixer, rest.data(), 48000 * 8), 48000 * 8);  // past its end
  EXPECT_EQ(rest.back(), 0.0f);
  ASSERT_TRUE(SoundChannelSetPosition(b, 11025 * 8));
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), 9600 * 8), 9600 * 8);
  EXPECT_LT(toneFrom(0.25), 2e-3);
  SoundChannelFree(b);
  SoundChannelFree(mixer);
}

// A split in a mix that ended with its source plays again when it is
// reset to replay what it had buffered.
TEST_F(SoundMixerTest, AnEndedSplitPlaysAgainWhenItIsResetBack) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound a = Open("a48.wav");
  const THSound split = SoundSplitStreamCreate(a, kDecodeFloat);
  ASSERT_NE(split, 0u);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, split, 0));
  std::vector<float> buf(60000 * 2);
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), uint32_t(buf.size() * 4)), int32_t(buf.size() * 4));
  EXPECT_EQ(buf.back(), 0.0f);  // past its end
  ASSERT_TRUE(SoundSplitStreamResetEx(split, 4800 * 8));
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), 4800 * 8), 4800 * 8);
  for (size_t i = 0; i < 4800 * 2; ++i) ASSERT_EQ(buf[i], A48->Samples[(48000 - 4800) * 2 + i]) << i;
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  SoundChannelFree(a);
}

TEST_F(SoundMixerTest, AMixerPlaysAsASourceOfAnother) {
  const THSound inner = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
  const THSound outer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
  ASSERT_TRUE(SoundMixerStreamAddChannel(inner, Open("a48.wav"), kSoundStreamAutoFree));
  ASSERT_TRUE(SoundMixerStreamAddChannel(outer, inner, kSoundStreamAutoFree));
  ASSERT_TRUE(SoundChannelSetAttribute(inner, attVol, 0.5f));
  const std::vector<float> mix = ReadAllSamples(outer);
  ASSERT_EQ(mix.size(), A48->Samples.size());
  for (size_t i = 0; i < mix.size(); ++i) ASSERT_EQ(mix[i], A48->Samples[i] * 0.5f) << i;
  SoundSyncWaitIdle();
  EXPECT_FALSE(SoundChannelFree(inner));  // ended and auto-freed
  SoundChannelFree(outer);
}

TEST_F(SoundMixerTest, CallerFedStreams) {
  // A push stream stalls when it runs dry and ends after the end mark.
  const THSound push = SoundStreamCreatePush(48000, 2, kDecodeFloat);
  std::vector<float> data(1000 * 2, 0.25f), buf(4000 * 2);
  EXPECT_EQ(SoundStreamPutData(push, data.data(), 1000 * 8), 1000 * 8);
  EXPECT_EQ(SoundChannelGetData(push, buf.data(), 4000 * 8), 1000 * 8);
  EXPECT_EQ(buf[1999], 0.25f);
  EXPECT_EQ(SoundChannelGetData(push, buf.data(), 4000 * 8), 0);
  EXPECT_EQ(SoundChannelIsActive(push), saPlaying);
  EXPECT_EQ(SoundStreamPutData(push, data.data(), 500 * 8 | kSoundStreamProcEnd), 500 * 8);
  EXPECT_EQ(SoundStreamPutData(push, data.data(), 8), -1);
  EXPECT_EQ(SoundErrorGetCode(), seNotAvail);
  EXPECT_EQ(SoundChannelGetData(push, buf.data(), 4000 * 8), 500 * 8);
  EXPECT_EQ(SoundChannelIsActive(push), saStopped);
  SoundChannelFree(push);
  // A 16-bit user stream comes out as floats and ends when its procedure says so.
  auto tone16 = [](THSound, void* buffer, uint32_t length, void* user) -> uint32_t {
    auto* left = static_cast<int*>(user);
    auto* s = static_cast<int16_t*>(buffer);
    const uint32_t frames = std::min<uint32_t>(length / 2, static_cast<uint32_t>(*left));
    for (uint32_t i = 0; i < frames; ++i) s[i] = 16384;
    *left -= static_cast<int>(frames);
    return frames * 2 | (*left == 0 ? kSoundStreamProcEnd : 0u);
  };
  static int left = 3000;
  left = 3000;
  const THSound user = SoundStreamCreateUser(44100, 1, kSoundStreamDecode, tone16, &left);
  const std::vector<float> all = ReadAllSamples(user);
  ASSERT_EQ(all.size(), 3000u);
  EXPECT_EQ(all[0], 0.5f);
  EXPECT_EQ(SoundChannelIsActive(user), saStopped);
  SoundChannelFree(user);
  EXPECT_EQ(SoundStreamCreateUser(0, 2, kDecodeFloat, tone16, &left), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seFreq);
  EXPECT_EQ(SoundStreamCreateUser(48000, 2, kDecodeFloat, nullptr, nullptr), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seParam);
}

TEST_F(SoundMixerTest, BadCallsFailWithTheirCodes) {
  EXPECT_EQ(SoundMixerStreamCreate(0, 2, kDecodeFloat), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seFreq);
  EXPECT_EQ(SoundMixerStreamCreate(400000, 2, kDecodeFloat), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seFreq);
  EXPECT_EQ(SoundMixerStreamCreate(48000, 2, kSoundStreamDecode), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seFormat);
  const THSound m1 = SoundMixerStreamCreate(48000, 2, kDecodeFloat);
  const THSound m2 = SoundMixerStreamCreate(48000, 2, kDecodeFloat);
  const THSound a = Open("a48.wav");
  ASSERT_TRUE(SoundMixerStreamAddChannel(m1, a, 0));
  EXPECT_FALSE(SoundMixerStreamAddChannel(m2, a, 0));
  EXPECT_EQ(SoundErrorGetCode(), seAlready);
  EXPECT_EQ(SoundMixerChannelGetMixer(a), m1);
  EXPECT_FALSE(SoundMixerStreamAddChannel(m1, m1, 0));
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  // A source is read by its mixer only.
  float buf[64];
  EXPECT_EQ(SoundChannelGetData(a, buf, sizeof buf), -1);
  EXPECT_TRUE(SoundMixerChannelRemove(a));
  EXPECT_EQ(SoundMixerChannelGetMixer(a), 0u);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  SoundChannelFree(a);
  for (THSound gone : {a}) {
    EXPECT_FALSE(SoundMixerStreamAddChannel(m1, gone, 0));
    EXPECT_EQ(SoundErrorGetCode(), seHandle);
    EXPECT_FALSE(SoundChannelSetAttribute(gone, attVol, 0.5f));
    EXPECT_EQ(SoundErrorGetCode(), seHandle);
  }
  // Freeing a mixer frees its auto-free sources with it.
  const THSound b = Open("a48.wav");
  ASSERT_TRUE(SoundMixerStreamAddChannel(m2, b, kSoundStreamAutoFree));
  SoundChannelFree(m2);
  EXPECT_FALSE(SoundChannelFree(b));
  SoundChannelFree(m1);
}

TEST_F(SoundMixerTest, VolumeSlideFollowsALinearGainCurve) {
  static float value = 0.5f;
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &value);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, s, 0));
  TSyncLog log;
  const THSound slideSync = SoundChannelSetSync(s, kSoundSyncSlide, 0, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundChannelSlideAttribute(s, attVol, 0.0f, 500));  // 24000 frames
  EXPECT_TRUE(SoundChannelIsSliding(s, attVol));
  std::vector<float> buf(30000 * 2);
  ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 30000 * 8);
  for (int64_t i : {0, 1, 11999, 12000, 23998}) {
    const double gain = 1.0 - static_cast<double>(i + 1) / 24000.0;
    EXPECT_NEAR(buf[static_cast<size_t>(i * 2)], 0.5 * gain, 1e-6) << i;
  }
  EXPECT_EQ(buf[23999 * 2], 0.0f);
  EXPECT_EQ(buf[29999 * 2 + 1], 0.0f);
  EXPECT_FALSE(SoundChannelIsSliding(s, attVol));
  float v = -1;
  ASSERT_TRUE(SoundChannelGetAttribute(s, attVol, v));
  EXPECT_EQ(v, 0.0f);
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(slideSync), 1u);
  SoundChannelFree(mixer);
}

TEST_F(SoundMixerTest, SlideToStopFadesOutThenFreesTheSource) {
  static float value = 1.0f;
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &value);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree));
  TSyncLog log;
  const THSound endSync = SoundChannelSetSync(s, kSoundSyncEnd, 0, &TSyncLog::Proc, &log);
  const THSound freeSync = SoundChannelSetSync(s, kSoundSyncFree, 0, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundChannelSlideAttribute(s, attVol, kSoundSlideStop, 100));  // 4800 frames
  std::vector<float> buf(9600 * 2);
  ASSERT_GT(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 0);
  EXPECT_NEAR(buf[2399 * 2], 0.5, 1e-6);
  for (size_t i = 4799 * 2; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0.0f) << i;
  SoundSyncWaitIdle();
  EXPECT_TRUE(SoundMixerStreamGetChannels(mixer).empty());
  EXPECT_EQ(SoundChannelIsActive(s), saStopped);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  const auto entries = log.Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Sync, endSync);  // in rendered order: the end, then the free
  EXPECT_EQ(entries[1].Sync, freeSync);
  SoundChannelFree(mixer);
}

TEST_F(SoundMixerTest, PauseEnvelopeAndPanShapeASource) {
  static float value = 1.0f;
  const THSound mixer = SoundMixerStreamCreate(1000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound s = SoundStreamCreateUser(1000, 1, kDecodeFloat, &ConstantProc, &value);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, s, kSoundMixerChanPause));
  std::vector<float> buf(100 * 2);
  ASSERT_GT(SoundChannelGetData(mixer, buf.data(), 100 * 8), 0);
  EXPECT_EQ(buf[10], 0.0f);  // paused: nothing
  EXPECT_EQ(SoundMixerChannelFlags(s, 0, kSoundMixerChanPause) & kSoundMixerChanPause, 0u);
  const TSoundMixerNode nodes[] = {{0, 0.0f}, {100 * 8, 1.0f}, {200 * 8, 1.0f}, {300 * 8, 0.0f}};
  ASSERT_TRUE(SoundMixerChannelSetEnvelope(s, kSoundMixerEnvVol, nodes, 4));
  ASSERT_TRUE(SoundChannelSetAttribute(s, attPan, -0.5f));
  buf.resize(400 * 2);
  ASSERT_GT(SoundChannelGetData(mixer, buf.data(), 400 * 8), 0);
  EXPECT_NEAR(buf[50 * 2], 0.5, 1e-6);          // half-way up the envelope, left full
  EXPECT_NEAR(buf[50 * 2 + 1], 0.25, 1e-6);     // right at half for pan -0.5
  EXPECT_NEAR(buf[150 * 2], 1.0, 1e-6);
  EXPECT_NEAR(buf[250 * 2], 0.5, 1e-6);
  EXPECT_EQ(buf[350 * 2], 0.0f);
  const TSoundMixerNode backwards[] = {{800, 1.0f}, {0, 0.0f}};
  EXPECT_FALSE(SoundMixerChannelSetEnvelope(s, kSoundMixerEnvVol, backwards, 2));
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  SoundChannelFree(mixer);
  SoundChannelFree(s);
}

// Stereo sources on the mixer's one-pass road: envelope, slide, both, and a
// start offset, with the first source of a block delayed or not, across
// block edges. Checked against gains computed here.
TEST_F(SoundMixerTest, EnvelopesAndSlidesMixExactlyInAnyOrder) {
  static float va = 0.5f, vb = 0.25f, vc = 0.125f;
  auto slide = [](double from, double to, int64_t total, int64_t k) {
    return k < total ? from + (to - from) * static_cast<double>(k + 1) / static_cast<double>(total) : to;
  };
  auto expected = [&](int64_t i) {
    const double a = va * 0.8 * std::min(1.0, static_cast<double>(i) / 200.0);
    double b = 0;
    if (i >= 50) {
      const int64_t k = i - 50;
      const double env = k < 100 ? 1.0 - 0.5 * k / 100.0 : k < 400 ? 0.5 + 0.5 * (k - 100) / 300.0 : 1.0;
      b = vb * env * slide(1.0, 0.5, 300, k);
    }
    const double c = vc * slide(1.0, 0.0, 1000, i);
    return a + b + c;
  };
  for (const bool delayedFirst : {false, true}) {
    SCOPED_TRACE(delayedFirst ? "the delayed source first" : "an envelope source first");
    const THSound mixer = SoundMixerStreamCreate(1000, 2, kDecodeFloat | kSoundMixerNonstop);
    const THSound a = SoundStreamCreateUser(1000, 2, kDecodeFloat, &ConstantProc, &va);
    const THSound b = SoundStreamCreateUser(1000, 2, kDecodeFloat, &ConstantProc, &vb);
    const THSound c = SoundStreamCreateUser(1000, 2, kDecodeFloat, &ConstantProc, &vc);
    auto addA = [&] {
      ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, a, 0));
      const TSoundMixerNode env[] = {{0, 0.0f}, {200 * 8, 1.0f}};
      ASSERT_TRUE(SoundMixerChannelSetEnvelope(a, kSoundMixerEnvVol, env, 2));
      ASSERT_TRUE(SoundChannelSetAttribute(a, attVol, 0.8f));
    };
    auto addB = [&] {
      ASSERT_TRUE(SoundMixerStreamAddChannelEx(mixer, b, 0, 50 * 8, 0));
      const TSoundMixerNode env[] = {{0, 1.0f}, {100 * 8, 0.5f}, {400 * 8, 1.0f}};
      ASSERT_TRUE(SoundMixerChannelSetEnvelope(b, kSoundMixerEnvVol, env, 3));
      ASSERT_TRUE(SoundChannelSlideAttribute(b, attVol, 0.5f, 300));
    };
    if (delayedFirst) {
      addB();
      addA();
    } else {
      addA();
      addB();
    }
    ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, c, 0));
    ASSERT_TRUE(SoundChannelSlideAttribute(c, attVol, 0.0f, 1000));
    std::vector<float> buf(1200 * 2, 7.0f);  // what a mix leaves unwritten shows
    for (int part = 0; part < 4; ++part)  // block edges inside every ramp
      ASSERT_EQ(SoundChannelGetData(mixer, buf.data() + part * 600, 300 * 8), 300 * 8);
    for (int64_t i = 0; i < 1200; ++i) {
      ASSERT_NEAR(buf[static_cast<size_t>(2 * i)], expected(i), 1e-5) << i;
      ASSERT_NEAR(buf[static_cast<size_t>(2 * i + 1)], expected(i), 1e-5) << i;
    }
    SoundChannelFree(mixer);
    SoundChannelFree(a);
    SoundChannelFree(b);
    SoundChannelFree(c);
  }
}

TEST_F(SoundMixerTest, ChainRunsByPriorityHighestFirst) {
  static float value = 0.25f;
  const THSound s = SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &value);
  auto twice = [](THSound, THSound, float* b, uint32_t len, void*) {
    for (uint32_t i = 0; i < len / 4; ++i) b[i] *= 2;
  };
  auto plusOne = [](THSound, THSound, float* b, uint32_t len, void*) {
    for (uint32_t i = 0; i < len / 4; ++i) b[i] += 1;
  };
  // Set in the "wrong" order: the priorities decide.
  ASSERT_NE(SoundChannelSetDSP(s, plusOne, nullptr, 5), 0u);
  const THSound vol = SoundChannelSetFX(s, fxVolume, 7);
  ASSERT_NE(vol, 0u);
  ASSERT_TRUE(SoundFXSetParameters(vol, TSoundVolumeParams{0.5f, 0}));
  const THSound first = SoundChannelSetDSP(s, twice, nullptr, 10);
  std::vector<float> buf(4096 * 2);
  ASSERT_GT(SoundChannelGetData(s, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 0);
  // The volume glides to 0.5 over its first frames, then holds: 0.25 x 2 x 0.5 + 1.
  EXPECT_NEAR(buf.back(), 1.25, 1e-6);
  ASSERT_TRUE(SoundChannelRemoveDSP(s, first));
  EXPECT_FALSE(SoundChannelRemoveDSP(s, first));
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  ASSERT_GT(SoundChannelGetData(s, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 0);
  EXPECT_NEAR(buf.back(), 1.125, 1e-6);
  // Wrong type of parameters for the effect.
  EXPECT_FALSE(SoundFXSetParameters(vol, TSoundCompressorParams{}));
  EXPECT_EQ(SoundErrorGetCode(), seType);
  SoundChannelFree(s);
}

TEST_F(SoundMixerTest, EffectParametersChangeWithoutAJump) {
  static float value = 0.5f;
  const THSound s = SoundStreamCreateUser(48000, 1, kDecodeFloat, &ConstantProc, &value);
  const THSound vol = SoundChannelSetFX(s, fxVolume, 0);
  const THSound eq = SoundChannelSetFX(s, fxPeakEQ, 1);
  ASSERT_TRUE(SoundFXSetParameters(eq, TSoundPeakEQParams{0, 1.0f, 0, 1000, 0, kSoundFxAllChannels}));
  std::vector<float> buf(2048);
  ASSERT_GT(SoundChannelGetData(s, buf.data(), 2048 * 4), 0);
  ASSERT_TRUE(SoundFXSetParameters(vol, TSoundVolumeParams{0.0f, 0}));
  ASSERT_TRUE(SoundFXSetParameters(eq, TSoundPeakEQParams{0, 1.0f, 0, 1000, 12, kSoundFxAllChannels}));
  ASSERT_GT(SoundChannelGetData(s, buf.data(), 2048 * 4), 0);
  float biggestStep = 0;
  for (size_t i = 1; i < buf.size(); ++i) biggestStep = std::max(biggestStep, std::fabs(buf[i] - buf[i - 1]));
  EXPECT_LT(biggestStep, 0.01f);  // a jump to 0 would be 0.5
  EXPECT_NEAR(buf.back(), 0.0, 1e-6);
  TSoundPeakEQParams band;
  band.Band = 0;
  ASSERT_TRUE(SoundFXGetParameters(eq, band));
  EXPECT_EQ(band.Gain, 12.0f);
  EXPECT_FALSE(SoundFXSetParameters(eq, TSoundPeakEQParams{0, 1.0f, 0, 1000, 40, kSoundFxAllChannels}));
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  SoundChannelFree(s);

  // The compressor's make-up gain, below its threshold: +6 dB doubles the level, in a glide.
  const THSound c = SoundStreamCreateUser(48000, 1, kDecodeFloat, &ConstantProc, &value);
  const THSound comp = SoundChannelSetFX(c, fxCompressor, 0);
  ASSERT_TRUE(SoundFXSetParameters(comp, TSoundCompressorParams{0.0f, 0.0f, 3.0f, 10.0f, 200.0f, kSoundFxAllChannels}));
  ASSERT_GT(SoundChannelGetData(c, buf.data(), 2048 * 4), 0);
  EXPECT_NEAR(buf.back(), 0.5, 1e-6);
  ASSERT_TRUE(SoundFXSetParameters(comp, TSoundCompressorParams{6.0f, 0.0f, 3.0f, 10.0f, 200.0f, kSoundFxAllChannels}));
  ASSERT_GT(SoundChannelGetData(c, buf.data(), 2048 * 4), 0);
  biggestStep = std::fabs(buf[0] - 0.5f);
  for (size_t i = 1; i < buf.size(); ++i) biggestStep = std::max(biggestStep, std::fabs(buf[i] - buf[i - 1]));
  EXPECT_LT(biggestStep, 0.01f);  // a jump would be 0.5
  EXPECT_NEAR(buf.back(), 0.5 * std::pow(10.0, 6.0 / 20), 1e-5);
  SoundChannelFree(c);
}

TEST_F(SoundMixerTest, TempoPlusTenPercentShortensByTenPercent) {
  const THSound src = Open("a48.wav");
  const THSound tempo = SoundTempoCreate(src, kDecodeFloat | kSoundFxFreeSource);
  ASSERT_NE(tempo, 0u);
  EXPECT_EQ(SoundTempoGetSource(tempo), src);
  ASSERT_TRUE(SoundChannelSetAttribute(tempo, attTempo, 10.0f));
  float t = 0;
  ASSERT_TRUE(SoundChannelGetAttribute(tempo, attTempo, t));
  EXPECT_EQ(t, 10.0f);
  const std::vector<float> out = ReadAllSamples(tempo);
  const double frames = static_cast<double>(out.size()) / 2;
  EXPECT_NEAR(frames, 48000 / 1.1, 48000 * 0.005);
  EXPECT_FALSE(SoundChannelSetAttribute(tempo, attTempo, -99.0f));
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  EXPECT_TRUE(SoundChannelFree(tempo));
  EXPECT_FALSE(SoundChannelFree(src));  // freed with the tempo stream
}

// A 500 Hz tone through a stretched stream in a mixer at its rate, read in
// 10 ms blocks; the layer thread is let do its part after each.
class SoundTempoToneTest : public SoundMixerTest {
protected:
  void SetUp() override {
    TTestAudio tone;
    tone.Tone(4.0, 500, 0.3);
    WriteWavFile(Dir->File("tone500.wav"), tone, weFloat32);
    Mixer = SoundMixerStreamCreate(44100, 2, kDecodeFloat | kSoundMixerNonstop);
    Tempo = SoundTempoCreate(Open("tone500.wav"), kDecodeFloat | kSoundFxFreeSource);
    ASSERT_TRUE(SoundChannelSetAttribute(Tempo, attTempo, 4.0f));
    ASSERT_TRUE(SoundMixerStreamAddChannel(Mixer, Tempo, 0));
  }
  void TearDown() override {
    SoundChannelFree(Tempo);
    SoundChannelFree(Mixer);
    SoundMixerTest::TearDown();
  }
  std::vector<float> Play(int blocks) {
    std::vector<float> heard, block(441 * 2);
    for (int i = 0; i < blocks; ++i) {
      EXPECT_EQ(SoundChannelGetData(Mixer, block.data(), 441 * 8), 441 * 8);
      EXPECT_TRUE(SoundSyncWaitIdle());
      heard.insert(heard.end(), block.begin(), block.end());
    }
    return heard;
  }
  THSound Mixer = 0, Tempo = 0;
};

// Set, they reach SoundTouch on the caller's thread; slid, on the layer thread.
TEST_F(SoundTempoToneTest, PitchAndSourceRateMoveTheTone) {
  const struct {
    const char* Name;
    uint32_t Attrib;
    float Value;
    uint32_t SlideMs;
    double Hz;
  } cases[] = {
      {"pitch set", attTempoPitch, 12, 0, 1000},
      {"pitch slide", attTempoPitch, -12, 150, 250},
      {"source-rate set", attTempoFreq, 88200, 0, 1000},
      {"source-rate slide", attTempoFreq, 22050, 150, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    EXPECT_NEAR(ToneHz(Play(20), 44100), 500, 15);
    ASSERT_TRUE(c.SlideMs ? SoundChannelSlideAttribute(Tempo, c.Attrib, c.Value, c.SlideMs)
                          : SoundChannelSetAttribute(Tempo, c.Attrib, c.Value));
    (void)Play(40);  // the slide, and what SoundTouch held from before
    EXPECT_NEAR(ToneHz(Play(30), 44100), c.Hz, c.Hz * 0.03);
    float now = 0;
    EXPECT_TRUE(SoundChannelGetAttribute(Tempo, c.Attrib, now));
    EXPECT_EQ(now, c.Value);
  }
}

// Set for a moment to be checked, a slide's target would pass what SoundTouch
// holds through it at once; and a set ends a slide of its attribute.
TEST_F(SoundTempoToneTest, ASlideStartsWhereTheToneIsAndASetEndsIt) {
  (void)Play(20);
  ASSERT_TRUE(SoundChannelSlideAttribute(Tempo, attTempoPitch, 12, 10000));
  EXPECT_NEAR(ToneHz(Play(10), 44100), 500, 15);
  ASSERT_TRUE(SoundChannelSetAttribute(Tempo, attTempoPitch, 0));
  ASSERT_TRUE(SoundChannelSlideAttribute(Tempo, attTempoFreq, 88200, 2000));
  (void)Play(10);
  ASSERT_TRUE(SoundChannelSetAttribute(Tempo, attTempoFreq, 44100));
  (void)Play(20);
  EXPECT_NEAR(ToneHz(Play(30), 44100), 500, 15);
}

// A mixer that had ended in the mixer it is a source of plays again when
// it is given a new source, from a resampler made by the adding thread.
TEST_F(SoundMixerTest, AnEndedMixerGivenASourcePlaysAgainInItsMixer) {
  auto fresh = [](THSound& outer) {
    outer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    const THSound inner = SoundMixerStreamCreate(44100, 2, kDecodeFloat | kSoundMixerEnd);
    EXPECT_TRUE(SoundMixerStreamAddChannel(inner, Open("b44.wav"), kSoundStreamAutoFree));
    EXPECT_TRUE(SoundMixerStreamAddChannel(outer, inner, 0));  // resampled there
    return inner;
  };
  std::vector<float> want(size_t(48000) * 2), heard(want.size());
  const auto bytes = static_cast<int32_t>(want.size() * 4);
  THSound ref = 0;
  const THSound refInner = fresh(ref);
  ASSERT_EQ(SoundChannelGetData(ref, want.data(), static_cast<uint32_t>(bytes)), bytes);
  THSound outer = 0;
  const THSound inner = fresh(outer);
  std::vector<float> first(size_t(52800) * 2);
  ASSERT_EQ(SoundChannelGetData(outer, first.data(), uint32_t(first.size() * 4)), int32_t(first.size() * 4));
  ASSERT_EQ(SoundChannelIsActive(inner), saStopped);  // ended
  const uint64_t made = SoundMixerResamplersMadeRendering();
  ASSERT_TRUE(SoundMixerStreamAddChannel(inner, Open("b44.wav"), kSoundStreamAutoFree));
  ASSERT_EQ(SoundChannelGetData(outer, heard.data(), static_cast<uint32_t>(bytes)), bytes);
  EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(heard[i], want[i]) << i;
  for (const THSound h : {inner, outer, refInner, ref}) SoundChannelFree(h);
}

// A seek of the stream under a time-stretch stream is a seek of the
// time-stretch stream: what it held from before goes, one that had ended
// plays again, and its mixer resamples it from a resampler the seeking
// thread made.
TEST_F(SoundMixerTest, ASeekOfATempoStreamsSourceSeeksTheTempoStream) {
  constexpr int64_t kTarget = 22050;  // of b44.wav's 44100 frames
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "after its end" : "while it plays");
    std::vector<float> after[2];
    for (const bool viaSource : {false, true}) {
      const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
      const THSound tempo = SoundTempoCreate(Open("b44.wav"), kDecodeFloat | kSoundFxFreeSource);
      ASSERT_TRUE(SoundChannelSetAttribute(tempo, attTempo, 10.0f));
      ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, tempo, 0));
      std::vector<float> buf(static_cast<size_t>(ended ? 48000 : 9600) * 2);
      const auto bytes = static_cast<int32_t>(buf.size() * 4);
      ASSERT_EQ(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(bytes)), bytes);
      const uint64_t made = SoundMixerResamplersMadeRendering();
      ASSERT_TRUE(SoundChannelSetPosition(viaSource ? SoundTempoGetSource(tempo) : tempo, kTarget * 8));
      EXPECT_EQ(SoundChannelGetPosition(tempo), kTarget * 8);
      after[viaSource].resize(9600 * 2);
      ASSERT_EQ(SoundChannelGetData(mixer, after[viaSource].data(), 9600 * 8), 9600 * 8);
      EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
      SoundChannelFree(tempo);
      SoundChannelFree(mixer);
    }
    float loudest = 0;
    for (const float v : after[0]) loudest = std::max(loudest, std::fabs(v));
    EXPECT_GT(loudest, 0.25f);
    for (size_t i = 0; i < after[0].size(); ++i) ASSERT_EQ(after[1][i], after[0][i]) << i;
  }
}

TEST_F(SoundMixerTest, SplitsReadOneSourceEachAtItsOwnPace) {
  const THSound src = Open("a48.wav");
  const THSound s1 = SoundSplitStreamCreate(src, kDecodeFloat);
  const THSound s2 = SoundSplitStreamCreate(src, kDecodeFloat);
  ASSERT_NE(s1, 0u);
  std::vector<float> b1(1000 * 2), b2(400 * 2);
  ASSERT_EQ(SoundChannelGetData(s1, b1.data(), 1000 * 8), 1000 * 8);
  ASSERT_EQ(SoundChannelGetData(s2, b2.data(), 400 * 8), 400 * 8);
  for (size_t i = 0; i < b2.size(); ++i) ASSERT_EQ(b2[i], A48->Samples[i]);
  // A reset drops the backlog: s2 goes on where the source is now.
  ASSERT_TRUE(SoundSplitStreamReset(s2));
  ASSERT_EQ(SoundChannelGetData(s2, b2.data(), 400 * 8), 400 * 8);
  EXPECT_EQ(b2[0], A48->Samples[1000 * 2]);
  const int32_t mono[] = {1, -1};
  const THSound right = SoundSplitStreamCreate(src, kDecodeFloat, mono);
  TSoundChannelInfo info;
  ASSERT_TRUE(SoundChannelGetInfo(right, info));
  EXPECT_EQ(info.Chans, 1u);
  EXPECT_FALSE(SoundMixerStreamAddChannel(SoundMixerStreamCreate(48000, 2, kDecodeFloat), src, 0));
  EXPECT_EQ(SoundErrorGetCode(), seAlready);
  for (THSound h : {s1, s2, right, src}) SoundChannelFree(h);
}

TEST_F(SoundMixerTest, LevelsReadWhatTheMixerPlayed) {
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat);
  const THSound a = Open("a48.wav");
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, a, 0));
  float levels[2];
  EXPECT_FALSE(SoundChannelGetLevel(a, levels, 0.02f, kSoundLevelStereo));
  EXPECT_EQ(SoundErrorGetCode(), seNotAvail);
  std::vector<float> buf(4800 * 2);
  ASSERT_GT(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 0);
  ASSERT_TRUE(SoundChannelGetLevel(a, levels, 0.05f, kSoundLevelStereo));
  EXPECT_NEAR(levels[0], 0.3, 0.002);
  ASSERT_TRUE(SoundChannelGetLevel(a, levels, 0.05f, kSoundLevelStereo | kSoundLevelRMS));
  EXPECT_NEAR(levels[1], 0.3 / std::sqrt(2.0), 0.002);
  SoundChannelSetAttribute(a, attVol, 0.5f);
  ASSERT_GT(SoundChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4)), 0);
  ASSERT_TRUE(SoundChannelGetLevel(a, levels, 0.05f, kSoundLevelMono));
  EXPECT_NEAR(levels[0], 0.15, 0.002);
  SoundChannelFree(mixer);
  SoundChannelFree(a);
}

TEST_F(SoundMixerTest, AFailingSourceEndsAndTheMixerGoesOn) {
  // An MP3 cut in the middle of a frame ends early; its neighbour plays on.
  TTestAudio t;
  t.Rate = 48000;
  t.Tone(2.0, 300, 0.3);
  WriteWavFile(Dir->File("long.wav"), t, wePcm16);
  ConvertWithFfmpeg(Dir->File("long.wav"), Dir->File("long.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"});
  QFile mp3(Dir->File("long.mp3"));
  ASSERT_TRUE(mp3.open(QIODevice::ReadWrite));
  ASSERT_TRUE(mp3.resize(mp3.size() / 2 + 7));
  mp3.close();
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
  const THSound cut = SoundStreamCreateFile(Dir->File("long.mp3"), 0, 0, kDecodeFloat);
  const THSound whole = SoundStreamCreateFile(Dir->File("long.wav"), 0, 0, kDecodeFloat);
  ASSERT_NE(cut, 0u);
  TSyncLog log;
  const THSound end = SoundChannelSetSync(cut, kSoundSyncEnd, 0, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, cut, kSoundStreamAutoFree));
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, whole, kSoundStreamAutoFree));
  const std::vector<float> mix = ReadAllSamples(mixer);
  EXPECT_EQ(mix.size(), 96000u * 2);
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(end), 1u);
  SoundChannelFree(mixer);
}

// ---------------------------------------------------------------------------
// Devices

class SoundDeviceTest : public SoundMixerTest {
protected:
  /// A test-clocked null device writing what it plays to capture.wav.
  int AddCaptureDevice(std::shared_ptr<TVirtualSoundBackend>& backend, const QString& file = {}) {
    TVirtualSoundBackend::TOptions o;
    o.Name = QStringLiteral("Capture");
    o.TestClock = true;
    o.CaptureFile = file;
    backend = std::make_shared<TVirtualSoundBackend>(o);
    return SoundAddDevice(backend);
  }
  /// Checks that no block came late, frees channels and the device, and
  /// gives what the capture file holds.
  static std::vector<float> StopCapture(std::initializer_list<THSound> channels, const QString& file) {
    TSoundInfo info;
    EXPECT_TRUE(SoundGetInfo(info));
    EXPECT_EQ(info.LateBlocks, 0u);
    for (const THSound c : channels) SoundChannelFree(c);
    EXPECT_TRUE(SoundFree());
    return ReadFloatWavSamples(file);
  }
  /// Writes a float WAV of a tone of amplitude 0.3 at rate Hz; gives its samples.
  static TTestAudio WriteTone(const char* name, int rate, double seconds, double hz) {
    TTestAudio audio;
    audio.Rate = rate;
    audio.Tone(seconds, hz, 0.3);
    WriteWavFile(Dir->File(name), audio, weFloat32);
    return audio;
  }
  /// A 48 kHz stereo mixer on a capture device started at 48 kHz; 0 when
  /// either fails.
  THSound CaptureMixer(std::shared_ptr<TVirtualSoundBackend>& backend, const QString& file) {
    const int index = AddCaptureDevice(backend, file);
    if (!SoundInit(index, 48000) || !SoundSetDevice(index)) return 0;
    return SoundMixerStreamCreate(48000, 2, kDecodeFloat);
  }
  /// Adds source to mixer and plays the mix on the device through a split;
  /// the split, or 0 when that fails.
  static THSound PlayInMix(THSound mixer, THSound source) {
    if (!SoundMixerStreamAddChannel(mixer, source, 0)) return 0;
    const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
    return split && SoundChannelPlay(split, true) ? split : 0;
  }
  /// Pulls frames from a test-clocked device near real time, so that the
  /// decoder keeps up with the test clock; false when the layer did not render.
  static bool PlayNearRealTime(TVirtualSoundBackend& dev, int64_t frames) {
    for (int64_t done = 0; done < frames; done += 2400) {
      if (!dev.Advance(std::min<int64_t>(2400, frames - done))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  /// Waits up to 5 s for sync's one delivery; false when it never came.
  static bool Arrives(TSyncLog& log, THSound sync) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.Count(sync) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return log.Count(sync) == 1;
  }
};

TEST_F(SoundDeviceTest, ACapturedPlayThroughHoldsTheMix) {
  std::shared_ptr<TVirtualSoundBackend> dev;
  const QString file = Dir->File("capture.wav");
  const int index = AddCaptureDevice(dev, file);
  ASSERT_TRUE(SoundInit(index, 48000));
  EXPECT_FALSE(SoundInit(index, 48000));
  EXPECT_EQ(SoundErrorGetCode(), seAlready);
  ASSERT_TRUE(SoundSetDevice(index));
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat);
  const THSound a = Open("a48.wav");
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, a, 0));
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);  // a playing split
  ASSERT_NE(split, 0u);
  EXPECT_EQ(SoundChannelIsActive(split), saStopped);
  ASSERT_TRUE(SoundChannelPlay(split, true));
  EXPECT_EQ(SoundChannelIsActive(split), saPlaying);
  ASSERT_TRUE(dev->Advance(24000));
  TSoundInfo info;
  ASSERT_TRUE(SoundGetInfo(info));
  EXPECT_EQ(info.Freq, 48000u);
  const std::vector<float> heard = StopCapture({split, mixer, a}, file);
  ASSERT_EQ(heard.size(), 24000u * 2);
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], A48->Samples[i]) << i;
}

/// The frequency of a tone in channel 0 of interleaved stereo frames
/// [from, to), from its rising zero crossings.
double ToneHz(const std::vector<float>& s, size_t from, size_t to, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    const float a = s[(i - 1) * 2], b = s[i * 2];
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

/// The largest second difference of channel 0: a tone of amplitude a and
/// at most f Hz stays within a * (2 pi f / rate)^2; a gap or a jump does not.
double WorstBend(const std::vector<float>& s) {
  double worst = 0;
  for (size_t i = 2; i < s.size() / 2; ++i)
    worst = std::max(worst, std::fabs(double(s[i * 2]) - 2.0 * s[(i - 1) * 2] + s[(i - 2) * 2]));
  return worst;
}

// A playing tone whose rate is set, or slid, plays on without a gap or a
// jump at the new pitch, and the render thread makes no resampler for it:
// one played at the device's rate and one its decoder resamples for it.
TEST_F(SoundDeviceTest, ARateChangeOfAPlayingToneBendsItsPitchWithoutAJump) {
  struct TCase {
    const char* Name;
    int Rate;
    double Hz;
    bool Slide;
    bool Chain;  // resampled by the mixer from the start
  };
  for (const TCase& k : {TCase{"set, 48 kHz", 48000, 440, false, false},
                         TCase{"set, 44.1 kHz", 44100, 1000, false, false},
                         TCase{"slid, 48 kHz", 48000, 440, true, false},
                         TCase{"slid, 44.1 kHz", 44100, 1000, true, false},
                         TCase{"set, 44.1 kHz with a DSP", 44100, 1000, false, true},
                         TCase{"slid, 44.1 kHz with a DSP", 44100, 1000, true, true}}) {
    SCOPED_TRACE(k.Name);
    WriteTone("bend.wav", k.Rate, 4.0, k.Hz);
    std::shared_ptr<TVirtualSoundBackend> dev;
    const QString file = Dir->File("bend-capture.wav");
    const THSound mixer = CaptureMixer(dev, file);
    ASSERT_NE(mixer, 0u);
    const THSound s = Open("bend.wav");
    if (k.Chain) {
      ASSERT_NE(SoundChannelSetDSP(s, [](THSound, THSound, float*, uint32_t, void*) {}, nullptr, 0), 0u);
    }
    const THSound split = PlayInMix(mixer, s);
    ASSERT_NE(split, 0u);
    auto play = [&](int64_t frames) { return PlayNearRealTime(*dev, frames); };
    ASSERT_TRUE(play(24000));
    const uint64_t made = SoundMixerResamplersMadeRendering();
    const float faster = 1.5f * static_cast<float>(k.Rate);
    if (k.Slide)
      ASSERT_TRUE(SoundChannelSlideAttribute(s, attFreq, faster, 300));
    else
      ASSERT_TRUE(SoundChannelSetAttribute(s, attFreq, faster));
    ASSERT_TRUE(play(72000));
    EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
    const std::vector<float> heard = StopCapture({split, mixer, s}, file);
    ASSERT_EQ(heard.size(), 96000u * 2);
    EXPECT_NEAR(ToneHz(heard, 0, 20000, 48000), k.Hz, k.Hz * 1e-4);
    EXPECT_NEAR(ToneHz(heard, 72000, 96000, 48000), 1.5 * k.Hz, k.Hz * 1e-4);
    // A rate set at once bends the tone by the step it gains, a third of its new step.
    const double step = 2 * kPi * 1.5 * k.Hz / 48000;
    EXPECT_LT(WorstBend(heard), 0.3 * (step * step + (k.Slide ? 0 : step / 3)) * 1.2 + 1e-4);
  }
}

/// Channel 0 of every frame a chain entry was given (up to what was reserved).
struct TChainSeen {
  std::vector<float> Left;
  int64_t Frames = 0;
  static void Proc(THSound, THSound, float* buffer, uint32_t bytes, void* user) {
    auto* seen = static_cast<TChainSeen*>(user);
    const int64_t n = bytes / 8;
    for (int64_t i = 0; i < n && seen->Left.size() < seen->Left.capacity(); ++i) seen->Left.push_back(buffer[i * 2]);
    seen->Frames += n;
  }
};

// A playing 44.1 kHz file in a 48 kHz mix: the mixer's rate comes from its
// decoder until a chain needs the file's own frames. The first entry set
// (and the last removed) while it plays switches the decoder's rate outside
// the source's lock: the mix renders on while the file's reads are held,
// the tone goes on without a gap or a jump at its pitch, and the chain gets
// the file's frames from where it came in, each once. Also across a loop's
// restarts, up to a file's end, and with a seek before the switch frame.
TEST_F(SoundDeviceTest, TheFirstChainEntryOnAPlayingResampledFileSwitchesItsRateWhileTheMixRendersOn) {
  struct TCase {
    const char* Name;
    double Seconds;  // of the file
    bool Loop;
    bool Remove;  // the source has a DSP from the start; its removal switches back
    bool Seek;    // sought to kSeekTo right after the switch was made
    int64_t Heard;  // frames played in all
    int64_t Ahead = 0;  // played with the file's reads held before the change: the read-ahead waits
  };
  constexpr int64_t kSeekTo = 88200;
  for (const TCase& k : {TCase{"first DSP set", 4.0, false, false, false, 96000},
                         TCase{"last DSP removed", 4.0, false, true, false, 96000},
                         TCase{"first DSP set, then a seek", 4.0, false, false, true, 96000},
                         TCase{"first DSP set on a looping file", 0.5, true, false, false, 192000},
                         TCase{"first DSP set near the file's end", 1.6, false, false, false, 96000},
                         TCase{"first DSP set while the file is read ahead", 4.0, false, false, false, 96000, 24000},
                         TCase{"last DSP removed while the file is read ahead", 4.0, false, true, false, 96000, 24000}}) {
    SCOPED_TRACE(k.Name);
    const TTestAudio audio = WriteTone("switch.wav", 44100, k.Seconds, 1000);  // whole periods: a loop goes on smoothly
    const int64_t length = int64_t(audio.Samples.size() / 2);
    const bool toEnd = !k.Loop && k.Seconds * 48000 < k.Heard;
    std::shared_ptr<TVirtualSoundBackend> dev;
    const QString file = Dir->File("switch-capture.wav");
    const THSound mixer = CaptureMixer(dev, file);
    ASSERT_NE(mixer, 0u);
    auto input = std::make_unique<sound_mixer_test::TGatedInput>();
    ASSERT_TRUE(input->OpenFile(Dir->File("switch.wav")));
    sound_mixer_test::TGatedInput* gate = input.get();
    int32_t err = seOK;
    const THSound s = CreateDecodeStreamOverInput(std::move(input), QStringLiteral("switch.wav"),
                                                  kDecodeFloat | (k.Loop ? kSoundSampleLoop : 0), 0, err);
    ASSERT_NE(s, 0u) << err;
    TChainSeen seen;
    seen.Left.reserve(size_t(5 * 44100));
    const THSound first = k.Remove ? SoundChannelSetDSP(s, &TChainSeen::Proc, &seen, 0) : 0;
    TSyncLog log;
    const THSound end = SoundChannelSetSync(s, kSoundSyncEnd, 0, &TSyncLog::Proc, &log);
    const THSound split = PlayInMix(mixer, s);
    ASSERT_NE(split, 0u);
    auto play = [&](int64_t frames) { return PlayNearRealTime(*dev, frames); };
    ASSERT_TRUE(play(24000));
    const uint64_t made = SoundMixerResamplersMadeRendering();
    const uint64_t late = SoundReadAheadLateReads();
    const int64_t setAt = SoundChannelGetPosition(s) / 8;
    gate->Shut();
    if (k.Ahead > 0) {
      ASSERT_TRUE(play(k.Ahead));
      ASSERT_TRUE(gate->WaitForBlockedRead(5000)) << "the read-ahead never read the file";
    }
    bool changed = false;
    std::thread changer([&] {
      changed = k.Remove ? SoundChannelRemoveDSP(s, first) : SoundChannelSetDSP(s, &TChainSeen::Proc, &seen, 0) != 0;
    });
    const bool blocked = gate->WaitForBlockedRead(5000);
    // The device takes what was rendered ahead; the mix must render it again.
    const int64_t ahead = dev->Ahead();
    const bool pulled = dev->Advance(2400);
    bool rendered = false;
    for (int i = 0; i < 400 && !rendered; ++i) {
      rendered = dev->Ahead() >= ahead;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    gate->Open();
    changer.join();
    EXPECT_TRUE(blocked) << "the change never read the file";
    EXPECT_TRUE(pulled);
    EXPECT_TRUE(rendered) << "the mix waited for the change's decode";
    ASSERT_TRUE(changed);
    if (k.Seek) {
      ASSERT_TRUE(SoundChannelSetPosition(s, kSeekTo * 8));
    }
    ASSERT_TRUE(play(k.Heard - 24000 - k.Ahead - 2400));
    const int64_t endAt = SoundChannelGetPosition(s) / 8;
    EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
    EXPECT_EQ(SoundReadAheadLateReads(), late) << "the new rate's frames were not ready at the switch";
    if (toEnd) {
      EXPECT_TRUE(Arrives(log, end));
    } else {
      EXPECT_EQ(log.Count(end), 0u);
    }
    const std::vector<float> heard = StopCapture({split, mixer, s}, file);
    ASSERT_EQ(heard.size(), size_t(k.Heard) * 2);
    EXPECT_NEAR(ToneHz(heard, 0, 20000, 48000), 1000, 0.1);
    if (toEnd) {
      EXPECT_EQ(endAt, length);
      EXPECT_EQ(heard.back(), 0.0f);
    } else {
      EXPECT_NEAR(ToneHz(heard, size_t(k.Heard) - 24000, size_t(k.Heard), 48000), 1000, 0.1);
    }
    if (!k.Seek && !toEnd) {
      // Past the first frames, where the decoder's resampler rings as the tone
      // starts, and for the loop past its switch: the decoder's resampler
      // also rings a little where it starts again.
      const size_t from = k.Loop ? 96000 : 480;
      const double step = 2 * kPi * 1000 / 48000;
      EXPECT_LT(WorstBend(std::vector<float>(heard.begin() + from * 2, heard.end())), 0.3 * step * step * 1.2 + 1e-4);
    }
    if (k.Remove) continue;
    // The chain saw the file's own frames, each once, from a frame after it was set.
    ASSERT_GT(seen.Frames, 0);
    const int64_t from = ((endAt - seen.Frames) % length + length) % length;
    if (k.Seek) {
      EXPECT_EQ(from, kSeekTo);
    } else if (!k.Loop) {
      EXPECT_GE(from, setAt);
    }
    ASSERT_EQ(seen.Left.size(), size_t(seen.Frames));
    for (size_t i = 0; i < seen.Left.size(); ++i)
      ASSERT_EQ(seen.Left[i], audio.Samples[(size_t(from + int64_t(i)) % size_t(length)) * 2]) << "frame " << i;
  }
}

// A file that played to its end in a mix of another rate gets its first
// DSP there: it switches to its own rate after its last frame. Sought back,
// it plays again through the chain at that rate, from a resampler made
// before, not by the mix.
TEST_F(SoundDeviceTest, AChainSetOnAResampledFileAtItsEndRunsAtItsRateWhenSoughtBack) {
  // 44150 frames: its end at 48 kHz is on no frame of both rates.
  constexpr int64_t kLength = 44150;
  const TTestAudio audio = WriteTone("ended.wav", 44100, double(kLength) / 44100, 1000);
  std::shared_ptr<TVirtualSoundBackend> dev;
  const QString file = Dir->File("ended-capture.wav");
  const THSound mixer = CaptureMixer(dev, file);
  ASSERT_NE(mixer, 0u);
  const THSound s = Open("ended.wav");
  const THSound split = PlayInMix(mixer, s);
  ASSERT_NE(split, 0u);
  ASSERT_TRUE(PlayNearRealTime(*dev, 72000));
  ASSERT_EQ(SoundChannelIsActive(s), saStopped);
  const uint64_t made = SoundMixerResamplersMadeRendering();
  const int64_t ended = SoundChannelGetPosition(s);
  TChainSeen seen;
  seen.Left.reserve(size_t(2 * 44100));
  ASSERT_NE(SoundChannelSetDSP(s, &TChainSeen::Proc, &seen, 0), 0u);
  EXPECT_EQ(SoundChannelGetPosition(s), ended) << "the switch moved the position";
  EXPECT_EQ(SoundChannelIsActive(s), saStopped);
  ASSERT_TRUE(SoundChannelSetPosition(s, 0));
  ASSERT_TRUE(PlayNearRealTime(*dev, 72000));
  EXPECT_EQ(SoundChannelGetPosition(s), kLength * 8);
  EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
  const std::vector<float> heard = StopCapture({split, mixer, s}, file);
  ASSERT_EQ(seen.Left.size(), size_t(kLength));
  for (size_t i = 0; i < seen.Left.size(); ++i) ASSERT_EQ(seen.Left[i], audio.Samples[i * 2]) << i;
  // The replay starts within what the first pass left rendered ahead.
  ASSERT_EQ(heard.size(), 144000u * 2);
  size_t at = 72000;
  while (at < 144000 && heard[at * 2] == 0.0f) ++at;
  ASSERT_LT(at + 44000, size_t(144000));
  EXPECT_NEAR(ToneHz(heard, at + 480, at + 44000, 48000), 1000, 0.1);
}

TEST_F(SoundDeviceTest, SyncsArriveWhenTheirFrameIsHeard) {
  std::shared_ptr<TVirtualSoundBackend> dev;
  const int index = AddCaptureDevice(dev);
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound a = Open("a48.wav");
  TSyncLog log;
  const THSound pos = SoundChannelSetSync(a, kSoundSyncPos | kSoundSyncOnetime, 10000 * 8, &TSyncLog::Proc, &log);
  const THSound end = SoundChannelSetSync(a, kSoundSyncEnd, 0, &TSyncLog::Proc, &log);
  const THSound early = SoundChannelSetSync(a, kSoundSyncPos | kSoundSyncMixtime, 20000 * 8, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundMixerStreamAddChannelEx(mixer, a, 0, 1000 * 8, 0));  // starts at mixer frame 1000
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
  ASSERT_TRUE(SoundChannelPlay(split, false));
  ASSERT_TRUE(dev->Advance(11000));  // frame 11000 is the next to be heard
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(pos), 0u);
  // Mixtime: delivered as soon as the update thread renders it, long before
  // it is heard (the device renders 500 ms ahead).
  for (int i = 0; i < 200 && log.Count(early) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.Count(early), 1u) << SoundChannelGetPosition(a) / 8;
  EXPECT_EQ(log.Count(pos), 0u);
  ASSERT_TRUE(dev->Advance(1));
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(pos), 1u);
  ASSERT_TRUE(dev->Advance(49000 - 11001));
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(end), 0u);  // the source's last frame is mixer frame 48999
  ASSERT_TRUE(dev->Advance(1));
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(end), 1u);
  EXPECT_EQ(log.Count(pos), 1u);  // one-time
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  SoundChannelFree(a);
  ASSERT_TRUE(SoundFree());
}

// The device's clock alone brings a held sync to its callback: nobody asks
// the layer thread to look (no SoundSyncWaitIdle after the frame is heard).
TEST_F(SoundDeviceTest, TheDeviceClockWakesHeldSyncs) {
  std::shared_ptr<TVirtualSoundBackend> dev;
  const int index = AddCaptureDevice(dev);
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  static float value = 0.25f;
  const THSound s = SoundStreamCreateUser(48000, 2, kSoundSampleFloat, &ConstantProc, &value);
  TSyncLog log;
  const THSound first = SoundChannelSetSync(s, kSoundSyncPos | kSoundSyncOnetime, 2000 * 8, &TSyncLog::Proc, &log);
  const THSound second = SoundChannelSetSync(s, kSoundSyncPos | kSoundSyncOnetime, 3000 * 8, &TSyncLog::Proc, &log);
  const THSound third = SoundChannelSetSync(s, kSoundSyncPos | kSoundSyncOnetime, 3001 * 8, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundChannelPlay(s, false));
  auto arrives = [&](THSound sync) { return Arrives(log, sync); };
  ASSERT_TRUE(dev->Advance(2000));
  SoundSyncWaitIdle();
  EXPECT_EQ(log.Count(first), 0u);  // frame 2000 is the next to be heard
  ASSERT_TRUE(dev->Advance(1));
  EXPECT_TRUE(arrives(first));
  EXPECT_EQ(log.Count(second), 0u);
  ASSERT_TRUE(dev->Advance(1500));  // both later frames in one pull
  EXPECT_TRUE(arrives(second));
  EXPECT_TRUE(arrives(third));
  const auto order = log.Snapshot();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[1].Sync, second);
  EXPECT_EQ(order[2].Sync, third);
  SoundChannelFree(s);
  ASSERT_TRUE(SoundFree());
}

// Each device's held syncs wait for its own clock: a device that stands
// still (or is lost) does not hold back what another one has played.
TEST_F(SoundDeviceTest, HeldSyncsOfOneDeviceDoNotWaitForAnother) {
  std::shared_ptr<TVirtualSoundBackend> devA, devB;
  const int a = AddCaptureDevice(devA);
  const int b = AddCaptureDevice(devB);
  ASSERT_TRUE(SoundInit(a, 48000));
  ASSERT_TRUE(SoundInit(b, 48000));
  static float value = 0.25f;
  TSyncLog log;
  auto arrives = [&](THSound sync) { return Arrives(log, sync); };
  ASSERT_TRUE(SoundSetDevice(a));
  const THSound sa = SoundStreamCreateUser(48000, 2, kSoundSampleFloat, &ConstantProc, &value);
  const THSound heldA = SoundChannelSetSync(sa, kSoundSyncPos | kSoundSyncOnetime, 2000 * 8, &TSyncLog::Proc, &log);
  const THSound renderedA =
      SoundChannelSetSync(sa, kSoundSyncPos | kSoundSyncOnetime | kSoundSyncMixtime, 2000 * 8, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundChannelPlay(sa, false));
  // Rendered ahead: device A's held sync is queued before device B's.
  ASSERT_TRUE(arrives(renderedA));
  ASSERT_TRUE(SoundSetDevice(b));
  const THSound sb = SoundStreamCreateUser(48000, 2, kSoundSampleFloat, &ConstantProc, &value);
  const THSound heldB = SoundChannelSetSync(sb, kSoundSyncPos | kSoundSyncOnetime, 2000 * 8, &TSyncLog::Proc, &log);
  ASSERT_TRUE(SoundChannelPlay(sb, false));
  ASSERT_TRUE(devB->Advance(2001));
  EXPECT_TRUE(arrives(heldB));
  EXPECT_EQ(log.Count(heldA), 0u);
  ASSERT_TRUE(devA->Advance(2001));
  EXPECT_TRUE(arrives(heldA));
  SoundChannelFree(sa);
  SoundChannelFree(sb);
  ASSERT_TRUE(SoundFree());
  ASSERT_TRUE(SoundSetDevice(a));
  ASSERT_TRUE(SoundFree());
}

// An auto-free source that ends in a device's mix leaves the mix at once;
// its handle is freed by the layer thread (the render thread takes no
// handle-table lock): a callback that holds the layer thread holds it back.
TEST_F(SoundDeviceTest, AnEndedSourceIsFreedOffTheRenderThread) {
  std::shared_ptr<TVirtualSoundBackend> dev;
  const int index = AddCaptureDevice(dev);
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound a = Open("a48.wav");
  // Opened on every way out, and the callback let finish before the gate
  // goes, so that a failed check never leaves the layer thread waiting.
  struct TGate {
    std::promise<void> P;
    std::shared_future<void> F = P.get_future().share();
    bool Opened = false;
    ~TGate() {
      Open();
      SoundSyncWaitIdle();
    }
    void Open() {
      if (!Opened) P.set_value();
      Opened = true;
    }
  } gate;
  const THSound hold = SoundChannelSetSync(
      a, kSoundSyncPos | kSoundSyncMixtime | kSoundSyncOnetime, 0,
      [](THSound, THSound, uint32_t, void* user) { static_cast<TGate*>(user)->F.wait(); }, &gate);
  ASSERT_NE(hold, 0u);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, a, kSoundStreamAutoFree));
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
  ASSERT_TRUE(SoundChannelPlay(split, false));
  ASSERT_TRUE(dev->Advance(49000));  // past the source's last frame
  auto inMix = [&] {
    const std::vector<THSound> sources = SoundMixerStreamGetChannels(mixer);
    return std::find(sources.begin(), sources.end(), a) != sources.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (inMix() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool left = !inMix();
  const int64_t lengthWhileHeld = SoundChannelGetLength(a);
  gate.Open();
  SoundSyncWaitIdle();
  EXPECT_TRUE(left);
  EXPECT_EQ(lengthWhileHeld, 48000 * 8);
  EXPECT_EQ(SoundChannelGetLength(a), -1);
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  ASSERT_TRUE(SoundFree());
}

// A reset of one split on a device renders anew; another split playing on
// the same device goes on without a gap or a repeat.
// Two outputs on one device, each played as its split or as a mixer of its
// own with a split source (an output's two paths); the first is reset as a
// seek does: a split reset, or a restart of what it plays on the device.
TEST_F(SoundDeviceTest, AResetOutputDoesNotSkipAnotherOnTheSameDevice) {
  enum TReset { rSplit, rRestart, rRestartOwnMixer };
  for (const TReset how : {rSplit, rRestart, rRestartOwnMixer})
    for (const bool ownMixer : {false, true}) {
      const bool restart = how != rSplit;
      SCOPED_TRACE(testing::Message() << "reset " << int(how) << ", other's own mixer " << ownMixer);
      std::shared_ptr<TVirtualSoundBackend> dev;
      const QString file = Dir->File(QStringLiteral("reset%1%2.wav").arg(int(how)).arg(int(ownMixer)));
      const int index = AddCaptureDevice(dev, file);
      ASSERT_TRUE(SoundInit(index, 48000));
      ASSERT_TRUE(SoundSetDevice(index));
      static float zero = 0.0f;
      static int64_t count = 0;
      count = 0;
      auto ramp = [](THSound, void* buffer, uint32_t length, void*) -> uint32_t {
        float* f = static_cast<float*>(buffer);
        for (uint32_t i = 0; i < length / 8; ++i, ++count) f[2 * i] = f[2 * i + 1] = float(count) * 1e-6f;
        return length;
      };
      const THSound quiet = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
      ASSERT_TRUE(SoundMixerStreamAddChannel(
          quiet, SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &zero), kSoundStreamAutoFree));
      const THSound steady = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
      ASSERT_TRUE(SoundMixerStreamAddChannel(steady, SoundStreamCreateUser(48000, 2, kDecodeFloat, ramp, nullptr),
                                             kSoundStreamAutoFree));
      THSound reset = 0;
      THSound resetMixer = 0;
      if (how == rRestartOwnMixer) {
        resetMixer = SoundMixerStreamCreate(48000, 2, kSoundSampleFloat | kSoundMixerNonstop);
        reset = SoundSplitStreamCreate(quiet, kDecodeFloat);
        ASSERT_TRUE(SoundMixerStreamAddChannel(resetMixer, reset, 0));
      } else {
        reset = SoundSplitStreamCreate(quiet, kSoundSampleFloat);
      }
      const THSound played = resetMixer ? resetMixer : reset;
      THSound other = 0;
      THSound otherMixer = 0;
      if (ownMixer) {
        otherMixer = SoundMixerStreamCreate(48000, 2, kSoundSampleFloat | kSoundMixerNonstop);
        other = SoundSplitStreamCreate(steady, kDecodeFloat);
        ASSERT_TRUE(SoundMixerStreamAddChannel(otherMixer, other, 0));
        ASSERT_TRUE(SoundChannelPlay(otherMixer, false));
      } else {
        other = SoundSplitStreamCreate(steady, kSoundSampleFloat);
        ASSERT_TRUE(SoundChannelPlay(other, false));
      }
      ASSERT_TRUE(SoundChannelPlay(played, false));
      ASSERT_TRUE(dev->Advance(4800));
      ASSERT_TRUE(restart ? SoundChannelPlay(played, true) : SoundSplitStreamReset(reset));
      ASSERT_TRUE(dev->Advance(9600));
      for (THSound h : {resetMixer, reset, otherMixer, other, quiet, steady})
        if (h) SoundChannelFree(h);
      ASSERT_TRUE(SoundFree());
      const std::vector<float> heard = ReadFloatWavSamples(file);
      ASSERT_EQ(heard.size(), 14400u * 2);
      // The ramp starts on the silent device at once (its first value is 0); from there it steps by one.
      size_t from = 0;
      while (from < heard.size() && heard[from] == 0.0f) from += 2;
      ASSERT_LT(from, size_t(4800 * 2));
      int64_t jumps = 0;
      for (size_t i = from + 2; i < heard.size(); i += 2)
        if (std::fabs(heard[i] - heard[i - 2] - 1e-6f) > 1e-7f) ++jumps;
      EXPECT_EQ(jumps, 0);
    }
}

// A split the device resamples, reset back after its end, replays its
// buffered tail as a split played from there gives it (a fresh resampler),
// and the render thread made no resampler for it.
TEST_F(SoundDeviceTest, AnEndedResampledSplitResetBackReplaysItsTailFromAFreshResampler) {
  constexpr int64_t kKeep = 4000;  // frames of b44.wav, which has 44100
  const THSound ref = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerEnd);
  const THSound tail = Open("b44.wav");
  ASSERT_TRUE(SoundChannelSetPosition(tail, (44100 - kKeep) * 8));
  const THSound tailSplit = SoundSplitStreamCreate(tail, kDecodeFloat);
  ASSERT_TRUE(SoundMixerStreamAddChannel(ref, tailSplit, 0));
  const std::vector<float> want = ReadAllSamples(ref);
  for (const THSound h : {ref, tailSplit, tail}) SoundChannelFree(h);
  size_t w0 = 0;
  while (w0 < want.size() && want[w0] == 0.0f) w0 += 2;
  ASSERT_LT(w0 + 4000 * 2, want.size());

  std::shared_ptr<TVirtualSoundBackend> dev;
  const QString file = Dir->File("reset44.wav");
  const int index = AddCaptureDevice(dev, file);
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  const THSound b = Open("b44.wav");
  const THSound split = SoundSplitStreamCreate(b, kSoundSampleFloat);
  ASSERT_NE(split, 0u);
  auto play = [&](int64_t frames) {
    for (int64_t done = 0; done < frames; done += 2400)
      if (!dev->Advance(std::min<int64_t>(2400, frames - done))) return false;
    return true;
  };
  ASSERT_TRUE(SoundChannelPlay(split, false));
  ASSERT_TRUE(play(52800));  // past its end
  const uint64_t made = SoundMixerResamplersMadeRendering();
  ASSERT_TRUE(SoundSplitStreamResetEx(split, kKeep * 8));
  ASSERT_TRUE(play(48000));
  EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
  const std::vector<float> heard = StopCapture({split, b}, file);
  ASSERT_EQ(heard.size(), 100800u * 2);
  size_t h0 = 52800 * 2;
  while (h0 < heard.size() && heard[h0] == 0.0f) h0 += 2;
  for (size_t i = 0; w0 + i < want.size(); ++i) {
    ASSERT_LT(h0 + i, heard.size());
    ASSERT_EQ(heard[h0 + i], want[w0 + i]) << i;
  }
}

// A reset of one split renders the device anew: another split there that
// the device resamples goes on as it would have without the reset, neither
// repeated nor cut, and the render thread makes no resampler for it. One
// that began in what is rendered again, or had ended before it, comes out
// the same to the sample; one picked up in its middle differs only in the
// first frames of its fresh resampler.
TEST_F(SoundDeviceTest, AResetSplitLeavesAResampledSplitBesideItAsItWas) {
  TTestAudio tone;
  tone.Rate = 44100;
  tone.Tone(0.2, 700, 0.3);  // 8820 frames, 9600 at the device's rate
  WriteWavFile(Dir->File("short44.wav"), tone, weFloat32);
  static float zero = 0.0f;
  constexpr int64_t kAhead = 24000;  // the 500 ms a device renders ahead by default
  const struct {
    const char* Name;
    const char* File;
    int64_t Before;  // frames heard between its start and the reset
    float Tolerance;
  } cases[] = {
      {"ended, its whole play still to be heard", "short44.wav", 14400, 0.0f},
      {"ended, its end long heard", "short44.wav", 48000, 0.0f},
      {"ended, its end still to be heard", "short44.wav", 28800, 5e-3f},
      {"playing, begun in what is rendered again", "b44.wav", 14400, 0.0f},
      {"playing, begun before", "b44.wav", 28800, 5e-3f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<float> heard[2];
    for (const bool reset : {false, true}) {
      std::shared_ptr<TVirtualSoundBackend> dev;
      const QString file = Dir->File(reset ? "other-reset.wav" : "other-alone.wav");
      const int index = AddCaptureDevice(dev, file);
      ASSERT_TRUE(SoundInit(index, 48000));
      ASSERT_TRUE(SoundSetDevice(index));
      // Each step starts from a full ring, so both runs render alike.
      auto play = [&](int64_t frames) {
        if (!dev->Advance(frames)) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (dev->Ahead() < kAhead && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return dev->Ahead() == kAhead;
      };
      const THSound quiet = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
      ASSERT_TRUE(SoundMixerStreamAddChannel(
          quiet, SoundStreamCreateUser(48000, 2, kDecodeFloat, &ConstantProc, &zero), kSoundStreamAutoFree));
      const THSound split = SoundSplitStreamCreate(quiet, kSoundSampleFloat);
      const THSound b = Open(c.File);
      const THSound other = SoundSplitStreamCreate(b, kSoundSampleFloat);
      ASSERT_TRUE(SoundChannelPlay(split, false));
      ASSERT_TRUE(play(4800));
      ASSERT_TRUE(SoundChannelPlay(other, false));
      ASSERT_TRUE(play(c.Before));
      const uint64_t made = SoundMixerResamplersMadeRendering();
      if (reset) {
        ASSERT_TRUE(SoundSplitStreamReset(split));
      }
      ASSERT_TRUE(play(48000));
      EXPECT_EQ(SoundMixerResamplersMadeRendering(), made);
      heard[reset] = StopCapture({split, quiet, other, b}, file);
    }
    ASSERT_EQ(heard[1].size(), heard[0].size());
    float loudest = 0;
    for (const float v : heard[0]) loudest = std::max(loudest, std::fabs(v));
    EXPECT_GT(loudest, 0.25f);
    for (size_t i = 0; i < heard[0].size(); ++i) ASSERT_NEAR(heard[1][i], heard[0][i], c.Tolerance) << i;
  }
}

struct TNotifyLog {
  std::mutex Lock;
  std::vector<std::pair<int, uint32_t>> Events;
  static void Proc(int device, uint32_t event, void* user) {
    auto* log = static_cast<TNotifyLog*>(user);
    std::lock_guard lock(log->Lock);
    log->Events.emplace_back(device, event);
  }
};

TEST_F(SoundDeviceTest, AFakeDeviceFailsToOpenAndIsLost) {
  std::shared_ptr<TVirtualSoundBackend> dev;
  const int index = AddCaptureDevice(dev);
  TNotifyLog notes;
  SoundSetDeviceNotify(&TNotifyLog::Proc, &notes);
  dev->FailOpen(seBusy);
  EXPECT_FALSE(SoundInit(index, 48000));
  EXPECT_EQ(SoundErrorGetCode(), seBusy);
  TSoundDeviceInfo info;
  ASSERT_TRUE(SoundGetDeviceInfo(index, info));
  EXPECT_EQ(info.Flags & kSoundDeviceInit, 0u);
  dev->FailOpen(0);
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  static float value = 0.5f;
  const THSound s = SoundStreamCreateUser(48000, 2, kSoundSampleFloat, &ConstantProc, &value);
  ASSERT_TRUE(SoundChannelPlay(s, false));
  ASSERT_TRUE(dev->Advance(4800));
  dev->Lose();
  EXPECT_FALSE(dev->Advance(480));
  SoundSyncWaitIdle();
  {
    std::lock_guard lock(notes.Lock);
    ASSERT_EQ(notes.Events.size(), 1u);
    EXPECT_EQ(notes.Events[0], std::make_pair(index, kSoundDeviceLost));
  }
  SoundSetDeviceNotify(nullptr, nullptr);
  SoundChannelFree(s);
  ASSERT_TRUE(SoundFree());
  EXPECT_EQ(dev->OpenCount(), 1);
}

TEST_F(SoundDeviceTest, ALateBlockIsSilenceCountedAndLoggedOnce) {
  std::mutex lock;
  QStringList logged;
  SoundSetLogHandler([&](const QString& line) {
    std::lock_guard l(lock);
    logged << line;
  });
  TVirtualSoundBackend::TOptions o;
  o.Name = QStringLiteral("Real-time null");
  o.CaptureFile = Dir->File("late.wav");
  auto dev = std::make_shared<TVirtualSoundBackend>(o);
  const int index = SoundAddDevice(dev);
  ASSERT_TRUE(SoundSetConfig(kSoundConfigBuffer, 30));
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  static float value = 0.5f;
  const THSound s = SoundStreamCreateUser(48000, 2, kSoundSampleFloat, &ConstantProc, &value);
  // An effect that stalls the rendering twice, far longer than the 30 ms ahead.
  static std::atomic<int> calls{0};
  calls = 0;
  auto slow = [](THSound, THSound, float*, uint32_t, void*) {
    const int n = ++calls;
    if (n == 20 || n == 40) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  ASSERT_NE(SoundChannelSetDSP(s, slow, nullptr, 0), 0u);
  ASSERT_TRUE(SoundChannelPlay(s, false));
  for (int i = 0; i < 300 && calls < 60; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TSoundInfo info;
  ASSERT_TRUE(SoundGetInfo(info));
  EXPECT_GT(info.LateBlocks, 0u);
  SoundChannelFree(s);
  ASSERT_TRUE(SoundFree());
  SoundSetConfig(kSoundConfigBuffer, 500);
  SoundSyncWaitIdle();
  SoundSetLogHandler(nullptr);
  // What was late was played as silence, never as stale or torn sound.
  const std::vector<float> heard = ReadFloatWavSamples(o.CaptureFile);
  ASSERT_GT(heard.size(), 48000u / 10);
  size_t silent = 0;
  for (float v : heard) {
    ASSERT_TRUE(v == 0.0f || v == 0.5f) << v;
    silent += v == 0.0f;
  }
  EXPECT_GT(silent, 0u);
  std::lock_guard l(lock);
  EXPECT_EQ(logged.filter(QStringLiteral("silence was played")).size(), 1);
}

TEST_F(SoundDeviceTest, AStalledDecoderLeavesSilenceThenPlaysOn) {
  std::mutex lock;
  QStringList logged;
  SoundSetLogHandler([&](const QString& line) {
    std::lock_guard l(lock);
    logged << line;
  });
  // Never 0, so that silence shows; longer than what is decoded ahead.
  TTestAudio t;
  t.Rate = 48000;
  t.Tone(4.0, 330, 0.2);
  for (float& v : t.Samples) v += 0.5f;
  WriteWavFile(Dir->File("dc.wav"), t, weFloat32);
  std::shared_ptr<TVirtualSoundBackend> dev;
  const QString file = Dir->File("stall.wav");
  const int index = AddCaptureDevice(dev, file);
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound src = SoundStreamCreateFile(Dir->File("dc.wav"), 0, 0, kDecodeFloat);
  ASSERT_TRUE(SoundMixerStreamAddChannel(mixer, src, 0));
  const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
  const uint64_t lateBefore = SoundReadAheadLateReads();
  struct THold {
    THold() { SoundReadAheadPause(true); }
    ~THold() { SoundReadAheadPause(false); }
  };
  int64_t stalledAt = 0;
  {
    THold hold;
    ASSERT_TRUE(SoundChannelPlay(split, false));
    ASSERT_TRUE(dev->Advance(48000 * 3));
    EXPECT_GT(SoundReadAheadLateReads(), lateBefore);
    stalledAt = SoundChannelGetPosition(src) / 8;
    EXPECT_LT(stalledAt, 48000 * 2);
  }
  // The test clock runs as fast as the update thread renders; near real
  // time the decoder keeps up again.
  for (int i = 0; i < 1000 && SoundChannelGetPosition(src) / 8 < 48000 * 4; ++i) {
    ASSERT_TRUE(dev->Advance(4800));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(SoundChannelGetPosition(src) / 8, 48000 * 4);
  ASSERT_TRUE(dev->Advance(48000));  // what was rendered ahead reaches the capture
  SoundChannelFree(split);
  SoundChannelFree(mixer);
  SoundChannelFree(src);
  ASSERT_TRUE(SoundFree());
  SoundSyncWaitIdle();
  SoundSetLogHandler(nullptr);
  // Silence while the decoder was held, then the file on from where it stopped.
  const std::vector<float> heard = ReadFloatWavSamples(file);
  std::vector<float> sound;
  for (float v : heard)
    if (v != 0.0f) sound.push_back(v);
  ASSERT_EQ(sound.size(), t.Samples.size());
  for (size_t i = 0; i < sound.size(); ++i) ASSERT_EQ(sound[i], t.Samples[i]) << i;
  EXPECT_EQ(heard[static_cast<size_t>(stalledAt * 2)], 0.0f);
  std::lock_guard l(lock);
  EXPECT_EQ(logged.filter(QStringLiteral("fell behind")).size(), 1);
}

// A test clock pulls as fast as the test asks, far ahead of any decoder:
// what the read-ahead has not decoded yet is read by the render itself, so
// a test hears the file whole, however loaded the machine.
TEST_F(SoundDeviceTest, ATestClockedDeviceWaitsForADecoderThatFallsBehind) {
  TTestAudio t;
  t.Rate = 48000;
  t.Tone(3.0, 330, 0.2);
  for (float& v : t.Samples) v += 0.5f;  // never 0, so that silence shows
  WriteWavFile(Dir->File("slow.wav"), t, weFloat32);
  auto input = std::make_unique<sound_mixer_test::TSlowInput>(15);
  ASSERT_TRUE(input->OpenFile(Dir->File("slow.wav")));
  std::shared_ptr<TVirtualSoundBackend> dev;
  const QString file = Dir->File("slowcapture.wav");
  const int index = AddCaptureDevice(dev, file);
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  int32_t err = seOK;
  const THSound src = CreateDecodeStreamOverInput(std::move(input), QStringLiteral("slow.wav"), kDecodeFloat, 0, err);
  ASSERT_NE(src, 0u) << err;
  const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
  const THSound split = PlayInMix(mixer, src);
  ASSERT_NE(split, 0u);
  const uint64_t late = SoundReadAheadLateReads();
  for (int64_t done = 0; done < 48000 * 3; done += 4800) ASSERT_TRUE(dev->Advance(4800));
  EXPECT_EQ(SoundReadAheadLateReads(), late);
  const std::vector<float> heard = StopCapture({split, mixer, src}, file);
  ASSERT_EQ(heard.size(), t.Samples.size());
  size_t h0 = 0;
  while (h0 < heard.size() && heard[h0] == 0.0f) h0 += 2;
  ASSERT_LT(h0, size_t{4800 * 2});
  for (size_t i = 0; h0 + i < heard.size(); ++i) ASSERT_EQ(heard[h0 + i], t.Samples[i]) << i;
}

TEST_F(SoundDeviceTest, ADeviceKeepsRunningWhileNothingPlaysAndTellsItsLatency) {
  EXPECT_TRUE(SoundSetConfig(kSoundConfigDevNonstop, 1));
  EXPECT_EQ(SoundGetConfig(kSoundConfigDevNonstop), 1u);
  EXPECT_FALSE(SoundSetConfig(kSoundConfigDevNonstop, 0)) << "a device cannot be stopped while idle";
  EXPECT_EQ(SoundErrorGetCode(), seParam);
  std::shared_ptr<TVirtualSoundBackend> dev;
  const int index = AddCaptureDevice(dev);
  ASSERT_TRUE(SoundSetConfig(kSoundConfigBuffer, 120));
  ASSERT_TRUE(SoundInit(index, 48000));
  ASSERT_TRUE(SoundSetDevice(index));
  // No channel at all: the device is still fed.
  ASSERT_TRUE(dev->Advance(4800));
  TSoundInfo info;
  ASSERT_TRUE(SoundGetInfo(info));
  EXPECT_EQ(info.PlayedFrames, 4800);
  EXPECT_EQ(info.LateBlocks, 0u);
  // What is heard lags the mix by the ring and the device's own 480-frame period.
  EXPECT_EQ(info.BufferMs, 120u);
  EXPECT_EQ(info.LatencyMs, 130u);
  ASSERT_TRUE(SoundFree());
  SoundSetConfig(kSoundConfigBuffer, 500);
}

TEST_F(SoundDeviceTest, ListHasNoSoundAndDefaultFirst) {
  TSoundDeviceInfo info;
  ASSERT_TRUE(SoundGetDeviceInfo(0, info));
  EXPECT_EQ(info.Name, QStringLiteral("No sound"));
  ASSERT_TRUE(SoundGetDeviceInfo(1, info));
  EXPECT_EQ(info.Name, QStringLiteral("Default"));
  EXPECT_NE(info.Flags & kSoundDeviceDefault, 0u);
  EXPECT_FALSE(SoundGetDeviceInfo(SoundDeviceCount(), info));
  EXPECT_EQ(SoundErrorGetCode(), seDevice);
  // Playing channels need an initialised current device.
  EXPECT_TRUE(SoundInit(0, 48000) || SoundErrorGetCode() == seAlready);
  ASSERT_TRUE(SoundSetDevice(0));
  EXPECT_NE(SoundMixerStreamCreate(48000, 2, kSoundSampleFloat), 0u);
}

TEST_F(SoundDeviceTest, PlaysOnARealCardWhereThereIsOne) {
  // CI has no sound card: the list then holds no PortAudio outputs.
  int card = -1;
  TSoundDeviceInfo info;
  for (int i = 2; i < SoundDeviceCount() && card < 0; ++i)
    if (SoundGetDeviceInfo(i, info) && info.Driver != QLatin1String("null") && !info.Driver.startsWith("capture:"))
      card = i;
  if (card < 0) GTEST_SKIP() << "no sound card";
  if (!SoundInit(card, 48000)) GTEST_SKIP() << "the card cannot be opened: " << SoundErrorGetCode();
  static float value = 0.0f;
  const THSound s = SoundStreamCreateUser(48000, 2, kSoundSampleFloat, &ConstantProc, &value);
  ASSERT_TRUE(SoundChannelPlay(s, false));
  SoundChannelFree(s);
  EXPECT_TRUE(SoundFree());
}

/// The kernel's scheduling priority of the calling thread as it stands
/// (raised while it holds a lock a real-time thread waits for).
int EffectivePriority() {
  QFile f(QStringLiteral("/proc/thread-self/stat"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray stat = f.readAll();
  // Fields after the command's closing parenthesis; priority is the 18th field.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 15 ? fields[15].toInt() : 0;
}

// A rendering thread runs at real-time priority; an ordinary thread that
// holds a channel's lock it waits for is lifted to it until it lets go, so
// busy threads beside it cannot keep the holder, and the render, waiting.
TEST(SoundChannelLock, AHolderTakesOnThePriorityOfARenderWaitingForIt) {
  decltype(TSoundChannel::Lock) lock;
  std::atomic<bool> realtime{false}, done{false};
  const int ordinary = EffectivePriority();
  lock.lock();
  std::thread render([&] {
    sched_param param{};
    param.sched_priority = 1;
    realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    done = true;
    if (!realtime) return;
    std::lock_guard guard(lock);
  });
  while (!done) std::this_thread::yield();
  int raised = ordinary;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (realtime && raised == ordinary && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    raised = EffectivePriority();
  }
  lock.unlock();
  render.join();
  if (!realtime) GTEST_SKIP() << "real-time scheduling is not allowed here";
  EXPECT_EQ(raised, -2);  // SCHED_FIFO priority 1, as the kernel counts it
  EXPECT_EQ(EffectivePriority(), ordinary);
}

}  // namespace

}  // namespace sound_mixer_test
