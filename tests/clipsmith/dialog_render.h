#pragma once

// Clipsmith's dialogs as a person looks at them: in the system look and in
// the dark style, which is put back afterwards.
#include <QString>

#include "foundation/widgets/kv_styles.h"
#include "support/render_png.h"

inline bool RenderInBothStyles(QWidget* w, const QString& name) {
  RenderToPng(w, name);
  QString dark = QStringLiteral("Windows10 Dark");
  const bool applied = ApplyStyle(dark);
  if (applied) RenderToPng(w, name + QStringLiteral("_dark"));
  QString plain = QStringLiteral("Windows");
  ApplyStyle(plain);
  return applied;
}
