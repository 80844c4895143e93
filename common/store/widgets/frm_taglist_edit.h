#pragma once

#include <QComboBox>

#include "foundation/kv_taglist.h"
#include "foundation/widgets/hx_formutils.h"

class QPushButton;
class THxEdit;

/// A colour choice: the standard and extended colours, the colour given
/// when it is none of them, and "Custom..." for the colour dialog.
class TColorBox : public QComboBox {
  Q_OBJECT
public:
  explicit TColorBox(QWidget* parent = nullptr);
  TColor Selected() const;
  void SetSelected(TColor color);

private:
  void AddColor(TColor color, const QString& name, int at = -1);
  void PickCustom();
  int FLast = 0;  // the entry chosen before "Custom..."
};

/// Name and colour of one tag of the tag list editor. OK refuses a name
/// that is empty once cleaned or that another tag of the list already has
/// (ignoring case). Main thread only.
class TEditTagFrm : public TFormEx {
  Q_OBJECT
public:
  /// tags: the editor's list (not owned); editIdx: the tag edited, -1 to add.
  TEditTagFrm(const TKVTrackTags* tags, int editIdx, QWidget* parent = nullptr);

  /// The cleaned name and the colour chosen; valid after OK.
  QString TagName() const;
  TColor TagColor() const { return cbColor->Selected(); }

  THxEdit* edName;
  TColorBox* cbColor;
  QPushButton* btOK;
  QPushButton* btCancel;

private:
  void TryAccept();

  const TKVTrackTags* FTags;  // not owned
  int FEditIdx;
};
