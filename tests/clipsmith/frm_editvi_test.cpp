/*
 * Tests the voice-insert dialog, which edits one "|"-separated parameter text. The constructor
 * parses the text into the path, position, probability, level and expiry controls, and falls back
 * to defaults when parsing fails. OK rebuilds the text, Cancel returns the input unchanged, and a
 * path containing the separator is refused with a message box. The record button starts a fake
 * recorder found through the program folder and takes the first entry of the playlist the recorder
 * leaves. The file and folder pickers are checked against the locks held by an open track
 * database.
 */
#include "clipsmith/widgets/frm_editvi.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include "foundation/BaseType.h"
#include "foundation/com_paths.h"
#include "foundation/kv_utils.h"
#include "support/db_locks.h"
#include "support/dialog_settle.h"
#include "support/modal_driver.h"
#include "support/msgbox_recorder.h"
#include "dialog_render.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace frm_editvi_test {

// Position 1 opens as "end", probability 75, level -2.5 dB, and expiry checked; an OK with no
// edits must give back this exact text.
const QString kFull = QStringLiteral("/media/vi/station id.mp3|1|75|-2.5|1|46000.50000000");

TEST(VoiceInsertFrm, OpensWithTheParametersAndOkGivesTheSameText) {
  TVoiceInsertFrm form(kFull);
  EXPECT_EQ(form.edPath->text(), QStringLiteral("/media/vi/station id.mp3"));
  EXPECT_TRUE(form.rbEnd->isChecked());
  EXPECT_EQ(form.uProbability->value(), 75);
  // The slider counts tenths of a dB, so -2.5 becomes -25.
  EXPECT_EQ(form.tbLevel->value(), -25);
  EXPECT_EQ(form.lbLevel->text(), QStringLiteral("-2.5 dB"));
  EXPECT_TRUE(form.chExpires->isChecked());
  EXPECT_TRUE(form.dpExpires->isEnabled());
  WhenModal([](QWidget* w) { QTest::mouseClick(static_cast<TVoiceInsertFrm*>(w)->btOK, Qt::LeftButton); });
  ASSERT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_EQ(form.Result(), kFull);
}

// EditVoiceInsert edits the text in place and returns true on OK; ParseVIParams then reads the
// result back.
TEST(VoiceInsertFrm, EditedValuesReachTheText) {
  QString text = kFull;
  WhenModal([](QWidget* w) {
    auto* form = static_cast<TVoiceInsertFrm*>(w);
    form->edPath->setText(QStringLiteral("/media/vi/"));
    form->rbStart->setChecked(true);
    form->uProbability->setValue(30);
    form->tbLevel->setValue(35);
    form->chExpires->setChecked(false);
    QTest::mouseClick(form->btOK, Qt::LeftButton);
  });
  ASSERT_TRUE(EditVoiceInsert(text, nullptr));
  TVIParams p;
  ASSERT_TRUE(ParseVIParams(text, p)) << text.toStdString();
  EXPECT_EQ(p.Path, QStringLiteral("/media/vi/"));
  EXPECT_EQ(p.Position, 0);
  EXPECT_EQ(p.Probability, 30);
  // Slider value 35 is stored as 3.5 dB, and rbStart is stored as position 0.
  EXPECT_DOUBLE_EQ(p.Level, 3.5);
  EXPECT_FALSE(p.Expiration);
}

// An empty text, a text with too few fields and a text without separators all open with position
// at the start, probability 100, level 0 and no expiry.
TEST(VoiceInsertFrm, ShortOrEmptyTextsOpenWithTheDefaults) {
  for (const QString& text : {QString(), QStringLiteral("/a.mp3|1"), QStringLiteral("garbage")}) {
    TVoiceInsertFrm form(text);
    EXPECT_EQ(form.edPath->text(), QString()) << text.toStdString();
    EXPECT_TRUE(form.rbStart->isChecked());
    EXPECT_EQ(form.uProbability->value(), 100);
    EXPECT_EQ(form.tbLevel->value(), 0);
    EXPECT_FALSE(form.chExpires->isChecked());
    EXPECT_FALSE(form.dpExpires->isEnabled());
  }
}

TEST(VoiceInsertFrm, CancelReturnsTheInput) {
  QString text = QStringLiteral("/a.mp3|1");  // not even parsable: still returned as it was
  WhenModal([](QWidget* w) {
    auto* form = static_cast<TVoiceInsertFrm*>(w);
    form->edPath->setText(QStringLiteral("/b.mp3"));
    QTest::mouseClick(form->btCancel, Qt::LeftButton);
  });
  TVoiceInsertFrm form(text);
  EXPECT_EQ(form.exec(), QDialog::Rejected);
  // The edited path is discarded: Result gives back the unparsable input exactly.
  EXPECT_EQ(form.Result(), text);
}

// A "|" in the path would split it into extra fields. OK shows one box naming the separator and
// leaves the dialog open, so the handler rejects it itself, and Result keeps the original text.
TEST(VoiceInsertFrm, APathWithTheFieldSeparatorIsRefused) {
  TMsgBoxRecorder boxes;
  TVoiceInsertFrm form(kFull);
  bool stillOpen = false;
  WhenModal([&](QWidget* w) {
    auto* f = static_cast<TVoiceInsertFrm*>(w);
    f->edPath->setText(QStringLiteral("/media/a|b.mp3"));
    QTest::mouseClick(f->btOK, Qt::LeftButton);
    stillOpen = f->isVisible();
    f->reject();
  });
  form.exec();
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_TRUE(boxes.Boxes[0].Text.contains(u'|'));
  EXPECT_EQ(form.Result(), kFull);
}

// Points the data folder at a temp dir and the program folder at the fake recorder. The fake
// answers the dialog's ready query into answer.txt and then posts the load-playlist message, and
// the dialog reads Temp/CBTemp.m3u8 under the data folder.
TEST(VoiceInsertFrm, TheRecorderIsAnsweredAndItsRecordingTaken) {
  TTestDir dir;
  const QString oldData = DataFolder(), oldProgram = ProgramFolder();
  SetDataFolder(dir.Path());
  SetProgramFolder(QStringLiteral(FAKE_RECORDER_DIR));
  const QString answerFile = dir.File(QStringLiteral("answer.txt"));
  qputenv("FAKE_RECORDER_OUT", answerFile.toLocal8Bit());

  // The playlist is written into Temp, so that folder must exist first.
  ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("Temp"))));
  TVoiceInsertFrm form(kFull);
  form.show();
  // An empty playlist first: the path stays.
  QFile::remove(answerFile);
  dir.Write(QStringLiteral("Temp/CBTemp.m3u8"), QByteArrayLiteral("#EXTM3U\n"));
  form.RecordClick();
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(answerFile); }, 10000));
  QTest::qWait(200);  // the post follows the answer
  EXPECT_EQ(form.edPath->text(), QStringLiteral("/media/vi/station id.mp3"));

  QFile::remove(answerFile);
  // With two entries the first one listed, take 2, becomes the path.
  dir.Write(QStringLiteral("Temp/CBTemp.m3u8"), QByteArrayLiteral("#EXTM3U\n/rec/take 2.wav\n/rec/take 1.wav\n"));
  form.RecordClick();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.edPath->text() == QStringLiteral("/rec/take 2.wav"); }, 10000))
      << form.edPath->text().toStdString();
  // The value the dialog gave to the recorder's ready query.
  EXPECT_EQ(TTestDir::Read(answerFile), QByteArrayLiteral("10000"));

  SetDataFolder(oldData);
  SetProgramFolder(oldProgram);
}

// An empty program folder holds no recorder, so one box naming it is expected; the folder is
// restored before the asserts.
TEST(VoiceInsertFrm, AMissingRecorderIsReported) {
  TMsgBoxRecorder boxes;
  TTestDir dir;
  const QString oldProgram = ProgramFolder();
  SetProgramFolder(dir.Path());
  TVoiceInsertFrm form(kFull);
  form.RecordClick();
  SetProgramFolder(oldProgram);
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_TRUE(boxes.Boxes[0].Text.contains(TVoiceInsertFrm::kRecorderName));
}

// Opening the database holds 2 locks. While each picker is open on that folder the count must
// still be 2, for both menu actions, which are found by object name.
TEST(VoiceInsertFrm, TheFileAndFolderPickersOnTheTrackDatabasesFolderLeaveItsLocks) {
  TTestDir dir;
  const TOpenTrackDb db(dir.Path());
  ASSERT_EQ(db.LocksAtOpen(), 2);
  for (const char* item : {"miSelectFile", "miSelectFolder"}) {
    SCOPED_TRACE(item);
    TVoiceInsertFrm form(kFull);
    form.edPath->setText(dir.Path());
    int during = -1;
    WhenModalOf<QFileDialog>([&](QFileDialog* d) {
      // Waits for the picker to settle before the locks are counted.
      EXPECT_TRUE(SettleFileDialog(*d));
      during = db.Locks();
      d->reject();
    });
    QAction* action = form.pmPath->findChild<QAction*>(QString::fromLatin1(item));
    ASSERT_NE(action, nullptr);
    action->trigger();
    EXPECT_EQ(during, 2);
  }
}

TEST(VoiceInsertFrm, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  TVoiceInsertFrm form(kFull);
  EXPECT_TRUE(RenderInBothStyles(&form, QStringLiteral("frm_editvi")));
}

}  // namespace frm_editvi_test
