/*
 * Tests the helpers behind scheduled library updates: building the host's "makelibrary" command
 * from options and folders, and checking names, folders and tags for characters that would change
 * the command's meaning. They also check its length, its packing into a fixed-size event record,
 * and the conversion of day strings and folder text. Command cases set fields on a default
 * TScheduleOptions and compare the whole built string. The record test reads the raw bytes back at
 * fixed offsets.
 */
#include "cb_schedule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

// Each case changes only what its lambda sets on a default TScheduleOptions, so every other flag
// keeps its default. Decimal is the separator handed to the builder: the "comma locale" case
// yields "-14,0".
TEST(ScheduleCommand, OptionBlocksAndFolders) {
  struct TCase {
    const char* Name;
    std::function<void(TScheduleOptions&)> Set;
    QStringList Folders;
    QChar Decimal;
    QString Expected;
  } cases[] = {
      {"mix start only, with skip", [](TScheduleOptions& o) { o.MixStart = true; },
       {u"/a"_s}, u'.', uR"(makelibrary <mixstart:-4.0;skip> "Lib"|"/a")"_s},
      {"no option, two folders trimmed", [](TScheduleOptions&) {}, {u"  /a "_s, u"/b c"_s}, u'.',
       uR"(makelibrary "Lib"|"/a"|"/b c")"_s},
      {"two tags", [](TScheduleOptions& o) { o.AddTags = true; o.Tags = u"Rock\tPop"_s; }, {u"/a"_s}, u'.',
       uR"(makelibrary <tags:Rock;Pop> "Lib"|"/a")"_s},
      {"tags of new tracks only", [](TScheduleOptions& o) { o.AddTags = o.AddTagsOnlyNew = true; o.Tags = u"Jazz"_s; },
       {u"/a"_s}, u'.', uR"(makelibrary <tags_new:Jazz> "Lib"|"/a")"_s},
      {"comma locale", [](TScheduleOptions& o) { o.Normalize = true; }, {u"/a"_s}, u',',
       uR"(makelibrary <normalize:-14,0;> "Lib"|"/a")"_s},
      {"every option, in the host's order",
       [](TScheduleOptions& o) {
         // The expected string shows one-decimal rounding: -9.04 prints "-9.0" and -20.26 prints
         // "-20.3". With MixSkip false, "mixpoint" has nothing after its semicolon. AddTags with
         // empty Tags gives a bare "tags:". Blocks are joined by '|' in a fixed order.
         o.Normalize = o.NormalizeSkip = o.Silence = o.SilenceSkip = o.MixPoint = o.BPM = o.BPMSkip = o.MixStart = true;
         o.MixSkip = false;
         o.MixStartSkip = false;
         o.TargetLufs = -9.04;
         o.MixThreshold = -20.26;
         o.AddTags = true;
       },
       {u"/a"_s}, u'.',
       uR"(makelibrary <normalize:-9.0;skip|silence:skip|mixpoint:-20.3;|bpm:skip|mixstart:-4.0;|tags:> "Lib"|"/a")"_s},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScheduleOptions o;
    c.Set(o);
    EXPECT_EQ(BuildScheduleCommand(o, u"Lib"_s, c.Folders, c.Decimal), c.Expected);
  }
}

TEST(ScheduleCommand, RefusesWhatWouldChangeTheHostsCommand) {
  // A default command for one folder, known to pass, so every later refusal comes from the bad
  // name, folder or tag alone.
  const QString ok = BuildScheduleCommand({}, u"Lib"_s, {u"/a"_s}, u'.');
  EXPECT_TRUE(CheckScheduleCommand(u"Lib"_s, {u"/a"_s}, ok).isEmpty());
  // A quote, bar, angle brackets and a tab are refused in the library name and in any folder
  // alike. A non-empty result is the refusal text.
  for (const QString& bad : {u"Li\"b"_s, u"a|b"_s, u"<x>"_s, u"tab\there"_s}) {
    SCOPED_TRACE(qPrintable(bad));
    EXPECT_FALSE(CheckScheduleCommand(bad, {u"/a"_s}, ok).isEmpty());
    EXPECT_FALSE(CheckScheduleCommand(u"Lib"_s, {u"/a"_s, bad}, ok).isEmpty());
  }
  // For tags, the refusal names the offending tag. A plain space is allowed, as "Chill Out" shows
  // below.
  for (const QString& bad : {u"a>b"_s, u"a|b"_s, u"a;b"_s, u"say \"hi\""_s}) {
    SCOPED_TRACE(qPrintable(bad));
    EXPECT_TRUE(CheckScheduleCommand(u"Lib"_s, {u"/a"_s}, ok, {u"Rock"_s, bad}).contains(bad));
  }
  EXPECT_TRUE(CheckScheduleCommand(u"Lib"_s, {u"/a"_s}, ok, {u"Rock"_s, u"Chill Out"_s}).isEmpty());
  // The record holds 2048 characters; a longer command is never cut.
  const QStringList many(60, u"/music/a rather long folder name for the test"_s);
  // Sixty folders of about 46 characters each go well past 2048. The check reports the limit by
  // its number, and the same command cut to exactly 2048 passes, so the limit is inclusive.
  const QString longCommand = BuildScheduleCommand({}, u"Lib"_s, many, u'.');
  ASSERT_GT(longCommand.size(), 2048);
  EXPECT_TRUE(CheckScheduleCommand(u"Lib"_s, many, longCommand).contains(u"2048"_s));
  EXPECT_TRUE(CheckScheduleCommand(u"Lib"_s, many, longCommand.left(2048)).isEmpty());
}

// The first 8 bytes hold one '1' or '0' per day plus a zero. The next 8 hold a double carrying
// only the fraction of 45000.125, that is 0.125. The command follows as UTF-16 from byte 16, and
// the 4120-byte record is zero after it.
TEST(ScheduleCommand, RecordBytes) {
  const bool days[7] = {true, false, true, true, false, false, true};
  const QString command = u"makelibrary \"Lib\"|\"/a\""_s;
  const TScheduleEventData r = MakeScheduleEvent(days, 45000.125, command);
  const QByteArray bytes = RecordBytes(r);
  ASSERT_EQ(bytes.size(), 4120);
  EXPECT_EQ(bytes.left(8), QByteArray("1011001\0", 8));
  double time = 0;
  std::memcpy(&time, bytes.constData() + 8, 8);
  EXPECT_EQ(time, 0.125);
  EXPECT_EQ(GetWideField(r.Command), command);
  // 16 header bytes plus two bytes per UTF-16 unit of the command mark where the zero fill starts.
  const QByteArray rest = bytes.mid(16 + 2 * command.size());
  EXPECT_EQ(rest, QByteArray(rest.size(), '\0'));
}

// "01" is padded with '1' for the five missing days. Folder text splits on both CRLF and LF, each
// line is trimmed, and blank lines are dropped.
TEST(ScheduleCommand, DaysAndFolderLines) {
  bool days[7];
  ParseScheduleDays(u"01"_s, days);
  EXPECT_EQ(FormatScheduleDays(days), u"0111111"_s);
  ParseScheduleDays(u"0000000"_s, days);
  EXPECT_EQ(FormatScheduleDays(days), u"0000000"_s);
  EXPECT_EQ(ScheduleFolderLines(u"/a\r\n\n  /b  \n"_s), (QStringList{u"/a"_s, u"/b"_s}));
  EXPECT_TRUE(ScheduleFolderLines(u"  \n"_s).isEmpty());
}

}  // namespace
