#pragma once

#include <QString>
#include <functional>

/// Shows a file in the desktop's file manager with the file selected.
///
/// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems);
/// when none answers, opens the file's folder through the folder opener that
/// the widgets side installs (the desktop's URL handler). The path is handed
/// over as one file URL, never through a command line. Main thread.

/// Opens folder in the desktop's file manager; returns false when that fails.
using TOpenFolderHandler = std::function<bool(const QString& folder)>;

/// Installs handler and returns the previous one. Without one (tests, no
/// windows) only the D-Bus request is tried.
TOpenFolderHandler SetOpenFolderHandler(TOpenFolderHandler handler);

/// The D-Bus request alone; false when the session bus or the file manager
/// is missing or refuses. Waits at most a few seconds for the answer.
[[nodiscard]] bool ShowItemInFileManager(const QString& path);

/// ShowItemInFileManager, else the folder of path through the opener.
/// False when path does not exist or both fail.
bool ShowInFolder(const QString& path);
