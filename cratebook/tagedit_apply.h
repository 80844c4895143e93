#pragma once

// The windowless half of the track properties editor: what its controls
// collect, how that is laid over a track's own values, and the save of one
// track with its checks. The editor form (frm_tagedit) only gathers the
// controls and calls these. Main thread (the saves take the tag lock).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "foundation/BaseType.h"

/// The editor entry and the "leave it as it is" state of the fields whose
/// control cannot show it in the entry itself. Filled from the controls.
struct TTagEditFields {
  /// Texts, Rating, Gender, the dates and the custom fields as the controls
  /// give them. In multiple mode an empty text, Rating 0, Gender 0 and an
  /// empty date leave the track's own value.
  TPlaylistEntry Entry;
  int CustomFieldCount = 0;          // custom fields 1..n that have an edit
  bool RatingClear = false;          // "(clear)" chosen: Rating becomes 0 in both modes
  bool KeepIdentifier = true;        // "No change" checked
  std::optional<int> PlayCount;      // none: the text was empty or no number
  std::optional<QString> TagsList;   // none: the chip list was disabled
  std::optional<bool> DisableSong;   // none: the box was grayed
  bool ClearPlayCount = false;       // play count 0, play history emptied
  bool RemoveInfo = false;           // the per-track information is removed
};

/// Lays fields over target, a track's freshly read values. Single mode
/// copies every field the editor has a control for (the cue points, level,
/// BPM and the dates of the play history stay); multiple mode only those
/// that do not carry their unchanged marker.
void ApplyTagEditFields(const TTagEditFields& fields, bool multiple, TPlaylistEntry& target);

/// True when the tag texts the editor writes differ between a and b.
[[nodiscard]] bool TagTextsDiffer(const TPlaylistEntry& a, const TPlaylistEntry& b);

/// "Processed: 1 of 4 (25.0%)".
[[nodiscard]] QString TagEditProgressTitle(int finished, int total);

/// The month combos: an empty item, the twelve months, then "(clear)".
inline constexpr int kMonthClearIndex = 13;
/// "2000-mm-dd" when both a month (1..12) and a day are chosen; month
/// "(clear)" gives a single blank; anything else an empty text.
[[nodiscard]] QString DateFromCombos(int monthIndex, int dayIndex);
/// Month and day of a stored "2000-mm-dd" (characters 6-7 and 9-10); a part
/// that is no number, or out of range, gives 0.
void DateToCombos(const QString& date, int& monthIndex, int& dayIndex);
/// Days of the month in the year 2000 (February has 29); 31 for no month.
[[nodiscard]] int DaysInMonth2000(int monthIndex);

/// A file's state when the editor read it, to notice another program's writes.
struct TFileStamp {
  QDateTime Modified;  // last modification, ms precision
  qint64 Size = -1;    // bytes
  bool operator==(const TFileStamp&) const = default;
};
/// The stamp of fileName now; Size -1 when it does not exist.
[[nodiscard]] TFileStamp FileStampOf(const QString& fileName);

/// A changed or removed cover picture.
struct TArtworkChange {
  bool Modified = false;
  QByteArray Bytes;  // the picture file's bytes; empty: remove every picture
};

enum class TTrackSaveStatus : int {
  Saved,
  Missing,      // the file is gone
  NotWritable,  // it cannot be opened for writing
  Changed,      // another program wrote it since Expected was taken
  ReadFailed,   // its tags or information cannot be read, so nothing is laid over them
  TagsFailed,   // the tag write failed; nothing was written
  InfoFailed,   // the per-track information failed; the tags were put back
  ArtworkFailed, // tags and information were saved, the picture was not
  Busy           // another program kept writing it past the wait; nothing was written
};

struct TTrackSaveResult {
  TTrackSaveStatus Status = TTrackSaveStatus::Saved;
  QString Why;  // for the user, without the file name
  [[nodiscard]] bool Ok() const { return Status == TTrackSaveStatus::Saved; }
};

/// Saves one track: checks the file, reads its tags and information afresh,
/// lays fields over them, writes the tags (only when their texts changed),
/// then the information (or removes it), then the picture. A failed
/// information write puts the old tags back, so file and database never
/// disagree. With Expected given, a file whose stamp differs is left alone
/// (Changed). The store must be started.
TTrackSaveResult SaveEditedTrack(const QString& fileName, const TTagEditFields& fields, bool multiple,
                                 const TArtworkChange& artwork, const std::optional<TFileStamp>& expected);
