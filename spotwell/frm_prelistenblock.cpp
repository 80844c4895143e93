/*
 * Runs a modal "Prelisten" dialog that plays the files in Tracks through a private mixer on audio
 * output 2, listing them as it goes and closing once playback stops. The constructor creates a
 * float decode mixer at the sample rate set for output 2 and attaches it to that output. The first
 * show builds a profile, a TPlayback on the mixer and a TPlaylist of the tracks, starts playing,
 * and starts a 300 ms timer that closes the window when the state is no longer psPlay.
 * TPlaylistModel holds no data of its own: it reads playlist and playback through the owner on
 * every query, and the callbacks reset or repaint it. The destructor tears down in reverse order:
 * playback, playlist, mixer, then output.
 */
#include "frm_prelistenblock.h"

#include <QAbstractTableModel>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "audio/audio_main.h"
#include "audio/audio_playback.h"
#include "audio/audio_playback_ctl.h"
#include "audio/audio_playlist.h"
#include "foundation/BaseType.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_profile_widgets.h"
#include "foundation/widgets/hx_formutils.h"
#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/style_manager.h"

namespace frm_prelistenblock {

/// The window's list: one row per playlist item, the playing one in bold.
class TPlaylistModel : public QAbstractTableModel {
public:
  // The model holds only a reference to the owner, which must outlive it; the owner creates it as
  // a child.
  TPlaylistModel(const TPrelistenBlockFrm& owner, QObject* parent) : QAbstractTableModel(parent), FOwner(owner) {}

  /// The playlist's item count changed.
  void Reset() {
    // The reset has nothing to change in the model; it tells the views to read the row count and
    // every row again.
    beginResetModel();
    endResetModel();
  }
  void Repaint() {
    // Both columns of every row are marked changed; an empty list emits nothing, so no invalid
    // index is built.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 1));
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    const TPlaylist* l = FOwner.Playlist();
    // The table is flat, and it has 0 rows until FormShow has created the playlist.
    return parent.isValid() || !l ? 0 : l->Count();
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    const TPlaylist* l = FOwner.Playlist();
    // A row past the count, for example from a list that shrank before its reset, gives no data.
    if (!l || !index.isValid() || index.row() >= l->Count()) return {};
    const TPlaylistItem& item = l->Items(index.row());
    switch (role) {
      case Qt::DisplayRole:
        if (index.column() == 1) return item.FN;
        // Without a title the file's name is shown minus its last suffix: "/music/jingle.v2.mp3"
        // shows as "jingle.v2".
        return item.TrackTitle.isEmpty() ? QFileInfo(item.FN).completeBaseName() : item.TrackTitle;
      case Qt::FontRole: {
        const TPlayback* p = FOwner.Playback();
        // Only the current track while the state is psPlay is bold; a current track that is paused
        // or stopped is not.
        if (p && index.row() == l->CurrentTrackIndex() && p->PlaybackState() == TPlaybackState::psPlay) {
          QFont f;
          f.setBold(true);
          return f;
        }
        return {};
      }
      case Qt::BackgroundRole:
        // With a non-system style the rows take the style's list box colour; the system style
        // keeps the default.
        if (!TStyleManager::IsSystemStyle()) return ToQColor(TStyleManager::GetStyleColor(scListBox));
        return {};
      default:
        return {};
    }
  }

private:
  const TPrelistenBlockFrm& FOwner;
};

constexpr int kPreviewOutput = 2;

}  // namespace frm_prelistenblock

using namespace frm_prelistenblock;

TPrelistenBlockFrm::TPrelistenBlockFrm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PrelistenBlockFrm"));
  setWindowTitle(QStringLiteral("Prelisten"));
  LV = new QTreeView;
  LV->setObjectName(QStringLiteral("LV"));
  LV->setRootIsDecorated(false);
  LV->setHeaderHidden(true);
  LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LV->setSelectionBehavior(QAbstractItemView::SelectRows);
  FModel = new TPlaylistModel(*this, this);
  LV->setModel(FModel);
  LV->header()->setStretchLastSection(false);
  // The minimum of 1 lets the next line shrink the file name column to 1 pixel.
  LV->header()->setMinimumSectionSize(1);
  LV->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  LV->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  LV->header()->resizeSection(1, 1);  // the file name is there for screen readers, not to be seen
  Stop = new QPushButton(QStringLiteral("Stop"));
  Stop->setObjectName(QStringLiteral("Stop"));
  // Stop ends exec; the destructor then stops playback and frees the audio.
  connect(Stop, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Stop);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LV, 1);
  layout->addLayout(buttons);
  resize(ScaleDPI(420), ScaleDPI(260));
  tmrDone = new QTimer(this);
  tmrDone->setObjectName(QStringLiteral("tmrDone"));
  // Polled every 300 ms, so the window closes within about that long after playback ends.
  tmrDone->setInterval(300);
  connect(tmrDone, &QTimer::timeout, this, &TPrelistenBlockFrm::DoneTick);

  // The mixer is a decode channel: it needs no device of its own.
  (void)SoundSetDevice(0);
  const TSystemIni& system = SystemIni();
  // When fewer than three output devices are configured, for example two, index 2 is missing and
  // the mixer runs at 48000 Hz.
  const uint32_t freq =
      static_cast<uint32_t>(kPreviewOutput < system.OutputDevice.Count() ? system.OutputDevice[kPreviewOutput].SampleFreq
                                                                         : 48000);
  FMixer = SoundMixerStreamCreate(freq, 2, kSoundStreamDecode | kSoundSampleFloat);
  // A zero handle marks a failed creation.
  if (FMixer == 0) CheckBassError(QStringLiteral("Prelisten mixer"));
  // A mixer 0 would put the main mix on output 2.
  if (Audio && FMixer != 0) Audio->InitOutput(kPreviewOutput, FMixer);
}

TPrelistenBlockFrm::~TPrelistenBlockFrm() {
  // The timer is stopped first so DoneTick cannot run while the members are being freed.
  tmrDone->stop();
  // The controller plays on the mixer: it goes before the mixer and the output.
  FPlayback.reset();
  FPlaylist.reset();
  // The mixer is freed only when it was created, but output 2 is released whenever Audio exists.
  if (FMixer != 0) (void)SoundChannelFree(FMixer);
  if (Audio) Audio->FreeOutput(kPreviewOutput);
}

void TPrelistenBlockFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FShown) return;
  FShown = true;
  try {
    FormShow();
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
    // The reject is queued, so the dialog closes from the event loop after the show event has
    // finished.
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
  }
}

void TPrelistenBlockFrm::FormShow() {
  // The profile is made first because the playback points at its settings and its file types.
  FProfile = std::make_unique<TProfileStd>(GuiProfileEnvironment(false));
  FPlayback = std::make_unique<TPlayback>(FMixer, nullptr, [] { return NowWithTimeZone(); });
  FPlayback->Name = QStringLiteral("PrelistenBlock");
  FPlayback->PlayerSettings = &PlayerIni();
  FPlayback->ProfileSettings = FProfile.get();
  FPlayback->FileTypesList = &FProfile->FileTypes;
  FPlayback->InputManager = Audio;
  // The playback's event reports are dropped.
  FPlayback->OnReportEvent = [](const QString&, int) {};
  // Before each track starts, its row is selected and scrolled into view, and the repaint moves
  // the bold line onto it.
  FPlayback->OnBeforePlay = [this](TPlayback*, bool) {
    const int row = FPlaylist ? FPlaylist->CurrentTrackIndex() : -1;
    if (row >= 0) {
      const QModelIndex i = FModel->index(row, 0);
      LV->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      LV->scrollTo(i);
    }
    FModel->Repaint();
  };
  FPlaylist = std::make_unique<TPlaylist>();
  FPlaylist->SetPlayback(FPlayback.get());
  FPlaylist->OnPlaylistChange = [this] { FModel->Reset(); };
  FPlaylist->OnPlaylistUpdated = [this] { FModel->Repaint(); };
  FPlaylist->OnTrackInfoUpdated = [this](int) { FModel->Repaint(); };

  TPlaylistAddParams params;
  params.Init();
  // Every file is added with the same initialised parameters; the reset afterwards shows all the
  // rows at once.
  for (const QString& fn : Tracks) FPlaylist->AddTrack(fn, params);
  FModel->Reset();
  FPlayback->SetCurrentPlaylist(FPlaylist.get());
  // With no tracks nothing becomes current; the timer then closes the window as soon as the state
  // is not psPlay.
  if (FPlaylist->Count() > 0) FPlaylist->SetCurrentTrack(&FPlaylist->Items(0));
  FPlayback->Play(-1, true);
  // The timer starts after Play, so its first tick already sees the state that Play set.
  tmrDone->start();
}

void TPrelistenBlockFrm::DoneTick() {
  // close() rejects the dialog, which makes exec return in ShowBlockPrelisten.
  if (FPlayback && FPlayback->PlaybackState() != TPlaybackState::psPlay) close();
}

void ShowBlockPrelisten(const QStringList& files, QWidget* owner) {
  try {
    TPrelistenBlockFrm frm(owner);
    // Tracks must be set before exec, because the first show reads them; an Exception from the
    // constructor is caught below as well.
    frm.Tracks = files;
    frm.exec();
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
}
