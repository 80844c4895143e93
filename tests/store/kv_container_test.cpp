/*
 * Tests the container line format: "container=", then an optional "<...>" block of percent-encoded
 * key=value lines, then percent-encoded items joined by "|". The cases cover reading parameters
 * and items, finding the block, stripping the header, encoding items both ways, editing single
 * parameters and packing a playlist into one line. Two helpers wrap the out-parameter calls, so
 * each expectation can compare a returned value directly.
 */
#include "store/kv_container.h"

#include <gtest/gtest.h>

#include "support/test_printers.h"

namespace {

// Gives ContainerGetItems' out-parameter result back as a value.
QStringList ItemsOf(const QString& line) {
  QStringList items;
  ContainerGetItems(line, items);
  return items;
}

// The line ContainerPackList makes of these items (with a header line).
QString Packed(const QStringList& items, const QString& name) {
  // The "#EXTM3U" header comes first, so the packed line is expected at index 1, after the header,
  // and nowhere else.
  QStringList list{QStringLiteral("#EXTM3U")};
  list << items;
  ContainerPackList(list, name);
  EXPECT_EQ(list.size(), 2);
  EXPECT_EQ(list.value(0), QStringLiteral("#EXTM3U"));
  return list.value(1);
}

}  // namespace

TEST(Container, ReadsParametersAndItems) {
  // "%3D" in the block decodes to "=", and "%20" in an item decodes to a blank, yet packing writes
  // the blank as "+".
  const QString line = QStringLiteral("container=<name%3DBlock>a.mp3|b%20c.mp3");
  EXPECT_EQ(ContainerGetParams(line), QStringList{QStringLiteral("name=Block")});
  EXPECT_EQ(ItemsOf(line), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("b c.mp3")}));
  EXPECT_EQ(ContainerGetFirstItem(line), QStringLiteral("a.mp3"));
  EXPECT_EQ(Packed({QStringLiteral("a.mp3"), QStringLiteral("b c.mp3")}, QStringLiteral("Block")),
            QStringLiteral("container=<name%3DBlock>a.mp3|b+c.mp3"))
      << "a blank is written as +";
}

TEST(Container, FindParams) {
  struct TCase {
    const char* Text;
    int Pos;
    int Len;
  };
  // Pos is the 1-based position of "<" and Len counts both brackets; for example "<name%3DX>"
  // starts after the ten characters of "container=", so Pos 11 and Len 10. No block gives 0 and 0,
  // and the block need not follow the prefix directly.
  const TCase cases[] = {
      {"container=<name%3DX>a|b", 11, 10},
      {"container=a|b", 0, 0},
      {"container=<xa|b>", 0, 0},  // the ">" lies after the first "|"
      {"container=a|<x>", 0, 0},
      {"container=a>b<c>|d", 14, 3},  // a ">" before the "<" closes nothing
      {"container=<>a", 11, 2},
  };
  for (const TCase& c : cases) {
    // Starting at -1 shows that the cases expecting 0 really had both outputs written.
    int pos = -1;
    int len = -1;
    ContainerFindParams(QString::fromLatin1(c.Text), pos, len);
    EXPECT_EQ(pos, c.Pos) << c.Text;
    EXPECT_EQ(len, c.Len) << c.Text;
  }
}

TEST(Container, LinesWithoutACompleteBlock) {
  const QString plain = QStringLiteral("container=a.mp3|b.mp3");
  EXPECT_TRUE(ContainerGetParams(plain).isEmpty());
  EXPECT_EQ(ItemsOf(plain), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));

  // The ">" lies after the first "|", so no block is found and the "<" is read as part of the
  // first item.
  const QString open = QStringLiteral("container=<xa.mp3|b.mp3>");
  EXPECT_TRUE(ContainerGetParams(open).isEmpty());
  EXPECT_EQ(ContainerGetFirstItem(open), QStringLiteral("<xa.mp3")) << "a lone < stays in the first item";

  // "%2B" decodes to a literal "+", unlike a bare "+", which would be a blank.
  const QString single = QStringLiteral("container=<name%3DX>only%2Bone.mp3");
  EXPECT_EQ(ContainerGetFirstItem(single), QStringLiteral("only+one.mp3")) << "no bar: the whole rest";
  // An empty item part yields no items at all, not one empty item.
  EXPECT_TRUE(ItemsOf(QStringLiteral("container=<name%3DX>")).isEmpty());
  EXPECT_TRUE(ItemsOf(QStringLiteral("container=")).isEmpty());
}

TEST(Container, StripHeaderOnlyRemovesARealPrefix) {
  // The prefix is matched ignoring case and taken away together with any parameter block. A line
  // without the prefix, and any string shorter than it, is left as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"container=<name%3DX>a|b", "a|b"},
      {"CONTAINER=a|b", "a|b"},
      {"a.mp3|b.mp3", "a.mp3|b.mp3"},  // ten characters of an item are not a prefix
      {"contain", "contain"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    QString s = QString::fromLatin1(in);
    ContainerStripHeader(s);
    EXPECT_EQ(s, QString::fromLatin1(out)) << in;
  }
}

TEST(Container, ItemsRoundTripThroughTheEncoding) {
  struct TCase {
    QString Item;
    QString Encoded;
  };
  // Letters, digits and "!$'()*-.@_" stay as they are. Every other byte of the UTF-8 form becomes
  // %XX in upper-case hex, including "~", CR and LF. A blank becomes "+".
  const TCase cases[] = {
      {QStringLiteral("AZaz09!$'()*-.@_"), QStringLiteral("AZaz09!$'()*-.@_")},
      {QStringLiteral("/music/a b.mp3"), QStringLiteral("%2Fmusic%2Fa+b.mp3")},
      {QStringLiteral("a|b<c>%+=~"), QStringLiteral("a%7Cb%3Cc%3E%25%2B%3D%7E")},
      {QStringLiteral("Ünï ä.mp3"), QStringLiteral("%C3%9Cn%C3%AF+%C3%A4.mp3")},
      {QString::fromUtf8("\xF0\x9F\x8E\xB5.mp3"), QStringLiteral("%F0%9F%8E%B5.mp3")},
      {QStringLiteral("tts=Hello\r\nWorld"), QStringLiteral("tts%3DHello%0D%0AWorld")},
  };
  for (const TCase& c : cases) {
    // An empty name writes no block, and the second item "x" makes sure a "|" follows the encoded
    // item.
    const QString line = Packed({c.Item, QStringLiteral("x")}, QString());
    EXPECT_EQ(line, QStringLiteral("container=") + c.Encoded + QStringLiteral("|x")) << c.Item.toStdString();
    EXPECT_EQ(ItemsOf(line), (QStringList{c.Item, QStringLiteral("x")})) << c.Item.toStdString();
  }
}

TEST(Container, MalformedEscapesStayAsTheyAre) {
  // A non-hex digit, a bare "%" and a single digit after "%" are all kept literally. Lower-case
  // hex still decodes, so "%c3%a4" gives "ä".
  EXPECT_EQ(ItemsOf(QStringLiteral("container=a%G1|b%|c%4|%c3%a4")),
            (QStringList{QStringLiteral("a%G1"), QStringLiteral("b%"), QStringLiteral("c%4"), QStringLiteral("ä")}));
}

TEST(Container, SetParamAddsReplacesAndRemoves) {
  QString s = QStringLiteral("container=<name%3DBlock>a.mp3|b.mp3");
  // A new parameter goes after the existing ones, on a line of its own joined by CR LF, which is
  // encoded as "%0D%0A".
  ContainerSetParam(s, cpColor, QStringLiteral("255"));
  EXPECT_EQ(s, QStringLiteral("container=<name%3DBlock%0D%0Acolor%3D255>a.mp3|b.mp3"));
  EXPECT_EQ(ContainerGetParams(s), (QStringList{QStringLiteral("name=Block"), QStringLiteral("color=255")}));

  ContainerSetParam(s, cpName, QStringLiteral("Ads 1"));
  EXPECT_EQ(ContainerGetParams(s), (QStringList{QStringLiteral("name=Ads 1"), QStringLiteral("color=255")}))
      << "replaced in place";

  // An empty value removes the key. Once the last key is gone the whole "<...>" block goes too,
  // and removing a key that is absent changes nothing.
  ContainerSetParam(s, cpColor, QString());
  EXPECT_EQ(s, QStringLiteral("container=<name%3DAds+1>a.mp3|b.mp3"));
  ContainerSetParam(s, cpName, QString());
  EXPECT_EQ(s, QStringLiteral("container=a.mp3|b.mp3")) << "the block goes with its last line";
  ContainerSetParam(s, cpColor, QString());
  EXPECT_EQ(s, QStringLiteral("container=a.mp3|b.mp3"));
}

TEST(Container, ParamsAreReadTrimmedWhateverTheLineBreak) {
  // The block holds "+" blanks around the first line, an LF-only break and a trailing CR LF.
  // Reading trims each line, splits on either break and drops the empty last line.
  const QString s = QStringLiteral("container=<+NAME%3DA+%0Acolor%3D1%0D%0A>a");
  EXPECT_EQ(ContainerGetParams(s), (QStringList{QStringLiteral("NAME=A"), QStringLiteral("color=1")}));
  QString t = s;
  // The key "NAME" matches cpName and is rewritten in lower case.
  ContainerSetParam(t, cpName, QStringLiteral("B"));
  EXPECT_EQ(ContainerGetParams(t), (QStringList{QStringLiteral("name=B"), QStringLiteral("color=1")}))
      << "keys match ignoring case";
}

TEST(Container, PackList) {
  // With only a header, the result is a block with an empty item part, which reads back as no
  // items.
  QStringList headerOnly{QStringLiteral("#EXTM3U")};
  ContainerPackList(headerOnly, QStringLiteral("Empty"));
  EXPECT_EQ(headerOnly, (QStringList{QStringLiteral("#EXTM3U"), QStringLiteral("container=<name%3DEmpty>")}));
  EXPECT_TRUE(ItemsOf(headerOnly[1]).isEmpty());

  QStringList noHeader{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")};
  ContainerPackList(noHeader, QStringLiteral("N"));
  // Without a header, the packed line still sits at index 1 and holds both items.
  EXPECT_EQ(noHeader.value(1), QStringLiteral("container=<name%3DN>a.mp3|b.mp3")) << "no header: the first item stays";

  QStringList unnamed{QStringLiteral("#extm3u"), QStringLiteral("a.mp3")};
  ContainerPackList(unnamed, QString());
  // A lower-case header is recognised and written back as "#EXTM3U", and an empty name leaves out
  // the block.
  EXPECT_EQ(unnamed, (QStringList{QStringLiteral("#EXTM3U"), QStringLiteral("container=a.mp3")}));

  QStringList empty;
  ContainerPackList(empty, QStringLiteral("E"));
  // Even an empty list ends up with the packed line at index 1.
  EXPECT_EQ(empty.value(1), QStringLiteral("container=<name%3DE>"));
}

TEST(Container, ParamNames) {
  EXPECT_EQ(ContainerParamName(cpName), QStringLiteral("name"));
  EXPECT_EQ(ContainerParamName(cpColor), QStringLiteral("color"));
  // An index past the two known parameters gives an empty name.
  EXPECT_TRUE(ContainerParamName(2).isEmpty());
}
