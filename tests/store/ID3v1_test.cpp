/*
 * Tests the ID3v1 support: the genre table, packing a playlist entry into the fixed 128-byte tag
 * and back, and reading and writing a tag at the end of a file. The file tests swap in a message
 * box handler that records every box, so error reports can be checked without any user. WriteID3v1
 * is driven through a table of starting files, and a file step hook makes the system refuse a
 * write. ReadID3v1 accepts only a tag that closes a file long enough to hold one.
 */
#include "store/ID3v1.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/BaseType.h"
#include "platform/file_replace.h"
#include "platform/msgbox.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// Exposes the raw tag bytes, all tag.size() of them, as a QByteArray for byte-offset checks.
QByteArray Bytes(const TID3v1Tag& tag) { return QByteArray(tag.data(), qsizetype(tag.size())); }

// Builds a tag from raw bytes: a shorter input leaves the rest zero-filled, and a longer one is
// cut to the tag size.
TID3v1Tag TagOf(const QByteArray& bytes) {
  TID3v1Tag tag{};
  std::memcpy(tag.data(), bytes.constData(), std::min<size_t>(tag.size(), size_t(bytes.size())));
  return tag;
}

// Fixed values in every field except title and genre; the comment holds a non-ASCII character so
// the encoding of the written bytes shows.
TPlaylistEntry Entry(const QString& title, const QString& genre) {
  TPlaylistEntry e;
  e.Title = title;
  e.Artist = QStringLiteral("Artist");
  e.Album = QStringLiteral("Album");
  e.Year = QStringLiteral("1999");
  e.Comment = QStringLiteral("Café");
  e.Genre = genre;
  return e;
}

}  // namespace

TEST(ID3v1Genres, TableIsTheFixedList) {
  const std::pair<int, const char*> pins[] = {{0, "Blues"},        {17, "Rock"},         {67, "Psychadelic"},
                                              {79, "Hard Rock"},   {80, "Folk"},         {92, "Progessive Rock"},
                                              {123, "A capella"},  {133, "Negerpunk"},   {147, "Synthpop"}};
  for (const auto& [index, name] : pins) EXPECT_EQ(ID3v1GenreName(index), QString::fromLatin1(name)) << index;
  EXPECT_TRUE(ID3v1GenreName(148).isEmpty());
  EXPECT_TRUE(ID3v1GenreName(-1).isEmpty());
}

TEST(ID3v1Entry, LayoutAndRoundTrip) {
  TID3v1Tag tag;
  // 31 characters, one more than the 30-byte title field holds, so the last character ('4') must
  // be dropped.
  const QString title31 = QStringLiteral("abcdefghijklmnopqrstuvwxyz01234");
  EntryToID3v1(tag, Entry(title31, QStringLiteral(" rock ")));
  const QByteArray b = Bytes(tag);
  EXPECT_EQ(b.left(3), QByteArray("TAG"));
  EXPECT_EQ(b.mid(3, 30), title31.left(30).toLatin1()) << "full field, no terminator";
  // Offsets follow the ID3v1 layout: title at 3, artist at 33, album at 63, year at 93 (4 bytes),
  // comment at 97, genre byte at 127.
  EXPECT_EQ(b.mid(33, 7), QByteArray("Artist") + '\0');
  EXPECT_EQ(b.mid(93, 4), QByteArray("1999"));
  EXPECT_EQ(b.mid(97, 5), QByteArray("Caf\xE9") + '\0') << "system code page, not UTF-8";
  // The entry's genre " rock " is stored as 17, the index pinned to "Rock" above, so the lookup
  // ignores surrounding spaces and letter case.
  EXPECT_EQ(uint8_t(b[127]), 17);

  TPlaylistEntry back;
  ID3v1ToEntry(tag, back);
  EXPECT_EQ(back.Title, title31.left(30));
  EXPECT_EQ(back.Artist, QStringLiteral("Artist"));
  EXPECT_EQ(back.Album, QStringLiteral("Album"));
  EXPECT_EQ(back.Year, QStringLiteral("1999"));
  EXPECT_EQ(back.Comment, QStringLiteral("Café"));
  EXPECT_EQ(back.Genre, QStringLiteral("Rock"));
}

TEST(ID3v1Entry, UnknownGenreIsNoneAndLeavesTheEntryGenre) {
  TID3v1Tag tag;
  EntryToID3v1(tag, Entry(QStringLiteral("t"), QStringLiteral("Polka Trance Fusion")));
  // A genre name missing from the table is written as byte 255.
  EXPECT_EQ(uint8_t(tag[127]), 255);
  TPlaylistEntry back;
  back.Genre = QStringLiteral("Kept");
  ID3v1ToEntry(tag, back);
  // Reading genre 255 leaves whatever genre the entry already had.
  EXPECT_EQ(back.Genre, QStringLiteral("Kept"));
}

TEST(ID3v1Entry, FieldsAreTrimmed) {
  // The title field starts with spaces and ends with a space and a control byte; genre 200 is past
  // the last table index, 147.
  QByteArray raw = QByteArray("TAG") + "  Padded \x01";
  raw.resize(128, '\0');
  raw[127] = char(200);
  TPlaylistEntry back;
  ID3v1ToEntry(TagOf(raw), back);
  EXPECT_EQ(back.Title, QStringLiteral("Padded"));
}

class ID3v1FileTest : public ::testing::Test {
protected:
  // Every box is recorded and answered IDOK so no test blocks; TearDown puts the previous handler
  // back.
  void SetUp() override {
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
  }
  void TearDown() override { SetMessageBoxHandler(FOld); }

  TTestDir FDir;
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOld;
};

TEST_F(ID3v1FileTest, WriteDecisionTable) {
  TID3v1Tag tag;
  EntryToID3v1(tag, Entry(QStringLiteral("New"), QStringLiteral("Jazz")));
  const QByteArray newTag = Bytes(tag);
  QByteArray oldTag = QByteArray("TAG") + "Old";
  oldTag.resize(128, '\0');
  const QByteArray audio(300, 'a');
  // Zero-filled, so it lacks the "TAG" marker; writing it removes an existing trailing tag or
  // leaves a tagless file as it is.
  TID3v1Tag notATag{};

  struct TCase {
    const char* Name;
    QByteArray Start;
    const TID3v1Tag* Write;
    QByteArray Expected;
  };
  const TCase cases[] = {
      {"replace", audio + oldTag, &tag, audio + newTag},
      {"append", audio, &tag, audio + newTag},
      {"append to a short file", QByteArray("tiny"), &tag, QByteArray("tiny") + newTag},
      {"remove", audio + oldTag, &notATag, audio},
      {"nothing", audio, &notATag, audio},
      {"a file that is only a tag", oldTag, &tag, newTag},
  };
  // Every case rewrites the same file name, so each starts from its own content.
  for (const TCase& c : cases) {
    const QString fn = FDir.Write(QStringLiteral("line.in"), c.Start);
    EXPECT_TRUE(WriteID3v1(fn, *c.Write)) << c.Name;
    EXPECT_EQ(TTestDir::Read(fn), c.Expected) << c.Name;
  }
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(ID3v1FileTest, ReadFindsOnlyATrailingTag) {
  TID3v1Tag tag;
  EntryToID3v1(tag, Entry(QStringLiteral("T"), QString()));
  TID3v1Tag read;
  EXPECT_TRUE(ReadID3v1(FDir.Write(QStringLiteral("a"), QByteArray(50, 'x') + Bytes(tag)), read));
  EXPECT_EQ(Bytes(read), Bytes(tag));
  // 500 bytes that do not end in a tag, then a 3-byte file shorter than any tag: both reads fail.
  EXPECT_FALSE(ReadID3v1(FDir.Write(QStringLiteral("b"), QByteArray(500, 'x')), read));
  EXPECT_FALSE(ReadID3v1(FDir.Write(QStringLiteral("c"), QByteArray("TAG")), read));
  // A failed read leaves the output tag zeroed rather than holding the earlier result.
  EXPECT_EQ(Bytes(read), QByteArray(128, '\0'));
  EXPECT_FALSE(ReadID3v1(FDir.File(QStringLiteral("missing")), read));
}

namespace id3v1_test {
// Fails only the step named "write" with ENOSPC; every other step proceeds, so the refusal comes
// after the file is opened.
int NoSpaceOnWrite(const char* step) { return std::strcmp(step, "write") == 0 ? ENOSPC : 0; }
}  // namespace id3v1_test

// A write the system refuses says why, naming the file, and leaves it whole.
TEST_F(ID3v1FileTest, AWriteTheSystemRefusesGivesItsReason) {
  TID3v1Tag old, tag;
  EntryToID3v1(old, Entry(QStringLiteral("Old"), QString()));
  EntryToID3v1(tag, Entry(QStringLiteral("New"), QString()));
  const QByteArray bytes = QByteArray(500, 'x') + Bytes(old);
  const QString fn = FDir.Write(QStringLiteral("line3.in"), bytes);
  QString error;
  SetFileStepHook(&id3v1_test::NoSpaceOnWrite);
  const bool written = WriteID3v1(fn, tag, &error);
  SetFileStepHook(nullptr);
  EXPECT_FALSE(written);
  // The error string names the file and carries the system's text for ENOSPC, and no box is shown.
  EXPECT_TRUE(error.contains(fn)) << error.toStdString();
  EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << error.toStdString();
  EXPECT_EQ(TTestDir::Read(fn), bytes);
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(ID3v1FileTest, MissingFileShowsTheErrorBox) {
  TID3v1Tag tag;
  EntryToID3v1(tag, Entry(QStringLiteral("T"), QString()));
  const QString fn = FDir.File(QStringLiteral("line2.in"));
  // A missing file fails the write instead of being created, and exactly one error box reports it.
  EXPECT_FALSE(WriteID3v1(fn, tag));
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Error: file %1 not found!").arg(fn));
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("TagEdit"));
  EXPECT_EQ(FBoxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
}
