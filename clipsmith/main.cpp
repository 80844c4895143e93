// Clipsmith: edits one track (waveform, cue markers, tags and the host's
// per-track information).
//
//   clipsmith <file> [--profile=<profile file>] [--handle=<partner window>]
//
// Ends with exit code 1 once a save succeeded, 0 otherwise (also when it
// refused a file that does not exist or is no regular file, and opened no
// window), and 2 when it had no display for its window. KESTROVA_PROGRAM_FOLDER, when set, stands for
// the program's own folder (where uid.ini decides the data folder).
#include <QApplication>
#include <chrono>
#include <cstdio>

#include "clipsmith/cs_cmdline.h"
#include "clipsmith/cs_settings.h"
#include "clipsmith/cs_tracksave.h"
#include "clipsmith/widgets/csmain.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_thread.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/widgets/com_profile_widgets.h"
#include "foundation/widgets/kv_taglist_widgets.h"
#include "platform/widgets/qt_msgbox.h"
#include "platform/widgets/qt_shell.h"
#include "store/TagEdit.h"

namespace clipsmith_main {

constexpr int kReaderExitWaitMs = 5000;

/// A display windows can be shown on; the offscreen and minimal platforms
/// have none a user could see.
bool HasDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return false;
  if (!platform.isEmpty()) return true;
  return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

}  // namespace clipsmith_main

int main(int argc, char** argv) {
  const QString programFolder = qEnvironmentVariable("KESTROVA_PROGRAM_FOLDER");
  InstallTagsListFormTranslation();
  RunSettingsBootstrap(argc, argv, programFolder);
  InitStoreUnits();
  // The unit start-up: the settings. The video-stream filters of the
  // original platform are not registered: no feature reaches them, and
  // FFmpeg decodes the audio of video files.
  InitClipsmithUnits();

  int exitCode = 0;
  // CLIPSMITH_ALLOW_OFFSCREEN lets the integration tests run the real window without a display.
  if (!clipsmith_main::HasDisplay() && qEnvironmentVariableIsEmpty("CLIPSMITH_ALLOW_OFFSCREEN")) {
    std::fprintf(stderr, "Clipsmith needs a display for its window.\n");
    exitCode = 2;
  } else {
    QApplication app(argc, argv);
    SetProfileEnvironmentSource([] { return GuiProfileEnvironment(SystemIni().FirstRun); });
    InstallQtMessageBoxHandler();
    InstallQtShellHandlers();
    MarkMainThread();
    SetLanguageFileName(QStringLiteral("lang.ini"));
    const TClipsmithArgs args = ParseClipsmithArguments(QCoreApplication::arguments());
    if (RefusedAtStart(args.FileName)) {
      // No window to edit nothing in: the box, and the exit code of no save.
      MyMessageBox(NotAudioMessage(args.FileName, AudioOpenError(args.FileName)), QStringLiteral("Error"),
                   MB_ICONERROR);
    } else {
      TForm2 window(args);
      InitTagEditing(0, true);
      window.show();
      (void)QApplication::exec();
      CheckSynchronize();
    }
    // Waveform readers of a closed window end on their own; a bounded wait
    // keeps them from outliving the store they read through.
    if (!FinishBackgroundTerminators(std::chrono::milliseconds(clipsmith_main::kReaderExitWaitMs)))
      qWarning("Clipsmith: waveform readers still running at exit");
    // Saved while the application lives, so that a failed save can show its box.
    DoneClipsmithUnits();
    exitCode = ClipsmithExitCode();
  }

  DoneClipsmithUnits();
  DoneStoreUnits();
  RunSettingsShutdown();
  return exitCode;
}
