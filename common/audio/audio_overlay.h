#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_streammanager.h"
#include "platform/sound/sound_handles.h"
#include "platform/winmsg/winmsg.h"

class TPlaybackEngineBass;
class TPlayerSettings;

/// The sources a playback engine arranges around its item when it starts:
/// a background bed looping under the whole item, a voice-over spoken at
/// the item's voice-insert point, an automatic jingle over the intro and a
/// start delay of silence before it all. They share the engine's private
/// mixer with the item's stream; the music is ducked while a voice-over or
/// jingle plays.
///
/// Call order: Arrange from the engine's Play (before the cue-in seek, the
/// engine's settings and marks set); Handle for the engine's overlay
/// messages; Free from the engine's DoStop. Owned by its engine; main
/// thread only.
class TEngineOverlays {
public:
  explicit TEngineOverlays(TPlaybackEngineBass& engine);
  ~TEngineOverlays();
  TEngineOverlays(const TEngineOverlays&) = delete;
  TEngineOverlays& operator=(const TEngineOverlays&) = delete;

  /// Bed, voice-over, jingle, start delay, in this order. EAudioException
  /// when the sound layer fails while the sources are put in place.
  void Arrange();
  /// The overlay messages (voice-over and jingle start and end, end of the
  /// start delay; a start with wParam 1 comes early, to put the overlay in
  /// the mixer); false for any other message.
  bool Handle(uint32_t msg, WPARAM wParam);
  /// Frees the voice-over and the jingle; the engine frees its mixer, and
  /// the bed and silence with it.
  void Free();

  /// ms until the jingle starts; -1 when it is not active.
  [[nodiscard]] int64_t AJBeforeStart() const;
  /// ms left of the jingle; -1 when it does not play in the private mixer.
  [[nodiscard]] int64_t AJRemain() const;
  /// Gives every overlay pre-amp the item's level for mixed sources: the
  /// engine's pre-amp runs on the whole mix, so the item's own corrections
  /// are taken back out of the overlays.
  void RefreshMixedLevels();

  /// The item's position was set: an overlay still to come is put back to
  /// wait for its point from there.
  void Seeked();

  [[nodiscard]] THSound VOChan() const noexcept { return FOverlay[okVoiceOver].Chan; }
  [[nodiscard]] THSound AJChan() const noexcept { return FOverlay[okJingle].Chan; }
  [[nodiscard]] int AJLen() const noexcept { return FOverlay[okJingle].LenMs; }
  [[nodiscard]] TPreampValues& VOPreamp() { return *FVOPreamp; }
  [[nodiscard]] TPreampValues& AJPreamp() { return *FAJPreamp; }

  /// How long before its point an overlay is put in the mixer, so that it
  /// starts on the frame however late the main thread hears of it.
  static constexpr int kLeadMs = 1000;

private:
  enum TKind : int { okVoiceOver = 0, okJingle = 1 };
  enum TState : int {
    osNone,     // no overlay
    osArmed,    // a sync on the item's stream will put it in the mixer
    osWaiting,  // in the mixer, delayed to its point
    osPlaying,  // its point was reached
  };
  struct TOverlay {
    THSound Chan = 0;
    int LenMs = 0;
    int64_t StartMs = 0;  // of the item
    TState State = osNone;
    THSound PreSync = 0;    // at StartMs - kLeadMs, on the item's stream
    THSound StartSync = 0;  // at StartMs, on the item's stream
    bool EndSyncsSet = false;
  };
  /// A source of the private mixer whose start is set while arranging:
  /// the item's stream and the overlays that begin with the music.
  struct TPlaced {
    THSound Chan = 0;
    int64_t StartMs = 0;  // of the private mixer's output
  };

  void ArrangeBed();
  void ArrangeVoiceOver();
  void ArrangeAutoIntro();
  void ArrangeStartDelay();
  void Schedule(TKind kind, THSound chan, int lenMs, int64_t startMs);
  /// Sets the syncs that bring the overlay in from item position posMs.
  void Arm(TKind kind, double posMs);
  /// Puts the overlay in the mixer to start after delayMs of the music.
  void AddAt(TKind kind, double delayMs);
  /// Puts it in at once, skippedMs into it.
  void AddLate(TKind kind, int64_t skippedMs);
  void Prepare(TKind kind);
  void Begin(TKind kind);
  void End(TKind kind);
  void Drop(TKind kind);
  void SetEndSyncs(TKind kind);
  static void EarlySyncProc(THSound sync, THSound channel, uint32_t data, void* user);
  void SetJingleEnvelope(int64_t skippedMs);
  void RemoveStreamSyncs(TOverlay& o);
  /// Moves every placed source later by ms of the mixer's output.
  void Delay(int64_t ms);
  /// Adds a channel, or adds it again, at its place in the mixer.
  void Place(const TPlaced& p);
  [[nodiscard]] int64_t MixerBytes(int64_t ms) const;
  /// The item's position in ms, to the frame.
  [[nodiscard]] double ItemPosMs() const;
  [[nodiscard]] THSound OpenOverlay(const QString& fn, bool loop) const;
  void Notice(const QString& text) const;
  [[nodiscard]] const TPlayerSettings& Settings() const;

  TPlaybackEngineBass& FEngine;
  TOverlay FOverlay[2];
  std::unique_ptr<TPreampValues> FVOPreamp;
  std::unique_ptr<TPreampValues> FAJPreamp;
  THSound FSilenceChan = 0;
  bool FArranging = false;
  std::vector<TPlaced> FPlaced;
};
