// The tag library's cached read stream must hand TagLib exactly the bytes
// and positions stdio would: a slip at a block edge corrupts every tag.
#include "kestrova_taglib/read_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_dir.h"

namespace {

using TagLib::IOStream;

constexpr long kBlock = 16 * 1024;

class ReadStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::mt19937 gen(7);
    FBytes.resize(5 * kBlock + 123);
    for (char& c : FBytes) c = char(gen());
    FPath = FDir.Write("data.bin", FBytes);
  }
  QByteArray Expected(long pos, long len) const { return FBytes.mid(pos, len); }
  static QByteArray Got(const TagLib::ByteVector& v) { return QByteArray(v.data(), int(v.size())); }

  TTestDir FDir;
  QString FPath;
  QByteArray FBytes;
};

TEST_F(ReadStreamTest, ReadsMatchTheFileAtEveryEdge) {
  struct TCase {
    long Pos;
    long Len;
  };
  const long size = long(5 * kBlock + 123);
  const TCase cases[] = {
      {0, 10},                  // a header
      {kBlock - 3, 6},          // across one block edge
      {kBlock - 1, kBlock + 2}, // across two edges
      {100, 3 * kBlock},        // past the cache, straight from the file
      {size - 128, 128},        // a trailing tag
      {size - 10, 50},          // cut at the end
      {size, 10},               // at the end: nothing
      {size + 500, 10},         // past the end: nothing
  };
  TReadStream s(FPath.toLocal8Bit().constData());
  ASSERT_TRUE(s.isOpen());
  EXPECT_TRUE(s.readOnly());
  EXPECT_EQ(s.length(), size);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.Pos << " len " << c.Len);
    s.seek(c.Pos);
    const QByteArray want = Expected(c.Pos, c.Len);
    EXPECT_EQ(Got(s.readBlock(c.Len)), want);
    EXPECT_EQ(s.tell(), c.Pos + want.size());
  }
}

TEST_F(ReadStreamTest, SeeksFromEveryOriginAndRefusesBeforeTheStart) {
  TReadStream s(FPath.toLocal8Bit().constData());
  s.seek(-128, IOStream::End);
  EXPECT_EQ(s.tell(), s.length() - 128);
  s.seek(-28, IOStream::Current);
  EXPECT_EQ(s.tell(), s.length() - 156);
  EXPECT_EQ(Got(s.readBlock(3)), Expected(s.length() - 156, 3));
  s.seek(-1);
  EXPECT_EQ(s.tell(), s.length() - 153) << "a seek before the start leaves the position";
}

TEST_F(ReadStreamTest, RandomReadsThroughTheCacheMatchTheFile) {
  // More distinct blocks than the cache holds, so blocks are evicted and read again.
  TReadStream s(FPath.toLocal8Bit().constData());
  std::mt19937 gen(11);
  std::uniform_int_distribution<long> pos(0, long(FBytes.size()) - 1), len(0, 2 * kBlock);
  for (int i = 0; i < 2000; ++i) {
    const long p = pos(gen), n = len(gen);
    s.seek(p);
    ASSERT_EQ(Got(s.readBlock(n)), Expected(p, n)) << "read " << i << " at " << p << " of " << n;
  }
}

TEST_F(ReadStreamTest, MissingFilesAndFoldersDoNotOpen) {
  TReadStream missing(FDir.File("none.bin").toLocal8Bit().constData());
  EXPECT_FALSE(missing.isOpen());
  EXPECT_TRUE(missing.readBlock(10).isEmpty());
  TReadStream folder(FDir.Path().toLocal8Bit().constData());
  EXPECT_FALSE(folder.isOpen());
}

TEST(ReadStreamBudget, ScansBetweenHeadAndTailStopAtTheBudget) {
  // A scan 1 KiB at a time, as TagLib looks for an audio frame.
  const long edge = TReadStream::kEdgeBytes, size = 2 * edge + 8 * kBlock;
  std::mt19937 gen(3);
  QByteArray bytes(size, '\0');
  for (char& c : bytes) c = char(gen());
  TTestDir dir;
  const QString path = dir.Write("scan.bin", bytes);
  TReadStream s(path.toLocal8Bit().constData(), 2 * kBlock);
  long scanned = 0;
  for (long pos = edge; pos < size - edge; pos += 1024) {
    s.seek(pos);
    const TagLib::ByteVector got = s.readBlock(1024);
    if (got.isEmpty()) break;
    ASSERT_EQ(QByteArray(got.data(), int(got.size())), bytes.mid(pos, 1024));
    scanned += got.size();
  }
  EXPECT_EQ(scanned, 2 * kBlock) << "the scan ends where the budget does";
  EXPECT_TRUE(s.ScanCut());
  // The tags' places and one large read are not scans.
  s.seek(0);
  EXPECT_EQ(s.readBlock(10).size(), 10u);
  s.seek(-128, IOStream::End);
  EXPECT_EQ(s.readBlock(128).size(), 128u);
  s.seek(edge + 5 * kBlock);
  EXPECT_EQ(s.readBlock(3 * kBlock).size(), unsigned(3 * kBlock));
}

}  // namespace
