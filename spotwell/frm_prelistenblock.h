#pragma once

// TPrelistenBlockFrm, "Prelisten": plays the files of one block in order on
// the preview output (logical output 2) through a mixer, a playlist and a
// playback controller of its own, shows the playing file in bold and closes
// itself when playback ends. Output 2 is opened with the window and freed
// with it. Modal; main thread.

#include <QDialog>
#include <QStringList>
#include <memory>

#include "platform/sound/sound_handles.h"

class QPushButton;
class QTimer;
class QTreeView;
class TPlayback;
class TPlaylist;
class TProfileStd;
namespace frm_prelistenblock {
class TPlaylistModel;
}

class TPrelistenBlockFrm : public QDialog {
  Q_OBJECT
public:
  /// Makes the mixer and opens output 2 on it; throws EAudioException when
  /// the mixer cannot be made (nothing is open then).
  explicit TPrelistenBlockFrm(QWidget* parent = nullptr);
  ~TPrelistenBlockFrm() override;
  TPrelistenBlockFrm(const TPrelistenBlockFrm&) = delete;
  TPrelistenBlockFrm& operator=(const TPrelistenBlockFrm&) = delete;

  QStringList Tracks;  // the files to play, in order; set before showing

  [[nodiscard]] TPlayback* Playback() const { return FPlayback.get(); }
  [[nodiscard]] TPlaylist* Playlist() const { return FPlaylist.get(); }
  [[nodiscard]] THSound Mixer() const noexcept { return FMixer; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void FormShow();
  void DoneTick();

  THSound FMixer = 0;  // decode mixer fed to output 2
  std::unique_ptr<TProfileStd> FProfile;
  std::unique_ptr<TPlaylist> FPlaylist;
  std::unique_ptr<TPlayback> FPlayback;  // plays FPlaylist on FMixer: freed before it
  bool FShown = false;

  QTreeView* LV = nullptr;
  frm_prelistenblock::TPlaylistModel* FModel = nullptr;
  QPushButton* Stop = nullptr;
  QTimer* tmrDone = nullptr;
};

/// Plays files as one block in a modal "Prelisten" window; an audio error
/// opening it is shown as an error box and nothing plays.
void ShowBlockPrelisten(const QStringList& files, QWidget* owner = nullptr);
