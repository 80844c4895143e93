#pragma once

#include <QString>

class QWidget;

/// What Clipsmith's small dialogs do when first shown: the shared form
/// font, the captions of the language section, if any (an unreadable
/// language file leaves the built-in ones), and the place centred on the window that owns
/// the dialog, or on the screen without one. Main thread.
void PrepareClipsmithDialog(QWidget* dialog, const QString& langSection);
