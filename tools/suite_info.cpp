// Runs the shared start-up on this machine and prints what it resolved: the
// program and data folders, the host settings read, and the steps taken.
#include <QCoreApplication>
#include <cstdio>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"

namespace {
void Print(const char* label, const QString& value) {
  std::printf("%-16s %s\n", label, value.toLocal8Bit().constData());
}
}  // namespace

int main(int argc, char** argv) {
  const TBootstrapReport report = RunSettingsBootstrap(argc, argv);
  QCoreApplication app(argc, argv);
  MarkMainThread();
  std::printf("Kestrova suite %s\n", SUITE_VERSION);
  Print("program folder", ProgramFolder());
  Print("data folder", DataFolder());
  Print("player.ini", PlayerIni().ReadSuccessful ? QStringLiteral("read") : PlayerIni().ReadErrorText);
  Print("system.ini", SystemIni().ReadSuccessful ? QStringLiteral("read") : SystemIni().ReadErrorText);
  Print("start-up steps", report.Steps.join(QStringLiteral(", ")));
  RunSettingsShutdown();
  return 0;
}
