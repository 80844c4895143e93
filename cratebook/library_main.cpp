#include "library_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <unistd.h>

#include <algorithm>

#include "foundation/com_baseini.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/com_profile_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/hx_possave.h"
#include "foundation/widgets/kv_styles.h"
#include "frm_batch.h"
#include "platform/msgbox.h"
#include "platform/sys_colors.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"
#include "store/widgets/HxTagsList.h"

namespace {

TLibraryFrm* gLibraryFrm = nullptr;

bool MainWindowExists() { return gLibraryFrm != nullptr; }

const char* const kColumnCaptions[kLibraryColumnCount] = {
    "Artist", "Title", "Album", "Year", "Genre", "Comment", "Duration", "Filename", "Added", "Last played",
    "Playcount", "File type", "Start date", "End date", "Tags", "Level", "Disabled", "Intro", "Outro", "Hook In",
    "Hook Out", "Voiceover", "Rating", "(userfield1)", "(userfield2)", "(userfield3)", "(userfield4)",
    "(userfield5)", "BPM", "Gender", "Prelisten", "#", "Language", "Publisher", "Album Artist", "Composer",
    "Copyright", "Track Number", "Lyrics", "Mix", "Cue In", "Cue Out"};

// Widths of the columns that have one; the rest keep the header's default.
const QHash<int, int>& DefaultWidths() {
  static const QHash<int, int> widths = {{0, 150}, {1, 150}, {2, 150}, {5, 150}, {6, 75},
                                         {8, 100}, {9, 100}, {30, 30}, {32, 100}};
  return widths;
}

const QStringList kStyleNames = {QStringLiteral("Windows"), QStringLiteral("Aqua Light Slate"),
                                 QStringLiteral("Carbon"), QStringLiteral("Windows10 SlateGray"),
                                 QStringLiteral("Windows10 Dark")};

QAction* AddItem(QMenu* menu, const char* name, const QString& caption, bool enabled = false) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(QString::fromLatin1(name));
  a->setEnabled(enabled);
  return a;
}

QMenu* AddMenu(QMenu* parent, const char* name, const QString& caption) {
  QMenu* m = parent->addMenu(caption);
  m->setObjectName(QString::fromLatin1(name));
  return m;
}

}  // namespace

// ---- the rows ----

TLibraryRows::TLibraryRows(QObject* parent) : QAbstractTableModel(parent), FCaptions(DefaultCaptions()) {}

QStringList TLibraryRows::DefaultCaptions() {
  QStringList captions;
  for (const char* c : kColumnCaptions) captions << QString::fromUtf8(c);
  return captions;
}

int TLibraryRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FRows.size()); }

int TLibraryRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kLibraryColumnCount; }

QVariant TLibraryRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  // The other texts come with the list's own columns.
  if (index.column() == 7) return FRows[index.row()].FileName;
  if (index.column() == 31) return index.row() + 1;
  return {};
}

QVariant TLibraryRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return FCaptions.value(section);
  return {};
}

void TLibraryRows::SetCaption(int column, const QString& caption) {
  if (column < 0 || column >= kLibraryColumnCount) return;
  FCaptions[column] = caption;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void TLibraryRows::SetRows(QVector<TRow> rows) {
  beginResetModel();
  FRows = std::move(rows);
  endResetModel();
}

void TLibraryRows::LoadEntry(int row) {
  TRow& r = FRows[row];
  if (r.Entry) return;
  TPlaylistEntry entry;
  entry.Filename = r.FileName;
  const TTagEditResult result =
      ReadEntryInfo(entry, kReadTagsAndInfo | kReadKeepEntry | kReadInfoFromDatabase, nullptr, r.TrackId);
  if (!result.testFlag(trLength)) entry.Duration = int32_t(GetMediaDuration(r.FileName, r.TrackId));
  r.Entry = std::move(entry);
}

void TLibraryRows::DropEntry(int row) {
  FRows[row].Entry.reset();
  emit dataChanged(index(row, 0), index(row, kLibraryColumnCount - 1));
}

// ---- the window ----

TLibraryFrm::TLibraryFrm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("LibraryFrm"));
  setWindowTitle(QStringLiteral("Cratebook"));
  resize(1000, 640);
  gLibraryFrm = this;
  FWindowStrings = {QStringLiteral("Tracks"), QStringLiteral("Duration"), QStringLiteral("Selected"),
                    QStringLiteral("(clear)")};

  // The audio library's "no sound" device needs no set-up here: the sound
  // layer decodes without any output open.
  FRows = new TLibraryRows(this);
  FLV = new QTreeView;
  FLV->setObjectName(QStringLiteral("FLV"));
  FLV->setModel(FRows);
  FLV->setRootIsDecorated(false);
  FLV->setUniformRowHeights(true);
  FLV->setAlternatingRowColors(false);
  FLV->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FLV->setSelectionBehavior(QAbstractItemView::SelectRows);
  FLV->setContextMenuPolicy(Qt::CustomContextMenu);
  FLV->header()->setSectionsMovable(true);
  FLV->header()->setStretchLastSection(false);
  for (auto it = DefaultWidths().cbegin(); it != DefaultWidths().cend(); ++it)
    FLV->header()->resizeSection(it.key(), it.value());
  for (int c = 39; c <= 41; ++c) FLV->header()->setSectionHidden(c, true);

  CreateMenus();
  CreateFilterPanel();

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FFilterPanel);
  layout->addWidget(FLV, 1);
  setCentralWidget(central);

  // The first panel stays empty; the second carries the totals.
  auto* firstPanel = new QLabel;
  firstPanel->setMinimumWidth(ScaleDPI(60));
  statusBar()->addWidget(firstPanel);
  FStatusText = new QLabel;
  FStatusText->setObjectName(QStringLiteral("StatusText"));
  statusBar()->addWidget(FStatusText, 1);

  connect(FLV, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (FLV->indexAt(pos).isValid()) FListMenu->popup(FLV->viewport()->mapToGlobal(pos));
  });

  FBaseIni = std::make_unique<TBaseIni>();
  FBaseIni->Read(false);
  // Screen readers reach the list through Qt's own accessibility.

  FPosSave = new THxPosSave(this);
  FEndpoint = std::make_unique<TWinMsgEndpoint>(QStringLiteral("TLibraryFrm"),
                                                [this](TMessage& m) { HandleMessage(m); });
  // Dropped files arrive as Qt drops (the privilege filter has no
  // counterpart here).
  setAcceptDrops(true);
}

TLibraryFrm::~TLibraryFrm() {
  FEndpoint.reset();
  if (FProfile) SetItemKindsSources({});
  FProfile.reset();
  FBaseIni.reset();
  if (gLibraryFrm == this) gLibraryFrm = nullptr;
}

HWND TLibraryFrm::Handle() const { return FEndpoint->Handle(); }

void TLibraryFrm::CreateMenus() {
  QMenuBar* bar = menuBar();
  auto* library = new QMenu(QStringLiteral("Library"), this);
  library->setObjectName(QStringLiteral("mnuLibrary"));
  bar->addMenu(library);
  AddItem(library, "mnuNewLibrary", QStringLiteral("New..."));
  FLibraryMenus << AddMenu(library, "mnuOpenLibrary", QStringLiteral("Open"));
  AddItem(library, "mnuRenameLibrary", QStringLiteral("Rename..."));
  FLibraryMenus << AddMenu(library, "mnuDeleteLibrary", QStringLiteral("Delete"));
  library->addSeparator();
  AddItem(library, "mnuSendToPlayer", QStringLiteral("Send to player..."));
  AddItem(library, "mnuExport", QStringLiteral("Export..."));
  AddItem(library, "mnuExportSelected", QStringLiteral("Export selected..."));
  library->addSeparator();
  FStyleMenu = AddMenu(library, "mnuStyle", QStringLiteral("Style"));
  for (const QString& name : kStyleNames) {
    QAction* a = FStyleMenu->addAction(name);
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, name] { StyleClick(name); });
  }
  AddItem(library, "mnuPrint", QStringLiteral("Print"));
  library->addSeparator();
  connect(AddItem(library, "mnuExit", QStringLiteral("Exit"), true), &QAction::triggered, this, &QWidget::close);
  connect(library, &QMenu::aboutToShow, this, [this] { CheckStyleMenuItem(FStyleMenu, FBaseIni->Style); });

  auto* edit = bar->addMenu(QStringLiteral("Edit"));
  edit->setObjectName(QStringLiteral("mnuEdit"));
  AddItem(edit, "mnuTrackProperties", QStringLiteral("Track Properties..."));
  AddItem(edit, "mnuDelete", QStringLiteral("Delete"));
  AddItem(edit, "mnuDeleteFromDisk", QStringLiteral("Delete from disk"));
  AddItem(edit, "mnuClear", QStringLiteral("Clear"));
  edit->addSeparator();
  connect(AddItem(edit, "mnuSelectAll", QStringLiteral("Select all"), true), &QAction::triggered, FLV,
          &QAbstractItemView::selectAll);
  connect(AddItem(edit, "mnuInvertSelection", QStringLiteral("Invert selection"), true), &QAction::triggered,
          this, [this] {
            if (FRows->rowCount() == 0) return;
            const QItemSelection all(FRows->index(0, 0),
                                     FRows->index(FRows->rowCount() - 1, kLibraryColumnCount - 1));
            FLV->selectionModel()->select(all, QItemSelectionModel::Toggle);
          });

  auto* add = bar->addMenu(QStringLiteral("Add"));
  add->setObjectName(QStringLiteral("mnuAdd"));
  AddItem(add, "mnuAddFolder", QStringLiteral("Add folder..."));
  AddItem(add, "mnuAddFile", QStringLiteral("Add file..."));
  AddItem(add, "mnuImport", QStringLiteral("Import..."));
  FLibraryMenus << AddMenu(add, "mnuImportFromLibrary", QStringLiteral("Import from library"));

  auto* tools = bar->addMenu(QStringLiteral("Tools"));
  tools->setObjectName(QStringLiteral("mnuTools"));
  connect(AddItem(tools, "mnuProcessTracks", QStringLiteral("Process music tracks..."), true), &QAction::triggered,
          this, &TLibraryFrm::ProcessTracksClick);
  AddItem(tools, "mnuRptTest", QStringLiteral("Repeat Protection Test..."));
  AddItem(tools, "mnuCheckTracks", QStringLiteral("Check music tracks..."));
  AddItem(tools, "mnuScheduleUpdate", QStringLiteral("Schedule automatic update..."));
  tools->addSeparator();
  AddItem(tools, "mnuRemoveNonExistent", QStringLiteral("Remove entries for non-existent tracks"));
  AddItem(tools, "mnuRebuildTagCache", QStringLiteral("Rebuild tag cache"));
  FDatabaseTools = AddItem(tools, "mnuDatabaseTools", QStringLiteral("Database tools"));
  AddItem(tools, "mnuConvertAddInfo", QStringLiteral("Convert additional info"));
  AddItem(tools, "mnuCleanupMetadata", QStringLiteral("Cleanup metadata files"));
  tools->addSeparator();
  AddItem(tools, "mnuUserFields", QStringLiteral("User defined fields..."));
  AddItem(tools, "mnuTagsList", QStringLiteral("Tags list..."));
  AddItem(tools, "mnuTagsCleanup", QStringLiteral("Tags cleanup..."));
  AddItem(tools, "mnuSettings", QStringLiteral("Settings..."));

  auto* help = bar->addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("mnuHelp"));
  AddItem(help, "mnuContents", QStringLiteral("Contents"));

  FListMenu = new QMenu(this);
  FListMenu->setObjectName(QStringLiteral("pmList"));
  AddItem(FListMenu, "pmExportToPlayer", QStringLiteral("Export to player"));
  AddItem(FListMenu, "pmPrelisten", QStringLiteral("Prelisten"));
  FListMenu->addSeparator();
  AddItem(FListMenu, "pmDelete", QStringLiteral("Delete"));
  AddItem(FListMenu, "pmDeleteFromDisk", QStringLiteral("Delete from disk"));
  AddItem(FListMenu, "pmCopyToFolder", QStringLiteral("Copy to folder..."));
  AddItem(FListMenu, "pmMoveToFolder", QStringLiteral("Move to folder..."));
  AddItem(FListMenu, "pmRename", QStringLiteral("Rename..."));
  AddMenu(FListMenu, "pmMoveToLibrary", QStringLiteral("Move to library"))->setEnabled(false);
  AddMenu(FListMenu, "pmCopyToLibrary", QStringLiteral("Copy to library"))->setEnabled(false);
  AddItem(FListMenu, "pmOpenFileLocation", QStringLiteral("Open file location"));
  connect(AddItem(FListMenu, "pmSelectAll", QStringLiteral("Select all"), true), &QAction::triggered, FLV,
          &QAbstractItemView::selectAll);
  FListMenu->addSeparator();
  AddItem(FListMenu, "pmAddTags", QStringLiteral("Add tags..."));
  AddItem(FListMenu, "pmRemoveTags", QStringLiteral("Remove tags..."));
  FListMenu->addSeparator();
  connect(AddItem(FListMenu, "pmClipsmith", QStringLiteral("Clipsmith..."), true), &QAction::triggered, this,
          &TLibraryFrm::ClipsmithClick);
  AddItem(FListMenu, "pmTrackProperties", QStringLiteral("Track Properties..."));

  auto* toolBar = addToolBar(QStringLiteral("Tools"));
  toolBar->setObjectName(QStringLiteral("ToolBar"));
  toolBar->setMovable(false);
  auto* newButton = new QToolButton;
  newButton->setObjectName(QStringLiteral("tbNew"));
  newButton->setText(QStringLiteral("New"));
  newButton->setPopupMode(QToolButton::MenuButtonPopup);
  auto* dropDown = new QMenu(newButton);
  dropDown->setObjectName(QStringLiteral("pmLibraries"));
  newButton->setMenu(dropDown);
  FLibraryMenus << dropDown;
  toolBar->addWidget(newButton);
  for (const auto& [name, caption] :
       {std::pair{"tbRefresh", "Refresh"}, std::pair{"tbAddFile", "Add file"}, std::pair{"tbAddFolder", "Add folder"},
        std::pair{"tbExportToPlayer", "Export to player"}, std::pair{"tbPlay", "Play"}}) {
    QAction* a = toolBar->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setEnabled(false);
  }
  newButton->setEnabled(false);
}

void TLibraryFrm::CreateFilterPanel() {
  FFilterPanel = new QWidget;
  FFilterPanel->setObjectName(QStringLiteral("pnlFilter"));
  auto* grid = new QGridLayout(FFilterPanel);
  grid->setContentsMargins(6, 6, 6, 6);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  const char* const names[] = {"Artist", "Title", "Album", "Year", "Genre", "Comment", "Duration", "Filename"};
  const char* const captions[] = {"Artist", "Title", "Album", "Year", "Genre", "Comment", "Duration", "File name"};
  for (int i = 0; i < 8; ++i) {
    auto* label = new QLabel(QString::fromLatin1(captions[i]));
    label->setObjectName(QStringLiteral("lbl") + QString::fromLatin1(names[i]));
    auto* edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("ed") + QString::fromLatin1(names[i]));
    edit->setClearButtonEnabled(true);
    label->setBuddy(edit);
    const int row = i / 4;
    const int col = (i % 4) * 2;
    grid->addWidget(label, row, col);
    grid->addWidget(edit, row, col + 1);
  }
  auto* tagsLabel = new QLabel(QStringLiteral("Tags"));
  tagsLabel->setObjectName(QStringLiteral("lblTags"));
  FTagsList = new TTagsList;
  FTagsList->setObjectName(QStringLiteral("TagsList"));
  FTagsList->ShowIncludeExclude = true;
  FTagsList->setMinimumHeight(ScaleDPI(24));
  auto* enabled = new QCheckBox(QStringLiteral("Enabled"));
  enabled->setObjectName(QStringLiteral("chEnabled"));
  auto* reset = new QPushButton(QStringLiteral("Reset"));
  reset->setObjectName(QStringLiteral("btnReset"));
  grid->addWidget(tagsLabel, 2, 0);
  grid->addWidget(FTagsList, 2, 1, 1, 5);
  grid->addWidget(enabled, 2, 6);
  grid->addWidget(reset, 2, 7, Qt::AlignRight);
  for (int c = 1; c < 8; c += 2) grid->setColumnStretch(c, 1);
}

void TLibraryFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!dmSQLite.load() || !dmSQLite.load()->PingResult()) {
    MyMessageBox(QStringLiteral("Unable to connect to the database. Please check the connection parameters in "
                                "Kestrova Settings."),
                 QStringLiteral("Database error"), MB_ICONERROR);
    // The program ends when the message loop next runs; the rest still runs.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }
  ApplyDefaultFormFont(this);
  if (!FInitDone) Initialize();
  PostApplyStyle();
  const QSize buttonSize(ScaleDPI(26), ScaleDPI(24));
  if (auto* toolBar = findChild<QToolBar*>(QStringLiteral("ToolBar")))
    for (QToolButton* b : toolBar->findChildren<QToolButton*>()) b->setMinimumSize(buttonSize);
  FMuteHandlers = {};
  if (PlayerIni().MutePlaybackOnPrelistenSecondary) {
    FMuteHandlers.PlaylistMuted = [this] { return FPrelistenMute; };
    FMuteHandlers.TogglePlaylistMute = [this] { TogglePrelistenMute(); };
  }
}

void TLibraryFrm::Initialize() {
  Translate();
  FPosSave->IniFileName = DataFolder() + QStringLiteral("windowpos.ini");
  FPosSave->Key = QStringLiteral("Cratebook");
  FPosSave->RestorePos();
  EnsureFormOnScreen(this);
  (void)LoadTreeColumns(*FLV->header(), FBaseIni->ListColumns);
  ParseCommandLine(QCoreApplication::arguments().mid(1));

  FLV->setFont(FontFromData(FBaseIni->ListViewFont));
  ApplyListColor();
  BuildLibraryMenus();
  try {
    FTagsList->SetTagsFN(GetTagsListFile());
  } catch (const Exception& e) {
    qWarning("Cratebook: %s", qUtf8Printable(e.Message()));
  }
  LoadTagColors();

  if (FBaseIni->LastBaseId != -1) {
    FNoCreatePrompt = true;
    OpenLibrary(FBaseIni->LastBaseId);
    FNoCreatePrompt = false;
  }

  const QStringList fields = LoadCustomFieldNames();
  for (int i = 0; i < 5; ++i) {
    const QString name = i < fields.size() ? fields[i] : QString();
    FRows->SetCaption(kFirstUserFieldColumn + i,
                      name.isEmpty() ? QStringLiteral("(user field %1)").arg(i + 1) : name);
  }

  // Every format decodes through FFmpeg: there are no add-ons to load.
  FProfile = std::make_unique<TProfileStd>(GuiProfileEnvironment(SystemIni().FirstRun));
  LoadProfile(*FProfile, FBaseIni->LastVolume, false);
  SetItemKindsSources({FProfile.get(), &PlayerIni(), MainWindowExists, nullptr});

  const TAddInfoStorageType storage = AddInfoStorage();
  FDatabaseTools->setEnabled(storage != aiNotSet && storage != aiMySQL);
  FInitDone = true;
}

void TLibraryFrm::Translate() {
  try {
    TranslateForm(this, QStringLiteral("Main.Captions"), false);
    TranslateForm(this, QStringLiteral("Main.Menus"), false);
    const THxMemIniFile ini(GetLangFilePath(QString()));
    for (int c = 0; c < kLibraryColumnCount; ++c)
      FRows->SetCaption(c, ini.ReadString(QStringLiteral("Main.ListColumns"), QStringLiteral("c%1").arg(c),
                                          FRows->Caption(c)));
    for (int i = 0; i < FWindowStrings.size(); ++i)
      FWindowStrings[i] = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s%1").arg(i), FWindowStrings[i]);
  } catch (const Exception& e) {
    // An unreadable language file leaves the built-in texts.
    qWarning("Cratebook: %s", qUtf8Printable(e.Message()));
  }
  LoadLangStrings();
}

void TLibraryFrm::BuildLibraryMenus() {
  FLibraryList.clear();
  if (TdmSQLite* db = dmSQLite.load()) db->LibraryGetList(FLibraryList);
  for (QMenu* menu : FLibraryMenus) {
    menu->clear();
    for (int i = 0; i < FLibraryList.size(); ++i) {
      QAction* a = menu->addAction(FLibraryList[i].Name);
      a->setData(i);
      // Opening, deleting and importing come with the library operations.
      a->setEnabled(false);
    }
    if (FLibraryList.isEmpty()) {
      QAction* none = menu->addAction(QStringLiteral("(none)"));
      none->setData(-1);
      none->setEnabled(false);
    }
  }
}

void TLibraryFrm::OpenLibrary(int id) {
  FCurLibrary = {-1, {}};
  for (const TLibraryListItem& item : FLibraryList)
    if (item.Id == id) FCurLibrary = item;
  setWindowTitle(FCurLibrary.Id == -1 ? QStringLiteral("Cratebook")
                                      : QStringLiteral("%1 - %2").arg(QStringLiteral("Cratebook"), FCurLibrary.Name));
  FBaseIni->LastBaseId = id;
}

void TLibraryFrm::LoadTagColors() { FTagColors = TKVTags::GetTagColors(GetTagsListFile()); }

void TLibraryFrm::ReloadProfile() {
  if (FProfile) {
    LoadProfile(*FProfile, FBaseIni->LastVolume, true);
    SetItemKindsSources({FProfile.get(), &PlayerIni(), MainWindowExists, nullptr});
  }
}

void TLibraryFrm::ApplyListColor() {
  const TColor color = (FBaseIni->ListColor != clWindow || TStyleManager::IsSystemStyle())
                           ? FBaseIni->ListColor
                           : TStyleManager::GetStyleColor(scTreeView);
  QPalette p = FLV->palette();
  p.setColor(QPalette::Base, ToQColor(color));
  FLV->setPalette(p);
  // Under a style sheet the viewport keeps the palette it was first given.
  FLV->viewport()->setPalette(p);
}

void TLibraryFrm::PostApplyStyle() { (void)PostMessage(Handle(), MSG_APPLY_STYLE, 0, 0); }

void TLibraryFrm::StyleClick(const QString& name) {
  FBaseIni->Style = name;
  PostApplyStyle();
}

void TLibraryFrm::ApplyConfiguredStyle() {
  QString name = FBaseIni->Style;
  if (!ApplyStyle(name)) MyMessageBox(QStringLiteral("Unable to load style."), QStringLiteral("Error"), MB_ICONWARNING);
  FTagsList->SetColor(TStyleManager::GetStyleColor(scEdit));
  ApplyListColor();
}

void TLibraryFrm::TogglePrelistenMute() { ::TogglePrelistenMute(FPrelistenMute, HostWindow()); }

void TLibraryFrm::ProcessTracksClick() {
  if (FCurLibrary.Id == -1) return;
  // No repaint while the analyses drop and change the rows' entries.
  FLV->setUpdatesEnabled(false);
  ShowBatchDialog(this, *FBaseIni, FProfile.get(), [this](QStringList& files, bool selectedOnly) {
    QList<int> rows;
    if (selectedOnly) {
      for (const QModelIndex& i : FLV->selectionModel()->selectedRows()) rows << i.row();
      std::sort(rows.begin(), rows.end());
    } else {
      for (int r = 0; r < FRows->rowCount(); ++r) rows << r;
    }
    for (int r : rows) {
      files << FRows->Row(r).FileName;
      FRows->DropEntry(r);
    }
  });
  FLV->setUpdatesEnabled(true);
  FLV->viewport()->update();
}

void TLibraryFrm::ClipsmithClick() {
  const QModelIndex focused = FLV->currentIndex();
  if (!focused.isValid()) return;
  const QString file = FRows->Row(focused.row()).FileName;
  if (!StartClipsmith(file, file, Handle()))
    MyMessageBox(QStringLiteral("Error starting Clipsmith."), QStringLiteral("Error"), MB_ICONERROR);
}

void TLibraryFrm::HandleMessage(TMessage& m) {
  const bool fromSelf = m.SenderPid == getpid();
  switch (m.Msg) {
    case MSG_TRACK_NAVIGATE: {
      const HWND editor = HWND(m.LParam);
      if (!IsTrustedRequest(m, editor)) {
        qWarning("Cratebook: track navigation from process %d for window %u ignored", int(m.SenderPid), editor);
        return;
      }
      HandleTrackNavigate(*this, m.WParam, editor, Handle());
      return;
    }
    case MSG_PRELISTEN_STATE:
      if (m.SenderUid != getuid()) return;
      m.Result = SendMessage(HostWindow(), MSG_PRELISTEN_STATE, m.WParam, m.LParam);
      return;
    case MSG_TOOL_EXITED:
      if (fromSelf) ToolExited(TakeExitedEntry(m.WParam));
      return;
    case MSG_APPLY_STYLE:
      if (fromSelf) ApplyConfiguredStyle();
      return;
    default:
      return;
  }
}

void TLibraryFrm::ToolExited(const QString& entry) {
  QSet<QString> changed;
  for (const QString& f : TakeChangedFiles()) changed.insert(f.toCaseFolded());
  if (!entry.isEmpty()) changed.insert(entry.toCaseFolded());
  for (int row = 0; row < FRows->rowCount(); ++row)
    if (changed.contains(FRows->Row(row).FileName.toCaseFolded())) FRows->DropEntry(row);
  FLV->viewport()->update();
}

void TLibraryFrm::closeEvent(QCloseEvent* event) {
  FPosSave->SavePos();
  SaveTreeColumns(*FLV->header(), FBaseIni->ListColumns);
  if (FProfile) FBaseIni->LastVolume = FProfile->RearVolume;
  (void)FBaseIni->Save();
  FLibraryList.clear();
  FreeAudio();
  QMainWindow::closeEvent(event);
}

void TLibraryFrm::FreeAudio() {
  // The profile goes first: the item kinds must not read it once freed.
  if (FProfile) SetItemKindsSources({});
  FProfile.reset();
}

int TLibraryFrm::RowCount() const { return FRows->rowCount(); }

int TLibraryFrm::FirstSelectedRow() const {
  int first = -1;
  for (const QModelIndex& i : FLV->selectionModel()->selectedRows())
    if (first == -1 || i.row() < first) first = i.row();
  return first;
}

QString TLibraryFrm::RowFileName(int row) const { return FRows->Row(row).FileName; }

void TLibraryFrm::LoadRowEntry(int row) { FRows->LoadEntry(row); }

void TLibraryFrm::SelectOnlyRow(int row) {
  const QModelIndex index = FRows->index(row, 0);
  FLV->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FLV->scrollTo(index);
  FLV->viewport()->update();
}

TLibraryFrm* LibraryFrm() { return gLibraryFrm; }
