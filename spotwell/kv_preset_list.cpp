#include "kv_preset_list.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

QStringList GetPresetList(const QString& presetFolder, const QString& presetExt) {
  QStringList files;
  if (presetFolder.isEmpty() || presetExt.isEmpty()) return files;
  const QDir dir(presetFolder);
  if (!dir.exists()) return files;
  const QString suffix = u'.' + presetExt;
  for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
    // Exactly the extension: "a.grid.bak" and "a.GRID" are not presets.
    if (fi.fileName().endsWith(suffix, Qt::CaseSensitive) && fi.fileName().size() > suffix.size())
      files << fi.absoluteFilePath();
  }
  // Names that differ only in case keep a fixed order among themselves.
  std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  return files;
}
