#pragma once

// TSelectTrackFrm, the source of a block intro or outro: a file, a
// playlist or a track-list reference, and whether a track list is turned
// into one track at export. Main thread only.

#include <QString>

#include "foundation/widgets/hx_formutils.h"

class QCheckBox;
class QLineEdit;

/// "Select Track". The caller sets FRes and chProcessTrackList, runs the
/// dialog and on OK reads both back; Cancel leaves FRes as it was.
class TSelectTrackFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TSelectTrackFrm(QWidget* parent = nullptr);

  QString FRes;  // the source; shown when the dialog is shown, set on OK

  QLineEdit* Edit1;
  QCheckBox* chProcessTrackList;
  QPushButton* btPlaylist;
  QPushButton* btTrack;
  QPushButton* btTrackList;
  QPushButton* btClear;
  QPushButton* btOK;
  QPushButton* btCancel;

  /// "Track List": the track-list dialog, translated from the shared
  /// "lang.ini" while it is up; its reference replaces the text on OK.
  void TrackListClick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool FShown = false;
};

/// Runs the dialog on source and processTrackList; true (both changed to
/// what the user chose) on OK.
bool EditBlockSource(QWidget* parent, QString& source, bool& processTrackList);
