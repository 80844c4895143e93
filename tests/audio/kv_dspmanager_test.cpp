/*
 * Tests for TDSPManager run each effect chain on a float decoding user stream that TSineSource
 * feeds, and check the samples pulled back through SoundChannelGetData. The fixture points the
 * plug-in settings at FSettings, which has three EQ centre frequencies, and attaches the manager
 * to the stream and to FChain. It also redirects Qt log messages into gLogged and counts OnChange
 * calls. Later tests cover the Winamp plug-in catalogue through a recording host, the VST binding,
 * the manager registry and the TBassHelper helpers. TearDown stops every item while the stream
 * still exists, then resets the global plug-in state.
 */
#include "audio/kv_dspmanager.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <cmath>
#include <vector>

#include "audio/audio_basshelper.h"
#include "audio/kv_plugins.h"
#include "foundation/Bass_VST.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_effects.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_userstream.h"
#include "platform/sound/sound_wadsp.h"
#include "support/msgbox_recorder.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace kv_dspmanager_test {

namespace {

// Used as the stream rate and as the divisor of the sine phase, so a given Hz really plays at that
// frequency.
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 48000;

// Cleared in SetUp, so log checks see only messages from the running test.
QStringList gLogged;
void Capture(QtMsgType, const QMessageLogContext&, const QString& msg) { gLogged << msg; }

/// A float user stream of a sine (or a constant when hz is 0), endless.
struct TSineSource {
  // Zero gives a constant output, so each output sample equals Amplitude times the chain's gain.
  double Hz = 0;
  double Amplitude = 0.01;
  // Counts samples across calls, so the phase keeps going between buffers: at 100 Hz, N = 480
  // gives 2π·100·480/48000 = 2π.
  int64_t N = 0;
  // Fills lengthBytes/4 floats and always returns the full length, so the stream never ends.
  static uint32_t Proc(THSound, void* buffer, uint32_t lengthBytes, void* user) {
    auto* s = static_cast<TSineSource*>(user);
    auto* out = static_cast<float*>(buffer);
    for (uint32_t i = 0; i < lengthBytes / 4; ++i, ++s->N)
      out[i] = float(s->Hz == 0 ? s->Amplitude : s->Amplitude * std::sin(2 * kPi * s->Hz * double(s->N) / kRate));
    return lengthBytes;
  }
};

/// Records what the chain asks of the Winamp DSP host; every plug-in loads.
class TFakeWinampHost : public TWinampDspHost {
public:
  bool Init(uintptr_t window) override {
    Calls << QStringLiteral("init %1").arg(window);
    return true;
  }
  void Free() override { Calls << QStringLiteral("free"); }
  // Hands out handles 1, 2, … in load order; the catalogue checks later depend on this numbering.
  uint32_t Load(const QString& path, int32_t x, int32_t y, int32_t w, int32_t h) override {
    Calls << QStringLiteral("load %1 %2,%3 %4x%5").arg(QFileInfo(path).fileName()).arg(x).arg(y).arg(w).arg(h);
    EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
    return ++FNext;
  }
  // The "Plug n" names show up in the catalogue's DisplayName.
  QString GetName(uint32_t plugin) override { return QStringLiteral("Plug %1").arg(plugin); }
  bool Start(uint32_t plugin) override { return Log("start", plugin); }
  bool Stop(uint32_t plugin) override { return Log("stop", plugin); }
  bool ChannelSetDSP(uint32_t plugin, THSound, int32_t priority) override {
    return Log("set", plugin, QStringLiteral(" at %1").arg(priority));
  }
  bool ChannelRemoveDSP(uint32_t plugin) override { return Log("remove", plugin); }
  bool SetSongTitle(uint32_t plugin, const QByteArray& t) override {
    return Log("title", plugin, QLatin1Char(' ') + QString::fromLatin1(t));
  }
  bool SetFileName(uint32_t plugin, const QByteArray& t) override {
    return Log("file", plugin, QLatin1Char(' ') + QString::fromLatin1(t));
  }
  QStringList Calls;

private:
  // Writes "what plugin more" and reports success, so the chain never sees a host failure.
  bool Log(const char* what, uint32_t plugin, const QString& more = {}) {
    Calls << QStringLiteral("%1 %2%3").arg(QLatin1String(what)).arg(plugin).arg(more);
    return true;
  }
  uint32_t FNext = 0;
};

class DSPManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    gLogged.clear();
    // Installed before anything else, so messages logged during setup are captured as well.
    FPrevious = qInstallMessageHandler(Capture);
    FSettings.BandsNum = 3;
    FSettings.EQBands.Clear();
    for (int hz : {100, 1000, 8000}) FSettings.EQBands.Add().CenterFreq = hz;
    FSettings.Bandwidth = 1.0f;
    // Passed by address, so later changes to FSettings (BandsNum, Allow* flags) take effect on the
    // next start.
    SetPluginSettings(&FSettings);
    // A decoding stream: data is only made when SoundChannelGetData pulls it, which lets the tests
    // read the processed samples directly.
    FStream = SoundStreamCreateUser(kRate, 1, kSoundStreamDecode | kSoundSampleFloat, &TSineSource::Proc, &FSource);
    ASSERT_NE(FStream, 0u);
    FManager.SetDSPList(&FChain);
    FManager.SetWorkChannel(FStream);
    FManager.OnChange = [this](TDSPManager&) { ++FChanges; };
  }
  void TearDown() override {
    // Items must be stopped before the stream they are attached to is freed.
    for (int i = 0; i < FChain.Count(); ++i) FManager.StopDSP(i);
    SoundChannelFree(FStream);
    FreeDspPlugins();
    // FHost dies with the fixture, so the global host pointer is cleared here.
    SetWinampDspHost(nullptr);
    SetPluginSettings(nullptr);
    SetPluginFolder({});
    UnloadBassVst();
    // Restores the previous handler last, so teardown messages still go to gLogged.
    qInstallMessageHandler(FPrevious);
  }
  // Appends an integrated effect; items are active unless the caller passes another state.
  TDSPItemC& BuiltIn(TIntDSPKind kind, QStringList params, TPluginState state = psActive) {
    TDSPItemC& item = FChain.Add();
    item.T = dspIntegrated;
    item.IntDSPKind = kind;
    item.Params = TStringList(params);
    item.State = state;
    return item;
  }
  TDSPItemC& Plugin(TPluginType type, const QString& path, TPluginState state = psActive) {
    TDSPItemC& item = FChain.Add();
    item.T = dspPlugin;
    item.PluginType = type;
    item.PluginPath = path;
    item.State = state;
    return item;
  }
  /// Steady-state RMS of the work channel's output, after the effects settle.
  double OutputRms() {
    std::vector<float> buf(kRate / 2);
    // The second read overwrites the first, so only the later half second counts and the effects'
    // settling time is dropped.
    for (int i = 0; i < 2; ++i) EXPECT_GT(SoundChannelGetData(FStream, buf.data(), uint32_t(buf.size() * 4)), 0);
    double sum = 0;
    for (float v : buf) sum += double(v) * v;
    // For a sine of amplitude A this is A/√2; for the default 0.01 that is about 0.00707.
    return std::sqrt(sum / double(buf.size()));
  }

  TSystemIniBase FSettings;
  TFakeWinampHost FHost;  // installed by the tests that use it
  TSineSource FSource;
  THSound FStream = 0;
  TDSPItemsC FChain;
  TDSPManager FManager{QStringLiteral("music")};
  int FChanges = 0;
  QtMessageHandler FPrevious = nullptr;
};

// Each case expects the parsed dB clamped to -60…50: "75" runs at 50 dB and "-100" at -60 dB. Text
// that does not parse, or a count other than one, gives 0 dB.
TEST_F(DSPManagerTest, GainRunsAtItsClampedLevel) {
  struct TCase {
    QStringList Params;
    double Db;
  };
  const TCase cases[] = {
      {{"-6"}, -6},   {{"75"}, 50},     {{"-100"}, -60}, {{"2.5"}, 2.5},
      {{"0"}, 0},     {{"junk"}, 0},    {{"1", "2"}, 0},  // the wrong count keeps 0 dB
      {{"2,5"}, 0},   // only "." is a decimal separator
  };
  // With a constant 0.001 input, even +50 dB (×316) stays below full scale, so the last sample
  // over 0.001 is the exact linear gain; for example, -6 dB gives about 0.501.
  FSource.Amplitude = 0.001;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Params.join(u' ').toStdString());
    // A fresh chain per case; StopDSP at the end removes the effect, so the next case starts on
    // the raw signal.
    FChain.Clear();
    BuiltIn(dspGain, c.Params);
    FManager.StartAllDSPs();
    ASSERT_NE(FChain[0].IntDsp, nullptr);
    std::vector<float> buf(256);
    ASSERT_EQ(SoundChannelGetData(FStream, buf.data(), 256 * 4), 256 * 4);
    EXPECT_NEAR(buf.back() / 0.001, std::pow(10.0, c.Db / 20), 1e-3 * std::pow(10.0, c.Db / 20));
    FManager.StopDSP(0);
    EXPECT_EQ(FChain[0].IntDsp, nullptr);
    EXPECT_EQ(FChain[0].State, psActive) << "stopping keeps what the user wants";
    ASSERT_EQ(SoundChannelGetData(FStream, buf.data(), 256 * 4), 256 * 4);
    // After the stop, the untouched constant comes through again.
    EXPECT_FLOAT_EQ(buf.back(), 0.001f);
  }
}

TEST_F(DSPManagerTest, EqualizerSetsOneBandPerConfiguredFrequency) {
  TDSPItemC& eq = BuiltIn(dspEqualizer, {"12", "x", "-12"});
  FManager.StartDSP(0);
  auto* dsp = dynamic_cast<TIntegratedDSP*>(eq.IntDsp.get());
  ASSERT_NE(dsp, nullptr);
  // Values are read as whole numbers of dB, one per band in order.
  const float gains[] = {12, 0, -12};  // "x" is not a whole number: 0
  const int centres[] = {100, 1000, 8000};
  for (int i = 0; i < 3; ++i) {
    TSoundPeakEQParams p;
    p.Band = i;
    ASSERT_TRUE(SoundFXGetParameters(dsp->Handle(), p)) << i;
    EXPECT_EQ(p.Gain, gains[i]);
    EXPECT_EQ(p.Center, float(centres[i]));
    EXPECT_EQ(p.Bandwidth, 1.0f);
    EXPECT_EQ(p.Q, 0.0f);
  }
  TSoundPeakEQParams extra;
  extra.Band = 3;
  // Only BandsNum bands exist; asking for band 3 fails.
  EXPECT_FALSE(SoundFXGetParameters(dsp->Handle(), extra)) << "no band beyond BandsNum";
  // At a band's centre the gain is the band's.
  FSource.Hz = 100;
  // The reference is the input RMS, 0.01/√2, so this measures the 100 Hz band's +12 dB boost
  // within 0.3 dB.
  EXPECT_NEAR(20 * std::log10(OutputRms() / (0.01 / std::sqrt(2.0))), 12, 0.3);

  // A list of another length than BandsNum leaves every band flat.
  FManager.StopDSP(0);
  // Two values for three bands do not match BandsNum, so every band is expected to start at 0 dB.
  eq.Params = TStringList(QStringList{"12", "12"});
  FManager.StartDSP(0);
  dsp = dynamic_cast<TIntegratedDSP*>(eq.IntDsp.get());
  TSoundPeakEQParams p;
  p.Band = 0;
  ASSERT_TRUE(SoundFXGetParameters(dsp->Handle(), p));
  EXPECT_EQ(p.Gain, 0.0f);

  // More bands asked for than frequencies given: the given ones run.
  FManager.StopDSP(0);
  // BandsNum is raised to 5, but EQBands still holds three frequencies, so bands 0 to 2 run with 3
  // dB and band 3 does not exist.
  FSettings.BandsNum = 5;
  eq.Params = TStringList(QStringList{"3", "3", "3", "3", "3"});
  FManager.StartDSP(0);
  dsp = dynamic_cast<TIntegratedDSP*>(eq.IntDsp.get());
  p.Band = 2;
  ASSERT_TRUE(SoundFXGetParameters(dsp->Handle(), p));
  EXPECT_EQ(p.Gain, 3.0f);
  p.Band = 3;
  EXPECT_FALSE(SoundFXGetParameters(dsp->Handle(), p));
}

TEST_F(DSPManagerTest, CompressorTakesExactlyFiveParameters) {
  // The parameters in order are gain, threshold, ratio, attack and release.
  TDSPItemC& comp = BuiltIn(dspCompressor, {"3.5", "-20", "4", "5", "250"});
  FManager.StartDSP(0);
  auto* dsp = dynamic_cast<TIntegratedDSP*>(comp.IntDsp.get());
  ASSERT_NE(dsp, nullptr);
  TSoundCompressorParams p;
  ASSERT_TRUE(SoundFXGetParameters(dsp->Handle(), p));
  EXPECT_EQ(p.Gain, 3.5f);
  EXPECT_EQ(p.Threshold, -20.0f);
  EXPECT_EQ(p.Ratio, 4.0f);
  EXPECT_EQ(p.Attack, 5.0f);
  EXPECT_EQ(p.Release, 250.0f);
  EXPECT_EQ(p.Channel, kSoundFxAllChannels);
  // A loud tone is brought down: -3 dBFS over a -20 dB threshold at 4:1 with +3.5 dB.
  FSource.Hz = 1000;
  FSource.Amplitude = 0.7;
  // Converts RMS back to peak dBFS. For input 0.7 (about -3.1 dBFS), the 16.9 dB over threshold
  // shrinks to 4.2 dB at 4:1, giving -15.8, and the +3.5 dB gain makes about -12.3. The bounds
  // leave room for attack and release.
  const double outDb = 20 * std::log10(OutputRms() * std::sqrt(2.0));
  EXPECT_LT(outDb, -6.0);
  EXPECT_GT(outDb, -16.0);

  FManager.StopDSP(0);
  // Four values instead of five leave the compressor at its default parameters.
  comp.Params = TStringList(QStringList{"1", "2", "3", "4"});
  FManager.StartDSP(0);
  dsp = dynamic_cast<TIntegratedDSP*>(comp.IntDsp.get());
  const TSoundCompressorParams defaults;
  ASSERT_TRUE(SoundFXGetParameters(dsp->Handle(), p));
  EXPECT_EQ(p.Threshold, defaults.Threshold);
  EXPECT_EQ(p.Ratio, defaults.Ratio);
}

TEST_F(DSPManagerTest, StartAllStartsTheActiveItemsOnlyAndReportsEachChange) {
  BuiltIn(dspGain, {"6"}, psOff);
  BuiltIn(dspGain, {"-6"});
  Plugin(ptGEN, QStringLiteral("gen_tray.dll"));
  FManager.StartAllDSPs();
  EXPECT_EQ(FChain[0].IntDsp, nullptr);
  EXPECT_NE(FChain[1].IntDsp, nullptr);
  EXPECT_EQ(FChain[2].H, 0u);
  // Three items give three stops, and two active items give two starts. The general plug-in counts
  // as a start although it gets no handle.
  EXPECT_EQ(FChanges, 3 + 2) << "a stop per item, a start per active item (the general plug-in's too)";
  FSource.Amplitude = 0.5;
  std::vector<float> buf(64);
  ASSERT_GT(SoundChannelGetData(FStream, buf.data(), 64 * 4), 0);
  // Only the active -6 dB item runs; the psOff +6 dB item is skipped.
  EXPECT_NEAR(buf.back(), 0.5 * std::pow(10.0, -6.0 / 20), 1e-4);
  // Starting again does not stack a second effect.
  FManager.StartAllDSPs();
  ASSERT_GT(SoundChannelGetData(FStream, buf.data(), 64 * 4), 0);
  EXPECT_NEAR(buf.back(), 0.5 * std::pow(10.0, -6.0 / 20), 1e-4);
}

TEST_F(DSPManagerTest, WinampPluginsComeFromTheCatalogueOfThePluginFolder) {
  TTestDir dir;
  // Only the two dsp_-prefixed files should enter the catalogue, with the prefix matched
  // regardless of case. The general plug-in, the text file and the directory named like a library
  // are expected to be skipped.
  for (const char* name : {"dsp_echo.dll", "DSP_Wide.DLL", "gen_tray.dll", "readme.txt"}) dir.Write(QLatin1String(name), "MZ");
  QDir(dir.Path()).mkdir(QStringLiteral("dsp_folder.dll"));
  TFakeWinampHost& host = FHost;
  SetWinampDspHost(&host);
  SetPluginFolder(dir.Path());
  // Shows up as the window argument of the host's Init call ("init 77").
  SetPluginWindow(77);
  FSettings.AllowWinampPlugins = true;

  TDSPItemC& echo = Plugin(ptDSP, QStringLiteral("DSP_ECHO.DLL"));  // matched without regard to case
  TDSPItemC& gone = Plugin(ptDSP, QStringLiteral("dsp_gone.dll"));
  TDSPItemC& off = Plugin(ptDSP, QStringLiteral("dsp_wide.dll"), psOff);
  FManager.StartAllDSPs();

  const QVector<TPluginItem>* catalogue = DspPlugins();
  ASSERT_NE(catalogue, nullptr);
  // The handles follow load order: DSP_Wide.DLL got 1 and dsp_echo.dll got 2.
  ASSERT_EQ(catalogue->size(), 2);
  EXPECT_EQ((*catalogue)[0].DisplayName, QStringLiteral("(DSP) Plug 1 [DSP_Wide.DLL]"));
  EXPECT_EQ((*catalogue)[1].DisplayName, QStringLiteral("(DSP) Plug 2 [dsp_echo.dll]"));
  EXPECT_EQ((*catalogue)[1].Path, QStringLiteral("dsp_echo.dll"));
  EXPECT_EQ((*catalogue)[1].T, ptDSP);
  EXPECT_EQ(echo.H, 2u);
  // An item whose file is missing from the folder keeps handle 0 and causes no host calls.
  EXPECT_EQ(gone.H, 0u) << "a plug-in no longer in the folder";
  // A psOff item still gets its catalogue handle, although it is never started.
  EXPECT_EQ(off.H, 1u);
  // Every item with a handle is stopped first, then the active ones start.
  EXPECT_EQ(host.Calls, (QStringList{"init 77", "load DSP_Wide.DLL 0,0 10x10", "load dsp_echo.dll 0,0 10x10",
                                     "remove 2", "stop 2", "remove 1", "stop 1", "start 2", "set 2 at 49"}));

  host.Calls.clear();
  // The title goes to every item that holds a handle, including the psOff one, in chain order,
  // with a title call then a file call each.
  FManager.SetSongTitle(QStringLiteral("Caf\u00e9 - Song"));
  EXPECT_EQ(FManager.SongTitle(), QStringLiteral("Caf\u00e9 - Song"));
  EXPECT_EQ(host.Calls, (QStringList{"title 2 Caf\u00e9 - Song", "file 2 Caf\u00e9 - Song", "title 1 Caf\u00e9 - Song",
                                     "file 1 Caf\u00e9 - Song"}));
  host.Calls.clear();
  FManager.StopDSP(0);
  EXPECT_EQ(host.Calls, (QStringList{"remove 2", "stop 2"}));
  EXPECT_EQ(echo.H, 2u) << "the catalogue's handle stays for the next start";

  // The catalogue is made once; switching the plug-ins off unloads it.
  host.Calls.clear();
  FManager.StartAllDSPs();
  // The catalogue already exists, so a restart loads nothing again.
  EXPECT_FALSE(host.Calls.join(u'|').contains(QLatin1String("load")));
  FSettings.AllowWinampPlugins = false;
  // Rescanning with Winamp plug-ins disabled drops the catalogue and frees the host.
  ScanDspPlugins();
  EXPECT_EQ(DspPlugins(), nullptr);
  EXPECT_TRUE(host.Calls.contains(QStringLiteral("free")));
}

// No Winamp host is installed here, so the built-in hosts are used: they load nothing and only log
// the reason.
TEST_F(DSPManagerTest, TheBuiltInHostsLoadNothingAndSaySo) {
  TTestDir dir;
  dir.Write(QStringLiteral("dsp_echo.dll"), "MZ");
  SetPluginFolder(dir.Path());
  FSettings.AllowWinampPlugins = true;
  FSettings.AllowVstPlugins = true;
  TDSPItemC& echo = Plugin(ptDSP, QStringLiteral("dsp_echo.dll"));
  TDSPItemC& vst = Plugin(ptVST, dir.File(QStringLiteral("reverb.dll")));
  TMsgBoxRecorder boxes;
  FManager.StartAllDSPs();
  ASSERT_NE(DspPlugins(), nullptr);
  EXPECT_TRUE(DspPlugins()->isEmpty());
  EXPECT_EQ(echo.H, 0u);
  EXPECT_EQ(vst.H, 0u);
  EXPECT_FALSE(IsBassVstLoaded()) << "no bass_vst.dll beside the test program";
  EXPECT_TRUE(boxes.Boxes.isEmpty()) << "plug-ins that cannot load are not a start failure";
  const QString log = gLogged.join(u'\n');
  // The log text names the file that was refused.
  EXPECT_TRUE(log.contains(QLatin1String("dsp_echo.dll' is a Windows library"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("VST plug-ins:"))) << log.toStdString();

  // A relative plug-in folder is never searched.
  FreeDspPlugins();
  gLogged.clear();
  SetPluginFolder(QStringLiteral("plugins"));
  ScanDspPlugins();
  EXPECT_TRUE(DspPlugins()->isEmpty());
  EXPECT_TRUE(gLogged.join(u'\n').contains(QLatin1String("not an absolute path")));
}

TEST_F(DSPManagerTest, VstItemsRunThroughTheBinding) {
  // FAKE_VST_PATH comes from the build; the test stops if the binding cannot be loaded.
  ASSERT_TRUE(LoadBassVstFrom(QStringLiteral(FAKE_VST_PATH)));
  const TBassVstApi* api = BassVstApi();
  FSettings.AllowVstPlugins = true;
  // Names are separated by ";" and matched by file name regardless of case, so "SKIPPED.SO"
  // matches skipped.so.
  FSettings.VSTSkipSettings = QStringLiteral("other.so; SKIPPED.SO");
  TDSPItemC& vst = Plugin(ptVST, QStringLiteral("/opt/vst/reverb.so"));
  // The saved values are applied by index when the plug-in starts: parameter 0 gets 0.125, and so
  // on.
  vst.Params = TStringList(QStringList{"0.125", "0.25", "0.375"});
  TDSPItemC& skipped = Plugin(ptVST, QStringLiteral("/opt/vst/skipped.so"), psOff);
  skipped.Params = TStringList(QStringList{"0.9", "0.9", "0.9"});
  TDSPItemC& relative = Plugin(ptVST, QStringLiteral("reverb.so"), psOff);
  TMsgBoxRecorder boxes;

  FManager.StartAllDSPs();
  EXPECT_EQ(vst.H, 1u);
  EXPECT_FLOAT_EQ(api->GetParam(1, 0), 0.125f);
  EXPECT_FLOAT_EQ(api->GetParam(1, 2), 0.375f);

  // StopDSP keeps the plug-in's present values.
  api->SetParam(1, 1, 0.625f);
  // A window is attached so that its removal on StopDSP can be seen.
  vst.Frm = std::make_unique<QObject>();
  FManager.StopDSP(0);
  // Stopping reads the live values back into Params, including the 0.625 just set.
  EXPECT_EQ(vst.Params.Items(), (QStringList{"0.125", "0.625", "0.375"}));
  EXPECT_EQ(vst.H, 0u);
  EXPECT_EQ(vst.Frm, nullptr) << "the parameter window goes with the plug-in";

  // A plug-in listed in VSTSkipSettings starts with its own values.
  FManager.StartDSP(1);
  EXPECT_EQ(skipped.State, psActive);
  EXPECT_EQ(skipped.H, 1u);
  // 0.125 rather than the item's 0.9 shows that the saved values were not applied.
  EXPECT_FLOAT_EQ(api->GetParam(1, 0), 0.125f);
  FManager.StopDSP(1);

  // Only an absolute path is handed to the add-on; the refusal is shown.
  FManager.StartDSP(2);
  EXPECT_EQ(relative.H, 0u);
  EXPECT_EQ(relative.State, psOff);
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QLatin1String("Unable to start VST plugin (reverb.so): ")))
      << boxes.Boxes[0].Text.toStdString();
  EXPECT_EQ(boxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);

  // SaveAllVSTParams reads every running VST item.
  FManager.StartDSP(0);
  api->SetParam(1, 0, 0.5f);
  FManager.SaveAllVSTParams();
  // The float is written back as its shortest text, "0.5".
  EXPECT_EQ(vst.Params[0], QStringLiteral("0.5"));
  FManager.StopVST();
  EXPECT_EQ(vst.H, 0u);
}

// DSPManagers lists live managers in construction order; each manager leaves the list when
// destroyed.
TEST(DSPManagers, EveryManagerIsListedWhileItLives) {
  const qsizetype before = DSPManagers().size();
  auto a = std::make_unique<TDSPManager>(QStringLiteral("music"));
  {
    TDSPManager b(QStringLiteral("mic"));
    ASSERT_EQ(DSPManagers().size(), before + 2);
    EXPECT_EQ(DSPManagers().back()->Name(), QStringLiteral("mic"));
  }
  EXPECT_EQ(DSPManagers().size(), before + 1);
  EXPECT_EQ(DSPManagers().back(), a.get());
  a.reset();
  EXPECT_EQ(DSPManagers().size(), before);
}

TEST(BassHelper, PositionsLengthsAndPreviewLevels) {
  TTestDir dir;
  TTestAudio a;
  a.Rate = 44100;
  a.Tone(2.5, 440, 0.5);
  const QString f = dir.File(QStringLiteral("a.wav"));
  WriteWavFile(f, a);
  const THSound s = SoundStreamCreateFile(f, 0, 0, kSoundStreamDecode | kSoundSampleFloat);
  ASSERT_NE(s, 0u);
  // 2.5 s at 44100 Hz is 110250 frames, reported as 2500 ms.
  EXPECT_EQ(TBassHelper::GetPlaybackLen(s), 2500);
  EXPECT_EQ(TBassHelper::GetPlaybackPos(s), 0);
  TBassHelper::SetPlaybackPos(s, 1234);
  EXPECT_EQ(TBassHelper::GetPlaybackPos(s), 1234);
  // A position past the 2500 ms length is ignored, and the earlier 1234 ms stays.
  TBassHelper::SetPlaybackPos(s, 9000);  // past the end: stays
  EXPECT_EQ(TBassHelper::GetPlaybackPos(s), 1234);
  SoundStreamFree(s);
  // Once the stream is freed, both queries return -1.
  EXPECT_EQ(TBassHelper::GetPlaybackPos(s), -1);
  EXPECT_EQ(TBassHelper::GetPlaybackLen(s), -1);

  int32_t percent = 25;
  double db = -6;
  float buf[4] = {1, -1, 0.5f, 0};
  // The percentage scales each sample by percent/100, so 1 becomes 0.25.
  VolumePercentDSP(0, 0, buf, sizeof buf, &percent);
  EXPECT_FLOAT_EQ(buf[0], 0.25f);
  EXPECT_FLOAT_EQ(buf[1], -0.25f);
  // buf[2] is already 0.125 after the 25% pass, and -6 dB multiplies it by 10^(-0.3).
  GainDbDSP(0, 0, buf, sizeof buf, &db);
  EXPECT_NEAR(buf[2], 0.125 * std::pow(10.0, -0.3), 1e-6);
  db = 60;  // no limit for the preview gain
  buf[0] = 0.001f;
  // Four bytes cover only buf[0]: 0.001 × 1000 (60 dB) = 1.0.
  GainDbDSP(0, 0, buf, 4, &db);
  EXPECT_NEAR(buf[0], 1.0, 1e-5);

  // Default Hz 0 gives a steady 0.01.
  static TSineSource constant;
  const THSound u =
      SoundStreamCreateUser(kRate, 1, kSoundStreamDecode | kSoundSampleFloat, &TSineSource::Proc, &constant);
  ASSERT_NE(u, 0u);
  // FadeIn sets the volume to 0 at once and starts a slide upward.
  TBassHelper::FadeIn(u, 500);
  EXPECT_TRUE(SoundChannelIsSliding(u, attVol));
  float vol = -1;
  ASSERT_TRUE(SoundChannelGetAttribute(u, attVol, vol));
  EXPECT_EQ(vol, 0.0f);
  // FadeOut first sets full volume, then slides down from it.
  TBassHelper::FadeOut(u, 500);
  ASSERT_TRUE(SoundChannelGetAttribute(u, attVol, vol));
  EXPECT_EQ(vol, 1.0f);
  EXPECT_TRUE(SoundChannelIsSliding(u, attVol));
  SoundChannelFree(u);
}

}  // namespace

}  // namespace kv_dspmanager_test
