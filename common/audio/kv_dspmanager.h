#pragma once

#include <QString>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/kv_dspitems.h"
#include "platform/sound/sound_handles.h"

/// Runs one effect chain (TDSPItemsC) on one work channel of the sound
/// layer: Winamp DSP plug-ins through the Winamp DSP host (kv_plugins),
/// VST plug-ins through the VST binding, and the built-in equalizer,
/// compressor and gain. Everything in the chain sits at priority 49.
///
/// Main thread. The built-in effects' processing runs on the rendering
/// thread; a parameter change reaches it through the sound layer's effect
/// setters or an atomic.

constexpr int32_t kDSPChainPriority = 49;

/// A built-in effect while its chain runs, owned by its item (IntDsp).
class TIntegratedDSP : public TIntDSP {
public:
  TIntegratedDSP(TDSPItemC& inD, THSound inChan) : FD(inD), Chan(inChan) {}
  /// True: puts the effect on the channel; false: takes it off.
  virtual void SetDSP(bool A) = 0;
  /// Applies the item's Params; a list of the wrong length keeps what runs.
  virtual void UpdateDSP() = 0;
  [[nodiscard]] THSound Handle() const noexcept { return HFX; }

protected:
  TDSPItemC& FD;     // the chain item, which owns this object
  THSound HFX = 0;   // the effect or DSP on Chan; 0 while off
  THSound Chan = 0;  // the work channel
};

/// Peaking bands at the configured centre frequencies, one whole dB per band.
class TIntegratedDSPEq final : public TIntegratedDSP {
public:
  using TIntegratedDSP::TIntegratedDSP;
  ~TIntegratedDSPEq() override;
  void SetDSP(bool A) override;
  void UpdateDSP() override;
};

/// The compressor: gain, threshold, ratio, attack, release.
class TIntegratedDSPCompressor final : public TIntegratedDSP {
public:
  using TIntegratedDSP::TIntegratedDSP;
  ~TIntegratedDSPCompressor() override;
  void SetDSP(bool A) override;
  void UpdateDSP() override;
};

/// A gain of FData dB (clamped to -60..50 when applied).
class TIntegratedDSPGain final : public TIntegratedDSP {
public:
  using TIntegratedDSP::TIntegratedDSP;
  ~TIntegratedDSPGain() override;
  void SetDSP(bool A) override;
  void UpdateDSP() override;
  [[nodiscard]] double Data() const noexcept { return FData.load(); }

private:
  static void Proc(THSound, THSound, float* buffer, uint32_t lengthBytes, void* user);
  std::atomic<double> FData{0};  // dB; read by the rendering thread
};

/// The built-in effect class of a kind.
[[nodiscard]] std::unique_ptr<TIntegratedDSP> MakeIntegratedDSP(TIntDSPKind kind, TDSPItemC& item, THSound chan);

class TDSPManager {
public:
  /// Registers the manager in the process-wide list.
  explicit TDSPManager(const QString& AName);
  TDSPManager(const TDSPManager&) = delete;
  TDSPManager& operator=(const TDSPManager&) = delete;
  /// Leaves the list; the chain's effects stay as they are (StopDSP first).
  ~TDSPManager();

  /// Matches the chain's Winamp DSP items with the catalogue, binds the VST
  /// add-on when VST plug-ins are allowed, stops every item and starts the
  /// active ones.
  void StartAllDSPs();
  /// Starts item idx on the work channel, then OnChange.
  void StartDSP(int idx);
  /// Takes item idx off the work channel (a VST item's parameters are saved
  /// first), then OnChange. Its State stays: it records what the user wants.
  void StopDSP(int idx);
  void StopVST();
  void SaveAllVSTParams();

  [[nodiscard]] const QString& Name() const noexcept { return FName; }
  [[nodiscard]] TDSPItemsC* DSPList() const noexcept { return FDSPList; }
  void SetDSPList(TDSPItemsC* list) noexcept { FDSPList = list; }  // not owned
  [[nodiscard]] THSound WorkChannel() const noexcept { return FWorkChannel; }
  void SetWorkChannel(THSound channel) noexcept { FWorkChannel = channel; }
  [[nodiscard]] const QString& SongTitle() const noexcept { return FSongTitle; }
  /// Stores T and gives it to every running Winamp DSP item as song title and file name.
  void SetSongTitle(const QString& T);
  std::function<void(TDSPManager&)> OnChange;

private:
  int Count() const { return FDSPList ? FDSPList->Count() : 0; }
  void Changed();

  TDSPItemsC* FDSPList = nullptr;
  THSound FWorkChannel = 0;
  QString FSongTitle;
  QString FName;
};

/// Every manager alive, in creation order. Main thread.
[[nodiscard]] const QVector<TDSPManager*>& DSPManagers();
