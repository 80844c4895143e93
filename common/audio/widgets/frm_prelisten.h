#pragma once

// The prelisten window: one track or stream previewed on logical output 2
// ("Prelisten") in a small stay-on-top tool window, with a position bar,
// the times, a volume bar, previous and next through the owner's track list
// with an automatic next track, and boxes that mute the host's playlist or
// monitor while the preview runs.
//
// At most one window per process: ShowPrelisten closes the open one first.
// The window opens its own mixer on output 2 and plays through a
// simple-stream engine of the program's stream manager; it frees itself
// when it closes. Everything runs on the main thread; network-stream notices
// arrive as window messages to Handle().
//
// Order: SetPrelistenPlayback (and, in Cratebook, SetPrelistenMuteHandlers)
// once the program's audio objects exist; then ShowPrelisten as often as
// wanted; SetPrelistenPlayback({}) before those objects are freed.

#include <QString>
#include <functional>
#include <memory>

#include "foundation/BaseType.h"
#include "foundation/widgets/hx_formutils.h"
#include "platform/sound/sound_handles.h"
#include "platform/winmsg/winmsg.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class IStreamEngine;
class TPlaybackEngine;
class TPlayerSettings;
class TProfile;
class TStreamManager;
class TTBar;
class THxNumberBox;
class TWinMsgEndpoint;

/// Window message from a network stream to the window that plays it.
inline constexpr uint32_t kNetworkStreamNotice = 0x8082;  // wParam: 0 status, 1 connected, 3 title, 4 error
/// Posted to the program's main window by the Yes of the device error: open
/// the settings window. A main window that does not handle it ignores it.
inline constexpr uint32_t kOpenSettingsMessage = 0x80CD;

/// The callbacks through which the window reads and toggles the host's mute
/// states. An empty reader hides that mute box.
struct TPrelistenMuteHandlers {
  std::function<bool()> PlaylistMuted;
  std::function<void()> TogglePlaylistMute;
  std::function<bool()> MonitorMuted;
  std::function<void()> ToggleMonitorMute;
};

/// What the window plays through: the program's playback controller. None
/// of it is owned.
struct TPrelistenPlayback {
  TStreamManager* Streams = nullptr;  // makes the simple-stream engines; null: not configured
  TProfile* Profile = nullptr;        // RearVolume, RearNextSec, CutSilence, AllowPrelistenMutePlaylist
  TPlayerSettings* Player = nullptr;  // MutePlaybackOnPrelisten, MuteMonitorOnPrelisten
  HWND MainWindow = 0;                // gets kOpenSettingsMessage; 0: nobody
};

/// Installs the controller (an empty one: not configured). The window
/// writes the volume, the next-track seconds and the mute choices into the
/// profile and player settings in memory only.
void SetPrelistenPlayback(const TPrelistenPlayback& playback);
/// Installs the host-mute callbacks (Cratebook only); empty ones hide both
/// boxes.
void SetPrelistenMuteHandlers(const TPrelistenMuteHandlers& handlers);

/// Opens the window for a file or URL; tracks (may be null, not owned) is
/// the caller's list for previous and next and must outlive the window.
/// Exception "Playback is not configured." without a controller or device
/// manager.
void ShowPrelisten(const QString& fileName, IPrelistenTrackEnum* tracks);

class TPrelistenFrm;
/// The open window; null when there is none.
[[nodiscard]] TPrelistenFrm* CurrentPrelistenFrm();

/// "%d:%.2d:%.2d" from one hour, else "%.2d:%.2d"; "––:––" for 0 or less.
[[nodiscard]] QString PrelistenTimeText(int ms);

/// The window itself; made by ShowPrelisten only.
class TPrelistenFrm : public TFormEx {
  Q_OBJECT
public:
  TPrelistenFrm(const QString& fileName, IPrelistenTrackEnum* tracks);
  /// Runs the closing steps when the window is freed without being closed.
  ~TPrelistenFrm() override;
  TPrelistenFrm(const TPrelistenFrm&) = delete;
  TPrelistenFrm& operator=(const TPrelistenFrm&) = delete;

  /// Receives kNetworkStreamNotice.
  [[nodiscard]] HWND Handle() const;
  /// The playing engine; null before the first start and after a track
  /// that would not open.
  [[nodiscard]] TPlaybackEngine* Player() const;
  [[nodiscard]] THSound PlaybackMixer() const { return FPlaybackMixer; }
  [[nodiscard]] int Index() const { return FIdx; }
  [[nodiscard]] const QString& FileName() const { return FFN; }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void reject() override;

private:
  friend void ShowPrelisten(const QString& fileName, IPrelistenTrackEnum* tracks);
  enum TStartResult : int { srPlaying, srNotOpened, srFailed };

  void BuildControls();
  void UpdateIcons();
  void FirstShow();
  void SetupMuteBoxes();
  [[nodiscard]] bool CheckDevice();
  TStartResult StartPlayback();
  void FreePlayer();
  void SetCaptionFromIndex(int index);
  /// The title label: long titles are shortened on screen, whole in the tip.
  void SetTitle(const QString& text);
  void StepTrack(int tag);
  void ApplyNextTrack();
  void VolumeChanged(int value);
  void SeekAt(int x);
  void UpdateDisplay();
  void CloseSoon();
  void MuteClicked(bool playlist);
  void NetworkNotice(TMessage& m);
  void ShowNetworkError(int code);
  void DoClose();

  // Controls; each objectName is its member name.
  QLabel* lbTrackTitle;
  QLabel* Label3;  // time text
  QLabel* Label1;  // volume value
  QProgressBar* pb;
  TTBar* tbVolume;
  QPushButton* Button1;  // Stop
  QPushButton* Button6 = nullptr;  // previous, Tag -1
  QPushButton* Button5 = nullptr;  // next, Tag 1
  QCheckBox* CheckBox1;
  THxNumberBox* nbNext;
  QLabel* Label4;
  QCheckBox* chMutePlaylist;
  QCheckBox* chMuteMonitor;
  QTimer* tmrPlayback;
  QTimer* tmrNextTrack;
  QTimer* tmrClose;

  std::unique_ptr<TWinMsgEndpoint> FWnd;  // network-stream notices
  THSound FPlaybackMixer = 0;
  int32_t FMixerErrCode = 0;              // the layer's code when the mixer could not be made
  std::unique_ptr<IStreamEngine> FEngine;  // owned; the engine FPlayer points into
  TPlaybackEngine* FPlayer = nullptr;
  int FIdx = -1;                          // index in the caller's list; -1 none
  bool FInitDone = false;
  bool FClosed = false;
  bool FShown = false;
  bool FStarting = false;                 // inside StartPlayback: its boxes run nested loops
  QString FFN;                            // file or URL being played
  IPrelistenTrackEnum* FEnum = nullptr;   // not owned
};
