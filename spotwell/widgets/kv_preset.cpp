#include "kv_preset.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

#include "foundation/hx_msgbox.h"
#include "kv_preset_list.h"

namespace {

// A caption shows "&" as it is, not as a shortcut mark.
QString MenuCaption(const QString& text) {
  QString caption = text;
  caption.replace(u'&', QStringLiteral("&&"));
  return caption;
}

QString PresetNameOf(const QString& path) { return QFileInfo(path).completeBaseName(); }

}  // namespace

TPresetManager::TPresetManager(const QString& presetFolder, const QString& presetExt,
                               TPresetManagerEvent onLoadPreset, QObject* owner, QMenu* delMenu, QMenu* loadMenu)
    : QObject(owner),
      OnLoadPreset(std::move(onLoadPreset)),
      FLoadMenu(loadMenu),
      FDelMenu(delMenu),
      FPresetFolder(presetFolder),
      FPresetExt(presetExt) {}

QStringList TPresetManager::GetPresetList(const QString& presetFolder, const QString& presetExt) {
  return ::GetPresetList(presetFolder, presetExt);
}

void TPresetManager::UpdateMenus() {
  FLoadMenu->clear();
  FDelMenu->clear();
  const QStringList files = GetPresetList(FPresetFolder, FPresetExt);
  for (const QString& file : files) {
    // The path travels with the item: a caption cannot give back every file name.
    const QString caption = MenuCaption(PresetNameOf(file));
    QAction* load = FLoadMenu->addAction(caption);
    load->setData(file);
    connect(load, &QAction::triggered, this, [this, load] { LoadClick(load); });
    QAction* del = FDelMenu->addAction(caption);
    del->setData(file);
    connect(del, &QAction::triggered, this, [this, del] { DeleteClick(del); });
  }
  if (files.isEmpty()) {
    FLoadMenu->addAction(QStringLiteral("(no presets)"))->setEnabled(false);
    FDelMenu->addAction(QStringLiteral("(no presets)"))->setEnabled(false);
  }
  if (IncludeDefaultPreset) {
    QAction* first = FLoadMenu->actions().value(0);
    auto* def = new QAction(DefaultPresetCaption, FLoadMenu);
    def->setData(QString());
    connect(def, &QAction::triggered, this, [this, def] { LoadClick(def); });
    FLoadMenu->insertAction(first, def);
    FLoadMenu->insertSeparator(first);
  }
}

void TPresetManager::LoadClick(QAction* item) {
  if (OnLoadPreset) OnLoadPreset(item, item->data().toString());
}

void TPresetManager::DeleteClick(QAction* item) {
  bool allow = true;
  if (OnBeforeDeletePreset) OnBeforeDeletePreset(this, allow);
  if (!allow) return;
  const QString path = item->data().toString();
  const bool deleted = QFile::remove(path);
  if (!deleted)
    MyMessageBox(QStringLiteral("Unable to delete preset (%1)").arg(path), QStringLiteral("Error"),
                 MB_OK | MB_ICONERROR);
  // item belongs to the menu rebuilt here.
  UpdateMenus();
  // The owner acts on a deletion (a deleted current profile is left), so it
  // hears of none that failed.
  if (deleted && OnDeletePreset) OnDeletePreset(this, path);
}
