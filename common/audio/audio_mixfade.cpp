/*
 * Works out where the playing item mixes into the next one, where it fades, and when the coming
 * playlist items will start. UpdateCurrentTrackMixFade is the entry point for the playing item. It
 * picks the item and its file type and may rescan the file. It then runs CalcMixFadeMarks and
 * AdjustVoiceTrackMarks and applies the next item's DoNotMix override. Last, it writes every mark
 * the engine has not fixed and makes the engine reprocess its marks and syncs. UpdateStartTime
 * walks forward from one item, adding each item's play time minus its overlap with the next
 * (SubtractNextOverlap), scaled by tempo. Everything is read from a TMixFadeContext; absent
 * settings fall back to default objects.
 */
#include "audio/audio_mixfade.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "audio/audio_playback.h"
#include "audio/audio_playlist.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_math.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_utils.h"
#include "store/MT19937.h"
#include "store/kv_container.h"

namespace {

// Length in ms of a voice track's fade-in, and also of its fade-out when it leads into the next
// song.
constexpr int kVoiceTrackFadeMs = 150;
constexpr double kStartTimeGapSec = 0.02;  // the host counts 20 ms between two items
// StartTime values are fractions of a day, so 0.5 stands for 43200 s, i.e. noon.
constexpr double kSecondsPerDay = 86400.0;

// Converts seconds to ms and clamps the result into the int32 range, so an oversized scan value
// cannot overflow the marks.
[[nodiscard]] int Ms(double seconds) {
  return SaturateToInt<int32_t>(static_cast<double>(SecondsToMs(static_cast<float>(seconds))));
}

// A null pointer in the context yields one default-constructed object, so callers never have to
// test for null.
const TProfileSettings& Profile(const TMixFadeContext& ctx) {
  static const TProfileSettings defaults;
  return ctx.ProfileSettings ? *ctx.ProfileSettings : defaults;
}

const TPlayerSettings& Player(const TMixFadeContext& ctx) {
  static const TPlayerSettings defaults;
  return ctx.PlayerSettings ? *ctx.PlayerSettings : defaults;
}

const TPlaylistItem* CurrentTrackOf(const TMixFadeContext& ctx) {
  return ctx.CurrentPlaylist ? ctx.CurrentPlaylist->CurrentTrack() : nullptr;
}

// Compares ItemId rather than addresses, so a copy of the playing item still counts as current.
bool IsCurrentTrack(const TMixFadeContext& ctx, const TPlaylistItem& item) {
  const TPlaylistItem* cur = CurrentTrackOf(ctx);
  return cur && cur->ItemId == item.ItemId;
}

bool IsVoiceTrack(const TPlaylistItem& item) { return IsVoiceTrackItem(item.FN, item.T); }

bool IsNonMusic(const TPlaylistItem& item) { return IsNonMusicFileType(item.FileTypeIndex()); }

/// The item has an intro of its own, or music gets the default one.
bool HasIntro(const TPlayerSettings& settings, const TPlaylistItem& item) {
  // An entry intro of 0 counts as an intro; the default intro only applies to music and only when
  // it is positive.
  return item.T.Intro >= 0 || (settings.DefaultIntro > 0 && !IsNonMusic(item));
}

bool HasMixOverride(const TPlaylistItem& item) {
  // Any item-level override of fade-in, fade-out or mix keeps the voice-track logic away from the
  // item.
  return item.FadeIn != kCueNotSet || item.FadeOut != kCueNotSet || item.Mix != kCueNotSet;
}

/// A mix start that moves the previous item's mix: given, not hidden by an
/// item cue-in that the entry lacks.
bool UsesMixStart(const TPlaylistItem& item) {
  return item.T.MixStart != kCueNotSet && (item.T.CueIn >= 0 || item.CueIn == kCueNotSet);
}

// A ReadTags callback in the context replaces the library reader.
TTagEditResult ReadTags(const TMixFadeContext& ctx, const QString& fn, TPlaylistEntry& entry) {
  if (ctx.ReadTags) return ctx.ReadTags(fn, entry);
  return ReadTrackInfo(fn, entry, kReadTags);
}

/// The file type index of an entry read for a container's first item.
int ContainerFileType(const TMixFadeContext& ctx, const QString& containerText) {
  TPlaylistEntry first;
  first.Filename = ContainerGetFirstItem(containerText);
  ReadTags(ctx, first.Filename, first);
  // Filename is set again after reading, so the type is judged by the container's first item
  // whatever the reader left in the entry.
  first.Filename = ContainerGetFirstItem(containerText);
  return GetItemFileType(first.Filename, GetItemDisplayText(first, QString(), false), first.Ext().Identifier, 1);
}

/// A duration played with a tempo change of percent.
double Stretched(double seconds, double percent) {
  // A tempo raised by p percent plays the same audio in 1 / (1 + p/100) of
  // the time.
  if (percent <= -100) return seconds;
  // Example: 180 s at +20 % gives 180 / 1.2 = 150 s.
  return seconds / (1.0 + percent / 100.0);
}

void Log(const TMixFadeContext& ctx, const QString& text) {
  if (ctx.DebugLog) ctx.DebugLog(text);
}

}  // namespace

// Returns null when there is no table or it is empty. An out-of-range index falls back to entry 1,
// the general type, or to 0 if only one entry exists. For example, index 7 in a five-entry table
// gives entry 1.
const TPlFileType* MixFadeFileType(const TMixFadeContext& ctx, int index) {
  if (!ctx.FileTypes || ctx.FileTypes->Count() == 0) return nullptr;
  if (index < 0 || index >= ctx.FileTypes->Count()) index = ctx.FileTypes->Count() > 1 ? 1 : 0;
  return &(*ctx.FileTypes)[index];
}

int ItemIntro(const TPlayerSettings& settings, const TPlaylistItem& item) {
  // The entry's intro is a file position, so the track start is subtracted. For example, intro
  // 12000 with a start at 2000 gives 10000 ms from the start.
  if (item.T.Intro >= 0) return item.T.Intro - item.GetTrackStartPos();
  return IsNonMusic(item) ? 0 : settings.DefaultIntro;
}

int ItemOutro(const TPlayerSettings& settings, const TPlaylistItem& item) {
  // Unlike the intro, the outro is returned as stored, without subtracting the track start.
  if (item.T.Outro >= 0) return item.T.Outro;
  return IsNonMusic(item) ? 0 : settings.DefaultOutro;
}

bool IsRegularTrack(const QString& text) {
  // True only for a plain file that is none of these special kinds; only such items are rescanned
  // in UpdateCurrentTrackMixFade.
  return !(IsURL(text) || IsCDTrack(text) || IsVideoFile(text) || IsLineIn(text) || IsPauseItem(text) ||
           IsDTMFItem(text) || IsTTSItem(text) || IsSayTimeItem(text) || IsCommand(text) || IsCommandFile(text) ||
           IsPlaylistFile(text) || IsTeaserItem(text) || IsContainerItem(text) || IsBeepItem(text));
}

// ---------------------------------------------------------------- marks

TMixFadeMarks CalcMixFadeMarks(const TMixFadeContext& ctx, const TPlaylistItem& item, const TPlFileType& fileType) {
  // Mix and FadeOut count back from the file's end, while CueIn and CueOut are positions. Without
  // track data, default marks come back unchanged.
  TMixFadeMarks m;
  const TTrackData* td = ctx.TrackData;
  if (!td) return m;
  const TPlayerSettings& settings = Player(ctx);
  const TProfileSettings& profile = Profile(ctx);
  const bool container = IsContainerItem(item.FN);

  if (IsSpecialItem(item.FN) || IsVideoFile(item.FN) || container) {
    // Special items, videos and containers take their length and cue-out from the main engine's
    // playback length.
    m.CueOut = ctx.MainEngine ? ctx.MainEngine->GetPlaybackLen() : 0;
    m.Len = m.CueOut;
  }

  // The item's own entry is never changed: a container is judged by a copy
  // that carries its first entry's tags.
  TPlaylistEntry t = item.T;
  const TPlFileType* ft = &fileType;
  if (container) {
    const QString first = ContainerGetFirstItem(item.FN);
    t.Filename = first;
    ReadTags(ctx, first, t);
    t.Filename = first;
    const int index = GetItemFileType(first, GetItemDisplayText(t, QString(), false), t.Ext().Identifier, 1);
    if (const TPlFileType* other = MixFadeFileType(ctx, index)) ft = other;
  }

  m.StartFadeOutOnMix = false;
  m.VoiceTrackMix = false;
  // A scanned length replaces whatever length the marks had.
  if (td->Scanned) m.Len = Ms(td->ScanData.length_sec);

  // Later assignments win: first the scanned start, then the entry's cue-in, then the item's
  // cue-in.
  m.CueIn = td->ScanData.start_sec >= 0 ? Ms(td->ScanData.start_sec) : 0;
  if (t.CueIn >= 0) m.CueIn = t.CueIn;
  if (item.CueIn >= 0) m.CueIn = item.CueIn;

  m.CueOut = td->ScanData.end_sec >= 0 ? m.Len - Ms(td->ScanData.end_sec) : m.Len;
  if (t.CueOut >= 0) m.CueOut = t.CueOut;
  if (item.CueOut >= 0) m.CueOut = item.CueOut;
  // tail is the part after the cue-out. For example, Len 200000 and CueOut 195000 give 5000, so a
  // type mix of 3 s gives Mix 8000.
  int tail = m.Len - m.CueOut;

  m.FadeIn = ft->IsFadeIn ? Ms(ft->FadeIn) : 0;
  // -1 marks a type that does not mix or fade. A detected mix point only applies when the type
  // mixes, and a remaining -1 mix becomes 0.
  m.Mix = ft->IsMix ? tail + Ms(ft->Mix) : -1;
  m.FadeOut = ft->IsFadeOut ? tail + Ms(ft->FadeOut) : -1;

  if (td->ScanData.DetectedMixPoint != -1 && m.Mix != -1)
    m.Mix = std::max<int>(m.Mix, SaturateToInt<int32_t>(static_cast<double>(td->ScanData.DetectedMixPoint)));
  if (m.Mix == -1) m.Mix = 0;

  int b = -1;  // the fade-out point before it moved to the mix point
  // The fade-out starts at the mix point instead. b keeps the old point so that the fade-out
  // duration can be worked out later.
  if (ft->StartFadeoutOnMix && m.FadeOut != -1) {
    b = m.FadeOut;
    m.FadeOut = m.Mix;
    m.StartFadeOutOnMix = true;
  }

  // Duration is in ms and ShortTrackDuration in seconds, so a setting of 10 drops fades and mix
  // for anything under 10000 ms. Teasers are exempt.
  if (profile.DoNotCrossfadeShortTracks && t.Duration < Ms(profile.ShortTrackDuration) && !IsTeaserItem(item.FN)) {
    m.Mix = 0;
    m.FadeOut = 0;
    m.FadeIn = 0;
  }

  // The entry's fade-in is a position, so it is made relative to the cue-in. An explicit fade-out
  // cancels the fade-out-on-mix rule.
  if (t.FadeIn != kCueNotSet) m.FadeIn = t.FadeIn - m.CueIn;
  if (t.FadeOut != kCueNotSet) {
    m.FadeOut = t.FadeOut;
    m.StartFadeOutOnMix = false;
  }
  if (t.MixPoint != kCueNotSet) m.Mix = t.MixPoint;

  // The item's values override the entry's in the same way as the entry's override the type's.
  if (item.FadeIn != kCueNotSet) m.FadeIn = item.FadeIn - m.CueIn;
  if (item.FadeOut != kCueNotSet) {
    m.FadeOut = item.FadeOut;
    m.StartFadeOutOnMix = false;
  }
  if (item.Mix != kCueNotSet) m.Mix = item.Mix;
  // A fixed fade-in is taken as is; a fixed fade-out is counted from the cue-out by adding tail.
  if (item.FadeInFixed != kCueNotSet) m.FadeIn = item.FadeInFixed;
  if (item.FadeOutFixed != kCueNotSet) {
    m.FadeOut = tail + item.FadeOutFixed;
    m.StartFadeOutOnMix = false;
  }

  // With fade-out-on-mix still active, an explicit mix point takes the fade-out along with it.
  if (m.StartFadeOutOnMix && (item.Mix != kCueNotSet || t.MixPoint != kCueNotSet)) m.FadeOut = m.Mix;
  // This is the distance from the fade-out start to the cue-out; for example, FadeOut 8000 with
  // tail 5000 gives 3000 ms.
  m.FadeOutDuration = m.FadeOut - tail;

  // Only applies to the playing item. The next item's mix start, relative to its own start, moves
  // this mix earlier. For example, MixStart 4000 with a start at 1000 gives d 3000, so Mix goes
  // from 8000 to 11000.
  if (ctx.NextTrack && IsCurrentTrack(ctx, item)) {
    const TPlaylistItem& n = *ctx.NextTrack;
    if (UsesMixStart(n)) {
      const int d = n.T.MixStart - n.GetTrackStartPos();
      if (d > 0) {
        m.Mix += d;
        if (m.StartFadeOutOnMix) {
          m.FadeOut = m.Mix;
          // Setting b to the mix and tail to 0 makes the duration below span the whole shifted mix
          // distance.
          b = m.Mix;
          tail = 0;
        }
      }
    }
    // The mix is capped at the next item's intro, but only for a positive intro that is smaller
    // than the mix.
    if (settings.LimitMixToNextTrackIntro && HasIntro(settings, n)) {
      const int intro = ItemIntro(settings, n);
      if (intro > 0 && intro < m.Mix) m.Mix = intro;
    }
  }

  // Takes the shorter of the fade measured from the original fade-out point and the one from the
  // current point.
  if (m.StartFadeOutOnMix) m.FadeOutDuration = std::min(b - tail, m.FadeOut - tail);

  const bool pause = IsPauseItem(item.FN);
  // DTMF and pause items get no fades. CD tracks, videos, command files and pauses get no mix.
  if (IsDTMFItem(item.FN) || pause) {
    m.FadeOut = 0;
    m.FadeIn = 0;
  }
  if (IsCDTrack(item.FN) || IsVideoFile(item.FN) || IsCommandFile(item.FN) || pause) m.Mix = 0;

  // A container's own marks are zeroed apart from CueIn and FadeIn.
  if (container) {
    m.FadeOut = 0;
    m.FadeOutDuration = 0;
    m.Mix = 0;
    m.Len = 0;
    m.CueOut = 0;
  }
  return m;
}

void SetupVoiceTrackBed(TMixFadeContext& ctx, TMixFadeMarks& marks, TPlaybackEngine& engine) {
  // Skipped under shuffle, repeat or an active queue, or when the current item has a mix override.
  if (ctx.Shuffle || ctx.RepeatTrack || ctx.ActiveQueue) return;
  if (const TPlaylistItem* cur = CurrentTrackOf(ctx); cur && HasMixOverride(*cur)) return;
  const TPlayerSettings& settings = Player(ctx);

  QStringList beds;
  // Each non-blank line of VTBed is one candidate bed file.
  for (const QString& line : settings.VTBed.split(u'\n')) {
    const QString fn = line.trimmed();
    if (!fn.isEmpty()) beds.append(fn);
  }
  if (!beds.isEmpty()) {
    const auto n = static_cast<uint32_t>(beds.size());
    const uint32_t pick = ctx.Random ? ctx.Random(n) : static_cast<uint32_t>(SelectorRandom(n));
    TPlaybackBed& bed = engine.Bed();
    // The pick is clamped to n - 1 so that a random callback returning n cannot index past the
    // list.
    bed.FN = beds[static_cast<qsizetype>(std::min(pick, n - 1))];
    bed.Enabled = true;
    bed.Level = settings.VTBedLevel;
    bed.IsVTBed = true;
  }

  // These marks are set even when no bed file is configured.
  marks.FadeIn = kVoiceTrackFadeMs;
  marks.Mix = 0;
  marks.FadeOut = 0;

  if (ctx.DelayTrackStart && *ctx.DelayTrackStart > 0) {
    // The pending delay is applied once and consumed by zeroing it.
    engine.SetStartDelay(*ctx.DelayTrackStart);
    *ctx.DelayTrackStart = 0;
    marks.Mix = marks.Len;  // the next item starts together with this one
  }
}

void AdjustVoiceTrackMarks(TMixFadeContext& ctx, TMixFadeMarks& marks, const TPlaylistItem& item,
                           TPlaybackEngine* /*engine*/) {
  // Needs a next item and a current item, and none of shuffle, repeat or queue.
  if (ctx.Shuffle || ctx.RepeatTrack || ctx.ActiveQueue || !ctx.NextTrack || !CurrentTrackOf(ctx)) return;
  if (HasMixOverride(item)) return;
  const TPlayerSettings& settings = Player(ctx);
  const TPlaylistItem& next = *ctx.NextTrack;

  // Case one, the item is a voice track. For example, next intro 10000 with VTMargin 500 gives Mix
  // 9500, so the song starts 9.5 s before the end.
  if (IsVoiceTrack(item)) {
    marks.VoiceTrackMix = true;
    const int intro = ItemIntro(settings, next) - settings.VTMargin;
    // The next song starts under the voice track so that its intro ends as
    // the voice track ends.
    if (HasIntro(settings, next)) marks.Mix = std::max(intro, 0);
    marks.FadeOut = kVoiceTrackFadeMs;
    marks.FadeOutDuration = kVoiceTrackFadeMs;
    return;
  }

  // Case two, the next item is a voice track. b is the item after it, two playable steps past the
  // current one; without it nothing changes.
  if (!IsVoiceTrack(next)) return;
  TPlaylist& pl = *ctx.CurrentPlaylist;
  const int first = pl.GetNextPlayableIndex(pl.CurrentTrackIndex(), 1);
  const int bIndex = first >= 0 ? pl.GetNextPlayableIndex(first, 1) : -1;
  if (bIndex < 0) return;
  const TPlaylistItem& b = pl.Items(bIndex);

  marks.VoiceTrackMix = true;
  const int saved = marks.Mix;
  const int intro = std::max(ItemIntro(settings, b) - settings.VTMargin, 0);
  const int outro = ItemOutro(settings, item);
  // When the voice track has no known duration, the length of a preloaded entry is used if the
  // callback can supply one.
  int64_t vtLen = next.GetDuration();
  if (vtLen < 1 && ctx.PreloadedEntry) {
    TPlaylistEntry entry;
    if (ctx.PreloadedEntry(next, entry)) {
      TPlaylistItem preloaded;
      preloaded.T = entry;
      vtLen = preloaded.GetDuration();
    }
  }
  const int c = SaturateToInt<int32_t>(static_cast<double>(vtLen));

  // The voice track starts c - intro before the cue-out, so that the item
  // after it starts exactly at the cue-out.
  marks.Mix = marks.Len + c - marks.CueOut - intro;

  // When the outro is below the computed mix, the item's own outro is used. Without one, the
  // default outro is used unless it is off or the item is not music, in which case the type's mix
  // is restored.
  if (!settings.VTIgnoreOutro) {
    const bool hasOutro = item.T.Outro >= 0;
    const bool nonMusic = IsNonMusic(item);
    if (outro < marks.Mix) {
      if (hasOutro)
        marks.Mix = outro;
      else if (settings.DefaultOutro < 1 || nonMusic)
        marks.Mix = saved;
      else
        marks.Mix = settings.DefaultOutro;
    }
    // The type's mix is also restored when the result fell below it but the outro lies beyond it,
    // or when no outro applies.
    if (marks.Mix < saved && outro >= marks.Mix) {
      if (saved < outro || (!hasOutro && (settings.DefaultOutro == 0 || nonMusic))) marks.Mix = saved;
    }
  }

  if (c < intro) {
    // Shorter than the next intro: the voice track waits, and this item keeps
    // its own mix point.
    if (ctx.DelayTrackStart) *ctx.DelayTrackStart = intro - c;
    marks.Mix = saved;
  }
}

void UpdateCurrentTrackMixFade(TMixFadeContext& ctx, bool rescan) {
  Log(ctx, QStringLiteral("MixUpdate"));
  TPlaybackEngine* e = ctx.MainEngine;
  if (!e) return;
  const TPlaylistItem* item = CurrentTrackOf(ctx);
  // With no current item, the last started item is used, but only if its file is the one the
  // engine holds.
  if (!item && ctx.LastStartedItem && ctx.LastStartedItem->T.Filename == e->FN()) item = ctx.LastStartedItem;
  if (!item) return;

  if (!ctx.FileTypes || ctx.CurrentFileType < 0 || ctx.CurrentFileType >= ctx.FileTypes->Count())
    ctx.CurrentFileType = 1;
  static const TPlFileType kNoFileType;
  const TPlFileType* ft = MixFadeFileType(ctx, ctx.CurrentFileType);
  if (!ft) ft = &kNoFileType;

  // The scan passes mix threshold -1, so any detected mix point from an earlier scan is saved and
  // restored. Only regular tracks are scanned.
  if (rescan && ctx.TrackData) {
    const int64_t detected = ctx.TrackData->ScanData.DetectedMixPoint;
    if (IsRegularTrack(item->FN)) ScanTrackData(ctx, e->FN(), *item, *ctx.TrackData, -1);
    ctx.TrackData->ScanData.DetectedMixPoint = detected;
  }

  TMixFadeMarks m = CalcMixFadeMarks(ctx, *item, *ft);
  AdjustVoiceTrackMarks(ctx, m, *item, e);

  // A next item whose type (above 1) has DoNotMix replaces the mix with that type's override. The
  // next item's type comes from NextTrackT for a repeat of the same item, and from the first item
  // for a container.
  if (ctx.NextTrack && !m.VoiceTrackMix) {
    const TPlaylistItem& next = *ctx.NextTrack;
    int nft;
    if (next.ItemId == item->ItemId && next.NextTrackT) {
      const TPlaylistEntry& info = *next.NextTrackT;
      nft = GetItemFileType(info.Filename, GetItemDisplayText(info, QString(), false), info.Ext().Identifier, 1);
    } else if (IsContainerItem(next.FN)) {
      nft = ContainerFileType(ctx, next.FN);
    } else {
      nft = next.FileTypeIndex();
    }
    if (nft > 1 && ctx.FileTypes && nft < ctx.FileTypes->Count() && (*ctx.FileTypes)[nft].DoNotMix) {
      const int len = e->GetTimeMark(tmLen);
      const int cueOut = e->GetTimeMark(tmCueOut);
      // For example, len 200000, OverrideMix 1 s and cueOut 195000 give Mix 6000.
      m.Mix = len + Ms((*ctx.FileTypes)[nft].OverrideMix) - cueOut;
      if (m.StartFadeOutOnMix) {
        m.FadeOut = m.Mix;
        m.FadeOutDuration = m.FadeOut + cueOut - len;
      }
    }
  }
  // A command file next means no overlap.
  if (ctx.NextTrack && IsCommandFile(ctx.NextTrack->FN)) m.Mix = 0;

  // Marks the engine holds as fixed are left alone. The engine then derives its marks again and
  // rebuilds its syncs from the new values.
  const TTimeMarkTypes fixed = e->TimeMarkFixed();
  if (!fixed.Contains(tmMix)) e->SetTimeMark(tmMix, m.Mix);
  if (!fixed.Contains(tmFadeOut)) e->SetTimeMark(tmFadeOut, m.FadeOut);
  if (!fixed.Contains(tmFadeOutDuration)) e->SetTimeMark(tmFadeOutDuration, m.FadeOutDuration);
  if (!fixed.Contains(tmCueOut)) e->SetTimeMark(tmCueOut, m.CueOut);
  e->ProcessTimeMarks();
  e->UpdateSyncs();
}

// ------------------------------------------------------ threshold and scan

double GetMixThreshold(const TMixFadeContext& ctx, const TPlaylistItem& item, const QString& fn,
                       const TPlFileType& fileType) {
  // -1 means no mix-point detection; it is returned for these item kinds.
  if (IsTeaserItem(fn) || IsLineIn(fn) || IsPlaylistFile(fn) || IsURL(fn) || IsVideoFile(fn) || IsPodcastURL(fn) ||
      IsPauseItem(fn) || IsCDTrack(fn) || IsDTMFItem(fn) || IsTTSItem(fn) || IsSayTimeItem(fn))
    return -1;
  const TPlFileType* general = ctx.FileTypes && ctx.FileTypes->Count() > 1 ? &(*ctx.FileTypes)[1] : nullptr;
  double threshold = general && general->IsMix && general->MixPointDetect ? general->MixPointThreshold : -1;
  // A type with its own detection uses its own threshold. A type with a fixed mix other than the
  // general one disables detection, and so does an entry mix point.
  if (fileType.IsMix && fileType.MixPointDetect)
    threshold = fileType.MixPointThreshold;
  else if (fileType.IsMix && &fileType != general)
    threshold = -1;  // a type's own fixed mix beats the general detection
  if (item.T.MixPoint != kCueNotSet) threshold = -1;
  return threshold;
}

bool CalcReplayGain(const TMixFadeContext& ctx, const TPlaylistEntry& entry, TTrackData& trackData) {
  const TPlayerSettings& settings = Player(ctx);
  // Returns false and leaves trackData untouched when ReplayGain is off, or for video and line-in
  // items.
  if (settings.ReplayGainType < 1 || IsVideoFile(entry.Filename) || IsLineIn(entry.Filename)) return false;
  double gain = 0;
  const bool found = GetReplayGainDB(entry, settings.ReplayGainType, settings.ReplayGainPreampRG, gain,
                                     settings.ReplayGainPreampNoRG);
  trackData.ReplayGain = found ? gain : 0;
  return found;
}

void ScanTrackData(const TMixFadeContext& ctx, const QString& fn, const TPlaylistItem& item, TTrackData& trackData,
                   double mixThreshold) {
  const TPlayerSettings& settings = Player(ctx);
  // The item's and its entry's levels are added together for the scanner.
  trackData.Scanned = true;
  TTrackScanner scanner(settings.Threshold, settings.ThresholdEnd, trackData.ReplayGain, mixThreshold,
                        settings.PrescanMP3, item.T.Level + item.Level, 0);
  // The item's cue points win over the entry's, as they do for the marks;
  // a scan relative to another cue-out would place the mix point wrongly.
  const auto cue = [](int itemMs, int entryMs) {
    // Converts ms to seconds; -1 means neither value is set.
    if (itemMs >= 0) return itemMs / 1000.0;
    if (entryMs >= 0) return entryMs / 1000.0;
    return -1.0;
  };
  const double start = cue(item.CueIn, item.T.CueIn);
  const double end = cue(item.CueOut, item.T.CueOut);
  scanner.SetStartSec(start);
  scanner.SetEndSec(end);

  const bool mix = mixThreshold != -1;
  // Silence is only scanned for when silence cutting is on and a cue point is missing.
  const bool silence = Profile(ctx).CutSilence && (start == -1 || end == -1);
  TTrackScanType type;
  if (mix && silence)
    type = {stMix, stSilence};
  else if (mix)
    type = {stMix};
  else if (silence)
    type = {stSilence};
  trackData.ScanData = scanner.Scan(fn, type);
}

// ------------------------------------------------------------ start times

double GetItemPlaySeconds(const TPlaylistItem& item) {
  // Unplayable items, and items whose info is not loaded (other than URLs and pauses), count as 0.
  if (item.Playable() && (item.InfoLoaded || IsURL(item.FN) || IsPauseItem(item.FN)))
    return static_cast<double>(item.GetDuration()) / 1000.0;
  return 0;
}

void SubtractNextOverlap(const TMixFadeContext& ctx, TPlaylist& playlist, const TPlaylistItem& item, double& seconds,
                         int index) {
  // Nothing is subtracted for an unplayable item or the last one.
  if (!item.Playable() || index >= playlist.Count() - 1) return;
  const TPlayerSettings& settings = Player(ctx);
  const TProfileSettings& profile = Profile(ctx);
  const int n1Index = playlist.GetNextPlayableIndex(index, 1);
  const TPlaylistItem* n1 = n1Index >= 0 ? &playlist.Items(n1Index) : nullptr;
  double overlap = 0;

  if (n1 && IsVoiceTrack(*n1)) {
    const int n2Index = playlist.GetNextPlayableIndex(n1Index, 1);
    const int intro = n2Index >= 0 ? ItemIntro(settings, playlist.Items(n2Index)) - settings.VTMargin : 0;
    const int outro = ItemOutro(settings, item);
    // Before a voice track, the overlap is this item's remaining part plus the voice track's
    // length, minus the following song's intro. An outro below that caps it, and a missing entry
    // outro removes the overlap.
    int64_t g = static_cast<int64_t>(item.T.Duration) + n1->GetDuration() - item.GetTrackEndPos() - std::max(intro, 0);
    if (!settings.VTIgnoreOutro && outro < g) g = item.T.Outro < 0 ? -1 : outro;
    if (g > 0) overlap = static_cast<double>(g) / 1000.0;
  } else {
    const int mix = item.Mix != kCueNotSet ? item.Mix : item.T.MixPoint;
    if (mix != kCueNotSet) {
      // For example, mix 8000, track end 195000 and duration 200000 give 3 s.
      overlap = (static_cast<double>(mix) + item.GetTrackEndPos() - item.T.Duration) / 1000.0;
    } else if (const TPlFileType* ft = MixFadeFileType(ctx, item.FileTypeIndex());
               ft && ft->IsMix &&
               (!profile.DoNotCrossfadeShortTracks || profile.ShortTrackDuration * 1000.0 < item.T.Duration)) {
      overlap = ft->Mix;
    }
  }

  seconds -= overlap;
  if (n1 && UsesMixStart(*n1) && n1->T.MixStart > n1->GetTrackStartPos())
    seconds -= (n1->T.MixStart - n1->GetTrackStartPos()) / 1000.0;
  // The result never goes below 0.
  seconds = std::max(seconds, 0.0);
}

int GetItemDuration(const TMixFadeContext& ctx, TPlaylist& playlist, int index) {
  if (index < 0 || index >= playlist.Count())
    throw EArgumentOutOfRangeException(QString::asprintf("Argument out of range (%d/%d).", index, playlist.Count()));
  const TPlaylistItem& item = playlist.Items(index);
  // Containers report -1; other items report their rounded ms.
  if (IsContainerItem(item.FN)) return -1;
  double seconds = GetItemPlaySeconds(item);
  SubtractNextOverlap(ctx, playlist, item, seconds, index);
  return DelphiRound32(seconds * 1000.0);
}

namespace {

void ClearStartTimes(TPlaylist& playlist, bool resetAll) {
  for (int i = 0; i < playlist.Count(); ++i) {
    TPlaylistItem& item = playlist.Items(i);
    // Items marked KeepStartTime are kept unless resetAll is set.
    if (resetAll || !item.KeepStartTime) item.StartTime = -1;
  }
}

/// Play seconds minus the overlap with the next item, with the tempo change.
double PlayedSeconds(const TMixFadeContext& ctx, TPlaylist& playlist, const TPlaylistItem& item, int index) {
  double seconds = GetItemPlaySeconds(item);
  SubtractNextOverlap(ctx, playlist, item, seconds, index);
  return seconds;
}

}  // namespace

void ResetStartTime(const TMixFadeContext& ctx, TPlaylist* playlist, bool resetAll) {
  // A null playlist means the current one; with neither, nothing happens.
  TPlaylist* pl = playlist ? playlist : ctx.CurrentPlaylist;
  if (!pl) return;
  ClearStartTimes(*pl, resetAll);
  if (pl->OnPlaylistUpdated) pl->OnPlaylistUpdated();
}

void UpdateStartTime(const TMixFadeContext& ctx, TPlaylist* playlist, int startTrack, bool updateCurrent) {
  TPlaylist* pl = playlist ? playlist : ctx.CurrentPlaylist;
  if (!pl) return;
  if (startTrack == -1) startTrack = pl->CurrentTrackIndex();
  if (startTrack < 0 || startTrack >= pl->Count()) return;
  const bool isCurrentList = pl == ctx.CurrentPlaylist;
  const TPlaylistItem* playing = isCurrentList ? pl->CurrentTrack() : nullptr;
  // Under shuffle, times are only computed when nothing in the current list is playing.
  if (ctx.Shuffle && playing) return;

  // At most CountStartTimeFor items after the start get a time.
  const int last = std::min(startTrack + Player(ctx).CountStartTimeFor, pl->Count() - 1);
  TPlaylistItem& start = pl->Items(startTrack);
  const bool startIsPlaying = playing && playing->ItemId == start.ItemId;

  TDateTime t0 = ctx.GetCurrentTime ? ctx.GetCurrentTime() : NowDateTime();
  if (start.StartTime >= 0 && !startIsPlaying) t0 = start.StartTime;
  // Seconds since midnight; for example, a fraction of 0.5 gives 43200.
  double s = (t0 - std::floor(t0)) * kSecondsPerDay;

  // One notification at the end serves the reset as well.
  ClearStartTimes(*pl, false);
  // The start item's time is pinned so that later resets without resetAll keep it.
  if (updateCurrent) {
    start.StartTime = s / kSecondsPerDay;
    start.KeepStartTime = true;
  }

  TPlaybackEngine* e = ctx.MainEngine;
  double d = PlayedSeconds(ctx, *pl, start, startTrack);
  // A playing container uses the engine's playback length.
  if (startIsPlaying && e && e->PlayingOrPaused() && IsContainerItem(start.FN)) d = e->GetPlaybackLen() / 1000.0;
  d = Stretched(d, start.TimeStretchPercent);
  // Elapsed time is subtracted, so the following items count from now. For example, position 61000
  // with a start at 1000 takes 60 s off.
  if (playing) s -= ((e ? e->GetPlaybackPos() : 0) - playing->GetTrackStartPos()) / 1000.0;

  for (int i = startTrack + 1; i <= last; ++i) {
    // Each item starts at the previous start plus the previous played time plus the 20 ms gap.
    s += d + kStartTimeGapSec;
    TPlaylistItem& item = pl->Items(i);
    item.StartTime = s / kSecondsPerDay;
    item.KeepStartTime = false;
    d = Stretched(PlayedSeconds(ctx, *pl, item, i), item.TimeStretchPercent);
  }

  // The hour markers are updated first, followed by one notification.
  if (ctx.UpdateHourMarkers) ctx.UpdateHourMarkers(*pl);
  if (pl->OnPlaylistUpdated) pl->OnPlaylistUpdated();
}
