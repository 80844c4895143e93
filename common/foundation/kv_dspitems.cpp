/*
 * Describes TDSPItemC's stored properties to the settings layer and moves a live VST plug-in's
 * parameter values to and from the item's Params text. StaticClassInfo maps each stored field to
 * its settings name, and each enumeration is written through the name tables below. SaveVSTParams
 * copies every current parameter into Params, and LoadVSTParams writes them back only when the
 * counts agree. Both need a loaded VST binding and an active VST item whose handle H the running
 * chain has set.
 */
#include "foundation/kv_dspitems.h"

#include <cmath>

#include "foundation/Bass_VST.h"

namespace {

// Each table lists names in the order of its enum's values, so a value indexes its own name;
// b.Enum uses these texts for the stored form.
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

TDSPItemC::~TDSPItemC() = default;

void TDSPItemC::AssignTo(TDSPItemC& dest) const {
  dest.T = T;
  dest.DispName = DispName;
  dest.PluginPath = PluginPath;
  dest.PluginType = PluginType;
  dest.IntDSPKind = IntDSPKind;
  dest.H = H;
}

void TDSPItemC::SaveVSTParams() {
  const TBassVstApi* api = BassVstApi();
  if (!api || PluginType != ptVST || State != psActive || H == 0) return;
  const int count = api->GetParamCount(H);
  TStringList values;
  // 15 significant digits: the host's invariant float text.
  for (int i = 0; i < count; ++i) values.Add(QString::number(double(api->GetParam(H, i)), 'g', 15));
  Params = values;
}

void TDSPItemC::LoadVSTParams() {
  const TBassVstApi* api = BassVstApi();
  if (!api || PluginType != ptVST || State != psActive || H == 0) return;
  // A plug-in whose parameter count differs from the stored list gets none of the stored values,
  // so no value can land on another parameter's index.
  if (api->GetParamCount(H) != Params.Count()) return;
  for (int i = 0; i < Params.Count(); ++i) {
    bool ok = false;
    double v = Params[i].trimmed().toDouble(&ok);  // the C locale: "." decimals
    // An unreadable or non-finite text such as "abc" sets that parameter to 0; the other
    // parameters are still loaded.
    if (!ok || !std::isfinite(v)) v = 0;
    api->SetParam(H, i, float(v));
  }
}
