/*
 * Places the extra sounds of a playing item on the engine's private mixer: a looping bed, a
 * voice-over, an auto-intro jingle, and a start delay made of silence. Arrange builds them in that
 * order when play starts. Overlays that begin at or before the cue-in are laid out in mix time
 * through FPlaced, the list of channels positioned against the item's start; later ones are armed
 * with syncs on the item stream. Those syncs, and the end syncs on each overlay, post messages
 * that Handle routes to Prepare, Begin and End, which add the overlay and lower or restore the
 * music. Seeked re-arms pending overlays after a jump, and Free resets everything.
 */
#include "audio/audio_overlay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cmath>

#include "audio/audio_playback_engines.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_userstream.h"

namespace {

// Decode-only float streams, so the mixer pulls their data; file names are passed as Unicode.
constexpr uint32_t kOverlayFlags = kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat;

/// The layer's answer to a step that must not fail: codes 0 and 14 pass.
void Check(bool ok) {
  if (ok) return;
  const int32_t code = SoundErrorGetCode();
  if (code != seOK && code != seAlready) throw EAudioException(code);
}

// Zero-fills the whole request and returns its full size, so the stream never ends by itself; its
// length in the mixer ends the start delay.
uint32_t SilenceProc(THSound, void* buffer, uint32_t lengthBytes, void*) {
  std::fill_n(static_cast<char*>(buffer), lengthBytes, 0);
  return lengthBytes;
}

// Converts decibels to an amplitude factor: -6 dB gives about 0.5, 0 dB gives 1, and -20 dB gives
// 0.1.
double DbToFactor(double db) { return std::pow(10.0, db / 20.0); }

/// The error box waits for the user: shown from the event loop, after Play
/// has started the item, so the station never waits with it.
void ReportLater(const QString& text) {
  // Without an application object there is no event loop to queue on, so the error is shown at
  // once.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [text] { ReportError(text); }, Qt::QueuedConnection);
  else
    ReportError(text);
}

/// ms of a channel's length, Round(seconds x 1000); -1 when not known.
int LengthMs(THSound chan) {
  // Rounded to the nearest ms, so 2.3456 s gives 2346. A negative byte length means unknown.
  const int64_t bytes = SoundChannelGetLength(chan);
  if (bytes < 0) return -1;
  return static_cast<int>(std::lround(SoundChannelBytes2Seconds(chan, bytes) * 1000.0));
}

}  // namespace

TEngineOverlays::TEngineOverlays(TPlaybackEngineBass& engine)
    : FEngine(engine), FVOPreamp(std::make_unique<TPreampValues>()), FAJPreamp(std::make_unique<TPreampValues>()) {}

// Only channels still held by the two overlay records are freed here; the bed's channel is not.
TEngineOverlays::~TEngineOverlays() {
  for (const TOverlay& o : FOverlay)
    if (o.Chan != 0) (void)SoundChannelFree(o.Chan);
}

// Converts ms to bytes in the mixer's format; a negative result becomes 0.
int64_t TEngineOverlays::MixerBytes(int64_t ms) const {
  return std::max<int64_t>(0, SoundChannelSeconds2Bytes(FEngine.FMixer, static_cast<double>(ms) / 1000.0));
}

THSound TEngineOverlays::OpenOverlay(const QString& fn, bool loop) const {
  return SoundStreamCreateFile(fn, 0, 0, kOverlayFlags | (loop ? kSoundSampleLoop : 0));
}

void TEngineOverlays::Notice(const QString& text) const {
  FEngine.EngineDebugLog(text);
  if (FEngine.FPlayback) FEngine.FPlayback->ReportEvent(text, 1);
}

// Sets the engine's level for mixed playback as the second gain of all three overlay preamps, so
// each Arrange picks up the current value.
void TEngineOverlays::RefreshMixedLevels() {
  const double mixed = FEngine.FPreamp->GetLevelForMixed();
  FVOPreamp->SetGain2(mixed);
  FAJPreamp->SetGain2(mixed);
  FEngine.FBedPreamp->SetGain2(mixed);
}

// FArranging tells AddAt to lay out through FPlaced instead of adding straight to the running
// mixer. The start delay comes last, so its Delay also shifts every overlay placed before it. The
// flag is cleared on both paths, and the exception still reaches the caller.
void TEngineOverlays::Arrange() {
  FPlaced.clear();
  RefreshMixedLevels();
  FArranging = true;
  try {
    ArrangeBed();
    ArrangeVoiceOver();
    ArrangeAutoIntro();
    ArrangeStartDelay();
  } catch (...) {
    FArranging = false;
    throw;
  }
  FArranging = false;
}

// ---- Bed ----

void TEngineOverlays::ArrangeBed() {
  TPlaybackBed& bed = *FEngine.FBed;
  // No bed is used when it is off or has no file; a file that cannot be opened is reported later,
  // and the item plays without it.
  if (!bed.Enabled || bed.FN.isEmpty()) return;
  const THSound chan = OpenOverlay(bed.FN, true);
  if (chan == 0) {
    ReportLater(QString::asprintf("Bed playback error: %d", SoundErrorGetCode()));
    return;
  }
  try {
    FEngine.ConvertToMixer();
    FEngine.FBedPreamp->SetGain(bed.Level);
    Check(TPlaybackEngineBass::SetPreampDSP(chan, FEngine.FBedPreamp.get(), 0) != 0);
    // The bed loops up to the item's end position.
    const int endMs = FEngine.GetPlaybackEndPos();
    // Added directly with no delay, not through FPlaced, so the start delay does not move the bed.
    // Without an end position the length argument is 0.
    Check(SoundMixerStreamAddChannelEx(FEngine.FMixer, chan, kSoundStreamAutoFree, 0,
                                       endMs > 0 ? MixerBytes(endMs) : 0));
  } catch (...) {
    (void)SoundChannelFree(chan);
    throw;
  }
  // Recorded only once the channel is in the mixer; a failure above frees it and rethrows.
  bed.Chan = chan;
  if (bed.IsVTBed) {
    // The controller fades it in when the voice track plays alone.
    Check(SoundChannelSetAttribute(chan, attVol, 0.0f));
    bed.IsMuted = true;
  }
}

// ---- Voice-over ----

void TEngineOverlays::ArrangeVoiceOver() {
  const TPlaylistItem* item = FEngine.FItem.get();
  // Needs voice inserts on, an item with a non-negative VoiceIns and parsable parameters. It is
  // also left out while a voice track plays on a stream that is not simple.
  if (!EngineVoiceInserts() || !item || item->T.VoiceIns < 0) return;
  TVIParams vi;
  if (!ParseVIParams(item->T.Ext().VoiceInsParams, vi)) return;
  if (!FEngine.FIsSimpleStream && FEngine.FPlayback && FEngine.FPlayback->VoicetrackNow()) return;
  // bounded(1, 101) draws 1 to 100, so a Probability of 100 always plays, 0 never does, and 30
  // plays when the draw is at most 30.
  if (vi.Probability < QRandomGenerator::global()->bounded(1, 101)) return;
  if (vi.Expiration && NowDateTime() > vi.Expires) return;

  QString fn = vi.Path;
  // A folder stands for one of its audio files, picked at random; an empty folder leaves the
  // voice-over out.
  if (QFileInfo(fn).isDir()) {
    QStringList files;
    ListFiles(fn, false, [](const QString& p) { return IsExtInList(p, AudioExtList()); }, files);
    if (files.isEmpty()) return;
    fn = files.at(QRandomGenerator::global()->bounded(static_cast<int>(files.size())));
  }
  const THSound chan = OpenOverlay(fn, false);
  if (chan == 0) {
    // The item plays on without it.
    Notice(QString::asprintf("Voice-over skipped, the file cannot be opened (error %d): ", SoundErrorGetCode()) + fn);
    return;
  }
  const int voiceIns = item->T.VoiceIns;
  FEngine.FVOLen = std::max(0, LengthMs(chan));
  // Position 1 makes VoiceIns the voice-over's end, so it starts FVOLen earlier; any other value
  // makes VoiceIns its start.
  FEngine.FVOPos = vi.Position == 1 ? voiceIns - FEngine.FVOLen : voiceIns;
  const int cueIn = FEngine.GetTimeMark(tmCueIn);
  // A voice-over that would be over before the cue-in is dropped. With cue-in 2000, VoiceIns 500
  // and a 1000 ms file at position 0, it ends at 1500; the channel is freed, and the engine's
  // position and length go back to 0.
  const bool beforeMusic =
      vi.Position == 1 ? voiceIns < cueIn : static_cast<int64_t>(voiceIns) + FEngine.FVOLen < cueIn;
  if (beforeMusic) {
    (void)SoundChannelFree(chan);
    FEngine.FVOPos = 0;
    FEngine.FVOLen = 0;
    return;
  }
  // No overlay record owns the channel yet, so it is freed here if the preamp cannot be attached.
  try {
    FVOPreamp->SetGain(vi.Level);
    Check(TPlaybackEngineBass::SetPreampDSP(chan, FVOPreamp.get(), 2) != 0);
  } catch (...) {
    (void)SoundChannelFree(chan);
    throw;
  }
  // Schedule decides from the start point whether the voice-over is placed at once or armed on the
  // music.
  Schedule(okVoiceOver, chan, FEngine.FVOLen, FEngine.FVOPos);
}

// ---- Auto intro ----

void TEngineOverlays::ArrangeAutoIntro() {
  TAJParams& aj = FEngine.FAutoIntro;
  if (!aj.Enabled || aj.FN.isEmpty() || FEngine.FIsVoicetrack) return;
  const THSound chan = OpenOverlay(aj.FN, false);
  if (chan == 0) {
    Notice(QString::asprintf("Auto intro skipped, the file cannot be opened (error %d): ", SoundErrorGetCode()) +
           aj.FN);
    return;
  }
  // An unknown length is warned about, but the jingle is still used with a length of 0.
  const int measured = LengthMs(chan);
  if (measured < 0)
    ReportLater(QString::asprintf("Warning: error getting auto intro duration (%d)", SoundErrorGetCode()));
  const int len = std::max(0, measured);
  // With StartAt, Pos 3000 and a 5000 ms jingle give Pos 8000, the end, and a start of 3000.
  if (aj.StartAt) {
    // From here on Pos is the jingle's end: a second Play must not move it again.
    aj.Pos += len;
    aj.StartAt = false;
  }
  // Without StartAt, Pos is already the end: Pos 3000 and 5000 ms give a start of -2000, before
  // the item begins.
  const int64_t start = aj.Pos - len;
  // A jingle that ends before the cue-in would never meet the music, so it is freed.
  if (aj.Pos < FEngine.GetTimeMark(tmCueIn)) {
    (void)SoundChannelFree(chan);
    return;
  }
  try {
    const TPlayerSettings& s = FEngine.Settings();
    double gain = 0;
    // Set on every Arrange, falling back to 0 when the jingle has no ReplayGain, so an earlier
    // value does not carry over.
    if (GetReplayGainDB(aj.T, s.ReplayGainType, s.ReplayGainPreampRG, gain, s.ReplayGainPreampNoRG))
      FAJPreamp->SetReplayGain(gain);
    else
      FAJPreamp->SetReplayGain(0);
    FAJPreamp->SetTagLevel(aj.T.Level);
    Check(TPlaybackEngineBass::SetPreampDSP(chan, FAJPreamp.get(), 2) != 0);
  } catch (...) {
    (void)SoundChannelFree(chan);
    throw;
  }
  // AJBeforeStart counts down to this value.
  FEngine.FAJPosStart = start;
  Schedule(okJingle, chan, len, start);
}

// ---- Start delay ----

void TEngineOverlays::ArrangeStartDelay() {
  const int delay = FEngine.FStartDelay;
  if (delay < 1) return;
  FEngine.FSilenceNow = true;
  FEngine.ConvertToMixer();
  // Everything that begins with the item waits for the silence, so the
  // overlays keep their place against the music; the bed does not wait.
  if (FPlaced.empty()) FPlaced.push_back({FEngine.FStream, 0});
  // Every channel in FPlaced, the item included, is moved later by the delay and placed again.
  Delay(delay);
  // A silent stream at 44100 Hz stereo in float; its length in the mixer, not its data, decides
  // when it ends.
  const THSound silence = SoundStreamCreateUser(44100, 2, kSoundStreamDecode | kSoundSampleFloat, &SilenceProc, nullptr);
  Check(silence != 0);
  // The end of its length is heard when the silence is over; freeing the
  // mixer at a stop ends it without that.
  if (SoundChannelSetSync(silence, kSoundSyncEnd | kSoundSyncOnetime, 0, &TPlaybackEngineBass::SyncToWindow,
                          TPlaybackEngineBass::SyncUser(FEngine.IntWnd(), emStartDelayEnd)) == 0) {
    // The code is read before the free, so the free cannot replace it.
    const int32_t code = SoundErrorGetCode();
    (void)SoundChannelFree(silence);
    throw EAudioException(code);
  }
  if (!SoundMixerStreamAddChannelEx(FEngine.FMixer, silence, kSoundStreamAutoFree, 0, MixerBytes(delay))) {
    const int32_t code = SoundErrorGetCode();
    (void)SoundChannelFree(silence);
    throw EAudioException(code);
  }
  // Set only after the add succeeded; Handle clears it when the end sync reports that the mixer
  // freed it.
  FSilenceChan = silence;
}

// ---- Placing sources ----

void TEngineOverlays::Place(const TPlaced& p) {
  // Puts a channel into the private mixer at p.StartMs of mix time. A channel already in the mixer
  // is taken out first, with auto-free cleared so the removal does not free it, then added back
  // with auto-free at the new delay.
  const THSound mixer = FEngine.FMixer;
  if (SoundMixerChannelGetMixer(p.Chan) == mixer) {
    // Taken out and added again: auto-free must not free it on the way.
    Check(SoundMixerChannelFlags(p.Chan, 0, kSoundStreamAutoFree) != 0xFFFFFFFFu);
    Check(SoundMixerChannelRemove(p.Chan));
  }
  Check(SoundMixerStreamAddChannelEx(mixer, p.Chan, kSoundStreamAutoFree, MixerBytes(p.StartMs), 0));
  // A placed jingle gets its fade envelope counted from its own start, with nothing skipped.
  if (p.Chan == FOverlay[okJingle].Chan) SetJingleEnvelope(0);
}

// Keeps the distances between placed channels: with the item at 0 and a jingle at 1500, a 2000 ms
// delay puts them at 2000 and 3500.
void TEngineOverlays::Delay(int64_t ms) {
  for (TPlaced& p : FPlaced) {
    p.StartMs += ms;
    Place(p);
  }
}

// A failed position read counts as 0, and the engine's position adjustment is added to give item
// time.
double TEngineOverlays::ItemPosMs() const {
  const int64_t bytes = SoundChannelGetPosition(FEngine.FStream);
  const double sec = bytes < 0 ? 0.0 : SoundChannelBytes2Seconds(FEngine.FStream, bytes);
  return std::max(0.0, sec) * 1000.0 + static_cast<double>(FEngine.GetPosAdjust());
}

void TEngineOverlays::Schedule(TKind kind, THSound chan, int lenMs, int64_t startMs) {
  FEngine.ConvertToMixer();
  TOverlay& o = FOverlay[kind];
  // Resetting the record also clears EndSyncsSet, so SetEndSyncs sets the channel's end syncs
  // again.
  o = TOverlay{};
  o.Chan = chan;
  o.LenMs = lenMs;
  o.StartMs = startMs;
  o.State = osArmed;
  const int cueIn = FEngine.GetTimeMark(tmCueIn);
  // An overlay starting after the cue-in is armed on the item stream, counted from the cue-in.
  if (startMs > cueIn) {
    // The music reaches the point: wherever a seek takes it.
    Arm(kind, cueIn);
    return;
  }
  // The overlay begins with the item and the music joins it at the cue-in,
  // already down.
  if (FPlaced.empty()) FPlaced.push_back({FEngine.FStream, 0});
  const int64_t musicStart = FPlaced.front().StartMs;
  // The overlay starts cueIn - startMs ahead of the music. With the music at 0, a cue-in of 0 and
  // a start of -2000, at is -2000: everything placed moves 2000 ms later, and the overlay takes 0.
  int64_t at = musicStart - (cueIn - startMs);
  if (at < 0) {
    Delay(-at);
    at = 0;
  }
  FPlaced.push_back({chan, at});
  Place(FPlaced.back());
  SetEndSyncs(kind);
  o.State = osPlaying;
  // The music is set down at once, not slid, because it enters already under the overlay; Begin
  // slides it for overlays that join later.
  const double att = kind == okJingle ? Settings().MusicAttForAutoIntro : Settings().MusicAttForVT;
  Check(SoundChannelSetAttribute(FEngine.FStream, attVol, static_cast<float>(DbToFactor(att))));
}

// Sets a one-time mix-time start sync at StartMs on the item stream. A start more than kLeadMs
// ahead also gets a pre-sync kLeadMs earlier through EarlySyncProc, which makes Handle call
// Prepare. A nearer start is added to the mixer at once with the remaining delay, and its start
// sync then only lowers the music through Begin.
void TEngineOverlays::Arm(TKind kind, double posMs) {
  TOverlay& o = FOverlay[kind];
  const uint32_t msg = kind == okJingle ? emAutoIntroStart : emVoiceOverStart;
  const int64_t adjust = FEngine.GetPosAdjust();
  auto syncAt = [&](int64_t itemMs, WPARAM early) {
    // Subtracting the adjustment turns item ms into the stream's own position, floored at 0,
    // before the conversion to bytes.
    const int64_t bytes =
        SoundChannelSeconds2Bytes(FEngine.FStream, static_cast<double>(std::max<int64_t>(0, itemMs - adjust)) / 1000.0);
    const THSound sync =
        SoundChannelSetSync(FEngine.FStream, kSoundSyncPos | kSoundSyncOnetime | kSoundSyncMixtime, bytes,
                            early ? &TEngineOverlays::EarlySyncProc : &TPlaybackEngineBass::SyncToWindow,
                            TPlaybackEngineBass::SyncUser(FEngine.IntWnd(), msg));
    Check(sync != 0);
    return sync;
  };
  o.State = osArmed;
  o.StartSync = syncAt(o.StartMs, 0);
  if (static_cast<double>(o.StartMs) - posMs <= kLeadMs)
    AddAt(kind, static_cast<double>(o.StartMs) - posMs);
  else
    o.PreSync = syncAt(o.StartMs - kLeadMs, 1);
}

void TEngineOverlays::EarlySyncProc(THSound, THSound, uint32_t, void* user) {
  const auto v = reinterpret_cast<uintptr_t>(user);
  // The user value holds the window in its upper 32 bits and the message in its lower 32; wParam 1
  // makes Handle prepare rather than begin.
  MsgThread().Send(static_cast<HWND>(v >> 32), static_cast<uint32_t>(v & 0xFFFFFFFFu), 1, 0);
}

void TEngineOverlays::AddAt(TKind kind, double delayMs) {
  TOverlay& o = FOverlay[kind];
  // The item's stream and the private mixer run at one rate; a tempo
  // change makes the music's milliseconds shorter in the mix.
  const double tempo = 1.0 + FEngine.FTimeStretchPercent / 100.0;
  // With a 25 % time stretch the tempo is 1.25, so 1000 ms of music becomes 800 ms in the mix. A
  // negative delay counts as 0, and a tempo of 0 or less counts as 1.
  const auto mixMs = static_cast<int64_t>(std::llround(std::max(0.0, delayMs) / (tempo > 0 ? tempo : 1.0)));
  // While Arrange runs, the overlay is placed against the item's placed start, so a later start
  // delay moves it as well.
  if (FArranging) {
    if (FPlaced.empty()) FPlaced.push_back({FEngine.FStream, 0});
    FPlaced.push_back({o.Chan, FPlaced.front().StartMs + mixMs});
    Place(FPlaced.back());
  } else {
    Check(SoundMixerStreamAddChannelEx(FEngine.FMixer, o.Chan, kSoundStreamAutoFree, MixerBytes(mixMs), 0));
    if (kind == okJingle) SetJingleEnvelope(0);
  }
  SetEndSyncs(kind);
  // Waiting means the channel is in the mixer but its point is not reached; Begin makes it
  // playing.
  o.State = osWaiting;
}

// Used for an overlay whose point has passed: it starts at once, sought past the skippedMs already
// missed, so it stays in step with the music.
void TEngineOverlays::AddLate(TKind kind, int64_t skippedMs) {
  TOverlay& o = FOverlay[kind];
  if (skippedMs > 0)
    Check(SoundChannelSetPosition(o.Chan,
                                  SoundChannelSeconds2Bytes(o.Chan, static_cast<double>(skippedMs) / 1000.0)));
  Check(SoundMixerStreamAddChannel(FEngine.FMixer, o.Chan, kSoundStreamAutoFree));
  // The jingle's fades shift back by the same skip.
  if (kind == okJingle) SetJingleEnvelope(skippedMs);
  SetEndSyncs(kind);
  o.State = osWaiting;
}

void TEngineOverlays::SetEndSyncs(TKind kind) {
  TOverlay& o = FOverlay[kind];
  // Guarded so a seek that takes the channel out and re-adds it does not stack a second pair of
  // syncs.
  if (o.EndSyncsSet) return;
  const int lead = kind == okJingle ? Settings().MusicAttForAutoIntoFade : Settings().MusicAttForVTFadeIn;
  void* user = TPlaybackEngineBass::SyncUser(FEngine.IntWnd(), kind == okJingle ? emAutoIntroEnd : emVoiceOverEnd);
  // The music comes back early enough to be up again when the overlay ends.
  const int64_t at = std::max<int64_t>(
      0, SoundChannelSeconds2Bytes(o.Chan, static_cast<double>(std::max(0, o.LenMs - lead)) / 1000.0));
  Check(SoundChannelSetSync(o.Chan, kSoundSyncPos | kSoundSyncOnetime | kSoundSyncMixtime, at,
                            &TPlaybackEngineBass::SyncToWindow, user) != 0);
  Check(SoundChannelSetSync(o.Chan, kSoundSyncFree | kSoundSyncOnetime, 0, &TPlaybackEngineBass::SyncToWindow, user) !=
        0);
  o.EndSyncsSet = true;
}

// Four points: silence to full over fadeIn (50 ms when the setting is 0 or less), full until
// fadeOutAt, and silence at the end. A 5000 ms jingle with 200 ms and 500 ms fades gives 0:0,
// 200:1, 4500:1 and 5000:0.
void TEngineOverlays::SetJingleEnvelope(int64_t skippedMs) {
  const TPlayerSettings& s = Settings();
  const int64_t len = FOverlay[okJingle].LenMs;
  const int64_t fadeIn = s.AutoIntroFadeIn > 0 ? s.AutoIntroFadeIn : 50;
  // A jingle shorter than its two fades keeps the nodes in order.
  const int64_t fadeOutAt = std::max<int64_t>(fadeIn, len - std::max(0, s.AutoIntroFadeOut));
  const int64_t end = std::max<int64_t>(fadeOutAt, len);
  const std::array<std::pair<int64_t, float>, 4> points{{{0, 0.0f}, {fadeIn, 1.0f}, {fadeOutAt, 1.0f}, {end, 0.0f}}};
  // A jingle that came in late is counted from where it came in: the
  // envelope moves back by what was skipped, cut at 0.
  std::vector<TSoundMixerNode> nodes;
  // With 100 ms skipped, the first point falls to -100 and the next lies at 100, so a node at 0
  // takes the halfway value 0.5, followed by 100:1, 4400:1 and 4900:0. A point whose successor
  // also falls at or before the skip is dropped.
  for (size_t i = 0; i < points.size(); ++i) {
    const int64_t ms = points[i].first - skippedMs;
    if (ms < 0) {
      if (i + 1 < points.size() && points[i + 1].first - skippedMs > 0) {
        const double span = static_cast<double>(points[i + 1].first - points[i].first);
        const double t = span > 0 ? static_cast<double>(skippedMs - points[i].first) / span : 1.0;
        nodes.push_back({0, static_cast<float>(points[i].second + (points[i + 1].second - points[i].second) * t)});
      }
      continue;
    }
    nodes.push_back({MixerBytes(ms), points[i].second});
  }
  // A skip past the end leaves no node, so a single silent node is used.
  if (nodes.empty()) nodes.push_back({0, 0.0f});
  if (!SoundMixerChannelSetEnvelope(FOverlay[okJingle].Chan, kSoundMixerEnvVol, nodes.data(),
                                    static_cast<uint32_t>(nodes.size())))
    throw EAudioException(SoundErrorGetCode());
}

void TEngineOverlays::RemoveStreamSyncs(TOverlay& o) {
  for (THSound* sync : {&o.PreSync, &o.StartSync}) {
    // Both handles are zeroed whether or not the item stream still exists.
    if (*sync != 0 && FEngine.FStream != 0) (void)SoundChannelRemoveSync(FEngine.FStream, *sync);
    *sync = 0;
  }
}

// The stream syncs go first, so no start message comes for a freed channel.
void TEngineOverlays::Drop(TKind kind) {
  TOverlay& o = FOverlay[kind];
  RemoveStreamSyncs(o);
  if (o.Chan != 0) (void)SoundChannelFree(o.Chan);
  o.Chan = 0;
  o.State = osNone;
}

// ---- Messages ----

void TEngineOverlays::Prepare(TKind kind) {
  TOverlay& o = FOverlay[kind];
  o.PreSync = 0;  // one-time: done
  // Only an armed overlay is added; one already waiting or playing, or an engine without a mixer
  // or stream, is left as it is.
  if (o.State != osArmed || FEngine.FMixer == 0 || FEngine.FStream == 0) return;
  // With the start 800 ms ahead, the overlay is added with that delay. At 300 ms past, it comes in
  // late with 300 ms skipped. Past its whole length it stays armed for Begin.
  const double ahead = static_cast<double>(o.StartMs) - ItemPosMs();
  if (ahead >= 0)
    AddAt(kind, ahead);
  else if (-ahead < o.LenMs)
    AddLate(kind, std::llround(-ahead));
}

void TEngineOverlays::Begin(TKind kind) {
  TOverlay& o = FOverlay[kind];
  // The one-time start sync has fired, so its handle is forgotten.
  o.StartSync = 0;
  if (o.Chan == 0 || o.State == osNone || o.State == osPlaying || FEngine.FMixer == 0 || FEngine.FStream == 0) return;
  if (o.State == osArmed) {
    // Its early sync was jumped over: in at once, as far as the music went
    // past the point while this message travelled, so the two stay in step.
    const auto skipped = std::max<int64_t>(0, std::llround(ItemPosMs()) - o.StartMs);
    // Nothing of the overlay would be heard any more, so it is dropped.
    if (skipped >= o.LenMs) {
      Drop(kind);
      return;
    }
    AddLate(kind, skipped);
  }
  o.State = osPlaying;
  const TPlayerSettings& s = Settings();
  const int fade = kind == okJingle ? s.MusicAttForAutoIntoFade : s.MusicAttForVTFade;
  const double att = kind == okJingle ? s.MusicAttForAutoIntro : s.MusicAttForVT;
  // Slides the music down over the fade time, -10 dB becoming a volume of about 0.316; a negative
  // fade counts as 0.
  Check(SoundChannelSlideAttribute(FEngine.FStream, attVol, static_cast<float>(DbToFactor(att)),
                                   static_cast<uint32_t>(std::max(0, fade))));
}

// Slides the music back to full volume. Both the end-point sync and the free sync call this, so it
// can run twice for one overlay.
void TEngineOverlays::End(TKind kind) {
  if (FEngine.FStream == 0) return;
  const int fade = kind == okJingle ? Settings().MusicAttForAutoIntoFade : Settings().MusicAttForVTFadeIn;
  (void)SoundChannelSlideAttribute(FEngine.FStream, attVol, 1.0f, static_cast<uint32_t>(std::max(0, fade)));
}

// wParam 1 comes from the early sync and prepares the overlay, and 0 begins it. Returns false for
// messages that are not handled here.
bool TEngineOverlays::Handle(uint32_t msg, WPARAM wParam) {
  switch (msg) {
    case emVoiceOverStart:
      if (wParam) Prepare(okVoiceOver); else Begin(okVoiceOver);
      return true;
    case emAutoIntroStart:
      if (wParam) Prepare(okJingle); else Begin(okJingle);
      return true;
    case emVoiceOverEnd: End(okVoiceOver); return true;
    case emAutoIntroEnd: End(okJingle); return true;
    case emStartDelayEnd:
      FSilenceChan = 0;  // the mixer freed it
      // After Free, FSilenceNow is already false, so a late end message does not call
      // OnStartSilenceEnd.
      if (!FEngine.FSilenceNow) return true;
      FEngine.FSilenceNow = false;
      if (FEngine.OnStartSilenceEnd) FEngine.OnStartSilenceEnd(&FEngine);
      return true;
    default: return false;
  }
}

// Only armed or waiting overlays are redone; playing ones go on as they are. A waiting one is
// taken out of the mixer, with auto-free cleared so it survives, and rewound to 0. It is then
// dropped if the new position is at or past its start, or armed again from there.
void TEngineOverlays::Seeked() {
  if (FEngine.FMixer == 0 || FEngine.FStream == 0) return;
  const double pos = ItemPosMs();
  for (TKind kind : {okVoiceOver, okJingle}) {
    TOverlay& o = FOverlay[kind];
    if (o.State != osArmed && o.State != osWaiting) continue;
    RemoveStreamSyncs(o);
    try {
      if (o.State == osWaiting && SoundMixerChannelGetMixer(o.Chan) == FEngine.FMixer) {
        // Its delay counted from where the music was.
        Check(SoundMixerChannelFlags(o.Chan, 0, kSoundStreamAutoFree) != 0xFFFFFFFFu);
        Check(SoundMixerChannelRemove(o.Chan));
        Check(SoundChannelSetPosition(o.Chan, 0));
      }
      if (static_cast<double>(o.StartMs) <= pos)
        Drop(kind);  // its point was skipped
      else
        Arm(kind, pos);
    } catch (const EAudioException& e) {
      // A seek does not fail for an overlay: it is left out.
      FEngine.EngineDebugLog(QStringLiteral("Overlay dropped after a seek: ") + e.Message());
      Drop(kind);
    }
  }
}

void TEngineOverlays::Free() {
  for (TKind kind : {okVoiceOver, okJingle}) {
    TOverlay& o = FOverlay[kind];
    if (o.Chan != 0) (void)SoundChannelFree(o.Chan);
    // Resetting the records also clears their sync handles and end-sync flags, ready for the next
    // Arrange.
    o = TOverlay{};
  }
  FSilenceChan = 0;
  FPlaced.clear();
  FEngine.FSilenceNow = false;
  FEngine.FBed->Chan = 0;  // goes with the private mixer
}

// ---- Jingle queries ----

int64_t TEngineOverlays::AJBeforeStart() const {
  const THSound chan = FOverlay[okJingle].Chan;
  // Returns -1 without a live jingle, otherwise the ms until its start, and 0 once the music has
  // reached it.
  if (chan == 0 || SoundChannelIsActive(chan) == saStopped) return -1;
  return std::max<int64_t>(0, FEngine.FAJPosStart - FEngine.GetPlaybackPos());
}

int64_t TEngineOverlays::AJRemain() const {
  const TOverlay& o = FOverlay[okJingle];
  // One waiting in the mixer for its point does not play yet.
  if (o.Chan == 0 || o.State != osPlaying) return -1;
  const int64_t pos = SoundChannelGetPosition(o.Chan);
  if (pos < 0 || FEngine.FMixer == 0 || SoundMixerChannelGetMixer(o.Chan) != FEngine.FMixer) return -1;
  return o.LenMs - static_cast<int64_t>(SoundChannelBytes2Seconds(o.Chan, pos) * 1000.0);
}

const TPlayerSettings& TEngineOverlays::Settings() const { return FEngine.Settings(); }
