/*
 * Drives the crossfade window TForm4 end to end. It is opened with the host's command-line
 * options, decodes WAV files written per test into a temporary data folder, and exchanges
 * copy-data and posted messages with a substitute host whose received messages come back as JSON
 * log entries. Message boxes are recorded rather than shown, so tests check their text and count.
 * The usual order is StartHost, then Open with the host's handle, then show, then WaitForLanes
 * before touching buttons or results, because OK and Next stay disabled until decoding is done.
 * Two tests work on the ruler's labels or the window's fit to its screen rather than on a host
 * exchange.
 */
#include "blendry/widgets/Blfade.h"

#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "blendry/bl_settings.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "foundation/com_paths.h"
#include "foundation/widgets/kv_styles.h"
#include "platform/widgets/style_manager.h"
#include "store/TagEdit.h"
#include "support/hostsim_client.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace blendry_window_test {

using namespace blendry;

constexpr int kWaitMs = 20000;  // a loaded CI machine decodes slowly

/// Short tone files with silence around them, a data folder, every box
/// recorded, and the substitute host.
class BlendryWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The store units come up before anything reads settings, and TearDown takes them down again.
    InitStoreUnits();
    FBoxes.Boxes.clear();  // the missing tag library's box: these files carry no tags
    // Settings and windowpos.ini land in the temporary folder, which LevelBarAndZoomReachTheResult
    // reads back.
    SetDataFolder(FData.Path());
    for (int i = 0; i < 3; ++i) {
      TTestAudio a;
      // Loud and quiet stretches, so the lanes show a shape.
      a.Silence(0.5).Tone(2.0, 330.0 + 110 * i, 0.2).Tone(2.0, 440.0, 0.7).Tone(2.0 + i, 220.0, 0.35).Silence(0.5);
      // Track i lasts 0.5 + 2 + 2 + (2 + i) + 0.5 s, that is 7, 8 and 9 s, so the three lanes
      // differ in length.
      FFiles[size_t(i)] = FData.File(QStringLiteral("track%1.wav").arg(i));
      WriteWavFile(FFiles[size_t(i)], a);
    }
  }
  void TearDown() override { DoneStoreUnits(); }

  // The host must be running before Open, because its Handle() goes into the -handle option. The
  // script tells it how to answer navigation.
  bool StartHost(const QJsonObject& script = {}) {
    FHost = std::make_unique<THostSimClient>(script);
    return FHost->Start();
  }

  // The first argument is the program name, in argv[0]'s place. OnEndProgram only counts, so a
  // start that fails can be seen without the test process ending.
  std::unique_ptr<TForm4> Open(const QStringList& options) {
    QStringList args{QStringLiteral("blendry")};
    args << options;
    auto form = std::make_unique<TForm4>(args);
    form->OnEndProgram = [this] { ++FEnded; };
    return form;
  }

  // The ready flag is checked before a spy exists, because the signal may already have fired while
  // the window was shown.
  static bool WaitForLanes(TForm4& form) {
    if (form.LanesReady()) return true;
    QSignalSpy spy(&form, &TForm4::LanesReadyChanged);
    return spy.wait(kWaitMs);
  }

  /// The host's log entries of one message name.
  QList<QJsonObject> Received(const QString& name) const {
    // Filters the host's whole log, kept in arrival order, by the message's name field.
    QList<QJsonObject> r;
    for (const QJsonObject& e : FHost->Received())
      if (e.value(QStringLiteral("name")).toString() == name) r << e;
    return r;
  }

  QPushButton* Button(TForm4& form, const char* name) {
    // Buttons are found by object name; a name with no match gives null.
    return form.findChild<QPushButton*>(QLatin1String(name));
  }

  TTestDir FData;
  TMsgBoxRecorder FBoxes;
  std::array<QString, 3> FFiles;
  std::unique_ptr<THostSimClient> FHost;
  // Counts OnEndProgram calls over a whole test. FailuresOfTheStart relies on it not being reset
  // between its three cases.
  int FEnded = 0;
};

TEST_F(BlendryWindowTest, OkSendsWhatWasReceivedForTwoTracks) {
  ASSERT_TRUE(StartHost());
  // -lv0=-250 arrives as -2.5 dB and shows as 25 on the level slider. The unreadable -lv1=abc
  // comes back as -0.01.
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1],
                    QStringLiteral("-handle=%1").arg(FHost->Handle()), QStringLiteral("-ci0=120"),
                    QStringLiteral("-fi0=1500"), QStringLiteral("-fo0=2001"), QStringLiteral("-co0=6400"),
                    QStringLiteral("-mx0=1234"), QStringLiteral("-lv0=-250"), QStringLiteral("-mx1=777"),
                    QStringLiteral("-lv1=abc")});
  form->show();
  EXPECT_FALSE(Button(*form, "btOK")->isEnabled()) << "no result before the lanes are ready";
  EXPECT_FALSE(Button(*form, "btNext")->isEnabled());
  ASSERT_TRUE(WaitForLanes(*form));
  EXPECT_TRUE(Button(*form, "btOK")->isEnabled());
  EXPECT_FALSE(form->Paint(2)->isVisible()) << "lane 2 stays hidden with two tracks";
  EXPECT_FALSE(form->findChild<QSlider*>(QStringLiteral("lev2"))->isVisible());
  EXPECT_EQ(form->findChild<QSlider*>(QStringLiteral("lev0"))->value(), 25);
  // The silence scan filled track 1's cue points: 0.5 s of silence each side.
  EXPECT_NEAR(form->Track(1).T.CueIn, 500, 30);
  // Track 1 is 8 s long, so its trailing half second of silence begins at 7500 ms; the tolerance
  // is 30 ms.
  EXPECT_NEAR(form->Track(1).T.CueOut, 7500, 30);
  RenderToPng(form.get(), QStringLiteral("blendry_two_tracks"));

  // OK sends exactly one COPYDATA_CROSSFADE_RESULT record to the host.
  QTest::mouseClick(Button(*form, "btOK"), Qt::LeftButton);
  ASSERT_TRUE(FHost->WaitForEntries(1));
  const QList<QJsonObject> results = Received(QStringLiteral("COPYDATA_CROSSFADE_RESULT"));
  ASSERT_EQ(results.size(), 1);
  const QJsonObject& r = results[0];
  EXPECT_EQ(r.value(QStringLiteral("cbData")).toInt(), 1884);
  EXPECT_EQ(r.value(QStringLiteral("sender")).toInteger(), form->Handle());
  EXPECT_EQ(r.value(QStringLiteral("trackCount")).toInt(), 2);
  // Each field is an array indexed by track, with three slots even when only two tracks were
  // given.
  const auto at = [&r](const char* key, int i) { return r.value(QLatin1String(key)).toArray().at(i); };
  EXPECT_EQ(at("cueIn", 0).toInt(), 120);
  EXPECT_EQ(at("fadeIn", 0).toInt(), 1500);
  EXPECT_EQ(at("fadeOut", 0).toInt(), 2001);
  EXPECT_EQ(at("cueOut", 0).toInt(), 6400);
  EXPECT_EQ(at("mixPoint", 0).toInt(), 1234);
  EXPECT_DOUBLE_EQ(at("level", 0).toDouble(), -2.5);
  EXPECT_EQ(at("mixPoint", 1).toInt(), 777) << "the last track's mix point as received";
  EXPECT_NEAR(at("level", 1).toDouble(), -0.01, 1e-6);
  EXPECT_EQ(at("files", 1).toString(), FFiles[1]);
  // The unused third slot is all zeros, and its file name is empty.
  for (const char* key : {"cueIn", "fadeIn", "fadeOut", "cueOut", "mixPoint", "level"})
    EXPECT_EQ(at(key, 2).toDouble(), 0) << key << " of the absent third track";
  EXPECT_EQ(at("files", 2).toString(), QString());
  EXPECT_FALSE(form->isVisible()) << "OK closes";
}

TEST_F(BlendryWindowTest, NextAsksForTheNextSetAndItsLanesBringTheButtonsBack) {
  QJsonObject next;
  // The host's script: it answers navigation with these files, rotated by one, and an option that
  // sets track 2's fade-in to 900 ms.
  next[QStringLiteral("files")] = QJsonArray{FFiles[1], FFiles[2], FFiles[0]};
  next[QStringLiteral("options")] = QStringLiteral("-fi2=900");
  QJsonObject script;
  script[QStringLiteral("crossfade")] = QJsonArray{next};
  ASSERT_TRUE(StartHost(script));
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1],
                    QStringLiteral("-handle=%1").arg(FHost->Handle())});
  form->show();
  ASSERT_TRUE(WaitForLanes(*form));
  QTest::mouseClick(Button(*form, "btNext"), Qt::LeftButton);
  // Both navigation buttons go grey right after the click, before the host answers.
  EXPECT_FALSE(Button(*form, "btNext")->isEnabled());
  EXPECT_FALSE(Button(*form, "btPrev")->isEnabled());
  ASSERT_TRUE(FHost->WaitForEntries(3, kWaitMs));  // result, navigate, the host's answer
  ASSERT_EQ(Received(QStringLiteral("COPYDATA_CROSSFADE_RESULT")).size(), 1);
  const QList<QJsonObject> nav = Received(QStringLiteral("MSG_CROSSFADE_NAVIGATE"));
  ASSERT_EQ(nav.size(), 1);
  EXPECT_EQ(nav[0].value(QStringLiteral("wParam")).toInteger(), 2 * 65536 + 1);
  EXPECT_EQ(nav[0].value(QStringLiteral("lParam")).toInteger(), form->Handle());
  EXPECT_FALSE(nav[0].value(QStringLiteral("send")).toBool()) << "posted";

  // The new set counts as arrived once three tracks are loaded and the lanes report ready again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->LanesReady() && form->TrackCount() == 3; }, kWaitMs));
  EXPECT_TRUE(Button(*form, "btNext")->isEnabled());
  EXPECT_TRUE(Button(*form, "btPrev")->isEnabled());
  EXPECT_TRUE(form->Paint(2)->isVisible());
  EXPECT_EQ(form->Track(0).T.Filename, FFiles[1]);
  EXPECT_EQ(form->Track(2).T.FadeIn, 900) << "the record's options";
  RenderToPng(form.get(), QStringLiteral("blendry_three_tracks"));
  // The extra images are made only when rendering was asked for. The zoom and the style are put
  // back afterwards so later renders start from the defaults.
  if (RenderingRequested()) {
    // The zoom that shows three tracks at once crowds the time labels.
    form->ApplyZoom(3);
    RenderToPng(form.get(), QStringLiteral("blendry_three_tracks_zoom3"));
    form->ApplyZoom(10);
    QString dark = QStringLiteral("Carbon");
    ASSERT_TRUE(ApplyStyle(dark));
    RenderToPng(form.get(), QStringLiteral("blendry_three_tracks_dark"));
    TStyleManager::SetSystemStyle();
  }
}

TEST_F(BlendryWindowTest, OnlyTheHostMayHandOverAFileSet) {
  ASSERT_TRUE(StartHost());
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1],
                    QStringLiteral("-handle=%1").arg(FHost->Handle())});
  form->show();
  ASSERT_TRUE(WaitForLanes(*form));
  // A second endpoint that is not the host sends an open record naming itself. The window answers
  // 0 and keeps its two tracks and its host.
  TWinMsgEndpoint stranger(QStringLiteral("Stranger"));
  TCrossfadeOpenData r{};
  PutWideField(r.File0, FFiles[2]);
  PutWideField(r.File1, FFiles[1]);
  PutWideField(r.File2, FFiles[0]);
  PutWideField(r.Options, QStringLiteral("-handle=%1").arg(stranger.Handle()));
  EXPECT_EQ(SendCopyData(form->Handle(), stranger.Handle(), {COPYDATA_TOOL_OPEN, RecordBytes(r)}), 0);
  // A short wait lets any queued handling of the record run before the checks.
  QTest::qWait(50);
  EXPECT_TRUE(form->LanesReady());
  EXPECT_EQ(form->TrackCount(), 2);
  EXPECT_EQ(form->HostWindow(), FHost->Handle());
}

TEST_F(BlendryWindowTest, BeforeAHostIsKnownARecordMayNameOnlyItsSender) {
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1]});
  form->show();
  // Opening without -handle has already shown the "Unable to connect" box counted here.
  ASSERT_EQ(FBoxes.Boxes.size(), 1) << "no host yet";
  TWinMsgEndpoint sender(QStringLiteral("Sender"));
  TWinMsgEndpoint elsewhere(QStringLiteral("Elsewhere"));
  // Builds an open record for tracks 0 and 1 whose -handle names the given window.
  const auto record = [this](HWND handle) {
    TCrossfadeOpenData r{};
    PutWideField(r.File0, FFiles[0]);
    PutWideField(r.File1, FFiles[1]);
    PutWideField(r.Options, QStringLiteral("-handle=%1").arg(handle));
    return TCopyData{COPYDATA_TOOL_OPEN, RecordBytes(r)};
  };
  // The record is accepted (1) but names a window other than its sender, so it only adds a second
  // box and sets no host.
  EXPECT_EQ(SendCopyData(form->Handle(), sender.Handle(), record(elsewhere.Handle())), 1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return FBoxes.Boxes.size() == 2; }, 2000));
  EXPECT_EQ(form->HostWindow(), 0u) << "results never go to a window the sender did not name as itself";
  // A record naming its own sender is taken: the lanes load, the sender becomes the host, and no
  // new box appears.
  EXPECT_EQ(SendCopyData(form->Handle(), sender.Handle(), record(sender.Handle())), 1);
  ASSERT_TRUE(WaitForLanes(*form));
  EXPECT_EQ(form->HostWindow(), sender.Handle());
  EXPECT_EQ(FBoxes.Boxes.size(), 2);
}

TEST_F(BlendryWindowTest, FailuresOfTheStart) {
  {
    SCOPED_TRACE("no host window");
    // Without -handle the window shows the box, loads nothing and stays open.
    auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1]});
    form->show();
    ASSERT_EQ(FBoxes.Boxes.size(), 1);
    EXPECT_EQ(FBoxes.Boxes[0].Text, QStringLiteral("Unable to connect to player instance."));
    QTest::qWait(100);
    EXPECT_FALSE(form->LanesReady()) << "nothing is loaded";
    EXPECT_FALSE(Button(*form, "btOK")->isEnabled());
    EXPECT_EQ(FEnded, 0) << "the window stays";
  }
  FBoxes.Boxes.clear();
  {
    SCOPED_TRACE("a missing file");
    const QString missing = FData.File(QStringLiteral("gone.wav"));
    // A missing second file ends the program after an Error box, so FEnded becomes 1.
    auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + missing,
                      QStringLiteral("-handle=7")});
    form->show();
    ASSERT_EQ(FBoxes.Boxes.size(), 1);
    EXPECT_EQ(FBoxes.Boxes[0].Text, QStringLiteral("File \"%1\" not found").arg(missing));
    EXPECT_EQ(FBoxes.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(FEnded, 1);
  }
  FBoxes.Boxes.clear();
  {
    SCOPED_TRACE("a name longer than the result holds");
    // A 200-character folder, a slash and a 124-character file name already pass the 300
    // characters the result holds, before the data folder's own path is added.
    const QString folder = FData.File(QString(200, QLatin1Char('f')));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString longName = folder + QLatin1Char('/') + QString(120, QLatin1Char('n')) + QStringLiteral(".wav");
    ASSERT_TRUE(QFile::copy(FFiles[0], longName));
    auto form = Open({QStringLiteral("-fn0=") + longName, QStringLiteral("-fn1=") + FFiles[1],
                      QStringLiteral("-handle=7")});
    form->show();
    ASSERT_EQ(FBoxes.Boxes.size(), 1);
    EXPECT_TRUE(FBoxes.Boxes[0].Text.contains(QStringLiteral("longer than 300 characters")));
    EXPECT_EQ(FEnded, 2);
  }
}

TEST_F(BlendryWindowTest, LevelBarAndZoomReachTheResult) {
  ASSERT_TRUE(StartHost());
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1],
                    QStringLiteral("-handle=%1").arg(FHost->Handle()), QStringLiteral("-mx0=2500"),
                    QStringLiteral("-ci1=500")});
  form->show();
  ASSERT_TRUE(WaitForLanes(*form));
  form->SetLevelBar(1, -35);  // +3.5 dB
  form->ApplyZoom(20);
  EXPECT_EQ(form->Zoom(), 20);
  EXPECT_DOUBLE_EQ(form->Lane(0).Right() - form->Lane(1).LeftF, 3.0 * 20) << "the overlap survives the zoom";
  ASSERT_TRUE(form->SendResult());
  ASSERT_TRUE(FHost->WaitForEntries(1));
  const QJsonObject r = Received(QStringLiteral("COPYDATA_CROSSFADE_RESULT")).value(0);
  EXPECT_EQ(r.value(QStringLiteral("mixPoint")).toArray().at(0).toInt(), 2500);
  EXPECT_DOUBLE_EQ(r.value(QStringLiteral("level")).toArray().at(1).toDouble(), 3.5);
  // Closing stores the zoom in the settings. Resetting the form destroys the window, which writes
  // its place to windowpos.ini in the data folder.
  form->close();
  EXPECT_EQ(BlendryIni().ZoomValue, 15) << "a zoom above 14 is kept as 15";
  form.reset();
  QFile positions(FData.File(QStringLiteral("windowpos.ini")));
  ASSERT_TRUE(positions.open(QIODevice::ReadOnly)) << "the window keeps its place when it goes";
  EXPECT_TRUE(positions.readAll().contains("[Blfade.Main]"));
}

TEST_F(BlendryWindowTest, AnUndecodableFileSendsBackWhatWasReceived) {
  ASSERT_TRUE(StartHost());
  const QString broken = FData.File(QStringLiteral("broken.mp3"));
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + broken,
                    QStringLiteral("-handle=%1").arg(FHost->Handle()), QStringLiteral("-ci1=10"),
                    QStringLiteral("-fi1=20"), QStringLiteral("-fo1=30"), QStringLiteral("-co1=40"),
                    QStringLiteral("-mx0=1000")});
  form->show();
  ASSERT_TRUE(WaitForLanes(*form));
  // The lane stays invalid yet keeps its design width, which zoom 30 does not change.
  EXPECT_FALSE(form->Lane(1).Valid());
  const double width = form->Lane(1).WidthF;
  EXPECT_GT(width, 0) << "its design width";
  form->ApplyZoom(30);
  EXPECT_EQ(form->Lane(1).WidthF, width) << "no geometry to size it by";
  ASSERT_TRUE(form->SendResult());
  ASSERT_TRUE(FHost->WaitForEntries(1));
  const QJsonObject r = Received(QStringLiteral("COPYDATA_CROSSFADE_RESULT")).value(0);
  // Track 1's markers come back exactly as -ci1 to -co1 sent them. Track 0's mix point does too,
  // since there is no second lane to measure an overlap against.
  const auto at = [&r](const char* key, int i) { return r.value(QLatin1String(key)).toArray().at(i).toInt(); };
  EXPECT_EQ(at("cueIn", 1), 10);
  EXPECT_EQ(at("fadeIn", 1), 20);
  EXPECT_EQ(at("fadeOut", 1), 30);
  EXPECT_EQ(at("cueOut", 1), 40);
  EXPECT_EQ(at("mixPoint", 0), 1000) << "no overlap can be measured against the empty lane";
  // A label named after the lane index explains the empty lane and sits inside that lane's
  // painter; lane 0's label stays hidden.
  const QLabel* note = form->findChild<QLabel*>(QStringLiteral("lbUndecodable1"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible()) << "the empty lane says why";
  EXPECT_EQ(note->text(), QStringLiteral("\"broken.mp3\" could not be decoded."));
  EXPECT_TRUE(form->Paint(1)->geometry().contains(note->geometry().center()));
  EXPECT_FALSE(form->findChild<QLabel*>(QStringLiteral("lbUndecodable0"))->isVisible());
  RenderToPng(form.get(), QStringLiteral("blendry_undecodable"));
}

// A file that only estimates its length (a VBR MP3 without a Xing frame,
// seconds short) is measured by its decoded length: a cue out the host sent
// past the estimate comes back unchanged on a plain OK.
TEST_F(BlendryWindowTest, AnEstimatedLengthKeepsTheCueOutSent) {
  ASSERT_TRUE(StartHost());
  const QString vbr = FData.File(QStringLiteral("vbr_noxing.mp3"));
  ASSERT_TRUE(QFile::copy(EstimatedLengthMp3(), vbr));
  auto form = Open({QStringLiteral("-fn0=") + vbr, QStringLiteral("-fn1=") + FFiles[1],
                    QStringLiteral("-handle=%1").arg(FHost->Handle()), QStringLiteral("-co0=58000"),
                    QStringLiteral("-ci0=100"), QStringLiteral("-fo0=3000"), QStringLiteral("-mx0=2000")});
  form->show();
  ASSERT_TRUE(WaitForLanes(*form));
  // The lane's length is the decoded size kEstimatedLengthMp3Bytes, not the file's length
  // estimate.
  EXPECT_EQ(form->Lane(0).FileLen, kEstimatedLengthMp3Bytes);
  QTest::mouseClick(Button(*form, "btOK"), Qt::LeftButton);
  ASSERT_TRUE(FHost->WaitForEntries(1));
  const QJsonObject r = Received(QStringLiteral("COPYDATA_CROSSFADE_RESULT")).value(0);
  const auto at = [&r](const char* key, int i) { return r.value(QLatin1String(key)).toArray().at(i).toInt(); };
  EXPECT_EQ(at("cueOut", 0), 58000);
  EXPECT_EQ(at("cueIn", 0), 100);
  EXPECT_EQ(at("fadeOut", 0), 3000) << "counted back from the decoded end";
  EXPECT_EQ(at("mixPoint", 0), 2000);
}

// The ruler's time labels at every zoom of the bar and the lengths of its
// lanes: none touches its neighbour or the cursor's time box, in the
// window's own font.
TEST_F(BlendryWindowTest, TimeLabelsKeepTheirRoom) {
  TTimeScale scale;
  // The labels are measured in the ruler's font, set to 7 pt.
  QFont f = scale.font();
  f.setPointSizeF(7);
  const QFontMetrics fm(f);
  const auto measure = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
  for (int zoom = kMinZoom; zoom <= kMaxZoom; ++zoom) {
    for (const int seconds : {20, 185, 600, 3600}) {
      // Lane width is seconds × zoom, capped at kMaxLaneWidthPx. The cursor's time box is 60 px
      // wide and starts at the middle.
      const int width = std::min(seconds * zoom, kMaxLaneWidthPx);
      const TScaleBox box{width / 2, width / 2 + 60};
      const std::vector<TScaleText> texts = TTimeScale::ScaleTexts(zoom, width, measure, box);
      SCOPED_TRACE(testing::Message() << zoom << " px/s, " << seconds << " s");
      for (size_t i = 0; i < texts.size(); ++i) {
        // Labels sit at multiples of 10 s, offset 2 px. At 10 px/s, a label at X = 102 must read
        // the time for (102 - 2) / 10 × 1000 + 1 = 10001 ms.
        ASSERT_EQ((texts[i].X - 2) % (10 * zoom), 0) << "at a 10th tick";
        ASSERT_EQ(texts[i].Text, TimeScaleText((texts[i].X - 2) / zoom * 1000 + 1));
        ASSERT_LE(texts[i].X + texts[i].Width, width);
        // Each label ends inside the lane and stays at least kScaleTextGapPx clear of the time box
        // and of the label before it.
        ASSERT_TRUE(texts[i].X > box.Right + 1 + kScaleTextGapPx || texts[i].X + texts[i].Width + kScaleTextGapPx < box.Left);
        if (i > 0) {
          ASSERT_GT(texts[i].X, texts[i - 1].X + texts[i - 1].Width + kScaleTextGapPx);
        }
      }
      // If the lane is wide enough for the label at 10 s, an empty result fails the test, so the
      // spacing rules cannot thin the labels out to nothing.
      if (width >= 10 * zoom + 2 + measure(QStringLiteral("00:10"))) {
        ASSERT_FALSE(TTimeScale::ScaleTexts(zoom, width, measure, {}).empty()) << "a lane with room has times";
      }
    }
  }
}

// The window fits the screen it opens on, caption and lanes on it, though
// its designed size is larger.
TEST_F(BlendryWindowTest, TheWindowFitsItsScreen) {
  ASSERT_TRUE(StartHost());
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1],
                    QStringLiteral("-fn2=") + FFiles[2], QStringLiteral("-handle=%1").arg(FHost->Handle())});
  // This size is beyond any screen. Showing must shrink the window until its frame fits the
  // available area.
  form->resize(5000, 3000);
  form->show();
  ASSERT_TRUE(WaitForLanes(*form));
  const QRect area = form->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(form->frameGeometry())) << "frame " << form->frameGeometry().width() << "x"
                                                    << form->frameGeometry().height() << " on " << area.width()
                                                    << "x" << area.height();
  // The third lane's bottom edge, mapped to window coordinates, must not pass the window's height.
  const int lane2Bottom = form->Paint(2)->mapTo(form.get(), QPoint(0, form->Paint(2)->height())).y();
  EXPECT_LE(lane2Bottom, form->height()) << "the third lane is inside the window";
}

TEST_F(BlendryWindowTest, MouseMovesLanesHandlesAndTheCursor) {
  ASSERT_TRUE(StartHost());
  auto form = Open({QStringLiteral("-fn0=") + FFiles[0], QStringLiteral("-fn1=") + FFiles[1],
                    QStringLiteral("-handle=%1").arg(FHost->Handle()), QStringLiteral("-mx0=2000"),
                    QStringLiteral("-ci1=500"), QStringLiteral("-fi1=500")});
  form->show();
  ASSERT_TRUE(WaitForLanes(*form));
  TAudioPaint* lane0 = form->Paint(0);
  TAudioPaint* lane1 = form->Paint(1);
  // Every event uses the same y; x values are in each lane widget's own pixels.
  const int y = lane1->height() / 3;

  // A click moves the edit cursor, in panel pixels.
  QTest::mouseClick(lane0, Qt::LeftButton, {}, QPoint(30, y));
  EXPECT_EQ(form->CursorPos(), lane0->x() + 30);

  // Lane 1 dragged far right stops at lane 0's end: no overlap left.
  const double left = form->Lane(1).LeftF;
  QTest::mousePress(lane1, Qt::LeftButton, {}, QPoint(40, y));
  QTest::mouseMove(lane1, QPoint(20, y));
  // Pressing at 40 and moving to 20 moves the lane 20 px left with the pointer.
  EXPECT_DOUBLE_EQ(form->Lane(1).LeftF, left - 20);
  QTest::mouseMove(lane1, QPoint(2000, y));
  QTest::mouseRelease(lane1, Qt::LeftButton, {}, QPoint(2000, y));
  // Moving to x 2000 is clamped at lane 0's right edge, rounded, so no overlap is left.
  EXPECT_DOUBLE_EQ(form->Lane(1).LeftF, std::round(form->Lane(0).Right()));
  EXPECT_EQ(form->CursorPos(), lane0->x() + 30) << "a lane move is no click";

  // The fade-in handle of lane 1, dragged 10 px (1 s at 10 px/s) right.
  ASSERT_EQ(form->Track(1).ST.FadeIn, 500);
  // Handle point 1 is the fade-in handle. Moving 1 px inside it first makes it the hover point,
  // which the press then drags.
  const QPointF handle = lane1->HandlePoints()[1];
  const QPoint grab(int(handle.x()) + 1, int(handle.y()) + 1);
  QTest::mouseMove(lane1, grab);
  ASSERT_EQ(lane1->HoverPoint(), 1);
  const double laneLeft = form->Lane(1).LeftF;
  QTest::mousePress(lane1, Qt::LeftButton, {}, grab);
  QTest::mouseMove(lane1, grab + QPoint(10, 0));
  QTest::mouseRelease(lane1, Qt::LeftButton, {}, grab + QPoint(10, 0));
  EXPECT_EQ(form->Lane(1).LeftF, laneLeft) << "a handle drag does not move the lane";
  // The handle sits where the pointer let go of it.
  EXPECT_NEAR(form->Track(1).ST.FadeIn, (grab.x() + 10) * 1000.0 / form->Zoom(), 20);
  EXPECT_GT(form->Track(1).ST.FadeIn, 500);

  // The result carries the dragged fade-in, and track 1's cue in stays as sent.
  ASSERT_TRUE(form->SendResult());
  ASSERT_TRUE(FHost->WaitForEntries(1));
  const QJsonObject r = Received(QStringLiteral("COPYDATA_CROSSFADE_RESULT")).value(0);
  EXPECT_EQ(r.value(QStringLiteral("mixPoint")).toArray().at(0).toInt(), -500) << "no overlap, less the cue in";
  EXPECT_EQ(r.value(QStringLiteral("fadeIn")).toArray().at(1).toInt(), form->Track(1).ST.FadeIn);
  EXPECT_EQ(r.value(QStringLiteral("cueIn")).toArray().at(1).toInt(), 500);
}

}  // namespace blendry_window_test
