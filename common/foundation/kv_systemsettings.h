#pragma once

// The host's system settings (system.ini in the data folder): sound devices,
// equalizer bands, microphone handling, the database connection, tag and
// language options. Every program creates one TSystemIni during the settings
// bootstrap, reads it on the main thread and then only reads it; these
// programs never write the file.
//
// Secrets: MySqlPass is stored by the host in the clear. Keep it in memory
// only: never log, show, or copy it into a file of ours.

#include <QString>
#include <cstdint>
#include <functional>

#include "foundation/BaseType.h"
#include "foundation/com_settings.h"

enum TOutputDevType : int { odMixer, odRegular, odNotUsed };

/// Methods of TSoundDevice::Method; other negative values mark special inputs.
constexpr int32_t kDevMethodNone = -1;
constexpr int32_t kDevMethodOwn = 0;     // the audio library's own device list
constexpr int32_t kDevMethodWasapi = 1;  // the WASAPI-like list
constexpr int32_t kDevMethodAsio = 2;    // the ASIO-like driver list

/// A sound device chosen in the host's settings: one output or input.
class TSoundDevice : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  TOutputDevType DevType = odMixer;
  int32_t Method = kDevMethodOwn;
  QString DeviceID;     // the device's driver or identifier text; ":default", ":decode"
  QString DeviceName2;  // the device's name
  int32_t Chan1 = 0;    // first channel of the device
  int32_t Chan2 = 0;
  QString Chan1Name;
  QString Chan2Name;
  bool EventDriven = false;

  /// DeviceID is ":default".
  bool IsDefault() const;
  /// Method 0 with DeviceID ":decode", or Method -1.
  bool IsNoSound() const;
  /// The device number for the audio engine, from the process-wide device
  /// catalog. -1 when an output (or an ASIO item, or an unknown method) is not
  /// found; for an input -2 when it is not in the own record list and -3 when
  /// it is not in the WASAPI list.
  int DeviceIdx() const;

protected:
  virtual bool IsInput() const = 0;
};

/// An output device. The logical output number is the item's index.
class TOutputDevice : public TSoundDevice {
  SETTINGS_CLASS_INFO()
public:
  int32_t SampleFreq = 48000;  // Hz
  uint32_t Speakers = 0;       // speaker assignment flags
  int32_t BufSize = 500;       // ms
  bool Exclusive = false;

  // Run-time, not persisted: what was opened last, -1 before the first open.
  int32_t PrevMethod = -1;
  int32_t PrevDeviceIdx = -1;
  int32_t PrevChan1 = -1;
  int32_t PrevChan2 = -1;

protected:
  bool IsInput() const override { return false; }
};

/// An input device (line or microphone).
class TInputDevice : public TSoundDevice {
  SETTINGS_CLASS_INFO()
public:
  TInputDevice() { Method = kDevMethodNone; }

  int32_t MixerSrc = 0;  // input source of the device's mixer
  bool Stereo = false;
  bool KeepAlive = false;

protected:
  bool IsInput() const override { return true; }
};

/// One equalizer band.
class TEQBand : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  int32_t CenterFreq = 0;  // Hz
};

/// The stored system settings.
class TSystemIniBase : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  TSystemIniBase();

  // Booleans.
  bool AllowWinampPlugins = false;
  bool AllowVstPlugins = false;
  bool Lg = false;
  bool ProduceSilence = false;
  bool DisableMFCodecs = true;
  bool DeviceStallCheck = false;
  bool SeparateMicAndMusicDSP = true;
  bool MicLocalMute = false;
  bool MicSidechain = false;
  bool MicUseBed = false;
  bool MicBedWhenNoMusicOnly = true;
  bool RequireLogin = false;
  bool DisableVisThread = false;
  bool FirstRun = true;
  bool ScreenReaderMode = false;  // Read sets kAppTagScreenReader from it
  bool ScreenReaderVSTTextUI = false;
  bool DisableScreensaver = true;
  bool SQLitePathDedicated = false;
  bool IsWatchdog = false;
  bool SQLiteIgnoreAccents = false;
  bool EnableVideo = true;
  bool DisableTags = false;
  bool TagEditKeepModifiedTime = false;
  bool SkipCacheValidation = false;
  bool TagReadHelper = false;
  bool UseAPEv2TagForFlac = false;
  bool ReadCoverArtFromFolder = false;
  bool NormalizePreventClipping = false;
  bool PlaylistGeneratorPriorityLog = false;

  // Strings.
  QString VSTSkipSettings;
  QString MicBedFN;
  QString InetStreamProxy;
  QString BroadcastProxy;
  QString Settings;
  QString StreamUserAgent = QStringLiteral("Kestrova");
  QString MySqlHost;
  QString MySqlUser;
  QString MySqlPass;  // secret
  QString MySqlDatabase = QStringLiteral("kestrova");
  QString MultipleArtistSeparator = QStringLiteral(", ");

  /// The language folder name. While the stored value is "/" (no language
  /// chosen yet), reading it asks the resolver installed by the language unit
  /// and keeps the answer for the rest of the run; without a resolver "/" is
  /// returned. Main thread.
  QString LangDir();
  void SetLangDir(const QString& value) { FLangDir = value; }
  /// The stored value, never resolved.
  QString RawLangDir() const { return FLangDir; }
  /// Installed once by the language unit at start-up; returns the folder name
  /// for an unresolved LangDir.
  static void SetLangDirResolver(std::function<QString()> resolver);

  // 32-bit integers.
  int32_t BandsNum = 10;
  int32_t EQRange = 10;  // dB, the bands' gain range either side of 0

  /// The process priority class, 0..2: a stored value of 3 or above reads as 2.
  int32_t Priority() const { return FPriority < 3 ? FPriority : 2; }
  void SetPriority(int32_t value) { FPriority = value; }

  int32_t MixerFreq = 48000;        // Hz
  int32_t InputWasapiBufSize = 20;  // ms
  int32_t InputAsioBufSize = 0;
  int32_t MicMusicVol = -15;       // dB, music while the microphone is open
  int32_t MicMusicFade = 400;      // ms
  int32_t MicMusicFadeOut = 400;   // ms
  int32_t MicPreamp = 0;
  int32_t MicSidechainAttack = 50;    // ms
  int32_t MicSidechainRelease = 300;  // ms
  int32_t MicSidechainFadeIn = 50;    // ms
  int32_t MicSidechainFadeOut = 75;   // ms
  int32_t MicBedLevel = 0;
  int32_t MicBedFadeIn = 400;   // ms
  int32_t MicBedFadeOut = 200;  // ms
  int32_t ValidationMinSilenceAmt = 5;
  int32_t NormalizeType = 0;
  int32_t PrelistenFadeIn = 250;   // ms
  int32_t PrelistenFadeOut = 250;  // ms

  uint32_t AnsiCodePage = 0;  // 0: the system's
  float Bandwidth = 2.5f;     // equalizer band width
  double MicSidechainThreshold = -10.0;  // dB
  TAddInfoStorageType AdditionalInfoStorage = aiSQLite;

  TStringList VSTFolder;  // VST plug-in folders; none by default here
  TTypedCollection<TEQBand> EQBands;
  TTypedCollection<TOutputDevice> OutputDevice;
  TTypedCollection<TInputDevice> Inputs;

private:
  QString FLangDir = QStringLiteral("/");
  int32_t FPriority = 2;
};

/// The process-wide system settings object of a program.
class TSystemIni : public TSystemIniBase {
  SETTINGS_CLASS_INFO()
public:
  static constexpr int kMinOutputs = 7;
  static constexpr int kMinInputs = 4;

  /// Reads fileName (the data folder's "system.ini") as TPlayerIni::Read
  /// does, then completes the device lists so that callers may index outputs
  /// 0..6 and inputs 0..3 without checks, and sets kAppTagScreenReader in
  /// the application tag when ScreenReaderMode is on. Main thread.
  void Read(const QString& fileName);

  // Run-time, not persisted.
  bool ReadSuccessful = false;
  QString ReadErrorText;  // the stream error of the last Read, for display
};
