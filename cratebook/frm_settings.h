#pragma once

// Cratebook's own settings dialog, the custom field names and the user's
// tag list, all from the Tools menu.

#include <QStringList>
#include <functional>

#include "foundation/widgets/hx_formutils.h"
#include "platform/sys_colors.h"

class QCheckBox;
class QFont;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class TBaseIni;
class TFontData;
class THxComboBox;

/// A font as the settings store it (negative pixel height); fields the
/// font does not carry are kept from base.
[[nodiscard]] TFontData FontDataFromFont(const QFont& font, const TFontData& base);

/// Edits the TBaseIni properties of the list, the adding and the copying.
/// OK stores them; the list font is stored as soon as it is chosen, even
/// when the dialog is then cancelled. Main thread only.
class TSettingsFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TSettingsFrm(TBaseIni& ini, QWidget* parent = nullptr);

  /// Asks for the list font ("Select table font..."); tests replace it.
  std::function<bool(QFont& font)> OnSelectFont;
  /// Asks for the table colour (a click on the panel); tests replace it.
  std::function<bool(TColor& color)> OnSelectColor;

  void SelectFont();
  void SelectColor();
  void ResetColor();
  /// The colour the panel shows now.
  [[nodiscard]] TColor PanelColor() const { return FColor; }

  QCheckBox* cbOverwrite;
  QSpinBox* edSpacing;
  QCheckBox* cbAudio;
  QCheckBox* cbVideo;
  QCheckBox* cbMarkEmpty;
  QLabel* lbColor;
  QFrame* pnColor;
  QPushButton* btResetColor;
  THxComboBox* cbFilename;
  QCheckBox* cbTitleSortArtist;
  QPushButton* btFont;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void LoadControls();
  void StoreControls();
  void ShowColor();

  TBaseIni& FIni;
  TColor FColor;
  bool FShown = false;
};

/// The most custom fields there are.
inline constexpr int kMaxCustomFields = 5;

/// Edits the names of the custom fields; OK saves customfields.lst. Main
/// thread only.
class TCustomFieldsFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TCustomFieldsFrm(QWidget* parent = nullptr);

  /// Asks for a name (caption "Enter name"); tests replace it.
  std::function<bool(QString& name)> OnInputName;

  void AddField();
  void EditField();
  void DeleteField();
  /// Saves the names (the "OK" button's work); false when the file could
  /// not be written (the user was told).
  bool SaveFields();
  [[nodiscard]] QStringList Names() const;

  QListWidget* lbFields;
  QPushButton* btAdd;
  QPushButton* btEdit;
  QPushButton* btDelete;
  QPushButton* btOK;
  QPushButton* btCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool FShown = false;
};

/// The custom field names as customfields.lst stores them: UTF-8 with its
/// byte-order mark, one per line, the whole text trimmed.
[[nodiscard]] QByteArray CustomFieldsFileText(const QStringList& names);

/// The user's tag list editor, without check boxes, on tagslist.lst; true
/// when it was shown (the caller then reloads the tag colours).
bool ShowTagsListDialog(QWidget* parent);
