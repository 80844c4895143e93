/*
 * Converts between a track's stored marker milliseconds, the window's ticked boxes and its editors
 * in seconds, and the values a save writes. ApplyTrackEdits copies the controls' values into a
 * freshly read record and keeps the stored value wherever an optional field or a -1 index marks it
 * as not edited. SaveTrackFile goes through a TTrackIO: it checks that the file is audio, reads
 * it, applies the edits or removes the information, writes, optionally records genre and language
 * in their list files, and builds an error text from the write's flags. A successful save sets the
 * process exit code.
 */
#include "clipsmith/cs_tracksave.h"

#include <QFileInfo>
#include <cerrno>
#include <cmath>

#include "foundation/com_paths.h"
#include "foundation/frm_querylist.h"
#include "foundation/hx_math.h"
#include "foundation/hx_regularfile.h"
#include "foundation/hx_utils.h"
#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_stream.h"
#include "platform/track_lock.h"

// The entries must stay in TMarkerIndex order, because ApplyTrackEdits pairs Markers[i] with
// kMarkers[i].
const std::array<TMarkerInfo, kMarkerCount> kMarkers = {{
    {"Start", "Start", &TPlaylistEntry::CueIn, false},
    {"Intro", "Intro", &TPlaylistEntry::Intro, false},
    {"Outro", "Outro", &TPlaylistEntry::Outro, true},
    {"End", "End", &TPlaylistEntry::CueOut, false},
    {"FadeIn", "Fade In", &TPlaylistEntry::FadeIn, false},
    {"Mix", "Mix", &TPlaylistEntry::MixPoint, true},
    {"FadeOut", "Fade Out", &TPlaylistEntry::FadeOut, true},
    {"HookIn", "Hook In", &TPlaylistEntry::HookIn, false},
    {"HookOut", "Hook Out", &TPlaylistEntry::HookOut, false},
    {"VoiceIns", "Voice Ins", &TPlaylistEntry::VoiceIns, false},
    {"MixStart", "Mix Start", &TPlaylistEntry::MixStart, false},
}};

namespace cs_tracksave {

// Starts at 0 and is only ever set to 1, by NoteSuccessfulSave.
int gExitCode = 0;

/// The extensions whose tags carry publisher, album artist, composer and copyright.
constexpr const char16_t* kExtendedTagExtensions[] = {u"OGG", u"FLAC", u"OPUS", u"M4A", u"M4B",
                                                       u"M4P", u"MP4", u"MP3"};

// Every expected bit must be set: a result of only trTag, tested for trTag | trAdd, gives false.
bool Has(TTagEditResult result, TTagEditResult expected) { return (result & expected) == expected; }

}  // namespace cs_tracksave

TMarkerValue LoadedMarker(int index, int32_t ms) {
  TMarkerValue m;
  m.Loaded = ms;
  m.Ms = ms;
  // A CueOut or MixPoint of 0 means "not set" to the host.
  m.Ticked = index == miEnd || index == miMix ? ms > 0 : ms >= 0;
  return m;
}

// The unset value -1 shows as 0.001; 12345 ms shows as 12.345 s.
double MarkerEditorSeconds(int32_t ms) { return ms == -1 ? 0.001 : std::abs(double(ms)) / 1000.0; }

bool TakeMarkerEditor(TMarkerValue& marker, double seconds) {
  // The comparison is in hundredths: with Ms 12344 the editor shows 12.34, which re-reads as 1234
  // and matches, so Ms stays 12344; typing 12.30 gives 1230, and Ms becomes 12300.
  const int64_t shown = DelphiRound(seconds * 100.0);
  // The editor re-reads its own text when it loses the focus: a value it
  // merely shows rounded is not a change.
  if (shown == DelphiRound(MarkerEditorSeconds(marker.Ms) * 100.0)) return false;
  marker.Ms = DelphiRound32(seconds * 1000.0);
  marker.Touched = true;
  return true;
}

int32_t SavedMarkerValue(const TMarkerValue& marker) {
  // An untouched marker writes its loaded value unchanged, even an End of 0; a touched one writes
  // its ms clamped to at least 0 when ticked, and -1 when not.
  if (!marker.Touched) return marker.Loaded;
  return marker.Ticked ? std::max(marker.Ms, 0) : -1;
}

bool ExtendedTagsWritable(const QString& fileName) {
  // Only the text after the last dot counts, compared in upper case, so "x.Mp3" matches and a name
  // without an extension never does.
  const QString ext = QFileInfo(fileName).suffix().toUpper();
  for (const char16_t* e : cs_tracksave::kExtendedTagExtensions)
    if (ext == QStringView(e)) return true;
  return false;
}

void ApplyTrackEdits(const TTrackEdits& edits, TPlaylistEntry& entry) {
  entry.Title = edits.Title;
  entry.Artist = edits.Artist;
  entry.Album = edits.Album;
  entry.Year = edits.Year;
  entry.Genre = edits.Genre;
  // Comment, Identifier, TagsList and Level overwrite the record only when the window supplies
  // them.
  if (edits.Comment) entry.Comment = *edits.Comment;
  TPlaylistEntryExt& ext = entry.ExtW();
  ext.TrackNumber = edits.TrackNumber;
  ext.Publisher = edits.Publisher;
  ext.AlbumArtist = edits.AlbumArtist;
  ext.Composer = edits.Composer;
  ext.Copyright = edits.Copyright;
  ext.BPM = edits.BPM;
  if (edits.Rating >= 0) entry.Rating = edits.Rating;
  if (edits.Gender >= 0) entry.Gender = edits.Gender;
  ext.Language = edits.Language;
  bool numeric = false;
  // The text is trimmed before it is parsed: " 12 " stores 12, while "12x" or an empty text stores
  // 0.
  const int32_t playCount = edits.PlayCount.trimmed().toInt(&numeric);
  entry.PlayCount = numeric ? playCount : 0;
  if (edits.Identifier) ext.Identifier = *edits.Identifier;
  ext.StartDate = edits.StartDate;
  ext.EndDate = edits.EndDate;
  if (edits.TagsList) ext.TagsList = *edits.TagsList;
  // At most five custom fields go into KVField 1 to 5; any further ones are ignored, and fields
  // not supplied keep their values.
  for (int k = 0; k < std::min<int>(int(edits.CustomFields.size()), 5); ++k) ext.KVField[k + 1] = edits.CustomFields[k];
  // Every marker goes through its member pointer and the untouched-or-touched rule of
  // SavedMarkerValue.
  for (int i = 0; i < kMarkerCount; ++i) entry.*kMarkers[i].Field = SavedMarkerValue(edits.Markers[i]);
  ext.VoiceInsParams = edits.VoiceInsParams;
  if (edits.Level) entry.Level = *edits.Level;
  entry.DisableSong = edits.DisableSong;
}

TTrackIO StoreTrackIO() {
  TTrackIO io;
  io.Read = [](const QString& fn, TPlaylistEntry& entry, uint8_t flags) { return ReadTrackInfo(fn, entry, flags); };
  io.Write = [](const QString& fn, const TPlaylistEntry& entry, uint8_t flags) {
    return WriteTrackInfo(fn, entry, flags);
  };
  io.AddToList = [](const QString& listFile, const QString& text) { AddToListFile(listFile, text); };
  io.AudioError = [](const QString& fn) { return AudioOpenError(fn); };
  io.WriteError = [] { return LastTagWriteError(); };
  return io;
}

QString AudioOpenError(const QString& fileName) {
  // Opening the file as a decoding float stream is the check itself; a stream that opens is freed
  // at once.
  const THSound h = SoundStreamCreateFile(fileName, 0, 0, kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat);
  if (h != 0) {
    (void)SoundStreamFree(h);
    return {};
  }
  // The text comes from the sound layer's last error code.
  return GetAudioFileErrorText(fileName, SoundErrorGetCode(), true);
}

QString NotAudioMessage(const QString& fileName, const QString& reason) {
  return QStringLiteral("The file \"%1\" cannot be opened as audio: %2").arg(fileName, reason);
}

bool RefusedAtStart(const QString& fileName) {
  if (fileName.isEmpty()) return false;
  // A link that leads nowhere is as missing as no file.
  if (!QFileInfo::exists(fileName)) return true;
  // A folder or another non-regular file is refused; any other result, including other errors,
  // lets the window open.
  const int err = CheckRegularOrMissing(fileName);
  return err == EISDIR || err == kErrNotRegularFile;
}

TSaveOutcome SaveTrackFile(const TTrackIO& io, const QString& fileName, const TTrackEdits& edits, bool tagsChanged,
                           bool removeInfo) {
  using cs_tracksave::Has;
  TSaveOutcome outcome;
  TPlaylistEntry entry;
  // The record starts from its reset state, so fields the read does not fill are not left over
  // from anything else.
  entry.Reset();
  // The tag library takes almost any bytes for an MP3 without tags: only
  // the sound layer tells that a file is no audio.
  const bool audio = !io.AudioError || io.AudioError(fileName).isEmpty();
  // A file that is not audio is never read, so read stays empty.
  const TTagEditResult read = audio ? io.Read(fileName, entry, kReadTagsAndInfo) : TTagEditResult();
  // Both the tags and the information must have been read, or nothing is written.
  if (!audio || !Has(read, trTag | trAdd)) {
    outcome.Error = QStringLiteral("Tag can not be loaded before saving");
    // A track another program holds is refused before the write: say so.
    if (read.testFlag(trBusy))
      outcome.Error += u'\n' + QString::fromStdString(TrackBusyReadText(fileName.toStdString(), kTrackReadLockWaitMs));
    return outcome;
  }
  // A removal never writes tags, even when tagsChanged is set.
  const bool withTags = tagsChanged && !removeInfo;
  TTagEditResult written;
  if (removeInfo) {
    // The removal writes the record as read; the edits are ignored.
    written = io.Write(fileName, entry, kWriteRemoveInfo);
  } else {
    ApplyTrackEdits(edits, entry);
    written = io.Write(fileName, entry, withTags ? kWriteTagsAndInfo : kWriteInfoOnly);
    // The list files get the texts whether or not the write succeeded.
    if (io.AddToList) {
      io.AddToList(GetGenreListFile(), edits.Genre);
      io.AddToList(GetLanguageListFile(), edits.Language);
    }
  }
  const bool tagOk = written.testFlag(trTag);
  const bool infoOk = written.testFlag(trAdd);
  // A refused save says why: the store's own box comes once a process.
  const QString why = withTags && !tagOk && io.WriteError ? io.WriteError() : QString();
  // For example, with tags expected, a failed tag write and a successful information write give
  // "Saving tag information failed."; without tags, only the information part counts.
  if (withTags && !tagOk && !infoOk)
    outcome.Error = QStringLiteral("Saving tag and parameters failed.");
  else if (withTags && !tagOk)
    outcome.Error = QStringLiteral("Saving tag information failed.");
  else if (!infoOk)
    outcome.Error = QStringLiteral("Saving additional information failed.");
  if (!why.isEmpty()) outcome.Error += u'\n' + why;
  // The save counts as done only when no error text was built.
  outcome.Saved = outcome.Error.isEmpty();
  if (outcome.Saved) NoteSuccessfulSave();
  return outcome;
}

int ClipsmithExitCode() { return cs_tracksave::gExitCode; }

void NoteSuccessfulSave() { cs_tracksave::gExitCode = 1; }
