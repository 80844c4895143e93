#include "foundation/widgets/kv_taglist_widgets.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QPainter>

#include "foundation/hx_inifile.h"
#include "foundation/kv_taglist.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

QImage Blank(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::gray);
  return img;
}

TEST(TagListPaint, ChipsTakeTheirColourAndAContrastingText) {
  TTagColors colors;
  colors.Insert(QStringLiteral("Night"), 0x400000);  // dark blue (BGR)
  colors.Insert(QStringLiteral("Sun"), 0x00FFFF);    // yellow
  QFont font;
  font.setPixelSize(12);
  QImage img = Blank(300, 20);
  {
    QPainter p(&img);
    p.setPen(Qt::black);
    TKVTags::PaintTagsCell(p, QRect(0, 0, 300, 20), font, QStringLiteral("Sun\tNight"),
                           {"Night", "Sun"}, colors);
  }
  // The first chip (Night, list order) starts at the gap of 4 pixels.
  const QFontMetrics fm(font);
  const int y = (20 - fm.height()) / 2 + 1;
  EXPECT_EQ(img.pixelColor(5, y), QColor(0, 0, 0x40));
  bool whiteText = false;
  const int w = fm.horizontalAdvance(QStringLiteral(" Night "));
  for (int x = 5; x < 4 + w; ++x)
    for (int yy = y; yy < y + fm.height() - 2; ++yy)
      if (img.pixelColor(x, yy).lightness() > 200) whiteText = true;
  EXPECT_TRUE(whiteText) << "a dark chip has light text";
  EXPECT_EQ(img.pixelColor(4 + w + 4 + 1, y), QColor(0xFF, 0xFF, 0)) << "the second chip";
  EXPECT_EQ(img.pixelColor(2, y), QColor(Qt::gray)) << "the gap is left as it was";
}

TEST(TagListPaint, ListRowShowsItsChipAndSelection) {
  QListWidget list;
  list.resize(200, 100);
  QListWidgetItem* item = new QListWidgetItem(QStringLiteral("Blue"), &list);
  item->setData(Qt::UserRole + 1, int(0xFF0000));
  QImage img = Blank(200, 20);
  TTagsImageParams params;
  params.BgColor = 0xFFFFFF;
  {
    QPainter p(&img);
    TKVTags::LVCustomDrawItemProc(p, list, *item, QRect(0, 0, 200, 20), true, false, params, kNoTagColor);
  }
  EXPECT_EQ(img.pixelColor(2 + 3, 5), QColor(0, 0, 0xFF)) << "chip in the item's colour";
  EXPECT_EQ(img.pixelColor(150, 5), QColor(0xF0, 0xF0, 0xF0)) << "selected row on a light list";
  EXPECT_EQ(img.pixelColor(150, 0), QColor(0x64, 0x64, 0x64)) << "the selection frame";

  params.BgColor = 0x202020;
  {
    QPainter p(&img);
    TKVTags::LVCustomDrawItemProc(p, list, *item, QRect(0, 0, 200, 20), false, true, params, 0x00FF00);
  }
  EXPECT_EQ(img.pixelColor(2 + 3, 5), QColor(0, 0xFF, 0)) << "an explicit chip colour wins";
  EXPECT_EQ(img.pixelColor(150, 5), QColor(0x2D, 0x2D, 0x2D)) << "hot row on a dark list";
}

TEST(TagListPaint, DialogSizeIsKeptPerSection) {
  TTestDir dir;
  QDialog form;
  form.setMinimumSize(290, 200);
  form.resize(400, 300);
  TKVTags::SetWindowPosFile(QString());
  TKVTags::WriteFormPos(&form, QStringLiteral("Tags.Add"));  // no file: nothing
  TKVTags::SetWindowPosFile(dir.File(QStringLiteral("windowpos.ini")));
  TKVTags::WriteFormPos(&form, QStringLiteral("Tags.Add"));
  const TIniFile ini(TKVTags::WindowPosFile());
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("Tags.Add"), QStringLiteral("W"), 0), 400);
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("Tags.Add"), QStringLiteral("H"), 0), 300);
  form.resize(300, 250);
  TKVTags::ReadFormPos(&form, QStringLiteral("Tags.Add"));
  EXPECT_EQ(form.size(), QSize(400, 300));
  TKVTags::ReadFormPos(&form, QStringLiteral("Tags.Delete"));  // no section: unchanged
  EXPECT_EQ(form.size(), QSize(400, 300));
  TKVTags::SetWindowPosFile(QString());
}

}  // namespace
