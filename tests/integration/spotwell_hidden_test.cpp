// The spotwell program's hidden export, run as the host's scheduler runs it:
// every profile is exported and announced to the substitute host, and a
// profile that fails shows in the exit code and on standard error.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <sys/stat.h>

#include <functional>

#include "ad_settings.h"
#include "support/hostsim_client.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace {

QByteArray Replaced(QByteArray text, const QByteArray& from, const QByteArray& to) {
  EXPECT_TRUE(text.contains(from)) << from.toStdString();
  return text.replace(from, to);
}

/// A program folder holding a schedule: the default profile and the
/// profiles "beta" and "Alpha", each with one ad at 08:00 every day.
class SpotwellHiddenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // One level down: the track database lives in the data folder's parent,
    // which must be ours as well.
    FFolder = FDir.File(QStringLiteral("station/"));
    QDir().mkpath(FFolder);
    InitAdSettings(FFolder);
    SetUserFolder(FFolder);
    QDir().mkpath(GetProfileFolder());
    FAudio = FDir.File(QStringLiteral("spot.wav"));
    WriteWavFile(FAudio, TTestAudio().Tone(2.0, 440));
    ASSERT_TRUE(FHost.Start());
  }

  QString Work(const QString& name) const { return FFolder + QStringLiteral("work/") + name + u'/'; }

  void Profile(const QString& path, const QString& workFolder) {
    TSpotwellIni s;
    s.FVersion = 1;
    s.FWorkFolder = workFolder;
    s.SetHours(8, true);
    s.SetMinutes(0, true);
    TAdTrackPar& ad = s.FAdTracks.Add().Value();
    ad.FDisplayName = QStringLiteral("Spot");
    ad.FAltTracks.Add(FAudio);
    for (int day = 1; day <= 7; ++day) {
      TMarkItem& m = ad.FMarks.Add();
      m.FHour = 8;
      m.FMinute = 0;
      m.FDay = day;
    }
    ASSERT_TRUE(s.Save(path));
  }

  /// Runs spotwell with the arguments; its exit code, stderr in err.
  int RunSpotwell(const QStringList& args, QString& err, const QString& programFolder = QString()) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROVA_PROGRAM_FOLDER"), programFolder.isEmpty() ? FFolder : programFolder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SPOTWELL_PATH), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  QStringList Announced() const {
    QStringList out;
    for (const QJsonObject& e : FHost.Received()) {
      EXPECT_EQ(e[QStringLiteral("name")].toString(), QStringLiteral("COPYDATA_EVENTS_FILE"));
      out << QStringLiteral("%1 %2").arg(e[QStringLiteral("replace")].toInt()).arg(e[QStringLiteral("file")].toString());
    }
    return out;
  }

  TTestDir FDir;
  QString FFolder;
  QString FAudio;
  THostSimClient FHost;
};

TEST_F(SpotwellHiddenTest, ExportsEveryProfileAndAnnouncesEachInNameOrder) {
  Profile(GetDefaultSettingsPath(), Work(QStringLiteral("default")));
  Profile(GetProfilePath(QStringLiteral("beta")), Work(QStringLiteral("beta")));
  Profile(GetProfilePath(QStringLiteral("Alpha")), Work(QStringLiteral("alpha")));
  QString err;
  const QString player = QStringLiteral("-player=%1").arg(FHost.Handle());
  ASSERT_EQ(RunSpotwell({player, QStringLiteral("-Hidden")}, err), 0) << err.toStdString();

  for (const char* name : {"default", "alpha", "beta"}) {
    SCOPED_TRACE(name);
    const QDir work(Work(QString::fromLatin1(name)));
    EXPECT_EQ(work.entryList({QStringLiteral("*.m3u8")}, QDir::Files).size(), 7);  // 08:00 on each day
    EXPECT_TRUE(work.exists(QStringLiteral("Events.sdl")));
  }
  const QString events = QStringLiteral("Events.sdl");
  EXPECT_EQ(Announced(), (QStringList{QStringLiteral("1 ") + Work(QStringLiteral("default")) + events,
                                      QStringLiteral("0 ") + Work(QStringLiteral("alpha")) + events,
                                      QStringLiteral("0 ") + Work(QStringLiteral("beta")) + events}));

  // With -skipevents the playlists are made again but nothing is announced.
  ASSERT_EQ(RunSpotwell({player, QStringLiteral("-hidden"), QStringLiteral("-SKIPEVENTS")}, err), 0);
  EXPECT_EQ(FHost.Received().size(), 3);
}

// A FIFO in place of the settings file is neither waited on nor replaced:
// the run ends, and the other profiles are exported.
TEST_F(SpotwellHiddenTest, AFifoInPlaceOfTheSettingsIsNotWaitedOn) {
  const QByteArray fifo = QFile::encodeName(GetDefaultSettingsPath());
  ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
  Profile(GetProfilePath(QStringLiteral("Alpha")), Work(QStringLiteral("alpha")));
  QString err;
  const QString player = QStringLiteral("-player=%1").arg(FHost.Handle());
  const int rc = RunSpotwell({player, QStringLiteral("-hidden")}, err);
  EXPECT_NE(rc, -1) << "killed or hung: " << err.toStdString();
  struct stat st{};
  ASSERT_EQ(::stat(fifo.constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(QFile::exists(Work(QStringLiteral("alpha")) + QStringLiteral("Events.sdl")));
}

TEST_F(SpotwellHiddenTest, AFailedProfileEndsNonZeroAndIsNotAnnounced) {
  // A working folder under a plain file cannot be made.
  const QString blocker = FDir.Write(QStringLiteral("blocker"), "x");
  Profile(GetDefaultSettingsPath(), blocker + QStringLiteral("/work/"));
  Profile(GetProfilePath(QStringLiteral("Alpha")), Work(QStringLiteral("alpha")));
  QString err;
  const int rc = RunSpotwell({QStringLiteral("-player=%1").arg(FHost.Handle()), QStringLiteral("-hidden")}, err);
  EXPECT_NE(rc, 0);
  // The system says why the folder could not be made.
  EXPECT_TRUE(err.contains(QStringLiteral("Export error: Cannot create folder ") + blocker +
                           QStringLiteral("/work/: Not a directory")))
      << err.toStdString();
  // The host keeps its earlier events of the failed profile.
  EXPECT_EQ(Announced(), QStringList{QStringLiteral("0 ") + Work(QStringLiteral("alpha")) + QStringLiteral("Events.sdl")});
  const QString log = QString::fromUtf8(TTestDir::Read(FFolder + QStringLiteral("Log/ads_export_log.txt")));
  EXPECT_TRUE(log.contains(QStringLiteral("Export of profile (Default) failed"))) << log.toStdString();
}

TEST_F(SpotwellHiddenTest, AnUnreadableProfileIsAFailedRunThatTouchesNothing) {
  // What the defaults would export into, with the last good run's files.
  const QString defaultWork = FFolder + QStringLiteral("AdPlaylists/");
  QDir().mkpath(defaultWork);
  const QString old = FDir.Write(QStringLiteral("station/AdPlaylists/1 Mon_08-00.m3u8"), "#EXTM3U\r\n/old.mp3\r\n");
  const QByteArray garbled = "object TSpotwellIni\r\n  AdTracks = <\r\n    item\r\n      Value.Pri";
  FDir.Write(QStringLiteral("station/spotwell.ini"), garbled);
  Profile(GetProfilePath(QStringLiteral("Alpha")), Work(QStringLiteral("alpha")));
  QString err;
  EXPECT_EQ(RunSpotwell({QStringLiteral("-player=%1").arg(FHost.Handle()), QStringLiteral("-hidden")}, err), 1);
  EXPECT_TRUE(err.contains(QStringLiteral("is damaged and has no usable backup"))) << err.toStdString();
  EXPECT_TRUE(QFile::exists(old));
  EXPECT_FALSE(QFile::exists(defaultWork + QStringLiteral("Events.sdl")));
  EXPECT_EQ(TTestDir::Read(GetDefaultSettingsPath() + QStringLiteral(".broken")), garbled);
  // Nothing replaces: the host keeps the default profile's earlier events.
  EXPECT_EQ(Announced(), QStringList{QStringLiteral("0 ") + Work(QStringLiteral("alpha")) + QStringLiteral("Events.sdl")});
}

// Whichever profile fails, and however, the host gets the other one without
// the replace flag: a replacing announcement would drop the failed
// profile's events, which this run cannot give it again.
TEST_F(SpotwellHiddenTest, WhicheverProfileFailsTheHostKeepsItsEvents) {
  struct TFailure {
    const char* Name;
    std::function<void(const QString& file, const QString& work)> Make;  // on a good profile
    bool DefaultOnly;  // a missing profile file is a profile that was deleted
  };
  const auto cut = [](const QString& file, const std::function<QByteArray(QByteArray)>& edit) {
    const QByteArray text = TTestDir::Read(file);
    QFile::remove(file + QStringLiteral(".bak"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(edit(text));
  };
  const TFailure failures[] = {
      {"missing",
       [](const QString& file, const QString&) {
         QFile::remove(file);
         QFile::remove(file + QStringLiteral(".bak"));
       },
       true},
      {"damaged", [&](const QString& file, const QString&) { cut(file, [](QByteArray) { return "}}{{ \x01\x02"; }); }, false},
      {"empty", [&](const QString& file, const QString&) { cut(file, [](QByteArray) { return QByteArray(); }); }, false},
      {"cut short",
       [&](const QString& file, const QString&) { cut(file, [](QByteArray t) { return t.left(t.size() / 2); }); },
       false},
      {"Priority = 4O",
       [&](const QString& file, const QString&) {
         cut(file, [](QByteArray t) { return Replaced(t, "Value.Priority = 49", "Value.Priority = 4O"); });
       },
       false},
      // Read-only, and the events file's name taken by a folder, which stops
      // the run even where permissions do not (as root).
      {"a working folder it cannot write",
       [](const QString&, const QString& work) {
         ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("Events.sdl")));
         ASSERT_TRUE(QFile(work).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
       },
       false},
  };
  const QString events = QStringLiteral("Events.sdl");
  const QString defaultFile = GetDefaultSettingsPath();
  const QString nightFile = GetProfilePath(QStringLiteral("night"));
  for (const TFailure& f : failures) {
    for (const bool nightFails : {false, true}) {
      if (nightFails && f.DefaultOnly) continue;
      SCOPED_TRACE(std::string(f.Name) + (nightFails ? " night" : " default"));
      for (const char* name : {"default", "night"}) {
        QFile(Work(QString::fromLatin1(name))).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(Work(QString::fromLatin1(name))).removeRecursively();
      }
      for (const QString& file : {defaultFile, nightFile})
        for (const char* suffix : {"", ".bak", ".broken"}) QFile::remove(file + QLatin1String(suffix));
      Profile(defaultFile, Work(QStringLiteral("default")));
      Profile(nightFile, Work(QStringLiteral("night")));
      const QString failingWork = Work(QLatin1String(nightFails ? "night" : "default"));
      QDir().mkpath(failingWork);
      f.Make(nightFails ? nightFile : defaultFile, failingWork);

      THostSimClient host;
      ASSERT_TRUE(host.Start());
      QString err;
      EXPECT_EQ(RunSpotwell({QStringLiteral("-player=%1").arg(host.Handle()), QStringLiteral("-hidden")}, err), 1)
          << err.toStdString();
      const QString kept = nightFails ? QStringLiteral("night") : QStringLiteral("(Default)");
      EXPECT_TRUE(err.contains(QStringLiteral("The host keeps the events it had of profile %1 from before").arg(kept)))
          << err.toStdString();
      const QString other = Work(QLatin1String(nightFails ? "default" : "night")) + events;
      QStringList got;
      for (const QJsonObject& e : host.Received())
        got << QStringLiteral("%1 %2").arg(e[QStringLiteral("replace")].toInt()).arg(e[QStringLiteral("file")].toString());
      EXPECT_EQ(got, QStringList{QStringLiteral("0 ") + other});
    }
  }
  QFile(Work(QStringLiteral("night"))).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile(Work(QStringLiteral("default"))).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A hand edit that broke the profile is exported from the last good save,
// and the run says which file was damaged.
TEST_F(SpotwellHiddenTest, ADamagedProfileWithABackupSaysTheBackupWasUsed) {
  Profile(GetDefaultSettingsPath(), Work(QStringLiteral("default")));
  const QByteArray broken = "object TSpotwellIni\r\n  WorkFolder = '/half";
  FDir.Write(QStringLiteral("station/spotwell.ini"), broken);
  QString err;
  const QString player = QStringLiteral("-player=%1").arg(FHost.Handle());
  EXPECT_EQ(RunSpotwell({player, QStringLiteral("-hidden")}, err), 0) << err.toStdString();
  const QString file = GetDefaultSettingsPath();
  EXPECT_TRUE(err.contains(QStringLiteral("The profile %1 is damaged (").arg(file))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("its backup %1.bak was used in its place, and the damaged file was kept as "
                                          "%1.broken")
                               .arg(file)))
      << err.toStdString();
  EXPECT_EQ(TTestDir::Read(file + QStringLiteral(".broken")), broken);
  EXPECT_EQ(QDir(Work(QStringLiteral("default"))).entryList({QStringLiteral("*.m3u8")}, QDir::Files).size(), 7);
  EXPECT_EQ(Announced(), QStringList{QStringLiteral("1 ") + Work(QStringLiteral("default")) + QStringLiteral("Events.sdl")});
}

// A mistyped program folder: nothing is made there, nothing is announced,
// whether the export runs hidden or the window was to open.
TEST_F(SpotwellHiddenTest, AProgramFolderThatDoesNotExistIsReportedAndLeftUnmade) {
  const QString typo = FDir.File(QStringLiteral("statoin/"));
  const QString player = QStringLiteral("-player=%1").arg(FHost.Handle());
  struct TStart {
    QStringList Args;
    QString Says;
  };
  const TStart starts[] = {
      {{player, QStringLiteral("-hidden")}, QStringLiteral("nothing was exported")},
      {{player}, QStringLiteral("Spotwell did not start and made nothing there")},
      {{}, QStringLiteral("Spotwell did not start and made nothing there")},
  };
  for (const TStart& start : starts) {
    SCOPED_TRACE(start.Args.join(u' ').toStdString());
    QString err;
    EXPECT_EQ(RunSpotwell(start.Args, err, typo), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("The program folder %1 (KESTROVA_PROGRAM_FOLDER) does not exist; %2")
                                 .arg(typo, start.Says)))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(typo));
    EXPECT_FALSE(QFileInfo::exists(FDir.File(QStringLiteral("tracks.db"))));  // nor beside it
  }
  EXPECT_TRUE(FHost.Received().isEmpty());
}

TEST_F(SpotwellHiddenTest, AHostBusyPastTheTimeOutFailsTheRunAndTheNextProfileReplaces) {
  THostSimClient busy(QJsonObject{{QStringLiteral("busyMs"), 12000}, {QStringLiteral("busyCount"), 1}});
  ASSERT_TRUE(busy.Start());
  Profile(GetDefaultSettingsPath(), Work(QStringLiteral("default")));
  Profile(GetProfilePath(QStringLiteral("Alpha")), Work(QStringLiteral("alpha")));
  QString err;
  EXPECT_EQ(RunSpotwell({QStringLiteral("-player=%1").arg(busy.Handle()), QStringLiteral("-hidden")}, err), 1);
  EXPECT_TRUE(err.contains(QStringLiteral("did not answer within 10 s"))) << err.toStdString();
  const QString log = QString::fromUtf8(TTestDir::Read(FFolder + QStringLiteral("Log/ads_export_log.txt")));
  EXPECT_TRUE(log.contains(QStringLiteral("The host was not told of ") + Work(QStringLiteral("default")))) << log.toStdString();
  // The busy host read the first one late, after Spotwell had given up on it.
  ASSERT_TRUE(busy.WaitForEntries(2, 10000));
  const QList<QJsonObject> got = busy.Received();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[1][QStringLiteral("file")].toString(), Work(QStringLiteral("alpha")) + QStringLiteral("Events.sdl"));
  EXPECT_EQ(got[1][QStringLiteral("replace")].toInt(), 1);
}

/// A mistake a station makes in its schedule, run as the timer runs it.
struct TScheduleCase {
  const char* Name;
  /// Makes the default profile: the good one as written, then edited by hand
  /// (file text in, file text out; its ".bak" is gone then). Null: no
  /// default profile at all.
  std::function<QByteArray(const QByteArray& text)> Edit;
  int ExitCode;
  QStringList ErrorHas;    // each on standard error; none: standard error stays empty
  int DefaultPlaylists;    // in the default profile's working folder; -1: no Events.sdl there either
  QString PlaylistHas;     // in every one of those playlists (UTF-8)
  QStringList Announced;   // what the host got: replace flag and profile
};

TEST_F(SpotwellHiddenTest, AScheduleMistakeNeverReachesTheHostAsSuccess) {
  const TScheduleCase cases[] = {
      {"a default profile moved away", nullptr, 1, {QStringLiteral("spotwell.ini does not exist")}, -1, {},
       {QStringLiteral("0 alpha")}},
      {"a default profile whose ads were all removed",
       [this](const QByteArray&) {
         TSpotwellIni s;
         s.FVersion = 1;
         s.FWorkFolder = Work(QStringLiteral("default"));
         s.SetHours(8, true);
         s.SetMinutes(0, true);
         return ComponentToText(s);
       },
       0, {}, 0, {}, {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
      // A value the reader skips loses only itself, but the run says so.
      {"a misspelt flag",
       [](const QByteArray& t) { return Replaced(t, "Value.Active = True", "Value.Active = Flase"); }, 1,
       {QStringLiteral("spotwell.ini was read without a value"), QStringLiteral("Value.Active on line "),
        QStringLiteral(" (value Flase): Invalid property value")},
       7, QStringLiteral("spot.wav"), {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
      {"a flag given as a number",
       [](const QByteArray& t) { return Replaced(t, "Value.Active = True", "Value.Active = 0"); }, 1,
       {QStringLiteral("Value.Active on line "), QStringLiteral(" (value 0): ")}, 7, QStringLiteral("spot.wav"),
       {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
      {"a misspelt file list",
       [](const QByteArray& t) { return Replaced(t, "Value.AltTracks.Strings", "Value.AltTrack.Strings"); }, 1,
       {QStringLiteral("Value.AltTrack.Strings on line "), QStringLiteral("AltTrack does not exist")}, 0, {},
       {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
      // A profile that does not parse is not exported; the error names the value.
      {"a letter in a number",
       [](const QByteArray& t) { return Replaced(t, "Value.Priority = 49", "Value.Priority = 4O"); }, 1,
       {QStringLiteral("Invalid property value 4O of Value.Priority on line ")}, -1, {},
       {QStringLiteral("0 alpha")}},
      // A mask cut back to no blocks, or with a letter for a digit: the
      // schedule thins, so the run says so.
      {"a block-hour mask one short",
       [](const QByteArray& t) { return Replaced(t, "SHours = '00000000100", "SHours = '0000000100"); }, 1,
       {QStringLiteral("SHours (value '00000001000000000000000'): a mask of block hours has 23 characters")}, 0, {},
       {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
      {"an l for a 1 in the block minutes",
       [](const QByteArray& t) { return Replaced(t, "SMinutes = '1", "SMinutes = 'l"); }, 1,
       {QStringLiteral("SMinutes (value 'l0000"), QStringLiteral("character 1 is \"l\"")}, 0, {},
       {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
      {"a file name in UTF-8 without a byte-order mark",
       [](const QByteArray& t) {
         return Replaced(t, "spot.wav", QStringLiteral("B\u00e4ckerei S\u00fcd \u2013 spring 30s.wav").toUtf8());
       },
       0, {}, 7, QStringLiteral("B\u00e4ckerei S\u00fcd \u2013 spring 30s.wav"),
       {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
      // The playlists stay as the schedule says; the run names the file.
      {"a deleted ad file", [](const QByteArray& t) { return Replaced(t, "spot.wav", "gone.wav"); }, 0,
       {QStringLiteral("Ad \"Spot\": the file "), QStringLiteral("gone.wav does not exist")},
       7, QStringLiteral("gone.wav"), {QStringLiteral("1 default"), QStringLiteral("0 alpha")}},
  };
  const QString events = QStringLiteral("Events.sdl");
  WriteWavFile(FDir.File(QStringLiteral("B\u00e4ckerei S\u00fcd \u2013 spring 30s.wav")), TTestAudio().Tone(2.0, 440));
  for (const TScheduleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const QString& f : {GetDefaultSettingsPath(), GetProfilePath(QStringLiteral("Alpha"))}) {
      QFile::remove(f);
      QFile::remove(f + QStringLiteral(".bak"));
    }
    QDir(FFolder + QStringLiteral("work/")).removeRecursively();
    QDir(FFolder + QStringLiteral("AdPlaylists/")).removeRecursively();  // the defaults' working folder
    Profile(GetProfilePath(QStringLiteral("Alpha")), Work(QStringLiteral("alpha")));
    if (c.Edit) {
      Profile(GetDefaultSettingsPath(), Work(QStringLiteral("default")));
      const QByteArray text = TTestDir::Read(GetDefaultSettingsPath());
      QFile::remove(GetDefaultSettingsPath() + QStringLiteral(".bak"));
      FDir.Write(QStringLiteral("station/spotwell.ini"), c.Edit(text));
    }
    THostSimClient host;
    ASSERT_TRUE(host.Start());
    QString err;
    EXPECT_EQ(RunSpotwell({QStringLiteral("-player=%1").arg(host.Handle()), QStringLiteral("-hidden")}, err),
              c.ExitCode)
        << err.toStdString();
    if (c.ErrorHas.isEmpty()) {
      EXPECT_EQ(err, QString());
    }
    for (const QString& part : c.ErrorHas) EXPECT_TRUE(err.contains(part)) << err.toStdString();

    for (const QString& work : {Work(QStringLiteral("default")), FFolder + QStringLiteral("AdPlaylists/")}) {
      const QDir dir(work);
      const QStringList playlists = dir.entryList({QStringLiteral("*.m3u8")}, QDir::Files);
      if (c.DefaultPlaylists < 0 || work != Work(QStringLiteral("default"))) {
        EXPECT_TRUE(playlists.isEmpty()) << work.toStdString();
        EXPECT_FALSE(dir.exists(events)) << work.toStdString();
        continue;
      }
      EXPECT_EQ(playlists.size(), c.DefaultPlaylists);
      EXPECT_TRUE(dir.exists(events));
      for (const QString& name : playlists)
        EXPECT_TRUE(QString::fromUtf8(TTestDir::Read(dir.filePath(name))).contains(c.PlaylistHas)) << name.toStdString();
    }
    QStringList got;
    for (const QJsonObject& e : host.Received()) {
      const QString file = e[QStringLiteral("file")].toString();
      const QString profile = file == Work(QStringLiteral("default")) + events ? QStringLiteral("default")
                              : file == Work(QStringLiteral("alpha")) + events ? QStringLiteral("alpha")
                                                                                : file;
      got << QStringLiteral("%1 %2").arg(e[QStringLiteral("replace")].toInt()).arg(profile);
    }
    EXPECT_EQ(got, c.Announced);
  }
}

TEST_F(SpotwellHiddenTest, WithoutHiddenAndWithoutADisplayItSaysSoAndEnds) {
  Profile(GetDefaultSettingsPath(), Work(QStringLiteral("default")));
  QString err;
  EXPECT_EQ(RunSpotwell({QStringLiteral("-player=1")}, err), 1);
  EXPECT_TRUE(err.contains(QStringLiteral("needs a display"))) << err.toStdString();
  EXPECT_FALSE(QFile::exists(Work(QStringLiteral("default")) + QStringLiteral("Events.sdl")));
}

}  // namespace
