// Spotwell: schedules ads into weekly block playlists and host events.
//
//   spotwell [-player=<host window> [-hidden [-skipevents | -remote]]]
//
// With "-hidden" every profile is exported without any window and the
// program ends (exit code 1 when a profile failed). Otherwise the main
// window opens.
//
// KESTROVA_PROGRAM_FOLDER, when set, stands for the program's own folder
// (where uid.ini decides the data and user folders), so a schedule can be
// run from a folder of its own. When that folder does not exist the program
// makes nothing, says so, and ends with exit code 1.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "ad_cmdline.h"
#include "ad_main.h"
#include "ad_context.h"
#include "ad_settings.h"
#include "TrackListBase.h"
#include "audio/audio_trackscan.h"
#include "foundation/BaseType.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "foundation/widgets/kv_taglist_widgets.h"
#include "platform/display.h"
#include "platform/msgbox.h"
#include "platform/widgets/qt_msgbox.h"
#include "platform/widgets/qt_shell.h"
#include "store/TagEdit.h"
#include "store/media_duration.h"

namespace {


TAdSilenceScanResult ScanSilence(const TAdSilenceScanRequest& request) {
  const TPlayerIni& player = PlayerIni();
  TTrackScanner scanner(player.Threshold, player.ThresholdEnd, 0, 0, true, 0, 0);
  scanner.SetLevel(request.LevelDb);
  scanner.SetStartSec(request.StartSec);
  scanner.SetEndSec(request.EndSec);
  const TTrackScanData data = scanner.Scan(request.FileName, {stSilence});
  return {data.length_sec, data.end_sec};
}

TAdTrackInfo ReadAdTrackInfo(const QString& fileName) {
  TPlaylistEntry entry;
  ReadTrackInfo(fileName, entry, kReadTagsAndInfo);
  TAdTrackInfo info;
  info.CueInMs = entry.CueIn;
  info.CueOutMs = entry.CueOut;
  info.LevelDb = entry.Level;
  return info;
}

void InstallAdServices() {
  TAdServices services;
  services.MediaDuration = [](const QString& fileName) { return GetMediaDuration(fileName); };
  services.SilenceScan = ScanSilence;
  services.TrackInfo = ReadAdTrackInfo;
  services.LoadTrackList = [](const QString& reference, QStringList& target) {
    if (TTrackListCommon* source = TrackListSource()) source->LoadTrackList(reference, target);
  };
  SetProcessAdServices(std::move(services));
}

}  // namespace

int main(int argc, char** argv) {
  const QString programFolder = qEnvironmentVariable("KESTROVA_PROGRAM_FOLDER");
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const bool hidden = ParseExportArguments(arguments).Hidden;
  // The start-up would make a mistyped folder, with a log folder and a track
  // database in it; a scheduled run would export an empty schedule from
  // there, and the window would offer one to edit and save.
  if (!programFolder.isEmpty() && !QFileInfo(programFolder).isDir()) {
    const QString text = QStringLiteral("The program folder %1 (KESTROVA_PROGRAM_FOLDER) does not exist; %2")
                             .arg(QDir::toNativeSeparators(programFolder),
                                  hidden ? QStringLiteral("nothing was exported")
                                         : QStringLiteral("Spotwell did not start and made nothing there"));
    std::fprintf(stderr, "Spotwell: %s\n", text.toLocal8Bit().constData());
    if (!hidden && HasDisplay()) {
      QApplication app(argc, argv);
      MarkMainThread();
      InstallQtMessageBoxHandler();
      ShowPlatformMessageBox({text, QStringLiteral("Spotwell"), MB_ICONERROR, false});
    }
    return 1;
  }
  InstallTagsListFormTranslation();
  RunSettingsBootstrap(argc, argv, programFolder);
  InitStoreUnits();
  InitAdSettings(programFolder);
  InitTrackListSource();
  InstallAdServices();

  const bool display = HasDisplay();

  int exitCode = 0;
  {
    std::unique_ptr<QCoreApplication> app;
    if (display) {
      app = std::make_unique<QApplication>(argc, argv);
    } else {
      app = std::make_unique<QCoreApplication>(argc, argv);
      SetHeadlessMessageSink(ProcessAdContext().Log);
    }
    MarkMainThread();
    SetLanguageFileName(QStringLiteral("lang_ads.ini"));
    if (display) InstallQtMessageBoxHandler();
    if (display && !hidden) InstallQtShellHandlers();

    TSpotwellStart start;
    start.Display = display;
    start.InitTagEditing = [] { InitTagEditing(0, true); };
    exitCode = RunSpotwell(arguments, start);
    CheckSynchronize();
  }

  DoneTrackListSource();
  DoneAdSettings();
  CloseProcessExportLog();
  DoneStoreUnits();
  RunSettingsShutdown();
  return exitCode;
}
