#pragma once

// Cratebook's audio objects: the device manager and the playback controller
// whose stream manager makes the prelisten window's engines. The library
// window makes them at its first show and frees them when it closes.
//
// Order: construct once the profile exists (the controller reads it);
// install them for the prelisten window; close that window and uninstall
// them; destroy before the profile goes. Main thread.

#include <memory>

class TAudio;
class TPlayback;
class TProfileStd;

class TCratebookAudio {
public:
  /// Makes the device manager (it becomes the process's Audio) with the
  /// system settings, and the controller on its music mixer with the player
  /// settings, profile and local time of the time-zone setting. profile is
  /// not owned and must outlive this object's controller.
  explicit TCratebookAudio(TProfileStd* profile);
  /// The shut-down that cannot hang: playlists stop loading, the controller
  /// goes, network transfers and background terminators get a bounded wait,
  /// then the device manager goes (Audio is null afterwards).
  ~TCratebookAudio();
  TCratebookAudio(const TCratebookAudio&) = delete;
  TCratebookAudio& operator=(const TCratebookAudio&) = delete;

  [[nodiscard]] TAudio& Devices() const { return *FAudio; }
  [[nodiscard]] TPlayback& Playback() const { return *FPlayback; }

  /// How long the shut-down waits for network transfers and for background
  /// terminators, each.
  static constexpr int kShutdownWaitMs = 5000;

private:
  std::unique_ptr<TAudio> FAudio;
  std::unique_ptr<TPlayback> FPlayback;  // made on FAudio's mixer: freed first
};
