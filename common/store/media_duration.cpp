#include "store/media_duration.h"

#include <QFileInfo>
#include <mutex>

#include "foundation/hx_math.h"
#include "platform/sound/sound_probe.h"
#include "platform/sound/sound_stream.h"
#include "store/libvlc.h"

namespace {

// gCallbackLock guards both callbacks; they are copied out and called
// without it, so a callback may take the database's locks.
std::mutex gCallbackLock;
TDurationCacheLookup gLookup;
TDurationCacheStore gStore;

// Item-kind tests this unit needs. They stand in for the shared playlist
// item and extension tests, with the same names, until those exist; swap
// them for the shared ones then.

const QStringList& VideoExtensions() {
  static const QStringList kList{"3gp", "avi", "divx", "flv", "mkv",  "mov", "mpeg", "mpg",
                                 "vob", "wmv", "mp4",  "m2ts", "m2v", "ogm", "webm"};
  return kList;
}

/// The name without its folder; host item texts use either separator.
QString ItemFileName(const QString& text) {
  const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  return text.mid(cut + 1);
}

bool IsVideoFile(const QString& path) {
  const QString name = ItemFileName(path);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && VideoExtensions().contains(name.mid(dot + 1).toLower());
}

bool IsURL(const QString& text) {
  for (const char* prefix : {"http://", "ftp://", "mms://", "https://"})
    if (text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
  return false;
}

int GetLineInIndex(const QString& text) {
  const QString name = ItemFileName(text).toLower();
  if (name.startsWith(QLatin1String("line.in"))) return 1;
  if (name.startsWith(QLatin1String("line2.in"))) return 2;
  if (name.startsWith(QLatin1String("line3.in"))) return 3;
  return 0;
}

bool IsLineIn(const QString& text) { return GetLineInIndex(text) > 0; }

bool IsPauseItem(const QString& text) {
  const QLatin1String prefix("pause ");
  return text.startsWith(prefix, Qt::CaseInsensitive) || ItemFileName(text).startsWith(prefix, Qt::CaseInsensitive);
}

/// The word after the last blank: "#n" is n seconds, n is n minutes; 0
/// without a blank or when the word is no whole number.
int64_t GetItemDurationSuffix(const QString& text) {
  const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
  if (blank < 0) return 0;
  QString word = text.mid(blank + 1).trimmed();
  const bool isSeconds = word.startsWith(QLatin1Char('#'));
  if (isSeconds) word.remove(0, 1);
  bool ok = false;
  const int n = word.toInt(&ok);  // a 32-bit whole number, as the host reads it
  if (!ok) return 0;
  return static_cast<int64_t>(n) * (isSeconds ? 1000 : 60000);
}

int64_t AudioFileDuration(const QString& FN) {
  const THSound h = SoundStreamCreateFile(FN, 0, 0, kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat);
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
  if (store && result != 0) store(FN, result, trackId);
  return result;
}

int64_t GetMediaDetDuration(const QString& FN) {
  const double seconds = SoundProbeMediaDuration(FN);
  if (seconds < 0) return 0;
  return std::max<int64_t>(0, DelphiTrunc(seconds * 1000.0));
}
