/*
 * Maps each configured sound device onto an index into the process-wide device catalog, and
 * registers the persisted properties of the device, equalizer band and system settings classes.
 * MatchDevice does the lookups for every catalog list, and TSoundDevice::DeviceIdx chooses which
 * list to search from Method, DevType and the special ids. The TSystemIniBase constructor fills in
 * the defaults, including five outputs, four inputs and twelve bands. TSystemIni::Read loads the
 * file, pads the device lists to their minimum counts and mirrors ScreenReaderMode into the
 * application tag.
 */
#include "foundation/kv_systemsettings.h"

#include <QFileInfo>
#include <vector>

#include "foundation/hx_apptag.h"
#include "platform/sound/device_catalog.h"

namespace {

// One name per TOutputDevType value, in the enum's order, so a stored name maps to its value by
// position.
constexpr const char* kOutputDevTypeNames[] = {"odMixer", "odRegular", "odNotUsed"};
// Names for the AdditionalInfoStorage property, which the class info below uses as an enum.
constexpr const char* kAddInfoStorageNames[] = {"aiNotSet", "aiAPE",  "aiSQLite",
                                                "aiMySQL",  "aiFile", "aiFileSubdir"};

// Constant-initialised, so a settings object built during static start-up
// elsewhere may use them.
constexpr QLatin1String kDefaultId(":default");
constexpr QLatin1String kDecodeId(":decode");

// A function-local static, so the resolver exists on first use whatever the start-up order; it is
// empty until SetLangDirResolver installs one.
std::function<QString()>& LangDirResolver() {
  static std::function<QString()> resolver;
  return resolver;
}

bool SameText(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the device named by (driver, name) among the entries that pass
// use, counting every entry: a device matching both is taken at once; else
// the last name-only match, else the first driver-only match; else notFound.
template <class TEntry, class TUse>
int MatchDevice(const std::vector<TEntry>& list, const QString& driver, const QString& name,
                int notFound, TUse use) {
  // Index of the best partial match so far; -1 means none has been seen.
  int candidate = -1;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    const TEntry& e = list[static_cast<size_t>(i)];
    if (!use(e)) continue;
    const bool driverMatch = SameText(e.Driver, driver);
    const bool nameMatch = SameText(e.Name, name);
    if (driverMatch && nameMatch) return i;
    // A name match replaces any earlier candidate, but a driver-only match is kept only while
    // there is none, so name beats driver. Example: entries (d1,n1), (d2,n2), (d1,n3) searched for
    // (d1,n2) give candidate 0, then 1, and 1 stays, so 1 is returned.
    if (nameMatch) {
      candidate = i;
    } else if (driverMatch && candidate < 0) {
      candidate = i;
    }
  }
  // notFound lets each caller return its own sentinel, such as -1, -2 or -3.
  return candidate >= 0 ? candidate : notFound;
}

template <class TEntry>
int MatchDevice(const std::vector<TEntry>& list, const QString& driver, const QString& name,
                int notFound) {
  // The overload without a filter accepts every entry.
  return MatchDevice(list, driver, name, notFound, [](const TEntry&) { return true; });
}

}  // namespace

// ---------------------------------------------------------------------------
// TSoundDevice and its kinds

bool TSoundDevice::IsDefault() const { return DeviceID == kDefaultId; }

bool TSoundDevice::IsNoSound() const {
  // A device counts as no sound either through the own method's ":decode" id or through the
  // explicit none method.
  return (Method == kDevMethodOwn && DeviceID == kDecodeId) || Method == kDevMethodNone;
}

int TSoundDevice::DeviceIdx() const {
  // The shared_ptr holds the catalog for the whole lookup, even if another catalog is installed
  // meanwhile.
  const std::shared_ptr<const IDeviceCatalog> catalog = CurrentDeviceCatalog();
  const bool input = IsInput();

  // ASIO items are looked up by DeviceID as the driver and DeviceName2 as the name, whatever the
  // DevType, and -1 means not found for inputs as well.
  if (Method == kDevMethodAsio) return MatchDevice(catalog->AsioDrivers(), DeviceID, DeviceName2, -1);
  // Methods other than own, WASAPI and ASIO, including none and the special negative input
  // methods, have no device number.
  if (Method != kDevMethodOwn && Method != kDevMethodWasapi) return -1;

  // The own list serves regular and unused outputs, every own-method device and WASAPI ":default".
  // Only a mixer-type WASAPI device that is not ":default", or any such input, is searched in the
  // WASAPI list.
  const bool ownList = DevType == odRegular || DevType == odNotUsed || Method == kDevMethodOwn ||
                       (Method == kDevMethodWasapi && IsDefault());
  if (ownList) {
    if (IsDefault()) return input ? 0 : 1;  // the library's fixed default entries
    // For outputs, ":decode" is entry 0. The default odNotUsed outputs (WASAPI, ":decode") land
    // here because their DevType selects the own list.
    if (!input && DeviceID == kDecodeId) return 0;
    return input ? MatchDevice(catalog->RecordDevices(), DeviceID, DeviceName2, -2)
                 : MatchDevice(catalog->OutputDevices(), DeviceID, DeviceName2, -1);
  }

  // Device numbers count every endpoint, so filtered entries keep their places.
  return MatchDevice(catalog->WasapiDevices(), DeviceID, DeviceName2, input ? -3 : -1,
                     [input](const TWasapiDeviceEntry& e) {
                       // The filter keeps only enabled, non-loopback endpoints of the wanted
                       // direction. A skipped entry still takes its index, so the result is a
                       // position in the full WASAPI list.
                       return e.Enabled && !e.Loopback && e.Input == input;
                     });
}

const TClassInfo& TSoundDevice::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TSoundDevice, TCollectionItem>("TSoundDevice", [](auto& b) {
        using T = TSoundDevice;
        // Every property of the base class is registered under its field's name, which is the key
        // used in the file.
        b.Enum("DevType", &T::DevType, kOutputDevTypeNames);
        b.Int("Method", &T::Method);
        b.String("DeviceID", &T::DeviceID);
        b.String("DeviceName2", &T::DeviceName2);
        b.Int("Chan1", &T::Chan1, 0);
        b.Int("Chan2", &T::Chan2, 0);
        b.String("Chan1Name", &T::Chan1Name);
        b.String("Chan2Name", &T::Chan2Name);
        b.Bool("EventDriven", &T::EventDriven, false);
      });
  return info;
}

const TClassInfo& TOutputDevice::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TOutputDevice, TSoundDevice>("TOutputDevice", [](auto& b) {
        using T = TOutputDevice;
        b.Int("SampleFreq", &T::SampleFreq);
        b.Cardinal("Speakers", &T::Speakers, 0u);
        b.Int("BufSize", &T::BufSize);
        b.Bool("Exclusive", &T::Exclusive, false);
      });
  return info;
}

const TClassInfo& TInputDevice::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TInputDevice, TSoundDevice>("TInputDevice", [](auto& b) {
        using T = TInputDevice;
        b.Int("MixerSrc", &T::MixerSrc);
        b.Bool("Stereo", &T::Stereo);
        b.Bool("KeepAlive", &T::KeepAlive);
      });
  return info;
}

const TClassInfo& TEQBand::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TEQBand, TCollectionItem>(
      "TEQBand", [](auto& b) { b.Int("CenterFreq", &TEQBand::CenterFreq); });
  return info;
}

// ---------------------------------------------------------------------------
// TSystemIniBase

TSystemIniBase::TSystemIniBase() {
  // The host's program-files VST folder has no counterpart here, so VSTFolder
  // starts empty.
  for (int32_t hz : {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 18000, 20000})
    EQBands.Add().CenterFreq = hz;

  // One row per default output, holding only the fields that differ between them.
  struct TDefaultOutput {
    TOutputDevType DevType;
    int32_t Method;
    QLatin1String DeviceID;
    int32_t BufSize;
  };
  // An empty id for the output whose method is none.
  constexpr QLatin1String none("");
  // Logical output numbers follow these positions.
  const TDefaultOutput outputs[] = {
      {odMixer, kDevMethodWasapi, kDefaultId, 75},  {odMixer, kDevMethodNone, none, 500},
      {odRegular, kDevMethodWasapi, kDefaultId, 75}, {odNotUsed, kDevMethodWasapi, kDecodeId, 75},
      {odNotUsed, kDevMethodWasapi, kDecodeId, 75},
  };
  // Five outputs are created here. TSystemIni::Read pads the list to kMinOutputs afterwards.
  for (const TDefaultOutput& o : outputs) {
    TOutputDevice& d = OutputDevice.Add();
    d.DevType = o.DevType;
    d.Method = o.Method;
    d.DeviceID = o.DeviceID;
    // Every default output starts at 48000 Hz. Only output 0 is changed below.
    d.SampleFreq = 48000;
    d.BufSize = o.BufSize;
  }
  // MixerFreq already holds its in-class default of 48000 when the constructor body runs, so
  // output 0 matches the mixer rate.
  OutputDevice[0].SampleFreq = MixerFreq;

  TInputDevice& first = Inputs.Add();
  // Input 0 gets the special method -2 and is kept alive. The others keep the TInputDevice
  // constructor's none method.
  first.Method = -2;
  first.KeepAlive = true;
  // Inputs 1 to 3 are created stereo, which gives four inputs and matches kMinInputs.
  for (int i = 1; i < 4; ++i) Inputs.Add().Stereo = true;
}

QString TSystemIniBase::LangDir() {
  const auto& resolver = LangDirResolver();
  // "/" is the unresolved marker. Once the resolver's answer is stored, later calls return it
  // without asking again, unless the answer is "/" itself.
  if (FLangDir == QLatin1String("/") && resolver) FLangDir = resolver();
  return FLangDir;
}

void TSystemIniBase::SetLangDirResolver(std::function<QString()> resolver) {
  // Replaces any earlier resolver for every settings object, because the resolver is shared.
  LangDirResolver() = std::move(resolver);
}

const TClassInfo& TSystemIniBase::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TSystemIniBase, TSettingsComponent>("TSystemIniBase", [](auto& b) {
        using T = TSystemIniBase;
        b.Bool("AllowWinampPlugins", &T::AllowWinampPlugins);
        b.Bool("AllowVstPlugins", &T::AllowVstPlugins);
        b.Bool("Lg", &T::Lg);
        b.Bool("ProduceSilence", &T::ProduceSilence);
        b.Bool("DisableMFCodecs", &T::DisableMFCodecs);
        b.Bool("DeviceStallCheck", &T::DeviceStallCheck);
        b.Bool("SeparateMicAndMusicDSP", &T::SeparateMicAndMusicDSP);
        b.Bool("MicLocalMute", &T::MicLocalMute);
        b.Bool("MicSidechain", &T::MicSidechain);
        b.Bool("MicUseBed", &T::MicUseBed);
        b.Bool("MicBedWhenNoMusicOnly", &T::MicBedWhenNoMusicOnly);
        b.Bool("RequireLogin", &T::RequireLogin);
        b.Bool("DisableVisThread", &T::DisableVisThread);
        b.Bool("FirstRun", &T::FirstRun);
        b.Bool("ScreenReaderMode", &T::ScreenReaderMode);
        b.Bool("ScreenReaderVSTTextUI", &T::ScreenReaderVSTTextUI);
        b.Bool("DisableScreensaver", &T::DisableScreensaver);
        b.Bool("SQLitePathDedicated", &T::SQLitePathDedicated);
        b.Bool("IsWatchdog", &T::IsWatchdog);
        b.Bool("SQLiteIgnoreAccents", &T::SQLiteIgnoreAccents);
        b.Bool("EnableVideo", &T::EnableVideo);
        b.Bool("DisableTags", &T::DisableTags);
        b.Bool("TagEditKeepModifiedTime", &T::TagEditKeepModifiedTime);
        b.Bool("SkipCacheValidation", &T::SkipCacheValidation);
        b.Bool("TagReadHelper", &T::TagReadHelper);
        b.Bool("UseAPEv2TagForFlac", &T::UseAPEv2TagForFlac);
        b.Bool("ReadCoverArtFromFolder", &T::ReadCoverArtFromFolder);
        b.Bool("NormalizePreventClipping", &T::NormalizePreventClipping);
        b.Bool("PlaylistGeneratorPriorityLog", &T::PlaylistGeneratorPriorityLog);

        b.String("VSTSkipSettings", &T::VSTSkipSettings);
        // The stored value: resolving "/" is the language unit's business.
        b.String("LangDir", {&T::RawLangDir, &T::SetLangDir});
        b.String("MicBedFN", &T::MicBedFN);
        b.String("InetStreamProxy", &T::InetStreamProxy);
        b.String("BroadcastProxy", &T::BroadcastProxy);
        b.String("Settings", &T::Settings);
        b.String("StreamUserAgent", &T::StreamUserAgent);
        b.String("MySqlHost", &T::MySqlHost);
        b.String("MySqlUser", &T::MySqlUser);
        b.String("MySqlPass", &T::MySqlPass);
        b.String("MySqlDatabase", &T::MySqlDatabase);
        b.String("MultipleArtistSeparator", &T::MultipleArtistSeparator);

        b.Int("BandsNum", &T::BandsNum);
        b.Int("EQRange", &T::EQRange);
        // The property reads through Priority(), so a stored 5 is reported as 2, while SetPriority
        // keeps the value exactly as given.
        b.Int("Priority", {&T::Priority, &T::SetPriority});
        b.Int("MixerFreq", &T::MixerFreq);
        b.Int("InputWasapiBufSize", &T::InputWasapiBufSize);
        b.Int("InputAsioBufSize", &T::InputAsioBufSize);
        b.Int("MicMusicVol", &T::MicMusicVol);
        b.Int("MicMusicFade", &T::MicMusicFade);
        b.Int("MicMusicFadeOut", &T::MicMusicFadeOut);
        b.Int("MicPreamp", &T::MicPreamp);
        b.Int("MicSidechainAttack", &T::MicSidechainAttack);
        b.Int("MicSidechainRelease", &T::MicSidechainRelease);
        b.Int("MicSidechainFadeIn", &T::MicSidechainFadeIn);
        b.Int("MicSidechainFadeOut", &T::MicSidechainFadeOut);
        b.Int("MicBedLevel", &T::MicBedLevel);
        b.Int("MicBedFadeIn", &T::MicBedFadeIn);
        b.Int("MicBedFadeOut", &T::MicBedFadeOut);
        b.Int("ValidationMinSilenceAmt", &T::ValidationMinSilenceAmt);
        b.Int("NormalizeType", &T::NormalizeType);
        b.Int("PrelistenFadeIn", &T::PrelistenFadeIn);
        b.Int("PrelistenFadeOut", &T::PrelistenFadeOut);

        b.Cardinal("AnsiCodePage", &T::AnsiCodePage);
        b.Single("Bandwidth", &T::Bandwidth);
        b.Double("MicSidechainThreshold", &T::MicSidechainThreshold);
        // Uses kAddInfoStorageNames, so the stored value is one of those names.
        b.Enum("AdditionalInfoStorage", &T::AdditionalInfoStorage, kAddInfoStorageNames);

        b.Strings("VSTFolder", &T::VSTFolder);
        // Three collections are persisted, and their items are described by the item classes' own
        // class info above.
        b.Collection("EQBands", &T::EQBands);
        b.Collection("OutputDevice", &T::OutputDevice);
        b.Collection("Inputs", &T::Inputs);
      });
  return info;
}

// ---------------------------------------------------------------------------
// TSystemIni

const TClassInfo& TSystemIni::StaticClassInfo() {
  // Adds no properties of its own, so the persisted set is exactly TSystemIniBase's.
  static const TClassInfo info =
      MakeClassInfo<TSystemIni, TSystemIniBase>("TSystemIni", [](auto&) {});
  return info;
}

void TSystemIni::Read(const QString& fileName) {
  // Not silent, so a failing read may be reported by the reader itself. The result is also kept
  // below for later display.
  const TReadResult r = ReadHostSettingsFile(*this, fileName, /*silent=*/false);
  // Only a stream error counts as failure. Any other error text is dropped, and ReadErrorText is
  // cleared on success.
  ReadSuccessful = !r.StreamError;
  ReadErrorText = r.StreamError ? r.ErrorText : QString();

  // Padding runs even after a failed read. For example, if five outputs remain, outputs 5 and 6
  // are appended as regular WASAPI ":decode" devices with a 75 ms buffer.
  while (OutputDevice.Count() < kMinOutputs) {
    TOutputDevice& d = OutputDevice.Add();
    d.Method = kDevMethodWasapi;
    d.DeviceID = kDecodeId;
    d.BufSize = 75;
    d.DevType = odRegular;
  }
  while (Inputs.Count() < kMinInputs) Inputs.Add();

  // The screen-reader bit is OR-ed in, so the other tag bits are kept. It is never cleared here
  // when ScreenReaderMode is off.
  if (ScreenReaderMode) SetApplicationTag(ApplicationTag() | kAppTagScreenReader);
}
