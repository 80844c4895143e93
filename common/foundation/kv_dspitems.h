#pragma once

// The items of the host's two effect chains (the player settings' DSPList and
// MicDSPList): the stored properties, read and written with the settings,
// and what an item holds while its chain runs.

#include <QObject>
#include <cstdint>
#include <memory>

#include "foundation/com_settings.h"

enum TDSPType : int { dspPlugin, dspIntegrated };
enum TPluginType : int { ptDSP, ptGEN, ptVST };  // Winamp DSP, Winamp general, VST
enum TPluginState : int { psOff, psActive };
enum TIntDSPKind : int { dspEqualizer, dspCompressor, dspGain };

/// A built-in effect (equalizer, compressor, gain) while its chain runs;
/// the effect chain makes it, the item owns it.
class TIntDSP {
public:
  virtual ~TIntDSP() = default;
};

/// One effect of a chain. Owned by its collection; main thread. A new item
/// is off with no parameters; the run-time fields start empty and are
/// never stored.
class TDSPItemC : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  TDSPItemC() = default;
  TDSPItemC(const TDSPItemC&) = delete;
  TDSPItemC& operator=(const TDSPItemC&) = delete;
  ~TDSPItemC() override;

  /// Copies T, DispName, PluginPath, PluginType, IntDSPKind and H to dest;
  /// its Params, State and PresetName stay as they are. A copied H is only
  /// borrowed: the chain frees a handle through the item that made it.
  void AssignTo(TDSPItemC& dest) const;
  /// An active VST item with a handle, with the VST binding loaded:
  /// Params := every current parameter value, "." decimals. Otherwise nothing.
  void SaveVSTParams();
  /// An active VST item with a handle whose plug-in has as many parameters
  /// as Params holds: each parameter := its stored value ("." decimals, 0
  /// when unreadable). Otherwise nothing.
  void LoadVSTParams();

  TDSPType T = dspPlugin;
  /// Parameter values as text, by kind: equalizer one whole dB number per
  /// band; compressor exactly five numbers (gain, threshold, ratio, attack,
  /// release); gain one dB number; VST every parameter 0..1 in order. Always
  /// "." as the decimal separator.
  TStringList Params;
  QString DispName;
  QString PluginPath;  // the plug-in's file name, its full path for VST
  TPluginType PluginType = ptDSP;
  TPluginState State = psOff;
  TIntDSPKind IntDSPKind = dspEqualizer;
  QString PresetName;

  // Run time only.
  std::unique_ptr<QObject> Frm;    // the VST parameter window, owned
  uint32_t H = 0;                  // the live plug-in or effect handle of the sound layer; 0 = none
  std::unique_ptr<TIntDSP> IntDsp; // the built-in effect object, owned
};

using TDSPItemsC = TTypedCollection<TDSPItemC>;
