// Makes a small Cratebook library in a folder of its own and, on a machine
// with a display, opens Cratebook on it: tagged tones in a few folders, the
// embedded SQLite track database with one library "Demo" holding them (added
// as Add folder adds them, lengths and all), a program folder of links to
// the built one, and base.ini reopening the library. Prints where
// everything went. Without a display it says so and makes nothing.
//
//   cratebook_demo [folder]     (default: a new folder under the temp folder)
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>

#include "foundation/com_baseini.h"
#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_systemsettings.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "support/child_process.h"
#include "support/wav_writer.h"

#include "cb_addtracks.h"

namespace {

void Print(const QString& text) { std::printf("%s\n", text.toLocal8Bit().constData()); }

bool HasDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return false;
  return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

struct TDemoTrack {
  const char* Folder;
  const char* Artist;
  const char* Title;
  const char* Genre;
  double Seconds;
  double Hz;
};

const TDemoTrack kTracks[] = {
    {"Rock", "The Amplifiers", "Feedback Loop", "Rock", 6, 330},
    {"Rock", "The Amplifiers", "Open Chord", "Rock", 5, 392},
    {"Rock", "Granite Road", "Night Drive", "Rock", 7, 294},
    {"Jazz", "Blue Quarter", "Late Set", "Jazz", 8, 262},
    {"Jazz", "Blue Quarter", "Brushes", "Jazz", 4, 349},
    {"Jingles", "Station", "Top of the Hour", "Jingle", 3, 523},
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!HasDisplay()) {
    Print(QStringLiteral("No display: the Cratebook demo is not opened."));
    return 0;
  }
  QString folder;
  if (argc > 1) {
    folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  } else {
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/cratebook-demo-XXXXXX"));
    temp.setAutoRemove(false);
    folder = temp.path();
  }
  folder += u'/';

  // "Cratebook/" is the program folder Cratebook is given: links to the
  // built one (the programs, Templates...), so that Clipsmith starts from
  // the list and Library > Print finds its template. Without a uid.ini it is
  // also the data folder, and the track database lies in its parent.
  const QString program = folder + QStringLiteral("Cratebook/");
  QString error;
  if (!LinkProgramFolder(program, &error)) {
    std::fprintf(stderr, "Cannot lay out the program folder: %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  SetProgramFolder(program);
  SetDataFolder(program);
  SetTagLibFolder(BuiltProgramFolder());
  InitStoreUnits();
  InitTagEditing(0, false);
  TdmSQLite* db = dmSQLite.load();
  int libraryId = -1;
  if (!db || !db->PingResult() || !db->LibraryCreate(QStringLiteral("Demo"), libraryId)) {
    std::fprintf(stderr, "Cannot create the demo library in %s\n", folder.toLocal8Bit().constData());
    return 1;
  }
  int added = 0;
  for (const TDemoTrack& t : kTracks) {
    const QString dir = folder + QStringLiteral("Music/") + QLatin1String(t.Folder) + u'/';
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("%1 - %2.wav").arg(QLatin1String(t.Artist), QLatin1String(t.Title));
    try {
      WriteWavFile(file, TTestAudio().Tone(t.Seconds, t.Hz).Silence(0.5));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Cannot write %s: %s\n", file.toLocal8Bit().constData(), e.what());
      return 1;
    }
    TPlaylistEntry entry;
    entry.Filename = file;
    entry.Artist = QLatin1String(t.Artist);
    entry.Title = QLatin1String(t.Title);
    entry.Genre = QLatin1String(t.Genre);
    entry.Album = QStringLiteral("Demo Sessions");
    (void)WriteTrackInfo(file, entry, kWriteTags);
    const TAddTrackResult result = AddTrackFile(file, -1, libraryId, TAddTrackRules());
    if (!result.Added) {
      std::fprintf(stderr, "Cannot add %s: %s\n", file.toLocal8Bit().constData(),
                   result.Reason.toLocal8Bit().constData());
      return 1;
    }
    ++added;
  }
  {
    TBaseIni ini;
    ini.LastBaseId = libraryId;
    if (!ini.Save()) return 1;
  }
  DoneStoreUnits();
  Print(QStringLiteral("Demo library \"Demo\" with %1 tracks made in %2").arg(added).arg(folder));
  Print(QStringLiteral("Tracks in %1Music/, database %2").arg(folder, GetTracksDBPath(!SystemIni().SQLitePathDedicated)));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KESTROVA_PROGRAM_FOLDER"), program);
  QProcess cratebook;
  cratebook.setProcessEnvironment(env);
  cratebook.setProgram(program + QStringLiteral("cratebook"));
  qint64 pid = 0;
  if (!cratebook.startDetached(&pid)) {
    std::fprintf(stderr, "cratebook did not start\n");
    return 1;
  }
  Print(QStringLiteral("Cratebook opened (process %1)").arg(pid));
  return 0;
}
