#pragma once

// Clipsmith's only window, TForm2: one audio file at a time, its waveform,
// its cue markers and its tags and per-track information, loaded from the
// file and saved back. Main thread only.
//
// Order: construct (the tag editing starts after it), show (the command
// line is read, the file loaded), then OK (save and close), Cancel, or Next
// and Prev through the partner window. The readers of the waveform start
// once the window is visible after every load.

#include <QMainWindow>
#include <array>
#include <memory>
#include <optional>

#include "clipsmith/cs_cmdline.h"
#include "clipsmith/cs_markers.h"
#include "clipsmith/cs_tracksave.h"
#include "foundation/BaseType.h"
#include "platform/sys_colors.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class TTimeScale;
class TZoomButton;
class TPointDetection;
struct TPointSuggestions;
class QMenu;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QWidget;
class TAudioPaint;
class TClipsmithPreview;
class TFileTypeCombo;
class THxConfirmCheckBox;
class THxPanel;
class THxPosSave;
class THxTrack;
class TLevelFrame;
class TPreviewOutput;
class TProfileStd;
class TTagsList;
class TWinMsgEndpoint;
struct TMessage;
namespace clipsmith {
class TTrackReads;
}

class TForm2 : public QMainWindow {
  Q_OBJECT
public:
  /// args: the command line, taken at the first show. io: the store calls
  /// of a save (tests replace them).
  explicit TForm2(const TClipsmithArgs& args, TTrackIO io = StoreTrackIO(), QWidget* parent = nullptr);
  ~TForm2() override;

  /// The file being edited: the file-name field, its hint and the caption.
  void SetFileName(const QString& name);
  /// Reads the file's tags and information into the controls and starts
  /// its waveform read once the window is visible. A file that cannot be
  /// read still loads with defaults; errors are shown once.
  void LoadTrack(const QString& name);
  /// Writes the controls back to the file (see SaveTrackFile); shows the
  /// error and returns false when not saved. Stops the waveform read first,
  /// and starts it again when the window stays open after a failure.
  bool SaveTrack();

  /// OK: saves, and closes when saved.
  void OkClick();
  /// Next (+1) or Prev (-1): saves a changed track first, then asks the
  /// partner for the next file; the buttons stay disabled until its
  /// waveform is shown or the partner says there is none.
  void NavigateClick(int step);

  /// Applies a style by name ("Windows" for the system look), stores it
  /// and recolours the waveform, the splitter and the tag list.
  void SetStyle(const QString& name);

  /// Previews the file for marker index (0..10, or 20 from the cursor)
  /// from startBytes (-2 the cursor, -1 no seek); see TCuePreview.
  void PlayPreview(int index, int64_t startBytes);
  /// Stops the preview; the partner is told when it was told of the start.
  void StopPreview();
  [[nodiscard]] TClipsmithPreview& PreviewControl() const { return *FPreviewCtl; }

  /// The window's handle, for the partner's messages.
  [[nodiscard]] HWND Handle() const;
  [[nodiscard]] const QString& FileName() const noexcept { return FFN; }
  [[nodiscard]] HWND Partner() const noexcept { return Wnd; }
  [[nodiscard]] bool TagsChanged() const noexcept { return FTagsChanged; }
  [[nodiscard]] bool InfoChanged() const noexcept { return FInfoChanged; }
  [[nodiscard]] int32_t FileLenMs() const noexcept { return FFileLenMs; }
  [[nodiscard]] TPreviewOutput& Preview() const { return *FPreview; }
  [[nodiscard]] const TPointDetection& PointDetection() const { return *FDetect; }
  [[nodiscard]] int CustomFieldCount() const noexcept { return CustomFieldCnt; }
  [[nodiscard]] const TMarkerValue& Marker(int index) const { return FCue.Marker(index); }
  /// What a save would take from the controls.
  [[nodiscard]] TTrackEdits CollectEdits() const;
  /// Where the navigation goes: PostMessage in the program; tests record it.
  std::function<void(HWND partner, int step)> PostNavigate;

  // Controls, named as the translation and the tests find them.
  QLineEdit* edFileName;
  QLabel* lbInfo;
  QLabel* lbTime;     // the file's length, and End - Start
  QLabel* lbShortFile;  // shown while the file decodes less than its header states
  THxPanel* pnWaveFrame;  // the frame of the waveform and its time scale
  QScrollArea* sbWave;
  TAudioPaint* AudioPaint1;
  TTimeScale* pbTimeScale;
  QMenu* pmWave;  // the waveform's zoom menu
  TZoomButton* btZoomIn;   // with Ctrl: the maximum
  TZoomButton* btZoomOut;  // with Ctrl: the fit
  QProgressBar* pbBusy;
  std::array<QCheckBox*, kMarkerCount> chMarker;
  std::array<QDoubleSpinBox*, kMarkerCount> seMarker;
  std::array<QPushButton*, kMarkerCount> btSetMarker;  // "Set"
  std::array<QPushButton*, kMarkerCount> btTestMarker;  // "Test"; null for markers without one
  QPushButton* btPlay;   // preview from the cursor
  QPushButton* btStop;   // "Stop (F12)"
  QMenu* pmVoiceIns;     // the voice-insert button's right-click menu: "Play"
  QLabel* lbFadeIn;   // fade-in duration
  QLabel* lbFadeOut;  // fade-out duration
  QLabel* lbMix;      // mix duration
  QLabel* lbHook;     // hook duration
  QLineEdit* Edit1;   // title
  QLineEdit* Edit2;   // artist
  QLineEdit* Edit3;   // album
  QLineEdit* Edit4;   // year
  QComboBox* cbGenre;
  QPlainTextEdit* Memo1;  // comment
  QLineEdit* edTrackNum;
  QLineEdit* edPublisher;
  QLineEdit* edAlbumArtist;
  QLineEdit* edComposer;
  QLineEdit* edCopyright;
  QLineEdit* Edit5;   // BPM
  QComboBox* ComboBox2;  // rating
  QComboBox* ComboBox3;  // gender
  QComboBox* cbLanguage;
  QLineEdit* Edit6;   // play count
  TFileTypeCombo* cbFiletypeId;
  TTagsList* TagsList1;
  std::array<QLineEdit*, 5> edCF;
  std::array<QLabel*, 5> lbCF;
  QWidget* pnCustomFields;
  QCheckBox* chDisableSong;
  THxConfirmCheckBox* CheckBox1;  // delete the additional info from the file
  QLineEdit* edDates;
  QLabel* lbAdded;    // hidden: the caption of the added date
  QLabel* lbPlayed;   // hidden: the caption of the last-played date
  QLabel* Label16;    // the start and end dates
  THxTrack* tbVol;    // preview volume
  QPushButton* btGenreList;
  QPushButton* btLanguageList;
  QPushButton* Button2;   // OK
  QPushButton* Button3;   // Cancel
  QPushButton* Button20;  // Next
  QPushButton* Button21;  // Prev
  QPushButton* Button31;  // "?"
  QPushButton* Button6;   // "Style"
  QMenu* pmStyle;
  QSplitter* Splitter1;
  QScrollArea* sbTags;
  TLevelFrame* frLevel;   // level slider, level and tempo measurement
  QPushButton* btDates;   // "Set start/end dates..."
  QPushButton* btVoiceIns;  // "..." of the voice-insert row

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildControls();
  QWidget* BuildTagPanel();
  QWidget* BuildWavePanel();
  void FormShow();
  void LayoutCustomFields();
  void FitTagPanelWidth();
  /// audio: the sound layer can open the file (else its properties are not shown).
  void FillFromEntry(const TPlaylistEntry& entry, bool audio);
  void FillDates(const TPlaylistEntry& entry);
  void SetExtendedTagsReadOnly();
  void TagEdited();
  void InfoEdited();
  void MarkerBoxClicked(int index);
  void MarkerEditorChanged(int index);
  void UpdateMarkerLabel(int index);
  /// Set (button or key): the marker takes the cursor.
  void SetMarker(int index);
  /// A label drag moved: the ticked markers take their editors from their labels.
  void LabelsDragged();
  /// The editors' hints and the duration texts.
  void RefreshMarkerTexts();
  /// Zoom in or out by one step, or with ctrl to the maximum or the fit; the cursor keeps its place.
  void ZoomStep(bool zoomIn, bool ctrl);
  void UpdateZoomButtons();
  /// The tag panel returns to its narrow width once the panels no longer fit.
  void KeepWavePanelWidth();
  /// Suggested Start, End and Mix arrived: into the editors of unticked boxes.
  void PointsDetected(const TPointSuggestions& points);
  void CheckReadStart();
  void PeaksReady();
  /// The readers know how long the file decodes (it only estimated its
  /// length, or its header states more than decodes): the markers before
  /// the end count back from that, and none reaches past it.
  void TakeDecodedLength();
  /// The file decodes less than the statedBytes its header states: says so
  /// under the file's properties until the next load.
  void ShowShortFile(int64_t statedBytes);
  void FitZoom();
  /// FitZoom once the layout has settled; one per event-loop pass however many resizes ask.
  void QueueFitZoom();
  void SetNavigationEnabled(bool enabled);
  /// A key for the window itself: Page Up and Down, F1. True when taken.
  bool WindowKey(QKeyEvent* event);
  /// The level row above the BPM row, the tempo button and the two
  /// parameter dialogs' buttons.
  void BuildMeasureControls(QVBoxLayout* panel, QHBoxLayout* levelRow, QGridLayout* markers);
  void DatesClick();
  void VoiceInsertClick();
  /// The preview buttons, the voice-insert menu and the level and volume the preview plays at.
  void BuildPreviewControls(QHBoxLayout* levelRow);
  /// Space: stops a playing preview, else previews from the cursor.
  void TogglePreview();
  void WndProc(TMessage& m);
  [[nodiscard]] bool FromPartner(const TMessage& m) const;

  // Main thread only.
  TTrackIO FIO;
  TClipsmithArgs FArgs;
  QString FFN;                      // the file being edited
  HWND Wnd = 0;                     // the partner window; 0: none
  std::unique_ptr<TPreviewOutput> FPreview;  // the device manager, the preview mixer and output 2
  std::unique_ptr<TClipsmithPreview> FPreviewCtl;  // the window's playback and the preview; freed before FPreview
  int32_t FFileLenMs = 0;           // ms, as read with the tags or measured (counted where the file
                                    // only estimates it, once the waveform is read); 0: unknown
  bool FDisableSpinEditChangeEvent = true;  // the program fills the marker editors
  int CustomFieldCnt = 0;           // custom-field editors in use, 0..5
  QString VIParams;                 // voice-insert parameters, text form
  QString FStartDate, FEndDate;     // "2000-mm-dd" as loaded
  TPlaylistEntry FLoaded;           // the entry as LoadTrack read it
  TCueMarkers FCue;                 // the markers as edited
  bool FLoadedFlag = false;         // the editors were filled: only now do tag edits count
  bool FTagsChanged = false;
  bool FInfoChanged = false;
  bool FCommentEdited = false;      // the user typed in the comment since the load
  bool FTagsEdited = false;         // the user changed the chips since the load
  bool FShownOnce = false;
  double FZoom = 5.0;               // px per second of the waveform
  bool FZoomFitted = true;          // the zoom is the fit: a box of another width is fitted again
  bool FFitQueued = false;          // a QueueFitZoom has not run yet
  std::unique_ptr<TProfileStd> FProfile;
  clipsmith::TTrackReads* FReads;
  std::unique_ptr<TPointDetection> FDetect;  // suggests Start, End and Mix of each file loaded
  QTimer* FReadStartTimer;          // polls for the window to be visible, then starts the read
  THxPosSave* FPosSave;
  TWinMsgEndpoint* FEndpoint;       // where the partner's messages arrive
};

/// The colours a style gives Clipsmith's window; none for a style that
/// leaves them as they are.
struct TClipsmithStyleColors {
  TColor Edge;    // splitter and tag-panel edge
  TColor Back;    // waveform background
  TColor Line;    // waveform
  TColor Cursor;  // play cursor
};
[[nodiscard]] std::optional<TClipsmithStyleColors> ClipsmithStyleColors(const QString& styleName);
