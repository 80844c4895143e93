#pragma once

// The track properties editor TTagEditFrm: the tags and the host's per-track
// information of the tracks selected in the library list, the cover picture
// of one track, and stepping to the previous or next row. With one row
// selected it shows and writes that track's values; with several it writes
// only the fields the user filled in. Modal, main thread.
//
// Order: construct (rows, profile), show (controls filled, the deferred load
// posted), the deferred load (after show and after every Prev / Next), then
// OK (apply and close) or Cancel.

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QVector>
#include <functional>
#include <memory>

#include "foundation/BaseType.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/kv_filetypecombo.h"
#include "platform/sys_colors.h"
#include "tagedit_apply.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TLibraryFrm;
class TProfile;
class TTagsList;

/// The rows of the list whose selection the editor edits.
class ITagEditRows {
public:
  virtual ~ITagEditRows() = default;
  /// The selected rows in list order.
  [[nodiscard]] virtual QVector<int> SelectedRows() const = 0;
  [[nodiscard]] virtual int RowCount() const = 0;
  [[nodiscard]] virtual QString RowFileName(int row) const = 0;
  /// The row forgets its loaded values, so that the list shows the new ones.
  virtual void DropRowEntry(int row) = 0;
  /// Selects only that row, focuses it and repaints the list.
  virtual void SelectOnlyRow(int row) = 0;
};

/// The picture dialogs, replaceable so that tests answer them.
struct TTagEditDialogs {
  /// The picture to open, empty when cancelled; gets the filter text.
  std::function<QString(QWidget* parent, const QString& filter)> OpenPicture;
  /// The file to save the picture to (the chooser of SaveArtworkAs).
  std::function<QString(QWidget* parent, const QString& defaultExt, const QString& filter)> SavePicture;
};
/// Installs dialogs (empty members: the standard file dialogs) and returns the old ones.
TTagEditDialogs SetTagEditDialogs(TTagEditDialogs dialogs);

class TTagEditFrm : public TFormEx {
  Q_OBJECT
public:
  /// rows: the list and its selection, not owned. profile: its file types
  /// and list colours, may be null. clearText: the "(clear)" item's text.
  TTagEditFrm(ITagEditRows& rows, const TProfile* profile, const QString& clearText, QWidget* parent = nullptr);
  ~TTagEditFrm() override;

  /// The chip list's ground, the library window's filter chip list colour.
  void SetTagsColor(TColor color);

  /// Collects the controls into the editor fields (the unchanged markers included).
  [[nodiscard]] TTagEditFields CollectFields() const;
  /// Applies the editor to every selected row (OK, Prev and Next). False
  /// when a track could not be saved; the failures were shown.
  bool Apply();
  /// Prev (-1) or Next (1): applies, moves the selection, loads again.
  void Step(int delta);
  /// The load that follows show and every step; normally posted.
  void DeferredLoad();

  [[nodiscard]] bool MultipleMode() const { return FMultiple; }
  [[nodiscard]] const QString& FileName() const { return FFilename; }
  [[nodiscard]] const QImage& ArtworkImage() const { return FArtworkBmp; }
  [[nodiscard]] bool ArtworkModified() const { return FArtworkModified; }
  /// The picture bytes the editor holds; empty for none.
  [[nodiscard]] QByteArray ArtworkBytes() const;

  /// Artwork buttons' work.
  void ChangeArtwork();
  void RemoveArtwork();
  void SaveArtworkToFile();

  // Controls, named as the translation and the tests find them.
  QLabel* lbFileName;
  QLineEdit* edTitle;
  QLineEdit* edArtist;
  QLineEdit* edAlbum;
  QLineEdit* edYear;
  QComboBox* cbGenre;
  QLineEdit* edComment;
  QLineEdit* edTrackNo;
  QLineEdit* edPublisher;
  QLineEdit* edAlbumArtist;
  QLineEdit* edComposer;
  QLineEdit* edCopyright;
  QComboBox* cbRating;
  QComboBox* cbGender;
  QComboBox* cbLanguage;
  TFileTypeCombo* cbFileType;
  QCheckBox* chNoChange;
  QLineEdit* edPlaycount;
  TTagsList* TagsList;
  QCheckBox* chDisableSong;
  QComboBox* cbStartMonth;
  QComboBox* cbStartDay;
  QComboBox* cbEndMonth;
  QComboBox* cbEndDay;
  QLineEdit* edCF[5];
  QLabel* lbCF[5];
  QWidget* pnCustomFields;
  QCheckBox* chClearPlaycount;
  QCheckBox* chRemoveInfo;
  QWidget* pbArtwork;
  QPushButton* btChangeArt;
  QPushButton* btRemoveArt;
  QPushButton* btSaveArt;
  QPushButton* btGenreList;
  QPushButton* btLanguageList;
  QPushButton* btPrelisten;
  QPushButton* btPrev;
  QPushButton* btNext;
  QPushButton* btOK;
  QPushButton* btCancel;
  QLabel* lbAllSelected;  // hidden: "Parameters for all selected tracks"

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildControls();
  void FillControls(bool single);
  void FillMonthCombos();
  void RefillDays(QComboBox* month, QComboBox* day);
  void ShowArtwork();
  void UpdateFileNameLabel();
  void OkClick();
  void ReportFailures(const QStringList& failures);

  ITagEditRows& FRows;
  const TProfile* FProfile;
  QString FClearText;

  TPlaylistEntry FEntry;                   // the editor entry
  QString FFilename;                       // the single track's file; empty in multiple mode
  std::optional<TFileStamp> FFileStamp;    // the single track's file when it was read
  std::unique_ptr<QBuffer> FArtworkStream; // the cover picture's bytes, or none
  QImage FArtworkBmp;                      // its picture scaled to the box
  bool FArtworkModified = false;
  int CustomFieldCnt = 0;                  // custom field edits in use
  bool FMultiple = true;
  bool FTagsEdited = false;                // the user changed the chips since the single track was shown
  QString FShownTags;                      // the chips' tags string as the single track was shown
  QString FShownComment;                   // the comment edit's text as the single track was shown
  bool FShownOnce = false;
};

/// "Track Properties..." of the library window: nothing without a
/// selection; the profile is reloaded keeping the prelisten volume, the
/// editor shown modally, then the tag colours reloaded and the list repainted.
void ShowTrackProperties(TLibraryFrm& library);
