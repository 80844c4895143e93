/*
 * Checks that the Clipsmith settings survive a save and a read: the defaults come back when the
 * file is missing, the fields written come back as written, an emptied file is restored from a
 * backup, and a failed save shows one error box naming the file. Each test first points the data
 * folder at a fresh temporary directory, which decides where FileName(), Save and Read find the
 * file.
 */
#include "clipsmith/cs_settings.h"

#include <gtest/gtest.h>

#include <QFile>

#include "foundation/com_paths.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace cs_settings_test {

TEST(ClipsmithIni, MissingFileGivesTheDefaults) {
  TTestDir dir;
  // The data folder is set before anything looks up FileName(), so the existence check and Read
  // both use the empty temporary directory.
  SetDataFolder(dir.Path());
  ASSERT_FALSE(QFile::exists(TClipsmithIni::FileName()));
  TClipsmithIni ini;
  ini.Read();
  EXPECT_EQ(ini.CSVolume, 100);
  EXPECT_EQ(ini.Style, QString());
  EXPECT_EQ(ini.LeftSize, 219);
  EXPECT_EQ(ini.NormalizeTarget, -9.0);
  EXPECT_FALSE(ini.NormalizeNoAsk);
}

TEST(ClipsmithIni, ValuesComeBackAndATargetOfZeroStaysNearZero) {
  struct TCase {
    double Target;
    double Expected;  // after save and read
  };
  // The writer leaves out a double of 0, which would read back as -9.
  const TCase cases[] = {{0.0, 0.0000000005}, {-14.0, -14.0}, {-9.0, -9.0}, {3.5, 3.5}};
  for (const TCase& c : cases) {
    // A new directory per case, so the file one case saves is never read by the next.
    TTestDir dir;
    SetDataFolder(dir.Path());
    TClipsmithIni ini;
    ini.CSVolume = 0;
    ini.Style = QStringLiteral("Carbon");
    ini.LeftSize = 0;
    ini.NormalizeTarget = c.Target;
    ini.NormalizeNoAsk = true;
    ASSERT_TRUE(ini.Save());
    TClipsmithIni back;
    back.Read();
    EXPECT_EQ(back.NormalizeTarget, c.Expected) << "target " << c.Target;
    EXPECT_EQ(back.CSVolume, 0) << "a volume of 0 is written, not left to its default";
    EXPECT_EQ(back.Style, QStringLiteral("Carbon"));
    EXPECT_EQ(back.LeftSize, 0);
    EXPECT_TRUE(back.NormalizeNoAsk);
    // Formatted to one decimal, the first case's 0.0000000005 shows as 0.0, the same as the 0 that
    // was set.
    EXPECT_EQ(QString::number(back.NormalizeTarget, 'f', 1), QString::number(c.Expected, 'f', 1));
  }
}

TEST(ClipsmithIni, DamagedFileIsRestoredFromItsBackup) {
  TTestDir dir;
  SetDataFolder(dir.Path());
  TClipsmithIni ini;
  ini.LeftSize = 300;
  ASSERT_TRUE(ini.Save());
  QFile file(TClipsmithIni::FileName());
  // Truncating the saved file to zero bytes stands for damage; LeftSize reading back 300 rather
  // than the default 219 shows Read took the values from the backup Save left.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.close();
  TClipsmithIni back;
  back.Read();
  EXPECT_EQ(back.LeftSize, 300);
}

TEST(ClipsmithIni, FailedSaveNamesTheFile) {
  TTestDir dir;
  // A folder that does not exist makes Save fail; the recorder keeps the box instead of showing
  // it, so its text and caption can be checked.
  SetDataFolder(dir.File(QStringLiteral("no/such/folder")));
  TMsgBoxRecorder boxes;
  TClipsmithIni ini;
  EXPECT_FALSE(ini.Save());
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QStringLiteral("Error saving file (clipsmith.ini): ")))
      << boxes.Boxes[0].Text.toStdString();
  EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Error"));
}

}  // namespace cs_settings_test
