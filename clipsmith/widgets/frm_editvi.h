#pragma once

#include <QString>

#include "foundation/widgets/hx_formutils.h"
#include "platform/winmsg/winmsg.h"

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QPushButton;
class TWinMsgEndpoint;

/// The modal dialog for a track's voice-insert parameters, edited in their
/// "|" text form (ParseVIParams / FormatVIParams). While it exists it has a
/// message window of its own, through which the voice-track recorder it
/// starts asks whether it is ready and hands back its recording. Main
/// thread only.
class TVoiceInsertFrm : public TFormEx {
  Q_OBJECT
public:
  /// The recorder program, in the program folder.
  static inline const QString kRecorderName = QStringLiteral("tamberlin");

  /// paramsText: the parameters as stored; an empty or short text (fewer
  /// than three fields) opens with the defaults.
  explicit TVoiceInsertFrm(const QString& paramsText, QWidget* parent = nullptr);
  ~TVoiceInsertFrm() override;

  /// After OK the text form of the edited parameters, otherwise the input
  /// unchanged.
  [[nodiscard]] const QString& Result() const noexcept { return FResult; }
  /// The dialog's message window: the recorder's only argument.
  [[nodiscard]] HWND Handle() const;

  /// The path menu below the path field; ignored within 100 ms of the
  /// previous popup, so the click that closes it does not reopen it.
  void PathButtonClick();
  void SelectFileClick();
  void SelectFolderClick();
  /// Starts the recorder from the program folder with the dialog's handle;
  /// a recorder that cannot start is reported in a box.
  void RecordClick();

  QLineEdit* edPath;
  QToolButton* btPath;
  QMenu* pmPath;
  QRadioButton* rbStart;
  QRadioButton* rbEnd;
  QSpinBox* uProbability;  // percent
  QSlider* tbLevel;        // tenths of a dB
  QLabel* lbLevel;
  QCheckBox* chExpires;
  QDateTimeEdit* dpExpires;
  QPushButton* btHelp;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void OkClick();
  void WndProc(TMessage& m);
  /// The first entry of the shared temporary playlist goes to the path;
  /// a playlist that cannot be read or has no entry changes nothing.
  void LoadTempPlaylist();

  const QString FInput;       // the text as given
  QString FResult;            // what Result() returns
  TWinMsgEndpoint* FEndpoint; // the recorder's partner, for the dialog's life
  bool FShown = false;
};

/// Runs the dialog on text; true with text set to the result on OK.
bool EditVoiceInsert(QString& text, QWidget* parent);
