/*
 * Tests the loader of the bass_vst binding: the paths and libraries it refuses, each with exactly
 * one logged message. It also checks how DSP items load and save parameters through a fake plug-in
 * library, and how AssignTo copies one item to another. The fixture sends Qt log messages into
 * gLogged during each test and unloads the binding afterwards, so no binding carries over into the
 * next test.
 */
#include "foundation/Bass_VST.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

#include "foundation/kv_dspitems.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

QStringList gLogged;
// Qt message handler that keeps every logged text so a test can count and search the messages.
void Capture(QtMsgType, const QMessageLogContext&, const QString& msg) { gLogged << msg; }

class BassVstTest : public ::testing::Test {
protected:
  void SetUp() override {
    gLogged.clear();
    FPrevious = qInstallMessageHandler(Capture);
  }
  void TearDown() override {
    UnloadBassVst();
    qInstallMessageHandler(FPrevious);
  }
  QtMessageHandler FPrevious = nullptr;
};

bool LoadedInProcess(const char* path) {
  // RTLD_NOLOAD returns a handle only if the library is already in the process and never loads it;
  // the dlclose drops the reference that this lookup added.
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TDSPItemC& ActiveVst(TDSPItemsC& chain) {
  TDSPItemC& item = chain.Add();
  item.PluginType = ptVST;
  item.State = psActive;
  // Handle 1 is the value the parameter checks pass to api->GetParam.
  item.H = 1;
  return item;
}

TEST_F(BassVstTest, LibrariesThatCannotRunHereAreRefusedAndLogged) {
  TTestDir dir;
  // An MZ signature followed by zeros is enough for the loader to recognise a Windows library.
  QByteArray pe("MZ");
  pe.append(4096, '\0');
  struct TCase {
    QString Path;
    const char* Logged;
  };
  const TCase cases[] = {
      {QStringLiteral("bass_vst.dll"), "not an absolute path"},
      {dir.Write(QStringLiteral("bass_vst.dll"), pe), "is a Windows library"},
      {dir.File(QStringLiteral("none.so")), "cannot load"},
      {QStringLiteral(FAKE_VST_INCOMPLETE_PATH), "Unable to locate a function (VST)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    gLogged.clear();
    EXPECT_FALSE(LoadBassVstFrom(c.Path));
    EXPECT_FALSE(IsBassVstLoaded());
    EXPECT_EQ(BassVstApi(), nullptr);
    ASSERT_EQ(gLogged.size(), 1);
    EXPECT_TRUE(gLogged[0].contains(QLatin1String(c.Logged))) << gLogged[0].toStdString();
  }
  EXPECT_FALSE(LoadedInProcess(FAKE_VST_INCOMPLETE_PATH)) << "a library without every entry point is unloaded";
  // The default place is the program folder, by absolute path.
  EXPECT_TRUE(QFileInfo(BassVstLibraryPath()).isAbsolute());
  EXPECT_TRUE(BassVstLibraryPath().endsWith(QStringLiteral("/bass_vst.dll")));
  EXPECT_FALSE(LoadBassVst());
}

TEST_F(BassVstTest, ParametersOfARunningVstItemLoadAndSave) {
  ASSERT_TRUE(LoadBassVstFrom(QStringLiteral(FAKE_VST_PATH)));
  EXPECT_TRUE(IsBassVstLoaded());
  EXPECT_TRUE(LoadBassVstFrom(QStringLiteral(FAKE_VST_PATH))) << "already bound";
  const TBassVstApi* api = BassVstApi();
  ASSERT_NE(api, nullptr);

  TDSPItemsC chain;
  TDSPItemC& item = ActiveVst(chain);
  item.SaveVSTParams();
  // Saving reads the fake plug-in's three parameters into Params as text.
  EXPECT_EQ(item.Params.Items(), (QStringList{"0.25", "0.5", "0.75"}));

  // A stored list of another length than the plug-in's changes nothing.
  item.Params = TStringList(QStringList{"0.1", "0.2"});
  item.LoadVSTParams();
  EXPECT_FLOAT_EQ(api->GetParam(1, 0), 0.25f);
  EXPECT_FLOAT_EQ(api->GetParam(1, 1), 0.5f);

  // Surrounding spaces are accepted, so " 1 " loads as 1.
  item.Params = TStringList(QStringList{"0.1", "junk", " 1 "});
  item.LoadVSTParams();
  EXPECT_FLOAT_EQ(api->GetParam(1, 0), 0.1f);
  EXPECT_FLOAT_EQ(api->GetParam(1, 1), 0.0f) << "unreadable text reads as 0";
  EXPECT_FLOAT_EQ(api->GetParam(1, 2), 1.0f);

  // Items that are not running are left alone.
  TDSPItemC& off = ActiveVst(chain);
  // The off item has the same handle 1 as the running item, so the unchanged GetParam value shows
  // that nothing reached the plug-in.
  off.State = psOff;
  off.Params = TStringList(QStringList{"0.9", "0.9", "0.9"});
  off.LoadVSTParams();
  off.SaveVSTParams();
  EXPECT_FLOAT_EQ(api->GetParam(1, 0), 0.1f);
  EXPECT_EQ(off.Params.Count(), 3);
  EXPECT_EQ(off.Params[0], QStringLiteral("0.9"));

  UnloadBassVst();
  EXPECT_FALSE(IsBassVstLoaded());
  item.Params = TStringList(QStringList{"x"});
  item.SaveVSTParams();
  EXPECT_EQ(item.Params.Items(), QStringList{"x"}) << "nothing without the binding";
}

TEST(DSPItem, AssignToCopiesTheEffectButNotItsSettings) {
  TDSPItemsC chain;
  TDSPItemC& src = chain.Add();
  src.T = dspIntegrated;
  src.DispName = QStringLiteral("Compressor");
  src.PluginPath = QStringLiteral("/opt/fx/comp.so");
  src.PluginType = ptVST;
  src.IntDSPKind = dspCompressor;
  src.H = 42;
  src.State = psActive;
  src.PresetName = QStringLiteral("loud");
  src.Params = TStringList(QStringList{"1", "2"});
  TDSPItemC& dest = chain.Add();
  EXPECT_EQ(dest.State, psOff);
  EXPECT_EQ(dest.H, 0u);
  EXPECT_EQ(dest.Frm, nullptr);
  EXPECT_EQ(dest.IntDsp, nullptr);
  dest.Params = TStringList(QStringList{"9"});
  // AssignTo carries over the kind, name, path, plug-in type, integrated kind and handle, but dest
  // keeps its own Params and stays off with no preset name.
  src.AssignTo(dest);
  EXPECT_EQ(dest.T, dspIntegrated);
  EXPECT_EQ(dest.DispName, QStringLiteral("Compressor"));
  EXPECT_EQ(dest.PluginPath, QStringLiteral("/opt/fx/comp.so"));
  EXPECT_EQ(dest.PluginType, ptVST);
  EXPECT_EQ(dest.IntDSPKind, dspCompressor);
  EXPECT_EQ(dest.H, 42u);
  EXPECT_EQ(dest.Params.Items(), QStringList{"9"});
  EXPECT_EQ(dest.State, psOff);
  EXPECT_TRUE(dest.PresetName.isEmpty());
}

}  // namespace
