#pragma once

// Style switching shared by the programs: the "Style" menu's check marks,
// style names checked against the registered ones, and applying a style.
// The menu itself, the stored Style setting and the recolouring after a
// change belong to each program's main window. Main thread only.

#include <QString>

class QMenu;

/// The message a main window posts to itself to apply its stored style.
constexpr unsigned MSG_APPLY_STYLE = 0x8164;

/// Checks the menu entry of the style: entry 0 ("Windows") for an empty name
/// or exactly "Windows", else the first later entry whose text without "&"
/// equals the name ignoring case; none when no entry matches.
void CheckStyleMenuItem(QMenu* menu, const QString& styleName);

/// The name when a style of that name (ignoring case) is registered, spelled
/// as given; otherwise, and for an empty name, "Windows".
[[nodiscard]] QString ValidateStyleName(const QString& styleName);

/// Validates styleName in place and makes that style active without any
/// message. True when it is in effect; false when a registered style could
/// not be activated (the caller shows "Unable to load style.").
bool ApplyStyle(QString& styleName);
