// Cratebook: manages the music libraries of the host's track database.
//
//   cratebook [-playerwnd=<host window>] [-profile=<profile file>]
//
// KESTROVA_PROGRAM_FOLDER, when set, stands for the program's own folder
// (where uid.ini decides the data and user folders).
#include <QApplication>
#include <QCoreApplication>
#include <memory>

#include "audio/audio_playback_engines.h"
#include "cb_main.h"
#include "cb_settings.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_profile.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_profile_widgets.h"
#include "foundation/widgets/kv_taglist_widgets.h"
#include "platform/display.h"
#include "platform/widgets/qt_msgbox.h"
#include "platform/widgets/qt_shell.h"
#include "store/TagEdit.h"

int main(int argc, char** argv) {
  const QString programFolder = qEnvironmentVariable("KESTROVA_PROGRAM_FOLDER");
  InstallTagsListFormTranslation();
  RunSettingsBootstrap(argc, argv, programFolder);
  InitStoreUnits();
  InitCratebookUnits();

  const bool display = HasDisplay();
  int exitCode = 0;
  {
    std::unique_ptr<QCoreApplication> app;
    if (display) {
      app = std::make_unique<QApplication>(argc, argv);
      SetProfileEnvironmentSource([] { return GuiProfileEnvironment(SystemIni().FirstRun); });
      InstallQtMessageBoxHandler();
      InstallQtShellHandlers();
    } else {
      app = std::make_unique<QCoreApplication>(argc, argv);
    }
    MarkMainThread();
    TCratebookStart start;
    start.Display = display;
    start.InitTagEditing = [] { InitTagEditing(0, true); };
    exitCode = RunCratebook(start);
    CheckSynchronize();
  }

  DoneCratebookUnits();
  FinishEngineMessages();
  DoneStoreUnits();
  RunSettingsShutdown();
  return exitCode;
}
