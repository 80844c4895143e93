/*
 * Tests the INI layer in hx_inifile. TMemIniFile loads bytes or a file into memory, detects the
 * byte order mark, and writes back byte for byte only when UpdateFile is called. TIniFile writes
 * each change to the file at once. THxMemIniFile reads values with their apostrophes stripped. The
 * tests cover lookup rules, value dequoting modes, number parsing, encodings, in-place updates
 * that keep untouched lines, refused writes that would break the syntax, atomic file replacement,
 * file errors and concurrent writers.
 */
#include "foundation/hx_inifile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// Writes the raw bytes under name in the test folder and returns the full path, so a case can
// start from a hand-made file.
QString Ini(const TTestDir& dir, const char* name, const QByteArray& bytes) {
  return dir.Write(QString::fromLatin1(name), bytes);
}

// One lookup case: the file bytes, the value mode used to read them, the names asked for, and the
// expected result.
struct TReadCase {
  const char* Name;
  QByteArray File;
  TIniValueMode Mode;
  const char* Section;
  const char* Key;
  QString Expected;  // "<def>" when the default must come back
};

TEST(MemIniFile, ReadsWithTheHostsRules) {
  const QString def = QStringLiteral("<def>");
  // Files without a mark are read in the code page. In the non-ASCII case the file's \xC4 and \xE4
  // are therefore Ä and ä, while the names asked for are UTF-8 "ärger" and "Ä", so case folding
  // has to work beyond ASCII.
  const std::vector<TReadCase> cases = {
      {"section and key ignore case", "[Settings]\r\nUID=7\r\n", ivmRaw, "settings", "uid", "7"},
      {"non-ASCII names ignore case", "[\xC4rger]\r\n\xE4=1\r\n", ivmRaw, "\xC3\xA4rger", "\xC3\x84", "1"},
      {"first key wins", "[S]\r\nk=1\r\nK=2\r\n", ivmRaw, "S", "k", "1"},
      {"first of duplicate sections wins", "[S]\r\na=1\r\n[s]\r\na=2\r\n", ivmRaw, "S", "a", "1"},
      {"keys of a later duplicate are not seen", "[S]\r\na=1\r\n[S]\r\nb=2\r\n", ivmRaw, "S", "b", def},
      {"comment line is no key", "[S]\r\n;a=1\r\na=2\r\n", ivmRaw, "S", ";a", def},
      {"key after comment", "[S]\r\n;a=1\r\na=2\r\n", ivmRaw, "S", "a", "2"},
      {"blank lines and blanks trimmed", "[S]\r\n\r\n   \r\n  a \t=  v w \t\r\n", ivmRaw, "S", "a", "v w"},
      {"key without = is no key", "[S]\r\nflag\r\n", ivmRaw, "S", "flag", def},
      {"line without key is skipped", "[S]\r\n=x\r\nk=y\r\n", ivmRaw, "S", "k", "y"},
      {"value keeps later =", "[S]\r\nk=a=b\r\n", ivmRaw, "S", "k", "a=b"},
      {"keys before any section are ignored", "a=1\r\n[S]\r\n", ivmRaw, "", "a", def},
      {"missing section", "[S]\r\nk=1\r\n", ivmRaw, "T", "k", def},
      {"LF and lone CR end lines", "[S]\na=1\rb=2\n", ivmRaw, "S", "b", "2"},
      {"text after ] is ignored", "[S] ; note\r\nk=1\r\n", ivmRaw, "s", "k", "1"},
      {"no escaping", "[S]\r\nk=a\\nb\r\n", ivmRaw, "S", "k", "a\\nb"},
      {"raw keeps quotes", "[S]\r\nk=\"q\"\r\n", ivmRaw, "S", "k", "\"q\""},
      {"profile: double quotes", "[S]\r\nk=\" q \"\r\n", ivmProfileString, "S", "k", " q "},
      {"profile: single quotes", "[S]\r\nk='q'\r\n", ivmProfileString, "S", "k", "q"},
      {"profile: one pair only", "[S]\r\nk=\"\"q\"\"\r\n", ivmProfileString, "S", "k", "\"q\""},
      {"profile: unmatched quotes stay", "[S]\r\nk=\"q'\r\n", ivmProfileString, "S", "k", "\"q'"},
      {"profile: lone quote stays", "[S]\r\nk=\"\r\n", ivmProfileString, "S", "k", "\""},
      {"apostrophes: both ends", "[S]\r\nk='Hello'\r\n", ivmApostrophes, "S", "k", "Hello"},
      {"apostrophes: only the outer ones", "[S]\r\nk='It''s'\r\n", ivmApostrophes, "S", "k", "It''s"},
      {"apostrophes: leading alone", "[S]\r\nk='lead\r\n", ivmApostrophes, "S", "k", "lead"},
      {"apostrophes: trailing alone", "[S]\r\nk=trail'\r\n", ivmApostrophes, "S", "k", "trail"},
      {"apostrophes: a single one", "[S]\r\nk='\r\n", ivmApostrophes, "S", "k", ""},
      {"apostrophes: double quotes stay", "[S]\r\nk=\"q\"\r\n", ivmApostrophes, "S", "k", "\"q\""},
  };
  // Every case gets a fresh object with an empty file name, so nothing is read from or written to
  // disk.
  for (const TReadCase& c : cases) {
    TMemIniFile ini(QString(), c.Mode);
    ini.LoadFromBytes(c.File);
    EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.Section), QString::fromUtf8(c.Key), def), c.Expected)
        << c.Name;
    // ValueExists must agree with ReadString: true exactly when the default does not come back.
    EXPECT_EQ(ini.ValueExists(QString::fromUtf8(c.Section), QString::fromUtf8(c.Key)), c.Expected != def)
        << c.Name;
  }
}

TEST(MemIniFile, ListsSectionsAndKeysOnceInFileOrder) {
  TMemIniFile ini(QString(), ivmProfileString);
  // [B] and [b] are one section under the first spelling. Its keys are z and a: Z repeats z, flag
  // has no "=", and ";c" is a comment. q sits in the later duplicate and is not seen. Profile mode
  // strips the quotes from "1".
  ini.LoadFromBytes("[B]\r\nz=\"1\"\r\nflag\r\n;c=0\r\na=2\r\nZ=3\r\n[A]\r\nk=v\r\n[b]\r\nq=4\r\n");
  EXPECT_EQ(ini.ReadSections(), QStringList({"B", "A"}));
  EXPECT_EQ(ini.ReadSection("b"), QStringList({"z", "a"}));
  EXPECT_EQ(ini.ReadSectionValues("B"), QStringList({"z=1", "a=2"}));
  EXPECT_TRUE(ini.SectionExists("a"));
  EXPECT_FALSE(ini.SectionExists("C"));
  EXPECT_TRUE(ini.ReadSection("C").isEmpty());

  ini.EraseSection("B");  // both sections of that name
  EXPECT_EQ(ini.ReadSections(), QStringList({"A"}));
  // Key and section names match without case. Removing the last key leaves the section itself in
  // place.
  ini.DeleteKey("a", "K");
  EXPECT_FALSE(ini.ValueExists("A", "k"));
  EXPECT_TRUE(ini.SectionExists("A"));
}

TEST(MemIniFile, DetectsTheByteOrderMark) {
  const QString text = QStringLiteral("[S]\r\nk=\u00E4\u20AC\r\n");
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    TTextEncoding Expected;
  };
  // Each marked case must decode to ä and € and save back to the same bytes. The unmarked
  // Windows-1252 bytes E4 and 80 are those same two characters.
  const std::vector<TCase> cases = {
      {"UTF-8", "\xEF\xBB\xBF" + text.toUtf8(), teUtf8},
      {"UTF-16 LE", "\xFF\xFE" + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(text)),
       teUtf16LE},
      {"UTF-16 BE", "\xFE\xFF" + QByteArray(QStringEncoder(QStringConverter::Utf16BE).encode(text)),
       teUtf16BE},
      {"none: Windows-1252", "[S]\r\nk=\xE4\x80\r\n", teAnsi},
  };
  for (const TCase& c : cases) {
    TMemIniFile ini{QString()};
    ini.LoadFromBytes(c.Bytes);
    EXPECT_EQ(ini.ReadString("S", "k", {}), QStringLiteral("\u00E4\u20AC")) << c.Name;
    EXPECT_EQ(ini.Encoding(), c.Expected) << c.Name;
    EXPECT_EQ(ini.SaveToBytes(), c.Bytes) << c.Name;  // written back as it came
  }
  // UTF-8 without a mark is read in the code page, as the host does.
  TMemIniFile ini{QString()};
  ini.LoadFromBytes("[S]\r\nk=\xC3\xA4\r\n");
  // The two UTF-8 bytes of ä come back as two code-page characters, Ã and ¤.
  EXPECT_EQ(ini.ReadString("S", "k", {}), QStringLiteral("\u00C3\u00A4"));
}

TEST(TextEncoding, CodePageCoversEveryByteAndReplacesTheRest) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
  // All 256 bytes, the ones without a Windows-1252 character included, must survive decoding and
  // re-encoding unchanged.
  EXPECT_EQ(EncodeText(DecodeText(all, teAnsi), teAnsi), all);
  EXPECT_EQ(DecodeText("\x80\x9F\xE4", teAnsi), QStringLiteral("\u20AC\u0178\u00E4"));
  // Each code point outside the code page becomes one '?'. The emoji, a surrogate pair in QString,
  // also gives only one.
  EXPECT_EQ(EncodeText(QStringLiteral("a\u4E2D\U0001F600b"), teAnsi), QByteArray("a??b"));
  // The UTF-16 LE mark wins over the teAnsi argument: "a" and a zero byte decode to "a", and the
  // odd trailing byte is dropped.
  EXPECT_EQ(DecodeText(QByteArray("\xFF\xFE" "a\x00" "b", 5), teAnsi), QStringLiteral("a"));  // lone byte dropped
  EXPECT_EQ(DecodeText("abc", teUtf8), QStringLiteral("abc"));
  // Only the first mark is the file's; one after it is text and stays.
  EXPECT_EQ(DecodeText("\xEF\xBB\xBF\xEF\xBB\xBF" "a", teAnsi), QStringLiteral("\uFEFFa"));
}

TEST(MemIniFile, NumbersAndBooleans) {
  TMemIniFile ini{QString()};
  ini.LoadFromBytes(
      "[N]\r\ndec=42\r\nneg=-7\r\nhex=$1F\r\nchex=0x1f\r\nmax=2147483647\r\nmin=-2147483648\r\n"
      "big=2147483648\r\nallbits=$FFFFFFFF\r\nwide=$100000000\r\ntext=abc\r\nempty=\r\n"
      "mixed=12a\r\nfloat=1.5\r\ncomma=0,25\r\nexp=1e3\r\nnan=nan\r\ninf=inf\r\n"
      "t=true\r\ntwo=2\r\nzero=0\r\n");
  struct TIntCase {
    const char* Key;
    int Expected;
  };
  // Decimal, "$" hex and "0x" hex are accepted within int range. $FFFFFFFF fits 32 bits and wraps
  // to -1. Decimal 2147483648 and the 33-bit $100000000 fall back to the default, as do empty,
  // partly numeric and fractional values.
  for (const TIntCase& c : std::vector<TIntCase>{{"dec", 42},
                                                 {"neg", -7},
                                                 {"hex", 31},
                                                 {"chex", 31},
                                                 {"max", 2147483647},
                                                 {"min", -2147483647 - 1},
                                                 {"big", -99},
                                                 {"allbits", -1},
                                                 {"wide", -99},
                                                 {"text", -99},
                                                 {"empty", -99},
                                                 {"mixed", -99},
                                                 {"float", -99},
                                                 {"missing", -99}})
    EXPECT_EQ(ini.ReadInteger("N", c.Key, -99), c.Expected) << c.Key;

  // Both '.' and ',' count as the decimal separator, and exponents are read. nan, inf and text
  // fall back to the default.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "float", -1), 1.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "comma", -1), 0.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "exp", -1), 1000);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "nan", -1), -1);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "inf", -1), -1);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "text", -1), -1);

  // ReadBool goes through the integer reader, so any non-zero number is true, and "true" is not a
  // number and returns the default.
  EXPECT_TRUE(ini.ReadBool("N", "two", false));
  EXPECT_FALSE(ini.ReadBool("N", "zero", true));
  EXPECT_TRUE(ini.ReadBool("N", "t", true));  // not an integer: the default
  EXPECT_FALSE(ini.ReadBool("N", "t", false));

  // Booleans are written as 1 and 0, and floats as the shortest text that reads back exactly: 0.1
  // stays "0.1", and 123456789.125 must come back unchanged.
  ini.WriteBool("W", "on", true);
  ini.WriteBool("W", "off", false);
  ini.WriteInteger("W", "i", -5);
  ini.WriteFloat("W", "f", 0.1);
  ini.WriteFloat("W", "g", 123456789.125);
  EXPECT_EQ(ini.ReadString("W", "on", {}), QStringLiteral("1"));
  EXPECT_EQ(ini.ReadString("W", "off", {}), QStringLiteral("0"));
  EXPECT_EQ(ini.ReadString("W", "i", {}), QStringLiteral("-5"));
  EXPECT_EQ(ini.ReadString("W", "f", {}), QStringLiteral("0.1"));
  EXPECT_EQ(ini.ReadFloat("W", "g", 0), 123456789.125);
}

TEST(MemIniFile, WritesByteExactInTheChosenEncoding) {
  TTestDir dir;
  const QString text = QStringLiteral(
      "[event0]\r\nFileName=/work/\u00E4.m3u8\r\nDateTime=1899-12-30 07:00:05\r\nUseDate=0\r\n"
      "\r\n[event_ads_update]\r\nFileName=adsupdate\r\nRepeat=1\r\n");
  struct TCase {
    const char* Name;
    TTextEncoding Encoding;
    QByteArray Expected;
  };
  // The ANSI case can use toLatin1 because every character in this text has the same byte in
  // Latin-1 and Windows-1252.
  const std::vector<TCase> cases = {
      {"UTF-8", teUtf8, "\xEF\xBB\xBF" + text.toUtf8()},
      {"UTF-16 LE", teUtf16LE,
       "\xFF\xFE" + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(text))},
      {"UTF-16 BE", teUtf16BE,
       "\xFE\xFF" + QByteArray(QStringEncoder(QStringConverter::Utf16BE).encode(text))},
      {"ANSI", teAnsi, QByteArray(text.toLatin1())},
  };
  for (const TCase& c : cases) {
    // The encoding's numeric value goes into the file name, so each case writes its own file.
    const QString path = dir.File(QStringLiteral("Events-%1.sdl").arg(c.Encoding));
    {
      // The object is scoped so it is gone before the file is read. Nothing reaches disk until
      // UpdateFile.
      TMemIniFile ini(path, c.Encoding);
      ini.WriteString("event0", "FileName", QStringLiteral("/work/\u00E4.m3u8"));
      ini.WriteString("event0", "DateTime", "1899-12-30 07:00:05");
      // False is stored as "0". The expected bytes show that a blank line is put in before a newly
      // added section.
      ini.WriteBool("event0", "UseDate", false);
      ini.WriteString("event_ads_update", "FileName", "adsupdate");
      ini.WriteInteger("event_ads_update", "Repeat", 1);
      ini.UpdateFile();
    }
    EXPECT_EQ(TTestDir::Read(path), c.Expected) << c.Name;
    // Reopened with no encoding given, the marks are detected from the file. The ANSI file has no
    // mark and reads as teAnsi.
    TMemIniFile again(path);
    EXPECT_EQ(again.Encoding(), c.Encoding) << c.Name;
    EXPECT_EQ(again.SaveToBytes(), c.Expected) << c.Name;
  }
}

TEST(MemIniFile, UpdatingKeepsOtherSectionsLinesAndOrder) {
  TTestDir dir;
  const QString path = Ini(dir, "windowpos.ini",
                           "; written by hand\r\n[A]\r\na=1\r\n\r\n[B]\r\nx=1\r\ny = 2 \r\n;note\r\n"
                           "\r\n[C]\r\nz=3");
  TMemIniFile ini(path);
  ini.WriteString("b", "X", "9");     // in place, the stored spelling of the key stays
  ini.WriteString("B", "new", "n");   // after the section's last line, before the blank one
  ini.WriteString("D", "d", "4");     // a new section at the end
  ini.UpdateFile();
  // The comment lines, the blank lines and the spacing of "y = 2" are all kept. The new key goes
  // after ";note" and before the blank line. The last line, which had no line end, gains CR LF
  // before the appended [D].
  EXPECT_EQ(TTestDir::Read(path),
            QByteArray("; written by hand\r\n[A]\r\na=1\r\n\r\n[B]\r\nx=9\r\ny = 2 \r\n;note\r\n"
                       "new=n\r\n\r\n[C]\r\nz=3\r\n\r\n[D]\r\nd=4\r\n"));
}

TEST(MemIniFile, RefusesWritesThatWouldChangeTheStructure) {
  struct TCase {
    const char* Section;
    const char* Key;
    const char* Value;
  };
  // Each value would change the file's structure: a "]" or a line break in a section, an empty
  // key, a key with "=", a key starting with ";" or "[", or a line break in a key or value.
  const std::vector<TCase> cases = {
      {"a]b", "k", "v"}, {"a\r\nb", "k", "v"}, {"S", "", "v"},      {"S", "k=1", "v"},
      {"S", ";k", "v"},  {"S", "[k", "v"},      {"S", "k\nx", "v"}, {"S", "k", "v\r\n[T]"},
      {"S", "k", "v\rw"},
  };
  for (const TCase& c : cases) {
    TMemIniFile ini{QString()};
    ini.LoadFromBytes("[S]\r\nk=old\r\n");
    EXPECT_THROW(ini.WriteString(QString::fromLatin1(c.Section), QString::fromLatin1(c.Key),
                                 QString::fromLatin1(c.Value)),
                 EIniFileException)
        << c.Section << "/" << c.Key << "/" << c.Value;
    // A refused write must leave the loaded content as it was.
    EXPECT_EQ(ini.SaveToBytes(), QByteArray("[S]\r\nk=old\r\n"));
  }
}

TEST(MemIniFile, ReplacesTheFileInsteadOfRewritingIt) {
  TTestDir dir;
  const QString path = Ini(dir, "setup.ini", "[Setup]\r\nLanguage=De\r\n");
  // Owner-only permissions, so the test can check that the new file gets the same mode.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  // A second name for the old file: an in-place rewrite would change it too.
  const QString link = dir.File(QStringLiteral("old.ini"));
  // A hard link, so old.ini shares the old file's contents.
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);

  TMemIniFile ini(path);
  ini.WriteString("Setup", "Language", "En");
  ini.UpdateFile();
  EXPECT_EQ(TTestDir::Read(path), QByteArray("[Setup]\r\nLanguage=En\r\n"));
  EXPECT_EQ(TTestDir::Read(link), QByteArray("[Setup]\r\nLanguage=De\r\n"));
  // The User flags also appear because Qt reports them for the current user, who owns the file.
  EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                          QFile::WriteUser);
  EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files).size(), 2);  // no temporary left behind
}

TEST(MemIniFile, FileErrors) {
  TTestDir dir;
  // A missing file loads as empty with the teAnsi encoding, and does not raise.
  TMemIniFile missing(dir.File(QStringLiteral("none.ini")));
  EXPECT_TRUE(missing.ReadSections().isEmpty());
  EXPECT_EQ(missing.Encoding(), teAnsi);

  ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("folder.ini")));
  // A folder in the file's place already fails at loading.
  EXPECT_THROW(TMemIniFile(dir.File(QStringLiteral("folder.ini"))), EFOpenError);

  TMemIniFile nowhere(dir.File(QStringLiteral("no/such/folder/x.ini")));
  // Writing to a folder path that does not exist succeeds in memory. The failure shows only at
  // UpdateFile.
  nowhere.WriteString("S", "k", "v");
  EXPECT_THROW(nowhere.UpdateFile(), EFCreateError);

  // A FIFO in the file's place is neither waited on nor replaced.
  const QString fifo = dir.File(QStringLiteral("fifo.ini"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  // Loading a FIFO raises instead of blocking on a read.
  EXPECT_THROW(TMemIniFile{fifo}, EFOpenError);
  const QString late = dir.File(QStringLiteral("late.ini"));
  TMemIniFile toFifo(late);
  toFifo.WriteString("S", "k", "v");
  // The FIFO appears after loading, so UpdateFile meets it. The write must raise, and the stat
  // check shows the FIFO is still in place.
  ASSERT_EQ(::mkfifo(QFile::encodeName(late).constData(), 0644), 0);
  EXPECT_THROW(toFifo.UpdateFile(), EFCreateError);
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(late).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(MemIniFile, ChosenEncodingReadsFilesWithoutMarkAndStillHonoursOne) {
  TTestDir dir;
  const QString plain = Ini(dir, "plain.ini", "[S]\r\nk=\xC3\xA4\r\n");
  // With no mark in the file, the chosen UTF-8 reads the bytes as ä, and saving adds a UTF-8 mark.
  TMemIniFile utf8(plain, teUtf8);
  EXPECT_EQ(utf8.ReadString("S", "k", {}), QStringLiteral("\u00E4"));
  EXPECT_TRUE(utf8.SaveToBytes().startsWith("\xEF\xBB\xBF"));

  const QString le = Ini(dir, "le.ini",
                         "\xFF\xFE" + QByteArray(QStringEncoder(QStringConverter::Utf16LE)
                                                     .encode(QStringLiteral("[S]\r\nk=v\r\n"))));
  // The UTF-16 LE mark still decides how the file is read, yet Encoding() keeps reporting the
  // chosen teUtf8.
  TMemIniFile forced(le, teUtf8);
  EXPECT_EQ(forced.ReadString("S", "k", {}), QStringLiteral("v"));
  EXPECT_EQ(forced.Encoding(), teUtf8);
}

TEST(MemIniFile, LanguageFileReadsStripApostrophes) {
  TTestDir dir;
  const QString path = Ini(dir, "lang.ini", "[Strings]\r\ns0='Hello'\r\ns1='It''s'\r\n");
  // The language file strips only the outer apostrophes, so the doubled pair inside "It''s" stays,
  // in ReadSectionValues as well.
  THxMemIniFile lang(path);
  EXPECT_EQ(lang.ReadString("strings", "S0", {}), QStringLiteral("Hello"));
  EXPECT_EQ(lang.ReadString("Strings", "s1", {}), QStringLiteral("It''s"));
  EXPECT_EQ(lang.ReadSectionValues("Strings"), QStringList({"s0=Hello", "s1=It''s"}));
  TMemIniFile raw(path);  // caption sections dequote themselves
  EXPECT_EQ(raw.ReadString("Strings", "s1", {}), QStringLiteral("'It''s'"));
}

TEST(IniFile, WritesUpdateOneKeyAndKeepTheRest) {
  TTestDir dir;
  // TIniFile reads in profile mode, so the quoted "10" reads as the integer 10.
  const QString path = Ini(dir, "windowpos.ini", "[Main]\r\nX=\"10\"\r\nY=20\r\n\r\n[Tags.Add]\r\nW=300\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("main", "x", -1), 10);  // profile strings lose their quotes
  ini.WriteInteger("Main", "X", 11);
  // Each write goes straight to the file, with no UpdateFile call. The new section is appended
  // after a blank line.
  ini.WriteInteger("Other", "S", 1);
  EXPECT_EQ(TTestDir::Read(path),
            QByteArray("[Main]\r\nX=11\r\nY=20\r\n\r\n[Tags.Add]\r\nW=300\r\n\r\n[Other]\r\nS=1\r\n"));
  ini.DeleteKey("Main", "Y");
  ini.EraseSection("Tags.Add");
  EXPECT_EQ(ini.ReadSections(), QStringList({"Main", "Other"}));
  EXPECT_FALSE(ini.ValueExists("Main", "Y"));

  // A change made by someone else between our calls is seen, not overwritten.
  TMemIniFile other(path);
  other.WriteString("Else", "k", "v");
  other.UpdateFile();
  // The write reloads the file first, so the Else section written by the other object survives,
  // and the later reads see both keys.
  ini.WriteInteger("Main", "H", 5);
  EXPECT_EQ(ini.ReadString("Else", "k", {}), QStringLiteral("v"));
  EXPECT_EQ(ini.ReadInteger("Main", "H", 0), 5);
}

TEST(IniFile, MissingOrUnreadableFiles) {
  TTestDir dir;
  TIniFile missing(dir.File(QStringLiteral("lastprofile.ini")));
  EXPECT_EQ(missing.ReadString("LastProfile", "LastProfileName", "Default.prf"),
            QStringLiteral("Default.prf"));
  // Deleting from a missing file changes nothing, so no file is created.
  missing.DeleteKey("LastProfile", "LastProfileName");  // nothing to change: no file made
  EXPECT_FALSE(QFileInfo::exists(missing.FileName()));
  missing.WriteString("LastProfile", "LastProfileName", "\u00E4.prf");
  // A file created by TIniFile has no mark and is written in the code page, so ä is stored as the
  // single byte E4.
  EXPECT_EQ(TTestDir::Read(missing.FileName()), QByteArray("[LastProfile]\r\nLastProfileName=\xE4.prf\r\n"));

  ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("uid.ini")));
  TIniFile unreadable(dir.File(QStringLiteral("uid.ini")));
  // Reading a folder in the file's place gives the default. Writing raises EIniFileException with
  // the file name in its message and leaves the folder as it is.
  EXPECT_EQ(unreadable.ReadString("Settings", "UID", "none"), QStringLiteral("none"));
  try {
    unreadable.WriteString("Settings", "UID", "7");
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to %1").arg(unreadable.FileName()));
  }
  EXPECT_TRUE(QFileInfo(unreadable.FileName()).isDir());
  // An invalid key is refused with the same exception type.
  EXPECT_THROW(unreadable.WriteString("Settings", "a=b", "7"), EIniFileException);
}

// Each thread opens its own TIniFile on the same path and adds 25 sections. All 100 must be
// present at the end, so no writer's read-modify-write may drop a section another thread has just
// added.
TEST(IniFile, ConcurrentWritersLoseNoSection) {
  TTestDir dir;
  const QString path = dir.File(QStringLiteral("windowpos.ini"));
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TIniFile ini(path);
      for (int i = 0; i < kEach; ++i) ini.WriteInteger(QStringLiteral("Form%1.%2").arg(t).arg(i), "X", i);
    });
  for (std::thread& t : threads) t.join();
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadSections().size(), kThreads * kEach);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Form%1.%2").arg(t).arg(kEach - 1), "X", -1), kEach - 1);
}

}  // namespace
