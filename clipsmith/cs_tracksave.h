#pragma once

// How Clipsmith's window maps a track record to its controls and back, and
// how it saves: the rules that decide what a save writes, kept apart from
// the widgets so that they can be tested without them.
//
// A save changes nothing the user did not touch: a marker keeps its loaded
// millisecond value unless the user changed that marker, and a rating,
// gender or file type the controls cannot show is kept as read, and the
// comment and the tags are kept as stored unless the user edited them. The
// editors show seconds to two decimals, so rebuilding every value from them
// would move cue points by up to 9 ms on each OK.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/BaseType.h"
#include "store/TagEdit.h"

/// The eleven cue markers, in the order of their controls' tags (the same
/// as the waveform's labels). The numbers are the controls' tags: never move them.
enum TMarkerIndex : int {
  miStart = 0, miIntro, miOutro, miEnd, miFadeIn, miMix, miFadeOut, miHookIn, miHookOut, miVoiceIns, miMixStart
};
inline constexpr int kMarkerCount = 11;

struct TMarkerInfo {
  const char* Name;                   // the controls' name part: "ch" + Name, "se" + Name
  const char* Caption;                // the box's caption
  int32_t TPlaylistEntry::* Field;    // ms; -1 = not set
  bool FromEnd;                       // the editor shows the time before the end of the file
};
extern const std::array<TMarkerInfo, kMarkerCount> kMarkers;

/// One marker as the window holds it.
struct TMarkerValue {
  int32_t Loaded = -1;   // ms as loaded; what a save writes while the marker is untouched
  int32_t Ms = -1;       // ms the editor stands for
  bool Ticked = false;   // the box
  bool Touched = false;  // the user changed the box or the editor since the load
};

/// The marker as a load fills it: ticked when set (End and Mix only above 0).
[[nodiscard]] TMarkerValue LoadedMarker(int index, int32_t ms);
/// The editor's value for a loaded marker, s: |ms| / 1000, and 0.001 for an unset one.
[[nodiscard]] double MarkerEditorSeconds(int32_t ms);
/// The user set the editor to seconds (shown to two decimals). False when that
/// is only the shown rounding of the value the marker holds; otherwise the
/// marker takes it, rounded to the ms, and counts as touched.
bool TakeMarkerEditor(TMarkerValue& marker, double seconds);
/// What a save writes into the marker's field.
[[nodiscard]] int32_t SavedMarkerValue(const TMarkerValue& marker);

/// Whether the extended tag editors (publisher, album artist, composer,
/// copyright) may be written for the file: by its extension.
[[nodiscard]] bool ExtendedTagsWritable(const QString& fileName);

/// What the window's controls hold, as a save takes it.
struct TTrackEdits {
  // Tags.
  QString Title, Artist, Album, Year, Genre;
  std::optional<QString> Comment;      // none: not edited, keep the stored one
  QString TrackNumber, Publisher, AlbumArtist, Composer, Copyright;
  // Per-track information.
  QString BPM;
  int32_t Rating = -1;                 // the combo's index; -1: the stored rating cannot be shown, keep it
  int32_t Gender = -1;                 // the same
  QString Language;
  QString PlayCount;                   // text; a save stores the number, 0 when it is none
  std::optional<QString> Identifier;   // the selected file type's Id ("" for Music); none: keep the stored one
  std::optional<QString> TagsList;     // none: the chips were not edited, keep the stored tags
  QStringList CustomFields;            // the editors of the configured fields, 1 onwards
  bool DisableSong = false;
  std::array<TMarkerValue, kMarkerCount> Markers;
  std::optional<double> Level;         // dB; none: keep the stored level
  QString StartDate, EndDate;          // "2000-mm-dd"
  QString VoiceInsParams;
};

/// Overwrites entry's edited fields from edits (the rules above).
void ApplyTrackEdits(const TTrackEdits& edits, TPlaylistEntry& entry);

/// The store calls a save makes; tests replace them.
struct TTrackIO {
  std::function<TTagEditResult(const QString& fn, TPlaylistEntry& entry, uint8_t flags)> Read;
  std::function<TTagEditResult(const QString& fn, const TPlaylistEntry& entry, uint8_t flags)> Write;
  std::function<void(const QString& listFile, const QString& text)> AddToList;
  /// Why the file is no audio the sound layer can open; empty when it is.
  /// None: every file counts as audio.
  std::function<QString(const QString& fn)> AudioError;
  /// Why the last Write left the tags unwritten; none or empty: no reason known.
  std::function<QString()> WriteError;
};
/// ReadTrackInfo, WriteTrackInfo, AddToListFile, AudioOpenError and LastTagWriteError.
[[nodiscard]] TTrackIO StoreTrackIO();

/// Why the sound layer cannot open fileName as audio, as its error text with
/// the code; empty when it can. Any thread.
[[nodiscard]] QString AudioOpenError(const QString& fileName);
/// The text a load shows for a file that is no audio.
[[nodiscard]] QString NotAudioMessage(const QString& fileName, const QString& reason);
/// Whether the file named on the command line is refused before the window
/// opens: it does not exist, or it is no regular file (a folder, a device, a
/// named pipe), so there is nothing to show or save. False for an empty
/// name, which opens the window on nothing. Never blocks on a named pipe.
[[nodiscard]] bool RefusedAtStart(const QString& fileName);

/// How a save ended.
struct TSaveOutcome {
  bool Saved = false;   // every expected part was written
  QString Error;        // the text to show when not saved
};

/// Reads the file afresh and writes it back with the edits: tags and
/// information when tagsChanged, otherwise the information only; with
/// removeInfo only the removal of the information. Nothing is written
/// unless the file is audio and both the tags and the information could be
/// read. New genre and
/// language texts go to their list files after a write. Store exceptions
/// pass through.
[[nodiscard]] TSaveOutcome SaveTrackFile(const TTrackIO& io, const QString& fileName, const TTrackEdits& edits,
                                         bool tagsChanged, bool removeInfo);

/// The process's exit code: 1 once any save succeeded, never reset.
[[nodiscard]] int ClipsmithExitCode();
void NoteSuccessfulSave();
