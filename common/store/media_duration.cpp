#include "store/media_duration.h"

#include <QFileInfo>
#include <algorithm>
#include <mutex>

#include "foundation/hx_math.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"
#include "platform/sound/sound_headers.h"
#include "platform/sound/sound_probe.h"
#include "platform/sound/sound_stream.h"
#include "store/libvlc.h"

namespace {

// gCallbackLock guards both callbacks; they are copied out and called
// without it, so a callback may take the database's locks.
std::mutex gCallbackLock;
TDurationCacheLookup gLookup;
TDurationCacheStore gStore;

/// Milliseconds of frames at rate as the decoder's length gives them.
int64_t FramesToMs(int64_t frames, int rate) {
  // The host holds the seconds in single precision before scaling; the
  // stored values match only when we do the same.
  const float seconds = static_cast<float>(static_cast<double>(frames) / static_cast<double>(rate));
  return std::max<int64_t>(0, DelphiTrunc(static_cast<double>(seconds) * 1000.0));
}

int64_t AudioFileDuration(const QString& FN) {
  // Opening a decoder costs many times what reading the tags does; where
  // the headers state the decoded length exactly, they are enough.
  int64_t frames = 0;
  int rate = 0;
  const TSoundHeaderLength header = SoundHeaderLength(FN, frames, rate);
  if (header == hlExact) return FramesToMs(frames, rate);
  constexpr uint32_t kFlags = kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat;
  // A stored duration is taken as exact: one the file only estimates, or
  // one the file contradicts, is counted.
  THSound h = header == hlCount ? SoundStreamCreateFile(FN, 0, 0, kFlags | kSoundStreamPrescan) : 0;
  if (!h) h = SoundStreamCreateFileExact(FN, kFlags);
  if (!h) return -1;
  const int64_t bytes = std::max<int64_t>(0, SoundChannelGetLength(h));  // unknown counts as 0
  // The host holds the seconds in single precision before scaling; the
  // stored values match only when we do the same.
  const float seconds = static_cast<float>(SoundChannelBytes2Seconds(h, bytes));
  (void)SoundStreamFree(h);
  return std::max<int64_t>(0, DelphiTrunc(static_cast<double>(seconds) * 1000.0));
}

}  // namespace

void SetDurationCacheCallbacks(TDurationCacheLookup lookup, TDurationCacheStore store) {
  std::lock_guard lock(gCallbackLock);
  gLookup = std::move(lookup);
  gStore = std::move(store);
}

int64_t GetMediaDuration(const QString& FN, int64_t trackId) {
  TDurationCacheLookup lookup;
  TDurationCacheStore store;
  {
    std::lock_guard lock(gCallbackLock);
    lookup = gLookup;
    store = gStore;
  }
  if (lookup) {
    int64_t cached = 0;
    if (lookup(FN, cached, trackId)) return cached;
  }

  int64_t result = 0;
  if (IsURL(FN)) {
    // A stream address is never opened: its duration is in its text.
    result = GetItemDurationSuffix(FN);
  } else if (IsVideoFile(FN) && QFileInfo(FN).isFile()) {
    result = IsVLCAvailable() ? GetVLCDuration(FN) : GetMediaDetDuration(FN);
  } else {
    result = AudioFileDuration(FN);
    if (result < 0) result = IsLineIn(FN) || IsPauseItem(FN) ? GetItemDurationSuffix(FN) : 0;
  }
  // 0 means unknown: storing it would only hide the file from the next try.
  // A negative length (a failed probe) is unknown too.
  result = std::max<int64_t>(0, result);
  if (store && result > 0) store(FN, result, trackId);
  return result;
}

int64_t GetMediaDetDuration(const QString& FN) {
  const double seconds = SoundProbeMediaDuration(FN);
  if (seconds < 0) return 0;
  return std::max<int64_t>(0, DelphiTrunc(seconds * 1000.0));
}
