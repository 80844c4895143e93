#pragma once

// One table for both track editors (Cratebook's properties editor and
// Clipsmith's window): an OK with nothing changed, or with only the album
// changed, over the states this workstation's tag list can be in. A track's
// tags string, its comment with CR LF and no-break spaces, and its track
// number with a total must come back as they were stored.
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <QDateTime>
#include <QFile>
#include <QString>
#include <ostream>
#include <string>
#include <vector>

#include "tagedit_fixture.h"

namespace untouched_ok {

inline const QString kStoredTags = QStringLiteral("Jazz\tRock");
inline const QString kStoredComment = QStringLiteral("First line\r\nSecond\u00A0line");
inline constexpr char kStoredTrack[] = "3/12";
inline const QString kNewAlbum = QStringLiteral("New album");

struct TCase {
  const char* Name;
  const char* Ext;      // "mp3" or "wav"
  const char* TagList;  // tagslist.lst; nullptr: the workstation has none
  bool EditAlbum;       // the user types a new album; otherwise a plain OK
};

inline constexpr char kShorter[] = "[Rock]\r\nColor=255\r\n";
inline constexpr char kReordered[] = "[Rock]\r\nColor=255\r\n[Jazz]\r\nColor=65280\r\n";
inline constexpr char kOtherCase[] = "[rock]\r\nColor=255\r\n[jazz]\r\nColor=65280\r\n";

inline const TCase kCases[] = {
    {"Mp3NoListPlainOk", "mp3", nullptr, false},     {"Mp3ShorterListPlainOk", "mp3", kShorter, false},
    {"Mp3ReorderedPlainOk", "mp3", kReordered, false}, {"Mp3OtherCasePlainOk", "mp3", kOtherCase, false},
    {"Mp3ShorterListAlbum", "mp3", kShorter, true},  {"Mp3OtherCaseAlbum", "mp3", kOtherCase, true},
    {"WavNoListAlbum", "wav", nullptr, true},        {"WavReorderedPlainOk", "wav", kReordered, false},
    {"WavShorterListAlbum", "wav", kShorter, true},
};

inline void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }
inline std::string CaseName(const ::testing::TestParamInfo<TCase>& info) { return info.param.Name; }

/// The track number texts of fn's tags: ID3v2, and a WAV's INFO list too
/// (empty where a tag has none).
inline std::vector<std::string> RawTrackNumbers(const QString& fn) {
  const QByteArray name = QFile::encodeName(fn);
  std::vector<std::string> out;
  const auto id3 = [&out](const TagLib::ID3v2::Tag* tag) {
    const TagLib::StringList v = tag->properties()["TRACKNUMBER"];
    out.push_back(v.isEmpty() ? std::string() : v.front().to8Bit(true));
  };
  if (fn.endsWith(QLatin1String(".wav"))) {
    TagLib::RIFF::WAV::File f(name.constData());
    if (f.hasID3v2Tag()) id3(f.ID3v2Tag());
    out.push_back(f.InfoTag()->fieldText("IPRT").to8Bit(true));
  } else {
    TagLib::MPEG::File f(name.constData());
    if (f.hasID3v2Tag()) id3(f.ID3v2Tag());
  }
  return out;
}

/// Puts a track number with its total into every tag of fn, behind the
/// store's back (the store writes numbers only).
inline void PlantTrackTotal(const QString& fn) {
  const QByteArray name = QFile::encodeName(fn);
  const auto id3 = [](TagLib::ID3v2::Tag* tag) {
    TagLib::PropertyMap map = tag->properties();
    map.replace("TRACKNUMBER", TagLib::StringList(kStoredTrack));
    tag->setProperties(map);
  };
  if (fn.endsWith(QLatin1String(".wav"))) {
    TagLib::RIFF::WAV::File f(name.constData());
    id3(f.ID3v2Tag());
    f.InfoTag()->setFieldText("IPRT", kStoredTrack);
    ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone));
  } else {
    TagLib::MPEG::File f(name.constData());
    id3(f.ID3v2Tag(true));
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
  }
}

/// fn as a station keeps it: the stored tags string and comment, a track
/// total in the file, and the case's tag list (or none) in the data folder.
inline void PrepareTrack(const TCase& c, const QString& fn, TTestDir& data) {
  TPlaylistEntry e;
  (void)ReadTrackInfo(fn, e, kReadTagsAndInfo);
  e.Comment = kStoredComment;
  e.ExtW().TagsList = kStoredTags;
  ASSERT_EQ(WriteTrackInfo(fn, e, kWriteTagsAndInfo), trTag | trAdd);
  PlantTrackTotal(fn);
  // Planted within seconds of the store's write: the tag cache takes a file
  // written less than 10 s after its entry for unchanged.
  QFile file(fn);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
  QFile::remove(data.File(QStringLiteral("tagslist.lst")));
  if (c.TagList) data.Write(QStringLiteral("tagslist.lst"), c.TagList);
}

inline QByteArray FileBytes(const QString& fn) {
  QFile f(fn);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// After the OK: the information as stored before (info), the file as it
/// was (bytes) after a plain OK; after the album edit the new album with
/// the comment and the track totals as stored. dbNow and fileNow: what the
/// database and the file hold now.
inline void ExpectKeptAsStored(const TCase& c, const QString& fn, const QByteArray& bytes, const TPlaylistEntry& info,
                               const TPlaylistEntry& dbNow, const TPlaylistEntry& fileNow) {
  EXPECT_EQ(dbNow, info) << "the information is written back as it was stored";
  if (!c.EditAlbum) {
    EXPECT_EQ(FileBytes(fn), bytes);
    return;
  }
  EXPECT_EQ(fileNow.Album, kNewAlbum);
  EXPECT_EQ(fileNow.Comment, kStoredComment);
  for (const std::string& track : RawTrackNumbers(fn)) EXPECT_EQ(track, kStoredTrack);
}

}  // namespace untouched_ok
