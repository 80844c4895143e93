/*
 * Runs the export dialog and its two worker threads, which run every profile through the export
 * engine and then announce the results to the host or upload them. RunLocal or RunRemote saves the
 * dialog's options into FDefAdSettings, marks the dialog busy and starts a worker. The worker's
 * RunProfiles reads the default profile and then each profile file inside Synchronize, runs the
 * engine and tallies each profile in N. Execute then announces, and posts a copy of the tally back
 * through Synchronize to FinishExport or FinishRemoteExport. While FWorking or FWorkingRemote is
 * set, the dialog refuses to close and refuses a second run.
 */
#include "frm_export.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "ad_settings.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formutils.h"

namespace {

// The two update-event periods the combo box maps to: index 0 is 60 and index 1 is 1440 (24 × 60).
// Any other stored value leaves the combo at the index it already had.
constexpr int kHourPeriod = 60;
constexpr int kDayPeriod = 1440;

// Joins the failed profile names with ", ". For example, Failed() = {"A", "B"} gives "The export
// failed for: A, B.". Only ProblemsText calls it, and only when the list is not empty.
QString FailedProfilesLine(const TExportTally& tally) {
  return QStringLiteral("The export failed for: %1.").arg(tally.Failed().join(QStringLiteral(", ")));
}

/// What went wrong: the failed profiles, then the reasons (a failed run's
/// under its profile's name), one paragraph each; empty when nothing did.
QString ProblemsText(const TExportTally& tally) {
  // For example, one failed profile "A" and the reasons {"r1"} give "The export failed for:
  // A.\r\n\r\nr1". No failures and no reasons join an empty list into an empty string.
  QStringList parts;
  if (!tally.Failed().isEmpty()) parts << FailedProfilesLine(tally);
  parts << tally.Reasons();
  return parts.join(QStringLiteral("\r\n\r\n"));
}

/// Reads one profile for an export; the values the read skipped go to the
/// export log. Returns ProfileReadFailure's text. Main thread.
QString ReadExportProfile(TSpotwellIni& settings, const QString& path) {
  // The read fills settings in place, and its result serves both the skipped-value lines and the
  // failure text.
  const TSettingsComponent::TReadResult read = settings.Read(path);
  const QStringList skipped = ProfileSkippedLines(read, path);
  if (!skipped.isEmpty()) {
    // The log context is fetched only when there is something to write.
    const TAdContext context = ProcessAdContext();
    for (const QString& line : skipped) context.WriteLog(line);
  }
  return ProfileReadFailure(read, path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers

TExportThrdBase::TExportThrdBase(TExportFrm* f, const QString& name)
    : THxThread(true, name), F(f), FEngine(f->Engine()), Profiles(ListProfileFiles()),
      FAdSettings(AdSettingsPtr()) {
  // An empty name stands for the default profile, so RestoreSettings can put either case back.
  // Profiles and FAdSettings are also captured here, so profile files that appear after the worker
  // is made are not exported.
  FCurProfile = IsDefaultProfile() ? QString() : CurrentProfile();
}

TExportThrdBase::~TExportThrdBase() = default;

// The settings object is returned even when the read failed, so the caller must check failure
// first. The lambda writes failure by reference, and the caller reads it right after this call.
std::shared_ptr<TSpotwellIni> TExportThrdBase::LoadDefaultSettings(QString& failure) {
  auto settings = std::make_shared<TSpotwellIni>();
  Synchronize([&] { failure = ReadExportProfile(*settings, GetDefaultSettingsPath()); });
  return settings;
}

std::shared_ptr<TSpotwellIni> TExportThrdBase::LoadProfileSettings(const QString& profileFile, QString& failure) {
  // FProfile is set before the read, so SkipUnread and the run's tally entries name this profile.
  FProfile = ProfileNameOf(profileFile);
  auto settings = std::make_shared<TSpotwellIni>();
  Synchronize([&] { failure = ReadExportProfile(*settings, profileFile); });
  return settings;
}

// On a good read, this returns the default profile's own object, shared with its run. Otherwise it
// fills a fresh object from the dialog's settings on the main thread, so the profiles still get
// the options the user set.
std::shared_ptr<TSpotwellIni> TExportThrdBase::ExportOptions(const std::shared_ptr<TSpotwellIni>& defaults,
                                                             const QString& failure) {
  if (failure.isEmpty()) return defaults;
  auto options = std::make_shared<TSpotwellIni>();
  Synchronize([&] { CopyExportOptions(*options, F->DefAdSettings()); });
  return options;
}

// For the default profile FProfile is empty, because RunProfiles clears it, so its entry and log
// line carry an empty profile name.
void TExportThrdBase::SkipUnread(const QString& failure) {
  N.AddUnread(FProfile, failure);
  ProcessAdContext().WriteLog(failure + QStringLiteral("; nothing was exported for profile ") +
                              ProfileDisplayName(FProfile));
}

// Called inside the final Synchronize of each Execute, before the dialog's Finish method reads
// AdSettings().
void TExportThrdBase::RestoreSettings() {
  SetCurrentProfile(FCurProfile);
  ReplaceAdSettings(FAdSettings);
}

std::vector<std::shared_ptr<TSpotwellIni>> TExportThrdBase::RunProfiles(bool remote) {
  std::vector<std::shared_ptr<TSpotwellIni>> exported;
  // Runs one profile with a context built from its settings. N.Add tallies the engine's result
  // together with the reason that KeepErrors captured. Only the runs that N counts as succeeded
  // reach exported.
  const auto run = [&](const std::shared_ptr<TSpotwellIni>& settings, bool noUpdateEvent) {
    TAdContext context = MakeRunContext(settings);
    // A run's error is told in the summary, which names its profile: no box of its own.
    QString reason;
    context.Error = KeepErrors(reason);
    // The arguments passed to FEngine.Run are: the context, true, the noUpdateEvent flag and the
    // remote flag.
    if (N.Add(FProfile, FEngine.Run(context, true, noUpdateEvent, remote), reason)) {
      exported.push_back(settings);
      return;
    }
    // A partial export never reaches the host.
    context.WriteLog(
        FailedExportLine(FProfile, reason, remote ? QStringLiteral("uploaded") : QStringLiteral("sent to the host")));
  };

  // The default profile runs under an empty name, and failure starts empty.
  FProfile.clear();
  QString failure;
  const std::shared_ptr<TSpotwellIni> defaults = LoadDefaultSettings(failure);
  // Only the default profile of a local export writes the update event.
  if (failure.isEmpty())
    run(defaults, remote);
  else
    SkipUnread(failure);
  // The options are computed once, from the default profile's read result, before failure is
  // reused by the loop.
  const std::shared_ptr<TSpotwellIni> options = ExportOptions(defaults, failure);

  for (const QString& file : Profiles) {
    // Each call overwrites failure, so a previous profile's failure never carries over to the next
    // one.
    const std::shared_ptr<TSpotwellIni> settings = LoadProfileSettings(file, failure);
    if (!failure.isEmpty()) {
      SkipUnread(failure);
      continue;
    }
    // The copy comes after the load, which would otherwise replace the options. Every profile
    // therefore runs with the same export options.
    CopyExportOptions(*settings, *options);
    run(settings, true);
  }
  return exported;
}

void TExportThrdBase::ReportKeptEvents() {
  const TAdContext context = ProcessAdContext();
  // Each kept-events line goes to the log and also into the tally's reasons, so FinishExport's box
  // shows it.
  for (const QString& line : KeptEventsLines(N)) {
    context.WriteLog(line);
    N.AddReason(line);
  }
}

TExportThrd::TExportThrd(TExportFrm* f) : TExportThrdBase(f, QStringLiteral("ExportThrd")) {}

// The worker must be stopped before its members and F's engine copy go away.
TExportThrd::~TExportThrd() { TerminateAndWait(); }

void TExportThrd::Execute() {
  const std::vector<std::shared_ptr<TSpotwellIni>> exported = RunProfiles(false);
  bool notify = false;
  // The checkbox is read on the main thread, where its widget lives.
  Synchronize([&] { notify = F->NotifyHostChecked(); });
  if (notify) {
    // The callback answers for one exported profile. Delivered and not-sent map to Notify's
    // boolean, and any thrown error counts as failed.
    AnnounceExports(N, exported, [this](const std::shared_ptr<TSpotwellIni>& settings, bool replace) {
      TAnnounceResult result = arNotSent;
      Synchronize([&] {
        try {
          result = FEngine.Notify(*settings, replace) ? arDelivered : arNotSent;
        } catch (const std::exception& e) {
          // Told in the completion box.
          const QString text = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                                  : QString::fromLocal8Bit(e.what());
          ProcessAdContext().WriteLog(text);
          N.AddReason(text);
          result = arFailed;
        }
      });
      return result;
    });
    // Only a run that announced can have left events at the host, so the kept-events report is
    // tied to notify.
    ReportKeptEvents();
  }

  // The tally is copied so the lambda owns a snapshot and does not read N across threads.
  const TExportTally tally = N;
  // RestoreSettings runs first, so FinishExport's AdSettings().FWorkFolder is the main window's
  // folder again.
  Synchronize([this, tally] {
    RestoreSettings();
    F->FinishExport(tally);
  });
}

TRemoteExportThrd::TRemoteExportThrd(TExportFrm* f) : TExportThrdBase(f, QStringLiteral("RemoteExportThrd")) {}

TRemoteExportThrd::~TRemoteExportThrd() { TerminateAndWait(); }

void TRemoteExportThrd::Execute() {
  const std::vector<std::shared_ptr<TSpotwellIni>> exported = RunProfiles(true);
  AnnounceExports(N, exported, [this](const std::shared_ptr<TSpotwellIni>& settings, bool replace) {
    // A failed upload stops the later ones.
    if (!Success) return arNotSent;
    QString err;
    // Unlike Notify in the local run, the upload is not wrapped in Synchronize, so it runs on the
    // worker thread.
    Success = FEngine.Upload(*settings, err, replace);
    if (Success) return arDelivered;
    // Later calls skip the upload, so Err keeps the text of the one upload that failed.
    Err = err;
    ProcessAdContext().WriteLog(QStringLiteral("Error exporting ads: ") + err);
    return arFailed;
  });
  // A remote run always reports kept events, because it has no "tell the host" choice.
  ReportKeptEvents();

  const TExportTally tally = N;
  Synchronize([this, tally] {
    RestoreSettings();
    F->FinishRemoteExport(tally, Success, Err);
  });
}

// ---------------------------------------------------------------------------
// Dialog

TExportFrm::TExportFrm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ExportFrm"));
  setWindowTitle(QStringLiteral("Create playlists and events"));
  // Adds the fixed-size hint and drops the context-help button from the title bar.
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  setModal(true);
  CreateControls();
}

// Waits for a running worker, because the worker holds F and calls back into this dialog.
TExportFrm::~TExportFrm() { ReleaseThread(); }

void TExportFrm::CreateControls() {
  // Each helper makes a child of the dialog with an absolute geometry, since the form has no
  // layout.
  auto check = [this](QCheckBox*& box, const char* name, const QString& text, QRect geometry) {
    box = new QCheckBox(text, this);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(geometry);
  };
  auto label = [this](QLabel*& l, const char* name, const QString& text, QPoint at) {
    l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    l->move(at);
    l->adjustSize();
  };
  auto edit = [this](QLineEdit*& e, const char* name, QRect geometry) {
    e = new QLineEdit(this);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(geometry);
  };
  auto button = [this](QPushButton*& b, const char* name, const QString& text, QRect geometry) {
    b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
  };
  auto indicator = [this](QProgressBar*& p, const char* name, QRect geometry) {
    p = new QProgressBar(this);
    p->setObjectName(QLatin1String(name));
    p->setGeometry(geometry);
    p->setTextVisible(false);
    // A 0..1 range draws as an idle bar. SetWorking switches it to 0..0, which Qt shows as busy.
    p->setRange(0, 1);
    p->hide();
  };

  check(CheckBox1, "CheckBox1", QStringLiteral("Create playlists and events"), {12, 12, 356, 22});
  CheckBox1->setChecked(true);
  check(CheckBox2, "CheckBox2", QStringLiteral("Add events to Kestrova Scheduler"), {12, 38, 356, 22});
  check(chCreateUpdateEvent, "chCreateUpdateEvent", QStringLiteral("Create event to automatically update ads"),
        {30, 64, 338, 22});
  cbUpdatePeriod = new QComboBox(this);
  cbUpdatePeriod->setObjectName(QStringLiteral("cbUpdatePeriod"));
  cbUpdatePeriod->setGeometry(48, 92, 140, 24);
  cbUpdatePeriod->addItems({QStringLiteral("Every hour"), QStringLiteral("Every day")});
  label(Label4, "Label4", QStringLiteral("Group"), {200, 96});
  // x = 0 is temporary: showEvent moves the edit to just right of Label4's translated text.
  edit(edUpdateEvGroup, "edUpdateEvGroup", {0, 92, 110, 24});
  indicator(ActivityIndicator1, "ActivityIndicator1", {110, 138, 70, 16});
  check(chRemote, "chRemote", QStringLiteral("Remote"), {12, 134, 90, 22});
  button(Button1, "Button1", QStringLiteral("Run"), {200, 130, 80, 28});
  button(Button2, "Button2", QStringLiteral("Cancel"), {288, 130, 80, 28});

  label(Label1, "Label1", QStringLiteral("Kestrova API address"), {12, 174});
  edit(edRemoteAddress, "edRemoteAddress", {12, 192, 356, 24});
  label(Label2, "Label2", QStringLiteral("Port"), {12, 224});
  edit(edRemotePort, "edRemotePort", {12, 242, 80, 24});
  // This is only a default: LoadOptions replaces it with the stored port.
  edRemotePort->setText(QStringLiteral("9000"));
  label(Label3, "Label3", QStringLiteral("Password"), {104, 224});
  edit(edRemotePassword, "edRemotePassword", {104, 242, 180, 24});
  edRemotePassword->setEchoMode(QLineEdit::Password);
  check(chRemotePlaylists, "chRemotePlaylists", QStringLiteral("Export playlists and events"), {12, 276, 356, 22});
  chRemotePlaylists->setChecked(true);
  // Playlists and events are always part of a remote export, so this box only shows that fact.
  chRemotePlaylists->setEnabled(false);
  check(chRemoteAudio, "chRemoteAudio", QStringLiteral("Export audio tracks"), {12, 300, 356, 22});
  indicator(ActivityIndicator2, "ActivityIndicator2", {12, 338, 70, 16});
  button(btRemoteExport, "btRemoteExport", QStringLiteral("Run"), {200, 332, 80, 28});
  button(Button4, "Button4", QStringLiteral("Cancel"), {288, 332, 80, 28});

  // These hidden labels carry the combo's two item texts through the translation. showEvent copies
  // their translated texts into the items.
  label(period0, "period0", QStringLiteral("Every hour"), {0, 0});
  period0->hide();
  label(period1, "period1", QStringLiteral("Every day"), {0, 0});
  period1->hide();

  // "Create playlists and events" is not optional.
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1->setChecked(true); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(chCreateUpdateEvent, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(chRemote, &QCheckBox::clicked, this, [this] { ApplyRemote(); });
  connect(Button1, &QPushButton::clicked, this, [this] { RunLocal(); });
  connect(Button2, &QPushButton::clicked, this, [this] { close(); });
  connect(btRemoteExport, &QPushButton::clicked, this, [this] { RunRemote(); });
  connect(Button4, &QPushButton::clicked, this, [this] { close(); });
  // The first height ends 8 px below Button2, which hides the remote section. ApplyRemote
  // recomputes it.
  setFixedSize(380, Button2->geometry().bottom() + 1 + 8);
}

void TExportFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The setup below must run only once, even though the dialog may be shown again.
  if (FShown) return;
  FShown = true;
  try {
    TranslateForm(this, QStringLiteral("Ads.Export.Captions"), false);
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
  // The remote buttons reuse the translated texts of the local "Run" and "Cancel".
  btRemoteExport->setText(Button1->text());
  Button4->setText(Button2->text());
  cbUpdatePeriod->setItemText(0, period0->text());
  cbUpdatePeriod->setItemText(1, period1->text());
  cbUpdatePeriod->setCurrentIndex(0);
  Label4->adjustSize();
  // The edit sits at the label's text width plus 6 scaled px. For example, 40 px of text at x =
  // 200 puts it at 246 at 96 DPI.
  edUpdateEvGroup->move(Label4->x() + QFontMetrics(Label4->font()).horizontalAdvance(Label4->text()) + ScaleDPI(6),
                        edUpdateEvGroup->y());
  // Without a host window there is no one to tell, so both host options stay disabled, and
  // LoadOptions and UpdateEnabled leave them that way.
  if (HostWindow() == 0) {
    CheckBox2->setEnabled(false);
    chCreateUpdateEvent->setEnabled(false);
  }
  // For the default profile the dialog edits the main window's own object, and FDefaultUnread
  // comes from SetDefaultProfileUnread. Otherwise it reads its own copy of the default file and
  // judges that read itself.
  if (IsDefaultProfile()) {
    FDefAdSettings = AdSettingsPtr();
  } else {
    FDefAdSettings = std::make_shared<TSpotwellIni>();
    const QString path = GetDefaultSettingsPath();
    FDefaultUnread = !ProfileReadFailure(FDefAdSettings->Read(path), path).isEmpty();
  }
  // LoadOptions dereferences FDefAdSettings, so it must follow the branch above.
  LoadOptions();
  UpdateEnabled();
  if (QWidget* owner = parentWidget()) {
    move(owner->geometry().center() - rect().center());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TExportFrm::LoadOptions() {
  const TSpotwellIni& s = *FDefAdSettings;
  // Disabled host boxes keep their unchecked state whatever the settings say.
  if (CheckBox2->isEnabled()) CheckBox2->setChecked(s.FExportEvents);
  if (chCreateUpdateEvent->isEnabled()) chCreateUpdateEvent->setChecked(s.FCreateUpdateEvent);
  if (s.UpdateEventPeriod() == kHourPeriod) cbUpdatePeriod->setCurrentIndex(0);
  else if (s.UpdateEventPeriod() == kDayPeriod) cbUpdatePeriod->setCurrentIndex(1);
  edUpdateEvGroup->setText(s.FUpdateEventGroup);
  chRemote->setChecked(s.FRemote);
  // Called right after chRemote is set, so the height and the local buttons follow the stored
  // mode.
  ApplyRemote();
  edRemoteAddress->setText(s.FRemoteAddress);
  edRemotePort->setText(QString::number(s.FRemotePort));
  edRemotePassword->setText(s.RemotePassword());
  chRemoteAudio->setChecked(s.FRemoteExportAudio);
}

void TExportFrm::UpdateEnabled() {
  // Each option enables the next: the host box enables the update-event box, which enables the
  // period, the label and the group.
  const bool host = CheckBox2->isChecked() && CheckBox2->isEnabled();
  chCreateUpdateEvent->setEnabled(host);
  const bool update = host && chCreateUpdateEvent->isChecked() && chCreateUpdateEvent->isEnabled();
  cbUpdatePeriod->setEnabled(update);
  Label4->setEnabled(update);
  edUpdateEvGroup->setEnabled(update);
}

void TExportFrm::ApplyRemote() {
  const bool remote = chRemote->isChecked();
  // In remote mode the dialog grows to 8 px below btRemoteExport; otherwise it is cut just below
  // Button2, which hides the remote fields.
  const QPushButton* last = remote ? btRemoteExport : Button2;
  setFixedSize(width(), last->geometry().bottom() + 1 + 8);
  // The local buttons stay off in remote mode and during a local run, the same rule SetWorking
  // applies.
  Button1->setEnabled(!remote && !FWorking);
  Button2->setEnabled(!remote && !FWorking);
  if (FDefAdSettings) FDefAdSettings->FRemote = remote;
}

// The worker calls this through Synchronize, so it is read on the main thread.
bool TExportFrm::NotifyHostChecked() const { return CheckBox2->isChecked() && CheckBox2->isEnabled(); }

void TExportFrm::SaveExportOptions() {
  if (!FDefAdSettings) return;
  TSpotwellIni& s = *FDefAdSettings;
  // A disabled box leaves the stored choice as it was rather than saving false.
  if (chCreateUpdateEvent->isEnabled()) s.FCreateUpdateEvent = chCreateUpdateEvent->isChecked();
  s.SetUpdateEventPeriod(cbUpdatePeriod->currentIndex() == 1 ? kDayPeriod : kHourPeriod);
  s.FUpdateEventGroup = edUpdateEvGroup->text();
  s.FRemoteAddress = edRemoteAddress->text();
  bool ok = false;
  // Base 10: "9000" gives 9000, while "90a" or an empty field fails and stores 0.
  const int port = edRemotePort->text().toInt(&ok, 10);
  s.FRemotePort = ok ? port : 0;
  s.SetRemotePassword(edRemotePassword->text());
  s.FRemoteExportAudio = chRemoteAudio->isChecked();
  // Its defaults would replace the user's schedule.
  if (!FDefaultUnread) s.Save(GetDefaultSettingsPath());
}

void TExportFrm::SetWorking(bool working) {
  FWorking = working;
  // 0..0 shows a busy bar while working; 0..1 is idle.
  ActivityIndicator1->setRange(0, working ? 0 : 1);
  ActivityIndicator1->setVisible(working);
  Button1->setEnabled(!working && !chRemote->isChecked());
  Button2->setEnabled(!working && !chRemote->isChecked());
  // The mode cannot change while a local run is going.
  chRemote->setEnabled(!working);
}

void TExportFrm::SetWorkingRemote(bool working) {
  FWorkingRemote = working;
  ActivityIndicator2->setRange(0, working ? 0 : 1);
  ActivityIndicator2->setVisible(working);
  btRemoteExport->setEnabled(!working);
  Button4->setEnabled(!working);
}

void TExportFrm::ReleaseThread() {
  // WaitFor returns once the previous worker has ended. The reset then destroys it before FThread
  // is replaced.
  if (FThread) FThread->WaitFor();
  FThread.reset();
}

void TExportFrm::RunLocal() {
  if (FWorking || FWorkingRemote) return;
  ReleaseThread();
  // The options are saved before the start, so the default profile's file, which the worker reads,
  // already holds the dialog's values.
  SaveExportOptions();
  // The busy flag is set before the thread starts, so closeEvent and done refuse to close from
  // this point on.
  SetWorking(true);
  FThread = std::make_unique<TExportThrd>(this);
  FThread->Start();
}

void TExportFrm::RunRemote() {
  if (FWorking || FWorkingRemote) return;
  ReleaseThread();
  SaveExportOptions();
  SetWorkingRemote(true);
  FThread = std::make_unique<TRemoteExportThrd>(this);
  FThread->Start();
}

void TExportFrm::FinishExport(const TExportTally& tally) {
  // SetWorking(false) must come before close() below, or closeEvent would ignore the close.
  SaveExportOptions();
  SetWorking(false);
  const QString problems = ProblemsText(tally);
  if (tally.Succeeded() > 0) {
    const QString folder = AdSettings().FWorkFolder;
    // %2 and %3 both take the folder. The events file name is appended directly to the folder
    // text.
    QString text = QStringLiteral("Operation completed. %1 playlists were saved to %2 folder.\r\n\r\n"
                                  "Events were saved to %3Events.sdl file.")
                       .arg(tally.Playlists())
                       .arg(folder, folder);
    if (!problems.isEmpty()) text += QStringLiteral("\r\n\r\n") + problems;
    // Some profiles succeeded: problems turn the information icon into a warning.
    MyMessageBox(text, QStringLiteral("Completed"), problems.isEmpty() ? MB_ICONINFORMATION : MB_ICONWARNING);
  } else if (!problems.isEmpty()) {
    MyMessageBox(problems, QStringLiteral("Completed"), MB_ICONERROR);
  }
  // This is set before close(). That close ends in done(), whose SaveExportOptions saves the
  // object with this value in it.
  if (CheckBox2->isEnabled() && FDefAdSettings) FDefAdSettings->FExportEvents = CheckBox2->isChecked();
  close();
  // Called only when nothing failed and no reason was recorded.
  if (problems.isEmpty() && FOnExported) FOnExported();
}

void TExportFrm::FinishRemoteExport(const TExportTally& tally, bool success, const QString& err) {
  SetWorkingRemote(false);
  // Only full success closes the dialog; after any failure it stays open for another try.
  if (success && tally.Failed().isEmpty()) {
    MyMessageBox(QStringLiteral("Ads exported successfully."), QStringLiteral("Remote"), MB_ICONINFORMATION);
    close();
    return;
  }
  // err is empty when only profile runs failed. For example, empty err and problems "X" give
  // "Error exporting ads: X".
  QString text = QStringLiteral("Error exporting ads: ") + err;
  if (const QString problems = ProblemsText(tally); !problems.isEmpty())
    text += (err.isEmpty() ? QString() : QStringLiteral("\r\n")) + problems;
  MyMessageBox(text, QStringLiteral("Remote"), MB_ICONERROR);
}

void TExportFrm::closeEvent(QCloseEvent* event) {
  if (FWorking || FWorkingRemote) {
    // Closing is refused mid-run, because the worker still calls back into this dialog.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TExportFrm::done(int result) {
  // Escape and the window's close button both end here.
  if (FWorking || FWorkingRemote) return;
  // Each accepted close saves the options, whether or not a run happened.
  SaveExportOptions();
  QDialog::done(result);
}
