#pragma once

// TfrmAddTrackList builds a track-list reference for a block intro or
// outro ("<playlist or folder>*<flags>", which the export resolves), and
// the pickers every block rule dialog shares. Main thread only.

#include <QString>
#include <functional>

#include "foundation/widgets/hx_formutils.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QRadioButton;

/// Flags of a track-list reference, written as upper-case hexadecimal.
enum TTrackListFlag : int {
  tlRandom = 0x1,               // clear: in order
  tlRecurse = 0x4,              // take subfolders too
  tlIgnoreRepeatProtection = 0x8,
};

/// path + "*" + the flags in upper-case hexadecimal, at least one digit
/// ("In order", no subfolders, protection kept: "0"; all three: "D").
[[nodiscard]] QString TrackListReference(const QString& path, bool random, bool recurse,
                                         bool ignoreRepeatProtection);

/// "M3U Playlist" files, in the host's filter form.
[[nodiscard]] QString M3uPlaylistFilter();

/// The file and folder pickers of the block rule dialogs; tests replace
/// them. Each starts from the installed defaults (Qt's file dialog for an
/// existing file, SelectFolderDialog).
struct TBlockRulePickers {
  /// An existing file matching filter (the host's form); empty: cancelled.
  std::function<QString(QWidget* parent, const QString& filter, const QString& defaultExt)> OpenFile;
  /// A folder, starting at folder; false: cancelled.
  std::function<bool(QString& folder)> PickFolder;
};
TBlockRulePickers& BlockRulePickers();

/// The first show of a block rule dialog: its texts from section of the
/// current language file (one that cannot be read is reported and the
/// built-in texts stay), then the default form font.
void PrepareRuleDialog(QWidget* form, const QString& section);

/// A narrow button for "..." or "?" beside a field; it never takes Enter.
[[nodiscard]] QPushButton* SmallButton(QWidget* parent, const char* name, const QString& text);

/// A chosen folder goes into edit; the picker starts at the edit's text.
void PickFolderInto(QLineEdit* edit);
/// A chosen "M3U Playlist" file goes into edit.
void PickPlaylistInto(QWidget* parent, QLineEdit* edit);

/// "Add Track List". Translated from "TrackList.Captions" of the current
/// language file, which its caller points at the shared "lang.ini".
class TfrmAddTrackList : public TFormEx {
  Q_OBJECT
public:
  explicit TfrmAddTrackList(QWidget* parent = nullptr);

  /// The reference built on OK; empty unless the dialog closed with OK.
  QString res;

  QLineEdit* Edit1;
  QRadioButton* RadioButton1;  // "Random"
  QRadioButton* RadioButton2;  // "In order"
  QCheckBox* CheckBox1;        // "Recurse subfolders"
  QCheckBox* CheckBox2;        // "Ignore repeat protection rules"
  QPushButton* btPlaylist;
  QPushButton* btFolder;
  QPushButton* btHelp;
  QPushButton* btOK;
  QPushButton* btCancel;

  /// OK: refuses an empty path with a box ("Please select playlist/folder.")
  /// and stays open; otherwise builds res and closes.
  void OkClick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool FShown = false;
};
