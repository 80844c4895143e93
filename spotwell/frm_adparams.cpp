/*
 * Edits one TAdTrackPar in a modal dialog. The constructor builds the widgets, fills them from the
 * ad and wires the signals; only accept writes the fields back, so a cancelled dialog leaves the
 * ad untouched. File picking, recycling, group-name input and prelistening go through function
 * members given defaults in the constructor. The group and colour boxes each end with an entry
 * that opens a prompt instead of choosing, and FPrevGroup and FPrevColor keep the last real choice
 * so it can be restored on cancel. The dialog also serves its track lines to the prelisten window,
 * which the destructor closes.
 */
#include "frm_adparams.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "ad_settings.h"
#include "ads_list.h"
#include "audio/widgets/frm_prelisten.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_utils.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "frm_bulkedit.h"
#include "platform/show_in_folder.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/qt_filedialog.h"

namespace frm_adparams {

constexpr int kExistsRole = Qt::UserRole + 1;  // bool: the file existed when its line was added

// Paints the line of a missing file in red. Whether the file exists is
// looked up once, when the line is added, not on every paint.
class TTrackLineDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  // Both Text and HighlightedText are set, so a missing file stays red while its line is selected;
  // a line without the role reads as false and is painted red too.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(kExistsRole).toBool()) {
      const QColor red = ToQColor(TColor(0x0000FF));
      option->palette.setColor(QPalette::Text, red);
      option->palette.setColor(QPalette::HighlightedText, red);
    }
  }
};

// A colour paired with the Latin-1 name the colour box shows for it.
struct TNamedColor {
  TColor Color;
  const char* Name;
};

// The standard colours, then the extended ones and "None"; clWindow is the
// default and the entry "Reset" chooses.
constexpr TNamedColor kColors[] = {
    {clWindow, "Default"},    {clNone, "None"},         {0x000000, "Black"},      {0x000080, "Maroon"},
    {0x008000, "Green"},      {0x008080, "Olive"},      {0x800000, "Navy"},       {0x800080, "Purple"},
    {0x808000, "Teal"},       {0x808080, "Gray"},       {0xC0C0C0, "Silver"},     {0x0000FF, "Red"},
    {0x00FF00, "Lime"},       {0x00FFFF, "Yellow"},     {0xFF0000, "Blue"},       {0xFF00FF, "Fuchsia"},
    {0xFFFF00, "Aqua"},       {0xFFFFFF, "White"},      {0xC0DCC0, "Money Green"}, {0xF0CAA6, "Sky Blue"},
    {0xF0FBFF, "Cream"},      {0xA4A0A0, "Medium Gray"},
};

// The desktop's system colours, by the names the colour box shows them;
// "Window" is the "Default" entry above.
constexpr TNamedColor kSystemColors[] = {
    {clScrollBar, "ScrollBar"},
    {clBackground, "Background"},
    {clActiveCaption, "ActiveCaption"},
    {clInactiveCaption, "InactiveCaption"},
    {clMenu, "Menu"},
    {clWindowFrame, "WindowFrame"},
    {clMenuText, "MenuText"},
    {clWindowText, "WindowText"},
    {clCaptionText, "CaptionText"},
    {clActiveBorder, "ActiveBorder"},
    {clInactiveBorder, "InactiveBorder"},
    {clAppWorkSpace, "AppWorkSpace"},
    {clHighlight, "Highlight"},
    {clHighlightText, "HighlightText"},
    {clBtnFace, "BtnFace"},
    {clBtnShadow, "BtnShadow"},
    {clGrayText, "GrayText"},
    {clBtnText, "BtnText"},
    {clInactiveCaptionText, "InactiveCaptionText"},
    {clBtnHighlight, "BtnHighlight"},
    {cl3DDkShadow, "3DDkShadow"},
    {cl3DLight, "3DLight"},
    {clInfoText, "InfoText"},
    {clInfoBk, "InfoBk"},
    {clHotLight, "HotLight"},
    {clGradientActiveCaption, "GradientActiveCaption"},
    {clGradientInactiveCaption, "GradientInactiveCaption"},
    {clMenuHighlight, "MenuHighlight"},
    {clMenuBar, "MenuBar"},
};

// A system colour shows as the style's colour of it, as in the list.
QIcon Swatch(TColor color, const QPalette& palette) {
  // Draws a 16 by 16 icon with a grey one-pixel frame at 0..15; clNone is transparent with a
  // diagonal line through it.
  QPixmap pm(16, 16);
  pm.fill(color == clNone ? QColor(Qt::transparent) : StyleShownColor(color, palette));
  QPainter p(&pm);
  p.setPen(Qt::gray);
  p.drawRect(0, 0, 15, 15);
  if (color == clNone) p.drawLine(0, 15, 15, 0);
  return QIcon(pm);
}

// Day numbers are whole TDateTime days; DayNumber converts the date's start of day and truncates
// the result to an integer.
QDate DayOf(int64_t day) { return DateTimeToQt(TDateTime(day)).date(); }
int64_t DayNumber(const QDate& date) { return int64_t(DateTimeFromQt(date.startOfDay())); }

QPushButton* Button(const char* name, const QString& text) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace frm_adparams

using namespace frm_adparams;

// Maps a stored priority to its combo entry: the extended range has 99 entries indexed by
// priority, the normal one 9 entries indexed by priority / 10. For example, 45 gives entry 4, and
// 120 gives 12, clamped to 8.
int PriorityEntryOf(int priority, bool extended) {
  const int entries = extended ? 99 : 9;
  return std::clamp(extended ? priority : priority / 10, 0, entries - 1);
}

// A refers to the caller's ad and is written only by accept; FExtended picks the 99- or 9-entry
// priority list for the whole dialog.
TAdParamsFrm::TAdParamsFrm(TAdTrackPar& ad, const QStringList& groups, const TSpotwellIni& settings,
                           TDateTime today, QWidget* parent)
    : TFormEx(QStringLiteral("AdParamsFrm"), parent), A(ad), FExtended(settings.FExtendedPriorityRange) {
  setWindowTitle(QStringLiteral("Ad Properties"));
  // These hidden labels only carry texts through translation: the priority list's first and last
  // words and the group prompt, all read after TranslateForm.
  const QLabel* str0 = NewHiddenLabel(this, "str0", QStringLiteral("first"));
  const QLabel* str1 = NewHiddenLabel(this, "str1", QStringLiteral("last"));
  str4 = NewHiddenLabel(this, "str4", QStringLiteral("Enter group name"));

  // Default actions, held as function members; the dialog calls these rather than the file dialogs
  // and file operations directly.
  OpenFiles = [](QWidget* parent, const QString& filter) {
    return TFileDialog::GetOpenFileNames(parent, QString(), QString(), QtFileFilter(filter));
  };
  Trash = [](const QString& path) { return DeleteFileToRecycleBin(path); };
  // Returns whether the user confirmed; name is both the initial text and the result.
  AskGroupName = [this](QString& name, const QString& prompt) {
    bool ok = false;
    name = QInputDialog::getText(this, QStringLiteral("New group"), prompt, QLineEdit::Normal, name, &ok);
    return ok;
  };
  Prelisten = [](const QString& path, IPrelistenTrackEnum* tracks) { ShowPrelisten(path, tracks); };

  edName = new QLineEdit;
  edName->setObjectName(QStringLiteral("edName"));
  cbType = NewTypeCombo();
  cbPriority = new QComboBox;
  cbPriority->setObjectName(QStringLiteral("cbPriority"));
  chActive = new QCheckBox(QStringLiteral("Active"));
  chActive->setObjectName(QStringLiteral("chActive"));
  chStart = new QCheckBox(QStringLiteral("Start date"));
  chStart->setObjectName(QStringLiteral("chStart"));
  chEnd = new QCheckBox(QStringLiteral("End date"));
  chEnd->setObjectName(QStringLiteral("chEnd"));
  const QDate day = DateTimeToQt(today).date();
  dtStart = NewDateEdit("dtStart", day);
  dtEnd = NewDateEdit("dtEnd", day);
  // The start hour defaults to 0 and the end hour to 23, so an untouched range covers whole days.
  cbHStart = NewHourCombo("cbHStart", 0);
  cbHEnd = NewHourCombo("cbHEnd", 23);
  cbGroup = new QComboBox;
  cbGroup->setObjectName(QStringLiteral("cbGroup"));
  mComment = new QPlainTextEdit;
  mComment->setObjectName(QStringLiteral("mComment"));
  mComment->setTabChangesFocus(true);
  edBgColor = new QComboBox;
  edBgColor->setObjectName(QStringLiteral("edBgColor"));
  for (const TNamedColor& c : kColors)
    edBgColor->addItem(Swatch(c.Color, palette()), QString::fromLatin1(c.Name), uint(c.Color));
  for (const TNamedColor& c : kSystemColors)
    edBgColor->addItem(Swatch(c.Color, palette()), QString::fromLatin1(c.Name), uint(c.Color));
  edBgColor->addItem(QStringLiteral("Custom..."));
  btColorRst = Button("btColorRst", QStringLiteral("Reset"));
  lTracks = new QListWidget;
  lTracks->setObjectName(QStringLiteral("lTracks"));
  lTracks->setItemDelegate(new TTrackLineDelegate(lTracks));
  lTracks->setContextMenuPolicy(Qt::CustomContextMenu);
  lTracks->setTextElideMode(Qt::ElideMiddle);
  // The viewport filter lets a mouse press first select the line under it, and turns
  // Alt+left-click into prelisten.
  lTracks->viewport()->installEventFilter(this);
  btAddTrack = Button("btAddTrack", QStringLiteral("Add..."));
  btRemoveTrack = Button("btRemoveTrack", QStringLiteral("Remove"));
  btRemoveTrack->setToolTip(QStringLiteral("Delete"));

  pmTracks = new QMenu(this);
  pmTracks->setObjectName(QStringLiteral("pmTracks"));
  // Adds a named menu action tied to a member slot and returns it.
  const auto item = [this](const char* name, const QString& text, void (TAdParamsFrm::*slot)()) {
    QAction* a = pmTracks->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  item("miOpenFolder", QStringLiteral("Open in folder"), &TAdParamsFrm::OpenInFolderClick);
  QAction* prelisten = item("miPrelisten", QStringLiteral("Prelisten"), &TAdParamsFrm::PrelistenClick);
  // Alt+R is also added to the list with a widget-with-children context, so it works while the
  // list has focus and not only while the menu is open.
  prelisten->setShortcut(QKeySequence(Qt::ALT | Qt::Key_R));
  prelisten->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  lTracks->addAction(prelisten);
  pmTracks->addSeparator();
  item("miDelete", QStringLiteral("Delete"), &TAdParamsFrm::RemoveTrackClick);
  item("miDeleteFromDisk", QStringLiteral("Delete from disk"), &TAdParamsFrm::DeleteFromDiskClick);

  const auto label = [](const char* name, const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    l->setBuddy(buddy);
    return l;
  };
  auto* form = new QGridLayout;
  int row = 0;
  // Each labelled row puts the label in column 0 and the field across columns 1 to 4, then moves
  // to the next row.
  const auto addRow = [&](QLabel* l, QWidget* w) {
    form->addWidget(l, row, 0);
    form->addWidget(w, row++, 1, 1, 4);
  };
  addRow(label("Label1", QStringLiteral("Name:"), edName), edName);
  addRow(label("Label2", QStringLiteral("Type:"), cbType), cbType);
  addRow(label("Label3", QStringLiteral("Priority:"), cbPriority), cbPriority);
  addRow(label("Label4", QStringLiteral("Group:"), cbGroup), cbGroup);
  form->addWidget(chActive, row++, 1, 1, 4);
  QLabel* lHour1 = label("Label5", QStringLiteral("Hour:"), cbHStart);
  QLabel* lHour2 = label("Label6", QStringLiteral("Hour:"), cbHEnd);
  // The start and end rows share one layout: check box, date, hour label and hour box.
  for (auto [check, date, hourLabel, hour] :
       {std::tuple{chStart, dtStart, lHour1, cbHStart}, std::tuple{chEnd, dtEnd, lHour2, cbHEnd}}) {
    form->addWidget(check, row, 0);
    form->addWidget(date, row, 1);
    form->addWidget(hourLabel, row, 2, Qt::AlignRight);
    form->addWidget(hour, row++, 3);
  }
  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(edBgColor, 1);
  colorRow->addWidget(btColorRst);
  form->addWidget(label("Label7", QStringLiteral("Color:"), edBgColor), row, 0);
  form->addLayout(colorRow, row++, 1, 1, 4);
  form->addWidget(label("Label8", QStringLiteral("Comment:"), mComment), row, 0, Qt::AlignTop);
  form->addWidget(mComment, row++, 1, 1, 4);
  form->setColumnStretch(4, 1);
  // The comment box is fixed to three text lines plus 12 pixels.
  mComment->setFixedHeight(mComment->fontMetrics().lineSpacing() * 3 + 12);

  auto* files = new QHBoxLayout;
  files->addWidget(lTracks, 1);
  auto* fileButtons = new QVBoxLayout;
  fileButtons->addWidget(btAddTrack);
  fileButtons->addWidget(btRemoveTrack);
  fileButtons->addStretch();
  files->addLayout(fileButtons);

  QDialogButtonBox* buttons = NewOkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(label("Label9", QStringLiteral("Files:"), lTracks));
  layout->addLayout(files, 1);
  layout->addWidget(buttons);
  resize(520, 560);

  // Translation runs before the texts are read back below, so the priority list uses the
  // translated first and last words and the second hour label copies the first one's caption.
  TranslateForm(this, QStringLiteral("Ads.Captions"), false);
  ApplyDefaultFormFont(this);
  lHour2->setText(lHour1->text());

  // From the ad.
  cbPriority->addItems(GetPriorityList(FExtended, str0->text(), str1->text()));
  // FPriorityClamped records that the stored priority has no entry of its own, and accept then
  // keeps the value. For example, 120 outside the extended range shows entry 8 and sets it.
  FShownPriority = PriorityEntryOf(A.FPriority, FExtended);
  FPriorityClamped = (FExtended ? A.FPriority : A.FPriority / 10) != FShownPriority;
  cbPriority->setCurrentIndex(FShownPriority);
  cbType->addItems(AdsTypeList(settings));
  cbType->setEditText(A.FAType);
  edName->setText(A.FDisplayName);
  mComment->setPlainText(A.FComment);
  QStringList sorted = groups;
  std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
  // The entries are an empty one (no group), the sorted groups, then "..." for entering a new one.
  cbGroup->addItem(QString());
  cbGroup->addItems(sorted);
  cbGroup->addItem(QStringLiteral("..."));
  int group = -1;
  // The search stops before "..."; an empty group matches the first, empty entry. If the ad's
  // group is not listed, no entry is selected and accept stores an empty group.
  for (int i = 0; i < cbGroup->count() - 1 && group < 0; ++i)
    if (cbGroup->itemText(i).compare(A.FDisplayGroup, Qt::CaseInsensitive) == 0) group = i;
  cbGroup->setCurrentIndex(group);
  FPrevGroup = group;
  chActive->setChecked(A.FActive);
  SelectColor(A.FBgColor);
  chStart->setChecked(A.FIsStart);
  chEnd->setChecked(A.FIsEnd);
  // A zero day with its check off leaves today's date in the editor instead of showing day 0.
  if (A.FStart != 0 || A.FIsStart) dtStart->setDate(DayOf(A.FStart));
  if (A.FEnd2 != 0 || A.FIsEnd) dtEnd->setDate(DayOf(A.FEnd2));
  // Stored hours are clamped into 0..23, the hour box's range.
  cbHStart->setCurrentIndex(std::clamp(A.FStartH, 0, 23));
  cbHEnd->setCurrentIndex(std::clamp(A.FEndH, 0, 23));
  AppendFiles(A.FAltTracks.Items());

  connect(chStart, &QCheckBox::toggled, this, &TAdParamsFrm::UpdateEnabled);
  connect(chEnd, &QCheckBox::toggled, this, &TAdParamsFrm::UpdateEnabled);
  connect(lTracks, &QListWidget::currentRowChanged, this, &TAdParamsFrm::UpdateEnabled);
  // activated fires only on user choices, so the setCurrentIndex calls in GroupChosen and
  // SelectColor do not re-enter these handlers.
  connect(cbGroup, &QComboBox::activated, this, &TAdParamsFrm::GroupChosen);
  connect(edBgColor, &QComboBox::activated, this, &TAdParamsFrm::ColorChosen);
  connect(btColorRst, &QPushButton::clicked, this, [this] { SelectColor(clWindow); });
  connect(btAddTrack, &QPushButton::clicked, this, &TAdParamsFrm::AddTrackClick);
  connect(btRemoveTrack, &QPushButton::clicked, this, &TAdParamsFrm::RemoveTrackClick);
  connect(lTracks, &QListWidget::itemDoubleClicked, this, &TAdParamsFrm::PrelistenClick);
  connect(lTracks, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmTracks->popup(lTracks->viewport()->mapToGlobal(pos)); });
  setAcceptDrops(true);
  UpdateEnabled();
}

// Acts only if prelisten was ever started: the open prelisten window is closed and its pending
// deferred deletion is processed at once, so it goes before this dialog, its track enumerator.
TAdParamsFrm::~TAdParamsFrm() {
  if (!FPrelistening) return;
  if (TPrelistenFrm* frm = CurrentPrelistenFrm()) {
    // Its enumerator is this dialog, which is going away.
    frm->close();
    QCoreApplication::sendPostedEvents(frm, QEvent::DeferredDelete);
  }
}

// Date and hour fields follow their check boxes; the Remove button and every non-separator menu
// action need a current line.
void TAdParamsFrm::UpdateEnabled() {
  dtStart->setEnabled(chStart->isChecked());
  cbHStart->setEnabled(chStart->isChecked());
  dtEnd->setEnabled(chEnd->isChecked());
  cbHEnd->setEnabled(chEnd->isChecked());
  const bool line = lTracks->currentRow() >= 0;
  btRemoveTrack->setEnabled(line);
  for (QAction* a : pmTracks->actions())
    if (!a->isSeparator()) a->setEnabled(line);
}

// Copies every field back into the ad; dates and hours are stored even when their checks are off.
void TAdParamsFrm::accept() {
  A.FActive = chActive->isChecked();
  A.FIsStart = chStart->isChecked();
  A.FIsEnd = chEnd->isChecked();
  A.FStartH = cbHStart->currentIndex();
  A.FEndH = cbHEnd->currentIndex();
  A.FStart = DayNumber(dtStart->date());
  A.FEnd2 = DayNumber(dtEnd->date());
  // A priority without an entry of its own keeps its value until the user
  // picks another entry, so OK never moves the ad in its block unasked.
  const int entry = cbPriority->currentIndex();
  // Example: a stored 120 outside the extended range shows entry 8. OK on entry 8 keeps 120;
  // picking entry 7 writes PriorityOfEntry(7) and sets FPriorityUpdated.
  if (entry >= 0 && !(FPriorityClamped && entry == FShownPriority)) {
    A.FPriority = PriorityOfEntry(entry, FExtended);
    A.FPriorityUpdated = true;
  }
  A.FAType = cbType->currentText();
  A.FDisplayName = edName->text();
  // The group is the box's text, so the empty entry clears it.
  A.FDisplayGroup = cbGroup->currentText();
  A.FComment = mComment->toPlainText();
  // The colour comes from the current entry's data; ColorChosen never leaves "Custom..." selected.
  A.FBgColor = TColor(edBgColor->currentData().toUInt());
  // Tracks are stored in the list's order.
  A.FAltTracks = TStringList(Files());
  TFormEx::accept();
}

QStringList TAdParamsFrm::Files() const {
  QStringList files;
  for (int i = 0; i < lTracks->count(); ++i) files << lTracks->item(i)->text();
  return files;
}

// Existence is looked up once per added line and kept in kExistsRole for the delegate; lines are
// appended in the order given.
void TAdParamsFrm::AppendFiles(const QStringList& files) {
  for (const QString& f : files) {
    auto* line = new QListWidgetItem(f, lTracks);
    line->setToolTip(f);
    line->setData(kExistsRole, QFileInfo::exists(f));
  }
  UpdateEnabled();
}

// A folder contributes the files ListFiles gathers from it with the playable filter; any other
// path is kept only if it is playable, and the rest are dropped without notice.
void TAdParamsFrm::AddDroppedFiles(const QStringList& paths) {
  QStringList files;
  for (const QString& p : paths) {
    if (QFileInfo(p).isDir())
      ListFiles(p, true, PlayableFileFilter, files);
    else if (IsPlayableFile(p))
      files << p;
  }
  AppendFiles(files);
}

// An empty choice does nothing. Otherwise, an empty name is filled from the first file's complete
// base name: "spot.v2.mp3" gives "spot.v2".
void TAdParamsFrm::AddTrackClick() {
  const QStringList files = OpenFiles(this, GetPlayableFileFilterText());
  if (files.isEmpty()) return;
  AppendFiles(files);
  if (edName->text().isEmpty()) edName->setText(QFileInfo(files.first()).completeBaseName());
}

void TAdParamsFrm::RemoveTrackClick() {
  // With no current line, takeItem(-1) returns null and nothing is removed.
  delete lTracks->takeItem(lTracks->currentRow());
  UpdateEnabled();
}

// Asks first, then lets Trash remove the file; the line goes only on success, and a nonzero error
// code is shown with its system text.
void TAdParamsFrm::DeleteFromDiskClick() {
  QListWidgetItem* line = lTracks->currentItem();
  if (!line) return;
  if (MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete file"), MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  const int error = Trash(line->text());
  if (error != 0) {
    MyMessageBox(QStringLiteral("Unable to delete file.\n\n%1\n%2").arg(line->text(), qt_error_string(error)),
                 QStringLiteral("Error"), MB_OK | MB_ICONERROR);
    return;
  }
  delete lTracks->takeItem(lTracks->row(line));
  UpdateEnabled();
}

void TAdParamsFrm::OpenInFolderClick() {
  // The result of ShowInFolder is ignored.
  if (QListWidgetItem* line = lTracks->currentItem()) (void)ShowInFolder(line->text());
}

// FPrelistening is set before the call, so the destructor knows a prelisten window may exist;
// exceptions are shown as a message instead of being passed on.
void TAdParamsFrm::PrelistenClick() {
  QListWidgetItem* line = lTracks->currentItem();
  if (!line) return;
  try {
    FPrelistening = true;
    Prelisten(line->text(), this);
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
}

// The prelisten window starts at the current line, or -1 when there is none.
int TAdParamsFrm::PrelistenGetInitialIndex() { return lTracks->currentRow(); }

// Returns an empty string past either end; otherwise it selects that line, so the list follows
// playback.
QString TAdParamsFrm::PrelistenGetNextTrack(int& index, bool up) {
  (void)up;  // the prelisten window has already stepped index
  if (index < 0 || index >= lTracks->count()) return QString();
  lTracks->setCurrentRow(index);
  return lTracks->item(index)->text();
}

// Any entry but the last just becomes the one to restore; the last one, "...", asks for a new
// name.
void TAdParamsFrm::GroupChosen(int index) {
  if (index != cbGroup->count() - 1) {
    FPrevGroup = index;
    return;
  }
  // FTempGroup is a member because the queued insertion runs after this method has returned.
  FTempGroup.clear();
  if (!AskGroupName(FTempGroup, str4->text())) {
    // Cancelled: "..." is no group to store.
    cbGroup->setCurrentIndex(FPrevGroup);
    return;
  }
  // Inserted after the input box has gone, as the combo's popup may still
  // be closing.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The new name goes just before "...": with "", "A", "B", "..." it lands at 3 and becomes
        // current. It is inserted as typed, without checking against existing entries.
        const int at = std::max(0, cbGroup->count() - 1);
        cbGroup->insertItem(at, FTempGroup);
        cbGroup->setCurrentIndex(at);
        FPrevGroup = at;
      },
      Qt::QueuedConnection);
}

// Finds the entry that holds color; an unlisted colour gets a new entry, named by its "#rrggbb"
// text, just before "Custom...". The selection becomes the choice to restore.
void TAdParamsFrm::SelectColor(TColor color) {
  int at = edBgColor->findData(uint(color));
  if (at < 0) {
    at = edBgColor->count() - 1;
    edBgColor->insertItem(at, Swatch(color, palette()), ToQColor(color).name(), uint(color));
  }
  edBgColor->setCurrentIndex(at);
  FPrevColor = at;
}

// "Custom..." opens the colour dialog at the previous choice's shown colour; Cancel gives an
// invalid colour and restores the previous entry.
void TAdParamsFrm::ColorChosen(int index) {
  if (index != edBgColor->count() - 1) {
    FPrevColor = index;
    return;
  }
  const TColor old = TColor(edBgColor->itemData(FPrevColor).toUInt());
  const QColor chosen = QColorDialog::getColor(StyleShownColor(old, palette()), this);
  if (chosen.isValid())
    SelectColor(FromQColor(chosen));
  else
    edBgColor->setCurrentIndex(FPrevColor);
}

void TAdParamsFrm::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry URLs are considered; AcceptFileDrop decides whether they are taken.
  if (event->mimeData()->hasUrls()) AcceptFileDrop(event);
}

void TAdParamsFrm::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) AcceptFileDrop(event);
}

void TAdParamsFrm::dropEvent(QDropEvent* event) {
  // The ad plays the files where they are: the source keeps them.
  if (!AcceptFileDrop(event)) return;
  QStringList paths;
  // Non-local URLs are skipped.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  AddDroppedFiles(paths);
}

bool TAdParamsFrm::eventFilter(QObject* watched, QEvent* event) {
  // A press on a line makes it current before a menu or double click acts on it; Alt+left-click
  // prelistens and is consumed, and other presses go on to the list.
  if (watched == lTracks->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (QListWidgetItem* line = lTracks->itemAt(mouse->position().toPoint())) {
      lTracks->setCurrentItem(line);
      if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::AltModifier)) {
        PrelistenClick();
        return true;
      }
    }
  }
  return TFormEx::eventFilter(watched, event);
}

// A null ad returns 0 without a dialog; the date editors default to the current day.
int ShowAdDialog(TAdTrackPar* ad, const QStringList& groups, QWidget* owner) {
  if (!ad) return 0;
  TAdParamsFrm frm(*ad, groups, AdSettings(), DateOf(NowWithTimeZone()), owner);
  return frm.exec();
}

// Registers the opener, which reports true only when the dialog is accepted.
void InstallAdDialog() {
  SetAdEditOpener([](QWidget* owner, TAdTrackPar& ad, const QStringList& groups) {
    return ShowAdDialog(&ad, groups, owner) == QDialog::Accepted;
  });
}
