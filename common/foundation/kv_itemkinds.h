#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

#include "foundation/BaseType.h"
#include "foundation/com_profile.h"
#include "foundation/hx_datetime.h"

class TPlayerSettings;

/// Kinds of playlist item, told from the item text alone (a file path, a URL
/// or one of the host's special item texts), the file type of an item, and
/// the title templates ("%artist - %title") every list, broadcast title and
/// report shows an item with.
///
/// Threads: the predicates and text helpers are pure functions of their
/// arguments. The routines that read the program's profile and player
/// settings take them from the sources installed with SetItemKindsSources
/// and may be called from any thread once those objects are loaded; the
/// sources themselves are swapped under a lock of the unit. Comparisons
/// ignore case unless a function says otherwise.

// ---- Item kinds ----

/// The text begins "http://", "ftp://", "mms://" or "https://".
[[nodiscard]] bool IsURL(const QString& text);
/// 1, 2 or 3 when the file name begins "line.in", "line2.in" or "line3.in";
/// 0 for any other text.
[[nodiscard]] int GetLineInIndex(const QString& text);
[[nodiscard]] bool IsLineIn(const QString& text);
/// Extension ".m3u" or ".m3u8".
[[nodiscard]] bool IsPlaylistFile(const QString& text);
/// The text begins "beep.".
[[nodiscard]] bool IsBeepItem(const QString& text);
/// The text, or its file name, begins "pause " (a timed pause item such as
/// "pause 10").
[[nodiscard]] bool IsPauseItem(const QString& text);
/// Extension ".cda".
[[nodiscard]] bool IsCDTrack(const QString& text);
/// The text begins "teaser=".
[[nodiscard]] bool IsTeaserItem(const QString& text);
/// The text begins "container=" (several items carried on one line).
[[nodiscard]] bool IsContainerItem(const QString& text);
/// The text ends ".comment".
[[nodiscard]] bool IsCommentItem(const QString& text);
/// The text ends ".hourmarker".
[[nodiscard]] bool IsHourMarkerItem(const QString& text);
/// A track-list reference: "<source>*<1 or 2 hex digits>", optionally
/// followed by "|<options>". The digits are 0-9 and A-F in upper case only.
[[nodiscard]] bool IsTrackListItem(const QString& text);
/// The text begins "dtmf=".
[[nodiscard]] bool IsDTMFItem(const QString& text);
/// The text begins "tts=" (text to speech).
[[nodiscard]] bool IsTTSItem(const QString& text);
/// The text begins "saytime=" (time announcement).
[[nodiscard]] bool IsSayTimeItem(const QString& text);
/// Any item that is not a plain audio file: URL, command, command file,
/// track-list reference, time announcement, line input, pause, text to
/// speech, DTMF, teaser, comment, hour marker, container or beep.
[[nodiscard]] bool IsSpecialItem(const QString& text);

/// The part of a track-list reference before its last "*", options removed.
[[nodiscard]] QString GetTrackListSource(const QString& text);
/// The reference's digits read as hexadecimal; 0 when more than two
/// characters follow the "*" or they are not hexadecimal.
[[nodiscard]] int GetTrackListFlags(const QString& text);

// ---- Text helpers ----

/// The text after "dtmf=", upper-cased.
[[nodiscard]] QString GetDTMFSequence(const QString& text);
/// The text up to and including its first ";", or its first four characters
/// ("tts=") when it has none.
[[nodiscard]] QString GetTTSPrefix(const QString& text);
/// The text without its prefix; with expandMacros, ExpandDateMacros applied
/// for dateTime.
[[nodiscard]] QString GetTTSText(const QString& text, bool expandMacros, TDateTime dateTime);
/// Replaces, case-sensitively and in this order, "%M" (long month name),
/// "%D" (day), "%dw" (long day name), "%hp" (hour 1..12), "%h" (hour),
/// "%m" (minute) and "%s" (second); names in the user's locale, numbers
/// without leading zeros.
void ExpandDateMacros(QString& text, TDateTime dateTime);
/// The length an item text carries in its last blank-separated word, in ms:
/// "#<n>" is n seconds, "<n>" n minutes. 0 when the text has no blank, the
/// word is not a whole number, or the length would be negative or overflow.
[[nodiscard]] int64_t GetItemDurationSuffix(const QString& text);
/// The text without the word after its last blank, trimmed. With
/// hideCredentials, a URL with a user name or password comes back without
/// them; a text that does not parse as a URL is returned as it is.
[[nodiscard]] QString GetDisplayURL(const QString& text, bool hideCredentials);
/// The next-to-last blank-separated word is "podcast".
[[nodiscard]] bool IsPodcastURL(const QString& text);
/// A URL unchanged; any other path without the extension of its file name,
/// with its folder when keepFolder, else the file name alone.
[[nodiscard]] QString GetFileNameNoExt(const QString& path, bool keepFolder);

// ---- Artist and title ----

/// Artist and title from a file name (folder and extension dropped) split at
/// the first of " - ", "_-_", "-", " _ ", "_ ", " _", "_", " – ", " –", "– ",
/// "–" that occurs in it; without one, the whole name is the artist. "%20"
/// and "_" read as blanks in both parts. A URL gives an empty artist and
/// its display form (credentials hidden) as the title.
void SplitArtistTitle(const QString& text, QString& artist, QString& title);
/// Artist and title of an item: from the text for a file, from streamTitle
/// for a URL that has one, else an empty artist and the URL (credentials
/// hidden) or, with hideURL, streamCaption as the title. For a URL with
/// hideURL, itemText itself becomes streamCaption, so the caller never shows
/// the address.
void GetArtistTitleForItem(QString& itemText, QString& artist, QString& title,
                           const QString& streamCaption, bool hideURL, const QString& streamTitle);

// ---- File types ----

/// The profile's file types prepared for matching: lower-cased identifiers
/// and the types' own folders, computed once so that matching an item
/// allocates nothing per type. Rebuild it when the file types change.
class TFileTypeMatcher {
public:
  TFileTypeMatcher() = default;
  explicit TFileTypeMatcher(const TFileTypesArray& types);

  /// The index of the file type of an item (see the .cpp for the rules):
  /// a type whose folder holds the item wins at once, else the type with the
  /// longest identifier found in the identifier (or the title when the item
  /// has none) or, for streams and generated items, in the path.
  /// defaultType when nothing matches.
  [[nodiscard]] int Match(const QString& path, const QString& title, const QString& identifier,
                          int defaultType) const;
  /// File types in the profile, the two reserved ones included.
  int Count() const noexcept { return static_cast<int>(FTypes.size()) + kFirstUserType; }
  /// The flags of type index; false outside 2 .. Count()-1.
  bool IsMusicTrack(int index) const;
  bool IsVoiceTrack(int index) const;
  bool AnyVoiceTrack() const noexcept { return FAnyVoiceTrack; }

  static constexpr int kFirstUserType = 2;

private:
  struct TType {
    QString Id;        // lower-cased; empty: never matched by identifier
    QString Folder;    // the type's folder when it is an absolute path, else empty
    bool SkipByTitle = false;  // IdentSearch 1: a title alone never matches
    bool MusicTrack = false;
    bool VoiceTrack = false;
  };
  std::vector<TType> FTypes;  // from index 2 on, in order
  bool FAnyFolder = false;
  bool FAnyVoiceTrack = false;
};

/// The program's objects the display texts and file types read. All may be
/// null: then the built-in defaults apply ("%artist - %title", no file
/// types, "(Network stream)" with the stream address hidden).
struct TItemKindsSources {
  const TProfile* Profile = nullptr;                // owned by the program
  const TPlayerSettings* PlayerSettings = nullptr;  // owned by the program
  bool (*MainWindowExists)() = nullptr;             // null: no main window
  TDateTime (*Now)() = nullptr;                     // null: NowWithTimeZone
};
/// Installs the sources and prepares the profile's file types. Main thread;
/// call again after the profile was read anew or its file types changed.
void SetItemKindsSources(const TItemKindsSources& sources);

/// GetItemFileType on the installed profile's file types.
[[nodiscard]] int GetItemFileType(const QString& path, const QString& title,
                                  const QString& identifier, int defaultType);
/// index >= 2, within the profile's types, and that type is not music.
[[nodiscard]] bool IsNonMusicFileType(int index);
/// The item lies in the voice-tracks folder, or (with a profile and a main
/// window, and some type marked VoiceTrack) its file type is a voice track.
[[nodiscard]] bool IsVoiceTrackItem(const QString& path, const TPlaylistEntry& item);

// ---- Title templates ----

/// Flags of ExpandTrackMacros.
enum TTrackMacroFlag : uint32_t {
  tmUrlEncode = 1u << 0,     // every inserted value is percent-encoded
  tmNoFileNameSplit = 1u << 1,  // no artist and title from the file name
  tmWeather = 1u << 2,       // "%" + weather macro names are expanded too
  tmHtmlEscape = 1u << 3,    // every inserted value is HTML-escaped (not with tmUrlEncode)
};

/// The template with every macro replaced by its value: the track macros
/// ("%artist", "%title", "%albumartist", "%album", "%year", "%len", ...,
/// "%user1" to "%user5"), the weather macros with tmWeather, and the clock
/// macros ("%yyyy", "%yy", "%mm", "%m", "%dd", "%d", "%hh", "%hp", "%h",
/// "%nn", "%ss", "%ampm"; "%ampm" turns the hours to the 12-hour clock).
/// Names are case-sensitive, the longest name wins at each "%" and an
/// inserted value is never read again, so a tag holding "%title" or
/// "100%hits" shows as it stands. An entry without artist and title takes
/// them from its file name unless tmNoFileNameSplit.
[[nodiscard]] QString ExpandTrackMacros(const QString& templ, const TPlaylistEntry& entry,
                                        uint32_t flags);
/// The text a list shows for an entry: templ (the profile's TitleFormat when
/// empty) expanded, special items by their own texts. plain expands weather
/// macros and drops the own texts of time announcements and teasers and the
/// bare stream address. Blanks and "-" are trimmed from both ends.
[[nodiscard]] QString GetItemDisplayText(const TPlaylistEntry& entry, const QString& templ,
                                         bool plain);
