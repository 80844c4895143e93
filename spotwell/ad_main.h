#pragma once

// The program's main block once its units and the application are set up:
// the hidden export, or the window. main.cpp does the set-up around it.

#include <QStringList>
#include <functional>

/// How the start runs.
struct TSpotwellStart {
  bool Display = false;  // a user can see windows and answer boxes
  /// Tag-editing start-up before the first export or the window; empty: none.
  std::function<void()> InitTagEditing;
};

/// arguments are the program's own, the program first. With "-hidden" the
/// export of every profile runs and its exit code is returned. Otherwise,
/// with a display: unless another instance runs (it is brought to the front
/// instead), the current profile is read before any window exists, then
/// the main window runs until closed; 0. Without a display: says so on
/// standard error; 1. Main thread.
int RunSpotwell(const QStringList& arguments, const TSpotwellStart& start);
