/*
 * Puts the effects of one chain of items on a work channel and takes them off again. Built-in
 * equalizer, compressor and gain objects are made per item and own their channel effect handle;
 * Winamp DSP items borrow a handle from the plug-in catalogue; VST items get theirs from the VST
 * binding. StartAllDSPs refreshes the catalogue handles, loads the VST binding, stops every item
 * and then starts those whose State is psActive. Each start or stop ends in OnChange, and every
 * manager sits in a process-wide list from construction to destruction.
 */
#include "audio/kv_dspmanager.h"

#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "audio/kv_plugins.h"
#include "foundation/Bass_VST.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_systemsettings.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_effects.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_wadsp.h"

namespace {

// A function-local static is made on first use, so the list exists before any manager registers,
// whatever order globals are constructed in.
QVector<TDSPManager*>& Managers() {
  static QVector<TDSPManager*> list;
  return list;
}

/// A "." decimal number, 0 when unreadable.
double InvariantNumber(const QString& s) {
  bool ok = false;
  const double v = s.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0;
}

QByteArray AnsiText(const QString& s) {
  // Room for two bytes per UTF-16 unit plus a terminator. The last byte is not offered to the
  // converter and stays zero, so the QByteArray constructor, which reads to the first zero, stops
  // inside the buffer.
  std::vector<char> buf(size_t(s.size()) * 2 + 1, '\0');
  StrToAnsiBuf(s, buf.data(), int(buf.size()) - 1);
  return QByteArray(buf.data());
}

/// VSTSkipSettings: ";"-separated file names, compared without regard to case.
bool SkipsVstSettings(const QString& pluginPath) {
  const TSystemIniBase* settings = PluginSettings();
  // Without settings no plug-in is skipped.
  if (!settings) return false;
  const QString name = QFileInfo(pluginPath).fileName();
  // Empty entries from ";;" or a trailing ";" are dropped, and each entry is trimmed. For example,
  // " Foo.dll ;bar.dll" skips a plug-in named FOO.DLL in any folder.
  const QStringList skip = settings->VSTSkipSettings.split(u';', Qt::SkipEmptyParts);
  return std::any_of(skip.begin(), skip.end(),
                     [&](const QString& s) { return s.trimmed().compare(name, Qt::CaseInsensitive) == 0; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Built-in effects

TIntegratedDSPEq::~TIntegratedDSPEq() { SetDSP(false); }

void TIntegratedDSPEq::SetDSP(bool A) {
  // The old effect is removed first, so a second SetDSP(true) leaves a single equalizer whose
  // bands are rebuilt from the current settings.
  if (HFX) SoundChannelRemoveFX(Chan, HFX);
  HFX = 0;
  if (!A) return;
  HFX = SoundChannelSetFX(Chan, fxPeakEQ, kDSPChainPriority);
  const TSystemIniBase* settings = PluginSettings();
  if (!HFX || !settings) return;
  // BandsNum may name more bands than the settings give frequencies for.
  const int bands = std::min(settings->BandsNum, settings->EQBands.Count());
  // For example, BandsNum 10 with 8 frequencies gives bands 0..7. Each starts at 0 dB, and
  // UpdateDSP sets the gains.
  for (int i = 0; i < bands; ++i) {
    TSoundPeakEQParams p;
    p.Band = i;
    p.Bandwidth = settings->Bandwidth;
    p.Q = 0;
    p.Center = float(settings->EQBands[i].CenterFreq);
    p.Gain = 0;
    p.Channel = kSoundFxAllChannels;
    if (!SoundFXSetParameters(HFX, p))
      qWarning("Equalizer: band %d at %d Hz refused (error %d)", i, settings->EQBands[i].CenterFreq,
               SoundErrorGetCode());
  }
}

void TIntegratedDSPEq::UpdateDSP() {
  const TSystemIniBase* settings = PluginSettings();
  // Params are counted against BandsNum, not against the bands SetDSP made. With fewer
  // frequencies, the extra entries meet bands the effect lacks and are skipped below.
  if (!HFX || !settings || FD.Params.Count() != settings->BandsNum) return;
  for (int i = 0; i < FD.Params.Count(); ++i) {
    TSoundPeakEQParams p;
    p.Band = i;
    if (!SoundFXGetParameters(HFX, p)) continue;  // a band without a frequency
    bool ok = false;
    // Whole dB only: "3.5" or an empty entry fails toInt and gives 0 dB.
    const int db = FD.Params[i].trimmed().toInt(&ok);
    p.Gain = ok ? float(db) : 0.0f;
    SoundFXSetParameters(HFX, p);  // out of the effect's range: the band keeps its gain
  }
}

TIntegratedDSPCompressor::~TIntegratedDSPCompressor() { SetDSP(false); }

void TIntegratedDSPCompressor::SetDSP(bool A) {
  // Unlike the equalizer, a second SetDSP(true) keeps the running compressor and its parameters.
  if (A && !HFX) {
    HFX = SoundChannelSetFX(Chan, fxCompressor, kDSPChainPriority);
  } else if (!A && HFX) {
    SoundChannelRemoveFX(Chan, HFX);
    HFX = 0;
  }
}

void TIntegratedDSPCompressor::UpdateDSP() {
  if (!HFX || FD.Params.Count() != 5) return;
  TSoundCompressorParams p;
  // The order is gain, threshold, ratio, attack, release; an unreadable entry goes in as 0.
  p.Gain = float(InvariantNumber(FD.Params[0]));
  p.Threshold = float(InvariantNumber(FD.Params[1]));
  p.Ratio = float(InvariantNumber(FD.Params[2]));
  p.Attack = float(InvariantNumber(FD.Params[3]));
  p.Release = float(InvariantNumber(FD.Params[4]));
  p.Channel = kSoundFxAllChannels;
  if (!SoundFXSetParameters(HFX, p))
    qWarning("Compressor: parameters refused (error %d); it keeps its previous ones", SoundErrorGetCode());
}

TIntegratedDSPGain::~TIntegratedDSPGain() { SetDSP(false); }

void TIntegratedDSPGain::Proc(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user) {
  // This runs on the rendering thread and reads the atomic on every buffer, so a value stored by
  // UpdateDSP applies from the next buffer. For example, 6 dB gives a factor of about 1.995, while
  // 0 dB gives exactly 1 and the buffer is left untouched.
  const double db = std::clamp(static_cast<TIntegratedDSPGain*>(user)->FData.load(), -60.0, 50.0);
  const float factor = float(std::pow(10.0, db / 20));
  if (factor == 1.0f) return;
  // The buffer holds 32-bit floats, so lengthBytes/4 is the sample count across all channels.
  for (uint32_t i = 0; i < lengthBytes / 4; ++i) buffer[i] *= factor;
}

void TIntegratedDSPGain::SetDSP(bool A) {
  if (A && !HFX) {
    // this is the user pointer Proc casts back, so the object must outlive the DSP until
    // SetDSP(false), which the destructor calls.
    HFX = SoundChannelSetDSP(Chan, &TIntegratedDSPGain::Proc, this, kDSPChainPriority);
  } else if (!A && HFX) {
    SoundChannelRemoveDSP(Chan, HFX);
    HFX = 0;
  }
}

void TIntegratedDSPGain::UpdateDSP() {
  if (FD.Params.Count() != 1) return;
  // The value is only stored here; Proc clamps it when reading.
  FData.store(InvariantNumber(FD.Params[0]));
}

std::unique_ptr<TIntegratedDSP> MakeIntegratedDSP(TIntDSPKind kind, TDSPItemC& item, THSound chan) {
  switch (kind) {
    case dspEqualizer: return std::make_unique<TIntegratedDSPEq>(item, chan);
    case dspCompressor: return std::make_unique<TIntegratedDSPCompressor>(item, chan);
    case dspGain: return std::make_unique<TIntegratedDSPGain>(item, chan);
  }
  // A kind outside the three gives no effect, and StartDSP then marks the item active with an
  // empty IntDsp.
  return nullptr;
}

// ---------------------------------------------------------------------------
// TDSPManager

TDSPManager::TDSPManager(const QString& AName) : FName(AName) { Managers().append(this); }

TDSPManager::~TDSPManager() { Managers().removeAll(this); }

void TDSPManager::Changed() {
  if (OnChange) OnChange(*this);
}

void TDSPManager::StartAllDSPs() {
  const TSystemIniBase* settings = PluginSettings();
  if (settings && settings->AllowWinampPlugins) {
    // Each Winamp DSP item's H is cleared, then taken from the catalogue entry whose path matches
    // PluginPath, ignoring case. Without a match H stays 0, and StartDSP leaves the item stopped.
    ScanDspPlugins();
    const QVector<TPluginItem>* catalogue = DspPlugins();
    for (int i = 0; i < Count(); ++i) {
      TDSPItemC& item = (*FDSPList)[i];
      if (item.T != dspPlugin || item.PluginType != ptDSP) continue;
      item.H = 0;
      if (!catalogue) continue;
      for (const TPluginItem& p : *catalogue)
        if (p.Path.compare(item.PluginPath, Qt::CaseInsensitive) == 0) {
          item.H = p.H;
          break;
        }
    }
  }
  if (settings && settings->AllowVstPlugins) LoadBassVst();
  // Everything stops before anything starts, so items already running are not put on the channel
  // twice.
  for (int i = 0; i < Count(); ++i) StopDSP(i);
  for (int i = 0; i < Count(); ++i)
    if ((*FDSPList)[i].State == psActive) StartDSP(i);
}

void TDSPManager::StartDSP(int idx) {
  if (idx < 0 || idx >= Count()) return;
  TDSPItemC& item = (*FDSPList)[idx];
  if (item.T == dspIntegrated) {
    item.State = psActive;
    item.IntDsp.reset();  // a second start replaces the running effect
    auto dsp = MakeIntegratedDSP(item.IntDSPKind, item, FWorkChannel);
    if (dsp) {
      // The effect goes on the channel before its parameters, because UpdateDSP does nothing while
      // HFX is 0.
      dsp->SetDSP(true);
      dsp->UpdateDSP();
    }
    item.IntDsp = std::move(dsp);
  } else if (item.PluginType == ptDSP) {
    if (item.H) {
      TWinampDspHost& host = WinampDspHost();
      host.Start(item.H);
      // State becomes active only with a catalogue handle; an item with H 0 keeps its previous
      // State.
      item.State = psActive;
      host.ChannelSetDSP(item.H, FWorkChannel, kDSPChainPriority);
    }
  } else if (item.PluginType == ptVST) {
    if (const TBassVstApi* api = BassVstApi()) {
      try {
        // A bare name would let the library search choose what runs.
        if (!QFileInfo(item.PluginPath).isAbsolute())
          throw std::runtime_error("the plug-in is not named by an absolute path");
        // utf16() gives a zero-terminated UTF-16 path, matching the kSoundUnicode flag.
        item.H = api->ChannelSetDSP(FWorkChannel, item.PluginPath.utf16(), kSoundUnicode, kDSPChainPriority);
      } catch (const std::exception& e) {
        item.H = 0;
        MyMessageBox(QStringLiteral("Unable to start VST plugin (%1): %2").arg(item.PluginPath, QString::fromUtf8(e.what())),
                     QStringLiteral("Error"), MB_ICONERROR);
      }
      if (item.H) {
        item.State = psActive;
        // Read as the add-on expects after a start; nothing here uses its fields.
        alignas(8) unsigned char info[1024] = {};
        api->GetInfo(item.H, info);
        // Saved parameters are loaded unless the plug-in's file name appears in VSTSkipSettings.
        if (!SkipsVstSettings(item.PluginPath)) item.LoadVSTParams();
      } else {
        qWarning("VST plug-ins: '%s' did not start", qUtf8Printable(item.PluginPath));
      }
    }
  }
  // Winamp general plug-ins run nothing in a chain.
  Changed();
}

void TDSPManager::StopDSP(int idx) {
  if (idx < 0 || idx >= Count()) return;
  TDSPItemC& item = (*FDSPList)[idx];
  if (item.T == dspIntegrated) {
    // IntDsp holds the base type; the cast reaches the built-in effect so it leaves the channel
    // before the object is destroyed.
    if (auto* dsp = dynamic_cast<TIntegratedDSP*>(item.IntDsp.get())) dsp->SetDSP(false);
    item.IntDsp.reset();
  } else if (item.PluginType == ptVST) {
    if (const TBassVstApi* api = BassVstApi(); api && item.H) {
      // Parameters are saved while the plug-in still runs, before the removal ends its handle.
      item.SaveVSTParams();
      api->ChannelRemoveDSP(FWorkChannel, item.H);
      item.Frm.reset();
      item.H = 0;  // the add-on's handle is gone with the removal
    }
  } else if (item.PluginType == ptDSP && item.H) {
    // The catalogue's handle stays with the item for the next start.
    TWinampDspHost& host = WinampDspHost();
    // The DSP leaves the channel first and is then stopped.
    host.ChannelRemoveDSP(item.H);
    host.Stop(item.H);
  }
  Changed();
}

void TDSPManager::StopVST() {
  for (int i = 0; i < Count(); ++i)
    if ((*FDSPList)[i].T == dspPlugin && (*FDSPList)[i].PluginType == ptVST) StopDSP(i);
}

void TDSPManager::SaveAllVSTParams() {
  for (int i = 0; i < Count(); ++i)
    if ((*FDSPList)[i].T == dspPlugin && (*FDSPList)[i].PluginType == ptVST) (*FDSPList)[i].SaveVSTParams();
}

void TDSPManager::SetSongTitle(const QString& T) {
  FSongTitle = T;
  // The title is converted once and reused for every item.
  const QByteArray text = AnsiText(T);
  for (int i = 0; i < Count(); ++i) {
    const TDSPItemC& item = (*FDSPList)[i];
    if (item.T != dspPlugin || item.PluginType != ptDSP || item.H == 0) continue;
    WinampDspHost().SetSongTitle(item.H, text);
    WinampDspHost().SetFileName(item.H, text);
  }
}

const QVector<TDSPManager*>& DSPManagers() { return Managers(); }
