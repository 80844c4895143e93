// The helper protocol's records and replies, and the pipe that takes
// exactly one reply per request.
#include <gtest/gtest.h>

#include <QtEndian>
#include <unistd.h>

#include "platform/winmsg/local_socket.h"
#include "store/TaggerExternal.h"
#include "store/kv_pipes.h"
#include "support/test_printers.h"

namespace {

// Builds a bare 4-byte little-endian length prefix, used to forge record headers.
QByteArray Len(uint32_t n) {
  QByteArray b(4, '\0');
  qToLittleEndian(n, b.data());
  return b;
}

// Record 15 holds binary bytes, and records 2, 5 and 8 hold the title, "2001" and "x", which the
// tag test expects to read back as title, year and track number. All other records are empty text.
QByteArray TagReply(int records, const QString& title = QStringLiteral("T")) {
  QByteArray out;
  for (int i = 0; i < records; ++i) {
    if (i == 15)
      AppendRecord(out, QByteArray("\x89PNG", 4));
    else
      AppendTextRecord(out, i == 2 ? title : i == 5 ? QStringLiteral("2001") : i == 8 ? QStringLiteral("x") : QString());
  }
  return out;
}

/// Connects to the pipe as the helper would and writes bytes.
bool SendToPipe(const QString& name, const QByteArray& bytes) {
  // The descriptor is closed once the connect succeeds, whether or not the write went through, and
  // each step has its own one-second deadline.
  const int fd = ConnectLocal(PrivateSocketPath(name), DeadlineAfterMs(1000));
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, bytes.constData(), size_t(bytes.size()), DeadlineAfterMs(1000));
  close(fd);
  return ok;
}

}  // namespace

TEST(HelperRecords, SplitBoundsEveryLength) {
  // "two" holds a text record "ab" and then an empty record. Cutting it at 2 bytes breaks the
  // first length prefix, and cutting at 6 ends the data early.
  QByteArray two;
  AppendTextRecord(two, QStringLiteral("ab"));
  AppendRecord(two, QByteArray());
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    int Records;  // -1: rejected
  } cases[] = {
      {"empty", QByteArray(), 0},
      {"two records", two, 2},
      {"length cut short", two.left(2), -1},
      {"bytes cut short", two.left(6), -1},
      {"trailing byte", two + 'x', -1},
      {"length past the end", Len(100) + "abc", -1},
      {"length over the record bound", Len(uint32_t(kMaxRecordBytes) + 1), -1},
      {"length near 4 GiB", Len(0xFFFFFFFF) + "ab", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The list starts with one entry, so a rejected input must leave it at size 1 while an
    // accepted one replaces it.
    QList<QByteArray> records{QByteArray("untouched")};
    const bool ok = SplitRecords(c.Bytes, records);
    EXPECT_EQ(ok, c.Records >= 0);
    EXPECT_EQ(records.size(), ok ? c.Records : 1);
  }
  QList<QByteArray> records;
  ASSERT_TRUE(SplitRecords(two, records));
  QString text;
  EXPECT_TRUE(RecordText(records[0], text));
  EXPECT_EQ(text, QStringLiteral("ab"));
  EXPECT_FALSE(RecordText(QByteArray("abc"), text));
}

TEST(HelperRecords, TagReplyNeedsExactlySixteenRecords) {
  THelperTagReply reply;
  // The preset title shows that a failed parse leaves the reply unchanged.
  reply.Texts[THelperTagReply::rTitle] = QStringLiteral("keep");
  for (int n : {0, 15, 17}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseTagReply(TagReply(n), reply));
    EXPECT_EQ(reply.Texts[THelperTagReply::rTitle], QStringLiteral("keep"));
  }
  // A text record of odd length is malformed.
  QByteArray odd = TagReply(16);
  // The first record, empty text, gets length 1 and one byte, so the framing stays valid while the
  // text length turns odd.
  odd.replace(0, 4, Len(1)).insert(4, 'z');
  EXPECT_FALSE(ParseTagReply(odd, reply));

  // A non-ASCII title comes back intact, "2001" is read as the year, and "x" becomes 0.
  ASSERT_TRUE(ParseTagReply(TagReply(16, QStringLiteral("\u00e4\u266b")), reply));
  EXPECT_EQ(reply.Texts[THelperTagReply::rTitle], QStringLiteral("\u00e4\u266b"));
  EXPECT_EQ(reply.Year, 2001u);
  EXPECT_EQ(reply.TrackNumber, 0u);  // "x" is no number
  EXPECT_EQ(reply.Picture, QByteArray("\x89PNG", 4));
}

TEST(HelperRecords, PropertiesAndWriteRepliesCountTheirRecords) {
  QByteArray props;
  // A non-numeric value reads as 0, and a reply must hold exactly four records, so eight are
  // rejected.
  for (const char* v : {"215000", "320", "48000", "abc"}) AppendTextRecord(props, QLatin1String(v));
  std::array<int32_t, 4> values{};
  ASSERT_TRUE(ParsePropertiesReply(props, values));
  EXPECT_EQ(values, (std::array<int32_t, 4>{215000, 320, 48000, 0}));
  EXPECT_FALSE(ParsePropertiesReply(props + props, values));
  QByteArray one;
  AppendTextRecord(one, QStringLiteral("0"));
  // A write reply must hold exactly one record.
  EXPECT_TRUE(ParseWriteReply(one));
  EXPECT_FALSE(ParseWriteReply(QByteArray()));
  EXPECT_FALSE(ParseWriteReply(one + one));
}

class PipeServer : public ::testing::Test {
protected:
  void SetUp() override {
    FPipe.SetTimeouts(350, 300);
    // The test process itself is set as the only peer the pipe will hear.
    FPipe.SetPeerPid(getpid());
  }
  // The name varies with the process id, so separate test processes get different pipes.
  TPipeServer FPipe{HelperPipeName(0x7FFF0000u + uint32_t(getpid() % 0xFFFF))};
};

TEST_F(PipeServer, TakesTheReplyItWasArmedFor) {
  ASSERT_TRUE(FPipe.StartReceive());
  // Three megabytes cannot arrive in one read, so this checks that the pieces are joined in full.
  QByteArray big(3 * 1024 * 1024, 'p');  // many reads' worth
  ASSERT_TRUE(SendToPipe(FPipe.PipeName(), big));
  ASSERT_TRUE(FPipe.WaitForData());
  EXPECT_EQ(FPipe.Data(), big);
}

TEST_F(PipeServer, AReplyAfterTheTimeOutIsDiscarded) {
  ASSERT_TRUE(FPipe.StartReceive());
  // With nothing sent, the wait ends false once the timeout passes.
  EXPECT_FALSE(FPipe.WaitForData());
  // The late reply arrives while nobody waits, then the next request arms.
  ASSERT_TRUE(SendToPipe(FPipe.PipeName(), "late"));
  // Re-arming must throw away the "late" bytes, so only "fresh" is seen.
  ASSERT_TRUE(FPipe.StartReceive());
  ASSERT_TRUE(SendToPipe(FPipe.PipeName(), "fresh"));
  ASSERT_TRUE(FPipe.WaitForData());
  EXPECT_EQ(FPipe.Data(), QByteArray("fresh"));
}

TEST_F(PipeServer, OnlyTheExpectedProcessIsHeard) {
  // Naming another pid makes the pipe refuse this process, so nothing is received and Data stays
  // empty.
  FPipe.SetPeerPid(getpid() + 1);
  ASSERT_TRUE(FPipe.StartReceive());
  // Closed unread, so the write itself may fail.
  (void)SendToPipe(FPipe.PipeName(), "intruder");
  EXPECT_FALSE(FPipe.WaitForData());
  EXPECT_TRUE(FPipe.Data().isEmpty());
}
