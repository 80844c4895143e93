#include "ad_cmdline.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <exception>
#include <vector>

#include "ad_export.h"
#include "ad_export_events.h"
#include "ad_export_remote.h"
#include "ad_settings.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_mainthread.h"
#include "foundation/hx_msgbox.h"

namespace {

QString ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

void ToStandardError(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

/// Standard error always, the export log when given, and a box when asked.
TAdErrorFn HiddenErrorSink(const TAdLogFn& log, bool showBoxes) {
  return [log, showBoxes](const QString& text, const QString& caption, unsigned flags) {
    ToStandardError(caption + QStringLiteral(": ") + text);
    if (log) log(text);
    if (showBoxes) MyMessageBox(text, caption, flags);
  };
}

}  // namespace

TExportEngine TExportEngine::Default() {
  TExportEngine e;
  e.Run = [](const TAdContext& context, bool hasOwner, bool noUpdateEvent, bool remoteMode) {
    return RunExport(context, hasOwner, noUpdateEvent, remoteMode);
  };
  e.Notify = [](const TSpotwellIni& settings, bool replace) {
    return NotifyHost(GetEventsFilePath(settings), replace);
  };
  e.Upload = [](const TSpotwellIni& settings, QString& err, bool replace) {
    TRemoteExportOptions options;
    Synchronize([&] { options = RemoteExportOptions(settings); });
    return RemoteExport(options, err, replace);
  };
  return e;
}

TAdContext MakeRunContext(std::shared_ptr<TSpotwellIni> settings) {
  TAdContext c = ProcessAdContext();
  c.Settings = std::move(settings);
  return c;
}

void CopyExportOptions(TSpotwellIni& to, const TSpotwellIni& from) {
  to.FCreateUpdateEvent = from.FCreateUpdateEvent;
  to.FExportEvents = from.FExportEvents;
  to.SetUpdateEventPeriod(from.UpdateEventPeriod());
  to.FRemoteAddress = from.FRemoteAddress;
  to.FRemotePort = from.FRemotePort;
  to.SetRemotePassword(from.RemotePassword());
  to.FRemoteExportAudio = from.FRemoteExportAudio;
}

void TExportTally::AddUnread(const QString& profileName, const QString& reason) {
  FFailed << ProfileDisplayName(profileName);
  FReasons << reason;
}

bool TExportTally::Add(const QString& profileName, int result, const QString& reason) {
  if (result < 0) {
    FFailed << ProfileDisplayName(profileName);
    if (!reason.isEmpty()) FReasons << ProfileDisplayName(profileName) + QStringLiteral(": ") + reason;
    return false;
  }
  FPlaylists += result;
  ++FSucceeded;
  return true;
}

bool AnnounceExports(TExportTally& tally, const std::vector<std::shared_ptr<TSpotwellIni>>& exported,
                     const TAnnounceFn& announce) {
  const bool mayReplace = tally.Failed().isEmpty();
  bool ok = true;
  for (const auto& settings : exported) {
    switch (announce(settings, mayReplace && tally.Replace())) {
      case arDelivered: tally.Announced(); break;
      case arNotSent: break;
      case arFailed: ok = false; break;  // the replacement, if any, passes to the next profile
    }
  }
  return ok;
}

QStringList KeptEventsLines(const TExportTally& tally) {
  QStringList lines;
  for (const QString& name : tally.Failed())
    lines << QStringLiteral("The host keeps the events it had of profile %1 from before this run: "
                            "the profile was not exported, so no announcement replaced them")
                 .arg(name);
  return lines;
}

QString ProfileDisplayName(const QString& profileName) {
  return profileName.isEmpty() ? QStringLiteral("(Default)") : profileName;
}

TAdErrorFn KeepErrors(QString& reason, TAdErrorFn then) {
  return [&reason, then = std::move(then)](const QString& text, const QString& caption, unsigned flags) {
    if (!reason.isEmpty()) reason += u'\n';
    reason += text;
    if (then) then(text, caption, flags);
  };
}

QString FailedExportLine(const QString& profileName, const QString& reason, const QString& notDone) {
  const QString why =
      reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString(reason).replace(u'\n', QStringLiteral("; ")));
  return QStringLiteral("Export of profile %1 failed%2; it was not %3")
      .arg(ProfileDisplayName(profileName), why, notDone);
}

TExportArguments ParseExportArguments(const QStringList& arguments) {
  TExportArguments a;
  const QString player = QStringLiteral("-player=");
  if (arguments.size() > 1 && arguments[1].startsWith(player, Qt::CaseSensitive)) {
    a.HasPlayer = true;
    bool ok = false;
    const uint32_t handle = arguments[1].mid(player.size()).toUInt(&ok, 10);
    a.HostWindow = ok ? handle : 0;
  }
  a.Hidden = arguments.size() > 2 && arguments[2].compare(QStringLiteral("-hidden"), Qt::CaseInsensitive) == 0;
  if (arguments.size() > 3) {
    a.SkipEvents = arguments[3].compare(QStringLiteral("-skipevents"), Qt::CaseInsensitive) == 0;
    a.Remote = arguments[3] == QStringLiteral("-remote");
  }
  return a;
}

namespace {

/// Reads the current profile into a fresh AdSettings; false, with the
/// reason reported and the profile counted as failed, when the file could
/// not be read or does not exist: its defaults must not stand in for it in
/// the working folder or at the host. Without a window nobody can mean a
/// first run: a missing file is a wrong folder or a moved file, and its
/// empty schedule would wipe the host's ad events.
///
/// A value the read skipped loses only itself, and the profile is exported
/// without it; but the run must say so: each one is logged and printed
/// (never a box, there may be many), and complete is cleared.
bool ReadHiddenProfile(TExportTally& tally, const THiddenExportOptions& options, bool& complete) {
  auto settings = std::make_shared<TSpotwellIni>();
  const QString path = GetSettingsPath();
  const TSettingsComponent::TReadResult read = settings->Read(path);
  QString failure = ProfileReadFailure(read, path);
  if (failure.isEmpty() && !read.Loaded)
    failure = QStringLiteral("The profile %1 does not exist").arg(QDir::toNativeSeparators(path));
  ReplaceAdSettings(settings);
  const TAdContext context = MakeRunContext(settings);
  if (read.FromBackup) {
    // A hand edit that broke the file is dropped for the last good save:
    // whoever made it has to learn that it did not count.
    QString line = QStringLiteral("The profile %1 is damaged (%2); its backup %1.bak was used in its place")
                       .arg(QDir::toNativeSeparators(path), read.ErrorText);
    if (QFileInfo::exists(path + QStringLiteral(".broken")))
      line += QStringLiteral(", and the damaged file was kept as %1.broken").arg(QDir::toNativeSeparators(path));
    ToStandardError(QStringLiteral("Spotwell: ") + line);
    context.WriteLog(line);
  }
  for (const QString& line : ProfileSkippedLines(read, path)) {
    ToStandardError(QStringLiteral("Spotwell: ") + line);
    context.WriteLog(line);
    complete = false;
  }
  if (failure.isEmpty()) return true;
  const QString profile = CurrentProfile();
  tally.AddUnread(profile, failure);
  HiddenErrorSink(context.Log, options.ShowBoxes)(failure, QStringLiteral("Spotwell"), MB_ICONERROR);
  context.WriteLog(QStringLiteral("Export of profile %1 failed; nothing was exported or sent to the host")
                       .arg(ProfileDisplayName(profile)));
  return false;
}

TAdContext HiddenContext(const std::shared_ptr<TSpotwellIni>& settings, const THiddenExportOptions& options) {
  TAdContext context = MakeRunContext(settings);
  context.Error = HiddenErrorSink(context.Log, options.ShowBoxes);
  context.Warning = [](const QString& line) { ToStandardError(QStringLiteral("Spotwell: ") + line); };
  return context;
}

/// The run of the current profile (AdSettings()); false when it failed.
bool RunHiddenProfile(TExportTally& tally, bool remote, const THiddenExportOptions& options) {
  TAdContext context = HiddenContext(AdSettingsPtr(), options);
  QString reason;
  // Printed and shown as before; the log has it in the profile's line.
  context.Error = KeepErrors(reason, HiddenErrorSink(nullptr, options.ShowBoxes));
  const QString profile = CurrentProfile();
  if (tally.Add(profile, options.Engine.Run(context, false, remote, remote), reason)) return true;
  context.WriteLog(FailedExportLine(profile, reason, QStringLiteral("sent to the host")));
  return false;
}

/// The announcement (or the upload) of one exported profile; its failure
/// is on standard error and in the export log.
TAnnounceResult AnnounceHiddenExport(const std::shared_ptr<TSpotwellIni>& settings, bool replace, bool remote,
                                     const THiddenExportOptions& options) {
  const TAdContext context = HiddenContext(settings, options);
  if (remote) {
    QString err;
    if (options.Engine.Upload(*settings, err, replace)) return arDelivered;
    // No box for upload errors, but a scheduled run must not hide them.
    const QString text = QStringLiteral("Error exporting ads: ") + err;
    ToStandardError(text);
    context.WriteLog(text);
    return arFailed;
  }
  try {
    return options.Engine.Notify(*settings, replace) ? arDelivered : arNotSent;
  } catch (...) {
    context.ReportError(ErrorText(std::current_exception()), QStringLiteral("Spotwell"), MB_ICONERROR);
    return arFailed;
  }
}

/// Announces every exported profile once all of them have run, and names on
/// standard error each failed profile whose events the host keeps. False
/// when one was not told.
bool AnnounceHiddenExports(TExportTally& tally, const std::vector<std::shared_ptr<TSpotwellIni>>& exported,
                           const TExportArguments& args, const THiddenExportOptions& options) {
  if (args.SkipEvents && !args.Remote) return true;
  const bool ok = AnnounceExports(tally, exported, [&](const std::shared_ptr<TSpotwellIni>& settings, bool replace) {
    return AnnounceHiddenExport(settings, replace, args.Remote, options);
  });
  if (!args.Remote && HostWindow() == 0) return ok;
  const TAdContext context = ProcessAdContext();
  for (const QString& line : KeptEventsLines(tally)) {
    ToStandardError(QStringLiteral("Spotwell: ") + line);
    context.WriteLog(line);
  }
  return ok;
}

}  // namespace

bool ParseExportCommandLine(const QStringList& arguments, int& exitCode, const THiddenExportOptions& options) {
  const TExportArguments args = ParseExportArguments(arguments);
  if (args.HasPlayer) SetHostWindow(args.HostWindow);
  if (!args.Hidden) return false;

  if (options.InitTagEditing) options.InitTagEditing();

  TExportTally tally;
  bool ok = true;
  bool complete = true;  // no profile lost a value on the way in
  std::vector<std::shared_ptr<TSpotwellIni>> exported;
  const auto exportCurrent = [&] {
    if (!RunHiddenProfile(tally, args.Remote, options)) return false;
    exported.push_back(AdSettingsPtr());
    return true;
  };
  SetCurrentProfile(QString());
  ok = ReadHiddenProfile(tally, options, complete) && exportCurrent();

  // Each profile exports with its own options; only the default profile
  // writes the update event.
  for (const QString& file : ListProfileFiles()) {
    if (!SetCurrentProfile(ProfileNameOf(file))) continue;  // ListProfileFiles gives valid names only
    if (!ReadHiddenProfile(tally, options, complete)) {
      ok = false;
      continue;
    }
    AdSettings().FCreateUpdateEvent = false;
    ok = exportCurrent() && ok;
  }
  ok = AnnounceHiddenExports(tally, exported, args, options) && ok;
  exitCode = ok && complete ? 0 : 1;
  return true;
}
