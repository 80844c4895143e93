/*
 * Installs a static prelisten opener while an instance lives, and clears it and closes the window
 * when the instance is destroyed; an open that fails becomes a message box instead of an
 * exception.
 */
#include "cb_prelisten.h"

#include <QCoreApplication>
#include <QEvent>

#include "audio/widgets/frm_prelisten.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "library_main.h"

TCratebookPrelisten::TCratebookPrelisten() { SetPrelistenOpener(&TCratebookPrelisten::Open); }

TCratebookPrelisten::~TCratebookPrelisten() {
  SetPrelistenOpener({});
  CloseWindow();
}

void TCratebookPrelisten::Open(const QString& fileName, IPrelistenTrackEnum* tracks) {
  try {
    // Without the library window's first show there is no controller yet:
    // "Playback is not configured."
    ShowPrelisten(fileName, tracks);
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
}

void TCratebookPrelisten::CloseWindow() {
  if (TPrelistenFrm* frm = CurrentPrelistenFrm()) {
    frm->close();
    // Delivers the deferred delete queued for frm right away, rather than on a later turn of the
    // loop.
    QCoreApplication::sendPostedEvents(frm, QEvent::DeferredDelete);
  }
}
