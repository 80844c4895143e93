/*
 * Checks how blendry.ini is read and saved in a temporary data folder. The checks cover the
 * defaults when the file is missing, the zoom cap applied by StoreOnClose, which fields survive a
 * save and read-back, and the single error box, naming the file, when a save fails.
 */
#include "blendry/bl_settings.h"

#include <gtest/gtest.h>

#include <QFile>

#include "foundation/com_paths.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

TEST(BlendryIni, DefaultsZoomCapAndRoundTrip) {
  TTestDir dir;
  SetDataFolder(dir.Path());
  ASSERT_FALSE(QFile::exists(TBlendryIni::FileName()));
  TBlendryIni fresh;
  fresh.Read();
  EXPECT_EQ(fresh.ZoomValue, 10) << "missing blendry.ini";
  EXPECT_TRUE(fresh.ForCurrentPlaylist);
  EXPECT_EQ(fresh.Volume, 100);

  // ForCurrentPlaylist is cleared and Volume set to 35 before StoreOnClose(40). A fresh Read then
  // gets zoom 15 and ForCurrentPlaylist true again, while the volume is kept.
  fresh.ForCurrentPlaylist = false;
  fresh.Volume = 35;
  ASSERT_TRUE(fresh.StoreOnClose(40));
  TBlendryIni next;
  next.Read();
  EXPECT_EQ(next.ZoomValue, 15) << "a zoom above 14 comes back as 15";
  EXPECT_TRUE(next.ForCurrentPlaylist);
  EXPECT_EQ(next.Volume, 35);
  ASSERT_TRUE(next.StoreOnClose(14));
  TBlendryIni third;
  third.Read();
  EXPECT_EQ(third.ZoomValue, 14);
}

TEST(BlendryIni, FailedSaveNamesTheFile) {
  TTestDir dir;
  // The data folder points at a path that does not exist, so Save must fail and report it through
  // exactly one box captioned Error.
  SetDataFolder(dir.File(QStringLiteral("no/such/folder")));
  TMsgBoxRecorder boxes;
  TBlendryIni ini;
  ini.Read();
  EXPECT_FALSE(ini.Save());
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QStringLiteral("Error saving file (blendry.ini): ")))
      << boxes.Boxes[0].Text.toStdString();
  EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Error"));
}

}  // namespace
