/*
 * Builds and runs Blendry's transition window: two or three waveform lanes with level bars, a time
 * scale, an edit cursor and a play cursor, plus zoom, volume and result buttons. The first show
 * creates the preview, takes the file names from the command line and starts the lane reads.
 * LanesReadyHandler then fills FLanes and FTracks, sizes and places every lane, and enables the
 * buttons. Mouse, wheel and level edits change FLanes and are pulled into the tracks' edited
 * values, which SendResult hands to the host window. A later file set from the host arrives
 * through HandleMessage and repeats the read.
 */
#include "blendry/widgets/Blfade.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "blendry/bl_preview_calc.h"
#include "blendry/bl_settings.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_math.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "foundation/widgets/hx_formutils.h"
#include "foundation/widgets/hx_possave.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_colors.h"
#include "platform/winmsg/winmsg_messages.h"

namespace blendry {

namespace blfade {

constexpr TColor kLaneBack = 0xE6E6E6;
constexpr TColor kLaneLine = 0x008000;       // green
constexpr TColor kLaneFade = 0x000080;       // maroon
constexpr TColor kLaneHighLevel = 0xFF00FF;  // fuchsia
constexpr TColor kLabelBack = 0xCC483F;
constexpr TColor kEditCursor = 0xA00000;
constexpr TColor kPlayCursor = 0x00009F;
constexpr int32_t kLabelYPos = 49;  // not scaled
constexpr int kDesignLaneWidth = 600;
constexpr int kTimeScaleHeight = 26;
constexpr int kSplitterHeight = 4;

QColor Color(TColor c) { return ToQColor(c); }


/// A line of one colour that a style sheet cannot repaint.
class TColorLine : public QFrame {
public:
  TColorLine(QWidget* parent, TColor color) : QFrame(parent), FColor(ToQColor(color)) {}

protected:
  // Fills the whole frame with the fixed colour on every paint, whatever the palette or style
  // sheet says.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), FColor); }

private:
  const QColor FColor;
};

QFrame* MakeLine(QWidget* parent, const char* name, TColor color) {
  auto* line = new TColorLine(parent, color);
  line->setObjectName(QLatin1String(name));
  return line;
}

}  // namespace blfade

using namespace blfade;

// ---------------------------------------------------------------------------
// Time scale

QString TimeScaleText(int64_t ms) {
  // A negative time shows dashes in place of the digits.
  if (ms < 0) return QStringLiteral("\u2013\u2013:\u2013\u2013");
  const int64_t s = ms / 1000;
  // Hours do not wrap, while minutes and seconds wrap at 60. For example, 3723000 ms gives 1:02:03
  // and 83000 ms gives 01:23.
  const int64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) return QString::asprintf("%lld:%.2lld:%.2lld", qlonglong(h), qlonglong(m), qlonglong(sec));
  return QString::asprintf("%.2lld:%.2lld", qlonglong(m), qlonglong(sec));
}

TTimeScale::TTimeScale(QWidget* parent) : QWidget(parent) {}

void TTimeScale::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  // A zoom of 0 or less would divide by zero in the tick and cursor arithmetic below, so only the
  // background is drawn.
  if (Zoom <= 0) return;
  const QColor text = palette().color(QPalette::WindowText);
  QFont bold = font();
  bold.setBold(true);
  bold.setPointSizeF(8);
  const QFontMetrics bm(bold);
  // The cursor's box first: no time text may touch it.
  TScaleBox box;
  QString cursorText;
  int cursorX = 0, textX = 0, textW = 0;
  if (CursorPx >= 0) {
    cursorX = int(CursorPx);
    // The time at the cursor is px * 1000 / zoom ms, plus 1 ms. For example, 250 px at zoom 10
    // gives 25001 ms, which shows as 00:25.
    cursorText = QLatin1Char(' ') + TimeScaleText(int64_t(CursorPx * 1000 / Zoom + 1)) + QLatin1Char(' ');
    textW = bm.horizontalAdvance(cursorText);
    // The text goes 2 px right of the cursor if it fits inside the width; otherwise it goes 2 px
    // left of it.
    textX = cursorX + 2 + textW <= width() ? cursorX + 2 : cursorX - 2 - textW;
    // The box runs from one pixel left of the cursor line to the far edge of the text, on
    // whichever side the text went. ScaleTexts gets it so that the second labels keep clear of it.
    box = {std::min(cursorX - 1, textX), std::max(cursorX, textX + textW - 1)};
  }

  p.setPen(text);
  QFont f = font();
  f.setPointSizeF(7);
  p.setFont(f);
  const QFontMetrics fm(f);
  const QRect exposed = event->rect();
  // Only the exposed ticks; a wide panel has tens of thousands of them.
  const int64_t first = std::max<int64_t>(1, exposed.left() / Zoom - 10);
  const int64_t last = exposed.right() / Zoom + 1;
  for (int64_t n = first; n <= last; ++n) {
    const int x = int(n * Zoom);
    // Every tenth tick is 10 px long, every fifth is 6 px, and the rest are 3 px.
    const int len = n % 10 == 0 ? 10 : n % 5 == 0 ? 6 : 3;
    p.drawLine(x, 0, x, len - 1);
  }
  // Labels are laid out over the whole width but drawn only where they meet the exposed rect.
  for (const TScaleText& t : ScaleTexts(Zoom, width(), [&fm](const QString& s) { return fm.horizontalAdvance(s); }, box))
    if (t.X + t.Width >= exposed.left() && t.X <= exposed.right()) p.drawText(t.X, height() - 4, t.Text);

  // Drawn last, so the cursor line and its white text box sit on top of the ticks and labels.
  if (CursorPx >= 0) {
    p.setFont(bold);
    const int h = bm.height();
    p.fillRect(cursorX - 1, 0, 2, height(), Color(kEditCursor));
    p.fillRect(textX, height() - h - 2, textW, h, Qt::white);
    p.setPen(Qt::black);
    p.drawText(textX, height() - h - 2 + bm.ascent(), cursorText);
  }
}

std::vector<TScaleText> TTimeScale::ScaleTexts(int32_t zoom, int width,
                                               const std::function<int(const QString&)>& textWidth, TScaleBox box) {
  // Tick n stands for n seconds; its text starts 2 px right of it.
  const auto text = [](int64_t n) { return TimeScaleText(n * 1000 + 1); };
  // The 1 ms added here matches the cursor text, so a tick and the cursor on the same whole second
  // format alike.
  return LayoutScaleTexts(zoom, width, 2, text, textWidth, box);
}

// ---------------------------------------------------------------------------
// Creation

TForm4::TForm4(const QStringList& arguments, QWidget* parent) : QWidget(parent), FArguments(arguments) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("Blendry"));
  // A failed language load only logs a warning; the window is still built with its literal texts.
  try {
    LoadLangStrings();
  } catch (const Exception& e) {
    qWarning("Blendry: %s", qUtf8Printable(e.Message()));
  }
  // The controls exist before FRead and the endpoint are created, and both of their callbacks work
  // on those controls.
  CreateControls();
  FRead = new TFileSetRead(this);
  FRead->OnReady = [this](TFileSetResult&& set) { LanesReadyHandler(std::move(set)); };
  FPosSave = new THxPosSave(this);
  // The endpoint passes each window message it receives to HandleMessage. Its handle is what
  // Handle() returns and what results are sent from.
  FEndpoint = std::make_unique<TWinMsgEndpoint>(QStringLiteral("TForm4"), [this](TMessage& m) { HandleMessage(m); });
  // Each lane starts at the designed width scaled to the DPI, until LanesReadyHandler sizes it.
  for (TLane& l : FLanes) l.WidthF = ScaleDPI(kDesignLaneWidth);
}

// The read is stopped first. The window position is saved only when EndProgram did not end the
// form at once, for example on a missing file.
TForm4::~TForm4() {
  FRead->Stop();
  FEndpoint.reset();
  if (!FEndedAtOnce) FPosSave->SavePos();
}

HWND TForm4::Handle() const { return FEndpoint->Handle(); }

void TForm4::CreateControls() {
  resize(ScaleDPI(960), ScaleDPI(540));
  setMinimumSize(ScaleDPI(900), ScaleDPI(360));
  setFocusPolicy(Qt::StrongFocus);

  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  // Lanes are laid out to the viewport's height, so only horizontal scrolling exists. Panel3 is
  // sized by hand to the rightmost lane, because widgetResizable is off.
  ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ScrollBox1->setWidgetResizable(false);
  ScrollBox1->setFocusPolicy(Qt::StrongFocus);
  Panel3 = new QWidget;
  Panel3->setObjectName(QStringLiteral("Panel3"));
  ScrollBox1->setWidget(Panel3);
  // These filters send presses, releases and wheel turns on the panel and viewport to eventFilter,
  // which moves the edit cursor and zooms.
  Panel3->installEventFilter(this);
  ScrollBox1->viewport()->installEventFilter(this);

  // All kMaxTracks lanes are built up front; LanesReadyHandler hides the third one when only two
  // tracks are open.
  for (int i = 0; i < kMaxTracks; ++i) {
    auto* paint = new TAudioPaint(Panel3);
    paint->setObjectName(QStringLiteral("AudioPaint%1").arg(i));
    paint->SetShowCursor(false);
    paint->SetShowIntro(true);
    paint->SetShowZeroLevel(true);
    paint->SetAllowLabelDrag(false);
    paint->SetColorBack(kLaneBack);
    paint->SetColorLine(kLaneLine);
    paint->SetColorFade(kLaneFade);
    paint->SetColorHighLevel(kLaneHighLevel);
    paint->resize(ScaleDPI(kDesignLaneWidth), ScaleDPI(100));
    paint->installEventFilter(this);
    // Each lambda captures its lane index i, so one set of handlers serves every lane.
    connect(paint, &TAudioPaint::OnMouseDown, this,
            [this, i](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int) { LaneMouseDown(i, b, x); });
    connect(paint, &TAudioPaint::OnMouseMove, this, [this, i](Qt::KeyboardModifiers, int x, int) { LaneMouseMove(i, x); });
    connect(paint, &TAudioPaint::OnMouseUp, this,
            [this, i](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int) { LaneMouseUp(i, b, x); });
    FPaints[size_t(i)] = paint;

    auto* caption = new QLabel(Panel3);
    caption->setObjectName(QStringLiteral("StaticText%1").arg(i + 1));
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    // On the lane's own light grey whatever the window's style.
    caption->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 200); color: black; padding: 0 2px;"));
    caption->hide();
    FCaptions[size_t(i)] = caption;

    auto* note = new QLabel(Panel3);
    note->setObjectName(QStringLiteral("lbUndecodable%1").arg(i));
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 200); color: black; padding: 2px 6px;"));
    note->hide();
    FNotes[size_t(i)] = note;

    auto* level = new QSlider(Qt::Vertical, this);
    level->setObjectName(QStringLiteral("lev%1").arg(i));
    // The slider counts tenths of a dB with the sign flipped: position p means -p/10 dB. For
    // example, -35 is +3.5 dB and 150 is -15 dB.
    level->setRange(-150, 150);
    // Its minimum on top, as the host's bars: -150 at the top is +15 dB.
    level->setInvertedAppearance(true);
    level->setInvertedControls(true);
    level->setTickPosition(QSlider::TicksRight);
    level->setTickInterval(30);
    level->setPageStep(10);
    level->setToolTip(QStringLiteral("Level"));
    level->setContextMenuPolicy(Qt::PreventContextMenu);
    level->installEventFilter(this);
    connect(level, &QSlider::valueChanged, this, [this, i](int v) { LevelChanged(i, v); });
    // While the bar is pressed, FLevelDown keeps the hint visible and LevelChanged moves it along
    // with the handle.
    connect(level, &QSlider::sliderPressed, this, [this, i] {
      FLevelDown = true;
      ShowLevelHint(i);
    });
    connect(level, &QSlider::sliderReleased, this, [this] {
      FLevelDown = false;
      pnVolHint->hide();
    });
    FLevels[size_t(i)] = level;
  }
  // There are two splitters, one under lane 0 and one under lane 1; the second shows only with
  // three tracks.
  for (int s = 0; s < 2; ++s) {
    FSplitters[size_t(s)] = MakeLine(Panel3, s == 0 ? "Splitter1" : "Splitter2", 0xA0A0A0);
    FSplitters[size_t(s)]->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // In every lane, Labels[0] is INTRO and Labels[1] is OUTRO, and ApplyLane relies on that order.
  // Pos stays -1 until a lane places them.
  for (TAudioPaint* paint : FPaints) {
    for (const char* caption : {"INTRO", "OUTRO"}) {
      auto label = std::make_unique<TAPLabel>();
      label->Caption = QLatin1String(caption);
      label->YPos = kLabelYPos;
      label->BackColor = kLabelBack;
      label->Pos = -1;
      paint->Labels.push_back(std::move(label));
    }
  }

  Panel5 = new QWidget(Panel3);
  Panel5->setObjectName(QStringLiteral("Panel5"));
  pbTimescale = new TTimeScale(Panel5);
  pbTimescale->setObjectName(QStringLiteral("pbTimescale"));
  pbTimescale->installEventFilter(this);

  // Panel1, the edit cursor line, takes mouse events for the double-click that plays. Panel2, the
  // play cursor, lets clicks through and stays hidden until a preview plays.
  Panel1 = MakeLine(Panel3, "Panel1", kEditCursor);
  Panel1->installEventFilter(this);
  Panel2 = MakeLine(Panel3, "Panel2", kPlayCursor);
  Panel2->setAttribute(Qt::WA_TransparentForMouseEvents);
  Panel2->hide();

  lbZoom = new QLabel(QStringLiteral("Zoom:"), this);
  lbZoom->setObjectName(QStringLiteral("lbZoom"));
  tbZoom = new QSlider(Qt::Horizontal, this);
  tbZoom->setObjectName(QStringLiteral("tbZoom"));
  tbZoom->setRange(kMinZoom, kMaxZoom);
  // Set before valueChanged is connected, so this does not call ApplyZoom.
  tbZoom->setValue(FZoom);
  connect(tbZoom, &QSlider::valueChanged, this, [this](int v) { ApplyZoom(v); });

  lbVolume = new QLabel(QStringLiteral("Volume:"), this);
  lbVolume->setObjectName(QStringLiteral("lbVolume"));
  TrackBar1 = new QSlider(Qt::Horizontal, this);
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  TrackBar1->setRange(0, 100);
  Label2 = new QLabel(QStringLiteral("100"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("100")) + ScaleDPI(4));
  // Volume changes reach the preview at once if one exists; the label shows the raw 0..100 value.
  connect(TrackBar1, &QSlider::valueChanged, this, [this](int v) {
    Label2->setText(QString::number(v));
    if (FPreview) FPreview->SetVolume(v);
  });

  const auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setFocusPolicy(Qt::TabFocus);
    return b;
  };
  Button1 = button("Button1", QStringLiteral("Play"));
  Button2 = button("Button2", QStringLiteral("Stop"));
  btPrev = button("btPrev", QStringLiteral("< Prev"));
  btNext = button("btNext", QStringLiteral("Next >"));
  btOK = button("btOK", QStringLiteral("OK"));
  btCancel = button("btCancel", QStringLiteral("Cancel"));
  btOK->setDefault(true);
  // Play needs both a preview and ready lanes; Stop needs only a preview.
  connect(Button1, &QPushButton::clicked, this, [this] {
    if (FPreview && FLanesReady) FPreview->Play();
  });
  connect(Button2, &QPushButton::clicked, this, [this] {
    if (FPreview) FPreview->Stop();
  });
  connect(btOK, &QPushButton::clicked, this, [this] {
    if (SendResult()) close();
  });
  connect(btCancel, &QPushButton::clicked, this, &QWidget::close);
  connect(btNext, &QPushButton::clicked, this, [this] { Navigate(1); });
  // Tag 1 means Next and tag 2 means Prev, as Navigate passes them on to NavigateWParam.
  connect(btPrev, &QPushButton::clicked, this, [this] { Navigate(2); });

  Panel4 = new QWidget(this);
  Panel4->setObjectName(QStringLiteral("Panel4"));
  Animate1 = new QProgressBar(Panel4);
  Animate1->setObjectName(QStringLiteral("Animate1"));
  // A 0..0 range makes the bar show busy motion rather than progress. Panel4 holds it and SetBusy
  // shows or hides it.
  Animate1->setRange(0, 0);
  Animate1->setTextVisible(false);
  Panel4->hide();

  pnVolHint = new QLabel(this);
  pnVolHint->setObjectName(QStringLiteral("pnVolHint"));
  pnVolHint->setFrameShape(QFrame::Box);
  pnVolHint->setAutoFillBackground(true);
  pnVolHint->setAlignment(Qt::AlignCenter);
  pnVolHint->hide();
  tmrVolHint = new QTimer(this);
  tmrVolHint->setObjectName(QStringLiteral("tmrVolHint"));
  tmrVolHint->setSingleShot(true);
  tmrVolHint->setInterval(1000);
  connect(tmrVolHint, &QTimer::timeout, this, [this] {
    // The hint hides one second after the last wheel turn, unless the mouse still holds the bar.
    if (!FLevelDown) pnVolHint->hide();
  });
  tmrLevChange = new QTimer(this);
  tmrLevChange->setObjectName(QStringLiteral("tmrLevChange"));
  tmrLevChange->setSingleShot(true);
  tmrLevChange->setInterval(100);
  // Each level change restarts this single-shot timer, so the waveforms take the new levels only
  // 100 ms after the last change.
  connect(tmrLevChange, &QTimer::timeout, this, [this] {
    for (int i = 0; i < FTrackCount; ++i) FPaints[size_t(i)]->SetLevelChange(FLanes[size_t(i)].Level);
  });
  TimeLabelsUpdate = new QTimer(this);
  TimeLabelsUpdate->setObjectName(QStringLiteral("TimeLabelsUpdate"));
  TimeLabelsUpdate->setInterval(100);
  // Every 100 ms the preview advances. When nothing plays, the play cursor is hidden by passing
  // -1.
  connect(TimeLabelsUpdate, &QTimer::timeout, this, [this] {
    if (FPreview) FPreview->Tick();
    if (!FPreview || !FPreview->Playing()) SetPlayCursorPos(-1);
  });
  // Nothing is ready yet, so this disables every result and preview button.
  UpdateButtons();
}

// ---------------------------------------------------------------------------
// First show

void TForm4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // FormShow runs only on the first show; later shows go only to the base class.
  if (FInitDone) return;
  FInitDone = true;
  try {
    FormShow();
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
}

void TForm4::FormShow() {
  // Before any file is read, so that Stop, Next, Prev and a later file set
  // always find it.
  FPreview = PreviewFactory ? PreviewFactory(*this) : nullptr;
  // Without a factory, a plain TTransitionPreview is used, so FPreview is not null past this line.
  if (!FPreview) FPreview = std::make_unique<TTransitionPreview>();
  // Every format decodes through FFmpeg: there are no add-ons to load.
  try {
    // A failed translation only warns, and the literal texts stay.
    TranslateForm(this, QStringLiteral("Fadewright"), false);
  } catch (const Exception& e) {
    qWarning("Blendry: %s", qUtf8Printable(e.Message()));
  }
  ApplyDefaultFormFont(this);
  FPosSave->IniFileName = DataFolder() + QStringLiteral("windowpos.ini");
  FPosSave->Key = QStringLiteral("Blfade.Main");
  // The saved position is restored first, then moved onto a screen and shrunk to fit it.
  FPosSave->RestorePos();
  EnsureFormOnScreen(this);
  // A saved or designed size larger than this screen (a higher DPI, a
  // smaller monitor) would put the caption or the last lane off it.
  if (const QScreen* screen = this->screen()) {
    // Not even the designed minimum may be larger than the screen.
    const QSize frame = (frameGeometry().size() - size()).expandedTo(
        QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this)));
    // The minimum is cut to the available area less the frame, with the frame counted as at least
    // one title bar high. For example, a 900x360 minimum on an 800x380 area with a 30 px title
    // frame becomes 800x350.
    setMinimumSize(minimumSize().boundedTo(screen->availableGeometry().size() - frame));
  }
  FitFormOnScreen(this);
  LayoutControls();

  std::array<QString, kMaxTracks> files;
  // An argument that starts with -fn<i> gives file i as everything after its first '='. A later
  // duplicate replaces an earlier one, and an argument without '=' gives the whole argument as the
  // name.
  for (const QString& a : FArguments) {
    for (int i = 0; i < kMaxTracks; ++i)
      if (a.startsWith(QStringLiteral("-fn%1").arg(i))) files[size_t(i)] = a.mid(a.indexOf(QLatin1Char('=')) + 1);
  }
  // A missing or too long file name ends the program before any read starts.
  if (!CheckFiles(files)) {
    EndProgram();
    return;
  }
  // With empty options, ReadFiles parses the command line arguments instead, including their
  // -handle=.
  OpenFiles(files, QString());
  FPreview->RebuildPlaylist();
  // The stored zoom is clamped to the slider's range and set with signals blocked, so ApplyZoom
  // does not run for it.
  const int32_t zoom = std::clamp(BlendryIni().ZoomValue, kMinZoom, kMaxZoom);
  FZoom = zoom;
  {
    const QSignalBlocker block(tbZoom);
    tbZoom->setValue(zoom);
  }
  SetPlayCursorPos(-1);
  // This set is not blocked: valueChanged fires, so the preview also gets the stored volume.
  TrackBar1->setValue(std::clamp(BlendryIni().Volume, 0, 100));
}

bool TForm4::CheckFiles(const std::array<QString, kMaxTracks>& files) {
  // The busy bar shows while the checks run. Every failing path hides it before its box, and the
  // success path leaves it up for the read.
  SetBusy(true);
  for (int i = 0; i < kMaxTracks; ++i) {
    const QString& f = files[size_t(i)];
    // The third file is optional; the first two must be given and must exist.
    if (i == 2 && f.isEmpty()) continue;
    if (f.isEmpty() || !QFile::exists(f)) {
      SetBusy(false);
      MyMessageBox(QStringLiteral("File \"%1\" not found").arg(f), QStringLiteral("Error"), MB_OK | MB_ICONERROR);
      return false;
    }
  }
  if (const QString tooLong = TooLongFileName(files); !tooLong.isEmpty()) {
    // Cut, it would name another file to the host.
    SetBusy(false);
    MyMessageBox(QStringLiteral("The name of the file \"%1\" is longer than %2 characters and cannot be passed back "
                                "to the player.")
                     .arg(tooLong)
                     .arg(kMaxResultFileName),
                 QStringLiteral("Error"), MB_OK | MB_ICONERROR);
    return false;
  }
  return true;
}

void TForm4::OpenFiles(const std::array<QString, kMaxTracks>& files, const QString& options, bool handleTrusted) {
  // An empty third name means two tracks; any other name means three.
  FTrackCount = files[2].isEmpty() ? 2 : 3;
  ReadFiles(files, options, handleTrusted);
}

void TForm4::ReadFiles(const std::array<QString, kMaxTracks>& files, const QString& options, bool handleTrusted) {
  // Options from the host replace the command line, and empty ones fall back to the original
  // arguments.
  const TReadOptions o = ParseReadOptions(options.isEmpty() ? FArguments : SplitOptions(options));
  // Only a trusted open may set the host. A handle outside 1..2147483647 sets it to 0, and the
  // check below then stops the read with an error.
  if (o.HasHandle && handleTrusted) {
    // A value that names no window is no host either.
    FHostWnd = o.Handle > 0 && o.Handle <= 0x7FFFFFFF ? HWND(o.Handle) : 0;
  }
  // The preview plays the set before: it must not play on over the new one.
  if (FPreview && FPreview->Playing()) FPreview->Stop();
  FRead->Stop();
  // The lanes count as not ready from here until LanesReadyHandler, so OK, Next, Prev and Play
  // stay disabled during the read.
  FLanesReady = false;
  UpdateButtons();
  // With no host, nothing is read: the busy bar goes, the error shows, and the buttons stay
  // disabled.
  if (FHostWnd == 0) {
    SetBusy(false);
    ShowErrorMessage(QStringLiteral("Unable to connect to player instance."));
    return;
  }
  // Every lane is reset and its caption and note hidden, including the third when only two files
  // are read.
  for (int i = 0; i < kMaxTracks; ++i) {
    ResetForRead(*FPaints[size_t(i)]);
    FCaptions[size_t(i)]->hide();
    FNotes[size_t(i)]->hide();
  }
  SetBusy(true);
  TimeLabelsUpdate->start();
  FRead->Start(files, FTrackCount, o);
}

// ---------------------------------------------------------------------------
// Lanes ready

void TForm4::LanesReadyHandler(TFileSetResult&& set) {
  // The read's count replaces the one OpenFiles took from the file names.
  FTrackCount = set.Count;
  FTracks = std::move(set.Tracks);
  // The file names come with the read set: the playlist filled at the open
  // still holds the set before.
  if (FPreview) FPreview->RebuildPlaylist();
  // Lanes past the read's result count keep their previous values.
  for (int i = 0; i < FTrackCount && i < int(set.Lanes.size()); ++i) {
    TLane& lane = FLanes[size_t(i)];
    lane.FileLen = set.Lanes[size_t(i)].FileLen;
    lane.BytesInSecond = set.Lanes[size_t(i)].BytesInSecond;
    // A lane that did not decode falls back to the designed width.
    if (!lane.Valid()) lane.WidthF = ScaleDPI(kDesignLaneWidth);
    SetPeakData(*FPaints[size_t(i)], std::move(set.Lanes[size_t(i)]));
  }
  // CapZoom may lower the zoom for these lanes; the slider follows without calling ApplyZoom.
  FZoom = CapZoom(FLanes, FTrackCount, FZoom);
  {
    const QSignalBlocker block(tbZoom);
    tbZoom->setValue(FZoom);
  }
  for (int i = 0; i < FTrackCount; ++i) SetAPWidth(FLanes[size_t(i)], FZoom);
  FCursorPos = InitialCursorPx(FLanes[0], FTracks[0].T, FZoom);
  for (int i = 0; i < FTrackCount; ++i) {
    SetLaneMarkers(FLanes[size_t(i)], FTracks[size_t(i)].T);
    FLanes[size_t(i)].Level = FTracks[size_t(i)].T.Level;
  }
  PullEdits();
  LayoutLanes(FLanes, FTracks, FTrackCount, FZoom);
  for (int i = 0; i < FTrackCount; ++i) {
    const QSignalBlocker block(FLevels[size_t(i)]);
    // A level of -3.5 dB puts the bar at 35. Signals are blocked so that LevelChanged does not
    // write the value back into ST.
    FLevels[size_t(i)]->setValue(-DelphiRound32(FTracks[size_t(i)].T.Level * 10));
    FPaints[size_t(i)]->SetLevelChange(FTracks[size_t(i)].T.Level);
    FCaptions[size_t(i)]->setText(LaneCaption(FTracks[size_t(i)].T));
    FCaptions[size_t(i)]->adjustSize();
  }
  // The third lane's paint, bar, splitter and caption show only when there are three tracks.
  const bool three = FTrackCount == 3;
  FPaints[2]->setVisible(three);
  FLevels[2]->setVisible(three);
  FSplitters[1]->setVisible(three);
  for (int i = 0; i < FTrackCount; ++i) FCaptions[size_t(i)]->show();
  if (!three) FCaptions[2]->hide();
  for (int i = 0; i < kMaxTracks; ++i) {
    // An empty lane would look like silence: it says why it is empty.
    QLabel* note = FNotes[size_t(i)];
    // A lane counts as undecodable when its read left it without valid geometry; lanes past the
    // track count never show a note.
    const bool undecodable = i < FTrackCount && !FLanes[size_t(i)].Valid();
    if (undecodable) {
      note->setText(QStringLiteral("\"%1\" could not be decoded.")
                        .arg(QFileInfo(FTracks[size_t(i)].T.Filename).fileName()));
      note->adjustSize();
    }
    note->setVisible(undecodable);
  }
  // Ready is set after every lane's values are in place and before LayoutLaneHeights and
  // ApplyLanes.
  FLanesReady = true;
  SetBusy(false);
  LayoutLaneHeights();
  ApplyLanes();
  // The scroll position comes from lane 1's geometry and track 0's values, at the current viewport
  // width and zoom.
  ScrollBox1->horizontalScrollBar()->setValue(
      ScrollToMixPx(FLanes[1], FTracks[0].T, ScrollBox1->viewport()->width(), FZoom));
  UpdateButtons();
  emit LanesReadyChanged();
}

void TForm4::ApplyLane(int i) {
  TAudioPaint* paint = FPaints[size_t(i)];
  const TLane& lane = FLanes[size_t(i)];
  // The old width is taken before SetWidthF, so NeedRepaint is called only when the widget's width
  // really changed; otherwise update alone repaints.
  const int oldWidth = paint->width();
  paint->SetLeftF(lane.LeftF);
  paint->SetWidthF(lane.WidthF);
  paint->SetPosStart(lane.Fades.Start);
  paint->SetPosFadeIn(lane.Fades.FadeIn);
  paint->SetPosFadeOut(lane.Fades.FadeOut);
  paint->SetPosEnd(lane.Fades.End);
  // Labels 0 and 1 are INTRO and OUTRO, in the order CreateControls made them.
  paint->Labels[0]->Pos = lane.IntroMs;
  paint->Labels[1]->Pos = lane.OutroMs;
  if (paint->width() != oldWidth) paint->NeedRepaint();
  paint->update();
  QLabel* caption = FCaptions[size_t(i)];
  // The caption sits 4 px in from the lane's left edge, clamped to 0 when the lane starts left of
  // the panel, and 4 px above the lane's bottom.
  caption->move(std::max(0, int(lane.LeftF)) + ScaleDPI(4), paint->y() + paint->height() - caption->height() - ScaleDPI(4));
  caption->raise();
  QLabel* note = FNotes[size_t(i)];
  // The note is centred on the lane's whole width, not on its visible part. For example, a lane at
  // 100 px, 600 px wide, with a 200 px note, puts the note at 300.
  note->move(std::max(0, int(lane.LeftF + (lane.WidthF - note->width()) / 2)),
             paint->y() + (paint->height() - note->height()) / 2);
  note->raise();
}

void TForm4::ApplyLanes() {
  for (int i = 0; i < FTrackCount; ++i) ApplyLane(i);
  UpdatePanelWidth();
  // Called after every lane has its left edge and width. When the position is unchanged,
  // SetCursorPos only redraws and does not restart the preview.
  SetCursorPos(FCursorPos);
}

void TForm4::UpdatePanelWidth() {
  double right = 0;
  for (int i = 0; i < FTrackCount; ++i) right = std::max(right, FLanes[size_t(i)].Right());
  // The width is at least 1 px and the right edge rounds up, so 1234.2 becomes 1235.
  const int w = std::max(int(std::ceil(right)), 1);
  Panel3->resize(w, Panel3->height());
  Panel5->setGeometry(0, Panel5->y(), w, Panel5->height());
  pbTimescale->setGeometry(0, 0, w, Panel5->height());
  for (QFrame* s : FSplitters) s->resize(w, s->height());
  pbTimescale->Zoom = FZoom;
  pbTimescale->update();
}

// ---------------------------------------------------------------------------
// Layout

void TForm4::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutControls();
  // Re-rendering waits for the resize to settle.
  QMetaObject::invokeMethod(
      this,
      [this] {
        for (TAudioPaint* p : FPaints) p->NeedRepaint();
      },
      Qt::QueuedConnection);
}

void TForm4::LayoutControls() {
  const int m = ScaleDPI(8), g = ScaleDPI(6);
  const int barW = ScaleDPI(30);
  const int rowH = std::max(btOK->sizeHint().height(), tbZoom->sizeHint().height());
  const int bottom = height() - m - rowH;
  // The scroll box leaves a 30 px (scaled) column on the left for the level bars and the bottom
  // row for the controls.
  ScrollBox1->setGeometry(m + barW + g, m, width() - 2 * m - barW - g, bottom - g - m);

  int x = m;
  // place lays controls out from left to right, centres each one in the row by its own hint
  // height, and advances x by the width plus the gap.
  const auto place = [&x, bottom, rowH, g](QWidget* w, int width) {
    w->setGeometry(x, bottom + (rowH - w->sizeHint().height()) / 2, width, w->sizeHint().height());
    x += width + g;
  };
  place(lbZoom, lbZoom->sizeHint().width());
  place(tbZoom, ScaleDPI(120));
  place(lbVolume, lbVolume->sizeHint().width());
  place(TrackBar1, ScaleDPI(90));
  place(Label2, Label2->minimumWidth());
  // Buttons are at least 72 px (scaled) wide.
  const auto fit = [](QPushButton* b) { return std::max(b->sizeHint().width(), ScaleDPI(72)); };
  place(Button1, fit(Button1));
  place(Button2, fit(Button2));
  int right = width() - m;
  // These buttons are placed from the right: Cancel at the edge, then OK, Next and Prev.
  for (QPushButton* b : {btCancel, btOK, btNext, btPrev}) {
    const int w = fit(b);
    b->setGeometry(right - w, bottom, w, rowH);
    right -= w + g;
  }
  // The busy bar fills up to 120 px of the gap between the left group and Prev; with no gap its
  // width is 0.
  Panel4->setGeometry(x, bottom + (rowH - ScaleDPI(16)) / 2, std::max(0, std::min(ScaleDPI(120), right - x)),
                      ScaleDPI(16));
  Animate1->setGeometry(0, 0, Panel4->width(), Panel4->height());
  LayoutLaneHeights();
}

void TForm4::LayoutLaneHeights() {
  const int split = ScaleDPI(kSplitterHeight);
  const int scaleH = ScaleDPI(kTimeScaleHeight);
  const int panelH = std::max(0, ScrollBox1->viewport()->height());
  Panel3->resize(Panel3->width(), panelH);
  const int n = FTrackCount;
  const int lanesH = std::max(0, panelH - scaleH);
  // Lane height is the space under the time scale less the splitters, split evenly and at least 1
  // px. For example, 400 px for two lanes with a 4 px splitter gives 198 px each.
  const int h = std::max(1, (lanesH - split * (n - 1)) / n);
  const int boxTop = ScrollBox1->y() + ScrollBox1->frameWidth();
  // All kMaxTracks lanes get a height, including a hidden third, so it is already sized when a
  // later set has three tracks.
  for (int i = 0; i < kMaxTracks; ++i) {
    const int top = h * i + i * split;
    TAudioPaint* paint = FPaints[size_t(i)];
    paint->setGeometry(paint->x(), top, paint->width(), h);
    int barTop = boxTop + top, barH = h;
    // Level bars use window coordinates from the scroll box's top. Bars after the first start 4 px
    // higher, and the last visible one is 5 px shorter.
    if (i > 0) {
      barTop -= 4;
      barH += 4;
    }
    if (i == n - 1) barH -= 5;
    FLevels[size_t(i)]->setGeometry(ScaleDPI(8), barTop, ScaleDPI(30), std::max(barH, 1));
    if (i < 2) FSplitters[size_t(i)]->setGeometry(0, top + h, Panel3->width(), split);
  }
  // The time scale sits directly under the last visible lane.
  Panel5->setGeometry(0, n * h + (n - 1) * split, Panel3->width(), scaleH);
  pbTimescale->setGeometry(0, 0, Panel5->width(), scaleH);
  for (int i = 0; i < n; ++i) ApplyLane(i);
  // Both cursor lines span all visible lanes but not the time scale, and are raised above the
  // lanes.
  Panel1->setGeometry(Panel1->x(), 0, ScaleDPI(2), n * h + (n - 1) * split);
  Panel2->setGeometry(Panel2->x(), 0, ScaleDPI(2), n * h + (n - 1) * split);
  Panel1->raise();
  Panel2->raise();
}

void TForm4::SetBusy(bool busy) {
  Panel4->setVisible(busy);
}

void TForm4::UpdateButtons() {
  // A result before the lanes are ready would send "not set" over every
  // value the host has.
  const bool ready = FLanesReady;
  btOK->setEnabled(ready);
  btNext->setEnabled(ready);
  btPrev->setEnabled(ready);
  // A lane that did not decode places no cursor in its file: Play would do nothing.
  const bool preview = ready && FPreview && FPreview->Usable() && PreviewPossible(FLanes, FTrackCount);
  Button1->setEnabled(preview);
  Button2->setEnabled(preview);
}

// ---------------------------------------------------------------------------
// Cursors

void TForm4::SetCursorPos(double px) {
  // Moving the cursor while the preview plays calls Play again from the new place; the same
  // position only redraws.
  const bool moved = px != FCursorPos;
  FCursorPos = px;
  // The line is centred on the position.
  Panel1->move(int(px) - Panel1->width() / 2, 0);
  Panel1->raise();
  pbTimescale->CursorPx = px;
  pbTimescale->update();
  if (moved && FPreview && FPreview->Playing()) FPreview->Play();
}

void TForm4::PullEdits() {
  blendry::PullEdits(FLanes, FTracks, FTrackCount, FZoom);
}

int TForm4::Volume() const {
  return TrackBar1->value();
}

void TForm4::SetPlayCursorPos(int32_t px) {
  FPlayCursorPos = px;
  // Any negative value hides the play cursor.
  Panel2->setVisible(px >= 0);
  if (px >= 0) {
    Panel2->move(px - Panel2->width() / 2, 0);
    Panel2->raise();
  }
}

// ---------------------------------------------------------------------------
// Mouse

void TForm4::LaneMouseDown(int i, Qt::MouseButton button, int x) {
  ScrollBox1->setFocus();
  const TLane& lane = FLanes[size_t(i)];
  // Only a left click on a decoded lane, after the read, can start a drag.
  if (button != Qt::LeftButton || !FLanesReady || !lane.Valid()) return;
  FDragLane = i;
  FTrackWasDragged = false;
  // With no handle under the mouse, the click may drag the whole lane. FDeltaX is the grab point's
  // offset from the lane's left in panel px: a lane at 150 and a paint at 0 with a click at x=230
  // gives 80.
  if (FPaints[size_t(i)]->HoverPoint() < 0) {
    FTrackDrag = true;
    FDeltaX = FPaints[size_t(i)]->x() + x - lane.LeftF;
  }
}

void TForm4::LaneMouseMove(int i, int x) {
  if (FDragLane != i) return;
  TAudioPaint* paint = FPaints[size_t(i)];
  if (paint->Dragging()) {
    // The painter moved its handle; the lane follows it.
    FLanes[size_t(i)].Fades = {paint->PosStart(), paint->PosFadeIn(), paint->PosFadeOut(), paint->PosEnd()};
    return;
  }
  // Lane 0 never moves. Later lanes follow the mouse less the grab offset, and a false return from
  // MoveLane leaves everything as it was.
  if (!FTrackDrag || i == 0) return;
  const double panelX = paint->x() + x;
  if (!MoveLane(FLanes, FTrackCount, i, panelX - FDeltaX)) return;
  FTrackWasDragged = true;
  // A playing preview restarts with the lane in its new place.
  if (FPreview && FPreview->Playing()) FPreview->Restart();
  for (int k = i; k < FTrackCount; ++k) ApplyLane(k);
}

void TForm4::LaneMouseUp(int i, Qt::MouseButton button, int x) {
  if (button != Qt::LeftButton) return;
  TAudioPaint* paint = FPaints[size_t(i)];
  const bool handleDragged = paint->Dragging();
  // A release that ended a drag stores the drag's result in the track's edited values. Any other
  // left release on a ready lane moves the edit cursor there.
  if (FDragLane == i && (handleDragged || FTrackWasDragged)) {
    TLane& lane = FLanes[size_t(i)];
    if (handleDragged) lane.Fades = {paint->PosStart(), paint->PosFadeIn(), paint->PosFadeOut(), paint->PosEnd()};
    PullLaneEdits(lane, FTracks[size_t(i)].T, FTracks[size_t(i)].ST);
    if (FTrackWasDragged) UpdatePanelWidth();
    // A lane move restarts the preview with a whole new plan; handing its
    // values over here would undo the plan's cue in at the cursor.
    if (FPreview && handleDragged) FPreview->LaneEdited(i);
  } else if (FLanesReady) {
    SetCursorPos(paint->x() + x);
  }
  // The drag state is cleared on every left release, whether it ended a drag or not.
  FTrackDrag = false;
  FTrackWasDragged = false;
  FDragLane = -1;
}

// Called for a release on the panel, viewport or time scale: it ends any lane drag and moves the
// cursor to panelX, which is a panel coordinate.
void TForm4::PanelRelease(int panelX) {
  FTrackDrag = false;
  FDragLane = -1;
  if (FLanesReady) SetCursorPos(panelX);
}

bool TForm4::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel: {
      auto* w = static_cast<QWheelEvent*>(event);
      QWidget* focus = QApplication::focusWidget();
      // A focused volume or level bar keeps the wheel for itself; otherwise a wheel turn anywhere
      // zooms.
      const bool barFocused = focus == TrackBar1 || std::find(FLevels.begin(), FLevels.end(), focus) != FLevels.end();
      if (std::find(FLevels.begin(), FLevels.end(), watched) != FLevels.end() && barFocused) {
        const int i = int(std::find(FLevels.begin(), FLevels.end(), watched) - FLevels.begin());
        // Queued with zero delay, so the hint reads the bar's value after the slider has handled
        // this wheel turn.
        QTimer::singleShot(0, this, [this, i] {
          ShowLevelHint(i);
          tmrVolHint->start();
        });
        return false;
      }
      if (barFocused) return false;
      // Each wheel event moves the zoom by one step in the direction of the turn, whatever its
      // size. A horizontal-only turn changes nothing but is still consumed.
      const int step = w->angleDelta().y() > 0 ? 1 : w->angleDelta().y() < 0 ? -1 : 0;
      if (step != 0) tbZoom->setValue(tbZoom->value() + step);
      return true;
    }
    case QEvent::MouseButtonPress:
      // A press on the panel, viewport or time scale cancels a lane drag; the cursor moves on the
      // release.
      if (watched == Panel3 || watched == ScrollBox1->viewport() || watched == pbTimescale) {
        FTrackDrag = false;
        ScrollBox1->setFocus();
      } else if (watched == Panel1) {
        ScrollBox1->setFocus();
      } else if (std::find(FLevels.begin(), FLevels.end(), watched) != FLevels.end() &&
                 static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // A right click resets the level bar to 0 dB and is consumed, so the slider does not act
        // on it.
        static_cast<QSlider*>(watched)->setValue(0);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) break;
      // Panel3 and the time scale report panel coordinates. The viewport's x is shifted by the
      // scroll offset to become one.
      if (watched == Panel3) PanelRelease(int(me->position().x()));
      else if (watched == pbTimescale) PanelRelease(int(me->position().x()));
      else if (watched == ScrollBox1->viewport())
        PanelRelease(int(me->position().x()) + ScrollBox1->horizontalScrollBar()->value());
      break;
    }
    case QEvent::MouseButtonDblClick:
      // A double-click on the edit cursor line plays, and the event is consumed either way.
      if (watched == Panel1) {
        if (FPreview && FPreview->Usable() && FLanesReady) FPreview->Play();
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm4::wheelEvent(QWheelEvent* event) {
  // Over the rest of the window; the lanes' parts come through eventFilter.
  if (!eventFilter(this, event)) QWidget::wheelEvent(event);
}

// ---------------------------------------------------------------------------
// Levels and zoom

void TForm4::SetLevelBar(int i, int position) { FLevels[size_t(i)]->setValue(position); }

void TForm4::LevelChanged(int i, int position) {
  // Position 35 gives -3.5 dB in both the lane and the track's edited level; the waveforms wait
  // for tmrLevChange.
  FLanes[size_t(i)].Level = -position / 10.0;
  FTracks[size_t(i)].ST.Level = FLanes[size_t(i)].Level;
  if (FPreview) FPreview->LevelChanged(i, FLanes[size_t(i)].Level);
  if (FLevelDown) ShowLevelHint(i);
  tmrLevChange->start();
}

void TForm4::ShowLevelHint(int i) {
  QSlider* bar = FLevels[size_t(i)];
  // Shows the dB value, with the sign flipped from the position, to one decimal.
  pnVolHint->setText(QString::asprintf("%.1f dB", -bar->value() / 10.0));
  pnVolHint->adjustSize();
  pnVolHint->resize(pnVolHint->width() + ScaleDPI(8), pnVolHint->height() + ScaleDPI(4));
  // The hint follows the handle: its top goes from the bar's top at -150 down to the bar height
  // less the hint height at 150. For example, position 0 on a 300 px bar with a 20 px hint puts it
  // 140 px down.
  const int handleY = bar->y() + int(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()) *
                                     (bar->height() - pnVolHint->height()));
  pnVolHint->move(bar->x() + bar->width() + ScaleDPI(2), handleY);
  pnVolHint->show();
  pnVolHint->raise();
}

void TForm4::ApplyZoom(int32_t zoom) {
  // Before the lanes are read, only FZoom is kept, at least 1, for LanesReadyHandler to cap.
  if (!FLanesReady) {
    FZoom = std::max(zoom, 1);
    return;
  }
  // Updates are off while the lanes are placed again and the scroll goes to 0 and back, so no
  // in-between frame is drawn.
  ScrollBox1->setUpdatesEnabled(false);
  const int32_t scroll = ScrollBox1->horizontalScrollBar()->value();
  const TZoomChange z = ChangeZoom(FLanes, FTracks, FTrackCount, FZoom, zoom, scroll, FCursorPos);
  if (z.Changed) {
    FZoom = z.Zoom;
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ApplyLanes();
    for (int i = 0; i < FTrackCount; ++i) FPaints[size_t(i)]->NeedRepaint();
    ScrollBox1->horizontalScrollBar()->setValue(z.Scroll);
    SetCursorPos(z.CursorPx);
  }
  // ChangeZoom may return another zoom than the one asked for; the slider is set to the one used,
  // without calling this method again.
  if (tbZoom->value() != FZoom) {
    const QSignalBlocker block(tbZoom);
    tbZoom->setValue(FZoom);
  }
  ScrollBox1->setUpdatesEnabled(true);
}

// ---------------------------------------------------------------------------
// The host

void TForm4::HandleMessage(TMessage& m) {
  // Only a WM_COPYDATA with the tool-open tag is handled; anything else is left with its result
  // unchanged.
  if (m.Msg != WM_COPYDATA || !m.CopyData || m.CopyData->DwData != COPYDATA_TOOL_OPEN) return;
  // Once the host is known, nobody else may hand over a file set.
  if (FHostWnd != 0 && m.Sender != FHostWnd) return;
  const std::optional<TCrossfadeOpen> open = ReadCrossfadeOpen(*m.CopyData);
  // A payload that ReadCrossfadeOpen cannot read is dropped without setting a result.
  if (!open) return;
  // A result of 1 tells the sender the set was taken, before the set is checked or read.
  m.Result = 1;
  const HWND sender = m.Sender;
  // The host's send returns at once; boxes and reads come after it.
  QMetaObject::invokeMethod(
      this, [this, o = *open, sender] { OpenFromHost(o, sender); }, Qt::QueuedConnection);
}

void TForm4::OpenFromHost(const TCrossfadeOpen& open, HWND sender) {
  try {
    // A bad file set from the host also ends the program, as at start-up.
    if (!CheckFiles(open.Files)) {
      EndProgram();
      return;
    }
    // "-handle=" redirects the results: only the host may move them, or,
    // before a host is known, a sender that names itself.
    bool trusted = sender != 0 && sender == FHostWnd;
    // For example, with no host yet, a sender whose -handle= equals its own handle becomes
    // trusted. A different handle leaves the host at 0, and the read then fails with no host.
    if (!trusted && FHostWnd == 0 && sender != 0) {
      const TReadOptions o = ParseReadOptions(SplitOptions(open.Options));
      trusted = o.HasHandle && o.Handle == int64_t(sender);
    }
    OpenFiles(open.Files, open.Options, trusted);
    if (FPreview) FPreview->RebuildPlaylist();
    SetPlayCursorPos(-1);
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
}

bool TForm4::SendResult() {
  if (!FLanesReady) return false;
  // Edits are pulled first, so the result holds what the lanes show.
  PullEdits();
  const TCrossfadeResultData r = MakeCrossfadeResult(FTracks, FTrackCount);
  LRESULT result = 0;
  // Sent synchronously, with a timeout and an abort if the host hangs; the host's reply value in
  // result is not checked.
  const bool sent = SendCopyDataTimeout(FHostWnd, Handle(), {COPYDATA_CROSSFADE_RESULT, RecordBytes(r)},
                                        SMTO_BLOCK | SMTO_ABORTIFHUNG, kHostSendTimeoutMs, &result);
  if (!sent) ShowErrorMessage(QStringLiteral("The player did not take the transition."));
  return sent;
}

void TForm4::Navigate(int tag) {
  if (!FLanesReady) return;
  if (FPreview) FPreview->Stop();
  // Nothing is posted when the result did not reach the host.
  if (!SendResult()) return;
  // Next and Prev stay disabled until the next set's LanesReadyHandler enables them again.
  btNext->setEnabled(false);
  btPrev->setEnabled(false);
  (void)PostMessage(FHostWnd, MSG_CROSSFADE_NAVIGATE, NavigateWParam(FTrackCount, tag), LPARAM(Handle()));
}

void TForm4::EndProgram() {
  // FEndedAtOnce keeps the destructor from saving the window position.
  FEndedAtOnce = true;
  if (OnEndProgram) OnEndProgram();
}

// ---------------------------------------------------------------------------
// Keys and closing

void TForm4::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      // Space toggles the preview, but only after the read and with a usable preview; the key is
      // consumed even when nothing happens.
      if (FPreview && FLanesReady && FPreview->Usable()) {
        if (FPreview->Playing()) FPreview->Stop();
        else FPreview->Play();
      }
      return;
    case Qt::Key_F1:
      ShowHelpTopic(GetHelpFile() + QStringLiteral("::/setting_up_pfl.htm"));
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TForm4::closeEvent(QCloseEvent* event) {
  // Zoom and volume go into the settings here; DoneBlendryUnits saves them later.
  BlendryIni().SetOnClose(FZoom, TrackBar1->value());
  FRead->Stop();
  if (FPreview) FPreview->Stop();
  // The preview is stopped and destroyed before Closed is emitted and the event loop quits.
  FPreview.reset();
  QWidget::closeEvent(event);
  emit Closed();
}

}  // namespace blendry
