/*
 * Runs Cratebook's main block: the bug-report handler and language file first, a refusal without a
 * display, then the message loop with the prelisten opener and library window kept alive.
 */
#include "cb_main.h"

#include <QApplication>
#include <cstdio>

#include "cb_prelisten.h"
#include "cb_settings.h"
#include "foundation/com_paths.h"
#include "library_main.h"
#include "platform/crash_report.h"

int RunCratebook(const TCratebookStart& start) {
  InstallBugReportHandler();
  SetLanguageFileName(QStringLiteral("lang_b.ini"));
  if (!start.Display) {
    std::fprintf(stderr, "Cratebook needs a display for its window.\n");
    UninstallCrashReporter();
    return 1;
  }
  int exitCode = 0;
  {
    TCratebookPrelisten prelisten;
    TLibraryFrm window;
    if (start.InitTagEditing) start.InitTagEditing();
    window.show();
    if (start.FreezeReportMs > 0) StartFreezeWatchdog(start.FreezeReportMs);
    exitCode = QApplication::exec();
    StopFreezeWatchdog();
  }
  UninstallCrashReporter();
  return exitCode;
}
