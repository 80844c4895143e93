// Blendry: edits the transition between two or three tracks of the host's
// playlist.
//
//   blendry -fn0=<file> -fn1=<file> [-fn2=<file>] -handle=<host window> [options]
//
// The options (-deffi=, -deffo=, -defmx=, -fi<n>=, -fo<n>=, -mx<n>=, -ci<n>=,
// -co<n>=, -lv<n>=) complete the values read from the files. The result goes
// back to the host window on OK, Next and Prev.
//
// KESTROVA_PROGRAM_FOLDER, when set, stands for the program's own folder
// (where uid.ini decides the data and user folders).
#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>

#include "blendry/bl_settings.h"
#include "blendry/widgets/Blfade.h"
#include "blendry/widgets/bl_preview.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_thread.h"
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
  InitBlendryUnits();

  int exitCode = 0;
  if (!HasDisplay()) {
    std::fprintf(stderr, "Blendry needs a display for its window.\n");
    exitCode = 1;
  } else {
    QApplication app(argc, argv);
    MarkMainThread();
    SetLanguageFileName(QStringLiteral("lang.ini"));
    QApplication::setApplicationName(QStringLiteral("Blendry"));
    InstallQtMessageBoxHandler();
    InstallQtShellHandlers();
    {
      blendry::TForm4 form(QApplication::arguments());
      form.PreviewFactory = [](blendry::TForm4& f) { return std::make_unique<blendry::TBlendryPreview>(f); };
      InitTagEditing(0, true);
      QEventLoop loop;
      // Also called from the first show, before the loop runs: queued, so
      // the loop starts and ends at once.
      form.OnEndProgram = [&loop] {
        QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(1); }, Qt::QueuedConnection);
      };
      QObject::connect(&form, &blendry::TForm4::Closed, &loop, &QEventLoop::quit);
      form.show();
      exitCode = loop.exec();
    }
    CheckSynchronize();
    // Saved while the application exists, so a failed save can show its box;
    // a missing file ends the program without saving anything.
    if (exitCode == 0) DoneBlendryUnits();
  }
  FinishBackgroundTerminators(std::chrono::milliseconds(2000));
  DoneStoreUnits();
  RunSettingsShutdown();
  return exitCode;
}
