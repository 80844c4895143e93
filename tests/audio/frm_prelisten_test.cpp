#include "audio/widgets/frm_prelisten.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio_main.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_streammanager.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/TBar.h"
#include "foundation/widgets/kv_styles.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_sync.h"
#include "platform/sound/sound_userstream.h"
#include "platform/widgets/style_manager.h"
#include "support/engine_classes_guard.h"
#include "support/msgbox_recorder.h"
#include "support/preview_capture.h"
#include "support/render_png.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

using namespace Qt::StringLiterals;

constexpr int kRate = 44100;

/// The caller's track list: the files by index, each request recorded.
class TTrackList : public IPrelistenTrackEnum {
public:
  explicit TTrackList(QStringList files, int initial = 0) : Files(std::move(files)), Initial(initial) {}
  int PrelistenGetInitialIndex() override { return Initial; }
  QString PrelistenGetNextTrack(int& index, bool up) override {
    Requests.append({index, up});
    return index >= 0 && index < Files.size() ? Files[index] : QString();
  }
  QStringList Files;
  int Initial;
  QList<std::pair<int, bool>> Requests;
};

/// A network stream that is connected at once and plays a constant.
class TFakeNetworkStream : public INetworkStream {
public:
  THSound StreamCreate(uint32_t, int, THSound mixer, int) override {
    static float level = 0.25f;
    const THSound s = SoundStreamCreateUser(
        kRate, 2, kSoundStreamDecode | kSoundSampleFloat,
        [](THSound, void* buf, uint32_t n, void* l) {
          std::fill_n(static_cast<float*>(buf), n / 4, *static_cast<float*>(l));
          return n;
        },
        &level);
    (void)SoundMixerStreamAddChannel(mixer, s, kSoundStreamAutoFree);
    return mixer;
  }
  bool CheckStream() override { return true; }
  QString Status() const override { return StatusText; }
  QString SongTitle() const override { return u"Song"_s; }
  QString StreamName() const override { return u"Station"_s; }
  int ErrCode() const override { return Code; }
  QByteArray Artwork() const override { return {}; }
  void SetDisableTitleSync(bool) override {}
  void SetBufferStateCheckEnabled(bool) override {}
  void SetStallTimeout(int) override {}
  QString StatusText = u"Connecting"_s;
  int Code = 0;
};

/// The window on output 2 of a device manager whose default device is a
/// test-clocked capture device, with every box recorded and the host's mute
/// state kept by fake callbacks.
class PrelistenFrmTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TTestAudio a, b, c, s;
    a.Tone(2.0, 440);
    b.Tone(2.0, 880);
    c.Tone(2.0, 660);
    s.Tone(0.6, 440);
    WriteWavFile(Tracks().File("a.wav"), a);
    WriteWavFile(Tracks().File("b.wav"), b);
    WriteWavFile(Tracks().File("c.wav"), c);
    WriteWavFile(Tracks().File("short.wav"), s);
  }
  static TTestDir& Tracks() {
    static TTestDir dir;
    return dir;
  }
  static QString Track(const char* name) { return Tracks().File(name); }

  void SetUp() override {
    static int serial = 0;
    // No other output shares output 2's device, so closing frees it.
    Output = std::make_unique<TPreviewCapture>(u"Prelisten capture %1"_s.arg(++serial), Dir.File("heard.wav"), kRate, 50);
    Manager = std::make_unique<TAudio>(&SystemIni(), [this](const QString& t) { Reports << t; });
    Audio = Manager.get();
    Streams = std::make_unique<TStreamManager>(nullptr, 0, 0);
    Profile.RearVolume = 80;
    Profile.RearNextSec = 10;
    Profile.CutSilence = false;
    MainWnd = std::make_unique<TWinMsgEndpoint>(u"TestMain"_s, [this](TMessage& m) { MainMessages << m.Msg; });
    SetPrelistenPlayback({Streams.get(), &Profile, &Player, MainWnd->Handle()});
  }
  void TearDown() override {
    if (TPrelistenFrm* f = CurrentPrelistenFrm()) f->close();
    Settle(50);
    SetPrelistenPlayback({});
    SetPrelistenMuteHandlers({});
    SetNetworkStreamFactory(nullptr);
    Streams.reset();
    Manager.reset();
    Output.reset();
    TStyleManager::SetSystemStyle();
  }

  /// Lets the engine's notices and the window's timers run.
  static void Pump() {
    (void)SoundSyncWaitIdle();
    (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
    CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void Settle(int ms) {
    QDeadlineTimer deadline(ms);
    do {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (!deadline.hasExpired());
  }
  static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  /// Plays ms of output 2, the main thread serving its loop as a live one would.
  void Play(int ms) {
    for (int done = 0; done < ms; done += 10) {
      ASSERT_TRUE(Output->Device().Advance(kRate / 100));
      Pump();
    }
  }
  static TPrelistenFrm* Frm() { return CurrentPrelistenFrm(); }
  template <class T>
  static T* Control(const char* name) {
    return Frm() ? Frm()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  static QString Text(const char* name) { return Control<QLabel>(name)->text(); }
  void InstallHostMute() {
    SetPrelistenMuteHandlers({[this] { return HostMuted; },
                              [this] {
                                HostMuted = !HostMuted;
                                HostStates << HostMuted;
                              },
                              {}, {}});
  }

  TEngineClassesGuard Classes;
  TTestDir Dir;
  std::unique_ptr<TPreviewCapture> Output;
  std::unique_ptr<TAudio> Manager;
  std::unique_ptr<TStreamManager> Streams;
  TProfile Profile;
  TPlayerSettings Player;
  std::unique_ptr<TWinMsgEndpoint> MainWnd;
  QList<uint32_t> MainMessages;
  QStringList Reports;
  TMsgBoxRecorder Boxes{IDNO};
  bool HostMuted = false;
  QList<bool> HostStates;  // the host's mute state after each toggle

};

TEST(PrelistenTimeText, FormatsMinutesHoursAndNoTime) {
  const struct {
    int Ms;
    const char16_t* Text;
  } cases[] = {{0, u"\u2013\u2013:\u2013\u2013"}, {-5, u"\u2013\u2013:\u2013\u2013"}, {999, u"00:00"},
               {61'000, u"01:01"},                {3'599'999, u"59:59"},             {3'600'000, u"1:00:00"},
               {36'125'000, u"10:02:05"}};
  for (const auto& c : cases) EXPECT_EQ(PrelistenTimeText(c.Ms), QString::fromUtf16(c.Text)) << c.Ms;
}

TEST_F(PrelistenFrmTest, WithoutAControllerItRefusesToOpen) {
  SetPrelistenPlayback({});
  try {
    ShowPrelisten(Track("a.wav"), nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Playback is not configured."_s);
  }
  EXPECT_EQ(Frm(), nullptr);
}

TEST_F(PrelistenFrmTest, PlaysTheTrackOnOutput2AtTheProfilesVolume) {
  ShowPrelisten(Track("a.wav"), nullptr);
  ASSERT_NE(Frm(), nullptr);
  EXPECT_EQ(Frm()->windowTitle(), u"Monitor"_s);
  EXPECT_TRUE(Frm()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  for (const char* hidden : {"Button5", "Button6", "CheckBox1", "nbNext", "Label4", "chMutePlaylist", "chMuteMonitor"})
    EXPECT_TRUE(Control<QWidget>(hidden)->isHidden()) << hidden;
  EXPECT_TRUE(Boxes.Boxes.isEmpty());
  ASSERT_NE(Frm()->Player(), nullptr);
  EXPECT_TRUE(Frm()->Player()->IsPrelisten());
  EXPECT_EQ(Frm()->Player()->GetTimeMark(tmFadeIn), SystemIni().PrelistenFadeIn);
  EXPECT_EQ(Control<TTBar>("tbVolume")->value(), 80);
  EXPECT_EQ(Text("Label1"), u"80"_s);
  EXPECT_EQ(Text("lbTrackTitle"), u"a"_s);

  Play(1000);
  ASSERT_TRUE(WaitUntil([] { return Text("Label3") == u"00:01 / 00:02"_s; })) << Text("Label3").toStdString();
  EXPECT_NEAR(Control<QProgressBar>("pb")->value(), 500, 60);

  // A right click on the volume bar puts it back to 100, and the profile
  // keeps what the bar shows.
  QTest::mouseClick(Control<TTBar>("tbVolume"), Qt::RightButton);
  EXPECT_EQ(Control<TTBar>("tbVolume")->value(), 100);
  EXPECT_EQ(Profile.RearVolume, 100);
  EXPECT_DOUBLE_EQ(Frm()->Player()->Preamp().Volume(), 100);
  Play(300);

  QTest::keyClick(Frm(), Qt::Key_F1);
  ASSERT_EQ(Boxes.Boxes.size(), 1) << "no help pages here: a notice names the topic";
  EXPECT_TRUE(Boxes.Boxes[0].Text.contains(u"/help/setting_up_pfl.htm"_s)) << Boxes.Boxes[0].Text.toStdString();

  QTest::keyClick(Frm(), Qt::Key_Escape);
  Settle(20);
  EXPECT_EQ(Frm(), nullptr);
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u) << "output 2 is freed with the window";
  const std::vector<float> heard = ReadFloatWavSamples(Dir.File("heard.wav"));
  ASSERT_GE(heard.size(), size_t(kRate) * 2);
  // After the fade-in the tone plays at 80 % of its 0.5 amplitude; the
  // last part at 100 %.
  float peak80 = 0, peakEnd = 0;
  for (size_t i = size_t(kRate) * 2 / 2; i < size_t(kRate) * 2; ++i) peak80 = std::max(peak80, std::abs(heard[i]));
  for (size_t i = heard.size() - 4000; i < heard.size(); ++i) peakEnd = std::max(peakEnd, std::abs(heard[i]));
  EXPECT_NEAR(peak80, 0.4f, 0.02f);
  EXPECT_NEAR(peakEnd, 0.5f, 0.02f);
}

TEST_F(PrelistenFrmTest, AClickOnTheBarSeeksThere) {
  ShowPrelisten(Track("a.wav"), nullptr);
  ASSERT_NE(Frm(), nullptr);
  Play(100);
  QProgressBar* bar = Control<QProgressBar>("pb");
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
  EXPECT_NEAR(bar->value(), 750, 5);
  // The position is the decoder's: ahead of the target by what output 2
  // has buffered since, never behind it.
  const int after = Frm()->Player()->GetPlaybackPos();
  EXPECT_GE(after, 1500);
  EXPECT_LT(after, 1750);
  Play(200);
  EXPECT_NEAR(Frm()->Player()->GetPlaybackPos() - after, 200, 120) << "playback goes on from the new place";
}

TEST_F(PrelistenFrmTest, NextAndPreviousWalkTheCallersListAndTheEndCloses) {
  TTrackList list({Track("a.wav"), Track("b.wav"), Track("c.wav")}, 1);
  ShowPrelisten(Track("b.wav"), &list);
  ASSERT_NE(Frm(), nullptr);
  EXPECT_EQ(Frm()->windowTitle(), u"[2] b.wav"_s);
  EXPECT_FALSE(Control<QPushButton>("Button5")->isHidden());
  Play(100);

  QTest::mouseClick(Control<QPushButton>("Button6"), Qt::LeftButton);
  ASSERT_EQ(list.Requests.size(), 1);
  EXPECT_EQ(list.Requests[0], std::make_pair(0, true));
  EXPECT_EQ(Frm()->windowTitle(), u"[1] a.wav"_s);
  EXPECT_EQ(Frm()->Player()->FN(), Track("a.wav"));
  EXPECT_EQ(Frm()->Player()->PlaybackState(), psPlay);

  QTest::mouseClick(Control<QPushButton>("Button5"), Qt::LeftButton);
  QTest::mouseClick(Control<QPushButton>("Button5"), Qt::LeftButton);
  EXPECT_EQ(Frm()->windowTitle(), u"[3] c.wav"_s);
  EXPECT_EQ(Frm()->Player()->FN(), Track("c.wav"));
  Play(100);

  QTest::mouseClick(Control<QPushButton>("Button5"), Qt::LeftButton);
  EXPECT_EQ(list.Requests.back(), std::make_pair(3, false));
  EXPECT_TRUE(WaitUntil([] { return Frm() == nullptr; })) << "no track after the last one";
  EXPECT_TRUE(Boxes.Boxes.isEmpty());
}

TEST_F(PrelistenFrmTest, TheNextTrackFollowsAfterTheChosenSeconds) {
  TTrackList list({Track("a.wav"), Track("b.wav")});
  Profile.RearNextSec = 0;
  ShowPrelisten(Track("a.wav"), &list);
  ASSERT_NE(Frm(), nullptr);
  auto* timer = Frm()->findChild<QTimer*>(u"tmrNextTrack"_s);
  Control<QCheckBox>("CheckBox1")->setChecked(true);
  EXPECT_FALSE(timer->isActive()) << "0 seconds is off, not a timer without pause";
  Control<THxNumberBox>("nbNext")->setValue(1);
  EXPECT_EQ(Profile.RearNextSec, 1);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);
  ASSERT_TRUE(WaitUntil([&] { return list.Requests.size() == 1; }, 3000));
  EXPECT_EQ(list.Requests[0], std::make_pair(1, false));
  EXPECT_EQ(Frm()->Player()->FN(), Track("b.wav"));
}

TEST_F(PrelistenFrmTest, ATrackThatEndsClosesTheWindowAndUnmutesTheHost) {
  InstallHostMute();
  Player.MutePlaybackOnPrelisten = true;
  ShowPrelisten(Track("short.wav"), nullptr);
  ASSERT_NE(Frm(), nullptr);
  EXPECT_FALSE(Control<QCheckBox>("chMutePlaylist")->isHidden());
  EXPECT_TRUE(Control<QCheckBox>("chMuteMonitor")->isHidden());
  EXPECT_TRUE(Control<QCheckBox>("chMutePlaylist")->isChecked());
  EXPECT_EQ(HostStates, QList<bool>{true}) << "muted as the preview starts";
  Play(800);
  ASSERT_TRUE(WaitUntil([] { return Frm() == nullptr; }));
  EXPECT_EQ(HostStates, (QList<bool>{true, false}));
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u);
}

TEST_F(PrelistenFrmTest, MuteBoxesFollowTheProfileAndTheHostsStateAtOpening) {
  InstallHostMute();
  Player.MutePlaybackOnPrelisten = true;
  Profile.AllowPrelistenMutePlaylist = false;
  ShowPrelisten(Track("a.wav"), nullptr);
  EXPECT_FALSE(Control<QCheckBox>("chMutePlaylist")->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>("chMutePlaylist")->isChecked());
  EXPECT_TRUE(HostStates.isEmpty());
  Frm()->close();
  Settle(10);

  // Muted already when the window opened: closing leaves it muted.
  Profile.AllowPrelistenMutePlaylist = true;
  HostMuted = true;
  ShowPrelisten(Track("a.wav"), nullptr);
  EXPECT_TRUE(Control<QCheckBox>("chMutePlaylist")->isChecked());
  EXPECT_TRUE(HostStates.isEmpty()) << "the box already matches the host";
  Frm()->close();
  Settle(10);
  EXPECT_TRUE(HostMuted);

  // A click clears the box, unmutes the host and is kept as the setting.
  HostMuted = false;
  ShowPrelisten(Track("a.wav"), nullptr);
  QTest::mouseClick(Control<QCheckBox>("chMutePlaylist"), Qt::LeftButton);
  EXPECT_FALSE(Player.MutePlaybackOnPrelisten);
  EXPECT_EQ(HostStates, (QList<bool>{true, false}));
  Frm()->close();
  Settle(10);
  EXPECT_EQ(HostStates, (QList<bool>{true, false})) << "nothing to restore";
}

TEST_F(PrelistenFrmTest, StopWhilePlayingClosesAndTheNextWindowOpensInItsPlace) {
  InstallHostMute();
  Player.MutePlaybackOnPrelisten = true;
  ShowPrelisten(Track("a.wav"), nullptr);
  ASSERT_NE(Frm(), nullptr);
  Play(200);
  Frm()->move(123, 77);
  const QPoint place = Frm()->pos();
  QPointer<TPrelistenFrm> stopped = Frm();
  QTest::mouseClick(Control<QPushButton>("Button1"), Qt::LeftButton);
  Settle(10);
  EXPECT_EQ(Frm(), nullptr);
  EXPECT_TRUE(stopped.isNull()) << "the window frees itself";
  EXPECT_EQ(HostStates, (QList<bool>{true, false}));
  EXPECT_EQ(Manager->Outputs()[2].Handle, 0u);

  ShowPrelisten(Track("b.wav"), nullptr);
  ASSERT_NE(Frm(), nullptr);
  EXPECT_EQ(Frm()->pos(), place);
  // A second open closes the first window and takes its place.
  QPointer<TPrelistenFrm> first = Frm();
  Frm()->move(200, 150);
  ShowPrelisten(Track("a.wav"), nullptr);
  Settle(10);
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(Frm(), nullptr);
  EXPECT_EQ(Frm()->pos(), QPoint(200, 150));
  EXPECT_NE(Manager->Outputs()[2].Handle, 0u);
  Play(100);
  EXPECT_EQ(Frm()->Player()->PlaybackState(), psPlay);
}

TEST_F(PrelistenFrmTest, AFileThatWillNotOpenIsReportedAndTheWindowStaysUsable) {
  TTrackList list({Dir.File("missing.wav"), Track("a.wav")});
  Boxes.SetAnswer(IDYES);
  ShowPrelisten(Dir.File("missing.wav"), &list);
  ASSERT_NE(Frm(), nullptr);
  ASSERT_EQ(Boxes.Boxes.size(), 1);
  const TMessageBoxRequest box = Boxes.Boxes[0];
  EXPECT_EQ(box.Caption, u"Error"_s);
  EXPECT_EQ(box.Flags, MB_ICONERROR | MB_YESNO);
  EXPECT_TRUE(box.Text.startsWith(u"Error playing file (code 2: \""_s)) << box.Text.toStdString();
  EXPECT_FALSE(box.Text.contains(u"%"_s));
  EXPECT_EQ(Frm()->Player(), nullptr);
  EXPECT_EQ(Text("Label3"), PrelistenTimeText(0) + u" / "_s + PrelistenTimeText(0));
  ASSERT_TRUE(WaitUntil([this] { return MainMessages.contains(kOpenSettingsMessage); }));

  // Nothing closes it by itself; the next track plays.
  Settle(300);
  ASSERT_NE(Frm(), nullptr);
  QTest::mouseClick(Control<QPushButton>("Button5"), Qt::LeftButton);
  ASSERT_NE(Frm()->Player(), nullptr);
  EXPECT_EQ(Frm()->Player()->FN(), Track("a.wav"));
  Play(100);
  EXPECT_EQ(Frm()->Player()->PlaybackState(), psPlay);
  EXPECT_EQ(Boxes.Boxes.size(), 1);
}

TEST_F(PrelistenFrmTest, AMixerOrOutputThatWillNotOpenIsReportedAndTheWindowCloses) {
  TVirtualSoundBackend::TOptions o;
  o.Name = u"Prelisten failing"_s;
  o.TestClock = true;
  auto failing = std::make_shared<TVirtualSoundBackend>(o);
  (void)SoundAddDevice(failing);
  failing->FailOpen(seBusy);
  TOutputDevice& out2 = SystemIni().OutputDevice[2];

  // A rate the mixer refuses.
  out2.SampleFreq = 0;
  ShowPrelisten(Track("a.wav"), nullptr);
  ASSERT_EQ(Boxes.Boxes.size(), 1);
  EXPECT_EQ(Boxes.Boxes[0].Caption, u"Error"_s);
  EXPECT_EQ(Boxes.Boxes[0].Flags, MB_ICONERROR | MB_HELP);
  EXPECT_EQ(Boxes.Boxes[0].Text, u"Init error: "_s + GetAudioErrorText(seFreq, false));
  EXPECT_TRUE(WaitUntil([] { return Frm() == nullptr; }));

  // A device that will not open.
  out2.SampleFreq = kRate;
  out2.DeviceID = failing->Driver();
  out2.DeviceName2 = failing->Name();
  ShowPrelisten(Track("a.wav"), nullptr);
  ASSERT_EQ(Boxes.Boxes.size(), 2);
  EXPECT_EQ(Boxes.Boxes[1].Caption, u"Preview device"_s);
  EXPECT_EQ(Boxes.Boxes[1].Flags, MB_ICONWARNING | MB_HELP);
  EXPECT_EQ(Boxes.Boxes[1].Text, LangStrings()[35] + u" Code: "_s + QString::number(seBusy));
  EXPECT_TRUE(WaitUntil([] { return Frm() == nullptr; }));
}

TEST_F(PrelistenFrmTest, ClosingKeepsOutput2OpenWhileAnotherOutputUsesItsDevice) {
  const struct {
    const char* Case;
    int32_t Method;
    TOutputDevType Type;
    bool Kept;
  } cases[] = {
      {"the same device", kDevMethodOwn, odRegular, true},
      {"the default through the other list", kDevMethodWasapi, odRegular, true},
      {"an unused output", kDevMethodOwn, odNotUsed, false},
  };
  TOutputDevice& out0 = SystemIni().OutputDevice[0];
  const QString savedId = out0.DeviceID;
  const int32_t savedMethod = out0.Method;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    out0.Method = c.Method;
    out0.DeviceID = u":default"_s;
    out0.DevType = c.Type;
    ShowPrelisten(Track("a.wav"), nullptr);
    ASSERT_NE(Frm(), nullptr);
    Frm()->close();
    Settle(10);
    EXPECT_EQ(Manager->Outputs()[2].Handle != 0, c.Kept);
    Manager->FreeOutput(2);
  }
  out0.Method = savedMethod;
  out0.DeviceID = savedId;
}

TEST_F(PrelistenFrmTest, ANetworkStreamShowsItsStatusAndTitleAndAnErrorClosesLater) {
  TFakeNetworkStream* stream = nullptr;
  SetNetworkStreamFactory([&](const TNetworkStreamParams& p) {
    EXPECT_EQ(p.Wnd, Frm()->Handle()) << "the notices go to the window";
    auto s = std::make_unique<TFakeNetworkStream>();
    stream = s.get();
    return s;
  });
  const QString url = u"http://user:secret@radio.example/live"_s;
  ShowPrelisten(url, nullptr);
  ASSERT_NE(Frm(), nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(Frm()->Player()->PlaybackState(), psPlay) << "a stream starts once it is connected";
  EXPECT_FALSE(Text("lbTrackTitle").contains(u"secret"_s));

  const HWND wnd = Frm()->Handle();
  SendMessage(wnd, kNetworkStreamNotice, 0, 0);
  EXPECT_EQ(Text("lbTrackTitle"), u"[Connecting] "_s + GetDisplayURL(url, true));
  SendMessage(wnd, kNetworkStreamNotice, 1, 0);
  EXPECT_EQ(Frm()->Player()->PlaybackState(), psPlay);
  SendMessage(wnd, kNetworkStreamNotice, 3, 0);
  EXPECT_EQ(Text("lbTrackTitle"), u"Song (Station)"_s);

  stream->Code = seTimeout;
  SendMessage(wnd, kNetworkStreamNotice, 4, 0);
  ASSERT_NE(Frm(), nullptr) << "never closed inside the stream's own notice";
  EXPECT_TRUE(Boxes.Boxes.isEmpty());
  ASSERT_TRUE(WaitUntil([] { return Frm() == nullptr; }));
  ASSERT_EQ(Boxes.Boxes.size(), 1);
  EXPECT_EQ(Boxes.Boxes[0].Caption, u"Error playing network stream"_s);
  EXPECT_TRUE(Boxes.Boxes[0].Text.startsWith(u"Unable to play! Error code %1 ("_s.arg(seTimeout)));
}

TEST_F(PrelistenFrmTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR is not set";
  InstallHostMute();
  const QString named = Tracks().File("Granite Road - Night Drive (Extended Late Night Radio Edit).wav");
  ASSERT_TRUE(QFile::copy(Track("a.wav"), named) || QFile::exists(named));
  TTrackList list({Track("a.wav"), named});
  list.Initial = 1;
  ShowPrelisten(named, &list);
  ASSERT_NE(Frm(), nullptr);
  Play(700);
  ASSERT_TRUE(WaitUntil([] { return Text("Label3").startsWith(u"00:00 /"_s); }));
  RenderToPng(Frm(), u"frm_prelisten"_s);
  QString dark = u"Windows10 Dark"_s;
  ASSERT_TRUE(ApplyStyle(dark));
  RenderToPng(Frm(), u"frm_prelisten_dark"_s);
}

}  // namespace
