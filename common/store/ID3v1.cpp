/*
 * Reads and writes the 128-byte ID3v1 tag that sits at the very end of an audio file, and converts
 * between that tag and a playlist entry. Reading opens a TFileByteStore, takes the last 128 bytes
 * and accepts them only when they begin with "TAG". Writing replaces, appends or cuts that
 * trailing block with one ReplaceTail, while TWritableForOneWrite lifts a read-only mode for the
 * write alone. Text fields are fixed-width, NUL-padded bytes in the system tag code page, and the
 * genre is one byte indexing a fixed name table.
 */
#include "store/ID3v1.h"

#include <QStringList>
#include <cstring>

#include "foundation/BaseType.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "platform/codepage.h"
#include "store/ByteStore.h"
#include "store/tag_codepage.h"

namespace {

constexpr int kTagBytes = 128;
// Written when the entry's genre matches no table name; on reading, any byte at or past
// kID3v1GenreCount leaves Entry.Genre unchanged.
constexpr unsigned char kNoGenre = 255;

// Field offsets and sizes of the published layout (no track-number variant).
constexpr int kTitleAt = 3, kArtistAt = 33, kAlbumAt = 63, kYearAt = 93, kCommentAt = 97, kGenreAt = 127;
constexpr int kTextBytes = 30, kYearBytes = 4;

// clang-format off
constexpr const char* kGenreNames[kID3v1GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes",
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion",
    "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progessive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass",
    "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Trash Metal", "Anime", "JPop", "Synthpop"
};
// clang-format on

const QStringList& GenreTable() {
  // Built once, on the first call; the index of a name here is the genre byte stored in the tag.
  static const QStringList table = [] {
    QStringList names;
    names.reserve(kID3v1GenreCount);
    for (const char* n : kGenreNames) names.append(QString::fromLatin1(n));
    return names;
  }();
  return table;
}

// The text ends at the first NUL or after size bytes: "Abc\0..." gives 3 bytes, and a full 30-byte
// field keeps all 30. When the code page conversion yields nothing, the bytes are read as Latin-1.
QString FieldText(const TID3v1Tag& tag, int at, int size, int codePage) {
  const char* p = tag.data() + at;
  const void* nul = std::memchr(p, 0, size_t(size));
  const qsizetype len = nul ? static_cast<const char*>(nul) - p : size;
  const QByteArrayView bytes(p, len);
  const QString text = CodePageToUnicode(bytes, codePage).value_or(QString::fromLatin1(bytes));
  // Blanks and control characters, as the host trims.
  qsizetype b = 0, e = text.size();
  while (b < e && text[b].unicode() <= 0x20) ++b;
  while (e > b && text[e - 1].unicode() <= 0x20) --e;
  return text.mid(b, e - b);
}

void ShowTagEditError(const QString& text) {
  MyMessageBox(text, QStringLiteral("TagEdit"), MB_OK | MB_ICONERROR);
}

}  // namespace

// An index out of range gets a reference to a static empty string, so the returned reference
// always stays valid.
const QString& ID3v1GenreName(int index) {
  static const QString empty;
  return index >= 0 && index < kID3v1GenreCount ? GenreTable()[index] : empty;
}

// Tag is zeroed first, so every false return leaves it all zeros. A missing file, one shorter than
// 128 bytes, or a stream error reads as no tag.
bool ReadID3v1(const QString& FN, TID3v1Tag& Tag) {
  Tag.fill(0);
  TFileByteStore store(FN);
  if (!store.Exists()) return false;
  try {
    store.Open(false);
    if (store.Size() < kTagBytes) return false;
    store.ReadExact(store.Size() - kTagBytes, Tag.data(), kTagBytes);
  } catch (const EStreamError&) {
    Tag.fill(0);
    return false;
  }
  return std::memcmp(Tag.data(), "TAG", 3) == 0;
}

// A Tag not starting with "TAG" means removing the file's tag. A missing file or refused
// permission is shown in a message box and leaves error untouched; stream errors go into error.
bool WriteID3v1(const QString& FN, const TID3v1Tag& Tag, QString* error) {
  TFileByteStore store(FN);
  if (!store.Exists()) {
    ShowTagEditError(QStringLiteral("Error: file %1 not found!").arg(FN));
    return false;
  }
  // Its destructor runs after Close at the function's end and puts back the read-only mode
  // whatever the outcome.
  const TWritableForOneWrite writable(store);
  if (!writable.Ok()) {
    ShowTagEditError(QStringLiteral("Access denied: %1").arg(FN));
    return false;
  }
  try {
    store.Open(true);
    const int64_t size = store.Size();
    bool hasTag = false;
    if (size >= kTagBytes) {
      char head[3];
      store.ReadExact(size - kTagBytes, head, 3);
      hasTag = std::memcmp(head, "TAG", 3) == 0;
    }
    const bool newIsTag = std::memcmp(Tag.data(), "TAG", 3) == 0;
    const QByteArray tag = newIsTag ? QByteArray(Tag.data(), kTagBytes) : QByteArray();
    // With an old and a new tag, the last 128 bytes are replaced (a 1000-byte file gets
    // ReplaceTail(872, tag), the same length, so one write). With no old tag, the new one is
    // appended at size. With an old tag and no new one, an empty tail cuts the file at size - 128.
    // With neither, nothing is written.
    if (newIsTag || hasTag) store.ReplaceTail(hasTag ? size - kTagBytes : size, tag);
    // Close flushes and can throw, so it stays inside the try to report write errors.
    store.Close();
  } catch (const EStreamError& e) {
    if (error) *error = e.Message();
    return false;
  }
  return true;
}

void ID3v1ToEntry(const TID3v1Tag& Tag, TPlaylistEntry& Entry) {
  const int cp = TagSystemCodePage();
  Entry.Title = FieldText(Tag, kTitleAt, kTextBytes, cp);
  Entry.Artist = FieldText(Tag, kArtistAt, kTextBytes, cp);
  Entry.Album = FieldText(Tag, kAlbumAt, kTextBytes, cp);
  Entry.Year = FieldText(Tag, kYearAt, kYearBytes, cp);
  Entry.Comment = FieldText(Tag, kCommentAt, kTextBytes, cp);
  // Read as unsigned, so bytes above 127 such as 255 do not turn negative and pass the range
  // check.
  const int genre = static_cast<unsigned char>(Tag[kGenreAt]);
  if (genre < kID3v1GenreCount) Entry.Genre = ID3v1GenreName(genre);
}

void EntryToID3v1(TID3v1Tag& Tag, const TPlaylistEntry& Entry) {
  const int cp = TagSystemCodePage();
  // Zero fill leaves unused field bytes as NUL, which FieldText takes as the end of the text.
  Tag.fill(0);
  std::memcpy(Tag.data(), "TAG", 3);
  // StrToAnsiBuf takes the last index: a field of n bytes is max n - 1.
  StrToAnsiBuf(Entry.Title, Tag.data() + kTitleAt, kTextBytes - 1, cp);
  StrToAnsiBuf(Entry.Artist, Tag.data() + kArtistAt, kTextBytes - 1, cp);
  StrToAnsiBuf(Entry.Album, Tag.data() + kAlbumAt, kTextBytes - 1, cp);
  StrToAnsiBuf(Entry.Year, Tag.data() + kYearAt, kYearBytes - 1, cp);
  StrToAnsiBuf(Entry.Comment, Tag.data() + kCommentAt, kTextBytes - 1, cp);
  // Matched case-insensitively after trimming: " rock " finds "Rock" at index 17.
  const QString genre = Entry.Genre.trimmed().toLower();
  unsigned char index = kNoGenre;
  for (int i = 0; i < kID3v1GenreCount; ++i) {
    if (GenreTable()[i].toLower() == genre) {
      index = static_cast<unsigned char>(i);
      break;
    }
  }
  Tag[kGenreAt] = static_cast<char>(index);
}
