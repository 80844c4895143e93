// Makes a small Spotwell schedule in a folder of its own and exports it with
// "spotwell -hidden": a default profile and an "Evening" profile, each with
// ads on generated tones marked for every day of the week. Prints where the
// playlists and the events files went.
//
//   spotwell_demo [folder]     (default: a new folder under the temp folder)
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>

#include "ad_settings.h"
#include "foundation/com_bootstrap.h"
#include "support/child_process.h"
#include "support/wav_writer.h"

namespace {

void Print(const QString& text) { std::printf("%s\n", text.toLocal8Bit().constData()); }

/// An ad on one generated tone, in every block of the week at hour:minute.
void AddAd(TSpotwellIni& settings, const QString& name, const QString& audio, int hour, int minute) {
  TAdTrackPar& ad = settings.FAdTracks.Add().Value();
  ad.FDisplayName = name;
  ad.FAltTracks.Add(audio);
  for (int day = 1; day <= 7; ++day) {
    TMarkItem& mark = ad.FMarks.Add();
    mark.FHour = hour;
    mark.FMinute = minute;
    mark.FDay = day;
  }
}

bool MakeProfile(const QString& path, const QString& workFolder, const QString& audioFolder, int hour) {
  TSpotwellIni s;
  s.FVersion = 1;
  s.FWorkFolder = workFolder;
  s.SetHours(hour, true);
  s.SetMinutes(0, true);
  s.SetMinutes(30, true);
  AddAd(s, QStringLiteral("Bakery"), audioFolder + QStringLiteral("bakery.wav"), hour, 0);
  AddAd(s, QStringLiteral("Garage"), audioFolder + QStringLiteral("garage.wav"), hour, 0);
  AddAd(s, QStringLiteral("Cinema"), audioFolder + QStringLiteral("cinema.wav"), hour, 30);
  s.AllowReplacingFile();  // a run into the same folder makes the demo afresh
  return s.Save(path);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString folder;
  if (argc > 1) {
    folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  } else {
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/spotwell-demo-XXXXXX"));
    temp.setAutoRemove(false);
    folder = temp.path();
  }
  folder += u'/';
  QDir().mkpath(folder + QStringLiteral("Audio"));

  const QString audio = folder + QStringLiteral("Audio/");
  try {
    WriteWavFile(audio + QStringLiteral("bakery.wav"), TTestAudio().Tone(3.0, 440).Silence(0.5));
    WriteWavFile(audio + QStringLiteral("garage.wav"), TTestAudio().Tone(4.0, 660).Silence(0.5));
    WriteWavFile(audio + QStringLiteral("cinema.wav"), TTestAudio().Tone(5.0, 550).Silence(0.5));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot write the demo audio: %s\n", e.what());
    return 1;
  }

  // The settings classes must be known before a profile is written.
  InitAdSettings(folder);
  SetUserFolder(folder);
  QDir().mkpath(GetProfileFolder());
  const QString defaultWork = folder + QStringLiteral("AdPlaylists/Default/");
  const QString eveningWork = folder + QStringLiteral("AdPlaylists/Evening/");
  if (!MakeProfile(GetDefaultSettingsPath(), defaultWork, audio, 8) ||
      !MakeProfile(GetProfilePath(QStringLiteral("Evening")), eveningWork, audio, 18))
    return 1;
  Print(QStringLiteral("Schedule made in %1").arg(folder));

  QProcess spotwell;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KESTROVA_PROGRAM_FOLDER"), folder);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  spotwell.setProcessEnvironment(env);
  spotwell.setProcessChannelMode(QProcess::ForwardedChannels);
  spotwell.start(BuiltProgramFolder() + QStringLiteral("spotwell"), {QStringLiteral("-player=0"), QStringLiteral("-hidden")});
  if (!spotwell.waitForFinished(120000) || spotwell.exitStatus() != QProcess::NormalExit) {
    std::fprintf(stderr, "spotwell did not finish\n");
    return 1;
  }
  Print(QStringLiteral("spotwell -hidden ended with exit code %1").arg(spotwell.exitCode()));
  for (const QString& work : {defaultWork, eveningWork}) {
    const QStringList playlists = QDir(work).entryList({QStringLiteral("*.m3u8"), QStringLiteral("*.m3u")}, QDir::Files, QDir::Name);
    Print(QStringLiteral("%1 playlists in %2:").arg(playlists.size()).arg(work));
    for (const QString& p : playlists) Print(QStringLiteral("  ") + p);
    Print(QStringLiteral("Events: %1%2").arg(work, QFileInfo::exists(work + QStringLiteral("Events.sdl"))
                                                         ? QStringLiteral("Events.sdl")
                                                         : QStringLiteral("Events.sdl (missing)")));
  }
  Print(QStringLiteral("Export log: %1Log/ads_export_log.txt").arg(folder));
  return spotwell.exitCode();
}
