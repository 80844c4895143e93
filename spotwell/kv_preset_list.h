#pragma once

#include <QString>
#include <QStringList>

/// The files "*." + presetExt directly in presetFolder, full paths, sorted
/// by name ignoring case. A missing folder or an unusable path gives an
/// empty list.
[[nodiscard]] QStringList GetPresetList(const QString& presetFolder, const QString& presetExt);
