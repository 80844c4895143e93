#pragma once

// Cratebook's program-wide state and its dealings with the host and the
// track editor: the command line, the profile in effect, the files the
// editor may have changed, starting the editor, the host's readiness probe
// and the prelisten mute, the track navigation the editor asks for, and the
// crash report. No widgets: the library window calls these. Main thread
// unless a function says otherwise.

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/winmsg/winmsg.h"

class TProfileStd;

/// The editor's waiter tells the library window that an editor it started
/// has ended; wParam is the ticket of TakeExitedEntry, lParam 0.
inline constexpr uint32_t MSG_TOOL_EXITED = 0x8085;

/// How long the readiness probe and the editor's open record may take.
inline constexpr uint32_t kHostReadyTimeoutMs = 5000;
inline constexpr uint32_t kEditorOpenTimeoutMs = 1000;

/// The most characters of a file name the editor's open record holds.
inline constexpr int kMaxOpenTrackName = 1024;

/// What the host put on the command line.
struct TCratebookArgs {
  HWND PlayerWnd = 0;  // 0: none given, or not a number
  QString Profile;     // empty: none given
};

/// Examines every argument in order (the program name excluded): the
/// prefixes "-playerwnd=" and "-profile=" are compared case-sensitively, a
/// later one overrides an earlier one, anything else is ignored.
[[nodiscard]] TCratebookArgs ParseCommandLineArgs(const QStringList& arguments);

/// The program's own units at start-up, once the shared ones are: the
/// changed-files list empty, the loudness measurement's peak limit off,
/// the list of running validation workers and the repeat test's played
/// history made.
void InitCratebookUnits();
/// At exit, before the shared units end: validation workers still running
/// are stopped and waited for, and the repeat test's tracks and history go.
void DoneCratebookUnits();

/// ParseCommandLineArgs of the program's arguments, kept as the host window
/// and the profile in effect.
void ParseCommandLine(const QStringList& arguments);
/// The host window of the command line (0: none).
[[nodiscard]] HWND HostWindow();
/// The profile file whose settings Cratebook reads: the one of the command
/// line, else the host's last profile (Profile/lastprofile.ini).
[[nodiscard]] QString ProfileInEffect();
/// Sets both, for tests and the program's own set-up.
void SetCratebookArgs(const TCratebookArgs& args);

/// Reads the profile in effect into profile (with none, the file types
/// after the first two are deleted). The prelisten volume RearVolume is then
/// put back as it was with keepVolume, else set to lastVolume.
void LoadProfile(TProfileStd& profile, int32_t lastVolume, bool keepVolume);

/// The files the editor may have changed.
void AddChangedFile(const QString& fileName);
/// The list so far; the list is empty afterwards.
[[nodiscard]] QStringList TakeChangedFiles();

/// The editor program: the program folder's "clipsmith".
[[nodiscard]] QString ClipsmithProgram();
/// The editor's arguments for one file: the file, "--profile=" with the
/// profile in effect, "--handle=" with window negated (the editor takes the
/// absolute value as its partner and stays on its own monitor).
[[nodiscard]] QStringList ClipsmithArguments(const QString& fileName, HWND window);
/// Starts the editor for the file and returns at once; false when it could
/// not be started, with the errno in error when given. A detached thread
/// waits for it to end and then, when exitEntry is not empty, posts
/// MSG_TOOL_EXITED to window with a ticket for exitEntry (the file of the
/// list entry to reload). Any thread.
bool StartClipsmith(const QString& fileName, const QString& exitEntry, HWND window, int* error = nullptr);
/// The text of the box for an editor that could not be started: the
/// message, then the program it tried and why.
[[nodiscard]] QString ClipsmithStartError(int error);
/// The entry a MSG_TOOL_EXITED ticket stands for; empty for an unknown or
/// already taken ticket. Any thread.
[[nodiscard]] QString TakeExitedEntry(WPARAM ticket);

/// MSG_QUERY_READY to the host (abort if hung, 5000 ms): true only for the
/// answer READY_ANSWER.
[[nodiscard]] bool QueryHostReady(HWND host);
/// Inverts mute and, only when the host answers ready, tells it with
/// MSG_PRELISTEN_STATE (wParam 0 when now muted, 1 when not).
void TogglePrelistenMute(bool& mute, HWND host);

/// The rows of the library list as track navigation walks them.
class INavigationRows {
public:
  virtual ~INavigationRows() = default;
  [[nodiscard]] virtual int RowCount() const = 0;
  /// The first selected row; -1 when none is selected.
  [[nodiscard]] virtual int FirstSelectedRow() const = 0;
  [[nodiscard]] virtual QString RowFileName(int row) const = 0;
  /// Loads the row's track information when it is not loaded yet.
  virtual void LoadRowEntry(int row) = 0;
  /// Clears the selection, selects and focuses row, and repaints.
  virtual void SelectOnlyRow(int row) = 0;
};

/// One MSG_TRACK_NAVIGATE from an editor: step is +1 (next), -1 (previous)
/// or 0; editor is the window to answer. The answer is COPYDATA_TOOL_OPEN
/// with the new row's file (sent from self, at most 1000 ms), or
/// MSG_TRACK_NONE when there is no such row or its name does not fit the
/// record (that is logged). An editor that is gone is not reported.
void HandleTrackNavigate(INavigationRows& rows, WPARAM step, HWND editor, HWND self);

/// A request the library window obeys: from this user, naming as the
/// window to answer one that belongs to the sending process.
[[nodiscard]] bool IsTrustedRequest(const TMessage& m, HWND answerTo);

/// Registers the crash-report handler: every report is saved as
/// "bugreport_cb_<yyyymmdd-hhnnss>.txt" in the data folder (a new file per
/// report); failures are ignored. Call once the data folder is known.
void InstallBugReportHandler();
/// The handler itself, safe inside a signal handler.
void SaveBugReport(const char* text, size_t length);
