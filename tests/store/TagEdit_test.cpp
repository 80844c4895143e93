// The read and write doors of the tag unit over real MP3, FLAC and OGG
// files (made once by ffmpeg), the real tag library and a track database.
#include "store/TagEdit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "foundation/hx_errors.h"
#include "platform/file_replace.h"
#include "platform/msgbox.h"
#include "store/APETag.h"
#include "store/ID3v1.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"
#include "support/child_process.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "tagger_stub.h"

namespace TagEdit_test {

namespace {

using namespace Qt::StringLiterals;

const char* const kFormats[] = {"mp3", "flac", "ogg", "m4a", "wav"};

const QByteArray kPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360f8cf00"
    "00000301010018dd8db40000000049454e44ae426082");

/// One untagged file per format, made once for the whole program.
class TFixtureFiles {
public:
  TFixtureFiles() {
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty()) {
      Skip = "ffmpeg is not installed (scripts/install-deps installs it)";
      return;
    }
    const std::pair<const char*, const char*> codecs[] = {
        {"mp3", "libmp3lame"}, {"flac", "flac"}, {"ogg", "libvorbis"}, {"m4a", "aac"}, {"wav", "pcm_s16le"}};
    for (const auto& [ext, codec] : codecs) {
      const QString fn = FDir.filePath(u"base."_s + QLatin1String(ext));
      QProcess p;
      p.start(ffmpeg, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                       u"sine=frequency=440:duration=0.3"_s, u"-c:a"_s, QLatin1String(codec), u"-y"_s, fn});
      if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        Skip = std::string("ffmpeg cannot make .") + ext + ": " + p.readAllStandardError().toStdString();
        return;
      }
    }
  }
  QString Base(const QString& ext) const { return FDir.filePath(u"base."_s + ext); }
  std::string Skip;

private:
  QTemporaryDir FDir;
};

const TFixtureFiles& Fixtures() {
  static const TFixtureFiles files;
  return files;
}

/// Tags set behind the unit's back, through TagLib itself.
void SetRawTags(const QString& fn, const std::vector<std::pair<const char*, const char*>>& tags) {
  TagLib::FileRef f(QFile::encodeName(fn).constData());
  ASSERT_FALSE(f.isNull()) << fn.toStdString();
  TagLib::PropertyMap map = f.file()->properties();
  for (const auto& [key, value] : tags) map.replace(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
  f.file()->setProperties(map);
  ASSERT_TRUE(f.save());
}

QString RawTag(const QString& fn, const char* key) {
  TagLib::FileRef f(QFile::encodeName(fn).constData());
  if (f.isNull()) return u"<unreadable>"_s;
  const TagLib::PropertyMap map = f.file()->properties();
  const auto it = map.find(key);
  return it == map.end() || it->second.isEmpty() ? QString() : QString::fromStdString(it->second.front().to8Bit(true));
}

/// The store started as a program starts it, on a database in a temporary
/// folder, with every message box recorded instead of shown.
class TagEditTest : public ::testing::Test {
protected:
  void SetUp() override {
    FOldBox = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r.Caption + u": "_s + r.Text);
      return IDOK;
    });
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    InitStoreUnits();
  }
  void TearDown() override {
    DoneStoreUnits();
    TdmSQLite::SetMySQLPortForTest(0);
    SetTagLibFolder(QString());
    SetMessageBoxHandler(FOldBox);
  }

  void StartStorage(TAddInfoStorageType kind, bool keepModifiedTime = false) {
    TDatabaseParams p;
    p.DBPath = FDir.File(u"tracks.db"_s);
    p.UsrDir = FDir.Path() + u'/';
    InitAdditionalInfoStorage(kind, p);
    SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, keepModifiedTime));
    if (kind != aiNotSet) {
      ASSERT_TRUE(dmSQLite.load()->PingResult());
    }
  }

  /// A fresh copy of the format's fixture, or empty with FSkip set.
  QString Audio(const QString& ext, const QString& name = u"track"_s) {
    if (!Fixtures().Skip.empty()) {
      FSkip = Fixtures().Skip;
      return {};
    }
    const QString fn = FDir.File(name + u'.' + ext);
    QFile::remove(fn);
    EXPECT_TRUE(QFile::copy(Fixtures().Base(ext), fn));
    QFile(fn).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return fn;
  }

  static TdmSQLite& Db() { return *dmSQLite.load(); }

  /// The database copy of fn's information; Intro -2 when it holds none.
  static TPlaylistEntry DbCopy(const QString& fn) {
    TPlaylistEntry t;
    bool valid = false;
    const int64_t id = Db().GetTrackId(fn, false);
    if (id == -1 || !Db().GetTrackParams(id, t, valid) || !valid) t.Intro = -2;
    return t;
  }

  static TPlaylistEntry Info(int intro, int rating) {
    TPlaylistEntry t;
    t.Intro = intro;
    t.Rating = rating;
    return t;
  }

  TTestDir FDir;
  std::string FSkip;
  QStringList FBoxes;
  TMessageBoxHandler FOldBox;
};

class TagEditFormat : public TagEditTest, public ::testing::WithParamInterface<const char*> {
protected:
  QString Ext() const { return QLatin1String(GetParam()); }
};

}  // namespace

// Every read flag that changes what is touched, on a file whose per-track
// information differs between the file (500) and the database copy (777).
TEST_P(TagEditFormat, ReadFlags) {
  StartStorage(aiAPE);
  struct TCase {
    uint8_t Flags;
    TTagEditResult Result;
    bool TagsRead;
    int Intro;          // in the entry after the read
    bool DurationKept;  // the caller's 4321 survives
    int DbIntroAfter;   // the database copy after the read
  };
  const TCase cases[] = {
      {kReadTags, trTag, true, -1, false, 777},
      {kReadTagsAndInfo, trTag | trAdd, true, 500, false, 500},
      {kReadInfoOnly, trAdd, false, 500, false, 500},
      {kReadKeepEntry, trTag, true, 42, true, 777},
      {kReadInfoOnly + kReadKeepEntry, trAdd, false, 500, true, 500},
      {kReadTagsAndInfo + kReadInfoFromDatabase, trTag | trAdd, true, 777, false, 777},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(GetParam()) + " flags " + std::to_string(c.Flags));
    const QString fn = Audio(Ext(), u"read%1"_s.arg(c.Flags));
    if (fn.isEmpty()) GTEST_SKIP() << FSkip;
    SetRawTags(fn, {{"TITLE", "  Padded Title  "}, {"ARTIST", "Artist"}, {"BPM", "128"}, {"COMPOSER", " As Is "}});
    ASSERT_EQ(WriteTrackInfo(fn, Info(500, 3), kWriteInfoOnly), TTagEditResult(trAdd));
    const int64_t id = Db().GetTrackId(fn, false);
    ASSERT_NE(id, -1);
    ASSERT_TRUE(Db().SetTrackParams(id, Info(777, 3)));

    TPlaylistEntry e;
    e.Title = u"before"_s;
    e.Intro = 42;
    e.Duration = 4321;
    EXPECT_EQ(ReadTrackInfo(fn, e, c.Flags), c.Result);
    EXPECT_EQ(e.Filename, fn);
    EXPECT_EQ(e.TrackId, id);
    EXPECT_EQ(e.Intro, c.Intro);
    EXPECT_EQ(e.Duration, c.DurationKept ? 4321 : 0);
    if (c.TagsRead) {
      EXPECT_EQ(e.Title, u"Padded Title"_s);
      EXPECT_EQ(e.Artist, u"Artist"_s);
      EXPECT_EQ(e.Ext().Composer, u" As Is "_s);
      EXPECT_EQ(e.Ext().BPM_Tag, u"128"_s);
      EXPECT_EQ(e.Ext().BPM, QString());
    } else {
      EXPECT_EQ(e.Title, c.DurationKept ? u"before"_s : QString());
    }
    EXPECT_EQ(DbCopy(fn).Intro, c.DbIntroAfter);

    TPlaylistEntry cached;
    const TCacheItem cache = Db().CacheGet(fn, -1, cached);
    EXPECT_EQ(cache.testFlag(crTag), c.TagsRead);
    if (c.TagsRead) {
      EXPECT_EQ(cached.Title, u"Padded Title"_s);
    }
  }
  EXPECT_TRUE(FBoxes.isEmpty()) << FBoxes.join(u'\n').toStdString();
}

// Every write flag, on a file that already carries tags ("Old") and
// information (500): what reaches the file, the database copy and the cache.
TEST_P(TagEditFormat, WriteFlags) {
  StartStorage(aiAPE);
  struct TCase {
    uint8_t Flags;
    TTagEditResult Result;
    const char* TitleAfter;
    int IntroAfter;  // -1: the information is gone; -2 (database): no valid copy
    int DbIntroAfter;
  };
  const TCase cases[] = {
      {kWriteTags, trTag, "New", 500, 500},
      {kWriteTagsAndInfo, trTag | trAdd, "New", 900, 900},
      {kWriteInfoOnly, trAdd, "Old", 900, 900},
      {kWriteRemoveInfo, trAdd, "Old", -1, -2},
      {kWriteShowError, trTag, "New", 500, 500},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(GetParam()) + " flags " + std::to_string(c.Flags));
    const QString fn = Audio(Ext(), u"write%1"_s.arg(c.Flags));
    if (fn.isEmpty()) GTEST_SKIP() << FSkip;
    SetRawTags(fn, {{"TITLE", "Old"}, {"ALBUM", "Kept Album"}});
    ASSERT_EQ(WriteTrackInfo(fn, Info(500, 3), kWriteInfoOnly), TTagEditResult(trAdd));

    TPlaylistEntry e = Info(900, 4);
    e.Title = u"New"_s;
    e.Album = u"Kept Album"_s;
    e.Artist = u"Someone"_s;
    EXPECT_EQ(WriteTrackInfo(fn, e, c.Flags), c.Result);

    EXPECT_EQ(RawTag(fn, "TITLE"), QLatin1String(c.TitleAfter));
    EXPECT_EQ(DbCopy(fn).Intro, c.DbIntroAfter);
    TPlaylistEntry back;
    EXPECT_EQ(ReadTrackInfo(fn, back, kReadTagsAndInfo), trTag | trAdd);
    EXPECT_EQ(back.Title, QLatin1String(c.TitleAfter));
    EXPECT_EQ(back.Intro, c.IntroAfter);
    if (c.Result.testFlag(trTag)) {
      TPlaylistEntry cached;
      ASSERT_TRUE(Db().CacheGet(fn, -1, cached).testFlag(crTag));
      EXPECT_EQ(cached.Artist, u"Someone"_s);
    }
  }
  EXPECT_TRUE(FBoxes.isEmpty()) << FBoxes.join(u'\n').toStdString();
}

// A first read of a file caches its length with its tags, told by the tag
// library from the same open; it matches what the decoder measures, so
// measuring the file later takes it from the cache.
TEST_P(TagEditFormat, FirstReadCachesTheLengthTheDecoderMeasures) {
  StartStorage(aiSQLite);
  const QString fn = Audio(Ext(), u"timed"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  SetRawTags(fn, {{"TITLE", "Timed"}});

  TPlaylistEntry e;
  e.Duration = 4321;
  // A new row: its information counts as read, and the length is not the
  // read's to report.
  EXPECT_EQ(ReadTrackInfo(fn, e, kReadTagsAndInfo + kReadKeepEntry), trTag | trAdd);
  EXPECT_EQ(e.Duration, 4321);
  TPlaylistEntry cached;
  ASSERT_EQ(Db().CacheGet(fn, -1, cached), crTag | crLength);
  EXPECT_EQ(cached.Title, u"Timed"_s);

  SetDurationCacheCallbacks({}, {});
  const int64_t decoded = GetMediaDuration(fn, -1);
  SetDurationCacheCallbacks(DurationCacheGet, DurationCacheSet);
  ASSERT_GT(decoded, 0);
  EXPECT_NEAR(cached.Duration, decoded, 1);

  TPlaylistEntry again;
  EXPECT_EQ(ReadTrackInfo(fn, again, kReadTagsAndInfo), trTag | trAdd | trLength);
  EXPECT_EQ(again.Duration, cached.Duration);
  EXPECT_EQ(GetMediaDuration(fn, again.TrackId), cached.Duration);

  // Asked for, the length a new file's read measured comes with the read,
  // as the cache then holds it.
  Db().CachePurge();
  TPlaylistEntry taken;
  EXPECT_EQ(ReadTrackInfo(fn, taken, kReadTagsAndInfo | kReadTakeLength), trTag | trAdd | trLength);
  EXPECT_EQ(taken.Duration, cached.Duration);
  TPlaylistEntry recached;
  ASSERT_EQ(Db().CacheGet(fn, -1, recached), crTag | crLength);
  EXPECT_EQ(recached.Duration, taken.Duration);
}

// A comment is read and written as stored, blanks and line breaks around
// it included; one that differs from the file's only in those (a trimmed
// copy, as older cache rows hold) leaves the file's as it is.
TEST_P(TagEditFormat, ACommentKeepsItsBytesAcrossATagWrite) {
  StartStorage(aiSQLite);
  const QString fn = Audio(Ext(), u"comment"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  const QString comment = u" Line one\r\nLine two\r\n"_s;
  SetRawTags(fn, {{"TITLE", "Old"}, {"COMMENT", " Line one\r\nLine two\r\n"}});

  TPlaylistEntry e;
  ASSERT_TRUE(ReadTrackInfo(fn, e, kReadTags).testFlag(trTag));
  EXPECT_EQ(e.Comment, comment);
  e.Title = u"New"_s;
  ASSERT_EQ(WriteTrackInfo(fn, e, kWriteTags), TTagEditResult(trTag));
  EXPECT_EQ(RawTag(fn, "COMMENT"), comment);
  TPlaylistEntry cached;
  ASSERT_TRUE(ReadTrackInfo(fn, cached, kReadTags).testFlag(trTag));
  EXPECT_EQ(cached.Comment, comment) << "from the cache";

  e.Title = u"Newer"_s;
  e.Comment = comment.trimmed();
  ASSERT_EQ(WriteTrackInfo(fn, e, kWriteTags), TTagEditResult(trTag));
  EXPECT_EQ(RawTag(fn, "COMMENT"), comment);
  EXPECT_EQ(RawTag(fn, "TITLE"), u"Newer"_s);

  e.Comment = u"Line one"_s;
  ASSERT_EQ(WriteTrackInfo(fn, e, kWriteTags), TTagEditResult(trTag));
  EXPECT_EQ(RawTag(fn, "COMMENT"), u"Line one"_s);
}

INSTANTIATE_TEST_SUITE_P(Formats, TagEditFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param); });

// The cache stands in for the file while the file's time says it is
// current; a Stream bypasses it for the embedded picture.
TEST_F(TagEditTest, CacheAndArtwork) {
  StartStorage(aiSQLite);
  const QString fn = Audio(u"mp3"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  SetRawTags(fn, {{"TITLE", "First"}});
  {
    TTagLibTagger t;
    QBuffer png;
    png.setData(kPng);
    t.SetPicture(&png);
    ASSERT_TRUE(t.SaveArtwork(fn));
  }
  TPlaylistEntry e;
  ASSERT_EQ(ReadTrackInfo(fn, e, kReadTags), TTagEditResult(trTag));
  ASSERT_EQ(e.Title, u"First"_s);

  // Changed behind the cache's back with the old file time: the cache wins.
  const QDateTime mtime = QFileInfo(fn).lastModified();
  SetRawTags(fn, {{"TITLE", "Second"}});
  {
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(mtime, QFileDevice::FileModificationTime));
  }
  DurationCacheSet(fn, 180000, -1);
  TPlaylistEntry hit;
  EXPECT_EQ(ReadTrackInfo(fn, hit, kReadTags), trTag | trLength);
  EXPECT_EQ(hit.Title, u"First"_s);
  EXPECT_EQ(hit.Duration, 180000);

  QBuffer art;
  art.open(QIODevice::ReadWrite);
  TPlaylistEntry withArt;
  EXPECT_EQ(ReadTrackInfo(fn, withArt, kReadTags, &art), TTagEditResult(trTag));
  EXPECT_EQ(withArt.Title, u"Second"_s);
  EXPECT_EQ(art.data(), kPng);

  // Without an embedded picture the no-cover picture fills the stream.
  const QString plain = Audio(u"mp3"_s, u"plain"_s);
  ASSERT_TRUE(QDir(FDir.Path()).mkdir(u"data"_s));
  const QString noCover = FDir.Write(u"data/nocover.png"_s, QByteArray("no cover"));
  SetTagEditorParams(TTagEditorParams::Create(noCover, false, false, false));
  QBuffer fallback;
  fallback.open(QIODevice::ReadWrite);
  TPlaylistEntry p;
  EXPECT_EQ(ReadTrackInfo(plain, p, kReadTags, &fallback), TTagEditResult(trTag));
  EXPECT_EQ(fallback.data(), QByteArray("no cover"));
}

// APE-family files: tags and cover from their APEv2 tag, never written.
TEST_F(TagEditTest, ApeFamily) {
  StartStorage(aiSQLite);
  const QString fn = FDir.Write(u"music.ape"_s, QByteArray(4096, '\x11'));
  TAPETag tag;
  tag.EditField("TITLE", QByteArray("Ape Title"));
  tag.EditField("artist", QString(u"Ärtist"_s).toUtf8());
  tag.EditField("REPLAYGAIN_TRACK_GAIN", QByteArray("-6.5 dB"));
  tag.EditField("Cover Art (Front)", QByteArray("cover.png") + '\0' + kPng);
  ASSERT_TRUE(tag.WriteToFile(fn));

  QBuffer art;
  art.open(QIODevice::ReadWrite);
  TPlaylistEntry e;
  EXPECT_EQ(ReadTrackInfo(fn, e, kReadTagsAndInfo, &art), trTag | trAdd);
  EXPECT_EQ(e.Title, u"Ape Title"_s);
  EXPECT_EQ(e.Artist, u"Ärtist"_s);
  EXPECT_EQ(e.Ext().ReplayGain_T, u"-6.5 dB"_s);
  EXPECT_EQ(art.data(), kPng);

  // A cover value without its description's end is no picture.
  const QString bad = FDir.Write(u"bad.mpc"_s, QByteArray(4096, '\x11'));
  TAPETag badTag;
  badTag.EditField("Cover Art (Front)", kPng.left(kPng.indexOf('\0')));
  ASSERT_TRUE(badTag.WriteToFile(bad));
  QBuffer none;
  none.open(QIODevice::ReadWrite);
  TPlaylistEntry b;
  EXPECT_EQ(ReadTrackInfo(bad, b, kReadTags, &none), TTagEditResult(trTag));
  EXPECT_TRUE(none.data().isEmpty());

  // An untagged APE file reads as good, empty tags.
  const QString untagged = FDir.Write(u"untagged.mpp"_s, QByteArray(100, '\x11'));
  TPlaylistEntry u;
  EXPECT_EQ(ReadTrackInfo(untagged, u, kReadTags), TTagEditResult(trTag));

  const QByteArray before = TTestDir::Read(fn);
  e.Title = u"Changed"_s;
  EXPECT_EQ(WriteTrackInfo(fn, e, kWriteShowError), TTagEditResult());
  EXPECT_EQ(TTestDir::Read(fn), before);
  EXPECT_EQ(FBoxes, QStringList{u"Error: Saving tags for this type of file is not supported."_s});
}

// Line inputs carry their tags in the ID3v1 tag of the matching file in the
// item's folder.
TEST_F(TagEditTest, LineInput) {
  StartStorage(aiSQLite);
  const QString folder = FDir.Path() + u'/';
  FDir.Write(u"line2.in"_s, QByteArray());
  TPlaylistEntry tags;
  tags.Title = u"Studio Two"_s;
  tags.Artist = u"Live"_s;
  tags.Genre = u"Rock"_s;
  EXPECT_EQ(WriteTrackInfo(folder + u"line2.in #30"_s, tags, kWriteTagsAndInfo), TTagEditResult(trTag));
  TID3v1Tag raw;
  ASSERT_TRUE(ReadID3v1(folder + u"line2.in"_s, raw));

  TPlaylistEntry e;
  EXPECT_EQ(ReadTrackInfo(folder + u"line2.in #30"_s, e, kReadTagsAndInfo), TTagEditResult(trTag));
  EXPECT_EQ(e.Title, u"Studio Two"_s);
  EXPECT_EQ(e.Artist, u"Live"_s);
  EXPECT_EQ(e.Genre, u"Rock"_s);

  // No line.in file: nothing but the name, and no tags reported.
  TPlaylistEntry none;
  none.Duration = 99;
  EXPECT_EQ(ReadTrackInfo(folder + u"line.in"_s, none, kReadTagsAndInfo), TTagEditResult());
  EXPECT_EQ(none.Filename, folder + u"line.in"_s);
  EXPECT_EQ(none.Title, QString());
  EXPECT_EQ(none.Duration, 0);
}

// Files the unit cannot tag, missing files and items that are no files.
TEST_F(TagEditTest, UnsupportedMissingAndSpecialItems) {
  StartStorage(aiAPE);
  const QString other = FDir.Write(u"notes.xyz"_s, QByteArray("plain text"));
  TPlaylistEntry e = Info(1500, 2);
  EXPECT_EQ(WriteTrackInfo(other, e, kWriteTagsAndInfo + kWriteShowError), TTagEditResult(trAdd));
  EXPECT_EQ(FBoxes, QStringList{u"Error: Saving tags for this type of file is not supported."_s});
  TPlaylistEntry back;
  EXPECT_EQ(ReadTrackInfo(other, back, kReadTagsAndInfo), TTagEditResult(trAdd));
  EXPECT_EQ(back.Intro, 1500);
  TPlaylistEntry cached;
  EXPECT_FALSE(Db().CacheGet(other, -1, cached).testFlag(crTag));

  const QString missing = FDir.File(u"gone.mp3"_s);
  TPlaylistEntry m;
  m.Title = u"stale"_s;
  EXPECT_EQ(ReadTrackInfo(missing, m, kReadTagsAndInfo), TTagEditResult());
  EXPECT_EQ(m.Title, QString());
  EXPECT_EQ(m.Filename, missing);
  EXPECT_EQ(WriteTrackInfo(missing, e, kWriteTagsAndInfo), TTagEditResult());
  EXPECT_FALSE(QFileInfo::exists(missing));

  TPlaylistEntry s;
  s.Duration = 5;
  EXPECT_EQ(ReadTrackInfo(u"http://radio.example/stream"_s, s, kReadTagsAndInfo), TTagEditResult());
  EXPECT_EQ(s.Filename, u"http://radio.example/stream"_s);
  EXPECT_EQ(s.Duration, 0);
  EXPECT_EQ(Db().GetTrackId(u"http://radio.example/stream"_s, false), -1);
}

TEST_F(TagEditTest, StorageNotSetRaisesButSpecialItemsStillRead) {
  StartStorage(aiNotSet);
  const QString fn = FDir.Write(u"x.mp3"_s, QByteArray("x"));
  TPlaylistEntry e;
  EXPECT_EQ(ReadTrackInfo(u"https://host/a"_s, e, kReadTags), TTagEditResult());
  EXPECT_EQ(e.Filename, u"https://host/a"_s);
  for (const auto& call : {std::function<void()>([&] { ReadTrackInfo(fn, e, kReadTags); }),
                           std::function<void()>([&] { WriteTrackInfo(fn, e, kWriteTags); })}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& ex) {
      EXPECT_EQ(ex.Message(), u"AdditionalInfoStorage is not set."_s);
    }
  }
}

// A read-only file still reads; a write that cannot reach the file reports
// no success for that part.
TEST_F(TagEditTest, ReadOnlyAndUnwritableTargets) {
  StartStorage(aiFile);
  const QString fn = Audio(u"ogg"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  SetRawTags(fn, {{"TITLE", "Locked"}});
  ASSERT_EQ(WriteTrackInfo(fn, Info(700, 1), kWriteInfoOnly), TTagEditResult(trAdd));
  ASSERT_TRUE(QFile(fn).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  TPlaylistEntry e;
  EXPECT_EQ(ReadTrackInfo(fn, e, kReadTagsAndInfo), trTag | trAdd);
  EXPECT_EQ(e.Title, u"Locked"_s);
  EXPECT_EQ(e.Intro, 700);
  // Its owner's tag write goes through as the information write does, and
  // the file stays read-only.
  e.Title = u"Unlocked"_s;
  EXPECT_EQ(WriteTrackInfo(fn, e, kWriteTags + kWriteShowError), TTagEditResult(trTag));
  EXPECT_TRUE(FBoxes.isEmpty()) << FBoxes.join(u'\n').toStdString();
  EXPECT_EQ(RawTag(fn, "TITLE"), u"Unlocked"_s);
  EXPECT_EQ(QFile(fn).permissions() & (QFileDevice::WriteOwner | QFileDevice::ReadOwner), QFileDevice::ReadOwner);
  FBoxes.clear();

  // Tags that cannot be saved: a damaged file, a line input without its file.
  const QString broken = FDir.Write(u"broken.flac"_s, QByteArray(2048, 'x'));
  TPlaylistEntry t;
  t.Title = u"Mic"_s;
  EXPECT_EQ(ReadTrackInfo(broken, t, kReadTags), TTagEditResult());
  EXPECT_EQ(WriteTrackInfo(broken, t, kWriteTags + kWriteShowError), TTagEditResult());
  EXPECT_EQ(FBoxes, QStringList{u"Error: An error occured while saving tag information."_s});
  FBoxes.clear();
  EXPECT_EQ(WriteTrackInfo(FDir.File(u"line3.in"_s), t, kWriteTags + kWriteShowError), TTagEditResult());
  EXPECT_EQ(FBoxes.value(FBoxes.size() - 1), u"Error: An error occured while saving tag information."_s);

  // The sidecar's place is taken by a folder: the information is not
  // written, so it is not reported as written.
  const QString blocked = Audio(u"mp3"_s, u"blocked"_s);
  ASSERT_TRUE(QDir().mkdir(blocked + u".kvdata"_s));
  FBoxes.clear();
  TPlaylistEntry b = Info(800, 5);
  b.Title = u"Blocked"_s;
  EXPECT_EQ(WriteTrackInfo(blocked, b, kWriteTagsAndInfo), TTagEditResult(trTag));
  EXPECT_EQ(FBoxes.size(), 1) << "the storage error is reported once";
}

// The file time survives a tag write, and the cache stays current for it.
TEST_F(TagEditTest, KeepModifiedTime) {
  StartStorage(aiAPE, true);
  const QString fn = Audio(u"mp3"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &before), 0);
  TPlaylistEntry e = Info(300, 1);
  e.Title = u"Timeless"_s;
  ASSERT_EQ(WriteTrackInfo(fn, e, kWriteTagsAndInfo), trTag | trAdd);
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(RawTag(fn, "TITLE"), u"Timeless"_s);
  TPlaylistEntry cached;
  EXPECT_TRUE(Db().CacheGet(fn, -1, cached).testFlag(crTag));
  EXPECT_EQ(cached.Title, u"Timeless"_s);
}

// A crash after the tag library replaced the file and before the cache took
// the new tags: every later read gets the file's tags, also when the write
// ran inside a batch, whose commit comes last.
TEST_F(TagEditTest, ACrashBetweenTheReplaceAndTheCacheNeverLeavesTheOldTagsCurrent) {
  for (const bool inBatch : {false, true}) {
    SCOPED_TRACE(inBatch ? "in a batch" : "alone");
    StartStorage(aiSQLite);
    const QString fn = Audio(u"mp3"_s, inBatch ? u"batch"_s : u"alone"_s);
    if (fn.isEmpty()) GTEST_SKIP() << FSkip;
    SetRawTags(fn, {{"TITLE", "Old"}});
    TPlaylistEntry e;
    ASSERT_TRUE(ReadTrackInfo(fn, e, kReadTags).testFlag(trTag));
    ASSERT_EQ(e.Title, u"Old"_s);
    // What the library's save leaves: the new tags in a new file, made
    // well within the 10 s a cached row counts as current.
    const QString next = FDir.File(u"next.mp3"_s);
    ASSERT_TRUE(QFile::copy(fn, next));
    SetRawTags(next, {{"TITLE", "New"}});

    TDatabaseParams p;
    p.DBPath = FDir.File(u"tracks.db"_s);
    p.UsrDir = FDir.Path() + u'/';
    Db().Disconnect();  // the child opens its own connection
    const int status = RunForked([&](int) {
      // The stub in place of the library; nothing else of the store is
      // restarted (its log threads did not survive the fork).
      SetTagLibFolder(QString::fromUtf8(STUB_FULL_DIR));
      InitTagLibLoader();
      InitAdditionalInfoStorage(aiSQLite, p);
      void* stub = ::dlopen(STUB_FULL_DIR "/libkestrova_taglib.so", RTLD_NOW | RTLD_NOLOAD);
      auto state = stub ? reinterpret_cast<TStubState* (*)()>(::dlsym(stub, "StubState")) : nullptr;
      if (!state) ::_exit(2);
      state()->ReplaceFrom = QFile::encodeName(next).toStdString();
      state()->ReplaceTo = QFile::encodeName(fn).toStdString();
      TPlaylistEntry edited;
      edited.Title = u"New"_s;
      std::optional<TdmSQLite::TBatch> batch;
      if (inBatch) batch.emplace(dmSQLite.load(), u"test"_s, false);
      (void)WriteTrackInfo(fn, edited, kWriteTags);
      ::_exit(1);  // the stub ends the process once the file is replaced
    }).first;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStubExitAfterReplace) << "status " << status;
    StartStorage(aiSQLite);
    ASSERT_EQ(RawTag(fn, "TITLE"), u"New"_s);
    for (int read = 0; read < 2; ++read) {
      TPlaylistEntry after;
      ASSERT_TRUE(ReadTrackInfo(fn, after, kReadTags).testFlag(trTag));
      EXPECT_EQ(after.Title, u"New"_s) << "read " << read;
    }
  }
}

// A writable file in a folder its user may not write: nothing new can go
// beside it, so tags and information are written in place, the undo record
// in the user's own folder.
TEST_F(TagEditTest, AFileInAFolderNotWritableIsWrittenInPlace) {
  StartStorage(aiAPE);
  const QString base = Audio(u"mp3"_s);
  if (base.isEmpty()) GTEST_SKIP() << FSkip;
  SetRawTags(base, {{"TITLE", "Kept"}});
  const QString folder = FDir.File(u"locked"_s);
  const QString state = FDir.File(u"state"_s);
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QDir().mkdir(state));
  const QString fn = folder + u"/track.mp3"_s;
  ASSERT_TRUE(QFile::copy(base, fn));
  const QByteArray whole = TTestDir::Read(fn);
  const QByteArray audio = whole.mid(whole.size() / 2, 500);
  const bool root = ::geteuid() == 0;
  // Root may write anywhere: the write runs as nobody, who owns the file
  // and may reach, but not change, the folder.
  constexpr uid_t kNobody = 65534;
  const QFileDevice::Permissions reach = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadOther | QFileDevice::ExeOther;
  ASSERT_TRUE(QFile::setPermissions(FDir.Path(), reach));
  ASSERT_TRUE(QFile::setPermissions(folder, root ? reach : QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  if (root) {
    ASSERT_EQ(::chown(QFile::encodeName(fn).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(QFile::encodeName(state).constData(), kNobody, kNobody), 0);
  }

  // A database nobody may write: without one that answers no tag write is
  // made at all.
  const QString nobodysDb = FDir.File(u"nobodys"_s);
  ASSERT_TRUE(QDir().mkdir(nobodysDb));
  ASSERT_TRUE(QFile::setPermissions(nobodysDb, reach | QFileDevice::WriteOther));
  Db().Disconnect();  // the child opens its own connection
  const auto [status, out] = RunForked([&](int fd) {
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      WriteLine(fd, u"cannot become nobody"_s);
      return;
    }
    ::setenv("XDG_STATE_HOME", QFile::encodeName(state).constData(), 1);
    TDatabaseParams p;
    p.DBPath = nobodysDb + u"/tracks.db"_s;
    p.UsrDir = nobodysDb + u'/';
    InitAdditionalInfoStorage(aiAPE, p);
    if (!dmSQLite.load()->PingResult()) {
      WriteLine(fd, u"no database"_s);
      return;
    }
    TPlaylistEntry e;
    e.Title = QString(6000, u't');  // past the padding: the audio moves
    const TTagEditResult tags = WriteTrackInfo(fn, e, kWriteTags + kWriteShowError);
    // The information grows too.
    (void)WriteTrackInfo(fn, Info(500, 2), kWriteInfoOnly);
    WriteLine(fd, u"tags %1"_s.arg(int(tags)));
    for (const QString& box : FBoxes) WriteLine(fd, box);
  });
  QFile::setPermissions(folder, reach);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(QString::fromUtf8(out), u"tags 1\n"_s);
  EXPECT_EQ(RawTag(fn, "TITLE"), QString(6000, u't'));
  TAPETag info;
  ASSERT_TRUE(info.ReadFromFile(fn));
  EXPECT_EQ(info.SeekField("Intro"), "500");
  EXPECT_TRUE(TTestDir::Read(fn).contains(audio)) << "the audio is all there";
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, kNobody);
  }
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"track.mp3"_s});
  EXPECT_TRUE(QDir(state + u"/Norvane/undo"_s).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The entry forms read and write Entry.Filename under the id they are given.
TEST_F(TagEditTest, EntryFormsUseTheGivenTrackId) {
  StartStorage(aiSQLite);
  const QString fn = Audio(u"flac"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  const int64_t other = Db().GetTrackId(FDir.File(u"other.flac"_s), true);
  ASSERT_NE(other, -1);

  TPlaylistEntry e = Info(1200, 5);
  e.Filename = fn;
  e.Title = u"Entry"_s;
  EXPECT_EQ(WriteEntryInfo(e, kWriteTagsAndInfo, other), trTag | trAdd);
  EXPECT_EQ(RawTag(fn, "TITLE"), u"Entry"_s);
  EXPECT_EQ(DbCopy(FDir.File(u"other.flac"_s)).Intro, 1200);
  EXPECT_EQ(DbCopy(fn).Intro, -2) << "the file's own row is not touched";

  TPlaylistEntry r;
  r.Filename = fn;
  EXPECT_EQ(ReadEntryInfo(r, kReadTagsAndInfo, nullptr, other), trTag | trAdd);
  EXPECT_EQ(r.TrackId, other);
  EXPECT_EQ(r.Filename, fn);
  EXPECT_EQ(r.Title, u"Entry"_s);
  EXPECT_EQ(r.Intro, 1200);

  e.Intro = 1300;
  EXPECT_EQ(WriteEntryInfo(e, kWriteInfoOnly, -1), TTagEditResult(trAdd));
  TPlaylistEntry own;
  own.Filename = fn;
  EXPECT_EQ(ReadEntryInfo(own, kReadInfoOnly, nullptr, -1), TTagEditResult(trAdd));
  EXPECT_EQ(own.TrackId, Db().GetTrackId(fn, false));
  EXPECT_EQ(own.Intro, 1300);
}

TEST_F(TagEditTest, MySqlStorageRoundTrip) {
  const std::optional<TMariaDbTestServer> server = MariaDbTestServer();
  SKIP_WITHOUT_MARIADB(server);
  const QString fn = Audio(u"mp3"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  TdmSQLite::SetMySQLPortForTest(server->Port);
  TDatabaseParams p;
  p.Host = server->Host;
  p.User = server->User;
  p.Pass = server->Password;
  p.Database = UniqueMariaDbName(*server);
  p.UsrDir = FDir.Path() + u'/';
  InitAdditionalInfoStorage(aiMySQL, p);
  ASSERT_TRUE(Db().PingResult()) << GetLastDatabaseError().toStdString();

  TPlaylistEntry e = Info(2500, 4);
  e.Title = u"Over MySQL"_s;
  EXPECT_EQ(WriteTrackInfo(fn, e, kWriteTagsAndInfo), trTag | trAdd);
  EXPECT_EQ(DbCopy(fn).Intro, 2500);
  TPlaylistEntry back;
  EXPECT_EQ(ReadTrackInfo(fn, back, kReadTagsAndInfo), trTag | trAdd);
  EXPECT_EQ(back.Title, u"Over MySQL"_s);
  EXPECT_EQ(back.Intro, 2500);
  EXPECT_EQ(back.Rating, 4);

  DoneStoreUnits();
  InitStoreUnits();  // TearDown's DoneStoreUnits finds a fresh state
  DropMariaDbDatabase(*server, p.Database);
}

// A track that is a FIFO, a folder or a link to a device: both writes say
// so, as the reads do.
TEST_F(TagEditTest, WritesToWhatIsNoRegularFileSayIt) {
  const QString fifo = FDir.File(u"pipe.mp3"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = FDir.File(u"folder.mp3"_s);
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString device = FDir.File(u"device.mp3"_s);
  ASSERT_TRUE(QFile::link(u"/dev/null"_s, device));
  for (const QString& fn : {fifo, folder, device}) {
    SCOPED_TRACE(fn.toStdString());
    // A fresh start for each: the information error is shown once a run.
    DoneStoreUnits();
    InitStoreUnits();
    StartStorage(aiAPE);
    FBoxes.clear();
    TPlaylistEntry e = Info(900, 3);
    e.Title = u"Nowhere"_s;
    EXPECT_EQ(WriteTrackInfo(fn, e, kWriteTags + kWriteShowError), TTagEditResult());
    ASSERT_EQ(FBoxes.size(), 1);
    EXPECT_EQ(FBoxes[0],
              u"Error: An error occured while saving tag information.\nCannot write \"%1\": not a regular file"_s.arg(fn));
    FBoxes.clear();
    EXPECT_EQ(WriteTrackInfo(fn, e, kWriteInfoOnly), TTagEditResult());
    ASSERT_EQ(FBoxes.size(), 1);
    EXPECT_TRUE(FBoxes[0].contains(u"Cannot write \"%1\": not a regular file"_s.arg(fn))) << FBoxes[0].toStdString();
  }
}

// A tag write that fails after the file was changed (a sync that failed,
// and an undo refused after it): the words say which tags the file holds,
// and the cached row holds them too.
TEST_F(TagEditTest, AFailedTagWriteSaysWhichTagsTheFileHolds) {
  StartStorage(aiSQLite);
  SetTagLibFolder(QString::fromUtf8(STUB_FULL_DIR));
  InitTagLibLoader();
  void* stub = ::dlopen(STUB_FULL_DIR "/libkestrova_taglib.so", RTLD_NOW | RTLD_NOLOAD);
  auto stubState = stub ? reinterpret_cast<TStubState* (*)()>(::dlsym(stub, "StubState")) : nullptr;
  ASSERT_TRUE(stubState);
  // What the stub reads from any file.
  TPlaylistEntry held;
  held.Title = u"Title"_s;
  held.Album = u"Album"_s;
  held.Genre = u"Genre"_s;
  held.Comment = u"Comment"_s;
  held.ExtW().Publisher = u"Publisher"_s;
  held.ExtW().AlbumArtist = u"Album Artist"_s;
  held.ExtW().Composer = u"Composer"_s;
  held.ExtW().Copyright = u"Copyright"_s;
  TPlaylistEntry other = held;
  other.Title = u"Other"_s;
  for (const auto& [written, words] : {std::pair{held, u"; the file holds the new tags"_s},
                                       std::pair{other, u"; the file holds its old tags"_s}}) {
    SCOPED_TRACE(words.toStdString());
    const QString fn = FDir.Write(u"track.mp3"_s, "old");
    const QString next = FDir.Write(u"next.mp3"_s, "new");
    TStubState& state = *stubState();
    state = TStubState{};
    state.ReplaceFrom = QFile::encodeName(next).toStdString();
    state.ReplaceTo = QFile::encodeName(fn).toStdString();
    state.ExitAfterReplace = false;
    state.WriteFails = true;
    FBoxes.clear();
    EXPECT_FALSE(WriteTrackInfo(fn, written, kWriteTags + kWriteShowError).testFlag(trTag));
    ASSERT_EQ(FBoxes.size(), 1);
    EXPECT_TRUE(FBoxes[0].startsWith(u"Error: An error occured while saving tag information.\nCannot write \""_s))
        << FBoxes[0].toStdString();
    EXPECT_TRUE(FBoxes[0].endsWith(words)) << FBoxes[0].toStdString();
    TPlaylistEntry cached;
    EXPECT_TRUE(Db().CacheGet(fn, -1, cached).testFlag(crTag));
    EXPECT_EQ(cached.Title, u"Title"_s) << "the cached row holds other tags than the file";
  }
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitTagLibLoader();
}

// A tool that opens a SQLite library, reads a track and ends without the
// store's teardown: the exit handlers close what is open, and the process
// ends with its own code.
TEST_F(TagEditTest, AProcessThatEndsWithTheDatabaseOpenEndsWithItsOwnCode) {
  const QString fn = Audio(u"mp3"_s);
  if (fn.isEmpty()) GTEST_SKIP() << FSkip;
  for (const char* end : {"return", "exit"}) {
    SCOPED_TRACE(end);
    QTemporaryDir data;
    QProcess p;
    p.start(QStringLiteral(STORE_EXIT_PROBE),
            {QStringLiteral(KESTROVA_TAGLIB_DIR), data.path(), fn, QLatin1String(end)});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 7) << "the track was not read";
  }
}

}  // namespace TagEdit_test
