/*
 * Holds Cratebook's process-wide state and its links to the host player: the parsed command line,
 * the changed-file list, profile loading, the Clipsmith launch, messages to the host and tag
 * editor, and the crash-report file. A waiting thread hands Clipsmith exit entries to the main
 * thread through a mutex-guarded table keyed by tickets that travel in posted messages. The report
 * folder is copied into a fixed buffer at install time for the crash handler.
 */
#include "cb_settings.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "audio/kv_normalize.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "platform/crash_report.h"
#include "platform/process.h"
#include "platform/winmsg/winmsg_messages.h"
#include "kv_trackselectortest.h"
#include "thrd_validate.h"

namespace {

TCratebookArgs gArgs;
QStringList gChangedFiles;

std::mutex gExitLock;  // guards gExitEntries and gNextTicket
QHash<WPARAM, QString> gExitEntries;
WPARAM gNextTicket = 1;

// The bug-report folder as bytes, ready for the signal handler.
char gReportFolder[4096];

// Accepts only a base-10 number from 0 to 0xFFFFFFFF; a hex form, a negative value or trailing
// text fails.
bool ParseHandle(const QString& text, HWND& wnd) {
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok, 10);
  if (!ok || v < 0 || v > 0xFFFFFFFFLL) return false;
  wnd = HWND(v);
  return true;
}

void AppendBytes(char* buf, size_t size, size_t& len, const char* s) {
  while (*s && len + 1 < size) buf[len++] = *s++;
  buf[len] = 0;
}

// Digits are collected in reverse, zero-padded to width, then copied out in order, so 7 with width
// 2 gives "07".
void AppendNumber(char* buf, size_t size, size_t& len, int v, int width) {
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < 11);
  while (n < width) tmp[n++] = '0';
  while (n && len + 1 < size) buf[len++] = tmp[--n];
  buf[len] = 0;
}

}  // namespace

void InitCratebookUnits() {
  gChangedFiles.clear();
  SetPreventClipping(false);
  (void)ValidateThreads();
  TRepeatTest::Instance().ClearHistory();
}

void DoneCratebookUnits() {
  ValidateThreads().FreeAll();
  TRepeatTest& test = TRepeatTest::Instance();
  test.ClearHistory();
  test.SetTestTracks({}, false);
}

// A later switch overwrites an earlier one, and a -playerwnd= value that does not parse resets
// PlayerWnd to 0 even after an earlier one parsed.
TCratebookArgs ParseCommandLineArgs(const QStringList& arguments) {
  static const QString kPlayerWnd = QStringLiteral("-playerwnd=");
  static const QString kProfile = QStringLiteral("-profile=");
  TCratebookArgs args;
  for (const QString& a : arguments) {
    if (a.startsWith(kPlayerWnd, Qt::CaseSensitive)) {
      if (!ParseHandle(a.mid(kPlayerWnd.size()), args.PlayerWnd)) args.PlayerWnd = 0;
    } else if (a.startsWith(kProfile, Qt::CaseSensitive)) {
      args.Profile = a.mid(kProfile.size());
    }
  }
  return args;
}

void ParseCommandLine(const QStringList& arguments) { gArgs = ParseCommandLineArgs(arguments); }

HWND HostWindow() { return gArgs.PlayerWnd; }

// A -profile= switch wins; otherwise the last profile name is loaded and the current profile file
// returned, and an empty result means there is no file.
QString ProfileInEffect() {
  if (!gArgs.Profile.isEmpty()) return gArgs.Profile;
  LoadLastProfileName();
  return CurrentProfileFile();
}

void SetCratebookArgs(const TCratebookArgs& args) { gArgs = args; }

// The rear volume is saved before Read so that keepVolume can put it back; otherwise lastVolume
// replaces whatever the file held. Without a profile file, only the first two file types are kept.
void LoadProfile(TProfileStd& profile, int32_t lastVolume, bool keepVolume) {
  const int32_t remembered = profile.RearVolume;
  const QString file = ProfileInEffect();
  if (!file.isEmpty()) {
    profile.Read(file);
  } else {
    while (profile.FileTypes.Count() > 2) profile.FileTypes.Delete(profile.FileTypes.Count() - 1);
  }
  profile.RearVolume = keepVolume ? remembered : lastVolume;
}

void AddChangedFile(const QString& fileName) { gChangedFiles.append(fileName); }

QStringList TakeChangedFiles() {
  QStringList taken;
  taken.swap(gChangedFiles);
  return taken;
}

QString ClipsmithProgram() { return ProgramFolder() + QStringLiteral("clipsmith"); }

QStringList ClipsmithArguments(const QString& fileName, HWND window) {
  return {fileName, QStringLiteral("--profile=") + ProfileInEffect(),
          QStringLiteral("--handle=") + QString::number(-qint64(window))};
}

QString ClipsmithStartError(int error) {
  return QStringLiteral("Error starting Clipsmith.\n%1: %2")
      .arg(ClipsmithProgram(), QString::fromLocal8Bit(std::strerror(error)));
}

bool StartClipsmith(const QString& fileName, const QString& exitEntry, HWND window, int* error) {
  // An argument vector: a quote or switch in a file name stays part of it.
  QStringList argv{ClipsmithProgram()};
  argv += ClipsmithArguments(fileName, window);
  TProcessHandle process;
  if (const int code = SpawnProcess(argv, process); code != 0) {
    if (error) *error = code;
    return false;
  }
  // The thread owns the process handle and waits for the tool to exit. It then files exitEntry
  // under a new ticket and posts that ticket to window. It is detached, so nothing joins it.
  std::thread([process = std::move(process), exitEntry, window]() mutable {
    process.WaitForExit();
    process.Close();
    if (exitEntry.isEmpty()) return;
    WPARAM ticket = 0;
    {
      std::lock_guard<std::mutex> g(gExitLock);
      ticket = gNextTicket++;
      gExitEntries.insert(ticket, exitEntry);
    }
    // When the post fails, no one will ask for the ticket, so its entry is taken back here instead
    // of staying in the table.
    if (!PostMessage(window, MSG_TOOL_EXITED, ticket, 0)) (void)TakeExitedEntry(ticket);
  }).detach();
  return true;
}

QString TakeExitedEntry(WPARAM ticket) {
  std::lock_guard<std::mutex> g(gExitLock);
  return gExitEntries.take(ticket);
}

bool QueryHostReady(HWND host) {
  LRESULT result = 0;
  return SendMessageTimeout(host, MSG_QUERY_READY, 0, 0, SMTO_ABORTIFHUNG, kHostReadyTimeoutMs, &result) &&
         result == READY_ANSWER;
}

void TogglePrelistenMute(bool& mute, HWND host) {
  mute = !mute;
  // The flag flips even when the host is not ready; the state message carries 0 for muted and 1
  // for unmuted.
  if (QueryHostReady(host)) (void)SendMessage(host, MSG_PRELISTEN_STATE, mute ? 0 : 1, 0);
}

// A step of 0 clears the editor, and -1 or 1 moves to the previous or next row. Any other step
// reopens the current row, and a move past either end or no selection ends in MSG_TRACK_NONE.
void HandleTrackNavigate(INavigationRows& rows, WPARAM step, HWND editor, HWND self) {
  if (step == 0) {
    PostMessage(editor, MSG_TRACK_NONE, 0, 0);
    return;
  }
  int target = -1;
  const int current = rows.FirstSelectedRow();
  if (current >= 0) {
    AddChangedFile(rows.RowFileName(current));
    target = current;
    if (step == -1) target = current - 1;
    if (step == 1) target = current + 1;
    if (target < 0 || target >= rows.RowCount()) target = -1;
  }
  if (target >= 0) {
    rows.LoadRowEntry(target);
    const QString fileName = rows.RowFileName(target);
    if (fileName.size() > kMaxOpenTrackName) {
      // A cut name would open another file, or none.
      qWarning("Cratebook: the file name of row %d is too long for the editor (%lld characters): %s", target,
               static_cast<long long>(fileName.size()), qUtf8Printable(fileName.left(80)));
    } else {
      AddChangedFile(fileName);
      TOpenTrackData data;
      PutWideField(data.FileName, fileName);
      LRESULT result = 0;
      (void)SendCopyDataTimeout(editor, self, {COPYDATA_TOOL_OPEN, RecordBytes(data)},
                                SMTO_BLOCK | SMTO_ERRORONEXIT, kEditorOpenTimeoutMs, &result);
      rows.SelectOnlyRow(target);
      return;
    }
  }
  PostMessage(editor, MSG_TRACK_NONE, 0, 0);
}

// The request is trusted only when the sender runs as this user and answerTo belongs to the
// sender's process; a zero window or pid is refused.
bool IsTrustedRequest(const TMessage& m, HWND answerTo) {
  if (m.SenderUid != getuid()) return false;
  return answerTo != 0 && m.SenderPid != 0 && GetWindowProcessId(answerTo) == m.SenderPid;
}

void InstallBugReportHandler() {
  const QByteArray folder = QFile::encodeName(DataFolder());
  const size_t n = std::min(size_t(folder.size()), sizeof gReportFolder - 1);
  std::memcpy(gReportFolder, folder.constData(), n);
  gReportFolder[n] = 0;
  InstallCrashReporter(SaveBugReport, "Cratebook");
}

// Runs from the crash handler, so it uses only the prebuilt folder bytes, fixed buffers and plain
// open, write and close; the names look like bugreport_cb_YYYYMMDD-HHMMSS.txt.
void SaveBugReport(const char* text, size_t length) {
  char name[sizeof gReportFolder + 64];
  size_t len = 0;
  name[0] = 0;
  AppendBytes(name, sizeof name, len, gReportFolder);
  AppendBytes(name, sizeof name, len, "bugreport_cb_");
  const TCrashTime t = CrashLocalTime();
  AppendNumber(name, sizeof name, len, t.Year, 4);
  AppendNumber(name, sizeof name, len, t.Month, 2);
  AppendNumber(name, sizeof name, len, t.Day, 2);
  AppendBytes(name, sizeof name, len, "-");
  AppendNumber(name, sizeof name, len, t.Hour, 2);
  AppendNumber(name, sizeof name, len, t.Minute, 2);
  AppendNumber(name, sizeof name, len, t.Second, 2);
  const size_t stem = len;
  // A second report in the same second gets a number rather than
  // replacing the first.
  int fd = -1;
  // Tries the plain name first, then _2 to _9. O_EXCL makes an existing file fail with EEXIST
  // instead of being overwritten, and any other error gives up.
  for (int i = 1; i <= 9 && fd < 0; ++i) {
    len = stem;
    name[len] = 0;
    if (i > 1) {
      AppendBytes(name, sizeof name, len, "_");
      AppendNumber(name, sizeof name, len, i, 1);
    }
    AppendBytes(name, sizeof name, len, ".txt");
    fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  size_t done = 0;
  // Loops because write may write less than asked; an error or a zero-byte write stops with
  // whatever was written so far.
  while (done < length) {
    const ssize_t w = write(fd, text + done, length - done);
    if (w <= 0) break;
    done += size_t(w);
  }
  close(fd);
}
