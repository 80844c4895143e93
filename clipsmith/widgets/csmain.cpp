/*
 * Main window of the track editor: a tag panel on the left and, on the right, the waveform with
 * its ruler, the marker editors, the level controls and the preview buttons. A file name comes
 * from the arguments or from the partner window by WM_COPYDATA; LoadTrack reads tags and info
 * through FIO, fills the editors and the cue model FCue while FDisableSpinEditChangeEvent mutes
 * the change handlers, starts point detection and then polls until the window is visible before
 * starting the waveform read, whose peaks arrive in OnPeaksReady. User edits set FTagsChanged or
 * FInfoChanged; SaveTrack stops the preview and the readers, collects the editors and writes the
 * file, after which OK closes and Prev or Next asks the partner for another track. An
 * application-wide event filter sees keys before the focused control and also handles wheel zoom,
 * viewport resizes and long hints.
 */
#include "clipsmith/widgets/csmain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "audio/audio_preview.h"
#include "clipsmith/TrackReadThrd.h"
#include "clipsmith/cs_dates.h"
#include "clipsmith/cs_markers.h"
#include "clipsmith/cs_view.h"
#include "clipsmith/cs_settings.h"
#include "clipsmith/cs_threads.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "clipsmith/widgets/HxPanel.h"
#include "clipsmith/widgets/HxTrack.h"
#include "clipsmith/widgets/cs_previewctl.h"
#include "clipsmith/widgets/cs_timescale.h"
#include "clipsmith/widgets/fr_level.h"
#include "clipsmith/widgets/frm_dates.h"
#include "clipsmith/widgets/frm_editvi.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/frm_querylist.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_math.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/com_bootstrap.h"
#include "foundation/kv_playersettings.h"
#include "foundation/widgets/HxConfirmCheckBox.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/frm_querylist_widgets.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/hx_possave.h"
#include "foundation/widgets/kv_filetypecombo.h"
#include "foundation/widgets/kv_styles.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/style_manager.h"
#include "platform/winmsg/winmsg_messages.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/media_duration.h"
#include "store/widgets/HxTagsList.h"

namespace csmain {

using namespace Qt::StringLiterals;

// Set as the wave panel's minimum on first show and used again when the window resizes.
constexpr int kWavePanelMinWidth = 470;  // px at 96 DPI
// Width, scaled, that TagPanelWidthAfterResize may give the tag panel back after a resize.
constexpr int kTagPanelReturnWidth = 219;  // px at 96 DPI
// The second group of markers starts at column 4; columns 3 and 7 hold the duration texts and take
// the stretch.
constexpr int kMarkerColumns = 4;        // box, editor, Set, duration text or the Voice Ins button
// LayoutCustomFields adds the custom field panel's height to this when any field is shown.
constexpr int kMinHeight = 542;          // px at 96 DPI, without the custom fields
// CheckReadStart runs at this interval until the window is visible.
constexpr int kReadStartPollMs = 5;
// Upper bound SaveTrack waits for the waveform readers before writing the file.
constexpr int kReaderStopWaitMs = 1000;
constexpr int kSpinHintMs = 15000;       // how long a marker editor's hint stays
// How long GetWindowRect may wait for the partner's rectangle on first show.
constexpr uint32_t kPartnerRectTimeoutMs = 1000;
// 86400 s, one day, so any realistic value can be typed before the real length is known.
constexpr double kUnknownLengthMaxS = 24.0 * 3600.0;  // editors' maximum while the duration is unknown

// Names and returns the same widget, so creation and naming fit in one expression.
template <typename T>
T* Named(T* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

QLabel* NewLabel(const QString& name, const QString& text, QWidget* buddy) {
  auto* label = Named(new QLabel(text), name);
  // A null buddy is allowed: the volume caption has no editor to focus.
  if (buddy) label->setBuddy(buddy);
  return label;
}

/// A drop-down whose list is read again each time it opens.
class TListCombo : public QComboBox {
public:
  std::function<void()> OnBeforePopup;
  // The callback runs before the base popup opens, so the popup shows the list just loaded from
  // the file.
  void showPopup() override {
    if (OnBeforePopup) OnBeforePopup();
    QComboBox::showPopup();
  }
};

}  // namespace csmain

using namespace csmain;

// The preview output, the readers and the controls are made here; the preview controller comes
// after BuildControls because it needs AudioPaint1 and the level frame.
TForm2::TForm2(const TClipsmithArgs& args, TTrackIO io, QWidget* parent)
    : QMainWindow(parent), FIO(std::move(io)), FArgs(args) {
  setObjectName(u"Form2"_s);
  // FormCreate: the message table, and no smooth seeking in the previews.
  LoadLangStrings();
  // Set before any preview can start so none of them seeks smoothly.
  PlayerIni().SmoothSeek = false;
  FPreview = std::make_unique<TPreviewOutput>(&SystemIni(), [](const QString& text) { ReportError(text); });
  (void)FPreview->CheckInit();
  FProfile = std::make_unique<TProfileStd>();
  FReads = new clipsmith::TTrackReads(this);
  // Receives finished peak data from the readers on this thread.
  FReads->OnPeaksReady = [this](TPeakReadResult&& result) {
    // The flags are copied before the result is moved into the waveform, since the moved-from
    // result can no longer be read.
    const bool counted = result.LengthCounted;
    const int64_t stated = result.StatedLen;
    SetPeakData(*AudioPaint1, std::move(result));
    // A counted length or a stated length that differs from what decodes means the decoded length
    // replaces the one read with the tags.
    if (counted || stated > 0) TakeDecodedLength();
    // A positive stated length marks a file shorter than its header says.
    if (stated > 0) ShowShortFile(stated);
    PeaksReady();
  };
  FDetect = std::make_unique<TPointDetection>();
  FDetect->OnPointsReady = [this](const TPointSuggestions& points) { PointsDetected(points); };
  FReadStartTimer = new QTimer(this);
  FReadStartTimer->setInterval(kReadStartPollMs);
  connect(FReadStartTimer, &QTimer::timeout, this, &TForm2::CheckReadStart);
  FPosSave = new THxPosSave(this);
  // Wnd is the partner window's handle; 0 means no partner, which hides navigation and lets any
  // own process hand over a file.
  Wnd = FArgs.Partner;
  FEndpoint = new TWinMsgEndpoint(u"TForm2"_s, [this](TMessage& m) { WndProc(m); }, this);
  // The endpoint reports the frame geometry, title bar included, and always succeeds.
  FEndpoint->SetGeometrySource([this](TWindowRect& r) {
    const QRect g = frameGeometry();
    r = {g.x(), g.y(), g.width(), g.height()};
    return true;
  });
  // The own endpoint handle travels in LPARAM so the partner can answer, for example with
  // MSG_TRACK_NONE.
  PostNavigate = [this](HWND partner, int step) {
    (void)PostMessage(partner, MSG_TRACK_NAVIGATE, step, LPARAM(FEndpoint->Handle()));
  };
  BuildControls();
  FPreviewCtl = std::make_unique<TClipsmithPreview>(*FPreview, AudioPaint1, FCue);
  FPreviewCtl->Partner = [this] { return Wnd; };
  FPreviewCtl->OnTime = [this](const QString& text) { lbTime->setText(text); };
  FPreviewCtl->OnCursorMoved = [this] { pbTimeScale->update(); };
  FPreviewCtl->OnStopped = [this] { RefreshMarkerTexts(); };
  // The slider holds tenths of a dB: 35 becomes 3.5 dB.
  FPreviewCtl->SetLevelDb(frLevel->tbLevel->value() / 10.0);
  FPreviewCtl->SetVolumePercent(ClipsmithIni().CSVolume);
  // Filtering on the application lets the window see key presses before the focused editor, and
  // resize, hint and wheel events of its children.
  qApp->installEventFilter(this);
  setWindowTitle(u"Kestrova Clipsmith"_s);
  // Applied last: it touches the splitter handle, the waveform and the tag list, which exist only
  // after BuildControls.
  SetStyle(ClipsmithIni().Style);
}

HWND TForm2::Handle() const { return FEndpoint->Handle(); }

// Decides whether a message may drive this window.
bool TForm2::FromPartner(const TMessage& m) const {
  // Without a partner any of the user's own processes may hand over a file.
  if (Wnd == 0) return true;
  // WM_COPYDATA names its sending window, which must be the partner itself.
  if (m.Msg == WM_COPYDATA) return m.Sender == Wnd;
  // Other messages are matched by process; an unknown sender process (0) is always refused.
  return m.SenderPid != 0 && m.SenderPid == GetWindowProcessId(Wnd);
}

void TForm2::WndProc(TMessage& m) {
  if (m.Msg == WM_COPYDATA) {
    QString name;
    // Missing or undecodable data is dropped without setting Result, so the sender sees a refusal.
    if (!m.CopyData || !DecodeOpenTrackData(*m.CopyData, name)) return;
    if (!FromPartner(m)) {
      qWarning("Clipsmith: a file from window %u, not the partner %u, is ignored", unsigned(m.Sender), unsigned(Wnd));
      return;
    }
    // The file name shows at once; the slow load runs after the message has returned.
    SetFileName(name);
    // The partner waits for this message to return; the load follows it.
    QMetaObject::invokeMethod(this, [this] { LoadTrack(FFN); }, Qt::QueuedConnection);
    // A result of 1 tells the partner the file was taken.
    m.Result = 1;
  } else if (m.Msg == MSG_TRACK_NONE) {
    // The partner has no track in that direction: navigation, disabled by NavigateClick, is
    // enabled again.
    if (FromPartner(m)) SetNavigationEnabled(true);
  }
}

// Matches style names case-insensitively; a style not listed here gives nullopt and the waveform
// keeps its current colours.
std::optional<TClipsmithStyleColors> ClipsmithStyleColors(const QString& styleName) {
  const auto is = [&](const char* name) { return styleName.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0; };
  if (is("Carbon") || is("Windows10 SlateGray")) return TClipsmithStyleColors{0x000000, 0x1E1E1E, 0x646405, 0xAAAAAA};
  if (is("Windows")) return TClipsmithStyleColors{0xC0C0C0, 0xF8F8F8, 0x6D7104, 0x000000};
  // This style's edge colour comes from the style manager's normal button colour instead of a
  // fixed value.
  if (is("Amethyst Kamri"))
    return TClipsmithStyleColors{TStyleManager::GetStyleColor(scButtonNormal), 0xF0E6E6, 0x6D7104, 0x000000};
  return std::nullopt;
}

void TForm2::SetStyle(const QString& name) {
  QString applied = name;
  // ApplyStyle may change the name it is given; the name left in applied is what gets saved.
  if (!ApplyStyle(applied)) MyMessageBox(u"Unable to load style."_s, u"Error"_s, MB_ICONWARNING);
  ClipsmithIni().Style = applied;
  if (const auto colors = ClipsmithStyleColors(applied)) {
    // The handle's own palette: a style sheet here would reach every editor
    // of the tag panel and change their sizes.
    QSplitterHandle* handle = Splitter1->handle(1);
    QPalette p = handle->palette();
    p.setColor(QPalette::Window, ToQColor(colors->Edge));
    handle->setPalette(p);
    handle->setAutoFillBackground(true);
    AudioPaint1->SetColorBack(colors->Back);
    AudioPaint1->SetColorLine(colors->Line);
    AudioPaint1->SetColorCursor(colors->Cursor);
    pnWaveFrame->SetFrameColor(ToQColor(colors->Edge));
    AudioPaint1->NeedRepaint();
  }
  // Unlike the waveform colours, the tag list follows every style.
  TagsList1->SetColor(TStyleManager::GetStyleColor(scEdit));
  // Once the new style has reached the editors.
  QMetaObject::invokeMethod(this, &TForm2::FitTagPanelWidth, Qt::QueuedConnection);
}

TForm2::~TForm2() = default;

// ---- Controls ----

void TForm2::BuildControls() {
  Splitter1 = Named(new QSplitter(Qt::Horizontal, this), u"Splitter1"_s);
  // No panel may be collapsed to zero by dragging the handle.
  Splitter1->setChildrenCollapsible(false);
  Splitter1->addWidget(BuildTagPanel());
  Splitter1->addWidget(BuildWavePanel());
  // Stretch 0 for the tag panel: a window resize goes to the waveform side.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
    // The width is saved at 96 DPI: 438 px at 192 DPI is saved as 219; the max guards against a
    // DPI of 0.
    ClipsmithIni().LeftSize = DelphiRound32(sbTags->width() * 96.0 / std::max(GetCurrentDPI(), 1));
  });

  auto* central = new QWidget(this);
  auto* root = new QVBoxLayout(central);
  root->addWidget(Splitter1, 1);

  auto* buttons = new QHBoxLayout;
  Button31 = Named(new QPushButton(u"?"_s), u"Button31"_s);
  Button31->setFixedWidth(fontMetrics().horizontalAdvance(u"?"_s) + ScaleDPI(20));
  Button21 = Named(new QPushButton(u"Prev"_s), u"Button21"_s);
  Button20 = Named(new QPushButton(u"Next"_s), u"Button20"_s);
  Button2 = Named(new QPushButton(u"OK"_s), u"Button2"_s);
  Button3 = Named(new QPushButton(u"Cancel"_s), u"Button3"_s);
  // Only OK reacts to Enter; the other buttons never become the default.
  for (QPushButton* b : {Button31, Button21, Button20, Button3}) b->setAutoDefault(false);
  Button2->setDefault(true);
  Button6 = Named(new QPushButton(u"Style"_s), u"Button6"_s);
  Button6->setAutoDefault(false);
  pmStyle = Named(new QMenu(this), u"pmStyle"_s);
  // The empty entry stands for a separator between the style groups.
  for (const char* style : {"Windows", "", "Amethyst Kamri", "Carbon", "Windows10 SlateGray"}) {
    if (!*style) {
      pmStyle->addSeparator();
      continue;
    }
    const QString name = QString::fromLatin1(style);
    QAction* a = pmStyle->addAction(name);
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, name] { SetStyle(name); });
  }
  // The check mark is set from the saved style each time the menu opens, so it follows styles set
  // elsewhere.
  connect(pmStyle, &QMenu::aboutToShow, this, [this] { CheckStyleMenuItem(pmStyle, ClipsmithIni().Style); });
  Button6->setMenu(pmStyle);
  buttons->addWidget(Button31);
  buttons->addWidget(Button6);
  buttons->addStretch();
  buttons->addWidget(Button21);
  buttons->addSpacing(ScaleDPI(6));
  buttons->addWidget(Button20);
  buttons->addSpacing(ScaleDPI(14));
  buttons->addWidget(Button2);
  buttons->addWidget(Button3);
  root->addLayout(buttons);
  setCentralWidget(central);

  connect(Button2, &QPushButton::clicked, this, &TForm2::OkClick);
  // Cancel closes without saving; closeEvent stops the preview and the readers.
  connect(Button3, &QPushButton::clicked, this, &QWidget::close);
  connect(Button20, &QPushButton::clicked, this, [this] { NavigateClick(1); });
  connect(Button21, &QPushButton::clicked, this, [this] { NavigateClick(-1); });
  connect(Button31, &QPushButton::clicked, this, [] { ShowHelpTopic(GetHelpFile() + u"::/clipsmith.htm"_s); });
}

QWidget* TForm2::BuildTagPanel() {
  auto* panel = Named(new QWidget, u"pnTags"_s);
  auto* g = new QGridLayout(panel);
  int r = 0;
  // Puts a caption in column 0 with the editor as buddy and the editor, or the editor and an extra
  // button side by side, in column 1; r moves down one row either way.
  auto row = [&](const QString& labelName, const QString& caption, QWidget* editor, QWidget* extra = nullptr) {
    g->addWidget(NewLabel(labelName, caption, editor), r, 0);
    if (extra) {
      auto* h = new QHBoxLayout;
      h->addWidget(editor, 1);
      h->addWidget(extra);
      g->addLayout(h, r++, 1);
    } else {
      g->addWidget(editor, r++, 1);
    }
  };
  auto listButton = [this](const QString& name) {
    auto* b = Named(new QPushButton(u"..."_s), name);
    b->setAutoDefault(false);
    // Four dots' width plus padding, a little wider than the three-dot caption.
    b->setFixedWidth(fontMetrics().horizontalAdvance(u"...."_s) + ScaleDPI(12));
    return b;
  };
  auto listCombo = [this](const QString& name, const QString& listFile) {
    auto* c = new TListCombo;
    c->setObjectName(name);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    // The list file is read again just before each popup.
    c->OnBeforePopup = [c, listFile] { LoadListCombo(c, listFile); };
    // By default a list box's typed text counts as information, not a tag.
    connect(c->lineEdit(), &QLineEdit::textEdited, this, [this] { InfoEdited(); });
    return c;
  };

  Edit1 = Named(new QLineEdit, u"Edit1"_s);
  Edit2 = Named(new QLineEdit, u"Edit2"_s);
  Edit3 = Named(new QLineEdit, u"Edit3"_s);
  Edit4 = Named(new QLineEdit, u"Edit4"_s);
  cbGenre = listCombo(u"cbGenre"_s, GetGenreListFile());
  // The genre is a tag: its edits count as tag changes, not information.
  disconnect(cbGenre->lineEdit(), &QLineEdit::textEdited, this, nullptr);
  connect(cbGenre->lineEdit(), &QLineEdit::textEdited, this, [this] { TagEdited(); });
  connect(cbGenre, &QComboBox::activated, this, [this] { TagEdited(); });
  btGenreList = listButton(u"btGenreList"_s);
  Memo1 = Named(new QPlainTextEdit, u"Memo1"_s);
  // Three text lines plus a scaled margin.
  Memo1->setFixedHeight(fontMetrics().lineSpacing() * 3 + ScaleDPI(10));
  edTrackNum = Named(new QLineEdit, u"edTrackNum"_s);
  edPublisher = Named(new QLineEdit, u"edPublisher"_s);
  edAlbumArtist = Named(new QLineEdit, u"edAlbumArtist"_s);
  edComposer = Named(new QLineEdit, u"edComposer"_s);
  edCopyright = Named(new QLineEdit, u"edCopyright"_s);
  // These fields are tags: their edits go through TagEdited, which ignores changes made while
  // loading.
  for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, edTrackNum, edPublisher, edAlbumArtist, edComposer, edCopyright})
    connect(e, &QLineEdit::textEdited, this, [this] { TagEdited(); });
  // Loading blocks this box's signals, so only edits after FillFromEntry can mark the comment as
  // edited.
  connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
    TagEdited();
    // The box gives its text back with LF line breaks and blanks for
    // no-break spaces: only a comment the user typed in is taken from it.
    if (FLoadedFlag) FCommentEdited = true;
  });

  ComboBox2 = Named(new QComboBox, u"ComboBox2"_s);
  // Index 0 is the empty entry for no rating; items 1..10 sit at the index equal to the rating.
  ComboBox2->addItem(QString());
  for (int i = 1; i <= 10; ++i) ComboBox2->addItem(QString::number(i));
  // Filled with the gender names on first show, with an empty entry at index 0.
  ComboBox3 = Named(new QComboBox, u"ComboBox3"_s);
  for (QComboBox* c : {ComboBox2, ComboBox3}) connect(c, &QComboBox::activated, this, [this] { InfoEdited(); });
  cbLanguage = listCombo(u"cbLanguage"_s, GetLanguageListFile());
  connect(cbLanguage, &QComboBox::activated, this, [this] { InfoEdited(); });
  btLanguageList = listButton(u"btLanguageList"_s);
  Edit6 = Named(new QLineEdit, u"Edit6"_s);
  connect(Edit6, &QLineEdit::textEdited, this, [this] { InfoEdited(); });
  cbFiletypeId = Named(new TFileTypeCombo, u"cbFiletypeId"_s);
  connect(cbFiletypeId, &QComboBox::activated, this, [this] { InfoEdited(); });
  TagsList1 = Named(new TTagsList, u"TagsList1"_s);
  // FTagsEdited makes CollectEdits send the tag list; the change itself counts as information.
  TagsList1->OnTagsChanged = [this](QObject*) {
    FTagsEdited = true;
    InfoEdited();
  };

  row(u"Label1"_s, u"Title"_s, Edit1);
  row(u"Label2"_s, u"Artist"_s, Edit2);
  row(u"Label3"_s, u"Album"_s, Edit3);
  row(u"Label4"_s, u"Year"_s, Edit4);
  row(u"Label5"_s, u"Genre"_s, cbGenre, btGenreList);
  row(u"Label6"_s, u"Comment"_s, Memo1);
  row(u"lbTrackNum"_s, u"Track #"_s, edTrackNum);
  row(u"lbAlbumArtist"_s, u"Album Artist"_s, edAlbumArtist);
  row(u"lbComposer"_s, u"Composer"_s, edComposer);
  row(u"lbPublisher"_s, u"Publisher"_s, edPublisher);
  row(u"lbCopyright"_s, u"Copyright"_s, edCopyright);
  row(u"Label7"_s, u"Rating"_s, ComboBox2);
  row(u"Label8"_s, u"Gender"_s, ComboBox3);
  row(u"Label9"_s, u"Language"_s, cbLanguage, btLanguageList);
  row(u"Label10"_s, u"Play count"_s, Edit6);
  row(u"Label11"_s, u"File type"_s, cbFiletypeId);
  // The tag list and its caption span both columns.
  g->addWidget(NewLabel(u"Label12"_s, u"Tags"_s, TagsList1), r++, 0, 1, 2);
  g->addWidget(TagsList1, r++, 0, 1, 2);

  pnCustomFields = Named(new QWidget, u"pnCustomFields"_s);
  auto* cg = new QGridLayout(pnCustomFields);
  cg->setContentsMargins(0, 0, 0, 0);
  // Five editors for the custom fields, all hidden until LayoutCustomFields shows the configured
  // ones; object names count from 1.
  for (int k = 0; k < 5; ++k) {
    edCF[k] = Named(new QLineEdit, u"edCF%1"_s.arg(k + 1));
    lbCF[k] = NewLabel(u"lbCF%1"_s.arg(k + 1), QString(), edCF[k]);
    cg->addWidget(lbCF[k], k, 0);
    cg->addWidget(edCF[k], k, 1);
    lbCF[k]->hide();
    edCF[k]->hide();
    connect(edCF[k], &QLineEdit::textEdited, this, [this] { InfoEdited(); });
  }
  cg->setColumnStretch(1, 1);
  pnCustomFields->hide();
  g->addWidget(pnCustomFields, r++, 0, 1, 2);

  chDisableSong = Named(new QCheckBox(u"Disable song"_s), u"chDisableSong"_s);
  connect(chDisableSong, &QCheckBox::clicked, this, [this] { InfoEdited(); });
  g->addWidget(chDisableSong, r++, 0, 1, 2);
  // The box asks before changing; answering No leaves it as it was.
  CheckBox1 = Named(new THxConfirmCheckBox(u"Delete additional info from file"_s), u"CheckBox1"_s);
  CheckBox1->OnBeforeChange = [](QObject*, bool& allow) {
    allow = MyMessageBox(LangStrings()[31], u"Delete"_s, MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { InfoEdited(); });
  g->addWidget(CheckBox1, r++, 0, 1, 2);
  edDates = Named(new QLineEdit, u"edDates"_s);
  edDates->setReadOnly(true);
  g->addWidget(edDates, r++, 0, 1, 2);
  // Never shown: their translated texts serve as captions in FillDates.
  lbAdded = Named(new QLabel(u"Added"_s, panel), u"lbAdded"_s);
  lbPlayed = Named(new QLabel(u"Played"_s, panel), u"lbPlayed"_s);
  lbAdded->hide();
  lbPlayed->hide();
  // The row after the last one takes the spare height, so the editors stay packed at the top.
  g->setRowStretch(r, 1);
  g->setColumnStretch(1, 1);

  // After the list file is edited the combo is reloaded, so the change shows without reopening the
  // popup.
  connect(btGenreList, &QPushButton::clicked, this, [this] {
    EditListFile(u"Genre list"_s, GetGenreListFile());
    LoadListCombo(cbGenre, GetGenreListFile());
  });
  connect(btLanguageList, &QPushButton::clicked, this, [this] {
    EditListFile(u"Language list"_s, GetLanguageListFile());
    LoadListCombo(cbLanguage, GetLanguageListFile());
  });

  sbTags = Named(new QScrollArea, u"sbTags"_s);
  sbTags->setWidget(panel);
  sbTags->setWidgetResizable(true);
  sbTags->setFrameShape(QFrame::NoFrame);
  // Both bars are off while building; LayoutCustomFields turns the vertical one on once the fields
  // are in place.
  sbTags->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sbTags->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return sbTags;
}

QWidget* TForm2::BuildWavePanel() {
  auto* panel = Named(new QWidget, u"pnWave"_s);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);

  edFileName = Named(new QLineEdit, u"edFileName"_s);
  edFileName->setReadOnly(true);
  v->addWidget(edFileName);
  lbInfo = Named(new QLabel, u"lbInfo"_s);
  lbTime = Named(new QLabel, u"lbTime"_s);
  auto* infoRow = new QHBoxLayout;
  infoRow->addWidget(lbInfo, 1);
  infoRow->addWidget(lbTime);
  btZoomOut = Named(new TZoomButton(false), u"btZoomOut"_s);
  btZoomIn = Named(new TZoomButton(true), u"btZoomIn"_s);
  for (TZoomButton* b : {btZoomOut, btZoomIn}) {
    b->setToolTip(b->ZoomIn() ? u"Zoom In (Ctrl+Plus)"_s : u"Zoom Out (Ctrl+-)"_s);
    b->setAccessibleName(b->ZoomIn() ? u"Zoom In"_s : u"Zoom Out"_s);
    // Disabled until a track's geometry gives UpdateZoomButtons something to enable.
    b->setEnabled(false);
    connect(b, &QToolButton::clicked, this, [this, b] {
      // Ctrl held while clicking is passed on to StepZoom as the ctrl flag.
      ZoomStep(b->ZoomIn(), QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });
    infoRow->addWidget(b);
  }
  v->addLayout(infoRow);
  lbShortFile = Named(new QLabel, u"lbShortFile"_s);
  lbShortFile->setWordWrap(true);
  lbShortFile->hide();
  v->addWidget(lbShortFile);

  sbWave = Named(new QScrollArea, u"sbWave"_s);
  sbWave->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sbWave->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The waveform's width is set by the zoom, not by the box, so the box scrolls it.
  sbWave->setWidgetResizable(false);
  sbWave->setMinimumHeight(ScaleDPI(160));
  AudioPaint1 = Named(new TAudioPaint, u"AudioPaint1"_s);
  AudioPaint1->setFocusPolicy(Qt::ClickFocus);
  AudioPaint1->SetAllowLabelDrag(true);
  connect(AudioPaint1, &TAudioPaint::OnMouseMove, this, [this] { LabelsDragged(); });
  connect(AudioPaint1, &TAudioPaint::OnMouseUp, this, [this] { LabelsDragged(); });
  connect(AudioPaint1, &TAudioPaint::OnKeyDown, this, [this](int key, Qt::KeyboardModifiers) {
    // Only Home and End are handled: they move the cursor to the start or to FileLen, and the
    // ruler repaints because it draws the cursor mark.
    if (key != Qt::Key_Home && key != Qt::Key_End) return;
    AudioPaint1->SetCursorPos(key == Qt::Key_Home ? 0 : AudioPaint1->FileLen);
    pbTimeScale->update();
  });
  pmWave = Named(new QMenu(this), u"pmWave"_s);
  pmWave->addAction(u"Zoom In (Ctrl+Plus)"_s, this, [this] { ZoomStep(true, false); });
  pmWave->addAction(u"Zoom Out (Ctrl+-)"_s, this, [this] { ZoomStep(false, false); });
  pmWave->addAction(u"Fit to Width (Ctrl+*)"_s, this, &TForm2::FitZoom);
  AudioPaint1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(AudioPaint1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmWave->popup(AudioPaint1->mapToGlobal(at)); });
  sbWave->setWidget(AudioPaint1);
  // The waveform and its time scale sit in a 1 px frame; the box draws none of its own.
  sbWave->setFrameShape(QFrame::NoFrame);
  pnWaveFrame = Named(new THxPanel, u"pnWaveFrame"_s);
  auto* framed = new QVBoxLayout(pnWaveFrame);
  framed->setContentsMargins(1, 1, 1, 1);
  framed->setSpacing(0);
  framed->addWidget(sbWave, 1);
  pbTimeScale = Named(new TTimeScale(AudioPaint1, sbWave, [this] { return FZoom; }), u"pbTimeScale"_s);
  framed->addWidget(pbTimeScale);
  v->addWidget(pnWaveFrame, 1);
  connect(AudioPaint1, &TAudioPaint::OnMouseDown, pbTimeScale, qOverload<>(&QWidget::update));
  // A child of the wave box so it can be centred over the waveform; a 0..0 range gives a busy
  // indicator.
  pbBusy = Named(new QProgressBar(sbWave), u"pbBusy"_s);
  pbBusy->setRange(0, 0);
  pbBusy->setTextVisible(false);
  pbBusy->setFixedSize(ScaleDPI(120), ScaleDPI(14));
  pbBusy->hide();

  auto* markers = new QGridLayout;
  // Marker i goes to row i % 6 of group i / 6: marker 7 lands in row 1, columns 4 to 6.
  for (int i = 0; i < kMarkerCount; ++i) {
    const TMarkerInfo& m = kMarkers[size_t(i)];
    chMarker[i] = Named(new QCheckBox(QString::fromLatin1(m.Caption)), u"ch"_s + QLatin1StringView(m.Name));
    seMarker[i] = Named(new QDoubleSpinBox, u"se"_s + QLatin1StringView(m.Name));
    seMarker[i]->setDecimals(2);
    seMarker[i]->setSingleStep(0.01);
    // The range holds until a length is known; FillFromEntry and TakeDecodedLength lower it.
    seMarker[i]->setRange(0, kUnknownLengthMaxS);
    // valueChanged fires when a value is committed, not on each keystroke, so a half-typed number
    // is never taken as a marker.
    seMarker[i]->setKeyboardTracking(false);
    seMarker[i]->setMinimumWidth(fontMetrics().horizontalAdvance(u"00000.00"_s) + ScaleDPI(30));
    btSetMarker[i] = Named(new QPushButton(u"Set"_s), u"btSet"_s + QLatin1StringView(m.Name));
    btSetMarker[i]->setFocusPolicy(Qt::NoFocus);
    btSetMarker[i]->setFixedWidth(fontMetrics().horizontalAdvance(u"Set"_s) + ScaleDPI(24));
    // The hint shows the marker's set key, with Alt added for markers whose key needs it.
    btSetMarker[i]->setToolTip(QKeySequence(kMarkerLooks[size_t(i)].SetKey |
                                            (kMarkerLooks[size_t(i)].SetKeyAlt ? Qt::AltModifier : Qt::NoModifier))
                                   .toString(QKeySequence::NativeText));
    // Two columns of rows: box, editor, Set and the marker's duration text.
    const int row = i % 6, col = (i / 6) * kMarkerColumns;
    markers->addWidget(chMarker[i], row, col);
    markers->addWidget(seMarker[i], row, col + 1);
    btTestMarker[i] = nullptr;
    if (kMarkerLooks[size_t(i)].Test) {
      btTestMarker[i] = Named(new QPushButton(u"Test"_s), u"btTest"_s + QLatin1StringView(m.Name));
      btTestMarker[i]->setFocusPolicy(Qt::NoFocus);
      btTestMarker[i]->setFixedWidth(fontMetrics().horizontalAdvance(u"Test"_s) + ScaleDPI(20));
      // Test plays a preview of this marker starting at the cursor.
      connect(btTestMarker[i], &QPushButton::clicked, this, [this, i] { PlayPreview(i, kPreviewAtCursor); });
      auto* buttons = new QHBoxLayout;
      buttons->setSpacing(ScaleDPI(2));
      buttons->addWidget(btSetMarker[i]);
      buttons->addWidget(btTestMarker[i]);
      markers->addLayout(buttons, row, col + 2);
    } else {
      markers->addWidget(btSetMarker[i], row, col + 2, Qt::AlignLeft);
    }
    connect(chMarker[i], &QCheckBox::clicked, this, [this, i] { MarkerBoxClicked(i); });
    connect(seMarker[i], &QDoubleSpinBox::valueChanged, this, [this, i] { MarkerEditorChanged(i); });
    connect(btSetMarker[i], &QPushButton::clicked, this, [this, i] { SetMarker(i); });
  }
  // Label refers to the window's own member pointer, so the loop below assigns the window's
  // fields.
  struct TDurationLabel {
    QLabel*& Label;
    const char16_t* Name;
    int Beside;  // the marker whose row it ends
  };
  const TDurationLabel durations[] = {{lbFadeIn, u"lbFadeIn", miFadeIn},
                                      {lbFadeOut, u"lbFadeOut", miFadeOut},
                                      {lbMix, u"lbMix", miMix},
                                      {lbHook, u"lbHook", miHookOut}};
  for (const TDurationLabel& d : durations) {
    d.Label = Named(new QLabel, QString::fromUtf16(d.Name));
    d.Label->hide();
    // Each duration text goes in the text column of the group and row of the marker whose row it
    // ends.
    markers->addWidget(d.Label, d.Beside % 6, (d.Beside / 6) * kMarkerColumns + 3);
  }
  // The two text columns take the spare width, keeping the editors and buttons at their sizes.
  markers->setColumnStretch(3, 1);
  markers->setColumnStretch(kMarkerColumns + 3, 1);
  v->addLayout(markers);

  auto* levelRow = new QHBoxLayout;
  Edit5 = Named(new QLineEdit, u"Edit5"_s);
  Edit5->setMaximumWidth(fontMetrics().horizontalAdvance(u"000000"_s) + ScaleDPI(12));
  connect(Edit5, &QLineEdit::textEdited, this, [this] { InfoEdited(); });
  levelRow->addWidget(NewLabel(u"Label13"_s, u"BPM"_s, Edit5));
  levelRow->addWidget(Edit5);
  levelRow->addSpacing(ScaleDPI(16));
  Label16 = Named(new QLabel, u"Label16"_s);
  levelRow->addWidget(Label16);
  levelRow->addStretch();
  tbVol = Named(new THxTrack, u"tbVol"_s);
  tbVol->setFixedSize(ScaleDPI(100), ScaleDPI(16));
  // The slider holds tenths of a percent: 1000 is saved as 100 %.
  tbVol->OnPosChange = [this](QObject*) {
    ClipsmithIni().CSVolume = tbVol->Position() / 10;
    // FPreviewCtl is still null while the controls are built.
    if (FPreviewCtl) FPreviewCtl->SetVolumePercent(ClipsmithIni().CSVolume);
  };
  levelRow->addWidget(NewLabel(u"lbVolume"_s, u"Volume"_s, nullptr));
  levelRow->addWidget(tbVol);
  // These insert next to Edit5, Label16 and tbVol, so they run after those are in the row.
  BuildMeasureControls(v, levelRow, markers);
  BuildPreviewControls(levelRow);
  v->addLayout(levelRow);
  return panel;
}

void TForm2::BuildMeasureControls(QVBoxLayout* panel, QHBoxLayout* levelRow, QGridLayout* markers) {
  frLevel = new TLevelFrame(Edit5, AudioPaint1, ClipsmithIni());
  frLevel->FileName = [this] { return FFN; };
  // The level frame's changes are ignored while a track is loading and before the marker labels
  // exist.
  frLevel->ChangesSuppressed = [this] { return FDisableSpinEditChangeEvent || AudioPaint1->Labels.empty(); };
  // Measurements and dialogs are the user's own acts: they count even while
  // the program still fills the marker editors.
  frLevel->OnInfoChanged = [this] { FInfoChanged = true; };
  panel->addWidget(frLevel);
  // The level frame's button goes right after the BPM editor.
  levelRow->insertWidget(levelRow->indexOf(Edit5) + 1, frLevel->Button1);
  btDates = Named(new QPushButton(u"Set start/end dates..."_s), u"btDates"_s);
  connect(btDates, &QPushButton::clicked, this, &TForm2::DatesClick);
  // The dates button goes in front of the date range text.
  levelRow->insertWidget(levelRow->indexOf(Label16), btDates);
  btVoiceIns = Named(new QPushButton(u"..."_s), u"btVoiceIns"_s);
  btVoiceIns->setFixedWidth(fontMetrics().horizontalAdvance(u"..."_s) + ScaleDPI(16));
  connect(btVoiceIns, &QPushButton::clicked, this, &TForm2::VoiceInsertClick);
  // The voice insert button takes the duration column of its marker's row.
  markers->addWidget(btVoiceIns, miVoiceIns % 6, (miVoiceIns / 6) * kMarkerColumns + 3, Qt::AlignLeft);
}

void TForm2::BuildPreviewControls(QHBoxLayout* levelRow) {
  btPlay = Named(new QPushButton(u"Play"_s), u"btPlay"_s);
  btStop = Named(new QPushButton(u"Stop (F12)"_s), u"btStop"_s);
  for (QPushButton* b : {btPlay, btStop}) {
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
  }
  connect(btPlay, &QPushButton::clicked, this, [this] { PlayPreview(kPreviewFromCursor, kPreviewAtCursor); });
  connect(btStop, &QPushButton::clicked, this, &TForm2::StopPreview);
  // Inserting Stop and then Play at the caption's index leaves the order Play, Stop, caption; the
  // spacing at +2 falls between Stop and the caption.
  const int volumeAt = levelRow->indexOf(tbVol) - 1;  // before the volume's caption
  levelRow->insertWidget(volumeAt, btStop);
  levelRow->insertWidget(volumeAt, btPlay);
  levelRow->insertSpacing(volumeAt + 2, ScaleDPI(8));

  InstallVolumeSliderMouse(tbVol);

  pmVoiceIns = Named(new QMenu(this), u"pmVoiceIns"_s);
  pmVoiceIns->addAction(u"Play"_s, this, [this] { PlayPreview(miVoiceIns, kPreviewNoSeek); });
  btVoiceIns->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(btVoiceIns, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmVoiceIns->popup(btVoiceIns->mapToGlobal(at)); });

  connect(frLevel->tbLevel, &QSlider::valueChanged, this, [this](int tenths) {
    if (FPreviewCtl) FPreviewCtl->SetLevelDb(tenths / 10.0);
  });
  connect(AudioPaint1, &TAudioPaint::OnMouseDown, this, [this](Qt::MouseButton button) {
    // Only a left press makes a playing preview follow the cursor.
    if (button == Qt::LeftButton) FPreviewCtl->CursorPressed();
  });
  connect(AudioPaint1, &TAudioPaint::OnDblClick, this, [this] {
    // A double-click starts a preview from the cursor but never restarts one that plays.
    if (!FPreviewCtl->State().Playing()) PlayPreview(kPreviewFromCursor, kPreviewAtCursor);
  });
}

void TForm2::PlayPreview(int index, int64_t startBytes) {
  TPreviewItem item;
  // The voice insert point goes in ms, only when its box is ticked: 12.345 s becomes 12345.
  if (chMarker[miVoiceIns]->isChecked()) item.VoiceIns = DelphiTrunc32(seMarker[miVoiceIns]->value() * 1000);
  item.VoiceInsParams = VIParams;
  FPreviewCtl->PlayPreview(index, startBytes, FFN, item);
  // The ruler repaints because the cursor may have moved.
  pbTimeScale->update();
}

void TForm2::StopPreview() {
  FPreviewCtl->StopPreview();
}

void TForm2::TogglePreview() {
  if (FPreviewCtl->State().Playing()) StopPreview();
  else btPlay->click();
}

void TForm2::DatesClick() {
  // The dialog works on copies; a cancelled dialog leaves dates and change flags as they were.
  TDatesFrm form(FStartDate, FEndDate, this);
  if (form.exec() != QDialog::Accepted) return;
  FStartDate = form.StartDate();
  FEndDate = form.EndDate();
  FInfoChanged = true;
  Label16->setText(DateRangeText(FStartDate, FEndDate));
}

void TForm2::VoiceInsertClick() {
  QString text = VIParams;
  // A cancelled dialog or unchanged text leaves nothing to save.
  if (!EditVoiceInsert(text, this) || text == VIParams) return;
  VIParams = text;
  FInfoChanged = true;
}

// ---- Show, layout and close ----

void TForm2::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // showEvent comes again after a minimise or hide; the setup in FormShow runs only once.
  if (FShownOnce) return;
  FShownOnce = true;
  FormShow();
}

void TForm2::FormShow() {
  try {
    TranslateForm(this, u"Clipsmith"_s, false);
  } catch (const std::exception& e) {
    // A failed translation is logged and the window stays in its built-in texts.
    qWarning("Clipsmith: %s", qUtf8Printable(ErrorText(e)));
  }
  // Set here, scaled, rather than while building.
  Splitter1->widget(1)->setMinimumWidth(ScaleDPI(kWavePanelMinWidth));
  ComboBox3->clear();
  ComboBox3->addItem(QString());
  // Gender names 1 to 6 follow the empty entry, so the index equals the stored gender.
  for (int g = 1; g <= 6; ++g) ComboBox3->addItem(GetGenderName(g, false));
  tbVol->LoadPictures();
  // The saved percent times 10 gives the slider's tenths; the slider's OnPosChange writes it back.
  tbVol->SetPosition(ClipsmithIni().CSVolume * 10);
  try {
    TagsList1->SetTagsFN(GetTagsListFile());
  } catch (const std::exception& e) {
    ShowErrorMessage(ErrorText(e));
  }
  const QString dbError = GetLastDatabaseError();
  // An error left by the database layer is shown once, when the window first appears.
  if (!dbError.isEmpty()) MyMessageBox(u"Database error: "_s + dbError, u"Database"_s, MB_ICONERROR);

  FPosSave->IniFileName = DataFolder() + u"windowpos.ini"_s;
  FPosSave->Key = u"Clipsmith"_s;
  // Without a saved place the window opens in the middle of the screen, not
  // with its client area at the corner, where the frame would lie above.
  CenterFormOnMonitor(this, nullptr);
  // Centring comes first, so it is the place used when nothing is saved.
  FPosSave->RestorePos();
  EnsureFormOnScreen(this);
  // A partner named with a positive handle places the window on its monitor
  // (Cratebook negates its handle to keep the saved place). Wayland tells no
  // client where windows are, so there the saved place stays.
  TWindowRect partner;
  if (FArgs.CentreOnPartner && QGuiApplication::platformName() != u"wayland"_s &&
      GetWindowRect(FArgs.Partner, partner, kPartnerRectTimeoutMs)) {
    const QPoint centre(partner.Left + partner.Width / 2, partner.Top + partner.Height / 2);
    QScreen* screen = QGuiApplication::screenAt(centre);
    // When no screen holds the partner's centre, the primary screen is used.
    CenterFormOnMonitor(this, screen ? screen : QGuiApplication::primaryScreen());
  }
  // A saved or designed place at the top of the screen puts the client area
  // there and the title bar above it, and a saved size may be larger than
  // this screen: the frame goes within the available area.
  FitFormOnScreen(this);

  QString profileFile = FArgs.ProfileFile;
  // Without a profile in the arguments the last used profile is loaded.
  if (profileFile.isEmpty()) {
    LoadLastProfileName();
    profileFile = CurrentProfileFile();
  }
  try {
    // A profile that cannot be read is logged; the file type list is built from whatever was read.
    FProfile->Read(profileFile);
  } catch (const std::exception& e) {
    qWarning("Clipsmith: profile %s: %s", qUtf8Printable(profileFile), qUtf8Printable(ErrorText(e)));
  }
  cbFiletypeId->Build(FProfile.get());

  // Without a partner the navigation buttons are hidden, and WindowKey then ignores Page Up and
  // Page Down because it checks their visibility.
  if (Wnd == 0) {
    Button20->hide();
    Button21->hide();
  } else {
    Button21->setText(u"%1 (PgUp)"_s.arg(Button21->text()));
    Button20->setText(u"%1 (PgDn)"_s.arg(Button20->text()));
    // Both buttons get the wider one's width plus padding, so the pair stays even with the key
    // captions added.
    const int w = std::max(Button20->sizeHint().width(), Button21->sizeHint().width()) + ScaleDPI(20);
    Button20->setFixedWidth(w);
    Button21->setFixedWidth(w);
  }

  // One label per marker, in marker order, so Labels[i] belongs to marker i; other handlers treat
  // empty Labels as not ready and check the count.
  for (int i = 0; i < kMarkerCount; ++i) {
    auto label = std::make_unique<TAPLabel>();
    label->Caption = QString::fromLatin1(kMarkerLooks[size_t(i)].Text);
    label->BackColor = kMarkerLooks[size_t(i)].Color;
    label->YPos = ScaleDPI(kMarkerLooks[size_t(i)].Top);
    AudioPaint1->Labels.push_back(std::move(label));
  }

  // Loaded after the labels exist, so UpdateMarkerLabel can place them.
  LoadTrack(FArgs.FileName);

  // The saved 96-DPI width is scaled back; the wave side is at least 1 px.
  Splitter1->setSizes({ScaleDPI(ClipsmithIni().LeftSize), std::max(width() - ScaleDPI(ClipsmithIni().LeftSize), 1)});
  // Queued so the custom fields are laid out once the show has finished.
  QMetaObject::invokeMethod(this, &TForm2::LayoutCustomFields, Qt::QueuedConnection);
  LoadListCombo(cbLanguage, GetLanguageListFile());
  LoadListCombo(cbGenre, GetGenreListFile());
}

void TForm2::LayoutCustomFields() {
  // The count is kept for CollectEdits, which reads only that many editors.
  CustomFieldCnt = ShowCustomFieldEditors(lbCF, edCF, pnCustomFields);
  pnCustomFields->adjustSize();
  // The minimum height grows by the custom panel's height when any field is shown.
  setMinimumHeight(ScaleDPI(kMinHeight) + (CustomFieldCnt > 0 ? pnCustomFields->sizeHint().height() : 0));
  sbTags->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FitTagPanelWidth();
}

void TForm2::FitTagPanelWidth() {
  // The tag panel scrolls up and down only: never narrower than its editors
  // as the style lays them out.
  sbTags->setMinimumWidth(sbTags->widget()->minimumSizeHint().width() +
                          sbTags->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  // Start and End get bold captions here, so SetStyle's queued call sets them again after a style
  // change.
  for (int i : {int(miStart), int(miEnd)}) {
    QFont bold = chMarker[i]->font();
    bold.setBold(true);
    chMarker[i]->setFont(bold);
  }
}

void TForm2::closeEvent(QCloseEvent* event) {
  // The readers are told to stop and finish on their own: nothing waits here.
  FReadStartTimer->stop();
  // The preview goes first, before the readers it shares the file with are told to stop.
  StopPreview();
  FReads->Stop();
  frLevel->Stop();
  FDetect->Stop();
  // The window's place is saved on every close, Cancel included.
  FPosSave->SavePos();
  QMainWindow::closeEvent(event);
}

void TForm2::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Keeps the tag panel's width first; the zoom fit follows once the layout has run.
  KeepWavePanelWidth();
  // After the layout has given the scroll box its new size.
  QueueFitZoom();
}

void TForm2::KeepWavePanelWidth() {
  // The splitter has followed the window already; the saved width stays as the user left it.
  const QList<int> sizes = Splitter1->sizes();
  // Before the first show the sizes are not the user's, and anything but two panes leaves nothing
  // to keep.
  if (!FShownOnce || sizes.size() != 2) return;
  const int tag = TagPanelWidthAfterResize(sizes[0], sizes[1], Splitter1->widget(1)->minimumWidth(),
                                           ScaleDPI(kTagPanelReturnWidth), sbTags->minimumWidth());
  // The total stays the same; the difference goes to the wave panel.
  if (tag != sizes[0]) Splitter1->setSizes({tag, sizes[0] + sizes[1] - tag});
}

bool TForm2::WindowKey(QKeyEvent* event) {
  // The keypad flag is dropped so keypad keys match like the main keys; the keypad asterisk check
  // reads it separately.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  // Alt alone still counts as plain, for Page keys and the Alt variants of marker keys.
  const bool plain = mods == Qt::NoModifier || mods == Qt::AltModifier;
  if (plain && (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp)) {
    QPushButton* b = event->key() == Qt::Key_PageDown ? Button20 : Button21;
    if (b->isVisible() && b->isEnabled()) NavigateClick(event->key() == Qt::Key_PageDown ? 1 : -1);
    // Page keys are consumed even when the button is hidden or disabled, so they never reach the
    // focused control.
    return true;
  }
  if (plain && event->key() == Qt::Key_Space) {
    // Space belongs to the control with the focus when it takes text or is pressed by it.
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QComboBox*>(focus) ||
        qobject_cast<QAbstractButton*>(focus) || qobject_cast<QPlainTextEdit*>(focus))
      return false;
    TogglePreview();
    return true;
  }
  if (event->key() == Qt::Key_F12 && mods == Qt::NoModifier) {
    StopPreview();
    return true;
  }
  if (plain) {
    // Alt picks a marker's alternate set key; -1 means no marker uses this key.
    const int marker = MarkerOfSetKey(event->key(), mods == Qt::AltModifier);
    if (marker >= 0) {
      SetMarker(marker);
      return true;
    }
  }
  if (mods == Qt::ShiftModifier) {
    // Shift with a function key focuses a marker editor and selects its text so typing replaces
    // it; F10 has no marker.
    static constexpr std::pair<int, int> kFocusKeys[] = {
        {Qt::Key_F2, miStart},  {Qt::Key_F3, miIntro},   {Qt::Key_F4, miOutro},  {Qt::Key_F5, miEnd},
        {Qt::Key_F6, miFadeIn}, {Qt::Key_F7, miMix},     {Qt::Key_F8, miFadeOut}, {Qt::Key_F9, miHookIn},
        {Qt::Key_F11, miVoiceIns}};
    for (const auto& [key, index] : kFocusKeys)
      if (event->key() == key) {
        seMarker[index]->setFocus();
        seMarker[index]->selectAll();
        return true;
      }
  }
  // Where "+" needs Shift (a US keyboard), Ctrl+Plus arrives with Shift held.
  const bool plusKey = event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal;
  if (plusKey && (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
    ZoomStep(true, false);
    return true;
  }
  if (mods == Qt::ControlModifier) {
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    if (key == Qt::Key_Minus) {
      ZoomStep(false, false);
      return true;
    }
    // Only the keypad asterisk fits the zoom; the main keyboard's asterisk passes on.
    if (key == Qt::Key_Asterisk && keypad) {
      FitZoom();
      return true;
    }
  }
  // Help on F1 is caught here too, before any control can take it.
  if (event->key() == Qt::Key_F1 && mods == Qt::NoModifier) {
    ShowHelpTopic(GetHelpFile() + u"::/clipsmith.htm"_s);
    return true;
  }
  return false;
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees every object in the application; each branch checks that the object belongs to
  // this window.
  if (event->type() == QEvent::Resize && watched == sbWave->viewport()) {
    // The box changes with the layout too (a style, the custom fields, the
    // splitter), not only with the window: a fitted waveform stays fitted,
    // and the waveform always takes the box's height.
    const auto* resize = static_cast<QResizeEvent*>(event);
    // Only a real height change resizes the waveform, so width-only resizes cost nothing.
    if (resize->size().height() != resize->oldSize().height()) AudioPaint1->setFixedHeight(resize->size().height());
    if (resize->size().width() != resize->oldSize().width() && FZoomFitted) QueueFitZoom();
  }
  if (event->type() == QEvent::ToolTip) {
    // The marker editors' hints stay 15 s: long enough to read a duration.
    auto* spin = qobject_cast<QAbstractSpinBox*>(watched);
    // Only spin boxes of this window that have a hint get the long display; others show the
    // default way.
    if (spin && spin->window() == this && !spin->toolTip().isEmpty()) {
      const auto* help = static_cast<QHelpEvent*>(event);
      QToolTip::showText(help->globalPos(), spin->toolTip(), spin, QRect(), kSpinHintMs);
      return true;
    }
  }
  if (event->type() == QEvent::Wheel && watched == AudioPaint1) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // The wheel is consumed even without vertical movement, so it never scrolls the waveform box.
    if (wheel->angleDelta().y() != 0) ZoomStep(wheel->angleDelta().y() > 0, false);
    return true;
  }
  // The window sees its keys before the control with the focus: Page Up in
  // the comment field still goes to the previous track.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isActiveWindow() &&
      static_cast<QWidget*>(watched)->window() == this) {
    try {
      if (WindowKey(static_cast<QKeyEvent*>(event))) return true;
    } catch (const std::exception& e) {
      ShowErrorMessage(ErrorText(e));
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Loading ----

void TForm2::SetFileName(const QString& name) {
  // FFN is the file every later read, detection, preview and save uses.
  FFN = name;
  edFileName->setText(name);
  edFileName->setToolTip(name);
  edFileName->setCursorPosition(0);
  setWindowTitle(u"%1 - [%2]"_s.arg(u"Kestrova Clipsmith"_s, QFileInfo(name).fileName()));
}

// Resets the waveform and starts a new track; the order matters: readers stop before the waveform
// is reset, the editors fill with handlers muted, and only then are the change flags cleared and
// the waveform read scheduled.
void TForm2::LoadTrack(const QString& name) {
  SetFileName(name);
  // The busy bar is centred over the wave box.
  pbBusy->move((sbWave->width() - pbBusy->width()) / 2, (sbWave->height() - pbBusy->height()) / 2);
  pbBusy->show();
  pbBusy->raise();
  // While false, tag edits and the comment box cannot count as edits.
  FLoadedFlag = false;
  lbShortFile->hide();
  FReads->Stop();
  FDetect->TrackLoaded();
  ResetForRead(*AudioPaint1);
  UpdateZoomButtons();
  // Until peaks arrive the waveform simply fills the viewport.
  AudioPaint1->SetWidthF(sbWave->viewport()->width());
  AudioPaint1->setFixedHeight(sbWave->viewport()->height());
  AudioPaint1->setFocus();

  TPlaylistEntry entry;
  entry.Reset();
  FDisableSpinEditChangeEvent = true;
  // 0 stands for an unknown length until a read gives one.
  FFileLenMs = 0;
  // A file that is no audio is a read that failed: the editors show the
  // defaults and a save is refused, so nothing is ever written into it.
  const QString notAudio = FIO.AudioError && !name.isEmpty() ? FIO.AudioError(name) : QString();
  if (!notAudio.isEmpty()) MyMessageBox(NotAudioMessage(name, notAudio), u"Error"_s, MB_ICONERROR);
  try {
    if (notAudio.isEmpty()) {
      const TTagEditResult read = FIO.Read(name, entry, kReadTagsAndInfo);
      // The tag read's duration is used when it reports a length; otherwise the media duration is
      // clamped into int32, a negative result giving 0.
      FFileLenMs = read.testFlag(trLength) ? entry.Duration
                                           : int32_t(std::clamp<int64_t>(GetMediaDuration(name), 0, INT32_MAX));
    }
  } catch (const std::exception& e) {
    // A failed read leaves the length unknown; the entry keeps whatever was read before the
    // failure.
    FFileLenMs = 0;
    MyMessageBox(ErrorText(e), u"Error"_s, MB_ICONERROR);
  }
  try {
    FillFromEntry(entry, notAudio.isEmpty());
  } catch (const std::exception& e) {
    MyMessageBox(ErrorText(e), u"Error"_s, MB_ICONERROR);
  }
  FDisableSpinEditChangeEvent = false;
  try {
    // Detection runs only when start, end or mix is unticked: with all three ticked there is
    // nothing to suggest.
    if (notAudio.isEmpty() &&
        !(FCue.Marker(miStart).Ticked && FCue.Marker(miEnd).Ticked && FCue.Marker(miMix).Ticked))
      FDetect->Start(name, entry.Level);
  } catch (const std::exception& e) {
    MyMessageBox(ErrorText(e), u"Error"_s, MB_ICONERROR);
  }
  // Cleared after filling, since the fill may have fired handlers that set them.
  FTagsChanged = false;
  FInfoChanged = false;
  // The waveform read waits for CheckReadStart, which needs the window visible.
  FReadStartTimer->start();
  // Runs after the fill so read-only is set for the new file's format.
  SetExtendedTagsReadOnly();
}

// Puts an entry into every editor; callers mute the change handlers around it.
void TForm2::FillFromEntry(const TPlaylistEntry& entry, bool audio) {
  // The loaded entry is kept: CollectEdits falls back to its level and tag list.
  FLoaded = entry;
  const QFileInfo info(FFN);
  QString properties;
  try {
    // A file that is no audio has no properties to show, only zeros.
    if (audio) properties = GetAudioPropertiesText(FFN);
  } catch (const std::exception& e) {
    qWarning("Clipsmith: %s", qUtf8Printable(ErrorText(e)));
  }
  // Trimmed so a file without properties shows just its suffix, with no trailing blank.
  lbInfo->setText((info.suffix().toUpper() + u' ' + properties).trimmed());

  // A known length caps the editors: 215400 ms allows 215.4 s.
  const double maxS = FFileLenMs > 0 ? FFileLenMs / 1000.0 : kUnknownLengthMaxS;
  for (QDoubleSpinBox* e : seMarker) e->setMaximum(maxS);

  // Blocked so filling the comment never sets FCommentEdited.
  const QSignalBlocker blockMemo(Memo1);
  Edit1->setText(entry.Title);
  Edit2->setText(entry.Artist);
  Edit3->setText(entry.Album);
  Edit4->setText(entry.Year);
  cbGenre->setEditText(entry.Genre);
  Memo1->setPlainText(entry.Comment);
  const TPlaylistEntryExt& ext = entry.Ext();
  edTrackNum->setText(ext.TrackNumber);
  edPublisher->setText(ext.Publisher);
  edAlbumArtist->setText(ext.AlbumArtist);
  edComposer->setText(ext.Composer);
  edCopyright->setText(ext.Copyright);
  Edit5->setText(ext.BPM);
  FLoadedFlag = true;
  FStartDate = ext.StartDate;
  FEndDate = ext.EndDate;
  Label16->setText(DateRangeText(FStartDate, FEndDate));
  // A value the list cannot show selects nothing, and a save keeps it.
  ComboBox2->setCurrentIndex(entry.Rating >= 0 && entry.Rating < ComboBox2->count() ? entry.Rating : -1);
  ComboBox3->setCurrentIndex(entry.Gender >= 0 && entry.Gender < ComboBox3->count() ? entry.Gender : -1);
  Edit6->setText(QString::number(entry.PlayCount));
  cbLanguage->setEditText(ext.Language);
  TagsList1->SetTagsString(ext.TagsList);
  FCommentEdited = false;
  FTagsEdited = false;
  // KVField counts from 1: editor k shows field k + 1.
  for (int k = 0; k < 5; ++k) edCF[k]->setText(ext.KVField[k + 1]);

  std::array<int32_t, kMarkerCount> loaded;
  // Each marker's value is read through its field pointer in the marker table.
  for (int i = 0; i < kMarkerCount; ++i) loaded[size_t(i)] = entry.*kMarkers[size_t(i)].Field;
  FCue.Load(loaded, FFileLenMs);
  for (int i = 0; i < kMarkerCount; ++i) {
    // Blocked so the editor's handler does not treat the loaded value as a user edit.
    const QSignalBlocker block(seMarker[i]);
    seMarker[i]->setValue(FCue.EditorSeconds(i));
    chMarker[i]->setChecked(FCue.Marker(i).Ticked);
    UpdateMarkerLabel(i);
  }
  RefreshMarkerTexts();
  VIParams = ext.VoiceInsParams;
  frLevel->SetLevel(entry.Level);
  frLevel->TrackLoaded();
  chDisableSong->setChecked(entry.DisableSong);
  // An empty identifier selects the first item; otherwise the item holding that identifier.
  cbFiletypeId->setCurrentIndex(ext.Identifier.isEmpty() ? 0 : cbFiletypeId->IndexOfIdentifier(ext.Identifier));
  if (ext.Identifier.isEmpty()) cbFiletypeId->setCurrentIndex(0);
  FillDates(entry);
}

// Shows the added and last played dates in one line; a date that does not parse or is zero is left
// out, and a bullet separates the two when both are there.
void TForm2::FillDates(const TPlaylistEntry& entry) {
  QString text;
  TDateTime added = 0, played = 0;
  if (TryParseStoredDateTime(entry.Ext().DateAdded, added) && added != 0)
    text = u"%1: %2"_s.arg(lbAdded->text(), StoredDateTimeToDisplay(entry.Ext().DateAdded));
  if (TryParseStoredDateTime(entry.Ext().DateLastPlayed, played) && played != 0) {
    if (!text.isEmpty()) text += u" \u2022 "_s;
    text += u"%1 %2"_s.arg(lbPlayed->text(), StoredDateTimeToDisplay(entry.Ext().DateLastPlayed));
  }
  edDates->setText(text);
}

void TForm2::SetExtendedTagsReadOnly() {
  const bool writable = ExtendedTagsWritable(FFN);
  for (QLineEdit* e : {edPublisher, edAlbumArtist, edComposer, edCopyright}) e->setReadOnly(!writable);
}

// Polled by the timer: the read waits until the window is visible, then runs once.
void TForm2::CheckReadStart() {
  if (!isVisible()) return;
  FReadStartTimer->stop();
  ResetForRead(*AudioPaint1);
  FReads->StartWaveformRead(FFN);
}

void TForm2::TakeDecodedLength() {
  const int64_t fileLen = AudioPaint1->FileLen;
  const int32_t bytesInSecond = AudioPaint1->BytesInSecond;
  if (fileLen <= 0 || bytesInSecond <= 0) return;
  // Length in ms is bytes over bytes per second, truncated: 8820000 bytes at 176400 B/s give 50000
  // ms.
  FFileLenMs = int32_t(std::clamp<int64_t>(DelphiTrunc(double(fileLen) / bytesInSecond * 1000.0), 0, INT32_MAX));
  FCue.SetFileLenMs(FFileLenMs);
  (void)FCue.LimitTo(FFileLenMs);
  for (int i = 0; i < kMarkerCount; ++i) {
    // The program sets them: no editor's change handling may count this as an edit.
    const QSignalBlocker block(seMarker[i]);
    // The editors' maximum becomes the decoded length.
    seMarker[i]->setMaximum(FFileLenMs / 1000.0);
    seMarker[i]->setValue(FCue.EditorSeconds(i));
    UpdateMarkerLabel(i);
  }
}

void TForm2::ShowShortFile(int64_t statedBytes) {
  const int32_t bytesInSecond = AudioPaint1->BytesInSecond;
  if (bytesInSecond <= 0) return;
  // Both durations come from the same rate: 1764000 decoded bytes at 176400 B/s show 10 s.
  lbShortFile->setText(
      u"The file is shorter than its header states: only %1 of the %2 it states can be decoded. "
      u"The markers are kept within the decoded audio."_s.arg(
          FormatDurationTenths(AudioPaint1->FileLen * 1000 / bytesInSecond),
          FormatDurationTenths(statedBytes * 1000 / bytesInSecond)));
  lbShortFile->show();
}

// Runs when the peaks are in: fit the zoom, refresh texts, hide the busy bar and allow navigation
// again.
void TForm2::PeaksReady() {
  FitZoom();
  RefreshMarkerTexts();
  pbBusy->hide();
  SetNavigationEnabled(true);
}

void TForm2::QueueFitZoom() {
  // The window's resize resizes the box too: both ask in the same pass.
  if (std::exchange(FFitQueued, true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before fitting, so a resize caused by the fit can queue another.
        FFitQueued = false;
        FitZoom();
      },
      Qt::QueuedConnection);
}

void TForm2::FitZoom() {
  QWidget* view = sbWave->viewport();
  // The waveform always takes the viewport's height.
  AudioPaint1->setFixedHeight(view->height());
  // The fit is nullopt when there is no length or rate yet.
  if (const std::optional<double> fit = ::FitZoom(view->width(), AudioPaint1->FileLen, AudioPaint1->BytesInSecond)) {
    FZoom = *fit;
    FZoomFitted = true;
    // FZoomFitted makes a later width change of the box fit the zoom again.
    AudioPaint1->SetWidthF(double(WaveWidth(AudioPaint1->FileLen, AudioPaint1->BytesInSecond, FZoom)));
  } else {
    // No geometry to scale by: the waveform fills the box.
    AudioPaint1->SetWidthF(view->width());
  }
  AudioPaint1->NeedRepaint();
  pbTimeScale->update();
  UpdateZoomButtons();
  // The busy bar is centred again while it shows.
  if (pbBusy->isVisible())
    pbBusy->move((sbWave->width() - pbBusy->width()) / 2, (sbWave->height() - pbBusy->height()) / 2);
}

// Steps the zoom and keeps the cursor's place on screen; the box does not repaint between the
// width change and the new scroll value.
void TForm2::ZoomStep(bool zoomIn, bool ctrl) {
  const int64_t fileLen = AudioPaint1->FileLen;
  const int32_t bytesInSecond = AudioPaint1->BytesInSecond;
  const int clientWidth = sbWave->viewport()->width();
  const std::optional<double> max = MaxZoom(fileLen, bytesInSecond);
  const std::optional<double> fit = ::FitZoom(clientWidth, fileLen, bytesInSecond);
  // Without a length and rate there is no scale to step.
  if (!max || !fit) return;
  QScrollBar* scroll = sbWave->horizontalScrollBar();
  const int64_t oldWidth = AudioPaint1->width();
  const int64_t oldCursorPx = AudioPaint1->GetCursorPosPx();
  sbWave->setUpdatesEnabled(false);
  // StepZoom works between the fit and the maximum; Ctrl is passed on as its ctrl flag.
  FZoom = StepZoom(FZoom, zoomIn, ctrl, *fit, *max);
  // Equal to the fit counts as fitted, so later resizes keep fitting.
  FZoomFitted = FZoom == *fit;
  const int64_t newWidth = WaveWidth(fileLen, bytesInSecond, FZoom);
  AudioPaint1->SetWidthF(double(newWidth));
  scroll->setValue(
      ScrollAfterZoom(scroll->value(), clientWidth, oldWidth, newWidth, oldCursorPx, AudioPaint1->GetCursorPosPx()));
  AudioPaint1->NeedRepaint();
  sbWave->setUpdatesEnabled(true);
  pbTimeScale->update();
  UpdateZoomButtons();
}

void TForm2::UpdateZoomButtons() {
  // Both buttons follow the zoom's place between its limits for this file.
  const TZoomButtons enabled = ZoomButtonsEnabled(FZoom, AudioPaint1->FileLen, AudioPaint1->BytesInSecond);
  btZoomIn->setEnabled(enabled.In);
  btZoomOut->setEnabled(enabled.Out);
}

void TForm2::PointsDetected(const TPointSuggestions& points) {
  // The user takes a suggestion by ticking its box: nothing else changes here.
  for (int i : FCue.Suggest(points)) {
    const QSignalBlocker block(seMarker[i]);
    seMarker[i]->setValue(FCue.EditorSeconds(i));
  }
  RefreshMarkerTexts();
}

void TForm2::SetNavigationEnabled(bool enabled) {
  Button20->setEnabled(enabled);
  Button21->setEnabled(enabled);
}

// ---- Edits ----

void TForm2::TagEdited() {
  // Counts only after a load and while the handlers are not muted.
  if (FLoadedFlag && !FDisableSpinEditChangeEvent) FTagsChanged = true;
}

void TForm2::InfoEdited() {
  if (!FDisableSpinEditChangeEvent) FInfoChanged = true;
}

void TForm2::MarkerBoxClicked(int index) {
  // Ignored while loading and before the labels exist.
  if (FDisableSpinEditChangeEvent || AudioPaint1->Labels.empty()) return;
  FCue.Tick(index, chMarker[index]->isChecked(), seMarker[index]->value());
  UpdateMarkerLabel(index);
  AudioPaint1->update();
  FInfoChanged = true;
  RefreshMarkerTexts();
}

void TForm2::MarkerEditorChanged(int index) {
  if (FDisableSpinEditChangeEvent || AudioPaint1->Labels.empty()) return;
  // Edit returns false when it changed nothing; the window's visibility is passed in.
  if (!FCue.Edit(index, seMarker[index]->value(), isVisible())) return;
  // An edit that ticks the marker in the model ticks its box too.
  if (FCue.Marker(index).Ticked) chMarker[index]->setChecked(true);
  UpdateMarkerLabel(index);
  AudioPaint1->update();
  FInfoChanged = true;
  RefreshMarkerTexts();
}

void TForm2::SetMarker(int index) {
  if (AudioPaint1->Labels.empty()) return;
  // While a preview plays the marker goes where the sound heard now is: the output lags the play position.
  const bool previewing = FPreviewCtl->State().Playing();
  // The output's buffer length is passed only while a preview plays; nullopt leaves the marker
  // untouched.
  const std::optional<int64_t> pos = SetPositionMs(FPreviewCtl->State().PlayPositionBytes(), AudioPaint1->BytesInSecond,
                                                   previewing ? FPreview->BufferMs() : 0);
  if (!pos) return;
  // Set returns the seconds to show, which the editor takes with its signals blocked.
  const double seconds = FCue.Set(index, *pos);
  {
    const QSignalBlocker block(seMarker[index]);
    seMarker[index]->setValue(seconds);
  }
  chMarker[index]->setChecked(true);
  UpdateMarkerLabel(index);
  FInfoChanged = true;
  AudioPaint1->update();
  RefreshMarkerTexts();
}

void TForm2::LabelsDragged() {
  // Acts only during a drag and only when there is one label per marker.
  if (!AudioPaint1->Dragging() || AudioPaint1->Labels.size() != size_t(kMarkerCount)) return;
  std::array<int64_t, kMarkerCount> pos;
  for (int i = 0; i < kMarkerCount; ++i) pos[size_t(i)] = AudioPaint1->Labels[size_t(i)]->Pos;
  const std::vector<int> changed = FCue.TakeLabels(pos);
  for (int i : changed) {
    const QSignalBlocker block(seMarker[i]);
    seMarker[i]->setValue(FCue.EditorSeconds(i));
    UpdateMarkerLabel(i);
  }
  // A drag that moved nothing is not an edit.
  if (changed.empty()) return;
  FInfoChanged = true;
  RefreshMarkerTexts();
}

void TForm2::UpdateMarkerLabel(int index) {
  // Before the labels exist there is nothing to place.
  if (size_t(index) >= AudioPaint1->Labels.size()) return;
  AudioPaint1->Labels[size_t(index)]->Pos = FCue.LabelPos(index);
}

void TForm2::RefreshMarkerTexts() {
  // Every marker editor's hint is refreshed, and each duration text hides when empty.
  for (int i = 0; i < kMarkerCount; ++i) seMarker[i]->setToolTip(FCue.EditorHint(i));
  const std::pair<QLabel*, QString> texts[] = {
      {lbFadeIn, FCue.FadeInText()},
      {lbFadeOut, FCue.FadeOutText()},
      {lbMix, FCue.MixText()},
      {lbHook, FCue.HookText()}};
  for (const auto& [label, text] : texts) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
  }
  // While an engine exists its timer shows the play position.
  if (FPreviewCtl && FPreviewCtl->State().HasEngine()) return;
  // The length a preview of the file decoded; else the decoded length
  // once the waveform has it, the one read with the tags before.
  const int64_t previewLen = FPreviewCtl ? FPreviewCtl->State().PreviewLengthMs(FFN) : -1;
  const int64_t fileLen = AudioPaint1->FileLen;
  const int32_t bytesInSecond = AudioPaint1->BytesInSecond;
  // A preview's length first, then the decoded length (1764000 bytes at 176400 B/s give 10000 ms),
  // then the length read with the tags.
  const int64_t len = previewLen >= 0                           ? previewLen
                      : fileLen > 0 && bytesInSecond > 0 ? fileLen * 1000 / bytesInSecond
                                                         : FFileLenMs;
  lbTime->setText(FCue.TimeText(len));
}

// Gathers every editor into one record for the save.
TTrackEdits TForm2::CollectEdits() const {
  TTrackEdits e;
  e.Title = Edit1->text();
  e.Artist = Edit2->text();
  e.Album = Edit3->text();
  e.Year = Edit4->text();
  e.Genre = cbGenre->currentText();
  // The comment stays unset unless the user typed in it.
  if (FCommentEdited) e.Comment = Memo1->toPlainText();
  e.TrackNumber = edTrackNum->text();
  e.Publisher = edPublisher->text();
  e.AlbumArtist = edAlbumArtist->text();
  e.Composer = edComposer->text();
  e.Copyright = edCopyright->text();
  e.BPM = Edit5->text();
  e.Rating = ComboBox2->currentIndex();
  e.Gender = ComboBox3->currentIndex();
  e.Language = cbLanguage->currentText();
  e.PlayCount = Edit6->text();
  const int type = cbFiletypeId->currentIndex();
  // Item 0 clears the identifier; no selection (-1) sets nothing.
  if (type == 0) e.Identifier = QString();
  if (type > 0) e.Identifier = cbFiletypeId->itemData(type).toString();
  // The chips show only the tags of this workstation's tag list.
  if (FTagsEdited) e.TagsList = TagsList1->EditedTagsString(FLoaded.Ext().TagsList);
  for (int k = 0; k < CustomFieldCnt; ++k) e.CustomFields << edCF[k]->text();
  e.DisableSong = chDisableSong->isChecked();
  e.Markers = FCue.Values();
  // The level goes out only when it was edited; otherwise the loaded level goes back unchanged.
  e.Level = frLevel->LevelEdited() ? frLevel->Level() : FLoaded.Level;
  e.StartDate = FStartDate;
  e.EndDate = FEndDate;
  e.VoiceInsParams = VIParams;
  return e;
}

// ---- Saving and the buttons ----

bool TForm2::SaveTrack() {
  // Stops the preview and the readers before writing, so nothing else has the file open.
  StopPreview();
  FReadStartTimer->stop();
  // Taken before Stop: a read that had not finished must be restarted if the save fails.
  const bool readPending = !AudioPaint1->DataReady;
  FReads->Stop();
  (void)FReads->WaitForReaders(kReaderStopWaitMs);
  TSaveOutcome outcome;
  try {
    // FTagsChanged decides whether tags are written; the box asks for additional info to be
    // deleted.
    outcome = SaveTrackFile(FIO, FFN, CollectEdits(), FTagsChanged, CheckBox1->isChecked());
  } catch (const std::exception& e) {
    outcome.Error = ErrorText(e);
  }
  if (!outcome.Saved) {
    MyMessageBox(outcome.Error, u"Error"_s, MB_ICONERROR);
    // The readers were stopped for the save; the window stays, so its waveform must come back.
    if (readPending) FReadStartTimer->start();
  }
  return outcome.Saved;
}

void TForm2::OkClick() {
  // The window closes only after a successful save.
  if (SaveTrack()) close();
}

// Asks the partner for the next or previous track, saving first when anything changed.
void TForm2::NavigateClick(int step) {
  if (Wnd == 0) return;
  StopPreview();
  // Disabled until the partner answers, with a new file (re-enabled in PeaksReady) or with
  // MSG_TRACK_NONE.
  SetNavigationEnabled(false);
  if ((FTagsChanged || FInfoChanged) && !SaveTrack()) {
    // A failed save keeps this track and enables navigation again.
    SetNavigationEnabled(true);
    return;
  }
  if (PostNavigate) PostNavigate(Wnd, step);
}
