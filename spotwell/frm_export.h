#pragma once

// The export dialog and its two workers: "Run" exports every profile into
// its working folder and tells the host; the remote "Run" exports every
// profile in remote mode and uploads each one. Both runs read the export
// options of the default profile and apply them to every profile.
//
// Each run announces (or uploads) the profiles once all of them ran; after
// a profile failed none replaces the host's events, and the completion box
// names the profiles whose events the host keeps from before.
//
// A run works on settings objects of its own, read from the profile files
// on the main thread; the main window's AdSettings() and CurrentProfile()
// stay untouched, so the window never sees a half-swapped profile.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "ad_cmdline.h"
#include "foundation/hx_thread.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TExportFrm;
class TSpotwellIni;

/// What a worker and the dialog share. Created on the main thread.
class TExportThrdBase : public THxThread {
public:
  ~TExportThrdBase() override;

protected:
  TExportThrdBase(TExportFrm* f, const QString& name);

  /// Main thread: the default profile's settings, read from its file;
  /// failure gets why they could not be read (empty when they could).
  [[nodiscard]] std::shared_ptr<TSpotwellIni> LoadDefaultSettings(QString& failure);
  /// Main thread: FProfile's settings, read from its file; failure as above.
  [[nodiscard]] std::shared_ptr<TSpotwellIni> LoadProfileSettings(const QString& profileFile, QString& failure);
  /// The export options for every profile: the default profile's, or the
  /// dialog's when that profile's file could not be read.
  [[nodiscard]] std::shared_ptr<TSpotwellIni> ExportOptions(const std::shared_ptr<TSpotwellIni>& defaults,
                                                            const QString& failure);
  /// Counts FProfile as failed for failure; nothing is exported for it.
  void SkipUnread(const QString& failure);
  /// Runs the default profile, then every profile file with the default
  /// profile's export options, in remote mode when remote, and tallies
  /// them; the settings of the runs that succeeded, in run order. Nothing
  /// is announced yet: whether one may replace the host's events depends on
  /// every run.
  [[nodiscard]] std::vector<std::shared_ptr<TSpotwellIni>> RunProfiles(bool remote);
  /// Adds to the reasons, for the completion box, each failed profile whose
  /// events the host keeps from before.
  void ReportKeptEvents();
  /// Puts the main window's profile and settings object back as current.
  void RestoreSettings();

  TExportFrm* const F;
  TExportEngine FEngine;
  TExportTally N;
  QString FCurProfile;   // profile open in the main window; empty: the default
  QString FProfile;      // profile being exported
  QStringList Profiles;  // profile files found at creation, in name order
  std::shared_ptr<TSpotwellIni> FAdSettings;  // the main window's settings object
};

/// The local export of every profile, announced to the host when asked.
class TExportThrd : public TExportThrdBase {
public:
  explicit TExportThrd(TExportFrm* f);
  ~TExportThrd() override;

protected:
  void Execute() override;
};

/// The remote export of every profile; a failed upload stops later uploads.
class TRemoteExportThrd : public TExportThrdBase {
public:
  explicit TRemoteExportThrd(TExportFrm* f);
  ~TRemoteExportThrd() override;

protected:
  void Execute() override;

private:
  QString Err;          // the first upload error
  bool Success = true;  // no upload failed so far
};

/// "Create playlists and events". Main thread.
class TExportFrm : public QDialog {
  Q_OBJECT
public:
  explicit TExportFrm(QWidget* parent = nullptr);
  ~TExportFrm() override;

  /// The engine calls of both runs (tests give their own).
  void SetEngine(TExportEngine engine) { FEngine = std::move(engine); }
  [[nodiscard]] const TExportEngine& Engine() const { return FEngine; }
  /// Called after a local export in which no profile failed and every
  /// announcement reached the host (the main window clears its "changed"
  /// mark).
  void SetOnExported(std::function<void()> handler) { FOnExported = std::move(handler); }
  /// The current profile is the default one and its file could not be read
  /// (the window's verdict): the options are then never saved over it.
  void SetDefaultProfileUnread(bool unread) { FDefaultUnread = unread; }

  [[nodiscard]] bool Working() const noexcept { return FWorking; }
  [[nodiscard]] bool WorkingRemote() const noexcept { return FWorkingRemote; }
  /// The settings the export options go to (the default profile's).
  [[nodiscard]] TSpotwellIni& DefAdSettings() const { return *FDefAdSettings; }

  void SaveExportOptions();
  /// The host is to be told: the host box is checked and enabled.
  [[nodiscard]] bool NotifyHostChecked() const;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

private:
  friend class TExportThrd;
  friend class TRemoteExportThrd;

  void CreateControls();
  void LoadOptions();
  void UpdateEnabled();
  void ApplyRemote();
  void RunLocal();
  void RunRemote();
  void SetWorking(bool working);
  void SetWorkingRemote(bool working);
  /// Ends the previous worker (already finished) before a new one starts.
  void ReleaseThread();
  void FinishExport(const TExportTally& tally);
  void FinishRemoteExport(const TExportTally& tally, bool success, const QString& err);

  TExportEngine FEngine = TExportEngine::Default();
  std::function<void()> FOnExported;
  bool FWorking = false;
  bool FWorkingRemote = false;
  bool FShown = false;
  bool FDefaultUnread = false;  // the default profile's file gave nothing usable: never saved over
  std::shared_ptr<TSpotwellIni> FDefAdSettings;
  std::unique_ptr<THxThread> FThread;

  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QCheckBox* chCreateUpdateEvent = nullptr;
  QComboBox* cbUpdatePeriod = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* edUpdateEvGroup = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QProgressBar* ActivityIndicator1 = nullptr;
  QCheckBox* chRemote = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* edRemoteAddress = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* edRemotePort = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* edRemotePassword = nullptr;
  QCheckBox* chRemotePlaylists = nullptr;
  QCheckBox* chRemoteAudio = nullptr;
  QPushButton* btRemoteExport = nullptr;
  QPushButton* Button4 = nullptr;
  QProgressBar* ActivityIndicator2 = nullptr;
  QLabel* period0 = nullptr;
  QLabel* period1 = nullptr;
};
