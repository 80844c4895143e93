#pragma once

#include <QString>

/// Moves a file or folder to the desktop's trash (freedesktop trash under
/// $XDG_DATA_HOME/Trash, or the volume's own trash folder), where the user
/// can restore it. Returns 0 on success, else an errno value (never 0):
/// ENOENT when nothing exists at path. Any thread; errno of the calling
/// thread is used.
[[nodiscard]] int MoveToTrash(const QString& path);
