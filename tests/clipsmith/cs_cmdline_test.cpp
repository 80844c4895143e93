/*
 * Tests the parsing of Clipsmith's command line and the decoding of the open-track copy-data
 * record. A table of argument lists, each with the program name put in front, runs through
 * ParseClipsmithArguments and is compared field by field. The record test shows that
 * DecodeOpenTrackData yields a name only for the open message id, a byte count of exactly one
 * record, and a name that is not empty.
 */
#include "clipsmith/cs_cmdline.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/winmsg/winmsg_messages.h"
#include "support/test_printers.h"

namespace cs_cmdline_test {

TEST(ClipsmithArguments, Table) {
  // Why labels every failure of the case. Partner is the expected handle, and Centre is whether
  // the window should centre on it.
  struct TCase {
    const char* Why;
    QStringList Args;  // after the program
    QString FileName;
    QString Profile;
    HWND Partner;
    bool Centre;
  };
  const QString longName(600, u'p');
  // Only a positive, numeric handle in range sets the centre flag, as the 4711 case shows. A
  // negative one gives its absolute value without centring, and text or out-of-range values give
  // 0. The profile is cut to 500 characters.
  const TCase cases[] = {
      {"nothing", {}, QString(), QString(), 0, false},
      {"file only", {"a.mp3"}, "a.mp3", QString(), 0, false},
      {"both switches", {"a.mp3", "--profile=/p/x.prf", "--handle=4711"}, "a.mp3", "/p/x.prf", 4711, true},
      {"a negative handle keeps the place", {"a.mp3", "--handle=-123456"}, "a.mp3", QString(), 123456, false},
      {"a handle that is no number", {"a.mp3", "--handle=abc"}, "a.mp3", QString(), 0, false},
      {"a handle beyond the window range", {"a.mp3", "--handle=4294967297"}, "a.mp3", QString(), 0, false},
      {"the later profile wins", {"a.mp3", "--profile=one", "--profile=two"}, "a.mp3", "two", 0, false},
      {"a switch as argument 1 is the file", {"--profile=x.prf"}, "--profile=x.prf", QString(), 0, false},
      {"switches are case-sensitive", {"a.mp3", "--Profile=x", "--HANDLE=5"}, "a.mp3", QString(), 0, false},
      {"a profile name keeps 500 characters", {"a.mp3", "--profile=" + longName}, "a.mp3", longName.left(500), 0,
       false},
  };
  for (const TCase& c : cases) {
    // The program name comes first because the parser treats the argument after it as the file
    // name, even when that argument looks like a switch.
    const TClipsmithArgs a = ParseClipsmithArguments(QStringList{QStringLiteral("clipsmith")} + c.Args);
    EXPECT_EQ(a.FileName, c.FileName) << c.Why;
    EXPECT_EQ(a.ProfileFile, c.Profile) << c.Why;
    EXPECT_EQ(a.Partner, c.Partner) << c.Why;
    EXPECT_EQ(a.CentreOnPartner, c.Centre) << c.Why;
  }
}

TEST(OpenTrackData, OnlyARecordOfExactlyItsSizeNamesAFile) {
  TOpenTrackData record;
  PutWideField(record.FileName, u"/music/a b.mp3");
  QString name;
  ASSERT_TRUE(DecodeOpenTrackData({COPYDATA_TOOL_OPEN, RecordBytes(record)}, name));
  EXPECT_EQ(name, QStringLiteral("/music/a b.mp3"));

  // Without a terminator the whole field is the name, and nothing past it is read.
  TOpenTrackData full;
  // Every code unit of the field is filled with x so that no terminator exists. The decoded name
  // is then the field's full 1025 characters.
  for (char16_t& c : full.FileName) c = u'x';
  ASSERT_TRUE(DecodeOpenTrackData({COPYDATA_TOOL_OPEN, RecordBytes(full)}, name));
  EXPECT_EQ(name, QString(1025, u'x'));

  const QByteArray bytes = RecordBytes(record);
  name.clear();
  // The record is cut one byte short or padded by two bytes, or the right bytes are sent under the
  // crossfade-result id. Each of these is refused.
  EXPECT_FALSE(DecodeOpenTrackData({COPYDATA_TOOL_OPEN, bytes.left(2049)}, name));
  EXPECT_FALSE(DecodeOpenTrackData({COPYDATA_TOOL_OPEN, bytes + QByteArray(2, '\0')}, name));
  EXPECT_FALSE(DecodeOpenTrackData({COPYDATA_CROSSFADE_RESULT, bytes}, name));
  TOpenTrackData empty;
  // An all-zero record decodes to an empty name and is refused. Name was cleared above, and it
  // must stay empty.
  std::memset(&empty, 0, sizeof empty);
  EXPECT_FALSE(DecodeOpenTrackData({COPYDATA_TOOL_OPEN, RecordBytes(empty)}, name));
  EXPECT_TRUE(name.isEmpty());
}

}  // namespace cs_cmdline_test
