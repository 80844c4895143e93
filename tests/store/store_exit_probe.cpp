// A tool's life without the store's teardown: opens a SQLite library, reads
// one track, and ends by returning from main or by exit(), leaving what is
// open to the exit handlers.
//
//   store_exit_probe <tag library folder> <data folder> <track> return|exit
#include <QString>
#include <cstdlib>
#include <cstring>

#include "store/TagEdit.h"
#include "store/Tagger.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  SetTagLibFolder(QString::fromLocal8Bit(argv[1]));
  InitStoreUnits();
  TDatabaseParams p;
  p.Init();
  p.UsrDir = QString::fromLocal8Bit(argv[2]) + u'/';
  p.DBPath = p.UsrDir + QStringLiteral("tracks.db");
  InitAdditionalInfoStorage(aiSQLite, p);
  TPlaylistEntry e;
  const int code = ReadTrackInfo(QString::fromLocal8Bit(argv[3]), e, kReadTagsAndInfo).testFlag(trTag) ? 7 : 3;
  if (std::strcmp(argv[4], "exit") == 0) std::exit(code);
  return code;
}
