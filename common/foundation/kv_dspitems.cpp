#include "foundation/kv_dspitems.h"

namespace {

constexpr const char* kDSPTypeNames[] = {"dspPlugin", "dspIntegrated"};
constexpr const char* kPluginTypeNames[] = {"ptDSP", "ptGEN", "ptVST"};
constexpr const char* kPluginStateNames[] = {"psOff", "psActive"};
constexpr const char* kIntDSPKindNames[] = {"dspEqualizer", "dspCompressor", "dspGain"};

}  // namespace

const TClassInfo& TDSPItemC::StaticClassInfo() {
  // The host declares no defaults here, so every enumeration is written.
  static const TClassInfo info = MakeClassInfo<TDSPItemC, TCollectionItem>("TDSPItemC", [](auto& b) {
    b.Enum("T", &TDSPItemC::T, kDSPTypeNames);
    b.Strings("Params", &TDSPItemC::Params);
    b.String("DispName", &TDSPItemC::DispName);
    b.String("PluginPath", &TDSPItemC::PluginPath);
    b.Enum("PluginType", &TDSPItemC::PluginType, kPluginTypeNames);
    b.Enum("State", &TDSPItemC::State, kPluginStateNames);
    b.Enum("IntDSPKind", &TDSPItemC::IntDSPKind, kIntDSPKindNames);
    b.String("PresetName", &TDSPItemC::PresetName);
  });
  return info;
}
