/*
 * Tests the export window, TExportFrm, against a recording TExportEngine. The window runs each
 * profile and then announces its events to the host (locally) or uploads them (remotely). The
 * fixture builds a temporary user folder holding a default profile and a second profile, "other".
 * It records every message box and answers it with IDOK. Run, Notify and Upload only append a
 * TCall. Run can be held with FHold to inspect the window mid-run, and it returns a playlist count
 * from FResults. Tests check which widgets are enabled, that options persist, and the order and
 * replace flag of announcements when a profile fails or the host refuses.
 * TheHostKeepsTheEventsOfAProfileThatFailed swaps in the real engine and a simulated host.
 */
#include "frm_export.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ad_context.h"
#include "ad_settings.h"
#include "foundation/hx_errors.h"
#include "foundation/com_paths.h"
#include "platform/msgbox.h"
#include "platform/secret_store.h"
#include "support/hostsim_client.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// One recorded engine call. Fields that do not apply to a kind keep their defaults.
struct TCall {
  QString Kind;  // "run", "notify", "upload"
  QString WorkFolder;
  bool NoUpdateEvent = false, Remote = false, Replace = false;
  QString Password;
};

/// A user folder with the default profile and one profile file, a recording
/// engine whose runs can be held, and every message box recorded.
class ExportFrmTest : public ::testing::Test {
protected:
  // Closes any export log that is still open, then points the user, data and secret key locations
  // at the temporary folder. The empty current profile selects the default one.
  void SetUp() override {
    CloseProcessExportLog();
    InitAdSettings(FDir.Path());
    SetUserFolder(FDir.Path());
    SetDataFolder(FDir.Path());
    SetCurrentProfile(QString());
    SetUserSecretKeyFile(FDir.File(QStringLiteral("secret.key")));
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
    QDir().mkpath(GetProfileFolder());
    // Saves a second profile on disk so every run covers two profiles: the default one first, then
    // "other".
    TSpotwellIni other;
    other.FWorkFolder = QStringLiteral("/w/other/");
    other.FRemotePort = 1;
    ASSERT_TRUE(other.Save(GetProfilePath(QStringLiteral("other"))));
    FDefaults = std::make_shared<TSpotwellIni>();
    FDefaults->FWorkFolder = QStringLiteral("/w/default/");
    ReplaceAdSettings(FDefaults);

    // Run waits while FHold is set and then returns the count for the work folder, 2 unless
    // FResults says otherwise. Two profiles at 2 each make the "4 playlists" in the summary; -1
    // marks a failed profile.
    FEngine.Run = [this](const TAdContext& c, bool, bool noUpdate, bool remote) {
      while (FHold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Record({"run", c.Ini().FWorkFolder, noUpdate, remote, false, {}});
      return FResults.value(c.Ini().FWorkFolder, 2);
    };
    FEngine.Notify = [this](const TSpotwellIni& s, bool replace) {
      Record({"notify", s.FWorkFolder, false, false, replace, {}});
      return true;
    };
    // Upload fails only when FUploadError is set, and passes that text back through err.
    FEngine.Upload = [this](const TSpotwellIni& s, QString& err, bool replace) {
      Record({"upload", s.FWorkFolder, false, false, replace, s.RemotePassword()});
      if (!FUploadError.isEmpty()) err = FUploadError;
      return FUploadError.isEmpty();
    };
  }
  // Restores the message box handler and clears the key file, host window and services, so none of
  // them carry into the next test.
  void TearDown() override {
    CloseProcessExportLog();
    SetMessageBoxHandler(FOldBox);
    SetUserSecretKeyFile(QString());
    SetHostWindow(0);
    SetProcessAdServices({});
  }

  // Calls may be recorded while the test is reading them, so both Record and Of take FLock.
  void Record(TCall call) {
    std::lock_guard<std::mutex> g(FLock);
    FCalls.push_back(std::move(call));
  }
  std::vector<TCall> Of(const QString& kind) {
    std::lock_guard<std::mutex> g(FLock);
    std::vector<TCall> out;
    for (const TCall& c : FCalls)
      if (c.Kind == kind) out.push_back(c);
    return out;
  }

  // Waits until the window is exposed so that geometry and visibility checks hold.
  std::unique_ptr<TExportFrm> Show() {
    auto f = std::make_unique<TExportFrm>();
    f->SetEngine(FEngine);
    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    return f;
  }
  // Fails the test when no child has that object name, and returns null in that case.
  template <class T>
  static T* Find(TExportFrm& f, const char* name) {
    T* w = f.findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  TTestDir FDir;
  std::shared_ptr<TSpotwellIni> FDefaults;
  TExportEngine FEngine;
  std::atomic<bool> FHold{false};
  QHash<QString, int> FResults;
  QString FUploadError;
  std::mutex FLock;
  std::vector<TCall> FCalls;
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOldBox;
};

// With no host window the host boxes are disabled and unticked, even though the profile asks for
// events.
TEST_F(ExportFrmTest, WithoutAHostTheHostBoxesAreOff) {
  FDefaults->FExportEvents = true;
  FDefaults->FCreateUpdateEvent = true;
  auto f = Show();
  EXPECT_FALSE(Find<QCheckBox>(*f, "CheckBox2")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>(*f, "CheckBox2")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(*f, "chCreateUpdateEvent")->isEnabled());
  EXPECT_FALSE(Find<QComboBox>(*f, "cbUpdatePeriod")->isEnabled());
  EXPECT_FALSE(f->NotifyHostChecked());
}

// Host window 5 counts as present. The host box ticks from FExportEvents. The update box enables
// the period, the group edit and its label, and unticking the host box disables all of them.
TEST_F(ExportFrmTest, EnablingRulesFollowTheTwoHostBoxes) {
  SetHostWindow(5);
  FDefaults->FExportEvents = true;
  auto f = Show();
  auto* host = Find<QCheckBox>(*f, "CheckBox2");
  auto* update = Find<QCheckBox>(*f, "chCreateUpdateEvent");
  auto* period = Find<QComboBox>(*f, "cbUpdatePeriod");
  auto* group = Find<QLineEdit>(*f, "edUpdateEvGroup");
  auto* groupLabel = Find<QLabel>(*f, "Label4");
  ASSERT_TRUE(host->isChecked());
  EXPECT_TRUE(update->isEnabled());
  EXPECT_FALSE(period->isEnabled());
  update->click();
  EXPECT_TRUE(period->isEnabled());
  EXPECT_TRUE(group->isEnabled());
  EXPECT_TRUE(groupLabel->isEnabled());
  host->click();
  EXPECT_FALSE(update->isEnabled());
  EXPECT_FALSE(period->isEnabled());
  EXPECT_FALSE(group->isEnabled());
  // The group edit sits right of its label's text.
  EXPECT_GT(group->x(), groupLabel->x());

  // The other box just toggles and is not tied to the host boxes.
  auto* always = Find<QCheckBox>(*f, "CheckBox1");
  always->click();
  EXPECT_TRUE(always->isChecked());
}

// Ticking remote grows the window to 8 px below the remote export button. It disables both local
// buttons and writes FRemote into the window's settings. Unticking restores the height.
TEST_F(ExportFrmTest, RemoteShowsItsPanelAndLocksTheLocalRun) {
  auto f = Show();
  const int localHeight = f->height();
  Find<QCheckBox>(*f, "chRemote")->click();
  EXPECT_GT(f->height(), localHeight);
  EXPECT_EQ(f->height(), Find<QPushButton>(*f, "btRemoteExport")->geometry().bottom() + 1 + 8);
  EXPECT_FALSE(Find<QPushButton>(*f, "Button1")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(*f, "Button2")->isEnabled());
  EXPECT_TRUE(f->DefAdSettings().FRemote);
  Find<QCheckBox>(*f, "chRemote")->click();
  EXPECT_EQ(f->height(), localHeight);
  EXPECT_TRUE(Find<QPushButton>(*f, "Button1")->isEnabled());
}

// Period 1440 is entry 1 and entry 0 saves 60. A port that is not a number saves 0. Closing the
// window saves the options into the default profile file.
TEST_F(ExportFrmTest, OptionsLoadAndSaveIntoTheDefaultProfile) {
  FDefaults->SetUpdateEventPeriod(1440);
  FDefaults->FUpdateEventGroup = QStringLiteral("Ads");
  FDefaults->FRemoteAddress = QStringLiteral("radio.example");
  FDefaults->FRemotePort = 9100;
  FDefaults->SetRemotePassword(QStringLiteral("pw"));
  FDefaults->FRemoteExportAudio = false;
  auto f = Show();
  EXPECT_EQ(Find<QComboBox>(*f, "cbUpdatePeriod")->currentIndex(), 1);
  EXPECT_EQ(Find<QLineEdit>(*f, "edUpdateEvGroup")->text(), QStringLiteral("Ads"));
  EXPECT_EQ(Find<QLineEdit>(*f, "edRemotePort")->text(), QStringLiteral("9100"));
  EXPECT_EQ(Find<QLineEdit>(*f, "edRemotePassword")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Find<QCheckBox>(*f, "chRemoteAudio")->isChecked());

  Find<QComboBox>(*f, "cbUpdatePeriod")->setCurrentIndex(0);
  Find<QLineEdit>(*f, "edRemotePort")->setText(QStringLiteral("port"));
  Find<QLineEdit>(*f, "edRemotePassword")->setText(QStringLiteral("new"));
  f->close();

  TSpotwellIni saved;
  saved.Read(GetDefaultSettingsPath());
  EXPECT_EQ(saved.UpdateEventPeriod(), 60);
  EXPECT_EQ(saved.FRemotePort, 0);  // not a number
  EXPECT_EQ(saved.RemotePassword(), QStringLiteral("new"));
  EXPECT_EQ(saved.FUpdateEventGroup, QStringLiteral("Ads"));
  // Stored protected: the file holds the marked cipher text of "new", not
  // the password (the base64 text may hold any three letters by chance).
  const QByteArray text = TTestDir::Read(GetDefaultSettingsPath());
  // Takes the text between the quote after "RemotePassword = '" and the next quote.
  const qsizetype at = text.indexOf("  RemotePassword = '");
  ASSERT_GE(at, 0) << text.toStdString();
  const qsizetype from = at + qsizetype(qstrlen("  RemotePassword = '"));
  const QString stored = QString::fromLatin1(text.mid(from, text.indexOf('\'', from) - from));
  EXPECT_TRUE(TSecretStore::IsProtected(stored)) << stored.toStdString();
  EXPECT_EQ(stored, saved.StoredRemotePassword()) << "the value the read took";
  QString plain, errorText;
  ASSERT_TRUE(UserSecretStore().Unprotect(stored, "spotwell/RemotePassword", plain, errorText))
      << errorText.toStdString();
  EXPECT_EQ(plain, QStringLiteral("new"));
}

// While Run is held, both close() and reject() are ignored. Once released, the window closes by
// itself after announcing each profile in run order.
TEST_F(ExportFrmTest, LocalRunCannotBeClosedAndAnnouncesEveryProfileInOrder) {
  SetHostWindow(5);
  FDefaults->FExportEvents = true;
  bool exported = false;
  auto f = Show();
  f->SetOnExported([&] { exported = true; });
  FHold = true;
  Find<QPushButton>(*f, "Button1")->click();
  EXPECT_TRUE(f->Working());
  EXPECT_TRUE(Find<QProgressBar>(*f, "ActivityIndicator1")->isVisible());
  EXPECT_FALSE(Find<QCheckBox>(*f, "chRemote")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(*f, "Button2")->isEnabled());
  f->close();
  f->reject();
  QTest::qWait(20);
  EXPECT_TRUE(f->isVisible());

  FHold = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f->isVisible(); }, 10000));
  const auto runs = Of(QStringLiteral("run"));
  ASSERT_EQ(runs.size(), 2u);
  // Only the default profile writes the update event. Its announcement replaces the host's earlier
  // events, and the next one adds to them.
  EXPECT_FALSE(runs[0].NoUpdateEvent);  // only the default profile writes the update event
  EXPECT_TRUE(runs[1].NoUpdateEvent);
  const auto notes = Of(QStringLiteral("notify"));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].WorkFolder, QStringLiteral("/w/default/"));
  EXPECT_TRUE(notes[0].Replace);
  EXPECT_EQ(notes[1].WorkFolder, QStringLiteral("/w/other/"));
  EXPECT_FALSE(notes[1].Replace);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Completed"));
  // 4 playlists: 2 from each profile.
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Operation completed. 4 playlists were saved to /w/default/ folder."
                                           "\r\n\r\nEvents were saved to /w/default/Events.sdl file."));
  EXPECT_TRUE(exported);
  EXPECT_EQ(AdSettingsPtr(), FDefaults);  // the window's settings object is current again
}

// The host drops every earlier Spotwell event on a replacing announcement:
// after a failed profile none replaces, and the box says whose events the
// host keeps.
TEST_F(ExportFrmTest, AFailedProfileIsCountedApartNotAnnouncedAndNothingReplaces) {
  SetHostWindow(5);
  FDefaults->FExportEvents = true;
  // The default profile fails with -1 and "other" returns 3. In both ways only "other" is
  // announced or uploaded, without replacing, and OnExported is not called.
  FResults[QStringLiteral("/w/default/")] = -1;
  FResults[QStringLiteral("/w/other/")] = 3;
  const QString kept = QStringLiteral("The host keeps the events it had of profile (Default) from before this run");
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    {
      std::lock_guard<std::mutex> g(FLock);
      FCalls.clear();
    }
    FBoxes.clear();
    bool exported = false;
    auto f = Show();
    f->SetOnExported([&] { exported = true; });
    if (remote) Find<QCheckBox>(*f, "chRemote")->click();
    Find<QPushButton>(*f, remote ? "btRemoteExport" : "Button1")->click();
    // A run is over when neither the local nor the remote export is working.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->Working() && !f->WorkingRemote(); }, 10000));
    const auto notes = Of(remote ? QStringLiteral("upload") : QStringLiteral("notify"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].WorkFolder, QStringLiteral("/w/other/"));
    EXPECT_FALSE(notes[0].Replace);
    ASSERT_EQ(FBoxes.size(), 1u);
    if (!remote) {
      EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Operation completed. 3 playlists")))
          << FBoxes[0].Text.toStdString();
    }
    EXPECT_TRUE(FBoxes[0].Text.contains(QStringLiteral("The export failed for: (Default)."))) << FBoxes[0].Text.toStdString();
    EXPECT_TRUE(FBoxes[0].Text.contains(kept)) << FBoxes[0].Text.toStdString();
    EXPECT_FALSE(exported);
    f->close();
  }
  // Without the host box nothing is announced, so the box says nothing of the host.
  FBoxes.clear();
  FDefaults->FExportEvents = false;
  FDefaults->FRemote = false;
  auto f = Show();
  Find<QPushButton>(*f, "Button1")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f->Working(); }, 10000));
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_FALSE(FBoxes[0].Text.contains(kept)) << FBoxes[0].Text.toStdString();
}

/// One ad at 08:00 on every day, exported into work.
void Schedule(TSpotwellIni& s, const QString& work, const QString& audio) {
  s.FVersion = 1;
  s.FWorkFolder = work;
  s.SetHours(8, true);
  s.SetMinutes(0, true);
  TAdTrackPar& ad = s.FAdTracks.Add().Value();
  ad.FDisplayName = QStringLiteral("Spot");
  ad.FAltTracks.Add(audio);
  // Days 1 to 7 each get an 08:00 mark. The profile that succeeds gives the summary's "7
  // playlists".
  for (int day = 1; day <= 7; ++day) {
    TMarkItem& m = ad.FMarks.Add();
    m.FHour = 8;
    m.FMinute = 0;
    m.FDay = day;
  }
}

// The real export, told to the substitute host: one profile's working
// folder cannot be made, so the other's announcement must not replace, or
// the host would drop the failed profile's events. A later profile failing
// counts as much as the first: nothing is announced before all have run.
TEST_F(ExportFrmTest, TheHostKeepsTheEventsOfAProfileThatFailed) {
  // Every file reports a duration of 20000, whatever it holds.
  TAdServices services;
  services.MediaDuration = [](const QString&) { return int64_t(20000); };
  SetProcessAdServices(services);
  const QString audio = FDir.Write(QStringLiteral("spot.wav"), "RIFF");
  // The work folder path runs through a regular file, so creating it fails with "Not a directory".
  const QString blocked = FDir.Write(QStringLiteral("blocker"), "x") + QStringLiteral("/work/");
  // Runs once with the default profile failing and once with "other" failing, so a failure after
  // the good profile is covered as well.
  for (const bool otherFails : {false, true}) {
    SCOPED_TRACE(otherFails ? "other fails" : "default fails");
    THostSimClient host;
    ASSERT_TRUE(host.Start());
    SetHostWindow(host.Handle());
    FBoxes.clear();
    const QString defaultWork = FDir.File(QStringLiteral("work/default/"));
    const QString otherWork = FDir.File(QStringLiteral("work/other/"));
    FDefaults->FAdTracks.Clear();
    Schedule(*FDefaults, otherFails ? defaultWork : blocked, audio);
    FDefaults->FExportEvents = true;
    TSpotwellIni other;
    Schedule(other, otherFails ? blocked : otherWork, audio);
    // The profile file already exists from SetUp and from the previous round. This call comes
    // before the Save that overwrites it.
    other.AllowReplacingFile();
    ASSERT_TRUE(other.Save(GetProfilePath(QStringLiteral("other"))));

    auto f = Show();
    // Swaps in the real engine, so the profiles are written to disk and announced to the simulated
    // host.
    f->SetEngine(TExportEngine::Default());
    Find<QPushButton>(*f, "Button1")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->isVisible(); }, 30000));

    // The host must get exactly one announcement, for the profile that worked, with replace 0 and
    // an Events.sdl that holds an event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.Received().isEmpty(); }, 10000));
    const QList<QJsonObject> got = host.Received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0][QStringLiteral("file")].toString(), (otherFails ? defaultWork : otherWork) + QStringLiteral("Events.sdl"));
    EXPECT_EQ(got[0][QStringLiteral("replace")].toInt(), 0);
    EXPECT_TRUE(THostSimClient::FileContent(got[0]).contains("[event0]"));
    // One box: the summary says which profile failed and why.
    const QString name = otherFails ? QStringLiteral("other") : QStringLiteral("(Default)");
    const QString why = QStringLiteral("%1: Export error: Cannot create folder %2: Not a directory").arg(name, blocked);
    ASSERT_EQ(FBoxes.size(), 1u);
    const std::string text = FBoxes[0].Text.toStdString();
    EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Operation completed. 7 playlists"))) << text;
    EXPECT_TRUE(FBoxes[0].Text.contains(QStringLiteral("The export failed for: %1.").arg(name))) << text;
    EXPECT_TRUE(FBoxes[0].Text.contains(why)) << text;
    EXPECT_TRUE(FBoxes[0].Text.contains(
        QStringLiteral("The host keeps the events it had of profile %1 from before this run").arg(name)))
        << text;
    // The log is closed before its file is read.
    CloseProcessExportLog();
    const QString log = QString::fromUtf8(TTestDir::Read(DataFolder() + QStringLiteral("Log/ads_export_log.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("Export of profile %1 failed (Export error: Cannot create folder %2: "
                                            "Not a directory); it was not sent to the host")
                                 .arg(name, blocked)))
        << log.toStdString();
  }
}

// The "other" profile file is cut off mid-value and its backup removed. It must be neither run nor
// sent, and the box reports it as damaged with no usable backup, both locally and remotely.
TEST_F(ExportFrmTest, AnUnreadProfileIsNeitherRunNorSentAndTheBoxSaysWhy) {
  SetHostWindow(5);
  FDefaults->FExportEvents = true;
  const QString other = GetProfilePath(QStringLiteral("other"));
  FDir.Write(QStringLiteral("Profile/Spotwell/other.adsprofile"), "object TSpotwellIni\r\n  WorkFolder = '/w/");
  ASSERT_TRUE(QFile::remove(other + QStringLiteral(".bak")));
  struct TWay {
    const char* Name;
    bool Remote;
  };
  for (const TWay way : {TWay{"local", false}, TWay{"remote", true}}) {
    SCOPED_TRACE(way.Name);
    {
      std::lock_guard<std::mutex> g(FLock);
      FCalls.clear();
    }
    FBoxes.clear();
    bool exported = false;
    auto f = Show();
    f->SetOnExported([&] { exported = true; });
    if (way.Remote) Find<QCheckBox>(*f, "chRemote")->click();
    Find<QPushButton>(*f, way.Remote ? "btRemoteExport" : "Button1")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->Working() && !f->WorkingRemote(); }, 10000));
    const auto runs = Of(QStringLiteral("run"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].WorkFolder, QStringLiteral("/w/default/"));
    EXPECT_EQ(Of(way.Remote ? QStringLiteral("upload") : QStringLiteral("notify")).size(), 1u);
    ASSERT_EQ(FBoxes.size(), 1u);
    EXPECT_TRUE(FBoxes[0].Text.contains(QStringLiteral("The export failed for: other."))) << FBoxes[0].Text.toStdString();
    EXPECT_TRUE(FBoxes[0].Text.contains(QStringLiteral("is damaged and has no usable backup")));
    EXPECT_FALSE(exported);
    f->close();
  }
}

// Notify throws for the default profile. The following announcement for "other" then replaces, the
// box carries the host's error after the usual summary, and OnExported is not called.
TEST_F(ExportFrmTest, AnAnnouncementTheHostDidNotTakeIsInTheBoxAndTheNextOneReplaces) {
  SetHostWindow(5);
  FDefaults->FExportEvents = true;
  FEngine.Notify = [this](const TSpotwellIni& s, bool replace) -> bool {
    Record({"notify", s.FWorkFolder, false, false, replace, {}});
    if (s.FWorkFolder == QStringLiteral("/w/default/"))
      throw Exception(QStringLiteral("The host was not told of /w/default/Events.sdl: the host did not answer"));
    return true;
  };
  bool exported = false;
  auto f = Show();
  f->SetOnExported([&] { exported = true; });
  Find<QPushButton>(*f, "Button1")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f->isVisible(); }, 10000));
  const auto notes = Of(QStringLiteral("notify"));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[1].Replace);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(QStringLiteral("Operation completed. 4 playlists")));
  EXPECT_TRUE(FBoxes[0].Text.contains(QStringLiteral("the host did not answer"))) << FBoxes[0].Text.toStdString();
  EXPECT_FALSE(exported);
}

// A host is present but the host box is unticked, so both profiles run and nothing is announced.
TEST_F(ExportFrmTest, HostBoxUncheckedAnnouncesNothing) {
  SetHostWindow(5);
  auto f = Show();
  ASSERT_FALSE(Find<QCheckBox>(*f, "CheckBox2")->isChecked());
  Find<QPushButton>(*f, "Button1")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f->isVisible(); }, 10000));
  EXPECT_EQ(Of(QStringLiteral("run")).size(), 2u);
  EXPECT_TRUE(Of(QStringLiteral("notify")).empty());
}

// With uploads failing and Run held, the remote run ignores close(). Every profile is still run
// with the remote and no-update flags. Uploading stops after the first, replacing upload, and the
// error shows in a box captioned "Remote". The window stays open.
TEST_F(ExportFrmTest, RemoteRunStopsUploadingAfterTheFirstErrorAndStaysOpen) {
  FUploadError = QStringLiteral("HTTP 500");
  auto f = Show();
  Find<QCheckBox>(*f, "chRemote")->click();
  Find<QLineEdit>(*f, "edRemotePassword")->setText(QStringLiteral("pw"));
  FHold = true;
  Find<QPushButton>(*f, "btRemoteExport")->click();
  EXPECT_TRUE(f->WorkingRemote());
  EXPECT_FALSE(Find<QPushButton>(*f, "Button4")->isEnabled());
  f->close();
  EXPECT_TRUE(f->isVisible());
  FHold = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f->WorkingRemote(); }, 10000));
  EXPECT_EQ(Of(QStringLiteral("run")).size(), 2u);  // every profile is still written locally
  for (const TCall& r : Of(QStringLiteral("run"))) EXPECT_TRUE(r.Remote && r.NoUpdateEvent);
  const auto uploads = Of(QStringLiteral("upload"));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].Replace);
  EXPECT_EQ(uploads[0].Password, QStringLiteral("pw"));
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Error exporting ads: HTTP 500"));
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Remote"));
  EXPECT_TRUE(f->isVisible());
}

// The profile "other" was saved without a password, yet both uploads carry "pw", so the default
// profile's remote options are used for each. Only the first upload replaces. On success the
// window shows one box and closes.
TEST_F(ExportFrmTest, RemoteRunThatSucceedsCopiesTheOptionsAndCloses) {
  auto f = Show();
  Find<QCheckBox>(*f, "chRemote")->click();
  Find<QLineEdit>(*f, "edRemotePassword")->setText(QStringLiteral("pw"));
  Find<QPushButton>(*f, "btRemoteExport")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f->isVisible(); }, 10000));
  const auto uploads = Of(QStringLiteral("upload"));
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_FALSE(uploads[1].Replace);
  EXPECT_EQ(uploads[1].Password, QStringLiteral("pw"));  // the default profile's options
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Ads exported successfully."));
}

}  // namespace
