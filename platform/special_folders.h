#pragma once

#include <QString>

/// The shell folders the suite uses, by the shell's folder numbers (CSIDL),
/// mapped to the XDG folders of this platform.
enum TShellFolderId : int {
  CSIDL_APPDATA = 0x001A,         // per-user application data: $XDG_DATA_HOME (~/.local/share)
  CSIDL_COMMON_APPDATA = 0x0023,  // all users: $KESTROVA_COMMON_DATA, else /var/lib
};

/// The folder's path with a trailing "/", read from the environment at each
/// call (tests redirect it). Empty for a number not listed above. Any thread.
[[nodiscard]] QString ShellFolderPath(int folderId);
