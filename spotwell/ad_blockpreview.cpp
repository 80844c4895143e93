/*
 * Builds the preview and the warnings for ad blocks. For a given day and time, BlockAds asks a
 * block tester which ads play. BuildBlockPreview turns those ads into rows with lengths, a total
 * and warning flags, and PickBlockFiles draws one file per row from it. TestAllBlocks runs the
 * same checks over every configured hour and minute on each of the seven days, and
 * CountWarnedBlocks counts the blocks that got any warning.
 */
#include "ad_blockpreview.h"

#include <algorithm>

#include "ad_export.h"
#include "ad_settings.h"
#include "foundation/hx_timetext.h"

namespace ad_blockpreview {

// Two ads without a type never count as the same type.
bool SameNonEmptyType(const TAdTrackPar* a, const TAdTrackPar* b) {
  return !a->FAType.isEmpty() && a->FAType == b->FAType;
}

// CreateBlockTester takes hour, minute, day, unlike this function's day, hour, minute order.
std::vector<TAdTrackPar*> BlockAds(const TAdContext& context, int day, int hour, int minute) {
  std::vector<TAdTrackPar*> ads;
  CreateBlockTester(context, hour, minute, day)->GetAds(ads);
  return ads;
}

}  // namespace ad_blockpreview

using namespace ad_blockpreview;

QString TBlockPreview::TotalLabel(const QString& totalText) const {
  QString text = totalText + QStringLiteral(": ") + FormatPlayTime(TotalMs);
  // An empty block shows "00:00" rather than the no-length dashes.
  if (TotalMs <= 0) text = totalText + QStringLiteral(": 00:00");
  return text.replace(u'?', u'0');
}

QString TBlockPreview::WarningHint(const QString& tooLarge, const QString& sameType) const {
  QStringList lines;
  if (TooLarge) lines << tooLarge;
  if (SameType) lines << sameType;
  return lines.join(u'\n');
}

TBlockPreview BuildBlockPreview(const TAdContext& context, int day, int hour, int minute) {
  const std::vector<TAdTrackPar*> ads = BlockAds(context, day, hour, minute);
  const TSpotwellIni& ini = context.Ini();
  TBlockPreview p;
  p.Rows.reserve(ads.size());
  for (TAdTrackPar* ad : ads) {
    TBlockPreviewRow row;
    row.Ad = ad;
    row.Index = ini.FAdTracks.IndexOf(ad);
    row.Caption = ad->FDisplayName;
    // Only the first alternative track is measured, and a negative duration counts as 0; an ad
    // without tracks stays at length 0.
    if (ad->FAltTracks.Count() > 0) row.LengthMs = std::max<int64_t>(0, context.DurationMs(ad->FAltTracks[0]));
    p.TotalMs += row.LengthMs;
    p.Rows.push_back(std::move(row));
  }
  // Both neighbours of a matching pair are marked: types A, A, B make rows 0 and 1 bold.
  for (size_t i = 1; i < p.Rows.size(); ++i) {
    if (!SameNonEmptyType(p.Rows[i - 1].Ad, p.Rows[i].Ad)) continue;
    p.Rows[i - 1].Bold = p.Rows[i].Bold = true;
    p.SameType = true;
  }
  // Whole seconds are compared: with FWarnBlockSec 90, a total of 90500 ms gives 90, which is not
  // over the limit.
  p.TooLarge = ini.FWarnBlockSec > 0 && p.TotalMs / 1000 > ini.FWarnBlockSec;
  return p;
}

QStringList PickBlockFiles(const TBlockPreview& preview, TAdRandom& random) {
  QStringList files;
  for (const TBlockPreviewRow& row : preview.Rows) {
    const TStringList& tracks = row.Ad->FAltTracks;
    // Rows without tracks are skipped, so the list can be shorter than Rows.
    if (tracks.Count() > 0) files << tracks[random.Next(tracks.Count())];
  }
  return files;
}

std::vector<TBlockWarning> TestAllBlocks(const TAdContext& context) {
  TSpotwellIni& ini = context.Ini();
  QStringList hours, minutes;
  ini.GetHoursAndMinutesList(hours, minutes);
  std::vector<TBlockWarning> result;
  result.reserve(size_t(hours.size() * minutes.size() * 7));
  for (const QString& h : hours) {
    for (const QString& m : minutes) {
      for (int day = 1; day <= 7; ++day) {
        TBlockWarning w{day, h.toInt(), m.toInt(), 0};
        const std::vector<TAdTrackPar*> ads = BlockAds(context, day, w.Hour, w.Minute);
        int withTracks = 0;
        int64_t totalMs = 0;
        for (size_t i = 0; i < ads.size(); ++i) {
          const TAdTrackPar* ad = ads[i];
          // The type check runs before trackless ads are skipped, so an ad without tracks still
          // counts for the same-type warning.
          if (i > 0 && SameNonEmptyType(ads[i - 1], ad)) w.Warnings |= awSameType;
          if (ad->FAltTracks.Count() == 0) continue;
          ++withTracks;
          // The lengths cost a file read each: measured only when they count.
          if (ini.FWarnBlockSec >= 1) totalMs += std::max<int64_t>(0, context.DurationMs(ad->FAltTracks[0]));
        }
        if (ini.FWarnBlockSec > 0 && totalMs / 1000 > ini.FWarnBlockSec) w.Warnings |= awDuration;
        if (ini.FWarnAdsCnt > 0 && withTracks > ini.FWarnAdsCnt) w.Warnings |= awCount;
        result.push_back(w);
      }
    }
  }
  return result;
}

int CountWarnedBlocks(const std::vector<TBlockWarning>& blocks) {
  return int(std::count_if(blocks.begin(), blocks.end(), [](const TBlockWarning& b) { return b.Warnings != 0; }));
}
