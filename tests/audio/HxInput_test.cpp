/*
 * Tests the input layer, in which THxInput users pick an entry of SystemIni().Inputs and users
 * with matching settings share one capture source that is opened once and closed when its last
 * user leaves. Each test registers a virtual capture device fed by Signal and points input entries
 * at it with Use. It then creates decode channels, pushes frames with Capture and reads floats
 * back. The fixture builds a fresh TAudio whose error texts land in Reports, and it sets every
 * entry back to no device so one test's settings do not reach the next. PumpUntil drives the sync
 * queue, the main-thread synchronize and Qt events for checks that wait on asynchronous frees.
 */
#include "audio/HxInput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "foundation/com_bootstrap.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_record.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_userstream.h"

namespace HxInput_test {

namespace {

// Channels here are decoded as float, so each sample is 4 bytes; Read and the DSPs divide byte
// counts by 4 for that reason.
constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;

/// Left and right differ and change every frame, so a copy, a swap or a
/// mix-up of the sides shows.
float Signal(int64_t frame, uint32_t chan) {
  // A ramp that repeats every 1000 frames: frame 1500 gives 0.5 on the left and -0.25 on the
  // right.
  const float v = static_cast<float>(frame % 1000) / 1000.0f;
  return chan == 0 ? v : -0.5f * v;
}

// length is in bytes; each of the length / 4 floats is halved in place.
void HalveDSP(THSound, THSound, float* buffer, uint32_t length, void*) {
  for (uint32_t i = 0; i < length / 4; ++i) buffer[i] *= 0.5f;
}
// Zeroes the whole buffer in place, so any leak of one user's effects into another user's data
// would show as silence.
void MuteDSP(THSound, THSound, float* buffer, uint32_t length, void*) {
  for (uint32_t i = 0; i < length / 4; ++i) buffer[i] = 0.0f;
}

// Asks for frames * chans floats and shrinks the result to the bytes actually returned; a result
// of zero or below gives an empty vector.
std::vector<float> Read(THSound h, uint32_t frames, uint32_t chans) {
  std::vector<float> out(static_cast<size_t>(frames) * chans);
  const int32_t got = SoundChannelGetData(h, out.data(), static_cast<uint32_t>(out.size() * 4));
  out.resize(got > 0 ? static_cast<size_t>(got) / 4 : 0);
  return out;
}

class HxInputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Every error text the layer reports is collected, so tests can expect none or check the first
    // one.
    Manager = std::make_unique<TAudio>(nullptr, [this](const QString& t) { Reports << t; });
    // Only the entries a test sets up afterwards point at a device.
    for (int i = 0; i < SystemIni().Inputs.Count(); ++i) SystemIni().Inputs[i].Method = kDevMethodNone;
  }
  void TearDown() override {
    Manager.reset();
    for (int i = 0; i < SystemIni().Inputs.Count(); ++i) {
      TInputDevice& d = SystemIni().Inputs[i];
      d.Method = kDevMethodNone;
      d.KeepAlive = false;
    }
  }
  /// Names are unique per process: the record list only grows.
  std::shared_ptr<TVirtualCaptureBackend> AddCapture(const QString& hostApi = QString(), const QString& name = QString()) {
    static int serial = 0;
    TVirtualCaptureBackend::TOptions o;
    // A given name is used as it is, so a capture can match a sound card of the same name, as the
    // low-latency test needs.
    o.Name = name.isEmpty() ? QStringLiteral("Fake input %1").arg(++serial) : name;
    o.HostApi = hostApi;
    o.Signal = &Signal;
    auto cap = std::make_shared<TVirtualCaptureBackend>(o);
    SoundAddRecordDevice(cap);
    return cap;
  }
  // Points the entry at the capture's driver and name, with channels 0 and 1 and no keep-alive.
  TInputDevice& Use(int idx, const std::shared_ptr<ISoundCaptureBackend>& cap, int32_t method, bool stereo) {
    TInputDevice& d = SystemIni().Inputs[idx];
    d.DevType = odMixer;
    d.Method = method;
    d.DeviceID = cap->Driver();
    d.DeviceName2 = cap->Name();
    d.Stereo = stereo;
    d.Chan1 = 0;
    d.Chan2 = 1;
    d.KeepAlive = false;
    return d;
  }
  bool PumpUntil(const std::function<bool()>& done) {
    // At most 400 rounds of about 5 ms, so roughly two seconds, before giving up; done() is asked
    // once more so the final state decides the result.
    for (int i = 0; i < 400 && !done(); ++i) {
      SoundSyncWaitIdle();
      CheckSynchronize();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  QStringList Reports;
  std::unique_ptr<TAudio> Manager;
};

TEST_F(HxInputTest, UsersOfTheSameSettingsShareOneCaptureUntilTheyMove) {
  auto cap = AddCapture();
  auto other = AddCapture();
  Use(1, cap, kDevMethodOwn, true);
  Use(2, cap, kDevMethodOwn, true);  // the same settings under another entry
  Use(3, other, kDevMethodOwn, true);
  const int before = InputSourceCount();
  THxInput a, b;
  a.SetInputIdx(1);
  b.SetInputIdx(2);
  // Entries 1 and 2 hold the same settings, so both users get the same source and only one source
  // is added.
  EXPECT_EQ(a.Input(), b.Input());
  EXPECT_EQ(InputSourceCount(), before + 1);
  const THSound ca = a.CreateChan(kDecodeFloat);
  const THSound cb = b.CreateChan(kDecodeFloat);
  ASSERT_NE(ca, 0u);
  ASSERT_NE(cb, 0u);
  // Two channels, but the device was opened once.
  EXPECT_EQ(cap->OpenCount(), 1);
  ASSERT_TRUE(cap->Capture(480));
  // Both channels get identical frames from the one capture.
  EXPECT_EQ(Read(ca, 480, 2), Read(cb, 480, 2));

  b.SetInputIdx(3);  // its channel stops; the capture goes on for a
  EXPECT_NE(a.Input(), b.Input());
  EXPECT_EQ(InputSourceCount(), before + 2);
  EXPECT_EQ(SoundChannelIsActive(cb), saStopped);
  // The test expects seHandle as the last error code after the stopped channel is queried.
  EXPECT_EQ(SoundErrorGetCode(), seHandle);
  EXPECT_TRUE(cap->IsOpen());
  a.SetInputIdx(3);  // nobody uses the first source now
  // Once a moves as well, the first source has no users left; it is dropped and its device is
  // closed.
  EXPECT_EQ(a.Input(), b.Input());
  EXPECT_EQ(InputSourceCount(), before + 1);
  EXPECT_FALSE(cap->IsOpen());
  EXPECT_TRUE(Reports.isEmpty());
}

TEST_F(HxInputTest, EachUserHearsTheCaptureThroughItsOwnEffectsOnly) {
  auto cap = AddCapture();
  Use(0, cap, kDevMethodOwn, true);
  THxInput halved, meter, plain;
  for (THxInput* u : {&halved, &meter, &plain}) u->SetInputIdx(0);
  const THSound h = halved.CreateChan(kDecodeFloat);
  // The dummy channel only runs effects, and its data is never read here.
  const THSound m = meter.CreateDummyChan(kDecodeFloat);
  const THSound p = plain.CreateChan(kDecodeFloat);
  ASSERT_NE(h, 0u);
  ASSERT_NE(m, 0u);
  ASSERT_NE(p, 0u);
  (void)SoundChannelSetDSP(h, &HalveDSP, nullptr, 0);
  // The effects-only user silences its buffer in place; the users after it
  // must still get the capture as it was.
  (void)SoundChannelSetDSP(m, &MuteDSP, nullptr, 0);
  ASSERT_TRUE(cap->Capture(960));
  const std::vector<float> half = Read(h, 960, 2), raw = Read(p, 960, 2);
  ASSERT_EQ(half.size(), 960u * 2);
  ASSERT_EQ(raw.size(), 960u * 2);
  for (size_t f = 0; f < 960; ++f) {
    ASSERT_EQ(raw[2 * f], Signal(static_cast<int64_t>(f), 0)) << f;
    ASSERT_EQ(raw[2 * f + 1], Signal(static_cast<int64_t>(f), 1)) << f;
    // Only h has HalveDSP, so its left side is exactly half the raw left, and MuteDSP on m has not
    // zeroed anything here.
    ASSERT_EQ(half[2 * f], 0.5f * raw[2 * f]) << f;
  }
  // The source's gain reaches every user.
  plain.SetAmp(20);
  ASSERT_TRUE(cap->Capture(480));
  const std::vector<float> louder = Read(p, 480, 2);
  ASSERT_EQ(louder.size(), 480u * 2);
  // Frame 100 of this read is frame 1060 of the signal because 960 frames came before; the test
  // expects SetAmp(20) to scale the signal tenfold.
  EXPECT_FLOAT_EQ(louder[2 * 100], 10.0f * Signal(960 + 100, 0));
}

TEST_F(HxInputTest, AMonoInputOfTheMixerListOnAStereoDeviceGivesTheLeftSideOnBoth) {
  for (bool stereo : {false, true}) {
    SCOPED_TRACE(stereo);
    auto cap = AddCapture();
    Use(0, cap, kDevMethodWasapi, stereo);
    THxInput user;
    user.SetInputIdx(0);
    const THSound c = user.CreateChan(kDecodeFloat);
    ASSERT_NE(c, 0u) << Reports.join(QLatin1Char('\n')).toStdString();
    auto* src = static_cast<TInputSrc*>(user.Input());
    // Even a mono entry yields a 2-channel source at 44100 Hz.
    EXPECT_EQ(src->Rate(), 44100u);
    ASSERT_EQ(src->Channels(), 2u);
    ASSERT_TRUE(cap->Capture(480));
    const std::vector<float> got = Read(c, 480, 2);
    ASSERT_EQ(got.size(), 480u * 2);
    for (size_t f = 1; f < 480; ++f)
      ASSERT_EQ(got[2 * f + 1], stereo ? Signal(static_cast<int64_t>(f), 1) : got[2 * f]) << f;
  }
}

TEST_F(HxInputTest, AStalledConsumerNeverQueuesMoreThanTenMebibytes) {
  auto cap = AddCapture();
  Use(0, cap, kDevMethodOwn, true);
  THxInput user;
  user.SetInputIdx(0);
  const THSound c = user.CreateChan(kDecodeFloat);
  ASSERT_NE(c, 0u);
  // 1500000 frames of 8 bytes are 12000000 bytes, more than the 10485760-byte (10 MiB) cap, which
  // may be exceeded by at most one 480-frame block of 3840 bytes.
  ASSERT_TRUE(cap->Capture(1500000));  // about 31 s of stereo float, never read
  // The test reads a put of no data as the number of bytes still queued.
  const int64_t queued = SoundStreamPutData(c, nullptr, 0);
  EXPECT_GT(queued, 0);
  EXPECT_LE(queued, 10485760 + 480 * 8);
}

TEST_F(HxInputTest, TheLastChannelClosesTheCaptureUnlessAnAsioInputIsKeptAlive) {
  for (bool keepAlive : {false, true}) {
    SCOPED_TRACE(keepAlive);
    // The low-latency host API's device gives the driver entry and its input.
    static int serial = 0;
    // The card and the capture share one name, so the ASIO entry can find the capture through the
    // card's driver.
    const QString name = QStringLiteral("Fake card %1").arg(++serial);
    TVirtualSoundBackend::TOptions out;
    out.Name = name;
    out.TestClock = true;
    out.HostApi = kSoundAsioHostApi;
    auto card = std::make_shared<TVirtualSoundBackend>(out);
    SoundAddDevice(card);
    auto cap = AddCapture(kSoundAsioHostApi, name);
    TInputDevice& d = SystemIni().Inputs[0];
    d.Method = kDevMethodAsio;
    d.DeviceID = card->Driver();
    d.DeviceName2 = name;
    d.Chan1 = 0;
    d.Chan2 = 1;
    d.KeepAlive = keepAlive;
    THxInput user;
    user.SetInputIdx(0);
    const THSound c = user.CreateChan(kDecodeFloat);
    ASSERT_NE(c, 0u) << Reports.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(static_cast<TInputSrc*>(user.Input())->Channels(), 2u);
    user.FreeChan(c, false);
    // Freeing the only channel closes the capture, unless KeepAlive is set.
    EXPECT_EQ(cap->IsOpen(), keepAlive);
    EXPECT_EQ(SoundChannelIsActive(c), saStopped);
  }
}

TEST_F(HxInputTest, ADelayedFreePlaysWhatIsQueuedThenEndsAndItsRecordGoes) {
  auto cap = AddCapture();
  Use(0, cap, kDevMethodOwn, true);
  THxInput user;
  user.SetInputIdx(0);
  const THSound c = user.CreateChan(kDecodeFloat);
  ASSERT_NE(c, 0u);
  ASSERT_TRUE(cap->Capture(480));
  // A delayed free: the 480 frames already queued still play out.
  user.FreeChan(c, true);
  ASSERT_TRUE(cap->Capture(480));  // brings the end mark, no more sound
  // Up to 4800 frames are asked for, but only the 480 queued before the free arrive.
  EXPECT_EQ(Read(c, 4800, 2).size(), 480u * 2);
  EXPECT_EQ(SoundChannelIsActive(c), saStopped);
  auto* src = static_cast<TInputSrc*>(user.Input());
  // The source still holds the channel's record until the channel itself is freed.
  EXPECT_EQ(src->ChanCount(), 1);
  // Whoever played it frees it; the free sync takes the record away.
  SoundChannelFree(c);
  // The record goes in the sync that the free triggers, so the test pumps until the count reaches
  // 0; the device then closes.
  ASSERT_TRUE(PumpUntil([&] { return src->ChanCount() == 0; }));
  EXPECT_FALSE(cap->IsOpen());
}

TEST_F(HxInputTest, InputErrorsAreReportedWithTheLayersCode) {
  auto failing = AddCapture();
  failing->FailOpen(seBusy);
  struct TCase {
    const char* Name;
    std::function<void()> Configure;
    QString Text;
  };
  const TCase cases[] = {
      {"no device", [] { SystemIni().Inputs[0].Method = kDevMethodNone; },
       QStringLiteral("Input device error: No input device selected: ")},
      {"refused", [&] { Use(0, failing, kDevMethodOwn, true); },
       QStringLiteral("DS: Unable to start the device: %1 (%2)").arg(seBusy).arg(GetAudioErrorText(seBusy, false))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reports.clear();
    c.Configure();
    THxInput user;
    user.SetInputIdx(0);
    EXPECT_EQ(user.CreateChan(kDecodeFloat), 0u);
    // Each failing CreateChan reports exactly once.
    ASSERT_EQ(Reports.size(), 1);
    EXPECT_TRUE(Reports[0].startsWith(c.Text)) << Reports[0].toStdString();
  }
  // With no callback set, a failure throws instead of reporting.
  THxInput::SetErrorReportCallback(nullptr);
  THxInput user;
  user.SetInputIdx(0);
  try {
    (void)user.CreateChan(kDecodeFloat);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Error callback not set (input)."));
  }
}

TEST(HxInputHash, EightColumnsPerValue) {
  TInputDevice& d = SystemIni().Inputs[2];
  const TInputDevice saved = d;
  d.Method = kDevMethodNone;
  d.Chan1 = 3;
  d.Chan2 = -1;
  d.Stereo = true;
  d.EventDriven = false;
  d.KeepAlive = true;
  // Seven values, each right-aligned in 8 columns.
  EXPECT_EQ(InputHash(2), QStringLiteral("       3      -1      -1      -1       1       0       1"));
  d.Method = saved.Method;
  d.Chan1 = saved.Chan1;
  d.Chan2 = saved.Chan2;
  d.Stereo = saved.Stereo;
  d.KeepAlive = saved.KeepAlive;
}

}  // namespace

}  // namespace HxInput_test
