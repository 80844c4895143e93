/*
 * Builds the modal "Settings" dialog over a TSpotwellIni held by reference, in four tabs: playlist
 * output, event properties, ad-block hour/minute/second masks with their intro, outro, sweeper and
 * separator dialogs, and block warnings with grid colours. On the first show captions are
 * translated, the default font applied and every control loaded; OK runs StoreControls, then the
 * OnSave hook, marks the dialog saved and stays open if two profiles share a working folder. Three
 * clickable colour panels keep their font and back colours in FPanels, edited through a popup menu
 * and OnSelectColor, while the colour dialog's custom slots travel as "ColorA=RRGGBB" lines in
 * FCustomColors. The intro, outro and fillers dialogs write into the settings on their own OK,
 * before this dialog's OK.
 */
#include "frm_settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ad_settings.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/widgets/TBar.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "frm_adsweepers.h"
#include "frm_main.h"
#include "frm_selecttrack.h"
#include "frm_separator.h"
#include "frm_sweepers.h"
#include "frm_tracklist.h"
#include "platform/widgets/qt_colors.h"

namespace frm_settings {

// The array order is the combo item order: InsertPositionItem and SetInsertPositionItem map items
// 1..4 to one flag each and item 0 to none set, and Translate looks up "inspos<index>" for each
// item.
const char* const kInsertPositions[] = {"Queue after the playing track", "Replace playlist",
                                        "Replace scheduled tracks", "Queue after the scheduled tracks",
                                        "Insert at the end of the playlist"};
// Item 1 stands for FEvDoNotDel being set; Translate looks up "instype<index>" for each item.
const char* const kInsertTypes[] = {"Scheduled tracks", "Regular playlist tracks"};

// Appends '/' only when it is missing; an empty string becomes "/".
QString WithSlash(const QString& folder) { return folder.endsWith(u'/') ? folder : folder + u'/'; }

// The folder with links and ".." resolved: the deepest part that exists is
// made canonical, the rest (not made yet) is appended as written.
QString ResolvedFolder(const QString& folder) {
  QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  QString rest;
  QFileInfo info(path);
  // Strips trailing parts until an existing path, the root or nothing is left, collecting them in
  // rest. Example: "/data/new/sub" with only "/data" existing ends with path "/data" and rest
  // "/new/sub", giving "/data/new/sub/" with "/data" made canonical.
  while (!info.exists() && path != QStringLiteral("/") && !path.isEmpty()) {
    rest.prepend(u'/' + info.fileName());
    path = info.path();
    info = QFileInfo(path);
  }
  QString base = info.exists() ? info.canonicalFilePath() : path;
  // Drops a trailing slash, as the root "/" has, so appending rest cannot give "//"; WithSlash
  // puts one back, so the bare root still returns "/".
  if (base.endsWith(u'/')) base.chop(1);
  return WithSlash(base + rest);
}

// The slot index of a "ColorA" .. "ColorP" key; -1 for any other text.
int SlotOfKey(const QString& key) {
  if (key.size() != 6 || !key.startsWith(QStringLiteral("Color"), Qt::CaseInsensitive)) return -1;
  // Case-insensitive: "colorc" gives 'C' - 'A' = 2; a letter at or past kCustomColorCount, or any
  // non-letter below 'A', gives -1.
  const int slot = key.at(5).toUpper().unicode() - u'A';
  return slot >= 0 && slot < kCustomColorCount ? slot : -1;
}

QString SlotLine(int slot, const QColor& color) {
  // The colour's number in upper-case hex padded to six digits: a TColor of 255 in slot 1 gives
  // "ColorB=0000FF".
  const QString value = QString::number(uint32_t(FromQColor(color)), 16).rightJustified(6, u'0').toUpper();
  return QStringLiteral("Color%1=%2").arg(QChar(char16_t(u'A' + slot)), value);
}


// These labels are never shown; the code reads their text() later, for the wait-action items, the
// "Selected:" prefix and the conflict message box, so the texts follow the form's translation.
QLabel* HiddenLabel(QWidget* owner, const char* name, const QString& text) {
  auto* l = new QLabel(text, owner);
  l->setObjectName(QString::fromLatin1(name));
  l->hide();
  return l;
}

// Example: word "Selected: " with items 3 and 15 checked gives "Selected: 3, 15"; with nothing
// checked only the word is returned.
QString SelectedText(const QString& word, const QListWidget* list) {
  QStringList numbers;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) numbers << list->item(i)->text();
  return word + numbers.join(QStringLiteral(", "));
}

// A check list of the numbers 0 .. count-1 laid out in columns of rows.
QListWidget* NumberList(QWidget* owner, const char* name, int count, int rows) {
  auto* list = new QListWidget(owner);
  list->setObjectName(QString::fromLatin1(name));
  list->setFlow(QListView::TopToBottom);
  list->setWrapping(true);
  list->setResizeMode(QListView::Adjust);
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  for (int i = 0; i < count; ++i) {
    auto* item = new QListWidgetItem(QString::number(i), list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  const QFontMetrics fm(list->font());
  const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorWidth);
  // A cell is wide enough for the check indicator, two digits and padding, and tall enough for the
  // taller of text and indicator.
  const QSize cell(indicator + fm.horizontalAdvance(QStringLiteral("00")) + ScaleDPI(18),
                   std::max(fm.height(), indicator) + ScaleDPI(4));
  list->setGridSize(cell);
  // Rounded-up columns: 24 numbers in 12 rows give (24 + 11) / 12 = 2 columns, 60 give 5.
  const int columns = (count + rows - 1) / rows;
  const int frame = 2 * list->frameWidth() + ScaleDPI(4);
  // The fixed size fits exactly the columns and rows plus the frame, so both scroll bars are
  // switched off below.
  list->setFixedSize(columns * cell.width() + frame, rows * cell.height() + frame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return list;
}


template <class T>
T* Named(T* w, const char* name) {
  // Sets the object name and returns the same pointer, so a widget can be created and named in one
  // expression.
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QLabel* Label(QWidget* owner, const char* name, const QString& text) {
  return Named(new QLabel(text, owner), name);
}

QCheckBox* Check(QWidget* owner, const char* name, const QString& text) {
  return Named(new QCheckBox(text, owner), name);
}

QSpinBox* Spin(QWidget* owner, const char* name, int min, int max) {
  auto* s = Named(new QSpinBox(owner), name);
  s->setRange(min, max);
  return s;
}

QPushButton* Button(QWidget* owner, const char* name, const QString& text) {
  auto* b = Named(new QPushButton(text, owner), name);
  b->setAutoDefault(false);
  return b;
}

QLabel* ColorPanel(QWidget* owner, const char* name, const QString& text) {
  QLabel* p = Label(owner, name, text);
  p->setFrameShape(QFrame::Box);
  p->setAlignment(Qt::AlignCenter);
  // Auto-fill makes the label paint its palette's Window colour, which ShowPanel sets as the panel
  // background.
  p->setAutoFillBackground(true);
  p->setMinimumSize(ScaleDPI(80), ScaleDPI(24));
  return p;
}

// A row of widgets, left-aligned.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, int indent = 0) {
  auto* row = new QHBoxLayout;
  // The indent is a fixed space before the first widget; the trailing stretch keeps the widgets
  // packed to the left.
  if (indent > 0) row->addSpacing(indent);
  for (QWidget* w : widgets) row->addWidget(w);
  row->addStretch();
  return row;
}

}  // namespace frm_settings

using namespace frm_settings;

// ---------------------------------------------------------------------------
// Insert position

int InsertPositionItem(const TSpotwellIni& settings) {
  // The flags are tested in a fixed order, so when several are set the first one wins; none set
  // maps to item 0, "Queue after the playing track".
  if (settings.FEvClearMainPlaylist) return 1;
  if (settings.FEvDelPrev) return 2;
  if (settings.FEvQueue) return 3;
  if (settings.FEvAddToPlaylistEnd) return 4;
  return 0;
}

void SetInsertPositionItem(TSpotwellIni& settings, int item) {
  // Sets at most one flag, so storing back clears any mix of flags read earlier; item 0, or any
  // index outside 1..4 such as -1 from an empty combo, clears all four.
  settings.FEvClearMainPlaylist = item == 1;
  settings.FEvDelPrev = item == 2;
  settings.FEvQueue = item == 3;
  settings.FEvAddToPlaylistEnd = item == 4;
}

// ---------------------------------------------------------------------------
// Custom colours

TCustomColors CustomColorsFromText(const QString& text) {
  TCustomColors colors;
  // Every slot starts white and stays white unless a valid line for it is found.
  colors.fill(QColor(Qt::white));
  std::array<bool, kCustomColorCount> seen{};
  for (const QString& raw : text.split(u'\n')) {
    const QString line = raw.trimmed();
    const qsizetype eq = line.indexOf(u'=');
    // A line with no '=' or with a key that is not a slot name is skipped.
    const int slot = eq < 0 ? -1 : SlotOfKey(line.left(eq).trimmed());
    if (slot < 0 || seen[std::size_t(slot)]) continue;  // the first line of a slot wins
    seen[std::size_t(slot)] = true;
    bool ok = false;
    const qulonglong value = line.mid(eq + 1).trimmed().toULongLong(&ok, 16);
    // Values are read as hex, e.g. "ColorA=FF8000" gives 0xFF8000; a value that is not hex or is
    // above 0xFFFFFF keeps the slot white but still counts as its first line.
    if (ok && value <= 0xFFFFFF) colors[std::size_t(slot)] = ToQColor(TColor(value));
  }
  return colors;
}

QString CustomColorsToText(const QString& text, const TCustomColors& colors) {
  // Parsing the old text gives the colours it held, so only slots whose colour changed get
  // rewritten; comparing rgb() ignores alpha.
  const TCustomColors before = CustomColorsFromText(text);
  QStringList lines;
  for (const QString& raw : text.trimmed().split(u'\n')) lines << raw.trimmed();
  // Splitting an empty text yields one empty entry; clearing it keeps an empty text from producing
  // a blank first line.
  if (lines.size() == 1 && lines[0].isEmpty()) lines.clear();
  std::array<bool, kCustomColorCount> written{};
  for (QString& line : lines) {
    const qsizetype eq = line.indexOf(u'=');
    const int slot = eq < 0 ? -1 : SlotOfKey(line.left(eq).trimmed());
    // Only the first line of a slot is rewritten, matching CustomColorsFromText where the first
    // line wins; later duplicates and unrelated lines are kept as they are and in place.
    if (slot < 0 || written[std::size_t(slot)]) continue;
    written[std::size_t(slot)] = true;
    if (colors[std::size_t(slot)].rgb() != before[std::size_t(slot)].rgb())
      line = SlotLine(slot, colors[std::size_t(slot)]);
  }
  // Changed slots with no line yet are appended in slot order; a slot still white and absent from
  // the text adds nothing.
  for (int slot = 0; slot < kCustomColorCount; ++slot)
    if (!written[std::size_t(slot)] && colors[std::size_t(slot)].rgb() != before[std::size_t(slot)].rgb())
      lines << SlotLine(slot, colors[std::size_t(slot)]);
  // Lines are joined with CRLF and the result trimmed, so leading or trailing blank lines
  // disappear.
  return lines.join(QStringLiteral("\r\n")).trimmed();
}

// ---------------------------------------------------------------------------
// Working folders

QStringList ProfileWorkFolders() {
  QStringList folders;
  // The default settings file comes first, then each profile file; each file's folder is taken
  // whatever Read returns.
  QStringList files{GetDefaultSettingsPath()};
  files << ListProfileFiles();
  for (const QString& file : files) {
    TSpotwellIni settings;
    (void)settings.Read(file);
    folders << settings.FWorkFolder;
  }
  return folders;
}

bool WorkFoldersConflict(const QStringList& folders) {
  QStringList written, resolved;
  for (const QString& folder : folders) {
    // Written form: each folder with a trailing slash, so "D:/Ads" and "d:/ads/" clash when
    // compared case-insensitively.
    written << WithSlash(folder);
    // Two empty folders clash as written; an empty one names no real folder.
    resolved << (folder.trimmed().isEmpty() ? QString() : ResolvedFolder(folder));
  }
  for (qsizetype i = 0; i < folders.size(); ++i)
    for (qsizetype j = i + 1; j < folders.size(); ++j) {
      // Each pair is compared twice: as written, then as resolved, so "/x/../ads" and "/ads" also
      // clash.
      if (written[i].compare(written[j], Qt::CaseInsensitive) == 0) return true;
      // An empty resolved entry never matches, so empty folders clash only through the written
      // form.
      if (!resolved[i].isEmpty() && resolved[i].compare(resolved[j], Qt::CaseInsensitive) == 0) return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// The dialog

TSettingsFrm::TSettingsFrm(TSpotwellIni& settings, QWidget* parent)
    : TFormEx(QStringLiteral("SettingsFrm"), parent), FSettings(settings) {
  setWindowTitle(QStringLiteral("Settings"));
  // The default save writes the settings to GetSettingsPath(); ShowSpotwellSettings replaces this
  // when the owner is the main window.
  OnSave = [this] { (void)FSettings.Save(GetSettingsPath()); };
  OnSelectColor = [this](QColor& color, TCustomColors& custom) {
    // The custom slots are loaded into QColorDialog and copied back even when the dialog is
    // cancelled; ChangePanelColor keeps them only when a colour is chosen. An invalid result, as
    // from Cancel, returns false with color untouched.
    for (int i = 0; i < kCustomColorCount; ++i) QColorDialog::setCustomColor(i, custom[std::size_t(i)]);
    const QColor chosen = QColorDialog::getColor(color, this);
    for (int i = 0; i < kCustomColorCount; ++i) custom[std::size_t(i)] = QColorDialog::customColor(i);
    if (!chosen.isValid()) return false;
    color = chosen;
    return true;
  };

  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  // Panel1 is made on the event page and the two grid panels on the other page, so the pages must
  // exist before FPanels is filled below.
  CreateSettingsPage();
  CreateEventPage();
  CreateBlocksPage();
  CreateOtherPage();
  PageControl->setCurrentIndex(0);

  pmColor = new QMenu(this);
  pmColor->setObjectName(QStringLiteral("pmColor"));
  QAction* font = pmColor->addAction(QStringLiteral("Change font color..."));
  font->setObjectName(QStringLiteral("miFontColor"));
  QAction* back = pmColor->addAction(QStringLiteral("Change background color..."));
  back->setObjectName(QStringLiteral("miBackColor"));
  pmColor->addSeparator();
  QAction* reset = pmColor->addAction(QStringLiteral("Reset to default"));
  reset->setObjectName(QStringLiteral("miResetColor"));
  connect(font, &QAction::triggered, this, [this] { ChangePanelColor(FMenuPanel, true); });
  connect(back, &QAction::triggered, this, [this] { ChangePanelColor(FMenuPanel, false); });
  connect(reset, &QAction::triggered, this, [this] { ResetPanelColor(FMenuPanel); });
  // FPanels order is fixed: index 0 holds the event colours, 1 the checked grid colours and 2 the
  // unchecked ones, as LoadControls and StoreControls index them; the last value is the font
  // colour ResetPanelColor restores.
  FPanels = {TPanelColors{Panel1, 0, 0, clWindowText}, TPanelColors{pnColorChecked, 0, 0, clWindowText},
             TPanelColors{pnColorUnchecked, 0, 0, clGray}};
  for (const TPanelColors& p : FPanels) {
    // The dialog filters each panel's events, so eventFilter can open the colour menu on a
    // left-button release.
    p.Panel->installEventFilter(this);
    p.Panel->setCursor(Qt::PointingHandCursor);
  }

  lbSelected = HiddenLabel(this, "lbSelected", QStringLiteral("Selected: "));
  lbDelete = HiddenLabel(this, "lbDelete", QStringLiteral("Delete"));
  lbPlay = HiddenLabel(this, "lbPlay", QStringLiteral("Play"));
  lbConflict = HiddenLabel(this, "lbConflict",
                           QStringLiteral("One or more profiles use the same working folder. Please change the folder "
                                          "to avoid incorrect operation."));
  lbConflictCaption = HiddenLabel(this, "lbConflictCaption", QStringLiteral("Work folder conflict"));

  auto* root = new QVBoxLayout(this);
  root->addWidget(PageControl, 1);
  QDialogButtonBox* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  root->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // OK closes the dialog only when OkClick returns true; on a folder conflict it stays open
    // although the settings were already stored and saved.
    if (OkClick()) accept();
  });
}


void TSettingsFrm::CreateSettingsPage() {
  auto* page = Named(new QWidget, "TabSheet1");
  PageControl->addTab(page, QStringLiteral("Settings"));
  Edit1 = Named(new QLineEdit(page), "Edit1");
  btWorkFolder = SmallButton(page, "btWorkFolder", QStringLiteral("..."));
  edFilenameTmplt = Named(new QLineEdit(page), "edFilenameTmplt");
  QLabel* hint = Label(page, "lbTemplateHint",
                       QStringLiteral("%n - week day number %d - week day %h - hour %m - minute"));
  hint->setEnabled(false);  // the quieter colour of a hint
  rgPlaylistFormat = Named(new QGroupBox(QStringLiteral("Save playlist as"), page), "rgPlaylistFormat");
  rbFormatM3u = Named(new QRadioButton(QStringLiteral("m3u (ANSI)"), rgPlaylistFormat), "rbFormatM3u");
  rbFormatM3u8 = Named(new QRadioButton(QStringLiteral("m3u8 (UTF-8)"), rgPlaylistFormat), "rbFormatM3u8");
  auto* formats = new QHBoxLayout(rgPlaylistFormat);
  formats->addWidget(rbFormatM3u);
  formats->addWidget(rbFormatM3u8);
  formats->addStretch();
  chGenerateEmpty = Check(page, "chGenerateEmpty", QStringLiteral("Generate playlists for empty blocks"));
  chEmptyIntro = Check(page, "chEmptyIntro", QStringLiteral("Include intro"));
  chEmptyOutro = Check(page, "chEmptyOutro", QStringLiteral("Include outro"));
  chEmptySweeper = Check(page, "chEmptySweeper", QStringLiteral("Include sweeper"));
  chContainer = Check(page, "chContainer", QStringLiteral("Pack all items into a container"));
  edContainerName = Named(new QLineEdit(page), "edContainerName");
  btContainerHelp = SmallButton(page, "btContainerHelp", QStringLiteral("?"));
  lbProfileName = Label(page, "lbProfileName", QStringLiteral("Profile name for reports"));
  edProfileName = Named(new QLineEdit(page), "edProfileName");
  edInstanceName = Named(new QLineEdit(page), "edInstanceName");
  cbResolveTypeConflicts = Check(page, "cbResolveTypeConflicts",
                                 QStringLiteral("Resolve \"two ads of the same type\" conflicts automatically"));

  auto* form = new QGridLayout(page);
  int row = 0;
  QLabel* lbWork = Label(page, "lbWorkFolder", QStringLiteral("Working directory"));
  // The buddy lets the label's shortcut move focus to the edit box.
  lbWork->setBuddy(Edit1);
  form->addWidget(lbWork, row, 0);
  auto* work = new QHBoxLayout;
  work->addWidget(Edit1, 1);
  work->addWidget(btWorkFolder);
  form->addLayout(work, row++, 1);
  QLabel* lbTemplate = Label(page, "lbFilenameTmplt", QStringLiteral("Playlist filename template"));
  lbTemplate->setBuddy(edFilenameTmplt);
  form->addWidget(lbTemplate, row, 0);
  form->addWidget(edFilenameTmplt, row++, 1);
  form->addWidget(hint, row++, 1);
  form->addWidget(rgPlaylistFormat, row++, 0, 1, 2);
  form->addWidget(chGenerateEmpty, row++, 0, 1, 2);
  // The three "Include" boxes sit indented under "Generate playlists for empty blocks".
  form->addLayout(Row({chEmptyIntro, chEmptyOutro, chEmptySweeper}, ScaleDPI(20)), row++, 0, 1, 2);
  form->addWidget(chContainer, row++, 0, 1, 2);
  QLabel* lbContainer = Label(page, "lbContainerName", QStringLiteral("Name container"));
  lbContainer->setBuddy(edContainerName);
  form->addWidget(lbContainer, row, 0);
  auto* container = new QHBoxLayout;
  container->addWidget(edContainerName, 1);
  container->addWidget(btContainerHelp);
  form->addLayout(container, row++, 1);
  lbProfileName->setBuddy(edProfileName);
  form->addWidget(lbProfileName, row, 0);
  form->addWidget(edProfileName, row++, 1);
  QLabel* lbInstance = Label(page, "lbInstanceName", QStringLiteral("Instance name"));
  lbInstance->setBuddy(edInstanceName);
  form->addWidget(lbInstance, row, 0);
  form->addWidget(edInstanceName, row++, 1);
  form->addWidget(cbResolveTypeConflicts, row++, 0, 1, 2);
  form->setRowStretch(row, 1);
  form->setColumnStretch(1, 1);

  connect(btWorkFolder, &QPushButton::clicked, this, [this] { PickFolderInto(Edit1); });
  connect(btContainerHelp, &QPushButton::clicked, this,
          [] { ShowHelpTopic(GetHelpFile() + QStringLiteral("::/containers.htm")); });
}

void TSettingsFrm::CreateEventPage() {
  auto* page = Named(new QWidget, "TabSheet2");
  PageControl->addTab(page, QStringLiteral("Event properties"));
  cbInsertPosition = Named(new QComboBox(page), "cbInsertPosition");
  // Items start as the English texts; Translate replaces each by its index from the language file.
  for (const char* text : kInsertPositions) cbInsertPosition->addItem(QString::fromLatin1(text));
  cbInsertType = Named(new QComboBox(page), "cbInsertType");
  for (const char* text : kInsertTypes) cbInsertType->addItem(QString::fromLatin1(text));
  chImm = Check(page, "chImm", QStringLiteral("Run without waiting for current track to finish"));
  chOverlay = Check(page, "chOverlay", QStringLiteral("Overlay playback"));
  lbGain = Label(page, "lbGain", QStringLiteral("Set music level to:"));
  tbgain = Named(new TTBar(page), "tbgain");
  tbgain->setRange(0, 100);
  tbgain->setMinimumWidth(ScaleDPI(160));
  tbgain->SetAssociateLabel(lbGain);
  lbGainValue = Label(page, "lbGainValue", QStringLiteral("0"));
  lbGainValue->setMinimumWidth(lbGainValue->fontMetrics().horizontalAdvance(QStringLiteral("100")) + ScaleDPI(4));
  chPause = Check(page, "chPause", QStringLiteral("Pause the playlist while event is playing"));
  chOverrideRelay = Check(page, "chOverrideRelay", QStringLiteral("Priority over the relay"));
  chStartEarlier = Check(page, "chStartEarlier", QStringLiteral("Start earlier to make it end at Start Time"));
  cbShuffle = Check(page, "cbShuffle", QStringLiteral("Shuffle the playlist before inserting"));
  chDTMF = Check(page, "chDTMF", QStringLiteral("DTMF"));
  edDTMF = Named(new QLineEdit(page), "edDTMF");
  chEndDTMF = Check(page, "chEndDTMF", QStringLiteral("End DTMF"));
  edEndDTMF = Named(new QLineEdit(page), "edEndDTMF");
  chDTMFOnly = Check(page, "chDTMFOnly", QStringLiteral("Start by DTMF only"));
  chDTMFOnly->setToolTip(QStringLiteral("Time, hours, date and days will be ignored!"));
  Panel1 = ColorPanel(page, "Panel1", QStringLiteral("Abcd"));
  edGroup = Named(new QLineEdit(page), "edGroup");
  chDoNotActionWhenStop =
      Check(page, "chDoNotActionWhenStop", QStringLiteral("Do not action this event when playlist is stopped"));
  chMaxTimeWaitOn = Check(page, "chMaxTimeWaitOn", QStringLiteral("Maximum time to wait in the queue"));
  // Minutes 0..1440 and seconds 0..60; LoadControls splits the stored seconds with / 60 and % 60
  // and StoreControls adds them back up.
  uMaxTimeWaitMin = Spin(page, "uMaxTimeWaitMin", 0, 1440);
  uMaxTimeWaitSec = Spin(page, "uMaxTimeWaitSec", 0, 60);
  cbWaitAction = Named(new QComboBox(page), "cbWaitAction");
  // Translate replaces both items with the texts of lbDelete and lbPlay; the index is stored as
  // FEvMaxTimeWaitAction.
  cbWaitAction->addItems({QStringLiteral("Delete"), QStringLiteral("Play")});
  chFillers = Check(page, "chFillers", QStringLiteral("Insert a sweeper before event startup"));
  btFillers = Button(page, "btFillers", QStringLiteral("Sweepers..."));

  auto* root = new QVBoxLayout(page);
  // The two combos start past the wider label and end short of the edge.
  auto* combos = new QGridLayout;
  combos->setHorizontalSpacing(ScaleDPI(6));
  combos->setContentsMargins(0, 0, ScaleDPI(12), 0);
  QLabel* lbInsertPosition = Label(page, "lbInsertPosition", QStringLiteral("Insert position"));
  lbInsertPosition->setBuddy(cbInsertPosition);
  QLabel* lbInsertType = Label(page, "lbInsertType", QStringLiteral("Insert as"));
  lbInsertType->setBuddy(cbInsertType);
  combos->addWidget(lbInsertPosition, 0, 0);
  combos->addWidget(cbInsertPosition, 0, 1);
  combos->addWidget(lbInsertType, 1, 0);
  combos->addWidget(cbInsertType, 1, 1);
  combos->setColumnStretch(1, 1);
  root->addLayout(combos);
  root->addWidget(chImm);
  root->addWidget(chOverlay);
  const int indent = ScaleDPI(20);
  root->addLayout(Row({lbGain, tbgain, lbGainValue}, indent));
  root->addLayout(Row({chPause}, indent));
  root->addLayout(Row({chOverrideRelay}, indent));
  root->addWidget(chStartEarlier);
  root->addWidget(cbShuffle);
  auto* dtmf = new QGridLayout;
  dtmf->addWidget(chDTMF, 0, 0);
  dtmf->addWidget(edDTMF, 0, 1);
  dtmf->addWidget(chEndDTMF, 1, 0);
  dtmf->addWidget(edEndDTMF, 1, 1);
  dtmf->setColumnStretch(2, 1);
  root->addLayout(dtmf);
  root->addWidget(chDTMFOnly);
  QLabel* lbColors = Label(page, "lbColors", QStringLiteral("Colors"));
  QLabel* lbGroup = Label(page, "lbGroup", QStringLiteral("Group"));
  lbGroup->setBuddy(edGroup);
  root->addLayout(Row({lbColors, Panel1, lbGroup, edGroup}));
  root->addWidget(chDoNotActionWhenStop);
  root->addWidget(chMaxTimeWaitOn);
  root->addLayout(Row({uMaxTimeWaitMin, Label(page, "lbMin", QStringLiteral("min")), uMaxTimeWaitSec,
                       Label(page, "lbSec", QStringLiteral("sec")), Label(page, "lbAction", QStringLiteral("Action")),
                       cbWaitAction},
                      indent));
  root->addLayout(Row({chFillers, btFillers}));
  root->addStretch();

  // Toggling either box re-runs UpdateEnabled, which LoadControls also calls once for the loaded
  // state.
  connect(chOverlay, &QCheckBox::toggled, this, &TSettingsFrm::UpdateEnabled);
  connect(chFillers, &QCheckBox::toggled, this, &TSettingsFrm::UpdateEnabled);
  // The number label follows the slider while it moves.
  connect(tbgain, &QSlider::valueChanged, lbGainValue, [this](int v) { lbGainValue->setText(QString::number(v)); });
  connect(btFillers, &QPushButton::clicked, this, &TSettingsFrm::FillersClick);
}

void TSettingsFrm::CreateBlocksPage() {
  auto* page = Named(new QWidget, "TabSheet3");
  PageControl->addTab(page, QStringLiteral("Ad blocks"));
  // Twelve rows: the hours in two columns, the minutes in five.
  constexpr int kRows = 12;
  clHours = NumberList(page, "clHours", 24, kRows);
  clMinutes = NumberList(page, "clMinutes", 60, kRows);
  lbHoursSelected = Label(page, "lbHoursSelected", QString());
  lbMinutesSelected = Label(page, "lbMinutesSelected", QString());
  for (QLabel* l : {lbHoursSelected, lbMinutesSelected}) {
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  // The lists already have fixed sizes from NumberList, so the selection labels can be sized from
  // their widths at build time; word wrap breaks a long list of numbers.
  lbHoursSelected->setFixedWidth(clHours->width() + ScaleDPI(40));
  lbMinutesSelected->setFixedWidth(clMinutes->width());
  uSecond = Spin(page, "uSecond", 0, 59);
  btIntro = Button(page, "btIntro", QStringLiteral("Set block intro"));
  btOutro = Button(page, "btOutro", QStringLiteral("Set block outro"));
  btSweepers = Button(page, "btSweepers", QStringLiteral("Sweepers..."));
  btSeparators = Button(page, "btSeparators", QStringLiteral("Separators..."));
  // The tag chooses what BlockSourceClick edits: 0 the intro, 1 the outro.
  btIntro->setProperty("tag", 0);
  btOutro->setProperty("tag", 1);

  auto* root = new QHBoxLayout(page);
  const auto column = [&](const char* name, const QString& caption, QListWidget* list, QLabel* selected) {
    auto* c = new QVBoxLayout;
    QLabel* l = Label(page, name, caption);
    l->setBuddy(list);
    c->addWidget(l);
    c->addWidget(list);
    c->addWidget(selected, 1);
    root->addLayout(c);
  };
  column("lbHours", QStringLiteral("Hours"), clHours, lbHoursSelected);
  column("lbMinutes", QStringLiteral("Minutes"), clMinutes, lbMinutesSelected);
  auto* rules = new QVBoxLayout;
  QLabel* lbSecond = Label(page, "lbSecond", QStringLiteral("Second"));
  lbSecond->setBuddy(uSecond);
  rules->addWidget(lbSecond);
  rules->addWidget(uSecond);
  rules->addSpacing(ScaleDPI(12));
  for (QPushButton* b : {btIntro, btOutro, btSweepers, btSeparators}) rules->addWidget(b);
  rules->addStretch();
  root->addLayout(rules);
  root->addStretch();

  for (QListWidget* list : {clHours, clMinutes})
    connect(list, &QListWidget::itemChanged, this, &TSettingsFrm::UpdateSelectedLabels);
  connect(btIntro, &QPushButton::clicked, this, [this] { BlockSourceClick(btIntro->property("tag").toInt()); });
  connect(btOutro, &QPushButton::clicked, this, [this] { BlockSourceClick(btOutro->property("tag").toInt()); });
  connect(btSweepers, &QPushButton::clicked, this, [this] {
    TSweepersFrm frm(FSettings, this);
    frm.exec();
  });
  // The separators dialog gets the same settings object and stores into it on its own OK, not
  // waiting for this dialog's OK.
  connect(btSeparators, &QPushButton::clicked, this, [this] {
    TSeparatorsFrm frm(FSettings, this);
    frm.exec();
  });
}

void TSettingsFrm::CreateOtherPage() {
  auto* page = Named(new QWidget, "TabSheet4");
  PageControl->addTab(page, QStringLiteral("Other"));
  uWarnMin = Spin(page, "uWarnMin", 0, 1440);
  uWarnSec = Spin(page, "uWarnSec", 0, 59);
  uWarnAds = Spin(page, "uWarnAds", 0, 1000);
  // "12" is sample text that shows how grid cells look in these colours.
  pnColorChecked = ColorPanel(page, "pnColorChecked", QStringLiteral("12"));
  pnColorUnchecked = ColorPanel(page, "pnColorUnchecked", QStringLiteral("12"));
  chExtendedPriority = Check(page, "chExtendedPriority", QStringLiteral("Extended prioity range (1-99) for ads"));
  chShowAdCount =
      Check(page, "chShowAdCount", QStringLiteral("Grid - show number of ads in the block in each cell"));

  auto* root = new QVBoxLayout(page);
  root->addWidget(Label(page, "lbWarnBlock", QStringLiteral("Warn when block is longer than (0=no warning)")));
  const int indent = ScaleDPI(20);
  root->addLayout(Row({uWarnMin, Label(page, "lbWarnMin", QStringLiteral("min")), uWarnSec,
                       Label(page, "lbWarnSec", QStringLiteral("sec"))},
                      indent));
  root->addWidget(
      Label(page, "lbWarnAds", QStringLiteral("Warn when the number of ads in a block exceeds (0=no warning)")));
  root->addLayout(Row({uWarnAds}, indent));
  root->addSpacing(ScaleDPI(8));
  auto* colors = new QGridLayout;
  colors->addWidget(Label(page, "lbColorChecked", QStringLiteral("Grid - font color when checked")), 0, 0);
  colors->addWidget(pnColorChecked, 0, 1);
  colors->addWidget(Label(page, "lbColorUnchecked", QStringLiteral("Grid - font color when unchecked")), 1, 0);
  colors->addWidget(pnColorUnchecked, 1, 1);
  colors->setColumnStretch(2, 1);
  root->addLayout(colors);
  root->addSpacing(ScaleDPI(8));
  root->addWidget(chExtendedPriority);
  root->addWidget(chShowAdCount);
  root->addStretch();
}

void TSettingsFrm::showEvent(QShowEvent* event) {
  // Only the first show translates, applies the font and loads the controls, so a later show keeps
  // unsaved edits.
  if (!FShown) {
    FShown = true;
    Translate();
    ApplyDefaultFormFont(this);
    LoadControls();
  }
  TFormEx::showEvent(event);
}

void TSettingsFrm::Translate() {
  const QString section = QStringLiteral("Ads.Settings.Captions");
  try {
    TranslateForm(this, section, false);
    const THxMemIniFile ini(GetLangFilePath(QString()));
    // A missing key keeps the item's current text, so untranslated items stay English.
    for (int i = 0; i < cbInsertPosition->count(); ++i)
      cbInsertPosition->setItemText(
          i, ini.ReadString(section, QStringLiteral("inspos%1").arg(i), cbInsertPosition->itemText(i)));
    for (int i = 0; i < cbInsertType->count(); ++i)
      cbInsertType->setItemText(i,
                                ini.ReadString(section, QStringLiteral("instype%1").arg(i), cbInsertType->itemText(i)));
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
  // Runs after the try block, so the wait-action items always take the hidden labels' texts,
  // translated or not.
  cbWaitAction->setItemText(0, lbDelete->text());
  cbWaitAction->setItemText(1, lbPlay->text());
}

void TSettingsFrm::LoadControls() {
  const TSpotwellIni& s = FSettings;
  // Page 0.
  Edit1->setText(s.FWorkFolder);
  edFilenameTmplt->setText(s.FFileNameTemplate);
  (s.FPlaylistFormat == 0 ? rbFormatM3u : rbFormatM3u8)->setChecked(true);
  chGenerateEmpty->setChecked(s.FGenerateEmpty);
  chEmptyIntro->setChecked(s.FEmptyIntro);
  chEmptyOutro->setChecked(s.FEmptyOutro);
  chEmptySweeper->setChecked(s.FEmptySweeper);
  chContainer->setChecked(s.FPackIntoContainer);
  edContainerName->setText(s.FContainerName);
  // The report name field is shown only for the default profile, and StoreControls writes it only
  // then.
  const bool isDefault = IsDefaultProfile();
  lbProfileName->setVisible(isDefault);
  edProfileName->setVisible(isDefault);
  FDefaultName = QStringLiteral("(Default)");
  // An empty report name shows the "(Default)" placeholder; StoreControls turns the unchanged
  // placeholder back into an empty name.
  edProfileName->setText(s.FProfileReportName.isEmpty() ? FDefaultName : s.FProfileReportName);
  edInstanceName->setText(s.FInstanceName);
  cbResolveTypeConflicts->setChecked(s.FResolveTypeConflicts);

  // Page 1.
  cbInsertPosition->setCurrentIndex(InsertPositionItem(s));
  cbInsertType->setCurrentIndex(s.FEvDoNotDel ? 1 : 0);
  chImm->setChecked(s.FEvImmediately);
  chOverlay->setChecked(s.FEvOverlay);
  tbgain->setValue(s.FEvMusicLev);
  // Set directly because setValue emits nothing when the value does not change, which would leave
  // the label stale.
  lbGainValue->setText(QString::number(tbgain->value()));
  chPause->setChecked(s.FEvPause);
  chOverrideRelay->setChecked(s.FEvOverrideRelay);
  chStartEarlier->setChecked(s.FEvStartEarlier);
  cbShuffle->setChecked(s.FEvShuffle);
  chDTMF->setChecked(s.FEvIsDTMF);
  edDTMF->setText(s.FEvDTMFString);
  chEndDTMF->setChecked(s.FEvIsExitDTMF);
  edEndDTMF->setText(s.FEvDTMFExitString);
  chDTMFOnly->setChecked(s.FEvDTMFOnly);
  FPanels[0].Font = s.FEvFontColor;
  FPanels[0].Back = s.FEvBackColor;
  edGroup->setText(s.FEvGroup);
  chDoNotActionWhenStop->setChecked(s.FEvDoNotRunIfStopped);
  chMaxTimeWaitOn->setChecked(s.FEvMaxTimeWaitOn);
  // A negative stored wait shows as 0; 125 seconds show as 2 min 5 sec.
  const int wait = std::max(0, s.FEvMaxTimeWaitSec);
  uMaxTimeWaitMin->setValue(wait / 60);
  uMaxTimeWaitSec->setValue(wait % 60);
  // An out-of-range stored action index is clamped to the first or last item.
  cbWaitAction->setCurrentIndex(std::clamp(s.FEvMaxTimeWaitAction, 0, cbWaitAction->count() - 1));
  chFillers->setChecked(s.FEvUseFillers);

  // Page 2: the masks are normalised on the way, as every reader of them does.
  {
    // The blockers keep itemChanged from rebuilding the selection labels once per item; the single
    // refresh follows below.
    const QSignalBlocker hours(clHours), minutes(clMinutes);
    for (int h = 0; h < clHours->count(); ++h)
      clHours->item(h)->setCheckState(FSettings.GetHours(h) ? Qt::Checked : Qt::Unchecked);
    for (int m = 0; m < clMinutes->count(); ++m)
      clMinutes->item(m)->setCheckState(FSettings.GetMinutes(m) ? Qt::Checked : Qt::Unchecked);
  }
  UpdateSelectedLabels();
  uSecond->setValue(s.Second());

  // Page 3.
  const int warn = std::max(0, s.FWarnBlockSec);
  uWarnMin->setValue(warn / 60);
  uWarnSec->setValue(warn % 60);
  uWarnAds->setValue(s.FWarnAdsCnt);
  FPanels[1].Font = s.FColorFontChecked;
  FPanels[1].Back = s.FColorChecked;
  FPanels[2].Font = s.FColorFontUnchecked;
  FPanels[2].Back = s.FColorUnchecked;
  for (const TPanelColors& p : FPanels) ShowPanel(p);
  chExtendedPriority->setChecked(s.FExtendedPriorityRange);
  chShowAdCount->setChecked(s.FShowAdCountInCells);
  // A trimmed copy is kept; colour edits change only this copy, which reaches the settings on OK.
  FCustomColors = s.FCustomColors.trimmed();
  UpdateEnabled();
}

void TSettingsFrm::StoreControls() {
  TSpotwellIni& s = FSettings;
  s.FWorkFolder = Edit1->text();
  s.FFileNameTemplate = edFilenameTmplt->text();
  // 0 means m3u and 1 means m3u8.
  s.SetPlaylistFormat(rbFormatM3u->isChecked() ? 0 : 1);
  s.FGenerateEmpty = chGenerateEmpty->isChecked();
  s.FEmptyIntro = chEmptyIntro->isChecked();
  s.FEmptyOutro = chEmptyOutro->isChecked();
  s.FEmptySweeper = chEmptySweeper->isChecked();
  s.FPackIntoContainer = chContainer->isChecked();
  s.FContainerName = edContainerName->text();
  if (IsDefaultProfile()) {
    // The placeholder left as shown keeps the name unset.
    const QString name = edProfileName->text();
    // Example: with no report name set, leaving "(Default)" keeps it empty; once a name is set,
    // typing "(Default)" stores that literal text.
    s.FProfileReportName = name == FDefaultName && s.FProfileReportName.isEmpty() ? QString() : name;
  }
  s.FInstanceName = edInstanceName->text();
  s.FResolveTypeConflicts = cbResolveTypeConflicts->isChecked();

  SetInsertPositionItem(s, cbInsertPosition->currentIndex());
  s.FEvDoNotDel = cbInsertType->currentIndex() == 1;
  s.FEvImmediately = chImm->isChecked();
  s.FEvOverlay = chOverlay->isChecked();
  s.FEvMusicLev = tbgain->value();
  s.FEvPause = chPause->isChecked();
  s.FEvOverrideRelay = chOverrideRelay->isChecked();
  s.FEvStartEarlier = chStartEarlier->isChecked();
  s.FEvShuffle = cbShuffle->isChecked();
  s.FEvIsDTMF = chDTMF->isChecked();
  s.FEvDTMFString = edDTMF->text();
  s.FEvIsExitDTMF = chEndDTMF->isChecked();
  s.FEvDTMFExitString = edEndDTMF->text();
  s.FEvDTMFOnly = chDTMFOnly->isChecked();
  s.FEvFontColor = FPanels[0].Font;
  s.FEvBackColor = FPanels[0].Back;
  s.FEvGroup = edGroup->text();
  s.FEvDoNotRunIfStopped = chDoNotActionWhenStop->isChecked();
  s.FEvMaxTimeWaitOn = chMaxTimeWaitOn->isChecked();
  // Example: 2 min and 5 sec store 125.
  s.FEvMaxTimeWaitSec = uMaxTimeWaitMin->value() * 60 + uMaxTimeWaitSec->value();
  s.FEvMaxTimeWaitAction = cbWaitAction->currentIndex();
  s.FEvUseFillers = chFillers->isChecked();

  // The masks are set item by item from the check states: 24 hours and 60 minutes.
  for (int h = 0; h < clHours->count(); ++h) s.SetHours(h, clHours->item(h)->checkState() == Qt::Checked);
  for (int m = 0; m < clMinutes->count(); ++m) s.SetMinutes(m, clMinutes->item(m)->checkState() == Qt::Checked);
  s.SetSecond(uSecond->value());

  s.FWarnBlockSec = uWarnMin->value() * 60 + uWarnSec->value();
  s.FWarnAdsCnt = uWarnAds->value();
  s.FColorFontChecked = FPanels[1].Font;
  s.FColorChecked = FPanels[1].Back;
  s.FColorFontUnchecked = FPanels[2].Font;
  s.FColorUnchecked = FPanels[2].Back;
  s.FExtendedPriorityRange = chExtendedPriority->isChecked();
  s.FShowAdCountInCells = chShowAdCount->isChecked();
  s.FCustomColors = FCustomColors;
}

// The settings are stored and saved before the check, which reads the folders from the settings
// files, so a conflict only warns: Saved() is already true and the dialog stays open.
bool TSettingsFrm::OkClick() {
  StoreControls();
  if (OnSave) OnSave();
  FSaved = true;
  if (!WorkFoldersConflict(ProfileWorkFolders())) return true;
  MyMessageBox(lbConflict->text(), lbConflictCaption->text(), MB_OK | MB_ICONWARNING);
  return false;
}

void TSettingsFrm::UpdateEnabled() {
  // Unchecked overlay greys the three out; their values stay and are stored.
  const bool overlay = chOverlay->isChecked();
  // The list is spelled out with its element type, since the widgets have different pointer types
  // and a plain braced list could not be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{lbGain, tbgain, lbGainValue, chPause, chOverrideRelay})
    w->setEnabled(overlay);
  btFillers->setEnabled(chFillers->isChecked());
}

void TSettingsFrm::UpdateSelectedLabels() {
  lbHoursSelected->setText(SelectedText(lbSelected->text(), clHours));
  lbMinutesSelected->setText(SelectedText(lbSelected->text(), clMinutes));
}

void TSettingsFrm::BlockSourceClick(int tag) {
  // The source and its flag are edited in FSettings through references, so the choice takes effect
  // on the block-source dialog's OK; its Cancel changes neither.
  QString& source = tag == 0 ? FSettings.FBlockIntro : FSettings.FBlockOutro;
  bool& process = tag == 0 ? FSettings.FBlockIntroProcessTL : FSettings.FBlockOutroProcessTL;
  (void)EditBlockSource(this, source, process);
}

void TSettingsFrm::FillersClick() {
  // The fillers dialog is the host's own, so its texts are in "lang.ini".
  const TLanguageFileScope lang(QStringLiteral("lang.ini"));
  TFillersFrm frm(this);
  frm.edFillers->setText(FSettings.FEvFillersSource);
  frm.uMaxAmount->setValue(FSettings.FEvFillerMaxAmount);
  frm.chRecurse->setChecked(FSettings.FEvFillersRecurse);
  frm.chAllowMax->setChecked(FSettings.FEvFillerAllowMax);
  // On Cancel none of the four filler values change.
  if (frm.exec() != QDialog::Accepted) return;
  FSettings.FEvFillersSource = frm.edFillers->text();
  FSettings.FEvFillerMaxAmount = frm.uMaxAmount->value();
  FSettings.FEvFillersRecurse = frm.chRecurse->isChecked();
  FSettings.FEvFillerAllowMax = frm.chAllowMax->isChecked();
}

TSettingsFrm::TPanelColors* TSettingsFrm::PanelOf(const QLabel* panel) {
  // A linear search over the three panels; nullptr for any other label, which eventFilter and the
  // colour actions rely on to do nothing.
  for (TPanelColors& p : FPanels)
    if (p.Panel == panel) return &p;
  return nullptr;
}

const TSettingsFrm::TPanelColors* TSettingsFrm::PanelOf(const QLabel* panel) const {
  for (const TPanelColors& p : FPanels)
    if (p.Panel == panel) return &p;
  return nullptr;
}

TColor TSettingsFrm::PanelFont(const QLabel* panel) const {
  const TPanelColors* p = PanelOf(panel);
  // An unknown panel gives 0.
  return p ? p->Font : 0;
}

TColor TSettingsFrm::PanelBack(const QLabel* panel) const {
  const TPanelColors* p = PanelOf(panel);
  return p ? p->Back : 0;
}

void TSettingsFrm::ShowPanel(const TPanelColors& p) {
  QPalette pal = p.Panel->palette();
  // Both stored colours are turned into shown colours by StyleShownColor against the dialog's own
  // palette.
  pal.setColor(QPalette::Window, StyleShownColor(p.Back, palette()));
  pal.setColor(QPalette::WindowText, StyleShownColor(p.Font, palette()));
  p.Panel->setPalette(pal);
}

void TSettingsFrm::ChangePanelColor(QLabel* panel, bool font) {
  TPanelColors* p = PanelOf(panel);
  if (!p || !OnSelectColor) return;
  // The colour dialog starts at the colour now shown, with its custom slots parsed from
  // FCustomColors.
  QColor color = StyleShownColor(font ? p->Font : p->Back, palette());
  TCustomColors custom = CustomColorsFromText(FCustomColors);
  const bool chosen = OnSelectColor(color, custom);
  // On cancel nothing changes, not even the custom slots the user edited.
  if (!chosen) return;
  (font ? p->Font : p->Back) = FromQColor(color);
  FCustomColors = CustomColorsToText(FCustomColors, custom);
  ShowPanel(*p);
}

void TSettingsFrm::ResetPanelColor(QLabel* panel) {
  TPanelColors* p = PanelOf(panel);
  if (!p) return;
  p->Font = p->DefaultFont;
  // The background always resets to clWindow and the font to the panel's default: clWindowText, or
  // clGray for the unchecked panel.
  p->Back = clWindow;
  ShowPanel(*p);
}

bool TSettingsFrm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (auto* panel = qobject_cast<QLabel*>(watched); panel && PanelOf(panel)) {
      // The panel is remembered so the menu actions know which panel to change; the menu opens at
      // its bottom-left corner and the event is consumed.
      FMenuPanel = panel;
      pmColor->popup(panel->mapToGlobal(QPoint(0, panel->height())));
      return true;
    }
  }
  // Every other event and watched object goes to the base class.
  return TFormEx::eventFilter(watched, event);
}

bool ShowSpotwellSettings(QWidget* owner, int page) {
  // Edits the global AdSettings() and opens on the given page; the result is true when OK ran the
  // save at least once, even if a folder conflict then kept the dialog open and it was cancelled.
  TSettingsFrm frm(AdSettings(), owner);
  frm.PageControl->setCurrentIndex(page);
  // With the main window as owner, saving goes through its SaveSettings(true) instead of the
  // default save.
  if (auto* main = qobject_cast<TAdsMainFrm*>(owner)) frm.OnSave = [main] { main->SaveSettings(true); };
  frm.exec();
  return frm.Saved();
}
