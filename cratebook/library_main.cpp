#include "library_main.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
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
#include <memory>
#include <unordered_map>

#include "audio/audio_playback_ctl.h"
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
#include "foundation/kv_utils.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/com_profile_widgets.h"
#include "foundation/widgets/frm_columns.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/hx_possave.h"
#include "foundation/widgets/kv_styles.h"
#include "frm_batch.h"
#include "frm_repeatprotection.h"
#include "frm_scheduleupdate.h"
#include "frm_settings.h"
#include "frm_tagedit.h"
#include "platform/msgbox.h"
#include "platform/sound/sound_output.h"
#include "platform/sys_colors.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"
#include "store/widgets/HxTagsList.h"

#include "cb_audio.h"
#include "cb_listactions.h"
#include "cb_prelisten.h"
#include "library_add.h"
#include "maint_actions.h"

namespace {

TLibraryFrm* gLibraryFrm = nullptr;

bool MainWindowExists() { return gLibraryFrm != nullptr; }

TPrelistenOpener gPrelistenOpener;

const QString kCratebook = QStringLiteral("Cratebook");
// How long a refresh of a shown list waits for its paint before it sums the
// play lengths anyway (the window may be covered or minimized).
constexpr int kTotalWaitForPaintMs = 500;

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

void SetPrelistenOpener(TPrelistenOpener opener) { gPrelistenOpener = std::move(opener); }

const TPrelistenOpener& PrelistenOpener() { return gPrelistenOpener; }

// ---- the list ----

/// The track list's view. A flat list selects all its rows as one range:
/// the tree's own walk over every row costs tens of ms at 100,000 tracks.
class TLibraryTree : public QTreeView {
public:
  using QTreeView::QTreeView;

  void selectAll() override {
    QItemSelectionModel* selection = selectionModel();
    QAbstractItemModel* rows = model();
    if (!selection || !rows || selectionMode() == SingleSelection || selectionMode() == NoSelection) return;
    const int count = rows->rowCount(rootIndex());
    const int columns = rows->columnCount(rootIndex());
    if (count == 0 || columns == 0) return;
    selection->select(QItemSelection(rows->index(0, 0, rootIndex()), rows->index(count - 1, columns - 1, rootIndex())),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
};

// ---- painting ----

/// Paints the cells of the track list: the ground of disabled tracks, the
/// grey of artist and title taken from the file name, the tag chips, the
/// play icon and the grid lines. Owned by the window.
class TLibraryDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    if (!Rows->IsLoaded(row)) {
      if (FLoadNs > kPaintBudgetMs * 1000000LL) {
        PaintUnloaded(painter, option, index);
        return;
      }
      QElapsedTimer load;
      load.start();
      (void)Rows->LoadEntry(row);
      FLoadNs += load.nsecsElapsed();
    }
    const TPlaylistEntry& entry = Rows->LoadEntry(row);
    const int column = index.column();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (entry.DisableSong && !selected) painter->fillRect(option.rect, ToQColor(DisabledRowColor(ListColor)));
    const bool derived = (column == lcArtist || column == lcTitle) && Rows->IsDerived(row);
    const QColor text = ToQColor(LibraryCellTextColor(column, derived, MarkEmptyTags, TextColor));
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    if (column == lcTags || column == lcPrelisten) {
      QStyleOptionViewItem opt(option);
      initStyleOption(&opt, index);
      opt.palette = TextPalette(opt.palette, text);
      const QString tags = column == lcTags ? opt.text : QString();
      opt.text.clear();
      style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
      if (!tags.isEmpty()) {
        TKVTags::PaintTagsCell(*painter, opt.rect.adjusted(1, 1, -1, -1), opt.font, tags, *TagNames, *TagColors);
      } else if (column == lcPrelisten) {
        // Drawn in the cell's text colour: the style's own icon is a dark
        // glyph that vanishes on the rows of a dark style.
        const qreal side = std::min(opt.rect.height(), opt.rect.width()) - 6;
        if (side > 0) {
          const QPointF c = QRectF(opt.rect).center();
          const qreal h = side / 2, w = side * 0.45;
          const QPointF tip[3] = {{c.x() - w * 0.8, c.y() - h}, {c.x() - w * 0.8, c.y() + h}, {c.x() + w * 1.2, c.y()}};
          painter->save();
          painter->setRenderHint(QPainter::Antialiasing);
          painter->setPen(Qt::NoPen);
          painter->setBrush(selected ? opt.palette.color(QPalette::HighlightedText) : text);
          painter->drawPolygon(tip, 3);
          painter->restore();
        }
      }
    } else {
      const QString cell = column == lcNumber ? QString::number(row + 1)
                                              : LibraryColumnText(entry, column, row, Rows->Context());
      const Qt::Alignment alignment = LibraryColumnAlignment(column);
      const Qt::TextElideMode elide = ElideModeOf(column, option);
      if (option.state.testFlag(QStyle::State_HasFocus) || cell.contains(u'\n')) {
        // The style's own path: its focus frame, and its lines.
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.palette = TextPalette(opt.palette, text);
        opt.textElideMode = elide;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
      } else {
        PaintPlainText(painter, option, style, cell, alignment ? alignment : option.displayAlignment, text, elide);
      }
    }
    const QRect& r = option.rect;
    if (painter->deviceTransform().type() <= QTransform::TxTranslate) {
      // Unscaled, a line of one pixel is that pixel row: a fill is far
      // cheaper than the pen's path.
      const QColor grid = ToQColor(GridColor);
      painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), grid);
      painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), grid);
    } else {
      const QPen pen = painter->pen();
      painter->setPen(ToQColor(GridColor));
      const QLine grid[2] = {{r.bottomLeft(), r.bottomRight()}, {r.topRight(), r.bottomRight()}};
      painter->drawLines(grid, 2);
      painter->setPen(pen);
    }
  }

  /// A cell of one line of text as the style paints it (its panel, its text
  /// margin, elided to the width), without the style's text layouts: the
  /// style lays a cell's text out several times, which made a paint of the
  /// visible rows cost tens of ms.
  void PaintPlainText(QPainter* painter, const QStyleOptionViewItem& option, QStyle* style, const QString& cell,
                      Qt::Alignment alignment, const QColor& normal, Qt::TextElideMode elide) const {
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);
    if (cell.isEmpty()) return;
    if (FTextMargin < 0) FTextMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    const QRect r = option.rect.adjusted(FTextMargin, 0, -FTextMargin, 0);
    if (r.width() <= 0) return;
    const TCellLayout& text = CellLayout(painter, option, cell, r.width(), elide);
    const qreal width = text.Width;
    QPalette::ColorGroup group = option.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !option.state.testFlag(QStyle::State_Active)) group = QPalette::Inactive;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    painter->setPen(selected ? option.palette.color(group, QPalette::HighlightedText) : normal);
    const QFontMetrics& fm = option.fontMetrics;
    const QRect at = QStyle::alignedRect(option.direction, alignment, QSize(int(width), fm.height()), r);
    qreal x = at.left();
    // A centred text starts between pixels, as the style's layout puts it.
    if (alignment.testFlag(Qt::AlignHCenter)) x = r.left() + (r.width() - width) / 2;
    text.Layout->draw(painter, QPointF(x, at.top() + fm.ascent() - text.Layout->lineAt(0).ascent()));
  }

  /// A text laid out for a width: elided when it does not fit, its glyphs
  /// kept, its width in px.
  struct TCellLayout {
    std::unique_ptr<QTextLayout> Layout;
    qreal Width = 0;
  };

  /// The cell's text laid out for that width. Kept across paints: a paint
  /// mostly shows the texts of the one before (a selection, a keystroke, a
  /// refresh), and shaping them is what a paint costs most.
  const TCellLayout& CellLayout(QPainter* painter, const QStyleOptionViewItem& option, const QString& cell,
                                int width, Qt::TextElideMode elide) const {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (option.font != FLayoutFont || option.direction != FLayoutDirection || ratio != FLayoutRatio ||
        FLayouts.size() >= kMaxCellLayouts) {
      FLayouts.clear();
      FLayoutFont = option.font;
      FLayoutDirection = option.direction;
      FLayoutRatio = ratio;
    }
    auto [it, added] = FLayouts.try_emplace(TCellKey{cell, width, elide});
    TCellLayout& text = it->second;
    if (added) {
      text.Layout = std::make_unique<QTextLayout>(cell, option.font);
      QTextOption direction;
      direction.setTextDirection(option.direction);
      text.Layout->setTextOption(direction);
      text.Layout->setCacheEnabled(true);  // the glyphs stay for the draws
      text.Width = LayOutLine(*text.Layout);
      if (text.Width > width) {
        text.Layout->setText(option.fontMetrics.elidedText(cell, elide, width));
        text.Width = LayOutLine(*text.Layout);
      }
    }
    return text;
  }

  /// Lays the layout's text out as one line; its natural width in px.
  static qreal LayOutLine(QTextLayout& layout) {
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setNumColumns(layout.text().size());
    layout.endLayout();
    return line.naturalTextWidth();
  }

  /// base with its text colour set; the two colours in use are kept, so a
  /// cell shares a palette rather than copying one.
  const QPalette& TextPalette(const QPalette& base, const QColor& text) const {
    for (TTextPalette& p : FTextPalettes)
      if (p.BaseKey == base.cacheKey() && p.Text == text) return p.Palette;
    TTextPalette& slot = FTextPalettes[FNextTextPalette];
    FNextTextPalette = (FNextTextPalette + 1) % 2;
    slot.Palette = base;
    slot.Palette.setColor(QPalette::Text, text);
    slot.BaseKey = base.cacheKey();
    slot.Text = text;
    return slot.Palette;
  }

  void PaintUnloaded(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    opt.features |= QStyleOptionViewItem::HasDisplay;
    opt.text = index.column() == lcFilename || index.column() == lcArtist ? Rows->FileName(index.row())
                                                                          : QString();
    opt.textElideMode = index.column() == lcFilename ? Qt::ElideMiddle : Qt::ElideLeft;
    opt.palette.setColor(QPalette::Text, ToQColor(kDerivedTagTextColor));
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    // The next paint covers the rows still to load, not the whole list: the
    // rows already shown cost nothing again.
    FUnloadedRect |= option.rect;
    if (!FUpdateQueued && opt.widget) {
      FUpdateQueued = true;
      auto* view = qobject_cast<QAbstractScrollArea*>(const_cast<QWidget*>(opt.widget));
      QPointer<QWidget> target = view ? view->viewport() : const_cast<QWidget*>(opt.widget);
      QTimer::singleShot(0, target.data(), [this, target] {
        FUpdateQueued = false;
        const QRect rows = FUnloadedRect;
        FUnloadedRect = QRect();
        if (target) target->update(QRect(0, rows.top(), target->width(), rows.height()));
      });
    }
  }

  /// Long paths differ in their ends (the folder of a copy, the name): the
  /// file name column keeps both ends and elides the shared middle.
  static Qt::TextElideMode ElideModeOf(int column, const QStyleOptionViewItem& option) {
    return column == lcFilename ? Qt::ElideMiddle : option.textElideMode;
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Only the width matters to the header; never read the entry for it.
    (void)index;
    return {option.fontMetrics.horizontalAdvance(u'W') * 4, RowHeight};
  }

  /// Called as the viewport starts a paint: the budget of entry loads starts
  /// anew.
  void BeginPaint() {
    FLoadNs = 0;
    FTextMargin = -1;  // the style may have changed since
  }

  // A paint spends this long loading entries at most (always one at least);
  // the rows left show their file name and the next paint, queued at once,
  // goes on. A long scroll never blocks the window for long.
  static constexpr int kPaintBudgetMs = 25;

  TLibraryRows* Rows = nullptr;
  int RowHeight = 20;                // px
  TColor ListColor = 0xFFFFFF;       // the list's ground
  TColor TextColor = 0;              // the style's window text
  TColor GridColor = 0xF3F3F3;
  bool MarkEmptyTags = true;
  const QStringList* TagNames = nullptr;  // the window's, in file order
  const TTagColors* TagColors = nullptr;

private:
  mutable bool FUpdateQueued = false;  // a paint for the rows left is queued
  mutable QRect FUnloadedRect;         // viewport area of the cells painted unloaded
  struct TTextPalette {
    QPalette Palette;
    qint64 BaseKey = -1;  // cacheKey of the palette it was made from
    QColor Text;
  };
  mutable TTextPalette FTextPalettes[2];
  mutable int FNextTextPalette = 0;
  mutable int64_t FLoadNs = 0;         // spent loading entries in this paint
  mutable int FTextMargin = -1;        // px either side of a cell's text; -1: ask the style

  // The laid-out cell texts by text, width and elision, for one font,
  // direction and pixel ratio; emptied when one changes or it is full.
  struct TCellKey {
    QString Text;
    int Width = 0;  // px
    Qt::TextElideMode Elide = Qt::ElideRight;
    bool operator==(const TCellKey&) const = default;
  };
  struct TCellKeyHash {
    size_t operator()(const TCellKey& k) const noexcept { return qHash(k.Text, size_t(k.Width)); }
  };
  static constexpr size_t kMaxCellLayouts = 3000;  // some pages of cells
  mutable std::unordered_map<TCellKey, TCellLayout, TCellKeyHash> FLayouts;
  mutable QFont FLayoutFont;
  mutable Qt::LayoutDirection FLayoutDirection = Qt::LeftToRight;
  mutable qreal FLayoutRatio = 0;
};

// ---- the window ----

TLibraryFrm::TLibraryFrm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("LibraryFrm"));
  setWindowTitle(QStringLiteral("Cratebook"));
  resize(1000, 640);
  gLibraryFrm = this;
  FWindowStrings = {QStringLiteral("Tracks"), QStringLiteral("Duration"), QStringLiteral("Selected"),
                    QStringLiteral("(clear)")};

  // The no-sound device carries the decode channels of the window's tools.
  (void)SoundInit(0, 44100);
  FRows = new TLibraryRows(this);
  FLV = new TLibraryTree;
  FLV->setObjectName(QStringLiteral("FLV"));
  FLV->setModel(FRows);
  FLV->setRootIsDecorated(false);
  FLV->setUniformRowHeights(true);
  FLV->setAlternatingRowColors(false);
  FLV->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FLV->setSelectionBehavior(QAbstractItemView::SelectRows);
  FLV->setContextMenuPolicy(Qt::CustomContextMenu);
  FLV->setDragEnabled(true);
  FLV->setDragDropMode(QAbstractItemView::DragOnly);
  FLV->setDefaultDropAction(Qt::CopyAction);
  FLV->setAllColumnsShowFocus(true);
  FDelegate = new TLibraryDelegate(FLV);
  FDelegate->TagNames = &FTagNames;
  FDelegate->TagColors = &FTagColors;
  FDelegate->Rows = FRows;
  FLV->setItemDelegate(FDelegate);
  QHeaderView* header = FLV->header();
  header->setSectionsMovable(true);
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  for (int c = 0; c < kLibraryColumnCount; ++c) {
    if (const int w = LibraryColumnDefaultWidth(c)) header->resizeSection(c, w);
    header->setSectionHidden(c, LibraryColumnHiddenByDefault(c));
  }

  CreateMenus();
  ConnectMaintenanceMenu(*this);
  ConnectExportMenu(*this);
  ConnectTrackOperations(*this);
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
  FAddResultText = new QLabel;
  FAddResultText->setObjectName(QStringLiteral("AddResultText"));
  FAddResultText->setVisible(false);
  statusBar()->addPermanentWidget(FAddResultText);

  connect(FLV, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QPoint global = FLV->viewport()->mapToGlobal(pos);
    if (FLV->indexAt(pos).isValid() && !QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier))
      ShowListMenu(global);
    else
      ShowHeaderMenu(global);
  });
  connect(header, &QWidget::customContextMenuRequested, this,
          [this, header](const QPoint& pos) { ShowHeaderMenu(header->mapToGlobal(pos)); });
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    // The release that ends a double click is no click of its own.
    if (FHeaderDoubleClick.isValid() && FHeaderDoubleClick.elapsed() < QApplication::doubleClickInterval()) {
      FHeaderDoubleClick.invalidate();
      return;
    }
    HeaderClick(column);
  });
  connect(header, &QHeaderView::sectionDoubleClicked, this, [this](int) { FHeaderDoubleClick.start(); });
  connect(FLV, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
    if (!i.isValid()) return;
    // The click before it opened the lyrics viewer: that is all it asked.
    if (i.column() == lcLyrics && !RowLyrics(*this, i.row()).isEmpty()) return;
    PrelistenFocused();
  });
  connect(FLV, &QAbstractItemView::clicked, this, [this](const QModelIndex& i) {
    if (!i.isValid()) return;
    if (i.column() == lcPrelisten) PrelistenFocused();
    if (i.column() == lcLyrics) LyricsClick(*this, i.row());
  });
  FLV->installEventFilter(this);
  FLV->viewport()->installEventFilter(this);

  FSelTimer = new QTimer(this);
  FSelTimer->setSingleShot(true);
  FSelTimer->setInterval(50);
  connect(FSelTimer, &QTimer::timeout, this, &TLibraryFrm::UpdateSelectedTotals);
  FTotalTimer = new QTimer(this);
  FTotalTimer->setSingleShot(true);
  connect(FTotalTimer, &QTimer::timeout, this, &TLibraryFrm::ComputeTotal);
  // Every drop is a changed track; the single-shot timers gather a batch's drops.
  connect(FRows, &TLibraryRows::EntryDropped, this, &TLibraryFrm::RowChanged);
  connect(FLV->selectionModel(), &QItemSelectionModel::currentChanged, FSelTimer, qOverload<>(&QTimer::start));
  // Select all and invert move no focus; the totals follow them too.
  connect(FLV->selectionModel(), &QItemSelectionModel::selectionChanged, FSelTimer, qOverload<>(&QTimer::start));
  connect(FLV->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // Entries far from view are dropped so that a scroll end to end stays
    // bounded in memory.
    const int first = FLV->indexAt(QPoint(0, 0)).row();
    if (first < 0) return;
    const int visible = FLV->viewport()->height() / std::max(1, FDelegate->RowHeight) + 1;
    FRows->TrimLoaded(first - 2000, first + visible + 2000, 20000);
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
  // A window freed without being closed still lets its audio go in order.
  FreeAudio();
  FEndpoint.reset();
  if (SoundSetDevice(0)) (void)SoundFree();
  FBaseIni.reset();
  if (gLibraryFrm == this) gLibraryFrm = nullptr;
}

HWND TLibraryFrm::Handle() const { return FEndpoint->Handle(); }

TPlayback* TLibraryFrm::Playback() const { return FAudio ? &FAudio->Playback() : nullptr; }

void TLibraryFrm::CreateMenus() {
  QMenuBar* bar = menuBar();
  auto* library = new QMenu(QStringLiteral("&Library"), this);
  library->setObjectName(QStringLiteral("mnuLibrary"));
  bar->addMenu(library);
  connect(AddItem(library, "mnuNewLibrary", QStringLiteral("&New..."), true), &QAction::triggered, this,
          &TLibraryFrm::NewLibraryClick);
  FOpenMenu = AddMenu(library, "mnuOpenLibrary", QStringLiteral("&Open"));
  FRenameAction = AddItem(library, "mnuRenameLibrary", QStringLiteral("&Rename..."));
  connect(FRenameAction, &QAction::triggered, this, &TLibraryFrm::RenameLibraryClick);
  FDeleteMenu = AddMenu(library, "mnuDeleteLibrary", QStringLiteral("&Delete"));
  library->addSeparator();
  AddItem(library, "mnuSendToPlayer", QStringLiteral("&Send to player..."));
  AddItem(library, "mnuExport", QStringLiteral("&Export..."));
  AddItem(library, "mnuExportSelected", QStringLiteral("Export se&lected..."));
  library->addSeparator();
  FStyleMenu = AddMenu(library, "mnuStyle", QStringLiteral("St&yle"));
  for (const QString& name : kStyleNames) {
    QAction* a = FStyleMenu->addAction(name);
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, name] { StyleClick(name); });
  }
  AddItem(library, "mnuPrint", QStringLiteral("&Print"));
  library->addSeparator();
  connect(AddItem(library, "mnuExit", QStringLiteral("E&xit"), true), &QAction::triggered, this, &QWidget::close);
  connect(library, &QMenu::aboutToShow, this, [this] {
    BuildLibraryMenus();
    for (const char* name : {"mnuRenameLibrary", "mnuSendToPlayer", "mnuPrint"})
      if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setEnabled(FCurLibrary.Id != -1);
    CheckStyleMenuItem(FStyleMenu, FBaseIni->Style);
  });

  auto* edit = bar->addMenu(QStringLiteral("&Edit"));
  edit->setObjectName(QStringLiteral("mnuEdit"));
  connect(AddItem(edit, "mnuTrackProperties", QStringLiteral("Track &Properties..."), true), &QAction::triggered,
          this, [this] { ShowTrackProperties(*this); });
  AddItem(edit, "mnuDelete", QStringLiteral("&Delete"));
  AddItem(edit, "mnuDeleteFromDisk", QStringLiteral("Delete from dis&k"));
  connect(AddItem(edit, "mnuClear", QStringLiteral("&Clear"), true), &QAction::triggered, this,
          &TLibraryFrm::ClearLibraryClick);
  edit->addSeparator();
  connect(AddItem(edit, "mnuSelectAll", QStringLiteral("Select &all"), true), &QAction::triggered, FLV,
          &QAbstractItemView::selectAll);
  connect(AddItem(edit, "mnuInvertSelection", QStringLiteral("&Invert selection"), true), &QAction::triggered,
          this, [this] {
            if (FRows->rowCount() == 0) return;
            const QItemSelection all(FRows->index(0, 0),
                                     FRows->index(FRows->rowCount() - 1, kLibraryColumnCount - 1));
            FLV->selectionModel()->select(all, QItemSelectionModel::Toggle);
          });

  auto* add = bar->addMenu(QStringLiteral("&Add"));
  add->setObjectName(QStringLiteral("mnuAdd"));
  connect(AddItem(add, "mnuAddFolder", QStringLiteral("Add &folder..."), true), &QAction::triggered, this,
          [this] { AddFolderClick(*this); });
  connect(AddItem(add, "mnuAddFile", QStringLiteral("Add f&ile..."), true), &QAction::triggered, this,
          [this] { AddFileClick(*this); });
  connect(AddItem(add, "mnuImport", QStringLiteral("I&mport..."), true), &QAction::triggered, this,
          [this] { ImportClick(*this); });
  FImportMenu = AddMenu(add, "mnuImportFromLibrary", QStringLiteral("Import from &library"));

  auto* tools = bar->addMenu(QStringLiteral("&Tools"));
  tools->setObjectName(QStringLiteral("mnuTools"));
  connect(AddItem(tools, "mnuProcessTracks", QStringLiteral("&Process music tracks..."), true), &QAction::triggered,
          this, &TLibraryFrm::ProcessTracksClick);
  connect(AddItem(tools, "mnuRptTest", QStringLiteral("&Repeat Protection Test..."), true), &QAction::triggered, this,
          [this] {
            TRepeatTestFrm form(*FBaseIni, this);
            form.exec();
          });
  AddItem(tools, "mnuCheckTracks", QStringLiteral("&Check music tracks..."));
  connect(AddItem(tools, "mnuScheduleUpdate", QStringLiteral("Schedule automatic &update..."), true),
          &QAction::triggered, this, [this] {
            TScheduleUpdateFrm form(*FBaseIni, FCurLibrary.Name, HostWindow(), Handle(), this);
            form.exec();
          });
  tools->addSeparator();
  AddItem(tools, "mnuRemoveNonExistent", QStringLiteral("Remove &entries for non-existent tracks"));
  AddItem(tools, "mnuRebuildTagCache", QStringLiteral("Rebuild tag c&ache"));
  FDatabaseTools = AddItem(tools, "mnuDatabaseTools", QStringLiteral("&Database tools"));
  AddItem(tools, "mnuConvertAddInfo", QStringLiteral("Con&vert additional info"));
  AddItem(tools, "mnuCleanupMetadata", QStringLiteral("Cleanup &metadata files"));
  tools->addSeparator();
  connect(AddItem(tools, "mnuUserFields", QStringLiteral("User defined &fields..."), true), &QAction::triggered, this,
          [this] {
            TCustomFieldsFrm form(this);
            form.exec();
          });
  connect(AddItem(tools, "mnuTagsList", QStringLiteral("&Tags list..."), true), &QAction::triggered, this, [this] {
    if (ShowTagsListDialog(this)) LoadTagColors();
    FLV->viewport()->update();
  });
  AddItem(tools, "mnuTagsCleanup", QStringLiteral("Tags clea&nup..."));
  connect(AddItem(tools, "mnuSettings", QStringLiteral("&Settings..."), true), &QAction::triggered, this, [this] {
    TSettingsFrm form(*FBaseIni, this);
    const bool accepted = form.exec() == QDialog::Accepted;
    // The font is kept even when the dialog is cancelled.
    FLV->setFont(FontFromData(FBaseIni->ListViewFont));
    // The font and the spacing give the row height.
    ApplyRowHeight(true);
    if (accepted) {
      ApplyListColor();
      // The Filename column and the other list options show at once.
      ApplyTextContext();
      Refresh(true);
    }
    FLV->viewport()->update();
  });

  auto* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("mnuHelp"));
  connect(AddItem(help, "mnuContents", QStringLiteral("&Contents"), true), &QAction::triggered, this,
          [] { ShowHelpTopic(GetHelpFile() + QStringLiteral("::/creating_a_cratebook.htm")); });

  FListMenu = new QMenu(this);
  FListMenu->setObjectName(QStringLiteral("pmList"));
  AddItem(FListMenu, "pmExportToPlayer", QStringLiteral("Export to player"));
  FPrelistenActions << AddItem(FListMenu, "pmPrelisten", QStringLiteral("Prelisten"));
  connect(FPrelistenActions.back(), &QAction::triggered, this, &TLibraryFrm::PrelistenFocused);
  FListMenu->addSeparator();
  AddItem(FListMenu, "pmDelete", QStringLiteral("Delete"));
  AddItem(FListMenu, "pmDeleteFromDisk", QStringLiteral("Delete from disk"));
  AddItem(FListMenu, "pmCopyToFolder", QStringLiteral("Copy to folder..."));
  AddItem(FListMenu, "pmMoveToFolder", QStringLiteral("Move to folder..."));
  AddItem(FListMenu, "pmRename", QStringLiteral("Rename..."));
  FMoveToMenu = AddMenu(FListMenu, "pmMoveToLibrary", QStringLiteral("Move to library"));
  FCopyToMenu = AddMenu(FListMenu, "pmCopyToLibrary", QStringLiteral("Copy to library"));
  connect(AddItem(FListMenu, "pmOpenFileLocation", QStringLiteral("Open file location"), true), &QAction::triggered,
          this, [this] {
            const QModelIndex focused = FLV->currentIndex();
            if (focused.isValid()) ShowFileInExplorer(this, FRows->Row(focused.row()).FileName);
          });
  connect(AddItem(FListMenu, "pmSelectAll", QStringLiteral("Select all"), true), &QAction::triggered, FLV,
          &QAbstractItemView::selectAll);
  FListMenu->addSeparator();
  AddItem(FListMenu, "pmAddTags", QStringLiteral("Add tags..."));
  AddItem(FListMenu, "pmRemoveTags", QStringLiteral("Remove tags..."));
  FListMenu->addSeparator();
  connect(AddItem(FListMenu, "pmClipsmith", QStringLiteral("Clipsmith..."), true), &QAction::triggered, this,
          &TLibraryFrm::ClipsmithClick);
  connect(AddItem(FListMenu, "pmTrackProperties", QStringLiteral("Track Properties..."), true),
          &QAction::triggered, this, [this] { ShowTrackProperties(*this); });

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
  FDropDownMenu = dropDown;
  toolBar->addWidget(newButton);
  connect(newButton, &QToolButton::clicked, this, &TLibraryFrm::NewLibraryClick);
  QAction* refresh = toolBar->addAction(QStringLiteral("Refresh"));
  refresh->setObjectName(QStringLiteral("tbRefresh"));
  connect(refresh, &QAction::triggered, this, [this] {
    if (FCurLibrary.Id != -1) RefreshList();
  });
  QAction* addFile = toolBar->addAction(QStringLiteral("Add file"));
  addFile->setObjectName(QStringLiteral("tbAddFile"));
  connect(addFile, &QAction::triggered, this, [this] { AddFileClick(*this); });
  QAction* addFolder = toolBar->addAction(QStringLiteral("Add folder"));
  addFolder->setObjectName(QStringLiteral("tbAddFolder"));
  connect(addFolder, &QAction::triggered, this, [this] { AddFolderClick(*this); });
  // Sending comes with its own window.
  QAction* exportToPlayer = toolBar->addAction(QStringLiteral("Export to player"));
  exportToPlayer->setObjectName(QStringLiteral("tbExportToPlayer"));
  exportToPlayer->setEnabled(false);
  QAction* play = toolBar->addAction(QStringLiteral("Play"));
  play->setObjectName(QStringLiteral("tbPlay"));
  connect(play, &QAction::triggered, this, &TLibraryFrm::PrelistenFocused);
  FPrelistenActions << play;
  connect(FListMenu, &QMenu::aboutToShow, this, [this] {
    for (QMenu* m : {FMoveToMenu, FCopyToMenu})
      for (QAction* a : m->actions()) a->setVisible(FLibraryList.value(a->data().toInt()).Id != FCurLibrary.Id);
  });

  FHeaderMenu = new QMenu(this);
  FHeaderMenu->setObjectName(QStringLiteral("pmHeader"));
  FSortMenu = AddMenu(FHeaderMenu, "pmSort", QStringLiteral("Sort"));
  connect(AddItem(FHeaderMenu, "pmColumns", QStringLiteral("Columns..."), true), &QAction::triggered, this, [this] {
    TColumnsFrm form(this);
    form.ShowForm(FLV, FProfile.get());
  });
  UpdatePrelistenActions();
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
    FFilterEdits[i] = edit;
    connect(edit, &QLineEdit::textChanged, this, &TLibraryFrm::FilterChanged);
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
  FTagsList->OnTagsChanged = [this](QObject*) { FilterChanged(); };
  // The remove button clears the filter's tags.
  FTagsList->OnDelButtonClick = [this](QObject*) {
    FTagsList->SetTagsString(QString());
    FilterChanged();
  };
  auto* enabled = new QCheckBox(QStringLiteral("Enabled"));
  enabled->setObjectName(QStringLiteral("chEnabled"));
  FEnabledBox = enabled;
  connect(enabled, &QCheckBox::toggled, this, &TLibraryFrm::FilterChanged);
  auto* reset = new QPushButton(QStringLiteral("Reset"));
  reset->setObjectName(QStringLiteral("btnReset"));
  connect(reset, &QPushButton::clicked, this, &TLibraryFrm::ResetFilter);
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
  SetPrelistenMuteHandlers(FMuteHandlers);
}

void TLibraryFrm::Initialize() {
  Translate();
  FPosSave->IniFileName = DataFolder() + QStringLiteral("windowpos.ini");
  FPosSave->Key = QStringLiteral("Cratebook");
  FPosSave->RestorePos();
  EnsureFormOnScreen(this);
  // A saved or designed size larger than this screen (a higher DPI, a
  // smaller monitor) would open partly off it.
  FitFormOnScreen(this);
  (void)LoadTreeColumns(*FLV->header(), FBaseIni->ListColumns);
  ParseCommandLine(QCoreApplication::arguments().mid(1));

  FLV->setFont(FontFromData(FBaseIni->ListViewFont));
  ApplyRowHeight();
  ApplyListColor();
  BuildLibraryMenus();
  try {
    FTagsList->SetTagsFN(GetTagsListFile());
  } catch (const Exception& e) {
    qWarning("Cratebook: %s", qUtf8Printable(e.Message()));
  }
  LoadTagColors();

  // Every format decodes through FFmpeg: there are no add-ons to load.
  FProfile = std::make_unique<TProfileStd>(GuiProfileEnvironment(SystemIni().FirstRun));
  LoadProfile(*FProfile, FBaseIni->LastVolume, false);
  SetItemKindsSources({FProfile.get(), &PlayerIni(), MainWindowExists, nullptr});
  // The text context and the captions go before the rows: set after them,
  // the one makes the list visit every cell of 100,000 rows, the other lay
  // them all out again.
  ApplyTextContext();
  const QStringList fields = LoadCustomFieldNames();
  for (int i = 0; i < 5; ++i) {
    const QString name = i < fields.size() ? fields[i] : QString();
    FRows->SetCaption(kFirstUserFieldColumn + i,
                      name.isEmpty() ? QStringLiteral("(user field %1)").arg(i + 1) : name);
  }

  if (FBaseIni->LastBaseId != -1) {
    FNoCreatePrompt = true;
    OpenLibrary(FBaseIni->LastBaseId);
    FNoCreatePrompt = false;
  }

  FAudio = std::make_unique<TCratebookAudio>(FProfile.get());
  SetPrelistenPlayback({&FAudio->Playback().StreamManager(), FProfile.get(), &PlayerIni(), Handle()});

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
  const auto fill = [this](QMenu* menu, bool withNone, const std::function<void(int)>& onChoice) {
    menu->clear();
    for (int i = 0; i < FLibraryList.size(); ++i) {
      // A menu takes "&" as the mnemonic mark; a name shows as it was typed.
      QAction* a = menu->addAction(QString(FLibraryList[i].Name).replace(u'&', QStringLiteral("&&")));
      a->setData(i);
      if (onChoice)
        connect(a, &QAction::triggered, this, [onChoice, i] { onChoice(i); });
      else
        a->setEnabled(false);  // comes with the track operations and the import
    }
    if (withNone && FLibraryList.isEmpty()) {
      QAction* none = menu->addAction(QStringLiteral("(none)"));
      none->setData(-1);
      none->setEnabled(false);
    }
  };
  const auto open = [this](int i) { OpenLibrary(FLibraryList.value(i, {-1, {}}).Id); };
  fill(FOpenMenu, true, open);
  fill(FDropDownMenu, true, open);
  fill(FImportMenu, true, [this](int i) { ImportFromLibraryClick(*this, i); });
  fill(FDeleteMenu, true, [this](int i) { DeleteLibraryClick(i); });
  fill(FMoveToMenu, false, [this](int i) { MoveOrCopyToLibraryClick(*this, i, true); });
  fill(FCopyToMenu, false, [this](int i) { MoveOrCopyToLibraryClick(*this, i, false); });
}

void TLibraryFrm::OpenLibrary(int id) {
  FCurLibrary = {-1, {}};
  for (const TLibraryListItem& item : FLibraryList)
    if (item.Id == id) FCurLibrary = item;
  LibraryChanged();
  setWindowTitle(FCurLibrary.Id == -1 ? kCratebook : QStringLiteral("%1 - %2").arg(kCratebook, FCurLibrary.Name));
  FBaseIni->LastBaseId = id;
}

bool TLibraryFrm::RequireLibrary() {
  if (FCurLibrary.Id != -1) return true;
  if (FNoCreatePrompt) return false;
  if (MyMessageBox(QStringLiteral("No music library is open. Please create or open a library using the Library "
                                  "menu. Do you want to create a new library now?"),
                   QStringLiteral("Library"), MB_YESNO | MB_ICONQUESTION) == IDYES)
    NewLibraryClick();
  return FCurLibrary.Id != -1;
}

bool TLibraryFrm::RequireSelection() {
  if (FLV->selectionModel()->hasSelection()) return true;
  MyMessageBox(QStringLiteral("No items selected"), QStringLiteral("Error"), MB_ICONWARNING);
  return false;
}

void TLibraryFrm::NewLibraryClick() {
  QString name;
  if (!ShowRenameDialog(QStringLiteral("New library"), name)) return;
  if (name.isEmpty()) {
    MyMessageBox(QStringLiteral("Please specify library name"), QStringLiteral("New library"), MB_ICONINFORMATION);
    return;
  }
  int id = -1;
  TdmSQLite* db = dmSQLite.load();
  if (!db || !db->LibraryCreate(name, id)) {
    MyMessageBox(QStringLiteral("An error occurred while creating a music library. Please ensure that the name is "
                                "not already in use and database configuration is correct."),
                 QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  BuildLibraryMenus();
  OpenLibrary(id);
}

void TLibraryFrm::RenameLibraryClick() {
  if (FCurLibrary.Id == -1) return;
  QString name = FCurLibrary.Name;
  if (!ShowRenameDialog(QStringLiteral("Rename library"), name)) return;
  if (name.isEmpty()) {
    MyMessageBox(QStringLiteral("Library name can not be empty."), QStringLiteral("New library"), MB_ICONINFORMATION);
    return;
  }
  TdmSQLite* db = dmSQLite.load();
  if (!db || !db->LibraryRename(FCurLibrary.Id, name)) {
    MyMessageBox(QStringLiteral("An error occurred while creating a music library. Please ensure that the name is "
                                "not already in use and database configuration is correct."),
                 QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  FCurLibrary.Name = name;
  setWindowTitle(QStringLiteral("%1 - %2").arg(kCratebook, name));
  BuildLibraryMenus();
}

void TLibraryFrm::DeleteLibraryClick(int listIndex) {
  if (listIndex < 0 || listIndex >= FLibraryList.size()) return;
  const TLibraryListItem item = FLibraryList[listIndex];
  if (MyMessageBox(LangStrings()[31], QStringLiteral("Delete library"), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  TdmSQLite* db = dmSQLite.load();
  if (!db || !db->LibraryDelete(item.Id)) {
    MyMessageBox(QStringLiteral("An error occurred while deleting a library. Please check database settings"),
                 QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  BuildLibraryMenus();
  if (item.Id == FCurLibrary.Id) OpenLibrary(-1);
}

void TLibraryFrm::ClearLibraryClick() {
  if (!RequireLibrary()) return;
  if (MyMessageBox(LangStrings()[31], QStringLiteral("Clear library"), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  if (TdmSQLite* db = dmSQLite.load()) (void)db->LibraryClear(FCurLibrary.Id);
  LibraryChanged();
}

void TLibraryFrm::LibraryChanged() {
  // The refresh sums the play lengths of the rows it lists: a second sum
  // over the whole library would only be overwritten, and costs a join over
  // every track.
  RefreshList();
}

void TLibraryFrm::BuildQuery() {
  FQueryParams = TLibraryBuildQueryParams();
  FQueryParams.LibraryId = FCurLibrary.Id;
  QString* fields[8] = {&FQueryParams.Artist, &FQueryParams.Title,   &FQueryParams.Album,    &FQueryParams.Year,
                        &FQueryParams.Genre,  &FQueryParams.Comment, &FQueryParams.Duration, &FQueryParams.Filename};
  bool anyText = false;
  for (int i = 0; i < 8; ++i) {
    *fields[i] = FFilterEdits[i]->text();
    anyText = anyText || !fields[i]->isEmpty();
  }
  FQueryParams.Enabled = FEnabledBox->isChecked();
  const QString tags = FTagsList->TagsString();
  if (FTagsList->Exclude)
    FQueryParams.ExcludeTagsString = tags;
  else
    FQueryParams.TagsString = tags;
  FFiltered = anyText || !FQueryParams.TagsString.isEmpty();
  FSelectQuery.clear();
  FTotalQuery.clear();
  TdmSQLite* db = dmSQLite.load();
  if (FCurLibrary.Id == -1 || !db) return;
  // The play lengths cost two joins over every row. With no filter and no
  // sort nothing else needs them: the rows come first, without the joins,
  // and their total after the list has painted. Otherwise the joins stay and
  // one query gives both.
  const QString sort = LibrarySortClause(FSort, AddInfoStorage(), FBaseIni->TitleSortArtist);
  const bool plain =
      sort.isEmpty() && !FFiltered && !FQueryParams.Enabled && FQueryParams.ExcludeTagsString.isEmpty();
  FSelectQuery = db->LibraryBuildQuery(FQueryParams, !plain) + u' ' + sort;
  if (plain) FTotalQuery = db->LibraryBuildQuery(FQueryParams);
}

void TLibraryFrm::RefreshList() { Refresh(false); }

void TLibraryFrm::Refresh(bool keepLoaded) {
  ++FRefreshCount;
  const QVector<int> selected = SelectedRows();
  const int position = selected.isEmpty() ? -1 : selected.first();
  const int hScroll = FLV->horizontalScrollBar()->value();
  const int vScroll = FLV->verticalScrollBar()->value();
  FTotalTracks = 0;
  FTotalDuration = 0;
  FTotalIncomplete = false;
  FTotalPending = false;
  ++FTotalGeneration;
  FTotalTimer->stop();
  // The new rows are laid out below; laying out the old ones first would
  // cost as much again.
  ApplyRowHeight(false);

  FLV->setUpdatesEnabled(false);
  BuildQuery();
  QVector<TLibraryTrack> tracks;
  if (!FSelectQuery.isEmpty()) {
    TdmSQLite* db = dmSQLite.load();
    int64_t total = 0, withoutLength = 0;
    const bool done = FTotalQuery.isEmpty()
                          ? db->LibrarySelect(FSelectQuery, tracks, FQueryParams, total, withoutLength)
                          : db->LibrarySelect(FSelectQuery, tracks, FQueryParams);
    // A failed query leaves the list empty; the module has reported it.
    if (done) {
      FTotalDuration = total;
      FTotalIncomplete = withoutLength > 0;
    } else {
      tracks.clear();
    }
    FTotalPending = done && !FTotalQuery.isEmpty();
  }
  FTotalTracks = uint32_t(tracks.size());
  FRows->SetTracks(std::move(tracks), keepLoaded);
  // Laid out now, not in the first paint: a layout there asks for a second
  // paint of the whole list. The scroll position below needs it too.
  FLV->doItemsLayout();
  FSelectedTotals.clear();
  FLV->setUpdatesEnabled(true);
  // The list's next paint brings the timer forward (eventFilter); a list
  // that does not paint gets its total all the same.
  if (FTotalPending) FTotalTimer->start(FLV->viewport()->isVisible() ? kTotalWaitForPaintMs : 0);

  FLV->horizontalScrollBar()->setValue(hScroll);
  FLV->verticalScrollBar()->setValue(vScroll);
  if (position >= 0 && position < FRows->rowCount())
    FLV->selectionModel()->setCurrentIndex(FRows->index(position, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  UpdateStatus();  // the new count, whoever asked for the refresh
}

void TLibraryFrm::FilterChanged() {
  if (FChangingSearch) return;
  // Every keystroke refreshes: the tracks already read keep their entries.
  Refresh(true);
}

void TLibraryFrm::ResetFilter() {
  FChangingSearch = true;
  for (QLineEdit* edit : FFilterEdits) edit->clear();
  FChangingSearch = false;
  Refresh(true);
}

void TLibraryFrm::HeaderClick(int column) {
  FSort = LibraryHeaderClick(FSort, column);
  QHeaderView* header = FLV->header();
  header->setSortIndicatorShown(FSort.Column != -1);
  if (FSort.Column != -1)
    header->setSortIndicator(FSort.Column, FSort.Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  Refresh(true);
}

void TLibraryFrm::ComputeTotal() {
  if (!FTotalPending) return;
  const uint64_t generation = FTotalGeneration;
  int64_t total = 0, withoutLength = 0;
  // A filtered list's own query carries the play lengths.
  const QString& query = FTotalQuery.isEmpty() ? FSelectQuery : FTotalQuery;
  // A failure has been reported by the module; the total stays 0.
  if (TdmSQLite* db = dmSQLite.load()) (void)db->LibrarySelectTotal(query, FQueryParams, total, withoutLength);
  TotalArrived(generation, total, withoutLength > 0);
}

void TLibraryFrm::RowChanged() {
  // A row reads its changed track again (another program saved it): the
  // total and the selection's must sum what the rows now show. The rows
  // keep their order and count, so only the sums are asked again.
  FSelTimer->start();
  if (FSelectQuery.isEmpty()) return;
  FTotalPending = true;
  ++FTotalGeneration;
  FTotalTimer->start(0);
}

void TLibraryFrm::TotalArrived(uint64_t generation, int64_t totalMs, bool incomplete) {
  if (generation != FTotalGeneration || !FTotalPending) return;
  FTotalPending = false;
  FTotalDuration = totalMs;
  FTotalIncomplete = incomplete;
  UpdateStatus();
}

QString TLibraryFrm::StatusText() const { return FStatusText->text(); }

void TLibraryFrm::ShowAddResult(const QString& text) {
  FAddResultText->setText(text);
  FAddResultText->setVisible(true);
}

QString TLibraryFrm::AddResultText() const { return FAddResultText->text(); }

void TLibraryFrm::UpdateStatus() {
  TLibraryStrings strings;
  strings.Tracks = FWindowStrings.value(0);
  strings.Duration = FWindowStrings.value(1);
  strings.Selected = FWindowStrings.value(2);
  // Until the total arrives the line has the new count and no duration:
  // 00:00 or the previous refresh's total would both be wrong.
  const std::optional<int64_t> total = FTotalPending ? std::nullopt : std::optional<int64_t>(FTotalDuration);
  FStatusText->setText(
      LibraryStatusText(strings, FTotalTracks, total, LangStrings()[51], FSelectedTotals, FTotalIncomplete));
}

void TLibraryFrm::UpdateSelectedTotals() {
  FSelTimer->stop();
  int count = 0;
  int64_t sum = 0;
  bool someUnloaded = false;
  // Ranges, not indexes: a select-all of a large library is one range.
  for (const QItemSelectionRange& range : FLV->selectionModel()->selection()) {
    count += range.height();
    int loaded = 0;
    if (range.height() > FRows->LoadedCount()) {
      // A range wider than what is loaded (a select-all): walk the entries.
      for (int r : FRows->LoadedRowsIn(range.top(), range.bottom())) {
        sum += LibraryPlayLength(*FRows->Loaded(r));
        ++loaded;
      }
    } else {
      for (int r = range.top(); r <= range.bottom(); ++r)
        if (const TPlaylistEntry* e = FRows->Loaded(r)) {
          sum += LibraryPlayLength(*e);
          ++loaded;
        }
    }
    someUnloaded = someUnloaded || loaded < range.height();
  }
  TLibraryStrings strings;
  strings.Tracks = FWindowStrings.value(0);
  strings.Duration = FWindowStrings.value(1);
  strings.Selected = FWindowStrings.value(2);
  FSelectedTotals = LibrarySelectionText(strings, count, sum, someUnloaded, LangStrings()[51]);
  UpdateStatus();
}

QVector<int> TLibraryFrm::SelectedRows() const {
  QVector<int> rows;
  for (const QItemSelectionRange& range : FLV->selectionModel()->selection())
    for (int r = range.top(); r <= range.bottom(); ++r) rows << r;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

const TPlaylistEntry& TLibraryFrm::RowEntry(int row) { return FRows->LoadEntry(row); }

void TLibraryFrm::DropRowEntry(int row) { FRows->DropEntry(row); }

void TLibraryFrm::ApplyRowHeight(bool layOut) {
  FDelegate->RowHeight = QFontMetrics(FLV->font()).height() + ScaleDPI(FBaseIni->ItemSpacing + 6);
  FDelegate->MarkEmptyTags = FBaseIni->MarkEmptyTags;
  if (layOut) FLV->doItemsLayout();
}

void TLibraryFrm::ApplyTextContext() {
  TLibraryTextContext context;
  context.FilenameColumn = FBaseIni->FilenameColumn;
  context.Profile = FProfile.get();
  FRows->SetContext(context);
}

QString TLibraryFrm::CellHint(int row, int column) const {
  if (row < 0 || row >= FRows->rowCount()) return QString();
  if (column == lcLastPlayed && FRows->IsLoaded(row)) {
    const TLangStrings& t = LangStrings();
    return QStringLiteral("Played at:\n") +
           AppendTimeAgo(FRows->Loaded(row)->Ext().LastPlayedHistory.trimmed(), t[76], t[78], t[79]);
  }
  const QString text = FRows->data(FRows->index(row, column), Qt::DisplayRole).toString();
  if (column == lcTags) return QString(text).replace(u'\t', QStringLiteral("  "));
  if (text.isEmpty()) return QString();
  const int width = FLV->header()->sectionSize(column);
  return QFontMetrics(FLV->font()).horizontalAdvance(text) + ScaleDPI(6) >= width ? text : QString();
}

bool TLibraryFrm::PrelistenFocused() {
  const QModelIndex focused = FLV->currentIndex();
  if (!gPrelistenOpener || !focused.isValid()) return false;
  FPrelistenMute = false;
  gPrelistenOpener(FRows->Row(focused.row()).FileName, this);
  return true;
}

int TLibraryFrm::PrelistenGetInitialIndex() { return FirstSelectedRow(); }

QString TLibraryFrm::PrelistenGetNextTrack(int& index, bool up) {
  (void)up;  // the prelisten window has already stepped index
  if (index < 0 || index >= FRows->rowCount()) return QString();
  SelectOnlyRow(index);
  return FRows->Row(index).FileName;
}

void TLibraryFrm::UpdatePrelistenActions() {
  for (QAction* a : FPrelistenActions) a->setEnabled(bool(gPrelistenOpener));
}

void TLibraryFrm::ShowListMenu(const QPoint& globalPos) {
  UpdatePrelistenActions();
  FListMenu->popup(globalPos);
}

void TLibraryFrm::ShowHeaderMenu(const QPoint& globalPos) {
  // The header's clicks are out of a screen reader's reach; the menu sorts.
  FSortMenu->menuAction()->setVisible(QAccessible::isActive());
  FSortMenu->clear();
  QHeaderView* header = FLV->header();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int column = header->logicalIndex(visual);
    if (header->isSectionHidden(column)) continue;
    QAction* a = FSortMenu->addAction(FRows->Caption(column));
    a->setData(column);
    connect(a, &QAction::triggered, this, [this, column] { HeaderClick(column); });
  }
  FHeaderMenu->popup(globalPos);
}

bool TLibraryFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FLV && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        PrelistenFocused();
        return true;
      }
      if (key->key() == Qt::Key_Delete) {
        if (auto* del = findChild<QAction*>(QStringLiteral("pmDelete")); del && del->isEnabled()) del->trigger();
        return true;
      }
    }
  } else if (watched == FLV->viewport()) {
    if (event->type() == QEvent::Paint) {
      FDelegate->BeginPaint();
      // A zero timer fires once this paint is done.
      if (FTotalPending && FTotalTimer->interval() != 0) FTotalTimer->start(0);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && mouse->modifiers().testFlag(Qt::AltModifier)) PrelistenFocused();
    } else if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex i = FLV->indexAt(help->pos());
      const QString hint = i.isValid() ? CellHint(i.row(), i.column()) : QString();
      if (hint.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(help->globalPos(), hint, FLV->viewport(), FLV->visualRect(i), 60000);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TLibraryFrm::LoadTagColors() {
  const TKVTrackTags tags = TKVTags::LoadKVTrackTags(GetTagsListFile());
  FTagColors.Clear();
  FTagNames.clear();
  for (const TKVTrackTag& t : tags) {
    FTagColors.Insert(t.Name, t.Color);
    FTagNames << t.Name;
  }
  FLV->viewport()->update();
}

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
  FDelegate->ListColor = color;
  FDelegate->TextColor = TStyleManager::GetStyleFontColor(sfWindowTextNormal);
  FLV->viewport()->update();
}

void TLibraryFrm::PostApplyStyle() { (void)PostMessage(Handle(), MSG_APPLY_STYLE, 0, 0); }

void TLibraryFrm::StyleClick(const QString& name) {
  FBaseIni->Style = name;
  PostApplyStyle();
}

void TLibraryFrm::ApplyConfiguredStyle() {
  QString name = FBaseIni->Style;
  if (!ApplyStyle(name)) MyMessageBox(QStringLiteral("Unable to load style."), QStringLiteral("Error"), MB_ICONWARNING);
  FBaseIni->Style = name;
  FDelegate->GridColor = GridLineColor(TStyleManager::GetStyleColor(scListView));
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
  }, [this](const QStringList& files) {
    // The run changed what the rows show, their total and maybe their
    // order: the processed rows read their entries again, the rest are
    // kept, and the list is read as Refresh reads it.
    const QSet<QString> processed(files.cbegin(), files.cend());
    for (int r = 0; r < FRows->rowCount(); ++r)
      if (processed.contains(FRows->Row(r).FileName)) FRows->DropEntry(r);
    Refresh(true);
  });
  FLV->setUpdatesEnabled(true);
  FLV->viewport()->update();
}

void TLibraryFrm::ClipsmithClick() {
  const QModelIndex focused = FLV->currentIndex();
  if (!focused.isValid()) return;
  const QString file = FRows->Row(focused.row()).FileName;
  int error = 0;
  if (!StartClipsmith(file, file, Handle(), &error))
    MyMessageBox(ClipsmithStartError(error), QStringLiteral("Error"), MB_ICONERROR);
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
    if (changed.contains(FRows->FileName(row).toCaseFolded())) FRows->DropEntry(row);
  FLV->viewport()->update();
}

void TLibraryFrm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) AcceptFileDrop(event);
}

void TLibraryFrm::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) AcceptFileDrop(event);
}

void TLibraryFrm::dropEvent(QDropEvent* event) {
  if (!AcceptFileDrop(event)) return;
  QStringList names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names << url.toLocalFile();
  // The drop ends first; the adding runs its own windows afterwards.
  if (!names.isEmpty())
    QMetaObject::invokeMethod(this, [this, names] { DropOnLibrary(*this, names); }, Qt::QueuedConnection);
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
  // The preview's engine comes from the controller, and its close may ask
  // the mute handlers: it stops first.
  TCratebookPrelisten::CloseWindow();
  SetPrelistenPlayback({});
  SetPrelistenMuteHandlers({});
  // The item kinds must not read the profile once freed.
  if (FProfile) SetItemKindsSources({});
  FAudio.reset();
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

void TLibraryFrm::SelectOnlyRow(int row) {
  const QModelIndex index = FRows->index(row, 0);
  FLV->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FLV->scrollTo(index);
  FLV->viewport()->update();
}

TLibraryFrm* LibraryFrm() { return gLibraryFrm; }
