/*
 * Exercises TAPETag's read, write and remove paths against byte fixtures built here by hand, so
 * every expected file is compared byte for byte without going through the codec. Files live in a
 * temporary folder. TMemStore reaches store branches a real file cannot, and TXattrByteStore keeps
 * the tag in extended attributes split into chunks. The tests pin the item limits, how a damaged
 * tag blocks every change, what may trail the tag (ID3v1, a pad byte) and how file modes survive a
 * write.
 */
#include "store/APETag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QFile>
#include <QLocale>
#include <QtEndian>
#include <cerrno>

#include "foundation/hx_errors.h"
#include "store/ByteStore.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace APETag_test {

namespace {

// ---- Fixture bytes, built independently of the codec ----

QByteArray Le32(uint32_t v) {
  // Four bytes, least significant first, the form used by every length, count and flag field
  // below.
  QByteArray b(4, '\0');
  qToLittleEndian(v, b.data());
  return b;
}

QByteArray Item(const QByteArray& key, const QByteArray& value, uint32_t flags = 0) {
  // Item layout is value length, flags, key, a zero byte, then the value. For example,
  // Item("K","v") is 4+4+1+1+1 = 11 bytes.
  return Le32(uint32_t(value.size())) + Le32(flags) + key + '\0' + value;
}

QByteArray HeaderOrFooter(uint32_t tagSize, uint32_t count, uint32_t flags) {
  // Always 32 bytes: the 8-byte preamble, version 2000, tag size, item count, flags and 8 zero
  // bytes.
  return QByteArray("APETAGEX") + Le32(2000) + Le32(tagSize) + Le32(count) + Le32(flags) +
         QByteArray(8, '\0');
}

/// A whole tag as the host writes it: header, items, footer.
QByteArray ApeTag(const QList<QByteArray>& items, bool header = true) {
  QByteArray body;
  for (const QByteArray& i : items) body += i;
  // The size counts the items and the footer but not the header. One 11-byte item gives a size of
  // 43, and the whole tag is 32+11+32 = 75 bytes.
  const uint32_t size = uint32_t(body.size() + 32);
  const uint32_t count = uint32_t(items.size());
  // The footer's flags stay the same when header is false, so footer-only tags built this way
  // still carry the footer flags of a tag with a header.
  return (header ? HeaderOrFooter(size, count, 0xA0000000) : QByteArray()) + body +
         HeaderOrFooter(size, count, 0x80000000);
}

QByteArray Id3v1(const QByteArray& title) {
  QByteArray t = "TAG" + title;
  t.resize(128, '\0');
  // Only the TAG marker, the title and the last byte are set; the block is always 128 bytes.
  t[127] = char(255);
  return t;
}

// 604 bytes that every test expects to find unchanged ahead of any tag.
const QByteArray kAudio = QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(600, '\x55');

/// A store in memory, to reach the branches a real file cannot (an owner
/// who may not change the mode).
class TMemStore : public TByteStore {
public:
  QByteArray Data;
  // False makes Open throw EFOpenError, as a missing file would.
  bool Present = true;
  bool ReadOnly = false;
  // When false, RemoveReadOnly fails and leaves ReadOnly set.
  bool MayChangeMode = true;
  bool StreamName = false;

  QString Name() const override { return QStringLiteral("mem"); }
  bool IsStreamOrSidecar() const override { return StreamName; }
  bool Exists() const override { return Present; }
  void Create() override { Present = true; }
  bool IsReadOnly() const override { return ReadOnly; }
  bool RemoveReadOnly() override {
    if (MayChangeMode) ReadOnly = false;
    return MayChangeMode;
  }
  void Open(bool) override {
    if (!Present) throw EFOpenError(QStringLiteral("Cannot open mem"));
  }
  void Close() override {}
  int64_t Size() const override { return Data.size(); }
  int64_t ReadAt(int64_t pos, char* buffer, int64_t len) override {
    // Clamps the count to the bytes left, and to zero at or past the end, so a read beyond Data
    // copies nothing.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(len, Data.size() - pos));
    std::memcpy(buffer, Data.constData() + pos, size_t(n));
    return n;
  }
  void Truncate(int64_t size) override { Data.truncate(qsizetype(size)); }
  void Append(const char* d, int64_t len) override { Data.append(d, qsizetype(len)); }
  void WriteAt(int64_t pos, const char* d, int64_t len) override { std::memcpy(Data.data() + pos, d, size_t(len)); }
  void Flush() override {}
};

class APETagTest : public ::testing::Test {
protected:
  TTestDir FDir;
};

}  // namespace

TEST_F(APETagTest, WritesHeaderItemsAndFooterByteForByte) {
  const QString fn = FDir.Write(QStringLiteral("a.mp3"), kAudio);
  TAPETag tag;
  tag.EditField("Artist", QByteArray("Zoë"));
  tag.EditField("PlayCount", 7);
  tag.EditField("Level", 0.75);
  ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
  // Numbers are stored as text: the int 7 as "7" and the double 0.75 as "0.75". Text is written as
  // UTF-8, so ë takes two bytes. The new tag follows the audio and has a header.
  const QByteArray expected =
      kAudio + ApeTag({Item("Artist", "Zo\xC3\xAB"), Item("PlayCount", "7"), Item("Level", "0.75")});
  EXPECT_EQ(TTestDir::Read(fn), expected);
}

TEST_F(APETagTest, ReadsItemsInFileOrderAndTrimsKeys) {
  // The first key is wrapped in a space, a control byte and a tab, which reading trims away. The
  // second item has nonzero flags and is still read. The empty value is kept on read.
  const QByteArray fixture =
      kAudio + ApeTag({Item(" \x01Title\t", "One"), Item("CUEIN", "1500", 0x3), Item("Empty", "")});
  const QString fn = FDir.Write(QStringLiteral("a.ape"), fixture);
  TAPETag tag;
  ASSERT_TRUE(tag.ReadFromFile(fn));
  EXPECT_TRUE(tag.Exists());
  ASSERT_EQ(tag.Fields().size(), 3);
  EXPECT_EQ(tag.Fields()[0].Name, QByteArray("Title"));
  EXPECT_EQ(tag.Fields()[2].Name, QByteArray("Empty"));
  // SeekField matches keys ignoring case, and a missing key gives an empty array.
  EXPECT_EQ(tag.SeekField("cueIn"), QByteArray("1500"));
  EXPECT_EQ(tag.SeekField("missing"), QByteArray());
}

TEST_F(APETagTest, KeyBytesAreTheSystemCodePage) {
  const QString fn = FDir.Write(QStringLiteral("a.ape"), kAudio + ApeTag({Item("Caf\xE9", "x")}));
  TAPETag tag;
  ASSERT_TRUE(tag.ReadFromFile(fn));
  ASSERT_EQ(tag.Fields().size(), 1);
  // The single key byte 0xE9 is decoded with the system code page and comes back as its two-byte
  // UTF-8 form.
  EXPECT_EQ(tag.Fields()[0].Name, QByteArray("Caf\xC3\xA9"));
}

TEST_F(APETagTest, ReadingStopsAtTheFirstItemOutsideTheLimits) {
  struct TCase {
    const char* Name;
    QByteArray Bad;
  };
  // Each bad item sits between two good ones under a footer claiming 3 items. 20971521 is one byte
  // over 20 MiB, and a length of 5000 runs far past the two value bytes and the footer.
  const TCase cases[] = {
      {"key of 513 bytes", Item(QByteArray(513, 'K'), "v")},
      {"value over 20 MiB", Le32(20971521) + Le32(0) + "Big" + '\0' + "x"},
      {"value running into the footer", Le32(5000) + Le32(0) + "Long" + '\0' + "xy"},
  };
  for (const TCase& c : cases) {
    QByteArray body = Item("Good", "1") + c.Bad + Item("After", "2");
    const uint32_t size = uint32_t(body.size() + 32);
    const QString fn = FDir.Write(QStringLiteral("a.ape"), kAudio + body + HeaderOrFooter(size, 3, 0x80000000));
    TAPETag tag;
    // Reading stops at the bad item. It fails with the damage message, the tag still counts as
    // present, and only Good is kept.
    EXPECT_FALSE(tag.ReadFromFile(fn)) << c.Name << ": the items behind the damage are lost, not read";
    EXPECT_EQ(tag.LastError(), QStringLiteral("the file's APE tag is damaged")) << c.Name;
    EXPECT_TRUE(tag.Exists()) << c.Name;
    ASSERT_EQ(tag.Fields().size(), 1) << c.Name;
    EXPECT_EQ(tag.Fields()[0].Name, QByteArray("Good")) << c.Name;
  }
  // A key of exactly 512 bytes is still accepted.
  const QString fn = FDir.Write(QStringLiteral("b.ape"), kAudio + ApeTag({Item(QByteArray(512, 'K'), "v")}));
  TAPETag tag;
  ASSERT_TRUE(tag.ReadFromFile(fn));
  EXPECT_EQ(tag.Fields().size(), 1);
}

TEST_F(APETagTest, FooterClaimingFiveHundredItemsIsNoTag) {
  // A footer claiming 500 items over a one-item body is not taken as a tag at all, so the read
  // succeeds and finds nothing.
  QByteArray body = Item("A", "1");
  const QString fn = FDir.Write(QStringLiteral("a.ape"),
                                kAudio + body + HeaderOrFooter(uint32_t(body.size() + 32), 500, 0x80000000));
  TAPETag tag;
  EXPECT_TRUE(tag.ReadFromFile(fn));
  EXPECT_FALSE(tag.Exists());
  EXPECT_TRUE(tag.Fields().isEmpty());
  // Writing replaces it rather than stacking a second tag behind it.
  tag.EditField("B", QByteArray("2"));
  ASSERT_TRUE(tag.WriteToFile(fn));
  EXPECT_EQ(TTestDir::Read(fn), kAudio + ApeTag({Item("B", "2")}));
}

TEST_F(APETagTest, UnreachableFirstItemIsADamagedTagWithoutItems) {
  // The footer claims 100000 bytes in a 42-byte file, so no item can be reached. The tag is
  // present but damaged and holds no items.
  const QString fn = FDir.Write(QStringLiteral("a.ape"), QByteArray(10, 'x') + HeaderOrFooter(100000, 3, 0x80000000));
  TAPETag tag;
  EXPECT_FALSE(tag.ReadFromFile(fn));
  EXPECT_TRUE(tag.Exists());
  EXPECT_TRUE(tag.Fields().isEmpty());
}

TEST_F(APETagTest, WriteKeepsTrailingId3v1WithAndWithoutOldTag) {
  const QByteArray id3 = Id3v1("Song");
  const QByteArray expected = kAudio + ApeTag({Item("K", "new")}) + id3;
  // The three starting files are: no APE tag, a tag with a header, and a footer-only tag, each
  // followed by the same ID3v1 block. All must end as identical bytes, with the new tag between
  // the audio and the ID3v1 block.
  const QByteArray starts[] = {kAudio + id3, kAudio + ApeTag({Item("Old", "gone"), Item("X", "y")}) + id3,
                               kAudio + ApeTag({Item("Old", "gone")}, false) + id3};
  for (const QByteArray& start : starts) {
    const QString fn = FDir.Write(QStringLiteral("a.mp3"), start);
    TAPETag tag;
    tag.EditField("K", QByteArray("new"));
    ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
    EXPECT_EQ(TTestDir::Read(fn), expected);
  }
}

TEST_F(APETagTest, SecondWriteKeepsSizeAndEmptiedValueDisappears) {
  const QString fn = FDir.Write(QStringLiteral("a.mp3"), kAudio + Id3v1("x"));
  TAPETag tag;
  tag.EditField("A", QByteArray("1"));
  tag.EditField("B", QByteArray("2"));
  ASSERT_TRUE(tag.WriteToFile(fn));
  // A second write of the same fields replaces the first tag, so the file size stays the same.
  const qint64 once = QFile(fn).size();
  ASSERT_TRUE(tag.WriteToFile(fn));
  EXPECT_EQ(QFile(fn).size(), once);

  TAPETag again;
  ASSERT_TRUE(again.ReadFromFile(fn));
  // An empty value removes the item whose key matches "a" ignoring case.
  again.EditField("a", QByteArray());
  again.EditField("b", QByteArray("3"));  // replaces in place, keeps the new spelling
  ASSERT_TRUE(again.WriteToFile(fn));
  EXPECT_EQ(TTestDir::Read(fn), kAudio + ApeTag({Item("b", "3")}) + Id3v1("x"));
}

TEST_F(APETagTest, WmaEndingInZeroGetsPadByte) {
  const QByteArray body = QByteArray("wma") + '\0';
  // The extension check ignores case, so a.WMA counts; the file's last byte is zero.
  const QString fn = FDir.Write(QStringLiteral("a.WMA"), body);
  TAPETag tag;
  tag.EditField("K", QByteArray("v"));
  ASSERT_TRUE(tag.WriteToFile(fn));
  EXPECT_EQ(TTestDir::Read(fn), body + '\x1E' + ApeTag({Item("K", "v")}));
  // Rewriting cuts the tag but not the pad: it no longer ends in zero.
  ASSERT_TRUE(tag.WriteToFile(fn));
  EXPECT_EQ(TTestDir::Read(fn), body + '\x1E' + ApeTag({Item("K", "v")}));

  const QString mp3 = FDir.Write(QStringLiteral("a.mp3"), body);
  ASSERT_TRUE(tag.WriteToFile(mp3));
  // The pad is added only for WMA: the same body written as .mp3 gets none.
  EXPECT_EQ(TTestDir::Read(mp3), body + ApeTag({Item("K", "v")}));
}

TEST_F(APETagTest, RemoveLeavesAudioAndId3v1) {
  const QByteArray id3 = Id3v1("Keep");
  // Removal must give the same bytes from a tag with a header, from a footer-only tag and from no
  // tag at all.
  const QByteArray starts[] = {kAudio + ApeTag({Item("A", "1")}) + id3, kAudio + ApeTag({Item("A", "1")}, false) + id3,
                               kAudio + id3};
  for (const QByteArray& start : starts) {
    const QString fn = FDir.Write(QStringLiteral("a.mp3"), start);
    TAPETag tag;
    EXPECT_TRUE(tag.RemoveTagFromFile(fn));
    EXPECT_EQ(TTestDir::Read(fn), kAudio + id3);
  }
  const QString plain = FDir.Write(QStringLiteral("b.ape"), kAudio + ApeTag({Item("A", "1")}));
  TAPETag tag;
  EXPECT_TRUE(tag.RemoveTagFromFile(plain));
  // With no ID3v1 block, the file is cut back to the audio alone.
  EXPECT_EQ(TTestDir::Read(plain), kAudio);
}

TEST_F(APETagTest, DamagedTagIsNeitherRewrittenNorRemoved) {
  const QByteArray id3 = Id3v1("t");
  // Builds a header, body and footer from a given count and size, so the claims can disagree with
  // the body. A negative claimed value means the true size is used.
  auto withFooter = [](const QByteArray& body, uint32_t count, int64_t claimed = -1) {
    const uint32_t size = claimed < 0 ? uint32_t(body.size() + 32) : uint32_t(claimed);
    return kAudio + HeaderOrFooter(size, count, 0xA0000000) + body + HeaderOrFooter(size, count, 0x80000000);
  };
  const QByteArray intactAfter = Item("PlayCount", "9");
  struct TCase {
    const char* Name;
    QByteArray Tag;
  };
  // Each case breaks one claim: an item length past the file, a key over 512 bytes, three items
  // claimed for two, or a tag size larger than the file, below the 32-byte footer, or zero.
  const TCase cases[] = {
      {"value claiming more than the file holds",
       withFooter(Item("Good", "1") + Le32(5000) + Le32(0) + "Long" + '\0' + "xy" + intactAfter, 3)},
      {"key of 513 bytes", withFooter(Item("Good", "1") + Item(QByteArray(513, 'K'), "v") + intactAfter, 3)},
      {"more items claimed than there are", withFooter(Item("Good", "1") + intactAfter, 3)},
      {"size larger than the file", withFooter(Item("Good", "1"), 1, uint32_t(kAudio.size() * 4))},
      {"size smaller than a footer", withFooter(Item("Good", "1"), 1, 31)},
      {"size of zero", withFooter(Item("Good", "1"), 1, 0)},
  };
  for (const TCase& c : cases) {
    for (const bool withId3 : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (withId3 ? " + ID3v1" : ""));
      const QByteArray start = c.Tag + (withId3 ? id3 : QByteArray());
      const QString fn = FDir.Write(QStringLiteral("a.mp3"), start);
      TAPETag tag;
      tag.EditField("K", QByteArray("v"));
      // Writing fails with the damage message and leaves every byte in place.
      EXPECT_FALSE(tag.WriteToFile(fn));
      EXPECT_EQ(tag.LastError(), QStringLiteral("the file's APE tag is damaged"));
      EXPECT_EQ(TTestDir::Read(fn), start) << "neither cut nor a second tag appended";

      TAPETag read;
      // A fresh read fails as well. The items it kept before the damage are not written back, and
      // removal is refused too.
      EXPECT_FALSE(read.ReadFromFile(fn));
      EXPECT_FALSE(read.WriteToFile(fn)) << "the kept items are not written back either";
      EXPECT_FALSE(read.RemoveTagFromFile(fn));
      EXPECT_EQ(read.LastError(), QStringLiteral("the file's APE tag is damaged"));
      EXPECT_EQ(TTestDir::Read(fn), start);
    }
  }
  // Refused before anything changes: a read-only file keeps its mode.
  const QString ro = FDir.Write(QStringLiteral("ro.mp3"), cases[0].Tag);
  // The damaged file is made readable by its owner only. After the refused write, the write
  // permission must still be missing.
  ASSERT_TRUE(QFile::setPermissions(ro, QFile::ReadOwner));
  TAPETag tag;
  tag.EditField("K", QByteArray("v"));
  EXPECT_FALSE(tag.WriteToFile(ro));
  EXPECT_FALSE(QFile::permissions(ro) & QFile::WriteOwner);

  // A header bit with no header in front of the items: only the tag goes.
  const QByteArray noHeader = kAudio + ApeTag({Item("A", "1")}, false);
  const QString fn = FDir.Write(QStringLiteral("b.mp3"), noHeader);
  // The same tag object, after its earlier failed write, still removes an intact footer-only tag.
  EXPECT_TRUE(tag.RemoveTagFromFile(fn));
  EXPECT_EQ(TTestDir::Read(fn), kAudio);
}

TEST_F(APETagTest, MissingFilesAndSidecars) {
  TAPETag tag;
  const QString missing = FDir.File(QStringLiteral("none.mp3"));
  EXPECT_FALSE(tag.ReadFromFile(missing));
  tag.EditField("K", QByteArray("v"));
  EXPECT_FALSE(tag.WriteToFile(missing));
  EXPECT_FALSE(tag.LastError().isEmpty());
  EXPECT_FALSE(QFile::exists(missing));

  const QString sidecar = FDir.File(QStringLiteral("track.KVData"));
  TAPETag side;
  EXPECT_TRUE(side.ReadFromFile(sidecar));
  EXPECT_FALSE(side.Exists());
  side.EditField("K", QByteArray("v"));
  ASSERT_TRUE(side.WriteToFile(sidecar)) << side.LastError().toStdString();
  EXPECT_EQ(TTestDir::Read(sidecar), ApeTag({Item("K", "v")}));
}

TEST_F(APETagTest, ReadOnlyFileIsWrittenAndKeepsItsMode) {
  // In place (the tag grows) and by a new file renamed over it (the tag shrinks).
  const QString fn = FDir.Write(QStringLiteral("a.mp3"), kAudio);
  // The 3000-byte value makes the tag grow, then "v" makes it shrink. chmod runs each round so
  // both writes start from mode 0444.
  for (const QByteArray& value : {QByteArray(3000, 'v'), QByteArray("v")}) {
    ASSERT_EQ(::chmod(QFile::encodeName(fn).constData(), 0444), 0);
    TAPETag tag;
    tag.EditField("K", value);
    ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &st), 0);
    // Masking with 07777 keeps only the permission bits for the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "the write gives the file its mode back";
    EXPECT_EQ(TTestDir::Read(fn), kAudio + ApeTag({Item("K", value)}));
  }
  const QString stream = FDir.Write(QStringLiteral("s.mp3"), kAudio);
  ASSERT_EQ(::chmod(QFile::encodeName(stream).constData(), 0440), 0);
  // The tag goes into an extended attribute of a file whose mode is 0440.
  TXattrByteStore xattr(stream, QString::fromLatin1(kInfoStreamName));
  TAPETag info;
  info.EditField("K", QByteArray("v"));
  if (info.WriteToStore(xattr)) {  // where the file system keeps user attributes
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(stream).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
  }

  TAPETag tag;
  tag.EditField("K", QByteArray("v"));

  TMemStore store;
  store.Data = kAudio;
  store.ReadOnly = true;
  store.MayChangeMode = false;
  // RemoveReadOnly fails here, so the write stops with this message before Data changes.
  EXPECT_FALSE(tag.WriteToStore(store));
  EXPECT_EQ(tag.LastError(), QStringLiteral("Can not remove read only attribute."));
  EXPECT_EQ(store.Data, kAudio);
}

TEST_F(APETagTest, TooLargeTagIsRefusedBeforeTheFileChanges) {
  TMemStore store;
  const QByteArray start = kAudio + ApeTag({Item("Old", "1")}) + Id3v1("t");
  store.Data = start;
  TAPETag tag;
  // The tag size without a header is value + 3 key bytes + 9 (length, flags, zero byte) + 32
  // footer = 268435457, one byte over 268435456.
  tag.EditField("Big", QByteArray(268435456 - 32 - 9 - 3 + 1, 'x'));
  EXPECT_FALSE(tag.WriteToStore(store));
  EXPECT_EQ(tag.LastError(), QStringLiteral("APE tag size too large."));
  // The refusal leaves the old tag and the ID3v1 block untouched.
  EXPECT_EQ(store.Data, start);
}

TEST(APETagText, NumbersUseDotWhateverTheLocale) {
  const QLocale old;
  // A German default locale writes decimals with a comma, yet parsing must still read the dot.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TAPETag tag;
  tag.EditField("Gain", QByteArray("0.75"));
  EXPECT_DOUBLE_EQ(tag.SeekFieldD("gain"), 0.75);
  tag.EditField("Gain", QByteArray("n/a"));
  // Text that does not parse and an absent key both give 0.
  EXPECT_EQ(tag.SeekFieldD("gain"), 0.0);
  EXPECT_EQ(tag.SeekFieldD("absent"), 0.0);
  QLocale::setDefault(old);

  // Up to 15 significant digits with no trailing zeros. An E exponent is used for 1e20 and 1.5e-7,
  // while 0.00001 stays in plain form.
  const std::pair<double, const char*> cases[] = {
      {0.75, "0.75"}, {-3.5, "-3.5"}, {1.0, "1"}, {0.0, "0"}, {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"}, {1e20, "1E20"}, {0.00001, "0.00001"}, {1.5e-7, "1.5E-7"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(APEFloatToText(value), QByteArray(text)) << value;
}

TEST_F(APETagTest, XattrStreamSplitsAcrossChunksAndDropsLeftovers) {
  const QString fn = FDir.Write(QStringLiteral("a.wav"), kAudio);
  const QByteArray path = QFile::encodeName(fn);
  // Probes whether the file system accepts user attributes, and skips the test if it does not.
  if (::setxattr(path.constData(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here (errno " << errno << ")";

  // The last argument is the chunk size in bytes. An attribute that does not exist yet reads as
  // success with no tag.
  TXattrByteStore missing(fn, QStringLiteral("kestrovainfo"), 64);
  TAPETag tag;
  EXPECT_TRUE(tag.ReadFromStore(missing));
  EXPECT_FALSE(tag.Exists());

  tag.EditField("History", QByteArray(150, 'h'));
  TXattrByteStore store(fn, QStringLiteral("kestrovainfo"), 64);
  ASSERT_TRUE(tag.WriteToStore(store)) << tag.LastError().toStdString();
  EXPECT_EQ(TTestDir::Read(fn), kAudio) << "the stream never touches the audio";
  const QByteArray expected = ApeTag({Item("History", QByteArray(150, 'h'))});
  // The tag is 8+7+1+150 = 166 item bytes plus 64 bytes of header and footer, 230 in all. That
  // needs four 64-byte chunks, named g1 with parts 0 to 3.
  ASSERT_GT(expected.size(), 3 * 64);
  EXPECT_GE(::getxattr(path.constData(), "user.kestrovainfo.g1.3", nullptr, 0), 0);

  TAPETag back;
  TXattrByteStore reader(fn, QStringLiteral("kestrovainfo"), 64);
  ASSERT_TRUE(back.ReadFromStore(reader));
  ASSERT_EQ(back.Fields().size(), 1);
  EXPECT_EQ(back.SeekField("history"), QByteArray(150, 'h'));

  back.EditField("History", QByteArray("short"));
  ASSERT_TRUE(back.WriteToStore(reader));
  const QByteArray shorter = ApeTag({Item("History", "short")});
  // The shorter tag is 21 + 64 = 85 bytes, so two chunks. It is written as generation g2, and
  // every g1 part is removed.
  ASSERT_EQ((shorter.size() + 63) / 64, 2);
  EXPECT_LT(::getxattr(path.constData(), "user.kestrovainfo.g1.0", nullptr, 0), 0) << "a part of the old value";
  QByteArray raw;
  // Joining g2.0 and g2.1 in order gives back the exact tag bytes.
  for (const char* part : {"user.kestrovainfo.g2.0", "user.kestrovainfo.g2.1"}) {
    QByteArray chunk(64, '\0');
    const ssize_t n = ::getxattr(path.constData(), part, chunk.data(), size_t(chunk.size()));
    ASSERT_GE(n, 0) << part;
    raw += chunk.left(n);
  }
  EXPECT_EQ(raw, shorter);

  // A value of one chunk is the first attribute itself, as it always was.
  TAPETag one;
  one.EditField("K", QByteArray("v"));
  TXattrByteStore wide(fn, QStringLiteral("kestrovainfo"), 200);
  ASSERT_TRUE(one.WriteToStore(wide));
  QByteArray first(256, '\0');
  // With a 200-byte chunk the 75-byte tag fits in one chunk. It is stored under the bare attribute
  // name, and the g2 parts are removed.
  first.resize(::getxattr(path.constData(), "user.kestrovainfo", first.data(), size_t(first.size())));
  EXPECT_EQ(first, ApeTag({Item("K", "v")}));
  EXPECT_LT(::getxattr(path.constData(), "user.kestrovainfo.g2.0", nullptr, 0), 0) << "a part of the old value";
}

TEST_F(APETagTest, XattrValueTheFileSystemRefusesKeepsTheOldValue) {
  const QString fn = FDir.Write(QStringLiteral("a.wav"), kAudio);
  if (::setxattr(QFile::encodeName(fn).constData(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  TAPETag tag;
  tag.EditField("K", QByteArray("old"));
  TXattrByteStore store(fn, QStringLiteral("kestrovainfo"));
  ASSERT_TRUE(tag.WriteToStore(store));

  TAPETag big;
  // A 4 MiB value is one the file system may refuse; where it is accepted, the test is skipped.
  big.EditField("K", QByteArray(4 << 20, 'b'));
  if (big.WriteToStore(store)) GTEST_SKIP() << "this file system takes 4 MiB of attributes";
  // A refused write sets an error, and reading back still finds the old value.
  EXPECT_FALSE(big.LastError().isEmpty());
  TAPETag back;
  ASSERT_TRUE(back.ReadFromStore(store));
  EXPECT_EQ(back.SeekField("K"), QByteArray("old"));
}

}  // namespace APETag_test
