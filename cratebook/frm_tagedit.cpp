/*
 * A modal tag editor for one or several selected library tracks, with Qt widgets for the track's
 * tags, the host's per-track information, optional custom fields and a picture. Rows reach it only
 * through ITagEditRows: TLibraryEditRows adapts the library list, and ShowTrackProperties builds
 * both and runs the dialog. On first show, DeferredLoad reads the single selected track into
 * FEntry (or keeps defaults for several tracks), and FillControls copies FEntry into the widgets.
 * Apply turns the widgets into a TTagEditFields through CollectFields and saves it to every
 * selected row. For a single track it compares the file stamp taken at load, so changes made by
 * another program are noticed. OK, Prev and Next all go through Apply.
 */
#include "frm_tagedit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/frm_querylist.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/widgets/HxConfirmCheckBox.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/frm_querylist_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "library_main.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/qt_filedialog.h"
#include "platform/widgets/qt_progress.h"
#include "store/TagEdit.h"
#include "store/hx_picture.h"
#include "store/tag_artwork.h"
#include "store/widgets/HxTagsList.h"

namespace {

using namespace Qt::StringLiterals;

constexpr int kArtworkSide = 160;  // logical pixels of the picture box
// cbRating holds an empty item plus "1".."10", which is indices 0..10, so the clear item that
// showEvent appends lands at index 11.
constexpr int kRatingClearIndex = 11;

// A function-local static, so the hooks exist from the first call and are shared by every editor
// instance.
TTagEditDialogs& Dialogs() {
  static TTagEditDialogs dialogs;
  return dialogs;
}

// Uses the hook installed with SetTagEditDialogs when one is set; otherwise it falls back to
// TFileDialog. An empty result means nothing was chosen.
QString OpenPictureName(QWidget* parent, const QString& filter) {
  if (Dialogs().OpenPicture) return Dialogs().OpenPicture(parent, filter);
  return TFileDialog::GetOpenFileName(parent, QString(), QString(), filter);
}

// Same hook rule as OpenPictureName. With no bar in the filter it is passed to Qt unchanged, and
// only the first bar is split.
QString SavePictureName(QWidget* parent, const QString& defaultExt, const QString& filter) {
  if (Dialogs().SavePicture) return Dialogs().SavePicture(parent, defaultExt, filter);
  // The helper's filter is "PNG|*.png"; Qt wants "PNG (*.png)".
  const qsizetype bar = filter.indexOf(u'|');
  const QString qtFilter = bar < 0 ? filter : filter.left(bar) + u" ("_s + filter.mid(bar + 1) + u')';
  TFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(qtFilter);
  dialog.setDefaultSuffix(defaultExt);
  // An empty string stands for a cancel or for no selected file.
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                : QString();
}

/// Draws the editor's picture, or nothing before the first load.
class TArtworkBox : public QWidget {
public:
  // Holds a reference to the form's FArtworkBmp rather than a copy, so ShowArtwork only has to
  // replace that image and call update().
  TArtworkBox(const QImage& image, QWidget* parent) : QWidget(parent), FImage(image) {
    setFixedSize(kArtworkSide, kArtworkSide);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The border is drawn over the image with a one-pixel inset, because the rect's right and
    // bottom edges lie outside the painted area.
    if (!FImage.isNull()) p.drawImage(rect(), FImage);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }

private:
  const QImage& FImage;
};

// A null buddy leaves the label without a mnemonic target.
QLabel* NewLabel(const char* name, const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  if (buddy) label->setBuddy(buddy);
  return label;
}

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

/// The library list as the editor sees it.
class TLibraryEditRows final : public ITagEditRows {
public:
  explicit TLibraryEditRows(TLibraryFrm& library) : FLibrary(library) {}

  // Sorted ascending, so Apply saves rows in list order, and for a single selection first() is the
  // only row.
  QVector<int> SelectedRows() const override {
    QVector<int> rows;
    if (QItemSelectionModel* sel = FLibrary.List()->selectionModel())
      for (const QModelIndex& index : sel->selectedRows()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  int RowCount() const override { return FLibrary.Rows().rowCount(); }
  QString RowFileName(int row) const override { return FLibrary.Rows().Row(row).FileName; }
  void DropRowEntry(int row) override { FLibrary.Rows().DropEntry(row); }
  // ClearAndSelect with Rows leaves exactly the target row selected, which Step needs: the next
  // DeferredLoad sees one selected row and stays in single-track mode.
  void SelectOnlyRow(int row) override {
    QTreeView* list = FLibrary.List();
    const QModelIndex index = FLibrary.Rows().index(row, 0);
    list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->scrollTo(index);
    list->viewport()->update();
  }

private:
  TLibraryFrm& FLibrary;
};

}  // namespace

// Swaps in new hooks and returns the previous set, so a caller can put it back afterwards.
TTagEditDialogs SetTagEditDialogs(TTagEditDialogs dialogs) {
  TTagEditDialogs old = std::move(Dialogs());
  Dialogs() = std::move(dialogs);
  return old;
}

// ---- TTagEditFrm ----

TTagEditFrm::TTagEditFrm(ITagEditRows& rows, const TProfile* profile, const QString& clearText, QWidget* parent)
    : TFormEx(u"TagEditFrm"_s, parent), FRows(rows), FProfile(profile), FClearText(clearText) {
  setWindowTitle(u"Tag editor"_s);
  // FEntry starts reset, so a multi-track session shows default values instead of data from an
  // earlier track.
  FEntry.Reset();
  BuildControls();
}

TTagEditFrm::~TTagEditFrm() = default;

void TTagEditFrm::BuildControls() {
  auto* root = new QVBoxLayout(this);

  lbFileName = Named(new QLabel(u"Parameters for all selected tracks"_s), "lbFileName");
  // The label's context menu is handled in eventFilter, which offers to copy the full path kept in
  // the tooltip.
  lbFileName->setContextMenuPolicy(Qt::DefaultContextMenu);
  lbFileName->installEventFilter(this);
  QFont bold = lbFileName->font();
  bold.setBold(true);
  lbFileName->setFont(bold);
  // Kept hidden and only read: DeferredLoad copies its text into lbFileName when several tracks
  // are edited.
  lbAllSelected = Named(new QLabel(u"Parameters for all selected tracks"_s, this), "lbAllSelected");
  lbAllSelected->hide();
  root->addWidget(lbFileName);

  auto* middle = new QHBoxLayout;
  root->addLayout(middle);

  // The picture column.
  auto* artColumn = new QVBoxLayout;
  pbArtwork = Named(new TArtworkBox(FArtworkBmp, this), "pbArtwork");
  artColumn->addWidget(pbArtwork);
  btChangeArt = Named(new QPushButton(u"Change"_s), "btChangeArt");
  btRemoveArt = Named(new QPushButton(u"Remove"_s), "btRemoveArt");
  btSaveArt = Named(new QPushButton(u"Save to file"_s), "btSaveArt");
  for (QPushButton* b : {btChangeArt, btRemoveArt, btSaveArt}) {
    b->setAutoDefault(false);
    artColumn->addWidget(b);
  }
  artColumn->addStretch();
  middle->addLayout(artColumn);
  connect(btChangeArt, &QPushButton::clicked, this, &TTagEditFrm::ChangeArtwork);
  connect(btRemoveArt, &QPushButton::clicked, this, &TTagEditFrm::RemoveArtwork);
  connect(btSaveArt, &QPushButton::clicked, this, &TTagEditFrm::SaveArtworkToFile);

  auto* fields = new QVBoxLayout;
  middle->addLayout(fields, 1);

  // Tags of the file.
  auto* gbTags = Named(new QGroupBox(u"Tags"_s), "gbTags");
  auto* tg = new QGridLayout(gbTags);
  edTitle = Named(new QLineEdit, "edTitle");
  edArtist = Named(new QLineEdit, "edArtist");
  edAlbum = Named(new QLineEdit, "edAlbum");
  edAlbumArtist = Named(new QLineEdit, "edAlbumArtist");
  edYear = Named(new QLineEdit, "edYear");
  // Accepts zero to four digits, so an empty field stays valid, which matters for multi-track
  // edits.
  edYear->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,4}"_s), edYear));
  edTrackNo = Named(new QLineEdit, "edTrackNo");
  edTrackNo->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,4}"_s), edTrackNo));
  cbGenre = Named(new QComboBox, "cbGenre");
  cbGenre->setEditable(true);
  cbGenre->setInsertPolicy(QComboBox::NoInsert);
  btGenreList = Named(new QPushButton(u"..."_s), "btGenreList");
  edComposer = Named(new QLineEdit, "edComposer");
  edComment = Named(new QLineEdit, "edComment");
  edPublisher = Named(new QLineEdit, "edPublisher");
  edCopyright = Named(new QLineEdit, "edCopyright");
  // Both numeric edits are capped at the width of eight zeros in the form's font.
  const int narrow = fontMetrics().horizontalAdvance(u"00000000"_s);
  edYear->setMaximumWidth(narrow);
  edTrackNo->setMaximumWidth(narrow);
  auto listButton = [this](QPushButton* b) {
    b->setAutoDefault(false);
    b->setFixedWidth(fontMetrics().horizontalAdvance(u"...."_s) + 12);
  };
  listButton(btGenreList);

  auto* genreRow = new QHBoxLayout;
  genreRow->addWidget(cbGenre, 1);
  genreRow->addWidget(btGenreList);
  auto* yearRow = new QHBoxLayout;
  yearRow->addWidget(edYear);
  yearRow->addSpacing(12);
  yearRow->addWidget(NewLabel("lbTrackNo", u"Track #"_s, edTrackNo));
  yearRow->addWidget(edTrackNo);
  yearRow->addStretch();

  int r = 0;
  tg->addWidget(NewLabel("lbTitle", u"Title"_s, edTitle), r, 0);
  tg->addWidget(edTitle, r++, 1, 1, 3);
  tg->addWidget(NewLabel("lbArtist", u"Artist"_s, edArtist), r, 0);
  tg->addWidget(edArtist, r++, 1, 1, 3);
  tg->addWidget(NewLabel("lbAlbum", u"Album"_s, edAlbum), r, 0);
  tg->addWidget(edAlbum, r, 1);
  tg->addWidget(NewLabel("lbAlbumArtist", u"Album Artist"_s, edAlbumArtist), r, 2);
  tg->addWidget(edAlbumArtist, r++, 3);
  tg->addWidget(NewLabel("lbYear", u"Year"_s, edYear), r, 0);
  tg->addLayout(yearRow, r, 1);
  tg->addWidget(NewLabel("lbGenre", u"Genre"_s, cbGenre), r, 2);
  tg->addLayout(genreRow, r++, 3);
  tg->addWidget(NewLabel("lbComment", u"Comment"_s, edComment), r, 0);
  tg->addWidget(edComment, r++, 1, 1, 3);
  tg->addWidget(NewLabel("lbComposer", u"Composer"_s, edComposer), r, 0);
  tg->addWidget(edComposer, r, 1);
  tg->addWidget(NewLabel("lbPublisher", u"Publisher"_s, edPublisher), r, 2);
  tg->addWidget(edPublisher, r++, 3);
  tg->addWidget(NewLabel("lbCopyright", u"Copyright"_s, edCopyright), r, 0);
  tg->addWidget(edCopyright, r++, 1, 1, 3);
  tg->setColumnStretch(1, 1);
  tg->setColumnStretch(3, 1);
  fields->addWidget(gbTags);

  // The host's per-track information.
  auto* gbInfo = Named(new QGroupBox(u"Kestrova info"_s), "gbInfo");
  auto* ig = new QGridLayout(gbInfo);
  cbRating = Named(new QComboBox, "cbRating");
  cbRating->addItem(QString());
  for (int i = 1; i <= 10; ++i) cbRating->addItem(QString::number(i));
  cbGender = Named(new QComboBox, "cbGender");
  cbLanguage = Named(new QComboBox, "cbLanguage");
  cbLanguage->setEditable(true);
  cbLanguage->setInsertPolicy(QComboBox::NoInsert);
  btLanguageList = Named(new QPushButton(u"..."_s), "btLanguageList");
  listButton(btLanguageList);
  edPlaycount = Named(new QLineEdit, "edPlaycount");
  edPlaycount->setValidator(new QIntValidator(0, std::numeric_limits<int>::max(), edPlaycount));
  edPlaycount->setMaximumWidth(narrow);
  cbFileType = Named(new TFileTypeCombo, "cbFileType");
  chNoChange = Named(new QCheckBox(u"No change"_s), "chNoChange");
  chNoChange->setChecked(true);
  TagsList = Named(new TTagsList, "TagsList");
  // Any change made through the chips is remembered, so CollectFields writes tags even if the
  // resulting string looks the same.
  TagsList->OnTagsChanged = [this](QObject*) { FTagsEdited = true; };
  cbStartMonth = Named(new QComboBox, "cbStartMonth");
  cbStartDay = Named(new QComboBox, "cbStartDay");
  cbEndMonth = Named(new QComboBox, "cbEndMonth");
  cbEndDay = Named(new QComboBox, "cbEndDay");
  chDisableSong = Named(new QCheckBox(u"Disable song"_s), "chDisableSong");
  chClearPlaycount = Named(new QCheckBox(u"Clear playcount and last played"_s), "chClearPlaycount");
  auto* removeInfo = new THxConfirmCheckBox(u"Remove Kestrova info from file"_s);
  chRemoveInfo = Named(removeInfo, "chRemoveInfo");
  // The change of state goes ahead only when the user answers Yes.
  removeInfo->OnBeforeChange = [](QObject*, bool& allow) {
    allow = MyMessageBox(LangStrings()[31], u"Delete"_s, MB_YESNO | MB_ICONWARNING) == IDYES;
  };

  auto* languageRow = new QHBoxLayout;
  languageRow->addWidget(cbLanguage, 1);
  languageRow->addWidget(btLanguageList);
  auto* typeRow = new QHBoxLayout;
  typeRow->addWidget(cbFileType, 1);
  typeRow->addWidget(chNoChange);
  auto dateRow = [](QComboBox* month, QComboBox* day) {
    auto* row = new QHBoxLayout;
    row->addWidget(month, 1);
    row->addWidget(day);
    return row;
  };
  auto* checks = new QHBoxLayout;
  checks->addWidget(chDisableSong);
  checks->addWidget(chClearPlaycount);
  checks->addWidget(chRemoveInfo);
  checks->addStretch();

  r = 0;
  ig->addWidget(NewLabel("lbRating", u"Rating"_s, cbRating), r, 0);
  ig->addWidget(cbRating, r, 1);
  ig->addWidget(NewLabel("lbGender", u"Gender"_s, cbGender), r, 2);
  ig->addWidget(cbGender, r++, 3);
  ig->addWidget(NewLabel("lbLanguage", u"Language"_s, cbLanguage), r, 0);
  ig->addLayout(languageRow, r, 1);
  ig->addWidget(NewLabel("lbPlaycount", u"Playcount"_s, edPlaycount), r, 2);
  ig->addWidget(edPlaycount, r++, 3);
  ig->addWidget(NewLabel("lbFileType", u"File Type"_s, cbFileType), r, 0);
  ig->addLayout(typeRow, r++, 1, 1, 3);
  ig->addWidget(NewLabel("lbTags", u"Tags"_s, TagsList), r, 0);
  ig->addWidget(TagsList, r++, 1, 1, 3);
  ig->addWidget(NewLabel("lbStartDate", u"Start date"_s, cbStartMonth), r, 0);
  ig->addLayout(dateRow(cbStartMonth, cbStartDay), r, 1);
  ig->addWidget(NewLabel("lbEndDate", u"End date"_s, cbEndMonth), r, 2);
  ig->addLayout(dateRow(cbEndMonth, cbEndDay), r++, 3);
  ig->addLayout(checks, r++, 0, 1, 4);
  ig->setColumnStretch(1, 1);
  ig->setColumnStretch(3, 1);
  fields->addWidget(gbInfo);

  // Custom fields, two a row; only those with a name are shown.
  pnCustomFields = Named(new QGroupBox(u"Custom fields"_s), "pnCustomFields");
  auto* cg = new QGridLayout(pnCustomFields);
  for (int k = 0; k < 5; ++k) {
    const QByteArray edName = "edCF" + QByteArray::number(k + 1);
    const QByteArray lbName = "lbCF" + QByteArray::number(k + 1);
    edCF[k] = Named(new QLineEdit, edName.constData());
    lbCF[k] = NewLabel(lbName.constData(), QString(), edCF[k]);
    // Two fields per row: k=0..4 gives rows 0,0,1,1,2 and label columns 0,2,0,2,0, with each edit
    // one column to the right.
    cg->addWidget(lbCF[k], k / 2, (k % 2) * 2);
    cg->addWidget(edCF[k], k / 2, (k % 2) * 2 + 1);
    lbCF[k]->hide();
    edCF[k]->hide();
  }
  cg->setColumnStretch(1, 1);
  cg->setColumnStretch(3, 1);
  pnCustomFields->hide();
  fields->addWidget(pnCustomFields);
  fields->addStretch();

  // Buttons.
  auto* bottom = new QHBoxLayout;
  btPrelisten = Named(new QPushButton(u"Prelisten"_s), "btPrelisten");
  // Disabled when no prelisten opener is registered.
  btPrelisten->setEnabled(bool(PrelistenOpener()));
  btPrev = Named(new QPushButton(u"Prev"_s), "btPrev");
  btNext = Named(new QPushButton(u"Next"_s), "btNext");
  for (QPushButton* b : {btPrelisten, btPrev, btNext}) {
    b->setAutoDefault(false);
    bottom->addWidget(b);
  }
  bottom->addStretch();
  bottom->addWidget(CreateOkCancelButtons(this, btOK, btCancel));
  root->addLayout(bottom);

  connect(btPrelisten, &QPushButton::clicked, this, [this] {
    if (PrelistenOpener() && !FFilename.isEmpty()) PrelistenOpener()(FFilename, nullptr);
  });
  connect(btPrev, &QPushButton::clicked, this, [this] { Step(-1); });
  connect(btNext, &QPushButton::clicked, this, [this] { Step(1); });
  auto* pageUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
  auto* pageDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
  // Prev and Next are visible only in single-track mode (see FillControls), so the page keys do
  // nothing when several tracks are selected.
  connect(pageUp, &QShortcut::activated, this, [this] {
    if (btPrev->isVisible()) Step(-1);
  });
  connect(pageDown, &QShortcut::activated, this, [this] {
    if (btNext->isVisible()) Step(1);
  });
  // OK applies first; the dialog closes only when every track was saved.
  connect(btOK, &QPushButton::clicked, this, &TTagEditFrm::OkClick);
  // After the list file is edited, the combo is reloaded from it so new entries show up right
  // away.
  connect(btGenreList, &QPushButton::clicked, this, [this] {
    EditListFile(u"Genre list"_s, GetGenreListFile());
    LoadListCombo(cbGenre, GetGenreListFile());
  });
  connect(btLanguageList, &QPushButton::clicked, this, [this] {
    EditListFile(u"Language list"_s, GetLanguageListFile());
    LoadListCombo(cbLanguage, GetLanguageListFile());
  });
  // activated fires only on a user choice, not on setCurrentIndex, so loading a track does not
  // clear "No change".
  connect(cbFileType, &QComboBox::activated, this, [this] { chNoChange->setChecked(false); });
  connect(cbStartMonth, &QComboBox::currentIndexChanged, this, [this] { RefillDays(cbStartMonth, cbStartDay); });
  connect(cbEndMonth, &QComboBox::currentIndexChanged, this, [this] { RefillDays(cbEndMonth, cbEndDay); });

  // The file types come from the profile, so a null or changed profile changes which identifiers
  // can be picked.
  cbFileType->Build(FProfile);
  FillMonthCombos();
  LoadListCombo(cbGenre, GetGenreListFile());
  LoadListCombo(cbLanguage, GetLanguageListFile());
}

void TTagEditFrm::SetTagsColor(TColor color) { TagsList->SetColor(color); }

// Month items are: 0 empty, 1..12 system-locale month names, 13 the clear text.
void TTagEditFrm::FillMonthCombos() {
  const QLocale locale = QLocale::system();
  for (QComboBox* month : {cbStartMonth, cbEndMonth}) {
    // Blocks currentIndexChanged while the combo is rebuilt; RefillDays runs once, explicitly, at
    // the end instead.
    const QSignalBlocker block(month);
    month->clear();
    month->addItem(QString());
    for (int m = 1; m <= 12; ++m) month->addItem(locale.monthName(m, QLocale::LongFormat));
    month->addItem(FClearText);
  }
  RefillDays(cbStartMonth, cbStartDay);
  RefillDays(cbEndMonth, cbEndDay);
}

// The day combo holds an empty item plus days items, so a day index up to days stays valid. For
// example, index 31 under a month for which DaysInMonth2000 gives 30 becomes 30. The index is
// captured before clear(), which would reset it to -1, and a -1 from an empty combo becomes 0.
void TTagEditFrm::RefillDays(QComboBox* month, QComboBox* day) {
  const int days = DaysInMonth2000(month->currentIndex());
  const int chosen = std::min(day->currentIndex(), days);
  day->clear();
  day->addItem(QString());
  for (int d = 1; d <= days; ++d) day->addItem(QString::number(d));
  day->setCurrentIndex(std::max(chosen, 0));
}

void TTagEditFrm::showEvent(QShowEvent* event) {
  TFormEx::showEvent(event);
  // Translation, gender names and the other setup below run for the first show only.
  if (FShownOnce) return;
  FShownOnce = true;
  try {
    TranslateForm(this, u"TagEdit.Captions"_s, false);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  cbGender->clear();
  cbGender->addItem(QString());
  for (int g = 1; g <= 6; ++g) cbGender->addItem(GetGenderName(g, false));
  ApplyDefaultFormFont(this);
  // FillMonthCombos runs after this and resets both month combos to the empty item. For a single
  // track the month values are set again by FillControls in DeferredLoad.
  FillControls(false);
  FillMonthCombos();
  // The count check stops a second clear item from being added.
  if (cbRating->count() == kRatingClearIndex) cbRating->addItem(FClearText);
  try {
    TagsList->SetTagsFN(GetTagsListFile());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  // The librarian comes to type: the first field, not OK, has the focus.
  edTitle->setFocus(Qt::OtherFocusReason);
  // Queued, so the load runs from the event loop after this show event has returned.
  QMetaObject::invokeMethod(this, &TTagEditFrm::DeferredLoad, Qt::QueuedConnection);
}

void TTagEditFrm::DeferredLoad() {
  // Returns the number of custom-field editors made visible, which limits how many fields
  // CollectFields writes back.
  CustomFieldCnt = ShowCustomFieldEditors(lbCF, edCF, pnCustomFields);

  const QVector<int> selected = FRows.SelectedRows();
  // An empty selection also counts as multiple, and that branch never calls first().
  FMultiple = selected.size() != 1;
  FArtworkModified = false;
  if (!FMultiple) {
    const QString fn = FRows.RowFileName(selected.first());
    auto stream = std::make_unique<QBuffer>();
    stream->open(QIODevice::ReadWrite);
    // On a read failure the error is shown and loading continues with whatever FEntry now holds.
    try {
      (void)ReadTrackInfo(fn, FEntry, kReadTagsAndInfo, stream.get());
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    // The buffer is kept only if the read put picture bytes into it; otherwise there is no
    // artwork.
    FArtworkStream = stream->size() > 0 ? std::move(stream) : nullptr;
    if (FEntry.Title.trimmed().isEmpty() && FEntry.Artist.trimmed().isEmpty())
      SplitArtistTitle(fn, FEntry.Artist, FEntry.Title);
    FFilename = fn;
    // Taken after the read: a read may move old information into place.
    FFileStamp = FileStampOf(fn);
    UpdateFileNameLabel();
    lbFileName->setToolTip(fn);
    FillControls(true);
    static const QStringList kFullTags = {u"OGG"_s, u"FLAC"_s, u"OPUS"_s, u"M4A"_s, u"M4B"_s,
                                          u"M4P"_s, u"MP4"_s,  u"MP3"_s};
    // For any other suffix, the four extended fields are made read-only for this track.
    const bool full = kFullTags.contains(QFileInfo(fn).suffix().toUpper());
    for (QLineEdit* e : {edPublisher, edAlbumArtist, edComposer, edCopyright}) e->setReadOnly(!full);
  } else {
    // With several tracks there is no file name, file stamp or picture, and all four extended
    // fields can be edited again.
    FFilename.clear();
    FFileStamp.reset();
    FArtworkStream.reset();
    lbFileName->setText(lbAllSelected->text());
    lbFileName->setToolTip(QString());
    for (QLineEdit* e : {edPublisher, edAlbumArtist, edComposer, edCopyright}) e->setReadOnly(false);
  }
  ShowArtwork();
  adjustSize();
}

void TTagEditFrm::FillControls(bool single) {
  const TPlaylistEntry& e = FEntry;
  const TPlaylistEntryExt& x = e.Ext();
  edTitle->setText(e.Title);
  edArtist->setText(e.Artist);
  edAlbum->setText(e.Album);
  edYear->setText(e.Year);
  edComment->setText(e.Comment);
  cbGenre->setEditText(e.Genre);
  edPublisher->setText(x.Publisher);
  edAlbumArtist->setText(x.AlbumArtist);
  edComposer->setText(x.Composer);
  edCopyright->setText(x.Copyright);
  edTrackNo->setText(x.TrackNumber);
  cbLanguage->setEditText(x.Language);
  // Out-of-range stored values show as the empty item rather than leaving the combo on a stale
  // index.
  cbRating->setCurrentIndex(e.Rating >= 0 && e.Rating <= 10 ? e.Rating : 0);
  cbGender->setCurrentIndex(e.Gender >= 0 && e.Gender < cbGender->count() ? e.Gender : 0);
  cbFileType->setCurrentIndex(cbFileType->IndexOfIdentifier(x.Identifier));
  int month = 0, day = 0;
  DateToCombos(x.StartDate, month, day);
  cbStartMonth->setCurrentIndex(month);
  cbStartDay->setCurrentIndex(day);
  DateToCombos(x.EndDate, month, day);
  cbEndMonth->setCurrentIndex(month);
  cbEndDay->setCurrentIndex(day);
  // All five editors are filled, hidden ones too. CollectFields reads back only the first
  // CustomFieldCnt.
  for (int k = 0; k < 5; ++k) edCF[k]->setText(x.KVField[k + 1]);

  // Playcount, the disable flag and the tag chips are per-track. With several tracks they start
  // neutral (empty, partially checked, disabled), and CollectFields leaves a field unset while it
  // stays neutral.
  if (single) {
    edPlaycount->setText(QString::number(e.PlayCount));
    chDisableSong->setTristate(false);
    chDisableSong->setChecked(e.DisableSong);
    TagsList->setEnabled(true);
    TagsList->SetTagsString(x.TagsList);
    FTagsEdited = false;
    FShownTags = TagsList->TagsString();
    FShownComment = edComment->text();
  } else {
    edPlaycount->clear();
    chDisableSong->setTristate(true);
    chDisableSong->setCheckState(Qt::PartiallyChecked);
    TagsList->setEnabled(false);
  }
  for (QPushButton* b : {btPrelisten, btPrev, btNext}) b->setVisible(single);
}

TTagEditFields TTagEditFrm::CollectFields() const {
  TTagEditFields f;
  TPlaylistEntry& e = f.Entry;
  e.Title = edTitle->text();
  e.Artist = edArtist->text();
  e.Album = edAlbum->text();
  e.Year = edYear->text();
  // Unless changed, the comment is the one read: the edit cuts a long one.
  e.Comment = FMultiple || edComment->text() != FShownComment ? edComment->text() : FEntry.Comment;
  e.Genre = cbGenre->currentText();
  // The clear item (index 11) clamps to 10 here, and RatingClear carries the real meaning. An
  // index of -1 clamps to 0.
  e.Rating = std::clamp(cbRating->currentIndex(), 0, 10);
  f.RatingClear = cbRating->currentIndex() == kRatingClearIndex;
  e.Gender = std::max(cbGender->currentIndex(), 0);
  TPlaylistEntryExt& x = e.ExtW();
  x.Publisher = edPublisher->text();
  x.AlbumArtist = edAlbumArtist->text();
  x.Composer = edComposer->text();
  x.Copyright = edCopyright->text();
  x.TrackNumber = edTrackNo->text();
  x.Language = cbLanguage->currentText();
  x.StartDate = DateFromCombos(cbStartMonth->currentIndex(), cbStartDay->currentIndex());
  x.EndDate = DateFromCombos(cbEndMonth->currentIndex(), cbEndDay->currentIndex());
  f.CustomFieldCount = CustomFieldCnt;
  for (int k = 0; k < CustomFieldCnt; ++k) x.KVField[k + 1] = edCF[k]->text();
  f.KeepIdentifier = chNoChange->isChecked();
  const int type = cbFileType->currentIndex();
  // Index 0 means no type chosen and gives an empty identifier. Whether it is written at all
  // depends on KeepIdentifier.
  x.Identifier = type > 0 ? cbFileType->itemData(type).toString() : QString();
  bool ok = false;
  const int playCount = edPlaycount->text().trimmed().toInt(&ok);
  // An empty or non-numeric playcount fails toInt, so f.PlayCount stays unset and the stored count
  // is left alone.
  if (ok && playCount >= 0) f.PlayCount = playCount;
  // The chips show only the tags of this workstation's tag list: untouched,
  // the track keeps its own.
  if (TagsList->isEnabled() && (FTagsEdited || TagsList->TagsString() != FShownTags))
    f.TagsList = TagsList->EditedTagsString(FEntry.Ext().TagsList);
  // A partially checked box in multi-track mode leaves each track's flag as it was.
  if (chDisableSong->checkState() != Qt::PartiallyChecked) f.DisableSong = chDisableSong->isChecked();
  f.ClearPlayCount = chClearPlaycount->isChecked();
  f.RemoveInfo = chRemoveInfo->isChecked();
  return f;
}

bool TTagEditFrm::Apply() {
  const TTagEditFields fields = CollectFields();
  const QVector<int> rows = FRows.SelectedRows();
  TArtworkChange artwork;
  artwork.Modified = FArtworkModified;
  // Bytes are sent even when unchanged; Modified tells the save whether the picture should be
  // written.
  artwork.Bytes = ArtworkBytes();

  TProgressBox progress(this);
  progress.setObjectName(u"ProgressFrm"_s);
  progress.setWindowModality(Qt::WindowModal);
  progress.setRange(0, int(rows.size()));
  // The progress box appears only if saving takes longer than half a second.
  progress.setMinimumDuration(500);
  progress.setLabelText(LangStrings()[44]);

  QStringList failures;
  bool allSaved = true;
  int finished = 0;
  for (const int row : rows) {
    const QString fn = FRows.RowFileName(row);
    // The stamp check applies only to a single track, whose stamp was taken at load. Multi-track
    // saves never compare.
    const std::optional<TFileStamp> expected = FMultiple ? std::nullopt : FFileStamp;
    TTrackSaveResult result;
    try {
      // A Changed status means the file's stamp no longer matches. Only after a Yes is the save
      // repeated with no expected stamp, which overwrites.
      result = SaveEditedTrack(fn, fields, FMultiple, artwork, expected);
      if (result.Status == TTrackSaveStatus::Changed &&
          MyMessageBox(QStringLiteral("Another program changed \"%1\" after it was opened here.\n"
                                      "Save the values shown over its changes?")
                           .arg(fn),
                       u"Tag editor"_s, MB_YESNO | MB_ICONWARNING) == IDYES)
        result = SaveEditedTrack(fn, fields, FMultiple, artwork, std::nullopt);
    } catch (const std::exception& e) {
      // An exception counts as a failed save of that track and does not stop the loop.
      result = {TTrackSaveStatus::TagsFailed, QString::fromUtf8(e.what())};
    }
    if (!result.Ok()) {
      allSaved = false;
      // The user declined the overwrite: already answered, nothing to report.
      if (result.Status != TTrackSaveStatus::Changed) failures << fn + u":\n    "_s + result.Why;
    }
    // Each row's cached entry is dropped whether or not its save worked, so the list reads it
    // again.
    FRows.DropRowEntry(row);
    ++finished;
    const QString title = TagEditProgressTitle(finished, int(rows.size()));
    progress.setWindowTitle(title);
    progress.setValue(finished);
    // Lets the Cancel button be processed between tracks. Cancelling stops after the current
    // track, and the rest are not saved.
    QCoreApplication::processEvents();
    if (progress.wasCanceled()) break;
  }
  progress.reset();
  if (!failures.isEmpty()) ReportFailures(failures);
  if (allSaved && !FMultiple) {
    // The stamp is renewed after a successful save, so the next Apply on the same track compares
    // against the file as written here.
    FFileStamp = FileStampOf(FFilename);
    FArtworkModified = false;
    // The "Are you sure?" was asked for this track: Prev and Next must not
    // carry the removal or the clearing over to the next one unasked.
    chRemoveInfo->setChecked(false);
    chClearPlaycount->setChecked(false);
  }
  return allSaved;
}

void TTagEditFrm::ReportFailures(const QStringList& failures) {
  // Lists at most ten failures: with 13, ten lines are shown followed by "... and 3 more.".
  const int shown = 10;
  QStringList lines = failures.mid(0, shown);
  if (failures.size() > shown) lines << QStringLiteral("... and %1 more.").arg(failures.size() - shown);
  MyMessageBox(QStringLiteral("These tracks were not saved:\n\n%1").arg(lines.join(u"\n"_s)), u"Error"_s,
               MB_OK | MB_ICONERROR);
}

void TTagEditFrm::OkClick() {
  // If any track failed, the dialog stays open and the list files are not updated.
  if (!Apply()) return;
  // Only after every save worked are the chosen genre and language added to their list files.
  AddToListFile(GetGenreListFile(), cbGenre->currentText());
  AddToListFile(GetLanguageListFile(), cbLanguage->currentText());
  accept();
}

void TTagEditFrm::Step(int delta) {
  const QVector<int> selected = FRows.SelectedRows();
  // Stepping works only on a single selected track.
  if (selected.size() != 1) return;
  // A track that was not saved keeps the editor on it, edits and all.
  if (!Apply()) return;
  const int target = selected.first() + delta;
  // At either end of the list the selection stays put, and the same track is reloaded after the
  // save.
  if (target >= 0 && target < FRows.RowCount()) FRows.SelectOnlyRow(target);
  // Queued so the reload runs after the selection change has been processed.
  QMetaObject::invokeMethod(this, &TTagEditFrm::DeferredLoad, Qt::QueuedConnection);
}

QByteArray TTagEditFrm::ArtworkBytes() const { return FArtworkStream ? FArtworkStream->data() : QByteArray(); }

void TTagEditFrm::ShowArtwork() {
  const qreal dpr = devicePixelRatioF();
  // The picture is decoded at device-pixel size: with a ratio of 1.5, the 160-pixel box gets a
  // 240-pixel image.
  const int side = int(kArtworkSide * dpr);
  FArtworkBmp = QImage();
  if (FArtworkStream && FArtworkStream->size() > 0) {
    FArtworkStream->seek(0);
    FArtworkBmp = ArtworkToBitmap(*FArtworkStream, side, side, false);
  }
  // A picture that cannot be decoded, or no picture at all, shows a blank image of the same size.
  if (FArtworkBmp.isNull()) FArtworkBmp = CreateBlankArtwork(side, side);
  FArtworkBmp.setDevicePixelRatio(dpr);
  // Several tracks show no picture, but their pictures can still be removed.
  btRemoveArt->setEnabled(FArtworkStream != nullptr || (FMultiple && !FArtworkModified));
  btSaveArt->setEnabled(FArtworkStream != nullptr);
  pbArtwork->update();
}

void TTagEditFrm::ChangeArtwork() {
  const QString fn = OpenPictureName(this, u"JPEG Image File (*.jpg *.jpeg)"_s);
  if (fn.isEmpty()) return;
  QFile file(fn);
  if (!file.open(QIODevice::ReadOnly)) {
    ShowErrorMessage(QStringLiteral("Cannot open file \"%1\". %2").arg(fn, file.errorString()));
    return;
  }
  // The size is checked before reading, so an oversized file is never loaded into memory.
  if (file.size() > kMaxArtworkBytes) {
    ShowErrorMessage(QStringLiteral("The picture \"%1\" is too large.").arg(fn));
    return;
  }
  auto stream = std::make_unique<QBuffer>();
  stream->setData(file.readAll());
  stream->open(QIODevice::ReadWrite);
  // A file that is no picture would be written into every track's tags.
  if (DetectImageFormat(*stream) == afUnknown || QImage::fromData(stream->data()).isNull()) {
    ShowErrorMessage(QStringLiteral("\"%1\" is not a picture.").arg(fn));
    return;
  }
  FArtworkStream = std::move(stream);
  FArtworkModified = true;
  ShowArtwork();
}

void TTagEditFrm::RemoveArtwork() {
  // Removing only marks the change; the pictures are removed from the files when Apply saves.
  if (MyMessageBox(LangStrings()[31], u"Remove artwork"_s, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  FArtworkStream.reset();
  FArtworkModified = true;
  ShowArtwork();
}

void TTagEditFrm::SaveArtworkToFile() {
  // The stream is null when there is no picture. Save is disabled in that case by ShowArtwork.
  SaveArtworkAs(FArtworkStream.get(), [this](const QString& ext, const QString& filter) {
    return SavePictureName(this, ext, filter);
  });
}

void TTagEditFrm::UpdateFileNameLabel() {
  // In multi-track mode the label keeps the text set by DeferredLoad.
  if (FFilename.isEmpty()) return;
  // Middle elision keeps the start and end of the path, within the dialog width less 16 pixels,
  // and never under 40: a 500-pixel dialog allows 484 pixels.
  lbFileName->setText(lbFileName->fontMetrics().elidedText(FFilename, Qt::ElideMiddle, std::max(width() - 16, 40)));
}

// The elided path depends on the width, so it is rebuilt on each resize.
void TTagEditFrm::resizeEvent(QResizeEvent* event) {
  TFormEx::resizeEvent(event);
  UpdateFileNameLabel();
}

bool TTagEditFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbFileName && event->type() == QEvent::ContextMenu) {
    QMenu menu(this);
    QAction* copy = menu.addAction(u"Copy"_s);
    copy->setObjectName(u"miCopy"_s);
    // The tooltip holds the full path for a single track only; with several tracks it is empty and
    // Copy is disabled.
    copy->setEnabled(!lbFileName->toolTip().isEmpty());
    connect(copy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(lbFileName->toolTip()); });
    menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
    // The event is consumed, so the label shows no other menu.
    return true;
  }
  return TFormEx::eventFilter(watched, event);
}

void ShowTrackProperties(TLibraryFrm& library) {
  TLibraryEditRows rows(library);
  // With nothing selected, no editor is opened.
  if (rows.SelectedRows().isEmpty()) return;
  library.ReloadProfile();
  TTagEditFrm editor(rows, library.Profile(), library.WindowString(3), &library);
  // The chips use the same color as the library's own tag list, when the library has one.
  if (auto* chips = library.findChild<TTagsList*>(u"TagsList"_s)) editor.SetTagsColor(chips->Color());
  editor.exec();
  // After the modal run, tag colors are reloaded and the list is repainted to show any saved
  // edits.
  library.LoadTagColors();
  library.List()->viewport()->update();
}
