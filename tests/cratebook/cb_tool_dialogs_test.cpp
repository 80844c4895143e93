/*
 * Widget tests for the schedule update, settings, custom fields and repeat test dialogs. The
 * fixture makes a temporary data folder with a tags list, starts the store units with SQLite
 * extra-info storage, and keeps a TBaseIni that the forms read when built and write back when they
 * close. TMsgBoxRecorder captures message boxes instead of showing them, and THostSimClient stands
 * in for the host. Dialogs are driven through their public widgets, hooks and methods, with no
 * user input.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFont>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QMenu>

#include "foundation/com_baseini.h"
#include "foundation/com_paths.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "frm_repeatprotection.h"
#include "frm_scheduleupdate.h"
#include "frm_settings.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/widgets/HxTagsList.h"
#include "support/hostsim_client.h"
#include "support/msgbox_recorder.h"
#include "support/render_png.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

using namespace Qt::StringLiterals;

class ToolDialogsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The trailing '/' matters because file names are appended directly to DataFolder().
    SetDataFolder(FData.Path() + u'/');
    QFile tags(GetTagsListFile());
    ASSERT_TRUE(tags.open(QIODevice::WriteOnly));
    // The tags list is written in INI form with CRLF line ends before the store units start, so
    // they load Rock, Pop and Jazz.
    tags.write("[Rock]\r\nColor=8421631\r\n[Pop]\r\nColor=16744576\r\n[Jazz]\r\nColor=8454016\r\n");
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    InitStoreUnits();
    TDatabaseParams p;
    p.Init();
    p.DBPath = FData.File(u"tracks.db"_s);
    p.UsrDir = DataFolder();
    InitAdditionalInfoStorage(aiSQLite, p);
    SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, false));
  }
  // DoneStoreUnits pairs with InitStoreUnits in SetUp, so every test starts the store afresh.
  void TearDown() override {
    DoneStoreUnits();
    SetTagLibFolder(QString());
  }
  TTestDir FData;
  TBaseIni FIni{96};
};

// ---- Schedule ----

TEST_F(ToolDialogsTest, ScheduleSendsTheEventAndStoresTheSettingsOnClose) {
  // The host's scheduleResult decides the caption of the one message box shown: 1 gives "Success",
  // 0 gives "Error".
  struct TCase {
    const char* Name;
    int HostAnswer;
    const char* Caption;
  } cases[] = {{"host takes it", 1, "Success"}, {"host refuses", 0, "Error"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THostSimClient host(QJsonObject{{"scheduleResult", c.HostAnswer}});
    ASSERT_TRUE(host.Start());
    TWinMsgEndpoint self(u"TLibraryFrm"_s);
    TMsgBoxRecorder boxes;
    FIni.AUMixStart = false;
    FIni.AUDays = u"101"_s;  // padded with "1"
    // 0.125 of a day is 3:00, which the time box must show.
    FIni.AUTime = 0.125;
    // "Morning" appears both in the command and, on success, in the reported event name
    // "LibraryUpdate-Morning".
    TScheduleUpdateFrm form(FIni, u"Morning"_s, host.Handle(), self.Handle());
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(form.cbDay[0]->isChecked());
    EXPECT_FALSE(form.cbDay[1]->isChecked());
    EXPECT_EQ(form.dtTime->time(), QTime(3, 0));
    // The threshold box is enabled only while mix start is checked.
    EXPECT_FALSE(form.edMixStartThreshold->isEnabled());
    form.mmFolders->setPlainText(u"/music/a\n/music/b\n"_s);
    form.cbMixStart->setChecked(true);
    EXPECT_TRUE(form.edMixStartThreshold->isEnabled());
    form.cbMixStartSkip->setChecked(true);
    form.edMixStartThreshold->setValue(-4.0);
    form.Schedule();
    ASSERT_TRUE(host.WaitForEntries(1));
    const auto got = host.Received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]["command"].toString(), uR"(makelibrary <mixstart:-4.0;skip> "Morning"|"/music/a"|"/music/b")"_s);
    EXPECT_EQ(got[0]["days"].toString(), u"1011111"_s);
    EXPECT_EQ(got[0]["time"].toDouble(), 0.125);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Caption, QString::fromLatin1(c.Caption));
    if (c.HostAnswer == 1) {
      EXPECT_TRUE(boxes.Boxes[0].Text.contains(u"\"LibraryUpdate-Morning\""_s));
    }
    // Closing with reject still stores the settings. Unchecking day 2 gives "1001111", and 23:30
    // is kept as a fraction of a day, 1410 / 1440. The folders are kept as typed, trailing newline
    // included.
    form.cbDay[2]->setChecked(false);
    form.dtTime->setTime(QTime(23, 30));
    form.reject();
    EXPECT_EQ(FIni.AUDays, u"1001111"_s);
    EXPECT_DOUBLE_EQ(FIni.AUTime, (23 * 60 + 30) / 1440.0);
    EXPECT_EQ(FIni.AUFolders, u"/music/a\n/music/b\n"_s);
    EXPECT_TRUE(FIni.AUMixStart);
    EXPECT_TRUE(FIni.MixStartSkipNonZero);
  }
}

// Each refusal shows one message box, and nothing reaches the host.
TEST_F(ToolDialogsTest, ScheduleRefusalsSendNothing) {
  TMsgBoxRecorder boxes;
  TWinMsgEndpoint self(u"TLibraryFrm"_s);
  {
    SCOPED_TRACE("no host window");
    TScheduleUpdateFrm form(FIni, u"Lib"_s, 0, self.Handle());
    form.show();
    form.mmFolders->setPlainText(u"/a"_s);
    form.Schedule();
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_TRUE(boxes.Boxes.back().Text.startsWith(u"An error occurred while scheduling"_s));
    form.reject();
    // The folders are saved on close even though scheduling failed.
    EXPECT_EQ(FIni.AUFolders, u"/a"_s);
  }
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  struct TCase {
    const char* Name;
    QString Library;
    QString Folders;
    QString Message;
  } cases[] = {
      {"no folders", u"Lib"_s, u"  \n"_s, u"No source folders are specified."_s},
      {"quote in the library name", u"Li\"b"_s, u"/a"_s, u"The library name"_s},
      {"bar in a folder", u"Lib"_s, u"/a|/b"_s, u"The folder"_s},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    boxes.Boxes.clear();
    TScheduleUpdateFrm form(FIni, c.Library, host.Handle(), self.Handle());
    form.show();
    form.mmFolders->setPlainText(c.Folders);
    form.Schedule();
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(c.Message)) << qPrintable(boxes.Boxes[0].Text);
    EXPECT_EQ(boxes.Boxes[0].Caption, u"Error"_s);
  }
  // Events are pumped before checking, so a queued message would have arrived.
  QApplication::processEvents();
  EXPECT_TRUE(host.Received().isEmpty());
}

// The delete button removes the caret's line together with its line break. The last line takes the
// break before it, and a lone line leaves empty text.
TEST_F(ToolDialogsTest, ScheduleDeletesTheCaretLine) {
  TScheduleUpdateFrm form(FIni, u"Lib"_s, 0, 0);
  for (auto [text, line, expected] : {std::tuple{"/a\n/b\n/c", 1, "/a\n/c"}, std::tuple{"/a\n/b", 1, "/a"},
                                      std::tuple{"/a\n/b", 0, "/b"}, std::tuple{"/a", 0, ""}}) {
    form.mmFolders->setPlainText(QString::fromLatin1(text));
    QTextCursor c = form.mmFolders->textCursor();
    c.setPosition(form.mmFolders->document()->findBlockByNumber(line).position());
    form.mmFolders->setTextCursor(c);
    form.btDelFolder->click();
    EXPECT_EQ(form.mmFolders->toPlainText(), QString::fromLatin1(expected)) << text << " line " << line;
  }
}

// ---- Settings ----

TEST_F(ToolDialogsTest, SettingsRoundTripEveryValue) {
  // The two value sets flip every flag both ways and use both combo indices.
  struct TValues {
    bool Overwrite, Audio, Video, MarkEmpty, TitleSort;
    int Spacing, FilenameColumn;
  } values[] = {{true, false, true, false, false, 50, 1}, {false, true, false, true, true, 0, 0}};
  for (const TValues& v : values) {
    TSettingsFrm form(FIni);
    form.show();
    form.cbOverwrite->setChecked(v.Overwrite);
    form.cbAudio->setChecked(v.Audio);
    form.cbVideo->setChecked(v.Video);
    form.cbMarkEmpty->setChecked(v.MarkEmpty);
    form.cbTitleSortArtist->setChecked(v.TitleSort);
    form.edSpacing->setValue(v.Spacing);
    form.cbFilename->setCurrentIndex(v.FilenameColumn);
    form.btOK->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(FIni.OverwriteCopy, v.Overwrite);
    EXPECT_EQ(FIni.IncludeAudio, v.Audio);
    EXPECT_EQ(FIni.IncludeVideo, v.Video);
    EXPECT_EQ(FIni.MarkEmptyTags, v.MarkEmpty);
    EXPECT_EQ(FIni.TitleSortArtist, v.TitleSort);
    EXPECT_EQ(FIni.ItemSpacing, v.Spacing);
    EXPECT_EQ(FIni.FilenameColumn, v.FilenameColumn);
    // A fresh form must read back what the first one stored.
    TSettingsFrm again(FIni);
    again.show();
    EXPECT_EQ(again.cbOverwrite->isChecked(), v.Overwrite);
    EXPECT_EQ(again.edSpacing->value(), v.Spacing);
    EXPECT_EQ(again.cbFilename->currentIndex(), v.FilenameColumn);
  }
  SCOPED_TRACE("an index past the items is clamped");
  // 7 lies past the combo's items and is clamped to its last index, 1.
  FIni.FilenameColumn = 7;
  TSettingsFrm form(FIni);
  form.show();
  EXPECT_EQ(form.cbFilename->currentIndex(), 1);
}

TEST_F(ToolDialogsTest, SettingsFontStaysWhenCancelledAndColourResets) {
  TSettingsFrm form(FIni);
  // The OnSelectFont and OnSelectColor hooks stand in for the system pickers.
  form.OnSelectFont = [](QFont& f) {
    f = QFont(u"DejaVu Sans"_s);
    f.setPixelSize(17);
    f.setBold(true);
    return true;
  };
  form.OnSelectColor = [](TColor& c) {
    c = TColor(0x00336699);
    return true;
  };
  form.show();
  form.btFont->click();
  form.SelectColor();
  EXPECT_EQ(form.PanelColor(), TColor(0x00336699));
  // Cancel keeps the font that was chosen but drops the colour. Pixel size 17 is stored as Height
  // -17.
  form.btCancel->click();
  EXPECT_EQ(FIni.ListViewFont.Name, u"DejaVu Sans"_s);
  EXPECT_EQ(FIni.ListViewFont.Height, -17);
  EXPECT_TRUE(FIni.ListViewFont.Style & FontStyleBit(fsBold));
  EXPECT_EQ(FIni.ListColor, clWindow) << "a cancelled colour is not stored";

  TSettingsFrm second(FIni);
  second.OnSelectColor = form.OnSelectColor;
  second.show();
  second.SelectColor();
  second.btOK->click();
  EXPECT_EQ(FIni.ListColor, TColor(0x00336699));
  TSettingsFrm third(FIni);
  third.show();
  // Reset returns the colour to clWindow.
  third.btResetColor->click();
  third.btOK->click();
  EXPECT_EQ(FIni.ListColor, clWindow);
}

// ---- Custom fields ----

TEST_F(ToolDialogsTest, CustomFieldsAtMostFiveNonBlankNames) {
  // Every box is answered IDYES, so the delete confirmation is accepted.
  TMsgBoxRecorder boxes(IDYES);
  TCustomFieldsFrm form;
  QStringList answers{u"Mood"_s, u"   "_s, u"Energy"_s, u"Größe"_s, u"Voice"_s, u"Origin"_s, u"Sixth"_s};
  form.OnInputName = [&](QString& name) {
    name = answers.takeFirst();
    return true;
  };
  form.show();
  // A blank answer adds nothing. After five names, the next AddField shows the limit box without
  // calling OnInputName, so seven calls use only six answers.
  for (int i = 0; i < 7; ++i) form.AddField();
  EXPECT_EQ(form.Names(), (QStringList{u"Mood"_s, u"Energy"_s, u"Größe"_s, u"Voice"_s, u"Origin"_s}));
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_EQ(boxes.Boxes[0].Text, u"Maximum number of custom fields exceeded."_s);
  EXPECT_EQ(answers, QStringList{u"Sixth"_s}) << "the sixth name is never asked for";

  form.lbFields->setCurrentRow(1);
  form.OnInputName = [](QString& name) {
    EXPECT_EQ(name, u"Energy"_s);
    name = u"Tempo feel"_s;
    return true;
  };
  // EditField hands the selected name to the hook and replaces it with the hook's result.
  form.EditField();
  form.lbFields->setCurrentRow(4);
  form.DeleteField();
  EXPECT_EQ(boxes.Boxes.back().Caption, u"Delete field"_s);
  // The names are saved separated by CRLF, with no line break after the last one.
  form.btOK->click();
  QFile saved(GetCustomFieldsFile());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // With a byte-order mark: without one the list is read in the ANSI code page.
  EXPECT_EQ(saved.readAll(), QByteArray("\xEF\xBB\xBFMood\r\nTempo feel\r\nGr\xC3\xB6\xC3\x9F" "e\r\nVoice"));
  EXPECT_EQ(LoadCustomFieldNames(), (QStringList{u"Mood"_s, u"Tempo feel"_s, u"Größe"_s, u"Voice"_s}));
}

// ---- Repeat test ----

TEST_F(ToolDialogsTest, RepeatTestRunsFromTheWindow) {
  TMsgBoxRecorder boxes;
  TTestDir music;
  // Six tones spread over three artists.
  for (int i = 0; i < 6; ++i)
    WriteWavFile(music.File(QStringLiteral("Artist %1 - Song %2.wav").arg(i % 3).arg(i)), TTestAudio().Tone(1.0, 440));
  TRepeatTestFrm form(FIni);
  form.show();
  // An empty folder is refused with a message box before any work starts.
  form.edFolder->clear();
  form.btTest->click();
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_EQ(boxes.Boxes[0].Text, u"Folder is empty"_s);

  form.edFolder->setText(music.Path());
  form.udArtist->setValue(0);
  form.udTrack->setValue(0);
  // A count of 300 over 6 tracks gives the average playcount of 50.
  form.udCount->setValue(300);
  form.btTest->click();
  const QString out = form.mmResults->toPlainText();
  EXPECT_TRUE(out.startsWith(u"Reading folder. Please wait...\nProcessing...\n"_s)) << qPrintable(out);
  EXPECT_TRUE(out.contains(u"Tracks total: 6\nTracks selected: 300\nAverage playcount: 50\n"_s)) << qPrintable(out);
  EXPECT_TRUE(form.btClose->isEnabled());
  EXPECT_FALSE(form.btStop->isEnabled());
  form.reject();
  EXPECT_EQ(FIni.LastRptTestFolder, music.Path());
}

TEST_F(ToolDialogsTest, RepeatTestStopAnswersWhileTheFirstCheckReadsTheFolder) {
  // The second pick reads the tags of every file: a Stop clicked on the
  // third tick of a fast timer can only land in that read when the window
  // answers during it.
  TTestDir music;
  // 400 short files spread over seven artists.
  for (int i = 0; i < 400; ++i)
    WriteWavFile(music.File(QStringLiteral("Artist %1 - Song %2.wav").arg(i % 7).arg(i)), TTestAudio().Tone(0.05, 440));
  TRepeatTestFrm form(FIni);
  form.show();
  form.edFolder->setText(music.Path());
  form.udCount->setValue(100000);
  int ticks = 0;
  QTimer timer;
  // Clicks Stop on the third tick that finds it enabled. Two or fewer selected tracks, with no
  // "ERROR!", shows the stop was handled while the folder was being read.
  QObject::connect(&timer, &QTimer::timeout, &form, [&] {
    if (form.btStop->isEnabled() && ++ticks == 3) form.btStop->click();
  });
  timer.start(2);
  form.btTest->click();
  timer.stop();
  const QString out = form.mmResults->toPlainText();
  const qsizetype at = out.indexOf(u"Tracks selected: "_s);
  ASSERT_GE(at, 0) << qPrintable(out);
  // 17 is the length of "Tracks selected: ".
  const int selected = out.mid(at + 17).section(u'\n', 0, 0).toInt();
  EXPECT_LE(selected, 2) << qPrintable(out);
  EXPECT_FALSE(out.contains(u"ERROR!"_s)) << qPrintable(out);
  EXPECT_TRUE(out.endsWith(u"Done."_s)) << qPrintable(out);
  EXPECT_TRUE(form.btClose->isEnabled());
}

TEST_F(ToolDialogsTest, RepeatTestPresetsFillTheWindows) {
  TRepeatTestFrm form(FIni);
  form.show();
  const QList<QAction*> items = form.mnuArtistPresets->actions();
  // Ten artist presets; the last, "1 week", sets 7 × 24 × 60 = 10080 minutes. Track preset 1 sets
  // 180.
  ASSERT_EQ(items.size(), 10);
  EXPECT_EQ(items.last()->text(), u"1 week"_s);
  items.last()->trigger();
  EXPECT_EQ(form.udArtist->value(), 10080);
  EXPECT_FALSE(form.lbArtistDuration->text().isEmpty());
  form.mnuTrackPresets->actions()[1]->trigger();
  EXPECT_EQ(form.udTrack->value(), 180);
}

TEST_F(ToolDialogsTest, RenderForALook) {
  // Runs only when rendering is requested.
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  FIni.AUFolders = u"/srv/music/new\n/srv/music/promos"_s;
  FIni.AUNormalize = FIni.AUMix = FIni.AUAddTags = true;
  FIni.AUTags = u"Rock\tJazz"_s;
  QFile fields(GetCustomFieldsFile());
  ASSERT_TRUE(fields.open(QIODevice::WriteOnly));
  fields.write("Mood\r\nEnergy\r\n");
  fields.close();
  for (const QString& style : {u"Windows"_s, u"Windows10 Dark"_s}) {
    // Files for the dark style get a "_dark" suffix.
    const QString suffix = style == u"Windows"_s ? QString() : u"_dark"_s;
    if (style == u"Windows"_s) TStyleManager::SetSystemStyle();
    else ASSERT_TRUE(TStyleManager::TrySetStyle(style));
    TScheduleUpdateFrm schedule(FIni, u"Main"_s, 0, 0);
    RenderToPng(&schedule, u"schedule_update"_s + suffix);
    TSettingsFrm settings(FIni);
    RenderToPng(&settings, u"settings"_s + suffix);
    TCustomFieldsFrm custom;
    RenderToPng(&custom, u"custom_fields"_s + suffix);
    TRepeatTestFrm repeat(FIni);
    repeat.udArtist->setValue(180);
    repeat.udTrack->setValue(1440);
    repeat.mmResults->setPlainText(
        u"Reading folder. Please wait...\nProcessing...\nTracks total: 120\nTracks selected: 10000\n"
        "Average playcount: 83\nMin playcount: 80\nMax playcount: 86\nDone."_s);
    RenderToPng(&repeat, u"repeat_test"_s + suffix);
  }
  // Restores the system style for later tests.
  TStyleManager::SetSystemStyle();
}

}  // namespace
