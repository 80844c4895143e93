/*
 * Checks which picture is taken as a track's folder artwork. The fixture builds folders whose
 * files each hold their own name, loads through LoadArtworkFromFolder into an in-memory buffer,
 * and compares the bytes, so the result names the file that was picked. The tests show that a
 * folder's listing is kept until the folder's modification time changes, so SetUp clears those
 * kept listings first. The cases cover the name order, the no-cover fallback, the log lines, the
 * kept listing, the size limit and LoadNoCoverPicture.
 */
#include "store/tag_artwork.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <utime.h>

#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// A folder of named files, each holding its own name as bytes, so the
/// stream shows which file was taken.
class ArtworkFolderTest : public ::testing::Test {
protected:
  // Clears the kept folder listings before each test, so no listing from an earlier test can
  // answer for this one.
  void SetUp() override { ClearArtworkFolderCache(); }

  // Names ending in '/' become empty subfolders, and every other name becomes a file holding that
  // name in UTF-8. Calling it again on an existing folder adds to that folder, because mkpath also
  // succeeds when the path is already there.
  QString MakeFolder(const QString& name, const QStringList& files) {
    const QString folder = FDir.File(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const QString& f : files) {
      if (f.endsWith(QLatin1Char('/'))) {
        EXPECT_TRUE(QDir(folder).mkdir(f.chopped(1)));
        continue;
      }
      QFile file(QDir(folder).filePath(f));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(f.toUtf8());
    }
    return folder;
  }

  // The buffer must be open for writing before the call. Whatever the loader wrote comes back as
  // is, so an empty result means no picture was taken.
  QByteArray Load(const QString& track, const TArtworkSource& source) {
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    LoadArtworkFromFolder(track, stream, source);
    return stream.data();
  }

  // Only the folder search is switched on and there is no no-cover file, so a miss gives empty
  // bytes rather than a fallback.
  TArtworkSource FromFolder() const {
    TArtworkSource source;
    source.ReadCoverFromFolder = true;
    return source;
  }

  TTestDir FDir;
};

// Sets both the access time and the modification time to the given seconds. The cache test uses it
// to hold a folder's time still after changing the folder, or to move the time on.
void SetFolderTime(const QString& folder, time_t seconds) {
  const utimbuf times{seconds, seconds};
  ASSERT_EQ(utime(QFile::encodeName(folder).constData(), &times), 0);
}

}  // namespace

TEST_F(ArtworkFolderTest, SearchOrder) {
  struct TCase {
    const char* Folder;
    QStringList Files;
    const char* Expected;  // empty: nothing taken
  };
  // Cases where the track's own name matches, whatever its case, win over folder.jpg and
  // albumartsmall.jpg. Subfolders named like pictures are never taken. In the "ext" case, .bmp,
  // .jpeg and a bare "cover" are not taken, yet in the "Album" case a bare "album" is taken over
  // folder.jpg.
  const TCase cases[] = {
      {"own", {"a.mp3", "a.jpg", "folder.jpg", "albumartsmall.jpg"}, "a.jpg"},
      {"ownCase", {"a.mp3", "A.JPG", "folder.jpg"}, "A.JPG"},
      {"small", {"a.mp3", "folder.jpg", "albumartsmall.jpg"}, "albumartsmall.jpg"},
      {"smallCase", {"a.mp3", "cover.jpg", "AlbumArtSmall.JPG"}, "AlbumArtSmall.JPG"},
      {"front", {"a.mp3", "Front Cover.png"}, "Front Cover.png"},
      {"Album", {"a.mp3", "folder.jpg", "album"}, "album"},
      {"upper", {"a.mp3", "FOLDER.JPG", "back cover.gif"}, "FOLDER.JPG"},
      {"tie", {"a.mp3", "front.gif", "back cover.jpg"}, "back cover.jpg"},  // first in listing order
      {"ext", {"a.mp3", "cover.bmp", "cover", "front.jpeg"}, ""},
      {"dirs", {"a.mp3", "folder.jpg/", "a.jpg/"}, ""},
      {"other", {"a.mp3", "b.jpg", "notes.txt"}, ""},
  };
  // Each case gets its own folder, so files from one case cannot be picked in another.
  for (const TCase& c : cases) {
    const QString folder = MakeFolder(QString::fromLatin1(c.Folder), c.Files);
    EXPECT_EQ(Load(QDir(folder).filePath(QStringLiteral("a.mp3")), FromFolder()), QByteArray(c.Expected))
        << c.Folder;
  }
}

TEST_F(ArtworkFolderTest, NoCoverPictureIsTheFallback) {
  const QString folder = MakeFolder(QStringLiteral("f"), {"a.mp3", "folder.jpg"});
  const QString track = QDir(folder).filePath(QStringLiteral("a.mp3"));
  // Its content is "NOCOVER", which tells a fallback apart from any folder file.
  const QString noCover = FDir.Write(QStringLiteral("nocover.png"), "NOCOVER");

  TArtworkSource source;
  source.NoCoverFN = noCover;
  EXPECT_EQ(Load(track, source), QByteArray("NOCOVER")) << "folder search switched off";
  source.ReadCoverFromFolder = true;
  EXPECT_EQ(Load(track, source), QByteArray("folder.jpg"));
  // A track given as an http address is not searched as a folder, even though the rest of the text
  // is a real path.
  EXPECT_EQ(Load(QStringLiteral("http://example.org/") + track, source), QByteArray("NOCOVER"))
      << "a stream address has no folder";
  EXPECT_EQ(Load(QDir(MakeFolder(QStringLiteral("empty"), {})).filePath(QStringLiteral("x.mp3")), source),
            QByteArray("NOCOVER"));
  // With the fallback file itself missing, a miss yields no bytes at all. The "empty" folder made
  // just above is reused here.
  source.NoCoverFN = FDir.File(QStringLiteral("missing.png"));
  EXPECT_EQ(Load(QDir(FDir.File(QStringLiteral("empty"))).filePath(QStringLiteral("x.mp3")), source), QByteArray());
}

TEST_F(ArtworkFolderTest, LogsTheSearch) {
  const QString folder = MakeFolder(QStringLiteral("log"), {"a.mp3", "folder.jpg"});
  QStringList lines;
  TArtworkSource source = FromFolder();
  source.Log = [&lines](const QString& line) { lines << line; };
  (void)Load(QDir(folder).filePath(QStringLiteral("a.mp3")), source);
  // "Artwork sz: 10" is the byte length of "folder.jpg", which is what the picked file holds.
  EXPECT_EQ(lines, (QStringList{QStringLiteral("Loading artwork from folder"),
                                QStringLiteral("Artwork fn: ") + QDir(folder).filePath(QStringLiteral("folder.jpg")),
                                QStringLiteral("Artwork sz: 10")}));
  lines.clear();
  (void)Load(FDir.File(QStringLiteral("nowhere/a.mp3")), source);
  // For a folder that does not exist, the file-name line is logged empty and no size line follows.
  EXPECT_EQ(lines, (QStringList{QStringLiteral("Loading artwork from folder"), QStringLiteral("Artwork fn: ")}));
}

TEST_F(ArtworkFolderTest, FolderIsListedOnceUntilItChanges) {
  const QString folder = MakeFolder(QStringLiteral("cache"), {"a.mp3", "b.mp3", "cover.jpg"});
  // A fixed time lets the next step add files and then put the same time back.
  SetFolderTime(folder, 1000000000);
  const QString a = QDir(folder).filePath(QStringLiteral("a.mp3"));
  EXPECT_EQ(Load(a, FromFolder()), QByteArray("cover.jpg"));

  // A new file with the folder time put back: the kept listing answers, and
  // the other track's own name is still looked up in it.
  MakeFolder(QStringLiteral("cache"), {"folder.jpg", "b.jpg"});
  // The same modification time makes the kept listing answer, so the new folder.jpg and b.jpg stay
  // unseen.
  SetFolderTime(folder, 1000000000);
  EXPECT_EQ(Load(a, FromFolder()), QByteArray("cover.jpg"));
  EXPECT_EQ(Load(QDir(folder).filePath(QStringLiteral("b.mp3")), FromFolder()), QByteArray("cover.jpg"));

  // A new modification time makes the folder be listed again. Now folder.jpg wins over cover.jpg
  // for a.mp3, and b.mp3 finds its own b.jpg.
  SetFolderTime(folder, 1000000100);
  EXPECT_EQ(Load(a, FromFolder()), QByteArray("folder.jpg")) << "a changed folder is listed again";
  EXPECT_EQ(Load(QDir(folder).filePath(QStringLiteral("b.mp3")), FromFolder()), QByteArray("b.jpg"));
}

TEST_F(ArtworkFolderTest, OversizedPictureIsNotRead) {
  const QString folder = MakeFolder(QStringLiteral("big"), {"a.mp3"});
  QFile big(QDir(folder).filePath(QStringLiteral("folder.jpg")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(big.resize(kMaxArtworkBytes + 1));  // sparse: no disk used
  big.close();
  // One byte over kMaxArtworkBytes means nothing is read.
  EXPECT_TRUE(Load(QDir(folder).filePath(QStringLiteral("a.mp3")), FromFolder()).isEmpty());

  ASSERT_TRUE(big.resize(kMaxArtworkBytes));
  EXPECT_EQ(Load(QDir(folder).filePath(QStringLiteral("a.mp3")), FromFolder()).size(), kMaxArtworkBytes)
      << "the limit itself is allowed";
}

TEST_F(ArtworkFolderTest, LoadNoCoverPicture) {
  // Both an empty name and a missing file give a null stream, and only an existing file yields a
  // stream.
  EXPECT_EQ(LoadNoCoverPicture(QString()), nullptr);
  EXPECT_EQ(LoadNoCoverPicture(FDir.File(QStringLiteral("missing.png"))), nullptr);
  const auto stream = LoadNoCoverPicture(FDir.Write(QStringLiteral("nocover.png"), "PICTURE"));
  ASSERT_NE(stream, nullptr);
  // The stream comes back rewound to position 0, ready to read from the start.
  EXPECT_EQ(stream->pos(), 0);
  EXPECT_EQ(stream->readAll(), QByteArray("PICTURE"));
}
