#include "cb_prelisten.h"

#include <QCoreApplication>
#include <QEvent>

#include "audio/audio_main.h"
#include "audio/audio_playback_engines.h"
#include "audio/audio_streammanager.h"
#include "audio/widgets/frm_prelisten.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_profile.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_playersettings.h"
#include "library_main.h"

TCratebookPrelisten::TCratebookPrelisten() {
  FAudio = std::make_unique<TAudio>(&SystemIni(), [](const QString& text) { ReportError(text); });
  Audio = FAudio.get();
  InstallPlaybackEngineClasses();
  // Cratebook has no playlist: the controller is only its stream manager.
  FStreams = std::make_unique<TStreamManager>(nullptr, FAudio->MusicMixer(), 0);
  SetPrelistenOpener([this](const QString& fileName, IPrelistenTrackEnum* tracks) { Open(fileName, tracks); });
}

TCratebookPrelisten::~TCratebookPrelisten() {
  SetPrelistenOpener({});
  SetLibrary(nullptr);
  CloseWindow();
  SetPrelistenPlayback({});
  SetPrelistenMuteHandlers({});
  FStreams.reset();
  FinishEngineMessages();
  FAudio.reset();
}

void TCratebookPrelisten::SetLibrary(TLibraryFrm* library) {
  if (FLibrary) FLibrary->removeEventFilter(this);
  FLibrary = library;
  if (library) library->installEventFilter(this);
}

bool TCratebookPrelisten::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FLibrary && event->type() == QEvent::Close) {
    CloseWindow();
    SetPrelistenPlayback({});
  }
  return QObject::eventFilter(watched, event);
}

void TCratebookPrelisten::Open(const QString& fileName, IPrelistenTrackEnum* tracks) {
  try {
    TLibraryFrm* library = FLibrary.data();
    if (!library) throw Exception(QStringLiteral("Playback is not configured."));
    // Read at each opening: the profile comes with the library window's
    // first show, and the mute callbacks follow the player settings then.
    SetPrelistenPlayback({FStreams.get(), library->Profile(), &PlayerIni(), library->Handle()});
    SetPrelistenMuteHandlers(library->PrelistenMuteHandlers());
    ShowPrelisten(fileName, tracks);
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
}

void TCratebookPrelisten::CloseWindow() {
  if (TPrelistenFrm* frm = CurrentPrelistenFrm()) {
    frm->close();
    QCoreApplication::sendPostedEvents(frm, QEvent::DeferredDelete);
  }
}
