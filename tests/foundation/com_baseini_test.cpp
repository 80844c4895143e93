/*
 * Checks the saved base settings file. The tests cover what a fresh TBaseIni writes and reads
 * back, and how the list font height is scaled between the DPI it was saved at and the current
 * one. They also cover how a failed save is reported through the message-box hook, and how
 * missing, empty, zero or damaged values fall back to the constructor's defaults. Each test works
 * in a temporary data folder set by the fixture, so TBaseIni::FileName() points there.
 */
#include "foundation/com_baseini.h"

#include <gtest/gtest.h>

#include <QFile>
#include <sys/stat.h>

#include "foundation/com_paths.h"
#include "platform/msgbox.h"
#include "support/settings_walk.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

class BaseIni : public ::testing::Test {
protected:
  // The hook records every message box instead of showing it and answers OK, so tests can check
  // that an error was shown or that none was.
  void SetUp() override {
    SetDataFolder(FDir.Path());
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
  }
  // Restores the previous handler so that later tests get the normal boxes.
  void TearDown() override { SetMessageBoxHandler(FOld); }

  TTestDir FDir;
  TMessageBoxHandler FOld;
  std::vector<TMessageBoxRequest> FBoxes;
};

TEST_F(BaseIni, FreshObjectRoundTrip) {
  TBaseIni fresh(96);
  ASSERT_TRUE(fresh.Save());
  const QByteArray text = TTestDir::Read(TBaseIni::FileName());
  // A fresh object leaves LastDir and AUFolders out of the file but writes MixStartSkipNonZero and
  // AUTime with their starting values.
  EXPECT_FALSE(text.contains("LastDir"));
  EXPECT_FALSE(text.contains("AUFolders"));
  EXPECT_FALSE(text.contains("\n  Style ="));  // the font's own Style is nested deeper
  EXPECT_TRUE(text.contains("MixStartSkipNonZero = False"));
  EXPECT_TRUE(text.contains("AUTime = 0.125"));
  // Save also leaves a .bak copy beside the file.
  EXPECT_TRUE(QFile::exists(TBaseIni::FileName() + QStringLiteral(".bak")));

  TBaseIni changed(96);
  changed.Read(true);
  changed.LastDir = QStringLiteral("/music/new");
  changed.AUTime = 0.75;
  changed.MixThreshold = -10.5;
  changed.ListColumns.Add().Width = 120;
  changed.BatchProcessChecked = QStringLiteral("00011");
  ASSERT_TRUE(changed.Save());

  TBaseIni read(96);
  read.Read(true);
  EXPECT_EQ(read.LastDir, changed.LastDir);
  EXPECT_EQ(read.AUTime, 0.75);
  EXPECT_EQ(read.MixThreshold, -10.5);
  ASSERT_EQ(read.ListColumns.Count(), 1);
  EXPECT_EQ(read.ListColumns[0].Width, 120);
  EXPECT_EQ(read.BatchProcessChecked, QStringLiteral("00011"));
  // LastBaseId was never set, so its -1 default comes back.
  EXPECT_EQ(read.LastBaseId, -1);
  EXPECT_EQ(read.ListViewFont, changed.ListViewFont);
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(BaseIni, ListFontFollowsTheDpi) {
  // The font height scales with the DPI given to the constructor: -12 at 96 becomes -15 at 120,
  // and a file saved at 120 reads back at 96 as -15 × 96 / 120 = -12.
  EXPECT_EQ(TBaseIni(120).ListViewFont.Height, -15);
  TBaseIni at120(120);
  ASSERT_TRUE(at120.Save());
  TBaseIni at96(96);
  at96.Read(true);
  EXPECT_EQ(at96.ListViewFont.Height, -12);
  EXPECT_EQ(at96.SavedDPI, 96);

  // A damaged SavedDPI of 0 reads as 96 instead of dividing by zero.
  FDir.Write(QStringLiteral("base.ini"),
             "object TBaseIni\r\n  ListViewFont.Height = -12\r\n  SavedDPI = 0\r\nend\r\n");
  TBaseIni at144(144);
  at144.Read(true);
  // With SavedDPI 0 taken as 96, -12 scales to -12 × 144 / 96 = -18 at 144 DPI.
  EXPECT_EQ(at144.ListViewFont.Height, -18);
}

TEST_F(BaseIni, ReadOnlyFileShowsTheErrorAndKeepsFileAndBackup) {
  TBaseIni first(96);
  first.LastDir = QStringLiteral("/kept");
  ASSERT_TRUE(first.Save());
  const QString file = TBaseIni::FileName();
  const QByteArray before = TTestDir::Read(file);
  const QByteArray backupBefore = TTestDir::Read(file + QStringLiteral(".bak"));
  // The mode bits decide, so this holds when the tests run as root.
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);

  TBaseIni second(96);
  second.Read(true);
  second.LastDir = QStringLiteral("/lost");
  // The failed save returns false and shows exactly one error box naming the file, while the file
  // and its backup both keep their earlier bytes.
  EXPECT_FALSE(second.Save());
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Error saving file (base.ini): ")));
  EXPECT_TRUE(FBoxes[0].Text.endsWith(u'.'));
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(FBoxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_EQ(TTestDir::Read(file), before);
  EXPECT_EQ(TTestDir::Read(file + QStringLiteral(".bak")), backupBefore);
}

TEST_F(BaseIni, EmptyAndZeroValuesComeBack) {
  TBaseIni saved(96);
  saved.AUTime = 0;  // midnight
  saved.MixThreshold = 0;
  saved.MixStartThreshold = 0;
  saved.TargetLufs = 0;
  saved.BatchProcessChecked.clear();
  ASSERT_TRUE(saved.Save());
  const QByteArray text = TTestDir::Read(TBaseIni::FileName());
  // A zero time is written with a trailing d and an empty string as two apostrophes, and both read
  // back as zero and empty instead of taking the nonzero defaults shown below.
  EXPECT_TRUE(text.contains("  AUTime = 0d\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("  BatchProcessChecked = ''\r\n"));

  TBaseIni read(96);
  read.Read(true);
  EXPECT_EQ(read.AUTime, 0.0);
  EXPECT_EQ(read.MixThreshold, 0.0);
  EXPECT_EQ(read.MixStartThreshold, 0.0);
  EXPECT_EQ(read.TargetLufs, 0.0);
  EXPECT_EQ(read.BatchProcessChecked, QString());

  // A file without those lines (an older save) reads as it always did.
  FDir.Write(QStringLiteral("base.ini"), "object TBaseIni\r\n  LastVolume = 80\r\nend\r\n");
  TBaseIni older(96);
  older.Read(true);
  EXPECT_EQ(older.LastVolume, 80);
  EXPECT_EQ(older.AUTime, 0.125);
  EXPECT_EQ(older.MixThreshold, -14.0);
  EXPECT_EQ(older.MixStartThreshold, -4.0);
  EXPECT_EQ(older.TargetLufs, -9.0);
  EXPECT_EQ(older.BatchProcessChecked, QStringLiteral("11101"));
}

TEST_F(BaseIni, NoValueFallsBackToTheConstructors) {
  // The helper gets a factory for fresh objects at 96 DPI and a file path in the temporary folder.
  ExpectEmptyValuesSurvive([] { return std::make_unique<TBaseIni>(96); },
                           FDir.File(QStringLiteral("empty.ini")));
}

TEST_F(BaseIni, MissingOrDamagedFileKeepsTheDefaults) {
  TBaseIni missing(96);
  missing.Read(true);
  EXPECT_EQ(missing.LastVolume, 100);
  // The file is cut off after an empty value and has no closing end line; LastVolume keeps its
  // default of 100 and the other fields keep theirs.
  FDir.Write(QStringLiteral("base.ini"), "object TBaseIni\r\n  LastVolume = \r\n");
  TBaseIni damaged(96);
  damaged.Read(true);
  EXPECT_EQ(damaged.LastVolume, 100);
  EXPECT_EQ(damaged.BatchProcessChecked, QStringLiteral("11101"));
}

}  // namespace
