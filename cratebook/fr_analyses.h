#pragma once

// The five analysis frames of the batch dialog: Normalize, Trim silence,
// Mix point, BPM and Mix Start. Each shows a description, its number box
// (where it has one), its skip and remove boxes, and makes its own analysis
// threads. Main thread.

#include "fr_process.h"
#include "thrd_analyses.h"

class QCheckBox;
class QDoubleSpinBox;

/// What tells the five frames apart.
struct TAnalysisFrDef {
  const char* Name;          // component name
  const char* Title;         // tab and check-list caption
  const char* Section;       // translation section
  const char* Description;
  const char* NumberCaption; // null: no number box
  double NumberMin;
  double NumberMax;
  const char* SkipCaption;
  const char* RemoveCaption;
  const char* ConfirmText;
  const char* ConfirmCaption;
};

/// The options and the Start of every analysis frame.
class TAnalysisFr : public TProcessFr {
  Q_OBJECT
public:
  TAnalysisFr(const TAnalysisFrDef& def, QWidget* parent = nullptr);

  QString Title() const override;
  void Initialize(TBaseIni& ini, const TProfile* profile) override;
  void Finish(TBaseIni& ini) override;
  /// A remove run asks first ("No" only marks the analysis done), then
  /// the run starts with MakeThread as its factory.
  void StartClick() override;

  QLabel* lbTitle;  // hidden: carries the title, translated with the frame
  QLabel* lbNumber = nullptr;
  QDoubleSpinBox* edNumber = nullptr;  // target level or threshold, dB
  QCheckBox* cbSkip;
  QCheckBox* cbRemove;

protected:
  /// Loads and stores the frame's settings.
  virtual void LoadOptions(const TBaseIni& ini) = 0;
  virtual void StoreOptions(TBaseIni& ini) const = 0;
  /// Reads what the threads need from the settings in effect, once per run.
  virtual void PrepareRun() {}
  virtual TScanThreadBase* MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) = 0;
  [[nodiscard]] double Number() const;
  void SetNumber(double value);

  const TAnalysisFrDef& FDef;
};

class TNormalizeFr final : public TAnalysisFr {
  Q_OBJECT
public:
  explicit TNormalizeFr(QWidget* parent = nullptr);

protected:
  void LoadOptions(const TBaseIni& ini) override;
  void StoreOptions(TBaseIni& ini) const override;
  void PrepareRun() override;
  TScanThreadBase* MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) override;

private:
  TNormalizeThread::TParams FParams;
};

class TScanFr final : public TAnalysisFr {
  Q_OBJECT
public:
  explicit TScanFr(QWidget* parent = nullptr);
  /// Also reads the player settings again, for the current thresholds.
  void Initialize(TBaseIni& ini, const TProfile* profile) override;

protected:
  void LoadOptions(const TBaseIni& ini) override;
  void StoreOptions(TBaseIni& ini) const override;
  void PrepareRun() override;
  TScanThreadBase* MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) override;

private:
  TSilenceThread::TParams FParams;
};

class TScanMixFr final : public TAnalysisFr {
  Q_OBJECT
public:
  explicit TScanMixFr(QWidget* parent = nullptr);
  void Initialize(TBaseIni& ini, const TProfile* profile) override;

protected:
  void LoadOptions(const TBaseIni& ini) override;
  void StoreOptions(TBaseIni& ini) const override;
  TScanThreadBase* MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) override;

private:
  int32_t FMixPoint = 0;  // ms: the music file type's mix time when its mix option is on
};

class TBPMScanFr final : public TAnalysisFr {
  Q_OBJECT
public:
  explicit TBPMScanFr(QWidget* parent = nullptr);

protected:
  void LoadOptions(const TBaseIni& ini) override;
  void StoreOptions(TBaseIni& ini) const override;
  TScanThreadBase* MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) override;
};

class TScanMixStartFr final : public TAnalysisFr {
  Q_OBJECT
public:
  explicit TScanMixStartFr(QWidget* parent = nullptr);

protected:
  void LoadOptions(const TBaseIni& ini) override;
  void StoreOptions(TBaseIni& ini) const override;
  TScanThreadBase* MakeThread(QStringList files, std::shared_ptr<TScanErrorSink> onError) override;
};

/// The mix time of the profile's music file type (item 1) in ms when its
/// mix option is on, else 0.
[[nodiscard]] int32_t MusicMixPointMs(const TProfile* profile);
