#pragma once

#include <QString>
#include <QStringList>

class TClassInfo;
class TPlayerIni;
class TSystemIni;

/// The shared start-up every program runs first thing in main, before its
/// QApplication and windows exist, in a fixed order: program folder,
/// settings class registration, data folder with the first-run copy, the
/// lastprofile.ini path, the host's player and system settings, the first day
/// of the week. Later steps append to the same ordered table in
/// com_bootstrap.cpp. Main thread only; runs once per process.
struct TBootstrapReport {
  QStringList Steps;  // names of the steps run, in order
};

/// Runs the bootstrap with the program's command line (argv[1] may be
/// "-quillrun"). programFolder empty: the folder of the program file.
TBootstrapReport RunSettingsBootstrap(int argc, char** argv, const QString& programFolder = QString());

/// Frees what the bootstrap created, in reverse order. Nothing is written.
void RunSettingsShutdown();

/// The host's player and system settings, created and read by the bootstrap
/// and then only read; never written. Main thread, or read-only elsewhere
/// once the bootstrap has run. Before it they hold the defaults.
TPlayerIni& PlayerIni();
TSystemIni& SystemIni();

/// The streaming class registry: settings classes by class name.
void RegisterSettingsClass(const TClassInfo& info);
/// The registered class of that name (ignoring case), or nullptr.
const TClassInfo* FindSettingsClass(const QString& className);
