#pragma once

// The items of the host's two effect chains (the player settings' DSPList and
// MicDSPList) as settings data. These programs run no effect chain, so only
// the stored properties are here: a chain read from player.ini is kept whole.

#include "foundation/com_settings.h"

enum TDSPType : int { dspPlugin, dspIntegrated };
enum TPluginType : int { ptDSP, ptGEN, ptVST };  // Winamp DSP, Winamp general, VST
enum TPluginState : int { psOff, psActive };
enum TIntDSPKind : int { dspEqualizer, dspCompressor, dspGain };

/// One effect of a chain. Owned by its collection; main thread.
class TDSPItemC : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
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
};

using TDSPItemsC = TTypedCollection<TDSPItemC>;
