#pragma once

// What the main window shows of one weekly block and what "Test all blocks"
// finds in every block: both ask the scheduling engine's block tester, so
// the preview lists exactly the ads, in exactly the order, that the export
// would write. No widgets; main thread (like the block tester).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "ad_context.h"

class TAdTrackPar;

/// A block's warnings as "Test all blocks" finds them; the numbers are bits.
enum TAdWarning : uint8_t {
  awDuration = 1,  // the first tracks together last longer than WarnBlockSec
  awCount = 2,     // more ads with tracks than WarnAdsCnt
  awSameType = 4,  // two neighbours share a non-empty type
};
using TAdWarnings = uint8_t;  // TAdWarning bits

/// One row of the block preview.
struct TBlockPreviewRow {
  TAdTrackPar* Ad = nullptr;  // belongs to the context's settings; valid until an ad changes
  int Index = -1;             // the ad's index in AdTracks
  QString Caption;            // DisplayName
  int64_t LengthMs = 0;       // first track's length; 0: no track or unknown
  bool Bold = false;          // a neighbour has the same non-empty type
};

/// The block preview of one weekly slot.
struct TBlockPreview {
  std::vector<TBlockPreviewRow> Rows;  // in export order
  int64_t TotalMs = 0;                 // sum of the rows' lengths
  bool SameType = false;               // some neighbours share a type
  bool TooLarge = false;               // WarnBlockSec > 0 and the total's whole seconds exceed it

  [[nodiscard]] bool Warning() const { return SameType || TooLarge; }
  /// The total label: totalText (message table "Total") + ": " + the length,
  /// every "?" made a "0".
  [[nodiscard]] QString TotalLabel(const QString& totalText) const;
  /// The warning picture's hint: tooLarge and / or sameType, one per line.
  [[nodiscard]] QString WarningHint(const QString& tooLarge, const QString& sameType) const;
};

/// The preview of the slot day (1 = Sunday .. 7 = Saturday), hour, minute.
/// Throws what the block tester throws.
[[nodiscard]] TBlockPreview BuildBlockPreview(const TAdContext& context, int day, int hour, int minute);

/// One file of every preview row whose ad has tracks, chosen at random, in
/// block order: what "Prelisten block" plays.
[[nodiscard]] QStringList PickBlockFiles(const TBlockPreview& preview, TAdRandom& random);

/// The warnings of one block of the week.
struct TBlockWarning {
  int Day = 0;     // 1 = Sunday .. 7 = Saturday
  int Hour = 0;    // 0..23
  int Minute = 0;  // 0..59
  TAdWarnings Warnings = 0;
};

/// "Test all blocks" without its window: every block of the week (the seven
/// days of every enabled hour and minute), each one's warnings. The caller
/// frees the active-ads cache first, so activity is judged afresh.
[[nodiscard]] std::vector<TBlockWarning> TestAllBlocks(const TAdContext& context);
/// How many of the blocks have a warning.
[[nodiscard]] int CountWarnedBlocks(const std::vector<TBlockWarning>& blocks);
