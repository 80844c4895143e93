/*
 * Parses the host's option strings into defaults and per-track overrides, and reads and writes the
 * records exchanged with the host. ParseReadOptions runs once per option list. ApplyTrackOptions
 * then applies its result to each freshly read entry. MakeCrossfadeResult packs the ST values into
 * the reply; TooLongFileName is meant to be checked first.
 */
#include "blendry/bl_exchange.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <iterator>

namespace blendry {

namespace bl_exchange {

/// The value after prefix as a number of its 32-bit field; fallback when it
/// is not one, also when it does not fit: a clamped value would apply a
/// figure nobody sent.
int32_t NumberAfter(const QString& option, qsizetype prefixLength, int32_t fallback) {
  bool ok = false;
  // A value with trailing text, such as "12ms", fails to parse and gives the fallback.
  const int v = option.mid(prefixLength).toInt(&ok);
  return ok ? int32_t(v) : fallback;
}

}  // namespace bl_exchange

// Only the space character separates options; other whitespace stays inside an option.
QStringList SplitOptions(const QString& options) { return options.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

TReadOptions ParseReadOptions(const QStringList& options) {
  using namespace bl_exchange;
  TReadOptions r;
  r.Options = options;
  for (const QString& o : options) {
    // 7 is the length of each "-def..=" prefix. A repeated option overrides the earlier one.
    if (o.startsWith(QLatin1String("-deffi="))) r.DefFadeIn = NumberAfter(o, 7, -1);
    else if (o.startsWith(QLatin1String("-deffo="))) r.DefFadeOut = NumberAfter(o, 7, -1);
    else if (o.startsWith(QLatin1String("-defmx="))) r.DefMix = NumberAfter(o, 7, -1);
    else if (o.startsWith(QLatin1String("-handle="))) {
      r.HasHandle = true;
      bool ok = false;
      // 8 is the length of "-handle=". HasHandle stays set even when the value is not a number.
      const qlonglong h = o.mid(8).toLongLong(&ok);
      r.Handle = ok ? h : -1;
    }
  }
  return r;
}

void ApplyTrackOptions(TPlaylistEntry& entry, int track, const TReadOptions& options) {
  using namespace bl_exchange;
  // Defaults go in before the per-track options, so an explicit option for this track wins.
  if (entry.FadeIn < 0) entry.FadeIn = options.DefFadeIn;
  if (entry.MixPoint < 0) entry.MixPoint = options.DefMix;
  if (entry.FadeOut < 0) entry.FadeOut = options.DefFadeOut;
  const QString n = QString::number(track);
  int32_t* const targets[] = {&entry.FadeIn, &entry.MixPoint, &entry.FadeOut, &entry.CueIn, &entry.CueOut};
  const QString prefixes[] = {QStringLiteral("-fi"), QStringLiteral("-mx"), QStringLiteral("-fo"),
                              QStringLiteral("-ci"), QStringLiteral("-co")};
  for (const QString& o : options.Options) {
    bool matched = false;
    for (size_t k = 0; k < std::size(prefixes) && !matched; ++k) {
      // The 5 used below is the length of a prefix such as "-fi0=": three characters, one track
      // digit and "=". "-ci1=1500" sets track 1's cue in to 1500; a negative or non-numeric value
      // leaves the field as it was.
      if (!o.startsWith(prefixes[k] + n + QLatin1Char('='))) continue;
      matched = true;
      const int32_t v = NumberAfter(o, 5, -1);
      if (v >= 0) *targets[k] = v;
    }
    // "-lv0=-350" gives -3.5 dB.
    if (!matched && o.startsWith(QStringLiteral("-lv") + n + QLatin1Char('=')))
      entry.Level = double(NumberAfter(o, 5, -1)) / 100.0;
  }
}

QString LaneCaption(const TPlaylistEntry& entry) {
  const QString title = entry.Title.trimmed();
  const QString artist = entry.Artist.trimmed();
  // A label without a buddy shows "&" as it is: no doubling.
  if (!title.isEmpty() || !artist.isEmpty()) return QStringLiteral(" %1 (%2) ").arg(title, artist);
  // "/music/a.b.mp3" gives "a.b": only the last extension is dropped.
  return QFileInfo(entry.Filename).completeBaseName();
}

std::optional<TCrossfadeOpen> ReadCrossfadeOpen(const TCopyData& data) {
  // The size check comes before the record is read, so a short block is never read past its data.
  if (data.DwData != COPYDATA_TOOL_OPEN || data.CbData() < kOpenRecordMinBytes) return std::nullopt;
  const auto r = RecordFromCopyData<TCrossfadeOpenData>(data);
  TCrossfadeOpen open;
  open.Files = {GetWideField(r.File0).trimmed(), GetWideField(r.File1).trimmed(), GetWideField(r.File2).trimmed()};
  open.Options = GetWideField(r.Options).trimmed();
  return open;
}

TCrossfadeResultData MakeCrossfadeResult(const std::array<TTrack, kMaxTracks>& tracks, int count) {
  TCrossfadeResultData r;
  // Zeroing leaves unused track slots and the tails of the name fields at zero.
  std::memset(&r, 0, sizeof r);
  r.TrackCount = count;
  // The bound on kMaxTracks keeps the arrays in range even if count is larger, though TrackCount
  // still records count.
  for (int i = 0; i < count && i < kMaxTracks; ++i) {
    const TPlaylistEntry& st = tracks[size_t(i)].ST;
    r.CueIn[i] = st.CueIn;
    r.FadeIn[i] = st.FadeIn;
    r.FadeOut[i] = st.FadeOut;
    r.CueOut[i] = st.CueOut;
    r.MixPoint[i] = st.MixPoint;
    r.Level[i] = float(st.Level);
    PutWideField(r.FileName[i], st.Filename);
  }
  return r;
}

QString TooLongFileName(const std::array<QString, kMaxTracks>& files) {
  // All three slots are checked regardless of the track count; an empty name always fits.
  for (const QString& f : files)
    if (f.size() > kMaxResultFileName) return f;
  return {};
}

}  // namespace blendry
