#pragma once

// The dialog that schedules the host's automatic update of the open
// library: folders, days, time and the processing of new tracks.

#include "foundation/widgets/hx_formutils.h"
#include "platform/winmsg/winmsg.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimeEdit;
class TBaseIni;
class THxMemo;
class THxNumberBox;
class TTagsList;

/// How long the host may take to store the event; a host that does not
/// answer in time has failed.
inline constexpr uint32_t kScheduleSendTimeoutMs = 30000;

/// Loads its controls from ini when shown and stores them back when it
/// closes, whatever the outcome. Main thread only.
class TScheduleUpdateFrm : public TFormEx {
  Q_OBJECT
public:
  /// host: the host window (0: none); self: the window named as sender.
  TScheduleUpdateFrm(TBaseIni& ini, const QString& libraryName, HWND host, HWND self, QWidget* parent = nullptr);

  /// Builds and sends the event, then says how it went (the "Schedule" button).
  void Schedule();

  THxMemo* mmFolders;
  QPushButton* btAddFolder;
  QPushButton* btDelFolder;
  QCheckBox* cbDay[7];  // Sunday first
  QTimeEdit* dtTime;
  QCheckBox* cbNormalize;
  THxNumberBox* edTargetLufs;
  QCheckBox* cbNormalizeSkip;
  QCheckBox* cbSilence;
  QCheckBox* cbSilenceSkip;
  QCheckBox* cbMix;
  THxNumberBox* edMixThreshold;
  QCheckBox* cbMixSkip;
  QCheckBox* cbBPM;
  QCheckBox* cbBPMSkip;
  QCheckBox* cbMixStart;
  THxNumberBox* edMixStartThreshold;
  QCheckBox* cbMixStartSkip;
  QCheckBox* cbAddTags;
  TTagsList* tlTags;
  QCheckBox* cbAddTagsOnlyNew;
  QPushButton* btSchedule;
  QPushButton* btClose;

protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  void LoadControls();
  void StoreControls();
  void UpdateEnabled();
  void AddFolder();
  void DeleteFolderLine();

  TBaseIni& FIni;
  QString FLibraryName;
  HWND FHost;
  HWND FSelf;
  bool FShown = false;
};
