#include "platform/codepage.h"

#include <gtest/gtest.h>

#include "support/test_printers.h"

namespace {

TEST(CodePage, Windows1252BothWays) {
  const QString text = QStringLiteral("Caf\u00e9 \u20ac5 \u2019");
  const QByteArray bytes("Caf\xe9 \x80" "5 \x92");
  EXPECT_EQ(UnicodeToCodePage(text), bytes);
  EXPECT_EQ(CodePageToUnicode(bytes), text);
}

TEST(CodePage, UnmappableAndUndecodable) {
  // One "?" per character, also for a character outside the BMP.
  EXPECT_EQ(UnicodeToCodePage(QStringLiteral("a\u65e5\U0001F600b")), QByteArray("a??b"));
  // 0x81 has no character in 1252.
  EXPECT_EQ(CodePageToUnicode(QByteArray("a\x81" "b")), QStringLiteral("a\ufffdb"));
  // A cut-off double-byte sequence at the end.
  EXPECT_EQ(CodePageToUnicode(QByteArray("a\x93"), 932), QStringLiteral("a\ufffd"));
}

TEST(CodePage, OtherCodePages) {
  const QString nihon = QStringLiteral("\u65e5\u672c");
  const QByteArray sjis("\x93\xfa\x96\x7b");
  EXPECT_EQ(UnicodeToCodePage(nihon, 932), sjis);
  EXPECT_EQ(CodePageToUnicode(sjis, 932), nihon);
  EXPECT_EQ(UnicodeToCodePage(nihon, 65001), nihon.toUtf8());
  EXPECT_FALSE(UnicodeToCodePage(nihon, 4242).has_value());
  EXPECT_FALSE(CodePageToUnicode(sjis, 4242).has_value());
}

}  // namespace
