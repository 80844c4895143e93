#pragma once

// Cratebook's main block once the shared start-up has run: the crash
// report, the language file, the library window, the tag editing and the
// message loop. main.cpp does the set-up around it.

#include <functional>

/// How the start runs.
struct TCratebookStart {
  bool Display = false;  // a user can see windows and answer boxes
  /// The tag-editing start-up once the window exists; empty: none.
  std::function<void()> InitTagEditing;
  /// A main thread that stops serving its loop this long is reported; 0: not watched.
  int FreezeReportMs = 30000;
};

/// Without a display: says so on standard error; 1. Otherwise shows the
/// library window and runs the message loop until it closes; 0. Main thread,
/// with the QApplication made.
int RunCratebook(const TCratebookStart& start);
