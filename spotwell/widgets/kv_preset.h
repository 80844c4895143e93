#pragma once

// Two menus kept in step with the files of one folder that have one
// extension: a "load" menu and a "delete" menu with one item per file,
// named after the file.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;

/// sender: the clicked item (load) or the manager (delete); fileName: the
/// full path, or empty for the default preset.
using TPresetManagerEvent = std::function<void(QObject* sender, const QString& fileName)>;
/// Asked before a file is deleted; clearing allow keeps the file.
using TPresetManagerEventConfirm = std::function<void(QObject* sender, bool& allow)>;

class TPresetManager : public QObject {
  Q_OBJECT
public:
  /// The menus are not owned; the created items belong to them. The manager
  /// is a child of owner. Call UpdateMenus to fill the menus.
  TPresetManager(const QString& presetFolder, const QString& presetExt, TPresetManagerEvent onLoadPreset,
                 QObject* owner, QMenu* delMenu, QMenu* loadMenu);

  /// The files "*." + presetExt directly in presetFolder, sorted by name
  /// ignoring case; empty for a missing folder.
  [[nodiscard]] static QStringList GetPresetList(const QString& presetFolder, const QString& presetExt);

  /// Rebuilds both menus from the folder.
  void UpdateMenus();

  TPresetManagerEvent OnLoadPreset;
  TPresetManagerEvent OnDeletePreset;       // after a file was deleted
  TPresetManagerEventConfirm OnBeforeDeletePreset;
  bool IncludeDefaultPreset = false;        // the load menu starts with the default item
  QString DefaultPresetCaption = QStringLiteral("(Default)");

  [[nodiscard]] const QString& PresetFolder() const noexcept { return FPresetFolder; }
  [[nodiscard]] const QString& PresetExt() const noexcept { return FPresetExt; }

private:
  void LoadClick(QAction* item);
  void DeleteClick(QAction* item);

  QMenu* FLoadMenu;
  QMenu* FDelMenu;
  QString FPresetFolder;
  QString FPresetExt;  // without the dot
};
