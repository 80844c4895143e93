#pragma once

#include <QString>

/// Kinds of playlist item, told from the item text alone (a file path, a URL
/// or one of the host's special item texts). Pure functions of their
/// argument, callable from any thread; comparisons ignore case.

/// The text, or its file name, begins "pause " (a timed pause item such as
/// "pause 10").
[[nodiscard]] bool IsPauseItem(const QString& text);

/// The text begins "container=" (several items carried on one line).
[[nodiscard]] bool IsContainerItem(const QString& text);
