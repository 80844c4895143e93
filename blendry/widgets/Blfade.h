#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "blendry/Blfade_calc.h"
#include "blendry/bl_exchange.h"
#include "blendry/bl_fileset.h"
#include "clipsmith/TimeScale_calc.h"
#include "platform/winmsg/winmsg.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class TAudioPaint;
class TAPLabel;
class THxPosSave;

namespace blendry {

/// Where the transition preview plugs into the window. This default does
/// nothing and counts as unusable (Play and Stop stay disabled); the
/// program's preview is TBlendryPreview. Created before any file is read,
/// so no later call meets a missing object. Main thread only.
class TTransitionPreview {
public:
  virtual ~TTransitionPreview() = default;
  [[nodiscard]] virtual bool Usable() const { return false; }
  [[nodiscard]] virtual bool Playing() const { return false; }
  virtual void Play() {}
  virtual void Stop() {}
  /// A lane moved while playing: restarts, at most once per Tick.
  virtual void Restart() { Play(); }
  /// After every new file set.
  virtual void RebuildPlaylist() {}
  /// V: 0..100.
  virtual void SetVolume(int v) { (void)v; }
  /// Track i's handles were let go; its edited values (ST) are up to date.
  virtual void LaneEdited(int i) { (void)i; }
  /// Track i's level bar now shows dB.
  virtual void LevelChanged(int i, double dB) { (void)i, (void)dB; }
  /// Every 100 ms once files were read: the play cursor, a pending restart
  /// and a preview that ended by itself.
  virtual void Tick() {}
};

/// The time scale under the lanes: a tick every second, longer every 5th
/// and 10th, a time at every 10th where it has room, and the edit cursor's time.
class TTimeScale : public QWidget {
  Q_OBJECT
public:
  explicit TTimeScale(QWidget* parent = nullptr);
  int32_t Zoom = 10;     // px per second
  double CursorPx = -1;  // the edit cursor, px; -1 none

  /// The time texts of a scale width px wide at zoom px per second, none
  /// touching box (the cursor's time box).
  [[nodiscard]] static std::vector<TScaleText> ScaleTexts(int32_t zoom, int width,
                                                          const std::function<int(const QString&)>& textWidth,
                                                          TScaleBox box);

protected:
  void paintEvent(QPaintEvent* event) override;
};

/// The time texts of the scale: "h:mm:ss" from an hour on, else "mm:ss";
/// "––:––" for a negative time.
[[nodiscard]] QString TimeScaleText(int64_t ms);

/// Blendry's only window: two or three tracks on lanes along one time axis,
/// each next lane starting where the track before mixes into it, with their
/// fade handles, lane moves, levels and zoom; the result goes back to the
/// host window on OK, Next and Prev. Files and options come from the
/// command line or the host's open record. Main thread only.
///
/// The lane model (Lanes()) holds every position; the painters are placed
/// from it, so no value goes through whole pixels on its way to the host.
class TForm4 : public QWidget {
  Q_OBJECT
public:
  /// arguments: the program's command line, the program first.
  explicit TForm4(const QStringList& arguments, QWidget* parent = nullptr);
  ~TForm4() override;

  [[nodiscard]] HWND Handle() const;
  [[nodiscard]] HWND HostWindow() const noexcept { return FHostWnd; }
  [[nodiscard]] int TrackCount() const noexcept { return FTrackCount; }
  [[nodiscard]] bool LanesReady() const noexcept { return FLanesReady; }
  [[nodiscard]] int32_t Zoom() const noexcept { return FZoom; }
  [[nodiscard]] const TLane& Lane(int i) const { return FLanes[size_t(i)]; }
  [[nodiscard]] const TTrack& Track(int i) const { return FTracks[size_t(i)]; }
  [[nodiscard]] TAudioPaint* Paint(int i) const { return FPaints[size_t(i)]; }
  [[nodiscard]] double CursorPos() const noexcept { return FCursorPos; }
  /// Moves the edit cursor (panel px); a running preview restarts there.
  void SetCursorPos(double px);
  /// The play cursor line at x (panel px); -1 hides it.
  void SetPlayCursorPos(int32_t px);
  [[nodiscard]] int32_t PlayCursorPos() const noexcept { return FPlayCursorPos; }

  /// Both files 0 and 1 exist, file 2 when given, and no name is longer than
  /// the result can carry; otherwise says which in an error box.
  bool CheckFiles(const std::array<QString, kMaxTracks>& files);
  /// Two or three tracks, as file 2 is given, then ReadFiles.
  void OpenFiles(const std::array<QString, kMaxTracks>& files, const QString& options, bool handleTrusted = true);
  /// Takes the options (the string split at blanks, or the command line when
  /// it is empty) and starts reading; returns at once. Without a host window
  /// says "Unable to connect to player instance." and loads nothing.
  /// handleTrusted: a "-handle=" among the options may name the host.
  void ReadFiles(const std::array<QString, kMaxTracks>& files, const QString& options, bool handleTrusted);
  /// The edited values as the result record, sent to the host; false (and
  /// an error box) when the host did not take it.
  bool SendResult();
  /// Next (tag 1) or Prev (tag 2): stops the preview, sends the result and
  /// asks the host for the next files.
  void Navigate(int tag);
  /// The zoom bar's value applied, as when the user moves it.
  void ApplyZoom(int32_t zoom);
  /// A level bar's position (tenths of a dB, top = +15 dB) for track i.
  void SetLevelBar(int i, int position);

  /// The lanes' edited values into every track's ST.
  void PullEdits();
  [[nodiscard]] int Volume() const;
  /// The object the preview is made with; the default makes none.
  std::function<std::unique_ptr<TTransitionPreview>(TForm4&)> PreviewFactory;

  /// Called when the program must end at once (a file is missing).
  std::function<void()> OnEndProgram;

signals:
  /// The lanes of a file set are ready for editing.
  void LanesReadyChanged();
  void Closed();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void CreateControls();
  void FormShow();
  void HandleMessage(TMessage& m);
  void OpenFromHost(const TCrossfadeOpen& open, HWND sender);
  void LanesReadyHandler(TFileSetResult&& set);
  void ApplyLane(int i);
  void ApplyLanes();
  void UpdatePanelWidth();
  void LayoutControls();
  void LayoutLaneHeights();
  void SetBusy(bool busy);
  void UpdateButtons();
  void LaneMouseDown(int i, Qt::MouseButton button, int x);
  void LaneMouseMove(int i, int x);
  void LaneMouseUp(int i, Qt::MouseButton button, int x);
  void PanelRelease(int panelX);
  void LevelChanged(int i, int position);
  void ShowLevelHint(int i);
  void EndProgram();

  // Const after construction.
  const QStringList FArguments;

  // State, main thread.
  std::array<TTrack, kMaxTracks> FTracks;
  std::array<TLane, kMaxTracks> FLanes;
  int FTrackCount = 2;
  HWND FHostWnd = 0;
  int32_t FZoom = 10;           // px per second
  bool FLanesReady = false;
  bool FInitDone = false;
  bool FEndedAtOnce = false;    // a missing file ended the program: nothing is saved
  double FCursorPos = 0;        // edit cursor, panel px
  int32_t FPlayCursorPos = -1;  // play cursor, panel px; -1 hidden
  bool FTrackDrag = false;      // a lane move is in progress
  bool FTrackWasDragged = false;
  int FDragLane = -1;
  double FDeltaX = 0;           // grab offset inside the dragged lane, px
  bool FLevelDown = false;      // a level bar is pressed
  int FLevelHintBar = -1;

  std::unique_ptr<TTransitionPreview> FPreview;
  std::unique_ptr<TWinMsgEndpoint> FEndpoint;
  TFileSetRead* FRead = nullptr;   // child
  THxPosSave* FPosSave = nullptr;  // child

  // Controls, children of the form.
  QScrollArea* ScrollBox1 = nullptr;
  QWidget* Panel3 = nullptr;
  std::array<TAudioPaint*, kMaxTracks> FPaints{};
  std::array<QLabel*, kMaxTracks> FCaptions{};
  std::array<QLabel*, kMaxTracks> FNotes{};  // shown in a lane whose file did not decode
  std::array<QSlider*, kMaxTracks> FLevels{};
  std::array<QFrame*, 2> FSplitters{};
  QFrame* Panel1 = nullptr;  // edit cursor line
  QFrame* Panel2 = nullptr;  // play cursor line
  QWidget* Panel5 = nullptr;
  TTimeScale* pbTimescale = nullptr;
  QSlider* tbZoom = nullptr;
  QLabel* lbZoom = nullptr;
  QSlider* TrackBar1 = nullptr;
  QLabel* lbVolume = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* btOK = nullptr;
  QPushButton* btCancel = nullptr;
  QPushButton* btPrev = nullptr;
  QPushButton* btNext = nullptr;
  QWidget* Panel4 = nullptr;
  QProgressBar* Animate1 = nullptr;
  QLabel* pnVolHint = nullptr;
  QTimer* tmrVolHint = nullptr;
  QTimer* tmrLevChange = nullptr;
  QTimer* TimeLabelsUpdate = nullptr;
};

}  // namespace blendry
