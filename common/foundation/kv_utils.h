#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/BaseType.h"
#include "foundation/com_settings.h"
#include "foundation/hx_datetime.h"

/// The host's playlist texts beyond plain audio files: command items, file
/// masks with date, time and weather macros, replay-gain and voice-insert
/// texts, the playable-extension lists and the host's saved playlist state.
/// Everything here classifies and expands texts exactly as the host does, so
/// that all four programs show and schedule such items alike.
///
/// Threads: every routine may be called from any thread. The process-wide
/// parts (the playable list, the weather.ini cache, the show name and the two
/// seams below) are guarded inside the unit.

// ---- Seams to the host's settings and to the program's log ----

/// The two player settings that ExpandFileMask honours.
struct TPreloadSettings {
  bool Preload = false;       // the player starts the next item early
  int32_t PreloadTimeMs = 0;  // ms by which it starts early
};
/// Gives the current player settings; null means "no player settings", which
/// reads as Preload off.
using TPreloadSettingsSource = TPreloadSettings (*)();
/// Installs the source ExpandFileMask reads Preload and PreloadTime from.
void SetPreloadSettingsSource(TPreloadSettingsSource source);

/// Receives the unit's log lines (already free of credentials).
using TKvLogSink = void (*)(const QString& line);
/// Installs the sink for the unit's log lines; null restores the default,
/// which writes them as Qt warnings.
void SetKvLogSink(TKvLogSink sink);

/// text with the user name and password of every URL in it ("scheme://user:
/// password@host") replaced by "***", for log lines: stream items carry
/// their credentials in the URL.
[[nodiscard]] QString MaskUrlCredentials(const QString& text);

// ---- Command texts ----

/// The host's command code of an item text: 0 when it is not a command. The
/// text is unquoted and lower-cased first; see the table in the .cpp for the
/// codes and their test order.
[[nodiscard]] int GetCommandType(const QString& text);
[[nodiscard]] bool IsCommand(const QString& text);
/// The lower-cased extension is ".command" and the text is not a container.
[[nodiscard]] bool IsCommandFile(const QString& path);
/// Drops one pair of enclosing quotes (' or ", the same at both ends) from a
/// text of at least two characters.
void StripQuotes(QString& text);

// ---- Playable extensions ----

/// An ordered list of lower-case extensions without dot, with a hash set for
/// lookups (folder scans test every file). Duplicates are kept in the order,
/// because the open-dialog filter text lists them as the host does.
class TExtList {
public:
  explicit TExtList(const QStringList& extensions);
  const QStringList& Items() const noexcept { return FItems; }
  /// ext is compared lower-cased, without dot.
  [[nodiscard]] bool Contains(QStringView ext) const;

private:
  struct THash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const noexcept {
      return std::hash<std::u16string_view>{}(s);
    }
  };
  QStringList FItems;
  std::unordered_set<std::u16string, THash, std::equal_to<>> FSet;
  qsizetype FMaxLength = 0;  // characters of the longest entry; longer extensions miss at once
};

/// The 39 audio extensions (mp3 twice; wmv and mp4 also in the video list).
const TExtList& AudioExtList();
/// The 15 video extensions.
const TExtList& VideoExtList();
/// The playable list: audio, then video when it was built with video, then
/// "cmd". Built with video until BuildPlayableExtList says otherwise.
const TExtList& PlayableExtList();
/// Rebuilds the playable list. Both forms live for the whole process, so a
/// scan on another thread keeps a valid list while the choice switches.
void BuildPlayableExtList(bool includeVideo);

/// The path's extension (after the last dot of the file name), lower-cased
/// and without dot, is in list. A name without extension is never in it.
[[nodiscard]] bool IsExtInList(const QString& path, const TExtList& list);
[[nodiscard]] bool IsPlayableFile(const QString& path);
[[nodiscard]] bool IsVideoFile(const QString& path);
/// The file filter for ListFiles: the file name's extension is playable.
[[nodiscard]] bool PlayableFileFilter(const QString& path);
/// The open-dialog filter in the host's form "ext/ext/...|*.ext;*.ext;...";
/// the dialog adapter turns it into Qt's "desc (*.a *.b)".
[[nodiscard]] QString GetPlayableFileFilterText();

// ---- Weather ----

/// The host's weather files in the data folder: 0 = Temp/weather.txt,
/// 1 = Temp/weather-tomorrow.txt, 2 = Temp/weather.ini; empty for another
/// kind.
[[nodiscard]] QString GetWeatherFileName(int kind);

/// Replaces every prefix + macro name (ignoring case) by the value of
/// "?" + name in weather.ini, longer names first so that "wind_speed" never
/// eats a part of "wind_speed_tom_km"; a name absent from the file gives an
/// empty value. Without weather.ini the text stays as it is; when the file
/// exists but cannot be read the result is "error" for the prefix "?" and
/// the unchanged text otherwise. The parsed file is cached until its time,
/// size or identity changes.
[[nodiscard]] QString ExpandWeatherMacros(const QString& text, QChar prefix);

// ---- File masks ----

/// Expands an item's file mask as the host does when it plays or schedules
/// it:
/// - with allowNoEval, a mask holding "?noeval" only loses every "?noeval";
/// - weather macros ("?temp", ...);
/// - the reference time is dateTime, or NowWithTimeZone() when it is 0; with
///   usePreload and the player's Preload on it moves forward by PreloadTime;
/// - date offsets "?+<n><unit>" / "?-<n><unit>" move it (y = 12 months,
///   m = months, d = 24 hours, h = 60 minutes, n = 60 seconds; another letter
///   moves nothing) and are removed from the mask. A marker without digits is
///   no offset and stays as text; an offset that would leave the years 1 to
///   9999 moves nothing;
/// - "?yyyy", "?yy", "?mm", "?dd", "?hp" (1..12), "?hh", "?nn", "?wk" (ISO
///   week), "?dw" / "?wd" (1 = first day of the locale's week), ignoring case;
/// - a mask still holding "?any" becomes ResolveAnyFileMask of it.
[[nodiscard]] QString ExpandFileMask(const QString& mask, bool allowNoEval, bool usePreload,
                                     TDateTime dateTime);

/// The first file of the mask's folder (by name, ignoring case, so the result
/// does not depend on the directory order) whose name matches the mask's file
/// name taken as a regular expression with every "?any" as "(.*)"
/// (case-sensitive, anywhere in the name): folder + that name. Without a
/// match, or for a pattern that does not compile or exceeds the match limits
/// (a hostile mask cannot hang a playback thread), the mask without "?any".
[[nodiscard]] QString ResolveAnyFileMask(const QString& mask);

// ---- Numbers ----

/// A BPM text as a whole number: "," read as ".", halves rounded to even,
/// unparsable as 0; "0" gives the empty text.
[[nodiscard]] QString NormalizeBPMText(const QString& text);
/// A replay-gain text ("+3.5 dB") in dB: "db" (any case), blanks and "+"
/// removed, cut at the first U+0000, "." as decimal separator; unparsable
/// gives 0; clamped to -100 .. 100.
[[nodiscard]] double ParseGainDB(const QString& text);
/// The entry's gain for kind 1 (track gain, album gain when empty) or kind 2
/// (album gain, track gain when empty), plus preAmpDb. No gain text: gainDb
/// = defaultDb and false.
bool GetReplayGainDB(const TPlaylistEntry& entry, int kind, double preAmpDb, double& gainDb,
                     double defaultDb);
/// seconds x 1000, rounded half to even.
[[nodiscard]] int64_t SecondsToMs(float seconds);
/// The mix point (ms) moved by the part of the track after an earlier cue out
/// (0 < cueOutMs < lengthMs), and never below minimumMs.
[[nodiscard]] int32_t CalcMixPoint(int32_t mixPointMs, int32_t minimumMs, int32_t lengthMs,
                                   int32_t cueOutMs);

// ---- Voice-insert parameters ----

/// Reads "Path|Position|Probability[|Level[|Expiration|Expires]]". Fewer
/// than three fields: false and params unchanged. Otherwise params.Init()
/// then the fields; numbers that do not parse take their defaults
/// (Position 0, Probability 100, Level 0, Expires 0).
bool ParseVIParams(const QString& text, TVIParams& params);
/// "%s|%d|%d|%.1f|%d|%.8f" with "." as decimal separator.
[[nodiscard]] QString FormatVIParams(const TVIParams& params);

// ---- Other texts ----

/// Each line of text that is a stored date-time earlier than now gets
/// " (<n> <word>)": whole days from 2 days, else whole hours from 2 hours,
/// else whole minutes. Other lines stay as they are. Lines are joined with
/// "\n", without a trailing one. The words are the language file's rows for
/// days, hours and minutes.
[[nodiscard]] QString AppendTimeAgo(const QString& text, const QString& daysWord,
                                    const QString& hoursWord, const QString& minutesWord);
/// The same against the given now (tests, and callers that have the time).
[[nodiscard]] QString AppendTimeAgo(const QString& text, const QString& daysWord,
                                    const QString& hoursWord, const QString& minutesWord,
                                    TDateTime now);

/// The show name of the "%showname" macro. These programs never set it, so
/// it is empty; read under its own lock.
[[nodiscard]] QString GetShowName();

/// The text up to its first U+0000, with control characters and blanks
/// trimmed at both ends (fixed-width tag fields arrive padded with zeros).
[[nodiscard]] QString TrimAtNull(const QString& text);

// ---- Saved playlist state ----

/// The saved state of one playlist item. Times in ms, -1 when not set.
class TPlaylistStateItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  bool FPlayed = false;
  bool FScheduled = false;
  int32_t FCueIn = -1;    // ms
  int32_t FFadeIn = -1;   // ms
  int32_t FFadeOut = -1;  // ms
  int32_t FCueOut = -1;   // ms
  int32_t FMix = -1;      // ms
  double FLevel = 0.0;    // dB
};

/// The host's saved state of a playlist (one item per playlist line), written
/// by the host in the binary component form beside the playlist file.
/// One owner at a time.
class TPlaylistState : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  /// Largest file and item count accepted: far beyond any real playlist, and
  /// small enough that a damaged file cannot exhaust memory.
  static constexpr int64_t kMaxFileSize = 8 * 1024 * 1024;  // bytes
  static constexpr int kMaxItems = 65536;

  TTypedCollection<TPlaylistStateItem> FC;

  /// Reads a state file. The file sits beside any playlist and may be damaged
  /// or foreign: one that is unreadable, too large, not a "TPlaylistState"
  /// stream, damaged, or with more than kMaxItems items is ignored (the state
  /// stays empty, one log line says why) and gives false. A missing file
  /// gives false without a log line: most playlists have none.
  bool LoadFromFile(const QString& fileName);
  /// The same checks on the bytes of a file; error receives the reason.
  bool LoadFromBytes(const QByteArray& data, QString* error = nullptr);
};
