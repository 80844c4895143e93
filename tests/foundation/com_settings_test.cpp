/*
 * Tests the settings layer: ComponentToText writing a component's registered properties as text,
 * LoadComponentFromText and LoadComponentFromBinary reading them back, and the file functions and
 * TSettingsComponent members that save, back up, restore and guard settings files. Test classes
 * register their fields through MakeClassInfo builders inside StaticClassInfo, and the reader and
 * writer walk those registrations. Writer tests compare exact bytes, reader tests check fields or
 * the rewritten text, and binary tests build streams with TTpf0Writer. The file tests use a
 * fixture that records message boxes instead of showing them, create real files, folders, FIFOs,
 * sockets and links in temporary folders, and check what is left on disk after each save, read or
 * restore.
 */
#include "foundation/com_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "support/settings_fixture.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/tpf0_writer.h"

namespace {

// Writer output is compared byte for byte, so the CRLF line ends and the two-space indent per
// level matter in every expected text.
QByteArray Text(const TPersistent& c) { return ComponentToText(c); }

/// The text of a fresh TTestSettings with lines replaced or added: the
/// smallest valid file around one property under test.
QByteArray FileWith(const QByteArray& extraLines) {
  // Count before and Title after the inserted lines show that the read went on past whatever the
  // inserted lines held.
  return "object TTestSettings\r\n  Count = 7\r\n" + extraLines + "  Title = 'kept'\r\nend\r\n";
}

// Everything a fresh TTestSettings writes after its Id line: the two items its constructor adds,
// the font's members and Sub's members.
constexpr char kFreshTail[] =
    "  Items = <\r\n"
    "    item\r\n"
    "      Name = 'First'\r\n"
    "      Id = ''\r\n"
    "    end\r\n"
    "    item\r\n"
    "      Name = 'Second'\r\n"
    "      Id = ''\r\n"
    "    end>\r\n"
    "  Font.Charset = DEFAULT_CHARSET\r\n"
    "  Font.Color = clWindowText\r\n"
    "  Font.Height = -12\r\n"
    "  Font.Name = 'Segoe UI'\r\n"
    "  Font.Style = []\r\n"
    "  Sub.Depth = 0\r\n"
    "  Sub.Marks = <>\r\n"
    "end\r\n";

// ---------------------------------------------------------------- writer

TEST(SettingsWriter, FreshComponentWritesOnlyWhatHasNoDefault) {
  const TTestSettings s;
  // Properties whose value equals their registered default are left out, so for example Volume and
  // Enabled do not appear, while Count, CodePage, Flag, Perms and Id are written even at zero or
  // empty.
  EXPECT_EQ(Text(s), QByteArray("object TTestSettings\r\n"
                                "  Count = 0\r\n"
                                "  CodePage = 0\r\n"
                                "  Flag = False\r\n"
                                "  Perms = []\r\n"
                                "  Id = ''\r\n") +
                         kFreshTail);
}

/// Values a constructor makes non-zero, each marked as always written.
class TNonZeroSettings : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  QString FTitle = QStringLiteral("made");
  // Each field starts off zero so that the test below can set it to zero and see it still written.
  double FRatio = -14;
  float FFade = 2.5f;
  TDateTime FTime = 0.125;
  TCurrency FPrice{25000};
  int64_t FBig = 7;
  QByteArray FBlob = QByteArray("\x01", 1);
};

const TClassInfo& TNonZeroSettings::StaticClassInfo() {
  using T = TNonZeroSettings;
  // NoDefault makes the writer emit the property whatever its value, including zero and empty
  // ones.
  static const TClassInfo info = MakeClassInfo<T, TSettingsComponent>("TNonZeroSettings", [](auto& b) {
    b.String("Title", &T::FTitle).NoDefault();
    b.Double("Ratio", &T::FRatio).NoDefault();
    b.Single("Fade", &T::FFade).NoDefault();
    b.DateTime("Time", &T::FTime).NoDefault();
    b.Currency("Price", &T::FPrice).NoDefault();
    b.Int64("Big", &T::FBig).NoDefault();
    b.Binary("Blob", &T::FBlob).NoDefault();
  });
  return info;
}

TEST(SettingsWriter, NoDefaultWritesEmptyAndZeroValuesThatReadBack) {
  TNonZeroSettings s;
  s.FTitle.clear();
  s.FRatio = 0;
  s.FFade = 0;
  s.FTime = 0;
  s.FPrice = {};
  s.FBig = 0;
  s.FBlob.clear();
  const QByteArray text = Text(s);
  // Zero values keep their type suffix: s for a single, d for a date-time, c for currency, and {}
  // stands for empty binary.
  EXPECT_EQ(text, QByteArray("object TNonZeroSettings\r\n"
                             "  Title = ''\r\n"
                             "  Ratio = 0.000000000000000000\r\n"
                             "  Fade = 0s\r\n"
                             "  Time = 0d\r\n"
                             "  Price = 0c\r\n"
                             "  Big = 0\r\n"
                             "  Blob = {}\r\n"
                             "end\r\n"));
  TNonZeroSettings read;
  // With no error handler any property that fails to read throws, so reaching the comparison means
  // every line was taken.
  LoadComponentFromText(read, text, nullptr);  // any failed property would throw
  EXPECT_EQ(Text(read), text);
}

TEST(SettingsWriter, GoldenTextOfTrickyValues) {
  TTestSettings s;
  s.FCount = -3;
  s.FVolume = 80;
  // The largest 32-bit unsigned value is written as is, not as -1.
  s.FCodePage = 4294967295u;
  s.FBig = -9000000000;
  s.FEnabled = false;
  s.FFlag = true;
  s.FShape = tsParabolaUp;
  // Each bit n stands for enumerator n; the set is written as the names of its bits.
  s.FPerms = (1u << tpAdmin) | (1u << tpRemoteAds);
  s.FColor = clTeal;
  // Seventy characters exceed the 64 a line takes, so the text is split into 64 and 6 joined by a
  // plus on indented lines.
  s.FTitle = QString(70, QLatin1Char('a'));
  // The apostrophe and the non-ASCII letter are written as #39 and #228 outside the quotes.
  s.FId = QStringLiteral("It's \u00e4");
  s.FRatio = -14.0;
  s.FFade = 0.3f;
  s.FTime = 0.125;
  // Currency counts ten-thousandths: 125000 is written as 12.5c, and 5000 and 15000 elsewhere mean
  // 0.5 and 1.5.
  s.FPrice = TCurrency{125000};
  s.FBlob = QByteArray::fromHex("00ff10");
  s.FList = TStringList(QStringList{QStringLiteral("one"), QStringLiteral("It's")});
  // Only item properties that differ from the defaults are written, so Value and Active appear for
  // the second item alone.
  s.FItems[1].FValue = 5;
  s.FItems[1].FActive = false;
  s.FFont.Style = FontStyleBit(fsBold) | FontStyleBit(fsItalic);
  s.FFont.Color = 8421376;  // a value with a name is written as the name
  s.FFont.Pitch = fpFixed;
  s.FSub.FMarks.Add().FName = QStringLiteral("m");
  // Timeout is written last, after the nested Sub object.
  s.SetTimeout(20000);
  EXPECT_EQ(Text(s),
            QByteArray("object TTestSettings\r\n"
                       "  Count = -3\r\n"
                       "  Volume = 80\r\n"
                       "  CodePage = 4294967295\r\n"
                       "  Big = -9000000000\r\n"
                       "  Enabled = False\r\n"
                       "  Flag = True\r\n"
                       "  Shape = tsParabolaUp\r\n"
                       "  Perms = [tpAdmin, tpRemoteAds]\r\n"
                       "  Color = clTeal\r\n"
                       "  Title = \r\n"
                       "    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +\r\n"
                       "    'aaaaaa'\r\n"
                       "  Id = 'It'#39's '#228\r\n"
                       "  Ratio = -14.000000000000000000\r\n"
                       "  Fade = 0.300000011920929s\r\n"
                       "  Time = 0.125d\r\n"
                       "  Price = 12.5c\r\n"
                       "  Blob = {00FF10}\r\n"
                       "  List.Strings = (\r\n"
                       "    'one'\r\n"
                       "    'It'#39's')\r\n"
                       "  Items = <\r\n"
                       "    item\r\n"
                       "      Name = 'First'\r\n"
                       "      Id = ''\r\n"
                       "    end\r\n"
                       "    item\r\n"
                       "      Name = 'Second'\r\n"
                       "      Id = ''\r\n"
                       "      Value = 5\r\n"
                       "      Active = False\r\n"
                       "    end>\r\n"
                       "  Font.Charset = DEFAULT_CHARSET\r\n"
                       "  Font.Color = clTeal\r\n"
                       "  Font.Height = -12\r\n"
                       "  Font.Name = 'Segoe UI'\r\n"
                       "  Font.Pitch = fpFixed\r\n"
                       "  Font.Style = [fsBold, fsItalic]\r\n"
                       "  Sub.Depth = 0\r\n"
                       "  Sub.Marks = <\r\n"
                       "    item\r\n"
                       "      Name = 'm'\r\n"
                       "      Id = ''\r\n"
                       "    end>\r\n"
                       "  Timeout = 20000\r\n"
                       "end\r\n"));
}

struct TFloatCase {
  double Ratio;
  const char* Expected;
};

// A double is rounded to 16 significant digits and then shown with 18 decimals: 1/3 becomes
// 0.3333333333333333 followed by 00, 1e-20 rounds to all zeros, and 1e20 switches to exponent
// form.
TEST(SettingsWriter, DoublesRoundTo16DigitsThenShow18Decimals) {
  const TFloatCase cases[] = {
      {1.5, "1.500000000000000000"},
      {0.125, "0.125000000000000000"},
      {-14.0, "-14.000000000000000000"},
      {0.3, "0.300000000000000000"},
      {1.0 / 3.0, "0.333333333333333300"},
      {0.0177827941, "0.017782794100000000"},
      {123456.789, "123456.789000000000000000"},
      {2.5e-17, "0.000000000000000025"},
      {1e-20, "0.000000000000000000"},
      {1e20, "1E20"},
  };
  for (const TFloatCase& c : cases) {
    TTestSettings s;
    s.FRatio = c.Ratio;
    // The value is matched as a whole line between CRLFs, so an expected text that is only a
    // prefix of the written one fails.
    EXPECT_TRUE(Text(s).contains("\r\n  Ratio = " + QByteArray(c.Expected) + "\r\n"))
        << c.Expected << "\n" << Text(s).toStdString();
  }
}

// Singles and date-times use up to 15 significant digits with trailing zeros dropped: 0.3f shows
// its stored 0.300000011920929, and very small or large values use an exponent.
TEST(SettingsWriter, SinglesAndDateTimesUseGeneralNotation) {
  const struct {
    float Fade;
    TDateTime Time;
    const char* FadeText;
    const char* TimeText;
  } cases[] = {
      {2.5f, 0.125, "2.5s", "0.125d"},
      {0.3f, 45000.75, "0.300000011920929s", "45000.75d"},
      {-14.0f, -1.25, "-14s", "-1.25d"},
      {1e-6f, 1e20, "9.99999997475243E-7s", "1E20d"},
  };
  for (const auto& c : cases) {
    TTestSettings s;
    s.FFade = c.Fade;
    s.FTime = c.Time;
    const QByteArray text = Text(s);
    EXPECT_TRUE(text.contains("  Fade = " + QByteArray(c.FadeText) + "\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("  Time = " + QByteArray(c.TimeText) + "\r\n")) << text.toStdString();
  }
}

// Printable ASCII, including a tilde and 0x7F, stays inside quotes; control characters and
// anything above Latin-1 become #codes outside them, and a string of only a quote has no quotes at
// all.
TEST(SettingsWriter, StringEscapesAndLineSplits) {
  const QString a64(64, QLatin1Char('x'));
  const struct {
    QString Value;
    QByteArray Expected;  // what follows "Title = "
  } cases[] = {
      {QStringLiteral("It's \u00e4"), "'It'#39's '#228"},
      {QStringLiteral("a\r\nb"), "'a'#13#10'b'"},
      {QStringLiteral("'"), "#39"},
      {QStringLiteral("~\x7f"), "'~\x7f'"},
      {QString(QChar(0x20AC)), "#8364"},
      {a64, "'" + a64.toLatin1() + "'"},  // 64 characters still fit on the line
      {a64 + QStringLiteral("y"), "\r\n    '" + a64.toLatin1() + "' +\r\n    'y'"},
      // Escaped characters count as one character each towards the 64.
      {QString(63, QLatin1Char('x')) + QStringLiteral("\u00e4\u00e4"),
       "\r\n    '" + QByteArray(63, 'x') + "'#228 +\r\n    #228"},
  };
  for (const auto& c : cases) {
    TTestSettings s;
    s.FTitle = c.Value;
    EXPECT_TRUE(Text(s).contains("\r\n  Title = " + c.Expected + "\r\n"))
        << c.Expected.toStdString() << "\n" << Text(s).toStdString();
  }
}

TEST(SettingsWriter, LongBinaryGoesOnOwnLinesOf32Bytes) {
  TTestSettings s;
  s.FBlob = QByteArray(40, '\x01');
  // Forty bytes give a first line of 32 bytes, 64 hex digits, and a second of the remaining 8
  // bytes followed by the closing brace; replacing 00 with 01 builds the 64-digit run.
  EXPECT_TRUE(Text(s).contains("  Blob = {\r\n    " + QByteArray(64, '0').replace("00", "01") +
                               "\r\n    0101010101010101}\r\n"))
      << Text(s).toStdString();
}

/// A class whose enumeration identifier is not ASCII.
class TUmlaut : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  TTestShape FWhich = tsParabolaDown;
};

// The second identifier contains non-ASCII bytes written as UTF-8.
const char* const kUmlautIdents[] = {"eins", "zw\xC3\xB6lf"};

const TClassInfo& TUmlaut::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TUmlaut, TSettingsComponent>(
      "TUmlaut", [](auto& b) { b.Enum("Which", &TUmlaut::FWhich, kUmlautIdents); });
  return info;
}

TEST(SettingsWriter, NonAsciiIdentifierAddsByteOrderMark) {
  // A file whose identifiers are all ASCII carries no UTF-8 byte order mark.
  EXPECT_FALSE(Text(TTestSettings()).startsWith("\xEF\xBB\xBF"));
  const QByteArray text = Text(TUmlaut());
  EXPECT_EQ(text, QByteArray("\xEF\xBB\xBFobject TUmlaut\r\n  Which = zw\xC3\xB6lf\r\nend\r\n"));
  TUmlaut back;
  // Set to a different value first, so the read's effect can be seen.
  back.FWhich = tsLine;
  // The mark is recognised and the non-ASCII identifier is matched back to the same enumerator.
  LoadComponentFromText(back, text);
  EXPECT_EQ(back.FWhich, tsParabolaDown);
}

// ---------------------------------------------------------------- round trip

void ChangeEveryProperty(TTestSettings& s) {
  s.FCount = 1;
  s.FVolume = 2;
  s.FCodePage = 1252;
  s.FBig = int64_t{1} << 40;
  s.FEnabled = false;
  s.FFlag = true;
  s.FShape = tsLine;
  s.FPerms = 0x0F;
  s.FColor = 12345;
  // The title holds a quote, a non-Latin-1 sign, a line break and enough length to be split, so
  // every escape and join form is read back.
  s.FTitle = QStringLiteral("T\u00eftle with 'quotes' and \u20ac and a line\r\nbreak, long enough to be split "
                            "over more than one line of the file");
  s.FId = QStringLiteral("#1");
  s.FRatio = 0.0070794578438;
  s.FFade = 2.5f;
  s.FTime = 45123.5;
  s.FPrice = TCurrency{-123456789};
  s.FBlob = QByteArray::fromHex("deadbeef");
  s.FList = TStringList(QStringList{QStringLiteral("ft."), QString(), QStringLiteral("&")});
  // Groups is a sorted list; the reader test below shows it keeps items in case-insensitive order.
  s.FGroups.Add(QStringLiteral("b"));
  s.FGroups.Add(QStringLiteral("A"));
  s.FItems.Clear();
  for (int i = 0; i < 3; ++i) {
    TTestItem& item = s.FItems.Add();
    item.FName = QStringLiteral("n%1").arg(i);
    item.FValue = i;
    item.FActive = i % 2 == 0;
  }
  // The font is reset first so that the members not set below are at their defaults on both sides.
  s.FFont = TFontData();
  s.FFont.Charset = RUSSIAN_CHARSET;
  s.FFont.Color = clHighlight;
  s.FFont.Height = -15;
  s.FFont.Name = QStringLiteral("Noto Sans");
  s.FFont.Orientation = 900;
  s.FFont.Pitch = fpVariable;
  s.FFont.Style = FontStyleBit(fsUnderline);
  s.FFont.Quality = fqClearType;
  s.FSub.FDepth = 9;
  s.FSub.FMarks.Add().FId = QStringLiteral("x");
  s.SetTimeout(100);
}

void ExpectSame(const TTestSettings& a, const TTestSettings& b) {
  EXPECT_EQ(a.FCount, b.FCount);
  EXPECT_EQ(a.FVolume, b.FVolume);
  EXPECT_EQ(a.FCodePage, b.FCodePage);
  EXPECT_EQ(a.FBig, b.FBig);
  EXPECT_EQ(a.FEnabled, b.FEnabled);
  EXPECT_EQ(a.FFlag, b.FFlag);
  EXPECT_EQ(a.FShape, b.FShape);
  EXPECT_EQ(a.FPerms, b.FPerms);
  EXPECT_EQ(a.FColor, b.FColor);
  EXPECT_EQ(a.FTitle, b.FTitle);
  EXPECT_EQ(a.FId, b.FId);
  // Doubles are compared with a tolerance because the writer rounds them to 16 significant digits.
  EXPECT_DOUBLE_EQ(a.FRatio, b.FRatio);
  EXPECT_EQ(a.FFade, b.FFade);
  EXPECT_DOUBLE_EQ(a.FTime, b.FTime);
  EXPECT_EQ(a.FPrice, b.FPrice);
  EXPECT_EQ(a.FBlob, b.FBlob);
  EXPECT_EQ(a.FList.Items(), b.FList.Items());
  EXPECT_EQ(a.FGroups.Items(), b.FGroups.Items());
  ASSERT_EQ(a.FItems.Count(), b.FItems.Count());
  for (int i = 0; i < a.FItems.Count(); ++i) {
    EXPECT_EQ(a.FItems[i].FName, b.FItems[i].FName);
    EXPECT_EQ(a.FItems[i].FValue, b.FItems[i].FValue);
    EXPECT_EQ(a.FItems[i].FActive, b.FItems[i].FActive);
  }
  EXPECT_TRUE(a.FFont == b.FFont);
  EXPECT_EQ(a.FSub.FDepth, b.FSub.FDepth);
  // Sub's marks are compared by count only.
  ASSERT_EQ(a.FSub.FMarks.Count(), b.FSub.FMarks.Count());
  EXPECT_EQ(a.Timeout(), b.Timeout());
}

TEST(SettingsRoundTrip, EveryKindSurvivesSaveAndLoad) {
  TTestDir dir;
  TTestSettings saved;
  ChangeEveryProperty(saved);
  const QString file = dir.File(QStringLiteral("test.ini"));
  SaveComponentToTextFile(saved, file);
  TTestSettings loaded;
  LoadComponentFromTextFile(loaded, file);
  ExpectSame(saved, loaded);
  // Writing the loaded object gives the same bytes as the file, so a second save changes nothing.
  EXPECT_EQ(Text(loaded), TTestDir::Read(file));  // save, load, save again: the same text
}

// ---------------------------------------------------------------- reader

TEST(SettingsReader, LexicalFormsOfTheText) {
  TTestSettings s;
  // The text uses a byte order mark, an inherited header with a name and index, LF-only line ends,
  // names in any case, hex with $, doubled quotes, #$ codes, a plus join, upper-case suffixes and
  // a child object, all of which must be accepted.
  LoadComponentFromText(s,
                        "\xEF\xBB\xBF"
                        "inherited MyName: TWhatever [3]\r\n"
                        "  count = $1F\n"
                        "  VOLUME = -5\n"
                        "  Title = 'It''s '#$E4 +\r\n      ' joined'#32'x'\n"
                        "  Fade = 1.5S\n"
                        "  Time = 2D\n"
                        "  Price = 0.5C\n"
                        "  Ratio = 25\n"
                        "  Big = 1E3s\n"  // a float for an int64: skipped
                        "  Perms = [tpPlaylist,TPADMIN]\n"
                        "  Color = clnone\n"
                        "  font.height = -20\n"
                        "  Font.Charset = 204\n"
                        "  Groups.strings = ('b' 'a' 'B')\n"
                        "  Sub.Depth = +4\n"
                        "  Blob = { 0A 0b\n 0C }\n"
                        "  Timeout = -5\n"
                        "  object Child: TChild\n    X = 1\n  end\n"
                        "end\n");
  // $1F in hex is 31.
  EXPECT_EQ(s.FCount, 31);
  EXPECT_EQ(s.FVolume, -5);
  EXPECT_EQ(s.FTitle, QStringLiteral("It's \u00e4 joined x"));
  EXPECT_EQ(s.FFade, 1.5f);
  EXPECT_EQ(s.FTime, 2.0);
  // 0.5 in currency units is 5000 ten-thousandths.
  EXPECT_EQ(s.FPrice, TCurrency{5000});
  EXPECT_EQ(s.FRatio, 25.0);
  EXPECT_EQ(s.FBig, 0);
  // Set member names match whatever their case.
  EXPECT_EQ(s.FPerms, (1u << tpAdmin) | (1u << tpPlaylist));
  EXPECT_EQ(s.FColor, clNone);
  EXPECT_EQ(s.FFont.Height, -20);
  EXPECT_EQ(s.FFont.Charset, RUSSIAN_CHARSET);
  // The sorted list drops B as a duplicate of b when case is ignored, and orders the rest as a, b.
  EXPECT_EQ(s.FGroups.Items(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(s.FSub.FDepth, 4);
  EXPECT_EQ(s.FBlob, QByteArray::fromHex("0a0b0c"));
  EXPECT_EQ(s.Timeout(), 750);  // through the setter and its rule
}

struct TBadPropertyCase {
  const char* Line;
  const char* Why;
};

TEST(SettingsReader, ABadPropertyLosesOnlyItself) {
  // Each line holds a single property that cannot be read, for the reason given beside it.
  const TBadPropertyCase cases[] = {
      {"  Nonexistent = 1\r\n", "unknown property"},
      {"  Flag = 5\r\n", "Boolean given a number"},
      {"  Shape = tsSquare\r\n", "unknown enumeration identifier"},
      {"  Shape = 1\r\n", "enumeration given a number"},
      {"  Volume = 4294967296\r\n", "32-bit integer given a 64-bit value"},
      {"  Volume = 1.5\r\n", "integer given a float"},
      {"  Volume = clRed\r\n", "integer given an identifier"},
      {"  CodePage = -1\r\n", "unsigned given a negative number"},
      {"  Id = 5\r\n", "string given a number"},
      {"  Perms = [tpAdmin, tpNobody]\r\n", "unknown set member"},
      {"  Perms = [9]\r\n", "set member out of range"},
      {"  Color = clMauve\r\n", "unknown colour"},
      {"  Font.Charset = 256\r\n", "character set beyond a byte"},
      {"  Font.Nope = 1\r\n", "unknown property of a nested object"},
      {"  Font = 1\r\n", "nested object given a value"},
      {"  Sub.Depth.X = 1\r\n", "dotted past an integer"},
      {"  List.Strings = ('a' 1)\r\n", "string list with a number"},
      {"  List = ('a')\r\n", "string list without .Strings"},
      {"  Items = 5\r\n", "collection given a number"},
      {"  Items = <\r\n    item\r\n      Bogus = 1\r\n    end>\r\n", "unknown property of an item"},
      {"  Fade = 1E300\r\n", "float beyond 32 bits"},
      {"  Blob = 'x'\r\n", "binary given a string"},
      {"  Enabled = nil\r\n", "nil"},
  };
  for (const TBadPropertyCase& c : cases) {
    TTestSettings s;
    std::vector<QString> errors;
    // The handler records each message and leaves the decision to set handled to
    // TTemp::ReaderError.
    LoadComponentFromText(s, FileWith(c.Line), [&](const QString& message, bool& handled) {
      errors.push_back(message);
      TTemp::ReaderError(message, handled);
    });
    EXPECT_EQ(s.FCount, 7) << c.Why;
    EXPECT_EQ(s.FTitle, QStringLiteral("kept")) << c.Why;
    // Exactly one error per case shows the reader neither stopped nor reported the bad line twice.
    EXPECT_EQ(errors.size(), 1u) << c.Why;
    // Apart from the two loaded properties (and rebuilt items), the defaults stand.
    TTestSettings expected;
    expected.FCount = 7;
    expected.FTitle = QStringLiteral("kept");
    // A collection with any item replaces the two items the constructor made, so the expected
    // object has one default item.
    if (QByteArray(c.Line).contains("Items = <")) {
      expected.FItems.Clear();
      expected.FItems.Add();
    }
    // Comparing the whole text shows that no other property changed.
    EXPECT_EQ(Text(s), Text(expected)) << c.Why;
  }
}

TEST(SettingsReader, UnhandledErrorStopsTheRead) {
  TTestSettings s;
  // A handler that leaves handled false turns the skipped property into an EReadError that ends
  // the read.
  EXPECT_THROW(LoadComponentFromText(s, FileWith("  Nonexistent = 1\r\n"),
                                     [](const QString&, bool& handled) { handled = false; }),
               EReadError);
}

TEST(SettingsReader, SyntaxErrorChangesNothing) {
  // Cut-off text, a missing end, a bad character code, a dangling plus, a line break inside
  // quotes, an overlong number, an unclosed collection, odd hex digits, a trailing comma and a
  // missing name or value.
  const char* cases[] = {
      "object TTestSettings\r\n  Count = 7\r\n  Title = 'cut off in",
      "object TTestSettings\r\n  Count = 7\r\n  Title = 'a'\r\n",  // no end
      "object TTestSettings\r\n  Count = 7\r\n  Title = #70000\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  Title = 'a' +\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  Title = 'a\r\n'\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  Volume = 99999999999999999999\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  Items = <\r\n    item\r\n      Value = 1\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  Blob = {ABC}\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  Perms = [tpAdmin,]\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  = 3\r\nend\r\n",
      "object TTestSettings\r\n  Count = 7\r\n  X = -\r\nend\r\n",
      "",
      "garbage",
  };
  const QByteArray fresh = Text(TTestSettings());
  for (const char* c : cases) {
    TTestSettings s;
    EXPECT_THROW(LoadComponentFromText(s, c), EParserError) << c;
    // Count = 7 comes before the bad spot in most cases, yet the object still matches a fresh one,
    // so nothing is assigned until the whole text has parsed.
    EXPECT_EQ(Text(s), fresh) << c;
  }
}

TEST(SettingsReader, InvalidValueMessageNamesTheLine) {
  TTestSettings s;
  try {
    LoadComponentFromText(s, "object T\r\n  Count = 1\r\n  Title = )\r\nend\r\n");
    FAIL() << "no parser error";
  } catch (const EParserError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Invalid property value on line 3"));
  }
}

// A number run straight into letters is reported as one whole value together with the property
// name; inside a string list no property is named.
TEST(SettingsReader, ANumberRunIntoLettersIsNamedAsTheWrongValue) {
  const struct {
    const char* Line;
    const char* Message;
  } cases[] = {
      {"  Volume = 4O\r\n", "Invalid property value 4O of Volume on line 3"},
      {"  Fade = 1.5sx\r\n", "Invalid property value 1.5sx of Fade on line 3"},
      {"  Count = $1FG\r\n", "Invalid property value $1FG of Count on line 3"},
      {"  List.Strings = (1a)\r\n", "Invalid property value 1a on line 3"},
  };
  for (const auto& c : cases) {
    TTestSettings s;
    try {
      LoadComponentFromText(s, FileWith(c.Line));
      ADD_FAILURE() << "no parser error: " << c.Line;
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
    }
  }
}

// Text without a mark is decoded as UTF-8 only when every byte sequence in it is valid; otherwise
// the whole text is read as Windows-1252.
TEST(SettingsReader, TextWithoutAByteOrderMarkIsUtf8OnlyWhenItAllIs) {
  const struct {
    QByteArray Title;  // the bytes between the quotes
    QString Read;
  } cases[] = {
      {"B\xC3\xA4" "ckerei S\xC3\xBC" "d \xE2\x80\x93 30s", QStringLiteral("B\u00e4ckerei S\u00fcd \u2013 30s")},
      {"B\xE4" "ckerei \x96 30s", QStringLiteral("B\u00e4ckerei \u2013 30s")},  // Windows-1252
      // One byte that is no UTF-8 makes the whole text Windows-1252.
      {"\xC3\xA4 \xE4", QStringLiteral("\u00c3\u00a4 \u00e4")},
  };
  for (const auto& c : cases) {
    TTestSettings s;
    LoadComponentFromText(s, "object TTestSettings\r\n  Title = '" + c.Title + "'\r\nend\r\n");
    EXPECT_EQ(s.FTitle, c.Read) << c.Title.toHex().toStdString();
  }
}

TEST(SettingsReader, DeepNestingIsRejectedNotRecursedInto) {
  TTestSettings s;
  const QByteArray deep = "object T\r\n  List.Strings = " + QByteArray(100000, '(') + "\r\nend\r\n";
  // 100000 open parentheses must fail with a parser error rather than recurse once per level.
  EXPECT_THROW(LoadComponentFromText(s, deep), EParserError);
}

TEST(SettingsReader, EmptyCollectionKeepsConstructorItemsAndOthersReplaceThem) {
  TTestSettings kept;
  // An empty collection, <>, leaves the two items the constructor added.
  LoadComponentFromText(kept, FileWith("  Items = <>\r\n"));
  ASSERT_EQ(kept.FItems.Count(), 2);
  EXPECT_EQ(kept.FItems[0].FName, QStringLiteral("First"));

  TTestSettings three;
  LoadComponentFromText(three, FileWith("  Items = <\r\n"
                                        "    item\r\n      Name = 'a'\r\n    end\r\n"
                                        "    item [7]\r\n      Name = 'b'\r\n      Value = 2\r\n    end\r\n"
                                        "    item\r\n    end>\r\n"));
  ASSERT_EQ(three.FItems.Count(), 3);
  EXPECT_EQ(three.FItems[0].FName, QStringLiteral("a"));
  EXPECT_EQ(three.FItems[1].FValue, 2);
  // An item with no properties is added with its defaults; the [7] after the second item does not
  // change its place.
  EXPECT_EQ(three.FItems[2].FName, QString());
  EXPECT_EQ(three.FItems[2].Collection(), &three.FItems);
  // Each loaded item is owned by the collection it was read into and knows its index there.
  EXPECT_EQ(three.FItems[2].Index(), 2);
}

TEST(SettingsReader, StringListIsClearedAndRefilled) {
  TTestSettings s;
  s.FList.Add(QStringLiteral("old"));
  // The list is emptied before the file's strings are added, so "old" does not survive.
  LoadComponentFromText(s, FileWith("  List.Strings = (\r\n    'x'\r\n    'y')\r\n"));
  EXPECT_EQ(s.FList.Items(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
}

TEST(SettingsStringList, SortedFlagsRule) {
  // A sorted list that ignores duplicates; Add returns the new index, or -1 for a duplicate.
  TStringList sorted(true, dupIgnore);
  EXPECT_EQ(sorted.Add(QStringLiteral("b")), 0);
  // A sorts before b ignoring case, so it goes to index 0.
  EXPECT_EQ(sorted.Add(QStringLiteral("A")), 0);
  EXPECT_EQ(sorted.Add(QStringLiteral("a")), -1);  // same string ignoring case
  EXPECT_EQ(sorted.IndexOf(QStringLiteral("B")), 1);
  // Inserting at a chosen index would break the sort order, so a sorted list refuses it.
  EXPECT_THROW(sorted.Insert(0, QStringLiteral("z")), EListError);

  // The third argument makes comparisons case-sensitive, and dupError makes a duplicate throw
  // instead of being ignored.
  TStringList strict(true, dupError, true);
  strict.Add(QStringLiteral("a"));
  EXPECT_EQ(strict.Add(QStringLiteral("A")), 0);  // case-sensitive: "A" sorts first
  EXPECT_THROW(strict.Add(QStringLiteral("a")), EListError);

  TStringList plain;
  plain.Add(QStringLiteral("x"));
  plain.Add(QStringLiteral("x"));
  EXPECT_EQ(plain.Count(), 2);
  // An unsorted list keeps duplicates, and IndexOf still ignores case.
  EXPECT_EQ(plain.IndexOf(QStringLiteral("X")), 0);
}

// ---------------------------------------------------------------- binary form

/// The host's playlist state: a collection C of items with two flags, five
/// cue values (-1 when not set) and a level.
class TStateItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  bool FPlayed = false;
  bool FScheduled = false;
  int32_t FCueIn = -1;
  // Level is read from a ten-byte extended value in the binary tests below.
  double FLevel = 0;
};

class TState : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  TTypedCollection<TStateItem> FC;
};

const TClassInfo& TStateItem::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TStateItem, TCollectionItem>("TStateItem", [](auto& b) {
    b.Bool("Played", &TStateItem::FPlayed);
    b.Bool("Scheduled", &TStateItem::FScheduled);
    b.Int("CueIn", &TStateItem::FCueIn);
    b.Double("Level", &TStateItem::FLevel);
  });
  return info;
}

const TClassInfo& TState::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TState, TSettingsComponent>(
      "TState", [](auto& b) { b.Collection("C", &TState::FC); });
  return info;
}

QByteArray StateStream() {
  TTpf0Writer w;
  // The stream's class name differs from TState, and the tests load it into TState anyway.
  w.Signature().Object(QStringLiteral("TPlaylistState"));
  w.Name(QStringLiteral("C")).CollectionBegin();
  // CueIn is written as a 16-bit integer and read into a 32-bit field.
  w.Item().Name(QStringLiteral("Played")).True().Name(QStringLiteral("CueIn")).Int16(1500);
  w.Name(QStringLiteral("Level")).Extended(1.0).End();
  w.Int8(1).Item().Name(QStringLiteral("Scheduled")).True().Name(QStringLiteral("Level")).Extended(-0.5);
  // Unknown is not a property of TStateItem; the load below still succeeds.
  w.Name(QStringLiteral("Unknown")).Int32(3).End();
  w.End();  // end of the collection
  w.End();  // end of the properties
  w.End();  // no children
  return w.Data();
}

TEST(SettingsBinary, ExtendedOneIsTheHostsBytes) {
  TTpf0Writer w;
  w.Extended(1.0);
  // The leading byte is dropped, so only the ten value bytes are compared.
  EXPECT_EQ(w.Data().mid(1).toHex(' '), QByteArray("00 00 00 00 00 00 00 80 ff 3f"));
}

TEST(SettingsBinary, ReadsThePlaylistState) {
  TState s;
  LoadComponentFromBinary(s, StateStream());
  ASSERT_EQ(s.FC.Count(), 2);
  EXPECT_TRUE(s.FC[0].FPlayed);
  EXPECT_EQ(s.FC[0].FCueIn, 1500);
  EXPECT_EQ(s.FC[0].FLevel, 1.0);
  // The second item gives no Played or CueIn, so they keep the defaults false and -1.
  EXPECT_FALSE(s.FC[1].FPlayed);
  EXPECT_TRUE(s.FC[1].FScheduled);
  EXPECT_EQ(s.FC[1].FCueIn, -1);
  EXPECT_EQ(s.FC[1].FLevel, -0.5);
}

TEST(SettingsBinary, EveryValueType) {
  TTpf0Writer w;
  // The stream names the object "n" as well as its class.
  w.Signature().Byte(0xF2).Int8(0).Object(QStringLiteral("TTestSettings"), QStringLiteral("n"));
  w.Name(QStringLiteral("Count")).Int32(-70000);
  w.Name(QStringLiteral("Volume")).Int8(-3);
  // A 64-bit value that fits in 32 unsigned bits is accepted for the unsigned CodePage.
  w.Name(QStringLiteral("CodePage")).Int64(4000000000);
  w.Name(QStringLiteral("Big")).Int64(-5000000000);
  w.Name(QStringLiteral("Enabled")).False();
  w.Name(QStringLiteral("Shape")).Ident(QStringLiteral("tsLine"));
  w.Name(QStringLiteral("Perms")).Set({"tpPlaybackInfo"});
  w.Name(QStringLiteral("Color")).Ident(QStringLiteral("clRed"));
  w.Name(QStringLiteral("Title")).WString(QStringLiteral("w\u20ac"));
  w.Name(QStringLiteral("Id")).Utf8(QStringLiteral("u\u00e4"));
  w.Name(QStringLiteral("Ratio")).Double(0.25);
  w.Name(QStringLiteral("Fade")).Single(2.5f);
  w.Name(QStringLiteral("Time")).Date(0.125);
  w.Name(QStringLiteral("Price")).Currency(15000);
  w.Name(QStringLiteral("Blob")).Binary(QByteArray("\x01\x02", 2));
  // The short ANSI string has byte 0x80, which the test expects back as the euro sign, so ANSI
  // strings are read as Windows-1252.
  w.Name(QStringLiteral("List.Strings")).ListBegin().AnsiShort("a\x80").LongString("long").End();
  w.Name(QStringLiteral("Font.Name")).AnsiShort("Arial");
  w.End();
  // One End closes the child's properties and one its children; the child itself is not applied.
  w.Object(QStringLiteral("TChild")).End().End();  // a child object: read past
  w.End();
  TTestSettings s;
  LoadComponentFromBinary(s, w.Data());
  EXPECT_EQ(s.FCount, -70000);
  EXPECT_EQ(s.FVolume, -3);
  EXPECT_EQ(s.FCodePage, 4000000000u);
  EXPECT_EQ(s.FBig, -5000000000);
  EXPECT_FALSE(s.FEnabled);
  EXPECT_EQ(s.FShape, tsLine);
  EXPECT_EQ(s.FPerms, 1u << tpPlaybackInfo);
  EXPECT_EQ(s.FColor, clRed);
  EXPECT_EQ(s.FTitle, QStringLiteral("w\u20ac"));
  EXPECT_EQ(s.FId, QStringLiteral("u\u00e4"));
  EXPECT_EQ(s.FRatio, 0.25);
  EXPECT_EQ(s.FFade, 2.5f);
  EXPECT_EQ(s.FTime, 0.125);
  EXPECT_EQ(s.FPrice, TCurrency{15000});
  EXPECT_EQ(s.FBlob, QByteArray("\x01\x02", 2));
  EXPECT_EQ(s.FList.Items(), (QStringList{QStringLiteral("a\u20ac"), QStringLiteral("long")}));
  EXPECT_EQ(s.FFont.Name, QStringLiteral("Arial"));
}

TEST(SettingsBinary, EveryTruncationFailsAndChangesNothing) {
  const QByteArray full = StateStream();
  // Every prefix shorter than the full stream, including the empty one, must fail.
  for (qsizetype n = 0; n < full.size(); ++n) {
    TState s;
    s.FC.Add();
    EXPECT_THROW(LoadComponentFromBinary(s, full.left(n)), EReadError) << n;
    // The single item added before the load survives each failure, so the collection is not
    // replaced until the stream reads to its end.
    EXPECT_EQ(s.FC.Count(), 1) << n;
  }
}

TEST(SettingsBinary, HugeLengthFieldsAreRefused) {
  for (uint8_t type : {10, 12, 18, 20}) {  // binary, long string, UTF-16, UTF-8
    TTpf0Writer w;
    w.Signature().Object(QStringLiteral("TState")).Name(QStringLiteral("C")).Byte(type);
    // A length near four gigabytes followed by only four bytes must be refused rather than
    // trusted.
    w.Little(0xFFFFFFF0u, 4).Raw("abcd");
    TState s;
    EXPECT_THROW(LoadComponentFromBinary(s, w.Data()), EReadError) << int(type);
  }
}

TEST(SettingsBinary, BadSignatureTypeAndNestingAreRefused) {
  TState s;
  // A stream whose signature differs from what TTpf0Writer writes is refused.
  EXPECT_THROW(LoadComponentFromBinary(s, "TPF1\x06TState\x00\x00\x00"), EReadError);
  TTpf0Writer badType;
  // Type byte 22 is not one the reader accepts.
  badType.Signature().Object(QStringLiteral("TState")).Name(QStringLiteral("C")).Byte(22).End().End();
  EXPECT_THROW(LoadComponentFromBinary(s, badType.Data()), EReadError);
  TTpf0Writer deep;
  deep.Signature().Object(QStringLiteral("TState")).Name(QStringLiteral("C"));
  // 100000 nested lists must fail with a read error rather than recurse once per level.
  for (int i = 0; i < 100000; ++i) deep.ListBegin();
  EXPECT_THROW(LoadComponentFromBinary(s, deep.Data()), EReadError);
}

// ---------------------------------------------------------------- files

/// Records message boxes instead of showing them.
class SettingsFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // Every box request is kept in FBoxes and answered with IDOK; the previous handler is saved so
    // TearDown can put it back.
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
  }
  void TearDown() override { SetMessageBoxHandler(FOld); }

  QString File(const char* name) const { return FDir.File(QString::fromLatin1(name)); }

  TTestDir FDir;
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOld;
};

/// A settings class that reports its save errors with its own text.
class TReportingSettings : public TTestSettings {
protected:
  // With this override a save error is shown as a box and SaveSettings returns false;
  // TTestSettings without it lets the exception out.
  void ReportSaveError(const Exception& e) const override {
    MyMessageBox(QStringLiteral("Error saving file (test.ini): %1.").arg(e.Message()), QStringLiteral("Error"),
                 MB_ICONERROR);
  }
};

TEST_F(SettingsFiles, SaveWritesFileThenBackup) {
  TReportingSettings s;
  s.FCount = 5;
  const QString file = File("test.ini");
  // A successful save writes the file, then copies it to a .bak beside it.
  ASSERT_TRUE(s.SaveSettings(file));
  EXPECT_EQ(TTestDir::Read(file), Text(s));
  EXPECT_EQ(TTestDir::Read(file + ".bak"), Text(s));
  // QDir::Hidden includes the dot-named temporaries, so exactly two entries means none was left
  // behind.
  EXPECT_EQ(QDir(FDir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(SettingsFiles, MissingFileKeepsDefaultsAndReportsNothing) {
  TTestSettings s;
  // A file that does not exist is neither loaded nor a stream error, and no box is shown.
  const auto r = s.ReadSettings(File("none.ini"), false);
  EXPECT_FALSE(r.Loaded);
  EXPECT_FALSE(r.StreamError);
  EXPECT_EQ(Text(s), Text(TTestSettings()));
  EXPECT_THROW(LoadComponentFromTextFile(s, File("none.ini")), EFOpenError);
}

TEST_F(SettingsFiles, ZeroLengthFileIsRestoredFromBackup) {
  // A zero-length file stands for a save that never got its text written.
  const QString file = FDir.Write(QStringLiteral("test.ini"), QByteArray());
  FDir.Write(QStringLiteral("test.ini.bak"), FileWith(""));
  TTestSettings s;
  const auto r = s.ReadSettings(file, false);
  EXPECT_TRUE(r.Loaded);
  EXPECT_EQ(s.FCount, 7);
  // The backup is copied over the empty file as well as being loaded.
  EXPECT_EQ(TTestDir::Read(file), FileWith(""));
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(SettingsFiles, RestoreFailureIsShownOrThrown) {
  const QString file = File("test.ini");
  // A folder named like the backup makes the restore fail with "Is a directory".
  QDir(FDir.Path()).mkdir(QStringLiteral("test.ini.bak"));  // a backup that cannot be read
  // With false, the failure is shown in a box that names the file and says defaults will be
  // loaded.
  RestoreSettingsFile(file, false);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Unable to load file %1 (Is a directory). Failed to restore file "
                                           "from backup. Loading default settings.")
                                .arg(file));
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(FBoxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  // With true the same failure is thrown as EOSError and no second box appears.
  EXPECT_THROW(RestoreSettingsFile(file, true), EOSError);
  EXPECT_EQ(FBoxes.size(), 1u);
}

TEST_F(SettingsFiles, FailedBackupCopyIsShownAndTheSaveStands) {
  TTestSettings s;
  const QString file = File("test.ini");
  QDir(FDir.Path()).mkdir(QStringLiteral("test.ini.bak"));
  // Only the backup copy failed, so the save still counts and the file holds the new text.
  EXPECT_TRUE(s.SaveSettings(file));
  EXPECT_EQ(TTestDir::Read(file), Text(s));
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Copy failed: %1.bak (Is a directory)").arg(file));
  // This box has no caption, unlike the other error boxes.
  EXPECT_EQ(FBoxes[0].Caption, QString());
  EXPECT_EQ(FBoxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(SettingsFiles, UnparsableFileIsKeptAndItsBackupLoaded) {
  TTestSettings good;
  good.FCount = 42;
  const QString file = File("test.ini");
  ASSERT_TRUE(good.SaveSettings(file));
  // Forty bytes cut the text in the middle, as an interrupted write would.
  const QByteArray cut = Text(good).left(40);  // an interrupted write of an older kind
  FDir.Write(QStringLiteral("test.ini"), cut);

  TTestSettings s;
  const auto r = s.ReadSettings(file, false);
  EXPECT_TRUE(r.ParserError);
  EXPECT_TRUE(r.FromBackup);
  EXPECT_TRUE(r.Loaded);
  EXPECT_EQ(s.FCount, 42);
  // The unparsable file stays as it was, and a copy of it is kept as .broken.
  EXPECT_EQ(TTestDir::Read(file), cut);  // the read never rewrites the file
  EXPECT_EQ(TTestDir::Read(file + ".broken"), cut);

  // Without a usable backup the defaults stand.
  FDir.Write(QStringLiteral("test.ini.bak"), "object T\r\n  Count = 'x");
  // A backup that does not parse either leaves every default in place.
  TTestSettings d;
  const auto r2 = d.ReadSettings(file, false);
  EXPECT_TRUE(r2.ParserError);
  EXPECT_FALSE(r2.Loaded);
  EXPECT_EQ(Text(d), Text(TTestSettings()));

  // The host's own files get no ".broken" copy beside them.
  const QString host = FDir.Write(QStringLiteral("player.ini"), cut);
  TTestSettings h;
  // The third argument false stands for one of the host's files, which gets no .broken copy.
  h.ReadSettings(host, false, false);
  EXPECT_FALSE(QFile::exists(host + ".broken"));
}

TEST_F(SettingsFiles, TheReadTellsEverySkippedPropertyWithItsLineAndValue) {
  const QString file = FDir.Write(QStringLiteral("test.ini"),
                                  FileWith("  Flag = Flase\r\n"
                                           "  Items = <\r\n    item\r\n      Bogus = 1\r\n    end>\r\n"
                                           "  Ratio = 'it''s'#13#10\r\n"
                                           "  Shape = [csLine, 2]\r\n"
                                           "  Lists.Strings = (\r\n    'a.wav'\r\n    'b.wav')\r\n"));
  TTestSettings s;
  const auto r = s.ReadSettings(file, false);
  EXPECT_TRUE(r.Loaded);
  EXPECT_EQ(s.FTitle, QStringLiteral("kept"));
  // Each skipped property is named by the class that owns it, with its line counted from 1 at the
  // object line and its value text; list values are joined with a comma.
  EXPECT_EQ(r.Skipped, (QStringList{
                           QStringLiteral("Error reading TTestSettings.Flag on line 3 (value Flase): Invalid property value"),
                           QStringLiteral("Error reading TTestItem.Bogus on line 6 (value 1): Property Bogus does not exist"),
                           // A line break in the value would break the message's line.
                           QStringLiteral("Error reading TTestSettings.Ratio on line 8 (value 'it''s  '): Invalid property value"),
                           QStringLiteral("Error reading TTestSettings.Shape on line 9 (value [csLine, 2]): Invalid property value"),
                           QStringLiteral("Error reading TTestSettings.Lists.Strings on line 10 (value ('a.wav', "
                                          "'b.wav')): Property Lists does not exist"),
                       }));
}

TEST_F(SettingsFiles, StreamErrorIsReturned) {
  // A folder in place of the file makes the read a stream error with a text.
  QDir(FDir.Path()).mkdir(QStringLiteral("test.ini"));
  TTestSettings s;
  const auto r = s.ReadSettings(File("test.ini"), true);
  EXPECT_TRUE(r.StreamError);
  EXPECT_FALSE(r.ErrorText.isEmpty());
  EXPECT_EQ(Text(s), Text(TTestSettings()));
}

TEST_F(SettingsFiles, FailedWriteLeavesTargetIntact) {
  const QString file = FDir.Write(QStringLiteral("test.ini"), "old contents");
  TTestSettings s;
  // 5000 characters make the text far longer than the 1024-byte limit set below.
  s.FTitle = QString(5000, QLatin1Char('z'));
  // The file-size limit makes the write itself fail, also for root.
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that passing the limit fails the write with an error instead of ending
  // the process.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(SaveComponentToTextFile(s, file), EWriteError);
  // The limit and handler are restored before checking, so the later checks and tests run without
  // them.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(TTestDir::Read(file), QByteArray("old contents"));
  // Only the old file is left: the failed save removed its temporary.
  EXPECT_EQ(QDir(FDir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(SettingsFiles, ReadOnlyTargetFailsAndKeepsFileAndBackup) {
  TReportingSettings s;
  const QString file = File("test.ini");
  ASSERT_TRUE(s.SaveSettings(file));
  const QByteArray before = TTestDir::Read(file);
  // The first save succeeded, so the file is read-only with its backup beside it.
  ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0444), 0);
  s.FCount = 99;
  EXPECT_FALSE(s.SaveSettings(file));
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Error saving file (test.ini): Cannot create file \"%1\". "
                                           "Permission denied.")
                                .arg(file));
  EXPECT_EQ(FBoxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(TTestDir::Read(file), before);
  EXPECT_EQ(TTestDir::Read(file + ".bak"), before);
  // Restores a writable mode once the checks are done.
  chmod(QFile::encodeName(file).constData(), 0644);
}

TEST_F(SettingsFiles, SaveErrorPropagatesWithoutAHook) {
  TTestSettings s;
  // TTestSettings has no ReportSaveError override, so the failure to create the file in a missing
  // folder is thrown.
  EXPECT_THROW(s.SaveSettings(File("missing/dir/test.ini")), EFCreateError);
}

TEST_F(SettingsFiles, ReplacedFileKeepsItsMode) {
  TTestSettings s;
  const QString file = FDir.Write(QStringLiteral("test.ini"), "x");
  ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0640), 0);
  // The save replaces the file, and the test expects its 0640 mode on the new file.
  SaveComponentToTextFile(s, file);
  struct stat st{};
  ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SettingsFiles, BinaryFileIsRead) {
  const QString file = FDir.Write(QStringLiteral("state.bin"), StateStream());
  TState s;
  // LoadComponentFromFile reads this binary stream; it is the same call that reads text in the
  // tests below.
  LoadComponentFromFile(s, file);
  EXPECT_EQ(s.FC.Count(), 2);
  EXPECT_THROW(LoadComponentFromFile(s, File("missing.bin")), EFOpenError);
}

// ------------------------------------------------ only regular files

/// The kinds of path that are no regular file, each made in folder at name.
/// Returns the file type the node must still have afterwards (links are
/// followed), or 0 when it cannot be made here.
struct TNodeCase {
  const char* Kind;
  // Make returns the file type that FileType should report afterwards, or 0 when the node could
  // not be made.
  std::function<mode_t(const TTestDir&, const QString&)> Make;
};

mode_t MakeFifo(const TTestDir&, const QString& path) {
  return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0 ? S_IFIFO : 0;
}

mode_t MakeSocket(const TTestDir&, const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  sockaddr_un addr{};
  // sun_path needs room for a terminating zero; a path too long for it returns 0 so the caller's
  // assertion names the case.
  if (p.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) return 0;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // Binding created the socket node in the folder, and closing the descriptor leaves it there.
  if (fd >= 0) ::close(fd);  // the node stays
  return ok ? S_IFSOCK : 0;
}

// root makes a null device of its own; anyone else links to /dev/null,
// which a failed refusal could not replace without root either.
mode_t MakeDevice(const TTestDir&, const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  if (::geteuid() == 0) return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? S_IFCHR : 0;
  return ::symlink("/dev/null", p.constData()) == 0 ? S_IFCHR : 0;
}

mode_t MakeLinkToFifo(const TTestDir& dir, const QString& path) {
  // The FIFO gets its own name beside the link, which is made at path.
  const QString fifo = path + QStringLiteral("-fifo");
  if (MakeFifo(dir, fifo) == 0) return 0;
  const bool linked = ::symlink(QFile::encodeName(fifo).constData(), QFile::encodeName(path).constData()) == 0;
  return linked ? S_IFIFO : 0;
}

const TNodeCase kNodeCases[] = {
    {"FIFO", MakeFifo},
    {"socket", MakeSocket},
    {"device", MakeDevice},
    {"link to a FIFO", MakeLinkToFifo},
};

mode_t FileType(const QString& path) {
  struct stat st{};
  // stat follows links, so a link to a FIFO reports a FIFO; a missing path gives 0.
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

TEST_F(SettingsFiles, OnlyRegularFilesAreReadOrReplaced) {
  for (const TNodeCase& c : kNodeCases) {
    SCOPED_TRACE(c.Kind);
    TTestDir dir;
    const QString file = dir.File(QStringLiteral("test.ini"));
    const mode_t type = c.Make(dir, file);
    ASSERT_NE(type, 0u) << "cannot make the node";
    // The fixture is shared by every pass of the loop, so boxes from an earlier kind are dropped.
    FBoxes.clear();

    // The read names the reason and does not wait on a FIFO.
    TReportingSettings s;
    // The read must fail with a stream error naming the reason and return without opening a FIFO
    // for reading, which would wait for a writer.
    const auto r = s.ReadSettings(file, true);
    EXPECT_TRUE(r.StreamError);
    EXPECT_TRUE(r.ErrorText.contains(QStringLiteral("Not a regular file"))) << r.ErrorText.toStdString();
    EXPECT_THROW(LoadComponentFromFile(s, file), EFOpenError);

    // A save is refused with the reason and leaves the node, and no ".bak"
    // copy of the unsaved text appears.
    s.AllowReplacingFile();
    EXPECT_FALSE(s.SaveSettings(file));
    ASSERT_EQ(FBoxes.size(), 1u);
    EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Error saving file (test.ini): Cannot create file \"%1\". "
                                             "Not a regular file (a device, FIFO or socket).")
                                  .arg(file));
    // The node keeps its type, so the save did not rename a regular file over it.
    EXPECT_EQ(FileType(file), type);
    EXPECT_FALSE(QFileInfo::exists(file + ".bak"));

    // A good backup is not copied over the node: only an empty regular
    // file counts as empty.
    dir.Write(QStringLiteral("test.ini.bak"), FileWith(""));
    // Only an empty regular file counts as empty, so this restore leaves the node in place.
    RestoreSettingsFile(file, true);
    EXPECT_EQ(FileType(file), type);

    // A backup that is no regular file fails the restore, without waiting.
    const QString other = dir.File(QStringLiteral("other.ini"));
    // The same kind of node, this time as the backup of a file that does not exist.
    ASSERT_NE(c.Make(dir, other + ".bak"), 0u);
    EXPECT_THROW(RestoreSettingsFile(other, true), EOSError);
    EXPECT_FALSE(QFileInfo::exists(other));
    // The failed restore creates no file and leaves the backup node as it was.
    EXPECT_EQ(FileType(other + ".bak"), type);
  }
}

TEST_F(SettingsFiles, SaveRemovesTheTemporariesOfInterruptedSaves) {
  const QString file = File("test.ini");
  // Writes a temporary-looking file; with old set, its times are put ten minutes in the past.
  auto temp = [&](const char* name, bool old) {
    const QString path = FDir.Write(QString::fromLatin1(name), "half a save");
    if (old) {
      const timespec times[2] = {{std::time(nullptr) - 600, 0}, {std::time(nullptr) - 600, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    return path;
  };
  // An old, unlocked temporary of the file and one of its backup are the only ones the save
  // removes.
  const QString left = temp(".test.ini.tmp1f2e3d", true);
  const QString leftOfBackup = temp(".test.ini.bak.tmpa0", true);
  const QString justMade = temp(".test.ini.tmp77", false);  // a save that has not locked it yet
  const QString running = temp(".test.ini.tmp99", true);    // a save still writing holds the lock
  // An exclusive flock marks a save still writing; its temporary must be left even though it is
  // old.
  const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A suffix of non-hex letters, a nine-digit suffix, another file's name and a name without the
  // leading dot all stay.
  const QString notOurs[] = {temp(".test.ini.tmpxyz", true), temp(".test.ini.tmp123456789", true),
                             temp(".other.ini.tmp12", true), temp("test.ini.tmp12", true)};
  const QString target = temp("target", true);
  const QString link = File(".test.ini.tmp42");
  // A link named like a temporary, pointing at an old file, must be left, and so must its target.
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

  TTestSettings s;
  ASSERT_TRUE(s.SaveSettings(file));
  EXPECT_FALSE(QFileInfo::exists(left));
  EXPECT_FALSE(QFileInfo::exists(leftOfBackup));
  EXPECT_TRUE(QFileInfo::exists(justMade));
  EXPECT_TRUE(QFileInfo::exists(running));
  for (const QString& f : notOurs) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(target));
  ::close(held);
}

// ------------------------------------------------ saves of unread settings

struct TGuardCase {
  const char* Name;
  // Prepares the folder and the object; returns whether the save may go on.
  std::function<void(const TTestDir&, TReportingSettings&)> Setup;
  bool Saves;
};

QByteArray UserFile() { return FileWith("  Volume = 55\r\n"); }

// The save is refused when the file or its backup holds settings this object never read, when a
// read failed without a .broken copy, or when a host file failed to parse; it goes ahead after a
// successful read, on a first run, over an empty file, after an earlier save or after
// AllowReplacingFile.
const TGuardCase kGuardCases[] = {
    {"never read, file holds settings",
     [](const TTestDir& d, TReportingSettings&) {
       d.Write(QStringLiteral("test.ini"), UserFile());
       d.Write(QStringLiteral("test.ini.bak"), UserFile());
     },
     false},
    {"never read, only the backup holds settings",
     [](const TTestDir& d, TReportingSettings&) { d.Write(QStringLiteral("test.ini.bak"), UserFile()); },
     false},
    {"read failed: the text did not parse and could not be kept",
     [](const TTestDir& d, TReportingSettings& s) {
       d.Write(QStringLiteral("test.ini"), "object TTestSettings\r\n  Title = 'cut");
       // A folder named like the .broken copy keeps the unparsable text from being kept aside.
       QDir(d.Path()).mkdir(QStringLiteral("test.ini.broken"));
       EXPECT_TRUE(s.ReadSettings(d.File(QStringLiteral("test.ini")), true).ParserError);
     },
     false},
    {"a host's file that did not parse",
     [](const TTestDir& d, TReportingSettings& s) {
       d.Write(QStringLiteral("test.ini"), "object TTestSettings\r\n  Title = 'cut");
       // keepBroken false means no .broken copy is made, and the case below expects the save to be
       // refused.
       s.ReadSettings(d.File(QStringLiteral("test.ini")), true, /*keepBroken=*/false);
     },
     false},
    {"first run: no file, no backup", [](const TTestDir&, TReportingSettings&) {}, true},
    {"first run after a read that found nothing",
     [](const TTestDir& d, TReportingSettings& s) {
       EXPECT_FALSE(s.ReadSettings(d.File(QStringLiteral("test.ini")), true).Loaded);
     },
     true},
    {"an empty file (a name claimed for a new profile)",
     [](const TTestDir& d, TReportingSettings&) { d.Write(QStringLiteral("test.ini"), QByteArray()); }, true},
    {"read",
     [](const TTestDir& d, TReportingSettings& s) {
       d.Write(QStringLiteral("test.ini"), UserFile());
       EXPECT_TRUE(s.ReadSettings(d.File(QStringLiteral("test.ini")), true).Loaded);
     },
     true},
    {"did not parse, kept as .broken",
     [](const TTestDir& d, TReportingSettings& s) {
       d.Write(QStringLiteral("test.ini"), "object TTestSettings\r\n  Title = 'cut");
       // Here the .broken copy can be made, so the object may save over the unparsable file.
       s.ReadSettings(d.File(QStringLiteral("test.ini")), true);
     },
     true},
    {"saved by this object before",
     [](const TTestDir& d, TReportingSettings& s) {
       EXPECT_TRUE(s.SaveSettings(d.File(QStringLiteral("test.ini"))));
     },
     true},
    {"allowed to replace",
     [](const TTestDir& d, TReportingSettings& s) {
       d.Write(QStringLiteral("test.ini"), UserFile());
       s.AllowReplacingFile();
     },
     true},
};

TEST_F(SettingsFiles, UnreadSettingsNeverReplaceTheUsers) {
  for (const TGuardCase& c : kGuardCases) {
    SCOPED_TRACE(c.Name);
    TTestDir dir;
    const QString file = dir.File(QStringLiteral("test.ini"));
    TReportingSettings s;
    c.Setup(dir, s);
    FBoxes.clear();
    const QByteArray before = TTestDir::Read(file);
    const QByteArray backupBefore = TTestDir::Read(file + ".bak");
    // A changed value, so an allowed save writes text that differs from any file set up before.
    s.FCount = 1234;
    if (c.Saves) {
      EXPECT_TRUE(s.SaveSettings(file));
      EXPECT_TRUE(FBoxes.empty());
      EXPECT_EQ(TTestDir::Read(file), Text(s));
      // A successful save leaves the file and its backup holding the same new text.
      EXPECT_EQ(TTestDir::Read(file + ".bak"), Text(s));
    } else {
      EXPECT_FALSE(s.SaveSettings(file));
      ASSERT_EQ(FBoxes.size(), 1u);
      // The refusal names the file and says why the save would lose settings.
      EXPECT_EQ(FBoxes[0].Text, QStringLiteral("Error saving file (test.ini): Cannot replace file \"%1\": the "
                                               "settings in it were not read, so saving would lose them.")
                                    .arg(file));
      EXPECT_EQ(TTestDir::Read(file), before);
      EXPECT_EQ(TTestDir::Read(file + ".bak"), backupBefore);
      // A refused save creates no file where none was, as in the case where only the backup
      // exists.
      EXPECT_EQ(QFileInfo::exists(file), !before.isEmpty());
    }
  }
}

}  // namespace
