/*
 * Checks GetPresetList against a real temporary folder. It is given a folder and an extension
 * without the dot, and it returns the full paths of the matching files. The tests also show which
 * entries it leaves out, and that a folder it cannot use gives an empty list.
 */
#include "kv_preset_list.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

TEST(GetPresetList, ListsTheFolderSortedByNameIgnoringCase) {
  TTestDir dir;
  for (const char* name : {"b.grid", "A.grid", "c.grid.bak", "d.GRID", ".grid", "a2.grid", "x.txt"})
    dir.Write(QString::fromLatin1(name), "x");
  QDir(dir.Path()).mkpath(QStringLiteral("sub.grid"));
  dir.Write(QStringLiteral("sub.grid/e.grid"), "x");
  const QString f = dir.Path() + u'/';
  // Only A.grid, a2.grid and b.grid count. d.GRID shows the extension match is case-sensitive, and
  // .grid, c.grid.bak, x.txt, the folder sub.grid and the file inside it are all dropped. A.grid
  // comes before a2.grid because case is ignored and '.' sorts before '2'.
  EXPECT_EQ(GetPresetList(dir.Path(), QStringLiteral("grid")),
            QStringList({f + "A.grid", f + "a2.grid", f + "b.grid"}));
  // A trailing separator changes nothing.
  EXPECT_EQ(GetPresetList(f, QStringLiteral("grid")).size(), 3);
}

TEST(GetPresetList, AMissingOrUnusableFolderGivesNothing) {
  TTestDir dir;
  dir.Write(QStringLiteral("file.grid"), "x");
  EXPECT_TRUE(GetPresetList(dir.File(QStringLiteral("missing")), QStringLiteral("grid")).isEmpty());
  // A path that names a file rather than a folder also gives an empty list.
  EXPECT_TRUE(GetPresetList(dir.File(QStringLiteral("file.grid")), QStringLiteral("grid")).isEmpty());
  EXPECT_TRUE(GetPresetList(QString(), QStringLiteral("grid")).isEmpty());
}

}  // namespace
