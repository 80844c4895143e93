/*
 * Drives TPresetManager with real menus and a temporary preset folder. It checks how UpdateMenus
 * rebuilds the load and delete menus from the folder's files, and what a click on each kind of
 * item does. The fixture records every load callback, delete callback and message box so the tests
 * can compare them afterwards. Triggering a QAction takes the place of a user's click.
 */
#include "kv_preset.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>

#include "platform/msgbox.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// What a menu shows: captions, "-" for a separator, "!" before a disabled item.
QStringList Shown(const QMenu& menu) {
  // A disabled placeholder therefore reads as "!(no presets)", and a separator's own text is
  // ignored.
  QStringList items;
  for (const QAction* a : menu.actions())
    items << (a->isSeparator() ? QStringLiteral("-") : (a->isEnabled() ? QString() : QStringLiteral("!")) + a->text());
  return items;
}

// Matches the caption exactly as shown, so a name containing & must be given doubled. A miss
// records a failure but still returns null, so a caller should ASSERT on the result before
// triggering it.
QAction* Item(const QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  ADD_FAILURE() << "no item " << text.toStdString();
  return nullptr;
}

class PresetManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Folder = Dir.Path() + QStringLiteral("/presets/");
    QDir().mkpath(Folder);
    // The constructor takes the delete menu before the load menu, the reverse of the fixture's
    // field order.
    Manager = new TPresetManager(
        Folder, QStringLiteral("grid"),
        [this](QObject* sender, const QString& file) {
          Loaded << file;
          LoadSender = sender;
        },
        &Owner, &DelMenu, &LoadMenu);
    Manager->OnDeletePreset = [this](QObject* sender, const QString& file) {
      Deleted << file;
      EXPECT_EQ(sender, Manager);
    };
    // Every message box is recorded and answered with IDOK, so no dialog ever appears. The
    // previous handler is kept and put back in TearDown.
    OldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Boxes << r;
      return IDOK;
    });
  }
  void TearDown() override { SetMessageBoxHandler(OldBox); }

  // Writes a preset with the grid extension into the presets folder and returns its full path,
  // which is the string the callbacks receive.
  QString Preset(const QString& name) { return Dir.Write("presets/" + name + ".grid", "marks"); }

  TTestDir Dir;
  QString Folder;
  QObject Owner;
  QMenu LoadMenu, DelMenu;
  TPresetManager* Manager = nullptr;  // child of Owner
  QStringList Loaded, Deleted;
  QObject* LoadSender = nullptr;
  QList<TMessageBoxRequest> Boxes;
  TMessageBoxHandler OldBox;
};

TEST_F(PresetManagerTest, MenusFollowTheFolder) {
  Manager->UpdateMenus();
  // An empty folder gives each menu a single disabled placeholder item.
  EXPECT_EQ(Shown(LoadMenu), QStringList({"!(no presets)"}));
  EXPECT_EQ(Shown(DelMenu), QStringList({"!(no presets)"}));

  Manager->IncludeDefaultPreset = true;
  Manager->UpdateMenus();
  // The default entry and its separator appear only in the load menu, never in the delete menu.
  EXPECT_EQ(Shown(LoadMenu), QStringList({"(Default)", "-", "!(no presets)"}));
  EXPECT_EQ(Shown(DelMenu), QStringList({"!(no presets)"}));

  Preset("weekend");
  Preset("Morning");
  Preset("R&B");
  Manager->UpdateMenus();  // rebuilt, not appended to
  // Captions drop the extension and double each &, so R&B shows as R&&B and is not read as a
  // shortcut marker. Ordering ignores case, so Morning comes before weekend.
  EXPECT_EQ(Shown(LoadMenu), QStringList({"(Default)", "-", "Morning", "R&&B", "weekend"}));
  EXPECT_EQ(Shown(DelMenu), QStringList({"Morning", "R&&B", "weekend"}));

  Manager->IncludeDefaultPreset = false;
  Manager->UpdateMenus();
  EXPECT_EQ(Shown(LoadMenu), QStringList({"Morning", "R&&B", "weekend"}));
}

TEST_F(PresetManagerTest, LoadClickPassesThePathOrEmptyForTheDefault) {
  const QString rb = Preset("R&B");
  Manager->IncludeDefaultPreset = true;
  Manager->UpdateMenus();
  QAction* item = Item(LoadMenu, "R&&B");
  ASSERT_NE(item, nullptr);
  item->trigger();
  // The load callback gets the triggered action as its sender, not the manager.
  EXPECT_EQ(LoadSender, item);
  Item(LoadMenu, "(Default)")->trigger();
  // The default entry passes an empty path, after the real preset's full path.
  EXPECT_EQ(Loaded, QStringList({rb, QString()}));
}

TEST_F(PresetManagerTest, DeleteClickDeletesUnlessVetoed) {
  const QString rb = Preset("R&B");
  const QString keep = Preset("keep");
  Manager->UpdateMenus();

  Manager->OnBeforeDeletePreset = [this](QObject* sender, bool& allow) {
    EXPECT_EQ(sender, Manager);
    allow = false;
  };
  // With allow set to false, the file stays and OnDeletePreset is never called.
  Item(DelMenu, "keep")->trigger();
  EXPECT_TRUE(QFile::exists(keep));
  EXPECT_TRUE(Deleted.isEmpty());

  // allow arrives already true, so a handler that leaves it alone lets the delete go ahead.
  Manager->OnBeforeDeletePreset = [](QObject*, bool& allow) { EXPECT_TRUE(allow); };
  Item(DelMenu, "R&&B")->trigger();
  EXPECT_FALSE(QFile::exists(rb));
  EXPECT_EQ(Deleted, QStringList({rb}));
  // After a successful delete, both menus are rebuilt from what is left in the folder.
  EXPECT_EQ(Shown(DelMenu), QStringList({"keep"}));
  EXPECT_EQ(Shown(LoadMenu), QStringList({"keep"}));
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(PresetManagerTest, AFailedDeleteIsShownAndNotPassedOn) {
  const QString gone = Preset("gone");
  Manager->UpdateMenus();
  // Removing the file first makes the manager's own delete fail.
  QFile::remove(gone);  // someone else was first
  Item(DelMenu, "gone")->trigger();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, "Unable to delete preset (" + gone + ")");
  EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_TRUE(Deleted.isEmpty());
  // The delete menu is still rebuilt after the failure, and it no longer lists the missing file.
  EXPECT_EQ(Shown(DelMenu), QStringList({"!(no presets)"}));
}

}  // namespace
