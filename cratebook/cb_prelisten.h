#pragma once

// Cratebook's prelisten opener: how the library window and the track
// properties editor reach the prelisten window. The window plays through
// the playback controller the library window installs at its first show.
//
// Order: construct before the library window (the prelisten entries are
// enabled from the start), destroy after it. Main thread.

#include <QString>

class IPrelistenTrackEnum;

class TCratebookPrelisten {
public:
  /// Installs the opener.
  TCratebookPrelisten();
  /// Closes an open prelisten window and clears the opener.
  ~TCratebookPrelisten();
  TCratebookPrelisten(const TCratebookPrelisten&) = delete;
  TCratebookPrelisten& operator=(const TCratebookPrelisten&) = delete;

  /// Closes the prelisten window, if one is open, and frees it at once.
  static void CloseWindow();

private:
  static void Open(const QString& fileName, IPrelistenTrackEnum* tracks);
};
