/*
 * Holds three Tools dialogs and their helpers. TSettingsFrm loads TBaseIni values into its
 * controls on the first show and writes them back on OK; the table colour waits in FColor until
 * then, but a chosen font goes to the ini at once. The font and colour pickers are called through
 * replaceable std::function hooks, so SelectFont and SelectColor work without real dialogs.
 * TCustomFieldsFrm loads the field names into a list, edits them in place and on OK writes them
 * through QSaveFile in CustomFieldsFileText's format; it closes only if the save succeeds.
 * ShowTagsListDialog runs the tag list editor modally and shows any exception from it.
 */
#include "frm_settings.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/com_baseini.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "platform/widgets/qt_colors.h"
#include "store/widgets/frm_taglist.h"

namespace {

// Sets the object name and returns the same widget, so creating and naming fit in one expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Swallows a failing translation, so showEvent still goes on to apply the font and load the
// controls.
void TryTranslate(QWidget* form, const char* section) {
  try {
    TranslateForm(form, QString::fromLatin1(section), false);
  } catch (const Exception&) {
    // An unreadable language file leaves the built-in captions.
  }
}

}  // namespace

// Prefers the pixel size. A font set in points has no pixel size, so pixels come from points × DPI
// / 72: 9 pt at 96 DPI gives 12 px and Height -12. max keeps the height at least -1. The style
// bits are rebuilt from the font alone; every other field comes from base.
TFontData FontDataFromFont(const QFont& font, const TFontData& base) {
  TFontData d = base;
  d.Name = font.family();
  int px = font.pixelSize();
  if (px <= 0) px = int(std::lround(font.pointSizeF() * GetCurrentDPI() / 72.0));
  d.Height = -std::max(px, 1);
  TFontStyles s = 0;
  if (font.bold()) s |= FontStyleBit(fsBold);
  if (font.italic()) s |= FontStyleBit(fsItalic);
  if (font.underline()) s |= FontStyleBit(fsUnderline);
  if (font.strikeOut()) s |= FontStyleBit(fsStrikeOut);
  d.Style = s;
  return d;
}

// ---- Settings ----

TSettingsFrm::TSettingsFrm(TBaseIni& ini, QWidget* parent)
    : TFormEx(QStringLiteral("SettingsFrm"), parent), FIni(ini), FColor(ini.ListColor) {
  setWindowTitle(QStringLiteral("Settings"));
  cbOverwrite = Named(new QCheckBox(QStringLiteral("Overwrite files on copy"), this), "cbOverwrite");
  edSpacing = Named(new QSpinBox(this), "edSpacing");
  // Spacing is limited to 0..50.
  edSpacing->setRange(0, 50);
  cbAudio = Named(new QCheckBox(QStringLiteral("Add audio files"), this), "cbAudio");
  cbVideo = Named(new QCheckBox(QStringLiteral("Add video files"), this), "cbVideo");
  cbMarkEmpty = Named(new QCheckBox(QStringLiteral("Mark tracks with an empty tag"), this), "cbMarkEmpty");
  lbColor = Named(new QLabel(QStringLiteral("Table color"), this), "lbColor");
  pnColor = Named(new QFrame(this), "pnColor");
  pnColor->setFrameShape(QFrame::Box);
  pnColor->setAutoFillBackground(true);
  pnColor->setCursor(Qt::PointingHandCursor);
  pnColor->setFixedSize(ScaleDPI(48), ScaleDPI(20));
  // A QFrame has no click signal, so the filter on pnColor turns a left click into SelectColor.
  pnColor->installEventFilter(this);
  btResetColor = Named(new QPushButton(QStringLiteral("Reset"), this), "btResetColor");
  cbFilename = Named(new THxComboBox(this), "cbFilename");
  // Item 0 or 1 is stored as FilenameColumn; LoadControls clamps it back into range.
  cbFilename->addItems({QStringLiteral("Full path"), QStringLiteral("File name + path")});
  auto* lbFilename = Named(new QLabel(QStringLiteral("Filename column"), this), "lbFilename");
  lbFilename->setBuddy(cbFilename);
  cbTitleSortArtist =
      Named(new QCheckBox(QStringLiteral("Title column sort: sort by Artist first"), this), "cbTitleSortArtist");
  btFont = Named(new QPushButton(QStringLiteral("Select table font..."), this), "btFont");
  auto* lbSpacing = Named(new QLabel(QStringLiteral("Item spacing"), this), "lbSpacing");
  lbSpacing->setBuddy(edSpacing);

  auto* root = new QVBoxLayout(this);
  root->addWidget(cbOverwrite);
  auto* spacingRow = new QHBoxLayout;
  spacingRow->addWidget(lbSpacing);
  spacingRow->addWidget(edSpacing);
  spacingRow->addStretch();
  root->addLayout(spacingRow);
  root->addWidget(cbAudio);
  root->addWidget(cbVideo);
  root->addWidget(cbMarkEmpty);
  auto* colorRow = new QHBoxLayout;
  colorRow->setSpacing(0);
  colorRow->addWidget(lbColor);
  colorRow->addSpacing(6);
  colorRow->addWidget(pnColor);
  colorRow->addSpacing(ScaleDPI(4));
  colorRow->addWidget(btResetColor);
  colorRow->addStretch();
  root->addLayout(colorRow);
  auto* fnRow = new QHBoxLayout;
  fnRow->addWidget(lbFilename);
  fnRow->addWidget(cbFilename, 1);
  root->addLayout(fnRow);
  root->addWidget(cbTitleSortArtist);
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(btFont);
  fontRow->addStretch();
  root->addLayout(fontRow);
  root->addStretch();
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  root->addWidget(buttons);

  // OK stores the controls before accepting. Cancel stores nothing, but a font chosen earlier is
  // already in the ini.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    StoreControls();
    accept();
  });
  connect(btFont, &QPushButton::clicked, this, &TSettingsFrm::SelectFont);
  connect(btResetColor, &QPushButton::clicked, this, &TSettingsFrm::ResetColor);
  // The default font hook changes font only when the dialog was accepted.
  OnSelectFont = [this](QFont& font) {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, font, this);
    if (ok) font = chosen;
    return ok;
  };
  // A cancelled colour dialog returns an invalid colour, so color stays unchanged and false is
  // returned.
  OnSelectColor = [this](TColor& color) {
    const QColor c = QColorDialog::getColor(ToQColor(color), this, QStringLiteral("Table color"));
    if (!c.isValid()) return false;
    color = FromQColor(c);
    return true;
  };
}

// Runs on the first show only. After the form's own section, four captions are read straight from
// the language file. Each read uses the current text as its fallback, so a missing key keeps the
// built-in caption. The button width is measured after translation and the font are applied.
void TSettingsFrm::showEvent(QShowEvent* event) {
  if (!FShown) {
    FShown = true;
    TryTranslate(this, "Options.Captions");
    try {
      const TMemIniFile lang(GetLangFilePath(QString()));
      const auto read = [&](const char* section, const char* key, const QString& fallback) {
        return DequoteCaption(lang.ReadString(QString::fromLatin1(section), QString::fromLatin1(key), fallback));
      };
      cbAudio->setText(read("Main.Menus", "cbAudio", cbAudio->text()));
      cbVideo->setText(read("Main.Menus", "cbVideo", cbVideo->text()));
      cbFilename->setItemText(0, read("Options.Captions", "fn0", cbFilename->itemText(0)));
      cbFilename->setItemText(1, read("Options.Captions", "fn1", cbFilename->itemText(1)));
    } catch (const Exception&) {
      // As above: the built-in captions stay.
    }
    ApplyDefaultFormFont(this);
    btFont->setMinimumWidth(btFont->fontMetrics().horizontalAdvance(btFont->text()) + ScaleDPI(16));
    LoadControls();
  }
  TFormEx::showEvent(event);
}

// A left-button release on the colour panel opens the picker and is consumed; every other event
// goes to the base filter.
bool TSettingsFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnColor && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    SelectColor();
    return true;
  }
  return TFormEx::eventFilter(watched, event);
}

void TSettingsFrm::LoadControls() {
  cbOverwrite->setChecked(FIni.OverwriteCopy);
  edSpacing->setValue(FIni.ItemSpacing);
  cbAudio->setChecked(FIni.IncludeAudio);
  cbVideo->setChecked(FIni.IncludeVideo);
  cbMarkEmpty->setChecked(FIni.MarkEmptyTags);
  FColor = FIni.ListColor;
  ShowColor();
  // An out-of-range stored index is clamped, so 5 becomes 1 and -1 becomes 0.
  cbFilename->setCurrentIndex(std::clamp(FIni.FilenameColumn, 0, cbFilename->count() - 1));
  cbTitleSortArtist->setChecked(FIni.TitleSortArtist);
}

void TSettingsFrm::StoreControls() {
  FIni.OverwriteCopy = cbOverwrite->isChecked();
  FIni.ItemSpacing = edSpacing->value();
  FIni.IncludeAudio = cbAudio->isChecked();
  FIni.IncludeVideo = cbVideo->isChecked();
  FIni.MarkEmptyTags = cbMarkEmpty->isChecked();
  // FColor reaches the ini only here, so colour changes made while the dialog is open are dropped
  // on Cancel.
  FIni.ListColor = FColor;
  FIni.FilenameColumn = cbFilename->currentIndex();
  FIni.TitleSortArtist = cbTitleSortArtist->isChecked();
}

// The panel shows the colour through its Window palette role, which its automatic background fill
// paints.
void TSettingsFrm::ShowColor() {
  QPalette p = pnColor->palette();
  p.setColor(QPalette::Window, ToQColor(FColor));
  pnColor->setPalette(p);
}

// Starts from the stored font and stores the result as soon as the hook accepts. Fields QFont does
// not carry are merged in from the old data. A missing hook does nothing.
void TSettingsFrm::SelectFont() {
  QFont font = FontFromData(FIni.ListViewFont);
  if (OnSelectFont && OnSelectFont(font)) FIni.ListViewFont = FontDataFromFont(font, FIni.ListViewFont);
}

void TSettingsFrm::SelectColor() {
  TColor c = FColor;
  if (OnSelectColor && OnSelectColor(c)) {
    FColor = c;
    ShowColor();
  }
}

// Goes back to the system window colour; like a picked colour, it is stored only on OK.
void TSettingsFrm::ResetColor() {
  FColor = clWindow;
  ShowColor();
}

// ---- Custom fields ----

TCustomFieldsFrm::TCustomFieldsFrm(QWidget* parent) : TFormEx(QStringLiteral("CustomFieldsFrm"), parent) {
  setWindowTitle(QStringLiteral("Custom fields"));
  lbFields = Named(new QListWidget(this), "lbFields");
  btAdd = Named(new QPushButton(QStringLiteral("Add"), this), "btAdd");
  btEdit = Named(new QPushButton(QStringLiteral("Edit"), this), "btEdit");
  btDelete = Named(new QPushButton(QStringLiteral("Delete"), this), "btDelete");
  auto* side = new QVBoxLayout;
  side->addWidget(btAdd);
  side->addWidget(btEdit);
  side->addWidget(btDelete);
  side->addStretch();
  auto* row = new QHBoxLayout;
  row->addWidget(lbFields, 1);
  row->addLayout(side);
  auto* root = new QVBoxLayout(this);
  root->addLayout(row, 1);
  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  root->addWidget(buttons);
  // OK closes only when the save succeeds, so a failed write leaves the dialog and its edits open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (SaveFields()) accept();
  });
  connect(btAdd, &QPushButton::clicked, this, &TCustomFieldsFrm::AddField);
  connect(btEdit, &QPushButton::clicked, this, &TCustomFieldsFrm::EditField);
  connect(btDelete, &QPushButton::clicked, this, &TCustomFieldsFrm::DeleteField);
  connect(lbFields, &QListWidget::itemDoubleClicked, this, &TCustomFieldsFrm::EditField);
  // The default name hook changes name only when the input dialog was accepted.
  OnInputName = [this](QString& name) {
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Enter name"), QStringLiteral(" "),
                                               QLineEdit::Normal, name, &ok);
    if (ok) name = text;
    return ok;
  };
  resize(ScaleDPI(340), ScaleDPI(240));
}

// Loads the saved names on the first show and selects the first, so Edit and Delete have a target.
void TCustomFieldsFrm::showEvent(QShowEvent* event) {
  if (!FShown) {
    FShown = true;
    TryTranslate(this, "CustomFields.Captions");
    ApplyDefaultFormFont(this);
    lbFields->clear();
    lbFields->addItems(LoadCustomFieldNames());
    if (lbFields->count() > 0) lbFields->setCurrentRow(0);
  }
  TFormEx::showEvent(event);
}

// The names in list order, exactly as shown.
QStringList TCustomFieldsFrm::Names() const {
  QStringList names;
  for (int i = 0; i < lbFields->count(); ++i) names << lbFields->item(i)->text();
  return names;
}

// The limit is checked before asking, so at kMaxCustomFields (5) no input dialog opens. A name
// that is blank after trimming is refused. Otherwise the name is added exactly as typed and
// selected.
void TCustomFieldsFrm::AddField() {
  if (lbFields->count() >= kMaxCustomFields) {
    MyMessageBox(QStringLiteral("Maximum number of custom fields exceeded."), QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  QString name;
  if (!OnInputName || !OnInputName(name) || name.trimmed().isEmpty()) return;
  lbFields->addItem(name);
  lbFields->setCurrentRow(lbFields->count() - 1);
}

// Without a current item nothing happens. A blank answer keeps the old name.
void TCustomFieldsFrm::EditField() {
  QListWidgetItem* item = lbFields->currentItem();
  if (!item) return;
  QString name = item->text();
  if (!OnInputName || !OnInputName(name) || name.trimmed().isEmpty()) return;
  item->setText(name);
}

void TCustomFieldsFrm::DeleteField() {
  const int row = lbFields->currentRow();
  if (row < 0) return;
  if (MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete field"), MB_YESNO | MB_ICONQUESTION) !=
      IDYES)
    return;
  // takeItem removes the row and hands the item to the caller, so it is deleted here.
  delete lbFields->takeItem(row);
}

// Joins the names with CRLF and then trims the whole text, so only the outer ends lose their
// spaces. For example, {" A", "B "} gives "A\r\nB", and an empty list gives just the mark.
QByteArray CustomFieldsFileText(const QStringList& names) {
  // The mark makes the reader take UTF-8; without it a list file is read in
  // the ANSI code page.
  return "\xEF\xBB\xBF" + names.join(QStringLiteral("\r\n")).trimmed().toUtf8();
}

bool TCustomFieldsFrm::SaveFields() {
  const QString path = GetCustomFieldsFile();
  QSaveFile file(path);
  // QSaveFile replaces the file only on commit, so a failure in open, write or commit leaves the
  // old file and reports the path and the error.
  if (!file.open(QIODevice::WriteOnly) || file.write(CustomFieldsFileText(Names())) < 0 || !file.commit()) {
    MyMessageBox(QStringLiteral("Error saving file (%1): %2.").arg(path, file.errorString()), QStringLiteral("Error"),
                 MB_ICONERROR);
    return false;
  }
  return true;
}

// ---- Tags list ----

bool ShowTagsListDialog(QWidget* parent) {
  // Always returns true, even when exec threw. An exception from the editor is shown in a message
  // box instead of being passed on.
  TTagListEditFrm form(parent);
  form.TagsFN = GetTagsListFile();
  form.SetCheckboxes(false);
  try {
    (void)form.exec();
  } catch (const Exception& e) {
    MyMessageBox(e.Message(), QStringLiteral("Error"), MB_ICONERROR);
  }
  return true;
}
