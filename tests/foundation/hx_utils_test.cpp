/*
 * Pins down the results of the general helper library with table-driven cases and small fixtures.
 * TEnvVar sets an environment variable for one scope and then puts back the old state. TField
 * surrounds a fixed-size byte field with guard bytes, so any write past the field is caught.
 * HxUtilsFiles gives each test a temporary folder and a Put helper that writes a file under it.
 * HxUtilsShellMove builds on that and swaps the progress-window factory for one that records
 * totals, progress calls and cancels into FLog. Tests that change the locale, TZ or a global
 * handler restore it before they return.
 */
#include "foundation/hx_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ctime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <cerrno>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "foundation/hx_datetime.h"
#include "foundation/hx_msgbox.h"
#include "platform/help_viewer.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

/// Sets an environment variable for one test and restores it.
class TEnvVar {
public:
  // The old value is kept only if the variable existed, so the destructor can tell a variable that
  // was set to empty from one that was absent.
  TEnvVar(const char* name, const QByteArray& value) : FName(name) {
    if (qEnvironmentVariableIsSet(name)) FOld = qgetenv(name);
    qputenv(name, value);
  }
  ~TEnvVar() {
    // A variable that was absent before is removed again rather than left set to an empty value.
    if (FOld) qputenv(FName, *FOld);
    else qunsetenv(FName);
  }

private:
  // Used again in the destructor, so it must point to storage that outlives the object, as the
  // string literals the tests pass do.
  const char* FName;
  std::optional<QByteArray> FOld;
};

QByteArray ReadAll(const QString& path) { return TTestDir::Read(path); }

// ---- Texts ----

TEST(HxUtilsText, AudioErrorTexts) {
  // Each case gives a code, whether the number is appended in parentheses, and the expected text;
  // unknown codes such as 7 and -1 give No description, with the code appended only when asked.
  struct {
    int Code;
    bool Append;
    const char* Expected;
  } const cases[] = {
      {41, true, "unsupported file format (41)"},
      {7, false, "No description"},
      {7, true, "No description (7)"},
      {2, false, "unable to open the file/invalid server address"},
      {20, false, "illegal parameter, please check settings"},
      {39, false, "a sufficient DirectX version is not installed"},
      {900, true, "teaser error (900)"},
      {1002, false, "invalid user name/password"},
      {2101, false, "missing or invalid SSL certificate"},
      {3003, false, "minute file not found"},
      {4004, false, "unable to initialize video player"},
      {-1, false, "No description"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetAudioErrorText(c.Code, c.Append), QString::fromLatin1(c.Expected)) << c.Code;
}

TEST(HxUtilsText, DurationTexts) {
  // The first argument is the day suffix. Under an hour the text is minutes:seconds; from an hour
  // on, hours appear without padding; ForceHours shows them even at zero; a negative length gives
  // error. Seconds are cut, not rounded: 59999 ms gives 00:59.
  struct {
    bool ForceHours;
    int64_t Ms;
    const char* Expected;
  } const cases[] = {
      {false, 59999, "00:59"},
      {false, 0, "00:00"},
      {false, 3600000, "1:00:00"},
      {true, 61000, "0:01:01"},
      {false, 86400000 + 3600000 + 61000, "1d 1:01:01"},
      {true, 86400000, "1d 0:00:00"},
      {false, 15LL * 86400000 + 23 * 3600000 + 59 * 60000 + 59999, "15d 23:59:59"},
      {false, -1, "error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDurationMs(QStringLiteral("d"), c.ForceHours, c.Ms), QString::fromLatin1(c.Expected)) << c.Ms;

  // Tenths are cut as well: 999 ms gives .9, and 61234 ms is 1 min 1.234 s, shown as 01:01.2.
  // Hours are not folded into days here, so 100 hours stay 100:00:00.0.
  struct {
    int64_t Ms;
    const char* Expected;
  } const tenths[] = {
      {0, "00:00.0"},    {999, "00:00.9"},         {61234, "01:01.2"},
      {3599999, "59:59.9"}, {3723456, "1:02:03.4"}, {100LL * 3600000, "100:00:00.0"},
  };
  for (const auto& c : tenths) EXPECT_EQ(FormatDurationTenths(c.Ms), QString::fromLatin1(c.Expected)) << c.Ms;
}

TEST(HxUtilsText, StoredDateTimeParseAndFormat) {
  // A case with a value must parse to it; nullopt marks a text that must be refused. Surrounding
  // and doubled spaces, one-digit months and days, and time-only texts are accepted. Impossible
  // dates or times, other separators, trailing characters and two-digit years are refused.
  struct {
    const char* Text;
    std::optional<TDateTime> Expected;
  } const cases[] = {
      {"2024-03-07 14:05:09", EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 9, 0)},
      {" 2024-03-07  14:05 ", EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 0, 0)},
      {"2024-3-7", EncodeDate(2024, 3, 7)},
      {"08:30:15", EncodeTime(8, 30, 15, 0)},
      {"08:30", EncodeTime(8, 30, 0, 0)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-03-07 24:00:00", std::nullopt},
      {"2024-03-07 14:60", std::nullopt},
      {"07.03.2024 14:05:09", std::nullopt},
      {"2024/03/07", std::nullopt},
      {"2024-03-07 14:05:09x", std::nullopt},
      {"2024-03-07x", std::nullopt},
      {"24-03-07", std::nullopt},
  };
  for (const auto& c : cases) {
    // A sentinel: on failure the parser must leave the output untouched, which the else branch
    // checks.
    TDateTime v = -12345;
    const bool ok = TryParseStoredDateTime(QString::fromLatin1(c.Text), v);
    EXPECT_EQ(ok, c.Expected.has_value()) << c.Text;
    if (c.Expected) EXPECT_DOUBLE_EQ(v, *c.Expected) << c.Text;
    else EXPECT_EQ(v, -12345) << c.Text;
  }

  const TDateTime t = EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 999);
  EXPECT_EQ(DateTimeToStoredString(t), QStringLiteral("2024-12-31 23:59:59"));  // seconds are cut, not rounded
  EXPECT_EQ(DateTimeToStoredString(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0)),
            QStringLiteral("2001-02-03 04:05:06"));
  // Round trip: what DateTimeToStoredString writes for a whole-second value,
  // TryParseStoredDateTime reads back to the same value.
  TDateTime back = 0;
  ASSERT_TRUE(TryParseStoredDateTime(DateTimeToStoredString(EncodeDate(1999, 1, 2) + EncodeTime(3, 4, 5, 0)), back));
  EXPECT_DOUBLE_EQ(back, EncodeDate(1999, 1, 2) + EncodeTime(3, 4, 5, 0));
}

TEST(HxUtilsText, DateTimeValuesToQt) {
  struct {
    // Days counted from midnight of 1899-12-30, with the fraction as the time of day: 0.25 is
    // 06:00 on that day and 45000.5 is noon on 2023-03-15. Values from -693593 to 2958465.5
    // convert; 2958466 and above, below -693593, NaN and infinity give an invalid QDateTime.
    double Value;
    const char* Expected;  // ISO; empty: no date
  } const cases[] = {
      {0.0, "1899-12-30T00:00:00.000"},
      {0.25, "1899-12-30T06:00:00.000"},
      {-1.25, "1899-12-29T06:00:00.000"},  // the day counts back, its time forward
      {0.999999999, "1899-12-31T00:00:00.000"},
      {-0.999999999, "1899-12-31T00:00:00.000"},  // rounded to the midnight after 1899-12-30
      {-1.999999999, "1899-12-30T00:00:00.000"},
      {45000.5, "2023-03-15T12:00:00.000"},
      {-693593.0, "0001-01-01T00:00:00.000"},
      {2958465.5, "9999-12-31T12:00:00.000"},
      {-693594.0, ""},
      {2958466.0, ""},
      {1e19, ""},  // a voice-insert expiry from a damaged text
      {-1e19, ""},
      {std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& c : cases) {
    const QDateTime dt = DateTimeToQt(c.Value);
    // An invalid result is compared as an empty string, which matches the empty expectations in
    // the table.
    EXPECT_EQ(dt.isValid() ? dt.toString(Qt::ISODateWithMs) : QString(), QString::fromLatin1(c.Expected)) << c.Value;
  }
}

TEST(HxUtilsText, StoredDateTimeForDisplay) {
  // setDefault changes the locale for the whole process, so the previous default is saved here and
  // put back at the end.
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(StoredDateToMonthDay(QStringLiteral("2024-03-07 10:00:00")), QStringLiteral("Mar 07"));
  // Short date and long time, without the zone that Qt's long time adds.
  EXPECT_EQ(StoredDateTimeToDisplay(QStringLiteral("2024-03-07 14:05:09")), QStringLiteral("3/7/24 2:05:09 PM"));
  // A stored text that does not parse gives an empty display string.
  EXPECT_EQ(StoredDateTimeToDisplay(QStringLiteral("not a date")), QString());
  EXPECT_EQ(StoredDateToMonthDay(QString()), QString());
  QLocale::setDefault(old);
}

TEST(HxUtilsText, StringHelpers) {
  // Every ampersand is dropped, doubled ones included, so the spaces on both sides of && end up
  // next to each other.
  EXPECT_EQ(StripAmpersands(QStringLiteral("&File && &Edit")), QStringLiteral("File  Edit"));
  EXPECT_EQ(RemoveInvalidFileNameChars(QStringLiteral("a\"*/:<>?\\|b é\u20ac.mp3")), QStringLiteral("ab é\u20ac.mp3"));

  // Empty, whitespace-only and control-only lines are removed; a line with text keeps its own
  // spaces.
  QStringList lines{QStringLiteral("a"), QString(), QStringLiteral(" \t"), QStringLiteral("\u0001"),
                    QStringLiteral(" b "), QStringLiteral("\u00a0")};
  RemoveEmptyLines(lines);
  // The host trims blanks and control characters only; a no-break space stays.
  EXPECT_EQ(lines, (QStringList{QStringLiteral("a"), QStringLiteral(" b "), QStringLiteral("\u00a0")}));

  // LastPos is 1-based and returns 0 when not found: the last space in a b c is at 4, and the last
  // ab in abab starts at 3. An empty needle, or one longer than the text, gives 0.
  struct {
    const char* Sub;
    const char* Text;
    int Expected;
  } const positions[] = {
      {" ", "a b c", 4}, {"x", "abc", 0}, {"ab", "abab", 3}, {"abc", "abc", 1}, {"", "abc", 0}, {"abcd", "abc", 0},
  };
  for (const auto& c : positions)
    EXPECT_EQ(LastPos(QString::fromLatin1(c.Sub), QString::fromLatin1(c.Text)), c.Expected) << c.Sub << "|" << c.Text;

  // Fifty distinct items; sorting both lists afterwards proves the shuffle only reorders, losing
  // and duplicating nothing.
  QStringList deck;
  for (int i = 0; i < 50; ++i) deck << QString::number(i);
  QStringList shuffled = deck;
  ShuffleStrings(shuffled);
  EXPECT_NE(shuffled, deck);  // 1 in 50! to fail by chance
  shuffled.sort();
  QStringList sorted = deck;
  sorted.sort();
  EXPECT_EQ(shuffled, sorted);
  // A single item has only one order and must come back unchanged.
  QStringList one{QStringLiteral("x")};
  ShuffleStrings(one);
  EXPECT_EQ(one, QStringList{QStringLiteral("x")});
}

TEST(HxUtilsText, Comparisons) {
  // The linguistic compare ignores accents and case and returns -1, 0 or 1 in these cases. The
  // logical compare reads digit runs as numbers, so a2 sorts before a10, and it also ignores case.
  EXPECT_EQ(CompareTextLinguistic(QStringLiteral("é"), QStringLiteral("E")), 0);
  EXPECT_EQ(CompareTextLinguistic(QStringLiteral("apple"), QStringLiteral("Banana")), -1);
  EXPECT_EQ(CompareTextLinguistic(QStringLiteral("b"), QStringLiteral("A")), 1);
  EXPECT_LT(CompareTextLogical(QStringLiteral("a2"), QStringLiteral("a10")), 0);
  EXPECT_GT(CompareTextLogical(QStringLiteral("a10"), QStringLiteral("a2")), 0);
  EXPECT_EQ(CompareTextLogical(QStringLiteral("Track 7"), QStringLiteral("track 7")), 0);
}

/// A field of max + 1 bytes followed by guard bytes that must stay untouched.
struct TField {
  // Max + 1 bytes for the field plus four guard bytes, all filled with 0x55, so untouched bytes
  // read as 'U'.
  explicit TField(int max) : Max(max), Bytes(size_t(max) + 1 + 4, char(0x55)) {}
  // Only the field part, for comparing with the expected bytes; the guard is checked separately.
  QByteArray Field() const { return QByteArray(Bytes.data(), Max + 1); }
  bool GuardIntact() const {
    for (size_t k = size_t(Max) + 1; k < Bytes.size(); ++k)
      if (Bytes[k] != char(0x55)) return false;
    return true;
  }
  int Max;
  std::vector<char> Bytes;
};

TEST(HxUtilsText, StrToAnsiBufFillsFixedField) {
  struct {
    QString Text;
    int Max;
    int CodePage;
    // At most Max + 1 bytes are written. Text that fills them exactly gets no terminator, and
    // shorter text gets one followed by untouched bytes: 99 with Max 3 gives 9, 9, 0, U. A
    // character that would not fit whole is left out, and the terminator takes its place.
    QByteArray Expected;  // the whole field; 'U' (0x55) = untouched
  } const cases[] = {
      {QStringLiteral("1999"), 3, 1252, QByteArray("1999")},                 // full: no terminator
      {QStringLiteral("99"), 3, 1252, QByteArray("99\0U", 4)},                // 9, 9, 0
      {QStringLiteral("123456"), 3, 1252, QByteArray("1234")},
      {QString(), 3, 1252, QByteArray("\0UUU", 4)},
      {QStringLiteral("\u00e9\u20ac"), 3, 1252, QByteArray("\xe9\x80\0U", 4)},
      {QStringLiteral("a\u65e5"), 3, 1252, QByteArray("a?\0U", 4)},           // no such character
      // Two bytes per character: the second one no longer fits whole.
      {QStringLiteral("\u65e5\u672c"), 2, 932, QByteArray("\x93\xfa\0", 3)},
      {QStringLiteral("\u65e5\u672c"), 3, 932, QByteArray("\x93\xfa\x96\x7b")},
      {QStringLiteral("a\u65e5\u672c"), 3, 932, QByteArray("a\x93\xfa\0", 4)},
      {QStringLiteral("\u00e9\u00e9\u00e9"), 4, 65001, QByteArray("\xc3\xa9\xc3\xa9\0", 5)},
      {QStringLiteral("ab"), 0, 1252, QByteArray("a")},
      {QStringLiteral("\u00e9"), 1, 4242, QByteArray("\xe9\0", 2)},           // unknown code page: 1252
  };
  for (const auto& c : cases) {
    TField f(c.Max);
    StrToAnsiBuf(c.Text, f.Bytes.data(), c.Max, c.CodePage);
    EXPECT_EQ(f.Field(), c.Expected) << c.Text.toStdString() << " max " << c.Max << " cp " << c.CodePage;
    // A write past Max + 1 bytes would change a guard byte, even when the field itself matches.
    EXPECT_TRUE(f.GuardIntact()) << c.Text.toStdString() << " max " << c.Max << " cp " << c.CodePage;
  }
}

TEST(HxUtilsText, StrToWideBufFillsFixedField) {
  // With a max of 2, at most 3 units are written: abcdef becomes abc with no terminator, a becomes
  // a and 0, and the units after that stay U.
  char16_t buf[5] = {u'U', u'U', u'U', u'U', u'U'};
  StrToWideBuf(QStringLiteral("abcdef"), buf, 2);
  EXPECT_EQ(std::u16string(buf, 5), std::u16string(u"abcUU"));
  char16_t buf2[5] = {u'U', u'U', u'U', u'U', u'U'};
  StrToWideBuf(QStringLiteral("a"), buf2, 2);
  EXPECT_EQ(std::u16string(buf2, 5), (std::u16string{u'a', 0, u'U', u'U', u'U'}));
}

// ---- Files and folders ----

class HxUtilsFiles : public ::testing::Test {
protected:
  // Parent folders are created first, so a test can name a nested path in one call; the file is
  // closed when f goes out of scope.
  QString Put(const QString& rel, const QByteArray& content) {
    const QString path = FDir.File(rel);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }
  TTestDir FDir;
};

TEST_F(HxUtilsFiles, CopyDirectoryCopiesTreeAndKeepsTargetsWithoutOverwrite) {
  Put("src/a.txt", "new a");
  Put("src/.hidden", "h");
  Put("src/sub/deep/b.txt", "b");
  Put("dst/a.txt", "old a");
  // The third argument allows overwriting. With false, the existing dst/a.txt keeps old a, while
  // missing files are copied, the hidden one and the nested tree included.
  EXPECT_TRUE(CopyDirectory(FDir.File("src"), FDir.File("dst"), false, true));
  EXPECT_EQ(ReadAll(FDir.File("dst/a.txt")), QByteArray("old a"));
  EXPECT_EQ(ReadAll(FDir.File("dst/.hidden")), QByteArray("h"));
  EXPECT_EQ(ReadAll(FDir.File("dst/sub/deep/b.txt")), QByteArray("b"));

  // Trailing slashes on either path are accepted, and with overwriting allowed the old file is
  // replaced.
  EXPECT_TRUE(CopyDirectory(FDir.File("src/"), FDir.File("dst/"), true, true));
  EXPECT_EQ(ReadAll(FDir.File("dst/a.txt")), QByteArray("new a"));
}

TEST_F(HxUtilsFiles, CopyDirectoryMissingSourceCopiesNothing) {
  // A missing source counts as success and creates no target folder.
  EXPECT_TRUE(CopyDirectory(FDir.File("nothing"), FDir.File("dst"), true, true));
  EXPECT_FALSE(QFileInfo::exists(FDir.File("dst")));
}

TEST_F(HxUtilsFiles, CopyDirectoryOneFailedEntryFailsTheCopy) {
  Put("src/a.txt", "a");
  Put("src/z.txt", "z");  // copied after the failure, successfully
  QDir().mkpath(FDir.File("dst/a.txt"));  // a folder where the file should go
  // With the last argument false, a failed entry makes the result false, and the copy still goes
  // on to later entries such as z.txt.
  EXPECT_FALSE(CopyDirectory(FDir.File("src"), FDir.File("dst"), true, false));
  EXPECT_EQ(ReadAll(FDir.File("dst/z.txt")), QByteArray("z"));

  try {
    // With it true, the same failure raises EDirCopyException naming the error code and both
    // paths.
    CopyDirectory(FDir.File("src"), FDir.File("dst"), true, true);
    FAIL() << "no exception";
  } catch (const EDirCopyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Code %1. Cannot copy \"%2\" to \"%3\"")
                               .arg(EISDIR)
                               .arg(FDir.File("src/a.txt"), FDir.File("dst/a.txt")));
  }

  // A target folder that cannot be made is a failure, not an empty success.
  Put("file", "x");
  // dst cannot be made under a regular file, and that counts as a failure in both modes.
  EXPECT_FALSE(CopyDirectory(FDir.File("src"), FDir.File("file/dst"), true, false));
  EXPECT_THROW(CopyDirectory(FDir.File("src"), FDir.File("file/dst"), true, true), EDirCopyException);
}

TEST_F(HxUtilsFiles, CopyDirectoryDoesNotFollowLinkedFolders) {
  Put("src/a.txt", "a");
  Put("outside/secret.txt", "s");
  // loop points back to src itself and out to a folder beside it; neither is copied, which also
  // keeps the copy from recursing without end.
  ASSERT_TRUE(QFile::link(FDir.File("src"), FDir.File("src/loop")));
  ASSERT_TRUE(QFile::link(FDir.File("outside"), FDir.File("src/out")));
  EXPECT_TRUE(CopyDirectory(FDir.File("src"), FDir.File("dst"), true, true));
  EXPECT_EQ(ReadAll(FDir.File("dst/a.txt")), QByteArray("a"));
  EXPECT_FALSE(QFileInfo::exists(FDir.File("dst/loop")));
  EXPECT_FALSE(QFileInfo::exists(FDir.File("dst/out")));
}

TEST_F(HxUtilsFiles, ListFilesInNameOrderWithFilter) {
  Put("m/b.mp3", "");
  Put("m/a.mp3", "");
  Put("m/c.txt", "");
  Put("m/sub/d.mp3", "");
  ASSERT_TRUE(QFile::link(FDir.File("m"), FDir.File("m/sub/loop")));
  // The stale entry shows that ListFiles replaces the list rather than appending to it.
  QStringList list{QStringLiteral("stale")};
  // Non-recursive with no filter: only the top folder's files, in name order, with the subfolder
  // skipped.
  ListFiles(FDir.File("m"), false, {}, list);
  EXPECT_EQ(list, (QStringList{FDir.File("m/a.mp3"), FDir.File("m/b.mp3"), FDir.File("m/c.txt")}));
  // Recursive with a filter: d.mp3 under sub appears once, because the loop link back to m is not
  // followed.
  ListFiles(FDir.File("m"), true, [](const QString& p) { return p.endsWith(QLatin1String(".mp3")); }, list);
  EXPECT_EQ(list, (QStringList{FDir.File("m/a.mp3"), FDir.File("m/b.mp3"), FDir.File("m/sub/d.mp3")}));
  // A missing folder leaves the list empty instead of keeping the previous result.
  ListFiles(FDir.File("missing"), true, {}, list);
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(HxUtilsFiles, SizesTimesAndPaths) {
  const QString f = Put("f.bin", QByteArray(1234, 'x'));
  EXPECT_EQ(FileSizeOf(f), 1234);
  // A missing file reports size 0 rather than an error.
  EXPECT_EQ(FileSizeOf(FDir.File("missing")), 0);

  const QDateTime when(QDate(2021, 6, 15), QTime(12, 34, 56));
  QFile file(f);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
  file.close();
  // The write time comes back as a local TDateTime, equal to the time set within 1e-8 days, which
  // is about 0.86 ms.
  EXPECT_NEAR(GetFileWriteTime(f), EncodeDate(2021, 6, 15) + EncodeTime(12, 34, 56, 0), 1e-8);
  // A missing file, or an empty path, gives 0.
  EXPECT_EQ(GetFileWriteTime(FDir.File("missing/x")), 0);
  EXPECT_EQ(GetFileWriteTime(QString()), 0);

  // SamePath resolves . and .. and ignores a trailing slash, but a difference in case makes two
  // paths different.
  EXPECT_TRUE(SamePath(FDir.File("a/b/"), FDir.File("a/./c/../b")));
  EXPECT_FALSE(SamePath(FDir.File("a/B"), FDir.File("a/b")));
}

// File times around both clock changes of zones with summer time give the
// same local day and time as the Qt conversion, to the millisecond.
TEST_F(HxUtilsFiles, FileTimesFollowTheLocalZoneAcrossClockChanges) {
  const QString f = Put("t.bin", QByteArray("x"));
  // Whether TZ was set is kept apart from its value, so an absent TZ is unset again at the end
  // instead of being left empty.
  const QByteArray oldTz = qgetenv("TZ");
  const bool hadTz = qEnvironmentVariableIsSet("TZ");
  const struct {
    const char* Zone;
    int64_t Sec;  // since 1970, UTC
  } cases[] = {
      {"Europe/Berlin", 1616893199}, {"Europe/Berlin", 1616893200},  // 2021-03-28 01:59:59 / 03:00:00
      {"Europe/Berlin", 1635641999}, {"Europe/Berlin", 1635642000},  // 2021-10-31 02:59:59 CEST / 02:00:00 CET
      {"America/New_York", 1615705199}, {"America/New_York", 1615705200},
      {"Australia/Sydney", 1633190400}, {"UTC", 0}, {"Asia/Kolkata", 1700000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + std::to_string(c.Sec));
    qputenv("TZ", c.Zone);
    // The C library reads TZ again only when tzset is called, so the new zone takes effect from
    // here.
    tzset();
    // UTIME_OMIT leaves the access time alone; the write time is the chosen second plus 987654321
    // ns, which the Qt side expects as 987 ms.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(c.Sec), 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f).constData(), times, 0), 0);
    const TDateTime expected = DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(c.Sec * 1000 + 987));
    EXPECT_DOUBLE_EQ(GetFileWriteTime(f), expected);
  }
  // Restores the old zone and calls tzset again, so later tests see the original local time.
  if (hadTz)
    qputenv("TZ", oldTz);
  else
    qunsetenv("TZ");
  tzset();
}

TEST_F(HxUtilsFiles, CopyToMemoryStreamReadsFromTheStart) {
  // A null stream gives null.
  EXPECT_EQ(CopyToMemoryStream(nullptr), nullptr);
  // 2.5 MiB of a byte pattern that depends on the offset, so a copy that is shifted, or that
  // started at the file's position, would not match.
  QByteArray data(5 * 1024 * 1024 / 2, Qt::Uninitialized);
  for (qsizetype k = 0; k < data.size(); ++k) data[k] = char(k * 7);
  QFile f(Put("big.bin", data));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The file is moved to offset 1000 first; the copy must still hold the whole file from byte 0
  // and be positioned at 0.
  f.seek(1000);
  auto copy = CopyToMemoryStream(&f);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->data(), data);
  EXPECT_EQ(copy->pos(), 0);
}

TEST_F(HxUtilsFiles, SpecialFoldersFollowTheEnvironment) {
  TEnvVar data("XDG_DATA_HOME", FDir.File("data").toUtf8());
  // The per-user folder is XDG_DATA_HOME with a trailing slash added.
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), FDir.File("data") + u'/');
  {
    // With the common-data variable set to empty, the common folder falls back to /var/lib/.
    TEnvVar common("KESTROVA_COMMON_DATA", QByteArray());
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), QStringLiteral("/var/lib/"));
  }
  TEnvVar common("KESTROVA_COMMON_DATA", FDir.File("common/").toUtf8());
  // A trailing slash already in the variable is not doubled.
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), FDir.File("common") + u'/');
  // A folder id the function does not handle gives an empty string.
  EXPECT_EQ(GetSpecialFolderPath(0x0005), QString());
}

TEST_F(HxUtilsFiles, DeleteToRecycleBinUsesTheTrash) {
  TEnvVar data("XDG_DATA_HOME", FDir.File("data").toUtf8());
  const QString f = Put("music/song.mp3", "tune");
  // 0 means success: the file goes to Trash/files under the data folder, its info file to
  // Trash/info, and deleting the now missing file again returns ENOENT.
  EXPECT_EQ(DeleteFileToRecycleBin(f), 0);
  EXPECT_FALSE(QFileInfo::exists(f));
  EXPECT_EQ(ReadAll(FDir.File("data/Trash/files/song.mp3")), QByteArray("tune"));
  EXPECT_TRUE(QFileInfo::exists(FDir.File("data/Trash/info/song.mp3.trashinfo")));
  EXPECT_EQ(DeleteFileToRecycleBin(f), ENOENT);
}

/// Records the progress calls; cancels after cancelAfter calls (< 0: never).
struct TProgressLog {
  QString Title;
  int64_t Total = -1;
  // Every value passed to SetDone, in call order.
  std::vector<int64_t> Done;
  int CancelAfter = -1;
};

class TRecordingProgress final : public IFileProgress {
public:
  explicit TRecordingProgress(TProgressLog* log) : FLog(log) {}
  void SetTotal(int64_t totalBytes) override { FLog->Total = totalBytes; }
  bool SetDone(int64_t doneBytes) override {
    FLog->Done.push_back(doneBytes);
    // Returning false asks the operation to stop: with CancelAfter 2 the first call returns true
    // and the second returns false.
    return FLog->CancelAfter < 0 || int(FLog->Done.size()) < FLog->CancelAfter;
  }

private:
  TProgressLog* FLog;
};

class HxUtilsShellMove : public HxUtilsFiles {
protected:
  void SetUp() override {
    // Every progress window the tested code asks for is replaced by a recorder writing into FLog;
    // TearDown puts the old factory back.
    FOld = SetFileProgressFactory([this](const QString& title, QObject*) {
      FLog.Title = title;
      return std::make_unique<TRecordingProgress>(&FLog);
    });
  }
  void TearDown() override { SetFileProgressFactory(FOld); }
  TProgressLog FLog;
  TFileProgressFactory FOld;
};

TEST_F(HxUtilsShellMove, OperationsByShellNumber) {
  const QString a = Put("a.mp3", "A");
  QDir().mkpath(FDir.File("into"));
  // foCopy keeps the source, and the title passed to the factory is recorded for the check below.
  EXPECT_EQ(ShellMoveFiles(a, FDir.File("into"), nullptr, foCopy), 0);
  EXPECT_EQ(ReadAll(FDir.File("into/a.mp3")), QByteArray("A"));
  EXPECT_EQ(ReadAll(a), QByteArray("A"));
  EXPECT_EQ(FLog.Title, QStringLiteral("Moving..."));

  Put("b.mp3", "B");
  EXPECT_EQ(ShellMoveFiles(FDir.File("b.mp3"), FDir.File("into/a.mp3"), nullptr, foMove), 0);  // replaces
  EXPECT_EQ(ReadAll(FDir.File("into/a.mp3")), QByteArray("B"));
  EXPECT_FALSE(QFileInfo::exists(FDir.File("b.mp3")));

  EXPECT_EQ(ShellMoveFiles(FDir.File("into/a.mp3"), FDir.File("into/c.mp3"), nullptr, foRename), 0);
  EXPECT_EQ(ReadAll(FDir.File("into/c.mp3")), QByteArray("B"));

  EXPECT_EQ(ShellMoveFiles(a, FDir.File("new/folder/a.mp3"), nullptr, foMove), 0);  // parents made
  EXPECT_EQ(ReadAll(FDir.File("new/folder/a.mp3")), QByteArray("A"));

  TEnvVar data("XDG_DATA_HOME", FDir.File("data").toUtf8());
  // foDelete ignores the target and moves the file to the trash under XDG_DATA_HOME.
  EXPECT_EQ(ShellMoveFiles(FDir.File("into/c.mp3"), QString(), nullptr, foDelete), 0);
  EXPECT_TRUE(QFileInfo::exists(FDir.File("data/Trash/files/c.mp3")));

  // A missing source gives ENOENT.
  EXPECT_EQ(ShellMoveFiles(FDir.File("gone"), FDir.File("into"), nullptr, foMove), ENOENT);
  // An operation number outside the known ones gives EINVAL.
  EXPECT_EQ(ShellMoveFiles(FDir.File("new"), FDir.File("into"), nullptr, 9), EINVAL);
  // Into itself would never end.
  EXPECT_EQ(ShellMoveFiles(FDir.File("new"), FDir.File("new/folder"), nullptr, foCopy), EINVAL);
}

TEST_F(HxUtilsShellMove, CopyReportsProgressAndCancels) {
  const QByteArray big(3 * 1024 * 1024 + 17, 'q');
  Put("tree/x/big.bin", big);
  Put("tree/small.txt", "s");
  ASSERT_TRUE(QFile::link(QStringLiteral("small.txt"), FDir.File("tree/link")));
  EXPECT_EQ(ShellMoveFiles(FDir.File("tree"), FDir.File("copy"), nullptr, foCopy), 0);
  // Total and the last Done are the summed bytes of the regular files: 3145728 + 17 + 1 = 3146746
  // minus 1000, that is 3145746; the symlink adds nothing.
  EXPECT_EQ(FLog.Total, big.size() + 1);
  ASSERT_FALSE(FLog.Done.empty());
  EXPECT_EQ(FLog.Done.back(), big.size() + 1);
  EXPECT_EQ(ReadAll(FDir.File("copy/x/big.bin")), big);
  // The relative link is recreated as a link, and it resolves to the copied small.txt.
  EXPECT_EQ(QFileInfo(FDir.File("copy/link")).symLinkTarget(), FDir.File("copy/small.txt"));

  FLog = {};
  // Cancels at the second progress call.
  FLog.CancelAfter = 2;
  Put("old/big.bin", "keep me");
  EXPECT_EQ(ShellMoveFiles(FDir.File("tree/x/big.bin"), FDir.File("old"), nullptr, foCopy), ECANCELED);
  EXPECT_EQ(ReadAll(FDir.File("old/big.bin")), QByteArray("keep me"));  // the old file survives
  // Only the kept file remains in the folder, with no partial or temporary file beside it.
  EXPECT_EQ(QDir(FDir.File("old")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.bin")});
}

TEST_F(HxUtilsShellMove, MoveAcrossFileSystemsCopiesAndDeletes) {
  // The device ids from stat tell whether /dev/shm is on a different file system from the test
  // folder; if it is not, or is unusable, the test is skipped.
  QTemporaryDir other(QStringLiteral("/dev/shm/hx_utils_test-XXXXXX"));
  struct stat a, b;
  if (!other.isValid() || ::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(FDir.Path()).constData(), &b) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  QDir().mkpath(other.filePath("album/cd1"));
  QFile f(other.filePath("album/cd1/t.mp3"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("track");
  f.close();
  // rename cannot cross file systems, so this move has to copy the tree and then remove the source
  // folder.
  EXPECT_EQ(ShellMoveFiles(other.filePath("album"), FDir.Path(), nullptr, foMove), 0);
  EXPECT_EQ(ReadAll(FDir.File("album/cd1/t.mp3")), QByteArray("track"));
  EXPECT_FALSE(QFileInfo::exists(other.filePath("album")));
}

// ---- Processes ----

TEST(HxUtilsProcess, StartProcessReportsSystemError) {
  QString error = QStringLiteral("stale");
  // The quoted first word is the program; a missing program reports code 2 followed by the
  // system's message for ENOENT, replacing the old error text.
  StartProcess(QStringLiteral("\"/no/such/program\" --arg"), nullptr, error);
  EXPECT_TRUE(error.startsWith(QStringLiteral("System Error.  Code: 2.\n"))) << error.toStdString();
  EXPECT_EQ(error, QStringLiteral("System Error.  Code: 2.\n") + SysErrorMessage(ENOENT));

  error = QStringLiteral("kept");
  // A blank command line starts nothing and leaves the error text as it was.
  StartProcess(QStringLiteral("  \t "), nullptr, error);
  EXPECT_EQ(error, QStringLiteral("kept"));
}

TEST(HxUtilsProcess, StartProcessRunsWithoutShell) {
  TTestDir dir;
  const QString marker = dir.File("ran");
  QString error;
  // Through a shell this would run touch; here ";" is part of the program name.
  StartProcess(QStringLiteral("true;touch \"%1\"").arg(marker), nullptr, error);
  EXPECT_TRUE(error.startsWith(QStringLiteral("System Error.  Code: 2."))) << error.toStdString();

  TProcessHandle child;
  // Double quotes group words and a backslash escapes a quote inside them, so sh receives one -c
  // argument; the child's exit code 4 comes back from WaitForExit.
  StartProcess(QStringLiteral("sh -c \"echo x > \\\"%1\\\"; exit 4\"").arg(marker), &child, error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_TRUE(child.IsValid());
  EXPECT_EQ(child.WaitForExit(), 4);
  EXPECT_EQ(TTestDir::Read(marker), QByteArray("x\n"));
}

// ---- Help ----

TEST(HxUtilsHelp, TopicsMapToPagesOfTheHelpFolder) {
  TTestDir dir;
  QDir().mkpath(dir.File("Lang/English/help/html"));
  dir.Write(QStringLiteral("Lang/English/help/clipsmith.htm"), "<html/>");
  dir.Write(QStringLiteral("Lang/English/help/index.htm"), "<html/>");
  dir.Write(QStringLiteral("Lang/English/help/html/edit.htm"), "<html/>");
  std::vector<QUrl> shown;
  const THelpPageHandler oldHelp = SetHelpPageHandler([&](const QUrl& u) { shown.push_back(u); });
  std::vector<TMessageBoxRequest> boxes;
  const TMessageBoxHandler oldBox = SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
    boxes.push_back(r);
    return IDOK;
  });
  const QString chm = dir.File("Lang/English/help.chm");
  // The help-file path maps to the help folder beside it with the same base name, and the part
  // after :: names a page inside it.
  ShowHelpTopic(chm + QStringLiteral("::/clipsmith.htm"));
  // Backslashes are accepted as separators, and a # part is kept as the URL fragment.
  ShowHelpTopic(chm + QStringLiteral("::\\html\\edit.htm#cut"));
  // With no page given, index.htm is shown.
  ShowHelpTopic(chm);
  // A page that does not exist is not opened; instead one message box shows, naming the missing
  // path.
  ShowHelpTopic(chm + QStringLiteral("::/missing.htm"));
  SetHelpPageHandler(oldHelp);
  SetMessageBoxHandler(oldBox);

  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], QUrl::fromLocalFile(dir.File("Lang/English/help/clipsmith.htm")));
  EXPECT_EQ(shown[1].toLocalFile(), dir.File("Lang/English/help/html/edit.htm"));
  EXPECT_EQ(shown[1].fragment(), QStringLiteral("cut"));
  EXPECT_EQ(shown[2], QUrl::fromLocalFile(dir.File("Lang/English/help/index.htm")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].Text.contains(dir.File("Lang/English/help/missing.htm")));
}

// ---- Colours ----

TEST(HxUtilsColor, LuminanceAndBrightness) {
  EXPECT_FLOAT_EQ(ColorLuminance(0x000000FF), 0.2126f * 255);  // red is the low byte
  EXPECT_FLOAT_EQ(ColorLuminance(0x0000FF00), 0.7152f * 255);
  EXPECT_FLOAT_EQ(ColorLuminance(0x00FF0000), 0.0722f * 255);
  EXPECT_FLOAT_EQ(ColorLuminance(TColor(0xFF000005)), 255.0f);  // system colour: window (white)
  EXPECT_FLOAT_EQ(ColorLuminance(TColor(0xFF000008)), 0.0f);    // window text (black)

  // Each channel is multiplied by 1 + Factor and clamped to 0..255. With 0.5, 0x80, 0x40 and 0x20
  // become 192, 96 and 48; with 1.0, 0x80 becomes 256 and is clamped to 0xFF.
  struct {
    TColor Color;
    double Factor;
    TColor Expected;
  } const cases[] = {
      {0x00804020, 0.5, 0x00C06030},
      {0x00804020, 1.0, 0x00FF8040},
      {0x00804020, -1.0, 0x00000000},
      {0x00804020, -2.0, 0x00000000},  // clamped at 0
      {0x00050503, 0.5, 0x00080804},   // 7.5 -> 8, 4.5 -> 4: half to even
      {TColor(0xFF000005), -0.5, 0x00808080},  // 127.5 -> 128 from the resolved white
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScaleColorBrightness(c.Color, c.Factor), c.Expected) << std::hex << c.Color << " " << c.Factor;
  // -6 dB is 10^(-6/20), about 0.5012.
  EXPECT_NEAR(DBToAmplitude(-6.0f), 0.501187f, 1e-5);
}

}  // namespace
