/*
 * Main window of the ad scheduler. It builds its controls, menus and timers in the constructor,
 * then on the first show loads the stored layout, rebuilds the ad list and the week grid, and
 * creates the audio objects for prelistening. The selected ad lives in a file-level pointer, whose
 * setter also pushes it to the window's grid through gSelectedAdShown. FProfileReadFailure blocks
 * every save while the profile file could not be read. FChangeFlag makes closing offer an export,
 * which runs through TExportFrm. Closing stores the window's geometry and the tree's columns, then
 * frees the audio.
 */
#include "frm_main.h"

#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "HxVirtualTrees.h"
#include "ad_grid_view.h"
#include "ad_export.h"
#include "ad_settings.h"
#include "ads_list.h"
#include "ads_list_model.h"
#include "audio/audio_main.h"
#include "audio/audio_nettransfer.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "audio/widgets/frm_prelisten.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_thread.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/com_profile_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "foundation/widgets/kv_styles.h"
#include "kv_preset.h"
#include "frm_export.h"
#include "frm_mediaplan.h"
#include "frm_overview.h"
#include "platform/msgbox.h"
#include "platform/sound/sound_output.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/style_manager.h"

namespace {

// Read through SelectedAd(), changed through SetSelectedAd().
TAdTrackPar* gSelectedAd = nullptr;
// The window's grid follows the selected ad; empty while no window lives.
std::function<void(TAdTrackPar*)> gSelectedAdShown;
// While empty, the Settings menu item and "Block setup..." stay disabled and ShowSettings does
// nothing.
TAdsSettingsOpener gSettingsOpener;

const QString kSpotwell = QStringLiteral("Spotwell");

// The ad tree's columns; "#" (7) shows first.
constexpr int kAdColumnCount = 8;
// The logical index of the "#" column, which the header moves to visual position 0.
constexpr int kNumberColumn = 7;

// The "Style" menu: caption and the name stored for it. "Metropolis UI"
// entries store another name than they show, so the menu cannot check them.
struct TStyleEntry {
  const char* Caption;
  const char* Name;
};
// The first entry is followed by a separator in the menu. The rest follow in this order.
const TStyleEntry kStyles[] = {
    {"Windows", "Windows"},
    {"Amethyst Kamri", "Amethyst Kamri"},
    {"Carbon", "Carbon"},
    {"Charcoal Dark Slate", "Charcoal dark slate"},
    {"Luna", "Luna"},
    {"Metropolis UI Blue", "Windows10 Blue"},
    {"Metropolis UI Green", "Windows10 Green"},
    {"Sapphire Kamri", "Sapphire Kamri"},
    {"Turquoise Gray", "Turquoise Gray"},
    {"Windows10 SlateGray", "Windows10 SlateGray"},
};

// The grid box's designed width at 96 DPI: a caption column and seven days.
constexpr int kGridBoxWidth = 470;
// Spotwell runs beside the host's playout: below normal, as far as nice goes.
constexpr int kBelowNormalNice = 5;

// Rounds to the nearest pixel. For example, Scaled(6, 144) = lround(9.0) = 9 and Scaled(220, 120)
// = 275.
int Scaled(int v, int dpi) { return int(std::lround(double(v) * dpi / 96.0)); }

/// Rows of one height for the whole tree: the text's height plus a margin.
class TRowHeightDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // FormShow sets it once the form's font is applied.
  int RowHeight = 0;  // px; 0: the style's own
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is replaced; the width stays the style's.
    if (RowHeight > 0) s.setHeight(RowHeight);
    return s;
  }
};

// The button is made without a parent; the caller reparents it or puts it in a layout.
QPushButton* MakeButton(const char* name, const QString& text, bool enabled) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  b->setEnabled(enabled);
  return b;
}

QLabel* MakeTextLabel(QWidget* owner, const char* name, const QString& text) {
  return CreateTextLabel(owner, QString::fromLatin1(name), text);
}

QAction* AddItem(QMenu* menu, const char* name, const QString& caption, bool enabled) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(QString::fromLatin1(name));
  a->setEnabled(enabled);
  return a;
}

/// The locale's long time without its zone: the clock shows the host's
/// time-zone offset, not the system's zone.
QString ClockTimeFormat() {
  // The regex removes the time-zone letters and any spaces before them. For example, "HH:mm:ss t"
  // becomes "HH:mm:ss".
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
  return format.trimmed();
}

/// The profile as an export sees it: its text with the values that only
/// the window and the reports use left at their defaults. Empty when the
/// text cannot be made (no key for the password: the save says so).
QByteArray ExportedText(const TSpotwellIni& settings) {
  // The text round trip yields a separate copy, so the reset fields never touch the live settings.
  // Two profiles that differ only in these fields then give the same text.
  try {
    TSpotwellIni copy;
    const TSpotwellIni defaults;
    LoadComponentFromText(copy, ComponentToText(settings));
    copy.FProfileReportName = defaults.FProfileReportName;
    copy.FInstanceName = defaults.FInstanceName;
    copy.FCustomColors = defaults.FCustomColors;
    copy.FColorFontChecked = defaults.FColorFontChecked;
    copy.FColorFontUnchecked = defaults.FColorFontUnchecked;
    copy.FColorChecked = defaults.FColorChecked;
    copy.FColorUnchecked = defaults.FColorUnchecked;
    copy.FWarnBlockSec = defaults.FWarnBlockSec;
    copy.FWarnAdsCnt = defaults.FWarnAdsCnt;
    copy.FExtendedPriorityRange = defaults.FExtendedPriorityRange;
    copy.FShowAdCountInCells = defaults.FShowAdCountInCells;
    return ComponentToText(copy);
  } catch (const Exception&) {
    // Both sides of a comparison then compare equal, so ShowSettings marks no change.
    return {};
  }
}

}  // namespace

TAdTrackPar* SelectedAd() { return gSelectedAd; }

// The callback is empty while no window lives, so the setter works without a window.
void SetSelectedAd(TAdTrackPar* ad) {
  gSelectedAd = ad;
  if (gSelectedAdShown) gSelectedAdShown(ad);
}

void SetAdsSettingsOpener(TAdsSettingsOpener opener) { gSettingsOpener = std::move(opener); }

// Worked example: width 1180, box 470, 96 DPI gives g = 6, m = 8 and w = 1180 − 470 − 12 − 16 =
// 682. BlockWidth = max(220, trunc(204.6)) = 220, AdsWidth = 462, AdsLeft = 8, GridLeft = 476 and
// BlockLeft = 952, which with 220 + 8 reaches 1180.
TAdsMainLayout ComputeAdsMainLayout(int clientWidth, int gridBoxWidth, int dpi) {
  const int g = Scaled(6, dpi);
  const int m = Scaled(8, dpi);
  const int w = clientWidth - gridBoxWidth - 2 * g - 2 * m;
  TAdsMainLayout r;
  r.BlockWidth = std::max(Scaled(220, dpi), int(std::trunc(w * 0.3)));
  // A window narrower than the layout's minimum gives the ads box width 0 rather than a negative
  // width.
  r.AdsWidth = std::max(0, w - r.BlockWidth);
  r.AdsLeft = m;
  r.GridLeft = r.AdsLeft + r.AdsWidth + g;
  r.BlockLeft = r.GridLeft + gridBoxWidth + g;
  return r;
}

// ---------------------------------------------------------------------------
// Audio objects

/// The device manager and the playback controller of the prelisten window,
/// made at the first show and freed at the close.
struct TAdsMainFrm::TAudioObjects {
  std::unique_ptr<TAudio> Devices;
  std::unique_ptr<TPlayback> Playback;  // made on Devices' mixer: freed first
};

// Null before CreateAudio and after FreeAudio.
TPlayback* TAdsMainFrm::Playback() const { return FAudio ? FAudio->Playback.get() : nullptr; }

void TAdsMainFrm::CreateAudio() {
  // Every format decodes through FFmpeg: the list is what it decodes.
  LoadBassPlugins(ProgramFolder() + QStringLiteral("plugins"), false);
  // The devices come first, because the playback controller is built on their music mixer.
  FAudio = std::make_unique<TAudioObjects>();
  FAudio->Devices = std::make_unique<TAudio>(&SystemIni(), [](const QString& text) { ReportError(text); });
  Audio = FAudio->Devices.get();
  FProfile = std::make_unique<TProfileStd>(GuiProfileEnvironment(false));
  // The prelisten volume comes from the settings, and closeEvent writes it back.
  FProfile->RearVolume = AdSettings().FPrelistenVol;
  InstallPlaybackEngineClasses();
  FAudio->Playback =
      std::make_unique<TPlayback>(FAudio->Devices->MusicMixer(), nullptr, [] { return NowWithTimeZone(); });
  FAudio->Playback->Name = kSpotwell;
  FAudio->Playback->PlayerSettings = &PlayerIni();
  FAudio->Playback->ProfileSettings = FProfile.get();
  FAudio->Playback->InputManager = FAudio->Devices.get();
  // Hands the prelisten window the controller's stream manager and settings; FreeAudio clears this
  // before the controller goes.
  SetPrelistenPlayback({&FAudio->Playback->StreamManager(), FProfile.get(), &PlayerIni(), 0});
}

void TAdsMainFrm::FreeAudio() {
  if (!FAudio) return;
  // The prelisten window plays through the controller: it goes first.
  if (TPrelistenFrm* frm = CurrentPrelistenFrm()) {
    frm->close();
    QCoreApplication::sendPostedEvents(frm, QEvent::DeferredDelete);
  }
  // The prelisten window loses its playback before the controller it points into is reset.
  SetPrelistenPlayback({});
  TPlayback::Shutdown();
  FAudio->Playback.reset();
  // A stream still connecting must not keep the program from closing.
  constexpr int kShutdownWaitMs = 5000;
  // Each wait is capped at 5000 ms; a timeout only logs a warning and the shutdown goes on.
  if (!WaitForNetTransfers(kShutdownWaitMs)) qWarning("Spotwell: network transfers still running at exit");
  if (!FinishBackgroundTerminators(std::chrono::milliseconds(kShutdownWaitMs)))
    qWarning("Spotwell: threads still ending at exit");
  // The global is cleared only while it still points at this window's devices.
  if (Audio == FAudio->Devices.get()) Audio = nullptr;
  FAudio.reset();
}

// ---------------------------------------------------------------------------
// Creation

TAdsMainFrm::TAdsMainFrm(const QString& profileReadFailure, QWidget* parent)
    : QMainWindow(parent), FProfileReadFailure(profileReadFailure) {
  setObjectName(QStringLiteral("AdsMainFrm"));
  setWindowTitle(kSpotwell);
  FWarningTexts = {QStringLiteral("Duration limit exceeded"), QStringLiteral("Too many ads"),
                   QStringLiteral("Two or more consecutive ads of the same type")};

  // The settings were read by the start (ReadCurrentProfile) before this.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  // The priority is only ever lowered: a process already at nice 5 or higher keeps its value.
  if (errno == 0 && nice < kBelowNormalNice) (void)::setpriority(PRIO_PROCESS, 0, kBelowNormalNice);
  // Decoding works without a sound card on the no-sound device. The
  // warning beeper and COM have no counterpart here.
  (void)SoundInit(0, 44100);

  CreateControls();
  CreateMenus();
  ConnectGrid();
  // Set after CreateControls, when SG exists; the destructor clears it first.
  gSelectedAdShown = [this](TAdTrackPar* ad) { SG->SetAd(ad); };

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Ticks once a second to refresh the clock in Label3.
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TAdsMainFrm::UpdateClock);
  Timer1->start();
  tmrFirstLaunch = new QTimer(this);
  tmrFirstLaunch->setObjectName(QStringLiteral("tmrFirstLaunch"));
  // Fires once, 100 ms after FormShow starts it on a first run, so the question comes after the
  // window is up.
  tmrFirstLaunch->setInterval(100);
  tmrFirstLaunch->setSingleShot(true);
  connect(tmrFirstLaunch, &QTimer::timeout, this, &TAdsMainFrm::FirstLaunch);
  tmrSaveAds = new QTimer(this);
  tmrSaveAds->setObjectName(QStringLiteral("tmrSaveAds"));
  // Single-shot: each start() restarts the 250 ms wait, so a burst of starts ends in one
  // SaveAdsTimer.
  tmrSaveAds->setInterval(250);
  tmrSaveAds->setSingleShot(true);
  connect(tmrSaveAds, &QTimer::timeout, this, &TAdsMainFrm::SaveAdsTimer);

  // The designed size; PlaceWindow replaces it with the stored one on the first show.
  resize(ScaleDPI(1180), ScaleDPI(640));
  SetStyle(AdSettings().FStyle);
  // Screen readers reach the tree through Qt's own accessibility.
}

TAdsMainFrm::~TAdsMainFrm() {
  // Cleared first, so the SetSelectedAd(nullptr) below does not reach the grid of a window being
  // destroyed.
  gSelectedAdShown = nullptr;
  FreeAudio();
  FProfile.reset();
  // SoundFree runs only when device 0 can be selected again.
  if (SoundSetDevice(0)) (void)SoundFree();
  SetSelectedAd(nullptr);
}

void TAdsMainFrm::CreateControls() {
  auto* central = new QWidget;
  central->setObjectName(QStringLiteral("Central"));
  setCentralWidget(central);

  Label3 = new QLabel(central);
  Label3->setObjectName(QStringLiteral("Label3"));
  Button4 = MakeButton("Button4", QStringLiteral("Block setup..."), false);
  Button1 = MakeButton("Button1", QStringLiteral("Ads overview"), true);
  bts_listedit = MakeButton("bts_listedit", QStringLiteral("Create playlists and events"), true);
  Button2 = MakeButton("Button2", QStringLiteral("Close"), true);
  // MakeButton leaves buttons without a parent; these sit on the central widget and are placed by
  // LayoutControls.
  for (QPushButton* b : {Button4, Button1, bts_listedit, Button2}) b->setParent(central);
  connect(bts_listedit, &QPushButton::clicked, this, &TAdsMainFrm::ExportClick);
  connect(Button2, &QPushButton::clicked, this, &QWidget::close);
  // Opens the settings at page 2.
  connect(Button4, &QPushButton::clicked, this, [this] { ShowSettings(2); });
  auto* reports = new QMenu(this);
  reports->setObjectName(QStringLiteral("pmReports"));
  connect(AddItem(reports, "All1", QStringLiteral("All"), true), &QAction::triggered, this,
          [this] { ShowAdsOverview(this, WeekGridSlots(AdSettings(), WeekStartsMonday())); });
  connect(AddItem(reports, "Selected1", QStringLiteral("Selected"), true), &QAction::triggered, this, [this] {
    // The media plan needs exactly one ad, so it refuses when none is selected.
    if (!SelectedAd()) {
      MyMessageBox(QStringLiteral("Please select one ad in the list."), QStringLiteral("Error"), MB_ICONERROR);
      return;
    }
    ShowMediaPlan(this, SelectedAd());
  });
  connect(Button1, &QPushButton::clicked, this,
          [this, reports] { reports->popup(Button1->mapToGlobal(QPoint(0, Button1->height()))); });

  // The ads.
  GroupBox2 = new QGroupBox(QStringLiteral("Ads"), central);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  Button3 = MakeButton("Button3", QStringLiteral("Add"), false);
  btEdit = MakeButton("btEdit", QStringLiteral("Edit"), false);
  BitBtn9 = MakeButton("BitBtn9", QStringLiteral("Delete"), false);
  edSearch = new QLineEdit;
  edSearch->setObjectName(QStringLiteral("edSearch"));
  edSearch->setClearButtonEnabled(true);
  edSearch->setEnabled(false);
  FLV = new THxVirtualTree;
  FLV->setObjectName(QStringLiteral("FLV"));
  FAdsList = new TAdsList(this);
  FAdsModel = FAdsList->Model();
  FLV->setModel(FAdsList->Proxy());
  FLV->setItemDelegate(new TRowHeightDelegate(FLV));
  FLV->setUniformRowHeights(true);
  FLV->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FLV->setSelectionBehavior(QAbstractItemView::SelectRows);
  FLV->setAllColumnsShowFocus(true);
  FLV->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QHeaderView* header = FLV->header();
  header->setSectionsMovable(true);
  header->setStretchLastSection(true);
  header->setSortIndicatorShown(false);
  // Only the visual order changes: logical column 7 is still "#", so widths[7] = 36 applies to it.
  header->moveSection(header->visualIndex(kNumberColumn), 0);
  // Designed widths; the stored ones replace them at the first show.
  const int widths[kAdColumnCount] = {160, 80, 80, 60, 50, 80, 120, 36};
  for (int c = 0; c < kAdColumnCount; ++c) header->resizeSection(c, widths[c]);
  auto* adButtons = new QHBoxLayout;
  adButtons->addWidget(Button3);
  adButtons->addWidget(btEdit);
  adButtons->addWidget(BitBtn9);
  adButtons->addWidget(edSearch, 1);
  auto* adsLayout = new QVBoxLayout(GroupBox2);
  adsLayout->addLayout(adButtons);
  adsLayout->addWidget(FLV, 1);

  // The selected ad's week grid.
  GroupBox1 = new QGroupBox(QStringLiteral("Selected Ad properties"), central);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  Button5 = MakeButton("Button5", QStringLiteral("Edit"), true);
  Label4 = new QLabel;
  Label4->setObjectName(QStringLiteral("Label4"));
  SG = new TWeekGridView;
  SG2 = new QTableWidget(1, 8, GroupBox1);
  SG2->setObjectName(QStringLiteral("SG2"));
  // Kept hidden: a 1×8 table that the window never shows.
  SG2->hide();
  auto* gridTop = new QHBoxLayout;
  gridTop->addWidget(Button5);
  gridTop->addWidget(Label4, 1);
  auto* gridLayout = new QVBoxLayout(GroupBox1);
  gridLayout->addLayout(gridTop);
  gridLayout->addWidget(SG, 1);

  // The selected block.
  GroupBox3 = new QGroupBox(QStringLiteral("Block"), central);
  GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
  BLV = new QTreeView;
  BLV->setObjectName(QStringLiteral("BLV"));
  BLV->setRootIsDecorated(false);
  BLV->setModel(new QStandardItemModel(0, 0, BLV));
  BLV->header()->hide();
  Label1 = new QLabel;
  Label1->setObjectName(QStringLiteral("Label1"));
  Image1 = new QLabel;
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  Image1->hide();
  aiTrackCount = new QProgressBar;
  aiTrackCount->setObjectName(QStringLiteral("aiTrackCount"));
  // A 0..0 range makes the bar draw as busy.
  aiTrackCount->setRange(0, 0);  // busy
  aiTrackCount->setTextVisible(false);
  aiTrackCount->setMaximumHeight(6);
  aiTrackCount->hide();
  Button6 = MakeButton("Button6", QStringLiteral("Test all blocks"), false);
  btPrelistenBlock = MakeButton("btPrelistenBlock", QStringLiteral("Prelisten block"), false);
  auto* total = new QHBoxLayout;
  total->addWidget(Image1);
  total->addWidget(Label1, 1);
  auto* blockButtons = new QHBoxLayout;
  blockButtons->addWidget(Button6);
  blockButtons->addWidget(btPrelistenBlock);
  auto* blockLayout = new QVBoxLayout(GroupBox3);
  blockLayout->addWidget(BLV, 1);
  blockLayout->addWidget(aiTrackCount);
  blockLayout->addLayout(total);
  blockLayout->addLayout(blockButtons);

  // Texts only the translation reaches.
  MakeTextLabel(central, "sTestComplete",
                QStringLiteral("%d blocks have warnings. The blocks are marked with \"!\" in the grid."));
  MakeTextLabel(central, "sWarnLarge", QStringLiteral("Block is too large"));
  MakeTextLabel(central, "sWarnSameType", QStringLiteral("Two or more ads in a row of the same type"));
  MakeTextLabel(central, "sNewGroup", QStringLiteral("New group"));
  MakeTextLabel(central, "sNoGroup", QStringLiteral("(no group)"));
  str2 = MakeTextLabel(central, "str2",
                       QStringLiteral("This is the first start of Spotwell. Do you want to set up the ad blocks now?"));
  str3 = MakeTextLabel(central, "str3", kSpotwell);
  FAdsList->Attach();

  // The grid box keeps a fixed width, and ComputeAdsMainLayout splits the rest between the ads and
  // block boxes.
  GroupBox1->setFixedWidth(ScaleDPI(kGridBoxWidth));
  const int g = ScaleDPI(6), m = ScaleDPI(8);
  // At 96 DPI this is 470 + 440 + 12 + 16 = 938 px, where the layout gives both side boxes 220 px
  // (w = 440 and trunc(132) < 220).
  setMinimumSize(ScaleDPI(kGridBoxWidth + 2 * 220) + 2 * g + 2 * m, ScaleDPI(360));
}

void TAdsMainFrm::CreateMenus() {
  QMenuBar* bar = menuBar();
  FFileMenu = bar->addMenu(QStringLiteral("File"));
  FFileMenu->setObjectName(QStringLiteral("File1"));
  // Profiles and the settings dialog come with their own windows.
  connect(AddItem(FFileMenu, "NewProfile1", QStringLiteral("New Profile..."), true), &QAction::triggered, this,
          &TAdsMainFrm::NewProfileClick);
  FLoadProfileMenu = FFileMenu->addMenu(QStringLiteral("Load Profile"));
  FLoadProfileMenu->setObjectName(QStringLiteral("LoadProfile1"));
  FDeleteProfileMenu = FFileMenu->addMenu(QStringLiteral("Delete Profile"));
  FDeleteProfileMenu->setObjectName(QStringLiteral("DeleteProfile1"));
  FFileMenu->addSeparator();
  FSettingsAction = AddItem(FFileMenu, "Settings1", QStringLiteral("Settings..."), false);
  connect(FSettingsAction, &QAction::triggered, this, [this] { ShowSettings(0); });
  FStyleMenu = FFileMenu->addMenu(QStringLiteral("Style"));
  FStyleMenu->setObjectName(QStringLiteral("Style1"));
  // The flag puts a separator after the first entry only.
  bool first = true;
  for (const TStyleEntry& s : kStyles) {
    QAction* a = FStyleMenu->addAction(QString::fromLatin1(s.Caption));
    a->setCheckable(true);
    const QString name = QString::fromLatin1(s.Name);
    connect(a, &QAction::triggered, this, [this, name] { SetStyle(name); });
    if (first) FStyleMenu->addSeparator();
    first = false;
  }
  connect(AddItem(FFileMenu, "OpenWorkingDir1", QStringLiteral("Open Working Dir"), true), &QAction::triggered, this,
          [] {
            const QString folder = AdSettings().FWorkFolder;
            // A missing folder and a failed open both end in one error box naming the folder.
            if (!QDir(folder).exists() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
              ShowErrorMessage(QStringLiteral("Unable to open the folder %1.").arg(QDir::toNativeSeparators(folder)));
          });
  FFileMenu->addSeparator();
  connect(AddItem(FFileMenu, "Exit1", QStringLiteral("Exit"), true), &QAction::triggered, this, &QWidget::close);
  // Re-checked at each opening, since the opener and the stored style can change between openings.
  connect(FFileMenu, &QMenu::aboutToShow, this, [this] {
    FSettingsAction->setEnabled(bool(gSettingsOpener));
    CheckStyleMenuItem(FStyleMenu, AdSettings().FStyle);
  });

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("Help1"));
  connect(AddItem(help, "Contents1", QStringLiteral("Contents"), true), &QAction::triggered, this,
          [] { ShowHelpTopic(GetHelpFile() + QStringLiteral("::/advertisement_scheduler.htm")); });
}

// ---------------------------------------------------------------------------
// First show

void TAdsMainFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Init runs only on the first show.
  if (FInitDone) return;
  try {
    FormShow();
  } catch (const Exception& e) {
    // A partial init is not retried on the next show.
    FInitDone = true;  // once, even when a step failed
    ShowErrorMessage(e.Message());
  }
}

void TAdsMainFrm::FormShow() {
  TSpotwellIni& settings = AdSettings();
  (void)ConvertLegacyAds(settings);
  Translate();
  PlaceWindow();
  QHeaderView* header = FLV->header();
  // Stored column widths replace the designed ones only when some were saved.
  if (settings.FListCols.Count() > 0) (void)LoadTreeColumns(*header, settings.FListCols);
  ApplyDefaultFormFont(this);
  // Set after the form font is applied, so the height follows the text actually drawn: the text's
  // height plus 8 scaled px.
  static_cast<TRowHeightDelegate*>(FLV->itemDelegate())->RowHeight =
      FLV->fontMetrics().boundingRect(QStringLiteral("Xy")).height() + ScaleDPI(8);
  LayoutTopButtons();
  Button4->setEnabled(bool(gSettingsOpener));
  // Appended after Translate, so the translated caption gets the "...".
  Button3->setText(Button3->text() + QStringLiteral("..."));
  // Only a stored column in 0..7 turns sorting on, and direction 1 means descending. Any other
  // value leaves the tree unsorted.
  if (settings.FSortColumn >= 0 && settings.FSortColumn < kAdColumnCount) {
    header->setSortIndicatorShown(true);
    FLV->sortByColumn(settings.FSortColumn, settings.FSortDirection == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
  CreateProfileMenus();
  ReloadAll();
  // The flag is cleared right after the timer starts, so the next save records that the first run
  // is done.
  if (settings.FFirstRun) tmrFirstLaunch->start();
  settings.FFirstRun = false;
  CreateAudio();
  DetectTimeZoneOffset();
  UpdateClock();
  FHoverPos = QPoint(-1, -1);
  FInitDone = true;
  LayoutControls();
  if (!FProfileReadFailure.isEmpty()) {
    // After the show, so the box has the window behind it.
    QMetaObject::invokeMethod(
        this, [this, file = GetSettingsPath(), failure = FProfileReadFailure] { TellProfileReadFailure(file, failure); },
        Qt::QueuedConnection);
  }
}

void TAdsMainFrm::Translate() {
  try {
    TranslateForm(this, QStringLiteral("Ads.Captions"), false);
    const THxMemIniFile ini(GetLangFilePath(QString()));
    // Column c reads key "c<c>" from the section "AdsList.Columns"; a missing key keeps the
    // current header.
    for (int c = 0; c < kAdColumnCount; ++c) {
      const QString current = FAdsModel->headerData(c, Qt::Horizontal).toString();
      FAdsModel->setHeaderData(c, Qt::Horizontal,
                               ini.ReadString(QStringLiteral("AdsList.Columns"), QStringLiteral("c%1").arg(c), current));
    }
    // Warning i reads key "s<i>" from the "Strings" section; a missing key keeps the built-in
    // text.
    for (int i = 0; i < FWarningTexts.size(); ++i)
      FWarningTexts[i] = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s%1").arg(i), FWarningTexts[i]);
  } catch (const Exception& e) {
    // An unreadable language file leaves the built-in texts.
    qWarning("Spotwell: %s", qUtf8Printable(e.Message()));
  }
}

void TAdsMainFrm::PlaceWindow() {
  const TSpotwellIni& s = AdSettings();
  // State 1 maximizes and 0 restores the stored geometry. Any other value centers the designed
  // size.
  switch (s.FState) {
    case 1:
      setWindowState(windowState() | Qt::WindowMaximized);
      break;
    case 0:
      if (s.FW > 0 && s.FH > 0) resize(s.FW, s.FH);  // a damaged size keeps the designed one
      move(s.FX, s.FY);
      EnsureFormOnScreen(this);
      break;
    default:
      CenterFormOnMonitor(this, nullptr);
      break;
  }
  // A saved or designed size larger than this screen (a higher scale, a
  // smaller monitor) would leave the block panel and Close off it.
  FitFormOnScreen(this);
}

void TAdsMainFrm::LayoutTopButtons() {
  // Each button gets its text width plus a scaled extra. For example, 100 px of text + 12 gives
  // 112 px, unless the style's size hint is wider.
  const auto fit = [](QPushButton* b, int extra) {
    // The rule's width, or more where the style's padding needs it.
    const int rule = b->fontMetrics().horizontalAdvance(b->text()) + ScaleDPI(extra);
    b->resize(std::max(rule, b->sizeHint().width()), b->sizeHint().height());
  };
  fit(bts_listedit, 12);
  fit(Button1, 30);
  fit(Button4, 12);
  Button2->resize(Button2->sizeHint());
}

void TAdsMainFrm::LayoutControls() {
  QWidget* client = centralWidget();
  const int width = client->width();
  const int height = client->height();
  const int g = ScaleDPI(6);
  const int m = ScaleDPI(8);
  int right = width - m;
  // The buttons are placed from the right edge leftwards, so bts_listedit is rightmost and right
  // ends left of Button4.
  for (QPushButton* b : {bts_listedit, Button1, Button4}) {
    b->move(right - b->width(), m);
    right -= b->width() + g;
  }
  const int rowHeight = bts_listedit->height();
  // The clock gets the room left of the buttons, clamped at 0.
  Label3->setGeometry(m, m, std::max(0, right - m), rowHeight);
  Button2->move(width - m - Button2->width(), height - m - Button2->height());
  const int top = m + rowHeight + g;
  // The three boxes fill the space between the top row and Button2, clamped at 0 on a very short
  // window.
  const int boxHeight = std::max(0, Button2->y() - g - top);
  const TAdsMainLayout l = ComputeAdsMainLayout(width, GroupBox1->width(), GetCurrentDPI());
  GroupBox2->setGeometry(l.AdsLeft, top, l.AdsWidth, boxHeight);
  GroupBox1->setGeometry(l.GridLeft, top, GroupBox1->width(), boxHeight);
  GroupBox3->setGeometry(l.BlockLeft, top, l.BlockWidth, boxHeight);
}

void TAdsMainFrm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayoutControls();
}

void TAdsMainFrm::FirstLaunch() {
  // The timer fires only once anyway; stopping it keeps a repeat from asking twice.
  tmrFirstLaunch->stop();
  if (MyMessageBox(str2->text(), str3->text(), MB_YESNO | MB_ICONINFORMATION) == IDYES) ShowSettings(0);
}

void TAdsMainFrm::SaveAdsTimer() {
  // The save can show a modal box whose event loop may fire the timer again; a second save is
  // skipped then.
  if (FSaveAdsTag == 1) return;  // a save is already running (its box is up)
  tmrSaveAds->stop();
  FSaveAdsTag = 1;
  struct TReset {
    int& Tag;
    // The guard also clears the tag when SaveSettings throws.
    ~TReset() { Tag = 0; }
  } reset{FSaveAdsTag};
  SaveSettings(false);
}

void TAdsMainFrm::UpdateClock() {
  const QDateTime now = DateTimeToQt(NowWithTimeZone());
  const QLocale locale;
  Label3->setText(locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
                  locale.toString(now.time(), ClockTimeFormat()));
}

// ---------------------------------------------------------------------------
// Shared operations

void TAdsMainFrm::SetStyle(const QString& name) {
  AdSettings().FStyle = name;
  // Queued, so the style applies after the triggering menu action has returned.
  QMetaObject::invokeMethod(this, &TAdsMainFrm::OnSetStyle, Qt::QueuedConnection);
}

void TAdsMainFrm::OnSetStyle() {
  QString name = AdSettings().FStyle;
  if (!ApplyStyle(name)) MyMessageBox(QStringLiteral("Unable to load style."), QStringLiteral("Error"), MB_ICONWARNING);
  // The name is written back after ApplyStyle has had it.
  AdSettings().FStyle = name;
  const TColor color = TStyleManager::GetStyleColor(scListView);
  QPalette p = FLV->palette();
  p.setColor(QPalette::Base, ToQColor(color));
  FLV->setPalette(p);
  FLV->viewport()->setPalette(p);
  // A list background with luminance below 100 counts as dark for the list's colors.
  FIsDarkTheme = ColorLuminance(color) < 100;
  FAdsList->StyleChanged(FIsDarkTheme);
}

void TAdsMainFrm::Changed() {
  // FChangeFlag makes closing offer an export.
  FChangeFlag = true;
  FreeAdCache();
}

void TAdsMainFrm::SaveSettings(bool quiet) {
  // A quiet save writes the file without marking a change.
  if (!quiet) Changed();
  // The start could not read the file: saving would cost the user its ads.
  if (!FProfileReadFailure.isEmpty()) return;
  (void)AdSettings().Save(GetSettingsPath());
}

void TAdsMainFrm::JudgeProfileRead(const TSettingsComponent::TReadResult& read) {
  // A good read gives an empty text, which allows saving again.
  FProfileReadFailure = ProfileReadFailure(read, GetSettingsPath());
  if (!FProfileReadFailure.isEmpty()) TellProfileReadFailure(GetSettingsPath(), FProfileReadFailure);
}

void TAdsMainFrm::TellProfileReadFailure(const QString& file, const QString& failure) {
  // Switching back and forth must not ask the user to read it again.
  const QString key = QFileInfo(file).absoluteFilePath();
  if (FToldUnreadable.contains(key)) return;
  FToldUnreadable.insert(key);
  MyMessageBox(failure + QStringLiteral("\r\n\r\nChanges are not saved, so that the file stays as it is."), kSpotwell,
               MB_OK | MB_ICONERROR);
}

void TAdsMainFrm::ShowSettings(int page) {
  if (!gSettingsOpener) return;
  // Only export-relevant text is compared, so changing colors or names alone does not ask for a
  // new export.
  const QByteArray before = ExportedText(AdSettings());
  const bool saved = gSettingsOpener(this, page);
  // Block hours, intro, outro, sweepers and events reach every playlist;
  // the sub-dialogs keep what they stored even after a Cancel.
  if (ExportedText(AdSettings()) != before) Changed();
  // A clash of working folders keeps the dialog open with the settings
  // already saved: a Cancel after it must not leave the grid behind.
  if (saved) SettingsSaved();
}

void TAdsMainFrm::SettingsSaved() {
  BuildGrid();
  UpdateCaption();
}

void TAdsMainFrm::ReloadAll() {
  // The selection is cleared before the rebuild frees the ads it could point to.
  SetSelectedAd(nullptr);
  FAdsList->RebuildList();
  BuildGrid();
  UpdateCaption();
}

void TAdsMainFrm::BuildGrid() {
  SG->SetWarningTexts(FWarningTexts);
  SG->BuildGrid();
  Label4->clear();
  // The rebuilt grid has no current cell, so the preview has no block.
  FAdsList->UpdateBlockDisplay();
}

void TAdsMainFrm::UpdateCaption() {
  const QString instance = AdSettings().FInstanceName;
  // For example, instance "Studio" with profile "Morning" gives "Studio - Spotwell - Morning";
  // with neither it is just "Spotwell".
  QString caption = instance;
  if (!instance.isEmpty()) caption += QStringLiteral(" - ");
  caption += kSpotwell;
  if (!IsDefaultProfile()) caption += QStringLiteral(" - ") + ProfileNameOf(GetSettingsPath());
  setWindowTitle(caption);
}

void TAdsMainFrm::OnPrevInstance() {
  // A minimized window needs showNormal to come back; raise and activate then bring it forward.
  if (isMinimized())
    showNormal();
  else
    show();
  raise();
  activateWindow();
}

void TAdsMainFrm::ExportClick() {
  // A quiet save, so the profile files the worker reads match the window without marking a change.
  SaveSettings(true);
  TExportFrm dialog(this);
  dialog.SetOnExported([this] { ResetChanged(); });
  // Only the default profile's failure matters here: the dialog reads other profiles' defaults
  // itself.
  dialog.SetDefaultProfileUnread(IsDefaultProfile() && !FProfileReadFailure.isEmpty());
  dialog.exec();
}

void TAdsMainFrm::SetDropHandler(std::function<void(const QStringList& files)> handler) {
  FDropHandler = std::move(handler);
  // Drops are accepted only while there is a handler to receive them.
  setAcceptDrops(bool(FDropHandler));
}

void TAdsMainFrm::dragEnterEvent(QDragEnterEvent* event) {
  if (FDropHandler && event->mimeData()->hasUrls()) AcceptFileDrop(event);
}

void TAdsMainFrm::dragMoveEvent(QDragMoveEvent* event) {
  if (FDropHandler && event->mimeData()->hasUrls()) AcceptFileDrop(event);
}

void TAdsMainFrm::dropEvent(QDropEvent* event) {
  // The ads name the files where they are: the source keeps them.
  if (!AcceptFileDrop(event)) return;
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  // The drop ends first; adding the files may open windows of its own.
  if (!files.isEmpty() && FDropHandler)
    QMetaObject::invokeMethod(this, [this, files] { if (FDropHandler) FDropHandler(files); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Closing

void TAdsMainFrm::closeEvent(QCloseEvent* event) {
  // ExportClick opens a modal dialog during the close, so a second close request meanwhile is
  // ignored.
  if (FClosing) {
    event->ignore();
    return;
  }
  FClosing = true;
  TSpotwellIni& settings = AdSettings();
  if (FChangeFlag &&
      MyMessageBox(LangStrings()[49], QStringLiteral("Export"), MB_YESNO | MB_ICONQUESTION) == IDYES)
    ExportClick();

  if (isMaximized()) {
    settings.FState = 1;
  } else {
    settings.FState = 0;
    // A minimized window stores its normal geometry, not the minimized one.
    const QRect r = isMinimized() ? normalGeometry() : QRect(pos(), size());
    settings.FX = r.x();
    settings.FY = r.y();
    settings.FW = r.width();
    settings.FH = r.height();
  }
  QHeaderView* header = FLV->header();
  // -1 records an unsorted tree; FormShow treats it as "no sort".
  settings.FSortColumn = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
  settings.FSortDirection = header->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0;
  SaveTreeColumns(*header, settings.FListCols);
  // One save with the prelisten volume in it: the same file as saving twice,
  // and one error box when the file cannot be written.
  if (FProfile) settings.FPrelistenVol = FProfile->RearVolume;
  // This single save also carries the geometry and columns set above.
  SaveSettings(true);
  Timer1->stop();
  // The audio is freed after the save, so the save still sees FProfile's volume.
  FreeAudio();
  FProfile.reset();
  QMainWindow::closeEvent(event);
  // Cleared after the close, so a later close request is handled again.
  FClosing = false;
  emit Closed();
}
