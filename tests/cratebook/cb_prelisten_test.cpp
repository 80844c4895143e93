#include "cb_prelisten.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QItemSelectionModel>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio_main.h"
#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "audio/widgets/frm_prelisten.h"
#include "foundation/com_baseini.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "frm_tagedit.h"
#include "library_main.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "support/hostsim_client.h"
#include "support/lang_fixture.h"
#include "support/modal_driver.h"
#include "support/render_png.h"
#include "support/msgbox_recorder.h"
#include "support/sound_samples.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

using namespace Qt::StringLiterals;

constexpr int kRate = 44100;

/// Cratebook as its start-up wires it, on a library of generated tones,
/// with output 2 on a test-clocked capture device and the substitute host
/// as the host window.
class CratebookPrelistenTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitStoreUnits();
    FBoxes.Boxes.clear();  // the missing tag library's box: no tags are needed here
    SetDataFolder(FData.Path());
    SetLastProfileIniFile(FData.File(u"Profile/lastprofile.ini"_s));
    QDir().mkpath(FData.File(u"Profile"_s));
    SetLanguageFileName(u"lang_b.ini"_s);
    TDatabaseParams p;
    p.Init();
    p.DBPath = FData.File(u"tracks.db"_s);
    p.UsrDir = DataFolder();
    InitAdditionalInfoStorage(aiSQLite, p);

    TTestAudio a, b, s;
    a.Tone(2.0, 440);
    b.Tone(2.0, 880);
    s.Tone(0.6, 660);
    WriteWavFile(FData.File(u"a.wav"_s), a);
    WriteWavFile(FData.File(u"b.wav"_s), b);
    WriteWavFile(FData.File(u"short.wav"_s), s);

    TVirtualSoundBackend::TOptions o;
    static int serial = 0;
    o.Name = u"Cratebook prelisten %1"_s.arg(++serial);
    o.TestClock = true;
    o.CaptureFile = FData.File(u"heard.wav"_s);
    FDevice = std::make_shared<TVirtualSoundBackend>(o);
    SoundSetDefaultDevice(FDevice);
    TOutputDevice& out2 = SystemIni().OutputDevice[2];
    FSavedBuf = out2.BufSize;
    out2.BufSize = 50;
    FSavedSecondary = PlayerIni().MutePlaybackOnPrelistenSecondary;
    FSavedMute = PlayerIni().MutePlaybackOnPrelisten;
    PlayerIni().MutePlaybackOnPrelistenSecondary = true;
    PlayerIni().MutePlaybackOnPrelisten = true;
  }
  void TearDown() override {
    SetCratebookArgs({});
    PlayerIni().MutePlaybackOnPrelistenSecondary = FSavedSecondary;
    PlayerIni().MutePlaybackOnPrelisten = FSavedMute;
    SystemIni().OutputDevice[2].BufSize = FSavedBuf;
    SoundSetDefaultDevice(nullptr);
    SoundSyncWaitIdle();
    DoneStoreUnits();  // its log writes into the folder: closed before the folder goes
  }

  static void Pump() {
    (void)SoundSyncWaitIdle();
    (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
    CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
  void Play(int ms) {
    for (int done = 0; done < ms; done += 10) {
      ASSERT_TRUE(FDevice->Advance(kRate / 100));
      Pump();
    }
  }
  QVector<TLibraryRows::TRow> Rows(const QStringList& names) const {
    QVector<TLibraryRows::TRow> rows(names.size());
    for (int i = 0; i < names.size(); ++i) {
      rows[i].TrackId = i + 1;
      rows[i].FileName = FData.File(names[i]);
    }
    return rows;
  }
  static void Select(TLibraryFrm& w, int row) {
    w.List()->selectionModel()->setCurrentIndex(w.Rows().index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  /// The wParams of the MSG_PRELISTEN_STATE messages the host got.
  static QList<qint64> States(const THostSimClient& host) {
    QList<qint64> out;
    for (const QJsonObject& e : host.Received())
      if (e.value(u"name"_s).toString() == u"MSG_PRELISTEN_STATE"_s) out << e.value(u"wParam"_s).toInteger();
    return out;
  }
  static TPrelistenFrm* Frm() { return CurrentPrelistenFrm(); }
  template <class T>
  static T* Control(const char* name) {
    return Frm() ? Frm()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }

  TTestDir FData;
  TLangFolder FLang;
  TMsgBoxRecorder FBoxes;
  std::shared_ptr<TVirtualSoundBackend> FDevice;
  int32_t FSavedBuf = 0;
  bool FSavedSecondary = false, FSavedMute = false;
};

// The program's sequence, twice in one process: the window's first show
// makes the audio objects, the preview plays through their controller into
// output 2's device, and closing the window while it plays frees it all.
TEST_F(CratebookPrelistenTest, EachStartPlaysThroughTheControllerOfItsFirstShowAndItsCloseFreesTheAudio) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    FBoxes.Boxes.clear();
    TCratebookPrelisten prelisten;
    TLibraryFrm w;
    w.Rows().SetRows(Rows({u"a.wav"_s, u"b.wav"_s}));
    Select(w, 0);
    // Before the first show there is nothing to play through.
    EXPECT_EQ(w.Playback(), nullptr);
    (void)w.PrelistenFocused();
    EXPECT_EQ(Frm(), nullptr);
    ASSERT_EQ(FBoxes.Boxes.size(), 1);
    EXPECT_EQ(FBoxes.Boxes[0].Text, u"Playback is not configured."_s);

    w.show();
    ASSERT_NE(w.Playback(), nullptr);
    ASSERT_NE(Audio, nullptr);
    EXPECT_EQ(w.Playback()->InputManager, Audio);
    EXPECT_EQ(w.Playback()->ProfileSettings, w.Profile());
    ASSERT_TRUE(w.PrelistenFocused());
    ASSERT_NE(Frm(), nullptr);
    ASSERT_NE(Frm()->Player(), nullptr);
    Play(600);
    EXPECT_EQ(Frm()->Player()->PlaybackState(), psPlay);

    QPointer<TPrelistenFrm> frm = Frm();
    w.close();
    EXPECT_TRUE(frm.isNull());
    EXPECT_EQ(w.Playback(), nullptr);
    EXPECT_EQ(Audio, nullptr);
    EXPECT_TRUE(FBoxes.Boxes.size() == 1) << "no error after the first show";

    const std::vector<float> heard = ReadFloatWavSamples(FData.File(u"heard.wav"_s));
    // a.wav is 440 Hz: count the zero crossings of the left channel over
    // the first 200 ms of the tone (its end fades with the close).
    size_t first = 0;
    while (first < heard.size() && std::fabs(heard[first]) < 0.01f) ++first;
    first &= ~size_t(1);
    // The device plays at output 2's rate.
    const int rate = SystemIni().OutputDevice[2].SampleFreq;
    ASSERT_GT(heard.size(), first + size_t(rate / 5) * 2) << "the preview was not heard";
    int crossings = 0;
    const size_t end = first + size_t(rate / 5) * 2;
    for (size_t i = first + 2; i < end; i += 2)
      if ((heard[i - 2] < 0) != (heard[i] < 0)) ++crossings;
    EXPECT_NEAR(crossings / 2.0 / 0.2, 440.0, 10.0);
  }
}

TEST_F(CratebookPrelistenTest, APreviewFromTheListMutesTheHostAndItsEndTellsTheHostItStopped) {
  FLang.PutLangFile(u"lang_b.ini"_s, "[Prelisten.Captions]\r\nButton1='Halt'\r\nCheckBox1='Weiter nach:'\r\n");
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  TCratebookPrelisten prelisten;
  TLibraryFrm w;
  w.show();
  // After the first show, which reads the program's own command line.
  ParseCommandLine({u"-playerwnd="_s + QString::number(host.Handle())});
  w.Rows().SetRows(Rows({u"short.wav"_s, u"a.wav"_s}));
  Select(w, 0);

  // The opener exists before the window, so its entries start enabled.
  auto* play = w.findChild<QAction*>(u"tbPlay"_s);
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(play->isEnabled());
  play->trigger();
  ASSERT_NE(Frm(), nullptr);
  EXPECT_EQ(Frm()->windowTitle(), u"[1] short.wav"_s);
  EXPECT_EQ(Control<QPushButton>("Button1")->text(), u"Halt"_s);
  EXPECT_EQ(Control<QCheckBox>("CheckBox1")->text(), u"Weiter nach:"_s);
  EXPECT_TRUE(Control<QCheckBox>("chMutePlaylist")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>("chMuteMonitor")->isHidden()) << "Cratebook has no monitor mute";
  ASSERT_TRUE(WaitUntil([&] { return States(host) == QList<qint64>{0}; })) << "started";
  EXPECT_TRUE(w.PrelistenMute());

  Play(800);
  ASSERT_TRUE(WaitUntil([] { return Frm() == nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return States(host) == (QList<qint64>{0, 1}); })) << "stopped";
  EXPECT_FALSE(w.PrelistenMute());
  EXPECT_TRUE(FBoxes.Boxes.isEmpty());
  w.close();
}

TEST_F(CratebookPrelistenTest, NextSelectsTheLibrarysRowAndClosingTheLibraryClosesThePreview) {
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  TCratebookPrelisten prelisten;
  TLibraryFrm w;
  w.show();
  // After the first show, which reads the program's own command line.
  ParseCommandLine({u"-playerwnd="_s + QString::number(host.Handle())});
  w.Rows().SetRows(Rows({u"a.wav"_s, u"b.wav"_s}));
  Select(w, 0);
  ASSERT_TRUE(w.PrelistenFocused());
  ASSERT_NE(Frm(), nullptr);
  Play(100);

  QTest::mouseClick(Control<QPushButton>("Button5"), Qt::LeftButton);
  EXPECT_EQ(w.List()->currentIndex().row(), 1);
  EXPECT_EQ(Frm()->windowTitle(), u"[2] b.wav"_s);
  ASSERT_NE(Frm()->Player(), nullptr);
  EXPECT_EQ(Frm()->Player()->FN(), FData.File(u"b.wav"_s));
  Play(100);
  EXPECT_EQ(Frm()->Player()->PlaybackState(), psPlay);

  // Closing the library while the preview plays stops it first.
  QPointer<TPrelistenFrm> frm = Frm();
  w.close();
  EXPECT_TRUE(frm.isNull());
  ASSERT_TRUE(WaitUntil([&] { return States(host) == (QList<qint64>{0, 1}); }));
}

TEST_F(CratebookPrelistenTest, TheTrackPropertiesPrelistenPlaysTheEditedFileAlone) {
  TCratebookPrelisten prelisten;
  TLibraryFrm w;
  w.show();
  w.Rows().SetRows(Rows({u"a.wav"_s, u"b.wav"_s}));
  Select(w, 1);
  bool enabled = false, alone = false;
  QString played;
  WhenModal([&](QWidget* modal) {
    auto* editor = qobject_cast<TTagEditFrm*>(modal);
    ASSERT_NE(editor, nullptr);
    auto* button = editor->findChild<QPushButton*>(u"btPrelisten"_s);
    ASSERT_NE(button, nullptr);
    enabled = button->isEnabled();
    QTest::mouseClick(button, Qt::LeftButton);
    if (Frm()) {
      played = Frm()->FileName();
      alone = Control<QPushButton>("Button5")->isHidden();
      // It belongs to the modal editor, so the user can reach it.
      EXPECT_EQ(Frm()->parentWidget(), editor);
    }
    QTest::mouseClick(editor->btCancel, Qt::LeftButton);
  });
  ShowTrackProperties(w);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(played, FData.File(u"b.wav"_s));
  EXPECT_TRUE(alone) << "no track list: no previous or next";
  EXPECT_EQ(Frm(), nullptr) << "the preview goes with the editor";
  w.close();
}

// Under a style sheet the preview's window flags change its style while it
// is being built, before its buttons exist.
TEST_F(CratebookPrelistenTest, APreviewOpensUnderADarkStyle) {
  TCratebookPrelisten prelisten;
  TLibraryFrm w;
  w.BaseIni().Style = u"Windows10 Dark"_s;
  w.show();
  QCoreApplication::processEvents();
  ASSERT_FALSE(TStyleManager::IsSystemStyle());
  w.Rows().SetRows(Rows({u"a.wav"_s}));
  Select(w, 0);
  ASSERT_TRUE(w.PrelistenFocused());
  ASSERT_NE(Frm(), nullptr);
  EXPECT_FALSE(Control<QPushButton>("Button5")->icon().isNull());
  w.close();
  TStyleManager::SetSystemStyle();
}

// For a person to look at: the library window with a preview playing, in
// the light and the dark style.
TEST_F(CratebookPrelistenTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    TCratebookPrelisten prelisten;
    TLibraryFrm w;
    w.BaseIni().Style = style;
    w.show();
    QCoreApplication::processEvents();
    w.Rows().SetRows(Rows({u"a.wav"_s, u"b.wav"_s, u"short.wav"_s}));
    Select(w, 1);
    ASSERT_TRUE(w.PrelistenFocused());
    ASSERT_NE(Frm(), nullptr);
    Play(300);
    const QString name = style == u"Windows"_s ? u"cratebook_preview"_s : u"cratebook_preview_dark"_s;
    RenderToPng(&w, name);
    RenderToPng(Frm(), name + u"_window"_s);
    w.close();
  }
  TStyleManager::SetSystemStyle();
}

}  // namespace
