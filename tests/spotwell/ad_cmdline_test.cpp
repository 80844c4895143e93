/*
 * Covers the hidden export that the command line starts: parsing the arguments, counting the
 * results of profile runs, copying export options between profiles, and running every profile
 * through a fake engine. The fixture writes a default profile and two named ones, each with its
 * own work folder. The engine's run, notify and upload functions record each call in order, so a
 * test can read back the sequence of runs and announcements. Message boxes are captured and
 * answered with OK. The export log, host window, current profile and key file are process-wide, so
 * they are reset after each test.
 */
#include "ad_cmdline.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <vector>

#include "ad_settings.h"
#include "foundation/com_paths.h"
#include "platform/msgbox.h"
#include "platform/secret_store.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// The table shows the positions the parser reads. -player= counts only as the first argument and
// in lower case, and -hidden only as the second, in any case. -skipevents and -remote count only
// as the third, with -remote in lower case alone; in the last row -remote comes fourth and is not
// seen.
TEST(ExportArgumentsTest, TheArgumentMatrix) {
  struct TCase {
    QStringList Args;
    bool HasPlayer;
    uint32_t Host;
    bool Hidden, Skip, Remote;
  };
  const TCase cases[] = {
      {{}, false, 0, false, false, false},
      {{"-player=77"}, true, 77, false, false, false},
      {{"-PLAYER=77"}, false, 0, false, false, false},          // "-player=" keeps its case
      {{"-player=abc"}, true, 0, false, false, false},          // not a number: no host
      {{"-player=12", "-hidden"}, true, 12, true, false, false},
      {{"-player=12", "-HiDDen"}, true, 12, true, false, false},  // any case
      {{"x", "-hidden"}, false, 0, true, false, false},         // hidden without a host
      {{"-hidden"}, false, 0, false, false, false},             // only the second argument counts
      {{"-player=5", "-hidden", "-SKIPEVENTS"}, true, 5, true, true, false},
      {{"-player=5", "-hidden", "-remote"}, true, 5, true, false, true},
      {{"-player=5", "-hidden", "-REMOTE"}, true, 5, true, false, false},  // lower case only
      {{"-player=5", "-hidden", "-skipevents", "-remote"}, true, 5, true, true, false},
  };
  for (const TCase& c : cases) {
    // The program name is put first so the table's arguments start at index 1, as in a real
    // command line.
    const QStringList args = QStringList{QStringLiteral("spotwell")} + c.Args;
    SCOPED_TRACE(args.join(u' ').toStdString());
    const TExportArguments a = ParseExportArguments(args);
    EXPECT_EQ(a.HasPlayer, c.HasPlayer);
    EXPECT_EQ(a.HostWindow, c.Host);
    EXPECT_EQ(a.Hidden, c.Hidden);
    EXPECT_EQ(a.SkipEvents, c.Skip);
    EXPECT_EQ(a.Remote, c.Remote);
  }
}

TEST(ExportTallyTest, FailedRunsCountApartAndKeepTheReplacement) {
  TExportTally t;
  // A failed run, given a negative result, makes Add return false, yet Replace still answers true
  // until Announced is called; an empty profile name is listed as (Default).
  EXPECT_FALSE(t.Add(QString(), -1));
  EXPECT_TRUE(t.Replace());
  EXPECT_TRUE(t.Add(QStringLiteral("b"), 3));
  t.Announced();
  EXPECT_FALSE(t.Replace());
  EXPECT_TRUE(t.Add(QStringLiteral("c"), 0));
  // After three Adds with one failure, Playlists reads 3 and Succeeded reads 2.
  EXPECT_EQ(t.Playlists(), 3);
  EXPECT_EQ(t.Succeeded(), 2);
  EXPECT_EQ(t.Failed(), QStringList{QStringLiteral("(Default)")});
}

TEST(ExportOptionsTest, CopyTakesTheExportOptionsOnly) {
  TSpotwellIni from, to;
  from.FCreateUpdateEvent = true;
  from.FExportEvents = true;
  from.SetUpdateEventPeriod(1440);
  from.FRemoteAddress = QStringLiteral("https://radio.example");
  from.FRemotePort = 9443;
  from.SetRemotePassword(QStringLiteral("s3cret"));
  from.FRemoteExportAudio = false;
  from.FRemote = true;
  from.FUpdateEventGroup = QStringLiteral("G");
  from.FWorkFolder = QStringLiteral("/a/");
  to.FWorkFolder = QStringLiteral("/b/");
  // The target profile comes first and the source second.
  CopyExportOptions(to, from);
  EXPECT_TRUE(to.FCreateUpdateEvent);
  EXPECT_TRUE(to.FExportEvents);
  EXPECT_EQ(to.UpdateEventPeriod(), 1440);
  EXPECT_EQ(to.FRemoteAddress, from.FRemoteAddress);
  EXPECT_EQ(to.FRemotePort, 9443);
  EXPECT_EQ(to.RemotePassword(), QStringLiteral("s3cret"));
  EXPECT_FALSE(to.FRemoteExportAudio);
  // Not export options: each profile keeps its own.
  EXPECT_FALSE(to.FRemote);
  EXPECT_TRUE(to.FUpdateEventGroup.isEmpty());
  EXPECT_EQ(to.FWorkFolder, QStringLiteral("/b/"));
}

/// One engine call as the fake engine saw it.
struct TCall {
  QString Kind;          // "run", "notify", "upload"
  QString WorkFolder;    // tells the profiles apart
  // Replace is filled only for notify and upload calls, and the other flags only for run calls.
  bool HasOwner = false, NoUpdateEvent = false, Remote = false, Replace = false;
  bool CreateUpdateEvent = false;
};

/// A user folder with the default profile and two profile files whose
/// names sort differently by case, and a fake engine that records calls.
class HiddenExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    CloseProcessExportLog();  // the next line opens it in this test's folder
    // Settings, user and data folders all point at the temporary folder, so the profiles and the
    // export log are written there.
    InitAdSettings(FDir.Path());
    SetUserFolder(FDir.Path());
    SetDataFolder(FDir.Path());
    SetUserSecretKeyFile(FDir.File(QStringLiteral("secret.key")));
    // The previous handler is kept for TearDown; each box is recorded and answered with IDOK, so
    // no run waits on a dialog.
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
    QDir().mkpath(GetProfileFolder());
    // All three profiles are saved with the update event turned on, which lets a test see which
    // runs keep it.
    Save(GetDefaultSettingsPath(), QStringLiteral("/w/default/"), true);
    Save(GetProfilePath(QStringLiteral("beta")), QStringLiteral("/w/beta/"), true);
    Save(GetProfilePath(QStringLiteral("Alpha")), QStringLiteral("/w/alpha/"), true);
    // A run returns 2 unless FResults names its work folder. A negative result first reports an
    // error through the context, and that text reaches the export log.
    FOptions.Engine.Run = [this](const TAdContext& c, bool owner, bool noUpdate, bool remote) {
      FCalls.push_back({"run", c.Ini().FWorkFolder, owner, noUpdate, remote, false, c.Ini().FCreateUpdateEvent});
      const int result = FResults.value(c.Ini().FWorkFolder, 2);
      // As the engine does: a failed run has reported why.
      if (result < 0)
        c.ReportError(QStringLiteral("Export error: Cannot create folder %1: Not a directory").arg(c.Ini().FWorkFolder),
                      QStringLiteral("Spotwell"), MB_ICONERROR);
      return result;
    };
    // Notify records the replace flag and always succeeds.
    FOptions.Engine.Notify = [this](const TSpotwellIni& s, bool replace) {
      FCalls.push_back({"notify", s.FWorkFolder, false, false, false, replace, false});
      return true;
    };
    // Upload fails only for the work folder in FFailUpload, and then fills in the error text.
    FOptions.Engine.Upload = [this](const TSpotwellIni& s, QString& err, bool replace) {
      FCalls.push_back({"upload", s.FWorkFolder, false, false, false, replace, false});
      if (s.FWorkFolder == FFailUpload) {
        err = QStringLiteral("500 Internal Server Error");
        return false;
      }
      return true;
    };
  }
  // These settings are process-wide and would otherwise carry into the next test.
  void TearDown() override {
    CloseProcessExportLog();
    SetMessageBoxHandler(FOldBox);
    SetUserSecretKeyFile(QString());
    SetCurrentProfile(QString());
    SetHostWindow(0);
  }

  static void Save(const QString& path, const QString& workFolder, bool updateEvent) {
    TSpotwellIni s;
    s.FWorkFolder = workFolder;
    s.FCreateUpdateEvent = updateEvent;
    ASSERT_TRUE(s.Save(path));
  }

  // The exit code starts at -1 so a parse that never sets it shows up; the call itself must report
  // that it handled the command line.
  int Run(const QStringList& args) {
    int exitCode = -1;
    EXPECT_TRUE(ParseExportCommandLine(QStringList{QStringLiteral("spotwell")} + args, exitCode, FOptions));
    return exitCode;
  }

  // Keeps the recorded order among the calls of one kind.
  std::vector<TCall> Of(const QString& kind) const {
    std::vector<TCall> out;
    for (const TCall& c : FCalls)
      if (c.Kind == kind) out.push_back(c);
    return out;
  }

  TTestDir FDir;
  THiddenExportOptions FOptions;
  QHash<QString, int> FResults;  // run result by work folder; 2 otherwise
  QString FFailUpload;
  std::vector<TCall> FCalls;
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOldBox;
};

// Without -hidden the parser returns false and leaves the exit code as it was, but the host window
// from -player= is still stored.
TEST_F(HiddenExportTest, WithoutHiddenNothingRunsButTheHostIsTaken) {
  int exitCode = 7;
  EXPECT_FALSE(ParseExportCommandLine({QStringLiteral("spotwell"), QStringLiteral("-player=41")}, exitCode, FOptions));
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(HostWindow(), 41u);
  EXPECT_TRUE(FCalls.empty());
}

TEST_F(HiddenExportTest, EveryProfileRunsAndIsAnnouncedDefaultFirstThenByName) {
  // -HIDDEN in capitals still counts.
  EXPECT_EQ(Run({QStringLiteral("-player=9"), QStringLiteral("-HIDDEN")}), 0);
  EXPECT_EQ(HostWindow(), 9u);
  // Runs go in this order: default first, then Alpha, then beta.
  const auto runs = Of(QStringLiteral("run"));
  ASSERT_EQ(runs.size(), 3u);
  const QStringList order = {QStringLiteral("/w/default/"), QStringLiteral("/w/alpha/"), QStringLiteral("/w/beta/")};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].WorkFolder, order[int(i)]);
    EXPECT_FALSE(runs[i].HasOwner);
    EXPECT_FALSE(runs[i].NoUpdateEvent);
    EXPECT_FALSE(runs[i].Remote);
    // Only the default profile may write the update event.
    EXPECT_EQ(runs[i].CreateUpdateEvent, i == 0);
  }
  // Each profile is announced in the same order, and only the first announcement replaces.
  const auto notes = Of(QStringLiteral("notify"));
  ASSERT_EQ(notes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(notes[i].WorkFolder, order[int(i)]);
    EXPECT_EQ(notes[i].Replace, i == 0);
  }
  EXPECT_TRUE(Of(QStringLiteral("upload")).empty());
  EXPECT_TRUE(FBoxes.empty());
}

// The host drops every earlier Spotwell event on a replacing announcement,
// so after any failed profile none replaces: it keeps the failed one's.
TEST_F(HiddenExportTest, AfterAFailedProfileNoAnnouncementReplaces) {
  // Each profile fails in turn. The display names differ from the folders, with the default shown
  // as (Default).
  const QStringList all = {QStringLiteral("/w/default/"), QStringLiteral("/w/alpha/"), QStringLiteral("/w/beta/")};
  const QStringList names = {QStringLiteral("(Default)"), QStringLiteral("Alpha"), QStringLiteral("beta")};
  for (int f = 0; f < all.size(); ++f) {
    const QString& failing = all[f];
    const QString& name = names[f];
    SCOPED_TRACE(failing.toStdString());
    FCalls.clear();
    FResults.clear();
    FResults[failing] = -1;
    // The log is closed and deleted so each round reads only its own messages.
    CloseProcessExportLog();
    QFile::remove(DataFolder() + QStringLiteral("Log/ads_export_log.txt"));
    // One failed profile makes the exit code 1.
    EXPECT_EQ(Run({QStringLiteral("-player=9"), QStringLiteral("-hidden")}), 1);
    // Every profile runs before the first announcement.
    ASSERT_EQ(FCalls.size(), 5u);
    // Five calls in all: three runs, then the two announcements of the profiles that succeeded.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(FCalls[i].Kind, QStringLiteral("run"));
    QStringList announced;
    for (const TCall& n : Of(QStringLiteral("notify"))) {
      announced << n.WorkFolder;
      EXPECT_FALSE(n.Replace);
    }
    QStringList expected = all;
    expected.removeOne(failing);
    EXPECT_EQ(announced, expected);
    CloseProcessExportLog();
    const QString log = QString::fromUtf8(TTestDir::Read(DataFolder() + QStringLiteral("Log/ads_export_log.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("Export of profile %1 failed (Export error: Cannot create folder %2: "
                                            "Not a directory); it was not sent to the host")
                                 .arg(name, failing)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The host keeps the events it had of profile %1 from before").arg(name)))
        << log.toStdString();
  }
}

TEST_F(HiddenExportTest, AnUnreadProfileIsNeitherRunNorAnnounced) {
  // The text stops inside a quoted value, so the file cannot be read.
  const QByteArray garbled = "object TSpotwellIni\r\n  WorkFolder = '/w/";
  struct TCase {
    const char* Name;
    QString File;     // garbled
    bool KeepBackup;  // its ".bak" stays usable
    QStringList Runs;
    int ExitCode;
  };
  // Without a usable backup the garbled profile is skipped and the exit code is 1; with a good
  // .bak beside it every profile runs and the exit code is 0.
  const TCase cases[] = {
      {"default", GetDefaultSettingsPath(), false, {"/w/alpha/", "/w/beta/"}, 1},
      {"a profile", GetProfilePath(QStringLiteral("Alpha")), false, {"/w/default/", "/w/beta/"}, 1},
      {"with a backup", GetDefaultSettingsPath(), true, {"/w/default/", "/w/alpha/", "/w/beta/"}, 0},
  };
  // Boxes are shown here so the damage message is captured.
  FOptions.ShowBoxes = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FCalls.clear();
    FBoxes.clear();
    const QByteArray good = TTestDir::Read(c.File);
    const auto write = [](const QString& path, const QByteArray& bytes) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(bytes), bytes.size());
    };
    write(c.File, garbled);
    if (c.KeepBackup) write(c.File + QStringLiteral(".bak"), good);
    else QFile::remove(c.File + QStringLiteral(".bak"));

    EXPECT_EQ(Run({QStringLiteral("-player=9"), QStringLiteral("-hidden")}), c.ExitCode);
    QStringList runs;
    for (const TCall& r : Of(QStringLiteral("run"))) runs << r.WorkFolder;
    EXPECT_EQ(runs, c.Runs);
    const auto notes = Of(QStringLiteral("notify"));
    ASSERT_EQ(notes.size(), size_t(c.Runs.size()));
    // The first announcement replaces only when no profile failed.
    EXPECT_EQ(notes[0].Replace, c.KeepBackup);  // only a run without a failed profile replaces
    if (c.KeepBackup) {
      EXPECT_TRUE(FBoxes.empty());
    } else {
      ASSERT_EQ(FBoxes.size(), 1u);
      EXPECT_TRUE(FBoxes[0].Text.contains(QStringLiteral("is damaged and has no usable backup"))) << FBoxes[0].Text.toStdString();
    }
    // The good bytes are put back so the next case starts from three readable profiles.
    write(c.File, good);
  }
}

TEST_F(HiddenExportTest, SkipEventsAnnouncesNothing) {
  // -SkipEvents in mixed case still counts: every profile runs and none is announced.
  EXPECT_EQ(Run({QStringLiteral("-player=9"), QStringLiteral("-hidden"), QStringLiteral("-SkipEvents")}), 0);
  EXPECT_EQ(Of(QStringLiteral("run")).size(), 3u);
  EXPECT_TRUE(Of(QStringLiteral("notify")).empty());
}

TEST_F(HiddenExportTest, RemoteUploadsEachSucceededProfileAndReportsUploadErrorsByExitCode) {
  FResults[QStringLiteral("/w/alpha/")] = -1;
  FFailUpload = QStringLiteral("/w/beta/");
  // Alpha's run fails and beta's upload fails; either one alone gives exit code 1.
  EXPECT_EQ(Run({QStringLiteral("-player=9"), QStringLiteral("-hidden"), QStringLiteral("-remote")}), 1);
  for (const TCall& r : Of(QStringLiteral("run"))) {
    // With -remote each run gets both the no-update-event flag and the remote flag.
    EXPECT_TRUE(r.NoUpdateEvent);
    EXPECT_TRUE(r.Remote);
  }
  const auto uploads = Of(QStringLiteral("upload"));
  ASSERT_EQ(uploads.size(), 2u);  // alpha's partial export is not uploaded
  EXPECT_EQ(uploads[0].WorkFolder, QStringLiteral("/w/default/"));
  EXPECT_FALSE(uploads[0].Replace);  // the remote host keeps alpha's events
  EXPECT_EQ(uploads[1].WorkFolder, QStringLiteral("/w/beta/"));
  EXPECT_FALSE(uploads[1].Replace);
  // A remote export sends no announcements to the host.
  EXPECT_TRUE(Of(QStringLiteral("notify")).empty());
  EXPECT_TRUE(FBoxes.empty());  // upload errors never show a box
}

TEST_F(HiddenExportTest, AnAnnouncementTheRecordCannotCarryFailsTheRun) {
  // Notify throws instead of returning false.
  FOptions.Engine.Notify = [](const TSpotwellIni&, bool) -> bool { throw Exception(QStringLiteral("Path too long")); };
  FOptions.ShowBoxes = true;
  EXPECT_EQ(Run({QStringLiteral("-player=9"), QStringLiteral("-hidden")}), 1);
  // Three boxes are shown, and the first one's whole text is the thrown message.
  ASSERT_EQ(FBoxes.size(), 3u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Path too long"));
}

}  // namespace
