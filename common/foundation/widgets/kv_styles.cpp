/*
 * Keeps the Style menu's check marks, the stored style name and the active style in agreement,
 * with the system style as the fallback for empty or unregistered names.
 */
#include "foundation/widgets/kv_styles.h"

#include <QAction>
#include <QMenu>

#include "platform/widgets/style_manager.h"

void CheckStyleMenuItem(QMenu* menu, const QString& styleName) {
  if (!menu) return;
  const QList<QAction*> items = menu->actions();
  if (items.isEmpty()) return;
  // All entries are unchecked first, so a name matching no entry leaves the menu without a check.
  for (QAction* a : items) a->setChecked(false);
  if (styleName.isEmpty() || styleName == TStyleManager::SystemStyleName()) {
    items[0]->setCheckable(true);
    items[0]->setChecked(true);
    return;
  }
  for (int i = 1; i < items.size(); ++i) {
    QString caption = items[i]->text();
    // A "&" marks a mnemonic, so "&Dark" compares as "Dark".
    caption.remove(QLatin1Char('&'));
    if (QString::compare(caption, styleName, Qt::CaseInsensitive) == 0) {
      items[i]->setCheckable(true);
      items[i]->setChecked(true);
      return;
    }
  }
}

QString ValidateStyleName(const QString& styleName) {
  if (styleName.isEmpty() || TStyleManager::FindStyle(styleName).isEmpty())
    return TStyleManager::SystemStyleName();
  return styleName;
}

bool ApplyStyle(QString& styleName) {
  styleName = ValidateStyleName(styleName);
  if (styleName != TStyleManager::SystemStyleName()) return TStyleManager::TrySetStyle(styleName);
  TStyleManager::SetSystemStyle();
  return true;
}
