/*
 * Tests the program-level glue. It covers parsing -playerwnd and -profile, choosing the profile
 * file and loading it, starting the clipsmith editor as a child process and reporting its exit,
 * and answering the editor's track navigation. It also covers checking the sender of a request,
 * telling the host about the prelisten mute, and starting and stopping the program's units.
 * Messages travel between in-process TWinMsgEndpoint windows (TRecorder) and a simulated host,
 * THostSimClient. WaitUntil pumps the Qt event loop so that queued messages and child-exit reports
 * get delivered. Fixtures change process-wide state (data folder, program folder, parsed
 * arguments, environment) in SetUp and put it back in TearDown.
 */
#include "cb_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "audio/kv_normalize.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/com_settings.h"
#include "platform/winmsg/winmsg_messages.h"
#include "thrd_validate.h"
#include "support/hostsim_client.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

// Pumps events for up to 20 ms per pass until done() holds, and returns false once the deadline
// passes so callers can ASSERT on it. Replies and child exits arrive only through the event loop,
// so a plain check without pumping would see nothing.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// ---- the command line ----

struct TArgsCase {
  const char* Name;
  QStringList Arguments;
  // Zero means no usable handle was parsed.
  HWND PlayerWnd;
  QString Profile;
};

class CommandLine : public ::testing::TestWithParam<TArgsCase> {};

TEST_P(CommandLine, ParsesAsTheHostPassesIt) {
  // The cases fix the parser's rules. Switches are matched exactly, lowercase with a single dash.
  // The last occurrence wins even when it is invalid, which resets the handle to 0. A value is
  // everything after the first '='. A handle must be plain decimal, non-negative and in range, or
  // it becomes 0.
  const TCratebookArgs a = ParseCommandLineArgs(GetParam().Arguments);
  EXPECT_EQ(a.PlayerWnd, GetParam().PlayerWnd);
  EXPECT_EQ(a.Profile, GetParam().Profile);
}

// The lambda turns each case's Name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        TArgsCase{"Nothing", {}, 0, {}},
        TArgsCase{"Handle", {u"-playerwnd=123"_s}, 123, {}},
        TArgsCase{"AnyPosition", {u"extra"_s, u"-profile=/p/Evening.prf"_s, u"-playerwnd=7"_s}, 7,
                  u"/p/Evening.prf"_s},
        TArgsCase{"LaterWins", {u"-playerwnd=123"_s, u"-playerwnd=456"_s}, 456, {}},
        TArgsCase{"LaterNonNumberGivesZero", {u"-playerwnd=123"_s, u"-playerwnd=abc"_s}, 0, {}},
        TArgsCase{"NotDecimal", {u"-playerwnd=0x1F"_s}, 0, {}},
        TArgsCase{"TrailingJunk", {u"-playerwnd=12x"_s}, 0, {}},
        TArgsCase{"Negative", {u"-playerwnd=-5"_s}, 0, {}},
        TArgsCase{"TooLarge", {u"-playerwnd=99999999999"_s}, 0, {}},
        TArgsCase{"CaseSensitive", {u"-PlayerWnd=5"_s, u"-Profile=x.prf"_s}, 0, {}},
        TArgsCase{"ValueWithEquals", {u"-profile=/p/a=b.prf"_s}, 0, u"/p/a=b.prf"_s},
        TArgsCase{"EmptyProfileOverrides", {u"-profile=a.prf"_s, u"-profile="_s}, 0, {}},
        TArgsCase{"DoubleDashIgnored", {u"--profile=a.prf"_s, u"--playerwnd=3"_s}, 0, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the profile in effect ----

class ProfileInEffectTest : public ::testing::Test {
protected:
  // The profile is looked up under DataFolder(), and the host's last-profile ini is pointed into
  // the temporary folder, so only files written by the test are read.
  void SetUp() override {
    SetDataFolder(FDir.Path());
    QDir().mkpath(FDir.File(u"Profile"_s));
    SetLastProfileIniFile(FDir.File(u"Profile/lastprofile.ini"_s));
  }
  // The parsed arguments are global; clearing them keeps a -profile from one test out of the next.
  void TearDown() override { SetCratebookArgs({}); }
  TTestDir FDir;
};

// Precedence: a -profile path is used as given. Otherwise LastProfileName from the ini is joined
// to DataFolder() + "Profile/". Otherwise Default.prf is used, which is also what happens while
// the ini file does not exist.
TEST_F(ProfileInEffectTest, CommandLineProfileElseTheHostsLastOne) {
  SetCratebookArgs({});
  EXPECT_EQ(ProfileInEffect(), DataFolder() + u"Profile/Default.prf"_s);
  FDir.Write(u"Profile/lastprofile.ini"_s, "[LastProfile]\r\nLastProfileName=Evening.prf\r\n");
  EXPECT_EQ(ProfileInEffect(), DataFolder() + u"Profile/Evening.prf"_s);
  ParseCommandLine({u"-profile=/elsewhere/Night.prf"_s});
  EXPECT_EQ(ProfileInEffect(), u"/elsewhere/Night.prf"_s);
}

// The stored profile is cut to three file types, with the third renamed, so the loaded result
// proves the file was read and not left at its defaults. Passing true keeps the RearVolume already
// in the object; passing false sets it to the second argument.
TEST_F(ProfileInEffectTest, LoadingReadsTheFileAndKeepsOrSetsTheVolume) {
  TProfileStd stored;
  while (stored.FileTypes.Count() > 3) stored.FileTypes.Delete(stored.FileTypes.Count() - 1);
  stored.FileTypes[2].Name = u"Jingle"_s;
  stored.RearVolume = 55;
  SaveComponentToTextFile(stored, FDir.File(u"Profile/Default.prf"_s));
  SetCratebookArgs({});

  TProfileStd profile;
  profile.RearVolume = 37;
  LoadProfile(profile, 80, true);
  ASSERT_EQ(profile.FileTypes.Count(), 3);
  EXPECT_EQ(profile.FileTypes[2].Name, u"Jingle"_s);
  EXPECT_EQ(profile.RearVolume, 37);  // the volume of the running program stays
  LoadProfile(profile, 80, false);
  EXPECT_EQ(profile.RearVolume, 80);  // Cratebook's own last volume
}

// ---- starting the editor ----

/// An in-process window that records what it receives.
class TRecorder {
public:
  // Each delivered message is appended to Received, with a copy of any copy-data payload, so tests
  // can inspect it after pumping events.
  TRecorder()
      : FEndpoint(u"TRecorder"_s, [this](TMessage& m) {
          TReceived r{m.Msg, m.WParam, m.LParam, m.Sender, {}};
          if (m.CopyData) r.Data = *m.CopyData;
          Received.append(r);
        }) {}
  struct TReceived {
    uint32_t Msg;
    WPARAM WParam;
    LPARAM LParam;
    HWND Sender;
    TCopyData Data;
  };
  HWND Handle() const { return FEndpoint.Handle(); }
  QList<TReceived> Received;

private:
  // Declared after Received, so Received exists before the endpoint whose callback appends to it,
  // and outlives it.
  TWinMsgEndpoint FEndpoint;
};

class StartClipsmithTest : public ::testing::Test {
protected:
  // The program folder is pointed at the temporary folder, where the stub binary is linked as
  // "clipsmith", so StartClipsmith launches the stub. CLIPSMITH_STUB_DIR names the folder where
  // Runs and StubPids look for the stub's argv files. The last-profile ini named here does not
  // exist.
  void SetUp() override {
    FOldProgramFolder = ProgramFolder();
    SetProgramFolder(FDir.Path() + u'/');
    ASSERT_TRUE(QFile::link(QStringLiteral(CLIPSMITH_STUB), FDir.File(u"clipsmith"_s)));
    QDir().mkpath(FDir.File(u"out"_s));
    qputenv("CLIPSMITH_STUB_DIR", FDir.File(u"out"_s).toLocal8Bit());
    SetDataFolder(FDir.Path());
    SetLastProfileIniFile(FDir.File(u"lastprofile-none.ini"_s));
  }
  // The variables are cleared so that a later stub is not told to wait for a release file.
  void TearDown() override {
    qunsetenv("CLIPSMITH_STUB_DIR");
    qunsetenv("CLIPSMITH_STUB_WAIT");
    SetProgramFolder(FOldProgramFolder);
    SetCratebookArgs({});
  }
  // Each file holds one argument per line and ends with a newline; chop(1) removes it so split
  // yields no empty last element. Runs come back in entryList's name order, not in start order.
  QList<QStringList> Runs() const {
    QList<QStringList> runs;
    for (const QString& f : QDir(FDir.File(u"out"_s)).entryList({u"argv-*.txt"_s}, QDir::Files)) {
      QString text = QString::fromUtf8(TTestDir::Read(FDir.File(u"out/"_s + f)));
      text.chop(1);
      runs << text.split(u'\n');
    }
    return runs;
  }
  // The started editors, from their file names ("argv-<pid>.txt").
  QList<pid_t> StubPids() const {
    QList<pid_t> pids;
    for (const QString& f : QDir(FDir.File(u"out"_s)).entryList({u"argv-*.txt"_s}, QDir::Files))
      pids << pid_t(f.mid(5, f.size() - 9).toInt());
    return pids;
  }
  TTestDir FDir;
  QString FOldProgramFolder;
};

// A quote and a switch-like text inside the file name still arrive as one argv entry, and the
// handle arrives negated as "--handle=-<n>". The exit message carries in WParam a key that
// TakeExitedEntry turns into the entry once; a second take returns an empty string.
TEST_F(StartClipsmithTest, PassesFileProfileAndNegatedHandleAsSeparateArguments) {
  TRecorder window;
  // Quotes and switches in a name stay part of the one argument.
  const QString file = FDir.File(u"a \" --profile=evil \"b.mp3"_s);
  ParseCommandLine({u"-profile=/p/Morning show.prf"_s});
  ASSERT_TRUE(StartClipsmith(file, file, window.Handle()));
  ASSERT_TRUE(WaitUntil([&] { return !window.Received.isEmpty(); }));
  const QList<QStringList> runs = Runs();
  ASSERT_EQ(runs.size(), 1);
  EXPECT_EQ(runs[0], (QStringList{file, u"--profile=/p/Morning show.prf"_s,
                                  u"--handle=-"_s + QString::number(window.Handle())}));
  EXPECT_EQ(window.Received[0].Msg, MSG_TOOL_EXITED);
  EXPECT_EQ(TakeExitedEntry(window.Received[0].WParam), file);
  EXPECT_EQ(TakeExitedEntry(window.Received[0].WParam), QString());  // taken once
}

TEST_F(StartClipsmithTest, WithoutProfileSwitchTheEditorGetsTheHostsLastProfile) {
  SetLastProfileIniFile(FDir.Write(u"lastprofile.ini"_s, "[LastProfile]\r\nLastProfileName=Night.prf\r\n"));
  SetCratebookArgs({});
  TRecorder window;
  // An empty entry means no exit report. With no -profile given, the editor receives the ini's
  // LastProfileName under DataFolder() + "Profile/".
  ASSERT_TRUE(StartClipsmith(u"/music/x.mp3"_s, QString(), window.Handle()));
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 1; }));
  EXPECT_EQ(Runs()[0].value(1), u"--profile="_s + DataFolder() + u"Profile/Night.prf"_s);
  // No entry given: the end is not reported. Once the editor is reaped a
  // report would follow at once, so a short wait after that shows none came.
  const pid_t pid = StubPids().value(0);
  ASSERT_GT(pid, 0);
  // kill with signal 0 failing with ESRCH means the process is gone. The short wait that follows
  // then shows that no report came, rather than a report that was merely slow.
  ASSERT_TRUE(WaitUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  EXPECT_FALSE(WaitUntil([&] { return !window.Received.isEmpty(); }, 200));
}

// The stub blocks until the release file exists, so both editors run at the same time and
// StartClipsmith has to return without waiting for either. The entries are sorted because the
// order of the two exits is not fixed.
TEST_F(StartClipsmithTest, ReturnsAtOnceAndEachEditorReportsItsOwnEnd) {
  TRecorder window;
  const QString release = FDir.File(u"release"_s);
  qputenv("CLIPSMITH_STUB_WAIT", release.toLocal8Bit());
  ASSERT_TRUE(StartClipsmith(u"/music/one.mp3"_s, u"/music/one.mp3"_s, window.Handle()));
  ASSERT_TRUE(StartClipsmith(u"/music/two.mp3"_s, u"/music/two.mp3"_s, window.Handle()));
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 2; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_TRUE(window.Received.isEmpty());  // both still running
  FDir.Write(u"release"_s, "");
  ASSERT_TRUE(WaitUntil([&] { return window.Received.size() == 2; }));
  QStringList entries;
  for (const auto& r : window.Received) entries << TakeExitedEntry(r.WParam);
  entries.sort();
  EXPECT_EQ(entries, (QStringList{u"/music/one.mp3"_s, u"/music/two.mp3"_s}));
}

TEST_F(StartClipsmithTest, AMissingEditorIsReported) {
  QFile::remove(FDir.File(u"clipsmith"_s));
  // With the executable removed, the failure shows up as a false return.
  EXPECT_FALSE(StartClipsmith(u"/music/x.mp3"_s, u"/music/x.mp3"_s, 1));
}

// ---- track navigation ----

class TFakeRows : public INavigationRows {
public:
  // Records which rows were loaded and selected, so the test can check the side effects of
  // navigation.
  explicit TFakeRows(QStringList files) : Files(std::move(files)) {}
  int RowCount() const override { return int(Files.size()); }
  int FirstSelectedRow() const override { return Selected; }
  QString RowFileName(int row) const override { return Files.at(row); }
  void LoadRowEntry(int row) override { Loaded << row; }
  void SelectOnlyRow(int row) override { Selected = row; }
  QStringList Files;
  int Selected = -1;
  QList<int> Loaded;
};

struct TNavCase {
  const char* Name;
  int Selected;
  WPARAM Step;
  int Expected;  // the row opened; -1: MSG_TRACK_NONE
};

class TrackNavigation : public ::testing::TestWithParam<TNavCase> {
protected:
  // The changed-files list is process-wide. It is drained before and after each case so that no
  // case sees another's entries.
  void TearDown() override { (void)TakeChangedFiles(); }
};

TEST_P(TrackNavigation, AnswersTheEditorWithTheNeighbourOrNone) {
  const TNavCase& c = GetParam();
  (void)TakeChangedFiles();
  TFakeRows rows({u"/m/a.mp3"_s, u"/m/b.mp3"_s, u"/m/c.mp3"_s});
  rows.Selected = c.Selected;
  TRecorder editor;
  TRecorder self;
  // From the cases: step 1 opens the next row and -1 the previous one. Stepping off either end,
  // having no selection, or a step of 0 answers MSG_TRACK_NONE and changes nothing. Another step
  // such as 5 reopens the selected row itself.
  HandleTrackNavigate(rows, c.Step, editor.Handle(), self.Handle());
  ASSERT_TRUE(WaitUntil([&] { return !editor.Received.isEmpty(); }));
  // An extra pump gives any second message time to arrive, since exactly one answer is expected.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(editor.Received.size(), 1);
  const auto& r = editor.Received[0];
  if (c.Expected < 0) {
    EXPECT_EQ(r.Msg, MSG_TRACK_NONE);
    EXPECT_EQ(rows.Selected, c.Selected);
    EXPECT_TRUE(rows.Loaded.isEmpty());
    return;
  }
  ASSERT_EQ(r.Msg, WM_COPYDATA);
  EXPECT_EQ(r.Data.DwData, COPYDATA_TOOL_OPEN);
  // 2050 bytes are 1025 UTF-16 units: room for a 1024-character name plus its terminating zero.
  // The old and the new file are both reported as changed, in that order.
  ASSERT_EQ(r.Data.CbData(), 2050u);
  EXPECT_EQ(r.Sender, self.Handle());
  const auto data = RecordFromCopyData<TOpenTrackData>(r.Data);
  EXPECT_EQ(GetWideField(data.FileName), rows.Files[c.Expected]);
  EXPECT_EQ(rows.Selected, c.Expected);
  EXPECT_EQ(rows.Loaded, QList<int>{c.Expected});
  EXPECT_EQ(TakeChangedFiles(), (QStringList{rows.Files[c.Selected], rows.Files[c.Expected]}));
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackNavigation,
                         ::testing::Values(TNavCase{"NextFromFirst", 0, 1, 1}, TNavCase{"PreviousFromLast", 2, -1, 1},
                                           TNavCase{"NextOnLastRow", 2, 1, -1},
                                           TNavCase{"PreviousOnFirstRow", 0, -1, -1},
                                           TNavCase{"NothingSelected", -1, 1, -1},
                                           TNavCase{"StepZero", 1, 0, -1},
                                           TNavCase{"OtherStepKeepsTheRow", 1, 5, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A name that does not fit is answered with MSG_TRACK_NONE and leaves the selection alone, rather
// than being cut.
TEST(TrackNavigationName, ANameTooLongForTheRecordAnswersNoneInsteadOfACutName) {
  (void)TakeChangedFiles();
  const QString longName = u"/m/"_s + QString(1500, u'x') + u".mp3"_s;
  // "/m/" plus kMaxOpenTrackName - 3 characters makes a name of exactly kMaxOpenTrackName
  // characters.
  const QString fits = u"/m/"_s + QString(kMaxOpenTrackName - 3, u'y');
  TFakeRows rows({u"/m/a.mp3"_s, longName, fits});
  rows.Selected = 0;
  TRecorder editor;
  TRecorder self;
  HandleTrackNavigate(rows, 1, editor.Handle(), self.Handle());
  ASSERT_TRUE(WaitUntil([&] { return !editor.Received.isEmpty(); }));
  EXPECT_EQ(editor.Received[0].Msg, MSG_TRACK_NONE);
  EXPECT_EQ(rows.Selected, 0);
  // A name of exactly 1024 characters still goes, zero-terminated.
  editor.Received.clear();
  rows.Selected = 1;
  HandleTrackNavigate(rows, 1, editor.Handle(), self.Handle());
  ASSERT_EQ(editor.Received.size(), 1);
  ASSERT_EQ(editor.Received[0].Msg, WM_COPYDATA);
  const QByteArray& bytes = editor.Received[0].Data.Data;
  EXPECT_EQ(GetWideField(RecordFromCopyData<TOpenTrackData>(editor.Received[0].Data).FileName), fits);
  // The two bytes after 1024 UTF-16 units are the terminating zero.
  EXPECT_EQ(bytes.mid(2048, 2), QByteArray(2, '\0'));
  (void)TakeChangedFiles();
}

// A request is accepted only when the sender's uid matches ours and the reply handle is a window
// of this process. A zero handle, another process's window or a different uid is refused.
TEST(TrustedRequest, OnlyFromThisUserAndAnsweredToTheSendersOwnWindow) {
  TRecorder own;
  TMessage m;
  m.SenderUid = getuid();
  m.SenderPid = getpid();
  EXPECT_TRUE(IsTrustedRequest(m, own.Handle()));
  EXPECT_FALSE(IsTrustedRequest(m, 0));
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  EXPECT_FALSE(IsTrustedRequest(m, host.Handle()));  // a window of another process
  m.SenderUid = getuid() + 1;
  EXPECT_FALSE(IsTrustedRequest(m, own.Handle()));
}

// ---- the prelisten mute and the host ----

QList<QJsonObject> Named(const THostSimClient& host, const char* name) {
  // Keeps only the recorded host entries whose "name" field matches.
  QList<QJsonObject> out;
  for (const QJsonObject& e : host.Received())
    if (e.value(u"name"_s).toString() == QLatin1String(name)) out << e;
  return out;
}

// Each toggle flips the flag locally. The host is first probed with MSG_QUERY_READY and then sent
// MSG_PRELISTEN_STATE, giving four entries for two toggles. wParam is 0 while muted and 1 after
// unmuting.
TEST(PrelistenMute, AReadyHostIsToldEachChange) {
  THostSimClient host;
  ASSERT_TRUE(host.Start());
  bool mute = false;
  TogglePrelistenMute(mute, host.Handle());
  EXPECT_TRUE(mute);
  TogglePrelistenMute(mute, host.Handle());
  EXPECT_FALSE(mute);
  ASSERT_TRUE(host.WaitForEntries(4));
  const QList<QJsonObject> got = host.Received();
  ASSERT_EQ(got.size(), 4);
  EXPECT_EQ(got[0].value(u"name"_s).toString(), u"MSG_QUERY_READY"_s);
  EXPECT_EQ(got[1].value(u"name"_s).toString(), u"MSG_PRELISTEN_STATE"_s);
  EXPECT_EQ(got[1].value(u"wParam"_s).toInteger(), 0);  // muted: a preview started
  EXPECT_EQ(got[3].value(u"wParam"_s).toInteger(), 1);
}

TEST(PrelistenMute, ANotReadyHostGetsOnlyTheProbe) {
  // The "ready" setting makes the simulated host answer the probe as not ready. The flag still
  // flips, but no state message follows.
  THostSimClient host(QJsonObject{{u"ready"_s, 9999}});
  ASSERT_TRUE(host.Start());
  bool mute = false;
  TogglePrelistenMute(mute, host.Handle());
  EXPECT_TRUE(mute);
  ASSERT_TRUE(host.WaitForEntries(1));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(Named(host, "MSG_QUERY_READY").size(), 1);
  EXPECT_TRUE(Named(host, "MSG_PRELISTEN_STATE").isEmpty());
}

TEST(PrelistenMute, AHungHostIsGivenUpAfterFiveSeconds) {
  // The host stays busy for 6.5 s, longer than the give-up time. The bounds of 4900 to 6400 ms
  // show that the toggle returned near 5 s rather than waiting for the host, and no state message
  // is sent afterwards.
  THostSimClient host(QJsonObject{{u"busyMs"_s, 6500}});
  ASSERT_TRUE(host.Start());
  bool mute = false;
  QElapsedTimer t;
  t.start();
  TogglePrelistenMute(mute, host.Handle());
  const qint64 ms = t.elapsed();
  EXPECT_TRUE(mute);
  EXPECT_GE(ms, 4900);
  EXPECT_LT(ms, 6400);
  ASSERT_TRUE(host.WaitForEntries(1, 5000));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_TRUE(Named(host, "MSG_PRELISTEN_STATE").isEmpty());
}

TEST(PrelistenMute, NoHostWindowSendsNothingAndDoesNotWait) {
  bool mute = true;
  QElapsedTimer t;
  t.start();
  // With handle 0 the flag still flips, nothing is sent, and the call returns at once;
  // QueryHostReady(0) is false.
  TogglePrelistenMute(mute, 0);
  EXPECT_FALSE(mute);
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_FALSE(QueryHostReady(0));
}

// The program's units: the loudness peak limit starts off whatever an
// earlier run left, and no validation worker goes on past the exit.
TEST(CratebookUnits, StartWithThePeakLimitOffAndStopValidationWorkersAtExit) {
  // Set to true first, so the test can see InitCratebookUnits reset it.
  SetPreventClipping(true);
  InitCratebookUnits();
  EXPECT_FALSE(PreventClipping());

  // An idle worker may wait for every other process on a busy machine.
  SetValidateLowPriority(false);
  // 200000 nonexistent files keep the worker busy well past the point of exit, and each file
  // yields a problem. Waiting for the first problem proves the worker has started.
  QStringList files;
  for (int i = 0; i < 200000; ++i) files << u"/nonexistent/cratebook/%1.mp3"_s.arg(i);
  auto progress = std::make_shared<TValidateProgress>();
  progress->Total = int(files.size());
  std::atomic<int> problems{0};
  ValidateThreads().Add(std::make_unique<TValidateThread>(files, 5, TValidateTexts(), progress,
                                                          [&](const QString&, const QString&) { ++problems; }));
  ValidateThreads().StartAll();
  QDeadlineTimer started(10000);
  while (problems.load() == 0 && !started.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(problems.load(), 0);

  // DoneCratebookUnits has to stop the workers and remove them. The list is empty, Checked stays
  // below Total, and no further problem arrives within 20 ms.
  DoneCratebookUnits();
  EXPECT_TRUE(ValidateThreads().Empty());
  const int atExit = problems.load();
  EXPECT_LT(progress->Checked.load(), progress->Total) << "the worker ran to its end rather than being stopped";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(problems.load(), atExit);
  // Puts the global priority setting back for later tests.
  SetValidateLowPriority(true);
}

}  // namespace
