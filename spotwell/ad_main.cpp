#include "ad_main.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>

#include "ad_cmdline.h"
#include "ad_instance.h"
#include "ad_settings.h"
#include "frm_adparams.h"
#include "frm_bulkedit.h"
#include "frm_main.h"
#include "frm_settings.h"

namespace {

int RunWindow(const QString& profileReadFailure) {
  InstallAdDialog();
  InstallBulkEditor();
  SetAdsSettingsOpener(ShowSpotwellSettings);
  TAdsMainFrm window(profileReadFailure);
  SetInstanceMessageHandler([&window](uint32_t msg, uint32_t, uint32_t) {
    if (msg == MSG_ACTIVATE_INSTANCE) window.OnPrevInstance();
  });
  QEventLoop loop;
  QObject::connect(&window, &TAdsMainFrm::Closed, &loop, &QEventLoop::quit);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
  window.show();
  loop.exec();
  SetInstanceMessageHandler({});
  SetAdsSettingsOpener({});
  return 0;
}

}  // namespace

int RunSpotwell(const QStringList& arguments, const TSpotwellStart& start) {
  int exitCode = 0;
  THiddenExportOptions options;
  options.ShowBoxes = start.Display;
  options.InitTagEditing = start.InitTagEditing;
  if (ParseExportCommandLine(arguments, exitCode, options)) return exitCode;
  if (!start.Display) {
    std::fprintf(stderr, "Spotwell needs a display for its window; use -player=<host> -hidden to export.\n");
    return 1;
  }
  if (AcquireSingleInstance()) return 0;
  // The window saves what it holds over the profile file on close; holding
  // the unread defaults there would cost the user every ad. A file that
  // cannot be read leaves the defaults for editing (a damaged one is kept
  // beside it as ".broken"), the window saves nothing over it, and every
  // export counts it as failed.
  const QString failure = ProfileReadFailure(ReadCurrentProfile(), GetSettingsPath());
  if (start.InitTagEditing) start.InitTagEditing();
  exitCode = RunWindow(failure);
  ReleaseSingleInstance();
  return exitCode;
}
