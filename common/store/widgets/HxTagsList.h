#pragma once

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "foundation/hx_errors.h"
#include "foundation/kv_taglist.h"

class QToolButton;

/// A one-line control that shows a track's tags as coloured chips, with an
/// add button ("+") that opens the tag list editor and a remove button ("–")
/// that opens the delete dialog. The owner sets TagsFN, then TagsString,
/// and reads TagsString and Exclude back; OnTagsChanged tells it the buttons
/// changed them. Main thread only.
class TTagsList : public QWidget {
  Q_OBJECT
public:
  using TNotifyEvent = std::function<void(QObject* sender)>;

  explicit TTagsList(QWidget* parent = nullptr);

  /// Loads the tag list; throws ETagsListError "Tags list source is not set"
  /// for an empty name.
  void SetTagsFN(const QString& fileName);
  const QString& TagsFN() const { return FTagsFN; }
  /// The tags (TAB-separated): shown in the tag list's order, those not in
  /// it dropped. The list is reloaded first when its file changed.
  void SetTagsString(const QString& tags);
  QString TagsString() const;
  /// What a track whose tags string was stored holds after the user edited
  /// the chips: its tags as stored (spelling and order), less those the user
  /// removed, then those the user added. Tags the tag list does not know are
  /// never shown, so they stay. stored itself when that is the same list.
  [[nodiscard]] QString EditedTagsString(const QString& stored) const;
  bool Exclude = false;  // the editor's Include / Exclude choice

  void SetHideDelButton(bool value);
  bool HideDelButton() const { return FHideDelButton; }
  bool ShowIncludeExclude = false;  // passed to the tag list editor
  bool ReplaceOnSelect = false;     // the editor's choice replaces the tags
  void SetAddButtonCaption(const QString& caption);
  void SetDelButtonCaption(const QString& caption);
  void SetFrameColor(TColor color);
  TColor FrameColor() const { return FFrameColor; }
  /// The control's ground (the chips of unknown tags take it too).
  void SetColor(TColor color);
  TColor Color() const { return FColor; }

  TNotifyEvent OnAddButtonClick;  // after the editor closed, whatever its result
  TNotifyEvent OnDelButtonClick;  // when set, replaces the delete dialog
  TNotifyEvent OnTagsChanged;     // the buttons changed the tags
  TNotifyEvent OnClick;

  void ShowButtons(bool AShow);
  /// The add and remove buttons' work (what their clicks run).
  void AddButtonClick();
  void DelButtonClick();

  /// The shown tags, in tag-list order.
  const QStringList& Tags() const { return FTags; }
  /// Where the chips go (computed for the current size and font).
  struct TChipPlace {
    QString Text;
    QRect Rect;
    TColor Color;
  };
  std::vector<TChipPlace> ChipLayout(bool* ellipsis = nullptr) const;

  QToolButton* btAdd;
  QToolButton* btDel;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void LoadTagList();
  void LayoutButtons();
  QRect ChipArea() const;

  QString FTagsFN;
  QStringList FTags;            // shown tags, in tag-list order
  QStringList FTagList;         // tag names in file order
  TTagColors FTagColors;
  QDateTime FTagsFileChanged;   // last-write time of the file when it was loaded
  bool FHideDelButton = false;
  TColor FFrameColor = kNoTagColor;
  TColor FColor;
};

HX_DECLARE_ERROR(ETagsListError, Exception);
