// Runs the shared start-up on this machine and prints what it resolved: the
// program and data folders, the host settings read, the steps taken, and
// the track store it opened. It lives outside the program folder, so unless
// KESTROVA_PROGRAM_FOLDER names one it resolves the built program folder,
// as the programs there do.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_systemsettings.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"

namespace {
void Print(const char* label, const QString& value) {
  std::printf("%-16s %s\n", label, value.toLocal8Bit().constData());
}
}  // namespace

int main(int argc, char** argv) {
  QString programFolder = qEnvironmentVariable("KESTROVA_PROGRAM_FOLDER");
  if (programFolder.isEmpty()) programFolder = QStringLiteral(SUITE_PROGRAM_FOLDER);
  const TBootstrapReport report = RunSettingsBootstrap(argc, argv, programFolder);
  QCoreApplication app(argc, argv);
  MarkMainThread();
  std::printf("Kestrova suite %s\n", SUITE_VERSION);
  Print("program folder", ProgramFolder());
  Print("data folder", DataFolder());
  Print("player.ini", PlayerIni().ReadSuccessful ? QStringLiteral("read") : PlayerIni().ReadErrorText);
  Print("system.ini", SystemIni().ReadSuccessful ? QStringLiteral("read") : SystemIni().ReadErrorText);
  Print("start-up steps", report.Steps.join(QStringLiteral(", ")));

  // In the build tree the tag library sits in its own folder, not beside us.
  if (!QFile::exists(TagLibFolder() + u'/' + QLatin1String(kTagLibFileName)))
    SetTagLibFolder(QStringLiteral(SUITE_TAGLIB_DIR));
  InitStoreUnits();
  InitTagEditing(0, true);
  static const char* const kKinds[] = {"aiNotSet", "aiAPE", "aiSQLite", "aiMySQL", "aiFile", "aiFileSubdir"};
  Print("info storage", QString::fromLatin1(kKinds[AddInfoStorage()]));
  const TSystemIni& ini = SystemIni();
  const QString database = AddInfoStorage() == aiMySQL ? ini.MySqlHost + u'/' + ini.MySqlDatabase
                                                       : GetTracksDBPath(!ini.SQLitePathDedicated);
  const bool open = dmSQLite.load() && dmSQLite.load()->PingResult();
  Print("track database",
        database + (open ? QString() : QStringLiteral(" (not open: ") + GetLastDatabaseError() + u')'));
  DoneStoreUnits();
  RunSettingsShutdown();
  return 0;
}
