/*
 * Gives a Clipsmith dialog the shared font, its translated captions and a centred place before it
 * is shown.
 */
#include "clipsmith/widgets/cs_dialogs.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "foundation/hx_errors.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"

void PrepareClipsmithDialog(QWidget* dialog, const QString& langSection) {
  ApplyDefaultFormFont(dialog);
  if (!langSection.isEmpty()) {
    try {
      TranslateForm(dialog, langSection, false);
    } catch (const Exception&) {
      // The built-in captions stay.
    }
  }
  // Sized first, because the centring below uses the dialog's own rect.
  dialog->adjustSize();
  // Centred on the owner's top-level window frame, but only while that owner is visible.
  if (const QWidget* owner = dialog->parentWidget(); owner && owner->isVisible()) {
    dialog->move(owner->window()->frameGeometry().center() - dialog->rect().center());
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
  }
}
