/*
 * Checks the system settings class. The file covers property counts, a save-and-load round trip of
 * every property, the text a fresh object writes, and the constructor's device and EQ lists. It
 * also covers reading a host file, and how Read pads the device lists, caps Priority, tags
 * screen-reader mode and handles missing, unreadable and truncated files. The second half installs
 * a fake device catalog and checks DeviceIdx, which finds a stored output or input in the
 * catalog's lists by method, identifier and name. The fixture installs the fake before each device
 * test and removes it afterwards.
 */
#include "foundation/kv_systemsettings.h"

#include <gtest/gtest.h>

#include <QDir>

#include "foundation/hx_apptag.h"
#include "platform/sound/device_catalog.h"
#include "support/settings_walk.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace kv_systemsettings_test {

namespace {

// Gives the number of properties a class lists beyond its base, as the difference of the two table
// sizes.
int OwnProps(const TClassInfo& info, const TClassInfo& base) {
  return static_cast<int>(info.Props().size() - base.Props().size());
}

// Wraps property lines in the object header and end line, so each test states only the lines it
// needs.
QByteArray SystemIni(const QByteArray& lines) {
  return "object TSystemIni\r\n" + lines + "end\r\n";
}

TEST(SystemSettings, TablesHoldEveryPersistedProperty) {
  EXPECT_EQ(OwnProps(TSystemIniBase::StaticClassInfo(), TSettingsComponent::StaticClassInfo()), 70);
  // TSystemIni adds no properties of its own; all 70 are on TSystemIniBase.
  EXPECT_EQ(OwnProps(TSystemIni::StaticClassInfo(), TSystemIniBase::StaticClassInfo()), 0);
  EXPECT_EQ(OwnProps(TSoundDevice::StaticClassInfo(), TCollectionItem::StaticClassInfo()), 9);
  EXPECT_EQ(OwnProps(TOutputDevice::StaticClassInfo(), TSoundDevice::StaticClassInfo()), 4);
  EXPECT_EQ(OwnProps(TInputDevice::StaticClassInfo(), TSoundDevice::StaticClassInfo()), 3);
  EXPECT_EQ(OwnProps(TEQBand::StaticClassInfo(), TCollectionItem::StaticClassInfo()), 1);
}

// Read() pads the device lists, so the descriptors are checked through the
// plain load here and Read on its own below.
TEST(SystemSettings, EveryPropertySurvivesSaveAndLoad) {
  TTestDir dir;
  const QString file = dir.File(QStringLiteral("system.ini"));
  TSystemIni written;
  const QStringList set = SetEveryProperty(written);
  ASSERT_EQ(DumpProperties(written), set);
  SaveComponentToTextFile(written, file);

  TSystemIni read;
  // The plain load does no padding, so the device lists come back with the counts that were saved.
  LoadComponentFromTextFile(read, file);
  EXPECT_EQ(DumpProperties(read), set);
}

TEST(SystemSettings, FreshObjectWritesTheHostDefaults) {
  // Bandwidth is written as "2.5s", unlike the eighteen-decimal doubles; it is compared as a float
  // below.
  const QByteArray text = ComponentToText(TSystemIni());
  const char* present[] = {
      "  DisableMFCodecs = True\r\n",
      "  SeparateMicAndMusicDSP = True\r\n",
      "  MicBedWhenNoMusicOnly = True\r\n",
      "  FirstRun = True\r\n",
      "  DisableScreensaver = True\r\n",
      "  EnableVideo = True\r\n",
      "  ScreenReaderMode = False\r\n",
      "  LangDir = '/'\r\n",
      "  StreamUserAgent = 'Kestrova'\r\n",
      "  MySqlDatabase = 'kestrova'\r\n",
      "  MultipleArtistSeparator = ', '\r\n",
      "  BandsNum = 10\r\n",
      "  EQRange = 10\r\n",
      "  Priority = 2\r\n",
      "  MixerFreq = 48000\r\n",
      "  InputWasapiBufSize = 20\r\n",
      "  InputAsioBufSize = 0\r\n",
      "  MicMusicVol = -15\r\n",
      "  MicMusicFade = 400\r\n",
      "  MicMusicFadeOut = 400\r\n",
      "  MicSidechainAttack = 50\r\n",
      "  MicSidechainRelease = 300\r\n",
      "  MicSidechainFadeIn = 50\r\n",
      "  MicSidechainFadeOut = 75\r\n",
      "  MicBedFadeIn = 400\r\n",
      "  MicBedFadeOut = 200\r\n",
      "  ValidationMinSilenceAmt = 5\r\n",
      "  PrelistenFadeIn = 250\r\n",
      "  PrelistenFadeOut = 250\r\n",
      "  AnsiCodePage = 0\r\n",
      "  Bandwidth = 2.5s\r\n",
      "  MicSidechainThreshold = -10.000000000000000000\r\n",
      "  AdditionalInfoStorage = aiSQLite\r\n",
      // The first output in full: Chan1, Chan2, EventDriven, Speakers and
      // Exclusive declare their defaults and stay out.
      "  OutputDevice = <\r\n    item\r\n      DevType = odMixer\r\n      Method = 1\r\n"
      "      DeviceID = ':default'\r\n      SampleFreq = 48000\r\n      BufSize = 75\r\n    end\r\n",
      "  Inputs = <\r\n    item\r\n      DevType = odMixer\r\n      Method = -2\r\n"
      "      MixerSrc = 0\r\n      Stereo = False\r\n      KeepAlive = True\r\n    end\r\n",
  };
  for (const char* line : present)
    EXPECT_TRUE(text.contains(line)) << "missing: " << line;
  EXPECT_FALSE(text.contains("VSTFolder"));
}

TEST(SystemSettings, ConstructorDevicesAndBands) {
  // The constructor builds five outputs, four inputs and twelve EQ bands. Output 1 has no device
  // (method -1) and a 500 buffer, while the others use 75.
  const TSystemIni s;
  struct TOut {
    TOutputDevType DevType;
    int32_t Method;
    const char* DeviceID;
    int32_t SampleFreq, BufSize;
  };
  const TOut outs[] = {{odMixer, 1, ":default", 48000, 75},
                       {odMixer, -1, "", 48000, 500},
                       {odRegular, 1, ":default", 48000, 75},
                       {odNotUsed, 1, ":decode", 48000, 75},
                       {odNotUsed, 1, ":decode", 48000, 75}};
  ASSERT_EQ(s.OutputDevice.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    const TOutputDevice& d = s.OutputDevice[i];
    EXPECT_EQ(d.DevType, outs[i].DevType) << i;
    EXPECT_EQ(d.Method, outs[i].Method) << i;
    EXPECT_EQ(d.DeviceID, QString::fromLatin1(outs[i].DeviceID)) << i;
    EXPECT_EQ(d.SampleFreq, outs[i].SampleFreq) << i;
    EXPECT_EQ(d.BufSize, outs[i].BufSize) << i;
    // Every output starts with PrevMethod and PrevDeviceIdx at -1.
    EXPECT_EQ(d.PrevMethod, -1);
    EXPECT_EQ(d.PrevDeviceIdx, -1);
  }
  // Input 0 uses method -2, is kept alive and is mono. Inputs 1–3 have no device (method -1) and
  // are stereo.
  ASSERT_EQ(s.Inputs.Count(), 4);
  EXPECT_EQ(s.Inputs[0].Method, -2);
  EXPECT_TRUE(s.Inputs[0].KeepAlive);
  EXPECT_FALSE(s.Inputs[0].Stereo);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(s.Inputs[i].Method, -1) << i;
    EXPECT_TRUE(s.Inputs[i].Stereo) << i;
    EXPECT_FALSE(s.Inputs[i].KeepAlive) << i;
  }
  const int32_t bands[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 18000, 20000};
  ASSERT_EQ(s.EQBands.Count(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.EQBands[i].CenterFreq, bands[i]) << i;
}

// A hand-written file in the host's form, with the kinds this class stores
// and a colour of a property we do not know (skipped).
TEST(SystemSettings, ReadsAHostFile) {
  TTestDir dir;
  TSystemIni s;
  // The lines use the kinds stored here: booleans, strings, integers, an unsigned code page, a
  // float, a double, an enumeration, a string list and collections.
  s.Read(dir.Write(QStringLiteral("system.ini"), SystemIni(
      "  DisableMFCodecs = False\r\n"
      "  FirstRun = False\r\n"
      "  LangDir = 'De'\r\n"
      "  MySqlHost = 'db.local'\r\n"
      "  MySqlUser = 'kestrova'\r\n"
      "  BandsNum = 3\r\n"
      "  Priority = 1\r\n"
      "  MixerFreq = 44100\r\n"
      "  WindowColor = clBtnFace\r\n"
      "  AnsiCodePage = 1252\r\n"
      "  Bandwidth = 1.5s\r\n"
      "  MicSidechainThreshold = -20.500000000000000000\r\n"
      "  AdditionalInfoStorage = aiMySQL\r\n"
      "  VSTFolder.Strings = (\r\n"
      "    '/opt/vst'\r\n"
      "    '/home/radio/vst')\r\n"
      "  EQBands = <\r\n"
      "    item\r\n      CenterFreq = 100\r\n    end\r\n"
      "    item\r\n      CenterFreq = 1000\r\n    end\r\n"
      "    item\r\n      CenterFreq = 10000\r\n    end>\r\n"
      "  OutputDevice = <\r\n"
      "    item\r\n      DevType = odMixer\r\n      Method = 1\r\n      DeviceID = '{out-a}'\r\n"
      "      DeviceName2 = 'Speakers'\r\n      Chan1 = 2\r\n      SampleFreq = 44100\r\n"
      "      BufSize = 100\r\n      Exclusive = True\r\n    end\r\n"
      "    item\r\n      DevType = odRegular\r\n      Method = 0\r\n      DeviceID = ':default'\r\n"
      "      SampleFreq = 44100\r\n      BufSize = 75\r\n    end>\r\n"
      "  Inputs = <\r\n"
      "    item\r\n      Method = 1\r\n      DeviceID = '{in-a}'\r\n      MixerSrc = 3\r\n"
      "      Stereo = True\r\n    end>\r\n")));
  ASSERT_TRUE(s.ReadSuccessful) << s.ReadErrorText.toStdString();

  EXPECT_FALSE(s.DisableMFCodecs);
  EXPECT_FALSE(s.FirstRun);
  // LangDir() and Priority() are accessors, whose processing the tests below show.
  EXPECT_EQ(s.LangDir(), QStringLiteral("De"));
  EXPECT_EQ(s.MySqlHost, QStringLiteral("db.local"));
  EXPECT_EQ(s.BandsNum, 3);
  EXPECT_EQ(s.Priority(), 1);
  EXPECT_EQ(s.MixerFreq, 44100);
  EXPECT_EQ(s.AnsiCodePage, 1252u);
  EXPECT_FLOAT_EQ(s.Bandwidth, 1.5f);
  EXPECT_DOUBLE_EQ(s.MicSidechainThreshold, -20.5);
  EXPECT_EQ(s.AdditionalInfoStorage, aiMySQL);
  EXPECT_EQ(s.VSTFolder.Items(), (QStringList{QStringLiteral("/opt/vst"), QStringLiteral("/home/radio/vst")}));
  // The file's three bands replace the constructor's twelve. BandsNum is a separate field and is
  // read as it stands.
  ASSERT_EQ(s.EQBands.Count(), 3);
  EXPECT_EQ(s.EQBands[2].CenterFreq, 10000);

  // Two outputs from the file, five added.
  ASSERT_EQ(s.OutputDevice.Count(), 7);
  EXPECT_EQ(s.OutputDevice[0].DeviceName2, QStringLiteral("Speakers"));
  EXPECT_EQ(s.OutputDevice[0].Chan1, 2);
  EXPECT_TRUE(s.OutputDevice[0].Exclusive);
  EXPECT_EQ(s.OutputDevice[1].DevType, odRegular);
  EXPECT_TRUE(s.OutputDevice[1].IsDefault());
  // The padded outputs are regular ":decode" devices at method 1, with a 75 buffer and 48000 Hz.
  // They are not copies of the constructor's list.
  for (int i = 2; i < 7; ++i) {
    const TOutputDevice& d = s.OutputDevice[i];
    EXPECT_EQ(d.DevType, odRegular) << i;
    EXPECT_EQ(d.Method, 1) << i;
    EXPECT_EQ(d.DeviceID, QStringLiteral(":decode")) << i;
    EXPECT_EQ(d.BufSize, 75) << i;
    EXPECT_EQ(d.SampleFreq, 48000) << i;
  }
  // One input from the file (Method read, not the item's -1), three added.
  ASSERT_EQ(s.Inputs.Count(), 4);
  EXPECT_EQ(s.Inputs[0].Method, 1);
  EXPECT_EQ(s.Inputs[0].MixerSrc, 3);
  // The padded inputs use method -1 but are mono, unlike the constructor's inputs 1–3, which are
  // stereo.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(s.Inputs[i].Method, -1) << i;
    EXPECT_FALSE(s.Inputs[i].Stereo) << i;
  }
}

// "<>" leaves the constructor's five outputs in place rather than clearing them. Padding then adds
// two regular outputs (indexes 5 and 6) to reach seven, just as two read outputs gained five.
// Inputs stay at the constructor's four.
TEST(SystemSettings, EmptyDeviceListsKeepTheConstructorsThenPad) {
  TTestDir dir;
  TSystemIni s;
  s.Read(dir.Write(QStringLiteral("system.ini"), SystemIni("  OutputDevice = <>\r\n  Inputs = <>\r\n")));
  ASSERT_TRUE(s.ReadSuccessful);
  ASSERT_EQ(s.OutputDevice.Count(), 7);
  EXPECT_EQ(s.OutputDevice[0].DevType, odMixer);
  EXPECT_EQ(s.OutputDevice[1].Method, -1);
  EXPECT_EQ(s.OutputDevice[1].BufSize, 500);
  EXPECT_EQ(s.OutputDevice[2].DevType, odRegular);
  EXPECT_TRUE(s.OutputDevice[2].IsDefault());
  EXPECT_EQ(s.OutputDevice[3].DevType, odNotUsed);
  EXPECT_EQ(s.OutputDevice[4].DevType, odNotUsed);
  EXPECT_EQ(s.OutputDevice[5].DevType, odRegular);
  EXPECT_EQ(s.OutputDevice[6].DeviceID, QStringLiteral(":decode"));
  ASSERT_EQ(s.Inputs.Count(), 4);
  EXPECT_EQ(s.Inputs[0].Method, -2);
}

TEST(SystemSettings, PriorityReadsAsTwoFromThreeUp) {
  struct TCase {
    int32_t Stored, Read;
  };
  // Stored values 0–2 read back unchanged, and anything from 3 up reads as 2; for example, 7 reads
  // as 2.
  for (const TCase c : {TCase{0, 0}, TCase{1, 1}, TCase{2, 2}, TCase{3, 2}, TCase{7, 2}}) {
    TTestDir dir;
    TSystemIni s;
    s.Read(dir.Write(QStringLiteral("system.ini"),
                     SystemIni("  Priority = " + QByteArray::number(c.Stored) + "\r\n")));
    EXPECT_EQ(s.Priority(), c.Read) << c.Stored;
  }
}

TEST(SystemSettings, ScreenReaderModeSetsTheApplicationTag) {
  TTestDir dir;
  // The tag is process-wide. A known bit (0x10) is set first to show that reading keeps it, and
  // the tag is reset to 0 at the end.
  SetApplicationTag(0x10);
  TSystemIni off;
  off.Read(dir.Write(QStringLiteral("off.ini"), SystemIni("  ScreenReaderMode = False\r\n")));
  EXPECT_EQ(ApplicationTag(), 0x10);
  TSystemIni on;
  on.Read(dir.Write(QStringLiteral("on.ini"), SystemIni("  ScreenReaderMode = True\r\n")));
  // Reading True ORs kAppTagScreenReader into the tag, while False left it unchanged.
  EXPECT_EQ(ApplicationTag(), 0x10 | kAppTagScreenReader);
  SetApplicationTag(0);
}

TEST(SystemSettings, ReadOutcomes) {
  TTestDir dir;
  {
    TSystemIni s;
    s.Read(dir.File(QStringLiteral("missing.ini")));
    EXPECT_TRUE(s.ReadSuccessful);
    EXPECT_EQ(s.MixerFreq, 48000);
    EXPECT_EQ(s.OutputDevice.Count(), 7);
    EXPECT_EQ(s.Inputs.Count(), 4);
  }
  {
    const QString path = dir.File(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkdir(path));
    TSystemIni s;
    s.Read(path);
    EXPECT_FALSE(s.ReadSuccessful);
    EXPECT_TRUE(s.ReadErrorText.contains(QStringLiteral("folder.ini"))) << s.ReadErrorText.toStdString();
    // Padding runs even when the file cannot be opened.
    EXPECT_EQ(s.OutputDevice.Count(), 7);  // callers still index 0..6
  }
  {
    TSystemIni s;
    // Parsing fails because the text is cut after "Lg = ", so MixerFreq 44100 from the same file
    // is not kept. The list counts still come out as seven outputs and four inputs.
    s.Read(dir.Write(QStringLiteral("broken.ini"), "object TSystemIni\r\n  MixerFreq = 44100\r\n  Lg = "));
    EXPECT_TRUE(s.ReadSuccessful);
    EXPECT_EQ(s.MixerFreq, 48000);
    EXPECT_EQ(s.OutputDevice.Count(), 7);
  }
}

// The raw value "/" means unset. LangDir() then calls the resolver once, keeps its answer and
// returns that answer afterwards without calling again. A value that has been set is returned
// without consulting the resolver. With no resolver installed, the raw "/" comes back.
TEST(SystemSettings, LangDirIsResolvedOnceWhileUnset) {
  int calls = 0;
  TSystemIniBase::SetLangDirResolver([&] {
    ++calls;
    return QStringLiteral("En");
  });
  TSystemIni unset;
  EXPECT_EQ(unset.RawLangDir(), QStringLiteral("/"));
  EXPECT_EQ(unset.LangDir(), QStringLiteral("En"));
  EXPECT_EQ(unset.LangDir(), QStringLiteral("En"));
  EXPECT_EQ(calls, 1);
  TSystemIni chosen;
  chosen.SetLangDir(QStringLiteral("Fr"));
  EXPECT_EQ(chosen.LangDir(), QStringLiteral("Fr"));
  EXPECT_EQ(calls, 1);
  TSystemIniBase::SetLangDirResolver(nullptr);
  EXPECT_EQ(TSystemIni().LangDir(), QStringLiteral("/"));
}

// ----------------------------------------------------------------- devices

class TFakeCatalog final : public IDeviceCatalog {
public:
  // Repeated names ("Speakers", "Monitor", "Line In") with different IDs let the table below test
  // whether a name or an ID decides the match.
  std::vector<TSoundDeviceEntry> OutputDevices() const override {
    // Entries 0 and 1 have no ID. DeviceIdx maps ":decode" to 0 and ":default" to 1 in this list.
    return {{QStringLiteral("No sound"), QString()},
            {QStringLiteral("Default"), QString()},
            {QStringLiteral("Speakers"), QStringLiteral("hw:0")},
            {QStringLiteral("Speakers"), QStringLiteral("hw:1")},
            {QStringLiteral("USB Desk"), QStringLiteral("hw:2")},
            {QStringLiteral("Monitor"), QStringLiteral("hw:3")},
            {QStringLiteral("Monitor"), QStringLiteral("hw:4")}};
  }
  std::vector<TSoundDeviceEntry> RecordDevices() const override {
    return {{QStringLiteral("Mic"), QStringLiteral("rec:0")},
            {QStringLiteral("Line In"), QStringLiteral("rec:1")},
            {QStringLiteral("Line In"), QStringLiteral("rec:2")}};
  }
  std::vector<TWasapiDeviceEntry> WasapiDevices() const override {
    // The list mixes inputs and outputs and repeats {out-a} with different flags, so the indexes
    // expected below count every entry.
    return {{QStringLiteral("Speakers"), QStringLiteral("{out-a}"), true, false, false},
            {QStringLiteral("Spare"), QStringLiteral("{out-b}"), false, false, false},
            {QStringLiteral("Speakers"), QStringLiteral("{out-a}"), true, true, true},
            {QStringLiteral("Mic"), QStringLiteral("{in-a}"), true, false, true},
            {QStringLiteral("Headset"), QStringLiteral("{out-c}"), true, false, false},
            {QStringLiteral("Headset"), QStringLiteral("{in-c}"), true, false, true}};
  }
  std::vector<TSoundDeviceEntry> AsioDrivers() const override {
    return {{QStringLiteral("ASIO4ALL"), QStringLiteral("asio4all")},
            {QStringLiteral("Focusrite USB"), QStringLiteral("focusrite")}};
  }
};

class DeviceIdxTest : public ::testing::Test {
protected:
  // The catalog is process-wide, so each test installs the fake and TearDown removes it.
  void SetUp() override { SetCurrentDeviceCatalog(std::make_shared<TFakeCatalog>()); }
  void TearDown() override { SetCurrentDeviceCatalog(nullptr); }
};

TEST_F(DeviceIdxTest, Table) {
  struct TCase {
    const char* What;
    bool Input;
    TOutputDevType DevType;
    int32_t Method;
    const char* DeviceID;
    const char* Name;
    int Expected;
  };
  // The method and type choose the list. Outputs at method 0 and regular outputs at method 1 use
  // OutputDevices, mixer outputs at method 1 use the WASAPI list, and method 2 uses ASIO. Inputs
  // at method 0 use RecordDevices. A name match beats an ID match, and the last entry with the
  // name wins: "hw:2" with "Monitor" gives 6, while "hw:3" with "USB Desk" gives 4. Not-found
  // results are -1 for outputs, -2 for record devices and -3 for WASAPI inputs.
  const TCase cases[] = {
      {"default output", false, odRegular, 1, ":default", "", 1},
      {"default mixer output goes to the own list", false, odMixer, 1, ":default", "", 1},
      {"decode output", false, odRegular, 1, ":decode", "", 0},
      {"decode unused output", false, odNotUsed, 1, ":decode", "", 0},
      {"regular output on method 1 uses the own list", false, odRegular, 1, "hw:1", "Speakers", 3},
      {"both match, ignoring case", false, odRegular, 0, "HW:1", "speakers", 3},
      {"last name match", false, odRegular, 0, "hw:9", "Speakers", 3},
      {"driver alone", false, odRegular, 0, "hw:4", "Nothing", 6},
      {"a name match replaces a driver match", false, odRegular, 0, "hw:2", "Monitor", 6},
      {"a driver match does not replace a name match", false, odRegular, 0, "hw:3", "USB Desk", 4},
      {"output not found", false, odRegular, 0, "none", "None", -1},
      {"mixer output on WASAPI", false, odMixer, 1, "{out-c}", "Headset", 4},
      {"disabled device skipped", false, odMixer, 1, "{out-b}", "Spare", -1},
      {"WASAPI output skips inputs", false, odMixer, 1, "{in-a}", "Mic", -1},
      {"ASIO", false, odMixer, 2, "FOCUSRITE", "Focusrite USB", 1},
      {"ASIO not found", false, odMixer, 2, "x", "y", -1},
      {"no device", false, odMixer, -1, "", "", -1},
      {"unknown method", false, odRegular, 3, "hw:1", "Speakers", -1},
      {"default input", true, odMixer, 1, ":default", "", 0},
      {"default input, own method", true, odMixer, 0, ":default", "", 0},
      {"record device", true, odMixer, 0, "rec:2", "Line In", 2},
      {"record device, last name", true, odMixer, 0, "rec:9", "Line In", 2},
      {"decode is no special input", true, odMixer, 0, ":decode", "", -2},
      {"record device not found", true, odMixer, 0, "x", "y", -2},
      {"WASAPI input", true, odMixer, 1, "{in-a}", "Mic", 3},
      {"WASAPI input skips outputs", true, odMixer, 1, "{out-c}", "Headset", 5},
      {"WASAPI input not found", true, odMixer, 1, "x", "y", -3},
      {"WASAPI loopback is no input", true, odMixer, 1, "{out-a}", "Speakers", -3},
      {"special input", true, odMixer, -2, "", "", -1},
      {"ASIO input not found", true, odMixer, 2, "x", "y", -1},
  };
  for (const TCase& c : cases) {
    TOutputDevice out;
    TInputDevice in;
    // Both items exist each round so that d can bind to either. The same fields give different
    // answers for an input and an output, for example 0 or 1 for ":default".
    TSoundDevice& d = c.Input ? static_cast<TSoundDevice&>(in) : out;
    d.DevType = c.DevType;
    d.Method = c.Method;
    d.DeviceID = QString::fromLatin1(c.DeviceID);
    d.DeviceName2 = QString::fromLatin1(c.Name);
    EXPECT_EQ(d.DeviceIdx(), c.Expected) << c.What;
  }
}

TEST(SoundDevice, DefaultAndNoSound) {
  struct TCase {
    int32_t Method;
    const char* DeviceID;
    bool Default, NoSound;
  };
  // IsDefault needs method 1 and exactly ":default", so ":Default" fails. IsNoSound holds for
  // method -1 whatever the ID, and for ":decode" only at method 0.
  const TCase cases[] = {{1, ":default", true, false}, {0, ":decode", false, true},
                         {1, ":decode", false, false}, {-1, "hw:0", false, true},
                         {0, ":Default", false, false}};
  for (const TCase& c : cases) {
    TOutputDevice d;
    d.Method = c.Method;
    d.DeviceID = QString::fromLatin1(c.DeviceID);
    EXPECT_EQ(d.IsDefault(), c.Default) << c.Method << c.DeviceID;
    EXPECT_EQ(d.IsNoSound(), c.NoSound) << c.Method << c.DeviceID;
  }
}

TEST(DeviceCatalog, EmptyCatalogKeepsTheFixedOutputs) {
  // With no catalog set, CurrentDeviceCatalog still returns one, but its output list holds only
  // two entries. A regular device at method 1 with "hw:0" therefore gives -1.
  SetCurrentDeviceCatalog(nullptr);
  const auto catalog = CurrentDeviceCatalog();
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->OutputDevices().size(), 2u);
  TOutputDevice d;
  d.DevType = odRegular;
  d.Method = 1;
  d.DeviceID = QStringLiteral("hw:0");
  d.DeviceName2 = QStringLiteral("Speakers");
  EXPECT_EQ(d.DeviceIdx(), -1);
}

}  // namespace

}  // namespace kv_systemsettings_test
