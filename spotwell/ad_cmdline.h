#pragma once

// The all-profiles export without windows: the command line that runs it
// before any window exists, and the pieces the export dialog's threads
// share with it (the engine calls, the export options copied between
// profiles, and the tally of one run over every profile).
//
// An all-profiles run covers the default profile first, then every profile
// file in name order. Each profile's result is announced to the host
// separately; the first announcement of a run replaces the host's earlier
// Spotwell events. A profile whose export failed, or whose file could not be
// read, is neither exported, announced nor uploaded, so the replacement
// moves on to the next profile that reached the host; so does it after an
// announcement the host did not take. Every export announces only once
// every profile has run, and after a failed profile none replaces.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ad_context.h"

class TSpotwellIni;
struct TRemoteExportOptions;

/// The calls an export makes into the engine, the events file and the
/// remote upload. Default() gives the real ones; tests give their own.
struct TExportEngine {
  /// RunExport: playlists written, -1 after an error already reported.
  std::function<int(const TAdContext& context, bool hasOwner, bool noUpdateEvent, bool remoteMode)> Run;
  /// NotifyHost of the events file of settings: true when delivered, false
  /// when there is no host to tell. Throws, with the reason, when the host
  /// was not told (a path the record cannot carry, no answer in time).
  std::function<bool(const TSpotwellIni& settings, bool replace)> Notify;
  /// RemoteExport of the export of settings; false with err on failure.
  /// Options are read on the main thread, the upload runs on the caller's.
  std::function<bool(const TSpotwellIni& settings, QString& err, bool replace)> Upload;

  [[nodiscard]] static TExportEngine Default();
};

/// The process-wide world (ProcessAdContext) working on settings.
[[nodiscard]] TAdContext MakeRunContext(std::shared_ptr<TSpotwellIni> settings);

/// Copies CreateUpdateEvent, ExportEvents, UpdateEventPeriod, RemoteAddress,
/// RemotePort, RemotePassword and RemoteExportAudio.
void CopyExportOptions(TSpotwellIni& to, const TSpotwellIni& from);

/// The results of one all-profiles run.
class TExportTally {
public:
  /// Records a profile's run result (playlists, or -1); name is empty for
  /// the default profile. A failed run's reason (what it reported, see
  /// KeepErrors) goes into Reasons under the profile's name. True when the
  /// run succeeded.
  bool Add(const QString& profileName, int result, const QString& reason = QString());
  /// Records a profile that failed before its run (its file could not be
  /// read) with the reason.
  void AddUnread(const QString& profileName, const QString& reason);
  /// Records why something went wrong that no box has shown yet (an unread
  /// profile, an announcement the host did not take).
  void AddReason(const QString& reason) { FReasons << reason; }
  /// The replace flag for the next announcement: on until one was delivered.
  [[nodiscard]] bool Replace() const noexcept { return FReplace; }
  void Announced() noexcept { FReplace = false; }

  /// Playlists of the runs that succeeded.
  [[nodiscard]] int Playlists() const noexcept { return FPlaylists; }
  [[nodiscard]] int Succeeded() const noexcept { return FSucceeded; }
  /// The profiles whose run failed, "(Default)" for the default profile.
  [[nodiscard]] const QStringList& Failed() const noexcept { return FFailed; }
  [[nodiscard]] const QStringList& Reasons() const noexcept { return FReasons; }

private:
  int FPlaylists = 0;
  int FSucceeded = 0;
  QStringList FFailed;
  QStringList FReasons;
  bool FReplace = true;
};

/// How one announcement (or upload) of an exported profile went.
enum TAnnounceResult : int {
  arDelivered,  // the host took it
  arNotSent,    // nobody to tell, or not asked to: no failure
  arFailed,     // the host was not told; the reason is already reported
};
/// Announces (or uploads) one exported profile, replacing the host's earlier
/// Spotwell events when replace.
using TAnnounceFn = std::function<TAnnounceResult(const std::shared_ptr<TSpotwellIni>& settings, bool replace)>;

/// Announces the profiles of an all-profiles run once all of them ran,
/// exported holding the settings of those that succeeded, in run order. The
/// first delivered announcement replaces the host's earlier Spotwell events,
/// all of them; after a profile of tally failed that would leave the host
/// without the failed profile's events until the next good run, so then
/// none replaces and the host keeps what it had of the failed ones. False
/// when one announcement failed.
bool AnnounceExports(TExportTally& tally, const std::vector<std::shared_ptr<TSpotwellIni>>& exported,
                     const TAnnounceFn& announce);

/// One line for each failed profile of tally, saying that the host keeps the
/// events it had of it from before the run; empty when none failed.
[[nodiscard]] QStringList KeptEventsLines(const TExportTally& tally);

/// "(Default)" for an empty name, else the name.
[[nodiscard]] QString ProfileDisplayName(const QString& profileName);

/// An error sink that keeps what a run reports in reason (one report a line)
/// and hands each on to then, when given: the summary and the log line of
/// a failed profile say why it failed. The sink runs on the run's thread
/// and must not outlive reason.
[[nodiscard]] TAdErrorFn KeepErrors(QString& reason, TAdErrorFn then = TAdErrorFn());

/// The export log's line for a profile whose run failed: its name, the
/// reason when there is one, and what was not done with it ("sent to the
/// host", "uploaded").
[[nodiscard]] QString FailedExportLine(const QString& profileName, const QString& reason, const QString& notDone);

/// What the command line asks for. Argument 1 (after the program) may be
/// "-player=<host window>" (case kept); argument 2 "-hidden" in any case;
/// argument 3 "-skipevents" in any case or exactly "-remote".
struct TExportArguments {
  bool HasPlayer = false;
  uint32_t HostWindow = 0;  // 0 when the number is not one
  bool Hidden = false;
  bool SkipEvents = false;
  bool Remote = false;
};

/// Reads arguments (the program's arguments, the program itself first).
[[nodiscard]] TExportArguments ParseExportArguments(const QStringList& arguments);

/// How the hidden export reports errors: always on standard error and in the
/// export log; in boxes too when showBoxes (a display exists).
struct THiddenExportOptions {
  bool ShowBoxes = false;
  TExportEngine Engine = TExportEngine::Default();
  /// Tag-editing start-up before the first run; empty: none.
  std::function<void()> InitTagEditing;
};

/// Sets HostWindow from "-player="; with "-hidden" runs the export of every
/// profile on this thread and returns true (the program must end with
/// exitCode: 0, or 1 when a profile does not exist or could not be read,
/// when reading one skipped a value (it is exported without it), or when a
/// run, an upload or an announcement failed; every profile is tried first).
/// The profiles are announced (or uploaded) after all of them ran; when one
/// failed, no announcement replaces, and standard error names each profile
/// whose events the host keeps from before.
/// Otherwise returns false and leaves exitCode alone. Main thread, before
/// any window exists.
bool ParseExportCommandLine(const QStringList& arguments, int& exitCode,
                            const THiddenExportOptions& options = THiddenExportOptions());
