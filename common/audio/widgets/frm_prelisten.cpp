/*
 * Implements the prelisten window, which plays one file or steps through the tracks of an
 * IPrelistenTrackEnum on output 2, through a decode mixer of its own. ShowPrelisten needs the
 * configuration stored by SetPrelistenPlayback and SetPrelistenMuteHandlers; it closes the current
 * window, if there is one, and opens a new one. The constructor creates the mixer and binds it to
 * output 2. The first show checks the device and starts playback, and three timers then refresh
 * the position, advance to the next track and close the window. DoClose frees the engine, the
 * mixer and output 2, and undoes host mutes that this window turned on.
 */
#include "audio/widgets/frm_prelisten.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "audio/audio_main.h"
#include "audio/audio_playback.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_streammanager.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_lang.h"
#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_timetext.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/TBar.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "store/TagEdit.h"

namespace {

// Every device check, output init and output free in this file uses this output index.
constexpr int kPrelistenOutput = 2;
constexpr int kCloseSoonMs = 100;
// The position display refreshes at this interval, and the same tick detects the end of playback.
constexpr int kDisplayMs = 250;

// ShowPrelisten refuses to open while its Streams, Profile or Player is null, or while Audio is
// null.
TPrelistenPlayback gPlayback;
TPrelistenMuteHandlers gMuteHandlers;
// The QPointer becomes null by itself when the window is deleted on close, so a deleted window is
// never closed a second time.
QPointer<TPrelistenFrm> gCurrent;
// Kept while the program runs, so that the next window opens where the
// last one was.
int gLastLeft = -1;
// A stored position is used once either value is positive; -1 means no window has been shown yet.
int gLastTop = -1;
// The host's mute states found when the window opened: -1 not read yet.
int gPlaylistMutedAtOpen = -1;
// SetupMuteBoxes fills these once per window, and DoClose resets them to -1.
int gMonitorMutedAtOpen = -1;

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

/// The position bar: a click reports where it was.
class TClickBar : public QProgressBar {
public:
  using QProgressBar::QProgressBar;
  // x is in bar pixels; SeekAt turns it into a permille of the track.
  std::function<void(int x)> OnClick;

protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && OnClick) {
      OnClick(event->position().toPoint().x());
      event->accept();
      return;
    }
    QProgressBar::mousePressEvent(event);
  }
};

/// A label that shortens a long title with an ellipsis rather than
/// widening the window; text() keeps the whole title.
class TElideLabel : public QLabel {
public:
  using QLabel::QLabel;

protected:
  // The label paints its own text so it can elide it; ElideMiddle keeps both the start and the end
  // of the title.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = contentsRect();
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()));
  }
  // A zero width hint keeps a long title from widening the layout; BuildControls sets the real
  // minimum width.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }
};

/// Two triangles pointing back or forward, in the text colour of the
/// style in use, so they read on light and dark buttons alike.
QIcon SeekIcon(bool forward, const QColor& color, int size) {
  QPixmap pm(size * 2, size * 2);  // drawn at twice the size for high DPI
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // Example: size 12 gives a 24-pixel pixmap, h 13.2, top 5.4, w 9.6 and left 2.4, so the two
  // triangles sit side by side across 19.2 centred pixels.
  const double s = size * 2, h = s * 0.55, top = (s - h) / 2, w = s * 0.4, left = (s - 2 * w) / 2;
  for (int i = 0; i < 2; ++i) {
    const double x = left + i * w;
    const QPolygonF tri = forward ? QPolygonF{QPointF(x, top), QPointF(x + w, s / 2), QPointF(x, top + h)}
                                  : QPolygonF{QPointF(x + w, top), QPointF(x, s / 2), QPointF(x + w, top + h)};
    p.drawPolygon(tri);
  }
  return QIcon(pm);
}

/// The first "%d" takes code and the first "%s" text; nothing else in the
/// row is a directive, since a language file can hold any text.
QString FormatCodeText(QString row, int code, const QString& text) {
  // Example: the row "Error %d: %s" with code 5 and text "x" gives "Error 5: x". The text is
  // inserted last, so any "%d" or "%s" inside it is left alone.
  const qsizetype d = row.indexOf(QLatin1String("%d"));
  if (d >= 0) row.replace(d, 2, QString::number(code));
  const qsizetype s = row.indexOf(QLatin1String("%s"));
  if (s >= 0) row.replace(s, 2, text);
  return row;
}

// Returns null for an index outside the configured outputs.
TOutputDevice* OutputItem(int index) {
  TSystemIni& ini = SystemIni();
  return index >= 0 && index < ini.OutputDevice.Count() ? &ini.OutputDevice[index] : nullptr;
}

bool IsWasapiDefault(const TOutputDevice& d) { return d.Method == kDevMethodWasapi && d.IsDefault(); }
bool IsOwnDefault(const TOutputDevice& d) { return d.Method == kDevMethodOwn && d.DeviceIdx() == 1; }

/// Some other used output plays on output 2's device (the two ways of
/// naming the system default count as one device).
bool PrelistenDeviceShared() {
  // Without a configured output 2 there is nothing to share.
  const TOutputDevice* out2 = OutputItem(kPrelistenOutput);
  if (!out2) return false;
  const int idx2 = out2->DeviceIdx();
  const int count = SystemIni().OutputDevice.Count();
  for (int i = 0; i < count; ++i) {
    if (i == kPrelistenOutput) continue;
    // Never null here, because i is below the output count.
    const TOutputDevice& o = *OutputItem(i);
    if (o.DevType == odNotUsed) continue;
    if (o.Method == out2->Method && o.DeviceIdx() == idx2) return true;
    if (IsOwnDefault(o) && IsWasapiDefault(*out2)) return true;
    if (IsOwnDefault(*out2) && IsWasapiDefault(o)) return true;
  }
  return false;
}

}  // namespace

void SetPrelistenPlayback(const TPrelistenPlayback& playback) { gPlayback = playback; }

void SetPrelistenMuteHandlers(const TPrelistenMuteHandlers& handlers) { gMuteHandlers = handlers; }

TPrelistenFrm* CurrentPrelistenFrm() { return gCurrent.data(); }

QString PrelistenTimeText(int ms) { return FormatPlayTime(ms); }

void ShowPrelisten(const QString& fileName, IPrelistenTrackEnum* tracks) {
  if (!gPlayback.Streams || !gPlayback.Profile || !gPlayback.Player || !Audio)
    throw Exception(QStringLiteral("Playback is not configured."));
  // close() runs DoClose, which clears gCurrent, and WA_DeleteOnClose then deletes that window.
  if (gCurrent) gCurrent->close();
  auto* frm = new TPrelistenFrm(fileName, tracks);
  gCurrent = frm;

  // The step buttons and the auto-next controls make sense only with a track enumerator.
  const bool withEnum = tracks != nullptr;
  for (QWidget* w : {static_cast<QWidget*>(frm->Button6), static_cast<QWidget*>(frm->Button5),
                     static_cast<QWidget*>(frm->CheckBox1), static_cast<QWidget*>(frm->nbNext),
                     static_cast<QWidget*>(frm->Label4)})
    w->setVisible(withEnum);
  // A mute box is shown only when the host supplied a function that reads that mute state.
  frm->chMutePlaylist->setVisible(bool(gMuteHandlers.PlaylistMuted));
  frm->chMuteMonitor->setVisible(bool(gMuteHandlers.MonitorMuted));
  if (withEnum) frm->SetCaptionFromIndex(tracks->PrelistenGetInitialIndex());
  frm->SetupMuteBoxes();
  // The first show runs FirstShow, which checks the device and starts playback.
  frm->show();
}

TPrelistenFrm::TPrelistenFrm(const QString& fileName, IPrelistenTrackEnum* tracks)
    // A modal dialog blocks every window that is not its own, so the window
    // belongs to the dialog that opens it.
    : TFormEx(QStringLiteral("PrelistenFrm"), QApplication::activeModalWidget()), FFN(fileName), FEnum(tracks) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Monitor"));
  BuildControls();
  FWnd = std::make_unique<TWinMsgEndpoint>(QStringLiteral("TPrelistenFrm"), [this](TMessage& m) {
    if (m.Msg == kNetworkStreamNotice) NetworkNotice(m);
  });

  // The mixer is a decode channel: it needs no device of its own.
  (void)SoundSetDevice(0);
  const TOutputDevice* out2 = OutputItem(kPrelistenOutput);
  // Falls back to 48000 Hz when output 2 is not configured.
  const uint32_t freq = static_cast<uint32_t>(out2 ? out2->SampleFreq : 48000);
  FPlaybackMixer = SoundMixerStreamCreate(freq, 2, kSoundStreamDecode | kSoundSampleFloat);
  // The error is kept for CheckDevice, which reports it at first show rather than during
  // construction.
  if (FPlaybackMixer == 0) FMixerErrCode = SoundErrorGetCode();
  // Mixer 0 would put the main mix on output 2; the device check reports
  // the failure instead.
  if (Audio && FPlaybackMixer != 0) Audio->InitOutput(kPrelistenOutput, FPlaybackMixer);
}

TPrelistenFrm::~TPrelistenFrm() {
  try {
    // Covers destruction without a close. Exceptions are caught because a destructor must not
    // throw.
    if (!FClosed) DoClose();
  } catch (const Exception& e) {
    qWarning("Prelisten: %s", qUtf8Printable(e.Message()));
  }
}

// Returns 0 before the message endpoint exists.
HWND TPrelistenFrm::Handle() const { return FWnd ? FWnd->Handle() : 0; }

TPlaybackEngine* TPrelistenFrm::Player() const { return FPlayer; }

void TPrelistenFrm::BuildControls() {
  lbTrackTitle = Named(static_cast<QLabel*>(new TElideLabel), "lbTrackTitle");
  lbTrackTitle->setMinimumWidth(DPISize(320));
  lbTrackTitle->setTextFormat(Qt::PlainText);
  QFont titleFont = lbTrackTitle->font();
  titleFont.setBold(true);
  lbTrackTitle->setFont(titleFont);
  Label3 = Named(new QLabel(QStringLiteral("00:00")), "Label3");
  Label1 = Named(new QLabel(QStringLiteral("0")), "Label1");
  // Wide enough for "200", the highest volume, so the row does not shift as the value changes.
  Label1->setMinimumWidth(QFontMetrics(Label1->font()).horizontalAdvance(QStringLiteral("200")) + DPISize(4));
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* bar = new TClickBar;
  bar->OnClick = [this](int x) { SeekAt(x); };
  pb = Named(static_cast<QProgressBar*>(bar), "pb");
  // The bar works in permille, the same unit that SeekAt and UpdateDisplay use.
  pb->setRange(0, 1000);
  pb->setValue(0);
  pb->setTextVisible(false);
  pb->setFixedHeight(DPISize(14));
  pb->setCursor(Qt::PointingHandCursor);

  tbVolume = Named(new TTBar, "tbVolume");
  tbVolume->setOrientation(Qt::Horizontal);
  // The volume range is 0 to 200 with 100 as neutral, and a right click resets it to 100.
  tbVolume->setRange(0, 200);
  tbVolume->setValue(100);
  tbVolume->setPageStep(10);
  tbVolume->setMinimumWidth(DPISize(120));
  tbVolume->setToolTip(QStringLiteral("Volume"));
  tbVolume->OnMouseRight = [this](QObject*) { tbVolume->setValue(100); };

  Button1 = Named(new QPushButton(QStringLiteral("Stop")), "Button1");
  Button6 = Named(new QPushButton, "Button6");
  Button5 = Named(new QPushButton, "Button5");
  // The tags are the step directions that StepTrack receives.
  Button6->setProperty("Tag", -1);
  Button5->setProperty("Tag", 1);
  // Called here because the icons need both buttons to exist.
  UpdateIcons();
  Button6->setToolTip(QStringLiteral("Previous track"));
  Button5->setToolTip(QStringLiteral("Next track"));
  // Keeps any button from becoming the dialog's default button for Enter.
  for (QPushButton* b : {Button1, Button6, Button5}) b->setAutoDefault(false);

  CheckBox1 = Named(new QCheckBox(QStringLiteral("Next track after:")), "CheckBox1");
  nbNext = Named(new THxNumberBox, "nbNext");
  nbNext->setDecimals(0);
  // A value of 0 turns auto-advance off in ApplyNextTrack.
  nbNext->setRange(0, 3600);
  nbNext->setFixedWidth(DPISize(64));
  Label4 = Named(new QLabel(QStringLiteral("sec")), "Label4");
  chMutePlaylist = Named(new QCheckBox(QStringLiteral("Mute playlist")), "chMutePlaylist");
  chMuteMonitor = Named(new QCheckBox(QStringLiteral("Mute monitor")), "chMuteMonitor");

  // The timers are children of the window, so they die with it.
  tmrPlayback = Named(new QTimer(this), "tmrPlayback");
  tmrPlayback->setInterval(kDisplayMs);
  tmrNextTrack = Named(new QTimer(this), "tmrNextTrack");
  tmrClose = Named(new QTimer(this), "tmrClose");

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(DPISize(10), DPISize(8), DPISize(10), DPISize(8));
  root->setSpacing(DPISize(6));
  root->addWidget(lbTrackTitle);
  root->addWidget(pb);
  auto* times = new QHBoxLayout;
  times->addWidget(Label3);
  times->addStretch();
  times->addWidget(tbVolume);
  times->addWidget(Label1);
  root->addLayout(times);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(DPISize(4));
  buttons->addWidget(Button6);
  buttons->addWidget(Button5);
  buttons->addSpacing(DPISize(8));
  buttons->addWidget(CheckBox1);
  buttons->addWidget(nbNext);
  buttons->addWidget(Label4);
  buttons->addStretch();
  buttons->addWidget(Button1);
  root->addLayout(buttons);
  auto* mutes = new QHBoxLayout;
  mutes->addWidget(chMutePlaylist);
  mutes->addWidget(chMuteMonitor);
  mutes->addStretch();
  root->addLayout(mutes);

  connect(Button1, &QPushButton::clicked, this, &QWidget::close);
  connect(Button6, &QPushButton::clicked, this, [this] { StepTrack(-1); });
  connect(Button5, &QPushButton::clicked, this, [this] { StepTrack(1); });
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { ApplyNextTrack(); });
  connect(nbNext, &QDoubleSpinBox::valueChanged, this, [this] { ApplyNextTrack(); });
  connect(tbVolume, &QSlider::valueChanged, this, &TPrelistenFrm::VolumeChanged);
  connect(chMutePlaylist, &QCheckBox::clicked, this, [this] { MuteClicked(true); });
  connect(chMuteMonitor, &QCheckBox::clicked, this, [this] { MuteClicked(false); });
  connect(tmrPlayback, &QTimer::timeout, this, &TPrelistenFrm::UpdateDisplay);
  // Ignored until the device check and while a track is starting. The timer stops itself, and the
  // next start re-arms it through ApplyNextTrack.
  connect(tmrNextTrack, &QTimer::timeout, this, [this] {
    if (!FInitDone || FClosed || FStarting) return;
    tmrNextTrack->stop();
    StepTrack(1);
  });
  connect(tmrClose, &QTimer::timeout, this, [this] {
    // A box of a starting track runs its own loop: close once it is done.
    if (!FInitDone || FClosed || FStarting) return;
    tmrClose->stop();
    close();
  });
}

void TPrelistenFrm::UpdateIcons() {
  // Under a style sheet the window flags of the construction already
  // change the style, before the buttons exist.
  if (!Button5 || !Button6) return;
  const QColor color = palette().color(QPalette::ButtonText);
  const int size = DPISize(12);
  Button6->setIcon(SeekIcon(false, color, size));
  Button5->setIcon(SeekIcon(true, color, size));
}

void TPrelistenFrm::changeEvent(QEvent* event) {
  TFormEx::changeEvent(event);
  // Redraws the seek icons in the new button text colour.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) UpdateIcons();
}

void TPrelistenFrm::SetupMuteBoxes() {
  // ShowPrelisten has already checked that Profile and Player are non-null.
  const TProfile& profile = *gPlayback.Profile;
  const TPlayerSettings& player = *gPlayback.Player;
  const bool allow = profile.AllowPrelistenMutePlaylist;
  struct TKind {
    QCheckBox* Box;
    // References to the globals, so the table holds no copies of the handlers or states.
    const std::function<bool()>& Reader;
    int& AtOpen;
    bool Setting;
  };
  const TKind kinds[] = {
      {chMutePlaylist, gMuteHandlers.PlaylistMuted, gPlaylistMutedAtOpen, player.MutePlaybackOnPrelisten},
      {chMuteMonitor, gMuteHandlers.MonitorMuted, gMonitorMutedAtOpen, player.MuteMonitorOnPrelisten},
  };
  for (const TKind& k : kinds) {
    if (!k.Reader) continue;
    // The host state is read before MuteClicked can change it, so it records the state from before
    // this window did anything.
    if (k.AtOpen == -1) k.AtOpen = k.Reader() ? 1 : 0;
    k.Box->setEnabled(allow);
    // A box is ticked only when the setting wants it and the profile allows it.
    k.Box->setChecked(k.Setting && allow);
    // MuteClicked turns on the host's mute to match the box and writes the setting back.
    if (k.Box->isChecked()) MuteClicked(k.Box == chMutePlaylist);
  }
}

void TPrelistenFrm::showEvent(QShowEvent* event) {
  TFormEx::showEvent(event);
  // FirstShow runs only on the first show, so showing the window again does not restart playback.
  if (FShown) return;
  FShown = true;
  try {
    FirstShow();
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
    CloseSoon();
  }
}

void TPrelistenFrm::FirstShow() {
  try {
    const TMemIniFile ini(GetLangFilePath(QStringLiteral("lang_b.ini")));
    TranslateComponent(this, ini, QStringLiteral("Prelisten.Captions"), false, QStringLiteral("Caption"));
  } catch (const Exception& e) {
    // An unreadable language file leaves the built-in captions.
    qWarning("Prelisten: %s", qUtf8Printable(e.Message()));
  }
  // The 20 pixels hold the box itself, which some styles draw wider.
  const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, CheckBox1) +
                  style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, CheckBox1);
  // The width is the text width plus whichever is larger: 20 scaled pixels, or the style's box and
  // spacing plus 2.
  CheckBox1->setFixedWidth(CheckBox1->fontMetrics().horizontalAdvance(CheckBox1->text()) +
                           std::max(ScaleDPI(20), box + ScaleDPI(2)));
  // Takes the checkbox text after translation.
  nbNext->AccessibleName = CheckBox1->text();
  adjustSize();

  // A remembered position wins. Otherwise the window is centred on its parent's window, then on a
  // visible main window, then on the screen, then on an 800x600 area.
  if (gLastLeft > 0 || gLastTop > 0) {
    move(gLastLeft, gLastTop);
  } else {
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!main && w != this && w->isVisible() && qobject_cast<QMainWindow*>(w)) main = w;
    const QRect area = main ? main->frameGeometry()
                            : (screen() ? screen()->availableGeometry() : QRect(0, 0, 800, 600));
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  {
    // Blocked so that loading the stored seconds does not run ApplyNextTrack before playback
    // exists.
    const QSignalBlocker block(nbNext);
    nbNext->setValue(gPlayback.Profile ? gPlayback.Profile->RearNextSec : 0);
  }

  // On a failed check the window closes after kCloseSoonMs. A start that only fails to open the
  // file keeps the window.
  if (!CheckDevice()) {
    CloseSoon();
    return;
  }
  if (StartPlayback() == srFailed) CloseSoon();
}

bool TPrelistenFrm::CheckDevice() {
  if (FPlaybackMixer == 0) {
    MyMessageBox(QStringLiteral("Init error: %1").arg(GetAudioErrorText(FMixerErrCode, false)),
                 QStringLiteral("Error"), MB_ICONERROR | MB_HELP);
    return false;
  }
  const TSplitterArray outs = Audio ? Audio->Outputs() : TSplitterArray();
  const int32_t initResult = kPrelistenOutput < int(outs.size()) ? outs[kPrelistenOutput].InitResult : seInit;
  const TOutputDevice* out2 = OutputItem(kPrelistenOutput);
  if (initResult != 0 || (out2 && out2->Method > kDevMethodWasapi && PrelistenDeviceShared())) {
    MyMessageBox(LangStrings()[35] + QStringLiteral(" Code: ") + QString::number(initResult),
                 QStringLiteral("Preview device"), MB_ICONWARNING | MB_HELP);
    return false;
  }
  FInitDone = true;
  return true;
}

void TPrelistenFrm::FreePlayer() {
  FPlayer = nullptr;
  FEngine.reset();
}

TPrelistenFrm::TStartResult TPrelistenFrm::StartPlayback() {
  // FStarting holds off the timers and StepTrack while message boxes run their own loops. TDone
  // clears the flag on every return and on exceptions.
  FStarting = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FStarting};
  // Stopped so that no tick acts on the old engine during the switch.
  tmrPlayback->stop();
  tmrNextTrack->stop();

  const bool network = IsURL(FFN);
  TPlaylistEntry entry;
  entry.Filename = FFN;
  if (!network) {
    try {
      (void)ReadEntryInfo(entry, kReadTagsAndInfo, nullptr, -1);
    } catch (const Exception& e) {
      // Without tags the file name still names the track.
      qWarning("Prelisten: %s", qUtf8Printable(e.Message()));
      // The name is set again so the title falls back to the file name whatever the failed read
      // left in the record.
      entry.Filename = FFN;
    }
  }
  SetTitle(network ? GetDisplayURL(FFN, true) : GetItemDisplayText(entry, QString(), false));

  // The old engine is released before the new stream is created.
  FreePlayer();
  Label3->setText(QStringLiteral("00:00"));
  pb->setValue(0);
  QString playError;
  int32_t errorCode = 0;
  try {
    FEngine = gPlayback.Streams->NewSimpleStream(FFN, FPlaybackMixer, Handle());
    // A stream that is not a TPlaybackEngine is reported through the catch below like any audio
    // error.
    FPlayer = dynamic_cast<TPlaybackEngine*>(FEngine.get());
    if (!FPlayer) throw EAudioException(0, QStringLiteral("No playback engine for the item"));
    errorCode = FPlayer->ErrorCode();
    FPlayer->SetIsPrelisten(true);
    const TSystemIni& sys = SystemIni();
    // The track is scanned only when the stream opened without an error.
    if (errorCode == 0) FPlayer->ScanTrack(entry, gPlayback.Profile->CutSilence);
    FPlayer->Preamp().SetTagLevel(entry.Level);
    FPlayer->SetTimeMark(tmFadeIn, sys.PrelistenFadeIn);
    FPlayer->SetTimeMark(tmFadeOut, sys.PrelistenFadeOut);
    // Network streams start later, on notice 1 in NetworkNotice.
    if (errorCode == 0 && FPlayer->Kind() != pkNetworkStream) FPlayer->Play();
  } catch (const EAudioException& e) {
    playError = e.Message();
  } catch (const Exception& e) {
    playError = e.Message();
  }
  // An exception means the caller closes the window (srFailed).
  if (!playError.isEmpty()) {
    FreePlayer();
    MyMessageBox(QStringLiteral("Unable to play: ") + playError, QStringLiteral("Error"), MB_ICONERROR);
    return srFailed;
  }
  // An error code keeps the window open with 00:00 / 00:00 shown. Answering Yes asks the main
  // window to open the settings.
  if (errorCode != 0) {
    FreePlayer();
    Label3->setText(PrelistenTimeText(0) + QStringLiteral(" / ") + PrelistenTimeText(0));
    const QString text = FormatCodeText(LangStrings()[29], errorCode, GetAudioErrorText(errorCode, false));
    if (MyMessageBox(text, QStringLiteral("Error"), MB_ICONERROR | MB_YESNO) == IDYES && gPlayback.MainWindow)
      (void)PostMessage(gPlayback.MainWindow, kOpenSettingsMessage, 0, 0);
    // The window stays: the user can step to the next track or stop.
    if (!FClosed) ApplyNextTrack();
    return srNotOpened;
  }
  {
    // Blocked so the stored volume is applied once, by the explicit VolumeChanged call below,
    // after the engine exists.
    const QSignalBlocker block(tbVolume);
    tbVolume->setValue(gPlayback.Profile->RearVolume);
  }
  VolumeChanged(tbVolume->value());
  // For network streams the display timer starts with playback, on notice 1.
  if (FPlayer->Kind() != pkNetworkStream) tmrPlayback->start();
  ApplyNextTrack();
  return srPlaying;
}

void TPrelistenFrm::SetTitle(const QString& text) {
  lbTrackTitle->setText(text);
  lbTrackTitle->setToolTip(text);
}

void TPrelistenFrm::SetCaptionFromIndex(int index) {
  FIdx = index;
  const QFileInfo fi(FFN);
  const QString name = !IsURL(FFN) && fi.isFile() ? fi.fileName() : GetDisplayURL(FFN, true);
  // Example: index 0 and "/m/a.mp3" give "[1] a.mp3".
  setWindowTitle(QStringLiteral("[%1] %2").arg(index + 1).arg(name));
}

void TPrelistenFrm::StepTrack(int tag) {
  if (FClosed || FStarting) return;
  try {
    int index = FIdx + tag;
    // There is no next name without an enumerator or with index -1. An empty name, from either
    // case or from the enumerator, closes the window.
    if (FEnum && FIdx != -1)
      FFN = FEnum->PrelistenGetNextTrack(index, tag < 0);
    else
      FFN.clear();
    if (FFN.isEmpty()) {
      CloseSoon();
      return;
    }
    SetCaptionFromIndex(index);
    if (StartPlayback() == srFailed) CloseSoon();
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
    CloseSoon();
  }
}

void TPrelistenFrm::ApplyNextTrack() {
  // The seconds are saved to the profile even when auto-advance is off, so the next window starts
  // with them.
  const int seconds = static_cast<int>(nbNext->value());
  if (gPlayback.Profile) gPlayback.Profile->RearNextSec = seconds;
  // An interval of 0 means off: a Qt timer would fire without pause.
  tmrNextTrack->setInterval(seconds * 1000);
  // Example: 30 seconds gives 30000 ms. Each call restarts the full interval, and the timer runs
  // only with the box ticked, seconds above 0 and an enumerator.
  if (CheckBox1->isChecked() && seconds > 0 && FEnum)
    tmrNextTrack->start();
  else
    tmrNextTrack->stop();
}

void TPrelistenFrm::VolumeChanged(int value) {
  Label1->setText(QString::number(value));
  if (gPlayback.Profile) gPlayback.Profile->RearVolume = value;
  // The volume is stored in the profile and also applied to the current engine's preamp.
  if (FPlayer) FPlayer->Preamp().SetVolume(value);
}

void TPrelistenFrm::SeekAt(int x) {
  if (!FPlayer || pb->width() <= 0) return;
  const int length = FPlayer->GetPlaybackLen();
  if (length == 0) return;
  // Example: a 200-pixel bar clicked at x 50 gives permille 250, and a 180000 ms track is set to
  // 45000. The 64-bit products keep long tracks from overflowing.
  const int permille = std::clamp(static_cast<int>(int64_t(x) * 1000 / pb->width()), 0, 1000);
  FPlayer->SetPlaybackPos(static_cast<int>(int64_t(length) * permille / 1000));
  if (Audio) Audio->ResetDeviceBuffer(kPrelistenOutput);
  pb->setValue(permille);
}

void TPrelistenFrm::UpdateDisplay() {
  if (!FInitDone || FClosed || FStarting) return;
  if (!FPlayer) return;
  const int length = FPlayer->GetPlaybackLen();
  const int pos = FPlayer->GetPlaybackPos();
  // Example: position 60000 of 240000 gives 250. A length of 0 leaves the bar unchanged.
  if (length != 0) pb->setValue(std::clamp(static_cast<int>(int64_t(pos) * 1000 / length), 0, 1000));
  Label3->setText(PrelistenTimeText(pos) + QStringLiteral(" / ") + PrelistenTimeText(length));
  // The isActive check starts the close timer only once after playback stops, so later ticks do
  // not restart it.
  if (FPlayer->PlaybackState() != psPlay && !tmrClose->isActive()) {
    // Lets the device buffer play out before the window goes.
    const TOutputDevice* out2 = OutputItem(kPrelistenOutput);
    // Output 2's buffer size, clamped to 50 to 500, is taken as milliseconds; 500 is used without
    // an output 2.
    tmrClose->start(std::clamp(out2 ? out2->BufSize : 500, 50, 500));
  }
}

void TPrelistenFrm::CloseSoon() {
  // FInitDone is set so the close timer's handler is not held back after a failed device check.
  FInitDone = true;
  tmrClose->start(kCloseSoonMs);
}

void TPrelistenFrm::MuteClicked(bool playlist) {
  QCheckBox* box = playlist ? chMutePlaylist : chMuteMonitor;
  const auto& reader = playlist ? gMuteHandlers.PlaylistMuted : gMuteHandlers.MonitorMuted;
  const auto& toggler = playlist ? gMuteHandlers.TogglePlaylistMute : gMuteHandlers.ToggleMonitorMute;
  // The host is toggled only when its state differs from the box, so repeated calls never flip it
  // back.
  if (reader && toggler && box->isChecked() != reader()) toggler();
  if (gPlayback.Player) {
    if (playlist)
      gPlayback.Player->MutePlaybackOnPrelisten = box->isChecked();
    else
      gPlayback.Player->MuteMonitorOnPrelisten = box->isChecked();
  }
}

void TPrelistenFrm::NetworkNotice(TMessage& m) {
  if (FClosed || !FPlayer || FPlayer->Kind() != pkNetworkStream) return;
  auto* url = dynamic_cast<TPlaybackEngineURL*>(FPlayer);
  if (!url) return;
  const QString shown = GetDisplayURL(FFN, true);
  // Notice codes: 0 is a status text, 1 starts playback, 3 is the song title and 4 is an error.
  // Other codes are ignored.
  switch (m.WParam) {
    case 0: {
      const QString status = url->NSStatus();
      SetTitle(status.isEmpty() ? shown : QStringLiteral("[%1] %2").arg(status, shown));
      break;
    }
    case 1:
      try {
        FPlayer->Play();
        tmrPlayback->start();
      } catch (const EAudioException& e) {
        MyMessageBox(QStringLiteral("Unable to play: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
        CloseSoon();
      }
      break;
    case 3:
      SetTitle(QStringLiteral("%1 (%2)").arg(url->NSSongTitle(), url->NSStreamName()));
      break;
    case 4: {
      // The stream is inside its own notice here, and a box would run a
      // loop in which timers free it: report and close from the loop.
      tmrNextTrack->stop();
      const int code = url->NSErrCode();
      // With this window as context, the deferred call is dropped if the window is deleted first.
      QTimer::singleShot(0, this, [this, code] { ShowNetworkError(code); });
      break;
    }
    default:
      break;
  }
}

void TPrelistenFrm::ShowNetworkError(int code) {
  // A window that has closed meanwhile shows nothing.
  if (FClosed) return;
  MyMessageBox(QStringLiteral("Unable to play! Error code %1 (%2).").arg(code).arg(GetAudioErrorText(code, false)),
               QStringLiteral("Error playing network stream"), MB_ICONERROR);
  CloseSoon();
}

void TPrelistenFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowHelpTopic(GetHelpFile() + QStringLiteral("::/setting_up_pfl.htm"));
    event->accept();
    return;
  }
  TFormEx::keyPressEvent(event);
}

// Escape: the Stop button is the cancel button.
void TPrelistenFrm::reject() { close(); }

// Not QDialog's: it would reject, which closes again, and then refuse the
// close because the window is still visible.
void TPrelistenFrm::closeEvent(QCloseEvent* event) {
  // FClosed makes DoClose run once, whether it is reached from close or from the destructor.
  if (!FClosed) DoClose();
  event->accept();
}

void TPrelistenFrm::DoClose() {
  // Set first so that timers and notices ignore the window while it closes.
  FClosed = true;
  tmrPlayback->stop();
  tmrNextTrack->stop();
  tmrClose->stop();
  if (FShown) {
    // A position is remembered only from a window that was shown.
    gLastLeft = x();
    gLastTop = y();
  }
  struct TKind {
    QCheckBox* Box;
    const std::function<bool()>& Reader;
    const std::function<void()>& Toggler;
    int AtOpen;
  };
  const TKind kinds[] = {
      {chMutePlaylist, gMuteHandlers.PlaylistMuted, gMuteHandlers.TogglePlaylistMute, gPlaylistMutedAtOpen},
      {chMuteMonitor, gMuteHandlers.MonitorMuted, gMuteHandlers.ToggleMonitorMute, gMonitorMutedAtOpen},
  };
  for (const TKind& k : kinds)
    if (k.Reader && k.Toggler && k.Reader() && k.AtOpen == 0 && k.Box->isChecked()) k.Toggler();

  // Only the window still registered as current frees output 2, and only when no other used output
  // shares its device.
  const bool current = gCurrent == this;
  if (current) gCurrent = nullptr;
  FreePlayer();
  // The mixer is freed after the engine that plays into it.
  if (FPlaybackMixer) (void)SoundChannelFree(FPlaybackMixer);
  FPlaybackMixer = 0;
  if (current && !PrelistenDeviceShared() && Audio) Audio->FreeOutput(kPrelistenOutput);
  // Reset so that the next window reads the host's states afresh.
  gPlaylistMutedAtOpen = -1;
  gMonitorMutedAtOpen = -1;
}
