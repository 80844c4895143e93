#include "ad_main.h"

#include <cstdio>

#include "ad_cmdline.h"
#include "ad_instance.h"
#include "ad_settings.h"
#include "frm_export.h"

namespace {

int RunWindow() {
  TExportFrm dialog;
  SetInstanceMessageHandler([&dialog](uint32_t msg, uint32_t, uint32_t) {
    if (msg != MSG_ACTIVATE_INSTANCE) return;
    dialog.raise();
    dialog.activateWindow();
  });
  dialog.exec();
  SetInstanceMessageHandler({});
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
  // beside it as ".broken"), and every export counts it as failed.
  (void)ReadCurrentProfile();
  if (start.InitTagEditing) start.InitTagEditing();
  exitCode = RunWindow();
  ReleaseSingleInstance();
  return exitCode;
}
