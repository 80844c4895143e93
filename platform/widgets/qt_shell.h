#pragma once

/// Installs the widget side of the shell hooks: the progress window of file
/// operations (QProgressDialog), the folder opener behind "show in folder"
/// (the desktop's URL handler) and the help window (one QTextBrowser window
/// without owner, reused for every topic). Programs call it once after
/// creating their QApplication. Main thread.
void InstallQtShellHandlers();
